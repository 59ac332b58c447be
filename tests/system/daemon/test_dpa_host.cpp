// hswdpa against hswhost with the four real modules: its log across the
// tools' debug commands, the map-cache ageing calls of a data path that does
// not serve them, command-API clients that leave before their answers, a
// start before the host, and a start with no host at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string dpa_log() { return read_file(hsw_host_path("/scratch/log/hswdpa.log")); }

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds within = 60s)
{
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

class dpa_host : public syshost::sup_host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's devices, namespaces and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
    }
    // The data path's call counter of an opcode (operation 844).
    uint32_t calls_of(uint32_t opcode)
    {
        dpcall::result r = call("qk_get_dpaop_stats u32@0=" + std::to_string(opcode) + " out2=4");
        EXPECT_EQ(r.status, 0u);
        uint32_t n = 0;
        if (r.buf2.size() >= 4)
            memcpy(&n, r.buf2.data(), 4);
        return n;
    }
};

TEST_F(dpa_host, the_log_keeps_its_first_lines_across_the_tools_debug_commands)
{
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs0 size=64"}));
    ASSERT_EQ(hsw_host_mkdirs("/tmp/hswdpa.out"), 0);
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    ASSERT_TRUE(wait_until([] { return dpa_log().find("AIPC Domain ID") != std::string::npos; })) << dpa_log();
    std::string hswcmd = hostproc::build_dir() + "/bin/hswcmd";
    for (int i = 0; i < 10; i++) {
        std::string out = hostproc::sh_out(hswcmd + " 'dpa show assert' 2>&1");
        EXPECT_NE(out.find("Assert Count: 0"), std::string::npos) << i << ": " << out;
    }
    // The daemon switches back after the tool has read its answer.
    EXPECT_TRUE(wait_until([] { return count(dpa_log(), "stdout back to file\n") == 10; }, 10s)) << dpa_log();
    std::string log = dpa_log();
    EXPECT_NE(first_line(log).find(": Orvalis QSS DPA Version "), std::string::npos) << log.substr(0, 300);
    EXPECT_NE(log.find(": AIPC Domain ID set to"), std::string::npos) << log.substr(0, 300);
    EXPECT_EQ(log.find("#byeBye#"), std::string::npos);
    // With its host up, nothing went wrong that the terminal must see.
    std::string term = read_file(hsw_host_path("/tmp/hswdpa.out"));
    EXPECT_EQ(term.find("hswdpa: "), std::string::npos) << term;
    EXPECT_EQ(stop_hswdpa(), 0);
    EXPECT_NE(first_line(dpa_log()).find(": Orvalis QSS DPA Version "), std::string::npos);
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos);
}

// The daemon's LISP ageing timer calls the map cache's ageing (485) and the
// rate limiter's ager (538) at every tick while its other timers run on
// (the port rates' operation 314, every 5 s); both are served.
TEST_F(dpa_host, the_lisp_ageing_operations_are_called_at_every_tick)
{
    syshost::fake_clock clock;
    if (!clock.installed())
        GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_NO_FATAL_FAILURE(sup_wire("ls", "lw"));
    ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:ee:b1:28", "lisp_age.pcap"));
    ASSERT_NO_FATAL_FAILURE(configure());
    size_t mark = hostproc::hostlog().size();
    // Ten times the real rate: a timer tick (15.7 s) in 1.6 s.
    ASSERT_NO_FATAL_FAILURE(start_hswdpa(clock.env(10)));
    ASSERT_TRUE(wait_until([&] { return calls_of(485) > 0 && calls_of(538) > 0; })) << dpa_log();
    uint32_t rates = calls_of(314);
    // Ten rate refreshes: 50 s of the daemon's clock, three ageing ticks.
    ASSERT_TRUE(wait_until([&] { return calls_of(314) >= rates + 10; })) << rates;
    EXPECT_GE(calls_of(485), 3u);
    EXPECT_GE(calls_of(538), 3u);
    std::string log = hostproc::hostlog().substr(mark);
    EXPECT_EQ(count(log, "Opcode 485 (function qk_age_lisp_mapcache) is NULL"), 0) << log;
    EXPECT_EQ(count(log, "Opcode 538 (function qk_lispdb_rl_ager) is NULL"), 0) << log;
}

bool running(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0 && kill(pid, 0) == 0; }

// SIGSTOP, and the wait until it has taken effect: every thread in state T.
bool stop_all(pid_t pid)
{
    if (kill(pid, SIGSTOP) != 0)
        return false;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    return wait_until([&] {
        return hostproc::sh("for t in " + tasks + "/*/stat; do sed 's/.*) //' $t | cut -c1 | grep -qx T || exit 1; done") ==
               0;
    });
}

// The command-API clients of the python client (tests/support/system).
std::string api_client(const std::string &which)
{
    return hostproc::sh_out("python3 " + std::string(HSWCMD_CLIENT_PY) + " '" +
                            hsw_host_path("/var/tmp/qkhswcmd_api_socket") + "' " + which + " 2>&1");
}

// No client stops the daemon, however it leaves: one that closes before its
// answer, ones that send half a request and go, a hundred that give up
// waiting while the daemon is stopped, and hswcmd itself timing out on a
// stopped daemon. After each the daemon serves the next client, the same
// process.
TEST_F(dpa_host, clients_that_leave_before_their_answers_do_not_stop_the_daemon)
{
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs0 size=64"}));
    ASSERT_EQ(hsw_host_mkdirs("/tmp/hswdpa.out"), 0);
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    ASSERT_TRUE(wait_until([] { return dpa_log().find("AIPC Domain ID") != std::string::npos; })) << dpa_log();
    pid_t pid = dpa;
    std::string who = std::to_string(pid);
    EXPECT_EQ(api_client("leave " + who), "whole True\nhalf True\n");
    EXPECT_TRUE(running(pid));
    EXPECT_EQ(api_client("impatient " + who + " 100"), "impatient 100 True\n");
    EXPECT_TRUE(running(pid));

    // The operator's view: a show that gives up on a stopped daemon after
    // its time-out, and the same show answered once the daemon runs again.
    std::string show = hostproc::build_dir() + "/bin/hswcmd show dpa config vlan brief 2>&1";
    ASSERT_TRUE(stop_all(pid));
    int gave_up = hostproc::sh("timeout 30 " + show + " >/dev/null");
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_NE(gave_up, 124) << "hswcmd did not give up by itself";
    EXPECT_NE(gave_up, 0) << "a show that got no answer exited 0";
    std::string out = hostproc::sh_out(show);
    EXPECT_TRUE(running(pid)) << dpa_log();
    EXPECT_EQ(out.find("Failed connect"), std::string::npos) << out;
    EXPECT_EQ(api_client("empty"), "10 0 True\n12 0 True\n4 1\n");
    EXPECT_TRUE(running(pid));
    EXPECT_EQ(stop_hswdpa(), 0) << dpa_log();
}

// Started before its host, the daemon says that it waits for it, naming the
// root and the cause, and joins the host once it runs.
TEST_F(dpa_host, a_daemon_started_before_its_host_waits_and_joins_it)
{
    ASSERT_EQ(hsw_host_mkdirs("/tmp/hswdpa.out"), 0);
    unlink(hsw_host_path("/scratch/log/hswdpa.log").c_str());
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string term_file = hsw_host_path("/tmp/hswdpa.out");
    std::string root = hsw_host_root(), devpath = root + "/vmfs/devices/char/vmkdriver/qssnet";
    ASSERT_TRUE(wait_until([&] { return read_file(term_file).find("waiting for its data path") != std::string::npos; }))
        << read_file(term_file);
    std::string term = read_file(term_file);
    EXPECT_NE(term.find("hswdpa: Error initializing qk_dpa_api_init(): host root " + root + ": " + devpath +
                        " cannot be opened (No such file or directory)\n"),
              std::string::npos)
        << term;
    EXPECT_NE(term.find("hswdpa: No host runs on " + root + " yet: waiting for its data path"), std::string::npos)
        << term;
    EXPECT_NE(dpa_log().find(": No host runs on " + root + " yet"), std::string::npos) << dpa_log();
    EXPECT_TRUE(running(dpa));

    auto t0 = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs0 size=64"}));
    auto up = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([] { return dpa_log().find(": Data path ") != std::string::npos; })) << dpa_log();
    auto joined = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    RecordProperty("host_start_ms", (int)std::chrono::duration_cast<ms>(up - t0).count());
    RecordProperty("joined_after_host_up_ms", (int)std::chrono::duration_cast<ms>(joined - up).count());
    EXPECT_NE(dpa_log().find(": Data path " + devpath + " open: the host on " + root + " is up\n"),
              std::string::npos)
        << dpa_log();
    // Joined: the same start as a daemon started after its host.
    ASSERT_TRUE(wait_until([] { return dpa_log().find("AIPC Domain ID") != std::string::npos; })) << dpa_log();
    EXPECT_NE(hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'dpa show assert' 2>&1").find("Assert Count: 0"),
              std::string::npos);
    EXPECT_EQ(stop_hswdpa(), 0) << dpa_log();
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos) << dpa_log();
}

// hswdpa -f under an empty host root (no host), its standard error on out,
// or on a pipe nobody reads.
pid_t start_without_host(const std::string &root, const std::string &out)
{
    int p[2] = {-1, -1};
    if (out.empty() && pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // it would wait for ever
        setenv("HSW_HOST_ROOT", root.c_str(), 1);
        if (out.empty()) {
            dup2(p[1], 2);
            close(p[0]);
            close(p[1]);
        } else {
            FILE *f = freopen(out.c_str(), "w", stderr);
            (void)f;
        }
        std::string exe = hostproc::build_dir() + "/bin/hswdpa";
        execl(exe.c_str(), exe.c_str(), "-f", (char *)nullptr);
        _exit(127);
    }
    if (p[0] >= 0) {
        close(p[0]);
        close(p[1]);
    }
    return pid;
}

// SIGTERM: the exit status once it has exited (-1 when it did not).
int stop(pid_t pid)
{
    if (kill(pid, SIGTERM) != 0)
        return -1;
    int st = 0;
    if (!wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30s)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// With no host (nothing under the host root) the daemon says on its
// terminal and in its log that it waits for the host's data path, naming the
// root and the cause; SIGTERM stops the wait.
TEST(DpaNoHost, SaysItWaitsForItsHostAndStopsAtSigterm)
{
    std::string root = std::string(hsw_host_root()) + "/nohost";
    ASSERT_EQ(hostproc::sh("rm -rf '" + root + "' && mkdir -p '" + root + "'"), 0);
    std::string out = root + "/dpa.out", log = root + "/scratch/log/hswdpa.log";
    pid_t pid = start_without_host(root, out);
    ASSERT_GT(pid, 0);
    std::string dev = root + "/vmfs/devices/char/vmkdriver/qssnet";
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("waiting for its data path") != std::string::npos; }, 30s))
        << read_file(log);
    std::string term = read_file(out);
    EXPECT_NE(term.find("hswdpa: Error initializing qk_dpa_api_init(): host root " + root + ": " + dev +
                        " cannot be opened (No such file or directory)\n"),
              std::string::npos)
        << term;
    EXPECT_NE(term.find("hswdpa: No host runs on " + root + " yet: waiting for its data path"), std::string::npos)
        << term;
    std::string l = read_file(log);
    EXPECT_NE(l.find(": No host runs on " + root + " yet"), std::string::npos) << l;
    EXPECT_EQ(l.find("exiting"), std::string::npos) << l;
    // It waits, as it says.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    EXPECT_EQ(stop(pid), 0);
    EXPECT_NE(read_file(log).find(": Exit complete\n"), std::string::npos) << read_file(log);

    // A terminal that is gone (a pipe without its reader) does not end it.
    ASSERT_EQ(hostproc::sh("rm -rf '" + root + "' && mkdir -p '" + root + "'"), 0);
    pid = start_without_host(root, "");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("waiting for its data path") != std::string::npos; }, 30s))
        << read_file(log);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    EXPECT_EQ(stop(pid), 0);
    ASSERT_EQ(hostproc::sh("rm -rf '" + root + "'"), 0);
}

// A device that cannot be opened for another reason than its absence (here:
// a daemon without the rights to the host's devices) ends the start at once
// with status 255, the root and the cause on the terminal.
TEST(DpaNoHost, ADeviceItMayNotOpenEndsTheStartAtOnce)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv: the daemon runs as nobody on a root-only device folder";
    std::string root = std::string(hsw_host_root()) + "/norights";
    std::string dev = root + "/vmfs/devices/char/vmkdriver/qssnet";
    ASSERT_EQ(hostproc::sh("rm -rf '" + root + "' && mkdir -p '" + root + "/vmfs/devices/char/vmkdriver' && chmod 0755 '" +
                           root + "' && chmod 0700 '" + root + "/vmfs'"),
              0);
    std::string out = std::string(hsw_host_root()) + "/norights.out";
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("HSW_HOST_ROOT", root.c_str(), 1);
        FILE *f = freopen(out.c_str(), "w", stderr);
        (void)f;
        std::string exe = hostproc::build_dir() + "/bin/hswdpa";
        execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe.c_str(), "-f",
              (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int st = 0;
    bool ended = wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << read_file(out);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 255) << st << " " << read_file(out);
    std::string term = read_file(out);
    EXPECT_NE(term.find("hswdpa: Error initializing qk_dpa_api_init(): host root " + root + ": " + dev +
                        " cannot be opened (Permission denied)\n"),
              std::string::npos)
        << term;
    EXPECT_EQ(term.find("waiting"), std::string::npos) << term;
    ASSERT_EQ(hostproc::sh("rm -rf '" + root + "' '" + out + "'"), 0);
}

}  // namespace
