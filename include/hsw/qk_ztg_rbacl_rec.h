// Records the ZTG agent and the data path exchange for the statistics of
// role-based access lists (host byte order): the request of operation 951
// and the response of 952.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_ZTG_RBACL_NAME_LEN = 128;

// The statistics request: num_req entries follow the head.
enum : uint32_t { QK_ZTG_STATS_COLLECT = 0, QK_ZTG_STATS_CLEAR = 1 };
struct stats_req_ent {
    uint32_t root_node_id;
    char rbacl_name[QK_ZTG_RBACL_NAME_LEN];  // at most 127 characters, the rest zero
};
static_assert(sizeof(stats_req_ent) == 132);
struct stats_req {
    uint32_t num_req;
    uint32_t ses_type;  // QK_ZTG_STATS_COLLECT or QK_ZTG_STATS_CLEAR
    // num_req stats_req_ent follow
};
static_assert(sizeof(stats_req) == 8);
// The request as the data path names it.
using qk_ztg_stats_request = stats_req;
// Operation 951's buffer: the response length the data path prepared (0
// going in), then the request.
struct stats_req_data {
    uint32_t resp_size;
    stats_req req;
};
static_assert(sizeof(stats_req_data) == 12 && offsetof(stats_req_data, req) == 4);

// The response (operation 952): num_resp resp_ent follow the head, each
// with its acl_ent, each with its rule_ent.
struct stats_resp {
    uint32_t num_resp;
    uint32_t stats_resp_size;  // bytes of the whole response
};
struct resp_ent {
    uint32_t root_node_id;
    uint32_t num_rbacl;
    uint32_t resp_ent_size;  // this record with its acl_ent records
};
struct acl_ent {
    uint32_t rbacl_id;
    uint32_t num_ent;
    uint32_t acl_ent_size;  // 12 + 12 x num_ent
};
struct rule_ent {
    uint32_t node_id;
    uint32_t hits_hi;  // the rule's 64-bit hit count
    uint32_t hits_lo;
};
static_assert(sizeof(stats_resp) == 8 && sizeof(resp_ent) == 12 && sizeof(acl_ent) == 12 && sizeof(rule_ent) == 12);
// The response as the data path names it.
using qk_ztg_stats_reply = stats_resp;
static_assert(offsetof(resp_ent, resp_ent_size) == 8 && offsetof(acl_ent, acl_ent_size) == 8 &&
              offsetof(rule_ent, hits_hi) == 4 && offsetof(rule_ent, hits_lo) == 8);
