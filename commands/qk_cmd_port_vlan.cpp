// Port VLAN, segment and trunk tables: which VLANs or segments each port
// carries and in which state, the VLANs the platform programmed on each
// uplink, the ports' VLAN-to-segment mappings and the trunks' per-domain
// forwarding states.
#include "qk_cmd_port_vlan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_qssnet_port_info.h>

#include "bitset.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_addr.h"
#include "qk_cmd_bd.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_port_print.h"
#include "qk_platform.h"
#include "qk_byteorder.h"

namespace {

enum : uint16_t {
    OP_GET_QSSNET_PORT_INFO = 428,
    OP_GET_PORT_VLAN_LIST = 595,
    OP_GET_LTL_VLAN_VXLAN_FLAG = 753,
    OP_GET_VLAN_VXLAN_MAPPING = 754,
};
constexpr uint32_t QK_MAP_FORWARD_REF = 4;
constexpr uint32_t QK_UPLINK_FIRST = 18, QK_UPLINK_LAST = 49;
constexpr size_t ARGS_BUF = 240;
// Characters of one piece of a trunk's VLAN list.
constexpr size_t VLAN_PIECE = 127;
constexpr size_t PD_VLAN_TEXT = 511;

// The VLAN bitmap of operation 595.
struct qk_port_vlan_list {
    uint32_t size;
    uint8_t bits[512];
};
static_assert(sizeof(qk_port_vlan_list) == 516);

// Reads a trunk's allowed VLANs: false when the call fails.
bool vlan_list(uint32_t key, qk_port_vlan_list *list)
{
    memset(list, 0, sizeof *list);
    list->size = 512;
    uint32_t count = sizeof *list;
    if (qk_dpa_call_indirect1(OP_GET_PORT_VLAN_LIST, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, list, 0,
                              &count) != 0)
        return false;
    if (list->size != 512)
        qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__, "bmp4096_bitcount");
    return true;
}

const bitset *as_bitset(const qk_port_vlan_list *list) { return reinterpret_cast<const bitset *>(list); }

// The row of a trunk with its list cut in pieces of 127 characters; false
// (nothing printed) when the list is empty.
bool print_trunk_row(uint32_t ltl, const char *cpm, const qk_cmd_port_info_t &p, uint32_t key)
{
    qk_port_vlan_list list;
    if (!vlan_list(key, &list) || bitset_bitcount(as_bitset(&list)) == 0)
        return false;
    char piece[VLAN_PIECE + 1];
    int done = 0;
    bitset_snprintf(piece, sizeof piece, as_bitset(&list), 1, &done);
    hsw_rcli_printf("%5u   %8s  %2s   %8u   %3s    %s\n", ltl, cpm, "T", p.native_vlan, "FWD", piece);
    while (!done) {
        bitset_snprintf(piece, sizeof piece, as_bitset(&list), 0, &done);
        if (!piece[0])
            break;
        hsw_rcli_printf("\t\t\t\t       %s\n", piece);
    }
    return true;
}

void cpm_column(const qk_cmd_port_info_t &p, char *cpm, size_t size)
{
    cpm[0] = '\0';
    if (p.ltl <= QK_PORT_INTERNAL_LAST)
        snprintf(cpm, size, "Internal");
    if (p.if_index != 0)
        snprintf_if_index_short(cpm, 16, (if_index_t)p.if_index);
}

int port_vlan_table(char *args, bool leaf)
{
    const bool remote = hsw_rcli_fromdpa != 0;
    uint32_t copy = QK_PORT_COPY_RESOLVED;
    bool internal = false;
    if (args && strncmp(args, "internal", 8) == 0) {
        internal = true;
    } else if (args && strncmp(args, "system", 6) == 0) {
        copy = QK_PORT_COPY_SYSTEM;
        internal = true;
    } else if (args && strncmp(args, "cpm", 3) == 0) {
        copy = QK_PORT_COPY_CPM;
        internal = true;
    }
    int32_t cookie = remote && args ? qk_get_ltl_cookie_frm_args(args) : -1;
    if (cookie == -1) {
        if (leaf) {
            hsw_rcli_printf("                          Native  VLAN   Allowed Encap   VLAN/\n");
            hsw_rcli_printf("  LTL   CPM Port  Mode    VLAN    State* Vlans   Type    VNID\n");
        } else {
            hsw_rcli_printf("                          Native  VLAN   Allowed\n");
            hsw_rcli_printf("  LTL   CPM Port  Mode    VLAN    State* Vlans\n");
        }
    }
    int32_t prev = cookie;
    uint32_t ltl = 0;
    qk_cmd_port_info_t p;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (!qk_port_fetch(ltl, copy, &p)) {
            if (remote) {
                hsw_rcli_more_output = ltl;
                return 0;
            }
            continue;
        }
        if (qk_port_is_idle(&p) || p.seg_id != 0 || p.bd_trunk || (ltl <= QK_PORT_INTERNAL_LAST && !internal))
            continue;
        char cpm[32];
        cpm_column(p, cpm, sizeof cpm);
        if (p.mode == QK_PORT_MODE_TRUNK) {
            print_trunk_row(ltl, cpm, p, ltl | copy);
        } else {
            // An access port's list is its native VLAN.
            char list[16];
            snprintf(list, sizeof list, "%u", p.native_vlan);
            if (leaf)
                hsw_rcli_printf("%5u   %8s  %2s   %8u   %3s  %8s  %5s  %4u\n", ltl, cpm, "A", p.native_vlan,
                                p.cbl_state ? "FWD" : "BLK", list,
                                p.epg_encap == 1 ? "VLAN" : p.epg_encap == 2 ? "VXLAN" : "NONE", p.epg_vnid);
            else
                hsw_rcli_printf("%5u   %8s  %2s   %8u   %3s    %s\n", ltl, cpm, "A", p.native_vlan,
                                p.cbl_state ? "FWD" : "BLK", list);
        }
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    hsw_rcli_printf("\n* VLAN State: VLAN State represents the state of allowed vlans. \n");
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

// The per-domain forwarding states of a trunk on the rest of its line: each
// domain's VLAN (by_domain: its number) with a state other than 0.
void print_domain_states(uint32_t key, bool by_domain)
{
    for (uint32_t bd = 0; qk_bd_next(bd, &bd);) {
        qk_cmd_bd_info rec = {};
        if (qk_bd_get_info(bd, &rec) != 0)
            continue;
        uint16_t vlan = rec.vlan;
        if (by_domain) {
            vlan = (uint16_t)(bd & 0xFFFF);
        } else if (rec.seg_flag == 1 && (rec.encap == 0 || rec.vlan == 0)) {
            continue;
        }
        qk_port_cbl_rec c = {};
        c.vlan = vlan;
        if (dpa_qk_get_port_cbl_state(key, &c) == 0 && c.state != 0)
            hsw_rcli_printf(by_domain ? "BD(%d) cbl %d, " : "vlan(%d) cbl %d, ", (int)vlan, c.state);
    }
    hsw_rcli_printf("\n");
}

// The trunk walk from after prev: with a limit, the call ends after that many
// visited trunks that are not bridge-domain trunks, the cookie at the last.
int trunk_walk(uint32_t copy, int32_t prev, bool remote)
{
    uint32_t ltl = 0;
    int visited = 0;
    qk_cmd_port_info_t p;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        bool fetched = qk_port_fetch(ltl, copy, &p);
        if (fetched && p.bd_trunk)
            continue;
        if (fetched && p.mode == QK_PORT_MODE_TRUNK) {
            hsw_rcli_printf("Trunk port %d native_vlan %d CBL %d\n", (int)ltl, p.native_vlan, p.cbl_state);
            print_domain_states(ltl | copy, false);
        }
        if (remote && ++visited == 2) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

uint32_t copy_of(const char *word)
{
    if (word && strncmp(word, "priv", 4) == 0)
        return QK_PORT_COPY_SYSTEM;
    if (word && strncmp(word, "cpm", 3) == 0)
        return QK_PORT_COPY_CPM;
    return QK_PORT_COPY_RESOLVED;
}

}  // namespace

int qk_classic_port_vlan_table_dump(char *args) { return port_vlan_table(args, false); }

int qk_opflex_port_vlan_table_dump(char *args) { return port_vlan_table(args, true); }

int qk_port_vlan_table_dump(char *args)
{
    return qk_cmd_hsw_is_leaf_mode() ? qk_opflex_port_vlan_table_dump(args) : qk_classic_port_vlan_table_dump(args);
}

int qk_port_seg_table_dump(char *args)
{
    const bool remote = hsw_rcli_fromdpa != 0;
    int32_t prev = -1;
    if (remote && args) {
        if (!qk_cmd_number(args, "cookie", 1, INT32_MAX, &prev)) {
            hsw_rcli_printf("Invalid ltl\n");
            return -1;
        }
    } else {
        hsw_rcli_printf("                          Native  Seg\n");
        hsw_rcli_printf("  LTL   CPM Port  Mode    SegID   State   Hsw Port\n");
    }
    uint32_t ltl = 0;
    qk_cmd_port_info_t p;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p)) {
            if (remote) {
                hsw_rcli_more_output = ltl;
                return 0;
            }
            continue;
        }
        if (qk_port_is_idle(&p) || p.seg_id == 0 || ltl <= QK_PORT_INTERNAL_LAST)
            continue;
        char cpm[32] = "";
        if (p.if_index != 0)
            snprintf_if_index_short(cpm, 16, (if_index_t)p.if_index);
        hsw_rcli_printf("%5u   %8s  %2s   %8u   %3s     %s\n", ltl, cpm, "A", p.seg_id, p.cbl_state ? "FWD" : "BLK",
                        p.dev_name);
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

int qk_show_qssnet_port_vlan_table(char *args)
{
    const bool remote = hsw_rcli_fromdpa != 0;
    int32_t cookie = -1;
    if (remote && args && strncmp(args, "cookie", 6) == 0) {
        char *w = qk_find_next_arg(args);
        if (!w) {
            hsw_rcli_printf("Error : no cookie param received \n");
            return -1;
        }
        if (!qk_cmd_number(w, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, &cookie))
            return -1;
    }
    if (cookie == -1)
        hsw_rcli_printf("%-5s %8s %6s %18s %-12s %-s\n", "LTL", "Port", "DVport", "PG-Name", "Client-Name", "Vlans");
    uint32_t first = cookie == -1 ? QK_UPLINK_FIRST : (uint32_t)cookie + 1;
    for (uint32_t ltl = first; ltl <= QK_UPLINK_LAST; ltl++) {
        qk_qssnet_port_info rec = {};
        if (qk_port_call(OP_GET_QSSNET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, &rec, sizeof rec) != 0)
            continue;
        qk_port_vlan_list set = {};
        set.size = 512;
        bitset_from_bitarray(reinterpret_cast<bitset *>(&set), rec.vlans, 512);
        char vlans[PD_VLAN_TEXT + 1];
        int done = 0;
        bitset_snprintf(vlans, sizeof vlans, as_bitset(&set), 1, &done);
        char client[sizeof rec.name + 1] = {}, pg[sizeof rec.pg_name + 1] = {};
        memcpy(client, rec.name, sizeof rec.name);
        memcpy(pg, rec.pg_name, sizeof rec.pg_name);
        hsw_rcli_printf("%-5d %8d %6d %18s %-12s %-s\n", (int)rec.ltl, (int)rec.port_id, (int)rec.dv_port, pg, client,
                        vlans);
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

int qk_show_vlan_vxlan_mapping(char *args)
{
    const bool remote = hsw_rcli_fromdpa != 0;
    int32_t cookie = -1;
    if (args && !remote) {
        hsw_rcli_printf("Syntax Error\n");
        return -1;
    }
    if (args) {
        if (strlen(args) < 6 || strncmp(args, "cookie", 6) != 0) {
            hsw_rcli_printf("Syntax Error\n");
            return -1;
        }
        char *w = qk_find_next_arg(args);
        if (!w) {
            hsw_rcli_printf("Error : no cookie param received\n");
            return -1;
        }
        if (!qk_cmd_number(w, "cookie", 1, INT32_MAX, &cookie)) {
            hsw_rcli_printf("Invalid LTL\n");
            return -1;
        }
    }
    std::unique_ptr<uint8_t[]> info(new (std::nothrow) uint8_t[QK_PORT_INFO_SIZE]);
    if (!info) {
        hsw_rcli_printf("%s: malloc failed\n", "qk_show_vlan_vxlan_mapping");
        return -1;
    }
    if (cookie == -1) {
        hsw_rcli_printf("* -> Indicates forward-referenced BD\n");
        hsw_rcli_printf("LTL     CPM Port    VLAN      Segment\n");
        hsw_rcli_printf("--------------------------------------\n");
        cookie = 0;
    }
    int32_t prev = cookie;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        uint32_t flag = 0;
        if (qk_port_call(OP_GET_LTL_VLAN_VXLAN_FLAG, ltl, QK_DPA_FLAG_OUT, &flag, sizeof flag) != 0 || flag == 0)
            continue;
        hsw_rcli_printf("%d", (int)ltl);
        qk_cmd_port_info_t p;
        if (qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p) && p.if_index != 0) {
            char name[32] = "";
            snprintf_if_index_short(name, 16, (if_index_t)p.if_index);
            hsw_rcli_printf("%12s\n", name);
        } else {
            hsw_rcli_printf("\n");
        }
        for (uint32_t vlan = 1; vlan <= QK_VLAN_LIMIT; vlan++) {
            uint32_t v = vlan, c1 = 1, c2 = 1;
            qk_cmd_bd_info bd = {};
            uint32_t st = qk_dpa_call_indirect2(OP_GET_VLAN_VXLAN_MAPPING, ltl,
                                                QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2, &v, sizeof v, &c1,
                                                &bd, sizeof bd, &c2);
            bd.name[sizeof bd.name - 1] = '\0';
            if (st == 0)
                hsw_rcli_printf("%22d %12s\n", (int)vlan, bd.name);
            else if (st == QK_MAP_FORWARD_REF)
                hsw_rcli_printf("%22d %12s\n", (int)vlan, "*");
        }
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    hsw_rcli_printf("\n");
    return 0;
}

int qk_cmd_trunk_table_dump(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_trunk_fromdpa_table_dump(args);
    return trunk_walk(copy_of(args), -1, false);
}

int qk_trunk_fromdpa_table_dump(char *args)
{
    if (!args)
        return trunk_walk(QK_PORT_COPY_RESOLVED, -1, true);
    char text[ARGS_BUF];
    strncpy(text, args, ARGS_BUF - 1);
    text[ARGS_BUF - 1] = '\0';
    char *save = nullptr;
    char *w = strtok_r(text, " \n", &save);
    uint32_t copy = QK_PORT_COPY_RESOLVED;
    if (w && (strncmp(w, "priv", 4) == 0 || strncmp(w, "cpm", 3) == 0)) {
        copy = copy_of(w);
        w = strtok_r(nullptr, " \n", &save);
        if (!w)
            return trunk_walk(copy, -1, true);
    }
    if (!w || strncmp(w, "cookie", 6) != 0) {
        hsw_rcli_printf("Error : invalid param received \n");
        return -1;
    }
    char *n = strtok_r(nullptr, " \n", &save);
    if (!n) {
        hsw_rcli_printf("Error : no cookie param received \n");
        return -1;
    }
    int32_t cookie;
    if (!qk_cmd_number(n, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, &cookie))
        return -1;
    return trunk_walk(copy, cookie, true);
}

int qk_bd_trunk_table_dump(char *)
{
    int32_t prev = -1;
    uint32_t ltl = 0;
    qk_cmd_port_info_t p;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p) || p.mode != QK_PORT_MODE_TRUNK || !p.bd_trunk)
            continue;
        hsw_rcli_printf("BD Trunk port %d\n", (int)ltl);
        print_domain_states(ltl | QK_PORT_COPY_RESOLVED, true);
    }
    return 0;
}
