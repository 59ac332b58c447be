// The designated receiver of the control VLAN's domain and the heartbeat LTL
// in a running hswhost with the four real modules: two uplinks (veth pairs
// into a fabric namespace) join and leave the control VLAN as trunks; the
// heartbeat follows each election into the port log of the new designated
// receiver, read back through the data path's port-log operation. Needs
// root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dpcall.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t CTL_VLAN = 3969;
constexpr uint32_t UPLINK[2] = {18, 19};
const char *const UPLINK_MAC[2] = {"00:1b:21:aa:bb:51", "00:1b:21:aa:bb:52"};

class dr_heartbeat_host : public syshost::host_test {
protected:
    std::string fab;
    netns::veth_pair wire[2];
    uint64_t cursor = ~0ull;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and veth pairs";
        fab = net.add_namespace("hfb");
        ASSERT_FALSE(fab.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            wire[i] = net.add_veth("hw" + std::to_string(i), fab);
            ASSERT_FALSE(wire[i].here.empty());
            auto opts = syshost::uplink("vmnic" + std::to_string(i), wire[i].here, UPLINK_MAC[i]);
            args.insert(args.end(), opts.begin(), opts.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        // The info level of the bridge-domain and card words reaches the port log.
        for (const char *word : {"qkbd", "qkcard"}) {
            dpcall::result r = call(std::string("qk_find_log_module str@16=") + word + " u8@47=0");
            ASSERT_EQ(r.status, 0u) << word;
            uint32_t index = 0;
            memcpy(&index, r.buf1.data(), 4);
            calls("qk_set_log_module key=" + std::to_string(index) + " u32@0=0xff");
        }
        calls("qk_set_card_control_vlan u32@0=" + std::to_string(CTL_VLAN) + "\n" +
              syshost::bridge_domain_script(CTL_VLAN));
        for (uint32_t u : UPLINK)
            calls(syshost::trunk_script(u, {1}));
    }

    void joins(uint32_t u)
    {
        std::string l = std::to_string(u), v = std::to_string(CTL_VLAN);
        calls("qk_add_trunk_vlan key=" + l + " u32@0=" + v + "\nqk_set_port_cbl_state key=" + l + " u16@0=" + v +
              " u8@2=1 u16@4=0");
    }
    void leaves(uint32_t u)
    {
        std::string l = std::to_string(u), v = std::to_string(CTL_VLAN);
        calls("qk_set_port_cbl_state key=" + l + " u16@0=" + v + " u8@2=0 u16@4=0\nqk_remove_trunk_vlan key=" + l +
              " u32@0=" + v);
    }

    // The port-log texts written since the last read.
    std::vector<std::string> portlog()
    {
        std::vector<std::string> out;
        for (;;) {
            dpcall::result r = call("qk_get_portlog_entry key=1 u64@8=" + std::to_string(cursor) + " out=152");
            if (r.status != 0 || r.buf1.size() < 152)
                break;
            memcpy(&cursor, r.buf1.data() + 8, 8);
            const char *text = reinterpret_cast<const char *>(r.buf1.data() + 24);
            out.emplace_back(text, strnlen(text, 128));
        }
        return out;
    }
    static bool has(const std::vector<std::string> &log, const std::string &text)
    {
        for (const std::string &l : log)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(dr_heartbeat_host, the_heartbeat_follows_the_designated_receiver_of_the_control_vlan)
{
    calls("qk_set_dpa_heartbeat u32@0=1");
    portlog();

    joins(UPLINK[0]);
    std::vector<std::string> log = portlog();
    EXPECT_TRUE(has(log, "[ltl:18]Heartbeat is sent through ltl:18")) << testing::PrintToString(log);
    EXPECT_TRUE(has(log, "[ltl:18]Setting DP heartbeat indicator on ltl:18"));

    // A second uplink leaves the designated receiver where it is.
    joins(UPLINK[1]);
    log = portlog();
    EXPECT_FALSE(has(log, "Heartbeat is sent through")) << testing::PrintToString(log);

    // The designated receiver leaves: the other uplink is elected and carries the heartbeat.
    leaves(UPLINK[0]);
    log = portlog();
    EXPECT_TRUE(has(log, "[ltl:19]Heartbeat is sent through ltl:19")) << testing::PrintToString(log);

    // The card's heartbeat LTL followed: the loss is written to the new one's log.
    calls("qk_set_dpa_heartbeat u32@0=0");
    log = portlog();
    EXPECT_TRUE(has(log, "[ltl:19]Clearing DP heartbeat indicator")) << testing::PrintToString(log);
}

// A trunk uplink whose link comes up reruns the election for each VLAN of its
// trunk: the designated receiver of VLAN 100's domain, none while the link
// was down, is the uplink once its fabric end is up again.
TEST_F(dr_heartbeat_host, a_trunk_uplinks_link_up_elects_it_in_the_domains_of_its_vlans)
{
    constexpr uint32_t V = 100;
    calls(syshost::bridge_domain_script(V));
    uint32_t bd = hwbd_of(V);
    ASSERT_NE(bd, 0u);
    auto dr = [&] {
        dpcall::result r = call("qk_get_bd_info key=" + std::to_string(bd) + " out=180");
        uint32_t d = ~0u;
        if (r.status == 0 && r.buf1.size() >= 12)
            memcpy(&d, r.buf1.data() + 8, 4);
        return d;
    };
    auto wait_dr = [&](uint32_t want) {
        for (int i = 0; i < 500 && dr() != want; i++)
            std::this_thread::sleep_for(10ms);
        return dr();
    };
    const std::string l = std::to_string(UPLINK[0]), v = std::to_string(V);
    const std::string fwd = "qk_set_port_cbl_state key=" + l + " u16@0=" + v + " u8@2=1 u16@4=0",
                      blk = "qk_set_port_cbl_state key=" + l + " u16@0=" + v + " u8@2=0 u16@4=0";
    calls("qk_add_trunk_vlan key=" + l + " u32@0=" + v + "\n" + fwd);
    ASSERT_EQ(wait_dr(UPLINK[0]), UPLINK[0]);

    // The link goes down: its VLANs stop forwarding and the domain has no DR.
    ASSERT_EQ(net.in(fab, "ip link set " + wire[0].there + " down"), 0);
    ASSERT_EQ(wait_dr(0), 0u);
    // Forwarding again while the link is down elects nothing (once the link
    // loss has reached the uplink table).
    bool down_seen = false;
    for (int i = 0; i < 100 && !down_seen; i++) {
        calls(blk + "\n" + fwd);
        down_seen = dr() == 0;
        if (!down_seen)
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(down_seen);
    // VLAN 1 of the trunk forwards too: a VLAN's state is no answer to
    // whether the port has its forwarding states.
    calls("qk_set_port_cbl_state key=" + l + " u16@0=1 u8@2=1 u16@4=0");
    ASSERT_EQ(net.in(fab, "ip link set " + wire[0].there + " up"), 0);
    EXPECT_EQ(wait_dr(UPLINK[0]), UPLINK[0]);
}

}  // namespace
