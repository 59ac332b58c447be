// The whole data path in the in-process test host: a switch with a vNIC and
// an uplink on the host's in-memory backends, the ports configured through
// the module's own operation rows, frames passed both ways and the MACs
// learned. The host's trq is the only one in the process: the data path's
// port map answers for the ports the host added.
#include <gtest/gtest.h>

#include <link.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <filesystem>
#include <thread>
#include <vector>

#include <hsw/qk_dp_notify.h>
#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "netdev/netdev_mem.h"
#include "hostport/qk_hostport.h"
#include "platform/qk_platform_timer.h"
#include "portev/qk_port_events.h"
#include "qk_binheap.h"
#include "test_host.h"
#include "trq_internal.h"
#include "uw/host_root.h"
#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_pcpu.h"
#include "vmk/vmk_time.h"

namespace {

constexpr const char *SWITCH = "dvs1";
constexpr uint8_t VM_MAC[6] = {0x02, 0x00, 0x00, 0x14, 0x00, 0x01};
constexpr uint8_t NIC_MAC[6] = {0x00, 0x1b, 0x21, 0x14, 0x00, 0x0e};
constexpr uint8_t FAB_MAC[6] = {0x02, 0x00, 0x00, 0x14, 0x00, 0x0f};

// Operation rows used to configure a port.
enum : uint16_t {
    OP_LOOKUP_BD_FT_ENTRY = 16,
    OP_SET_PORT_ADMIN_STATE = 30,
    OP_SET_PORT_MODE = 32,
    OP_SET_PORT_NATIVE_VLAN = 43,
    OP_SET_PORT_CBL_STATE = 74,
    OP_VLAN_LOOKUP_HWBD = 621,
};

// An untagged IPv4/UDP frame of 64 bytes from src to dst (10.20.0.1 to
// 10.20.0.2), its last byte the mark.
std::vector<uint8_t> frame(const uint8_t dst[6], const uint8_t src[6], uint8_t mark)
{
    std::vector<uint8_t> f(64, 0);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    f[12] = 0x08;
    uint8_t *ip = f.data() + 14;
    const uint8_t hdr[20] = {0x45, 0, 0, 50, 0, 1, 0, 0, 64, 17, 0, 0, 10, 20, 0, 1, 10, 20, 0, 2};
    memcpy(ip, hdr, 20);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
    sum = (sum & 0xffff) + (sum >> 16);
    uint16_t cs = (uint16_t)~sum;
    ip[10] = (uint8_t)(cs >> 8);
    ip[11] = (uint8_t)cs;
    uint8_t *udp = ip + 20;
    udp[0] = 0x30, udp[1] = 0x39, udp[2] = 0x30, udp[3] = 0x3a;  // ports 12345 -> 12346
    udp[5] = 30;                                                   // length, no checksum
    f[63] = mark;
    return f;
}

// Whether a shared object of that file name is mapped in the process.
bool mapped(const char *file)
{
    struct want {
        const char *file;
        bool found;
    } w{file, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *arg) {
            auto *wp = static_cast<want *>(arg);
            std::string path = info->dlpi_name ? info->dlpi_name : "";
            std::string base = path.substr(path.rfind('/') + 1);
            if (base == wp->file)
                wp->found = true;
            return 0;
        },
        &w);
    return w.found;
}

class inproc_host : public ::testing::Test {
protected:
    hsw_test_host host;
    vmk_SwitchPortID vnic = 0, uplink = 0;

    void SetUp() override
    {
        hsw_clock_set_virtual(0);
        hsw_fault_clear();
        std::filesystem::remove_all(hsw_host_path(DVS_PROP_DIR));
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", SWITCH, 1024, "50 1a 2b 3c"), VMK_OK);
        uplink = add_port("vmnic0", NIC_MAC, true);
        vnic = add_port("vm1.eth0", VM_MAC, false);
        dvs_prop_sync();
    }

    void TearDown() override
    {
        dvs_prop_sync();
        for (const std::string &name : dvs_portset_names())
            dvs_switch_destroy(name.c_str());
        EXPECT_EQ(host.stop(), 0u);
        hsw_clock_set_real();
    }

    vmk_SwitchPortID add_port(const char *name, const uint8_t mac[6], bool is_uplink)
    {
        dvs_port_config c;
        c.name = name;
        c.uplink = is_uplink;
        memcpy(c.mac, mac, 6);
        c.port_group = is_uplink ? "pg-up" : "pg-web";
        if (!is_uplink) {
            c.dvport = "17";
            c.vm_bios_uuid = "4231-14-01";
        }
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add(SWITCH, &c, &id, &err), VMK_OK) << err;
        return id;
    }

    static uint32_t call(uint16_t op, uint32_t key, void *buf1, void *buf2 = nullptr)
    {
        const qk_dpa_op_impl *impl = qk_dpa_op_table_lookup(op);
        if (impl == nullptr)
            return QK_DPA_STATUS_FAIL;
        return impl->fn_buf2 ? impl->fn_buf2(key, buf1, buf2) : impl->fn_buf(key, buf1);
    }

    static void set_u32(uint16_t op, uint32_t ltl, uint32_t v)
    {
        uint8_t b[64] = {};
        memcpy(b, &v, 4);
        EXPECT_EQ(call(op, ltl, b), QK_DPA_STATUS_OK) << "op " << op << " ltl " << ltl;
    }

    // The port in VLAN 1 (mode 0: access, 1: trunk with VLAN 1 native),
    // forwarding and up.
    static void in_vlan1(uint32_t ltl, uint32_t mode)
    {
        set_u32(OP_SET_PORT_MODE, ltl, mode);
        set_u32(OP_SET_PORT_NATIVE_VLAN, ltl, 1);
        uint8_t cbl[64] = {};
        uint16_t vlan = 1;
        memcpy(cbl, &vlan, 2);
        cbl[2] = 1;
        EXPECT_EQ(call(OP_SET_PORT_CBL_STATE, ltl, cbl), QK_DPA_STATUS_OK);
        set_u32(OP_SET_PORT_ADMIN_STATE, ltl, 1);
    }

    static uint32_t hwbd_of_vlan1()
    {
        uint8_t b[180] = {};
        uint16_t vlan = 1, one = 1;
        memcpy(b + 4, &vlan, 2);
        memcpy(b + 6, &one, 2);
        EXPECT_EQ(call(OP_VLAN_LOOKUP_HWBD, 0, b), QK_DPA_STATUS_OK);
        uint32_t bd = 0;
        memcpy(&bd, b, 4);
        return bd;
    }

    // The LTL the MAC is learned on in the domain, 0 when not learned.
    static uint32_t learned(uint32_t bd, const uint8_t mac[6])
    {
        uint8_t req[64] = {}, ans[64] = {};
        memcpy(req, mac, 6);
        if (call(OP_LOOKUP_BD_FT_ENTRY, bd, req, ans) != QK_DPA_STATUS_OK)
            return 0;
        uint32_t ltl = 0;
        memcpy(&ltl, ans, 4);
        return ltl;
    }

    static void inject(vmk_SwitchPortID port, const std::vector<uint8_t> &f)
    {
        hsw_mem_frame m;
        m.data = f;
        ASSERT_EQ(hsw_netdev_mem_inject(port, &m, 1), VMK_OK);
    }

    static std::vector<std::vector<uint8_t>> sent(vmk_SwitchPortID port)
    {
        std::vector<std::vector<uint8_t>> out;
        hsw_mem_frame m;
        while (hsw_netdev_mem_pop(port, &m))
            out.push_back(m.data);
        return out;
    }
};

TEST_F(inproc_host, the_process_holds_no_module_beside_the_host_s_own_copies)
{
    for (const char *file : {"trq.so", "ctldev.so", "qssnet.so"})
        EXPECT_FALSE(mapped(file)) << file;
}

TEST_F(inproc_host, a_vnic_and_an_uplink_pass_frames_both_ways_and_the_macs_are_learned)
{
    // The ports the host added are in the data path's port map.
    uint32_t vnic_ltl = qk_port_dev_to_ltl(vnic), up_ltl = qk_port_dev_to_ltl(uplink);
    ASSERT_NE(vnic_ltl, 0u);
    ASSERT_NE(up_ltl, 0u);
    ASSERT_NE(vnic_ltl, up_ltl);
    in_vlan1(vnic_ltl, 0);
    in_vlan1(up_ltl, 1);
    uint32_t bd = hwbd_of_vlan1();
    ASSERT_NE(bd, 0u);
    sent(vnic);
    sent(uplink);

    // The fabric's frame to the VM reaches the vNIC unchanged and teaches
    // the table where the fabric's MAC is.
    std::vector<uint8_t> in = frame(VM_MAC, FAB_MAC, 1);
    inject(uplink, in);
    EXPECT_EQ(learned(bd, FAB_MAC), up_ltl);
    std::vector<std::vector<uint8_t>> on_vnic = sent(vnic);
    ASSERT_EQ(on_vnic.size(), 1u);
    EXPECT_EQ(on_vnic[0], in);

    // The VM's answer to the learned MAC leaves the uplink unchanged.
    std::vector<uint8_t> out = frame(FAB_MAC, VM_MAC, 2);
    inject(vnic, out);
    EXPECT_EQ(learned(bd, VM_MAC), vnic_ltl);
    std::vector<std::vector<uint8_t>> on_uplink = sent(uplink);
    ASSERT_EQ(on_uplink.size(), 1u);
    EXPECT_EQ(on_uplink[0], out);
    EXPECT_TRUE(sent(vnic).empty());
}

TEST_F(inproc_host, an_empty_frame_is_dropped_and_counted_and_the_port_goes_on)
{
    uint32_t vnic_ltl = qk_port_dev_to_ltl(vnic), up_ltl = qk_port_dev_to_ltl(uplink);
    in_vlan1(vnic_ltl, 0);
    in_vlan1(up_ltl, 1);
    sent(vnic);
    sent(uplink);
    hsw_mem_frame burst[3];
    burst[1].data = frame(VM_MAC, FAB_MAC, 7);
    ASSERT_EQ(hsw_netdev_mem_inject(uplink, burst, 3), VMK_OK);
    EXPECT_EQ(hsw_netdev_mem_empty_dropped(uplink), 2u);
    std::vector<std::vector<uint8_t>> on_vnic = sent(vnic);
    ASSERT_EQ(on_vnic.size(), 1u);
    EXPECT_EQ(on_vnic[0], burst[1].data);
    hsw_mem_frame none;
    EXPECT_EQ(hsw_netdev_mem_inject(uplink, &none, 1), VMK_OK);
    EXPECT_EQ(hsw_netdev_mem_empty_dropped(uplink), 3u);
    EXPECT_TRUE(sent(vnic).empty());
}

// A syslog listener that holds the sender until let go (at most 10 s), and
// whether the data path's heap was still there when it returned.
std::atomic<bool> syslog_held{false}, syslog_go{false}, heap_at_return{false};

void hold_syslog(const void *)
{
    syslog_held = true;
    uint32_t cpu = hsw_cpu_block_begin();  // a blocked sender gives its CPU up
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!syslog_go && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hsw_cpu_block_end(cpu);
    heap_at_return = qk_datapath_heap != nullptr;
}

bool wait_for(const std::atomic<bool> &flag)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

// The zero-MAC check is held in its syslog of the vNIC while a new report
// starts the timer over its handle; the unload neither hangs nor takes the
// data path down (its heap holds the syslog record) before the check returns.
TEST_F(inproc_host, an_unload_waits_for_a_zero_mac_check_whose_timer_a_new_report_replaced)
{
    syslog_held = syslog_go = heap_at_return = false;
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_SYSLOG, hold_syslog, 0), 0);
    qk_set_dpa_heartbeat(1);
    ASSERT_EQ(qvs_zero_mac_received(vnic), 0);
    // The clock moved from a timer of the queue: nothing waits for the
    // check, which then runs on the queue's thread.
    ASSERT_NE(qk_platform_timer_start([](uint64_t) { hsw_clock_advance(QK_ZERO_MAC_TIMER_US); }, 0, 0, "jump"),
              QK_PLATFORM_TIMER_INVALID);
    ASSERT_TRUE(wait_for(syslog_held));
    ASSERT_EQ(qvs_zero_mac_received(vnic), 0);
    EXPECT_EQ(qk_zero_mac_veth_timer_running(), 1u);

    std::atomic<bool> unloaded{false};
    std::thread unload([&] {
        for (const std::string &name : dvs_portset_names())
            dvs_switch_destroy(name.c_str());
        EXPECT_EQ(host.stop(), 0u);
        unloaded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(unloaded);
    syslog_go = true;
    unload.join();
    EXPECT_TRUE(heap_at_return);
}

}  // namespace
