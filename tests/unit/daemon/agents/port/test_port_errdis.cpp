// Error-disable recovery on a virtual clock and the recording call channel:
// the list, its 5-second timer, the attempt limits and the settings changes.
#include <gtest/gtest.h>

#include <cstring>

#include "aipc/dpa_timer.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "cdm_env.h"
#include "agents/port/qk_errdis.h"

namespace {

dpa_time_t vnow;
void vclock(dpa_time_t *t) { *t = vnow; }
void advance_s(int32_t s)
{
    for (int32_t i = 0; i < s; i++) {
        vnow.sec++;
        check_dpa_timers();
    }
}

// Operation 905's {disabled, event} for an LTL, in call order.
std::vector<std::pair<uint32_t, dpadbl::bytes>> sets()
{
    std::vector<std::pair<uint32_t, dpadbl::bytes>> v;
    for (const dpadbl::call &c : dpadbl::calls_of(905))
        v.push_back({c.key, c.in});
    return v;
}

void notify(uint32_t ltl, uint8_t disabled, uint8_t event)
{
    qk_err_disable_status_t st = {ltl, 0, disabled, event, {}};
    process_errdis_status_update(&st);
}

}  // namespace

class PortErrdis : public CdmTest {
protected:
    void SetUp() override
    {
        CdmTest::SetUp();
        vnow = {1000, 0};
        dpa_timer_set_clock(vclock);
        global_config.errdis_recover = 1u << 2;
        global_config.errdis_interval = 10;
    }
    void TearDown() override
    {
        qk_errdis_free_recover_list();
        EXPECT_EQ(errdis_recovery_timer, 0u);
        CdmTest::TearDown();
        while (dpa_timer_t *t = dpa_timer_first())
            dpa_timer_del(t, 1);
        dpa_timer_set_clock(nullptr);
    }
};

// A BPDU-guard shut waits the interval, is cleared and re-initialised; the
// port coming up ends the entry on the next tick; after the last allowed
// attempt (5 for a vEth, 8 for an uplink) the entry stays and is skipped.
TEST_F(PortErrdis, RecoveryAttemptsUpToTheLimitOfThePortKind)
{
    for (auto [ltl, max] : {std::pair<uint32_t, int>{60, 5}, {20, 8}}) {
        notify(ltl, 1, 2);
        qk_errdis_rec_t *e = nullptr;
        ASSERT_EQ(qk_is_mem_errdis_recover_list(ltl, &e), 1);
        EXPECT_EQ(e->max, max);
        EXPECT_NE(errdis_recovery_timer, 0u);
        for (int attempt = 1; attempt <= max; attempt++) {
            dpadbl::dp().calls.clear();
            advance_s(10);
            EXPECT_TRUE(sets().empty()) << "counter 10 -> 0 is no attempt yet";
            advance_s(5);
            ASSERT_EQ(sets().size(), 1u) << "attempt " << attempt;
            EXPECT_EQ(sets()[0].first, ltl);
            EXPECT_EQ(sets()[0].second, (dpadbl::bytes{0, 255}));
            EXPECT_EQ(e->attempts, attempt);
            EXPECT_EQ(e->flag, QK_ERRDIS_REC_ATTEMPTED);
            notify(ltl, 1, 2);  // disabled again after the attempt
            EXPECT_EQ(e->flag, attempt < max ? QK_ERRDIS_REC_WAITING : QK_ERRDIS_REC_ATTEMPTED);
        }
        // The limit reached: the shut left the entry as it was; no tick clears it.
        dpadbl::dp().calls.clear();
        advance_s(60);
        EXPECT_TRUE(sets().empty());
        ASSERT_EQ(qk_is_mem_errdis_recover_list(ltl, &e), 1);
        // Cleared in the data path (notification {0, 255}): the entry goes.
        notify(ltl, 0, 255);
        EXPECT_EQ(qk_is_mem_errdis_recover_list(ltl, nullptr), 0);
    }
    EXPECT_EQ(errdis_recovery_timer, 0u) << "the last entry stops the timer";

    // An attempt whose port comes up: marked, then deleted on the next tick.
    notify(70, 1, 2);
    advance_s(15);
    qk_errdis_rec_t *e = nullptr;
    ASSERT_EQ(qk_is_mem_errdis_recover_list(70, &e), 1);
    EXPECT_EQ(qk_remove_from_errdis_recover_list(70, 255, 0), 0);
    EXPECT_EQ(e->flag, QK_ERRDIS_REC_DONE);
    advance_s(5);
    EXPECT_EQ(qk_is_mem_errdis_recover_list(70, nullptr), 0);
}

// Causes without recovery, 253-255 and LTLs outside 18..1039 are never
// queued; detection off clears the state instead.
TEST_F(PortErrdis, WhatIsNeverQueued)
{
    global_config.errdis_recover = 0xFFFFFFFFu;
    for (uint8_t cause : {253, 254, 255})
        EXPECT_EQ(qk_add_to_errdis_recover_list(60, cause), 0);
    EXPECT_EQ(qk_is_mem_errdis_recover_list(60, nullptr), 0);
    EXPECT_EQ(qk_add_to_errdis_recover_list(17, 2), -1);
    EXPECT_EQ(qk_add_to_errdis_recover_list(1040, 2), -1);
    EXPECT_EQ(qk_remove_from_errdis_recover_list(1040, 2, 1), -1);
    global_config.errdis_auto_recovery = 0;
    EXPECT_EQ(qk_add_to_errdis_recover_list(60, 2), 0);
    EXPECT_EQ(qk_is_mem_errdis_recover_list(60, nullptr), 0);
    global_config.errdis_auto_recovery = 1;

    global_config.errdis_detect = 0;
    dpadbl::dp().calls.clear();
    notify(61, 1, 2);
    EXPECT_EQ(sets(), (std::vector<std::pair<uint32_t, dpadbl::bytes>>{{61, {0, 255}}}));
    EXPECT_EQ(qk_is_mem_errdis_recover_list(61, nullptr), 0);
    global_config.errdis_detect = 0x1ffffff;

    // Another agent's shut: operation 905 {1, cause}; refused, nothing queued.
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_errdisable_port(62, 5, " because of excessive rate of ingress DHCP packets."), 0);
    EXPECT_EQ(sets(), (std::vector<std::pair<uint32_t, dpadbl::bytes>>{{62, {1, 5}}}));
    EXPECT_EQ(qk_is_mem_errdis_recover_list(62, nullptr), 1);
    dpadbl::dp().fail[905] = 1;
    EXPECT_EQ(qk_errdisable_port(63, 5, nullptr), -1);
    EXPECT_EQ(qk_is_mem_errdis_recover_list(63, nullptr), 0);
    dpadbl::dp().fail.erase(905);
}

// A shorter interval recovers a waiting port at once; a longer one adds the
// difference; recovery or detection switched off removes the entries.
TEST_F(PortErrdis, SettingsChangesReachTheWaitingEntries)
{
    global_config.errdis_recover = (1u << 2) | (1u << 5);
    notify(60, 1, 2);
    notify(61, 1, 5);
    qk_errdis_rec_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(qk_is_mem_errdis_recover_list(60, &a), 1);
    ASSERT_EQ(qk_is_mem_errdis_recover_list(61, &b), 1);
    qk_update_errdis_recover_list(0, 0, -60);
    EXPECT_EQ(a->counter, 70);
    dpadbl::dp().calls.clear();
    qk_update_errdis_recover_list(0, 0, 75);
    EXPECT_EQ(a->flag, QK_ERRDIS_REC_ATTEMPTED);
    EXPECT_EQ(a->attempts, 1);
    EXPECT_EQ(sets().size(), 2u);
    qk_update_errdis_recover_list(0, 1u << 5, 0);
    EXPECT_EQ(qk_is_mem_errdis_recover_list(61, nullptr), 0) << "recovery off: dropped, still disabled";
    dpadbl::dp().calls.clear();
    qk_update_errdis_recover_list(1u << 2, 0, 0);
    EXPECT_EQ(qk_is_mem_errdis_recover_list(60, nullptr), 0);
    EXPECT_EQ(sets(), (std::vector<std::pair<uint32_t, dpadbl::bytes>>{{60, {0, 255}}})) << "detection off: cleared";
    EXPECT_EQ(errdis_recovery_timer, 0u);
}

// A port disabled again for another cause after an attempt starts over:
// the new cause, no attempts made, a full interval to wait.
TEST_F(PortErrdis, ANewCauseStartsTheAttemptsOver)
{
    global_config.errdis_recover = (1u << 2) | (1u << 3);
    notify(80, 1, 2);
    advance_s(15);
    qk_errdis_rec_t *e = nullptr;
    ASSERT_EQ(qk_is_mem_errdis_recover_list(80, &e), 1);
    ASSERT_EQ(e->attempts, 1);
    ASSERT_EQ(e->flag, QK_ERRDIS_REC_ATTEMPTED);
    notify(80, 1, 3);
    EXPECT_EQ(e->event, 3);
    EXPECT_EQ(e->attempts, 0);
    EXPECT_EQ(e->counter, 10);
    EXPECT_EQ(e->flag, QK_ERRDIS_REC_WAITING);
}
