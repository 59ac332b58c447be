// Differential test of MAC learning, moves and ageing: one pcap of frames
// from many source MACs on four ports is replayed into our learning (on the
// virtual clock) and, in real time, into a Linux bridge in a network
// namespace with the same ageing time. The MAC-to-port maps (ours walked
// through op 15, the kernel's from `bridge -j fdb show`) must be equal after
// the moves and after ageing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_env.h"
#include "raw_socket.h"

namespace {

constexpr uint32_t PORTS = 4;
constexpr uint32_t MACS = 40;
// The kernel ages in real time and our table on the virtual clock, so the scenario and the two
// checks in the test are timed around this value; changing it means moving them too.
constexpr uint32_t AGEING = 3;  // seconds, both sides
constexpr uint32_t FIRST_LTL = 60;
constexpr uint32_t BASE_UPTIME = 1000;

struct frame {
    double ts;
    uint32_t port;
    uint8_t src[6];
};

// Returns the raw status of system(), which is 0 only when the command ran and succeeded.
int sh(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Returns the command's standard output. A failed popen gives an empty string, and the exit status
// is dropped.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<uint8_t> frame_bytes(const frame &f)
{
    // 60 bytes is the shortest Ethernet frame without its checksum.
    std::vector<uint8_t> b(60, 0);
    const uint8_t dst[6] = {0x02, 0xff, 0xff, 0xff, 0xff, 0x01};
    memcpy(b.data(), dst, 6);
    memcpy(b.data() + 6, f.src, 6);
    // 0x88b5 is the EtherType set aside for local experiments, so no protocol handler claims the
    // frame.
    b[12] = 0x88;
    b[13] = 0xb5;
    b[14] = (uint8_t)f.port;
    return b;
}

// The scenario: every MAC on its home port at 0 s, ten of them move at 1 s,
// half of them are seen again at 2 s and the rest ages out.
std::vector<frame> scenario()
{
    std::vector<frame> v;
    auto add = [&](double ts, uint32_t m, uint32_t port) {
        frame f;
        f.ts = ts;
        f.port = port;
        bt::mac_of(0x100 + m, f.src);
        v.push_back(f);
    };
    for (uint32_t m = 0; m < MACS; m++)
        add(0.0, m, m % PORTS);
    for (uint32_t m = 0; m < 10; m++)
        add(1.0, m, (m + 1) % PORTS);
    // A moved MAC has to be refreshed on its new port: MAC 3 goes from port 3 to (3 + 1) % 4 = 0
    // and is seen again on 0. Using the home port here would move it back.
    for (uint32_t m = 0; m < 20; m++)
        add(2.0, m, m < 10 ? (m + 1) % PORTS : m % PORTS);
    return v;
}

// A classic pcap (Ethernet); the ingress port rides in the first payload byte.
void write_pcap(const std::string &path, const std::vector<frame> &frames)
{
    std::ofstream o(path, std::ios::binary);
    auto u32 = [&](uint32_t x) { o.write(reinterpret_cast<const char *>(&x), 4); };
    auto u16 = [&](uint16_t x) { o.write(reinterpret_cast<const char *>(&x), 2); };
    // Fields are written in host byte order, which this magic number lets a reader detect; it also
    // marks the timestamps as seconds plus microseconds.
    u32(0xa1b2c3d4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(1);
    for (auto &f : frames) {
        std::vector<uint8_t> b = frame_bytes(f);
        u32((uint32_t)f.ts);
        u32((uint32_t)std::lround((f.ts - std::floor(f.ts)) * 1e6));
        u32((uint32_t)b.size());
        u32((uint32_t)b.size());
        o.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
    }
}

// Takes only files from write_pcap on the same host: the 24-byte header is skipped without a
// check, and byte 14 of each frame must hold the port. Reading stops at the first incomplete
// record header.
std::vector<frame> read_pcap(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<frame> v;
    char hdr[24];
    in.read(hdr, 24);
    for (;;) {
        uint32_t rec[4];
        if (!in.read(reinterpret_cast<char *>(rec), 16))
            break;
        std::vector<uint8_t> b(rec[2]);
        in.read(reinterpret_cast<char *>(b.data()), rec[2]);
        frame f;
        f.ts = rec[0] + rec[1] / 1e6;
        memcpy(f.src, b.data() + 6, 6);
        f.port = b[14];
        v.push_back(f);
    }
    return v;
}

using macmap = std::map<std::string, uint32_t>;  // MAC -> port index

class BridgeLinuxDiff : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces and veth pairs)";
        if (sh("which bridge") != 0)
            GTEST_SKIP() << "bridge (iproute2) is not installed";
        ns = "hswbr" + std::to_string(getpid());
        ASSERT_EQ(sh("ip netns add " + ns), 0);
        // Set as soon as the namespace exists, so that TearDown deletes it even if a later step
        // fails.
        made = true;
        std::string n = "ip -n " + ns + " ";
        // With IPv6 on, the interfaces would send frames of their own, and the bridge would learn
        // those source MACs as well. The default setting covers interfaces made later, so this
        // precedes the links.
        sh("ip netns exec " + ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1");
        sh("ip netns exec " + ns + " sysctl -w net.ipv6.conf.default.disable_ipv6=1");
        // The bridge counts ageing_time in hundredths of a second, so 3 s becomes 300. With STP
        // off, ports forward without first passing through the listening and learning delays.
        ASSERT_EQ(sh(n + "link add br0 type bridge ageing_time " + std::to_string(AGEING * 100) + " stp_state 0"), 0);
        for (uint32_t i = 0; i < PORTS; i++) {
            std::string vb = "vb" + std::to_string(i), vp = "vp" + std::to_string(i);
            // A frame sent on vpN comes in on vbN, the bridge port, so the kernel learns its
            // source there.
            ASSERT_EQ(sh(n + "link add " + vb + " type veth peer name " + vp), 0);
            ASSERT_EQ(sh(n + "link set " + vb + " master br0"), 0);
            ASSERT_EQ(sh(n + "link set " + vb + " up"), 0);
            ASSERT_EQ(sh(n + "link set " + vp + " up"), 0);
        }
        ASSERT_EQ(sh(n + "link set br0 up"), 0);
        open_sockets();
        bt::up();
        bd = bt::vlan_bd(10, 10);
        for (uint32_t i = 0; i < PORTS; i++)
            bt::ports(FIRST_LTL + i).valid = true;
        uint32_t a = AGEING;
        qk_set_bd_ft_timeout(0, &a);
        bt::set_uptime(BASE_UPTIME);
        pcap = "/tmp/" + ns + ".pcap";
    }
    void TearDown() override
    {
        // An open socket keeps its network namespace alive, so the sockets go first.
        for (auto &sock : socks)
            sock.reset();
        if (made) {
            sh("ip netns del " + ns);
            bt::down();
        }
        if (!pcap.empty())
            unlink(pcap.c_str());
    }

    // Packet sockets on the injection ends, made inside the namespace.
    void open_sockets()
    {
        // setns changes only the calling thread, so a short-lived thread enters the namespace and
        // the test stays outside. A socket keeps the namespace it was made in and remains usable
        // after the thread ends. If entry fails, the sockets stay null and the check after the
        // join reports it.
        std::thread t([&] {
            int nsfd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
            if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0)
                return;
            close(nsfd);
            for (uint32_t i = 0; i < PORTS; i++)
                socks[i] = std::make_unique<netns::raw_socket>("vp" + std::to_string(i));
        });
        t.join();
        for (const auto &sock : socks)
            ASSERT_GE(sock ? sock->fd() : -1, 0);
    }

    // Frames with from <= ts < to: sent to the kernel, and learnt by us at
    // their whole second.
    void replay(const std::vector<frame> &frames, double from, double to)
    {
        for (auto &f : frames) {
            if (f.ts < from || f.ts >= to)
                continue;
            std::vector<uint8_t> b = frame_bytes(f);
            ASSERT_EQ(send(socks[f.port]->fd(), b.data(), b.size(), 0), (ssize_t)b.size());
            bt::set_uptime(BASE_UPTIME + (uint32_t)f.ts);
            bridge_rtupdate(&ft, f.src, 0, 0, FIRST_LTL + f.port, nullptr, 0, (uint16_t)bd);
        }
    }

    void wait_until(double t)
    {
        // Waits for a point counted from start, not for a duration, so time spent sending or
        // reading tables doesn't add up.
        std::this_thread::sleep_until(start + std::chrono::microseconds((int64_t)(t * 1e6)));
    }

    macmap ours(double t)
    {
        // The fraction is cut off: 4.3 gives uptime 1004, where entries learnt at 1000 are 4 s old
        // and those from 1002 are 2 s old. Ageing has to run before the walk, or expired entries
        // could still be listed.
        bt::set_uptime(BASE_UPTIME + (uint32_t)t);
        uint32_t unused = 0;
        qk_age_bd(65535, &unused);
        macmap m;
        uint8_t cur[6] = {};
        qk_fte f = {};
        while (qk_get_next_bd_ft_entry(bd, cur, &f) == 0) {
            m[bt::mac_text(f.mac)] = f.ltl - FIRST_LTL;
            // The MAC just returned is the cursor for the next call; without this copy the walk
            // would not advance.
            memcpy(cur, f.mac, 6);
        }
        return m;
    }

    macmap kernel()
    {
        std::string json = run("ip netns exec " + ns + " bridge -j fdb show br br0");
        macmap m;
        std::regex obj("\\{[^{}]*\\}");
        std::regex mac("\"mac\":\"([0-9a-f:]+)\"");
        std::regex dev("\"ifname\":\"vb([0-9]+)\"");
        for (auto it = std::sregex_iterator(json.begin(), json.end(), obj); it != std::sregex_iterator(); ++it) {
            std::string o = it->str();
            std::smatch a, b;
            // Permanent entries are the bridge ports' own addresses, not learnt ones.
            if (o.find("permanent") != std::string::npos || !std::regex_search(o, a, mac) ||
                !std::regex_search(o, b, dev))
                continue;
            if (a[1].str().rfind("02:00:", 0) != 0)
                continue;
            m[a[1].str()] = (uint32_t)std::stoul(b[1].str());
        }
        return m;
    }

    std::string ns, pcap;
    bool made = false;
    std::unique_ptr<netns::raw_socket> socks[PORTS];
    uint32_t bd = 0;
    std::chrono::steady_clock::time_point start;
};

TEST_F(BridgeLinuxDiff, LearningMovesAndAgeingMatchTheKernel)
{
    write_pcap(pcap, scenario());
    std::vector<frame> frames = read_pcap(pcap);
    ASSERT_EQ(frames.size(), MACS + 10 + 20);

    start = std::chrono::steady_clock::now();
    replay(frames, 0.0, 0.5);
    wait_until(1.0);
    replay(frames, 0.5, 1.5);
    wait_until(1.5);
    macmap k1 = kernel(), o1 = ours(1.5);
    EXPECT_EQ(o1.size(), MACS);
    EXPECT_EQ(o1, k1) << "after the moves";
    // Checked against the scenario itself, since two equal maps could both be wrong. Indexing adds
    // a missing MAC as port 0, so the size and map comparisons come first.
    for (uint32_t m = 0; m < 10; m++) {
        uint8_t mac[6];
        bt::mac_of(0x100 + m, mac);
        EXPECT_EQ(o1[bt::mac_text(mac)], (m + 1) % PORTS);
    }

    wait_until(2.0);
    replay(frames, 1.5, 2.5);
    // MACs last seen at 0 s expire at 3 s and those refreshed at 2 s expire at 5 s. Reading at 4.3
    // s leaves the kernel 1.3 s to remove the first group and 0.7 s before the second is due.
    wait_until(4.3);
    macmap k2 = kernel(), o2 = ours(4.3);
    EXPECT_EQ(o2.size(), 20u);
    EXPECT_EQ(o2, k2) << "after ageing";
}

}  // namespace
