// The leaf-mode endpoint-group table: one node per encapsulation, shared by
// the ports of that group; the leaf-mode stages of a port, the table's
// operation rows and dump.
//
// Ports' epg_node pointers are read by the frame path without a lock: a node
// is unhooked from every port before it is retired through the deferred free.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "leaf/qk_leaf.h"
#include "leaf/qk_leaf_epg.h"
#include "ltl/qk_pixmtable.h"
#include "platform/qk_defer.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"
#include "security/qk_security.h"
#include "switch/qk_sched_slots.h"

namespace {

// Manages the nodes that ports of one endpoint group share, keyed by the id qk_epg_encapid makes
// from encapsulation type and value. Port configuration sets the port's stages, then finds or
// creates the node and attaches it; qk_qwpa_epg_node_update changes a node without a port and also
// handles a new multicast group. The hash table stores pointers, while the nodes themselves come
// from the datapath heap, so an insert that fails must free its node. qk_qwpa_epg_table_init has
// to succeed before nodes can be added.
constexpr uint32_t QK_EPG_VXLAN_HEADROOM = 66;
constexpr uint32_t QK_EPG_LOG_MODULE = 2;

bool qk_epg_leaf_mode(void)
{
    return qk_porttable_ops.card_cp_type() == QK_CP_TYPE_LEAF;
}

void qk_epg_group_mac(qk_qwpa_epgnode_t *n)
{
    const uint8_t *ip = reinterpret_cast<const uint8_t *>(&n->group_ip);
    const uint8_t mac[6] = {0x01, 0x00, 0x5e, (uint8_t)(ip[1] & 0x7f), ip[2], ip[3]};
    memcpy(n->group_mac, mac, 6);
}

const char *qk_epg_type_text(uint32_t type)
{
    return type == QK_EPG_ENCAP_VLAN ? "VLAN" : type == QK_EPG_ENCAP_VXLAN ? "VXLAN" : "UNK";
}

const char *qk_epg_mode_text(uint8_t mode)
{
    return mode == 1 ? "LS" : mode == 2 ? "NS" : "UNK";
}

// Fits the ops table's member, which wants no result; the status of qk_set_port_qwpa_stages is
// dropped.
void qk_epg_stages_hook(uint32_t ltl)
{
    qk_set_port_qwpa_stages(ltl);
}

uint32_t qk_op_default_ltl(uint32_t key, void *buf)
{
    return qk_opflex_get_default_ltl(key, static_cast<uint32_t *>(buf));
}

const qk_dpa_op_impl qk_port_epg_rows[] = {
    {1020, "qk_opflex_get_default_ltl", nullptr, qk_op_default_ltl, nullptr, nullptr, 4, 0},
    {1030, "qk_opflex_dump_epg_table", nullptr, qk_opflex_dump_epg_table, nullptr, nullptr, 0, 0},
    {1129, "qk_get_epg_encap_info", nullptr, qk_get_epg_encap_info, nullptr, nullptr, QK_EPG_ENCAP_INFO_SIZE, 0},
};

}  // namespace

uint32_t qk_qwpa_epg_table_init(void)
{
    // The pool comes before the table, which draws its entries from it. An entry's value is one
    // pointer. The pool's maximum equals the table size, so the table cannot grow past
    // QK_EPG_TABLE_SIZE.
    epgnode_mempool = qk_int32hash_mempool_create("epgtable", sizeof(void *));
    if (!epgnode_mempool)
        return (uint32_t)-1;
    qk_mempool_set_max(epgnode_mempool, QK_EPG_TABLE_SIZE);
    qk_mempool_prealloc(epgnode_mempool, QK_EPG_TABLE_SIZE);
    qk_port_epg_data_table =
        qk_int32hash_tbl_create(qk_datapath_heap, QK_EPG_TABLE_SIZE, nullptr, sizeof(void *), epgnode_mempool);
    if (!qk_port_epg_data_table) {
        QK_PTBL_ERR("%s: Error in alloc from datapath heap\n", __func__);
        // The pool is undone and its pointer cleared, so that a later qk_qwpa_epg_table_exit sees
        // that there is nothing to take down.
        qk_mempool_destroy(epgnode_mempool);
        epgnode_mempool = nullptr;
        return (uint32_t)-1;
    }
    qk_opflex_default_uplink_ltl = 0;
    return 0;
}

void qk_qwpa_epg_table_exit(void)
{
    if (QK_PT_ASSERT(epgnode_mempool != nullptr, "epgnode_mempool != NULL"))
        return;
    // The order matters: nodes leave the table while it still exists, then the table goes, then
    // the barrier lets deferred frees finish, and last the pool is destroyed. Destroying the pool
    // earlier could pull memory from under work still pending.
    qk_epg_node_remove_all();
    if (qk_port_epg_data_table)
        qk_int32hash_tbl_destroy(qk_port_epg_data_table);
    qk_port_epg_data_table = nullptr;
    qk_dp_defer_barrier();
    qk_mempool_destroy(epgnode_mempool);
    epgnode_mempool = nullptr;
}

uint32_t qk_port_epg_init(void)
{
    // The hook is set before the rows are registered and stays set if they are refused; the result
    // 1 speaks of the rows alone.
    qk_porttable_ops.set_port_qwpa_stages = qk_epg_stages_hook;
    return qk_dpa_op_register(qk_port_epg_rows, std::size(qk_port_epg_rows)) == 0 ? 0 : 1;
}

void qk_port_epg_exit(void)
{
    qk_dpa_op_unregister(qk_port_epg_rows, std::size(qk_port_epg_rows));
}

qk_qwpa_epgnode_t *qk_qwpa_epgnode_alloc(void)
{
    void *n = qk_heap_alloc(qk_datapath_heap, sizeof(qk_qwpa_epgnode_t));
    if (!n) {
        QK_PTBL_LOG(0x80, "EPGTABLE_NO_MEM %s: out of memory\n", __func__);
        return nullptr;
    }
    // Fields that a caller does not fill read as zero. The caller owns the node until it is in the
    // table.
    memset(n, 0, sizeof(qk_qwpa_epgnode_t));
    return static_cast<qk_qwpa_epgnode_t *>(n);
}

void qk_qwpa_count_epgnode_alloc_failure(void)
{
    qk_sched_stats_inc(QK_SS_UPDATES_NO_ALLOC);
}

uint32_t qk_set_port_qwpa_stages(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    // A missing port and a card outside leaf mode give the same result, so the caller cannot tell
    // them apart.
    if (!e || !qk_epg_leaf_mode())
        return QK_PT_NOPORT;
    if (qk_ltl_is_veth(ltl)) {
        QK_PTBL_DBG("setting VNIC stages for ltl %d\n", (int)ltl);
        qk_port_st(e->pre_parse_fn, (qk_port_pre_parse_fn) nullptr);
        // A port with a useg_tbl gets its own stage set, so this function has to run again when
        // that table is added or removed.
        qk_port_st(e->stage_mask, e->useg_tbl ? QK_QWPA_VNIC_USEG_STAGES : QK_QWPA_VNIC_STAGES);
    } else if (qk_ltl_is_uplink(ltl) || qk_ltl_is_pc(ltl)) {
        QK_PTBL_DBG("setting PNIC stages for ltl %d\n", (int)ltl);
        qk_port_st(e->pre_parse_fn, qk_porttable_ops.pre_parse_basic);
        qk_port_st(e->stage_mask, QK_QWPA_PNIC_STAGES);
    }
    // Reached for other kinds of LTL too, whose pre-parse function and stage mask are left alone
    // above.
    qk_porttable_ops.l2lisp_decap_port_stages(ltl);
    return QK_PT_OK;
}

// Returns 1 when the port is configured, 0 without a port and 12 when no node could be made. On 12
// the stages, headroom and flooding set before the node lookup are not rolled back, and epg_node
// keeps its old value.
uint32_t qk_set_port_qwpa_epp_config(qk_port_entry_t *e, qk_qwpa_epgnode_t tmpl)
{
    if (!e)
        return 0;
    uint32_t ltl = e->ltl;
    qk_set_port_qwpa_stages(ltl);
    if (qk_ltl_is_uplink(ltl)) {
        qk_porttable_ops.setup_lldp_rx(ltl);
        qk_porttable_ops.setup_knp_rx(ltl);
    }
    // Uplinks and channels carry traffic of many groups and get no node: stages, and the receive
    // buffers for uplinks, are their whole configuration.
    if (qk_ltl_is_uplink(ltl) || qk_ltl_is_pc(ltl))
        return 1;
    if (tmpl.encap_type == QK_EPG_ENCAP_VXLAN) {
        QK_PTBL_DBG("%s: Set headroom for VXLAN ltl %d\n", __func__, (int)ltl);
        qk_port_feature_platform()->set_headroom_on_veth(e->platform_device, QK_EPG_VXLAN_HEADROOM);
    }
    QK_PTBL_DBG("%s Calling dfw port init for ltl %d\n", __func__, (int)ltl);
    qk_vovad_init_dfw_port_table(e);
    uint32_t encapid = qk_epg_encapid(tmpl.encap_type, tmpl.encap_value);
    // Takes the template, not the node, so it does not depend on whether the node exists yet.
    qk_porttable_ops.update_flooding(ltl, &tmpl);
    qk_qwpa_epgnode_t *n = qk_epg_table_lookup(encapid);
    if (n) {
        QK_PTBL_DBG("%s: Found EPG node for encapid %d sw mode %d, encap_type %d,vlan %d inter_vlan %d for ltl %d\n",
                    __func__, (int)encapid, n->sw_mode, (int)n->encap_type, (int)n->encap_value, n->seg_vlan,
                    (int)ltl);
        // The node is updated in place, so the change reaches every port already attached to it.
        // group_ip is not taken from the template here; the MAC below is rebuilt from the address
        // the node has.
        n->seg_vlan = tmpl.seg_vlan;
        n->sw_mode = tmpl.sw_mode;
        n->encap_type = tmpl.encap_type;
        n->encap_value = tmpl.encap_value;
        n->unk_ucast_action = tmpl.unk_ucast_action;
        n->arp_flood = tmpl.arp_flood;
        qk_epg_group_mac(n);
        QK_PTBL_DBG("%s: Updated: encapid %d sw mode %d, encap_type %d, vlan %d inter_vlan %d for ltl %d\n", __func__,
                    (int)encapid, n->sw_mode, (int)n->encap_type, (int)n->encap_value, n->seg_vlan, (int)ltl);
    } else {
        QK_PTBL_DBG("%s: Creating a new EPG node for encapid %d, ltl: %d\n", __func__, (int)encapid, (int)ltl);
        // The table holds at most its pool's entries: a node it cannot list
        // is not attached (it would be owned by nobody).
        n = qk_epg_table_count() < QK_EPG_TABLE_SIZE ? qk_qwpa_epgnode_alloc() : nullptr;
        if (!n) {
            QK_PTBL_DBG("Node Alloc failed for EPG\n");
            qk_porttable_ops.count_alloc_failure();
            return 12;
        }
        *n = tmpl;
        qk_epg_group_mac(n);
        QK_PTBL_DBG("%s: insert: encapid %d sw mode %d, encap_type %d, vlan %d inter_vlan %d for ltl %d\n", __func__,
                    (int)encapid, n->sw_mode, (int)n->encap_type, (int)n->encap_value, n->seg_vlan, (int)ltl);
        // The table copies the pointer's value, hence the address of n.
        if (!qk_port_epg_data_table || qk_int32hash_tbl_add(qk_port_epg_data_table, encapid, &n) != 0) {
            QK_PTBL_ERR("%s: epg table insert failed for encapid %d\n", __func__, (int)encapid);
            // A direct free is enough, without the deferred one: no port points at the node yet.
            qk_heap_free(qk_datapath_heap, n);
            return 12;
        }
    }
    qk_porttable_ops.remove_vnid_config(e, n, e->mac_addr);
    // The last step, so the frame path cannot reach the node through this port before it is filled
    // in and listed.
    qk_port_st(e->epg_node, (void *)n);
    return 1;
}

// Finds or creates the node for the description's encapsulation and returns it, or null when the
// description is null, the table is full, or memory or the insert fails. No port is attached; that
// is left to qk_set_port_qwpa_epp_config.
qk_qwpa_epgnode_t *qk_qwpa_epg_node_update(const qk_qwpa_epgnode_t *d)
{
    if (!d)
        return nullptr;
    uint32_t id = qk_epg_encapid(d->encap_type, d->encap_value);
    qk_qwpa_epgnode_t *n = qk_epg_table_lookup(id);
    if (!n) {
        QK_PTBL_DBG("%s: Creating a new EPG node for encapid %d", __func__, (int)id);
        n = qk_epg_table_count() < QK_EPG_TABLE_SIZE ? qk_qwpa_epgnode_alloc() : nullptr;
        if (!n) {
            QK_PTBL_DBG("Node Alloc failed for EPG\n");
            qk_porttable_ops.count_alloc_failure();
            return nullptr;
        }
        *n = *d;
        qk_epg_group_mac(n);
        QK_PTBL_DBG("%s: insert: encapid %d sw mode %d, encap_type %d, vlan %d inter_vlan %d \n", __func__, (int)id,
                    n->sw_mode, (int)n->encap_type, (int)n->encap_value, n->seg_vlan);
        if (!qk_port_epg_data_table || qk_int32hash_tbl_add(qk_port_epg_data_table, id, &n) != 0) {
            QK_PTBL_ERR("%s: epg table insert failed for encapid %d\n", __func__, (int)id);
            qk_heap_free(qk_datapath_heap, n);
            return nullptr;
        }
        return n;
    }
    QK_PTBL_DBG("%s: Found EPG node for encapid %d sw mode %d, encap_type %d,vlan %d inter_vlan %d\n", __func__,
                (int)id, n->sw_mode, (int)n->encap_type, (int)n->encap_value, n->seg_vlan);
    n->seg_vlan = d->seg_vlan;
    n->sw_mode = d->sw_mode;
    n->encap_type = d->encap_type;
    n->encap_value = d->encap_value;
    n->unk_ucast_action = d->unk_ucast_action;
    n->arp_flood = d->arp_flood;
    // The group is compared before it is copied because the old address is still needed for the
    // operation on the old group.
    if (d->group_ip != n->group_ip) {
        uint32_t hwbd = qk_pixm_vlan_to_valid_hwbd(d->seg_vlan);
        if (n->group_ip != 0 && hwbd && qk_pixm_count_list_entry(QK_MD_FIRST_LTL + hwbd, id) > 0) {
            QK_PTBL_DBG("[%s]: Multicast groups changed \n", __func__);
            qk_vovad_epp_igmp_operation(n->group_ip, -1);
            qk_vovad_epp_igmp_operation(d->group_ip, 1);
        }
        n->group_ip = d->group_ip;
        qk_epg_group_mac(n);
    }
    QK_PTBL_DBG("%s: Updated: encapid %d sw mode %d, encap_type %d, vlan %d inter_vlan %d\n", __func__, (int)id,
                n->sw_mode, (int)n->encap_type, (int)n->encap_value, n->seg_vlan);
    return n;
}

uint32_t qk_opflex_dump_epg_table(uint32_t, void *)
{
#define QK_EPG_DUMP(format, ...) \
    qk_log_emit(QK_LOG_ROUTE_EVENT, QK_EPG_LOG_MODULE, QKDEBUG_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)
    QK_EPG_DUMP("Opflex Epg table:\n");
    QK_EPG_DUMP("--------------------\n");
    QK_EPG_DUMP("%-10s%-10s%-10s%-10s%-18s\n", "EncapT", "EncapV", "SwMode", "SegVlan", "GroupIp");
    QK_EPG_DUMP("--------------------------------------------------\n");
    if (!qk_port_epg_data_table) {
        QK_PTBL_ERR("%s: null epg data table\n", __func__);
        return 0;
    }
    // The lambda captures nothing, so it can serve as a plain callback; the null after it is the
    // callback's unused argument.
    qk_epg_table_each([](uint32_t, qk_qwpa_epgnode_t *n, void *) {
        char ip[16];
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&n->group_ip);
        snprintf(ip, sizeof ip, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        QK_EPG_DUMP("%-10s%-10d%-10s%-10d%-18s\n", qk_epg_type_text(n->encap_type), (int)n->encap_value,
                    qk_epg_mode_text(n->sw_mode), n->seg_vlan, ip);
    }, nullptr);
    QK_EPG_DUMP("--------------------------------------------------\n");
#undef QK_EPG_DUMP
    return 0;
}
