// VXLAN interface and VTEP shows: the host's VTEP interfaces with their
// addresses, the remote VTEPs of every segment domain or of a named one
// (one interface or one domain a call for the remote command line), and
// the UDP ports of VXLAN offload.
#include "qk_cmd_vxlan_intf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <time.h>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_addr.h"
#include "qk_cmd_bd.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"

namespace {

enum : uint16_t {
    OP_GET_NEXT_L2LISP_XFACE = 613,
    OP_GET_L2LISP_XFACE_INFO = 614,
    OP_VTEP_GET_NEXT = 733,
    OP_GET_VXLAN_OFFLOAD_UDP_PORT = 1057,
};
constexpr uint32_t XFACE_INFO_LEN = 28, VTEP_REC_LEN = 16, OFFLOAD_LEN = 16;
constexpr uint32_t VTEP_FLAG_NO_PUBLISH = 0x2;
constexpr size_t BD_NAME_MAX = 128;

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
    snprintf(out, n, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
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
        hsw_rcli_printf("%s(DSN: %u, Slot %u)%s", a, rec[12], le32(rec + 8),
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

int qk_show_vxlan_offload_port(char *)
{
    uint8_t rec[OFFLOAD_LEN] = {};
    put_le32(rec + 4, 4);
    uint32_t count = OFFLOAD_LEN / 2;
    if (qk_dpa_call_indirect1(OP_GET_VXLAN_OFFLOAD_UDP_PORT, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT,
                              rec, OFFLOAD_LEN / 2, &count) != QK_DPA_STATUS_OK)
        return -1;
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
    return 0;
}
