// The discovery connection's stream adapter.
#include "opflex/sdk/dconn_stream.h"

#include <cerrno>

#include "opflex/sdk/conn_stream.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

VLOG_DEFINE_THIS_MODULE(dconn_stream);

namespace opflex {

namespace {

constexpr size_t DCONN_RXBUF_SIZE = 1564;

int dconn_stream_connect(dconn *dc);
int dconn_stream_recv(dconn *dc, ofpbuf **msgp);
void dconn_stream_close(dconn *dc);
int dconn_stream_send(dconn *dc, ofpbuf *msg);
void dconn_stream_run(dconn *dc);
void dconn_stream_run_wait(dconn *dc);
void dconn_stream_wait(dconn *dc, int kind);
int pdconn_pstream_listen(const char *name, char *suffix, pdconn **pconnp, uint8_t dscp);
void pdconn_pstream_close(pdconn *p);
int pdconn_pstream_accept(pdconn *p, dconn **new_connp);
void pdconn_pstream_wait(pdconn *p);

// The class of a scheme.
constexpr dconn_class dconn_stream_class(const char *name)
{
    return {name,
            dconn_stream_open,
            dconn_stream_close,
            dconn_stream_connect,
            dconn_stream_recv,
            dconn_stream_send,
            dconn_stream_run,
            dconn_stream_run_wait,
            dconn_stream_wait};
}

constexpr pdconn_class pdconn_pstream_class(const char *name)
{
    return {name, pdconn_pstream_listen, pdconn_pstream_close, pdconn_pstream_accept, pdconn_pstream_wait};
}

// The classes of the connections made of a stream and of the listeners.
const dconn_class dconn_stream_own_class = dconn_stream_class("dstream");
const pdconn_class pdconn_pstream_own_class = pdconn_pstream_class("dpstream");

using dconn_kind = conn_stream_kind<dconn_init, pdconn_init, &dconn_stream_own_class, &pdconn_pstream_own_class,
                                     &this_module>;

// Reads towards rx_len bytes held (the partial-read step).
int dconn_stream_recv__(conn_stream<dconn_kind> *ds, size_t rx_len)
{
    return conn_stream_recv_to(ds, rx_len);
}

int dconn_stream_connect(dconn *dc)
{
    int retval = stream_connect(conn_stream_cast<dconn_kind>(dc)->s);
    if (retval != EAGAIN)
        VLOG_INFO("%s: rc %d from stream_connect\n", dc->name, retval);
    return retval;
}

int dconn_stream_recv(dconn *dc, ofpbuf **msgp)
{
    auto *ds = conn_stream_cast<dconn_kind>(dc);
    if (!ds->rxbuf)
        ds->rxbuf = ofpbuf_new(DCONN_RXBUF_SIZE);
    if (ds->rxbuf->size < QWP_HEADER_LEN) {
        int retval = dconn_stream_recv__(ds, QWP_HEADER_LEN);
        if (retval)
            return retval;
    }
    size_t rx_len = qwp_hdr_length(ds->rxbuf->data);
    if (rx_len < QWP_HEADER_LEN) {
        VLOG_ERR_RL(dconn_kind::rl(), "received too-short qwp_header (%d bytes)", (int)rx_len);
        return EPROTO;
    }
    if (ds->rxbuf->size < rx_len) {
        int retval = dconn_stream_recv__(ds, rx_len);
        if (retval)
            return retval;
    }
    return conn_stream_take(ds, msgp);
}

void dconn_stream_close(dconn *dc)
{
    conn_stream_close<dconn_kind>(dc);
}

int dconn_stream_send(dconn *dc, ofpbuf *msg)
{
    return conn_stream_send<dconn_kind>(dc, msg);
}

void dconn_stream_run(dconn *dc)
{
    conn_stream_run<dconn_kind>(dc);
}

void dconn_stream_run_wait(dconn *dc)
{
    conn_stream_run_wait<dconn_kind>(dc);
}

void dconn_stream_wait(dconn *dc, int kind)
{
    conn_stream_wait<dconn_kind>(dc, kind);
}

int pdconn_pstream_listen(const char *name, char *, pdconn **pconnp, uint8_t dscp)
{
    return conn_pstream_listen<dconn_kind>(name, pconnp, dscp);
}

void pdconn_pstream_close(pdconn *p)
{
    conn_pstream_close<dconn_kind>(p);
}

int pdconn_pstream_accept(pdconn *p, dconn **new_connp)
{
    return conn_pstream_accept<dconn_kind>(p, new_connp);
}

void pdconn_pstream_wait(pdconn *p)
{
    conn_pstream_wait<dconn_kind>(p);
}

}  // namespace

const dconn_class dconn_stream_classes[3] = {
    dconn_stream_class("dtcp"),
    dconn_stream_class("dunix"),
    dconn_stream_class("dssl"),
};
const pdconn_class pdconn_pstream_classes[3] = {
    pdconn_pstream_class("dptcp"),
    pdconn_pstream_class("dpunix"),
    pdconn_pstream_class("dpssl"),
};

dconn *dconn_stream_new(stream *s, int connect_status)
{
    return conn_stream_new<dconn_kind>(s, connect_status);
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
    return conn_stream_start<dconn_kind>(s, dconnp);
}

}  // namespace opflex
