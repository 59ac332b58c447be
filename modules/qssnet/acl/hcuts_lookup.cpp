// The HiCuts lookup: the walk from the root through the cells of the key,
// the rules pushed up to the inner nodes on the way and the rules of the
// leaf; the smallest matching rule index wins. Nothing is allocated, no
// lock is taken, nothing in the trie is written.
#include "acl/qk_acl_table.h"

// Finds the lowest-numbered rule that matches a key by following one path from the root to a leaf
// and testing the rule lists met on the way. The best index starts at numrules, above every valid
// index, and ismatch lowers it through the pointer, so the lists may be visited in any order.
// Within one list ismatch stops at its first match, so ids must ascend for that match to be the
// smallest. The outer function turns the winning index into an action and a log flag.
uint32_t ismatch(const hcuts_trie_t *trie, const uint32_t *key, const uint16_t *rules, uint16_t count, int32_t *best)
{
    for (uint16_t i = 0; i < count; i++) {
        uint16_t r = rules[i];
        const hcuts_dim_desc_t *rg = trie->rules[r].ranges;
        uint32_t d = 0;
        while (d < trie->num_dims && rg[d].low <= key[d] && key[d] <= rg[d].high)
            d++;
        if (d == trie->num_dims) {
            if (*best > (int32_t)r)
                *best = r;
            HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: isMatch() returning %d", 1);
            return 1;
        }
    }
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: isMatch() returning %d", 0);
    return 0;
}

uint32_t qk_dp_hcuts_lookup_guts(const hcuts_trie_t *trie, const uint32_t *key, uint32_t *match_id)
{
    int32_t best = trie->numrules;
    bool matched = false;
    uint32_t id = trie->root_id;
    if (id > trie->no_nodes || !trie->nodes[id]) {
        *match_id = QK_HCUTS_NO_MATCH;
        return 0;
    }
    const hcuts_node_t *n = trie->nodes[id];
    // A loaded trie holds at most no_nodes nodes: a longer walk is a cycle.
    uint32_t steps = 0;
    while (n->is_leaf != 1) {
        if (++steps > trie->no_nodes) {
            *match_id = QK_HCUTS_NO_MATCH;
            return 0;
        }
        if (n->has_internal == 1 && ismatch(trie, key, n->internal_rules, n->num_internal, &best))
            matched = true;
        // The cell number is mixed radix with the first cut dimension least significant: cuts of 4
        // and 2 with indexes 3 and 1 give 3 + 1 * 4 = 7.
        uint32_t cell = 0, radix = 1;
        bool outside = false;
        for (uint32_t d = 0; d < trie->num_dims; d++) {
            const hcuts_dim_info_t &r = n->region[d];
            if (key[d] > r.high || key[d] < r.low) {
                outside = true;
                break;
            }
            if (r.ncuts <= 1)
                continue;
            int32_t shift = hcuts_dim_shift(r);
            // The index and the radix must come from the same scheme, or cells of two dimensions
            // would overlap.
            if (shift >= 0) {
                cell += ((key[d] - r.low) >> shift) * radix;
                radix *= (uint32_t)r.ncuts;
            } else {
                cell += hcuts_dim_index(r, key[d]) * radix;
                radix *= hcuts_dim_cells(r);
            }
        }
        // A key outside the region, or a cell without a child, ends the walk but keeps matches
        // from inner nodes; a bad cell or node id discards them.
        if (outside)
            goto done;
        if (cell >= n->n_children) {
            *match_id = QK_HCUTS_NO_MATCH;
            return 0;
        }
        id = n->children[cell];
        if (id == QK_HCUTS_NO_CHILD)
            goto done;
        if (id > trie->no_nodes || !trie->nodes[id]) {
            *match_id = QK_HCUTS_NO_MATCH;
            return 0;
        }
        n = trie->nodes[id];
    }
    if (n->has_internal == 1 && ismatch(trie, key, n->internal_rules, n->num_internal, &best))
        matched = true;
    if (ismatch(trie, key, n->rule_ids, n->nrules, &best))
        matched = true;
done:
    *match_id = matched ? (uint32_t)best : QK_HCUTS_NO_MATCH;
    return 0;
}

uint32_t qk_dp_hcuts_lookup(hcuts_trie_t *trie, const uint32_t *key, uint32_t *action, uint32_t *match_id,
                            uint8_t *log)
{
    if (!trie) {
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Trie is NULL");
        return 0xffffffffu;
    }
    qk_dp_hcuts_lookup_guts(trie, key, match_id);
    // A miss also returns 0 and leaves *log as it was, so callers must look at *action or
    // *match_id.
    if (*match_id == QK_HCUTS_NO_MATCH) {
        *action = QK_ACL_ACTION_NO_MATCH;
        return 0;
    }
    *action = trie->rules[*match_id].action;
    *log = trie->rules[*match_id].log;
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: ACL algorithm lookup match id %u", *match_id);
    return 0;
}
