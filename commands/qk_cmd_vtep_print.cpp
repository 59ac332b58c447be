#include "qk_cmd_vtep_print.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_port_info.h"
#include "qk_byteorder.h"

namespace {
constexpr uint16_t OP_GET_PC_INFO = 628;
constexpr uint32_t NO_SUB_GROUP = 32;
constexpr uint32_t SUB_GROUPS = 32, SG_MEMBERS = 8;
constexpr uint8_t VTEP_ACTIVE = 0x01;

// The channel entry (operation 628): member counts at 12, member LTLs at 780.
constexpr uint32_t PC_INFO_SIZE = 1804, PC_INFO_COUNT = 12, PC_INFO_MEMBERS = 780;
}  // namespace

void qk_display_vtep_table_dump(const qk_vtep_info *table)
{
    hsw_rcli_printf("VTEP IP         LTL          mac      \n");
    hsw_rcli_printf("=======================================\n");
    for (uint32_t i = 1; i < QK_VTEP_ENTRIES; i++) {
        const qk_vtep_info &v = table[i];
        if (v.vmk_ltl == 0)
            continue;
        char ip[20], mac[20];
        snprintf_ip_address(ip, sizeof ip, v.ip);
        snprintf_mac_address(mac, sizeof mac, v.mac);
        hsw_rcli_printf("%11s   %4d   %17s \n", ip, (int)v.vmk_ltl, mac);
    }
}

void qk_display_vmk_pnic_table_dump(const qk_vmk_pnic_info_t *table)
{
    hsw_rcli_printf("     VMK LTL          PNIC LTL  \n");
    hsw_rcli_printf("================================\n");
    for (uint32_t i = 0; i < QK_VMK_PNIC_ENTRIES; i++)
        if (table[i].vmk_ltl != 0)
            hsw_rcli_printf("%12d %12d  \n", (int)table[i].vmk_ltl, (int)table[i].pnic_ltl);
}

void qk_display_vtep_pnic_table_dump(const qk_vtep_info *table)
{
    hsw_rcli_printf("VMK LTL Pinned SGID PNIC LTL\n");
    hsw_rcli_printf("================================\n");
    for (uint32_t i = 1; i < QK_VTEP_ENTRIES; i++) {
        const qk_vtep_info &v = table[i];
        qk_cmd_port_info_t p;
        if (v.vmk_ltl == 0 || !qk_port_fetch(v.vmk_ltl, QK_PORT_COPY_RESOLVED, &p) || !(v.flags & VTEP_ACTIVE))
            continue;
        hsw_rcli_printf("%7d  ", (int)v.vmk_ltl);
        uint32_t sg = p.pinned_sub_grp_id;
        if (sg == NO_SUB_GROUP) {
            hsw_rcli_printf("%7s\n", "Not pinned");
            continue;
        }
        hsw_rcli_printf("%7u", sg);
        uint8_t pc[PC_INFO_SIZE] = {};
        if (sg >= SUB_GROUPS || qk_port_call(OP_GET_PC_INFO, 0, QK_DPA_FLAG_OUT, pc, sizeof pc) != 0)
            continue;
        uint32_t n = qk_get_le32(pc + (PC_INFO_COUNT + 4 * sg));
        for (uint32_t m = 0; m < n && m < SG_MEMBERS; m++)
            hsw_rcli_printf("%8d\n", (int)qk_get_le32(pc + (PC_INFO_MEMBERS + 4 * (sg * SG_MEMBERS + m))));
    }
}

int qk_qwpa_vmk_get_pnic_ltl(const qk_vmk_pnic_info_t *table, uint32_t vmk_ltl)
{
    if (!table)
        return -1;
    for (uint32_t i = 0; i < QK_VMK_PNIC_ENTRIES; i++)
        if (table[i].vmk_ltl == vmk_ltl)
            return (int)(QK_FIRST_UPLINK_LTL + i);
    return -1;
}

int qk_vovad_is_vmknic(const qk_vtep_info *records, uint32_t ltl)
{
    for (uint32_t i = 0; i < QK_VTEP_ENTRIES - 1; i++)
        if (records[i].vmk_ltl == ltl)
            return 1;
    return 0;
}
