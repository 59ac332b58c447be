// Network-state tracking in a running hswhost with the four real modules:
// two uplinks on veth pairs whose other ends sit in a "fabric" namespace,
// made one MAC-pinning channel with one uplink in each of two sub-groups
// through the data path's call interface, as the agent would. With the
// host UUID set and tracking enabled, beacons leave both uplinks; tshark on
// the far ends reads them. Needs root; every namespace and interface
// carries the test's pid.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpcall.h"
#include "hostproc.h"
#include "host_root.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t PC_LTL = 1040;
constexpr uint32_t UPLINK[2] = {18, 19};
const char *const UPLINK_MAC[2] = {"00:1b:21:aa:bb:31", "00:1b:21:aa:bb:32"};
const char *const HOST_UUID = "4c4c4544-0031-3510-8052-b4c04f4e5632";

std::string hex(const std::string &text)
{
    std::string out;
    char b[3];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string hex32(uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

class beacon_host : public syshost::host_test {
protected:
    std::string fab;
    netns::veth_pair wire[2];

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        fab = net.add_namespace("bfb");
        ASSERT_FALSE(fab.empty());
        wire[0] = net.add_veth("bw0", fab);
        wire[1] = net.add_veth("bw1", fab);
        ASSERT_FALSE(wire[0].here.empty() || wire[1].here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            auto opts = syshost::uplink("vmnic" + std::to_string(i), wire[i].here, UPLINK_MAC[i]);
            args.insert(args.end(), opts.begin(), opts.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
    }

    // Channel 0 (LTL 1040) with uplink i alone in sub-group i.
    void channel()
    {
        std::string pc = std::to_string(PC_LTL);
        std::string s = "qk_create_port key=" + pc + " u32@0=3\n" + "qk_set_port_pc_entry_index key=" + pc +
                        " u32@0=0\n" + "qk_set_channel_port_index key=0 u32@0=" + pc + "\n";
        std::string members = "qk_set_channel_members key=0 out=1280";
        for (uint32_t sg = 0; sg < 2; sg++) {
            std::string l = std::to_string(UPLINK[sg]);
            s += syshost::access_script(UPLINK[sg], 1);
            s += "qk_set_port_pc_ltl key=" + l + " u32@0=" + pc + "\n";
            s += "qk_set_port_sub_grp_id key=" + l + " u32@0=" + std::to_string(sg) + "\n";
            members += " u32@" + std::to_string(128 + 32 * sg) + "=" + l;
        }
        s += members + "\n";
        for (uint32_t sg = 0; sg < 2; sg++)
            s += "qk_set_num_ports_in_pc key=0 u32@0=" + std::to_string(sg) + " u32@4=1\n";
        calls(s);
    }
};

TEST_F(beacon_host, beacons_leave_every_sub_group_of_a_tracked_channel_with_the_host_uuid)
{
    ASSERT_NO_FATAL_FAILURE(channel());
    calls(std::string("qk_set_card_uuid key=0 str@0=") + HOST_UUID + "\n" +
          "qk_beacon_set_beacon_vlan key=" + std::to_string(PC_LTL) + " u32@0=1\n" +
          // enabled, 1 s interval, threshold 5, repin
          "qk_beacon_set_cfg in=01010502\n");
    dpcall::result dom = call("qk_get_card_domain out=4");
    ASSERT_EQ(dom.status, 0u);
    uint32_t domain = 0;
    std::memcpy(&domain, dom.buf1.data(), 4);

    std::string tmp = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/beacon0.pcap");
    std::vector<std::thread> caps;
    for (int i = 0; i < 2; i++)
        caps.emplace_back([&, i] {
            netns::run("TMPDIR=" + tmp + " ip netns exec " + fab + " tshark -q -i " + wire[i].there + " -w " + tmp +
                       "/beacon" + std::to_string(i) + ".pcap -a duration:4");
        });
    for (auto &t : caps)
        t.join();

    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(wire[i].there);
        std::string dec = netns::output("TMPDIR=" + tmp + " tshark -r " + tmp + "/beacon" + std::to_string(i) +
                                        ".pcap -Y llc.pid==0x0132 -T fields -E separator=, -e eth.dst -e eth.src "
                                        "-e eth.len -e llc.dsap -e llc.ssap -e llc.control -e llc.oui -e data.data "
                                        "-e frame.len");
        std::istringstream lines(dec);
        std::vector<uint32_t> seqs;
        for (std::string l; std::getline(lines, l);) {
            SCOPED_TRACE(l);
            std::vector<std::string> f;
            std::istringstream w(l);
            for (std::string x; std::getline(w, x, ',');)
                f.push_back(x);
            ASSERT_EQ(f.size(), 9u);
            EXPECT_EQ(f[0], "ff:ff:ff:ff:ff:ff");
            EXPECT_EQ(f[1], UPLINK_MAC[i]);
            EXPECT_EQ(f[2], "78");
            EXPECT_EQ(f[3], "0xaa");
            EXPECT_EQ(f[4], "0xaa");
            EXPECT_EQ(f[5], "0x0003");
            EXPECT_EQ(f[6], "154172");  // OUI 02-5A-3C, as tshark prints it
            EXPECT_EQ(f[8], "92");
            // From the transport header on: 70 bytes.
            const std::string &d = f[7];
            ASSERT_EQ(d.size(), 140u);
            char dm[5];
            std::snprintf(dm, sizeof dm, "%02x%02x", domain & 0xff, (domain >> 8) & 0xff);
            EXPECT_EQ(d.substr(0, 4), "0700");
            EXPECT_EQ(d.substr(4, 4), dm);
            EXPECT_EQ(d.substr(8, 8), hex32(1));
            EXPECT_EQ(d.substr(16, 8), hex32(UPLINK[i]));
            seqs.push_back((uint32_t)std::stoul(d.substr(24, 8), nullptr, 16));
            EXPECT_EQ(d.substr(32, 8), hex32(PC_LTL));
            EXPECT_EQ(d.substr(40, 4), "0001");
            std::string uuid = hex(HOST_UUID);
            uuid.resize(96, '0');
            EXPECT_EQ(d.substr(44), uuid);
        }
        // One beacon a second, the sequence counting up from 1.
        ASSERT_GE(seqs.size(), 2u) << dec;
        for (size_t k = 1; k < seqs.size(); k++)
            EXPECT_EQ(seqs[k], seqs[k - 1] + 1);
    }

    // Each sub-group hears the other's beacons through the fabric only when
    // the fabric joins them; here it does not, so both pairs count misses.
    dpcall::result st = call("qk_beacon_get_state key=0 out=6028");
    ASSERT_EQ(st.status, 0u);
    uint32_t vlan = 0, miss01 = 0;
    std::memcpy(&vlan, st.buf1.data(), 4);
    std::memcpy(&miss01, st.buf1.data() + 8 + 128 + 4, 4);
    EXPECT_EQ(vlan, 1u);
    EXPECT_GE(miss01, 2u);
    calls("qk_beacon_set_cfg in=00010502\n");
}

// A fabric that joins the two sub-groups (a Linux bridge on the far ends):
// each hears the other's beacons, show tracking prints the channel without
// misses; one far end cut, the misses grow to the threshold and the split
// marks a sub-group deactivated.
TEST_F(beacon_host, show_tracking_follows_the_beacons_across_the_fabric_and_the_split)
{
    ASSERT_NO_FATAL_FAILURE(channel());
    for (const std::string &c : {std::string("ip link add fbr0 type bridge"), "ip link set " + wire[0].there + " master fbr0",
                                 "ip link set " + wire[1].there + " master fbr0", std::string("ip link set fbr0 up")})
        ASSERT_EQ(net.in(fab, c), 0) << c;
    calls(std::string("qk_set_card_uuid key=0 str@0=") + HOST_UUID + "\n" + "qk_beacon_set_beacon_vlan key=" +
          std::to_string(PC_LTL) + " u32@0=1\n" + "qk_beacon_set_cfg in=01010302\n");
    auto show = [] { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd show tracking 2>&1"); };
    // Some beacons each way, then no misses (on a loaded machine a first
    // beacon may come late).
    std::this_thread::sleep_for(3500ms);
    const std::string normal = "\n0     18     1   0           Normal\n1     19     0   0           Normal\n";
    std::string joined;
    for (int i = 0; i < 100 && joined.find(normal) == std::string::npos; i++) {
        std::this_thread::sleep_for(100ms);
        joined = show();
    }
    EXPECT_EQ(joined.rfind("Network-state tracking information:\nPort-channel index 0 (port ltl 1040):\n"
                           "Split-network mode: 0\nTracking vlan: 1 (configured)\n",
                           0),
              0u)
        << joined;
    EXPECT_NE(joined.find(normal), std::string::npos) << joined;
    // Threshold 3 at one beacon a second: split within a few seconds.
    ASSERT_EQ(net.in(fab, "ip link set " + wire[1].there + " down"), 0);
    std::string split;
    for (int i = 0; i < 100 && split.find("Split-network mode: 1\n") == std::string::npos; i++) {
        std::this_thread::sleep_for(100ms);
        split = show();
    }
    EXPECT_NE(split.find("Split-network mode: 1\n"), std::string::npos) << split;
    EXPECT_NE(split.find("Deactivated"), std::string::npos) << split;
    calls("qk_beacon_set_cfg in=00010502\n");
}

}  // namespace
