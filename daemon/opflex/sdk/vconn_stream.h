// The controller connection's stream adapter: IFM messages (32-byte
// header, little-endian payload length up to 16,384) over a byte stream.
#pragma once
#include "opflex/sdk/opflex_stream.h"
#include "opflex/sdk/vconn.h"

namespace opflex {

extern const vconn_class tcp_vconn_class;
extern const vconn_class unix_vconn_class;
extern const vconn_class ssl_vconn_class;
extern const pvconn_class ptcp_pvconn_class;
extern const pvconn_class punix_pvconn_class;
extern const pvconn_class pssl_pvconn_class;

int vconn_stream_open(const char *name, char *suffix, vconn **vconnp, uint8_t dscp);
vconn *vconn_stream_new(stream *stream, int connect_status);
int pvconn_pstream_listen(const char *name, char *suffix, pvconn **pvconnp, uint8_t dscp);

}  // namespace opflex
