// The tracker agent: answers the supervisor's module view (the host's
// physical NICs: interface indexes, names, MACs, drivers, descriptions) and
// fabric view (uplinks grouped into port channels and sub-groups, with the
// virtual ports that reach the network through each) from fresh data-path
// reads and a NIC description list read once at start. Main thread only.
#pragma once
#include <cstdint>

#include "framework/qk_hzq.h"

inline constexpr uint32_t HZQ_OPC_VTRACKER_FABRIC_VIEW = 233473;
inline constexpr uint32_t HZQ_OPC_VTRACKER_MODULE_VIEW = 233474;
inline constexpr uint32_t QK_VTRACKER_MAX_NICS = 32;

struct qk_vtracker_nic_desc_t {
    char name[32];
    char desc[72];
};

extern qk_vtracker_nic_desc_t *qk_vtracker_nic_desc;
extern uint8_t num_nics;

int qk_vtracker_agent_init(void);
void qk_vtracker_agent_exit(void);
// Reads the NIC description list from the host's NIC listing.
void qk_vtracker_read_nic_descriptions(void);
int qk_vtracker_handle_module_view_pnic_request(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vtracker_handle_fabric_view_request(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
