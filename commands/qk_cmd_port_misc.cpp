#include "qk_cmd_port_misc.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_sched.h"
#include "qk_log.h"
#include "qk_commands_log.h"

namespace {

enum : uint16_t {
    OP_CLEAR_PORT_STATS = 47,
    OP_GET_PORT_VETH_TO_PHYS_PINNING = 386,
    OP_SET_PORT_HW_ISCSI = 490,
    OP_SET_PORT_ISCSI_PINNING = 491,
    OP_CLEAR_PORT_HW_ISCSI = 567,
    OP_SET_PORT_KIVA_HNIC = 583,
    OP_CLEAR_PORT_KIVA_HNIC = 584,
    OP_GET_PD_PKTSTATS = 646,
    OP_CLEAR_PD_PKTSTATS = 647,
    OP_VNS_SDP_GET_NEXT_L3_INTERFACE = 691,
    OP_VNS_SDP_GET_PROBE_INTERFACE = 692,
    OP_PORT_GET_HEADROOM = 856,
    OP_SET_VNS_MAC_MOVE_REFRESH_TIMER = 916,
    OP_GET_STORM_CONTROL_RATE = 947,
    OP_CLEAR_BPDU_STATS = 1027,
    OP_CLEAR_ALL_PORT_STATS = 1028,
};

constexpr uint32_t LTL_LIMIT = 1048;
constexpr uint32_t VMNIC_NAME_SIZE = 64;
constexpr int MAC_MOVE_TIMER_MIN = 90, MAC_MOVE_TIMER_MAX = 300;
constexpr uint8_t ISCSI_PIN_MANUAL = 3;

struct __attribute__((packed)) qk_storm_rate {
    int64_t rate[3];  // broadcast, multicast, unknown unicast
    uint32_t unit[3];
};
static_assert(sizeof(qk_storm_rate) == 36);

struct __attribute__((packed)) qk_pd_pktstats {
    uint64_t drops[8];  // tx: disabled, invalid, no resources, no slots, other; rx: disabled, invalid, other
    uint32_t cleared;
    uint32_t last_drop[8];
};
static_assert(sizeof(qk_pd_pktstats) == 100);

struct qk_vns_l3_intf {
    uint32_t position;
    uint32_t ltl;
    uint32_t address;  // network order
};
static_assert(sizeof(qk_vns_l3_intf) == 12);

struct __attribute__((packed)) qk_iscsi_pin {
    uint32_t uplink;
    uint8_t kind;
    uint8_t pad[2];
};
static_assert(sizeof(qk_iscsi_pin) == 7);

// The designated-receiver and port-block counters of the scheduler record.
struct sched_line {
    uint32_t offset;
    const char *line;
};
constexpr sched_line DR_LINES[] = {
    {144, "IGMP Rx FWD on port error:       %llu\n"},
    {152, "IGMP Rx FWD on non-control port: %llu\n"},
    {160, "IGMP Rx FWD on DR port:          %llu\n"},
    {168, "IGMP Rx BLK on non-DR port:      %llu\n"},
    {176, "Flood Rx FWD on DR port:         %llu\n"},
    {184, "Flood Rx FWD on control port:    %llu\n"},
    {192, "Flood Rx BLK on  non-DR port:    %llu\n"},
    {200, "Flood Tx FWD on DR port:         %llu\n"},
    {208, "Flood Tx BLK on non-DR port:     %llu\n"},
    {512, "Flood due to non-SC:             %llu\n"},
    {248, "iSCSI Rx BLK on non-pin ltl:     %llu\n"},
    {232, "dQK-HM BLK subgrp mismatch:      %llu\n"},
    {216, "dQK-HM BCast BLK non-desig SG:   %llu\n"},
    {224, "dQK-HM BCast FWD desig SG:       %llu\n"},
    {240, "dQK-HM UUCAST BLK non-desig SG:  %llu\n"},
    {1024, "dQK-HM invalid desig SG:         %llu\n"},
    {592, "Beacon packets received:         %llu\n"},
    {600, "Portblock ingress drops:         %llu\n"},
    {608, "Portblock unicast egress drops:  %llu\n"},
    {616, "Portblock mult-dst egress drops: %llu\n"},
};
static_assert(sizeof DR_LINES / sizeof DR_LINES[0] == 20);

const char *unit_text(uint32_t unit)
{
    switch (unit) {
    case 1: case 4: case 7: return "pps";
    case 2: case 5: case 8: return "bps";
    case 3: case 6: case 9: return "%";
    default: return "";
    }
}

// The uplink name commands: the name in a 64-byte buffer, key 0.
int vmnic_command(uint16_t op, char *args, const char *fail, bool print)
{
    if (!args || strlen(args) >= VMNIC_NAME_SIZE) {
        hsw_rcli_printf("vmnic argument missing or incorrect\n");
        return -1;
    }
    char name[VMNIC_NAME_SIZE] = {};
    memcpy(name, args, strlen(args));
    uint32_t count = sizeof name;
    if (qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, name, 0, &count) != 0) {
        if (print)
            hsw_rcli_printf(fail, args);
        else
            QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_INFO, fail, args);
    }
    return 1;
}

// Whether the text names one LTL: "N" or "ltl N", N a whole number.
bool ltl_text_ok(const char *args)
{
    char text[QK_CMD_ARGS_MAX + 1];
    strncpy(text, args, QK_CMD_ARGS_MAX);
    text[QK_CMD_ARGS_MAX] = '\0';
    char *save = nullptr;
    char *w = strtok_r(text, " \t\n", &save);
    if (w && strcmp(w, "ltl") == 0)
        w = strtok_r(nullptr, " \t\n", &save);
    if (!w || strtok_r(nullptr, " \t\n", &save))
        return false;
    int64_t v;
    return qk_parse_number(w, 0, 0, LTL_LIMIT - 1, &v) == QK_NUM_OK;
}

}  // namespace

int qk_show_storm_rate(char *args)
{
    static const char *fn = "qk_show_storm_rate";
    if (!args) {
        CMD_DEBUG("%s: Invalid args \n", fn);
        qkcmd_refusal("LTL missing");
        return -1;
    }
    uint32_t ltl;
    if (!qk_cmd_number(args, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl))
        return -1;
    qk_storm_rate r = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_GET_STORM_CONTROL_RATE, ltl, QK_DPA_FLAG_OUT, &r, sizeof r, &count) != 0) {
        CMD_DEBUG("%s: could not get status for ltl %d\n", fn, (int)ltl);
        qkcmd_refusal("no storm-control rate for LTL %u", ltl);
        return -1;
    }
    hsw_rcli_printf("\n LTL     Bcast     Mcast       UUcast\n");
    hsw_rcli_printf("-------------------------------------------\n");
    hsw_rcli_printf("%5d  %5lld%s %7lld%s  %7lld%s\n", (int)ltl, (long long)r.rate[0], unit_text(r.unit[0]),
                    (long long)r.rate[1], unit_text(r.unit[1]), (long long)r.rate[2], unit_text(r.unit[2]));
    return 0;
}

int qk_show_headroom(char *args)
{
    if (!args) {
        hsw_rcli_printf("%s: Usage: hswcmd show pd-port-headroom ltl <ltl> \n", "qk_show_headroom");
        return -1;
    }
    uint32_t ltl;
    if (!qk_cmd_number(args, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl))
        return -1;
    uint32_t headroom = 0, count = 1;
    if (qk_dpa_call_indirect1(OP_PORT_GET_HEADROOM, ltl, QK_DPA_FLAG_OUT, &headroom, sizeof headroom, &count) == 0)
        hsw_rcli_printf("Headroom for ltl %d is (%d)\n", (int)ltl, (int)headroom);
    else {
        hsw_rcli_printf("Failed to get headroom for ltl %d\n", (int)ltl);
        return -1;
    }
    return 0;
}

int qk_vns_sdp_dump_interface_table(char *)
{
    hsw_rcli_printf("LTL           IP\n");
    hsw_rcli_printf("(* Interface on which health probes are sent)\n");
    hsw_rcli_printf("---------------------------------------------\n");
    uint32_t probe = 0, count = 1;
    if (qk_dpa_call_indirect1(OP_VNS_SDP_GET_PROBE_INTERFACE, 0, QK_DPA_FLAG_OUT, &probe, sizeof probe, &count) != 0)
        probe = 0;
    qk_vns_l3_intf rec = {};
    while (qk_dpa_call_indirect1(OP_VNS_SDP_GET_NEXT_L3_INTERFACE, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &rec,
                                 sizeof rec, &count) == 0) {
        char ip[20];
        snprintf_ip_address(ip, sizeof ip, rec.address);
        hsw_rcli_printf("%3d %15s", (int)rec.ltl, ip);
        hsw_rcli_printf(rec.ltl == probe ? " *\n" : "\n");
    }
    return 0;
}

int qk_show_dr_stats(char *)
{
    qk_sched_stats_rec s;
    if (!qk_sched_stats_read(&s))
        return 0;
    for (const sched_line &l : DR_LINES) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        hsw_rcli_printf(l.line, qk_sched_stat(s, l.offset));
#pragma GCC diagnostic pop
    }
    return 0;
}

int qk_show_pd_pktstats(char *)
{
    qk_pd_pktstats p = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_GET_PD_PKTSTATS, 0, QK_DPA_FLAG_OUT, &p, sizeof p, &count) != 0)
        return 1;
    auto when = [](uint32_t t, char *buf) -> const char * { return t ? qk_local_ctime(t, buf) : "Never"; };
    char buf[32];
    hsw_rcli_printf("Last time stats were cleared: %-20s\n %-3s %-20s %20s %20s\n", when(p.cleared, buf), "Dir",
                    "Packet_Drop_Reason", "Count", "Time_of_Last_Drop");
    static const char *const dir[8] = {"TX", "TX", "TX", "TX", "TX", "RX", "RX", "RX"};
    static const char *const reason[8] = {"PortDisabled", "PortInvalid",  "No Resources", "OutofSlots",
                                          "Other",        "PortDisabled", "PortInvalid",  "Other"};
    for (int i = 0; i < 8; i++)
        hsw_rcli_printf(" %-2s  %-20s %20llu %20s\n", dir[i], reason[i], (unsigned long long)p.drops[i],
                        when(p.last_drop[i], buf));
    return 0;
}

int qk_vdp_start_stop_command(char *) { return 0; }

int qk_cmd_clear_pd_pktstats(char *)
{
    hsw_rcli_printf("Clearing Platform Dependent Packet Stats\n");
    qk_dpa_call_indirect1(OP_CLEAR_PD_PKTSTATS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    return 0;
}

int qk_porttable_clear_bpdu_stats(char *)
{
    qk_dpa_call_indirect1(OP_CLEAR_BPDU_STATS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    return 0;
}

int qk_porttable_clear_stats(char *args)
{
    if (!args) {
        if (qk_dpa_call_indirect1(OP_CLEAR_ALL_PORT_STATS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr) != 0)
            QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_ERROR, "%s:Couldnt clear stats on ltl %d\n",
                   "qk_porttable_clear_stats", -1);
        return 0;
    }
    // The row's "[ltl]" keyword never matches, so the word ltl arrives in
    // the text: "ltl N" and "N" both name LTL N; anything else clears
    // nothing.
    if (!ltl_text_ok(args)) {
        hsw_rcli_printf("Invalid ltl\n");
        return -1;
    }
    uint32_t ltl = (uint32_t)qk_get_ltl_from_args(args);
    if (ltl >= LTL_LIMIT) {
        hsw_rcli_printf("Invalid ltl\n");
        return -1;
    }
    uint32_t zero = 0, count = 1;
    qk_dpa_call_indirect1(OP_CLEAR_PORT_STATS, ltl, QK_DPA_FLAG_IN, &zero, sizeof zero, &count);
    return 0;
}

int qk_set_iscsi_nics(char *args)
{
    return vmnic_command(OP_SET_PORT_HW_ISCSI, args, "Set iscsi nics %s failed\n", false);
}

int qk_clear_iscsi_nics(char *args)
{
    return vmnic_command(OP_CLEAR_PORT_HW_ISCSI, args, "Clear iscsi nics %s failed\n", false);
}

int qssnet_cmd_set_kiva_hnic(char *args)
{
    return vmnic_command(OP_SET_PORT_KIVA_HNIC, args, "Set kiva-hnic on %s failed\n", true);
}

int qssnet_cmd_clear_kiva_hnic(char *args)
{
    return vmnic_command(OP_CLEAR_PORT_KIVA_HNIC, args, "Clear kiva-hnic on %s failed\n", true);
}

int qk_set_iscsi_pinning(char *args)
{
    if (!args) {
        hsw_rcli_printf("vmknic and vmnic arguments missing\n");
        return -1;
    }
    char *second = qk_find_next_arg(args);
    if (!second) {
        hsw_rcli_printf("vmnic argument missing\n");
        return -1;
    }
    uint32_t vmk, vmnic;
    if (!qk_cmd_number(args, "vmknic LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &vmk) ||
        !qk_cmd_number(second, "vmnic LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &vmnic))
        return -1;
    uint32_t old = 0, count = 1;
    if (qk_dpa_call_indirect1(OP_GET_PORT_VETH_TO_PHYS_PINNING, vmk, QK_DPA_FLAG_OUT, &old, sizeof old, &count) == 0)
        hsw_rcli_printf("WARNING: Vmknic %d was already pinned to Phys port %d, Make sure to manually remove vmknic to "
                        "vmhba binding for Phys port %d\n",
                        (int)vmk, (int)old, (int)old);
    qk_iscsi_pin pin = {vmnic, ISCSI_PIN_MANUAL, {0, 0}};
    if (qk_dpa_call_indirect1(OP_SET_PORT_ISCSI_PINNING, vmk, QK_DPA_FLAG_IN, &pin, sizeof pin, &count) != 0) {
        hsw_rcli_printf("Manual pinning of %d to %d failed\n", (int)vmk, (int)vmnic);
        return -1;
    }
    return 0;
}

int qk_vns_sdp_mac_refresh_timer(char *args)
{
    if (!args)
        return 0;
    int secs;
    if (!qk_cmd_number(args, "timer interval", MAC_MOVE_TIMER_MIN, MAC_MOVE_TIMER_MAX, &secs)) {
        char w[16];
        strncpy_until_space(w, sizeof w, args);
        hsw_rcli_printf("Timer interval %s is not in the range [%d..%d]\n", w, MAC_MOVE_TIMER_MIN,
                        MAC_MOVE_TIMER_MAX);
        hsw_rcli_printf("Usage: hswcmd set VNS mac-move-timer <seconds> ([%d..%d] sec)\n", MAC_MOVE_TIMER_MIN,
                        MAC_MOVE_TIMER_MAX);
        return 1;
    }
    CMD_DEBUG("timer interval %u\n", (unsigned)secs);
    uint32_t value = (uint32_t)secs, count = 1;
    if (qk_dpa_call_indirect1(OP_SET_VNS_MAC_MOVE_REFRESH_TIMER, 0, QK_DPA_FLAG_IN, &value, sizeof value, &count) ==
        0)
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_INFO, "Set VNS MAC Move timer interval %d\n", secs);
    return 0;
}
