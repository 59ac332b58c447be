// The settings table: its rows, which of them the supervisor may run, and
// its help.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "hswset_cmd.h"

namespace {

std::string words(const qkcmd_entry_t &r)
{
    std::string w;
    for (int i = 0; i < QKCMD_MATCH_WORDS && r.keywords[i]; i++) {
        if (!w.empty())
            w += ' ';
        w += r.keywords[i];
    }
    return w;
}

TEST(HswsetCmdList, RowsRemoteFlagsAndHelp)
{
    int commands = 0, headers = 0;
    std::set<std::string> remote;
    for (int i = 0; i < HSWSET_CMD_LIST_ROWS - 1; i++) {
        const qkcmd_entry_t &r = hswset_cmd_list[i];
        ASSERT_NE(r.kind, (uint32_t)QKCMD_END) << i;
        commands += r.kind == QKCMD_COMMAND;
        headers += r.kind == QKCMD_HELP;
        if (r.kind == QKCMD_COMMAND) {
            EXPECT_NE(r.handler, nullptr) << i;
        }
        if (r.remote_ok)
            remote.insert(words(r));
    }
    EXPECT_EQ(hswset_cmd_list[HSWSET_CMD_LIST_ROWS - 1].kind, (uint32_t)QKCMD_END);
    EXPECT_EQ(commands, 38);
    EXPECT_EQ(headers, 7);
    // Only these rows run for the supervisor's remote command line.
    EXPECT_EQ(remote, (std::set<std::string>{"iscsi pinning", "ltl", "igmp", "tracking vlan", "tracking vlan default",
                                             "port-mode", "vxlan thread-throttle-limit", "vxlan thread-lb"}));

    static char help[16384];
    int n = hsw_set_help(help, sizeof help);
    EXPECT_EQ(n, (int)strlen(help));
    std::string h(help);
    EXPECT_EQ(h.rfind("hswset help:\n\n--- Set commands - be careful! ---\n"
                      " Please note, following commands are for debug purpose only.\n",
                      0),
              0u)
        << h;
    EXPECT_NE(h.find("mtu <integer> ltl <ltl-num> "), std::string::npos) << h;
    EXPECT_NE(h.find("Set designated sub-group for port-channel"), std::string::npos) << h;
}

}  // namespace
