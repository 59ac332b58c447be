// The NetFlow v5 protocol: a fixed 48-byte record behind a 24-byte header,
// no templates and no options, over the packet engine of the export layouts.
// Registered only by flow_exp_v5_init (no start-up path calls it).
#include <hsw/qkdebug_level.h>

#include <cstring>
#include <initializer_list>

#include "core/dpa_platform_uw.h"
#include "flow_exp_common.h"
#include "flow_field.h"
#include "qk_log.h"
#include "qk_nf_heap.h"
#include "qkdebug_flags.h"

flow_exp_protocol_st flow_exp_v5;

namespace {

struct nfv5_field {
    uint32_t id;
    uint32_t alt;
    uint32_t alt2;
    uint32_t offset;
};

// 16 filled entries: 0..10 optional, 11..15 mandatory; the rest empty.
const nfv5_field flow_exp_nfv5_fields[20] = {
    {50, 0, 0, 8},  {131, 133, 0, 12}, {132, 134, 0, 14}, {159, 0, 0, 16}, {157, 0, 0, 20}, {174, 0, 0, 24},
    {175, 0, 0, 28}, {125, 0, 0, 37},  {25, 0, 0, 39},    {76, 0, 0, 44},  {79, 0, 0, 45},  {74, 0, 0, 0},
    {77, 0, 0, 4},  {111, 0, 0, 32},   {112, 0, 0, 34},   {73, 28, 0, 38},
};
constexpr uint32_t flow_exp_nfv5_optional_fields = 0;
constexpr uint32_t flow_exp_nfv5_mandatory_fields = 11;
constexpr uint32_t NFV5_FILLED = 16;
const uint32_t flow_exp_nfv5_ignored_fields[] = {141, 0};

flow_def_template_st *nfv5_template;
flow_def_master_st *nfv5_master;
flow_def_st *nfv5_flow_def;

// The v5 module's messages: the debug module "qkflowexpv5" at the Debug
// level (its word starts with every level on).
#define V5_DBG(format, ...) QK_LOG(qk_debug_print_qkflowexpv5, QKDEBUG_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)

void wr16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void wr32(uint8_t *p, uint32_t v)
{
    wr16(p, v >> 16);
    wr16(p + 2, v);
}

bool flow_exp_nf5_field_is_mandatory(uint32_t entry)
{
    return entry >= flow_exp_nfv5_mandatory_fields && entry < NFV5_FILLED;
}

// The entry listing a field id, or -1.
int entry_of(uint32_t id)
{
    for (uint32_t i = flow_exp_nfv5_optional_fields; i < NFV5_FILLED && id; i++) {
        const nfv5_field &f = flow_exp_nfv5_fields[i];
        if (f.id == id || f.alt == id || f.alt2 == id)
            return (int)i;
    }
    return -1;
}

bool ignored(uint32_t id)
{
    for (const uint32_t *p = flow_exp_nfv5_ignored_fields; *p; p++)
        if (*p == id)
            return true;
    return false;
}

void flow_exp_v5_init_configuration(flow_exp_config_st *c)
{
    c->record_def = nullptr;
    c->transport = nullptr;
    c->option = 0;
}

int flow_exp_v5_shutdown(flow_exp *) { return 0; }

void release(void)
{
    if (nfv5_flow_def)
        flow_def_delete(&nfv5_flow_def);
    if (nfv5_master)
        flow_def_master_delete(&nfv5_master);
    if (nfv5_template)
        flow_def_template_delete(&nfv5_template);
}

}  // namespace

// The low 16 bits of the big-endian 4-byte interface index.
void flow_common_if_index_to_snmp_index_short(const uint8_t *in, uint8_t *out)
{
    out[0] = in[2];
    out[1] = in[3];
}

int flow_exp_v5_convert_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                              const flow_def_st *dst)
{
    switch (field) {
    case 131:
        return flow_convert_add_simple(list, src, 133, dst, 131, flow_common_if_index_to_snmp_index_short);
    case 132:
        return flow_convert_add_simple(list, src, 134, dst, 132, flow_common_if_index_to_snmp_index_short);
    case 73:
        return flow_convert_add_copy(list, src, 28, dst, 73, flow_field_get_size(73), 0);
    default:
        return 4;
    }
}

int flow_exp_v5_is_field_supported(uint32_t field)
{
    if (field < 1 || field > FLOW_FIELD_MAX)
        return 2;
    if (field == 166 || field == 167)
        return 10;
    return field == 141 || entry_of(field) >= 0 || ignored(field) ? 0 : 11;
}

uint32_t flow_exp_v5_walk_mandatory_field_list(uint32_t previous)
{
    if (!previous)
        return flow_exp_nfv5_fields[flow_exp_nfv5_mandatory_fields].id;
    for (uint32_t i = flow_exp_nfv5_mandatory_fields; i < NFV5_FILLED; i++)
        if (flow_exp_nfv5_fields[i].id == previous)
            return i + 1 < NFV5_FILLED ? flow_exp_nfv5_fields[i + 1].id : 0;
    V5_DBG("NetFlow Version 5 Mandatory field list walker called with invalid field (%s)",
           flow_field_get_cli_name(previous));
    return 0;
}

int flow_exp_v5_formatter(flow_def_st *d)
{
    if (!d)
        return 2;
    for (const qklist_element *e = d->fields ? d->fields->list.head : nullptr; e; e = e->next) {
        auto *f = static_cast<flow_def_field_st *>(e->data);
        int i = entry_of(f->field_id);
        if (i >= 0)
            f->offset = flow_exp_nfv5_fields[i].offset;
    }
    return flow_def_set_record_size(d, FLOW_EXP_V5_RECORD);
}

int flow_exp_v5_precheck_layout(flow_def_st *record_def)
{
    flow_def_template_st *t = nullptr;
    flow_def_st *tmp = nullptr;
    flow_def_alternate_group_st *alts = nullptr;
    flow_def_get_alts(record_def, &alts);
    int rc = flow_def_template_create(&t, nullptr);
    if (!rc && alts)
        rc = flow_def_template_add_alts(t, alts);
    if (!rc)
        rc = flow_def_create(&tmp, flow_def_get_master(record_def), t);
    uint32_t present[NFV5_FILLED] = {};
    for (const qklist_element *e = !rc && tmp->fields ? tmp->fields->list.head : nullptr; !rc && e; e = e->next) {
        auto *f = static_cast<const flow_def_field_st *>(e->data);
        int i = entry_of(f->field_id);
        if (i >= 0)
            present[i]++;
        else if (f->field_type != FLOW_DEF_FIELD_INTERNAL)
            rc = flow_exp_v5_is_field_supported(f->field_id);
    }
    for (uint32_t i = 0; !rc && i < NFV5_FILLED; i++) {
        if (!present[i] && flow_exp_nf5_field_is_mandatory(i))
            rc = 13;
        else if (present[i] >= 2)
            rc = 12;
    }
    if (tmp)
        flow_def_delete(&tmp);
    if (t)
        flow_def_template_delete(&t);
    return rc;
}

int flow_exp_v5_create_layout(flow_exp_config_st *config, flow_exp *e, flow_exp_client_st *client,
                              flow_common_workspace_st **out)
{
    if (!config || !e || !out)
        return 2;
    if (config->option & 1) {
        V5_DBG("NetFlow Version 5 does not support options.");
        return 9;
    }
    int rc = flow_exp_v5_precheck_layout(config->record_def);
    if (rc)
        return rc;
    auto *ws = static_cast<flow_common_workspace_st *>(
        qk_nf_heap_alloc("flow_exp_v5_create_layout", QK_NF_MEM_CFG, sizeof(flow_common_workspace_st)));
    if (!ws)
        return 1;
    ws->exporter = e;
    ws->client = client;
    ws->no_flowsets = 1;
    ws->record_size = FLOW_EXP_V5_RECORD;
    ws->export_def = nfv5_flow_def;
    ws->def_template = nfv5_template;
    ws->config = *config;
    flow_common_clear_stats(ws);
    rc = flow_exp_timer_create(&ws->packet_timer, flow_common_packet_send_timeout, ws, 1000);
    if (rc) {
        V5_DBG("Failed to create pak send timer (Exporter: %s)", e->name);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, ws);
        return rc;
    }
    rc = flow_transform_create(&ws->data_transform, config->record_def, nfv5_flow_def);
    if (!rc)
        rc = flow_transform_set_to_zero(ws->data_transform, 1);
    if (rc) {
        if (ws->data_transform)
            flow_transform_delete(&ws->data_transform);
        flow_exp_timer_delete(&ws->packet_timer);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, ws);
        return rc;
    }
    *out = ws;
    return 0;
}

int flow_exp_v5_delete_layout(flow_common_workspace_st **wsp)
{
    if (!wsp || !*wsp)
        return 2;
    flow_common_workspace_st *ws = *wsp;
    flow_exp_timer_delete(&ws->packet_timer);
    if (ws->packet)
        flow_common_send_pak(ws);
    if (flow_transform_delete(&ws->data_transform))
        V5_DBG("Failed to delete data Flow Transform (Exporter: %s)", ws->exporter->name);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, ws);
    *wsp = nullptr;
    return 0;
}

void flow_exp_add_v5_header(uint8_t *h, uint32_t source_id)
{
    memset(h, 0, FLOW_EXP_V5_HEADER);
    wr16(h, 5);
    h[20] = (uint8_t)source_id;
    h[21] = (uint8_t)(source_id >> 8);
}

void flow_exp_v5_header_flow_counts(uint8_t *h, uint16_t count, uint32_t sequence)
{
    wr16(h + 2, count);
    wr32(h + 16, sequence);
}

int flow_exp_timestamp_v5_header(uint8_t *h)
{
    uint32_t t = (uint32_t)dpa_platform_uptime();
    wr32(h + 4, t);
    wr32(h + 8, t);
    wr32(h + 12, t);
    return 0;
}

int flow_exp_v5_init(void)
{
    int rc = 0;
    for (uint32_t f : {73u, 132u, 131u})
        rc |= flow_convert_register(f, flow_exp_v5_convert_check);
    if (rc) {
        V5_DBG("Couldn't initialise V5 support (converts).");
        return 8;
    }
    rc = flow_def_template_create(&nfv5_template, "NetFlow Version 5 Export");
    if (!rc)
        rc = flow_def_template_set_format_function(nfv5_template, flow_exp_v5_formatter);
    if (!rc)
        rc = flow_def_master_create(&nfv5_master, "NetFlow Version 5 Export", "netflow-v5");
    for (uint32_t i = 0; !rc && i < NFV5_FILLED; i++)
        rc = flow_def_master_add_key(nfv5_master, flow_exp_nfv5_fields[i].id, 0);
    if (!rc)
        rc = flow_def_create(&nfv5_flow_def, nfv5_master, nfv5_template);
    if (rc) {
        V5_DBG("Couldn't initialise V5 support (flow def).");
        release();
        return rc;
    }
    flow_exp_v5 = {};
    flow_exp_v5.name = "netflow-v5";
    flow_exp_v5.display_name = "NetFlow Version 5";
    flow_exp_v5.version = 5;
    flow_exp_v5.init_configuration = flow_exp_v5_init_configuration;
    flow_exp_v5.shutdown = flow_exp_v5_shutdown;
    flow_exp_v5.walk_mandatory_field_list = flow_exp_v5_walk_mandatory_field_list;
    flow_exp_v5.is_field_supported = flow_exp_v5_is_field_supported;
    flow_exp_v5.create_layout = flow_exp_v5_create_layout;
    flow_exp_v5.delete_layout = flow_exp_v5_delete_layout;
    flow_exp_v5.precheck_layout = flow_exp_v5_precheck_layout;
    flow_exp_v5.send_data = flow_common_send_data;
    flow_exp_v5.clear_stats = flow_common_clear_stats;
    flow_exp_v5.get_stats = flow_common_get_stats;
    rc = flow_exp_protocol_register(&flow_exp_v5);
    if (rc) {
        V5_DBG("Couldn't initialise V5 support (registration).");
        release();
    }
    return rc;
}

void flow_exp_v5_exit(void)
{
    flow_exp_protocol_unregister(&flow_exp_v5);
    for (uint32_t f : {73u, 132u, 131u})
        flow_convert_unregister(f, flow_exp_v5_convert_check);
    release();
}
