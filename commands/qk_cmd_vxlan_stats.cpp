// VXLAN statistics shows: a summary row per port, every port's or one
// port's counter block, and a VXLAN interface's blocks per segment domain
// (one domain, every domain, or a named one). The remote command line gets
// two summary rows, one block or one interface-and-domain pair a call.
#include "qk_cmd_vxlan_stats.h"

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
    OP_GET_NEXT_L2LISP_XFACE = 613,
    OP_L2LISP_GET_PORT_STATS = 615,
    OP_L2LISP_GET_PORT_BD_STATS = 636,
    OP_CARD_GET_TYPE = 815,
};
constexpr uint32_t CARD_TYPE_QZGW = 244;
constexpr uint32_t FIRST_CHANNEL_LTL = 1040, LAST_CHANNEL_LTL = 1047;
constexpr size_t WORK_BUF = 240;

bool port_block(uint32_t ltl, uint8_t *b)
{
    memset(b, 0, QK_VXLAN_STATS_LEN);
    return qk_dpa_call_indirect_simple(OP_L2LISP_GET_PORT_STATS, ltl, QK_DPA_FLAG_OUT, b, QK_VXLAN_STATS_LEN) ==
           QK_DPA_STATUS_OK;
}

bool bd_block(uint32_t ltl, uint32_t hwbd, uint8_t *b)
{
    uint8_t in[4];
    qk_put_le32(in, hwbd);
    uint32_t c1 = 1, c2 = 1;
    memset(b, 0, QK_VXLAN_STATS_LEN);
    return qk_dpa_call_indirect2(OP_L2LISP_GET_PORT_BD_STATS, ltl,
                                 QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2, in, sizeof in, &c1, b,
                                 QK_VXLAN_STATS_LEN, &c2) == QK_DPA_STATUS_OK;
}

bool next_xface(uint32_t prev, uint32_t *next)
{
    uint8_t b[4] = {};
    if (qk_dpa_call_indirect_simple(OP_GET_NEXT_L2LISP_XFACE, prev, QK_DPA_FLAG_OUT, b, sizeof b) !=
        QK_DPA_STATUS_OK)
        return false;
    *next = qk_get_le32(b);
    return true;
}

uint32_t card_type(void)
{
    uint8_t b[4] = {};
    if (qk_dpa_call_indirect_simple(OP_CARD_GET_TYPE, 0, QK_DPA_FLAG_OUT, b, sizeof b) != QK_DPA_STATUS_OK)
        return 0;
    return qk_get_le32(b);
}

void bd_name(const qk_cmd_bd_info &bd, char *out)
{
    memcpy(out, bd.name, sizeof bd.name);
    out[sizeof bd.name] = 0;
}

// The cookie of a show without arguments of its own: 1 with it (0 for the
// first call), 0 after a refusal was printed.
int read_cookie(char *args, const char *zero_error, bool iface_part, uint32_t *cookie)
{
    *cookie = 0;
    if (!args || !*args)
        return 1;
    if (!hsw_rcli_fromdpa || strlen(args) < 6 || strncmp(args, "cookie", 6) != 0) {
        hsw_rcli_printf("Syntax Error\n");
        return 0;
    }
    char *w = qk_find_next_arg(args);
    if (!w) {
        hsw_rcli_printf("Error : no cookie param received\n");
        return 0;
    }
    if (!qk_cmd_number(w, "cookie", 0, UINT32_MAX, cookie)) {
        hsw_rcli_printf("%s\n", zero_error);
        return 0;
    }
    if (iface_part ? (*cookie >> 16) == 0 : *cookie == 0) {
        hsw_rcli_printf("%s\n", zero_error);
        return 0;
    }
    return 1;
}

// A domain that the per-domain walks list: a segment carried by VXLAN.
bool vxlan_segment(uint32_t hwbd, qk_cmd_bd_info *bd)
{
    return qk_bd_get_info(hwbd, bd) == 0 && bd->seg_flag == 1 && bd->encap == 0;
}

void print_pair(uint32_t ltl, const qk_cmd_bd_info &bd, uint32_t hwbd, const uint8_t *b)
{
    char name[sizeof bd.name + 1];
    bd_name(bd, name);
    hsw_rcli_printf("LTL %d BD-NAME %s HWBD %d:\n", (int)ltl, name, (int)hwbd);
    qk_vxlan_stats_dump(b);
    hsw_rcli_printf("\n\n");
}

}  // namespace

int qk_vxlan_stats_dump_ltl_bd_dpa_all(uint32_t ltl, char *rest)
{
    hsw_rcli_more_output = 0;
    uint32_t hwbd = 0;
    char *w = rest;
    while (w && (*w == ' ' || *w == '\n'))
        w++;
    if (w && *w) {
        size_t n = strcspn(w, " \n");
        if (n >= 6 && strncmp(w, "cookie", 6) != 0) {
            hsw_rcli_printf("Error: invalid parameter received\n");
            return -1;
        }
        if (char *num = qk_find_next_arg(w); num && !qk_cmd_number(num, "cookie", 0, UINT32_MAX, &hwbd)) {
            hsw_rcli_printf("Error: invalid parameter received\n");
            return -1;
        }
    }
    qk_cmd_bd_info bd;
    uint8_t b[QK_VXLAN_STATS_LEN];
    while (qk_bd_next(hwbd, &hwbd)) {
        if (!vxlan_segment(hwbd, &bd) || !bd_block(ltl, hwbd, b))
            continue;
        print_pair(ltl, bd, hwbd, b);
        hsw_rcli_more_output = hwbd;
        return 0;
    }
    return 0;
}

int qk_vxlan_stats_dump_ltl_bd_all(uint32_t ltl, char *rest)
{
    if (hsw_rcli_fromdpa)
        return qk_vxlan_stats_dump_ltl_bd_dpa_all(ltl, rest);
    qk_cmd_bd_info bd;
    uint8_t b[QK_VXLAN_STATS_LEN];
    uint32_t hwbd = 0;
    while (qk_bd_next(hwbd, &hwbd)) {
        if (vxlan_segment(hwbd, &bd) && bd_block(ltl, hwbd, b))
            print_pair(ltl, bd, hwbd, b);
    }
    return 0;
}

namespace {

void print_domain_block(uint32_t ltl, const qk_cmd_bd_info &bd, uint32_t hwbd)
{
    char name[sizeof bd.name + 1];
    bd_name(bd, name);
    hsw_rcli_printf("LTL %d BD-NAME %s HWBD %d:\n", (int)ltl, name, (int)hwbd);
    uint8_t b[QK_VXLAN_STATS_LEN];
    if (bd_block(ltl, hwbd, b))
        qk_vxlan_stats_dump(b);
    else
        hsw_rcli_printf("Stats not available\n");
}

}  // namespace

int qk_vxlan_stats_dump_ltl_bd_name(uint32_t ltl, const char *name)
{
    qk_cmd_bd_info bd;
    uint32_t hwbd = qk_bd_lookup_name(name, &bd);
    if (hwbd == 0) {
        hsw_rcli_printf("BD-name %s does not exist\n", name);
        qkcmd_refusal("no bridge domain named %s", name);
        return -1;
    }
    if (qk_bd_get_info(hwbd, &bd) != 0 || bd.seg_flag != 1) {
        qkcmd_refusal("bridge domain %s is not a segment", name);
        return -1;
    }
    if (bd.encap == 1) {
        hsw_rcli_printf("BD-NAME %s HWBD %d is not a vxlan segment\n", name, (int)hwbd);
        return -1;
    }
    print_domain_block(ltl, bd, hwbd);
    return 0;
}

int qk_vxlan_stats_dump_ltl_bd_num(uint32_t ltl, int hwbd)
{
    if (hwbd < 1 || hwbd > (int)QK_BD_LIMIT) {
        hsw_rcli_printf("Syntax Error: BD Number %d out of range\n", hwbd);
        return -1;
    }
    qk_cmd_bd_info bd;
    if (uint32_t st = qk_bd_get_info((uint32_t)hwbd, &bd))
        return (int)st;
    print_domain_block(ltl, bd, (uint32_t)hwbd);
    return 0;
}

void qk_vxlan_stats_dump(const uint8_t *b)
{
    qk_vxlan_port_stats s;
    memcpy(&s, b, sizeof s);
    hsw_rcli_printf("Unicast Encapsulations: %u\n", s.encap_ucast);
    hsw_rcli_printf("Multicast Encapsulations/HeadEnd Replications: %d\n", (int)s.encap_mcast);
    hsw_rcli_printf("Unicast Decapsulations: %d\n", (int)s.decap_ucast);
    hsw_rcli_printf("Multicast Decapsulations: %d\n", (int)s.decap_mcast);
    hsw_rcli_printf("IP Pre-fragmentations: %d\n", (int)s.prefrag);
    hsw_rcli_printf("TSO Processed Packets: %d\n", (int)s.tso);
    hsw_rcli_printf("ICMP Pkt Too Big msgs from upstream: %d\n", (int)s.icmp_too_big_rcvd);
    hsw_rcli_printf("ICMP Pkt Too Big msgs sent to VM: %d\n", (int)s.icmp_too_big_sent);
    hsw_rcli_printf("Packets generated by Head End Replication: %d\n", (int)s.repl);
    hsw_rcli_printf("Packets dropped during Head End Replication: %d\n", (int)s.repl_drops);
    hsw_rcli_printf("Drops: %d\n\n", (int)s.drops);
    static const char *const reasons[QK_VXLAN_DROP_REASONS] = {
        "MTU Exceeded: %s\n",
        "Generic Encap Fail: %s\n",
        "No VTEP for Encap: %s\n",
        "ARP Miss for Encap IP: %s\n",
        "VXLAN BD Error: %s\n",
        "Can't map packet: %s\n",
        "Generic Decap Fail: %s\n",
        "Encap source IP is one of ours: %s\n",
        "Unicast destination encap IP not ours: %s\n",
        "Segment BD Error: %s\n",
        "Dest Mcast IP not Segment Group IP: %s\n",
        "Mcast Pkt for non-0th VXLAN Interface: %s\n",
        "Pinning Failed on Decap: %s\n",
        "Can't get uplink MTU: %s\n",
        "TSO Processing Failure: %s\n",
        "PreFrag Processing Failure: %s\n",
        "Packets dropped in the fast path: %s\n",
        "QZGW: No VXLAN -> VLAN mapping found: %s\n",
        "QZGW: DMAC known in source BD - no need to bridge: %s\n",
        "QZGW: Not the active VXLAN Gateway: %s\n",
    };
    hsw_rcli_printf("Drop Info:\n");
    const uint32_t bits = s.drop_reasons;
    for (uint32_t i = 0; i < QK_VXLAN_DROP_REASONS; i++)
        hsw_rcli_printf(reasons[i], (bits >> i) & 1 ? "Y" : "N");
}

int qk_vxlan_stats_dump_all(char *args)
{
    uint32_t cookie = 0;
    if (!read_cookie(args, "Invalid LTL", false, &cookie))
        return -1;
    const bool remote = hsw_rcli_fromdpa != 0;
    const uint32_t type = card_type();
    if (cookie == 0) {
        hsw_rcli_printf("  LTL  Ucast   Mcast/Repl   Ucast   Mcast    Total\n");
        hsw_rcli_printf("       Encaps  Encaps       Decaps  Decaps   Drops\n");
    }
    int32_t prev = cookie == 0 ? 17 : (int32_t)cookie;
    uint32_t ltl = 0, seen = 0;
    uint8_t b[QK_VXLAN_STATS_LEN];
    while (qk_port_next(prev, &ltl)) {
        if (ltl <= (uint32_t)prev)  // the walk must move on
            break;
        prev = (int32_t)ltl;
        if (ltl >= FIRST_CHANNEL_LTL && ltl <= LAST_CHANNEL_LTL && type != CARD_TYPE_QZGW)
            continue;
        bool ok = port_block(ltl, b);
        qk_vxlan_port_stats st;
        memcpy(&st, b, sizeof st);
        if (ok && (st.encap_ucast | st.encap_mcast | st.decap_ucast | st.decap_mcast | st.drops) == 0)
            continue;
        if (ok)
            hsw_rcli_printf("%5d %7llu %12llu %7llu %7llu %7llu\n", (int)ltl, (unsigned long long)st.encap_ucast,
                            (unsigned long long)st.encap_mcast, (unsigned long long)st.decap_ucast,
                            (unsigned long long)st.decap_mcast, (unsigned long long)st.drops);
        if (remote && ++seen == 2) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    hsw_rcli_printf("\n");
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

int qk_vxlan_stats_dump_bd_all(char *args)
{
    uint32_t cookie = 0;
    if (!read_cookie(args, "Invalid param", true, &cookie))
        return -1;
    const bool remote = hsw_rcli_fromdpa != 0;
    uint32_t hwbd = cookie & 0xffff;
    uint32_t ltl = cookie == 0 ? 0xffffffffu : cookie >> 16;
    bool have_ltl = cookie != 0;
    if (!have_ltl)
        have_ltl = next_xface(ltl, &ltl);
    qk_cmd_bd_info bd;
    uint8_t b[QK_VXLAN_STATS_LEN];
    while (have_ltl) {
        if (!qk_bd_next(hwbd, &hwbd)) {
            hwbd = 0;
            have_ltl = next_xface(ltl, &ltl);
            continue;
        }
        if (qk_bd_get_info(hwbd, &bd) != 0 || bd.seg_flag != 1 || !bd_block(ltl, hwbd, b))
            continue;
        print_pair(ltl, bd, hwbd, b);
        if (remote) {
            hsw_rcli_more_output = ltl * 65536 + hwbd;
            return 0;
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    hsw_rcli_printf("\n");
    return 0;
}

int qk_vxlan_stats_dump_ltl_all(char *args)
{
    uint32_t cookie = 0;
    if (!read_cookie(args, "Invalid LTL", false, &cookie))
        return -1;
    const bool remote = hsw_rcli_fromdpa != 0;
    int32_t prev = (int32_t)cookie;
    uint32_t ltl = 0;
    uint8_t b[QK_VXLAN_STATS_LEN];
    static const uint8_t zero[QK_VXLAN_STATS_LEN] = {};
    while (qk_port_next(prev, &ltl)) {
        if (ltl <= (uint32_t)prev)
            break;
        prev = (int32_t)ltl;
        if (!port_block(ltl, b)) {
            hsw_rcli_printf("Couldn't retrieve VXLAN port stats for LTL %d\n", (int)ltl);
            continue;
        }
        if (memcmp(b, zero, sizeof b) == 0)
            continue;
        hsw_rcli_printf("\nVXLAN Port Stats for LTL %d\n", (int)ltl);
        qk_vxlan_stats_dump(b);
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

int qk_vxlan_stats_dump_ltl(char *args)
{
    if (!args)
        return -1;
    char text[WORK_BUF];
    strncpy(text, args, WORK_BUF - 1);
    text[WORK_BUF - 1] = 0;
    char *save = nullptr;
    char *w1 = strtok_r(text, " \n", &save);
    if (!w1) {
        hsw_rcli_printf("Syntax: vxlan-stats ltl <ltl> [bd] <bd-name>\n");
        return -1;
    }
    uint32_t ltl;
    if (!qk_cmd_number(w1, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl)) {
        hsw_rcli_printf("Invalid LTL\n");
        return -1;
    }
    char *w2 = strtok_r(nullptr, " \n", &save);
    if (!w2) {
        uint8_t b[QK_VXLAN_STATS_LEN];
        if (!port_block(ltl, b)) {
            hsw_rcli_printf("Couldn't retrieve VXLAN port stats for LTL %d\n", (int)ltl);
            return -1;
        }
        hsw_rcli_printf("VXLAN Port Stats for LTL %d\n", (int)ltl);
        qk_vxlan_stats_dump(b);
        return 0;
    }
    const size_t n = strlen(w2);
    auto picks = [&](const char *word) { return strncmp(word, w2, n) == 0; };
    if (picks("bd-all"))
        return qk_vxlan_stats_dump_ltl_bd_all(ltl, save);
    if (!picks("bd-name") && !picks("bd-num")) {
        hsw_rcli_printf("Syntax Error\n");
        return -1;
    }
    char *w3 = strtok_r(nullptr, " \n", &save);
    if (!w3) {
        hsw_rcli_printf("Syntax Error\n");
        return -1;
    }
    if (picks("bd-name"))
        return qk_vxlan_stats_dump_ltl_bd_name(ltl, w3);
    int hwbd;
    if (!qk_cmd_number(w3, "BD number", 1, QK_BD_LIMIT, &hwbd)) {
        hsw_rcli_printf("Syntax Error: BD Number %s out of range\n", w3);
        return -1;
    }
    return qk_vxlan_stats_dump_ltl_bd_num(ltl, hwbd);
}
