// The flow definition and the build of a monitor flattened for the data path
// (operation 814): the record lengths, computed without writing, and the
// writers, each refusing before it writes when the room is short.
#include <hsw/qk_nf_serial.h>

#include <cstring>
#include <initializer_list>

#include "agents/netflow/qk_nf_agent.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Turns a flow definition or a build into one flat little-endian record and provides the field and
// list handling for the receiving end. A caller asks a length function for the size, supplies a
// buffer with that much room and calls the matching writer; nested writers get the rest of the
// same buffer. Lengths and writers share the QK_NF_SER_ constants, so a change of layout must be
// made in both. A writer may fail after part of the record is written, so the buffer is usable
// only after a result of 0.
#define SER_MISC(level, ...) QK_LOG(qk_debug_print_misc, level, __VA_ARGS__)

namespace {

// Writes byte by byte, so neither the host's byte order nor the alignment of p matters: 0x01020304
// becomes 04 03 02 01. The returned pointer is the next free byte, which lets calls be chained;
// room must have been checked before.
uint8_t *wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
    return p + 4;
}

uint8_t *wr16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    return p + 2;
}

// A build's twelve programs in record order: input, then output; layers 2,
// MPLS, 3; feature points first, last.
const fnf_build_program_st *program_at(const fnf_build_st *b, uint32_t k)
{
    // k must stay below twice QK_NF_FNF_PROGRAMS. With six programs a direction, k = 7 gives
    // out[1].
    return k < QK_NF_FNF_PROGRAMS ? &b->inp[k] : &b->out[k - QK_NF_FNF_PROGRAMS];
}

}  // namespace

uint32_t qk_nf_flow_def_field_serialized_len(void)
{
    SER_MISC(QKDEBUG_DEBUG, "%s: serialized len %d", __func__, (int)QK_NF_SER_FIELD_LEN);
    return QK_NF_SER_FIELD_LEN;
}

uint32_t qk_nf_flow_def_field_list_serialized_len(const flow_def_field_list_st *list)
{
    if (!list) {
        SER_MISC(QKDEBUG_ERROR, "%s(%d) Invalid params", __func__, __LINE__);
        return 0;
    }
    // Counts by num_fields, whereas the writer walks the list's elements, so the two must agree;
    // qk_nf_flow_def_field_list_add keeps them in step.
    return QK_NF_SER_LIST_HDR + QK_NF_SER_FIELD_LEN * list->num_fields;
}

uint32_t qk_nf_flow_def_serialized_len(const flow_def_st *def)
{
    // The 0 returned for a null argument would pass any test for room, which is why the writers
    // check their pointers before they compare lengths.
    if (!def || !def->fields) {
        SER_MISC(QKDEBUG_ERROR, "%s(%d) Invalid params", __func__, __LINE__);
        return 0;
    }
    return QK_NF_SER_DEF_HDR + qk_nf_flow_def_field_list_serialized_len(def->fields);
}

uint32_t qk_nf_fnf_build_program_serialized_len(const fnf_build_program_st *p)
{
    if (!p) {
        SER_MISC(QKDEBUG_ERROR, "%s(%d) Invalid params", __func__, __LINE__);
        return 0;
    }
    // code_size is in bytes and counts even when code is null; the writer refuses that
    // combination.
    return QK_NF_SER_PROGRAM_HDR + p->code_size;
}

uint32_t qk_nf_fnf_build_serialized_len(const fnf_build_st *b)
{
    if (!b) {
        SER_MISC(QKDEBUG_ERROR, "%s(%d) Invalid params", __func__, __LINE__);
        return 0;
    }
    // The total includes the build's own header. With two-word headers, twelve empty programs take
    // 8 + 12 * 8 = 104 bytes.
    uint32_t n = QK_NF_SER_BUILD_HDR;
    for (uint32_t k = 0; k < QK_NF_SER_PROGRAMS; k++)
        n += qk_nf_fnf_build_program_serialized_len(program_at(b, k));
    return n;
}

uint32_t qk_nf_fnf_build_cmd_serialized_len(void) { return QK_NF_SER_CMD_LEN; }

int qk_nf_flow_def_field_serialize(const flow_def_field_st *f, uint8_t *buf, uint32_t avail)
{
    if (!f || !buf) {
        QK_NF_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n\n", __func__, __LINE__);
        return 1;
    }
    if (avail < QK_NF_SER_FIELD_LEN) {
        QK_NF_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n\n", __func__, __LINE__);
        return 1;
    }
    // A tag and five values, six words or 24 bytes, so QK_NF_SER_FIELD_LEN must not be smaller
    // than that.
    uint8_t *p = wr32(buf, QK_NF_SER_FIELD);
    p = wr32(p, f->field_id);
    p = wr32(p, f->field_type);
    p = wr32(p, f->size);
    p = wr32(p, f->offset);
    wr32(p, f->param);
    return 0;
}

int qk_nf_flow_def_field_list_serialize(const flow_def_field_list_st *l, uint8_t *buf, uint32_t avail)
{
    if (!l || !buf) {
        QK_NF_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n\n", __func__, __LINE__);
        return 1;
    }
    if (avail < qk_nf_flow_def_field_list_serialized_len(l)) {
        QK_NF_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n\n", __func__, __LINE__);
        return 1;
    }
    // The flags take two bytes and the other five values four each, so this header is 22 bytes and
    // the words after the flags are not aligned. QK_NF_SER_LIST_HDR has to match, since the first
    // field is placed by it.
    uint8_t *p = wr32(buf, QK_NF_SER_FIELD_LIST);
    p = wr32(p, l->list.id);
    p = wr16(p, l->list.flags);
    p = wr32(p, l->list.count);
    p = wr32(p, l->list.max);
    p = wr32(p, l->num_fields);
    uint32_t used = QK_NF_SER_LIST_HDR;
    for (const qklist_element *e = l->list.head; e; e = e->next) {
        // The test is repeated for each element because the list may hold more than num_fields.
        // With num_fields 2, three elements and a buffer of exactly the computed length, the third
        // finds no room and the writer fails instead of overrunning. The subtraction cannot wrap,
        // as used never exceeds avail.
        if (!e->data || avail - used < QK_NF_SER_FIELD_LEN ||
            qk_nf_flow_def_field_serialize(static_cast<const flow_def_field_st *>(e->data), buf + used,
                                           avail - used) != 0) {
            QK_NF_ERR("DPANF_INTERNAL_ERR %s(%d) qk_nf_flow_def_field_serialize failed\n\n", __func__, __LINE__);
            return 1;
        }
        used += QK_NF_SER_FIELD_LEN;
    }
    return 0;
}

int qk_nf_flow_def_serialize(const flow_def_st *d, uint8_t *buf, uint32_t avail)
{
    if (!d || !buf || !d->fields) {
        QK_NF_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n\n", __func__, __LINE__);
        return 1;
    }
    if (avail < qk_nf_flow_def_serialized_len(d)) {
        QK_NF_ERR("DPANF_INVALID_ARG %s(%d) Not enough space left in buffer\n\n", __func__, __LINE__);
        return 1;
    }
    uint8_t *p = wr32(buf, QK_NF_SER_FLOW_DEF);
    // The order of these nine values is the record's layout. With the tag they fill 40 bytes, and
    // the list is placed at QK_NF_SER_DEF_HDR, not at p, so that constant must agree.
    for (uint32_t v : {d->key_offset, d->num_key_fields, d->num_nonkey_fields, d->num_internal_fields, d->key_size,
                       d->nonkey_size, d->internal_size, d->record_size, d->table_width})
        p = wr32(p, v);
    if (qk_nf_flow_def_field_list_serialize(d->fields, buf + QK_NF_SER_DEF_HDR, avail - QK_NF_SER_DEF_HDR) != 0) {
        QK_NF_ERR("DPANF_INTERNAL_ERR %s(%d) qk_nf_flow_def_field_list_serialize failed\n\n", __func__, __LINE__);
        return 1;
    }
    return 0;
}

int qk_nf_fnf_build_program_serialize(const fnf_build_program_st *pr, uint8_t *buf, uint32_t avail)
{
    if (!pr || !buf) {
        QK_NF_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n\n", __func__, __LINE__);
        return 1;
    }
    if (avail < qk_nf_fnf_build_program_serialized_len(pr)) {
        QK_NF_ERR("DPANF_INTERNAL_ERR %s(%d) Not enuf space in buffer\n\n", __func__, __LINE__);
        return 1;
    }
    uint8_t *p = wr32(buf, QK_NF_SER_PROGRAM);
    p = wr32(p, pr->code_size);
    // A program without code is valid when its size is 0 and consists of the header alone.
    if (!pr->code) {
        if (pr->code_size) {
            QK_NF_ERR("DPANF_INTERNAL_ERR %s : program code ptr null with code size %d\n\n", __func__,
                      (int)pr->code_size);
            return 1;
        }
        return 0;
    }
    // The length must be whole commands that the decoded array holds.
    if (pr->code_size % QK_NF_SER_CMD_LEN || (pr->code_cnt && pr->code_size / QK_NF_SER_CMD_LEN > pr->code_cnt)) {
        QK_NF_ERR("DPANF_INTERNAL_ERR %s : code size %d is not the program's %d commands\n\n", __func__,
                  (int)pr->code_size, (int)pr->code_cnt);
        return 1;
    }
    const fnf_build_cmd_st *c = pr->code;
    // Four words, 16 bytes, go out per command, so a code_size of 48 gives three rounds when
    // QK_NF_SER_CMD_LEN is 16. The check above keeps the index within the array if code_cnt is
    // known; a code_cnt of 0 skips that comparison.
    for (uint32_t i = 0; i < pr->code_size / QK_NF_SER_CMD_LEN; i++) {
        p = wr32(p, c[i].op);
        p = wr32(p, c[i].offset);
        p = wr32(p, c[i].size);
        p = wr32(p, c[i].param);
    }
    return 0;
}

int qk_nf_fnf_build_serialize(const fnf_build_st *b, uint8_t *buf, uint32_t avail)
{
    if (!b || !buf) {
        QK_NF_ERR("DPANF_NULL_ARG %s(%d) Invalid params\n\n", __func__, __LINE__);
        return 1;
    }
    uint32_t len = qk_nf_fnf_build_serialized_len(b);
    if (avail < len) {
        QK_NF_ERR("DPANF_INVALID_ARG %s(%d) Not enuf space in buffer\n\n", __func__, __LINE__);
        return 1;
    }
    // The second word is the length of the entire record, header included.
    wr32(wr32(buf, QK_NF_SER_BUILD), len);
    uint32_t used = QK_NF_SER_BUILD_HDR;
    for (uint32_t k = 0; k < QK_NF_SER_PROGRAMS; k++) {
        const fnf_build_program_st *pr = program_at(b, k);
        if (qk_nf_fnf_build_program_serialize(pr, buf + used, avail - used) != 0) {
            QK_NF_ERR("DPANF_INTERNAL_ERR %s(%d) qk_nf_fnf_build_program_serialize failed\n\n", __func__, __LINE__);
            return 1;
        }
        // Advances by the length function's result, so that function and the program writer must
        // agree to the byte or the next program starts in the wrong place.
        used += qk_nf_fnf_build_program_serialized_len(pr);
    }
    return 0;
}

// The receiving side ---------------------------------------------------------------------

int qk_nf_flow_def_field_create(flow_def_field_st **field, qk_heap_t *heap)
{
    // Status 2 stands for a null argument and 1 for failed memory, which includes a null heap. The
    // output pointer is nulled before the failure return, so no stale pointer survives, and a new
    // field starts zeroed.
    if (!field)
        return 2;
    auto *f = static_cast<flow_def_field_st *>(heap ? qk_heap_alloc(heap, sizeof(flow_def_field_st)) : nullptr);
    *field = nullptr;
    if (!f)
        return 1;
    memset(f, 0, sizeof *f);
    *field = f;
    return 0;
}

int qk_nf_flow_def_field_delete(flow_def_field_st **field, qk_heap_t *heap)
{
    // The caller's pointer is nulled after the free, so a second call with the same variable
    // returns 2 instead of freeing twice. The heap must be the one the field came from.
    if (!field || !*field)
        return 2;
    qk_heap_free(heap, *field);
    *field = nullptr;
    return 0;
}

int qk_nf_flow_def_field_list_create(flow_def_field_list_st **list, qk_heap_t *heap)
{
    if (!list)
        return 2;
    auto *l = static_cast<flow_def_field_list_st *>(heap ? qk_heap_alloc(heap, sizeof(flow_def_field_list_st))
                                                         : nullptr);
    *list = nullptr;
    if (!l)
        return 1;
    memset(l, 0, sizeof *l);
    // If the embedded list cannot be set up, the structure is freed again and *list remains null,
    // so the caller has nothing to release.
    if (!qk_list_create(&l->list, 0, nullptr, 0)) {
        qk_heap_free(heap, l);
        return 8;
    }
    *list = l;
    return 0;
}

int qk_nf_flow_def_field_sort(const void *listed, const void *given)
{
    auto *a = static_cast<const flow_def_field_st *>(listed);
    auto *b = static_cast<const flow_def_field_st *>(given);
    if (!a || !b)
        return 0;
    // Ids 5 and 9 give -4. The sign follows the order of the ids as long as they lie less than
    // 2^31 apart.
    return (int)(a->field_id - b->field_id);
}

// Mode 1 appends, mode 2 inserts in field_id order, and another mode ends in status 8. The list
// node is the field's own link member, so a field can be in one list at a time and must live as
// long as it is listed.
int qk_nf_flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, int mode)
{
    if (!list || !field)
        return 2;
    qklist_header *l = &list->list;
    int ok = 0;
    if (mode == 1)
        ok = l->action->enqueue(l, &field->link, field);
    else if (mode == 2)
        ok = l->action->insert(l, &field->link, field, qk_nf_flow_def_field_sort);
    if (!ok)
        return 8;
    // Raised only after a successful insertion, because the serialized length is computed from
    // this number.
    list->num_fields++;
    return 0;
}

int qk_nf_flow_def_field_list_clear_destroy(flow_def_field_list_st **list, qk_heap_t *heap)
{
    if (!list || !*list)
        return 2;
    flow_def_field_list_st *l = *list;
    // Frees the fields along with the list, so pointers to them are invalid afterwards. Each field
    // is dequeued before it is freed because its list node lies inside it; a failed delete is
    // logged and the loop goes on.
    while (l->list.count) {
        auto *f = static_cast<flow_def_field_st *>(l->list.action->dequeue(&l->list));
        if (int rc = qk_nf_flow_def_field_delete(&f, heap))
            SER_MISC(QKDEBUG_ERROR, "Failed to delete field while destroying list: %s", qk_nf_flow_status_to_string(rc));
    }
    // The list header is part of l, so it has to be destroyed before l goes back to the heap.
    qk_list_destroy(&l->list);
    qk_heap_free(heap, l);
    *list = nullptr;
    return 0;
}

const char *qk_nf_flow_status_to_string(int status) { return flow_status_to_string(status); }
