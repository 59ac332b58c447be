// The data path's module and switch with real interfaces in hswhost with the four
// real modules: once the agent is up, an uplink on a veth pair whose other
// end sits in a "fabric" namespace and a VM on a tap in a "VM" namespace are
// added; their attach records arrive as notification frames on the first
// control-packet device, which tshark decodes; frames sent from the
// namespaces are learned on the ports' LTLs. Needs root; every namespace and
// interface carries the test's pid and is removed.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "hsw_dev.h"
#include "qs_host_proc.h"
#include "netns.h"
#include "syshost.h"

using namespace mrsys;

namespace {

// Notification frames read from the first control-packet device.
using syshost::notification;

class qssnet_system : public ::testing::Test {
protected:
    netns::scope net;
    std::string vm_ns, fab_ns, veth_a, veth_b;
    std::string tap = net.name("qst");
    host_proc host;
    int ctl_fd = -1;
    int dev = -1;
    std::vector<notification> seen;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, tap and veth interfaces";
        vm_ns = net.add_namespace("mrv");
        fab_ns = net.add_namespace("mrf");
        ASSERT_FALSE(vm_ns.empty() || fab_ns.empty());
        netns::veth_pair p = net.add_veth("mru", fab_ns);
        ASSERT_FALSE(p.here.empty());
        veth_a = p.here;
        veth_b = p.there;
    }

    void TearDown() override
    {
        if (ctl_fd >= 0)
            hsw_dev_close(ctl_fd);
        if (dev >= 0)
            dpcall::close_device(dev);
        host.kill_now();
    }

    void calls(const std::string &text)
    {
        std::string out;
        ASSERT_EQ(dpcall::run_script(dev, text, &out), 0) << out;
    }
    dpcall::result call(const std::string &line)
    {
        dpcall::op o;
        std::string err;
        EXPECT_TRUE(dpcall::parse(line, &o, &err)) << err;
        return dpcall::call(dev, o);
    }
    uint32_t hwbd_of(uint32_t vlan)
    {
        dpcall::result r = call("qk_vlan_lookup_hwbd u16@4=" + std::to_string(vlan) + " u16@6=1 out=180");
        uint32_t bd = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&bd, r.buf1.data(), 4);
        return bd;
    }
    // The LTL the MAC is learned on in the domain, 0 when not learned.
    uint32_t learned(const std::string &bd, const std::string &mac)
    {
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + bd + " mac@0=" + mac + " out2=44");
        uint32_t l = 0;
        if (r.status == 0 && r.buf2.size() >= 4)
            memcpy(&l, r.buf2.data(), 4);
        return l;
    }

    // Notification frames until one satisfies pred (kept in seen).
    bool wait_notification(const std::function<bool(const notification &)> &pred,
                           std::chrono::milliseconds t = 10s)
    {
        return syshost::wait_notification(ctl_fd, seen, pred, t);
    }

    static qk_attach_notify_t attach_of(const notification &n)
    {
        qk_attach_notify_t r{};
        memcpy(&r, n.frame.data() + QK_DP_NOTIFY_HDR_LEN, sizeof(r));
        return r;
    }

    static bool is_attach(const notification &n, uint8_t op, uint8_t conn)
    {
        if (n.hdr.notify_id != QK_DP_NOTIFY_ATTACH || n.hdr.payload_len != sizeof(qk_attach_notify_t))
            return false;
        qk_attach_notify_t r = attach_of(n);
        return r.attach_op == op && r.conn_type == conn;
    }

    // The frames as a pcap file, decoded by tshark: one line per frame.
    static std::string tshark(const std::vector<notification> &frames)
    {
        return syshost::tshark_fields(frames, "-e eth.len -e llc.dsap -e llc.ssap -e llc.control -e llc.oui"
                                              " -e llc.pid -e frame.protocols -e _ws.malformed -e _ws.expert");
    }
};

TEST_F(qssnet_system, ports_get_ltls_attaches_reach_the_agent_and_frames_reach_the_scheduler)
{
    ASSERT_TRUE(host.start(build_dir() + "/modules", {"--switch", "dvs1 size=1024 uuid=50-1a-2b-3c"})) << host.seen;
    EXPECT_NE(wait_log({"qssnet switch dvs1 created"}, 2s), "");
    dev = dpcall::open_device();
    ASSERT_GE(dev, 0);
    ctl_fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
    ASSERT_GE(ctl_fd, 0);
    // The agent is up: ports attach as they come.
    calls("qk_set_dpa_status u32@0=1");

    std::string u = ctl("uplink add vmnic0 backend=afpacket:" + veth_a +
                        " mac=00:1b:21:aa:bb:01 pg=uplink-pg speed=10000 duplex=full");
    ASSERT_NE(u.find("ok"), std::string::npos) << u;
    ASSERT_TRUE(wait_notification([](const notification &n) { return is_attach(n, 1, QK_ATTACH_CONN_UPLINK); }))
        << hostlog();
    qk_attach_notify_t ua = attach_of(seen.back());
    EXPECT_EQ((uint32_t)ua.port_index, 0u);
    EXPECT_STREQ(ua.vm_name, "vmnic0");
    const uint8_t up_mac[6] = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0x01};
    EXPECT_EQ(memcmp(ua.mac, up_mac, 6), 0);
    // The port-speed notification follows with the uplink's LTL.
    ASSERT_TRUE(wait_notification([](const notification &n) { return n.hdr.notify_id == QK_DP_NOTIFY_PORT_SPEED; }));
    EXPECT_EQ(seen.back().frame[QK_DP_NOTIFY_HDR_LEN], 18);

    // A VM powers on.
    std::string a = ctl("vnic add vm1.eth0 backend=tap:" + tap + "@" + vm_ns +
                        " mac=00:50:56:aa:bb:01 uuid=4231-8f2c-0001 instance=5009-7a6b dvport=12 pg=web");
    ASSERT_NE(a.find("ok"), std::string::npos) << a;
    ASSERT_TRUE(wait_notification([](const notification &n) { return is_attach(n, 1, QK_ATTACH_CONN_VM); }));
    notification vm_frame = seen.back();
    qk_attach_notify_t va = attach_of(vm_frame);
    EXPECT_EQ(vm_frame.frame.size(), 110u + 1022u);
    EXPECT_EQ((uint32_t)va.port_index, 0u);
    EXPECT_STREQ(va.vm_name, "vm1");
    EXPECT_EQ(va.nic_num, 0u);
    EXPECT_STREQ(va.profile_alias, "web");
    EXPECT_EQ((uint32_t)va.ds_port, 12u);
    EXPECT_EQ(va.uuid_type, QK_ATTACH_UUID_VM);
    const uint8_t vm_mac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};
    EXPECT_EQ(memcmp(va.mac, vm_mac, 6), 0);
    EXPECT_GT(vm_frame.hdr.frame_seq, 0u);

    // tshark reads the 802.3/LLC/SNAP framing of every notification.
    std::string dec = tshark(seen);
    std::istringstream lines(dec);
    size_t n = 0;
    for (std::string l; std::getline(lines, l); n++) {
        SCOPED_TRACE(l);
        EXPECT_NE(l.find(",0xaa,0xaa,0x0003,154172,0x0120,eth:llc:data,,"), std::string::npos);
    }
    EXPECT_EQ(n, seen.size()) << dec;
    // The attach records' frames: 802.3 length 1022 + 96.
    EXPECT_TRUE(dec.rfind("1118,", 0) == 0 || dec.find("\n1118,") != std::string::npos) << dec;

    // Frames from the VM are learned on LTL 50 and the fabric's on the
    // uplink's, with both ports access ports of VLAN 1 in its domain.
    std::string bd = std::to_string(hwbd_of(1));
    for (uint32_t l : {18u, 50u})
        calls(syshost::access_script(l, 1) + "qk_add_bd_port key=" + bd + " u32@0=" + std::to_string(l));
    std::string vmc = "ip -n " + vm_ns + " ";
    sh(vmc + "link set " + tap + " address 00:50:56:aa:bb:01");
    sh(vmc + "addr add 192.0.2.1/24 dev " + tap);
    sh(vmc + "link set " + tap + " up");
    sh(vmc + "neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev " + tap + " nud permanent");
    sh("ip netns exec " + vm_ns + " ping -c 2 -i 0.2 -W 1 192.0.2.2");
    EXPECT_EQ(learned(bd, "00:50:56:aa:bb:01"), 50u) << hostlog();
    std::string fab_mac = sh_out("cat /sys/class/net/" + veth_b + "/address 2>/dev/null || ip -n " + fab_ns +
                                 " -br link show " + veth_b + " | awk '{print $3}'");
    sh("ip -n " + fab_ns + " addr add 198.51.100.1/24 dev " + veth_b);
    sh("ip netns exec " + fab_ns + " ping -c 2 -i 0.2 -W 1 198.51.100.2");
    fab_mac = fab_mac.substr(0, fab_mac.find_first_of(" \n"));
    EXPECT_EQ(learned(bd, fab_mac), 18u) << fab_mac << "\n" << hostlog();

    // The VM powers off: its detach follows.
    EXPECT_NE(ctl("port remove vm1.eth0").find("ok"), std::string::npos);
    EXPECT_TRUE(wait_notification([](const notification &n) { return is_attach(n, 2, QK_ATTACH_CONN_VM); }));

    // Orderly stop: the switch goes, qssnet unloads with nothing left.
    hsw_dev_close(ctl_fd);
    ctl_fd = -1;
    dpcall::close_device(dev);
    dev = -1;
    EXPECT_EQ(host.stop(), 0);
    std::string log = hostlog();
    EXPECT_NE(log.find("qssnet switch destroyed"), std::string::npos);
    EXPECT_NE(log.find("hswhost: module qssnet unloaded"), std::string::npos) << log;
    EXPECT_EQ(hostproc::without_tree_paths(log).find("leak"), std::string::npos);
    EXPECT_EQ(log.find("left "), std::string::npos);
}

}  // namespace
