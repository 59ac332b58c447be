// The micro-segmentation rule sets of operations 1098 (IP) and 1099 (MAC):
// host byte order but the IP addresses, which are in network order. The
// policy agent fills them, the data path stores them.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_USEG_MAX_RULES = 1024;
inline constexpr uint32_t QK_USEG_EPPDN_LEN = 512;
inline constexpr uint32_t QK_USEG_IPRULE_SET_SIZE = 5644;
inline constexpr uint32_t QK_USEG_MACRULE_SET_SIZE = 6668;

#pragma pack(push, 4)
struct qk_useg_iprule_set {
    uint64_t table_id;
    uint32_t count;
    uint32_t addr[QK_USEG_MAX_RULES];  // network byte order
    uint8_t plen[QK_USEG_MAX_RULES];
    char eppdn[QK_USEG_EPPDN_LEN];
};
struct qk_useg_macrule_set {
    uint64_t table_id;
    uint32_t count;
    uint8_t mac[QK_USEG_MAX_RULES][6];
    char eppdn[QK_USEG_EPPDN_LEN];
};
#pragma pack(pop)

static_assert(sizeof(qk_useg_iprule_set) == QK_USEG_IPRULE_SET_SIZE);
static_assert(offsetof(qk_useg_iprule_set, addr) == 12 && offsetof(qk_useg_iprule_set, plen) == 4108 &&
              offsetof(qk_useg_iprule_set, eppdn) == 5132);
static_assert(sizeof(qk_useg_macrule_set) == QK_USEG_MACRULE_SET_SIZE);
static_assert(offsetof(qk_useg_macrule_set, mac) == 12 && offsetof(qk_useg_macrule_set, eppdn) == 6156);

// The L4 rules of a rule set, in two views of one layout. The data path's
// request of operation 1102 (576 bytes, the ports in network order, four
// bytes of padding at its end); the policy agent's copy in an EPCP update's
// spec (572 bytes, packed: it is printed, never sent).
inline constexpr uint32_t QK_USEG_MAX_L4 = 16;
inline constexpr uint32_t QK_USEG_L4_REQ_SIZE = 576;
struct qk_useg_l4rule_set {
    uint64_t table_id;
    uint32_t num_entries;
    uint16_t port[QK_USEG_MAX_L4];  // network order in the request
    uint8_t protocol[QK_USEG_MAX_L4];
    char eppdn[QK_USEG_EPPDN_LEN];
    uint8_t pad[4];
};
static_assert(sizeof(qk_useg_l4rule_set) == QK_USEG_L4_REQ_SIZE);
static_assert(offsetof(qk_useg_l4rule_set, protocol) == 44 && offsetof(qk_useg_l4rule_set, eppdn) == 60);
#pragma pack(push, 1)
struct qk_useg_l4rule_spec {
    uint64_t table_id;
    uint32_t count;
    uint16_t port[QK_USEG_MAX_L4];
    uint8_t proto[QK_USEG_MAX_L4];
    char eppdn[QK_USEG_EPPDN_LEN];
};
#pragma pack(pop)
static_assert(sizeof(qk_useg_l4rule_spec) == 572);
static_assert(offsetof(qk_useg_l4rule_spec, proto) == offsetof(qk_useg_l4rule_set, protocol) &&
              offsetof(qk_useg_l4rule_spec, eppdn) == offsetof(qk_useg_l4rule_set, eppdn));

// Operation 1103's element: the rule sets of an endpoint group to delete
// (mask: 0x1 the MAC rules, 0x2 the IP rules, all ones the whole set).
inline constexpr uint32_t QK_USEG_DEL_REQ_SIZE = 524;
inline constexpr uint32_t QK_USEG_DEL_MAC = 0x1, QK_USEG_DEL_IP = 0x2, QK_USEG_DEL_ALL = 0xFFFFFFFF;
#pragma pack(push, 4)
struct qk_useg_del_ruleset_t {
    uint64_t table_id;
    uint32_t mask;
    char eppdn[QK_USEG_EPPDN_LEN];
};
#pragma pack(pop)
static_assert(sizeof(qk_useg_del_ruleset_t) == QK_USEG_DEL_REQ_SIZE);
