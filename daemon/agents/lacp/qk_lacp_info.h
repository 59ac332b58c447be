// The LACP agent's answers to the supervisor's port and channel queries, and
// the records they fill.
#pragma once
#include <cstdint>

#include "codec/hsw_agents_lacp_msgs.h"
#include "framework/qk_hzq.h"
#include "qk_lacp.h"
int qk_lacp_agent_get_eth_info(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_lacp_agent_get_channel_info(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_lacp_agent_clear_counters(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
void qk_lacp_fill_proto_info(hsw_agents_lacp_proto_t *out, const qk_lacp_port_info *info);
void qk_lacp_fill_eth_info(uint32_t if_index, hsw_agents_eth_lacp_info_t *rec, const qk_lacp_port_entry_t *p);
void qk_lacp_clear_channel_counters(qk_lacp_channel_entry_t *c);
