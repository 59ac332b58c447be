// The file-descriptor stream and listener that carry established TCP and
// Unix sockets for the "tcp", "dtcp", "unix" schemes and their listeners.
#pragma once
#include <sys/socket.h>

#include "opflex/sdk/opflex_stream.h"

namespace opflex {

// Wraps a connected or connecting socket (connect status 0 or EAGAIN): 0.
int new_fd_stream(const char *name, int fd, int connect_status, stream **streamp);
// The socket of an fd stream.
int fd_stream_fd(const stream *stream);
// A listener on fd; accept_cb makes the stream of each accepted socket.
// unlink_path (a real path or null) is removed when the listener closes.
int new_fd_pstream(const char *name, int fd,
                   int (*accept_cb)(int fd, const struct sockaddr_storage *ss, socklen_t ss_len, stream **),
                   const char *unlink_path, pstream **pstreamp);

}  // namespace opflex
