// Uplink queuing from the supervisor on one fabric host (hswhost with the
// real modules and hswdpa under hswsup, scenario qos.scn): the QoS
// manager's queuing class maps of CoS 1 and 2 and the queuing policy map
// "shares" giving them 60 and 40 percent with queues of 512, named as the
// output queuing policy of the uplink's profile. The agent checks the pools
// (operation 1045) and commits; the host's pools "qk_respool.N" become HTB
// classes of the uplink's veth (tc -s class show), the queue statistics
// read from the clear and the agent's rate timer samples them (695); the QoS
// manager's clearing statistics request (56338) for the uplink's queuing
// instance clears the uplink's queue statistics as well (721). Needs root.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "portsec_host.h"
#include "syshost.h"

using namespace pstest;

namespace {

const std::string CONFIG = std::string("vlan=10;qqcmap=cos1,gid=30,cos=1;qqcmap=cos2,gid=31,cos=2;"
                                       "qqpmap=shares,gid=300,queue=30/60/512+31/40/512;"
                                       "pp=1,name=plain,alias=plain,mode=2,admin=1,access=10;"
                                       "pp=9,name=uplink,alias=") +
                           fabric::SYSTEM_PROFILE + ",mode=1,admin=1,allowed=10,queueout=shares";

}  // namespace

class qos_queue_sup : public host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        if (netns::run("command -v tc >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tc is not installed";
        std::vector<std::string> steps = {"next1", "next2", "next3", "next4"};
        std::vector<std::string> defs = {"CONFIG=" + CONFIG};
        for (int n = 1; n <= 8; n++) {
            steps.push_back("ask" + std::to_string(n));
            defs.push_back("OP" + std::to_string(n) + "=56338");
        }
        start("qq", "qos", defs, steps, {vm("00:50:56:9a:00:01", "plain", 30)});
    }
    // The QoS manager's message n (its opcode OPn), its payload in hex.
    void send_ask(int n, const std::string &payload)
    {
        std::string f = file.at("ask" + std::to_string(n));
        {
            std::ofstream(f + ".tmp") << payload << "\n";
        }
        ASSERT_EQ(rename((f + ".tmp").c_str(), f.c_str()), 0);
        ASSERT_TRUE(step("asked" + std::to_string(n))) << sup.all();
    }
    // The uplink veth's HTB classes as tc shows them: classid -> its line.
    std::map<std::string, std::string> classes()
    {
        std::string ns = h().ns.empty() ? "" : "ip netns exec " + h().ns + " ";
        std::map<std::string, std::string> out;
        std::istringstream in(netns::output(ns + "tc -s class show dev " + h().uplink + " 2>&1"));
        std::regex re("^class htb (1:[0-9a-f]+) .*");
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_match(line, m, re))
                out[m[1]] = line;
        return out;
    }
};

TEST_F(qos_queue_sup, the_uplinks_queuing_policy_becomes_htb_classes_of_its_veth)
{
    // The agent asked whether the pools fit and committed the instance.
    ASSERT_TRUE(wait_for([&] { return op_count(1045) >= 1; }, 20s)) << f->dpa_log(h());
    std::map<std::string, std::string> c;
    ASSERT_TRUE(wait_for([&] { return (c = classes()).size() == 3; }, 20s))
        << "classes " << c.size() << " respool " << hexs(data("qk_qos_respool_glb out=24")) << " 205:" << op_count(205)
        << " 207:" << op_count(207) << " 374:" << op_count(374) << " 1045:" << op_count(1045)
        << " 553:" << op_count(553) << " 462:" << op_count(462) << "\n"
        << netns::output("grep -a 'resource\\|respool\\|tc ' " + h().root + "/scratch/log/*.log 2>/dev/null | tail -20");
    std::string all;
    for (const auto &[id, line] : c)
        all += line + "\n";
    EXPECT_NE(all.find("rate 6Gbit ceil 10Gbit"), std::string::npos) << all;
    EXPECT_NE(all.find("rate 4Gbit ceil 10Gbit"), std::string::npos) << all;
    // Two host pools; the uplink's queuing policy.
    bytes g = data("qk_qos_respool_glb out=24");
    ASSERT_EQ(g.size(), 24u);
    uint32_t pools = 0;
    memcpy(&pools, g.data() + 12, 4);
    EXPECT_EQ(pools, 2u);
    std::string pid = word(" " + call("qk_get_qos_queue_policyid key=18"), "status");
    EXPECT_NE(pid, "") << "no answer";
    EXPECT_NE(pid, std::to_string(0xFFFFFFFFu)) << "no queuing policy on the uplink";
    // The agent's rate timer samples the queues.
    uint32_t before = op_count(695);
    EXPECT_TRUE(wait_for([&] { return op_count(695) > before; }, 20s));
    std::string shown = hswcmd("show qos queue-stats");
    EXPECT_NE(shown.find("LTL:18"), std::string::npos) << shown;
    EXPECT_NE(shown.find("queueing stats display done"), std::string::npos) << shown;

    // A clearing request for the uplink's queuing instance (use 5, the
    // uplink's if_index as the host stores it) clears the queue statistics
    // of the queued ports, the uplink's among them.
    uint32_t ifx = host_word("qk_get_port_if_index key=18 out=4");
    ASSERT_NE(ifx, 0u);
    uint32_t cleared = op_count(721);
    char entry[64];
    snprintf(entry, sizeof entry, "05000000%02x%02x%02x%02x11223344", ifx & 0xff, ifx >> 8 & 0xff, ifx >> 16 & 0xff,
             ifx >> 24);
    send_ask(1, std::string("0001000100000007") + entry);
    EXPECT_TRUE(wait_for([&] { return op_count(721) > cleared; }, 10s)) << f->dpa_log(h());
}
