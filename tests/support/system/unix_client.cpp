// A client of the host's Unix sockets (unix_client.h).
#include "unix_client.h"

#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "uw/host_root.h"

namespace unixclient {

// Connects to a Unix socket by host path and reads what the peer sends until it closes. The caller
// owns the returned descriptor: read_all leaves it open, even at its deadline.
int connect_to(const char *host_path, int type)
{
    std::string path = hsw_host_path(host_path);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy includes.
    if (path.size() >= sizeof(sa.sun_path))
        return -1;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string read_all(int fd)
{
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        // The short timeout brings a silent peer back to the deadline check.
        if (poll(&p, 1, 100) != 1)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        // A read error ends the text just as end of file does.
        if (n <= 0)
            return got;
        got.append(buf, (size_t)n);
    }
    return got + "<still open>";
}

}  // namespace unixclient
