// The data path's main road with real interfaces: hswhost loads ctldev, trq
// and a test build of qssnet (the platform layer as it is, the rest of the
// data path as doubles). An uplink on a veth pair whose other end sits in a
// "fabric" namespace and a VM on a tap in a "VM" namespace get their table
// entries and LTLs; their attach records arrive as notification frames on
// the first control-packet device, which tshark decodes; frames sent from
// the namespaces reach the list scheduler with their source LTL. Needs root;
// every namespace and interface carries the test's pid and is removed.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_dp_notify.h>
#include <hsw/qk_dpa_indirect.h>

#include "hsw_dev.h"
#include "mr_host_proc.h"
#include "netns.h"
#include "syshost.h"

using namespace mrsys;

namespace {

std::string field(const std::string &line, const std::string &key)
{
    size_t p = line.find(key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 1;
    return line.substr(p, line.find(' ', p) - p);
}

// Notification frames read from the first control-packet device.
using syshost::notification;

class mainroad_system : public ::testing::Test {
protected:
    netns::scope net;
    std::string vm_ns, fab_ns, veth_a, veth_b;
    std::string tap = net.name("mrt");
    host_proc host;
    int ctl_fd = -1;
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
        host.kill_now();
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

TEST_F(mainroad_system, ports_get_ltls_attaches_reach_the_agent_and_frames_reach_the_scheduler)
{
    std::string moddir = build_dir() + "/tests/mainroad_modules";
    ASSERT_TRUE(host.start(moddir,
                           {"--switch", "dvs1 size=1024 uuid=50-1a-2b-3c", "--uplink",
                            "vmnic0 backend=afpacket:" + veth_a +
                                " mac=00:1b:21:aa:bb:01 pg=uplink-pg speed=10000 duplex=full"}))
        << host.seen;
    // The switch-state hook created the switch; the uplink took slot 0.
    EXPECT_NE(wait_log({"qssnet switch dvs1 created"}, 2s), "");
    std::string up = wait_log({"mainroad: connect", "name=vmnic0"});
    ASSERT_NE(up, "") << hostlog();
    EXPECT_EQ(field(up, "ltl"), "18");

    ctl_fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
    ASSERT_GE(ctl_fd, 0);
    ASSERT_TRUE(wait_notification([](const notification &n) { return is_attach(n, 1, QK_ATTACH_CONN_UPLINK); }));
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
    std::string vm = wait_log({"mainroad: connect", "uplink=0"});
    ASSERT_NE(vm, "");
    EXPECT_EQ(field(vm, "ltl"), "50");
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

    // Frames from the VM reach the list scheduler with source LTL 50.
    std::string vmc = "ip -n " + vm_ns + " ";
    sh(vmc + "link set " + tap + " address 00:50:56:aa:bb:01");
    sh(vmc + "addr add 192.0.2.1/24 dev " + tap);
    sh(vmc + "link set " + tap + " up");
    sh(vmc + "neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev " + tap + " nud permanent");
    sh("ip netns exec " + vm_ns + " ping -c 2 -i 0.2 -W 1 192.0.2.2");
    std::string rx = wait_log({"mainroad: rx src_ltl=50", "first=020000000002005056aabb010800"});
    EXPECT_NE(rx, "") << hostlog();
    // And frames from the fabric with the uplink's LTL.
    sh("ip -n " + fab_ns + " addr add 198.51.100.1/24 dev " + veth_b);
    sh("ip netns exec " + fab_ns + " ping -c 2 -i 0.2 -W 1 198.51.100.2");
    EXPECT_NE(wait_log({"mainroad: rx src_ltl=18", "first=ffffffffffff"}), "") << hostlog();

    // The data path's character device answers a call request.
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/qssnet", O_RDWR);
    ASSERT_GE(fd, 0);
    qk_dpa_indirect_req req{};
    req.opcode = 63;
    req.version = QK_DPA_VERSION;
    req.status = 77;
    EXPECT_EQ(hsw_dev_call_req(fd, &req, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(req.status, QK_DPA_STATUS_OK);
    hsw_dev_close(fd);

    // The VM powers off: its detach follows.
    EXPECT_NE(ctl("port remove vm1.eth0").find("ok"), std::string::npos);
    EXPECT_TRUE(wait_notification([](const notification &n) { return is_attach(n, 2, QK_ATTACH_CONN_VM); }));

    // Orderly stop: the switch goes, qssnet unloads with nothing left.
    hsw_dev_close(ctl_fd);
    ctl_fd = -1;
    EXPECT_EQ(host.stop(), 0);
    std::string log = hostlog();
    EXPECT_NE(log.find("qssnet switch destroyed"), std::string::npos);
    EXPECT_NE(log.find("hswhost: module qssnet unloaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("leak"), std::string::npos);
    EXPECT_EQ(log.find("left "), std::string::npos);
}

}  // namespace
