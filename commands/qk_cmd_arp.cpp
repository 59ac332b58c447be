// ARP and learnt-IP shows: the ARP cache of a VLAN, of every domain (two a
// call for the remote command line), of a named domain, the ports with ARP
// filtering on, and the addresses the data path has learnt (all, or a
// port's pairs).
#include "qk_cmd_arp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_byteorder.h"
#include "qk_cmd_bd.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"

namespace {

enum : uint16_t {
    OP_GET_PORT_INFO = 44,
    OP_ARP_GET_NEXT_ENTRY = 422,
    OP_IPDB_GET_NEXT_ENTRY = 433,
    OP_ARP_FILTER_GET_STATE = 913,
};
constexpr size_t ARGS_BUF = 240;
constexpr uint32_t ARP_ENTRY_LEN = 28, IPDB_ENTRY_LEN = 22;
constexpr uint32_t PORT_ARP_FILTER = 783;
constexpr uint32_t LTL_FIRST = 18, LTL_LAST = 1047;
constexpr int FILTER_PER_LINE = 10;

const char *const LEGEND = "Flags: D-Dynamic S-Static d-Delete s-Sticky\n       P-Proxy B-Public C-Create X-Exclusive";
const char *const LEGEND_BDNAME = "Flags: D-Dynamic S-Static d-Delete s-Sticky\nP-Proxy B-Public C-Create X-Exclusive";

struct flag_letter {
    uint16_t bit;
    char letter;
};
const flag_letter FLAG_LETTERS[] = {{0x01, 'd'}, {0x08, 'P'}, {0x10, 'B'}, {0x20, 'd'},
                                    {0x40, 'C'}, {0x80, 'X'}, {0x100, 's'}};

char *first_word(const char *args, char *text)
{
    if (!args)
        return nullptr;
    strncpy(text, args, ARGS_BUF - 1);
    text[ARGS_BUF - 1] = '\0';
    char *save = nullptr;
    return strtok_r(text, " \n", &save);
}

void flags_text(uint16_t flags, char *out, size_t size)
{
    size_t n = (size_t)snprintf(out, size, "%c ", (flags & 0x02) ? 'S' : 'D');
    for (const flag_letter &f : FLAG_LETTERS)
        if ((flags & f.bit) && n + 2 < size)
            n += (size_t)snprintf(out + n, size - n, "%c ", f.letter);
}

// The VLAN, or the segment id of a segment domain; keep when the record
// cannot be read.
uint32_t domain_column(uint32_t hwbd, uint32_t keep)
{
    qk_cmd_bd_info rec;
    if (qk_bd_get_info(hwbd, &rec) != 0)
        return keep;
    return rec.seg_flag == 1 ? rec.seg_id : rec.vlan;
}

void arp_header(const char *legend, const char *first, const char *expiry)
{
    hsw_rcli_printf("%s\n%-14s %-20s %-20s %-16s %s\n", legend, first, "IP Address", "MAC Address", "Flags", expiry);
}

}  // namespace

int qk_arp_dump_bd(uint32_t hwbd)
{
    uint32_t cursor = 0, column = 0;
    for (;;) {
        uint8_t e[ARP_ENTRY_LEN] = {};
        uint32_t c1 = 1, c2 = 1;
        uint32_t st = qk_dpa_call_indirect2(OP_ARP_GET_NEXT_ENTRY, hwbd,
                                            QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2, &cursor,
                                            sizeof cursor, &c1, e, sizeof e, &c2);
        if (st != 0)
            return (int)st;
        const uint32_t ip = qk_get_le32(e + 4);
        const uint16_t flags = (uint16_t)(e[8] | (e[9] << 8));
        char mac[20], ipt[16], ft[32];
        if (flags & 0x04)
            snprintf_mac_address(mac, sizeof mac, e + 10);
        else
            snprintf(mac, sizeof mac, "Incomplete");
        qk_format_ipv4(ip, ipt);
        flags_text(flags, ft, sizeof ft);
        column = domain_column(hwbd, column);
        hsw_rcli_printf("%-14u %-20s %-20s %-16s %-d\n", column, ipt, mac, ft, (int)qk_get_le32(e + 16));
        cursor = ip;
    }
}

int qk_show_arp_bd(char *args)
{
    char text[ARGS_BUF];
    char *w = first_word(args, text);
    if (!w)
        return -1;
    uint32_t vlan;
    if (!qk_cmd_number(w, "VLAN", 1, QK_VLAN_LIMIT, &vlan)) {
        hsw_rcli_printf("vlan %s is out of range \n", w);
        return -1;
    }
    qk_cmd_bd_info rec;
    if (qk_bd_lookup_vlan(vlan, &rec) != 0 || rec.hwbd == 0) {
        qkcmd_refusal("no bridge domain for VLAN %u", vlan);
        return -1;
    }
    arp_header(LEGEND, "VLAN", "Expiry (secs)");
    qk_arp_dump_bd(rec.hwbd);
    return 0;
}

int qk_show_arp_all(char *args)
{
    if (!hsw_rcli_fromdpa) {
        arp_header(LEGEND, "VLAN/SEGID", "Expiry");
        for (uint32_t bd = 0; qk_bd_next(bd, &bd);)
            qk_arp_dump_bd(bd);
        return 0;
    }
    char text[ARGS_BUF];
    char *w = first_word(args, text);
    uint32_t bd = 0;
    if (w && !qk_cmd_number(w, "cookie", 0, UINT32_MAX, &bd))
        return -1;
    if (bd == 0)
        arp_header(LEGEND, "VLAN/SEGID", "Expiry");
    for (int i = 0; i < 2; i++) {
        if (!qk_bd_next(bd, &bd)) {
            hsw_rcli_more_output = 0;
            return 0;
        }
        qk_arp_dump_bd(bd);
    }
    hsw_rcli_more_output = bd;
    return 0;
}

int qk_show_arp_bdname(char *args)
{
    char text[ARGS_BUF];
    char *w = first_word(args, text);
    if (!w) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    qk_cmd_bd_info rec;
    uint32_t bd = qk_bd_lookup_name(w, &rec);
    if (bd == 0) {
        hsw_rcli_printf("No BD found with name %s \n", w);
        return -1;
    }
    arp_header(LEGEND_BDNAME, "SEGID", "Expiry (secs)");
    qk_arp_dump_bd(bd);
    return 0;
}

int qk_show_arp_filter(char *)
{
    uint8_t state = 0;
    if (qk_port_call(OP_ARP_FILTER_GET_STATE, 0, QK_DPA_FLAG_OUT, &state, sizeof state) != 0) {
        hsw_rcli_printf("Couldn't get state\n");
        return 1;
    }
    if (state == 0)
        hsw_rcli_printf("ARP Filter is disabled\n");
    hsw_rcli_printf("ARP Filter LTLs: ");
    int on_line = 0;
    uint32_t ltl = 0;
    int32_t prev = -1;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        static uint8_t raw[QK_PORT_INFO_SIZE];
        memset(raw, 0, sizeof raw);
        if (qk_port_call(OP_GET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, raw, sizeof raw) != 0 || raw[PORT_ARP_FILTER] == 0)
            continue;
        hsw_rcli_printf(on_line ? ", %d" : "%d", (int)ltl);
        if (++on_line == FILTER_PER_LINE) {
            hsw_rcli_printf("\n%17s", "");
            on_line = 0;
        }
    }
    if (on_line != 0)
        hsw_rcli_printf("\n");
    hsw_rcli_more_output = 0;
    hsw_rcli_printf("\n");
    return 0;
}

int qk_show_learnt_ip(char *)
{
    hsw_rcli_printf("      IP Address LTL   VLAN    BD         MAC\n");
    hsw_rcli_printf("                     /SegID                  \n");
    uint8_t e[IPDB_ENTRY_LEN] = {};
    uint32_t column = 0;
    for (;;) {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_IPDB_GET_NEXT_ENTRY, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, e, sizeof e, &count) !=
            0)
            break;
        const uint32_t ip = qk_get_le32(e);
        if (ip == 0)
            break;
        const uint32_t hwbd = qk_get_le32(e + 12);
        column = domain_column(hwbd, column);
        char ipt[16], mac[20];
        qk_format_ipv4(ip, ipt);
        snprintf_mac_address(mac, sizeof mac, e + 16);
        hsw_rcli_printf("%16s %3d  %5d %5d %20s\n", ipt, (int)qk_get_le32(e + 4), (int)column, (int)hwbd, mac);
    }
    return 0;
}

int qk_show_learnt_ip_port(char *args)
{
    char text[ARGS_BUF];
    char *w = first_word(args, text);
    int32_t only = -1;
    if (w) {
        if (!qk_cmd_number(w, "LTL", LTL_FIRST, LTL_LAST, &only)) {
            hsw_rcli_printf("Invalid Param: LTL number must be between %d and %d inclusive.\n", (int)LTL_FIRST,
                            (int)LTL_LAST);
            return -1;
        }
    }
    hsw_rcli_printf("IP Learnt entries on POD:\n");
    hsw_rcli_printf("       LTL   VLAN/SegID     BD       IP Address\n");
    int printed = 0;
    uint32_t st = 0;
    auto one = [&](uint32_t ltl) {
        qk_ipdb_port_rec recs[QK_IPDB_PORT_RECS] = {};
        for (qk_ipdb_port_rec &r : recs)
            r.ltl = ltl;
        uint32_t count = sizeof recs;
        st = qk_show_get_port_data(recs, &count, &printed);
    };
    if (only >= 0) {
        one((uint32_t)only);
    } else {
        uint32_t ltl = 0;
        for (int32_t prev = -1; qk_port_next(prev, &ltl); prev = (int32_t)ltl)
            one(ltl);
    }
    if (!printed) {
        if (only >= 0)
            hsw_rcli_printf("No port table entries found in the POD for LTL %d\n", (int)only);
        else
            hsw_rcli_printf("No port table entries found in the POD\n");
    }
    return (int)st;
}
