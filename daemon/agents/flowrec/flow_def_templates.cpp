// Templates: named field sets with their internal fields, alternates and
// format function, in the library's template list.
#include "flow_def_int.h"

namespace {

qklist_header fdef_template_list;
uint32_t fdef_template_list_made;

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

}  // namespace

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
    auto *t = fdef_new<flow_def_template_st>("flow_def_template_create");
    if (!t)
        return 1;
    if (name)
        fdef_copy_name(t->name, name, FLOW_NAME_MAX);
    int rc = flow_def_field_list_create(&t->internal_fields);
    if (rc) {
        fdef_free(t);
        return rc;
    }
    t->formatter = flow_def_default_formatter;
    if (!fdef_template_list.action->enqueue(&fdef_template_list, &t->link, t)) {
        flow_def_field_list_delete(&t->internal_fields);
        fdef_free(t);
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
    fdef_free(t);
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
    if (!t || !fdef_valid_id(id))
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
    f->size = fdef_type_size(id, param);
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
        if (fdef_text_eq(t->name, name)) {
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
