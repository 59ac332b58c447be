// The service data path's start and stop (one unwind for both), its control
// record, counters and the internal service port's MAC, and the agent
// operations that set and read them.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "pipeline/qk_stage.h"
#include "porttable/qk_porttable.h"
#include "platform/qk_platform_vmk.h"
#include "qk_binheap.h"
#include "qk_hash.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"

qk_vns_sdp_control_t qk_vns_sdp_control;
uint64_t qk_vns_sdp_stats[QK_VNS_SDP_STATS];
qk_heap_t *qk_vns_sdp_heap;
qk_mempool_t *skein_ctrlpkt_mempool;
qk_mempool_t *pp_svcpath_mempool;
qk_int32hash_tbl_t *pp_svcpath_map_tbl;
qk_vns_sdp_ops_t qk_vns_sdp_ops;

namespace {

uint8_t qk_vns_sdp_internal_mac[6];

enum : uint32_t {
    NOTIFY_ARP_DELETED = 25,
    NOTIFY_ARP_RESOLVED = 26,
    STAGE_INGRESS_VNS = 7,
    STAGE_ENCAP_VNS_LIST = 17,
    STAGE_EGRESS_VNS_INT = 27,
    STAGE_EGRESS_VNS_TRANSP = 28,
    STAGE_EGRESS_VNS_TERM = 34,
};

void *vns_common_heap_alloc(uint32_t size, void *)
{
    return qk_heap_alloc_internal(qk_vns_sdp_heap, size, "vns_common_heap_alloc", 307);
}
void vns_common_heap_free(void *block, void *)
{
    qk_heap_free(qk_vns_sdp_heap, block);
}

// The agent operations of the service data path, registered once its
// tables are made.
const qk_dpa_op_impl qk_vns_sdp_rows[] = {
    {454, "qk_vns_sdp_set", nullptr, qk_vns_sdp_set, nullptr, nullptr, 8, 0},
    {456, "qk_vns_sdp_ppcfg", nullptr, qk_vns_sdp_ppcfg, nullptr, nullptr, 16, 0},
    {457, "qk_vns_sdp_get_stats", nullptr, qk_vns_sdp_get_stats, nullptr, nullptr, QK_VNS_SDP_STATS * 8, 0},
    {458, "qk_vns_sdp_get_info", nullptr, qk_vns_sdp_get_info, nullptr, nullptr, 8, 0},
    {459, "qk_vns_sdp_get_vsn_info", nullptr, qk_vns_sdp_get_vsn_info, nullptr, nullptr, 56, 0},
    {552, "qk_vns_sdp_orgcfg", nullptr, qk_vns_sdp_orgcfg, nullptr, nullptr, 5, 0},
    {563, "vns_sdp_get_flowstats", nullptr, nullptr, vns_sdp_get_flowstats, nullptr, 0, 0},
    {564, "vns_sdp_get_pktstats", nullptr, nullptr, vns_sdp_get_pktstats, nullptr, 0, 0},
    {572, "qk_vns_sdp_get_conns_v2", nullptr, nullptr, qk_vns_sdp_get_conns_v2, nullptr, 0, 0},
    {575, "qk_vns_sdp_get_genericdata", nullptr, nullptr, qk_vns_sdp_get_genericdata, nullptr, 0, 0},
    {606, "qk_vns_sdp_vsn_ping", nullptr, qk_vns_sdp_vsn_ping, nullptr, nullptr, 16, 0},
    {681, "qk_vns_sdp_set_l3_interface", nullptr,
     [](uint32_t key, void *buf) { return qk_vns_sdp_set_l3_interface(key, static_cast<uint32_t *>(buf)); },
     nullptr, nullptr, 4, 0},
    {682, "qk_vns_sdp_set_l3_interface_ip", nullptr, qk_vns_sdp_set_l3_interface_ip, nullptr, nullptr, 8, 0},
    {691, "qk_vns_sdp_get_next_l3_interface", nullptr, qk_vns_sdp_get_next_l3_interface, nullptr, nullptr, 12, 0},
    {692, "qk_vns_sdp_get_probe_interface", nullptr, qk_vns_sdp_get_probe_interface, nullptr, nullptr, 4, 0},
    {702, "qk_vns_sdp_vsn_cfg", nullptr, qk_vns_sdp_vsn_cfg, nullptr, nullptr, 24, 0},
    {703, "qk_vns_sdp_svcpath_cfg", nullptr, qk_vns_sdp_svcpath_cfg, nullptr, nullptr, 60, 0},
    {704, "qk_vns_sdp_vsn_version_probe", nullptr, qk_vns_sdp_vsn_version_probe, nullptr, nullptr, 8, 0},
    {706, "qk_vns_sdp_get_conns", nullptr, nullptr, qk_vns_sdp_get_conns, nullptr, 0, 0},
    {707, "qk_vns_get_svcpath_info", nullptr, qk_vns_get_svcpath_info, nullptr, nullptr, 72, 0},
    {916, "qk_set_vns_mac_move_refresh_timer_interval", nullptr, qk_set_vns_mac_move_refresh_timer_interval,
     nullptr, nullptr, 4, 0},
    {963, "qk_vns_sdp_pp_svcpath_map_cfg", nullptr, qk_vns_sdp_pp_svcpath_map_cfg, nullptr, nullptr, 16, 0},
    {966, "qk_l3vnservice_detach_notify", qk_l3vnservice_detach_notify, nullptr, nullptr, nullptr, 0, 0},
    {1058, "qk_vns_sdp_get_conns_v3", nullptr, nullptr, qk_vns_sdp_get_conns_v3, nullptr, 0, 0},
    {1124, "qk_vns_sdp_set_skein_idletimeout", nullptr, qk_vns_sdp_set_skein_idletimeout, nullptr, nullptr, 10, 0},
};
bool qk_vns_sdp_rows_registered;

void node_teardown(void)
{
    qk_vns_sdp_vsn_table_t *t = qk_vns_sdp_vsn_table;
    if (!t)
        return;
    for (uint32_t i = 0; i < QK_VNS_SDP_MAX_VSN; i++) {
        qk_vns_sdp_vsn *v = &t->vsn[i];
        if (v->pending_ctrlpkt) {
            vns_tun_free_controlpkt(static_cast<vns_ctrlpkt_buf *>(v->pending_ctrlpkt));
            v->pending_ctrlpkt = nullptr;
        }
        if (v->port_bitmap) {
            qk_heap_free(qk_datapath_heap, v->port_bitmap);
            v->port_bitmap = nullptr;
        }
    }
    for (qk_spinlock_t &l : vns_vsntable_lock)
        qk_spin_lock_destroy(&l);
    qk_heap_free(qk_vns_sdp_heap, t);
    qk_vns_sdp_vsn_table = nullptr;
}

void hash_teardown(void)
{
    qk_vns_sdp_hash_bucket *b = qk_vns_sdp_vsn_hash_table;
    if (!b)
        return;
    for (uint32_t i = 0; i < QK_VNS_SDP_HASH_BUCKETS; i++) {
        if (!b[i].head)
            continue;
        qk_write_lock(&b[i].lock);
        for (qk_vns_sdp_hash_entry *e = b[i].head->first; e;) {
            qk_vns_sdp_hash_entry *next = e->next;
            qk_heap_free(qk_vns_sdp_heap, e);
            e = next;
        }
        b[i].head->first = nullptr;
        b[i].count = 0;
        qk_write_unlock(&b[i].lock);
        qk_rwlock_destroy(&b[i].lock);
        qk_heap_free(qk_vns_sdp_heap, b[i].head);
        b[i].head = nullptr;
    }
    qk_heap_free(qk_vns_sdp_heap, b);
    qk_vns_sdp_vsn_hash_table = nullptr;
}

uint32_t fail(uint32_t code)
{
    qk_vns_sdp_cleanup(code);
    return 1;
}

}  // namespace

void qk_vns_sdp_cleanup(uint32_t code)
{
    if (code < 3 || code > 24)
        return;
    const bool s24 = code == 24, s16 = code == 16;
    const bool s15 = s24 || s16 || code == 15;
    const bool s13 = s15 || code == 13 || code == 14;
    const bool s12 = s13 || code == 12;
    const bool s11 = s12 || code == 11;
    const bool s10 = s11 || code == 10;
    const bool s9 = s10 || code == 9;
    const bool s8 = s9 || code == 8;
    const bool s6 = s8 || code == 6;
    const bool s5 = s6 || code == 5;
    const bool s4 = s5 || code == 4;
    const bool s22 = s4 || code == 22;
    const bool s21 = s22 || code == 21;
    if (s24) {
        if (qk_vns_sdp_rows_registered) {
            qk_dpa_op_unregister(qk_vns_sdp_rows, (uint32_t)std::size(qk_vns_sdp_rows));
            qk_vns_sdp_rows_registered = false;
        }
        qk_sched_deregister_stage(STAGE_ENCAP_VNS_LIST, nullptr, qk_vns_sdp_list_encap, nullptr);
        qk_sched_deregister_stage(STAGE_EGRESS_VNS_TRANSP, qk_vns_sdp_transp_egress_stage,
                                  qk_vns_sdp_list_trans_egress, nullptr);
        qk_sched_deregister_stage(STAGE_EGRESS_VNS_INT, qk_vns_sdp_intport_egress_stage, nullptr, nullptr);
        qk_sched_deregister_stage(STAGE_EGRESS_VNS_TERM, qk_vns_sdp_term_egress_stage, qk_vns_sdp_list_term_egress,
                                  nullptr);
        qk_sched_deregister_stage(STAGE_INGRESS_VNS, qk_vns_sdp_ingress_stage, qk_vns_sdp_list_ingress, nullptr);
        qk_vns_sdp_fp_exit();
        qk_vns_sdp_l3_exit();
    }
    if (s16)
        qk_vns_sdp_l3_exit();
    if (s15)
        vns_flow_graceful_exit(24);
    if (s13 && qk_vns_sdp_timer) {
        aid_timer_destroy(qk_vns_sdp_timer);
        qk_vns_sdp_timer = nullptr;
    }
    if (s12)
        qk_vns_sdp_ops.arp_set_global_sticky_alive_callback(nullptr, QK_VNS_SDP_ARP_APP);
    if (s11)
        qk_dp_unregister_notification(NOTIFY_ARP_DELETED, qk_vns_sdp_arp_entry_deleted);
    if (s10)
        qk_dp_unregister_notification(NOTIFY_ARP_RESOLVED, qk_vns_sdp_arp_entry_resolved);
    if (s9)
        qk_vns_sdp_ops.arp_set_global_sticky_age(60, 60, QK_VNS_SDP_ARP_APP);
    if (s8)
        hash_teardown();
    if (s6 && qk_vns_sdp_svcpath_table) {
        qk_heap_free(qk_vns_sdp_heap, qk_vns_sdp_svcpath_table);
        qk_vns_sdp_svcpath_table = nullptr;
    }
    if (s5)
        node_teardown();
    if (s4 && pp_svcpath_map_tbl) {
        qk_int32hash_tbl_destroy(pp_svcpath_map_tbl);
        pp_svcpath_map_tbl = nullptr;
    }
    if (s22 && pp_svcpath_mempool) {
        qk_mempool_destroy(pp_svcpath_mempool);
        pp_svcpath_mempool = nullptr;
    }
    if (s21 && qk_vns_sdp_heap) {
        qk_heap_destroy(qk_vns_sdp_heap, 1);
        qk_vns_sdp_heap = nullptr;
    }
    if (skein_ctrlpkt_mempool) {
        qk_mempool_destroy(skein_ctrlpkt_mempool);
        skein_ctrlpkt_mempool = nullptr;
    }
}

uint32_t qk_vns_sdp_init(void)
{
    qk_vns_sdp_control.exiting = 0;
    qk_vns_sdp_control.local_version = 2;
    qk_vns_sdp_control.local_version_bitmap = 0x06;

    skein_ctrlpkt_mempool = qk_mempool_create("vns-ctrlpkt", 2048);
    if (!skein_ctrlpkt_mempool)
        return fail(2);
    qk_mempool_set_max(skein_ctrlpkt_mempool, 512);
    qk_mempool_prealloc(skein_ctrlpkt_mempool, 256);

    qk_vns_sdp_heap = qk_heap_create("vns-sdp", 128008, 259080);
    if (!qk_vns_sdp_heap)
        return fail(3);
    pp_svcpath_mempool = qk_int32hash_mempool_create("PP_SVCPATH_MAP", 4);
    if (!pp_svcpath_mempool) {
        SDP_LOG(QKDEBUG_DEBUG, "%s: pp_svcpath_mempool create failed", "qk_vns_sdp_init");
        return fail(21);
    }
    pp_svcpath_map_tbl = qk_int32hash_tbl_create(qk_vns_sdp_heap, 256, nullptr, 4, pp_svcpath_mempool);
    if (!pp_svcpath_map_tbl) {
        SDP_LOG(QKDEBUG_DEBUG, "%s: pp_svcpath_map_tbl create failed", "qk_vns_sdp_init");
        return fail(22);
    }

    auto *t = static_cast<qk_vns_sdp_vsn_table_t *>(qk_heap_alloc(qk_vns_sdp_heap, sizeof(qk_vns_sdp_vsn_table_t)));
    if (!t)
        return fail(4);
    memset(t, 0, sizeof *t);
    qk_vns_sdp_vsn_table = t;
    for (qk_spinlock_t &l : vns_vsntable_lock)
        qk_spin_lock_init(&l, QK_VNS_SDP_LOCK_RANK);

    const uint32_t path_bytes = QK_VNS_SDP_MAX_SVCPATH * (uint32_t)sizeof(qk_vns_sdp_svcpath);
    auto *paths = static_cast<qk_vns_sdp_svcpath *>(qk_heap_alloc(qk_vns_sdp_heap, path_bytes));
    if (!paths)
        return fail(5);
    memset(paths, 0, path_bytes);
    qk_vns_sdp_svcpath_table = paths;

    const uint32_t bucket_bytes = QK_VNS_SDP_HASH_BUCKETS * (uint32_t)sizeof(qk_vns_sdp_hash_bucket);
    auto *b = static_cast<qk_vns_sdp_hash_bucket *>(qk_heap_alloc(qk_vns_sdp_heap, bucket_bytes));
    if (!b)
        return fail(6);
    memset(b, 0, bucket_bytes);
    qk_vns_sdp_vsn_hash_table = b;
    for (uint32_t i = 0; i < QK_VNS_SDP_HASH_BUCKETS; i++) {
        b[i].count = 0;
        if (qk_rwlock_init(&b[i].lock, QK_VNS_SDP_LOCK_RANK) != 0)
            return fail(6);
        b[i].head = static_cast<qk_vns_sdp_hash_head *>(qk_heap_alloc(qk_vns_sdp_heap, sizeof(qk_vns_sdp_hash_head)));
        if (!b[i].head) {
            qk_rwlock_destroy(&b[i].lock);
            return fail(6);
        }
        memset(b[i].head, 0, sizeof *b[i].head);
    }

    if (qk_vns_sdp_ops.arp_set_global_sticky_age(6, 6, QK_VNS_SDP_ARP_APP) == 0)
        return fail(8);
    if (qk_dp_register_notification(NOTIFY_ARP_RESOLVED, qk_vns_sdp_arp_entry_resolved, 32) != 0)
        return fail(9);
    if (qk_dp_register_notification(NOTIFY_ARP_DELETED, qk_vns_sdp_arp_entry_deleted, 32) != 0)
        return fail(10);
    if (qk_vns_sdp_ops.arp_set_global_sticky_alive_callback(qk_vns_sdp_vsn_is_alive, QK_VNS_SDP_ARP_APP) == 0)
        return fail(11);

    vns_tun_init();

    qk_vns_sdp_timer = aid_timer_create(1, "vns-sdp-timer", 256, 4, qk_vns_sdp_vsn_timer_handler,
                                        vns_common_heap_alloc, nullptr, vns_common_heap_free, nullptr);
    if (!qk_vns_sdp_timer)
        return fail(12);

    if ((int32_t)qk_vns_sdp_api_init() < 0)
        return fail(13);
    const uint64_t callbacks[4] = {};
    if (vns_flow_init(callbacks) < 0)
        return fail(14);
    if (qk_vns_sdp_l3_init() < 0)
        return fail(15);
    if (qk_vns_sdp_fp_init() < 0)
        return fail(16);

    qk_sched_register_stage(STAGE_INGRESS_VNS, "IngressVNS", qk_vns_sdp_ingress_stage, qk_vns_sdp_list_ingress,
                            nullptr);
    qk_sched_register_stage(STAGE_EGRESS_VNS_TERM, "EgressVNSTerm", qk_vns_sdp_term_egress_stage,
                            qk_vns_sdp_list_term_egress, nullptr);
    qk_sched_register_stage(STAGE_EGRESS_VNS_INT, "EgressVNSInt", qk_vns_sdp_intport_egress_stage, nullptr,
                            nullptr);
    qk_sched_register_stage(STAGE_EGRESS_VNS_TRANSP, "EgressVNSTransp", qk_vns_sdp_transp_egress_stage,
                            qk_vns_sdp_list_trans_egress, nullptr);
    qk_sched_register_stage(STAGE_ENCAP_VNS_LIST, "EncapVNSList", nullptr, qk_vns_sdp_list_encap, nullptr);

    if (qk_dpa_op_register(qk_vns_sdp_rows, (uint32_t)std::size(qk_vns_sdp_rows)) != 0)
        return fail(24);
    qk_vns_sdp_rows_registered = true;

    qk_vns_sdp_control.enabled = 1;
    return 0;
}

void qk_vns_sdp_exit(void)
{
    qk_vns_sdp_control.exiting = 1;
    qk_vns_sdp_cleanup(24);
    // The module stays loaded in a test host: a later start begins afresh.
    qk_vns_sdp_control.enabled = 0;
    memset(qk_vns_sdp_internal_mac, 0, sizeof qk_vns_sdp_internal_mac);
}

uint32_t qk_vns_sdp_api_init(void)
{
    memset(qk_vns_sdp_vsnbd_refcount, 0, sizeof qk_vns_sdp_vsnbd_refcount);
    return 0;
}

uint32_t qk_vns_sdp_clear_stats(void)
{
    for (uint64_t &c : qk_vns_sdp_stats)
        __atomic_store_n(&c, 0, __ATOMIC_RELAXED);
    return 0;
}

uint32_t vns_clear_pktstats(uint32_t node)
{
    node &= 0xFFFFu;
    if (node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return 0xFFFFFFFFu;
    qk_spin_lock(qk_vns_sdp_stripe(node));
    memset(qk_vns_sdp_vsn_table->vsn[node].stats, 0, sizeof qk_vns_sdp_vsn_table->vsn[node].stats);
    qk_spin_unlock(qk_vns_sdp_stripe(node));
    return 0;
}

uint32_t mac_addr_is_skein_internal_mac(const uint8_t *mac)
{
    if (!qk_vns_sdp_control.enabled || !mac)
        return 0;
    static const uint8_t zero[6] = {};
    if (memcmp(qk_vns_sdp_internal_mac, zero, 6) == 0) {
        uint32_t len = 6;
        if (qk_get_port_mac_addr(QK_VNS_SDP_INTERNAL_LTL, qk_vns_sdp_internal_mac, &len) != 0)
            return 0;
    }
    return memcmp(mac, qk_vns_sdp_internal_mac, 6) == 0 ? 1 : 0;
}

uint32_t qk_vns_sdp_set(uint32_t op, void *buf)
{
    if (!buf)
        return 2;
    uint64_t word;
    memcpy(&word, buf, 8);
    SDP_LOG(QKDEBUG_DEBUG, "%s: operation %d:%lu (%u)\n", "qk_vns_sdp_set", (int)op, (unsigned long)word,
            (uint32_t)word);
    uint16_t u16;
    uint32_t u32;
    memcpy(&u16, buf, 2);
    memcpy(&u32, buf, 4);
    switch (op) {
    case 3:
        qk_vns_sdp_control.service_bd = u16;
        break;
    case 4:
        qk_vns_sdp_update_vsnbd(0, u32);
        break;
    case 5:
        qk_vns_sdp_update_vsnbd(u32, 0);
        break;
    case 9:
        qk_vns_sdp_clear_stats();
        break;
    case 12:
        vns_clear_flowstats(u16);
        break;
    case 13:
        vns_clear_pktstats(u16);
        break;
    case 14:
        qk_platform_fastpath_del_all_flows();
        vns_clear_flowtable();
        break;
    default:
        return 2;
    }
    return 0;
}

uint32_t qk_vns_sdp_get_info(uint32_t key, void *buf)
{
    if (!buf)
        return 2;
    qk_vns_sdp_info_rec r{};
    r.flag = key == 1 ? qk_vns_sdp_control.enabled : 0;
    r.service_bd = qk_vns_sdp_control.service_bd;
    memcpy(buf, &r, sizeof r);
    return 0;
}

uint32_t qk_vns_sdp_get_stats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    auto *out = static_cast<uint64_t *>(buf);
    for (uint32_t i = 0; i < QK_VNS_SDP_STATS; i++)
        out[i] = __atomic_load_n(&qk_vns_sdp_stats[i], __ATOMIC_RELAXED);
    return 0;
}

uint32_t vns_sdp_get_pktstats(uint32_t key, void *buf, uint32_t *count)
{
    const uint32_t bytes = QK_VNS_SDP_NODE_STATS * 8;
    if (!buf || !count || key >= QK_VNS_SDP_MAX_VSN || *count < bytes || !qk_vns_sdp_vsn_table)
        return 2;
    qk_spin_lock(qk_vns_sdp_stripe(key));
    memcpy(buf, qk_vns_sdp_vsn_table->vsn[key].stats, bytes);
    qk_spin_unlock(qk_vns_sdp_stripe(key));
    *count = bytes;
    return 0;
}

uint32_t qk_vns_sdp_get_genericdata(uint32_t key, void *buf, uint32_t *count)
{
    const uint32_t bytes = (uint32_t)sizeof qk_vns_sdp_vsnbd_refcount;
    if (key != 15 || !buf || !count || *count < bytes)
        return 2;
    for (uint32_t i = 0; i < QK_VNS_SDP_MAX_BD; i++) {
        uint16_t v = __atomic_load_n(&qk_vns_sdp_vsnbd_refcount[i], __ATOMIC_RELAXED);
        memcpy(static_cast<uint8_t *>(buf) + i * 2, &v, 2);
    }
    *count = bytes;
    return 0;
}

uint32_t qk_vns_sdp_set_skein_idletimeout(uint32_t, void *buf)
{
    if (!buf) {
        SDP_LOG(QKDEBUG_ERROR, "Returning fail %s\n", "qk_vns_sdp_set_skein_idletimeout");
        return 2;
    }
    uint16_t t[5];
    memcpy(t, buf, sizeof t);
    vns_set_flow_timeout(t);
    return 0;
}
