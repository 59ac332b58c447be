// The least of the NetFlow agent's flow-record library that the flow-definition
// converters need, until the agent is built: the NetFlow heap's allocation and
// the creation, linking and release of field lists, alternates and groups.
// The agent's own library replaces this file (and creates the heap).
#include <cstdio>

#include "nf_flow_def_msgs.h"

qk_heap_t *qk_nf_heap = nullptr;

void *qk_nf_heap_alloc(const char *caller, uint32_t, uint32_t size)
{
    void *p = qk_nf_heap ? qk_heap_alloc_internal(qk_nf_heap, size, caller, __LINE__) : nullptr;
    if (!p) {
        fprintf(stderr, "%s: netflow heap allocation of %u bytes failed\n", caller, size);
        return nullptr;
    }
    memset(p, 0, size);
    return p;
}

void qk_nf_heap_free(void *block)
{
    if (block)
        qk_heap_free(qk_nf_heap, block);
}

int flow_def_field_create(flow_def_field_st **field)
{
    if (!field)
        return 2;
    *field = static_cast<flow_def_field_st *>(qk_nf_heap_alloc(__func__, 0, sizeof(flow_def_field_st)));
    return *field ? 0 : 1;
}

int flow_def_field_list_create(flow_def_field_list_st **list)
{
    if (!list)
        return 2;
    auto *l = static_cast<flow_def_field_list_st *>(qk_nf_heap_alloc(__func__, 0, sizeof(flow_def_field_list_st)));
    if (!l) {
        *list = nullptr;
        return 1;
    }
    if (!qk_list_create(&l->list, 0, "flow_def_field_list", 0)) {
        qk_nf_heap_free(l);
        *list = nullptr;
        return 8;
    }
    l->num_fields = 0;
    *list = l;
    return 0;
}

static int field_id_order(const void *listed, const void *given)
{
    uint32_t a = static_cast<const flow_def_field_st *>(listed)->field_id;
    uint32_t b = static_cast<const flow_def_field_st *>(given)->field_id;
    return a == b ? 0 : a > b ? 1 : -1;
}

int flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, int mode)
{
    if (!list || !field)
        return 2;
    qklist_header *l = &list->list;
    int ok = 0;
    if (mode == 1)
        ok = l->action->enqueue(l, &field->link, field);
    else if (mode == 2)
        ok = l->action->insert(l, &field->link, field, field_id_order);
    if (!ok)
        return 8;
    list->num_fields++;
    return 0;
}

int flow_def_alternate_group_create(flow_def_alternate_group_st **group, const char *name)
{
    if (!group)
        return 2;
    auto *g = static_cast<flow_def_alternate_group_st *>(
        qk_nf_heap_alloc(__func__, 0, sizeof(flow_def_alternate_group_st)));
    if (!g) {
        *group = nullptr;
        return 1;
    }
    if (!qk_list_create(&g->list, 0, name, 0)) {
        qk_nf_heap_free(g);
        *group = nullptr;
        return 8;
    }
    *group = g;
    return 0;
}

int flow_def_alternate_create(flow_def_alternate_st **alternate)
{
    if (!alternate)
        return 2;
    auto *a = static_cast<flow_def_alternate_st *>(qk_nf_heap_alloc(__func__, 0, sizeof(flow_def_alternate_st)));
    *alternate = nullptr;
    if (!a)
        return 1;
    int rc = flow_def_field_list_create(&a->src);
    if (!rc)
        rc = flow_def_field_list_create(&a->dst);
    if (rc) {
        flow_def_alternate_delete(a);
        return rc;
    }
    *alternate = a;
    return 0;
}

int flow_def_alternate_group_add(flow_def_alternate_group_st *group, flow_def_alternate_st *alternate)
{
    if (!group || !alternate)
        return 2;
    qklist_header *l = &group->list;
    return l->action->enqueue(l, &alternate->link, alternate) ? 0 : 8;
}

// Releases ----------------------------------------------------------------------

void flow_def_field_list_clear(flow_def_field_list_st *list)
{
    if (!list)
        return;
    for (qklist_element *e = list->list.head, *next; e; e = next) {
        next = e->next;
        qk_nf_heap_free(e->data);
    }
    list->list.head = list->list.tail = nullptr;
    list->list.count = 0;
    list->num_fields = 0;
}

void flow_def_field_list_delete(flow_def_field_list_st *list)
{
    flow_def_field_list_clear(list);
    qk_nf_heap_free(list);
}

void flow_def_alternate_delete(flow_def_alternate_st *alternate)
{
    if (!alternate)
        return;
    flow_def_field_list_delete(alternate->src);
    flow_def_field_list_delete(alternate->dst);
    qk_nf_heap_free(alternate);
}

void flow_def_alternate_group_clear(flow_def_alternate_group_st *group)
{
    if (!group)
        return;
    for (qklist_element *e = group->list.head, *next; e; e = next) {
        next = e->next;
        flow_def_alternate_delete(static_cast<flow_def_alternate_st *>(e->data));
    }
    group->list.head = group->list.tail = nullptr;
    group->list.count = 0;
}

void flow_def_alternate_group_delete(flow_def_alternate_group_st *group)
{
    flow_def_alternate_group_clear(group);
    qk_nf_heap_free(group);
}

void fnf_build_program_code_free(fnf_build_program_st *program)
{
    if (!program)
        return;
    qk_nf_heap_free(program->code);
    program->code = nullptr;
    program->code_cnt = 0;
}

void flow_def_master_release(flow_def_master_st *m)
{
    if (m) {
        flow_def_field_list_delete(m->fields);
        m->fields = nullptr;
    }
}

void flow_def_master_back_compatable_release(flow_def_master_back_compatable_st *m)
{
    if (m) {
        flow_def_field_list_delete(m->fields);
        m->fields = nullptr;
    }
}

template <class T>
static void template_release(T *t)
{
    if (!t)
        return;
    flow_def_field_list_delete(t->internal_fields);
    flow_def_alternate_group_delete(t->propagated_alts);
    flow_def_alternate_group_delete(t->alts);
    t->internal_fields = nullptr;
    t->propagated_alts = t->alts = nullptr;
}

void flow_def_template_release(flow_def_template_st *t) { template_release(t); }

void flow_def_template_back_compatable_release(flow_def_template_back_compatable_st *t) { template_release(t); }

void flow_def_release(flow_def_st *d)
{
    if (d) {
        flow_def_field_list_delete(d->fields);
        d->fields = nullptr;
    }
}

void fnf_build_release(fnf_build_st *b)
{
    if (!b)
        return;
    for (uint32_t i = 0; i < QK_NF_FNF_PROGRAMS; i++) {
        fnf_build_program_code_free(&b->inp[i]);
        fnf_build_program_code_free(&b->out[i]);
    }
}
