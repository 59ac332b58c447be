// Flow definitions: fields, field lists, alternates, templates, masters and
// the flow definitions made from them; status texts, name rules and debug
// switches of the flow library.
#include "flow_def.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "flow_field.h"
#include "qk_nf_heap.h"

uint32_t flow_def_master_current_id;
uint32_t debug_config_flags;
uint32_t debug_buginf_flags;
char flow_def_enums_short_illegal_str[12];
const char *flow_def_enums_empty_str = "";

namespace {

qklist_header fdef_master_list;
uint32_t fdef_master_list_made;
qklist_header fdef_template_list;
uint32_t fdef_template_list_made;

const char *const debug_string_array[3] = {"Flow Record standard debugging", "Flow Record error debugging",
                                           "Flow Record detailed debugging"};
const uint32_t debug_config_flag_array[3] = {2, 1, 4};

template <class T>
T *nf_new(const char *caller)
{
    return static_cast<T *>(qk_nf_heap_alloc(caller, QK_NF_MEM_CFG, sizeof(T)));
}

void nf_free(void *p)
{
    qk_nf_heap_free("flow_def", QK_NF_MEM_CFG, p);
}

uint32_t message_flags(uint32_t c)
{
    if (c & 4)
        return 7;
    if (c & 1)
        return 3;
    return c & 2;
}

// A library message when the flags word enables it.
void fdef_msg(uint32_t flags, uint32_t bit, const char *format, ...) __attribute__((format(printf, 3, 4)));
void fdef_msg(uint32_t flags, uint32_t bit, const char *format, ...)
{
    if (!(flags & bit))
        return;
    char text[128];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    qk_nf_agent_dbgs(bit == FLOW_DBG_FAILURE ? 1 : 0, "%s", text);
}

bool master_list_ready(void)
{
    if (!fdef_master_list_made) {
        if (!qk_list_create(&fdef_master_list, 0, "FDEF Master list", 0)) {
            fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Failed to initialise master list");
            return false;
        }
        fdef_master_list_made = 1;
    }
    return true;
}

bool template_list_ready(void)
{
    if (!fdef_template_list_made) {
        if (!qk_list_create(&fdef_template_list, 0, "FDEF Template list", 0)) {
            fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Failed to initialise template list");
            return false;
        }
        fdef_template_list_made = 1;
    }
    return true;
}

flow_def_field_st *field_of(const qklist_element *e)
{
    return static_cast<flow_def_field_st *>(e->data);
}

uint32_t type_size(uint32_t id, uint32_t param)
{
    uint32_t s = flow_field_get_size(id);
    return s ? s : param;
}

bool valid_id(uint32_t id)
{
    return id >= 1 && id <= FLOW_FIELD_MAX;
}

int field_order(const void *listed, const void *given)
{
    uint32_t a = static_cast<const flow_def_field_st *>(listed)->field_id;
    uint32_t b = static_cast<const flow_def_field_st *>(given)->field_id;
    return a == b ? 0 : a > b ? 1 : -1;
}

// Appends a field of that id only (kind, size and parameter 0).
int add_id_field(flow_def_field_list_st *list, uint32_t id)
{
    if (!list || !valid_id(id))
        return 2;
    if (flow_def_field_list_lookup(list, id, 0))
        return 6;
    flow_def_field_st *f = nullptr;
    int rc = flow_def_field_create(&f);
    if (rc)
        return rc;
    f->field_id = id;
    rc = flow_def_field_list_add(list, f, FLOW_DEF_LIST_APPEND);
    if (rc)
        flow_def_field_delete(&f);
    return rc;
}

uint32_t walk_ids(const flow_def_field_list_st *list, uint32_t previous)
{
    if (!list)
        return 0;
    const qklist_element *e = list->list.head;
    if (previous) {
        while (e && field_of(e)->field_id != previous)
            e = e->next;
        if (!e)
            return 0;
        e = e->next;
    }
    return e ? field_of(e)->field_id : 0;
}

// Both lists hold the same ids.
bool same_ids(const flow_def_field_list_st *a, const flow_def_field_list_st *b)
{
    for (const qklist_element *e = a->list.head; e; e = e->next)
        if (!flow_def_field_list_lookup(b, field_of(e)->field_id, 0))
            return false;
    for (const qklist_element *e = b->list.head; e; e = e->next)
        if (!flow_def_field_list_lookup(a, field_of(e)->field_id, 0))
            return false;
    return true;
}

bool alt_equal(const flow_def_alternate_st *a, const flow_def_alternate_st *b)
{
    return same_ids(a->src, b->src) && same_ids(a->dst, b->dst);
}

void master_destroy(flow_def_master_st *m)
{
    fdef_msg(m->debug_flags, FLOW_DBG_LIFECYCLE, "\nFlow record: Master(%s) Destroyed", (const char *)m->name);
    qk_list_destroy(&m->flow_defs);
    flow_def_field_list_delete(&m->fields);
    nf_free(m);
}

void master_cleanup(flow_def_master_st *m)
{
    if (m->deleted && m->flow_defs.count == 0 && m->refcount == 0)
        master_destroy(m);
}

int master_guard(flow_def_master_st *m, uint32_t id)
{
    if (!m || !valid_id(id))
        return 2;
    return m->refcount ? 3 : 0;
}

bool text_eq(const uint8_t *stored, const char *given)
{
    return strncmp(reinterpret_cast<const char *>(stored), given, 64) == 0;
}

void copy_name(uint8_t *dst, const char *src, uint32_t bound)
{
    snprintf(reinterpret_cast<char *>(dst), bound + 1, "%s", src);
}

}  // namespace

// Fields -------------------------------------------------------------------------

int flow_def_field_create(flow_def_field_st **field)
{
    if (!field)
        return 2;
    *field = nf_new<flow_def_field_st>("flow_def_field_create");
    return *field ? 0 : 1;
}

int flow_def_field_delete(flow_def_field_st **field)
{
    if (!field || !*field)
        return 2;
    nf_free(*field);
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
    field->size = type_size(field->field_id, field->param);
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
    auto *l = nf_new<flow_def_field_list_st>("flow_def_field_list_create");
    *list = nullptr;
    if (!l)
        return 1;
    if (!qk_list_create(&l->list, 0, nullptr, 0)) {
        nf_free(l);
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
        ok = l->action->insert(l, &field->link, field, field_order);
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
        if (field_of(e)->field_id == id && (!kind || field_of(e)->field_type == kind))
            return field_of(e);
    return nullptr;
}

flow_def_field_st *flow_def_field_list_walk(const flow_def_field_list_st *list, const flow_def_field_st *previous,
                                            uint32_t kind)
{
    if (!list || kind > 3)
        return nullptr;
    const qklist_element *e = previous ? previous->link.next : list->list.head;
    for (; e; e = e->next)
        if (!kind || field_of(e)->field_type == kind)
            return field_of(e);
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
        const flow_def_field_st *f = flow_def_field_list_lookup(list, field_of(e)->field_id, 0);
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
            *f = *field_of(e);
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
            if (pass && flow_def_field_list_lookup(*out, field_of(e)->field_id, 0))
                continue;
            flow_def_field_st *f = nullptr;
            rc = flow_def_field_clone(field_of(e), &f);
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
    nf_free(list);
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
        fdef_print_fdef_field(field_of(e), 1);
}

// Alternates -------------------------------------------------------------------------

int flow_def_alternate_create(flow_def_alternate_st **alternate)
{
    if (!alternate)
        return 2;
    *alternate = nullptr;
    auto *a = nf_new<flow_def_alternate_st>("flow_def_alternate_create");
    if (!a)
        return 1;
    int rc = flow_def_field_list_create(&a->src);
    if (!rc)
        rc = flow_def_field_list_create(&a->dst);
    if (rc) {
        flow_def_alternate_delete(&a);
        return rc;
    }
    *alternate = a;
    return 0;
}

int flow_def_alternate_delete(flow_def_alternate_st **alternate)
{
    if (!alternate || !*alternate)
        return 2;
    flow_def_field_list_delete(&(*alternate)->src);
    flow_def_field_list_delete(&(*alternate)->dst);
    nf_free(*alternate);
    *alternate = nullptr;
    return 0;
}

int flow_def_alternate_add_src_field(flow_def_alternate_st *a, uint32_t id)
{
    return a ? add_id_field(a->src, id) : 2;
}

int flow_def_alternate_add_dest_field(flow_def_alternate_st *a, uint32_t id)
{
    return a ? add_id_field(a->dst, id) : 2;
}

uint32_t flow_def_alternate_walk_src_fields(const flow_def_alternate_st *a, uint32_t previous)
{
    return a ? walk_ids(a->src, previous) : 0;
}

uint32_t flow_def_alternate_walk_dest_fields(const flow_def_alternate_st *a, uint32_t previous)
{
    return a ? walk_ids(a->dst, previous) : 0;
}

int flow_def_alternate_copy(flow_def_alternate_st **out, const flow_def_alternate_st *a)
{
    if (!out || !a)
        return 2;
    int rc = flow_def_alternate_create(out);
    for (uint32_t id = walk_ids(a->src, 0); !rc && id; id = walk_ids(a->src, id))
        rc = flow_def_alternate_add_src_field(*out, id);
    for (uint32_t id = walk_ids(a->dst, 0); !rc && id; id = walk_ids(a->dst, id))
        rc = flow_def_alternate_add_dest_field(*out, id);
    if (rc && *out)
        flow_def_alternate_delete(out);
    return rc;
}

void flow_def_alternate_show(const flow_def_alternate_st *a)
{
    if (!a)
        return;
    printf("\nSrc fields: ");
    flow_def_field_list_show(a->src);
    printf("Dest fields: ");
    flow_def_field_list_show(a->dst);
}

int flow_def_alternate_group_create(flow_def_alternate_group_st **group, const char *name)
{
    if (!group)
        return 2;
    *group = nullptr;
    auto *g = nf_new<flow_def_alternate_group_st>("flow_def_alternate_group_create");
    if (!g)
        return 1;
    if (!qk_list_create(&g->list, 0, name, 0)) {
        nf_free(g);
        return 8;
    }
    *group = g;
    return 0;
}

int flow_def_alternate_group_add(flow_def_alternate_group_st *g, flow_def_alternate_st *a)
{
    if (!g || !a)
        return 2;
    return g->list.action->enqueue(&g->list, &a->link, a) ? 0 : 8;
}

int flow_def_alternate_group_remove(flow_def_alternate_group_st *g, flow_def_alternate_st *a)
{
    if (!g || !a)
        return 2;
    return a->link.list == &g->list && g->list.action->remove(&g->list, &a->link, a) ? 0 : 8;
}

int flow_def_alternate_group_delete(flow_def_alternate_group_st **group)
{
    if (!group || !*group)
        return 2;
    flow_def_alternate_group_st *g = *group;
    while (void *d = g->list.action->dequeue(&g->list)) {
        auto *a = static_cast<flow_def_alternate_st *>(d);
        flow_def_alternate_delete(&a);
    }
    qk_list_destroy(&g->list);
    nf_free(g);
    *group = nullptr;
    return 0;
}

int flow_def_alternate_group_lookup_alt(const flow_def_alternate_group_st *g, const flow_def_alternate_st *alt,
                                        flow_def_alternate_st **out)
{
    if (!g || !alt || !out)
        return 2;
    for (const qklist_element *e = g->list.head; e; e = e->next) {
        auto *a = static_cast<flow_def_alternate_st *>(e->data);
        if (alt_equal(a, alt)) {
            *out = a;
            return 0;
        }
    }
    *out = nullptr;
    return 4;
}

flow_def_alternate_st *flow_def_alternate_src_lookup(const flow_def_alternate_group_st *g, const uint32_t *ids)
{
    for (const qklist_element *e = g ? g->list.head : nullptr; e; e = e->next) {
        auto *a = static_cast<flow_def_alternate_st *>(e->data);
        if (flow_def_field_list_matches_array(a->src, ids))
            return a;
    }
    return nullptr;
}

flow_def_alternate_st *flow_def_alternate_dst_lookup_walk(const flow_def_alternate_group_st *g,
                                                          const flow_def_alternate_st *previous, const uint32_t *ids)
{
    if (!g)
        return nullptr;
    for (const qklist_element *e = previous ? previous->link.next : g->list.head; e; e = e->next) {
        auto *a = static_cast<flow_def_alternate_st *>(e->data);
        if (flow_def_field_list_matches_array(a->dst, ids))
            return a;
    }
    return nullptr;
}

int flow_def_alternate_group_merge(flow_def_alternate_group_st *g, const flow_def_alternate_group_st *other)
{
    if (!g || !other)
        return 2;
    for (const qklist_element *e = other->list.head; e; e = e->next) {
        auto *a = static_cast<const flow_def_alternate_st *>(e->data);
        flow_def_alternate_st *found = nullptr;
        int rc = flow_def_alternate_group_lookup_alt(g, a, &found);
        if (rc == 0)
            continue;
        if (rc != 4)
            return rc;
        flow_def_alternate_st *copy = nullptr;
        rc = flow_def_alternate_copy(&copy, a);
        if (!rc) {
            rc = flow_def_alternate_group_add(g, copy);
            if (rc)
                flow_def_alternate_delete(&copy);
        }
        if (rc)
            return rc;
    }
    return 0;
}

int flow_def_alternate_group_split(flow_def_alternate_group_st *g, const flow_def_alternate_group_st *other)
{
    if (!g || !other)
        return 2;
    for (qklist_element *e = g->list.head, *next; e; e = next) {
        next = e->next;
        auto *a = static_cast<flow_def_alternate_st *>(e->data);
        flow_def_alternate_st *found = nullptr;
        if (flow_def_alternate_group_lookup_alt(other, a, &found) == 0) {
            flow_def_alternate_group_remove(g, a);
            flow_def_alternate_delete(&a);
        }
    }
    return 0;
}

int flow_def_alternate_group_apply(flow_def_alternate_group_st *g, flow_def_field_list_st *list)
{
    if (!g || !list)
        return 2;
    for (const qklist_element *e = g->list.head; e; e = e->next) {
        auto *a = static_cast<flow_def_alternate_st *>(e->data);
        if (!flow_def_field_list_is_sub_list(list, a->src))
            continue;
        for (const qklist_element *s = a->src->list.head; s; s = s->next) {
            flow_def_field_st *f = flow_def_field_list_lookup(list, field_of(s)->field_id, 0);
            if (!f)
                continue;
            for (const qklist_element *d = a->dst->list.head; d; d = d->next) {
                field_of(d)->field_type = f->field_type;
                field_of(d)->param = f->param;
            }
            int rc = flow_def_field_list_remove(list, f);
            if (rc) {
                flow_def_field_list_clear_destroy(list);
                return rc;
            }
            flow_def_field_delete(&f);
        }
        for (const qklist_element *d = a->dst->list.head; d; d = d->next) {
            if (flow_def_field_list_lookup(list, field_of(d)->field_id, 0))
                continue;
            flow_def_field_st *c = nullptr;
            int rc = flow_def_field_clone(field_of(d), &c);
            if (!rc && flow_def_field_list_add(list, c, FLOW_DEF_LIST_APPEND)) {
                if (flow_def_field_delete(&c))
                    fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Failed to delete field: %s",
                             flow_status_to_string(2));
                rc = 8;
            }
            if (rc) {
                flow_def_field_list_clear_destroy(list);
                return rc;
            }
        }
    }
    return 0;
}

void flow_def_alternate_group_show(const flow_def_alternate_group_st *g)
{
    for (const qklist_element *e = g ? g->list.head : nullptr; e; e = e->next)
        flow_def_alternate_show(static_cast<const flow_def_alternate_st *>(e->data));
}

// Templates ----------------------------------------------------------------------------

int flow_def_template_create(flow_def_template_st **out, const char *name)
{
    if (!out)
        return 2;
    *out = nullptr;
    if (name) {
        if (!flow_name_is_valid(name))
            return 2;
        flow_def_template_st *other = nullptr;
        if (flow_def_template_lookup(&other, name) == 0)
            return 3;
    }
    if (!template_list_ready())
        return 8;
    auto *t = nf_new<flow_def_template_st>("flow_def_template_create");
    if (!t)
        return 1;
    if (name)
        copy_name(t->name, name, FLOW_NAME_MAX);
    int rc = flow_def_field_list_create(&t->internal_fields);
    if (rc) {
        nf_free(t);
        return rc;
    }
    t->formatter = flow_def_default_formatter;
    if (!fdef_template_list.action->enqueue(&fdef_template_list, &t->link, t)) {
        flow_def_field_list_delete(&t->internal_fields);
        nf_free(t);
        return 8;
    }
    *out = t;
    return 0;
}

int flow_def_template_delete(flow_def_template_st **tmpl)
{
    if (!tmpl || !*tmpl)
        return 2;
    flow_def_template_st *t = *tmpl;
    if (t->users)
        return 3;
    if (t->link.list != &fdef_template_list || !fdef_template_list.action->remove(&fdef_template_list, &t->link, t))
        return 8;
    flow_def_field_list_delete(&t->internal_fields);
    flow_def_alternate_group_delete(&t->alts);
    flow_def_alternate_group_delete(&t->propagated_alts);
    nf_free(t);
    *tmpl = nullptr;
    return 0;
}

int flow_def_template_set_format_function(flow_def_template_st *t, flow_def_format_fn fn)
{
    if (!t)
        return 2;
    if (t->users)
        return 3;
    t->formatter = fn ? fn : flow_def_default_formatter;
    return 0;
}

int flow_def_template_add_internal(flow_def_template_st *t, uint32_t id, uint32_t param)
{
    if (!t || !valid_id(id))
        return 2;
    if (t->users)
        return 3;
    if (id != FLOW_FIELD_MISC_RESERVED && flow_def_field_list_lookup(t->internal_fields, id, FLOW_DEF_FIELD_INTERNAL))
        return 6;
    flow_def_field_st *f = nullptr;
    int rc = flow_def_field_create(&f);
    if (rc)
        return rc;
    f->field_id = id;
    f->field_type = FLOW_DEF_FIELD_INTERNAL;
    f->param = param;
    f->size = type_size(id, param);
    rc = flow_def_field_list_add(t->internal_fields, f, FLOW_DEF_LIST_APPEND);
    if (rc)
        flow_def_field_delete(&f);
    return rc;
}

int flow_def_template_remove_internal(flow_def_template_st *t, uint32_t id)
{
    if (!t)
        return 2;
    if (t->users)
        return 3;
    flow_def_field_st *f = flow_def_field_list_lookup(t->internal_fields, id, FLOW_DEF_FIELD_INTERNAL);
    if (!f)
        return 4;
    int rc = flow_def_field_list_remove(t->internal_fields, f);
    if (!rc)
        flow_def_field_delete(&f);
    return rc;
}

namespace {

int add_group(flow_def_template_st *t, flow_def_alternate_group_st **mine, const flow_def_alternate_group_st *g)
{
    if (!t || !g)
        return 2;
    if (t->users)
        return 3;
    if (!*mine) {
        int rc = flow_def_alternate_group_create(mine, "Template alts");
        if (rc)
            return rc;
    }
    return flow_def_alternate_group_merge(*mine, g);
}

int remove_group(flow_def_template_st *t, flow_def_alternate_group_st *mine, const flow_def_alternate_group_st *g)
{
    if (!t || !g)
        return 2;
    if (t->users)
        return 3;
    return mine ? flow_def_alternate_group_split(mine, g) : 0;
}

int get_group(flow_def_alternate_group_st *mine, flow_def_alternate_group_st **out)
{
    if (!out)
        return 2;
    *out = mine;
    return mine ? 0 : 4;
}

}  // namespace

int flow_def_template_add_alts(flow_def_template_st *t, const flow_def_alternate_group_st *g)
{
    return t ? add_group(t, &t->alts, g) : 2;
}

int flow_def_template_add_propagated_alts(flow_def_template_st *t, const flow_def_alternate_group_st *g)
{
    return t ? add_group(t, &t->propagated_alts, g) : 2;
}

int flow_def_template_remove_alts(flow_def_template_st *t, const flow_def_alternate_group_st *g)
{
    return t ? remove_group(t, t->alts, g) : 2;
}

int flow_def_template_remove_propagated_alts(flow_def_template_st *t, const flow_def_alternate_group_st *g)
{
    return t ? remove_group(t, t->propagated_alts, g) : 2;
}

int flow_def_template_get_internal(const flow_def_template_st *t, flow_def_field_list_st **out)
{
    if (!t || !out)
        return 2;
    *out = t->internal_fields;
    return 0;
}

int flow_def_template_get_alts(const flow_def_template_st *t, flow_def_alternate_group_st **out)
{
    return t ? get_group(t->alts, out) : 2;
}

int flow_def_template_get_propagated_alts(const flow_def_template_st *t, flow_def_alternate_group_st **out)
{
    return t ? get_group(t->propagated_alts, out) : 2;
}

int flow_def_template_lookup(flow_def_template_st **out, const char *name)
{
    if (!out || !name || !flow_name_is_valid(name))
        return 2;
    *out = nullptr;
    for (const qklist_element *e = fdef_template_list_made ? fdef_template_list.head : nullptr; e; e = e->next) {
        auto *t = static_cast<flow_def_template_st *>(e->data);
        if (text_eq(t->name, name)) {
            *out = t;
            return 0;
        }
    }
    return 4;
}

void flow_def_template_show(const flow_def_template_st *t)
{
    if (!t)
        return;
    printf("Flow Definition Template %s\n  Users          : %d\n  Internal Fields:\n", (const char *)t->name,
           (int)t->users);
    flow_def_field_list_show(t->internal_fields);
}

void flow_def_template_show_internal(const flow_def_template_st *t)
{
    if (!t)
        return;
    printf("  Name           : %s\n  Users          : %d\n  Formatter      : 0x%x\n  Internal Fields:\n",
           (const char *)t->name, (int)t->users, (unsigned)(uintptr_t)t->formatter);
    flow_def_field_list_show(t->internal_fields);
}

void flow_def_template_show_all(void)
{
    for (const qklist_element *e = fdef_template_list_made ? fdef_template_list.head : nullptr; e; e = e->next)
        flow_def_template_show(static_cast<const flow_def_template_st *>(e->data));
}

// Masters --------------------------------------------------------------------------------

int flow_def_master_create(flow_def_master_st **out, const char *client_name, const char *name)
{
    if (!out) {
        fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Master failed to create - Null pointer");
        return 2;
    }
    *out = nullptr;
    flow_def_master_st *other = nullptr;
    if (!client_name || !name || !flow_name_is_valid(client_name) || !flow_name_is_valid(name) ||
        flow_def_master_lookup(&other, client_name, name) != 4) {
        fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Master failed to create - Name problem");
        return 2;
    }
    if (!master_list_ready())
        return 8;
    auto *m = nf_new<flow_def_master_st>("flow_def_master_create");
    if (!m) {
        fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Master(%s) failed to create - Memory fail", name);
        return 1;
    }
    copy_name(m->client_name, client_name, FLOW_NAME_MAX);
    copy_name(m->name, name, FLOW_NAME_MAX);
    copy_name(m->desc, "User defined", FLOW_DESC_MAX);
    m->debug_cfg = debug_config_flags;
    m->debug_flags = debug_buginf_flags;
    int rc = flow_def_field_list_create(&m->fields);
    if (rc || !qk_list_create(&m->flow_defs, 0, "FDEF Master Flow Def list", 0)) {
        fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE,
                 "\nFlow record: Master(%s) failed to create - Failed to init. lists", name);
        flow_def_field_list_delete(&m->fields);
        nf_free(m);
        return rc ? rc : 8;
    }
    if (!fdef_master_list.action->enqueue(&fdef_master_list, &m->link, m)) {
        fdef_msg(m->debug_flags, FLOW_DBG_FAILURE,
                 "\nFlow record: Master(%s) failed to create - Failed to add to list", name);
        master_destroy(m);
        return 8;
    }
    uint32_t id = flow_def_master_current_id;
    do {
        id++;
        if (!id)
            id = 1;
    } while (flow_def_master_lookup_id(id));
    flow_def_master_current_id = id;
    m->master_id = id;
    fdef_msg(m->debug_flags, FLOW_DBG_LIFECYCLE, "\nFlow record: Master(%s) Created", name);
    *out = m;
    return 0;
}

int flow_def_master_delete(flow_def_master_st **master)
{
    if (!master || !*master)
        return 2;
    flow_def_master_st *m = *master;
    if (m->refcount)
        return 3;
    if (m->link.list != &fdef_master_list || !fdef_master_list.action->remove(&fdef_master_list, &m->link, m))
        return 8;
    *master = nullptr;
    m->deleted = 1;
    fdef_msg(m->debug_flags, FLOW_DBG_LIFECYCLE, "\nFlow record: Master(%s) Deleted", (const char *)m->name);
    master_cleanup(m);
    return 0;
}

int flow_def_master_add_key(flow_def_master_st *m, uint32_t id, uint32_t param)
{
    int rc = master_guard(m, id);
    if (rc)
        return rc;
    flow_def_field_st *f = flow_def_field_list_lookup(m->fields, id, 0);
    if (!f) {
        rc = flow_def_field_create(&f);
        if (rc)
            return rc;
        rc = flow_def_field_list_add(m->fields, f, FLOW_DEF_LIST_APPEND);
        if (rc) {
            fdef_msg(m->debug_flags, FLOW_DBG_FAILURE,
                     "\nFlow record: Master failed to add key field - Failed to add to list");
            flow_def_field_delete(&f);
            return rc;
        }
    }
    f->field_id = id;
    f->field_type = FLOW_DEF_FIELD_KEY;
    f->param = param;
    f->size = type_size(id, param);
    m->record_size += f->size;
    return 0;
}

int flow_def_master_add_non_key(flow_def_master_st *m, uint32_t id, uint32_t param)
{
    if (!m || !valid_id(id)) {
        fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Master failed to add non-key field - Invalid Args");
        return 2;
    }
    if (m->refcount) {
        fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Master failed to add non-key field - Object locked");
        return 3;
    }
    flow_def_field_st *f = nullptr;
    if (id != FLOW_FIELD_MISC_RESERVED) {
        if (flow_def_field_list_lookup(m->fields, id, FLOW_DEF_FIELD_KEY)) {
            fdef_msg(m->debug_flags, FLOW_DBG_FAILURE,
                     "\nFlow record: Master failed to add non-key field - Field already present");
            return 6;
        }
        f = flow_def_field_list_lookup(m->fields, id, FLOW_DEF_FIELD_NON_KEY);
    }
    if (!f) {
        int rc = flow_def_field_create(&f);
        if (rc) {
            fdef_msg(m->debug_flags, FLOW_DBG_FAILURE, "\nFlow record: Master failed to add non-key field - %s",
                     flow_status_to_string(rc));
            return rc;
        }
        uint32_t partner = 0;
        if (id == FLOW_FIELD_CNT_BYTES || id == FLOW_FIELD_CNT_BYTES_LONG)
            partner = id == FLOW_FIELD_CNT_BYTES ? FLOW_FIELD_CNT_BYTES_LONG : FLOW_FIELD_CNT_BYTES;
        else if (id == FLOW_FIELD_CNT_PKTS || id == FLOW_FIELD_CNT_PKTS_LONG)
            partner = id == FLOW_FIELD_CNT_PKTS ? FLOW_FIELD_CNT_PKTS_LONG : FLOW_FIELD_CNT_PKTS;
        if (partner && flow_def_field_list_lookup(m->fields, partner, FLOW_DEF_FIELD_NON_KEY))
            flow_def_master_remove_non_key(m, partner);
        rc = flow_def_field_list_add(m->fields, f, FLOW_DEF_LIST_APPEND);
        if (rc) {
            fdef_msg(m->debug_flags, FLOW_DBG_FAILURE,
                     "\nFlow record: Master failed to add non-key field - Failed to add to list");
            flow_def_field_delete(&f);
            return rc;
        }
    }
    f->field_id = id;
    f->param = param;
    f->size = type_size(id, param);
    f->field_type = FLOW_DEF_FIELD_NON_KEY;
    m->record_size += f->size;
    fdef_msg(m->debug_flags, FLOW_DBG_SUCCESS, "\nFlow record: Master succeeded to add non-key field");
    return 0;
}

namespace {

int remove_kind(flow_def_master_st *m, uint32_t id, uint32_t kind)
{
    int rc = master_guard(m, id);
    if (rc)
        return rc;
    flow_def_field_st *f = flow_def_field_list_lookup(m->fields, id, kind);
    if (!f && kind == FLOW_DEF_FIELD_NON_KEY && id >= FLOW_FIELD_CNT_BYTES && id <= FLOW_FIELD_CNT_PKTS_LONG) {
        static const uint32_t partner[4] = {FLOW_FIELD_CNT_BYTES_LONG, FLOW_FIELD_CNT_BYTES, FLOW_FIELD_CNT_PKTS_LONG,
                                            FLOW_FIELD_CNT_PKTS};
        f = flow_def_field_list_lookup(m->fields, partner[id - FLOW_FIELD_CNT_BYTES], kind);
    }
    if (!f)
        return 4;
    flow_def_field_list_remove(m->fields, f);
    m->record_size -= f->size;
    if (flow_def_field_delete(&f))
        fdef_msg(m->debug_flags, FLOW_DBG_FAILURE, "\nFlow record: Failed to delete field: %s",
                 flow_status_to_string(2));
    return 0;
}

}  // namespace

int flow_def_master_remove_key(flow_def_master_st *m, uint32_t id)
{
    return remove_kind(m, id, FLOW_DEF_FIELD_KEY);
}

int flow_def_master_remove_non_key(flow_def_master_st *m, uint32_t id)
{
    return remove_kind(m, id, FLOW_DEF_FIELD_NON_KEY);
}

int flow_def_master_update_fields(flow_def_master_st *m, const flow_def_field_list_st *list)
{
    if (!m || !list)
        return 2;
    if (m->refcount)
        return 3;
    flow_def_field_list_delete(&m->fields);
    m->record_size = 0;
    int rc = flow_def_field_list_create(&m->fields);
    for (const qklist_element *e = list->list.head; !rc && e; e = e->next) {
        const flow_def_field_st *f = field_of(e);
        if (f->field_type == FLOW_DEF_FIELD_KEY)
            rc = flow_def_master_add_key(m, f->field_id, f->param);
        else if (f->field_type == FLOW_DEF_FIELD_NON_KEY)
            rc = flow_def_master_add_non_key(m, f->field_id, f->param);
    }
    if (rc)
        flow_def_field_list_delete(&m->fields);
    return rc;
}

int flow_def_master_lock(flow_def_master_st *m)
{
    if (!m)
        return 2;
    m->refcount++;
    fdef_msg(m->debug_flags, FLOW_DBG_LIFECYCLE, "\nFlow record: Master(%s) Locked: refcount %d -> %d",
             (const char *)m->name, (int)m->refcount - 1, (int)m->refcount);
    return 0;
}

int flow_def_master_unlock(flow_def_master_st *m)
{
    if (!m)
        return 2;
    uint32_t was = m->refcount;
    if (m->refcount)
        m->refcount--;
    fdef_msg(m->debug_flags, FLOW_DBG_LIFECYCLE, "\nFlow record: Master(%s) Unlocked: refcount %d -> %d",
             (const char *)m->name, (int)was, (int)m->refcount);
    return 0;
}

int flow_def_master_lookup(flow_def_master_st **out, const char *client_name, const char *name)
{
    if (!out || !client_name || !name || !flow_name_is_valid(client_name) || !flow_name_is_valid(name))
        return 2;
    *out = nullptr;
    for (const qklist_element *e = fdef_master_list_made ? fdef_master_list.head : nullptr; e; e = e->next) {
        auto *m = static_cast<flow_def_master_st *>(e->data);
        if (text_eq(m->name, name) && text_eq(m->client_name, client_name)) {
            *out = m;
            return 0;
        }
    }
    return 4;
}

flow_def_master_st *flow_def_master_lookup_id(uint32_t id)
{
    if (!id)
        return nullptr;
    for (const qklist_element *e = fdef_master_list_made ? fdef_master_list.head : nullptr; e; e = e->next)
        if (static_cast<flow_def_master_st *>(e->data)->master_id == id)
            return static_cast<flow_def_master_st *>(e->data);
    return nullptr;
}

flow_def_master_st *flow_def_master_list_walk(const flow_def_master_st *previous, const char *client_name)
{
    if (!client_name || !fdef_master_list_made)
        return nullptr;
    for (const qklist_element *e = previous ? previous->link.next : fdef_master_list.head; e; e = e->next)
        if (text_eq(static_cast<flow_def_master_st *>(e->data)->client_name, client_name))
            return static_cast<flow_def_master_st *>(e->data);
    return nullptr;
}

uint32_t flow_def_master_get_id(const flow_def_master_st *m) { return m ? m->master_id : 0; }
const char *flow_def_master_get_name(const flow_def_master_st *m) { return m ? (const char *)m->name : nullptr; }
const char *flow_def_master_get_client_name(const flow_def_master_st *m)
{
    return m ? (const char *)m->client_name : nullptr;
}
const char *flow_def_master_get_desc(const flow_def_master_st *m) { return m ? (const char *)m->desc : nullptr; }
uint32_t flow_def_master_get_properties(const flow_def_master_st *m) { return m ? m->properties : 0; }
uint32_t flow_def_master_get_refcount(const flow_def_master_st *m) { return m ? m->refcount : 0; }
uint32_t flow_def_master_get_record_size(const flow_def_master_st *m) { return m ? m->record_size : 0; }
flow_def_field_list_st *flow_def_master_get_field_list(const flow_def_master_st *m) { return m ? m->fields : nullptr; }

int flow_def_master_set_properties(flow_def_master_st *m, uint32_t bits)
{
    if (!m || !bits)
        return 2;
    m->properties |= bits;
    return 0;
}

int flow_def_master_remove_properties(flow_def_master_st *m, uint32_t bits)
{
    if (!m || !bits)
        return 2;
    m->properties &= ~bits;
    return 0;
}

int flow_def_master_set_config(flow_def_master_st *m, uint32_t word)
{
    if (!m || !word)
        return 2;
    m->config = word;
    return 0;
}

int flow_def_master_set_desc(flow_def_master_st *m, const char *text)
{
    if (!m || !flow_desc_is_valid(text))
        return 2;
    copy_name(m->desc, text, FLOW_DESC_MAX);
    return 0;
}

int flow_def_master_fdef_list_add(flow_def_master_st *m, flow_def_st *d)
{
    if (!m || !d)
        return 2;
    if (!m->flow_defs.action->enqueue(&m->flow_defs, &d->link, d))
        return 8;
    d->master = m;
    return 0;
}

flow_def_st *flow_def_master_fdef_list_lookup(const flow_def_master_st *m, const flow_def_template_st *t)
{
    for (const qklist_element *e = m ? m->flow_defs.head : nullptr; e; e = e->next)
        if (static_cast<flow_def_st *>(e->data)->template_ == t)
            return static_cast<flow_def_st *>(e->data);
    return nullptr;
}

int flow_def_master_fdef_list_remove(flow_def_master_st *m, flow_def_st *d)
{
    if (!m || !d)
        return 2;
    if (d->link.list != &m->flow_defs || !m->flow_defs.action->remove(&m->flow_defs, &d->link, d))
        return 8;
    d->master = nullptr;
    master_cleanup(m);
    return 0;
}

void flow_def_master_show(const flow_def_master_st *m)
{
    if (!m)
        return;
    printf("  Name           : %s\n  Users          : %d\n", (const char *)m->name, (int)m->refcount);
    printf("  Key Fields:\n");
    for (const flow_def_field_st *f = flow_def_field_list_walk(m->fields, nullptr, FLOW_DEF_FIELD_KEY); f;
         f = flow_def_field_list_walk(m->fields, f, FLOW_DEF_FIELD_KEY))
        fdef_print_fdef_field(f, 0);
    printf("  Non Key Fields:\n");
    for (const flow_def_field_st *f = flow_def_field_list_walk(m->fields, nullptr, FLOW_DEF_FIELD_NON_KEY); f;
         f = flow_def_field_list_walk(m->fields, f, FLOW_DEF_FIELD_NON_KEY))
        fdef_print_fdef_field(f, 0);
}

void flow_def_master_show_internal(const flow_def_master_st *m) { flow_def_master_show(m); }

void flow_def_master_show_all(void)
{
    for (const qklist_element *e = fdef_master_list_made ? fdef_master_list.head : nullptr; e; e = e->next)
        flow_def_master_show(static_cast<const flow_def_master_st *>(e->data));
}

namespace {

void set_master_debug(flow_def_master_st *m, uint32_t bit, bool on)
{
    m->debug_cfg = on ? (m->debug_cfg | bit) : (m->debug_cfg & ~bit);
    m->debug_flags = message_flags(m->debug_cfg);
}

}  // namespace

int flow_def_master_debug_enable(flow_def_master_st *m, uint32_t kind)
{
    if (!m || !flow_def_debug_is_valid(kind))
        return 2;
    set_master_debug(m, debug_config_flag_array[kind], true);
    return 0;
}

int flow_def_master_debug_disable(flow_def_master_st *m, uint32_t kind)
{
    if (!m || !flow_def_debug_is_valid(kind))
        return 2;
    set_master_debug(m, debug_config_flag_array[kind], false);
    return 0;
}

// Flow definitions -----------------------------------------------------------------------

int flow_def_create(flow_def_st **out, flow_def_master_st *m, flow_def_template_st *t)
{
    if (!out || !m || !t)
        return 2;
    flow_def_st *d = flow_def_master_fdef_list_lookup(m, t);
    if (d) {
        d->users++;
        *out = d;
        return 0;
    }
    d = nf_new<flow_def_st>("flow_def_create");
    if (!d)
        return 1;
    d->template_ = t;
    int rc = flow_def_field_list_merge(&d->fields, m->fields, t->internal_fields, FLOW_DEF_LIST_APPEND);
    if (rc) {
        nf_free(d);
        return rc;
    }
    if (t->alts)
        rc = flow_def_alternate_group_apply(t->alts, d->fields);
    if (!rc && t->propagated_alts) {
        rc = flow_def_alternate_group_apply(t->propagated_alts, d->fields);
        d->alts = t->propagated_alts;
    }
    if (rc) {
        nf_free(d);  // the failed application destroyed the field list
        return rc;
    }
    for (const qklist_element *e = d->fields->list.head; !rc && e; e = e->next) {
        const flow_def_field_st *f = field_of(e);
        switch (f->field_type) {
        case FLOW_DEF_FIELD_KEY:
            d->num_key_fields++;
            d->key_size += f->size;
            break;
        case FLOW_DEF_FIELD_NON_KEY:
            d->num_nonkey_fields++;
            d->nonkey_size += f->size;
            break;
        case FLOW_DEF_FIELD_INTERNAL:
            d->num_internal_fields++;
            d->internal_size += f->size;
            break;
        default:
            rc = 8;
        }
    }
    if (!rc)
        rc = (t->formatter ? t->formatter : flow_def_default_formatter)(d);
    if (!rc)
        rc = flow_def_master_fdef_list_add(m, d);
    if (rc) {
        flow_def_field_list_delete(&d->fields);
        nf_free(d);
        return rc;
    }
    t->users++;
    d->users = 1;
    *out = d;
    return 0;
}

int flow_def_delete(flow_def_st **def)
{
    if (!def || !*def)
        return 2;
    flow_def_st *d = *def;
    *def = nullptr;
    if (d->users)
        d->users--;
    if (d->users)
        return 0;
    if (d->template_ && d->template_->users)
        d->template_->users--;
    if (d->master) {
        int rc = flow_def_master_fdef_list_remove(d->master, d);
        if (rc)
            return rc;
    }
    flow_def_field_list_delete(&d->fields);
    nf_free(d);
    return 0;
}

int flow_def_lock(flow_def_st *d)
{
    if (!d)
        return 2;
    d->users++;
    return 0;
}

int flow_def_lookup(flow_def_st **out, const flow_def_master_st *m, const flow_def_template_st *t)
{
    if (!out || !m || !t)
        return 2;
    *out = flow_def_master_fdef_list_lookup(m, t);
    return *out ? 0 : 4;
}

flow_def_field_st *flow_def_get_field(const flow_def_st *d, uint32_t id)
{
    return d ? flow_def_field_list_lookup(d->fields, id, 0) : nullptr;
}

namespace {

int field_value(const flow_def_st *d, uint32_t id, uint32_t *out, uint32_t flow_def_field_st::*member)
{
    if (!d || !out || !valid_id(id))
        return 2;
    const flow_def_field_st *f = flow_def_get_field(d, id);
    if (!f)
        return 4;
    *out = f->*member;
    return 0;
}

int def_value(const flow_def_st *d, uint32_t *out, uint32_t flow_def_st::*member)
{
    if (!d || !out)
        return 2;
    *out = d->*member;
    return 0;
}

}  // namespace

int flow_def_get_field_offset(const flow_def_st *d, uint32_t id, uint32_t *o)
{
    return field_value(d, id, o, &flow_def_field_st::offset);
}
int flow_def_get_field_size(const flow_def_st *d, uint32_t id, uint32_t *o)
{
    return field_value(d, id, o, &flow_def_field_st::size);
}
int flow_def_get_field_param(const flow_def_st *d, uint32_t id, uint32_t *o)
{
    return field_value(d, id, o, &flow_def_field_st::param);
}

flow_def_field_st *flow_def_get_field_from_offset(const flow_def_st *d, uint32_t offset)
{
    for (const qklist_element *e = d && d->fields ? d->fields->list.head : nullptr; e; e = e->next)
        if (field_of(e)->offset == offset)
            return field_of(e);
    return nullptr;
}

flow_def_template_st *flow_def_get_template(const flow_def_st *d) { return d ? d->template_ : nullptr; }
flow_def_master_st *flow_def_get_master(const flow_def_st *d) { return d ? d->master : nullptr; }
flow_def_field_list_st *flow_def_get_field_list(const flow_def_st *d) { return d ? d->fields : nullptr; }

int flow_def_get_alts(const flow_def_st *d, flow_def_alternate_group_st **out)
{
    if (!d || !out)
        return 2;
    *out = d->alts;
    return 0;
}

int flow_def_get_record_size(const flow_def_st *d, uint32_t *o) { return def_value(d, o, &flow_def_st::record_size); }
int flow_def_get_key_offset(const flow_def_st *d, uint32_t *o) { return def_value(d, o, &flow_def_st::key_offset); }
int flow_def_get_key_size(const flow_def_st *d, uint32_t *o) { return def_value(d, o, &flow_def_st::key_size); }
int flow_def_get_non_key_size(const flow_def_st *d, uint32_t *o) { return def_value(d, o, &flow_def_st::nonkey_size); }
int flow_def_get_num_of_key_fields(const flow_def_st *d, uint32_t *o)
{
    return def_value(d, o, &flow_def_st::num_key_fields);
}
int flow_def_get_num_of_non_key_fields(const flow_def_st *d, uint32_t *o)
{
    return def_value(d, o, &flow_def_st::num_nonkey_fields);
}
int flow_def_get_num_of_internal_fields(const flow_def_st *d, uint32_t *o)
{
    return def_value(d, o, &flow_def_st::num_internal_fields);
}

uint32_t *flow_def_get_platform_space(flow_def_st *d) { return d ? &d->platform_space : nullptr; }

int flow_def_set_record_size(flow_def_st *d, uint32_t size)
{
    if (!d)
        return 2;
    if (d->users)
        return 3;
    if (size < d->key_size + d->nonkey_size + d->internal_size)
        return 2;
    d->record_size = size;
    return 0;
}

void flow_def_show(const flow_def_st *d)
{
    if (!d)
        return;
    printf("Flow Definition:\n  Users:        %d\n  Master:       %s\n  Template:     %s\n", (int)d->users,
           d->master ? (const char *)d->master->name : "", d->template_ ? (const char *)d->template_->name : "");
    static const char *const titles[3] = {"  Key Fields:\n", "  Non Key Fields:\n", "  Internal Fields:\n"};
    for (uint32_t k = 1; k <= 3; k++) {
        printf("%s", titles[k - 1]);
        for (const flow_def_field_st *f = flow_def_field_list_walk(d->fields, nullptr, k); f;
             f = flow_def_field_list_walk(d->fields, f, k))
            fdef_print_fdef_field(f, 1);
    }
}

void flow_def_show_internal(const flow_def_st *d) { flow_def_show(d); }
int flow_def_init(void) { return 0; }
int flow_def_exit(void) { return 0; }

// Checks, texts and debug switches ---------------------------------------------------------

int flow_name_is_valid(const char *text)
{
    if (!text)
        return 0;
    size_t n = strnlen(text, FLOW_NAME_MAX + 1);
    if (n < 1 || n > FLOW_NAME_MAX)
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (!(isalnum(c) || c == ' ' || c == '@' || strchr("-_.()[]{}", c)))
            return 0;
    }
    return 1;
}

int flow_desc_is_valid(const char *text)
{
    if (!text)
        return 0;
    size_t n = strnlen(text, FLOW_DESC_MAX + 1);
    return n >= 1 && n <= FLOW_DESC_MAX;
}

uint32_t flow_strnlen(const char *text, uint32_t n)
{
    return text ? (uint32_t)strnlen(text, n) : 0;
}

const char *flow_status_to_string(int code)
{
    static const char *const texts[18] = {"Success",
                                          "Memory allocation failure",
                                          "Invalid arguments provided",
                                          "Object is in use",
                                          "Object was not found",
                                          "Routing Table was not found",
                                          "Already exists",
                                          "Overflow",
                                          "Unspecified failure",
                                          "Feature unsupported",
                                          "Permanent fields unsupported",
                                          "Field unsupported",
                                          "Two or more fields present which can not be used simultaneously",
                                          "Field subset not satisfied",
                                          "Too long",
                                          "No credit",
                                          "Stop",
                                          "Could not open socket."};
    return code >= 0 && code <= 17 ? texts[code] : "Invalid failure code";
}

int flow_def_debug_is_valid(uint32_t kind) { return kind <= 2; }

namespace {

int module_debug(uint32_t kind, bool on)
{
    if (!flow_def_debug_is_valid(kind))
        return 2;
    uint32_t bit = debug_config_flag_array[kind];
    debug_config_flags = on ? (debug_config_flags | bit) : (debug_config_flags & ~bit);
    debug_buginf_flags = message_flags(debug_config_flags);
    for (const qklist_element *e = fdef_master_list_made ? fdef_master_list.head : nullptr; e; e = e->next)
        set_master_debug(static_cast<flow_def_master_st *>(e->data), bit, on);
    return 0;
}

}  // namespace

int flow_def_debug_enable(uint32_t kind) { return module_debug(kind, true); }
int flow_def_debug_disable(uint32_t kind) { return module_debug(kind, false); }

void flow_def_debug_show(void)
{
    bool printed = false;
    if (debug_config_flags) {
        printf("\nFlow Record:");
        printed = true;
        for (uint32_t k = 0; k < 3; k++)
            if (debug_config_flags & debug_config_flag_array[k])
                printf("\n%s%s is on", "  ", debug_string_array[k]);
    }
    for (const qklist_element *e = fdef_master_list_made ? fdef_master_list.head : nullptr; e; e = e->next) {
        auto *m = static_cast<const flow_def_master_st *>(e->data);
        if (m->debug_cfg == debug_config_flags)
            continue;
        if (!printed)
            printf("\nFlow Record:");
        printed = true;
        printf("\n  Flow Record %s:", (const char *)m->name);
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t b = debug_config_flag_array[k];
            if ((m->debug_cfg & b) != (debug_config_flags & b))
                printf("\n%s%s is %s", "    ", debug_string_array[k], (m->debug_cfg & b) ? "on" : "off");
        }
    }
}
