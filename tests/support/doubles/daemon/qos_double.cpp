// The QoS agent's stand-in as absent (see the header), with the test's
// hooks.
#include "qos_double.h"

#include "agents/qos/qos_cfg.h"
#include "core/dpa_cmd_handlers.h"

// One set of hooks for the whole process. A hook stays set until the test clears it, for example
// with hsw_qos() = {}, so a fixture has to do that itself.
hsw_qos_double &hsw_qos()
{
    static hsw_qos_double hooks;
    return hooks;
}

int qk_qos_cleanup_queues(void) { return 0; }
// The one fixed answer of 1 in this file; the other constants are 0, or -1 from the parse.
int qk_qos_send_global_info_reqest(void) { return 1; }
int qk_qosagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old)
{
    // The hook is copied to a local and its result goes back to the caller unchanged, so a test
    // can make the switch fail by returning a non-zero value.
    auto fn = hsw_qos().switch_lookup_tbl;
    return fn ? fn(new_tbl, old_tbl, delete_old) : 0;
}

int qk_qosagent_cleanup_tbl(uint32_t table)
{
    auto fn = hsw_qos().cleanup_tbl;
    return fn ? fn(table) : 0;
}

int qk_qosagent_cleanup_datapath(void)
{
    // This hook returns nothing, so a test can see the cleanup happen but cannot make it fail: the
    // caller gets 0 either way.
    if (auto fn = hsw_qos().cleanup_datapath)
        fn();
    return 0;
}

void qk_qosagent_check_aclname(const char *) {}
int qk_qos_agent_init(void) { return 0; }
void qk_qos_agent_exit(void) {}

// Its configuration functions: the parse refuses every object, the per-port
// items and the commands do nothing.
int qk_parse_qos_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
// Deletes and marks report 0 without looking at the object id, so they answer the same for an
// object that was never configured.
int qk_qos_cfg_delete(cdm_oid_t *) { return 0; }
int qk_qos_mark_prof_intf_modified(cdm_oid_t *, qk_cfg_holder *) { return 0; }
int qk_qos_process_prof_intf_delete(cdm_oid_t *) { return 0; }
// The holder is not read: QoS and queue settings count as not valid whatever it contains.
int qk_is_qos_valid(qk_cfg_holder *) { return 0; }
int qk_is_queue_valid(qk_cfg_holder *) { return 0; }
// The four change checks answer 0 for any input, so a caller that copies settings only after a
// reported change never gets to the copy functions below.
int qk_is_qos_in_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_qos_out_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_queue_in_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_queue_out_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
// The copies return 0 but write nothing, so the destination keeps what the caller had in it.
int qk_qos_copy_cfg_in_change(uint32_t, void *, void *) { return 0; }
int qk_qos_copy_cfg_out_change(uint32_t, void *, void *) { return 0; }
int qk_queue_copy_cfg_in_change(uint32_t, void *, void *) { return 0; }
int qk_queue_copy_cfg_out_change(uint32_t, void *, void *) { return 0; }
int qk_copy_qos_in(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_qos_out(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_queue_in(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_queue_out(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_qos_in_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_qos_out_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_queue_in_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_queue_out_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_qosagent_dump_pnode_id_cmd(char *) { return 0; }
int qk_qosagent_dump_pid_cmd(char *) { return 0; }
int qk_qosagent_display_dbg_stats_cmd(char *) { return 0; }
int qk_qosagent_clear_debug_stats_cmd(char *) { return 0; }
