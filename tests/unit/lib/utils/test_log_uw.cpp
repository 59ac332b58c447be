// The daemon's log front end: forwarding, the debug log file and the daemon's
// own log stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qk_log.h"
#include "qkdebug_flags.h"
#include "utils_support.h"

namespace {

// Drives the daemon's logging calls and checks where each message ends up: at the forward hook, on
// standard output acting as the debug log file, or in a store held in this process. The hook is
// normally record, which puts a copy of the entry into sent and answers with forward_status, so a
// test logs something and then compares sent with the captured output. Both globals are shared by
// the tests, and SetUp resets them. The stores start without a buffer, so one test checks that
// they read as empty and another installs buffers of its own first.
struct Forwarded {
    uint32_t which;
    qk_log_entry_t entry;
};
std::vector<Forwarded> sent;
uint32_t forward_status = 0;

// Keeps the entry by value, so its text can be compared after the logging call has returned. The
// status goes back through the logging code to the caller of qk_log_print_to_dp.
uint32_t record(uint32_t which, qk_log_entry_t *e)
{
    sent.push_back({which, *e});
    return forward_status;
}

class Front : public ::testing::Test {
protected:
    void SetUp() override
    {
        sent.clear();
        forward_status = 0;
        qk_log_set_forward(record);
    }
    void TearDown() override
    {
        // Left at 1, this would keep later QK_LOG errors away from the hook, as the second half of
        // the first test shows.
        qk_debug_log_file = 0;
        qk_log_set_forward(nullptr);
        // The daemon's stores as the process starts: never initialised, no
        // buffer installed (a test may have installed one of its own).
        memset(&qk_log, 0, sizeof qk_log);
        memset(&qk_portlog, 0, sizeof qk_portlog);
        qk_log_set_buffer_ptr(nullptr, QK_LOG_DAEMON_BUFFER_SIZE);
        qk_portlog_set_buffer_ptr(nullptr, QK_LOG_DAEMON_BUFFER_SIZE);
    }
    utils_capture cap;  // owns standard output for the test
};

TEST_F(Front, DebugAlwaysForwardsOtherLevelsGoOneWay)
{
    qk_log_set_forward(record);  // the capture installed its own hook first
    uint32_t word = 0xFF;
    QK_LOG(word, QKDEBUG_DEBUG, "dbg %d\n", 1);
    QK_LOG(word, QKDEBUG_ERROR, "err %d\n", 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].which, 0u);
    EXPECT_STREQ(sent[0].entry.text, "dbg 1\n");
    EXPECT_EQ(sent[0].entry.level, 0x10);
    EXPECT_EQ(sent[0].entry.module, 1u);
    EXPECT_EQ(sent[0].entry.cpu, 0);
    EXPECT_TRUE(cap.printed().empty());

    sent.clear();
    qk_debug_log_file = 1;
    QK_LOG(word, QKDEBUG_ERROR, "only in the file\n");
    QK_LOG(word, QKDEBUG_DEBUG, "both\n");
    QK_LOG(word, QKDEBUG_LOG, "error class\n");
    // With the file on, only the debug message is still forwarded, while all three are printed in
    // the order of the calls.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ(sent[0].entry.text, "both\n");
    auto lines = cap.printed();
    EXPECT_EQ(lines, (std::vector<std::string>{"only in the file\n", "both\n", "error class\n"}));

    sent.clear();
    // 0x87 is 1000 0111 in binary, so the debug bit 0x10 is clear and the macro drops the message.
    uint32_t quiet = 0x87;
    QK_LOG(quiet, QKDEBUG_DEBUG, "bit clear\n");
    EXPECT_TRUE(sent.empty());
}

TEST_F(Front, TextIsCutAt127Characters)
{
    qk_log_set_forward(record);
    // One string sits exactly at the limit and one is a character past it, so a bound that is off
    // by one in either direction fails.
    std::string s127(127, 'x'), s128(128, 'y');
    qk_log_print_to_dp(nullptr, 1, QKDEBUG_ERROR, "%s", s127.c_str());
    qk_log_print_to_dp(nullptr, 1, QKDEBUG_ERROR, "%s", s128.c_str());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::string(sent[0].entry.text), s127);
    EXPECT_EQ(std::string(sent[1].entry.text), s128.substr(0, 127));
}

TEST_F(Front, PortLogEntriesCarryTheLtl)
{
    qk_log_set_forward(record);
    uint32_t word = 0x87;
    QK_PORTLOG(word, QKDEBUG_ERROR, 52, "abc");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].which, 1u);
    EXPECT_STREQ(sent[0].entry.text, "[ltl:52]abc");
    // The prefix counts towards the limit: "[ltl:7]" takes 7 of the 127 characters, which leaves
    // room for 120 of the 140.
    std::string longer(140, 'p');
    qk_portlog_print_ltl_to_dp(nullptr, 1, QKDEBUG_ERROR, 7, "%s", longer.c_str());
    EXPECT_EQ(strlen(sent[1].entry.text), 127u);
    EXPECT_EQ(std::string(sent[1].entry.text, 8), "[ltl:7]p");
}

TEST_F(Front, ForwardingAbsentOrRefused)
{
    qk_log_set_forward(nullptr);
    EXPECT_EQ(qk_log_print_to_dp(nullptr, 1, QKDEBUG_ERROR, "lost"), QK_LOG_FORWARD_FAILED);
    uint32_t word = 0xFF;
    QK_LOG(word, QKDEBUG_DEBUG, "lost too\n");  // nothing breaks

    qk_log_set_forward(record);
    forward_status = 0xFFFFFFFF;  // the data path's event log is suspended
    EXPECT_EQ(qk_log_print_to_dp(nullptr, 1, QKDEBUG_ERROR, "refused"), 0xFFFFFFFFu);
    // The entry did reach the hook, and just once: a refusal is handed back to the caller, not
    // retried.
    EXPECT_EQ(sent.size(), 1u);
}

// Logs from inside the hook before recording the outer entry. If that inner message were forwarded
// as well, it would call this function again without end.
uint32_t tracing_forward(uint32_t which, qk_log_entry_t *e)
{
    // A call channel that traces its own calls through the logging macro.
    uint32_t word = 0xFF;
    QK_LOG(word, QKDEBUG_DEBUG, "Generating ioctl() for opcode %d\n", 502);
    return record(which, e);
}

TEST_F(Front, ForwardingNeverReentersItself)
{
    qk_log_set_forward(tracing_forward);
    uint32_t word = 0xFF;
    QK_LOG(word, QKDEBUG_DEBUG, "outer\n");
    // A single entry shows that the inner message was not forwarded, neither at once nor after the
    // outer one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ(sent[0].entry.text, "outer\n");
}

TEST_F(Front, LogFileIsRewoundPastOneMebibyte)
{
    std::string line(1000, 'z');
    for (int i = 0; i < 1100; i++)
        qk_print("%s\n", line.c_str());
    long pos = ftell(stdout);
    EXPECT_GT(pos, 0);
    // The bound is 80 lines of 1025 bytes, that is 1000 characters, a newline and a 24-character
    // time stamp. At that size 1100 lines make 1,127,500 bytes, 78,924 past a mebibyte, so a
    // position below 82,000 is possible only after a restart.
    EXPECT_LT(pos, 80 * 1025);  // started again at offset 0

    char stamp[40];
    // 15 characters of date and time come first, then a point, six digits holding the 42, a colon
    // and a space: 15 + 9 = 24.
    EXPECT_EQ(qk_log_timestamp(stamp, sizeof stamp, 0, 42), 24);
    EXPECT_EQ(std::string(stamp).substr(15), ".000042: ");
}

TEST_F(Front, DaemonStoresReadAsEmpty)
{
    qk_log_info_t info;
    // Filled with ones so that the zeros expected below must have been written by the call.
    memset(&info, 0xFF, sizeof info);
    EXPECT_EQ(qk_get_log_info(0, &info), 0u);
    EXPECT_EQ(info.total, 0u);
    EXPECT_EQ(info.count, 0u);
    qk_log_entry_rec_t rec = {};
    rec.cursor = ~0ull;
    // Status 4 reports that there is no entry to read, and 2 a bad argument such as a null record.
    EXPECT_EQ(qk_get_log_entry(0, &rec), 4u);
    EXPECT_EQ(qk_get_log_entry(0, nullptr), 2u);
    EXPECT_EQ(qk_get_log_info(1, nullptr), 2u);
    EXPECT_EQ(qk_get_log_entries(0, nullptr, nullptr), 2u);
    EXPECT_EQ(qk_set_portlog(4, nullptr), 2u);
    EXPECT_EQ(qk_set_log(9, nullptr), 2u);
    EXPECT_EQ(qk_log_print(1, QKDEBUG_ERROR, "x"), nullptr);
    EXPECT_EQ(qk_portlog_print(1, QKDEBUG_ERROR, "x"), nullptr);
    EXPECT_TRUE(cap.printed_line("qk_portlog_print: portlog NOT yet INITIALIZED"));
}

TEST_F(Front, DaemonStoreControlWorksOnAnInstalledBuffer)
{
    // Errors and warnings are counted only when the formatter made an entry.
    uint32_t word = 0xFF;
    // The counters belong to the whole process, so the checks compare against this copy instead of
    // absolute values.
    const qk_dbg_count_t start = qk_dbg_count;
    QK_LOG(word, QKDEBUG_ERROR, "e\n");
    EXPECT_EQ(qk_dbg_count.errors, start.errors) << "no store, no entry";
    // The store writes into this vector, so it has to live until the last message of the test.
    // TearDown clears the pointer afterwards.
    std::vector<uint8_t> buf(QK_LOG_DAEMON_BUFFER_SIZE);
    qk_log_set_buffer_ptr(buf.data(), (uint32_t)buf.size());
    ASSERT_EQ(qk_log_init(), 0u);
    QK_LOG(word, QKDEBUG_ERROR, "e\n");
    QK_LOG(word, QKDEBUG_WARNING, "w\n");
    QK_LOG(word, QKDEBUG_DEBUG, "d\n");
    EXPECT_EQ(qk_dbg_count.errors, start.errors + 1);
    EXPECT_EQ(qk_dbg_count.warnings, start.warnings + 1);
    EXPECT_EQ(qk_log.begin_magic, QK_LOG_BEGIN_MAGIC);
    EXPECT_EQ(qk_log.ring.total, QK_LOG_DAEMON_BUFFER_SIZE / 152);
    EXPECT_EQ(qk_log.ring.running, 1u);
    uint64_t arg = 0;
    EXPECT_EQ(qk_set_log(2, &arg), 0u);  // suspend: it was running
    EXPECT_EQ(arg, 1u);
    EXPECT_EQ(qk_log.ring.running, 0u);
    // The argument goes both ways: operation 2 takes the 5 from it and puts the earlier running
    // state into it. That state is 1 again because operation 3 has restarted the suspended ring.
    arg = 5;
    qk_set_log(3, nullptr);
    EXPECT_EQ(qk_set_log(2, &arg), 0u);  // stop after 5 more
    EXPECT_EQ(arg, 1u);
    EXPECT_EQ(qk_log.ring.stop_at, 5u);
    qk_log_start(3);
    // qk_log_start(3) gives 4, one more than its argument, whereas operation 2 stored its 5
    // unchanged.
    EXPECT_EQ(qk_log.ring.stop_at, 4u);

    // Entries appended by hand read back through the entry operation.
    qk_log_entry_t e = {};
    e.seconds = 11;
    e.level = 4;
    e.cpu = 3;
    strcpy(e.text, "hello");
    qk_cbuf_append(&qk_log.ring, &e);
    qk_log_entry_rec_t rec = {};
    // All ones stands before the first entry. A call returns the entry after the cursor and leaves
    // that entry's index in it, 0 here, so repeating the call walks the store until it answers 4.
    rec.cursor = ~0ull;
    ASSERT_EQ(qk_get_log_entry(0, &rec), 0u);
    EXPECT_EQ(rec.seconds, 11u);
    EXPECT_EQ(rec.level, 4);
    EXPECT_EQ(rec.cpu, 3);
    EXPECT_STREQ(rec.text, "hello");
    EXPECT_EQ(rec.cursor, 0u);
    EXPECT_EQ(qk_get_log_entry(0, &rec), 4u);
    EXPECT_EQ(qk_log_exit(), 0u);
    EXPECT_EQ(qk_get_log_entry(0, &rec), 4u);

    std::vector<uint8_t> pbuf(QK_LOG_DAEMON_BUFFER_SIZE);
    qk_portlog_set_buffer_ptr(pbuf.data(), (uint32_t)pbuf.size());
    EXPECT_EQ(qk_portlog_init(), 0u);
    // A second init also succeeds; only the printed line tells it from the first.
    EXPECT_EQ(qk_portlog_init(), 0u);
    EXPECT_TRUE(cap.printed_line("qk_portlog_init: INITIALIZED portlog."));
    EXPECT_TRUE(cap.printed_line("qk_portlog_init: Portlog already INITIALIZED."));
    EXPECT_NE(qk_portlog_print(1, QKDEBUG_ERROR, "x"), nullptr);
    qk_portlog_exit();
}

}  // namespace
