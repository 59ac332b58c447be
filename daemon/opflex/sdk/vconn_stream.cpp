// The controller connection's stream adapter.
#include "opflex/sdk/vconn_stream.h"

#include "opflex/sdk/qwp_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

VLOG_DEFINE_THIS_MODULE(vconn_stream);

namespace opflex {

namespace {

constexpr size_t VCONN_RXBUF_SIZE = 24;

struct vconn_stream {
    vconn vc;
    stream *s;
    ofpbuf *rxbuf;
    ofpbuf *txbuf;
    int n_packets;
};

vlog_rate_limit adapter_rl = VLOG_RATE_LIMIT_INIT(10, 25);

vconn_stream *vconn_stream_cast(vconn *dc)
{
    return (vconn_stream *)dc;
}

void vconn_stream_close(vconn *dc)
{
    vconn_stream *ds = vconn_stream_cast(dc);
    if ((dc->error == EPROTO || ds->n_packets < 1) && ds->rxbuf && ds->rxbuf->size)
        stream_report_content(ds->rxbuf->data, (ssize_t)ds->rxbuf->size, STREAM_OPENFLEX, &this_module, dc->name);
    stream_close(ds->s);
    ofpbuf_delete(ds->rxbuf);
    ofpbuf_delete(ds->txbuf);
    xfree(ds);
}

int vconn_stream_connect(vconn *dc)
{
    return stream_connect(vconn_stream_cast(dc)->s);
}

// Reads towards rx_len bytes held: 0 when held, EAGAIN, -1 at end of
// stream between messages, EPROTO in the middle of one, or the error.
int vconn_stream_recv__(vconn_stream *ds, size_t rx_len)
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

int vconn_stream_recv(vconn *dc, ofpbuf **msgp)
{
    vconn_stream *ds = vconn_stream_cast(dc);
    if (!ds->rxbuf) {
        ds->rxbuf = ofpbuf_new(VCONN_RXBUF_SIZE);
        VLOG_DBG("%s: new rx buf %p size %d\n", dc->name, (void *)ds->rxbuf, (int)VCONN_RXBUF_SIZE);
    }
    if (ds->rxbuf->size < IFM_HEADER_LEN) {
        int retval = vconn_stream_recv__(ds, IFM_HEADER_LEN);
        if (retval != EAGAIN)
            VLOG_DBG("%s: read IFM header rv %d\n", dc->name, retval);
        if (retval)
            return retval;
    }
    const uint8_t *h = ds->rxbuf->data;
    uint32_t payload = ifm_hdr_length(h);
    uint32_t rx_len = payload + (uint32_t)IFM_HEADER_LEN;
    VLOG_DBG("%s: rx_len %d iht %d err %d ihl %d rxbuf_size %d\n", dc->name, (int)rx_len, h[1], h[2], (int)payload,
             (int)ds->rxbuf->size);
    if (rx_len < IFM_HEADER_LEN) {
        VLOG_ERR_RL(&adapter_rl, "received too-short ifm_header (%d bytes)", (int)rx_len);
        return EPROTO;
    }
    if (payload > IFM_MAX_PAYLOAD) {
        VLOG_ERR_RL(&adapter_rl, "received ifm_header with a payload of %u bytes (at most %u)", payload,
                    IFM_MAX_PAYLOAD);
        return EPROTO;
    }
    if (ds->rxbuf->size < rx_len) {
        int retval = vconn_stream_recv__(ds, rx_len);
        VLOG_DBG("%s: rx_len %d retval = %d\n", dc->name, (int)rx_len, retval);
        if (retval)
            return retval;
    }
    ds->n_packets++;
    VLOG_DBG("%s: got a packet %d buf %p\n", dc->name, ds->n_packets, (void *)ds->rxbuf);
    *msgp = ds->rxbuf;
    ds->rxbuf = nullptr;
    return 0;
}

int vconn_stream_send(vconn *dc, ofpbuf *msg)
{
    vconn_stream *ds = vconn_stream_cast(dc);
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

void vconn_stream_run(vconn *dc)
{
    vconn_stream *ds = vconn_stream_cast(dc);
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

void vconn_stream_run_wait(vconn *dc)
{
    vconn_stream *ds = vconn_stream_cast(dc);
    stream_run_wait(ds->s);
    if (ds->txbuf)
        stream_send_wait(ds->s);
}

void vconn_stream_wait(vconn *dc, int kind)
{
    vconn_stream *ds = vconn_stream_cast(dc);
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

struct pvconn_pstream {
    pvconn p;
    pstream *ps;
};

void pvconn_pstream_close(pvconn *p)
{
    pvconn_pstream *pp = (pvconn_pstream *)p;
    pstream_close(pp->ps);
    xfree(pp);
}

int pvconn_pstream_accept(pvconn *p, vconn **new_vconnp)
{
    pvconn_pstream *pp = (pvconn_pstream *)p;
    stream *s;
    int error = pstream_accept(pp->ps, &s);
    if (error) {
        if (error != EAGAIN)
            VLOG_DBG_RL(&adapter_rl, "%s: accept: %s", pstream_get_name(pp->ps), strerror(error));
        return error;
    }
    *new_vconnp = vconn_stream_new(s, 0);
    return 0;
}

void pvconn_pstream_wait(pvconn *p)
{
    pstream_wait(((pvconn_pstream *)p)->ps);
}

}  // namespace

#define VCONN_STREAM_OPS vconn_stream_open, vconn_stream_close, vconn_stream_connect, vconn_stream_recv, \
    vconn_stream_send, vconn_stream_run, vconn_stream_run_wait, vconn_stream_wait
#define PVCONN_PSTREAM_OPS pvconn_pstream_listen, pvconn_pstream_close, pvconn_pstream_accept, pvconn_pstream_wait
const vconn_class tcp_vconn_class = {"tcp", VCONN_STREAM_OPS};
const vconn_class unix_vconn_class = {"unix", VCONN_STREAM_OPS};
const vconn_class ssl_vconn_class = {"ssl", VCONN_STREAM_OPS};
const pvconn_class ptcp_pvconn_class = {"ptcp", PVCONN_PSTREAM_OPS};
const pvconn_class punix_pvconn_class = {"punix", PVCONN_PSTREAM_OPS};
const pvconn_class pssl_pvconn_class = {"pssl", PVCONN_PSTREAM_OPS};

namespace {
const vconn_class stream_vconn_class = {"stream", VCONN_STREAM_OPS};
const pvconn_class pstream_pvconn_class = {"pstream", PVCONN_PSTREAM_OPS};
}  // namespace

vconn *vconn_stream_new(stream *s, int connect_status)
{
    vconn_stream *ds = (vconn_stream *)xzalloc(sizeof *ds);
    vconn_init(&ds->vc, &stream_vconn_class, connect_status, stream_get_name(s));
    ds->s = s;
    ds->rxbuf = nullptr;
    ds->txbuf = nullptr;
    ds->n_packets = 0;
    ds->vc.remote_ip = stream_get_remote_ip(s);
    ds->vc.remote_port = stream_get_remote_port(s);
    ds->vc.local_ip = stream_get_local_ip(s);
    ds->vc.local_port = stream_get_local_port(s);
    return &ds->vc;
}

int vconn_stream_open(const char *name, char *, vconn **vconnp, uint8_t dscp)
{
    stream *s = nullptr;
    int error = stream_open_with_default_ports(name, 6633, 6633, &s, dscp);
    if (error)
        return error;
    error = stream_connect(s);
    if (error && error != EAGAIN) {
        stream_close(s);
        return error;
    }
    *vconnp = vconn_stream_new(s, error);
    return 0;
}

int pvconn_pstream_listen(const char *name, char *, pvconn **pvconnp, uint8_t dscp)
{
    pstream *ps;
    int error = pstream_open_with_default_ports(name, 6633, 6633, &ps, dscp);
    if (error)
        return error;
    pvconn_pstream *pp = (pvconn_pstream *)xzalloc(sizeof *pp);
    pvconn_init(&pp->p, &pstream_pvconn_class, name);
    pp->ps = ps;
    *pvconnp = &pp->p;
    return 0;
}

}  // namespace opflex
