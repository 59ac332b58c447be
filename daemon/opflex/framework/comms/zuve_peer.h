// The face of a JSON-RPC peer that its owner holds, the state changes it
// reports to the owner's callback, and how a peer is made.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include <uv.h>

namespace zuve {

namespace StateChange {
enum To {
    CONNECT = 0,
    DISCONNECT = 1,
    FAILURE = 2,
    TRANSPORT_FAILURE = 3,
    DELETE = 4,
};
}  // namespace StateChange

class Peer {
public:
    // Called on the peer's loop with the peer, the owner's data, the change
    // and a (negative libuv or transport) error, 0 for CONNECT/DISCONNECT/DELETE.
    typedef void (*StateChangeCb)(Peer* peer, void* data, StateChange::To stateChange, int error);
    // The loop a peer runs on, chosen from the owner's data.
    typedef uv_loop_t* (*LoopSelector)(void* data);

    virtual void disconnect(bool now = false) = 0;
    virtual void destroy(bool now = false) = 0;
    virtual void* getData() const = 0;
    virtual int getPeerName(struct sockaddr* remoteAddress, int* len) const = 0;
    virtual int getSockName(struct sockaddr* localAddress, int* len) const = 0;
    virtual void startKeepAlive(uint64_t begin = 100, uint64_t repeat = 1250, uint64_t interval = 9000) = 0;
    virtual void stopKeepAlive() = 0;

    // An active peer that resolves host and connects to service (a port as
    // text), queued for resolution on the loop that selector picks for data
    // (the default loop when null). Null when memory is short. Call it on
    // that loop's thread.
    static Peer* create(const std::string& host, const std::string& service, StateChangeCb connectionHandler,
                        void* data = nullptr, LoopSelector selector = nullptr);

protected:
    ~Peer() = default;
};

// Attaches loop data to loop (0, or -12 without memory) and takes its peers
// and handles down (the loop's run returns once all are closed).
int initLoop(uv_loop_t* loop);
void finiLoop(uv_loop_t* loop);

}  // namespace zuve
