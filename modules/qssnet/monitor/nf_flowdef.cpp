// Flow definitions: the FNV-1 hash of the flow keys, the field look-ups and
// the deletion of a definition with its fields.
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
