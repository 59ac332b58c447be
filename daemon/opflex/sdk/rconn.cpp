// The reliable connection.
#include "opflex/sdk/rconn.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "opflex/sdk/connmgr.h"
#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/event_counters.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/qwp_util.h"

VLOG_DEFINE_THIS_MODULE(rconn);
COVERAGE_DEFINE(rconn_discarded);
COVERAGE_DEFINE(rconn_overflow);
COVERAGE_DEFINE(rconn_queued);
COVERAGE_DEFINE(rconn_sent);

namespace opflex {

namespace {

constexpr unsigned int TIMEOUT_NEVER = UINT_MAX;

bool is_connected_state(int state)
{
    return (state & (S_ACTIVE | S_IDLE)) != 0;
}

bool logging_attempts(const rconn *rc)
{
    return rc->backoff < rc->max_backoff;
}

void report_status(rconn *rc, int status)
{
    opflexTriggerChannelStatusChange(status, rconn_channel(rc));
}

unsigned int timeout(const rconn *rc)
{
    switch (rc->state) {
    case S_VOID:
        return TIMEOUT_NEVER;
    case S_BACKOFF:
        return (unsigned int)rc->backoff;
    case S_CONNECTING:
        return (unsigned int)(rc->backoff > 1 ? rc->backoff : 1);
    case S_ACTIVE:
        if (rc->probe_interval) {
            long base = rc->last_received > rc->state_entered ? rc->last_received : rc->state_entered;
            return (unsigned int)(base + rc->probe_interval - rc->state_entered);
        }
        return TIMEOUT_NEVER;
    case S_IDLE:
        return (unsigned int)rc->probe_interval;
    default:
        abort();
    }
}

unsigned long long deadline(const rconn *rc)
{
    unsigned int t = timeout(rc);
    unsigned long long sum = (unsigned long long)(unsigned long)rc->state_entered + t;
    return sum > UINT_MAX ? UINT_MAX : sum;
}

bool timed_out(const rconn *rc)
{
    unsigned int t = timeout(rc);
    if (t == TIMEOUT_NEVER)
        return false;
    return (unsigned long long)time_now() >= deadline(rc);
}

void state_transition(rconn *rc, int state)
{
    long now = time_now();
    if (is_connected_state(state) && !is_connected_state(rc->state))
        rc->probably_admitted = false;
    if ((state == S_ACTIVE) != (rc->state == S_ACTIVE))
        rc->seqno++;
    if (is_connected_state(rc->state))
        rc->total_time_connected += (unsigned long)(now - rc->state_entered);
    VLOG_DBG("%s@%ld: %s -> %s", rc->name, now, state_name((unsigned)rc->state), state_name((unsigned)state));
    rc->state = state;
    rc->state_entered = now;
}

void set_target__(rconn *rc, const char *target, const char *name)
{
    char *t = xstrdup(target);
    char *n = xstrdup(name ? name : target);
    xfree(rc->target);
    xfree(rc->name);
    rc->target = t;
    rc->name = n;
    rc->local_ip = 0;
    rc->remote_ip = 0;
    rc->remote_port = 0;
}

void close_underlying(rconn *rc)
{
    vconn_close(rc->vc);
    rc->vc = nullptr;
    dconn_close(rc->dc);
    rc->dc = nullptr;
}

void flush_queue(rconn *rc)
{
    if (ofpbuf_list_is_empty(&rc->txq))
        return;
    while (ofpbuf *b = ofpbuf_list_pop_front(&rc->txq)) {
        rconn_packet_counter_dec((rconn_packet_counter *)b->private_p);
        COVERAGE_INC(rconn_discarded);
        ofpbuf_delete(b);
    }
    poll_immediate_wake();
}

void close_monitor(rconn *rc, int i, int error)
{
    VLOG_DBG("%s: closing monitor connection to %s: %s", rc->name, vconn_get_name(rc->monitors[i]),
             opflex_retval_to_string(error));
    vconn_close(rc->monitors[i]);
    rc->monitors[i] = rc->monitors[--rc->n_monitors];
}

void copy_to_monitor(rconn *rc, const ofpbuf *b)
{
    ofpbuf *clone = nullptr;
    for (int i = 0; i < rc->n_monitors;) {
        if (!clone)
            clone = ofpbuf_clone(b);
        int retval = vconn_send(rc->monitors[i], clone);
        if (!retval) {
            clone = nullptr;
        } else if (retval != EAGAIN) {
            close_monitor(rc, i, retval);
            continue;
        }
        i++;
    }
    ofpbuf_delete(clone);
}

void report_error(rconn *rc, int error)
{
    if (error == -1) {
        if (rc->reliable)
            VLOG_INFO("%s: connection closed by peer", rc->name);
        else
            VLOG_DBG("%s: connection closed by peer", rc->name);
        return;
    }
    VLOG_WARN("%s: connection dropped (%s)", rc->name, opflex_retval_to_string(error));
    report_status(rc, OPFLEX_STATUS_DISCONNECTED);
}

void disconnect(rconn *rc, int error)
{
    long now = time_now();
    rc->last_error = error;
    if (!rc->reliable) {
        rc->last_disconnected = now;
        rconn_disconnect(rc);
        return;
    }
    if (rc->state & (S_CONNECTING | S_ACTIVE | S_IDLE)) {
        rc->last_disconnected = now;
        close_underlying(rc);
        flush_queue(rc);
    }
    if (now >= rc->backoff_deadline) {
        rc->backoff = 1;
    } else if (rc->backoff < rc->max_backoff / 2) {
        rc->backoff = rc->backoff < 0 ? 1 : rc->backoff + 1;
        VLOG_INFO("%s: waiting %d seconds before reconnect", rc->name, rc->backoff);
    } else {
        if (logging_attempts(rc))
            VLOG_DBG("%s: continuing to retry connections in the background but suppressing further logging",
                     rc->name);
        rc->backoff = rc->max_backoff;
    }
    rc->backoff_deadline = now + rc->backoff;
    state_transition(rc, S_BACKOFF);
}

// One connection attempt.
void reconnect(rconn *rc)
{
    if (logging_attempts(rc))
        VLOG_DBG("%s: connecting(vc %p dc %p)...", rc->name, (void *)rc->vc, (void *)rc->dc);
    rc->n_attempted_connections++;
    VLOG_INFO("%s: connection attempt #%d (vc %p dc %p)...", rc->name, rc->n_attempted_connections, (void *)rc->vc,
              (void *)rc->dc);
    vconn_close(rc->vc);
    rc->vc = nullptr;
    int retval = vconn_open(rc->target, 1, &rc->vc, rc->dscp);
    if (!retval) {
        report_status(rc, OPFLEX_STATUS_CONN_ATTEMPT);
        rc->remote_ip = vconn_get_remote_ip(rc->vc);
        rc->local_ip = vconn_get_local_ip(rc->vc);
        rc->remote_port = vconn_get_remote_port(rc->vc);
        rc->backoff_deadline = time_now() + rc->backoff;
        state_transition(rc, S_CONNECTING);
        vconn_set_channel(rc->vc, rconn_channel(rc));
        if (rc->n_attempted_connections > 10)
            report_status(rc, OPFLEX_STATUS_CONNECTING);
        return;
    }
    dconn_close(rc->dc);
    rc->dc = nullptr;
    retval = dconn_open(rc->target, 1, &rc->dc, rc->dscp);
    if (!retval) {
        report_status(rc, OPFLEX_STATUS_CONN_ATTEMPT);
        rc->remote_ip = dconn_get_remote_ip(rc->dc);
        rc->local_ip = dconn_get_local_ip(rc->dc);
        rc->remote_port = dconn_get_remote_port(rc->dc);
        rc->backoff_deadline = time_now() + rc->backoff;
        state_transition(rc, S_CONNECTING);
        return;
    }
    VLOG_WARN("%s: connection failed (%s)", rc->name, opflex_retval_to_string(retval));
    rc->backoff_deadline = RCONN_TIME_FAR;
    disconnect(rc, retval);
}

int try_send(rconn *rc)
{
    ofpbuf *msg = ofpbuf_list_pop_front(&rc->txq);
    rconn_packet_counter *counter = (rconn_packet_counter *)msg->private_p;
    int retval = rc->vc ? vconn_send(rc->vc, msg) : rc->dc ? dconn_send(rc->dc, msg) : -1;
    if (retval) {
        ofpbuf_list_push_front(&rc->txq, msg);
        if (retval != EAGAIN) {
            report_error(rc, retval);
            disconnect(rc, retval);
        }
        return retval;
    }
    COVERAGE_INC(rconn_sent);
    rc->packets_sent++;
    rconn_packet_counter_dec(counter);
    return 0;
}

void do_tx_work(rconn *rc)
{
    if (ofpbuf_list_is_empty(&rc->txq))
        return;
    while (!ofpbuf_list_is_empty(&rc->txq)) {
        if (try_send(rc))
            break;
    }
    if (ofpbuf_list_is_empty(&rc->txq))
        poll_immediate_wake();
}

void run_BACKOFF(rconn *rc)
{
    if (timed_out(rc)) {
        VLOG_INFO("%s: reconnect\n", __func__);
        reconnect(rc);
    }
}

void run_CONNECTING(rconn *rc)
{
    int retval = rc->vc ? vconn_connect(rc->vc) : rc->dc ? dconn_discover(rc->dc) : ENOTCONN;
    if (!retval) {
        int channel = rconn_channel(rc);
        VLOG_INFO("%s: connected channel %d", rc->name, channel);
        rc->n_successful_connections++;
        state_transition(rc, S_ACTIVE);
        rc->last_connected = rc->state_entered;
        if (rc->vc) {
            report_status(rc, OPFLEX_STATUS_SEND_ID);
            opflexNotifyIdentity(channel);
        }
    } else if (retval != EAGAIN) {
        if (logging_attempts(rc))
            VLOG_INFO("%s: connection failed (%s)", rc->name, opflex_retval_to_string(retval));
        disconnect(rc, retval);
    } else if (timed_out(rc)) {
        if (logging_attempts(rc))
            VLOG_DBG("%s: connection timed out", rc->name);
        rc->backoff_deadline = RCONN_TIME_FAR;
        disconnect(rc, ETIMEDOUT);
    }
}

void run_ACTIVE(rconn *rc)
{
    if (timed_out(rc)) {
        long base = rc->last_received > rc->state_entered ? rc->last_received : rc->state_entered;
        VLOG_INFO("%s: idle %ld seconds", rc->name, time_now() - base);
        state_transition(rc, S_IDLE);
        return;
    }
    do_tx_work(rc);
}

void run_IDLE(rconn *rc)
{
    do_tx_work(rc);
}

}  // namespace

rconn *rconn_create(int probe_interval, int max_backoff, uint8_t dscp)
{
    rconn *rc = (rconn *)xzalloc(sizeof *rc);
    long now = time_now();
    rc->state = S_VOID;
    rc->state_entered = now;
    rc->name = xstrdup("void");
    rc->target = xstrdup("void");
    rc->reliable = false;
    ofpbuf_list_init(&rc->txq);
    rc->backoff = 0;
    rc->max_backoff = max_backoff ? max_backoff : 20;
    rc->backoff_deadline = RCONN_TIME_NEVER;
    rc->last_received = now;
    rc->last_connected = RCONN_TIME_NEVER;
    rc->last_disconnected = RCONN_TIME_NEVER;
    rc->last_admitted = now;
    rc->creation_time = now;
    rconn_set_probe_interval(rc, probe_interval);
    rc->dscp = dscp;
    return rc;
}

void rconn_connect(rconn *rc, const char *target, const char *name)
{
    rconn_disconnect(rc);
    set_target__(rc, target, name);
    rc->reliable = true;
    VLOG_INFO("%s: reconnect\n", __func__);
    reconnect(rc);
}

void rconn_connect_unreliably(rconn *rc, vconn *vc, dconn *dc, const char *name)
{
    rconn_disconnect(rc);
    rc->reliable = false;
    if (vc) {
        dconn_close(dc);
        rc->vc = vc;
        char *t = xstrdup(vconn_get_name(vc));
        set_target__(rc, t, name);
        xfree(t);
    } else if (dc) {
        rc->dc = dc;
        char *t = xstrdup(dconn_get_name(dc));
        set_target__(rc, t, name);
        xfree(t);
    }
    rc->last_connected = time_now();
    VLOG_DBG("%s: %s connect unreliably change to active\n", rc->name, vc ? "vconn" : "dconn");
    state_transition(rc, S_ACTIVE);
}

void rconn_reconnect(rconn *rc)
{
    if (is_connected_state(rc->state)) {
        VLOG_INFO("%s: disconnecting", rc->name);
        disconnect(rc, 0);
    }
}

void rconn_disconnect(rconn *rc)
{
    if (rc->state == S_VOID)
        return;
    close_underlying(rc);
    flush_queue(rc);
    set_target__(rc, "void", nullptr);
    rc->reliable = false;
    rc->backoff = 0;
    rc->backoff_deadline = RCONN_TIME_NEVER;
    state_transition(rc, S_VOID);
}

void rconn_destroy(rconn *rc)
{
    if (!rc)
        return;
    xfree(rc->name);
    xfree(rc->target);
    close_underlying(rc);
    flush_queue(rc);
    for (int i = 0; i < rc->n_monitors; i++)
        vconn_close(rc->monitors[i]);
    xfree(rc);
}

void rconn_set_max_backoff(rconn *rc, int max_backoff)
{
    rc->max_backoff = max_backoff > 1 ? max_backoff : 1;
    if (rc->state == S_BACKOFF && rc->backoff > rc->max_backoff) {
        rc->backoff = rc->max_backoff;
        long now = time_now();
        if (rc->backoff_deadline > now + rc->max_backoff)
            rc->backoff_deadline = now + rc->max_backoff;
    }
}

void rconn_set_probe_interval(rconn *rc, int probe_interval)
{
    rc->probe_interval = probe_interval ? (probe_interval > 5 ? probe_interval : 5) : 0;
}

void rconn_set_dscp(rconn *rc, uint8_t dscp) { rc->dscp = dscp; }

void rconn_set_name(rconn *rc, const char *name)
{
    char *n = xstrdup(name);
    xfree(rc->name);
    rc->name = n;
}

void rconn_add_monitor(rconn *rc, vconn *vc)
{
    if (!vc)
        return;
    if (rc->n_monitors < RCONN_MAX_MONITORS) {
        VLOG_INFO("new monitor connection from %s", vconn_get_name(vc));
        rc->monitors[rc->n_monitors++] = vc;
    } else {
        VLOG_DBG("too many monitor connections, discarding %s", vconn_get_name(vc));
        vconn_close(vc);
    }
}

void rconn_set_stats_mode(rconn *rc, int mode) { rc->stats_mode = mode; }

void rconn_run(rconn *rc)
{
    if (rc->vc)
        vconn_run(rc->vc);
    else if (rc->dc)
        dconn_run(rc->dc);
    for (int i = 0; i < rc->n_monitors; i++)
        vconn_run(rc->monitors[i]);
    int old;
    do {
        old = rc->state;
        switch (rc->state) {
        case S_VOID: break;
        case S_BACKOFF: run_BACKOFF(rc); break;
        case S_CONNECTING: run_CONNECTING(rc); break;
        case S_ACTIVE: run_ACTIVE(rc); break;
        case S_IDLE: run_IDLE(rc); break;
        default: abort();
        }
    } while (rc->state != old);
}

void rconn_run_wait(rconn *rc)
{
    if (rc->vc) {
        vconn_run_wait(rc->vc);
        if (is_connected_state(rc->state) && !ofpbuf_list_is_empty(&rc->txq))
            vconn_wait(rc->vc, STREAM_SEND);
    } else if (rc->dc) {
        dconn_run_wait(rc->dc);
        if (is_connected_state(rc->state) && !ofpbuf_list_is_empty(&rc->txq))
            dconn_wait(rc->dc, STREAM_SEND);
    }
    for (int i = 0; i < rc->n_monitors; i++)
        vconn_run_wait(rc->monitors[i]);
    if (timeout(rc) != TIMEOUT_NEVER)
        poll_timer_wait_until((long long)deadline(rc) * 1000);
}

ofpbuf *rconn_recv(rconn *rc)
{
    if (!is_connected_state(rc->state))
        return nullptr;
    ofpbuf *buf = nullptr;
    int error = rc->vc ? vconn_recv(rc->vc, &buf) : rc->dc ? dconn_recv(rc->dc, &buf) : EAGAIN;
    int channel = rconn_channel(rc);
    if (opflexGetTeardown()) {
        opflexSetTeardown(0);
        report_error(rc, ETIMEDOUT);
        rc->reliable = true;
        disconnect(rc, error);
    } else if (opflexGetReconnect(channel)) {
        opflexSetReconnect(0, channel);
        VLOG_INFO("%s: opflex reconnect[%d]\n", rc->name, channel);
        reconnect(rc);
    }
    if (!error) {
        copy_to_monitor(rc, buf);
        long now = time_now();
        rc->probably_admitted = true;
        rc->last_admitted = now;
        rc->last_received = now;
        rc->packets_received++;
        if (rc->state == S_IDLE) {
            VLOG_DBG("%s: received a packet changing from IDLE TO ACTIVE\n", rc->name);
            state_transition(rc, S_ACTIVE);
        }
        return buf;
    }
    if (error != EAGAIN) {
        report_error(rc, error);
        disconnect(rc, error);
    }
    return nullptr;
}

void rconn_recv_wait(rconn *rc)
{
    if (rc->vc)
        vconn_wait(rc->vc, STREAM_RECV);
    else if (rc->dc)
        dconn_wait(rc->dc, STREAM_RECV);
}

int rconn_send(rconn *rc, ofpbuf *msg, rconn_packet_counter *counter)
{
    if (!is_connected_state(rc->state)) {
        ofpbuf_delete(msg);
        return ENOTCONN;
    }
    COVERAGE_INC(rconn_queued);
    copy_to_monitor(rc, msg);
    msg->private_p = counter;
    if (counter)
        rconn_packet_counter_inc(counter);
    ofpbuf_list_push_back(&rc->txq, msg);
    if (rc->txq.n == 1)
        try_send(rc);
    return 0;
}

int rconn_send_with_limit(rconn *rc, ofpbuf *msg, rconn_packet_counter *counter, int queue_limit)
{
    int retval;
    if (counter && (int)rconn_packet_counter_read(counter) >= queue_limit) {
        ofpbuf_delete(msg);
        retval = EAGAIN;
    } else {
        retval = rconn_send(rc, msg, counter);
    }
    if (retval)
        COVERAGE_INC(rconn_overflow);
    return retval;
}

const char *rconn_get_name(const rconn *rc) { return rc->name; }
const char *rconn_get_target(const rconn *rc) { return rc->target; }
const char *rconn_get_state(const rconn *rc) { return state_name((unsigned)rc->state); }
bool rconn_is_alive(const rconn *rc) { return rc->state != S_VOID; }
bool rconn_is_connected(const rconn *rc) { return is_connected_state(rc->state); }

bool rconn_is_admitted(const rconn *rc)
{
    return rconn_is_connected(rc) && rc->last_admitted >= rc->last_connected;
}

long rconn_failure_duration(const rconn *rc)
{
    return rconn_is_admitted(rc) ? 0 : time_now() - rc->last_admitted;
}

int rconn_get_probe_interval(const rconn *rc) { return rc->probe_interval; }
int rconn_get_max_backoff(const rconn *rc) { return rc->max_backoff; }
int rconn_get_backoff(const rconn *rc) { return rc->backoff; }

uint32_t rconn_get_remote_ip(const rconn *rc)
{
    return rc->vc ? vconn_get_remote_ip(rc->vc) : rc->dc ? dconn_get_remote_ip(rc->dc) : 0;
}

uint32_t rconn_get_local_ip(const rconn *rc)
{
    return rc->vc ? vconn_get_local_ip(rc->vc) : rc->dc ? dconn_get_local_ip(rc->dc) : 0;
}

uint16_t rconn_get_remote_port(const rconn *rc)
{
    return rc->vc ? vconn_get_remote_port(rc->vc) : rc->dc ? dconn_get_remote_port(rc->dc) : 0;
}

uint16_t rconn_get_local_port(const rconn *rc)
{
    return rc->vc ? vconn_get_local_port(rc->vc) : rc->dc ? dconn_get_local_port(rc->dc) : 0;
}

int rconn_get_version(const rconn *rc)
{
    return rc->vc ? vconn_get_version(rc->vc) : rc->dc ? dconn_get_version(rc->dc) : -1;
}

unsigned int rconn_packets_sent(const rconn *rc) { return rc->packets_sent; }
unsigned int rconn_packets_received(const rconn *rc) { return rc->packets_received; }
unsigned int rconn_get_attempted_connections(const rconn *rc) { return rc->n_attempted_connections; }
unsigned int rconn_get_successful_connections(const rconn *rc) { return rc->n_successful_connections; }
long rconn_get_last_connection(const rconn *rc) { return rc->last_connected; }
long rconn_get_last_disconnect(const rconn *rc) { return rc->last_disconnected; }
long rconn_get_last_received(const rconn *rc) { return rc->last_received; }
long rconn_get_creation_time(const rconn *rc) { return rc->creation_time; }

unsigned long rconn_get_total_time_connected(const rconn *rc)
{
    return rc->total_time_connected + (rconn_is_connected(rc) ? (unsigned long)rconn_get_state_elapsed(rc) : 0);
}

long rconn_get_state_elapsed(const rconn *rc) { return time_now() - rc->state_entered; }
unsigned int rconn_get_connection_seqno(const rconn *rc) { return rc->seqno; }
int rconn_get_last_error(const rconn *rc) { return rc->last_error; }
int rconn_is_stats_mode(const rconn *rc) { return rc->stats_mode; }

rconn_packet_counter *rconn_packet_counter_create(void)
{
    rconn_packet_counter *c = (rconn_packet_counter *)xzalloc(sizeof *c);
    c->n = 0;
    c->ref_cnt = 1;
    return c;
}

void rconn_packet_counter_destroy(rconn_packet_counter *c)
{
    if (!c)
        return;
    if (c->ref_cnt)
        c->ref_cnt--;
    if (!c->ref_cnt && !c->n)
        xfree(c);
}

void rconn_packet_counter_inc(rconn_packet_counter *c)
{
    c->n++;
}

void rconn_packet_counter_dec(rconn_packet_counter *c)
{
    if (!c)
        return;
    if (c->n)
        c->n--;
    if (!c->n && !c->ref_cnt)
        xfree(c);
}

unsigned int rconn_packet_counter_read(const rconn_packet_counter *c)
{
    return c->n;
}

}  // namespace opflex
