// SPAN in a running hswhost: VMs A, B and D (network namespaces behind taps)
// on VLAN 100; session 5 made through the data path's call device with A's
// port its receive source and D's its destination. tshark on D's tap reads
// one copy of each frame A sent, byte for byte as tshark on A's tap read
// it, while A's pings to B succeed; D's own frames go nowhere. The host's
// own ARP and RARP frames (the MAC-move announcements after a port change
// carry the VM's source MAC) may reach D as well and are let be. Both
// schedulers (lists and frame by frame). Needs root; every namespace and
// interface carries the test's pid.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "dpcall.h"
#include "host_root.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr int VMS = 3;
constexpr int A = 0, B = 1, D = 2;
const char *const VM_MAC[VMS] = {"02:00:00:27:00:01", "02:00:00:27:00:02", "02:00:00:27:00:03"};
const char *const VM_IP[VMS] = {"10.27.0.1", "10.27.0.2", "10.27.0.3"};

using frame = std::vector<uint8_t>;

// The frames of tshark's hex dump (-x): lines of an offset, up to 16 bytes
// and their text, a blank line after each frame.
std::vector<frame> read_dump(const std::string &path)
{
    std::ifstream in(path);
    std::vector<frame> out;
    frame f;
    for (std::string l; std::getline(in, l);) {
        if (l.size() < 6) {
            if (!f.empty())
                out.push_back(f);
            f.clear();
            continue;
        }
        std::istringstream hexes(l.substr(6, 48));
        for (std::string h; hexes >> h;)
            f.push_back((uint8_t)strtoul(h.c_str(), nullptr, 16));
    }
    return out;
}

frame mac_bytes(const char *text)
{
    frame m;
    for (int i = 0; i < 6; i++)
        m.push_back((uint8_t)strtoul(text + 3 * i, nullptr, 16));
    return m;
}

// Whether the frame's ethertype (past a VLAN tag) is type.
bool ethertype(const frame &f, uint16_t type)
{
    size_t at = f.size() >= 18 && f[12] == 0x81 && f[13] == 0 ? 16 : 12;
    return f.size() >= at + 2 && f[at] == type >> 8 && f[at + 1] == (type & 0xff);
}

// The frames whose source MAC is (or is not) mac, leaving out the reverse-ARP
// announcements of the VMs' addresses that the switch itself sends.
std::vector<frame> from(const std::vector<frame> &frames, const char *mac, bool is = true)
{
    frame m = mac_bytes(mac);
    std::vector<frame> out;
    for (const frame &f : frames)
        if (f.size() >= 14 && (std::equal(m.begin(), m.end(), f.begin() + 6) == is) && !ethertype(f, 0x8035))
            out.push_back(f);
    return out;
}

// The ARP request of a capture's readiness probe.
const uint8_t PROBE_IP[4] = {10, 27, 0, 250};
bool probe(const frame &f)
{
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && std::equal(PROBE_IP, PROBE_IP + 4, f.begin() + 38);
}

// Sends the probe on argv[1] from MAC argv[2].
const std::string PROBE =
    "python3 -c \"import socket,sys\n"
    "m=bytes.fromhex(sys.argv[2].replace(':',''))\n"
    "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\n"
    "s.bind((sys.argv[1],0))\n"
    "s.send(b'\\xff'*6+m+bytes.fromhex('08060001080006040001')+m+bytes(4)+bytes(6)+bytes([10,27,0,250]))\" ";

std::vector<frame> without_probes(std::vector<frame> fs)
{
    std::erase_if(fs, probe);
    return fs;
}

// An ICMP echo request.
bool echo_request(const frame &f)
{
    return f.size() >= 35 && f[12] == 0x08 && f[13] == 0 && f[23] == 1 && f[34] == 8;
}

// The same frame, a short one padded to 60 bytes by the way out of the host.
bool copy_of(const frame &g, const frame &w)
{
    bool padded = w.size() < 60 && g.size() == 60 && std::equal(w.begin(), w.end(), g.begin()) &&
                  std::all_of(g.begin() + (long)w.size(), g.end(), [](uint8_t b) { return b == 0; });
    return g == w || padded;
}

bool arp_or_rarp(const frame &f)
{
    return ethertype(f, 0x0806) || ethertype(f, 0x8035);
}

// Whether got holds exactly one copy of each frame of sent, in the order
// sent; what is left of got may only be ARP or RARP frames (the host's own,
// or what A sent once its capture had stopped). Why not, in *why.
bool mirrored(const std::vector<frame> &got, const std::vector<frame> &sent, std::string *why = nullptr)
{
    std::vector<bool> used(got.size(), false);
    size_t at = 0;
    for (size_t i = 0; i < sent.size(); i++) {
        size_t k = at;
        while (k < got.size() && !copy_of(got[k], sent[i]))
            k++;
        if (k == got.size()) {
            if (why)
                *why = "no copy of frame " + std::to_string(i) + " A sent";
            return false;
        }
        used[k] = true;
        at = k + 1;
    }
    for (size_t k = 0; k < got.size(); k++) {
        if (used[k] || arp_or_rarp(got[k]))
            continue;
        if (why)
            *why = "frame " + std::to_string(k) + " of D is no copy of what A sent";
        return false;
    }
    return true;
}

std::string summary(const std::vector<frame> &frames)
{
    std::string s;
    char b[64];
    for (const frame &f : frames) {
        snprintf(b, sizeof b, " [%zu %02x%02x %02x]", f.size(), f.size() > 13 ? f[12] : 0, f.size() > 13 ? f[13] : 0,
                 f.size() > 34 ? f[34] : 0);
        s += b;
    }
    return s;
}

class span_dp_host : public syshost::host_test, public ::testing::WithParamInterface<uint32_t> {
protected:
    std::string vm[VMS], tap[VMS];

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < VMS; i++) {
            vm[i] = net.add_namespace("sv" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
            tap[i] = net.name("st" + std::to_string(i));
            std::vector<std::string> v = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
            args.insert(args.end(), v.begin(), v.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < VMS; i++) {
            net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], std::string("ip addr add ") + VM_IP[i] + "/24 dev " + tap[i]), 0);
        }
        calls(syshost::bridge_domain_script(100));
        uint32_t bd = hwbd_of(100);
        ASSERT_NE(bd, 0u);
        for (int i = 0; i < VMS; i++)
            calls(syshost::access_script(50 + i, 100) + "qk_add_bd_port key=" + std::to_string(bd) +
                  " u32@0=" + std::to_string(50 + i) + "\n");
        calls(syshost::sched_mode_script(GetParam()));
        // The SPAN port forwards on its VLAN (as the SPAN agent sets it up).
        calls("qk_set_port_cbl_state key=3 u16@0=1 u8@2=1 u16@4=0\n");
    }

    // Session 5: A's port (LTL 50) receive source, D's (LTL 52) destination.
    void session()
    {
        calls("qk_add_span_data u32@0=5 u32@8=0 u32@112=0 expect=0\n"
              "qk_span_add_dest key=5 u32@12=52 u32@20=0 expect=0\n"
              "qk_span_add_source key=5 u32@4=50 u32@8=1 expect=0\n");
    }

    // Captures on the taps of A and D while act runs, until the frames
    // satisfy done (the capture writes them a moment after they pass) or 5 s
    // passed: their frames. A's capture stops first; D's once done holds of
    // A's last frames (a copy of what A sent last reaches D after it).
    std::vector<std::vector<frame>> capture(const std::function<void()> &act,
                                            const std::function<bool(const std::vector<std::vector<frame>> &)> &done)
    {
        std::string tmp = hsw_host_path("/tmp");
        hsw_host_mkdirs("/tmp/x.pcap");
        std::vector<std::vector<frame>> out;
        std::vector<std::string> pcaps;
        for (int i : {A, D}) {
            std::string pcap = tmp + "/span" + std::to_string(i) + ".txt";
            std::string log = pcap + ".log";
            unlink(pcap.c_str());
            unlink(log.c_str());
            netns::shell("TMPDIR=" + tmp + " ip netns exec " + vm[i] + " sh -c 'echo $$ > " + pcap +
                         ".pid; exec tshark -l -Q -x -i " + tap[i] + "' >" + pcap + " 2>" + log + " &");
            pcaps.push_back(pcap);
            // Live once the VM's own probe shows in it (the first frames
            // after "Capturing on" may still pass unseen).
            bool live = false;
            for (int k = 0; k < 40 && !live; k++) {
                net.in(vm[i], PROBE + tap[i] + " " + VM_MAC[i]);
                for (const frame &f : read_dump(pcap))
                    live |= probe(f) && std::equal(f.begin() + 6, f.begin() + 12, mac_bytes(VM_MAC[i]).begin());
            }
            EXPECT_TRUE(live) << "capture on " << tap[i];
        }
        act();
        auto settle = [&] {
            for (int k = 0; k < 50; k++) {
                out = {without_probes(read_dump(pcaps[0])), without_probes(read_dump(pcaps[1]))};
                if (done(out))
                    return;
                std::this_thread::sleep_for(100ms);
            }
        };
        auto stop = [](const std::string &p) {
            netns::shell("pkill -INT -x tshark -F " + p + ".pid; while pgrep -x tshark -F " + p +
                         ".pid >/dev/null 2>&1; do sleep 0.05; done");
        };
        settle();
        stop(pcaps[0]);
        settle();
        stop(pcaps[1]);
        return {without_probes(read_dump(pcaps[0])), without_probes(read_dump(pcaps[1]))};
    }
    // Pings with a fresh ARP entry, so the ARP exchange crosses too.
    bool ping(int a, int b, int count)
    {
        net.in(vm[a], "ip neigh flush dev " + tap[a]);
        return net.in(vm[a], "ping -c " + std::to_string(count) + " -i 0.2 -W 1 " + VM_IP[b]) == 0;
    }
};

TEST_P(span_dp_host, d_reads_a_copy_of_each_frame_a_sends)
{
    ASSERT_NO_FATAL_FAILURE(session());
    bool pinged = false;
    auto echoes = [](const std::vector<frame> &fs) {
        size_t n = 0;
        for (const frame &f : fs)
            n += echo_request(f);
        return n;
    };
    auto frames = capture([&] { pinged = ping(A, B, 3); }, [&](const std::vector<std::vector<frame>> &f) {
        return echoes(f[0]) == 3 && mirrored(from(f[1], VM_MAC[D], false), from(f[0], VM_MAC[A]));
    });
    EXPECT_TRUE(pinged);
    std::vector<frame> sent = from(frames[0], VM_MAC[A]);
    std::vector<frame> copies = from(frames[1], VM_MAC[D], false);
    ASSERT_GE(sent.size(), 4u) << "ARP and three echo requests:" << summary(frames[0]);
    std::string why;
    EXPECT_TRUE(mirrored(copies, sent, &why)) << why << "\nD:" << summary(copies) << "\nA sent:" << summary(sent);
    // Only what A sent: none of B's answers (its echo replies, its ARP reply
    // to A).
    for (const frame &f : from(frames[1], VM_MAC[B]))
        EXPECT_TRUE(arp_or_rarp(f) && !(f.size() >= 22 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2))
            << "D:" << summary(frames[1]);
}

TEST_P(span_dp_host, the_destinations_own_frames_go_nowhere)
{
    ASSERT_NO_FATAL_FAILURE(session());
    EXPECT_FALSE(ping(D, B, 1));
    calls("qk_is_span_dest_remove key=52 expect=0\n");
    EXPECT_TRUE(ping(D, B, 2));
    // Out of the list: A's frames are copied no more.
    auto frames = capture([&] { EXPECT_TRUE(ping(A, B, 2)); },
                          [&](const std::vector<std::vector<frame>> &f) { return from(f[0], VM_MAC[A]).size() >= 3; });
    for (const frame &f : frames[1])
        EXPECT_FALSE(echo_request(f)) << summary(frames[1]);
}

// Requests the data path refuses change nothing: a source list whose count
// runs past its 20 bytes, a direction outside 1-3, a fifth session on A's
// port. A stays mirrored, each frame once.
TEST_P(span_dp_host, refused_requests_change_nothing)
{
    ASSERT_NO_FATAL_FAILURE(session());
    calls("qk_span_add_rem_src_list key=0 u32@0=5 u32@4=1 u32@8=1000 u32@16=51 expect=1\n"
          "qk_span_add_source key=5 u32@4=50 u32@8=7 expect=2\n");
    for (int id : {6, 7, 8})
        calls("qk_add_span_data u32@0=" + std::to_string(id) + " u32@8=0 u32@112=0 expect=0\n"
              "qk_span_add_source key=" + std::to_string(id) + " u32@4=50 u32@8=1 expect=0\n");
    calls("qk_add_span_data u32@0=9 u32@8=0 u32@112=0 expect=0\n"
          "qk_span_add_source key=9 u32@4=50 u32@8=1 expect=0xFFFFFFFD\n"
          "qk_remove_span_data key=9 expect=0\n");
    bool pinged = false;
    auto frames = capture([&] { pinged = ping(A, B, 2); }, [&](const std::vector<std::vector<frame>> &f) {
        return from(f[0], VM_MAC[A]).size() >= 3 && mirrored(from(f[1], VM_MAC[D], false), from(f[0], VM_MAC[A]));
    });
    EXPECT_TRUE(pinged);
    std::vector<frame> sent = from(frames[0], VM_MAC[A]);
    std::vector<frame> copies = from(frames[1], VM_MAC[D], false);
    std::string why;
    EXPECT_TRUE(mirrored(copies, sent, &why)) << why << "\nD:" << summary(copies) << "\nA sent:" << summary(sent);
}

INSTANTIATE_TEST_SUITE_P(sched, span_dp_host, ::testing::Values(syshost::SCHED_LISTS, syshost::SCHED_PER_PACKET),
                         syshost::sched_mode_name);

}  // namespace
