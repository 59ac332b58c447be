// The Layer2 stage's source learning, run on the real stage and MAC table: a
// source already known on its port in the same second is refreshed without a
// write (the table's generation stays, so a run's destination memo keeps its
// answer); a new source, a move, a later second and an own address are
// written; the MS-NLB cluster address is dropped only on a port whose
// automatic learning is off. A frame of a port whose native VLAN is in the
// VDP VLAN set goes on to IP learning; a private-VLAN source's frame takes
// its secondary VLAN. With lock-free lookups on, nothing is learned.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bridge/qk_mac_hash.h"
#include "bridge_env.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/stage_layer2.h"
#include "porttable/qk_port_entry.h"
#include "switch/qk_sched_control.h"

namespace {

constexpr uint32_t PORT_A = 60, PORT_B = 61;

class L2SourceLearn : public ::testing::Test {
protected:
    uint32_t bd = 0;
    std::vector<qk_port_entry_t> ports = std::vector<qk_port_entry_t>(QK_PORT_TABLE_ENTRIES);
    qk_port_entry_t *saved_ports = nullptr;
    const uint8_t da[6] = {0x02, 0x00, 0x00, 0x00, 0x0d, 0x01};
    uint16_t vlan = 0;  // the last frame's VLAN after the stage
    uint32_t dest = 0;  // and its destination LTL

    void SetUp() override
    {
        bt::up();
        bd = bt::vlan_bd(10, 100);
        ASSERT_NE(bd, 0u);
        bt::set_uptime(100);
        // Valid virtual access ports whose frames trigger no IP learning.
        saved_ports = qk_port_table_p;
        for (uint32_t l : {PORT_A, PORT_B}) {
            ports[l].valid = 1;
            ports[l].native_vlan = 0xffff;
            ports[l].cp_info.port_mode = QK_PORT_MODE_ACCESS;
            bt::ports(l).valid = true;
        }
        qk_port_table_p = ports.data();
    }
    void TearDown() override
    {
        qk_port_table_p = saved_ports;
        bt::down();
    }
    // One frame from sa on the port through the stage: its result.
    qk_stage_result frame(const uint8_t *sa, uint32_t ltl)
    {
        auto ctx = std::make_unique<qk_packet_context>();
        qk_packet_context *c = ctx.get();
        memset(c, 0, sizeof(*c));
        memcpy(c->da, da, 6);
        memcpy(c->sa, sa, 6);
        c->bd = (uint16_t)bd;
        c->vlan = 10;
        c->src_ltl = ltl;
        c->ethertype = 0x0800;
        c->parsed_mask |= QK_HF_IP_PROTO;
        c->ip_proto = 17;
        qk_stage_result r = qk_layer2_lookup(c);
        vlan = c->vlan;
        dest = c->dest_ltl;
        return r;
    }
    bool view(const uint8_t *mac, bridge_rtview *v) { return bridge_rtnode_lookup(&ft, mac, bd, v); }
};

TEST_F(L2SourceLearn, ARepeatWritesNothingAndEveryChangeIsWritten)
{
    const uint8_t sa[6] = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x02};
    bridge_rtview v;
    uint32_t gen = bridge_rtgen_read();
    ASSERT_EQ(frame(sa, PORT_A), QK_STAGE_CONTINUE);
    ASSERT_TRUE(view(sa, &v)) << "a new source is learned";
    EXPECT_EQ(v.ltl, PORT_A);
    EXPECT_EQ(v.start_time, 100u);
    EXPECT_NE(bridge_rtgen_read(), gen);
    struct step {
        const char *name;
        uint32_t second, ltl;
        bool written;
    };
    const step steps[] = {
        {"repeat, same port, same second", 100, PORT_A, false},
        {"repeat again", 100, PORT_A, false},
        {"a later second (ageing restarts)", 101, PORT_A, true},
        {"repeat in that second", 101, PORT_A, false},
        {"move to another port", 101, PORT_B, true},
        {"repeat on the new port", 101, PORT_B, false},
    };
    for (const step &s : steps) {
        bt::set_uptime(s.second);
        gen = bridge_rtgen_read();
        ASSERT_EQ(frame(sa, s.ltl), QK_STAGE_CONTINUE) << s.name;
        EXPECT_EQ(bridge_rtgen_read() != gen, s.written) << s.name;
        ASSERT_TRUE(view(sa, &v)) << s.name;
        EXPECT_EQ(v.ltl, s.ltl) << s.name;
        EXPECT_EQ(v.start_time, s.second) << s.name;
    }
    // The port's own address is learned static, then repeats write nothing.
    memcpy(ports[PORT_B].mac_addr, sa, 6);
    gen = bridge_rtgen_read();
    ASSERT_EQ(frame(sa, PORT_B), QK_STAGE_CONTINUE);
    EXPECT_NE(bridge_rtgen_read(), gen) << "own address";
    ASSERT_TRUE(view(sa, &v));
    EXPECT_TRUE(v.flags & IFBAF_STATIC);
    gen = bridge_rtgen_read();
    ASSERT_EQ(frame(sa, PORT_B), QK_STAGE_CONTINUE);
    EXPECT_EQ(bridge_rtgen_read(), gen) << "own address repeated";
}

// 02:bf:... is an MS-NLB cluster address: dropped, unlearned, from a port whose
// automatic learning is off; learned like any other elsewhere. 02:be:... and
// 03:bf:... are not such addresses.
TEST_F(L2SourceLearn, TheClusterAddressIsDroppedOnlyWhereAutomaticLearningIsOff)
{
    ports[PORT_B].automac_learning_disable = 1;
    struct row {
        uint8_t b0, b1;
        uint32_t ltl;
        bool dropped;
    };
    const row rows[] = {
        {0x02, 0xbf, PORT_B, true},
        {0x02, 0xbf, PORT_A, false},
        {0x02, 0xbe, PORT_B, false},
        {0x06, 0xbf, PORT_B, false},
    };
    for (const row &r : rows) {
        const uint8_t sa[6] = {r.b0, r.b1, 0x0a, 0x00, 0x00, (uint8_t)(0x10 + r.ltl)};
        bridge_rtview v;
        EXPECT_EQ(frame(sa, r.ltl), r.dropped ? QK_STAGE_DROP : QK_STAGE_CONTINUE)
            << std::hex << (int)r.b0 << ":" << (int)r.b1 << std::dec << " on " << r.ltl;
        EXPECT_EQ(view(sa, &v), !r.dropped) << std::hex << (int)r.b0 << ":" << (int)r.b1 << std::dec << " on " << r.ltl;
    }
}

// A source known as a private-VLAN address gives the frame its secondary
// VLAN; another source leaves the frame's VLAN.
TEST_F(L2SourceLearn, APrivateVlanSourceGivesItsSecondaryVlan)
{
    const uint8_t pv[6] = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x04}, other[6] = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x05};
    uint32_t svlan = 101;
    ASSERT_EQ(bridge_rtupdate(&ft, pv, 1, IFBAF_PVLAN, PORT_A, &svlan, 0, (uint16_t)bd), 0);
    ASSERT_EQ(frame(pv, PORT_A), QK_STAGE_CONTINUE);
    EXPECT_EQ(vlan, 101u);
    ASSERT_EQ(frame(other, PORT_A), QK_STAGE_CONTINUE);
    EXPECT_EQ(vlan, 10u);
    ASSERT_EQ(frame(other, PORT_A), QK_STAGE_CONTINUE) << "refreshed";
    EXPECT_EQ(vlan, 10u);
}

// With lock-free lookups on, the stage takes no domain lock and learns no
// source, and a known destination is still found (an unknown one floods).
TEST_F(L2SourceLearn, LockFreeLookupsLearnNothingAndStillFindTheDestination)
{
    const uint8_t sa[6] = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x06};
    uint32_t svlan = 0;
    ASSERT_EQ(bridge_rtupdate(&ft, da, 0, 0, PORT_B, &svlan, 0, (uint16_t)bd), 0);
    QK_KNOB_SET(lockless_lookup, 1);
    qk_stage_result r = frame(sa, PORT_A);
    QK_KNOB_SET(lockless_lookup, 0);
    EXPECT_EQ(r, QK_STAGE_CONTINUE);
    EXPECT_EQ(dest, PORT_B);
    bridge_rtview v;
    EXPECT_FALSE(view(sa, &v)) << "no source learned";
    ASSERT_EQ(frame(sa, PORT_A), QK_STAGE_CONTINUE);
    EXPECT_EQ(dest, PORT_B);
    EXPECT_TRUE(view(sa, &v)) << "learned with the lock";
}

// A virtual access port outside a segment hands its frames to IP learning
// when its native VLAN is in the VDP VLAN set, read bit by bit (the first
// VLAN of a byte is its high bit).
TEST_F(L2SourceLearn, AVdpVlanPortsFramesGoToIpLearning)
{
    static int parsed;
    parsed = 0;
    auto saved = qk_fwd_calls.ipdb_parse_ip;
    qk_fwd_calls.ipdb_parse_ip = [](qk_packet_context *) { parsed++; };
    struct row {
        uint16_t native, in_set;
        bool learns;
    };
    const row rows[] = {
        {100, 100, true}, {100, 101, false}, {101, 100, false}, {96, 96, true},
        {103, 103, true}, {96, 103, false},  {4095, 4095, true}, {7, 0, false},
    };
    const uint8_t sa[6] = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x03};
    for (const row &r : rows) {
        bmp4096_init(&vdp_vlans_bmp);
        bmp4096_set_bit(&vdp_vlans_bmp, r.in_set);
        ports[PORT_A].native_vlan = r.native;
        parsed = 0;
        EXPECT_EQ(frame(sa, PORT_A), QK_STAGE_CONTINUE) << r.native << " in " << r.in_set;
        EXPECT_EQ(parsed, r.learns ? 1 : 0) << r.native << " in " << r.in_set;
    }
    bmp4096_init(&vdp_vlans_bmp);
    qk_fwd_calls.ipdb_parse_ip = saved;
}

}  // namespace
