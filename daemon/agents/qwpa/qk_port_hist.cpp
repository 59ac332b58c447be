// The per-LTL port history: the last 16 state-machine events with the
// states around them, the last 16 state changes and the last 16
// transaction events; its print and clear, and the LTL of a port.
#include <cstring>
#include <ctime>
#include <iterator>

#include "hsw_rcli.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_port_policy_sm.h"
#include "qk_log.h"
#include "qk_platform.h"
#include "qkdebug_flags.h"
#include "agents/qwpa/qk_opflex_log.h"

// Keeps three rings of recent activity for each LTL in one static table. The recorders write at a
// ring's index and then advance it, so the index points at the slot to be overwritten next, which
// is where printing starts. Recording, printing and clearing first check the LTL's range, as it is
// used directly as the table index.
qk_port_hist_entry port_hist[QK_PORT_HIST_LTLS];

// Indexed by event number, so the order of the strings must follow the event values.
const char *const qk_qwpa_trans_event_str[QK_QWPA_TRANS_EVENT_STRS] = {
    "NO_EVENT",
    "ATTACH_NOTIF_SENT",
    "ATTACH_NOTIF_SENT_FAIL",
    "DETACH_NOTIF_SENT",
    "DETACH_NOTIF_SENT_FAIL",
    "ACK_CB_BAD_SEQNUM",
    "ACK_CB_BAD_TIMESTAMP",
    "ATTACH_ACK_RECV",
    "ATTACH_NACK_RECV",
    "DETACH_ACK_RECV",
    "TIMER_EXPIRED",
    "EPCP_REQUEST_SENT",
    "EPCP_REQUEST_SENT_FAILURE",
    "EPCP_UPDATE_RECV",
    "EPCP_UPDATE_RECV_UNSOLICITED",
    "EPCP_UPDATE_RECV_BAD_SEQNUM",
    "EPCP_UPDATE_RECV_STALE_TIMESTAMP",
    "EPCP_UPDATE_RECV_DUP_TIMESTAMP",
    "EPP_REQUEST_SENT",
    "EPP_REQUEST_SENT_FAILURE",
    "EPP_UPDATE_RECV",
    "EPP_UPDATE_RECV_UNSOLICITED",
    "EPP_UPDATE_RECV_BAD_SEQNUM",
    "EPP_UPDATE_RECV_STALE_TIMESTAMP",
    "EPP_UPDATE_RECV_DUP_TIMESTAMP",
    "EVENT_MAX",
};

namespace {


// Entry 0 is never used: the LTL getters below return 0 for missing data, and such calls are
// turned away here.
bool recorded(uint32_t ltl) { return ltl >= 1 && ltl < QK_PORT_HIST_LTLS; }

// The entries are packed: the time is read into aligned words first.
template <typename E>
void stamp(E &entry)
{
    uint32_t s = 0, u = 0;
    qk_platform_current_time(&s, &u);
    entry.sec = s;
    entry.usec = u;
}

// Month, day and clock time of the seconds (characters 4-18 of ctime's text).
void clock_text(uint32_t sec, char *out)
{
    time_t t = (time_t)sec;
    // All zero, so if the time cannot be converted the copy below gives an empty string.
    char buf[32] = "";
    struct tm tm;
    if (localtime_r(&t, &tm))
        asctime_r(&tm, buf);
    // Skips the weekday and its space. The 15 characters are the month (3), a space, the day (2),
    // a space and the time (8); out must hold 16 with the terminator.
    memcpy(out, buf + 4, 15);
    out[15] = 0;
}

}  // namespace

const char *qk_qwpa_trans_event_to_str(uint32_t event)
{
    // Narrowed to the 16 bits the history stores. The bound is checked after that, so the table is
    // never read past its last receive event.
    uint16_t e = (uint16_t)event;
    return e <= QK_QWPA_TE_EPP_UPDATE_RECV_DUP_TIMESTAMP ? qk_qwpa_trans_event_str[e] : "_UNDEFINED_";
}

// The caller passes the old state, while the new one is read from the port here, so the call
// belongs after the transition has been made.
void qk_port_rec_event(uint8_t state_before, uint32_t event, uint32_t ltl, uint32_t if_index)
{
    if (!recorded(ltl)) {
        HIST_LOG(QKDEBUG_DEBUG, "%s ltl %d not recorded\n", "qk_port_rec_event", (int)ltl);
        return;
    }
    const qk_attach_info *info = if_index ? qk_port_get_attach(if_index) : nullptr;
    // Index 0 or a port that is no longer attached is recorded as destroyed.
    uint8_t after = info ? info->qwpa_state : (uint8_t)QK_PORT_QWPA_STATE_DESTROYED;
    qk_port_hist_entry &h = port_hist[ltl];
    qk_port_hist_event_t &e = h.events[h.event_idx];
    e.event = (uint16_t)event;
    e.state_before = state_before;
    e.state_after = after;
    stamp(e);
    // After slot 15 the index returns to 0, and the oldest event is overwritten next.
    h.event_idx = (uint8_t)((h.event_idx + 1) % QK_PORT_HIST_RING);
    // The state ring advances only on a real change, so it can reach further back than the event
    // ring when many events leave the state as it was.
    if (after != state_before) {
        h.states[h.state_idx] = after;
        h.state_idx = (uint8_t)((h.state_idx + 1) % QK_PORT_HIST_RING);
    }
}

// Uses its own ring and index, so transaction events do not push out state-machine events.
void qk_port_rec_opflex_event(uint32_t ltl, uint32_t event)
{
    if (!recorded(ltl)) {
        HIST_LOG(QKDEBUG_DEBUG, "%s: ltl %d not recorded\n", "qk_port_rec_opflex_event", (int)ltl);
        return;
    }
    qk_port_hist_entry &h = port_hist[ltl];
    qk_port_hist_trans_t &t = h.trans[h.trans_idx];
    t.event = (uint16_t)event;
    stamp(t);
    h.trans_idx = (uint8_t)((h.trans_idx + 1) % QK_PORT_HIST_RING);
}

void qk_print_port_hist(uint32_t ltl)
{
    if (!recorded(ltl)) {
        hsw_rcli_printf("ltl %d not recorded\n", (int)ltl);
        return;
    }
    const qk_port_hist_entry &h = port_hist[ltl];
    char when[16];
    hsw_rcli_printf("LTL %u Event History\n", ltl);
    hsw_rcli_printf("#######################\n");
    for (uint32_t i = 0; i < QK_PORT_HIST_RING; i++) {
        // Starts at the oldest slot: with the index at 3, slots 3 to 15 print first, then 0 to 2.
        // Until the ring has filled, the unused zeroed slots come out first.
        const qk_port_hist_event_t &e = h.events[(h.event_idx + i) % QK_PORT_HIST_RING];
        clock_text(e.sec, when);
        hsw_rcli_printf("  %s.%06d  %16s  -> [%16s] ==> %s\n", when, (int)e.usec, qk_get_qwpa_event_str(e.event),
                        qk_get_qwpa_state_str(e.state_before), qk_get_qwpa_state_str(e.state_after));
    }
    hsw_rcli_printf("\nLTL %u Opflex Transaction History\n", ltl);
    hsw_rcli_printf("#######################\n");
    for (uint32_t i = 0; i < QK_PORT_HIST_RING; i++) {
        const qk_port_hist_trans_t &t = h.trans[(h.trans_idx + i) % QK_PORT_HIST_RING];
        clock_text(t.sec, when);
        hsw_rcli_printf("  %s.%06d  %s\n", when, (int)t.usec, qk_qwpa_trans_event_to_str(t.event));
    }
    hsw_rcli_printf("\nLTL %u State History\n", ltl);
    hsw_rcli_printf("#######################\n");
    for (uint32_t i = 0; i < QK_PORT_HIST_RING; i++) {
        // Breaks the line after every fourth state, but not before the first.
        if (i && i % 4 == 0)
            hsw_rcli_printf("\n");
        hsw_rcli_printf("  %-16s", qk_get_qwpa_state_str(h.states[(h.state_idx + i) % QK_PORT_HIST_RING]));
    }
    hsw_rcli_printf("\n");
}

void qk_clear_port_hist(uint32_t ltl)
{
    if (!recorded(ltl)) {
        hsw_rcli_printf("ltl %d not recorded\n", (int)ltl);
        return;
    }
    // Zeroes the three indexes along with the rings, so recording restarts at slot 0.
    memset(&port_hist[ltl], 0, sizeof port_hist[ltl]);
}

// Returns 0 for null attach data, a value the recorders refuse, so callers can pass the result
// straight on.
uint32_t qk_get_ltl_from_attdata(const qk_attach_data_t *d)
{
    const char *fn = "qk_get_ltl_from_attdata";
    if (!d) {
        HIST_LOG(QKDEBUG_ERROR, "%s NULL attach data\n", fn);
        return 0;
    }
    uint32_t ltl = qk_attach_data_ltl(d);
    HIST_LOG(QKDEBUG_DEBUG, "%s ls_port_num: %u, ltl: %u\n", fn, d->ls_port_num, ltl);
    return ltl;
}

uint32_t qk_get_ltl_from_attinfo(const qk_attach_info *info)
{
    if (!info) {
        HIST_LOG(QKDEBUG_ERROR, "%s: NULL attach info\n", "qk_get_ltl_from_attinfo");
        return 0;
    }
    // Null attach data is left for the called function to handle.
    return qk_get_ltl_from_attdata(info->att_data);
}
