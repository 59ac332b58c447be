// The AIPC transport between the daemon's side of a real hswhost and a
// test supervisor: hswhost with the real ctldev and trq, a data-path double
// that bridges the first control-packet device to the uplink and answers the
// AIPC layer's calls, and a tunnel-device double; the uplink is one end of a
// veth pair whose other end sits in a network namespace where the test
// supervisor (tests/support/supervisor/hswsup, raw packet socket) runs its
// scenarios. Frames the supervisor saw are decoded by tshark. Needs root;
// the namespace and interfaces carry the test's pid and are removed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;
using hostproc::build_dir;
using syshost::count_lines;
using hostproc::ctl;
using hostproc::sh;
using hostproc::sh_out;

namespace {

constexpr const char *SUP_MAC = "02:5a:3d:00:00:99";

// The driver: stdin for commands, stdout lines collected by a thread.
struct driver {
    pid_t pid = -1;
    int in = -1;
    std::thread reader;
    std::mutex lock;
    std::vector<std::string> lines;

    bool start()
    {
        int i[2], o[2];
        if (pipe(i) || pipe(o))
            return false;
        std::string exe = build_dir() + "/tests/aipc_driver";
        char *argv[] = {const_cast<char *>(exe.c_str()), const_cast<char *>(SUP_MAC), nullptr};
        pid_t me = getpid();
        pid = fork();
        if (pid == 0) {
            if (!netns::tie_to(me))
                _exit(127);
            dup2(i[0], 0);
            dup2(o[1], 1);
            close(i[1]);
            close(o[0]);
            execv(exe.c_str(), argv);
            _exit(127);
        }
        int rc = pid > 0 ? 0 : -1;
        close(i[0]);
        close(o[1]);
        in = i[1];
        int out = o[0];
        reader = std::thread([this, out] {
            std::string buf;
            char b[4096];
            for (ssize_t n; (n = read(out, b, sizeof(b))) > 0;) {
                buf.append(b, (size_t)n);
                for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                    std::lock_guard<std::mutex> g(lock);
                    lines.push_back(buf.substr(0, nl));
                    buf.erase(0, nl + 1);
                }
            }
            close(out);
        });
        return rc == 0;
    }
    void cmd(const std::string &c)
    {
        std::string l = c + "\n";
        ASSERT_EQ(write(in, l.data(), l.size()), (ssize_t)l.size());
    }
    size_t count(const std::string &text)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto &l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    bool wait(const std::string &text, size_t n = 1, std::chrono::milliseconds t = 10s)
    {
        auto until = std::chrono::steady_clock::now() + t;
        while (count(text) < n) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::string all()
    {
        std::lock_guard<std::mutex> g(lock);
        std::string s;
        for (auto &l : lines)
            s += l + "\n";
        return s;
    }
    int stop()
    {
        if (pid < 0)
            return -1;
        if (in >= 0) {
            cmd("quit");
            close(in);
            in = -1;
        }
        int st = 0;
        for (int i = 0; i < 100 && waitpid(pid, &st, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(50ms);
        if (waitpid(pid, &st, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        pid = -1;
        if (reader.joinable())
            reader.join();
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ~driver() { stop(); }
};

// Waits until the host log holds n lines with the text (a minute at most:
// a loaded sanitizer build's daemon and tunnel come late).
bool wait_hostlog(const std::string &text, size_t n, std::chrono::milliseconds t = 60s)
{
    auto until = std::chrono::steady_clock::now() + t;
    while (count_lines(hostproc::hostlog(), text) < n) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

using syshost::word_value;

}  // namespace

class aipc_system : public ::testing::Test {
protected:
    std::string id = std::to_string(getpid());
    std::string ns = "hswsup" + id, veth_a = "hswaa" + id, veth_b = "hswab" + id;
    std::string pcap;
    hostproc::host_proc host;
    driver drv;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        ASSERT_EQ(sh("ip netns add " + ns), 0);
        ASSERT_EQ(sh("ip link add " + veth_a + " type veth peer name " + veth_b), 0);
        ASSERT_EQ(sh("ip link set " + veth_b + " netns " + ns), 0);
        ASSERT_EQ(sh("ip -n " + ns + " link set " + veth_b + " address " + SUP_MAC + " up"), 0);
        sh("ip netns exec " + ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1");
        sh("sysctl -w net.ipv6.conf." + veth_a + ".disable_ipv6=1");
        pcap = hsw_host_path("/tmp/aipc_sup.pcap");
        hsw_host_mkdirs("/tmp/aipc_sup.pcap");
        unlink(pcap.c_str());
        set_domain(0);
    }

    void TearDown() override
    {
        drv.stop();
        host.kill_now();
        sh("ip netns del " + ns);
        sh("ip link del " + veth_a);
    }

    void set_domain(uint32_t d)
    {
        std::ofstream f(hsw_host_path("/tmp/aipc_domain"));
        f << d << "\n";
    }

    // Waits until a capturing supervisor has bound its socket.
    bool capture_ready()
    {
        std::string ready = pcap + ".ready";
        for (int i = 0; i < 1000; ++i) {
            if (::unlink(ready.c_str()) == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // hswhost with the AIPC doubles, its switch of the uuid, its uplink on
    // veth_a.
    void start_host(const std::string &uuid)
    {
        ASSERT_TRUE(host.start(build_dir() + "/tests/aipc_modules",
                               {"--switch", "dvs1 size=1024 uuid=" + uuid, "--uplink",
                                "vmnic0 backend=afpacket:" + veth_a + " mac=00:1b:21:aa:bb:01"}))
            << host.seen;
    }

    // hswdpa in the foreground, its output in the host root's /tmp/hswdpa.out.
    pid_t start_hswdpa() { return syshost::start_hswdpa(); }
    int stop_hswdpa(pid_t pid) { return syshost::stop_hswdpa(pid); }

    std::string dpa_log()
    {
        std::ifstream o(hsw_host_path("/scratch/log/hswdpa.log"));
        std::stringstream ss;
        ss << o.rdbuf();
        return ss.str();
    }

    // One scenario of the test supervisor: its event lines.
    std::string sup(const std::string &scenario, const std::string &seconds = "2", const std::string &defines = "")
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string out = sh_out("ip netns exec " + ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + veth_b +
                                 " --mac " + SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap + ".ready -D SECONDS=" +
                                 seconds + " -D HOST=0x0602 -D HOST_MAC=02:5a:3d:00:00:05 " + defines + " " + dir +
                                 "/scenarios/" + scenario + ".scn");
        ::unlink((pcap + ".ready").c_str());  // a capture nobody waited for leaves no stale mark
        return out;
    }
};

TEST_F(aipc_system, a_supervisor_exchanges_aipc_frames_with_the_host)
{
    ASSERT_NO_FATAL_FAILURE(start_host("50-1a-2b-3c-4d-5e-6f-70-81-92-a3-b4-c5-d6-e7-f8"));
    ASSERT_TRUE(drv.start());
    ASSERT_TRUE(drv.wait("DRIVER up"));

    // No domain id yet: the driver keeps asking op 63 and sends nothing.
    std::string quiet = sup("capture", "2");
    EXPECT_EQ(count_lines(quiet, "what=frame "), 0u) << quiet;
    EXPECT_GE(count_lines(hostproc::hostlog(), "aipcdp: op 63 key 0"), 2u);
    EXPECT_EQ(drv.count("DRIVER module init"), 0u);

    // The domain id comes: the channel comes up once, with one announcement.
    auto capture = std::async(std::launch::async, [this] { return sup("capture", "3"); });
    ASSERT_TRUE(capture_ready());
    set_domain(5);
    std::string up = capture.get();
    ASSERT_TRUE(drv.wait("DRIVER module init")) << drv.all();
    EXPECT_EQ(drv.count("DRIVER bind node=0x0602"), 1u);
    EXPECT_EQ(count_lines(up, "type=16 "), 1u) << up;
    EXPECT_NE(up.find(" daddr=4294967295 "), std::string::npos) << up;
    // The L3 control address reaches the tunnel device every 2 s.
    EXPECT_TRUE(wait_hostlog("stun double: L3IP 127.0.0.1 len=98", 2)) << hostproc::hostlog();

    // The first announcement of the supervisor is answered once.
    std::string cfg = sup("config");
    EXPECT_EQ(count_lines(cfg, "type=16 "), 2u) << cfg;  // our address to the supervisor, our membership
    EXPECT_NE(cfg.find("daddr=1281 "), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("off=1074282804 "), std::string::npos) << cfg;  // 0x40084134

    // 1,335 bytes, reliable, never answered: 2 frames at offsets 0 and 1374,
    // sent 7 times in all. The capture outlasts the give-up time with room to
    // spare, so a loaded machine's late timers still fall inside it.
    auto txcap = std::async(std::launch::async, [this] { return sup("capture", "14"); });
    ASSERT_TRUE(capture_ready());
    drv.cmd("send 0501 1335 1");
    std::string tx = txcap.get();
    EXPECT_EQ(count_lines(tx, "off=0 "), 7u) << tx;
    EXPECT_EQ(count_lines(tx, "off=1374 "), 7u) << tx;
    EXPECT_EQ(count_lines(tx, "total=1374 "), 7u);
    EXPECT_EQ(count_lines(tx, "size=1396"), 7u);
    EXPECT_EQ(count_lines(tx, "flags=33 "), 7u);  // 0x21: more fragments, acknowledgement asked
    EXPECT_EQ(count_lines(tx, "flags=1 "), 7u);

    // Fragments in reverse order are reassembled once; the repeat is only
    // acknowledged.
    std::string ra = sup("reassembly");
    EXPECT_EQ(count_lines(ra, "what=ack id=500 flags=2 saddr=0x602 daddr=0x501 dom=5 "), 2u) << ra;
    ASSERT_TRUE(drv.wait("DRIVER rx len=2768 frags=3")) << drv.all();
    std::this_thread::sleep_for(200ms);
    if (drv.count("DRIVER rx ") != 1u) {
        // The transport's counters say how the repeat was taken (frames,
        // duplicates found, errors).
        drv.cmd("stats");
        drv.wait("DRIVER stats");
    }
    EXPECT_EQ(drv.count("DRIVER rx "), 1u) << drv.all() << ra;

    // Hostile frames are dropped and counted; the valid message gets through.
    std::string ho = sup("hostile");
    EXPECT_EQ(count_lines(ho, "what=ack id=600 "), 1u) << ho;
    ASSERT_TRUE(drv.wait("DRIVER rx len=20 frags=1")) << drv.all();
    size_t listed = drv.count("DRIVER stats");
    drv.cmd("stats");
    ASSERT_TRUE(drv.wait("DRIVER stats", listed + 1));
    std::string st = drv.all();
    size_t at = st.rfind("DRIVER stats");
    st = st.substr(at, st.find('\n', at) - at) + " ";
    EXPECT_EQ(word_value(st, "16"), "8") << st;  // 7 malformed, 1 overlapping fragment
    EXPECT_EQ(word_value(st, "25"), "1") << st;  // the frame of domain 9

    // Port events of the host reach the daemon as migration notices.
    std::string a = ctl("vnic add vm1.eth0 backend=mem mac=00:50:56:aa:bb:01 dvport=12");
    ASSERT_NE(a.find("ok"), std::string::npos) << a;
    ASSERT_TRUE(drv.wait("DRIVER vmotion kind=2 port=12 uuid=50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8"))
        << drv.all();
    ASSERT_NE(ctl("port remove vm1.eth0").find("ok"), std::string::npos);
    ASSERT_TRUE(drv.wait("DRIVER vmotion kind=1 port=12")) << drv.all();
    ASSERT_NE(ctl("dvs-event 1005 40").find("ok"), std::string::npos);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(drv.count("DRIVER vmotion"), 2u);

    // tshark reads the framing of every frame the supervisor sent and saw
    // (but the hostile one whose 802.3 length 2000 makes it Ethernet II).
    std::string dec = sh_out("tshark -r " + pcap + " -Y 'not eth.type==0x07d0'" +
                             " -T fields -E separator=, -e eth.len -e llc.dsap -e llc.control -e llc.pid");
    size_t n = 0;
    std::istringstream lines(dec);
    for (std::string l; std::getline(lines, l); n++) {
        SCOPED_TRACE(l);
        EXPECT_NE(l.find(",0xaa,0x0003,0x0120"), std::string::npos);
    }
    EXPECT_GE(n, 20u) << dec;
    EXPECT_NE(dec.find("1382,0xaa"), std::string::npos) << dec;  // 802.3 length of a 1396-byte frame
    EXPECT_NE(dec.find("48,0xaa"), std::string::npos) << dec;  // an acknowledgement: 8 + 40

    EXPECT_EQ(drv.stop(), 0) << drv.all();
}

// hswdpa itself: its supervisor loop is the AIPC receive loop, which brings
// the control channel up once the data path gives a domain id.
TEST_F(aipc_system, hswdpa_brings_the_channel_up_once_the_domain_id_is_known)
{
    ASSERT_NO_FATAL_FAILURE(start_host("50-1a-2b-3c"));
    pid_t pid = start_hswdpa();
    ASSERT_GT(pid, 0);
    // The supervisor loop asks for the domain id; nothing goes out without it.
    EXPECT_TRUE(wait_hostlog("aipcdp: op 1014 key 0", 1));
    EXPECT_TRUE(wait_hostlog("aipcdp: op 63 key 0", 3));
    // Until a second after the third announcement, half a minute at most.
    auto capture = std::async(std::launch::async, [this] { return sup("capture-until", "30", "-D COUNT=3"); });
    ASSERT_TRUE(capture_ready());
    set_domain(5);
    std::string up = capture.get();
    // Three announcements: the platform start binds the HZQ node address anew
    // (a new local address is announced), the bring-up announces the host,
    // and the domain change re-homes the user-DPA MAC, which binds again.
    EXPECT_EQ(count_lines(up, "type=16 "), 3u) << up;
    EXPECT_NE(up.find("src=025a3d000005 "), std::string::npos) << up;
    EXPECT_TRUE(wait_hostlog("aipcdp: op 30 key 8", 1));
    EXPECT_TRUE(wait_hostlog("stun double: L3IP 127.0.0.1 len=98", 1)) << hostproc::hostlog();
    EXPECT_EQ(stop_hswdpa(pid), 0);
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos) << dpa_log();
}

// A supervisor's HZQ requests reach hswdpa's agents over AIPC: the sample
// agent sums 3 and 4, the ping-test agent asks the data path for the
// management address and writes it into its answer, a message with the
// reject flag gets no answer. Each answer carries the request's token with
// the response flag and goes back to the SAP it came from.
TEST_F(aipc_system, hswdpa_agents_answer_a_supervisor)
{
    ASSERT_NO_FATAL_FAILURE(start_host("50-1a-2b-3c"));
    pid_t pid = start_hswdpa();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_hostlog("aipcdp: op 63 key 0", 1));
    set_domain(5);
    ASSERT_TRUE(wait_hostlog("aipcdp: op 30 key 8", 1)) << hostproc::hostlog();
    std::string out = sup("hzq");
    SCOPED_TRACE(out);
    EXPECT_EQ(count_lines(out, "what=hzq "), 2u);
    EXPECT_EQ(count_lines(out, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "),
              1u);
    EXPECT_EQ(count_lines(out, " rr=0x80000012 total=48 payload=07000000 "),
              1u);
    EXPECT_EQ(count_lines(out, "opcode=1810 rr=0x80000013 total=84 "), 1u);
    EXPECT_EQ(count_lines(out, " text=MSG_10.20.30.40"), 1u);
    EXPECT_EQ(count_lines(out, "rr=0x80000014"), 0u) << "the rejected message is not answered";
    EXPECT_GE(count_lines(hostproc::hostlog(), "aipcdp: op 56 key 0"), 1u);
    EXPECT_EQ(stop_hswdpa(pid), 0);
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos) << dpa_log();
}
