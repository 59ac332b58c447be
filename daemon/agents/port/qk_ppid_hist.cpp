// The ppid entries' event history and the dumps of the ppid table.
#include <cstring>
#include <iterator>

#include "agents/qwpa/qk_qwpa_port.h"
#include "hsw_rcli.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_ppid.h"

namespace {

// Keeps a small ring of recent events inside a ppid entry and prints that ring and the table to
// the remote CLI. Recording takes an entry pointer, while clearing and printing take a number and
// find the entry through qk_retrieve_ppid_entry. The ring and its index live in the entry, so they
// vanish when it is freed. The string arrays below are indexed directly by the stored values, so
// their order must match the numeric codes: download state 2 prints as REQ_SENT.
const char *const req_type_str[] = {"IMPLICIT", "VTEP-ATTACH", "VTEP-DETACH",    "PORT-ATTACH", "PORT-DETACH",
                                    "EPCP",     "RULESET-VERIFY", "EPP",         "SOD"};
const char *const download_state_str[] = {"NONE", "PENDING_Q", "REQ_SENT", "COMPLETE"};

// The range check keeps an unexpected class from reading past the array; a value of 9 or more
// prints as "unknown".
const char *req_type_name(uint32_t t) { return t < std::size(req_type_str) ? req_type_str[t] : "unknown"; }
const char *download_state_name(uint32_t s)
{
    return s < std::size(download_state_str) ? download_state_str[s] : "unknown";
}

// Calls fn for every entry, bucket by bucket, until it answers true.
template <typename F>
qk_ppid_entry *walk(F fn)
{
    if (!qk_ppid_table)
        return nullptr;
    for (uint32_t b = 0; b < qk_ppid_table->count; b++) {
        qk_char_list_t *l = &qk_ppid_table->buckets[b];
        // The walk resumes from the current key, so fn must not remove that key from its bucket.
        for (const char *k = qk_char_list_find_next(l, nullptr); k; k = qk_char_list_find_next(l, k)) {
            qk_ppid_entry *e = nullptr;
            if (qk_char_list_get_data(l, k, &e) && e && fn(e))
                return e;
        }
    }
    return nullptr;
}

}  // namespace

void qk_ppid_rec_event(qk_ppid_entry *e, uint32_t event, uint32_t value)
{
    if (!e) {
        PA_LOG(QKDEBUG_DEBUG, "%s: NULL entry for event %d", "qk_ppid_rec_event", (int)event);
        return;
    }
    // hist_idx names the slot to write next. Once the ring is full that slot holds the oldest
    // event, which is overwritten here.
    e->hist[e->hist_idx] = {event, value};
    e->hist_idx = (uint8_t)((e->hist_idx + 1) % QK_PPID_HIST_SLOTS);
}

void qk_clear_ppid_hist(uint32_t ppid)
{
    qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid);
    if (!e) {
        hsw_rcli_printf("No entry matching ppid %d\n", (int)ppid);
        return;
    }
    // Index and slots are reset together, leaving the state of a ring that has recorded nothing.
    e->hist_idx = 0;
    memset(e->hist, 0, sizeof e->hist);
}

void qk_print_ppid_hist(uint32_t ppid)
{
    qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid);
    if (!e) {
        hsw_rcli_printf("No entry matching ppid %d\n", (int)ppid);
        return;
    }
    hsw_rcli_printf("PPID %u Event History\n", e->ppid);
    hsw_rcli_printf("#######################\n");
    for (uint32_t i = 0; i < QK_PPID_HIST_SLOTS; i++) {
        // Starting at hist_idx prints the oldest slot first. With 4 slots and hist_idx 1, the
        // order would be 1, 2, 3, 0. Slots not yet written are printed too, as event 0, ahead of
        // the real ones.
        const qk_ppid_hist_slot &s = e->hist[(e->hist_idx + i) % QK_PPID_HIST_SLOTS];
        const char *name = qk_qwpa_trans_event_to_str(s.event);
        // Only these events have a value worth showing; for the others the stored value is left
        // out of the output.
        switch (s.event) {
        case QK_QWPA_TE_EPCP_UPDATE_RECV_BAD_SEQNUM:
        case QK_QWPA_TE_EPCP_UPDATE_RECV_STALE_TIMESTAMP:
        case QK_QWPA_TE_EPCP_UPDATE_RECV_DUP_TIMESTAMP:
        case QK_QWPA_TE_EPP_UPDATE_RECV_BAD_SEQNUM:
        case QK_QWPA_TE_EPP_UPDATE_RECV_STALE_TIMESTAMP:
        case QK_QWPA_TE_EPP_UPDATE_RECV_DUP_TIMESTAMP:
            hsw_rcli_printf("  %s:  Received value %u\n", name, s.value);
            break;
        case QK_QWPA_TE_TIMER_EXPIRED:
            hsw_rcli_printf("  %s:  No response for %u usec\n", name, s.value);
            break;
        default:
            hsw_rcli_printf("  %s\n", name);
        }
    }
    hsw_rcli_printf("\n");
}

void qk_portagent_dump_ppid_table(void)
{
    if (!qk_ppid_table) {
        hsw_rcli_printf("qk_ppid_table is NULL\n");
        return;
    }
    hsw_rcli_printf("qk_ppid_table: %4d entries maximum\n", (int)qk_ppid_table->count);
    hsw_rcli_printf("-----------------------------------\n");
    // The callback returns false so that walk goes on to the next entry instead of stopping at the
    // first.
    walk([](qk_ppid_entry *e) {
        hsw_rcli_printf("PPID Entry:\n");
        hsw_rcli_printf("    ppid: %d, type: %s tableId: %llu\n", (int)e->ppid, req_type_name(e->obj_class),
                        (unsigned long long)e->table_id);
        if (e->obj_class == QK_QWPA_REQ_EPCP)
            hsw_rcli_printf("    Name: %s ref: %s\n", e->name, e->eppdn);
        else
            hsw_rcli_printf("    Name: %s\n", e->name);
        hsw_rcli_printf("    State %s, seqnum %u, timestamp %llu | %llu\n", download_state_name(e->download_state),
                        e->seqnum, (unsigned long long)e->epcp_timestamp[0],
                        (unsigned long long)e->epcp_timestamp[1]);
        const char *ipmac = e->ipmac_epp ? "YES" : "NO";
        // A non-zero timer handle means a resend is armed; cancelling sets it back to 0, which
        // shows here as OFF.
        if (e->resend_timer)
            hsw_rcli_printf("    Timer: ON (%u usec), resend_cnt %d, ipmac_epp: %s, obj_class: %d\n",
                            e->resend_period, (int)e->resend_cnt, ipmac, (int)e->obj_class);
        else
            hsw_rcli_printf("    Timer: OFF, resend_cnt %d, ipmac_epp: %s,  obj_class: %d\n", (int)e->resend_cnt,
                            ipmac, (int)e->obj_class);
        return false;
    });
}
