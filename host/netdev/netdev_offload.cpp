// The offloads a device behind a port does not do, done by the host before
// it sends: TCP segmentation of a large frame and the completion of a
// partial TCP or UDP checksum.
#include <cstring>

#include "netdev/netdev.h"
#include "qk_csum.h"

namespace {

uint16_t get16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// The complete checksum of the L4 data of l4_len bytes at l4 (field at
// field) for the IP header at ip.
void l4_checksum(uint8_t *ip, bool ipv6, uint8_t *l4, uint32_t l4_len, uint32_t field, bool tcp)
{
    const uint8_t proto = tcp ? 6 : 17;
    const uint32_t s = ipv6 ? qk_csum_pseudo6(ip, proto, l4_len) : qk_csum_pseudo4(ip, proto, l4_len);
    l4[field] = l4[field + 1] = 0;
    const uint16_t c = qk_csum_finish(qk_csum_add(s, l4, l4_len));
    put16(l4 + field, tcp ? c : qk_csum_udp_wire(c));
}

}  // namespace

bool hsw_netdev_l4_of(const uint8_t *frame, uint32_t len, hsw_netdev_l4 *out)
{
    if (len < 14)
        return false;
    uint32_t l3 = 14;
    uint16_t type = get16(frame + 12);
    if (type == 0x8100 && len >= 18) {
        l3 = 18;
        type = get16(frame + 16);
    }
    hsw_netdev_l4 r{};
    r.l3 = l3;
    uint8_t proto;
    uint32_t end;
    if (type == 0x0800) {
        if (len < l3 + 20 || (frame[l3] >> 4) != 4)
            return false;
        const uint32_t ihl = 4u * (frame[l3] & 0x0f);
        proto = frame[l3 + 9];
        r.l4 = l3 + ihl;
        end = l3 + get16(frame + l3 + 2);
        if (ihl < 20 || (get16(frame + l3 + 6) & 0x3fff) != 0)
            return false;  // no offload for a fragment
    } else if (type == 0x86dd) {
        if (len < l3 + 40 || (frame[l3] >> 4) != 6)
            return false;
        r.ipv6 = true;
        proto = frame[l3 + 6];
        r.l4 = l3 + 40;
        end = r.l4 + get16(frame + l3 + 4);
    } else {
        return false;
    }
    if (proto != 6 && proto != 17)
        return false;
    r.tcp = proto == 6;
    r.csum_field = r.tcp ? 16 : 6;
    const uint32_t need = r.tcp ? 20 : 8;
    if (end > len || end < r.l4 + need)
        return false;
    r.hdr_len = r.l4 + (r.tcp ? 4u * (frame[r.l4 + 12] >> 4) : 8u);
    if (r.tcp && (r.hdr_len < r.l4 + 20 || r.hdr_len > end))
        return false;
    *out = r;
    return true;
}

namespace {

// An encapsulated frame's outer IP and UDP headers (o) and where the frame
// behind its VXLAN header starts.
struct encap_at {
    hsw_netdev_l4 o;
    uint32_t inner;
    bool udp_csum;  // the outer UDP checksum is not 0: it is computed again
};

bool encap_of(const uint8_t *frame, uint32_t len, encap_at *e)
{
    if (!hsw_netdev_l4_of(frame, len, &e->o) || e->o.tcp)
        return false;
    e->inner = e->o.hdr_len + 8;
    e->udp_csum = qk_csum_udp_present(frame + e->o.l4);
    return e->inner + 14 <= len;
}

// The outer headers of a frame of n bytes cut or completed behind them.
void encap_fix(uint8_t *buf, uint32_t n, const encap_at &e, uint16_t id)
{
    uint8_t *ip = buf + e.o.l3, *udp = buf + e.o.l4;
    if (e.o.ipv6) {
        put16(ip + 4, n - e.o.l4);
    } else {
        put16(ip + 2, n - e.o.l3);
        put16(ip + 4, id);
        ip[10] = ip[11] = 0;
        put16(ip + 10, qk_csum(ip, e.o.l4 - e.o.l3));
    }
    put16(udp + 4, n - e.o.l4);
    if (e.udp_csum)
        l4_checksum(ip, e.o.ipv6, udp, n - e.o.l4, 6, false);
}

}  // namespace

bool hsw_netdev_soft_offload(const uint8_t *frame, uint32_t len, const hsw_netdev_offload &off,
                             bool (*emit)(void *arg, const uint8_t *frame, uint32_t len), void *arg)
{
    encap_at e{};
    uint32_t base = 0;
    if (off.encap) {
        if (!encap_of(frame, len, &e))
            return off.mss == 0 && emit(arg, frame, len);
        base = e.inner;
    }
    hsw_netdev_l4 g;
    if (!hsw_netdev_l4_of(frame + base, len - base, &g)) {
        // A checksum it cannot find (the frame was put in another header
        // since, say) goes as it is; a large frame it cannot cut does not.
        return off.mss == 0 && emit(arg, frame, len);
    }
    g.l3 += base;
    g.l4 += base;
    g.hdr_len += base;
    // A UDP checksum of 0 is none.
    if (!g.tcp && off.mss == 0 && frame[g.l4 + 6] == 0 && frame[g.l4 + 7] == 0)
        return emit(arg, frame, len);
    const uint32_t end = g.ipv6 ? g.l4 + get16(frame + g.l3 + 4) : g.l3 + get16(frame + g.l3 + 2);
    static thread_local uint8_t buf[HSW_NETDEV_FRAME_MAX];
    const uint32_t payload = end - g.hdr_len;
    const uint16_t outer_id = off.encap && !e.o.ipv6 ? get16(frame + e.o.l3 + 4) : 0;
    if (off.mss == 0 || !g.tcp || payload <= off.mss) {
        // One frame: its checksum completed.
        if (end > sizeof buf)
            return false;
        memcpy(buf, frame, end);
        if (off.csum || off.mss)
            l4_checksum(buf + g.l3, g.ipv6, buf + g.l4, end - g.l4, g.csum_field, g.tcp);
        if (off.encap)
            encap_fix(buf, end, e, outer_id);
        return emit(arg, buf, end);
    }
    const uint32_t mss = off.mss;
    if (g.hdr_len + mss > sizeof buf)
        return false;
    const uint32_t seq = (uint32_t)get16(frame + g.l4 + 4) << 16 | get16(frame + g.l4 + 6);
    const uint16_t id = get16(frame + g.l3 + 4);
    const uint8_t flags = frame[g.l4 + 13];
    for (uint32_t at = 0, k = 0; at < payload; at += mss, k++) {
        const uint32_t n = payload - at < mss ? payload - at : mss;
        const bool last = at + n == payload;
        memcpy(buf, frame, g.hdr_len);
        memcpy(buf + g.hdr_len, frame + g.hdr_len + at, n);
        uint8_t *ip = buf + g.l3, *tcp = buf + g.l4;
        const uint32_t l4_len = g.hdr_len - g.l4 + n;
        if (g.ipv6) {
            put16(ip + 4, l4_len);
        } else {
            put16(ip + 2, g.l4 - g.l3 + l4_len);
            put16(ip + 4, (uint16_t)(id + k));
            ip[10] = ip[11] = 0;
            put16(ip + 10, qk_csum(ip, g.l4 - g.l3));
        }
        const uint32_t s = seq + at;
        put16(tcp + 4, s >> 16);
        put16(tcp + 6, s);
        // FIN and PSH on the last segment only, CWR on the first only.
        tcp[13] = (uint8_t)(last ? flags : flags & ~0x09);
        if (k > 0)
            tcp[13] &= (uint8_t)~0x80;
        l4_checksum(ip, g.ipv6, tcp, l4_len, 16, true);
        if (off.encap)
            encap_fix(buf, g.hdr_len + n, e, (uint16_t)(outer_id + k));
        if (!emit(arg, buf, g.hdr_len + n))
            return false;
    }
    return true;
}
