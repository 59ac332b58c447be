// Control-frame senders: host-port resolution, frame builders, the senders
// and the multi-MAC clean-up rounds.
#include "ctlframes/qk_ctl_frames.h"

#include <cstring>

#include <hsw/qk_orvalis.h>
#include <hsw/qvs_trq.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac.h"
#include "card/qk_card.h"
#include "platform/qk_platform_nop.h"
#include "hostport/qk_hostport.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "bridge/qk_mmac_walker.h"
#include "qk_binheap.h"
#include "ctlframes/qk_ctlframes_log.h"

static const uint8_t qk_bcast_mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

static int qk_queue(uint32_t port, const uint8_t *frame, uint32_t length, uint32_t vlan)
{
    return qvs_queue_input_packet(port, frame, length, (uint16_t)vlan);
}

static uint32_t qk_vlan_bd(uint32_t vlan)
{
    return vlan >= 1 && vlan <= 4094 ? qk_get_vlan_hwbd(vlan) : 0;
}

// ---------------------------------------------------------------------------
// Host port of an LTL
// ---------------------------------------------------------------------------

uint32_t qk_ctl_port_ctldev_only(uint32_t ltl)
{
    return qk_veth_ctldev_to_port_dev(ltl);
}

uint32_t qk_ctl_port_ctldev_first(uint32_t ltl)
{
    uint32_t port = qk_ctl_port_ctldev_only(ltl);
    return port != 0 ? port : qk_veth_ltl_to_port_dev(ltl);
}

uint32_t qk_ctl_port_veth_first(uint32_t ltl)
{
    uint32_t port = qk_veth_ltl_to_port_dev(ltl);
    return port != 0 ? port : qk_ctl_port_ctldev_only(ltl);
}

uint32_t qk_ctl_port_uplink(uint32_t ltl)
{
    return qk_phys_ltl_to_port_dev(ltl);
}

// ---------------------------------------------------------------------------
// Frame builders
// ---------------------------------------------------------------------------

static void qk_ctl_build_arp(uint8_t *f, uint16_t op, uint32_t sip, uint32_t tip, const uint8_t *smac,
                             const uint8_t *dmac, const uint8_t *tmac)
{
    memset(f, 0, QK_ARP_FRAME_LEN);
    memcpy(f, dmac, 6);
    memcpy(f + 6, smac, 6);
    qk_put_be16(f + 12, QK_ETH_P_ARP);
    qk_put_be16(f + 14, 0x0001);
    qk_put_be16(f + 16, QK_ETH_P_IP);
    f[18] = 6;
    f[19] = 4;
    qk_put_be16(f + 20, op);
    memcpy(f + 22, smac, 6);
    qk_put_be32(f + 28, sip);
    if (tmac != NULL)
        memcpy(f + 32, tmac, 6);
    qk_put_be32(f + 38, tip);
}

uint32_t qk_ctl_build_arp_reply(uint8_t *frame, uint32_t sip, uint32_t tip, const uint8_t *smac,
                                const uint8_t *tmac)
{
    qk_ctl_build_arp(frame, QK_ARP_OP_REPLY, sip, tip, smac, tmac, tmac);
    return QK_ARP_FRAME_LEN;
}

uint32_t qk_ctl_build_arp_request(uint8_t *frame, uint32_t sip, uint32_t tip, const uint8_t *smac,
                                  const uint8_t *dmac)
{
    qk_ctl_build_arp(frame, QK_ARP_OP_REQUEST, sip, tip, smac, dmac != NULL ? dmac : qk_bcast_mac, NULL);
    return QK_ARP_FRAME_LEN;
}

uint32_t qk_ctl_build_mac_move(uint8_t *frame, const uint8_t *mac, uint32_t vlan, bool tagged)
{
    memset(frame, 0, QK_RARP_FRAME_LEN);
    memcpy(frame, qk_bcast_mac, 6);
    memcpy(frame + 6, mac, 6);
    uint8_t *p = frame + 12;
    if (tagged) {
        qk_put_be16(p, QK_ETH_P_8021Q);
        qk_put_be16(p + 2, (uint16_t)(vlan & 0x0FFF));
        p += 4;
    }
    qk_put_be16(p, QK_ETH_P_RARP);
    qk_put_be16(p + 2, 0x0001);
    qk_put_be16(p + 4, QK_ETH_P_IP);
    p[6] = 6;
    p[7] = 4;
    qk_put_be16(p + 8, QK_RARP_OP_REQUEST);
    memcpy(p + 10, mac, 6);
    memcpy(p + 20, mac, 6);
    return QK_RARP_FRAME_LEN;
}

static uint16_t qk_mmac_count(const qk_mmac_move_t *move)
{
    return move->count < QK_MMAC_CLEAN_VTEPS_MAX ? move->count : (uint16_t)QK_MMAC_CLEAN_VTEPS_MAX;
}

uint32_t qk_ctl_build_multi_mac_clean(uint8_t *frame, uint32_t ltl, const qk_mmac_move_t *move)
{
    memset(frame, 0, QK_MMAC_CLEAN_FRAME_LEN);
    memcpy(frame, QK_MMAC_CLEAN_DMAC, 6);
    memcpy(frame + 6, QK_MMAC_CLEAN_SMAC, 6);
    qk_put_le16(frame + 12, 50);
    frame[14] = 0xAA;
    frame[15] = 0xAA;
    frame[16] = 0x03;
    frame[17] = (uint8_t)(ORVALIS_OUI >> 16);
    frame[18] = (uint8_t)(ORVALIS_OUI >> 8);
    frame[19] = (uint8_t)ORVALIS_OUI;
    qk_put_le16(frame + 20, QK_MMAC_CLEAN_PROTO);
    qk_put_le32(frame + 22, ltl);
    qk_put_le32(frame + 26, move->card);
    uint16_t count = qk_mmac_count(move);
    qk_put_le16(frame + 30, count);
    // The record holds the addresses in network order already.
    for (uint16_t i = 0; i < count; i++)
        memcpy(frame + 34 + 4 * i, &move->vtep[i], 4);
    return QK_MMAC_CLEAN_FRAME_LEN;
}

int qk_ctl_build_bd_inject(uint8_t *buffer, uint32_t length, uint32_t bd, bool tagged)
{
    if (buffer == NULL || length < QK_BD_INJECT_MIN_LEN)
        return -1;
    const uint8_t *inner = buffer + QK_BD_INJECT_HDR_LEN;
    uint8_t dmac[6], smac[6], type[2];
    memcpy(dmac, inner, 6);
    memcpy(smac, inner + 6, 6);
    memcpy(type, inner + 12, 2);
    memset(buffer, 0, QK_BD_INJECT_HDR_LEN);
    memcpy(buffer, dmac, 6);
    memcpy(buffer + 6, smac, 6);
    uint8_t *p = buffer + 12;
    if (tagged) {
        qk_put_be16(p, QK_ETH_P_8021Q);
        qk_put_be16(p + 2, (uint16_t)QK_BD_INJECT_VLAN);
        p += 4;
    }
    memcpy(p, type, 2);
    qk_put_be16(p + 2, (uint16_t)bd);
    return 0;
}

// ---------------------------------------------------------------------------
// Senders
// ---------------------------------------------------------------------------

int qssnet_send_lacp_upstream(uint32_t ltl, const uint8_t *frame, uint32_t length)
{
    uint32_t port = qk_ctl_port_ctldev_first(ltl);
    if (port == 0)
        return 0;
    return qk_queue(port, frame, length, 0);
}

void qssnet_send_ecp_upstream(uint32_t ltl, const uint8_t *frame, uint32_t length, uint32_t vlan)
{
    uint32_t port = qk_ctl_port_ctldev_first(ltl);
    if (port == 0) {
        QK_CTL_DBG("Unable to Enqueue the Packet, Invalid Source PortID\n");
        return;
    }
    QK_CTL_DBG("Enqueuing ECP packet of length %d with Source port %d\n", (int)length, (int)port);
    if (qk_queue(port, frame, length, vlan & 0xFFFF) == 0)
        QK_CTL_DBG("Error Enqueuing ECP packet\n");
}

void qssnet_send_packet(const uint8_t *frame, uint32_t length, uint32_t ltl, uint32_t kind, uint32_t vlan)
{
    uint32_t port;
    if (kind == QK_SEND_PORT_UPLINK) {
        port = qk_ctl_port_uplink(ltl);
    } else if (kind == QK_SEND_PORT_VIRTUAL) {
        port = qk_ctl_port_ctldev_first(ltl);
    } else {
        QK_CTL_ERR("%s: Invalid port type \n", __func__);
        return;
    }
    if (port == 0)
        return;
    qk_queue(port, frame, length, vlan);
}

void qssnet_send_arp_reply(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                           const uint8_t *tmac, uint32_t hw)
{
    QK_CTL_DBG("%s: ltl[%d] sip[%x] tip[%x] vlan[%d] hw[%d]\n", __func__, (int)ltl, sip, tip, (int)vlan, (int)hw);
    uint32_t port = qk_ctl_port_ctldev_only(ltl);
    if (port == 0)
        return;
    QK_CTL_DBG("%s: SIP[%x] DIP[%x] BD[%d] %s portID[%x]\n", __func__, sip, tip, (int)qk_vlan_bd(vlan),
               hw ? "hw " : "", port);
    uint8_t frame[QK_ARP_FRAME_LEN];
    qk_ctl_build_arp_reply(frame, sip, tip, smac, tmac);
    if (qk_queue(port, frame, QK_ARP_FRAME_LEN, vlan) == 0)
        QK_CTL_ERR("Failed to send input pkt (arp_reply) portID[%x] vlan[%d]\n", port, (int)vlan);
}

int qssnet_send_arp_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                            uint32_t hw, const uint8_t *dmac)
{
    QK_CTL_DBG("%s: ltl[%d] sip[%x] tip[%x] vlan[%d] hw[%d]\n", __func__, (int)ltl, sip, tip, (int)vlan, (int)hw);
    uint32_t port = qk_ctl_port_ctldev_first(ltl);
    if (port == 0)
        return 0;
    QK_CTL_DBG("%s: SIP[%x] DIP[%x] BD[%d] %sportID[%x]\n", __func__, sip, tip, (int)qk_vlan_bd(vlan),
               hw ? "hw " : "", port);
    uint8_t frame[QK_ARP_FRAME_LEN];
    qk_ctl_build_arp_request(frame, sip, tip, smac, dmac);
    return qk_queue(port, frame, QK_ARP_FRAME_LEN, vlan);
}

void qssnet_send_mac_move_ltl(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t host_tag)
{
    if (ltl != 10 && ltl != 12 && !(ltl >= 50 && ltl <= 1039))
        return;
    uint32_t port = qk_ctl_port_veth_first(ltl);
    if (port == 0)
        return;
    static const uint8_t zero[6] = {};
    if (mac == NULL || memcmp(mac, zero, 6) == 0) {
        QK_CTL_DBG("Skipping mac_move addr 00:00:00:00:00:00 on port %d\n", (int)port);
        return;
    }
    uint8_t frame[QK_RARP_FRAME_LEN];
    qk_ctl_build_mac_move(frame, mac, vlan, !(host_tag == 1 || vlan == 0));
    qk_queue(port, frame, QK_RARP_FRAME_LEN, host_tag != 0 ? vlan : 0);
}

int qvs_send_bd_packet(uint32_t bd, uint32_t ltl, uint8_t *buffer, uint32_t length)
{
    QK_CTL_DBG("%s: pkt 0x%lx eth_hdr 0x%lx ethvlhdr 0x%lx\n", __func__, (unsigned long)(uintptr_t)buffer,
               (unsigned long)(uintptr_t)buffer, (unsigned long)(uintptr_t)(buffer + QK_BD_INJECT_HDR_LEN));
    if (qk_ctl_build_bd_inject(buffer, length, bd, qk_platform_tag_required() != 0) != 0) {
        QK_CTL_ERR("%s: BD inject packet of %u bytes refused on ltl %d\n", __func__, length, (int)ltl);
        return 0;
    }
    uint32_t port = qk_ctl_port_ctldev_first(ltl);
    if (port == 0) {
        QK_CTL_ERR("%s: Failed to send BD injected packet. No PortID for ltl %d\n", __func__, (int)ltl);
        return 0;
    }
    QK_CTL_DBG("%s: Sending BD inject packet on BD %d VLAN %d portID %d\n", __func__, (int)bd,
               (int)QK_BD_INJECT_VLAN, (int)port);
    if (qk_queue(port, buffer, length, QK_BD_INJECT_VLAN) == 0) {
        QK_CTL_ERR("%s: Send of BD inject packet failed on ltl %d\n", __func__, (int)ltl);
        return 0;
    }
    QK_CTL_DBG("%s: Sent %d byte packet on HWBD %d (internal VLAN %d) ltl %d\n", __func__, (int)length, (int)bd,
               (int)QK_BD_INJECT_VLAN, (int)ltl);
    return 1;
}

// ---------------------------------------------------------------------------
// Multi-MAC clean-up
// ---------------------------------------------------------------------------

// Clean-up senders under way (port events and retry timers): a sender enters
// before it reads the entry's multi-MAC byte, so a port destroy that clears
// the byte and then waits either sees the sender or is seen by it. Never
// closed: the byte of each entry refuses new rounds.
static qk_platform_timer_gate qk_mmac_senders;

void qk_multi_mac_senders_wait(void)
{
    qk_platform_timer_gate_wait(&qk_mmac_senders);
}

static void qk_mmac_retry_timer_cb(uint64_t data)
{
    if (!qk_platform_timer_gate_enter(&qk_mmac_senders))
        return;
    auto *e = reinterpret_cast<qk_port_entry_t *>(data);
    // This timer has run: the entry's slot is free for the next round.
    __atomic_store_n(&e->multi_mac_retry_timer, (int64_t)0, __ATOMIC_SEQ_CST);
    qk_multi_mac_vmotion_retry_hdlr(e);
    qk_platform_timer_gate_leave(&qk_mmac_senders);
}

// Records the move for this host's own MAC table.
static void qk_mmac_record(uint32_t bd, const qk_mmac_move_t *move)
{
    qk_multi_mac_vmotion_cache_node *node = qk_multi_mac_vmotion_cache_node_alloc();
    if (node == NULL)
        return;
    node->hwbd = bd;
    node->state = QK_MMAC_NODE_UNPROCESSED;
    node->module = move->card;
    node->num_vteps = qk_mmac_count(move);
    for (uint32_t i = 0; i < node->num_vteps; i++)
        node->vteps[i] = move->vtep[i];
    qk_multi_mac_vmotion_cache_node_process(node);
}

static void qk_mmac_forget_move(qk_port_entry_t *e)
{
    qk_heap_free(qk_datapath_heap, e->multi_mac_data);
    e->multi_mac_data = NULL;
}

static void qk_mmac_send(uint32_t ltl);

void qvs_send_multi_mac_clean_pkt(uint32_t ltl)
{
    if (!qk_platform_timer_gate_enter(&qk_mmac_senders))
        return;
    qk_mmac_send(ltl);
    qk_platform_timer_gate_leave(&qk_mmac_senders);
}

static void qk_mmac_send(uint32_t ltl)
{
    const char *fn = "qvs_send_multi_mac_clean_pkt";
    QK_CTL_DBG("%s: src_ltl[%d] \n", fn, (int)ltl);
    qk_port_entry_t *e = ltl < QK_PORT_TABLE_SIZE ? qk_get_ltl_port_entry_valid(ltl) : NULL;
    if (e == NULL) {
        QK_CTL_DBG("%s: Port_Entry is NULL for ltl [%d] \n", fn, (int)ltl);
        return;
    }
    if (__atomic_load_n(&e->multi_mac_capable, __ATOMIC_SEQ_CST) == 0 || qk_port_ld(e->vxlan_map_count) == 0 ||
        e->vlan_swbd_map == NULL) {
        QK_CTL_DBG("%s: Not Multi mac for ltl /No vxlan-vlan mappings [%d] \n", fn, (int)ltl);
        return;
    }
    uint32_t card = 0;
    if (qk_get_card_number(0, &card) != 0) {
        QK_CTL_DBG("%s Unable to retrieve HSW card number\n", fn);
        return;
    }
    if (e->multi_mac_data == NULL || e->multi_mac_data->card == card) {
        QK_CTL_DBG("%s Not sending pkts since Multi-Mac port not vmotioned!\n", fn);
        if (e->multi_mac_data != NULL)
            qk_mmac_forget_move(e);
        return;
    }
    const qk_mmac_move_t *move = e->multi_mac_data;
    uint8_t frame[QK_MMAC_CLEAN_FRAME_LEN];
    qk_ctl_build_multi_mac_clean(frame, ltl, move);
    uint16_t count = qk_mmac_count(move);
    QK_CTL_DBG("%s: Num vteps sending in packet %d\n", fn, (int)count);
    for (uint16_t i = 0; i < count; i++)
        QK_CTL_DBG("%s: vtep_ip[%d] : %x \n", fn, (int)i, move->vtep[i]);
    QK_CTL_DBG("Num Mappings:%d\n", (int)qk_port_ld(e->vxlan_map_count));
    bool own_bd = false;
    for (uint32_t vlan = 1; vlan < QK_VLAN_COUNT; vlan++) {
        uint32_t segment = e->vlan_swbd_map[vlan];
        if (segment == 0)
            continue;
        qssnet_send_packet(frame, QK_MMAC_CLEAN_FRAME_LEN, ltl, QK_SEND_PORT_VIRTUAL, vlan);
        QK_CTL_DBG("%s: Sent[ltl:%d] MVQ encap in a vlan[%d] pkt[%u-%u]\n", fn, (int)ltl, (int)vlan,
                   QK_MMAC_CLEAN_FRAME_LEN, QK_MMAC_CLEAN_DATA_LEN);
        uint32_t bd = qk_swbd_to_hwbd(segment);
        if (e->multi_mac_clean_count == 0)
            qk_mmac_record(bd, move);
        if (bd == e->access_hw_bd)
            own_bd = true;
    }
    if (!own_bd) {
        qssnet_send_packet(frame, QK_MMAC_CLEAN_FRAME_LEN, ltl, QK_SEND_PORT_VIRTUAL, 0);
        if (e->multi_mac_clean_count == 0)
            qk_mmac_record(e->access_hw_bd, move);
        QK_CTL_DBG("%s:Pkt sent[ltl:%d] from Access port [%u-%u]\n", fn, (int)ltl, QK_MMAC_CLEAN_FRAME_LEN,
                   QK_MMAC_CLEAN_DATA_LEN);
    }
    e->multi_mac_clean_count++;
    if (e->multi_mac_clean_count < QK_MMAC_CLEAN_ROUNDS) {
        QK_CTL_DBG("%s:Pkts sent[ltl:%d] from Access port in Retry Attempt:%d \n", fn, (int)ltl,
                   (int)e->multi_mac_clean_count);
        qk_platform_timer_t h = qk_platform_timer_start(qk_mmac_retry_timer_cb, reinterpret_cast<uint64_t>(e),
                                                        QK_MMAC_RETRY_US, "qk_multi_mac_vmotion_retry_hdlr");
        // One retry timer per entry: when one is pending already (a port
        // event sent between rounds), it carries the rounds on.
        int64_t none = 0;
        if (h != QK_PLATFORM_TIMER_INVALID &&
            !__atomic_compare_exchange_n(&e->multi_mac_retry_timer, &none, (int64_t)h, false, __ATOMIC_SEQ_CST,
                                         __ATOMIC_SEQ_CST))
            qk_platform_timer_cancel_from_timeout(h);
    } else {
        qk_mmac_forget_move(e);
        e->multi_mac_clean_count = 0;
        QK_CTL_DBG("%s: Packets Retry sent successfully!! Exiting!!\n", fn);
    }
}

int qk_multi_mac_vmotion_retry_hdlr(qk_port_entry_t *entry)
{
    if (entry == NULL) {
        QK_CTL_DBG("%s: NULL Argument in retry handler! Exiting!!\n", __func__);
        return -1;
    }
    qvs_send_multi_mac_clean_pkt(qk_port_key_ltl(entry->ltl));
    return 0;
}
