// The MAC-move announcer's frames on a real interface: a virtual port of the
// port table on a tap whose other end sits in a network namespace of its own,
// on a host in the test process (trq and ctldev from their libraries). The
// announcer's ticks (one per second, run here on the virtual clock) send the
// reverse-ARP frames into the switch as the port's input; the hook double
// stands in for the forwarding and sends them out of the tap, where tcpdump
// captures them and tshark decodes them. Needs root.
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "qk_datapath.h"
#include "ctl_pcap.h"
#include "netns.h"
#include "tcpdump.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_hostport.h"
#include "portev/qk_port_bind.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "trq_test_host.h"
#include "qk_binheap.h"

namespace {

const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x19, 0x00, 0x3c};
constexpr uint32_t VM_SLOT = 10;
constexpr uint32_t VM_LTL = QK_VETH_LTL_FIRST + VM_SLOT;

class MacMoveTap : public trq_host {
  protected:
    netns::scope net;
    std::string ns, tap, dir, pcap, errlog;
    netns::tcpdump dump;
    bool started = false;
    vmk_SwitchPortID vm = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a tap device";
        for (const char *tool : {"ip", "tcpdump", "tshark"})
            if (netns::run(std::string("command -v ") + tool) != 0)
                GTEST_SKIP() << tool << " is not installed";
        ns = net.add_namespace("mmv");
        ASSERT_FALSE(ns.empty());
        tap = net.name("mt");
        dir = (std::filesystem::temp_directory_path() / ("hswmmv-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        pcap = dir + "/tap.pcap";
        errlog = dir + "/tcpdump.err";

        // The data path's side first: the host's counts of what it holds are
        // taken by the host fixture after it.
        if (!qk_datapath_heap)
            qk_datapath_heap = qk_heap_create("macmove_tap", 1 << 20, 64u << 20);
        qk_platform_vmk_init();
        qk_mempool_init();
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_dp_defer_init(), 0u);
        ASSERT_EQ(qk_table_init(), 0u);
        ASSERT_EQ(qk_datapath_porttable_start(), 0u);
        qk_mac_move_interval = 5;
        qk_mac_move_max_count = 5;
        ASSERT_EQ(qk_port_mac_move_init(), 0u);
        started = true;
        trq_host::SetUp();
        up();

        dvs_port_config c;
        c.name = "vm.eth0";
        c.backend = "tap:" + tap + "@" + ns;
        memcpy(c.mac, VM_MAC, 6);
        std::string err;
        ASSERT_EQ(dvs_port_add("dvs1", &c, &vm, &err), VMK_OK) << err;
        ASSERT_EQ(netns::run("ip -n " + ns + " link set " + tap + " up"), 0);
        // The stand-in forwarding: the port's reverse-ARP input goes back out
        // of its own tap (the namespace's own frames stay).
        vmk_SwitchPortID port = vm;
        hook_double::set_on_list([port](uint32_t from, vmk_PktList list) {
            if (from != port)
                return;
            alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
            vmk_PktList copy = reinterpret_cast<vmk_PktList>(space);
            vmk_PktListInit(copy);
            for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p)) {
                uint8_t type[4] = {};
                vmk_PktCopyBytesOut(type, 4, 12, p);
                bool rarp = (type[0] == 0x80 && type[1] == 0x35) ||
                            (type[0] == 0x81 && type[1] == 0x00 && type[2] == 0x80 && type[3] == 0x35);
                vmk_PktHandle *d = nullptr;
                if (rarp && vmk_PktDup(p, &d) == VMK_OK)
                    vmk_PktListAppendPkt(copy, d);
            }
            if (vmk_PktListGetFirstPkt(copy))
                qvs_transmit_packet_list(port, copy);
        });
        start_capture();
    }

    void TearDown() override
    {
        stop_capture();
        if (started) {
            hook_double::set_on_list(nullptr);
            qk_veth_port_table_remove((int32_t)VM_SLOT);
            trq_host::TearDown();
            qk_port_mac_move_exit();
            qk_porttable_exit();
            qk_table_exit();
            qk_dp_defer_exit();
            qk_int32_list_exit();
            qk_mempool_exit(1);
            qk_platform_vmk_exit();
        }
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    void start_capture() { ASSERT_TRUE(dump.start(ns, tap, "ether proto 0x8035 or vlan", pcap, errlog)) << "tcpdump did not start"; }

    void stop_capture() { dump.stop(); }

    // One announcer tick; what it queued reaches the tap.
    static void tick()
    {
        static int token;
        qk_port_mac_move_timer_helper(&token);
        hsw_helper_drain(trq::helper);
    }

    // Whether n frames are in the capture within 5 s.
    bool captured_at_least(size_t n)
    {
        for (int i = 0; i < 500; i++) {
            if (ctl_read_pcap(pcap).size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The captured frames once n are in (or after 5 s), decoded by tshark.
    std::vector<std::string> decoded(size_t n, const std::vector<std::string> &fields)
    {
        for (int i = 0; i < 500 && ctl_read_pcap(pcap).size() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop_capture();
        return ctl_tshark_fields(pcap, fields);
    }
};

TEST_F(MacMoveTap, AnnouncementsOfAVirtualPortLeaveTheTapAsReverseArp)
{
    // The port appears with its MAC: the address is announced at once and
    // then on the announcer's schedule: after 6 ticks, then every 5, 5 times.
    ASSERT_EQ(qk_veth_port_table_add(VM_SLOT, vm, VM_MAC), VM_LTL);
    hsw_helper_drain(trq::helper);
    ASSERT_TRUE(captured_at_least(1));
    // Each burst tick brings exactly one more frame; the ticks between bring
    // none (a frame sent early would show in the count at the next burst).
    uint32_t t = 0;
    size_t want = 1;
    for (uint32_t burst : {6u, 11u, 16u, 21u, 26u}) {
        while (t + 1 < burst) {
            tick();
            t++;
        }
        EXPECT_EQ(ctl_read_pcap(pcap).size(), want) << "before tick " << burst;
        tick();
        t++;
        want++;
        EXPECT_TRUE(captured_at_least(want)) << "tick " << burst;
    }
    for (; t < 35; t++)
        tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> lines = decoded(
        6, {"frame.len", "eth.dst", "eth.src", "eth.type", "arp.hw.type", "arp.proto.type", "arp.hw.size",
            "arp.proto.size", "arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4", "arp.dst.hw_mac",
            "arp.dst.proto_ipv4"});
    ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines) << ctl_run("cat " + errlog);
    for (const std::string &l : lines)
        EXPECT_EQ(l, "60|ff:ff:ff:ff:ff:ff|00:50:56:19:00:3c|0x8035|1|0x0800|6|4|3|00:50:56:19:00:3c|0.0.0.0|"
                     "00:50:56:19:00:3c|0.0.0.0");
    auto filtered = ctl_run("tshark -r " + pcap + " -Y 'eth.type==0x8035 && arp.opcode==3' | wc -l");
    EXPECT_EQ(std::stoul(filtered), 6u);
    EXPECT_EQ(ctl_tshark_verbose(pcap).find("Malformed"), std::string::npos);
}

TEST_F(MacMoveTap, ATrunkAnnouncesOneTaggedFrameForEachForwardedVlan)
{
    ASSERT_EQ(qk_veth_port_table_add(VM_SLOT, vm, nullptr), VM_LTL);
    qk_port_entry_t *e = qk_get_ltl_port_entry(VM_LTL);
    memcpy(e->mac_addr, VM_MAC, 6);
    uint32_t mode = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(qk_set_port_mode(VM_LTL, &mode), 0u);
    for (uint16_t vlan : {10, 20, 300}) {
        qk_cbl_req_t r{vlan, 1, 0, 0};
        ASSERT_EQ(qk_set_port_cbl_state(VM_LTL | QK_PORT_KEY_PRIV, &r), 0u);
    }
    // Tagged in the frame itself (the port's device does not take the tag).
    e->hw_vlan_rx = 0;
    hsw_helper_drain(trq::helper);
    qk_port_mac_move_start(VM_LTL, 1);
    tick();
    std::vector<std::string> lines = decoded(3, {"eth.type", "vlan.id", "vlan.etype", "arp.opcode", "arp.src.hw_mac"});
    std::vector<std::string> want;
    for (const char *vlan : {"10", "20", "300"})
        want.push_back(std::string("0x8100|") + vlan + "|0x8035|3|00:50:56:19:00:3c");
    EXPECT_EQ(lines, want) << ctl_run("cat " + errlog);
}

// A Linux bridge behind the tap: the frames' purpose is that the physical
// network learns where the address now is.
TEST_F(MacMoveTap, ALinuxBridgeBehindTheTapLearnsTheAnnouncedMac)
{
    std::string br = net.name("mb");
    ASSERT_EQ(netns::run("ip -n " + ns + " link add " + br + " type bridge"), 0);
    ASSERT_EQ(netns::run("ip -n " + ns + " link set " + tap + " master " + br), 0);
    ASSERT_EQ(netns::run("ip -n " + ns + " link set " + br + " up"), 0);
    ASSERT_EQ(qk_veth_port_table_add(VM_SLOT, vm, VM_MAC), VM_LTL);
    hsw_helper_drain(trq::helper);
    std::string fdb;
    for (int i = 0; i < 200 && fdb.find("00:50:56:19:00:3c") == std::string::npos; i++) {
        fdb = netns::output("bridge -n " + ns + " fdb show dev " + tap);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(fdb.find("00:50:56:19:00:3c"), std::string::npos) << fdb;
}

TEST_F(MacMoveTap, AVlanFilteringBridgeLearnsTheTrunkMacOnEachVlan)
{
    std::string br = net.name("mb");
    if (netns::run("ip -n " + ns + " link add " + br + " type bridge vlan_filtering 1") != 0)
        GTEST_SKIP() << "this kernel refuses bridge vlan_filtering 1";
    ASSERT_EQ(netns::run("ip -n " + ns + " link set " + tap + " master " + br), 0);
    for (const char *vid : {"10", "20"})
        ASSERT_EQ(netns::run("bridge -n " + ns + " vlan add dev " + tap + " vid " + vid), 0);
    ASSERT_EQ(netns::run("ip -n " + ns + " link set " + br + " up"), 0);
    ASSERT_EQ(qk_veth_port_table_add(VM_SLOT, vm, nullptr), VM_LTL);
    qk_port_entry_t *e = qk_get_ltl_port_entry(VM_LTL);
    memcpy(e->mac_addr, VM_MAC, 6);
    uint32_t mode = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(qk_set_port_mode(VM_LTL, &mode), 0u);
    for (uint16_t vlan : {10, 20}) {
        qk_cbl_req_t r{vlan, 1, 0, 0};
        ASSERT_EQ(qk_set_port_cbl_state(VM_LTL | QK_PORT_KEY_PRIV, &r), 0u);
    }
    e->hw_vlan_rx = 0;
    qk_port_mac_move_start(VM_LTL, 1);
    tick();
    std::string fdb;
    for (int i = 0; i < 200; i++) {
        fdb = netns::output("bridge -n " + ns + " fdb show dev " + tap);
        if (fdb.find("00:50:56:19:00:3c vlan 10") != std::string::npos &&
            fdb.find("00:50:56:19:00:3c vlan 20") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(fdb.find("00:50:56:19:00:3c vlan 10"), std::string::npos) << fdb;
    EXPECT_NE(fdb.find("00:50:56:19:00:3c vlan 20"), std::string::npos) << fdb;
}

}  // namespace
