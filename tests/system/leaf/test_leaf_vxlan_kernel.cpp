// Leaf mode against a peer namespace behind a veth pair. VXLAN with a Linux
// vxlan device (id 5000, dstport 8472): a VM's ping encapsulated by the data
// path (whole and split in two fragments) is answered by the kernel, and the
// kernel's encapsulated answers pass the uplink pre-parse into the EPG's
// internal VLAN. LLDP sent by scapy in the peer is held by the PreIngress
// stage and read back by operation 1040 as tshark decodes it. Needs root.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/qk_bd.h"
#include "netns.h"
#include "overlay/qk_overlay.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_hostport.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_features.h"
#include "pt_fixture.h"
#include "pt_leaf_fixture.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "raw_socket.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"

namespace {

using bytes = std::vector<uint8_t>;

const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
const uint8_t VTEP_MAC[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};
// With 2 in the top byte above this 24-bit id, the encapsulation id set by encapsulate() and
// expected from pre_parse() is 0x02001388.
constexpr uint32_t VNI = 5000;

// Stores the low 16 bits in network byte order whatever the host's order; higher bits are dropped.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// The Internet checksum as a host-order value, which put16 then stores. The checksum field inside
// the range must still be zero when this runs.
uint16_t csum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += (uint32_t)p[i] << 8 | p[i + 1];
    // An odd last byte counts as the high half of a word padded with zero.
    if (n & 1)
        s += (uint32_t)p[n - 1] << 8;
    // One fold can carry again: 0x1ffff becomes 0x10000, and only the second pass gives 1.
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return (uint16_t)~s;
}

// Accepts the text of a sysfs address file: sscanf stops after the sixth number, so a trailing
// newline does no harm. On failure mac is left untouched.
bool parse_mac(const std::string &text, uint8_t *mac)
{
    unsigned v[6];
    if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        mac[i] = (uint8_t)v[i];
    return true;
}

// An ICMP echo request of the VM (192.168.77.1) to 192.168.77.2 with an IP
// total length of ip_len.
bytes echo_request(const uint8_t *dst_mac, uint32_t ip_len, uint16_t seq)
{
    // ip_len counts the 20-byte IP header and the 8-byte ICMP header, so it must be at least 28;
    // 84 gives a 98-byte frame. The zero fill also leaves both checksum fields at zero, as csum
    // needs.
    bytes f(14 + ip_len, 0);
    memcpy(f.data(), dst_mac, 6);
    memcpy(f.data() + 6, VM_MAC, 6);
    put16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    put16(ip + 2, ip_len);
    put16(ip + 4, seq);
    ip[8] = 64;
    ip[9] = 1;
    const uint8_t addrs[8] = {192, 168, 77, 1, 192, 168, 77, 2};
    memcpy(ip + 12, addrs, 8);
    // Computed after the other header fields are written, since it covers them all.
    put16(ip + 10, csum(ip, 20));
    uint8_t *icmp = ip + 20;
    icmp[0] = 8;
    put16(icmp + 4, 0x4853);
    put16(icmp + 6, seq);
    for (uint32_t i = 8; i < ip_len - 20; i++)
        icmp[i] = (uint8_t)i;
    // The ICMP checksum covers the payload too, so it follows the loop that fills it.
    put16(icmp + 2, csum(icmp, ip_len - 20));
    return f;
}

// The next VXLAN frame (IPv4 UDP to 8472) the peer sent, within ms.
bytes next_vxlan(const netns::raw_socket &port, int ms)
{
    // The offsets hold for an untagged frame with a 20-byte IP header: byte 23 is the protocol
    // (17, UDP), and bytes 36 and 37 the destination port, 0x2118 = 8472. The minimum of 50 is 14
    // + 20 + 8 + 8 for the Ethernet, IP, UDP and VXLAN headers; testing it first keeps the reads
    // in range.
    return port.next(ms, [](const uint8_t *b, size_t n) {
        return n >= 50 && b[12] == 0x08 && b[13] == 0x00 && b[23] == 17 && b[36] == 0x21 && b[37] == 0x18;
    });
}

bytes next_lldp(const netns::raw_socket &port, int ms)
{
    return port.next(ms, [](const uint8_t *b, size_t) { return b[12] == 0x88 && b[13] == 0xcc; });
}

// Joins the data path's tables to a real kernel VXLAN endpoint. The tests carry frames between the
// two by hand: encapsulate() yields what goes out on the veth, pre_parse() takes what comes back.
class LeafKernel : public pt::LeafTables {
  protected:
    netns::scope s;
    std::string ns;
    netns::veth_pair v;
    // Both are read at the end of SetUp: peer_mac is the outer destination of encapsulated frames,
    // vx_mac the inner destination of the pings.
    uint8_t peer_mac[6] = {}, vx_mac[6] = {};
    LeafKernel() : pt::LeafTables(true) {}

    void SetUp() override
    {
        // Checked before the base SetUp, so a skipped test never builds the tables. TearDown
        // repeats the check because gtest calls it after a skip as well.
        if (!netns::have_root())
            GTEST_SKIP() << "needs root for namespaces and a vxlan device";
        pt::LeafTables::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be looked for here.
        if (HasFatalFailure())
            return;

        // Uplink 18 (MTU 1500, untagged infrastructure) and a VM port in the
        // VXLAN EPG 5000 with internal VLAN 300.
        create(18, QK_PORT_TYPE_PHYS);
        entry(18)->mtu = 1500;
        trunk(18);
        create(60, QK_PORT_TYPE_VIRT);
        // Ties VXLAN id 5000 to VLAN 300, the VLAN the ping test expects pre_parse() to report for
        // the kernel's answers.
        qk_qwpa_epgnode_t tmpl{};
        tmpl.seg_vlan = 300;
        tmpl.sw_mode = 2;
        tmpl.encap_type = QK_EPG_ENCAP_VXLAN;
        tmpl.encap_value = VNI;
        ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), tmpl), 1u);

        ns = s.add_namespace("lvx");
        ASSERT_FALSE(ns.empty());
        v = s.add_veth("lvx", ns);
        ASSERT_FALSE(v.here.empty());
        char neigh[160];
        snprintf(neigh, sizeof(neigh), "ip neigh add 10.77.0.1 lladdr %02x:%02x:%02x:%02x:%02x:%02x dev %s nud permanent",
                 VTEP_MAC[0], VTEP_MAC[1], VTEP_MAC[2], VTEP_MAC[3], VTEP_MAC[4], VTEP_MAC[5], v.there.c_str());
        char vm[160];
        snprintf(vm, sizeof(vm), "ip neigh add 192.168.77.1 lladdr %02x:%02x:%02x:%02x:%02x:%02x dev vx0 nud permanent",
                 VM_MAC[0], VM_MAC[1], VM_MAC[2], VM_MAC[3], VM_MAC[4], VM_MAC[5]);
        // The order matters: vx0 has to exist before it can take an address, be set up or hold the
        // VM's neighbour entry. With nolearning, vx0 keeps sending to the configured remote
        // instead of learning from received frames.
        for (std::string cmd : {"ip addr add 10.77.0.2/24 dev " + v.there,
                                "ip link add vx0 type vxlan id 5000 dstport 8472 local 10.77.0.2 remote 10.77.0.1 "
                                "dev " + v.there + " nolearning",
                                std::string("ip addr add 192.168.77.2/24 dev vx0"), std::string("ip link set vx0 up"),
                                std::string(neigh), std::string(vm)})
            ASSERT_EQ(s.in(ns, cmd), 0) << cmd;
        ASSERT_TRUE(parse_mac(netns::output("ip netns exec " + ns + " cat /sys/class/net/" + v.there + "/address"),
                              peer_mac));
        // Read only now, because vx0 and its address exist only once the commands above have run.
        ASSERT_TRUE(parse_mac(netns::output("ip netns exec " + ns + " cat /sys/class/net/vx0/address"), vx_mac));
    }
    void TearDown() override
    {
        if (!netns::have_root())
            return;
        pt::LeafTables::TearDown();
    }

    // The frames the data path sends to the uplink for one inner frame.
    std::vector<bytes> encapsulate(const bytes &inner)
    {
        auto ctx = std::make_unique<qk_packet_context>();
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        qk_platform_pktlist_t list{};
        qk_platform_pktlist_init(&list, 0);
        vmk_PktHandle *p = nullptr;
        // A non-fatal check, since gtest's ASSERT macros need a function returning void. The 64
        // bytes of headroom exceed the 50 bytes of outer headers.
        EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)inner.size(), 64, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), inner.data(), inner.size());
        qk_platform_pktlist_enqueue(list, p, nullptr);
        memcpy(ctx->leaf_mac, peer_mac, 6);
        memcpy(ctx->encap_src_mac, VTEP_MAC, 6);
        inet_pton(AF_INET, "10.77.0.1", &ctx->encap_src_ip);
        inet_pton(AF_INET, "10.77.0.2", &ctx->leaf_word);
        ctx->encap_id = (2u << 24) | VNI;
        ctx->rx_type = QK_RX_IPV4;  // as the frame path's parse leaves an echo
        ctx->dest_ltl = 18;
        ctx->pkt_list = list;
        std::vector<bytes> out;
        EXPECT_EQ(vxlan_delayed_encap(ctx.get()), 0u);
        // The list is walked again after the encapsulation because one inner frame can have become
        // two. The bytes are copied out before the packets and the list are freed.
        for (qk_platform_pkt_t q = qk_platform_pktlist_head(list); q; q = qk_platform_pktlist_next(list, q)) {
            const uint8_t *c = qk_platform_packet_contents(q);
            out.emplace_back(c, c + qk_platform_packet_length(q));
        }
        qk_platform_pktlist_free(list);
        vmk_PktListFree(list);
        return out;
    }

    // The uplink pre-parse of a received frame: its encapsulation id, VLAN
    // and the frame it leaves.
    struct parsed {
        int result;
        uint32_t encap_id;
        uint16_t vlan;
        bytes inner;
    };
    parsed pre_parse(const bytes &f)
    {
        auto ctx = std::make_unique<qk_packet_context>();
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        vmk_PktHandle *p = nullptr;
        EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        ctx->src_ltl = 18;
        qk_packet_set_platform_pkt(ctx.get(), p);
        // Members of a braced initializer are evaluated left to right, so the pre-parse has run
        // before encap_id and vlan are read. Reordering the struct's fields would break this.
        parsed r{qk_port_pre_parse_basic(ctx.get()), ctx->encap_id, ctx->vlan, {}};
        // The packet is taken from the context, not from p, as the context holds what the
        // pre-parse left; if it holds none, inner stays empty.
        if (ctx->platform_pkt) {
            const uint8_t *c = qk_platform_packet_contents(ctx->platform_pkt);
            r.inner.assign(c, c + qk_platform_packet_length(ctx->platform_pkt));
            qk_platform_free_packet(ctx->platform_pkt);
        }
        return r;
    }
};

TEST_F(LeafKernel, TheKernelAnswersAnEncapsulatedPingAndItsAnswerDecapsulatesIntoTheEpg)
{
    // Opened before anything is sent, so that an early answer is not missed.
    netns::raw_socket up(v.here);
    ASSERT_GE(up.fd(), 0);
    struct {
        uint32_t ip_len;
        // The inner frame gains 36 bytes of VXLAN, UDP and IP headers: 98 + 36 = 134 fits the
        // uplink's MTU of 1500, while 1480 + 36 = 1516 does not and takes two frames.
        size_t frames;
    } cases[] = {{84, 1}, {1466, 2}};  // a 98-byte and a 1480-byte inner frame
    uint16_t seq = 1;
    for (auto &c : cases) {
        auto out = encapsulate(echo_request(vx_mac, c.ip_len, seq));
        ASSERT_EQ(out.size(), c.frames) << c.ip_len;
        for (auto &f : out) {
            // 1514 is the MTU of 1500 plus the 14-byte Ethernet header.
            EXPECT_LE(f.size(), 1514u);
            ASSERT_TRUE(up.send(f));
        }
        // The answer: the first VXLAN frame of the peer carrying an echo reply.
        bool answered = false;
        // The peer may send other traffic through vx0, so up to four frames are examined, each
        // awaited for at most 3 s. Even a frame that is not an echo reply must decapsulate with
        // the right id and VLAN.
        for (int tries = 0; tries < 4 && !answered; tries++) {
            bytes rx = next_vxlan(up, 3000);
            ASSERT_FALSE(rx.empty()) << "no answer to the ping of " << c.ip_len << " bytes";
            parsed r = pre_parse(rx);
            ASSERT_EQ(r.result, 0);
            EXPECT_EQ(r.encap_id, (2u << 24) | VNI);
            EXPECT_EQ(r.vlan, 300u) << "the EPG's internal VLAN";
            ASSERT_GE(r.inner.size(), 14u + 20 + 8);
            const uint8_t *ip = &r.inner[14];
            // Protocol 1 is ICMP, and byte 20, the first after the IP header, is the ICMP type, 0
            // for an echo reply.
            if (ip[9] != 1 || ip[20] != 0)
                continue;
            EXPECT_EQ(memcmp(r.inner.data(), VM_MAC, 6), 0);
            EXPECT_EQ(ip[12], 192);
            EXPECT_EQ(ip[15], 2);
            EXPECT_EQ(ip[19], 1);
            // Bytes 26 and 27 are the ICMP sequence number. It differs per case, so a late answer
            // to the first ping cannot pass for the second.
            EXPECT_EQ((uint32_t)ip[26] << 8 | ip[27], seq) << "the answer to this ping";
            answered = true;
        }
        EXPECT_TRUE(answered) << c.ip_len;
        seq++;
    }
}

TEST_F(LeafKernel, LldpFromThePeerIsHeldAndReadBackByOperation1040)
{
    if (netns::run("/usr/bin/python3 -c 'import scapy.contrib.lldp'") != 0)
        GTEST_SKIP() << "python3-scapy is not installed";
    netns::raw_socket up(v.here);
    ASSERT_GE(up.fd(), 0);
    qk_setup_lldp_rx(18);
    // The 150-byte description brings the frame to 199 bytes, well past the 128 that are held, so
    // the test also sees the cut.
    std::string py = "from scapy.all import Ether, sendp\n"
                     "from scapy.contrib.lldp import *\n"
                     "f = Ether(dst='01:80:c2:00:00:0e', src='02:00:00:00:77:02') / "
                     "LLDPDUChassisID(subtype=4, id=b'\\x02\\x00\\x00\\x00\\x77\\x02') / "
                     "LLDPDUPortID(subtype=5, id=b'eth0') / LLDPDUTimeToLive(ttl=120) / "
                     "LLDPDUSystemName(system_name=b'leaf-peer') / "
                     "LLDPDUSystemDescription(description=b'd' * 150) / LLDPDUEndOfLLDPDU()\n"
                     "sendp(f, iface='" + v.there + "', verbose=False)\n";
    std::string script = "/tmp/hsw-lldp-" + std::to_string(getpid()) + ".py";
    FILE *fp = fopen(script.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs(py.c_str(), fp);
    fclose(fp);
    ASSERT_EQ(s.in(ns, "/usr/bin/python3 " + script), 0);
    unlink(script.c_str());
    bytes f = next_lldp(up, 3000);
    // Also guards the comparison below, which reads the first 128 bytes of f.
    ASSERT_GT(f.size(), 128u) << "no LLDP frame from the peer";

    auto ctx = std::make_unique<qk_packet_context>();
    memset(ctx.get(), 0, sizeof(qk_packet_context));
    vmk_PktHandle *p = nullptr;
    ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
    memcpy(qk_platform_packet_contents(p), f.data(), f.size());
    ctx->src_ltl = 18;
    qk_packet_set_platform_pkt(ctx.get(), p);
    // The stage is called directly, without the pre-parse, so the test fills in the addresses
    // itself.
    memcpy(ctx->da, f.data(), 6);
    memcpy(ctx->sa, f.data() + 6, 6);
    EXPECT_EQ(qk_port_pre_ingress_stage(ctx.get()), 1u) << "consumed";
    // The test frees the packet even though the stage reported it consumed. The held bytes are
    // read only afterwards, so they cannot depend on this packet.
    qk_platform_free_packet(ctx->platform_pkt);

    uint8_t held[128];
    uint32_t n = sizeof(held);
    ASSERT_EQ(qk_get_lldp(18, held, &n), 0u);
    ASSERT_EQ(n, 128u);
    EXPECT_EQ(bytes(held, held + 128), bytes(f.begin(), f.begin() + 128));

    // tshark reads the frame as LLDP from the peer, the held bytes its first 128.
    std::string pcap = "/tmp/hsw-lldp-" + std::to_string(getpid()) + ".pcap";
    {
        FILE *w = fopen(pcap.c_str(), "wb");
        ASSERT_NE(w, nullptr);
        // A pcap file header: the magic number, version 2.4 as a little-endian host lays it out, a
        // snapshot length of 65535 and link type 1, Ethernet.
        const uint32_t gh[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
        fwrite(gh, 4, 6, w);
        // Zero timestamps, then equal captured and original lengths, which mark the frame as
        // complete.
        const uint32_t ph[4] = {0, 0, (uint32_t)f.size(), (uint32_t)f.size()};
        fwrite(ph, 4, 4, w);
        fwrite(f.data(), 1, f.size(), w);
        fclose(w);
    }
    std::string out = netns::output("tshark -n -r " + pcap +
                                    " -T fields -E separator='|' -e eth.type -e lldp.tlv.system.name 2>/dev/null");
    unlink(pcap.c_str());
    // With stderr discarded, a missing tshark shows only as empty output. The held bytes have been
    // compared by then, so the skip leaves out only the decoding check.
    if (out.empty())
        GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(out, "0x88cc|leaf-peer\n");
}

}  // namespace
