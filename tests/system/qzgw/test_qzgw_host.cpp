// The VXLAN gateway's tables on a running hswhost whose data path is the test
// build of tests/support/qzgwmod (the tables made at load, VLANs 200-299
// switched by the gateway's bridging step): two VMs on taps in namespaces of
// their own on VLAN 210, a segment domain of its own. The operations are
// called as the daemon calls them. Needs root; names carry the pid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *VM_MAC[2] = {"00:50:56:e6:21:01", "00:50:56:e6:21:02"};
constexpr const char *VM_IP[2] = {"10.210.0.1", "10.210.0.2"};
constexpr uint32_t VM_LTL[2] = {50, 51};
constexpr uint32_t VLAN = 210, SEG = 7310;

uint32_t word(const dpcall::result &r, size_t at)
{
    uint32_t v = 0;
    if (r.buf1.size() >= at + 4)
        memcpy(&v, r.buf1.data() + at, 4);
    return v;
}

class qzgw_host : public syshost::host_test {
protected:
    // The test build with the gateway's tables, or the product's modules;
    // with an uplink (vmnic0, LTL 18) on a veth pair to a namespace.
    bool gateway_build = true, with_uplink = false;
    std::string ns[2], tap[2], fab;
    netns::veth_pair wire;
    uint32_t v = 0, s = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"ip", "ping"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        if (with_uplink) {
            fab = net.add_namespace("gwf");
            ASSERT_FALSE(fab.empty());
            wire = net.add_veth("gwu", fab);
            ASSERT_FALSE(wire.here.empty());
            auto o = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:84");
            args.insert(args.end(), o.begin(), o.end());
        }
        for (int i = 0; i < 2; i++) {
            ns[i] = net.add_namespace("gw" + std::to_string(i));
            tap[i] = net.name("gwt" + std::to_string(i));
            ASSERT_FALSE(ns[i].empty());
            auto o = syshost::vnic("vm" + std::to_string(i), tap[i], ns[i], VM_MAC[i]);
            args.insert(args.end(), o.begin(), o.end());
        }
        if (gateway_build)
            module_dir = HSW_QZGW_MODULE_DIR;
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        // VLAN 210's domain and segment 7310's (on its own internal VLAN).
        calls(syshost::bridge_domain_script(VLAN));
        calls("qk_create_bd key=0 u16@4=3100 u16@6=1 u32@16=" + std::to_string(SEG) + " u32@36=" +
              std::to_string(SEG) + " u16@40=1 u8@42=1 str@44=seg7310 out=180");
        if (gateway_build) {
            for (int i = 0; i < 100 && !bridged(); i++)
                std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(bridged()) << hostproc::hostlog();
        }
        v = hwbd_of(VLAN);
        dpcall::result r = call("qk_get_hwbd_for_segid u32@16=" + std::to_string(SEG) + " out=180");
        ASSERT_EQ(r.status, 0u);
        s = word(r, 0);
        ASSERT_NE(v, 0u);
        ASSERT_NE(s, 0u);
        for (int i = 0; i < 2; i++) {
            calls(syshost::access_script(VM_LTL[i], VLAN) + "qk_add_bd_port key=" + std::to_string(v) +
                  " u32@0=" + std::to_string(VM_LTL[i]) + "\n");
            net.in(ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
            ASSERT_NO_FATAL_FAILURE(tap_up(ns[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(ns[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
        }
    }

    static bool bridged()
    {
        return hostproc::hostlog().find("gateway test stage: VLANs 200-299 bridged") != std::string::npos;
    }
    bool ping(int from, int tries)
    {
        for (int i = 0; i < tries; i++)
            if (net.in(ns[from], std::string("ping -q -c 1 -W 1 ") + VM_IP[1 - from]) == 0)
                return true;
        return false;
    }
    // The peer domain and state of a domain's entry (op 787); status.
    uint32_t lookup(uint32_t bd, uint32_t *peer, uint32_t *state)
    {
        dpcall::result r = call("qk_lookup_bd_map key=" + std::to_string(bd) + " out=16");
        *peer = word(r, 0);
        *state = word(r, 12);
        return r.status;
    }
};

class qzgw_product_host : public qzgw_host {
protected:
    qzgw_product_host() { gateway_build = false; }
};

class qzgw_uplink_host : public qzgw_host {
protected:
    qzgw_uplink_host() { with_uplink = true; }
};

// The product's data path makes no gateway table: every operation answers as
// an empty gateway, the writers with 1, and nothing is paired after them;
// VLAN 210 is switched by the Layer2 stage.
TEST_F(qzgw_product_host, without_tables_the_gateways_operations_answer_as_empty)
{
    const std::string S = std::to_string(s), V = std::to_string(v);
    const std::string entry = " u32@8=1 u32@216=" + std::to_string(SEG) + " u32@220=" + std::to_string(VLAN);
    struct {
        std::string line;
        uint32_t status;
    } ops[] = {
        {"qk_set_bd_map key=" + S + " u32@0=" + V, 1},
        {"qk_set_bd_map key=9300 u32@0=" + V, 1},
        {"qk_set_bd_map key=65535 u32@0=" + V, 1},
        {"qk_clear_bd_map key=" + S + " u32@0=" + V, 1},
        {"qk_clear_vlan_bd_map u32@0=" + V, 1},
        {"qk_lookup_bd_map key=" + V + " out=16", 1},
        {"qk_qzgw_hr_map out=37200 u32@" + std::to_string(VLAN * 4) + "=" + std::to_string(SEG), 1},
        {"qk_qzgw_hr_map out=37199", 2},
        {"qk_set_port_qzgw_vlan_vxlan_mapping u8@0=1 u32@12=51 out=216", 1},
        {"qk_set_port_qzgw_vlan_vxlan_mapping u8@0=1 u32@8=5 out=224", 1},
        {"qk_qzgw_vlan_vxlan_mapping_config u8@0=1 u32@8=5 out=224", 1},
        {"qk_qzgw_vlan_vxlan_mapping_config u8@0=1" + entry, 0},
        {"qk_set_qzgw_map_vlan key=" + std::to_string(VLAN), 0},
        {"qk_set_qzgw_map_vxlan key=" + std::to_string(SEG), 0},
        {"qk_qzgw_deactivate_mappings", 0},
    };
    for (const auto &c : ops)
        EXPECT_EQ(call(c.line + " expect=any").status, c.status) << c.line;
    uint32_t peer = 9, state = 9;
    EXPECT_EQ(lookup(v, &peer, &state), 1u) << "still no table";
    EXPECT_TRUE(ping(0, 10)) << hostproc::hostlog();
}

// The operations refuse domains of 9,300 and over, a VLAN side that is a
// segment, 51 uplinks, entries past the request's length and a short bulk
// map, changing nothing. Op 785 pairs VLAN 210 with the segment, not ready
// (state 3: no VTEP VLAN, no uplink), so VLAN 210's frames are not bridged
// but switched in their own domain by the bridging step once the gateway is
// active (before, none passes); in standby every one of them is dropped,
// and active again they pass. The bulk map (37,200 bytes) pairs the software
// domains both ways for op 839 and its zeros clear them; op 869 clears the
// hardware pair.
TEST_F(qzgw_host, the_gateways_operations_pair_domains_and_the_bridging_step_switches_their_frames)
{
    const std::string S = std::to_string(s), V = std::to_string(v);
    struct {
        const char *what;
        std::string line;
        uint32_t status;
    } refused[] = {
        {"785 key 9300", "qk_set_bd_map key=9300 u32@0=" + V, 1},
        {"785 key 65535", "qk_set_bd_map key=65535 u32@0=" + V, 1},
        {"785 VLAN side 9300", "qk_set_bd_map key=" + S + " u32@0=9300", 1},
        {"785 VLAN side a segment", "qk_set_bd_map key=" + S + " u32@0=" + S, 1},
        {"786 key 9300", "qk_clear_bd_map key=9300 u32@0=" + V, 1},
        {"841 9300", "qk_clear_vlan_bd_map u32@0=9300", 1},
        {"841 65535", "qk_clear_vlan_bd_map u32@0=65535", 1},
        {"847 51 uplinks", "qk_set_port_qzgw_vlan_vxlan_mapping u8@0=1 u32@12=51 out=216", 1},
        {"847 entries past the length", "qk_set_port_qzgw_vlan_vxlan_mapping u8@0=1 u32@8=5 out=224", 1},
        {"869 entries past the length", "qk_qzgw_vlan_vxlan_mapping_config u8@0=1 u32@8=5 out=224", 1},
        {"840 short", "qk_qzgw_hr_map out=37199", 2},
    };
    for (const auto &c : refused)
        EXPECT_EQ(call(c.line + " expect=any").status, c.status) << c.what;
    uint32_t peer = 9, state = 9;
    EXPECT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(peer, 0u) << "nothing paired by the refused calls";

    // Until the gateway is active its bridging step drops VLAN 210's frames.
    EXPECT_FALSE(ping(0, 1));
    ASSERT_EQ(call("qk_set_qzgw_ha_state u8@0=1").status, 0u);
    ASSERT_TRUE(ping(0, 10)) << hostproc::hostlog();
    ASSERT_EQ(call("qk_set_bd_map key=" + S + " u32@0=" + V).status, 0u);
    ASSERT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(peer, s);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(lookup(s, &peer, &state), 1u) << "a segment's entry is not read";
    syshost::past_reused_decisions();
    EXPECT_TRUE(ping(0, 3)) << "a pair not ready is not bridged";

    ASSERT_EQ(call("qk_set_qzgw_ha_state u8@0=2").status, 0u);
    syshost::past_reused_decisions();
    EXPECT_FALSE(ping(0, 3)) << "standby";
    ASSERT_EQ(call("qk_set_qzgw_ha_state u8@0=1").status, 0u);
    syshost::past_reused_decisions();
    EXPECT_TRUE(ping(0, 3)) << "active again";

    // The software pairing: op 841 clears the hardware pair, op 839 makes
    // it again from the bulk map's pairing, in either direction's table.
    const std::string bulk = "qk_qzgw_hr_map out=37200 u32@" + std::to_string(VLAN * 4) + "=" + std::to_string(SEG);
    ASSERT_EQ(call(bulk).status, 0u);
    ASSERT_EQ(call("qk_clear_vlan_bd_map u32@0=" + V).status, 0u);
    ASSERT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(peer, 0u);
    ASSERT_EQ(call("qk_set_qzgw_map_vxlan key=" + std::to_string(SEG)).status, 0u);
    ASSERT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(peer, s) << "segment to VLAN";
    ASSERT_EQ(call("qk_clear_vlan_bd_map u32@0=" + V).status, 0u);
    ASSERT_EQ(call("qk_set_qzgw_map_vlan key=" + std::to_string(VLAN)).status, 0u);
    ASSERT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(peer, s) << "VLAN to segment";
    ASSERT_EQ(call("qk_qzgw_hr_map out=37200").status, 0u);
    ASSERT_EQ(call("qk_clear_vlan_bd_map u32@0=" + V).status, 0u);
    ASSERT_EQ(call("qk_set_qzgw_map_vxlan key=" + std::to_string(SEG)).status, 0u);
    ASSERT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(peer, 0u) << "the zeros cleared the pairing";

    // Op 869 pairs and clears by software domains; op 864 leaves a pair
    // that is not active as it is.
    const std::string entry = " u32@8=1 u32@216=" + std::to_string(SEG) + " u32@220=" + std::to_string(VLAN);
    ASSERT_EQ(call("qk_qzgw_vlan_vxlan_mapping_config u8@0=1" + entry).status, 0u);
    ASSERT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(peer, s);
    EXPECT_EQ(call("qk_qzgw_deactivate_mappings").status, 0u);
    ASSERT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(state, 3u);
    ASSERT_EQ(call("qk_qzgw_vlan_vxlan_mapping_config u8@0=0" + entry).status, 0u);
    ASSERT_EQ(lookup(v, &peer, &state), 0u);
    EXPECT_EQ(peer, 0u);
    EXPECT_TRUE(ping(1, 3));
}

// Op 847 pairs the software domains of its entries only for an uplink whose
// link is up: with vmnic0's link down it skips the uplink (op 839 then finds
// no pairing to make the hardware pair from), with the link up it applies
// them (op 839 pairs VLAN 210 with the segment); LTL 60 is no uplink.
TEST_F(qzgw_uplink_host, the_uplinks_mapping_applies_only_while_the_uplink_is_up)
{
    const std::string V = std::to_string(v), G = std::to_string(SEG);
    const std::string entry = " u32@8=1 u32@216=" + G + " u32@220=" + std::to_string(VLAN) + " out=224";
    auto paired = [&] {
        EXPECT_EQ(call("qk_clear_vlan_bd_map u32@0=" + V).status, 0u);
        EXPECT_EQ(call("qk_set_qzgw_map_vxlan key=" + G).status, 0u);
        uint32_t peer = 9, state = 9;
        EXPECT_EQ(lookup(v, &peer, &state), 0u);
        return peer == s;
    };
    auto link = [&](bool up) {
        std::string out = hostproc::ctl(std::string("link vmnic0 ") + (up ? "up" : "down"));
        EXPECT_NE(out.find("ok"), std::string::npos) << out;
    };
    link(false);
    // Once the data path has taken the link's change the uplink is skipped
    // (the bulk map's zeros clear any pairing made before).
    bool skipped = false;
    for (int i = 0; i < 50 && !skipped; i++) {
        EXPECT_EQ(call("qk_qzgw_hr_map out=37200").status, 0u);
        EXPECT_EQ(call("qk_set_port_qzgw_vlan_vxlan_mapping u8@0=1 u32@12=1 u32@16=18" + entry).status, 0u);
        skipped = !paired();
        if (!skipped)
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(skipped) << "the uplink is down";
    EXPECT_EQ(call("qk_set_port_qzgw_vlan_vxlan_mapping u8@0=1 u32@12=1 u32@16=60" + entry).status, 0u);
    EXPECT_FALSE(paired()) << "skipped: LTL 60 is no uplink";
    link(true);
    bool applied = false;
    for (int i = 0; i < 50 && !applied; i++) {
        EXPECT_EQ(call("qk_set_port_qzgw_vlan_vxlan_mapping u8@0=1 u32@12=1 u32@16=18" + entry).status, 0u);
        applied = paired();
        if (!applied)
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(applied) << hostproc::hostlog();
    // The delete action clears the entries' pairing.
    EXPECT_EQ(call("qk_set_port_qzgw_vlan_vxlan_mapping u8@0=0 u32@12=1 u32@16=18" + entry).status, 0u);
    EXPECT_FALSE(paired());
}

}  // namespace
