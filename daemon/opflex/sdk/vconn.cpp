// The controller connection.
#include "opflex/sdk/vconn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/event_counters.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/fatal_signal.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/qwp_util.h"
#include "opflex/sdk/vconn_stream.h"

VLOG_DEFINE_THIS_MODULE(vconn);
COVERAGE_DEFINE(vconn_open);
COVERAGE_DEFINE(vconn_sent);

namespace opflex {

namespace {

const vconn_class *const vconn_classes[] = {&vconn_stream_classes[0], &vconn_stream_classes[1],
                                            &vconn_stream_classes[2]};
const pvconn_class *const pvconn_classes[] = {&pvconn_pstream_classes[0], &pvconn_pstream_classes[1],
                                              &pvconn_pstream_classes[2]};

template <typename C, size_t N>
int lookup(const char *name, C *const (&classes)[N], C **classp)
{
    *classp = nullptr;
    const char *colon = strchr(name, ':');
    if (!colon)
        return EAFNOSUPPORT;
    size_t len = (size_t)(colon - name);
    for (C *c : classes) {
        if (strlen(c->name) == len && !memcmp(c->name, name, len)) {
            *classp = c;
            return 0;
        }
    }
    return EAFNOSUPPORT;
}

int do_send(vconn *vc, ofpbuf *msg)
{
    VLOG_DBG("do_send Message size is %d Message len is %d header len is %d", (int)msg->size,
             msg->size >= IFM_HEADER_LEN ? (int)ifm_hdr_length(msg->data) : -1, (int)IFM_HEADER_LEN);
    COVERAGE_INC(vconn_sent);
    return vc->klass->send(vc, msg);
}

int do_recv(vconn *vc, ofpbuf **msgp)
{
    int retval = vc->klass->recv(vc, msgp);
    if (retval)
        *msgp = nullptr;
    return retval;
}

void vcs_connecting(vconn *vc)
{
    int retval = vc->klass->connect(vc);
    if (!retval) {
        VLOG_INFO("%s: setting state to vcs_send_hello\n", vc->name);
        vc->state = VCS_SEND_HELLO;
    } else if (retval != EAGAIN) {
        vc->state = VCS_DISCONNECTED;
        vc->error = retval;
    }
}

void vcs_send_hello(vconn *vc)
{
    ofpbuf *hello;
    make_ifm(IFM_HEADER_LEN, IFMP_TYPE_HELLO, &hello);
    VLOG_INFO("%s: sending IFM hello\n", vc->name);
    int retval = do_send(vc, hello);
    if (!retval) {
        vc->state = VCS_CONNECTED;
        opflexTriggerChannelStatusChange(OPFLEX_STATUS_CONNECTED, vc->channel);
    } else {
        ofpbuf_delete(hello);
        if (retval != EAGAIN) {
            vc->state = VCS_DISCONNECTED;
            vc->error = retval;
        }
    }
}

}  // namespace

int vconn_verify_name(const char *name)
{
    const vconn_class *c;
    return lookup(name, vconn_classes, &c);
}

int vconn_open(const char *name, int min_version, vconn **vconnp, uint8_t dscp)
{
    COVERAGE_INC(vconn_open);
    *vconnp = nullptr;
    const vconn_class *c;
    int error = lookup(name, vconn_classes, &c);
    if (error)
        return error;
    char *suffix = xstrdup(strchr(name, ':') + 1);
    vconn *vc = nullptr;
    error = c->open(name, suffix, &vc, dscp);
    xfree(suffix);
    if (error)
        return error;
    vc->min_version = min_version;
    *vconnp = vc;
    return 0;
}

int vconn_connect(vconn *vc)
{
    for (;;) {
        int last = vc->state;
        switch (vc->state) {
        case VCS_CONNECTING:
            VLOG_DBG("%s: connecting\n", vc->name);
            vcs_connecting(vc);
            break;
        case VCS_SEND_HELLO:
            VLOG_INFO("%s: send hello\n", vc->name);
            opflexTriggerChannelStatusChange(OPFLEX_STATUS_SEND_HELLO, vc->channel);
            vcs_send_hello(vc);
            break;
        case VCS_CONNECTED:
            return 0;
        case VCS_DISCONNECTED:
            opflexTriggerChannelStatusChange(OPFLEX_STATUS_DISCONNECTED, vc->channel);
            return vc->error;
        default:
            abort();
        }
        if (vc->state == last)
            return EAGAIN;
    }
}

int vconn_recv(vconn *vc, ofpbuf **msgp)
{
    *msgp = nullptr;
    int retval = vconn_connect(vc);
    if (!retval)
        retval = do_recv(vc, msgp);
    return retval;
}

int vconn_send(vconn *vc, ofpbuf *msg)
{
    int retval = vconn_connect(vc);
    if (!retval)
        retval = do_send(vc, msg);
    return retval;
}

void vconn_set_channel(vconn *vc, int channel)
{
    VLOG_INFO("%s: vconn %p channel %d\n", __func__, (void *)vc, channel);
    vc->channel = channel;
}

void vconn_run(vconn *vc)
{
    if (vc->klass->run)
        vc->klass->run(vc);
}

void vconn_run_wait(vconn *vc)
{
    if (vc->klass->run_wait)
        vc->klass->run_wait(vc);
}

void vconn_wait(vconn *vc, int kind)
{
    switch (vc->state) {
    case VCS_CONNECTING:
        kind = STREAM_CONNECT;
        break;
    case VCS_SEND_HELLO:
        kind = STREAM_SEND;
        break;
    case VCS_CONNECTED:
        break;
    case VCS_DISCONNECTED:
        poll_immediate_wake();
        return;
    default:
        abort();
    }
    vc->klass->wait(vc, kind);
}

void vconn_connect_wait(vconn *vc) { vconn_wait(vc, STREAM_CONNECT); }
void vconn_recv_wait(vconn *vc) { vconn_wait(vc, STREAM_RECV); }
void vconn_send_wait(vconn *vc) { vconn_wait(vc, STREAM_SEND); }

void vconn_close(vconn *vc)
{
    if (!vc)
        return;
    char *name = vc->name;
    vc->klass->close(vc);
    xfree(name);
}

const char *vconn_get_name(const vconn *vc) { return vc->name; }
uint32_t vconn_get_remote_ip(const vconn *vc) { return vc->remote_ip; }
uint16_t vconn_get_remote_port(const vconn *vc) { return vc->remote_port; }
uint32_t vconn_get_local_ip(const vconn *vc) { return vc->local_ip; }
uint16_t vconn_get_local_port(const vconn *vc) { return vc->local_port; }
int vconn_get_version(const vconn *vc) { return vc->version; }

int vconn_open_block(const char *name, int min_version, vconn **vconnp)
{
    fatal_signal_run();
    vconn *vc = nullptr;
    int error = vconn_open(name, min_version, &vc, 48);
    if (!error) {
        while ((error = vconn_connect(vc)) == EAGAIN) {
            vconn_run(vc);
            vconn_run_wait(vc);
            vconn_connect_wait(vc);
            poll_block();
        }
    }
    if (error) {
        vconn_close(vc);
        vc = nullptr;
    }
    *vconnp = vc;
    return error;
}

int vconn_send_block(vconn *vc, ofpbuf *msg)
{
    fatal_signal_run();
    VLOG_INFO("%s: queuing message for transmission %p\n", vc->name, (void *)msg);
    int retval;
    while ((retval = vconn_send(vc, msg)) == EAGAIN) {
        vconn_run(vc);
        vconn_run_wait(vc);
        vconn_send_wait(vc);
        poll_block();
    }
    return retval;
}

int vconn_recv_block(vconn *vc, ofpbuf **msgp)
{
    fatal_signal_run();
    int retval;
    while ((retval = vconn_recv(vc, msgp)) == EAGAIN) {
        vconn_run(vc);
        vconn_run_wait(vc);
        vconn_recv_wait(vc);
        poll_block();
    }
    return retval;
}

void vconn_usage(bool active, bool passive, bool bootstrap)
{
    printf("\n");
    if (active) {
        printf("Active openflex connection methods:\n");
        printf("  tcp:IP[:PORT]         PORT (default: %d) at remote IP\n", 6633);
        printf("  ssl:IP[:PORT]         SSL PORT (default: %d) at remote IP\n", 6633);
        printf("  unix:FILE               Unix domain socket named FILE\n");
    }
    if (passive) {
        printf("Passive openflex connection methods:\n");
        printf("  ptcp:[PORT][:IP]        listen to TCP PORT (default: %d) on IP\n", 6633);
        printf("  pssl:[PORT][:IP]        listen for SSL on PORT (default: %d) on IP\n", 6633);
        printf("  punix:FILE              listen on Unix domain socket FILE\n");
    }
    stream_usage("openflex", false, false, bootstrap);
}

int pvconn_verify_name(const char *name)
{
    const pvconn_class *c;
    return lookup(name, pvconn_classes, &c);
}

int pvconn_open(const char *name, pvconn **pvconnp, uint8_t dscp)
{
    *pvconnp = nullptr;
    const pvconn_class *c;
    int error = lookup(name, pvconn_classes, &c);
    if (error)
        return error;
    char *suffix = xstrdup(strchr(name, ':') + 1);
    error = c->listen(name, suffix, pvconnp, dscp);
    xfree(suffix);
    return error;
}

int pvconn_accept(pvconn *p, int min_version, vconn **new_vconnp)
{
    int retval = p->klass->accept(p, new_vconnp);
    if (retval)
        *new_vconnp = nullptr;
    else
        (*new_vconnp)->min_version = min_version;
    return retval;
}

void pvconn_wait(pvconn *p) { p->klass->wait(p); }

void pvconn_close(pvconn *p)
{
    if (!p)
        return;
    char *name = p->name;
    p->klass->close(p);
    xfree(name);
}

const char *pvconn_get_name(const pvconn *p) { return p->name; }

void vconn_init(vconn *vc, const vconn_class *klass, int connect_status, const char *name)
{
    memset(vc, 0, sizeof *vc);
    vc->klass = klass;
    vc->state = connect_status == EAGAIN ? VCS_CONNECTING : connect_status == 0 ? VCS_SEND_HELLO
                                                                                : VCS_DISCONNECTED;
    vc->error = connect_status;
    vc->name = xstrdup(name);
    VLOG_INFO("%s:Channel %d Setting vconn state to %d (vcs_send_hello %d)\n", name, vc->channel, vc->state, 1);
}

void vconn_set_remote_ip(vconn *vc, uint32_t ip) { vc->remote_ip = ip; }
void vconn_set_remote_port(vconn *vc, uint16_t port) { vc->remote_port = port; }
void vconn_set_local_ip(vconn *vc, uint32_t ip) { vc->local_ip = ip; }
void vconn_set_local_port(vconn *vc, uint16_t port) { vc->local_port = port; }

void pvconn_init(pvconn *p, const pvconn_class *klass, const char *name)
{
    p->klass = klass;
    p->name = xstrdup(name);
}

void check_vconn_classes(void)
{
}

}  // namespace opflex
