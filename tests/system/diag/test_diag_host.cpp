// The daemon's diagnostics in a running hswdpa on hswhost with the four real
// modules and two uplinks on veth pairs, the test supervisor
// (tests/support/supervisor/hswsup) connected on the first: the remote
// command line, the tracker's two views and the consistency checker,
// started through the debug FIFO and through the remote command line.
// Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::CTL_VLAN;
using syshost::DPA_LTL;
using syshost::hex;
using syshost::HOST_MAC;
using syshost::SUP_MAC;
using syshost::UPLINK;
constexpr uint32_t UPLINK2 = 19, MODULE = 5;

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<uint8_t> unhex(const std::string &h)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)strtoul(h.substr(i, 2).c_str(), nullptr, 16));
    return b;
}

// A remote command line request: type 0, the line in its 240-byte field.
std::string cli_body(const std::string &line)
{
    char head[64];
    std::string out = "00000004";
    snprintf(head, sizeof head, "0013000400000000" "0016000400000000" "00140004%08x" "001500f0", (unsigned)line.size());
    out += head;
    std::string text = line + std::string(240 - line.size(), '\0');
    return out + hex(text);
}

// The TLVs of an event's "tlv=" list ("type:hex,...") in order.
std::vector<std::pair<int, std::string>> tlvs(const std::string &line)
{
    std::vector<std::pair<int, std::string>> out;
    std::string v = syshost::word_value(line, "tlv");
    std::istringstream in(v);
    for (std::string item; std::getline(in, item, ',');) {
        size_t c = item.find(':');
        if (c != std::string::npos)
            out.push_back({atoi(item.substr(0, c).c_str()), item.substr(c + 1)});
    }
    return out;
}

// A TLV16 array read from bytes: (type, value) pairs.
std::vector<std::pair<int, std::vector<uint8_t>>> tlv16(const std::vector<uint8_t> &b)
{
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    if (b.size() < 4)
        return out;
    uint32_t n = (uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
    size_t at = 4;
    for (uint32_t i = 0; i < n && at + 4 <= b.size(); i++) {
        int t = b[at] << 8 | b[at + 1], l = b[at + 2] << 8 | b[at + 3];
        out.push_back({t, std::vector<uint8_t>(b.begin() + (long)at + 4, b.begin() + (long)at + 4 + l)});
        at += 4 + (size_t)l;
    }
    return out;
}

std::string text_of(const std::vector<uint8_t> &v) { return std::string((const char *)v.data(), strnlen((const char *)v.data(), v.size())); }
uint32_t be32(const std::vector<uint8_t> &v) { return (uint32_t)v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]; }

}  // namespace

class diag_host : public syshost::sup_host_test {
protected:
    netns::veth_pair second;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "netstat", "tshark", "strace"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("dg", "dw"));
        second = net.add_veth("dx", sup_ns);
        ASSERT_FALSE(second.here.empty());
        ASSERT_NO_FATAL_FAILURE(
            start_sup_host("00:1b:21:aa:bb:51", "diag.pcap", syshost::uplink("vmnic1", second.here, "00:1b:21:aa:bb:52")));
        // The NIC listing the tracker reads at start.
        std::string bin = hsw_host_path("/tmp/diagbin/esxcfg-nics");
        hsw_host_mkdirs("/tmp/diagbin/esxcfg-nics");
        std::ofstream(bin) << "#!/bin/sh\n"
                              "echo 'Name PCI Driver Link Speed Duplex MAC MTU Description'\n"
                              "echo 'vmnic0 0000:02:00.0 e1000 Up 1000Mbps Full 00:1b:21:aa:bb:51 1500 Veth "
                              "Uplink,Zero'\n";
        ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
        setenv("PATH", (hsw_host_path("/tmp/diagbin") + ":" + getenv("PATH")).c_str(), 1);
    }

    std::string sup(const std::string &scenario, const std::string &defines, const std::string &mac = SUP_MAC)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + mac + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready " + defines + " " + dir + "/scenarios/" + scenario + ".scn 2>&1");
    }

    // One line into the debug FIFO.
    void fifo(const std::string &line)
    {
        int fd = open(hsw_host_path("/tmp/dpafifo").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
        close(fd);
    }

    std::string dpa_log() { return read_file(hsw_host_path("/scratch/log/hswdpa.log")); }

    bool wait_log(const std::string &text, size_t n, std::chrono::seconds within = 10s)
    {
        auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (count_of(dpa_log(), text) >= n)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(diag_host, the_supervisor_sees_into_the_host)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    // The second uplink is administratively down; the host is in a
    // distributed switch.
    calls("qk_set_card_dvs_status u32@0=1\n"
          "qk_set_port_admin_state key=" + std::to_string(UPLINK2) + " u32@0=0\n"
          "qk_set_port_if_index key=" + std::to_string(UPLINK) + " u32@0=0x1a000000\n"
          "qk_set_port_if_index key=" + std::to_string(UPLINK2) + " u32@0=0x1a001000\n");
    const std::string defs = "-D MODULE=" + std::to_string(MODULE) + " -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" +
                             HOST_MAC;
    auto run = std::async(std::launch::async, [&] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready([&] { return run.wait_for(0s) == std::future_status::ready; })) << run.get();
    dpa = syshost::start_hswdpa();
    ASSERT_GE(dpa, 0);
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    // Online: no supervisor connection is being set up, so checks may run.
    ev = sup("online", defs);
    ASSERT_EQ(lines_with(ev, "what=step name=online").size(), 1u) << ev;
    // For the FIFO's check, the first uplink's native VLAN has no bridge
    // domain: its host-given copy (the switch text's system VLAN, which wins
    // over the supervisor's) moved to VLAN 77, and back after the checks.
    const std::string host_copy = "qk_set_port_native_vlan key=" + std::to_string(UPLINK | 1u << 24) + " u32@0=";
    calls(host_copy + "77\n");

    // The checker through the FIFO: one local line per finding (its syslog
    // event goes to the supervisor's log, the run below shows it), also
    // after "ccheck syslog disable".
    fifo("logfile enable\n");
    fifo("ccheck trigger\n");
    const std::string down = "is administratively down. If this is not an LACP link";
    const std::string native = "Native VLAN 77 not created. All LACP and KNP PDUs on this link will be dropped";
    ASSERT_TRUE(wait_log("DPA_UPLINK_ERR ", 1)) << dpa_log();
    std::string log = dpa_log();
    EXPECT_EQ(count_of(log, "DPA_VLAN_ERR "), 1u) << log;
    EXPECT_EQ(count_of(log, down), 1u) << "the local line";
    EXPECT_EQ(count_of(log, native), 1u);
    fifo("ccheck syslog disable\n");
    fifo("ccheck trigger\n");
    ASSERT_TRUE(wait_log("DPA_UPLINK_ERR ", 2)) << dpa_log();
    EXPECT_EQ(count_of(dpa_log(), down), 2u);
    fifo("ccheck syslog enable\n");
    calls(host_copy + std::to_string(CTL_VLAN) + "\n");

    // The remote command line, the tracker's views and the checker from the
    // supervisor. The capture on the loopback (which the other tests' local
    // connections share) takes an EtherType nothing there carries, so its
    // output cannot fill the answer before the daemon stops it.
    std::string d = "-D HOST=0x0602 -D HOST_MAC=" + std::string(HOST_MAC) + " -D SECONDS=8 -D PART0=00000000";
    const char *lines[] = {"hswdpa show assert", "hswdpa help cookie 100", "hswdpa help cookie", "netstat -an",
                           "netstat -an; ls",    "hswdpa ccheck trigger",  "tshark -i lo ether proto 0x88b5", "cat$HOME"};
    for (int i = 0; i < 8; i++)
        d += " -D CLI" + std::to_string(i + 1) + "=" + cli_body(lines[i]);
    ev = sup("diag", d);
    SCOPED_TRACE(ev);
    auto answer = [&](int token) {
        char rr[32];
        snprintf(rr, sizeof rr, " rr=0x%08x ", 0x80000000u | (unsigned)token);
        std::vector<std::string> a = lines_with(ev, rr);
        return a.size() == 1 ? a[0] : std::string();
    };
    auto cli_text = [&](int token) {
        for (auto &[t, v] : tlvs(answer(token)))
            if (t == 21)
                return text_of(unhex(v));
        return std::string("(no answer)");
    };
    EXPECT_EQ(cli_text(0x41), "Assert Count: 0\n");
    std::string help = cli_text(0x42);
    EXPECT_GT(help.size(), 100u);
    EXPECT_EQ(cli_text(0x43), "Error : no cookie param sent from CPM\n");
    EXPECT_NE(cli_text(0x44).find("Active"), std::string::npos) << cli_text(0x44);
    EXPECT_EQ(cli_text(0x45), "Illegal/Unsupported command sent from CPM \n");
    EXPECT_EQ(cli_text(0x48), "Illegal/Unsupported command sent from CPM \n");
    std::string ts = cli_text(0x47);
    EXPECT_NE(ts.find("tshark stopped after 5 seconds\n"), std::string::npos) << ts;
    EXPECT_FALSE(answer(0x12).empty()) << "the daemon answers after the program was stopped";
    ASSERT_TRUE(wait_log(down, 3)) << "the remote trigger ran the checker";
    // Its events reached the supervisor's syslog service (opcode 0, SAP 52)
    // as line-card lines of severity 2.
    std::vector<std::string> syslog;
    for (const std::string &l : lines_with(ev, " dsap=52 "))
        if (l.find(" opcode=0 ") != std::string::npos) {
            size_t at = l.find(" payload=") + 9;
            syslog.push_back(text_of(unhex(l.substr(at, l.find(' ', at) - at))));
        }
    // The first FIFO run's events waited on the reliable channel until this
    // supervisor listened; the run with syslog disabled sent none (its
    // native-VLAN finding is the first run's alone).
    size_t uplink_events = 0, native_events = 0;
    for (const std::string &t : syslog) {
        EXPECT_NE(t.find(" lc_msg: <<%HSW_MGR-SLOT"), std::string::npos) << t;
        EXPECT_NE(t.find("-2-HSW_SYSLOG_CRIT>> CONSISTENCY_CHECK : "), std::string::npos) << t;
        uplink_events += t.find(down) != std::string::npos;
        native_events += t.find(native) != std::string::npos;
    }
    EXPECT_EQ(uplink_events, 2u) << ev;
    EXPECT_EQ(native_events, 1u) << ev;

    // The module view: both uplinks, names and MACs of op 68, empty driver
    // fields, the listing's description for vmnic0.
    std::vector<std::pair<int, std::string>> mv = tlvs(answer(0x51));
    ASSERT_EQ(mv.size(), 3u) << answer(0x51);
    EXPECT_EQ(mv[0], (std::pair<int, std::string>{1, "02"}));
    std::map<std::string, std::map<int, std::vector<uint8_t>>> nics;
    for (int i = 1; i < 3; i++) {
        std::map<int, std::vector<uint8_t>> rec;
        for (auto &[t, v] : tlv16(unhex(mv[(size_t)i].second)))
            rec[t] = v;
        nics[text_of(rec[4])] = rec;
    }
    ASSERT_EQ(nics.count("vmnic0"), 1u);
    ASSERT_EQ(nics.count("vmnic1"), 1u);
    EXPECT_EQ(nics["vmnic0"][5], (std::vector<uint8_t>{0x00, 0x1b, 0x21, 0xaa, 0xbb, 0x51}));
    EXPECT_EQ(nics["vmnic1"][5], (std::vector<uint8_t>{0x00, 0x1b, 0x21, 0xaa, 0xbb, 0x52}));
    EXPECT_EQ(text_of(nics["vmnic0"][6]), "");
    EXPECT_EQ(text_of(nics["vmnic0"][9]), "Veth Uplink Zero ");
    // The port agent gives an attached uplink the host Ethernet index of its
    // module and port.
    EXPECT_EQ(be32(nics["vmnic0"][3]), 0x25000000u | MODULE << 14 | 0u << 6);
    EXPECT_EQ(be32(nics["vmnic1"][3]), 0x25000000u | MODULE << 14 | 1u << 6);
    EXPECT_TRUE(answer(0x52).empty()) << "no answer in parts";

    // The fabric view: one group of index 0 with sub-groups 0 and 1.
    std::vector<std::pair<int, std::string>> fv = tlvs(answer(0x53));
    ASSERT_EQ(fv.size(), 2u) << answer(0x53) << lines_with(dpa_log(), "fabric-view").size();
    EXPECT_EQ(fv[1].first, 3);
    auto pc = tlv16(unhex(fv[1].second));
    ASSERT_EQ(pc.size(), 3u);
    auto hdr = tlv16(pc[0].second);
    ASSERT_EQ(hdr.size(), 2u);
    EXPECT_EQ(be32(hdr[0].second), 0u);
    for (int g = 0; g < 2; g++) {
        auto sg = tlv16(pc[(size_t)g + 1].second);
        ASSERT_GE(sg.size(), 4u);
        EXPECT_EQ(be32(sg[0].second), (uint32_t)g);
        EXPECT_EQ(sg[1].second, std::vector<uint8_t>{1});
    }
    EXPECT_NE(access(hsw_host_path("/var/tmp/cga_hzq_msg_soc").c_str(), F_OK), 0) << "no relay on this card";

    // A node without a connection: nothing runs (no program started, as
    // strace on the daemon shows), no answer goes out.
    std::string trace = hsw_host_path("/tmp/diag_execve.txt");
    std::string pidfile = hsw_host_path("/tmp/diag_strace.pid");
    ASSERT_EQ(hostproc::sh("(strace -f -e trace=execve,execveat -o " + trace + " -p " + std::to_string(dpa) +
                           " >/dev/null 2>&1 & echo $! > " + pidfile + ")"),
              0);
    std::this_thread::sleep_for(1s);
    ev = sup("remote-cli", "-D HOST=0x0602 -D HOST_MAC=" + std::string(HOST_MAC) + " -D SECONDS=2 -D CLI=" +
                               cli_body("netstat -an"),
             "02:5a:3d:00:00:42");
    pid_t st = (pid_t)atoi(read_file(pidfile).c_str());
    ASSERT_GT(st, 0);
    kill(st, SIGTERM);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(lines_with(ev, " rr=0x80000071 ").empty()) << ev;
    EXPECT_EQ(access(trace.c_str(), F_OK), 0) << "strace was attached";
    EXPECT_EQ(count_of(read_file(trace), "execve("), 0u) << read_file(trace);
    EXPECT_EQ(count_of(dpa_log(), "refused: not a connected supervisor"), 1u);

    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// The remote command line's programs take only checked words: each of the
// ten programs with words that would run a program, write a file or read
// one that is not the daemon's is refused with the unsupported-command
// answer and a log line (in the log file and in the answer), and nothing starts (strace on the daemon sees no
// execve, no file appears); the allowed forms of each still answer.
TEST_F(diag_host, remote_programs_take_only_checked_words)
{
    if (std::string tool = syshost::missing_tool({"ps", "ifconfig"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    ASSERT_NO_FATAL_FAILURE(configure());
    const std::string defs = "-D MODULE=" + std::to_string(MODULE) + " -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" +
                             HOST_MAC;
    auto run = std::async(std::launch::async, [&] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready([&] { return run.wait_for(0s) == std::future_status::ready; })) << run.get();
    dpa = syshost::start_hswdpa();
    ASSERT_GE(dpa, 0);
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    ev = sup("online", defs);
    ASSERT_EQ(lines_with(ev, "what=step name=online").size(), 1u) << ev;
    fifo("logfile enable\n");  // the agents' log lines into the daemon's log

    std::string mark = "/tmp/codec_cli_" + std::to_string(getpid());
    auto cli_run = [&](const std::vector<std::string> &lines, int seconds) {
        std::string d = "-D HOST=0x0602 -D HOST_MAC=" + std::string(HOST_MAC) + " -D SECONDS=" + std::to_string(seconds);
        for (size_t i = 0; i < lines.size(); i++)
            d += " -D CLI" + std::to_string(i + 1) + "=" + cli_body(lines[i]);
        std::string out = sup("remote-cli-ten", d);
        std::vector<std::string> texts;
        for (size_t i = 0; i < lines.size(); i++) {
            char rr[32];
            snprintf(rr, sizeof rr, " rr=0x%08x ", 0x80000061u + (unsigned)i);
            std::vector<std::string> a = lines_with(out, rr);
            std::string text = "(no answer)";
            if (a.size() == 1)
                for (auto &[t, v] : tlvs(a[0]))
                    if (t == 21)
                        text = text_of(unhex(v));
            texts.push_back(text);
        }
        return texts;
    };
    const std::vector<std::string> refused = {
        "strace -qq -o /dev/null /usr/bin/touch " + mark + "_strace",
        "tshark -i lo -a duration:1 -w " + mark + "_tshark.pcap",
        "cat /etc/shadow",
        "ps -p 1 /usr/bin/touch " + mark + "_ps",
        "netstat -an /usr/bin/touch " + mark + "_netstat",
        "ifconfig -a /usr/bin/touch " + mark + "_ifconfig",
        "ovs-appctl --log-file=" + mark + "_appctl version",
        "ovs-dpctl --log-file=" + mark + "_dpctl show",
        "ovs-ofctl --pidfile=" + mark + "_ofctl show br0",
        "ovs-vsctl --log-file=" + mark + "_vsctl show",
    };
    std::string trace = hsw_host_path("/tmp/codec_execve.txt");
    std::string pidfile = hsw_host_path("/tmp/codec_strace.pid");
    ASSERT_EQ(hostproc::sh("(strace -f -e trace=execve,execveat -o " + trace + " -p " + std::to_string(dpa) +
                           " >/dev/null 2>&1 & echo $! > " + pidfile + ")"),
              0);
    std::this_thread::sleep_for(1s);
    std::vector<std::string> answers = cli_run(refused, 3);
    pid_t st = (pid_t)atoi(read_file(pidfile).c_str());
    ASSERT_GT(st, 0);
    kill(st, SIGTERM);
    std::this_thread::sleep_for(300ms);
    // With the log file on, each refusal's log line is part of its answer
    // as well, with its time stamp, before the answer's own text.
    const std::string illegal = "Illegal/Unsupported command sent from CPM \n";
    for (size_t i = 0; i < refused.size(); i++) {
        const std::string &a = answers[i];
        EXPECT_TRUE(a.size() >= illegal.size() && a.compare(a.size() - illegal.size(), illegal.size(), illegal) == 0)
            << refused[i] << ": " << a;
        EXPECT_EQ(count_of(a, "DPACPMDBG_INVALID_ARG exec_sys_call: "), 1u) << refused[i] << ": " << a;
    }
    EXPECT_EQ(access(trace.c_str(), F_OK), 0) << "strace was attached";
    EXPECT_EQ(count_of(read_file(trace), "execve("), 0u) << read_file(trace);
    for (const char *what : {"_strace", "_tshark.pcap", "_ps", "_netstat", "_ifconfig", "_appctl", "_dpctl", "_ofctl",
                             "_vsctl"})
        EXPECT_NE(access((mark + what).c_str(), F_OK), 0) << mark + what;
    std::string log = dpa_log();
    EXPECT_EQ(count_of(log, "DPACPMDBG_INVALID_ARG exec_sys_call: "), refused.size()) << log;
    EXPECT_EQ(count_of(log, "refused: argument \"/etc/shadow\" not allowed"), 1u);

    // The allowed forms answer with the programs' output (the OVS tools
    // are not installed here: they answer that they could not start, or
    // their own output where they are).
    const std::vector<std::string> allowed = {
        "ps -p 1",          "netstat -an",       "ifconfig lo", "cat /scratch/log/hswdpa.log",
        "tshark -D",        "strace -V",         "ovs-appctl -t ovs-vswitchd version",
        "ovs-dpctl show",   "ovs-ofctl -V",      "ovs-vsctl --timeout=1 show",
    };
    answers = cli_run(allowed, 8);
    EXPECT_NE(answers[0].find("PID"), std::string::npos) << answers[0];
    EXPECT_NE(answers[1].find("Active"), std::string::npos) << answers[1];
    EXPECT_NE(answers[2].find("lo"), std::string::npos) << answers[2];
    EXPECT_NE(answers[3].find("dpa"), std::string::npos) << answers[3];
    EXPECT_NE(answers[4].find("lo"), std::string::npos) << answers[4];
    EXPECT_NE(answers[5].find("strace"), std::string::npos) << answers[5];
    for (size_t i = 6; i < allowed.size(); i++) {
        EXPECT_NE(answers[i], "(no answer)") << allowed[i];
        EXPECT_NE(answers[i], "Illegal/Unsupported command sent from CPM \n") << allowed[i];
    }

    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// On a cloud-gateway card (type 245) a local client takes part through the
// relay socket: a request of the supervisor reaches it with its header and
// payload and is answered at once with the payload copy; the client's frame,
// sent after a header too short to be a frame (which costs only itself),
// leaves as a notification with its opcode and SAP. Without that card type
// there is no relay socket.
TEST_F(diag_host, a_cloud_gateway_client_joins_through_the_relay)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    calls("qk_card_set_type u32@0=245\n");
    const std::string defs = "-D MODULE=" + std::to_string(MODULE) + " -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" +
                             HOST_MAC;
    auto run = std::async(std::launch::async, [&] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready([&] { return run.wait_for(0s) == std::future_status::ready; })) << run.get();
    dpa = syshost::start_hswdpa();
    ASSERT_GE(dpa, 0);
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;

    std::string sock = hsw_host_path("/var/tmp/cga_hzq_msg_soc");
    std::string ready = hsw_host_path("/tmp/relay_client.ready");
    std::string script = std::string(HSW_SOURCE_DIR) + "/tests/system/diag/relay_client.py";
    auto client = std::async(std::launch::async, [&] {
        return hostproc::sh_out("/usr/bin/python3 " + script + " " + sock + " " + ready + " 0x3c0aa 744 c0ffee 2>&1");
    });
    ev = sup("relay", "-D HOST=0x0602 -D HOST_MAC=" + std::string(HOST_MAC) +
                          " -D TIMEOUT=60 -D OPCODE=245775 -D BODY=01020304aabb -D CLIENT_OPCODE=245930 "
                          "-D CLIENT_READY=" + ready);
    std::string got = client.get();
    SCOPED_TRACE(ev);
    EXPECT_NE(got.find("frame 245775 0 0 26 01020304aabb\n"), std::string::npos) << got;
    std::vector<std::string> answer = lines_with(ev, "opcode=245775 rr=0x80000061 ");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(syshost::word_value(answer[0], "payload"), "01020304aabb");
    std::vector<std::string> note = lines_with(ev, "opcode=245930 ");
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(syshost::word_value(note[0], "dsap"), "744");
    EXPECT_EQ(syshost::word_value(note[0], "payload"), "c0ffee");

    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}
