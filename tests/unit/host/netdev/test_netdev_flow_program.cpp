// The afpacket backend's flow functions. The fanout group's program, run by
// the kernel: four packet sockets in a group with the program on one end of
// a veth pair, frames sent into the other end (needs root). The queue of a
// frame's flow, which the reading thread hands it to. Every frame of a flow
// must reach one socket or queue, and flows that differ only in one field
// that is hashed must spread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "netdev/netdev_internal.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int SOCKETS = 4;

void put16(bytes &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)(v >> 8);
    b[at + 1] = (uint8_t)v;
}

// Ethernet header (dst 02:00:00:49:00:01, src 02:00:00:48:00:s), optional
// 802.1Q tag, then the payload.
bytes ether(uint8_t src, uint16_t type, const bytes &payload, uint16_t vlan = 0)
{
    bytes b = {2, 0, 0, 0x49, 0, 1, 2, 0, 0, 0x48, 0, src};
    if (vlan) {
        b.insert(b.end(), {0x81, 0x00, (uint8_t)(vlan >> 8), (uint8_t)vlan});
    }
    b.insert(b.end(), {(uint8_t)(type >> 8), (uint8_t)type});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// An IPv4 UDP packet or fragment: frag is the flags and offset field.
bytes ipv4_udp(uint16_t sport, uint16_t frag, uint8_t fill)
{
    bytes ip(20 + 8 + 18, fill);
    ip[0] = 0x45;
    ip[1] = 0;
    put16(ip, 2, (uint16_t)ip.size());
    put16(ip, 4, 7);
    put16(ip, 6, frag);
    ip[8] = 64;
    ip[9] = 17;
    put16(ip, 10, 0);
    const uint8_t addrs[8] = {10, 48, 0, 1, 10, 49, 0, 1};
    memcpy(&ip[12], addrs, 8);
    put16(ip, 20, sport);
    put16(ip, 22, 9);
    return ip;
}

bytes ipv6_udp(uint16_t sport)
{
    bytes ip(40 + 8 + 18, 0);
    ip[0] = 0x60;
    put16(ip, 4, 8 + 18);
    ip[6] = 17;
    ip[7] = 64;
    ip[8] = 0xfd;
    ip[23] = 1;
    ip[24] = 0xfd;
    ip[39] = 2;
    put16(ip, 40, sport);
    put16(ip, 42, 9);
    return ip;
}

class FlowProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a veth pair";
        here = "hswfp" + std::to_string(getpid()) + "a";
        there = "hswfp" + std::to_string(getpid()) + "b";
        std::string cmd = "ip link add " + here + " type veth peer name " + there + " && sysctl -qw net.ipv6.conf." +
                          here + ".disable_ipv6=1 net.ipv6.conf." + there + ".disable_ipv6=1 && ip link set " + here +
                          " up && ip link set " + there + " up";
        ASSERT_EQ(system(cmd.c_str()), 0);
        made = true;
        int ifindex = (int)if_nametoindex(here.c_str());
        ASSERT_NE(ifindex, 0);
        std::vector<sock_filter> code = hsw_netdev_flow_program();
        sock_fprog prog = {(unsigned short)code.size(), code.data()};
        int group = -1;
        for (int i = 0; i < SOCKETS; i++) {
            // Protocol 0 until the bind: a packet socket with a protocol
            // takes every interface's frames (other tests' too) until it is
            // bound to one.
            int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, 0);
            ASSERT_GE(fd, 0);
            rx.push_back(fd);
            int space = 1 << 22;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &space, sizeof(space));
            sockaddr_ll sll{};
            sll.sll_family = AF_PACKET;
            sll.sll_protocol = htons(ETH_P_ALL);
            sll.sll_ifindex = ifindex;
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)), 0);
            int v = group < 0 ? (PACKET_FANOUT_CBPF | PACKET_FANOUT_FLAG_UNIQUEID) << 16
                              : group | PACKET_FANOUT_CBPF << 16;
            ASSERT_EQ(setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &v, sizeof(v)), 0) << strerror(errno);
            if (group < 0) {
                ASSERT_EQ(setsockopt(fd, SOL_PACKET, PACKET_FANOUT_DATA, &prog, sizeof(prog)), 0)
                    << "the kernel refused the program: " << strerror(errno);
                socklen_t l = sizeof(v);
                ASSERT_EQ(getsockopt(fd, SOL_PACKET, PACKET_FANOUT, &v, &l), 0);
                group = v & 0xFFFF;
            }
        }
        tx = socket(AF_PACKET, SOCK_RAW, 0);
        ASSERT_GE(tx, 0);
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_ifindex = (int)if_nametoindex(there.c_str());
        ASSERT_EQ(bind(tx, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)), 0);
    }

    void TearDown() override
    {
        for (int fd : rx)
            close(fd);
        if (tx >= 0)
            close(tx);
        if (made) {
            EXPECT_EQ(system(("ip link del " + here).c_str()), 0);
        }
    }

    // Sends every frame (flow id: its last byte) three times; per flow id,
    // the sockets its frames reached.
    std::map<uint8_t, std::set<int>> deliver(std::vector<bytes> frames)
    {
        for (int round = 0; round < 3; round++)
            for (const bytes &f : frames)
                EXPECT_EQ(send(tx, f.data(), f.size(), 0), (ssize_t)f.size());
        std::map<uint8_t, std::set<int>> where;
        size_t got = 0;
        for (int wait = 0; wait < 100 && got < 3 * frames.size(); wait++) {
            for (int i = 0; i < SOCKETS; i++) {
                uint8_t buf[2048];
                ssize_t n;
                while ((n = recv(rx[i], buf, sizeof(buf), 0)) > 0) {
                    if (n < 14 || memcmp(buf + 6, "\x02\x00\x00\x48", 4) != 0)
                        continue;  // not one of ours
                    where[buf[n - 1]].insert(i);
                    got++;
                }
            }
            usleep(10000);
        }
        EXPECT_EQ(got, 3 * frames.size());
        return where;
    }

    std::string here, there;
    bool made = false;
    std::vector<int> rx;
    int tx = -1;
};

TEST_F(FlowProgram, EachFlowReachesOneSocketAndFlowsSpread)
{
    struct {
        const char *what;
        bytes (*frame)(uint8_t flow);
    } cases[] = {
        {"source MACs", [](uint8_t f) { return ether(f, 0x88b5, bytes(46, f)); }},
        {"VLAN tags", [](uint8_t f) { return ether(0, 0x88b5, bytes(46, f), (uint16_t)(100 + f)); }},
        {"IPv4 UDP ports", [](uint8_t f) { return ether(0, 0x0800, ipv4_udp((uint16_t)(10000 + f), 0, f)); }},
        {"IPv6 UDP ports", [](uint8_t f) {
             bytes ip = ipv6_udp((uint16_t)(10000 + f));
             ip.back() = f;
             return ether(0, 0x86dd, ip);
         }},
    };
    for (auto &c : cases) {
        std::vector<bytes> frames;
        for (uint8_t f = 0; f < 64; f++)
            frames.push_back(c.frame(f));
        std::map<uint8_t, std::set<int>> where = deliver(frames);
        std::set<int> used;
        for (auto &[flow, sockets] : where) {
            EXPECT_EQ(sockets.size(), 1u) << c.what << ": flow " << (int)flow << " reached several sockets";
            used.insert(sockets.begin(), sockets.end());
        }
        EXPECT_EQ(where.size(), 64u) << c.what;
        EXPECT_GE(used.size(), 3u) << c.what << ": 64 flows on " << used.size() << " of " << SOCKETS << " sockets";
    }
}

// The fragments of a datagram carry no ports after the first: the ports of
// a fragment must not count, or the first would go elsewhere than the rest.
// (The datagrams differ only in their ports: all go one way.)
TEST_F(FlowProgram, AllFragmentsOfADatagramReachOneSocket)
{
    std::vector<bytes> frames;
    for (uint8_t d = 0; d < 16; d++) {
        // First fragment (more fragments, offset 0) with the datagram's
        // ports; then a middle and a last one whose bytes there are data.
        frames.push_back(ether(0, 0x0800, ipv4_udp((uint16_t)(10000 + d), 0x2000, d)));
        frames.push_back(ether(0, 0x0800, ipv4_udp((uint16_t)(0x4141 + 7 * d), 0x2000 | 4, d)));
        frames.push_back(ether(0, 0x0800, ipv4_udp((uint16_t)(0x5151 + 13 * d), 8, d)));
    }
    std::map<uint8_t, std::set<int>> where = deliver(frames);
    EXPECT_EQ(where.size(), 16u);
    for (auto &[d, sockets] : where)
        EXPECT_EQ(sockets.size(), 1u) << "datagram " << (int)d << " reached several sockets";
}

// Frames of one flow differ in what is not of the flow (the payload, the
// IPv4 identification, the length, the priority in the tag): each flow's
// three frames must take one queue, and flows differing in one hashed field
// must spread.
TEST(FlowQueue, EachFlowTakesOneQueueAndFlowsSpread)
{
    // Frame v (0 to 2) of flow f.
    struct {
        const char *what;
        uint16_t tci;  // out of band
        bytes (*frame)(uint8_t f, uint8_t v);
    } cases[] = {
        {"source MACs", 0, [](uint8_t f, uint8_t v) { return ether(f, 0x88b5, bytes(46 + v, v)); }},
        {"VLAN tags in the frame", 0,
         [](uint8_t f, uint8_t v) { return ether(0, 0x88b5, bytes(46 + v, v), (uint16_t)(v << 13 | (100 + f))); }},
        {"IPv4 UDP ports", 0,
         [](uint8_t f, uint8_t v) {
             bytes ip = ipv4_udp((uint16_t)(10000 + f), 0, v);
             put16(ip, 4, (uint16_t)(7 + v));
             ip.resize(ip.size() + v, v);
             put16(ip, 2, (uint16_t)ip.size());
             return ether(0, 0x0800, ip);
         }},
        {"IPv4 UDP ports after options", 0,
         [](uint8_t f, uint8_t v) {
             bytes ip = ipv4_udp(0, 0, v);
             ip[0] = 0x46;
             ip.insert(ip.begin() + 20, {1, 1, 1, 0});
             put16(ip, 24, (uint16_t)(10000 + f));
             put16(ip, 2, (uint16_t)ip.size());
             return ether(0, 0x0800, ip);
         }},
        {"IPv6 UDP ports", 0,
         [](uint8_t f, uint8_t v) {
             bytes ip = ipv6_udp((uint16_t)(10000 + f));
             ip.back() = v;
             return ether(0, 0x86dd, ip);
         }},
    };
    for (auto &c : cases) {
        std::set<uint32_t> used;
        for (uint8_t f = 0; f < 64; f++) {
            std::set<uint32_t> q;
            for (uint8_t v = 0; v < 3; v++) {
                bytes b = c.frame(f, v);
                q.insert(hsw_netdev_flow_queue(b.data(), (uint32_t)b.size(), c.tci, SOCKETS));
            }
            EXPECT_EQ(q.size(), 1u) << c.what << ": flow " << (int)f << " took several queues";
            used.insert(q.begin(), q.end());
        }
        EXPECT_GE(used.size(), 3u) << c.what << ": 64 flows on " << used.size() << " of " << SOCKETS << " queues";
    }
    // Tags out of band.
    std::set<uint32_t> used;
    bytes b = ether(0, 0x88b5, bytes(46, 0));
    for (uint16_t t = 0; t < 64; t++) {
        std::set<uint32_t> q;
        for (uint16_t prio = 0; prio < 8; prio += 3)
            q.insert(hsw_netdev_flow_queue(b.data(), (uint32_t)b.size(), (uint16_t)(prio << 13 | (100 + t)), SOCKETS));
        EXPECT_EQ(q.size(), 1u) << "VLAN " << 100 + t << " out of band took several queues";
        EXPECT_LT(*q.begin(), (uint32_t)SOCKETS);
        used.insert(q.begin(), q.end());
    }
    EXPECT_GE(used.size(), 3u) << "VLAN tags out of band";
}

// As for the fanout group: the ports of a fragment must not count.
TEST(FlowQueue, AllFragmentsOfADatagramTakeOneQueue)
{
    for (uint8_t d = 0; d < 16; d++) {
        bytes first = ether(0, 0x0800, ipv4_udp((uint16_t)(10000 + d), 0x2000, d));
        bytes middle = ether(0, 0x0800, ipv4_udp((uint16_t)(0x4141 + 7 * d), 0x2000 | 4, d));
        bytes last = ether(0, 0x0800, ipv4_udp((uint16_t)(0x5151 + 13 * d), 8, d));
        std::set<uint32_t> q;
        for (const bytes *b : {&first, &middle, &last})
            q.insert(hsw_netdev_flow_queue(b->data(), (uint32_t)b->size(), 0, SOCKETS));
        EXPECT_EQ(q.size(), 1u) << "datagram " << (int)d << " took several queues";
    }
    // Short frames and headers cut short take a queue too.
    for (uint32_t len : {0u, 13u, 14u, 20u, 33u, 37u, 53u}) {
        bytes whole = ether(0, len < 40 ? 0x0800 : 0x86dd, bytes(64, 0x45));
        bytes b(whole.begin(), whole.begin() + len);  // no byte beyond len to read
        EXPECT_LT(hsw_netdev_flow_queue(b.data(), len, 0, SOCKETS), (uint32_t)SOCKETS);
    }
}

}  // namespace
