// The connection manager.
#include "opflex/sdk/connmgr.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "opflex/sdk/dconn.h"
#include "opflex/sdk/fail_open.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/qwp_util.h"
#include "opflex/sdk/vconn.h"

// Runs one bridge's controller traffic. connmgr_set_controllers reconciles the wanted targets with
// the connections and listeners held. connmgr_run then drives each connection, passes its messages
// to the caller's handler, and accepts new service and snoop connections; connmgr_wait arms the
// matching wake-ups. A message the handler cannot finish stays on its connection until
// connmgr_retry lets it through again. Two pointers shared by all managers mark the policy
// connections, which rconn_channel maps to channels 0 and 1.
VLOG_DEFINE_THIS_MODULE(connmgr);

namespace opflex {

// Channel 0's policy connection, and below it channel 1's. Both are borrowed pointers into some
// manager's list: add_controller fills them and ofconn_destroy clears them before the memory goes.
ofconn *ofconn_opflex;
ofconn *ofconn_opflex_other;

// A passive listener. Its settings are read when a connection is accepted, so a later change
// reaches only connections accepted after it.
struct ofservice {
    ofservice *next;
    pvconn *pv;
    int probe_interval;
    int rate_limit;
    int burst_limit;
    bool enable_async_msgs;
    uint8_t dscp;
};

struct connmgr {
    qwproto *qwp;
    char *name;
    char *local_port_name;
    ofconn *all;  // run order
    int n_conns_created;
    ofservice *services;
    // Held by pointer because the record is made with xzalloc and released with xfree, which run
    // no constructors or destructors.
    std::vector<pvconn *> *snoops;
    fail_open *fo;
    int fail_mode;
    int in_band_queue;
};

namespace {

// Once this many replies are counted as outstanding on a connection, no more requests are read
// from it.
constexpr int OFCONN_REPLY_MAX = 100;
constexpr int OFCONN_RECV_BURST = 50;
constexpr const char *POLICY_PORT_TEXT = "8002";

vlog_rate_limit conn_rl = VLOG_RATE_LIMIT_INIT(1, 5);

bool has(const char *target, const char *text)
{
    return strstr(target, text) != nullptr;
}

// Puts the per-session state back to its starting values. Type, in_controllers, band and
// enable_async_msgs survive, as they belong to the configuration and not to the session.
// ofconn_create also runs this on a zeroed record, so the deletes are then reached with null
// pointers.
void ofconn_flush(ofconn *c)
{
    c->role = 0;
    c->protocol = 1;
    c->opgroups = nullptr;
    ofpbuf_delete(c->blocked);
    c->blocked = nullptr;
    rconn_packet_counter_destroy(c->packet_in_counter);
    c->packet_in_counter = rconn_packet_counter_create();
    rconn_packet_counter_destroy(c->reply_counter);
    c->reply_counter = rconn_packet_counter_create();
    c->miss_send_len = 0;
    c->controller_id = 0;
    memset(c->master_async_config, 0, sizeof c->master_async_config);
    memset(c->slave_async_config, 0, sizeof c->slave_async_config);
}

// Appends at the tail, so the list stays in creation order; connmgr_run relies on that order when
// it picks the first primary connection for a snoop.
ofconn *ofconn_create(connmgr *mgr, rconn *rc, int type, bool enable_async_msgs)
{
    ofconn *c = (ofconn *)xzalloc(sizeof *c);
    ofconn **tail = &mgr->all;
    while (*tail)
        tail = &(*tail)->next_all;
    *tail = c;
    // Counts connections ever made; ofconn_destroy does not lower it.
    mgr->n_conns_created++;
    c->mgr = mgr;
    c->rc = rc;
    c->type = type;
    c->enable_async_msgs = enable_async_msgs;
    ofconn_flush(c);
    VLOG_INFO("%s: mgr %p type %d n_conns %d %s created\n", mgr->name, (void *)mgr, type, mgr->n_conns_created,
              rconn_get_name(rc));
    return c;
}

// Frees the connection, so a caller walking the list must have read next_all beforehand.
void ofconn_destroy(ofconn *c)
{
    connmgr *mgr = c->mgr;
    ofconn_flush(c);
    c->in_controllers = false;
    for (ofconn **p = &mgr->all; *p; p = &(*p)->next_all) {
        if (*p == c) {
            *p = c->next_all;
            break;
        }
    }
    rconn_destroy(c->rc);
    // The flush above replaced both counters with new ones, so these still have to be released.
    rconn_packet_counter_destroy(c->packet_in_counter);
    rconn_packet_counter_destroy(c->reply_counter);
    VLOG_INFO("%s: destroying ofconn %p primary %p secondary %p\n", mgr->name, (void *)c, (void *)ofconn_opflex,
              (void *)ofconn_opflex_other);
    // Without this, rconn_channel would read freed memory. The other channel is not moved up: a
    // lost channel 0 stays empty until add_controller or ofconn_learn fills it.
    if (ofconn_opflex == c)
        ofconn_opflex = nullptr;
    if (ofconn_opflex_other == c)
        ofconn_opflex_other = nullptr;
    xfree(c);
}

// Two brakes on reading: a blocked message holds back everything behind it until retry is set, and
// a peer that does not drain its replies is not read further. With 99 replies outstanding reading
// goes on, with 100 it stops.
bool ofconn_may_recv(const ofconn *c)
{
    unsigned int count = rconn_packet_counter_read(c->reply_counter);
    return (!c->blocked || c->retry) && count < OFCONN_REPLY_MAX;
}

// May destroy the connection. With a null handler the transport still runs but no message is
// taken. The burst limit keeps one busy peer from starving the others in the same pass.
void ofconn_run(ofconn *c, connmgr_msg_handler handler)
{
    connmgr *mgr = c->mgr;
    rconn_run(c->rc);
    if (handler) {
        for (int i = 0; i < OFCONN_RECV_BURST && ofconn_may_recv(c); i++) {
            // The blocked message goes first, so messages reach the handler in the order they
            // arrived.
            ofpbuf *msg = c->blocked ? c->blocked : rconn_recv(c->rc);
            if (!msg)
                break;
            if (mgr->fo)
                fail_open_maybe_recover(mgr->fo);
            // True from the handler means it is done with the message, which is freed here; the
            // handler must not free it itself.
            if (handler(c, msg)) {
                ofpbuf_delete(msg);
                c->blocked = nullptr;
            } else {
                // Clearing retry makes ofconn_may_recv fail at once, which ends the loop rather
                // than offering the same message up to 50 times.
                c->blocked = msg;
                c->retry = false;
            }
        }
    }
    // A dead connection is removed for good. One that is alive but disconnected stays in the list
    // with its session state reset, so nothing negotiated earlier carries over to the next
    // session.
    if (!rconn_is_alive(c->rc))
        ofconn_destroy(c);
    else if (!rconn_is_connected(c->rc))
        ofconn_flush(c);
}

// Exact match on the target text. Connections accepted by a service are skipped because
// in_controllers is not set on them.
ofconn *find_controller(const connmgr *mgr, const char *target)
{
    for (ofconn *c = mgr->all; c; c = c->next_all)
        if (c->in_controllers && !strcmp(rconn_get_target(c->rc), target))
            return c;
    return nullptr;
}

ofservice *find_service(const connmgr *mgr, const char *name)
{
    for (ofservice *s = mgr->services; s; s = s->next)
        if (!strcmp(pvconn_get_name(s->pv), name))
            return s;
    return nullptr;
}

void add_controller(connmgr *mgr, const char *target, uint8_t dscp)
{
    char *name = xasprintf("%s<->%s", mgr->name, target);
    // The probe interval of 5 is only a starting value; connmgr_set_controllers applies the
    // configured one later in the same call.
    rconn *rc = rconn_create(5, 8, dscp);
    ofconn *c = ofconn_create(mgr, rc, OFCONN_PRIMARY, true);
    // Policy targets take channel 0 first, then channel 1. When both are taken, the newcomer gets
    // channel 0 and channel 1 is emptied: with A and B in place, adding C leaves C and null. A and
    // B stay in the manager's list.
    if (has(target, POLICY_PORT_TEXT)) {
        if (!ofconn_opflex) {
            ofconn_opflex = c;
            opflexSetFoundChannel(0);
            VLOG_INFO("%s: mgr %p ofconn=ofconn_opflex(1)= %p created for target %s\n", mgr->name, (void *)mgr,
                      (void *)c, target);
        } else if (!ofconn_opflex_other) {
            ofconn_opflex_other = c;
            opflexSetFoundChannel(1);
            VLOG_INFO("%s: mgr %p ofconn=ofconn_opflex_other= %p created for target %s\n", mgr->name, (void *)mgr,
                      (void *)c, target);
        } else {
            ofconn_opflex = c;
            ofconn_opflex_other = nullptr;
            opflexSetFoundChannel(0);
            opflexClearFoundChannel(1);
            VLOG_INFO("%s: mgr %p ofconn=ofconn_opflex(2)= %p created for target %s\n", mgr->name, (void *)mgr,
                      (void *)c, target);
        }
    }
    rconn_connect(rc, target, name);
    c->in_controllers = true;
    xfree(name);
}

// Closes the listener only; connections already accepted through it stay in the manager's list and
// keep running.
void ofservice_destroy(connmgr *mgr, ofservice *s)
{
    for (ofservice **p = &mgr->services; *p; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            break;
        }
    }
    pvconn_close(s->pv);
    xfree(s);
}

// Brings the fail-open object into line with its two conditions, at least one controller and
// standalone mode. It has to be called after a change to either, as connmgr_set_controllers and
// connmgr_set_fail_mode do.
void update_fail_open(connmgr *mgr)
{
    if (connmgr_has_controllers(mgr) && mgr->fail_mode == QWPROTO_FAIL_STANDALONE) {
        if (!mgr->fo)
            mgr->fo = fail_open_create(mgr->qwp, mgr);
    } else {
        fail_open_destroy(mgr->fo);
        mgr->fo = nullptr;
    }
}

void close_snoops(connmgr *mgr)
{
    for (pvconn *p : *mgr->snoops)
        pvconn_close(p);
    mgr->snoops->clear();
}

}  // namespace

connmgr *connmgr_create(qwproto *qwp, const char *name, const char *local_port_name)
{
    connmgr *mgr = (connmgr *)xzalloc(sizeof *mgr);
    mgr->qwp = qwp;
    mgr->name = xstrdup(name);
    mgr->local_port_name = xstrdup(local_port_name);
    mgr->snoops = new std::vector<pvconn *>();
    // In this mode update_fail_open makes no fail-open object, so a new manager has none until the
    // mode is changed.
    mgr->fail_mode = QWPROTO_FAIL_SECURE;
    mgr->in_band_queue = -1;
    VLOG_INFO("%s: mgr %p dp name %s\n", __func__, (void *)mgr, name);
    return mgr;
}

// Null is accepted. The names are freed last because destroying a connection still logs the
// manager's name.
void connmgr_destroy(connmgr *mgr)
{
    if (!mgr)
        return;
    // Each call unlinks the head, which is what moves this loop and the next one forward.
    while (mgr->all)
        ofconn_destroy(mgr->all);
    while (mgr->services)
        ofservice_destroy(mgr, mgr->services);
    close_snoops(mgr);
    delete mgr->snoops;
    fail_open_destroy(mgr->fo);
    xfree(mgr->name);
    xfree(mgr->local_port_name);
    xfree(mgr);
}

// One pass over everything the manager owns. A null handler leaves messages unread and fail-open
// idle, but connections are still run and accepted.
void connmgr_run(connmgr *mgr, connmgr_msg_handler handler)
{
    for (ofconn *c = mgr->all, *next; c; c = next) {
        // Read first because ofconn_run may free c.
        next = c->next_all;
        ofconn_run(c, handler);
    }
    if (handler && mgr->fo)
        fail_open_run(mgr->fo);
    for (ofservice *s = mgr->services; s; s = s->next) {
        vconn *vc;
        // At most one connection per listener is accepted in a pass. EAGAIN just means nobody is
        // waiting and is not logged.
        int retval = pvconn_accept(s->pv, 1, &vc);
        if (!retval) {
            rconn *rc = rconn_create(s->probe_interval, 0, s->dscp);
            char *name = xasprintf("%s<->%s", mgr->name, vconn_get_name(vc));
            rconn_connect_unreliably(rc, vc, nullptr, name);
            xfree(name);
            ofconn_create(mgr, rc, OFCONN_SERVICE, s->enable_async_msgs);
        } else if (retval != EAGAIN) {
            VLOG_WARN_RL(&conn_rl, "accept failed (%s)", strerror(retval));
        }
    }
    // A snooper is attached as a monitor to the oldest primary connection. With no primary there
    // is nothing to watch, so the new connection is closed again.
    for (pvconn *p : *mgr->snoops) {
        vconn *vc;
        int retval = pvconn_accept(p, 1, &vc);
        if (!retval) {
            ofconn *primary = nullptr;
            for (ofconn *c = mgr->all; c; c = c->next_all) {
                if (c->type == OFCONN_PRIMARY) {
                    primary = c;
                    break;
                }
            }
            if (primary) {
                rconn_add_monitor(primary->rc, vc);
            } else {
                VLOG_INFO_RL(&conn_rl, "no controller connection to snoop");
                vconn_close(vc);
            }
        } else if (retval != EAGAIN) {
            VLOG_WARN_RL(&conn_rl, "accept failed (%s)", strerror(retval));
        }
    }
}

// Must mirror connmgr_run: pass handling as true when the next run will have a handler.
void connmgr_wait(connmgr *mgr, bool handling)
{
    for (ofconn *c = mgr->all; c; c = c->next_all) {
        rconn_run_wait(c->rc);
        // Waiting for input that ofconn_may_recv would refuse to read could wake the loop again
        // and again with no progress.
        if (handling && ofconn_may_recv(c))
            rconn_recv_wait(c->rc);
    }
    if (handling && mgr->fo)
        fail_open_wait(mgr->fo);
    for (ofservice *s = mgr->services; s; s = s->next)
        pvconn_wait(s->pv);
    for (pvconn *p : *mgr->snoops)
        pvconn_wait(p);
}

// Adds what is missing first, then updates or removes what is already there. The verify calls
// return 0 for a name they accept, so each target is tried as an active connection, then as a
// listener, then as a discovery name.
void connmgr_set_controllers(connmgr *mgr, const qwproto_controller *controllers, size_t n)
{
    // Set only when this call creates a new policy connection, not when one was already present;
    // the removal rule below depends on it.
    bool policy_added = false;
    std::map<std::string, const qwproto_controller *> wanted;
    for (size_t i = 0; i < n; i++) {
        const qwproto_controller *c = &controllers[i];
        const char *target = c->target;
        if (!vconn_verify_name(target)) {
            if (!find_controller(mgr, target)) {
                VLOG_INFO("%s: added primary controller \"%s\"", mgr->name, target);
                add_controller(mgr, target, c->dscp);
                if (has(target, POLICY_PORT_TEXT))
                    policy_added = true;
            }
        } else if (!pvconn_verify_name(target)) {
            if (!find_service(mgr, target)) {
                VLOG_INFO("%s: added service controller \"%s\"", mgr->name, target);
                pvconn *pv;
                // If the listener cannot be opened, no service is recorded, so the next call with
                // this target tries again. The remaining settings are zero until the service loop
                // below fills them in.
                if (!pvconn_open(target, &pv, c->dscp)) {
                    ofservice *s = (ofservice *)xzalloc(sizeof *s);
                    s->pv = pv;
                    s->next = mgr->services;
                    mgr->services = s;
                }
            }
        } else if (!dconn_verify_name(target)) {
            if (!find_controller(mgr, target)) {
                VLOG_INFO("%s: added discovery controller \"%s\"", mgr->name, target);
                add_controller(mgr, target, c->dscp);
            }
        } else {
            VLOG_WARN_RL(&conn_rl, "%s: unsupported controller \"%s\"", mgr->name, target);
            // Leaves the target out of the wanted map, so an unsupported name keeps nothing alive.
            continue;
        }
        // emplace keeps the first entry, so when a target is listed twice the first one's settings
        // apply. The values point into the caller's array and are used only during this call.
        wanted.emplace(target, c);
    }

    for (ofconn *c = mgr->all, *next; c; c = next) {
        next = c->next_all;
        // Accepted service connections have no entry of their own in the configuration, so they
        // are neither updated nor removed here.
        if (!c->in_controllers)
            continue;
        const char *target = rconn_get_target(c->rc);
        auto it = wanted.find(target);
        if (it != wanted.end()) {
            const qwproto_controller *d = it->second;
            c->band = d->band;
            c->enable_async_msgs = d->enable_async_msgs;
            rconn_set_max_backoff(c->rc, d->max_backoff);
            int probe = d->probe_interval;
            // Zero is passed on as it is, while any other value below 5 is raised: 3 becomes 5, 0
            // stays 0 and 15 stays 15.
            rconn_set_probe_interval(c->rc, probe && probe < 5 ? 5 : probe);
        } else if ((!has(target, "dtcp") || policy_added) && !has(target, "8001")) {
            // Reached for an unlisted target, with two exceptions that are kept: one containing
            // 8001, and one containing dtcp as long as this call added no policy connection. So a
            // dtcp controller survives an empty list, but goes in the call that first adds an 8002
            // target.
            VLOG_INFO("%s: removed primary controller \"%s\"", mgr->name, target);
            ofconn_destroy(c);
        } else {
            VLOG_INFO("%s: keeping primary controller \"%s\"", mgr->name, target);
        }
    }

    for (ofservice *s = mgr->services, *next; s; s = next) {
        next = s->next;
        auto it = wanted.find(pvconn_get_name(s->pv));
        if (it != wanted.end()) {
            const qwproto_controller *d = it->second;
            s->probe_interval = d->probe_interval;
            s->rate_limit = d->rate_limit;
            s->burst_limit = d->burst_limit;
            s->enable_async_msgs = d->enable_async_msgs;
            s->dscp = d->dscp;
        } else {
            VLOG_INFO("%s: removed service controller \"%s\"", mgr->name, pvconn_get_name(s->pv));
            ofservice_destroy(mgr, s);
        }
    }
    // Comes last because the loops above decide whether any controller remains.
    update_fail_open(mgr);
}

void connmgr_set_fail_mode(connmgr *mgr, int mode)
{
    if (mgr->fail_mode == mode)
        return;
    mgr->fail_mode = mode;
    update_fail_open(mgr);
}

int connmgr_get_fail_mode(const connmgr *mgr) { return mgr->fail_mode; }

bool connmgr_has_controllers(const connmgr *mgr)
{
    for (ofconn *c = mgr->all; c; c = c->next_all)
        if (c->in_controllers)
            return true;
    return false;
}

// Covers every connection in the list, accepted service connections included.
void connmgr_reconnect(connmgr *mgr)
{
    for (ofconn *c = mgr->all; c; c = c->next_all)
        rconn_reconnect(c->rc);
}

// Only sets the flag; the blocked message is offered again in the next connmgr_run. On a
// connection with nothing blocked the flag stays set until a message is next refused.
void connmgr_retry(connmgr *mgr)
{
    for (ofconn *c = mgr->all; c; c = c->next_all)
        c->retry = true;
}

// Answers 0 when there is no controller or none of them probes.
int connmgr_get_max_probe_interval(const connmgr *mgr)
{
    int max = 0;
    for (ofconn *c = mgr->all; c; c = c->next_all)
        if (c->in_controllers && rconn_get_probe_interval(c->rc) > max)
            max = rconn_get_probe_interval(c->rc);
    return max;
}

// The shortest failure time among the controllers, so one working controller is enough to keep it
// low: durations of 30 and 12 give 12.
long connmgr_failure_duration(const connmgr *mgr)
{
    // Keeps the LONG_MAX starting value from being returned when there is nothing to compare.
    if (!connmgr_has_controllers(mgr))
        return 0;
    long min = LONG_MAX;
    for (ofconn *c = mgr->all; c; c = c->next_all) {
        if (!c->in_controllers)
            continue;
        long d = rconn_failure_duration(c->rc);
        if (d < min)
            min = d;
    }
    return min;
}

bool connmgr_is_any_controller_connected(const connmgr *mgr)
{
    for (ofconn *c = mgr->all; c; c = c->next_all)
        if (c->in_controllers && rconn_is_connected(c->rc))
            return true;
    return false;
}

bool connmgr_is_any_controller_admitted(const connmgr *mgr)
{
    for (ofconn *c = mgr->all; c; c = c->next_all)
        if (c->in_controllers && rconn_is_admitted(c->rc))
            return true;
    return false;
}

void connmgr_flushed(connmgr *mgr)
{
    if (mgr->fo)
        fail_open_flushed(mgr->fo);
}

// Adds to the caller's map without clearing it. An entry already there for a target is left alone,
// so a map reused without clearing keeps old data; with two connections to one target the earlier
// in the list is reported.
void connmgr_get_controller_info(connmgr *mgr, std::map<std::string, qwproto_controller_info> *info)
{
    long now = time_now();
    for (ofconn *c = mgr->all; c; c = c->next_all) {
        if (!c->in_controllers)
            continue;
        const rconn *rc = c->rc;
        std::string target = rconn_get_target(rc);
        if (info->count(target))
            continue;
        qwproto_controller_info ci;
        ci.is_connected = rconn_is_connected(rc);
        ci.role = c->role;
        if (rconn_get_last_error(rc))
            ci.pairs.emplace_back("last_error", opflex_retval_to_string(rconn_get_last_error(rc)));
        ci.pairs.emplace_back("state", rconn_get_state(rc));
        // The marker for "never" is no time and must not enter the subtraction. With now at 100
        // and the last connection at 40, the pair reads 60.
        if (rconn_get_last_connection(rc) != RCONN_TIME_NEVER)
            ci.pairs.emplace_back("sec_since_connect", std::to_string(now - rconn_get_last_connection(rc)));
        if (rconn_get_last_disconnect(rc) != RCONN_TIME_NEVER)
            ci.pairs.emplace_back("sec_since_disconnect", std::to_string(now - rconn_get_last_disconnect(rc)));
        info->emplace(target, std::move(ci));
    }
}

void connmgr_free_controller_info(std::map<std::string, qwproto_controller_info> *info)
{
    info->clear();
}

// Replaces the whole set. Old listeners are closed first so that a name present in both sets can
// be opened again. A failure does not stop the rest; the first error is returned.
int connmgr_set_snoops(connmgr *mgr, const std::set<std::string> &snoops)
{
    int retval = 0;
    close_snoops(mgr);
    for (const std::string &name : snoops) {
        pvconn *p;
        int error = pvconn_open(name.c_str(), &p, 0);
        if (error) {
            VLOG_ERR("failed to listen on %s: %s", name.c_str(), opflex_retval_to_string(error));
            if (!retval)
                retval = error;
            continue;
        }
        mgr->snoops->push_back(p);
    }
    return retval;
}

// Inserts into the caller's set without clearing it. Names that failed to open are absent, as only
// open listeners are kept.
void connmgr_get_snoops(const connmgr *mgr, std::set<std::string> *snoops)
{
    for (pvconn *p : *mgr->snoops)
        snoops->insert(pvconn_get_name(p));
}

bool connmgr_has_snoops(const connmgr *mgr)
{
    return !mgr->snoops->empty();
}

// A snapshot of borrowed pointers. connmgr_run and connmgr_set_controllers may free connections,
// so do not keep it across them.
std::vector<ofconn *> connmgr_connections(const connmgr *mgr)
{
    std::vector<ofconn *> v;
    for (ofconn *c = mgr->all; c; c = c->next_all)
        v.push_back(c);
    return v;
}

size_t connmgr_n_services(const connmgr *mgr)
{
    size_t n = 0;
    for (ofservice *s = mgr->services; s; s = s->next)
        n++;
    return n;
}

fail_open *connmgr_fail_open(const connmgr *mgr)
{
    return mgr->fo;
}

int connmgr_send_port_status(connmgr *, const void *, int reason) { return reason; }
void connmgr_send_flow_removed(connmgr *, const void *) {}
void connmgr_send_packet_in(connmgr *, const void *) {}
void connmgr_send_switch_created(connmgr *) {}
void connmgr_send_switch_destroyed(connmgr *) {}
void connmgr_send_port_connected(connmgr *, const void *) {}
void connmgr_send_port_disconnected(connmgr *, const void *) {}
void connmgr_set_extra_in_band_remotes(connmgr *, const void *, size_t) {}

void connmgr_set_in_band_queue(connmgr *mgr, int queue_id)
{
    mgr->in_band_queue = queue_id;
}

int ofconn_send(ofconn *c, ofpbuf *msg, rconn_packet_counter *counter)
{
    // The size checks guard short messages: the type is read from byte 1 only when two bytes are
    // held, the length only when a full header is; otherwise -1 is logged.
    VLOG_DBG("%s: Sending ifm type %d size %d\n", rconn_get_name(c->rc), msg->size > 1 ? msg->data[1] : -1,
             msg->size >= IFM_HEADER_LEN ? (int)ifm_hdr_length(msg->data) : -1);
    return rconn_send(c->rc, msg, counter);
}

// Charges the message to reply_counter, which ofconn_may_recv checks. A reply sent with another
// counter would escape that limit.
int ofconn_send_reply(ofconn *c, ofpbuf *msg)
{
    return ofconn_send(c, msg, c->reply_counter);
}

void ofconn_send_replies(ofconn *c, ofpbuf_list *replies)
{
    while (ofpbuf *msg = ofpbuf_list_pop_front(replies))
        ofconn_send_reply(c, msg);
}

void ofconn_send_error(ofconn *, const void *, int) {}

const char *ofconn_get_target(const ofconn *c) { return rconn_get_target(c->rc); }
qwproto *ofconn_get_qwproto(const ofconn *c) { return c->mgr->qwp; }

// Finds the policy channel by comparing transport pointers. A connection in neither slot also
// gives 0, so a result of 0 does not prove that it is channel 0's.
int rconn_channel(const rconn *rc)
{
    VLOG_DBG("%s: ofconn_opflex %p ofconn_opflex_other %p", __func__, (void *)ofconn_opflex,
             (void *)ofconn_opflex_other);
    if (ofconn_opflex && ofconn_opflex->rc == rc)
        return 0;
    if (ofconn_opflex_other && ofconn_opflex_other->rc == rc)
        return 1;
    return 0;
}

// Stores the connection in the caller's slot only if its remote port is 8000 or 8002; otherwise
// the slot keeps its value.
void ofconn_learn(ofconn *c, ofconn **slot)
{
    uint16_t port = rconn_get_remote_port(c->rc);
    uint8_t b[2];
    memcpy(b, &port, 2);
    // The port is held in network byte order, so the bytes are combined in memory order whatever
    // the host's own order: 0x1F and 0x42 give 31 * 256 + 66 = 8002.
    unsigned int host_port = (unsigned)b[0] << 8 | b[1];
    if (host_port == 8000 || host_port == 8002) {
        *slot = c;
        VLOG_DBG("%s: ofconn_opflex set to %p(%s)\n", __func__, (void *)c, rconn_get_target(c->rc));
    }
}

void ofconn_set_stats_mode(ofconn *c) { rconn_set_stats_mode(c->rc, 1); }
int ofconn_get_type(const ofconn *c) { return c->type; }
int ofconn_get_protocol(const ofconn *c) { return c->protocol; }
void ofconn_set_protocol(ofconn *c, int protocol) { c->protocol = protocol; }
void ofconn_set_controller_id(ofconn *c, uint16_t id) { c->controller_id = id; }
int ofconn_get_miss_send_len(const ofconn *c) { return c->miss_send_len; }
void ofconn_set_miss_send_len(ofconn *c, int len) { c->miss_send_len = len; }

void ofconn_set_async_config(ofconn *c, const uint32_t master[3], const uint32_t slave[3])
{
    // The size is taken from the member, because the array parameters are really pointers and
    // sizeof on them would give a pointer's size.
    memcpy(c->master_async_config, master, sizeof c->master_async_config);
    memcpy(c->slave_async_config, slave, sizeof c->slave_async_config);
}

bool ofconn_has_pending_opgroups(const ofconn *c) { return c->opgroups != nullptr; }

// Links the caller's group itself at the tail, without copying it. It must not be in a list
// already, since its next pointer is overwritten.
void ofconn_add_opgroup(ofconn *c, ofconn_opgroup *group)
{
    group->next = nullptr;
    ofconn_opgroup **tail = &c->opgroups;
    while (*tail)
        tail = &(*tail)->next;
    *tail = group;
}

}  // namespace opflex
