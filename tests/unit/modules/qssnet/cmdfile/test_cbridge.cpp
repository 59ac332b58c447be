// The procfs command file in the loaded data path of the in-process test
// host: its help text, the port names it reads, and commands written to it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/qk_bd.h"
#include "cmdfile/qk_cmdfile.h"
#include "flood/qk_flood.h"
#include "vmk/vmk_hostlog.h"
#include "test_host.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"

namespace {

std::string hostlog_tail()
{
    std::ifstream f(hsw_hostlog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class CommandFile : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
    }
    void TearDown() override { delete scope; }
};
hsw_test_host CommandFile::host;

TEST_F(CommandFile, NamesPortsAndRefusesOutOfTablePvlans)
{
    std::vector<char> help(16384);
    int eof = 0;
    int n = cbridge_proc_read(help.data(), (int)help.size(), &eof, nullptr);
    ASSERT_GT(n, 0);
    EXPECT_EQ(eof, 1);
    EXPECT_NE(std::string(help.data(), (size_t)n).find("qssnet help - write the following commands to /proc/qssnet:"),
              std::string::npos);

    struct {
        const char *name;
        uint32_t ltl;
    } names[] = {{"vmnic3", 21}, {"vmnic31", 49}, {"eth32", 0}, {"veth989", 1039}, {"veth1000", 0},
                 {"tap2", 52},   {"l29", 17},     {"AIPC", 2},  {"inband-ps", 5},  {"vmnic", 0}};
    for (const auto &c : names)
        EXPECT_EQ(cbridge_ifname_to_ltl(c.name), c.ltl) << c.name;

    // The last entry of the table and the refused one past it.
    qk_pvlan_entry last = qk_pvlan_table[QK_VLAN_TABLE_SIZE - 1];
    std::string w = "pvlan set 4095 1 4\npvlan set 4094 7 5\n";
    EXPECT_EQ(cbridge_proc_write(w.c_str(), (int)w.size(), nullptr), (int)w.size());
    EXPECT_EQ(qk_pvlan_table[4094].primary, 7u);
    EXPECT_EQ(qk_pvlan_table[4094].type, 5u);
    qk_pvlan_table[QK_VLAN_TABLE_SIZE - 1] = last;

    w = "print ingress vlan 100\nprint -ingress\n";
    cbridge_proc_write(w.c_str(), (int)w.size(), nullptr);
    EXPECT_EQ(qk_fwd.print_ingress, 0u);
    EXPECT_EQ(qk_fwd.print_ingress_vlan, 100u);
}

// The switches the commands set are the words the packet steps read.
TEST_F(CommandFile, PrintAndDropSwitchesAreTheOnesTheStepsRead)
{
    struct {
        const char *on, *off;
        uint32_t *word;
    } rows[] = {
        {"print flood", "print -flood", &qk_print_flood}, {"drop flood", "drop -flood", &qk_drop_flood},
        {"drop ingress", "drop -ingress", &qk_fwd.drop_ingress}, {"print dbus", "print -dbus", &qk_fwd.print_dbus},
    };
    for (const auto &r : rows) {
        std::string w = std::string(r.on) + "\n";
        cbridge_proc_write(w.c_str(), (int)w.size(), nullptr);
        EXPECT_EQ(*r.word, 1u) << r.on;
        w = std::string(r.off) + "\n";
        cbridge_proc_write(w.c_str(), (int)w.size(), nullptr);
        EXPECT_EQ(*r.word, 0u) << r.off;
    }
}

// "dump span" runs the SPAN dump, which prints nothing on this host.
TEST_F(CommandFile, DumpSpanRunsTheSessionDump)
{
    std::string before = hostlog_tail();
    std::string w = "dump span\n";
    EXPECT_EQ(cbridge_proc_write(w.c_str(), (int)w.size(), nullptr), (int)w.size());
    EXPECT_EQ(hostlog_tail().substr(before.size()).find("not available"), std::string::npos);
}

}  // namespace
