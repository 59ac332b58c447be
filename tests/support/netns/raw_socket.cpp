// A packet socket on one interface (raw_socket.h).
#include "raw_socket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace netns {

raw_socket::raw_socket(const std::string &dev)
{
    // Protocol 0 until the bind: with a protocol the socket would take
    // every interface's frames until it is bound to this one.
    fd_ = socket(AF_PACKET, SOCK_RAW, 0);
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = (int)if_nametoindex(dev.c_str());
    if (fd_ >= 0 && (a.sll_ifindex == 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)) {
        close(fd_);
        fd_ = -1;
    }
}

raw_socket::~raw_socket()
{
    if (fd_ >= 0)
        close(fd_);
}

bool raw_socket::send(const uint8_t *frame, size_t n) const
{
    return ::send(fd_, frame, n, 0) == (ssize_t)n;
}

std::vector<uint8_t> raw_socket::next(int ms, const std::function<bool(const uint8_t *, size_t)> &match) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t buf[2048];
    for (;;) {
        int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return {};
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        sockaddr_ll from{};
        socklen_t fl = sizeof(from);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 14 || from.sll_pkttype == PACKET_OUTGOING)
            continue;
        if (match(buf, (size_t)n))
            return std::vector<uint8_t>(buf, buf + n);
    }
}

}  // namespace netns
