// The consistency checker's bookkeeping, its passes and its reports.
#include "dpa_ccheck.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <hsw/qk_dpa_indirect.h>

#include "agents/qos/qk_qos_agent.h"
#include "dpa_call.h"
#include "framework/qk_cpminfo_api.h"
#include "if_name.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"
#include "qk_byteorder.h"

// Tracks which ports are due for a consistency check, runs the passes and words the reports. Each
// virtual port that is added gets a heap record in a table indexed by its LTL; a trigger marks
// records, sets the global flags and starts a pass. A pass first asks whether checks may run, then
// does the global phase, then the marked ports within a time budget, leaving the remaining marks
// for a later pass. The checks report by code, and a table of formats turns each code into a log
// line and, unless held back, a syslog event.
qk_heap_t *qk_ccheck_heap;
qk_ccheck_record **qk_ccheck_port_table;
// Cleared once the global phase has run, whereas need_ccheck_ports stays set when a pass runs out
// of time.
uint32_t need_ccheck_global;
uint32_t need_ccheck_ports;
// Nonzero means off, the reverse of the flag taken by qk_ccheck_syslog_control and of the value
// qk_ccheck_get_info gives.
uint32_t skip_syslog;
// Worked out afresh by every pass. While it is set, reports still reach the daemon's log but not
// syslog.
uint32_t hsw_in_headless_mode;

namespace {

constexpr uint16_t CC_OP_GET_PORT_INFO = 44, CC_OP_GET_DPA_HEARTBEAT = 193, CC_OP_GET_TUNNEL_MODE = 390,
                   CC_OP_GET_DVS_STATUS = 397, CC_OP_GET_ASYNC_EVENT_STATE = 592;
constexpr uint32_t CC_TUNNEL_MODE_L3 = 3;
constexpr uint32_t CC_CTRL_LTL = 10, CC_PKT_LTL = 12;

struct report_text {
    const char *tag;
    const char *local;
    const char *syslog;  // null: the local text
};

// Indexed by report code, so the order must follow the enum. The compiler cannot check these
// formats against their arguments: a changed conversion needs the same change in format_report.
const report_text reports[QK_CCHECK_CODES] = {
    {"DPA_VLAN_ERR", "%s(0x%x): VLAN %d not created on HSW\n", nullptr},
    {"DPA_VLAN_ERR", "%s(0x%x): Blocking on VLAN (%d), but still present in flood list of VLAN\n", nullptr},
    {"DPA_VLAN_ERR", "%s(0x%x): Forwarding on VLAN (%d), but not present in flood list of VLAN\n", nullptr},
    {"DPA_INTERNAL_ERR", "%s(0x%x): VLAN (%d) has no DR\n", nullptr},
    {"DPA_VLAN_ERR", "%s(0x%x): VLAN (%d) has failed the sanity checks for DR Election\n", nullptr},
    {"DPA_VLAN_ERR", "%s(0x%x): DR %s(0x%x) for VLAN %d does not have vlan setup in hardware VLAN table\n", nullptr},
    {"DPA_PORT_ERR", "%s(0x%x): DR %s(0x%x) for VLAN %d does not have any member ports programmed\n",
     "%s(0x%x): DR %s(0x%x) for VLAN %d does not have member ports programmed\n"},
    {"DPA_SGID_ERR", "%s(0x%x): Pinned to %s(0x%x), but no SGID available\n", nullptr},
    {"DPA_SGID_ERR", "%s(0x%x): Pinned to %s(0x%x) on SGID %d, but no ethernet port part of this SGID\n", nullptr},
    {"DPA_SGID_ERR", "%s(0x%x): Pinned to %s(0x%x) on Inactive SGID %d(Recovery Action configured:%s)\n", nullptr},
    {"DPA_MAC_ERR", "%s(0x%x): Burnt in MAC %s incorrectly programmed on VLAN %d\n", nullptr},
    {"DPA_VLAN_ERR", "%s(0x%x): Secondary VLAN %d not created on HSW\n", nullptr},
    {"DPA_VLAN_ERR", "%s(0x%x): Primary VLAN %d - Secondary VLAN %d association not setup correctly on HSW\n",
     nullptr},
    {"DPA_PORTMODE_ERR", "%s(0x%x): has an invalid port mode\n", nullptr},
    {"DPA_UPLINK_ERR", "%s(0x%x): ISCSI Pinned Uplink %s(0x%08x) programmed incorrectly\n", nullptr},
    {"DPA_UPLINK_ERR",
     "%s(0x%x): is administratively down. If this is not an LACP link, upstream switch will continue to forward "
     "traffic on this link which will be dropped by HSW\n",
     nullptr},
    {"DPA_VLAN_ERR", "%s(0x%x): Native VLAN %d not created. All LACP and KNP PDUs on this link will be dropped\n",
     nullptr},
};

// A port's name and interface index as reports print them.
struct port_name {
    char name[IF_INDEX_NAME_SIZE];
    uint32_t if_index;
};

// The record holds the LTL at offset 0 and the interface index at offset 4. The resolved bit must
// be masked off first: 0x200000a becomes 10, the control port. A port with index 0 and any other
// LTL gets an empty name.
port_name name_of(const uint8_t *info)
{
    port_name n = {{0}, qk_get_host32(info + 4)};
    uint32_t ltl = qk_get_host32(info + 0) & ~QK_CCHECK_KEY_RESOLVED;
    if (n.if_index != 0) {
        snprintf_if_index_short(n.name, sizeof n.name, n.if_index);
    } else if (ltl == CC_CTRL_LTL) {
        snprintf(n.name, sizeof n.name, "%s", "Internal Ctrl Port");
        // The internal ports have index 0 in their record, so reports show this fixed number
        // instead.
        n.if_index = 0x1b000001;
    } else if (ltl == CC_PKT_LTL) {
        snprintf(n.name, sizeof n.name, "%s", "Internal Pkt Port");
        n.if_index = 0x1b000002;
    }
    return n;
}

// Writes the output even when the call fails, so callers test the status before using the value.
uint32_t read_u32(uint16_t op, uint32_t key, uint32_t *out)
{
    uint32_t v = 0;
    uint32_t st = qk_dpa_call_indirect_simple(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &v, sizeof v);
    *out = v;
    return st;
}

// Must hold before an LTL is turned into a slot: LTL 50 is slot 0 and 1039 is slot 989, while a
// smaller unsigned LTL would wrap to a huge index.
bool in_table(uint32_t ltl) { return ltl >= QK_CCHECK_FIRST_LTL && ltl <= QK_CCHECK_LAST_LTL; }

// Formats one report's text (local or syslog form): false when the code
// needs another port's information that cannot be read.
bool format_report(int code, const qk_ccheck_args_t *a, const port_name &me, bool syslog, char *out, size_t size)
{
    const report_text &r = reports[code];
    const char *fmt = syslog && r.syslog ? r.syslog : r.local;
    uint8_t other[QK_CCHECK_PORT_INFO_SIZE];
    port_name on = {};
    const uint8_t *own = a->uplink;  // codes 8 and 9: the reporting port's own record
    // The first switch finds the second port for the codes that print one; the second switch does
    // the printing.
    switch (code) {
    case QK_CCHECK_DR_NO_HW_VLAN:
    case QK_CCHECK_DR_NO_MEMBERS:
    case QK_CCHECK_NO_SGID:
    case QK_CCHECK_SGID_NO_MEMBER:
    case QK_CCHECK_SGID_INACTIVE: {
        // The other port's LTL sits in a different place per code: a for code 7, b for codes 5 and
        // 6, and the pinned LTL at offset 740 of the port's own record for 8 and 9. A code 5
        // report with a=100 and b=1040 names port 1040.
        uint32_t ltl = code == QK_CCHECK_NO_SGID ? a->a
                       : (code == QK_CCHECK_DR_NO_HW_VLAN || code == QK_CCHECK_DR_NO_MEMBERS) ? a->b
                                                                                              : qk_get_host32(own + 740);
        memset(other, 0, sizeof other);
        // Without the other port's record the report is dropped altogether, its log line included.
        if (dpa_qk_get_port_info(ltl, other) != QK_DPA_STATUS_OK)
            return false;
        on = name_of(other);
        break;
    }
    default:
        break;
    }
    // The values passed here must match the code's format in number, order and type, in both the
    // local and the syslog form.
    switch (code) {
    case QK_CCHECK_VLAN_NOT_CREATED:
    case QK_CCHECK_BLOCKING_IN_FLOOD:
    case QK_CCHECK_FWD_NOT_IN_FLOOD:
    case QK_CCHECK_NO_DR:
    case QK_CCHECK_DR_SANITY:
    case QK_CCHECK_SEC_VLAN:
        snprintf(out, size, fmt, me.name, me.if_index, (int)a->a);
        break;
    case QK_CCHECK_DR_NO_HW_VLAN:
    case QK_CCHECK_DR_NO_MEMBERS:
        snprintf(out, size, fmt, me.name, me.if_index, on.name, on.if_index, (int)a->a);
        break;
    case QK_CCHECK_NO_SGID:
        snprintf(out, size, fmt, me.name, me.if_index, on.name, on.if_index);
        break;
    case QK_CCHECK_SGID_NO_MEMBER:
        snprintf(out, size, fmt, me.name, me.if_index, on.name, on.if_index, (int)qk_get_host32(own + 604));
        break;
    case QK_CCHECK_SGID_INACTIVE:
        // Only action 2 prints "Repin"; every other value prints "Log only".
        snprintf(out, size, fmt, me.name, me.if_index, on.name, on.if_index, (int)qk_get_host32(own + 604),
                 a->a == 2 ? "Repin" : "Log only");
        break;
    case QK_CCHECK_BIA_MAC: {
        char mac[32];
        // Relies on qk_ccheck_log having turned away a null MAC for this code.
        snprintf_mac_address(mac, sizeof mac, a->mac);
        snprintf(out, size, fmt, me.name, me.if_index, mac, (int)a->a);
        break;
    }
    case QK_CCHECK_PVLAN_ASSOC:
        snprintf(out, size, fmt, me.name, me.if_index, (int)a->a, (int)a->b);
        break;
    case QK_CCHECK_PORT_MODE:
    case QK_CCHECK_UPLINK_ADMIN_DOWN:
        snprintf(out, size, fmt, me.name, me.if_index);
        break;
    case QK_CCHECK_ISCSI_UPLINK: {
        uint32_t ifx = qk_get_host32(a->uplink + 4);
        char up[IF_INDEX_NAME_SIZE] = {0};
        snprintf_if_index_short(up, sizeof up, ifx);
        snprintf(out, size, fmt, me.name, me.if_index, up, ifx);
        break;
    }
    case QK_CCHECK_NATIVE_VLAN:
        // Offset 32 is the same access VLAN field that the uplink check looked up, so the report
        // names the VLAN that failed.
        snprintf(out, size, fmt, me.name, me.if_index, (int)qk_get_host16(a->uplink + 32));
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace

// The buffer must hold the full 1148 bytes. The LTL is passed on as given, so callers wanting
// resolved values add the key bit themselves.
uint32_t dpa_qk_get_port_info(uint32_t ltl, uint8_t *info)
{
    return qk_dpa_call_indirect_simple(CC_OP_GET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, info, QK_CCHECK_PORT_INFO_SIZE);
}

// Adding a port twice keeps its record and just clears the mark. A missing table or an LTL outside
// 50-1039 is ignored with 0; -1 means the allocation failed.
int qk_ccheck_add_veth(uint32_t ltl)
{
    if (!qk_ccheck_port_table || !in_table(ltl))
        return 0;
    uint32_t idx = ltl - QK_CCHECK_FIRST_LTL;
    if (qk_ccheck_record *r = qk_ccheck_port_table[idx]) {
        CC_LOG(QKDEBUG_DEBUG, "%s: Port Info already setup for LTL %d\n", __func__, (int)ltl);
        r->check_pending = 0;
        return 0;
    }
    auto *r = (qk_ccheck_record *)qk_heap_alloc(qk_ccheck_heap, sizeof(qk_ccheck_record));
    if (!r) {
        CC_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG %s: Failed to allocate Port info for LTL %d\n", __func__, (int)ltl);
        return -1;
    }
    // A new port is not due for checking until a trigger marks it.
    r->check_pending = 0;
    qk_ccheck_port_table[idx] = r;
    CC_LOG(QKDEBUG_DEBUG, "Adding ccheck entry for LTL %d at idx %d\n", (int)ltl, (int)idx);
    return 0;
}

// Frees the record and empties the slot, so a pass must look at the slot again after checking a
// port. Deleting an absent port does nothing.
int qk_ccheck_delete_veth(uint32_t ltl)
{
    if (!qk_ccheck_port_table || !in_table(ltl))
        return 0;
    uint32_t idx = ltl - QK_CCHECK_FIRST_LTL;
    if (qk_ccheck_port_table[idx]) {
        qk_heap_free(qk_ccheck_heap, qk_ccheck_port_table[idx]);
        qk_ccheck_port_table[idx] = nullptr;
        CC_LOG(QKDEBUG_DEBUG, "Del ccheck entry for LTL %d at idx %d\n", (int)ltl, (int)idx);
    }
    return 0;
}

// Resetting one port leaves need_ccheck_ports set; the next full pass finds no mark and clears it.
// Negative LTLs are ignored.
void qk_ccheck_reset_info(int ltl)
{
    if (!qk_ccheck_port_table)
        return;
    if (ltl == 0) {
        CC_LOG(QKDEBUG_DEBUG, "Resetting ccheck info for all ltls\n");
        for (uint32_t i = 0; i < QK_CCHECK_PORTS; i++)
            if (qk_ccheck_port_table[i])
                qk_ccheck_port_table[i]->check_pending = 0;
        // Both flags go together with the marks, so the next pass has nothing to do.
        need_ccheck_global = need_ccheck_ports = 0;
    } else if (ltl > 0 && in_table((uint32_t)ltl) && qk_ccheck_port_table[ltl - QK_CCHECK_FIRST_LTL]) {
        CC_LOG(QKDEBUG_DEBUG, "Resetting ccheck info for LTL %d, idx %d\n", ltl, ltl - (int)QK_CCHECK_FIRST_LTL);
        qk_ccheck_port_table[ltl - QK_CCHECK_FIRST_LTL]->check_pending = 0;
    }
}

// The pass runs before this returns. An LTL without a record is only logged, yet the pass still
// starts and picks up work left from earlier.
void qk_ccheck_trigger(uint32_t ltl)
{
    if (!qk_ccheck_port_table)
        return;
    if (ltl == 0) {
        bool any = false;
        for (uint32_t i = 0; i < QK_CCHECK_PORTS; i++) {
            if (qk_ccheck_record *r = qk_ccheck_port_table[i]) {
                CC_LOG(QKDEBUG_DEBUG, "Enabling cccheck for LTL %d\n", (int)(i + QK_CCHECK_FIRST_LTL));
                r->check_pending = 1;
                any = true;
            }
        }
        // With no records there are no ports to walk, so only the global checks become due.
        if (any) {
            CC_LOG(QKDEBUG_DEBUG, "setting need_ccheck_ports\n");
            need_ccheck_ports = 1;
        }
        CC_LOG(QKDEBUG_DEBUG, "Setting need_ccheck_global\n");
        need_ccheck_global = 1;
    } else if (in_table(ltl) && qk_ccheck_port_table[ltl - QK_CCHECK_FIRST_LTL]) {
        qk_ccheck_port_table[ltl - QK_CCHECK_FIRST_LTL]->check_pending = 1;
        need_ccheck_ports = 1;
    } else {
        CC_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG Couldn't get C-Check port info for ltl %d\n", (int)ltl);
    }
    qk_ccheck_run();
}

// An unreadable DVS status blocks the checks, but an unreadable event state does not: there only a
// successful read of 1 does.
bool qk_ccheck_skip(void)
{
    if (!qk_hsw_rt_info.consistency_check)
        return true;
    if (qk_get_num_cpm_conns_in_progress() != 0) {
        CC_LOG(QKDEBUG_DEBUG, "Skipping Consistency Check as Mod Ins in progress\n");
        return true;
    }
    uint32_t v = 0;
    if (read_u32(CC_OP_GET_DVS_STATUS, 0, &v) != QK_DPA_STATUS_OK || v == 0)
        return true;
    if (read_u32(CC_OP_GET_ASYNC_EVENT_STATE, 0, &v) == QK_DPA_STATUS_OK && v == 1) {
        CC_LOG(QKDEBUG_DEBUG, "Skipping Consistency Check during async. DP Event\n");
        return true;
    }
    return false;
}

// When checks may not run, the marks and flags stay as they are, so a later call picks up the same
// work.
int qk_ccheck_run(void)
{
    hsw_in_headless_mode = 0;
    if (!qk_ccheck_port_table || (!need_ccheck_global && !need_ccheck_ports) || qk_ccheck_skip())
        return 0;
    uint32_t hb = 0;
    // A failed or zero heartbeat does not stop the pass; it only keeps its reports out of syslog.
    if (qk_dpa_call_indirect_simple(CC_OP_GET_DPA_HEARTBEAT, 0, QK_DPA_FLAG_OUT, &hb, sizeof hb) !=
            QK_DPA_STATUS_OK ||
        hb == 0)
        hsw_in_headless_mode = 1;
    CC_LOG(QKDEBUG_NOTICE, "Consistency check starting\n");
    if (need_ccheck_global) {
        uint32_t mode = 0;
        // The internal ports are left out only when the tunnel mode was read and is 3; a failed
        // read still checks them.
        if (read_u32(CC_OP_GET_TUNNEL_MODE, 0, &mode) != QK_DPA_STATUS_OK || mode != CC_TUNNEL_MODE_L3) {
            dpa_ccheck_port(CC_CTRL_LTL);
            dpa_ccheck_port(CC_PKT_LTL);
        }
        qk_ccheck_eth_ports();
        need_ccheck_global = 0;
    }
    // The clock starts after the global phase, so the time spent there does not count against the
    // ports' budget.
    time_t start = time(nullptr);
    if (!need_ccheck_ports)
        return 0;
    bool exceeded = false;
    uint32_t first = 0, last = 0, count = 0;
    for (uint32_t i = 0; i < QK_CCHECK_PORTS; i++) {
        // Tested only between ports, so one slow check can overrun. The comparison is strict: a
        // start at second 100 stops the loop once the clock shows 103.
        if ((long)(time(nullptr) - start) > QK_CCHECK_BUDGET_SECONDS) {
            exceeded = true;
            break;
        }
        qk_ccheck_record *r = qk_ccheck_port_table[i];
        if (!r || !r->check_pending)
            continue;
        uint32_t ltl = i + QK_CCHECK_FIRST_LTL;
        dpa_ccheck_port(ltl);
        // The check may have taken the record away (a port that detached).
        if (qk_ccheck_port_table && qk_ccheck_port_table[i])
            qk_ccheck_port_table[i]->check_pending = 0;
        // If no port was checked, first and last stay 0 and are logged so.
        if (!count)
            first = ltl;
        last = ltl;
        count++;
    }
    CC_LOG(QKDEBUG_NOTICE, "Consistency check ended%s: started at ltl %d, ended at ltl %d, checked %d ltls\n",
           exceeded ? "(time_exceeded)" : "", (int)first, (int)last, (int)count);
    // After a timeout the flag stays set. Ports already checked have lost their marks, so the next
    // pass goes on with the rest.
    if (!exceeded) {
        CC_LOG(QKDEBUG_DEBUG, "clearing need_ccheck_ports\n");
        need_ccheck_ports = 0;
    }
    return 0;
}

void qk_ccheck_get_info(uint8_t info[4])
{
    info[0] = qk_hsw_rt_info.consistency_check ? 1 : 0;
    info[1] = (uint8_t)need_ccheck_global;
    info[2] = (uint8_t)need_ccheck_ports;
    info[3] = skip_syslog ? 0 : 1;
}

// Zero turns syslog off and any other value turns it on.
void qk_ccheck_syslog_control(uint32_t flag)
{
    skip_syslog = flag == 0 ? 1 : 0;
    CC_LOG(QKDEBUG_DEBUG, "Setting skip_syslog to %d\n", (int)skip_syslog);
}

// Logs first and sends to syslog second, so suppressing syslog never loses the log line.
void qk_ccheck_log(int code, const qk_ccheck_args_t *args, const uint8_t *port_info)
{
    if (code < 0 || code >= QK_CCHECK_CODES || !port_info)
        return;
    qk_ccheck_args_t none = {};
    const qk_ccheck_args_t *a = args ? args : &none;
    // A copy, because the uplink pointer may be filled in below and the caller's arguments are
    // const.
    qk_ccheck_args_t own = *a;
    // Codes 8 and 9 name the pinned port of the reporting port's own record.
    if (code == QK_CCHECK_SGID_NO_MEMBER || code == QK_CCHECK_SGID_INACTIVE)
        own.uplink = port_info;
    // An uplink given by the caller is kept: the iSCSI check passes the pinned uplink's record,
    // while the native VLAN report passes none and falls back to the port's own.
    if ((code == QK_CCHECK_ISCSI_UPLINK || code == QK_CCHECK_NATIVE_VLAN) && !own.uplink)
        own.uplink = port_info;
    if (code == QK_CCHECK_BIA_MAC && !own.mac)
        return;
    port_name me = name_of(port_info);
    char text[512];
    if (!format_report(code, &own, me, false, text, sizeof text))
        return;
    CC_LOG(QKDEBUG_LOG, "%s %s", reports[code].tag, text);
    if (skip_syslog || hsw_in_headless_mode)
        return;
    // Only code 6 has its own syslog wording and is formatted again; the others send the text
    // already in the buffer.
    if (reports[code].syslog && !format_report(code, &own, me, true, text, sizeof text))
        return;
    // The text goes through "%s" so that a percent sign in it is not taken as a conversion.
    dpa_syslog_print(QK_CCHECK_SYSLOG_SEVERITY, QK_CCHECK_SYSLOG_MODULE, "%s", text);
}
