// hswpkt on a running hswhost: a VM on a tap in a namespace sends frames
// that python3-scapy builds; the ingress capture of its port records them;
// the exports are read by capinfos, tshark and tcpdump, and the filters
// select what tcpdump selects on the same frames. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpa_call.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_pkt_display.h"
#include "hsw_rcli.h"
#include "netns.h"
#include "raw_socket.h"
#include "syshost.h"

namespace {

// Drives the hswpkt command against a live host and checks its captures with independent tools.
// scapy_pcap writes known frames to a pcap, send plays them from the VM's namespace into the tap
// and waits for the log to settle, and the tests then read the log through show, display and pcap
// export. Expected results come from the pcap that was sent, read by tcpdump or computed from the
// frame sizes. The usual order is size, capture, start, send, stop and then export, because start
// begins a new log.
constexpr const char *VM_MAC = "02:00:00:70:00:01";
// The command strings in the tests spell port 50 out, and the expected display lines spell out
// VLAN 10, so a change here has to be made there too.
constexpr uint32_t VM_LTL = 50, VM_VLAN = 10;

// A command's standard output (with its errors when merge).
std::string run(const std::string &cmd, bool merge = false)
{
    std::string out;
    FILE *p = popen((cmd + (merge ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The exit status is dropped: callers judge a command by its text, and one that could not be
    // started gives an empty string.
    pclose(p);
    return out;
}

// Errors are merged into the output because many tests look for the message of a refused command.
std::string hswpkt(const std::string &args)
{
    return run(hostproc::build_dir() + "/bin/hswpkt " + args, true);
}

// Moves on by one character after each hit, so overlapping matches count as well.
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The frames of a little-endian microsecond pcap file.
std::vector<std::vector<uint8_t>> pcap_frames(const std::string &path)
{
    std::string all = slurp(path);
    std::vector<std::vector<uint8_t>> frames;
    // Starts behind the 24-byte file header without looking at it. An empty or shorter file fails
    // the loop's first test and gives no frames.
    size_t off = 24;
    while (off + 16 <= all.size()) {
        uint32_t incl;
        memcpy(&incl, all.data() + off + 8, 4);
        // Steps over the 16-byte record header, whose captured length was read at offset 8. With a
        // 60-byte frame the first record takes 24 to 99 and the next header starts at 100.
        off += 16;
        if (off + incl > all.size())
            break;
        frames.emplace_back(all.begin() + (long)off, all.begin() + (long)(off + incl));
        off += incl;
    }
    return frames;
}

// Builds the frames of a Python expression (a list of scapy packets) into
// a pcap file, padded to 60 bytes as the tap pads them.
bool scapy_pcap(const std::string &path, const std::string &frames)
{
    std::string py = path + ".py";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python opens it. A 42-byte ARP frame gets 18 bytes of padding; without that, the sent
    // file and the capture would differ.
    std::ofstream(py) << "from scapy.all import *\nVM='" << VM_MAC << "'\nframes = " << frames << "\n"
                      << "frames = [f if len(f) >= 60 else f / Padding(bytes(60 - len(f))) for f in frames]\n"
                      << "wrpcap('" << path << "', frames)\n";
    return netns::run("/usr/bin/python3 " + py + " >/dev/null 2>&1") == 0;
}

// Fixture with one VM on one access port. SetUp leaves the capture itself alone, so each test sets
// the size and the filter it needs.
class HswpktCapture : public syshost::host_test {
protected:
    std::string vm, tap, tmp;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string t = syshost::missing_tool({"tshark", "capinfos", "tcpdump", "/usr/bin/python3"}); !t.empty())
            GTEST_SKIP() << t << " is not installed";
        // tshark and the others are looked up by name, but scapy is a Python module and can only
        // be tested by importing it.
        if (netns::run("/usr/bin/python3 -c 'import scapy.all' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "/usr/bin/python3 has no scapy";
        vm = net.add_namespace("pk");
        ASSERT_FALSE(vm.empty());
        tap = net.name("pt");
        std::vector<std::string> args = {"--switch", "dvs1 size=64"};
        auto o = syshost::vnic("vm0", tap, vm, VM_MAC);
        args.insert(args.end(), o.begin(), o.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        // No IPv6: the VM's kernel would send solicitations and reports of
        // its own into the counted captures.
        ASSERT_EQ(net.in(vm, "sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1"), 0);
        // The tap comes up after IPv6 is switched off, since the kernel would start sending as
        // soon as the link is up.
        ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap, VM_MAC));
        // The bridge domain is set up first, then the port's access VLAN, and only then is the
        // port added to the domain's list.
        calls(syshost::bridge_domain_script(VM_VLAN));
        calls(syshost::access_script(VM_LTL, VM_VLAN));
        calls("qk_add_bd_port key=" + std::to_string(hwbd_of(VM_VLAN)) + " u32@0=" + std::to_string(VM_LTL));
        // The last part of the path only stands for a file; what the tests need is the directory
        // /tmp/pcap.
        hsw_host_mkdirs("/tmp/pcap/x");
        tmp = hsw_host_path("/tmp/pcap");
    }

    // The log's total entries, from show info.
    long total_entries()
    {
        std::string out = hswpkt("show info");
        size_t at = out.find("Total Packet Entries  : ");
        // The label is 24 characters long, so the number starts right behind it. The -1 for a
        // missing label keeps a failed command apart from an empty log.
        return at == std::string::npos ? -1 : atol(out.c_str() + at + 24);
    }
    // Sends the frames of a pcap from the VM, then waits until the log holds
    // at least expect entries (all of them by default) and stays still.
    void send(const std::string &pcap, long expect = -1)
    {
        std::vector<std::vector<uint8_t>> frames = pcap_frames(pcap);
        ASSERT_FALSE(frames.empty()) << pcap;
        // Read before anything is sent, because the wait below measures growth and the log may
        // already hold entries.
        long start = total_entries();
        bool sent = false;
        // setns moves only the calling thread to another network namespace. A thread that ends
        // after sending leaves the test itself, and the commands it runs later, in the original
        // one.
        std::thread t([&] {
            int nsfd = open(("/var/run/netns/" + vm).c_str(), O_RDONLY | O_CLOEXEC);
            // Returning here leaves sent false, which the assertion after the join reports.
            if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0)
                return;
            // The thread stays in the namespace after the descriptor is closed.
            close(nsfd);
            netns::raw_socket s(tap);
            sent = s.fd() >= 0;
            // Paced: the tap's queue to the host is short.
            for (const auto &f : frames) {
                // Once one send has failed, the remaining frames are not tried and the result
                // stays false.
                sent = sent && s.send(f);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // sent is shared without a lock, so it may be read only after the join.
        t.join();
        ASSERT_TRUE(sent);
        if (expect < 0)
            expect = (long)frames.size();
        // No reading of total_entries gives -2, so the first poll can never count as stable.
        long last = -2;
        // Ends when enough entries have arrived and three readings in a row agree. After 100 polls
        // it gives up without failing, and the caller's own check of the log then shows what is
        // missing.
        for (int stable = 0, i = 0; i < 100; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            long now = total_entries();
            stable = now == last ? stable + 1 : 0;
            last = now;
            if (now - start >= expect && stable >= 2)
                break;
        }
    }
    // Frames of a pcap as tcpdump prints them in hex, without time stamps.
    static std::string tcpdump_hex(const std::string &pcap, const std::string &expr = "")
    {
        // -t leaves out the time, which differs between the sent file and the capture, and -xx
        // prints the link header too, so equal text means equal bytes. The expression is put in
        // single quotes and must not contain any.
        return run("tcpdump -r " + pcap + " -t -n -xx " + (expr.empty() ? "" : "'" + expr + "'") +
                   "");
    }
};

// Frames of known sizes: an experimental EtherType with numbered payloads.
std::string sized_frames(const std::vector<int> &sizes)
{
    // Each size includes the 14-byte Ethernet header and must not be smaller. Sizes 60 and 64 give
    // 46 bytes of 0 and 50 bytes of 1, so the payload tells which frame an entry came from.
    std::string s = "[";
    for (size_t i = 0; i < sizes.size(); i++)
        s += "Ether(src=VM, dst='02:00:00:70:00:02', type=0x88b5)/Raw(bytes([" + std::to_string(i) +
             "]) * " + std::to_string(sizes[i] - 14) + "),";
    return s + "]";
}

TEST_F(HswpktCapture, ExportedCaptureReadsInCapinfosAndTshark)
{
    // From the shortest frame the padding leaves alone to a full 1514-byte one; all of them fit in
    // the 1600-byte capture size set below.
    const std::vector<int> sizes = {60, 64, 100, 333, 512, 1000, 1514};
    std::string sent = tmp + "/sent.pcap";
    ASSERT_TRUE(scapy_pcap(sent, sized_frames(sizes)));
    EXPECT_NE(hswpkt("size capture 1600").find("Set Packet Capture Size to 1600 bytes"), std::string::npos);
    // The test's frames only: the port table's MAC-move announcements enter
    // on the same port in its first half minute.
    EXPECT_NE(hswpkt("capture ingress ltl 50 filter ether proto 0x88b5")
                  .find("Successfully set packet capture specification"),
              std::string::npos);
    EXPECT_NE(hswpkt("start").find("Started log"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(send(sent));
    EXPECT_NE(hswpkt("stop").find("Suspended log"), std::string::npos);
    // Exact equality, which the filter on the test's own EtherType makes possible.
    ASSERT_EQ(total_entries(), (long)sizes.size()) << hostproc::hostlog();

    std::string out = hswpkt("pcap export " + tmp + "/t");
    EXPECT_NE(out.find("Export Complete!"), std::string::npos) << out;
    // The seven sizes add up to 3583 bytes. That total also shows that no frame was cut, since it
    // counts the original lengths of all of them.
    std::string info = run("capinfos -c -d -o " + tmp + "/t.pcap");
    long sum = 0;
    for (int s : sizes)
        sum += s;
    EXPECT_NE(info.find("Number of packets:   " + std::to_string(sizes.size())), std::string::npos) << info;
    EXPECT_NE(info.find("Data size:           " + std::to_string(sum) + " bytes"), std::string::npos) << info;
    EXPECT_NE(info.find("Strict time order:   True"), std::string::npos) << info;
    // Every frame as sent, byte for byte.
    EXPECT_EQ(tcpdump_hex(tmp + "/t.pcap"), tcpdump_hex(sent));
    // Nothing was cut at 1600 bytes, so both lengths are the same in each line, for example 333
    // and 333.
    std::string lens = run("tshark -r " + tmp + "/t.pcap -T fields -e frame.len -e frame.cap_len -e eth.type");
    std::string want;
    for (int s : sizes)
        want += std::to_string(s) + "\t" + std::to_string(s) + "\t0x88b5\n";
    EXPECT_EQ(lens, want);

    // A second export appends.
    EXPECT_NE(hswpkt("pcap export " + tmp + "/t").find("Export Complete!"), std::string::npos);
    // Seven frames from each export make 14. The log still holds the same entries, as an export
    // does not use them up.
    EXPECT_NE(run("capinfos -c " + tmp + "/t.pcap").find("Number of packets:   " + std::to_string(2 * sizes.size())),
              std::string::npos);

    // A file that is not this capture's pcap, and a link, are left alone.
    std::ofstream(tmp + "/notes.pcap") << "not a capture\n";
    // The command is given the name without its suffix and works on notes.pcap.
    out = hswpkt("pcap export " + tmp + "/notes");
    EXPECT_NE(out.find("is not a pcap file of this capture"), std::string::npos) << out;
    EXPECT_EQ(slurp(tmp + "/notes.pcap"), "not a capture\n");
    // The link points to the text file, so the comparison after the export also shows that nothing
    // was written through it.
    ASSERT_EQ(symlink((tmp + "/notes.pcap").c_str(), (tmp + "/link.pcap").c_str()), 0);
    out = hswpkt("pcap export " + tmp + "/link");
    EXPECT_NE(out.find("is a symbolic link"), std::string::npos) << out;
    EXPECT_EQ(slurp(tmp + "/notes.pcap"), "not a capture\n");

    // At 64 bytes a record keeps 64 and the frame's length; a file of the
    // other snap length is not appended to.
    EXPECT_NE(hswpkt("size capture 64").find("Set Packet Capture Size to 64 bytes"), std::string::npos);
    // The list expected from t64.pcap has only this run's seven frames, so the entries of the
    // first run must be gone by now.
    hswpkt("start");
    ASSERT_NO_FATAL_FAILURE(send(sent));
    hswpkt("stop");
    EXPECT_NE(hswpkt("pcap export " + tmp + "/t").find("is not a pcap file of this capture"), std::string::npos);
    EXPECT_NE(hswpkt("pcap export " + tmp + "/t64").find("Export Complete!"), std::string::npos);
    lens = run("tshark -r " + tmp + "/t64.pcap -T fields -e frame.len -e frame.cap_len");
    want.clear();
    // The 60-byte frame is kept whole as 60 and 60, while the longest one reads 1514 and 64.
    for (int s : sizes)
        want += std::to_string(s) + "\t" + std::to_string(s < 64 ? s : 64) + "\n";
    EXPECT_EQ(lens, want);
    EXPECT_NE(run("capinfos -l " + tmp + "/t64.pcap").find("Packet size limit:   file hdr: 64 bytes"),
              std::string::npos);

    // Sizes the log cannot keep are refused; the log keeps its size.
    out = hswpkt("size capture 1601");
    EXPECT_EQ(out.find("Set Packet Capture Size"), std::string::npos) << out;
    EXPECT_NE(hswpkt("show info").find("     Packet Capture Size  : 64\n"), std::string::npos);
}

// At capture size 0 an entry keeps the packet's information alone: display
// shows it without payload and the export has a record of no bytes with the
// frame's length, as tshark reads it.
TEST_F(HswpktCapture, SizeZeroKeepsThePacketInformation)
{
    // Three different lengths, none of them cut or padded on the way, so the length column
    // identifies each entry.
    const std::vector<int> sizes = {60, 100, 333};
    std::string sent = tmp + "/sent0.pcap";
    ASSERT_TRUE(scapy_pcap(sent, sized_frames(sizes)));
    EXPECT_NE(hswpkt("size capture 0").find("Set Packet Capture Size to 0 bytes"), std::string::npos);
    EXPECT_NE(hswpkt("capture ingress ltl 50 filter ether proto 0x88b5").find("Successfully"), std::string::npos);
    hswpkt("start");
    ASSERT_NO_FATAL_FAILURE(send(sent));
    hswpkt("stop");
    ASSERT_EQ(total_entries(), (long)sizes.size()) << hostproc::hostlog();

    std::string out = hswpkt("display brief all");
    EXPECT_EQ(count_of(out, " Not captured"), sizes.size()) << out;
    // Entries count from 0, so entry 1 is the second frame: source port 50, VLAN 10 and 100 bytes
    // long.
    EXPECT_NE(out.find("     1       50    10     100   Not captured"), std::string::npos) << out;
    out = hswpkt("display detail entry 2");
    EXPECT_NE(out.find("          Bytes Captured   :  0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("              Source LTL   : 50\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" Payload :"), std::string::npos) << out;

    EXPECT_NE(hswpkt("pcap export " + tmp + "/t0").find("Export Complete!"), std::string::npos);
    // The length on the wire is kept although no byte is, so the first line reads 60 and 0.
    std::string lens = run("tshark -r " + tmp + "/t0.pcap -T fields -e frame.len -e frame.cap_len");
    std::string want;
    for (int s : sizes)
        want += std::to_string(s) + "\t0\n";
    EXPECT_EQ(lens, want) << run("tshark -r " + tmp + "/t0.pcap", true);

    // Fourteen captured bytes are the brief form's payload.
    EXPECT_NE(hswpkt("size capture 14").find("Set Packet Capture Size to 14 bytes"), std::string::npos);
    hswpkt("start");
    ASSERT_NO_FATAL_FAILURE(send(sent));
    hswpkt("stop");
    ASSERT_EQ(total_entries(), (long)sizes.size()) << hostproc::hostlog();
    out = hswpkt("display brief all");
    EXPECT_EQ(count_of(out, " Not captured"), 0u) << out;
    // Fourteen bytes are exactly the Ethernet header: two addresses and the type 88 b5, with which
    // each line must therefore end.
    EXPECT_EQ(count_of(out, "88 b5 \n"), sizes.size()) << "the 14 bytes end with the Ethernet type: " << out;
}

TEST_F(HswpktCapture, DisplayShowsTheEntriesAndCaptureResumes)
{
    // Entry n is 60 + 10 * n bytes long, which lets the checks below recognise an entry by its
    // length.
    const std::vector<int> sizes = {60, 70, 80, 90, 100, 110};
    std::string sent = tmp + "/sent.pcap";
    ASSERT_TRUE(scapy_pcap(sent, sized_frames(sizes)));
    hswpkt("size capture 1600");
    hswpkt("capture ingress ltl 50");
    hswpkt("start");
    ASSERT_NO_FATAL_FAILURE(send(sent));
    ASSERT_EQ(total_entries(), 6);

    // While capture runs: each display pauses and resumes it.
    std::string out = hswpkt("display brief last 3");
    // The last three of entries 0 to 5 are 3, 4 and 5. Entry 3 is the 90-byte frame checked next,
    // and the brief form prints its 14 header bytes.
    EXPECT_EQ(count_of(out, " Entry  Src-LTL  VLAN  Length  Payload\n"), 3u) << out;
    EXPECT_NE(out.find("     3       50    10      90  02 00 00 70 00 02 02 00 00 70 00 01 88 b5 \n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("     5       50    10     110  "), std::string::npos) << out;
    EXPECT_NE(hswpkt("show info").find("Enabled  : Yes"), std::string::npos);
    // More than the log holds: from the oldest.
    out = hswpkt("display brief last 25");
    // Asking for 25 shows the six that exist.
    EXPECT_EQ(count_of(out, " Entry  Src-LTL  VLAN  Length  Payload\n"), 6u) << out;

    out = hswpkt("display detail entry 2");
    EXPECT_NE(out.find(" ********************** Entry 2 *************************\n"), std::string::npos) << out;
    EXPECT_NE(out.find("           Capture Stage   : Ingress\n"), std::string::npos) << out;
    EXPECT_NE(out.find("              Source LTL   : 50\n"), std::string::npos) << out;
    EXPECT_NE(out.find("                    Type   : 0x88b5\n"), std::string::npos) << out;
    // The sixteen bytes of the first line are the 14-byte header and two payload bytes, both 02
    // because the payload repeats the frame's number.
    EXPECT_NE(out.find("    00000: 02 00 00 70 00 02 02 00 00 70 00 01 88 b5 02 02\n"), std::string::npos) << out;
    EXPECT_NE(out.find("          Bytes Captured   :  80\n"), std::string::npos) << out;
    // The time stamp: month to seconds and six digits of microseconds.
    const std::string stamp = "               Timestamp   :  ";
    size_t at = out.find(stamp);
    ASSERT_NE(at, std::string::npos) << out;
    std::string when = out.substr(at + stamp.size(), out.find('\n', at) - at - stamp.size());
    // Fifteen characters for month, day and time, a dot at index 15 and six digits from index 16
    // make 22.
    ASSERT_EQ(when.size(), 22u) << when;
    EXPECT_EQ(when[15], '.') << when;
    EXPECT_EQ(when.substr(16).find_first_not_of("0123456789"), std::string::npos) << when;
    EXPECT_NE(hswpkt("show info").find("Enabled  : Yes"), std::string::npos);

    // An export resumes it too.
    EXPECT_NE(hswpkt("pcap export " + tmp + "/run").find("Export Complete!"), std::string::npos);
    EXPECT_NE(hswpkt("show info").find("Enabled  : Yes"), std::string::npos);

    // A display's selection words do not touch the capture or its filter.
    EXPECT_NE(hswpkt("capture ingress ltl 50 filter ether proto 0x88b5").find("Successfully"), std::string::npos);
    hswpkt("display brief ingress ltl 16");
    // The display above named port 16, yet the capture must still carry the filter set for port
    // 50.
    EXPECT_NE(hswpkt("show capture info").find("    Filter : ether proto 0x88b5 \n"), std::string::npos);

    // The remote command line: refused while capturing, then five entries
    // a page with the cookie of the last.
    ASSERT_EQ(qk_dpa_api_init(), 0);
    // Calls the command's handler in this process, as a remote caller would. The handler takes a
    // writable char pointer, hence the copy, which holds up to 255 characters. The shared buffer
    // is emptied first so that an earlier answer cannot show through, and flag and pointer are put
    // back before the text is returned.
    auto remote = [](const char *cmd, int (*handler)(char *) = hsw_pkt_cmd_display) {
        char text[256];
        snprintf(text, sizeof text, "%s", cmd);
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_buffer[0] = '\0';
        handler(text);
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        return std::string(hsw_rcli_buffer);
    };
    // The capture is still running at this point; the stop that follows is what lets the same
    // command through.
    EXPECT_EQ(remote("brief all"), "Need to stop hswpkt before show all/show last n\n");
    hswpkt("stop");
    out = remote("brief all");
    // The first page holds entries 0 to 4, and the number left in hsw_rcli_more_output is the last
    // one shown. Passing it back as the cookie yields entry 5 alone, after which the value is 0
    // because nothing remains.
    EXPECT_EQ(count_of(out, " Entry  Src-LTL  VLAN  Length  Payload\n"), 5u) << out;
    EXPECT_NE(out.find("     4       50"), std::string::npos);
    EXPECT_EQ(hsw_rcli_more_output, 4u);
    out = remote("brief all cookie 4");
    EXPECT_EQ(count_of(out, " Entry  Src-LTL  VLAN  Length  Payload\n"), 1u) << out;
    EXPECT_NE(out.find("     5       50"), std::string::npos);
    EXPECT_EQ(hsw_rcli_more_output, 0u);
    // The daemon's standard output is not the operator's.
    EXPECT_EQ(remote("-", hsw_pkt_cmd_pcap), "Can't use '-' as name of file.\n");
    // Pairs with the init call above. The handlers need it in this process, while the hswpkt runs
    // are processes of their own.
    qk_dpa_api_exit();
}

TEST_F(HswpktCapture, LogControlCommands)
{
    EXPECT_NE(hswpkt("show info").find(" Stop After Packet Entry  : Not Specified\n"), std::string::npos);
    EXPECT_EQ(hswpkt("start"), "Started log\n");
    EXPECT_EQ(hswpkt("stop 1"), "Will suspend log after next 1 entries\n");
    // A second count replaces the first: show info then says 10, not 11.
    EXPECT_EQ(hswpkt("stop 10"), "Will suspend log after next 10 entries\n");
    EXPECT_NE(hswpkt("show info").find(" Stop After Packet Entry  : 10\n"), std::string::npos);
    EXPECT_EQ(hswpkt("stop"), "Suspended log\n");
    // Resume, unlike start, has its own message; show info must then report the log as enabled
    // again.
    EXPECT_EQ(hswpkt("resume"), "Resumed log\n");
    EXPECT_NE(hswpkt("show info").find("                 Enabled  : Yes\n"), std::string::npos);
    EXPECT_EQ(hswpkt("clear"), "Cleared log\n");
    // Without a number the command goes back to 88 bytes.
    EXPECT_EQ(hswpkt("size capture"), "Set Packet Capture Size to 88 bytes\n");
    // The label is 28 characters long. If it is missing the result is 0, which the check that
    // small is above zero catches before the division can mean anything.
    auto available = [] {
        std::string out = hswpkt("show info");
        size_t at = out.find("Available Packet Entries  : ");
        return at == std::string::npos ? 0L : atol(out.c_str() + at + 28);
    };
    // A size out of range is not refused but moved to the nearest limit: 1 becomes 0x400000, and
    // 0x4000000 becomes 0x2000000.
    EXPECT_EQ(hswpkt("size buffer 1"), "Set to minimum size - 0x400000\n");
    long small = available();
    EXPECT_EQ(hswpkt("size buffer 0x4000000"), "Set to maximum size - 0x2000000\n");
    // Eight times the room of the 4 MiB buffer.
    EXPECT_GT(small, 0);
    // 0x2000000 divided by 0x400000 is 8. The small tolerance leaves room for buffer space that
    // does not divide evenly into entries, and the casts keep the fraction.
    EXPECT_NEAR((double)available() / (double)small, 8.0, 0.01);
    EXPECT_EQ(hswpkt("logging enable"), " Packet Logging to hswlog Enabled successfully\n");
    // The bare word switches logging off; any word the command does not know is a syntax error, as
    // the next check shows.
    EXPECT_EQ(hswpkt("logging"), " Packet Logging to hswlog Disabled successfully\n");
    EXPECT_EQ(hswpkt("logging sometimes"),
              "Invalid Syntax. Please type hswpkt help to view syntax\nhswpkt: logging sometimes: failed (-1)\n");
}

TEST_F(HswpktCapture, CaptureStateCommands)
{
    // The answer is overwritten at once; what counts is the state that show capture info reports.
    std::string out = hswpkt("capture ingress ltl 50");
    out = hswpkt("show capture info");
    EXPECT_NE(out.find(" Stage : Ingress\n     LTL : 50\n    VLAN : Unspecified \n    Filter : Unspecified \n"),
              std::string::npos)
        << out;
    // A port by its short interface name: the VM's as Veth5.
    calls("qk_set_port_veth_if_index key=50 u32@0=" + std::to_string(28u << 24 | 4u << 4));
    // The name is accepted in lower case. The index set above carries 4, one less than the
    // interface number, from bit 4 upward, and the capture must resolve it to port 50.
    EXPECT_NE(hswpkt("capture drop interface veth5").find("Successfully"), std::string::npos);
    EXPECT_NE(hswpkt("show capture info").find(" Stage : Drop\n     LTL : 50\n"), std::string::npos);
    // No port was given the index of Veth9, so the name has to be refused and not taken as a
    // capture on all ports.
    EXPECT_NE(hswpkt("capture drop interface Veth9").find("Wrong interface name"), std::string::npos);
    // An uplink past the last is no port (not "every port").
    out = hswpkt("capture egress interface vmnic40");
    EXPECT_NE(out.find("Wrong interface name"), std::string::npos) << out;
    // The refused command must not have left an egress capture behind.
    EXPECT_EQ(hswpkt("show capture info").find("Egress"), std::string::npos);
    // The VLAN is given before the interface, an order the command accepts. Here vmnic1 resolves
    // to port 19, and both values must be kept.
    EXPECT_NE(hswpkt("capture egress vlan 231 interface vmnic1").find("Successfully"), std::string::npos);
    EXPECT_NE(hswpkt("show capture info").find(" Stage : Egress\n     LTL : 19\n    VLAN : 231\n"), std::string::npos);
    // An LTL with a VNID: the segment is kept with the port.
    EXPECT_NE(hswpkt("capture egress vnid 5000 ltl 20").find("Successfully"), std::string::npos);
    out = hswpkt("show capture info");
    EXPECT_NE(out.find(" Stage : Egress\n     LTL : 20\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    VNID : 5000\n"), std::string::npos) << out;

    // AIPC needs 88 bytes a record.
    hswpkt("size capture 66");
    out = hswpkt("capture aipc");
    EXPECT_EQ(out, "Warning : Packet Capture Size is less than 88 bytes\n"
                   "AIPC Capture Not Started. Please set capture size to a \n"
                   "value greater than or equal to 88 bytes so as to capture AIPC packets .\n");
    EXPECT_EQ(hswpkt("show capture info").find("Aipc"), std::string::npos);

    out = hswpkt("cancel capture all");
    EXPECT_EQ(out, "Cancelling all the filters. \nSuccessfully disabled packet Capture Specification \n");
    // With no stage left the command prints nothing at all.
    EXPECT_EQ(hswpkt("show capture info"), "");
}

// One bad filter or capture command: its line, and nothing changes.
struct bad_case {
    const char *args;
    // Looked for as a part of the output, so the text around it is free to vary.
    const char *line;
};

TEST_F(HswpktCapture, RefusedFiltersLeaveCaptureAndFilterAsTheyWere)
{
    // A capture with a filter has to be in place first. Against an empty state, a bad command that
    // cleared everything would go unnoticed.
    ASSERT_NE(hswpkt("capture ingress ltl 50 filter src host 10.1.1.1").find("Successfully"), std::string::npos);
    const std::string before = hswpkt("show capture info");
    ASSERT_NE(before.find("    Filter : src host 10.1.1.1 \n"), std::string::npos) << before;
    // Covers missing operands, values just out of range such as port 0 and IP protocol 256, ranges
    // given upside down, and filters or arguments where they are not accepted.
    const bad_case cases[] = {
        {"ingress ltl 50 filter src", ":  Invalid filter: src NULL "},
        {"ingress ltl 50 filter src net 10.0.0.0", "Please type hswpkt help to view syntax"},
        {"ingress ltl 50 filter port 0", ": Invalid parameter 0 specified "},
        {"ingress ltl 50 filter ether proto 0", ": Invalid parameter 0 specified "},
        {"ingress ltl 50 filter ip proto 256", ": Invalid parameter 256 specified "},
        {"ingress ltl 50 filter and", ": Invalid filter parameter specified "},
        {"ingress ltl 50 filter portrange 90 80", ": Format: Lower-port  Higher-port "},
        {"ingress ltl 50 filter hostrange 10.0.0.9 10.0.0.1", ": Format: lower_ip_address higher_ip_address "},
        {"all-stages ltl 50 filter port 80", ": Filter cannot be set on all-stages"},
        {"span filter src host 1.1.1.1",
         "Filter cannot be set only on a stage. Mention either of ltl or vlan arguments. "},
        {"ingress ltl 16 vlan 5", "vlan argument unexpected after ltl."},
    };
    for (const bad_case &c : cases) {
        std::string out = hswpkt(std::string("capture ") + c.args);
        EXPECT_NE(out.find(c.line), std::string::npos) << c.args << "\n" << out;
        EXPECT_NE(out.find("Please type hswpkt help to view syntax"), std::string::npos) << c.args;
        // The whole state text is compared after each case. As it is never reset in between, a
        // change made by one case also fails the ones after it.
        EXPECT_EQ(hswpkt("show capture info"), before) << c.args;
    }
}

// The filters against tcpdump's on the same frames: the captured frames
// equal what tcpdump selects with the expression of the same meaning.
TEST_F(HswpktCapture, FiltersSelectWhatTcpdumpSelects)
{
    // Chosen so that the filters can go wrong visibly: the same ports occur over IPv4 and IPv6,
    // the same addresses in IPv4 and ARP, and there are broadcast, multicast and unicast frames
    // from 60 bytes to well over 1000.
    const char *mixed = R"([
 Ether(src=VM, dst='02:00:00:70:00:02')/IP(src='10.1.1.1', dst='10.1.1.2', id=1)/TCP(sport=1000, dport=80),
 Ether(src=VM, dst='02:00:00:70:00:02')/IP(src='10.1.1.2', dst='10.1.1.3', id=2)/UDP(sport=1500, dport=53)/Raw(b'q'*40),
 Ether(src=VM, dst='02:00:00:70:00:03')/IP(src='10.1.1.3', dst='10.1.1.1', id=3)/ICMP()/Raw(b'p'*600),
 Ether(src=VM, dst='ff:ff:ff:ff:ff:ff')/ARP(psrc='10.1.1.1', pdst='10.1.1.9', hwsrc=VM),
 Ether(src=VM, dst='02:00:00:70:00:02')/ARP(op=2, psrc='10.1.1.1', pdst='10.1.1.2', hwsrc=VM),
 Ether(src=VM, dst='33:33:00:00:00:01')/IPv6(src='fe80::1', dst='ff02::1')/UDP(sport=1000, dport=80),
 Ether(src=VM, dst='02:00:00:70:00:02')/IPv6(src='fe80::1', dst='fe80::2')/TCP(sport=80, dport=1000),
 Ether(src=VM, dst='ff:ff:ff:ff:ff:ff')/IP(src='10.1.1.5', dst='10.1.1.255', id=4)/UDP(sport=68, dport=67)/Raw(b'b'*300),
 Ether(src=VM, dst='01:00:5e:00:00:fb')/IP(src='10.1.1.6', dst='224.0.0.251', id=5)/UDP(sport=5353, dport=5353),
 Ether(src=VM, dst='01:00:5e:01:02:03')/IP(src='10.1.1.7', dst='239.1.2.3', id=6)/UDP(sport=2000, dport=2001)/Raw(b'm'*900),
 Ether(src=VM, dst='03:00:00:00:00:01', type=0x88b5)/Raw(b'e'*50),
 Ether(src=VM, dst='ff:ff:ff:ff:ff:ff', type=0x88b5)/Raw(b'f'*50),
 Ether(src='02:00:00:70:00:09', dst='02:00:00:70:00:01')/IP(src='10.1.2.1', dst='10.1.1.9', id=7)/TCP(sport=443, dport=2500),
 Ether(src=VM, dst='02:00:00:70:00:09')/IP(src='10.1.1.9', dst='10.1.2.1', id=8)/TCP(sport=2500, dport=443)/Raw(b'x'*1400),
 Ether(src=VM, dst='02:00:00:70:00:02')/IP(src='10.1.1.1', dst='10.1.1.2', id=9)/UDP(sport=999, dport=1999)/Raw(b'y'*90),
 Ether(src=VM, dst='02:00:00:70:00:02')/IP(src='10.1.1.1', dst='10.1.1.2', id=10, proto=47)/Raw(b'g'*20),
])";
    std::string sent = tmp + "/mixed.pcap";
    ASSERT_TRUE(scapy_pcap(sent, mixed));
    hswpkt("size capture 1600");
    struct { const char *filter, *bpf; } cases[] = {
        {"src host 10.1.1.1", "ip and src host 10.1.1.1"},
        {"dst host 10.1.1.2", "ip and dst host 10.1.1.2"},
        {"host 10.1.1.3", "ip and host 10.1.1.3"},
        {"ether src 02:00:00:70:00:09", "ether src 02:00:00:70:00:09"},
        {"ether dst 02:00:00:70:00:02", "ether dst 02:00:00:70:00:02"},
        {"ether host 02:00:00:70:00:09", "ether host 02:00:00:70:00:09"},
        {"src port 1000", "ip and src port 1000"},
        {"dst port 80", "ip and dst port 80"},
        {"port 2500", "ip and port 2500"},
        {"src portrange 900 1600", "ip and src portrange 900-1600"},
        {"dst portrange 50 100", "ip and dst portrange 50-100"},
        {"portrange 440 450", "ip and portrange 440-450"},
        {"ip proto 17", "ip proto 17"},
        {"ether proto 2054", "ether proto 2054"},
        {"ip broadcast", "ip and ether broadcast"},
        {"ip multicast", "ip and ip multicast"},
        {"ether multicast", "ether multicast and not ether broadcast"},
        {"ether broadcast", "ether broadcast"},
        {"lesser 100", "len <= 100"},
        {"greater 500", "len > 500"},
        {"src hostrange 10.1.1.2 10.1.1.6", "ip and ip[12:4] >= 0x0a010102 and ip[12:4] <= 0x0a010106"},
        {"dst hostrange 10.1.1.3 10.1.1.9", "ip and ip[16:4] >= 0x0a010103 and ip[16:4] <= 0x0a010109"},
        {"hostrange 10.1.2.0 10.1.2.255",
         "ip and ((ip[12:4] >= 0x0a010200 and ip[12:4] <= 0x0a0102ff) or (ip[16:4] >= 0x0a010200 and ip[16:4] <= "
         "0x0a0102ff))"},
        // Several primitives mean the first.
        {"src host 10.1.1.1 dst port 1999", "ip and src host 10.1.1.1"},
    };
    // Gives each case a file of its own, because an export to an existing capture file would
    // append to it.
    int i = 0;
    for (const auto &c : cases) {
        hswpkt("clear");
        std::string out = hswpkt(std::string("capture ingress ltl 50 filter ") + c.filter);
        ASSERT_NE(out.find("Successfully set packet capture specification"), std::string::npos) << c.filter << out;
        // Worked out before sending, since the number of frames in it tells send how many entries
        // to wait for.
        std::string want = tcpdump_hex(sent, c.bpf);
        long n = 0;
        // tcpdump starts each frame with a summary line and indents the hex lines below it with a
        // tab, so the lines that do not begin with a tab are the frames. The step to the next line
        // relies on the output ending in a newline.
        for (size_t at = 0; at < want.size(); at = want.find('\n', at) + 1)
            n += want[at] != '\t';
        hswpkt("start");
        // All sixteen frames are sent, but only n of them should be recorded, so the default of
        // waiting for every frame would run to the end of the polls.
        ASSERT_NO_FATAL_FAILURE(send(sent, n));
        hswpkt("stop");
        std::string file = tmp + "/f" + std::to_string(i++);
        hswpkt("pcap export " + file);
        // An expression that selects nothing would make an empty capture look right.
        EXPECT_FALSE(want.empty()) << c.bpf;
        // The host's own MAC-move announcements (RARP) enter at the port
        // too: not part of the frames sent.
        EXPECT_EQ(tcpdump_hex(file + ".pcap", "not ether proto 0x8035"), want) << c.filter;
    }
}

}  // namespace
