// The stored discovery frames on a running hswhost whose data path is a
// leaf from its load (tests/support/leafmod): the uplink vmnic0 is one end
// of a veth pair whose peer namespace runs lldpd and sends KNP frames that
// scapy builds. hswcmd show lldp prints the chassis and port id tshark
// reads in the same frame, show knp the TLVs of each frame. Needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *UPLINK_MAC = "00:1b:21:aa:bb:68";
constexpr const char *PEER_MAC = "02:00:00:68:00:07";

std::string hswcmd(const std::string &args)
{
    return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd " + args + " 2>&1");
}

// Sends the KNP frame of one case (argv[2]) on argv[1]: 802.3 to the
// discovery group, LLC/SNAP OUI 02-5A-3C protocol 0x2000, version 2, time
// to live 180, the checksum over version to the end of the TLVs, the TLVs.
const char *const SEND_KNP = R"(import socket, struct, sys
from scapy.all import Dot3, LLC, SNAP, Raw, sendp

def tlv(t, v):
    return struct.pack('>HH', t, len(v) + 4) + v

def text(t, s):
    return tlv(t, s.encode())

def checksum(b):
    s = 0
    for i in range(0, len(b) - 1, 2):
        s += b[i] << 8 | b[i + 1]
    if len(b) % 2:
        s += b[-1] - 256 if b[-1] >= 128 else b[-1]
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF

def addresses(recs, count=None):
    body = b''
    for proto, addr in recs:
        body += bytes([1, len(proto)]) + proto + struct.pack('>H', len(addr)) + addr
    return tlv(2, struct.pack('>I', len(recs) if count is None else count) + body)

IP = b'\xcc'
IPV6 = bytes.fromhex('aaaa030000008000')
ALL = (text(1, 'leaf-sw-101') +
       addresses([(IP, socket.inet_aton('10.1.2.3')), (IPV6, socket.inet_pton(socket.AF_INET6, '2001:db8::1')),
                  (b'\x81', b'abc')]) +
       text(3, 'Ethernet1/7') + tlv(4, struct.pack('>I', 0x28)) + text(5, '7.0(3)I7(9)') +
       text(6, 'N9K-C93180YC') + tlv(7, socket.inet_aton('10.1.0.0') + b'\x10' + socket.inet_aton('192.168.5.0') + b'\x18'))
CASES = {
    'all': ALL,
    'port-first': text(3, 'Eth1/1') + tlv(4, struct.pack('>I', 0)) + text(5, 'v1'),
    'out-of-order': text(1, 'sw-9') + text(3, 'Eth1/9') + addresses([(IP, socket.inet_aton('10.9.9.9'))]),
    'short-count': addresses([(IP, socket.inet_aton('10.4.4.4'))], count=3) + text(3, 'Eth1/4'),
    # 1512 bytes: the platform TLV (bytes 1408-1511) crosses the 1500 stored.
    'long': text(1, 'x' * 199) + text(5, 'y' * 1175) + text(6, 'z' * 100),
}
tlvs = CASES[sys.argv[2]]
head = bytes([2, 180])
frame = Dot3(dst='03:5a:3c:99:99:99', src=sys.argv[3]) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / \
    SNAP(OUI=0x025a3c, code=0x2000) / Raw(head + struct.pack('>H', checksum(head + b'\0\0' + tlvs)) + tlvs)
sendp(frame, iface=sys.argv[1], verbose=False)
)";

}  // namespace

class leaf_discovery_host : public syshost::host_test {
protected:
    std::string peer;
    netns::veth_pair wire;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark", "lldpd"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
            std::string::npos)
            GTEST_SKIP() << "scapy is not installed";
        peer = net.add_namespace("lp");
        ASSERT_FALSE(peer.empty());
        wire = net.add_veth("lw", peer);
        ASSERT_FALSE(wire.here.empty());
        ASSERT_EQ(net.in(peer, "ip link set " + wire.there + " address " + PEER_MAC), 0);
        module_dir = HSW_LEAF_MODULE_DIR;
        std::vector<std::string> args = {"--switch", "dvs1 size=64"};
        std::vector<std::string> up = syshost::uplink("vmnic0", wire.here, UPLINK_MAC);
        args.insert(args.end(), up.begin(), up.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ASSERT_EQ(call("qk_hsw_is_leaf_mode out=1").buf1, std::vector<uint8_t>{1}) << "the module is a leaf";
        // The uplink forwards, as its configuration from the controller
        // makes it: a trunk, native VLAN 1, up.
        calls(syshost::trunk_script(syshost::UPLINK, {1}));
    }

    // show CMD 18 until its output no longer says that nothing was received
    // (at most 20 s): the last output.
    std::string show_received(const std::string &what)
    {
        std::string out;
        for (int i = 0; i < 100; i++) {
            out = hswcmd("show " + what + " 18");
            if (out.find("has not received") == std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        return out;
    }
};

// lldpd on the peer: show lldp 18 prints the chassis id (a MAC) and the port
// id (the interface name) that tshark reads in the frame on the veth; clear
// lldp empties the stored frame. An uplink that is not there has none.
TEST_F(leaf_discovery_host, show_lldp_prints_what_tshark_reads_and_clear_empties_it)
{
    EXPECT_EQ(hswcmd("show lldp 18"), "ltl 18 has not received an LLDP packet\n") << "set up, nothing received";
    EXPECT_EQ(hswcmd("show lldp 19"), "Failed to get lldp data for ltl 19\n") << "no uplink at 19";

    std::string base = hsw_host_path("/tmp") + "/lldp";
    hsw_host_mkdirs("/tmp/lldp");
    // lldpcli, which applies the configuration, runs unprivileged: its socket
    // and file outside the host root.
    const std::string ctl = "/tmp/" + net.name("ld");
    std::ofstream(ctl + ".conf") << "configure lldp portidsubtype ifname\n";
    std::ofstream(base + "-shark.sh") << "echo $$ > " << base << "-shark.pid\nexec tshark -q -i " << wire.here
                                      << " -f 'ether proto 0x88cc' -w " << base << ".pcap 2>" << base << "-shark.err\n";
    std::thread shark([&] { hostproc::sh("sh " + base + "-shark.sh"); });
    for (int i = 0; i < 150; i++) {
        std::ifstream in(base + "-shark.err");
        if (std::string(std::istreambuf_iterator<char>(in), {}).find("Capturing on") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    std::ofstream(base + "-lldpd.sh") << "echo $$ > " << base << "-lldpd.pid\nexec ip netns exec " << peer
                                      << " lldpd -d -u " << ctl << ".sock -I " << wire.there << " -O " << ctl
                                      << ".conf >" << base << "-lldpd.log 2>&1\n";
    std::thread lldpd([&] { hostproc::sh("sh " + base + "-lldpd.sh"); });
    std::string out = show_received("lldp");
    // No further frame (a killed lldpd sends no shutdown frame).
    hostproc::sh("kill -KILL $(cat " + base + "-lldpd.pid)");
    lldpd.join();
    unlink((ctl + ".conf").c_str());
    unlink((ctl + ".sock").c_str());
    unlink((ctl + ".sock.lock").c_str());
    std::this_thread::sleep_for(500ms);
    hostproc::sh("kill -INT $(cat " + base + "-shark.pid)");
    shark.join();
    std::string fields = hostproc::sh_out("tshark -r " + base + ".pcap -T fields -E separator=, -e lldp.chassis.id.mac "
                                          "-e lldp.port.id 2>/dev/null | tail -1");
    ASSERT_NE(fields.find(','), std::string::npos) << "tshark read no LLDP frame\n" << out
                                                   << hostproc::sh_out("cat " + base + "-lldpd.log " + base +
                                                                       "-shark.err");
    std::string chassis = fields.substr(0, fields.find(','));
    std::string port = fields.substr(fields.find(',') + 1);
    port.erase(port.find_last_not_of("\n") + 1);
    EXPECT_EQ(port, wire.there);
    EXPECT_EQ(out.rfind("Chassis Id = " + chassis + "\nPort Id = " + port + "\nExtras:\n", 0), 0u)
        << out << "\ntshark: " << fields;

    EXPECT_EQ(hswcmd("clear lldp 18"), "");
    EXPECT_EQ(hswcmd("show lldp 18"), "ltl 18 has not received an LLDP packet\n");
}

// KNP frames from the peer, each after clear knp: all seven TLVs; a frame
// that starts with the port id; a TLV out of order ends the decoding; an
// address count beyond the records ends the addresses only; a frame longer
// than the 1500 stored bytes loses the TLV that crosses them. A short frame
// after a long one is read up to its own 802.3 length only.
TEST_F(leaf_discovery_host, show_knp_decodes_the_frames_scapy_sends)
{
    EXPECT_EQ(hswcmd("show knp 18"), "ltl 18 has not received a KNP packet\n");
    std::string script = hsw_host_path("/tmp") + "/send_knp.py";
    hsw_host_mkdirs("/tmp/send_knp.py");
    std::ofstream(script) << SEND_KNP;
    auto send = [&](const std::string &c) {
        return net.in(peer, "/usr/bin/python3 " + script + " " + wire.there + " " + c + " " + PEER_MAC);
    };
    const std::string caps28 = "Capabilities : Performs level 2 switching. The bridge or switch does not forward IGMP "
                               "Reportpackets on nonrouter ports. \n";
    const struct {
        const char *name;
        std::string want;
    } cases[] = {
        {"all", "Device Id : leaf-sw-101\nAddress : 10.1.2.3 Protocol : IP\n"
                "Address : 20010db8 00000000 00000000 00000001 Protocol : IPv6\nAddress : abc Protocol : \n"
                "Port Id : Ethernet1/7\n" + caps28 + "Version : 7.0(3)I7(9)\nPlatform : N9K-C93180YC\n"
                "IP Prefix: 10.1.0.0/16\nIP Prefix: 192.168.5.0/24\n"},
        {"port-first", "Port Id : Eth1/1\nCapabilities : \nVersion : v1\n"},
        {"out-of-order", "Device Id : sw-9\nPort Id : Eth1/9\n"},
        {"short-count", "Address : 10.4.4.4 Protocol : IP\nPort Id : Eth1/4\n"},
        {"long", "Device Id : " + std::string(199, 'x') + "\nVersion : " + std::string(199, 'y') + "\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hswcmd("clear knp 18"), "") << c.name;
        ASSERT_EQ(send(c.name), 0) << c.name;
        EXPECT_EQ(show_received("knp"), c.want) << c.name;
    }
    // Without a clear: the long frame's bytes stay behind the short one.
    ASSERT_EQ(send("out-of-order"), 0);
    std::string out;
    for (int i = 0; i < 100 && (out = hswcmd("show knp 18")).find("sw-9") == std::string::npos; i++)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(out, "Device Id : sw-9\nPort Id : Eth1/9\n");
    EXPECT_EQ(hswcmd("clear knp 18"), "");
    EXPECT_EQ(hswcmd("show knp 18"), "ltl 18 has not received a KNP packet\n");
    EXPECT_EQ(hswcmd("show knp 19"), "Failed to get knp data for ltl 19\n");
}
