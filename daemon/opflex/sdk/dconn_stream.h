// The discovery connection's stream adapter: openflex messages (8-byte
// header, big-endian length) over a byte stream, one pending send.
#pragma once
#include "opflex/sdk/dconn.h"
#include "opflex/sdk/opflex_stream.h"

namespace opflex {

extern const dconn_class dtcp_dconn_class;
extern const dconn_class dunix_dconn_class;
extern const dconn_class dssl_dconn_class;
extern const pdconn_class dptcp_pdconn_class;
extern const pdconn_class dpunix_pdconn_class;
extern const pdconn_class dpssl_pdconn_class;

int dconn_stream_open(const char *name, char *suffix, dconn **dconnp, uint8_t dscp);
dconn *dconn_stream_new(stream *stream, int connect_status);
int pdconn_pstream_listen(const char *name, char *suffix, pdconn **pdconnp, uint8_t dscp);

}  // namespace opflex
