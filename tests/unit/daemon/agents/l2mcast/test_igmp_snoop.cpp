// The IGMP snooping engine on the recording call channel: intake checks,
// queries and router ports, reports of every version, leave timers and
// ageing, clearing and static groups.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "agents/bd/qk_bdagent.h"
#include "framework/qk_notify.h"
#include "l2mcast_env.h"

using namespace mct;

namespace {

constexpr uint32_t G1 = 0xEF010101;  // 239.1.1.1
constexpr uint32_t G2 = 0xEF020202;
constexpr uint32_t QUERIER = 0x0A00000A, HOST1 = 0x0A000001, HOST2 = 0x0A000002;
constexpr uint32_t RPORT = 18, VM1 = 50, VM2 = 51, VM3 = 52;

class Snoop : public McTest {
protected:
    void SetUp() override
    {
        McTest::SetUp();
        vlan(10);
        dpadbl::dp().calls.clear();
    }
    void general_query(uint32_t ltl = RPORT, uint8_t code = 100) { deliver(ltl, 10, packet(QUERIER, query(0, code))); }
    void join2(uint32_t ltl, uint32_t group, uint32_t host = HOST1) { deliver(ltl, 10, packet(host, report(0x16, group))); }
    std::vector<uint32_t> ports(uint32_t group)
    {
        std::vector<uint32_t> l;
        EXPECT_TRUE(programmed(group, &l)) << std::hex << group;
        return l;
    }
    void age(uint32_t secs)
    {
        now_s += secs;
        ASSERT_EQ(qk_igmp_lock("test"), 0);
        qk_igmp_snoop_age_pass(now_s);
        qk_igmp_unlock("test");
    }
    qk_igmp_snoop_member_t *member(uint32_t group, uint32_t ltl)
    {
        return qk_igmp_find_member(qk_igmp_find_group(bd(), group), ltl);
    }
};

TEST_F(Snoop, AGeneralQueryMakesARouterPortAndReportsJoinWithIt)
{
    // Without a querier a report changes nothing.
    join2(VM1, G1);
    EXPECT_EQ(set_group_calls(), 0u);
    EXPECT_EQ(qk_igmp_find_group(bd(), G1), nullptr);

    general_query();
    // Group 0 is programmed by the rule of every group: its own members and
    // then the router ports (the data path keeps each port once).
    EXPECT_EQ(ports(0), (std::vector<uint32_t>{RPORT, RPORT}));
    EXPECT_EQ(bd()->querier_version, 2);
    EXPECT_EQ(bd()->query_times[2].sec, now_s);
    join2(VM1, G1);
    deliver(VM2, 10, packet(HOST2, v3report({{2, G1, {}}})));
    EXPECT_EQ(ports(G1), (std::vector<uint32_t>{VM1, VM2, RPORT}));
    // The version word follows the newest member.
    auto v = dpadbl::calls_of(QK_OP_L2MCAST_SET_IGMP_VERSION);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back().in, (dpadbl::bytes{3, 0, 0, 0}));

    // The same report again programs nothing; a second router port is
    // appended to every group.
    size_t n = set_group_calls();
    join2(VM1, G1);
    EXPECT_EQ(set_group_calls(), n);
    general_query(19);
    EXPECT_EQ(ports(G1), (std::vector<uint32_t>{VM1, VM2, RPORT, 19}));
    // A report on a router port is ignored.
    uint64_t ignored = qk_igmp_snoop_global_cfg.ignored;
    join2(RPORT, G2);
    EXPECT_EQ(qk_igmp_snoop_global_cfg.ignored, ignored + 1);
    EXPECT_EQ(qk_igmp_find_group(bd(), G2), nullptr);
}

TEST_F(Snoop, MalformedPacketsAreCountedAndReadNothingOutside)
{
    bytes good = packet(QUERIER, query(0, 100));
    bytes bad_sum = good;
    bad_sum[24] ^= 0x01;
    bytes hl0 = good;
    hl0[14] = 0x40;
    bytes long_ip = good;
    long_ip[17] += 40;  // total length past the notified packet
    bytes long_hl = good;
    long_hl[14] = 0x4F;  // 60-byte header in a 38-byte IPv4 packet
    struct row {
        const char *what;
        bytes pkt;
    } rows[] = {
        {"45 bytes", bytes(good.begin(), good.begin() + 45)},
        {"checksum", bad_sum},
        {"header length 0", hl0},
        {"total length", long_ip},
        {"header length", long_hl},
    };
    for (const row &r : rows) {
        uint64_t e = qk_igmp_snoop_global_cfg.errors;
        // The payload is exactly as long as notified: ASan sees any read past.
        bytes n = notify36(RPORT, 0, 10, r.pkt);
        auto *heap = new uint8_t[n.size()];
        memcpy(heap, n.data(), n.size());
        qk_igmp_snoop_v4_pkt_notify_handler(heap);
        delete[] heap;
        EXPECT_EQ(qk_igmp_snoop_global_cfg.errors, e + 1) << r.what;
    }
    // A notification delivered shorter than the packet its head names (a
    // supervisor's relayed body): refused before the packet is read.
    {
        bytes n = notify36(RPORT, 0, 10, good);
        uint32_t cut = (uint32_t)n.size() - 10;
        auto *heap = new uint8_t[cut];
        memcpy(heap, n.data(), cut);
        uint64_t e = qk_igmp_snoop_global_cfg.errors, rx = qk_igmp_snoop_global_cfg.rx_notifications;
        EXPECT_EQ(qk_send_dpa_notify_sized(QK_NOTIFY_IGMP_PKT, heap, cut), 0);
        delete[] heap;
        EXPECT_EQ(qk_igmp_snoop_global_cfg.errors, e + 1);
        EXPECT_EQ(qk_igmp_snoop_global_cfg.rx_notifications, rx);
    }
    EXPECT_EQ(set_group_calls(), 0u);
    EXPECT_EQ(bd()->cnt.pkts, 0u);
    // 46 bytes go on to the checksum; an unknown type touches only the
    // notification count.
    uint64_t rx = qk_igmp_snoop_global_cfg.rx_notifications;
    deliver(RPORT, 10, packet(QUERIER, report(0x13, G1)));
    EXPECT_EQ(qk_igmp_snoop_global_cfg.rx_notifications, rx + 1);
    EXPECT_EQ(qk_igmp_snoop_global_cfg.errors, 6u);
    EXPECT_EQ(qk_igmp_snoop_global_cfg.ignored, 0u);
}

TEST_F(Snoop, QueryVersionsAndTheLastThreeQueryTimes)
{
    struct row {
        bytes igmp;
        uint8_t version;
    } rows[] = {{query(0, 0, true), 3}, {query(0, 1), 2}, {query(0, 0), 1}};
    uint32_t t0 = now_s;
    for (const row &r : rows) {
        now_s += 10;
        deliver(RPORT, 10, packet(QUERIER, r.igmp));
        EXPECT_EQ(bd()->querier_version, r.version);
    }
    EXPECT_EQ(bd()->cnt.v3_queries, 1u);
    EXPECT_EQ(bd()->cnt.v2_queries, 1u);
    EXPECT_EQ(bd()->cnt.v1_queries, 1u);
    EXPECT_EQ(bd()->query_times[0].sec, t0 + 10);
    EXPECT_EQ(bd()->query_times[2].sec, t0 + 30);
    now_s += 10;
    general_query();
    EXPECT_EQ(bd()->query_times[0].sec, t0 + 20);
    // A query in a domain without a record is ignored.
    deliver(RPORT, 11, packet(QUERIER, query(0, 100)));
    EXPECT_EQ(qk_igmp_snoop_global_cfg.ignored, 1u);
}

TEST_F(Snoop, Version3RecordsJoinLeaveAndAreValidated)
{
    general_query();
    // Exclude-nothing records join two groups with version 3; a record with
    // a loopback source is refused and the next is still applied.
    deliver(VM1, 10, packet(HOST1, v3report({{2, G1, {}}, {5, G2, {0x7F000001}}, {4, 0xEF030303, {}}})));
    ASSERT_NE(member(G1, VM1), nullptr);
    EXPECT_EQ(member(G1, VM1)->version, 3);
    EXPECT_EQ(member(G2, VM1), nullptr);
    EXPECT_NE(member(0xEF030303, VM1), nullptr);
    // Explicit tracking keeps one entry per host; a leave of one host keeps
    // the port while another host on it remains.
    deliver(VM1, 10, packet(HOST2, v3report({{2, G1, {}}})));
    EXPECT_EQ(qk_int32_list_count(&member(G1, VM1)->eht), 2u);
    deliver(VM1, 10, packet(HOST1, v3report({{3, G1, {}}})));
    ASSERT_NE(member(G1, VM1), nullptr);
    deliver(VM1, 10, packet(HOST2, v3report({{3, G1, {}}})));
    EXPECT_EQ(member(G1, VM1), nullptr);
    EXPECT_EQ(ports(G1), std::vector<uint32_t>{});
    // A count the length cannot hold, and no records: both errors.
    bytes two = v3report({{2, G2, {}}}, 2);
    two.resize(two.size() - 1);  // 15 bytes for 2 records
    deliver(VM1, 10, packet(HOST1, two));
    deliver(VM1, 10, packet(HOST1, v3report({}, 0)));
    EXPECT_EQ(bd()->cnt.errors, 2u);
    EXPECT_EQ(qk_igmp_snoop_global_cfg.errors, 2u);
    // A record whose sources run past the length ends the walk.
    bytes cut = v3report({{5, G2, {0x0B000001, 0x0B000002}}});
    cut.resize(cut.size() - 4);
    deliver(VM1, 10, packet(HOST1, cut));
    EXPECT_EQ(member(G2, VM1), nullptr);
}

TEST_F(Snoop, LinkLocalGroupsAreSuppressedAndNonMulticastCounted)
{
    general_query();
    join2(VM1, 0xE00000FB);  // 224.0.0.251
    EXPECT_EQ(bd()->cnt.v2_ll_suppressed, 1u);
    EXPECT_EQ(qk_igmp_find_group(bd(), 0xE00000FB), nullptr);
    deliver(VM1, 10, packet(HOST1, report(0x12, 0x0A010101)));
    EXPECT_EQ(bd()->cnt.errors, 1u);
    EXPECT_EQ(qk_igmp_snoop_global_cfg.errors, 0u);
    // The bounds: 224.0.1.1 is no link-local group, 239.255.255.255 is a
    // group, 240.0.0.1 none; a leave is counted.
    join2(VM1, 0xE0000101);
    EXPECT_NE(member(0xE0000101, VM1), nullptr);
    join2(VM1, 0xEFFFFFFF);
    EXPECT_NE(member(0xEFFFFFFF, VM1), nullptr);
    join2(VM1, 0xF0000001);
    EXPECT_EQ(qk_igmp_find_group(bd(), 0xF0000001), nullptr);
    EXPECT_EQ(bd()->cnt.errors, 2u);
    deliver(VM1, 10, packet(HOST1, report(0x17, 0xEFFFFFFF)));
    EXPECT_EQ(bd()->cnt.v2_leaves, 1u);
    // Blocking old sources joins nothing.
    deliver(VM2, 10, packet(HOST2, v3report({{6, G2, {0x0A000063}}})));
    EXPECT_EQ(qk_igmp_find_group(bd(), G2), nullptr);
    ASSERT_EQ(qk_igmp_snoop_set_vlan_ll_grp_supp(10, 0), 0);
    join2(VM1, 0xE00000FB);
    EXPECT_NE(member(0xE00000FB, VM1), nullptr);
}

TEST_F(Snoop, LeavesFastOrByTheQuerierAndItsLeaveTimer)
{
    general_query();
    join2(VM1, G1);
    join2(VM2, G1, HOST2);
    // Fast leave off: a leave changes nothing until the group-specific query
    // and its timer (code 100: 20 s).
    deliver(VM1, 10, packet(HOST1, report(0x17, G1)));
    EXPECT_NE(member(G1, VM1), nullptr);
    deliver(RPORT, 10, packet(QUERIER, query(G1, 100)));
    EXPECT_EQ(member(G1, VM1)->leave_secs, 20);
    // VM2 reports again: its timer is cancelled.
    join2(VM2, G1, HOST2);
    EXPECT_EQ(member(G1, VM2)->leave_secs, 0);
    age(19);
    EXPECT_NE(member(G1, VM1), nullptr);
    age(1);
    EXPECT_EQ(member(G1, VM1), nullptr);
    EXPECT_EQ(ports(G1), (std::vector<uint32_t>{VM2, RPORT}));
    // Fast leave on: at once, and the group with its last port.
    ASSERT_EQ(qk_igmp_snoop_set_vlan_fast_leave(10, 1), 0);
    deliver(VM2, 10, packet(HOST2, report(0x17, G1)));
    EXPECT_EQ(qk_igmp_find_group(bd(), G1), nullptr);
    EXPECT_EQ(ports(G1), std::vector<uint32_t>{});
    // Code 5 gives no timer, code 0 two seconds.
    join2(VM1, G2);
    deliver(RPORT, 10, packet(QUERIER, query(G2, 5)));
    EXPECT_EQ(member(G2, VM1)->leave_secs, 0);
    deliver(RPORT, 10, packet(QUERIER, query(G2, 0)));
    EXPECT_EQ(member(G2, VM1)->leave_secs, 2);
}

// A domain's record: made once with its defaults; a second creation and
// the deletion of a domain without one change nothing.
TEST_F(Snoop, DomainRecordsAreMadeOnceWithTheirDefaults)
{
    ASSERT_EQ(qk_igmp_create_bd_cfg(30), 1);
    qk_igmp_snoop_bd_cfg_t *b = bd(30);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bd, 30);
    EXPECT_EQ(b->flags, 0xFFFF);
    EXPECT_EQ(b->last_mbr_query_int, 1);
    EXPECT_EQ(b->robustness, 2);
    b->robustness = 7;
    EXPECT_EQ(qk_igmp_create_bd_cfg(30), 0);
    EXPECT_EQ(bd(30), b);
    EXPECT_EQ(bd(30)->robustness, 7);
    EXPECT_EQ(qk_igmp_delete_bd_cfg(31), 0);
    EXPECT_EQ(qk_igmp_delete_bd_cfg(30), 0);
    EXPECT_EQ(bd(30), nullptr);
}

// A refresh of a member: a report keeps a static mark, a new version is
// programmed without the group, an explicitly tracked host's entry is seen
// again; router ports keep no host entries.
TEST_F(Snoop, RefreshesKeepTheStaticMarkAndProgramTheVersion)
{
    general_query();
    ASSERT_EQ(qk_igmp_lock("test"), 0);
    qk_igmp_snoop_add_update_v4_grp(bd(), G1, 0, VM1, VM1, 3, QK_IGMP_MEMBER_STATIC);
    qk_igmp_unlock("test");
    join2(VM1, G1);
    EXPECT_EQ(member(G1, VM1)->flags, QK_IGMP_MEMBER_STATIC);
    EXPECT_EQ(member(G1, VM1)->version, 2);

    join2(VM2, G2);
    dpadbl::dp().calls.clear();
    deliver(VM2, 10, packet(HOST2, v3report({{2, G2, {}}})));
    EXPECT_EQ(set_group_calls(), 0u);
    auto v = dpadbl::calls_of(QK_OP_L2MCAST_SET_IGMP_VERSION);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].in, (dpadbl::bytes{3, 0, 0, 0}));

    ASSERT_EQ(qk_igmp_snoop_set_vlan_expl_tracking(10, 1), 0);
    deliver(RPORT, 10, packet(QUERIER, query(0, 0, true)));
    EXPECT_EQ(qk_int32_list_count(&member(0, RPORT)->eht), 0u);
    uint32_t t0 = now_s;
    deliver(VM3, 10, packet(HOST1, v3report({{2, G2, {}}})));
    now_s += 100;
    deliver(VM3, 10, packet(HOST1, v3report({{2, G2, {}}})));
    qk_igmp_snoop_eht_entry_t *e = nullptr;
    ASSERT_EQ(qk_int32_list_get_data(&member(G2, VM3)->eht, htonl(HOST1), &e), 1);
    EXPECT_EQ(e->created.sec, t0);
    EXPECT_EQ(e->last_seen.sec, t0 + 100);
}

// A group-specific v3 query starts leave timers only while explicit
// tracking is off; a v2 one always does.
TEST_F(Snoop, AV3GroupQueryLeavesTrackedMembersAlone)
{
    general_query();
    join2(VM1, G1);
    ASSERT_EQ(qk_igmp_snoop_set_vlan_expl_tracking(10, 1), 0);
    deliver(RPORT, 10, packet(QUERIER, query(G1, 100, true)));
    EXPECT_EQ(member(G1, VM1)->leave_secs, 0);
    deliver(RPORT, 10, packet(QUERIER, query(G1, 100)));
    EXPECT_EQ(member(G1, VM1)->leave_secs, 20);
    join2(VM1, G1);
    ASSERT_EQ(qk_igmp_snoop_set_vlan_expl_tracking(10, 0), 0);
    deliver(RPORT, 10, packet(QUERIER, query(G1, 100, true)));
    EXPECT_EQ(member(G1, VM1)->leave_secs, 20);
}

// A packet of a secondary private VLAN is handled in its primary's domain.
TEST_F(Snoop, ASecondaryPrivateVlanIsSnoopedInItsPrimary)
{
    qk_vlan_cfg *e = qk_alloc_add_vlan_cfg_entry(20);
    ASSERT_NE(e, nullptr);
    e->type = QK_VLAN_TYPE_PVLAN_ISOLATED;
    qk_pvlan_assoc_cfg_tbl[20] = {10, QK_VLAN_TYPE_PVLAN_ISOLATED, 0};
    deliver(RPORT, 20, packet(QUERIER, query(0, 100)));
    join2(VM1, G1);
    qk_pvlan_assoc_cfg_tbl[20] = {};
    EXPECT_TRUE(qk_igmp_snoop_is_rport(bd(), RPORT));
    EXPECT_EQ(ports(G1), (std::vector<uint32_t>{VM1, RPORT}));
}

// The expiry of each kind of member, at its bound: router ports and v3
// members without tracking 300 s after their last report, a leave timer at
// its end, tracked hosts more than 299 s after they were last seen.
TEST_F(Snoop, EachKindOfMemberExpiresAtItsBound)
{
    ASSERT_EQ(qk_igmp_snoop_set_vlan_expl_tracking(10, 0), 0);
    const uint32_t T = now_s;
    general_query();
    auto v3join = [&](uint32_t ltl, uint32_t group, uint32_t host) {
        deliver(ltl, 10, packet(host, v3report({{2, group, {}}})));
    };
    // v3 without tracking: 300 s after its report; with a leave timer, at
    // its end; a second query keeps the running timer.
    v3join(VM1, G1, HOST1);
    v3join(VM2, G2, HOST1);
    now_s = T + 10;
    deliver(RPORT, 10, packet(QUERIER, query(G2, 100)));
    now_s = T + 15;
    deliver(RPORT, 10, packet(QUERIER, query(G2, 200)));
    EXPECT_EQ(member(G2, VM2)->leave_secs, 20);
    EXPECT_EQ(member(G2, VM2)->leave_start.sec, T + 10);
    now_s = T + 29;
    age(0);
    EXPECT_NE(member(G2, VM2), nullptr);
    age(1);
    EXPECT_EQ(member(G2, VM2), nullptr);
    now_s = T + 200;
    general_query();
    now_s = T + 299;
    age(0);
    EXPECT_NE(member(G1, VM1), nullptr);
    age(1);
    EXPECT_EQ(member(G1, VM1), nullptr);
    // The router port: 300 s after its last general query.
    now_s = T + 499;
    age(0);
    EXPECT_NE(member(0, RPORT), nullptr);
    age(1);
    EXPECT_EQ(member(0, RPORT), nullptr);
}

// With explicit tracking: a v3 member goes in the pass that ages out its
// last host, whatever its last report; a v2 member past its queries stays
// while it has tracked hosts.
TEST_F(Snoop, TrackedMembersGoWithTheirLastHost)
{
    ASSERT_EQ(qk_igmp_snoop_set_vlan_expl_tracking(10, 1), 0);
    const uint32_t T = now_s;
    general_query();
    deliver(VM1, 10, packet(HOST1, v3report({{2, G1, {}}})));
    now_s = T + 250;
    deliver(VM1, 10, packet(HOST2, v3report({{2, G1, {}}})));
    deliver(VM1, 10, packet(HOST2, v3report({{3, G1, {}}})));  // HOST2 leaves
    ASSERT_NE(member(G1, VM1), nullptr);
    // A v2 member with a tracked host, then three general queries.
    deliver(VM2, 10, packet(HOST1, v3report({{2, G2, {}}})));
    join2(VM2, G2);
    for (uint32_t t : {T + 260u, T + 270u, T + 280u}) {
        now_s = t;
        general_query();
    }
    now_s = T + 299;
    age(0);
    EXPECT_NE(member(G1, VM1), nullptr);
    EXPECT_NE(member(G2, VM2), nullptr);
    age(1);
    EXPECT_EQ(member(G1, VM1), nullptr);
    ASSERT_NE(member(G2, VM2), nullptr);
    EXPECT_EQ(member(G2, VM2)->version, 2);
    now_s = T + 550;
    general_query();
    now_s = T + 551;
    age(0);
    EXPECT_EQ(member(G2, VM2), nullptr);
}

TEST_F(Snoop, MissedQueriesAgeV2MembersAndTheRouterPortAgesAt300s)
{
    join2(VM1, G1);  // no querier yet: ignored
    general_query();
    join2(VM1, G1);
    ifindex(0x1c000003, VM3);
    ASSERT_EQ(qk_igmp_snoop_add_del_static_grp(10, G2, 0x1c000003, 0), 0);
    for (int i = 0; i < 2; i++) {
        age(10);
        general_query();
    }
    age(1);
    EXPECT_NE(member(G1, VM1), nullptr);  // reported after the oldest of the three
    age(10);
    general_query();
    age(1);
    EXPECT_EQ(member(G1, VM1), nullptr);
    // The querier stops: the router port goes at 300 s, the dynamic groups
    // in one deletion list, the static group stays.
    join2(VM2, G1);
    join2(VM2, 0xEF050505);
    dpadbl::dp().calls.clear();
    age(299 - 1);
    EXPECT_NE(qk_igmp_find_group(bd(), 0), nullptr);
    age(2);
    EXPECT_EQ(qk_igmp_find_group(bd(), 0), nullptr);
    EXPECT_EQ(bd()->query_times[2].sec, 0u);
    auto del = dpadbl::calls_of(QK_OP_L2MCAST_DEL_GROUPS);
    ASSERT_EQ(del.size(), 1u);
    uint32_t w[3];
    ASSERT_EQ(del[0].in.size(), 12u);
    memcpy(w, del[0].in.data(), 12);
    EXPECT_EQ(w[0], 2u);
    EXPECT_EQ(w[1], G1);
    EXPECT_EQ(w[2], 0xEF050505u);
    ASSERT_NE(member(G2, VM3), nullptr);
    EXPECT_EQ(member(G2, VM3)->gltl, 0x1c000003u);
    // Its port leaving the domain ends it (notification 37).
    uint32_t n37[2] = {10, VM3};
    qk_igmp_snoop_clear_port_from_bd_notify_handler(n37);
    EXPECT_EQ(qk_igmp_find_group(bd(), G2), nullptr);
}

TEST_F(Snoop, AReportAfterThePassReadItsClockKeepsItsMember)
{
    // The scan reads the clock before its 5-second wait; what reports while
    // it waits is newer than the pass's time and has not aged.
    general_query();
    ASSERT_EQ(qk_igmp_snoop_set_vlan_expl_tracking(10, 0), 0);
    deliver(VM2, 10, packet(HOST2, v3report({{2, G1, {}}})));
    uint32_t pass = now_s;
    now_s += 3;
    join2(VM1, G2);
    deliver(VM2, 10, packet(HOST2, v3report({{2, G1, {}}})));
    general_query();
    deliver(RPORT, 10, packet(QUERIER, query(G1, 10)));  // leave timers from now on
    ASSERT_EQ(qk_igmp_lock("test"), 0);
    qk_igmp_snoop_age_pass(pass);
    qk_igmp_unlock("test");
    EXPECT_NE(member(G1, VM2), nullptr);
    EXPECT_NE(member(G2, VM1), nullptr);
    EXPECT_NE(qk_igmp_find_group(bd(), 0), nullptr);
}

TEST_F(Snoop, APassExamines250GroupsAndResumesAtTheLastOne)
{
    general_query();
    for (uint32_t i = 1; i < 600; i++)
        join2(VM1, 0xEF000000 + i);
    // 600 groups with the router entry; the scan starts at the router entry.
    uint32_t cbd, cgroup;
    age(0);
    qk_igmp_snoop_scan_cursor(&cbd, &cgroup);
    EXPECT_EQ(cbd, 10u);
    EXPECT_EQ(cgroup, 0xEF000000u + 249);
    age(0);
    qk_igmp_snoop_scan_cursor(&cbd, &cgroup);
    EXPECT_EQ(cgroup, 0xEF000000u + 498);
    age(0);
    qk_igmp_snoop_scan_cursor(&cbd, &cgroup);
    EXPECT_EQ(cbd, 10u);
    EXPECT_EQ(cgroup, 0u);  // the walk went round
}

TEST_F(Snoop, StaticGroupsSurviveClearingAndNeedALocalIndex)
{
    general_query();
    // Operation 145 answers 0 for an unknown index and a flood LTL for one
    // outside its tables: neither is programmed.
    ifindex(0x1c000009, 0);
    ifindex(0x1c00000a, 1100);
    EXPECT_EQ(qk_igmp_snoop_add_del_static_grp(10, G1, 0x1c000009, 0), -1);
    EXPECT_EQ(qk_igmp_snoop_add_del_static_grp(10, G1, 0x1c00000a, 0), -1);
    EXPECT_EQ(qk_igmp_find_group(bd(), G1), nullptr);
    hsw_agents_snoop_offload_group_payld_t *p = nullptr;
    EXPECT_EQ(qk_igmp_snoop_clear_groups(&p, 10, 0, 0x1c000009), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->hdr.num_groups, 0);
    qk_heap_free(qk_agent_heap, p);

    ifindex(0x1c000003, VM3);
    ASSERT_EQ(qk_igmp_snoop_add_del_static_grp(10, G1, 0x1c000003, 0), 0);
    join2(VM1, G1);
    join2(VM1, G2);
    // Clearing the domain's dynamic groups keeps G1 for its static member
    // and lists G2; the router entry stays.
    ASSERT_EQ(qk_igmp_snoop_clear_groups(&p, 10, 0, 0), 0);
    EXPECT_EQ(p->hdr.num_groups, 1);
    EXPECT_EQ(qk_igmp_pyld_first(p)->group, G2);
    qk_heap_free(qk_agent_heap, p);
    EXPECT_EQ(ports(G1), (std::vector<uint32_t>{VM3, RPORT}));
    EXPECT_NE(qk_igmp_find_group(bd(), 0), nullptr);
    // Naming group and interface removes the static membership too.
    ASSERT_EQ(qk_igmp_snoop_clear_groups(&p, 10, G1, 0x1c000003), 0);
    qk_heap_free(qk_agent_heap, p);
    EXPECT_EQ(qk_igmp_find_group(bd(), G1), nullptr);
    // Notification 48 drops a group without programming it.
    join2(VM1, G2);
    size_t n = set_group_calls();
    uint32_t n48[2] = {10, G2};
    qk_igmp_snoop_clear_group_notify_handler(n48);
    EXPECT_EQ(qk_igmp_find_group(bd(), G2), nullptr);
    EXPECT_EQ(set_group_calls(), n);
}

// Packets built by scapy (Ether/IP with the router-alert option/IGMP).
bytes hex(const char *h)
{
    bytes b;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        b.push_back((uint8_t)std::stoi(std::string(h + i, 2), nullptr, 16));
    return b;
}

TEST_F(Snoop, PacketsAsScapyBuildsThem)
{
    // An IGMPv3 general query (code 100) from 10.0.0.10.
    deliver(RPORT, 10, hex("01005e010101020000760001080046c000240001000001023a080a00000ae0000001940400001164ee9b0000000000000000"));
    EXPECT_EQ(bd()->querier_version, 3);
    // An IGMPv2 report for 239.1.1.1 from 10.0.0.1.
    deliver(VM1, 10, hex("01005e0101010200007600010800460000200001000001022ad40a000001ef010101940400001614f9e8ef010101"));
    ASSERT_NE(member(G1, VM1), nullptr);
    EXPECT_EQ(member(G1, VM1)->version, 2);
    EXPECT_EQ(member(G1, VM1)->reporter, 0x0A000001u);
    // An IGMPv3 report from 10.0.0.2: change-to-exclude 239.1.1.1, allow
    // 239.2.2.2 from 127.0.0.1 (refused), allow 239.3.3.3 from 11.0.0.1.
    deliver(VM2, 10,
            hex("01005e010101020000760001080046c0004000010000010239df0a000002e000001694040000220072e90000000304000000ef01"
                "010105000001ef0202027f00000105000001ef0303030b000001"));
    EXPECT_EQ(member(G1, VM2)->version, 3);
    EXPECT_EQ(member(0xEF020202, VM2), nullptr);
    EXPECT_NE(member(0xEF030303, VM2), nullptr);
    EXPECT_EQ(ports(G1), (std::vector<uint32_t>{VM1, VM2, RPORT}));
    EXPECT_EQ(qk_igmp_snoop_global_cfg.errors, 0u);
}

}  // namespace
