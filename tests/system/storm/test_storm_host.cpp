// Storm control on one host set up the operator's way under the test
// supervisor: the forwarding manager's global object turns it on with a
// 1 s interval, VM A's profile limits broadcasts to 1,000 packets/s (the
// port configuration of operations 819 and 790). A floods 10,000
// broadcasts/s (four trafgen processes) beside a unicast flow to B; tshark on B's tap sees
// the broadcasts stop from the second check while the unicast goes on; the
// supervisor gets the "Dropped at" and, once calm, the "Allowed at" lines;
// hswcmd shows the counters and the status; turning storm control off
// releases a blocked kind with one "Allowed at" line. Needs root.
#include "../portsec/portsec_host.h"

#include "tcpdump.h"

using namespace pstest;

namespace {

const std::string CONFIG = std::string("vlan=100;fwm=0xc,storm=1;"
                                       "pp=1,name=sa,alias=sa,mode=2,admin=1,access=100,bstorm=2:1000;"
                                       "pp=2,name=sb,alias=sb,mode=2,admin=1,access=100;"
                                       "pp=9,name=uplink,alias=") +
                           fabric::SYSTEM_PROFILE + ",mode=1,admin=1,allowed=100";
const std::string OFFCFG = "fwm=0x8,storm=1";

std::string hex_mac(const std::string &mac)
{
    std::string s;
    for (size_t i = 0; i < mac.size(); i += 3)
        s += "0x" + mac.substr(i, 2) + ",";
    return s;
}

class storm_host : public host_test {
protected:
    void SetUp() override
    {
        if (std::string tool = syshost_missing(); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<vm> want = {{"00:50:56:73:00:01", "sa", 51}, {"00:50:56:73:00:02", "sb", 52}};
        ASSERT_NO_FATAL_FAILURE(start("stm", "storm", {"CONFIG=" + CONFIG, "OFFCFG=" + OFFCFG}, {"off"}, want));
    }
    static std::string syshost_missing()
    {
        for (const char *t : {"trafgen", "tshark", "tcpdump"})
            if (netns::run(std::string("command -v ") + t + " >/dev/null 2>&1") != 0)
                return t;
        return "";
    }
    // trafgen from A for seconds: broadcasts from four processes, each one
    // every 400 us (10,000/s in all), and unicasts to B every 10 ms. trafgen
    // sleeps between frames: on a loaded machine one process falls below
    // the 1,000/s limit, four stay over it.
    void flood(int seconds)
    {
        const vm &a = vms[0], &b = vms[1];
        std::string bc = f->dir + "/bcast.cfg", uc = f->dir + "/ucast.cfg";
        std::ofstream(bc) << "{ 0xff,0xff,0xff,0xff,0xff,0xff, " << hex_mac(a.mac) << " 0x88,0xb5, fill(0x42, 46) }\n";
        std::ofstream(uc) << "{ " << hex_mac(b.mac) << hex_mac(a.mac) << " 0x88,0xb6, fill(0x55, 46) }\n";
        std::string t = std::to_string(seconds);
        std::string bcast = "timeout " + t + " trafgen -q -t 400us -i " + bc + " -o " + a.tap + " >/dev/null 2>&1 & ";
        nets.in(a.ns, "sh -c '" + bcast + bcast + bcast + bcast + "timeout " + t + " trafgen -q -t 10ms -i " + uc +
                          " -o " + a.tap + " >/dev/null 2>&1 & wait'");
    }
    // Arrival times at B of the frames of an ethertype.
    static std::vector<double> times(const std::string &pcap, const std::string &type)
    {
        std::vector<double> out;
        std::istringstream in(netns::output("tshark -r " + pcap + " -Y 'eth.type == " + type +
                                            "' -T fields -e frame.time_relative 2>/dev/null"));
        for (double t; in >> t;)
            out.push_back(t);
        return out;
    }
    uint8_t blocked(uint32_t ltl)
    {
        bytes b = data("qk_get_storm_control_ltl_status key=" + std::to_string(ltl) + " out=3");
        return b.empty() ? 0xff : b[0];
    }
    size_t lines_with(const std::string &text)
    {
        std::string s = syslog();
        size_t n = 0;
        for (size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + 1))
            n++;
        return n;
    }
};

}  // namespace

TEST_F(storm_host, a_broadcast_storm_over_the_profile_limit_stops_at_the_second_check_and_unicast_goes_on)
{
    vm &a = vms[0], &b = vms[1];
    // The settings reached the data path: A's broadcast limit, on, 1 s.
    bytes r = data("qk_get_storm_control_rate key=" + std::to_string(a.ltl) + " out=36");
    ASSERT_EQ(r.size(), 36u) << f->dpa_log(h());
    uint64_t rate = 0;
    uint32_t type = 0;
    memcpy(&rate, r.data(), 8);
    memcpy(&type, r.data() + 24, 4);
    EXPECT_EQ(rate, 1000u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(host_word("qk_get_storm_control_state out=4"), 1u);
    EXPECT_EQ(host_word("qk_get_storm_control_periodic_interval out=4"), 1u);

    netns::tcpdump cap;
    std::string pcap = f->dir + "/b.pcap";
    ASSERT_TRUE(cap.start(b.ns, b.tap, "ether proto 0x88b5 or ether proto 0x88b6", pcap, pcap + ".err"));
    flood(5);
    std::this_thread::sleep_for(500ms);
    cap.stop();
    std::vector<double> bc = times(pcap, "0x88b5"), uc = times(pcap, "0x88b6");
    ASSERT_GT(uc.size(), 300u) << "unicasts at B";
    ASSERT_FALSE(bc.empty()) << "the first interval's broadcasts pass";
    // The broadcasts stop within the first two checks; unicast goes on to
    // the end of the flood.
    double t0 = std::min(bc.front(), uc.front());
    EXPECT_LT(bc.back() - t0, 2.5) << bc.size() << " broadcasts";
    EXPECT_GT(uc.back() - bc.back(), 2.0);
    EXPECT_LT(bc.size(), 25000u);
    EXPECT_TRUE(syslogged("Broadcast packets Dropped at  Veth")) << syslog();
    // Calm again: the next check allows them.
    EXPECT_TRUE(syslogged("Broadcast packets Allowed at  Veth")) << syslog();
    EXPECT_EQ(blocked(a.ltl), 0);

    // The shows: A's row of the counters with its broadcast drops, its status.
    std::string stats = hswcmd("show storm stats");
    EXPECT_NE(stats.find("Storm control is enabled"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Periodic interval 1"), std::string::npos) << stats;
    std::istringstream rows(stats);
    uint64_t drops = 0;
    for (std::string line; std::getline(rows, line);) {
        std::istringstream l(line);
        uint32_t ltl = 0;
        uint64_t uu = 0, mc = 0, bcd = 0;
        if (l >> ltl >> uu >> mc >> bcd && ltl == a.ltl)
            drops = bcd;
    }
    EXPECT_GT(drops, 1000u) << stats;
    std::string status = hswcmd("show storm status " + std::to_string(a.ltl));
    EXPECT_NE(status.find("Allowed   Allowed   Allowed"), std::string::npos) << status;

    // Blocked again, then storm control off: one "Allowed at" line.
    size_t allowed = lines_with("Broadcast packets Allowed at");
    std::thread storm([&] { flood(4); });
    if (!wait_for([&] { return blocked(a.ltl) == 1; }, 10s)) {
        storm.join();
        FAIL() << "the second storm was not blocked";
    }
    go("off");
    ASSERT_TRUE(step("off")) << sup.all();
    EXPECT_TRUE(wait_for([&] { return host_word("qk_get_storm_control_state out=4") == 0; }, 10s));
    storm.join();
    EXPECT_EQ(blocked(a.ltl), 0);
    EXPECT_TRUE(wait_for([&] { return lines_with("Broadcast packets Allowed at") == allowed + 1; }, 10s)) << syslog();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(lines_with("Broadcast packets Allowed at"), allowed + 1) << syslog();
}
