// Option 82 (relay agent information): added to a client request that
// snooping or the relay forwards, naming the client's port and this
// switch; stripped from a server reply before it reaches the client. Both
// walk the options within the message and recompute the UDP checksum.
#include <cstdio>
#include <cstring>

#include "card/qk_card.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_port_stage_inline.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "qk_csum.h"
#include "qk_mactext.h"

namespace {

constexpr uint32_t BOOTP_COOKIE = 236, BOOTP_OPTIONS = 240;
constexpr uint8_t OPT_PAD = 0, OPT_AGENT_INFO = 82, OPT_END = 255;
constexpr uint32_t AGENT_INFO_LEN = 104, AGENT_INFO_ALL = 2 + AGENT_INFO_LEN;
constexpr uint32_t CIRCUIT_LEN = 80, REMOTE_LEN = 20;
static_assert(2 + CIRCUIT_LEN + 2 + REMOTE_LEN == AGENT_INFO_LEN);

// The message's layout in the mapped frame: the IPv4 header, the UDP
// header and the BOOTP message of len bytes (within the UDP length and the
// frame).
struct dhcp_msg {
    uint8_t *ip;
    uint8_t *udp;
    uint8_t *bootp;
    uint32_t len;
};

// The whole frame mapped and writable, and the message's bytes found.
bool message(qk_packet_context *ctx, dhcp_msg *m)
{
    if (!ctx->platform_pkt || ctx->l4_offset <= ctx->l3_offset || (uint32_t)ctx->l4_offset + 8 > ctx->len)
        return false;
    if (ctx->mapped_len < ctx->len || !qk_platform_packet_is_writable(ctx->platform_pkt))
        qk_packet_map_len(ctx, ctx->len);
    uint8_t *mac = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    if (!mac || ctx->mapped_len < ctx->len || !qk_platform_packet_is_writable(ctx->platform_pkt))
        return false;
    m->ip = mac + ctx->l3_offset;
    m->udp = mac + ctx->l4_offset;
    m->bootp = m->udp + 8;
    const uint32_t ulen = qk_get_be16(m->udp + 4);
    if (ulen < 8 || (uint32_t)ctx->l4_offset + ulen > ctx->len)
        return false;
    m->len = ulen - 8;
    return true;
}

void udp_checksum(qk_packet_context *ctx, const dhcp_msg &m)
{
    const uint32_t ulen = qk_get_be16(m.udp + 4);
    m.udp[6] = m.udp[7] = 0;
    const uint16_t c = qk_csum_finish((uint64_t)qk_csum_pseudo4(m.ip, 17, ulen) + qk_csum_add(0, m.udp, ulen));
    qk_put_be16(m.udp + 6, qk_csum_udp_wire(c));
    if (qk_platform_packet_is_must_csum(ctx->platform_pkt) == 1) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Disabling csum offload.\n", "qk_dhcps_udp_checksum");
        qk_platform_packet_clear_must_csum(ctx->platform_pkt);
    }
}

void reparse(qk_packet_context *ctx)
{
    ctx->parsed_mask &= QK_HF_L2;
    qk_packet_parse_header(ctx, ctx->match_mask | QK_HF_DHCP);
}

// The option 82 value for the request's port: false when it cannot be made.
bool agent_info(qk_packet_context *ctx, uint8_t *value)
{
    const char *fn = "qk_dhcps_add_opt82_one_pkt";
    const uint32_t ltl = ctx->src_ltl;
    qk_port_entry_t *e = ltl < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: No port entry found for LTL\n", fn);
        return false;
    }
    char circuit[CIRCUIT_LEN] = {};
    if (e->dhcp_option82[0] != 0) {
        memcpy(circuit, e->dhcp_option82, CIRCUIT_LEN);
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: User defined string <%.80s> found in the port entry\n", fn, circuit);
    } else {
        uint32_t ifx = 0;
        if (qk_get_port_veth_if_index(ltl, &ifx) != 0) {
            DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_PORT_INFO_FAIL %s: could not get port info - i.e Veth name \n", fn);
            return false;
        }
        if (ifx == 0) {
            DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: invalid ifindex ! \n", fn);
            return false;
        }
        snprintf(circuit, sizeof circuit, "Vethernet %d", (int)(((ifx >> 4) & 0xFFFFF) + 1));
    }
    uint8_t sup[6];
    if (qk_get_card_pri_cpm_mac(sup) != 0) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_PRIMARY_MAC_FAIL %s: Could not get the Primary CPM MAC\n", fn);
        return false;
    }
    char remote[REMOTE_LEN] = {};
    qk_mac_format(remote, sizeof remote, sup);
    memset(value, 0, AGENT_INFO_LEN);
    qk_dhcps_set_suboption(value, 1, CIRCUIT_LEN, circuit);
    qk_dhcps_set_suboption(value + 2 + CIRCUIT_LEN, 2, REMOTE_LEN, remote);
    return true;
}

}  // namespace

bool qk_dhcps_walk_options(const uint8_t *bootp, uint32_t len, qk_dhcps_opt_walk *w)
{
    w->end = 0;
    w->at82 = 0;
    uint32_t c = BOOTP_OPTIONS;
    while (c < len) {
        const uint8_t code = bootp[c];
        if (code == OPT_END) {
            w->end = c;
            return true;
        }
        if (code == OPT_PAD) {
            c++;
            continue;
        }
        if (c + 1 >= len || c + 2 + bootp[c + 1] > len)
            return false;
        if (code == OPT_AGENT_INFO && w->at82 == 0)
            w->at82 = c;
        c += 2 + bootp[c + 1];
    }
    return false;
}

void qk_dhcps_set_suboption(uint8_t *dst, uint8_t code, uint8_t len, const void *value)
{
    dst[0] = code;
    dst[1] = len;
    memset(dst + 2, 0, len);
    memcpy(dst + 2, value, len);
}

void qk_dhcps_set_option(uint8_t *bootp, uint8_t code, uint8_t len, const void *value, bool options_exist)
{
    uint32_t at = BOOTP_OPTIONS;
    if (options_exist)
        while (bootp[at] != OPT_END)
            at += bootp[at] == OPT_PAD ? 1u : 2u + bootp[at + 1];
    qk_dhcps_set_suboption(bootp + at, code, len, value);
    bootp[at + 2 + len] = OPT_END;
}

uint32_t qk_dhcps_add_opt82_one_pkt(qk_packet_context *ctx)
{
    const char *fn = __func__;
    dhcp_msg m;
    if (!ctx || !message(ctx, &m) || m.len < BOOTP_OPTIONS)
        return QK_DHCPS_OPT82_MALFORMED;
    // Where the option goes: at the END option, or at the start of an
    // options field that has no magic cookie.
    const bool options_exist = m.bootp[BOOTP_COOKIE] != 0;
    if (options_exist) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: contains options \n", fn);
        qk_dhcps_opt_walk w;
        if (!qk_dhcps_walk_options(m.bootp, m.len, &w))
            return QK_DHCPS_OPT82_MALFORMED;
        if (w.at82)
            return QK_DHCPS_OPT82_CLIENT;
    } else {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Does not contains options \n", fn);
    }
    // The option is made before the frame is touched: when it cannot be,
    // the request goes on as received.
    uint8_t value[AGENT_INFO_LEN];
    if (!agent_info(ctx, value))
        return QK_DHCPS_OPT82_OK;

    const uint32_t grow = options_exist ? AGENT_INFO_ALL : AGENT_INFO_ALL + 2;
    const uint32_t udp_end = (uint32_t)ctx->l4_offset + 8 + m.len;
    const uint32_t old_len = ctx->len, new_len = udp_end + grow;
    qk_platform_pkt_t copy = qk_platform_copy_packet(ctx->platform_pkt, grow);
    if (copy && qk_platform_packet_mapped_length(copy) < qk_platform_packet_length(copy)) {
        qk_platform_pkt_t whole = qk_packet_contiguous_clone(copy, qk_platform_packet_length(copy));
        qk_platform_free_packet(copy);
        copy = whole;
    }
    uint8_t *f = copy ? qk_platform_packet_mac_header(copy) : nullptr;
    if (!f || qk_platform_packet_mapped_length(copy) < old_len + grow || !qk_platform_packet_is_writable(copy)) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_COPY_PACKET_FAIL %s:copy packet did not succeed\n", fn);
        if (copy)
            qk_platform_free_packet(copy);
        return QK_DHCPS_OPT82_OK;
    }
    // The received frame at the start of the copy, the message's new bytes
    // (and whatever trailed the datagram) zero.
    memmove(f, f + grow, old_len);
    memset(f + udp_end, 0, old_len + grow - udp_end);
    if (new_len != old_len + grow)
        qk_platform_set_pkt_len(copy, new_len);
    qk_platform_free_packet(ctx->platform_pkt);
    qk_packet_set_platform_pkt(ctx, copy);
    if (!message(ctx, &m)) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: return data NULL. pc->platform_pkt = %p\n", fn,
                  (void *)ctx->platform_pkt);
        return QK_DHCPS_OPT82_MALFORMED;
    }
    const uint32_t ulen = m.len + 8 + grow;
    qk_put_be16(m.udp + 4, (uint16_t)ulen);
    qk_put_be16(m.ip + 2, (uint16_t)(ctx->l4_offset - ctx->l3_offset + ulen));
    qk_csum_ip4_set(m.ip);
    m.len += grow;

    qk_dhcps_set_option(m.bootp, OPT_AGENT_INFO, AGENT_INFO_LEN, value, options_exist);
    udp_checksum(ctx, m);
    reparse(ctx);
    return QK_DHCPS_OPT82_OK;
}

uint32_t qk_dhcps_remove_opt82_one_pkt(qk_packet_context *ctx)
{
    const char *fn = __func__;
    dhcp_msg m;
    if (!ctx || !message(ctx, &m) || m.len < BOOTP_OPTIONS)
        return QK_DHCPS_OPT82_MALFORMED;
    qk_dhcps_opt_walk w;
    if (!qk_dhcps_walk_options(m.bootp, m.len, &w))
        return QK_DHCPS_OPT82_MALFORMED;
    if (w.at82 == 0) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: No opt 82 to decap in this dhcp offer packet\n", fn);
        return QK_DHCPS_OPT82_OK;
    }
    // The options after it move up over it; the bytes freed before the
    // old END become pads. Lengths are unchanged.
    const uint32_t gone = 2u + m.bootp[w.at82 + 1];
    const uint32_t rest = w.end + 1 - (w.at82 + gone);
    memmove(m.bootp + w.at82, m.bootp + w.at82 + gone, rest);
    memset(m.bootp + w.at82 + rest, OPT_PAD, gone);
    udp_checksum(ctx, m);
    return QK_DHCPS_OPT82_OK;
}
