// The LACPDU codec, built into the daemon and into the data path: actor,
// partner, collector and terminator TLVs behind the slow-protocols header,
// big-endian on the wire.
#include <cstring>

#include <hsw/qk_lacp_pdu.h>
#include <hsw/qkdebug_level.h>

#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define PDU_LOG(level, ...) QK_LOG(qk_debug_print_qk_lacp_pdu_utils, (level), __VA_ARGS__)

// Destination address that qk_lacp_check_sanity requires in the first six bytes of a received
// frame.
const uint8_t lacp_proto_mac[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};

namespace {

constexpr uint8_t LACP_SUBTYPE = 1, MARKER_SUBTYPE = 2, LACP_VERSION = 1;
// INFO_LEN covers the whole TLV: type 1, length 1, fields 2+6+2+2+2+1 = 15, and 3 reserved bytes,
// 20 in all. COLLECTOR_LEN likewise is 1+1+2+12 = 16.
constexpr uint8_t INFO_LEN = 20, COLLECTOR_LEN = 16;
// Two 6-byte addresses and the 2-byte ethertype, so frame[HDR_LEN] is the subtype and
// frame[HDR_LEN + 1] the version.
constexpr uint32_t HDR_LEN = 14;

// The size alone decides the conversion: 2, 4 and 8 bytes become host-order integers, while other
// sizes, such as a 6-byte MAC, keep their wire order. Bounds and null pointers are not checked
// here; lacp_pkt_dec_val does that before it calls.
int lacp_util_dec_val(const uint8_t *from, void *out, uint32_t size)
{
    switch (size) {
    case 2: {
        uint16_t v = qk_get_be16(from);
        std::memcpy(out, &v, 2);
        break;
    }
    case 4: {
        uint32_t v = qk_get_be32(from);
        std::memcpy(out, &v, 4);
        break;
    }
    case 8: {
        uint64_t v = qk_get_be64(from);
        std::memcpy(out, &v, 8);
        break;
    }
    default: std::memcpy(out, from, size); break;
    }
    return 0;
}

// Writes reserved bytes as zero. On a shortfall the cursor and the remaining count stay as they
// were.
int enc_zero(uint8_t **cur, uint32_t *rem, uint32_t size)
{
    if (*rem < size) {
        PDU_LOG(QKDEBUG_WARNING, "Insufficient space in packet : rem_len %u: size %u \n", *rem, size);
        return -1;
    }
    std::memset(*cur, 0, size);
    *cur += size;
    *rem -= size;
    return 0;
}

// Writes one complete 20-byte actor or partner TLV; the two differ only in type.
int enc_info(uint8_t **cur, uint32_t *rem, uint8_t type, const qk_lacp_port_info &i)
{
    uint8_t len = INFO_LEN;
    // The table order is the wire order, and each size also picks the byte swap in
    // lacp_pkt_enc_val. Reordering a row or changing a size changes the PDU layout.
    const struct {
        const void *v;
        uint32_t size;
    } vals[] = {{&type, 1}, {&len, 1}, {&i.sys_priority, 2}, {i.sys_mac, 6}, {&i.key, 2},
                {&i.port_priority, 2}, {&i.port_number, 2}, {&i.state, 1}};
    for (const auto &v : vals) {
        int rc = lacp_pkt_enc_val(cur, rem, v.v, v.size);
        if (rc != 0) {
            PDU_LOG(QKDEBUG_WARNING, "Failed to encode PDU , rem_len %u\n", *rem);
            return rc;
        }
    }
    // The fields end at byte 17; these 3 reserved bytes bring the TLV to the 20 announced in its
    // length byte.
    return enc_zero(cur, rem, 3);
}

// Type (not checked), length 20 and the seven fields.
int dec_info(const uint8_t **cur, uint32_t *rem, qk_lacp_port_info *i)
{
    uint8_t type = 0, len = 0;
    // Only 17 bytes are consumed. The 3 reserved bytes that enc_info writes are left for the
    // caller to step over before the next TLV.
    struct {
        void *v;
        uint32_t size;
    } vals[] = {{&type, 1}, {&len, 1}, {&i->sys_priority, 2}, {i->sys_mac, 6}, {&i->key, 2},
                {&i->port_priority, 2}, {&i->port_number, 2}, {&i->state, 1}};
    for (uint32_t k = 0; k < sizeof vals / sizeof vals[0]; k++) {
        int rc = lacp_pkt_dec_val(cur, rem, vals[k].v, vals[k].size);
        if (rc != 0) {
            PDU_LOG(QKDEBUG_WARNING, "Failed to decode PDU: rem_len %u\n", *rem);
            return rc;
        }
        // Row 1 has just filled len, so a wrong length stops the decode before any field of *i is
        // written. Running out of bytes later can leave *i partly filled.
        if (k == 1 && len != INFO_LEN) {
            PDU_LOG(QKDEBUG_WARNING, "Bad PDU: rem_len %u: val %u\n", *rem, (unsigned)INFO_LEN);
            return -1;
        }
    }
    return 0;
}

// The format string comes from the caller and must take exactly these arguments in this order.
// State 0x3d, for example, prints agg=1 insync=1 coll=1 dis=1 active=1 short_timeout=0.
void dump(const char *fmt, uint32_t ltl, uint8_t dir, const qk_lacp_port_info &i)
{
    uint8_t s = i.state;
    PDU_LOG(QKDEBUG_DEBUG, fmt, (int)ltl, dir ? "TX" : "RX", s, (s >> 2) & 1, (s >> 3) & 1, (s >> 4) & 1,
            (s >> 5) & 1, s & 1, (s >> 1) & 1, i.port_priority, i.port_number, i.key);
}

int qk_lacp_check_sanity(const uint8_t *frame, int frame_length)
{
    const char *fn = "qk_lacp_check_sanity";
    // The exact length is tested first because the fixed offsets read below rely on it.
    if (frame_length != (int)QK_LACP_FRAME_LEN) {
        PDU_LOG(QKDEBUG_WARNING, "%s: Got pkt_len=%d LACP_PDU len=%d \n", fn, frame_length, (int)QK_LACP_FRAME_LEN);
        return -1;
    }
    if (std::memcmp(frame, lacp_proto_mac, 6) != 0) {
        PDU_LOG(QKDEBUG_WARNING, "%s: LACP dmac not correct \n", fn);
        return -1;
    }
    if (qk_get_be16(frame + 12) != QK_LACP_ETHERTYPE) {
        PDU_LOG(QKDEBUG_WARNING, "%s: proto type not correct \n", fn);
        return -1;
    }
    uint8_t subtype = frame[HDR_LEN];
    // A marker frame passes only when its first TLV type is 1; a marker response is refused. A
    // marker that passes still meets the length-20 test of dec_info when qk_lacp_decode_pdu goes
    // on.
    if (subtype == MARKER_SUBTYPE) {
        if (frame[HDR_LEN + 2] != 1) {
            PDU_LOG(QKDEBUG_WARNING, "%s: Received marker response packet.We donot run marker generator.", fn);
            return -1;
        }
    } else if (subtype != LACP_SUBTYPE) {
        PDU_LOG(QKDEBUG_WARNING, "%s: Not a marker packet either. position: %d\n", fn, subtype);
        return -1;
    }
    // Another version is only logged; the frame is still accepted.
    if (frame[HDR_LEN + 1] != LACP_VERSION)
        PDU_LOG(QKDEBUG_WARNING, "%s: version %d not correct \n", fn, frame[HDR_LEN + 1]);
    return 0;
}

}  // namespace

// Appends one value and moves the cursor. Each failure returns before anything is written, so
// cursor and remaining count still describe the last good position.
int lacp_pkt_enc_val(uint8_t **cursor, uint32_t *remaining, const void *value, uint32_t size)
{
    if (!cursor || !remaining || !value || size == 0)
        return -1;
    if (!*cursor) {
        PDU_LOG(QKDEBUG_WARNING, "Failed to encode LACP PDU\n");
        return -1;
    }
    if (size > *remaining) {
        PDU_LOG(QKDEBUG_WARNING, "No space in LACP PDU to get value of val_size %u: rem_len %u:\n", size, *remaining);
        return -1;
    }
    uint8_t *p = *cursor;
    // Values of 2, 4 or 8 bytes must be host-order integers: 0x1234 goes out as 12 34. A byte
    // string of one of these lengths would be swapped too on a little-endian host. The memcpy into
    // a local avoids any alignment demand on value.
    switch (size) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, value, 2);
        qk_put_be16(p, v);
        break;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, value, 4);
        qk_put_be32(p, v);
        break;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, value, 8);
        qk_put_be64(p, v);
        break;
    }
    default: std::memcpy(p, value, size); break;
    }
    *cursor += size;
    *remaining -= size;
    return 0;
}

// Mirror of lacp_pkt_enc_val: the bounds are checked here, the conversion is left to
// lacp_util_dec_val, and the cursor moves only on success.
int lacp_pkt_dec_val(const uint8_t **cursor, uint32_t *remaining, void *out, uint32_t size)
{
    if (!cursor || !remaining || !out || size == 0)
        return -1;
    if (!*cursor) {
        PDU_LOG(QKDEBUG_WARNING, "Failed to decode LACP PDU\n");
        return -1;
    }
    if (size > *remaining) {
        PDU_LOG(QKDEBUG_WARNING, "No space in LACP PDU to get value of val_size %u: rem_len %u:\n", size, *remaining);
        return -1;
    }
    lacp_util_dec_val(*cursor, out, size);
    *cursor += size;
    *remaining -= size;
    return 0;
}

// Fills the PDU from the subtype byte on; the 14-byte Ethernet header is the caller's. The steps
// write 2 + 20 + 20 + 16 + 2 + 50 = 110 bytes. A failure part way leaves body partly written.
int qk_lacp_encode_pdu(const qk_lacp_pdu_info *info, uint8_t *body, int length)
{
    if (length != (int)QK_LACP_PDU_LEN) {
        PDU_LOG(QKDEBUG_WARNING, "%s:Invalid length %d\n", "qk_lacp_encode_pdu", length);
        return -1;
    }
    if (!info || !body)
        return -1;
    uint8_t *cur = body;
    uint32_t rem = (uint32_t)length;
    uint8_t subtype = LACP_SUBTYPE, version = LACP_VERSION;
    int rc;
    if ((rc = lacp_pkt_enc_val(&cur, &rem, &subtype, 1)) != 0 || (rc = lacp_pkt_enc_val(&cur, &rem, &version, 1)) != 0) {
        PDU_LOG(QKDEBUG_WARNING, "Failed to encode PDU , rem_len %u\n", rem);
        return rc;
    }
    // TLV type 1 is the actor and 2 the partner; the decoder relies on this order, since it does
    // not check the type.
    if ((rc = enc_info(&cur, &rem, 1, info->actor)) != 0 || (rc = enc_info(&cur, &rem, 2, info->partner)) != 0)
        return rc;
    // Collector TLV: type, length and a max delay of 0 take 4 bytes, and the 12 zero bytes below
    // complete its 16.
    uint8_t ctype = 3, clen = COLLECTOR_LEN;
    uint16_t max_delay = 0;
    if ((rc = lacp_pkt_enc_val(&cur, &rem, &ctype, 1)) != 0 || (rc = lacp_pkt_enc_val(&cur, &rem, &clen, 1)) != 0 ||
        (rc = lacp_pkt_enc_val(&cur, &rem, &max_delay, 2)) != 0) {
        PDU_LOG(QKDEBUG_WARNING, "Failed to encode PDU , rem_len %u\n", rem);
        return rc;
    }
    if (enc_zero(&cur, &rem, 12) != 0)
        return -1;
    // The terminator TLV has type 0 and length 0, so the same zero byte is written twice.
    uint8_t zero = 0;
    if ((rc = lacp_pkt_enc_val(&cur, &rem, &zero, 1)) != 0 || (rc = lacp_pkt_enc_val(&cur, &rem, &zero, 1)) != 0) {
        PDU_LOG(QKDEBUG_WARNING, "Failed to encode PDU , rem_len %u\n", rem);
        return rc;
    }
    return enc_zero(&cur, &rem, 50);
}

int qk_lacp_decode_pdu(uint32_t ltl, uint8_t direction, const uint8_t *frame, int frame_length,
                       qk_lacp_pdu_info *out)
{
    // The null tests come first, so the sanity check never reads through a null frame.
    if (!frame || !out || qk_lacp_check_sanity(frame, frame_length) != 0) {
        PDU_LOG(QKDEBUG_WARNING, "Sanity checks on LACP PDU failed\n");
        return -1;
    }
    // Starts at the type byte of the actor TLV, just past subtype and version.
    const uint8_t *cur = frame + HDR_LEN + 2;
    uint32_t rem = QK_LACP_FRAME_LEN - HDR_LEN - 2;
    // Decoding goes into a local that is copied to *out only at the end, so a failed decode leaves
    // the caller's structure unchanged.
    qk_lacp_pdu_info info{};
    int rc = dec_info(&cur, &rem, &info.actor);
    if (rc != 0)
        return rc;
    dump("(LTL %d, DIR %s) : Actorstate=%x agg=%d insync=%d coll=%d dis=%d active=%d short_timeout=%x Port ID "
         "(0x%x.0x%x), Key (%d)\n",
         ltl, direction, info.actor);
    // Steps over the actor's reserved bytes: 17 decoded plus 3 skipped is the full 20, which puts
    // the cursor on the partner's type byte. Collector and terminator are not read at all.
    cur += 3;
    rem -= 3;
    if ((rc = dec_info(&cur, &rem, &info.partner)) != 0)
        return rc;
    dump("(LTL %d, DIR %s) :Partnerstate=%x agg=%d insync=%d coll=%d dis=%d active=%d short_timeout=%x Port ID "
         "(0x%x.0x%x), Key (%d)\n\n",
         ltl, direction, info.partner);
    *out = info;
    return 0;
}
