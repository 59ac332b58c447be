// Port-security shows: the settings of every port (or of one bridge
// domain's ports) and the secure MAC lists of one domain, of a VLAN's or a
// bridge-domain name's domain, or of every domain.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_bd_info.h>
#include <hsw/qk_dpa_indirect.h>

#include "core/dpa_call.h"
#include "hsw_rcli.h"
#include "qk_byteorder.h"
#include "qk_cmd_l2_print.h"
#include "qk_cmd_security.h"

namespace {

enum : uint16_t {
    OP_GET_NEXT_BD_FT_ENTRY = 15,
    OP_GET_NEXT_VALID_PORT = 25,
    OP_GET_BD_INFO = 48,
    OP_GET_NEXT_HWBD = 619,
    OP_VLAN_LOOKUP_HWBD = 621,
    OP_GET_HWBD_FOR_BDNAME = 629,
};
constexpr uint8_t FTE_CP = 0x20;

// A domain lookup by a request record (operations 621 and 629): the
// domain, 0 when there is none.
uint32_t bd_lookup(uint16_t op, uint8_t *rec)
{
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, QK_BD_INFO_SIZE, &count) != 0)
        return 0;
    return qk_get_host32(rec + QK_BD_INFO_BD);
}

uint32_t bd_of_name(const char *args)
{
    uint8_t rec[QK_BD_INFO_SIZE] = {};
    char name[QK_BD_NAME_MAX + 1] = {};
    sscanf(args, "%128s", name);
    memcpy(rec + QK_BD_INFO_NAME, name, strlen(name));
    return bd_lookup(OP_GET_HWBD_FOR_BDNAME, rec);
}

// The secure entries of one domain: 0, or -1 when its record cannot be read.
int show_portsec_macs(uint32_t bd)
{
    uint8_t info[QK_BD_INFO_SIZE + 1] = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_GET_BD_INFO, bd, QK_DPA_FLAG_OUT, info, QK_BD_INFO_SIZE, &count) != 0) {
        hsw_rcli_printf("Unable to get BD info for BD %d\n", (int)bd);
        return -1;
    }
    const bool segment = qk_get_host16(info + QK_BD_INFO_SEG_FLAG) == 1;
    uint8_t mac[6] = {};
    bool first = true;
    for (;;) {
        uint8_t e[QK_MAC_ENTRY_SIZE] = {};
        uint32_t c1 = 1, c2 = 1;
        if (qk_dpa_call_indirect2(OP_GET_NEXT_BD_FT_ENTRY, bd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2, mac,
                                  sizeof mac, &c1, e, sizeof e, &c2) != 0)
            break;
        memcpy(mac, e + 16, 6);
        const uint8_t flags = e[22];
        if (!(flags & (QK_FTE_SECURE | FTE_CP)))
            continue;
        if (first) {
            char what[QK_BD_NAME_MAX + 16];
            if (segment)
                snprintf(what, sizeof what, "SEG %s", (const char *)info + QK_BD_INFO_NAME);
            else
                snprintf(what, sizeof what, "VLAN %d", qk_get_host16(info + QK_BD_INFO_VLAN));
            hsw_rcli_printf("HWBD %d[%s]'s Secure MAC list:\n", (int)bd, what);
            hsw_rcli_printf("    %7.7s MAC              LTL             timeout\n",
                            (flags & QK_FTE_SECURE) ? "Secure" : "cp");
            first = false;
        }
        uint32_t ltl = qk_get_host32(e);
        uint32_t svlan = qk_get_host32(e + 4);
        hsw_rcli_printf("    %02x:%02x:%02x:%02x:%02x:%02x     %5d        %9d ", mac[0], mac[1], mac[2], mac[3], mac[4],
                        mac[5], (int)ltl, (int)qk_get_mac_age(ltl, flags, qk_get_host32(e + 8), qk_get_host32(e + 12), 0));
        if (svlan)
            hsw_rcli_printf(" pvlan %5d ", (int)svlan);
        hsw_rcli_printf("\n");
    }
    return 0;
}

}  // namespace

int qk_show_portsec_stats(char *)
{
    qk_show_portsec_stats_header();
    for (uint32_t prev = 0xFFFFFFFFu, next = 0;; prev = next) {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_GET_NEXT_VALID_PORT, prev, QK_DPA_FLAG_OUT, &next, sizeof next, &count) != 0)
            break;
        qk_show_portsec_stats_row(next);
    }
    return 0;
}

int qk_show_portsec_stats_bd_name(char *args)
{
    if (!args || !*args) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    uint32_t bd = bd_of_name(args);
    if (bd == 0) {
        char name[QK_BD_NAME_MAX + 1] = {};
        sscanf(args, "%128s", name);
        hsw_rcli_printf("Unable to lookup HWBD for bd-name %s\n", name);
        return -1;
    }
    return qk_show_portsec_stats_bd(bd);
}

int qk_show_portsec_macs_vlan(char *args)
{
    if (!args || !*args)
        return -1;
    uint32_t vlan = (uint32_t)strtoul(args, nullptr, 0);
    uint8_t rec[QK_BD_INFO_SIZE] = {};
    qk_bd_info_vlan_request(rec, (uint16_t)vlan);
    uint32_t bd = bd_lookup(OP_VLAN_LOOKUP_HWBD, rec);
    if (bd == 0) {
        hsw_rcli_printf("Unable to lookup HWBD for vlan %d\n", (int)vlan);
        return -1;
    }
    return show_portsec_macs(bd);
}

int qk_show_portsec_macs_bd_name(char *args)
{
    if (!args || !*args) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    if (uint32_t bd = bd_of_name(args))
        return show_portsec_macs(bd);
    return 0;
}

int qk_show_portsec_macs_all(char *)
{
    uint32_t bd = 0;
    for (;;) {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_GET_NEXT_HWBD, bd, QK_DPA_FLAG_OUT, &bd, sizeof bd, &count) != 0 || bd == 0)
            break;
        show_portsec_macs(bd);
    }
    return 0;
}
