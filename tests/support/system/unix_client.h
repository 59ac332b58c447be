// A client of the host's Unix sockets for tests: connect to one at its host
// path, read until the host closes, wait for a condition the host's threads
// make true.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

namespace unixclient {

// A connected socket of the type (SOCK_STREAM, SOCK_SEQPACKET) to the socket
// at the host path, -1 when it cannot connect.
int connect_to(const char *host_path, int type = SOCK_STREAM);

// What the host sends until it closes the connection (at most 10 s; then
// "<still open>" follows).
std::string read_all(int fd);

// Whether f() holds within 10 s, looking every step.
template <typename F>
bool eventually(F f, std::chrono::milliseconds step)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace unixclient
