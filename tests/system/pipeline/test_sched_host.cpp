// The per-packet scheduler and the packet-log captures in a running hswhost
// with the four real modules: two VMs (network namespaces behind taps) on
// an access VLAN. Needs root; every namespace and interface carries the
// test's pid.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "dpcall.h"
#include "hsw_dev.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

namespace {

// Runs two VMs on one access VLAN of a live host and checks how their frames are scheduled and
// logged. The fixture builds the namespaces, starts the host, sets up the bridge domain and ports,
// then pings both ways so that the addresses are learned. Tests change modes through scripted
// calls and judge the result by stage counters, by what the VMs receive, or by log entries. The
// log has to be stopped before entries walks it; write_pcap then turns its frames into files for
// tshark and capinfos.
const char *const VM_MAC[2] = {"02:00:00:25:00:01", "02:00:00:25:00:02"};
const char *const VM_IP[2] = {"10.25.0.1", "10.25.0.2"};

// One packet-log entry. The length is the frame's own, and bytes may hold fewer when the capture
// size cut it.
struct frame {
    uint16_t point;
    uint32_t src_ltl, dst_ltl, length;
    std::vector<uint8_t> bytes;
};

class sched_host : public syshost::host_test {
protected:
    std::string vm[2], tap[2];
    // Index i means the same VM in ltl, vm, tap, VM_MAC and VM_IP.
    const uint32_t ltl[2] = {50, 51};

    void SetUp() override
    {
        // The skips come before any namespace or interface is made.
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "tshark", "capinfos"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm[0] = net.add_namespace("sv1");
        vm[1] = net.add_namespace("sv2");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty());
        tap[0] = net.name("st1");
        tap[1] = net.name("st2");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts :
             {syshost::vnic("vm1", tap[0], vm[0], VM_MAC[0]), syshost::vnic("vm2", tap[1], vm[1], VM_MAC[1])})
            args.insert(args.end(), opts.begin(), opts.end());
        // An ASSERT that fails inside a helper returns only from that helper; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        calls(syshost::bridge_domain_script(100));
        for (int i = 0; i < 2; i++) {
            calls(syshost::access_script(ltl[i], 100));
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
            // A fixed neighbour entry for the other VM, so a ping needs no ARP exchange first.
            ASSERT_EQ(net.in(vm[i], "ip neigh replace " + std::string(VM_IP[1 - i]) + " lladdr " + VM_MAC[1 - i] +
                                        " dev " + tap[i]),
                      0);
        }
        // Each VM's first frame teaches the MAC table its address.
        net.in(vm[1], "ping -c1 -W1 " + std::string(VM_IP[0]));
        // The exit codes are ignored here, since these pings are only for learning. Each test
        // starts its traffic with a ping that it checks.
        net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[1]));
    }

    // A reply too short for the value reads as 0 instead of running past the buffer. The bytes are
    // taken in host order.
    static uint64_t u64_at(const std::vector<uint8_t> &b, size_t off)
    {
        uint64_t v = 0;
        if (b.size() >= off + 8)
            memcpy(&v, b.data() + off, 8);
        return v;
    }
    static uint32_t u32_at(const std::vector<uint8_t> &b, size_t off)
    {
        uint32_t v = 0;
        if (b.size() >= off + 4)
            memcpy(&v, b.data() + off, 4);
        return v;
    }
    // ping exits with 0 once it has had a reply, so true means that at least one of the count was
    // answered.
    bool ping(int from, int count)
    {
        return net.in(vm[from], "ping -c" + std::to_string(count) + " -i0.2 -W1 " + VM_IP[1 - from]) == 0;
    }

    // The number at offset 8 of a stage's record. It keeps growing across a test, so callers
    // compare two readings and not the value itself.
    uint64_t stage_calls(uint32_t n)
    {
        return u64_at(call("qk_get_sched_stage key=" + std::to_string(n) + " out=104").buf1, 8);
    }

    // Every entry of the stopped packet log, oldest first.
    std::vector<frame> entries()
    {
        std::vector<frame> out;
        // The cursor starts at all ones and travels at offset 8 in both directions: each call
        // takes the last position and hands back the one it read.
        uint64_t pos = ~0ull;
        // The bound ends the walk even if the log never reports its end.
        for (int i = 0; i < 10000; i++) {
            // One buffer holds the 208-byte entry record and, right behind it, up to 2048 frame
            // bytes, matching bsize1 and elements1 below.
            std::vector<uint8_t> buf(208 + 2048, 0);
            memcpy(buf.data() + 8, &pos, 8);
            qk_dpa_indirect_req r{};
            r.opcode = 262;
            r.version = QK_DPA_VERSION;
            r.flags1 = (uint8_t)dpcall::mode_of(262);
            r.bsize1 = 208;
            r.elements1 = 2048;
            r.esize1 = 1;
            // Status 4 is the normal end. Any other failure marks the test as failed but still
            // returns the entries read so far.
            if (hsw_dev_call_req(dev, &r, buf.data(), (uint32_t)buf.size(), nullptr, 0) != 0 || r.status != 0) {
                EXPECT_EQ(r.status, 4u);  // after the newest entry
                break;
            }
            memcpy(&pos, buf.data() + 8, 8);
            frame f;
            // Low byte first: 1 and 0 give point 1.
            f.point = (uint16_t)(buf[114] | buf[115] << 8);
            f.src_ltl = u32_at(buf, 76);
            f.dst_ltl = u32_at(buf, 84);
            f.length = u32_at(buf, 24);
            // The captured length comes from the reply, so it is limited to 2048 to keep the copy
            // inside the buffer.
            uint32_t captured = u32_at(buf, 28);
            f.bytes.assign(buf.begin() + 208, buf.begin() + 208 + (captured < 2048 ? captured : 2048));
            out.push_back(f);
        }
        return out;
    }
    // A pcap file of the frames (the original length kept beside the bytes
    // captured).
    static bool write_pcap(const std::string &path, const std::vector<frame> &frames)
    {
        FILE *f = fopen(path.c_str(), "wb");
        if (!f)
            return false;
        // The version's two 16-bit halves share one word: 0x00040002 is stored as 02 00 04 00,
        // major 2 and minor 4. The last two words are the snap length and link type 1, Ethernet.
        const uint32_t global[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
        bool ok = fwrite(global, sizeof(global), 1, f) == 1;
        uint32_t i = 0;
        for (const frame &fr : frames) {
            // The seconds are just the frame's index, which keeps the records in time order.
            const uint32_t rec[4] = {i++, 0, (uint32_t)fr.bytes.size(), fr.length};
            // A zero-size fwrite returns 0, so a frame without captured bytes makes the result
            // false.
            ok = ok && fwrite(rec, sizeof(rec), 1, f) == 1 && fwrite(fr.bytes.data(), fr.bytes.size(), 1, f) == 1;
        }
        // fclose comes first so that the file is closed whatever ok says, and so that a failed
        // flush counts too.
        return fclose(f) == 0 && ok;
    }
    static std::string output_of(const std::string &cmd)
    {
        std::string out;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return out;
        char buf[512];
        while (fgets(buf, sizeof(buf), p))
            out += buf;
        pclose(p);
        return out;
    }
};

TEST_F(sched_host, with_knob_2_at_0_frames_are_forwarded_one_by_one_and_every_context_returns)
{
    ASSERT_TRUE(ping(0, 1)) << hostproc::hostlog();
    // Taken after a successful ping, as the level the count must come back to once the per-packet
    // traffic is over.
    int64_t before = packet_contexts_in_use();
    ASSERT_GE(before, 0);
    // Stage 3 belongs to the list scheduler, so this counter must stand still while frames go one
    // by one.
    uint64_t ingress_before = stage_calls(3);

    calls(syshost::sched_mode_script(syshost::SCHED_PER_PACKET));
    EXPECT_EQ(call("qk_get_sched_control out=64").status, 0u);
    EXPECT_TRUE(ping(0, 10)) << hostproc::hostlog();
    EXPECT_TRUE(ping(1, 10)) << hostproc::hostlog();
    // The list scheduler's stages saw none of them.
    EXPECT_EQ(stage_calls(3), ingress_before);
    EXPECT_EQ(packet_contexts_in_use(), before);

    // Back in list mode the same counter has to move. Without this, a counter that never changes
    // would satisfy the equality above.
    calls(syshost::sched_mode_script(syshost::SCHED_LISTS));
    EXPECT_TRUE(ping(0, 2));
    EXPECT_GT(stage_calls(3), ingress_before);
}

// A burst of one flow's frames that differ only in the IPv4 identification
// and checksum, wherever the basic parse reads (the frames a list groups),
// reaches VM 2 whole and in order, under fewer Layer2 decisions than frames.
TEST_F(sched_host, a_burst_of_one_flows_frames_arrives_whole_and_in_order_under_fewer_decisions)
{
    if (std::string tool = syshost::missing_tool({"trafgen", "python3"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    constexpr int FRAMES = 256;
    ASSERT_TRUE(ping(0, 1)) << hostproc::hostlog();
    std::string dir = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/burst.cfg");
    std::string cfg = dir + "/burst.cfg", recv = dir + "/burst_recv.py", got = dir + "/burst.out";
    // 128-byte UDP frames from VM 1 to VM 2: the identification's second
    // byte and the payload's first count the frames from 1, the checksum
    // follows them.
    std::ofstream(cfg) << "{ 0x02,0x00,0x00,0x25,0x00,0x02, 0x02,0x00,0x00,0x25,0x00,0x01, 0x08,0x00, "
                          "0x45,0x00, c16(114), 0x00, dinc(0, 255), 0x00,0x00, 0x40, 0x11, csumip(14, 33), "
                          "10,25,0,1, 10,25,0,2, c16(7777), c16(7777), c16(94), 0x00,0x00, "
                          "dinc(0, 255), fill(0x5a, 85) }\n";
    // VM 2's receiver: the payloads in the order they come, written once
    // it has them all (or after a minute without one).
    std::ofstream(recv) << "import os, socket, sys\n"
                           "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                           "s.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)\n"  // SO_RCVBUFFORCE
                           "s.bind(('" << VM_IP[1] << "', 7777))\n"
                           "s.settimeout(60)\n"
                           "open(sys.argv[1] + '.ready', 'w').close()\n"
                           "out = []\n"
                           "try:\n"
                           "    while len(out) < " << FRAMES << ":\n"
                           "        out.append(s.recv(2048).hex())\n"
                           "except socket.timeout:\n"
                           "    pass\n"
                           "open(sys.argv[1] + '.tmp', 'w').write('\\n'.join(out) + '\\n')\n"
                           "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n";
    auto exists = [](const std::string &p) { return access(p.c_str(), F_OK) == 0; };
    // Polls every 20 ms and looks once more after the deadline, so a file that appears during the
    // last sleep still counts.
    auto wait_file = [&](const std::string &p, int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!exists(p) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return exists(p);
    };
    // The trailing & makes the shell return at once, so 0 says nothing about the receiver itself.
    // The .ready file does: the script creates it after bind, and sending earlier could lose the
    // first frames.
    ASSERT_EQ(net.in(vm[1], "python3 " + recv + " " + got + " >/dev/null 2>&1 &"), 0);
    ASSERT_TRUE(wait_file(got + ".ready", 60)) << "VM 2's receiver";
    // Read after the receiver is ready and right before the burst, so that as little other traffic
    // as possible falls between the two readings.
    uint64_t layer2_before = stage_calls(12);
    // One sending process (-P 1) keeps the frames in counter order, which the payload check
    // depends on.
    ASSERT_EQ(net.in(vm[0], "trafgen -q -P 1 -n " + std::to_string(FRAMES) + " -i " + cfg + " -o " + tap[0] +
                                " >/dev/null 2>&1"),
              0);
    // Longer than the receiver's 60-second timeout, so a burst with losses still yields a file and
    // the size check can report how many came. The script renames the finished file into place, so
    // it is never seen half written.
    ASSERT_TRUE(wait_file(got, 90)) << "VM 2's receiver";
    uint64_t decisions = stage_calls(12) - layer2_before;

    std::ifstream in(got);
    std::vector<std::string> payloads;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            payloads.push_back(line);
    ASSERT_EQ(payloads.size(), (size_t)FRAMES) << "decisions " << decisions << "\n" << hostproc::hostlog();
    // The part that is the same in each payload. A UDP length of 94 less the 8-byte header leaves
    // 86 bytes: the counter and these 85.
    std::string rest;
    for (int i = 0; i < 85; i++)
        rest += "5a";
    for (int i = 0; i < FRAMES; i++) {
        char first[3];
        // The counter is one byte: the first frame carries 01, the 255th ff and the 256th wraps to
        // 00.
        snprintf(first, sizeof(first), "%02x", (i + 1) % 256);
        EXPECT_EQ(payloads[i], first + rest) << "frame " << i;
    }
    EXPECT_LT(decisions, (uint64_t)FRAMES);
}

TEST_F(sched_host, ingress_and_egress_captures_read_back_as_pcap_files_that_tshark_opens)
{
    std::string l0 = std::to_string(ltl[0]), l1 = std::to_string(ltl[1]);
    // Ingress capture of VM 1's port, egress capture of VM 2's port.
    calls(std::string("qk_set_packet_capture_fields key=2 u16@0=1 u16@2=") + l0 + " u16@6=1 u32@8=0\n" +
          "qk_set_packet_capture_fields key=2 u16@0=2 u16@2=" + l1 + " u16@6=1 u32@8=0\n" +
          "qk_set_packet_log key=4 u64@0=0\nqk_set_packet_log key=1 u64@0=0\n");
    // A frame that takes the decision of a persistent context (made before
    // the capture was on, kept 1/32 s) is not marked: let them age out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    dpcall::result f = call("qk_get_packet_capture_fields u16@0=2 u32@8=0");
    ASSERT_EQ(f.status, 0u);
    EXPECT_EQ(f.buf1[6], 1);
    // The port number is little-endian at offset 2, the place the setting call above wrote it to.
    EXPECT_EQ(f.buf1[2] | f.buf1[3] << 8, (int)ltl[1]);
    ASSERT_TRUE(ping(0, 3)) << hostproc::hostlog();
    // Entries are read only while the log is stopped.
    EXPECT_EQ(call("qk_get_packet_entry out=300").status, 1u);
    // Stops the log first, which the reads below require, and then turns the capture off.
    calls("qk_set_packet_log key=2 u64@0=0\nqk_set_packet_capture_fields key=0 u16@0=12 u16@6=3 u32@8=0\n");

    dpcall::result info = call("qk_get_packet_log_info out=56");
    ASSERT_EQ(info.status, 0u);
    EXPECT_EQ(u32_at(info.buf1, 8), 0u);
    EXPECT_EQ(u32_at(info.buf1, 4), 88u);
    // Three echo requests are each recorded twice, entering from VM 1 and leaving to VM 2. The
    // replies pass neither captured point, and other frames from VM 1 may add to the six.
    EXPECT_GE(u64_at(info.buf1, 16), 6u);

    std::vector<frame> all = entries(), in, out;
    for (const frame &e : all)
        (e.point == 1 ? in : out).push_back(e);
    for (const frame &e : in)
        EXPECT_EQ(e.src_ltl, ltl[0]);
    for (const frame &e : out) {
        EXPECT_EQ(e.point, 2);
        EXPECT_EQ(e.dst_ltl, ltl[1]);
    }
    std::string dir = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/in.pcap");
    ASSERT_TRUE(write_pcap(dir + "/in.pcap", in));
    ASSERT_TRUE(write_pcap(dir + "/out.pcap", out));
    for (const std::string name : {"in", "out"}) {
        std::string p = dir + "/" + name + ".pcap";
        // Picks the echo requests only, so further frames in the capture do not disturb the
        // expected three lines.
        std::string requests = output_of("tshark -r " + p + " -Y 'icmp.type==8' -T fields -e eth.src -e ip.dst 2>/dev/null");
        std::string want = std::string(VM_MAC[0]) + "\t" + VM_IP[1] + "\n";
        EXPECT_EQ(requests, want + want + want) << name;
        std::string caps = output_of("capinfos -c -M " + p + " 2>/dev/null");
        // Counts all frames, to show that capinfos reads the file through to its last record.
        EXPECT_NE(caps.find("Number of packets:   " + std::to_string(name == "in" ? in.size() : out.size())),
                  std::string::npos)
            << caps;
    }
}

}  // namespace
