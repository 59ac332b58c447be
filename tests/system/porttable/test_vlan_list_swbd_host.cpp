// The whole-port configuration (operation 363) of two VM ports in a running
// hswhost with the four real modules: each becomes an access port of
// software bridge domain 5000, a VXLAN segment's domain, whose state in the
// record's VLAN list sits at the shared index 4040. Both join the segment's
// domain and forward on it, so the two VMs (taps in namespaces) reach each
// other. Needs root; every namespace and interface carries the test's pid.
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

constexpr uint32_t SEG = 5000, SWBD_INDEX = 4040;
constexpr uint32_t LTL[2] = {50, 51};
const char *const MAC[2] = {"02:00:00:54:00:01", "02:00:00:54:00:02"};
const char *const IP[2] = {"10.54.0.1", "10.54.0.2"};

// Offsets of the whole-port configuration record (49,800 bytes).
constexpr uint32_t CFG_SIZE = 49800, CFG_MODE = 4, CFG_ADMIN = 24, CFG_NATIVE = 32, CFG_VLAN_LIST = 192,
                   CFG_CHANGED = 8384;
// Change flags: mode, admin state, native VLAN, VLAN list.
constexpr uint32_t FLAG_MODE = 1, FLAG_ADMIN = 6, FLAG_NATIVE = 8, FLAG_VLAN_LIST = 9;

class vlan_list_swbd_host : public syshost::host_test {
protected:
    std::string ns[2], tap[2];
    uint32_t seg_bd = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"ip", "ping"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            ns[i] = net.add_namespace("pv" + std::to_string(i));
            ASSERT_FALSE(ns[i].empty());
            tap[i] = net.name("pt" + std::to_string(i));
            auto opts = syshost::vnic("vm" + std::to_string(i + 1), tap[i], ns[i], MAC[i]);
            args.insert(args.end(), opts.begin(), opts.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 2; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(ns[i], tap[i], MAC[i]));
            ASSERT_EQ(net.in(ns[i], std::string("ip addr add ") + IP[i] + "/24 dev " + tap[i]), 0);
        }
        // The segment's domain {vdc 1, segment, software BD = segment, type 1}.
        dpcall::result r = call("qk_create_bd key=0 u16@6=1 u32@16=" + std::to_string(SEG) +
                                " u32@36=" + std::to_string(SEG) + " u16@40=1 out=180");
        ASSERT_EQ(r.status, 0u);
        ASSERT_GE(r.buf1.size(), 4u);
        memcpy(&seg_bd, r.buf1.data(), 4);
        ASSERT_NE(seg_bd, 0u);
        for (int i = 0; i < 2; i++)
            calls("qk_set_port_mac_addr key=" + std::to_string(LTL[i]) + " mac@0=" + MAC[i]);
    }

    // Operation 363 for the port: access mode, up, native VLAN the software
    // BD, and a VLAN list whose only forwarding entry is the shared index.
    uint32_t configure_port(uint32_t ltl)
    {
        auto at = [](uint32_t off) { return "@" + std::to_string(off) + "="; };
        std::string line = "qk_set_port_config key=" + std::to_string(ltl) + " out=" + std::to_string(CFG_SIZE) +
                           " u32" + at(0) + std::to_string(ltl) + " u32" + at(CFG_MODE) + "0 u32" + at(CFG_ADMIN) +
                           "1 u32" + at(CFG_NATIVE) + std::to_string(SEG) + " u8" + at(CFG_VLAN_LIST + SWBD_INDEX) +
                           "1";
        for (uint32_t f : {FLAG_MODE, FLAG_ADMIN, FLAG_NATIVE, FLAG_VLAN_LIST})
            line += " u8" + at(CFG_CHANGED + f) + "1";
        return call(line + " expect=any").status;
    }

    bool member(uint32_t ltl)
    {
        return call("qk_bd_check_port key=" + std::to_string(seg_bd) + " u32@0=" + std::to_string(ltl) +
                    " expect=any")
                   .status == 0;
    }

    bool ping(int from, int to)
    {
        for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
            if (net.in(ns[from], std::string("ping -c 1 -W 1 ") + IP[to]) == 0)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
};

}  // namespace

TEST_F(vlan_list_swbd_host, access_ports_of_a_software_bd_above_4095_join_it_from_the_shared_list_index)
{
    for (uint32_t ltl : LTL) {
        EXPECT_EQ(configure_port(ltl), 0u) << hostproc::hostlog();
        EXPECT_TRUE(member(ltl)) << "LTL " << ltl << " in the segment's domain " << seg_bd;
    }
    EXPECT_TRUE(ping(0, 1)) << hostproc::hostlog();
    EXPECT_TRUE(ping(1, 0));
}
