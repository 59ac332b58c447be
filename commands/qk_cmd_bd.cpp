// Bridge-domain and VLAN shows: one domain, the domain of a VLAN, segment id
// or name, or all of them, with member ports and multicast groups; the
// designated receivers; the VLAN check report.
#include "qk_cmd_bd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_igmp_print.h"
#include "qk_cmd_l2_print.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_port_print.h"
#include "qk_byteorder.h"
#include "qk_mactext.h"

namespace {

enum : uint16_t {
    OP_GET_NUMBER_OF_BDS = 2,
    OP_GET_BD_PORT_COUNT = 8,
    OP_GET_NEXT_BD_PORT = 9,
    OP_GET_NEXT_BD_FT_ENTRY = 15,
    OP_GET_BD_INFO = 48,
    OP_IPDB_GET_PORT_TABLE = 849,
    OP_GET_NUMBER_OF_VLANS = 617,
    OP_GET_NEXT_VLAN = 618,
    OP_GET_NEXT_HWBD = 619,
    OP_VLAN_LOOKUP_HWBD = 621,
    OP_GET_HWBD_FOR_SWBD = 623,
    OP_GET_NEXT_VLAN_V4_GROUP = 627,
    OP_GET_HWBD_FOR_BDNAME = 629,
    OP_GET_HWBD_FOR_SEGID = 630,
    OP_OPFLEX_NEXT_BD_EPG_INFO = 1018,
    OP_OPFLEX_NEXT_BD_EPG_PORT = 1019,
};

constexpr size_t ARGS_BUF = 240;
constexpr uint32_t QK_CMD_BD_NO_ENTRY = 4;  // the data path's "no such entry"

// An endpoint group of a domain (operations 1018 and 1019).
struct qk_bd_epg_rec {
    uint32_t context;  // encapsulation type in bits 24-31, VLAN or VNID below
    uint32_t ports;
    uint32_t cursor;
};
static_assert(sizeof(qk_bd_epg_rec) == 12);

uint32_t word_out(uint16_t op, uint32_t key, uint32_t *value)
{
    *value = 0;
    return qk_port_call(op, key, QK_DPA_FLAG_OUT, value, sizeof *value);
}

uint32_t lookup(uint16_t op, qk_cmd_bd_info *rec)
{
    return qk_port_call(op, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, rec, sizeof *rec);
}

int port_count(uint32_t hwbd)
{
    uint32_t n = 0;
    return word_out(OP_GET_BD_PORT_COUNT, hwbd, &n) == 0 ? (int)n : -1;
}

// The device name of a port's resolved record; "" when the fetch fails.
void port_name(uint32_t ltl, char *name)
{
    qk_cmd_port_info_t p;
    if (qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p))
        memcpy(name, p.dev_name, sizeof p.dev_name);
    else
        name[0] = '\0';
}

// Calls fn with each member port of a domain; the number of ports.
template <typename Fn>
int each_port(uint32_t hwbd, Fn fn)
{
    uint32_t cursor = 0xFFFFFFFFu;
    int n = 0;
    while (qk_port_call(OP_GET_NEXT_BD_PORT, hwbd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &cursor, sizeof cursor) == 0) {
        fn(cursor);
        n++;
    }
    return n;
}

// "  %5d  %s\n" per port, an empty line after every tenth and after a list
// whose length is not a multiple of ten.
void print_ports(uint32_t hwbd)
{
    int i = 0;
    each_port(hwbd, [&](uint32_t ltl) {
        char name[QK_PORT_DEV_NAME_SIZE + 1];
        port_name(ltl, name);
        hsw_rcli_printf("  %5d  %s\n", (int)ltl, name);
        if (++i % 10 == 0)
            hsw_rcli_printf("\n");
    });
    if (i % 10 != 0)
        hsw_rcli_printf("\n");
}

void print_mcast_groups(uint32_t vlan)
{
    int first = 1;
    uint32_t group = 0;
    while (qk_port_call(OP_GET_NEXT_VLAN_V4_GROUP, vlan, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &group, sizeof group) == 0 &&
           group != 0)
        qk_bd_vlan_mcast_group_dump(vlan, group, &first);
    qk_bd_vlan_mcast_group_dump(vlan, 0, &first);
    if (first == 0)
        hsw_rcli_printf("\n");
}

void ip_text(uint32_t address, char *text, size_t size)
{
    snprintf_ip_address(text, size, __builtin_bswap32(address));
}

// The segment-mode line with its option words and, for unicast, the DSNs.
void print_segment_mode(const qk_cmd_bd_info &bd, bool bgp)
{
    if (bd.seg_mode == 0)
        hsw_rcli_printf("Segment Mode: Multicast");
    else if (bd.seg_mode == 1)
        hsw_rcli_printf("Segment Mode: Unicast");
    if (bd.options & 0x01)
        hsw_rcli_printf(", Mac-Distribution");
    if (bd.options & 0x02)
        hsw_rcli_printf(", Local ARP Termination");
    if (bd.seg_mode == 1) {
        if (bgp)
            hsw_rcli_printf("\nVTEP DSN: %u , MAC DSN: %u,  BGP VTEP DSN: %u", bd.vtep_dsn, bd.mac_dsn, bd.bgp_vtep_dsn);
        else
            hsw_rcli_printf("\nVTEP DSN: %u , MAC DSN: %u", bd.vtep_dsn, bd.mac_dsn);
    }
    hsw_rcli_printf("\n");
}

// Resolves number (a VLAN when by_domain is 0) to a domain and its record:
// false with *st set, after printing the VLAN message (no such entry) or
// when the fetch failed.
bool resolve(uint32_t number, uint32_t by_domain, qk_cmd_bd_info *bd, uint32_t *st)
{
    *st = 0;
    uint32_t hwbd = number;
    if (!by_domain) {
        qk_cmd_bd_info look;
        if (qk_bd_lookup_vlan(number, &look) != 0) {
            hsw_rcli_printf("Can't find BD for VLAN %d\n", (int)number);
            *st = QK_CMD_BD_NO_ENTRY;
            return false;
        }
        hwbd = look.hwbd;
    }
    memset(bd, 0, sizeof *bd);
    *st = qk_bd_get_info(hwbd, bd);
    if (*st != 0)
        return false;
    bd->hwbd = hwbd;
    bd->name[sizeof bd->name - 1] = '\0';
    return true;
}

// The argument text split at blanks and newlines in a 240-byte copy: the
// number of words (at most two are kept).
int split_args(const char *args, char *text, char **w1, char **w2)
{
    *w1 = *w2 = nullptr;
    if (!args)
        return 0;
    strncpy(text, args, ARGS_BUF - 1);
    text[ARGS_BUF - 1] = '\0';
    int n = 0;
    char *save = nullptr;
    for (char *w = strtok_r(text, " \n", &save); w; w = strtok_r(nullptr, " \n", &save)) {
        if (n == 0)
            *w1 = w;
        else if (n == 1)
            *w2 = w;
        n++;
    }
    return n;
}

// A number word within [min, max]: false when refused (why goes with the
// command's failure).
bool number(const char *word, const char *what, int64_t min, int64_t max, uint32_t *out)
{
    return qk_cmd_number(word, what, min, max, out);
}

bool has_word(const char *args)
{
    char text[ARGS_BUF];
    char *w1, *w2;
    return split_args(args, text, &w1, &w2) > 0;
}

void invalid_bd(void) { hsw_rcli_printf("Invalid BD, BD has to be less than %d\n", (int)QK_BD_LIMIT); }
void invalid_vlan(void) { hsw_rcli_printf("Invalid VLAN, VLAN has to be less than %d\n", (int)QK_VLAN_LIMIT); }

void print_number_of_bds(void)
{
    uint32_t n = 0;
    if (word_out(OP_GET_NUMBER_OF_BDS, 0, &n) == 0)
        hsw_rcli_printf("Number of valid BDS: %d\n", (int)n);
}

// The domain of a software domain number 1-4095 printed with its designated
// receiver: -1 after the range message.
int dr_of_swbd(const char *word)
{
    uint32_t v;
    if (!number(word, "VLAN", 1, QK_VLAN_LIMIT, &v)) {
        char w[16];
        strncpy_until_space(w, sizeof w, word);
        hsw_rcli_printf("vlan %s is out of range \n", w);
        return -1;
    }
    qk_cmd_bd_info rec = {};
    rec.swbd = v;
    if (lookup(OP_GET_HWBD_FOR_SWBD, &rec) != 0) {
        qkcmd_refusal("no bridge domain for VLAN %u", v);
        return -1;
    }
    qk_bd_dump_dr(rec.hwbd);
    return 0;
}

// A segment id looked up and its domain printed: -1 after the range message.
int segment_of_word(const char *word)
{
    uint32_t id;
    if (!number(word, "segment ID", 1, QK_SEG_ID_MAX, &id)) {
        char w[16];
        strncpy_until_space(w, sizeof w, word);
        hsw_rcli_printf("Segment id %s is out of range \n", w);
        return -1;
    }
    qk_cmd_bd_info rec;
    uint32_t hwbd = qk_bd_lookup_segid(id, &rec);
    if (hwbd == 0) {
        qkcmd_refusal("no bridge domain for segment %u", id);
        return -1;
    }
    qk_bd_vlan_dump(hwbd, 1);
    return 0;
}

bool vlan_next(uint32_t prev, uint32_t *next)
{
    return word_out(OP_GET_NEXT_VLAN, prev, next) == 0 && *next != 0;
}

// A page of a table dump the data path's side asks for: with one word, the
// domain or VLAN it names and no page after; else the first after the
// cookie (the second word, 0 without one), whose number is the next
// cookie, or no page after the last.
int fromdpa_page(char *args, const char *what, uint32_t limit, void (*invalid)(void),
                 bool (*next_of)(uint32_t, uint32_t *), uint32_t by_domain)
{
    char text[ARGS_BUF];
    char *w1, *w2;
    const int n = split_args(args, text, &w1, &w2);
    uint32_t cookie = 0;
    if (n == 1) {
        hsw_rcli_more_output = 0;
        uint32_t id;
        if (!number(w1, what, 0, limit - 1, &id)) {
            invalid();
            return -1;
        }
        return qk_bd_vlan_dump(id, by_domain) == 0 ? 0 : -1;
    }
    if (n >= 2 && !number(w2, "cookie", 0, limit - 1, &cookie)) {
        invalid();
        return -1;
    }
    uint32_t next = 0;
    if (next_of(cookie, &next)) {
        qk_bd_vlan_dump(next, by_domain);
        hsw_rcli_more_output = next;
    } else {
        hsw_rcli_more_output = 0;
    }
    return 0;
}

// A page of a walk over the domains the data path's side asks for: with
// one word, `one` of it and no page after; else `each` of the domain after
// the cookie (the second word, 0 without one), whose number is the next
// cookie, or no page after the last.
int fromdpa_domain_page(char *args, int (*one)(const char *), int (*each)(uint32_t))
{
    char text[ARGS_BUF];
    char *w1, *w2;
    const int n = split_args(args, text, &w1, &w2);
    if (n == 1) {
        int rc = one(w1);
        hsw_rcli_more_output = 0;
        return rc;
    }
    uint32_t cookie = 0;
    if (n >= 2 && !number(w2, "cookie", 0, UINT32_MAX, &cookie))
        return -1;
    uint32_t next = 0;
    if (qk_bd_next(cookie, &next)) {
        each(next);
        hsw_rcli_more_output = next;
    } else {
        hsw_rcli_more_output = 0;
    }
    return 0;
}

// A domain's dump when it is a segment's.
int dump_if_segment(uint32_t bd)
{
    qk_cmd_bd_info rec = {};
    if (qk_bd_get_info(bd, &rec) == 0 && rec.seg_flag == 1)
        qk_bd_vlan_dump(bd, 1);
    return 0;
}

}  // namespace

uint32_t qk_bd_get_info(uint32_t hwbd, qk_cmd_bd_info *rec)
{
    return qk_port_call(OP_GET_BD_INFO, hwbd, QK_DPA_FLAG_OUT, rec, sizeof *rec);
}

bool qk_bd_next(uint32_t prev, uint32_t *next)
{
    return word_out(OP_GET_NEXT_HWBD, prev, next) == 0 && *next != 0;
}

uint32_t qk_bd_lookup_name(const char *name, qk_cmd_bd_info *rec)
{
    memset(rec, 0, sizeof *rec);
    strncpy(rec->name, name, sizeof rec->name);
    rec->reserved172 = 0;
    rec->name[sizeof rec->name - 1] = '\0';
    if (lookup(OP_GET_HWBD_FOR_BDNAME, rec) != 0)
        return 0;
    return rec->hwbd;
}

uint32_t qk_bd_lookup_segid(uint32_t seg_id, qk_cmd_bd_info *rec)
{
    memset(rec, 0, sizeof *rec);
    rec->seg_id = seg_id;
    if (lookup(OP_GET_HWBD_FOR_SEGID, rec) != 0)
        return 0;
    return rec->hwbd;
}

uint32_t qk_bd_lookup_vlan(uint32_t vlan, qk_cmd_bd_info *rec)
{
    memset(rec, 0, sizeof *rec);
    rec->vlan = (uint16_t)vlan;
    rec->vdc = 1;
    return lookup(OP_VLAN_LOOKUP_HWBD, rec);
}

int qk_bd_vlan_dump(uint32_t number, uint32_t by_domain)
{
    qk_cmd_bd_info bd;
    uint32_t st;
    if (!resolve(number, by_domain, &bd, &st))
        return (int)st;
    const int ports = port_count(bd.hwbd);
    const bool segment = bd.seg_flag == 1;
    if (!by_domain) {
        hsw_rcli_printf("VLAN %d, vdc %d, swbd %d, hwbd %d, %d ports\n", (int)number, bd.vdc, (int)bd.swbd,
                        (int)bd.hwbd, ports);
    } else if (segment) {
        char ip[20];
        ip_text(bd.seg_group, ip, sizeof ip);
        hsw_rcli_printf("BD %d, vdc %d, segment id %d, segment group IP %s, encap %s, vff_mode %s,swbd %d, VLAN %d, "
                        "%d ports, \"%s\"\n",
                        (int)bd.hwbd, bd.vdc, (int)bd.seg_id, ip, bd.encap ? "NATIVE" : "VXLAN",
                        bd.flood_mode ? "Proxy" : "Anycast", (int)bd.swbd, bd.vlan, ports, bd.name);
        print_segment_mode(bd, true);
    } else {
        hsw_rcli_printf("BD %d, vdc %d, vlan %d, swbd %d, %d ports, \"%s\"\n", (int)bd.hwbd, bd.vdc, bd.vlan,
                        (int)bd.swbd, ports, bd.name);
    }
    hsw_rcli_printf("\nPortlist:\n");
    print_ports(bd.hwbd);
    if (!by_domain)
        print_mcast_groups(number);
    else if (!segment)
        print_mcast_groups(bd.vlan);
    return 0;
}

int qk_opflex_bd_epg_dump(uint32_t number, uint32_t by_domain)
{
    qk_cmd_bd_info bd;
    uint32_t st;
    if (!resolve(number, by_domain, &bd, &st))
        return (int)st;
    const bool segment = bd.seg_flag == 1;
    if (!by_domain) {
        hsw_rcli_printf("VLAN %d, vdc %d, swbd %d, hwbd %d\n", (int)number, bd.vdc, (int)bd.swbd, (int)bd.hwbd);
    } else if (segment) {
        char ip[20];
        ip_text(bd.seg_group, ip, sizeof ip);
        hsw_rcli_printf("BD %d, vdc %d, segment id %d, segment group IP %s, swbd %d, \"%s\"\n", (int)bd.hwbd, bd.vdc,
                        (int)bd.seg_id, ip, (int)bd.swbd, bd.name);
        print_segment_mode(bd, false);
    } else {
        hsw_rcli_printf("BD %d, vdc %d, vlan %d, swbd %d, \"%s\"\n", (int)bd.hwbd, bd.vdc, bd.vlan, (int)bd.swbd,
                        bd.name);
    }
    qk_bd_epg_rec g = {0, 0, 0};
    int printed = 0;
    for (;;) {
        const uint32_t type = g.context >> 24;
        hsw_rcli_printf(type == 1 ? "Encap Type: VLAN, " : type == 2 ? "Encap Type: VXLAN, " : "Encap Type: 0, ");
        hsw_rcli_printf("VLAN/VNID: %d, ", (int)(g.context & 0xFFFFFF));
        hsw_rcli_printf("%d ports\n", (int)g.ports);
        hsw_rcli_printf("Portlist:\n");
        printed = 0;
        g.cursor = 0xFFFFFFFFu;
        while (qk_port_call(OP_OPFLEX_NEXT_BD_EPG_PORT, bd.hwbd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &g, sizeof g) ==
               0) {
            char name[QK_PORT_DEV_NAME_SIZE + 1];
            port_name(g.cursor, name);
            hsw_rcli_printf("  %5d  %s\n", (int)g.cursor, name);
            if (++printed % 10 == 0)
                hsw_rcli_printf("\n");
        }
        if (qk_port_call(OP_OPFLEX_NEXT_BD_EPG_INFO, bd.hwbd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &g, sizeof g) != 0)
            break;
    }
    if (printed % 10 != 0)
        hsw_rcli_printf("\n");
    if (!by_domain)
        print_mcast_groups(number);
    else if (!segment)
        print_mcast_groups(bd.vlan);
    return 0;
}

int qk_bd_dump_dr(uint32_t hwbd)
{
    qk_cmd_bd_info bd = {};
    uint32_t st = qk_bd_get_info(hwbd, &bd);
    if (st != 0)
        return (int)st;
    bd.name[sizeof bd.name - 1] = '\0';
    hsw_rcli_printf("BD %d, vdc %d, vlan %d, %d ports, DR %d, multi_uplinks %s\n", (int)hwbd, bd.vdc, bd.vlan,
                    port_count(hwbd), (int)bd.dr_ltl, bd.multi_uplinks ? "TRUE" : "FALSE");
    hsw_rcli_printf("Portlist:\n");
    int i = 0;
    each_port(hwbd, [&](uint32_t ltl) {
        char name[QK_PORT_DEV_NAME_SIZE + 1];
        port_name(ltl, name);
        hsw_rcli_printf("  %5d  %s %s\n", (int)ltl, ltl == bd.dr_ltl ? "DR" : "  ", name);
        if (++i % 10 == 0)
            hsw_rcli_printf("\n");
    });
    if (i % 10 != 0)
        hsw_rcli_printf("\n");
    return 0;
}

int qk_print_vlan(const char *prefix, uint32_t vlan, const uint8_t *local_mac, const uint8_t *primary_mac)
{
    hsw_rcli_printf("%s VLAN %d\n", prefix, (int)vlan);
    qk_cmd_bd_info look;
    if (qk_bd_lookup_vlan(vlan, &look) != 0) {
        hsw_rcli_printf("  FAIL  VLAN %d does not exist\n", (int)vlan);
        return -1;
    }
    const uint32_t hwbd = look.hwbd;
    hsw_rcli_printf("VLAN %d exists as BD %d and is enabled    OK\n", (int)vlan, (int)hwbd);
    hsw_rcli_printf("   Port  Name                  Mode    Admin Link  CBL\n");
    each_port(hwbd, [&](uint32_t ltl) {
        qk_cmd_port_info_t p;
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p)) {
            hsw_rcli_printf("  %5d   No Information Available\n", (int)ltl);
            return;
        }
        qk_port_cbl_rec rec = {};
        rec.vlan = (uint16_t)vlan;
        const uint8_t state = dpa_qk_get_port_cbl_state(ltl | QK_PORT_COPY_RESOLVED, &rec) == 0 ? rec.state : 255;
        hsw_rcli_printf("  %5d  %-20s  %-6s   %4s %4s  %3d\n", (int)ltl, p.dev_name,
                        p.mode == QK_PORT_MODE_TRUNK ? "Trunk" : "Access", p.admin_state == 1 ? "UP" : "DOWN",
                        p.link_state == 1 ? "UP" : "DOWN", state);
    });
    hsw_rcli_printf("\n");
    uint8_t mac[6] = {};
    int primary_ltl = -1;
    for (;;) {
        uint8_t e[QK_MAC_ENTRY_SIZE] = {};
        uint32_t c1 = 1, c2 = 1;
        if (qk_dpa_call_indirect2(OP_GET_NEXT_BD_FT_ENTRY, hwbd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2,
                                  mac, sizeof mac, &c1, e, sizeof e, &c2) != 0)
            break;
        const uint32_t ltl = qk_get_le32(e);
        const uint8_t *m = e + 16;
        const uint8_t flags = e[22];
        char name[QK_PORT_DEV_NAME_SIZE + 1] = "Unknown";
        qk_cmd_port_info_t p;
        if (qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p))
            memcpy(name, p.dev_name, sizeof p.dev_name);
        const char *note = "";
        if (memcmp(m, local_mac, 6) == 0)
            note = "HSW Local MAC";
        if (memcmp(m, primary_mac, 6) == 0) {
            note = "CPM Primary MAC";
            primary_ltl = (int)ltl;
        }
        hsw_rcli_printf("  %5d  %-9.9s  %s  %7.7s  %s\n", (int)ltl, name, qk_mac_str(m).s,
                        (flags & QK_FTE_PVLAN) ? "PVLAN" : (flags & QK_FTE_STATIC) ? "Static" : "Dynamic", note);
        memcpy(mac, m, sizeof mac);
    }
    print_ltl_found("HSW", 10);
    print_ltl_found("CPM Primary", primary_ltl);
    print_ltl_found("CPM Secondary", -1);
    return 0;
}

int qk_cmd_bd_table_dump(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_bd_fromdpa_table_dump(args);
    if (args && has_word(args)) {
        uint32_t bd;
        if (!number(args, "bridge domain", 0, QK_BD_LIMIT - 1, &bd)) {
            invalid_bd();
            return -1;
        }
        return qk_bd_vlan_dump(bd, 1) == 0 ? 0 : -1;
    }
    print_number_of_bds();
    const bool leaf = qk_cmd_hsw_is_leaf_mode() != 0;
    for (uint32_t bd = 0; qk_bd_next(bd, &bd);) {
        if (leaf)
            qk_opflex_bd_epg_dump(bd, 1);
        else
            qk_bd_vlan_dump(bd, 1);
    }
    return 0;
}

int qk_bd_fromdpa_table_dump(char *args)
{
    return fromdpa_page(args, "bridge domain", QK_BD_LIMIT, invalid_bd, qk_bd_next, 1);
}

int qk_vlan_list_dump(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_vlan_fromdpa_list_dump(args);
    if (args && has_word(args)) {
        uint32_t vlan;
        if (!number(args, "VLAN", 0, QK_VLAN_LIMIT - 1, &vlan)) {
            invalid_vlan();
            return -1;
        }
        return qk_bd_vlan_dump(vlan, 0) == 0 ? 0 : -1;
    }
    uint32_t n = 0;
    if (word_out(OP_GET_NUMBER_OF_VLANS, 0, &n) == 0)
        hsw_rcli_printf("Number of valid VLANs: %d\n", (int)n);
    uint32_t vlan = 0;
    while (word_out(OP_GET_NEXT_VLAN, vlan, &vlan) == 0 && vlan != 0)
        qk_bd_vlan_dump(vlan, 0);
    return 0;
}

int qk_vlan_fromdpa_list_dump(char *args)
{
    return fromdpa_page(args, "VLAN", QK_VLAN_LIMIT, invalid_vlan, vlan_next, 0);
}

int qk_bd_table_dump_bdname(char *args)
{
    char text[ARGS_BUF];
    char *w1, *w2;
    // A text of blanks has no name to look up: the same answer as none.
    if (!args || split_args(args, text, &w1, &w2) == 0) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    qk_cmd_bd_info rec;
    uint32_t hwbd = qk_bd_lookup_name(w1, &rec);
    if (hwbd == 0) {
        hsw_rcli_printf("No BD found with name %s \n", w1);
        return -1;
    }
    return qk_bd_vlan_dump(hwbd, 1) == 0 ? 0 : -1;
}

int qk_segment_table_dump(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_segment_fromdpa_table_dump(args);
    char text[ARGS_BUF];
    char *w1, *w2;
    if (split_args(args, text, &w1, &w2) > 0)
        return segment_of_word(w1);
    print_number_of_bds();
    for (uint32_t bd = 0; qk_bd_next(bd, &bd);)
        dump_if_segment(bd);
    return 0;
}

int qk_segment_fromdpa_table_dump(char *args)
{
    return fromdpa_domain_page(args, segment_of_word, dump_if_segment);
}

int qk_bd_table_dump_dr(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_bd_fromdpa_table_dump_dr(args);
    char text[ARGS_BUF];
    char *w1, *w2;
    if (split_args(args, text, &w1, &w2) > 0)
        return dr_of_swbd(w1);
    print_number_of_bds();
    for (uint32_t bd = 0; qk_bd_next(bd, &bd);)
        qk_bd_dump_dr(bd);
    return 0;
}

int qk_bd_fromdpa_table_dump_dr(char *args)
{
    return fromdpa_domain_page(args, dr_of_swbd, qk_bd_dump_dr);
}

uint32_t qk_show_get_port_data(qk_ipdb_port_rec *entries, uint32_t *count, int *printed)
{
    const uint32_t st = qk_dpa_call_indirect1(OP_IPDB_GET_PORT_TABLE, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT,
                                              entries, 0, count);
    for (uint32_t i = 0; i < QK_IPDB_PORT_RECS && entries[i].ip_addr != 0; i++) {
        qk_cmd_bd_info rec;
        if (qk_bd_get_info(entries[i].bd, &rec) != 0)
            continue;
        char ip[16];
        qk_format_ipv4(entries[i].ip_addr, ip);
        hsw_rcli_printf("%10d %11d %7d %16s\n", (int)entries[i].ltl, rec.seg_flag == 1 ? (int)rec.seg_id : (int)rec.vlan,
                        (int)entries[i].bd, ip);
        *printed = 1;
    }
    return st;
}
