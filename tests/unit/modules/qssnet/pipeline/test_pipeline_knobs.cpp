// Scheduler knobs, statistics records and trace flags as the agent reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_sched_trace.h"
#include "pipeline_doubles.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_control.h"
#include "switch/qk_sched_slots.h"

namespace {

// Exercises the scheduler's knob, statistics and trace calls through the raw records they return:
// a test changes a setting or counter, fetches the record into a byte array and compares fields at
// fixed byte offsets. The settings and counters live outside the fixture, so the pipeline doubles
// are brought up before a test and taken down after it. Among the expected statuses, 0 means done,
// 2 a refused argument such as a key out of range or a null record buffer, and 4 an index past the
// end of a table.
class PipelineKnobs : public ::testing::Test {
protected:
    void SetUp() override { doubles::pipeline_up(); }
    // TraceFlags ends with packet logging on, so the flags are cleared here; otherwise a later
    // test could start with trace flags set. The doubles go down last, while the clearing calls
    // still have a live pipeline.
    void TearDown() override
    {
        uint64_t zero = 0;
        qk_set_sched_log(0, &zero);
        for (auto &s : qk_sched_log_stage_enabled)
            s = 0;
        qk_set_sched_log(1, &zero);
        doubles::pipeline_down();
    }
    static uint32_t set(uint32_t key, uint64_t v) { return qk_set_sched(key, &v); }
    // Copies the bytes out because an offset into a byte array need not be aligned for T.
    // sizeof(T) decides how much is read, so T must have the field's width.
    template <class T> static T at(const uint8_t *b, size_t off)
    {
        T v;
        memcpy(&v, b + off, sizeof(v));
        return v;
    }
};

TEST_F(PipelineKnobs, ControlRecordDefaultsAndSets)
{
    uint8_t b[QK_SCHED_CONTROL_REC_SIZE];
    ASSERT_EQ(qk_get_sched_control(0, b), 0u);
    EXPECT_EQ(b[1], 1);  // enabled
    EXPECT_EQ(b[2], 1);  // grouping
    EXPECT_EQ(b[3], 0);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(b[7], 1);  // IDS
    EXPECT_EQ(at<uint32_t>(b, 8), 4u);
    EXPECT_EQ(at<uint32_t>(b, 12), 0x1000000u);
    EXPECT_EQ(at<uint32_t>(b, 16), 1u);
    EXPECT_EQ(at<uint32_t>(b, 20), 1u);
    EXPECT_EQ(at<uint32_t>(b, 24), 0u);

    // The second read pairs keys with fields: key 6 takes the word at 8 from 4 to 0, key 7 stores
    // 0x1234567890 as 0x34567890 at 12, key 15 sets the word at 24, and key 12 clears byte 7.
    EXPECT_EQ(set(3, 7), 0u);     // boolean knobs store 1
    EXPECT_EQ(set(6, 0), 0u);     // a value, 0 allowed
    EXPECT_EQ(set(7, 0x1234567890ull), 0u);  // low 32 bits
    EXPECT_EQ(set(15, 1), 0u);
    EXPECT_EQ(set(12, 0), 0u);
    ASSERT_EQ(qk_get_sched_control(0, b), 0u);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(at<uint32_t>(b, 8), 0u);
    EXPECT_EQ(at<uint32_t>(b, 12), 0x34567890u);
    EXPECT_EQ(at<uint32_t>(b, 24), 1u);
    uint8_t ids = 9;
    EXPECT_EQ(qk_get_sched_ids_state(0, &ids), 0u);
    EXPECT_EQ(ids, 0);

    EXPECT_EQ(set(0, 1), 2u);
    EXPECT_EQ(set(16, 1), 2u);
    EXPECT_EQ(set(2, 2), 0u);  // neither delivery mode
    EXPECT_EQ(qk_set_sched(1, nullptr), 0u);
    EXPECT_EQ(QK_KNOB(enabled), 1u);  // a missing buffer changes nothing
    EXPECT_EQ(qk_get_sched_control(0, nullptr), 2u);
    EXPECT_EQ(qk_get_sched_ids_state(0, nullptr), 2u);
}

// Counters are kept in rows that the record merges. Sums add up, 3 + 1 = 4 for QK_SS_LISTS_IN, but
// a maximum takes the largest row: 64 and 8 give 64, not 72.
TEST_F(PipelineKnobs, StatisticsRecordLayout)
{
    qk_sched_stats_add(QK_SS_LISTS_IN, 3);
    qk_sched_stats_add(QK_SS_NEW_CONTEXTS, 5);
    qk_sched_stats_add(QK_SS_QUICK_MATCHES, 6);
    qk_stat_max(&qk_sched_stats_row(0)->slot[QK_SS_MAX_LIST_IN], 64);
    qk_stat_max(&qk_sched_stats_row(1)->slot[QK_SS_MAX_LIST_IN], 8);
    qk_sched_stats_add(QK_SS_IDS_SA_CLASS_E, 2);
    // Both calls end up in one word: 0x4 and the bit set by the second call read back together as
    // 0x400004 at offset 1072, so the second must not overwrite the first.
    qk_sched_stats_set_drop_reason(0x4);
    qk_sched_stun_set_drop();
    // Another CPU's row adds in.
    qk_ss_add(qk_sched_stats_row(3), QK_SS_LISTS_IN, 1);

    uint8_t b[QK_SCHED_STATS_REC_SIZE];
    ASSERT_EQ(qk_get_sched_stats(0, b), 0u);
    EXPECT_EQ(at<uint32_t>(b, 0), 1u);
    EXPECT_EQ(at<uint64_t>(b, 8), 4u);
    EXPECT_EQ(at<uint32_t>(b, 40), 64u);
    EXPECT_EQ(at<uint64_t>(b, 256), 5u);
    EXPECT_EQ(at<uint64_t>(b, 736), 2u);
    EXPECT_EQ(at<uint64_t>(b, 1048), 6u);
    EXPECT_EQ(at<uint64_t>(b, 1072), 0x400004u);
    // Nothing above touches these 34 slots, so a counter written to a wrong offset in this range
    // shows up with its offset.
    for (size_t off = 752; off < 1024; off += 8)
        EXPECT_EQ(at<uint64_t>(b, off), 0u) << off;

    EXPECT_EQ(set(10, 0), 0u);
    ASSERT_EQ(qk_get_sched_stats(0, b), 0u);
    EXPECT_EQ(at<uint64_t>(b, 8), 0u);
    EXPECT_EQ(at<uint64_t>(b, 1072), 0u);
    EXPECT_EQ(qk_get_sched_stats(0, nullptr), 2u);
}

TEST_F(PipelineKnobs, StageAndPortRecords)
{
    uint8_t b[QK_SCHED_STAGE_REC_SIZE];
    EXPECT_EQ(qk_get_sched_stage(41, b), 4u);
    EXPECT_EQ(qk_get_sched_stage(40, nullptr), 2u);
    qk_stat_add(&qk_sched_stats_row(0)->stage[QK_STAGE_STATS_PKT][40].calls, 7);
    qk_stat_add(&qk_sched_stats_row(2)->stage[QK_STAGE_STATS_PKT][40].drops, 2);
    qk_stat_add(&qk_sched_stats_row(0)->stage[QK_STAGE_STATS_LIST][40].held, 1);
    ASSERT_EQ(qk_get_sched_stage(40, b), 0u);
    EXPECT_EQ(b[0], 40);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(at<uint64_t>(b, 8), 7u);
    EXPECT_EQ(at<uint64_t>(b, 24), 2u);
    EXPECT_EQ(at<uint64_t>(b, 40), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 72), "Egress");
    EXPECT_EQ(b[103], 0);

    qk_sched_port_count_drop(51, 3, 1);
    qk_sched_port_count_drop(51, 3, 1);
    qk_sched_port_count_drop(QK_SCHED_FLOOD_PSEUDO_PORT, 23, 1);
    uint8_t p[QK_SCHED_PORT_REC_SIZE], m[QK_SCHED_PORT_REC_SIZE], f[QK_SCHED_PORT_REC_SIZE];
    EXPECT_EQ(qk_get_sched_port_info(1048, p), 4u);
    EXPECT_EQ(qk_get_sched_port_info(51, nullptr), 2u);
    ASSERT_EQ(qk_get_sched_port_info(51, p), 0u);
    // After the port number come 8 bytes per stage: a flag at 4 + 8n and a drop count at 8 + 8n.
    // Stage 3 is therefore read at 28 and 32.
    EXPECT_EQ(at<uint32_t>(p, 0), 51u);
    EXPECT_EQ(p[4 + 8 * 3], 1);  // stage 3 has a per-packet function
    EXPECT_EQ(p[4 + 8 * 2], 0);  // stage 2 has none
    EXPECT_EQ(at<uint32_t>(p, 8 + 8 * 3), 2u);
    ASSERT_EQ(qk_get_sched_mcast_port_info(0, m), 0u);
    ASSERT_EQ(qk_get_sched_flood_port_info(0, f), 0u);
    // Both calls report the same pseudo port, so the records must agree bytewise, including the
    // one drop counted at stage 23.
    EXPECT_EQ(memcmp(m, f, sizeof(m)), 0);
    EXPECT_EQ(at<uint32_t>(m, 0), 0xFFFFFFFFu);
    EXPECT_EQ(at<uint32_t>(m, 8 + 8 * 23), 1u);
    EXPECT_EQ(set(11, 0), 0u);
    ASSERT_EQ(qk_get_sched_port_info(51, p), 0u);
    EXPECT_EQ(at<uint32_t>(p, 8 + 8 * 3), 0u);
}

TEST_F(PipelineKnobs, CyclesPerSecond)
{
    uint64_t cps = 0;
    EXPECT_EQ(qk_get_sched_cycles_per_sec(0, &cps), 0u);
    EXPECT_EQ(cps, qk_platform_cycles_per_second());
    EXPECT_EQ(qk_get_sched_cycles_per_sec(0, nullptr), 2u);
}

TEST_F(PipelineKnobs, TraceFlags)
{
    uint8_t b[QK_SCHED_LOG_REC_SIZE];
    ASSERT_EQ(qk_get_sched_log(0, b), 0u);
    EXPECT_EQ(memcmp(b, "\0\0\0\0\0\0", 6), 0);

    uint64_t on = 1, off = 0;
    ASSERT_EQ(qk_set_sched_log(0, &on), 0u);
    ASSERT_EQ(qk_get_sched_log(0, b), 0u);
    EXPECT_EQ(memcmp(b, "\1\1\1\1\1\1", 6), 0);
    EXPECT_EQ(qk_sched_log_stage_enabled[40], 1u);

    ASSERT_EQ(qk_set_sched_log(0, &off), 0u);
    ASSERT_EQ(qk_get_sched_log(0, b), 0u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 0);
    EXPECT_FALSE(qk_sched_log_on());

    // A stage flag alone turns the master on again.
    ASSERT_EQ(qk_set_sched_log(6 + 12, nullptr), 0u);
    // Stage keys start at 6: key 18 is stage 12, and stage 40 would be key 46, which is why 47 is
    // refused below.
    EXPECT_TRUE(qk_sched_log_on());
    EXPECT_EQ(qk_sched_log_stage_enabled[12], 1u);

    EXPECT_EQ(qk_set_sched_log(47, &on), 2u);
    EXPECT_EQ(qk_set_sched_log(2, nullptr), 2u);
    ASSERT_EQ(qk_set_sched_log(3, &on), 0u);  // packet logging: events and master on
    ASSERT_EQ(qk_get_sched_log(0, b), 0u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[3], 1);
    EXPECT_STREQ(qk_sched_event_name(22), "MiddleStage");
    EXPECT_STREQ(qk_sched_event_name(23), "");
}

}  // namespace
