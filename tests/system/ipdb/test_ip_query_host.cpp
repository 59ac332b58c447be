// The IP Learn stage of leaf mode in a running hswhost whose data path is a
// leaf from its load (tests/support/leafmod): two VMs (namespaces behind
// taps) on one VLAN; their Linux ARP stacks ask and answer, and each VM
// port's state property (feature 8) then holds the VM's own address and its
// peer's address and MAC. Needs root.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

namespace {

const char *const VM_MAC[2] = {"02:00:00:19:00:01", "02:00:00:19:00:02"};
const char *const VM_IP[2] = {"10.0.19.1", "10.0.19.2"};
const uint32_t VM_IPN[2] = {0x0a001301, 0x0a001302};
const uint8_t VM_MACB[2][6] = {{0x02, 0, 0, 0x19, 0, 1}, {0x02, 0, 0, 0x19, 0, 2}};
constexpr uint32_t VLAN = 10, DVPORT[2] = {201, 202};

// SetUp builds the leaf host, its two VM ports and their bridge domain; the test makes the VMs
// talk, then compares each port's stored state through feature8. Index i selects the same VM in
// every array, and feature8 relies on SetUp's naming: index 0 is vm1 on dvport 201.
class ip_query_host : public syshost::host_test {
protected:
    std::string vm[2], tap[2];

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm[0] = net.add_namespace("qv1");
        vm[1] = net.add_namespace("qv2");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty());
        // Only names so far: the vnic add text below carries them to the host, and tap_up and the
        // address need the same ones.
        tap[0] = net.name("qt1");
        tap[1] = net.name("qt2");
        module_dir = HSW_LEAF_MODULE_DIR;
        // A fatal assertion in a helper returns from that helper alone, so the wrapper is what
        // ends SetUp here.
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
        ASSERT_EQ(call("qk_hsw_is_leaf_mode out=1").buf1, std::vector<uint8_t>{1}) << "the module is a leaf";
        for (int i = 0; i < 2; i++) {
            std::string v = "vm" + std::to_string(i + 1) + " backend=tap:" + tap[i] + "@" + vm[i] + " mac=" +
                            VM_MAC[i] + " dvport=" + std::to_string(DVPORT[i]) + " pg=vm";
            ASSERT_EQ(hostproc::ctl("vnic add " + v).find("error"), std::string::npos) << v;
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
        }
        calls(syshost::bridge_domain_script(VLAN) + "\n" + syshost::access_script(50, VLAN) +
              syshost::access_script(51, VLAN));
        // Looked up after the script that sets up the VLAN's bridge domain, because the port
        // additions are keyed by this number, not by the VLAN. Zero counts as failure.
        uint32_t bd = hwbd_of(VLAN);
        ASSERT_NE(bd, 0u);
        calls("qk_add_bd_port key=" + std::to_string(bd) + " u32@0=50\nqk_add_bd_port key=" + std::to_string(bd) +
              " u32@0=51\n");
    }

    // Feature 8's line in the port's state text, as the store's reader
    // prints it.
    std::string feature8(int i)
    {
        EXPECT_EQ(hostproc::ctl("prop poll port vm" + std::to_string(i + 1)).find("error"), std::string::npos);
        std::string out = hostproc::sh_out("python3 " POD_READER " port " +
                                           hsw_host_path(("/etc/vmware/dvsdata.d/dvs1/port/" +
                                                          std::to_string(DVPORT[i]) +
                                                          "/com.orvalis.qvs.port.state-tlv")
                                                             .c_str()));
        size_t at = out.find("1 8 20 ");
        // Without a match the reader's whole output is returned, so the failed comparison shows
        // what was there.
        return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    }
    // Lowest byte first, as the state text has it: 0x0a001301 becomes "0113000a".
    static std::string le(uint32_t w)
    {
        char h[9];
        snprintf(h, sizeof h, "%02x%02x%02x%02x", w & 255, (w >> 8) & 255, (w >> 16) & 255, w >> 24);
        return h;
    }
    static std::string hex(const uint8_t *m, size_t n)
    {
        std::string s;
        char h[3];
        for (size_t i = 0; i < n; i++) {
            snprintf(h, sizeof h, "%02x", m[i]);
            s += h;
        }
        return s;
    }
};

TEST_F(ip_query_host, arp_replies_between_two_vms_fill_both_ports_ip_query_state)
{
    bool ok = false;
    // Up to six one-second tries, ending at the first reply.
    for (int k = 0; k < 6 && !ok; k++)
        ok = net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[1])) == 0;
    ASSERT_TRUE(ok) << hostproc::hostlog();
    for (int i = 0; i < 2; i++) {
        const int peer = 1 - i;
        // For i = 0 the digits are "0113000a" (own address), "0213000a" (peer address),
        // "020000190002" (peer MAC), then the fixed tail: 4 + 4 + 6 + 6 bytes.
        EXPECT_EQ(feature8(i), "1 8 20 " + le(VM_IPN[i]) + le(VM_IPN[peer]) + hex(VM_MACB[peer], 6) + "0000ffffffff")
            << i;
    }
}

}  // namespace
