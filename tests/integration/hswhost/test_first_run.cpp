// What a new user meets first: every program answers its help with no host
// running, and a plain run of hswhost (a switch, an uplink, virtual NICs
// without a BIOS UUID, a stop) writes no error lines and no blank lines to
// the host log.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "hostproc.h"
#include "uw/host_root.h"

namespace {

using hostproc::build_dir;

// A command's output and error output, and its exit status.
std::string run(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
        out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(FirstRun, HelpNeedsNoHost)
{
    // A root no host has ever run under.
    std::string root = std::string(hsw_host_root()) + "/nohost";
    std::string bin = "env HSW_HOST_ROOT=" + root + " " + build_dir() + "/bin/";
    struct {
        const char *cmd;
        const char *says;
    } cases[] = {
        {"hswhost --help", "usage: hswhost"},
        {"hswhost help", "--stop-wait SECONDS"},
        {"hswdpa --help", "usage: hswdpa"},
        {"hswdpa help", "-d agent [LEVEL]"},
        {"hswhost ctl --help", "usage: hswhost ctl"},
        {"hswhost ctl help", "vnic add NAME backend=SPEC mac=M"},
        {"hswhost ctl help port", "port list [switch=NAME]"},
        {"dpcall help", "usage: dpcall"},
        {"dpcall --help", "dpcall ops"},
        {"dpcall -h", "usage: dpcall"},
        {"hswcmd --help", "usage: hswcmd"},
        {"hswpkt --help", "usage: hswpkt"},
        {"hswset --help", "usage: hswset"},
        {"hswcmd -h", "dpa <command string>"},
        {"hswportlog --help", "usage: hswportlog"},
        {"hswlog --help", "usage: hswlog"},
    };
    for (auto &c : cases) {
        int st = -1;
        std::string out = run(bin + c.cmd, &st);
        EXPECT_EQ(st, 0) << c.cmd << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.cmd << ": " << out;
    }
    int st = -1;
    std::string out = run(bin + "hswhost ctl help nosuch", &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("error: no command nosuch"), std::string::npos) << out;
}

TEST(FirstRun, APlainRunLogsNoErrorsAndNoBlankLines)
{
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(build_dir() + "/modules",
                        {"--switch", "dvs0 size=64", "--uplink", "vmnic0 backend=mem mac=00:50:56:00:00:aa",
                         "--vnic", "vm1 backend=mem mac=02:00:00:de:00:01", "--vnic",
                         "vm2 backend=mem mac=02:00:00:de:00:02"}))
        << h.seen;
    int st = -1;
    std::string out = run(build_dir() + "/bin/hswhost ctl port remove vm2", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(h.stop(), 0);

    std::string log = hostproc::hostlog();
    ASSERT_NE(log.find("hswhost: stopped"), std::string::npos) << log;
    const char *not_errors[] = {
        "Failed to get BIOS uuid", "invalid pc_ltl_used", "Error destroying", "PORTTABLE_ISCSI_ERR",
        "World created",
    };
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        EXPECT_FALSE(l.empty()) << "a blank line in the host log";
        for (const char *t : not_errors)
            EXPECT_EQ(l.find(t), std::string::npos) << l;
    }
}

}  // namespace
