// The EVB agent: the supervisor's EVB status starts ECP, then VDP, and stops
// them in reverse; the EVB parameters and the two show requests, from the
// supervisor or as configuration of SAP 797.
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "codec/hsw_agents_msg_api.h"
#include "codec/hsw_agents_switch_msgs.h"
#include "codec/tlvu.h"
#include "codec/xlate_items_msgs.h"
#include "qk_evb.h"
#include "vdp.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "core/dpa_cmd_handlers.h"
#include "hsw_rcli.h"
#include "qk_evb_log.h"

// Switches ECP and VDP on and off for the supervisor and passes settings and show requests on to
// them. The state kept here gates the rest: it becomes enabled once both agents are up and
// disabled before either is stopped, and ECP's receive path, the parameter handler and the
// configuration parser check it. URP flags live in a cache that outlasts an off and on cycle, and
// each start replays them to VDP. Settings are not kept here but go straight into the running
// agents, so they have to arrive after EVB is on.
evb_global_t evb_global = {QK_EVB_DISABLED, nullptr};

// The supervisor's records as they travel (packed, in field order).
static_assert(sizeof(hsw_agents_evb_stn_config_params_data_t) == 10 && sizeof(evb_config_params_t) == 10);
static_assert(sizeof(hsw_agents_evb_stn_cmd_data_t) == 9);
static_assert(sizeof(hsw_agents_evb_stn_vsi_info_data_t) == 48 && sizeof(hsw_agents_evb_stn_ecp_sess_data_t) == 73);

namespace {

// Indexed by LTL, and cleared only in qk_evb_agent_init.
uint8_t evb_urp_cache[QK_EVB_URP_CACHE_LTLS];

// Both the supervisor's message and the configuration end here. The first four arguments share one
// type, so a swapped pair compiles unnoticed: the timeout exponent comes before the retry limit.
void apply_params(uint8_t rwd, uint8_t rka, uint8_t ack_exp, uint8_t retries, const uint8_t mac[6])
{
    ecp_set_oper_max_retries(retries);
    ecp_set_oper_ack_timeout_val(ack_exp);
    qk_vdp_set_evb_parameter(rwd, rka);
    qk_vdp_set_ecp_destmac(mac);
}

// Starts at 18, the lowest LTL that has an ECP session. A failure for one LTL is logged and the
// rest still go ahead.
void urp_cache_apply(void)
{
    for (uint32_t ltl = 18; ltl < QK_EVB_URP_CACHE_LTLS; ltl++)
        if (evb_urp_cache[ltl] && qk_vdp_URP_enabled(ltl) != 0)
            EVB_LOG(QKDEBUG_ERROR, "Error Setting URP Status to enabled: LTL %d", (int)ltl);
}

// Command 0 is answered with the VSI information of an interface, command 1 with ECP session data.
// Another command is logged and returns 0 without a reply; 1 means that parsing, building or
// sending failed.
int show_request(qk_hzq_req_t *req)
{
    const char *fn = "qk_evb_params_set";
    int32_t size = 0;
    hsw_agents_evb_stn_cmd_data_t *cmd = nullptr;
    if (hsw_agents_parse_evb_stn_cmd_data(req, &size, &cmd) != 0 || !cmd) {
        EVB_LOG(QKDEBUG_ERROR, "%s : Failed to get struct from TLV\n", fn);
        hsw_agents_free_msg_data(cmd, 0);
        return 1;
    }
    // Copied out because the message is freed before the reply is built.
    uint32_t command = cmd->cmd, ifindex = cmd->if_index, slot = cmd->slot;
    hsw_agents_free_msg_data(cmd, 0);
    void *payload = nullptr;
    int32_t length = 0;
    int rc = 0;
    if (command == 0) {
        EVB_LOG(QKDEBUG_DEBUG, "%s Received show evb vsi Cmd - ifindex=0x%x\n", fn, ifindex);
        uint32_t ltl = qk_ifindex_to_lltl(ifindex);
        if (ltl == 0)
            EVB_LOG(QKDEBUG_ERROR, "%s : Invaid IFINDEX 0x%x\n", fn, ifindex);
        // Zeroed first, because the reply goes out even when the interface lookup or the VDP call
        // fails.
        hsw_agents_evb_stn_vsi_info_data_t info{};
        if (qk_vdp_prepare_vsi_info(ltl, &info) != 0)
            EVB_LOG(QKDEBUG_ERROR, "%s : qk_evb_prepare_vdp_info failed.\n", fn);
        rc = hsw_agents_build_evb_stn_vsi_info_data(&info, &payload, &length);
    } else if (command == 1) {
        EVB_LOG(QKDEBUG_DEBUG, "%s Received show ecp Cmd - slot=%d\n", fn, (int)slot);
        hsw_agents_evb_stn_ecp_sess_data_t sess{};
        qk_ecp_prepare_ecp_sess(&sess);
        rc = hsw_agents_build_evb_stn_ecp_sess_data(&sess, &payload, &length);
    } else {
        EVB_LOG(QKDEBUG_ERROR, "%s : Unsupported EVB Command [cmd=0x%x]\n", fn, command);
        return 0;
    }
    if (rc != 0 || !payload) {
        EVB_LOG(QKDEBUG_ERROR, "%s : Failed to build TLV from struct\n", fn);
        hsw_agents_free_msg_data(payload, 0);
        return 1;
    }
    int st = qk_agent_send_response(req, payload, (uint32_t)length);
    // Freed whatever the result of the send, which is looked at only afterwards.
    hsw_agents_free_msg_data(payload, 0);
    const char *what = command == 0 ? "vsi_info" : "ecp_sess";
    if (st < 0) {
        EVB_LOG(QKDEBUG_ERROR, command == 0 ? "%s : Failed to send %s response, status=%d\n"
                                            : "%s : Failed to send %s response, status=0x%x\n",
                fn, what, st);
        return 1;
    }
    EVB_LOG(QKDEBUG_DEBUG, "%s : send %s response OK.\n", fn, what);
    return 0;
}

}  // namespace

// Starts with EVB off and only installs the handlers; ECP and VDP wait for the supervisor's
// status.
int qk_evb_agent_init(void)
{
    evb_global.state = QK_EVB_DISABLED;
    evb_global.store = nullptr;
    memset(evb_urp_cache, 0, sizeof evb_urp_cache);
    if (qk_install_agent_handler(HZQ_OPC_EVB_STATUS, qk_evb_handle_evb_status_notification) != 0) {
        EVB_LOG(QKDEBUG_ERROR, "Error Installing Agent Handler for EVB Status\n");
        return 1;
    }
    if (qk_install_agent_handler(HZQ_OPC_EVB_PARAMS, qk_evb_params_set) != 0 ||
        qk_install_agent_handler(HZQ_OPC_EVB_SHOW, qk_evb_params_set) != 0) {
        EVB_LOG(QKDEBUG_ERROR, "Error Installing Agent handler for EVB Config Message\n");
        return 1;
    }
    return 0;
}

void qk_evb_agent_exit(void)
{
    // A daemon that stops with EVB on stops VDP, then ECP, as EVB off does:
    // their heaps and timers do not outlive the agent.
    if (evb_global.state == QK_EVB_ENABLED) {
        // Set first, so that ECP pieces arriving during the teardown are dropped by
        // qk_ecp_proto_rx_pdu.
        evb_global.state = QK_EVB_DISABLED;
        if (qk_vdp_agent_exit(0) != 0)
            EVB_LOG(QKDEBUG_ERROR, "%s: VDP Agent exit failed\n", __func__);
        evb_global.store = nullptr;
        // Runs even if the VDP exit failed; on this path failures are only logged.
        if (qk_ecp_agent_exit(0) != 0)
            EVB_LOG(QKDEBUG_ERROR, "%s: ECP Agent exit failed\n", __func__);
    }
    qk_uninstall_agent_handler(HZQ_OPC_EVB_STATUS);
    qk_uninstall_agent_handler(HZQ_OPC_EVB_PARAMS);
    qk_uninstall_agent_handler(HZQ_OPC_EVB_SHOW);
}

int qk_evb_status_is_enabled(void) { return evb_global.state == QK_EVB_ENABLED ? 1 : 0; }

// Stores the flag in any state without calling VDP; urp_cache_apply passes it on at the next
// start. An LTL beyond the cache is ignored.
void qk_evb_urp_cache_set(uint32_t ltl, uint8_t flag)
{
    if (ltl < QK_EVB_URP_CACHE_LTLS)
        evb_urp_cache[ltl] = flag;
}

// Any nonzero word means on. A word that matches the current state returns 0 and restarts nothing.
int qk_evb_handle_evb_status_notification(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    // The status is one 32-bit word; a shorter payload holds none.
    if (!payload || length < 4) {
        EVB_LOG(QKDEBUG_ERROR, "Received EVB Status notification without status info\n");
        return 1;
    }
    uint32_t word;
    // Copied as bytes, so the payload needs no particular alignment.
    memcpy(&word, payload, 4);
    EVB_LOG(QKDEBUG_DEBUG, "Received EVB Status Notification, Current State %d\n", (int)word);
    if (word != 0) {
        if (evb_global.state == QK_EVB_ENABLED) {
            EVB_LOG(QKDEBUG_DEBUG, "Duplicate Notification, may be CPM started in a different Mode\n");
            return 0;
        }
        if (qk_ecp_agent_init() != 0)
            return 1;
        EVB_LOG(QKDEBUG_DEBUG, "ECP Agent is initialised\n");
        if (qk_vdp_agent_init() != 0) {
            // The state is still disabled, so the next on notification begins again with
            // qk_ecp_agent_init; ECP must not be left running.
            qk_ecp_agent_exit(0);
            return 1;
        }
        // Until this line received PDUs are dropped, although ECP has already registered for them.
        evb_global.state = QK_EVB_ENABLED;
        EVB_LOG(QKDEBUG_DEBUG, "VDP Agent is initialised \n");
        EVB_LOG(QKDEBUG_DEBUG, "Now Starting VDP on all Eligbile VEth Interfaces\n");
        urp_cache_apply();
        qk_port_start_vdp_on_eligible_veths();
    } else {
        if (evb_global.state == QK_EVB_DISABLED) {
            EVB_LOG(QKDEBUG_DEBUG, "Duplicate Disable Notification, may be CPM started in a different Mode\n");
            return 0;
        }
        // Set before the agents stop, for the same reason as in qk_evb_agent_exit.
        evb_global.state = QK_EVB_DISABLED;
        int rc = qk_vdp_agent_exit(0);
        evb_global.store = nullptr;
        if (rc != 0)
            return 1;
        EVB_LOG(QKDEBUG_DEBUG, "VDP Agent has exited\n");
        if (qk_ecp_agent_exit(0) != 0)
            return 1;
        EVB_LOG(QKDEBUG_DEBUG, "ECP Agent has exited\n");
    }
    EVB_LOG(QKDEBUG_DEBUG, "EVB Status notification is processed \n");
    return 0;
}

// Serves the parameter and the show opcode. With EVB off both are logged and dropped with 0:
// parameters are not saved for the next start, and a show request gets no response.
int qk_evb_params_set(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t)
{
    const char *fn = "qk_evb_params_set";
    EVB_LOG(QKDEBUG_DEBUG, "%s Received HZQ Message with Opcode %d from CPM\n", fn, (int)opcode);
    if (!payload) {
        EVB_LOG(QKDEBUG_ERROR, "%s : Invalid HZQ data from CPM for HZQ opcode %d\n", fn, (int)opcode);
        return 1;
    }
    if (evb_global.state == QK_EVB_DISABLED) {
        EVB_LOG(QKDEBUG_ERROR, "Received EVB Parameters from CPM while EVB is disabled\n");
        return 0;
    }
    if (opcode == HZQ_OPC_EVB_PARAMS) {
        int32_t size = 0;
        hsw_agents_evb_stn_config_params_data_t *p = nullptr;
        if (hsw_agents_parse_evb_stn_config_params_data(req, &size, &p) != 0 || !p) {
            EVB_LOG(QKDEBUG_ERROR, "%s : Failed to get struct from TLV\n", fn);
            hsw_agents_free_msg_data(p, 0);
            return 1;
        }
        // The rka2 field becomes ECP's ack timeout exponent, so 14 there means 163840
        // microseconds.
        apply_params(p->rwd, p->rka, p->rka2, p->retries, p->vdp_mac);
        hsw_agents_free_msg_data(p, 0);
        return 0;
    }
    if (opcode == HZQ_OPC_EVB_SHOW)
        return show_request(req);
    return 0;
}

// Applies the settings at once; the holder receives a cfg_type of 0 and no pointer to them. With
// EVB off it returns 1, unlike the supervisor's path, which returns 0.
int qk_parse_evb_config(const void *data, uint32_t len, cdm_od_op_t *, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_evb_config";
    if (evb_global.state != QK_EVB_ENABLED) {
        EVB_LOG(QKDEBUG_LOG, "EVB_CDM_PARSE_INTERNAL_ERROR %s: EVB is not enabled.\n", fn);
        return 1;
    }
    EVB_LOG(QKDEBUG_DEBUG, "%s: enter, tlv_len %d\n", fn, (int)len);
    if (holder)
        holder->cfg_type = 0;
    // Stopping at zero or below keeps a negative error value out of the unsigned allocation size.
    int size = evb_stn_cfg_params_get_struct_sz(data, (int)len);
    if (size <= 0) {
        EVB_LOG(QKDEBUG_LOG, "EVB_CDM_PARSE_INTERNAL_ERROR %s: error in getting struct size-%d\n", fn, size);
        return 1;
    }
    auto *cfg = (evb_config_params_t *)tlvu_malloc((uint32_t)size);
    if (!cfg) {
        EVB_LOG(QKDEBUG_LOG, "EVB_CDM_PARSE_NO_MEMORY %s: error in allocating memory for cfg\n", fn);
        return 1;
    }
    // Decoded in place (the decoder zeroes it first), within the blob's length.
    int rc = evb_stn_cfg_params_to_struct(&cfg, data, (int)len, TLVU_DECODE_IN_PLACE);
    if (rc != 0) {
        EVB_LOG(QKDEBUG_LOG, "EVB_CDM_PARSE_INTERNAL_ERROR %s: error in unTLVizing cfg - %d\n", fn, rc);
        tlvu_free(cfg, 0);
        return 1;
    }
    EVB_LOG(QKDEBUG_DEBUG, "%s: cfg request unTLVized\n", fn);
    const uint8_t *m = cfg->vdp_dmac;
    EVB_LOG(QKDEBUG_DEBUG,
            "%s Received new EVB Parameters RWD %d RKA %d RKA %d Retry %d VDP DMAC %02x%02x.%02x%02x.%02x%02x\n", fn,
            (int)cfg->rwd, (int)cfg->rka, (int)cfg->max_retries, (int)cfg->ack_timeout, m[0], m[1], m[2], m[3], m[4],
            m[5]);
    apply_params(cfg->rwd, cfg->rka, cfg->ack_timeout, cfg->max_retries, cfg->vdp_dmac);
    // The setters have taken the values by now, so the decoded struct does not outlive the call.
    tlvu_free(cfg, 0);
    return 0;
}

// Walks the two LTL ranges that have ECP sessions; the cache is read for the first only. With EVB
// off just the heading is printed.
void qk_evb_show_urp_info(void)
{
    hsw_rcli_printf("EVB URP Information\n");
    if (!qk_evb_status_is_enabled())
        return;
    for (uint32_t ltl = 18; ltl <= 49; ltl++) {
        if (evb_urp_cache[ltl] == 1)
            hsw_rcli_printf("\tLTL %d is enabled as URP in EVB Cache\n", (int)ltl);
        qk_vdp_show_urp_info(ltl);
    }
    for (uint32_t ltl = 1040; ltl <= 1047; ltl++)
        qk_vdp_show_urp_info(ltl);
}

int qssdpa_show_evb_urp_info(char *)
{
    qk_evb_show_urp_info();
    return 0;
}

// Returns 0 even when ECP is stopped and there is no session to print.
int qssdpa_show_evb_ecp_info(char *)
{
    ecp_sess_show();
    return 0;
}
