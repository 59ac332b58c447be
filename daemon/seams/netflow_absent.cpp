// The NetFlow configuration until it is built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("NetFlow commands");

QSSDPA_CMD_ABSENT(qk_nf_show_monitor_all_command, "The NetFlow and SPAN configuration")

#include "agents/netflow/qk_monitor_agents.h"

int qk_nf_show_monitor_display(qk_nf_show_msg_t *, char *, uint32_t, uint32_t)
{
    QSSDPA_ABSENT_SAY("The NetFlow agent");
    return -1;
}

// The supervisor's NetFlow show (9100) and NetFlow manager (55303) requests
// until their handlers are built: an empty page, and no answer.
#include "codec/nf_cfg_msgs.h"
#include "qk_agent.h"

int qk_nf_handle_show_cli_request(qk_hzq_req_t *req, uint32_t, void *, uint32_t)
{
    qk_nf_show_rsp_t rsp = {};
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    if (qk_nf_show_rsp_to_tlv(&rsp, &out, &room, 0, &len, 0) != 0 || !out)
        return -1;
    int rc = qk_agent_send_response(req, out, len);
    tlvu_free(out);
    return rc;
}

int qk_nf_handle_nfm_request(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
