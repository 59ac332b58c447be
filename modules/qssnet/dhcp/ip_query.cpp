// The leaf-mode IP query: stage 39 "IP Learn" keeps each VM port's own
// address and its last ARP peer from the ARP replies it sees; the querier,
// run on the helper world from a timer, sends each listed port a broadcast
// ARP request for the VM's own address so that the VM answers (once, or in
// four forced passes as the proxy-ARP gateway after a MAC move). The port
// fields are the port's state property of feature 8.
#include <cstddef>
#include <cstring>

#include <hsw/qk_ltl.h>

#include "dhcp/qk_ipdb.h"
#include "dhcp/qk_ipdb_log.h"
#include "hostport/qk_hostport.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_addr.h"
#include "qk_byteorder.h"
#include "qk_list.h"
#include "qk_lock.h"

int32_t qk_ip_query_count;

namespace {

constexpr uint32_t QK_STAGE_IP_LEARN = 39;
constexpr uint32_t QK_IPQUERY_FIRST_US = 100000, QK_IPQUERY_NEXT_US = 1000000;
constexpr uint32_t QK_IPQUERY_REC_WORD = 20;
// The record through smac, its 8-byte header counted (the store hands a
// feature the header and the value's length).
constexpr uint32_t QK_IPQUERY_REC_MIN = 22;
constexpr uint32_t QK_IPQUERY_END_MARKER = 0xffffffffu;

// The port's state record of feature 8 (host order).
struct qk_ipquery_pod_rec {
    uint32_t feature;  // 8
    uint32_t length;   // 20
    uint32_t tip;
    uint32_t sip;
    uint8_t smac[6];
    uint8_t pad[2];
    uint32_t end;  // 0xffffffff
};
static_assert(sizeof(qk_ipquery_pod_rec) == QK_IPQUERY_POD_REC_LEN);
static_assert(offsetof(qk_ipquery_pod_rec, smac) == 16 && offsetof(qk_ipquery_pod_rec, end) == 24);

qk_int32_list_t qk_ip_query_list;
// The pending one-shot timer (0: none) and the lock that makes a start and
// the record of its handle one step.
qk_platform_timer_t qk_ip_query_timer;
qk_spinlock_t qk_ip_query_timer_lock;
qk_platform_timer_gate qk_ip_query_gate;
// Passes handed to the helper world and not yet ended; closing: the stop
// has begun, passes still queued do nothing.
uint32_t qk_ip_query_passes, qk_ip_query_closing;

void mac_store(uint8_t *to, const uint8_t *from)
{
    for (int i = 0; i < 6; i++)
        __atomic_store_n(&to[i], from[i], __ATOMIC_RELAXED);
}

void mac_load(uint8_t *to, const uint8_t *from)
{
    for (int i = 0; i < 6; i++)
        to[i] = __atomic_load_n(&from[i], __ATOMIC_RELAXED);
}

// A one-shot timer unless one is pending.
void start_timer(uint32_t timeout_us)
{
    qk_spin_lock(&qk_ip_query_timer_lock);
    if (qk_ip_query_timer == 0 && !__atomic_load_n(&qk_ip_query_closing, __ATOMIC_ACQUIRE)) {
        qk_platform_timer_t t = qk_platform_timer_start(qk_ip_query_to, 0, timeout_us, "ip query timer");
        if (t != QK_PLATFORM_TIMER_INVALID)
            qk_ip_query_timer = t;
    }
    qk_spin_unlock(&qk_ip_query_timer_lock);
}

// The peer of one side of a reply into the port's fields.
void learn_side(qk_port_entry_t *e, uint32_t tip, uint32_t sip, const uint8_t *smac, const uint8_t *gw)
{
    qk_port_st(e->sip, sip);
    mac_store(e->smac, smac);
    qk_port_st(e->tip, tip);
    if (gw && memcmp(smac, gw, 6) == 0)
        qk_port_st(e->pgw_ip, sip);
}

}  // namespace

uint32_t qk_ip_query_init(void)
{
    __atomic_store_n(&qk_ip_query_closing, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&qk_ip_query_passes, 0u, __ATOMIC_RELEASE);
    qk_ip_query_timer = 0;
    __atomic_store_n(&qk_ip_query_count, 0, __ATOMIC_RELAXED);
    qk_platform_timer_gate_open(&qk_ip_query_gate);
    qk_spin_lock_init(&qk_ip_query_timer_lock, QK_LOCK_RANK_LIST);
    qk_int32_list_create_data(&qk_ip_query_list, 0, nullptr);
    qk_sched_register_stage(QK_STAGE_IP_LEARN, "IP Learn", qk_port_iplearn_stage, nullptr, nullptr);
    return 0;
}

void qk_ip_query_exit(void)
{
    __atomic_store_n(&qk_ip_query_closing, 1u, __ATOMIC_RELEASE);
    qk_platform_timer_gate_close(&qk_ip_query_gate);
    qk_spin_lock(&qk_ip_query_timer_lock);
    qk_platform_timer_t t = qk_ip_query_timer;
    qk_ip_query_timer = 0;
    qk_spin_unlock(&qk_ip_query_timer_lock);
    if (t != 0)
        qk_platform_timer_cancel(t);
    // A pass already on the helper world ends before the list goes.
    while (__atomic_load_n(&qk_ip_query_passes, __ATOMIC_ACQUIRE) != 0)
        vmk_WorldYield();
    qk_sched_deregister_stage(QK_STAGE_IP_LEARN, qk_port_iplearn_stage, nullptr, nullptr);
    qk_int32_list_remove_entries(&qk_ip_query_list);
    qk_int32_list_destroy(&qk_ip_query_list);
    qk_spin_lock_destroy(&qk_ip_query_timer_lock);
}

void qk_port_ip_query_set_count(uint32_t count)
{
    __atomic_store_n(&qk_ip_query_count, (int32_t)count, __ATOMIC_RELAXED);
}

void qk_port_ip_query_add(uint32_t ltl)
{
    if (__atomic_load_n(&qk_ip_query_closing, __ATOMIC_ACQUIRE))
        return;
    qk_int32_list_add(&qk_ip_query_list, ltl);
    start_timer(QK_IPQUERY_FIRST_US);
}

qk_stage_result qk_port_iplearn_stage(qk_packet_context *ctx)
{
    if (!ctx || ctx->rx_type != QK_RX_ARP)
        return QK_STAGE_CONTINUE;
    ctx->match_mask |= QK_HF_IPV4;
    if ((ctx->parsed_mask & QK_HF_IPV4) != QK_HF_IPV4)
        qk_packet_parse_header(ctx, QK_HF_IPV4);
    if (ctx->l3_type != QK_L3_ARP || ctx->arp_op != 2)
        return QK_STAGE_CONTINUE;
    const uint8_t *gw = qk_get_parp_mac();
    const uint32_t spa = qk_get_be32(&ctx->arp_spa), tpa = qk_get_be32(&ctx->arp_tpa);
    qk_port_entry_t *table = qk_port_table();
    if (qk_ltl_is_veth(ctx->src_ltl))
        if (qk_port_entry_t *e = qk_port_entry_valid_in(table, ctx->src_ltl))
            learn_side(e, spa, tpa, ctx->arp_tha, gw);
    if (qk_ltl_is_veth(ctx->dest_ltl))
        if (qk_port_entry_t *e = qk_port_entry_valid_in(table, ctx->dest_ltl))
            learn_side(e, tpa, spa, ctx->arp_sha, gw);
    return QK_STAGE_CONTINUE;
}

void qk_ip_query_to(uint64_t)
{
    if (!qk_platform_timer_gate_enter(&qk_ip_query_gate))
        return;
    qk_spin_lock(&qk_ip_query_timer_lock);
    qk_ip_query_timer = 0;
    qk_spin_unlock(&qk_ip_query_timer_lock);
    __atomic_add_fetch(&qk_ip_query_passes, 1u, __ATOMIC_ACQ_REL);
    static int token;
    if (qk_platform_submit_helper_request(qk_ip_querier_helper, &token, "qk_ip_query_to") != 0) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s helper request failed\n", __func__);
        __atomic_sub_fetch(&qk_ip_query_passes, 1u, __ATOMIC_ACQ_REL);
    }
    qk_platform_timer_gate_leave(&qk_ip_query_gate);
}

void qk_ip_querier_helper(void *)
{
    if (__atomic_load_n(&qk_ip_query_closing, __ATOMIC_ACQUIRE)) {
        __atomic_sub_fetch(&qk_ip_query_passes, 1u, __ATOMIC_ACQ_REL);
        return;
    }
    bool forced = false;
    int32_t count = __atomic_load_n(&qk_ip_query_count, __ATOMIC_RELAXED);
    if (count > 0) {
        forced = true;
        count = __atomic_sub_fetch(&qk_ip_query_count, 1, __ATOMIC_RELAXED);
    }
    for (uint32_t ltl = qk_int32_list_next(&qk_ip_query_list, 0); ltl != 0;) {
        const uint32_t next = qk_int32_list_next(&qk_ip_query_list, ltl);
        if (count <= 0)
            qk_int32_list_remove(&qk_ip_query_list, ltl);
        const uint32_t cur = ltl;
        ltl = next;
        qk_port_entry_t *e = cur < QK_IPDB_PORT_SLOTS ? qk_get_ltl_port_entry_valid(cur) : nullptr;
        if (!e)
            continue;
        if (qk_port_ld(e->mode) != 1 && qk_port_ld(e->cbl_state) != 1)
            continue;
        if (!forced && ((qk_port_ld(e->useg_flags) & 0x08) || !(qk_port_ld(e->useg_state) & 0x01))) {
            IPQUERY_LOG(QKDEBUG_DEBUG, "%s ltl %d already resolved\n", __func__, (int)cur);
            continue;
        }
        const uint32_t tip = qk_port_ld(e->tip);
        if (tip == 0) {
            IPQUERY_LOG(QKDEBUG_DEBUG, "%s ltl %d not learned\n", __func__, (int)cur);
            continue;
        }
        uint8_t mac[6];
        uint32_t sip;
        if (forced) {
            sip = qk_port_ld(e->pgw_ip);
            if (sip == 0) {
                IPQUERY_LOG(QKDEBUG_DEBUG, "%s Missing PGW info\n", __func__);
                continue;
            }
            const uint8_t *gw = qk_get_parp_mac();
            memcpy(mac, gw, 6);
        } else {
            sip = qk_port_ld(e->sip);
            mac_load(mac, e->smac);
        }
        qk_send_ip_query(cur, mac, sip, tip);
    }
    if (__atomic_load_n(&qk_ip_query_count, __ATOMIC_RELAXED) >= 1)
        start_timer(QK_IPQUERY_NEXT_US);
    __atomic_sub_fetch(&qk_ip_query_passes, 1u, __ATOMIC_ACQ_REL);
}

void qk_send_ip_query(uint32_t ltl, const uint8_t *smac, uint32_t sip, uint32_t tip)
{
    qk_platform_pkt_t pkt = qk_platform_packet_alloc(QK_IPQUERY_FRAME_LEN);
    if (!pkt) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s pkt alloc failed\n", __func__);
        return;
    }
    uint8_t *f = qk_platform_packet_data_header(pkt);
    if (!f) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s bad pkt \n", __func__);
        qk_platform_free_packet(pkt);
        return;
    }
    const uint32_t up = qk_porttable_ops.opflex_pnic();
    const qk_port_entry_t *ue = up >= 1 && up < QK_IPDB_PORT_SLOTS ? qk_get_ltl_port_entry_valid(up) : nullptr;
    const qk_port_entry_t *ve = qk_get_ltl_port_entry_valid(ltl);
    if (!ue || !ue->platform_device || !ve || !ve->platform_device) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s no uplink port\n", __func__);
        qk_platform_free_packet(pkt);
        return;
    }
    qk_platform_set_pkt_dev(pkt, ue->platform_device);
    memset(f, 0, QK_IPQUERY_FRAME_LEN);
    memset(f, 0xff, 6);
    memcpy(f + 6, smac, 6);
    qk_put_be16(f + 12, QK_ETH_P_ARP);
    qk_put_be16(f + 14, 1);
    qk_put_be16(f + 16, QK_ETH_P_IP);
    f[18] = 6;
    f[19] = 4;
    qk_put_be16(f + 20, 1);
    memcpy(f + 22, smac, 6);
    qk_put_be32(f + 28, sip);
    qk_put_be32(f + 38, tip);
    qk_platform_set_pkt_len(pkt, QK_IPQUERY_FRAME_LEN);
    IPQUERY_LOG(QKDEBUG_ERROR, "%s ltl: %d tip: 0x%x sip: 0x%x\n", __func__, (int)ltl, tip, sip);
    alignas(16) uint8_t slot[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t list = reinterpret_cast<qk_platform_pktlist_t>(slot);
    qk_platform_pktlist_clear(list);
    qk_platform_pktlist_add_head(list, pkt);
    qk_platform_direct_tx(ve->platform_device, list);
    if (!qk_platform_pktlist_is_empty(list)) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s send failed\n", __func__);
        qk_platform_pktlist_free(list);
    }
}

int32_t qkpod_ipquery_state_get(uint32_t ltl, uint8_t *buffer, uint32_t length)
{
    IPQUERY_LOG(QKDEBUG_DEBUG, "%s ltl %d datalen %d\n", __func__, (int)ltl, (int)length);
    if (!buffer || length < QK_IPQUERY_POD_REC_LEN) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s bad args\n", __func__);
        return -1;
    }
    const qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s ltl %d not found\n", __func__, (int)ltl);
        return -1;
    }
    qk_ipquery_pod_rec rec;
    memset(&rec, 0, sizeof rec);
    rec.feature = QKPOD_TYPE_FEATURE_IP_QUERY;
    rec.length = QK_IPQUERY_REC_WORD;
    rec.tip = qk_port_ld(e->tip);
    rec.sip = qk_port_ld(e->sip);
    mac_load(rec.smac, e->smac);
    rec.end = QK_IPQUERY_END_MARKER;
    memcpy(buffer, &rec, sizeof rec);
    return (int32_t)QK_IPQUERY_POD_REC_LEN;
}

int32_t qkpod_ipquery_state_set(uint32_t ltl, const uint8_t *record, uint32_t length)
{
    if (!record || length == 0 || length + 8 < QK_IPQUERY_REC_MIN || length < qk_get_host32(record + 4)) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s bad args\n", __func__);
        return -1;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e) {
        IPQUERY_LOG(QKDEBUG_ERROR, "%s ltl %d not found\n", __func__, (int)ltl);
        return -1;
    }
    qk_port_st(e->tip, qk_get_host32(record + 8));
    qk_port_st(e->sip, qk_get_host32(record + 12));
    mac_store(e->smac, record + 16);
    char t[20], s[20], m[20];
    snprintf_ip_address(t, sizeof t, __builtin_bswap32(e->tip));
    snprintf_ip_address(s, sizeof s, __builtin_bswap32(e->sip));
    snprintf_mac_address(m, sizeof m, record + 16);
    IPQUERY_LOG(QKDEBUG_ERROR, "%s ltl: %d tip: %s sip: %s smac: %s\n", __func__, (int)ltl, t, s, m);
    return 0;
}
