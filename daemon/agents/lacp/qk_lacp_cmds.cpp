// The LACP debug and show commands of the DPA command table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agents/lacp/qk_lacp.h"
#include "qk_lacp_agent.h"
#include "core/dpa_cmd_handlers.h"
#include "hsw_rcli.h"
#include "qk_mactext.h"

namespace {

// Prints the LACP port and channel entries for the command line and carries out a few debug
// actions on them. The show commands have two forms, chosen by hsw_rcli_fromdpa. If it is set, a
// call prints at most one entry and leaves the index to resume from in hsw_rcli_more_output, where
// 0 means the end. Otherwise one call prints the entry asked for, or the whole table if there is
// no argument. Channels are typed and printed counting from 1 but looked up counting from 0.
constexpr uint32_t MAX_CHANNEL = 4096, LTL_LIMIT = 50;

// Both buffers are overwritten by the next call of their formatter. Two system IDs or two port IDs
// therefore cannot go into the same printf call, as both arguments would point to the same text.
char sysid_buf[50], portid_buf[50];

const char *yes(bool b) { return b ? "Yes" : "No"; }
const char *mode_name(uint32_t m) { return m == 1 ? "Active" : m == 2 ? "Passive" : "Invalid"; }

bool has_text(const char *s) { return s && *s; }

// Splits a copy (at most 239 characters) at blanks and line ends: the word count.
int words(const char *args, char *buf, size_t size, char **w, int max)
{
    // strtok_r writes into its input, hence the copy. The entries of w point into buf and are
    // valid only as long as it is. A null args gives 0 words, and words beyond max are dropped.
    std::memset(buf, 0, size);
    std::snprintf(buf, size, "%s", args ? args : "");
    int n = 0;
    for (char *save = nullptr, *t = strtok_r(buf, " \t\r\n", &save); t && n < max; t = strtok_r(nullptr, " \t\r\n", &save))
        w[n++] = t;
    return n;
}

// Base 0 takes the radix from the prefix: "0x10" gives 16 and "010" gives 8. Text that is not a
// number gives 0, which the channel commands reject.
uint32_t number(const char *s) { return (uint32_t)std::strtoul(s, nullptr, 0); }

// Takes the number counted from 0. The data path maps it to a table index, and an entry must exist
// at that index; a failed lookup counts as no channel.
bool channel_exists(uint32_t n)
{
    uint32_t pce = QK_LACP_NO_CHANNEL;
    if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_PCE_INDEX_FROM_CHANNEL, n, &pce) != 0 || pce >= QK_LACP_MAX_CHANNELS)
        return false;
    qk_lacp_channel_entry_t *c = nullptr;
    qk_lacp_db_get_pc(pce, &c);
    return c != nullptr;
}

const char *qk_lacp_get_sysid_str(uint16_t prio, const uint8_t *mac)
{
    std::memset(sysid_buf, 0, sizeof sysid_buf);
    std::snprintf(sysid_buf, sizeof sysid_buf, "%s, %d", qk_mac_str(mac).s, prio);
    return sysid_buf;
}

const char *qk_lacp_get_portid_str(uint16_t prio, uint16_t num)
{
    std::memset(portid_buf, 0, sizeof portid_buf);
    std::snprintf(portid_buf, sizeof portid_buf, "0x%x, 0x%x", prio, num);
    return portid_buf;
}

void qk_lacp_show_proto_info(const qk_lacp_port_info &i)
{
    hsw_rcli_printf("Port Info: Sys ID(%s), Key(%d), ", qk_lacp_get_sysid_str(i.sys_priority, i.sys_mac), i.key);
    hsw_rcli_printf("Port ID (%s)\n", qk_lacp_get_portid_str(i.port_priority, i.port_number));
    // Each flag is one bit of the state byte. For 0x3D (0x20 + 0x10 + 0x08 + 0x04 + 0x01), DIST,
    // COLL, SYNC, Aggr and Active print Yes and the other three No.
    uint8_t s = i.state;
    hsw_rcli_printf("Port State: Aggr(%s), Active(%s), SYNC(%s), COLL(%s), DIST(%s), Default(%s), Expired(%s), Short "
                    "Timeout(%s)\n",
                    yes(s & 0x04), yes(s & 0x01), yes(s & 0x08), yes(s & 0x10), yes(s & 0x20), yes(s & 0x40),
                    yes(s & 0x80), yes(s & 0x02));
    hsw_rcli_printf("\n");
}

void qk_lacp_print_transition(const qk_fsm_hist_t &h)
{
    time_t t = (time_t)h.seconds;
    // ctime_r ends its text with a newline, so the format below has none. The preset newline ends
    // the line if ctime_r writes nothing.
    char when[32] = "\n";
    ctime_r(&t, when);
    hsw_rcli_printf("Transition at %d usecs after %s", (int)h.microseconds, when);
    hsw_rcli_printf("    Prev State:[%s]\n", qk_lacp_state_name(h.state));
    hsw_rcli_printf("    Triggered Event:[%s]\n", qk_lacp_event_name(h.event));
    hsw_rcli_printf("    Curr State:[%s]\n\n", qk_lacp_state_name(h.new_state));
}

void show_lag_side(const char *label, const qk_lacp_lag_side &s)
{
    hsw_rcli_printf("%s Info: Sys ID(%s), Key(%d), ", label, qk_lacp_get_sysid_str(s.sys_priority, s.sys_mac), s.key);
    hsw_rcli_printf("Port ID (%s)\n", qk_lacp_get_portid_str(s.port_priority, s.port_number));
}

// One word is an LTL to show. With two or more, the second is the LTL to start from and the first
// is ignored. A null args starts at the first LTL, while a blank string is refused.
int show_remote_ltl(char *args)
{
    char buf[240];
    char *w[3];
    int n = words(args, buf, sizeof buf, w, 3);
    uint32_t start = QK_LACP_FIRST_LTL;
    if (args && n == 0) {
        hsw_rcli_printf("Invalid arg\n");
        return 0;
    }
    if (n == 1) {
        uint32_t c = number(w[0]);
        if (c < LTL_LIMIT) {
            qk_lacp_show_ltl(c);
            hsw_rcli_more_output = 0;
        } else {
            hsw_rcli_printf("Invalid LTL, LTL has to be less than %d\n", (int)QK_LACP_LAST_LTL);
        }
        return 0;
    }
    if (n >= 2) {
        start = number(w[1]);
        if (start >= LTL_LIMIT) {
            hsw_rcli_more_output = 0;
            return 0;
        }
    }
    hsw_rcli_more_output = 0;
    // Stops at the first entry found and sets the resume point just past it: an entry at LTL n
    // gives n + 1, or 0 if n is the last. If none is found, the 0 set above stands.
    for (uint32_t ltl = start < QK_LACP_FIRST_LTL ? QK_LACP_FIRST_LTL : start; ltl <= QK_LACP_LAST_LTL; ltl++)
        if (qk_lacp_db_get_port(ltl)) {
            qk_lacp_show_ltl(ltl);
            hsw_rcli_more_output = ltl == QK_LACP_LAST_LTL ? 0 : ltl + 1;
            break;
        }
    return 0;
}

}  // namespace

int qk_lacp_show_channel(uint32_t n)
{
    uint32_t pce = QK_LACP_NO_CHANNEL;
    qk_lacp_channel_entry_t *c = nullptr;
    if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_PCE_INDEX_FROM_CHANNEL, n, &pce) == 0 && pce < QK_LACP_MAX_CHANNELS)
        qk_lacp_db_get_pc(pce, &c);
    if (!c) {
        hsw_rcli_printf("No LACP Channel entry for Channel %d\n", (int)n + 1);
        return 0;
    }
    hsw_rcli_printf("----------------------------------\n");
    hsw_rcli_printf("Channel Information for Channel %d\n", (int)n + 1);
    hsw_rcli_printf("----------------------------------\n");
    hsw_rcli_printf("%*s:\t%d\n", 21, "Channel Index", (int)c->channel_no);
    hsw_rcli_printf("%*s:\t%d\n", 21, "Num ifs", (int)c->num_ifs);
    hsw_rcli_printf("\n");
    return 0;
}

int qk_lacp_show_remote_channel(char *args)
{
    char buf[240];
    char *w[3];
    int n = words(args, buf, sizeof buf, w, 3);
    if (args && n == 0) {
        hsw_rcli_printf("Invalid arg\n");
        return 0;
    }
    uint32_t start = 0;
    if (n == 1) {
        uint32_t a = number(w[0]);
        if (a >= 1 && a <= MAX_CHANNEL) {
            qk_lacp_show_channel(a - 1);
            hsw_rcli_more_output = 0;
        } else {
            hsw_rcli_printf("Invalid Channel, Channel no: has to be less than %d\n", (int)MAX_CHANNEL);
        }
        return 0;
    }
    if (n >= 2) {
        // The start word counts from 0, unlike a single word, which counts from 1. "5" shows index
        // 4 as Channel 5, but a second word of 5 starts at index 5, printed as Channel 6. This
        // matches the c + 1 left in hsw_rcli_more_output below.
        start = number(w[1]);
        if (start > MAX_CHANNEL) {
            hsw_rcli_more_output = 0;
            return 0;
        }
    }
    hsw_rcli_more_output = 0;
    for (uint32_t c = start; c <= MAX_CHANNEL; c++)
        if (channel_exists(c)) {
            qk_lacp_show_channel(c);
            hsw_rcli_more_output = c == MAX_CHANNEL ? 0 : c + 1;
            break;
        }
    return 0;
}

int qssdpa_cmd_show_lacp_channel(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_lacp_show_remote_channel(args);
    if (has_text(args)) {
        uint32_t a = number(args);
        if (a >= 1 && a <= MAX_CHANNEL)
            qk_lacp_show_channel(a - 1);
        else
            hsw_rcli_printf("Invalid Channel, Channel Number has to be less than %d\n", (int)MAX_CHANNEL);
        return 0;
    }
    for (uint32_t c = 0; c <= MAX_CHANNEL; c++)
        if (channel_exists(c))
            qk_lacp_show_channel(c);
    return 0;
}

int qk_lacp_show_ltl(uint32_t ltl)
{
    qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
    if (!p) {
        hsw_rcli_printf("No LACP info for LTL %d\n", (int)ltl);
        return 0;
    }
    // The entry holds the table index, and the data path maps it back to the channel number. If
    // that fails, 4096 stays and the output reads 4097, one above the highest number a user can
    // ask for.
    uint32_t chan = 4096;
    if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_CHANNEL_NUMBER, p->config.channel_no, &chan) != 0)
        chan = 4096;
    hsw_rcli_printf("LACP Information for LTL %2d\n", (int)ltl);
    hsw_rcli_printf("LACP Config \n");
    hsw_rcli_printf("%*s:\t%d\n", 21, "Channel No", (int)chan + 1);
    hsw_rcli_printf("%*s:\t%s\n", 21, "Channel Mode", mode_name(p->config.mode));
    hsw_rcli_printf("%*s:\t%d\n", 21, "Port Priority", p->config.priority);
    hsw_rcli_printf("%*s:\t%s\n", 21, "Compat Check failed", yes(p->config.compat_chk_failed));
    hsw_rcli_printf("LACP Stats \n");
    hsw_rcli_printf("%*s:\t%u\n", 21, "PDUs Sent", (unsigned)p->stats[QK_LACP_STAT_PDUS_SENT]);
    hsw_rcli_printf("%*s:\t%u\n", 21, "PDUs Rcvd", (unsigned)p->stats[QK_LACP_STAT_PDUS_RCVD]);
    hsw_rcli_printf("LACP Selection info \n");
    hsw_rcli_printf("%*s:\t%s\n", 21, "Current Selection", qk_lacp_sel_name(p->sel_info.curr_sel));
    hsw_rcli_printf("%*s:\t%s\n", 21, "Previous Selection", qk_lacp_sel_name(p->sel_info.prev_sel));
    hsw_rcli_printf("LAG \n");
    show_lag_side("Low", p->lag_id.low);
    show_lag_side("High", p->lag_id.high);
    hsw_rcli_printf("\n");
    const qk_fsm_t &f = p->fsm;
    hsw_rcli_printf("FSM Info \n");
    hsw_rcli_printf("TXN Cookie: %u\n", f.next_txn_low);
    hsw_rcli_printf("Prev State: %s\n", qk_lacp_state_name(f.prev_state));
    hsw_rcli_printf("Current State: %s\n", qk_lacp_state_name(f.cur_state));
    if (!hsw_rcli_fromdpa) {
        hsw_rcli_printf("Transitions\n");
        // Once the ring has wrapped, the oldest transition sits at hist_index. With hist_index 3,
        // slots 3 to the end are printed first and then 0 to 2, which gives time order. Before the
        // wrap only slots 0 to 2 are filled.
        if (f.hist_wrapped)
            for (uint32_t i = f.hist_index; i < QK_FSM_HISTORY_SIZE; i++)
                qk_lacp_print_transition(f.history[i]);
        for (uint32_t i = 0; i < f.hist_index; i++)
            qk_lacp_print_transition(f.history[i]);
    }
    hsw_rcli_printf("\n");
    uint8_t fl = p->flags;
    hsw_rcli_printf("Runtime Info \n");
    hsw_rcli_printf("Port Enabled(%s), Port Passive(%s), Port MISCFG(%s), NTT(%s), PA Seen(%s), NEW PDU RCVD(%s), PA "
                    "SYNC TO(%s)\n",
                    yes(fl & 0x01), yes(fl & 0x02), yes(fl & 0x08), yes(fl & 0x04), yes(fl & 0x20), yes(fl & 0x40),
                    yes(fl & 0x10));
    hsw_rcli_printf("\n");
    hsw_rcli_printf("Actor Info \n");
    qk_lacp_show_proto_info(p->actor);
    hsw_rcli_printf("Partner Info \n");
    qk_lacp_show_proto_info(p->partner);
    hsw_rcli_printf("\n");
    return 0;
}

int qssdpa_cmd_show_lacp_ltl(char *args)
{
    if (hsw_rcli_fromdpa)
        return show_remote_ltl(args);
    if (has_text(args)) {
        uint32_t b = number(args);
        if (b < LTL_LIMIT)
            qk_lacp_show_ltl(b);
        else
            hsw_rcli_printf("Invalid LTL, LTL has to be less than %d\n", (int)QK_LACP_LAST_LTL);
        return 0;
    }
    for (uint32_t ltl = QK_LACP_FIRST_LTL; ltl <= QK_LACP_LAST_LTL; ltl++)
        if (qk_lacp_db_get_port(ltl))
            qk_lacp_show_ltl(ltl);
    return 0;
}

int qk_lacp_debug_enable_disable_offload(uint32_t value)
{
    qk_lacp_dp_set_u32(QK_LACP_OP_SET_OFFLOAD_STATE, 0, value);
    return 0;
}

int qssdpa_cmd_enable_lacp_offload(char *) { return qk_lacp_debug_enable_disable_offload(1); }
int qssdpa_cmd_disable_lacp_offload(char *) { return qk_lacp_debug_enable_disable_offload(0); }

int qk_lacp_debug_enable_lacp(uint32_t, uint32_t, uint32_t, uint32_t)
{
    hsw_rcli_printf("This operation is not supported at this time.");
    return -1;
}

// The down event comes first, while the entry still exists, and the deletion follows whatever the
// event returned. The delete flag of 1 also clears the stored host configuration, so that a later
// host switch add does not bring the port back. Returns the event's result, or -1 if the entry is
// missing or its configuration invalid.
int qk_lacp_debug_disable_lacp(uint32_t ltl)
{
    qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
    if (!p) {
        hsw_rcli_printf("Could not get LACP Port for LTL %d\n", (int)ltl);
        return -1;
    }
    if (!qk_lacp_is_phy_ltl(p->config.ltl) || p->config.channel_no > 7 || (p->config.mode != 1 && p->config.mode != 2)) {
        hsw_rcli_printf("Invalid LACP config for LTL %d\n", (int)ltl);
        return -1;
    }
    int rc = qk_fsm_trigger_event(QK_LACP_FSM_USER, ltl, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, 0, nullptr);
    hsw_rcli_printf("LACP DOWN Event returned %d\n", rc);
    qk_lacp_db_port_delete(ltl, 1);
    return rc;
}

// -1 stands only for a missing argument. The outcome of the disable is printed, not returned.
int qssdpa_cmd_disable_lacp(char *args)
{
    if (!has_text(args))
        return -1;
    qk_lacp_debug_disable_lacp(number(args));
    return 0;
}
