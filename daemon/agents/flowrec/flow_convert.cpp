// Field conversions: the check registry, the actions and action lists, the
// chunk pools and the default conversions (TOS to DSCP and precedence).
#include "flow_convert.h"

#include <cstdio>
#include <cstring>

#include "flow_field.h"
#include "qk_nf_heap.h"

namespace {

// Turns a request for an exported field into actions on a caller's list. flow_convert_check copies
// the field straight across when the source definition has it, and otherwise runs the checks
// registered for it; the default checks end in flow_convert_add_copy, which creates an action,
// sets it up and links it. The first flow_convert_register builds the pools and the registry list,
// so actions and action lists can be created only after it. flow_convert_exit drops them again, so
// actions and lists must be deleted before that call.
qklist_header flow_convert_list;
uint32_t flow_convert_initialised;
chunk_st *convert_entry_chunk;
chunk_st *convert_action_chunk;
chunk_st *convert_action_list_chunk;

// One derivation: the exported field is the one-byte source field "from", shifted right by "shift"
// bits. A TOS byte of 184 (binary 10111000) gives DSCP 184 >> 2 = 46 and precedence 184 >> 5 = 5.
// No mask is needed, because the wanted bits are the top ones of the byte.
struct default_row {
    uint32_t exported;
    uint32_t from;
    uint32_t shift;
};

// Each exported field may stand in one row only: flow_convert_default_check stops at the first
// match, and flow_convert_default_init registers the check once per row.
const default_row default_rows[6] = {
    {FLOW_FIELD_IPV4_DSCP, FLOW_FIELD_IPV4_TOS, 2},          {FLOW_FIELD_IPV4_PREC, FLOW_FIELD_IPV4_TOS, 5},
    {FLOW_FIELD_IPV6_DSCP, FLOW_FIELD_IPV6_TRAFFIC_CLASS, 2}, {FLOW_FIELD_IPV6_PREC, FLOW_FIELD_IPV6_TRAFFIC_CLASS, 5},
    {FLOW_FIELD_IP_DSCP, FLOW_FIELD_IP_TOS, 2},              {FLOW_FIELD_IP_PREC, FLOW_FIELD_IP_TOS, 5},
};

// Also the undo step of registry_init, where the pools not yet created are still null. Resetting
// the pointers makes chunk_malloc return null from then on, so a late create fails instead of
// using a freed pool.
void destroy_pools(void)
{
    chunk_destroy(convert_entry_chunk);
    chunk_destroy(convert_action_chunk);
    chunk_destroy(convert_action_list_chunk);
    convert_entry_chunk = convert_action_chunk = convert_action_list_chunk = nullptr;
}

// Creates the three pools and then the registry list, undoing the earlier steps when a later one
// fails. The flag is set last, so after a failure the next flow_convert_register starts again from
// the beginning.
int registry_init(void)
{
    // The messages carry the name of the caller, since this runs only as the first step of
    // flow_convert_register.
    const char *fn = "flow_convert_register";
    convert_entry_chunk = chunk_create(sizeof(flow_convert_list_entry_st), 10, 1, 0, "Flow Convert Chunk");
    if (!convert_entry_chunk) {
        QK_NF_ERR("%s: chunk create failed for flow_convert_list_entry_st, returning", fn);
        return 1;
    }
    convert_action_chunk = chunk_create(sizeof(flow_convert_action_st), 10, 1, 0, "Flow Convert Action Chunk");
    if (!convert_action_chunk) {
        QK_NF_ERR("%s: chunk create failed for flow_convert_action_st, returning", fn);
        destroy_pools();
        return 1;
    }
    convert_action_list_chunk =
        chunk_create(sizeof(flow_convert_action_list_st), 10, 1, 0, "Flow Convert Action List Chunk");
    if (!convert_action_list_chunk) {
        QK_NF_ERR("%s: chunk create failed for flow_convert_action_list_st, returning", fn);
        destroy_pools();
        return 1;
    }
    if (!qk_list_create(&flow_convert_list, 0, "Flow Convert List", 0)) {
        QK_NF_ERR("%s: qk_list_create failed for flow_convert_list, returning", fn);
        destroy_pools();
        return 8;
    }
    flow_convert_initialised = 1;
    return 0;
}

// An out-of-range value as "?%u?" in the library's shared 12-character buffer.
const char *illegal(uint32_t n)
{
    // The largest value, 4294967295, takes ten digits, two question marks and a terminator: 13
    // bytes, which fit here. The result lives in one shared buffer, so the next out-of-range value
    // overwrites it; use or copy the string before asking for another.
    char text[16];
    snprintf(text, sizeof text, "?%u?", n);
    memcpy(flow_def_enums_short_illegal_str, text, sizeof flow_def_enums_short_illegal_str - 1);
    flow_def_enums_short_illegal_str[sizeof flow_def_enums_short_illegal_str - 1] = 0;
    return flow_def_enums_short_illegal_str;
}

// Guards the copy-only setters: a null action and one of another type are both refused.
bool is_copy(const flow_convert_action_st *a)
{
    return a && a->action == FLOW_CONVERT_ACTION_COPY;
}

// Every type setter starts here, so nothing of an earlier type survives, be it a mask, a shift or
// a function pointer. The link is saved around the memset because the action may already be on a
// list, and zeroing it would cut the chain there.
void clear_action(flow_convert_action_st *a, uint32_t type)
{
    qklist_element keep = a->link;
    memset(a, 0, sizeof *a);
    a->link = keep;
    a->action = type;
}

}  // namespace

// Chunks ----------------------------------------------------------------------------

chunk_st *chunk_create(uint32_t size, uint32_t count, uint32_t w1, uint32_t w2, const char *name)
{
    // Only a descriptor is allocated, with no blocks set aside. The count and the two words are
    // just stored, so count does not limit how many blocks chunk_malloc hands out. The name is
    // kept as a pointer and must outlive the pool.
    auto *c = static_cast<chunk_st *>(qk_nf_heap_alloc("chunk_create", QK_NF_MEM_CHUNK, sizeof(chunk_st)));
    if (!c)
        return nullptr;
    c->size = size;
    c->count = count;
    c->w1 = w1;
    c->w2 = w2;
    c->name = name;
    return c;
}

void *chunk_malloc(chunk_st *pool)
{
    // A null pool yields null, which is how creating an action before the first registration ends
    // in status 1 rather than a crash.
    return pool ? qk_nf_heap_alloc("chunk_malloc", QK_NF_MEM_CHUNK, pool->size) : nullptr;
}

// Returns 1 when a block was released and 0 when either argument is null, the reverse of the
// 0-for-success status used by the conversion functions.
int chunk_free(chunk_st *pool, void *block)
{
    if (!pool || !block)
        return 0;
    qk_nf_heap_free("chunk_free", QK_NF_MEM_CHUNK, block);
    return 1;
}

// Releases the descriptor alone. Blocks taken from the pool are separate heap allocations and have
// to go back through chunk_free first, while the pool pointer is still set.
void chunk_destroy(chunk_st *pool)
{
    qk_nf_heap_free("chunk_destroy", QK_NF_MEM_CHUNK, pool);
}

// Registry --------------------------------------------------------------------------

int flow_convert_register(uint32_t field, flow_convert_check_fn check)
{
    // The registry is built on first use, so there is no separate init call to make before
    // registering.
    if (!flow_convert_initialised) {
        int rc = registry_init();
        if (rc)
            return rc;
    }
    auto *e = static_cast<flow_convert_list_entry_st *>(chunk_malloc(convert_entry_chunk));
    if (!e)
        return 1;
    e->field = field;
    e->check = check;
    // The entry itself is passed as the element's data, which is what the walks read back through
    // l->data. Duplicates are not looked for: registering the same pair twice makes two entries,
    // and each needs its own unregister.
    if (!flow_convert_list.action->enqueue(&flow_convert_list, &e->link, e)) {
        chunk_free(convert_entry_chunk, e);
        return 1;
    }
    return 0;
}

// Both the field and the function must match, since several checks may serve one field. One entry
// is removed per call, and 4 means none matched or the registry is not set up.
int flow_convert_unregister(uint32_t field, flow_convert_check_fn check)
{
    for (qklist_element *l = flow_convert_initialised ? flow_convert_list.head : nullptr; l; l = l->next) {
        auto *e = static_cast<flow_convert_list_entry_st *>(l->data);
        if (e->field == field && e->check == check) {
            // The entry must leave the list before its block is freed. Returning straight away
            // matters too, as the loop would otherwise read l->next from the freed entry.
            flow_convert_list.action->remove(&flow_convert_list, &e->link, e);
            chunk_free(convert_entry_chunk, e);
            return 0;
        }
    }
    return 4;
}

void flow_convert_exit(void)
{
    if (!flow_convert_initialised)
        return;
    // Entries go back while their pool still exists; after destroy_pools, chunk_free would ignore
    // them. Clearing the flag at the end lets a later flow_convert_register build everything anew.
    while (void *e = flow_convert_list.action->dequeue(&flow_convert_list))
        chunk_free(convert_entry_chunk, e);
    qk_list_destroy(&flow_convert_list);
    destroy_pools();
    flow_convert_initialised = 0;
}

// Adds what is needed to produce the field in dst from a record laid out as src. Returns 0 once an
// action source is found, 2 for a null argument, and 4 when no registered check succeeds.
int flow_convert_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                       const flow_def_st *dst)
{
    if (!list || !src || !dst) {
        QK_NF_ERR("%s: Invalid arg returning", __func__);
        return 2;
    }
    // A field present in the source wins over every registered check. The number of bytes copied
    // is the size the field has in the destination, and with a shift of 0 the 8-byte limit of the
    // shift setters does not apply.
    if (flow_def_get_field(src, field)) {
        uint32_t size = 0;
        int rc = flow_def_get_field_size(dst, field, &size);
        if (rc) {
            QK_NF_ERR("flow_def_get_field_size failed %d", rc);
            return rc;
        }
        return flow_convert_add_copy(list, src, field, dst, field, size, 0);
    }
    for (qklist_element *l = flow_convert_initialised ? flow_convert_list.head : nullptr; l; l = l->next) {
        auto *e = static_cast<flow_convert_list_entry_st *>(l->data);
        // The first check to return 0 ends the search. Any other status, errors included, only
        // moves on to the next entry, so a caller sees 4 and not the status of the check that
        // failed.
        if (e->field == field && e->check(field, list, src, dst) == 0)
            return 0;
    }
    QK_NF_DBG("%s(%d): dest field not found: returning", __func__, __LINE__);
    return 4;
}

int flow_convert_add_copy(flow_convert_action_list_st *list, const flow_def_st *src, uint32_t src_field,
                          const flow_def_st *dst, uint32_t dst_field, uint32_t size, uint32_t shift)
{
    uint32_t so = 0, doff = 0;
    // A source field that is absent is an ordinary outcome for a check trying its luck, so this
    // status is passed back without an error message, unlike the failures below.
    int rc = flow_def_get_field_offset(src, src_field, &so);
    if (rc)
        return rc;
    rc = flow_def_get_field_offset(dst, dst_field, &doff);
    if (rc) {
        QK_NF_ERR("flow_def_get_field_offset failed %d", rc);
        return rc;
    }
    flow_convert_action_st *a = nullptr;
    rc = flow_convert_action_create(&a);
    if (rc) {
        QK_NF_ERR("flow_convert_action_create failed %d", rc);
        return rc;
    }
    // The copy has to be set before the shift: the shift setter accepts only a copy action, and
    // setting the copy clears any shift. A non-zero shift also requires a size of at most 8 bytes.
    rc = flow_convert_action_set_copy(a, so, doff, size);
    if (!rc && shift)
        rc = flow_convert_action_set_copy_right_shift(a, shift);
    if (rc)
        QK_NF_ERR("flow_convert_action_set_copy failed %d", rc);
    if (!rc) {
        rc = flow_convert_action_list_add_action(list, a);
        if (rc)
            QK_NF_ERR("flow_convert_action_list_add_action failed %d", rc);
    }
    // Until it is linked the action belongs to this function, so any failure after its creation
    // must release it. Once the list has accepted it, the list's owner is responsible for it.
    if (rc)
        flow_convert_action_delete(&a);
    return rc;
}

// Follows the same steps as flow_convert_add_copy but records no size, so fn itself must know how
// many bytes to read and write at the two offsets. A null fn gives 2, and the new action is
// released.
int flow_convert_add_simple(flow_convert_action_list_st *list, const flow_def_st *src, uint32_t src_field,
                            const flow_def_st *dst, uint32_t dst_field, flow_convert_simple_fn fn)
{
    uint32_t so = 0, doff = 0;
    int rc = flow_def_get_field_offset(src, src_field, &so);
    if (rc)
        return rc;
    rc = flow_def_get_field_offset(dst, dst_field, &doff);
    if (rc)
        return rc;
    flow_convert_action_st *a = nullptr;
    rc = flow_convert_action_create(&a);
    if (rc)
        return rc;
    rc = flow_convert_action_set_simple_func(a, fn, so, doff);
    if (!rc)
        rc = flow_convert_action_list_add_action(list, a);
    if (rc)
        flow_convert_action_delete(&a);
    return rc;
}

// Actions -----------------------------------------------------------------------------

int flow_convert_action_create(flow_convert_action_st **out)
{
    if (!out)
        return 2;
    *out = static_cast<flow_convert_action_st *>(chunk_malloc(convert_action_chunk));
    return *out ? 0 : 1;
}

// An action still on a list is refused with 3, because freeing it would leave the list pointing at
// freed memory; take it off with flow_convert_action_list_remove_action first. On success the
// caller's pointer is cleared.
int flow_convert_action_delete(flow_convert_action_st **a)
{
    if (!a || !*a)
        return 2;
    if ((*a)->link.list)
        return 3;
    chunk_free(convert_action_chunk, *a);
    *a = nullptr;
    return 0;
}

int flow_convert_action_set_zero(flow_convert_action_st *a, uint32_t dst, uint32_t size)
{
    if (!a)
        return 2;
    clear_action(a, FLOW_CONVERT_ACTION_ZERO);
    a->dst_offset = dst;
    a->size = size;
    return 0;
}

int flow_convert_action_set_copy(flow_convert_action_st *a, uint32_t src, uint32_t dst, uint32_t size)
{
    if (!a)
        return 2;
    clear_action(a, FLOW_CONVERT_ACTION_COPY);
    a->src_offset = src;
    a->dst_offset = dst;
    a->size = size;
    return 0;
}

int flow_convert_action_set_simple_func(flow_convert_action_st *a, flow_convert_simple_fn fn, uint32_t src,
                                        uint32_t dst)
{
    if (!a || !fn)
        return 2;
    clear_action(a, FLOW_CONVERT_ACTION_SIMPLE_FUNC);
    a->simple_fn = fn;
    a->src_offset = src;
    a->dst_offset = dst;
    return 0;
}

// Records no offsets: the callback type takes both definitions, so the function can find its
// fields itself. The argument is stored as a bare pointer and must stay valid as long as the
// action may be run.
int flow_convert_action_set_complex_func(flow_convert_action_st *a, flow_convert_complex_fn fn, void *arg)
{
    if (!a || !fn)
        return 2;
    clear_action(a, FLOW_CONVERT_ACTION_COMPLEX_FUNC);
    a->complex_fn = fn;
    a->complex_arg = arg;
    return 0;
}

// The mask is 64 bits wide, hence the limit of 8 bytes. Call this after
// flow_convert_action_set_copy, which resets the mask to 0.
int flow_convert_action_set_copy_mask(flow_convert_action_st *a, uint64_t mask)
{
    if (!is_copy(a) || a->size > 8)
        return 2;
    a->mask = mask;
    return 0;
}

int flow_convert_action_set_copy_left_shift(flow_convert_action_st *a, uint32_t n)
{
    if (!is_copy(a) || a->size > 8)
        return 2;
    // An action shifts one way at most, so setting either direction clears the other.
    a->left_shift = n;
    a->right_shift = 0;
    return 0;
}

int flow_convert_action_set_copy_right_shift(flow_convert_action_st *a, uint32_t n)
{
    if (!is_copy(a) || a->size > 8)
        return 2;
    a->right_shift = n;
    a->left_shift = 0;
    return 0;
}

int flow_convert_action_set_copy_bitwise(flow_convert_action_st *a, uint32_t mode)
{
    // Unlike the mask and the shifts, the mode is accepted for a copy of any size, and its value
    // is stored unchecked; an unknown one shows up as "?n?" when printed.
    if (!is_copy(a))
        return 2;
    a->bitwise = mode;
    return 0;
}

// A null action reads as 0, the invalid type. The getters below do not compare the type, so ask
// for it here first to know which of them gives meaningful values.
uint32_t flow_convert_action_get_action(const flow_convert_action_st *a) { return a ? a->action : 0; }

int flow_convert_action_get_simple_func(const flow_convert_action_st *a, flow_convert_simple_fn *fn, uint32_t *src,
                                        uint32_t *dst)
{
    if (!a || !fn || !src || !dst)
        return 2;
    *fn = a->simple_fn;
    *src = a->src_offset;
    *dst = a->dst_offset;
    return 0;
}

int flow_convert_action_get_complex_func(const flow_convert_action_st *a, flow_convert_complex_fn *fn, void **arg)
{
    if (!a || !fn || !arg)
        return 2;
    *fn = a->complex_fn;
    *arg = a->complex_arg;
    return 0;
}

int flow_convert_action_get_copy(const flow_convert_action_st *a, uint32_t *src, uint32_t *dst, uint32_t *size)
{
    if (!a || !src || !dst || !size)
        return 2;
    *src = a->src_offset;
    *dst = a->dst_offset;
    *size = a->size;
    return 0;
}

int flow_convert_action_get_copy_mask(const flow_convert_action_st *a, uint64_t *mask)
{
    if (!a || !mask)
        return 2;
    *mask = a->mask;
    return 0;
}

int flow_convert_action_get_copy_left_shift(const flow_convert_action_st *a, uint32_t *n)
{
    if (!a || !n)
        return 2;
    *n = a->left_shift;
    return 0;
}

int flow_convert_action_get_copy_right_shift(const flow_convert_action_st *a, uint32_t *n)
{
    if (!a || !n)
        return 2;
    *n = a->right_shift;
    return 0;
}

int flow_convert_action_get_copy_bitwise(const flow_convert_action_st *a, uint32_t *mode)
{
    if (!a || !mode)
        return 2;
    *mode = a->bitwise;
    return 0;
}

int flow_convert_action_get_zero(const flow_convert_action_st *a, uint32_t *dst, uint32_t *size)
{
    if (!a || !dst || !size)
        return 2;
    *dst = a->dst_offset;
    *size = a->size;
    return 0;
}

// On failure the caller's pointer is left null, so it never refers to a half-made list. The pool
// comes from the registry set-up, and without it this returns 1.
int flow_convert_action_list_create(flow_convert_action_list_st **out)
{
    if (!out)
        return 2;
    *out = static_cast<flow_convert_action_list_st *>(chunk_malloc(convert_action_list_chunk));
    if (!*out) {
        QK_NF_ERR("%s: chunk malloc failed", __func__);
        return 1;
    }
    if (!qk_list_create(&(*out)->list, 0, "Flow Convert Action List", 0)) {
        QK_NF_ERR("%s: qk_list_create failed", __func__);
        chunk_free(convert_action_list_chunk, *out);
        *out = nullptr;
        return 1;
    }
    return 0;
}

int flow_convert_action_list_delete(flow_convert_action_list_st **list)
{
    if (!list || !*list)
        return 2;
    // The actions are not deleted along with the list. The caller has to remove each one and
    // delete it; until the list is empty the call returns 3 and changes nothing.
    if ((*list)->list.count)
        return 3;
    qk_list_destroy(&(*list)->list);
    chunk_free(convert_action_list_chunk, *list);
    *list = nullptr;
    return 0;
}

int flow_convert_action_list_add_action(flow_convert_action_list_st *list, flow_convert_action_st *a)
{
    if (!list || !a)
        return 2;
    return list->list.action->enqueue(&list->list, &a->link, a) ? 0 : 1;
}

int flow_convert_action_list_remove_action(flow_convert_action_list_st *list, flow_convert_action_st *a)
{
    if (!list || !a)
        return 2;
    // Membership is tested before the removal, so an action that is on another list, or on none,
    // gives 4 and that other list is left alone. The action is not freed.
    return a->link.list == &list->list && list->list.action->remove(&list->list, &a->link, a) ? 0 : 4;
}

flow_convert_action_st *flow_convert_action_list_walk(const flow_convert_action_list_st *list,
                                                      const flow_convert_action_st *previous)
{
    if (!list)
        return nullptr;
    // The position is held in the previous action's own link, so no iterator is needed, but that
    // action must still be linked. To remove actions during a walk, fetch the next one before
    // removing the current one.
    const qklist_element *e = previous ? previous->link.next : list->list.head;
    return e ? static_cast<flow_convert_action_st *>(e->data) : nullptr;
}

const char *flow_convert_action_type_en_get_string_short(uint32_t n)
{
    // Indexed by the action type values 0 to 4; a new type needs a name at its own index and a
    // higher bound in the test below.
    static const char *const names[5] = {"Invalid", "Zero", "Simple Function", "Complex Function", "Copy"};
    if (n < 5)
        return names[n];
    return illegal(n);
}

const char *flow_convert_bitwise_copy_en_get_string_short(uint32_t n)
{
    if (n < 2)
        return n ? "Or" : "And";
    return illegal(n);
}

void flow_convert_action_show(const flow_convert_action_st *a)
{
    if (!a)
        return;
    printf("Action type: %s\nCopy src: %u\nCopy dst: %u\nCopy size: %u\nCopy mask: %llx\nCopy left shift: %u\n"
           "Copy right shift: %u\n",
           flow_convert_action_type_en_get_string_short(a->action), a->src_offset, a->dst_offset, a->size,
           (unsigned long long)a->mask, a->left_shift, a->right_shift);
    // Printed by a call of its own because both name functions may return the shared buffer. In a
    // single printf, an unknown type and an unknown mode would both show the same text.
    printf("Copy bitwise: %s\n", flow_convert_bitwise_copy_en_get_string_short(a->bitwise));
    printf("Simple func: %sset\nComplex func: %sset\n", a->simple_fn ? "" : "not ", a->complex_fn ? "" : "not ");
}

void flow_convert_action_list_show(const flow_convert_action_list_st *list)
{
    if (!list)
        return;
    printf("Action list has %u actions.\n\n", list->list.count);
    for (const flow_convert_action_st *a = flow_convert_action_list_walk(list, nullptr); a;
         a = flow_convert_action_list_walk(list, a))
        flow_convert_action_show(a);
}

// Default conversions -----------------------------------------------------------------

int flow_convert_default_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                               const flow_def_st *dst)
{
    // The status of flow_convert_add_copy is returned as it is, so a source record without the
    // needed TOS or traffic class field also ends in a non-zero status and flow_convert_check goes
    // on.
    for (const default_row &r : default_rows)
        if (r.exported == field)
            return flow_convert_add_copy(list, src, r.from, dst, field, 1, r.shift);
    return 4;
}

int flow_convert_time_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                            const flow_def_st *dst)
{
    if (field != FLOW_FIELD_TIME_FIRST && field != FLOW_FIELD_TIME_LAST)
        return 4;
    // No source field carries the time the conversion would read.
    uint32_t offset = 0;
    // A failed lookup ends the check before an action is created.
    int rc = flow_def_get_field_offset(src, 0, &offset);
    if (rc)
        return rc;
    return flow_convert_add_copy(list, src, 0, dst, field, 4, 0);
}

// A 32-bit uptime in a 64-bit time field (upper word zero), and back; no
// conversion uses them while the time checks find no source field.
void flow_convert_uptime_to_abs(const uint8_t *src, uint8_t *dst)
{
    uint32_t up;
    // memcpy is used because a field's offset in a record need not be aligned for its type.
    memcpy(&up, src, sizeof up);
    uint64_t abs = up;
    memcpy(dst, &abs, sizeof abs);
}

void flow_convert_abs_to_uptime(const uint8_t *src, uint8_t *dst)
{
    uint64_t abs;
    memcpy(&abs, src, sizeof abs);
    // Keeps the low 32 bits only: 0x100000005 becomes 5. A value widened by
    // flow_convert_uptime_to_abs comes back unchanged.
    uint32_t up = (uint32_t)abs;
    memcpy(dst, &up, sizeof up);
}

int flow_convert_default_init(void)
{
    // Every registration is tried even after one fails, and those that succeeded stay in place;
    // the mixed statuses are reduced to a single 8.
    int bad = 0;
    for (const default_row &r : default_rows)
        bad |= flow_convert_register(r.exported, flow_convert_default_check);
    bad |= flow_convert_register(FLOW_FIELD_TIME_FIRST, flow_convert_time_check);
    bad |= flow_convert_register(FLOW_FIELD_TIME_LAST, flow_convert_time_check);
    return bad ? 8 : 0;
}

// Has to run before flow_convert_exit. Afterwards the registry is empty, each unregister returns 4
// and the result is 8. The pools stay until flow_convert_exit.
int flow_convert_default_exit(void)
{
    int bad = 0;
    for (const default_row &r : default_rows)
        bad |= flow_convert_unregister(r.exported, flow_convert_default_check);
    bad |= flow_convert_unregister(FLOW_FIELD_TIME_FIRST, flow_convert_time_check);
    bad |= flow_convert_unregister(FLOW_FIELD_TIME_LAST, flow_convert_time_check);
    return bad ? 8 : 0;
}
