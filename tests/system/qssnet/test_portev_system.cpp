// The port life cycle with real interfaces: an uplink on one end of a veth
// pair (the other end in a "fabric" network namespace) and a VM port behind
// a tap in a "VM" namespace. Link changes of the veth reach the data path's
// link hook and the agent; a link loss the switch missed is replayed by the
// uplink timer (virtual clock); a port-group change bounces the VM port.
// Needs root; every namespace and interface carries the test's pid and is
// removed at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <hsw/qk_attach_notify.h>
#include <hsw/qvs_trq_link.h>
#include <hsw/qvs_trq_prop.h>

#include "dvs/dvs_prop.h"
#include "dvs/vmk_portext.h"
#include "netns.h"
#include "pe_host.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

int sh(const std::string &cmd)
{
    hsw_host_mkdirs("/tmp/sh.log");
    int rc = system((cmd + " >>" + hsw_host_path("/tmp/sh.log") + " 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Waits (real time, at most 10 s) until pred holds.
template <typename P>
bool wait_for(P pred)
{
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (pred())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

const uint8_t NIC_MAC[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const uint8_t VM_MAC[6] = {0x02, 0x00, 0x5e, 0x20, 0x00, 0x01};

class portev_system : public pe_host {
protected:
    netns::scope net;
    std::string fab_ns, vm_ns, veth_a, veth_b;
    std::string tap = net.name("pet");
    bool have_root = netns::have_root();

    void SetUp() override
    {
        if (!have_root)
            GTEST_SKIP() << "needs root: network namespaces, tap and veth interfaces";
        fab_ns = net.add_namespace("pef");
        vm_ns = net.add_namespace("pev");
        ASSERT_FALSE(fab_ns.empty() || vm_ns.empty());
        netns::veth_pair p = net.add_veth("peu", fab_ns);
        ASSERT_FALSE(p.here.empty());
        veth_a = p.here;
        veth_b = p.there;
        pe_host::SetUp();
    }

    void TearDown() override
    {
        if (!have_root)
            return;
        pe_host::TearDown();
    }

    vmk_SwitchPortID add_veth_uplink()
    {
        dvs_port_config c;
        c.name = "vmnic6";
        c.uplink = true;
        memcpy(c.mac, NIC_MAC, 6);
        c.backend = "afpacket:" + veth_a;
        c.port_group = "pg-uplinks";
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add(PE_SWITCH, &c, &id, &err), VMK_OK) << err;
        return id;
    }

    vmk_SwitchPortID add_tap_vm()
    {
        dvs_port_config c;
        c.name = "vm1.eth0";
        memcpy(c.mac, VM_MAC, 6);
        c.dvport = "101";
        c.port_group = "pg-web";
        c.vm_bios_uuid = "4231-vm-1";
        c.backend = "tap:" + tap + "@" + vm_ns;
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add(PE_SWITCH, &c, &id, &err), VMK_OK) << err;
        return id;
    }

    // A field of the port tables, read as the host's other readers do: with
    // the portset held (the link changes write them with it held mutably).
    uint32_t held_read(vmk_SwitchPortID port, const uint32_t &field)
    {
        vmk_Portset *ps = nullptr;
        if (vmk_PortsetAcquireByPortID(port, VMK_PORTSET_HANDLE_IMMUTABLE, &ps) != VMK_OK)
            return 0xFFFFFFFF;
        uint32_t v = field;
        vmk_PortsetRelease(ps);
        return v;
    }

    size_t links_with(uint32_t ltl, uint32_t state)
    {
        std::lock_guard<std::recursive_mutex> g(pe::st().mu);
        size_t n = 0;
        for (auto &l : pe::st().links)
            n += l.ltl == ltl && l.state == state;
        return n;
    }
};

TEST_F(portev_system, link_down_on_the_fabric_side_reaches_the_link_hook_and_the_agent)
{
    vmk_SwitchPortID u = add_veth_uplink();
    uint32_t ltl = ltl_of(u);
    ASSERT_GE(ltl, 18u);
    const qk_phys_port_entry_t &e = qk_phys_port_table[ltl - 18];
    ASSERT_EQ(held_read(u, e.link_state), 1u);
    {
        std::lock_guard<std::recursive_mutex> g(pe::st().mu);
        pe::st().links.clear();
    }

    ASSERT_EQ(sh("ip -n " + fab_ns + " link set " + veth_b + " down"), 0);
    ASSERT_TRUE(wait_for([&] { return held_read(u, e.link_state) == 2; }));
    EXPECT_TRUE(wait_for([&] { return links_with(ltl, 2) == 1; }));
    EXPECT_EQ(held_read(u, e.link_event_pending), 1u);
    {
        std::lock_guard<std::recursive_mutex> g(pe::st().mu);
        EXPECT_EQ(pe::st().cbl_cleanups.back(), ltl);
    }
    EXPECT_EQ(qvs_get_port_link_state(u), 2u);

    ASSERT_EQ(sh("ip -n " + fab_ns + " link set " + veth_b + " up"), 0);
    ASSERT_TRUE(wait_for([&] { return held_read(u, e.link_state) == 1; }));
    EXPECT_TRUE(wait_for([&] { return links_with(ltl, 1) == 1; }));
    EXPECT_EQ(held_read(u, e.link_event_pending), 0u);
}

TEST_F(portev_system, a_missed_link_loss_is_replayed_one_second_after_a_link_up)
{
    vmk_SwitchPortID u = add_veth_uplink();
    uint32_t ltl = ltl_of(u);
    const qk_phys_port_entry_t &e = qk_phys_port_table[ltl - 18];
    // The uplink's link-up armed the timer (the clock stands still).
    ASSERT_EQ(qk_uplink_timer_running(), 1u);
    // Real link changes go through while it waits.
    ASSERT_EQ(sh("ip -n " + fab_ns + " link set " + veth_b + " down"), 0);
    ASSERT_TRUE(wait_for([&] { return held_read(u, e.link_state) == 2; }));
    ASSERT_EQ(sh("ip -n " + fab_ns + " link set " + veth_b + " up"), 0);
    ASSERT_TRUE(wait_for([&] { return held_read(u, e.link_state) == 1; }));
    // The host's link goes down without the switch being told; a second
    // later the timer finds it and replays the link-down.
    ASSERT_EQ(dvs_port_set_link_quiet(u, VMK_FALSE), VMK_OK);
    hsw_clock_advance(QK_UPLINK_TIMER_US - 1);
    EXPECT_EQ(held_read(u, e.link_state), 1u);
    hsw_clock_advance(1);
    EXPECT_EQ(held_read(u, e.link_state), 2u);
    EXPECT_EQ(held_read(u, e.netq_filter_pending), 1u);
    EXPECT_EQ(qk_uplink_timer_running(), 0u);
    // Back up unseen: replayed as a link-up at the check after the next
    // uplink link-up.
    ASSERT_EQ(dvs_port_set_link_quiet(u, VMK_TRUE), VMK_OK);
    qk_uplink_timer_start();
    hsw_clock_advance(QK_UPLINK_TIMER_US);
    EXPECT_EQ(held_read(u, e.link_state), 1u);
    EXPECT_EQ(held_read(u, e.netq_filter_pending), 0u);
}

TEST_F(portev_system, a_port_group_change_bounces_the_vm_port)
{
    vmk_SwitchPortID u = add_veth_uplink();
    (void)u;
    size_t uplink_attaches = pe::sent(2).size();
    vmk_SwitchPortID vm = add_tap_vm();
    uint32_t ltl = ltl_of(vm);
    ASSERT_GE(ltl, 50u);
    EXPECT_STREQ(qk_veth_entry(ltl - 50)->hdr.pg_name, "pg-web");
    ASSERT_EQ(pe::sent(2).size(), uplink_attaches + 1);
    ASSERT_EQ(dvs_prop_port_set(vm, QVS_PROP_PORT_PGID, "pg-db", 6), VMK_OK);
    auto after = pe::sent(2);
    ASSERT_EQ(after.size(), uplink_attaches + 3);   // the detach, then the attach in the new group
    qk_attach_notify_t last;
    memcpy(&last, after.back().data.data(), sizeof(last));
    EXPECT_STREQ(last.profile_alias, "pg-db");
    EXPECT_STREQ(qk_veth_entry(ltl_of(vm) - 50)->hdr.pg_name, "pg-db");
    // The VM's interface is still there, in its namespace.
    EXPECT_EQ(sh("ip -n " + vm_ns + " link show " + tap), 0);
}

}  // namespace
