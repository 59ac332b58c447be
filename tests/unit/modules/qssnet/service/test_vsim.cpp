// Vzones in the loaded data path of the in-process test host: the
// insert's refusals and stamps, moving a member between vzones with the
// sweep, delete and cleanup, the listing, the member stamp's bounds, and
// the redirect stages' cases (out of a vzone to its inside port, into it to
// its outside port, members among themselves, multi-destination frames,
// a service port down with either default action, vzone ids above 7).
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "ltl/qk_pixmtable.h"
#include "bridge/qk_port_mode.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched_stats.h"
#include "porttable/qk_port_addr.h"
#include "uplink/qk_inband.h"
#include "pipeline/qk_stage.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "service/qk_service.h"
#include "test_host.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint32_t M1 = 60, M2 = 61, INSIDE = 62, OUTSIDE = 63, OTHER = 64, M3 = 65;
constexpr uint16_t VLAN = 100;

class Vsim : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        for (uint32_t ltl : {M1, M2, INSIDE, OUTSIDE, OTHER, M3}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t mode = 0, vlan = VLAN;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            up(ltl, true);
        }
    }
    void TearDown() override
    {
        qk_vsim_dp_cleanup(0);
        delete scope;
    }
    static void up(uint32_t ltl, bool on)
    {
        qk_get_ltl_port_entry_valid(ltl)->cbl_state = on ? QK_CBL_FORWARDING : QK_CBL_DISABLED;
    }
    static uint32_t insert(uint16_t id, uint32_t inside, uint32_t outside, std::initializer_list<uint32_t> members,
                           uint8_t action = 0)
    {
        qk_vsim_vzone r;
        memset(&r, 0xFF, sizeof r);   // result words the insert must clear
        r.vzone_id = id;
        r.inside_ltl = inside;
        r.outside_ltl = outside;
        r.default_action = action;
        r.num_member_ltls = (uint8_t)members.size();
        uint32_t i = 0;
        for (uint32_t m : members)
            r.member_ltls[i++] = m;
        return qk_vsim_insert_vzone_entry(0, &r);
    }
    static std::pair<int, int> zone_of(uint32_t ltl)
    {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        return {e->vzone_id, e->vzone_port_type};
    }
    // One frame through stages 15 and 22 as the Ingress stage sets them up:
    // its destination after them, or -1 when dropped.
    static int64_t route(uint32_t src, uint32_t dest)
    {
        qk_packet_context ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.src_ltl = src;
        ctx.dest_ltl = dest;
        ctx.vlan = VLAN;
        ctx.parsed_mask = 0xFFFFFFFF;
        ctx.rx_type = QK_RX_IPV4;
        ctx.ip_proto = 1;
        memcpy(ctx.sa, "\x02\x00\x00\x00\x33\x01", 6);
        qk_vsim_turn_on_stages(&ctx);
        if ((ctx.stage_mask & (1ull << 15)) && qk_vsim_src_redirect_stage(&ctx) == QK_STAGE_DROP)
            return -1;
        if ((ctx.stage_mask & (1ull << 22)) && qk_vsim_dst_redirect_stage(&ctx) == QK_STAGE_DROP)
            return -1;
        return ctx.dest_ltl;
    }
};
hsw_test_host Vsim::host;

TEST_F(Vsim, InsertStampsThePortsAndRefusesBadIdsAndANinthVzone)
{
    for (uint16_t id : {0, 257, 300})
        EXPECT_EQ(insert(id, INSIDE, OUTSIDE, {M1}), 2u) << id;
    EXPECT_EQ(qk_num_vzones, 0);
    EXPECT_EQ(zone_of(M1), std::make_pair(0, (int)QK_VZONE_PORT_REGULAR));

    qk_vsim_vzone r{};
    r.vzone_id = 3;
    r.inside_ltl = INSIDE;
    r.outside_ltl = OUTSIDE;
    r.num_member_ltls = 2;
    r.member_ltls[0] = M1;
    r.member_ltls[1] = M2;
    r.inside_result = r.outside_result = r.member_result[0] = r.member_result[1] = 7;
    ASSERT_EQ(qk_vsim_insert_vzone_entry(0, &r), 0u);
    EXPECT_EQ(r.inside_result, 0u);
    EXPECT_EQ(r.outside_result, 0u);
    EXPECT_EQ(r.member_result[1], 0u);
    EXPECT_EQ(zone_of(M1), std::make_pair(3, (int)QK_VZONE_PORT_REGULAR));
    EXPECT_EQ(zone_of(INSIDE), std::make_pair(3, (int)QK_VZONE_PORT_INSIDE));
    EXPECT_EQ(zone_of(OUTSIDE), std::make_pair(3, (int)QK_VZONE_PORT_OUTSIDE));
    EXPECT_EQ(vzone_table[3]->enabled, 1);
    EXPECT_EQ(qk_num_vzones, 1);
    EXPECT_EQ(insert(4, 0, 0, {}), 1u);   // empty: nothing made
    EXPECT_EQ(vzone_table[4]->vzone_id, 0);

    uint8_t svm = 9;
    EXPECT_EQ(qk_vsim_is_vsim_port_lltl(INSIDE, &svm), 0u);
    EXPECT_EQ(svm, 1);
    EXPECT_EQ(qk_vsim_is_vsim_port_lltl(M1, &svm), 0u);
    EXPECT_EQ(svm, 0);
    uint32_t info[3] = {};
    EXPECT_EQ(qk_vsim_get_svm_info(M1, info), 0u);
    EXPECT_EQ(info[0], 3u);
    EXPECT_EQ(info[1], INSIDE);
    EXPECT_EQ(info[2], OUTSIDE);

    uint32_t stamp_req[2] = {0xFFFF, M3};
    EXPECT_EQ(qk_vsim_add_member_ltl_to_vzone(0, stamp_req), 2u);
    stamp_req[0] = 0;
    EXPECT_EQ(qk_vsim_add_member_ltl_to_vzone(0, stamp_req), 2u);
    stamp_req[0] = 3;
    EXPECT_EQ(qk_vsim_add_member_ltl_to_vzone(0, stamp_req), 0u);
    EXPECT_EQ(zone_of(M3), std::make_pair(3, (int)QK_VZONE_PORT_REGULAR));
    EXPECT_EQ(vzone_table[3]->num_member_ltls, 3);
}

// Moving the only member of vzone 2 into vzone 5 leaves vzone 2 without
// members or service ports: the sweep deletes it.
TEST_F(Vsim, MovingAMemberEmptiesItsOldVzoneAndListingFollowsIds)
{
    ASSERT_EQ(insert(2, 0, 0, {M1}), 0u);
    ASSERT_EQ(insert(5, INSIDE, OUTSIDE, {M2}), 0u);
    EXPECT_EQ(qk_num_vzones, 2);
    ASSERT_EQ(insert(5, INSIDE, OUTSIDE, {M2, M1}), 0u);
    EXPECT_EQ(vzone_table[2]->vzone_id, 0);
    EXPECT_EQ(qk_num_vzones, 1);
    EXPECT_EQ(zone_of(M1), std::make_pair(5, (int)QK_VZONE_PORT_REGULAR));

    qk_vsim_vzone out{};
    EXPECT_EQ(qk_vsim_get_next_vzone(0, &out), 0u);
    EXPECT_EQ(out.vzone_id, 5);
    EXPECT_EQ(out.num_member_ltls, 2);
    EXPECT_EQ(qk_vsim_get_next_vzone(5, &out), 3u);
    EXPECT_EQ(qk_vsim_get_next_vzone(256, &out), 2u);

    uint16_t id = 5;
    EXPECT_EQ(qk_vsim_delete_vzone_entry(0, &id), 0u);
    EXPECT_EQ(qk_vsim_delete_vzone_entry(0, &id), 2u);
    for (uint32_t l : {M1, M2, INSIDE, OUTSIDE})
        EXPECT_EQ(zone_of(l), std::make_pair(0, (int)QK_VZONE_PORT_REGULAR)) << l;
    EXPECT_EQ(qk_num_vzones, 0);

    // A member leaving from the middle of its vzone's list: the last member
    // takes its place and stays listed.
    ASSERT_EQ(insert(3, 0, 0, {M1, M2, M3}), 0u);
    ASSERT_EQ(insert(6, 0, 0, {M2}), 0u);
    EXPECT_EQ(qk_vsim_get_next_vzone(0, &out), 0u);
    EXPECT_EQ(out.vzone_id, 3);
    ASSERT_EQ(out.num_member_ltls, 2);
    EXPECT_EQ(out.member_ltls[0], M1);
    EXPECT_EQ(out.member_ltls[1], M3);
    EXPECT_EQ(zone_of(M3), std::make_pair(3, (int)QK_VZONE_PORT_REGULAR));
    EXPECT_EQ(zone_of(M2), std::make_pair(6, (int)QK_VZONE_PORT_REGULAR));
    for (uint16_t z : {3, 6})
        EXPECT_EQ(qk_vsim_delete_vzone_entry(0, &z), 0u) << z;

    // An update that drops the first member: the last one takes its place
    // and is looked at in turn, so dropping it too frees its port.
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M1, M2, M3}), 0u);
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M2}), 0u);
    EXPECT_EQ(vzone_table[3]->num_member_ltls, 1);
    EXPECT_EQ(vzone_table[3]->member_ltls[0], M2);
    for (uint32_t l : {M1, M3})
        EXPECT_EQ(zone_of(l), std::make_pair(0, (int)QK_VZONE_PORT_REGULAR)) << l;
    EXPECT_EQ(zone_of(M2), std::make_pair(3, (int)QK_VZONE_PORT_REGULAR));
}

TEST_F(Vsim, RedirectStagesSteerTrafficThroughTheServiceVm)
{
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M1, M2}), 0u);
    EXPECT_EQ(route(M1, OTHER), INSIDE);     // leaving the vzone
    EXPECT_EQ(route(OTHER, M1), OUTSIDE);    // entering it
    EXPECT_EQ(route(M1, M2), M2);            // member to member
    EXPECT_EQ(route(M1, 1048 + 5), 1048 + 5);
    EXPECT_EQ(route(INSIDE, OTHER), OTHER);  // the service VM's own frames
    EXPECT_EQ(route(OUTSIDE, M1), M1);       // same vzone: delivered
    EXPECT_EQ(route(OUTSIDE, OTHER), OTHER);

    up(OUTSIDE, false);   // not enabled: the default action decides
    EXPECT_EQ(route(OTHER, M1), M1);
    EXPECT_EQ(route(M1, OTHER), OTHER);
    vzone_table[3]->default_action = 1;
    EXPECT_EQ(route(OTHER, M1), -1);
    EXPECT_EQ(route(M1, OTHER), -1);
    EXPECT_EQ(route(M1, M2), M2);

    // An id above 7 is kept, and never enabled even with both service
    // ports up: its default action decides for its members.
    up(OUTSIDE, true);
    vzone_table[3]->default_action = 0;
    ASSERT_EQ(insert(3, 0, 0, {M1}), 0u);
    for (uint16_t id : {9, 256}) {
        ASSERT_EQ(insert(id, INSIDE, OUTSIDE, {M2}, 1), 0u) << id;
        EXPECT_EQ(vzone_table[id]->enabled, 1) << id;
        EXPECT_EQ(zone_of(M2), std::make_pair((int)id, (int)QK_VZONE_PORT_REGULAR)) << id;
        EXPECT_EQ(qk_vsim_is_vzone_enabled((uint8_t)id, VLAN), 0u) << id;
        EXPECT_EQ(route(M2, OTHER), -1) << id << ": dropped, not sent to the service VM";
        EXPECT_EQ(insert(id, 0, 0, {}), 1u) << id;  // an empty update deletes it
    }
}

TEST_F(Vsim, CleanupReturnsEveryPort)
{
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M1}), 0u);
    EXPECT_EQ(qk_vsim_dp_cleanup(0), 0u);
    EXPECT_EQ(qk_num_vzones, 0);
    EXPECT_EQ(vzone_table[3]->vzone_id, 0);
    for (uint32_t l : {M1, INSIDE, OUTSIDE})
        EXPECT_EQ(zone_of(l), std::make_pair(0, (int)QK_VZONE_PORT_REGULAR)) << l;
    EXPECT_EQ(route(M1, OTHER), OTHER);
}

// Operation 395 for an LTL no vzone lists changes nothing; for a member in
// the middle of a list the last member takes its place and the port turns
// regular in vzone 0.
TEST_F(Vsim, APortChannelLeavesTheListThatHoldsIt)
{
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M1, M2, M3}), 0u);
    uint32_t ltl = OTHER;
    EXPECT_EQ(qk_vsim_find_vzone(OTHER), 0u);
    EXPECT_EQ(qk_vsim_remove_pc(0, &ltl), 0u);
    EXPECT_EQ(vzone_table[3]->num_member_ltls, 3);
    EXPECT_EQ(qk_vsim_remove_pc(0, nullptr), 2u);
    EXPECT_EQ(qk_vsim_find_vzone(M2), 3u);
    ltl = M2;
    EXPECT_EQ(qk_vsim_remove_pc(0, &ltl), 0u);
    ASSERT_EQ(vzone_table[3]->num_member_ltls, 2);
    EXPECT_EQ(vzone_table[3]->member_ltls[0], M1);
    EXPECT_EQ(vzone_table[3]->member_ltls[1], M3);
    EXPECT_EQ(vzone_table[3]->member_ltls[2], 0u);
    EXPECT_EQ(zone_of(M2), std::make_pair(0, (int)QK_VZONE_PORT_REGULAR));
    EXPECT_EQ(zone_of(M3), std::make_pair(3, (int)QK_VZONE_PORT_REGULAR));
    // The last member leaves: nothing moves.
    ltl = M3;
    EXPECT_EQ(qk_vsim_remove_pc(0, &ltl), 0u);
    ASSERT_EQ(vzone_table[3]->num_member_ltls, 1);
    EXPECT_EQ(vzone_table[3]->member_ltls[0], M1);
    EXPECT_EQ(vzone_table[3]->member_ltls[1], 0u);
}

// A service VM's port whose MAC cannot be taken out of the MAC table (a
// private-VLAN mode) fails the insert; what was written stays. The learn,
// the unlearn's inverse, answers by port and mode.
TEST_F(Vsim, AServiceVmPortInAPrivateVlanModeFailsTheInsert)
{
    uint32_t mode = QK_PORT_MODE_PVLAN_HOST;
    ASSERT_EQ(qk_set_port_mode(INSIDE, &mode), 0u);
    EXPECT_EQ(insert(3, INSIDE, OUTSIDE, {M1}), 1u);
    EXPECT_EQ(vzone_table[3]->vzone_id, 3);
    EXPECT_EQ(zone_of(INSIDE), std::make_pair(3, (int)QK_VZONE_PORT_INSIDE));
    EXPECT_EQ(zone_of(OUTSIDE), std::make_pair(0, (int)QK_VZONE_PORT_REGULAR)) << "outside not reached";
    EXPECT_EQ(qk_vsim_learn_svm_mac(INSIDE), 2u);
    EXPECT_EQ(qk_vsim_unlearn_svm_mac(INSIDE), 2u);
    EXPECT_EQ(qk_vsim_unlearn_svm_mac(M1), 2u) << "a regular port";
    EXPECT_EQ(qk_vsim_learn_svm_mac(1047), 4u);
    EXPECT_EQ(qk_vsim_unlearn_svm_mac(1047), 4u);
    qk_vsim_vzone z{};
    z.vzone_id = 9;
    EXPECT_EQ(qk_vsim_vzone_init(&z), 0u);
    EXPECT_EQ(z.vzone_id, 0);
    EXPECT_EQ(qk_vsim_vzone_init(nullptr), 2u);
}

// The actual source of a frame a service VM sends: the LTL that learned
// its source MAC, the domain's flood LTL on a miss; a domain not there
// leaves it as it was and counts "Actual src ltl not available".
TEST_F(Vsim, AServiceVmsFrameTakesItsActualSourceFromTheMacTable)
{
    if (qk_vlan_to_hwbd(VLAN) == 0) {
        qk_bd_info info{};
        info.vlan = VLAN;
        info.vdc = 1;
        info.swbd = VLAN;
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t bd = qk_vlan_to_hwbd(VLAN);
    ASSERT_NE(bd, 0u);
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M1}), 0u);
    const uint8_t learned[6] = {0x02, 0, 0, 0, 0x33, 0x07}, unknown[6] = {0x02, 0, 0, 0, 0x33, 0x08};
    qk_port_mac_move_and_learn(OTHER, learned, VLAN, 0, 0);
    constexpr uint32_t KEEP = 77;
    struct row {
        uint32_t src, bd;
        const uint8_t *sa;
        uint8_t valid;
        uint32_t want;
        uint64_t counted;
    } rows[] = {
        {INSIDE, bd, unknown, 1, 1048 + bd, 0},
        {OUTSIDE, bd, unknown, 1, 1048 + bd, 0},
        {INSIDE, bd, learned, 1, OTHER, 0},
        {INSIDE, bd, unknown, 2, 1048 + bd, 0},  // a domain being set up floods
        {M1, bd, unknown, 1, KEEP, 0},           // a regular port: not concerned
        {INSIDE, 9300, unknown, 1, KEEP, 1},
        {INSIDE, bd, unknown, 0, KEEP, 1},
    };
    for (const row &r : rows) {
        qk_packet_context ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.src_ltl = r.src;
        ctx.bd = (uint16_t)r.bd;
        ctx.act_src_ltl = KEEP;
        memcpy(ctx.sa, r.sa, 6);
        __atomic_store_n(&qk_bd_table[bd].valid, r.valid, __ATOMIC_RELEASE);
        const uint64_t before = qk_sched_stats_get(56);
        qk_vsim_set_actual_src_ltl(&ctx);
        __atomic_store_n(&qk_bd_table[bd].valid, (uint8_t)1, __ATOMIC_RELEASE);
        EXPECT_EQ(ctx.act_src_ltl, r.want) << r.src << " bd " << r.bd << " valid " << (int)r.valid;
        EXPECT_EQ(qk_sched_stats_get(56) - before, r.counted) << r.src << " bd " << r.bd << " valid " << (int)r.valid;
    }
    qk_port_mac_unlearn(OTHER, learned, VLAN);
}

// Control traffic is never steered through a service VM: the switch's own
// SNAP frames, the control tunnel's UDP port and frames from the in-band
// MAC leave the vzone unchanged.
TEST_F(Vsim, ControlTrafficIsNeverRedirected)
{
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M1}), 0u);
    uint8_t inb[6] = {};
    const bool have_inb = qk_get_inb_mac(0, inb) == 0;
    struct row {
        uint8_t encap;
        uint16_t ethertype;
        uint8_t proto;
        uint16_t dport;
        bool inband;
        bool redirected;
    } rows[] = {
        {QK_ENCAP_ETHII, 0x0800, 17, 4785, false, false},
        {QK_ENCAP_ETHII, 0x0800, 17, 4786, false, true},
        {QK_ENCAP_SNAP_OWN, 0x0132, 0, 0, false, false},
        {QK_ENCAP_SNAP_OWN, 0x0120, 0, 0, false, false},
        {QK_ENCAP_SNAP_OWN, 0x0133, 0, 0, false, true},
        {QK_ENCAP_SNAP, 0x0132, 0, 0, false, true},
        {QK_ENCAP_ETHII, 0x0800, 1, 0, true, false},
    };
    for (const row &r : rows) {
        if (r.inband && !have_inb)
            continue;
        for (bool out : {true, false}) {
            qk_packet_context ctx;
            memset(&ctx, 0, sizeof ctx);
            ctx.src_ltl = out ? M1 : OTHER;
            ctx.dest_ltl = out ? OTHER : M1;
            ctx.vlan = VLAN;
            ctx.parsed_mask = 0xFFFFFFFF;
            ctx.rx_type = r.encap == QK_ENCAP_ETHII ? QK_RX_IPV4 : 0;
            ctx.encap_type = r.encap;
            ctx.ethertype = r.ethertype;
            ctx.ip_proto = r.proto;
            ctx.l4_dport = r.dport;
            if (r.inband)
                memcpy(ctx.sa, inb, 6);
            else
                memcpy(ctx.sa, "\x02\x00\x00\x00\x33\x01", 6);
            const uint32_t dest = ctx.dest_ltl;
            EXPECT_EQ(out ? qk_vsim_src_redirect_stage(&ctx) : qk_vsim_dst_redirect_stage(&ctx), QK_STAGE_CONTINUE);
            const uint32_t want = r.redirected ? (out ? INSIDE : OUTSIDE) : dest;
            EXPECT_EQ(ctx.dest_ltl, want) << (int)r.encap << " " << std::hex << r.ethertype << std::dec << " "
                                          << r.dport << (out ? " out" : " in");
        }
    }
}

// At most eight vzones: a ninth is refused, and so is an update of one of
// the eight while they are all there.
TEST_F(Vsim, ANinthVzoneAndAnUpdateAtEightAreRefused)
{
    for (uint32_t i = 0; i < 9; i++) {
        const uint32_t ltl = 80 + i;
        if (!qk_get_ltl_port_entry_valid(ltl)) {
            uint32_t type = QK_PORT_TYPE_VIRT;
            ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
        }
    }
    for (uint16_t id = 1; id <= 8; id++)
        ASSERT_EQ(insert(id, 0, 0, {79u + id}), 0u) << id;
    EXPECT_EQ(qk_num_vzones, 8);
    EXPECT_EQ(insert(9, 0, 0, {88}), 1u);
    EXPECT_EQ(vzone_table[9]->vzone_id, 0);
    EXPECT_EQ(insert(3, 0, 0, {82, 88}), 1u) << "an update at eight";
    EXPECT_EQ(vzone_table[3]->num_member_ltls, 1);
    EXPECT_EQ(zone_of(88), std::make_pair(0, (int)QK_VZONE_PORT_REGULAR));
    uint16_t id = 8;
    ASSERT_EQ(qk_vsim_delete_vzone_entry(0, &id), 0u);
    EXPECT_EQ(insert(9, 0, 0, {88}), 0u);
    EXPECT_EQ(qk_num_vzones, 8);
}

// A vzone is enabled once both service-VM ports are set and stays so when
// an update clears one of them; the cleared port turns regular.
TEST_F(Vsim, AVzoneStaysEnabledWhenAnUpdateClearsAServicePort)
{
    ASSERT_EQ(insert(3, INSIDE, 0, {M1}), 0u);
    EXPECT_EQ(vzone_table[3]->enabled, 0);
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M1}), 0u);
    EXPECT_EQ(vzone_table[3]->enabled, 1);
    ASSERT_EQ(insert(3, INSIDE, 0, {M1}), 0u);
    EXPECT_EQ(vzone_table[3]->enabled, 1);
    EXPECT_EQ(vzone_table[3]->outside_ltl, 0u);
    EXPECT_EQ(zone_of(OUTSIDE), std::make_pair(0, (int)QK_VZONE_PORT_REGULAR));
    EXPECT_EQ(zone_of(INSIDE), std::make_pair(3, (int)QK_VZONE_PORT_INSIDE));
    EXPECT_EQ(qk_vsim_is_vzone_enabled(3, VLAN), 0u) << "no outside port to send to";
}

// The members' IPv4 multicast groups take the service VM's inside and
// outside ports once both are set; with only one nothing is added.
TEST_F(Vsim, AServiceVmJoinsTheMulticastListsOfItsMembers)
{
    if (qk_vlan_to_hwbd(VLAN) == 0) {
        qk_bd_info info{};
        info.vlan = VLAN;
        info.vdc = 1;
        info.swbd = VLAN;
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    constexpr uint32_t G = 0xe1010107;
    uint32_t buf[4] = {G, 0, 1u << 16 | 10, M1};
    uint32_t count = sizeof buf;
    ASSERT_EQ(qk_l2mcast_set_group(VLAN, buf, &count), 0u);
    qk_group_ltl_req req{VLAN, 0};
    ASSERT_EQ(qk_group_get_ltl(G, &req), 0u);
    auto listed = [&](uint32_t ltl) {
        for (uint32_t x = qk_pixm_next_list_entry(req.ltl, 0, 0); x != 0; x = qk_pixm_next_list_entry(req.ltl, x, 0))
            if (x == ltl)
                return true;
        return false;
    };
    ASSERT_TRUE(listed(M1));
    ASSERT_EQ(insert(3, INSIDE, 0, {M1}), 0u);
    EXPECT_FALSE(listed(INSIDE)) << "one service port: nothing added";
    ASSERT_EQ(insert(3, INSIDE, OUTSIDE, {M1}), 0u);
    EXPECT_TRUE(listed(INSIDE));
    EXPECT_TRUE(listed(OUTSIDE));
    EXPECT_FALSE(listed(M2));
    uint32_t none[3] = {G, 0, 0u << 16 | 10};
    count = sizeof none;
    qk_l2mcast_set_group(VLAN, none, &count);
}

}  // namespace
