// Socket utilities.
#include "opflex/sdk/socket_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/ip.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "opflex/sdk/opflex_util.h"
#include "uw/host_root.h"

namespace opflex {

namespace {

// Turns address text and host paths into non-blocking IPv4 and Unix stream sockets that connect or
// listen. Each open function builds the address first, creates the socket, runs every further
// setup step only while no error has occurred, and closes the descriptor on a hard failure. A
// connect still under way is reported as EAGAIN, and check_connection_completion later tells how
// it ended. Errors are errno values, negated where the return value can also be a descriptor.
bool parse_port(const char *s, uint16_t *port)
{
    unsigned int v = 0;
    if (!str_to_uint(s, 10, &v) || v > 65535)
        return false;
    *port = (uint16_t)v;
    return true;
}

bool parse_ip(const char *s, struct in_addr *addr)
{
    return inet_pton(AF_INET, s, addr) == 1;
}

// The path must leave room for a terminating zero, which the memset supplies, so one exactly as
// long as sun_path is refused. An empty translated path gets the same ENAMETOOLONG.
int unix_address(const char *host_path, struct sockaddr_un *sun)
{
    std::string real = hsw_host_path(host_path);
    if (real.empty() || real.size() >= sizeof sun->sun_path)
        return ENAMETOOLONG;
    memset(sun, 0, sizeof *sun);
    sun->sun_family = AF_UNIX;
    memcpy(sun->sun_path, real.c_str(), real.size());
    return 0;
}

}  // namespace

int set_nonblocking(int fd)
{
    // F_SETFL replaces the whole set of status flags, so the present ones are read and kept.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    return 0;
}

int set_dscp(int fd, uint8_t dscp)
{
    if (dscp > 63)
        return EINVAL;
    // The DSCP is the upper six bits of the TOS byte: 46 becomes 184.
    int tos = dscp << 2;
    return setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) ? errno : 0;
}

bool inet_parse_active(const char *target, uint16_t default_port, struct sockaddr_in *sin)
{
    char *copy = xstrdup(target);
    char *colon = strchr(copy, ':');
    bool ok;
    memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    uint16_t port = default_port;
    if (colon) {
        *colon = 0;
        ok = parse_port(colon + 1, &port);
    } else {
        ok = default_port != 0;
    }
    ok = ok && parse_ip(copy, &sin->sin_addr);
    sin->sin_port = htons(port);
    xfree(copy);
    return ok;
}

int inet_open_active(const char *target, uint16_t default_port, struct sockaddr_in *sin, int *fdp, uint8_t dscp)
{
    *fdp = -1;
    struct sockaddr_in local;
    if (!sin)
        sin = &local;
    if (!inet_parse_active(target, default_port, sin))
        return EAFNOSUPPORT;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return errno;
    // Both settings precede connect, so the call does not block and the first packet already
    // carries the DSCP.
    int error = set_nonblocking(fd);
    if (!error)
        error = set_dscp(fd, dscp);
    if (!error) {
        error = connect(fd, (struct sockaddr *)sin, sizeof *sin) == 0 ? 0 : errno;
        if (error == EINPROGRESS)
            error = EAGAIN;
    }
    if (error && error != EAGAIN) {
        close(fd);
        return error;
    }
    *fdp = fd;
    return error;
}

int inet_open_passive(const char *target, int default_port, struct sockaddr_in *sin, uint8_t dscp)
{
    char *copy = xstrdup(target);
    char *colon = strchr(copy, ':');
    if (colon)
        *colon = 0;
    memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    uint16_t port = 0;
    bool ok = copy[0] ? parse_port(copy, &port) : default_port >= 0;
    if (!copy[0])
        port = (uint16_t)default_port;
    sin->sin_addr.s_addr = htonl(INADDR_ANY);
    // A trailing colon with nothing after it, as in "6640:", keeps the wildcard address.
    if (ok && colon && colon[1])
        ok = parse_ip(colon + 1, &sin->sin_addr);
    sin->sin_port = htons(port);
    xfree(copy);
    if (!ok)
        return -EAFNOSUPPORT;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -errno;
    int one = 1;
    int error = set_nonblocking(fd);
    // This has to precede bind; it lets a restarted listener take a port whose old connections are
    // still in TIME_WAIT.
    if (!error && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
        error = errno;
    if (!error)
        error = set_dscp(fd, dscp);
    if (!error && bind(fd, (struct sockaddr *)sin, sizeof *sin) < 0)
        error = errno;
    if (!error && listen(fd, 10) < 0)
        error = errno;
    socklen_t len = sizeof *sin;
    // With port 0 the kernel picks one at bind, so the real address is read back for the caller.
    if (!error && getsockname(fd, (struct sockaddr *)sin, &len) < 0)
        error = errno;
    if (error) {
        close(fd);
        return -error;
    }
    return fd;
}

int check_connection_completion(int fd)
{
    struct pollfd pfd = {fd, POLLOUT, 0};
    int n;
    do {
        // The zero timeout only samples the present state; nothing waits here.
        n = poll(&pfd, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    if (n == 0)
        return EAGAIN;
    if (pfd.revents & (POLLERR | POLLHUP)) {
        int error = 0;
        socklen_t len = sizeof error;
        // SO_ERROR holds the outcome of the failed connect, and reading it also clears it. A
        // hang-up with no stored error is reported as ECONNREFUSED.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
            return errno;
        return error ? error : ECONNREFUSED;
    }
    return 0;
}

int unix_open_active(const char *host_path, int *connect_status)
{
    struct sockaddr_un sun;
    int error = unix_address(host_path, &sun);
    if (error)
        return -error;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -errno;
    error = set_nonblocking(fd);
    if (!error && connect(fd, (struct sockaddr *)&sun, sizeof sun) < 0)
        error = errno == EINPROGRESS ? EAGAIN : errno;
    if (error && error != EAGAIN) {
        close(fd);
        return -error;
    }
    *connect_status = error;
    return fd;
}

int unix_open_passive(const char *host_path)
{
    struct sockaddr_un sun;
    int error = unix_address(host_path, &sun);
    if (error)
        return -error;
    hsw_host_mkdirs(host_path);
    // bind fails with EADDRINUSE if the path exists, so a socket file left by an earlier run is
    // removed first.
    unlink(sun.sun_path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -errno;
    error = set_nonblocking(fd);
    if (!error && bind(fd, (struct sockaddr *)&sun, sizeof sun) < 0)
        error = errno;
    // No client can connect before listen, so the restricted mode is in place ahead of the first
    // connection.
    if (!error && chmod(sun.sun_path, 0600) < 0)
        error = errno;
    if (!error && listen(fd, 10) < 0)
        error = errno;
    if (error) {
        close(fd);
        return -error;
    }
    return fd;
}

}  // namespace opflex
