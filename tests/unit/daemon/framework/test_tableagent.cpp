// The table agent with the ACL, QoS and NetFlow agents doubled: allocation,
// module-insert start and end, supervisor removal, reset and the dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agents/acl/qk_acl_agent.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/table/qk_table_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "qos_double.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

namespace {

// Calls to the doubled agents, in the order they arrive. Tests compare the whole vector, so a
// missing, extra or reordered call fails them. Clear it before a step whose calls are to be
// checked alone.
std::vector<std::string> feature_calls;
std::vector<std::string> logged;
// Return codes the ACL and NetFlow switch doubles hand back. A test sets one non-zero to make that
// step fail, and SetUp puts both back to 0.
int acl_switch_rc = 0;
int nf_switch_rc = 0;

// Formats one call into a line. Formats that use fewer than four numbers are fine, since snprintf
// ignores surplus arguments; text beyond 95 characters would be cut.
void rec(const char *fmt, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0)
{
    char l[96];
    snprintf(l, sizeof l, fmt, a, b, c, d);
    feature_calls.push_back(l);
}

// Log forward hook. The text is copied into a string, so nothing here depends on the entry
// outliving the call.
uint32_t capture(uint32_t, qk_log_entry_t *e)
{
    logged.push_back(e->text);
    return 0;
}

// Counts the entries that contain needle, not its occurrences: the comparison adds 0 or 1 per
// entry.
size_t logs_with(const std::string &needle)
{
    size_t n = 0;
    for (const std::string &l : logged)
        n += l.find(needle) != std::string::npos;
    return n;
}

}  // namespace

// The three features, doubled whole.
// The stand-ins' starts and stops, which this test's doubles replace with the
// files that hold them.
int qk_nf_agent_init(void) { return 0; }
void qk_nf_agent_exit(void) {}
int qk_aclagent_switch_lookup_tbl(uint32_t n, uint32_t o, uint32_t d)
{
    rec("acl_switch %u %u %u", n, o, d);
    return acl_switch_rc;
}
int qk_aclagent_cleanup_pinst_table(uint32_t t)
{
    rec("acl_clean %u", t);
    return 0;
}
int qk_aclagent_cleanup_datapath(void)
{
    feature_calls.push_back("acl_clean_dp");
    return 0;
}
void qk_aclagent_clear_acls(uint32_t) {}
int qk_aclagent_clear_table_acls_cmd(char *) { return 0; }
// The QoS agent's double answers.
static const bool qos_hooks = [] {
    hsw_qos().switch_lookup_tbl = [](uint32_t n, uint32_t o, uint32_t d) {
        rec("qos_switch %u %u %u", n, o, d);
        return 0;
    };
    hsw_qos().cleanup_tbl = [](uint32_t t) {
        rec("qos_clean %u", t);
        return 0;
    };
    hsw_qos().cleanup_datapath = [] { feature_calls.push_back("qos_clean_dp"); };
    return true;
}();
int qk_nfagent_switch_lookup_tbl(uint32_t now, uint32_t n, uint32_t o, uint32_t d)
{
    rec("nf_switch %u %u %u %u", now, n, o, d);
    return nf_switch_rc;
}
int qk_nfagent_cleanup_table(uint32_t t)
{
    rec("nf_clean %u", t);
    // A distinctive non-zero result, so the insert-start test can tell that notify returns this
    // value and not the 0 from the ACL or QoS clean-up.
    return 7;
}
void qk_nfagent_cleanup(void) { feature_calls.push_back("nf_clean_dp"); }
int qk_nfagent_get_tblswitch_status(void) { return 0; }

class TableAgent : public ::testing::Test {
protected:
    // The heap and memory pool come up before the agent. The log hook goes in last, so messages
    // from initialisation are not counted by logs_with.
    void SetUp() override
    {
        feature_calls.clear();
        logged.clear();
        acl_switch_rc = 0;
        nf_switch_rc = 0;
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_tableagent_init(), 0);
        qk_log_set_forward(capture);
    }
    // Undoes SetUp in reverse. The hook is removed first, so shutdown messages no longer reach the
    // vector.
    void TearDown() override
    {
        qk_log_set_forward(nullptr);
        qk_tableagent_exit();
        qk_mempool_exit(1);
        qk_heap_exit(1);
    }
    // Copies the four bytes of the used map. Index is table id: {0, 1, 0, 1} means 1 and 3 are
    // taken. Byte 0 stands for "no table" and is expected to stay 0.
    static std::vector<uint8_t> used() { return {qk_tblagent_used_tbl_map, qk_tblagent_used_tbl_map + 4}; }
};

TEST_F(TableAgent, ids_are_the_lowest_free_of_one_to_three)
{
    uint32_t id = 99;
    for (uint32_t cpm : {11u, 12u, 13u}) {
        ASSERT_EQ(qk_tableagent_alloc_tbl_id(cpm, &id), 0);
        EXPECT_EQ(id, cpm - 10);
        EXPECT_EQ(qk_tableagent_get_tbl_id(cpm), id);
    }
    // All three ids are taken, so the fourth request returns 4, writes 0 to id and leaves
    // supervisor 14 without a mapping.
    EXPECT_EQ(qk_tableagent_alloc_tbl_id(14, &id), 4);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(qk_tableagent_get_tbl_id(14), 0u);
    // The table is still full here, yet the result is 2 and not 4: the null pointer is reported
    // ahead of the shortage.
    EXPECT_EQ(qk_tableagent_alloc_tbl_id(14, nullptr), 2);

    // With 1 and 3 in use the next is 2.
    EXPECT_EQ(qk_tableagent_notify(12, QK_TBLAGENT_CPM_REMOVED, 0), 0);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(qk_tableagent_get_tbl_id(12), 0u);
    ASSERT_EQ(qk_tableagent_alloc_tbl_id(15, &id), 0);
    EXPECT_EQ(id, 2u);
}

TEST_F(TableAgent, insert_start_gives_a_table_and_cleans_it)
{
    EXPECT_EQ(qk_tableagent_notify(21, QK_TBLAGENT_MOD_INSERT_START, 0), 7) << "the NetFlow clean-up's result";
    EXPECT_EQ(qk_tableagent_get_tbl_id(21), 1u);
    EXPECT_EQ(feature_calls, (std::vector<std::string>{"acl_clean 1", "qos_clean 1", "nf_clean 1"}));

    // A supervisor that owns a table other than the lookup table keeps it.
    feature_calls.clear();
    qk_tableagent_notify(21, QK_TBLAGENT_MOD_INSERT_START, 0);
    EXPECT_EQ(qk_tableagent_get_tbl_id(21), 1u);
    EXPECT_EQ(feature_calls.front(), "acl_clean 1");

    // Once its table is the lookup table, a start gives it a fresh one.
    ASSERT_EQ(qk_tableagent_notify(21, QK_TBLAGENT_MOD_INSERT_END, 0), 0);
    ASSERT_EQ(qk_tableagent_get_lookup_tbl_id(), 1u);
    // Cleaning table 1 now would hit the table in use for lookups, so supervisor 21 moves to 2
    // while byte 1 stays set for the lookup.
    qk_tableagent_notify(21, QK_TBLAGENT_MOD_INSERT_START, 0);
    EXPECT_EQ(qk_tableagent_get_tbl_id(21), 2u);
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 1u);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 1, 1, 0}));

    // No id free (1 stays the lookup table, 21 has 2, 22 gets 3): the
    // allocation's code, nothing cleaned.
    uint32_t id;
    ASSERT_EQ(qk_tableagent_alloc_tbl_id(22, &id), 0);
    feature_calls.clear();
    EXPECT_EQ(qk_tableagent_notify(23, QK_TBLAGENT_MOD_INSERT_START, 0), 4);
    EXPECT_TRUE(feature_calls.empty());
    EXPECT_EQ(logs_with("TABLEAGENT_NO_CPM_ID qktableagent: Unable to allocate table id for cpm 23"), 1u);
}

TEST_F(TableAgent, insert_end_switches_the_lookup_and_frees_the_old_table)
{
    uint32_t id;
    EXPECT_EQ(qk_tableagent_notify(31, QK_TBLAGENT_MOD_INSERT_END, 0), 2) << "no table";
    EXPECT_TRUE(feature_calls.empty());

    qk_tableagent_alloc_tbl_id(31, &id);  // 1
    ASSERT_EQ(qk_tableagent_notify(31, QK_TBLAGENT_MOD_INSERT_END, 0), 0);
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 1u);
    feature_calls.clear();
    EXPECT_EQ(qk_tableagent_notify(31, QK_TBLAGENT_MOD_INSERT_END2, 0), 0) << "already the lookup table";
    EXPECT_TRUE(feature_calls.empty());

    // From 1 to 2: nobody else holds 1, so it is freed.
    qk_tableagent_alloc_tbl_id(31, &id);  // 2
    ASSERT_EQ(qk_tableagent_notify(31, QK_TBLAGENT_MOD_INSERT_END, 0), 0);
    // Arguments are new table, old table and a flag that is 1 here, where the old table is
    // released. NetFlow gets one more in front, 0 outside upgrade mode.
    EXPECT_EQ(feature_calls, (std::vector<std::string>{"acl_switch 2 1 1", "qos_switch 2 1 1", "nf_switch 0 2 1 1"}));
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 2u);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 0, 1, 0}));

    // From 2 to 1 in upgrade mode while supervisor 32 still holds 2.
    qk_tableagent_alloc_tbl_id(32, &id);  // 1
    ASSERT_EQ(id, 1u);
    const int32_t two = 2;
    // Writes the mapping directly, because the allocator hands out free ids and would not put two
    // supervisors on one table. Now 31 and 33 both map to 2, so the switch passes 0 as the last
    // argument and byte 2 stays set.
    qk_int32_list_add_data(&qk_tblagent_cpm2tbl_map, 33, &two);
    feature_calls.clear();
    ASSERT_EQ(qk_tableagent_notify(32, QK_TBLAGENT_MOD_INSERT_END, 1), 0);
    EXPECT_EQ(feature_calls, (std::vector<std::string>{"acl_switch 1 2 0", "qos_switch 1 2 0", "nf_switch 1 1 2 0"}));
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 1u);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 1, 1, 0})) << "2 is still held by 33";

    // A failing feature switch is returned and changes nothing.
    qk_tableagent_alloc_tbl_id(34, &id);  // 3
    acl_switch_rc = 9;
    feature_calls.clear();
    EXPECT_EQ(qk_tableagent_notify(34, QK_TBLAGENT_MOD_INSERT_END, 0), 9);
    // One recorded call means the ACL failure stopped the sequence before QoS and NetFlow were
    // asked.
    EXPECT_EQ(feature_calls.size(), 1u);
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 1u);
    // So is a failing NetFlow switch, after the other two.
    acl_switch_rc = 0;
    nf_switch_rc = 5;
    feature_calls.clear();
    EXPECT_EQ(qk_tableagent_notify(34, QK_TBLAGENT_MOD_INSERT_END, 0), 5);
    EXPECT_EQ(feature_calls, (std::vector<std::string>{"acl_switch 3 1 1", "qos_switch 3 1 1", "nf_switch 0 3 1 1"}));
    // The lookup id moves after all three switches succeed. ACL and QoS had already accepted table
    // 3 here, so the later retry calls them again with the same arguments.
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 1u);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 1, 1, 1}));

    // A supervisor of the older release (the av mark) makes the NetFlow
    // switch happen now, without an upgrade.
    nf_switch_rc = 0;
    ASSERT_EQ(qk_cpm_api_init(), 0);
    const uint8_t av_mac[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x0a};
    qk_cpm_info_t *av = nullptr;
    ASSERT_EQ(qk_cpm_info_create(av_mac, &av), 0);
    av->flags |= QK_CPM_FLAG_AV;
    feature_calls.clear();
    // The av message is a debug print, so the flags are opened for this one call and then
    // restored; they are global and would otherwise carry over into later tests.
    uint32_t flags = qk_debug_print_qktableagent;
    qk_debug_print_qktableagent = 0xff;
    EXPECT_EQ(qk_tableagent_notify(34, QK_TBLAGENT_MOD_INSERT_END, 0), 0);
    qk_debug_print_qktableagent = flags;
    // NetFlow's leading argument is 1 although notify was called with 0 for upgrade: the av
    // supervisor alone causes it.
    EXPECT_EQ(feature_calls, (std::vector<std::string>{"acl_switch 3 1 1", "qos_switch 3 1 1", "nf_switch 1 3 1 1"}));
    EXPECT_EQ(logs_with("qk_tableagent_notify CPM in av mode"), 1u);
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 3u);
    qk_cpm_api_exit();

    // Back from 3 once nobody else holds it: table 3 is freed too.
    qk_int32_list_remove(&qk_tblagent_cpm2tbl_map, 34);
    ASSERT_EQ(qk_tableagent_notify(32, QK_TBLAGENT_MOD_INSERT_END, 0), 0);
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 1u);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 1, 1, 0}));
}

TEST_F(TableAgent, removal_reset_rename_and_unsupported_operations)
{
    uint32_t id;
    qk_tableagent_alloc_tbl_id(41, &id);
    qk_tableagent_alloc_tbl_id(42, &id);
    qk_tableagent_notify(41, QK_TBLAGENT_MOD_INSERT_END, 0);

    // Removal frees the id even while it is the lookup table.
    EXPECT_EQ(qk_tableagent_notify(41, QK_TBLAGENT_CPM_REMOVED, 0), 0);
    EXPECT_EQ(qk_tableagent_get_tbl_id(41), 0u);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(qk_tableagent_notify(49, QK_TBLAGENT_CPM_REMOVED, 0), 0) << "no table: byte 0 only";
    // The first call gives 45 table 1, free again since 41 left; the second skips 1 and 2 and
    // gives 3. Removal looks up the current mapping, so it releases 3 and not 1.
    qk_tableagent_alloc_tbl_id(45, &id);
    qk_tableagent_alloc_tbl_id(45, &id);
    ASSERT_EQ(id, 3u);
    EXPECT_EQ(qk_tableagent_notify(45, QK_TBLAGENT_CPM_REMOVED, 0), 0);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 1, 1, 0})) << "3 is freed, 1 stays marked (replaced, not freed)";
    // Clears the leftover mark by hand, leaving table 2 as the one in use for the steps below.
    qk_tblagent_used_tbl_map[1] = 0;

    qk_table_agent_replace_cpm_id_tbl_id_mapping(42, 43);
    EXPECT_EQ(qk_tableagent_get_tbl_id(42), 0u);
    EXPECT_EQ(qk_tableagent_get_tbl_id(43), 2u);
    // 42 was renamed away just above, so this finds no entry: it logs and does not create one for
    // 44.
    qk_table_agent_replace_cpm_id_tbl_id_mapping(42, 44);
    EXPECT_EQ(logs_with("TABLEAGENT_NO_CPM_ID qktableagent: Could not find cpm id 42 in the list"), 1u);
    EXPECT_EQ(qk_tableagent_get_tbl_id(44), 0u);

    for (uint8_t op : {0, 4, 7, 255}) {
        feature_calls.clear();
        EXPECT_EQ(qk_tableagent_notify(43, op, 0), 0);
        EXPECT_TRUE(feature_calls.empty());
        // std::to_string promotes the byte to int and yields decimal digits. The log is not
        // cleared between rounds, which works because none of 0, 4, 7 and 255 begins another, so a
        // substring search matches one entry.
        EXPECT_EQ(logs_with("TABLEAGENT_UNSUPPORTED qktableagent: Ignored operation" + std::to_string(op)), 1u);
    }

    EXPECT_EQ(qk_tableagent_notify(0, QK_TBLAGENT_HSW_RESET, 0), 0);
    EXPECT_EQ(feature_calls, (std::vector<std::string>{"acl_clean_dp", "nf_clean_dp", "qos_clean_dp"}));
    EXPECT_EQ(qk_tableagent_get_lookup_tbl_id(), 0u);
    EXPECT_EQ(qk_tableagent_get_tbl_id(43), 0u);
    // The lookup table is kept in this same list under its own key, so a count of 0 shows that
    // entry went as well.
    EXPECT_EQ(qk_int32_list_count(&qk_tblagent_cpm2tbl_map), 0u);
    EXPECT_EQ(used(), (std::vector<uint8_t>{0, 0, 0, 0}));
    ASSERT_EQ(qk_tableagent_alloc_tbl_id(45, &id), 0);
    EXPECT_EQ(id, 1u);
}

TEST_F(TableAgent, the_dump_lists_the_lookup_key_among_the_supervisors)
{
    uint32_t id;
    qk_tableagent_alloc_tbl_id(7, &id);
    qk_tableagent_alloc_tbl_id(300, &id);
    qk_tableagent_notify(7, QK_TBLAGENT_MOD_INSERT_END, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qk_tableagent_dump_tables(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    // Splits the output at newlines and drops the 24-character prefix. With at = 0 and nl = 52 it
    // keeps 28 characters, "qktableagent: Dumping Tables". A line must be at least 24 characters
    // long, since the subtraction is unsigned. Text after the last newline is ignored.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at + 24, nl - at - 24));  // behind the time stamp
    // The row for 100 is the lookup entry, not a supervisor. It was added after 7 and 300 yet
    // prints between them, so rows come in ascending key order, not insertion order.
    const std::vector<std::string> want = {
        "qktableagent: Dumping Tables",
        "qktableagent: --------------",
        "qktableagent:\tCPM ID      Table ID",
        "qktableagent:          7      1",
        "qktableagent:        100      1",
        "qktableagent:        300      2",
        "qktableagent:  Table ID   Used bit",
        "qktableagent:     1           1",
        "qktableagent:     2           1",
        "qktableagent:     3           0",
        "qktableagent: Lookup table id 1",
    };
    EXPECT_EQ(lines, want) << out;
}
