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

constexpr char STREAM_NAME[] = "dstream", PSTREAM_NAME[] = "dpstream";
using dconn_kind = conn_stream_kind<dconn_init, pdconn_init, dconn_stream_open, dconn_stream_connect, dconn_stream_recv,
                                     &this_module, STREAM_NAME, PSTREAM_NAME>;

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
        int retval = conn_stream_recv_to(ds, QWP_HEADER_LEN);
        if (retval)
            return retval;
    }
    size_t rx_len = qwp_hdr_length(ds->rxbuf->data);
    if (rx_len < QWP_HEADER_LEN) {
        VLOG_ERR_RL(dconn_kind::rl(), "received too-short qwp_header (%d bytes)", (int)rx_len);
        return EPROTO;
    }
    if (ds->rxbuf->size < rx_len) {
        int retval = conn_stream_recv_to(ds, rx_len);
        if (retval)
            return retval;
    }
    return conn_stream_take(ds, msgp);
}

}  // namespace

const dconn_class dconn_stream_classes[3] = {
    conn_stream_class<dconn_kind>("dtcp"),
    conn_stream_class<dconn_kind>("dunix"),
    conn_stream_class<dconn_kind>("dssl"),
};
const pdconn_class pdconn_pstream_classes[3] = {
    conn_pstream_class<dconn_kind>("dptcp"),
    conn_pstream_class<dconn_kind>("dpunix"),
    conn_pstream_class<dconn_kind>("dpssl"),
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
