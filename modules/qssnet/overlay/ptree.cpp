// The patricia tree: adds that split a node's prefix into a glue node,
// deletes that fold a glue node left with one child into it, exact and
// longest-prefix lookups, ordered iteration (with a parent stack for
// amortised constant steps), walks, statistics. Recursive operations stop
// at depth 512 and report a damaged tree.
#include "overlay/qk_ptree.h"

#include <cstring>

#include "qk_log.h"
#include "qkdebug_flags.h"

// Stores prefixes of one fixed key length in a binary tree whose paths skip the bits on which all
// entries below agree. A node with data is a real entry; one without is glue that marks a fork.
// Going down, bit_len strictly grows and a child agrees with its parent's prefix, so the first bit
// past a node's own prefix picks the branch. Adds and deletes keep this shape by rewriting nodes
// in place. No lock is taken here, so callers must keep changes apart from all other use of the
// tree.
uint8_t qk_debug_print_qkpt = 0x87;

#define PT_CORRUPT(fn) \
    QK_LOG(qk_debug_print_qkpt, QKDEBUG_ERROR, "PT_INTERNAL_ERR %s: Possible Patricia Tree corruption\n", (fn))

namespace {

// Bit 0 is the top bit of the first byte. Example: i = 22 reads byte 2 and shifts it right by 1,
// so a byte of 2 gives 1 and a byte of 1 gives 0.
uint32_t bit(const uint8_t *key, uint32_t i)
{
    return (key[i >> 3] >> (7 - (i & 7))) & 1;
}

// The first bit in [from, to) where the two keys differ, else to.
uint32_t first_diff(const uint8_t *a, const uint8_t *b, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; i++)
        if (bit(a, i) != bit(b, i))
            return i;
    return to;
}

bool matches(const pt_node *n, const uint8_t *key, uint32_t bits)
{
    return pt_compare_specific_keys(n, key, bits) == 0;
}

// Needs n->bit_len below 8 * key_len; a full-length node has no next bit, and the read would run
// past the key. Callers therefore test the length first.
pt_node **child_link(pt_node *n, const uint8_t *key)
{
    return bit(key, n->bit_len) ? &n->right : &n->left;
}

pt_node *child(const pt_node *n, const uint8_t *key)
{
    return bit(key, n->bit_len) ? n->right : n->left;
}

void free_node(pt_attr *attr, pt_node *n)
{
    qk_mempool_free(attr->pool, n);
}

// n takes c's place: its children, data, bit length and key; c is freed.
void absorb(pt_attr *attr, pt_node *n, pt_node *c)
{
    // n keeps its address, so the link leading to it stays valid. A pointer held to c does not,
    // even though c's entry is still in the tree.
    n->left = c->left;
    n->right = c->right;
    n->data = c->data;
    n->bit_len = c->bit_len;
    memcpy(n->key, c->key, n->key_len);
    free_node(attr, c);
}

// Pre-order search: a node comes before its children and the left child before the right, so the
// result is the lowest entry of the subtree.
pt_node *first_real(pt_node *n, uint32_t depth, const char *fn)
{
    if (!n)
        return nullptr;
    if (depth >= PT_MAX_DEPTH) {
        PT_CORRUPT(fn);
        return nullptr;
    }
    if (n->data)
        return n;
    if (pt_node *r = first_real(n->left, depth + 1, fn))
        return r;
    return first_real(n->right, depth + 1, fn);
}

// The root of the subtree of every prefix within key/bit_len, or null.
pt_node *subtree_of(pt_node *root, const uint8_t *key, uint32_t bit_len)
{
    pt_node *n = root;
    while (n && n->bit_len < bit_len) {
        if (!matches(n, key, n->bit_len) || n->bit_len >= 8u * n->key_len)
            return nullptr;
        n = child(n, key);
    }
    if (!n || !matches(n, key, bit_len))
        return nullptr;
    return n;
}

// The first real node after the query key/q in tree order: a node follows
// it when it compares greater over the shorter of the two lengths, or
// equal and longer.
pt_node *next_lookup(pt_node *n, const uint8_t *key, uint32_t q, uint32_t depth)
{
    if (!n)
        return nullptr;
    if (depth >= PT_MAX_DEPTH + 1) {
        PT_CORRUPT("pt_next_node_lookup");
        return nullptr;
    }
    uint32_t m = n->bit_len < q ? n->bit_len : q;
    int c = pt_compare_specific_keys(n, key, m);
    if (c < 0)
        return nullptr;  // the whole subtree lies before the query
    if (c > 0 || n->bit_len > q)
        return first_real(n, depth, "pt_walk_to_next");
    if (pt_node *r = next_lookup(n->left, key, q, depth + 1))
        return r;
    return next_lookup(n->right, key, q, depth + 1);
}

bool pt_push_parent(pt_parent_stack *s, pt_node *n)
{
    if (s->count >= PT_STACK_MAX) {
        PT_CORRUPT("pt_push_parent");
        return false;
    }
    s->nodes[s->count++] = n;
    return true;
}

// Records the path from the root to target (its ancestors) on the stack.
bool pt_push_path(pt_parent_stack *s, pt_node *root, const pt_node *target)
{
    s->count = 0;
    // Follows the target's own key, so the stack ends up holding its ancestors from the root down,
    // without the target.
    for (pt_node *n = root; n && n != target; n = child(n, target->key))
        if (!pt_push_parent(s, n))
            return false;
    s->current = const_cast<pt_node *>(target);
    return true;
}

// The next node of the stack's pre-order traversal (glue nodes too).
pt_node *stack_advance(pt_parent_stack *s)
{
    pt_node *c = s->current;
    if (c->left || c->right) {
        if (!pt_push_parent(s, c))
            return nullptr;
        return s->current = c->left ? c->left : c->right;
    }
    // Climbs until an ancestor is found whose left side is done and whose right side exists. That
    // ancestor stays on the stack, being the parent of the new current node too.
    while (s->count) {
        pt_node *p = s->nodes[s->count - 1];
        if (p->left == c && p->right)
            return s->current = p->right;
        s->count--;
        c = p;
    }
    return s->current = nullptr;
}

void copy_out(const pt_node *n, uint8_t *key, uint32_t *bit_len)
{
    if (key)
        memcpy(key, n->key, n->key_len);
    if (bit_len)
        *bit_len = n->bit_len;
}

// Returns true to stop the whole walk, either because the callback returned nonzero or because the
// depth limit was hit.
bool walk_rec(pt_node *n, pt_walk_fn fn, void *arg, uint32_t depth)
{
    if (!n)
        return false;
    if (depth >= PT_MAX_DEPTH) {
        PT_CORRUPT("pt_walk_recurse");
        return true;
    }
    if (n->data && fn(n, arg))
        return true;
    return walk_rec(n->left, fn, arg, depth + 1) || walk_rec(n->right, fn, arg, depth + 1);
}

// True when the node at *link was freed (the link is cleared).
bool delete_rec(pt_attr *attr, pt_node **link, const uint8_t *key, uint32_t bit_len, bool *found, uint32_t depth)
{
    pt_node *n = *link;
    if (depth >= PT_MAX_DEPTH) {
        PT_CORRUPT("pt_delete_recurse");
        return false;
    }
    // Only here is the key compared. Nodes on the way down are chosen by single bits, so a key
    // that is not in the tree may reach a node of the right length, and the match test rejects it.
    if (n->bit_len == bit_len) {
        if (!n->data || !matches(n, key, bit_len))
            return false;
        n->data = nullptr;
        *found = true;
        if (!n->left && !n->right) {
            free_node(attr, n);
            *link = nullptr;
            return true;
        }
        // With both children present the node must stay as glue for the fork; with one it has no
        // purpose and takes over that child.
        if (!n->left || !n->right)
            absorb(attr, n, n->left ? n->left : n->right);
        return false;
    }
    if (n->bit_len > bit_len || n->bit_len >= 8u * n->key_len)
        return false;
    pt_node **cl = child_link(n, key);
    // Only a freed child changes this node's child count, so folding stops after one level; a
    // false result leaves the ancestors as they are.
    if (!*cl || !delete_rec(attr, cl, key, bit_len, found, depth + 1))
        return false;
    if (!n->data) {
        // A glue node left with one child takes its place.
        pt_node *only = n->left ? n->left : n->right;
        if (only)
            absorb(attr, n, only);
    }
    return false;
}

void clear_rec(pt_attr *attr, pt_node *n, uint32_t depth)
{
    if (!n)
        return;
    if (depth >= PT_MAX_DEPTH) {
        PT_CORRUPT("pt_clear_recurse");
        return;
    }
    // The children go first, because n's links cannot be read once n is freed.
    clear_rec(attr, n->left, depth + 1);
    clear_rec(attr, n->right, depth + 1);
    free_node(attr, n);
}

void stats_rec(const pt_node *n, pt_stats *s, uint32_t depth)
{
    if (!n)
        return;
    if (depth >= PT_MAX_DEPTH) {
        PT_CORRUPT("pt_stats_walk_recurse");
        return;
    }
    // Every node is either a leaf or internal, and the glue nodes are nodes minus real. Example: a
    // real /8 above a glue /22 with two real /24 leaves counts 4 nodes, 3 real, 2 leaves and 2
    // internal.
    s->nodes++;
    if (n->data)
        s->real++;
    if (!n->left && !n->right) {
        s->leaves++;
        if (n->data)
            s->real_leaves++;
    } else {
        s->internal++;
    }
    stats_rec(n->left, s, depth + 1);
    stats_rec(n->right, s, depth + 1);
}

void destroy_rec(pt_node *n, pt_walk_fn fn, void *arg, uint32_t depth)
{
    if (!n)
        return;
    if (depth >= PT_MAX_DEPTH) {
        PT_CORRUPT("pt_walk_recurse");
        return;
    }
    // A nonzero result means that the callback has dealt with the data, so the node drops its
    // pointer; it does not stop the walk.
    if (n->data && fn(n, arg))
        n->data = nullptr;
    destroy_rec(n->left, fn, arg, depth + 1);
    destroy_rec(n->right, fn, arg, depth + 1);
}

}  // namespace

pt_attr *pt_attr_create(pt_attr *attr, const char *name, uint8_t key_len, uint32_t max_nodes, uint32_t prealloc)
{
    // The upper bound on key_len also protects pt_walk_with_delete, which copies keys into a
    // buffer of PT_MAX_KEY_LEN bytes.
    if (!attr || !name || key_len == 0 || key_len > PT_MAX_KEY_LEN)
        return nullptr;
    // Each pool element has room for the node and its key, so a pool serves trees of one key
    // length only; pt_malloc refuses any other.
    attr->pool = qk_mempool_create(name, (uint32_t)sizeof(pt_node) + key_len);
    if (!attr->pool)
        return nullptr;
    qk_mempool_set_max(attr->pool, max_nodes);
    if (prealloc)
        qk_mempool_prealloc(attr->pool, prealloc);
    attr->max = max_nodes;
    attr->key_len = key_len;
    return attr;
}

int pt_attr_destroy(pt_attr *attr)
{
    if (!attr)
        return -1;
    if (attr->pool)
        qk_mempool_destroy(attr->pool);
    attr->pool = nullptr;
    return 0;
}

pt_node *pt_malloc(pt_attr *attr, const uint8_t *key, uint8_t key_len, uint32_t bit_len, void *data)
{
    if (!attr || !attr->pool || key_len != attr->key_len)
        return nullptr;
    auto *n = static_cast<pt_node *>(qk_mempool_alloc(attr->pool));
    if (!n)
        return nullptr;
    n->left = n->right = nullptr;
    n->data = data;
    n->bit_len = bit_len;
    n->key_len = key_len;
    memcpy(n->key, key, key_len);
    return n;
}

// Clears all bits from bit_len on. Example: with 22 bits of a 4-byte key, bytes 0 and 1 stay, byte
// 2 is masked with 0xfc and byte 3 becomes 0.
void pt_maskkey(uint32_t key_len, uint8_t *key, uint32_t bit_len)
{
    for (uint32_t i = 0; i < key_len; i++) {
        uint32_t first = 8 * i;
        if (bit_len <= first)
            key[i] = 0;
        else if (bit_len < first + 8)
            key[i] &= (uint8_t)(0xff << (8 - (bit_len - first)));
    }
}

// Counts bits from 1, unlike the internal bit(), and answers 0 for position 0.
uint32_t pt_testbit(const uint8_t *key, uint32_t n)
{
    return n == 0 ? 0 : bit(key, n - 1);
}

void pt_get_key(const pt_node *node, const uint8_t **key, uint32_t *bit_len)
{
    if (!node || !key || !bit_len)
        return;
    *key = node->key;
    *bit_len = node->bit_len;
}

// The sign orders the keys as memcmp does. Zero bits compare equal to anything, and a whole number
// of bytes returns early, so a full-length compare does not read past the key.
int pt_compare_specific_keys(const pt_node *node, const uint8_t *key, uint32_t bits)
{
    uint32_t bytes = bits / 8;
    int c = memcmp(node->key, key, bytes);
    if (c != 0 || bits % 8 == 0)
        return c;
    uint8_t mask = (uint8_t)(0xff << (8 - bits % 8));
    return (int)(node->key[bytes] & mask) - (int)(key[bytes] & mask);
}

int pt_compare_keys(const pt_node *node, const uint8_t *key, uint32_t bit_len)
{
    return node && key && node->bit_len == bit_len && matches(node, key, bit_len) ? 1 : 0;
}

// Returns 0 when the prefix is stored and a code from 1 to 5 when nothing was added. The node
// address of a prefix is not stable, because a later add or delete may move its entry to another
// node.
int pt_add(pt_attr *attr, pt_node **root, uint8_t key_len, uint8_t *key, uint32_t bit_len, void *data)
{
    if (!key || !root || !data)
        return 1;
    if (!*root && key_len > PT_MAX_KEY_LEN)
        return 2;
    if (bit_len > 8u * key_len)
        return 3;
    if (*root && (*root)->key_len != key_len)
        return 4;
    // Writes to the caller's buffer: the host bits are cleared there too.
    pt_maskkey(key_len, key, bit_len);
    pt_node **link = root;
    uint32_t p = 0;
    for (;;) {
        pt_node *n = *link;
        if (!n) {
            pt_node *fresh = pt_malloc(attr, key, key_len, bit_len, data);
            if (!fresh)
                return 5;
            *link = fresh;
            return 0;
        }
        uint32_t end = n->bit_len < bit_len ? n->bit_len : bit_len;
        uint32_t d = first_diff(n->key, key, p, end);
        if (d < end) {
            // Split at d: n becomes the glue node above a copy of itself and
            // the new node.
            pt_node *x = pt_malloc(attr, n->key, key_len, n->bit_len, n->data);
            if (!x)
                return 5;
            pt_node *fresh = pt_malloc(attr, key, key_len, bit_len, data);
            // Both nodes are allocated before n is touched, so running out of nodes leaves the
            // tree as it was.
            if (!fresh) {
                free_node(attr, x);
                return 5;
            }
            x->left = n->left;
            x->right = n->right;
            n->bit_len = d;
            pt_maskkey(key_len, n->key, d);
            n->data = nullptr;
            if (bit(key, d)) {
                n->left = x;
                n->right = fresh;
            } else {
                n->left = fresh;
                n->right = x;
            }
            return 0;
        }
        // The new prefix covers n, so it goes between n and the link that led to it, and n becomes
        // its only child.
        if (bit_len < n->bit_len) {
            pt_node *fresh = pt_malloc(attr, key, key_len, bit_len, data);
            if (!fresh)
                return 5;
            if (bit(n->key, bit_len))
                fresh->right = n;
            else
                fresh->left = n;
            *link = fresh;
            return 0;
        }
        // The same prefix again: the new data replaces the old pointer, which is not released
        // here. This is also how a glue node becomes a real entry.
        if (bit_len == n->bit_len) {
            n->data = data;
            return 0;
        }
        // The bits before this point are known to match, and everything below n shares them, so
        // the next comparison starts here.
        p = n->bit_len;
        link = child_link(n, key);
    }
}

// Returns 4 when the prefix is absent or exists only as a glue node. The entry's data is left to
// the caller, who must fetch it before the call if it needs releasing.
int pt_delete(pt_attr *attr, pt_node **root, const uint8_t *key, uint32_t bit_len)
{
    if (!key || !root)
        return 1;
    if (!*root)
        return 2;
    if (bit_len > 8u * (*root)->key_len)
        return 3;
    bool found = false;
    delete_rec(attr, root, key, bit_len, &found, 0);
    return found ? 0 : 4;
}

pt_node *pt_lookup(pt_node *root, const uint8_t *key, uint32_t bit_len, int exact)
{
    if (!root || !key || bit_len > 8u * root->key_len)
        return nullptr;
    pt_node *best = nullptr;
    for (pt_node *n = root; n;) {
        if (n->bit_len > bit_len)
            break;
        if (!matches(n, key, n->bit_len))
            break;
        if (n->bit_len == bit_len) {
            if (n->data)
                best = n;
            break;
        }
        if (n->data && !exact)
            best = n;
        if (n->bit_len >= 8u * n->key_len)
            break;
        n = child(n, key);
    }
    if (exact && best && best->bit_len != bit_len)
        return nullptr;
    return best;
}

// Collects the real entries on the path that cover the key, shortest prefix first. Once max are
// stored, longer ones are dropped without notice.
uint32_t pt_lookup_return_leafs(pt_node *root, const uint8_t *key, uint8_t bit_len, pt_node **out, uint32_t max,
                                uint32_t *count)
{
    uint32_t k = 0;
    if (root && key && out && bit_len <= 8u * root->key_len) {
        for (pt_node *n = root; n && n->bit_len <= bit_len && matches(n, key, n->bit_len);) {
            if (n->data && k < max)
                out[k++] = n;
            if (n->bit_len == bit_len || n->bit_len >= 8u * n->key_len)
                break;
            n = child(n, key);
        }
    }
    if (count)
        *count = k;
    return k;
}

// Unlike an exact pt_lookup, this also returns a glue node, so the caller must be ready for null
// data.
pt_node *pt_find_pt_node(pt_node *root, const uint8_t *key, uint32_t bit_len)
{
    if (!root || !key)
        return nullptr;
    for (pt_node *n = root; n && n->bit_len <= bit_len && matches(n, key, n->bit_len);) {
        if (n->bit_len == bit_len)
            return n;
        if (n->bit_len >= 8u * n->key_len)
            break;
        n = child(n, key);
    }
    return nullptr;
}

pt_node *pt_lookup_more_specific(pt_node *root, const uint8_t *key, uint32_t bit_len)
{
    if (!root || !key)
        return nullptr;
    return first_real(subtree_of(root, key, bit_len), 0, "pt_get_first_node_recurse");
}

// key and bit_len are both input and output: they give the prefix to search within and receive the
// entry found. A length of 0 starts at the first entry of the whole tree. The key buffer must hold
// a full key, whatever the length.
pt_node *pt_get_first_node(pt_node *root, uint8_t *key, uint32_t *bit_len, pt_parent_stack *stack)
{
    if (!root || !key || !bit_len)
        return nullptr;
    pt_node *n = pt_lookup_more_specific(root, key, *bit_len);
    if (!n)
        return nullptr;
    if (stack && !pt_push_path(stack, root, n))
        return nullptr;
    copy_out(n, key, bit_len);
    return n;
}

pt_node *pt_get_next_node(pt_node *root, uint8_t *key, uint32_t *bit_len, pt_parent_stack *stack)
{
    if (!root || !key || !bit_len)
        return nullptr;
    pt_node *n = nullptr;
    // The stack holds plain node pointers, so the tree must not change between steps that use it.
    // Without a stack the search restarts from the key, which also works after that entry has been
    // deleted.
    if (stack && stack->current) {
        for (n = stack_advance(stack); n && !n->data; n = stack_advance(stack)) {
        }
    } else {
        n = next_lookup(root, key, *bit_len, 0);
        if (n && stack && !pt_push_path(stack, root, n))
            return nullptr;
    }
    if (!n)
        return nullptr;
    copy_out(n, key, bit_len);
    return n;
}

void pt_walk(pt_node *root, pt_walk_fn fn, void *arg)
{
    if (fn)
        walk_rec(root, fn, arg, 0);
}

void pt_walk_after_match(pt_node *root, const uint8_t *key, uint32_t bit_len, pt_walk_fn fn, void *arg)
{
    if (root && key && fn)
        walk_rec(subtree_of(root, key, bit_len), fn, arg, 0);
}

// Here a nonzero callback result means delete this entry, not stop. The function returns 0 only
// when the depth limit was hit, and 1 otherwise.
int pt_walk_with_delete(pt_attr *attr, pt_node **link, pt_walk_fn fn, void *arg, uint32_t depth)
{
    if (!link || !*link || !fn)
        return 1;
    if (depth >= PT_MAX_DEPTH) {
        PT_CORRUPT("pt_walk_with_delete");
        return 0;
    }
    // A deleted node's place may be taken by its only child: visit it again.
    for (;;) {
        pt_node *n = *link;
        if (!n)
            return 1;
        if (!n->data || !fn(n, arg))
            break;
        // A copy is needed because delete_rec may overwrite n->key, or free n, while the key is
        // still in use.
        uint8_t key[PT_MAX_KEY_LEN];
        memcpy(key, n->key, n->key_len);
        bool found = false;
        delete_rec(attr, link, key, n->bit_len, &found, depth);
        if (!found)
            break;
    }
    pt_node *n = *link;
    if (!n)
        return 1;
    if (!pt_walk_with_delete(attr, &n->left, fn, arg, depth + 1) ||
        !pt_walk_with_delete(attr, &n->right, fn, arg, depth + 1))
        return 0;
    // The recursion above may have emptied one or both sides of a glue node, so it is checked
    // after the children. The remaining child, or null, moves up into the link.
    if (!n->data && (!n->left || !n->right)) {
        pt_node *only = n->left ? n->left : n->right;
        *link = only;
        free_node(attr, n);
    }
    return 1;
}

// Releases data through the callback but frees no node; pt_clear does the reverse and frees the
// nodes without looking at their data. To drop both, call this one first.
void pt_destroy(pt_node *root, pt_walk_fn fn, void *arg)
{
    if (fn)
        destroy_rec(root, fn, arg, 0);
}

void pt_clear(pt_attr *attr, pt_node **root)
{
    if (!root)
        return;
    clear_rec(attr, *root, 0);
    *root = nullptr;
}

void pt_get_stats(pt_node *root, pt_stats *stats)
{
    if (!stats)
        return;
    memset(stats, 0, sizeof *stats);
    stats_rec(root, stats, 0);
}
