// Debug-control tables and the log-module operations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qkdebug.h"
#include "utils_support.h"

namespace {

// Exercises the debug-control table, in which each row ties a module name to a word of level bits,
// through text commands, log-module operations and added rows. The words are globals of the
// process, so SetUp saves each one through its row's ctrl pointer and TearDown writes them back;
// otherwise one test's settings would spoil the 0x87 that others start from. A row with a null
// name ends the table, and both SetUp and rows() rely on it.
class Debug : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = qkdebug_control_table();
        for (int r = 0; table[r].name; r++)
            saved.push_back(*table[r].ctrl);
    }
    void TearDown() override
    {
        // Goes by the number of saved words and not by the table's end, so rows added during a
        // test cannot lead past saved.
        for (size_t r = 0; r < saved.size(); r++)
            *table[r].ctrl = saved[r];
    }
    uint32_t rows() const
    {
        uint32_t n = 0;
        while (table[n].name)
            n++;
        return n;
    }
    qkdebug_control_t *table;
    std::vector<uint32_t> saved;
    utils_capture cap;
};

TEST_F(Debug, TablesHoldTheModulesOfTheirBuild)
{
    EXPECT_STREQ(table[0].name, "all");
    EXPECT_EQ(table[0].ctrl, &qk_debug_print_all);
    if (qk_build_datapath) {
        EXPECT_EQ(rows(), 128u);
        EXPECT_STREQ(table[2].name, "qkheap");
        EXPECT_STREQ(table[127].name, "qkhelper_notify");
    } else {
        EXPECT_EQ(rows(), 92u);
        EXPECT_STREQ(table[1].name, "qkcmd_indirect");
        EXPECT_STREQ(table[91].name, "qkopflexm_modb");
#if !QK_BUILD_DATAPATH
        // The flow-export word starts with every level and has no row.
        EXPECT_EQ(qk_debug_print_qkflowexpv5, 0xFFu);
        for (uint32_t r = 0; r < rows(); r++)
            EXPECT_NE(table[r].ctrl, &qk_debug_print_qkflowexpv5) << table[r].name;
#endif
    }
    for (uint32_t r = 0; r < rows(); r++) {
        EXPECT_EQ(table[r].available, 0xDFu);
        EXPECT_EQ(*table[r].ctrl, 0x87u) << table[r].name;
    }
}

TEST_F(Debug, SetByModuleAndLevel)
{
    // A level name sets its bit and a leading minus clears it: 0x87 with 0x10 for debug and
    // without 0x01 for error is 0x96.
    EXPECT_EQ(qkdebug_cmd_set_print(table, "qkfsm debug -error"), 1);
    EXPECT_EQ(qk_debug_print_qkfsm, 0x96u);
    EXPECT_EQ(qkdebug_cmd_set_print(table, "QKHEAP -default"), 1);
    EXPECT_EQ(qk_debug_print_qkheap, 0u);
    qkdebug_cmd_set_print(table, "qkheap default");
    EXPECT_EQ(qk_debug_print_qkheap, 0x87u);
    // The result includes 0x20, which the row's available mask 0xDF lacks: that mask does not
    // limit what a command sets.
    qkdebug_cmd_set_print(table, "qkheap -none i t");
    EXPECT_EQ(qk_debug_print_qkheap, 0xFFu);
    // Levels apply from left to right. Here -all clears the word and w then sets 0x04; in the
    // other order the result would be 0.
    qkdebug_cmd_set_print(table, "qkheap -all w");
    EXPECT_EQ(qk_debug_print_qkheap, 0x04u);
    // The result tells whether the module was found, 1 or 0, and not whether its levels were
    // understood. Unknown levels and a bare minus leave the word alone.
    EXPECT_EQ(qkdebug_cmd_set_print(table, "qkheap xyz -"), 1);
    EXPECT_EQ(qk_debug_print_qkheap, 0x04u);
    EXPECT_EQ(qkdebug_cmd_set_print(table, "qkheap"), 1);
    EXPECT_EQ(qk_debug_print_qkheap, 0x04u);
    EXPECT_EQ(qkdebug_cmd_set_print(table, "nosuchmodule e"), 0);
    EXPECT_EQ(qkdebug_cmd_set_print(table, nullptr), -1);

    EXPECT_EQ(qkdebug_cmd_set_print(table, "all none"), 1);
    for (uint32_t r = 0; r < rows(); r++)
        EXPECT_EQ(*table[r].ctrl, 0u) << table[r].name;
}

TEST_F(Debug, SeveralCommandsEachEndAtTheirSemicolon)
{
    // Spaces around a command are skipped, and the last command needs no semicolon.
    const char text[] = " qkheap e ; qkfsm d;qkstrings -w";
    EXPECT_EQ(qkdebug_cmd_set_print_multiple(table, text), (int)strlen(text));
    EXPECT_EQ(qk_debug_print_qkheap, 0x87u);  // not given qkfsm's d
    EXPECT_EQ(qk_debug_print_qkfsm, 0x97u);
    EXPECT_EQ(qk_debug_print_qkstrings, 0x83u);

    std::string longest = "qkfsm t" + std::string(248, ' ');  // 255 characters: still one command
    EXPECT_EQ(qkdebug_cmd_set_print_multiple(table, longest.c_str()), 255);
    EXPECT_EQ(qk_debug_print_qkfsm, 0xB7u);
    EXPECT_FALSE(cap.logged("Max command length reached"));

    // The command before the overlong one still takes effect: 0x87 with 0x10 is 0x97.
    std::string over = "qkheap d;" + std::string(300, 'x');
    qkdebug_cmd_set_print_multiple(table, over.c_str());
    EXPECT_EQ(qk_debug_print_qkheap, 0x97u);
    EXPECT_TRUE(cap.logged("Max command length reached; discarding"));
}

TEST_F(Debug, PrintSettingsAndHelp)
{
    qk_debug_print_qkheap = 0x97;
    qkdebug_cmd_print_settings(table);
    auto lines = cap.printed();
    // One heading line, then one line for each row.
    ASSERT_EQ(lines.size(), rows() + 1);
    EXPECT_EQ(lines[0], "              Module           Available            Printing\n");
    bool found = false;
    for (auto &l : lines)
        if (l == "              qkheap        ENWID  (223)        ENW D  (151)\n")
            found = true;
    EXPECT_TRUE(found);

    char buf[64];
    int n = qkdebug_cmd_snprintf_help(table, buf, sizeof buf);
    // The text for the whole table does not fit, and the result is then the buffer size, not the
    // length wanted as with snprintf.
    EXPECT_EQ(n, 64);
    EXPECT_EQ(std::string(buf).rfind("all = 135\n", 0), 0u);
}

TEST_F(Debug, LogModuleOperations)
{
    qk_log_module_t rec = {};
    // The operation reads the row after this index, and all ones plus one wraps to row 0. Each
    // call leaves the index it read, so the same record serves as the cursor for the next call.
    rec.index = 0xFFFFFFFF;
    uint32_t visited = 0;
    while (qk_get_log_module(0, &rec) == 0) {
        EXPECT_EQ(rec.index, visited);
        EXPECT_STREQ(rec.name, table[visited].name);
        EXPECT_EQ(rec.default_flags, 135u);
        EXPECT_EQ(rec.available, 0xDFu);
        visited++;
    }
    EXPECT_EQ(visited, rows());
    EXPECT_EQ(qk_get_log_module(0, nullptr), 2u);

    memset(&rec, 0, sizeof rec);
    strcpy(rec.name, "qkheap");
    ASSERT_EQ(qk_find_log_module(0, &rec), 0u);
    EXPECT_STREQ(table[rec.index].name, "qkheap");
    EXPECT_EQ(rec.current, 0x87u);
    strcpy(rec.name, "QKHEAP");
    EXPECT_EQ(qk_find_log_module(0, &rec), 4u);  // case-sensitive

    strcpy(rec.name, "qkheap");
    qk_find_log_module(0, &rec);
    uint32_t v = 0x1F;
    EXPECT_EQ(qk_set_log_module(rec.index, &v), 0u);
    EXPECT_EQ(qk_debug_print_qkheap, 0x1Fu);
    // rows() is one past the last valid index, so nothing is set and the answer is 4.
    EXPECT_EQ(qk_set_log_module(rows(), &v), 4u);
    EXPECT_EQ(qk_set_log_module(0, nullptr), 2u);
}

TEST_F(Debug, AddedRowsUseTheFreeRowsOnly)
{
    // Static because the rows hold pointers to these names and words, which must stay valid while
    // the rows are in the table.
    static uint32_t words[13];
    static char names[13][8];
    int added = 0;
    // Thirteen attempts are one more than the data path has room for: 12 rows fit after its 128,
    // and row 140 must stay as the null-name end. The other build takes none.
    for (int i = 0; i < 13; i++) {
        snprintf(names[i], sizeof names[i], "ext%d", i);
        qkdebug_control_t r = {names[i], 223, &words[i]};
        if (qkdebug_add_entry(&r) == 0)
            added++;
    }
    if (qk_build_datapath) {
        EXPECT_EQ(added, 12);
        EXPECT_EQ(rows(), 140u);
        EXPECT_EQ(table[140].name, nullptr);
        qk_log_module_t rec = {};
        strcpy(rec.name, "ext11");
        EXPECT_EQ(qk_find_log_module(0, &rec), 0u);
        EXPECT_EQ(rec.index, 139u);
        // Leave the table as it was for the other tests of this process.
        for (uint32_t r = 128; r < 141; r++)
            table[r] = qkdebug_control_t{};
    } else {
        EXPECT_EQ(added, 0);
    }
}

}  // namespace
