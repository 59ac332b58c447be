// A peer exchanging NUL-framed JSON-RPC messages over one TCP stream: it cuts
// and parses what it reads, queues and writes what is sent (one write in
// flight, through its transport), keeps the connection alive with echo
// requests and reports its state changes to its owner.
#pragma once
#include <sys/uio.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "opflex/framework/comms/peer.h"
#include "opflex/framework/comms/rpc_identifier.h"
#include "opflex/framework/comms/string_queue.h"
#include "opflex/framework/comms/transport_engine.h"
#include "opflex/framework/comms/zuve_peer.h"

namespace zuve {
namespace rpc {
class InboundMessage;
}

namespace comms {
namespace internal {

class CommunicationPeer : public Peer, virtual public ::zuve::Peer {
public:
    // Both bases are named Peer: here it is the internal one.
    typedef ::zuve::comms::internal::Peer Peer;
    typedef ::zuve::Peer::StateChangeCb StateChangeCb;
    typedef ::zuve::Peer::LoopSelector LoopSelector;
    // Bounds: one inbound message, and the queue of what is not yet written.
    static constexpr size_t kMaxFrameBytes = 16u << 20;
    static constexpr size_t kMaxSendQueueBytes = 64u << 20;
    // Nesting deeper than this in a received message is a parse error.
    static constexpr unsigned kMaxDepth = 512;
    // At most this much of a malformed message's text is logged.
    static constexpr size_t kMaxLoggedText = 256;

    CommunicationPeer(bool passive, StateChangeCb callback, void* data, LoopSelector selector);
    ~CommunicationPeer() override;

    void retry() override = 0;
    void onDelete() override;
    void destroy(bool now = false) override;
    void* getData() const override { return data_; }
    void startKeepAlive(uint64_t begin = 100, uint64_t repeat = 1250, uint64_t interval = 9000) override;
    void stopKeepAlive() override;
    void disconnect(bool now = false) override;
    int getPeerName(struct sockaddr* remoteAddress, int* len) const override;
    int getSockName(struct sockaddr* localAddress, int* len) const override;

    // Transport side.
    void readBuffer(char* buffer, size_t nread, bool canWriteJustPastTheEnd);
    int writeIOV(std::vector<iovec>& iov);
    int choke();
    int unchoke();
    void onDisconnect(bool now = false);
    // Gives the peer another transport (the old one is released).
    void setTransport(const transport::TransportEngine& engine);
    const transport::TransportEngine& transport() const { return transport_; }
    void reportState(::zuve::StateChange::To to, int error);

    // Message side.
    int write();
    ::zuve::internal::StringQueue& sendQueue() { return sendQueue_; }
    rpc::Writer& writer() { return writer_; }
    uint32_t pendingBytes_ = 0;

    // Loop side.
    void onWrite();
    int tcpInit();
    void onConnect();
    static void on_timeout(uv_timer_t* timer);

    void sendEchoReq();
    void timeout();
    void bumpLastHeard();
    rpc::InboundMessage* parseFrame();
    void readBufferZ(const char* buffer, size_t size);
    static void dumpIov(std::stringstream& out, const std::vector<iovec>& iov);
    void freshInput();

    uint64_t lastHeard() const { return lastHeard_; }
    uint64_t keepAliveInterval() const { return keepAliveInterval_; }
    uint64_t echoCounter() const { return echoCounter_; }
    size_t inputBytes() const { return inputBytes_; }

protected:
    uv_getaddrinfo_t resolveReq_;
    uv_connect_t connectReq_;
    uv_write_t writeReq_;
    uint64_t lastHeard_ = 0;

private:
    StateChangeCb stateCallback_;
    void* data_;
    rapidjson::Document inputDocument_;
    std::stringstream inputBuffer_;
    size_t inputBytes_ = 0;  // what inputBuffer_ holds
    ::zuve::internal::StringQueue sendQueue_;
    rpc::Writer writer_;
    uint64_t echoCounter_ = 0;
    uint64_t keepAliveInterval_ = 0;
    uint64_t lastTick_ = 0;  // loop time of the keep-alive's last tick (or start)
    transport::TransportEngine transport_;
    bool timerLive_ = false;
    // Counts connections, so a read stops cutting when its connection went.
    uint64_t connection_ = 0;
};

// The echo request's payload: [uv_now of the peer's loop].
class EchoGen {
public:
    explicit EchoGen(CommunicationPeer* peer) : peer_(peer) {}
    bool operator()(rpc::Writer& writer) const;

private:
    CommunicationPeer* peer_;
};

}  // namespace internal
}  // namespace comms
}  // namespace zuve
