// The five tools against hswhost with the recording data path: help and
// command lines, the start-up failures (no host, another request version, a
// failing version probe), what the card and port-mode commands send, a host
// killed under a running tool, and hswcmd's relay into hswdpa's debug FIFO
// and its command-API client against hswdpa. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "qk_hswcmd_indirect.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

std::string bin(const std::string &tool) { return hostproc::build_dir() + "/bin/" + tool; }

// Runs a shell command line: its output (both streams) and exit status.
std::string run(const std::string &cmd, int *status = nullptr)
{
    // The line goes through the shell, so quotes and an `env` prefix in cmd take effect. If popen
    // fails, the result is empty and *status is left as it was, which is why callers start theirs
    // at -1.
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose reaps the child and returns a wait status, not an exit code; *status becomes -1 when
    // the child did not exit normally.
    int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// A tool with its arguments as written in a shell.
std::string tool(const std::string &name, const std::string &args, int *status = nullptr)
{
    // The arguments are not quoted here: a ';' or a run of blanks meant for the tool needs its own
    // single quotes in args, or the shell takes it.
    return run(bin(name) + " " + args, status);
}

// Polls cond every 20 ms and stops at the first true, so a condition with a side effect, such as a
// waitpid that reaps a child, is not run again once it has succeeded.
bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds within = 20s)
{
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts.
    return cond();
}

// The host log's "dpfake: op ..." lines since a mark.
std::vector<std::string> dp_calls(size_t mark)
{
    // The mark is a byte offset into the log, taken as hostlog().size() before the action under
    // test, so calls logged earlier are left out. A last line still without its newline is
    // returned as far as it has been written.
    std::vector<std::string> out;
    std::string log = hostproc::hostlog();
    for (size_t p = log.find("dpfake: op ", mark); p != std::string::npos; p = log.find("dpfake: op ", p + 1)) {
        size_t e = log.find('\n', p);
        out.push_back(log.substr(p, e == std::string::npos ? std::string::npos : e - p));
    }
    return out;
}

std::vector<std::string> dp_calls_of(size_t mark, int op)
{
    std::vector<std::string> out;
    // The blank after the number keeps one operation from matching another that begins with the
    // same digits: "op 5 " does not match "op 53 ".
    std::string key = "dpfake: op " + std::to_string(op) + " ";
    for (auto &c : dp_calls(mark))
        if (c.rfind(key, 0) == 0)
            out.push_back(c);
    return out;
}

// A tool and the text its help starts with; the tests that must hold for all five tools loop over
// this table.
struct tool_case {
    const char *name;
    const char *header;
};
const tool_case tools[] = {
    {"hswcmd", "hswcmd help:\n\n"}, {"hswpkt", "hswpkt help:\n\n"},         {"hswset", "hswset help:\n\n"},
    {"hswportlog", "hswportlog help:\n\n"}, {"hswlog", "hswlog help:\n\n"},
};

// Each test starts the host itself, since the environment that makes the recording data path
// refuse, fail or hold a call differs from test to test. The daemon is optional and runs only
// where start_dpa() is called, after start().
class ToolsDpfake : public ::testing::Test {
protected:
    hostproc::host_proc host;
    // -1 while no daemon runs. stop_dpa() puts it back, so a test may stop the daemon itself and
    // TearDown's second call does nothing.
    pid_t dpa = -1;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        ASSERT_EQ(hsw_host_mkdirs("/var/log/x"), 0);
        ASSERT_EQ(hsw_host_mkdirs("/tmp/x"), 0);
        ASSERT_EQ(hsw_host_mkdirs("/scratch/log/x"), 0);
    }
    void start(const std::vector<std::string> &env = {})
    {
        ASSERT_TRUE(host.start(hostproc::build_dir() + "/tests/dpfake_modules", {}, env)) << host.seen;
    }
    void start_dpa()
    {
        // The mark is taken before the fork, so that a daemon started a second time in one test is
        // not taken for ready on the strength of the first one's log lines.
        size_t mark = hostproc::hostlog().size();
        std::string out = hsw_host_path("/tmp/tools-dpa.out");
        dpa = fork();
        if (dpa == 0) {
            // Opened for appending and not truncated: the output of a daemon started again follows
            // that of the one before it.
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::string b = bin("hswdpa");
            execl(b.c_str(), b.c_str(), "-f", (char *)nullptr);
            // Reached only when exec failed. _exit leaves without running the exit handlers or
            // flushing the stdio buffers the child copied from the test process.
            _exit(127);
        }
        // Past the mode wait, with the FIFO and the command-API socket up.
        ASSERT_TRUE(wait_until([&] { return hostproc::hostlog().find("dpfake: op 1014 ", mark) != std::string::npos; }));
        ASSERT_TRUE(wait_until([&] {
            return access(hsw_host_path("/tmp/dpafifo").c_str(), F_OK) == 0 &&
                   access(hsw_host_path(QK_HSWCMD_SOCKET_PATH).c_str(), F_OK) == 0;
        }));
    }
    void stop_dpa()
    {
        if (dpa <= 0)
            return;
        kill(dpa, SIGTERM);
        int st = 0;
        // With WNOHANG waitpid gives 0 while the daemon still runs and its pid once it is reaped.
        // A daemon that ignores SIGTERM for 20 s is killed, so that no process outlives the test.
        if (!wait_until([&] { return waitpid(dpa, &st, WNOHANG) == dpa; }, 20s)) {
            kill(dpa, SIGKILL);
            waitpid(dpa, &st, 0);
        }
        // A daemon ended by a signal, the SIGKILL above included, has not exited in the sense of
        // WIFEXITED and fails the test here; only a normal exit with 0 passes.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        dpa = -1;
    }
    // gtest runs this after a skipped SetUp and after a failed assertion too, hence the checks
    // that there is something to stop. The daemon goes first, while its host is still there.
    void TearDown() override
    {
        stop_dpa();
        if (host.pid > 0) {
            EXPECT_EQ(host.stop(), 0);
        }
    }
};

// rfind(text, 0) == 0 is a test for "starts with". The help must be the first thing printed,
// whereas the find() checks accept their text anywhere in the output.
TEST_F(ToolsDpfake, HelpWithoutArgumentsAndTheHelpWordByEachToolsRule)
{
    start();
    for (const tool_case &t : tools) {
        int st = -1;
        std::string out = tool(t.name, "", &st);
        EXPECT_EQ(st, 0) << t.name;
        EXPECT_EQ(out.rfind(t.header, 0), 0u) << t.name << ": " << out.substr(0, 200);
    }
    int st = -1;
    std::string help = tool("hswcmd", "help extra", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(help.rfind("hswcmd help:\n", 0), 0u);
    EXPECT_NE(help.find("dpa <command string>"), std::string::npos);
    EXPECT_EQ(help.find("WARNING"), std::string::npos);  // the help fits its buffer

    // The tools differ in what counts as the help word: hswcmd and hswlog want it exact and report
    // "helpx" or "help2" as unknown, while hswset and hswportlog take a first word that merely
    // begins with "help".
    std::string helpx = tool("hswcmd", "helpx", &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(helpx.find(": No match found for helpx\n"), std::string::npos) << helpx;
    EXPECT_EQ(helpx.find("hswcmd help:"), std::string::npos);
    EXPECT_EQ(tool("hswset", "helpx", &st).rfind("hswset help:\n", 0), 0u);
    EXPECT_EQ(tool("hswportlog", "helpme now", &st).rfind("hswportlog help:\n", 0), 0u);
    EXPECT_NE(tool("hswlog", "help2", &st).find("No match found for help2"), std::string::npos);
}

// Whether the shell hands over one quoted argument or several words, the tool must see the same
// line. Semicolons split that line into commands, and a failed command does not keep the next one
// from running.
TEST_F(ToolsDpfake, ArgumentsJoinIntoOneCommandLine)
{
    start();
    int st = -1;
    // A refused command answers why and fails.
    std::string quoted = tool("hswcmd", "'show vxlan-encap ltl'", &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(quoted, "Syntax Error\nhswcmd: show vxlan-encap ltl: failed (-1)\n");
    EXPECT_EQ(tool("hswcmd", "show vxlan-encap ltl"), quoted);
    // Upper case is accepted, but an abbreviation is not: "sh vlan" below matches nothing.
    EXPECT_EQ(tool("hswcmd", "SHOW VERSION", &st).rfind("HSW Version: ", 0), 0u);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(tool("hswcmd", "'show vxlan-encap ltl; show vxlan-encap mac'"),
              "Syntax Error\nhswcmd: show vxlan-encap ltl: failed (-1)\n"
              "Syntax: show vxlan-encap mac <MAC.MAC.MAC>\n");
    EXPECT_EQ(tool("hswcmd", "show", &st), "hswcmd: show: what to show missing\n");
    EXPECT_EQ(st, 1);
    EXPECT_NE(tool("hswcmd", "sh vlan").find("No match found for sh vlan"), std::string::npos);

    // A command of 256 characters discards itself and what follows it.
    std::string longcmd = "'show " + std::string(251, 'v') + "; show vxlan-encap ltl'";
    // "show " is 5 characters, so 5 + 251 makes the 256 that are refused, while 5 + 250 = 255
    // further down is the longest that still runs.
    std::string out = tool("hswcmd", longcmd, &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(out.find(": discarded with the rest of the line\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Max command length reached; discarding"), std::string::npos) << out;
    // "Syntax Error" is what the second command would print, so its absence shows that the rest of
    // the line was dropped as well.
    EXPECT_EQ(out.find("Syntax Error"), std::string::npos) << out;
    // One of 255 runs.
    out = tool("hswcmd", "'show " + std::string(250, 'v') + "; show vxlan-encap ltl'");
    EXPECT_NE(out.find("Syntax Error\nhswcmd: show vxlan-encap ltl: failed (-1)\n"), std::string::npos) << out;
}

// A joined line longer than the tool's command buffer is cut to the buffer
// (its size less the terminator) before it is parsed: a word that ends past
// it is parsed as far as it fits.
TEST_F(ToolsDpfake, AJoinedLineIsCutAtTheToolsBuffer)
{
    start();
    // The sizes include the terminator, so a tool takes size - 1 characters. The checks below are
    // exact to one character: a changed buffer size in a tool needs its entry changed here.
    const std::pair<const char *, size_t> buffers[] = {
        {"hswcmd", 20480}, {"hswpkt", 8192}, {"hswset", 16384}, {"hswportlog", 16384}, {"hswlog", 16384},
    };
    for (const auto &[name, size] : buffers) {
        // Empty commands (quoted: the ';' are the tool's), then a word of 8
        // that ends right at the buffer's last character, and one that ends
        // a character past it.
        std::string out = tool(name, "'" + std::string(size - 1 - 8, ';') + "zzzzzzzz'");
        // For hswpkt: 8192 - 1 - 8 = 8183 semicolons and 8 letters make 8191 characters, which
        // just fit.
        EXPECT_NE(out.find("No match found for zzzzzzzz\n"), std::string::npos) << name << ": " << out.substr(0, 300);
        out = tool(name, "'" + std::string(size - 8, ';') + "zzzzzzzz'");
        // One semicolon more makes 8192 characters and the last z is cut. The newline in the
        // expected text matters: without it the uncut word of eight would match too.
        EXPECT_NE(out.find("No match found for zzzzzzz\n"), std::string::npos) << name << ": " << out.substr(0, 300);
        // Joined by a blank, the two arguments count it.
        out = tool(name, "'" + std::string(size - 1 - 9, ';') + "' zzzzzzzz");
        // For hswpkt: 8182 semicolons, the joining blank and 8 letters are again 8191, so the word
        // stays whole only if the blank is counted once.
        EXPECT_NE(out.find("No match found for zzzzzzzz\n"), std::string::npos) << name << ": " << out.substr(0, 300);
    }
}

TEST_F(ToolsDpfake, WithoutAHostEachToolFailsAtOnce)
{
    // An empty directory as host root: the tools look for the host there and find none. The
    // variable is set by `env` for the tool alone, so the test process keeps its own root.
    std::string empty = std::string(hsw_host_root()) + "/nohost";
    mkdir(empty.c_str(), 0700);
    for (const tool_case &t : tools) {
        int st = -1;
        auto t0 = std::chrono::steady_clock::now();
        std::string out = run("env HSW_HOST_ROOT=" + empty + " " + bin(t.name) + " show vlan", &st);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << t.name;
        // An exit status keeps only the low eight bits, so 255 is what an exit with -1 looks like.
        EXPECT_EQ(st, 255) << t.name;
        EXPECT_EQ(out, "Error initializing qk_dpa_api_init()\n") << t.name;
        // The help needs no host, asked for in every way.
        for (const char *help : {"", "help", "--help"}) {
            out = run("env HSW_HOST_ROOT=" + empty + " " + bin(t.name) + " " + help, &st);
            EXPECT_EQ(st, 0) << t.name << " " << help;
            EXPECT_NE(out.find(t.header), std::string::npos) << t.name << " " << help << ": " << out.substr(0, 200);
        }
    }
    // Sorted, each command keeps its continuation lines under it.
    const std::string pad(33, ' ');
    // The command column is 33 wide: "show netflow monitor" has 20 characters and is followed by
    // 13 blanks. A command too long for the column has its description start on the next line,
    // under the same indent. Several expected texts run on into the next command's first word,
    // which checks the order as well.
    std::string help = run("env HSW_HOST_ROOT=" + empty + " " + bin("hswlog"));
    EXPECT_NE(help.find("show last <number> cookie <number> \n" + pad + "Show last <n> entries in the log\n" + pad +
                        "(minimum 1, default 25, maximum 10000)\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("show                             \nshow all "), std::string::npos) << help;
    help = run("env HSW_HOST_ROOT=" + empty + " " + bin("hswcmd"));
    EXPECT_NE(help.find("show netflow monitor             Show NF Monitors\nshow "), std::string::npos) << help;
    EXPECT_NE(help.find("show portsec macs <vlan>         Show the Port Security MACs \n" + pad + "for a given VLAN\n"),
              std::string::npos)
        << help;
    help = run("env HSW_HOST_ROOT=" + empty + " " + bin("hswpkt"));
    EXPECT_NE(help.find("clear                            Clear the log\ndisplay "), std::string::npos) << help;
    EXPECT_NE(help.find("logging disable                  Disable Packet Logging to hswlog\npcap export "),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("start <entries>                  Start capturing packets\n" + pad +
                        "if <entries> is specified, stop after next <n> packets\nstop "),
              std::string::npos)
        << help;
}

TEST_F(ToolsDpfake, ADataPathOfAnotherVersionIsRefusedAfterOneCall)
{
    // The data path now expects request version 381, while the tools send 380, as the refused call
    // in the log shows.
    start({"HSW_DPFAKE_REQUEST_VERSION=381"});
    for (const tool_case &t : tools) {
        size_t mark = hostproc::hostlog().size();
        int st = -1;
        // A command that would send a call of its own if the tool went on; the single call counted
        // below shows that it stopped at the version probe.
        std::string out = tool(t.name, "card name x", &st);
        EXPECT_EQ(st, 255) << t.name;
        EXPECT_EQ(out, std::string("Cannot execute ") + t.name + ": " + t.name +
                           " utility version does not match the running HSW version.\n");
        ASSERT_TRUE(wait_until([&] { return !dp_calls(mark).empty(); }, 2s));
        // The first call is in the log by now. The pause gives a wrongly sent second one time to
        // show up, or the count of one would be checked too early.
        std::this_thread::sleep_for(100ms);
        std::vector<std::string> calls = dp_calls(mark);
        ASSERT_EQ(calls.size(), 1u) << t.name;
        EXPECT_EQ(calls[0], "dpfake: op 63 version 380 refused");
    }
}

TEST_F(ToolsDpfake, AFailingVersionProbeIsSaidByHswcmdAndHswsetAndTheCommandRuns)
{
    // Here the probe itself fails, which says nothing about the version: unlike a mismatch it must
    // not stop the tool.
    start({"HSW_DPFAKE_FAIL_OP=63"});
    int st = -1;
    EXPECT_EQ(tool("hswcmd", "show version", &st).rfind("Failed to get card domain - returned error 1\nHSW Version: ", 0),
              0u);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(tool("hswset", "nosuch", &st).rfind("Failed to get card domain - returned error 1\n", 0), 0u);
    // The help asks nothing of the data path.
    EXPECT_EQ(tool("hswset", "", &st).rfind("hswset help:\n", 0), 0u);
    // hswlog runs its command without a word about the probe.
    std::string out = tool("hswlog", "nosuch", &st);
    EXPECT_EQ(out.find("Failed to get card domain"), std::string::npos);
    EXPECT_NE(out.find("No match found for nosuch"), std::string::npos);
}

// The commands are run first, good and bad ones mixed, and the log is read once at the end:
// exactly one call for each operation then proves both that the good command was sent and that the
// refused ones were not.
TEST_F(ToolsDpfake, CardCommandsSendTheirFieldsAndRefuseALevelPastOneByte)
{
    start();
    size_t mark = hostproc::hostlog().size();
    EXPECT_EQ(tool("hswcmd", "card name host one"), "");
    EXPECT_EQ(tool("hswcmd", "card uuid vmware 4c4c-45"), "");
    EXPECT_EQ(tool("hswcmd", "card ip 10.1.2.3"), "");
    EXPECT_EQ(tool("hswcmd", "card ipv6 fe80::1"), "");
    EXPECT_EQ(tool("hswcmd", "card update_level 0x20"), "");
    // Without a text nothing is sent.
    EXPECT_EQ(tool("hswcmd", "card name"), "");
    EXPECT_EQ(tool("hswcmd", "card uuid vmware"), "");
    // 300 does not fit the level's byte: refused, nothing sent.
    std::string out = tool("hswcmd", "card update_level 300");
    EXPECT_NE(out.find(": Card ESX Update Level (300) parsing failed\n"), std::string::npos) << out;
    out = tool("hswcmd", "card update_level");
    EXPECT_NE(out.find(": Card ESX Update Level (NULL) parsing failed\n"), std::string::npos) << out;
    out = tool("hswcmd", "card ip 10.1.2");
    EXPECT_NE(out.find(": card ip (10.1.2) parsing failed\n"), std::string::npos) << out;

    // The level is the last field sent and the tools run one after another, so once its line is in
    // the log the calls before it can be looked up without further waiting.
    ASSERT_TRUE(wait_until([&] { return !dp_calls_of(mark, 949).empty(); }, 2s));
    auto name = dp_calls_of(mark, 53);
    ASSERT_EQ(name.size(), 1u);
    // 686f7374206f6e65 is "host one", so the two words were joined by one blank; the zeros after
    // it are the start of the padding to 256 bytes. The comparison stops there, at 41 characters
    // of text and 24 hex digits.
    EXPECT_EQ(name[0].substr(0, 65), "dpfake: op 53 key 0 flags 0x6 len 256 in 686f7374206f6e6500000000");
    auto uuid = dp_calls_of(mark, 51);
    ASSERT_EQ(uuid.size(), 1u);
    EXPECT_EQ(uuid[0].substr(0, 56), "dpfake: op 51 key 2 flags 0x6 len 48 in 346334632d343500");
    auto ip = dp_calls_of(mark, 57);
    ASSERT_EQ(ip.size(), 1u);
    EXPECT_EQ(ip[0], "dpfake: op 57 key 0 flags 0x2 len 4 in 0a010203");
    auto ip6 = dp_calls_of(mark, 383);
    ASSERT_EQ(ip6.size(), 1u);
    EXPECT_EQ(ip6[0], "dpfake: op 383 key 0 flags 0x2 len 16 in fe800000000000000000000000000001");
    auto lvl = dp_calls_of(mark, 949);
    ASSERT_EQ(lvl.size(), 1u);  // only 0x20
    EXPECT_EQ(lvl[0], "dpfake: op 949 key 0 flags 0x2 len 1 in 20");
}

TEST_F(ToolsDpfake, PortModeSendsItsRecordAndNothingOnAnError)
{
    start();
    const std::string usage = "Usage: hswcmd set port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>\n";
    struct {
        const char *args;
        const char *says;
    } errors[] = {
        {"", "No valid parameters specified.\n"},
        {"trunked-x ltl 20", nullptr},  // accepted: only the beginning counts
        {"bridge ltl 20", "Invalid port mode bridge\n"},
        {"access ltl 20", "Need to specify native (access) VLAN\n"},
        {"trunk ltl 20 native-vlan 10", "Specify the native-vlan before the LTL.\n"},
        {"trunk ltl 17", "LTL number must be between 18 and 1047 inclusive.\n"},
        {"trunk ltl 1048", "LTL number must be between 18 and 1047 inclusive.\n"},
        {"trunk native-vlan 0 ltl 20", "VLAN 0 is out of range 1-4095.\n"},
        {"trunk native-vlan 4096 ltl 20", "VLAN 4096 is out of range 1-4095.\n"},
        {"trunk ltl", "You need to specify an LTL.\n"},
        {"trunk vlan 10 ltl 20", "Unknown argument vlan\n"},
        {"access native-vlan 10 ltl 20 extra", "Too many parameters to the command.\n"},
    };
    // The entry with a null text is one the tool accepts. It is skipped here, and "trunking" below
    // covers the rule it stands for.
    for (auto &e : errors) {
        if (!e.says)
            continue;
        size_t mark = hostproc::hostlog().size();
        int st = -1;
        std::string out = tool("hswcmd", std::string("set port-mode ") + e.args, &st);
        EXPECT_EQ(st, 1);
        // The message is searched with the ": " that ends the line's prefix, and the usage only
        // from that place on, so the reason has to come before the usage.
        size_t at = out.find(std::string(": ") + e.says);
        EXPECT_NE(at, std::string::npos) << e.args << ": " << out;
        EXPECT_NE(out.find(": " + usage, at), std::string::npos) << e.args << ": " << out;
        // Time for a call sent by mistake to reach the log; checked at once, an empty list would
        // prove little.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(dp_calls_of(mark, 556).empty()) << e.args;
    }
    size_t mark = hostproc::hostlog().size();
    EXPECT_EQ(tool("hswcmd", "set port-mode trunk ltl 20"), "");
    EXPECT_EQ(tool("hswcmd", "set port-mode access native-vlan 10 ltl 0x32"), "");
    EXPECT_EQ(tool("hswcmd", "set port-mode trunking native-vlan 7 ltl 1047"), "");
    ASSERT_TRUE(wait_until([&] { return dp_calls_of(mark, 556).size() == 3; }, 2s));
    auto calls = dp_calls_of(mark, 556);
    // The record is two little-endian fields: 01000000 for trunk, then the VLAN. 00100000 is 4096,
    // one past the highest VLAN accepted, and is sent when no native VLAN was named.
    EXPECT_EQ(calls[0], "dpfake: op 556 key 20 flags 0x2 len 8 in 0100000000100000");
    // Access is 0 and VLAN 10 is 0a. The LTL is the call's key and not part of the record; 0x32
    // was read as hexadecimal, giving 50.
    EXPECT_EQ(calls[1], "dpfake: op 556 key 50 flags 0x2 len 8 in 000000000a000000");
    EXPECT_EQ(calls[2], "dpfake: op 556 key 1047 flags 0x2 len 8 in 0100000007000000");
}

// The daemon bounds its log by rewinding standard output past 1 MiB; a
// tool's output is the operator's file and is never rewound.
TEST_F(ToolsDpfake, AToolNeverRewindsItsOutputPastOneMebibyte)
{
    start();
    std::string path = hsw_host_path("/tmp/tool-big.out");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 1,100,000 bytes are more than 1 MiB (1,048,576), so the file is past the bound before the
    // tool writes its first character.
    std::string fill(1100000, 'x');
    ASSERT_EQ(write(fd, fill.data(), fill.size()), (ssize_t)fill.size());
    pid_t pid = fork();
    if (pid == 0) {
        // The duplicate shares the file offset with fd, so the tool's output continues behind the
        // fill, and a rewind would overwrite the fill's beginning.
        dup2(fd, 1);
        std::string b = bin("hswcmd");
        // Without a shell in between, both commands fit in one argument and the ';' needs no
        // quotes.
        execl(b.c_str(), b.c_str(), "set port-mode; set port-mode", (char *)nullptr);
        _exit(127);
    }
    close(fd);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);  // both commands fail
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    EXPECT_EQ(text.compare(0, fill.size(), fill), 0) << text.substr(0, 120);
    // The fill holds no newline, so the four counted are the tool's own, from its two commands.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST_F(ToolsDpfake, AHostKilledUnderARunningToolEndsTheTool)
{
    // The host never answers the first port-mode call: the tool is in it
    // when the host goes.
    start({"HSW_DPFAKE_HOLD_OP=556"});
    const std::string line = "set port-mode trunk ltl 20;set port-mode trunk ltl 21;set port-mode trunk ltl 22";
    size_t mark = hostproc::hostlog().size();
    std::string out_path = hsw_host_path("/tmp/tool-killed.out");
    // Forked here instead of run through tool(), which would block until the tool ends: the host
    // has to be killed while the tool is still waiting.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::string b = bin("hswcmd");
        execl(b.c_str(), b.c_str(), line.c_str(), (char *)nullptr);
        _exit(127);
    }
    // The held call is in the log before it is answered, so from here on the tool is known to be
    // waiting in it.
    ASSERT_TRUE(wait_until([&] { return !dp_calls_of(mark, 556).empty(); }, 10s));
    host.kill_now();
    int st = 0;
    bool ended = wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 15s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    EXPECT_TRUE(ended);
    // Exit status 1 also shows that the tool was not ended by a signal when its connection broke.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    // The call the host went under failed, and the tool went on to its end:
    // each of the three commands failed.
    std::ifstream in(out_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t failed = 0;
    // at moves one character past each hit, so that the next search does not find the same message
    // again.
    for (size_t at = 0; (at = text.find(": Failed to set port mode and/or native VLAN.\n", at)) != std::string::npos; at++)
        failed++;
    EXPECT_EQ(failed, 3u) << text;
    EXPECT_NE(text.find("hswcmd: set port-mode trunk ltl 22: failed (1)\n"), std::string::npos) << text;
}

TEST_F(ToolsDpfake, DpaRelaysOneCommandThroughTheDaemonsFifo)
{
    start();
    start_dpa();
    int st = -1;
    std::string out = tool("hswcmd", "dpa help", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out.rfind("=>dpa command is: help\n", 0), 0u) << out;
    EXPECT_NE(out.find("qssdpa help - write the following commands to the DPA fifo:\n"), std::string::npos) << out;
    ASSERT_GE(out.size(), 9u);
    // "#byeBye#" and its newline are 9 characters. The length is asserted first because substr
    // throws when its start lies past the end.
    EXPECT_EQ(out.substr(out.size() - 9), "#byeBye#\n") << out;

    // 200 characters arrive as 126.
    std::string longcmd(200, 'q');
    out = tool("hswcmd", "dpa " + longcmd);
    EXPECT_NE(out.find("No match found for " + std::string(126, 'q') + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("No match found for " + std::string(127, 'q')), std::string::npos) << out;

    EXPECT_EQ(tool("hswcmd", "dpa", &st), "Missing dpa command\nhswcmd: dpa: failed (-1)\n");
    EXPECT_EQ(st, 1);

    // No output file is left behind.
    DIR *d = opendir(hsw_host_path("/var/log").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d))
        EXPECT_NE(strncmp(e->d_name, "dpaout.", 7), 0) << e->d_name;
    closedir(d);

    // The daemon stopped: its FIFO present without a reader, then absent.
    stop_dpa();
    std::string fifo = hsw_host_path("/tmp/dpafifo");
    // A daemon that took its FIFO away on leaving would spoil the first round, so it is made again
    // if needed.
    if (access(fifo.c_str(), F_OK) != 0) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0700), 0);
    }
    // The first round has the FIFO without a reader, and the unlink at its end leaves none for the
    // second. Opening a FIFO for writing normally blocks until a reader comes, so the one-second
    // limit checks that the tool does not hang there.
    for (int round = 0; round < 2; round++) {
        auto t0 = std::chrono::steady_clock::now();
        out = tool("hswcmd", "dpa help", &st);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
        EXPECT_EQ(out, "The daemon is not running: nobody reads /tmp/dpafifo\nhswcmd: dpa help: failed (-1)\n");
        EXPECT_EQ(st, 1);
        unlink(fifo.c_str());
    }
    d = opendir(hsw_host_path("/var/log").c_str());
    while (dirent *e = readdir(d))
        EXPECT_NE(strncmp(e->d_name, "dpaout.", 7), 0) << e->d_name;
    closedir(d);
}

// A reader that takes what was written and goes (a daemon stopped during
// the exchange): no answer comes, the tool says so, fails and cleans up.
TEST_F(ToolsDpfake, DpaSaysWriteFailedWhenTheFifosReaderGoes)
{
    start();
    std::string fifo = hsw_host_path("/tmp/dpafifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0700), 0);
    // O_NONBLOCK lets the reading end open before there is a writer. O_CLOEXEC keeps it out of the
    // tool started below: with an inherited copy the FIFO would still have a reader after the
    // thread closes this one.
    int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    std::string first;
    // The reader needs its own thread because tool() blocks until the tool ends. first is used by
    // the main thread only after the join, so it needs no lock.
    std::thread reader([&] {
        char buf[256];
        // At most 200 tries 10 ms apart, about 2 s. A read gives 0 while there is no writer and -1
        // while a writer has sent nothing; both mean try again.
        for (int i = 0; i < 200 && first.empty(); i++) {
            ssize_t n = read(rfd, buf, sizeof buf);
            if (n > 0)
                first.assign(buf, (size_t)n);
            else
                std::this_thread::sleep_for(10ms);
        }
        // From here nobody reads the FIFO, and a further write to it fails with EPIPE.
        close(rfd);
    });
    int st = -1;
    std::string out = tool("hswcmd", "dpa help", &st);
    reader.join();
    // The first 29 characters are the fixed part of the request, up to the output file's varying
    // suffix. The text arrives with its terminator, as the next check shows.
    EXPECT_EQ(first.substr(0, 29), "redirect set /var/log/dpaout.");
    EXPECT_EQ(first.back(), '\0');
    EXPECT_EQ(st, 1) << out;  // a failure, not ended by SIGPIPE
    // Gone after the writes (they go at once), or, seldom, between them.
    bool after = out.find("The daemon is not running: nobody reads /tmp/dpafifo\n") != std::string::npos &&
                 out.find("hswcmd: dpa help: the daemon stopped before its answer\n") != std::string::npos;
    bool between = out.find("Write error 32 - Broken pipe\nwrite failed") != std::string::npos;
    EXPECT_TRUE(after || between) << "[" << out << "]";
    DIR *d = opendir(hsw_host_path("/var/log").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d))
        EXPECT_NE(strncmp(e->d_name, "dpaout.", 7), 0) << e->d_name;
    closedir(d);
    unlink(fifo.c_str());
}

TEST_F(ToolsDpfake, CommandApiClientAgainstTheDaemon)
{
    start();
    start_dpa();
    // The client runs inside the test process and keeps its connection in this global; -1 makes
    // the first call connect.
    qk_hswcmd_call_fd = -1;
    uint8_t b[28] = {};
    // A query: the item does not exist, over one kept connection.
    EXPECT_EQ(qk_hswcmd_call_indirect1(8, 5, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 1u);
    int fd = qk_hswcmd_call_fd;
    // Status 1 is also what a call without a daemon returns, as seen further down; the open
    // descriptor is what shows that this exchange took place.
    EXPECT_GE(fd, 0);
    // Opcode 0 is refused by the server: a complete exchange with status 2.
    EXPECT_EQ(qk_hswcmd_call_indirect1(0, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 2u);
    std::vector<uint8_t> counted(4 + 884);
    uint32_t count = 884;
    EXPECT_EQ(qk_hswcmd_call_indirect1(14, 0, 7, counted.data(), 4, &count), 2u);
    // A refused request must not cost the connection: the descriptor is still the one from the
    // first call.
    EXPECT_EQ(qk_hswcmd_call_fd, fd);

    // The daemon gone: the next call fails and drops the connection; with the
    // daemon back the one after connects again.
    stop_dpa();
    // This call still goes out on the kept connection, whose other end is gone. It is given up
    // here, so the next call tries a new one and has to fail quickly, not wait for a daemon.
    EXPECT_EQ(qk_hswcmd_call_indirect1(0, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 1u);
    EXPECT_EQ(qk_hswcmd_call_fd, -1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qk_hswcmd_call_indirect1(0, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    start_dpa();
    // 2 and not 1: the request reached the new daemon and was refused by it, so the client
    // connected again by itself.
    EXPECT_EQ(qk_hswcmd_call_indirect1(0, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 2u);
    // The global outlives the test, so the connection is closed and the descriptor reset.
    if (qk_hswcmd_call_fd >= 0)
        close(qk_hswcmd_call_fd);
    qk_hswcmd_call_fd = -1;
}

}  // namespace
