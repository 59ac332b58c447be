// The stream layer: scheme lookup, opening, connection state, operations
// and waits, and the content check.
#include "opflex/sdk/opflex_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/event_counters.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/socket_util.h"
#include "opflex/sdk/stream_ssl.h"
#include "opflex/sdk/stream_tcp.h"
#include "opflex/sdk/stream_unix.h"

VLOG_DEFINE_THIS_MODULE(stream);
COVERAGE_DEFINE(stream_open);
COVERAGE_DEFINE(pstream_open);

namespace opflex {

namespace {

const stream_class *const stream_classes[] = {&tcp_stream_class, &dtcp_stream_class, &unix_stream_class,
                                              &ssl_stream_class};
const pstream_class *const pstream_classes[] = {&ptcp_pstream_class, &dptcp_pstream_class, &punix_pstream_class,
                                                &pssl_pstream_class};

vlog_rate_limit content_rl = VLOG_RATE_LIMIT_INIT(5, 5);

// The scheme's length: the text before the first colon, -1 without one.
int scheme_length(const char *name)
{
    const char *colon = strchr(name, ':');
    return colon ? (int)(colon - name) : -1;
}

int stream_lookup_class(const char *name, const stream_class **classp)
{
    *classp = nullptr;
    int len = scheme_length(name);
    if (len < 0)
        return EAFNOSUPPORT;
    for (const stream_class *c : stream_classes) {
        if ((int)strlen(c->name) == len && !memcmp(c->name, name, (size_t)len)) {
            *classp = c;
            return 0;
        }
    }
    return EAFNOSUPPORT;
}

int pstream_lookup_class(const char *name, const pstream_class **classp)
{
    *classp = nullptr;
    int len = scheme_length(name);
    if (len < 0)
        return EAFNOSUPPORT;
    for (const pstream_class *c : pstream_classes) {
        if ((int)strlen(c->name) == len && !memcmp(c->name, name, (size_t)len)) {
            *classp = c;
            return 0;
        }
    }
    return EAFNOSUPPORT;
}

bool starts_with(const char *s, const char *prefix)
{
    return !strncmp(s, prefix, strlen(prefix));
}

}  // namespace

int count_fields(const char *s)
{
    int n = 0;
    bool in_field = false;
    for (; *s; s++) {
        if (*s == ':') {
            in_field = false;
        } else if (!in_field) {
            in_field = true;
            n++;
        }
    }
    return n;
}

int stream_verify_name(const char *name)
{
    const stream_class *c;
    return stream_lookup_class(name, &c);
}

int pstream_verify_name(const char *name)
{
    const pstream_class *c;
    return pstream_lookup_class(name, &c);
}

int stream_or_pstream_needs_probes(const char *name)
{
    const stream_class *c;
    const pstream_class *pc;
    if (!stream_lookup_class(name, &c))
        return c->needs_probes;
    if (!pstream_lookup_class(name, &pc))
        return pc->needs_probes;
    return -1;
}

int stream_open(const char *name, stream **streamp, uint8_t dscp)
{
    COVERAGE_INC(stream_open);
    *streamp = nullptr;
    const stream_class *c;
    int error = stream_lookup_class(name, &c);
    if (!c) {
        VLOG_ERR("%s related stream class not found\n", name);
        return error ? error : EAFNOSUPPORT;
    }
    char *suffix = xstrdup(strchr(name, ':') + 1);
    stream *s = nullptr;
    error = c->open(name, suffix, &s, dscp);
    xfree(suffix);
    if (error) {
        VLOG_ERR("%s: class open failed for name %s\n", __func__, name);
        return error;
    }
    *streamp = s;
    return 0;
}

int pstream_open(const char *name, pstream **pstreamp, uint8_t dscp)
{
    COVERAGE_INC(pstream_open);
    *pstreamp = nullptr;
    const pstream_class *c;
    int error = pstream_lookup_class(name, &c);
    if (!c)
        return error ? error : EAFNOSUPPORT;
    char *suffix = xstrdup(strchr(name, ':') + 1);
    pstream *p = nullptr;
    error = c->listen(name, suffix, &p, dscp);
    xfree(suffix);
    if (error)
        return error;
    *pstreamp = p;
    return 0;
}

char *stream_name_with_default_ports(const char *name, uint16_t default_tcp_port, uint16_t default_ssl_port)
{
    if ((starts_with(name, "tcp:") || starts_with(name, "dtcp:")) && count_fields(name) <= 2)
        return xasprintf("%s:%d", name, default_tcp_port);
    if (starts_with(name, "ssl:") && count_fields(name) <= 2)
        return xasprintf("%s:%d", name, default_ssl_port);
    return xstrdup(name);
}

int stream_open_with_default_ports(const char *name, uint16_t default_tcp_port, uint16_t default_ssl_port,
                                   stream **streamp, uint8_t dscp)
{
    char *full = stream_name_with_default_ports(name, default_tcp_port, default_ssl_port);
    int error = stream_open(full, streamp, dscp);
    xfree(full);
    return error;
}

char *pstream_name_with_default_ports(const char *name, uint16_t default_ptcp_port, uint16_t default_pssl_port)
{
    if ((starts_with(name, "ptcp:") || starts_with(name, "dptcp:")) && count_fields(name) <= 1)
        return xasprintf("%s%d", name, default_ptcp_port);
    if (starts_with(name, "pssl:") && count_fields(name) <= 1)
        return xasprintf("%s%d", name, default_pssl_port);
    return xstrdup(name);
}

int pstream_open_with_default_ports(const char *name, uint16_t default_ptcp_port, uint16_t default_pssl_port,
                                    pstream **pstreamp, uint8_t dscp)
{
    char *full = pstream_name_with_default_ports(name, default_ptcp_port, default_pssl_port);
    VLOG_INFO("%s: open listener %s\n", __func__, full);
    int error = pstream_open(full, pstreamp, dscp);
    xfree(full);
    return error;
}

bool stream_parse_target_with_default_ports(const char *target, uint16_t default_tcp_port,
                                            uint16_t default_ssl_port, struct sockaddr_in *sin)
{
    if (starts_with(target, "tcp:"))
        return inet_parse_active(target + 4, default_tcp_port, sin);
    if (starts_with(target, "dtcp:"))
        return inet_parse_active(target + 5, default_tcp_port, sin);
    if (starts_with(target, "ssl:"))
        return inet_parse_active(target + 4, default_ssl_port, sin);
    return false;
}

void stream_usage(const char *name, bool active, bool passive, bool bootstrap)
{
    printf("\n");
    if (active) {
        printf("Active %s connection methods:\n", name);
        printf("  tcp:IP:PORT             PORT at remote IP\n"
               "  dtcp:IP:PORT             PORT at remote IP\n"
               "  ssl:IP:PORT             SSL PORT at remote IP\n"
               "  unix:FILE               Unix domain socket named FILE\n");
    }
    if (passive) {
        printf("Passive %s connection methods:\n", name);
        printf("  ptcp:PORT[:IP]          listen to TCP PORT on IP\n"
               "  dptcp:PORT[:IP]          listen to TCP PORT on IP\n"
               "  pssl:PORT[:IP]          listen for SSL on PORT on IP\n"
               "  punix:FILE              listen on Unix domain socket FILE\n");
    }
    printf("PKI configuration (required to use SSL):\n"
           "  -p, --private-key=FILE  file with private key\n"
           "  -c, --certificate=FILE  file with certificate for private key\n"
           "  -C, --ca-cert=FILE      file with peer CA certificate\n");
    if (bootstrap)
        printf("  --bootstrap-ca-cert=FILE  file with peer CA certificate to read or create\n");
}

void stream_init(stream *s, const stream_class *klass, int connect_status, const char *name)
{
    memset(s, 0, sizeof *s);
    s->klass = klass;
    s->state = connect_status == EAGAIN ? SCS_CONNECTING : connect_status == 0 ? SCS_CONNECTED : SCS_DISCONNECTED;
    s->error = connect_status;
    s->name = xstrdup(name);
}

void stream_set_remote_ip(stream *s, uint32_t ip) { s->remote_ip = ip; }
void stream_set_remote_port(stream *s, uint16_t port) { s->remote_port = port; }
void stream_set_local_ip(stream *s, uint32_t ip) { s->local_ip = ip; }
void stream_set_local_port(stream *s, uint16_t port) { s->local_port = port; }

void pstream_init(pstream *p, const pstream_class *klass, const char *name)
{
    p->klass = klass;
    p->name = xstrdup(name);
}

void scs_connecting(stream *s)
{
    int retval = s->klass->connect(s);
    if (!retval) {
        s->state = SCS_CONNECTED;
    } else if (retval != EAGAIN) {
        s->state = SCS_DISCONNECTED;
        s->error = retval;
    }
}

void check_stream_classes(void)
{
}

int stream_connect(stream *s)
{
    for (;;) {
        int last = s->state;
        switch (s->state) {
        case SCS_CONNECTING:
            scs_connecting(s);
            break;
        case SCS_CONNECTED:
            return 0;
        case SCS_DISCONNECTED:
            VLOG_INFO(" %s : DISCONNECTED RemoteIP 0x%x remotePort 0x%x\n", s->name ? s->name : "Empty",
                      s->remote_ip, s->remote_port);
            return s->error;
        default:
            VLOG_ERR("%s: %s : FATAL ERROR ABORTING RemoteIP 0x%x remotePort 0x%x\n", __func__,
                     s->name ? s->name : "Empty", s->remote_ip, s->remote_port);
            abort();
        }
        if (s->state == last)
            return EAGAIN;
    }
}

ssize_t stream_recv(stream *s, void *buffer, size_t n)
{
    int error = stream_connect(s);
    if (error)
        return -error;
    if (n == 0)
        return 0;
    return s->klass->recv(s, buffer, n);
}

ssize_t stream_send(stream *s, const void *buffer, size_t n)
{
    int error = stream_connect(s);
    if (error)
        return -error;
    if (n == 0 || !buffer)
        return 0;
    return s->klass->send(s, buffer, n);
}

void stream_run(stream *s)
{
    if (s->klass->run)
        s->klass->run(s);
}

void stream_run_wait(stream *s)
{
    if (s->klass->run_wait)
        s->klass->run_wait(s);
}

void stream_wait(stream *s, int kind)
{
    switch (s->state) {
    case SCS_CONNECTING:
        kind = STREAM_CONNECT;
        break;
    case SCS_DISCONNECTED:
        poll_immediate_wake();
        return;
    default:
        break;
    }
    s->klass->wait(s, kind);
}

void stream_connect_wait(stream *s) { stream_wait(s, STREAM_CONNECT); }
void stream_recv_wait(stream *s) { stream_wait(s, STREAM_RECV); }
void stream_send_wait(stream *s) { stream_wait(s, STREAM_SEND); }

int stream_open_block(int error, stream **streamp)
{
    stream *s = *streamp;
    if (!error) {
        while ((error = stream_connect(s)) == EAGAIN) {
            stream_run(s);
            stream_run_wait(s);
            stream_connect_wait(s);
            poll_block();
        }
    }
    if (error) {
        stream_close(s);
        *streamp = nullptr;
    }
    return error;
}

void stream_close(stream *s)
{
    if (!s)
        return;
    char *name = s->name;
    s->klass->close(s);
    xfree(name);
}

const char *stream_get_name(const stream *s) { return s ? s->name : "(null)"; }
uint32_t stream_get_remote_ip(const stream *s) { return s->remote_ip; }
uint16_t stream_get_remote_port(const stream *s) { return s->remote_port; }
uint32_t stream_get_local_ip(const stream *s) { return s->local_ip; }
uint16_t stream_get_local_port(const stream *s) { return s->local_port; }

int pstream_accept(pstream *p, stream **new_stream)
{
    int retval = p->klass->accept(p, new_stream);
    if (retval)
        *new_stream = nullptr;
    return retval;
}

int pstream_accept_block(pstream *p, stream **new_stream)
{
    int error;
    while ((error = pstream_accept(p, new_stream)) == EAGAIN) {
        pstream_wait(p);
        poll_block();
    }
    return error;
}

void pstream_wait(pstream *p) { p->klass->wait(p); }

void pstream_close(pstream *p)
{
    if (!p)
        return;
    char *name = p->name;
    p->klass->close(p);
    xfree(name);
}

const char *pstream_get_name(const pstream *p) { return p->name; }

int stream_guess_content(const uint8_t *data, ssize_t size)
{
    if (size < 2)
        return STREAM_UNKNOWN;
    unsigned int word = (unsigned)data[0] << 8 | data[1];
    if (word == 0x1603)
        return STREAM_SSL;
    if (word == 0x7b22)
        return STREAM_JSONRPC;
    return STREAM_OPENFLEX;
}

const char *stream_content_type_to_string(int type)
{
    switch (type) {
    case STREAM_OPENFLEX: return "openflex";
    case STREAM_SSL: return "SSL";
    case STREAM_JSONRPC: return "JSON-RPC";
    default: return "unknown";
    }
}

void stream_report_content(const void *data, ssize_t size, int expected, vlog_module *module,
                           const char *stream_name)
{
    int actual = stream_guess_content((const uint8_t *)data, size);
    if (actual != expected && actual != STREAM_UNKNOWN)
        vlog_rl(module, VLL_WARN, &content_rl, "%s: received %s data on %s channel", stream_name,
                stream_content_type_to_string(actual), stream_content_type_to_string(expected));
}

}  // namespace opflex
