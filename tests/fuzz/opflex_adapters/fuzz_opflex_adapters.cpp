// Any bytes from a peer through both stream adapters of the OpFlex channel:
// the discovery connection's (openflex messages, after its discover) and
// the controller connection's (IFM messages, after its hello), read until
// the stream ends or a read fails.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "opflex/sdk/dconn.h"
#include "opflex/sdk/dconn_stream.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/stream_fd.h"
#include "opflex/sdk/vconn.h"
#include "opflex/sdk/vconn_stream.h"

using namespace opflex;

namespace {

// One end of a socket pair holding the bytes, the other closed after them.
opflex::stream *feed(const uint8_t *data, size_t size, int *peer)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv))
        return nullptr;
    int one = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &one, sizeof one);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(sv[1], data + off, size - off);
        if (n <= 0)
            break;
        off += (size_t)n;
    }
    shutdown(sv[1], SHUT_WR);
    *peer = sv[1];
    opflex::stream *s = nullptr;
    new_fd_stream("tcp:fuzz", sv[0], 0, &s);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (vlog_set_levels_all(VLL_OFF), true);
    (void)quiet;
    if (size > 65536)
        return 0;
    int peer;
    if (opflex::stream *s = feed(data, size, &peer)) {
        vconn *vc = vconn_stream_new(s, 0);
        for (int i = 0; i < 4096; i++) {
            ofpbuf *msg = nullptr;
            int rc = vconn_recv(vc, &msg);
            ofpbuf_delete(msg);
            if (rc && rc != EAGAIN)
                break;
        }
        vconn_close(vc);
        close(peer);
    }
    if (opflex::stream *s = feed(data, size, &peer)) {
        dconn *dc = dconn_stream_new(s, 0);
        dc->min_version = 1;
        for (int i = 0; i < 4096; i++) {
            ofpbuf *msg = nullptr;
            int rc = dconn_recv(dc, &msg);
            ofpbuf_delete(msg);
            if (rc && rc != EAGAIN)
                break;
        }
        dconn_close(dc);
        close(peer);
    }
    return 0;
}
