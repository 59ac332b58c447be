// NetFlow exporters: the exporter tables, exporter creation and deletion,
// getters and setters, the export protocol registry, clients and data
// layouts, and a monitor's attachment to an exporter.
#include "flow_exp.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "agents/diag/dpa_cga.h"
#include "flow_exp_common.h"
#include "flow_exp_option.h"
#include "flow_field.h"
#include "qk_nf_heap.h"

// Keeps the NetFlow exporters and what hangs from them: an exporter sits in a numbered table,
// holds clients, and a client holds data layouts, one for each record definition it sends.
// Creating a layout lets the exporter's protocol build its workspace, and sending a record passes
// that workspace to the protocol's send function. flow_exp_init must run before exporters or
// protocols can be added, and a protocol must be registered and set as default before an exporter
// created afterwards picks it up. A monitor attaches by registering as a client and then making a
// layout, and detaches in the reverse order. Functions report numeric statuses with 0 for success,
// though the monitor functions use their own numbering.
uint32_t flow_exp_current_id;
uint32_t flow_common_source_id;

namespace {

qklist_header flow_exp_tables[FLOW_EXP_TABLES];
// The lists may be touched only while this flag is set; lookups and walks treat a cleared flag as
// an empty table.
uint32_t flow_exp_tables_made;
qklist_header flow_exp_protocols;
uint32_t flow_exp_protocols_made;
flow_exp_protocol_st *flow_exp_default_protocol;
uint32_t flow_exp_debug_cfg_word;
// Both debug words are copied into an exporter when it is created, so a later change to them does
// not reach existing exporters.
uint32_t flow_exp_debug_flags_word;

#define EXP_DBG(...) qk_nf_exp_dbgs(0, __VA_ARGS__)

flow_exp *exp_of(const qklist_element *e)
{
    return static_cast<flow_exp *>(e->data);
}

bool addr_equal(const flow_exp_addr_st &a, const flow_exp_addr_st &b)
{
    if (a.type != b.type)
        return false;
    // Only the bytes that belong to the address type are compared, so leftovers behind an IPv4
    // address make no difference. An unknown type is never equal, not even to itself, which makes
    // the setters treat it as a change.
    if (a.type == FLOW_EXP_ADDR_IPV4)
        return memcmp(a.addr, b.addr, 4) == 0;
    if (a.type == FLOW_EXP_ADDR_IPV6)
        return memcmp(a.addr, b.addr, 16) == 0;
    QK_NF_ERR("DPANF_INVALID_ARG Invalid Address Type: %d", a.type);
    return false;
}

uint32_t option_count(const flow_exp *exp)
{
    return exp->active_options.count;
}

}  // namespace

int flow_exp_init(void)
{
    // The flag makes a repeated call leave existing tables and their exporters alone.
    if (!flow_exp_tables_made) {
        for (uint32_t t = 0; t < FLOW_EXP_TABLES; t++)
            qk_list_create(&flow_exp_tables[t], 0, "Flow Exporter list", 0);
        flow_exp_tables_made = 1;
    }
    flow_exp_client_init();
    return flow_exp_transport_init();
}

void flow_exp_exit(void)
{
    // Transport and protocols are shut down while the exporter tables still exist; the flag is
    // cleared last, after which lookups find nothing.
    flow_exp_transport_exit();
    flow_exp_client_exit();
    if (flow_exp_tables_made)
        for (uint32_t t = 0; t < FLOW_EXP_TABLES; t++)
            qk_list_destroy(&flow_exp_tables[t]);
    flow_exp_tables_made = 0;
}

void flow_exp_set_source_id(uint32_t module)
{
    flow_common_source_id = module;
}

int flow_exp_owner_en_is_valid(uint32_t owner) { return owner == 0; }

// Arguments are checked before anything is allocated, and *out is written only on success. Status
// 2 means a bad argument, 6 a name already used by that owner in the table, and 1 no memory or a
// failed list insert. The same name may exist in two different tables.
int flow_exp_create(flow_exp **out, uint32_t owner, const char *name, uint32_t mode, uint32_t table)
{
    if (!out || !name || !flow_exp_owner_en_is_valid(owner)) {
        QK_NF_ERR("DPANF_INVALID_ARG Couldn't create exporter - invalid parameters.");
        return 2;
    }
    if (table >= FLOW_EXP_TABLES) {
        QK_NF_ERR("DPANF_INVALID_ARG %s: invalid table id %d", __func__, (int)table);
        return 2;
    }
    if (!flow_name_is_valid(name)) {
        QK_NF_ERR("DPANF_INVALID_ARG Couldn't create exporter - name is invalid.");
        return 2;
    }
    if (mode != FLOW_EXP_MODE_HZQ && mode != FLOW_EXP_MODE_UDP) {
        QK_NF_ERR("DPANF_INVALID_ARG Invalid Export Mode: %d", (int)mode);
        return 2;
    }
    flow_exp *other = nullptr;
    if (flow_exp_lookup(&other, owner, name, table) == 0) {
        QK_NF_ERR("DPANF_INTERNAL_ERR Couldn't create exporter '%s', it already exists in table id %d.", name,
                  (int)table);
        return 6;
    }
    auto *e = static_cast<flow_exp *>(qk_nf_heap_alloc("flow_exp_create", QK_NF_MEM_CFG, sizeof(flow_exp)));
    if (!e) {
        QK_NF_ERR("DPANF_INTERNAL_ERR Couldn't create exporter - no memory available.");
        return 1;
    }
    snprintf(e->name, sizeof e->name, "%.63s", name);
    snprintf(e->description, sizeof e->description, "User defined");
    e->owner = owner;
    e->export_mode = (uint8_t)mode;
    e->table = table;
    flow_exp_transport_initialise(&e->transport, mode == FLOW_EXP_MODE_HZQ ? "HZQ" : "UDP");
    e->protocol = flow_exp_default_protocol;
    // The default is set before the protocol fills in its configuration and again afterwards, so a
    // new exporter starts with this resend time whatever the protocol put there.
    e->config.template_resend_time = FLOW_EXP_TEMPLATE_RESEND_DEFAULT;
    if (e->protocol && e->protocol->init_configuration)
        e->protocol->init_configuration(&e->config);
    e->config.template_resend_time = FLOW_EXP_TEMPLATE_RESEND_DEFAULT;
    e->debug_cfg = e->debug_cfg2 = flow_exp_debug_cfg_word;
    e->debug_flags = e->debug_flags2 = flow_exp_debug_flags_word;
    qk_list_create(&e->clients, 0, "Flow Exporter Client list", 0);
    qk_list_create(&e->active_options, 0, "Flow Exporter Active Option list", 0);
    qk_list_create(&e->inactive_options, 0, "Flow Exporter Inactive Option list", 0);
    // The list element is embedded in the exporter, so the table needs no allocation of its own
    // but the exporter must be unlinked before it is freed.
    if (!flow_exp_tables[table].action->enqueue(&flow_exp_tables[table], &e->link, e)) {
        qk_list_destroy(&e->clients);
        qk_list_destroy(&e->active_options);
        qk_list_destroy(&e->inactive_options);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, e);
        QK_NF_ERR("DPANF_INTERNAL_ERR Couldn't create exporter - couldn't add to list.");
        return 1;
    }
    // The counter is shared by all tables, while the check for a used id covers this table only.
    // After 0xFFFFFFFF it wraps to 0, which is skipped because flow_exp_get_id returns 0 for a
    // null exporter, and then moves on to the first id not taken.
    do {
        flow_exp_current_id++;
    } while (!flow_exp_current_id || flow_exp_lookup_id(flow_exp_current_id, table) != nullptr);
    e->id = flow_exp_current_id;
    EXP_DBG("Flow Exporter %s created.", e->name);
    *out = e;
    return 0;
}

int flow_exp_delete(flow_exp **ep, uint32_t table)
{
    if (!ep || !*ep || table >= FLOW_EXP_TABLES)
        return 2;
    flow_exp *e = *ep;
    // An exporter with clients beyond those allowed for its active options is refused with 3, and
    // nothing has been changed at that point.
    if (flow_exp_in_use(e))
        return 3;
    // The options go first: their timers and clients must not outlive the
    // exporter.
    for (qklist_header *l : {&e->active_options, &e->inactive_options})
        while (l->head) {
            // The head is read afresh on each round, so the loop counts on a successful disable
            // taking the instance off its list. A failed one ends the work on that list only,
            // since retrying the same head would not end.
            auto *i = static_cast<flow_exp_option_instance_st *>(l->head->data);
            if (flow_exp_option_instance_disable(&i))
                break;
        }
    qk_list_destroy(&e->active_options);
    qk_list_destroy(&e->inactive_options);
    flow_exp_transport_close(&e->transport);
    qk_list_destroy(&e->clients);
    flow_exp_tables[table].action->remove(&flow_exp_tables[table], &e->link, e);
    // The name is logged before the memory holding it goes away.
    EXP_DBG("Flow Exporter %s deleted.", e->name);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, e);
    *ep = nullptr;
    return 0;
}

int flow_exp_lookup(flow_exp **out, uint32_t owner, const char *name, uint32_t table)
{
    // A bad argument leaves *out untouched; from here on a miss returns 4 with *out null. Names
    // are compared over at most 64 characters.
    if (!out || !name || !flow_exp_owner_en_is_valid(owner) || table >= FLOW_EXP_TABLES)
        return 2;
    *out = nullptr;
    for (const qklist_element *l = flow_exp_tables_made ? flow_exp_tables[table].head : nullptr; l; l = l->next)
        if (exp_of(l)->owner == owner && strncmp(exp_of(l)->name, name, 64) == 0) {
            *out = exp_of(l);
            return 0;
        }
    return 4;
}

flow_exp *flow_exp_lookup_id(uint32_t id, uint32_t table)
{
    for (const qklist_element *l = flow_exp_tables_made && table < FLOW_EXP_TABLES ? flow_exp_tables[table].head
                                                                                    : nullptr;
         l; l = l->next)
        if (exp_of(l)->id == id)
            return exp_of(l);
    return nullptr;
}

flow_exp *flow_exp_list_walk(const flow_exp *previous, uint32_t table)
{
    if (!flow_exp_tables_made || table >= FLOW_EXP_TABLES)
        return nullptr;
    // The next exporter is read from the previous one's own link, so a caller that deletes while
    // walking must fetch the successor first. A null previous starts at the head.
    const qklist_element *l = previous ? previous->link.next : flow_exp_tables[table].head;
    return l ? exp_of(l) : nullptr;
}

uint32_t flow_exp_number_configured(uint32_t table)
{
    return flow_exp_tables_made && table < FLOW_EXP_TABLES ? flow_exp_tables[table].count : 0;
}

int flow_exp_in_use(const flow_exp *e)
{
    // One client is allowed for each active option. Three clients with three active options leave
    // the exporter free to be deleted or switched to another protocol; a fourth client makes it
    // busy.
    return e && e->client_count > option_count(e);
}

// Getters ----------------------------------------------------------------------------

uint32_t flow_exp_get_id(const flow_exp *e) { return e ? e->id : 0; }
const char *flow_exp_get_name(const flow_exp *e) { return e ? e->name : ""; }

// Generates a getter that returns 2 when either pointer is null and otherwise stores the
// expression and returns 0. Where the expression is an array, such as the description, the caller
// gets a pointer into the exporter, valid only as long as the exporter lives.
#define EXP_GET(fn, type, expr)                 \
    int fn(const flow_exp *e, type *out)        \
    {                                           \
        if (!e || !out)                         \
            return 2;                           \
        *out = (expr);                          \
        return 0;                               \
    }
// The same for a getter that hands out writable parts of the exporter, which is why the exporter
// is not const here. Writing through such a pointer skips the comparison and the transport setup
// done by the setters.
#define EXP_GET_MUT(fn, type, expr)             \
    int fn(flow_exp *e, type *out)              \
    {                                           \
        if (!e || !out)                         \
            return 2;                           \
        *out = (expr);                          \
        return 0;                               \
    }
EXP_GET(flow_exp_get_desc, const char *, e->description)
EXP_GET_MUT(flow_exp_get_transport, flow_exp_transport_st *, &e->transport)
EXP_GET_MUT(flow_exp_get_dest_addr, flow_exp_addr_st *, &e->transport.dest_addr)
EXP_GET_MUT(flow_exp_get_src_addr, flow_exp_addr_st *, &e->transport.src_addr)
EXP_GET_MUT(flow_exp_get_dest_vrf, char *, e->transport.dest_vrf)
EXP_GET(flow_exp_get_transport_layer, flow_exp_transport_layer_st *, e->transport.layer)
EXP_GET(flow_exp_get_trans_dst_port, uint16_t, e->transport.dest_port)
EXP_GET(flow_exp_get_use_out_features, uint32_t, e->transport.use_out_features)
EXP_GET(flow_exp_get_src_interface, uint32_t, e->transport.src_interface)
EXP_GET(flow_exp_get_dscp, uint8_t, e->transport.dscp)
EXP_GET(flow_exp_get_ttl, uint8_t, e->transport.ttl)
EXP_GET(flow_exp_get_protocol, flow_exp_protocol_st *, e->protocol)
EXP_GET(flow_exp_get_template_resend_time, uint32_t, e->config.template_resend_time)
#undef EXP_GET
#undef EXP_GET_MUT

uint16_t flow_exp_get_version(const flow_exp *e)
{
    // 0 stands for both a null exporter and one without a protocol.
    return e && e->protocol ? e->protocol->version : 0;
}

const char *flow_exp_get_version_name(const flow_exp *e)
{
    if (!e || !e->protocol) {
        QK_NF_ERR("DPANF_INTERNAL_ERR Couldn't get exporter protocol");
        return "none";
    }
    return e->protocol->display_name;
}

// Setters ----------------------------------------------------------------------------

int flow_exp_set_dscp(flow_exp *e, uint8_t v)
{
    if (!e)
        return 2;
    // An unchanged value returns at once, so the transport is not set up again for nothing. The
    // setters for TTL, port and addresses follow the same pattern. A new value stays stored
    // whatever status the setup returns.
    if (e->transport.dscp == v)
        return 0;
    e->transport.dscp = v;
    return flow_exp_transport_setup(e);
}

int flow_exp_set_ttl(flow_exp *e, uint8_t v)
{
    if (!e)
        return 2;
    if (e->transport.ttl == v)
        return 0;
    e->transport.ttl = v;
    return flow_exp_transport_setup(e);
}

int flow_exp_set_trans_dst_port(flow_exp *e, uint16_t v)
{
    if (!e)
        return 2;
    if (e->transport.dest_port == v) {
        EXP_DBG("NO Change in Transport Port");
        return 0;
    }
    e->transport.dest_port = v;
    return flow_exp_transport_setup(e);
}

int flow_exp_set_src_addr(flow_exp *e, const flow_exp_addr_st *a)
{
    if (!e || !a)
        return 2;
    // The whole address structure is copied on a change, including its type, so an exporter can
    // move from one address family to another.
    if (addr_equal(e->transport.src_addr, *a))
        return 0;
    e->transport.src_addr = *a;
    return flow_exp_transport_setup(e);
}

int flow_exp_set_dest_addr(flow_exp *e, const flow_exp_addr_st *a)
{
    if (!e || !a)
        return 2;
    if (addr_equal(e->transport.dest_addr, *a))
        return 0;
    e->transport.dest_addr = *a;
    uint32_t v4;
    memcpy(&v4, a->addr, 4);
    // The notice goes out once the new address is stored and before the transport is set up, so it
    // is sent whether or not the setup succeeds. An unchanged address sends none.
    qk_cga_notify_external_svr_ip_info(1, e->name, v4);
    int rc = flow_exp_transport_setup(e);
    if (rc)
        QK_NF_ERR("DPANF_INTERNAL_ERR flow_exp_transport setup failed, status: %d", rc);
    return rc;
}

int flow_exp_set_transport_layer(flow_exp *e)
{
    if (!e)
        return 2;
    const char *name = e->export_mode == FLOW_EXP_MODE_HZQ ? "HZQ" : "UDP";
    // The layer is looked up by name on each call, so one registered since the last call is picked
    // up. The name follows from the export mode fixed at creation.
    flow_exp_transport_layer_st *l = flow_exp_transport_get_layer(name);
    if (!l) {
        QK_NF_ERR("DPANF_INTERNAL_ERR Transport Layer: %s not registered", name);
        return 4;
    }
    if (l == e->transport.layer) {
        EXP_DBG("No change in transport Layer");
        return 0;
    }
    e->transport.layer = l;
    return flow_exp_transport_setup(e);
}

int flow_exp_set_desc(flow_exp *e, const char *text)
{
    if (!e || !flow_desc_is_valid(text))
        return 2;
    if (strncmp(e->description, text, 80) != 0)
        snprintf(e->description, sizeof e->description, "%.80s", text);
    return 0;
}

int flow_exp_set_use_out_features(flow_exp *e, uint32_t on)
{
    if (!e)
        return 2;
    e->transport.use_out_features = on;
    return 0;
}

int flow_exp_set_template_resend_time(flow_exp *e, uint32_t seconds)
{
    if (!e || !e->protocol)
        return 2;
    if (e->config.template_resend_time == seconds)
        return 0;
    e->config.template_resend_time = seconds;
    // The new time is already in the configuration here, so status 9 means only that the protocol
    // cannot change layouts that exist.
    if (!e->protocol->set_template_resend_time)
        return 9;
    for (flow_exp_layout_st *l = flow_exp_layout_walk(e, nullptr); l; l = flow_exp_layout_walk(e, l))
        if (l->ws)
            e->protocol->set_template_resend_time(l->ws, seconds);
    return 0;
}

// Protocols ----------------------------------------------------------------------------

int flow_exp_client_init(void)
{
    // The list is created once; a repeated call finds the flag set and reports success without
    // losing registered protocols.
    if (!flow_exp_protocols_made && qk_list_create(&flow_exp_protocols, 0, "Flow export protocols list", 0))
        flow_exp_protocols_made = 1;
    return flow_exp_protocols_made ? 0 : 1;
}

void flow_exp_client_exit(void)
{
    if (flow_exp_protocols_made) {
        // Each protocol is only unlinked, not freed, since its structure belongs to whoever
        // registered it.
        while (flow_exp_protocols.action->dequeue(&flow_exp_protocols)) {
        }
        qk_list_destroy(&flow_exp_protocols);
    }
    flow_exp_protocols_made = 0;
    flow_exp_default_protocol = nullptr;
}

int flow_exp_protocol_register(flow_exp_protocol_st *p)
{
    // A send function is the one callback a protocol must have; the others are tested for null
    // before they are called.
    if (!p || !p->send_data || !flow_name_is_valid(p->name)) {
        QK_NF_ERR("DPANF_INVALID_ARG Protocol registration failed (%s)", p && p->name ? p->name : "");
        return 2;
    }
    flow_exp_protocol_st *other = nullptr;
    if (flow_exp_protocol_lookup(p->name, &other) == 0) {
        QK_NF_ERR("DPANF_INTERNAL_ERR Protocol %s already registered", p->name);
        return 6;
    }
    // The structure itself is linked in, not a copy, so it must stay in place until it is
    // unregistered. The flag is tested first because the list's action table is not usable before
    // the list is created. A failure here gives 8.
    if (!flow_exp_protocols_made || !flow_exp_protocols.action->enqueue(&flow_exp_protocols, &p->link, p)) {
        QK_NF_ERR("DPANF_INTERNAL_ERR Could not  add protocol %s to registration list", p->name);
        return 8;
    }
    return 0;
}

int flow_exp_protocol_unregister(flow_exp_protocol_st *p)
{
    if (!p)
        return 2;
    // The link records which list it is in, which shows without a search whether the protocol is
    // registered.
    if (p->link.list != &flow_exp_protocols)
        return 4;
    flow_exp_protocols.action->remove(&flow_exp_protocols, &p->link, p);
    // Clearing the default keeps exporters created later from being given a protocol that has left
    // the registry.
    if (flow_exp_default_protocol == p)
        flow_exp_default_protocol = nullptr;
    return 0;
}

int flow_exp_protocol_lookup(const char *name, flow_exp_protocol_st **out)
{
    if (!name || !out)
        return 2;
    *out = nullptr;
    for (const qklist_element *l = flow_exp_protocols_made ? flow_exp_protocols.head : nullptr; l; l = l->next)
        if (strcmp(static_cast<flow_exp_protocol_st *>(l->data)->name, name) == 0) {
            *out = static_cast<flow_exp_protocol_st *>(l->data);
            return 0;
        }
    return 4;
}

flow_exp_protocol_st *flow_exp_protocol_list_walk(const flow_exp_protocol_st *previous)
{
    if (!flow_exp_protocols_made)
        return nullptr;
    const qklist_element *l = previous ? previous->link.next : flow_exp_protocols.head;
    return l ? static_cast<flow_exp_protocol_st *>(l->data) : nullptr;
}

const char *flow_exp_get_protocol_name(const flow_exp_protocol_st *p) { return p ? p->name : ""; }
flow_exp_protocol_st *flow_exp_get_default_protocol(void) { return flow_exp_default_protocol; }
// Affects only exporters created from now on; existing ones change through
// flow_exp_protocol_select.
void flow_exp_set_default_protocol(flow_exp_protocol_st *p) { flow_exp_default_protocol = p; }

int flow_exp_protocol_select(flow_exp *e, flow_exp_protocol_st *p)
{
    if (!e || !p)
        return 2;
    if (e->protocol == p)
        return 0;
    // Layouts hold workspaces built by the current protocol, and another protocol could not
    // interpret them, so a busy exporter is refused with 3. Choosing the protocol it already has
    // succeeds even then.
    if (flow_exp_in_use(e))
        return 3;
    // The old protocol is shut down while the exporter still points at it; only then does the new
    // one fill in the configuration.
    if (e->protocol && e->protocol->shutdown)
        e->protocol->shutdown(e);
    e->protocol = p;
    if (p->init_configuration)
        p->init_configuration(&e->config);
    return 0;
}

uint32_t flow_exp_walk_mandatory_field_list(const flow_exp *e, uint32_t previous)
{
    // Field ids are handed out one at a time: the caller starts with 0, passes back the last id
    // and stops when 0 is returned. An exporter without this callback has no mandatory fields.
    return e && e->protocol && e->protocol->walk_mandatory_field_list ? e->protocol->walk_mandatory_field_list(previous)
                                                                      : 0;
}

int flow_exp_is_field_supported(const flow_exp *e, uint32_t field)
{
    if (!e)
        return 2;
    // Without a protocol callback each field counts as supported. The error display reads a result
    // of 11 as not supported.
    return e->protocol && e->protocol->is_field_supported ? e->protocol->is_field_supported(field) : 0;
}

// Clients and layouts -------------------------------------------------------------------

int flow_exp_client_register(flow_exp_client_st **out, const char *name, const char *group, flow_exp *e,
                             flow_exp_send_fn *send, uint32_t option, flow_exp_monitor_st *owner)
{
    if (!out || !name || !group || !e || !send) {
        QK_NF_ERR("DPANF_INVALID_ARG registration failure - invalid parameters.");
        return 2;
    }
    if (!flow_name_is_valid(name)) {
        QK_NF_ERR("DPANF_INVALID_ARG Exporter %s, client name too long, %s", e->name, name);
        return 2;
    }
    if (!flow_name_is_valid(group)) {
        QK_NF_ERR("DPANF_INVALID_ARG Exporter %s, client group name too long, %s", e->name, group);
        return 2;
    }
    flow_exp_client_st *other = nullptr;
    // Name and group together identify a client within one exporter, so the same name may appear
    // under two groups. A duplicate gives 6.
    if (flow_exp_client_lookup(&other, e, name, group) == 0)
        return 6;
    auto *c = static_cast<flow_exp_client_st *>(
        qk_nf_heap_alloc("flow_exp_client_register", QK_NF_MEM_CFG, sizeof(flow_exp_client_st)));
    if (!c)
        return 1;
    snprintf(c->name, sizeof c->name, "%.63s", name);
    snprintf(c->group, sizeof c->group, "%.63s", group);
    c->option = option;
    c->exp = e;
    c->owner = owner;
    qk_list_create(&c->layouts, 0, "Flow Exporter Client Layout list", 0);
    if (!e->clients.action->enqueue(&e->clients, &c->link, c)) {
        qk_list_destroy(&c->layouts);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, c);
        return 1;
    }
    *send = flow_exp_send_client_data;
    // The count goes up only after the client is in the list, and flow_exp_client_unregister takes
    // it down again; flow_exp_in_use depends on the two staying in step.
    e->client_count++;
    *out = c;
    return 0;
}

int flow_exp_client_unregister(flow_exp_client_st **cp)
{
    if (!cp || !*cp)
        return 2;
    flow_exp_client_st *c = *cp;
    c->exp->clients.action->remove(&c->exp->clients, &c->link, c);
    while (c->layouts.head) {
        auto *l = static_cast<flow_exp_layout_st *>(c->layouts.head->data);
        // A successful delete takes the layout off this list and so moves the head on.
        if (flow_exp_delete_data_layout(&l)) {
            // A layout the protocol would not delete is unlinked by hand; without this the loop
            // would meet the same head forever.
            c->layouts.action->remove(&c->layouts, c->layouts.head, nullptr);
        }
    }
    qk_list_destroy(&c->layouts);
    c->exp->client_count--;
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, c);
    *cp = nullptr;
    return 0;
}

int flow_exp_client_lookup(flow_exp_client_st **out, const flow_exp *e, const char *name, const char *group)
{
    if (!out || !e || !name || !group)
        return 2;
    *out = nullptr;
    for (const qklist_element *l = e->clients.head; l; l = l->next) {
        auto *c = static_cast<flow_exp_client_st *>(l->data);
        // 63 characters are compared because that is how much of each name registration stores.
        if (strncmp(c->name, name, 63) == 0 && strncmp(c->group, group, 63) == 0) {
            *out = c;
            return 0;
        }
    }
    return 4;
}

int flow_exp_create_data_layout(flow_exp_layout_st **out, flow_exp_client_st *c, flow_def_st *def, uint32_t option)
{
    if (!out || !c || !def) {
        QK_NF_ERR("DPANF_INVALID_ARG Exporter Client - create layout failed - invalid parameters.");
        return 2;
    }
    auto *l = static_cast<flow_exp_layout_st *>(
        qk_nf_heap_alloc("flow_exp_create_data_layout", QK_NF_MEM_CFG, sizeof(flow_exp_layout_st)));
    if (!l)
        return 1;
    flow_exp *e = c->exp;
    l->option = option;
    l->client = c;
    l->record_def = def;
    l->exp = e;
    // A failed transport setup is logged but does not stop the layout from being created.
    if (flow_exp_transport_setup(e))
        QK_NF_ERR("DPANF_INTERNAL_ERR Exp: %s could not setup transport layer", e->name);
    flow_def_alternate_group_st *alts = nullptr;
    int rc = flow_def_get_alts(def, &alts);
    if (rc) {
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, l);
        return rc;
    }
    // The exporter has one configuration, refilled for each layout, so afterwards it describes the
    // latest layout made. It must be complete before the protocol's create_layout is called with
    // it.
    e->config.record_def = def;
    e->config.alts = alts;
    e->config.transport = &e->transport;
    e->config.option = option;
    e->config.safe_send = nullptr;
    if (e->protocol && e->protocol->create_layout) {
        rc = e->protocol->create_layout(&e->config, e, c, &l->ws);
        // The protocol's own status is passed up unchanged, because fnf_mon_add_exporter tells by
        // its number whether the attachment can be kept.
        if (rc) {
            qk_nf_heap_free(__func__, QK_NF_MEM_CFG, l);
            return rc;
        }
    }
    // The send function is copied into the layout, so sending a record reads only the layout. With
    // no protocol it is null and flow_exp_send_client_data returns 2.
    l->send_data = e->protocol ? e->protocol->send_data : nullptr;
    if (!c->layouts.action->enqueue(&c->layouts, &l->link, l)) {
        QK_NF_ERR("DPANF_INTERNAL_ERR create layout - add to list failed.");
        // The workspace already exists at this point and has to be given back to the protocol
        // before the layout is freed.
        if (e->protocol && e->protocol->delete_layout)
            e->protocol->delete_layout(&l->ws);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, l);
        return 1;
    }
    *out = l;
    return 0;
}

int flow_exp_delete_data_layout(flow_exp_layout_st **lp)
{
    if (!lp || !*lp)
        return 2;
    flow_exp_layout_st *l = *lp;
    flow_exp_protocol_st *p = l->exp->protocol;
    if (p && p->delete_layout && l->ws) {
        int rc = p->delete_layout(&l->ws);
        // On failure the layout stays allocated and linked and the caller's pointer is kept, so
        // the caller decides what happens next.
        if (rc) {
            QK_NF_ERR("DPANF_INTERNAL_ERR failed to delete layout.");
            return rc;
        }
    }
    if (l->link.list)
        l->client->layouts.action->remove(&l->client->layouts, &l->link, l);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, l);
    *lp = nullptr;
    return 0;
}

flow_exp_layout_st *flow_exp_client_layout_walk(const flow_exp_client_st *c, const flow_exp_layout_st *previous)
{
    if (!c)
        return nullptr;
    const qklist_element *e = previous ? previous->link.next : c->layouts.head;
    return e ? static_cast<flow_exp_layout_st *>(e->data) : nullptr;
}

// Walks the layouts of all clients as one sequence. If client A has layouts 1 and 2, B has none
// and C has 3, the walk gives 1, 2, 3 and then null. The previous layout must still be linked when
// the next one is asked for.
flow_exp_layout_st *flow_exp_layout_walk(const flow_exp *e, const flow_exp_layout_st *previous)
{
    if (!e)
        return nullptr;
    const qklist_element *c = previous ? &previous->client->link : e->clients.head;
    if (previous) {
        if (flow_exp_layout_st *n = flow_exp_client_layout_walk(previous->client, previous))
            return n;
        // The previous layout was its client's last, so the search goes on with the client after
        // it; the loop below passes over clients without layouts.
        c = c->next;
    }
    for (; c; c = c->next)
        if (flow_exp_layout_st *n = flow_exp_client_layout_walk(static_cast<flow_exp_client_st *>(c->data), nullptr))
            return n;
    return nullptr;
}

int flow_exp_send_client_data(flow_exp_layout_st *l, const uint8_t *record)
{
    if (!l || !l->send_data)
        return 2;
    return l->send_data(l->ws, record);
}

// Monitor attachment ---------------------------------------------------------------------

int fnf_mon_add_exporter(flow_exp_monitor_st *m, flow_exp *e, fnf_mon_exporter_st **out)
{
    if (!m || !e)
        return 3;
    if (out)
        *out = nullptr;
    auto *a = static_cast<fnf_mon_exporter_st *>(
        qk_nf_heap_alloc("fnf_mon_add_exporter", QK_NF_MEM_CFG, sizeof(fnf_mon_exporter_st)));
    if (!a)
        return 2;
    a->exp = e;
    a->one = 1;
    // The monitor's name serves as the client name, so a second attachment of the same monitor to
    // this exporter is refused as a duplicate and ends here with 1.
    if (flow_exp_client_register(&a->client, m->name, "Flow Monitor", e, &a->send, 0, m)) {
        QK_NF_ERR("DPANF_INTERNAL_ERR '%s' could not register as client of '%s'", m->name, e->name);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, a);
        return 1;
    }
    EXP_DBG("Activating exporter");
    if (m->flow_def)
        a->status = flow_exp_create_data_layout(&a->layout, a->client, m->flow_def, 0);
    else {
        // Status 4 records that the monitor has no flow definition yet, one of the cases in which
        // the attachment is kept.
        a->status = 4;
        QK_NF_ERR("DPANF_INTERNAL_ERR could not create an exporter layout for exporter");
    }
    switch (a->status) {
    case 0:
        if (out)
            *out = a;
        return 0;
    // These statuses concern the record's fit with the export format, not a broken exporter. The
    // attachment is kept with its status, so that fnf_mon_show_exporter_errors can explain it
    // later.
    case 4: case 7: case 10: case 11: case 12: case 13:
        if (out)
            *out = a;
        return 15;
    default:
        QK_NF_ERR("DPANF_INTERNAL_ERR '%s' could not create export layout (%s).", m->name,
                  flow_status_to_string(a->status));
        // The client is unregistered first because its pointer is stored in the block freed next.
        flow_exp_client_unregister(&a->client);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, a);
        return 1;
    }
}

int fnf_mon_remove_exporter(fnf_mon_exporter_st *a)
{
    if (!a) {
        QK_NF_ERR("DPANF_NULL_ARG Could not remove Exporter");
        return 3;
    }
    // The layout goes before the client that owns it. A failure is logged and removal continues,
    // as unregistering the client clears whatever layouts are still on its list.
    if (a->layout) {
        a->status = flow_exp_delete_data_layout(&a->layout);
        if (a->status)
            QK_NF_ERR("DPANF_INTERNAL_ERR could not delete software data layout");
    }
    const char *name = a->exp ? a->exp->name : "";
    if (a->client && flow_exp_client_unregister(&a->client))
        QK_NF_ERR("DPANF_INTERNAL_ERR could not unregister exporter '%s'", name);
    EXP_DBG("removed exporter '%s'.", name);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, a);
    return 0;
}

void fnf_mon_show_exporter_errors(const flow_exp_monitor_st *m, const fnf_mon_exporter_st *a)
{
    if (!m || !a)
        return;
    const char *fn = __func__;
    qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_WARN Warning: Exporter %s could not be activated because\n", fn,
                     __LINE__, a->exp ? a->exp->name : "");
    // The cases match the statuses that fnf_mon_add_exporter keeps; a different status is printed
    // by its general text.
    switch (a->status) {
    case 4:
        qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_ERR  there is no flow record.\n\n", fn, __LINE__);
        break;
    case 7:
        qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_ERR  the flow record is too big.\n\n", fn, __LINE__);
        break;
    case 10:
        qk_nf_agent_dbgs(1,
                         "%s():%d DPANF_INTERNAL_ERR  the current export format does not support a permanent "
                         "cache.\n\n",
                         fn, __LINE__);
        break;
    case 11: {
        qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_ERR  of the following unsupported fields:\n\n", fn, __LINE__);
        // The first pass goes through the key fields of the monitor's flow definition, the second
        // through the non-key fields of its show definition. Only fields the protocol answers with
        // 11 are named.
        for (int pass = 0; pass < 2; pass++) {
            const flow_def_st *d = pass ? m->show_flow_def : m->flow_def;
            uint32_t kind = pass ? FLOW_DEF_FIELD_NON_KEY : FLOW_DEF_FIELD_KEY;
            const flow_def_field_list_st *list = flow_def_get_field_list(d);
            for (const flow_def_field_st *f = flow_def_field_list_walk(list, nullptr, kind); f;
                 f = flow_def_field_list_walk(list, f, kind))
                if (flow_exp_is_field_supported(a->exp, f->field_id) == 11)
                    qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_WARN     %s\n\n", fn, __LINE__,
                                     flow_field_get_cli_name(f->field_id));
        }
        break;
    }
    case 12:
        qk_nf_agent_dbgs(1,
                         "%s():%d DPANF_INTERNAL_ERR  the record contains two or more fields that cannot be exported "
                         "simultaneously with the current export format.\n\n",
                         fn, __LINE__);
        break;
    case 13:
        qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_ERR  the following fields are mandatory:\n\n", fn, __LINE__);
        // The walk starts from 0 and feeds each id back to get the next one; the list shows each
        // mandatory field, including those the record already has.
        for (uint32_t id = flow_exp_walk_mandatory_field_list(a->exp, 0); id;
             id = flow_exp_walk_mandatory_field_list(a->exp, id))
            qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_ERR %s\n\n", fn, __LINE__, flow_field_get_cli_name(id));
        break;
    default:
        qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_WARN : %s\n\n", fn, __LINE__, flow_status_to_string(a->status));
    }
}
