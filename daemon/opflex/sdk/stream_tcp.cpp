// The TCP stream and listener.
#include "opflex/sdk/stream_tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <unistd.h>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/socket_util.h"
#include "opflex/sdk/stream_fd.h"

VLOG_DEFINE_THIS_MODULE(stream_tcp);

namespace opflex {

const keepalive_opt lKeepAliveOpts[] = {
    {SOL_SOCKET, SO_KEEPALIVE, 1},
    {IPPROTO_TCP, TCP_KEEPCNT, 3},
    {IPPROTO_TCP, TCP_KEEPIDLE, 10},
    {IPPROTO_TCP, TCP_KEEPINTVL, 30},
    {-1, -1, -1},
};

const stream_class tcp_stream_class = {"tcp", true, tcp_open, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr};
const stream_class dtcp_stream_class = {"dtcp", true, tcp_open, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr};
const pstream_class ptcp_pstream_class = {"ptcp", true, ptcp_open, nullptr, nullptr, nullptr};
const pstream_class dptcp_pstream_class = {"dptcp", true, ptcp_open, nullptr, nullptr, nullptr};

int new_tcp_stream(const char *name, int fd, int connect_status, const struct sockaddr_in *remote,
                   stream **streamp)
{
    struct sockaddr_in local;
    socklen_t len = sizeof local;
    memset(&local, 0, sizeof local);
    if (getsockname(fd, (struct sockaddr *)&local, &len) < 0)
        memset(&local, 0, sizeof local);

    int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
        int error = errno;
        VLOG_ERR("%s: setsockopt(TCP_NODELAY): %s", name, strerror(error));
        close(fd);
        return error;
    }
    for (const keepalive_opt *o = lKeepAliveOpts; o->level != -1; o++) {
        if (setsockopt(fd, o->level, o->option, &o->value, sizeof o->value) < 0) {
            int error = errno;
            VLOG_ERR("setsockopt failed: level=%d optname=%d optval=%d err=%s\n", o->level, o->option, o->value,
                     strerror(error));
            close(fd);
            return error;
        }
    }
    struct linger lg = {1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
        VLOG_ERR("setsockopt failed: linger onoff=%d linger=%d err=%s\n", lg.l_onoff, lg.l_linger, strerror(errno));

    int error = new_fd_stream(name, fd, connect_status, streamp);
    if (!error) {
        stream_set_remote_ip(*streamp, remote->sin_addr.s_addr);
        stream_set_remote_port(*streamp, remote->sin_port);
        stream_set_local_ip(*streamp, local.sin_addr.s_addr);
        stream_set_local_port(*streamp, local.sin_port);
    }
    return error;
}

int tcp_open(const char *name, char *suffix, stream **streamp, uint8_t dscp)
{
    struct sockaddr_in sin;
    int fd;
    int error = inet_open_active(suffix, 0, &sin, &fd, dscp);
    if (fd >= 0)
        return new_tcp_stream(name, fd, error, &sin, streamp);
    VLOG_ERR("%s: connect: %s", name, strerror(error));
    return error;
}

int ptcp_accept(int fd, const struct sockaddr_storage *ss, socklen_t, stream **streamp)
{
    const struct sockaddr_in *sin = (const struct sockaddr_in *)ss;
    char name[64];
    if (ss->ss_family == AF_INET) {
        uint32_t ip = ntohl(sin->sin_addr.s_addr);
        snprintf(name, sizeof name, "tcp:%u.%u.%u.%u:%u", ip >> 24, ip >> 16 & 0xff, ip >> 8 & 0xff, ip & 0xff,
                 ntohs(sin->sin_port));
    } else {
        snprintf(name, sizeof name, "tcp");
    }
    struct sockaddr_in remote;
    memset(&remote, 0, sizeof remote);
    if (ss->ss_family == AF_INET)
        remote = *sin;
    return new_tcp_stream(name, fd, 0, &remote, streamp);
}

int ptcp_open(const char *, char *suffix, pstream **pstreamp, uint8_t dscp)
{
    struct sockaddr_in sin;
    int fd = inet_open_passive(suffix, -1, &sin, dscp);
    if (fd < 0)
        return -fd;
    uint32_t ip = ntohl(sin.sin_addr.s_addr);
    char name[64];
    snprintf(name, sizeof name, "ptcp:%u:%u.%u.%u.%u", ntohs(sin.sin_port), ip >> 24, ip >> 16 & 0xff,
             ip >> 8 & 0xff, ip & 0xff);
    return new_fd_pstream(name, fd, ptcp_accept, nullptr, pstreamp);
}

}  // namespace opflex
