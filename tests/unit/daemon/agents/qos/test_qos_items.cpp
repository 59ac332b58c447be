// The QoS agent's per-port items: the change check by presence and the
// 40-byte name, and the copies into the applied and the download record.
#include <gtest/gtest.h>

#include <cstring>

#include <hsw/qk_cfg_dp.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/qos/qos_cfg.h"
#include "codec/qk_agent_heap.h"

namespace {

// A same name marks the item unchanged, whatever its change byte held.
TEST(QosItems, ChangeChecksFollowPresenceAndTheName)
{
    // Preloaded into the change byte before each call, so a byte the check left alone would be
    // compared as 9, not as the 0 of a zeroed record.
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
        // Zeroed anew for each row: no presence flag carries over, and the bytes behind the
        // one-letter names are equal.
        qk_profile_cfg stored{}, next{};
        // Index 29 is the item of qos_in, so the flag, the change byte and the holder's first
        // field must all use it.
        stored.present[29] = r.old_present;
        next.present[29] = r.new_present;
        strcpy(stored.cfg.qos_in, "p");
        strcpy(next.cfg.qos_in, r.new_name);
        next.config_change[29] = HELD;
        qk_cfg_holder holder{29, 0, &next};
        // The return value only tells that the check ran; its verdict is in the change byte. A
        // null stored record counts as an addition.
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
    // The change byte of item 32, queue_out, decides whether the copy takes the name or clears it.
    next.config_change[32] = QK_CFG_OPER_ADD;
    ASSERT_EQ(qk_queue_copy_cfg_out_change(CDM_OID_TYPE_INTF, &stored, &next), 0);
    EXPECT_STREQ(stored.cfg.queue_out, "shape");
    auto *dp = new qk_cfg_for_dp_t{};
    ASSERT_EQ(qk_copy_queue_out(CDM_OID_TYPE_INTF, dp, &stored), 0);
    EXPECT_STREQ(dp->queue_out, "shape");
    // The new record still holds "shape", so the empty name below shows that a deletion clears the
    // stored one instead of copying.
    next.config_change[32] = QK_CFG_OPER_DEL;
    ASSERT_EQ(qk_queue_copy_cfg_out_change(CDM_OID_TYPE_INTF, &stored, &next), 0);
    EXPECT_EQ(stored.cfg.queue_out[0], 0);
    EXPECT_EQ(qk_queue_copy_cfg_out_change(CDM_OID_TYPE_INTF, &stored, nullptr), 1);
    EXPECT_EQ(qk_copy_queue_out(7, dp, &stored), 1);
    delete dp;
}

// A per-port item as the supervisor sends it: key, set flag, the 65-byte
// name as 65 one-byte records, the fourth byte.
std::vector<uint8_t> port_item(uint8_t key, uint8_t set, const char *name)
{
    // The big-endian record count: key 1 + flag 1 + name 65 + last 1 = 68.
    std::vector<uint8_t> a = {0, 0, 0, 68};
    auto rec = [&](uint16_t type, uint8_t v) {
        // Two bytes of type, two of length (1), then the value: 5 bytes a record, 4 + 68 * 5 = 344
        // in all.
        const uint8_t r[] = {(uint8_t)(type >> 8), (uint8_t)type, 0, 1, v};
        a.insert(a.end(), r, r + 5);
    };
    rec(1, key);
    rec(2, set);
    // Shorter names are padded with zeros: "pol1" gives 4 letters and 61 zeros. A name of 65
    // characters would carry no terminator.
    for (size_t i = 0; i < 65; i++)
        rec(3, i < strlen(name) ? (uint8_t)name[i] : 0);
    rec(4, 0);
    return a;
}

// Each command key selects its item and the name it fills; other keys none.
TEST(QosItems, PortItemKeysSelectTheirItems)
{
    struct {
        uint8_t key;
        uint32_t item;
        size_t off;
    } rows[] = {{1, 29, offsetof(qk_prof_intf_cfg, qos_in)},
                {2, 30, offsetof(qk_prof_intf_cfg, qos_out)},
                {3, 31, offsetof(qk_prof_intf_cfg, queue_in)},
                {4, 32, offsetof(qk_prof_intf_cfg, queue_out)}};
    // The heap is a global that outlives the test, so it is created only when none exists yet.
    if (!qk_agent_heap) {
        qk_heap_init();
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        ASSERT_NE(qk_agent_heap, nullptr);
    }
    qk_profile_cfg prof{};
    cdm_od_op_t op{};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_PROFILE;
    for (auto &r : rows) {
        std::string name = "pol" + std::to_string(r.key);
        auto a = port_item(r.key, 1, name.c_str());
        // The item starts at 0, so a nonzero one afterwards was set by the parser.
        qk_cfg_holder holder{0, 0, &prof};
        ASSERT_EQ(qk_parse_qos_config(a.data(), (uint32_t)a.size(), &op, &holder), 0);
        EXPECT_EQ(holder.cfg_type, r.item) << (int)r.key;
        EXPECT_STREQ(reinterpret_cast<char *>(&prof.cfg) + r.off, name.c_str());
    }
    // The neighbours of the valid range 1 to 4; only the untouched item is checked, not the return
    // value.
    for (uint8_t key : {0, 5}) {
        auto a = port_item(key, 1, "x");
        qk_cfg_holder holder{0, 0, &prof};
        qk_parse_qos_config(a.data(), (uint32_t)a.size(), &op, &holder);
        EXPECT_EQ(holder.cfg_type, 0u) << (int)key;
    }
}

}  // namespace
