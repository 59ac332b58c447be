// The debug dumps and consistency checks: their lines as written, for the
// copy selectors, the argument forms and the list layouts.
#include <algorithm>
#include <cstdio>

#include "card_double.h"
#include "cfg_fixture.h"
#include "channel/qk_pc_table.h"
#include "bridge/qk_l2mcast.h"
#include "cmdfile/qk_cmdfile.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/qk_fwd_settings.h"

using namespace pc22;

namespace {

// The collected lines sit in static storage because the sink in SetUp is a lambda without
// captures, held in a plain function pointer: it has no other way to reach the test's state.
std::vector<std::string> &lines()
{
    static std::vector<std::string> l;
    return l;
}

// Redirects the dump sink into lines() for the length of one test. The base fixture is set up
// first and torn down last, so the port table exists for as long as the sink is installed.
class PortDump : public PortCfg {
  protected:
    void SetUp() override
    {
        PortCfg::SetUp();
        lines().clear();
        // One sink call makes one element. A row written in several pieces therefore appears as
        // several elements, and the tests below depend on that split.
        qk_port_dump_line = [](const char *l) { lines().push_back(l); };
    }
    void TearDown() override
    {
        qk_port_dump_line = nullptr;
        PortCfg::TearDown();
    }
    // A channel port (listed without a host device) made a trunk.
    static void channel_trunk()
    {
        create(1040, QK_PORT_TYPE_PC);
        trunk_port(1040);
    }
};

// Blank name column that closes the expected port rows.
const std::string BLANKS30(30, ' ');

}  // namespace

// The four arguments pick the copy of the entry that is printed. With no argument the row equals
// those of "dpa" and "cp"; the private copy was not changed by making the port a trunk, so it
// still shows ACCESS, device 00000000 and no T.
TEST_F(PortDump, PortTableLinesByCopySelector)
{
    channel_trunk();
    const std::string header =
        "  LTL   if_index   vlan    bndl    device  type  admin state cbl   mode      VM, vmknic, or vswif name\n\n";
    struct {
        const char *arg;
        std::string line;
    } cases[] = {
        {nullptr, " 1040          0      1 T     0  00000001  VIRT   DOWN  DOWN   0  TRUNK " + BLANKS30 + "\n\n"},
        {"priv", " 1040          0      1       0  00000000  VIRT   DOWN  DOWN   0 ACCESS " + BLANKS30 + "\n\n"},
        {"dpa", " 1040          0      1 T     0  00000001  VIRT   DOWN  DOWN   0  TRUNK " + BLANKS30 + "\n\n"},
        {"cp", " 1040          0      1 T     0  00000001  VIRT   DOWN  DOWN   0  TRUNK " + BLANKS30 + "\n\n"},
    };
    for (auto &c : cases) {
        // The sink appends, so without this the second selector would be compared with the rows of
        // the first as well.
        lines().clear();
        EXPECT_EQ(qk_port_table_dump(c.arg), QK_PT_OK);
        EXPECT_EQ(lines(), (std::vector<std::string>{header, c.line})) << (c.arg ? c.arg : "(none)");
    }
}

TEST_F(PortDump, TrunkTableListsTheForwardingVlans)
{
    vlan_bd(10);
    vlan_bd(20);
    channel_trunk();
    // VLAN 20 has a domain too but is not set forwarding here, so its absence from the dump shows
    // that the list follows the forwarding state and not the existing domains.
    qk_cbl_req_t r{10, QK_CBL_FORWARDING, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(1040, &r), 0u);
    EXPECT_EQ(qk_trunk_table_dump(nullptr), QK_PT_OK);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Trunk port 1040 native_vlan 1 CBL 0\n\n", "vlan(10) cbl 1, \n", "\n\n"}));
}

TEST_F(PortDump, PortCheckArgumentsAndShortForm)
{
    channel_trunk();
    // A zero and a text that is no number are both answered with a line in the dump. The return
    // value stays QK_PT_OK, so a caller can't tell the refusal from it.
    for (const char *bad : {"0", "abc"}) {
        lines().clear();
        EXPECT_EQ(qk_ccheck_port(bad), QK_PT_OK);
        EXPECT_EQ(lines(), std::vector<std::string>{"Invalid LTL\n\n"}) << bad;
    }
    lines().clear();
    EXPECT_EQ(qk_ccheck_port(nullptr), QK_PT_OK);
    // With no argument the ports are walked and differing copies are printed in the order real,
    // priv, cp. The mode reads TRUNK, ACCESS, TRUNK because the private copy kept its access mode.
    std::vector<std::string> want = {
        "Running consisteny checker on ports...\n\n",
        "inconsistencies are printed as (real, priv, cp)\n\n",
        "\n\n",
        "LTL              : 1040\n\n",
        "if_index         : 0\n\n",
        "vlan             : 1, 4097, 4097\n\n",
        "Port Mode        : TRUNK, ACCESS, TRUNK\n\n",
        "Port Type        : CHN, NONE, CHN\n\n",
        // The channel port's resolved states were never set.
        "Port State       : NONE, DOWN, DOWN\n\n",
        "Port Admin State : NONE, DOWN, DOWN\n\n",
    };
    EXPECT_EQ(lines(), want);
}

TEST_F(PortDump, ChannelTableWithoutChannels)
{
    EXPECT_EQ(qk_pc_table_dump(nullptr), QK_PT_OK);
    ASSERT_GE(lines().size(), 3u);
    EXPECT_EQ(lines()[0], "pce_ind    chan   pc_ltl   pce_in_pc   SG_ID   mbrs\n\n");
    EXPECT_EQ(lines()[1], "-------    ----   ------   ---------   -----   ----\n\n");
    EXPECT_EQ(lines()[2], "      0    4097        0           8   \n");
    EXPECT_EQ(lines()[3], "    0    \n");
    // The channel line has 39 characters and sub-group 0 follows four blanks further on. The 43
    // blanks here put sub-group 1 at the same offset, under SG_ID.
    EXPECT_EQ(lines()[5], std::string(43, ' ') + "1    \n");
    // Per channel: its line and, per sub-group, its line and the end line.
    EXPECT_EQ(lines().size(), 2u + 8 * (1 + 32 * 2));
}

// Twenty members: an end line after the tenth and the twentieth, none more.
TEST_F(PortDump, BridgeDomainTableAndCheck)
{
    uint32_t bd = vlan_bd(10);
    for (uint32_t l = 60; l < 80; l++)
        ASSERT_EQ(qk_port_bd_add(bd, l), 0u);
    EXPECT_EQ(qk_bd_table_dump(nullptr), QK_PT_OK);
    auto &out = lines();
    // The row is searched for by its full text, so the test does not depend on where this domain
    // stands in the dump.
    auto it = std::find(out.begin(), out.end(), "BD " + std::to_string(bd) + ", vdc 1, vlan 10, 20 ports\n\n");
    ASSERT_NE(it, out.end());
    ASSERT_EQ(*++it, "Portlist:\n\n");
    // Twenty members and two end lines make 22 elements, starting right after the "Portlist:" line
    // that the iterator now points to.
    std::vector<std::string> list(it + 1, it + 1 + 22);
    std::vector<std::string> want;
    for (uint32_t l = 60; l < 80; l++) {
        char b[32];
        snprintf(b, sizeof b, "  %5u\n\n", l);
        want.push_back(b);
        // True for 69 (10 % 10) and 79 (20 % 10), the tenth and the twentieth member.
        if ((l - 59) % 10 == 0)
            want.push_back("\n\n");
    }
    EXPECT_EQ(list, want);
    // Element 23 after "Portlist:" is the first one behind the list. A further end line after the
    // twentieth member would take this place and fail here.
    EXPECT_EQ(*(it + 23), "Multicast Group Table:\n\n");

    lines().clear();
    EXPECT_EQ(qk_ccheck_bd(nullptr), QK_PT_OK);
    EXPECT_EQ(lines()[0], "Running consistency checker on BDs\n\n");
    char line[80];
    snprintf(line, sizeof line, "BD         : %4u,  Creator:       ,   CP  \n\n", bd);
    EXPECT_NE(std::find(lines().begin(), lines().end(), line), lines().end()) << ::testing::PrintToString(lines());
}

// A known group lists its multicast LTL and that list's members.
TEST_F(PortDump, BridgeDomainGroupsListTheirMembers)
{
    ASSERT_EQ(qk_l2mcasttable_init(), 0u);
    vlan_bd(10);
    // The first word is the group address, 0xef010203 for 239.1.2.3. The third has 2 in its upper
    // half, matching the two member LTLs that follow, and 10 in its lower half. The members are
    // given as 61, 60 and are expected back in ascending order.
    uint32_t req[5] = {0xef010203, 0, 2u << 16 | 10, 61, 60};
    // The length is in bytes, not words: 5 * 4 = 20.
    uint32_t count = sizeof req;
    ASSERT_EQ(qk_l2mcast_set_group(10, req, &count), 0u);
    uint32_t ltl = 0;
    ASSERT_EQ(qk_l2mcast_group_ltl(10, 0xef010203, &ltl), 0u);
    EXPECT_EQ(qk_bd_table_dump(nullptr), QK_PT_OK);
    // Given back before the checks below, because a failing ASSERT returns from the test at once
    // and would leave the table behind.
    qk_l2mcasttable_exit();
    auto it = std::find(lines().begin(), lines().end(), "Multicast Group Table:\n\n");
    ASSERT_NE(it, lines().end());
    // Compared up to the end of the dump, so nothing may follow the members of this group.
    EXPECT_EQ(std::vector<std::string>(it + 1, lines().end()),
              (std::vector<std::string>{"Group 239.1.2.3 Multicast LTL " + std::to_string(ltl) + " \n\n", "    60\n\n",
                                        "    61\n\n"}));
}

TEST_F(PortDump, L2TableNeedsANumberInCNotation)
{
    EXPECT_EQ(qk_l2_table_dump_bd(nullptr), (uint32_t)-1);
    EXPECT_TRUE(lines().empty());
    uint32_t hwbd = 0;
    // Creates domains from VLAN 100 upwards until one gets hardware number 16. If the numbering
    // jumped past 16, the ASSERT below would stop the test.
    for (uint16_t v = 100; hwbd < 16; v++)
        hwbd = vlan_bd(v);
    ASSERT_EQ(hwbd, 16u);
    // "0x10" is 16 only when the prefix is honoured; read as plain decimal it would stop at the x
    // and give 0. Unlike the other dumps here, this one refuses a null argument.
    EXPECT_EQ(qk_l2_table_dump_bd("0x10"), QK_PT_OK);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines()[0].rfind("Bridge domain 16 brtmax ", 0), 0u) << lines()[0];
}

TEST_F(PortDump, CardAndDataPathSwitches)
{
    hsw_card().domain = 7;
    EXPECT_EQ(qk_card_dump(nullptr), QK_PT_OK);
    auto has = [](const std::string &l) { return std::find(lines().begin(), lines().end(), l) != lines().end(); };
    for (const char *l : {"Switch name: \n\n", "Card domain: 7\n\n", "Card slot: 0\n\n", "AIPC MAC: 02:48:53:10:07:00\n\n",
                          "Management IPv6 address: 0000:0000:0000:0000:0000:0000:0000:0000\n\n",
                          "Max virtual ports: 0\n\n", "Card stats: 0\n\n"})
        EXPECT_TRUE(has(l)) << l << ::testing::PrintToString(lines());
    // The double keeps no UUID: that line is left out.
    EXPECT_EQ(lines()[0].rfind("Card UUID", 0), std::string::npos);

    // Each switch as the command file sets it, in its own row.
    qk_fwd_settings saved = qk_fwd;
    // Listed in the order of the printed rows, which need not be the order of the structure's
    // members.
    uint32_t *sw[] = {&qk_fwd.drop_ingress, &qk_fwd.drop_egress,  &qk_fwd.drop_flood, &qk_fwd.drop_aipc,
                      &qk_fwd.drop_cpu,     &qk_fwd.print_ingress, &qk_fwd.print_egress, &qk_fwd.print_flood,
                      &qk_fwd.print_aipc,   &qk_fwd.print_dbus,    &qk_fwd.print_cpu};
    // A different value for each switch, so a row that reads the wrong member shows the wrong
    // number: drop_cpu gets 5, print_dbus 10.
    for (uint32_t i = 0; i < 11; i++)
        *sw[i] = i + 1;
    lines().clear();
    EXPECT_EQ(qk_datapath_print_stats(nullptr), QK_PT_OK);
    // The settings are global, so they are put back before the comparison and later tests start
    // from the old values.
    qk_fwd = saved;
    const std::vector<std::string> want = {
        "Data path enabled: 0\n\n", " Drop all ingress: 1\n\n", "  Drop all egress: 2\n\n",
        "   Drop all flood: 3\n\n", "    Drop all aipc: 4\n\n", "     Drop all cpu: 5\n\n",
        "Print all ingress: 6\n\n", " Print all egress: 7\n\n", "  Print all flood: 8\n\n",
        "   Print all aipc: 9\n\n", "   Print all dbus: 10\n\n", "    Print all cpu: 11\n\n"};
    EXPECT_EQ(lines(), want);
}

// The access counts of the first and last multi-destination lists; a list
// never read is left out.
TEST_F(PortDump, StatsListTheMultiDestinationAccessCounts)
{
    for (uint32_t ltl : {1048u, 24063u}) {
        // One entry and one read for each list, hence the count of 1 in both expected rows.
        ASSERT_EQ(qk_pixm_add_list_entry(ltl, 60, 0), 0);
        ASSERT_NE(qk_pixm_get_md_list(ltl, 0), nullptr);
    }
    // This list has a member but is not read. It must stay out of the dump, which goes by the
    // access count and not by the contents.
    ASSERT_EQ(qk_pixm_add_list_entry(1049, 60, 0), 0);
    EXPECT_EQ(qk_porttable_print_stats(nullptr), QK_PT_OK);
    auto it = std::find(lines().begin(), lines().end(), "  LTL  accessed\n\n");
    ASSERT_NE(it, lines().end());
    EXPECT_EQ(std::vector<std::string>(it + 1, lines().end()),
              (std::vector<std::string>{" 1048         1\n\n", "24063         1\n\n"}));
}
