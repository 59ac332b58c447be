// The NetFlow agent's monitor store: the monitor tables, create, look-up,
// clean-up and delete of monitor records, the show objects of a monitor, the
// download of a monitor into the data path (operation 814) and the clean-up
// of a port's NetFlow policy (operation 813).
#include <hsw/qk_nf_serial.h>

#include <cstring>
#include <initializer_list>

#include "agents/netflow/qk_nf_agent.h"
#include "dpa_call.h"
#include "flow_convert.h"
#include "flow_exp_common.h"
#include "flow_field.h"
#include "qk_cpminfo_api.h"

// Indexed by configuration table. Only entry 0 is created in qk_nf_dpa_mon_init; the others stay
// zeroed, so look-ups in them find nothing and creates are turned down.
qklist_header qk_nf_dpa_mon_list[QK_NF_CFG_TABLES];

namespace {

// Keeps a repeated init from creating the list again over monitors already in it, and an exit
// without an init from destroying a list that was not made.
bool mon_list_made;

void copy_name(char *dst, const void *src)
{
    memset(dst, 0, QK_NF_NAME_LEN);
    strncpy(dst, static_cast<const char *>(src), QK_NF_NAME_LEN - 1);
}

// Releases whatever flow objects exist and clears each pointer, so it can run on a half-built
// monitor or twice in a row. The show transform goes before the show definition it was made from,
// and that definition before the master and show template it was created with.
void free_flow_objects(qk_nf_dpa_mon *m)
{
    if (m->build) {
        qk_nf_build_free(m->build);
        m->build = nullptr;
    }
    if (m->show_transform && flow_transform_delete(&m->show_transform) != 0)
        QK_NF_DBG("show_transform cleanup failed");
    m->show_transform = nullptr;
    if (m->show_flow_def && flow_def_delete(&m->show_flow_def) != 0)
        QK_NF_DBG("show flow def cleanup failed");
    m->show_flow_def = nullptr;
    if (m->master) {
        qk_nf_flow_def_master_fdef_list_destroy(m->master);
        // Release frees what the struct holds, not the struct, which is a heap block of its own;
        // the template and flow definition below follow the same two steps.
        flow_def_master_release(m->master);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m->master);
        m->master = nullptr;
    }
    if (m->templ) {
        flow_def_template_release(m->templ);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m->templ);
        m->templ = nullptr;
    }
    if (m->flow_def) {
        flow_def_release(m->flow_def);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m->flow_def);
        m->flow_def = nullptr;
    }
    if (m->show_templ)
        flow_def_template_delete(&m->show_templ);
    m->show_templ = nullptr;
    if (m->show_data)
        qk_nf_heap_free(__func__, QK_NF_MEM_SHOW, m->show_data);
    m->show_data = nullptr;
    // The client part holds copies of flow_def and show_flow_def, which would otherwise point at
    // freed memory.
    qk_nf_mon_sync_client(m);
}

}  // namespace

// Refreshes the copy of name, ids and definition pointers in m->client. It is a snapshot, so code
// that changes one of these fields has to call it again. The template id is narrowed to 16 bits:
// 65792 would become 256.
void qk_nf_mon_sync_client(qk_nf_dpa_mon *m)
{
    memcpy(m->client.name, m->name, sizeof m->client.name);
    m->client.mon_id = m->mon_id;
    m->client.template_id = (uint16_t)m->template_id;
    m->client.flow_def = m->flow_def;
    m->client.show_flow_def = m->show_flow_def;
}

// Brings up the flow libraries before the list and the default converters. Returns 1 if the list
// cannot be created, otherwise the result of the converter set-up.
int qk_nf_dpa_mon_init(void)
{
    flow_field_init();
    flow_def_init();
    flow_exp_timers_init();
    flow_exp_init();
    flow_exp_v9_init();
    if (!mon_list_made) {
        if (!qk_list_create(&qk_nf_dpa_mon_list[0], QK_NF_MAX_MONITORS, "QK NF DPA Monitor List", 0))
            return 1;
        mon_list_made = true;
    }
    return flow_convert_default_init();
}

// Undoes the set-up broadly in reverse. It destroys the list but does not clean up monitor
// records, so qk_nf_dpa_cleanup_config has to run beforehand if their memory is to be released.
void qk_nf_dpa_mon_exit(void)
{
    flow_convert_default_exit();
    if (mon_list_made)
        qk_list_destroy(&qk_nf_dpa_mon_list[0]);
    mon_list_made = false;
    flow_exp_v9_exit();
    flow_exp_exit();
    flow_def_exit();
    flow_field_exit();
}

// Returns 0 when found, 9 when the name is not in the table and 3 for a bad argument. Callers rely
// on the 9 to tell a missing monitor from a failure. *out is cleared on 9 but left as it was on 3.
int qk_nf_dpa_mon_lookup(qk_nf_dpa_mon **out, const char *name, uint32_t table)
{
    if (!out || !name || table >= QK_NF_CFG_TABLES)
        return 3;
    for (qklist_element *e = qk_nf_dpa_mon_list[table].head; e; e = e->next) {
        auto *m = static_cast<qk_nf_dpa_mon *>(e->data);
        if (strncmp(m->name, name, QK_NF_NAME_LEN) == 0) {
            *out = m;
            return 0;
        }
    }
    *out = nullptr;
    QK_NF_DBG("Monitor %s not found in conf table %d", name, (int)table);
    return 9;
}

// Adds an empty monitor record to a table. Returns 8 for a name already present, 17 for a full
// list, 3 for a bad argument and 2 when the table has no list or a resource is lacking; *out is
// set to the record only on success.
int qk_nf_dpa_mon_create(qk_nf_dpa_mon **out, const char *name, uint32_t table)
{
    if (!out || !name || table >= QK_NF_CFG_TABLES)
        return 3;
    qk_nf_dpa_mon *found = nullptr;
    int rc = qk_nf_dpa_mon_lookup(&found, name, table);
    if (rc == 0) {
        *out = nullptr;
        return 8;
    }
    if (rc != 9)
        return rc;
    QK_NF_DBG("going to create monitor %s for config table %d", name, (int)table);
    qklist_header *list = &qk_nf_dpa_mon_list[table];
    if (!(list->flags & QKLIST_FLAG_INIT))
        return 2;  // tables 1 to 3 hold no monitor
    // A max of 0 means no limit. With a max of 4, the fifth create is the first to be refused.
    if (list->max && list->count >= list->max) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Error: local monitor list full for config table %d", __func__, (int)table);
        return 17;
    }
    auto *m = static_cast<qk_nf_dpa_mon *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_CFG, sizeof(qk_nf_dpa_mon)));
    if (!m) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Error: alloc failed", __func__);
        return 2;
    }
    copy_name(m->name, name);
    strcpy(m->desc, "Default desc");
    // The list element is embedded in the record, so the enqueue itself needs no separate block,
    // but the record must be unlinked before it is freed, as the failure path below does.
    if (!list->action->enqueue(list, &m->link, m)) {
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m);
        return 2;
    }
    if (!qk_list_create(&m->fnf_exp_list, 0, "NF FNF Exporter List", QKLIST_FLAG_AUTOMATIC)) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Could not create fnf_exp_list for mon: %s", __func__, m->name);
        list->action->remove(list, &m->link, m);
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m);
        return 2;
    }
    qk_int32_list_create_data(&m->pp_id_in_list, 0, nullptr);
    qk_int32_list_create_data(&m->pp_id_out_list, 0, nullptr);
    qk_int32_list_create_data(&m->intf_in_list, 0, nullptr);
    qk_int32_list_create_data(&m->intf_out_list, 0, nullptr);
    m->mon_id = 0;
    qk_nf_mon_sync_client(m);
    *out = m;
    QK_NF_DBG("Done creating monitor %s for config table  %d", name, (int)table);
    return 0;
}

// Frees the record alone, not what it points to, so qk_nf_mon_cleanup has to come first. The
// caller's pointer is set to null.
int qk_nf_dpa_mon_delete(qk_nf_dpa_mon **mp, uint32_t table)
{
    if (!mp || !*mp || table >= QK_NF_CFG_TABLES)
        return 3;
    qk_nf_dpa_mon *m = *mp;
    QK_NF_DBG("Deleting monitor %s from config table %d", m->name, (int)table);
    // Saved now because the id mapping is released after the record is gone.
    uint32_t id = m->mon_id;
    if (m->link.list)
        qk_nf_dpa_mon_list[table].action->remove(&qk_nf_dpa_mon_list[table], &m->link, m);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m);
    *mp = nullptr;
    qk_nf_map_free_lmon_id(id, table);
    return 0;
}

// Final clean-up before a delete: it destroys the exporter list and the id lists as well as the
// flow objects, so the monitor cannot be used afterwards. qk_nf_mon_flow_cleanup is the one for a
// monitor that lives on.
int qk_nf_mon_cleanup(qk_nf_dpa_mon *m, uint32_t table)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_INTERNAL_ERR("DPANF_INVALID_ARG %s: Invalid table id %d", __func__, (int)table);
        return 1;
    }
    if (!m)
        return 0;
    int rc = qk_nf_mon_exp_cleanup(m);
    qk_list_destroy(&m->fnf_exp_list);
    for (qk_int32_list_t *l : {&m->pp_id_in_list, &m->pp_id_out_list, &m->intf_in_list, &m->intf_out_list}) {
        qk_int32_list_remove_entries(l);
        qk_int32_list_destroy(l);
    }
    if (m->flow_mon)
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, m->flow_mon);
    m->flow_mon = nullptr;
    free_flow_objects(m);
    return rc;
}

// Drops the flow objects but keeps the name, flow_mon, exporter names and id lists, so that
// another flow record can be installed on the same monitor.
int qk_nf_mon_flow_cleanup(qk_nf_dpa_mon *m)
{
    if (!m) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Monitor is NULL. Returning", __func__);
        return -1;
    }
    free_flow_objects(m);
    m->flags &= ~MON_CACHE_SHOW_CREATED;
    return 0;
}

int qk_nf_flow_exp_delete(fnf_mon_exporter_st *a)
{
    if (!a || !a->exp)
        return 2;
    QK_NF_DBG("Deleting FNF exporter: %s", a->exp->name);
    fnf_mon_remove_exporter(a);
    return 0;
}

// Removes the attachments and also forgets the configured names. After this, a flow record
// installed later has no names to attach until a policy supplies them.
int qk_nf_mon_exp_cleanup(qk_nf_dpa_mon *m)
{
    QK_NF_DBG("Delete all the Exporter References");
    while (m->fnf_exp_list.count) {
        auto *a = static_cast<fnf_mon_exporter_st *>(m->fnf_exp_list.action->dequeue(&m->fnf_exp_list));
        if (!a)
            break;
        qk_nf_flow_exp_delete(a);
    }
    QK_NF_DBG("Delete All the exporters done!");
    for (char *&n : m->exp_name)
        if (n) {
            QK_NF_DBG("Removing Exporter %s from the Monitor ref", n);
            qk_nf_heap_free(__func__, QK_NF_MEM_CFG, n);
            n = nullptr;
        }
    return 0;
}

// Returns 1 if an attachment with this name was found and removed, otherwise 0. It stops at the
// first match, so the walk does not step on from the element it has just unlinked.
int qk_nf_mon_detach_exp_named(qk_nf_dpa_mon *m, const char *name)
{
    for (qklist_element *e = m->fnf_exp_list.head; e; e = e->next) {
        auto *a = static_cast<fnf_mon_exporter_st *>(e->data);
        if (a->exp && strncmp(a->exp->name, name, QK_NF_NAME_LEN) == 0) {
            m->fnf_exp_list.action->remove(&m->fnf_exp_list, e, a);
            fnf_mon_remove_exporter(a);
            return 1;
        }
    }
    return 0;
}

void qk_nf_build_free(fnf_build_st *b)
{
    if (!b)
        return;
    fnf_build_release(b);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, b);
}

// Does nothing on a list that is already set up, so it may be called repeatedly for the same
// master without losing its entries.
int qk_nf_flow_def_master_fdef_list_init(flow_def_master_st *master)
{
    if (master->flow_defs.flags & QKLIST_FLAG_INIT)
        return 0;
    return qk_list_create(&master->flow_defs, 0, "FDEF Master Flow Def list", 0) ? 0 : 8;
}

void qk_nf_flow_def_master_fdef_list_destroy(flow_def_master_st *master)
{
    if (master && (master->flow_defs.flags & QKLIST_FLAG_INIT)) {
        // Only empties the list; the flow definitions taken off it are not freed here.
        while (master->flow_defs.count && master->flow_defs.action->dequeue(&master->flow_defs)) {
        }
        qk_list_destroy(&master->flow_defs);
    }
}

// Builds the show side in dependency order: template, propagated alternates, show definition,
// transform, then a buffer for one converted record. It needs m->flow_def and m->master. On
// failure the objects made so far stay on the monitor, where free_flow_objects releases them.
int qk_nf_mon_create_cache_show(qk_nf_dpa_mon *m)
{
    int rc = flow_def_template_create(&m->show_templ, nullptr);
    if (rc) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Show flow def template failed error %d", __func__, rc);
        return 1;
    }
    flow_def_alternate_group_st *alts = nullptr;
    rc = flow_def_get_alts(m->flow_def, &alts);
    if (rc) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Progagated alts retrieval failed error %d", __func__, rc);
        return 1;
    }
    if (alts && (rc = flow_def_template_add_propagated_alts(m->show_templ, alts)) != 0) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Progagated alts addition failed error %d", __func__, rc);
        return 1;
    }
    if ((rc = flow_def_create(&m->show_flow_def, m->master, m->show_templ)) != 0) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Show flow def creation failed error %d", __func__, rc);
        return 1;
    }
    if ((rc = flow_transform_create(&m->show_transform, m->flow_def, m->show_flow_def)) != 0) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Show flow transform creation failed error %d", __func__, rc);
        return 1;
    }
    if (!m->show_transform)
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: ERROR: tranform is NULL", __func__);
    uint32_t size = 0;
    if (flow_def_get_record_size(m->show_flow_def, &size) != 0) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Show flow def get record size failed", __func__);
        return 1;
    }
    // A record size of 0 still asks for one byte, so a null result can be read as an allocation
    // failure.
    m->show_data = static_cast<uint8_t *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_SHOW, size ? size : 1));
    if (!m->show_data) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s: Show data mem alloc failed", __func__);
        return 2;
    }
    m->flags |= MON_CACHE_SHOW_CREATED;
    qk_nf_mon_sync_client(m);
    return 0;
}

uint32_t qk_nf_get_cpmid(void)
{
    uint8_t mac[6] = {};
    qk_get_pri_cpm_mac(mac);
    return qk_get_mac_hash(mac);
}

// Profiles count only if they have ports, whereas an interface counts by being listed. A monitor
// whose sole user is a profile without ports therefore returns 0 and is not sent to the data path.
int qk_nf_mon_has_refs(qk_nf_dpa_mon *m)
{
    return qk_are_profiles_with_ports(&m->pp_id_in_list) || qk_are_profiles_with_ports(&m->pp_id_out_list) ||
           qk_int32_list_count(&m->intf_in_list) || qk_int32_list_count(&m->intf_out_list);
}

// Sends one message that either installs or deletes the monitor. An install needs a build, a flow
// definition and flow_mon; a delete needs none of them. It does not touch MON_SENT_TO_DP, which
// the callers here set or clear after a result of 0.
int qk_nf_update_monitor_on_dp(qk_nf_dpa_mon *m, int del)
{
    uint32_t build_size = 0, def_size = 0;
    if (!del) {
        build_size = m->build ? qk_nf_fnf_build_serialized_len(m->build) : 0;
        def_size = m->flow_def ? qk_nf_flow_def_serialized_len(m->flow_def) : 0;
        if (!build_size || !def_size || !m->flow_mon)
            return -1;
    }
    // The fixed part, header and flow_mon, is followed by the serialized flow definition and then
    // the build. With 200 and 300 bytes, the definition starts at QK_NF_MON_TO_DP_SIZE, the build
    // 200 bytes later, and the total is the fixed size plus 500. On a delete both lengths are 0
    // and only the fixed part is sent.
    uint32_t total = QK_NF_MON_TO_DP_SIZE + def_size + build_size;
    auto *blk = static_cast<uint8_t *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_BUF, total));
    if (!blk) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Could not allocate mon_to_dp", __func__);
        return -1;
    }
    qk_nf_mon_to_dp_hdr_t h = {};
    h.cpm_id = qk_nf_get_cpmid();
    h.flow_mon_size = QK_NF_FLOW_MON_SIZE;
    h.flow_def_size = def_size;
    h.build_size = build_size;
    h.mon_del = del ? 1 : 0;
    h.user_delete = (m->flags & USER_DELETE) ? 1 : 0;
    memcpy(blk, &h, sizeof h);
    if (m->flow_mon)
        memcpy(blk + QK_NF_MON_TO_DP_HDR, m->flow_mon, QK_NF_FLOW_MON_SIZE);
    QK_NF_DBG("cpm_id = %d", (int)h.cpm_id);
    QK_NF_DBG("mon_del = %d", h.mon_del);
    QK_NF_DBG("user_delete = %d", h.user_delete);
    QK_NF_DBG("build_size = %d", (int)build_size);
    QK_NF_DBG("flow_def_size = %d", (int)def_size);
    QK_NF_DBG("size of flow_mon_t = %d", (int)QK_NF_FLOW_MON_SIZE);
    QK_NF_DBG("Total size = %d", (int)total);
    QK_NF_DBG("Monitor %s id %d template id %d", m->name, (int)m->mon_id, (int)m->template_id);
    if (m->flow_mon) {
        char def_name[QK_NF_NAME_LEN] = {};
        memcpy(def_name, m->flow_mon->flow_def_name,
               strnlen((const char *)m->flow_mon->flow_def_name, QK_NF_NAME_LEN - 1));
        QK_NF_DBG("flow_def_name %s exporter_version %d data template timeout %u", def_name,
                  (int)m->flow_mon->exporter_version, m->flow_mon->data_template_timeout);
    }
    if (del) {
        uint32_t count = qk_nf_mon_count_on_dp();
        QK_NF_DBG("mon_count = %d", (int)count);
        // The count is taken before the delete is sent, so a count of 1 is treated as this monitor
        // being the last. The timer is stopped only for a delete that carries USER_DELETE.
        if (count <= 1) {
            QK_NF_DBG("Deleting the last Monitor from DP");
            if (m->flags & USER_DELETE) {
                QK_NF_DBG("Stop the timer");
                qk_nf_agent_timer_exit();
            } else {
                QK_NF_DBG("vMotion triggered delete. Dont stop the timer");
            }
        }
    } else {
        int rc = qk_nf_flow_def_serialize(m->flow_def, blk + QK_NF_MON_TO_DP_SIZE, def_size);
        if (rc) {
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:serializing of flow_def_st failed retval %d", __func__, rc);
            qk_nf_heap_free(__func__, QK_NF_MEM_BUF, blk);
            return -1;
        }
        rc = qk_nf_fnf_build_serialize(m->build, blk + QK_NF_MON_TO_DP_SIZE + def_size, build_size);
        if (rc) {
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:serializing of fnf_build_st failedretval %d", __func__, rc);
            qk_nf_heap_free(__func__, QK_NF_MEM_BUF, blk);
            return -1;
        }
        // The timer is started for the first monitor, and also when monitors exist but it is not
        // running.
        if (qk_nf_mon_count_on_dp() == 0 || !qk_nf_agent_timer_running()) {
            QK_NF_DBG("Start the ager timer");
            qk_nf_agent_timer_init();
        }
    }
    uint32_t count = total;
    uint32_t rc = qk_dpa_call_indirect1(QK_NF_OP_MONITOR, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, blk,
                                        0, &count);
    qk_nf_heap_free(__func__, QK_NF_MEM_BUF, blk);
    if (rc) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to create/delete Monitor %s on DP.", __func__, m->name);
        return -1;
    }
    if (!del)
        qk_nf_map_add_lmon_id(m->mon_id, 0);
    QK_NF_DBG("Resetting USER_DELETE flag");
    // The flag applies to one message and is already in the header that was sent; left set, it
    // would mark a later message as a user delete too.
    m->flags &= ~USER_DELETE;
    return 0;
}

int qk_nf_cleanup_port_policy_tbl_on_dp(uint32_t ltl, uint8_t direction)
{
    // Six packed bytes: direction, the constant 1, then the port number in host byte order. The
    // number starts at offset 2, so it is copied with memcpy instead of being written through a
    // 32-bit pointer.
    uint8_t rec[6] = {direction, 1};
    memcpy(rec + 2, &ltl, 4);
    if (qk_dpa_call_indirect1(QK_NF_OP_PORT_DETACH, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec, nullptr)) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to cleanup port policy table on DP.", __func__);
        return -1;
    }
    return 0;
}
