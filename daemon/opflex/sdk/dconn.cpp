// The discovery connection.
#include "opflex/sdk/dconn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opflex/sdk/dconn_stream.h"
#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_stream.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/event_counters.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/fatal_signal.h"
#include "opflex/sdk/logging.h"

VLOG_DEFINE_THIS_MODULE(dconn);
COVERAGE_DEFINE(dconn_open);
COVERAGE_DEFINE(dconn_received);
COVERAGE_DEFINE(dconn_sent);

namespace opflex {

namespace {

const dconn_class *const dconn_classes[] = {&dconn_stream_classes[0], &dconn_stream_classes[1],
                                            &dconn_stream_classes[2]};
const pdconn_class *const pdconn_classes[] = {&pdconn_pstream_classes[0], &pdconn_pstream_classes[1],
                                              &pdconn_pstream_classes[2]};

constexpr int QWP_MAX_VERSION = 1;

dconn_add_controller_trigger add_controller_trigger;

vlog_rate_limit bad_ver_rl = VLOG_RATE_LIMIT_INIT(1, 5);
vlog_rate_limit ofmsg_rl = VLOG_RATE_LIMIT_INIT(600, 600);

int lookup_class(const char *name, const dconn_class **classp)
{
    *classp = nullptr;
    const char *colon = strchr(name, ':');
    if (!colon)
        return EAFNOSUPPORT;
    size_t len = (size_t)(colon - name);
    for (const dconn_class *c : dconn_classes) {
        VLOG_INFO("%s: check _class->name %s name %s\n", __func__, c->name, name);
        if (strlen(c->name) == len && !memcmp(c->name, name, len)) {
            *classp = c;
            return 0;
        }
    }
    return EAFNOSUPPORT;
}

int lookup_pclass(const char *name, const pdconn_class **classp)
{
    *classp = nullptr;
    const char *colon = strchr(name, ':');
    if (!colon)
        return EAFNOSUPPORT;
    size_t len = (size_t)(colon - name);
    for (const pdconn_class *c : pdconn_classes) {
        if (strlen(c->name) == len && !memcmp(c->name, name, len)) {
            *classp = c;
            return 0;
        }
    }
    return EAFNOSUPPORT;
}

int do_recv(dconn *dc, ofpbuf **msgp)
{
    int retval = dc->klass->recv(dc, msgp);
    if (retval) {
        *msgp = nullptr;
        return retval;
    }
    COVERAGE_INC(dconn_received);
    ofpbuf *msg = *msgp;
    if (VLOG_IS_DBG_ENABLED()) {
        char *s = qwp_to_string(msg->data, msg->size, 1);
        VLOG_DBG_RL(&ofmsg_rl, "%s: received: %s", dc->name, s);
        xfree(s);
    }
    const qwputil_msg_type *type;
    qwputil_decode_msg_type(msg->data, &type);
    uint8_t version = msg->data[0];
    if ((version != dc->version || version == 0) && qwputil_msg_type_code(type) != QWPUTIL_OPFLEX_HELLO) {
        if (dc->version)
            VLOG_ERR_RL(&bad_ver_rl, "%s: received openflex version 0x%02x != expected %02x", dc->name, version,
                        dc->version);
        else
            VLOG_ERR_RL(&bad_ver_rl, "%s: received openflex message type %u before version negotiation complete",
                        dc->name, msg->data[1]);
        ofpbuf_delete(msg);
        *msgp = nullptr;
        return EPROTO;
    }
    return 0;
}

int do_send(dconn *dc, ofpbuf *msg)
{
    if (!VLOG_IS_DBG_ENABLED()) {
        COVERAGE_INC(dconn_sent);
        return dc->klass->send(dc, msg);
    }
    char *s = qwp_to_string(msg->data, msg->size, 1);
    int retval = dc->klass->send(dc, msg);
    if (retval != EAGAIN) {
        VLOG_DBG_RL(&ofmsg_rl, "%s: sent (%s): %s", dc->name, opflex_retval_to_string(retval), s);
        if (!retval)
            COVERAGE_INC(dconn_sent);
    }
    xfree(s);
    return retval;
}

void dcs_discovering(dconn *dc)
{
    int retval = dc->klass->connect(dc);
    if (!retval) {
        VLOG_INFO("%s: setting state to dcs_send_discover\n", dc->name);
        dc->state = DCS_SEND_DISCOVER;
    } else if (retval != EAGAIN) {
        VLOG_INFO("%s: setting state to dcs_disconnected\n", dc->name);
        dc->state = DCS_DISCONNECTED;
        dc->error = retval;
    }
}

void dcs_send_discover(dconn *dc)
{
    qwp_controller_list empty;
    memset(&empty, 0, sizeof empty);
    ofpbuf *msg = qwputil_encode_discover(&empty);
    int retval = do_send(dc, msg);
    if (!retval) {
        dc->state = DCS_RECV_DISCOVER;
    } else {
        ofpbuf_delete(msg);
        if (retval != EAGAIN) {
            dc->state = DCS_DISCONNECTED;
            dc->error = retval;
        }
    }
}

void dcs_recv_discover(dconn *dc)
{
    ofpbuf *msg = nullptr;
    int retval = do_recv(dc, &msg);
    VLOG_INFO("%s: %s retval %d\n", dc->name, __func__, retval);
    if (!retval) {
        qwp_controller_list list;
        uint32_t if_id = 0;
        if (qwputil_decode_discover(msg->data, msg->size, &list, &if_id)) {
            VLOG_ERR_RL(&bad_ver_rl, "%s: discover reply with %u controllers refused", dc->name,
                        msg->size >= 12 ? (unsigned)(msg->data[8] | msg->data[9] << 8 | msg->data[10] << 16 |
                                                     (unsigned)msg->data[11] << 24)
                                        : 0u);
            ofpbuf_delete(msg);
            dc->state = DCS_DISCONNECTED;
            dc->error = EPROTO;
            return;
        }
        uint8_t peer = msg->data[0];
        dc->version = peer < QWP_MAX_VERSION ? peer : QWP_MAX_VERSION;
        memset(&dc->controllers, 0, sizeof dc->controllers);
        for (uint32_t i = 0; i < list.num_controllers; i++) {
            dc->controllers.ctlr[i] = list.ctlr[i];
            VLOG_INFO("%s: Received controller info [0x%x:%d]\n", dc->name, list.ctlr[i].ip, list.ctlr[i].port);
        }
        dc->controllers.num_controllers = list.num_controllers;
        dc->if_id = if_id;
        VLOG_INFO("%s: Received if id 0x%x\n", dc->name, if_id);
        opflexSetDiscIfId(if_id);
        if (dc->version < dc->min_version) {
            VLOG_WARN_RL(&bad_ver_rl,
                         "%s: version negotiation failed: we support versions 0x%02x to 0x%02x inclusive but peer "
                         "supports no later than version 0x%02x",
                         dc->name, dc->min_version, QWP_MAX_VERSION, peer);
            dc->state = DCS_SEND_ERROR;
        } else {
            VLOG_DBG("%s: negotiated openflex version 0x%02x (we support versions 0x%02x to 0x%02x inclusive, "
                     "peer no later than version 0x%02x)",
                     dc->name, dc->version, dc->min_version, QWP_MAX_VERSION, peer);
            dc->state = DCS_DISCOVERED;
            if (add_controller_trigger)
                add_controller_trigger(&dc->controllers);
        }
        ofpbuf_delete(msg);
    } else if (retval != EAGAIN) {
        dc->state = DCS_DISCONNECTED;
        dc->error = retval == -1 ? ECONNRESET : retval;
    }
}

void dcs_send_error(dconn *dc)
{
    char s[128];
    snprintf(s, sizeof s, "We support versions 0x%02x to 0x%02x inclusive but you support no later than version 0x%02x.",
             dc->min_version, QWP_MAX_VERSION, dc->version);
    VLOG_INFO("%s: incompatible: %s\n", dc->name, s);
    dc->state = DCS_DISCONNECTED;
    dc->error = EPROTO;
}

}  // namespace

void dconn_register_add_controller_trigger(dconn_add_controller_trigger trigger)
{
    add_controller_trigger = trigger;
}

int dconn_verify_name(const char *name)
{
    const dconn_class *c;
    return lookup_class(name, &c);
}

int dconn_open(const char *name, int min_version, dconn **dconnp, uint8_t dscp)
{
    COVERAGE_INC(dconn_open);
    *dconnp = nullptr;
    const dconn_class *c;
    int error = lookup_class(name, &c);
    if (error)
        return error;
    char *suffix = xstrdup(strchr(name, ':') + 1);
    dconn *dc = nullptr;
    error = c->open(name, suffix, &dc, dscp);
    xfree(suffix);
    if (error)
        return error;
    dc->min_version = min_version;
    *dconnp = dc;
    return 0;
}

int dconn_discover(dconn *dc)
{
    for (;;) {
        int last = dc->state;
        opflexTriggerChannelStatusChange(dc->state, 0);
        switch (dc->state) {
        case DCS_DISCOVERING:
            dcs_discovering(dc);
            break;
        case DCS_SEND_DISCOVER:
            dcs_send_discover(dc);
            break;
        case DCS_RECV_DISCOVER:
            dcs_recv_discover(dc);
            break;
        case DCS_DISCOVERED:
            return 0;
        case DCS_SEND_ERROR:
            dcs_send_error(dc);
            break;
        case DCS_DISCONNECTED:
            return dc->error;
        default:
            abort();
        }
        if (dc->state == last)
            return EAGAIN;
    }
}

int dconn_recv(dconn *dc, ofpbuf **msgp)
{
    *msgp = nullptr;
    int retval = dconn_discover(dc);
    if (!retval)
        retval = do_recv(dc, msgp);
    return retval;
}

int dconn_send(dconn *dc, ofpbuf *msg)
{
    int retval = dconn_discover(dc);
    if (!retval)
        retval = do_send(dc, msg);
    return retval;
}

void dconn_run(dconn *dc)
{
    if (dc->klass->run)
        dc->klass->run(dc);
}

void dconn_run_wait(dconn *dc)
{
    if (dc->klass->run_wait)
        dc->klass->run_wait(dc);
}

void dconn_wait(dconn *dc, int kind)
{
    switch (dc->state) {
    case DCS_DISCOVERING:
        kind = STREAM_CONNECT;
        break;
    case DCS_SEND_DISCOVER:
    case DCS_SEND_ERROR:
        kind = STREAM_SEND;
        break;
    case DCS_RECV_DISCOVER:
        kind = STREAM_RECV;
        break;
    case DCS_DISCOVERED:
        break;
    case DCS_DISCONNECTED:
        poll_immediate_wake();
        return;
    default:
        abort();
    }
    dc->klass->wait(dc, kind);
}

void dconn_discover_wait(dconn *dc) { dconn_wait(dc, STREAM_CONNECT); }
void dconn_recv_wait(dconn *dc) { dconn_wait(dc, STREAM_RECV); }
void dconn_send_wait(dconn *dc) { dconn_wait(dc, STREAM_SEND); }

void dconn_close(dconn *dc)
{
    if (!dc)
        return;
    char *name = dc->name;
    dc->klass->close(dc);
    xfree(name);
}

const char *dconn_get_name(const dconn *dc) { return dc->name; }
uint32_t dconn_get_remote_ip(const dconn *dc) { return dc->remote_ip; }
uint16_t dconn_get_remote_port(const dconn *dc) { return dc->remote_port; }
uint32_t dconn_get_local_ip(const dconn *dc) { return dc->local_ip; }
uint16_t dconn_get_local_port(const dconn *dc) { return dc->local_port; }
int dconn_get_version(const dconn *dc) { return dc->version; }

int dconn_open_block(const char *name, int min_version, dconn **dconnp)
{
    fatal_signal_run();
    dconn *dc = nullptr;
    int error = dconn_open(name, min_version, &dc, 48);
    if (!error) {
        while ((error = dconn_discover(dc)) == EAGAIN) {
            dconn_run(dc);
            dconn_run_wait(dc);
            dconn_discover_wait(dc);
            poll_block();
        }
    }
    if (error) {
        dconn_close(dc);
        dc = nullptr;
    }
    *dconnp = dc;
    return error;
}

int dconn_send_block(dconn *dc, ofpbuf *msg)
{
    fatal_signal_run();
    VLOG_DBG("%s: queuing message for transmission %p\n", dc->name, (void *)msg);
    int retval;
    while ((retval = dconn_send(dc, msg)) == EAGAIN) {
        dconn_run(dc);
        dconn_run_wait(dc);
        dconn_send_wait(dc);
        poll_block();
    }
    return retval;
}

int dconn_recv_block(dconn *dc, ofpbuf **msgp)
{
    fatal_signal_run();
    int retval;
    while ((retval = dconn_recv(dc, msgp)) == EAGAIN) {
        dconn_run(dc);
        dconn_run_wait(dc);
        dconn_recv_wait(dc);
        poll_block();
    }
    return retval;
}

namespace {

// Receives until a message with the xid (host order) arrives; every other
// message is dropped.
int dconn_recv_xid(dconn *dc, uint32_t xid, ofpbuf **replyp)
{
    for (;;) {
        ofpbuf *reply;
        int error = dconn_recv_block(dc, &reply);
        if (error)
            return error;
        uint32_t got = qwp_hdr_xid(reply->data);
        if (got == xid) {
            *replyp = reply;
            return 0;
        }
        VLOG_DBG("%s: received reply with xid %08x != expected %08x", dc->name, got, xid);
        ofpbuf_delete(reply);
    }
}

}  // namespace

int dconn_transact(dconn *dc, ofpbuf *request, ofpbuf **replyp)
{
    uint32_t xid = qwp_hdr_xid(request->data);
    *replyp = nullptr;
    int error = dconn_send_block(dc, request);
    if (error) {
        ofpbuf_delete(request);
        return error;
    }
    return dconn_recv_xid(dc, xid, replyp);
}

void dconn_usage(bool active, bool passive, bool bootstrap)
{
    printf("\n");
    if (active) {
        printf("Active openflex connection methods:\n");
        printf("  dtcp:IP[:PORT]         PORT (default: %d) at remote IP\n", 6633);
        printf("  dssl:IP[:PORT]         SSL PORT (default: %d) at remote IP\n", 6633);
        printf("  dunix:FILE               Unix domain socket named FILE\n");
    }
    if (passive) {
        printf("Passive openflex connection methods:\n");
        printf("  dptcp:[PORT][:IP]        listen to TCP PORT (default: %d) on IP\n", 6633);
        printf("  dpssl:[PORT][:IP]        listen for SSL on PORT (default: %d) on IP\n", 6633);
        printf("  dpunix:FILE              listen on Unix domain socket FILE\n");
    }
    stream_usage("openflex", false, false, bootstrap);
}

int pdconn_verify_name(const char *name)
{
    const pdconn_class *c;
    return lookup_pclass(name, &c);
}

int pdconn_open(const char *name, pdconn **pdconnp, uint8_t dscp)
{
    *pdconnp = nullptr;
    const pdconn_class *c;
    int error = lookup_pclass(name, &c);
    if (error)
        return error;
    char *suffix = xstrdup(strchr(name, ':') + 1);
    error = c->listen(name, suffix, pdconnp, dscp);
    xfree(suffix);
    return error;
}

int pdconn_accept(pdconn *p, int min_version, dconn **new_dconnp)
{
    int retval = p->klass->accept(p, new_dconnp);
    if (retval)
        *new_dconnp = nullptr;
    else
        (*new_dconnp)->min_version = min_version;
    return retval;
}

void pdconn_wait(pdconn *p) { p->klass->wait(p); }

void pdconn_close(pdconn *p)
{
    if (!p)
        return;
    char *name = p->name;
    p->klass->close(p);
    xfree(name);
}

const char *pdconn_get_name(const pdconn *p) { return p->name; }

void dconn_init(dconn *dc, const dconn_class *klass, int connect_status, const char *name)
{
    memset(dc, 0, sizeof *dc);
    dc->klass = klass;
    dc->state = connect_status == EAGAIN ? DCS_DISCOVERING : connect_status == 0 ? DCS_SEND_DISCOVER
                                                                                 : DCS_DISCONNECTED;
    VLOG_DBG("%s: Setting dconn state to %d (dcs_send_discover %d)\n", name, dc->state, 1);
    dc->error = connect_status;
    dc->name = xstrdup(name);
}

void dconn_set_remote_ip(dconn *dc, uint32_t ip) { dc->remote_ip = ip; }
void dconn_set_remote_port(dconn *dc, uint16_t port) { dc->remote_port = port; }
void dconn_set_local_ip(dconn *dc, uint32_t ip) { dc->local_ip = ip; }
void dconn_set_local_port(dconn *dc, uint16_t port) { dc->local_port = port; }

void pdconn_init(pdconn *p, const pdconn_class *klass, const char *name)
{
    p->klass = klass;
    p->name = xstrdup(name);
}

void check_dconn_classes(void)
{
}

}  // namespace opflex
