// hswcmd's card and port-mode commands against hswhost with the real data
// path: what the card reads back after each card command, and a VM's tap
// port moved to another VLAN, shown by pings. Needs root.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

namespace {

std::string hswcmd(const std::string &args)
{
    return hostproc::tool("hswcmd", args, true);
}

std::string hex(const std::vector<uint8_t> &b, size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n && i < b.size(); i++) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

class ToolsDatapath : public syshost::host_test {
protected:
    std::string text_of(const std::string &line)
    {
        dpcall::result r = call(line);
        EXPECT_EQ(r.status, 0u) << line;
        return std::string((const char *)r.buf1.data(), strnlen((const char *)r.buf1.data(), r.buf1.size()));
    }
    std::vector<uint8_t> bytes_of(const std::string &line)
    {
        dpcall::result r = call(line);
        EXPECT_EQ(r.status, 0u) << line;
        return r.buf1;
    }
};

TEST_F(ToolsDatapath, CardCommandsChangeWhatTheCardReadsBack)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));

    EXPECT_EQ(hswcmd("card name esx host 7"), "");
    EXPECT_EQ(text_of("qk_get_card_name out=256"), "esx host 7");
    EXPECT_EQ(hswcmd("card uuid vmware 4c4c4544-0042-3010"), "");
    EXPECT_EQ(text_of("qk_get_card_uuid out=48"), "4c4c4544-0042-3010");
    EXPECT_EQ(hswcmd("card ip 10.20.30.40"), "");
    EXPECT_EQ(hex(bytes_of("qk_get_card_management_ip out=4"), 4), "0a141e28");
    EXPECT_EQ(hswcmd("card ipv6 fe80::abcd:1"), "");
    EXPECT_EQ(hex(bytes_of("qk_get_card_management_ipv6 out=16"), 16), "fe8000000000000000000000abcd0001");
    EXPECT_EQ(hswcmd("card update_level 7"), "");
    EXPECT_EQ(hex(bytes_of("qk_get_card_upd_lvl out=1"), 1), "07");

    // Refused before a call: the level stays.
    EXPECT_NE(hswcmd("card update_level 300").find("Card ESX Update Level (300) parsing failed"), std::string::npos);
    EXPECT_EQ(hex(bytes_of("qk_get_card_upd_lvl out=1"), 1), "07");
    // Refused by the data path (a name of 48 characters): said, and the
    // name stays.
    std::string out = hswcmd("card name " + std::string(48, 'n'));
    EXPECT_NE(out.find(": Failed to set card name - returned error 2\n"), std::string::npos) << out;
    EXPECT_EQ(text_of("qk_get_card_name out=256"), "esx host 7");
}

const char *const VM_MAC[3] = {"02:00:00:67:00:01", "02:00:00:67:00:02", "02:00:00:67:00:03"};

TEST_F(ToolsDatapath, PortModeMovesAVmToAnotherVlan)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and taps";
    if (std::string t = syshost::missing_tool({"ip", "ping"}); !t.empty())
        GTEST_SKIP() << t << " is not installed";
    std::string vm[3], tap[3];
    std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
    std::string fab = net.add_namespace("tmf");
    ASSERT_FALSE(fab.empty());
    netns::veth_pair wire = net.add_veth("tmu", fab);
    ASSERT_FALSE(wire.here.empty());
    auto up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:67");
    args.insert(args.end(), up.begin(), up.end());
    for (int i = 0; i < 3; i++) {
        vm[i] = net.add_namespace("tm" + std::to_string(i));
        ASSERT_FALSE(vm[i].empty());
        tap[i] = net.name("tt" + std::to_string(i));
        auto o = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
        args.insert(args.end(), o.begin(), o.end());
    }
    ASSERT_NO_FATAL_FAILURE(start_host(args));
    const uint32_t ltl[3] = {50, 51, 52};
    for (int i = 0; i < 3; i++)
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
    // VM 0 and VM 2 on VLAN 20, VM 1 on VLAN 10, all in one subnet.
    calls(syshost::bridge_domain_script(10));
    calls(syshost::bridge_domain_script(20));
    const uint32_t vlan[3] = {20, 10, 20};
    for (int i = 0; i < 3; i++) {
        calls(syshost::access_script(ltl[i], vlan[i]));
        ASSERT_EQ(net.in(vm[i], "ip addr add 10.67.0." + std::to_string(i + 1) + "/24 dev " + tap[i]), 0);
    }
    std::string bd10 = std::to_string(hwbd_of(10)), bd20 = std::to_string(hwbd_of(20));
    calls("qk_add_bd_port key=" + bd20 + " u32@0=50\nqk_add_bd_port key=" + bd10 + " u32@0=51\nqk_add_bd_port key=" +
          bd20 + " u32@0=52\nqk_add_bd_port key=" + bd10 + " u32@0=50");
    // The port may forward on VLAN 10 once it is there.
    calls("qk_set_port_cbl_state key=50 u16@0=10 u8@2=1 u16@4=0");
    // An answer within four tries; a refusal is seen within two.
    auto ping = [&](int from, int to, int tries = 4) {
        for (int i = 0; i < tries; i++)
            if (net.in(vm[from], "ping -c1 -W1 10.67.0." + std::to_string(to + 1)) == 0)
                return true;
        return false;
    };
    auto flush = [&] {
        for (int i = 0; i < 3; i++)
            net.in(vm[i], "ip neigh flush dev " + tap[i]);
    };
    EXPECT_TRUE(ping(0, 2));
    EXPECT_FALSE(ping(0, 1, 2));

    // A trunk keeps the port's native VLAN: the uplink becomes a trunk.
    const std::string uplink_mode = "qk_get_port_mode key=" + std::to_string(18 | (1u << 24)) + " out=4";
    EXPECT_EQ(hswcmd("set port-mode trunk ltl 18"), "");
    EXPECT_EQ(hex(call(uplink_mode).buf1, 4), "01000000");
    // Every error sends nothing: the tap port keeps its VLAN.
    for (const char *bad : {"access ltl 50", "trunk ltl 50 native-vlan 10", "trunk ltl 1048",
                            "trunk native-vlan 0 ltl 50", "bridge ltl 50", "trunk vlan 10 ltl 50",
                            "access native-vlan 10 ltl 50 x"})
        EXPECT_NE(hswcmd(std::string("set port-mode ") + bad).find("Usage: hswcmd set port-mode"), std::string::npos)
            << bad;
    flush();
    EXPECT_TRUE(ping(0, 2));
    EXPECT_FALSE(ping(0, 1, 2));

    // An access port's VLAN becomes a system VLAN of the port.
    EXPECT_EQ(hswcmd("set port-mode access native-vlan 10 ltl 50"), "");
    flush();
    EXPECT_TRUE(ping(0, 1)) << hostproc::hostlog();
    EXPECT_FALSE(ping(0, 2, 2));
}

}  // namespace
