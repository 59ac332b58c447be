// The switch text on a running hswhost with the four real modules, given as
// the host's switch property through its control socket: the card and the
// tunnel's internal ports take the supervisor's settings, and the system
// profiles of the text configure the ports of their port groups at once. A
// VM of the access profile's VLAN reaches a VLAN-21 device behind the trunk
// uplink (the tags read by tshark); a VM of a VLAN the trunk does not carry
// does not pass. Needs root.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t UPLINK = 18, PRIV = 1u << 24;
const char *const VM_MAC[2] = {"02:00:00:72:00:01", "02:00:00:72:00:02"};
const char *const FAB_MAC = "02:00:00:72:00:0f";

const char *const SUPERVISOR_TEXT =
    "data-version 1.0\n"
    "switch-domain 72\n"
    "cp-version 5.2(1)SV3(4.1)\n"
    "system-primary-mac 00:02:3d:72:00:01\n"
    "control-vlan 100\n"
    "inband-vlan 101\n"
    "l3control-ipaddr 192.0.2.72\n"
    "profile sys-up trunk 10,20-22,30\n"
    "profile sys-up mtu 9000\n"
    "profile vm21 access 21\n"
    "profile vm23 access 23\n"
    "end-version 1.0\n";

// Answers ARP and ICMP echo for 10.V.0.2 on tagged VLAN V of the interface
// (the tag from the frame or from the kernel's packet auxiliary data).
const char *const RESPONDER = R"PY(
import socket, struct, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.bind((sys.argv[1], 0))
s.setsockopt(263, 8, 1)
mac = bytes.fromhex(sys.argv[2].replace(':', ''))
def csum(b):
    if len(b) % 2: b += b'\0'
    t = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while t >> 16: t = (t & 0xffff) + (t >> 16)
    return (~t) & 0xffff
while True:
    f, anc, _, _ = s.recvmsg(4096, 64)
    vlan = None
    for lvl, typ, data in anc:
        if lvl == 263 and typ == 8:
            st, _, _, _, _, tci, _ = struct.unpack('IIIHHHH', data[:20])
            if st & 0x10: vlan = tci & 0xfff
    if vlan is None and f[12:14] == b'\x81\x00':
        vlan = struct.unpack('!H', f[14:16])[0] & 0xfff
        f = f[:12] + f[16:]
    if vlan is None: continue
    ip = bytes([10, vlan, 0, 2])
    tag = b'\x81\x00' + struct.pack('!H', vlan)
    et = f[12:14]
    if et == b'\x08\x06' and f[38:42] == ip and f[20:22] == b'\x00\x01':
        arp = f[14:22][:6] + b'\x00\x02' + mac + ip + f[22:28] + f[28:32]
        s.send(f[6:12] + mac + tag + b'\x08\x06' + arp)
    elif et == b'\x08\x00' and f[30:34] == ip and f[23] == 1 and f[34] == 8:
        ihl = (f[14] & 15) * 4
        icmp = bytearray(f[14 + ihl:])
        icmp[0] = 0; icmp[2:4] = b'\0\0'
        icmp[2:4] = struct.pack('!H', csum(bytes(icmp)))
        hdr = bytearray(f[14:14 + ihl])
        hdr[12:16], hdr[16:20] = f[30:34], f[26:30]
        hdr[10:12] = b'\0\0'
        hdr[10:12] = struct.pack('!H', csum(bytes(hdr)))
        s.send(f[6:12] + mac + tag + b'\x08\x00' + bytes(hdr) + bytes(icmp))
)PY";

class switch_text_host : public syshost::host_test {
protected:
    std::string vm[2], fab, tap[2];
    netns::veth_pair wire;
    std::string responder_pid;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "tshark", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm[0] = net.add_namespace("pv1");
        vm[1] = net.add_namespace("pv2");
        fab = net.add_namespace("pfb");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty() || fab.empty());
        wire = net.add_veth("pwu", fab);
        ASSERT_FALSE(wire.here.empty());
        tap[0] = net.name("pt1");
        tap[1] = net.name("pt2");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:72", " pg=sys-up"),
                                 std::vector<std::string>{"--vnic", "vm1.eth0 backend=tap:" + tap[0] + "@" + vm[0] +
                                                                        " mac=" + VM_MAC[0] + " pg=vm21"},
                                 std::vector<std::string>{"--vnic", "vm2.eth0 backend=tap:" + tap[1] + "@" + vm[1] +
                                                                        " mac=" + VM_MAC[1] + " pg=vm23"}})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 2; i++)
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
        ASSERT_EQ(net.in(fab, "ip link set " + wire.there + " address " + FAB_MAC), 0);
    }

    void TearDown() override
    {
        if (!responder_pid.empty())
            hostproc::sh("kill " + responder_pid);
        host_test::TearDown();
    }

    void set_switch_text(const std::string &text)
    {
        std::string path = "/tmp/switch_text.txt";
        hsw_host_mkdirs(path.c_str());
        // The property is a NUL-terminated text.
        std::ofstream(hsw_host_path(path.c_str()), std::ios::binary).write(text.c_str(), (std::streamsize)text.size() + 1);
        std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=" + path);
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    }

    dpcall::result info(uint32_t key) { return call("qk_get_port_info key=" + std::to_string(key) + " out=1148"); }
    template <typename T>
    static T at(const dpcall::result &r, size_t off)
    {
        T v{};
        if (r.buf1.size() >= off + sizeof(T))
            memcpy(&v, r.buf1.data() + off, sizeof(T));
        return v;
    }
    uint32_t native(uint32_t ltl) { return at<uint16_t>(info(ltl | PRIV), 32); }
    bool forwarding(uint32_t ltl, uint32_t vlan)
    {
        dpcall::result r = call("qk_get_port_cbl_state key=" + std::to_string(ltl | PRIV) + " u16@0=" +
                                std::to_string(vlan) + " out=6");
        return r.status == 0 && at<uint8_t>(r, 2) == 1;
    }
    // 1 when the port is a member of the VLAN's domain (operation 589).
    bool member(uint32_t vlan, uint32_t ltl)
    {
        uint32_t bd = at<uint32_t>(call("qk_vlan_lookup_hwbd u16@4=" + std::to_string(vlan) + " u16@6=1 out=180"), 0);
        return bd != 0 &&
               call("qk_bd_check_port key=" + std::to_string(bd) + " u32@0=" + std::to_string(ltl)).status == 0;
    }

    void start_responder()
    {
        std::string file = hsw_host_path("/tmp/responder.py");
        std::ofstream(file) << RESPONDER;
        std::string pidfile = hsw_host_path("/tmp/responder.pid");
        ASSERT_EQ(hostproc::sh("ip netns exec " + fab + " timeout 60 python3 " + file + " " + wire.there + " " +
                               FAB_MAC + " > /dev/null 2>&1 & echo $! > " + pidfile),
                  0);
        std::ifstream(pidfile) >> responder_pid;
        std::this_thread::sleep_for(300ms);
    }

    bool ping(const std::string &ns, const std::string &ip, int tries = 4)
    {
        for (int i = 0; i < tries; i++)
            if (net.in(ns, "ping -c 1 -W 1 " + ip + " > /dev/null") == 0)
                return true;
        return false;
    }
};

TEST_F(switch_text_host, supervisor_text_configures_the_card_the_internal_ports_and_the_profiles_ports)
{
    ASSERT_NO_FATAL_FAILURE(set_switch_text(SUPERVISOR_TEXT));

    // The mode byte the daemon's mode wait polls, and the card.
    dpcall::result p = call("qk_card_qwpa_params_access out=376");
    ASSERT_EQ(p.status, 0u);
    EXPECT_EQ(at<uint8_t>(p, 232), 1);
    EXPECT_EQ(at<uint32_t>(call("qk_get_card_domain out=4"), 0), 72u);
    dpcall::result mac = call("qk_get_card_pri_cpm_mac out=6");
    EXPECT_EQ(mac.buf1, (std::vector<uint8_t>{0x00, 0x02, 0x3d, 0x72, 0x00, 0x01}));
    dpcall::result l3 = call("qk_get_card_pri_l3control_ip out=4");
    EXPECT_EQ(l3.buf1, (std::vector<uint8_t>{192, 0, 2, 72}));

    // The tunnel's control port on the control VLAN, its internal port on
    // 3969; its packet port on the packet VLAN, its internal one on 3968.
    EXPECT_EQ(native(10), 100u);
    EXPECT_EQ(native(9), 3969u);
    EXPECT_EQ(native(12), 101u);
    EXPECT_EQ(native(11), 3968u);
    // Each external port left its reserved VLAN's domain for its channel's,
    // so no frame crosses a tunnel twice.
    EXPECT_TRUE(member(100, 10));
    EXPECT_FALSE(member(3969, 10));
    EXPECT_TRUE(member(3969, 9));
    EXPECT_TRUE(member(101, 12));
    EXPECT_FALSE(member(3968, 12));
    EXPECT_TRUE(member(3968, 11));

    // The profiles, and the ports of their port groups.
    EXPECT_EQ(at<uint32_t>(call("qk_get_profile_count out=4"), 0), 3u);
    dpcall::result up = info(UPLINK | PRIV);
    EXPECT_EQ(at<uint8_t>(up, 24), 1) << "trunk";
    EXPECT_EQ(at<uint32_t>(up, 12), 9000u) << "mtu";
    for (uint32_t v : {10u, 20u, 21u, 22u, 30u})
        EXPECT_TRUE(forwarding(UPLINK, v)) << v;
    EXPECT_FALSE(forwarding(UPLINK, 23));
    dpcall::result v1 = info(50 | PRIV);
    EXPECT_EQ(at<uint8_t>(v1, 24), 0) << "access";
    EXPECT_EQ(at<uint16_t>(v1, 32), 21u);
    EXPECT_EQ(native(51), 23u);

    // Traffic: VLAN 21 passes the trunk tagged, VLAN 23 does not pass.
    ASSERT_NO_FATAL_FAILURE(start_responder());
    ASSERT_EQ(net.in(vm[0], "ip addr add 10.21.0.1/24 dev " + tap[0]), 0);
    ASSERT_EQ(net.in(vm[1], "ip addr add 10.23.0.1/24 dev " + tap[1]), 0);
    std::string tmp = hsw_host_path("/tmp");
    std::string pcap = tmp + "/uplink.pcap";
    netns::tcpdump cap;
    ASSERT_TRUE(cap.start(fab, wire.there, "", pcap, tmp + "/uplink.err"));
    EXPECT_TRUE(ping(vm[0], "10.21.0.2"));
    EXPECT_FALSE(ping(vm[1], "10.23.0.2", 2));
    std::this_thread::sleep_for(500ms);
    cap.stop();
    std::string dec = netns::output("TMPDIR=" + tmp + " tshark -r " + pcap +
                                    " -Y icmp -T fields -E separator=, -e vlan.id -e ip.src -e ip.dst -e icmp.type");
    EXPECT_NE(dec.find("21,10.21.0.1,10.21.0.2,8"), std::string::npos) << dec;
    EXPECT_NE(dec.find("21,10.21.0.2,10.21.0.1,0"), std::string::npos) << dec;
    EXPECT_EQ(dec.find("10.23."), std::string::npos) << dec;
}

TEST_F(switch_text_host, opflex_text_selects_leaf_mode_and_the_host_text_sets_the_slot)
{
    ASSERT_NO_FATAL_FAILURE(set_switch_text("data-version 1.0\n"
                                            "control-protocol open-flex\n"
                                            "open-flex ipaddr 10.0.72.1\n"
                                            "open-flex port 8009\n"
                                            "dvs-name dvs1\n"
                                            "ftep ipaddr 10.0.72.2\n"
                                            "profile opflex-up trunk\n"
                                            "profile opflex-up encap vlan 4093\n"
                                            "end-version 1.0\n"));
    dpcall::result p = call("qk_card_qwpa_params_access out=376");
    ASSERT_EQ(p.status, 0u);
    EXPECT_EQ(at<uint8_t>(p, 232), 2);
    EXPECT_EQ(std::string((const char *)p.buf1.data()), "10.0.72.1");
    EXPECT_EQ(std::string((const char *)p.buf1.data() + 64), "8009");
    EXPECT_EQ(std::string((const char *)p.buf1.data() + 96), "dvs1");
    EXPECT_EQ(at<uint32_t>(p, 224), 4093u);
    EXPECT_EQ(at<uint32_t>(call("qk_get_card_domain out=4"), 0), 1u);
    EXPECT_NE(at<uint8_t>(call("qk_hsw_is_leaf_mode out=1"), 0), 0);

    std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.host.state text=slot%205");
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(at<uint32_t>(call("qk_get_card_number out=4"), 0), 5u);
}

}  // namespace
