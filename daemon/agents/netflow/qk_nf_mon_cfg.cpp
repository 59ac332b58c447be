// The supervisor's flow monitors: the parse of a monitor object (monitor
// record, exporter policy, attributes) into the monitor store, with the
// change of flow record, the install in the data path and the exporters;
// monitor deletion, the marking of the profiles and interfaces that use a
// monitor, the removal of a deleted profile or interface from every monitor,
// and the clean-up of a table's NetFlow configuration.
#include <cstring>

#include "agents/netflow/qk_nf_agent.h"
#include "agents/netflow/qk_nf_show.h"
#include "flow_exp_option.h"

namespace {

// Fetches node k of the container and decodes it into a fresh block that the caller owns and must
// free under the same heap tag. Whenever the result is null, *rc is nonzero: it holds the error of
// the fetch or the decoder, or -1 when the allocation failed.
template <class S>
S *decode_node(const qk_nf_flow_mon_nodes_t *w, uint32_t k, int (*to_struct)(S **, const void *, int, int), int *rc)
{
    const void *node = nullptr;
    uint32_t size = 0;
    *rc = qk_nf_flow_mon_nodes_get_node(w, k, &node, &size);
    if (*rc)
        return nullptr;
    auto *s = static_cast<S *>(qk_nf_heap_alloc("qk_parse_nf_mon_cfg", QK_NF_MEM_CFG, sizeof(S)));
    if (!s) {
        *rc = -1;
        return nullptr;
    }
    // The decoder takes a pointer to a pointer, so it gets a copy that already points at the
    // block; s keeps the block's address for the free and the return.
    S *p = s;
    if ((*rc = to_struct(&p, node, (int)size, TLVU_DECODE_IN_PLACE)) != 0) {
        qk_nf_heap_free("qk_parse_nf_mon_cfg", QK_NF_MEM_CFG, s);
        return nullptr;
    }
    return s;
}

// Copies a fixed-width name field that may fill its whole width with no terminator. The last byte
// of dst stays zero, so the result can be used as a C string; src must have at least
// QK_NF_NAME_LEN - 1 readable bytes.
void name_of(char *dst, const uint8_t *src)
{
    memset(dst, 0, QK_NF_NAME_LEN);
    memcpy(dst, src, QK_NF_NAME_LEN - 1);
}

// Empties the monitor's attachment list but leaves m->exp_name alone. That is what lets
// install_record attach the same exporters again under a new flow record; qk_nf_mon_exp_cleanup,
// by contrast, also frees the names.
void detach_all(qk_nf_dpa_mon *m, const char *why)
{
    while (m->fnf_exp_list.count) {
        auto *a = static_cast<fnf_mon_exporter_st *>(m->fnf_exp_list.action->dequeue(&m->fnf_exp_list));
        if (!a)
            break;
        QK_NF_DBG("Found Referenced Exporter '%s'.Deactivating it as %s", a->exp ? a->exp->name : "", why);
        fnf_mon_remove_exporter(a);
    }
}

// Attaches an exporter only if table 0 already knows it. A missing exporter is no error: the
// callers keep the name in exp_name, so a later install_record can try it again.
void attach_named(qk_nf_dpa_mon *m, const char *n)
{
    flow_exp *x = nullptr;
    if (flow_exp_lookup(&x, 0, n, 0) == 0 && x) {
        QK_NF_DBG("Exporter %s found. Activating Exporter", n);
        qk_nf_mon_activate_exp(m, n, 0);
    } else {
        QK_NF_DBG("Forward Referenced Exporter %s", n);
    }
}

// The name of the object an id names (a NetFlow object: its string id).
void oid_name(const cdm_oid_t *oid, char *out)
{
    // The string id carries a length and is not taken to be terminated. An id_len of 5 copies five
    // bytes and leaves zeros behind them; a length of QK_NF_NAME_LEN or more is cut to one byte
    // less, so a terminator remains. An id without the string flag gives an empty name.
    memset(out, 0, QK_NF_NAME_LEN);
    if ((oid->flags & CDM_OID_FLAG_STR) && oid->id.str)
        memcpy(out, oid->id.str, oid->id_len < QK_NF_NAME_LEN ? oid->id_len : QK_NF_NAME_LEN - 1);
}

// Common exit of the parse. Each argument may be null, and a caller passes null for a part that
// was not decoded yet or that the monitor has taken over, so that nothing is freed twice.
void free_parse(qk_nf_flow_mon_nodes_t *w, qk_nf_fnf_policy_t *pol, qk_flow_mon_attributes_t *attr,
                qk_nf_flow_mon_t *mon)
{
    if (w)
        tlvu_free(w);
    if (pol)
        qk_nf_heap_free("qk_parse_nf_mon_cfg", QK_NF_MEM_CFG, pol);
    if (attr)
        qk_nf_heap_free("qk_parse_nf_mon_cfg", QK_NF_MEM_CFG, attr);
    if (mon)
        qk_nf_heap_free("qk_parse_nf_mon_cfg", QK_NF_MEM_CFG, mon);
}

// Flags one configuration item as changed on the profiles or interfaces in the list and queues
// their ids on the matching modified list. Item 39 goes with mon_in_name and any other value with
// mon_out_name; the same number indexes config_change, so list, item and direction must agree at
// the call.
void mark_list(qk_int32_list_t *list, bool profile, uint32_t item, const char *mon_name)
{
    // Zero both starts the search and ends it, so 0 cannot serve as an id in these lists. An id
    // whose object is gone is logged and skipped, and the walk goes on.
    for (uint32_t id = qk_int32_list_find_next(list, 0); id; id = qk_int32_list_find_next(list, id)) {
        qk_prof_intf_cfg *cfg = nullptr;
        uint8_t *change = nullptr;
        if (profile) {
            qk_profile_cfg *p = qk_find_prof_by_ppid(id);
            if (!p) {
                QK_NF_ERR("%s: prof not exist for pp_id %d", __func__, (int)id);
                continue;
            }
            cfg = &p->cfg;
            change = p->config_change;
        } else {
            qk_interface_cfg *i = qk_find_intf_by_if_index(id);
            if (!i) {
                QK_NF_ERR("%s: intf not exist for if_ind %x", __func__, id);
                continue;
            }
            cfg = &i->cfg;
            change = i->config_change;
        }
        const char *named = item == 39 ? cfg->mon_in_name : cfg->mon_out_name;
        // Being in the monitor's list is not enough: an entry whose configuration now names
        // another monitor is left unmarked.
        if (strncmp(named, mon_name, QK_NF_NAME_LEN) != 0)
            continue;
        change[item] = 1;
        qk_int32_list_t *mod = profile ? &qk_modified_ppid_list : &qk_modified_intf_list;
        bool added = qk_int32_list_add(mod, id) == 0;
        if (profile && added)
            QK_NF_DBG("%s: added pp_id %d to modified list", __func__, (int)id);
        else if (profile)
            QK_NF_ERR("%s: pp_id %d add to modified list failed", __func__, (int)id);
        else if (added)
            QK_NF_DBG("%s: added if_ind %x to modified list", __func__, id);
        else
            QK_NF_ERR("%s: if_ind %x add to modified list failed", __func__, id);
    }
}

}  // namespace

namespace {

// The parse's name where its error lines and heap blocks name it.
const char MON_FN[] = "qk_parse_nf_mon_cfg";

// The monitor of the name, made when there is none; an existing one whose
// flow record changed is taken off the data path and cleaned up (*changed
// set when the record is to be installed). 0, or -1.
int find_monitor(const char *mon_name, const char *rec_name, qk_nf_dpa_mon **mp, bool *changed_out)
{
    qk_nf_dpa_mon *m = nullptr;
    bool changed = false;
    int rc = qk_nf_dpa_mon_lookup(&m, mon_name, 0);
    // 9 is the look-up's code for a name that is not in the table; other nonzero codes are real
    // failures and must not lead to a create.
    if (rc == 9) {
        if (qk_nf_dpa_mon_create(&m, mon_name, 0) != 0 || !m) {
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to create the Monitor", MON_FN);
            return -1;
        }
        QK_NF_DBG("New Monitor %s created", mon_name);
        changed = true;
    } else if (rc != 0) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Mon lookup failed status=%d.", MON_FN, rc);
        return -1;
    } else if (!m) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to get the Monitor", MON_FN);
        return -1;
    } else {
        QK_NF_DBG("Monitor %s is already created. Check what changed.", mon_name);
        // qk_nf_mon_cfg_delete sets this flag on a monitor that is still in use. Configuring the
        // name again revives that record, together with its profile and interface lists.
        m->flags &= ~MON_DELETE_PENDING;
        // A monitor whose configuration was deleted while in use has no flow_mon left, so there is
        // no old record name to compare and the record has to be installed afresh.
        if (!m->flow_mon) {
            changed = true;
        } else if (strncmp((const char *)m->flow_mon->flow_def_master_name, rec_name, QK_NF_NAME_LEN) != 0) {
            QK_NF_DBG("Flow record changed from %s to %s", (const char *)m->flow_mon->flow_def_master_name, rec_name);
            if (m->flags & MON_SENT_TO_DP) {
                QK_NF_DBG("Deleting from DP");
                // Must be set before the call, which copies it into the message as user_delete and
                // stops the timer for the last monitor only when it is set.
                m->flags |= USER_DELETE;
                if (qk_nf_update_monitor_on_dp(m, 1) != 0) {
                    QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to delete Monitor %s from DP.", MON_FN, m->name);
                            return -1;
                }
                m->flags &= ~(MON_SENT_TO_DP | USER_DELETE);
            } else {
                QK_NF_DBG("Monitor not present on DP. So cleaning up locally");
            }
            QK_NF_DBG("Number of Exporters on the Monitor: %d", (int)m->fnf_exp_list.count);
            // The attachments go before the flow definition they were activated on is released.
            // The configured names stay in exp_name for the new record.
            detach_all(m, "Record was changed");
            qk_nf_mon_flow_cleanup(m);
            qk_nf_heap_free(MON_FN, QK_NF_MEM_CFG, m->flow_mon);
            // The parse frees m->flow_mon itself if it is set, so the pointer has to be cleared
            // here to avoid a second free.
            m->flow_mon = nullptr;
            changed = true;
        } else {
            QK_NF_DBG("Flow record didnt change in the Monitor");
        }
    }
    *mp = m;
    *changed_out = changed;
    return 0;
}

// A changed monitor's flow record copied in and its exporters attached,
// and the monitor sent to the data path once it is valid and used. 0, or -1.
int install_record(qk_nf_dpa_mon *m, const char *rec_name)
{
    if (!rec_name[0]) {
        QK_NF_DBG("No Flow Record present in the Monitor");
    } else {
        QK_NF_DBG("Copy the Flow Record %s to the Monitor", rec_name);
        qk_nf_dpa_flow_rec *r = nullptr;
        if (qk_nf_flow_rec_lookup(&r, rec_name) != 0 || !r) {
            // A record that does not exist yet is accepted: the monitor keeps the record's name in
            // flow_mon, and the steps below still run, with the validity test deciding whether it
            // can be sent.
            QK_NF_DBG("Forward referenced Record %s", rec_name);
        } else {
            QK_NF_DBG("Found the Record %s", rec_name);
            if (qk_nf_update_flow_rec_on_mon(r, m) != 0 || qk_nf_mon_finish_flow_rec(m, false) != 0) {
                return -1;
            }
            // These are the names kept from an earlier configuration; a newly created monitor gets
            // its names later, in store_exporters. Attaching here matters because store_exporters
            // skips a name that has not changed and would not attach it to the new flow
            // definition.
            for (char *n : m->exp_name)
                if (n)
                    attach_named(m, n);
        }
        // Marks the monitor as configured. qk_nf_mon_process_prof_intf_delete keeps such a monitor
        // when its last reference goes and deletes one without the flag.
        m->flags |= MON_CREATED_ON_CPM;
        // The monitor goes down once it is valid, not yet sent and used by a profile or interface.
        // If one of these fails, the else branch logs the reasons and the result is still 0, since
        // waiting for a record or a reference is a normal state.
        if (is_monitor_valid(m) && !(m->flags & MON_SENT_TO_DP) && qk_nf_mon_has_refs(m)) {
            QK_NF_DBG("Sending Monitor to DP");
            if (qk_nf_update_monitor_on_dp(m, 0) != 0) {
                QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to send Monitor %s on DP.", MON_FN, m->name);
                return -1;
            }
            m->flags |= MON_SENT_TO_DP;
        } else {
            if (!is_monitor_valid(m))
                QK_NF_DBG("Flow Record missing. Not sending Monitor to DP");
            if (m->flags & MON_SENT_TO_DP)
                QK_NF_DBG("Already sent to DP. Not sending again.");
            if (!qk_are_profiles_with_ports(&m->pp_id_in_list))
                QK_NF_DBG("pp_id_in_list does not have ports");
            if (!qk_are_profiles_with_ports(&m->pp_id_out_list))
                QK_NF_DBG("pp_id_out_list does not have ports");
            QK_NF_DBG("Intfs on Monitor %s = (%d,%d)", m->name, (int)qk_int32_list_count(&m->intf_in_list),
                      (int)qk_int32_list_count(&m->intf_out_list));
        }
    }
    return 0;
}

// The policy's two exporters stored by name, each attached once the
// monitor has its flow definition. 0, or -1 without memory for a name.
int store_exporters(qk_nf_dpa_mon *m, const char pol_name[2][QK_NF_NAME_LEN])
{
    int result = 0;
    QK_NF_DBG("Handle the Exporter config now");
    for (int s = 0; s < 2; s++) {
        const char *nn = pol_name[s];
        QK_NF_DBG("Exporter %d:%s", s + 1, nn);
        char *&stored = m->exp_name[s];
        // An unchanged name needs no work, since install_record has already attached it again if
        // the flow record changed. With stored names A and B and a policy of A and C, slot 0 is
        // skipped here and slot 1 goes on to detach B and store C.
        if (stored && strncmp(stored, nn, QK_NF_NAME_LEN) == 0) {
            QK_NF_DBG("Exporter %d %s is same as already configured exporter %d %s", s + 1, nn, s + 1, stored);
            continue;
        }
        if (stored) {
            QK_NF_DBG("Exporter %d %s is different from already configured exporter %d %s", s + 1, nn, s + 1,
                      stored);
            if (stored[0]) {
                // The detach returns 1 only if an attached exporter had this name. For a name that
                // was still a forward reference it returns 0, and the old block stays in the slot
                // until the new name replaces it below.
                if (qk_nf_mon_detach_exp_named(m, stored)) {
                    QK_NF_DBG("Found Referenced Exporter '%s' .Deleting....", stored);
                    qk_nf_heap_free(MON_FN, QK_NF_MEM_CFG, stored);
                    stored = nullptr;
                }
            } else {
                QK_NF_DBG("No exporter %d already on the Monitor. Nothing to delete", s + 1);
            }
        } else {
            QK_NF_DBG("No exporter %d already present on the Monitor", s + 1);
        }
        // An empty name in the policy means that this slot has no exporter, so nothing is attached
        // or stored for it.
        if (!nn[0]) {
            QK_NF_DBG("No Exporter %d configured from cli. Continue", s + 1);
            continue;
        }
        if (m->flow_def) {
            QK_NF_DBG("Flow_def is present in the Monitor. Activating the Exporter");
            attach_named(m, nn);
        } else {
            QK_NF_DBG("Flow_def is not present on the Monitor. Not activating the Exporter");
        }
        QK_NF_DBG("Store the exporter in exp_name");
        // The name is stored whether or not the exporter could be attached, because exp_name is
        // what install_record walks when a flow record is installed later.
        auto *blk = static_cast<char *>(qk_nf_heap_alloc(MON_FN, QK_NF_MEM_CFG, QK_NF_NAME_LEN));
        if (!blk) {
            QK_NF_ERR("No memory for exp_name.");
            result = -1;
            break;
        }
        // Copying the full width is sound because pol_name entries are arrays of exactly
        // QK_NF_NAME_LEN bytes, and name_of has zeroed them past the name.
        memcpy(blk, nn, QK_NF_NAME_LEN);
        if (stored)
            qk_nf_heap_free(MON_FN, QK_NF_MEM_CFG, stored);
        stored = blk;
    }
    QK_NF_DBG("Number of Exporters on the Monitor: %d", (int)m->fnf_exp_list.count);
    return result;
}

}  // namespace

// Works in two stages: first it checks and decodes every part of the message, then it touches the
// store, so a malformed message leaves existing monitors as they were. Node 0 is the monitor and
// is required; node 1, the policy, and node 2, the attributes, may be left off the end, but an
// empty one that the count includes is an error.
int qk_parse_nf_mon_cfg(const void *tlv, uint32_t length)
{
    QK_NF_DBG("[E]");
    QK_NF_DBG("tlv_len is %u", length);
    qk_nf_flow_mon_nodes_t *w = nullptr;
    int rc = qk_nf_flow_mon_nodes_from_tlv(tlv, (int)length, &w);
    if (rc || !w || w->data_len == 0) {
        QK_NF_ERR("Error finding Mon tlv type ..TLV_DATA, err 0x%x, len %d", rc, w ? (int)w->data_len : 0);
        free_parse(w, nullptr, nullptr, nullptr);
        return -1;
    }
    QK_NF_DBG("Mon data size len = %d, alloced %d bytes for DeTLV", (int)w->data_len, (int)(24 + w->data_len));
    QK_NF_DBG("MONITOR DATA FROM CPM:");
    QK_NF_DBG("size %d nodes %d flags 0x%x sizes %d %d %d", (int)w->data_size, (int)w->num_nodes, (int)w->flags,
              w->node_sz[0], w->node_sz[1], w->node_sz[2]);
    // Every node the count names must lie inside the data that arrived.
    uint64_t sum = 0;
    // The sum is 64 bits wide so that adding 32-bit sizes cannot wrap to a small value. Sizes of
    // 600, 200 and 100 against 800 bytes of data give 900 and are refused. The second bound keeps
    // the index inside node_sz when the count is larger than the array.
    for (uint32_t k = 0; k < w->num_nodes && k < QK_NF_FLOW_MON_MAX_NODES; k++)
        sum += w->node_sz[k];
    if (sum > w->data_len) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:node sizes (%d bytes) beyond the %d bytes of data", __func__, (int)sum,
                  (int)w->data_len);
        free_parse(w, nullptr, nullptr, nullptr);
        return -1;
    }
    if (w->num_nodes == 0 || w->node_sz[0] == 0) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:No Flow Mon from CPM. ERROR", __func__);
        free_parse(w, nullptr, nullptr, nullptr);
        return -1;
    }
    qk_nf_flow_mon_t *fm = decode_node(w, 0, qk_nf_flow_mon_to_struct, &rc);
    if (!fm) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:UnTLVising of flow_mon failed", __func__);
        free_parse(w, nullptr, nullptr, nullptr);
        return rc ? rc : -1;
    }
    qk_nf_flow_mon_print(fm);
    char rec_name[QK_NF_NAME_LEN], mon_name[QK_NF_NAME_LEN];
    name_of(rec_name, fm->flow_def_master_name);
    name_of(mon_name, fm->flow_mon_name);
    QK_NF_DBG("Flow Record %s", rec_name);
    qk_nf_fnf_policy_t *pol = nullptr;
    char pol_name[2][QK_NF_NAME_LEN] = {};
    if (w->num_nodes > 1 && w->node_sz[1]) {
        pol = decode_node(w, 1, qk_nf_fnf_policy_to_struct, &rc);
        if (!pol) {
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:UnTLVising of qk_nf_fnf_policy failed", __func__);
            free_parse(w, nullptr, nullptr, fm);
            return rc ? rc : -1;
        }
        name_of(pol_name[0], pol->name1);
        name_of(pol_name[1], pol->name2);
        QK_NF_DBG("Exporter 1: %s", pol_name[0]);
        QK_NF_DBG("Exporter 2: %s", pol_name[1]);
    } else if (w->num_nodes >= 2) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:No Policy from CPM", __func__);
        free_parse(w, nullptr, nullptr, fm);
        return -1;
    }
    qk_flow_mon_attributes_t *attr = nullptr;
    if (w->num_nodes > 2 && w->node_sz[2]) {
        attr = decode_node(w, 2, qk_flow_mon_attributes_to_struct, &rc);
        if (!attr) {
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:UnTLVising of flow_mon_attr failed", __func__);
            free_parse(w, pol, nullptr, fm);
            return rc ? rc : -1;
        }
        qk_nf_flow_mon_attributes_print(attr);
    } else if (w->num_nodes > 2) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:No Flow Mon Attrib's from CPM", __func__);
        free_parse(w, pol, nullptr, fm);
        return -1;
    }
    QK_NF_DBG("Search if Monitor %s present", mon_name);
    qk_nf_dpa_mon *m = nullptr;
    bool changed = false;
    if (find_monitor(mon_name, rec_name, &m, &changed) != 0) {
        free_parse(w, pol, attr, fm);
        return -1;
    }
    // Still set when the flow record did not change; find_monitor has already freed and cleared it
    // when it did.
    if (m->flow_mon)
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m->flow_mon);
    // The monitor owns the decoded struct from here on. Clearing fm makes the final free_parse
    // leave it alone, and the error exit below passes null for the same reason.
    m->flow_mon = fm;
    fm = nullptr;
    m->mon_id = m->flow_mon->monitor_id;
    m->template_id = m->flow_mon->template_id;
    // The client part holds copies of the ids, so it has to be refreshed after they change.
    qk_nf_mon_sync_client(m);
    QK_NF_DBG("Monitor ID: %d", (int)m->mon_id);
    int result = 0;
    if (!changed) {
        QK_NF_DBG("Flow Record did not change.");
    } else if (install_record(m, rec_name) != 0) {
        free_parse(w, pol, attr, nullptr);
        return -1;
    }
    // A monitor without a policy names no exporter: stored and handled, 0.
    if (pol)
        result = store_exporters(m, pol_name);
    free_parse(w, pol, attr, fm);
    QK_NF_DBG("[X]");
    return result;
}

// Takes the monitor off the data path first and gives up with -1 if that fails, leaving the local
// record in place. What follows depends on use: an unused monitor is deleted outright, while one
// still referenced is stripped and kept.
int qk_nf_mon_cfg_delete(cdm_oid_t *oid)
{
    QK_NF_DBG("[E]");
    if (!oid)
        return -1;
    char name[QK_NF_NAME_LEN];
    oid_name(oid, name);
    if (oid->type == CDM_OID_TYPE_POLICY && (oid->flags & CDM_OID_FLAG_STR))
        QK_NF_DBG("%s:%d Received NF Monitor Delete config: Monitor %s", __func__, __LINE__, name);
    qk_nf_dpa_mon *m = nullptr;
    if (qk_nf_dpa_mon_lookup(&m, name, 0) != 0 || !m) {
        QK_NF_DBG("%s:%d Could not find Monitor %s in DPA", __func__, __LINE__, name);
        return -1;
    }
    if (m->flags & MON_SENT_TO_DP) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Deleting Monitor %s from DP.", __func__, m->name);
        m->flags |= USER_DELETE;
        if (qk_nf_update_monitor_on_dp(m, 1) != 0) {
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to delete Monitor %s from DP.", __func__, m->name);
            return -1;
        }
        m->flags &= ~MON_SENT_TO_DP;
    }
    if (qk_nf_mon_has_refs(m)) {
        QK_NF_DBG("%s: prof/intf has reference to Monitor", __func__);
        // The stripped record keeps its name and its four id lists. With MON_CREATED_ON_CPM
        // cleared, qk_nf_mon_process_prof_intf_delete removes it when the last reference goes, and
        // a new configuration of the same name can still revive it.
        m->flags &= ~(MON_CREATED_ON_CPM | MON_CACHE_SHOW_CREATED);
        qk_nf_mon_exp_cleanup(m);
        qk_nf_mon_flow_cleanup(m);
        if (m->flow_mon)
            qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m->flow_mon);
        m->flow_mon = nullptr;
        m->flags |= MON_DELETE_PENDING;
    } else {
        QK_NF_DBG("%s: Deleting Monitor from DPA", __func__);
        qk_nf_mon_cleanup(m, 0);
        qk_nf_dpa_mon_delete(&m, 0);
    }
    QK_NF_DBG("[X]");
    return 0;
}

// Lets the configuration code pick up the users of a monitor again: each one still naming it gets
// its change flag set and its id queued. The monitor must exist in table 0, or the result is -1
// and nothing is marked.
int qk_nf_mon_mark_prof_intf_modified(cdm_oid_t *oid, qk_cfg_holder *)
{
    if (!oid) {
        QK_NF_ERR("%s: invalid arg", __func__);
        return -1;
    }
    char name[QK_NF_NAME_LEN];
    oid_name(oid, name);
    QK_NF_DBG("%s:%d Monitor %s", __func__, __LINE__, name);
    qk_nf_dpa_mon *m = nullptr;
    if (qk_nf_dpa_mon_lookup(&m, name, 0) != 0 || !m) {
        QK_NF_ERR("%s:%d Could not find Monitor %s in DPA", __func__, __LINE__, name);
        return -1;
    }
    // Items 39 and 40 stand for the in and out monitor names. For an interface in intf_out_list,
    // the last call compares cfg.mon_out_name and sets config_change[40].
    mark_list(&m->pp_id_in_list, true, 39, m->name);
    mark_list(&m->pp_id_out_list, true, 40, m->name);
    mark_list(&m->intf_in_list, false, 39, m->name);
    mark_list(&m->intf_out_list, false, 40, m->name);
    QK_NF_DBG("[X]");
    return 0;
}

// Drops the id from every monitor in table 0, then retires the monitors that nothing uses. The id
// is read as a number, and any type other than a profile is handled as an interface.
int qk_nf_mon_process_prof_intf_delete(cdm_oid_t *oid)
{
    if (!oid) {
        QK_NF_ERR("%s: invalid arg", __func__);
        return -1;
    }
    uint32_t id = oid->id.num;
    QK_NF_DBG("%s:%d id %d", __func__, __LINE__, (int)id);
    for (qklist_element *e = qk_nf_dpa_mon_list[0].head, *next; e; e = next) {
        // Must be read before the body, because the list element is part of the monitor record
        // that may be freed below.
        next = e->next;
        auto *m = static_cast<qk_nf_dpa_mon *>(e->data);
        if (oid->type == CDM_OID_TYPE_PROFILE) {
            QK_NF_DBG("CDM_OID_TYPE_PROFILE. Removing id %d from list", (int)id);
            qk_int32_list_remove(&m->pp_id_in_list, id);
            qk_int32_list_remove(&m->pp_id_out_list, id);
        } else {
            QK_NF_DBG("CDM_OID_TYPE_INTF. Removing id %d from list", (int)id);
            qk_int32_list_remove(&m->intf_in_list, id);
            qk_int32_list_remove(&m->intf_out_list, id);
        }
        if (qk_nf_mon_has_refs(m))
            continue;
        if (m->flags & MON_SENT_TO_DP) {
            QK_NF_DBG("Deleting Monitor %s from DP.", m->name);
            m->flags |= USER_DELETE;
            if (qk_nf_update_monitor_on_dp(m, 1) != 0) {
                QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to delete Monitor %s from DP.", __func__, m->name);
                return -1;
            }
            m->flags &= ~MON_SENT_TO_DP;
        }
        // Only a monitor whose configuration is gone is deleted here. A configured one stays in
        // the store, off the data path, ready to be sent when it is used again.
        if (!(m->flags & MON_CREATED_ON_CPM)) {
            QK_NF_DBG("Deleting Monitor %s from DPA", m->name);
            qk_nf_mon_cleanup(m, 0);
            qk_nf_dpa_mon_delete(&m, 0);
        }
    }
    QK_NF_DBG("[X]");
    return 0;
}

// Clears local state only through the store's own clean-up calls; it does not call
// qk_nf_update_monitor_on_dp. Tables that were never created have a null head, so their monitor
// loop does not run.
void qk_nf_dpa_cleanup_config(uint32_t table)
{
    QK_NF_DBG("[E]");
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_ERR("Invalid arg; table_id: %u", table);
        return;
    }
    qk_nf_flow_rec_free_all();
    for (qklist_element *e = qk_nf_dpa_mon_list[table].head, *next; e; e = next) {
        next = e->next;
        auto *m = static_cast<qk_nf_dpa_mon *>(e->data);
        QK_NF_DBG("Deleting monitor %s", m->name);
        // The clean-up releases what the record owns and the delete then unlinks and frees the
        // record itself, so the order cannot be swapped. Monitors go before exporters because
        // dropping an attachment still reads the exporter's name.
        qk_nf_mon_cleanup(m, table);
        qk_nf_dpa_mon_delete(&m, table);
    }
    // An exporter that cannot be deleted is skipped; the walk ends at the
    // table's end.
    for (flow_exp *x = flow_exp_list_walk(nullptr, table), *next; x; x = next) {
        // The walk continues from x, so the successor has to be found while x still exists.
        next = flow_exp_list_walk(x, table);
        QK_NF_DBG("Deleting exporter %s", x->name);
        // The delete gets the address of a copy, which keeps x usable for the error line if the
        // exporter could not be deleted.
        flow_exp *d = x;
        flow_exp_stats_option_disable(x);
        if (int rc = flow_exp_delete(&d, table))
            QK_NF_ERR("Failed to delete exporter %s; status: %d", x->name, rc);
    }
    QK_NF_DBG("[X]");
}
