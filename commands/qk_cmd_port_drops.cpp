// Port drop counters: per port and per pipeline stage, the ingress stages and
// the egress stages (show port-drops).
#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_port_print.h"
#include "qk_cmd_port_stats.h"

namespace {

// Prints drop counters per scheduler stage, either as a table with one row per port or as a list
// of stages for one LTL. Stages below QK_PORT_INGRESS_STAGES belong to ingress and the rest, up to
// QK_PORT_STAGES, to egress; both forms rely on this split. For a remote caller the table returns
// after each port row and leaves the LTL to resume from in hsw_rcli_more_output, which is set to 0
// once the walk has run out.
constexpr uint16_t QK_OP_GET_SCHED_STAGE = 275;
constexpr uint16_t QK_OP_GET_SCHED_PORT_INFO = 511;
constexpr uint16_t QK_OP_GET_SCHED_MCAST_PORT_INFO = 512;
constexpr uint16_t QK_OP_GET_SCHED_FLOOD_PORT_INFO = 513;
constexpr uint32_t QK_STAGE_RECORD_SIZE = 104;
constexpr uint32_t QK_STAGE_NAME_AT = 72, QK_STAGE_NAME_SIZE = 32;
constexpr uint32_t QK_PORT_FIRST_UPLINK = 18;
// The width of one heading: 15 characters of name and a blank.
constexpr size_t QK_DROPS_COLUMN = 16;

// A stage record: registered flag and name; false when the fetch fails.
bool qk_stage_fetch(uint32_t stage, bool *registered, char *name)
{
    uint8_t raw[QK_STAGE_RECORD_SIZE] = {};
    if (qk_port_call(QK_OP_GET_SCHED_STAGE, stage, QK_DPA_FLAG_OUT, raw, sizeof raw) != 0)
        return false;
    *registered = raw[1] != 0;
    // The name field ends the record, 72 + 32 = 104, and may be full, so a zero is added behind
    // it. name must have room for 33 bytes.
    memcpy(name, raw + QK_STAGE_NAME_AT, QK_STAGE_NAME_SIZE);
    name[QK_STAGE_NAME_SIZE] = '\0';
    return true;
}

// op chooses between a port, the multicast and the flood counters, which share this record type;
// the last two are asked for with 0 as ltl.
bool qk_sched_port_fetch(uint16_t op, uint32_t ltl, qk_port_stage_drops *rec)
{
    memset(rec, 0, sizeof *rec);
    return qk_port_call(op, ltl, QK_DPA_FLAG_OUT, rec, sizeof *rec) == 0;
}

// The stage header of one direction.
void qk_drops_header(bool ingress)
{
    char line[QK_PORT_DROPS_LINE] = "";
    size_t used = 0;
    const char *prefix = ingress ? "Ingress " : "Egress ";
    uint32_t first = ingress ? 0 : QK_PORT_INGRESS_STAGES, last = ingress ? QK_PORT_INGRESS_STAGES : QK_PORT_STAGES;
    // A heading takes 16 characters, so more than 16 free bytes hold it and its zero. snprintf
    // therefore does not cut the text, and used stays below the buffer size.
    for (uint32_t st = first; st < last && sizeof line - used > QK_DROPS_COLUMN; st++) {
        bool registered = false;
        char name[QK_STAGE_NAME_SIZE + 1];
        if (!qk_stage_fetch(st, &registered, name))
            break;
        if (!registered)
            continue;
        // Takes off the direction word, so a stage named Ingress ACL is headed ACL. A name without
        // that word is used from its start.
        const char *shown = strstr(name, prefix);
        shown = shown ? shown + strlen(prefix) : name;
        used += (size_t)snprintf(line + used, sizeof line - used, "%15.15s ", shown);
    }
    hsw_rcli_printf("  LTL   CPM Port  %s\n", line);
}

void qk_drops_line(bool ingress, char *line, const qk_port_stage_drops *rec)
{
    line[0] = '\0';
    if (ingress)
        qk_port_drops_in_counters_to_str(line, rec);
    else
        qk_port_drops_out_counters_to_str(line, rec);
}

int qk_drops_table(char *args, bool ingress)
{
    bool internal = args && strncmp(args, "internal", 8) == 0;
    bool remote = hsw_rcli_fromdpa == 1;
    int32_t cookie = remote && args ? qk_get_ltl_cookie_frm_args(args) : -1;
    if (cookie == -1)
        qk_drops_header(ingress);
    char line[QK_PORT_DROPS_LINE];
    qk_port_stage_drops rec;
    if (internal) {
        // Resumes behind the last LTL sent, so cookie 5 starts at 6. With a cookie at or past the
        // end of the internal range the loop makes no pass and the call goes on to the other
        // ports.
        for (uint32_t ltl = cookie < 0 ? 0 : (uint32_t)cookie + 1; ltl <= QK_PORT_INTERNAL_LAST; ltl++) {
            if (!qk_sched_port_fetch(QK_OP_GET_SCHED_PORT_INFO, ltl, &rec))
                continue;
            qk_drops_line(ingress, line, &rec);
            hsw_rcli_printf("%5u   %8s  %s\n", ltl, "Internal", line);
            if (remote) {
                hsw_rcli_more_output = ltl;
                return 0;
            }
        }
    }
    // Keeps the walk from starting below LTL 18: a cookie of -1 or 5 gives prev 17, while 40 stays
    // 40. Internal ports are thus not listed a second time.
    int32_t prev = cookie >= (int32_t)QK_PORT_FIRST_UPLINK ? cookie : (int32_t)QK_PORT_FIRST_UPLINK - 1;
    uint32_t ltl = 0;
    qk_cmd_port_info_t info;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &info)) {
            // The LTL is handed back even without a row, so the next call goes on behind the
            // unreadable port.
            if (remote) {
                hsw_rcli_more_output = ltl;
                return 0;
            }
            continue;
        }
        // Idle ports are left out of the ingress table only; the egress table keeps them.
        if ((ingress && qk_port_is_idle(&info)) || !qk_sched_port_fetch(QK_OP_GET_SCHED_PORT_INFO, ltl, &rec))
            continue;
        char cpm[32] = "";
        if (info.if_index != 0)
            snprintf_if_index_short(cpm, 16, (if_index_t)info.if_index);
        qk_drops_line(ingress, line, &rec);
        hsw_rcli_printf("%5u   %8s  %s\n", ltl, cpm, line);
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    // Reached after the port walk has run out, so a remote caller gets these two lines with its
    // last reply.
    if (!ingress) {
        if (qk_sched_port_fetch(QK_OP_GET_SCHED_MCAST_PORT_INFO, 0, &rec)) {
            qk_drops_line(false, line, &rec);
            hsw_rcli_printf("        %8s  %s\n", "Mcast", line);
        }
        if (qk_sched_port_fetch(QK_OP_GET_SCHED_FLOOD_PORT_INFO, 0, &rec)) {
            qk_drops_line(false, line, &rec);
            hsw_rcli_printf("        %8s  %s\n", "Flood", line);
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

enum qk_drops_which { QK_DROPS_IN, QK_DROPS_OUT, QK_DROPS_BOTH };

int qk_drops_of_ltl(char *args, qk_drops_which which)
{
    int ltl;
    if (!qk_cmd_number(args, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl)) {
        hsw_rcli_printf("Invalid arg\n");
        return -1;
    }
    qk_cmd_port_info_t info;
    bool have = qk_port_fetch((uint32_t)ltl, QK_PORT_COPY_RESOLVED, &info);
    // With QK_DROPS_BOTH a missing port record is accepted: the title is left out, and the counter
    // fetch below decides whether the LTL can be shown.
    if (!have && which != QK_DROPS_BOTH) {
        qkcmd_refusal("no port with LTL %d", ltl);
        return -1;
    }
    if (have && info.if_index != 0) {
        char name[32];
        snprintf_if_index_short(name, 16, (if_index_t)info.if_index);
        // Each variant must take the LTL and then the name, because the single print call below
        // supplies the arguments for whichever is chosen.
        const char *title = which == QK_DROPS_IN    ? "Sched stage ingress drop counter for ltl:%d, ifName:%s\n"
                            : which == QK_DROPS_OUT ? "Sched stage egress drop counter for ltl:%d, ifName:%s\n"
                                                    : "Sched stage drop counter for ltl:%d, ifName:%s\n";
        hsw_rcli_printf(title, ltl, name);
    }
    qk_port_stage_drops rec;
    if (!qk_sched_port_fetch(QK_OP_GET_SCHED_PORT_INFO, (uint32_t)ltl, &rec)) {
        qkcmd_refusal("no port with LTL %d", ltl);
        return -1;
    }
    hsw_rcli_printf("Stage                        Drops\n");
    for (uint32_t st = 0; st < QK_PORT_STAGES; st++) {
        if (which == QK_DROPS_IN && st >= QK_PORT_INGRESS_STAGES)
            break;
        bool registered = false;
        char name[QK_STAGE_NAME_SIZE + 1];
        if (!qk_stage_fetch(st, &registered, name))
            break;
        if ((which == QK_DROPS_OUT && st < QK_PORT_INGRESS_STAGES) || !registered)
            continue;
        hsw_rcli_printf("%2d %18s  %12u\n", (int)st, name, rec.stage[st].drops);
    }
    return 0;
}

}  // namespace

int qk_port_drops_in_table_dump(char *args) { return qk_drops_table(args, true); }
int qk_port_drops_out_table_dump(char *args) { return qk_drops_table(args, false); }
int qk_port_drops_in_table_ltl_dump(char *args) { return qk_drops_of_ltl(args, QK_DROPS_IN); }
int qk_port_drops_out_table_ltl_dump(char *args) { return qk_drops_of_ltl(args, QK_DROPS_OUT); }
int qk_port_drops_table_ltl_dump(char *args) { return qk_drops_of_ltl(args, QK_DROPS_BOTH); }
