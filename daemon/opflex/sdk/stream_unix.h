// The Unix-domain stream ("unix:FILE") and listener ("punix:FILE"); FILE is
// a path of the host, under the host root.
#pragma once
#include "opflex/sdk/opflex_stream.h"

namespace opflex {

extern const stream_class unix_stream_class;
extern const pstream_class punix_pstream_class;

int unix_open(const char *name, char *suffix, stream **streamp, uint8_t dscp);
int punix_open(const char *name, char *suffix, pstream **pstreamp, uint8_t dscp);

}  // namespace opflex
