// Debug dumps of the bridge domains and their MAC tables, and the domains'
// consistency check, for the data path's command file.
#include <cstdlib>
#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "bridge/qk_mac_table.h"
#include "cmdfile/qk_cmdfile.h"
#include "channel/qk_pc_table.h"
#include "ltl/qk_pixmtable.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "uplink/qk_inband.h"

namespace {

#define OUT(...) qk_port_dump_printf(__VA_ARGS__)

template <typename F> void each_bd(F f)
{
    uint32_t hwbd = 0, next = 0;
    while (qk_get_next_hwbd(hwbd, &next) == 0 && next != 0) {
        f(next);
        hwbd = next;
    }
}

void qk_bd_dump(uint32_t hwbd)
{
    qk_bd_info info{};
    uint32_t count = 0;
    if (qk_get_bd_info(hwbd, &info) != 0 || qk_get_bd_port_count(hwbd, &count) != 0)
        return;
    OUT("BD %d, vdc %d, vlan %d, %d ports\n\n", (int)hwbd, (int)info.vdc, (int)info.vlan, (int)count);
    OUT("Portlist:\n\n");
    uint32_t cursor = 0, n = 0;
    while (qk_get_next_bd_port(hwbd, &cursor) == 0) {
        OUT("  %5d\n\n", (int)cursor);
        if (++n % 10 == 0)
            OUT("\n\n");
    }
    if (n % 10 != 0)
        OUT("\n\n");
    OUT("Multicast Group Table:\n\n");
    uint32_t group = 0;
    while (qk_get_next_vlan_v4_group(info.vlan, &group) == 0 && group != 0) {
        uint32_t ltl = 0;
        if (qk_l2mcast_group_ltl(info.vlan, group, &ltl) == 0 && ltl != 0) {
            OUT("Group %d.%d.%d.%d Multicast LTL %d \n\n", (int)(group >> 24), (int)((group >> 16) & 255),
                (int)((group >> 8) & 255), (int)(group & 255), (int)ltl);
            for (uint32_t m = qk_pixm_next_list_entry(ltl, 0, 0); m != 0; m = qk_pixm_next_list_entry(ltl, m, 0))
                OUT("    %d\n\n", (int)m);
        } else {
            QK_PTBL_DBG("Group %d.%d.%d.%d LTL Unknown", (int)(group >> 24), (int)((group >> 16) & 255),
                        (int)((group >> 8) & 255), (int)(group & 255));
        }
    }
}

void l2_table_dump(uint32_t bd)
{
    uint32_t max = 0, cnt = 0, timeout = 0;
    if (qk_get_bd_ft_entry_max(bd, &max) != 0 || qk_get_bd_ft_entry_count(bd, &cnt) != 0 ||
        qk_get_bd_ft_timeout(bd, &timeout) != 0)
        return;
    OUT("Bridge domain %d brtmax %d, brtcnt %d, timeout %d\n\n", (int)bd, (int)max, (int)cnt, (int)timeout);
    QK_PTBL_DBG("qk_l2_table_dump");
    uint8_t mac[6] = {};
    qk_fte fte{};
    while (qk_get_next_bd_ft_entry(bd, mac, &fte) == 0) {
        const char *kind = (fte.flags & 4) ? "PVLAN" : (fte.flags & 1) ? "Static" : "Dynamic";
        OUT("    %7.7s MAC %s  LTL %5d pvlan %5d \n\n", kind, qk_mac_str(fte.mac).s, (int)fte.ltl, (int)fte.svlan);
        memcpy(mac, fte.mac, 6);
    }
}

}  // namespace

uint32_t qk_bd_table_dump(const char *)
{
    uint32_t n = 0;
    if (qk_get_number_of_bds(0, &n) == 0)
        OUT("Number of valid BDS: %d\n\n", (int)n);
    each_bd(qk_bd_dump);
    return QK_PT_OK;
}

uint32_t qk_l2_table_dump_bd(const char *arg)
{
    if (!arg)
        return (uint32_t)-1;
    l2_table_dump((uint16_t)strtoul(arg, nullptr, 0));
    return QK_PT_OK;
}

uint32_t qk_l2_table_dump_all(const char *)
{
    each_bd(l2_table_dump);
    return QK_PT_OK;
}

uint32_t qk_ccheck_bd(const char *)
{
    OUT("Running consistency checker on BDs\n\n");
    uint32_t n = 0;
    if (qk_get_number_of_bds(0, &n) == 0)
        OUT("Number of valid BDS: %d\n\n", (int)n);
    each_bd([](uint32_t hwbd) {
        qk_bd_info info{};
        uint8_t flags = 0;
        if (qk_get_bd_info(hwbd, &info) != 0 || qk_get_bd_flag(hwbd, &flags) != 0)
            return;
        OUT("BD         : %4d,  Creator: %6s, %6s\n\n", (int)hwbd, (flags & QK_BD_FLAG_PRIV) ? "PRIV" : "    ",
            (flags & QK_BD_FLAG_CP) ? "CP  " : "    ");
    });
    return QK_PT_OK;
}

const qk_dump_cmd_t qk_port_dump_cmds[] = {
    {{"dump", "l2", "all"}, nullptr, "Dump the L2 table", qk_l2_table_dump_all},
    {{"dump", "l2", nullptr}, "<bd-number>", "Dump the L2 table", qk_l2_table_dump_bd},
    {{"dump", "card", nullptr}, nullptr, "Dump the card's global info", qk_card_dump},
    {{"dump", "port", nullptr}, "<priv|dpa|cp>", "Dump the port table", qk_port_table_dump},
    {{"dump", "pc", nullptr}, nullptr, "Dump the port channel table", qk_pc_table_dump},
    {{"dump", "portmac", nullptr}, nullptr, "Dump the port table MAC entries", qk_port_table_mac_dump},
    {{"dump", "trunk", nullptr}, "<priv|dpa|cp>)", "Dump the trunk ports in the port table", qk_trunk_table_dump},
    {{"dump", "bd", nullptr}, nullptr, "Dump the BD table", qk_bd_table_dump},
    {{"dump", "datapath", nullptr}, nullptr, "Dump the data path stats", qk_datapath_print_stats},
    {{"dump", "stats", nullptr}, nullptr, "Dump port stats", qk_porttable_print_stats},
    {{"dump", "inband", nullptr}, nullptr, "Dump the Inband MAC table", qk_inband_list_mac_table},
    {{"ccheck", "port", nullptr}, nullptr, "Consistency checker on QK ports", qk_ccheck_port},
    {{"ccheck", "bd", nullptr}, nullptr, "Consistency checker on QK BDs", qk_ccheck_bd},
};
const uint32_t qk_port_dump_cmd_count = sizeof qk_port_dump_cmds / sizeof qk_port_dump_cmds[0];
