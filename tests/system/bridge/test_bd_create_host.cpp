// Bridge-domain creation in a running hswhost with the four real modules: a
// vNIC (a tap in a namespace) waits for the domain of its access VLAN and
// maps a VLAN to a segment before either domain exists; creating the
// domains binds the port to its access domain and learns its MAC in the
// segment domain, which it joins. Needs root; every namespace and interface
// carries the test's pid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpcall.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

namespace {

constexpr uint32_t VM = 50, ACCESS_VLAN = 300, MAPPED_VLAN = 400, SEGMENT = 5000;
const char *const VM_MAC = "02:00:00:30:00:01";

class bd_create_host : public syshost::host_test {
protected:
    std::string vm_ns, tap;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a tap";
        vm_ns = net.add_namespace("bcv");
        ASSERT_FALSE(vm_ns.empty());
        tap = net.name("bct");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        auto opts = syshost::vnic("vm1", tap, vm_ns, VM_MAC);
        args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ASSERT_NO_FATAL_FAILURE(tap_up(vm_ns, tap, VM_MAC));
    }

    // The port's access domain as its resolved port information reports it.
    uint32_t access_hw_bd()
    {
        dpcall::result r = call("qk_get_port_info key=" + std::to_string(VM | (1u << 25)) + " out=1148");
        uint32_t bd = 0;
        if (r.status == 0 && r.buf1.size() >= 752)
            memcpy(&bd, r.buf1.data() + 748, 4);
        return bd;
    }
    // The LTL the MAC is learned on in the domain, 0 when not learned.
    uint32_t learned(uint32_t bd, const std::string &mac)
    {
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        uint32_t l = 0;
        if (r.status == 0 && r.buf2.size() >= 4)
            memcpy(&l, r.buf2.data(), 4);
        return l;
    }
    // The first member of the domain, 0 when it has none.
    uint32_t first_member(uint32_t bd)
    {
        dpcall::result r = call("qk_get_next_bd_port key=" + std::to_string(bd) + " u32@0=0xffffffff");
        uint32_t l = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&l, r.buf1.data(), 4);
        return l;
    }
};

TEST_F(bd_create_host, a_new_domain_binds_its_waiting_port_and_learns_the_mac_of_a_mapped_port)
{
    std::string l = std::to_string(VM);
    calls("qk_set_port_mac_addr key=" + l + " mac@0=" + VM_MAC + "\n" + "qk_set_port_mode key=" + l +
          " u32@0=0\nqk_set_port_native_vlan key=" + l + " u32@0=" + std::to_string(ACCESS_VLAN) + "\n" +
          // one mapping {VLAN 400, software BD 5000, add}
          "qk_create_encap_prof_mappings u32@0=" + l + " u32@4=1 u32@8=" + std::to_string(MAPPED_VLAN) +
          " u32@12=" + std::to_string(SEGMENT) + " u32@16=0");
    EXPECT_EQ(access_hw_bd(), 0u) << "VLAN 300 has no domain yet";

    calls(syshost::bridge_domain_script(ACCESS_VLAN));
    uint32_t access = hwbd_of(ACCESS_VLAN);
    ASSERT_NE(access, 0u);
    EXPECT_EQ(access_hw_bd(), access) << "the waiting port took the new domain\n" << hostproc::hostlog();

    // The segment's domain: {vdc 1, segment 5000, software BD 5000, type 1}.
    dpcall::result r = call("qk_create_bd key=0 u16@6=1 u32@16=" + std::to_string(SEGMENT) +
                            " u32@36=" + std::to_string(SEGMENT) + " u16@40=1 out=180");
    ASSERT_EQ(r.status, 0u) << hostproc::hostlog();
    uint32_t seg_bd = 0;
    memcpy(&seg_bd, r.buf1.data(), 4);
    ASSERT_NE(seg_bd, 0u);
    EXPECT_EQ(learned(seg_bd, VM_MAC), VM) << "the mapped port's MAC is learned in the new domain\n"
                                           << hostproc::hostlog();
    EXPECT_EQ(first_member(seg_bd), VM) << "and the port joined it";
}

// The agent's headroom query of a port: the host's value for the vNIC, and
// 1 with 0 written for a number that names no port.
TEST_F(bd_create_host, the_headroom_query_answers_for_a_port_and_refuses_an_lltl_without_one)
{
    dpcall::result r = call("qk_port_get_headroom key=" + std::to_string(VM) + " out=4");
    EXPECT_EQ(r.status, 0u) << hostproc::hostlog();
    r = call("qk_port_get_headroom key=2000 u32@0=7 out=4");
    EXPECT_EQ(r.status, 1u);
    uint32_t bytes = 7;
    if (r.buf1.size() >= 4)
        memcpy(&bytes, r.buf1.data(), 4);
    EXPECT_EQ(bytes, 0u);
}

}  // namespace
