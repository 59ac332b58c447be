// The five tools' exit status against hswhost with the real data path and
// hswdpa: a command that fails (a word no row has, a value refused, an
// export into a missing folder, a name that is not there) prints why, is
// named on standard error and makes the tool exit 1, as a line without a
// command does; without a host a tool says so on standard error and exits
// 255; a command that works exits 0 with nothing on standard error.
// hswdpa's debug table, through hswcmd's relay, says so of a command it has
// no row for. Needs root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

struct tool_run {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A tool with its arguments as written in a shell, env words before it.
tool_run run_tool(const std::string &tool, const std::string &args, const std::string &env = "")
{
    tool_run r;
    std::string errf = hsw_host_path("/tmp/tool-status.err");
    std::string cmd = env + " " + hostproc::build_dir() + "/bin/" + tool + " " + args + " 2>" + errf;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = slurp(errf);
    return r;
}

class ToolsStatus : public syshost::host_test {
protected:
    pid_t dpa = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        ASSERT_EQ(hsw_host_mkdirs("/tmp/x"), 0);
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
        dpa = syshost::start_hswdpa("/tmp/tools-status-dpa.out");
        ASSERT_GT(dpa, 0);
        // The daemon reads its debug FIFO from its start on.
        auto end = std::chrono::steady_clock::now() + 20s;
        while (access(hsw_host_path("/tmp/dpafifo").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(access(hsw_host_path("/tmp/dpafifo").c_str(), F_OK), 0);
    }
    void TearDown() override
    {
        if (dpa > 0) {
            EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
        }
        host_test::TearDown();
    }
};

TEST_F(ToolsStatus, AFailedCommandSaysWhyAndExitsOneAWorkingOneExitsZero)
{
    const std::string ok_pcap = hsw_host_path("/tmp/status-ok");
    struct tool_case {
        const char *tool;
        std::string args;
        const char *says;  // in the standard output
        std::string err;   // the whole standard error
        int status;
    } cases[] = {
        // Words no row has.
        {"hswcmd", "show bogus", "No match found for show bogus", "hswcmd: show bogus: failed (-1)\n", 1},
        {"hswcmd", "clear bogus", "No match found for clear bogus", "hswcmd: clear bogus: no such command\n", 1},
        {"hswpkt", "bogus", "No match found for bogus", "hswpkt: bogus: no such command\n", 1},
        {"hswset", "bogus 1", "No match found for bogus 1", "hswset: bogus 1: no such command\n", 1},
        {"hswlog", "show bogus", "No match found for show bogus", "hswlog: show bogus: failed (-1)\n", 1},
        {"hswportlog", "show bogus", "No match found for show bogus", "hswportlog: show bogus: failed (-1)\n", 1},
        {"hswportlog", "bogus", "No match found for bogus", "hswportlog: bogus: no such command\n", 1},
        // Values refused.
        {"hswcmd", "set port-mode bridge ltl 20", "Invalid port mode bridge",
         "hswcmd: set port-mode bridge ltl 20: failed (1)\n", 1},
        {"hswcmd", "show igmp 5000", "Invalid VLAN ID", "hswcmd: show igmp 5000: failed (-1)\n", 1},
        {"hswset", "mtu 100000 ltl 18", "MTU 100000 is not in the range", "hswset: mtu 100000 ltl 18: failed (1)\n", 1},
        {"hswpkt", "size capture 1601", "Invalid capture size 1601", "hswpkt: size capture 1601: failed (-1)\n", 1},
        // An export into a folder that is not there.
        {"hswpkt", "pcap export /nonexist/dir/x", "Can't create /nonexist/dir/x.pcap: No such file or directory",
         "hswpkt: pcap export /nonexist/dir/x: failed (-1)\n", 1},
        // Names that are not there.
        {"hswcmd", "show bd bd-name nosuch", "No BD found with name nosuch",
         "hswcmd: show bd bd-name nosuch: failed (-1)\n", 1},
        {"hswcmd", "show vlan 4000", "Can't find BD for VLAN 4000", "hswcmd: show vlan 4000: failed (-1)\n", 1},
        {"hswlog", "debug nosuch all", "Module nosuch does not exist.", "hswlog: debug nosuch all: failed (-1)\n", 1},
        // Nothing to run.
        {"hswcmd", "''", "", "hswcmd: nothing to run\n", 1},
        {"hswset", "' ; ;'", "", "hswset: nothing to run\n", 1},
        // One failure among commands that work.
        {"hswcmd", "'show version; show bogus; show vlan 1'", "VLAN 1, vdc 1", "hswcmd: show bogus: failed (-1)\n", 1},
        // Commands that work.
        {"hswcmd", "show version", "HSW Version: ", "", 0},
        {"hswcmd", "show", "", "", 0},
        {"hswcmd", "show vlan 1", "VLAN 1, vdc 1", "", 0},
        {"hswpkt", "show info", "Enabled  : ", "", 0},
        {"hswpkt", "pcap export " + ok_pcap, "Export Complete!", "", 0},
        {"hswset", "port link-up delay 5", "", "", 0},
        {"hswlog", "show info", "Enabled: ", "", 0},
        {"hswlog", "debug all default", "", "", 0},
        {"hswportlog", "show info", "Total Entries: ", "", 0},
    };
    for (const tool_case &c : cases) {
        tool_run r = run_tool(c.tool, c.args);
        std::string what = std::string(c.tool) + " " + c.args;
        EXPECT_EQ(r.status, c.status) << what << ": " << r.out << r.err;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << what << ": " << r.out;
    }
    struct stat st;
    EXPECT_EQ(stat((ok_pcap + ".pcap").c_str(), &st), 0);

    // Without a host: said on standard error, nothing run.
    std::string empty = std::string(hsw_host_root()) + "/nohost";
    mkdir(empty.c_str(), 0700);
    for (const char *tool : {"hswcmd", "hswpkt", "hswset", "hswportlog", "hswlog"}) {
        tool_run r = run_tool(tool, "show info", "env HSW_HOST_ROOT=" + empty);
        EXPECT_EQ(r.status, 255) << tool;
        EXPECT_EQ(r.out, "") << tool;
        EXPECT_EQ(r.err, "Error initializing qk_dpa_api_init()\n") << tool;
    }
}

// The daemon's table has no row of the first word alone: a second word that
// no row has runs nothing and is said, where the first "show" row ran.
TEST_F(ToolsStatus, DpaSaysSoOfAShowItHasNoRowFor)
{
    tool_run r = run_tool("hswcmd", "dpa show version");
    EXPECT_NE(r.out.find("No match found for show version\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("aclagent"), std::string::npos) << r.out;
    r = run_tool("hswcmd", "dpa show assert");
    EXPECT_NE(r.out.find("Assert Count: "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

}  // namespace
