// Start-up pieces: options, log rotation and the log file, and the agent
// table's start and stop order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aipc/aipc.h"
#include "aipc/aipc_qk.h"
#include "core/dpa_aipc_setup.h"
#include "core/dpa_logfile.h"
#include "core/dpa_module.h"
#include "core/dpa_options.h"
#include "core/dpa_platform_uw.h"
#include "core/dpa_tools.h"
#include "doubles/dpa_core_doubles.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_platform.h"
#include "qkdebug_flags.h"
#include <hsw/qkdebug_level.h>
#include "uw/host_root.h"

namespace {

// The debug words are globals of the process, so what one parse sets would still be set for the
// next. The parsing tests call this before each parse they compare and again at their end.
// qk_debug_print_qkagenthzq gets its own line because it does not move with the rest of the agent
// words: "-d agent 2" and "-d all" are expected to leave it at the default.
void reset_debug_words()
{
    debug_aipc(QKDEBUG_DEFAULT_FLAGS);
    debug_agent(QKDEBUG_DEFAULT_FLAGS);
    qk_debug_print_qkagenthzq = QKDEBUG_DEFAULT_FLAGS;
}

TEST(DpaOptions, DebugWordsLevelsAndTheInterfaceName)
{
    // Besides these two values the table uses only 0x10, which "-d control1" puts in the AIPC send
    // and receive words.
    constexpr uint32_t ONES = 0xFFFFFFFF, DFLT = QKDEBUG_DEFAULT_FLAGS;
    // One command line and what it must leave behind. aipc_send stands for the receive word too,
    // as the loop compares both with it.
    struct row {
        std::vector<const char *> args;
        const char *name;  // null: none
        int foreground;
        uint32_t aipc_send, aipc_init, agent, agenthzq;
    };
    // In {"-d", "agent", "2", "ctl9"} the 2 is taken as the level and ctl9 as the interface. A
    // missing level or 0 gives the same words as level 1 for aipc, while for agent a missing level
    // matches level 2. Level 7 changes none of the compared words for aipc but does not hold back
    // "all". control1 counts twice, as a debug word and as the interface name.
    const row rows[] = {
        {{}, nullptr, 0, DFLT, DFLT, DFLT, DFLT},
        {{"-f", "eth1"}, "eth1", 1, DFLT, DFLT, DFLT, DFLT},
        {{"-d", "control1"}, "control1", 0, 0x10, DFLT, ONES, ONES},
        {{"-d", "agent", "2", "ctl9"}, "ctl9", 0, DFLT, DFLT, ONES, DFLT},
        {{"-d", "agent", "ctl9"}, "ctl9", 0, DFLT, DFLT, ONES, DFLT},
        {{"-d", "agent", "1"}, nullptr, 0, DFLT, DFLT, ONES, ONES},
        {{"-d", "aipc", "1", "-f"}, nullptr, 1, ONES, DFLT, DFLT, DFLT},
        {{"-d", "aipc", "2"}, nullptr, 0, ONES, ONES, DFLT, DFLT},
        // A number after the group is its level, never the interface.
        {{"-d", "aipc", "0"}, nullptr, 0, ONES, DFLT, DFLT, DFLT},
        {{"-d", "aipc", "0", "eth3"}, "eth3", 0, ONES, DFLT, DFLT, DFLT},
        {{"-d", "aipc", "eth2"}, "eth2", 0, ONES, DFLT, DFLT, DFLT},
        {{"-d", "aipc", "7"}, nullptr, 0, DFLT, DFLT, DFLT, DFLT},
        {{"-d", "aipc"}, nullptr, 0, ONES, DFLT, DFLT, DFLT},
        {{"-d", "all"}, nullptr, 0, ONES, ONES, ONES, DFLT},
        {{"-d", "all", "7"}, nullptr, 0, ONES, ONES, ONES, DFLT},
        {{"-d", "all", "7", "ctl2", "-f"}, "ctl2", 1, ONES, ONES, ONES, DFLT},
        {{"eth4", "-d", "agent", "2"}, "eth4", 0, DFLT, DFLT, ONES, DFLT},
    };
    for (const row &r : rows) {
        // The parser takes a main-style array, so the program name fills slot 0 and the literals
        // are cast from const.
        std::vector<char *> argv = {(char *)"hswdpa"};
        std::string trace;
        for (const char *a : r.args) {
            argv.push_back((char *)a);
            trace += std::string(a) + " ";
        }
        // The closing null is in the array but not in the count: "-f eth1" makes four entries and
        // is passed as a count of 3.
        argv.push_back(nullptr);
        SCOPED_TRACE(trace);
        reset_debug_words();
        dpa_options_t o;
        // Captured only to keep the parser's output out of the test's own; the text is dropped
        // after the call.
        testing::internal::CaptureStdout();
        ASSERT_EQ(dpa_parse_options((int)argv.size() - 1, argv.data(), &o), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(o.foreground, r.foreground);
        if (r.name)
            EXPECT_STREQ(o.aipc_name, r.name);
        else
            EXPECT_EQ(o.aipc_name, nullptr);
        EXPECT_EQ(qk_debug_print_aipc_send, r.aipc_send);
        // The receive word has no column of its own: it must always equal the send word.
        EXPECT_EQ(qk_debug_print_aipc_recv, r.aipc_send);
        EXPECT_EQ(qk_debug_print_aipc_init, r.aipc_init);
        EXPECT_EQ(qk_debug_print_qkcdmagent, r.agent);
        EXPECT_EQ(qk_debug_print_qkagenthzq, r.agenthzq);
    }

    // The words each group sets beyond those above, and those it leaves.
    struct words_row {
        std::vector<const char *> args;
        // Holds addresses, not values, so that each word is read after the parse has run.
        std::vector<std::pair<uint32_t *, uint32_t>> words;
    };
    // Shows where the levels part. For aipc, level 2 reaches the ioctl and qk words that level 1
    // leaves at the default, yet the hzq word turns on only with "all". control1 sets a choice of
    // agent words and must leave the inband agent's word and the AIPC init word alone.
    const words_row more[] = {
        {{"-d", "aipc", "2"},
         {{&qk_debug_print_aipc_ioctl, ONES},
          {&qk_debug_print_aipc_utils, ONES},
          {&qk_debug_print_aipc_qk, ONES},
          {&qk_debug_print_aipc_hzq, DFLT}}},
        {{"-d", "aipc", "1"}, {{&qk_debug_print_aipc_ioctl, DFLT}, {&qk_debug_print_aipc_qk, DFLT}}},
        {{"-d", "all"}, {{&qk_debug_print_aipc_hzq, ONES}, {&qk_debug_print_aipc_qk, ONES}}},
        {{"-d", "agent", "1"},
         {{&qk_debug_print_qkl2agent, ONES}, {&qk_debug_print_qkpfmagent, ONES}, {&qk_debug_print_qkinbagent, ONES}}},
        {{"-d", "agent", "2"},
         {{&qk_debug_print_qkinbagent, ONES},
          {&qk_debug_print_qkpixmagent, ONES},
          {&qk_debug_print_qk_port_sec_agent, ONES}}},
        {{"-d", "control1"},
         {{&qk_debug_print_qkagent, ONES},
          {&qk_debug_print_qkspanagent, ONES},
          {&qk_debug_print_qkportagent, ONES},
          {&qk_debug_print_qkftagent, ONES},
          {&qk_debug_print_qkvtrackeragent, ONES},
          {&qk_debug_print_qk_port_sec_agent, ONES},
          {&qk_debug_print_qkinbagent, DFLT},
          {&qk_debug_print_aipc_init, DFLT}}},
    };
    for (const words_row &r : more) {
        std::vector<char *> argv = {(char *)"hswdpa"};
        std::string trace;
        for (const char *a : r.args) {
            argv.push_back((char *)a);
            trace += std::string(a) + " ";
        }
        argv.push_back(nullptr);
        SCOPED_TRACE(trace);
        reset_debug_words();
        dpa_options_t o;
        testing::internal::CaptureStdout();
        ASSERT_EQ(dpa_parse_options((int)argv.size() - 1, argv.data(), &o), 0);
        testing::internal::GetCapturedStdout();
        for (size_t i = 0; i < r.words.size(); i++)
            EXPECT_EQ(*r.words[i].first, r.words[i].second) << "word " << i;
    }
    // Leaves the defaults behind for whatever test runs next in this process.
    reset_debug_words();
}

// The usage text names the program and every option the parser takes.
TEST(DpaOptions, HelpPrintsTheUsageAndErrorsPrintItToStandardError)
{
    const std::string usage = DPA_USAGE;
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the synopsis line.
    EXPECT_EQ(usage.rfind("usage: hswdpa [-f] [-d aipc|agent|all [LEVEL]] [-d WORD] [INTERFACE]\n", 0), 0u) << usage;
    // The leading newline and two spaces tie each option to a line of its own in the list, so
    // being named in the synopsis is not enough.
    for (const char *opt : {"-f ", "-d aipc [LEVEL]", "-d agent [LEVEL]", "-d all [LEVEL]", "-d WORD", "INTERFACE",
                            "-h, --help, help"})
        EXPECT_NE(usage.find(std::string("\n  ") + opt), std::string::npos) << opt;
    // Every "[" of the first line is closed.
    std::string first = usage.substr(0, usage.find('\n'));
    // Nesting depth of the brackets. "[-d WORD]" goes 1, 0 and "[-d aipc|agent|all [LEVEL]]" goes
    // 1, 2, 1, 0. A value below zero means a "]" came before its "[", and a final value above zero
    // means one was left open.
    int depth = 0;
    for (char ch : first) {
        depth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
        EXPECT_GE(depth, 0) << first;
    }
    EXPECT_EQ(depth, 0) << first;

    struct row {
        std::vector<const char *> args;
        // 1 when help was asked for and -1 for a bad command line; the 0 of a normal parse is
        // covered by the test above.
        int result;
        std::string out, err;
    };
    // Help goes to standard output and leaves standard error empty; an error does the reverse,
    // with its reason ahead of the usage. A bare "help" is a request for help, not an interface
    // name, even after another option.
    const row rows[] = {
        {{"--help"}, 1, usage, ""},
        {{"-h"}, 1, usage, ""},
        {{"-f", "--help"}, 1, usage, ""},
        {{"help"}, 1, usage, ""},
        {{"-f", "help"}, 1, usage, ""},
        {{"-x"}, -1, "", "hswdpa: unknown option -x\n" + usage},
        {{"--verbose"}, -1, "", "hswdpa: unknown option --verbose\n" + usage},
        {{"-d"}, -1, "", "hswdpa: -d needs a word\n" + usage},
    };
    for (const row &r : rows) {
        std::vector<char *> argv = {(char *)"hswdpa"};
        for (const char *a : r.args)
            argv.push_back((char *)a);
        argv.push_back(nullptr);
        SCOPED_TRACE(r.args[0]);
        dpa_options_t o;
        // Both streams are captured at once, so text sent to the wrong one fails the comparison of
        // that stream, even where the right one also has it.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(dpa_parse_options((int)argv.size() - 1, argv.data(), &o), r.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
    }
    reset_debug_words();
}

// Number 0 is the log being written, under its plain name; 1 and up are the old ones, so 3 gives
// the log's name with ".3.gz" added. The name then goes through hsw_host_path, and the tests look
// for files at the path it returns.
std::string log_path(int k)
{
    std::string host = k == 0 ? DPA_LOG_FILE : std::string(DPA_LOG_FILE) + "." + std::to_string(k) + ".gz";
    return hsw_host_path(host.c_str());
}

// Builds old log k by writing the plain file and letting gzip replace it with the compressed one.
// k must be at least 1, because the cut of three characters removes ".gz", which the path of log 0
// does not have.
void write_gz(int k, const std::string &text)
{
    std::string plain = log_path(k).substr(0, log_path(k).size() - 3);
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // gzip reads it.
    std::ofstream(plain) << text;
    // -f lets gzip overwrite an old log left under the same name. A failed assertion here leaves
    // this helper only, and the calling test goes on.
    ASSERT_EQ(system(("gzip -f '" + plain + "'").c_str()), 0);
}

// Returns the text of old log k. The archive is tested first and unpacked only if it is intact, so
// a missing or damaged log gives an empty string and a non-zero shell status, which the check on
// pclose reports with the log's number.
std::string gunzip(int k)
{
    std::string out;
    FILE *f = popen(("gzip -t '" + log_path(k) + "' && gzip -dc '" + log_path(k) + "'").c_str(), "r");
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(f), 0) << "old log " << k;
    return out;
}

// Any failure of stat counts as absent, not only a missing file.
bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

TEST(DpaLogRotate, OldLogsShiftTheNinthGoesAndTheCurrentIsCompressed)
{
    ASSERT_EQ(hsw_host_mkdirs(DPA_LOG_FILE), 0);
    // All nine places are filled, so the first rotation has to drop one log as well as move the
    // others.
    for (int k = 1; k <= 9; k++)
        write_gz(k, "old " + std::to_string(k) + "\n");
    std::ofstream(log_path(0)) << "current\n";

    dpa_log_rotate();
    EXPECT_FALSE(exists(log_path(0)));
    EXPECT_EQ(gunzip(1), "current\n");
    // Each text has moved up one place: "old 1" is now in log 2 and "old 8" in log 9, where it has
    // taken the place of "old 9".
    for (int k = 2; k <= 9; k++)
        EXPECT_EQ(gunzip(k), "old " + std::to_string(k - 1) + "\n");

    // Without a current log nothing is compressed: the old ones only move.
    dpa_log_rotate();
    EXPECT_FALSE(exists(log_path(1)));
    EXPECT_EQ(gunzip(2), "current\n");
    // After two rotations each old text is two places up, so "old 7" is in log 9 and "old 8" has
    // gone too.
    EXPECT_EQ(gunzip(9), "old 7\n");
    // Clears the way for the last case, which needs log 9 to be the only old one. Log 1 was just
    // found absent, so the loop starts at 2.
    for (int k = 2; k <= 9; k++)
        unlink(log_path(k).c_str());

    // The ninth goes even when no eighth moves over it.
    write_gz(9, "old 9\n");
    dpa_log_rotate();
    EXPECT_FALSE(exists(log_path(9)));
}

TEST(DpaLogFile, StandardOutputAndErrorShareTheTruncatedLogFile)
{
    ASSERT_EQ(hsw_host_mkdirs(DPA_LOG_FILE), 0);
    // 46 bytes against the 18 the child writes: if opening did not truncate the file, the tail of
    // this line would still follow the new text.
    std::ofstream(log_path(0)) << "an older run that is longer than what follows\n";
    // dpa_log_open redirects standard output and error for the whole process, so a child calls it
    // and the test runner keeps its own streams.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit status 2 tells a log that could not be opened from a child that ran to its end.
        if (dpa_log_open() != 0)
            _exit(2);
        // The error line between two output lines checks both that the streams share one file
        // position and that their lines land in the order printed.
        printf("out 1\n");
        fprintf(stderr, "err 2\n");
        printf("out 3\n");
        // _exit does not flush stdio buffers, so the expected text is there only if each line
        // reached the file when it was printed. It also keeps the child from running the test
        // program's exit handlers.
        _exit(0);
    }
    int st;
    // The file is read only after the child has ended, when its contents are final.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    std::ifstream in(log_path(0));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "out 1\nerr 2\nout 3\n");
}

// A print that leaves the log file past 1 MiB rewinds it: the next line is
// written over its start.
TEST(DpaLogFile, APrintPastOneMebibyteRewindsTheFile)
{
    ASSERT_EQ(hsw_host_mkdirs(DPA_LOG_FILE), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (dpa_log_open() != 0)
            _exit(2);
        // 0x100000 is 1048576 bytes, exactly 1 MiB, with no newline among them. The filler alone
        // brings the file up to the limit and the next print takes it past.
        std::string filler(0x100000, 'f');
        fputs(filler.c_str(), stdout);
        qk_print("past the limit\n");
        qk_print("written over\n");
        _exit(0);
    }
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    std::ifstream in(log_path(0));
    std::stringstream ss;
    ss << in.rdbuf();
    std::string log = ss.str();
    // The filler has no newline, so the first one in the file must end the line that was written
    // over the start.
    size_t first = log.find('\n');
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.substr(0, first).find(": written over"), std::string::npos) << log.substr(0, 80);
    // Rewinding moves the write position but does not shorten the file: the filler and the line
    // that crossed the limit are still there.
    EXPECT_GT(log.size(), 0x100000u);
    // The search begins 64 bytes before the filler's end, so the line is looked for where it
    // crossed the limit and not at the start of the file.
    EXPECT_NE(log.find(": past the limit\n", 0x100000 - 64), std::string::npos);
}

// The agents here are test doubles that record each start and stop in dbl::agent_log and refuse to
// start when named in dbl::agent_fail. These and the init flag are global, so they are reset for
// each test; with the flag still at 1, dpa_module_do_init would return 0 without starting an
// agent.
class DpaModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbl::agent_log.clear();
        dbl::agent_fail.clear();
        qk_dpa_mod_init_done = 0;
    }
    void TearDown() override { qk_dpa_mod_init_done = 0; }
};

// Picks the stop entries out of the doubles' log, in order and without their five-character
// prefix: "stop:port agent" becomes "port agent".
std::vector<std::string> stops(const std::vector<std::string> &log)
{
    std::vector<std::string> s;
    for (const std::string &e : log)
        if (e.rfind("stop:", 0) == 0)
            s.push_back(e.substr(5));
    return s;
}

TEST_F(DpaModule, AllStartOnceInOrderAndStopInTheShutdownOrder)
{
    // The start order with each agent's failure code.
    const std::vector<std::pair<std::string, uint32_t>> table = {
        {"sample agent", 34}, {"data-path notification dispatcher", 33}, {"ping-test agent", 32},
        {"port agent", 30}, {"L2 agent", 29}, {"port-index-map agent", 28}, {"platform-manager agent", 27},
        {"inband agent", 26}, {"policy-download agent", 25}, {"table agent", 24}, {"tracker agent", 20},
        {"ACL agent", 23}, {"ACL-logging agent", 40}, {"cloud-gateway relay", 47}, {"QoS agent", 22},
        {"multicast agent", 21}, {"SPAN agent", 19}, {"NetFlow agent", 35}, {"syslog agent", 36},
        {"remote debug-command agent", 37}, {"DHCP snooping agent", 18}, {"service-zone agent", 16},
        {"IP database agent", 15}, {"LISP agent", 8}, {"service data-path agent", 38}, {"LACP agent", 6},
        {"EVB agent", 4}, {"consistency checker", 3}, {"security-group agent", 5}, {"VXLAN agent", 2},
        {"heap-statistics agent", 39}, {"service-chaining configuration agent", 43},
        {"bridge-domain and VLAN agent", 42}, {"configuration distribution agent", 41}, {"static-MAC agent", 45},
        {"port-channel manager agent", 44}, {"port-security agent", 49}, {"OpFlex policy agent", 50},
        {"discovery agent", 51}};
    // Must hold before the loop, which uses the same index for this list and for dpa_modules. The
    // codes follow no order: the tracker agent has 20 and the ACL agent started after it has 23.
    ASSERT_EQ(table.size(), DPA_NUM_AGENTS);
    for (unsigned i = 0; i < DPA_NUM_AGENTS; i++) {
        EXPECT_EQ(dpa_modules[i].name, table[i].first) << i;
        EXPECT_EQ(dpa_modules[i].failure_code, table[i].second) << table[i].first;
    }
    EXPECT_EQ(dpa_module_do_init(), 0);
    ASSERT_EQ(dbl::agent_log.size(), DPA_NUM_AGENTS);
    for (unsigned i = 0; i < DPA_NUM_AGENTS; i++)
        EXPECT_EQ(dbl::agent_log[i], "start:" + table[i].first);
    EXPECT_EQ(qk_dpa_mod_init_done, 1u);
    EXPECT_EQ(dpa_module_do_init(), 0);  // already done: nothing starts
    EXPECT_EQ(dbl::agent_log.size(), DPA_NUM_AGENTS);

    // Drops the start entries, so that what follows is logged by the stop alone.
    dbl::agent_log.clear();
    EXPECT_EQ(dpa_module_do_exit(0), 0);
    EXPECT_EQ(qk_dpa_mod_init_done, 0u);
    // The start order reversed, with one exception: the cloud-gateway relay starts 14th, just
    // before the QoS agent, but stops between the consistency checker and the EVB agent. A plain
    // backward walk over the table would not give this order.
    const std::vector<std::string> order = {
        "discovery agent", "OpFlex policy agent", "port-security agent", "port-channel manager agent",
        "static-MAC agent", "configuration distribution agent", "bridge-domain and VLAN agent",
        "service-chaining configuration agent", "heap-statistics agent", "VXLAN agent", "security-group agent",
        "consistency checker", "cloud-gateway relay", "EVB agent", "LACP agent", "service data-path agent",
        "LISP agent", "IP database agent", "service-zone agent", "DHCP snooping agent",
        "remote debug-command agent", "syslog agent", "NetFlow agent", "SPAN agent", "multicast agent",
        "QoS agent", "ACL-logging agent", "ACL agent", "tracker agent", "table agent", "policy-download agent",
        "inband agent", "platform-manager agent", "port-index-map agent", "L2 agent", "port agent",
        "ping-test agent", "data-path notification dispatcher", "sample agent"};
    EXPECT_EQ(stops(dbl::agent_log), order);

    // A second orderly stop finds nothing started.
    dbl::agent_log.clear();
    EXPECT_EQ(dpa_module_do_exit(0), 0);
    EXPECT_TRUE(dbl::agent_log.empty());
}

// The QoS agent has 14 agents ahead of it in the table, so 14 stops are expected. The agent that
// failed is not among them, nor is any that comes after it.
TEST_F(DpaModule, AFailedStartStopsExactlyTheAgentsStartedBeforeIt)
{
    dbl::agent_fail = "QoS agent";
    EXPECT_EQ(dpa_module_do_init(), 1);
    EXPECT_EQ(qk_dpa_mod_init_done, 0u);
    const std::vector<std::string> want = {
        "cloud-gateway relay", "ACL-logging agent", "ACL agent", "tracker agent", "table agent",
        "policy-download agent", "inband agent", "platform-manager agent", "port-index-map agent", "L2 agent",
        "port agent", "ping-test agent", "data-path notification dispatcher", "sample agent"};
    EXPECT_EQ(stops(dbl::agent_log), want);

    dbl::agent_log.clear();
    // When the very first agent fails there is no earlier one to stop.
    dbl::agent_fail = "sample agent";
    EXPECT_EQ(dpa_module_do_init(), 1);
    EXPECT_TRUE(stops(dbl::agent_log).empty());

    dbl::agent_log.clear();
    // An exit code that belongs to no agent gives the result 1 and stops nothing, unlike 0, which
    // asks for the orderly stop.
    EXPECT_EQ(dpa_module_do_exit(1), 1);  // no agent has code 1
    EXPECT_EQ(dpa_module_do_exit(7), 1);
    EXPECT_TRUE(dbl::agent_log.empty());
}

// The device record the AIPC binding is given: the interface's first 15
// characters, a 132-byte header room and the ordinary MTU, since this host
// is no card of a cloud kind.
TEST(DpaAipcSetup, TheDeviceRecordTakesTheNameA132ByteRoomAndTheOrdinaryMtu)
{
    // These four must be 0 for the MTU expected below to apply.
    EXPECT_EQ(dpa_platform_is_cloud_gateway(), 0);
    EXPECT_EQ(dpa_platform_is_cloud_extender(), 0);
    EXPECT_EQ(dpa_platform_is_cloud_switch(), 0);
    EXPECT_EQ(dpa_platform_is_vxlan_gw(), 0);
    cbridge_aipc_setup("control0123456789");
    ASSERT_NE(aipc_physical_dev, nullptr);
    // The name passed in has 17 characters, so the last two, "89", are cut: an interface name on
    // Linux has room for 15 and the terminating null.
    EXPECT_STREQ(aipc_physical_dev->name, "control01234567");
    EXPECT_EQ(aipc_physical_dev->hard_header_len, 132u);
    EXPECT_EQ(aipc_physical_dev->mtu, 1382u);
    // The device is taken from the binding before the set-up is released, so later tests in this
    // process start without it.
    aipc_qk_set_device(nullptr);
    cbridge_aipc_free();
}

// The host's status indexes read as the system's texts of their errno.
TEST(DpaHostStatus, EachIndexReadsAsTheTextOfItsErrno)
{
    // Index 1 and index 7 share EINVAL, so a text does not lead back to a single index.
    const std::pair<uint32_t, int> rows[] = {{0, 0},      {1, EINVAL}, {2, EAGAIN}, {3, ENOENT}, {4, EBUSY},
                                             {5, EEXIST}, {6, EFBIG},  {7, EINVAL}, {8, EIO}};
    for (const auto &r : rows)
        EXPECT_EQ(std::string(VMK_ReturnStatusToString(r.first)), strerror(r.second)) << r.first;
    // The edge of the known range: 333 still has a text of its own and 334 is the first without
    // one.
    EXPECT_NE(std::string(VMK_ReturnStatusToString(333)), "Unknown status");
    EXPECT_EQ(std::string(VMK_ReturnStatusToString(334)), "Unknown status");
}

// Call traces for the heaps' allocation tracing: the capture starts with
// itself and holds at most max addresses; their texts come in one block.
TEST(DpaCallTrace, CaptureAndTextsRefuseMissingArguments)
{
    void *frames[16] = {};
    int n = qk_get_function_trace(frames, 16);
    // At least two, the capture function itself and its caller.
    ASSERT_GE(n, 2);
    EXPECT_LE(n, 16);
    // The first entry is the function's start address, not some address inside it, so it can be
    // compared with the function pointer.
    EXPECT_EQ(frames[0], (void *)&qk_get_function_trace);
    // With room for one address only slot 0 is written, and with the same value as before, so the
    // frames from the first capture remain good for the texts below.
    EXPECT_EQ(qk_get_function_trace(frames, 1), 1);
    EXPECT_EQ(qk_get_function_trace(nullptr, 16), -1);
    EXPECT_EQ(qk_get_function_trace(frames, 0), -1);
    char **lines = qk_get_function_trace_symbols(frames, n);
    ASSERT_NE(lines, nullptr);
    for (int i = 0; i < n; i++)
        EXPECT_NE(lines[i], nullptr);
    // One call releases the block with all its lines; they are not freed one by one.
    EXPECT_EQ(dpa_free_heap_trace_buffer(lines), 0);
    EXPECT_EQ(qk_get_function_trace_symbols(nullptr, 3), nullptr);
    EXPECT_EQ(qk_get_function_trace_symbols(frames, 0), nullptr);
    EXPECT_EQ(dpa_free_heap_trace_buffer(nullptr), 0);
}

// The row checks need these two only as pointers that are set.
int row_start(void) { return 0; }
void row_stop(void) {}

// What is printed to standard output while it lives.
struct PrintedLog {
    // Takes the old value before the constructor's body overwrites it, for the destructor to put
    // back.
    uint32_t was = qk_debug_log_file;
    PrintedLog()
    {
        qk_debug_log_file = 1;
        testing::internal::CaptureStdout();
    }
    // Ends the capture, so call it exactly once per object: the destructor does not, and
    // GoogleTest allows only one capture of standard output at a time. The tests that need two of
    // these therefore close the first in a block.
    std::string text() { return testing::internal::GetCapturedStdout(); }
    ~PrintedLog() { qk_debug_log_file = was; }
};

TEST(DpaModuleRows, EveryRowAndMemberNotSetIsNamed)
{
    const dpa_module_t good[] = {{row_start, row_stop, 1, "first agent"}, {row_start, row_stop, 2, "second agent"}};
    {
        PrintedLog log;
        EXPECT_EQ(dpa_module_check_rows(good, 2), 0);
        EXPECT_EQ(log.text(), "");
    }

    const dpa_module_t bad[] = {{row_start, row_stop, 1, "first agent"},
                                {row_start, nullptr, 2, "second agent"},
                                {nullptr, row_stop, 3, "third agent"},
                                {row_start, row_stop, 4, nullptr}};
    PrintedLog log;
    // The result is a flag and not a count: three of these four rows have a gap and it is still 1.
    EXPECT_EQ(dpa_module_check_rows(bad, 4), 1);
    const std::string out = log.text();
    EXPECT_EQ(out.find("first agent"), std::string::npos) << out;
    EXPECT_NE(out.find("dpa_module_check_joins: agent row 1 (second agent): stop is not set"), std::string::npos) << out;
    EXPECT_NE(out.find("dpa_module_check_joins: agent row 2 (third agent): start is not set"), std::string::npos) << out;
    // A row without a name is printed as "(no name)", so the row number is what identifies it.
    EXPECT_NE(out.find("agent row 3 ((no name)): name is not set"), std::string::npos) << out;
}

TEST(DpaModuleRows, TheStartChecksTheAgentTable)
{
    PrintedLog log;
    // Absent subsystems are listed but do not count as a failure.
    EXPECT_EQ(dpa_module_check_joins(), 0);
    const std::string out = log.text();
    EXPECT_NE(out.find("dpa_module_check_joins: absent subsystems: "), std::string::npos) << out;
}

// The tools' table the program links is whole; one with members left out
// names each of them and no other.
TEST(DpaModuleRows, TheToolsTableIsCheckedWhole)
{
    {
        PrintedLog log;
        EXPECT_EQ(dpa_tools_check(&dpa_tools), 0);
        EXPECT_EQ(log.text(), "");
    }
    // The gaps are made in a copy, so the table the program links stays whole.
    dpa_tools_t holed = dpa_tools;
    holed.hswpkt = nullptr;
    holed.mac_age = nullptr;
    holed.storm_status = nullptr;
    PrintedLog log;
    EXPECT_EQ(dpa_tools_check(&holed), 1);
    const std::string out = log.text();
    EXPECT_NE(out.find("dpa_module_check_joins: the tools' table: hswpkt is not set"), std::string::npos) << out;
    EXPECT_NE(out.find("dpa_module_check_joins: the tools' table: mac_age is not set"), std::string::npos) << out;
    EXPECT_NE(out.find("dpa_module_check_joins: the tools' table: storm_status is not set"), std::string::npos) << out;
    // Members that are still set must not appear in the messages.
    EXPECT_EQ(out.find("hswcmd"), std::string::npos) << out;
    EXPECT_EQ(out.find("errdis_cause"), std::string::npos) << out;
}

}  // namespace
