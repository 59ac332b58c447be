// What the discovery and controller connections' stream adapters share: a
// connection record over a byte stream holding the message being read, one
// pending send and the count of messages read, a listener over a passive
// stream, and the steps of their class operations. An adapter names its
// kind with conn_stream_kind: the set-up of its connection and listener
// heads (dconn_init, pdconn_init), the classes of the connections it makes
// of a stream and of its listeners, and the module it logs to; each kind
// has its own rate limit. The adapter names its class operations (its own
// open, connect and receive steps, where the framing of a message stays,
// and the shared ones below) and builds its class tables of them.
#pragma once
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "opflex/sdk/opflex_stream.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/packet_buffer.h"
#include "opflex/sdk/logging.h"

namespace opflex {

// The heads and class tables a set-up function takes.
template <class F> struct conn_stream_heads;
template <class C, class K> struct conn_stream_heads<void (*)(C *, const K *, int, const char *)> {
    using head = C;
    using klass = K;
};
template <class P, class K> struct conn_stream_heads<void (*)(P *, const K *, const char *)> {
    using head = P;
    using klass = K;
};

template <auto Init, auto PInit, auto OwnClass, auto OwnPClass, vlog_module *Module> struct conn_stream_kind {
    using conn = typename conn_stream_heads<decltype(Init)>::head;
    using klass = typename conn_stream_heads<decltype(Init)>::klass;
    using pconn = typename conn_stream_heads<decltype(PInit)>::head;
    using pklass = typename conn_stream_heads<decltype(PInit)>::klass;
    static constexpr auto init = Init;
    static constexpr auto pinit = PInit;
    // The classes of the connections made of a stream and of the listeners.
    static const klass *own_class() { return OwnClass; }
    static const pklass *own_pclass() { return OwnPClass; }
    static vlog_module *module() { return Module; }
    // The adapter's errors: 10 lines a minute, 25 at once.
    static vlog_rate_limit *rl()
    {
        static vlog_rate_limit limit = VLOG_RATE_LIMIT_INIT(10, 25);
        return &limit;
    }
};

template <class K> struct conn_stream {
    typename K::conn c;
    stream *s;
    ofpbuf *rxbuf;
    ofpbuf *txbuf;
    int n_packets;
};

template <class K> struct conn_pstream {
    typename K::pconn p;
    pstream *ps;
};

template <class K> conn_stream<K> *conn_stream_cast(typename K::conn *c)
{
    return (conn_stream<K> *)c;
}

template <class K> typename K::conn *conn_stream_new(stream *s, int connect_status)
{
    conn_stream<K> *cs = (conn_stream<K> *)xzalloc(sizeof *cs);
    K::init(&cs->c, K::own_class(), connect_status, stream_get_name(s));
    cs->s = s;
    cs->rxbuf = nullptr;
    cs->txbuf = nullptr;
    cs->n_packets = 0;
    cs->c.remote_ip = stream_get_remote_ip(s);
    cs->c.remote_port = stream_get_remote_port(s);
    cs->c.local_ip = stream_get_local_ip(s);
    cs->c.local_port = stream_get_local_port(s);
    return &cs->c;
}

template <class K> void conn_stream_close(typename K::conn *c)
{
    conn_stream<K> *cs = conn_stream_cast<K>(c);
    if ((c->error == EPROTO || cs->n_packets < 1) && cs->rxbuf && cs->rxbuf->size)
        stream_report_content(cs->rxbuf->data, (ssize_t)cs->rxbuf->size, STREAM_OPENFLEX, K::module(), c->name);
    stream_close(cs->s);
    ofpbuf_delete(cs->rxbuf);
    ofpbuf_delete(cs->txbuf);
    xfree(cs);
}

// Reads towards rx_len bytes held: 0 when held, EAGAIN, -1 at end of
// stream between messages, EPROTO in the middle of one, or the error.
template <class K> int conn_stream_recv_to(conn_stream<K> *cs, size_t rx_len)
{
    ofpbuf *rx = cs->rxbuf;
    size_t want = rx_len - rx->size;
    ofpbuf_prealloc_tailroom(rx, want);
    ssize_t retval = stream_recv(cs->s, ofpbuf_tail(rx), want);
    if (retval > 0) {
        rx->size += (size_t)retval;
        return (size_t)retval == want ? 0 : EAGAIN;
    }
    if (retval == 0) {
        if (rx->size) {
            vlog_rl(K::module(), VLL_ERR, K::rl(), "connection dropped mid-packet");
            return EPROTO;
        }
        return -1;
    }
    return (int)-retval;
}

// Hands the message read whole to the caller and counts it.
template <class K> int conn_stream_take(conn_stream<K> *cs, ofpbuf **msgp)
{
    cs->n_packets++;
    *msgp = cs->rxbuf;
    cs->rxbuf = nullptr;
    return 0;
}

template <class K> int conn_stream_send(typename K::conn *c, ofpbuf *msg)
{
    conn_stream<K> *cs = conn_stream_cast<K>(c);
    if (cs->txbuf)
        return EAGAIN;
    ssize_t retval = stream_send(cs->s, msg->data, msg->size);
    if (retval == (ssize_t)msg->size) {
        ofpbuf_delete(msg);
        return 0;
    }
    if (retval >= 0 || retval == -EAGAIN) {
        if (retval > 0)
            ofpbuf_pull(msg, (size_t)retval);
        cs->txbuf = msg;
        return 0;
    }
    return (int)-retval;
}

template <class K> void conn_stream_run(typename K::conn *c)
{
    conn_stream<K> *cs = conn_stream_cast<K>(c);
    stream_run(cs->s);
    if (!cs->txbuf)
        return;
    ssize_t retval = stream_send(cs->s, cs->txbuf->data, cs->txbuf->size);
    if (retval >= 0) {
        ofpbuf_pull(cs->txbuf, (size_t)retval);
        if (cs->txbuf->size == 0) {
            ofpbuf_delete(cs->txbuf);
            cs->txbuf = nullptr;
        }
    } else if (retval != -EAGAIN) {
        vlog_rl(K::module(), VLL_ERR, K::rl(), "send: %s", strerror((int)-retval));
        ofpbuf_delete(cs->txbuf);
        cs->txbuf = nullptr;
    }
}

template <class K> void conn_stream_run_wait(typename K::conn *c)
{
    conn_stream<K> *cs = conn_stream_cast<K>(c);
    stream_run_wait(cs->s);
    if (cs->txbuf)
        stream_send_wait(cs->s);
}

template <class K> void conn_stream_wait(typename K::conn *c, int kind)
{
    conn_stream<K> *cs = conn_stream_cast<K>(c);
    switch (kind) {
    case STREAM_CONNECT:
        stream_connect_wait(cs->s);
        break;
    case STREAM_SEND:
        if (!cs->txbuf)
            stream_send_wait(cs->s);
        break;
    case STREAM_RECV:
        stream_recv_wait(cs->s);
        break;
    default:
        abort();
    }
}

// Starts the connection of a stream just opened and wraps it; the stream is
// closed when the start fails.
template <class K> int conn_stream_start(stream *s, typename K::conn **connp)
{
    int error = stream_connect(s);
    if (error && error != EAGAIN) {
        stream_close(s);
        return error;
    }
    *connp = conn_stream_new<K>(s, error);
    return 0;
}

template <class K> int conn_pstream_listen(const char *name, typename K::pconn **pconnp, uint8_t dscp)
{
    pstream *ps;
    int error = pstream_open_with_default_ports(name, 6633, 6633, &ps, dscp);
    if (error)
        return error;
    conn_pstream<K> *pp = (conn_pstream<K> *)xzalloc(sizeof *pp);
    K::pinit(&pp->p, K::own_pclass(), name);
    pp->ps = ps;
    *pconnp = &pp->p;
    return 0;
}

template <class K> void conn_pstream_close(typename K::pconn *p)
{
    conn_pstream<K> *pp = (conn_pstream<K> *)p;
    pstream_close(pp->ps);
    xfree(pp);
}

template <class K> int conn_pstream_accept(typename K::pconn *p, typename K::conn **new_connp)
{
    conn_pstream<K> *pp = (conn_pstream<K> *)p;
    stream *s;
    int error = pstream_accept(pp->ps, &s);
    if (error) {
        if (error != EAGAIN)
            vlog_rl(K::module(), VLL_DBG, K::rl(), "%s: accept: %s", pstream_get_name(pp->ps), strerror(error));
        return error;
    }
    *new_connp = conn_stream_new<K>(s, 0);
    return 0;
}

template <class K> void conn_pstream_wait(typename K::pconn *p)
{
    pstream_wait(((conn_pstream<K> *)p)->ps);
}

}  // namespace opflex
