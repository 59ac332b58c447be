// VXLAN interface, VTEP and encapsulation shows: the host's VTEP interfaces
// with their addresses, the remote VTEPs of every segment domain or of a
// named one (one interface or one domain a call for the remote command
// line), the encapsulating interface of a port, of a MAC address or of
// every port in a segment with its pinning to an uplink, and the UDP ports
// of VXLAN offload.
#include "qk_cmd_vxlan_intf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <time.h>

#include <arpa/inet.h>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_l2lisp_encap.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_addr.h"
#include "qk_cmd_bd.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"
#include "hsw_cmd.h"
#include "qk_commands_log.h"

namespace {

enum : uint16_t {
    OP_GET_NEXT_L2LISP_XFACE = 613,
    OP_GET_L2LISP_XFACE_INFO = 614,
    OP_GET_PORT_INFO = 44,
    OP_GET_PORT_MAC_ADDR = 68,
    OP_GET_PORT_VETH_TO_PHYS_PINNING = 386,
    OP_L2LISP_GET_ENCAP_INFO = 637,
    OP_VTEP_GET_NEXT = 733,
    OP_GET_VXLAN_OFFLOAD_UDP_PORT = 1057,
};
constexpr uint32_t XFACE_INFO_LEN = 28, VTEP_REC_LEN = 16, OFFLOAD_LEN = 16;
constexpr uint32_t VTEP_FLAG_NO_PUBLISH = 0x2;
constexpr size_t BD_NAME_MAX = 128;
// Operation 637's key.
constexpr uint32_t ENCAP_INFO_KEY = 6;
constexpr uint32_t SGID_NONE = 32;
// A remote argument this short is an LTL, a longer one a cookie.
constexpr size_t COOKIE_WORD_LEN = 6;

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void dotted(uint32_t ip, char *out, size_t n)
{
    snprintf_ip_address(out, n, htonl(ip));
}

char *skip_blanks(char *s)
{
    while (*s == ' ' || *s == '\t' || *s == '\n')
        s++;
    return s;
}

// The VXLAN interfaces that pin to an uplink: the internal ports and the
// virtual ones.
bool pinnable_xface(uint32_t ltl)
{
    return (ltl >= 1 && ltl <= 17) || (ltl >= 50 && ltl <= 1039);
}

bool port_mac(uint32_t ltl, uint8_t mac[6])
{
    uint32_t count = 6;
    return qk_dpa_call_indirect1(OP_GET_PORT_MAC_ADDR, ltl, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, mac, 0, &count) ==
           QK_DPA_STATUS_OK;
}

// The encapsulation of a source MAC (operation 637): false when the call fails.
bool encap_of(const uint8_t mac[6], qk_l2lisp_encap_info_t *e)
{
    memset(e, 0, sizeof *e);
    memcpy(e->mac, mac, 6);
    return qk_port_call(OP_L2LISP_GET_ENCAP_INFO, ENCAP_INFO_KEY, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, e, sizeof *e) ==
           QK_DPA_STATUS_OK;
}

// A port's resolved record into the caller's raw buffer, decoded.
bool fetch_resolved(uint32_t ltl, uint8_t *raw, qk_cmd_port_info_t *p)
{
    memset(raw, 0, QK_PORT_INFO_SIZE);
    if (qk_port_call(OP_GET_PORT_INFO, ltl | QK_PORT_COPY_RESOLVED, QK_DPA_FLAG_OUT, raw, QK_PORT_INFO_SIZE) != 0)
        return false;
    qk_port_info_decode(raw, p);
    return true;
}

// The remote cookie of the interface and VTEP shows: 1 with it (0 for the
// first page), 0 after a refusal was printed.
int read_cookie(char *args, const char *local_error, const char *zero_error, int32_t *cookie)
{
    *cookie = 0;
    if (!args)
        return 1;
    if (!hsw_rcli_fromdpa) {
        hsw_rcli_printf("%s\n", local_error);
        return 0;
    }
    if (strlen(args) < 6 || strncmp(args, "cookie", 6) != 0) {
        hsw_rcli_printf("Syntax Error\n");
        return 0;
    }
    char *w = qk_find_next_arg(args);
    if (!w) {
        hsw_rcli_printf("Error : no cookie param received\n");
        return 0;
    }
    if (!qk_cmd_number(w, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, cookie) || *cookie == 0) {
        hsw_rcli_printf("%s\n", zero_error);
        return 0;
    }
    return 1;
}

bool next_xface(uint32_t prev, uint32_t *next)
{
    uint8_t b[4] = {};
    if (qk_dpa_call_indirect_simple(OP_GET_NEXT_L2LISP_XFACE, prev, QK_DPA_FLAG_OUT, b, sizeof b) !=
        QK_DPA_STATUS_OK)
        return false;
    *next = le32(b);
    return true;
}

}  // namespace

void qk_vxlan_dump_bd_vteps(uint32_t hwbd)
{
    qk_cmd_bd_info bd;
    if (qk_bd_get_info(hwbd, &bd) != 0 || bd.seg_flag != 1)
        return;
    char name[sizeof bd.name + 1];
    memcpy(name, bd.name, sizeof bd.name);
    name[sizeof bd.name] = 0;
    hsw_rcli_printf("Bridge-Domain: %s Segment ID: %d\n", name, (int)bd.seg_id);
    hsw_rcli_printf("Designated Remote VTEP IPs (*=forwarding publish incapable):\n");
    uint8_t rec[VTEP_REC_LEN] = {};
    while (qk_dpa_call_indirect_simple(OP_VTEP_GET_NEXT, hwbd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec) ==
           QK_DPA_STATUS_OK) {
        uint32_t ip = le32(rec);
        if (ip == 0)
            break;
        char a[20];
        dotted(ip, a, sizeof a);
        hsw_rcli_printf("%s(DSN: %u, Slot %u)%s", a, le32(rec + 12), le32(rec + 8),
                        (le32(rec + 4) & VTEP_FLAG_NO_PUBLISH) ? "*, " : ", ");
        memset(rec + 4, 0, sizeof rec - 4);
    }
    hsw_rcli_printf("\n\n");
}

int qk_show_vxlan_xfaces(char *args)
{
    if (qk_cmd_hsw_is_leaf_mode()) {
        hsw_rcli_printf("Command is not supported in vleaf mode\n");
        return 0;
    }
    const bool remote = hsw_rcli_fromdpa != 0;
    int32_t cookie = 0;
    if (!read_cookie(args, "Syntax Error", "Invalid LTL", &cookie))
        return -1;
    if (cookie == 0) {
        hsw_rcli_printf("LTL     CPM Port      IP       Seconds since Last   Hsw Port\n");
        hsw_rcli_printf("                    Netmask    IGMP Query Received\n");
        hsw_rcli_printf("                    Gateway\n");
        hsw_rcli_printf("(* = IGMP Join Interface/Designated VTEP)\n");
        hsw_rcli_printf("-----------------------------------------------------------\n");
    }
    uint32_t prev = cookie == 0 ? 0xFFFFFFFFu : (uint32_t)cookie, ltl = 0;
    bool first = cookie == 0;
    while (next_xface(prev, &ltl)) {
        prev = ltl;
        uint8_t rec[XFACE_INFO_LEN] = {};
        qk_cmd_port_info_t p;
        if (qk_dpa_call_indirect_simple(OP_GET_L2LISP_XFACE_INFO, ltl, QK_DPA_FLAG_OUT, rec, sizeof rec) ==
                QK_DPA_STATUS_OK &&
            qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p)) {
            char cpm[32] = "", ip[20], mask[20], gw[20];
            if (p.if_index != 0)
                snprintf_if_index_short(cpm, 16, (if_index_t)p.if_index);
            dotted(le32(rec + 4), ip, sizeof ip);
            dotted(le32(rec + 16), mask, sizeof mask);
            dotted(le32(rec + 20), gw, sizeof gw);
            hsw_rcli_printf("%3d %12s %13s %9d %16s", (int)ltl, cpm, ip, (int)le32(rec + 8), p.dev_name);
            hsw_rcli_printf("%10s\n", first ? "*" : "");
            hsw_rcli_printf("%30s\n", mask);
            hsw_rcli_printf("%30s\n", gw);
        }
        first = false;
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    hsw_rcli_printf("\n");
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

int qk_vxlan_show_vteps(char *args)
{
    const bool remote = hsw_rcli_fromdpa != 0;
    int32_t cookie = 0;
    if (!read_cookie(args, "Syntax error", "Invalid BD", &cookie))
        return -1;
    uint32_t hwbd = (uint32_t)cookie;
    while (qk_bd_next(hwbd, &hwbd)) {
        qk_vxlan_dump_bd_vteps(hwbd);
        if (remote) {
            hsw_rcli_more_output = hwbd;
            return 0;
        }
    }
    if (remote) {
        hsw_rcli_more_output = 0;
        hsw_rcli_printf("\n");
    }
    return 0;
}

int qk_vxlan_show_vteps_bd(char *args)
{
    if (qk_cmd_hsw_is_leaf_mode()) {
        hsw_rcli_printf("Command is not supported in vleaf mode\n");
        return 0;
    }
    if (!args || !*args) {
        hsw_rcli_printf("Syntax: show vxlan-vteps bd-name <bd-name>\n");
        return 0;
    }
    char name[BD_NAME_MAX + 1];
    strncpy(name, args, BD_NAME_MAX);
    name[BD_NAME_MAX] = 0;
    size_t n = strlen(name);
    while (n > 0 && (name[n - 1] == '\n' || name[n - 1] == ' '))
        name[--n] = 0;
    qk_cmd_bd_info bd;
    if (qk_bd_lookup_name(name, &bd) == 0) {
        hsw_rcli_printf("BD-name %s does not exist\n", name);
        return 1;
    }
    qk_vxlan_dump_bd_vteps(bd.hwbd);
    return 0;
}

void qk_show_vxlan_encap_info(const uint8_t *mac)
{
    qk_l2lisp_encap_info_t e;
    if (!encap_of(mac, &e)) {
        hsw_rcli_printf("Can't get encapsulating info\n");
        return;
    }
    char ip[20], m[20];
    dotted(e.ip, ip, sizeof ip);
    snprintf_mac_address(m, sizeof m, e.mac);
    hsw_rcli_printf("Encapsulating VXLAN Interface LTL: %d\n", (int)e.ltl);
    hsw_rcli_printf("Encapsulating Source IP: %s\n", ip);
    hsw_rcli_printf("Encapsulating Source MAC: %s\n\n", m);
    if (!pinnable_xface(e.ltl))
        return;
    uint32_t iscsi = 0;
    const bool pinned =
        qk_port_call(OP_GET_PORT_VETH_TO_PHYS_PINNING, e.ltl, QK_DPA_FLAG_OUT, &iscsi, sizeof iscsi) ==
        QK_DPA_STATUS_OK;
    if (!pinned)
        iscsi = 0;
    qk_cmd_port_info_t p;
    if (!qk_port_fetch(e.ltl, QK_PORT_COPY_RESOLVED, &p) || (!pinned && p.pinned_sub_grp_id == SGID_NONE))
        return;
    hsw_rcli_printf("Pinning of VXLAN Interface to the Uplink:\n");
    hsw_rcli_printf("  LTL    IfIndex  PC_LTL  CPM_SGID  Eff_SGID  iSCSI_LTL*  Name\n");
    hsw_rcli_printf("%5d   %8x  %6d  %8d  %8d  %9d   %s\n", (int)e.ltl, p.if_index, (int)p.pinned_pc_ltl,
                    (int)p.cpm_sgid, (int)p.pinned_sub_grp_id, (int)iscsi, p.dev_name);
}

void qk_show_vxlan_encap_dump_ltl(uint32_t ltl)
{
    uint8_t mac[6] = {};
    if (!port_mac(ltl, mac)) {
        hsw_rcli_printf("Can't get MAC for LTL %d\n", (int)ltl);
        return;
    }
    qk_cmd_port_info_t p;
    if (!qk_port_fetch(ltl, QK_PORT_COPY_CPM, &p)) {
        hsw_rcli_printf("Can't get port information for LTL %d\n", (int)ltl);
        return;
    }
    if (p.seg_id == 0) {
        hsw_rcli_printf("Port is not in a segment\n");
        return;
    }
    qk_cmd_bd_info bd;
    if (qk_bd_lookup_segid(p.seg_id, &bd) == 0) {
        hsw_rcli_printf("Can't get BD info for Segment ID %d\n", (int)p.seg_id);
        return;
    }
    char name[sizeof bd.name + 1], m[20], group[20];
    memcpy(name, bd.name, sizeof bd.name);
    name[sizeof bd.name] = 0;
    snprintf_mac_address(m, sizeof m, mac);
    dotted(bd.seg_group, group, sizeof group);
    hsw_rcli_printf("Encapsulation details for LTL %d in BD \"%s\":\n", (int)ltl, name);
    hsw_rcli_printf("Source MAC: %s\n", m);
    hsw_rcli_printf("Segment ID: %d\n", (int)p.seg_id);
    hsw_rcli_printf("Multicast Group IP: %s\n\n", group);
    qk_show_vxlan_encap_info(mac);
}

int qk_show_vxlan_encap_ltl(char *args)
{
    if (!hsw_rcli_fromdpa) {
        char *w = args ? skip_blanks(args) : nullptr;
        if (!w || !*w) {
            hsw_rcli_printf("Syntax Error\n");
            return -1;
        }
        uint32_t ltl;
        if (!qk_cmd_number(w, "LTL", 0, UINT32_MAX, &ltl)) {
            hsw_rcli_printf("Invalid LTL\n");
            return -1;
        }
        qk_show_vxlan_encap_dump_ltl(ltl);
        return 0;
    }
    int32_t prev = -1;
    if (args && *args && strlen(args) < COOKIE_WORD_LEN) {
        uint32_t ltl = 0;
        if (!qk_cmd_number(args, "LTL", 0, UINT32_MAX, &ltl) || ltl == 0) {
            hsw_rcli_printf("Invalid LTL\n");
            return -1;
        }
        qk_show_vxlan_encap_dump_ltl(ltl);
        return 0;
    }
    if (args && strncmp(args, "cookie", COOKIE_WORD_LEN) == 0) {
        char *w = qk_find_next_arg(args);
        if (!w) {
            hsw_rcli_printf("Error : no cookie param received\n");
            return -1;
        }
        if (!qk_cmd_number(w, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, &prev) || prev == 0) {
            hsw_rcli_printf("Invalid LTL\n");
            return -1;
        }
    }
    uint8_t *raw = static_cast<uint8_t *>(malloc(QK_PORT_INFO_SIZE));
    if (!raw) {
        hsw_rcli_printf("%s: malloc failed\n", __func__);
        return 0;
    }
    uint32_t ltl = 0;
    qk_cmd_port_info_t p;
    while (qk_port_next(prev, &ltl)) {
        if ((int64_t)ltl <= prev)  // the walk must move on
            break;
        prev = (int32_t)ltl;
        if (!fetch_resolved(ltl, raw, &p) || p.seg_id == 0)
            continue;
        qk_show_vxlan_encap_dump_ltl(ltl);
        hsw_rcli_more_output = ltl;
        free(raw);
        return 0;
    }
    free(raw);
    hsw_rcli_more_output = 0;
    hsw_rcli_printf("\n");
    return 0;
}

int qk_show_vxlan_encap_mac(char *args)
{
    char *w = args ? skip_blanks(args) : nullptr;
    if (!w || !*w) {
        hsw_rcli_printf("Syntax: show vxlan-encap mac <MAC.MAC.MAC>\n");
        return 0;
    }
    char text[QK_CMD_ARGS_MAX + 1];
    strncpy_until_space(text, sizeof text, w);
    uint8_t mac[6] = {};
    if (qk_parse_mac_address(mac, text) != 0) {
        hsw_rcli_printf("Incorrect MAC Address %s\n", text);
        return 0;
    }
    if (mac[0] & 0x01) {
        hsw_rcli_printf("MAC cannot be multicast or broadcast: %s\n", text);
        return 0;
    }
    hsw_rcli_printf("Encapsulation details for MAC: %s\n\n", text);
    qk_show_vxlan_encap_info(mac);
    return 0;
}

int qk_show_vxlan_vm_summary(char *)
{
    hsw_rcli_printf("  LTL  IfIndex   Enc_LTL  Enc_Source_IP    VEth_Name\n");
    uint8_t *raw = static_cast<uint8_t *>(malloc(QK_PORT_INFO_SIZE));
    if (!raw) {
        hsw_rcli_printf("%s: malloc failed\n", __func__);
        return 0;
    }
    int32_t prev = -1;
    uint32_t ltl = 0;
    qk_cmd_port_info_t p;
    while (qk_port_next(prev, &ltl)) {
        if ((int64_t)ltl <= prev)
            break;
        prev = (int32_t)ltl;
        if (!fetch_resolved(ltl, raw, &p) || p.seg_id == 0)
            continue;
        uint8_t mac[6] = {};
        if (!port_mac(ltl, mac)) {
            CMD_DEBUG("Can't get MAC for LTL %d", (int)ltl);
            continue;
        }
        qk_l2lisp_encap_info_t e;
        if (!encap_of(mac, &e)) {
            CMD_DEBUG("Can't get encapsulating info");
            continue;
        }
        char ip[20];
        dotted(e.ip, ip, sizeof ip);
        hsw_rcli_printf("%5d  %8x  %7d  %15s    %s\n", (int)ltl, p.if_index, (int)e.ltl, ip, p.dev_name);
    }
    free(raw);
    return 0;
}

int qk_show_vxlan_offload_port(char *)
{
    uint8_t *rec = static_cast<uint8_t *>(calloc(1, OFFLOAD_LEN));
    if (!rec) {
        CMD_LOG(QKDEBUG_ERROR, "BDAGENT_NO_MEM Failure to malloc vxlan offload portlist");
        return -1;
    }
    put_le32(rec + 4, 4);
    uint32_t count = OFFLOAD_LEN / 2;
    if (qk_dpa_call_indirect1(OP_GET_VXLAN_OFFLOAD_UDP_PORT, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT,
                              rec, OFFLOAD_LEN / 2, &count) != QK_DPA_STATUS_OK) {
        free(rec);
        return -1;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm t;
    localtime_r(&tv.tv_sec, &t);
    char when[32];
    strftime(when, sizeof when, "%b %d %H:%M:%S", &t);
    hsw_rcli_printf("%s.%06d: VXLAN UDP Primary Port:      %d\n", when, (int)tv.tv_usec, (int)le32(rec));
    uint32_t k = le32(rec + 4);
    if (k > 4)
        k = 4;
    for (uint32_t i = 0; i < k; i++)
        hsw_rcli_printf("%s.%06d:  Port %d: %d \n", when, (int)tv.tv_usec, (int)i,
                        (int)((uint32_t)rec[8 + 2 * i] | (uint32_t)rec[9 + 2 * i] << 8));
    free(rec);
    return 0;
}
