// Per-port feature switches of the port table and the data path's platform
// view of its ports.
#include "qk_cmd_port_features.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "if_name.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_port_print.h"
#include "qk_log.h"
#include "qk_commands_log.h"
#include "qk_byteorder.h"

namespace {

enum : uint16_t {
    OP_GET_QSSNET_PORT_INFO = 428,
    OP_GET_PORT_DIS_LOOP_CFG = 664,
    OP_CARD_API_GET_VRRP_PORT_COUNT = 693,
    OP_MULTI_MAC_GET_INTERFACE = 752,
};

constexpr uint32_t VIRT_FIRST = 50, VIRT_LAST = 1039;
constexpr uint8_t LOOP_CUSTOM = 0x01, LOOP_VRRP = 0x02, LOOP_CARP = 0x04, LOOP_HSRP = 0x08, LOOP_RIRA = 0x10;

// The platform port record (operation 428), by byte position.
constexpr uint32_t PD_SIZE = 705;
constexpr uint32_t PD_KIND = 0, PD_HOST_PORT = 4, PD_LTL = 8, PD_CLIENT = 12, PD_PG_NAME = 76, PD_DV_PORT = 157,
                   PD_ATTACH = 161, PD_NOTIFY_SENT = 165, PD_NOTIFY_NEEDED = 169, PD_ADAPTER = 173,
                   PD_DUPLEX = 177, PD_SPEED = 181, PD_LINK = 185, PD_OFFLOAD = 189;
constexpr uint32_t PD_CLIENT_SIZE = 64, PD_PG_SIZE = 81;
constexpr uint32_t PD_KIND_PHYS = 1;

struct pd_port {
    uint32_t kind, host_port, ltl, dv_port, attach, notify_sent, notify_needed, adapter, duplex, speed, link, offload;
    char client[PD_CLIENT_SIZE + 1];
    char pg_name[PD_PG_SIZE + 1];
};

bool pd_fetch(uint32_t ltl, pd_port *p)
{
    uint8_t raw[PD_SIZE] = {};
    if (qk_port_call(OP_GET_QSSNET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, raw, sizeof raw) != 0)
        return false;
    p->kind = qk_get_le32(raw + PD_KIND);
    p->host_port = qk_get_le32(raw + PD_HOST_PORT);
    p->ltl = qk_get_le32(raw + PD_LTL);
    p->dv_port = qk_get_le32(raw + PD_DV_PORT);
    p->attach = qk_get_le32(raw + PD_ATTACH);
    p->notify_sent = qk_get_le32(raw + PD_NOTIFY_SENT);
    p->notify_needed = qk_get_le32(raw + PD_NOTIFY_NEEDED);
    p->adapter = qk_get_le32(raw + PD_ADAPTER);
    p->duplex = qk_get_le32(raw + PD_DUPLEX);
    p->speed = qk_get_le32(raw + PD_SPEED);
    p->link = qk_get_le32(raw + PD_LINK);
    p->offload = qk_get_le32(raw + PD_OFFLOAD);
    memcpy(p->client, raw + PD_CLIENT, PD_CLIENT_SIZE);
    p->client[PD_CLIENT_SIZE] = '\0';
    memcpy(p->pg_name, raw + PD_PG_NAME, PD_PG_SIZE);
    p->pg_name[PD_PG_SIZE] = '\0';
    return true;
}

const char *kind_name(uint32_t k)
{
    static const char *const names[] = {"NONE", "PHYS", "VIRT", "CHAN"};
    return k >= 1 && k <= 3 ? names[k] : "NONE";
}

const char *link_name(uint32_t l)
{
    static const char *const names[] = {"INVL", "UP", "DOWN"};
    return l <= 2 ? names[l] : "NONE";
}

const char *attach_name(uint32_t a)
{
    static const char *const names[] = {"Success",          "DPA Not Connected", "Get MAC Failed", "Set MAC Failed",
                                        "Zero MAC Address", "No port profile",   "Send failed"};
    return a < sizeof names / sizeof names[0] ? names[a] : "n/a";
}

// The CPM Port column: the short interface name, empty for index 0.
void cpm_port(const qk_cmd_port_info_t *p, char *name, size_t size)
{
    name[0] = '\0';
    if (p->if_index != 0)
        snprintf_if_index_short(name, size, (if_index_t)p->if_index);
}

// The feature word of a port record the feature dumps print.
using feature_text = const char *(*)(const uint8_t *raw);

void feature_dump(const char *header, feature_text text)
{
    hsw_rcli_printf("%s\n", header);
    uint8_t raw[QK_PORT_INFO_SIZE];
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        memset(raw, 0, sizeof raw);
        if (qk_port_call(44, ltl | QK_PORT_COPY_RESOLVED, QK_DPA_FLAG_OUT, raw, sizeof raw) != 0)
            continue;
        if (ltl < VIRT_FIRST || ltl > VIRT_LAST)
            continue;
        qk_cmd_port_info_t p;
        qk_port_info_decode(raw, &p);
        char name[32];
        cpm_port(&p, name, sizeof name);
        hsw_rcli_printf("%5u   %8s   %8s\n", ltl, name, text(raw));
    }
}

// The cookie of show pd-port and show kiva-hnic: 1 with *cookie set (-1 for
// none), -1 after the missing-word message.
int pd_cookie(char *args, int32_t *cookie)
{
    *cookie = -1;
    if (!hsw_rcli_fromdpa || !args || strncmp(args, "cookie", 6) != 0)
        return 1;
    const char *w = args + 6;
    while (*w == ' ' || *w == '\n')
        w++;
    if (!*w) {
        hsw_rcli_printf("Error : no cookie param received \n");
        return -1;
    }
    if (!qk_cmd_number(w, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, cookie))
        return -1;
    return 1;
}

}  // namespace

int qk_port_auto_static_mac_learning_dump(char *)
{
    feature_dump("  LTL   CPM Port  Auto Static MAC Learning",
                 [](const uint8_t *raw) { return qk_get_le32(raw + 1060) ? "DISABLED" : "ENABLED"; });
    return 0;
}

int qk_port_uufb_override_dump(char *)
{
    feature_dump("  LTL   CPM Port  UUFB Override",
                 [](const uint8_t *raw) { return qk_get_le32(raw + 1064) ? "ENABLED" : "DISABLED"; });
    return 0;
}

int qk_port_bpduguard_dump(char *)
{
    feature_dump("  LTL   CPM Port  BPDU-Guard", [](const uint8_t *raw) {
        uint32_t g = qk_get_le32(raw + 1068);
        return g == 1 ? "Enabled" : g == 2 ? "Disabled" : "-";
    });
    return 0;
}

int qk_port_dis_loop_detect_dump(char *args)
{
    if (args && *args) {
        uint32_t ltl = 0;
        qk_port_dis_loop_cfg cfg;
        memset(&cfg, 0, sizeof cfg);
        if (!qk_cmd_number(args, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl) ||
            qk_port_call(OP_GET_PORT_DIS_LOOP_CFG, ltl, QK_DPA_FLAG_OUT, &cfg, sizeof cfg) != 0) {
            hsw_rcli_printf("Invalid LTL.\n");
            return -1;
        }
        qk_port_print_dis_loop_cfg(&cfg);
        return 0;
    }
    uint32_t count = 0;
    qk_port_call(OP_CARD_API_GET_VRRP_PORT_COUNT, 0, QK_DPA_FLAG_OUT, &count, sizeof count);
    hsw_rcli_printf("\n No of ports with disabling loop detection config: %d\n\n", (int)count);
    hsw_rcli_printf("  LTL   CPM Port  Protocols:\n");
    uint8_t raw[QK_PORT_INFO_SIZE];
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (ltl < VIRT_FIRST || ltl > VIRT_LAST)
            continue;
        memset(raw, 0, sizeof raw);
        if (qk_port_call(44, ltl | QK_PORT_COPY_RESOLVED, QK_DPA_FLAG_OUT, raw, sizeof raw) != 0)
            continue;
        qk_cmd_port_info_t p;
        qk_port_info_decode(raw, &p);
        char name[32];
        cpm_port(&p, name, sizeof name);
        uint8_t bits = raw[1072];
        hsw_rcli_printf("%5u   %8s  %s%s%s%s%s\n", ltl, name, bits & LOOP_VRRP ? "VRRP " : "",
                        bits & LOOP_CARP ? "CARP " : "", bits & LOOP_HSRP ? "HSRP " : "",
                        bits & LOOP_RIRA ? "RIRA " : "", bits & LOOP_CUSTOM ? "CUST-RP" : "");
    }
    return 0;
}

int qk_show_qssnet_port_table(char *args)
{
    int32_t cookie;
    if (pd_cookie(args, &cookie) < 0)
        return -1;
    if (cookie == -1)
        hsw_rcli_printf("%-3s %8s %10s %4s %2s %2s %4s %6s %5s %15s %16s %6s %-8s\n", "LTL", "Port", "DVport", "Type",
                        "NS", "NN", "Link", "Duplex", "Speed", "PG-Name", "Attach-Status", "Flags", "Client");
    int32_t prev = cookie;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        pd_port p;
        if (!pd_fetch(ltl, &p))
            continue;
        char flags[3] = "";
        size_t n = 0;
        if (p.offload & 0x1)
            flags[n++] = 'V';
        if (p.offload & 0x2)
            flags[n++] = 'R';
        flags[n] = '\0';
        hsw_rcli_printf("%-3d %8d %#10x %4s %2d %2d %4s %6d %5d %15s %16s %6s %-s\n", (int)ltl, (int)p.host_port,
                        p.dv_port, kind_name(p.kind), (int)p.notify_sent, (int)p.notify_needed, link_name(p.link),
                        (int)p.duplex, (int)p.speed, p.pg_name, attach_name(p.attach), flags, p.client);
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    hsw_rcli_more_output = 0;
    hsw_rcli_printf("\n NS = Notify Sent, NN = Notify Needed\n");
    hsw_rcli_printf(" Flags: R = RSS for VXLAN, V == VXLAN Offload\n");
    return 0;
}

int qssnet_cmd_show_kiva_hnic(char *args)
{
    int32_t cookie;
    if (pd_cookie(args, &cookie) < 0)
        return -1;
    if (cookie == -1)
        hsw_rcli_printf("%-5s %8s %6s %-7s %-s\n", "LTL", "Port", "DVport", "KivaNic", "Client-Name");
    int32_t prev = cookie;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        pd_port p;
        if (!pd_fetch(ltl, &p) || p.kind != PD_KIND_PHYS)
            continue;
        hsw_rcli_printf("%-5d %8d %6d %-7s %-s\n", (int)ltl, (int)p.host_port, (int)p.dv_port,
                        p.adapter ? "Yes" : "No", p.client);
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    hsw_rcli_more_output = 0;
    return 0;
}

int qk_show_multi_mac_capable_interfaces(char *args)
{
    CMD_DEBUG("In %s: args =%s\n", __func__, args ? args : "");
    int32_t cookie = -1;
    if (args && *args) {
        if (!hsw_rcli_fromdpa || strlen(args) < 6 || strncmp(args, "cookie", 6) != 0) {
            hsw_rcli_printf("Syntax Error\n");
            return -1;
        }
        const char *w = args + 6;
        while (*w == ' ' || *w == '\n')
            w++;
        if (!*w) {
            hsw_rcli_printf("Error : no cookie param received\n");
            return -1;
        }
        if (!qk_cmd_number(w, "cookie", 1, INT32_MAX, &cookie)) {
            hsw_rcli_printf("Invalid LTL\n");
            return -1;
        }
    }
    if (cookie == -1) {
        hsw_rcli_printf("Multi-Mac Capable Interfaces\n");
        hsw_rcli_printf("-----------------------------\n");
    }
    int32_t prev = cookie;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        uint32_t capable = 0;
        if (qk_port_call(OP_MULTI_MAC_GET_INTERFACE, ltl, QK_DPA_FLAG_OUT, &capable, sizeof capable) != 0 ||
            !capable)
            continue;
        hsw_rcli_printf("%d\n", (int)ltl);
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    hsw_rcli_printf("\n");
    hsw_rcli_more_output = 0;
    return 0;
}
