// Discovery announcements: the four TLVs (device ID, addresses, port ID,
// capabilities) behind the LLC/SNAP header, the checksum, and the trailer
// naming the uplink the frame is for.
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "ctlframes/qk_ctl_frames.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_porttable.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_knp.h"

#include <hsw/qk_ltl.h>
#include "uplink/qk_uplink_log.h"

const uint8_t qk_knp_dmac[6] = {0x03, 0x5a, 0x3c, 0x99, 0x99, 0x99};
uint8_t qk_knp_pkt_buf[QK_KNP_BUF_LEN];

namespace {

constexpr uint8_t KNP_OUI[3] = {0x02, 0x5a, 0x3c};
constexpr uint8_t KNP_VERSION = 2;
constexpr uint8_t KNP_TTL = 180;
constexpr uint16_t TLV_DEVICE_ID = 1, TLV_ADDRESSES = 2, TLV_PORT_ID = 3, TLV_CAPABILITIES = 4;
constexpr uint32_t TLV_HDR = 4;
constexpr uint32_t ADDRESSES_LEN = 17, CAPABILITIES_LEN = 8;
constexpr uint32_t CKSUM_FROM = 22;

// One slot per TLV, each written whole and then packed behind the header.
struct knp_data_t {
    uint8_t device_id[TLV_HDR + QK_KNP_NAME_LEN];
    uint8_t addresses[ADDRESSES_LEN];
    uint8_t port_id[TLV_HDR + QK_KNP_NAME_LEN];
    uint8_t capabilities[CAPABILITIES_LEN];
};
knp_data_t knp_data;
uint8_t knp_hdr[QK_KNP_HDR_LEN];

// A TLV of a NUL-terminated text of at most max bytes (unterminated: all max).
uint32_t text_tlv(uint8_t *slot, uint16_t type, const char *text, uint32_t max)
{
    uint32_t n = (uint32_t)strnlen(text, max);
    qk_put_be16(slot, type);
    qk_put_be16(slot + 2, (uint16_t)(n + TLV_HDR));
    std::memcpy(slot + TLV_HDR, text, n);
    return n + TLV_HDR;
}

}  // namespace

void qk_knp_populate_data(const qk_knp_port_info *rec, uint32_t *len)
{
    const char *fn = "qk_knp_populate_data";
    std::memset(&knp_data, 0, sizeof(knp_data));
    uint32_t total = text_tlv(knp_data.device_id, TLV_DEVICE_ID, rec->dvs_name, QK_KNP_NAME_LEN);
    KNP_DBG("%s:%d KNP Device ID : %d, Name: %.*s, Length: %d\n", fn, __LINE__, TLV_DEVICE_ID,
            (int)(total - TLV_HDR), rec->dvs_name, (int)total);

    uint8_t *a = knp_data.addresses;
    qk_put_be16(a, TLV_ADDRESSES);
    qk_put_be16(a + 2, ADDRESSES_LEN);
    qk_put_be32(a + 4, 1);  // one address
    a[8] = 1;               // NLPID
    a[9] = 1;
    a[10] = 0xcc;           // IPv4
    qk_put_be16(a + 11, 4);
    std::memcpy(a + 13, &rec->mgmt_ip, 4);
    total += ADDRESSES_LEN;
    KNP_DBG("%s:%d KNP Addr Type: %d, Length: %d, Num addr: %d Value version: %d, ttl: %d, protocol: %x, ip addr: "
            "%d\n",
            fn, __LINE__, TLV_ADDRESSES, (int)ADDRESSES_LEN, 1, KNP_VERSION, KNP_TTL, 0xcc, (int)rec->mgmt_ip);

    uint32_t port_len = text_tlv(knp_data.port_id, TLV_PORT_ID, rec->port_id, QK_KNP_PORT_ID_LEN);
    total += port_len;
    KNP_DBG("%s:%d KNP Port ID : %d, Name: %.*s, Length: %d\n", fn, __LINE__, TLV_PORT_ID, (int)(port_len - TLV_HDR),
            rec->port_id, (int)port_len);

    uint8_t *c = knp_data.capabilities;
    qk_put_be16(c, TLV_CAPABILITIES);
    qk_put_be16(c + 2, CAPABILITIES_LEN);
    qk_put_be32(c + 4, rec->capabilities);
    total += CAPABILITIES_LEN;
    KNP_DBG("%s:%d KNP Capabilities : %d, Val: %04x, Length: %d\n", fn, __LINE__, TLV_CAPABILITIES,
            (unsigned)rec->capabilities, (int)CAPABILITIES_LEN);
    *len = total;
}

int qk_knp_populate_header_fields(uint32_t ltl, uint32_t tlv_len)
{
    std::memset(knp_hdr, 0, sizeof(knp_hdr));
    std::memcpy(knp_hdr, qk_knp_dmac, 6);
    uint32_t mac_len = 6;
    if (qk_get_port_mac_addr(ltl, knp_hdr + 6, &mac_len) != 0) {
        KNP_DBG("%s:Failed to get Source MAC for LTL %d\n", "qk_knp_populate_header_fields", (int)ltl);
        return -1;
    }
    qk_put_be16(knp_hdr + 12, (uint16_t)(12 + tlv_len));
    knp_hdr[14] = 0xaa;
    knp_hdr[15] = 0xaa;
    knp_hdr[16] = 0x03;
    std::memcpy(knp_hdr + 17, KNP_OUI, 3);
    qk_put_be16(knp_hdr + 20, QK_KNP_PROTOCOL);
    knp_hdr[22] = KNP_VERSION;
    knp_hdr[23] = KNP_TTL;
    return 0;
}

// 16-bit big-endian words summed; an odd last byte counts as a signed byte.
uint16_t qk_knp_checksum(const uint8_t *bytes, uint32_t len)
{
    uint32_t s = qk_csum_add(0, bytes, len & ~1u);
    // A negative byte is added as its ones' complement (0xffff + b).
    if (len & 1)
        s += (int8_t)bytes[len - 1] < 0 ? 0xffffu + (int8_t)bytes[len - 1] : bytes[len - 1];
    return qk_csum_finish(s);
}

uint32_t qk_knp_formulate_packet(uint32_t ltl)
{
    std::memset(qk_knp_pkt_buf, 0, sizeof(qk_knp_pkt_buf));
    std::memcpy(qk_knp_pkt_buf, knp_hdr, QK_KNP_HDR_LEN);
    uint32_t off = QK_KNP_HDR_LEN;
    for (const uint8_t *tlv : {knp_data.device_id, knp_data.addresses, knp_data.port_id, knp_data.capabilities}) {
        uint32_t n = qk_get_be16(tlv + 2);
        std::memcpy(qk_knp_pkt_buf + off, tlv, n);
        off += n;
    }
    qk_put_be32(qk_knp_pkt_buf + off, ltl);
    uint16_t sum = qk_knp_checksum(qk_knp_pkt_buf + CKSUM_FROM, off - CKSUM_FROM);
    qk_put_be16(knp_hdr + 24, sum);
    std::memcpy(qk_knp_pkt_buf, knp_hdr, QK_KNP_HDR_LEN);
    KNP_DBG(" Checksum value : %04x\n", (unsigned)sum);
    const uint32_t total = off + QK_KNP_TRAILER_LEN;
    const char *fn = "qk_knp_formulate_packet";
    KNP_DBG("%s:%d\tKNP packet: \n", fn, __LINE__);
    for (uint32_t i = 0; i < total; i += 8) {
        const uint8_t *b = qk_knp_pkt_buf + i;
        KNP_DBG("%s:%d\t%02x %02x %02x %02x %02x %02x %02x %02x\n", fn, __LINE__, b[0], b[1], b[2], b[3], b[4], b[5],
                b[6], b[7]);
    }
    return total;
}

void qk_knp_send_packet_to_scheduler(uint32_t ltl, uint32_t len)
{
    uint32_t vlan = 0;
    if (qk_get_port_native_vlan(ltl, &vlan) != 0) {
        KNP_LOG(QKDEBUG_ERROR, "Did not get a valid native vlan\n");
        return;
    }
    KNP_DBG("%s:%d KNP Packet sent on vlan %d\n", "qk_knp_send_packet_to_scheduler", __LINE__, (int)vlan);
    qssnet_send_packet(qk_knp_pkt_buf, len, QK_LTL_LACP_INDEX, QK_SEND_PORT_VIRTUAL, vlan);
}

uint32_t qk_knp_tx_pdu(uint32_t ltl, void *buf)
{
    if (!buf)
        return (uint32_t)-1;
    const qk_knp_port_info *rec = static_cast<const qk_knp_port_info *>(buf);
    std::memset(qk_knp_pkt_buf, 0, sizeof(qk_knp_pkt_buf));
    uint32_t tlv_len = 0;
    qk_knp_populate_data(rec, &tlv_len);
    if (qk_knp_populate_header_fields(ltl, tlv_len) != 0)
        return (uint32_t)-1;
    uint32_t len = qk_knp_formulate_packet(ltl);
    qk_knp_send_packet_to_scheduler(ltl, len);
    return 0;
}

namespace {

const qk_dpa_op_impl qk_knp_ops[] = {
    {1114, "qk_knp_tx_pdu", nullptr, qk_knp_tx_pdu, nullptr, nullptr, (uint32_t)sizeof(qk_knp_port_info), 0},
};

}  // namespace

uint32_t qk_knp_init(void)
{
    return qk_dpa_op_register(qk_knp_ops, (uint32_t)std::size(qk_knp_ops)) == 0 ? 0 : 1;
}

void qk_knp_exit(void)
{
    qk_dpa_op_unregister(qk_knp_ops, (uint32_t)std::size(qk_knp_ops));
}

// Routes a discovery frame that operation 1114 injected at the internal port
// by its trailer. Only those frames carry one: a frame from any other port
// (a virtual machine's among them) is never routed by its last bytes.
uint32_t qk_proc_knp_packet(qk_packet_context *ctx)
{
    const char *fn = "qk_proc_knp_packet";
    if (!ctx || !ctx->platform_pkt || !qk_platform_packet_mac_header(ctx->platform_pkt)) {
        KNP_LOG(QKDEBUG_ERROR, " Could not retrieve data in KNP packet\n");
        return 1;
    }
    if (ctx->src_ltl != QK_LTL_LACP_INDEX) {
        KNP_DBG("%s: %d KNP packet from LTL %d carries no route, dropped\n", fn, __LINE__, (int)ctx->src_ltl);
        return 1;
    }
    uint32_t len = ctx->len;
    if (len <= 3 || len > QK_KNP_BUF_LEN)
        return 1;
    uint8_t work[QK_KNP_BUF_LEN];
    if (qk_platform_copy_unmapped(work, len, 0, ctx->platform_pkt) != 0)
        return 1;
    uint32_t dst = len < QK_KNP_TRAILER_LEN + 1 ? (uint32_t)-1
                                                : (uint32_t)work[len - 4] << 24 | (uint32_t)work[len - 3] << 16 |
                                                      (uint32_t)work[len - 2] << 8 | work[len - 1];
    ctx->dest_ltl = dst;
    if (dst > QK_LTL_LAST_PC || !qk_port_entry_valid(dst)) {
        KNP_DBG("%s: %d No Port Entry Found for LTL\n", fn, __LINE__);
        return 1;
    }
    uint32_t vlan = 0;
    if (qk_get_port_native_vlan(dst | QK_PORT_KEY_ACTUAL, &vlan) == 0)
        ctx->vlan = (uint16_t)vlan;
    if (qk_platform_set_pkt_len(ctx->platform_pkt, len - QK_KNP_TRAILER_LEN) != 0)
        KNP_DBG("%s: %d Set packet length failed \n", fn, __LINE__);
    else
        ctx->len = len - QK_KNP_TRAILER_LEN;
    KNP_DBG("%s : %d Destination ltl is %d Packet Length: %d Buffer Length: %d\n", fn, __LINE__, (int)dst,
            (int)ctx->len, (int)qk_platform_packet_buffer_length(ctx->platform_pkt));
    return 0;
}
