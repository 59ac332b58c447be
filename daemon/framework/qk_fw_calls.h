// What the framework calls of the agents above it: the program's table
// (dpa_fw_calls.cpp, filled from the agents' headers), so that the framework
// includes no agent.
#pragma once
#include <cstdint>

struct qk_fw_calls_t {
    // The supervisor connection table: a supervisor lost, moved to another
    // MAC or dropped.
    int (*lacp_process_db)(void);
    // MACs as two words each (qk_cpm_mac_words).
    void (*portagent_cpm_disconnected)(uint32_t mac_first, uint32_t mac_second);
    void (*update_cpm_att_info_switchover)(uint32_t old_first, uint32_t old_second, uint32_t new_first,
                                           uint32_t new_second);
    void (*table_agent_replace_cpm_id_tbl_id_mapping)(uint32_t old_id, uint32_t new_id);
    int (*tableagent_notify)(uint32_t cpm_id, uint8_t operation, uint32_t mode);
    // The uplink speed settling: the port re-initialised once its link is up.
    void (*reinit_port)(uint32_t ltl);
    // The receive loop: whether the host's switch exists (the platform
    // manager's record of it, and the host asked), and a switch added.
    const int *dvs_created;
    int (*verify_dvs_created)(void);
    void (*handle_dvs_added)(void);
};
extern const qk_fw_calls_t qk_fw_calls;
