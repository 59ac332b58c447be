// The event log and the port log: writers, controls, operations, and the
// logging macro's host-log rate window.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/qk_kernel_log.h"
#include "platform_test_env.h"
#include "qkdebug_flags.h"

namespace {

struct LogTest : ::testing::Test {
    void SetUp() override
    {
        qk_log_clear();
        qk_log_start(0);
        qk_log_clear();
        qk_portlog_resume_noprint();
    }
    void TearDown() override
    {
        qk_log_start(0);
        qk_portlog_start(0);
        qk_debug_log_file = 0;
        hsw_clock_set_real();
    }
    static qk_log_info_t info(uint32_t key = 0)
    {
        qk_log_info_t i{};
        EXPECT_EQ(qk_get_log_info(key, &i), 0u);
        return i;
    }
};

}  // namespace

TEST_F(LogTest, RingOverTheInstalledBuffer)
{
    qk_log_info_t i = info();
    EXPECT_EQ(i.total, 27594u);
    EXPECT_EQ(i.running, 1u);
    EXPECT_EQ(i.stop_at, ~0ull);
    EXPECT_EQ(qk_log.ring.slot_size, 152u);
    EXPECT_EQ(qk_log.ring.element_size, 144u);
    EXPECT_STREQ(qk_log.ring.name, "log");
    EXPECT_STREQ(qk_portlog.ring.name, "portlog");
    EXPECT_EQ(qk_log.begin_magic, 0x9007BB41EF442AD8ull);
    EXPECT_EQ(qk_portlog.end_magic, 0xCAFECCAAFFEECCCAull);
    // The guard words around the ring area, little-endian.
    uint64_t g0, g1;
    memcpy(&g0, qk_log.buffer - 8, 8);
    memcpy(&g1, qk_log.buffer + 0x400000, 8);
    EXPECT_EQ(g0, 0x9BADC75E101055FFull);
    EXPECT_EQ(g1, 0x05071218C8440708ull);
    memcpy(&g0, qk_portlog.buffer - 8, 8);
    EXPECT_EQ(g0, 0xAFECAFEFACECAFECull);
    EXPECT_EQ(qk_log_init(), 0u);  // a second init does nothing
    // A second port-log init says so on the host log and in the event log.
    size_t mark = hostlog_size();
    size_t lines = ring_count(0, "qk_portlog_init: Portlog already INITIALIZED.");
    EXPECT_EQ(qk_portlog_init(), 0u);
    EXPECT_NE(hostlog_since(mark).find("qk_portlog_init: Portlog already INITIALIZED."), std::string::npos);
    EXPECT_EQ(ring_count(0, "qk_portlog_init: Portlog already INITIALIZED."), lines + 1);
}

// Start with 3: the marker, then exactly 4 more entries, then the ring stops.
TEST_F(LogTest, StartWithALimit)
{
    qk_log_start(3);
    for (int i = 0; i < 10; i++)
        qk_log_print(1, QKDEBUG_INFO, "entry %d\n", i);
    auto e = ring_entries(0);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_STREQ(e[0].text, "Started log - will stop after next 4 entries\n");
    EXPECT_STREQ(e[4].text, "entry 3\n");
    qk_log_info_t i = info();
    EXPECT_EQ(i.running, 0u);
    EXPECT_EQ(i.count, 5u);
    EXPECT_EQ(i.dropped, 6u);
}

TEST_F(LogTest, WrapOverwritesSlotZero)
{
    for (uint32_t i = 0; i < 27594; i++)
        qk_log_print(1, QKDEBUG_INFO, "w%u", i);
    qk_log_info_t i = info();
    EXPECT_EQ(i.count, 27594u);
    EXPECT_EQ(i.lap_base, 27594u);
    qk_log_print(1, QKDEBUG_INFO, "next");
    const auto *slot0 = (const qk_log_entry_t *)(qk_log.buffer + 8);
    EXPECT_STREQ(slot0->text, "next");
    // A new reader gets the newest lap but the slot the writer fills next.
    auto e = ring_entries(0);
    ASSERT_EQ(e.size(), 27593u);
    EXPECT_STREQ(e.front().text, "w2");
    EXPECT_STREQ(e.back().text, "next");
    EXPECT_EQ(e.back().cursor, 27594u);
}

TEST_F(LogTest, EntryReadOut)
{
    hsw_clock_set_virtual(1700000123ull * 1000000 + 456);
    qk_log_print(1, QKDEBUG_WARNING, "%s %d", "hello", 7);
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    ASSERT_EQ(qk_get_log_entry(0, &r), 0u);
    EXPECT_EQ(r.cursor, 0u);
    EXPECT_EQ(r.seconds, 1700000123u);
    EXPECT_EQ(r.microseconds, 456u);
    EXPECT_EQ(r.module, 1u);
    EXPECT_EQ(r.level, QKDEBUG_WARNING);
    EXPECT_LT(r.cpu, vmk_NumPCPUs());
    EXPECT_STREQ(r.text, "hello 7");
    EXPECT_EQ(qk_get_log_entry(0, &r), 4u);
    EXPECT_EQ(qk_get_log_entry(0, nullptr), 2u);
    EXPECT_EQ(qk_get_log_info(0, nullptr), 2u);
    EXPECT_EQ(qk_get_log_entries(0, &r, nullptr), 2u);
    EXPECT_EQ(qk_get_portlog_entries(1, &r, nullptr), 2u);
    // 127 characters kept whole, a 128th cut.
    std::string t127(127, 'a');
    qk_log_print(1, QKDEBUG_INFO, "%s", t127.c_str());
    qk_log_print(1, QKDEBUG_INFO, "%sb", t127.c_str());
    ASSERT_EQ(qk_get_log_entry(0, &r), 0u);
    EXPECT_EQ(std::string(r.text), t127);
    ASSERT_EQ(qk_get_log_entry(0, &r), 0u);
    EXPECT_EQ(std::string(r.text), t127);
}

TEST_F(LogTest, SetLogOperations)
{
    uint64_t arg = 0;
    EXPECT_EQ(qk_set_log(2, &arg), 0u);  // stop: suspend, it was running
    EXPECT_EQ(arg, 1u);
    EXPECT_EQ(info().running, 0u);
    arg = 0;
    EXPECT_EQ(qk_set_log(2, &arg), 0u);
    EXPECT_EQ(arg, 0u);  // it was not running
    EXPECT_EQ(qk_set_log(3, nullptr), 0u);
    EXPECT_EQ(info().running, 1u);
    arg = 5;
    uint64_t count = info().count;
    EXPECT_EQ(qk_set_log(2, &arg), 0u);
    EXPECT_EQ(arg, 1u);
    EXPECT_EQ(info().stop_at, count + 1 + 5);  // after the marker entry
    EXPECT_EQ(qk_set_log(1, nullptr), 0u);
    EXPECT_EQ(info().stop_at, ~0ull);
    EXPECT_EQ(qk_set_log(4, nullptr), 0u);
    EXPECT_EQ(info().count, 0u);
    EXPECT_EQ(qk_set_log(5, nullptr), 0u);
    EXPECT_EQ(info().running, 0u);
    EXPECT_EQ(qk_set_log(6, nullptr), 0u);
    EXPECT_EQ(info().running, 1u);
    EXPECT_EQ(info().count, 0u);  // the quiet forms write nothing
    EXPECT_EQ(qk_set_log(7, nullptr), 2u);

    EXPECT_EQ(qk_set_portlog(4, nullptr), 2u);
    arg = 3;
    EXPECT_EQ(qk_set_portlog(2, &arg), 0u);  // always a suspend
    EXPECT_EQ(arg, 1u);
    EXPECT_EQ(info(1).running, 0u);
    EXPECT_EQ(qk_set_portlog(3, nullptr), 0u);
    EXPECT_EQ(info(1).running, 1u);
    EXPECT_EQ(qk_get_portlog_info(1, nullptr), 2u);
}

// Operation 502 stores the daemon's entry as it is, module rewritten to 99.
TEST_F(LogTest, AddLogEntryFromTheDaemon)
{
    qk_log_entry_t e{};
    e.seconds = 11;
    e.microseconds = 22;
    e.cpu = 0;
    e.level = QKDEBUG_DEBUG;
    e.module = 1;
    strcpy(e.text, "from the daemon");
    size_t before = ring_count(1, "from the daemon");
    EXPECT_EQ(qk_add_log_entry(7, &e), 0u);
    EXPECT_EQ(e.module, 99u);
    auto p = ring_entries(1);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(ring_count(1, "from the daemon"), before + 1);
    EXPECT_STREQ(p.back().text, "from the daemon");
    EXPECT_EQ(p.back().module, 99u);
    EXPECT_EQ(p.back().seconds, 11u);
    EXPECT_EQ(qk_add_log_entry(0, &e), 0u);
    EXPECT_EQ(ring_count(0, "from the daemon"), 1u);
    qk_log_suspend_noprint();
    EXPECT_EQ(qk_add_log_entry(0, &e), 0xFFFFFFFFu);
    EXPECT_EQ(qk_add_log_entry(0, nullptr), 0xFFFFFFFFu);
    // The port log takes the daemon's entries only while the event log is
    // there too.
    qk_log_resume_noprint();
    EXPECT_EQ(qk_log_exit(), 0u);
    size_t kept = ring_count(1, "from the daemon");
    EXPECT_EQ(qk_add_log_entry(7, &e), 0xFFFFFFFFu);
    EXPECT_EQ(ring_count(1, "from the daemon"), kept);
    EXPECT_EQ(qk_log_init(), 0u);
    EXPECT_EQ(qk_add_log_entry(7, &e), 0u);
}

TEST_F(LogTest, PortLogPrefixesTheLtl)
{
    qk_portlog_print_ltl(1, QKDEBUG_INFO, 52, "abc");
    auto p = ring_entries(1);
    ASSERT_FALSE(p.empty());
    EXPECT_STREQ(p.back().text, "[ltl:52]abc");
    std::string t127(127, 'z');
    qk_portlog_print_ltl(1, QKDEBUG_INFO, 52, "%s", t127.c_str());
    p = ring_entries(1);
    EXPECT_EQ(std::string(p.back().text), "[ltl:52]" + std::string(119, 'z'));
}

TEST_F(LogTest, PrintkCounts)
{
    qk_hsw_clear_printk_counts(0, nullptr);
    qk_log_print(1, QKDEBUG_ERROR, "e1");
    qk_log_print(1, QKDEBUG_ERROR, "e2");
    qk_log_print(1, QKDEBUG_WARNING, "w1");
    qk_log_print(1, QKDEBUG_INFO, "i1");
    qk_dbg_count_t c{};
    EXPECT_EQ(qk_hsw_get_printk_counts(0, &c), 0u);
    EXPECT_EQ(c.errors, 2u);
    EXPECT_EQ(c.warnings, 1u);
    EXPECT_EQ(qk_hsw_get_printk_counts(0, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(qk_hsw_clear_printk_counts(0, nullptr), 0u);
    EXPECT_EQ(qk_hsw_get_printk_counts(0, &c), 0u);
    EXPECT_EQ(c.errors, 0u);
    EXPECT_EQ(c.warnings, 0u);
}

// Thirty messages in one second whose first opens a window: that one and 25
// more reach the host log, all thirty the ring. A window ends only when the
// current second is two past its start.
TEST_F(LogTest, HostLogRateWindow)
{
    hsw_clock_set_virtual(1800000000ull * 1000000 + 100000);
    log_ts_sec = 0;
    size_t mark = hostlog_size();
    for (int i = 0; i < 30; i++)
        QK_LOG(qk_debug_print_qkvmk, QKDEBUG_ERROR, "rate-test %02d\n", i);
    std::string host = hostlog_since(mark);
    EXPECT_EQ(count_of(host, "rate-test "), 26u);
    EXPECT_NE(host.find("rate-test 25"), std::string::npos);
    EXPECT_EQ(host.find("rate-test 26"), std::string::npos);
    EXPECT_EQ(ring_count(0, "rate-test "), 30u);
    EXPECT_EQ(log_ts_sec, 1800000000u);

    hsw_clock_advance(1000000);  // one second on: the same window
    QK_LOG(qk_debug_print_qkvmk, QKDEBUG_ERROR, "rate-test late\n");
    EXPECT_EQ(count_of(hostlog_since(mark), "rate-test late"), 0u);
    hsw_clock_advance(1000000);  // two seconds on: a new window
    QK_LOG(qk_debug_print_qkvmk, QKDEBUG_ERROR, "rate-test new\n");
    EXPECT_EQ(count_of(hostlog_since(mark), "rate-test new"), 1u);
    EXPECT_EQ(log_ts_sec, 1800000002u);
    EXPECT_EQ(log_count_in_interval, 0u);
}

TEST_F(LogTest, MacroRoutes)
{
    hsw_clock_set_virtual(1900000000ull * 1000000);
    log_ts_sec = 0;
    size_t mark = hostlog_size();
    // The host-log copy has one more line feed than the ring copy; the host
    // log ends the message's one line at its line feeds.
    QK_LOG(qk_debug_print_qkvmk, QKDEBUG_ERROR, "route-event\n");
    EXPECT_EQ(count_of(hostlog_since(mark), "route-event\n"), 1u);
    EXPECT_EQ(count_of(hostlog_since(mark), "\n\n"), 0u);
    // A bit that is clear makes nothing.
    QK_LOG(qk_debug_print_qkvmk, QKDEBUG_DEBUG, "route-debug\n");
    EXPECT_EQ(ring_count(0, "route-debug"), 0u);
    // The quiet route reaches the host log only with qk_debug_log_file.
    QK_LOG_QUIET(qk_debug_print_qkvmk, QKDEBUG_ERROR, "route-quiet-off\n");
    qk_debug_log_file = 1;
    QK_LOG_QUIET(qk_debug_print_qkvmk, QKDEBUG_ERROR, "route-quiet-on\n");
    qk_debug_log_file = 0;
    EXPECT_EQ(ring_count(0, "route-quiet-"), 2u);
    EXPECT_EQ(count_of(hostlog_since(mark), "route-quiet-off"), 0u);
    EXPECT_EQ(count_of(hostlog_since(mark), "route-quiet-on"), 1u);
    // Port-log sites. The port log has no clear: count what this test adds.
    size_t port_before = ring_count(1, "[ltl:77]route-port");
    QK_PORTLOG(qk_debug_print_qkvmk, QKDEBUG_ERROR, 77, "route-port\n");
    EXPECT_EQ(ring_count(1, "[ltl:77]route-port"), port_before + 1);
    EXPECT_EQ(count_of(hostlog_since(mark), "route-port"), 1u);
    // What is not stored in the ring is not printed either.
    qk_log_suspend_noprint();
    QK_LOG(qk_debug_print_qkvmk, QKDEBUG_ERROR, "route-suspended\n");
    EXPECT_EQ(count_of(hostlog_since(mark), "route-suspended"), 0u);
}
