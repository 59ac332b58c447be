// Loading the HiCuts trie of an ACL queued in a session: the TLV wire format
// (big-endian counts, types and lengths), the trie header, rule batches and
// node records of operations 91 and 93, their checks against the trie, the
// verification before commit, the release of a trie, and the queries of
// operations 166 and 167. Every walk is bounded by the bytes it was given.
#include <cstring>

#include "acl/qk_acl_table.h"
#include "qk_byteorder.h"

namespace {

// Sizes arrive as 64-bit products of a count and an element size. Anything above 0xffffffff is
// refused with null here, so 0x100000000 fails as an allocation failure instead of reaching
// QK_ACL_ZALLOC.
void *acl_zalloc(uint64_t size)
{
    return size <= 0xffffffffu ? QK_ACL_ZALLOC(size) : nullptr;
}

}  // namespace

// The converters take their allocator as a parameter, and whatever they build must be released
// through the same table. The loaders pass this one, and also use it to free the node table and
// rule array they get from QK_ACL_ZALLOC directly, so both must draw on the same heap.
const hcuts_alloc_t qk_acl_hcuts_alloc = {acl_zalloc, qk_acl_free_mem};

namespace {

// A view of one item: type and len are already in host order, while v points into the caller's
// buffer. It owns nothing and is valid only as long as that buffer.
struct tlv_item {
    uint16_t type;
    uint16_t len;
    const uint8_t *v;
};

// Walks the list of len bytes (4-byte count, then items): fn(item) for each
// item, false from fn ends the walk with failure. A count whose items do
// not fit the bytes fails.
template <typename F>
bool tlv_walk(const uint8_t *p, size_t len, F fn, uint32_t *count_out = nullptr)
{
    if (len < QK_HCUTS_LIST_HDR)
        return false;
    // Only the low 16 bits hold the count, so 0x00010002 means 2 items. This caps every list at
    // 65535 entries, which keeps the size computations built on it small.
    uint32_t count = qk_get_be32(p) & 0xffff;
    if (count_out)
        *count_out = count;
    size_t pos = QK_HCUTS_LIST_HDR;
    for (uint32_t i = 0; i < count; i++) {
        // pos never passes len, so the subtraction cannot wrap. Comparing against the remaining
        // bytes, instead of adding to pos first, keeps both bounds checks free of overflow.
        if (len - pos < sizeof(qk_hcuts_tlv_t))
            return false;
        tlv_item it;
        it.type = qk_get_be16(p + pos + offsetof(qk_hcuts_tlv_t, type));
        it.len = qk_get_be16(p + pos + offsetof(qk_hcuts_tlv_t, length));
        if (len - pos - sizeof(qk_hcuts_tlv_t) < it.len)
            return false;
        it.v = p + pos + sizeof(qk_hcuts_tlv_t);
        if (!fn(it, i))
            return false;
        // The step uses the length just checked against the remaining bytes, so pos stays at or
        // below len. An item with length 0 still moves forward by its header.
        pos += sizeof(qk_hcuts_tlv_t) + (size_t)it.len;
    }
    // Bytes left over after the last counted item are ignored, not treated as an error.
    return true;
}

// The count of a nested list without walking it.
bool tlv_count(const tlv_item &it, uint32_t *count)
{
    // Needed before the count is read: a nested value can be shorter than the count itself, even
    // when the enclosing list was well formed.
    if (it.len < 4)
        return false;
    *count = qk_get_be32(it.v) & 0xffff;
    return true;
}

// The scalar readers set a minimum length, not an exact one: extra bytes in the value are ignored.
// A value that is too short fails, which ends the enclosing walk and rejects the whole record.
bool get8(const tlv_item &it, uint8_t *out)
{
    if (it.len < 1)
        return false;
    *out = it.v[0];
    return true;
}
bool get16(const tlv_item &it, uint16_t *out)
{
    if (it.len < 2)
        return false;
    *out = qk_get_be16(it.v);
    return true;
}
// Reinterprets the 16 bits as signed, so 0xffff on the wire becomes -1. Cut counts arrive this
// way, and hcuts_node_fits later rejects those below 1.
bool get16s(const tlv_item &it, int16_t *out)
{
    uint16_t v;
    if (!get16(it, &v))
        return false;
    *out = (int16_t)v;
    return true;
}
bool get32(const tlv_item &it, uint32_t *out)
{
    if (it.len < 4)
        return false;
    *out = qk_get_be32(it.v);
    return true;
}

// A range list (type 21): 23 low, 24 high.
bool hcuts_crit_range_to_struct(uint32_t *low, uint32_t *high, const tlv_item &it)
{
    return tlv_walk(it.v, it.len, [&](const tlv_item &x, uint32_t) {
        if (x.type == 23)
            return get32(x, low);
        if (x.type == 24)
            return get32(x, high);
        return true;
    });
}

bool hcuts_dim_desc_entry_to_struct(hcuts_dim_desc_t *d, const tlv_item &it)
{
    return tlv_walk(it.v, it.len, [&](const tlv_item &x, uint32_t) {
        if (x.type == 21)
            return hcuts_crit_range_to_struct(&d->low, &d->high, x);
        if (x.type == 22)
            return get8(x, &d->attr);
        return true;
    });
}

// Only the encoding is checked here. Whether ncuts is usable is decided by hcuts_node_fits, once
// the node can be compared with its trie.
bool hcuts_dim_info_entry_to_struct(hcuts_dim_info_t *d, const tlv_item &it)
{
    return tlv_walk(it.v, it.len, [&](const tlv_item &x, uint32_t) {
        if (x.type == 21)
            return hcuts_crit_range_to_struct(&d->low, &d->high, x);
        if (x.type == 45)
            return get8(x, &d->cut);
        if (x.type == 46)
            return get16s(x, &d->ncuts);
        return true;
    });
}

// An array value: a list whose items of elem_type fill the elements (others
// leave theirs zero). The array replaces *out (an earlier one is freed).
template <typename T, typename N, typename F>
bool hcuts_array(const hcuts_alloc_t *a, const tlv_item &it, uint16_t elem_type, T **out, N *n, F conv)
{
    uint32_t count = 0;
    if (!tlv_count(it, &count))
        return false;
    T *arr = nullptr;
    // An empty list is valid and leaves arr null with a count of 0, so users must go by the count
    // before touching the pointer.
    if (count) {
        arr = static_cast<T *>(a->zalloc((uint64_t)count * sizeof(T)));
        if (!arr)
            return false;
    }
    bool ok = tlv_walk(it.v, it.len, [&](const tlv_item &x, uint32_t i) {
        // The element index is the item's position in the list, counting skipped items too. A list
        // of three items whose middle one has another type fills elements 0 and 2, leaves element
        // 1 zero and still reports a count of 3.
        if (x.type != elem_type) {
            HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Skipping unknown TLV type");
            return true;
        }
        return conv(&arr[i], x);
    });
    // On failure the owner's old pointer and count are left as they were, so its own free function
    // can still release them. Only the new array is dropped here.
    if (!ok) {
        a->free(arr);
        return false;
    }
    // The old array is freed only after the new one converted completely. Without this, a record
    // repeating the same array type would leak the first copy.
    a->free(*out);
    *out = arr;
    *n = (N)count;
    return true;
}

bool conv_u8(uint8_t *e, const tlv_item &x) { return get8(x, e); }
bool conv_u16(uint16_t *e, const tlv_item &x) { return get16(x, e); }
bool conv_u32(uint32_t *e, const tlv_item &x) { return get32(x, e); }
bool conv_desc(hcuts_dim_desc_t *e, const tlv_item &x) { return hcuts_dim_desc_entry_to_struct(e, x); }
bool conv_info(hcuts_dim_info_t *e, const tlv_item &x) { return hcuts_dim_info_entry_to_struct(e, x); }

// The array converters, each (its owner, the array's item) -> 0, or 1 when
// the array cannot be allocated or an element cannot be converted.
uint32_t hcuts_dim_desc_array_to_struct(const hcuts_alloc_t *a, hcuts_dim_desc_t **out, uint16_t *n, const tlv_item &it)
{
    return hcuts_array(a, it, 20, out, n, conv_desc) ? 0 : 1;
}
uint32_t hcuts_dim_info_array_to_struct(const hcuts_alloc_t *a, hcuts_node_t *node, const tlv_item &it)
{
    return hcuts_array(a, it, 44, &node->region, &node->n_region, conv_info) ? 0 : 1;
}
uint32_t hcuts_dim_map_array_to_struct(const hcuts_alloc_t *a, hcuts_trie_t *t, const tlv_item &it)
{
    return hcuts_array(a, it, 26, &t->dim_map, &t->n_dim_map, conv_u16) ? 0 : 1;
}
uint32_t hcuts_dim_present_array_to_struct(const hcuts_alloc_t *a, hcuts_trie_t *t, const tlv_item &it)
{
    return hcuts_array(a, it, 28, &t->dim_present, &t->n_dim_present, conv_u8) ? 0 : 1;
}
uint32_t hcuts_rev_dim_map_array_to_struct(const hcuts_alloc_t *a, hcuts_trie_t *t, const tlv_item &it)
{
    return hcuts_array(a, it, 30, &t->rev_dim_map, &t->n_rev_dim_map, conv_u16) ? 0 : 1;
}
uint32_t hcuts_node_rulelist_array_to_struct(const hcuts_alloc_t *a, hcuts_node_t *node, const tlv_item &it)
{
    return hcuts_array(a, it, 48, &node->internal_rules, &node->n_internal_rules, conv_u16) ? 0 : 1;
}
uint32_t hcuts_node_ruleid_array_to_struct(const hcuts_alloc_t *a, hcuts_node_t *node, const tlv_item &it)
{
    return hcuts_array(a, it, 49, &node->rule_ids, &node->n_rule_ids, conv_u16) ? 0 : 1;
}
uint32_t hcuts_node_child_array_to_struct(const hcuts_alloc_t *a, hcuts_node_t *node, const tlv_item &it)
{
    return hcuts_array(a, it, 50, &node->children, &node->n_children, conv_u32) ? 0 : 1;
}

// The default descriptor (type 17): 18 value, 19 its descriptor array.
uint32_t hcuts_dim_default_to_struct(const hcuts_alloc_t *a, hcuts_dim_default_t *d, const tlv_item &it)
{
    bool ok = tlv_walk(it.v, it.len, [&](const tlv_item &y, uint32_t) {
        if (y.type == 18)
            return get16(y, &d->value);
        if (y.type == 19)
            return hcuts_dim_desc_array_to_struct(a, &d->ranges, &d->num_ranges, y) == 0;
        return true;
    });
    return ok ? 0 : 1;
}

// Fills one slot of a zeroed rule array. The only memory a rule owns is its ranges array.
bool hcuts_rule_entry_to_struct(const hcuts_alloc_t *a, hcuts_rule_entry_t *r, const tlv_item &it)
{
    bool ok = tlv_walk(it.v, it.len, [&](const tlv_item &x, uint32_t) {
        switch (x.type) {
        case 32: return get32(x, &r->rule_id);
        case 33: return get8(x, &r->action);
        case 51: return get8(x, &r->log);
        case 34: return get8(x, &r->more);
        case 19: return hcuts_dim_desc_array_to_struct(a, &r->ranges, &r->num_ranges, x) == 0;
        default: return true;
        }
    });
    if (!ok) {
        a->free(r->ranges);
        // The pointer must be cleared because the caller reacts to the failure with
        // hcuts_rules_free, which visits this entry as well and would otherwise free the ranges
        // twice.
        r->ranges = nullptr;
    }
    return ok;
}

}  // namespace

// Takes the allocated length of the array, not the number of filled entries. Slots never filled
// hold a null ranges pointer from the zeroed allocation, so the allocator's free has to accept
// null.
void hcuts_rules_free(const hcuts_alloc_t *a, hcuts_rule_entry_t *rules, uint32_t n)
{
    if (!rules)
        return;
    for (uint32_t i = 0; i < n; i++)
        a->free(rules[i].ranges);
    a->free(rules);
}

namespace {

// The ACL id is read with memcpy in host order, unlike the big-endian TLV data, and needs no
// alignment of the payload. The caller must have checked that at least 4 bytes are present.
qk_acl_t *qk_hcuts_acl(uint32_t ses_id, const uint8_t *payload)
{
    uint32_t acl_id;
    memcpy(&acl_id, payload, 4);
    qk_acl_t *acl = nullptr;
    return qk_ses_get_acl(ses_id, acl_id, &acl) == 0 ? acl : nullptr;
}

// Shared by the two queries: reads a 4-byte ACL id from in and writes 2 bytes to out in host
// order. A failed lookup passes its own status on, and out is written only on success.
uint32_t qk_hcuts_query(uint32_t ses_id, void *in, void *out, bool dims)
{
    if (!in || !out)
        return QK_ACL_EINVAL;
    uint32_t acl_id;
    memcpy(&acl_id, in, 4);
    qk_acl_t *acl = nullptr;
    uint32_t rc = qk_ses_get_acl(ses_id, acl_id, &acl);
    if (rc != 0)
        return rc;
    if (!acl->trie)
        return QK_ACL_EINVAL;
    // Both values come from the trie header, so numrules is the announced total even while rule
    // batches are still arriving.
    uint16_t v = dims ? acl->trie->num_dims : acl->trie->numrules;
    memcpy(out, &v, 2);
    return 0;
}

// The common refusals of operations 91-93: 0 or the refusal's status.
uint32_t qk_acl_node_checks(uint32_t ses_id, const void *buf, const uint32_t *len, uint32_t op)
{
    uint32_t fail_counter = op == 93 ? 7 : 5;
    // The length check has to precede the id read below. A delete carries just two 4-byte ids, so
    // 8 bytes are enough for it, while the other operations need the full payload header.
    if (!buf || !len || *len < (op == 92 ? 8u : QK_HCUTS_PAYLOAD_HDR)) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR %s node data NULL", "qk_add_acl_node");
        // Each refusal bumps two counters: one for its reason (7 bad buffer, 8 no such ACL, 9
        // wrong ACL type) and the one picked by fail_counter.
        qk_acl_config_failure_stats[7]++;
        qk_acl_failure_stats[fail_counter]++;
        return QK_ACL_EINVAL;
    }
    uint32_t acl_id;
    memcpy(&acl_id, buf, 4);
    qk_acl_t *acl = nullptr;
    if (qk_ses_get_acl(ses_id, acl_id, &acl) != 0) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR Acl algo ses_id %u add tree failed: no acl struct for acl id %u",
                ses_id, acl_id);
        qk_acl_config_failure_stats[8]++;
        qk_acl_failure_stats[fail_counter]++;
        // Whatever status the lookup gave, the caller sees QK_ACL_EINVAL, unlike qk_hcuts_query,
        // which returns the lookup's status.
        return QK_ACL_EINVAL;
    }
    if (acl->acl_type != ACLIB_STATIC_ACL) {
        if (op == 91)
            ACL_LOG(QKDEBUG_LOG, "ACL_CONFIG_ERROR Add-acl-node ses_id %u acl algo type is not ACLIB_STATIC_ACL for acl id %u",
                    ses_id, acl_id);
        else if (op == 92)
            ACL_LOG(QKDEBUG_LOG, "ACL_CONFIG_ERROR Del-acl-node ses_id %u acl algo type is not ACLIB_STATIC_ACL for acl id %u",
                    ses_id, acl_id);
        else
            ACL_LOG(QKDEBUG_LOG,
                    "ACL_CONFIG_ERROR Replace-acl-node ses_id %u acl algo type is not ACLCLIB_STATIC_ACL for acl id %u",
                    ses_id, acl_id);
        qk_acl_config_failure_stats[9]++;
        qk_acl_failure_stats[fail_counter]++;
        return QK_ACL_EINVAL;
    }
    return 0;
}

}  // namespace

// ---- Converters ----

uint32_t hcuts_trie_to_struct(const hcuts_alloc_t *a, hcuts_trie_t **out, const uint8_t *tlv, size_t len)
{
    auto *t = static_cast<hcuts_trie_t *>(a->zalloc(sizeof(hcuts_trie_t)));
    if (!t) {
        HCUTS_LOG(QKDEBUG_ERROR, "HCUTS_NO_MEM %s: Failed to allocate trie", "hcuts_trie_to_struct");
        return 1;
    }
    bool ok = tlv_walk(tlv, len, [&](const tlv_item &x, uint32_t) {
        switch (x.type) {
        case 0: return get32(x, &t->max_nodes);
        case 1: return get32(x, &t->no_nodes);
        case 2: return get16(x, &t->max_depth);
        case 3: return get16(x, &t->eliminated);
        case 4: return get16(x, &t->rules_stored);
        case 5: return get16(x, &t->internal);
        case 6: return get8(x, &t->bucket_size);
        case 7: return get32(x, &t->spfac);
        case 8: return get8(x, &t->redun);
        case 9: return get8(x, &t->setting9);
        case 10: return get8(x, &t->push);
        case 11: return get16(x, &t->pushthres);
        case 12: return get16(x, &t->numrules);
        case 13: return get16(x, &t->orig_numrules);
        case 14: return get16(x, &t->num_dims);
        case 15: return get16(x, &t->setting15);
        case 16: return get32(x, &t->root_id);
        case 17: return hcuts_dim_default_to_struct(a, &t->dim_default, x) == 0;
        case 25: return hcuts_dim_map_array_to_struct(a, t, x) == 0;
        case 27: return hcuts_dim_present_array_to_struct(a, t, x) == 0;
        case 29: return hcuts_rev_dim_map_array_to_struct(a, t, x) == 0;
        default:
            HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Skipping unknown TLV type");
            return true;
        }
    });
    if (!ok) {
        // Works on a half-built trie: the allocation was zeroed, and rules and nodes are still
        // null, so only the arrays converted so far are released.
        hcuts_trie_free(a, t);
        return 1;
    }
    *out = t;
    return 0;
}

// Decodes one node without knowing its trie, so ids, counts and rule indexes are unchecked until
// hcuts_node_fits runs. Missing fields are zero, and a missing node id is then refused as id 0.
uint32_t hcuts_node_to_struct(const hcuts_alloc_t *a, hcuts_node_t **out, const uint8_t *tlv, size_t len)
{
    auto *n = static_cast<hcuts_node_t *>(a->zalloc(sizeof(hcuts_node_t)));
    if (!n)
        return 1;
    bool ok = tlv_walk(tlv, len, [&](const tlv_item &x, uint32_t) {
        switch (x.type) {
        case 35: return get8(x, &n->is_leaf);
        case 36: return get8(x, &n->has_internal);
        case 37: return get16(x, &n->num_internal);
        case 38: return get16(x, &n->nrules);
        case 39: return get32(x, &n->node_id);
        case 40: return get16(x, &n->level);
        case 41: return hcuts_node_rulelist_array_to_struct(a, n, x) == 0;
        case 42: return hcuts_node_ruleid_array_to_struct(a, n, x) == 0;
        case 43: return hcuts_dim_info_array_to_struct(a, n, x) == 0;
        case 47: return hcuts_node_child_array_to_struct(a, n, x) == 0;
        default:
            HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Skipping unknown TLV type");
            return true;
        }
    });
    if (!ok) {
        hcuts_node_free(a, n);
        return 1;
    }
    *out = n;
    return 0;
}

// Returns an array with one slot per listed item. An item of a type other than 31 leaves its slot
// zeroed but still counts in *count, and *out is null when the list is empty.
uint32_t hcuts_rules_to_struct(const hcuts_alloc_t *a, hcuts_rule_entry_t **out, uint32_t *count, const uint8_t *tlv,
                               size_t len)
{
    if (len < 4)
        return 1;
    uint32_t n = qk_get_be32(tlv) & 0xffff;
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: num tlvs %d", n);
    hcuts_rule_entry_t *rules = nullptr;
    if (n) {
        rules = static_cast<hcuts_rule_entry_t *>(a->zalloc((uint64_t)n * sizeof(hcuts_rule_entry_t)));
        if (!rules)
            return 1;
    }
    bool ok = tlv_walk(tlv, len, [&](const tlv_item &x, uint32_t i) {
        if (x.type != 31)
            return true;
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: rule entry");
        return hcuts_rule_entry_to_struct(a, &rules[i], x);
    });
    if (!ok) {
        hcuts_rules_free(a, rules, n);
        return 1;
    }
    *out = rules;
    *count = n;
    return 0;
}

void hcuts_node_free(const hcuts_alloc_t *a, hcuts_node_t *n)
{
    if (!n)
        return;
    a->free(n->children);
    a->free(n->region);
    a->free(n->rule_ids);
    a->free(n->internal_rules);
    a->free(n);
}

void hcuts_trie_free(const hcuts_alloc_t *a, hcuts_trie_t *t)
{
    if (!t)
        return;
    // Covers all numrules slots, not just the loaded ones, so a trie dropped halfway through its
    // batches is released completely. It needs t->numrules unchanged since the array was
    // allocated.
    hcuts_rules_free(a, t->rules, t->numrules);
    if (t->nodes) {
        // Node ids start at 1 and slot 0 is never filled. Ids that have not arrived yet are null,
        // which hcuts_node_free accepts.
        for (uint32_t i = 1; i <= t->no_nodes; i++)
            hcuts_node_free(a, t->nodes[i]);
        a->free(t->nodes);
    }
    a->free(t->dim_present);
    a->free(t->rev_dim_map);
    a->free(t->dim_map);
    a->free(t->dim_default.ranges);
    a->free(t);
}

// Checks a decoded node against the header of its trie. It must pass before the node is stored,
// since node_id then becomes an index into t->nodes.
bool hcuts_node_fits(const hcuts_trie_t *t, const hcuts_node_t *n)
{
    if (n->node_id == 0 || n->node_id > t->no_nodes)
        return false;
    // The region must have one entry per trie dimension, and the counts sent as scalars must equal
    // the lengths of the arrays that came with them, so code using either number stays inside the
    // arrays.
    if (n->n_region != t->num_dims || n->num_internal != n->n_internal_rules || n->nrules != n->n_rule_ids)
        return false;
    for (uint32_t d = 0; d < n->n_region; d++)
        if (n->region[d].ncuts < 1)
            return false;
    // Indexes are compared with the announced rule total, not with rules_loaded, so nodes may
    // arrive before the rules they refer to.
    for (uint32_t i = 0; i < n->n_internal_rules; i++)
        if (n->internal_rules[i] >= t->numrules)
            return false;
    for (uint32_t i = 0; i < n->n_rule_ids; i++)
        if (n->rule_ids[i] >= t->numrules)
            return false;
    // A child only has to be within the id range here, not present, so nodes can arrive in any
    // order. qk_dp_hcuts_verify_acl later checks that every id was filled.
    for (uint32_t i = 0; i < n->n_children; i++)
        if (n->children[i] != QK_HCUTS_NO_CHILD && n->children[i] > t->no_nodes)
            return false;
    // Leaves skip the cell count check. Any is_leaf value other than 1 is held to the rule for
    // inner nodes.
    if (n->is_leaf == 1)
        return true;
    uint64_t cells = 1;
    // An inner node needs one child entry per cell, the product over all dimensions: 4 and 2 cells
    // need 8 children. The loop stops once the product exceeds n_children, which keeps it from
    // overflowing. With 6 children and cells 4, 4 and 2 it goes 1, 4, 16, stops, and 16 differs
    // from 6.
    for (uint32_t d = 0; d < n->n_region && cells <= n->n_children; d++)
        cells *= hcuts_dim_cells(n->region[d]);
    return cells == n->n_children;
}

// ---- Loaders ----

uint32_t qk_dp_hcuts_add_node(uint32_t ses_id, const uint8_t *payload, uint32_t len)
{
    if (!payload || len < QK_HCUTS_PAYLOAD_HDR)
        return QK_ACL_EINVAL;
    // The kind byte follows the two 4-byte words at the start of the payload. The trie header must
    // come first, because rules and nodes are refused while the ACL has no trie; after it, those
    // two may be mixed in any order.
    switch (payload[8]) {
    case QK_HCUTS_KIND_RULES: return qk_dp_hcuts_add_rules(ses_id, payload, len);
    case QK_HCUTS_KIND_NODE: return qk_dp_hcuts_add_trie_node(ses_id, payload, len);
    case QK_HCUTS_KIND_TRIE: return qk_dp_hcuts_add_trie(ses_id, payload, len);
    default: return QK_ACL_EINVAL;
    }
}

uint32_t qk_dp_hcuts_replace_node(uint32_t ses_id, const uint8_t *payload, uint32_t len)
{
    // Adding already replaces: a node whose id is taken frees the old one, and a new trie header
    // discards the whole earlier trie. A rule batch, however, is still appended.
    return qk_dp_hcuts_add_node(ses_id, payload, len);
}

uint32_t qk_dp_hcuts_del_node(uint32_t, const uint8_t *, uint32_t)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: Acl algo del node not implemented ", __func__);
    return QK_ACL_EINVAL;
}

uint32_t qk_dp_hcuts_add_trie(uint32_t ses_id, const uint8_t *payload, uint32_t len)
{
    if (!payload || len < QK_HCUTS_PAYLOAD_HDR) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: node_data from dpa is NULL!!!");
        return 1;
    }
    uint32_t acl_id;
    memcpy(&acl_id, payload, 4);
    qk_acl_t *acl = qk_hcuts_acl(ses_id, payload);
    if (!acl) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR Acl algo ses_id %u add tree failed: no acl struct for acl id %u",
                ses_id, acl_id);
        return QK_ACL_EINVAL;
    }
    hcuts_trie_t *t = nullptr;
    if (hcuts_trie_to_struct(&qk_acl_hcuts_alloc, &t, payload + QK_HCUTS_PAYLOAD_HDR, len - QK_HCUTS_PAYLOAD_HDR) != 0) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Could not deserialize trie");
        return 1;
    }
    // The key has at most 20 dimensions, each named by the dimension map;
    // the node table must fit the heap.
    if (t->num_dims > QK_HCUTS_MAX_DIMS || t->n_dim_map != t->num_dims ||
        ((uint64_t)t->no_nodes + 1) * sizeof(hcuts_node_t *) > 10485760) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Could not deserialize trie");
        hcuts_trie_free(&qk_acl_hcuts_alloc, t);
        return 1;
    }
    t->nodes = static_cast<hcuts_node_t **>(QK_ACL_ZALLOC(((uint64_t)t->no_nodes + 1) * sizeof(hcuts_node_t *)));
    if (!t->nodes) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: ses_id %u acl id %u trie alloc failure ", ses_id, acl_id);
        hcuts_trie_free(&qk_acl_hcuts_alloc, t);
        return 1;
    }
    if (t->numrules) {
        t->rules = static_cast<hcuts_rule_entry_t *>(QK_ACL_ZALLOC((uint64_t)t->numrules * sizeof(hcuts_rule_entry_t)));
        if (!t->rules) {
            ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR qkacl: Failed to malloc rules");
            hcuts_trie_free(&qk_acl_hcuts_alloc, t);
            return 1;
        }
    }
    // A second header starts the trie again.
    hcuts_trie_free(&qk_acl_hcuts_alloc, acl->trie);
    // The old trie is given up only after the new one is fully allocated, so a failed header
    // leaves the ACL with the trie it had.
    acl->trie = t;
    // The next batch is written at this index, so it has to restart at 0 together with the new,
    // empty rule array.
    acl->rules_loaded = 0;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Add trie succeeded ses_id %u acl id %u ", "qk_dp_hcuts_add_trie", ses_id, acl_id);
    return 0;
}

// Appends a batch behind the rules already loaded. Batches must come in rule order, because a
// rule's position is the index that nodes refer to. A batch is taken whole or not at all.
uint32_t qk_dp_hcuts_add_rules(uint32_t ses_id, const uint8_t *payload, uint32_t len)
{
    if (!payload || len < QK_HCUTS_PAYLOAD_HDR) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: node_data from dpa is NULL!!!");
        return 1;
    }
    qk_acl_t *acl = qk_hcuts_acl(ses_id, payload);
    if (!acl) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR hcuts add rules failed get acl struct");
        return 1;
    }
    hcuts_trie_t *t = acl->trie;
    if (!t) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR hcuts add rules failed tree is null");
        return 1;
    }
    hcuts_rule_entry_t *batch = nullptr;
    uint32_t n = 0;
    if (hcuts_rules_to_struct(&qk_acl_hcuts_alloc, &batch, &n, payload + QK_HCUTS_PAYLOAD_HDR, len - QK_HCUTS_PAYLOAD_HDR) != 0) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Could not deserialize rules");
        return 1;
    }
    // Both terms are at most 65535, so the 32-bit sum cannot wrap. With numrules 10 and 8 rules
    // loaded, a batch of 3 gives 11 and is refused before anything is copied.
    bool fits = (uint32_t)acl->rules_loaded + n <= t->numrules;
    for (uint32_t i = 0; fits && i < n; i++)
        fits = batch[i].num_ranges == t->num_dims;
    if (!fits) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Error in deserializing rules ");
        hcuts_rules_free(&qk_acl_hcuts_alloc, batch, n);
        return 1;
    }
    if (n)
        memcpy(&t->rules[acl->rules_loaded], batch, n * sizeof(hcuts_rule_entry_t));
    // The copy moved the ranges pointers into the trie, which now owns them. Only the batch array
    // itself is freed; hcuts_rules_free here would leave the trie with dangling ranges.
    qk_acl_hcuts_alloc.free(batch);
    acl->rules_loaded = (uint16_t)(acl->rules_loaded + n);
    uint32_t acl_id;
    memcpy(&acl_id, payload, 4);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Add rules succeeded ses_id %u acl id %u numrules %u", __func__, ses_id, acl_id,
            t->numrules);
    return 0;
}

// Stores one node under its id. The node is decoded and checked completely before the table
// changes, so a refused record leaves an earlier node with that id in place.
uint32_t qk_dp_hcuts_add_trie_node(uint32_t ses_id, const uint8_t *payload, uint32_t len)
{
    if (!payload || len < QK_HCUTS_PAYLOAD_HDR) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: node_data from dpa is NULL!!!");
        return 1;
    }
    qk_acl_t *acl = qk_hcuts_acl(ses_id, payload);
    if (!acl) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR hcuts add tree node failed to get acl struct");
        return 1;
    }
    hcuts_trie_t *t = acl->trie;
    if (!t) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR hcuts add tree node failed tree is null");
        return 1;
    }
    hcuts_node_t *n = nullptr;
    if (hcuts_node_to_struct(&qk_acl_hcuts_alloc, &n, payload + QK_HCUTS_PAYLOAD_HDR, len - QK_HCUTS_PAYLOAD_HDR) != 0 ||
        !hcuts_node_fits(t, n)) {
        // If decoding failed, n is still null and this call does nothing. If only the fit check
        // failed, it releases the complete node.
        hcuts_node_free(&qk_acl_hcuts_alloc, n);
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Could not deserialize trie node");
        return 1;
    }
    // Indexing is within the table because hcuts_node_fits limited node_id to 1 through no_nodes.
    // Freeing the old occupant first lets a node be sent again without a leak.
    hcuts_node_free(&qk_acl_hcuts_alloc, t->nodes[n->node_id]);
    t->nodes[n->node_id] = n;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Add node succeeded", __func__);
    return 0;
}

// Checks completeness, which the loaders cannot judge while records are still coming in: all
// announced rules and all nodes must be there. Returns 0 if so and 1 otherwise, changing nothing.
uint32_t qk_dp_hcuts_verify_acl(qk_acl_t *acl)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: verifying reconstructed acl ", __func__);
    if (!acl) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR %s: acl_struct is null ", __func__);
        return 1;
    }
    hcuts_trie_t *t = acl->trie;
    if (!t) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR %s: acl_struct compiled acl is null ", __func__);
        return 1;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: trie has %u nodes ", __func__, t->no_nodes);
    // Every rule entry loaded, and one per-rule counter for each.
    if (acl->rules_loaded != t->numrules || acl->num_rules != t->numrules) {
        ACL_LOG(QKDEBUG_ERROR, "qkacl: Algorithm verfiy acl failed ");
        return 1;
    }
    for (uint32_t i = 1; i <= t->no_nodes; i++) {
        if (!t->nodes[i]) {
            ACL_LOG(QKDEBUG_ERROR, "qkacl: Algorithm verfiy acl failed ");
            return 1;
        }
    }
    return 0;
}

// A missing ACL or trie is logged but still returns 0, so a repeated release is harmless. Clearing
// acl->trie is what makes the second call take that path, and it also makes later rule and node
// records fail until a new header arrives.
uint32_t qk_dp_hcuts_free_acl(qk_acl_t *acl)
{
    if (!acl || !acl->trie) {
        ACL_LOG(QKDEBUG_ERROR, "Algo free ACL tree is NULL");
        return 0;
    }
    hcuts_trie_free(&qk_acl_hcuts_alloc, acl->trie);
    acl->trie = nullptr;
    return 0;
}

// ---- Operations ----

uint32_t qk_add_acl_node(uint32_t ses_id, void *buf, uint32_t *len)
{
    qk_acl_session_stats[4]++;
    if (uint32_t rc = qk_acl_node_checks(ses_id, buf, len, 91))
        return rc;
    return qk_acl_lib[ACLIB_STATIC_ACL].add_node(ses_id, static_cast<const uint8_t *>(buf), *len);
}

uint32_t qk_del_acl_node(uint32_t ses_id, void *buf, uint32_t *len)
{
    if (uint32_t rc = qk_acl_node_checks(ses_id, buf, len, 92))
        return rc;
    uint32_t ids[2];
    // Copies the ACL id and the node id in host order; the check for 8 bytes has already been
    // made. They are used only for the log line, and the handler gets the raw buffer.
    memcpy(ids, buf, 8);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Del ACL node ses_id %u acl_id %u node_id %u", __func__, ses_id, ids[0], ids[1]);
    return qk_acl_lib[ACLIB_STATIC_ACL].del_node(ses_id, static_cast<const uint8_t *>(buf), *len);
}

uint32_t qk_replace_acl_node(uint32_t ses_id, void *buf, uint32_t *len)
{
    qk_acl_session_stats[6]++;
    if (uint32_t rc = qk_acl_node_checks(ses_id, buf, len, 93))
        return rc;
    return qk_acl_lib[ACLIB_STATIC_ACL].replace_node(ses_id, static_cast<const uint8_t *>(buf), *len);
}

// Gives the rule total announced by the trie header as 2 bytes. It fails with QK_ACL_EINVAL if the
// ACL exists but has no trie yet.
uint32_t qk_hcuts_get_numrules(uint32_t ses_id, void *in, void *out)
{
    return qk_hcuts_query(ses_id, in, out, false);
}

uint32_t qk_hcuts_get_maxdim(uint32_t ses_id, void *in, void *out)
{
    return qk_hcuts_query(ses_id, in, out, true);
}
