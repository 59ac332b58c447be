// Flow definitions: one master's fields laid out with one template's into
// a record, with their offsets and sizes. The fields, alternates, templates
// and masters are flow_def_fields.cpp's, flow_def_alternates.cpp's,
// flow_def_templates.cpp's and flow_def_masters.cpp's; the status texts,
// name rules and debug switches flow_def_rules.cpp's.
#include "flow_def.h"

#include "flow_def_int.h"

// Builds record layouts and shares them by reference count. flow_def_create returns the definition
// the master already holds for a template, or merges the two field lists, applies the alternates,
// totals the sizes by field type, has a formatter lay the record out and adds the result to the
// master's list. flow_def_create and flow_def_lock each take a use and flow_def_delete gives one
// back, freeing the definition with the last. The getters read the finished layout, returning 2
// for bad arguments or null where they return a pointer.
int flow_def_create(flow_def_st **out, flow_def_master_st *m, flow_def_template_st *t)
{
    if (!out || !m || !t)
        return 2;
    flow_def_st *d = flow_def_master_fdef_list_lookup(m, t);
    if (d) {
        // A shared definition gains a use of its own, but the template's count stays as it is: it
        // counts definitions, not their users.
        d->users++;
        *out = d;
        return 0;
    }
    d = fdef_new<flow_def_st>("flow_def_create");
    if (!d)
        return 1;
    d->template_ = t;
    int rc = flow_def_field_list_merge(&d->fields, m->fields, t->internal_fields, FLOW_DEF_LIST_APPEND);
    if (rc) {
        fdef_free(d);
        return rc;
    }
    if (t->alts)
        rc = flow_def_alternate_group_apply(t->alts, d->fields);
    // The propagated group is applied after the template's own alternates, to the fields as those
    // left them. It alone is remembered in the definition, and flow_def_delete does not free it.
    if (!rc && t->propagated_alts) {
        rc = flow_def_alternate_group_apply(t->propagated_alts, d->fields);
        d->alts = t->propagated_alts;
    }
    if (rc) {
        fdef_free(d);  // the failed application destroyed the field list
        return rc;
    }
    for (const qklist_element *e = d->fields->list.head; !rc && e; e = e->next) {
        const flow_def_field_st *f = fdef_field_of(e);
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
            // A field of any other type belongs to no total, so the loop stops and the definition
            // is rejected with 8.
            rc = 8;
        }
    }
    // The formatter runs after the totals because flow_def_set_record_size checks against them,
    // and before the use count is set because that function refuses a definition in use.
    if (!rc)
        rc = (t->formatter ? t->formatter : flow_def_default_formatter)(d);
    // Added to the master only once fully laid out, so a lookup cannot return a definition whose
    // formatting failed.
    if (!rc)
        rc = flow_def_master_fdef_list_add(m, d);
    if (rc) {
        flow_def_field_list_delete(&d->fields);
        fdef_free(d);
        return rc;
    }
    t->users++;
    d->users = 1;
    *out = d;
    return 0;
}

// The caller's pointer is cleared even when other users remain, so each holder must pass its own
// pointer, once per use taken.
int flow_def_delete(flow_def_st **def)
{
    if (!def || !*def)
        return 2;
    flow_def_st *d = *def;
    *def = nullptr;
    // The test keeps an unused definition's count from wrapping below zero.
    if (d->users)
        d->users--;
    if (d->users)
        return 0;
    if (d->template_ && d->template_->users)
        d->template_->users--;
    if (d->master) {
        // Taken off the master's list before being freed, or a later flow_def_create for the same
        // template would find freed memory.
        int rc = flow_def_master_fdef_list_remove(d->master, d);
        if (rc)
            return rc;
    }
    flow_def_field_list_delete(&d->fields);
    fdef_free(d);
    return 0;
}

int flow_def_lock(flow_def_st *d)
{
    if (!d)
        return 2;
    d->users++;
    return 0;
}

// Takes no use, unlike flow_def_create; a caller that keeps the result must call flow_def_lock and
// later flow_def_delete. With status 4 the output is null.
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

// Shared body of the per-field getters, with the member pointer choosing the value. An absent
// field gives 4 and leaves the output untouched; test the status, not the value, since 0 is a
// valid offset.
int field_value(const flow_def_st *d, uint32_t id, uint32_t *out, uint32_t flow_def_field_st::*member)
{
    if (!d || !out || !fdef_valid_id(id))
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
    // Only the exact start of a field matches: with a 4-byte field at offset 4, asking for 6 does
    // not find it.
    for (const qklist_element *e = d && d->fields ? d->fields->list.head : nullptr; e; e = e->next)
        if (fdef_field_of(e)->offset == offset)
            return fdef_field_of(e);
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

// Points into the definition itself, so it is valid only while the definition exists.
uint32_t *flow_def_get_platform_space(flow_def_st *d) { return d ? &d->platform_space : nullptr; }

int flow_def_set_record_size(flow_def_st *d, uint32_t size)
{
    if (!d)
        return 2;
    if (d->users)
        return 3;
    // The record may be larger than its fields, which leaves room for padding, but not smaller:
    // with 13 key, 8 non-key and 4 internal bytes, 25 is accepted and 24 gives 2.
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
    // k serves both as the field type given to the walk and, less one, as the index of the title,
    // so the titles must stay in the order of the type values.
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
