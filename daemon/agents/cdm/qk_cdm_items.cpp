// The record views and change checks the owners of per-port items share.
#include "agents/cdm/qk_cdm_items.h"

#include "qk_log.h"

namespace {

// The line, given the handler's name and what the owner's text names.
template <typename... A>
void say(const qk_cdm_item_log &log, const qk_cdm_item_line &line, const char *fn, A... args)
{
    if (line.text)
        QK_LOG(*log.word, line.level, line.text, fn, args...);
}

}  // namespace

bool qk_cdm_rec_view_of(uint32_t kind, void *record, qk_cdm_rec_view *v)
{
    if (!record)
        return false;
    if (kind == CDM_OID_TYPE_PROFILE) {
        auto *p = static_cast<qk_profile_cfg *>(record);
        *v = {&p->cfg, p->present, p->config_change, p->pp_id, 0};
        return true;
    }
    if (kind == CDM_OID_TYPE_INTF) {
        auto *i = static_cast<qk_interface_cfg *>(record);
        *v = {&i->cfg, i->present, i->config_change, 0, i->if_index};
        return true;
    }
    return false;
}

bool qk_cdm_item_open(const qk_cdm_item_log &log, uint32_t kind, qk_cfg_holder *holder, qk_cdm_rec_view *nv,
                      const char *fn)
{
    if (!holder) {
        say(log, log.no_holder, fn);
        return false;
    }
    if (kind != CDM_OID_TYPE_PROFILE && kind != CDM_OID_TYPE_INTF) {
        say(log, log.bad_kind, fn, (int)kind);
        return false;
    }
    if (!qk_cdm_rec_view_of(kind, holder->cfg, nv)) {
        say(log, kind == CDM_OID_TYPE_PROFILE ? log.no_prof : log.no_intf, fn);
        return false;
    }
    return true;
}

bool qk_cdm_item_open_copy(const qk_cdm_item_log &log, uint32_t kind, void *stored, void *scratch,
                           qk_cdm_rec_view *ov, qk_cdm_rec_view *nv, const char *fn)
{
    if (!stored || !scratch) {
        say(log, log.copy_args, fn);
        return false;
    }
    if (!qk_cdm_rec_view_of(kind, stored, ov) || !qk_cdm_rec_view_of(kind, scratch, nv)) {
        say(log, log.copy_cfg, fn);
        return false;
    }
    return true;
}

bool qk_cdm_item_open_dp(const qk_cdm_item_log &log, uint32_t kind, const void *dp, void *record,
                         qk_cdm_rec_view *v, const char *fn)
{
    if (!dp || !record) {
        say(log, log.dp_args, fn);
        return false;
    }
    if (!qk_cdm_rec_view_of(kind, record, v)) {
        say(log, log.dp_kind, fn, (int)kind);
        return false;
    }
    return true;
}

qk_cdm_item_outcome qk_cdm_item_outcome_log(const qk_cdm_item_log &log, qk_cdm_item_outcome o, qk_cdm_rec_view &nv,
                                            uint32_t item, const char *name, const char *fn)
{
    switch (o) {
    case QK_CDM_ITEM_FIRST:
        say(log, log.first, fn, name);
        nv.change[item] = QK_CFG_OPER_ADD;
        break;
    case QK_CDM_ITEM_GONE:
        say(log, log.gone, fn, name);
        nv.change[item] = QK_CFG_OPER_DEL;
        break;
    case QK_CDM_ITEM_ADDED:
        say(log, log.added, fn, name);
        nv.change[item] = QK_CFG_OPER_ADD;
        break;
    case QK_CDM_ITEM_CHANGED:
        say(log, log.changed, fn, name);
        nv.change[item] = QK_CFG_OPER_ADD;
        break;
    case QK_CDM_ITEM_SAME:
        say(log, log.same, fn, name);
        break;
    case QK_CDM_ITEM_BAD:
        break;
    }
    return o;
}
