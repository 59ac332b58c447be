// The LACP timers: five one-shot timers per port and the channel's
// selection timer, on the daemon's DPA timer queue.
#include "agents/lacp/qk_lacp.h"
#include "dpa_platform_timer.h"
#include "qk_assert.h"
#include "agents/lacp/qk_lacp_log.h"

namespace {

// The selection timer lives in the channel entry and the other five live in the port entry, so
// type decides which struct ctx is cast to. Type and ctx must therefore agree: a port entry passed
// with the selection type would be read as a channel entry.
qk_lacp_timer_info_t *own_timer(void *ctx, uint32_t type)
{
    return type == QK_LACP_TIMER_PC_SELECTION ? &static_cast<qk_lacp_channel_entry_t *>(ctx)->sel_timer
                                              : qk_lacp_port_timer(static_cast<qk_lacp_port_entry_t *>(ctx), type);
}

// Shared body of the five port handlers. The timer is marked idle first, then type-specific work
// is done, then the event is raised for the port. A null ctx gives -1 and raises nothing.
int port_expiry(const char *fn, void *ctx, uint32_t type, uint16_t event)
{
    if (!ctx) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Timer Arg NULL !!\n", fn);
        return -1;
    }
    auto *p = static_cast<qk_lacp_port_entry_t *>(ctx);
    // The timer is one-shot, so its handle is spent by now. Zeroing it keeps a later start or stop
    // from cancelling a finished timer. It is done before the event is raised so that a handle
    // stored by a restart cannot be wiped here.
    own_timer(ctx, type)->handle = 0;
    uint32_t ltl = p->config.ltl;
    if (type == QK_LACP_TIMER_PARTNER_SYNC) {
        TMR_LOG(QKDEBUG_INFO, "Partner Sync Prog Timer Expired for LTL %d\n", (int)ltl);
        // This is the one timer type that also leaves a mark on the port. The flag is set before
        // the event is raised, so whoever handles the event already finds it, and it stays until
        // the flags are cleared.
        p->flags |= QK_LACP_PF_PA_SYNC_TO;
    } else if (type == QK_LACP_TIMER_PARTNER_HW_PROG) {
        TMR_LOG(QKDEBUG_INFO, "Partner HW Prog Timer Expired for LTL %d\n", (int)ltl);
    } else if (type == QK_LACP_TIMER_HW_PROG) {
        TMR_LOG(QKDEBUG_INFO, "PCM HW Prog Timer Expired for LTL %d\n", (int)ltl);
    }
    qk_lacp_raise_event(ltl, event, 0);
    return 0;
}

int qk_lacp_periodic_tx_timer_hdl(void *ctx)
{
    return port_expiry("qk_lacp_periodic_tx_timer_hdl", ctx, QK_LACP_TIMER_PERIODIC_TX,
                       QK_LACP_EV_TRANSMIT_TIMER_EXPIRED);
}
int qk_lacp_partner_rx_timer_hdl(void *ctx)
{
    return port_expiry("qk_lacp_partner_rx_timer_hdl", ctx, QK_LACP_TIMER_PARTNER_RX, QK_LACP_EV_PARTNER_TIMED_OUT);
}
int qk_lacp_partner_sync_timer_hdl(void *ctx)
{
    return port_expiry("qk_lacp_partner_sync_timer_hdl", ctx, QK_LACP_TIMER_PARTNER_SYNC,
                       QK_LACP_EV_PARTNER_SYNC_TIMED_OUT);
}
int qk_lacp_partner_hw_prog_timer_hdl(void *ctx)
{
    return port_expiry("qk_lacp_partner_hw_prog_timer_hdl", ctx, QK_LACP_TIMER_PARTNER_HW_PROG,
                       QK_LACP_EV_PARTNER_HW_TIMED_OUT);
}
int qk_lacp_hw_prog_timer_hdl(void *ctx)
{
    return port_expiry("qk_lacp_hw_prog_timer_hdl", ctx, QK_LACP_TIMER_HW_PROG,
                       QK_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED);
}
int qk_lacp_pc_selection_timer_hdl(void *ctx)
{
    if (!ctx) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Timer Arg NULL !!\n", "qk_lacp_pc_selection_timer_hdl");
        return -1;
    }
    auto *c = static_cast<qk_lacp_channel_entry_t *>(ctx);
    // Same rule as in port_expiry: the handle goes to 0 before selection runs, so selection can
    // arm this timer again.
    c->sel_timer.handle = 0;
    qk_lacp_proto_proc_sel(c);
    return 0;
}

struct timer_type {
    const char *name;
    int32_t duration_us;
    int (*handler)(void *);
};
// Rows are indexed by type - 1, so their order must follow the numeric values of the timer types.
// Type 1 picks the first row, with 1000000 us, or 1 second. A new type needs a row here and a
// wider range in valid_type.
const timer_type types[] = {
    {"Periodic TX Timer", 1000000, qk_lacp_periodic_tx_timer_hdl},
    {"Partner RX Timer", 3000000, qk_lacp_partner_rx_timer_hdl},
    {"Partner Sync Timer", 30000000, qk_lacp_partner_sync_timer_hdl},
    {"Partner HW Prog Timer", 15000000, qk_lacp_partner_hw_prog_timer_hdl},
    {"PCM Prog Timer", 100000000, qk_lacp_hw_prog_timer_hdl},
    {"PC Selection Timer", 2000000, qk_lacp_pc_selection_timer_hdl},
};

// Guards the index into types. Type 0 must be refused because 0 - 1 wraps to 0xffffffff in
// unsigned arithmetic. It also means that a zero-filled timer which was never created is refused
// by start and stop.
bool valid_type(uint32_t type) { return type >= 1 && type <= 6; }

// The argument checks of start, start-with-changed-time and stop.
bool usable(const char *fn, const qk_lacp_timer_info_t *t)
{
    // QK_ASSERT yields true when its condition fails, so this branch is the error path.
    if (QK_ASSERT(t != NULL)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Timer Info Arg NULL\n", fn);
        return false;
    }
    if (!valid_type(t->type)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Invalid Timer type(%s)\n", fn,
                       qk_lacp_timer_name(t->type));
        return false;
    }
    return true;
}

int start(const char *fn, qk_lacp_timer_info_t *t)
{
    // A pending timer is cancelled before a new one is armed, so start also works as restart.
    // Without this the old timer would still fire and its handle would be lost.
    if (t->handle) {
        dpa_platform_timer_cancel(t->handle);
        t->handle = 0;
    }
    t->handle = dpa_platform_timer_start(t->handler, t->ctx, (uint32_t)t->duration_us, "LACP Timer");
    if (!t->handle) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to start timer of type(%s)\n", fn,
                       qk_lacp_timer_name(t->type));
        return -1;
    }
    TMR_LOG(QKDEBUG_DEBUG, "Started timer of type(%s) \n", qk_lacp_timer_name(t->type));
    return 0;
}

}  // namespace

const char *qk_lacp_timer_name(uint32_t type) { return valid_type(type) ? types[type - 1].name : "Unknown"; }

// Fills in the timer from its table row but does not arm it. The handle is overwritten without a
// cancel, so the timer must not be running. ctx must be the channel entry for the selection type
// and the port entry for the others, because the handlers cast it back that way.
int qk_lacp_timer_create(qk_lacp_timer_info_t *t, uint32_t type, void *ctx)
{
    const char *fn = "qk_lacp_timer_create";
    if (QK_ASSERT(t != NULL)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Timer Info NULL !! \n", fn);
        return -1;
    }
    if (!valid_type(type)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Invalid Timer type(%d)\n", fn, (int)type);
        return -1;
    }
    t->type = type;
    t->ctx = ctx;
    t->duration_us = types[type - 1].duration_us;
    t->handler = types[type - 1].handler;
    t->handle = 0;
    TMR_LOG(QKDEBUG_DEBUG, "Created timer for type(%s) \n", qk_lacp_timer_name(type));
    return 0;
}

int qk_lacp_timer_start(qk_lacp_timer_info_t *t)
{
    const char *fn = "qk_lacp_timer_start";
    return usable(fn, t) ? start(fn, t) : -1;
}

// The new duration stays in the timer, so later plain starts use it as well until
// qk_lacp_timer_reset_value puts the table value back.
int qk_lacp_timer_start_w_chgd_time(qk_lacp_timer_info_t *t, int32_t duration_us)
{
    const char *fn = "qk_lacp_timer_start_w_chgd_time";
    if (!usable(fn, t))
        return -1;
    if (t->handle) {
        dpa_platform_timer_cancel(t->handle);
        t->handle = 0;
    }
    TMR_LOG(QKDEBUG_DEBUG, "Changing timeout from %d to %d for type(%s)\n", t->duration_us, duration_us,
            qk_lacp_timer_name(t->type));
    t->duration_us = duration_us;
    return start(fn, t);
}

// Stopping an idle timer succeeds and does nothing, so callers need not check whether it runs.
int qk_lacp_timer_stop(qk_lacp_timer_info_t *t)
{
    if (!usable("qk_lacp_timer_stop", t))
        return -1;
    if (t->handle) {
        dpa_platform_timer_cancel(t->handle);
        t->handle = 0;
        TMR_LOG(QKDEBUG_DEBUG, "Stopped timer type(%s) \n", qk_lacp_timer_name(t->type));
    }
    return 0;
}

// Changes the stored duration and leaves a running timer's deadline alone. A caller can thus arm
// one unusual interval and reset straight after it, as qk_lacp_utils_init_port does.
int qk_lacp_timer_reset_value(qk_lacp_timer_info_t *t)
{
    if (!t || !valid_type(t->type))
        return -1;
    t->duration_us = types[t->type - 1].duration_us;
    TMR_LOG(QKDEBUG_DEBUG, "Reset value for timer type(%s) to %d us\n", qk_lacp_timer_name(t->type), t->duration_us);
    return 0;
}

int qk_lacp_timer_start_periodic(void) { return 0; }
