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

// Every row in table order: its kind, its words (header and continuation
// rows: their text), its argument text and whether the remote command line
// may run it. Read before any help call reorders the table.
struct expected_row {
    // Decides where the row's words are read from: the keyword list for QKCMD_COMMAND, the help
    // text for every other kind, QKCMD_END included.
    uint32_t kind;
    // For a command, its keywords joined by single spaces. A keyword may hold spaces itself, so
    // this text does not show where one ends: "dump qos pinst tables num|cookie" has "pinst
    // tables" as a single keyword, which RowsHelpAndTheTwoSortSections checks separately.
    const char *words;
    // An empty string here matches a row whose args is null as well as one whose args is empty.
    const char *args;
    // Compared for equality, so a row must hold exactly the 0 or 1 given here, not just some
    // non-zero value.
    uint32_t remote_ok;
};
// clang-format off
const expected_row qssnet_rows[] = {
        {QKCMD_HELP, "hswcmd help:", "", 0},
        {QKCMD_HELP, "", "", 0},
        {QKCMD_COMMAND, "show", "", 1},
        {QKCMD_COMMAND, "show version", "", 1},
        {QKCMD_COMMAND, "show card", "", 1},
        {QKCMD_COMMAND, "show cpm uptime", "", 1},
        {QKCMD_COMMAND, "show assert", "", 1},
        {QKCMD_COMMAND, "show mempool", "", 1},
        {QKCMD_COMMAND, "show heap", "", 1},
        {QKCMD_COMMAND, "show dp heap usage", "", 1},
        {QKCMD_COMMAND, "show vlan [vlan] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show bd [hwbd] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show bd bd-name", "<bd-name>", 1},
        {QKCMD_COMMAND, "show segment [<segment-id>] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show igmp <vlan>", "[detail]", 1},
        {QKCMD_COMMAND, "show acl", "", 1},
        {QKCMD_COMMAND, "show storm stats", "", 0},
        {QKCMD_COMMAND, "show storm-rate ltl <ltl>", "", 0},
        {QKCMD_COMMAND, "show storm status", "", 0},
        {QKCMD_COMMAND, "show qos node [num|cookie]", "<number>", 1},
        {QKCMD_COMMAND, "show acl debug stats", "", 0},
        {QKCMD_COMMAND, "show dpa config vlan brief", "", 1},
        {QKCMD_COMMAND, "show dpa config vlan vlan_id", "<vlan-id>", 1},
        {QKCMD_COMMAND, "show dpa config port-profile brief", "", 1},
        {QKCMD_COMMAND, "show dpa config port-profile pp_id", "<pp-id>", 1},
        {QKCMD_COMMAND, "show qos debug stats", "", 0},
        {QKCMD_COMMAND, "show dr [vlan] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show l2", "<vlan>", 1},
        {QKCMD_COMMAND, "show l2 all cookie", "<number>", 1},
        {QKCMD_COMMAND, "show l2 bd-name", "<bd-name>", 1},
        {QKCMD_COMMAND, "show l2 segment", "<seg-id>", 1},
        {QKCMD_COMMAND, "show l2-slotwise", "", 1},
        {QKCMD_COMMAND, "show l2-num-entries", "", 0},
        {QKCMD_COMMAND, "show port-old [priv|cpm] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show port-old [priv|cpm] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show port [internal|system|cpm] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show port vlans [internal|system|cpm] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show port segments cookie", "<number>", 1},
        {QKCMD_COMMAND, "show port security [internal] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show port disable-loop-detect", "[ltl]", 1},
        {QKCMD_COMMAND, "show get-mac bd-name", "<bd-name>", 0},
        {QKCMD_COMMAND, "show port uufb-override", "", 1},
        {QKCMD_COMMAND, "show port bpduguard", "", 1},
        {QKCMD_COMMAND, "err_disable port bringup ltl <ltl>", "", 1},
        {QKCMD_COMMAND, "show port-drops ingress [internal] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show port-drops egress [internal] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show port-drops ingress ltl", "<number>", 1},
        {QKCMD_COMMAND, "show port-drops egress ltl", "<number>", 1},
        {QKCMD_COMMAND, "show port-drops ltl", "<number>", 1},
        {QKCMD_COMMAND, "show dvport [internal] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show ltl range cookie", "<number>", 1},
        {QKCMD_COMMAND, "show portdevice cookie", "<number>", 1},
        {QKCMD_COMMAND, "show pc cookie", "<number>", 1},
        {QKCMD_COMMAND, "dump pc", "", 0},
        {QKCMD_COMMAND, "show portmac", "", 1},
        {QKCMD_COMMAND, "show port auto-smac-learning", "", 1},
        {QKCMD_COMMAND, "show trunk [priv|cpm] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show bd-trunk", "", 0},
        {QKCMD_COMMAND, "show stats cookie", "<number>", 1},
        {QKCMD_COMMAND, "show bpdu-stats cookie", "<number>", 0},
        {QKCMD_COMMAND, "show vxlan interfaces", "", 1},
        {QKCMD_COMMAND, "show vxlan-encap ltl <ltl>", "", 1},
        {QKCMD_COMMAND, "show vxlan-encap mac <MAC.MAC.MAC>", "", 1},
        {QKCMD_COMMAND, "show vxlan-vtep-map", "", 0},
        {QKCMD_COMMAND, "show vxlan-stats", "", 1},
        {QKCMD_COMMAND, "show vxlan-stats bd-all", "", 1},
        {QKCMD_COMMAND, "show vxlan-stats ltl-detail", "", 1},
        {QKCMD_COMMAND, "show vxlan-stats ltl <ltl>", "", 1},
        {QKCMD_COMMAND, "show vxlan-stats ltl-detail", "", 1},
        {QKCMD_COMMAND, "show vxlan-stats ltl <ltl> bd-all cookie <number>", "", 1},
        {QKCMD_COMMAND, "show vxlan-stats ltl <ltl> bd-name <bd-name>", "", 1},
        {QKCMD_COMMAND, "show vxlan-stats ltl <ltl> bd-num <bd-num>", "", 0},
        {QKCMD_COMMAND, "show vxlan-vteps", "", 1},
        {QKCMD_COMMAND, "show vxlan-vteps bd-name", "<bd-name>", 1},
        {QKCMD_COMMAND, "show vxlan threads", "", 1},
        {QKCMD_COMMAND, "show vxlan udp-port", "", 1},
        {QKCMD_COMMAND, "show vxlan offload-udp-port", "", 0},
        {QKCMD_COMMAND, "show packets", "", 1},
        {QKCMD_COMMAND, "show profile", "", 1},
        {QKCMD_COMMAND, "show pd-port", "", 1},
        {QKCMD_COMMAND, "show pd-port vlans", "", 1},
        {QKCMD_COMMAND, "show pd-port-headroom ltl", "", 0},
        {QKCMD_COMMAND, "show span", "", 1},
        {QKCMD_COMMAND, "show erspan-capability", "", 1},
        {QKCMD_COMMAND, "show acl pinst", "", 1},
        {QKCMD_COMMAND, "dump acl policy", "<acl id>", 1},
        {QKCMD_COMMAND, "show acl pinst tables", "", 1},
        {QKCMD_COMMAND, "dump pacl entry", "", 1},
        {QKCMD_COMMAND, "show lacp [ltl] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show lacp hostdata [ltl] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show pvlan [<start> <length>] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show netflow monitor", "", 1},
        {QKCMD_COMMAND, "show netflow interface", "", 1},
        {QKCMD_COMMAND, "show netflow stats", "", 1},
        {QKCMD_COMMAND, "show portsec stats", "", 1},
        {QKCMD_COMMAND, "show portsec stats vlan", "<vlan>", 0},
        {QKCMD_CONTINUE, "for a given VLAN", "", 0},
        {QKCMD_COMMAND, "show portsec stats bd-name", "<bd-name>", 1},
        {QKCMD_COMMAND, "show portsec macs", "<vlan>", 0},
        {QKCMD_CONTINUE, "for a given VLAN", "", 0},
        {QKCMD_COMMAND, "show portsec macs bd-name", "<bd-name>", 1},
        {QKCMD_COMMAND, "show portsec macs all", "", 1},
        {QKCMD_COMMAND, "show qos policy [num|cookie]", "<number>", 1},
        {QKCMD_COMMAND, "show qos pinst num|cookie", "<number>", 1},
        {QKCMD_COMMAND, "dump qos pinst tables num|cookie", "<number>", 1},
        {QKCMD_COMMAND, "show qos queue-stats num|cookie", "<number>", 1},
        {QKCMD_COMMAND, "show qos queue-rate num|cookie", "<number>", 1},
        {QKCMD_COMMAND, "dump qos queue-nodes", "", 0},
        {QKCMD_COMMAND, "show qos respool", "", 0},
        {QKCMD_COMMAND, "show qos respool <node-id>", "", 0},
        {QKCMD_COMMAND, "show qos respool global", "", 0},
        {QKCMD_COMMAND, "test respool option", "<option>", 1},
        {QKCMD_COMMAND, "show dhcps vlan", "", 1},
        {QKCMD_COMMAND, "show dhcps interfaces", "", 1},
        {QKCMD_COMMAND, "show dhcps binding", "", 1},
        {QKCMD_COMMAND, "show dai vlan", "", 1},
        {QKCMD_COMMAND, "show dai interfaces", "", 1},
        {QKCMD_COMMAND, "show ipsg interfaces", "", 1},
        {QKCMD_COMMAND, "show pinning", "", 1},
        {QKCMD_COMMAND, "show static pinning config", "", 1},
        {QKCMD_COMMAND, "show dhcps opt82", "", 1},
        {QKCMD_COMMAND, "show dhcps stats", "", 1},
        {QKCMD_COMMAND, "show dai stats", "", 1},
        {QKCMD_COMMAND, "show dhcps log level", "", 1},
        {QKCMD_COMMAND, "show dhcps filter-mode", "", 1},
        {QKCMD_COMMAND, "show vsd", "", 1},
        {QKCMD_COMMAND, "show vsd ports", "<number>", 1},
        {QKCMD_COMMAND, "show iscsi pinning", "", 1},
        {QKCMD_COMMAND, "show iscsi nics", "", 1},
        {QKCMD_COMMAND, "show ltl-map", "", 0},
        {QKCMD_COMMAND, "show pixm-table", "", 0},
        {QKCMD_COMMAND, "show arp", "<VLAN>", 1},
        {QKCMD_COMMAND, "show arp all cookie", "<number>", 1},
        {QKCMD_COMMAND, "show arp bd-name", "<bd-name>", 1},
        {QKCMD_COMMAND, "show arp filter", "", 1},
        {QKCMD_COMMAND, "show learnt ip", "", 1},
        {QKCMD_COMMAND, "show learnt ip port [<ltl>]", "", 1},
        {QKCMD_COMMAND, "show ip lisp", "", 1},
        {QKCMD_COMMAND, "show ip lisp stats cookie <number> NULL", "", 1},
        {QKCMD_COMMAND, "show ip lisp map-cache [local | remote | <eid>] cookie <number>", "", 1},
        {QKCMD_COMMAND, "show ip lisp map-cache-stats", "[<eid>]", 0},
        {QKCMD_COMMAND, "show vsn binding [priv|cpm]", "", 1},
        {QKCMD_COMMAND, "show vsn config [unused]", "", 1},
        {QKCMD_COMMAND, "show vsn interfaces", "", 1},
        {QKCMD_COMMAND, "show tracking [ltl] cookie", "<number>", 1},
        {QKCMD_COMMAND, "show tracking config", "", 1},
        {QKCMD_COMMAND, "show channel type", "", 0},
        {QKCMD_COMMAND, "show sched stats", "", 1},
        {QKCMD_COMMAND, "show sched errors", "", 1},
        {QKCMD_COMMAND, "show sched debug", "", 1},
        {QKCMD_COMMAND, "show dr stats", "", 1},
        {QKCMD_COMMAND, "show opflex", "", 0},
        {QKCMD_COMMAND, "show openflex", "", 0},
        {QKCMD_COMMAND, "show lrx macpinning", "", 0},
        {QKCMD_COMMAND, "show useg unresolved", "", 0},
        {QKCMD_COMMAND, "show useg all", "", 0},
        {QKCMD_COMMAND, "show microsegment tables brief", "", 0},
        {QKCMD_COMMAND, "show microsegment tables info", "<tbl-id>", 0},
        {QKCMD_COMMAND, "show useg tables brief", "", 0},
        {QKCMD_COMMAND, "show useg tables info <tbl-id>", "", 0},
        {QKCMD_COMMAND, "show epp multicast", "", 0},
        {QKCMD_COMMAND, "show vleaf fwd counters", "", 0},
        {QKCMD_COMMAND, "show vleaf l2 bd", "<bd_val> mac <xx:xx:xx:xx:xx:xx>", 0},
        {QKCMD_COMMAND, "show vleaf l3 vrf", "<vrf_val> ip <ddd.ddd.ddd.ddd>", 0},
        {QKCMD_COMMAND, "show vleaf lpm <vrf> prefix <ddd.ddd.ddd.ddd>", "", 0},
        {QKCMD_COMMAND, "show vleaf lpm counters <lpm_id>", "", 0},
        {QKCMD_COMMAND, "show vleaf epg ltl", "<ltl_val>", 0},
        {QKCMD_COMMAND, "show vleaf bd", "<bd_vnid>", 0},
        {QKCMD_COMMAND, "show vleaf vrf", "<vrf_vnid>", 0},
        {QKCMD_COMMAND, "show proxy-arp", "", 0},
        {QKCMD_COMMAND, "show ids state", "", 1},
        {QKCMD_COMMAND, "show pd packet stats", "", 0},
        {QKCMD_COMMAND, "show kiva-hnic", "", 1},
        {QKCMD_COMMAND, "show pc-internal", "", 1},
        {QKCMD_COMMAND, "show aclflow stats", "", 1},
        {QKCMD_COMMAND, "show aclflows <ztg|ip|ipv6|mac> <permit|deny>", "", 1},
        {QKCMD_COMMAND, "show acllog config", "", 1},
        {QKCMD_COMMAND, "show aclflow dbgstats", "", 0},
        {QKCMD_COMMAND, "show dfw globals", "", 1},
        {QKCMD_COMMAND, "show dfw connection stats [ltl]", "", 0},
        {QKCMD_COMMAND, "show dfw session stats [ltl]", "", 0},
        {QKCMD_COMMAND, "show dfw port-drop stats [ltl]", "", 0},
        {QKCMD_COMMAND, "show dfw interfaces", "", 1},
        {QKCMD_COMMAND, "show dfw globals ltl <ltl>", "", 1},
        {QKCMD_COMMAND, "show dfw entry ltl <ltl> sip <sip> dip <dip> sp <sp> dp <dp>", "", 1},
        {QKCMD_COMMAND, "show dfwflows ltl <ltl>", "", 1},
        {QKCMD_COMMAND, "show dfwflows internal ltl <ltl>", "", 1},
        {QKCMD_COMMAND, "show dfwflows ftp ltl <ltl>", "", 1},
        {QKCMD_COMMAND, "show dfw threads ltl <ltl>", "", 1},
        {QKCMD_COMMAND, "stop dfw threads ltl <ltl>", "", 0},
        {QKCMD_COMMAND, "show card type", "", 1},
        {QKCMD_COMMAND, "show l3sec", "", 0},
        {QKCMD_COMMAND, "show l3ctrl ipaddr", "", 0},
        {QKCMD_COMMAND, "show stun rate", "", 0},
        {QKCMD_COMMAND, "show ztg global", "", 1},
        {QKCMD_COMMAND, "show ztg interfaces", "", 1},
        {QKCMD_COMMAND, "show ztg ipsgt", "", 1},
        {QKCMD_COMMAND, "show ztg policy", "", 1},
        {QKCMD_COMMAND, "show ztg access-list", "", 1},
        {QKCMD_COMMAND, "show vlan-vxlan mapping", "", 1},
        {QKCMD_COMMAND, "show multi-mac-capable interfaces", "", 1},
        {QKCMD_COMMAND, "show l2-macdistr-num", "", 1},
        {QKCMD_COMMAND, "vdp {start|stop}", "", 0},
        {QKCMD_COMMAND, "show printk counts", "", 0},
        {QKCMD_COMMAND, "show sod", "", 0},
        {QKCMD_COMMAND, "show lldp", "<ltl>", 0},
        {QKCMD_COMMAND, "show knp", "<ltl>", 0},
        {QKCMD_HELP, "", "", 0},
        {QKCMD_HELP, "", "", 0},
        {QKCMD_HELP, "--- Set commands - be careful! ---", "", 0},
        {QKCMD_HELP, "", "", 0},
        {QKCMD_COMMAND, "clear portsec mac-address <MAC.MAC.MAC> [bd-name | vlan] [<vlan>|<bdname>]", "", 0},
        {QKCMD_COMMAND, "clear acl debug stats", "", 0},
        {QKCMD_COMMAND, "clear pd packet stats", "", 0},
        {QKCMD_COMMAND, "clear dhcps stats", "", 1},
        {QKCMD_COMMAND, "clear qos queue-stats num|cookie", "<number>", 1},
        {QKCMD_COMMAND, "clear vxlan threads", "", 1},
        {QKCMD_COMMAND, "clear vleaf fwd counters", "", 0},
        {QKCMD_COMMAND, "clear bpdu-stats cookie", "<number>", 0},
        {QKCMD_COMMAND, "clear sched stats", "", 1},
        {QKCMD_COMMAND, "clear ip lisp stats", "", 0},
        {QKCMD_COMMAND, "clear ip lisp map-cache", "[<eid>]", 0},
        {QKCMD_COMMAND, "clear dai stats", "<vlan-id>", 1},
        {QKCMD_COMMAND, "clear stats [ltl]", "", 0},
        {QKCMD_COMMAND, "clear qos debug stats", "", 0},
        {QKCMD_COMMAND, "card uuid vmware", "<string>", 0},
        {QKCMD_COMMAND, "card name", "<string>", 0},
        {QKCMD_COMMAND, "card ip", "ddd.ddd.ddd.ddd", 0},
        {QKCMD_COMMAND, "card ipv6", "xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:xxxx", 0},
        {QKCMD_COMMAND, "card update_level", "0-255", 0},
        {QKCMD_COMMAND, "set iscsi nic", "<vmnicN>", 0},
        {QKCMD_COMMAND, "clear iscsi nic", "<vmnicN>", 0},
        {QKCMD_COMMAND, "set iscsi pinning", "<vmk-ltl> <vmnic-ltl>", 1},
        {QKCMD_COMMAND, "set port-mode", "{trunk|access} [native-vlan <vlan>] ltl <ltl-num>", 1},
        {QKCMD_COMMAND, "set VNS mac-move-timer", "<seconds>", 0},
        {QKCMD_COMMAND, "set kiva-hnic", "<vmnicN>", 0},
        {QKCMD_COMMAND, "clear kiva-hnic", "<vmnicN>", 0},
        {QKCMD_COMMAND, "set ids", "<enable | disable>", 1},
        {QKCMD_COMMAND, "set qos statistics", "<enable | disable>", 1},
        {QKCMD_COMMAND, "set qos all-dispatch", "<enable | disable>", 1},
        {QKCMD_COMMAND, "flush aclflows", "", 1},
        {QKCMD_COMMAND, "clear aclflow dbgstats", "", 0},
        {QKCMD_COMMAND, "clear dfw interface stats [ltl]", "", 0},
        {QKCMD_COMMAND, "set card type", "<hsw|qzgw|qzu|qzp>", 0},
        {QKCMD_COMMAND, "set ztg sgt", "<sgt_val> ltl <ltl-num>", 1},
        {QKCMD_COMMAND, "set ztg trust", "<0/1> ltl <ltl-num>", 1},
        {QKCMD_COMMAND, "set ztg enable", "<0/1> ltl <ltl-num>", 1},
        {QKCMD_COMMAND, "set ztg role-based sgt", "<sgt_val> dgt <dgt_val> access-list <access-list-name>", 1},
        {QKCMD_COMMAND, "set ztg enforcement", "<0/1> ltl <ltl-num>", 1},
        {QKCMD_COMMAND, "set ztg propagate", "<0/1> ltl <ltl-num>", 1},
        {QKCMD_COMMAND, "clear printk counts", "", 0},
        {QKCMD_COMMAND, "clear lldp", "<ltl>", 0},
        {QKCMD_COMMAND, "clear knp", "<ltl>", 0},
        {QKCMD_COMMAND, "dpa", "<command string>", 0},
        {QKCMD_END, "", "", 0},

};
// clang-format on

TEST(QssnetCmdList, EveryRowInTableOrder)
{
    // An ASSERT, because the loop below indexes both arrays with one counter and would read past
    // the shorter one if the sizes differed. The QKCMD_END row counts on both sides: 246 commands,
    // 6 headers, 2 continuations and the end make 255.
    ASSERT_EQ(sizeof qssnet_rows / sizeof qssnet_rows[0], (size_t)QSSNET_CMD_LIST_ROWS);
    // Runs by count and not up to QKCMD_END, so the end row itself is compared too.
    for (int i = 0; i < QSSNET_CMD_LIST_ROWS; i++) {
        const qkcmd_entry_t &r = qssnet_cmd_list[i];
        const expected_row &e = qssnet_rows[i];
        EXPECT_EQ(r.kind, e.kind) << i;
        std::string words;
        // Only command rows are read through keywords; header and continuation rows carry their
        // text in help.
        if (r.kind == QKCMD_COMMAND) {
            // Both conditions are needed: a short row ends at its first null keyword, while a row
            // that fills all QKCMD_KEYWORDS slots has no null to stop at. For "show version", k =
            // 0 adds "show" and k = 1 adds " version".
            for (int k = 0; k < QKCMD_KEYWORDS && r.keywords[k]; k++)
                words += (k ? " " : "") + std::string(r.keywords[k]);
        } else {
            // A null help becomes an empty string, since building a std::string from a null
            // pointer is undefined.
            words = r.help ? r.help : "";
        }
        // The index goes into the message because words are not unique: "show vxlan-stats
        // ltl-detail" and "show port-old [priv|cpm] cookie" each stand in the table twice.
        EXPECT_EQ(words, e.words) << i;
        // EXPECT_STREQ treats null and "" as different, so a null args is turned into "" before
        // the comparison.
        EXPECT_STREQ(r.args ? r.args : "", e.args) << i << " " << e.words;
        // This flag has a visible effect in the RemoteSink test: "show ip lisp" (1) is answered,
        // "dpa" and "card name" (0) are turned away.
        EXPECT_EQ(r.remote_ok, e.remote_ok) << i << " " << e.words;
        // No row has a help function, the header and end rows included; a row that gains one fails
        // here.
        EXPECT_EQ(r.help_fn, nullptr) << i;
    }
}

// Counts the rows by kind, then renders the help once and searches its text. hsw_cmd_help reorders
// the shared table, so this test must stay after EveryRowInTableOrder (gtest runs a suite in
// definition order by default), and from the help call on it finds rows by handler, not by index.
TEST(QssnetCmdList, RowsHelpAndTheTwoSortSections)
{
    int rows = 0, commands = 0, headers = 0, continuations = 0;
    // Stops at the first QKCMD_END, so an end row placed too early shows up as a short count in
    // the checks after the loop.
    while (qssnet_cmd_list[rows].kind != QKCMD_END) {
        const qkcmd_entry_t &r = qssnet_cmd_list[rows];
        // Each comparison adds 1 or 0, so a row raises at most one of the three counters.
        commands += r.kind == QKCMD_COMMAND;
        headers += r.kind == QKCMD_HELP;
        continuations += r.kind == QKCMD_CONTINUE;
        if (r.kind == QKCMD_COMMAND) {
            // Required of command rows only; nothing is said about the handler of a header or
            // continuation row.
            EXPECT_NE(r.handler, nullptr) << rows;
        }
        rows++;
    }
    // The loop does not count the end row, hence the + 1: 254 rows before it make 255.
    EXPECT_EQ(rows + 1, QSSNET_CMD_LIST_ROWS);
    // Adding or removing a command means changing this number as well as the matching entry in
    // qssnet_rows.
    EXPECT_EQ(commands, 246);
    // Two headers open the table; the other four are the blank lines and the title that introduce
    // the set commands.
    EXPECT_EQ(headers, 6);
    // These are the "for a given VLAN" rows, which follow "show portsec stats vlan" and "show
    // portsec macs".
    EXPECT_EQ(continuations, 2);

    // Static keeps these 20 KB off the stack.
    static char help[20480];
    int n = hsw_cmd_help(help, sizeof help);
    // The result is the text's length without the terminator, and the text holds no NUL before its
    // end.
    EXPECT_EQ(n, (int)strlen(help));
    // The lower bound catches a help that has lost a large part of its rows; the upper one leaves
    // room for the terminator, so at most 20479 characters may be used.
    EXPECT_GT(n, 17000);
    EXPECT_LT(n, 20480);
    std::string h(help);
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    // The first newline ends the title row, the second is the empty header row after it.
    EXPECT_EQ(h.rfind("hswcmd help:\n\n", 0), 0u);
    // A usage of 33 characters goes on a line of its own.
    EXPECT_NE(h.find("show vlan [vlan] cookie <number> \n" + std::string(33, ' ') +
                     "Show the VLAN list (or a given vlan)\n"),
              std::string::npos);
    // This usage has 23 characters and is padded with ten blanks to column 33, so its description
    // stays on the same line, unlike that of the 33-character usage above.
    EXPECT_NE(h.find("card update_level 0-255          Set the ESX Version Update level\n"), std::string::npos);
    // "pinst tables" is one keyword of its row, which the help shows as any.
    EXPECT_NE(h.find("dump qos pinst tables num|cookie <number> "), std::string::npos) << h;
    // The rendered text looks the same whether "pinst tables" is one keyword or two, so the row
    // itself has to be examined.
    bool one_keyword = false;
    // The handler is compared first on purpose: && then keeps strcmp away from rows with fewer
    // keywords, whose keywords[2] is null. A null keywords[4] proves that the row has four
    // keywords at most.
    for (int i = 0; qssnet_cmd_list[i].kind != QKCMD_END; i++)
        one_keyword |= qssnet_cmd_list[i].handler == qk_dump_qos_pinst_tbls_cmd &&
                       strcmp(qssnet_cmd_list[i].keywords[2], "pinst tables") == 0 && !qssnet_cmd_list[i].keywords[4];
    // One matching row is enough, because |= keeps a hit while the remaining rows are visited.
    EXPECT_TRUE(one_keyword);
    // So is the firewall entry's key after "ltl": the handler gets it all.
    one_keyword = false;
    // Here args must really be null: the whole key sits in the fifth keyword and nothing is left
    // over as argument text. The flag was reset just before, otherwise the hit of the first search
    // would make this one pass.
    for (int i = 0; qssnet_cmd_list[i].kind != QKCMD_END; i++)
        one_keyword |= qssnet_cmd_list[i].handler == qk_show_dfwflow_entry &&
                       strcmp(qssnet_cmd_list[i].keywords[3], "ltl") == 0 &&
                       strcmp(qssnet_cmd_list[i].keywords[4], "<ltl> sip <sip> dip <dip> sp <sp> dp <dp>") == 0 &&
                       !qssnet_cmd_list[i].keywords[5] && !qssnet_cmd_list[i].args;
    EXPECT_TRUE(one_keyword);
    EXPECT_NE(h.find("show dfw entry ltl <ltl> sip <sip> dip <dip> sp <sp> dp <dp>"), std::string::npos);
    // The show commands sort before the set section, which sorts by itself.
    size_t set = h.find("--- Set commands - be careful! ---\n");
    // An ASSERT, because the position is the yardstick for the checks below: npos is the largest
    // size_t, and any text found would then count as lying before it.
    ASSERT_NE(set, std::string::npos);
    // Text missing from the help also fails here, since find would return npos, which is never
    // less than set.
    EXPECT_LT(h.find("show vxlan-vteps bd-name"), set);
    // The blank after "card ip" keeps the search from matching "card ipv6". In the unsorted table
    // "clear acl debug stats" comes before "card ip", so this order can come only from the sort.
    EXPECT_LT(h.find("card ip "), h.find("clear acl debug stats"));
    // "dpa" is the last command of the table, yet it must appear between the "clear" and the "set"
    // commands.
    EXPECT_LT(h.find("clear acl debug stats"), h.find("dpa <command string>"));
    EXPECT_LT(h.find("dpa <command string>"), h.find("set card type"));
    // Under one sort of the whole table "card" would come before every "show" command; finding it
    // after the title shows that the sort does not cross that header. Missing text would pass this
    // line, but it already fails the first "card ip" check.
    EXPECT_GT(h.find("card ip "), set);
}

// Points the remote command line's globals at an empty buffer for each test and detaches them
// afterwards, so that a command's answer can be read from hsw_rcli_buffer. The globals are shared
// by the whole program, so a test that changes them relies on TearDown to put them back.
struct RemoteSink : ::testing::Test {
    // Also called by hand in the middle of a test to start again with an empty buffer, so it must
    // not depend on running only once.
    void SetUp() override
    {
        // Clearing the whole buffer, not just its first byte, leaves whatever is written next
        // terminated and lets a test take an empty first byte as "nothing written".
        memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
        // Starts at the beginning of the buffer; a test can compare the pointer with this position
        // to see that a command wrote nothing.
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_print_len = 0;
        hsw_rcli_more_output = 0;
        hsw_rcli_fromdpa = 1;
    }
    void TearDown() override
    {
        // Undoes the redirection for the tests that follow. The buffer's content and the two
        // counters are left as they are, because SetUp clears them.
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_fromdpa = 0;
    }
    // Runs one line against the main table and hands back the parser's result: 0 for the answered
    // command in the test below, -1 for those turned away.
    int run(const char *cmd)
    {
        // The parser gets a writable copy, not the string literal of the caller. Commands longer
        // than 255 characters are cut.
        char line[256];
        strncpy(line, cmd, sizeof line - 1);
        // strncpy writes no terminator when the command has 255 characters or more, and strlen
        // below would then run past the array.
        line[sizeof line - 1] = '\0';
        // The length passed leaves out the terminator: 12 for "show ip lisp".
        return qkcmd_parse_single(qssnet_cmd_list, line, (int)strlen(line), 1);
    }
};

// Runs one permitted row, then rows that are not, and looks at three places: the result, the
// remote buffer and standard output.
TEST_F(RemoteSink, ARemoteRowAnswersInTheBufferAndANonRemoteRowAnswersEmpty)
{
    // The refusal notice goes to standard output and not to the buffer, so it has to be captured
    // to be checked.
    testing::internal::CaptureStdout();
    // No data path here: the configuration cannot be read.
    EXPECT_EQ(run("show ip lisp"), 0);
    // The failed read is reported in the answer's text only; the command's result is still 0.
    EXPECT_STREQ(hsw_rcli_buffer, "LISP Configuration:\nError retrieving LISP configuration\n");
    // Empties the buffer of the first answer, which would otherwise still begin with "L" and break
    // the empty-buffer checks below.
    SetUp();
    // Matches the "dpa" row with "help" as its argument; the row's remote_ok is 0, so its
    // handler's output must not reach the remote side.
    EXPECT_EQ(run("dpa help"), -1);
    EXPECT_EQ(run("card name x"), -1);
    EXPECT_EQ(hsw_rcli_buffer[0], '\0');
    // The write position has not moved either, so the refused commands did not even append an
    // empty text.
    EXPECT_EQ(hsw_rcli_buffer_ptr, hsw_rcli_buffer);
    // The plain "show" row has remote_ok 1 and still gives -1 with an empty buffer, so -1 alone
    // does not tell that a row was refused.
    EXPECT_EQ(run("show"), -1);
    EXPECT_EQ(hsw_rcli_buffer[0], '\0');
    // Ends the capture. The checks before it are all EXPECTs, since an ASSERT would return early
    // and leave standard output captured for later tests.
    std::string out = testing::internal::GetCapturedStdout();
    // The notice appears on the local side only; whoever sent the command remotely sees just the
    // -1 and an empty answer.
    EXPECT_NE(out.find("Cmd not permitted from DPA "), std::string::npos) << out;
}

}  // namespace
