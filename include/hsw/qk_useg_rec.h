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

// The listings of operations 1097 (every table's rule-set names) and 1100
// (one rule set's rules with the table's ports): each sent back in chunks,
// the cursor naming where the next call goes on. Host byte order; texts
// NUL-terminated.
inline constexpr uint32_t QK_USEG_BRIEF_ROWS_MAX = 100;
inline constexpr uint32_t QK_USEG_INFO_MAC_AREA = 8192;
inline constexpr uint32_t QK_USEG_INFO_BITMAP_BITS = 1024;

#pragma pack(push, 1)
// Buffer 1 of operation 1097, copied in and back.
struct qk_useg_brief_cursor {
    uint64_t table_id;                 // the table to go on in
    char eppdn[QK_USEG_EPPDN_LEN];     // the rule set to go on at (empty at the start)
    uint32_t slot;                     // the slot to go on at (0-127)
    uint32_t step;                     // 0 start, 1 go on in the table named, 2 go on with the slot
};
struct qk_useg_brief_row {
    uint64_t table_id;
    char eppdn[QK_USEG_EPPDN_LEN];
};
// Buffer 2 of operation 1097, copied back.
struct qk_useg_brief_reply {
    uint64_t table_id;                 // cursor of the next call
    char eppdn[QK_USEG_EPPDN_LEN];
    uint32_t slot;
    uint32_t count;                    // the rule sets of the table listed
    uint32_t rows_n;                   // the rows of this reply (a table of more than 100)
    uint32_t error;                    // non-zero: the table is marked in error
    uint8_t step;                      // 0 done, 1 more in this slot, 2 next slot
    uint32_t tables;                   // totals, filled when done
    uint32_t rulesets;
    uint8_t reserved[3];
    qk_useg_brief_row rows[QK_USEG_BRIEF_ROWS_MAX];
};
// Buffer 1 of operation 1100, copied in and back.
struct qk_useg_info_cursor {
    uint64_t table_id;
    char eppdn[QK_USEG_EPPDN_LEN];     // the rule set last shown (empty at the start)
    uint8_t more;                      // the previous reply's more byte (the data path does not read it)
    uint8_t reserved[3];
};
// Buffer 2 of operation 1100, copied back: one rule set a call.
struct qk_useg_info_reply {
    uint64_t table_id;
    char eppdn[QK_USEG_EPPDN_LEN];
    uint8_t mac[QK_USEG_MAX_RULES][6];  // in an area of 8192 bytes
    uint8_t reserved0[QK_USEG_INFO_MAC_AREA - QK_USEG_MAX_RULES * 6];
    uint32_t nmac;
    uint32_t nip;
    uint32_t ip_dups;
    uint32_t mac_dups;
    uint32_t ip[QK_USEG_MAX_RULES];    // host order: first octet most significant
    uint8_t plen[QK_USEG_MAX_RULES];
    uint32_t bitmap_size;              // 128: the bytes of the port bitmap
    uint8_t ports[QK_USEG_INFO_BITMAP_BITS / 8];  // bit n: LTL n
    uint8_t more;                      // 1 when another rule set follows
    uint8_t reserved1[3];
};
#pragma pack(pop)

// The data path's names of the same four records: the request and reply of
// each listing.
using qk_useg_tbl_brief_req = qk_useg_brief_cursor;
using qk_useg_tbl_brief_rsp = qk_useg_brief_reply;
using qk_useg_tbl_info_req = qk_useg_info_cursor;
using qk_useg_tbl_info_rsp = qk_useg_info_reply;

static_assert(sizeof(qk_useg_brief_cursor) == 528 && offsetof(qk_useg_brief_cursor, slot) == 520 &&
              offsetof(qk_useg_brief_cursor, step) == 524);
static_assert(sizeof(qk_useg_brief_row) == 520);
static_assert(sizeof(qk_useg_brief_reply) == 52548 && offsetof(qk_useg_brief_reply, slot) == 520 &&
              offsetof(qk_useg_brief_reply, count) == 524 && offsetof(qk_useg_brief_reply, rows_n) == 528 &&
              offsetof(qk_useg_brief_reply, error) == 532 && offsetof(qk_useg_brief_reply, step) == 536 &&
              offsetof(qk_useg_brief_reply, tables) == 537 && offsetof(qk_useg_brief_reply, rulesets) == 541 &&
              offsetof(qk_useg_brief_reply, rows) == 548);
static_assert(sizeof(qk_useg_info_cursor) == 524 && offsetof(qk_useg_info_cursor, more) == 520);
static_assert(sizeof(qk_useg_info_reply) == 13984 && offsetof(qk_useg_info_reply, mac) == 520 &&
              offsetof(qk_useg_info_reply, nmac) == 8712 && offsetof(qk_useg_info_reply, nip) == 8716 &&
              offsetof(qk_useg_info_reply, ip_dups) == 8720 && offsetof(qk_useg_info_reply, mac_dups) == 8724 &&
              offsetof(qk_useg_info_reply, ip) == 8728 && offsetof(qk_useg_info_reply, plen) == 12824 &&
              offsetof(qk_useg_info_reply, bitmap_size) == 13848 && offsetof(qk_useg_info_reply, more) == 13980);
