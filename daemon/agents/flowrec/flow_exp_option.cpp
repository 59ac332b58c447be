// Export options: the registry, an option's instances on exporters with
// their timers and states, and the exporter statistics option.
#include "flow_exp_option.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "flow_exp_transport.h"
#include "qk_nf_heap.h"

// Sends periodic option records on behalf of exporters. A registered option supplies init, send
// and stop callbacks; enabling it on an exporter creates an instance that start takes through its
// states up to a running timer, which then calls send. If init returns 9, the instance waits on
// the exporter's inactive list until activation tries it again. The statistics option is built on
// the same registry and reports the exporter's own byte, packet and record totals. Its definitions
// must exist before it is registered and stay until it is unregistered.
flow_exp_option_st *stats_option;

namespace {

qklist_header options_list;
bool options_list_made;

// The statistics option's definitions and its source record: the exporter
// field (4 bytes) at 0, then bytes, packets and records (8 bytes each, at
// 8, 16 and 24 as the in-order formatter aligns them).
flow_def_master_st *stats_master;
flow_def_template_st *stats_template;
flow_def_st *stats_def;
constexpr uint32_t STATS_REC_MAX = 32;

struct stats_priv {
    flow_exp *exp;
    flow_exp_client_st *client;
    // Filled in by client registration; when null, records go through flow_exp_send_client_data.
    flow_exp_send_fn send;
    flow_exp_layout_st *layout;
};

void put_be(uint8_t *p, uint64_t v, uint32_t n)
{
    // Writes the low n bytes of v, highest first: v = 0x1234 with n = 4 gives 00 00 12 34. A value
    // wider than n loses its upper bytes.
    for (uint32_t i = 0; i < n; i++)
        p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

flow_exp_option_instance_st *inst_of(const qklist_element *e)
{
    return static_cast<flow_exp_option_instance_st *>(e->data);
}

int flow_exp_option_send(void *arg)
{
    auto *i = static_cast<flow_exp_option_instance_st *>(arg);
    QK_NF_DBG("  Option Timeout, exporter Name: %s", i->exp_name);
    // The status is logged but not returned: the callback reports 0 to the timer even when a send
    // failed.
    if (int rc = i->option->send(i->priv))
        QK_NF_ERR("Failed to send option '%s' for Exporter '%s'i (%s)", i->option->name, i->exp_name,
                  flow_status_to_string(rc));
    return 0;
}

int flow_exp_option_stop(flow_exp_option_instance_st *i)
{
    int rc = 0;
    // Each state names the last step that start completed, so entering at that case and falling
    // through undoes that step and those before it, newest first. For a stopped instance nothing
    // is undone.
    switch (i->state) {
    case FLOW_EXP_OPT_WAITING:
        // A waiting instance has no timer, private data or place on the option's list, so
        // unlinking is all there is to undo. The link member serves both the active and the
        // inactive list and must be off one before it joins the other.
        if (i->link.list && !i->exp->inactive_options.action->remove(&i->exp->inactive_options, &i->link, i))
            QK_NF_ERR("Couldn't remove option to exporter %s active list", i->exp_name);
        i->state = FLOW_EXP_OPT_STOPPED;
        return 0;
    case FLOW_EXP_OPT_RUNNING:
        if (i->link.list && !i->exp->active_options.action->remove(&i->exp->active_options, &i->link, i))
            QK_NF_ERR("DPANF_INTERNAL_WARN Couldn't remove option to exporter %s active list", i->exp_name);
        [[fallthrough]];
    case FLOW_EXP_OPT_TIMER:
        if (i->timer)
            flow_exp_timer_delete(&i->timer);
        [[fallthrough]];
    case FLOW_EXP_OPT_LISTED:
        if (i->opt_link.list && !i->option->instances.action->remove(&i->option->instances, &i->opt_link, i))
            QK_NF_ERR("Couldn't remove exporter from option %s list", i->option->name);
        [[fallthrough]];
    case FLOW_EXP_OPT_INIT:
        // The one step whose status reaches the caller; list errors above are just logged.
        rc = i->option->stop(&i->priv);
        if (rc)
            QK_NF_ERR("Error stopping option %s", i->option->name);
        [[fallthrough]];
    default:
        break;
    }
    i->state = FLOW_EXP_OPT_STOPPED;
    QK_NF_DBG("Option %s disabled.", i->option->name);
    return rc;
}

int flow_exp_option_start(flow_exp_option_instance_st *i)
{
    // Runs the steps in order and advances the state after each, so that flow_exp_option_stop can
    // undo exactly what was done. The instance itself stays with the caller when this fails.
    i->state = FLOW_EXP_OPT_STOPPED;
    int rc = i->option->init(i->exp, &i->priv);
    // Status 9 means the option cannot run yet. The instance is parked on the inactive list and 9
    // is passed on, which flow_exp_option_enable does not treat as a failure.
    if (rc == 9) {
        if (!i->exp->inactive_options.action->enqueue(&i->exp->inactive_options, &i->link, i)) {
            QK_NF_ERR("Couldn't add option to exporter %s inactive list", i->exp_name);
            return 1;
        }
        i->state = FLOW_EXP_OPT_WAITING;
        return 9;
    }
    // The option's stop is not called here, so an init that fails must release what it took.
    if (rc)
        return rc;
    i->state = FLOW_EXP_OPT_INIT;
    if (!i->option->instances.action->enqueue(&i->option->instances, &i->opt_link, i)) {
        QK_NF_ERR("Couldn't add exporter to option %s list", i->option->name);
        flow_exp_option_stop(i);
        return 1;
    }
    i->state = FLOW_EXP_OPT_LISTED;
    if ((rc = flow_exp_timer_create(&i->timer, flow_exp_option_send, i, i->timeout)) != 0) {
        QK_NF_ERR("Option %s startup failed. Could not create timer.", i->option->name);
        flow_exp_option_stop(i);
        return rc;
    }
    i->state = FLOW_EXP_OPT_TIMER;
    if ((rc = flow_exp_timer_start_aperiodic(i->timer)) != 0) {  // periodic
        QK_NF_ERR("Option %s startup failed. Could not start timer.", i->option->name);
        flow_exp_option_stop(i);
        return rc;
    }
    if (!i->exp->active_options.action->enqueue(&i->exp->active_options, &i->link, i)) {
        QK_NF_ERR("Couldn't add option to exporter %s active list", i->exp_name);
        flow_exp_option_stop(i);
        return 1;
    }
    i->state = FLOW_EXP_OPT_RUNNING;
    // The first report goes out at once instead of after a full period. A failure here does not
    // disable the option, since the timer tries again.
    if (i->option->send(i->priv))
        QK_NF_ERR("Failed to send option %s when enabling.", i->option->name);
    QK_NF_DBG("Option %s enabled. Sending every %d seconds", i->option->name, (int)i->timeout);
    return 0;
}

int flow_exp_stats_option_init(flow_exp *e, void **out)
{
    auto *p = static_cast<stats_priv *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_CFG, sizeof(stats_priv)));
    if (!p)
        return 1;
    p->exp = e;
    int rc = flow_exp_client_register(&p->client, "stats-opt", "Option", e, &p->send, 1, nullptr);
    if (rc == 0)
        rc = flow_exp_create_data_layout(&p->layout, p->client, stats_def, 1);
    // If the layout fails, the client registered before it has to go as well, and out is left
    // unset. The status is passed through unchanged so that a 9 leads to waiting.
    if (rc) {
        if (p->client)
            flow_exp_client_unregister(&p->client);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, p);
        return rc;
    }
    *out = p;
    return 0;
}

int flow_exp_stats_option_send(void *priv)
{
    auto *p = static_cast<stats_priv *>(priv);
    // The record transform copies bytes unchanged: the source record is
    // written in network order, each value at its field's offset in the
    // option's definition (the counters aligned to 8).
    uint8_t rec[STATS_REC_MAX] = {};
    // Read before the send, so a report does not include the packet that carries it.
    uint64_t bytes = p->exp->stats_bytes, packets = p->exp->stats_packets, records = p->exp->stats_records;
    const struct {
        uint32_t field;
        uint64_t value;
    } values[] = {{140, flow_common_source_id}, {171, bytes}, {172, packets}, {173, records}};
    for (const auto &v : values) {
        uint32_t offset = 0, size = 0;
        // Offsets and sizes come from the definition, and this test keeps put_be inside rec. The
        // last field ends at 24 + 8 = 32, exactly the buffer size.
        if (flow_def_get_field_offset(stats_def, v.field, &offset) || flow_def_get_field_size(stats_def, v.field, &size) ||
            offset + size > sizeof rec)
            return 8;
        put_be(rec + offset, v.value, size);
    }
    QK_NF_DBG("Sending Export Stats option, exp_id: %d, bytes: %d  pkts: %d records: %d", (int)flow_common_source_id,
              (int)bytes, (int)packets, (int)records);
    int rc = p->send ? p->send(p->layout, rec) : flow_exp_send_client_data(p->layout, rec);
    if (rc)
        QK_NF_ERR("Failed to send exporter statistics option (%s)", flow_status_to_string(rc));
    return rc;
}

int flow_exp_stats_option_stop(void **priv)
{
    QK_NF_DBG("Stoping Exporter Stats Option");
    auto *p = static_cast<stats_priv *>(*priv);
    if (!p)
        return 0;
    // The layout goes before the client it was created for. Clearing *priv at the end makes a
    // second stop return at the null test above.
    if (p->layout)
        flow_exp_delete_data_layout(&p->layout);
    if (p->client)
        flow_exp_client_unregister(&p->client);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, p);
    *priv = nullptr;
    return 0;
}

void stats_defs_delete(void)
{
    // Deleted in reverse order of creation, as the definition was made from the other two. The
    // null tests let this follow an init that failed halfway.
    if (stats_def)
        flow_def_delete(&stats_def);
    if (stats_template)
        flow_def_template_delete(&stats_template);
    if (stats_master)
        flow_def_master_delete(&stats_master);
}

}  // namespace

void flow_exp_options_list_init(void)
{
    // Each registration calls this, so it does nothing once the list exists. If the list cannot be
    // made the flag stays false, and registration returns 8.
    if (!options_list_made && qk_list_create(&options_list, 0, "Flow Exporter Options list", 0))
        options_list_made = true;
}

void flow_exp_options_init(void) {}

flow_exp_option_st *flow_exp_options_list_walk(const flow_exp_option_st *previous)
{
    const qklist_element *e = previous ? previous->link.next : (options_list_made ? options_list.head : nullptr);
    return e ? static_cast<flow_exp_option_st *>(e->data) : nullptr;
}

int flow_exp_option_register(flow_exp_option_st **out, int (*init)(flow_exp *, void **), int (*send)(void *),
                             int (*stop)(void **), const char *name, const char *description)
{
    flow_exp_options_list_init();
    if (!options_list_made) {
        QK_NF_ERR("DPANF_INTERNAL_ER Failed initialise options list");
        return 8;
    }
    if (!out || !flow_name_is_valid(name))
        return 2;
    // Names are compared over their first 63 characters; a duplicate is refused with 6.
    for (flow_exp_option_st *o = flow_exp_options_list_walk(nullptr); o; o = flow_exp_options_list_walk(o))
        if (strncmp(o->name, name, 63) == 0)
            return 6;
    auto *o = static_cast<flow_exp_option_st *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_CFG, sizeof(flow_exp_option_st)));
    if (!o || !qk_list_create(&o->instances, 0, "Flow Exporter Option Active list", 0)) {
        QK_NF_ERR("Couldn't add option %s to list", name);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, o);
        return 1;
    }
    // The copy stops one byte short of the array and adds no terminator, so it relies on the
    // allocation being zeroed.
    memcpy(o->name, name, strnlen(name, sizeof o->name - 1));
    if (description)
        memcpy(o->description, description, strnlen(description, sizeof o->description - 1));
    o->init = init;
    o->send = send;
    o->stop = stop;
    if (!options_list.action->enqueue(&options_list, &o->link, o)) {
        QK_NF_ERR("Couldn't add option %s to list", name);
        qk_list_destroy(&o->instances);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, o);
        return 1;
    }
    QK_NF_DBG("Option %s is has registered and is available", name);
    *out = o;
    return 0;
}

int flow_exp_option_unregister(flow_exp_option_st **op)
{
    if (!op || !*op)
        return 2;
    flow_exp_option_st *o = *op;
    // Instances point to their option, so it is not freed while its list holds some; the caller
    // gets 3.
    if (o->instances.count)
        return 3;
    options_list.action->remove(&options_list, &o->link, o);
    QK_NF_DBG("Option %s has unregistered and is no longer available", o->name);
    qk_list_destroy(&o->instances);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, o);
    *op = nullptr;
    // The last option takes the registry with it; the next registration makes it anew.
    if (options_list_made && options_list.count == 0) {
        qk_list_destroy(&options_list);
        options_list_made = false;
    }
    return 0;
}

int flow_exp_option_instance_lookup(flow_exp_option_instance_st **out, const flow_exp_option_st *o, const flow_exp *e)
{
    if (out)
        *out = nullptr;
    if (!out || !o || !e)
        return 4;
    // Both lists are searched, so a waiting instance is found too and enabling the option again
    // does not create a second one.
    for (const qklist_header *l : {&e->active_options, &e->inactive_options})
        for (const qklist_element *x = l->head; x; x = x->next)
            if (inst_of(x)->option == o) {
                *out = inst_of(x);
                return 0;
            }
    return 4;
}

int flow_exp_option_enable(flow_exp_option_st *o, flow_exp *e, uint32_t timeout)
{
    if (!o || !e)
        return 2;
    flow_exp_option_instance_st *i = nullptr;
    if (flow_exp_option_instance_lookup(&i, o, e) == 0) {
        // Enabling again just changes the period. A waiting instance has no timer yet, so the
        // stored value is used when start creates one.
        if (i->timeout != timeout) {
            i->timeout = timeout;
            if (i->timer)
                return flow_exp_timer_adjust_time(i->timer, timeout);
        }
        return 0;
    }
    i = static_cast<flow_exp_option_instance_st *>(
        qk_nf_heap_alloc(__func__, QK_NF_MEM_CFG, sizeof(flow_exp_option_instance_st)));
    if (!i)
        return 1;
    i->exp = e;
    i->option = o;
    i->timeout = timeout;
    const char *n = flow_name_is_valid(e->name) ? e->name : "unknown";
    memcpy(i->exp_name, n, strnlen(n, sizeof i->exp_name - 1));
    int rc = flow_exp_option_start(i);
    // With 9 the instance sits on the inactive list and must not be freed. After other failures
    // start has already taken it off its lists.
    if (rc != 0 && rc != 9) {
        QK_NF_ERR("Failed to enable option %s. (%s)", o->name, flow_status_to_string(rc));
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, i);
    }
    return rc;
}

int flow_exp_option_instance_disable(flow_exp_option_instance_st **ip)
{
    if (!ip || !*ip)
        return 4;
    flow_exp_option_instance_st *i = *ip;
    int rc = flow_exp_option_stop(i);
    if (rc) {
        QK_NF_ERR("Failed to disable Option %s on exporter %s (%s)", i->option->name, i->exp_name,
                  flow_status_to_string(rc));
        return rc;
    }
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, i);
    *ip = nullptr;
    return 0;
}

int flow_exp_option_disable(flow_exp_option_st *o, flow_exp *e)
{
    flow_exp_option_instance_st *i = nullptr;
    if (flow_exp_option_instance_lookup(&i, o, e) != 0)
        return 4;
    return flow_exp_option_instance_disable(&i);
}

uint32_t flow_exp_option_get_timeout(const flow_exp_option_st *o, const flow_exp *e)
{
    flow_exp_option_instance_st *i = nullptr;
    // 0 also stands for an option that is not enabled.
    return flow_exp_option_instance_lookup(&i, o, e) == 0 ? i->timeout : 0;
}

uint32_t flow_exp_option_instance_get_timeout(const flow_exp_option_instance_st *i) { return i ? i->timeout : 0; }

int flow_exp_option_status(const flow_exp_option_st *o, const flow_exp *e)
{
    flow_exp_option_instance_st *i = nullptr;
    // 0 means enabled, whether running or waiting; 1 means not enabled.
    return flow_exp_option_instance_lookup(&i, o, e) == 0 ? 0 : 1;
}

const char *flow_exp_option_get_config_string(const flow_exp_option_st *o) { return o ? o->name : ""; }
const char *flow_exp_option_get_config_desc(const flow_exp_option_st *o) { return o ? o->description : ""; }

int flow_exp_option_activate_all(flow_exp *e)
{
    int rc = 0;
    for (qklist_element *x = e->inactive_options.head, *next; x; x = next) {
        next = x->next;
        flow_exp_option_instance_st *i = inst_of(x);
        // Stopping a waiting instance unlinks it, which frees the link for whichever list start
        // puts it on next.
        flow_exp_option_stop(i);
        rc = flow_exp_option_start(i);
    }
    return rc;
}

void flow_exp_option_deactivate_all(flow_exp *e)
{
    for (qklist_element *x = e->active_options.head, *next; x; x = next) {
        next = x->next;
        flow_exp_option_instance_st *i = inst_of(x);
        flow_exp_option_stop(i);
        // The instance keeps its option and timeout on the inactive list, so
        // flow_exp_option_activate_all can start it again later.
        if (!e->inactive_options.action->enqueue(&e->inactive_options, &i->link, i)) {
            QK_NF_ERR("Couldn't add option to exporter %s inactive list", i->exp_name);
            qk_nf_heap_free(__func__, QK_NF_MEM_CFG, i);
            return;
        }
        // Needed so that the next stop takes the waiting branch and removes the instance from the
        // inactive list.
        i->state = FLOW_EXP_OPT_WAITING;
    }
}

void flow_exp_options_show(const flow_exp *e)
{
    if (!e || (!e->active_options.count && !e->inactive_options.count))
        return;
    printf("  Options Configuration:\n");
    for (flow_exp_option_st *o = flow_exp_options_list_walk(nullptr); o; o = flow_exp_options_list_walk(o))
        if (flow_exp_option_status(o, e) == 0)
            printf("    %s (timeout %d seconds)\n", o->name, (int)flow_exp_option_get_timeout(o, e));
}

int flow_exp_stats_option_feature_init(void)
{
    int rc = flow_def_master_create(&stats_master, "stats-opt-client", "stats-opt");
    if (rc) {
        QK_NF_ERR("flow_def_master_create failed, status: %d", rc);
        return rc;
    }
    const char *step = nullptr;
    // The first failing step ends the chain and leaves its message in step, with rc holding the
    // status. The option is registered last, when its definitions are complete.
    if ((rc = flow_def_master_add_key(stats_master, 140, 0)))
        step = "flow_def_master_add_key failed, status: %d";
    else if ((rc = flow_def_master_add_non_key(stats_master, 171, 0)) ||
             (rc = flow_def_master_add_non_key(stats_master, 172, 0)) ||
             (rc = flow_def_master_add_non_key(stats_master, 173, 0)))
        step = "flow_def_master_add_non_key failed, status: %d";
    else if ((rc = flow_def_template_create(&stats_template, nullptr)))
        step = "flow_def_template_create failed, status: %d";
    else if ((rc = flow_def_template_set_format_function(stats_template, flow_def_in_order_formatter)))
        step = "flow_def_template_set_format_function failed, status: %d";
    else if ((rc = flow_def_create(&stats_def, stats_master, stats_template)))
        step = "flow_def_create failed, status: %d";
    else if ((rc = flow_exp_option_register(&stats_option, flow_exp_stats_option_init, flow_exp_stats_option_send, flow_exp_stats_option_stop, "stats-opt",
                                            "stats-opt-client")))
        step = "flow_exp_option_register failed, status: %d";
    if (step) {
        qk_nf_agent_dbgs(1, step, rc);
        stats_defs_delete();
        return rc;
    }
    QK_NF_DBG("SUCCESS");
    return 0;
}

void flow_exp_stats_option_feature_exit(void)
{
    // The option goes first, since its layouts are created from stats_def.
    if (stats_option)
        flow_exp_option_unregister(&stats_option);
    stats_defs_delete();
}

int flow_exp_stats_option_enable(flow_exp *e, uint32_t timeout)
{
    QK_NF_DBG("enable Stats option on exporter: %s", e ? e->name : "");
    return flow_exp_option_enable(stats_option, e, timeout);
}

int flow_exp_stats_option_disable(flow_exp *e)
{
    QK_NF_DBG("Disabling stats option on the exporter: %s", e ? e->name : "");
    return flow_exp_option_disable(stats_option, e);
}

// flow_common_create_layout uses this one id for option layouts, while the id of a data layout is
// obtained through its client.
uint16_t flow_exp_stats_get_template_id(void) { return FLOW_EXP_STATS_TEMPLATE_ID; }
