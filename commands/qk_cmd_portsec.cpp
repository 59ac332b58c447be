// Port-security shows: the settings of every port (or of one bridge
// domain's ports), the secure MAC lists of one domain, of a VLAN's or a
// bridge-domain name's domain, or of every domain, and the port-security
// and private-VLAN view of every port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_bd_info.h>
#include <hsw/qk_dpa_indirect.h>

#include "bitset.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_byteorder.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_l2_print.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_security.h"
#include "qk_mactext.h"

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

}  // namespace

int qk_show_portsec_macs(uint32_t bd)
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
        hsw_rcli_printf("    %s     %5d        %9d ", qk_mac_str(mac).s, (int)ltl, (int)qk_get_mac_age(ltl, flags,
                        qk_get_host32(e + 8), qk_get_host32(e + 12), 0));
        if (svlan)
            hsw_rcli_printf(" pvlan %5d ", (int)svlan);
        hsw_rcli_printf("\n");
    }
    return 0;
}

int qk_show_portsec_stats(char *)
{
    qk_show_portsec_stats_header();
    for (uint32_t prev = 0xFFFFFFFFu, next = 0;; prev = next) {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_GET_NEXT_VALID_PORT, prev, QK_DPA_FLAG_OUT, &next, sizeof next, &count) != 0)
            break;
        qk_show_portsec_stats_row(next, false);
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
    uint32_t vlan;
    if (!qk_cmd_number(args, "VLAN", 1, 4095, &vlan))
        return -1;
    uint8_t rec[QK_BD_INFO_SIZE] = {};
    qk_bd_info_vlan_request(rec, (uint16_t)vlan);
    uint32_t bd = bd_lookup(OP_VLAN_LOOKUP_HWBD, rec);
    if (bd == 0) {
        hsw_rcli_printf("Unable to lookup HWBD for vlan %d\n", (int)vlan);
        return -1;
    }
    return qk_show_portsec_macs(bd);
}

int qk_show_portsec_macs_bd_name(char *args)
{
    if (!args || !*args) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    if (uint32_t bd = bd_of_name(args))
        return qk_show_portsec_macs(bd);
    return 0;
}

int qk_show_portsec_macs_all(char *)
{
    uint32_t bd = 0;
    for (;;) {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_GET_NEXT_HWBD, bd, QK_DPA_FLAG_OUT, &bd, sizeof bd, &count) != 0 || bd == 0)
            break;
        qk_show_portsec_macs(bd);
    }
    return 0;
}

// --- show port security ---------------------------------------------------

namespace {

constexpr uint16_t OP_GET_PVLAN_PROMISCUOUS_TABLE = 165, OP_GET_PORT_SEC_INFO = 222;
constexpr uint32_t PSEC_INFO_FLAGS = 80;
constexpr uint8_t PSEC_INFO_ENABLED = 0x01;
constexpr uint32_t PVLAN_ISOLATED = 4, PVLAN_COMMUNITY = 5;
constexpr size_t PSEC_TABLE_RANGES_MAX = 63;

// A 4,096-bit VLAN set as the bitset readers take it.
struct vlan_bitset {
    uint32_t size = 512;
    uint8_t bits[512] = {};
};
static_assert(sizeof(vlan_bitset) == 516);

void vlan_ranges(const vlan_bitset &set, char *out, size_t size)
{
    int done = 0;
    out[0] = '\0';
    bitset_snprintf(out, size, reinterpret_cast<const bitset *>(&set), 1, &done);
}

const char *port_sec_on(uint32_t ltl)
{
    uint8_t psec[QK_PORT_SEC_INFO_SIZE] = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_GET_PORT_SEC_INFO, ltl | QK_PORT_COPY_RESOLVED, QK_DPA_FLAG_OUT, psec,
                              sizeof psec, &count) == 0 &&
        (psec[PSEC_INFO_FLAGS] & PSEC_INFO_ENABLED))
        return "ON";
    return " ";
}

void trunk_group_row(uint32_t ltl, const char *cpm, const char *ps, uint32_t primary, const vlan_bitset &secs)
{
    char p[16], s[PSEC_TABLE_RANGES_MAX + 1];
    snprintf(p, sizeof p, "%d", (int)primary);
    vlan_ranges(secs, s, sizeof s);
    hsw_rcli_printf("%5u   %8s  %s %3s  %6s  %4s  %s\n", ltl, cpm, "T", "(P)", ps, p, s);
}

// A trunk's rows: its secondary VLANs grouped by the primary they map to,
// over the domains in order.
void trunk_rows(uint32_t ltl, const char *cpm, const char *ps)
{
    vlan_bitset secs;
    uint32_t group = 0;
    bool any = false;
    for (uint32_t bd = 0;;) {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_GET_NEXT_HWBD, bd, QK_DPA_FLAG_OUT, &bd, sizeof bd, &count) != 0 || bd == 0)
            break;
        uint8_t info[QK_BD_INFO_SIZE] = {};
        count = 1;
        if (qk_dpa_call_indirect1(OP_GET_BD_INFO, bd, QK_DPA_FLAG_OUT, info, QK_BD_INFO_SIZE, &count) != 0 ||
            qk_get_host16(info + QK_BD_INFO_SEG_FLAG) == 1)
            continue;
        uint16_t vlan = qk_get_host16(info + QK_BD_INFO_VLAN);
        uint16_t req[2] = {0, vlan};  // mapped VLAN out, VLAN in
        count = 1;
        if (qk_dpa_call_indirect1(OP_GET_PVLAN_PROMISCUOUS_TABLE, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, req,
                                  sizeof req, &count) != 0 ||
            req[0] == vlan)
            continue;
        if (any && req[0] != group) {
            trunk_group_row(ltl, cpm, ps, group, secs);
            secs = vlan_bitset{};
        }
        group = req[0];
        any = true;
        bitset_set_bit(reinterpret_cast<bitset *>(&secs), vlan);
    }
    if (any)
        trunk_group_row(ltl, cpm, ps, group, secs);
    else
        hsw_rcli_printf("%5u   %8s  %s %3s  %6s  %4s  %s\n", ltl, cpm, "T", " ", ps, "", "");
}

void port_security_row(const qk_cmd_port_info_t &p)
{
    char cpm[32] = "";
    if (p.ltl <= QK_PORT_INTERNAL_LAST)
        snprintf(cpm, sizeof cpm, "Internal");
    if (p.if_index != 0)
        snprintf_if_index_short(cpm, 16, (if_index_t)p.if_index);
    const char *ps = port_sec_on(p.ltl);
    char primary[16], svlan[PSEC_TABLE_RANGES_MAX + 1] = "";
    snprintf(primary, sizeof primary, "%d", (int)p.pvlan_primary);
    switch (p.mode) {
    case QK_PORT_MODE_PV_HOST:
        if (p.pvlan_type == PVLAN_COMMUNITY)
            snprintf(svlan, sizeof svlan, "%d (C)", (int)p.pvlan_secondary);
        else if (p.pvlan_type == PVLAN_ISOLATED)
            snprintf(svlan, sizeof svlan, "%d (I)", (int)p.pvlan_secondary);
        hsw_rcli_printf("%5u   %8s  %s %3s  %6s  %4s  %s\n", p.ltl, cpm, "A", " ", ps, primary, svlan);
        break;
    case QK_PORT_MODE_PV_PROM: {
        vlan_bitset set;
        set.size = p.vlan_size;
        memcpy(set.bits, p.vlan_bits, sizeof set.bits);
        if (set.size == sizeof set.bits)
            vlan_ranges(set, svlan, sizeof svlan);
        hsw_rcli_printf("%5u   %8s  %s %3s  %6s %4s  %s\n", p.ltl, cpm, "A", "(P)", ps, primary, svlan);
        break;
    }
    case QK_PORT_MODE_TRUNK: trunk_rows(p.ltl, cpm, ps); break;
    default: hsw_rcli_printf("%5u   %8s  %s %3s  %6s  %4s  %s\n", p.ltl, cpm, "A", " ", ps, "", ""); break;
    }
}

}  // namespace

int qk_port_security_table_dump(char *args)
{
    const bool internal = args && strncmp(args, "internal", 8) == 0;
    const bool remote = hsw_rcli_fromdpa == 1;
    const int32_t cookie = remote && args ? qk_get_ltl_cookie_frm_args(args) : -1;
    if (cookie == -1)
        hsw_rcli_printf("  *T = Trunk \n  *A = Access \n  *P = Promiscous \n  *I = Isolated \n  *C = Community \n"
                        "  LTL   CPM Port  Mode  PortSec  PVLAN  SVLAN\n");
    qk_cmd_port_info_t info;
    uint32_t ltl = 0;
    for (int32_t prev = cookie; qk_port_next(prev, &ltl); prev = (int32_t)ltl) {
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &info)) {
            if (remote) {
                hsw_rcli_more_output = ltl;
                return 0;
            }
            continue;
        }
        if (qk_port_is_idle(&info) || (ltl <= QK_PORT_INTERNAL_LAST && !internal))
            continue;
        port_security_row(info);
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}
