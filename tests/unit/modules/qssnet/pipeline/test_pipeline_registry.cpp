// Stage registry: registration rules, the core stages, the control-plane
// switch-over and the scheduler stop.
#include <gtest/gtest.h>

#include <cstring>

#include "leaf/qk_leaf.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/sched_init.h"
#include "pipeline/sched_match.h"
#include "pipeline/stage_ingress.h"
#include "pipeline_doubles.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_control.h"

namespace {

qk_stage_result fn_a(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
qk_stage_result fn_b(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
qk_stage_result mid_a(qk_packet_context *, qk_ctx_list *)
{
    return 0;
}

class PipelineRegistry : public ::testing::Test {
protected:
    void SetUp() override { doubles::pipeline_up(); }
    void TearDown() override { doubles::pipeline_down(); }
};

TEST_F(PipelineRegistry, CoreStagesAfterStart)
{
    struct {
        uint32_t id;
        const char *name;
        bool list, mid;
    } core[] = {{1, "PreIngress", false, false},       {3, "Ingress", true, false},
                {4, "Ingress SPAN", false, false},
                {5, "Ingress DFW", false, false},      {6, "ARP", false, false},
                {9, "Ingress ACL", true, false},       {11, "Ingress QoS", true, false},
                {12, "Layer2", false, false},          {30, "Egress QoS", true, false},
                {23, "Flood", false, false},           {26, "EgressSetup", false, false},
                {31, "Egress ACL", true, false},       {36, "Egress DMAC REW", false, true},
                {38, "Egress DFW", false, false},      {40, "Egress", true, false},
                {15, "VSIM Src Redir", false, false},  {22, "VSIM Dst Redir", false, false}};
    uint32_t registered = 0;
    for (uint32_t s = 0; s < QK_MAX_STAGES; s++)
        registered += qk_stage_func(s) != nullptr;
    // NetFlow's stages 14 and 33 come with NetFlow's own start.
    EXPECT_EQ(registered, 17u);
    for (auto &c : core) {
        EXPECT_STREQ(qk_stages[c.id].name, c.name);
        EXPECT_NE(qk_stage_func(c.id), nullptr);
        EXPECT_EQ(qk_stage_listfunc(c.id) != nullptr, c.list) << c.id;
        EXPECT_EQ(qk_stage_midfunc(c.id) != nullptr, c.mid) << c.id;
    }
    EXPECT_EQ(QK_KNOB(enabled), 1u);
    EXPECT_EQ(static_ctx_max_age, qk_platform_cycles_per_second() / 32);
}

TEST_F(PipelineRegistry, RangeAndNames)
{
    EXPECT_EQ(qk_sched_register_stage(41, "x", fn_a, nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(qk_sched_register_stage(1000, "x", fn_a, nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(qk_sched_deregister_stage(41, fn_a, nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_TRUE(th::log_contains("SCHED_INVAL_STAGE Invalid stage 41 registered"));
    EXPECT_EQ(qk_stage_func(40) != nullptr, true);  // untouched by the refused calls
    EXPECT_EQ(qk_sched_deregister_stage(40, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(qk_sched_register_stage(40, "A name of more than 16 chars", fn_a, nullptr, nullptr), 0u);
    EXPECT_STREQ(qk_stages[40].name, "A name of more ");
    EXPECT_EQ(strlen(qk_stages[40].name), 15u);
    EXPECT_EQ(qk_sched_register_stage(39, nullptr, fn_a, nullptr, nullptr), 0u);
    EXPECT_STREQ(qk_stages[39].name, "");
}

TEST_F(PipelineRegistry, DoubleRegistrationWarnsPerSlotAndLastWins)
{
    ASSERT_EQ(qk_sched_register_stage(10, "One", fn_a, fn_a, mid_a), 0u);
    th::clear_log();
    ASSERT_EQ(qk_sched_register_stage(10, "Two", fn_b, nullptr, nullptr), 0u);
    EXPECT_TRUE(th::log_contains("Stage 10 function already reg'd"));
    EXPECT_TRUE(th::log_contains("Stage 10 listfunc already reg'd"));
    EXPECT_TRUE(th::log_contains("Stage 10 midfunc already reg'd"));
    EXPECT_EQ(qk_stage_func(10), fn_b);
    EXPECT_EQ(qk_stage_listfunc(10), nullptr);
    EXPECT_EQ(qk_stage_midfunc(10), nullptr);
    EXPECT_STREQ(qk_stages[10].name, "Two");

    th::clear_log();
    ASSERT_EQ(qk_sched_deregister_stage(10, fn_b, nullptr, nullptr), 0u);
    EXPECT_EQ(qk_sched_deregister_stage(10, fn_b, nullptr, nullptr), 0u);
    EXPECT_TRUE(th::log_contains("SCHED_INVAL_STAGE Stage 10 func not registered"));
    EXPECT_STREQ(qk_stages[10].name, "");
}

TEST_F(PipelineRegistry, RegistrationClearsTheStageCounters)
{
    qk_sched_stats_pcpu[0].stage[QK_STAGE_STATS_PKT][12].calls = 5;
    qk_sched_stats_pcpu[0].stage[QK_STAGE_STATS_LIST][12].calls = 5;
    qk_sched_register_stage(12, "Layer2", fn_a, nullptr, nullptr);
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 12, 0), 0u);
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, 12, 0), 0u);
    qk_stage_stats_clear(41);  // ignored
}

TEST_F(PipelineRegistry, LeafModeSwitchesIngressAndLayer2InPlace)
{
    EXPECT_EQ(qk_sched_register_card_stages(QK_CP_HZQ_AIPC), 0u);
    EXPECT_EQ(qk_stage_func(3), qk_port_ingress_stage);
    EXPECT_EQ(QK_KNOB(quick_match), 1u);

    qk_sched_stats_pcpu[0].stage[QK_STAGE_STATS_PKT][3].calls = 9;
    EXPECT_EQ(qk_sched_register_card_stages(QK_CP_QWPA), 0u);
    EXPECT_EQ(qk_stage_func(3), qk_port_hswpkt_ingress);
    EXPECT_EQ(qk_stage_listfunc(3), qk_port_ingress_list_stage);
    EXPECT_EQ(qk_stage_func(12), qk_layer2_qwpa_lookup);
    EXPECT_STREQ(qk_stages[3].name, "Ingress");
    EXPECT_STREQ(qk_stages[12].name, "Layer2");
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 3, 0), 0u);
    EXPECT_EQ(QK_KNOB(quick_match), 0u);

    // The stop deregisters the leaf-mode functions.
    EXPECT_EQ(qk_scheduler_exit(), 0);
    for (uint32_t s = 0; s < QK_MAX_STAGES; s++)
        EXPECT_EQ(qk_stage_func(s), nullptr) << s;
    qk_scheduler_init();
}

TEST_F(PipelineRegistry, StoppedSchedulerFreesEveryList)
{
    doubles::add_port(50);
    qk_scheduler_exit();
    EXPECT_EQ(QK_KNOB(enabled), 0u);
    qk_platform_pktlist_t l = th::new_list();
    for (int i = 0; i < 3; i++)
        th::push(l, th::packet(frames::udp4(frames::macs(1, 2), 1, 2, 3, 4)));
    qk_sched_packet_list(50, l, 0, 0);
    EXPECT_EQ(qk_platform_pktlist_size(l), 0u);
    EXPECT_EQ(th::live_packets(), 0);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_LISTS_DISABLED), 1u);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_IN), 3u);
    th::delete_list(l);
    qk_scheduler_init();
}

}  // namespace
