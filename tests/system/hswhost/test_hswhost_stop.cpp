// A stop of hswhost (the real modules) while hswdpa holds the data path's
// device: the host logs who holds the module and asks it to close, hswdpa
// exits, and the host stops once it has; a stop of both at once stops both.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "hostproc.h"
#include "hsw_dev.h"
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

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds within = 20s)
{
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

std::string dpa_log() { return read_file(hsw_host_path("/scratch/log/hswdpa.log")); }

// hswdpa in the foreground, with a stand-in esxcli (no NICs) first on PATH.
pid_t start_dpa()
{
    if (hsw_host_mkdirs("/tmp/hostbin/esxcli") != 0)
        return -1;
    std::string bin = hsw_host_path("/tmp/hostbin");
    std::ofstream(bin + "/esxcli") << "#!/bin/sh\nprintf 'NicList:\\n'\n";
    chmod((bin + "/esxcli").c_str(), 0755);
    std::string out = hsw_host_path("/tmp/dpa.out");
    std::string dpa = hostproc::build_dir() + "/bin/hswdpa";
    // The waits read the new daemon's log, not one an earlier daemon left.
    unlink(hsw_host_path("/scratch/log/hswdpa.log").c_str());
    pid_t me = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        if (!netns::tie_to(me))
            _exit(127);
        std::string path = bin + ":" + (getenv("PATH") ? getenv("PATH") : "");
        setenv("PATH", path.c_str(), 1);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(dpa.c_str(), dpa.c_str(), "-f", (char *)nullptr);
        _exit(127);
    }
    return pid;
}

// The exit status of a child, -1 when it did not exit in time (then killed).
int wait_exit(pid_t pid, std::chrono::milliseconds within)
{
    int st = 0;
    if (!wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, within)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The host's wait for its holders is longer than any wait here: a host that
// stops has stopped because its last holder closed.
const std::vector<std::string> LONG_STOP_WAIT = {"--switch", "dvs0 size=64", "--stop-wait", "120"};

bool unloaded_all(const std::string &log)
{
    for (const char *m : {"stun", "qssnet", "trq", "ctldev"})
        if (log.find(std::string("hswhost: module ") + m + " unloaded") == std::string::npos)
            return false;
    return log.find("hswhost: stopped") != std::string::npos;
}

TEST(HswhostStop, AStopWhileHswdpaHoldsTheDataPathAsksItToCloseAndEndsWhenItHas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", LONG_STOP_WAIT)) << h.seen;
    pid_t dpa = start_dpa();
    ASSERT_GT(dpa, 0);
    // The device is open once the daemon sets up its channel.
    ASSERT_TRUE(wait_until([] { return dpa_log().find("AIPC Domain ID") != std::string::npos; })) << dpa_log();

    size_t mark = hostproc::hostlog().size();
    ASSERT_EQ(kill(h.pid, SIGTERM), 0);
    // Told to close, the daemon exits by itself; the host follows without
    // a second signal.
    EXPECT_EQ(wait_exit(dpa, 30s), 0) << dpa_log();
    EXPECT_EQ(h.wait_exit(), 0) << hostproc::hostlog().substr(mark);
    std::string log = hostproc::hostlog().substr(mark);
    EXPECT_NE(log.find("hswhost: module qssnet is in use (use count 2): device qssnet is open by pid " +
                       std::to_string(dpa) + " (hswdpa)"),
              std::string::npos)
        << log;
    EXPECT_NE(dpa_log().find("The host asks to close /vmfs/devices/char/vmkdriver/qssnet: exiting"),
              std::string::npos)
        << dpa_log();
    EXPECT_NE(dpa_log().find("Exit complete"), std::string::npos) << dpa_log();
    EXPECT_EQ(log.find("the host closes them"), std::string::npos) << log;
    EXPECT_TRUE(unloaded_all(log)) << log;
}

TEST(HswhostStop, OneSigtermToHostAndDaemonTogetherStopsBoth)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", LONG_STOP_WAIT)) << h.seen;
    pid_t dpa = start_dpa();
    ASSERT_GT(dpa, 0);
    ASSERT_TRUE(wait_until([] { return dpa_log().find("AIPC Domain ID") != std::string::npos; })) << dpa_log();

    size_t mark = hostproc::hostlog().size();
    ASSERT_EQ(hostproc::sh("kill -TERM " + std::to_string(h.pid) + " " + std::to_string(dpa)), 0);
    EXPECT_EQ(wait_exit(dpa, 30s), 0) << dpa_log();
    EXPECT_EQ(h.wait_exit(), 0) << hostproc::hostlog().substr(mark);
    std::string log = hostproc::hostlog().substr(mark);
    EXPECT_EQ(log.find("the host closes them"), std::string::npos) << log;
    EXPECT_TRUE(unloaded_all(log)) << log;
    EXPECT_NE(dpa_log().find("Exit complete"), std::string::npos) << dpa_log();
}

TEST(HswhostStop, ACaptureThatHoldsTheControlDeviceEndsWhenTheHostAsks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;
    const char *dev = "/vmfs/devices/char/vmkdriver/_$none$l20";
    std::string dpcall = hostproc::build_dir() + "/bin/dpcall";
    std::string pcap = hsw_host_path("/tmp/capture.pcap"), ready = hsw_host_path("/tmp/capture.ready");
    ASSERT_EQ(hsw_host_mkdirs("/tmp/capture.pcap"), 0);
    unlink(ready.c_str());
    pid_t me = getpid();
    pid_t cap = fork();
    if (cap == 0) {
        if (!netns::tie_to(me))
            _exit(127);
        execl(dpcall.c_str(), dpcall.c_str(), "capture", "-o", pcap.c_str(), "-n", "100000", "-t", "60000", "-r",
              ready.c_str(), (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(cap, 0);
    // The capture has the device once it says so (an open of ours in the
    // meantime would take the device from it); then ours is refused.
    ASSERT_TRUE(wait_until([&] { return access(ready.c_str(), F_OK) == 0 || waitpid(cap, nullptr, WNOHANG) != 0; }));
    ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "the capture could not open the device";
    int fd = hsw_dev_open(dev, O_RDWR | O_NONBLOCK);
    if (fd >= 0)
        hsw_dev_close(fd);
    ASSERT_TRUE(fd < 0 && errno == EBUSY) << fd << " " << errno;
    size_t mark = hostproc::hostlog().size();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(h.pid, SIGTERM), 0);
    EXPECT_GE(wait_exit(cap, 10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    std::string log = hostproc::hostlog().substr(mark);
    EXPECT_NE(log.find("device _$none$l20 is open by pid " + std::to_string(cap) + " (dpcall)"), std::string::npos)
        << log;
    EXPECT_EQ(h.stop(), 0) << hostproc::hostlog().substr(mark);
}

}  // namespace
