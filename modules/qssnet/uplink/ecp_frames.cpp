// ECP frames: the relay switch (985), the agent's transmit request (977),
// the check that a received frame is addressed to this host and its
// hand-over to the agent in notification-sized pieces.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "channel/qk_pc_table.h"
#include "ctlframes/qk_ctl_frames.h"
#include "porttable/qk_porttable.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_ecp.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>
#include "uplink/qk_uplink_log.h"


namespace {

bool port_valid(uint32_t ltl)
{
    return ltl < QK_LTL_NUM_PORTS && qk_port_entry_valid(ltl);
}

bool port_mac(uint32_t ltl, uint8_t mac[6])
{
    uint32_t len = 6;
    return qk_get_port_mac_addr(ltl, mac, &len) == 0;
}

// The channel's member record by its LTL.
bool channel_members(uint32_t pc_ltl, qk_channel_members_t *m)
{
    uint32_t index = 0;
    return qk_get_port_pc_entry_index(pc_ltl, &index) == 0 && qk_get_channel_members(index, m) == 0;
}

uint32_t sub_group_count(const qk_channel_members_t &m, uint32_t s)
{
    return m.count[s] < 8 ? m.count[s] : 8;
}

// The port whose MAC a frame to dst leaves with: dst itself, or for a
// channel the first valid member (the channel when sub-group 0 is empty).
bool source_mac_port(uint32_t dst, uint32_t *port)
{
    const char *fn = "qk_ecp_tx_pdu";
    if (!qk_ltl_is_pc(dst)) {
        *port = dst;
        return true;
    }
    qk_channel_members_t m{};
    if (!channel_members(dst, &m)) {
        ECP_DBG("%s : Error fetching PC Members for PC %d\n", fn, (int)dst);
        return false;
    }
    if (m.count[0] == 0) {
        *port = dst;
        return true;
    }
    for (uint32_t s = 0; s < 32; s++)
        for (uint32_t k = 0; k < sub_group_count(m, s); k++) {
            if (port_valid(m.member[s][k])) {
                *port = m.member[s][k];
                return true;
            }
            ECP_DBG("%s : Error fetching Port Entry for LTL %d in PC LTL %d\n", fn, (int)m.member[s][k], (int)dst);
        }
    ECP_DBG("%s : Cant find a Valid Port Entry to Derive DMAC for ECP  LTL %d\n", fn, (int)dst);
    return false;
}

const qk_dpa_op_impl qk_ecp_ops[] = {
    {977, "qk_ecp_tx_pdu", nullptr, nullptr, qk_ecp_tx_pdu, nullptr, QK_ECP_HDR_LEN, 0},
    {985, "qk_ecp_protocol_status", nullptr, qk_ecp_protocol_status, nullptr, nullptr, 4, 0},
};

}  // namespace

uint32_t qk_ecp_init(void)
{
    __atomic_store_n(&ecp_status, 0u, __ATOMIC_RELAXED);
    return qk_dpa_op_register(qk_ecp_ops, (uint32_t)std::size(qk_ecp_ops)) == 0 ? 0 : 1;
}

void qk_ecp_exit(void)
{
    qk_dpa_op_unregister(qk_ecp_ops, (uint32_t)std::size(qk_ecp_ops));
    __atomic_store_n(&ecp_status, 0u, __ATOMIC_RELAXED);
}

uint32_t qk_ecp_protocol_status(uint32_t, void *buf)
{
    if (!buf) {
        ECP_DBG("NULL status value for ECP protocol handling\n");
        return QK_DPA_STATUS_INVALID;
    }
    const uint32_t status = qk_get_host32(static_cast<const uint8_t *>(buf));
    __atomic_store_n(&ecp_status, status, __ATOMIC_RELAXED);
    ECP_DBG("New ECP Protocol Status %d\n", (int)status);
    return QK_DPA_STATUS_OK;
}

// The frame's last four bytes take the trailer (destination, VLAN) that
// routes it when it comes back at the internal port; a frame shorter than
// its headers or than the buffer would put the trailer outside the frame.
uint32_t qk_ecp_tx_pdu(uint32_t, void *buf, uint32_t *count)
{
    const char *fn = "qk_ecp_tx_pdu";
    uint8_t *pdu = static_cast<uint8_t *>(buf);
    uint32_t len = pdu && count ? (uint32_t)(qk_get_host16(pdu + 6) >> 1) : 0;
    if (len == 0) {
        ECP_LOG(QKDEBUG_WARNING, "%s: Input Arg NULL\n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    if (len < QK_ECP_MIN_FRAME || len > QK_ECP_MAX_TX_FRAME || *count < QK_ECP_HDR_LEN + len) {
        ECP_LOG(QKDEBUG_WARNING, "%s: ECP frame of %u bytes in a buffer of %u refused\n", fn, (unsigned)len,
                (unsigned)*count);
        return QK_DPA_STATUS_INVALID;
    }
    ECP_DBG("DPA sent ECP Packet of size %d to transmit\n", (int)len);
    uint32_t dst = qk_get_host32(pdu);
    uint16_t vlan = qk_get_host16(pdu + 4);
    uint8_t *frame = pdu + QK_ECP_HDR_LEN;
    qk_put_host16(frame + len - 4, (uint16_t)dst);
    qk_put_host16(frame + len - 2, vlan);
    if (dst > QK_LTL_LAST_PC || !port_valid(dst)) {
        ECP_DBG("%s : Invalid Destination LTL %d for ECP Packet \n", fn, (int)dst);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t port = 0;
    uint8_t mac[6];
    if (!source_mac_port(dst, &port) || !port_mac(port, mac))
        return QK_DPA_STATUS_INVALID;
    std::memcpy(frame + 6, mac, 6);
    qssnet_send_ecp_upstream(QK_LTL_LACP_INDEX, frame, len, vlan);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_ecp_is_ecp_pdu_for_this_hsw(uint32_t ltl, const uint8_t *dmac, uint32_t *rx_ltl)
{
    const char *fn = "qk_ecp_is_ecp_pdu_for_this_hsw";
    if (!rx_ltl) {
        ECP_DBG("%s : NULL point for real rx ltl \n", fn);
        return 0;
    }
    if (!port_valid(ltl)) {
        ECP_DBG("%s : Error fetching Valid Port Entry for LTL %d\n", fn, (int)ltl);
        return 0;
    }
    *rx_ltl = ltl;
    uint32_t pc_ltl = 0;
    uint8_t mac[6];
    if (qk_get_port_pc_ltl(ltl, &pc_ltl) != 0 || pc_ltl == 0) {
        if (port_mac(ltl, mac) && std::memcmp(mac, dmac, 6) == 0)
            return 1;
        ECP_DBG("%s : ECP Packet DMAC on LTL %d, Does not Match with any Port's Mac Address\n", fn, (int)ltl);
        return 0;
    }
    *rx_ltl = pc_ltl;
    if (!port_valid(pc_ltl)) {
        ECP_DBG("%s : Error fetching Valid PC Port Entry for LTL %d\n", fn, (int)pc_ltl);
        return 0;
    }
    qk_channel_members_t m{};
    if (!channel_members(pc_ltl, &m)) {
        ECP_DBG("%s : Error fetching PC Members for PC %d\n", fn, (int)pc_ltl);
        return 0;
    }
    for (uint32_t s = 0; s < 32; s++) {
        uint32_t n = sub_group_count(m, s);
        for (uint32_t k = 0; k < n; k++) {
            uint32_t member = m.member[s][k];
            if (!port_valid(member) || !port_mac(member, mac)) {
                ECP_DBG("%s : Error fetching Port Entry for LTL %d in RX LTL %d\n", fn, (int)member, (int)ltl);
                continue;
            }
            if (std::memcmp(mac, dmac, 6) == 0)
                return 1;
        }
        if (n)
            ECP_DBG("%s : ECP Packet DMAC on LTL %d, Does not Match with any PC Member's Mac Addresses\n", fn,
                    (int)ltl);
    }
    return 0;
}

uint32_t qk_ecp_rx_piece(uint32_t rx_ltl, uint16_t vlan, const uint8_t *frame, uint32_t len, uint32_t piece,
                         uint8_t *out)
{
    if (len < QK_ECP_MIN_FRAME || len > QK_ECP_MAX_RX_FRAME)
        return 0;
    uint32_t first = piece == 0 ? 0 : QK_ECP_PIECE_BYTES;
    if (piece > 1 || first >= len)
        return 0;
    uint32_t n = len - first < QK_ECP_PIECE_BYTES ? len - first : QK_ECP_PIECE_BYTES;
    bool last = first + n == len;
    std::memset(out, 0, QK_ECP_NOTIFY_MAX);
    qk_put_host32(out, rx_ltl);
    qk_put_host16(out + 4, vlan);
    qk_put_host16(out + 6, (uint16_t)(n << 1 | (last ? 1 : 0)));
    uint8_t *copy = out + QK_ECP_HDR_LEN;
    std::memcpy(copy, frame + first, n);
    // In the copy the ethertype is zero and the ECP sequence number is in
    // host order; both lie in the first piece.
    if (piece == 0) {
        copy[12] = copy[13] = 0;
        qk_put_host16(copy + 16, (uint16_t)(frame[16] << 8 | frame[17]));
    }
    return QK_ECP_HDR_LEN + n + 1;
}

int qk_ecp_notify_rx_frame(uint32_t rx_ltl, uint16_t vlan, const uint8_t *frame, uint32_t len)
{
    const char *fn = "qk_proc_ecp_pdu";
    uint8_t buf[QK_ECP_NOTIFY_MAX];
    for (uint32_t piece = 0; piece < 2; piece++) {
        uint32_t n = qk_ecp_rx_piece(rx_ltl, vlan, frame, len, piece, buf);
        if (n == 0)
            break;
        if (n < QK_ECP_NOTIFY_MAX)
            ECP_DBG("ECP Packet within Notification Limit, Size %d\n", (int)n);
        else
            ECP_DBG("ECP Packet Exceeds Notif Size, Sending this Fragment\n");
        if (qk_dp_send_notify(QK_DP_NOTIFY_ECP_PDU, buf, n) != 0) {
            ECP_DBG("%s Failure Notifying the DPA with size %d\n", fn, (int)n);
            return -1;
        }
    }
    return 0;
}
