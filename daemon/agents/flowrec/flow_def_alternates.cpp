// Alternates (source fields a record may carry in place of destination
// fields) and the named groups of them, applied to a field list.
#include "flow_def_int.h"

namespace {

// Appends a field of that id only (kind, size and parameter 0).
int add_id_field(flow_def_field_list_st *list, uint32_t id)
{
    if (!list || !fdef_valid_id(id))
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
        while (e && fdef_field_of(e)->field_id != previous)
            e = e->next;
        if (!e)
            return 0;
        e = e->next;
    }
    return e ? fdef_field_of(e)->field_id : 0;
}

// Both lists hold the same ids.
bool same_ids(const flow_def_field_list_st *a, const flow_def_field_list_st *b)
{
    for (const qklist_element *e = a->list.head; e; e = e->next)
        if (!flow_def_field_list_lookup(b, fdef_field_of(e)->field_id, 0))
            return false;
    for (const qklist_element *e = b->list.head; e; e = e->next)
        if (!flow_def_field_list_lookup(a, fdef_field_of(e)->field_id, 0))
            return false;
    return true;
}

bool alt_equal(const flow_def_alternate_st *a, const flow_def_alternate_st *b)
{
    return same_ids(a->src, b->src) && same_ids(a->dst, b->dst);
}

}  // namespace

int flow_def_alternate_create(flow_def_alternate_st **alternate)
{
    if (!alternate)
        return 2;
    *alternate = nullptr;
    auto *a = fdef_new<flow_def_alternate_st>("flow_def_alternate_create");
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
    fdef_free(*alternate);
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
    auto *g = fdef_new<flow_def_alternate_group_st>("flow_def_alternate_group_create");
    if (!g)
        return 1;
    if (!qk_list_create(&g->list, 0, name, 0)) {
        fdef_free(g);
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
    fdef_free(g);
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
            flow_def_field_st *f = flow_def_field_list_lookup(list, fdef_field_of(s)->field_id, 0);
            if (!f)
                continue;
            for (const qklist_element *d = a->dst->list.head; d; d = d->next) {
                fdef_field_of(d)->field_type = f->field_type;
                fdef_field_of(d)->param = f->param;
            }
            int rc = flow_def_field_list_remove(list, f);
            if (rc) {
                flow_def_field_list_clear_destroy(list);
                return rc;
            }
            flow_def_field_delete(&f);
        }
        for (const qklist_element *d = a->dst->list.head; d; d = d->next) {
            if (flow_def_field_list_lookup(list, fdef_field_of(d)->field_id, 0))
                continue;
            flow_def_field_st *c = nullptr;
            int rc = flow_def_field_clone(fdef_field_of(d), &c);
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
