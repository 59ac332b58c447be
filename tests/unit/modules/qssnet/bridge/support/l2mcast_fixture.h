// The fixture of the tests of the domains' multicast group tables, the
// Layer2 stage's look-up in them and IGMP snooping: the bridge tables on the
// stand-in host with the bridge tests' port-table double and the pipeline's
// host, a domain (VLAN 10, software domain 100), the notifications 36, 37 and
// 48 recorded, and the frames the tests send.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_l2mcast.h"
#include "ltl/qk_pixmtable.h"
#include "bridge_env.h"
#include "pipeline/l2_mcast.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline_host.h"

// Records the notifications sent by the bridge, builds IGMP and UDP frames by hand and runs each
// test against a started bridge with one VLAN domain. Frames pass from the builders through ctx_of
// into packet contexts that the fixture owns until TearDown, while set_group and lookup drive the
// group tables from the writing and the reading side. The recorder is shared by the whole process
// and indexed by notification number (0 to 50), so SetUp empties it before it registers the
// listeners.
inline std::vector<std::vector<uint8_t>> g_notes[51];

template <uint32_t T>
inline void note_listener(const void *payload)
{
    const auto *p = static_cast<const uint8_t *>(payload);
    // Number 36 has a variable length: a 12-byte head whose bytes 10 and 11 give, low byte first,
    // the length of what follows, so 8 and 0 there copy 20 bytes.
    size_t n = T == 36 ? 12 + (p[10] | p[11] << 8) : 8;
    g_notes[T].emplace_back(p, p + n);
}

inline constexpr uint32_t G1 = 0xef010101;  // 239.1.1.1
inline constexpr uint32_t G2 = 0xef010102;

// Frames --------------------------------------------------------------------

inline void put16(std::vector<uint8_t> &f, size_t o, uint16_t v)
{
    f[o] = (uint8_t)(v >> 8);
    f[o + 1] = (uint8_t)v;
}
inline void put32(std::vector<uint8_t> &f, size_t o, uint32_t v)
{
    put16(f, o, (uint16_t)(v >> 16));
    put16(f, o + 2, (uint16_t)v);
}
inline uint16_t get16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}
inline uint16_t csum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += get16(p + i);
    // One fold can carry again, hence the loop: 0x1ffff becomes 0x10000 and only then 1.
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return (uint16_t)~s;
}

// Ethernet + IPv4 with router alert (IHL 6) + the IGMP message; pad to len.
inline std::vector<uint8_t> igmp_frame(uint32_t dst, const std::vector<uint8_t> &igmp, size_t len = 0)
{
    std::vector<uint8_t> f(14 + 24 + igmp.size());
    f[0] = 0x01;
    f[1] = 0x00;
    f[2] = 0x5e;
    f[3] = (uint8_t)((dst >> 16) & 0x7f);
    f[4] = (uint8_t)(dst >> 8);
    f[5] = (uint8_t)dst;
    f[6] = 0x00;
    f[7] = 0x50;
    f[11] = 0x01;
    put16(f, 12, 0x0800);
    f[14] = 0x46;
    f[15] = 0xc0;
    put16(f, 16, (uint16_t)(24 + igmp.size()));
    f[22] = 1;
    f[23] = 2;
    put32(f, 26, 0x0a000001);
    put32(f, 30, dst);
    f[34] = 0x94;
    f[35] = 0x04;
    memcpy(f.data() + 38, igmp.data(), igmp.size());
    // Summed last, over a checksum field that is still zero. Any later change to bytes 14 to 37
    // makes it stale, which is why udp_to clears and recomputes it after changing the protocol.
    put16(f, 24, csum(f.data() + 14, 24));
    put16(f, 40, csum(f.data() + 38, igmp.size()));
    if (f.size() < len)
        f.resize(len);
    return f;
}

inline std::vector<uint8_t> igmp_v2(uint8_t type, uint32_t group)
{
    std::vector<uint8_t> m(8);
    m[0] = type;
    m[1] = type == 0x11 ? 100 : 0;
    put32(m, 4, group);
    return m;
}

// An IGMPv3 report; each record gets `sources` source addresses.
inline std::vector<uint8_t> igmp_v3_report(uint32_t records, uint32_t sources = 0, uint16_t claimed = 0)
{
    std::vector<uint8_t> m(8);
    m[0] = 0x22;
    // A nonzero claimed count replaces the true one, so a report can announce more records than it
    // carries.
    put16(m, 6, claimed ? claimed : (uint16_t)records);
    for (uint32_t i = 0; i < records; i++) {
        size_t o = m.size();
        m.resize(o + 8 + 4 * sources);
        m[o] = 4;
        put16(m, o + 2, (uint16_t)sources);
        put32(m, o + 4, 0xef020000 + i);
        for (uint32_t s = 0; s < sources; s++)
            put32(m, o + 8 + 4 * s, 0x0a010000 + s);
    }
    return m;
}

// A mcast frame to a group (UDP payload only; the lookup reads the IPv4 header).
inline std::vector<uint8_t> udp_to(uint32_t group)
{
    std::vector<uint8_t> udp(8 + 20);
    put16(udp, 0, 5000);
    put16(udp, 2, 5001);
    put16(udp, 4, (uint16_t)udp.size());
    std::vector<uint8_t> f = igmp_frame(group, udp);
    f[23] = 17;
    put16(f, 24, 0);
    put16(f, 24, csum(f.data() + 14, 24));
    return f;
}

class Igmp : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        ASSERT_EQ(qk_packet_pool_init(), 0);
        ASSERT_EQ(qk_l2mcasttable_init(), 0u);
        for (auto &n : g_notes)
            n.clear();
        qk_dp_register_notification(36, note_listener<36>, 0);
        qk_dp_register_notification(37, note_listener<37>, 0);
        qk_dp_register_notification(48, note_listener<48>, 0);
        bd = bt::vlan_bd(10, 100);
        ASSERT_NE(bd, 0u);
    }
    void TearDown() override
    {
        qk_dp_unregister_notification(36, note_listener<36>);
        qk_dp_unregister_notification(37, note_listener<37>);
        qk_dp_unregister_notification(48, note_listener<48>);
        // The contexts go back before the pool is shut down, and an attached platform packet is
        // freed before the context that points to it.
        for (auto *c : ctxs) {
            if (c->platform_pkt)
                qk_platform_free_packet(c->platform_pkt);
            qk_free_packet(c);
        }
        ctxs.clear();
        qk_l2mcasttable_exit();
        qk_packet_pool_exit();
        bt::down();
    }

    // The context stays in ctxs and is freed by TearDown, so a test must not free it itself.
    qk_packet_context *ctx_of(const std::vector<uint8_t> &frame, uint32_t hwbd, uint32_t src_ltl = 60)
    {
        qk_packet_context *c = qk_alloc_packet();
        EXPECT_NE(c, nullptr);
        qk_packet_set_platform_pkt(c, th::packet(frame));
        memcpy(c->da, frame.data(), 6);
        memcpy(c->sa, frame.data() + 6, 6);
        c->bd = (uint16_t)hwbd;
        c->src_ltl = src_ltl;
        c->vlan = 10;
        ctxs.push_back(c);
        return c;
    }
    uint32_t lookup(uint32_t group, uint32_t hwbd)
    {
        qk_packet_context *c = ctx_of(udp_to(group), hwbd);
        c->l3_type = QK_L3_NONE;
        qk_packet_parse_header(c, 0x20);
        return qk_l2mcast_lookup(c);
    }
    uint32_t set_group(uint32_t swbd, uint32_t group, std::vector<uint32_t> members, uint32_t ss = 0,
                       int32_t size_delta = 0)
    {
        std::vector<uint32_t> buf(3 + members.size());
        buf[0] = group;
        buf[1] = ss;
        // The member count sits in the upper half: two members give 0x0002000a.
        buf[2] = (uint32_t)members.size() << 16 | 10;
        if (!members.empty())
            memcpy(buf.data() + 3, members.data(), members.size() * 4);
        // size_delta changes the stated size but not the buffer: one member makes 16 bytes, and
        // with -4 the call is told 12.
        uint32_t count = (uint32_t)(buf.size() * 4 + size_delta);
        return qk_l2mcast_set_group(swbd, buf.data(), &count);
    }
    uint32_t ltl_of(uint32_t group)
    {
        qk_group_ltl_req r{10, 0};
        return qk_group_get_ltl(group, &r) == 0 ? r.ltl : 0;
    }
    // Each entry found is the cursor for the next step; 0 both starts and ends the walk.
    static std::vector<uint32_t> members(uint32_t ltl)
    {
        std::vector<uint32_t> m;
        for (uint32_t x = qk_pixm_next_list_entry(ltl, 0, 0); x != 0; x = qk_pixm_next_list_entry(ltl, x, 0))
            m.push_back(x);
        return m;
    }

    uint32_t bd = 0;
    std::vector<qk_packet_context *> ctxs;
};
