// What a peer's transport is: a table of four callbacks (buffers for reads,
// what was read, sending the queue, a write completed) and the transport's
// per-peer data, which the peer releases when the transport is replaced,
// when its connection goes down and when it is deleted.
#pragma once
#include <cstddef>

#include <uv.h>

namespace zuve {
namespace comms {
namespace internal {
class CommunicationPeer;
}
}  // namespace comms

namespace transport {

struct Callbacks {
    uv_alloc_cb alloc_cb;
    uv_read_cb on_read;
    int (*send_cb)(comms::internal::CommunicationPeer* peer);
    void (*on_sent)(comms::internal::CommunicationPeer* peer);
};

// The table of transport T.
template <typename T>
struct Cb {
    static const Callbacks kCb;
};

class TransportEngine {
public:
    TransportEngine() = default;
    template <typename T>
    TransportEngine(T* data, void (*release)(void*)) : cb_(&Cb<T>::kCb), data_(data), release_(release) {}

    const Callbacks& cb() const { return *cb_; }
    void* data() const { return data_; }
    template <typename T>
    T* as() const {
        return static_cast<T*>(data_);
    }
    void release() {
        if (release_ && data_) release_(data_);
        data_ = nullptr;
        release_ = nullptr;
    }

private:
    const Callbacks* cb_ = nullptr;
    void* data_ = nullptr;
    void (*release_)(void*) = nullptr;
};

}  // namespace transport
}  // namespace zuve
