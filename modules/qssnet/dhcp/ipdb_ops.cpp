// The IP database's operations: the address of a port in a domain, the
// table's iteration, the port's pairs, the keep-alive pass with its ARP
// probes and supervisor queries, the supervisor's answer; and the replay of
// the learnt addresses to LISP or the agent.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "ctlframes/qk_ctl_frames.h"
#include "ctlframes/qk_notify_frame.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_ipdb.h"
#include "dhcp/qk_ipdb_log.h"
#include "hostport/qk_hostport.h"
#include "hostport/qk_hostport_info.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"
#include "qk_addr.h"

namespace {

constexpr uint32_t QK_IPDB_CARD_MAC_KIND = 2;

// The 22 bytes of an entry from ip to mac; the caller holds its bucket.
void copy_rec(const qk_ipdb_entry *e, uint8_t *rec)
{
    memcpy(rec, &e->ip, 4);
    memcpy(rec + 4, &e->ltl, 4);
    memset(rec + 8, 0, 2);
    rec[10] = __atomic_load_n(&e->ka, __ATOMIC_RELAXED);
    rec[11] = __atomic_load_n(&e->reason, __ATOMIC_RELAXED);
    memcpy(rec + 12, &e->bd, 4);
    memcpy(rec + 16, e->mac, 6);
}

const qk_dpa_op_impl qk_ipdb_rows[] = {
    {432, "qk_ipdb_get_ip_table_info", nullptr, qk_ipdb_get_ip_table_info, nullptr, nullptr, QK_IPDB_REC_LEN, 0},
    {433, "qk_ipdb_get_next_ip_table_entry", nullptr, qk_ipdb_get_next_ip_table_entry, nullptr, nullptr,
     QK_IPDB_REC_LEN, 0},
    {445, "qk_ipdb_timer_notify", qk_ipdb_timer_notify, nullptr, nullptr, nullptr, 0, 0},
    {501, "qk_ipdb_cpm_resp_port_info", nullptr, nullptr, qk_ipdb_cpm_resp_port_info, nullptr, 0, 0},
    {849, "qk_ipdb_get_port_table", nullptr, nullptr, qk_ipdb_get_port_table, nullptr, QK_IPDB_PORT_TABLE_LEN, 0},
};

}  // namespace

uint32_t qk_ipdb_ops_init(void)
{
    return qk_dpa_op_register(qk_ipdb_rows, (uint32_t)std::size(qk_ipdb_rows)) == 0 ? 0 : 1;
}

void qk_ipdb_ops_exit(void)
{
    qk_dpa_op_unregister(qk_ipdb_rows, (uint32_t)std::size(qk_ipdb_rows));
}

uint32_t qk_ipdb_get_ip_table_info(uint32_t, void *buf)
{
    if (!buf) {
        IPDB_LOG(QKDEBUG_ERROR, " Invalid parameter passed for %s : Info is NULL\n", __func__);
        return 1;
    }
    auto *rec = static_cast<uint8_t *>(buf);
    uint32_t ltl, bd;
    memcpy(&ltl, rec + 4, 4);
    memcpy(&bd, rec + 12, 4);
    if (ltl >= QK_IPDB_PORT_SLOTS) {
        IPDB_LOG(QKDEBUG_ERROR, " Invalid parameter passed for %s : LTL %d\n", __func__, (int)ltl);
        return 1;
    }
    qk_ipdb_port_table_rec found;
    if (qk_ipdb_get_port_table_entry_by_bd(qk_ipdb_port_table, ltl, bd, &found) == 0 && found.bd == bd) {
        memcpy(rec, &found.ip_addr, 4);
        IPDB_LOG(QKDEBUG_DEBUG, "The IP Address of the LTL %d BD %d is %#08x\n", (int)ltl, (int)bd, found.ip_addr);
    } else {
        IPDB_LOG(QKDEBUG_DEBUG, "The IP address of the Ltl %d BD %d is not available\n", (int)ltl, (int)bd);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_ipdb_get_port_table_entry_by_bd(qk_ipdb_port_slot *table, uint32_t ltl, uint32_t bd,
                                            qk_ipdb_port_table_rec *out)
{
    if (!out || ltl >= QK_IPDB_PORT_SLOTS)
        return 1;
    qk_ipdb_port_slot &s = table[ltl];
    uint32_t r = 1;
    qk_read_lock(&s.lock);
    for (const qk_ipdb_port_entry *p = s.head; p; p = p->next)
        if (p->bd == (bd & 0xffff)) {
            out->ip_addr = p->ip_addr;
            out->ltl = ltl;
            out->bd = p->bd;
            r = 0;
            break;
        }
    qk_read_unlock(&s.lock);
    return r;
}

uint32_t qk_ipdb_get_next_ip_table_entry(uint32_t, void *buf)
{
    if (!buf) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_INVALID_ARGS qkipdb: %s: Info is NULL\n", __func__);
        return 2;
    }
    auto *rec = static_cast<uint8_t *>(buf);
    uint32_t ip, bd;
    memcpy(&ip, rec, 4);
    memcpy(&bd, rec + 12, 4);
    bool take = ip == 0;
    for (uint32_t b = take ? 0 : (ip & (QK_IPDB_BUCKETS - 1)); b < QK_IPDB_BUCKETS; b++) {
        qk_ipdb_ip_bucket &bk = qk_ipdb_table.bucket[b];
        qk_read_lock(&bk.lock);
        const qk_ipdb_entry *answer = nullptr;
        if (take) {
            answer = bk.head;
        } else {
            for (const qk_ipdb_entry *e = bk.head; e; e = e->next)
                if (e->ip == ip && (e->bd & 0xffff) == (bd & 0xffff)) {
                    if (e->next)
                        answer = e->next;
                    else
                        take = true;
                    break;
                }
        }
        if (answer) {
            copy_rec(answer, rec);
            qk_ipdb_print_table_entry(answer);
            qk_read_unlock(&bk.lock);
            return QK_DPA_STATUS_OK;
        }
        qk_read_unlock(&bk.lock);
        // A cursor that left the table ends the walk.
        if (!take)
            break;
    }
    return 4;
}

uint32_t qk_ipdb_get_port_table(uint32_t, void *buf, uint32_t *count)
{
    if (!buf) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_INVALID_ARGS qkipdb: %s: port_table_info is NULL\n", __func__);
        return 2;
    }
    (void)count;
    auto *recs = static_cast<qk_ipdb_port_table_rec *>(buf);
    uint32_t ltl;
    memcpy(&ltl, &recs[0].ltl, 4);
    if (ltl >= QK_IPDB_PORT_SLOTS) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_INVALID_ARGS qkipdb: %s: ltl %d\n", __func__, (int)ltl);
        return 2;
    }
    qk_ipdb_port_slot &s = qk_ipdb_port_table[ltl];
    uint32_t n = 0;
    qk_read_lock(&s.lock);
    for (const qk_ipdb_port_entry *p = s.head; p && n < QK_IPDB_PORT_TABLE_RECS; p = p->next, n++) {
        IPDB_LOG(QKDEBUG_DEBUG,
                 "qkipdb_show_learnt_port: %s: entry %p ltl %d index %d entry->ip_addr 0x%x, entry->bd %d\n", __func__,
                 (const void *)p, (int)ltl, (int)(n + 1), p->ip_addr, (int)p->bd);
        memcpy(&recs[n].ip_addr, &p->ip_addr, 4);
        memcpy(&recs[n].bd, &p->bd, 4);
    }
    qk_read_unlock(&s.lock);
    return n == 0 ? 4u : (uint32_t)QK_DPA_STATUS_OK;
}

void qk_ipdb_send_arp(uint32_t ip, uint32_t bd, uint32_t ltl)
{
    const qk_port_entry_t *pe = ltl < QK_IPDB_PORT_SLOTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!pe)
        return;
    const uint32_t arp_ltl = qssnet_get_l2arp_ltl();
    uint8_t card_mac[6] = {};
    qk_get_card_mac_address(QK_IPDB_CARD_MAC_KIND, card_mac);
    bd &= 0xffff;
    const qk_bd *bdp = bd < QK_MAX_HWBDS ? qk_bd_valid_below_max(bd) : nullptr;
    if (!bdp) {
        IPDB_LOG(QKDEBUG_ERROR, "qkipdb: %s: bdp of bd[%d] is null\n", __func__, (int)bd);
        return;
    }
    uint8_t vm_mac[6];
    memcpy(vm_mac, pe->mac_addr, 6);
    if (qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT) {
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Sending ARP req to BD[%d] ltl[%d] ip[0x%x]\n", __func__, (int)bd,
                 (int)ltl, ip);
        qk_arp_send_hwbd_arp_req(arp_ltl, 0, ip, bd, card_mac, vm_mac);
        return;
    }
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Sending ARP req to vlan[%d] ltl[%d] ip[0x%x]\n", __func__,
             (int)qk_bd_vlan(bdp), (int)ltl, ip);
    qssnet_send_arp_request(arp_ltl, 0, ip, qk_bd_vlan(bdp), card_mac, 0, vm_mac);
}

uint32_t qk_ipdb_build_vxlan_arp_request(uint8_t *b, uint32_t sip, uint32_t tip, uint32_t seg_id, const uint8_t *smac,
                                         const uint8_t *dmac, uint32_t *vlan)
{
    const char *fn = "qk_ipdb_vxlan_encap_arp_request";
    // The inner request at 50, moved to 54 when the frame carries its tag;
    // then the outer headers in front of it.
    qk_arp_build_hwbd_arp_req(b, sip, tip, smac, dmac);
    const bool tagged = qk_platform_tag_required() != 0;
    const uint32_t at = tagged ? 54 : 50;
    if (tagged) {
        memmove(b + 54, b + 50, QK_IPDB_ARP_FRAME_LEN);
        memset(b + 50, 0, 4);
    }
    *vlan = 0;
    const uint32_t len = qk_arp_overlay_ops.vxlan_encap_local_pkt(b, QK_IPDB_ARP_FRAME_LEN, seg_id, vlan);
    if (len == 0xFFFFFFFFu || *vlan == 0) {
        IPDB_LOG(QKDEBUG_ERROR, "%s: Unable to %s packet on vxlan[%d]\n", fn,
                 len == 0xFFFFFFFFu ? "encap" : "get vlan for", (int)seg_id);
        return 0;
    }
    char src[18], dst[18];
    snprintf_mac_address(src, sizeof src, b + at + 6);
    snprintf_mac_address(dst, sizeof dst, b + at);
    IPDB_LOG(QKDEBUG_DEBUG, "%s: inner eth pkt: smac[%s] dmac[%s]\n", fn, src, dst);
    snprintf_mac_address(src, sizeof src, b + at + 22);
    snprintf_mac_address(dst, sizeof dst, b + at + 32);
    IPDB_LOG(QKDEBUG_DEBUG, "%s: inner arp pkt: smac[%s] dmac[%s]\n", fn, src, dst);
    if (len > QK_ARP_BD_REQ_LEN) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_PKT_SIZE_ERR %s: Error: len[%d] is bigger than allocated[%lu]\n", fn,
                 (int)len, (unsigned long)QK_ARP_BD_REQ_LEN);
        return 0;
    }
    if (tagged)
        *vlan = 0;
    return len;
}

int32_t qk_ipdb_vxlan_encap_arp_request(uint32_t arp_ltl, uint32_t sip, uint32_t tip, uint32_t seg_id,
                                        const uint8_t *smac, const uint8_t *dmac)
{
    IPDB_LOG(QKDEBUG_DEBUG, "%s: arp_ltl[%d] sip[%x] tip[%x] vxlan[%d]\n", __func__, (int)arp_ltl, sip, tip,
             (int)seg_id);
    uint8_t b[QK_ARP_BD_REQ_LEN];
    uint32_t vlan = 0;
    const uint32_t len = qk_ipdb_build_vxlan_arp_request(b, sip, tip, seg_id, smac, dmac, &vlan);
    if (len == 0)
        return 0;
    const int r = qk_platform_init_queue_packet(arp_ltl, b, len, vlan);
    if (r != 1)
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_QUEUE_FAIL %s: Error in qk_platform_init_queue_packet(): ltl[%d=%d]\n",
                 __func__, (int)arp_ltl, r);
    else
        IPDB_LOG(QKDEBUG_DEBUG, "%s: Sent[ltl:%d-%d] ARP encap in a vxlan[%d] pkt[%u-%lu]\n", __func__, (int)arp_ltl,
                 r, (int)seg_id, len, (unsigned long)QK_ARP_BD_REQ_LEN);
    return r;
}

void qk_ipdb_query_cpm_port_info(uint32_t, uint32_t dvport)
{
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: Querying for dvport %d\n", (int)dvport);
    const qk_ipdb_port_query q = {1, dvport, 0};
    qk_dp_send_notify(QK_DP_NOTIFY_IPDB_PORT_QUERY, &q, sizeof q);
}

uint32_t qk_ipdb_timer_notify(uint32_t)
{
    for (qk_ipdb_ip_bucket &bk : qk_ipdb_table.bucket) {
        qk_write_lock(&bk.lock);
        for (qk_ipdb_entry *e = bk.head, *next; e; e = next) {
            next = e->next;
            qk_ipdb_print_table_entry(e);
            if (e->reason == QK_IPDB_REASON_DHCPS) {
                IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Entry learnt through DHCP. No need to ARP\n", __func__);
                continue;
            }
            if (e->ka < QK_IPDB_KA_MAX) {
                const uint8_t was = e->ka;
                e->ka = (uint8_t)(was + 1);
                IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Incrementing KeepAlive %d\n", __func__, (int)e->ka);
                if (was != 0)
                    qk_ipdb_send_arp(e->ip, e->bd, e->ltl);
                continue;
            }
            char ip[16];
            snprintf_ip_address(ip, sizeof ip, __builtin_bswap32(e->ip));
            IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Removing port table entry: ltl %d IP %s bd %u\n", __func__,
                     (int)e->ltl, ip, e->bd);
            qk_ipdb_remove_port_table_entry(qk_ipdb_port_table, e->ltl, e->ip, e->bd);
            IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: IP table entry deleted\n", __func__);
            qk_ipdb_notify_all_features(QK_IPDB_OP_DELETE, e->ip, e->bd, e->ltl, 0, 0, e->mac, 0);
            *e->back = e->next;
            if (e->next)
                e->next->back = e->back;
            long total = (long)__atomic_sub_fetch(&qk_ipdb_table.total_ips, 1, __ATOMIC_RELAXED);
            IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: TotalIps after IP table entry deleted: %ld\n", __func__, total);
            qk_ipdb_query_cpm_port_info(e->ltl, qk_veth_ltl_to_dvport(e->ltl));
            qk_heap_free(qk_ipdb_heap, e);
        }
        qk_write_unlock(&bk.lock);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_ipdb_cpm_resp_port_info(uint32_t, void *buf, uint32_t *count)
{
    const uint32_t n = count ? *count / sizeof(qk_ipdb_cpm_rec) : 0;
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: num entries %d\n", (int)n);
    // An empty answer reads nothing (the device gives no buffer for it).
    if (count && n == 0)
        return QK_DPA_STATUS_OK;
    if (!buf || !count) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_INVALID_ARGS qkipdb: %s: NULL buffer or count\n", __func__);
        return 2;
    }
    const auto *recs = static_cast<const uint8_t *>(buf);
    for (uint32_t i = 0; i < n; i++) {
        qk_ipdb_cpm_rec c;
        memcpy(&c, recs + i * sizeof c, sizeof c);
        const uint32_t ltl = qk_veth_dvport_to_ltl(c.dvport);
        const qk_port_entry_t *pe = ltl < QK_IPDB_PORT_SLOTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
        if (!pe)
            continue;
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: IP Entry through CPM\n");
        qk_ipdb_entry r;
        memset(&r, 0, sizeof r);
        r.ip = c.ip;
        r.ltl = ltl;
        r.reason = QK_IPDB_REASON_DEFAULT;
        r.bd = qk_port_ld(pe->access_hw_bd);
        memcpy(r.mac, pe->mac_addr, 6);
        qk_ipdb_print_table_entry(&r);
        qk_ipdb_learn_ip(&r);
    }
    return QK_DPA_STATUS_OK;
}

void qk_ipdb_renotify(uint32_t feature, uint32_t ltl)
{
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Renotify req from feature %s for LTL %d (0==ALL)\n", __func__,
             feature == 0 ? "LISP" : "DPA", (int)ltl);
    for (qk_ipdb_ip_bucket &bk : qk_ipdb_table.bucket) {
        qk_read_lock(&bk.lock);
        for (const qk_ipdb_entry *e = bk.head; e; e = e->next) {
            if (ltl != 0 && e->ltl != ltl)
                continue;
            qk_ipdb_notify n;
            memset(&n, 0, sizeof n);
            n.ip = e->ip;
            n.ltl = e->ltl;
            n.bd = e->bd;
            n.opcode = QK_IPDB_OP_ADD;
            n.reason = __atomic_load_n(&e->reason, __ATOMIC_RELAXED);
            memcpy(n.mac, e->mac, 6);
            if (feature == 0) {
                qk_arp_overlay_ops.notify_local_ip(&n);
            } else if (feature == 1) {
                IPDB_LOG(QKDEBUG_DEBUG, "%s: DPA: ip[0x%x] ltl[%d] bd[%d] opcode[%d] ltl[%d] old_ltl[%d]\n",
                         "qk_ipdb_notify_feature", n.ip, (int)n.ltl, (int)n.bd, (int)n.opcode, (int)n.ltl, 0);
                qk_dp_send_notify(QK_DP_NOTIFY_IPDB_EVENT, &n, sizeof n);
            }
        }
        qk_read_unlock(&bk.lock);
    }
}
