// EVB in a running hswhost: the EVB agent (in the driver program, with the
// daemon's call channel, notification registry and timer queue) associates a
// VM port of VLAN 100 with the adjacent bridge over the uplink, a veth pair
// into the bridge's namespace where tests/support/vdp_bridge reads the ECP
// frames and VDP TLVs by their byte layout and answers; tshark decodes the
// same frames. Needs root; every namespace and interface carries the pid.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hostproc.h"
#include "host_root.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t UPLINK = 18, VM_LTL = 50, VLAN = 100;
const char *const UPLINK_MAC = "00:1b:21:ee:b0:18";
const char *const VM_MAC = "00:50:56:00:00:01";

// A child with a pipe to its standard input and one from its standard
// output and error.
struct child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string seen;

    bool start(const std::vector<std::string> &argv)
    {
        int a[2], b[2];
        if (pipe(a) != 0 || pipe(b) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(a[0], 0);
            dup2(b[1], 1);
            dup2(b[1], 2);
            close(a[1]);
            close(b[0]);
            std::vector<char *> v;
            for (const std::string &s : argv)
                v.push_back(const_cast<char *>(s.c_str()));
            v.push_back(nullptr);
            execvp(v[0], v.data());
            _exit(127);
        }
        close(a[0]);
        close(b[1]);
        in = a[1];
        out = b[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        return pid > 0;
    }
    void say(const std::string &line)
    {
        std::string l = line + "\n";
        ASSERT_EQ(write(in, l.data(), l.size()), (ssize_t)l.size());
    }
    void drain()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0)
            seen.append(buf, (size_t)n);
    }
    // Waits for a line matching re after position from: the match.
    std::string wait_for(const std::string &re, size_t from, std::chrono::milliseconds t = 10s)
    {
        auto until = std::chrono::steady_clock::now() + t;
        std::regex r(re);
        std::smatch m;
        do {
            drain();
            std::string tail = seen.substr(from);
            if (std::regex_search(tail, m, r))
                return m.str(0);
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < until);
        return "";
    }
    void stop()
    {
        if (pid <= 0)
            return;
        if (in >= 0)
            close(in);
        in = -1;
        for (int i = 0; i < 300; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        drain();
        close(out);
    }
};

class evb_host : public syshost::host_test {
protected:
    std::string br_ns, vm_ns, tap, outdir;
    netns::veth_pair wire;
    child bridge, driver;
    uint32_t bd = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, a tap and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (netns::run("/usr/bin/python3 -c 'import scapy.all' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3-scapy is not installed";
        br_ns = net.add_namespace("evbr");
        vm_ns = net.add_namespace("evvm");
        ASSERT_FALSE(br_ns.empty());
        ASSERT_FALSE(vm_ns.empty());
        wire = net.add_veth("evw", br_ns);
        ASSERT_FALSE(wire.here.empty());
        tap = net.name("evt");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (auto &o : syshost::uplink("vmnic0", wire.here, UPLINK_MAC))
            args.push_back(o);
        for (auto &o : syshost::vnic("vm0", tap, vm_ns, VM_MAC))
            args.push_back(o);
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ASSERT_NO_FATAL_FAILURE(tap_up(vm_ns, tap, VM_MAC));
        calls(syshost::bridge_domain_script(VLAN));
        bd = hwbd_of(VLAN);
        ASSERT_NE(bd, 0u);
        calls(syshost::trunk_script(UPLINK, {1, VLAN}) + syshost::access_script(VM_LTL, VLAN) +
              "qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" + std::to_string(VM_LTL));
        // The VLAN's designated receiver is the uplink.
        if (dr_port() != UPLINK)
            calls("qk_set_bd_dr key=" + std::to_string(bd) + " u32@0=" + std::to_string(UPLINK));
        ASSERT_EQ(dr_port(), UPLINK);
        outdir = hsw_host_path("/tmp/evb");
        netns::run("rm -rf " + outdir);
        hsw_host_mkdirs("/tmp/evb/x");
    }
    void TearDown() override
    {
        driver.stop();
        bridge.stop();
        if (HasFailure()) {
            fprintf(stderr, "driver:\n%s\nbridge:\n%s\nbridge.log:\n%s\nhost log:\n%s\n", driver.seen.c_str(),
                    bridge.seen.c_str(), netns::output("cat " + outdir + "/bridge.log").c_str(),
                    hostproc::hostlog().c_str());
        }
        syshost::host_test::TearDown();
    }
    // The forwarding state of a VLAN on a port (-1 when unreadable).
    int cbl(uint32_t ltl, uint32_t vlan)
    {
        dpcall::result r = call("qk_get_port_cbl_state key=" + std::to_string(ltl) + " u16@0=" + std::to_string(vlan) +
                                " u8@2=0 u8@3=0 u16@4=0 out=6");
        return r.status == 0 && r.buf1.size() >= 3 ? r.buf1[2] : -1;
    }
    uint32_t dr_port()
    {
        dpcall::result r = call("qk_get_bd_info key=" + std::to_string(bd) + " out=180");
        uint32_t dr = 0;
        if (r.status == 0 && r.buf1.size() >= 12)
            memcpy(&dr, r.buf1.data() + 8, 4);
        return dr;
    }
    void start_bridge(const std::vector<std::string> &opts)
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", br_ns, "/usr/bin/python3",
                                         std::string(HSW_SOURCE_DIR) + "/tests/support/vdp_bridge/vdp_bridge.py",
                                         wire.there, outdir};
        argv.insert(argv.end(), opts.begin(), opts.end());
        ASSERT_TRUE(bridge.start(argv));
        for (int i = 0; i < 500 && access((outdir + "/ready").c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(access((outdir + "/ready").c_str(), F_OK), 0) << bridge.seen;
        std::this_thread::sleep_for(300ms);  // the sniffer's socket is bound
    }
    void start_driver()
    {
        ASSERT_TRUE(driver.start({hostproc::build_dir() + "/tests/evb_driver", "-v"}));
        ASSERT_FALSE(driver.wait_for("DRIVER ready", 0).empty()) << driver.seen;
    }
    // The driver's answer to a command.
    std::string ask(const std::string &cmd, const std::string &re)
    {
        size_t from = driver.seen.size();
        driver.say(cmd);
        return driver.wait_for(re, from);
    }
    // The bridge's log lines.
    std::vector<std::string> log()
    {
        std::vector<std::string> out;
        std::string all = netns::output("cat " + outdir + "/bridge.log 2>/dev/null");
        size_t p = 0, nl;
        while ((nl = all.find('\n', p)) != std::string::npos) {
            out.push_back(all.substr(p, nl - p));
            p = nl + 1;
        }
        return out;
    }
    std::vector<std::string> requests_logged()
    {
        std::vector<std::string> out;
        for (const std::string &l : log())
            if (l.find("\"op\": 0") != std::string::npos)
                out.push_back(l);
        return out;
    }
    bool wait_requests(size_t n, std::chrono::milliseconds t)
    {
        auto until = std::chrono::steady_clock::now() + t;
        while (requests_logged().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return requests_logged().size() >= n;
    }
    // The index of the first request from index `from` on that holds text,
    // waiting at most t for it; -1 when none came. A request whose ack
    // comes late is sent, and logged, again.
    int wait_request_with(const std::string &text, size_t from, std::chrono::milliseconds t)
    {
        auto until = std::chrono::steady_clock::now() + t;
        for (;;) {
            std::vector<std::string> r = requests_logged();
            for (size_t i = from; i < r.size(); i++)
                if (r[i].find(text) != std::string::npos)
                    return (int)i;
            if (std::chrono::steady_clock::now() >= until)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
    }
    std::string tshark(const std::string &fields)
    {
        std::string f;
        for (const char *p = fields.c_str(); *p;) {
            const char *e = strchr(p, ' ');
            std::string one = e ? std::string(p, e) : std::string(p);
            f += " -e " + one;
            p = e ? e + 1 : p + one.size();
        }
        return netns::output("TMPDIR=" + hsw_host_path("/tmp") + " tshark -r " + outdir +
                             "/bridge.pcap -Y 'ecp.op == 0' -T fields -E 'separator=|'" + f +
                             " 2>/dev/null");
    }
    // The VSI state of the VM: "machine vsi_state".
    std::string vsi_state()
    {
        std::string l = ask("vsi " + std::to_string(VM_LTL), "DRIVER vsi [^\n]*\n");
        std::smatch m;
        if (!std::regex_search(l, m, std::regex("DRIVER vsi (\\d+) (\\d+) (\\d+)")) || m[1].str() == "0")
            return "none";
        return m[2].str() + " " + m[3].str();
    }
    bool wait_vsi(const std::string &want, std::chrono::milliseconds t)
    {
        auto until = std::chrono::steady_clock::now() + t;
        while (vsi_state() != want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        return vsi_state() == want;
    }
};

std::vector<double> pcap_times(const std::string &text)
{
    std::vector<double> out;
    size_t p = 0, nl;
    while ((nl = text.find('\n', p)) != std::string::npos) {
        out.push_back(atof(text.substr(p, nl - p).c_str()));
        p = nl + 1;
    }
    return out;
}

}  // namespace

TEST_F(evb_host, a_vm_coming_up_is_associated_with_the_bridge_kept_alive_and_deassociated_after_its_detach)
{
    ASSERT_NO_FATAL_FAILURE(start_bridge({"--mode", "respond"}));
    ASSERT_NO_FATAL_FAILURE(start_driver());
    ASSERT_EQ(ask("enable", "DRIVER status -?\\d+"), "DRIVER status 0");
    ASSERT_EQ(ask("up " + std::to_string(VM_LTL), "DRIVER up -?\\d+"), "DRIVER up 0");
    ASSERT_TRUE(wait_requests(1, 5s));
    // The bridge's own reader: version 1 request of subtype 1, sequence 1 to
    // the VDP address from the uplink's MAC, the manager ID and a 35-byte
    // MACVID associate with one entry: the VM's MAC on VLAN 100.
    std::string first = requests_logged()[0];
    for (const char *want :
         {"\"ver\": 1", "\"sub\": 1", "\"seq\": 1,", "\"dst\": \"01:80:c2:00:00:00\"", "\"src\": \"00:1b:21:ee:b0:18\"",
          "\"type\": 5, \"len\": 16", "\"type\": 3, \"len\": 33", "\"status\": 0,", "\"id_fmt\": 4",
          "\"vsi_id\": \"0000000000000000006400505600000" "1\"", "\"fmt\": 2", "\"count\": 1",
          "\"entries\": [{\"mac\": \"00:50:56:00:00:01\", \"ps\": 0, \"pcp\": 0, \"vid\": 100}]"})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
    // Acked and answered (0x40): associated.
    EXPECT_TRUE(wait_vsi("7 3", 5s)) << vsi_state();
    // tshark's ECP and VDP dissectors read our frame the same way.
    std::string ts = tshark("ecp.ver ecp.op ecp.subtype ecp.seqno vdp21.tlvtype vdp21.tlvlen "
                            "vdp21.assoc.flags.req_rsp vdp21.vsiidformat vdp21.VSIID vdp21.filterformat");
    std::string line1 = ts.substr(0, ts.find('\n'));
    EXPECT_EQ(line1, "1|0x0000|0x0001|1|5,3|16,33|0|0x04|00:00:00:00:00:00:00:00:00:64:00:50:56:00:00:01|0x02") << ts;

    // A keep-alive 10.49 s later: the operational associate in one payload.
    auto assoc_at = std::chrono::steady_clock::now();
    int ka_at = wait_request_with("\"seq\": 2,", 1, 13s);
    ASSERT_GE(ka_at, 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - assoc_at).count();
    EXPECT_LT(waited, 11.5);
    std::string ka = requests_logged()[ka_at];
    EXPECT_NE(ka.find("\"type\": 3, \"len\": 33"), std::string::npos) << ka;
    // From the first sending of one to the first of the other.
    auto first_sent = [&](int seq) {
        std::vector<double> t =
            pcap_times(netns::output("TMPDIR=" + hsw_host_path("/tmp") + " tshark -r " + outdir +
                                     "/bridge.pcap -Y 'ecp.op == 0 && ecp.seqno == " + std::to_string(seq) +
                                     "' -T fields -e frame.time_epoch"));
        return t.empty() ? 0.0 : t[0];
    };
    EXPECT_NEAR(first_sent(2) - first_sent(1), 10.49, 0.4);
    EXPECT_TRUE(wait_vsi("7 3", 3s)) << vsi_state();

    // Detached: the de-associate 5 s later, answered, and the VSI is gone.
    size_t before = requests_logged().size();
    auto detach_at = std::chrono::steady_clock::now();
    ASSERT_EQ(ask("detach " + std::to_string(VM_LTL), "DRIVER detach -?\\d+"), "DRIVER detach 0");
    int de_at = wait_request_with("\"type\": 4,", before, 8s);
    ASSERT_GE(de_at, 0);
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - detach_at).count();
    EXPECT_GT(waited, 4.5);
    std::string de = requests_logged()[de_at];
    EXPECT_NE(de.find("\"type\": 4, \"len\": 33"), std::string::npos) << de;
    EXPECT_TRUE(wait_vsi("none", 3s)) << vsi_state();
    EXPECT_EQ(ask("disable", "DRIVER status -?\\d+"), "DRIVER status 0");
}

TEST_F(evb_host, an_unacked_pdu_goes_three_times_163840_us_apart_and_the_restart_takes_the_next_sequence)
{
    ASSERT_NO_FATAL_FAILURE(start_bridge({"--mode", "silent"}));
    ASSERT_NO_FATAL_FAILURE(start_driver());
    ASSERT_EQ(ask("enable", "DRIVER status -?\\d+"), "DRIVER status 0");
    // Response wait exponent 14: the restart after 1.97 s instead of 17.4 s.
    ask("params 14 20 14 3", "DRIVER params");
    ASSERT_EQ(ask("up " + std::to_string(VM_LTL), "DRIVER up -?\\d+"), "DRIVER up 0");
    ASSERT_TRUE(wait_requests(4, 6s));
    std::this_thread::sleep_for(300ms);
    auto r = requests_logged();
    for (int i = 0; i < 3; i++)
        EXPECT_NE(r[i].find("\"seq\": 1,"), std::string::npos) << r[i];
    EXPECT_NE(r[3].find("\"seq\": 2,"), std::string::npos) << r[3];
    std::vector<double> t = pcap_times(netns::output("TMPDIR=" + hsw_host_path("/tmp") + " tshark -r " + outdir +
                                                     "/bridge.pcap -Y 'ecp.op == 0' -T fields -e frame.time_epoch"));
    ASSERT_GE(t.size(), 4u);
    EXPECT_NEAR(t[1] - t[0], 0.16384, 0.04);
    EXPECT_NEAR(t[2] - t[1], 0.16384, 0.04);
    EXPECT_NEAR(t[3] - t[0], 1.96608, 0.15);
    std::string sess = ask("sess", "DRIVER sess [^\n]*\n");
    // The first PDU was given up (the second may be by now too).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sess, m, std::regex("DRIVER sess (\\d+) (\\d+)"))) << sess;
    EXPECT_GE(std::stoi(m[1].str()), 2) << sess;
    EXPECT_GE(std::stoi(m[2].str()), 1) << sess;
    EXPECT_EQ(vsi_state(), "3 4");  // waiting for the response
    // EVB off: the data path stops handing up ECP frames.
    EXPECT_EQ(ask("disable", "DRIVER status -?\\d+"), "DRIVER status 0");
}

TEST_F(evb_host, a_segment_vm_takes_the_bridges_vlan_on_the_urp_until_its_deassociate)
{
    // Segment 5000 carried natively (VDP); the VM moves onto it.
    calls("qk_create_bd key=0 u16@4=0 u16@6=1 u32@16=5000 u32@20=0xe0000105 u32@24=1 u32@36=5000 u16@40=1 "
          "out=180");
    dpcall::result r = call("qk_get_hwbd_for_segid u32@16=5000 out=180");
    ASSERT_EQ(r.status, 0u);
    uint32_t segbd = 0;
    memcpy(&segbd, r.buf1.data(), 4);
    ASSERT_NE(segbd, 0u);
    calls("qk_remove_bd_port key=" + std::to_string(bd) + " u32@0=" + std::to_string(VM_LTL) + "\n" +
          "qk_set_port_sw_bd key=" + std::to_string(VM_LTL) + " u32@0=5000\n" + "qk_add_bd_port key=" +
          std::to_string(segbd) + " u32@0=" + std::to_string(VM_LTL));
    // The port agent's status of the uplink: up, so it can be the active URP.
    calls("qk_set_port_status key=" + std::to_string(UPLINK) + " u16@0=1 u16@2=0 u8@4=0 u8@5=0");
    ASSERT_NO_FATAL_FAILURE(start_bridge({"--mode", "respond", "--vid", "300"}));
    ASSERT_NO_FATAL_FAILURE(start_driver());
    ASSERT_EQ(ask("enable", "DRIVER status -?\\d+"), "DRIVER status 0");
    ASSERT_EQ(ask("urp " + std::to_string(UPLINK), "DRIVER urp -?\\d+"), "DRIVER urp 0");
    ASSERT_EQ(ask("up " + std::to_string(VM_LTL), "DRIVER up -?\\d+"), "DRIVER up 0");
    ASSERT_TRUE(wait_requests(1, 5s));
    // A GRPMACVID associate: the segment as group, the VM's MAC, VID 0.
    std::string first = requests_logged()[0];
    for (const char *want : {"\"type\": 3, \"len\": 37", "\"fmt\": 4", "\"count\": 1",
                             "\"entries\": [{\"group\": 5000, \"mac\": \"00:50:56:00:00:01\", \"ps\": 0, \"pcp\": 0, "
                             "\"vid\": 0}]"})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
    EXPECT_TRUE(wait_vsi("7 3", 5s)) << vsi_state();
    // The bridge's VLAN 300 is provisioned (operation 981): the segment's
    // domain takes it and the uplink forwards it as a trunk VLAN. (The
    // segment's frames reach no uplink until the segment encapsulation is
    // built.)
    EXPECT_EQ(hwbd_of(300), segbd);
    EXPECT_EQ(cbl(UPLINK, 300), 1);
    // Terminated: the de-associate goes at once.
    ASSERT_EQ(ask("terminate " + std::to_string(VM_LTL), "DRIVER terminate -?\\d+"), "DRIVER terminate 0");
    int de_at = wait_request_with("\"type\": 4,", 1, 5s);
    ASSERT_GE(de_at, 0);
    EXPECT_NE(requests_logged()[de_at].find("\"type\": 4, \"len\": 37"), std::string::npos)
        << requests_logged()[de_at];
    EXPECT_EQ(vsi_state(), "none");
    // Withdrawn with the de-associate: VLAN 300 has no domain again.
    EXPECT_EQ(call("qk_vlan_lookup_hwbd u16@4=300 u16@6=1 out=180").status, 3u);
    EXPECT_NE(cbl(UPLINK, 300), 1);
}
