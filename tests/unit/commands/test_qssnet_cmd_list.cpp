// The main command table: its rows, its help, and how the remote sink sees
// its rows (the globals set as the daemon's remote command line sets them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_dfw.h"
#include "qk_cmd_qos.h"

namespace {

TEST(QssnetCmdList, RowsHelpAndTheTwoSortSections)
{
    int rows = 0, commands = 0, headers = 0, continuations = 0;
    while (qssnet_cmd_list[rows].kind != QKCMD_END) {
        const qkcmd_entry_t &r = qssnet_cmd_list[rows];
        commands += r.kind == QKCMD_COMMAND;
        headers += r.kind == QKCMD_HELP;
        continuations += r.kind == QKCMD_CONTINUE;
        if (r.kind == QKCMD_COMMAND) {
            EXPECT_NE(r.handler, nullptr) << rows;
        }
        rows++;
    }
    EXPECT_EQ(rows + 1, QSSNET_CMD_LIST_ROWS);
    EXPECT_EQ(commands, 246);
    EXPECT_EQ(headers, 6);
    EXPECT_EQ(continuations, 2);

    static char help[20480];
    int n = hsw_cmd_help(help, sizeof help);
    EXPECT_EQ(n, (int)strlen(help));
    EXPECT_GT(n, 17000);
    EXPECT_LT(n, 20480);
    std::string h(help);
    EXPECT_EQ(h.rfind("hswcmd help:\n\n", 0), 0u);
    // A usage of 33 characters goes on a line of its own.
    EXPECT_NE(h.find("show vlan [vlan] cookie <number> \n" + std::string(33, ' ') +
                     "Show the VLAN list (or a given vlan)\n"),
              std::string::npos);
    EXPECT_NE(h.find("card update_level 0-255          Set the ESX Version Update level\n"), std::string::npos);
    // "pinst tables" is one keyword of its row, which the help shows as any.
    EXPECT_NE(h.find("dump qos pinst tables num|cookie <number> "), std::string::npos) << h;
    bool one_keyword = false;
    for (int i = 0; qssnet_cmd_list[i].kind != QKCMD_END; i++)
        one_keyword |= qssnet_cmd_list[i].handler == qk_dump_qos_pinst_tbls_cmd &&
                       strcmp(qssnet_cmd_list[i].keywords[2], "pinst tables") == 0 && !qssnet_cmd_list[i].keywords[4];
    EXPECT_TRUE(one_keyword);
    // So is the firewall entry's key after "ltl": the handler gets it all.
    one_keyword = false;
    for (int i = 0; qssnet_cmd_list[i].kind != QKCMD_END; i++)
        one_keyword |= qssnet_cmd_list[i].handler == qk_show_dfwflow_entry &&
                       strcmp(qssnet_cmd_list[i].keywords[3], "ltl") == 0 &&
                       strcmp(qssnet_cmd_list[i].keywords[4], "<ltl> sip <sip> dip <dip> sp <sp> dp <dp>") == 0 &&
                       !qssnet_cmd_list[i].keywords[5] && !qssnet_cmd_list[i].arguments;
    EXPECT_TRUE(one_keyword);
    EXPECT_NE(h.find("show dfw entry ltl <ltl> sip <sip> dip <dip> sp <sp> dp <dp>"), std::string::npos);
    // The show commands sort before the set section, which sorts by itself.
    size_t set = h.find("--- Set commands - be careful! ---\n");
    ASSERT_NE(set, std::string::npos);
    EXPECT_LT(h.find("show vxlan-vteps bd-name"), set);
    EXPECT_LT(h.find("card ip "), h.find("clear acl debug stats"));
    EXPECT_LT(h.find("clear acl debug stats"), h.find("dpa <command string>"));
    EXPECT_LT(h.find("dpa <command string>"), h.find("set card type"));
    EXPECT_GT(h.find("card ip "), set);
}

struct RemoteSink : ::testing::Test {
    void SetUp() override
    {
        memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_print_len = 0;
        hsw_rcli_more_output = 0;
        hsw_rcli_fromdpa = 1;
    }
    void TearDown() override
    {
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_fromdpa = 0;
    }
    int run(const char *cmd)
    {
        char line[256];
        strncpy(line, cmd, sizeof line - 1);
        line[sizeof line - 1] = '\0';
        return qkcmd_parse_single(qssnet_cmd_list, line, (int)strlen(line), 1);
    }
};

TEST_F(RemoteSink, ARemoteRowAnswersInTheBufferAndANonRemoteRowAnswersEmpty)
{
    testing::internal::CaptureStdout();
    // No data path here: the configuration cannot be read.
    EXPECT_EQ(run("show ip lisp"), 0);
    EXPECT_STREQ(hsw_rcli_buffer, "LISP Configuration:\nError retrieving LISP configuration\n");
    SetUp();
    EXPECT_EQ(run("dpa help"), -1);
    EXPECT_EQ(run("card name x"), -1);
    EXPECT_EQ(hsw_rcli_buffer[0], '\0');
    EXPECT_EQ(hsw_rcli_buffer_ptr, hsw_rcli_buffer);
    EXPECT_EQ(run("show"), -1);
    EXPECT_EQ(hsw_rcli_buffer[0], '\0');
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cmd not permitted from DPA "), std::string::npos) << out;
}

}  // namespace
