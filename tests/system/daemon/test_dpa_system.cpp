// hswdpa as a process against hswhost with the real ctldev, trq and stun and
// the recording data path in qssnet's place (tests/support/dpfake), under the
// test's host root, with stand-in host commands on PATH. Needs root (the
// host's device sockets are root-only).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "dpa_call.h"
#include "dpfake.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

// One host process serves the whole DpaSystem suite. It stays null when the suite runs without
// root, and the suite's set-up and tear-down test that pointer.
hostproc::host_proc *g_host;
// Filled by make_host_commands(), which must run before the first spawn(), because the child puts
// this folder first on its PATH.
std::string g_bin;  // the stand-in host commands

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string dpa_log() { return read_file(hsw_host_path("/scratch/log/hswdpa.log")); }

// Lines of the host log from offset on that contain text.
int count_lines(const std::string &log, size_t from, const std::string &text)
{
    // Counts occurrences rather than lines: the search resumes one character after each hit, so a
    // line holding the text twice adds two.
    int n = 0;
    for (size_t p = log.find(text, from); p != std::string::npos; p = log.find(text, p + 1))
        n++;
    return n;
}

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds within = 30s)
{
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return cond();
}

void set_mode(uint8_t mode)
{
    // Called before the daemon is spawned, so its first read of the mode already gets this value.
    // A failed open ends only this helper and leaves a failure recorded in the calling test.
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/qssnet", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hsw_dev_ioctl(fd, DPFAKE_IOCTL_SET_MODE, mode, nullptr, 0), 0);
    hsw_dev_close(fd);
}

// Starts a program with the stand-in commands first on PATH; its own output
// goes to a file under the host root.
pid_t spawn(const std::vector<std::string> &argv)
{
    std::string out = hsw_host_path("/tmp/dpa-child.out");
    // Taken before the fork, because in the child getpid() would give the child's own number.
    pid_t me = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        if (!netns::tie_to(me))
            _exit(127);
        std::string path = g_bin + ":" + (getenv("PATH") ? getenv("PATH") : "");
        setenv("PATH", path.c_str(), 1);
        // Appending keeps the output of earlier children, as all the tests share this one file.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        // The array borrows the characters of argv, which stay alive until the exec replaces the
        // process image. The null entry added last is the end mark execvp needs.
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        // Reached only when the exec fails. _exit skips the exit handlers and stdio flushing
        // inherited from the test process, and wait_exit() then returns 127.
        _exit(127);
    }
    return pid;
}

// Returns the exit status, or -1 both for a child ended by a signal and for one still running at
// the deadline, which is killed first. The child is reaped in each case, so its pid must not be
// waited for again.
int wait_exit(pid_t pid, std::chrono::seconds within = 30s)
{
    int st = 0;
    bool done = wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, within);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The stand-in host commands: a NIC listing of 33 NICs.
void make_host_commands()
{
    ASSERT_EQ(hsw_host_mkdirs("/tmp/hostbin/esxcli"), 0);
    g_bin = hsw_host_path("/tmp/hostbin");
    // The doubled backslashes put a literal \n into the script, which the shell's printf turns
    // into the line break. The loop names vmnic0 to vmnic32, one NIC more than the 32 the tests
    // expect the daemon to report.
    std::string listing = "#!/bin/sh\nprintf 'NicList:\\n'\n";
    for (int i = 0; i < 33; i++)
        listing += "printf '   Nic.Name.string=vmnic" + std::to_string(i) + "\\n   Nic.MTU.string=1500\\n'\n";
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before it is made executable.
    std::ofstream(g_bin + "/esxcli") << listing;
    chmod((g_bin + "/esxcli").c_str(), 0755);
}

std::string hswdpa() { return hostproc::build_dir() + "/bin/hswdpa"; }

// Tests share one host and one growing host log, so each test looks only at the part of the log
// written since its own start.
class DpaSystem : public ::testing::Test {
protected:
    // Length in bytes of the host log when the test began; since() starts searching here.
    size_t mark = 0;

    static void SetUpTestSuite()
    {
        // Leaving early keeps g_host null; SetUp() then skips each test before it would touch the
        // host.
        if (geteuid() != 0)
            return;
        make_host_commands();
        g_host = new hostproc::host_proc;
        ASSERT_TRUE(g_host->start(hostproc::build_dir() + "/tests/dpfake_modules", {},
                                  {"HSW_DPFAKE_VERSION=9.9(dpfake)"}))
            << g_host->seen;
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
        mark = hostproc::hostlog().size();
    }
    int since(const std::string &text) { return count_lines(hostproc::hostlog(), mark, text); }
};

bool gzip_ok(int k)
{
    std::string p = hsw_host_path(("/scratch/log/hswdpa.log." + std::to_string(k) + ".gz").c_str());
    return hostproc::sh("gzip -t '" + p + "'") == 0;
}

// Prepares a full set of old logs and a dead socket, starts the daemon, checks what the start did
// to them and what the data path was told, then stops it with SIGTERM.
TEST_F(DpaSystem, ForegroundStartRotatesReportsHostFactsAndStopsOnSigterm)
{
    set_mode(1);
    ASSERT_EQ(hsw_host_mkdirs("/scratch/log/x"), 0);
    // Old logs 1 to 9 exist before the start, so the rotation meets a full set. Afterwards all
    // nine must still be intact gzip files, with the plain log written below now compressed as
    // number 1.
    for (int k = 1; k <= 9; k++) {
        std::string plain = hsw_host_path(("/scratch/log/hswdpa.log." + std::to_string(k)).c_str());
        std::ofstream(plain) << "run " << k << "\n";
        ASSERT_EQ(hostproc::sh("gzip -f '" + plain + "'"), 0);
    }
    std::ofstream(hsw_host_path("/scratch/log/hswdpa.log")) << "the last run\n";
    // A socket left behind by an earlier run: the start replaces it.
    const std::string api = hsw_host_path("/var/tmp/qkhswcmd_api_socket");
    ASSERT_EQ(hsw_host_mkdirs("/var/tmp/qkhswcmd_api_socket"), 0);
    // bind() fails on a path that already exists, such as a socket left by an earlier test.
    unlink(api.c_str());
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which the copy below includes.
    ASSERT_LT(api.size(), sizeof sa.sun_path);
    memcpy(sa.sun_path, api.c_str(), api.size() + 1);
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(stale, (struct sockaddr *)&sa, sizeof sa), 0);
    // Closing the descriptor leaves the socket's name in the file system with nobody listening. A
    // connect to it would be refused, so the successful connect further down shows that the daemon
    // bound a new one.
    close(stale);

    pid_t pid = spawn({hswdpa(), "-f", "ctl7"});
    // The first mode read serves as the sign that the start has got far enough; the checks on
    // socket, logs and data path calls below rely on it.
    ASSERT_TRUE(wait_until([&] { return since("dpfake: op 1014 ") >= 1; })) << dpa_log();
    int c = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(connect(c, (struct sockaddr *)&sa, sizeof sa), 0) << "the command-API socket listens";
    close(c);
    for (int k = 1; k <= 9; k++)
        EXPECT_TRUE(gzip_ok(k)) << "old log " << k;
    EXPECT_EQ(hostproc::sh_out("gzip -dc '" + hsw_host_path("/scratch/log/hswdpa.log.1.gz") + "'"),
              "the last run\n");

    std::string log = dpa_log();
    EXPECT_NE(log.find("Orvalis QSS DPA Version 5.2(1)SV3(4.1)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": AIPC interface ctl7\n"), std::string::npos);
    EXPECT_EQ(log.find("HSWCMD-DPA socket listen failed"), std::string::npos);
    EXPECT_NE(log.find(": HSW Kernel and Agent Version Mismatch\n"), std::string::npos);
    EXPECT_NE(log.find(": Kernel version: 9.9(dpfake)\n"), std::string::npos);
    EXPECT_NE(log.find(":  Agent version: 5.2(1)SV3(4.1)\n"), std::string::npos);
    // Of the 33 NICs listed, the first 32 are taken: vmnic31 is the last one initialised and
    // vmnic32 must not appear at all.
    EXPECT_NE(log.find("NIC init complete vmnic31"), std::string::npos);
    EXPECT_EQ(log.find("vmnic32"), std::string::npos);

    // The space after each number in these patterns ends it, so a search for key 3 cannot also
    // match key 30.
    for (int key = 2; key <= 4; key++)
        EXPECT_EQ(since("dpfake: op 302 key " + std::to_string(key) + " flags 0x2 len 8 "), 1) << key;
    // One call for each accepted NIC, with keys running up to 31.
    EXPECT_EQ(since("dpfake: op 853 "), 32);
    EXPECT_EQ(since("dpfake: op 853 key 31 flags 0x2 len 64 in 766d6e6963333100"), 1);
    EXPECT_EQ(since("dpfake: op 855 key 0 flags 0x2 len 4 in 20000000"), 1);
    EXPECT_EQ(since("dpfake: op 284 key 0 flags 0x5 len 128"), 1);

    struct stat st;
    ASSERT_EQ(stat(hsw_host_path("/var/tmp/qkhswcmd_api_socket").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid), 0);
    // Read again, because the copy taken earlier predates the lines written during the stop.
    log = dpa_log();
    EXPECT_NE(log.find(": Exit complete\n"), std::string::npos) << log;
    // Every heap is empty and gone at a clean stop.
    EXPECT_EQ(log.find("Heaps still exist!"), std::string::npos) << log;
    EXPECT_EQ(log.find("unfreed"), std::string::npos) << log;
    // Both modes' platform exits run; the second finds nothing to remove.
    EXPECT_EQ(log.find("unable to unregister"), std::string::npos) << log;
    EXPECT_EQ(since("dpfake: log DPA_INTERNAL_WARN Exiting DPA for version (5.2(1)SV3(4.1))"), 1);
    std::string hl = hostproc::hostlog().substr(mark);
    size_t skipped = hl.find("dpfake: log DPA Exit Sequence skipped");
    EXPECT_NE(skipped, std::string::npos) << hl;
}

TEST_F(DpaSystem, ModeWaitReadsTheSwitchModeOnceASecondUntilSigterm)
{
    set_mode(0);
    pid_t pid = spawn({hswdpa(), "-f"});
    ASSERT_TRUE(wait_until([&] { return since("dpfake: op 1014 key 0 flags 0x1 len 376") >= 1; }));
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return since("dpfake: op 1014 ") >= 3; }, 10s));
    auto third = std::chrono::steady_clock::now();
    // Three reads span two one-second waits, nominally 2000 ms. The lower bound allows for the
    // first read being noticed late, and the upper one for a slow machine.
    EXPECT_GE(third - first, 1700ms);
    EXPECT_LE(third - first, 4000ms);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_EQ(since("dpfake: log Shutdown openflex - will exit dpa now"), 1);
    EXPECT_EQ(since("dpfake: log DPA Exit Sequence skipped"), 1);
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos);
}

// The command line as a user gives it: --help answers at once and needs no
// host; a level after -d all is a level, so the interface stays the default.
TEST_F(DpaSystem, HelpAnswersAtOnceAndALevelIsNeverTheInterfaceName)
{
    std::string help = hostproc::sh_out(hswdpa() + " --help; echo rc=$?");
    // rfind with position 0 matches only at the very start, so nothing may be printed before the
    // usage line.
    EXPECT_EQ(help.rfind("usage: hswdpa [-f] [-d aipc|agent|all [LEVEL]] [-d WORD] [INTERFACE]\n", 0), 0u) << help;
    EXPECT_NE(help.find("\nrc=0\n"), std::string::npos) << help;
    EXPECT_NE(hostproc::sh_out(hswdpa() + " -x 2>&1; echo rc=$?").find("unknown option -x\nusage: hswdpa "),
              std::string::npos);
    EXPECT_EQ(hostproc::sh(hswdpa() + " -x"), 255);

    set_mode(0);
    // Were the 7 taken as the interface name, the log would carry an AIPC interface line, as it
    // does for ctl7 in the foreground test. Its absence shows the 7 was read as the level.
    pid_t pid = spawn({hswdpa(), "-d", "all", "7", "-f"});
    ASSERT_TRUE(wait_until([&] { return since("dpfake: op 1014 ") >= 1; })) << dpa_log();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid), 0);
    std::string log = dpa_log();
    EXPECT_EQ(log.find("AIPC interface"), std::string::npos) << log;
    EXPECT_NE(log.find(": Exit complete\n"), std::string::npos) << log;
}

TEST_F(DpaSystem, PolicyControllerModeStartsTheAgentsAndExitsOnSigterm)
{
    set_mode(2);
    pid_t pid = spawn({hswdpa(), "-f"});
    ASSERT_TRUE(wait_until([&] { return since("dpfake: op 1109 key 0 flags 0x2 len 4 in 02000000") >= 1; }));
    // Both waits come before the signal, so that the stop is tried on agents that have started
    // rather than in the middle of the start.
    ASSERT_TRUE(wait_until([&] { return since("dpfake: log dpa_module_init") >= 1; }));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The policy road closes the call channel before the exit sequence, so
    // the stop's log lines stay in the daemon.
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos);
    EXPECT_EQ(dpa_log().find("Heaps still exist!"), std::string::npos) << dpa_log();
    EXPECT_EQ(dpa_log().find("unable to unregister"), std::string::npos) << dpa_log();
}

// The detached daemon: the process whose environment carries this host root.
pid_t find_daemon()
{
    std::string want = std::string("HSW_HOST_ROOT=") + hsw_host_root();
    DIR *d = opendir("/proc");
    pid_t found = -1;
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        // Names that are not numbers, such as self, give 0 and are passed over.
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        // A process that ended since the folder was listed reads as an empty string and is skipped
        // as well.
        std::string comm = read_file("/proc/" + std::string(e->d_name) + "/comm");
        if (comm != "hswdpa\n")
            continue;
        std::string env = read_file("/proc/" + std::string(e->d_name) + "/environ");
        // The environment is a run of entries each ended by a zero byte; p moves to the start of
        // the next entry.
        for (size_t p = 0; p < env.size(); p = env.find('\0', p) + 1) {
            // Comparing the zero byte too keeps a root such as /tmp/a from matching /tmp/ab. The
            // second form accepts a last entry that has no zero byte after it.
            if (env.compare(p, want.size() + 1, want + '\0') == 0 ||
                (env.compare(p, want.size(), want) == 0 && p + want.size() == env.size()))
                found = pid;
            // Without this break, npos + 1 would wrap to 0 and the scan would start over for ever.
            if (env.find('\0', p) == std::string::npos)
                break;
        }
    }
    if (d)
        closedir(d);
    return found;
}

TEST_F(DpaSystem, DetachedDaemonKeepsServingTheCommandApiSocket)
{
    set_mode(1);
    pid_t parent = spawn({hswdpa()});
    // The started process exits with 0 while the detached one goes on, so the daemon's pid has to
    // be looked up in /proc.
    EXPECT_EQ(wait_exit(parent), 0);
    pid_t pid = -1;
    ASSERT_TRUE(wait_until([&] { return (pid = find_daemon()) > 0; }, 10s));

    // The server thread of the detached process answers on the connection.
    // The detached process may still be binding its socket when it is first
    // seen.
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    std::string path = hsw_host_path("/var/tmp/qkhswcmd_api_socket");
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int s = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            // Each attempt uses a new socket, since one whose connect failed cannot portably be
            // used again. On success s is left connected for the exchange below.
            s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(s, (struct sockaddr *)&sa, sizeof sa) == 0)
                return true;
            close(s);
            s = -1;
            return false;
        },
        10s));
    // If no thread answers, the read fails after 20 seconds instead of blocking the test for ever.
    struct timeval tv = {20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // An empty operation (opcode 10, version 3) comes back with status 0.
    uint8_t rq[48] = {10, 0, 3, 0, 0x01};
    // A nonzero value at the offset where the reply carries its status, so a request merely echoed
    // back would fail the check for 0.
    rq[12] = 9;
    ASSERT_EQ(write(s, rq, sizeof rq), (ssize_t)sizeof rq);
    uint8_t an[48] = {};
    EXPECT_EQ(read(s, an, sizeof an), (ssize_t)sizeof an) << "no server thread took the connection";
    EXPECT_EQ(an[12], 0);
    close(s);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The detached daemon is no child of this process, so waitpid() cannot be used. Signal 0
    // delivers nothing and fails once the process is gone.
    bool ended = wait_until([&] { return kill(pid, 0) != 0; }, 30s);
    if (!ended)
        kill(pid, SIGKILL);
    EXPECT_TRUE(ended);
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos);
}

TEST_F(DpaSystem, ValgrindFindsNoErrorOverStartAndStop)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer build runs the daemon under its own checker";
#endif
    if (hostproc::sh("command -v valgrind") != 0)
        GTEST_SKIP() << "valgrind is not installed";
    set_mode(0);
    // Valgrind exits with 9 if it found an error or a definite leak, and otherwise passes on the
    // daemon's own status. The expected 0 therefore covers both a clean stop and an empty report.
    pid_t pid = spawn({"valgrind", "--error-exitcode=9", "--leak-check=full", "--errors-for-leak-kinds=definite",
                       "--log-file=" + hsw_host_path("/tmp/valgrind.log"), hswdpa(), "-f"});
    // The limits are doubled here because the daemon runs much slower under valgrind.
    ASSERT_TRUE(wait_until([&] { return since("dpfake: op 1014 ") >= 1; }, 60s));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read_file(hsw_host_path("/tmp/valgrind.log"));
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos);
}

// The real data path: its per-opcode call counters (operation 844 reads one,
// 846 clears them) show the daemon's calls, read through the daemon's own
// call channel.
class DpaRealDataPath : public ::testing::Test {
protected:
    // Static storage starts it as null, and it stays so without root, which the tear-down relies
    // on.
    static inline hostproc::host_proc *host;
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        make_host_commands();
        host = new hostproc::host_proc;
        ASSERT_TRUE(host->start(hostproc::build_dir() + "/modules", {})) << host->seen;
    }
    static void TearDownTestSuite()
    {
        if (!host)
            return;
        // The test's own call channel is closed while the host still runs, before the host is
        // stopped.
        qk_dpa_api_exit();
        qk_dpa_call_fd = -1;  // closed (the exit keeps the number)
        EXPECT_EQ(host->stop(), 0);
        delete host;
        host = nullptr;
    }
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        ASSERT_NE(host, nullptr);
        // The channel is opened once and then kept for later tests of the suite.
        if (qk_dpa_call_fd < 0) {
            ASSERT_EQ(qk_dpa_api_init(), 0);
        }
        // Clears the counters before the test spawns its daemon, so the exact counts below cover
        // that daemon alone.
        ASSERT_EQ(qk_dpa_call_indirect_simple(846, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0), 0u);
    }
    static uint32_t count_of(uint32_t opcode)
    {
        uint32_t out = 0;
        // The opcode asked about travels as the input buffer and its count comes back in out. If
        // the call fails, the failure is recorded and out stays 0.
        EXPECT_EQ(qk_dpa_call_indirect2(844, 0, 0x0B, &opcode, 4, nullptr, &out, 4, nullptr), 0u);
        return out;
    }
};

TEST_F(DpaRealDataPath, TheDataPathSeesHostFactsNicNamesAndTheModeReadOnceASecond)
{
    pid_t pid = spawn({hswdpa(), "-f"});
    ASSERT_TRUE(wait_until([&] { return count_of(1014) >= 1; }));
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return count_of(1014) >= 3; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 1700ms);
    EXPECT_EQ(count_of(284), 1u);
    // One call for each of the keys 2, 3 and 4, the same calls that the recording data path shows
    // one by one.
    EXPECT_EQ(count_of(302), 3u);
    EXPECT_EQ(count_of(853), 32u);
    EXPECT_EQ(count_of(855), 1u);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_NE(dpa_log().find(": Exit complete\n"), std::string::npos) << dpa_log();
}

}  // namespace
