// Record transforms: compiling the conversion actions of every destination
// field into coalesced instructions, and running them.
#include "flow_transform.h"

#include <cstdio>
#include <cstring>

#include "flow_field.h"
#include "qk_nf_heap.h"

namespace {

// Compiles the difference between two record layouts into a short instruction list and runs that
// list over records. Creating a transform takes references on both definitions, gathers conversion
// actions for the destination fields, joins neighbouring copies and zero fills, and emits one
// instruction per remaining action. flow_transform then only walks the instructions, with no field
// lookups. Changing the zero flag compiles again, and the old instructions are replaced only once
// the new ones are complete.
void free_instr(flow_transform_st *t)
{
    qk_nf_heap_free("flow_transform_create_instructions", QK_NF_MEM_CFG, t->instructions);
    t->instructions = nullptr;
    t->count = 0;
}

// Actions are owned by the list, so each is taken off and deleted before the list itself goes.
void empty_actions(flow_convert_action_list_st **list)
{
    if (!*list)
        return;
    while (void *d = (*list)->list.action->dequeue(&(*list)->list)) {
        auto *a = static_cast<flow_convert_action_st *>(d);
        flow_convert_action_delete(&a);
    }
    flow_convert_action_list_delete(list);
}

flow_convert_action_st *action_of(qklist_element *e)
{
    return static_cast<flow_convert_action_st *>(e->data);
}

// Finds an action that continues the current one and merges it in.
bool absorb(flow_convert_action_list_st *list, flow_convert_action_st *cur)
{
    // Joins at most one neighbour per call, because the removal ends this walk; the caller repeats
    // until nothing more fits. A 4-byte copy from 0 to 8 absorbs a 2-byte copy from 4 to 12 and
    // becomes a 6-byte copy.
    for (qklist_element *e = list->list.head; e; e = e->next) {
        flow_convert_action_st *o = action_of(e);
        if (o == cur || o->action != cur->action)
            continue;
        // Zero fills only have to touch in the destination. Copies must continue in both source
        // and destination, or one block move could not replace them.
        bool next = cur->action == FLOW_CONVERT_ACTION_ZERO
                        ? o->dst_offset == cur->dst_offset + cur->size
                        : flow_transform_action_is_simple_copy(o) && o->src_offset == cur->src_offset + cur->size &&
                              o->dst_offset == cur->dst_offset + cur->size;
        if (!next)
            continue;
        cur->size += o->size;
        flow_convert_action_list_remove_action(list, o);
        flow_convert_action_delete(&o);
        return true;
    }
    return false;
}

// Each width owns eight opcodes, starting at 5, 13, 21 and 29. Within a group, 0 is masked left
// shift, 2 masked right, 4 plain left and 6 plain right, each followed by its ORing form. A 2-byte
// masked right shift is thus 13 + 2 = 15. A left shift takes precedence if both are set.
uint32_t shift_opcode(const flow_convert_action_st *a)
{
    uint32_t base;
    switch (a->size) {
    case 1:
        base = 5;
        break;
    case 2:
        base = 13;
        break;
    case 4:
        base = 21;
        break;
    case 8:
        base = 29;
        break;
    default:
        return FLOW_TRANSFORM_COPY;
    }
    // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. For two
    // bytes this gives 0xFFFF.
    uint64_t low = a->size == 8 ? ~0ull : ((1ull << (8 * a->size)) - 1);
    // Mask bits above the field's width have no effect on it, so they alone do not select a masked
    // opcode.
    bool mask = (a->mask & low) != 0;
    if (a->left_shift)
        return base + (mask ? 0 : 4);
    if (a->right_shift)
        return base + (mask ? 2 : 6);
    return FLOW_TRANSFORM_COPY;
}

// Leaves the transform's instructions untouched until the new set is complete, so a failed compile
// keeps the previous ones usable.
int compile(flow_transform_st *t)
{
    flow_convert_action_list_st *list = nullptr;
    int rc = flow_convert_action_list_create(&list);
    if (rc) {
        QK_NF_ERR("%s: flow_convert_action_list_create failed with status %d\n", __func__, rc);
        return rc;
    }
    flow_def_field_list_st *fields = flow_def_get_field_list(t->dst);
    for (const qklist_element *e = fields ? fields->list.head : nullptr; e; e = e->next) {
        auto *f = static_cast<const flow_def_field_st *>(e->data);
        if (f->field_id == FLOW_FIELD_MISC_RESERVED)
            continue;
        rc = flow_convert_check(f->field_id, list, t->src, t->dst);
        // Status 4 is taken as "no conversion for this field", not as a failure. With the zero
        // flag set, the field gets a zero fill over its own offset and size.
        if (rc == 4 && t->zero) {
            flow_convert_action_st *a = nullptr;
            rc = flow_convert_action_create(&a);
            if (!rc)
                rc = flow_convert_action_set_zero(a, f->offset, f->size);
            if (!rc)
                rc = flow_convert_action_list_add_action(list, a);
            if (rc) {
                QK_NF_ERR("%s: flow_convert_action_create failed with status %d\n", __func__, rc);
                flow_convert_action_delete(&a);
            }
        } else if (rc == 4) {
            // Without the zero flag the field is skipped, and the destination keeps whatever bytes
            // it already had there.
            rc = 0;
        }
        if (rc) {
            QK_NF_DBG("%s(%d): default case  with status %d\n", __func__, __LINE__, rc);
            empty_actions(&list);
            return rc;
        }
    }
    // Two layouts that yield no action at all give 4 instead of an empty transform.
    if (!list->list.count) {
        empty_actions(&list);
        return 4;
    }
    for (qklist_element *e = list->list.head; e; e = e->next) {
        flow_convert_action_st *a = action_of(e);
        // The action being grown is never the one removed, so the outer walk can go on from it
        // after its neighbours have disappeared.
        if (a->action == FLOW_CONVERT_ACTION_ZERO || flow_transform_action_is_simple_copy(a))
            while (absorb(list, a)) {
            }
    }
    auto *ins = static_cast<flow_transform_instr_st *>(qk_nf_heap_alloc(
        "flow_transform_create_instructions", QK_NF_MEM_CFG, list->list.count * sizeof(flow_transform_instr_st)));
    if (!ins) {
        empty_actions(&list);
        return 1;
    }
    uint16_t n = 0;
    for (qklist_element *e = list->list.head; e; e = e->next, n++) {
        const flow_convert_action_st *a = action_of(e);
        flow_transform_instr_st &i = ins[n];
        switch (a->action) {
        case FLOW_CONVERT_ACTION_ZERO:
            i.opcode = FLOW_TRANSFORM_ZERO;
            i.dst_offset = a->dst_offset;
            i.length = a->size;
            break;
        case FLOW_CONVERT_ACTION_SIMPLE_FUNC:
            i.opcode = FLOW_TRANSFORM_SIMPLE;
            i.simple_fn = a->simple_fn;
            i.src_offset = a->src_offset;
            i.dst_offset = a->dst_offset;
            break;
        // Needs no offsets here because the function receives both definitions and whole records
        // and finds its fields itself.
        case FLOW_CONVERT_ACTION_COMPLEX_FUNC:
            i.opcode = FLOW_TRANSFORM_COMPLEX;
            i.complex_fn = a->complex_fn;
            i.complex_arg = a->complex_arg;
            break;
        case FLOW_CONVERT_ACTION_COPY:
            i.src_offset = a->src_offset;
            i.dst_offset = a->dst_offset;
            i.length = a->size;
            i.mask = a->mask;
            i.left_shift = a->left_shift;
            i.right_shift = a->right_shift;
            i.bitwise = a->bitwise;
            i.opcode = (a->mask || a->left_shift || a->right_shift) ? shift_opcode(a) : FLOW_TRANSFORM_COPY;
            // For shifts, the next opcode is the same operation ORed into the destination, such as
            // 15 becoming 16.
            if (a->bitwise == FLOW_CONVERT_BITWISE_OR)
                i.opcode++;
            break;
        default:
            QK_NF_ERR("%s(%d): FLOW_CONVERT_ACTION_TYPE_INVALID\n", __func__, __LINE__);
            qk_nf_heap_free("flow_transform_create_instructions", QK_NF_MEM_CFG, ins);
            empty_actions(&list);
            return 8;
        }
    }
    empty_actions(&list);
    // The old array is released only now that nothing further can fail.
    free_instr(t);
    t->instructions = ins;
    t->count = n;
    return 0;
}

template <class T>
T rd(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// ORing keeps the bits already at the destination, which lets several source fields share one
// destination value if an earlier instruction has set it up.
template <class T>
void store(uint8_t *p, T v, bool or_in)
{
    if (or_in)
        v = (T)(v | rd<T>(p));
    memcpy(p, &v, sizeof v);
}

// Opcodes 5-12 relative to their width: masked left/right shift, left/right
// shift, each assigning then ORing.
template <class T, class W>
void shift_op(uint32_t rel, const flow_transform_instr_st &i, const uint8_t *s, uint8_t *d)
{
    // Works in W, 32 bits for the narrow widths, so bits shifted left out of T are dropped only by
    // the final cast. The remainder keeps each shift count below the width of W, beyond which C++
    // leaves the result undefined.
    W v = (W)rd<T>(s + i.src_offset);
    const uint32_t bits = sizeof(W) * 8;
    uint32_t ls = i.left_shift % bits, rs = i.right_shift % bits;
    W m = (W)i.mask;
    W r;
    // Half of rel picks the operation and its lowest bit picks assign or OR: rel 3 is a masked
    // right shift that ORs.
    switch (rel / 2) {
    case 0:
        r = (W)((v & m) << ls);
        break;
    case 1:
        // The mask applies before the shift, so it is written in source bit positions: 0xB8 with
        // mask 0xFC and shift 2 gives 0x2E.
        r = (W)((v & m) >> rs);
        break;
    case 2:
        r = (W)(v << ls);
        break;
    default:
        r = (W)(v >> rs);
        break;
    }
    store<T>(d + i.dst_offset, (T)r, rel % 2);
}

}  // namespace

// An ORing copy does not qualify, so it is never joined with its neighbours as a plain block move.
int flow_transform_action_is_simple_copy(const flow_convert_action_st *a)
{
    return a && a->action == FLOW_CONVERT_ACTION_COPY && !a->mask && !a->left_shift && !a->right_shift &&
           a->bitwise == FLOW_CONVERT_BITWISE_AND;
}

int flow_transform_create(flow_transform_st **out, flow_def_st *src, flow_def_st *dst)
{
    // The target pointer must be null beforehand, which keeps a live transform from being
    // overwritten and lost.
    if (!out || *out || !src || !dst)
        return 2;
    auto *t = static_cast<flow_transform_st *>(
        qk_nf_heap_alloc("flow_transform_create", QK_NF_MEM_CFG, sizeof(flow_transform_st)));
    if (!t)
        return 1;
    // Both references are taken before compiling, because flow_transform_delete releases both when
    // the compile fails.
    flow_def_lock(src);
    flow_def_lock(dst);
    t->src = src;
    t->dst = dst;
    int rc = compile(t);
    if (rc) {
        flow_transform_delete(&t);
        return rc;
    }
    *out = t;
    return 0;
}

int flow_transform_set_to_zero(flow_transform_st *t, uint8_t flag)
{
    if (!t)
        return 2;
    // An unchanged flag would produce the same instructions, so compiling is skipped.
    if (t->zero == flag)
        return 0;
    // Must be set before the call, as compile reads it from the transform.
    t->zero = flag;
    return compile(t);
}

int flow_transform_delete(flow_transform_st **tp)
{
    if (!tp || !*tp)
        return 2;
    flow_transform_st *t = *tp;
    *tp = nullptr;
    // Both releases are attempted and the memory is freed in any case; the first failing status is
    // the one returned.
    int rc = flow_def_delete(&t->src);
    int rc2 = flow_def_delete(&t->dst);
    free_instr(t);
    qk_nf_heap_free("flow_transform_create", QK_NF_MEM_CFG, t);
    return rc ? rc : rc2;
}

int flow_transform(const flow_transform_st *t, const uint8_t *s, uint8_t *d)
{
    if (!t || !s || !d)
        return 2;
    for (uint16_t n = 0; n < t->count; n++) {
        const flow_transform_instr_st &i = t->instructions[n];
        // The opcode range gives the width, and subtracting its base gives the operation for
        // shift_op: 15 falls in 13 to 20 and becomes operation 2 on a 16-bit value. Instructions
        // run in list order, which matters where one ORs into what another wrote.
        uint32_t op = i.opcode;
        if (op == FLOW_TRANSFORM_ZERO)
            memset(d + i.dst_offset, 0, i.length);
        else if (op == FLOW_TRANSFORM_SIMPLE)
            i.simple_fn(s + i.src_offset, d + i.dst_offset);
        else if (op == FLOW_TRANSFORM_COMPLEX)
            i.complex_fn(t->src, t->dst, s, d, i.complex_arg);
        else if (op == FLOW_TRANSFORM_COPY)
            memmove(d + i.dst_offset, s + i.src_offset, i.length);
        else if (op >= 5 && op <= 12)
            shift_op<uint8_t, uint32_t>(op - 5, i, s, d);
        else if (op >= 13 && op <= 20)
            shift_op<uint16_t, uint32_t>(op - 13, i, s, d);
        else if (op >= 21 && op <= 28)
            shift_op<uint32_t, uint32_t>(op - 21, i, s, d);
        else if (op >= 29 && op <= 36)
            shift_op<uint64_t, uint64_t>(op - 29, i, s, d);
    }
    return 0;
}

void flow_transform_show_internal(const flow_transform_st *t)
{
    if (!t)
        return;
    const flow_def_master_st *sm = flow_def_get_master(t->src), *dm = flow_def_get_master(t->dst);
    printf("Flow Transform:\n  Source: %s\n  Dest:   %s\n  Copies:\n", sm ? (const char *)sm->name : "",
           dm ? (const char *)dm->name : "");
    for (uint16_t n = 0; n < t->count; n++) {
        const flow_transform_instr_st &i = t->instructions[n];
        switch (i.opcode) {
        case 0:
            continue;
        case 1:
            printf("    Zero %d bytes at dest %d", (int)i.length, (int)i.dst_offset);
            break;
        case 2:
            printf("    Copy from source %d to dest %d (Convert with simple function)", (int)i.src_offset,
                   (int)i.dst_offset);
            break;
        case 3:
            printf("    Copy to dest %d (Convert with complex function)", (int)i.dst_offset);
            break;
        case 4:
            printf("    Copy %d bytes from source %d to dest %d", (int)i.length, (int)i.src_offset, (int)i.dst_offset);
            break;
        // Names the left shift if there is one and the right shift otherwise, the same precedence
        // that shift_opcode uses.
        default:
            if (i.opcode <= FLOW_TRANSFORM_MAX_OPCODE)
                printf("    Copy %d bytes from source %d to dest %d with mask %llx and %s shift %d", (int)i.length,
                       (int)i.src_offset, (int)i.dst_offset, (unsigned long long)i.mask,
                       i.left_shift ? "left" : "right", (int)(i.left_shift ? i.left_shift : i.right_shift));
        }
        printf("\n");
    }
}
