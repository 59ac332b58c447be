// A packet socket bound to one interface of the calling thread's namespace:
// sends whole frames and waits, with a deadline, for the next received frame
// a test looks for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace netns {

class raw_socket {
public:
    // Bound to dev; fd() is -1 when the socket cannot be made or bound.
    explicit raw_socket(const std::string &dev);
    ~raw_socket();
    raw_socket(const raw_socket &) = delete;
    raw_socket &operator=(const raw_socket &) = delete;

    int fd() const { return fd_; }
    // True when the whole frame went out.
    bool send(const uint8_t *frame, size_t n) const;
    bool send(const std::vector<uint8_t> &frame) const { return send(frame.data(), frame.size()); }
    // The next frame of at least 14 bytes received on the interface (not one
    // sent from it) for which match holds, within ms; empty when none came.
    std::vector<uint8_t> next(int ms, const std::function<bool(const uint8_t *, size_t)> &match) const;

private:
    int fd_ = -1;
};

}  // namespace netns
