// The ACL-flow table's counts (data-path operation 650), read by the
// ACL-logging agent and its helper thread.
#pragma once
#include <cstdint>

struct qk_aclflow_stats_t {
    uint16_t allow_flows;  // permit flows in the table
    uint16_t deny_flows;
    uint32_t new_flows;  // new flows waiting to be reported
};
static_assert(sizeof(qk_aclflow_stats_t) == 8);
