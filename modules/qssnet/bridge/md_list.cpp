// Multi-destination lists: per LTL a chain of contexts in ascending id order,
// each a bitmap of member LTLs, under one lock.
#include <cstring>

#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_lock.h"
#include "bridge/qk_mac_table.h"
#include "bridge/qk_md_list.h"

namespace {

// Keeps sets of member numbers, one for each pair of LTL and context id. md_table is indexed by
// LTL and holds the chain heads, and two bitmaps beside it record which dynamic LTLs are taken and
// which LTLs are dirty. qk_md_list_init must come before use and qk_md_list_exit after the last
// use, since the exit frees the chains without taking md_lock. Callers step through contexts with
// qk_md_get_next_l2_ctx_id and through members with qk_pixm_next_list_entry, where 0 ends the
// walk.
constexpr uint32_t MD_WORDS = (QK_MD_MAX_MEMBER + 64) / 64;
constexpr uint32_t MD_LTLS = QK_MD_LAST_LTL - QK_MD_FIRST_LTL + 1;

struct md_ctx {
    md_ctx *next;
    uint32_t id;
    // Equals the number of set bits, so it may change only when a bit does.
    uint32_t count;
    // Members run from 0 to QK_MD_MAX_MEMBER inclusive: a maximum of 127 needs two words, 128
    // needs three.
    uint64_t bits[MD_WORDS];
};

md_ctx **md_table;  // MD_LTLS heads
qk_spinlock_t md_lock;
// The dynamic pool's LTLs: taken and dirty marks, one bit per LTL.
constexpr uint32_t MD_DYN_LTLS = QK_MD_LAST_LTL - QK_MD_FIRST_DYN_LTL + 1;
uint64_t md_dyn_taken[(MD_DYN_LTLS + 63) / 64];
uint64_t md_dirty[(MD_LTLS + 63) / 64];

md_ctx **md_head(uint32_t ltl)
{
    if (md_table == nullptr || ltl < QK_MD_FIRST_LTL || ltl > QK_MD_LAST_LTL)
        return nullptr;
    return &md_table[ltl - QK_MD_FIRST_LTL];
}

md_ctx *md_find(md_ctx **head, uint32_t id)
{
    // The caller holds md_lock. Ids ascend, so the search stops at the first larger one.
    for (md_ctx *c = *head; c != nullptr && c->id <= id; c = c->next)
        if (c->id == id)
            return c;
    return nullptr;
}

void md_free_chain(md_ctx **head)
{
    md_ctx *c = *head;
    *head = nullptr;
    while (c != nullptr) {
        md_ctx *next = c->next;
        qk_table_free(c);
        c = next;
    }
}

}  // namespace

uint32_t qk_md_list_init(void)
{
    if (md_table != nullptr)
        return 0;
    md_table = static_cast<md_ctx **>(qk_table_alloc(MD_LTLS * (uint32_t)sizeof(md_ctx *)));
    if (md_table == nullptr)
        return 1;
    memset(md_table, 0, MD_LTLS * sizeof(md_ctx *));
    if (md_lock.handle == nullptr)
        qk_spin_lock_init(&md_lock, QK_LOCK_RANK_LIST);
    return 0;
}

void qk_md_list_exit(void)
{
    if (md_table == nullptr)
        return;
    for (uint32_t i = 0; i < MD_LTLS; i++)
        md_free_chain(&md_table[i]);
    qk_table_free(md_table);
    md_table = nullptr;
    memset(md_dyn_taken, 0, sizeof(md_dyn_taken));
    memset(md_dirty, 0, sizeof(md_dirty));
    qk_spin_lock_destroy(&md_lock);
}

uint32_t qk_pixm_list_ltl_alloc(uint32_t, uint32_t *ltl)
{
    if (ltl == nullptr || md_table == nullptr)
        return 1;
    qk_spin_lock(&md_lock);
    for (uint32_t w = 0; w < (MD_DYN_LTLS + 63) / 64; w++) {
        if (md_dyn_taken[w] == ~0ull)
            continue;
        // The lowest clear bit is the first free LTL: a word ending in binary 0111 gives bit 3.
        uint32_t b = (uint32_t)__builtin_ctzll(~md_dyn_taken[w]);
        uint32_t i = w * 64 + b;
        // The last word can have more bits than there are LTLs. With 100 LTLs the two words hold
        // 128 bits, and reaching index 100 means the pool is full.
        if (i >= MD_DYN_LTLS)
            break;
        md_dyn_taken[w] |= 1ull << b;
        qk_spin_unlock(&md_lock);
        *ltl = QK_MD_FIRST_DYN_LTL + i;
        return 0;
    }
    qk_spin_unlock(&md_lock);
    return 1;
}

void qk_pixm_list_ltl_free(uint32_t ltl, uint32_t)
{
    if (ltl < QK_MD_FIRST_DYN_LTL || ltl > QK_MD_LAST_LTL || md_table == nullptr)
        return;
    // The chain is emptied while the LTL is still marked taken, so its next owner does not inherit
    // old members. The call takes md_lock itself and so comes before the lock below.
    qk_pixm_clear_all_list_entry(ltl);
    // Taken bits count from the first dynamic LTL, dirty bits from the first LTL of the whole
    // range.
    uint32_t i = ltl - QK_MD_FIRST_DYN_LTL, d = ltl - QK_MD_FIRST_LTL;
    qk_spin_lock(&md_lock);
    md_dyn_taken[i / 64] &= ~(1ull << (i % 64));
    md_dirty[d / 64] &= ~(1ull << (d % 64));
    qk_spin_unlock(&md_lock);
}

uint32_t qk_pixm_dyn_ltls_in_use(void)
{
    uint32_t n = 0;
    qk_spin_lock(&md_lock);
    for (uint64_t w : md_dyn_taken)
        n += (uint32_t)__builtin_popcountll(w);
    qk_spin_unlock(&md_lock);
    return n;
}

static void md_dirty_set(uint32_t ltl, bool on)
{
    if (ltl < QK_MD_FIRST_LTL || ltl > QK_MD_LAST_LTL)
        return;
    // An LTL 70 past the first one lands in word 1, bit 6.
    uint32_t d = ltl - QK_MD_FIRST_LTL;
    __atomic_fetch_and(&md_dirty[d / 64], ~(1ull << (d % 64)), __ATOMIC_RELAXED);
    if (on)
        __atomic_fetch_or(&md_dirty[d / 64], 1ull << (d % 64), __ATOMIC_RELAXED);
}

void qk_pixm_lltl_set_dirty_bit(uint32_t ltl)
{
    md_dirty_set(ltl, true);
}

void qk_pixm_lltl_clear_dirty_bit(uint32_t ltl)
{
    md_dirty_set(ltl, false);
}

uint32_t qk_pixm_lltl_is_dirty(uint32_t ltl)
{
    if (ltl < QK_MD_FIRST_LTL || ltl > QK_MD_LAST_LTL)
        return 0;
    uint32_t d = ltl - QK_MD_FIRST_LTL;
    return (uint32_t)((__atomic_load_n(&md_dirty[d / 64], __ATOMIC_RELAXED) >> (d % 64)) & 1);
}

uint32_t qk_pixm_add_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id)
{
    md_ctx **head = md_head(ltl);
    if (head == nullptr || member > QK_MD_MAX_MEMBER)
        return 1;
    qk_spin_lock(&md_lock);
    md_ctx *c = md_find(head, ctx_id);
    if (c == nullptr) {
        c = static_cast<md_ctx *>(qk_table_alloc(sizeof(md_ctx)));
        if (c == nullptr) {
            qk_spin_unlock(&md_lock);
            return 1;
        }
        memset(c, 0, sizeof(*c));
        c->id = ctx_id;
        md_ctx **at = head;
        // Following the links rather than the nodes lets the same store insert at the head or
        // further on. With ids 3 and 9 present, 5 stops at the link to 9. md_find has already
        // ruled out an equal id.
        while (*at != nullptr && (*at)->id < ctx_id)
            at = &(*at)->next;
        c->next = *at;
        *at = c;
    }
    uint64_t bit = 1ull << (member % 64);
    // Adding a member twice succeeds and counts it once.
    if (!(c->bits[member / 64] & bit)) {
        c->bits[member / 64] |= bit;
        c->count++;
    }
    qk_spin_unlock(&md_lock);
    return 0;
}

uint32_t qk_pixm_del_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id)
{
    md_ctx **head = md_head(ltl);
    if (head == nullptr || member > QK_MD_MAX_MEMBER)
        return 1;
    qk_spin_lock(&md_lock);
    md_ctx *c = md_find(head, ctx_id);
    uint64_t bit = 1ull << (member % 64);
    uint32_t r = 1;
    // An absent member or context gives 1. A context that loses its last member stays in the chain
    // with a count of 0.
    if (c != nullptr && (c->bits[member / 64] & bit)) {
        c->bits[member / 64] &= ~bit;
        c->count--;
        r = 0;
    }
    qk_spin_unlock(&md_lock);
    return r;
}

void qk_pixm_clear_list_entry(uint32_t ltl, uint32_t ctx_id)
{
    md_ctx **head = md_head(ltl);
    if (head == nullptr)
        return;
    qk_spin_lock(&md_lock);
    md_ctx *c = md_find(head, ctx_id);
    if (c != nullptr) {
        // The context itself stays, unlike in qk_pixm_clear_all_list_entry, which frees the whole
        // chain.
        memset(c->bits, 0, sizeof(c->bits));
        c->count = 0;
    }
    qk_spin_unlock(&md_lock);
}

void qk_pixm_clear_all_list_entry(uint32_t ltl)
{
    md_ctx **head = md_head(ltl);
    if (head == nullptr)
        return;
    qk_spin_lock(&md_lock);
    md_free_chain(head);
    qk_spin_unlock(&md_lock);
}

uint32_t qk_pixm_next_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id)
{
    md_ctx **head = md_head(ltl);
    if (head == nullptr)
        return 0;
    qk_spin_lock(&md_lock);
    md_ctx *c = md_find(head, ctx_id);
    uint32_t next = 0;
    if (c != nullptr) {
        // Member 0 starts the walk and is itself a member only as "none".
        for (uint32_t m = member + 1; m <= QK_MD_MAX_MEMBER; m++) {
            // The shift drops members below m, so the lowest set bit is the distance to the next
            // one. With 10 and 70 set and member 5, m is 6 and the distance 4, which gives 10.
            uint64_t w = c->bits[m / 64] >> (m % 64);
            if (w == 0) {
                // Moves to the word's last bit, so the loop's increment enters the next word at
                // bit 0.
                m = (m / 64) * 64 + 63;
                continue;
            }
            next = m + (uint32_t)__builtin_ctzll(w);
            break;
        }
    }
    qk_spin_unlock(&md_lock);
    return next;
}

uint32_t qk_pixm_count_list_entry(uint32_t ltl, uint32_t ctx_id)
{
    md_ctx **head = md_head(ltl);
    if (head == nullptr)
        return 0xffffffffu;
    qk_spin_lock(&md_lock);
    md_ctx *c = md_find(head, ctx_id);
    // All ones means there is no such context; 0 means one without members.
    uint32_t n = c != nullptr ? c->count : 0xffffffffu;
    qk_spin_unlock(&md_lock);
    return n;
}

uint32_t qk_md_get_next_l2_ctx_id(uint32_t ltl, uint32_t ctx_id)
{
    md_ctx **head = md_head(ltl);
    if (head == nullptr)
        return 0;
    qk_spin_lock(&md_lock);
    uint32_t next = 0;
    // The given id need not exist. With ids 3 and 9, passing 0 gives 3, 3 gives 9 and 9 gives 0. A
    // context with id 0 is never returned, as no id lies below it.
    for (md_ctx *c = *head; c != nullptr; c = c->next)
        if (c->id > ctx_id) {
            next = c->id;
            break;
        }
    qk_spin_unlock(&md_lock);
    return next;
}
