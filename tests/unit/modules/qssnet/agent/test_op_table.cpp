// The operation table as data, registration of handler rows and the lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "agent_test_env.h"
#include "agent/qk_dpa_ops.h"

namespace {

// Checks the operation table from three sides: the fixed rows read by opcode, the rules a batch of
// handler rows must meet to be registered, and the lookup with its per-opcode counter. The stub
// handlers only supply the four function-pointer forms a row can carry, and no test here calls
// them. Registered rows and counters are shared by the tests, so the registration test takes out
// what it put in and the lookup test clears the counters before it reads them.
int env = (agent_env_register(), 0);

uint32_t key_fn(uint32_t)
{
    return 0;
}
uint32_t buf_fn(uint32_t, void *)
{
    return 0;
}
uint32_t count_fn(uint32_t, void *, uint32_t *)
{
    return 0;
}
uint32_t buf2_fn(uint32_t, void *, void *)
{
    return 0;
}

TEST(op_table, every_row_has_the_mode_counts_of_the_interface)
{
    std::map<uint32_t, uint32_t> rows_of_mode;
    uint32_t with_operation = 0;
    for (uint32_t op = 0; op < QK_DPA_OP_TABLE_ROWS; op++) {
        const char *name = qk_dpa_op_name(op);
        uint32_t mode = qk_dpa_op_mode(op);
        // Mode 0 is the value for an opcode without an operation, so a row with a name but no
        // mode, or a mode but no name, fails here.
        EXPECT_EQ(name == nullptr, mode == 0) << op;
        if (name) {
            with_operation++;
            rows_of_mode[mode]++;
        }
    }
    EXPECT_EQ(with_operation, 954u);
    // The eight counts add up to 954. A row moved from one mode to another keeps that total but
    // changes two counts, and a mode not listed adds a key, so either fails the comparison.
    std::map<uint32_t, uint32_t> want = {{1, 269}, {2, 281}, {3, 113}, {5, 43},
                                         {6, 72},  {7, 35},  {11, 27}, {16, 114}};
    EXPECT_EQ(rows_of_mode, want);
}

TEST(op_table, rows_name_their_handler_and_mode)
{
    struct row {
        uint32_t op;
        const char *name;
        uint32_t mode;
    } rows[] = {
        {0, nullptr, 0},
        {1, "qk_get_port_mtu", 1},
        {3, nullptr, 0},
        {40, nullptr, 0},
        {46, nullptr, 0},
        {138, "qk_register_notification", 2},
        {563, "vns_sdp_get_flowstats", 5},
        {765, "qk_attach_port", 3},
        {766, "qk_detach_port", 6},
        {844, "qk_get_dpaop_stats", 11},
        {846, "qk_clear_dpaop_stats", 16},
        {1066, nullptr, 0},
        {1079, nullptr, 0},
        {1132, "qk_set_all_port_stats_clear_ind", 16},
        {1133, nullptr, 0},
        {5000, nullptr, 0},
    };
    for (const row &r : rows) {
        const char *name = qk_dpa_op_name(r.op);
        if (r.name)
            EXPECT_STREQ(name, r.name) << r.op;
        else
            EXPECT_EQ(name, nullptr) << r.op;
        EXPECT_EQ(qk_dpa_op_mode(r.op), r.mode) << r.op;
    }
}

TEST(op_table, register_refuses_a_bad_row_and_registers_nothing_of_its_batch)
{
    // A good row (opcode 1, mode 1) goes first in every batch.
    const qk_dpa_op_impl good = {1, "qk_get_port_mtu", nullptr, buf_fn, nullptr, nullptr, 4, 0};
    // Each row has one reason to be refused: its opcode has no operation, its name is not the
    // table's, or its function pointers do not fit. Just one of the four pointers may be set, and
    // it must suit the opcode's mode.
    struct bad_case {
        const char *what;
        qk_dpa_op_impl row;
    } cases[] = {
        {"opcode without an operation", {3, "qk_get_port_mtu", nullptr, buf_fn, nullptr, nullptr, 0, 0}},
        {"opcode 1133", {1133, "x", key_fn, nullptr, nullptr, nullptr, 0, 0}},
        {"name differs", {2, "qk_get_number_of_bd", nullptr, buf_fn, nullptr, nullptr, 0, 0}},
        {"no name", {2, nullptr, nullptr, buf_fn, nullptr, nullptr, 0, 0}},
        {"mode 1 with a count form", {2, "qk_get_number_of_bds", nullptr, nullptr, count_fn, nullptr, 0, 0}},
        {"mode 16 with a buffer form", {846, "qk_clear_dpaop_stats", nullptr, buf_fn, nullptr, nullptr, 0, 0}},
        {"mode 11 with a one-buffer form", {15, "qk_get_next_bd_ft_entry", nullptr, buf_fn, nullptr, nullptr, 0, 0}},
        {"mode 5 with a two-buffer form", {49, "qk_get_card_uuid", nullptr, nullptr, nullptr, buf2_fn, 0, 0}},
        {"two forms", {2, "qk_get_number_of_bds", key_fn, buf_fn, nullptr, nullptr, 0, 0}},
        {"no form", {2, "qk_get_number_of_bds", nullptr, nullptr, nullptr, nullptr, 0, 0}},
        {"same opcode twice", {1, "qk_get_port_mtu", nullptr, buf_fn, nullptr, nullptr, 4, 0}},
    };
    for (const bad_case &c : cases) {
        qk_dpa_op_impl batch[2] = {good, c.row};
        EXPECT_EQ(qk_dpa_op_register(batch, 2), -1) << c.what;
        // The good row stands first, so a registration that stored rows while still checking the
        // batch would leave opcode 1 behind.
        EXPECT_EQ(qk_dpa_op_table_lookup(1), nullptr) << c.what;
    }
    // A row that already has a handler.
    qk_dpa_op_impl first[1] = {good};
    ASSERT_EQ(qk_dpa_op_register(first, 1), 0);
    qk_dpa_op_impl second[2] = {{2, "qk_get_number_of_bds", nullptr, buf_fn, nullptr, nullptr, 0, 0}, good};
    EXPECT_EQ(qk_dpa_op_register(second, 2), -1);
    EXPECT_EQ(qk_dpa_op_table_lookup(2), nullptr);
    // The lookup gives back the address of the caller's own array element, so the array must stay
    // alive while it is registered.
    EXPECT_EQ(qk_dpa_op_table_lookup(1), &first[0]);
    // Unregistering entries that are not the registered ones leaves the row.
    qk_dpa_op_unregister(second, 2);
    // second[1] has the same content as first[0] but another address, so the address decides what
    // is taken out, not the opcode or name.
    EXPECT_EQ(qk_dpa_op_table_lookup(1), &first[0]);
    qk_dpa_op_unregister(first, 1);
    EXPECT_EQ(qk_dpa_op_table_lookup(1), nullptr);
    // Registered again after its exit.
    ASSERT_EQ(qk_dpa_op_register(first, 1), 0);
    qk_dpa_op_unregister(first, 1);
}

TEST(op_table, lookup_counts_every_valid_opcode_and_nothing_beyond)
{
    qk_clear_dpaop_stats(0);
    EXPECT_EQ(qk_dpa_op_table_lookup(0), nullptr);
    EXPECT_EQ(qk_dpa_op_table_lookup(3), nullptr);
    EXPECT_EQ(qk_dpa_op_table_lookup(1133), nullptr);
    EXPECT_EQ(qk_dpa_op_table_lookup(0xFFFF), nullptr);
    // A lookup counts even when it finds no handler: 0 and 3 were each asked for once and gave
    // null. 1133 lies past the last valid opcode and must not touch a counter.
    EXPECT_EQ(qk_dpa_op_stats_get(0), 1u);
    EXPECT_EQ(qk_dpa_op_stats_get(3), 1u);
    EXPECT_EQ(qk_dpa_op_stats_get(1133), 0u);
}

}  // namespace
