// The controller connection's stream adapter.
#include "opflex/sdk/vconn_stream.h"

#include "opflex/sdk/qwp_util.h"

#include <cerrno>

#include "opflex/sdk/conn_stream.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

VLOG_DEFINE_THIS_MODULE(vconn_stream);

namespace opflex {

namespace {

constexpr size_t VCONN_RXBUF_SIZE = 24;

int vconn_stream_connect(vconn *dc);
int vconn_stream_recv(vconn *dc, ofpbuf **msgp);
void vconn_stream_close(vconn *dc);
int vconn_stream_send(vconn *dc, ofpbuf *msg);
void vconn_stream_run(vconn *dc);
void vconn_stream_run_wait(vconn *dc);
void vconn_stream_wait(vconn *dc, int kind);
int pvconn_pstream_listen(const char *name, char *suffix, pvconn **pconnp, uint8_t dscp);
void pvconn_pstream_close(pvconn *p);
int pvconn_pstream_accept(pvconn *p, vconn **new_connp);
void pvconn_pstream_wait(pvconn *p);

// The class of a scheme.
constexpr vconn_class vconn_stream_class(const char *name)
{
    return {name,
            vconn_stream_open,
            vconn_stream_close,
            vconn_stream_connect,
            vconn_stream_recv,
            vconn_stream_send,
            vconn_stream_run,
            vconn_stream_run_wait,
            vconn_stream_wait};
}

constexpr pvconn_class pvconn_pstream_class(const char *name)
{
    return {name, pvconn_pstream_listen, pvconn_pstream_close, pvconn_pstream_accept, pvconn_pstream_wait};
}

// The classes of the connections made of a stream and of the listeners.
const vconn_class vconn_stream_own_class = vconn_stream_class("stream");
const pvconn_class pvconn_pstream_own_class = pvconn_pstream_class("pstream");

using vconn_kind = conn_stream_kind<vconn_init, pvconn_init, &vconn_stream_own_class, &pvconn_pstream_own_class,
                                     &this_module>;

// Reads towards rx_len bytes held (the partial-read step).
int vconn_stream_recv__(conn_stream<vconn_kind> *ds, size_t rx_len)
{
    return conn_stream_recv_to(ds, rx_len);
}

int vconn_stream_connect(vconn *dc)
{
    return stream_connect(conn_stream_cast<vconn_kind>(dc)->s);
}

int vconn_stream_recv(vconn *dc, ofpbuf **msgp)
{
    auto *ds = conn_stream_cast<vconn_kind>(dc);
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
        VLOG_ERR_RL(vconn_kind::rl(), "received too-short ifm_header (%d bytes)", (int)rx_len);
        return EPROTO;
    }
    if (payload > IFM_MAX_PAYLOAD) {
        VLOG_ERR_RL(vconn_kind::rl(), "received ifm_header with a payload of %u bytes (at most %u)", payload,
                    IFM_MAX_PAYLOAD);
        return EPROTO;
    }
    if (ds->rxbuf->size < rx_len) {
        int retval = vconn_stream_recv__(ds, rx_len);
        VLOG_DBG("%s: rx_len %d retval = %d\n", dc->name, (int)rx_len, retval);
        if (retval)
            return retval;
    }
    VLOG_DBG("%s: got a packet %d buf %p\n", dc->name, ds->n_packets + 1, (void *)ds->rxbuf);
    return conn_stream_take(ds, msgp);
}

void vconn_stream_close(vconn *dc)
{
    conn_stream_close<vconn_kind>(dc);
}

int vconn_stream_send(vconn *dc, ofpbuf *msg)
{
    return conn_stream_send<vconn_kind>(dc, msg);
}

void vconn_stream_run(vconn *dc)
{
    conn_stream_run<vconn_kind>(dc);
}

void vconn_stream_run_wait(vconn *dc)
{
    conn_stream_run_wait<vconn_kind>(dc);
}

void vconn_stream_wait(vconn *dc, int kind)
{
    conn_stream_wait<vconn_kind>(dc, kind);
}

int pvconn_pstream_listen(const char *name, char *, pvconn **pconnp, uint8_t dscp)
{
    return conn_pstream_listen<vconn_kind>(name, pconnp, dscp);
}

void pvconn_pstream_close(pvconn *p)
{
    conn_pstream_close<vconn_kind>(p);
}

int pvconn_pstream_accept(pvconn *p, vconn **new_connp)
{
    return conn_pstream_accept<vconn_kind>(p, new_connp);
}

void pvconn_pstream_wait(pvconn *p)
{
    conn_pstream_wait<vconn_kind>(p);
}

}  // namespace

const vconn_class vconn_stream_classes[3] = {
    vconn_stream_class("tcp"),
    vconn_stream_class("unix"),
    vconn_stream_class("ssl"),
};
const pvconn_class pvconn_pstream_classes[3] = {
    pvconn_pstream_class("ptcp"),
    pvconn_pstream_class("punix"),
    pvconn_pstream_class("pssl"),
};

vconn *vconn_stream_new(stream *s, int connect_status)
{
    return conn_stream_new<vconn_kind>(s, connect_status);
}

int vconn_stream_open(const char *name, char *, vconn **vconnp, uint8_t dscp)
{
    stream *s = nullptr;
    int error = stream_open_with_default_ports(name, 6633, 6633, &s, dscp);
    if (error)
        return error;
    return conn_stream_start<vconn_kind>(s, vconnp);
}

}  // namespace opflex
