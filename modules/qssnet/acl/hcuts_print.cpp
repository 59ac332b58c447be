// The HiCuts trie printer: the header, the dimension map, the rule entries
// and every node reachable from the root in ascending id order, written to
// the HiCuts module's log at debug level (operation 310 and the procfs
// command "acl print").
#include <cstring>

#include "acl/qk_acl_table.h"

// Dumps a trie to the debug log: counters and settings first, then the dimension map, the rules
// and the nodes. trie_print keeps a list of node ids still to be shown; trie_print_node logs one
// node and adds its children, so the list drives the walk without recursion. The number of
// children is the product of the cuts in the dimensions marked as cut: 4 and 2 give 8, and no cut
// gives 1. qk_print_acl runs the dump while it holds the read lock of the ACL.
uint32_t hcuts_get_no_children(const hcuts_dim_info_t *region, uint32_t num_dims)
{
    uint32_t n = 1;
    for (uint32_t d = 0; d < num_dims; d++)
        if (region[d].cut == 1)
            n *= (uint32_t)region[d].ncuts;
    return n;
}

void trie_print_dimmap(const hcuts_trie_t *trie)
{
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: -------------- Dimension Map-------------- ");
    // The smaller of the two counts bounds the loop, so the map is not read past its length; a
    // missing map prints just the heading.
    uint32_t n = trie->dim_map ? (trie->num_dims < trie->n_dim_map ? trie->num_dims : trie->n_dim_map) : 0;
    for (uint32_t i = 0; i < n; i++)
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: %d => %d", (int)i, (int)trie->dim_map[i]);
}

void trie_print_ruleids(const uint16_t *ids, uint32_t count)
{
    // A null list skips the loop and leaves only the closing line.
    for (uint32_t i = 0; ids && i < count; i++)
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: %u ", (unsigned)ids[i]);
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: ");
}

namespace {

void trie_print_ranges(const hcuts_dim_desc_t *r, uint32_t n)
{
    for (uint32_t d = 0; r && d < n; d++)
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: dim index %d low %u high %u", (int)d, r[d].low, r[d].high);
}

void trie_print_node(const hcuts_trie_t *trie, const hcuts_node_t *n, qk_int32_list_t *work)
{
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: %s node addr %p", "trie_print", (const void *)n);
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Node id %d %s level %d nrules %d", (int)n->node_id, n->is_leaf ? "LEAF" : "NODE",
              (int)n->level, (int)n->nrules);
    if (n->nrules > 0) {
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Rule ids ----");
        // nrules is capped by the size of the array, so a node with a larger count prints only the
        // ids it stores.
        trie_print_ruleids(n->rule_ids, n->nrules < n->n_rule_ids ? n->nrules : n->n_rule_ids);
    }
    if (n->has_internal) {
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Internal Rule ids ----");
        trie_print_ruleids(n->internal_rules, n->num_internal < n->n_internal_rules ? n->num_internal : n->n_internal_rules);
    }
    uint32_t dims = trie->num_dims < n->n_region ? trie->num_dims : n->n_region;
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Node region --------------");
    for (uint32_t d = 0; n->region && d < dims; d++)
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: dim index %d low %u high %u", (int)d, n->region[d].low, n->region[d].high);
    if (n->is_leaf)
        return;
    // A node without a region has no cuts to multiply and counts as having one child.
    uint32_t children = n->region ? hcuts_get_no_children(n->region, dims) : 1;
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Number of children %d", (int)children);
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Child id s");
    // The computed product can exceed the stored array; taking the smaller value keeps both child
    // loops inside it.
    uint32_t have = children < n->n_children ? children : n->n_children;
    for (uint32_t c = 0; n->children && c < have; c++)
        if (n->children[c] != QK_HCUTS_NO_CHILD)
            HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: %d\t", (int)n->children[c]);
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: ");
    // Queuing is a second pass, so the child ids appear as one block in the log before the walk
    // moves on.
    for (uint32_t c = 0; n->children && c < have; c++)
        if (n->children[c] != QK_HCUTS_NO_CHILD)
            qk_int32_list_add(work, n->children[c]);
}

}  // namespace

void trie_print(const hcuts_trie_t *trie)
{
    if (!trie)
        return;
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts:  ============= Hypercut Trie info =============== ");
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: max_nodes %d no_nodes %d max_depth %d", (int)trie->max_nodes,
              (int)trie->no_nodes, (int)trie->max_depth);
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: rules stored %d internal %d eliminated %d", (int)trie->rules_stored,
              (int)trie->internal, (int)trie->eliminated);
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: spfac %u redun %s push %s pushthres %d", trie->spfac,
              trie->redun == 1 ? "ON" : "OFF", trie->push == 1 ? "ON" : "OFF", (int)trie->pushthres);
    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Number of rules %d bucket size %d", (int)trie->numrules,
              (int)trie->bucket_size);
    trie_print_dimmap(trie);

    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: -------------- Hypercut rules -----------------");
    for (uint32_t r = 0; trie->rules && r < trie->numrules; r++) {
        const hcuts_rule_entry_t &e = trie->rules[r];
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Rule %d -----------", (int)r);
        HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Rule id %d", (int)e.rule_id);
        trie_print_ranges(e.ranges, trie->num_dims < e.num_ranges ? trie->num_dims : e.num_ranges);
    }

    HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: -------------- Hypercut trie nodes---------------");
    qk_int32_list_t work;
    // The header and the rules are already in the log if this fails; only the nodes are left out.
    if (qk_int32_list_create_data(&work, 0, nullptr) != 0)
        return;
    qk_int32_list_add(&work, trie->root_id);
    // Starting at -1 gives a root at level 0 its heading. A heading appears only when a node is
    // deeper than all before it: levels 0, 1, 1, 2 print three.
    int32_t level = -1;
    // A child that leads back to a printed node queues it again: a trie
    // holds no_nodes nodes, so a longer walk is a cycle and ends.
    for (uint32_t printed = 0; printed <= trie->no_nodes; printed++) {
        // The search restarts from 0 each time because the last node may have added smaller ids. A
        // result of 0 means the list is empty, so 0 cannot serve as a node id here.
        uint32_t id = qk_int32_list_find_next(&work, 0);
        if (id == 0)
            break;
        // The id leaves the list before its node is printed; removing it afterwards would also
        // drop an id the node had just queued.
        qk_int32_list_remove(&work, id);
        // An id beyond no_nodes or with an empty slot is logged and skipped, but still uses up one
        // pass of the loop.
        const hcuts_node_t *n = trie->nodes && id <= trie->no_nodes ? trie->nodes[id] : nullptr;
        if (!n) {
            HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: Node id %d null! Error ", (int)id);
            continue;
        }
        if ((int32_t)n->level > level) {
            HCUTS_LOG(QKDEBUG_DEBUG, "qkhcuts: ================= LEVEL %d ===============", (int)n->level);
            level = n->level;
        }
        trie_print_node(trie, n, &work);
    }
    qk_int32_list_destroy(&work);
}

uint32_t qk_print_acl(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    uint32_t id;
    // The ACL id arrives as four raw bytes; copying them makes no demand on the alignment of buf.
    memcpy(&id, buf, 4);
    uint32_t st = 0;
    // The range test comes first, so an id that is too large never reaches the lock call.
    qk_acl_t *acl = id < QK_ACL_MAX ? qk_read_lock_acl(id, &st) : nullptr;
    if (!acl) {
        ACL_LOG(QKDEBUG_ERROR, "Unable to print trie acl struct is null");
    } else {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Printing Trie information for ACL %.*s (%u)", __func__,
                (int)sizeof acl->name, acl->name, id);
        if (acl->trie)
            trie_print(acl->trie);
        else
            ACL_LOG(QKDEBUG_ERROR, "Unable to print trie, trie is null");
    }
    // The unlock depends on the id alone, like the lock call above, so it also runs when the ACL
    // was null.
    if (id < QK_ACL_MAX)
        qk_read_unlock_acl(id, &st);
    return 0;
}
