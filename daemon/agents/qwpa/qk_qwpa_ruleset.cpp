// The RULESET-VERIFY request: the profile collection asks the controller
// whether the rule set of an idle micro-segmented EPG is still wanted (the
// answer: agents/qwpa/qk_qwpa_epcp.cpp).
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_svc.h"

int qk_qwpa_ruleset_verify(uint32_t ppid)
{
    const char *fn = "qk_qwpa_ruleset_verify";
    qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid);
    if (!e)
        return 0;
    if (!e->table_id || !e->ipmac_epp || e->download_state != QK_PPID_DOWNLOAD_STATE_NONE)
        return 1;
    e->obj_class = QK_QWPA_REQ_RULESET_VERIFY;
    QWPA_LOG(QKDEBUG_DEBUG, "%s Sending RULESET Verify Requet, ppid: %d\n", fn, (int)ppid);
    QWPA_LOG(QKDEBUG_DEBUG, "%s EPPDN ppid: %u, tableId: %llu, table_name: %s\n", fn, ppid,
             (unsigned long long)e->table_id, e->name);
    return qk_qwpa_send_request(QK_QWPA_REQ_RULESET_VERIFY, e, 0, 0);
}
