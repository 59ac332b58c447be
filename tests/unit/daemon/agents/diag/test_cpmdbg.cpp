// The remote debug-command agent in the supervisor framework's test
// environment: requests from the connected supervisor run against the
// command tables (test tables here) or as host programs and are answered
// with the output; anyone else is not heard.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "agents/diag/dpa_cpmdbg.h"
#include "core/dpa_fifo.h"
#include "core/dpa_hostcmd.h"
#include "core/dpa_log.h"
#include "fw_env.h"
#include "hsw_rcli.h"
#include "qk_cmdparse.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hsw_cmd.h"
#include "hsw_log_cmd.h"
#include "hsw_pktlog_cmd.h"
#include "hsw_portlog_cmd.h"
#include "hswset_cmd.h"
#include "uw/host_root.h"

using namespace fwt;

namespace {

int loga_seen = -1;

int show_assert(char *)
{
    hsw_rcli_printf("Assert Count: %u\n", 0u);
    return 0;
}
int show_lines(char *)
{
    for (int i = 0; i < 1000; i++)
        hsw_rcli_printf("line %04d %s\n", i, std::string(80, 'x').c_str());
    return 0;
}
int local_only(char *)
{
    hsw_rcli_printf("ran\n");
    return 0;
}
int log_show(char *)
{
    loga_seen = hsw_rcli_dpa_loga_log;
    hsw_rcli_printf("log shown\n");
    return 0;
}

int log_and_print(char *)
{
    hsw_rcli_printf("before\n");
    CPMDBG_LOG(QKDEBUG_ERROR, "a log line of the command\n");
    hsw_rcli_printf("after\n");
    return 0;
}

const qkcmd_entry_t END = {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0};

// The command tables the agent runs, the DPA table and the tools' tables,
// filled with the test's own rows.
const qkcmd_entry_t dpa_rows[] = {
    {QKCMD_COMMAND, show_assert, nullptr, "Show the assert info", nullptr, {"show", "assert"}, 1},
    {QKCMD_COMMAND, show_lines, nullptr, "Show many lines", nullptr, {"show", "lines"}, 1},
    {QKCMD_COMMAND, local_only, nullptr, "Not from the supervisor", nullptr, {"local"}, 0},
    {QKCMD_COMMAND, log_and_print, nullptr, "Log and print", nullptr, {"show", "logged"}, 1},
    END,
};
const qkcmd_entry_t hsw_rows[] = {
    {QKCMD_COMMAND, log_show, nullptr, "Show the log", nullptr, {"show"}, 1},
    END,
};
static_assert(sizeof dpa_rows / sizeof dpa_rows[0] <= QSSDPA_CMD_ROWS);

void fill_tables()
{
    std::copy(std::begin(dpa_rows), std::end(dpa_rows), qssdpa_cmd_list);
    std::copy(std::begin(hsw_rows), std::end(hsw_rows), hsw_cmd_list);
    qssnet_cmd_list[0] = END;
    hswpkt_cmd_list[0] = END;
    hswset_cmd_list[0] = END;
    hswportlog_cmd_list[0] = END;
}

}  // namespace

namespace {

void put_tlv(bytes &b, uint16_t type, const bytes &v)
{
    b.push_back((uint8_t)(type >> 8));
    b.push_back((uint8_t)type);
    b.push_back((uint8_t)(v.size() >> 8));
    b.push_back((uint8_t)v.size());
    b.insert(b.end(), v.begin(), v.end());
}

bytes be(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

bytes request(const std::string &cmd, uint32_t type = 0, int len = -1)
{
    bytes b = {0, 0, 0, 4};
    put_tlv(b, 19, be(type));
    put_tlv(b, 22, be(0));
    put_tlv(b, 20, be(len < 0 ? (uint32_t)cmd.size() : (uint32_t)len));
    bytes text(240, 0);
    memcpy(text.data(), cmd.data(), cmd.size() < 240 ? cmd.size() : 240);
    put_tlv(b, 21, text);
    return b;
}

struct answer {
    bool sent = false;
    uint32_t more = 0, length = 0;
    std::string text;
};

uint32_t le_at(const bytes &b, size_t off)
{
    return (uint32_t)b[off] | (uint32_t)b[off + 1] << 8 | (uint32_t)b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

}  // namespace

class Cpmdbg : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        fill_tables();
        cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
        ASSERT_EQ(qk_cpmdbg_agent_init(), 0);
    }
    void TearDown() override
    {
        qk_cpmdbg_agent_exit();
        FwTest::TearDown();
    }

    answer ask(const std::string &cmd, uint32_t type = 0, int len = -1, const uint8_t *from = SUP_MAC)
    {
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(hzq(HZQ_OPC_REMOTE_CLI, 0x42, request(cmd, type, len)), from));
        qk_agent_process_msg(&req);
        answer a;
        EXPECT_EQ(hsw_rcli_buffer_ptr, nullptr) << "the remote output ends with the request";
        EXPECT_EQ(hsw_rcli_fromdpa, 0);
        if (sends().empty())
            return a;
        const bytes &m = sends().back().msg;
        EXPECT_EQ(be32(m, 28), 0x80000042u) << "a response";
        size_t at = 44 + 4;
        for (uint32_t i = 0, n = be32(m, 44); i < n && at + 4 <= m.size(); i++) {
            uint16_t t = (uint16_t)(m[at] << 8 | m[at + 1]), l = (uint16_t)(m[at + 2] << 8 | m[at + 3]);
            if (t == 22)
                a.more = le_at(m, at + 4);
            else if (t == 23)
                a.length = le_at(m, at + 4);
            else if (t == 21)
                a.text.assign((const char *)&m[at + 4], strnlen((const char *)&m[at + 4], l));
            at += 4 + l;
        }
        a.sent = true;
        return a;
    }
};

TEST_F(Cpmdbg, commands_run_against_the_tool_tables)
{
    answer a = ask("hswdpa show assert");
    ASSERT_TRUE(a.sent);
    EXPECT_EQ(a.text, "Assert Count: 0\n");
    EXPECT_EQ(a.length, a.text.size() + 1);
    EXPECT_EQ(a.more, 0u);

    a = ask("hswdpa local");
    EXPECT_EQ(a.text, "") << "a row not allowed from the supervisor does not run";

    loga_seen = -1;
    a = ask("hswdpalog show");
    EXPECT_EQ(a.text, "log shown\n");
    EXPECT_EQ(loga_seen, 1);
    EXPECT_EQ(hsw_rcli_dpa_loga_log, 0);
    ask("hswlog show");
    EXPECT_EQ(loga_seen, 0);

    // After a request the output routine prints to standard output again.
    EXPECT_EQ(hsw_rcli_buffer_ptr, nullptr);
}

TEST_F(Cpmdbg, help_is_paged_from_the_cookie)
{
    char full[4096] = {0};
    qkcmd_snprintf_help(qssdpa_cmd_list, full, sizeof full);
    std::string help(full);
    ASSERT_GT(help.size(), 110u);
    struct tc {
        const char *line;
        std::string text;
    };
    const tc cases[] = {
        {"hswdpa", help},
        {"hswdpa help", help},
        {"hswdpa help cookie 100", help.substr(100)},
        {"hswdpa help cookie 0x64", help.substr(100)},
        {"hswdpa cookie 100", help.substr(100)},
        {"hswdpa help cookie 100000", ""},
        {"hswdpa help cookie", "Error : no cookie param sent from CPM\n"},
        {"hswdpa cookie", "Error : no cookie param sent from CPM\n"},
        {"hswdpa help me", "Error : Invalid cookie param sent from CPM\n"},
        {"hswcmd", ""},
        {"hswfoo show", "Illegal/Unsupported command sent from CPM \n"},
        {"catalog x", "Illegal/Unsupported command sent from CPM \n"},
    };
    for (const tc &c : cases) {
        answer a = ask(c.line);
        ASSERT_TRUE(a.sent) << c.line;
        EXPECT_EQ(a.text, c.text) << c.line;
        EXPECT_EQ(a.more, 0u) << c.line;
    }
    // The length field bounds the text: "hswdpa help c" asks for no cookie.
    EXPECT_EQ(ask("hswdpa help cookie 100", 0, 13).text, "Error : Invalid cookie param sent from CPM\n");
    EXPECT_EQ(ask("hswdpa show assert", 1).text, "Illegal request type from CPM \n");
}

// A help text longer than one answer goes out in pieces of 49,800
// characters, each answer naming where the next starts.
TEST_F(Cpmdbg, a_long_text_is_paged_by_the_continuation_value)
{
    std::string text;
    for (int i = 0; text.size() < 120000; i++)
        text += "help line " + std::to_string(i) + "\n";
    const uint32_t len = (uint32_t)text.size();
    struct tc {
        uint32_t start, more;
        std::string got;
    };
    const tc cases[] = {
        {0, 49800, text.substr(0, 49800)},
        {49800, 99600, text.substr(49800, 49800)},
        {99600, 0, text.substr(99600)},
        {len - 1, 0, text.substr(len - 1)},
        {len, 0, ""},
    };
    for (const tc &c : cases) {
        memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
        hsw_rcli_more_output = 7;
        qk_cpmdbg_copy_help_into_rcli_buffer(text.c_str(), len, c.start);
        EXPECT_EQ(hsw_rcli_more_output, c.more) << c.start;
        EXPECT_EQ(std::string(hsw_rcli_buffer, strnlen(hsw_rcli_buffer, sizeof hsw_rcli_buffer)), c.got) << c.start;
    }
    // A text of exactly one piece is complete.
    qk_cpmdbg_copy_help_into_rcli_buffer(text.c_str(), 49800, 0);
    EXPECT_EQ(hsw_rcli_more_output, 0u);
    memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
}

// With the debug log file on, the log lines a command prints go into its
// answer in their place, with their time stamp, and stay in the log file;
// without it they go to neither.
TEST_F(Cpmdbg, a_commands_printed_log_lines_go_into_its_answer)
{
    uint32_t keep = qk_debug_log_file;
    qk_debug_log_file = 1;
    testing::internal::CaptureStdout();
    answer a = ask("hswdpa show logged");
    std::string file = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(a.sent);
    size_t at = a.text.find("a log line of the command\n");
    ASSERT_NE(at, std::string::npos) << a.text;
    EXPECT_EQ(a.text.substr(0, 7), "before\n");
    EXPECT_EQ(a.text.substr(at + 26), "after\n");
    EXPECT_EQ(a.text[at - 2], ':') << "the time stamp's end";
    EXPECT_NE(file.find("a log line of the command\n"), std::string::npos) << "the log file keeps it";
    // After the request the lines go to the log file alone.
    testing::internal::CaptureStdout();
    CPMDBG_LOG(QKDEBUG_ERROR, "a line between requests\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("a line between requests"), out.rfind("a line between requests")) << out;
    EXPECT_NE(out.find("a line between requests"), std::string::npos);
    EXPECT_EQ(std::string(hsw_rcli_buffer, strnlen(hsw_rcli_buffer, sizeof hsw_rcli_buffer)), "");

    qk_debug_log_file = 0;
    EXPECT_EQ(ask("hswdpa show logged").text, "before\nafter\n");
    qk_debug_log_file = keep;
}

// The stop unwinds whatever is left: a second stop finds no heap, which is
// an assertion report.
TEST_F(Cpmdbg, a_stop_without_a_heap_asserts)
{
    qk_cpmdbg_agent_exit();
    EXPECT_EQ(hswdpa_help, nullptr);
    uint32_t before = 0, after = 0;
    qk_agent_get_assert_cnt(&before);
    qk_cpmdbg_agent_exit();
    qk_agent_get_assert_cnt(&after);
    EXPECT_EQ(after, before + 1);
    ASSERT_EQ(qk_cpmdbg_agent_init(), 0);  // for the fixture's stop
    EXPECT_NE(hswcmd_help, nullptr);
    EXPECT_NE(hswportlog_help, nullptr);
}

TEST_F(Cpmdbg, host_programs_run_without_a_shell)
{
    // A file of the daemon's log folder, as the host names it.
    std::string name = "/scratch/log/cpmdbg_lines_" + std::to_string(getpid());
    std::string file = hsw_host_path(name.c_str());
    ASSERT_EQ(hsw_host_mkdirs(name.c_str()), 0);
    {
        std::ofstream o(file);
        for (int i = 0; i < 2000; i++)
            o << "row " << i << " " << std::string(60, 'y') << "\n";
    }
    answer a = ask("cat " + name);
    ASSERT_TRUE(a.sent);
    // Output over the buffer ends at the last print that found 201 free bytes.
    EXPECT_GE(a.text.size(), 50000u - 201u - 70u);
    EXPECT_LT(a.text.size(), 50000u);
    EXPECT_EQ(a.length, a.text.size() + 1);
    EXPECT_EQ(a.text.substr(0, 10), "row 0 yyyy");
    EXPECT_EQ(a.text.back(), '\n');
    unlink(file.c_str());

    for (const char *refused : {"cat /etc/hostname; ls", "cat /etc/host*", "cat '/etc/hostname'", "cat $HOME",
                                "cat `id`", "cat /etc/hostname | tee x", "cat /etc/hostname > x"}) {
        a = ask(refused);
        EXPECT_EQ(a.text, "Illegal/Unsupported command sent from CPM \n") << refused;
    }
}

// Each program's words are checked before it starts: nothing that names a
// program to run, writes a file, reads a file other than the daemon's own,
// or runs something is started (the programs here are stand-ins that record
// their words); the allowed forms run, a file of the daemon's own under its
// real path.
TEST_F(Cpmdbg, program_arguments_are_checked)
{
    std::string bin = std::string(testing::TempDir()) + "cpmdbg_bin_" + std::to_string(getpid());
    std::string ran = bin + "/ran";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    for (const char *p : {"ps", "cat", "strace", "tshark", "ovs-appctl", "ovs-dpctl", "ovs-ofctl", "ovs-vsctl",
                          "ifconfig", "netstat"}) {
        std::string f = bin + "/" + p;
        std::ofstream(f) << "#!/bin/sh\necho \"${0##*/} $*\" >> " << ran << "\necho answered\n";
        ASSERT_EQ(chmod(f.c_str(), 0755), 0);
    }
    std::string log = "/scratch/log/cpmdbg_own_" + std::to_string(getpid());
    ASSERT_EQ(hsw_host_mkdirs(log.c_str()), 0);
    std::ofstream(hsw_host_path(log.c_str())) << "own\n";
    std::string path = getenv("PATH");
    setenv("PATH", bin.c_str(), 1);
    auto ran_lines = [&] {
        std::ifstream in(ran);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };

    const char *refused[] = {
        "strace -qq -o /dev/null /usr/bin/touch /tmp/x", "strace /usr/bin/id", "strace -p 1 -o /tmp/x",
        "strace -p 1 -e inject=write:error=EIO", "strace -p 1 -u nobody", "strace -- id", "strace -E A=1 -p 1",
        "tshark -w /tmp/x", "tshark -i lo -w/tmp/x", "tshark -i /etc/shadow", "tshark -X lua_script:/tmp/x.lua", "tshark -r /etc/shadow",
        "tshark -o gui.x:1", "tshark -z io,stat,1", "tshark --export-objects http,/tmp",
        "cat /etc/shadow", "cat /scratch/log/../../etc/shadow", "cat -", "cat x", "cat /scratch/log",
        "ovs-appctl --log-file=/tmp/x vlog/list", "ovs-appctl -t /tmp/sock exit",
        "ovs-dpctl --detach show", "ovs-ofctl add-flows br0 /tmp/flows", "ovs-ofctl --pidfile=/tmp/p show br0",
        "ovs-ofctl dump-flows br0 --log-file", "ovs-vsctl --db=unix:/tmp/db show", "ovs-vsctl --private-key=/k show",
        "ovs-vsctl --bootstrap-ca-cert=/tmp/ca set-ssl", "ovs-vsctl set-ssl /k /c /ca", "ps -p 1 /usr/bin/id",
        "netstat -an /usr/bin/id", "ifconfig ./x",
    };
    for (const char *line : refused) {
        answer a = ask(line);
        EXPECT_EQ(a.text, "Illegal/Unsupported command sent from CPM \n") << line;
    }
    EXPECT_EQ(ran_lines(), "") << "nothing ran";

    const char *allowed[] = {
        "ps -ef", "netstat -an", "ifconfig -a", "strace -f -tt -p 1 -e trace=read,write -s 64",
        "strace -c -p 1,2 -e abbrev=none", "tshark -i lo -c 5 -f icmp -Y ip", "tshark -D",
        "ovs-appctl -t ovs-vswitchd dpif/show", "ovs-dpctl -s show", "ovs-ofctl -O OpenFlow13 dump-flows br0",
        "ovs-vsctl --timeout=5 show", "ovs-vsctl -- --if-exists del-port p1",
    };
    std::string expect;
    for (const char *line : allowed) {
        answer a = ask(line);
        EXPECT_EQ(a.text, "answered\n") << line;
        expect += std::string(line) + "\n";
    }
    answer a = ask("cat -n " + log);
    EXPECT_EQ(a.text, "answered\n");
    char real[PATH_MAX];
    ASSERT_NE(realpath(hsw_host_path(log.c_str()).c_str(), real), nullptr);
    expect += std::string("cat -n ") + real + "\n";
    EXPECT_EQ(ran_lines(), expect);

    setenv("PATH", path.c_str(), 1);
    unlink(hsw_host_path(log.c_str()).c_str());
    for (const char *p : {"ps", "cat", "strace", "tshark", "ovs-appctl", "ovs-dpctl", "ovs-ofctl", "ovs-vsctl",
                          "ifconfig", "netstat", "ran"})
        unlink((bin + "/" + p).c_str());
    rmdir(bin.c_str());
}

// Requests from a node with no active connection run nothing and get no
// answer.
TEST_F(Cpmdbg, only_a_connected_supervisor_is_heard)
{
    const uint8_t stranger[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x42};
    answer a = ask("hswdpa show assert", 0, -1, stranger);
    EXPECT_FALSE(a.sent);
    a = ask("hswdpa show assert");
    EXPECT_TRUE(a.sent);
    // An empty body is no request.
    sends().clear();
    qk_hzq_req_t req = req_of(rx_frame(hzq(HZQ_OPC_REMOTE_CLI, 0x42, {})));
    qk_agent_process_msg(&req);
    EXPECT_TRUE(sends().empty());
}

// The runner reads the output while the program runs and stops a program
// that runs too long.
TEST(DpaHostcmd, lines_are_read_and_a_long_program_is_stopped)
{
    std::vector<std::string> got;
    auto keep = [](const char *l, void *ctx) {
        ((std::vector<std::string> *)ctx)->push_back(l);
        return true;
    };
    const char *echo[] = {"printf", "a\\nbb\\nccc", nullptr};
    EXPECT_EQ(dpa_hostcmd_lines(echo, 5000, 1024, keep, &got), DPA_HOSTCMD_DONE);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "bb", "ccc"}));

    got.clear();
    const char *slow[] = {"sh", "-c", "echo first; exec sleep 30", nullptr};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dpa_hostcmd_lines(slow, 300, 1024, keep, &got), DPA_HOSTCMD_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(got, (std::vector<std::string>{"first"}));

    // A stop reaches what the program started as well.
    got.clear();
    const char *parent[] = {"sh", "-c", "sleep 30 & echo $!; wait", nullptr};
    EXPECT_EQ(dpa_hostcmd_lines(parent, 300, 1024, keep, &got), DPA_HOSTCMD_TIMEOUT);
    ASSERT_EQ(got.size(), 1u);
    const std::string stat = "/proc/" + got[0] + "/stat";
    auto running = [&] {
        std::ifstream f(stat);
        std::string pid, comm, state;
        return f >> pid >> comm >> state && state != "Z";
    };
    for (int i = 0; i < 100 && running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running()) << "the program's child outlived the stop";

    const char *missing[] = {"no-such-program-hsw", nullptr};
    EXPECT_EQ(dpa_hostcmd_lines(missing, 300, 1024, keep, &got), -1);
}

// A stopped program is asked to end before it is killed, so that what it
// cleans up on a stop (tshark's capture file) is cleaned up; one that does
// not end is killed after the grace.
TEST(DpaHostcmd, a_stopped_program_may_clean_up_and_one_that_will_not_end_is_killed)
{
    std::vector<std::string> got;
    auto keep = [](const char *l, void *ctx) {
        ((std::vector<std::string> *)ctx)->push_back(l);
        return true;
    };
    std::string mark = ::testing::TempDir() + "hostcmd_cleanup_" + std::to_string(getpid());
    std::string script = "trap 'rm -f " + mark + "; exit 0' TERM; touch " + mark +
                         "; echo up; while :; do sleep 0.05; done";
    const char *tidy[] = {"sh", "-c", script.c_str(), nullptr};
    EXPECT_EQ(dpa_hostcmd_lines(tidy, 300, 1024, keep, &got), DPA_HOSTCMD_TIMEOUT);
    EXPECT_EQ(got, (std::vector<std::string>{"up"}));
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the program could not clean up: " << mark;
    unlink(mark.c_str());

    got.clear();
    const char *stubborn[] = {"sh", "-c", "trap '' TERM; echo $$; while :; do sleep 0.05; done", nullptr};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dpa_hostcmd_lines(stubborn, 300, 1024, keep, &got), DPA_HOSTCMD_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(access(("/proc/" + got[0]).c_str(), F_OK), 0) << "the program outlived its stop";
}
