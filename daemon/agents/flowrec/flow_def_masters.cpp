// Masters: a client's named key and non-key fields, their properties,
// locks and debug switches, and the flow definitions made of them, in the
// library's master list.
#include "flow_def_int.h"

uint32_t flow_def_master_current_id;
qklist_header fdef_master_list;
uint32_t fdef_master_list_made;

namespace {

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

void master_destroy(flow_def_master_st *m)
{
    fdef_msg(m->debug_flags, FLOW_DBG_LIFECYCLE, "\nFlow record: Master(%s) Destroyed", (const char *)m->name);
    qk_list_destroy(&m->flow_defs);
    flow_def_field_list_delete(&m->fields);
    fdef_free(m);
}

void master_cleanup(flow_def_master_st *m)
{
    if (m->deleted && m->flow_defs.count == 0 && m->refcount == 0)
        master_destroy(m);
}

int master_guard(flow_def_master_st *m, uint32_t id)
{
    if (!m || !fdef_valid_id(id))
        return 2;
    return m->refcount ? 3 : 0;
}

}  // namespace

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
    auto *m = fdef_new<flow_def_master_st>("flow_def_master_create");
    if (!m) {
        fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE, "\nFlow record: Master(%s) failed to create - Memory fail", name);
        return 1;
    }
    fdef_copy_name(m->client_name, client_name, FLOW_NAME_MAX);
    fdef_copy_name(m->name, name, FLOW_NAME_MAX);
    fdef_copy_name(m->desc, "User defined", FLOW_DESC_MAX);
    m->debug_cfg = debug_config_flags;
    m->debug_flags = debug_buginf_flags;
    int rc = flow_def_field_list_create(&m->fields);
    if (rc || !qk_list_create(&m->flow_defs, 0, "FDEF Master Flow Def list", 0)) {
        fdef_msg(debug_buginf_flags, FLOW_DBG_FAILURE,
                 "\nFlow record: Master(%s) failed to create - Failed to init. lists", name);
        flow_def_field_list_delete(&m->fields);
        fdef_free(m);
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
    f->size = fdef_type_size(id, param);
    m->record_size += f->size;
    return 0;
}

int flow_def_master_add_non_key(flow_def_master_st *m, uint32_t id, uint32_t param)
{
    if (!m || !fdef_valid_id(id)) {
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
    f->size = fdef_type_size(id, param);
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
        const flow_def_field_st *f = fdef_field_of(e);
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
        if (fdef_text_eq(m->name, name) && fdef_text_eq(m->client_name, client_name)) {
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
        if (fdef_text_eq(static_cast<flow_def_master_st *>(e->data)->client_name, client_name))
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
    fdef_copy_name(m->desc, text, FLOW_DESC_MAX);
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

void fdef_set_master_debug(flow_def_master_st *m, uint32_t bit, bool on)
{
    m->debug_cfg = on ? (m->debug_cfg | bit) : (m->debug_cfg & ~bit);
    m->debug_flags = fdef_message_flags(m->debug_cfg);
}

int flow_def_master_debug_enable(flow_def_master_st *m, uint32_t kind)
{
    if (!m || !flow_def_debug_is_valid(kind))
        return 2;
    fdef_set_master_debug(m, debug_config_flag_array[kind], true);
    return 0;
}

int flow_def_master_debug_disable(flow_def_master_st *m, uint32_t kind)
{
    if (!m || !flow_def_debug_is_valid(kind))
        return 2;
    fdef_set_master_debug(m, debug_config_flag_array[kind], false);
    return 0;
}
