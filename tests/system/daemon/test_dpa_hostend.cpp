// hswdpa whose host ends under it, against hswhost with the four real
// modules; also run under ThreadSanitizer (labelled concurrency), which
// fails the daemon's exit for a thread it leaves unjoined.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

class dpa_hostend : public syshost::sup_host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's devices";
    }
};

// A host killed under the daemon (its device's connection hangs up without
// a close request) ends the daemon with status 1, logged; a daemon started
// on the host started again joins that one.
TEST_F(dpa_hostend, a_host_killed_under_the_daemon_ends_it_with_status_1_logged)
{
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs0 size=64"}));
    ASSERT_EQ(hsw_host_mkdirs("/tmp/hswdpa.out"), 0);
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    ASSERT_TRUE(wait_until([] { return dpa_log().find("AIPC Domain ID") != std::string::npos; })) << dpa_log();
    if (dev >= 0)
        dpcall::close_device(dev);
    dev = -1;
    host.kill_now();
    pid_t pid = dpa;
    dpa = -1;
    int st = 0;
    bool ended = wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << dpa_log();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    std::string log = dpa_log();
    EXPECT_NE(log.find(": The host of " + std::string(hsw_host_root()) + " ended (" +
                       "/vmfs/devices/char/vmkdriver/qssnet hung up without a close request): exiting\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": Exit complete\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("unfreed"), std::string::npos) << log;
    EXPECT_NE(read_file(hsw_host_path("/tmp/hswdpa.out")).find("hswdpa: The host of " + std::string(hsw_host_root()) +
                                                                " ended: stopped with status 1\n"),
              std::string::npos)
        << read_file(hsw_host_path("/tmp/hswdpa.out"));

    unlink(hsw_host_path("/scratch/log/hswdpa.log").c_str());
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs0 size=64"}));
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    ASSERT_TRUE(wait_until([] { return dpa_log().find("AIPC Domain ID") != std::string::npos; })) << dpa_log();
    EXPECT_EQ(stop_hswdpa(), 0) << dpa_log();
}

}  // namespace
