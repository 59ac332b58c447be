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

// The chunked walks of the policy table (operation 941) and the RBACL table
// (operation 942): a request names how many entries are wanted (at most 300
// are sent) and, with its cookie set, the key of the last entry already
// received; a reply with rsp_cookie 1 asks to be called again with its key.
inline constexpr uint32_t QK_ZTG_WALK_ENTRIES = 300;
struct qk_ztg_pol_walk_req {
    uint32_t max;
    uint32_t key;  // SGT in the high 16 bits, DGT in the low 16
    uint8_t cookie;
    uint8_t pad[3];
};
struct qk_ztg_pol_walk_ent {
    uint16_t sgt;
    uint16_t dgt;
    char rbacl_name[QK_ZTG_RBACL_NAME_LEN];
};
struct qk_ztg_pol_walk_rsp {
    uint32_t pol_count;
    uint32_t key;
    uint8_t rsp_cookie;
    uint8_t pad;
    qk_ztg_pol_walk_ent ent[QK_ZTG_WALK_ENTRIES];
    uint8_t pad2[2];
};
static_assert(sizeof(qk_ztg_pol_walk_req) == 12 && offsetof(qk_ztg_pol_walk_req, cookie) == 8);
static_assert(sizeof(qk_ztg_pol_walk_ent) == 132 && offsetof(qk_ztg_pol_walk_ent, rbacl_name) == 4);
static_assert(sizeof(qk_ztg_pol_walk_rsp) == 39612 && offsetof(qk_ztg_pol_walk_rsp, rsp_cookie) == 8 &&
              offsetof(qk_ztg_pol_walk_rsp, ent) == 10);

struct qk_ztg_rbacl_walk_req {
    uint32_t max;
    char key[QK_ZTG_RBACL_NAME_LEN];  // name of the last RBACL received
    uint8_t cookie;
    uint8_t pad[3];
};
struct qk_ztg_rbacl_walk_ent {
    char name[QK_ZTG_RBACL_NAME_LEN];
    uint32_t deny;
    uint32_t permit;
    uint32_t no_match;
};
struct qk_ztg_rbacl_walk_rsp {
    uint32_t rbacl_count;
    char key[QK_ZTG_RBACL_NAME_LEN];
    uint8_t rsp_cookie;
    uint8_t pad[3];
    qk_ztg_rbacl_walk_ent ent[QK_ZTG_WALK_ENTRIES];
};
static_assert(sizeof(qk_ztg_rbacl_walk_req) == 136 && offsetof(qk_ztg_rbacl_walk_req, cookie) == 132);
static_assert(sizeof(qk_ztg_rbacl_walk_ent) == 140 && offsetof(qk_ztg_rbacl_walk_ent, deny) == 128 &&
              offsetof(qk_ztg_rbacl_walk_ent, permit) == 132 && offsetof(qk_ztg_rbacl_walk_ent, no_match) == 136);
static_assert(sizeof(qk_ztg_rbacl_walk_rsp) == 42136 && offsetof(qk_ztg_rbacl_walk_rsp, rsp_cookie) == 132 &&
              offsetof(qk_ztg_rbacl_walk_rsp, ent) == 136);
