// OpFlex profile requests on the ppid entries: the audit of lost requests
// and the resets of the entries' download state.
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/cdm/qk_cdm_table.h"
#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "framework/qk_agent.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_ppid.h"
#include "qk_port_policy_profile.h"
#include "qk_assert.h"

namespace {

const char *request_name(uint32_t obj_class)
{
    switch (obj_class) {
    case QK_QWPA_REQ_EPCP:
        return "EPCP";
    case QK_QWPA_REQ_RULESET_VERIFY:
        return "RULESET-VERIFY";
    case QK_QWPA_REQ_EPP:
        return "EPP";
    default:
        return "unknown";
    }
}

// Entries of a class outside these three, such as SOD, are never sent again by the audit. Each
// class listed here also needs a name in request_name(), or the audit's warning shows "unknown".
bool audited_class(uint32_t obj_class)
{
    return obj_class == QK_QWPA_REQ_EPCP || obj_class == QK_QWPA_REQ_RULESET_VERIFY || obj_class == QK_QWPA_REQ_EPP;
}

// Calls fn(name, entry) for every name of the table, bucket by bucket. The
// next name is taken before fn runs, so fn may free the entry it is given
// (and no other).
template <typename F>
void walk_names(F fn)
{
    if (!qk_ppid_table)
        return;
    for (uint32_t b = 0; b < qk_ppid_table->count; b++) {
        qk_char_list_t *l = &qk_ppid_table->buckets[b];
        const char *k = qk_char_list_find_next(l, nullptr);
        while (k) {
            qk_ppid_entry *e = nullptr;
            // A failed read does not end the walk: fn is still called, with a null entry, so every
            // fn must check for null before it uses the entry.
            if (!qk_char_list_get_data(l, k, &e))
                e = nullptr;
            const char *next = qk_char_list_find_next(l, k);
            fn(k, e);
            k = next;
        }
    }
}

// Takes both the table id and the name from the entry, so it has to run before the entry is freed.
void delete_ruleset(const qk_ppid_entry *e)
{
    qk_useg_del_ruleset_t req;
    memset(&req, 0, sizeof req);
    req.table_id = e->table_id;
    req.mask = QK_USEG_RULESET_ALL;
    // At most size - 1 characters are copied into the zeroed request, so the name stays terminated
    // even when it is cut.
    memcpy(req.eppdn, e->name, strnlen(e->name, sizeof req.eppdn - 1));
    uint32_t one = 1;
    qk_dpa_call_indirect1(QK_PA_OP_USEG_DEL_RULESET, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &req, sizeof req, &one);
}

}  // namespace

void qk_qwpa_audit_profiles(void)
{
    const char *fn = "qk_qwpa_audit_profiles";
    walk_names([fn](const char *name, qk_ppid_entry *ppid_entry) {
        if (!ppid_entry) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Invalid ppid entry for name %s; skipping", fn, name);
            return;
        }
        uint8_t state = ppid_entry->download_state;
        // Only an entry with a table id, a class and a request queued or sent can have lost one;
        // the rest are passed over without a message.
        if (ppid_entry->table_id == 0 || ppid_entry->obj_class == 0 ||
            (state != QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q && state != QK_PPID_DOWNLOAD_STATE_REQ_SENT))
            return;
        if (!audited_class(ppid_entry->obj_class)) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Invalid object class (%d) for ppid %u; skipping", fn,
                   (int)ppid_entry->obj_class, ppid_entry->ppid);
            return;
        }
        // A running resend timer means the request is still being looked after, and only a sent
        // request may have one.
        if (ppid_entry->resend_timer) {
            QK_ASSERT_FN(ppid_entry->download_state == QK_PPID_DOWNLOAD_STATE_REQ_SENT, fn);
            return;
        }
        // Without a timer, a place in the pending queue is the other proof that the request is
        // alive.
        if (qk_qwpa_is_elem_in_pending_q(0, ppid_entry->ppid, nullptr)) {
            QK_ASSERT_FN(ppid_entry->download_state == QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q, fn);
            return;
        }
        PA_LOG(QKDEBUG_WARNING, "Sending missing OpFlex %s request", request_name(ppid_entry->obj_class));
        PA_LOG(QKDEBUG_WARNING, "ppid: %u, state: %u", ppid_entry->ppid, (unsigned)state);
        opflex_misc_stats.repaired_prof_reqs++;
        // An entry in REQ_SENT with resend_timer 0 and no place in the queue ends up here: it is
        // counted, set back to NONE, cleaned up and requested again under its own class. The state
        // is logged before this line because it is lost here.
        ppid_entry->download_state = QK_PPID_DOWNLOAD_STATE_NONE;
        qk_qwpa_cleanup_opflex_ppid_entry(ppid_entry);
        qk_qwpa_send_request(ppid_entry->obj_class, ppid_entry, 0, 0);
    });
}

void qk_qwpa_reset_ppid_download_state(qk_profile_cfg *profile)
{
    const char *fn = "qk_qwpa_reset_ppid_download_state";
    if (!profile || profile->pp_id == 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: invalid args", fn);
        return;
    }
    qk_ppid_entry *e = nullptr;
    // The alias is tried only when the DN does not lead to this profile's id, and e is the result
    // of the last lookup made. If neither name gives the id, nothing is changed.
    if (qk_lookup_ppid(profile->eppdn, &e) != profile->pp_id && qk_lookup_ppid(profile->alias, &e) != profile->pp_id)
        return;
    e->download_state = QK_PPID_DOWNLOAD_STATE_NONE;
    e->epcp_timestamp[0] = e->epcp_timestamp[1] = 0;
    PA_LOG(QKDEBUG_DEBUG, "%s: ppid entry %s epp_download_state set to NONE", fn, e->name);
}

int qk_ppid_reset_epcp_state(void)
{
    const char *fn = "qk_ppid_reset_epcp_state";
    PA_LOG(QKDEBUG_DEBUG, "%s: Enter ", fn);
    walk_names([fn](const char *, qk_ppid_entry *e) {
        // Only COMPLETE entries go back to NONE. Those still queued or sent keep their state,
        // which is what the audit looks at.
        if (e && e->download_state == QK_PPID_DOWNLOAD_STATE_COMPLETE && e->table_id != 0) {
            e->download_state = QK_PPID_DOWNLOAD_STATE_NONE;
            PA_LOG(QKDEBUG_INFO, "%s  Reset ppid: %d, tableId: %llu", fn, (int)e->ppid,
                   (unsigned long long)e->table_id);
        }
        PA_LOG(QKDEBUG_DEBUG, "Go to next ppid");
    });
    PA_LOG(QKDEBUG_DEBUG, "%s: Exit ", fn);
    return 0;
}

void qk_flush_all_epps(void)
{
    int rulesets = 0, epcps = 0, epps = 0;
    walk_names([&](const char *, qk_ppid_entry *e) {
        if (!e)
            return;
        // The timer is cancelled first, since the entry may be freed below and a running timer
        // would outlive it.
        if (e->resend_timer) {
            dpa_platform_timer_cancel(e->resend_timer);
            e->resend_timer = 0;
        }
        // This comes before the class checks, so a SOD entry that stays in the table still loses
        // its rule set and its timer.
        if (e->ipmac_epp) {
            delete_ruleset(e);
            rulesets++;
        }
        if (e->obj_class == QK_QWPA_REQ_EPCP) {
            epcps++;
            qk_free_ppid_entry(e);
            return;
        }
        if (e->obj_class == QK_QWPA_REQ_SOD)
            return;
        // Counts every entry that is neither EPCP nor SOD, whether it is then freed or only marked
        // stale.
        epps++;
        // A profile in use is only marked stale; its entry is reset and stays.
        if (qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, e->ppid))
            qk_qwpa_remove_profile_stale(e->ppid);
        else
            qk_free_ppid_entry(e);
    });
    PA_LOG(QKDEBUG_LOG, "Flushed %d EPCPs, %d EPPs, %d IP/MAC rulesets", epcps, epps, rulesets);
}
