// What the owners of the per-port items of profiles and interfaces share:
// the parts of a record their handlers use, and the opening and change check
// of an item's handler, logged with the owner's lines.
#pragma once
#include <cstdint>

#include "agents/cdm/qk_cdm_cfg.h"

// The parts of a profile or interface record.
struct qk_cdm_rec_view {
    qk_prof_intf_cfg *cfg = nullptr;
    uint8_t *present = nullptr;
    uint8_t *change = nullptr;
    uint32_t pp_id = 0, if_index = 0;  // the profile's id; the interface's index
};

// The view of a record of the kind (profile or interface); false for a null
// record or another kind.
bool qk_cdm_rec_view_of(uint32_t kind, void *record, qk_cdm_rec_view *v);

// One line of an owner's log: its level and text (null: no line).
struct qk_cdm_item_line {
    uint32_t level;
    const char *text;
};

// An owner's lines for its item handlers, under its debug-flag word. Each
// is given the handler's name, then the kind (bad_kind, dp_kind) or the
// item's name (the outcomes of a change check).
struct qk_cdm_item_log {
    const uint32_t *word;
    // The change check's opening: a null holder, another kind, a null record.
    qk_cdm_item_line no_holder, bad_kind, no_prof, no_intf;
    // Its outcomes.
    qk_cdm_item_line first, gone, added, changed, same;
    // The copy's opening: a null record, one of another kind; the same for
    // the copy into the download record.
    qk_cdm_item_line copy_args, copy_cfg, dp_args, dp_kind;
};

// The opening of a change check: the view of the holder's record, a profile
// or interface of the kind; false after its line for a null holder, another
// kind or a null record.
bool qk_cdm_item_open(const qk_cdm_item_log &log, uint32_t kind, qk_cfg_holder *holder, qk_cdm_rec_view *nv,
                      const char *fn);

// The opening of the copy of a change: the views of the stored record and
// the new one; false after its line.
bool qk_cdm_item_open_copy(const qk_cdm_item_log &log, uint32_t kind, void *stored, void *scratch,
                           qk_cdm_rec_view *ov, qk_cdm_rec_view *nv, const char *fn);
// The opening of the copy into the download record: the record's view;
// false after its line.
bool qk_cdm_item_open_dp(const qk_cdm_item_log &log, uint32_t kind, const void *dp, void *record,
                         qk_cdm_rec_view *v, const char *fn);

enum qk_cdm_item_outcome {
    QK_CDM_ITEM_BAD,      // the opening failed
    QK_CDM_ITEM_FIRST,    // nothing stored yet: add
    QK_CDM_ITEM_GONE,     // stored, no longer present: delete
    QK_CDM_ITEM_ADDED,    // present, not stored: add
    QK_CDM_ITEM_CHANGED,  // alike in presence, the values differ: add
    QK_CDM_ITEM_SAME,     // alike in presence and value: the change byte is left
};

// Lines and operation of an outcome past the opening, with the item's
// change byte in the new record set.
qk_cdm_item_outcome qk_cdm_item_outcome_log(const qk_cdm_item_log &log, qk_cdm_item_outcome o, qk_cdm_rec_view &nv,
                                            uint32_t item, const char *name, const char *fn);

// The change check of an item between the stored record (null: none yet) and
// the holder's: the opening, then the operation by the item's presence in
// both and, when that is alike, same(stored view, new view).
template <typename Same>
qk_cdm_item_outcome qk_cdm_item_check(const qk_cdm_item_log &log, uint32_t kind, void *stored, qk_cfg_holder *holder,
                                      uint32_t item, const char *name, const char *fn, Same &&same)
{
    qk_cdm_rec_view nv, ov;
    if (!qk_cdm_item_open(log, kind, holder, &nv, fn))
        return QK_CDM_ITEM_BAD;
    qk_cdm_item_outcome o;
    if (!qk_cdm_rec_view_of(kind, stored, &ov))
        o = QK_CDM_ITEM_FIRST;
    else if (ov.present[item] && !nv.present[item])
        o = QK_CDM_ITEM_GONE;
    else if (!ov.present[item] && nv.present[item])
        o = QK_CDM_ITEM_ADDED;
    else
        o = same(static_cast<const qk_cdm_rec_view &>(ov), static_cast<const qk_cdm_rec_view &>(nv))
                ? QK_CDM_ITEM_SAME
                : QK_CDM_ITEM_CHANGED;
    return qk_cdm_item_outcome_log(log, o, nv, item, name, fn);
}
