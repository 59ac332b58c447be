// The LACPDU codec: actor, partner, collector and terminator TLVs of the
// slow protocols' LACP subtype, big-endian on the wire.
#include <cstring>

#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_lacp.h"

#define LACP_LOG(level, ...) QK_LOG(qk_debug_print_qklacp, (level), __VA_ARGS__)

const uint8_t qk_lacp_dmac[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};

namespace {

constexpr uint8_t SUBTYPE_LACP = 1;
constexpr uint8_t LACP_VERSION = 1;
constexpr uint8_t TLV_ACTOR = 1, TLV_PARTNER = 2, TLV_COLLECTOR = 3, TLV_TERMINATOR = 0;
constexpr uint8_t INFO_LEN = 20, COLLECTOR_LEN = 16;
constexpr uint32_t ACTOR_OFF = 2, PARTNER_OFF = 22, COLLECTOR_OFF = 42, TERMINATOR_OFF = 58;

// A 20-byte actor or partner TLV.
void put_info(uint8_t *p, uint8_t type, const qk_lacp_port_info &i)
{
    p[0] = type;
    p[1] = INFO_LEN;
    qk_put_be16(p + 2, i.sys_priority);
    std::memcpy(p + 4, i.sys_mac, 6);
    qk_put_be16(p + 10, i.key);
    qk_put_be16(p + 12, i.port_priority);
    qk_put_be16(p + 14, i.port_number);
    p[16] = i.state;
}

bool get_info(const uint8_t *p, uint8_t type, qk_lacp_port_info *i)
{
    if (p[0] != type || p[1] != INFO_LEN)
        return false;
    *i = qk_lacp_port_info{};
    i->sys_priority = qk_get_be16(p + 2);
    std::memcpy(i->sys_mac, p + 4, 6);
    i->key = qk_get_be16(p + 10);
    i->port_priority = qk_get_be16(p + 12);
    i->port_number = qk_get_be16(p + 14);
    i->state = p[16];
    return true;
}

}  // namespace

int qk_lacp_encode_pdu(const qk_lacp_pdu_info *info, uint8_t *buf, uint32_t len)
{
    if (!info || !buf || len != QK_LACP_PDU_LEN)
        return -1;
    std::memset(buf, 0, QK_LACP_PDU_LEN);
    buf[0] = SUBTYPE_LACP;
    buf[1] = LACP_VERSION;
    put_info(buf + ACTOR_OFF, TLV_ACTOR, info->actor);
    put_info(buf + PARTNER_OFF, TLV_PARTNER, info->partner);
    buf[COLLECTOR_OFF] = TLV_COLLECTOR;
    buf[COLLECTOR_OFF + 1] = COLLECTOR_LEN;  // collector max delay 0
    buf[TERMINATOR_OFF] = TLV_TERMINATOR;
    return 0;
}

int qk_lacp_decode_pdu(uint32_t ltl, uint32_t dir, const uint8_t *frame, uint32_t len, qk_lacp_pdu_info *out)
{
    const char *fn = "qk_lacp_decode_pdu";
    if (!frame || !out || len != QK_LACP_FRAME_LEN) {
        LACP_LOG(QKDEBUG_DEBUG, "%s: LTL %d DIR %d: frame of %u bytes is no LACP PDU\n", fn, (int)ltl, (int)dir,
                 (unsigned)len);
        return -1;
    }
    if (std::memcmp(frame, qk_lacp_dmac, 6) != 0 || qk_get_be16(frame + 12) != QK_LACP_ETHERTYPE) {
        LACP_LOG(QKDEBUG_DEBUG, "%s: LTL %d DIR %d: not a slow-protocols frame\n", fn, (int)ltl, (int)dir);
        return -1;
    }
    const uint8_t *pdu = frame + 14;
    qk_lacp_pdu_info info{};
    if (pdu[0] != SUBTYPE_LACP || !get_info(pdu + ACTOR_OFF, TLV_ACTOR, &info.actor) ||
        !get_info(pdu + PARTNER_OFF, TLV_PARTNER, &info.partner)) {
        LACP_LOG(QKDEBUG_DEBUG, "%s: LTL %d DIR %d: undecodable LACPDU\n", fn, (int)ltl, (int)dir);
        return -1;
    }
    *out = info;
    return 0;
}
