// The packet-capture table of hswpkt: its rows, its module functions and
// the packet log's control commands.
#include "hsw_pktlog_cmd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>

#include "dpa_call.h"
#include "hsw_pkt_capture.h"
#include "hsw_pkt_display.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_log.h"

uint32_t qk_debug_print_hsw_pkt = QKDEBUG_DEFAULT_FLAGS;

// clang-format off
qkcmd_entry_t hswpkt_cmd_list[] = {
    {QKCMD_HELP, nullptr, nullptr, "hswpkt help:", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_show_empty, nullptr, "", nullptr, {"show"}, 1},
    {QKCMD_COMMAND, hsw_pkt_cmd_show_info, nullptr, "Show packet log info", nullptr, {"show", "info"}, 1},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_start, nullptr, "Start capturing packets", "<entries>", {"start"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "if <entries> is specified, stop after next <n> packets", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_suspend, nullptr, "Stop capturing after next <n> packets", "<entries>", {"stop"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "or immediately if <entries> is unspecified.", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_resume, nullptr, "Resume capturing packets", nullptr, {"resume"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "Any <entries> value from previous start or stop", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "is preserved.", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_clear, nullptr, "Clear the log", nullptr, {"clear"}, 1},
    {QKCMD_COMMAND, hsw_pkt_cmd_capture_size, nullptr, "Set the Capture size for the packets", "<capture size>", {"size", "capture"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "If capture size is unspecified,default size will be used", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "(minimum 0 (Only Packet Info), Default 66, Maximum 1600)", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_buffer_size, nullptr, "Set the size of circular capture buffer", "<buffer size>", {"size", "buffer"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "<buffer size> - 4MB(Min-Default),8MB,16MB,32MB(Max)", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "If memory unavailable, lower byte options are auto-attempted", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_logging_control, nullptr, "Enable Packet Logging to hswlog", "enable", {"logging"}, 1},
    {QKCMD_COMMAND, hsw_pkt_cmd_logging_control, nullptr, "Disable Packet Logging to hswlog", "disable", {"logging"}, 1},
    {QKCMD_COMMAND, hsw_pkt_cmd_capture, nullptr, "Capture all packets at given stage", "<stage>", {"capture"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "Stages: ingress, egress, flood, aipc", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "Stages: inband, dbus, bad, drop", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "Stages: cpu, span, all-stages", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_capture, nullptr, "Capture packets at given stage, ltl and/or vlan",
     "<stage> {vlan <id>} {ltl <num> |interface <name>} {filter <string>}", {"capture"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "Stages: pre-ingress ingress, egress, drop", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "Ltl: If Ltl is not specified, packet capture on given stage", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "will not be specific to any interface", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "Vlan: If Vlan is not specified, packet capture on given stage", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "will not be specific to any vlan", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "filter: src host <ip-address>, dst host <ip-address>,", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " ether src <mac-address>, ether dst <mac-address>,", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " ether proto <protocol-number>, ether multicast", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " ether broadcast, ip broadcast, ip multicast", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " src port <port-number>, dst port <port-number>", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " src portrange <low-port> <high-port>, dst portrange", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " <low-port> <high-port>, ip proto <protocol-number>,", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " src hostrange <low-ip-address> <high-ip-address>,", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " dst hostrange <low-ip-address> <high-ip-address>,", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " hostrange <low-ip-address> <high-ip-address>,", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " lesser <packet-length>, greater <packet-length>", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " <packet-length> is specified in bytes.", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " Generic filters: host <ip-address>, here the ip-address", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " could be either source ip or destination ip,", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " ether host <mac-address>, port <port-number>,", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, " portrange <low-port> <high-port>", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "Examples : ", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "hswpkt capture ingress ltl 16 filter src host 10.1.1.1", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "hswpkt capture pre-ingress ltl 16 filter src host 10.1.1.1", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "hswpkt capture ingress vlan 65 filter src host 10.1.1.1", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "hswpkt capture ingress interface Veth1 filter src host 10.1.1.1", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "hswpkt capture egress vlan 231 interface vmnic1 filter ether proto 2054", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_cancel_capture, nullptr, "Stop Capturing all the packets", "all", {"cancel", "capture"}, 1},
    {QKCMD_COMMAND, hsw_pkt_cmd_pcap, nullptr, "Log captured packets from buffer to Pcap file", "<filename>", {"pcap", "export"}, 1},
    {QKCMD_COMMAND, hsw_pkt_cmd_show_capture_info, nullptr, "Show capture info", nullptr, {"show", "capture", "info"}, 1},
    {QKCMD_COMMAND, hsw_pkt_cmd_display, nullptr, "Show all or last 'n' packet entries ",
     "{brief | detail} {all | last <packet entries> } cookie <num>", {"display"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "in the packet log", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "If <packet entries> is unspecified, last 25 packets captured", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "will be displayed", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_pkt_cmd_display, nullptr, "Show the specified packet entry in the log",
     "{brief | detail} entry <entry no>", {"display"}, 1},
    {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};
// clang-format on

namespace {

// One operation-264 call with its 8-byte value, in and out.
uint32_t pktlog_control(uint32_t key, uint64_t *value)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(QK_OP_SET_PACKET_LOG, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, value, sizeof *value,
                                 &count);
}

// The number of the argument text's first word within [min, max], otherwise
// when there is none: false when it is refused.
bool number_or(const char *args, const char *what, uint64_t otherwise, int64_t min, int64_t max, uint64_t *out)
{
    while (args && (*args == ' ' || *args == '\t'))
        args++;
    if (!args || !*args) {
        *out = otherwise;
        return true;
    }
    return qk_cmd_number(args, what, min, max, out);
}

}  // namespace

int hsw_pktlog_init(void)
{
    return 0;
}

void hsw_pktlog_exit(void) {}

int hsw_pktlog_help(char *buffer, int size)
{
    QK_LOG(qk_debug_print_hsw_pkt, QKDEBUG_DEBUG, "hsw_pktlog_help(buffer %p, length %d)\n", (void *)buffer, size);
    return qkcmd_snprintf_help(hswpkt_cmd_list, buffer, size);
}

int hsw_pktlog_run(char *buffer, int length)
{
    if (qk_debug_print_hsw_pkt & QKDEBUG_DEBUG) {
        QK_LOG(qk_debug_print_hsw_pkt, QKDEBUG_DEBUG, "hsw_pktlog_run(buffer %p, length %d)\n", (void *)buffer, length);
        QK_LOG(qk_debug_print_hsw_pkt, QKDEBUG_DEBUG, "buff:%s\n", buffer);
    }
    qkcmd_parse_multiple(hswpkt_cmd_list, buffer, length, 0);
    return length;
}

uint32_t hsw_pktlog_get_info(qk_pktlog_info *info)
{
    memset(info, 0, sizeof *info);
    uint32_t count = 1;
    return qk_dpa_call_indirect1(QK_OP_GET_PACKET_LOG_INFO, 0, QK_DPA_FLAG_OUT, info, sizeof *info, &count);
}

int hsw_pktlog_suspend_internal(void)
{
    uint64_t v = 0;
    if (pktlog_control(QK_PKTLOG_KEY_STOP, &v) != 0) {
        hsw_rcli_print("Could not suspend packet log\n");
        return 0;
    }
    return v == 1 ? 1 : 0;
}

void hsw_pktlog_resume_internal(int was_running)
{
    if (!was_running)
        return;
    uint64_t v = 0;
    if (pktlog_control(QK_PKTLOG_KEY_RESUME, &v) != 0)
        hsw_rcli_print("Could not resume packet log\n");
}

int hsw_pkt_cmd_show_empty(char *args) { return qk_show_empty(args); }

int hsw_pkt_cmd_show_info(char *)
{
    qk_pktlog_info i;
    if (hsw_pktlog_get_info(&i) != 0) {
        hsw_rcli_print("Can't get packet log info\n");
        return -1;
    }
    hsw_rcli_print("                 Enabled  : %s\n", i.enabled ? "Yes" : "No");
    hsw_rcli_print("    Total Packet Entries  : %llu\n", (unsigned long long)i.total);
    hsw_rcli_print("  Wrapped Packet Entries  : %llu\n", (unsigned long long)i.wrapped);
    hsw_rcli_print("     Lost Packet Entries  : %llu\n", (unsigned long long)i.lost);
    hsw_rcli_print("  Skipped Packet Entries  : %llu\n", (unsigned long long)i.skipped);
    hsw_rcli_print("Available Packet Entries  : %u\n", i.available);
    hsw_rcli_print("     Packet Capture Size  : %u\n", i.capture_size);
    hsw_rcli_print("     Packet Capture Mode  : %s\n", i.mode ? "Reliable" : "Un Reliable");
    if (i.stop_after == ~0ull)
        hsw_rcli_print(" Stop After Packet Entry  : Not Specified\n");
    else
        hsw_rcli_print(" Stop After Packet Entry  : %llu\n", (unsigned long long)i.stop_after);
    return 0;
}

int hsw_pkt_cmd_start(char *args)
{
    uint64_t v;
    if (!number_or(args, "value", 0, 0, INT64_MAX, &v))
        return -1;
    int rc = pktlog_control(QK_PKTLOG_KEY_START, &v) != 0 ? -1 : 0;
    if (rc != 0)
        hsw_rcli_print("Could not start log\n");
    else
        hsw_rcli_print("Started log\n");
    return rc;
}

int hsw_pkt_cmd_suspend(char *args)
{
    uint64_t n;
    if (!number_or(args, "count", 0, 0, UINT32_MAX, &n))
        return -1;
    uint64_t v = n;
    int rc = pktlog_control(QK_PKTLOG_KEY_STOP, &v) != 0 ? -1 : 0;
    if (rc != 0)
        hsw_rcli_print("Could not suspend log\n");
    else if (n != 0)
        hsw_rcli_print("Will suspend log after next %u entries\n", (uint32_t)n);
    else
        hsw_rcli_print("Suspended log\n");
    return rc;
}

int hsw_pkt_cmd_resume(char *)
{
    uint64_t v = 0;
    int rc = pktlog_control(QK_PKTLOG_KEY_RESUME, &v) != 0 ? -1 : 0;
    if (rc != 0)
        hsw_rcli_print("Could not resume log\n");
    else
        hsw_rcli_print("Resumed log\n");
    return rc;
}

int hsw_pkt_cmd_clear(char *)
{
    uint64_t v = 0;
    int rc = pktlog_control(QK_PKTLOG_KEY_CLEAR, &v) != 0 ? -1 : 0;
    if (rc != 0)
        hsw_rcli_print("Could not clear log\n");
    else
        hsw_rcli_print("Cleared log\n");
    return rc;
}

int hsw_pkt_cmd_capture_size(char *args)
{
    uint64_t size;
    // A size the log cannot keep is refused here: the data path would take
    // it and leave the log without room for a single record.
    if (!number_or(args, "capture size", QK_PKTLOG_CAPTURE_DEFAULT, 0, QK_PKTLOG_CAPTURE_MAX, &size)) {
        char w[32];
        strncpy_until_space(w, sizeof w, args);
        hsw_rcli_print("Invalid capture size %s (minimum 0, Maximum %u)\n", w, QK_PKTLOG_CAPTURE_MAX);
        return -1;
    }
    uint64_t v = size;
    if (pktlog_control(QK_PKTLOG_KEY_CAPTURE_SIZE, &v) != 0) {
        hsw_rcli_print("Could not set packet size\n");
        return -1;
    }
    hsw_rcli_print("Set Packet Capture Size to %lu bytes\n", (unsigned long)size);
    return 0;
}

int hsw_pkt_cmd_buffer_size(char *args)
{
    uint64_t size = QK_PKTLOG_BUFFER_MIN;
    if (args && *args) {
        if (!number_or(args, "buffer size", 0, 0, INT64_MAX, &size))
            return -1;
        if (size < QK_PKTLOG_BUFFER_MIN) {
            size = QK_PKTLOG_BUFFER_MIN;
            hsw_rcli_print("Set to minimum size - 0x%x\n", QK_PKTLOG_BUFFER_MIN);
        } else if (size > QK_PKTLOG_BUFFER_MAX) {
            size = QK_PKTLOG_BUFFER_MAX;
            hsw_rcli_print("Set to maximum size - 0x%x\n", QK_PKTLOG_BUFFER_MAX);
        }
    }
    if (pktlog_control(QK_PKTLOG_KEY_BUFFER_SIZE, &size) != 0) {
        hsw_rcli_print("Could not re-size circ buffer\n");
        return -1;
    }
    return 0;
}

int hsw_pkt_cmd_logging_control(char *args)
{
    uint64_t value = 0;
    if (args && *args) {
        if (stris(args, "enable") == 0) {
            value = 1;
        } else if (stris(args, "disable") != 0) {
            hsw_rcli_print("Invalid Syntax. Please type hswpkt help to view syntax\n");
            return -1;
        }
    }
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(QK_OP_CONTROL_HSWLOG_PACKET_CAPTURE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT,
                                        &value, sizeof value, &count);
    if (st == 0)
        hsw_rcli_print(" Packet Logging to hswlog %s successfully\n", value ? "Enabled" : "Disabled");
    else {
        hsw_rcli_print("Could not %s packet logging to hswlog\n", value ? "Enable" : "Disable");
        return -1;
    }
    return 0;
}
