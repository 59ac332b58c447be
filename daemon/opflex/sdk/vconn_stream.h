// The controller connection's stream adapter: IFM messages (32-byte
// header, little-endian payload length up to 16,384) over a byte stream.
#pragma once
#include "opflex/sdk/opflex_stream.h"
#include "opflex/sdk/vconn.h"

namespace opflex {

// The schemes' classes ("tcp", "unix", "ssl")
// and their listeners' ("ptcp", "punix", "pssl").
extern const vconn_class vconn_stream_classes[3];
extern const pvconn_class pvconn_pstream_classes[3];

int vconn_stream_open(const char *name, char *suffix, vconn **vconnp, uint8_t dscp);
vconn *vconn_stream_new(stream *stream, int connect_status);

}  // namespace opflex
