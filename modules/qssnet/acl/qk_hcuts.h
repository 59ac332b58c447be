// The HiCuts classifier of the access lists: the trie the agent loads record
// by record (a type-length-value wire format in network byte order), its
// verification and release, and its lookup.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_HCUTS_MAX_DIMS = 20;
inline constexpr uint32_t QK_HCUTS_NO_CHILD = 0xffffffffu;
inline constexpr uint32_t QK_HCUTS_NO_MATCH = 0xffffffffu;

// Record kinds of operations 91 and 93 (byte 8 of the payload; the TLV list
// starts at byte 9).
enum : uint8_t { QK_HCUTS_KIND_TRIE = 1, QK_HCUTS_KIND_RULES = 100, QK_HCUTS_KIND_NODE = 101 };
inline constexpr uint32_t QK_HCUTS_PAYLOAD_HDR = 9;

// One item of a TLV list on the wire: type and length of the value (the
// bytes after this header), both big-endian; the value follows. A list is a
// big-endian u32 count (its low 16 bits used) and then its items.
struct __attribute__((packed)) qk_hcuts_tlv_t {
    uint16_t type;
    uint16_t length;
};
static_assert(sizeof(qk_hcuts_tlv_t) == 4);
inline constexpr uint32_t QK_HCUTS_LIST_HDR = 4;

struct hcuts_dim_desc_t {
    uint32_t low;
    uint32_t high;
    uint8_t attr;
};

struct hcuts_dim_info_t {
    uint32_t low;
    uint32_t high;
    uint8_t cut;
    int16_t ncuts;
};

struct hcuts_rule_entry_t {
    uint32_t rule_id;
    uint8_t action;
    uint8_t log;
    uint8_t more;
    hcuts_dim_desc_t *ranges;
    uint16_t num_ranges;  // elements of ranges
};

struct hcuts_dim_default_t {
    uint16_t value;
    hcuts_dim_desc_t *ranges;
    uint16_t num_ranges;
};

struct hcuts_node_t {
    uint8_t is_leaf;
    uint8_t has_internal;
    uint16_t num_internal;
    uint16_t nrules;
    uint32_t node_id;
    uint16_t level;
    uint16_t *internal_rules;
    uint16_t *rule_ids;
    hcuts_dim_info_t *region;
    uint32_t *children;
    // Elements of the four arrays as the record gave them.
    uint16_t n_internal_rules, n_rule_ids, n_region;
    uint32_t n_children;
};

struct hcuts_trie_t {
    uint32_t max_nodes;
    uint32_t no_nodes;
    uint16_t max_depth;
    uint16_t eliminated;
    uint16_t rules_stored;
    uint16_t internal;
    uint8_t bucket_size;
    uint32_t spfac;
    uint8_t redun;
    uint8_t setting9;
    uint8_t push;
    uint16_t pushthres;
    uint16_t numrules;
    uint16_t orig_numrules;
    uint16_t num_dims;
    uint16_t setting15;
    uint32_t root_id;
    hcuts_dim_default_t dim_default;
    hcuts_rule_entry_t *rules;
    uint16_t *dim_map;
    uint8_t *dim_present;
    uint16_t *rev_dim_map;
    hcuts_node_t **nodes;
    uint16_t n_dim_map, n_dim_present, n_rev_dim_map;
};

struct qk_acl_t;

// The heap a trie's blocks come from: the converters, checks and releases
// below take it from their caller (the ACLs' heap, or the RBACLs').
struct hcuts_alloc_t {
    void *(*zalloc)(uint64_t size);  // zeroed, or null
    void (*free)(void *p);           // null is ignored
};
extern const hcuts_alloc_t qk_acl_hcuts_alloc;

// The library row's operations (session id, payload and its length).
uint32_t qk_dp_hcuts_add_node(uint32_t ses_id, const uint8_t *payload, uint32_t len);
uint32_t qk_dp_hcuts_replace_node(uint32_t ses_id, const uint8_t *payload, uint32_t len);
uint32_t qk_dp_hcuts_del_node(uint32_t ses_id, const uint8_t *payload, uint32_t len);
uint32_t qk_dp_hcuts_add_trie(uint32_t ses_id, const uint8_t *payload, uint32_t len);
uint32_t qk_dp_hcuts_add_rules(uint32_t ses_id, const uint8_t *payload, uint32_t len);
uint32_t qk_dp_hcuts_add_trie_node(uint32_t ses_id, const uint8_t *payload, uint32_t len);
// 0 when the record's trie is complete (every node, every rule entry, as
// many entries as the record's rules), 1 otherwise.
uint32_t qk_dp_hcuts_verify_acl(qk_acl_t *acl);
// Releases the trie and everything it points to: 0.
uint32_t qk_dp_hcuts_free_acl(qk_acl_t *acl);
void hcuts_trie_free(const hcuts_alloc_t *a, hcuts_trie_t *trie);

// Converters of a TLV list of len bytes (the 4-byte count first): 0, or 1
// when the list is malformed (an item past the end or shorter than its
// field) or memory ran out; what they built is freed on failure.
uint32_t hcuts_trie_to_struct(const hcuts_alloc_t *a, hcuts_trie_t **out, const uint8_t *tlv, size_t len);
uint32_t hcuts_node_to_struct(const hcuts_alloc_t *a, hcuts_node_t **out, const uint8_t *tlv, size_t len);
uint32_t hcuts_rules_to_struct(const hcuts_alloc_t *a, hcuts_rule_entry_t **out, uint32_t *count,
                               const uint8_t *tlv, size_t len);
void hcuts_node_free(const hcuts_alloc_t *a, hcuts_node_t *node);
void hcuts_rules_free(const hcuts_alloc_t *a, hcuts_rule_entry_t *rules, uint32_t n);
// The checks of a node against its trie (id within the node table, one
// region per dimension, rule and child references inside the trie, as many
// children as the cuts make): true when it may be stored.
bool hcuts_node_fits(const hcuts_trie_t *t, const hcuts_node_t *n);

// The lookup: 0, or 0xffffffff for a null trie (nothing written). A walk
// longer than the trie's node count answers no match.
uint32_t qk_dp_hcuts_lookup(hcuts_trie_t *trie, const uint32_t *key, uint32_t *action, uint32_t *match_id,
                            uint8_t *log);
uint32_t qk_dp_hcuts_lookup_guts(const hcuts_trie_t *trie, const uint32_t *key, uint32_t *match_id);
uint32_t ismatch(const hcuts_trie_t *trie, const uint32_t *key, const uint16_t *rules, uint16_t count,
                 int32_t *best);

// The printer (HiCuts debug level): the whole trie, its dimension map, a
// list of rule indexes; a node's children as the printer counts them (the
// product of ncuts over the cut dimensions, 1 for none).
void trie_print(const hcuts_trie_t *trie);
void trie_print_dimmap(const hcuts_trie_t *trie);
void trie_print_ruleids(const uint16_t *ids, uint32_t count);
uint32_t hcuts_get_no_children(const hcuts_dim_info_t *region, uint32_t num_dims);

// A range of 2^k values cut into 2^j cells (j <= k, the compiler's usual
// cut) has cells of 2^(k - j): the shift, or -1 when the division is needed.
inline int32_t hcuts_dim_shift(const hcuts_dim_info_t &r)
{
    uint32_t n = (uint32_t)r.ncuts;
    uint32_t size = r.high - r.low + 1;  // 0: the full 32-bit range
    if ((n & (n - 1)) || (size & (size - 1)))
        return -1;
    int32_t k = size ? __builtin_ctz(size) : 32, j = __builtin_ctz(n);
    return j <= k ? k - j : -1;
}
// The cells of a node's dimension (n + 1 when the range does not divide into
// ncuts equal cells) and the cell of a value inside the range; ncuts is at
// least 1 in a loaded trie. 32-bit arithmetic, written so that the full
// range 0..0xffffffff does not overflow.
inline uint32_t hcuts_dim_cells(const hcuts_dim_info_t &r)
{
    if (r.ncuts <= 1)
        return 1;
    uint32_t n = (uint32_t)r.ncuts;
    uint32_t s = r.high - n - r.low + 1;
    return s % n ? n + 1 : n;
}
inline uint32_t hcuts_dim_index(const hcuts_dim_info_t &r, uint32_t v)
{
    if (r.ncuts <= 1)
        return 0;
    uint32_t n = (uint32_t)r.ncuts;
    uint32_t s = r.high - n - r.low + 1;
    uint32_t width = s / n + 1;
    return (v - r.low) / width;
}
