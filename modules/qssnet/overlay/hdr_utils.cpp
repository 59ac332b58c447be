// Header helpers shared by the encapsulating paths: prefix masks, outer
// Ethernet headers, the outer UDP source port and the address-text rings.
#include "overlay/qk_hdr_utils.h"

#include <cstdio>
#include <cstring>

#include "pipeline/qk_packet.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

char ip_address_string[QK_IP_TEXT_BUFS][QK_IP_TEXT_LEN];
uint32_t ip_address_string_next;
char ipv6_address_string[QK_IP_TEXT_BUFS][QK_IPV6_TEXT_LEN];
uint32_t ipv6_address_string_next;

namespace {

void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// A 16-bit number of two wire bytes, the first the low one.
uint32_t le16(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

void log_macs(const char *fn, const uint8_t *smac, const uint8_t *dmac)
{
    char s[20], d[20];
    snprintf_mac_address(s, sizeof s, smac);
    snprintf_mac_address(d, sizeof d, dmac);
    QK_LOG(qk_debug_print_qkiputils, 0x10, "%s: source mac - %s\n", fn, s);
    QK_LOG(qk_debug_print_qkiputils, 0x10, "%s: destination mac - %s\n", fn, d);
}

char *next_ip_text()
{
    uint32_t i = __atomic_fetch_add(&ip_address_string_next, 1u, __ATOMIC_RELAXED);
    return ip_address_string[i % QK_IP_TEXT_BUFS];
}

char *next_ipv6_text()
{
    uint32_t i = __atomic_fetch_add(&ipv6_address_string_next, 1u, __ATOMIC_RELAXED);
    return ipv6_address_string[i % QK_IP_TEXT_BUFS];
}

// The length of the run of zero bytes that starts at byte i (0 when byte i
// is not zero).
uint32_t zero_run(const uint8_t *a, uint32_t i)
{
    uint32_t n = 0;
    while (i + n < 16 && a[i + n] == 0)
        n++;
    return n;
}

// Writes the address text into out (45 bytes); with compress one run of
// zero groups becomes "::" (the first of the longest runs of zero bytes).
void ipv6_text(const uint8_t *a, int compress, char *out, size_t size)
{
    size_t at = 0;
    auto advance = [&](int n) {
        if (n > 0)
            at = at + (size_t)n < size ? at + (size_t)n : size - 1;
    };
    auto put = [&](const char *text) { advance(snprintf(out + at, size - at, "%s", text)); };
    // Each group but the last is followed by ":".
    auto put_group = [&](bool last, unsigned v) { advance(snprintf(out + at, size - at, last ? "%x" : "%x:", v)); };
    bool compressed = false, skipping = false;
    for (uint32_t g = 0; g < 8; g++) {
        unsigned v = (unsigned)a[2 * g] << 8 | a[2 * g + 1];
        if (v == 0 && compress) {
            if (skipping)
                continue;
            if (!compressed) {
                uint32_t first = zero_run(a, 2 * g), longest = 0;
                for (uint32_t i = 2 * g; i < 16; i++) {
                    uint32_t r = zero_run(a, i);
                    if (r > longest)
                        longest = r;
                    if (r)
                        i += r - 1;
                }
                if (first >= longest) {
                    put(g == 0 ? "::" : ":");
                    compressed = skipping = true;
                    continue;
                }
            }
        }
        skipping = false;
        put_group(g == 7, v);
    }
}

}  // namespace

uint32_t ip_bits2mask(uint8_t len)
{
    if (len == 0)
        return 0;
    if (len >= 32)
        return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - len);
}

uint32_t ip_match_prefix(const qk_ipv4_prefix_t *a, const qk_ipv4_prefix_t *b)
{
    return a->len == b->len && a->addr == b->addr ? 1 : 0;
}

void ip_copy_prefix(const qk_ipv4_prefix_t *src, qk_ipv4_prefix_t *dst)
{
    dst->addr = src->addr;
    dst->len = src->len;
}

void qk_encap_ether_hdr(uint8_t *hdr, const uint8_t *smac, const uint8_t *dmac, uint16_t ethertype)
{
    log_macs("qk_encap_ether_hdr", smac, dmac);
    put_be16(hdr + 12, ethertype);
    memcpy(hdr + 6, smac, 6);
    memcpy(hdr, dmac, 6);
}

void qk_encap_ether_vlan_hdr(uint8_t *hdr, const uint8_t *smac, const uint8_t *dmac, uint16_t vlan,
                             uint16_t ethertype)
{
    log_macs("qk_encap_ether_vlan_hdr", smac, dmac);
    put_be16(hdr + 12, 0x8100);
    put_be16(hdr + 14, (uint16_t)(vlan & 0x0FFF));
    put_be16(hdr + 16, ethertype);
    memcpy(hdr + 6, smac, 6);
    memcpy(hdr, dmac, 6);
}

uint16_t qk_packet_alloc_udp_sport(const qk_packet_context *ctx, const uint8_t *frame)
{
    uint32_t h;
    if (ctx->l3_type == QK_L3_IPV4) {
        const uint8_t *ip = frame + ctx->l3_offset;
        const uint8_t *b = ip + 12;
        h = 1025u * b[0] + 767u * b[1] + 97u * b[2] + 19u * b[3] + 2053u * b[4] + 509u * b[5] + 67u * b[6] + b[7];
        if (ctx->l4_type != QK_L4_NONE && (ctx->ip_proto == 6 || ctx->ip_proto == 17)) {
            const uint8_t *l4 = ip + 4u * (ip[0] & 0x0f);
            h += 17u * le16(l4) + 11u * le16(l4 + 2);
        }
        uint32_t sip, dip;
        memcpy(&sip, b, 4);
        memcpy(&dip, b + 4, 4);
        QK_LOG(qk_debug_print_qktcputils, 0x10, "%s: SIP[0x%x] DIP[0x%x] l3_offset[%d] ip_proto[%d]\n",
               "qk_packet_alloc_udp_sport", sip, dip, (int)ctx->l3_offset, (int)ctx->ip_proto);
    } else {
        h = 1025u * le16(frame) + 767u * le16(frame + 2) + 97u * le16(frame + 4) + 509u * le16(frame + 6) +
            67u * le16(frame + 8) + 19u * le16(frame + 10);
    }
    return (uint16_t)(QK_UDP_SPORT_BASE | (h % QK_UDP_SPORT_MOD));
}

const char *ip_print_addr(uint32_t ip)
{
    char *t = next_ip_text();
    snprintf(t, QK_IP_TEXT_LEN, "%d.%d.%d.%d", (int)(ip >> 24), (int)((ip >> 16) & 0xff), (int)((ip >> 8) & 0xff),
             (int)(ip & 0xff));
    return t;
}

const char *ip_print_prefix(const qk_ipv4_prefix_t *p)
{
    char *t = next_ip_text();
    uint32_t ip = p->addr;
    snprintf(t, QK_IP_TEXT_LEN, "%d.%d.%d.%d/%d", (int)(ip >> 24), (int)((ip >> 16) & 0xff),
             (int)((ip >> 8) & 0xff), (int)(ip & 0xff), (int)p->len);
    return t;
}

const char *ipv6_print_addr(const uint8_t *addr, int compress)
{
    if (!addr)
        return "0::";
    char *t = next_ipv6_text();
    ipv6_text(addr, compress, t, QK_IPV6_TEXT_LEN);
    return t;
}

const char *ipv6_print_prefix(const qk_ipv6_prefix_t *p, int compress)
{
    char *t = next_ipv6_text();
    ipv6_text(p->addr, compress, t, QK_IPV6_TEXT_LEN);
    size_t n = strlen(t);
    snprintf(t + n, QK_IPV6_TEXT_LEN - n, "/%d", (int)p->len);
    return t;
}
