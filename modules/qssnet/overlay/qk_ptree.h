// A patricia tree of bit-string prefixes (path-compressed bitwise trie):
// keys of a fixed byte length per tree (at most 64), bits numbered from the
// most significant bit of the first byte, one opaque data pointer per real
// node (null: a glue node joining two subtrees). No locking: callers
// serialise access. Tree order is pre-order (node, left, right): keys
// ascending, a covering prefix before the prefixes it covers.
#pragma once
#include <cstdint>

#include "qk_mempool.h"

inline constexpr uint32_t PT_MAX_KEY_LEN = 64;
inline constexpr uint32_t PT_STACK_MAX = 512;
inline constexpr uint32_t PT_MAX_DEPTH = 512;

struct pt_node {
    pt_node *left;
    pt_node *right;
    void *data;
    uint32_t bit_len;
    uint8_t key_len;
    uint8_t key[];  // key_len bytes, every bit at or after bit_len clear
};
static_assert(sizeof(pt_node) == 32);

struct pt_attr {
    qk_mempool_t *pool;
    uint32_t max;
    uint32_t key_len;
};

struct pt_parent_stack {
    uint32_t count;
    pt_node *current;
    pt_node *nodes[PT_STACK_MAX];
};

struct pt_stats {
    uint32_t nodes;
    uint32_t leaves;
    uint32_t internal;
    uint32_t real;
    uint32_t real_leaves;
};
static_assert(sizeof(pt_stats) == 20);

// Walk callbacks: non-zero stops a walk (or, for the walk with delete and
// pt_destroy, selects the node).
typedef int (*pt_walk_fn)(pt_node *node, void *arg);

pt_attr *pt_attr_create(pt_attr *attr, const char *name, uint8_t key_len, uint32_t max_nodes, uint32_t prealloc);
int pt_attr_destroy(pt_attr *attr);
pt_node *pt_malloc(pt_attr *attr, const uint8_t *key, uint8_t key_len, uint32_t bit_len, void *data);
void pt_maskkey(uint32_t key_len, uint8_t *key, uint32_t bit_len);
uint32_t pt_testbit(const uint8_t *key, uint32_t bit);  // bit counted from 1
void pt_get_key(const pt_node *node, const uint8_t **key, uint32_t *bit_len);
int pt_compare_specific_keys(const pt_node *node, const uint8_t *key, uint32_t bits);
int pt_compare_keys(const pt_node *node, const uint8_t *key, uint32_t bit_len);

int pt_add(pt_attr *attr, pt_node **root, uint8_t key_len, uint8_t *key, uint32_t bit_len, void *data);
int pt_delete(pt_attr *attr, pt_node **root, const uint8_t *key, uint32_t bit_len);
pt_node *pt_lookup(pt_node *root, const uint8_t *key, uint32_t bit_len, int exact);
// Every real node covering key up to bit_len, shortest first, into out
// (room for max); the number found.
uint32_t pt_lookup_return_leafs(pt_node *root, const uint8_t *key, uint8_t bit_len, pt_node **out, uint32_t max,
                                uint32_t *count);
pt_node *pt_find_pt_node(pt_node *root, const uint8_t *key, uint32_t bit_len);
pt_node *pt_lookup_more_specific(pt_node *root, const uint8_t *key, uint32_t bit_len);
pt_node *pt_get_first_node(pt_node *root, uint8_t *key, uint32_t *bit_len, pt_parent_stack *stack);
pt_node *pt_get_next_node(pt_node *root, uint8_t *key, uint32_t *bit_len, pt_parent_stack *stack);
void pt_walk(pt_node *root, pt_walk_fn fn, void *arg);
void pt_walk_after_match(pt_node *root, const uint8_t *key, uint32_t bit_len, pt_walk_fn fn, void *arg);
int pt_walk_with_delete(pt_attr *attr, pt_node **link, pt_walk_fn fn, void *arg, uint32_t depth);
void pt_destroy(pt_node *root, pt_walk_fn fn, void *arg);
void pt_clear(pt_attr *attr, pt_node **root);
void pt_get_stats(pt_node *root, pt_stats *stats);
