// The supervisor's exporters and flow timers: an exporter object made into
// an exporter of table 0 (destination, source, DSCP, port, transport,
// template resend time, statistics option) and attached to the monitors
// that name it; exporter deletion and statistics requests; the flow timers
// downloaded into the data path (operation 699).
#include <arpa/inet.h>

#include <cstring>

#include "agents/netflow/qk_nf_agent.h"
#include "dpa_call.h"
#include "flow_exp_option.h"

namespace {

// The exporter takes an IPv4 address as a host-order word in its first four
// bytes; the message carries it in network order.
flow_exp_addr_st addr_of(const qk_nf_flow_export_addr_t &a)
{
    flow_exp_addr_st out = {};
    out.type = a.family;
    if (a.family == FLOW_EXP_ADDR_IPV4) {
        uint32_t be;
        memcpy(&be, a.addr, 4);
        uint32_t host = ntohl(be);
        memcpy(out.addr, &host, 4);
    } else {
        memcpy(out.addr, a.addr, sizeof out.addr);
    }
    return out;
}

uint32_t v4_of(const qk_nf_flow_export_addr_t &a)
{
    uint32_t be = 0;
    memcpy(&be, a.addr, 4);
    return ntohl(be);
}

}  // namespace

int qk_nf_flow_exp_config(flow_exp *e, const qk_nf_flow_export_t *x)
{
    QK_NF_DBG("saddr:%x, daddr:%x, dport: %d, dscp: %x, data: %d, stats: %d", v4_of(x->saddr), v4_of(x->daddr),
              (int)x->dport, (int)x->dscp, (int)x->data_timeout, (int)x->stats_timeout);
    if (x->data_timeout)
        flow_exp_set_template_resend_time(e, x->data_timeout);
    QK_NF_DBG("Configure Destination Address");
    flow_exp_addr_st da = addr_of(x->daddr), sa = addr_of(x->saddr);
    if (int rc = flow_exp_set_dest_addr(e, &da)) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Could not set Destination Address", __func__);
        return rc;
    }
    QK_NF_DBG("Configure Source Address");
    if (int rc = flow_exp_set_src_addr(e, &sa)) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Could not set Source Address", __func__);
        return rc;
    }
    QK_NF_DBG("Configure DSCP");
    if (int rc = flow_exp_set_dscp(e, x->dscp)) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Could not set DSCP", __func__);
        return rc;
    }
    QK_NF_DBG("Configure Destination Port");
    if (int rc = flow_exp_set_trans_dst_port(e, x->dport)) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Could not set Destination Port", __func__);
        return rc;
    }
    QK_NF_DBG("Configure Transport Profile");
    if (int rc = flow_exp_set_transport_layer(e)) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Could not set Transport Layer", __func__);
        return rc;
    }
    QK_NF_DBG("Flow Exporter %s configured successfully", e->name);
    if (x->stats_timeout == 0) {
        flow_exp_stats_option_disable(e);
        return 0;
    }
    if (flow_exp_stats_option_enable(e, x->stats_timeout) != 0)
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:flow_exp_stats_option_enable failed for exporter: %s", __func__, e->name);
    return 0;
}

int qk_parse_nf_exp_cfg(const void *tlv, uint32_t length)
{
    QK_NF_DBG("%s:[E]", __func__);
    qk_nf_flow_export_table_t *t = nullptr;
    if (qk_nf_flow_export_table_to_struct(&t, tlv, (int)length, 0) != 0 || !t) {
        QK_NF_DBG("Error converting NF Exp TLV to Struct");
        if (t)
            tlvu_free(t);
        return -1;
    }
    // The decoder leaves an address it refused (a type other than 1 or 2)
    // unset: the message did not decode.
    auto known = [](const qk_nf_flow_export_addr_t &a) {
        return a.family == FLOW_EXP_ADDR_IPV4 || a.family == FLOW_EXP_ADDR_IPV6;
    };
    if (t->num_exporters == 0 || !known(t->exporters[0].daddr) || !known(t->exporters[0].saddr)) {
        QK_NF_DBG("Error converting NF Exp TLV to Struct");
        tlvu_free(t);
        return -1;
    }
    const qk_nf_flow_export_t &x = t->exporters[0];
    char name[QK_NF_NAME_LEN] = {};
    memcpy(name, x.name, QK_NF_NAME_LEN - 1);
    QK_NF_DBG("EXPORTER DATA FROM CPM:");
    QK_NF_DBG("Num Exporters: %d", (int)t->num_exporters);
    QK_NF_DBG("Export Type: %d", (int)x.export_type);
    QK_NF_DBG("Version: %d", (int)x.version);
    QK_NF_DBG("Exporter Name: %s", name);
    char desc[QK_NF_NAME_LEN] = {};
    memcpy(desc, x.desc, strnlen((const char *)x.desc, QK_NF_NAME_LEN - 1));
    QK_NF_DBG("Exporter Desc: %s", desc);
    QK_NF_DBG("Intf Table Timeout: %d", (int)x.if_table_timeout);
    QK_NF_DBG("Stats Timeout: %d", (int)x.stats_timeout);
    QK_NF_DBG("Data Timeout: %d", (int)x.data_timeout);
    QK_NF_DBG("Option Timeout: %d", (int)x.option_timeout);
    QK_NF_DBG("Sampler Timeout: %d", (int)x.sampler_timeout);
    QK_NF_DBG("Exporter's SA: %x", v4_of(x.saddr));
    QK_NF_DBG("Exporter's DA: %x", v4_of(x.daddr));
    QK_NF_DBG("Exporter Source Port: %d", (int)x.sport);
    QK_NF_DBG("Exporter Destination Port: %d", (int)x.dport);
    QK_NF_DBG("Exporter DSCP: %d", (int)x.dscp);
    QK_NF_DBG("Creating the Exporter");
    flow_exp *e = nullptr;
    int rc = flow_exp_create(&e, 0, name, FLOW_EXP_MODE_UDP, 0);
    if (rc != 0 && rc != 6) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failure creating Flow Exporter '%s' (%s)", __func__, name,
                  flow_status_to_string(rc));
        tlvu_free(t);
        return rc;
    }
    bool existed = rc == 6;
    if (existed)
        flow_exp_lookup(&e, 0, name, 0);
    int result = 0;
    if (!e) {
        result = -1;
    } else if ((result = qk_nf_flow_exp_config(e, &x)) != 0) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Flow Exporter config failed, status: %d", __func__, result);
    } else if (existed) {
        QK_NF_DBG("Flow Exporter already exists. Just updating the config");
    } else {
        for (qklist_element *l = qk_nf_dpa_mon_list[0].head; l; l = l->next) {
            auto *m = static_cast<qk_nf_dpa_mon *>(l->data);
            for (char *n : m->exp_name) {
                if (!n || strncmp(n, name, QK_NF_NAME_LEN) != 0)
                    continue;
                QK_NF_DBG("Found Referenced Exporter '%s' in Monitor %s. Activating the Exporter.", name, m->name);
                if ((result = qk_nf_mon_activate_exp(m, name, 0)) != 0) {
                    QK_NF_ERR("%s:qk_nf_mon_activate_exp() failed", __func__);
                    break;
                }
            }
            if (result)
                break;
        }
    }
    tlvu_free(t);
    QK_NF_DBG("%s:[X]", __func__);
    return result;
}

int qk_nf_mon_activate_exp(qk_nf_dpa_mon *m, const char *name, uint32_t table)
{
    QK_NF_DBG("Activating Exporter: %s on monitor: %s", name, m->name);
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_INTERNAL_ERR("DPANF_INVALID_ARG %s: Invalid table id %d", __func__, (int)table);
        return 3;
    }
    flow_exp *e = nullptr;
    if (flow_exp_lookup(&e, 0, name, table) != 0 || !e)
        return 0;
    QK_NF_DBG("Adding exporter: %s to monitor: %s", name, m->name);
    // Attached once per exporter.
    for (qklist_element *l = m->fnf_exp_list.head; l; l = l->next)
        if (static_cast<fnf_mon_exporter_st *>(l->data)->exp == e) {
            QK_NF_DBG("Exporter Already Exists");
            return 0;
        }
    qk_nf_mon_sync_client(m);
    fnf_mon_exporter_st *a = nullptr;
    int rc = fnf_mon_add_exporter(&m->client, e, &a);
    if (rc == 8) {
        QK_NF_DBG("Exporter Already Exists");
        return 0;
    }
    if (rc == 15) {
        QK_NF_DBG("Exporter not activated");
        if (a && a->status != 4)
            fnf_mon_show_exporter_errors(&m->client, a);
        if (a)
            fnf_mon_remove_exporter(a);
        return 0;
    }
    if (rc == 0) {
        if (!m->fnf_exp_list.action->enqueue(&m->fnf_exp_list, nullptr, a)) {
            QK_NF_ERR("Could not enqueue exporter: %s to mon: %s", name, m->name);
            fnf_mon_remove_exporter(a);
            return 1;
        }
        QK_NF_DBG("Success adding exporter to monitor");
        return 0;
    }
    QK_NF_INTERNAL_ERR("DPANF_INTERNAL_WARN Failure adding Flow Exporter (%d).", rc);
    return rc;
}

int qk_nf_exp_cfg_delete(cdm_oid_t *oid)
{
    if (!oid || oid->type != CDM_OID_TYPE_POLICY || !(oid->flags & CDM_OID_FLAG_STR))
        return 0;
    char name[QK_NF_NAME_LEN] = {};
    if (oid->id.str)
        memcpy(name, oid->id.str, oid->id_len < QK_NF_NAME_LEN ? oid->id_len : QK_NF_NAME_LEN - 1);
    QK_NF_DBG("[E]");
    QK_NF_DBG("Deleting exporter %s", name);
    for (qklist_element *l = qk_nf_dpa_mon_list[0].head; l; l = l->next) {
        auto *m = static_cast<qk_nf_dpa_mon *>(l->data);
        while (qk_nf_mon_detach_exp_named(m, name))
            QK_NF_DBG("Removing exporter %s from monitor %s", name, m->name);
    }
    flow_exp *e = nullptr;
    if (flow_exp_lookup(&e, 0, name, 0) != 0 || !e) {
        QK_NF_ERR("Couldn't find exporter %s", name);
        return -1;
    }
    flow_exp_stats_option_disable(e);
    if (int rc = flow_exp_delete(&e, 0)) {
        QK_NF_ERR("Failed to delete exporter %s; status: %d", name, rc);
        return -1;
    }
    QK_NF_DBG("[X]");
    return 0;
}

void qk_nf_handle_exp_stats_req(const char *name, void *out, uint32_t request, uint32_t table)
{
    QK_NF_DBG("Exporter: %s", name ? name : "");
    flow_exp *e = nullptr;
    if (!name || flow_exp_lookup(&e, 0, name, table) != 0 || !e) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Exporter %s not found for table_id: %d", __func__, name ? name : "",
                  (int)table);
        if (out)
            memset(out, 0, FLOW_EXP_STATS_SIZE);
        return;
    }
    if (request == 1) {
        if (out)
            memcpy(out, &e->stats, FLOW_EXP_STATS_SIZE);
        memset(&e->stats, 0, FLOW_EXP_STATS_SIZE);
    } else if (request == 5) {
        memset(&e->stats, 0, FLOW_EXP_STATS_SIZE);
    } else {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Unsupported Export Stats Req: %d", __func__, (int)request);
    }
}

int qk_parse_nf_timer_cfg(const void *tlv, uint32_t length)
{
    QK_NF_DBG("%s:[E]", __func__);
    qk_nf_flow_timers_t *t = nullptr;
    if (qk_nf_flow_timers_to_struct(&t, tlv, (int)length, 0) != 0 || !t) {
        QK_NF_DBG("Error converting NF Timers TLV to Struct");
        if (t)
            tlvu_free(t);
        return -1;
    }
    QK_NF_DBG("FLOW TIMERS FROM CPM:");
    QK_NF_DBG("Inactive Timeout: %d", (int)t->inactive_timeout);
    QK_NF_DBG("Active Timeout: %d", (int)t->active_timeout);
    QK_NF_DBG("Fastage Timeout: %d", (int)t->fast_timeout);
    QK_NF_DBG("FastPkt Threshold: %d", (int)t->fast_threshold);
    QK_NF_DBG("Session Age: %d", (int)t->session_age);
    QK_NF_DBG("Aggr Age Threshold: %d", (int)t->aggregate_age);
    QK_NF_DBG("Sending the flow timers to DP");
    uint32_t cpm = qk_nf_get_cpmid();
    int rc = (int)qk_dpa_call_indirect1(QK_NF_OP_TIMERS, cpm, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, t,
                                        sizeof(qk_nf_flow_timers_t), nullptr);
    if (rc)
        QK_NF_INTERNAL_ERR("NetFlow : Flow timers download to Datapath failed from CPM: %d, retval= %d", (int)cpm,
                           rc);
    tlvu_free(t);
    QK_NF_DBG("%s:[X]", __func__);
    return rc;
}
