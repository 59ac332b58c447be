// The agent's start and stop: its tables and pools in a fixed order (a
// failed step undoes the earlier ones), the private-VLAN association
// states and the segment defaults of the global configuration.
#include "qk_bd_agent.h"

#include <ctime>

#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"

qk_int32hash_tbl_t *qk_vlan_cfg_table;
qk_mempool_t *qk_vlan_mem_pool;
qk_hash_tbl_t *qk_vxlan_cfg_table;
qk_mempool_t *qk_vxlan_mem_pool;
qk_int32hash_tbl_t *qk_pvlan_assoc_table;
qk_mempool_t *qk_pvlan_assoc_table_mempool;
qk_int32hash_tbl_t *qk_bd_cache_table;
qk_mempool_t *qk_bd_cache_table_mempool;
qk_mempool_t *qk_vtep_list_mempool;
qk_mempool_t *qk_serv_inst_mem_pool;
qk_mempool_t *qk_encap_prof_name_mem_pool;
qk_hash_tbl_t *qk_encap_profile_cfg_table;
qk_mempool_t *qk_encap_profile_mem_pool;
qk_pvlan_assoc_cfg qk_pvlan_assoc_cfg_tbl[QK_PVLAN_ASSOC_CFG_ENTRIES];

namespace {

constexpr uint32_t PTR = sizeof(void *);  // an entry's data: its record pointer
constexpr uint32_t HEARTBEAT_EVERY = 200;

void destroy_pool(qk_mempool_t *&p)
{
    if (p)
        qk_mempool_destroy(p);
    p = nullptr;
}
void destroy_int32(qk_int32hash_tbl_t *&t)
{
    qk_int32hash_tbl_destroy(t);
    t = nullptr;
}
void destroy_str(qk_hash_tbl_t *&t)
{
    qk_hash_tbl_destroy(t);
    t = nullptr;
}

// Everything start-up may have made, in reverse order.
void unwind(void)
{
    destroy_str(qk_encap_profile_cfg_table);
    destroy_pool(qk_encap_profile_mem_pool);
    destroy_pool(qk_encap_prof_name_mem_pool);
    destroy_pool(qk_serv_inst_mem_pool);
    destroy_pool(qk_vtep_list_mempool);
    destroy_int32(qk_bd_cache_table);
    destroy_pool(qk_bd_cache_table_mempool);
    destroy_int32(qk_pvlan_assoc_table);
    destroy_pool(qk_pvlan_assoc_table_mempool);
    destroy_str(qk_vxlan_cfg_table);
    destroy_pool(qk_vxlan_mem_pool);
    destroy_int32(qk_vlan_cfg_table);
    destroy_pool(qk_vlan_mem_pool);
}

qk_mempool_t *node_pool(const char *name, uint32_t max)
{
    qk_mempool_t *p = qk_int32hash_mempool_create(name, PTR);
    if (p)
        qk_mempool_set_max(p, max);
    return p;
}

int fail(uint32_t level, const char *format)
{
    unwind();
    if (format)
        BD_LOG(level, format, "qk_bd_agent_init");
    return -1;
}

}  // namespace

int qk_bd_agent_init(void)
{
    BD_LOG(QKDEBUG_DEBUG, "qk_bd_agent_init\n");
    if (!(qk_vlan_mem_pool = node_pool("VLAN_CFG", QK_VLAN_POOL_MAX)))
        return fail(QKDEBUG_ERROR, "%s: Allocating mempool for VLAN failed\n");
    if (!(qk_vlan_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, QK_VLAN_TBL_BUCKETS, nullptr, PTR, qk_vlan_mem_pool)))
        return fail(QKDEBUG_ERROR, "%s: VLAN hash table create failed\n");
    if (!(qk_vxlan_mem_pool = node_pool("VXLAN_CFG", QK_VXLAN_POOL_MAX)))
        return fail(QKDEBUG_ERROR, "%s: Allocating mempool for VXLAN failed\n");
    if (!(qk_vxlan_cfg_table = qk_hash_tbl_create(qk_agent_heap, QK_VXLAN_TBL_BUCKETS, nullptr, PTR, qk_vxlan_mem_pool)))
        return fail(QKDEBUG_ERROR, "%s: VXLAN hash table create failed\n");
    // Only the state words of VLANs 1-4094: element 0 and the primary and
    // type fields keep what they hold.
    uint32_t now = (uint32_t)time(nullptr);
    for (uint32_t i = QK_VLAN_MIN; i <= QK_VLAN_MAX; i++) {
        qk_pvlan_assoc_cfg_tbl[i].state = 1;
        if (i % HEARTBEAT_EVERY == 0)
            qk_demux_check_n_send_cpm_heartbeat(&now);
    }
    if (!(qk_pvlan_assoc_table_mempool = node_pool("PVLAN_ASSOC", QK_PVLAN_ASSOC_POOL_MAX)))
        return fail(QKDEBUG_LOG, "BDAGENT_NO_MEMPOOL %s: Allocating mempool for PVLAN ASSOC failed\n");
    if (!(qk_pvlan_assoc_table = qk_int32hash_tbl_create(qk_agent_heap, QK_PVLAN_ASSOC_TBL_BUCKETS, nullptr, PTR,
                                                         qk_pvlan_assoc_table_mempool)))
        return fail(QKDEBUG_LOG, "BDAGENT_INTERNAL_ERR %s: PVLAN Association table create failed\n");
    if (!(qk_bd_cache_table_mempool = node_pool("BD_CACHE", QK_BD_CACHE_POOL_MAX)))
        return fail(QKDEBUG_LOG, "BDAGENT_NO_MEMPOOL %s: Allocating mempool for BD CACHE failed\n");
    if (!(qk_bd_cache_table = qk_int32hash_tbl_create(qk_agent_heap, QK_BD_CACHE_TBL_BUCKETS, nullptr, PTR,
                                                      qk_bd_cache_table_mempool)))
        return fail(QKDEBUG_LOG, "BDAGENT_INTERNAL_ERR %s: BD cache table create failed\n");
    if (!(qk_vtep_list_mempool = qk_mempool_create("vtep list", QK_VTEP_LIST_ELEMENT)))
        return fail(0, nullptr);
    qk_mempool_set_max(qk_vtep_list_mempool, QK_VTEP_LIST_POOL_MAX);
    if (!(qk_serv_inst_mem_pool = qk_mempool_create("serv_inst", QK_SERV_INST_ELEMENT)) ||
        !(qk_encap_prof_name_mem_pool = qk_mempool_create("encap_prof", QK_ENCAP_PROF_NAME_ELEMENT)) ||
        !(qk_encap_profile_mem_pool = node_pool("ENCAP_PROF_CFG", QK_ENCAP_PROF_POOL_MAX)))
        return fail(QKDEBUG_ERROR, "%s: Allocating mempool for Encap Profile failed\n");
    if (!(qk_encap_profile_cfg_table = qk_hash_tbl_create(qk_agent_heap, QK_ENCAP_PROF_TBL_BUCKETS, nullptr, PTR,
                                                          qk_encap_profile_mem_pool)))
        return fail(QKDEBUG_ERROR, "%s: Encap_prof_hash table create failed\n");
    global_config.vxlan_udp_port = QK_VXLAN_UDP_PORT_DEFAULT;
    global_config.vxlan_cfg_flags = QK_VXLAN_CFG_FLAGS_DEFAULT;
    return 0;
}

void qk_bd_agent_exit(void)
{
    BD_LOG(QKDEBUG_DEBUG, "BD agent exit\n");
    qk_free_all_vlan_entries();
    destroy_int32(qk_vlan_cfg_table);
    destroy_pool(qk_vlan_mem_pool);
    qk_free_all_vxlan_entries();
    destroy_str(qk_vxlan_cfg_table);
    destroy_pool(qk_vxlan_mem_pool);
    // The association table's nodes hold no record after the free: they go
    // back to their pool with the removal.
    qk_free_all_pvlan_assoc_entries();
    if (qk_pvlan_assoc_table)
        qk_int32hash_tbl_remove_entries(qk_pvlan_assoc_table);
    destroy_int32(qk_pvlan_assoc_table);
    destroy_pool(qk_pvlan_assoc_table_mempool);
    qk_free_all_bd_cache_entries();
    if (qk_bd_cache_table)
        qk_int32hash_tbl_remove_entries(qk_bd_cache_table);
    destroy_int32(qk_bd_cache_table);
    destroy_pool(qk_bd_cache_table_mempool);
    destroy_pool(qk_vtep_list_mempool);
    // The profiles' service-instance lists hold nodes of "serv_inst" and
    // "encap_prof": they go back before those pools are destroyed.
    qk_free_all_encap_profile_entries();
    qk_free_all_serv_insts();
    destroy_str(qk_encap_profile_cfg_table);
    destroy_pool(qk_encap_profile_mem_pool);
    destroy_pool(qk_serv_inst_mem_pool);
    destroy_pool(qk_encap_prof_name_mem_pool);
    BD_LOG(QKDEBUG_DEBUG, "BD agent exit done\n");
}
