// DHCP snooping, ARP inspection and ARP cache commands: the log level and
// filter mode, the DHCP and ARP-inspection counters, the per-VLAN switches,
// the binding table, the proxy-ARP record, the relay configuration, the ARP
// cache entries; and the per-port DHCP, ARP-inspection, IP source guard and
// option-82 listings.
#include "qk_cmd_dhcps.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_security.h"
#include "qk_mactext.h"

namespace {

enum : uint16_t {
    OP_GET_NEXT_VALID_PORT = 25,
    OP_DHCPS_GET_DHCP_VLAN_EN = 331,
    OP_DHCPS_GET_DHCP_INTF_STATUS = 332,
    OP_DHCPS_GET_DHCP_INTF_RATE = 333,
    OP_DHCPS_GET_DAI_INTF_RATE = 334,
    OP_DHCPS_GET_DAI_VLAN_EN = 335,
    OP_DHCPS_GET_DAI_INTF_STATUS = 336,
    OP_DHCPS_GET_IPSG_INTF_STATUS = 337,
    OP_DHCPS_CLEAR_DAI_STATS = 342,
    OP_DHCPS_GET_DHCP_STATS = 343,
    OP_DHCPS_GET_DAI_STATS = 344,
    OP_DHCPS_CLEAR_DHCP_STATS = 345,
    OP_DHCPS_GET_DAI_INTF_BURST = 347,
    OP_DHCPS_BULK_EXPORT = 329,
    OP_VSIM_IS_VSIM_PORT = 377,
    OP_DHCPS_SET_SYSLOG_LEVEL = 387,
    OP_DHCPS_GET_SYSLOG_LEVEL = 388,
    OP_ARP_ADD_ENTRY = 420,
    OP_ARP_DEL_ENTRY = 421,
    OP_DHCPS_RELAY_GET_CONFIG = 539,
    OP_DHCPS_GET_INTF_OPT82 = 540,
    OP_DHCPS_GET_GLOBAL_OPT82 = 541,
    OP_DHCPS_RELAY_GET_STATE = 543,
    OP_GET_NEXT_VLAN = 618,
    OP_DHCPS_GET_FILTER_MODE = 720,
    OP_GET_PARP_INFO = 1023,
};

// A record copied in and back, its length given as the count alone (a
// counted call's fixed part would be copied as well).
uint32_t inout(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    uint32_t count = len;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &count);
}

// Every valid port in ascending order.
template <typename F> void each_port(F &&fn)
{
    uint32_t ltl = 0xffffffffu;
    for (;;) {
        uint32_t next = 0;
        if (qk_cmd_get(OP_GET_NEXT_VALID_PORT, ltl, &next, sizeof next) != 0 || (ltl != 0xffffffffu && next <= ltl))
            return;
        ltl = next;
        fn(ltl);
    }
}

int show_vlans(uint16_t op, const char *header)
{
    hsw_rcli_printf("%s", header);
    uint32_t vlan = 0;
    for (;;) {
        uint32_t next = 0;
        if (qk_cmd_get(OP_GET_NEXT_VLAN, vlan, &next, sizeof next) != 0)
            break;
        uint8_t on = 0;
        qk_cmd_get(op, next, &on, sizeof on);
        hsw_rcli_printf("%6d         %4d\n", (int)next, (int)on);
        if (next <= vlan)
            break;
        vlan = next;
    }
    return 0;
}

void ip_text(uint32_t host_order, char *out)
{
    qk_format_ipv4(host_order, out);
}

}  // namespace

int qk_dhcps_show_log_level(char *)
{
    uint32_t level = 0;
    if (qk_cmd_get(OP_DHCPS_GET_SYSLOG_LEVEL, 0, &level, sizeof level) != 0)
        return 0;
    hsw_rcli_printf("DHCP snooping feature log level : %u\n", level);
    return 0;
}

int qk_dhcps_set_log_level(char *args)
{
    if (!args || !*args)
        return -1;
    uint32_t level;
    if (!qk_cmd_number(args, "log level", 0, 7, &level)) {
        hsw_rcli_printf("Provide a value between 0-6\n");
        return -1;
    }
    qk_cmd_put(OP_DHCPS_SET_SYSLOG_LEVEL, 0, &level, sizeof level);
    return 0;
}

int qk_dhcps_show_dhcp_stats(char *)
{
    uint32_t c[8] = {};
    if (qk_cmd_get(OP_DHCPS_GET_DHCP_STATS, 0, c, sizeof c) != 0)
        return 0;
    hsw_rcli_printf("Packets processed %d\n", (int)c[0]);
    hsw_rcli_printf("Packets forwarded %d\n", (int)c[1]);
    hsw_rcli_printf("Total packets dropped %d\n", (int)c[2]);
    hsw_rcli_printf("Packets dropped from untrusted ports %d\n", (int)c[3]);
    hsw_rcli_printf("Packets dropped due to MAC address check failure %d\n", (int)c[4]);
    hsw_rcli_printf("Packets dropped due to Option 82 insertion failure %d\n", (int)c[5]);
    hsw_rcli_printf("Packets dropped due to o/p intf unknown %d\n", (int)c[6]);
    hsw_rcli_printf("Packets dropped which were unknown %d\n", (int)c[7]);
    return 0;
}

int qk_dhcps_clear_dhcp_stats(char *)
{
    qk_dpa_call_indirect_simple(OP_DHCPS_CLEAR_DHCP_STATS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
    return 0;
}

int qk_dhcps_show_filter_mode(char *)
{
    uint32_t mode = 0;
    if (qk_cmd_get(OP_DHCPS_GET_FILTER_MODE, 0, &mode, sizeof mode) != 0) {
        hsw_rcli_printf("Error retrieving DHCPS Filter-Mode\n");
        return 0;
    }
    hsw_rcli_printf("Filter-Mode (for static entries) = %s\n", mode == 0 ? "IP-MAC" : "IP");
    return 0;
}

int qk_dhcps_show_dai_stats(char *)
{
    std::vector<uint8_t> buf(8 + 2 * 124);
    uint32_t want = 2, from = 1;
    memcpy(buf.data(), &want, 4);
    memcpy(buf.data() + 4, &from, 4);
    for (;;) {
        memcpy(buf.data(), &want, 4);
        if (inout(OP_DHCPS_GET_DAI_STATS, 0, buf.data(), (uint32_t)buf.size()) != 0)
            break;
        const uint32_t n = qk_cmd_rd32(buf.data());
        for (uint32_t i = 0; i < n && i < 2; i++) {
            const uint8_t *r = buf.data() + 8 + 124 * i;
            uint64_t c[15];
            memcpy(c, r, sizeof c);
            hsw_rcli_printf("\nVlan : %d\n", (int)qk_cmd_rd32(r + 120));
            hsw_rcli_printf("-----------\n");
            hsw_rcli_printf("ARP Req Forwarded  = %llu\n", (unsigned long long)c[0]);
            hsw_rcli_printf("ARP Res Forwarded  = %llu\n", (unsigned long long)c[1]);
            hsw_rcli_printf("ARP Req Dropped    = %llu\n", (unsigned long long)c[2]);
            hsw_rcli_printf("ARP Res Dropped    = %llu\n", (unsigned long long)c[3]);
            hsw_rcli_printf("DHCP Drops         = %llu\n", (unsigned long long)c[4]);
            hsw_rcli_printf("DHCP Permits       = %llu\n", (unsigned long long)c[7]);
            hsw_rcli_printf("SMAC Fails-ARP Req = %llu\n", (unsigned long long)c[10]);
            hsw_rcli_printf("SMAC Fails-ARP Res = %llu\n", (unsigned long long)c[11]);
            hsw_rcli_printf("DMAC Fails-ARP Res = %llu\n", (unsigned long long)c[12]);
            hsw_rcli_printf("IP Fails-ARP Req   = %llu\n", (unsigned long long)c[13]);
            hsw_rcli_printf("IP Fails-ARP Res   = %llu\n", (unsigned long long)c[14]);
        }
        if (n != 2)
            break;
    }
    return 0;
}

int qk_dhcps_show_binding(char *)
{
    uint8_t buf[100] = {};
    hsw_rcli_printf("   MacAddress        IpAddress     LeaseSec     Type        VLAN  Local Ltl\n");
    buf[12] = 1;
    for (;;) {
        const uint32_t want = 3;
        memcpy(buf, &want, 4);
        if (inout(OP_DHCPS_BULK_EXPORT, 0, buf, 13 + 3 * 29) != 0)
            break;
        const uint32_t n = qk_cmd_rd32(buf);
        for (uint32_t i = 0; i < n && i < 3; i++) {
            const uint8_t *e = buf + 13 + 29 * i;
            uint16_t vlan;
            memcpy(&vlan, e + 4, 2);
            hsw_rcli_printf(" %s", qk_mac_str(e + 6).s);
            hsw_rcli_printf("   %d.%d.%d.%d      ", e[0], e[1], e[2], e[3]);
            hsw_rcli_printf(" %4u", qk_cmd_rd32(e + 16));
            hsw_rcli_printf("   %s  ", e[24] == 1 ? "Dynamic" : "Static");
            hsw_rcli_printf("  %5d", (int)vlan);
            hsw_rcli_printf("  %10d\n", (int)qk_cmd_rd32(e + 12));
        }
        if (n == 0 || qk_cmd_rd32(buf + 8) == 0)
            break;
    }
    return 0;
}

int qk_dhcps_show_dhcp_vlan(char *)
{
    return show_vlans(OP_DHCPS_GET_DHCP_VLAN_EN, "  VLAN      DHCP Snoop Enable\n");
}

int qk_dhcps_show_dai_vlan(char *)
{
    return show_vlans(OP_DHCPS_GET_DAI_VLAN_EN, "  VLAN   DAI Enable\n");
}

int qk_show_parp(char *)
{
    qk_parp_info_t r = {};
    if (qk_cmd_get(OP_GET_PARP_INFO, 0, &r, sizeof r) != 0) {
        hsw_rcli_printf("dpa api failed\n");
        return -1;
    }
    if (r.gw_ip == 0) {
        hsw_rcli_printf("GW not set\n");
        return 0;
    }
    char gw[16], client[16], last[16], gmac[20], cmac[20];
    ip_text(r.gw_ip, gw);
    ip_text(r.client_ip, client);
    ip_text(__builtin_bswap32(r.last_proxied_ip), last);
    snprintf_mac_address(gmac, sizeof gmac, r.gw_mac);
    snprintf_mac_address(cmac, sizeof cmac, r.client_mac);
    hsw_rcli_printf("\n");
    hsw_rcli_printf("GW IP: %s MAC: %s Resolved: %d age: %d\n", gw, gmac, (int)r.gw_resolved, (int)r.age);
    hsw_rcli_printf("Client IP: %s MAC: %s ltl: %d encap vlan: %d, internal vlan: %d\n", client, cmac,
                    (int)r.client_ltl, (int)r.client_encap_vlan, (int)r.client_internal_vlan);
    hsw_rcli_printf("Probes: %u Learns: %u proxy_resps: %u last_proxied_ip: %s\n", r.probes, r.learns,
                    r.proxy_resps, last);
    hsw_rcli_printf("\n");
    return 0;
}

int qk_dhcps_show_dhcp_relay(char *)
{
    uint8_t on = 0;
    if (qk_cmd_get(OP_DHCPS_RELAY_GET_STATE, 0, &on, sizeof on) == 0)
        hsw_rcli_printf("DHCP Relay is globally %s\n", on ? "Enabled" : "Disabled");
    uint8_t r[28] = {};
    if (qk_cmd_get(OP_DHCPS_RELAY_GET_CONFIG, 0, r, sizeof r) != 0) {
        hsw_rcli_printf("Error retrieving DHCP Relay configuration\n");
        return 0;
    }
    char ip[16], gw[16], mac[20];
    ip_text(qk_cmd_rd32(r + 4), ip);
    ip_text(qk_cmd_rd32(r + 20), gw);
    snprintf_mac_address(mac, sizeof mac, r + 12);
    uint16_t vlan;
    memcpy(&vlan, r + 18, 2);
    hsw_rcli_printf("DHCP Relay Configuration:\n");
    hsw_rcli_printf("Relay Agent IP: %s\n", ip);
    hsw_rcli_printf("MAC: %s\n", mac);
    hsw_rcli_printf("VLAN: %d\n", (int)vlan);
    hsw_rcli_printf("Default Gateway: %s\n", gw);
    hsw_rcli_printf("vmknic LTL: %d\n", (int)qk_cmd_rd32(r + 24));
    return 0;
}

namespace {
// "VLAN IP [MAC]" of the ARP cache handlers: false when a word is missing
// or does not parse.
bool arp_args(char *args, bool with_mac, uint32_t *vlan, uint8_t *req)
{
    if (!args)
        return false;
    char *save = nullptr;
    char *w1 = strtok_r(args, " \t", &save), *w2 = strtok_r(nullptr, " \t", &save);
    char *w3 = with_mac ? strtok_r(nullptr, " \t", &save) : nullptr;
    if (!w1 || !w2 || (with_mac && !w3))
        return false;
    if (!qk_cmd_number(w1, "VLAN", 1, 4095, vlan))
        return false;
    uint32_t ip = 0;
    if (qk_parse_ip_address(&ip, w2) != 0)
        return false;
    ip = __builtin_bswap32(ip);  // the request holds it in host order
    memcpy(req + 4, &ip, 4);
    return !with_mac || qk_parse_mac_address(req + 10, w3) == 0;
}
}  // namespace

int qk_add_arp_entry(char *args)
{
    uint8_t req[28] = {};
    uint32_t vlan = 0;
    if (!arp_args(args, true, &vlan, req))
        return 0;
    if (qk_cmd_put(OP_ARP_ADD_ENTRY, vlan, req, sizeof req) != 0)
        hsw_rcli_printf("Error adding entry\n");
    return 0;
}

int qk_del_arp_entry(char *args)
{
    uint8_t req[28] = {};
    uint32_t vlan = 0;
    if (!arp_args(args, false, &vlan, req))
        return 0;
    if (qk_cmd_put(OP_ARP_DEL_ENTRY, vlan, req, sizeof req) != 0)
        hsw_rcli_printf("Error deleting entry\n");
    return 0;
}

// ---- the per-port listings ----

int qk_dhcps_show_dhcp_intf(char *)
{
    hsw_rcli_printf("  LTL     DHCP Trust     Pkt Limit\n");
    each_port([](uint32_t ltl) {
        const char *trust = "N/A";
        uint32_t limit = 0;
        if ((ltl >= 18 && ltl <= 49) || (ltl >= 1040 && ltl <= 1047)) {
            trust = "Trusted";
        } else if (ltl >= 50 && ltl <= 1039) {
            uint8_t vsim = 0, status = 0;
            qk_cmd_get(OP_VSIM_IS_VSIM_PORT, ltl, &vsim, sizeof vsim);
            qk_cmd_get(OP_DHCPS_GET_DHCP_INTF_STATUS, ltl, &status, sizeof status);
            if (vsim || status == 1) {
                trust = "Trusted";
            } else {
                trust = "Untrusted";
                qk_cmd_get(OP_DHCPS_GET_DHCP_INTF_RATE, ltl, &limit, sizeof limit);
            }
        }
        hsw_rcli_printf("%5d          %10s  %10d\n", (int)ltl, trust, (int)limit);
    });
    return 0;
}

int qk_dhcps_show_dai_intf(char *)
{
    hsw_rcli_printf("  LTL     DAI Trust     Pkt Limit     Burst Interval\n");
    each_port([](uint32_t ltl) {
        const char *trust = "N/A";
        uint32_t limit = 0, burst = 0;
        if ((ltl >= 18 && ltl <= 49) || (ltl >= 1040 && ltl <= 1047)) {
            trust = "Trusted";
        } else if (ltl >= 50 && ltl <= 1039) {
            uint8_t vsim = 0, status = 0;
            qk_cmd_get(OP_VSIM_IS_VSIM_PORT, ltl, &vsim, sizeof vsim);
            qk_cmd_get(OP_DHCPS_GET_DAI_INTF_STATUS, ltl, &status, sizeof status);
            if (vsim || status == 1) {
                trust = "Trusted";
            } else {
                trust = "Untrusted";
                qk_cmd_get(OP_DHCPS_GET_DAI_INTF_RATE, ltl, &limit, sizeof limit);
                qk_cmd_get(OP_DHCPS_GET_DAI_INTF_BURST, ltl, &burst, sizeof burst);
            }
        }
        hsw_rcli_printf("%5d        %10s  %5d   %10d\n", (int)ltl, trust, (int)limit, (int)burst);
    });
    return 0;
}

int qk_dhcps_show_ipsg_intf(char *)
{
    hsw_rcli_printf("  LTL        IPSG Status\n");
    each_port([](uint32_t ltl) {
        uint8_t s = 0;
        qk_cmd_get(OP_DHCPS_GET_IPSG_INTF_STATUS, ltl, &s, sizeof s);
        hsw_rcli_printf("%5d        %4s\n", (int)ltl, s == 0 ? "Disabled" : s == 1 ? "Enabled" : "Inval");
    });
    return 0;
}

int qk_dhcps_show_dhcp_opt82_intf(char *)
{
    uint8_t on = 0;
    if (qk_cmd_get(OP_DHCPS_GET_GLOBAL_OPT82, 0, &on, sizeof on) != 0)
        hsw_rcli_printf("Error retrieving DHCP Snooping Opt82 configuration\n");
    else
        hsw_rcli_printf("Snooping Information Option = %s\n", on ? "Enabled" : "Disabled");
    hsw_rcli_printf("  LTL     Opt82 String\n");
    each_port([](uint32_t ltl) {
        if (ltl < 50 || ltl > 1039)
            return;
        // The port's 80-character text from byte 4 of the 88-byte record.
        char r[88] = {};
        qk_cmd_get(OP_DHCPS_GET_INTF_OPT82, ltl, r, sizeof r);
        r[84] = 0;
        hsw_rcli_printf("%5d       %s\n", (int)ltl, r + 4);
    });
    return 0;
}

int qk_dhcps_clear_dai_stats(char *args)
{
    if (!args || !*args)
        return -1;
    uint32_t vlan;
    if (!qk_cmd_number(args, "VLAN", 0, 4095, &vlan))
        return -1;
    uint8_t b[516] = {};
    const uint32_t size = 512;
    memcpy(b, &size, 4);
    b[4 + vlan / 8] = (uint8_t)(0x80 >> (vlan % 8));
    qk_cmd_put(OP_DHCPS_CLEAR_DAI_STATS, 0, b, sizeof b);
    return 0;
}
