// The TCP stream ("tcp", "dtcp") and listener ("ptcp", "dptcp"): every TCP
// stream has no delay, keep-alive (3 probes, 10 s idle, 30 s apart) and an
// abortive close.
#pragma once
#include <netinet/in.h>

#include "opflex/sdk/opflex_stream.h"

namespace opflex {

extern const stream_class tcp_stream_class;
extern const stream_class dtcp_stream_class;
extern const pstream_class ptcp_pstream_class;
extern const pstream_class dptcp_pstream_class;

struct keepalive_opt {
    int level;
    int option;
    int value;
};
// The keep-alive rows applied to every TCP stream, ended by {-1, -1, -1}.
extern const keepalive_opt lKeepAliveOpts[];

int tcp_open(const char *name, char *suffix, stream **streamp, uint8_t dscp);
int ptcp_open(const char *name, char *suffix, pstream **pstreamp, uint8_t dscp);
int ptcp_accept(int fd, const struct sockaddr_storage *ss, socklen_t ss_len, stream **streamp);
int new_tcp_stream(const char *name, int fd, int connect_status, const struct sockaddr_in *remote,
                   stream **streamp);

}  // namespace opflex
