// Security-group tags run by the supervisor: one host set up the operator's
// way under the test supervisor, profile "web" (SGT 10, trusted, ZTG on,
// propagating) and "db" (SGT 20), the uplink propagating and trusted; a peer
// behind the uplink (VLAN 10 native) reads the frames with tshark and sends
// tagged ones with scapy. The ZTG component sets an interface override,
// enables SXP with device tracking, pushes IP-SGT bindings by version and
// sends what the agent refuses. Needs root.
#include <iostream>
#include <regex>

#include "child.h"
#include "syshost.h"
#include "tcpdump.h"

#include "../portsec/portsec_host.h"

using namespace pstest;

namespace {

const char *const PEER_IP = "10.0.10.1";
const char *const PEER_MAC = "02:00:00:74:00:0f";
const char *const MAC1 = "00:50:56:74:00:01";
const char *const MAC2 = "00:50:56:74:00:02";
const char *const IP1 = "10.0.10.11";
const char *const IP2 = "10.0.10.12";
constexpr uint32_t OPC_CONFIG = 235522, OPC_SXP_GLOBAL = 148544, OPC_SXP_SGT = 148546, OPC_BINDING = 148549,
                   OPC_SYNC = 148586;
constexpr uint32_t NOT_TAKEN = 0x419E0006;
constexpr uint32_t VETH1 = VETH_FIRST | 1u << 4, VETH2 = VETH_FIRST | 2u << 4;

const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,allowed=10,sgt=0/1,ztgen=1,ztgprop=1";
const std::string CONFIG = "vlan=10;"
                           "pp=1,name=web,alias=web,mode=2,admin=1,access=10,sgt=10/1,ztgen=1,ztgprop=1;"
                           "pp=2,name=db,alias=db,mode=2,admin=1,access=10,sgt=20;" +
                           UPLINK;
// Refused: an unknown user type, an object type the component has no
// objects of, a per-port command that does not decode; all answered as not
// taken.
const std::string BADCFG = "ztgraw=2:4:00000000;ztgraw=7:0:00000000;intf=" + std::to_string(VETH2) +
                           ",b400=00000001ffff0001";

// ETHTOOL_STXCSUM 0 on an interface.
const char *const TX_CSUM_OFF = R"(import array, fcntl, socket, struct, sys
val = array.array("I", [0x17, 0])
addr, _ = val.buffer_info()
fcntl.ioctl(socket.socket(), 0x8946, struct.pack("16sP", sys.argv[1].encode(), addr))
)";

// The six ZTG bytes of a port (op 920): sgt, enable, trust, enforcement, propagate.
struct port_cfg {
    uint16_t sgt = 0;
    uint8_t enable = 0, trust = 0, enforcement = 0, propagate = 0;
    bool operator==(const port_cfg &) const = default;
};
std::ostream &operator<<(std::ostream &o, const port_cfg &c)
{
    return o << "{sgt " << c.sgt << " en " << +c.enable << " trust " << +c.trust << " enf " << +c.enforcement
             << " prop " << +c.propagate << "}";
}

// One exported binding of a 148549 list.
struct binding {
    uint32_t addr_type = 0, vlan = 0, ifindex = 0, old_ifindex = 0, sgt = 0, source = 0, flag = 0, cmd = 0;
    std::string ip;
};

class ztg_sup : public host_test {
protected:
    std::string peer, peer_if, dir;
    int captures = 0;
    // The daemon's time of day, moved on for the export's 30 s retry.
    syshost::fake_clock clock;

    void SetUp() override
    {
        if (netns::have_root() && netns::run("command -v tshark >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tshark is not installed";
        std::vector<std::string> defs = {
            "CONFIG=" + CONFIG,
            "OVERRIDE_CFG=intf=" + std::to_string(VETH2) + ",sgt=30",
            "BADCFG=" + BADCFG,
            "VETH2=" + std::to_string(VETH2),
        };
        if (clock.installed())
            o.dpa_env = {clock.env()};
        ASSERT_NO_FATAL_FAILURE(start("ztg", "ztg", defs, {"override", "export", "ipsgt", "big", "bad", "badupd", "restart"},
                                      {{MAC1, "web", 41}, {MAC2, "db", 42}}));
        if (IsSkipped())
            return;
        ASSERT_EQ(vms[0].veth, VETH1);
        ASSERT_EQ(vms[1].veth, VETH2);
        dir = f->dir;
        peer = nets.add_namespace("ztpe");
        ASSERT_FALSE(peer.empty());
        netns::veth_pair w = nets.add_veth("ztw", peer, false);
        ASSERT_FALSE(w.here.empty());
        ASSERT_EQ(netns::run("ip link set " + w.here + " netns " + f->bridge_ns), 0);
        ASSERT_EQ(nets.in(f->bridge_ns, "ip link set " + w.here + " master " + f->bridge + " up"), 0);
        peer_if = w.there;
        ASSERT_EQ(nets.in(peer, "ip link set " + peer_if + " address " + PEER_MAC + " up"), 0);
        ASSERT_EQ(nets.in(peer, "ip addr add " + std::string(PEER_IP) + "/24 dev " + peer_if), 0);
        ASSERT_EQ(nets.in(vms[0].ns, "ip addr add " + std::string(IP1) + "/24 dev " + vms[0].tap), 0);
        ASSERT_EQ(nets.in(vms[1].ns, "ip addr add " + std::string(IP2) + "/24 dev " + vms[1].tap), 0);
        // The VMs' kernels complete their own checksums (the taps carry no
        // offload state to the host).
        std::ofstream(dir + "/csum.py") << TX_CSUM_OFF;
        for (const vm &v : vms)
            ASSERT_EQ(nets.in(v.ns, "/usr/bin/python3 " + dir + "/csum.py " + v.tap), 0);
        // The peer is known without ARP: the VMs' first frames are IPv4.
        for (const vm &v : vms)
            ASSERT_EQ(nets.in(v.ns, "ip neigh replace " + std::string(PEER_IP) + " lladdr " + PEER_MAC +
                                        " dev " + v.tap + " nud permanent"),
                      0);
    }

    port_cfg port(uint32_t ltl)
    {
        bytes b = data("qk_ztg_get_port_config key=" + std::to_string(ltl) + " out=6");
        port_cfg c;
        if (b.size() >= 6) {
            c.sgt = (uint16_t)(b[0] | b[1] << 8);
            c.enable = b[2];
            c.trust = b[3];
            c.enforcement = b[4];
            c.propagate = b[5];
        }
        return c;
    }

    // Runs a shell command while tcpdump captures an interface of a
    // namespace; tshark's fields of the frames captured (-e ... in fields),
    // one "a|b|..." line each.
    std::vector<std::string> capture(const std::string &ns, const std::string &iface, const std::string &filter,
                                     const std::string &traffic, const std::string &fields, size_t frames)
    {
        const std::string pcap = dir + "/cap" + std::to_string(++captures) + ".pcap";
        netns::tcpdump cap;
        EXPECT_TRUE(cap.start(ns, iface, filter, pcap, pcap + ".err"));
        std::string said;
        EXPECT_EQ(netns::shell(traffic + " 2>&1", &said), 0) << traffic << "\n" << said;
        wait_for([&] { return count(pcap) >= frames; }, 5s);
        cap.stop();
        std::string out = netns::output("TMPDIR=" + dir + " tshark -r " + pcap +
                                        " -o tcp.check_checksum:TRUE -T fields -E separator='|' " + fields +
                                        " 2>/dev/null");
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                lines.push_back(l);
        return lines;
    }

    size_t count(const std::string &pcap)
    {
        std::string out = netns::output("TMPDIR=" + dir + " tshark -r " + pcap + " 2>/dev/null | wc -l");
        return (size_t)atoi(out.c_str());
    }

    std::string in_vm(const vm &v, const std::string &cmd) { return "ip netns exec " + v.ns + " " + cmd; }

    std::vector<binding> exported()
    {
        std::vector<binding> out;
        for (const bytes &p : answers(sup.all(), OPC_BINDING))
            for (auto &[t, v] : untlv16(p)) {
                if (t != 22)
                    continue;
                binding b;
                for (auto &[ft, fv] : untlv16(v)) {
                    switch (ft) {
                    case 16:
                        if (fv.size() == 20) {
                            b.addr_type = (uint32_t)(fv[0] | fv[1] << 8 | fv[2] << 16 | fv[3] << 24);
                            char ip[20];
                            snprintf(ip, sizeof ip, "%u.%u.%u.%u", fv[7], fv[6], fv[5], fv[4]);
                            b.ip = ip;
                        }
                        break;
                    case 17: b.vlan = num(fv); break;
                    case 18: b.ifindex = num(fv); break;
                    case 19: b.old_ifindex = num(fv); break;
                    case 1: b.sgt = num(fv); break;
                    case 20: b.source = num(fv); break;
                    case 25: b.flag = num(fv); break;
                    case 21: b.cmd = num(fv); break;
                    }
                }
                out.push_back(b);
            }
        return out;
    }
    size_t exported_for(const std::string &ip)
    {
        size_t n = 0;
        for (const binding &b : exported())
            n += b.ip == ip;
        return n;
    }
    // The (full download, version) of every sync request, in order.
    std::vector<std::pair<uint32_t, uint32_t>> syncs()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const bytes &p : answers(sup.all(), OPC_SYNC))
            if (p.size() >= 8)
                out.emplace_back((uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24),
                                 (uint32_t)(p[4] | p[5] << 8 | p[6] << 16 | p[7] << 24));
        return out;
    }
    // The data path's bindings (ops 1118, 1119) as "ip/sgt" words, sorted.
    uint32_t ipsgt_count() { return host_word("qk_get_num_ipsgts out=4"); }
    std::vector<std::string> ipsgt_pairs(uint32_t n)
    {
        bytes b = data("qk_ztg_get_ipsgt_pairs out=" + std::to_string(14 * n));
        std::vector<std::string> out;
        for (size_t at = 0; at + 14 <= b.size(); at += 14) {
            uint32_t ip = (uint32_t)(b[at + 8] | b[at + 9] << 8 | b[at + 10] << 16 | (uint32_t)b[at + 11] << 24);
            uint16_t sgt = (uint16_t)(b[at + 12] | b[at + 13] << 8);
            char w[32];
            snprintf(w, sizeof w, "%u.%u.%u.%u/%u", ip >> 24, ip >> 16 & 255, ip >> 8 & 255, ip & 255, sgt);
            out.push_back(w);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The SXP answer of an opcode: {hdr16, opcode, hdr32, status} of each.
    std::vector<std::array<uint32_t, 4>> sxp_answers(uint32_t opcode)
    {
        std::vector<std::array<uint32_t, 4>> out;
        for (const bytes &p : answers(sup.all(), opcode)) {
            recs r = untlv16(p);
            out.push_back({field(r, 6), field(r, 23), field(r, 7), field(r, 24)});
        }
        return out;
    }
};

}  // namespace

TEST_F(ztg_sup, profiles_tag_frames_and_the_component_drives_sxp_and_bindings)
{
    const vm &web = vms[0], &db = vms[1];
    // The profiles' settings reach each VM port's six bytes.
    EXPECT_EQ(port(web.ltl), (port_cfg{10, 1, 1, 0, 1}));
    EXPECT_EQ(port(db.ltl), (port_cfg{20, 0, 0, 0, 0}));

    // Out of the uplink, web's IPv4 frames carry the tag with SGT 10 and a
    // good TCP checksum (status 1); its ARP goes untagged; db's frames
    // untagged.
    auto lines = capture(peer, peer_if, "ether src " + std::string(MAC1) + " or ether src " + MAC2,
                         in_vm(web, "sh -c 'arping -c1 -w1 -I " + web.tap + " " + PEER_IP +
                                        " >/dev/null 2>&1; timeout 2 /usr/bin/python3 -c \"import socket; s=socket.socket(); "
                                        "s.settimeout(1); s.connect_ex((\\\"" + PEER_IP + "\\\", 5555))\"; "
                                        "ip netns exec " + db.ns + " ping -c1 -W1 " + PEER_IP + " >/dev/null; ip netns exec " + db.ns + " timeout 2 /usr/bin/python3 -c \"import socket; s=socket.socket(); "
                                        "s.settimeout(1); s.connect_ex((\\\"" + PEER_IP + "\\\", 5555))\"; true'"),
                         "-e eth.src -e eth.type -e cmd.sgt -e cmd.type -e tcp.checksum.status -e arp.opcode", 4);
    bool tagged_tcp = false, untagged_arp = false, db_plain = false;
    for (const std::string &l : lines) {
        if (l.rfind(MAC1, 0) == 0 && l.find("|0x8909|10|0x0800|1|") != std::string::npos)
            tagged_tcp = true;
        if (l.rfind(MAC1, 0) == 0 && l.find("|0x0806|") != std::string::npos)
            untagged_arp = true;
        if (l.rfind(MAC2, 0) == 0 && l.find("|0x0800|||") != std::string::npos)
            db_plain = true;
    }
    EXPECT_TRUE(tagged_tcp) << ::testing::PrintToString(lines);
    EXPECT_TRUE(untagged_arp) << ::testing::PrintToString(lines);
    EXPECT_TRUE(db_plain) << ::testing::PrintToString(lines);

    // A tagged frame from the uplink reaches db 8 bytes shorter, as IPv4; one
    // with SGT 0xFFFF is dropped.
    auto tagged_udp = [&](const char *sgt, int dport) {
        return "from scapy.all import *\nsendp(Ether(src='" + std::string(PEER_MAC) + "', dst='" + MAC2 +
               "', type=0x8909) / Raw(bytes([1, 1, 0, 1]) + (" + sgt + ").to_bytes(2, 'big') + b'\\x08\\x00') / "
               "IP(src='" + PEER_IP + "', dst='" + IP2 + "') / UDP(sport=4000, dport=" + std::to_string(dport) +
               ") / (b'z' * 40), iface='" + peer_if + "', verbose=False)\n";
    };
    std::ofstream(dir + "/tagged.py") << tagged_udp("0x0123", 7001) << tagged_udp("0xFFFF", 7002);
    lines = capture(db.ns, db.tap, "udp and src host " + std::string(PEER_IP),
                    "ip netns exec " + peer + " /usr/bin/python3 " + dir + "/tagged.py",
                    "-e frame.len -e eth.type -e udp.dstport", 2);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], std::to_string(14 + 20 + 8 + 40) + "|0x0800|7001");

    // A frame of 1,500 IPv4 bytes from web leaves as two tagged fragments
    // of 986 and 578 bytes (web's ARP and the RARP announcing web's MAC may
    // pass meanwhile).
    lines = capture(peer, peer_if, "not arp and not rarp and ether src " + std::string(MAC1),
                    in_vm(web, "/usr/bin/python3 -c \"import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                               "s.setsockopt(socket.IPPROTO_IP, 10, 0); s.sendto(b'f' * 1472, ('" +
                                   std::string(PEER_IP) + "', 6000))\""),
                    "-e frame.len -e cmd.sgt -e ip.flags.mf -e ip.frag_offset -e ip.len", 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"986|10|1|0|964", "578|10|0|118|556"}));

    // With DF the datagram is dropped and web learns the MTU left after the
    // tag from ICMP 3/4.
    nets.in(web.ns, "/usr/bin/python3 -c \"import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                    "s.setsockopt(socket.IPPROTO_IP, 10, 2); s.sendto(b'd' * 1472, ('" + std::string(PEER_IP) +
                        "', 6001))\"");
    EXPECT_TRUE(wait_for([&] {
        return netns::output("ip netns exec " + web.ns + " ip route get " + PEER_IP).find("mtu 1492") !=
               std::string::npos;
    }, 5s)) << netns::output("ip netns exec " + web.ns + " ip route get " + PEER_IP);

    // Toward web, which propagates, the tag pushes the peer's DF datagram of
    // 1,500 IPv4 bytes over web's MTU: the reply enters from web's own port,
    // the port behind the datagram's destination MAC, so it leaves the
    // uplink with web's tag, from web's address with the MTU left after the
    // tag.
    lines = capture(peer, peer_if, "ether src " + std::string(MAC1) + " and not arp and not rarp",
                    "ip netns exec " + peer + " /usr/bin/python3 -c \"import socket; "
                    "s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.setsockopt(socket.IPPROTO_IP, 10, 2); "
                    "s.sendto(b'p' * 1472, ('" + std::string(IP1) + "', 6002))\"",
                    "-E occurrence=f -e cmd.sgt -e ip.src -e ip.dst -e icmp.type -e icmp.code -e icmp.mtu", 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"10|" + std::string(IP1) + "|" + PEER_IP + "|3|4|1492"}));

    // A TSO frame from web (8,000 bytes of TCP data, MSS 1,400, written with
    // its virtio header through a packet socket on web's tap, which has
    // checksum and segmentation offload on, so the host gets it whole)
    // leaves the uplink as six tagged segments that fit the MTU, each with a
    // good checksum.
    if (netns::run("command -v ethtool >/dev/null 2>&1") == 0) {
        ASSERT_EQ(nets.in(web.ns, "ethtool -K " + web.tap + " tx on tso on"), 0);
        std::ofstream(dir + "/tso.py")
            << "import socket, struct, sys\n"
               "iface, src, dst, sip, dip = sys.argv[1:6]\n"
               "def mac(m):\n    return bytes(int(x, 16) for x in m.split(':'))\n"
               "def fold(b):\n    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))\n"
               "    while s >> 16:\n        s = (s & 0xffff) + (s >> 16)\n    return s\n"
               "data = b'g' * 8000\ntl = 20 + len(data)\n"
               "si, di = socket.inet_aton(sip), socket.inet_aton(dip)\n"
               "ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + tl, 1, 0x4000, 64, 6, 0, si, di)\n"
               "ip = ip[:10] + struct.pack('!H', ~fold(ip) & 0xffff) + ip[12:]\n"
               "tcp = struct.pack('!HHIIBBHHH', 40000, 5557, 1000, 1, 0x50, 0x18, 65535, "
               "fold(si + di + struct.pack('!BBH', 0, 6, tl)), 0)\n"
               "vnet = struct.pack('<BBHHHH', 1, 1, 54, 1400, 34, 16)\n"
               "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
               "s.setsockopt(263, 15, 1)\n"
               "s.bind((iface, 0))\n"
               "s.send(vnet + mac(dst) + mac(src) + b'\\x08\\x00' + ip + tcp + data)\n";
        const std::string vmpcap = dir + "/tso-vm.pcap";
        netns::tcpdump vmcap;
        ASSERT_TRUE(vmcap.start(web.ns, web.tap, "tcp and greater 3000", vmpcap, vmpcap + ".err"));
        lines = capture(peer, peer_if, "not arp and not rarp and ether src " + std::string(MAC1),
                        in_vm(web, "/usr/bin/python3 " + dir + "/tso.py " + web.tap + " " + MAC1 + " " + PEER_MAC + " " +
                                       IP1 + " " + PEER_IP),
                        "-e frame.len -e cmd.sgt -e tcp.len -e tcp.checksum.status -e tcp.seq_raw", 6);
        vmcap.stop();
        size_t data = 0, largest = 0, bytes = 0;
        for (const std::string &l : lines) {
            std::vector<std::string> f;
            std::istringstream in(l);
            for (std::string w; std::getline(in, w, '|');)
                f.push_back(w);
            if (f.size() < 4 || f[2].empty() || f[2] == "0")
                continue;
            data++;
            bytes += std::stoul(f[2]);
            largest = std::max(largest, (size_t)std::stoul(f[0]));
            EXPECT_EQ(f[1], "10") << l;
            EXPECT_EQ(f[3], "1") << l;
        }
        EXPECT_EQ(data, 6u) << ::testing::PrintToString(lines);
        EXPECT_EQ(bytes, 8000u) << ::testing::PrintToString(lines);
        EXPECT_EQ(largest, 22u + 20 + 20 + 1400);
        EXPECT_EQ(count(vmpcap), 1u) << "the frame left web's kernel whole";
        ASSERT_EQ(nets.in(web.ns, "ethtool -K " + web.tap + " tso off tx off"), 0);
    } else {
        std::cout << "ethtool is not installed: segmentation offload is not run\n";
    }

    // An interface override wins over db's profile.
    go("override");
    ASSERT_TRUE(step("override"));
    EXPECT_EQ(update_statuses(answers(sup.all(), OPC_CONFIG).back()), std::vector<uint32_t>{0u});
    EXPECT_TRUE(wait_for([&] { return port(db.ltl).sgt == 30; }, 10s)) << port(db.ltl);

    // SXP on with device tracking: one binding per tagged learnt address
    // (web's; db's SGT is 30 now), answered with the request's header.
    go("export");
    ASSERT_TRUE(step("export"));
    auto ans = sxp_answers(OPC_SXP_GLOBAL);
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0], (std::array<uint32_t, 4>{7, OPC_SXP_GLOBAL, 9, 0}));
    EXPECT_TRUE(wait_for([&] { return exported_for(IP1) >= 1; }, 10s)) << sup.all();
    for (const binding &b : exported())
        if (b.ip == IP1) {
            EXPECT_EQ(b.addr_type, 1u);
            EXPECT_EQ(b.vlan, 10u);
            EXPECT_EQ(b.ifindex, VETH1);
            EXPECT_EQ(b.sgt, 10u);
            EXPECT_EQ(b.cmd, 1u);
        }
    // A new address of web brings one more.
    const size_t before = exported_for("10.0.10.21");
    ASSERT_EQ(nets.in(web.ns, "ip addr add 10.0.10.21/24 dev " + web.tap), 0);
    nets.in(web.ns, "ping -c1 -W1 -I 10.0.10.21 " + std::string(PEER_IP) + " >/dev/null");
    EXPECT_TRUE(wait_for([&] { return exported_for("10.0.10.21") == before + 1; }, 10s)) << sup.all();
    // An address learnt while web's port has no interface index is sent
    // 30 s later on the daemon's clock, with the index the port has then.
    if (clock.installed()) {
        const std::string key = " key=" + std::to_string(web.ltl);
        ASSERT_NE(call("qk_set_port_veth_if_index" + key + " in=00000000").find("status=0 "), std::string::npos);
        ASSERT_EQ(nets.in(web.ns, "ip addr add 10.0.10.22/24 dev " + web.tap), 0);
        nets.in(web.ns, "ping -c1 -W1 -I 10.0.10.22 " + std::string(PEER_IP) + " >/dev/null");
        const std::string learnt = "show learnt ip port " + std::to_string(web.ltl);
        ASSERT_TRUE(wait_for([&] { return hswcmd(learnt).find("10.0.10.22") != std::string::npos; }, 10s))
            << hswcmd(learnt);
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(exported_for("10.0.10.22"), 0u) << sup.all();
        char veth1[9];
        snprintf(veth1, sizeof veth1, "%02x%02x%02x%02x", VETH1 & 0xFF, VETH1 >> 8 & 0xFF, VETH1 >> 16 & 0xFF,
                 VETH1 >> 24);
        ASSERT_NE(call("qk_set_port_veth_if_index" + key + " in=" + veth1).find("status=0 "), std::string::npos);
        clock.set_offset(31);
        EXPECT_TRUE(wait_for([&] { return exported_for("10.0.10.22") == 1; }, 15s)) << sup.all();
        for (const binding &b : exported())
            if (b.ip == "10.0.10.22") {
                EXPECT_EQ(b.ifindex, VETH1);
                EXPECT_EQ(b.sgt, 10u);
            }
    } else {
        std::cout << "libfaketime is not installed: the export's 30 s retry is not run\n";
    }

    // IP-SGT by version: v1 applies, v5 asks a full download at 0, v7 then
    // v3 refreshes leave v3's bindings; publish 3 is current, 4 asks the
    // next update at 3.
    const size_t syncs_before = syncs().size();
    go("ipsgt");
    ASSERT_TRUE(step("refreshed")) << sup.all();
    auto asked = syncs();
    asked.erase(asked.begin(), asked.begin() + (long)syncs_before);
    EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {0, 3}}))
        << "v5 at 1 asks a full download; publish 4 at 3 the next update";
    EXPECT_EQ(ipsgt_count(), 4u);
    EXPECT_EQ(ipsgt_pairs(4), (std::vector<std::string>{"10.0.10.1/77", "10.9.0.4/40", "10.9.0.5/50", "10.9.0.6/60"}));
    // The peer's address is bound to 77: its untagged frames from the uplink
    // take that source SGT and leave through web's propagating port tagged.
    std::ofstream(dir + "/bound.py") << "from scapy.all import *\nsendp(Ether(src='" << PEER_MAC << "', dst='" << MAC1
                                     << "') / IP(src='" << PEER_IP << "', dst='" << IP1
                                     << "') / UDP(sport=4000, dport=7003) / (b'b' * 20), iface='" << peer_if
                                     << "', verbose=False)\n";
    lines = capture(web.ns, web.tap, "ether src " + std::string(PEER_MAC),
                    "ip netns exec " + peer + " /usr/bin/python3 " + dir + "/bound.py",
                    "-e eth.type -e cmd.sgt -e udp.dstport", 1);
    EXPECT_EQ(lines, std::vector<std::string>{"0x8909|77|7003"});

    // 25,001 bindings do not fit the shared pool: refused, the agent stays at
    // 3 and asks again at the next publish.
    const uint32_t updates = op_count(1117);
    go("big");
    ASSERT_TRUE(step("big-refused")) << sup.all();
    EXPECT_EQ(syncs().back(), std::make_pair(1u, 3u));
    // The refresh reaches the data path after the supervisor has its answer
    // (twice when a loaded daemon read the supervisor's retransmitted copies
    // after AIPC had forgotten the first: 1,088 fragments).
    EXPECT_TRUE(wait_for([&] { return op_count(1117) >= updates + 1; }, 10s)) << "the refresh reached the data path";

    // What the agent refuses: nothing applied, the daemon still up. The
    // binding updates counting 3 and carrying 2, and of content type 3,
    // never reach the data path. They are counted from the answer to the
    // first SGT message, when every copy of the refresh has been read.
    const uint32_t held = ipsgt_count();
    go("bad");
    ASSERT_TRUE(step("sgt-answered")) << sup.all();
    const uint32_t before_bad = op_count(1117);
    go("badupd");
    ASSERT_TRUE(step("bad-done")) << sup.all();
    EXPECT_EQ(op_count(1117), before_bad);
    EXPECT_EQ(ipsgt_count(), held);
    ans = sxp_answers(OPC_SXP_SGT);
    ASSERT_EQ(ans.size(), 3u);
    EXPECT_EQ(ans[0][1], OPC_SXP_SGT);
    EXPECT_EQ(ans[0][3], 74u) << "a count above its entries is a decode error";
    EXPECT_EQ(ans[0][0], 0u);
    EXPECT_EQ(ans[1][3], 74u) << "so is a count below them, before the data path sees it";
    EXPECT_EQ(ans[2], (std::array<uint32_t, 4>{5, OPC_SXP_SGT, 6, 0}));
    EXPECT_EQ(port(db.ltl).sgt, 45);
    EXPECT_EQ(update_statuses(answers(sup.all(), OPC_CONFIG).back()),
              (std::vector<uint32_t>{NOT_TAKEN, NOT_TAKEN, NOT_TAKEN}));
    EXPECT_TRUE(h().hswdpa && kill(h().hswdpa->pid, 0) == 0);

    // The daemon's "ipdb cpm resp" hands its one record to op 501.
    const uint32_t cpm = op_count(501);
    // (A daemon gone leaves the FIFO without a reader: the exchange is timed.)
    std::string said =
        hostproc::sh_out("timeout 20 bash " + std::string(DPAFIFO_SH) + " '" + h().root + "' 'ipdb cpm resp' 0.3");
    EXPECT_NE(said.find("#byeBye#"), std::string::npos) << said;
    EXPECT_TRUE(wait_for([&] { return op_count(501) == cpm + 1; }, 10s)) << op_count(501) << " " << cpm;

    // Detach clears the port's settings in the data path.
    const uint32_t enables = op_count(922), clears = op_count(723);
    ASSERT_EQ(fabric::fabric::ctl(h(), "port remove " + web.name), "ok\n");
    EXPECT_TRUE(wait_for([&] { return op_count(922) > enables && op_count(723) > clears; }, 10s));

    // The daemon started again holds version 0: the next publish asks a
    // full download.
    f->kill_dpa(h());
    ASSERT_TRUE(f->start_dpa(h()));
    go("restart");
    ASSERT_TRUE(step("rejoined")) << sup.all() << f->dpa_log(h());
    EXPECT_EQ(syncs().back(), std::make_pair(1u, 0u));
}
