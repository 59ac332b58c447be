// Flow definitions: the FNV-1 hash of the flow keys, the field look-ups and
// the deletion of a definition with its fields.
#include <cstring>

#include "monitor/qk_netflow.h"
#include "qk_fnv.h"

uint32_t fnv_32_buf(const void *buf, size_t len, uint32_t hval)
{
    return qk_fnv1_32(buf, len, hval);
}

uint32_t fnv_32_str(const char *str, uint32_t hval)
{
    return qk_fnv1_32_str(str, hval);
}

uint32_t flow_def_get_record_size(const flow_def *def, uint64_t *size)
{
    if (!def || !size)
        return 2;
    *size = def->record_size;
    return 0;
}

uint32_t flow_def_get_key_size(const flow_def *def, uint64_t *size)
{
    if (!def || !size)
        return 2;
    *size = def->key_size;
    return 0;
}

flow_def_field *flow_def_field_list_lookup(const flow_def_field_list *list, uint32_t id, uint32_t kind)
{
    if (!list)
        return nullptr;
    for (uint32_t i = 0; i < list->count; i++) {
        flow_def_field *f = list->fields[i];
        if (f && f->id == id && (kind == 0 || f->type == kind))
            return f;
    }
    return nullptr;
}

uint32_t flow_def_find_field(flow_def_field **out, const flow_def *def, uint32_t id)
{
    if (out)
        *out = nullptr;
    if (!out || !def || id < 1 || id > 177)
        return 2;
    *out = flow_def_field_list_lookup(def->field_list, id, 0);
    return *out ? 0 : 4;
}

uint32_t flow_def_get_field_offset(const flow_def *def, uint32_t id, uint32_t *offset)
{
    flow_def_field *f = nullptr;
    if (!offset)
        return 2;
    uint32_t rc = flow_def_find_field(&f, def, id);
    if (rc == 0)
        *offset = f->offset;
    return rc;
}

uint32_t flow_def_field_delete(flow_def_field **handle)
{
    if (!handle || !*handle)
        return 2;
    QK_NF_FREE(*handle);
    *handle = nullptr;
    return 0;
}

void flow_def_field_list_clear_destroy(flow_def_field_list *list)
{
    if (!list)
        return;
    // Fields from the head, one by one; a failed delete is logged and the
    // walk goes on.
    for (uint32_t i = 0; i < list->count; i++) {
        uint32_t st = flow_def_field_delete(&list->fields[i]);
        if (st != 0)
            QK_NF_API_LOG(0x80, "NFFLOWAPI_INTERNAL_ERR %s: Failed to delete field while destroying list: %d", __func__,
                          st);
    }
    if (list->fields)
        QK_NF_FREE(list->fields);
    QK_NF_FREE(list);
}

uint32_t flow_def_delete(flow_def **handle)
{
    if (!handle || !*handle)
        return 2;
    flow_def *def = *handle;
    *handle = nullptr;
    flow_def_field_list_clear_destroy(def->field_list);
    QK_NF_FREE(def);
    return 0;
}

// --- The data path's copies of the agent's field helpers ------------------

int qk_nf_flow_def_field_create(flow_def_field **field, qk_heap_t *heap)
{
    if (!field)
        return 2;
    void *p = heap ? qk_heap_alloc_internal(heap, sizeof(flow_def_field), __func__, __LINE__) : nullptr;
    if (!p)
        return 1;
    memset(p, 0, sizeof(flow_def_field));
    *field = static_cast<flow_def_field *>(p);
    return 0;
}

int qk_nf_flow_def_field_list_create(flow_def_field_list **list, qk_heap_t *heap)
{
    if (!list)
        return 2;
    void *p = heap ? qk_heap_alloc_internal(heap, sizeof(flow_def_field_list), __func__, __LINE__) : nullptr;
    if (!p)
        return 1;
    memset(p, 0, sizeof(flow_def_field_list));
    *list = static_cast<flow_def_field_list *>(p);
    return 0;
}

int qk_nf_flow_def_field_list_add(flow_def_field_list *list, flow_def_field *field, int mode)
{
    if (!list || !field)
        return 2;
    if ((mode != 1 && mode != 2) || (list->max_count && list->count >= list->max_count))
        return 8;
    auto *grown = static_cast<flow_def_field **>(QK_NF_ALLOC(sizeof(flow_def_field *) * (list->count + 1)));
    if (!grown)
        return 8;
    uint32_t at = list->count;
    if (mode == 2)
        for (at = 0; at < list->count && list->fields[at]->id <= field->id; at++) {
        }
    for (uint32_t i = 0; i < at; i++)
        grown[i] = list->fields[i];
    grown[at] = field;
    for (uint32_t i = at; i < list->count; i++)
        grown[i + 1] = list->fields[i];
    if (list->fields)
        QK_NF_FREE(list->fields);
    list->fields = grown;
    list->count++;
    return 0;
}

int qk_nf_flow_def_field_list_clear_destroy(flow_def_field_list **list, qk_heap_t *heap)
{
    if (!list || !*list)
        return 0;
    flow_def_field_list *l = *list;
    for (uint32_t i = 0; i < l->count; i++) {
        if (!l->fields[i]) {
            QK_NF_API_LOG(0x01, "Failed to delete field while destroying list: %s", "Invalid arguments provided");
            continue;
        }
        qk_heap_free(heap, l->fields[i]);
    }
    if (l->fields)
        QK_NF_FREE(l->fields);
    qk_heap_free(heap, l);
    *list = nullptr;
    return 0;
}

uint32_t qk_nf_fnf_build_program_serialized_len(const fnf_build_program *program)
{
    if (!program) {
        QK_NF_API_LOG(0x01, "%s(%d) Invalid params", __func__, __LINE__);
        return 0;
    }
    return program->length + QK_NF_SER_PROGRAM_HDR;
}
