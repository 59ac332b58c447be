// Debug dumps of the card record and of the data path's switches, for the
// data path's command file.
#include "card/qk_card.h"
#include "cmdfile/qk_cmdfile.h"
#include "pipeline/qk_fwd_settings.h"
#include "switch/qk_datapath_enabled.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

#define OUT(...) qk_port_dump_printf(__VA_ARGS__)

void mac_line(const char *format, uint32_t kind)
{
    uint8_t mac[6];
    char text[20];
    if (qk_get_card_mac_address(kind, mac) == 0 && snprintf_mac_address(text, sizeof text, mac) >= 0)
        OUT(format, text);
}

void text_line(const char *format, uint32_t (*get)(uint32_t, char *, uint32_t *))
{
    char text[256] = {};
    uint32_t len = sizeof text - 1;
    if (get(0, text, &len) == 0)
        OUT(format, text);
}

void number_line(const char *format, uint32_t key, uint32_t (*get)(uint32_t, uint32_t *))
{
    uint32_t v = 0;
    if (get(key, &v) == 0)
        OUT(format, (int)v);
}

}  // namespace

uint32_t qk_card_dump(const char *)
{
    uint32_t type = 0;
    if (qk_get_card_uuid_type(0, &type) != 0) {
        QK_PTBL_DBG("qk_card_dmp: card API is not working");
        return QK_PT_OK;
    }
    char uuid[256] = {};
    uint32_t len = sizeof uuid - 1;
    if (qk_get_card_uuid(0, uuid, &len) == 0)
        OUT("Card UUID type %2d: %s\n\n", (int)type, uuid);
    text_line("Card name: %s\n\n", qk_get_card_name);
    text_line("Switch name: %s\n\n", qk_get_card_switch_name);
    text_line("Switch uuid: %s\n\n", qk_get_card_switch_uuid);
    number_line("Card domain: %d\n\n", 0, qk_get_card_domain);
    number_line("Card slot: %d\n\n", 0, qk_get_card_number);
    mac_line("AIPC MAC: %s\n\n", 1);
    mac_line("Inband MAC: %s\n\n", 2);
    mac_line("SPAN MAC: %s\n\n", 3);
    uint8_t mac[6];
    char text[20];
    if (qk_get_user_dpa_mac(0, mac) == 0 && snprintf_mac_address(text, sizeof text, mac) >= 0)
        OUT("USER DPA MAC: %s\n\n", text);
    uint32_t ip = 0;
    if (qk_get_card_management_ip(0, &ip) == 0 && snprintf_ip_address(text, sizeof text, ip) >= 0)
        OUT("Management IPv4 address: %s\n\n", text);
    uint8_t ip6[16];
    char text6[50];
    if (qk_get_card_management_ipv6(0, ip6) == 0 && snprintf_ipv6_address(text6, sizeof text6, ip6) >= 0)
        OUT("Management IPv6 address: %s\n\n", text6);
    number_line("Max physical ports: %d\n\n", QK_CARD_MAX_PORTS_PHYS, qk_get_card_max_ports);
    number_line("Max virtual ports: %d\n\n", QK_CARD_MAX_PORTS_VETH, qk_get_card_max_ports);
    number_line("Card control VLAN: %d\n\n", 0, qk_get_card_control_vlan);
    number_line("Card packet VLAN: %d\n\n", 0, qk_get_card_packet_vlan);
    number_line("Card stats: %d\n\n", 0, qk_get_card_stats);
    return QK_PT_OK;
}

uint32_t qk_datapath_print_stats(const char *)
{
    const qk_fwd_settings &f = qk_fwd;
    OUT("Data path enabled: %d\n\n", (int)qk_get_datapath_enabled());
    const struct {
        const char *line;
        const uint32_t &on;
    } rows[] = {
        {" Drop all ingress: %d\n\n", f.drop_ingress}, {"  Drop all egress: %d\n\n", f.drop_egress},
        {"   Drop all flood: %d\n\n", f.drop_flood},   {"    Drop all aipc: %d\n\n", f.drop_aipc},
        {"     Drop all cpu: %d\n\n", f.drop_cpu},     {"Print all ingress: %d\n\n", f.print_ingress},
        {" Print all egress: %d\n\n", f.print_egress}, {"  Print all flood: %d\n\n", f.print_flood},
        {"   Print all aipc: %d\n\n", f.print_aipc},   {"   Print all dbus: %d\n\n", f.print_dbus},
        {"    Print all cpu: %d\n\n", f.print_cpu},
    };
    for (const auto &r : rows)
        OUT(r.line, (int)__atomic_load_n(&r.on, __ATOMIC_RELAXED));
    return QK_PT_OK;
}
