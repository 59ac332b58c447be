// Supervisor-bus encapsulation: header words, their CRC and the LLC/SNAP
// outer header.
#include <array>
#include <cstring>

#include "qk_byteorder.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_pipeline_log.h"
#include "uplink/qk_dbus.h"

namespace {

constexpr uint8_t DBUS_OUI[3] = {0x02, 0x5a, 0x3c};
constexpr uint8_t LLC_SNAP = 0xaa;
constexpr uint8_t LLC_UI = 0x03;

using crc_table = std::array<uint16_t, 256>;

const crc_table &dbus_crc_table(void)
{
    static const crc_table table = [] {
        crc_table t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)i;
            for (int b = 0; b < 8; b++)
                c = (c & 1) ? (uint16_t)((c >> 1) ^ 0xa001) : (uint16_t)(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

void qk_dbus_hdr_to_words(const qk_dbus_hdr_t *h, uint32_t w[8])
{
    w[0] = h->source_ltl;
    w[1] = h->dst_ltl;
    w[2] = h->id;
    w[3] = (uint32_t)(h->cos_field & 0xf) | (uint32_t)(h->cos_type & 0xf) << 4 | (uint32_t)(h->dbus_type & 0xf) << 8 |
           (uint32_t)h->frame_status << 12 | (uint32_t)(h->version & 0xf) << 20 |
           (uint32_t)(h->bndl_port & 0xf) << 24 | (uint32_t)(h->rbh & 0xf) << 28;
    w[4] = (uint32_t)(h->source_vlan & 0xfff) | (uint32_t)(h->sequence_num & 0xf) << 12 | (uint32_t)h->frame_len << 16;
    w[5] = h->tv_sec;
    w[6] = h->tv_usec;
    w[7] = h->dbus_crc;
}

void qk_dbus_hdr_from_words(const uint32_t w[8], qk_dbus_hdr_t *h)
{
    h->source_ltl = w[0];
    h->dst_ltl = w[1];
    h->id = w[2];
    h->cos_field = (uint8_t)(w[3] & 0xf);
    h->cos_type = (uint8_t)(w[3] >> 4 & 0xf);
    h->dbus_type = (uint8_t)(w[3] >> 8 & 0xf);
    h->frame_status = (uint8_t)(w[3] >> 12 & 0xff);
    h->version = (uint8_t)(w[3] >> 20 & 0xf);
    h->bndl_port = (uint8_t)(w[3] >> 24 & 0xf);
    h->rbh = (uint8_t)(w[3] >> 28 & 0xf);
    h->source_vlan = (uint16_t)(w[4] & 0xfff);
    h->sequence_num = (uint8_t)(w[4] >> 12 & 0xf);
    h->frame_len = (uint16_t)(w[4] >> 16);
    h->tv_sec = w[5];
    h->tv_usec = w[6];
    h->dbus_crc = w[7];
}

uint16_t qk_dbus_crc16(const uint8_t *data, uint32_t len)
{
    const crc_table &t = dbus_crc_table();
    uint16_t crc = 0xffff;
    for (uint32_t i = 0; i < len; i++)
        crc = (uint16_t)((crc >> 8) ^ t[(crc ^ data[i]) & 0xff]);
    return crc;
}

uint16_t qk_dbus_hdr_crc(const qk_dbus_hdr_t *hdr)
{
    uint32_t w[8];
    qk_dbus_hdr_to_words(hdr, w);
    uint8_t bytes[30] = {};
    for (int i = 0; i < 7; i++)
        for (int b = 0; b < 4; b++)
            bytes[i * 4 + b] = (uint8_t)(w[i] >> (8 * b));
    return qk_dbus_crc16(bytes, sizeof(bytes));
}

void qk_dbus_hdr_write(const qk_dbus_hdr_t *hdr, uint8_t *out)
{
    uint32_t w[8];
    qk_dbus_hdr_to_words(hdr, w);
    for (int i = 0; i < 8; i++)
        qk_put_be32(out + 4 * i, w[i]);
}

void qk_dbus_hdr_read(const uint8_t *in, qk_dbus_hdr_t *hdr)
{
    uint32_t w[8];
    for (int i = 0; i < 8; i++)
        w[i] = qk_get_be32(in + 4 * i);
    qk_dbus_hdr_from_words(w, hdr);
}

void qk_dbus_snap_write(uint8_t *out, const uint8_t dmac[6], const uint8_t smac[6], uint32_t frame_len)
{
    std::memset(out, 0, QK_DBUS_SNAP_LEN);
    std::memcpy(out, dmac, 6);
    std::memcpy(out + 6, smac, 6);
    qk_put_be16(out + 12, (uint16_t)(frame_len - 14));
    out[14] = LLC_SNAP;
    out[15] = LLC_SNAP;
    out[16] = LLC_UI;
    std::memcpy(out + 17, DBUS_OUI, 3);
    qk_put_be16(out + 20, QK_INBAND_ETHERTYPE);
}

int qk_dbus_snap_check(const uint8_t *in, const uint8_t inband_mac[6], const uint8_t sup_macs[2][6],
                       const bool sup_set[2])
{
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (std::memcmp(in, inband_mac, 6) != 0 && std::memcmp(in, bcast, 6) != 0)
        return QK_DBUS_SNAP_BAD_DA;
    bool from_sup = false;
    for (int i = 0; i < 2; i++)
        from_sup = from_sup || (sup_set[i] && std::memcmp(in + 6, sup_macs[i], 6) == 0);
    if (!from_sup)
        return QK_DBUS_SNAP_BAD_SA;
    if (((uint32_t)in[12] << 8 | in[13]) > QK_DBUS_MAX_8023_LEN)
        return QK_DBUS_SNAP_BAD_LEN;
    if (in[14] != LLC_SNAP || in[15] != LLC_SNAP || in[16] != LLC_UI)
        return QK_DBUS_SNAP_BAD_LLC;
    if (((uint32_t)in[20] << 8 | in[21]) != QK_INBAND_ETHERTYPE)
        return QK_DBUS_SNAP_BAD_PROTO;
    return QK_DBUS_SNAP_OK;
}

void qk_dbus_print_hdr(const qk_dbus_hdr_t *h, const char *dir)
{
    if (!__atomic_load_n(&qk_fwd.print_dbus, __ATOMIC_RELAXED))
        return;
    QK_TRACE("Dbus header %s %d bytes\n", dir, (int)QK_DBUS_HDR_LEN);
    QK_TRACE("   source_ltl:   %d (0x%8.8x)\n", (int)h->source_ltl, h->source_ltl);
    QK_TRACE("   dst_ltl:      %d (0x%8.8x)\n", (int)h->dst_ltl, h->dst_ltl);
    QK_TRACE("   id:           %d (%8.8x)\n", (int)h->id, h->id);
    QK_TRACE("   cos_field:    %d\n", h->cos_field);
    QK_TRACE("   cos_type:     %d\n", h->cos_type);
    QK_TRACE("   dbus_type:    %4.4x\n", h->dbus_type);
    QK_TRACE("   frame_status: %d\n", h->frame_status);
    QK_TRACE("   version    :  %d\n", h->version);
    QK_TRACE("   bndl_port:    %d\n", h->bndl_port);
    QK_TRACE("   rbh:          %d\n", h->rbh);
    QK_TRACE("   source_vlan:  %d\n", h->source_vlan);
    QK_TRACE("   sequence_num: %d\n", h->sequence_num);
    QK_TRACE("   frame_len:    %d\n", h->frame_len);
    QK_TRACE("   tv_sec:       %d\n", (int)h->tv_sec);
    QK_TRACE("   tv_usec:      %d\n", (int)h->tv_usec);
    QK_TRACE("   dbus_crc:     %d\n", (int)h->dbus_crc);
}
