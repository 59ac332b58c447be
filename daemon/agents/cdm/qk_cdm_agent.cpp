// The configuration distribution agent's tables, records and global
// configuration; its start and stop.
#include <cstring>
#include <initializer_list>

#include "qk_cdm_agent.h"
#include "agents/bd/qk_bdagent.h"
#include "qk_cdm_cfg.h"
#include "qk_cdm_download.h"
#include "qk_cdm_log.h"
#include "qk_cdm_od.h"
#include "qk_cdm_table.h"
#include "qk_cdm_update.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_notify.h"

qk_int32hash_tbl_t *qk_profile_cfg_table;
qk_int32hash_tbl_t *qk_interface_cfg_table;
qk_hash_tbl_t *qk_network_cfg_table;
qk_int32hash_tbl_t *qk_nwid_table;
qk_int32hash_tbl_t *qk_intf_od_table;
qk_mempool_t *qk_profile_mem_pool;
qk_mempool_t *qk_intf_mem_pool;
qk_mempool_t *qk_network_mem_pool;
qk_mempool_t *qk_intf_od_mem_pool;
qk_mempool_t *pvlan_port_mem_pool;
qk_int32_list_t qk_modified_ppid_list;
qk_int32_list_t qk_modified_intf_list;
qk_int32_list_t qk_modified_nw_id_list;
qk_int32_list_t qk_pvlan_headless_port_list;
uint32_t qk_nwid_maker;
qk_global_config global_config;

namespace {

constexpr uint32_t PTR = sizeof(void *);

void *zalloc(uint32_t size)
{
    void *p = qk_heap_alloc(qk_agent_heap, size);
    if (p)
        memset(p, 0, size);
    return p;
}

void destroy_pool(qk_mempool_t **pool)
{
    if (*pool)
        qk_mempool_destroy(*pool);
    *pool = nullptr;
}

void free_all_interface_entries(void)
{
    qk_int32hash_tbl_t *t = qk_interface_cfg_table;
    if (t) {
        for (uint32_t b = 0; b < t->count; b++)
            for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
                 k = qk_int32_list_find_next(&t->buckets[b], k)) {
                CDM_LOG(QKDEBUG_DEBUG, "%s: if_ind %x \n", "qk_free_all_interface_entries", k);
                qk_free_prof_intf_cfg(CDM_OID_TYPE_INTF, qk_cdm_read_ptr<qk_interface_cfg>(t, k));
            }
        qk_int32hash_tbl_destroy(t);
    }
    qk_interface_cfg_table = nullptr;
    destroy_pool(&qk_intf_mem_pool);
}

void free_all_nw_entries(void)
{
    qk_int32hash_tbl_t *t = qk_nwid_table;
    if (t) {
        for (uint32_t b = 0; b < t->count; b++)
            for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
                 k = qk_int32_list_find_next(&t->buckets[b], k)) {
                qk_network_cfg *nw = qk_cdm_read_ptr<qk_network_cfg>(t, k);
                if (nw) {
                    qk_int32_list_destroy(&nw->port_list);
                    qk_free_nw_cfg(nw);
                }
            }
        qk_int32hash_tbl_destroy(t);
    }
    qk_nwid_table = nullptr;
    if (qk_network_cfg_table)
        qk_hash_tbl_destroy(qk_network_cfg_table);
    qk_network_cfg_table = nullptr;
    destroy_pool(&qk_network_mem_pool);
}

}  // namespace

qk_int32hash_tbl_t *qk_cdm_get_profile_table(void) { return qk_profile_cfg_table; }

uint32_t qk_cdm_get_global_config(void *buffer)
{
    static_assert(sizeof(qk_global_config) % 4 == 0);
    const uint32_t *src = reinterpret_cast<const uint32_t *>(&global_config);
    uint32_t *dst = static_cast<uint32_t *>(buffer);
    if (dst)
        for (uint32_t i = 0; i < sizeof(qk_global_config) / 4; i++)
            dst[i] = src[i];
    return sizeof(qk_global_config);
}

void qk_cdm_errdis_cfg_init(void)
{
    global_config.errdis_detect = 0x1ffffff;
    global_config.errdis_recover = 0;
    global_config.errdis_interval = 300;
    global_config.errdis_auto_recovery = 1;
}

void qk_set_prof_defaults(qk_profile_cfg *p)
{
    if (!p) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", __func__);
        return;
    }
    p->cfg.mode = QK_PORT_MODE_ACCESS;
    p->cfg.access_vlan = 1;
    p->cfg.mtu = 1500;
    p->cfg.speed = 1000;
    p->cfg.duplex = 2;
}

void qk_set_intf_defaults(qk_interface_cfg *i)
{
    i->cfg.mode = QK_PORT_MODE_ACCESS;
    i->cfg.access_vlan = 1;
    i->cfg.speed = 1000;
    i->cfg.mtu = 1500;
    i->cfg.duplex = 2;
    i->cfg.manual_sgid = QK_CFG_SGID_NONE;
    i->cfg.knp_sgid = QK_CFG_SGID_NONE;
}

qk_profile_cfg *qk_alloc_add_profile(uint32_t pp_id)
{
    qk_profile_cfg *p = static_cast<qk_profile_cfg *>(zalloc(sizeof(qk_profile_cfg)));
    if (!p) {
        CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed for prof\n", __func__);
        return nullptr;
    }
    qk_set_prof_defaults(p);
    p->pp_id = pp_id;
    qk_int32_list_create_data(&p->port_list, 0, nullptr);
    if (!qk_profile_cfg_table || qk_int32hash_tbl_add(qk_profile_cfg_table, pp_id, &p) != 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: failed to add ppid %d \n", __func__, (int)pp_id);
        qk_int32_list_destroy(&p->port_list);
        qk_heap_free(qk_agent_heap, p);
        return nullptr;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: added ppid %d\n", __func__, (int)pp_id);
    return p;
}

qk_network_cfg *qk_alloc_add_network(const char *guid, uint32_t nw_id)
{
    qk_network_cfg *nw = guid ? static_cast<qk_network_cfg *>(zalloc(sizeof(qk_network_cfg))) : nullptr;
    uint32_t n = guid ? (uint32_t)strlen(guid) : 0;
    if (nw) {
        nw->guid = static_cast<char *>(zalloc(n + 1));
        if (nw->guid)
            memcpy(nw->guid, guid, n);
        nw->access_vlan = 1;
        nw->swbd = 0;
        nw->nw_id = nw_id;
        qk_int32_list_create_data(&nw->port_list, 0, nullptr);
    }
    bool id_added = false;
    if (nw && nw->guid && qk_nwid_table && qk_network_cfg_table && n > 0 &&
        qk_int32hash_tbl_add(qk_nwid_table, nw_id, &nw) == 0) {
        id_added = true;
        if (qk_hash_tbl_add(qk_network_cfg_table, nw->guid, n, &nw) == 0) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: added nw_guid %s\n", __func__, nw->guid);
            return nw;
        }
    }
    if (id_added)
        qk_int32hash_tbl_remove(qk_nwid_table, nw_id);
    if (nw) {
        qk_int32_list_destroy(&nw->port_list);
        qk_free_nw_cfg(nw);
    }
    CDM_LOG(QKDEBUG_ERROR, "%s: error adding nw_guid %s\n", __func__, guid ? guid : "");
    return nullptr;
}

void qk_free_serv_instance_list(qk_int32_list_t *list)
{
    if (!list || !list->pool)
        return;
    for (uint32_t k = qk_int32_list_find_next(list, 0); k; k = qk_int32_list_find_next(list, k)) {
        qk_serv_inst *inst = nullptr;
        if (qk_int32_list_get_data(list, k, &inst))
            qk_free_serv_inst(inst);
    }
    qk_int32_list_remove_entries(list);
    qk_int32_list_destroy(list);
    memset(list, 0, sizeof *list);
}

namespace {

void free_cfg_members(qk_prof_intf_cfg *c, bool serv_inst)
{
    if (c->allowed_vlans)
        qk_heap_free(qk_agent_heap, c->allowed_vlans);
    c->allowed_vlans = nullptr;
    if (serv_inst && c->serv_inst_present)
        qk_free_serv_instance_list(&c->serv_inst_list);
    c->serv_inst_present = 0;
    if (c->pvlan_allowed)
        qk_heap_free(qk_agent_heap, c->pvlan_allowed);
    c->pvlan_allowed = nullptr;
    if (c->pvlan_trunk_map)
        qk_heap_free(qk_agent_heap, c->pvlan_trunk_map);
    c->pvlan_trunk_map = nullptr;
    if (c->ps_vlan_max_list.pool)
        qk_int32_list_destroy(&c->ps_vlan_max_list);
    memset(&c->ps_vlan_max_list, 0, sizeof c->ps_vlan_max_list);
}

}  // namespace

void qk_free_prof_intf_cfg(uint32_t oid_type, void *record)
{
    if (!record) {
        CDM_LOG(QKDEBUG_ERROR, "%s: Invalid args.\n", __func__);
        return;
    }
    if (oid_type == CDM_OID_TYPE_PROFILE)
        free_cfg_members(&static_cast<qk_profile_cfg *>(record)->cfg, true);
    else if (oid_type == CDM_OID_TYPE_INTF)
        free_cfg_members(&static_cast<qk_interface_cfg *>(record)->cfg, true);
    else
        CDM_LOG(QKDEBUG_ERROR, "%s: prof_intf_cfg is NULL \n", __func__);
    qk_heap_free(qk_agent_heap, record);
}

void qk_free_nw_cfg(qk_network_cfg *nw)
{
    if (!nw) {
        CDM_LOG(QKDEBUG_ERROR, "%s: Invalid args.\n", __func__);
        return;
    }
    if (nw->guid)
        qk_heap_free(qk_agent_heap, nw->guid);
    nw->guid = nullptr;
    if (nw->bd_name)
        qk_heap_free(qk_agent_heap, nw->bd_name);
    nw->bd_name = nullptr;
    if (nw->allowed_vlans)
        qk_heap_free(qk_agent_heap, nw->allowed_vlans);
    nw->allowed_vlans = nullptr;
    qk_heap_free(qk_agent_heap, nw);
}

void qk_free_all_prof_entries(void)
{
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
             k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(t, k);
            if (!p) {
                CDM_LOG(QKDEBUG_ERROR, "%s profile not found pp_id: %d\n", __func__, (int)k);
                continue;
            }
            qk_int32_list_remove_entries(&p->port_list);
            qk_int32_list_destroy(&p->port_list);
            qk_free_prof_intf_cfg(CDM_OID_TYPE_PROFILE, p);
        }
    qk_int32hash_tbl_remove_entries(t);
}

const char *qk_get_mode_string(uint8_t mode)
{
    static const char *const s[] = {"Access", "Trunk", "PVLAN Prom", "PVLAN Host"};
    return mode < 4 ? s[mode] : nullptr;
}

const char *qk_get_admin_string(uint8_t state)
{
    return state == 1 ? "no shut" : state == 2 ? "shut" : nullptr;
}

const char *qk_get_chan_mode_string(uint8_t mode)
{
    switch (mode) {
    case 2:
        return "on";
    case 5:
        return "active";
    case 6:
        return "passive";
    default:
        return "unknown";
    }
}

const char *qk_get_sg_type_string(uint8_t type)
{
    static const char *const s[] = {"none", "knp", "manual", "mac-pinning", "mac-pinning-rel"};
    return type < 5 ? s[type] : "unknown";
}

int qk_parse_ppm_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return 0; }
void qk_set_keep_epp(void) {}

int qk_cdm_agent_init(void)
{
#define CDM_INIT_FAIL(msg)                             \
    do {                                               \
        CDM_LOG(QKDEBUG_ERROR, msg, "qk_cdm_agent_init"); \
        return -1;                                     \
    } while (0)
    if (qk_install_agent_handler(HZQ_OPC_CDM_SYNC, qk_cdm_sync_req_handler) != 0)
        CDM_INIT_FAIL("%s: Installing handler for CDM_SYNC failed\n");
    if (qk_install_agent_handler(HZQ_OPC_CDM_CONFIG_UPDATE, qk_cdm_config_update_handler) != 0)
        CDM_INIT_FAIL("%s: Installing handler for CDM_CONFIG_UPDATE failed\n");
    qk_profile_mem_pool = qk_int32hash_mempool_create("PROFILE_CFG", PTR);
    if (!qk_profile_mem_pool)
        CDM_INIT_FAIL("%s: Allocating mempool for Profile failed\n");
    qk_profile_mem_pool->max = QK_PROFILE_POOL_MAX;
    qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, QK_PROFILE_TBL_BUCKETS, nullptr, PTR,
                                                   qk_profile_mem_pool);
    if (!qk_profile_cfg_table)
        CDM_INIT_FAIL("%s: Profile hash table create failed\n");
    qk_intf_mem_pool = qk_int32hash_mempool_create("INTF_CFG", PTR);
    if (!qk_intf_mem_pool)
        CDM_INIT_FAIL("%s: Allocating mempool for intf cfg failed\n");
    qk_intf_mem_pool->max = 0xFFFFFFFFu;
    qk_interface_cfg_table =
        qk_int32hash_tbl_create(qk_agent_heap, QK_INTF_TBL_BUCKETS, nullptr, PTR, qk_intf_mem_pool);
    if (!qk_interface_cfg_table)
        CDM_INIT_FAIL("%s: Intf. hash table create failed\n");
    qk_network_mem_pool = qk_hash_mempool_create("NETWORK_CFG", PTR);
    if (!qk_network_mem_pool)
        CDM_INIT_FAIL("%s: Allocating mempool for NETWORK failed\n");
    qk_network_mem_pool->max = QK_NETWORK_POOL_MAX;
    qk_network_cfg_table =
        qk_hash_tbl_create(qk_agent_heap, QK_NETWORK_TBL_BUCKETS, nullptr, PTR, qk_network_mem_pool);
    if (!qk_network_cfg_table)
        CDM_INIT_FAIL("%s: NETWORK hash table create failed\n");
    qk_nwid_table = qk_int32hash_tbl_create(qk_agent_heap, QK_NETWORK_TBL_BUCKETS, nullptr, PTR, qk_network_mem_pool);
    if (!qk_nwid_table)
        CDM_INIT_FAIL("%s: NETWORK-ID hash table create failed\n");
    qk_intf_od_mem_pool = qk_int32hash_mempool_create("INTF_OD", PTR);
    if (!qk_intf_od_mem_pool)
        CDM_INIT_FAIL("%s: Allocating mempool for intf OD failed\n");
    qk_intf_od_mem_pool->max = 0xFFFFFFFFu;
    qk_intf_od_table =
        qk_int32hash_tbl_create(qk_agent_heap, QK_INTF_OD_TBL_BUCKETS, nullptr, PTR, qk_intf_od_mem_pool);
    if (!qk_intf_od_table)
        CDM_INIT_FAIL("%s: Intf. OD hash table create failed\n");
    qk_int32_list_create_data(&qk_modified_ppid_list, 0, nullptr);
    qk_int32_list_create_data(&qk_modified_intf_list, 0, nullptr);
    qk_int32_list_create_data(&qk_modified_nw_id_list, 0, nullptr);
    pvlan_port_mem_pool = qk_mempool_create("pvlan_port_list", QK_INT32_LIST_ENTRY_SIZE + PTR);
    if (!pvlan_port_mem_pool || qk_int32_list_create_data(&qk_pvlan_headless_port_list, PTR, pvlan_port_mem_pool) != 0)
        CDM_INIT_FAIL("%s: Alloc mempool for pvlan_headless_port_list failed\n");
    if (qk_od_table_init() != 0)
        CDM_INIT_FAIL("%s: OID_SIGN hash table alloc failed \n");
    qk_dpa_notify_reg_t reg = {QK_CDM_NOTIFY_OVERRIDE_PUSH, process_intf_override_config_push,
                               QK_CDM_OVERRIDE_PUSH_LEN};
    if (qk_dpa_register_notification(reg) != 0) {
        CDM_LOG(QKDEBUG_DEBUG, "ERROR: Failed register intf override config push \n");
        return -1;
    }
#undef CDM_INIT_FAIL
    qk_cdm_errdis_cfg_init();
    CDM_LOG(QKDEBUG_DEBUG, "%s: Init success\n", __func__);
    return 0;
}

void qk_cdm_agent_exit(void)
{
    qk_auto_config_purge_flush();
    for (uint32_t l = qk_int32_list_find_next(&qk_pvlan_headless_port_list, 0); l;
         l = qk_int32_list_find_next(&qk_pvlan_headless_port_list, l)) {
        void *e = nullptr;
        if (qk_int32_list_get_data(&qk_pvlan_headless_port_list, l, &e) && e)
            qk_heap_free(qk_agent_heap, e);
    }
    qk_free_all_prof_entries();
    if (qk_profile_cfg_table)
        qk_int32hash_tbl_destroy(qk_profile_cfg_table);
    qk_profile_cfg_table = nullptr;
    destroy_pool(&qk_profile_mem_pool);
    free_all_interface_entries();
    free_all_nw_entries();
    qk_free_all_interface_ods();
    qk_uninstall_agent_handler(HZQ_OPC_CDM_SYNC);
    qk_uninstall_agent_handler(HZQ_OPC_CDM_CONFIG_UPDATE);
    for (qk_int32_list_t *l : {&qk_modified_ppid_list, &qk_modified_intf_list, &qk_modified_nw_id_list,
                               &qk_pvlan_headless_port_list}) {
        if (l->pool) {
            qk_int32_list_remove_entries(l);
            qk_int32_list_destroy(l);
        }
        memset(l, 0, sizeof *l);
    }
    destroy_pool(&pvlan_port_mem_pool);
    qk_remove_od_entries();
    qk_dpa_notify_reg_t reg = {QK_CDM_NOTIFY_OVERRIDE_PUSH, process_intf_override_config_push,
                               QK_CDM_OVERRIDE_PUSH_LEN};
    if (qk_dpa_unregister_notification(reg) != 0)
        CDM_LOG(QKDEBUG_DEBUG, "ERROR: Failed register intf override config push \n");
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_INTF, &intf_config);
    qk_reset_nw_cfg(&network_config);
    qk_nwid_maker = 0;
    CDM_LOG(QKDEBUG_DEBUG, "%s done\n", __func__);
}
