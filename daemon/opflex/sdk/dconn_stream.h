// The discovery connection's stream adapter: openflex messages (8-byte
// header, big-endian length) over a byte stream, one pending send.
#pragma once
#include "opflex/sdk/dconn.h"
#include "opflex/sdk/opflex_stream.h"

namespace opflex {

// The schemes' classes ("dtcp", "dunix", "dssl")
// and their listeners' ("dptcp", "dpunix", "dpssl").
extern const dconn_class dconn_stream_classes[3];
extern const pdconn_class pdconn_pstream_classes[3];

int dconn_stream_open(const char *name, char *suffix, dconn **dconnp, uint8_t dscp);
dconn *dconn_stream_new(stream *stream, int connect_status);

}  // namespace opflex
