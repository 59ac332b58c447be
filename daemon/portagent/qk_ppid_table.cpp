// The ppid table: numbering of profile names, lookups, frees, the per-entry
// event history and the dumps.
#include <cstring>
#include <iterator>

#include "dpa_platform_timer.h"
#include "hsw_rcli.h"
#include "opflex/qk_qwpa_port.h"
#include "portagent/qk_pa_log.h"
#include "portagent/qk_portagent.h"
#include "portagent/qk_ppid.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"

namespace {

// Next number; never reset while the daemon runs.
uint32_t ppid_maker = 1;

const char *const req_type_str[] = {"IMPLICIT", "VTEP-ATTACH", "VTEP-DETACH",    "PORT-ATTACH", "PORT-DETACH",
                                    "EPCP",     "RULESET-VERIFY", "EPP",         "SOD"};
const char *const download_state_str[] = {"NONE", "PENDING_Q", "REQ_SENT", "COMPLETE"};

const char *req_type_name(uint32_t t) { return t < std::size(req_type_str) ? req_type_str[t] : "unknown"; }
const char *download_state_name(uint32_t s)
{
    return s < std::size(download_state_str) ? download_state_str[s] : "unknown";
}

// The key as stored: at most 511 characters.
struct key_text {
    char text[QK_PPID_NAME_SIZE];
    uint32_t len;
    explicit key_text(const char *name)
    {
        len = (uint32_t)strnlen(name, QK_PPID_NAME_SIZE - 1);
        memcpy(text, name, len);
        text[len] = 0;
    }
};

qk_ppid_entry *read_entry(const key_text &k)
{
    qk_ppid_entry *e = nullptr;
    if (!qk_ppid_table || qk_hash_tbl_read(qk_ppid_table, k.text, k.len, &e) != 0)
        return nullptr;
    return e;
}

// Calls fn for every entry, bucket by bucket, until it answers true.
template <typename F>
qk_ppid_entry *walk(F fn)
{
    if (!qk_ppid_table)
        return nullptr;
    for (uint32_t b = 0; b < qk_ppid_table->count; b++) {
        qk_char_list_t *l = &qk_ppid_table->buckets[b];
        for (const char *k = qk_char_list_find_next(l, nullptr); k; k = qk_char_list_find_next(l, k)) {
            qk_ppid_entry *e = nullptr;
            if (qk_char_list_get_data(l, k, &e) && e && fn(e))
                return e;
        }
    }
    return nullptr;
}

// Supervisor mode: the number is the last dash-separated piece of the name.
uint32_t sup_ppid(const char *fn, const char *name)
{
    char copy[QK_PPID_SUP_NAME_MAX + 1];
    strncpy(copy, name, QK_PPID_SUP_NAME_MAX);
    copy[QK_PPID_SUP_NAME_MAX] = 0;
    const char *last = nullptr;
    char *save = nullptr;
    for (char *t = strtok_r(copy, "-", &save); t; t = strtok_r(nullptr, "-", &save))
        last = t;
    if (!last) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid port group alias %s", fn, name);
        return 0;
    }
    uint32_t v = 0;
    for (const char *c = last; *c >= '0' && *c <= '9'; c++)
        v = v * 10 + (uint32_t)(*c - '0');
    return v;
}

void cancel_timer(qk_ppid_entry *e)
{
    if (e->resend_timer) {
        qk_platform_timer_cancel(e->resend_timer);
        e->resend_timer = 0;
    }
}

}  // namespace

uint32_t qk_get_ppid(const char *name, qk_ppid_entry **out)
{
    const char *fn = "qk_get_ppid";
    if (out)
        *out = nullptr;
    if (!name || !name[0]) {
        PA_LOG(QKDEBUG_ERROR, "%s: NULL or empty profile name", fn);
        return 0;
    }
    if (!qk_dpa_get_leaf_mode())
        return sup_ppid(fn, name);
    if (strnlen(name, QK_PPID_NAME_SIZE) > QK_PPID_NAME_SIZE - 1)
        PA_LOG(QKDEBUG_LOG, "DPA_PORT_WARN %s: Truncating profile name: %s", fn, name);
    key_text k(name);
    if (qk_ppid_entry *e = read_entry(k)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: found entry, ppid %d, name %s, p_entry %p", fn, (int)e->ppid, e->name, (void *)e);
        if (out)
            *out = e;
        return e->ppid;
    }
    auto *e = static_cast<qk_ppid_entry *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_ppid_entry)));
    if (!e) {
        PA_LOG(QKDEBUG_ERROR, "%s: heap alloc failed", fn);
        return 0;
    }
    memset(e, 0, sizeof *e);
    e->ppid = ppid_maker++;
    memcpy(e->name, k.text, k.len + 1);
    PA_LOG(QKDEBUG_DEBUG, "%s: new entry ppid %d name %s", fn, (int)e->ppid, e->name);
    if (!qk_ppid_table || qk_hash_tbl_add(qk_ppid_table, e->name, k.len, &e) != 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: failed to add ppid %d, name %s to table", fn, (int)e->ppid, e->name);
        qk_heap_free(qk_agent_heap, e);
        return 0;
    }
    if (out)
        *out = e;
    return e->ppid;
}

uint32_t qk_lookup_ppid(const char *name, qk_ppid_entry **out)
{
    if (out)
        *out = nullptr;
    if (!name || !name[0]) {
        PA_LOG(QKDEBUG_DEBUG, "%s: NULL or empty profile name", "qk_lookup_ppid");
        return 0;
    }
    qk_ppid_entry *e = read_entry(key_text(name));
    if (!e)
        return 0;
    if (out)
        *out = e;
    return e->ppid;
}

qk_ppid_entry *qk_find_vovad_ppid_entry(const char *name)
{
    const char *fn = "qk_find_vovad_ppid_entry";
    if (!name || !name[0]) {
        PA_LOG(QKDEBUG_ERROR, "%s: NULL or empty profile name", fn);
        return nullptr;
    }
    qk_ppid_entry *e = read_entry(key_text(name));
    if (e)
        PA_LOG(QKDEBUG_DEBUG, "%s: found entry, ppid %d, name %s, p_entry 0x%p", fn, (int)e->ppid, e->name,
               (void *)e);
    return e;
}

qk_ppid_entry *qk_retrieve_ppid_entry(uint32_t ppid)
{
    return walk([ppid](qk_ppid_entry *e) { return e->ppid == ppid; });
}

int qk_validate_table_id(uint64_t table_id)
{
    return walk([table_id](qk_ppid_entry *e) { return e->table_id == table_id; }) ? 1 : 0;
}

void qk_set_ppid_class(uint32_t ppid, uint32_t obj_class)
{
    if (qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid)) {
        e->obj_class = obj_class;
        PA_LOG(QKDEBUG_NOTICE, "%s ppid: %d class: %d", "qk_set_ppid_class", (int)ppid, (int)obj_class);
    }
}

void qk_free_ppid_entry(qk_ppid_entry *e)
{
    const char *fn = "qk_free_ppid_entry";
    if (!e) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid entry", fn);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Freeing entry: %u", fn, e->ppid);
    cancel_timer(e);
    if (qk_ppid_table)
        qk_hash_tbl_remove(qk_ppid_table, e->name, (uint32_t)strlen(e->name));
    qk_heap_free(qk_agent_heap, e);
}

void qk_free_ppid_entry_by_name(const char *name)
{
    const char *fn = "qk_free_ppid_entry_by_name";
    if (!name || !name[0]) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid profile name", fn);
        return;
    }
    qk_ppid_entry *e = read_entry(key_text(name));
    if (!e) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Couldn't find entry: %s; returning", fn, name);
        return;
    }
    qk_free_ppid_entry(e);
}

void qk_free_ppid_entry_by_ppid(uint32_t ppid)
{
    const char *fn = "qk_free_ppid_entry_by_ppid";
    if (ppid == 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid ppid", fn);
        return;
    }
    qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid);
    if (!e) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Couldn't find entry: %u; returning", fn, ppid);
        return;
    }
    qk_free_ppid_entry(e);
}

void qk_free_all_ppid_entries(void)
{
    if (!qk_ppid_table)
        return;
    walk([](qk_ppid_entry *e) {
        cancel_timer(e);
        qk_heap_free(qk_agent_heap, e);
        return false;
    });
    qk_hash_tbl_remove_entries(qk_ppid_table);
}

void qk_ppid_rec_event(qk_ppid_entry *e, uint32_t event, uint32_t value)
{
    if (!e) {
        PA_LOG(QKDEBUG_DEBUG, "%s: NULL entry for event %d", "qk_ppid_rec_event", (int)event);
        return;
    }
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
        const qk_ppid_hist_slot &s = e->hist[(e->hist_idx + i) % QK_PPID_HIST_SLOTS];
        const char *name = qk_qwpa_trans_event_to_str(s.event);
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
        if (e->resend_timer)
            hsw_rcli_printf("    Timer: ON (%u usec), resend_cnt %d, ipmac_epp: %s, obj_class: %d\n",
                            e->resend_period, (int)e->resend_cnt, ipmac, (int)e->obj_class);
        else
            hsw_rcli_printf("    Timer: OFF, resend_cnt %d, ipmac_epp: %s,  obj_class: %d\n", (int)e->resend_cnt,
                            ipmac, (int)e->obj_class);
        return false;
    });
}
