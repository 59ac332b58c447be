// Flow definitions' fields (a field id with its kind, size, parameter and
// offset) and their ordered lists.
#include "flow_def_int.h"

namespace {

int flow_def_field_sort(const void *listed, const void *given)
{
    uint32_t a = static_cast<const flow_def_field_st *>(listed)->field_id;
    uint32_t b = static_cast<const flow_def_field_st *>(given)->field_id;
    return a == b ? 0 : a > b ? 1 : -1;
}

}  // namespace

int flow_def_field_create(flow_def_field_st **field)
{
    if (!field)
        return 2;
    *field = fdef_new<flow_def_field_st>("flow_def_field_create");
    return *field ? 0 : 1;
}

int flow_def_field_delete(flow_def_field_st **field)
{
    if (!field || !*field)
        return 2;
    fdef_free(*field);
    *field = nullptr;
    return 0;
}

int flow_def_field_clone(const flow_def_field_st *field, flow_def_field_st **out)
{
    if (!field || !out)
        return 2;
    int rc = flow_def_field_create(out);
    if (rc)
        return rc;
    (*out)->field_id = field->field_id;
    (*out)->field_type = field->field_type;
    (*out)->param = field->param;
    rc = flow_def_field_set_size(*out);
    if (rc)
        flow_def_field_delete(out);
    return rc;
}

int flow_def_field_set_size(flow_def_field_st *field)
{
    if (!field || !field->field_id)
        return 2;
    field->size = fdef_type_size(field->field_id, field->param);
    return 0;
}

int flow_def_field_get_field(const flow_def_field_st *f, uint32_t *id)
{
    if (!f || !id)
        return 2;
    *id = f->field_id;
    return 0;
}

int flow_def_field_get_size(const flow_def_field_st *f, uint32_t *size)
{
    if (!f || !size)
        return 2;
    *size = f->size;
    return 0;
}

int flow_def_field_get_param(const flow_def_field_st *f, uint32_t *param)
{
    if (!f || !param)
        return 2;
    *param = f->param;
    return 0;
}

int flow_def_field_get_offset(const flow_def_field_st *f, uint32_t *offset)
{
    if (!f || !offset)
        return 2;
    *offset = f->offset;
    return 0;
}

int flow_def_field_set_offset(flow_def_field_st *f, uint32_t offset)
{
    if (!f)
        return 2;
    f->offset = offset;
    return 0;
}

int flow_def_field_set_as_key(flow_def_field_st *f)
{
    if (!f)
        return 2;
    f->field_type = FLOW_DEF_FIELD_KEY;
    return 0;
}

int flow_def_field_set_as_non_key(flow_def_field_st *f)
{
    if (!f)
        return 2;
    f->field_type = FLOW_DEF_FIELD_NON_KEY;
    return 0;
}

int flow_def_field_is_key(const flow_def_field_st *f) { return f && f->field_type == FLOW_DEF_FIELD_KEY; }
int flow_def_field_is_non_key(const flow_def_field_st *f) { return f && f->field_type == FLOW_DEF_FIELD_NON_KEY; }
int flow_def_field_is_internal(const flow_def_field_st *f) { return f && f->field_type == FLOW_DEF_FIELD_INTERNAL; }
int flow_def_field_type_is_valid(uint32_t kind) { return kind >= 1 && kind <= 3; }

// Field lists ----------------------------------------------------------------------

int flow_def_field_list_create(flow_def_field_list_st **list)
{
    if (!list)
        return 2;
    auto *l = fdef_new<flow_def_field_list_st>("flow_def_field_list_create");
    *list = nullptr;
    if (!l)
        return 1;
    if (!qk_list_create(&l->list, 0, nullptr, 0)) {
        fdef_free(l);
        return 8;
    }
    *list = l;
    return 0;
}

int flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, int mode)
{
    if (!list || !field)
        return 2;
    qklist_header *l = &list->list;
    int ok = 0;
    if (mode == FLOW_DEF_LIST_APPEND)
        ok = l->action->enqueue(l, &field->link, field);
    else if (mode == FLOW_DEF_LIST_SORTED)
        ok = l->action->insert(l, &field->link, field, flow_def_field_sort);
    if (!ok)
        return 8;
    list->num_fields++;
    return 0;
}

int flow_def_field_list_remove(flow_def_field_list_st *list, flow_def_field_st *field)
{
    if (!list || !field)
        return 2;
    if (field->link.list != &list->list || !list->list.action->remove(&list->list, &field->link, field))
        return 8;
    list->num_fields--;
    return 0;
}

flow_def_field_st *flow_def_field_list_lookup(const flow_def_field_list_st *list, uint32_t id, uint32_t kind)
{
    for (const qklist_element *e = list ? list->list.head : nullptr; e; e = e->next)
        if (fdef_field_of(e)->field_id == id && (!kind || fdef_field_of(e)->field_type == kind))
            return fdef_field_of(e);
    return nullptr;
}

flow_def_field_st *flow_def_field_list_walk(const flow_def_field_list_st *list, const flow_def_field_st *previous,
                                            uint32_t kind)
{
    if (!list || kind > 3)
        return nullptr;
    const qklist_element *e = previous ? previous->link.next : list->list.head;
    for (; e; e = e->next)
        if (!kind || fdef_field_of(e)->field_type == kind)
            return fdef_field_of(e);
    return nullptr;
}

uint32_t flow_def_field_list_get_size(const flow_def_field_list_st *list)
{
    return list ? list->list.count : 0;
}

int flow_def_field_list_matches_array(const flow_def_field_list_st *list, const uint32_t *ids)
{
    uint32_t found = 0;
    for (const uint32_t *p = ids; list && p && *p; p++) {
        if (!flow_def_field_list_lookup(list, *p, 0))
            break;
        found++;
    }
    return found == flow_def_field_list_get_size(list);
}

int flow_def_field_list_is_sub_list(const flow_def_field_list_st *list, const flow_def_field_list_st *other)
{
    if (!list || !other)
        return 0;
    uint32_t found = 0, kind = 0;
    for (const qklist_element *e = other->list.head; e; e = e->next) {
        const flow_def_field_st *f = flow_def_field_list_lookup(list, fdef_field_of(e)->field_id, 0);
        if (!f)
            return 0;
        if (!found)
            kind = f->field_type;
        else if (f->field_type != kind)
            return 0;
        found++;
    }
    return other->num_fields == found;
}

int flow_def_field_list_copy(flow_def_field_list_st **out, const flow_def_field_list_st *list)
{
    if (!out || !list)
        return 2;
    int rc = flow_def_field_list_create(out);
    if (rc)
        return rc;
    for (const qklist_element *e = list->list.head; e; e = e->next) {
        flow_def_field_st *f = nullptr;
        rc = flow_def_field_create(&f);
        if (!rc) {
            *f = *fdef_field_of(e);
            memset(&f->link, 0, sizeof f->link);
            rc = flow_def_field_list_add(*out, f, FLOW_DEF_LIST_APPEND);
            if (rc)
                flow_def_field_delete(&f);
        }
        if (rc) {
            flow_def_field_list_delete(out);
            return rc;
        }
    }
    return 0;
}

int flow_def_field_list_merge(flow_def_field_list_st **out, const flow_def_field_list_st *first,
                              const flow_def_field_list_st *second, int mode)
{
    if (!out || !first)
        return 2;
    int rc = flow_def_field_list_create(out);
    if (rc)
        return rc;
    for (int pass = 0; pass < 2; pass++) {
        const flow_def_field_list_st *src = pass ? second : first;
        for (const qklist_element *e = src ? src->list.head : nullptr; e; e = e->next) {
            if (pass && flow_def_field_list_lookup(*out, fdef_field_of(e)->field_id, 0))
                continue;
            flow_def_field_st *f = nullptr;
            rc = flow_def_field_clone(fdef_field_of(e), &f);
            if (!rc) {
                rc = flow_def_field_list_add(*out, f, mode);
                if (rc)
                    flow_def_field_delete(&f);
            }
            if (rc) {
                flow_def_field_list_delete(out);
                return rc;
            }
        }
    }
    return 0;
}

void flow_def_field_list_clear_destroy(flow_def_field_list_st *list)
{
    if (!list)
        return;
    while (void *d = list->list.action->dequeue(&list->list)) {
        auto *f = static_cast<flow_def_field_st *>(d);
        if (flow_def_field_delete(&f))
            fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE,
                     "\nFlow record: Failed to delete field while destroying list: %s", flow_status_to_string(2));
    }
    qk_list_destroy(&list->list);
    fdef_free(list);
}

int flow_def_field_list_delete(flow_def_field_list_st **list)
{
    if (!list)
        return 2;
    flow_def_field_list_clear_destroy(*list);
    *list = nullptr;
    return 0;
}

void fdef_print_fdef_field(const flow_def_field_st *f, int with_offset)
{
    if (!f)
        return;
    char param[32] = "", offset[24] = "";
    if (f->param)
        snprintf(param, sizeof param, " (%d / 0x%X)", (int)f->param, f->param);
    if (with_offset)
        snprintf(offset, sizeof offset, " (offset: %3d)", (int)f->offset);
    printf("    Name: %.29s%s%s\n", flow_field_get_cli_name(f->field_id), param, offset);
}

void flow_def_field_list_show(const flow_def_field_list_st *list)
{
    for (const qklist_element *e = list ? list->list.head : nullptr; e; e = e->next)
        fdef_print_fdef_field(fdef_field_of(e), 1);
}
