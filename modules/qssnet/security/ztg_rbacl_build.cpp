// Compiled RBACLs: operation 926 rebuilds an RBACL's HiCuts trie from its
// node blobs (trie head, trie nodes, rule chunks) on the heap "ztg", checks
// it and stores it in the RBACL table; the lookup key of a packet by the
// trie's dimension map, and the trie lookup.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_ztg_rbacl.h"

#define HCUTS_ZLOG(level, ...) QK_LOG(qk_debug_print_qkztg_hcuts, (level), __VA_ARGS__)
#define ZTG_CFG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_config, (level), __VA_ARGS__)

namespace {

constexpr uint32_t QK_ZTG_EINVAL = 0xFFFFFFEA;  // -22
// dims_ok lets through dimension ids up to this one, so each of them needs a case in the switch of
// qk_ztg_hcuts_get_lookup_key. A new field has to be added in both places.
constexpr uint32_t QK_ZTG_MAX_FIELD = QK_HDR_L4_ICMP_IGMP;

// The TLV list of a blob (after its kind byte).
const uint8_t *blob_tlv(const uint8_t *blob) { return blob + 1; }

// Makes the fields of the mask available before they are read. The mask is recorded in match_mask
// even when the fields were parsed earlier, and the parser runs only if a bit is missing and the
// context has a platform packet.
inline void need(qk_packet_context *ctx, uint32_t mask)
{
    ctx->match_mask |= mask;
    if ((ctx->parsed_mask & mask) != mask && ctx->platform_pkt)
        qk_packet_parse_header(ctx, mask);
}

inline uint32_t tcp_flag(const qk_packet_context *ctx, uint32_t bit)
{
    // UDP shares QK_L4_TCPUDP, so the protocol number 6 is tested as well. The answer is 0 or 1,
    // not the masked bit, so the key value does not depend on the flag's position.
    if (ctx->l4_type != QK_L4_TCPUDP || ctx->ip_proto != 6)
        return 0;
    return (ctx->tcp_offset_flags & bit) ? 1 : 0;
}

// The trie's dimensions fit the lookup's arrays and name fields the key
// builder knows: key building then cannot fail on the packet path.
bool dims_ok(const hcuts_trie_t *t)
{
    // A trie without dimensions may come without a map; otherwise the map must have exactly one id
    // per dimension, because the key builder indexes it up to num_dims.
    if (t->num_dims > QK_ZTG_RBACL_MAX_DIMS || t->n_dim_map != t->num_dims || (t->num_dims && !t->dim_map))
        return false;
    for (uint32_t d = 0; d < t->num_dims; d++)
        if (t->dim_map[d] > QK_ZTG_MAX_FIELD)
            return false;
    return true;
}

}  // namespace

uint32_t qk_ztg_init_rbacl(const uint8_t *req, qk_ztg_rbacl_entry *b)
{
    // The node functions rely on the zeroed entry: a null trie means that no head has arrived, and
    // rules_added starts at 0. The copied name is followed by the zeros of the cleared record.
    memset(b, 0, sizeof *b);
    size_t n = strnlen(reinterpret_cast<const char *>(req + QK_ZTG_POL_OFF_NAME), QK_ZTG_NAME_KEPT);
    memcpy(b->name, req + QK_ZTG_POL_OFF_NAME, n);
    uint32_t root;
    memcpy(&b->numrules, req + QK_ZTG_POL_OFF_NUMRULES, 4);
    // The root id is read for the log line only; the entry does not keep it.
    memcpy(&root, req + QK_ZTG_POL_OFF_ROOT, 4);
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "[%s]RBACL name :%s", __func__, b->name);
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "Number of rules :%d Root node id: %d", (int)b->numrules, (int)root);
    return 0;
}

// Builds the trie head with an empty node table and an empty rule array, which the node and rule
// blobs then fill. The head therefore has to come before them. The new trie is complete before it
// replaces one the entry already has, so a head that fails leaves the entry unchanged.
uint32_t qk_ztg_dp_hcuts_add_trie(qk_ztg_rbacl_entry *b, const uint8_t *blob, uint32_t size)
{
    if (!b)
        return QK_ZTG_EINVAL;
    hcuts_trie_t *t = nullptr;
    // The size test guards size - 1, which would wrap for an empty blob; the byte left out is the
    // kind byte that blob_tlv skips.
    if (size < 1 || hcuts_trie_to_struct(&qk_ztg_hcuts_alloc, &t, blob_tlv(blob), size - 1) != 0) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR qkztg: Could not deserialize trie");
        return 1;
    }
    // The product is computed in 64 bits, so a large node count from the blob cannot wrap to a
    // small allocation. The limit is tested before memory is asked for.
    if (!dims_ok(t) || ((uint64_t)t->no_nodes + 1) * sizeof(hcuts_node_t *) > QK_ZTG_HEAP_MAX) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR qkztg: Could not deserialize trie");
        hcuts_trie_free(&qk_ztg_hcuts_alloc, t);
        return 1;
    }
    // Node ids start at 1, so the table has one slot more than there are nodes: 3 nodes take 4
    // pointers and use slots 1 to 3. The zeroed slots let the verify step find nodes that did not
    // arrive.
    t->nodes = static_cast<hcuts_node_t **>(
        qk_ztg_hcuts_alloc.zalloc(((uint64_t)t->no_nodes + 1) * sizeof(hcuts_node_t *)));
    if (!t->nodes) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR qkztg: rbacl_name %s trie alloc failure ", b->name);
        hcuts_trie_free(&qk_ztg_hcuts_alloc, t);
        return 1;
    }
    if (t->numrules) {
        // Zeroed as well, so that slots no chunk has filled yet hold null ranges if a half-built
        // trie is freed.
        t->rules = static_cast<hcuts_rule_entry_t *>(
            qk_ztg_hcuts_alloc.zalloc((uint64_t)t->numrules * sizeof(hcuts_rule_entry_t)));
        if (!t->rules) {
            HCUTS_ZLOG(QKDEBUG_ERROR, "ACL_MALLOC_ERROR qkztg: Failed to malloc rules");
            hcuts_trie_free(&qk_ztg_hcuts_alloc, t);
            return 1;
        }
    }
    // A second head starts the trie again.
    if (b->trie)
        hcuts_trie_free(&qk_ztg_hcuts_alloc, b->trie);
    b->trie = t;
    // The new rule array is empty, so the next chunk must start at its first slot again.
    b->rules_added = 0;
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: Add trie succeeded for rbacl %s ", __func__, b->name);
    return 0;
}

uint32_t qk_ztg_dp_hcuts_add_trie_node(qk_ztg_rbacl_entry *b, const uint8_t *blob, uint32_t size)
{
    if (!b || !b->trie) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR qkztg:hcuts add tree node failed tree is null");
        return 1;
    }
    hcuts_trie_t *t = b->trie;
    hcuts_node_t *n = nullptr;
    // hcuts_node_fits has to accept the node before its node_id is used as an index into the table
    // below.
    if (size < 1 || hcuts_node_to_struct(&qk_ztg_hcuts_alloc, &n, blob_tlv(blob), size - 1) != 0 ||
        !hcuts_node_fits(t, n)) {
        hcuts_node_free(&qk_ztg_hcuts_alloc, n);
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR qkztg: Could not deserialize trie node");
        return 1;
    }
    // The slot is null when an id arrives for the first time. If it arrives again, the later node
    // replaces the earlier one, which is released here.
    hcuts_node_free(&qk_ztg_hcuts_alloc, t->nodes[n->node_id]);
    t->nodes[n->node_id] = n;
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: Add node succeeded", __func__);
    return 0;
}

// Appends one chunk of rules behind those already stored. With numrules 10, chunks of 6 and 4
// rules land at slots 0 and 6; one more rule would make 11 and the chunk is refused. A refused
// chunk is freed whole and leaves the stored rules and the counter unchanged.
uint32_t qk_ztg_dp_hcuts_add_rules(qk_ztg_rbacl_entry *b, const uint8_t *blob, uint32_t size)
{
    if (!b || !b->trie) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERRORhcuts addrules failed tree is null");
        return 1;
    }
    hcuts_trie_t *t = b->trie;
    hcuts_rule_entry_t *chunk = nullptr;
    uint32_t n = 0;
    if (size < 1 || hcuts_rules_to_struct(&qk_ztg_hcuts_alloc, &chunk, &n, blob_tlv(blob), size - 1) != 0) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR qkztg: Could not deserialize rules");
        return 1;
    }
    // Every rule has one range per dimension: the match reads them all.
    bool fits = (uint32_t)b->rules_added + n <= t->numrules;
    for (uint32_t i = 0; fits && i < n; i++)
        fits = chunk[i].num_ranges == t->num_dims && (t->num_dims == 0 || chunk[i].ranges);
    if (!fits) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR qkztg: Error in deserializing rules ");
        hcuts_rules_free(&qk_ztg_hcuts_alloc, chunk, n);
        return 1;
    }
    // The records are copied with their range pointers, so the ranges now belong to t->rules. An
    // empty chunk skips the copy, because the array is null for a trie without rules.
    if (n)
        memcpy(&t->rules[b->rules_added], chunk, n * sizeof(hcuts_rule_entry_t));
    // Only the chunk's array is released. hcuts_rules_free would also release the ranges that the
    // stored rules now point to.
    qk_ztg_hcuts_alloc.free(chunk);
    b->rules_added = (uint16_t)(b->rules_added + n);
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: Add rules succeeded rbacl_name %s  numrules %u", __func__, b->name,
               (unsigned)b->rules_added);
    return 0;
}

// The blob's first byte selects the builder, and each builder skips that byte itself. Rules and
// trie nodes answer 1 until a trie head has been added, so the order of blobs in the request
// matters.
uint32_t qk_ztg_dp_hcuts_add_node(qk_ztg_rbacl_entry *b, const uint8_t *blob, const uint32_t *size)
{
    if (!blob || !size || *size < 1)
        return QK_ZTG_EINVAL;
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: Add node succeeded hcuts_cnode_enum_t%d ", __func__, (int)blob[0]);
    switch (blob[0]) {
    case QK_ZTG_NODE_RULES: return qk_ztg_dp_hcuts_add_rules(b, blob, *size);
    case QK_ZTG_NODE_TRIE_NODE: return qk_ztg_dp_hcuts_add_trie_node(b, blob, *size);
    case QK_ZTG_NODE_TRIE: return qk_ztg_dp_hcuts_add_trie(b, blob, *size);
    default: return QK_ZTG_EINVAL;
    }
}

uint32_t qk_ztg_dp_hcuts_replace_node(qk_ztg_rbacl_entry *b, const uint8_t *blob, const uint32_t *size)
{
    return qk_ztg_dp_hcuts_add_node(b, blob, size);
}

uint32_t qk_ztg_dp_hcuts_del_node(void)
{
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: RBACL algo del node not implemented ", __func__);
    return QK_ZTG_EINVAL;
}

// Checks that a build is complete: the trie exists, as many rules arrived as its head announced,
// and each node slot from 1 to no_nodes is filled. The answer is 1 for any gap, and
// qk_add_rbacl_root then decides which gaps are fatal.
uint32_t qk_ztg_dp_hcuts_verify_rbacl(qk_ztg_rbacl_entry *b)
{
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: verifying reconstructed acl ", __func__);
    if (!b) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR %s: rbacl is null ", __func__);
        return 1;
    }
    hcuts_trie_t *t = b->trie;
    if (!t) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL_POLICY_GET_ERROR %s: rbacl compiled acl is null ", __func__);
        return 1;
    }
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: trie has %u nodes ", __func__, (unsigned)t->no_nodes);
    // Rules that never arrived have no ranges for the match to read.
    if (b->rules_added != t->numrules) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "qkztg: Algorithm verfiy acl failed ");
        return 1;
    }
    // Slot 0 is skipped because no node has that id.
    for (uint32_t i = 1; i <= t->no_nodes; i++)
        if (!t->nodes[i]) {
            HCUTS_ZLOG(QKDEBUG_ERROR, "qkztg: Algorithm verfiy acl failed ");
            return 1;
        }
    trie_print(t);
    return 0;
}

uint32_t qk_ztg_dp_hcuts_free_rbacl(qk_ztg_rbacl_entry *e)
{
    // A missing trie answers 0, as there is nothing to release. qk_add_rbacl_root comes here that
    // way when it refuses a request before any head was built.
    if (!e || !e->trie) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "Algo free ACL tree is NULL");
        return 0;
    }
    // What the trie points to goes first and the trie record last, since the record holds the
    // pointers and counts used on the way. The entry keeps its old trie pointer, so the caller
    // must drop the entry afterwards, as qk_add_rbacl_root does with its local one.
    hcuts_trie_t *t = e->trie;
    const hcuts_alloc_t *a = &qk_ztg_hcuts_alloc;
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: freeing rules %p", __func__, (void *)t->rules);
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: Freeing trie rule", __func__);
    hcuts_rules_free(a, t->rules, t->numrules);   // each rule's ranges, then the array
    // Cleared, like the node slots below, so that hcuts_trie_free does not meet pointers that are
    // already released.
    t->rules = nullptr;
    if (t->nodes) {
        HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: freeing nodes", __func__);
        for (uint32_t i = 1; i <= t->no_nodes; i++)
            if (t->nodes[i]) {
                HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: Freeing trie node %p", __func__, (void *)t->nodes[i]);
                hcuts_node_free(a, t->nodes[i]);
                t->nodes[i] = nullptr;
            }
        HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: freeing node struct %p", __func__, (void *)t->nodes);
    }
    // The node array, the dimension arrays and the trie record.
    HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: Freeing trie struct %p", __func__, (void *)t);
    hcuts_trie_free(a, t);
    return 0;
}

// Handles one policy request in three steps: check that the blobs fit, build each blob in request
// order into a local entry, then store the entry in the table. Until the store succeeds this
// function owns the trie and frees it on each failure; afterwards the trie belongs to the table.
// Answers 2 for bad arguments and 1 for a refused policy.
uint32_t qk_add_rbacl_root(uint32_t, void *buf, uint32_t *count)
{
    if (!buf || !count || *count < QK_ZTG_POLICY_BLOBS) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, " Policy is NULL , cannot add policy!");
        return 2;
    }
    const uint8_t *q = static_cast<const uint8_t *>(buf);
    qk_ztg_rbacl_entry b;
    qk_ztg_init_rbacl(q, &b);
    uint16_t nodes;
    memcpy(&nodes, q + QK_ZTG_POL_OFF_NODES, 2);
    // The blobs must lie inside the request.
    bool discard = nodes > QK_ZTG_POL_SIZES_MAX;
    uint64_t end = QK_ZTG_POLICY_BLOBS;
    for (uint32_t i = 0; !discard && i < nodes; i++) {
        uint16_t sz;
        memcpy(&sz, q + QK_ZTG_POL_OFF_SIZES + 2 * i, 2);
        // The running end covers the fixed part plus the blobs so far. Sizes 40 and 60 need a
        // count of at least QK_ZTG_POLICY_BLOBS + 100. Because this pass looks at each size first,
        // the copies below need no bounds test of their own.
        end += sz;
        discard = end > *count;
    }
    if (discard)
        ZTG_CFG_LOG(QKDEBUG_ERROR, "RBACL policy of %u nodes does not fit its %u bytes", (unsigned)nodes,
                    (unsigned)*count);
    uint32_t off = QK_ZTG_POLICY_BLOBS;
    for (uint32_t i = 0; !discard && i < nodes; i++) {
        uint16_t sz16;
        memcpy(&sz16, q + QK_ZTG_POL_OFF_SIZES + 2 * i, 2);
        const uint32_t sz = sz16;
        // A blob needs at least its kind byte, so a size of 0 cannot be built.
        if (sz == 0) {
            ZTG_CFG_LOG(QKDEBUG_ERROR, "RBACL policy node size is 0!");
            discard = true;
            break;
        }
        auto *tmp = static_cast<uint8_t *>(qk_ztg_hcuts_alloc.zalloc(sz));
        if (!tmp) {
            ZTG_CFG_LOG(QKDEBUG_ERROR, "malloc of node_id size %ufailed!", (unsigned)sz);
            discard = true;
            break;
        }
        memcpy(tmp, q + off, sz);
        // A blob that does not build refuses the RBACL: a part-built trie
        // would classify by what happened to arrive.
        if (qk_ztg_dp_hcuts_add_node(&b, tmp, &sz) != 0)
            discard = true;
        // The copy is released whether or not the build worked, so built nodes and rules must not
        // point into it.
        qk_ztg_hcuts_alloc.free(tmp);
        off += sz;
    }
    // The check's answer does not stop the store (an RBACL without a trie is
    // a forward reference, a missing node answers no match), but rules that
    // never arrived refuse it.
    if (!discard && qk_ztg_dp_hcuts_verify_rbacl(&b) != 0 && b.trie && b.rules_added != b.trie->numrules)
        discard = true;
    if (discard) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "Free the compiled acl !");
        qk_ztg_dp_hcuts_free_rbacl(&b);
        return 1;
    }
    // The local entry is not freed after a successful insert, because the stored RBACL goes on
    // using the trie.
    if (qk_ztg_lookup_add_rbacl(&b) != 0) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "Inserting into hashtable  failed!, freeing up RBACL");
        qk_ztg_dp_hcuts_free_rbacl(&b);
        return 1;
    }
    return 0;
}

// ---- the packet path ----

uint32_t qk_ztg_hcuts_get_lookup_key(qk_packet_context *ctx, uint32_t *key, qk_ztg_rbacl_entry *e)
{
    // The function name comes in as an argument because __func__ inside the lambda would name the
    // lambda's call operator.
    auto failed = [](const char *fn) {
        HCUTS_ZLOG(QKDEBUG_DEBUG, "Lookup Key construct  failed! Exiting [%s]", fn);
        return 1u;
    };
    if (!e) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "RBACL is NULL![%s]", __func__);
        return failed(__func__);
    }
    const hcuts_trie_t *t = e->trie;
    if (!t) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "Compiled RBACL is NULL![%s]", __func__);
        return failed(__func__);
    }
    // The build refuses more dimensions than the lookup's arrays hold.
    if (t->num_dims > QK_ZTG_RBACL_MAX_DIMS || (t->num_dims && !t->dim_map)) {
        HCUTS_ZLOG(QKDEBUG_ERROR, "DIM map is NULL![%s]", __func__);
        return failed(__func__);
    }
    for (uint32_t d = 0; d < t->num_dims; d++) {
        // A field the packet does not have, such as an ICMP type in a TCP packet, stays 0 and is
        // classified with that value.
        key[d] = 0;
        const uint16_t id = t->dim_map[d];
        HCUTS_ZLOG(QKDEBUG_DEBUG, "Dim # %d ![%s]", (int)d, __func__);
        switch (id) {
        case QK_HDR_IP_SA: need(ctx, QK_HF_IP_SA); key[d] = ctx->ip_sa; break;
        case QK_HDR_IP_DA: need(ctx, QK_HF_IP_DA); key[d] = ctx->ip_da; break;
        case QK_HDR_IP_TOS: need(ctx, QK_HF_IP_TOS); key[d] = ctx->ip_tos; break;
        // Precedence is the top three bits of the TOS byte and DSCP the top six. A TOS of 0xB8
        // gives precedence 5 here and DSCP 46 in the next case.
        case QK_ZTG_HDR_IP_PREC: need(ctx, QK_HF_IP_TOS); key[d] = ctx->ip_tos >> 5; break;
        case QK_ZTG_HDR_IP_DSCP: need(ctx, QK_HF_IP_TOS); key[d] = ctx->ip_tos >> 2; break;
        case QK_HDR_IP_PROTO: need(ctx, QK_HF_IP_PROTO); key[d] = ctx->ip_proto; break;
        case QK_HDR_L4_SPORT:
            need(ctx, QK_HF_L4_SPORT);
            // The port fields count only for TCP and UDP; other protocols are looked up with port
            // 0.
            key[d] = ctx->l4_type == QK_L4_TCPUDP ? ctx->l4_sport : 0;
            break;
        case QK_HDR_L4_DPORT:
            need(ctx, QK_HF_L4_DPORT);
            key[d] = ctx->l4_type == QK_L4_TCPUDP ? ctx->l4_dport : 0;
            break;
        case 8: case 9: case 10: case 11: case 12: case QK_ZTG_HDR_TCP_FIN: {
            // The distance of the id from QK_ZTG_HDR_TCP_URG picks the mask, so the table must
            // keep the order of the ids. The IP protocol is requested too, since tcp_flag tests
            // it.
            static const uint16_t bits[6] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
            need(ctx, QK_HF_L4_OTHER | QK_HF_IP_PROTO);
            key[d] = tcp_flag(ctx, bits[id - QK_ZTG_HDR_TCP_URG]);
            break;
        }
        case QK_HDR_L4_TYPE: case QK_HDR_L4_ICMP_IGMP:
            need(ctx, (id == QK_HDR_L4_TYPE ? QK_HF_ICMP_TYPE : QK_HF_ICMP_CODE) | QK_HF_IP_PROTO);
            if ((ctx->ip_proto == 1 || ctx->ip_proto == 2) &&
                (ctx->l4_type == QK_L4_ICMP || ctx->l4_type == QK_L4_IGMP))
                key[d] = id == QK_HDR_L4_TYPE ? ctx->icmp_type : ctx->icmp_code;
            break;
        default:
            HCUTS_ZLOG(QKDEBUG_ERROR, "Erro hcuts_dim_map is messed up!%d ![%s]", (int)id, __func__);
            return failed(__func__);
        }
        HCUTS_ZLOG(QKDEBUG_DEBUG, "%s: lookupkey[%d] %u", __func__, (int)d, (unsigned)key[d]);
    }
    return 0;
}

uint32_t qk_ztg_dp_hcuts_lookup(hcuts_trie_t *trie, const uint32_t *key, uint32_t *action, uint32_t *match,
                                uint8_t *log)
{
    // The answer for a null trie is not 0, and qk_ztg_apply_rbacl turns any such answer into a
    // drop.
    if (!trie) {
        HCUTS_ZLOG(QKDEBUG_DEBUG, "qkhcuts: Trie is NULL");
        return 0xFFFFFFFF;
    }
    return qk_dp_hcuts_lookup(trie, key, action, match, log);
}
