// hswdpa's control channel through the control tunnel: hswhost with the four
// real modules, its uplink on a veth pair whose other end sits in a network
// namespace where the test supervisor (tests/support/supervisor/hswsup)
// speaks AIPC inside tunnel frames, hswdpa itself. The switch text gives the
// tunnel mode and the control VLAN, which puts the daemon's device port
// (LTL 8) beside the tunnel's internal AIPC port (LTL 9) on the reserved
// VLAN and the tunnel's external AIPC port (LTL 10) on the control VLAN with
// the uplink. Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <csignal>
#include <sys/wait.h>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"
#include "uw/hsw_dev.h"

using namespace std::chrono_literals;
using syshost::count_lines;

namespace {

constexpr const char *SUP_MAC = "02:5a:3d:00:00:99";
constexpr const char *HOST_MAC = "02:5a:3d:40:05:05";  // control MAC of domain 5, card 5
constexpr uint32_t UPLINK = 18, CTL_VLAN = 100;
constexpr const char *ISEC_KEYS = "/etc/hsw/stun-isec-keys";
// Key version 1 in its three parts (key bytes, then IV bytes).
constexpr const char *KEY_TEXT = "part1 = 000102030405 101112131415\n"
                                 "part2 = 060708090a 161718191a\n"
                                 "part3 = 0b0c0d0e0f 1b1c1d1e1f\n";

void put_host_file(const char *host_path, const std::string &bytes, mode_t mode = 0600)
{
    ASSERT_EQ(hsw_host_mkdirs(host_path), 0);
    std::string path = hsw_host_path(host_path);
    unlink(path.c_str());
    {
        std::ofstream f(path, std::ios::binary);
        f.write(bytes.data(), (std::streamsize)bytes.size());
    }
    chmod(path.c_str(), mode);
}

}  // namespace

class stun_tunnel_host : public syshost::host_test {
protected:
    std::string sup_ns;
    netns::veth_pair wire;
    std::string pcap;
    pid_t dpa = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        sup_ns = net.add_namespace("ts");
        wire = net.add_veth("tw", sup_ns);
        ASSERT_FALSE(sup_ns.empty() || wire.here.empty());
        ASSERT_EQ(net.in(sup_ns, "ip link set " + wire.there + " address " + SUP_MAC), 0);
        net.in(sup_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
        pcap = hsw_host_path("/tmp/stun_tunnel.pcap");
        hsw_host_mkdirs("/tmp/stun_tunnel.pcap");
        unlink(pcap.c_str());
    }

    void start(const std::string &isec_keys = "")
    {
        if (!isec_keys.empty()) {
            ASSERT_NO_FATAL_FAILURE(put_host_file(ISEC_KEYS, isec_keys));
        }
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        std::vector<std::string> up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:42");
        args.insert(args.end(), up.begin(), up.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
    }

    void TearDown() override
    {
        syshost::stop_hswdpa(dpa);
        dpa = -1;
        host_test::TearDown();
        unlink(hsw_host_path(ISEC_KEYS).c_str());
    }

    // Supervisor mode, domain 5, card 5 (HZQ node 0x0602); the switch text
    // with the tunnel mode and the control VLAN; the uplink on that VLAN.
    void configure(const std::string &mode, bool isec = false)
    {
        calls("qk_card_set_qwpa_config in=00 out=368 u8@232=1\n"
              "qk_set_card_domain u32@0=5\n"
              "qk_set_card_number u32@0=5\n");
        std::string text = "data-version 1.0\nswitch-domain 5\nqvs-mode " + mode + "\ncontrol-vlan " +
                           std::to_string(CTL_VLAN) + "\nsystem-primary-mac " + SUP_MAC + "\nprofile ctl access " +
                           std::to_string(CTL_VLAN) + "\nend-version 1.0\n";
        text.push_back('\0');
        ASSERT_NO_FATAL_FAILURE(put_host_file("/tmp/stun_tunnel.cfg", text));
        ASSERT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/stun_tunnel.cfg").find("ok"),
                  std::string::npos);
        uint32_t bd = hwbd_of(CTL_VLAN);
        ASSERT_NE(bd, 0u) << "the control VLAN line made no bridge domain\n" << hostproc::hostlog();
        calls(syshost::access_script(UPLINK, CTL_VLAN) + "qk_add_bd_port key=" + std::to_string(bd) +
              " u32@0=" + std::to_string(UPLINK) + "\n");
        // Packet security off (operation 270) unless the test gives keys.
        if (!isec)
            calls("qk_isec_set u32@0=0\n");
    }

    std::string sup(const std::string &scenario, const std::string &seconds, const std::string &extra = "")
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + SUP_MAC + " --tunnel l2 " + extra + " --pcap " + pcap +
                                " -D READY=" + pcap + ".ready -D SECONDS=" + seconds +
                                " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC + " " + dir + "/scenarios/" + scenario +
                                ".scn");
    }

    bool capture_ready()
    {
        std::string ready = pcap + ".ready";
        for (int i = 0; i < 1000; ++i) {
            if (::unlink(ready.c_str()) == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The announcement, then the 9001 request and its answer, all in
    // layer-2 tunnel frames; the supervisor's event lines of both.
    std::string exchange(const std::string &extra = "")
    {
        auto capture = std::async(std::launch::async, [&] { return sup("capture", "4", extra); });
        EXPECT_TRUE(capture_ready());
        dpa = syshost::start_hswdpa();
        EXPECT_GE(dpa, 0);
        std::string up = capture.get();
        return up + sup("hzq", "4", extra);
    }

    std::string tshark(const std::string &fields)
    {
        return hostproc::sh_out("tshark -r " + pcap + " -Y 'llc.pid == 0x0132' -T fields -E separator=, " + fields +
                                " 2>/dev/null | sort | uniq -c");
    }
};

// Layer-2 tunnel mode: the announcement and the 9001 answer leave hswdpa
// through the tunnel (SNAP 0x0132 under the maker's OUI, transport header
// from the host), and the supervisor's tunnel frames reach hswdpa.
TEST_F(stun_tunnel_host, hswdpa_talks_to_the_supervisor_through_the_layer2_tunnel)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure("L2"));
    std::string out = exchange();
    SCOPED_TRACE(out);
    EXPECT_GE(count_lines(out, "what=tunnel form=l2 "), 2u);
    EXPECT_EQ(count_lines(out, "what=tunnel form=l2 length=" ) ,
              count_lines(out, "protocol=0 source=0 payload=0 domain=5 "));
    EXPECT_GE(count_lines(out, "dst=ffffffffffff src=025a3d400505 len8023=64 flags=0 type=16 total=40 saddr=1538 "
                               "daddr=4294967295 "),
              1u);
    EXPECT_EQ(count_lines(out, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "
                               "rr=0x80000012 total=48 payload=07000000 "),
              1u);
    EXPECT_EQ(count_lines(out, "opcode=1810 rr=0x80000013 total=84 "), 1u);
    // tshark's LLC/SNAP dissector reads the frames both ways.
    std::string wire_view = tshark("-e eth.src -e llc.oui -e llc.pid");
    EXPECT_NE(wire_view.find(std::string(HOST_MAC) + "," + std::to_string(0x025A3C) + ",0x0132"), std::string::npos)
        << wire_view;
    EXPECT_NE(wire_view.find(std::string(SUP_MAC) + "," + std::to_string(0x025A3C) + ",0x0132"), std::string::npos)
        << wire_view;
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// The same exchange on a host that hands the data path one frame at a time
// (scheduler knob 2 at 0): the tunnel puts the supervisor's frames into the
// data path one by one through the per-packet scheduler, and they reach
// hswdpa.
TEST_F(stun_tunnel_host, with_per_packet_delivery_the_supervisors_tunnel_frames_still_reach_hswdpa)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure("L2"));
    calls(syshost::sched_mode_script(syshost::SCHED_PER_PACKET));
    std::string out = exchange();
    SCOPED_TRACE(out);
    EXPECT_GE(count_lines(out, "what=tunnel form=l2 "), 2u);
    EXPECT_EQ(count_lines(out, "opcode=1810 rr=0x80000013 total=84 "), 1u);
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// The same exchange with packet security on: the host's frames carry a
// security header the supervisor's own code decrypts and verifies, and the
// supervisor's protected frames reach hswdpa.
TEST_F(stun_tunnel_host, with_packet_security_every_control_frame_crosses_the_tunnel_protected)
{
    ASSERT_NO_FATAL_FAILURE(start(KEY_TEXT));
    ASSERT_NO_FATAL_FAILURE(configure("L2", true));
    std::string out = exchange("--isec-keys " + hsw_host_path(ISEC_KEYS));
    SCOPED_TRACE(out);
    size_t tunnelled = count_lines(out, "what=tunnel form=l2 ");
    EXPECT_GE(tunnelled, 2u);
    EXPECT_EQ(count_lines(out, "protocol=0 source=0 payload=1 domain=5 "), tunnelled) << "a frame left unprotected";
    EXPECT_EQ(count_lines(out, "what=isec verified=1 policy=3 "), tunnelled);
    EXPECT_EQ(count_lines(out, "what=isec verified=0 "), 0u);
    EXPECT_GE(count_lines(out, "dst=ffffffffffff src=025a3d400505 len8023=64 flags=0 type=16 total=40 saddr=1538 "
                               "daddr=4294967295 "),
              1u);
    EXPECT_EQ(count_lines(out, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "
                               "rr=0x80000012 total=48 payload=07000000 "),
              1u);
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// With packet security on, spoilt frames from the supervisor reach nothing:
// a flipped digest byte, a wrong magic, version 0x12, a pad of 16, a length
// minus 6 no multiple of 16, policy 0 on the AIPC port, another key; the
// good requests before and after them are answered.
TEST_F(stun_tunnel_host, with_packet_security_spoilt_supervisor_frames_reach_nothing)
{
    ASSERT_NO_FATAL_FAILURE(start(KEY_TEXT));
    ASSERT_NO_FATAL_FAILURE(configure("L2", true));
    dpa = syshost::start_hswdpa();
    ASSERT_GE(dpa, 0);
    std::string out = sup("isec-faults", "0", "--isec-keys " + hsw_host_path(ISEC_KEYS));
    SCOPED_TRACE(out);
    size_t faults = out.find("what=step name=faults");
    ASSERT_NE(faults, std::string::npos);
    std::string spoilt = out.substr(faults);
    EXPECT_EQ(count_lines(spoilt, "what=isec-fault "), 7u);
    EXPECT_EQ(count_lines(spoilt, "opcode=9001 rr=0x8000003"), 0u);
    EXPECT_EQ(count_lines(spoilt, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "
                                  "rr=0x80000040 total=48 payload=0b000000 "),
              1u);
    EXPECT_EQ(count_lines(out, "what=isec verified=0 "), 0u);
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// A new switch domain from the supervisor's switch text takes the control
// tunnel port's card MAC of the old domain out of the control VLAN's MAC
// table: frames to it would find no port.
TEST_F(stun_tunnel_host, a_domain_change_unlearns_the_old_domains_tunnel_port_mac)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure("L2"));
    dpa = syshost::start_hswdpa();
    ASSERT_GE(dpa, 0);
    // The daemon up: its debug FIFO answers.
    const std::string fifo = std::string(HSW_SOURCE_DIR) + "/tests/support/system/dpafifo.sh";
    ASSERT_NE(syshost::dpa_fifo(fifo, "show igmp", "IGMP Snooping Config:").find("IGMP Snooping Config:"),
              std::string::npos);
    uint32_t bd = hwbd_of(CTL_VLAN);
    auto entry_ltl = [&](const std::string &mac) {
        dpcall::result e = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        uint32_t ltl = 0;
        if (e.status == 0 && e.buf2.size() >= 4)
            memcpy(&ltl, e.buf2.data(), 4);
        return ltl;
    };
    ASSERT_EQ(entry_ltl(HOST_MAC), 10u) << hostproc::hostlog();
    std::string text = "data-version 1.0\nswitch-domain 6\nqvs-mode L2\ncontrol-vlan " + std::to_string(CTL_VLAN) +
                       "\nsystem-primary-mac " + SUP_MAC + "\nprofile ctl access " + std::to_string(CTL_VLAN) +
                       "\nend-version 1.0\n";
    text.push_back('\0');
    ASSERT_NO_FATAL_FAILURE(put_host_file("/tmp/stun_tunnel.cfg", text));
    ASSERT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/stun_tunnel.cfg").find("ok"),
              std::string::npos);
    dpcall::result d = call("qk_get_card_domain out=4");
    ASSERT_GE(d.buf1.size(), 4u);
    EXPECT_EQ(d.buf1[0], 6);
    EXPECT_EQ(entry_ltl(HOST_MAC), 0u) << "the old domain's MAC stayed\n" << hostproc::hostlog();
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// Layer-3 tunnel mode. hswhost and hswdpa run in a namespace of their own
// that holds the uplink's veth end and the host virtual NIC "vmk1" (a tap)
// with the host's layer-3 control address; the supervisor sits behind the
// uplink at an address of the same subnet. The tunnel's raw socket sends
// through that namespace's route, into the switch by vmk1, out by the uplink.
class stun_l3_tunnel_host : public syshost::host_test {
protected:
    std::string host_ns, sup_ns;
    netns::veth_pair wire;
    std::string host_ip, sup_ip, pcap;
    int root_ns = -1;
    pid_t dpa = -1;
    bool isec = false;  // packet security on, with the key file
    std::string more_text;  // further switch-text lines
    bool domain_op = true;  // the domain set by operation 64 before the switch text gives it

    static constexpr const char *VMK_MAC = "00:50:56:00:05:01";

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, a veth pair and a tap";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        uint32_t p = (uint32_t)getpid();
        std::string net24 = "10." + std::to_string(100 + (p >> 16) % 100) + "." + std::to_string((p >> 8) & 255) +
                            ".";
        host_ip = net24 + "1";
        sup_ip = net24 + "2";
        host_ns = net.add_namespace("lh");
        sup_ns = net.add_namespace("ls");
        ASSERT_FALSE(host_ns.empty() || sup_ns.empty());
        root_ns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int h = open(("/run/netns/" + host_ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(h, 0);
        ASSERT_EQ(setns(h, CLONE_NEWNET), 0) << strerror(errno);
        close(h);
        wire = net.add_veth("lw", sup_ns);
        ASSERT_FALSE(wire.here.empty());
        ASSERT_EQ(net.in(sup_ns, "ip link set " + wire.there + " address " + SUP_MAC), 0);
        ASSERT_EQ(net.in(sup_ns, "ip addr add " + sup_ip + "/24 dev " + wire.there), 0);
        pcap = hsw_host_path("/tmp/stun_l3.pcap");
        hsw_host_mkdirs("/tmp/stun_l3.pcap");
        unlink(pcap.c_str());

        if (isec) {
            ASSERT_NO_FATAL_FAILURE(put_host_file(ISEC_KEYS, KEY_TEXT));
        }
        std::vector<std::string> args = {"--switch", "dvs1 size=1024", "--vnic",
                                         std::string("vmk1 backend=tap:vmk1@") + host_ns + " mac=" + VMK_MAC +
                                             " pg=l3c"};
        std::vector<std::string> up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:43");
        args.insert(args.end(), up.begin(), up.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ASSERT_EQ(system(("ip link set vmk1 address " + std::string(VMK_MAC) + " && ip addr add " + host_ip +
                          "/24 dev vmk1 && ip link set vmk1 up")
                             .c_str()),
                  0);
    }

    void TearDown() override
    {
        syshost::stop_hswdpa(dpa);
        dpa = -1;
        host_test::TearDown();
        if (root_ns >= 0) {
            setns(root_ns, CLONE_NEWNET);
            close(root_ns);
        }
        unlink(hsw_host_path(ISEC_KEYS).c_str());
    }

    // Supervisor mode, domain 5, card 5; the switch text with layer-3 mode,
    // the supervisor's address and vmk1's profile with the L3 control
    // capability on VLAN 100, where the uplink is too.
    void configure()
    {
        calls(std::string("qk_card_set_qwpa_config in=00 out=368 u8@232=1\n") +
              (domain_op ? "qk_set_card_domain u32@0=5\n" : "") + "qk_set_card_number u32@0=5\n");
        if (!isec)
            calls("qk_isec_set u32@0=0\n");
        std::string text = "data-version 1.0\nswitch-domain 5\nqvs-mode L3\ncontrol-vlan " + std::to_string(CTL_VLAN) +
                           "\nl3control-ipaddr " + sup_ip + "\nsystem-primary-mac " + SUP_MAC +
                           "\nprofile l3c capability l3control\nprofile l3c access " + std::to_string(CTL_VLAN) +
                           "\n" + more_text + "end-version 1.0\n";
        text.push_back('\0');
        ASSERT_NO_FATAL_FAILURE(put_host_file("/tmp/stun_l3.cfg", text));
        ASSERT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/stun_l3.cfg").find("ok"),
                  std::string::npos);
        ASSERT_NO_FATAL_FAILURE(ports());
    }

    // The uplink on the control VLAN; the tunnel's UDP socket port
    // forwarding on its reserved VLAN.
    void ports()
    {
        uint32_t bd = hwbd_of(CTL_VLAN);
        ASSERT_NE(bd, 0u) << hostproc::hostlog();
        calls(syshost::access_script(UPLINK, CTL_VLAN) + "qk_add_bd_port key=" + std::to_string(bd) +
              " u32@0=" + std::to_string(UPLINK) + "\n");
        calls(syshost::access_script(15, 3971));
    }

    std::string sup(const std::string &scenario, const std::string &seconds, const std::string &extra = "")
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string keys = (isec ? " --isec-keys " + hsw_host_path(ISEC_KEYS) : std::string()) + " " + extra;
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + SUP_MAC + " --tunnel l3 --sup-ip " + sup_ip +
                                " --host-ip " + host_ip + keys + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready -D SECONDS=" + seconds + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC + " " +
                                dir + "/scenarios/" + scenario + ".scn");
    }
};

// hswdpa's frames leave as UDP 4785 to 4785 from the vmknic's address, TOS
// 0xC0, TTL 255 (tshark reads the wire), and the supervisor's datagrams to
// that address reach hswdpa through the data path's redirect to the tunnel.
TEST_F(stun_l3_tunnel_host, hswdpa_talks_to_the_supervisor_through_the_layer3_tunnel)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    // The wire as the uplink carries it, both ways.
    std::string wire_pcap = hsw_host_path("/tmp/stun_l3_wire.pcap");
    pid_t me = getpid();
    pid_t dump = fork();
    if (dump == 0) {
        if (!netns::tie_to(me))
            _exit(127);
        execlp("tshark", "tshark", "-q", "-i", wire.here.c_str(), "-w", wire_pcap.c_str(), "-a", "duration:18",
               (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(dump, 0);
    std::this_thread::sleep_for(1500ms);
    // hswdpa tells the tunnel its address on its first 2-second tick;
    // frames before that have no source address and are dropped, and the
    // supervisor's retransmissions carry its requests past that moment.
    dpa = syshost::start_hswdpa();
    ASSERT_GE(dpa, 0);
    std::string out = sup("hzq", "6");
    SCOPED_TRACE(out);
    size_t tunnelled = count_lines(out, "what=tunnel form=l3 ");
    EXPECT_GE(tunnelled, 2u);
    EXPECT_EQ(count_lines(out, "protocol=0 source=0 payload=0 domain=5 "), tunnelled);
    EXPECT_EQ(count_lines(out, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "
                               "rr=0x80000012 total=48 payload=07000000 "),
              1u);
    EXPECT_EQ(count_lines(out, "opcode=1810 rr=0x80000013 total=84 "), 1u);
    kill(dump, SIGINT);
    waitpid(dump, nullptr, 0);
    // What the supervisor's interface received, and what left it (the
    // capture on the host's end of the wire).
    auto view = [](const std::string &file) {
        return hostproc::sh_out("tshark -r " + file + " -Y 'udp.port == 4785' -T fields -E separator=, -e ip.src "
                                "-e ip.dst -e ip.dsfield -e ip.ttl -e udp.srcport -e udp.dstport 2>/dev/null | sort "
                                "| uniq -c");
    };
    std::string to_sup = view(pcap), to_host = view(wire_pcap);
    EXPECT_NE(to_sup.find(host_ip + "," + sup_ip + ",0xc0,255,4785,4785"), std::string::npos) << to_sup;
    EXPECT_NE(to_host.find(sup_ip + "," + host_ip + ",0xc0,"), std::string::npos) << to_host;
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

class stun_l3_secure_tunnel_host : public stun_l3_tunnel_host {
protected:
    stun_l3_secure_tunnel_host() { isec = true; }
};

// With packet security on, the layer-3 tunnel carries the same exchange
// protected both ways.
TEST_F(stun_l3_secure_tunnel_host, the_layer3_tunnel_carries_protected_frames_both_ways)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    dpa = syshost::start_hswdpa();
    ASSERT_GE(dpa, 0);
    std::string out = sup("hzq", "6");
    SCOPED_TRACE(out);
    size_t tunnelled = count_lines(out, "what=tunnel form=l3 ");
    EXPECT_GE(tunnelled, 2u);
    EXPECT_EQ(count_lines(out, "protocol=0 source=0 payload=1 domain=5 "), tunnelled) << "a frame left unprotected";
    EXPECT_EQ(count_lines(out, "what=isec verified=1 policy=3 "), tunnelled);
    EXPECT_EQ(count_lines(out, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "
                               "rr=0x80000012 total=48 payload=07000000 "),
              1u);
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// The L3 security mode on the layer-3 tunnel: the switch text turns it on
// and gives the master key's three chunks.
class stun_l3sec_host : public stun_l3_tunnel_host {
protected:
    static constexpr const char *CHUNKS = "EBESExQVFhcYGRob,oKGio6Slpqeoqaqr,WltYWV5fXF1SU1BR";
    stun_l3sec_host()
    {
        // The domain comes from the switch text alone, ahead of the chunks.
        domain_op = false;
        more_text = "enable_l3sec TRUE\nchunk1 EBESExQVFhcYGRob\nchunk2 oKGio6Slpqeoqaqr\nchunk3 WltYWV5fXF1SU1BR\n";
    }

    // Operation 989: the key-push state and the number of pushes sent.
    std::pair<uint32_t, uint32_t> l3sec_status()
    {
        dpcall::result r = call("989 out=8");
        if (r.buf1.size() != 8)
            return {~0u, 0};
        uint32_t count = 0;
        memcpy(&count, r.buf1.data() + 4, 4);
        return {r.buf1[0], count};
    }
};

// The host pushes its session key under the master key every 2 s until the
// supervisor answers, and sends no AIPC frame before; after the answer
// (state 4) a 9001 request and its answer cross under the session key,
// while broadcasts and key pushes carry the master-key bit. The
// supervisor's own code opens every frame, and no key and nonce repeat.
// Spoilt frames from the supervisor are dropped; a lost heartbeat pushes
// the same session key at once.
TEST_F(stun_l3sec_host, the_supervisors_answer_turns_the_mode_on_and_aipc_crosses_under_the_session_key)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    // Fixed neighbours both ways: the node-id answer below resets the data
    // path's ports once (the configuration download would set them again),
    // which can leave address resolution through the switch unanswered.
    ASSERT_EQ(net.in(sup_ns, "ip neigh replace " + host_ip + " lladdr " + VMK_MAC + " dev " + wire.there +
                                 " nud permanent"),
              0);
    ASSERT_EQ(system(("ip neigh replace " + sup_ip + " lladdr " + SUP_MAC + " dev vmk1 nud permanent").c_str()), 0);
    // The management address and the data path's readiness, which the
    // node-id requests of a layer-3 host wait for.
    calls("qk_set_card_management_ip u32@0=0x0a000001\nqk_set_dp_init_state u8@0=1\n");
    dpa = syshost::start_hswdpa();
    ASSERT_GE(dpa, 0);
    std::string attached = pcap + ".attached", resume = pcap + ".resume";
    auto run = std::async(std::launch::async, [&] {
        return sup("l3sec", "2",
                   std::string("--l3sec ") + CHUNKS + " -D PUSHES=2 -D MODULE=5 -D ATTACHED=" + attached +
                       " -D RESUME=" + resume);
    });
    // Attached, hswdpa has reset the data path's ports: the uplink's and
    // the tunnel socket port's settings again.
    bool got = false;
    for (int i = 0; i < 2500 && !got; i++) {
        got = access(attached.c_str(), F_OK) == 0;
        if (!got)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(got);
    if (got) {
        std::this_thread::sleep_for(300ms);
        EXPECT_NO_FATAL_FAILURE(ports());
        put_host_file("/tmp/stun_l3.pcap.resume", "");
    }
    std::string out = run.get();
    SCOPED_TRACE(out);
    size_t answering = out.find("what=step name=answering"), requests = out.find("what=step name=requests");
    ASSERT_NE(requests, std::string::npos);
    std::string before = out.substr(0, answering), after = out.substr(requests);
    const std::string rx = "what=l3sec dir=rx verified=1 version=1 ";
    // Before the answer only key pushes leave, under the master key.
    EXPECT_EQ(count_lines(before, "what=l3sec dir=rx "),
              count_lines(before, rx + "protocol=8 source=0 payload=1 domain=5 emk=1 slot=5 pad=10 inner=20 "));
    EXPECT_EQ(count_lines(before, "what=key-push "), 2u);
    // One session key throughout, also in pushes after the answer.
    EXPECT_EQ(count_lines(out, "what=key-push key="), count_lines(out, " same=1 ") + 1);
    // (hswdpa's first headless tick may report the heartbeat lost after the
    // answer: a further push, answered too.)
    EXPECT_GE(count_lines(out, "what=key-push-answer "), 1u);
    // Attached, the host sends to the supervisor's MAC under the session
    // key: the request's acknowledgement and its answer.
    EXPECT_EQ(count_lines(after, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "
                                 "rr=0x80000012 total=48 payload=07000000 "),
              1u);
    EXPECT_GE(count_lines(after, rx + "protocol=0 source=0 payload=1 domain=5 emk=0 slot=5 pad=16 inner=62 dst=" +
                                     "025a3d000099 "),
              1u);
    EXPECT_GE(count_lines(after, rx + "protocol=0 source=0 payload=1 domain=5 emk=0 slot=5 pad=16 inner=110 dst=" +
                                     "025a3d000099 "),
              1u);
    // Broadcasts (the node-id request, the announcements) under the master
    // key; the key's bit follows the destination throughout.
    EXPECT_GE(count_lines(out, "emk=1 slot=5 pad=4 inner=634 dst=ffffffffffff "), 1u);
    EXPECT_GE(count_lines(out, "emk=1 slot=5 pad=16 inner=78 dst=ffffffffffff "), 1u);
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (l.find(rx + "protocol=0 ") != std::string::npos) {
            EXPECT_EQ(syshost::word_value(l, "emk") == "1", syshost::word_value(l, "dst") == "ffffffffffff") << l;
        }
    EXPECT_EQ(count_lines(out, "what=l3sec dir=rx verified=0 "), 0u);
    EXPECT_EQ(count_lines(out, " repeat=1 "), 0u);
    // Spoilt frames reach nothing: a changed last tag byte, a wrong magic,
    // slot 2, source FROM_DP, protocol STUN_SPAN, the domain one off,
    // header version 0; the good request after them is answered.
    size_t faults = out.find("what=step name=faults");
    ASSERT_NE(faults, std::string::npos);
    std::string spoilt = out.substr(faults);
    EXPECT_EQ(count_lines(spoilt, "what=l3sec-fault "), 7u);
    EXPECT_EQ(count_lines(spoilt, "opcode=9001 rr=0x8000003"), 0u);
    EXPECT_EQ(count_lines(spoilt, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "
                                  "rr=0x80000040 total=48 payload=0b000000 "),
              1u);
    auto [state, pushes] = l3sec_status();
    EXPECT_EQ(state, 4u);
    // The host counts its pushes since it last started pushing: both of the
    // two above, or only the second when one of hswdpa's headless ticks
    // came while the first was being sent and started the pushes anew.
    EXPECT_GE(pushes, 1u);

    // The heartbeat lost (operation 194 with 0): a push at once, with the
    // same session key, which a supervisor started anew learns and answers.
    std::string key = syshost::word_value(out.substr(out.find("what=key-push ")), "key");
    std::string ready = pcap + ".ready";
    unlink(ready.c_str());
    auto again = std::async(std::launch::async, [&] {
        return sup("l3sec-push", "0", std::string("--l3sec ") + CHUNKS + " -D TIMEOUT=1.5");
    });
    bool up = false;
    for (int i = 0; i < 1000 && !up; i++) {
        up = unlink(ready.c_str()) == 0;
        if (!up)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(up);
    calls("qk_set_dpa_heartbeat u32@0=1\nqk_set_dpa_heartbeat u32@0=0\n");
    std::string pushed = again.get();
    EXPECT_EQ(count_lines(pushed, "what=key-push key=" + key + " same=0 count=1 emk=1"), 1u) << pushed;
    EXPECT_EQ(count_lines(pushed, "what=key-push-answer "), 1u) << pushed;
    EXPECT_EQ(l3sec_status().first, 4u);
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

