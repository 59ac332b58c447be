// Each record both sides of the device use has one layout: the data path's
// headers and the daemon's see the same size and the same key offsets, and
// those are the call interface's.
#include <gtest/gtest.h>

#include "records_layout.h"

namespace {

// name, size, key offsets (the fields records_layout_rows.h names, in order).
const record_layout expected[] = {
    {"qk_arp_entry_rec", 32, {4, 10, 20, 24}},
    {"qk_arp_entry_call", 28, {4, 10, 20}},
    {"qk_arp_resolve_req", 28, {16, 20}},
    {"qk_qos_set_action_t", 25, {4}},
    {"qk_qos_action_group_t", 82, {24, 32}},
    {"qk_qos_policer_t", 69, {40, 44}},
    {"qk_qos_filter_t", 26, {6}},
    {"qk_qos_add_policy_req", 46, {4, 45}},
    {"qk_qos_add_inst_req", 59, {4, 40}},
    {"qk_qos_pinst_event", 32, {10, 11}},
    {"qk_qos_pinst_event_head", 16, {10, 11}},
    {"qk_useg_iprule_set", 5644, {4108, 5132}},
    {"qk_useg_macrule_set", 6668, {6156}},
    {"qk_useg_l4rule_set", 576, {44, 60}},
    {"qk_useg_l4rule_spec", 572, {44, 60}},
    {"qk_useg_del_ruleset_t", 524, {8, 12}},
    {"qk_useg_brief_cursor", 528, {520, 524}},
    {"qk_useg_brief_reply", 52548, {524, 536, 541, 548}},
    {"qk_useg_info_cursor", 524, {520}},
    {"qk_useg_info_reply", 13984, {8712, 8728, 13848, 13980}},
    {"qk_knp_port_info", 324, {300, 304, 320}},
    {"qk_bmp4096_t", 516, {4}},
    {"qk_l2_md_count", 16, {12}},
    {"qk_pvlan_req", 8, {2, 4}},
    {"qk_bd_info", 180, {16, 36, 44, 176}},
    {"qk_bd_agent_info", 180, {16, 36, 44, 176}},
    {"qk_cmd_bd_info", 180, {16, 36, 44, 173}},
};

void expect_rows(const char *side, const std::vector<record_layout> &rows)
{
    ASSERT_EQ(rows.size(), std::size(expected)) << side;
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(std::string(side) + " " + expected[i].name);
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].size, expected[i].size);
        EXPECT_EQ(rows[i].offsets, expected[i].offsets);
    }
}

}  // namespace

TEST(SharedRecords, TheDataPathSeesTheCallInterfacesLayout) { expect_rows("data path", records_layout_dp()); }

TEST(SharedRecords, TheDaemonAndTheToolsSeeTheCallInterfacesLayout)
{
    expect_rows("daemon", records_layout_agent());
}
