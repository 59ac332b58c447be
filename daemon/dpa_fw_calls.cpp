// The framework's calls of the agents (framework/qk_fw_calls.h) and the
// demultiplexer's version-0 table of this system's senders
// (framework/qk_demux_api.h), filled from the agents' headers: above every
// floor, as the agent table is.
#include "agents/cdm/qk_cdm_download.h"
#include "agents/l2/qk_l2_agent.h"
#include "agents/lacp/qk_lacp_agent.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "agents/table/qk_table_agent.h"
#include "framework/qk_demux_api.h"
#include "framework/qk_fw_calls.h"

const qk_fw_calls_t qk_fw_calls = {
    qk_lacp_process_db,
    qk_portagent_cpm_disconnected,
    qk_update_cpm_att_info_switchover,
    qk_table_agent_replace_cpm_id_tbl_id_mapping,
    qk_tableagent_notify,
    qk_reinit_port,
    &dvs_created,
    qk_verify_dvs_created,
    qk_handle_dvs_added,
};

const qk_demux_api_info_t api_info = {
    0,
    qk_send_nodeid_req,
    qk_send_cpm_heartbeat,
    qk_send_attach_pending_notify,
    qk_send_detach_pending_notify,
    qk_send_vmotion_event_notify,
    nullptr,
    qk_send_smac_new_learn_notify,
    qk_send_smac_aged_notify,
};
