// The tunnel's pipeline in the in-process test host: the frames of the
// daemon leave as layer-2 or layer-3 tunnel frames with the fixed header
// bytes, and the supervisor's frames are checked and stripped.
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "qk_log.h"
#include "stun_fixture.h"
#include "stun_security.h"
#include "tunnel/qk_stun_glue.h"

namespace {

using namespace stun_test;

// The tunnel's own headers, with the packet security layer switched off
// (operation 270 with 0): frames pass in plaintext both ways.
class StunPipeline : public StunFixture {
protected:
    void SetUp() override
    {
        StunFixture::SetUp();
        // The value is handed over by address. It is written after the fixture's own set-up, so
        // the layer is off by the time a test body starts.
        uint32_t off = 0;
        isec_set(0, &off);
    }
};

TEST_F(StunPipeline, ADaemonFrameLeavesInALayer2TunnelFrameInModes1And2)
{
    // Both modes must give the same bytes, so one expected header serves the two passes.
    for (uint32_t mode : {1u, 2u}) {
        bytes f = inner_frame(100);
        ASSERT_EQ(run(STUN_PORT_AIPC_INT, f, mode), 0);
        auto out = sent(STUN_PORT_AIPC_EXT);
        ASSERT_EQ(out.size(), 1u);
        const bytes &t = out[0];
        // 126 is 22 bytes of Ethernet and SNAP header, 4 of transport header and the 100 of the
        // daemon's frame, which is carried whole with its own Ethernet header.
        ASSERT_EQ(t.size(), 126u);
        // Destination MAC, source MAC, then an 802.3 length of 0x0070: 112, the 126 bytes less the
        // 14 of the Ethernet header. AA AA 03 opens the SNAP header, whose type is 0x0132. The
        // last four bytes are the transport header, with domain 5 in its last two, low byte first.
        const uint8_t head[26] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x01, 0x02, 0x5A, 0x3C, 0x00, 0x00, 0x99, 0x00,
                                  0x70, 0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x3C, 0x01, 0x32, 0x00, 0x00, 0x05, 0x00};
        EXPECT_EQ(bytes(t.begin(), t.begin() + 26), bytes(head, head + 26)) << mode;
        EXPECT_EQ(bytes(t.begin() + 26, t.end()), f);
    }
}

TEST_F(StunPipeline, ADaemonFrameLeavesInAnIpv4UdpPacketInMode3)
{
    bytes f = inner_frame(132);
    ASSERT_EQ(run(STUN_PORT_AIPC_INT, f, 3), 0);
    auto out = sent(STUN_PORT_SOCKET_EXT);
    ASSERT_EQ(out.size(), 1u);
    const bytes &t = out[0];
    // 20 bytes of IPv4, 8 of UDP, 4 of transport header and the 132 of the daemon's frame. The UDP
    // length of 144 covers all but the IPv4 header. There is no outer Ethernet header on this
    // path, and both checksums are expected to be zero.
    ASSERT_EQ(t.size(), 164u);
    // Total length least significant byte first, as the host's raw socket
    // takes it (0xA4 0x00), TTL 255, UDP 4785 to 4785, length 144.
    const uint8_t head[32] = {0x45, 0xC0, 0xA4, 0x00, 0, 0, 0, 0, 0xFF, 0x11, 0, 0, 10, 1, 2, 3,
                              10, 9, 9, 1, 0x12, 0xB1, 0x12, 0xB1, 0x00, 0x90, 0, 0, 0x00, 0x00, 0x05, 0x00};
    EXPECT_EQ(bytes(t.begin(), t.begin() + 32), bytes(head, head + 32));
    EXPECT_EQ(bytes(t.begin() + 32, t.end()), f);
}

// A supervisor's layer-3 frame as the data path hands it to port 6: outer
// Ethernet, IPv4/UDP, transport header, the inner frame.
bytes l3_frame(uint32_t src, uint32_t dst, uint8_t proto, uint8_t srcpay, uint16_t domain, uint16_t frag,
               uint16_t dport)
{
    bytes inner = inner_frame(80);
    // 14 bytes of Ethernet, 28 of IPv4 and UDP and 4 of transport header, all zero to begin with.
    // What is not written below stays zero, including the UDP length and both checksums, also in
    // the frames that are expected to pass.
    bytes f(14 + 28 + 4);
    f[12] = 0x08;
    f[13] = 0x00;
    uint8_t *ip = f.data() + 14;
    // For the 80-byte inner frame this is 112, stored high byte first as on the wire, unlike the
    // length of the frames the tunnel sends. The outer Ethernet header is not part of it.
    uint16_t total = (uint16_t)(28 + 4 + inner.size());
    ip[0] = 0x45;
    ip[2] = (uint8_t)(total >> 8);
    ip[3] = (uint8_t)total;
    // The flags share this word with the fragment offset: 0x4000 is "don't fragment" with offset
    // 0, while 0x0001 is an offset of one 8-byte unit, which makes the packet a later fragment.
    ip[6] = (uint8_t)(frag >> 8);
    ip[7] = (uint8_t)frag;
    ip[8] = 64;
    ip[9] = 17;
    memcpy(ip + 12, &src, 4);
    memcpy(ip + 16, &dst, 4);
    ip[20] = 0x12;
    ip[21] = 0xB1;
    ip[22] = (uint8_t)(dport >> 8);
    ip[23] = (uint8_t)dport;
    // Index 28, the first byte after the IPv4 and UDP headers, where the transport header starts.
    ip[32 - 4 + 0] = proto;
    // The top bit marks a frame that comes from the supervisor and the lowest bit an encrypted
    // payload, so 0x80 is a plain frame from the supervisor and 0x81 an encrypted one.
    ip[29] = srcpay;
    // The domain goes low byte first, unlike the IPv4 and UDP fields above.
    ip[30] = (uint8_t)domain;
    ip[31] = (uint8_t)(domain >> 8);
    // This may move the vector's storage and leave ip dangling, so every header byte has to be
    // written before it.
    f.reserve(f.size() + inner.size());
    f.insert(f.end(), inner.begin(), inner.end());
    return f;
}

TEST_F(StunPipeline, TheSupervisorsLayer3FramesAreCheckedAndStripped)
{
    // Apart from the first two, each case differs from the good frame in one respect, so a refusal
    // points at the one check that made it.
    uint32_t self = addr_of(10, 1, 2, 3), prim = addr_of(10, 9, 9, 1), sec = addr_of(10, 9, 9, 2);
    struct {
        const char *what;
        bytes frame;
        // The module's own domain, wider than the 16 bits a frame carries. 65541 is 0x10005, whose
        // low half is 5: a comparison cut to 16 bits would wrongly let that frame through.
        uint32_t domain;
        bool passes;
    } cases[] = {
        {"good", l3_frame(prim, self, 0, 0x80, 5, 0, 4785), 5, true},
        {"DF flag alone", l3_frame(prim, self, 0, 0x80, 5, 0x4000, 4785), 5, true},
        {"from the secondary", l3_frame(sec, self, 0, 0x80, 5, 0, 4785), 5, false},
        {"wrong destination", l3_frame(prim, addr_of(10, 1, 2, 4), 0, 0x80, 5, 0, 4785), 5, false},
        {"domain 5 against 65541", l3_frame(prim, self, 0, 0x80, 5, 0, 4785), 65541, false},
        {"source bit 0", l3_frame(prim, self, 0, 0x00, 5, 0, 4785), 5, false},
        {"fragment offset", l3_frame(prim, self, 0, 0x80, 5, 0x0001, 4785), 5, false},
        {"wrong port", l3_frame(prim, self, 0, 0x80, 5, 0, 4786), 5, false},
        {"encrypted with the layer off", l3_frame(prim, self, 0, 0x81, 5, 0, 4785), 5, false},
    };
    for (auto &c : cases) {
        stun_info.domain_id = c.domain;
        // Read anew for each case, as a refused frame has to be released exactly once: a count
        // that stays the same would mean a leak, and one that rises by two a double release.
        uint32_t freed = stun_freed_pkts;
        EXPECT_EQ(run(STUN_PORT_SOCKET_EXT, c.frame, 3), c.passes ? 0 : -1) << c.what;
        auto out = sent(STUN_PORT_AIPC_INT);
        // This has to stop the test on a mismatch, because out[0] is read below when the frame
        // should pass.
        ASSERT_EQ(out.size(), c.passes ? 1u : 0u) << c.what;
        if (c.passes)
            EXPECT_EQ(out[0], inner_frame(80)) << c.what;
        else
            EXPECT_EQ(stun_freed_pkts, freed + 1) << c.what;
    }
}

TEST_F(StunPipeline, APlainLayer2FrameFromTheSupervisorPassesWhileTheSecurityLayerIsOff)
{
    bytes inner = inner_frame(64);
    // The builder is asked for the whole tunnel frame, 90 bytes, but its first 22 are all that is
    // kept. The transport header and the real inner frame then bring it back to 90.
    bytes t = inner_frame(22 + 4 + 64, 0x0132);
    t.resize(22);
    // Protocol 0, the bit for "from the supervisor" with a plain payload, and domain 5 with its
    // low byte first.
    const uint8_t th[4] = {0x00, 0x80, 0x05, 0x00};
    t.insert(t.end(), th, th + 4);
    t.insert(t.end(), inner.begin(), inner.end());
    ASSERT_EQ(run(STUN_PORT_AIPC_EXT, t, 2), 0);
    auto out = sent(STUN_PORT_AIPC_INT);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], inner);
    t[23] = 0x81;  // encrypted: cannot be opened while the layer is off
    EXPECT_EQ(run(STUN_PORT_AIPC_EXT, t, 2), -1);
    // In mode 3 the layer-2 ports take nothing.
    t[23] = 0x80;
    // The frame is byte for byte the one that passed in mode 2, so the mode alone is the reason
    // for this refusal.
    EXPECT_EQ(run(STUN_PORT_AIPC_EXT, t, 3), -1);
}

TEST_F(StunPipeline, AUnicastForNoSupervisorIsNotSentAndCounted)
{
    // With the primary's first MAC gone, the frame's destination matches no supervisor and
    // resolves to 0.0.0.0. The frame is still queued; the error is counted when the list is sent.
    memset(stun_cp_mac_info[0], 0, 6);
    // Raised without a socket being opened here. With the flag at 0 the list would be dropped
    // without moving the send error counter, as the socket test below checks.
    stun_info.udp_socket_ready = 1;
    ASSERT_EQ(run(STUN_PORT_AIPC_INT, inner_frame(100), 3), 0);
    uint64_t before = stun_protos[STUN_AIPC][0][STUN_STAT_UCAST_SEND_ERR];
    hsw_module_scope s(id);
    stun_send_ip_list(STUN_PORT_SOCKET_EXT, stun_ports[STUN_PORT_SOCKET_EXT].tx_queue, VMK_LOCK_INVALID);
    stun_info.udp_socket_ready = 0;
    EXPECT_EQ(stun_protos[STUN_AIPC][0][STUN_STAT_UCAST_SEND_ERR], before + 1);
    EXPECT_EQ(vmk_PktListGetCount(stun_ports[STUN_PORT_SOCKET_EXT].tx_queue), 0u);
}

// Declared ahead because the next test reads the log; the definition follows further down in the
// same unnamed namespace.
std::vector<std::string> event_log();

// The socket sends: before the sockets exist the queued frames are dropped
// and counted as freed, nothing is sent; with the UDP socket a broadcast
// goes to the primary and then to the secondary supervisor and counts one
// broadcast send, and to the primary alone when there is no secondary.
TEST_F(StunPipeline, SocketSendsDropWithoutASocketAndFanABroadcastOutToBothSupervisors)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the tunnel's raw socket";
    // The trace word outlives this test, so its old value is kept and put back at the end.
    uint32_t word = qk_debug_print_qkstun;
    qk_debug_print_qkstun |= QKDEBUG_DEBUG;
    auto logged = [](const std::string &text) {
        // Compares whole lines, so the texts looked for below must match to the last character.
        for (const std::string &l : event_log())
            if (l == text)
                return true;
        return false;
    };
    // An IPv4 header of 20 bytes with protocol 47, GRE, and no Ethernet header in front. The other
    // fields stay zero.
    bytes gre(60, 0);
    gre[0] = 0x45;
    gre[9] = 47;
    ASSERT_EQ(run(STUN_PORT_SPAN_INT, gre, 2), 0);
    ASSERT_EQ(run(STUN_PORT_AIPC_INT, inner_frame(100), 3), 0);
    // Both counters are read after the two frames are queued, so that they measure the sends
    // alone.
    uint64_t ucast_err = stun_protos[STUN_AIPC][0][STUN_STAT_UCAST_SEND_ERR];
    uint32_t freed = stun_freed_pkts;
    {
        hsw_module_scope s(host.qssnet_id());
        qk_log_clear();
    }
    {
        hsw_module_scope s(id);
        stun_send_gre_list(STUN_PORT_SOCKET_GRE_EXT, stun_ports[STUN_PORT_SOCKET_GRE_EXT].tx_queue, nullptr);
        stun_send_ip_list(STUN_PORT_SOCKET_EXT, stun_ports[STUN_PORT_SOCKET_EXT].tx_queue, nullptr);
    }
    EXPECT_TRUE(logged("STUN: GRE Socket not created. Dropping packets"));
    EXPECT_TRUE(logged("STUN: Socket not created. Dropping packets"));
    EXPECT_EQ(vmk_PktListGetCount(stun_ports[STUN_PORT_SOCKET_GRE_EXT].tx_queue), 0u);
    EXPECT_EQ(vmk_PktListGetCount(stun_ports[STUN_PORT_SOCKET_EXT].tx_queue), 0u);
    // One packet waited on each of the two socket ports, hence two. A drop for lack of a socket is
    // not a send error, so that counter has to stand still.
    EXPECT_EQ(stun_freed_pkts, freed + 2);
    EXPECT_EQ(stun_protos[STUN_AIPC][0][STUN_STAT_UCAST_SEND_ERR], ucast_err);

    // Two supervisors on loopback addresses of this process.
    int sock[2] = {-1, -1};
    uint32_t addr[2];
    uint32_t p = (uint32_t)getpid();
    for (int i = 0; i < 2; i++) {
        sock[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock[i], 0);
        int on = 1;
        // The kernel stamps each datagram as it arrives. The sockets are read one after the other,
        // so the order of the reads would say nothing about the order of the sends.
        setsockopt(sock[i], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        int rc = -1;
        for (uint32_t k = 0; k < 256 && rc != 0; k++) {
            // The process id spreads parallel runs over the loopback range, and the lowest bit
            // keeps the two sockets apart. With p = 0x1234 and k = 0 the third byte is 18 and the
            // last is 104 for the first socket, 105 for the second. If an address is taken, k
            // moves the third byte on. The port cannot vary, as the tunnel sends to a fixed one.
            addr[i] = addr_of(127, 93, (uint8_t)((p >> 8) + k), (uint8_t)((p << 1) | (uint32_t)i));
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(STUN_UDP_PORT);
            a.sin_addr.s_addr = addr[i];
            rc = bind(sock[i], (sockaddr *)&a, sizeof a);
        }
        ASSERT_EQ(rc, 0) << strerror(errno);
    }
    // When a socket's datagram arrived (0: none within a second).
    auto arrival = [](int fd) -> int64_t {
        pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 1000) != 1)
            return 0;
        uint8_t buf[2048];
        alignas(cmsghdr) char cbuf[256];
        iovec iov = {buf, sizeof buf};
        msghdr m = {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = cbuf;
        m.msg_controllen = sizeof cbuf;
        if (recvmsg(fd, &m, 0) <= 0)
            return 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                timespec ts;
                // Copied out because the data of a control message is not guaranteed to be aligned
                // for a timespec.
                memcpy(&ts, CMSG_DATA(c), sizeof ts);
                return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
            }
        // A datagram without a stamp still counts as arrived. If both came without one, the order
        // check would fail, since 1 is not less than 1.
        return 1;
    };
    {
        hsw_module_scope s(id);
        ASSERT_EQ(qk_socket_init(), 0);
    }
    stun_info.udp_socket_ready = 1;
    stun_set_self_ip_addr(addr_of(127, 0, 0, 1));
    bytes bcast = inner_frame(100);
    memset(bcast.data(), 0xFF, 6);
    // The round with both supervisors reads both sockets, so no datagram is left over to be taken
    // for one of the second round.
    for (bool secondary : {true, false}) {
        // Slot 0 is the primary and slot 1 the secondary, each a valid flag and an address.
        stun_arp_table[0] = {1, addr[0]};
        stun_arp_table[1] = {(uint16_t)secondary, secondary ? addr[1] : 0};
        uint64_t sends = stun_protos[STUN_AIPC][0][STUN_STAT_BCAST_SENDS];
        ASSERT_EQ(run(STUN_PORT_AIPC_INT, bcast, 3), 0);
        {
            hsw_module_scope s(id);
            EXPECT_EQ(stun_send_ip_list(STUN_PORT_SOCKET_EXT, stun_ports[STUN_PORT_SOCKET_EXT].tx_queue, nullptr), 0u);
        }
        // One broadcast counts once, although it leaves as two datagrams when there is a
        // secondary.
        EXPECT_EQ(stun_protos[STUN_AIPC][0][STUN_STAT_BCAST_SENDS], sends + 1) << secondary;
        int64_t first = arrival(sock[0]);
        // Without a secondary this waits out the full second, which is how the absence of a
        // datagram is shown.
        int64_t second = arrival(sock[1]);
        EXPECT_NE(first, 0) << secondary;
        if (secondary) {
            EXPECT_NE(second, 0);
            EXPECT_LT(first, second);
        } else {
            EXPECT_EQ(second, 0);
        }
    }
    {
        hsw_module_scope s(id);
        qk_socket_cleanup();
    }
    stun_info.udp_socket_ready = 0;
    close(sock[0]);
    close(sock[1]);
    qk_debug_print_qkstun = word;
}

TEST_F(StunPipeline, TheThousandAndFirstQueuedErspanPacketIsDropped)
{
    bytes gre(60, 0);
    gre[0] = 0x45;
    gre[9] = 47;
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(run(STUN_PORT_SPAN_INT, gre, 2), 0) << i;
    // Nothing takes packets from the port's queue between the runs, so it holds 1,000 here and the
    // next one is refused. The 1,000 already queued must stay intact.
    EXPECT_EQ(run(STUN_PORT_SPAN_INT, gre, 2), -1);
    auto out = sent(STUN_PORT_SOCKET_GRE_EXT);
    ASSERT_EQ(out.size(), 1000u);
    // Bytes 12 to 15 are the IPv4 source address. The packet went in with zeros there, and the
    // tunnel has filled in its own address.
    EXPECT_EQ(bytes(out[0].begin() + 12, out[0].begin() + 16), bytes({10, 1, 2, 3}));
}

// The supervisors as the switch text sets them and the data path's
// switch-over (operation 413) and removal of the secondary (414): a daemon
// frame in mode 3 leaves for the address of the supervisor whose control or
// in-band MAC it is for, 0.0.0.0 when that supervisor has no address, and a
// group MAC for the broadcast address.
TEST_F(StunPipeline, FramesFollowTheSupervisorsMacsThroughSwitchOversAndTheSecondarysRemoval)
{
    const uint8_t P[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x01}, PI[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x11},
                  S[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x02}, SI[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x12},
                  BC[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, MC[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x05};
    // This order fixes the order of the numbers in the strings below: the primary's control and
    // in-band MAC, the secondary's two, then broadcast and multicast.
    const uint8_t *macs[6] = {P, PI, S, SI, BC, MC};
    qk_stun_slot(&qk_stun_hooks::set_cp_ip_addr)("10.9.9.1");
    qk_stun_slot(&qk_stun_hooks::set_cp_aipc_mac_addr)(P);
    qk_stun_slot(&qk_stun_hooks::set_cp_inb_mac_addr)(PI);
    qk_stun_slot(&qk_stun_hooks::set_cp_ip_addr_secondary)("10.9.9.2");
    qk_stun_slot(&qk_stun_hooks::set_cp_aipc_mac_addr_secondary)(S);
    qk_stun_slot(&qk_stun_hooks::set_cp_inb_mac_addr_secondary)(SI);
    auto op = [&](uint32_t opcode) {
        hsw_module_scope s(host.qssnet_id());
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(opcode);
        // A failed ASSERT leaves the lambda but not the test, so the call below is skipped while
        // the checks that follow still run.
        ASSERT_TRUE(o && o->fn_key) << opcode;
        o->fn_key(0);
    };
    // Where a frame for each MAC goes: the last byte of the address.
    auto dests = [&] {
        std::string out;
        for (const uint8_t *m : macs) {
            bytes f = inner_frame(64);
            memcpy(f.data(), m, 6);
            EXPECT_EQ(run(STUN_PORT_AIPC_INT, f, 3), 0);
            auto got = sent(STUN_PORT_SOCKET_EXT);
            // Byte 19 is the last of the IPv4 destination: 1 and 2 are the two supervisors, 255
            // the broadcast address and 0 no address. A question mark stands for anything but
            // exactly one frame.
            out += got.size() == 1 ? std::to_string(got[0][19]) + " " : "? ";
        }
        return out;
    };
    EXPECT_EQ(dests(), "1 1 2 2 255 255 ");
    op(413);
    // Entries 0 and 1 are the primary's control and in-band MAC, 2 and 3 the secondary's. The
    // pairs must change places whole.
    EXPECT_EQ(memcmp(stun_cp_mac_info[0], S, 6), 0);
    EXPECT_EQ(memcmp(stun_cp_mac_info[1], SI, 6), 0);
    EXPECT_EQ(memcmp(stun_cp_mac_info[2], P, 6), 0);
    EXPECT_EQ(memcmp(stun_cp_mac_info[3], PI, 6), 0);
    EXPECT_EQ(stun_arp_table[0].addr, addr_of(10, 9, 9, 2));
    // The same string as before the switch-over: MACs and addresses moved together, so a frame
    // still reaches the supervisor that owns its MAC. Had just one of the two tables been swapped,
    // this would read "2 2 1 1".
    EXPECT_EQ(dests(), "1 1 2 2 255 255 ");
    // The old primary, now the secondary, goes.
    op(414);
    EXPECT_EQ(dests(), "0 0 2 2 255 255 ");
    // A switch-over without a secondary: no primary, the old one second.
    op(413);
    // The empty secondary moved into slot 0, so the one supervisor left now sits in slot 1 and is
    // what the next removal takes away.
    EXPECT_EQ(stun_arp_table[0].valid, 0);
    EXPECT_EQ(stun_arp_table[1].addr, addr_of(10, 9, 9, 2));
    EXPECT_EQ(dests(), "0 0 2 2 255 255 ");
    op(414);
    EXPECT_EQ(dests(), "0 0 0 0 255 255 ");
    // A primary of 0.0.0.0 is no primary, whatever its MACs.
    qk_stun_slot(&qk_stun_hooks::set_cp_ip_addr)("10.9.9.7");
    qk_stun_slot(&qk_stun_hooks::set_cp_aipc_mac_addr)(P);
    // The in-band MAC was not set again after the removal, so the control MAC alone leads to the
    // new address.
    EXPECT_EQ(dests(), "7 0 0 0 255 255 ");
    qk_stun_slot(&qk_stun_hooks::set_cp_ip_addr)("0.0.0.0");
    EXPECT_EQ(dests(), "0 0 0 0 255 255 ");
}

// The event log's texts, oldest first.
std::vector<std::string> event_log()
{
    std::vector<std::string> out;
    qk_log_entry_rec_t r{};
    // All ones starts the reading at the oldest entry. The same record is passed to each call,
    // which takes its position from it and moves it on until no entry is left.
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        out.push_back(r.text);
    return out;
}

// The resolution's debug traces in the event log.
TEST_F(StunPipeline, TheResolutionTracesItsSearch)
{
    const uint8_t S[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x02}, BC[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  MC[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x05}, NONE[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x77};
    // Fills the primary's in-band entry and the secondary's control entry, leaving the last one
    // zero. The traces print the last byte of each entry in hex, hence "1, 99; 2, 0". A slot in
    // them is a supervisor, not a MAC entry: entry 2 is found at slot 1.
    memcpy(stun_cp_mac_info[1], HOST_MAC, 6);
    memcpy(stun_cp_mac_info[2], S, 6);
    uint32_t word = qk_debug_print_qkstun;
    qk_debug_print_qkstun |= QKDEBUG_DEBUG;
    struct {
        const uint8_t *mac;
        // The address as a word in network byte order. The traces print it as a little-endian
        // number, so the primary's bytes 10, 9, 9, 1 show up as 0x109090a.
        uint32_t addr;
        std::vector<std::string> lines;
    } cases[] = {
        {SUP_MAC, sup_ip,
         {"Searching for: 2:5a:3c:0:0:1", "Current entries: 1, 99; 2, 0", "Found at slot 0",
          "STUN: stun_resolve_mac_to_ip : Unicast Mac Address(2:5a:3c:0:0:1), slot(0) ipAddr (0x109090a)"}},
        {S, addr_of(10, 9, 9, 2),
         {"Searching for: 2:5a:3c:0:0:2", "Current entries: 1, 99; 2, 0", "Found at slot 1",
          "STUN: stun_resolve_mac_to_ip : Unicast Mac Address(2:5a:3c:0:0:2), slot(1) ipAddr (0x209090a)"}},
        {BC, 0xFFFFFFFFu, {"STUN: stun_resolve_mac_to_ip : Broadcast Mac Address - ipAddr (0xffffffff)"}},
        {MC, 0xFFFFFFFFu, {"STUN: stun_resolve_mac_to_ip : Multicast Mac Address - ipAddr (0xffffffff)"}},
        {NONE, 0, {"Searching for: 2:5a:3c:0:0:77", "Current entries: 1, 99; 2, 0"}},
    };
    for (auto &c : cases) {
        uint32_t got;
        {
            hsw_module_scope s(host.qssnet_id());
            qk_log_clear();
        }
        {
            hsw_module_scope s(id);
            got = stun_resolve_mac_to_ip(c.mac);
        }
        EXPECT_EQ(got, c.addr);
        std::vector<std::string> log = event_log();
        // The whole log is compared, so an extra line fails too: a group MAC must not trace a
        // search, and an unknown one must not trace a find.
        EXPECT_EQ(log, c.lines);
    }
    qk_debug_print_qkstun = word;
}

// The pipeline's traces name the protocol, the ports, the transports, the
// direction and the mode, both ways.
TEST_F(StunPipeline, ThePipelineTracesNameWhatTheyPrint)
{
    uint32_t word = qk_debug_print_qkstun;
    qk_debug_print_qkstun |= QKDEBUG_DEBUG;
    bytes inner = inner_frame(64);
    bytes from_sup = inner_frame(22 + 4 + 64, 0x0132);
    from_sup.resize(22);
    const uint8_t th[4] = {0x00, 0x80, 0x05, 0x00};
    from_sup.insert(from_sup.end(), th, th + 4);
    from_sup.insert(from_sup.end(), inner.begin(), inner.end());
    struct {
        uint32_t port;
        bytes frame;
        // Parts of lines, not whole ones, as what comes before or after them is not under test.
        std::vector<std::string> wanted;
    } cases[] = {
        {STUN_PORT_AIPC_INT, inner_frame(100),
         {") Protocol (STUN_AIPC) Transport (L2_SNAP_TRANSPORT) Direction (TO_PEER) Mode (L2_TUNNEL_TRANSPORT)",
          "Destination port is (STUN_PORT_AIPC_EXT) for direction (TO_PEER) protocol (STUN_AIPC) "
          "transport=(L2_TUNNEL_TRANSPORT)",
          ") on port (STUN_PORT_AIPC_EXT) transport (L2_TUNNEL_TRANSPORT) proto (STUN_AIPC) "}},
        {STUN_PORT_AIPC_EXT, from_sup,
         // (the event log keeps the first 128 characters of a line)
         {") Protocol (STUN_AIPC) Transport (L2_TUNNEL_TRANSPORT) Direction (FROM_PEER) Mode (L2_TUNNEL",
          "THdr : domainId (5) source (FROM_CP) payload (STUN_PAYLOAD_RAW) protocol (STUN_AIPC)",
          "Destination port is (STUN_PORT_AIPC_INT) for direction (FROM_PEER) protocol (STUN_AIPC) "
          "transport=(L2_TUNNEL_TRANSPORT)",
          ") on port (STUN_PORT_AIPC_INT) transport (L2_SNAP_TRANSPORT) proto (STUN_AIPC) "}},
    };
    for (auto &c : cases) {
        {
            hsw_module_scope s(host.qssnet_id());
            qk_log_clear();
        }
        ASSERT_EQ(run(c.port, c.frame, 2), 0);
        // The frames are not looked at; the call empties the port the frame left on, which is the
        // opposite side from the one it came in by.
        sent(c.port == STUN_PORT_AIPC_INT ? STUN_PORT_AIPC_EXT : STUN_PORT_AIPC_INT);
        std::vector<std::string> log = event_log();
        for (const std::string &w : c.wanted) {
            bool found = false;
            for (const std::string &l : log)
                found = found || l.find(w) != std::string::npos;
            EXPECT_TRUE(found) << c.port << ": " << w;
        }
    }
    qk_debug_print_qkstun = word;
}

}  // namespace
