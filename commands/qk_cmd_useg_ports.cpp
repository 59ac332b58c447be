// Micro-segmentation, service-node and service-domain port shows: every
// virtual port's micro-segmentation table, last source address and MAC and
// whether its group is unresolved (on standard output, never through the
// remote sink); the ports' vzones and roles; the service nodes with the
// ports whose paths name them, and each port's path's nodes.
#include "qk_cmd_useg_ports.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <cstdlib>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_addr.h"
#include "qk_cmd_port_info.h"
#include "hsw_cmd.h"
#include "qk_commands_log.h"
#include "qk_mactext.h"

namespace {

enum : uint16_t { OP_GET_LTL_USEG = 1106, OP_PORT_INFO = 44, OP_BD_INFO = 48, OP_VSN_INFO = 459, OP_SVCPATH_INFO = 707 };
constexpr uint32_t VSD_ID_AT = 768, VSD_TYPE_AT = 772, BD_INFO_SIZE = 180, BD_SWBD_AT = 36, VSN_NODES = 256;
constexpr uint32_t SVCPATH_SERVICES = 4;
const char *const VSD_HEADER = "  LTL   IfIndex    VSD_ID     VSD_PORT_TYPE";

// A virtual port's micro-segmentation state (operation 1106).
struct qk_useg_port_rec {
    uint64_t table_id;  // 0: the port has none
    uint32_t ltl;
    uint32_t last_ip;    // host order
    uint8_t resolution;  // bit 0: the endpoint group is unresolved
    uint8_t state;       // bit 3: back to the attach endpoint group
    uint8_t mac[6];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(qk_useg_port_rec) == 24);
static_assert(offsetof(qk_useg_port_rec, resolution) == 16 && offsetof(qk_useg_port_rec, mac) == 18);

// A service path (operation 707): up to four services, each naming a node.
struct qk_svcpath_service {
    uint16_t node;  // index into the node table; 0 is invalid
    uint8_t type;
    uint8_t reserved3[5];
    uint32_t profile_type;
    uint32_t profile_id;
};
static_assert(sizeof(qk_svcpath_service) == 16);
struct qk_svcpath_info {
    uint8_t valid;
    uint8_t flags;
    uint8_t count;  // services, 0-4
    uint8_t reserved3;
    uint32_t path;
    qk_svcpath_service svc[SVCPATH_SERVICES];
};
static_assert(sizeof(qk_svcpath_info) == 72);
static_assert(offsetof(qk_svcpath_info, svc) == 8);

// A service node (operation 459). The data path clears 56 bytes of the
// reply, so the record holds 56 although only its first 52 are defined.
struct qk_vsn_info {
    uint8_t valid;
    uint8_t node_flags[3];
    uint8_t ip[4];  // network order
    uint16_t mtu;   // 0: not set
    uint8_t alt_mac[6];
    uint8_t mac[6];
    uint16_t hwbd;  // 0: none
    uint8_t flag24;
    uint8_t l3_mode;
    uint8_t byte26;
    uint8_t version;
    uint8_t version_bitmap;
    uint8_t alt_mac_set;
    uint8_t reserved30[18];
    uint16_t ltl_count;
    uint8_t reserved50[2];
    uint8_t cleared[4];
};
static_assert(sizeof(qk_vsn_info) == 56);
static_assert(offsetof(qk_vsn_info, hwbd) == 22 && offsetof(qk_vsn_info, alt_mac_set) == 29 &&
              offsetof(qk_vsn_info, ltl_count) == 48);

}  // namespace

int qk_show_useg(int all)
{
    printf(" %s  %s  %s  %s\n", "LTL", "      TableId       ", "    Last IP    ", "       Mac       ");
    printf("--------------------------------------------------------------\n");
    bool starred = false;
    uint32_t key = 0;
    for (;;) {
        qk_useg_port_rec r;
        memset(&r, 0, sizeof r);
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_GET_LTL_USEG, key, 1, &r, sizeof r, &count) != 0)
            break;
        key = r.ltl;
        bool unresolved = r.resolution & 0x01;
        if (r.table_id == 0 || (!all && !unresolved) || (r.state & 0x08))
            continue;
        const uint8_t ip[4] = {(uint8_t)(r.last_ip >> 24), (uint8_t)(r.last_ip >> 16), (uint8_t)(r.last_ip >> 8),
                               (uint8_t)r.last_ip};
        uint32_t ip_net;
        memcpy(&ip_net, ip, 4);
        char ip_text[20], mac_text[24];
        snprintf_ip_address(ip_text, sizeof ip_text, ip_net);
        qk_mac_format(mac_text, sizeof mac_text, r.mac);
        if (all && unresolved) {
            printf("*");
            starred = true;
        }
        printf("%4u  %llu  %15s  %17s\n", r.ltl, (unsigned long long)r.table_id, ip_text, mac_text);
    }
    if (starred)
        printf("\n * indicates unresolved\n");
    fflush(stdout);
    return 0;
}

namespace {

// A debug line of the VSD listing: logged under the dump handlers' flag,
// and with the debug log file on also printed through the sink.
void vsd_debug(const char *text)
{
    DUMP_DEBUG("%s", text);
    if ((qk_debug_print_qkdump & QKDEBUG_DEBUG) && qk_debug_log_file)
        hsw_rcli_print("%s", text);
}

// The port's VSD id and type (copy selector 2): false when the fetch fails.
bool vsd_of(uint32_t ltl, uint32_t *if_index, uint16_t *id, uint8_t *type)
{
    uint8_t raw[QK_PORT_INFO_SIZE] = {};
    if (qk_port_call(OP_PORT_INFO, ltl | QK_PORT_COPY_RESOLVED, QK_DPA_FLAG_OUT, raw, sizeof raw) != 0)
        return false;
    memcpy(if_index, raw + 4, 4);
    memcpy(id, raw + VSD_ID_AT, 2);
    *type = raw[VSD_TYPE_AT];
    return true;
}

// One row; an unknown type ends no line.
void vsd_row(uint32_t ltl, uint32_t if_index, uint16_t id, uint8_t type)
{
    hsw_rcli_print("%5d   %8x  %4d  ", (int)ltl, if_index, (int)id);
    static const char *const names[] = {"\tINSIDE\n", "\tOUTSIDE\n", "\tREGULAR\n"};
    if (type <= 2)
        hsw_rcli_print("%s", names[type]);
    else
        vsd_debug("qkvsim: Uknown port type");
}

}  // namespace

int qk_port_fromdpa_vsd_ports(char *args)
{
    int32_t prev = -1;
    if (args && *args) {
        char *cookie = qk_find_next_arg(args);
        if (!cookie) {
            hsw_rcli_print("Error : no cookie param received \n");
            return -1;
        }
        if (!qk_cmd_number(cookie, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, &prev))
            return -1;
    } else {
        hsw_rcli_print("%s\n", VSD_HEADER);
    }
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (ltl <= QK_PORT_INTERNAL_LAST)
            continue;
        uint32_t if_index = 0;
        uint16_t id = 0;
        uint8_t type = 0;
        if (!vsd_of(ltl, &if_index, &id, &type)) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
        if (id == 0) {
            vsd_debug("qkvsim: skipping vsd default port");
            continue;
        }
        vsd_row(ltl, if_index, id, type);
        hsw_rcli_more_output = ltl;
        return 0;
    }
    hsw_rcli_more_output = 0;
    return 0;
}

namespace {

// The port's service path: false when it does not read (found false) or is
// not valid.
bool path_of(uint16_t id, qk_svcpath_info *p, bool *found)
{
    *p = {};
    *found = qk_port_call(OP_SVCPATH_INFO, id, QK_DPA_FLAG_OUT, p, sizeof *p) == 0;
    if (!*found)
        return false;
    if (p->count > SVCPATH_SERVICES)
        p->count = SVCPATH_SERVICES;
    return p->valid != 0;
}

// Calls fn(ltl, info, path) for each port in use with a service path (its
// record's copy given) whose path reads; a path that does not is said with
// the tag.
template <typename Fn>
void each_svc_port(uint32_t copy, const char *tag, Fn &&fn)
{
    int32_t prev = -1;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        qk_cmd_port_info_t info{};
        if (!qk_port_fetch(ltl, copy, &info) || qk_port_is_idle(&info) || info.svc_path == 0)
            continue;
        qk_svcpath_info p{};
        bool found = false;
        if (!path_of(info.svc_path, &p, &found)) {
            hsw_rcli_print("%s: svcpath %s, indx %d", tag, found ? "not valid" : "not found", (int)info.svc_path);
            continue;
        }
        fn(ltl, info, p);
    }
}

// The node's software BD: 0 in L3 mode or without hardware BD; fail names
// the failure's line.
uint32_t vsn_swbd(const qk_vsn_info &n, const char *fail)
{
    if (n.l3_mode != 0 || n.hwbd == 0)
        return 0;
    uint8_t bd[BD_INFO_SIZE] = {};
    if (qk_port_call(OP_BD_INFO, n.hwbd, QK_DPA_FLAG_OUT, bd, sizeof bd) != 0) {
        hsw_rcli_print(fail, (int)n.hwbd);
        return 0;
    }
    uint32_t swbd;
    memcpy(&swbd, bd + BD_SWBD_AT, 4);
    return swbd;
}

void vsn_ip(const qk_vsn_info &n, char *out, size_t size)
{
    snprintf(out, size, "%u.%u.%u.%u", n.ip[0], n.ip[1], n.ip[2], n.ip[3]);
}

}  // namespace

int qk_vsim_show_vsd_ports(char *args)
{
    if (hsw_rcli_fromdpa == 1)
        return qk_port_fromdpa_vsd_ports(args);
    hsw_rcli_print("%s\n", VSD_HEADER);
    int32_t prev = -1;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (ltl <= QK_PORT_INTERNAL_LAST)
            continue;
        uint32_t if_index = 0;
        uint16_t id = 0;
        uint8_t type = 0;
        if (!vsd_of(ltl, &if_index, &id, &type))
            continue;
        if (id == 0) {
            vsd_debug("qkvsim: skipping vsd default port");
            continue;
        }
        vsd_row(ltl, if_index, id, type);
    }
    return 0;
}

int qk_vns_sdp_dump_vsn_table(char *args)
{
    bool unused = args && strncmp(args, "unused", 6) == 0;
    uint8_t counts[VSN_NODES] = {};
    each_svc_port(QK_PORT_COPY_RESOLVED, "SDP-SVCPATHINFO", [&](uint32_t, const auto &info, const qk_svcpath_info &p) {
        for (uint32_t k = 0; k < p.count; k++) {
            if (p.svc[k].node == 0)
                hsw_rcli_print("ERROR: invalid svc_tbl_indx, ii %d svcpathtable_index %d\n", (int)k, (int)info.svc_path);
            else if (p.svc[k].node < VSN_NODES)
                counts[p.svc[k].node]++;
        }
    });
    hsw_rcli_print("  %4s  %4s  %15s  %17s  %4s %3s %14s\n", "VSN#", "SWBD", "IP", "MAC", "LTLs", "VER", "VER-BITMAP");
    for (uint32_t i = 0; i < VSN_NODES; i++) {
        if (counts[i] == 0 && !unused)
            continue;
        qk_vsn_info n{};
        if (qk_port_call(OP_VSN_INFO, i, QK_DPA_FLAG_OUT, &n, sizeof n) != 0)
            continue;
        if (n.valid == 0) {
            if (counts[i] > 0)
                hsw_rcli_print("ERROR: %d ports refer to VSN %d, which not exist\n", (int)counts[i], (int)i);
            continue;
        }
        uint32_t swbd = vsn_swbd(n, "ERROR: failed to find hwbd %d\n");
        char ip[20];
        vsn_ip(n, ip, sizeof ip);
        const uint8_t *mac = n.alt_mac_set ? n.alt_mac : n.mac;
        char bitmap[16] = "";
        for (int k = 1; k <= 7; k++)
            if (n.version_bitmap & (1u << k)) {
                size_t at = strlen(bitmap);
                snprintf(bitmap + at, sizeof bitmap - at, at ? ",%d" : "%d", k);
            }
        hsw_rcli_print("  %4d  %4d  %15s  %s%s %4d %3d %14s\n", (int)i, (int)swbd, ip,
                       qk_mac_str(mac).s, n.alt_mac_set ? "*" : " ", (int)counts[i],
                       (int)n.version, bitmap);
    }
    return 0;
}

int qk_vns_sdp_cfg(char *args)
{
    uint32_t copy = QK_PORT_COPY_RESOLVED;
    if (args && strncmp(args, "priv", 4) == 0)
        copy = QK_PORT_COPY_SYSTEM;
    else if (args && strncmp(args, "cpm", 3) == 0)
        copy = QK_PORT_COPY_CPM;
    hsw_rcli_print("  %4s  %4s  %4s  %4s  %15s  %6s  %4s\n", "LTL", "PATH", " VSN", "SWBD", "IP", "P-TYPE", "P-ID  MTU");
    each_svc_port(copy, "SDP-VSNINFO", [&](uint32_t ltl, const auto &info, const qk_svcpath_info &p) {
        for (uint32_t k = 0; k < p.count; k++) {
            const qk_svcpath_service &svc = p.svc[k];
            qk_vsn_info n{};
            if (qk_port_call(OP_VSN_INFO, svc.node, QK_DPA_FLAG_OUT, &n, sizeof n) != 0) {
                hsw_rcli_print("SDP-VSNINFO: vsn not found, indx %d", (int)svc.node);
                continue;
            }
            uint32_t swbd = vsn_swbd(n, "SDP-VSNINFO: failed to find hwbd %d\n");
            if (!n.valid) {
                hsw_rcli_print("SDP-VSNINFO: vsn not configured, indx %d", (int)svc.node);
                continue;
            }
            char ip[20];
            vsn_ip(n, ip, sizeof ip);
            hsw_rcli_print("  %4d  %4d  %4d  %4d  %15s  %6d  %4d", (int)ltl, (int)info.svc_path, (int)svc.node,
                           (int)swbd, ip, (int)svc.profile_type, (int)svc.profile_id);
            if (n.mtu)
                hsw_rcli_print("  %3d\n", (int)n.mtu);
            else
                hsw_rcli_print("  NA\n");
        }
    });
    return 0;
}

int qk_show_useg_all(char *)
{
    return qk_show_useg(1);
}

int qk_show_useg_unres(char *)
{
    return qk_show_useg(0);
}
