// The QoS agent's per-port items: the change check by presence and the
// 40-byte name, and the copies into the applied and the download record.
#include <gtest/gtest.h>

#include <cstring>

#include <hsw/qk_cfg_dp.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/qos/qos_cfg.h"

namespace {

// A same name marks the item unchanged, whatever its change byte held.
TEST(QosItems, ChangeChecksFollowPresenceAndTheName)
{
    constexpr uint8_t HELD = 9;
    struct row {
        bool stored, old_present, new_present;
        const char *new_name;
        uint8_t want;
    } rows[] = {
        {false, false, true, "p", QK_CFG_OPER_ADD},
        {true, true, false, "p", QK_CFG_OPER_DEL},
        {true, false, true, "p", QK_CFG_OPER_ADD},
        {true, true, true, "q", QK_CFG_OPER_ADD},
        {true, false, false, "q", QK_CFG_OPER_ADD},
        {true, true, true, "p", QK_CFG_OPER_NONE},
    };
    for (const row &r : rows) {
        qk_profile_cfg stored{}, next{};
        stored.present[29] = r.old_present;
        next.present[29] = r.new_present;
        strcpy(stored.cfg.qos_in, "p");
        strcpy(next.cfg.qos_in, r.new_name);
        next.config_change[29] = HELD;
        qk_cfg_holder holder{29, 0, &next};
        EXPECT_EQ(qk_is_qos_in_changed(CDM_OID_TYPE_PROFILE, r.stored ? &stored : nullptr, &holder), 0);
        EXPECT_EQ(next.config_change[29], r.want) << r.stored << r.old_present << r.new_present << r.new_name;
    }
    qk_cfg_holder empty{29, 0, nullptr};
    EXPECT_EQ(qk_is_qos_in_changed(CDM_OID_TYPE_PROFILE, nullptr, nullptr), 1);
    EXPECT_EQ(qk_is_qos_in_changed(CDM_OID_TYPE_PROFILE, nullptr, &empty), 1);
    EXPECT_EQ(qk_is_qos_in_changed(99, nullptr, &empty), 1);
}

TEST(QosItems, CopiesTakeTheNameOrClearIt)
{
    qk_interface_cfg stored{}, next{};
    strcpy(next.cfg.queue_out, "shape");
    next.config_change[32] = QK_CFG_OPER_ADD;
    ASSERT_EQ(qk_queue_copy_cfg_out_change(CDM_OID_TYPE_INTF, &stored, &next), 0);
    EXPECT_STREQ(stored.cfg.queue_out, "shape");
    auto *dp = new qk_cfg_for_dp_t{};
    ASSERT_EQ(qk_copy_queue_out(CDM_OID_TYPE_INTF, dp, &stored), 0);
    EXPECT_STREQ(dp->queue_out, "shape");
    next.config_change[32] = QK_CFG_OPER_DEL;
    ASSERT_EQ(qk_queue_copy_cfg_out_change(CDM_OID_TYPE_INTF, &stored, &next), 0);
    EXPECT_EQ(stored.cfg.queue_out[0], 0);
    EXPECT_EQ(qk_queue_copy_cfg_out_change(CDM_OID_TYPE_INTF, &stored, nullptr), 1);
    EXPECT_EQ(qk_copy_queue_out(7, dp, &stored), 1);
    delete dp;
}

}  // namespace
