// The request engine's debug commands: the pending queue's dump and the
// resend window's reading and setting. Main thread only.
#include "agents/port/qk_port_agent.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "hsw_rcli.h"

void qk_qwpa_dump_pending_q(void)
{
    hsw_rcli_printf("Pending-item  LTL-operation or ppid-name\n");
    hsw_rcli_printf("------------  --------------------------\n");
    for (const qk_qwpa_pending_elem *e = qk_qwpa_pending_first(); e; e = e->next) {
        if (e->type == QK_QWPA_PENDING_ELEM_TYPE_IFINDEX) {
            hsw_rcli_printf("LTL   %-4u    ", qk_ifindex_to_lltl(e->ifindex));
            hsw_rcli_printf("%-9.9s\n", e->notif_opc == QK_ATTACH_OP_ATTACH_VM   ? "attach"
                               : e->notif_opc == QK_ATTACH_OP_DETACH_VM ? "detach"
                                                                        : "unknown");
        } else if (qk_ppid_entry *entry = qk_retrieve_ppid_entry(e->ppid)) {
            hsw_rcli_printf("ppid  %-4u    %s\n", e->ppid, entry->name);
        }
    }
}

int qk_qwpa_get_global_resend_timeout(uint32_t *min_sec, uint32_t *max_sec)
{
    const char *fn = "qk_qwpa_get_global_resend_timeout";
    if (!min_sec) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: min_sec is null\n", fn);
        return -1;
    }
    if (!max_sec) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: max_sec is null\n", fn);
        return -1;
    }
    uint32_t min_ms, rng_ms;
    qk_qwpa_resend_window(&min_ms, &rng_ms);
    *min_sec = min_ms / 1000;
    *max_sec = *min_sec + rng_ms / 1000 - 1;
    return 0;
}

int qk_qwpa_set_global_resend_timeout(uint32_t min_sec, uint32_t max_sec)
{
    const char *fn = "qk_qwpa_set_global_resend_timeout";
    if (min_sec < 30) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: min_sec (%u) is invalid\n", fn, min_sec);
        return -1;
    }
    if (max_sec > 1800) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: max_sec (%u) is invalid\n", fn, max_sec);
        return -1;
    }
    if (max_sec < min_sec) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: max_sec (%u) is less than min_sec (%u)\n", fn, max_sec, min_sec);
        return -1;
    }
    qk_qwpa_set_resend_window(min_sec * 1000, (max_sec - min_sec + 1) * 1000);
    return 0;
}
