// The discovery connection's stream adapter.
#include "opflex/sdk/dconn_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

VLOG_DEFINE_THIS_MODULE(dconn_stream);

namespace opflex {

namespace {

constexpr size_t DCONN_RXBUF_SIZE = 1564;

struct dconn_stream {
    dconn dc;
    stream *s;
    ofpbuf *rxbuf;
    ofpbuf *txbuf;
    int n_packets;
};

vlog_rate_limit adapter_rl = VLOG_RATE_LIMIT_INIT(10, 25);

dconn_stream *dconn_stream_cast(dconn *dc)
{
    return (dconn_stream *)dc;
}

void dconn_stream_close(dconn *dc)
{
    dconn_stream *ds = dconn_stream_cast(dc);
    if ((dc->error == EPROTO || ds->n_packets < 1) && ds->rxbuf && ds->rxbuf->size)
        stream_report_content(ds->rxbuf->data, (ssize_t)ds->rxbuf->size, STREAM_OPENFLEX, &this_module, dc->name);
    stream_close(ds->s);
    ofpbuf_delete(ds->rxbuf);
    ofpbuf_delete(ds->txbuf);
    xfree(ds);
}

int dconn_stream_connect(dconn *dc)
{
    int retval = stream_connect(dconn_stream_cast(dc)->s);
    if (retval != EAGAIN)
        VLOG_INFO("%s: rc %d from stream_connect\n", dc->name, retval);
    return retval;
}

// Reads towards rx_len bytes held: 0 when held, EAGAIN, -1 at end of
// stream between messages, EPROTO in the middle of one, or the error.
int dconn_stream_recv__(dconn_stream *ds, size_t rx_len)
{
    ofpbuf *rx = ds->rxbuf;
    size_t want = rx_len - rx->size;
    ofpbuf_prealloc_tailroom(rx, want);
    ssize_t retval = stream_recv(ds->s, ofpbuf_tail(rx), want);
    if (retval > 0) {
        rx->size += (size_t)retval;
        return (size_t)retval == want ? 0 : EAGAIN;
    }
    if (retval == 0) {
        if (rx->size) {
            VLOG_ERR_RL(&adapter_rl, "connection dropped mid-packet");
            return EPROTO;
        }
        return -1;
    }
    return (int)-retval;
}

int dconn_stream_recv(dconn *dc, ofpbuf **msgp)
{
    dconn_stream *ds = dconn_stream_cast(dc);
    if (!ds->rxbuf)
        ds->rxbuf = ofpbuf_new(DCONN_RXBUF_SIZE);
    if (ds->rxbuf->size < QWP_HEADER_LEN) {
        int retval = dconn_stream_recv__(ds, QWP_HEADER_LEN);
        if (retval)
            return retval;
    }
    size_t rx_len = qwp_hdr_length(ds->rxbuf->data);
    if (rx_len < QWP_HEADER_LEN) {
        VLOG_ERR_RL(&adapter_rl, "received too-short qwp_header (%d bytes)", (int)rx_len);
        return EPROTO;
    }
    if (ds->rxbuf->size < rx_len) {
        int retval = dconn_stream_recv__(ds, rx_len);
        if (retval)
            return retval;
    }
    ds->n_packets++;
    *msgp = ds->rxbuf;
    ds->rxbuf = nullptr;
    return 0;
}

int dconn_stream_send(dconn *dc, ofpbuf *msg)
{
    dconn_stream *ds = dconn_stream_cast(dc);
    if (ds->txbuf)
        return EAGAIN;
    ssize_t retval = stream_send(ds->s, msg->data, msg->size);
    if (retval == (ssize_t)msg->size) {
        ofpbuf_delete(msg);
        return 0;
    }
    if (retval >= 0 || retval == -EAGAIN) {
        if (retval > 0)
            ofpbuf_pull(msg, (size_t)retval);
        ds->txbuf = msg;
        return 0;
    }
    return (int)-retval;
}

void dconn_stream_run(dconn *dc)
{
    dconn_stream *ds = dconn_stream_cast(dc);
    stream_run(ds->s);
    if (!ds->txbuf)
        return;
    ssize_t retval = stream_send(ds->s, ds->txbuf->data, ds->txbuf->size);
    if (retval >= 0) {
        ofpbuf_pull(ds->txbuf, (size_t)retval);
        if (ds->txbuf->size == 0) {
            ofpbuf_delete(ds->txbuf);
            ds->txbuf = nullptr;
        }
    } else if (retval != -EAGAIN) {
        VLOG_ERR_RL(&adapter_rl, "send: %s", strerror((int)-retval));
        ofpbuf_delete(ds->txbuf);
        ds->txbuf = nullptr;
    }
}

void dconn_stream_run_wait(dconn *dc)
{
    dconn_stream *ds = dconn_stream_cast(dc);
    stream_run_wait(ds->s);
    if (ds->txbuf)
        stream_send_wait(ds->s);
}

void dconn_stream_wait(dconn *dc, int kind)
{
    dconn_stream *ds = dconn_stream_cast(dc);
    switch (kind) {
    case STREAM_CONNECT:
        stream_connect_wait(ds->s);
        break;
    case STREAM_SEND:
        if (!ds->txbuf)
            stream_send_wait(ds->s);
        break;
    case STREAM_RECV:
        stream_recv_wait(ds->s);
        break;
    default:
        abort();
    }
}

struct pdconn_pstream {
    pdconn p;
    pstream *ps;
};

void pdconn_pstream_close(pdconn *p)
{
    pdconn_pstream *pp = (pdconn_pstream *)p;
    pstream_close(pp->ps);
    xfree(pp);
}

int pdconn_pstream_accept(pdconn *p, dconn **new_dconnp)
{
    pdconn_pstream *pp = (pdconn_pstream *)p;
    stream *s;
    int error = pstream_accept(pp->ps, &s);
    if (error) {
        if (error != EAGAIN)
            VLOG_DBG_RL(&adapter_rl, "%s: accept: %s", pstream_get_name(pp->ps), strerror(error));
        return error;
    }
    *new_dconnp = dconn_stream_new(s, 0);
    return 0;
}

void pdconn_pstream_wait(pdconn *p)
{
    pstream_wait(((pdconn_pstream *)p)->ps);
}

}  // namespace

const dconn_class dtcp_dconn_class = {"dtcp", dconn_stream_open, dconn_stream_close, dconn_stream_connect,
                                      dconn_stream_recv, dconn_stream_send, dconn_stream_run,
                                      dconn_stream_run_wait, dconn_stream_wait};
const dconn_class dunix_dconn_class = {"dunix", dconn_stream_open, dconn_stream_close, dconn_stream_connect,
                                       dconn_stream_recv, dconn_stream_send, dconn_stream_run,
                                       dconn_stream_run_wait, dconn_stream_wait};
const dconn_class dssl_dconn_class = {"dssl", dconn_stream_open, dconn_stream_close, dconn_stream_connect,
                                      dconn_stream_recv, dconn_stream_send, dconn_stream_run,
                                      dconn_stream_run_wait, dconn_stream_wait};
const pdconn_class dptcp_pdconn_class = {"dptcp", pdconn_pstream_listen, pdconn_pstream_close,
                                         pdconn_pstream_accept, pdconn_pstream_wait};
const pdconn_class dpunix_pdconn_class = {"dpunix", pdconn_pstream_listen, pdconn_pstream_close,
                                          pdconn_pstream_accept, pdconn_pstream_wait};
const pdconn_class dpssl_pdconn_class = {"dpssl", pdconn_pstream_listen, pdconn_pstream_close,
                                         pdconn_pstream_accept, pdconn_pstream_wait};

namespace {
const dconn_class dstream_dconn_class = {"dstream", dconn_stream_open, dconn_stream_close, dconn_stream_connect,
                                         dconn_stream_recv, dconn_stream_send, dconn_stream_run,
                                         dconn_stream_run_wait, dconn_stream_wait};
const pdconn_class dpstream_pdconn_class = {"dpstream", pdconn_pstream_listen, pdconn_pstream_close,
                                            pdconn_pstream_accept, pdconn_pstream_wait};
}  // namespace

dconn *dconn_stream_new(stream *s, int connect_status)
{
    dconn_stream *ds = (dconn_stream *)xzalloc(sizeof *ds);
    dconn_init(&ds->dc, &dstream_dconn_class, connect_status, stream_get_name(s));
    ds->s = s;
    ds->rxbuf = nullptr;
    ds->txbuf = nullptr;
    ds->n_packets = 0;
    ds->dc.remote_ip = stream_get_remote_ip(s);
    ds->dc.remote_port = stream_get_remote_port(s);
    ds->dc.local_ip = stream_get_local_ip(s);
    ds->dc.local_port = stream_get_local_port(s);
    return &ds->dc;
}

int dconn_stream_open(const char *name, char *, dconn **dconnp, uint8_t dscp)
{
    VLOG_INFO("%s: name %s \n", __func__, name);
    stream *s = nullptr;
    int error = stream_open_with_default_ports(name, 6633, 6633, &s, dscp);
    VLOG_INFO("%s: open with default ports error %d\n", __func__, error);
    if (error)
        return error;
    VLOG_INFO("%s: about to connect\n", __func__);
    error = stream_connect(s);
    if (error && error != EAGAIN) {
        stream_close(s);
        return error;
    }
    *dconnp = dconn_stream_new(s, error);
    return 0;
}

int pdconn_pstream_listen(const char *name, char *, pdconn **pdconnp, uint8_t dscp)
{
    pstream *ps;
    int error = pstream_open_with_default_ports(name, 6633, 6633, &ps, dscp);
    if (error)
        return error;
    pdconn_pstream *pp = (pdconn_pstream *)xzalloc(sizeof *pp);
    pdconn_init(&pp->p, &dpstream_pdconn_class, name);
    pp->ps = ps;
    *pdconnp = &pp->p;
    return 0;
}

}  // namespace opflex
