// The debug FIFO of a running hswdpa (against hswhost with the recording data
// path), driven as the dpa tool drives it: a shell script writes "redirect
// set", the command and "redirect reset" into "/tmp/dpafifo" and prints the
// output file up to "#byeBye#" and the status byte behind it. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "dpfake.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

hostproc::host_proc *g_host;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string dpa_log() { return read_file(hsw_host_path("/scratch/log/hswdpa.log")); }

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds within = 30s)
{
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

std::string fifo_path() { return hsw_host_path("/tmp/dpafifo"); }

// The tool's exchange for one command line.
std::string dpa(const std::string &cmd)
{
    return hostproc::sh_out(std::string("timeout 20 bash " DPAFIFO_SH " '") + hsw_host_root() + "' '" + cmd + "' 0.3");
}

// One write of exactly these bytes into the FIFO, then time for the daemon
// to read it.
void fifo_write(const std::string &bytes)
{
    int fd = open(fifo_path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
    std::this_thread::sleep_for(300ms);
}

class DpaFifo : public ::testing::Test {
protected:
    pid_t pid = -1;
    size_t mark = 0;

    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        g_host = new hostproc::host_proc;
        ASSERT_TRUE(g_host->start(hostproc::build_dir() + "/tests/dpfake_modules", {},
                                  {"HSW_DPFAKE_VERSION=9.9(dpfake)"}))
            << g_host->seen;
        int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/qssnet", O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(hsw_dev_ioctl(fd, DPFAKE_IOCTL_SET_MODE, 1, nullptr, 0), 0);
        hsw_dev_close(fd);
    }
    static void TearDownTestSuite()
    {
        if (!g_host)
            return;
        EXPECT_EQ(g_host->stop(), 0);
        delete g_host;
        g_host = nullptr;
    }
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        ASSERT_NE(g_host, nullptr);
        ASSERT_EQ(hsw_host_mkdirs("/var/log/x"), 0);
        ASSERT_EQ(hsw_host_mkdirs("/tmp/x"), 0);
        ASSERT_EQ(hsw_host_mkdirs("/scratch/log/x"), 0);
    }
    void start_dpa()
    {
        mark = hostproc::hostlog().size();
        std::string out = hsw_host_path("/tmp/dpa-fifo-child.out");
        pid_t me = getpid();
        pid = fork();
        if (pid == 0) {
            if (!netns::tie_to(me))
                _exit(127);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::string bin = hostproc::build_dir() + "/bin/hswdpa";
            execl(bin.c_str(), bin.c_str(), "-f", (char *)nullptr);
            _exit(127);
        }
        ASSERT_TRUE(wait_until([&] { return hostproc::hostlog().find("dpfake: op 1014 ", mark) != std::string::npos; }))
            << dpa_log();
        ASSERT_TRUE(wait_until([&] { return access(fifo_path().c_str(), F_OK) == 0; }, 5s));
    }
    void TearDown() override
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int st = 0;
        if (!wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 20s)) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << dpa_log();
    }
};

TEST_F(DpaFifo, TheToolsExchangeAnswersCommandsInTheRedirectFile)
{
    start_dpa();
    std::string help = dpa("help");
    EXPECT_EQ(help.rfind("stdout redirect to /var/log/dpaout.", 0), std::string::npos) << help;
    EXPECT_NE(help.find("qssdpa help - write the following commands to the DPA fifo:\n"), std::string::npos) << help;
    EXPECT_NE(help.find("Help me!"), std::string::npos) << help;
    EXPECT_NE(help.find("redirect reset"), std::string::npos) << help;
    // The marker, and behind it the status byte: every command ran.
    EXPECT_EQ(help.substr(help.rfind("#byeBye#")), "#byeBye#0") << help;

    // Two commands on one line run in order; capitals match alike.
    std::string two = dpa("SHOW Assert;writelogs");
    size_t a = two.find("Assert Count: 0\n");
    size_t w = two.find("Warning: Command \"hswdpa writelogs\" deprecated, please use \"hswlog show all\"");
    EXPECT_NE(a, std::string::npos) << two;
    EXPECT_NE(w, std::string::npos) << two;
    EXPECT_LT(a, w);

    // Rows that hand their work to its owner: the transport's counters, the
    // table agent's tables, the upgrade supervisor's MAC (refused without one
    // or for a text that is none: the status byte says so).
    std::string aipc = dpa("dump aipc");
    EXPECT_NE(aipc.find("Internal AIPC Inforamation:\n"), std::string::npos) << aipc;
    EXPECT_NE(aipc.find("AIPC interface:"), std::string::npos) << aipc;
    std::string tables = dpa("dump tables");
    EXPECT_NE(tables.find("qktableagent: Dumping Tables\n"), std::string::npos) << tables;
    EXPECT_EQ(tables.substr(tables.rfind("#byeBye#")), "#byeBye#0") << tables;
    struct {
        const char *line, *status;
    } upgrade[] = {{"upgrade cpm mac 02:5a:3d:40:05:01", "#byeBye#0"},
                   {"upgrade cpm mac", "#byeBye#1"},
                   {"upgrade cpm mac nonsense", "#byeBye#1"}};
    for (const auto &u : upgrade) {
        std::string out = dpa(u.line);
        EXPECT_EQ(out.find("not built"), std::string::npos) << u.line << ": " << out;
        EXPECT_EQ(out.substr(out.rfind("#byeBye#")), u.status) << u.line << ": " << out;
    }
    // A row of the policy agent: a profile number no entry has asks nothing.
    std::string st = dpa("send ruleset request ppid 5");
    EXPECT_NE(st.find("Send Ruleset verify request for PPID: 5 \n"), std::string::npos) << st;
    EXPECT_EQ(st.find("not built"), std::string::npos) << st;

    // Bad lines answer their errors where the tool reads.
    EXPECT_NE(dpa("frobnicate now").find("No match found for frobnicate now\n"), std::string::npos);
    EXPECT_NE(dpa(std::string(300, 'x')).find("Max command length reached; discarding\n"), std::string::npos);

    // After each reset the log goes on where it was, with the switch back;
    // the daemon writes it after the tool has read its answer.
    wait_until([] { return count(dpa_log(), "stdout back to file\n") == 10; }, 5s);
    std::string log = dpa_log();
    EXPECT_EQ(count(log, "stdout back to file\n"), 10) << log;
    EXPECT_NE(log.substr(0, log.find('\n')).find(": Orvalis QSS DPA Version "), std::string::npos) << log.substr(0, 200);
    EXPECT_EQ(log.find("#byeBye#"), std::string::npos);
}

// The statistics and heartbeat commands of the running daemon.
TEST_F(DpaFifo, HeapPoolAndHeartbeatShows)
{
    start_dpa();
    std::string heap = dpa("show heap");
    EXPECT_NE(heap.find("      Heap Name   Objs  ObjBytes Denied  DenBytes    Min      Max   MaxObj\n"),
              std::string::npos)
        << heap;
    // The daemon's heaps with their initial sizes and limits.
    for (const char *line : {"   DPA API Heap      1   4194304      0         0 1048576 67108864 67108864\n",
                             "          agent ", "           aipc ", "   Platform PKT "})
        EXPECT_NE(heap.find(line), std::string::npos) << line << heap;
    std::string usage = dpa("show heap usage agent");
    EXPECT_EQ(usage.rfind("Name: agent Allocated: ", 0), 0u) << usage;
    EXPECT_NE(usage.find("    0 Sz: "), std::string::npos) << usage;
    std::string pools = dpa("show mempool");
    EXPECT_NE(pools.find("      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n"),
              std::string::npos);
    EXPECT_NE(pools.find("  uspace packet     80 "), std::string::npos) << pools;

    // Before any heartbeat the log is empty; "last 51" warns and shows 50.
    std::string hb = dpa("show hb_log");
    EXPECT_NE(hb.find("Trying to retrieve last 50 heart beat logs.\nNo heartbeat log found.\n"), std::string::npos)
        << hb;
    std::string over = dpa("show hb_log last 51");
    EXPECT_NE(over.find("Invalid last value (51) passed to command \"show hb_log [last<last>]\"\n"
                        "Logs can be displayed for last 50 heartbeats only.\n"
                        "Trying to retrieve last 50 heart beat logs.\n"),
              std::string::npos)
        << over;

    // The platform-manager agent's statistics: no supervisor has spoken.
    std::string pfm = dpa("show pltfm stats");
    for (const char *line : {"Node id Respones Rcvd Cnt : 0\n", "Last lost conn to CPM at  : Never\n",
                             "Number of HB reqs rcvd cnt: 0\n", "Frequent HB reqs dropped  : 0\n"})
        EXPECT_NE(pfm.find(line), std::string::npos) << line << pfm;
    EXPECT_EQ(pfm.find("not built"), std::string::npos) << pfm;
}

TEST_F(DpaFifo, OneReadRunsWhatItHoldsLessItsLastByte)
{
    start_dpa();
    std::string out = "/var/log/dpaout.4242";
    std::ofstream(hsw_host_path(out.c_str())).close();
    fifo_write("redirect set " + out + std::string(1, '\0'));
    // A writer that closes without data runs nothing.
    int fd = open(fifo_path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    std::this_thread::sleep_for(300ms);
    // A command without its final newline loses its last character; a
    // 128-byte write its 128th byte.
    fifo_write("show asserts");
    fifo_write(std::string(127, 'z') + "Q");
    fifo_write(std::string("redirect reset ") + '\0');
    std::string text = read_file(hsw_host_path(out.c_str()));
    EXPECT_EQ(count(text, "Assert Count: 0\n"), 1) << text;
    EXPECT_NE(text.find("No match found for " + std::string(127, 'z') + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('Q'), std::string::npos) << text;
    // A command had no row: the status byte behind the marker says so.
    EXPECT_EQ(text.substr(text.rfind("#byeBye#")), "#byeBye#1") << text;
    unlink(hsw_host_path(out.c_str()).c_str());
}

// Writers that follow each other closely: every command is read, including
// one written while the daemon turns from one descriptor to the next.
TEST_F(DpaFifo, BackToBackWritersLoseNoCommand)
{
    start_dpa();
    const int n = 400;
    for (int i = 0; i < n; i++) {
        int fd = open(fifo_path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string line = "frobnicate w" + std::to_string(i) + "\n";
        ASSERT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
        close(fd);
    }
    EXPECT_TRUE(wait_until([&] { return count(dpa_log(), "No match found for frobnicate w") >= n; }, 20s))
        << count(dpa_log(), "No match found for frobnicate w") << " of " << n;
}

// "redirect set" sends standard output only to "/var/log/dpaout." and
// digits, and never through a link.
TEST_F(DpaFifo, RedirectRefusesOtherPathsAndLinks)
{
    start_dpa();
    std::string victim = hsw_host_path("/tmp/dpa-fifo-victim");
    std::ofstream(victim) << "keep\n";
    std::string link = hsw_host_path("/var/log/dpaout.777");
    unlink(link.c_str());
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    for (std::string line : {std::string("redirect set"), std::string("redirect set ") + hsw_host_path("/tmp/dpa-fifo-victim"),
                             std::string("redirect set /tmp/dpa-fifo-victim"), std::string("redirect set /var/log/dpaout.12x"),
                             std::string("redirect set /var/log/dpaout.777")}) {
        fifo_write(line + '\0');
        fifo_write(std::string("show assert") + '\0');
    }
    EXPECT_EQ(read_file(victim), "keep\n");
    EXPECT_EQ(count(dpa_log(), "Assert Count: 0\n"), 5) << dpa_log();
    unlink(link.c_str());
    unlink(victim.c_str());
}

// Anything at the FIFO's path that others may write, or that is no FIFO of
// the daemon's, is replaced by the daemon's own FIFO of mode 0700.
TEST_F(DpaFifo, APlantedFifoFileOrLinkIsNotUsed)
{
    std::string path = fifo_path();
    std::string target = hsw_host_path("/tmp/dpa-fifo-target");
    for (const char *kind : {"fifo0666", "file", "link"}) {
        SCOPED_TRACE(kind);
        unlink(path.c_str());
        unlink(target.c_str());
        if (std::string(kind) == "fifo0666") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        } else if (std::string(kind) == "file") {
            std::ofstream(path) << "help\n";
        } else {
            ASSERT_EQ(mkfifo(target.c_str(), 0700), 0);
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        start_dpa();
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_NE(dpa("show assert").find("Assert Count: 0\n"), std::string::npos);
        TearDown();
        pid = -1;
    }
    unlink(target.c_str());
}

}  // namespace

namespace {

std::string hswcmd(const std::string &which)
{
    return hostproc::sh_out("python3 " + std::string(HSWCMD_CLIENT_PY) + " '" +
                            hsw_host_path("/var/tmp/qkhswcmd_api_socket") + "' " + which);
}

// The command-API server of the same daemon, asked by a python3 client.
TEST_F(DpaFifo, CommandApiAnswersEachRequestOnItsOwnConnection)
{
    start_dpa();
    EXPECT_EQ(hswcmd("bad"), "0 3 2 True\n14 3 2 True\n65535 3 2 True\n4 380 2 True\n");
    // Empty operations leave their buffer; a table not built has no item.
    EXPECT_EQ(hswcmd("empty"), "10 0 True\n12 0 True\n4 1\n");
    // Sizes in 64 bits: a product that wraps in 32 is refused, not run.
    EXPECT_EQ(hswcmd("limit"), "256k 0\n256k+1 2\nwrap 2\n");
    // Exactly the request's bytes are read: pieces give one answer, and two
    // requests back to back two answers.
    EXPECT_EQ(hswcmd("pieces"), "pieces 56 0 0\nbacktoback b'1111' b'2222' 12\n");
    // A client stalled inside a request is closed at its time-out; the other
    // is served meanwhile.
    EXPECT_EQ(hswcmd("stall"), "stall 0 True True\n");
    EXPECT_EQ(hswcmd("four"), "four True\n");
}

}  // namespace
