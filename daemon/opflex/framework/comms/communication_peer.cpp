/*
 * Carries messages over one TCP connection: incoming bytes are cut into JSON frames at zero bytes,
 * parsed and processed, and queued outgoing bytes are written one batch at a time. The transport's
 * callbacks sit between libuv and the peer; the plain-text set at the end of the file is the one
 * every connection starts with. onConnect() prepares the timer and transport before telling the
 * owner, and onDisconnect() undoes this and queues the peer for another attempt unless it is being
 * destroyed. Code that can be overtaken by a disconnect compares connection_ with a saved copy,
 * since the counter changes on both events.
 */
#include "opflex/framework/comms/communication_peer.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "opflex/framework/comms/istream_wrapper.h"
#include "opflex/framework/comms/message_factory.h"
#include "opflex/framework/comms/plain_text.h"
#include "opflex/framework/comms/rpc_outbound.h"
#include "opflex/framework/logging/logger.h"

namespace zuve {
namespace comms {
namespace internal {

CommunicationPeer::CommunicationPeer(bool passive, StateChangeCb callback, void* data, LoopSelector selector)
    : Peer(passive, selector),
      stateCallback_(callback),
      data_(data),
      writer_(sendQueue_),
      transport_(*transport::PlainText::getPlainTextTransport()) {
    // The libuv callbacks receive only the request and find the peer again through its data
    // pointer.
    resolveReq_.data = this;
    connectReq_.data = this;
    writeReq_.data = this;
}

CommunicationPeer::~CommunicationPeer() { transport_.release(); }

void CommunicationPeer::reportState(::zuve::StateChange::To to, int error) {
    stateCallback_(static_cast<::zuve::Peer*>(this), data_, to, error);
}

// The old transport's session is released first, because the assignment overwrites the only handle
// to it here.
void CommunicationPeer::setTransport(const transport::TransportEngine& engine) {
    transport_.release();
    transport_ = engine;
}

void CommunicationPeer::onDelete() { reportState(::zuve::StateChange::DELETE, 0); }

// ---- receiving

void CommunicationPeer::readBuffer(char* buffer, size_t nread, bool canWriteJustPastTheEnd) {
    OF_LOG(2) << "nread " << nread << " @" << static_cast<const void*>(buffer)
              << ", canWriteJustPastTheEnd = " << (canWriteJustPastTheEnd ? 1 : 0);
    if (!nread) return;
    if (canWriteJustPastTheEnd) {
        // The caller vouches for one spare byte, so the block can be terminated in place. The size
        // passed on includes that added zero.
        buffer[nread] = '\0';
        readBufferZ(buffer, nread + 1);
        return;
    }
    uint64_t connection = connection_;
    // The block fills its buffer, so a terminator has no room. The last byte is set aside and its
    // place used for the zero: "abc" in three bytes is handled as "ab" and then "c".
    char last[2] = {buffer[nread - 1], '\0'};
    if (nread > 1) {
        buffer[nread - 1] = '\0';
        readBufferZ(buffer, nread);
        // If processing the first part ended the connection, the byte set aside belongs to the old
        // one and must not enter the new input.
        if (connection != connection_) return;
    }
    readBufferZ(last, 2);
}

// Splits a block into frames at its zero bytes; size includes the terminator added by
// readBuffer(). For the received bytes {} 0 [ the size is 5: the first piece takes 3 and completes
// a frame, the second takes the remaining 2 and waits in inputBuffer_ for more data.
void CommunicationPeer::readBufferZ(const char* buffer, size_t size) {
    OF_LOG(2) << "nread=" << size << " first " << std::strlen(buffer) + 1 << " bytes at @"
              << static_cast<const void*>(buffer) << ": (" << buffer << ")";
    uint64_t connection = connection_;
    while (size > 1) {
        size_t piece = std::strlen(buffer);
        inputBuffer_.write(buffer, static_cast<std::streamsize>(piece));
        inputBytes_ += piece;
        size_t chunk = piece + 1;
        size -= chunk;
        OF_LOG(2) << "nread=" << size << " chunk_size=" << chunk;
        // Checked before the frame is known to be complete, so a sender that never ends its
        // message cannot make the buffer grow without bound.
        if (inputBytes_ > kMaxFrameBytes) {
            OF_LOG(11) << this << " inbound message longer than " << kMaxFrameBytes << " bytes, disconnecting";
            freshInput();
            reportState(::zuve::StateChange::FAILURE, UV_EMSGSIZE);
            onDisconnect(false);
            return;
        }
        // The piece ended at the added terminator rather than at a received zero, so the frame is
        // still incomplete and stays buffered.
        if (!size) return;
        OF_LOG(3) << "got: " << chunk;
        rpc::InboundMessage* msg = parseFrame();
        if (msg) {
            // An exception must not travel up through libuv, which called this code from C. A
            // message that fails is dropped and the connection goes on.
            try {
                msg->process();
            } catch (const std::exception& e) {
                OF_LOG(11) << this << " processing an inbound message failed: " << e.what();
            }
            delete msg;
        } else {
            OF_LOG(11) << "skipping inbound message";
        }
        // The connection went down while the message was processed: the
        // rest of this block belonged to it.
        if (connection != connection_) return;
        buffer += chunk;
    }
}

namespace {

// Builds the document from the reader's events, refusing deep nesting.
struct DepthLimit {
    rapidjson::Document& d;
    unsigned depth;
    bool Null() { return d.Null(); }
    bool Bool(bool b) { return d.Bool(b); }
    bool Int(int i) { return d.Int(i); }
    bool Uint(unsigned u) { return d.Uint(u); }
    bool Int64(int64_t i) { return d.Int64(i); }
    bool Uint64(uint64_t u) { return d.Uint64(u); }
    bool Double(double v) { return d.Double(v); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return d.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return d.String(s, n, copy); }
    // Counted before the test, so kMaxDepth levels pass and the next one returns false, which
    // makes the reader stop with an error. Objects and arrays share the one counter.
    bool StartObject() { return ++depth <= CommunicationPeer::kMaxDepth && d.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return d.Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType n) { --depth; return d.EndObject(n); }
    bool StartArray() { return ++depth <= CommunicationPeer::kMaxDepth && d.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { --depth; return d.EndArray(n); }
};

// The generator that Document::Populate() calls. The reader's events pass through DepthLimit into
// the document, and the result is kept so that parseFrame() can log the error and its offset.
struct ParseText {
    std::istream& text;
    rapidjson::ParseResult result;
    bool operator()(rapidjson::Document& d) {
        wrapper::IStreamWrapper in(text);
        rapidjson::Reader reader;
        DepthLimit h{d, 0};
        // The iterative parser keeps its state on the heap, so nested input does not use up the
        // call stack.
        result = reader.Parse<rapidjson::kParseIterativeFlag>(in, h);
        return !result.IsError();
    }
};

}  // namespace

// Turns the buffered text into a message and empties the buffer for the next frame. The caller
// owns the returned message and must delete it.
rpc::InboundMessage* CommunicationPeer::parseFrame() {
    if (opflex::logging::OFLogHandler::getHandler().shouldEmit(2)) {
        std::string text = inputBuffer_.str();
        OF_LOG(2) << this << " About to parse: (" << text << ") from " << text.size() << " bytes at "
                  << static_cast<const void*>(text.c_str());
    }
    bumpLastHeard();
    // An empty frame, such as two zero bytes in a row, still counts as a sign of life but yields
    // no message.
    if (!inputBytes_) return nullptr;
    // The document holds one message at a time: its memory goes with it.
    inputDocument_.SetNull();
    // The value is set to null first because it may point into the memory released here.
    inputDocument_.GetAllocator().Clear();
    ParseText parse{inputBuffer_, rapidjson::ParseResult()};
    inputDocument_.Populate(parse);
    if (parse.result.IsError()) {
        // After a parse error the message factory is given a null document instead of a partial
        // one.
        inputDocument_.SetNull();
        unsigned code = parse.result.Code();
        OF_LOG(11) << "Error: " << (code > 17 ? "Unknown error." : rapidjson::GetParseError_En(parse.result.Code()))
                   << " at offset " << parse.result.Offset() << " of message: ("
                   << inputBuffer_.str().substr(0, kMaxLoggedText) << (inputBytes_ > kMaxLoggedText ? "..." : "")
                   << ")";
    }
    // The message is made from inputDocument_. readBufferZ() processes and deletes it before the
    // next frame clears that document.
    rpc::InboundMessage* msg =
        rpc::MessageFactory::getInboundMessage(*static_cast<::zuve::Peer*>(this), inputDocument_);
    // Only now, because the error log above still quotes the buffered text.
    freshInput();
    return msg;
}

// A new, empty stream: the text and any error state of the old one go.
void CommunicationPeer::freshInput() {
    std::stringstream().swap(inputBuffer_);
    inputBytes_ = 0;
}

// ---- sending

int CommunicationPeer::write() {
    // There is a single writeReq_, so only one write may be under way; a nonzero pendingBytes_
    // marks it. Anything queued meanwhile is picked up by onWrite().
    if (pendingBytes_ == 0) return transport_.cb().send_cb(this);
    OF_LOG(4) << this << "Waiting for " << pendingBytes_ << " bytes to flush";
    return 0;
}

int CommunicationPeer::writeIOV(std::vector<iovec>& iov) {
    OF_LOG(3) << this << " IOVEC of size " << iov.size();
    static_assert(sizeof(uv_buf_t) == sizeof(iovec), "uv_buf_t is an iovec");
    // libuv copies the array of buffer descriptors but not the bytes they point to. The vector may
    // go after this call, while the queued bytes must stay in place until the write completes.
    int rc = uv_write(&writeReq_, reinterpret_cast<uv_stream_t*>(&handle_), reinterpret_cast<uv_buf_t*>(iov.data()),
                      static_cast<unsigned>(iov.size()), &on_write);
    if (rc < 0) {
        OF_LOG(11) << this << "uv_write: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
        reportState(::zuve::StateChange::FAILURE, rc);
        // Closes the connection as well, so a caller that sees a negative result has nothing left
        // to tear down.
        onDisconnect(false);
        return rc;
    }
    return 0;
}

void CommunicationPeer::onWrite() {
    OF_LOG(3) << this << " Write completed for " << pendingBytes_ << " bytes";
    // on_sent needs pendingBytes_ to know how much to remove, so it runs before the reset. If 100
    // bytes were in flight and 40 were added since, 100 are consumed and write() sends the 40.
    transport_.cb().on_sent(this);
    pendingBytes_ = 0;
    write();
}

void CommunicationPeer::dumpIov(std::stringstream& out, const std::vector<iovec>& iov) {
    for (size_t i = 0; i < iov.size(); ++i) {
        out << "\n IOV " << i << ": " << iov[i].iov_base << "+" << iov[i].iov_len;
        out.write(static_cast<const char*>(iov[i].iov_base), static_cast<std::streamsize>(iov[i].iov_len));
    }
}

// ---- choking

int CommunicationPeer::choke() {
    // Stops reading, so that unread data stays in the kernel and TCP slows the sender down. The
    // flag changes only on success.
    OF_LOG(4) << this;
    if (choked_) {
        OF_LOG(10) << this << " already choked";
        return 0;
    }
    int rc = uv_read_stop(reinterpret_cast<uv_stream_t*>(&handle_));
    if (rc < 0) {
        OF_LOG(10) << "uv_read_stop: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
        reportState(::zuve::StateChange::FAILURE, rc);
        onDisconnect(false);
        return rc;
    }
    choked_ = true;
    return 0;
}

int CommunicationPeer::unchoke() {
    OF_LOG(4) << this;
    if (!choked_) {
        OF_LOG(10) << this << " already unchoked";
        return 0;
    }
    // The callbacks are taken from the transport in place at this moment, and the transport then
    // decides how buffers are allocated and input is treated.
    int rc = uv_read_start(reinterpret_cast<uv_stream_t*>(&handle_), transport_.cb().alloc_cb,
                           transport_.cb().on_read);
    if (rc < 0) {
        OF_LOG(10) << "uv_read_start: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
        reportState(::zuve::StateChange::FAILURE, rc);
        onDisconnect(false);
        return rc;
    }
    choked_ = false;
    return 0;
}

// ---- connection set-up

int CommunicationPeer::tcpInit() {
    int rc = uv_tcp_init(getUvLoop(), &handle_);
    if (rc < 0) {
        OF_LOG(10) << "uv_tcp_init: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
        return rc;
    }
    // Failing to set keep-alive (first probe after 60 seconds idle) or no-delay is logged but does
    // not stop the connection; only uv_tcp_init() can make this function fail.
    if ((rc = uv_tcp_keepalive(&handle_, 1, 60)) < 0) {
        OF_LOG(10) << "uv_tcp_keepalive: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
    }
    if ((rc = uv_tcp_nodelay(&handle_, 1)) < 0) {
        OF_LOG(10) << "uv_tcp_nodelay: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
    }
    return 0;
}

void CommunicationPeer::onConnect() {
    keepAliveTimer_.data = this;
    connected_ = true;
    // Together with the increment in onDisconnect() this gives every connected and every
    // disconnected period its own number.
    ++connection_;
    OF_LOG(7) << this << " up() for a timer init";
    // The timer is embedded in the peer, so the peer must live until the timer handle has been
    // closed.
    up();
    uv_timer_init(getUvLoop(), &keepAliveTimer_);
    timerLive_ = true;
    // An unreferenced timer does not by itself keep the loop running.
    uv_unref(reinterpret_cast<uv_handle_t*>(&keepAliveTimer_));
    // Each connection starts in plain text (its owner may attach TLS now);
    // the previous connection's transport session goes here.
    setTransport(*transport::PlainText::getPlainTextTransport());
    // The owner is told only when timer and transport are ready, so its callback can start the
    // keep-alive or replace the transport.
    reportState(::zuve::StateChange::CONNECT, 0);
    // Sends what is queued by now, including messages added in the CONNECT callback.
    write();
}

// ---- keep-alive

void CommunicationPeer::startKeepAlive(uint64_t begin, uint64_t repeat, uint64_t interval) {
    OF_LOG(7) << this << " interval=" << interval << " begin=" << begin << " repeat=" << repeat;
    if (!connected_) return;  // the timer exists only while connected
    sendEchoReq();
    // Silence is measured from this moment, not from whatever was heard before keep-alive began.
    bumpLastHeard();
    keepAliveInterval_ = interval;
    // Gives the first tick a starting point for the gap that timeout() measures.
    lastTick_ = uv_now(getUvLoop());
    uv_timer_start(&keepAliveTimer_, &on_timeout, begin, repeat);
}

void CommunicationPeer::stopKeepAlive() {
    OF_LOG(7) << this;
    if (timerLive_) uv_timer_stop(&keepAliveTimer_);
    // Zero stands for no keep-alive; onDisconnect() tests it.
    keepAliveInterval_ = 0;
}

void CommunicationPeer::on_timeout(uv_timer_t* timer) {
    OF_LOG(2) << "";
    static_cast<CommunicationPeer*>(Peer::get(timer))->timeout();
}

// Chooses by how long nothing was heard. With an interval of 8000 ms, silence of up to 1000 ms is
// left alone, more than that brings an echo request, and more than 64000 ms ends the connection.
void CommunicationPeer::timeout() {
    uint64_t now = uv_now(getUvLoop());
    uint64_t rtt = now - lastHeard_;
    OF_LOG(3) << this << " refcnt: " << refCount_ << " lastHeard_: " << lastHeard_ << " now(): " << now
              << " rtt >= " << rtt << " keepAliveInterval_: " << keepAliveInterval_
              << " handle_.flags: " << reinterpret_cast<const void*>(static_cast<uintptr_t>(handle_.flags));
    // Only the basic reference is left, so no open handle holds the peer and there is no
    // connection to check.
    if (refCount_ == 1) {
        OF_LOG(4) << this << " Already closing";
        return;
    }
    // A tick that comes after the whole teardown time finds this loop, not
    // the remote party, silent (the process was stopped, or its clock
    // jumped): timers run before the loop reads its sockets, so answers may
    // be waiting unread. The silence is counted afresh from here.
    uint64_t sinceTick = now - lastTick_;
    lastTick_ = now;
    // With an interval of 8000 ms this applies when more than 64000 ms lie between two ticks. The
    // new echo request gives the remote party something to answer.
    if (sinceTick > (keepAliveInterval_ << 3)) {
        OF_LOG(8) << this << " keep-alive tick " << sinceTick << " ms after the last: counting the silence afresh";
        bumpLastHeard();
        sendEchoReq();
        return;
    }
    if (rtt <= (keepAliveInterval_ >> 3)) {
        OF_LOG(3) << this << " still waiting";
        return;
    }
    if (rtt > (keepAliveInterval_ << 3)) {
        OF_LOG(10) << this << " tearing down the connection upon timeout";
        onDisconnect(false);
        return;
    }
    OF_LOG(3) << this << " sending a ping for keep-alive";
    sendEchoReq();
}

// Uses the loop's cached time, the same clock that timeout() compares against.
void CommunicationPeer::bumpLastHeard() {
    uint64_t now = uv_now(getUvLoop());
    OF_LOG(3) << this << " " << lastHeard_ << " -> " << now;
    lastHeard_ = now;
}

void CommunicationPeer::sendEchoReq() {
    // The counter is advanced with each request, so successive echoes carry different numbers.
    rpc::OutReq<&rpc::method::echo> req(*static_cast<::zuve::Peer*>(this), EchoGen(this), echoCounter_++);
    req.send();
}

bool EchoGen::operator()(rpc::Writer& writer) const {
    writer.StartArray();
    // The only parameter of the echo is the loop's time in milliseconds when the request is
    // written.
    writer.Uint64(uv_now(peer_->getUvLoop()));
    writer.EndArray();
    return true;
}

// ---- tear-down

void CommunicationPeer::onDisconnect(bool now) {
    OF_LOG(7) << this << " connected_ = " << (connected_ ? 1 : 0) << " now = " << (now ? 1 : 0);
    // The TCP handle is closed even if no connection was ever established, which covers failures
    // during set-up. The check keeps repeated calls from closing it twice.
    if (!tcpClosing()) {
        OF_LOG(6) << this << " issuing close for tcp handle";
        OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&handle_" << "=" << static_cast<const void*>(&handle_) << ", "
                  << "on_close" << "=" << reinterpret_cast<const void*>(&on_close) << ")";
        uv_close(reinterpret_cast<uv_handle_t*>(&handle_), &on_close);
    }
    // Runs once per connection, as connected_ is cleared inside. A failed attempt that never
    // connected therefore reports no DISCONNECT.
    if (connected_) {
        freshInput();
        // Unsent messages are discarded with the connection and are not carried over to the next
        // one.
        sendQueue_.clear();
        pendingBytes_ = 0;
        connected_ = false;
        // Tells readBuffer() and readBufferZ(), which may be further up the call stack, to drop
        // the rest of their block.
        ++connection_;
        if (keepAliveInterval_ != 0) stopKeepAlive();
        if (timerLive_ && !uv_is_closing(reinterpret_cast<uv_handle_t*>(&keepAliveTimer_))) {
            OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&keepAliveTimer_" << "="
                      << static_cast<const void*>(&keepAliveTimer_) << ", " << "on_close" << "="
                      << reinterpret_cast<const void*>(&on_close) << ")";
            uv_close(reinterpret_cast<uv_handle_t*>(&keepAliveTimer_), &on_close);
        }
        reportState(::zuve::StateChange::DISCONNECT, 0);
    }
    // Leaves its present queue in either case, but only a peer that is not being destroyed enters
    // the retry queue below.
    unlink();
    if (destroying_) {
        OF_LOG(6) << this << " already destroying";
        return;
    }
    OF_LOG(6) << this << " active => retry queue";
    insert(LoopData::RETRY_TO_CONNECT);
}

void CommunicationPeer::disconnect(bool now) { onDisconnect(now); }

void CommunicationPeer::destroy(bool now) {
    OF_LOG(7) << this;
    // Set before the teardown, because onDisconnect() reads it to decide against another attempt.
    destroying_ = true;
    onDisconnect(now);
}

int CommunicationPeer::getPeerName(struct sockaddr* remoteAddress, int* len) const {
    return uv_tcp_getpeername(&handle_, remoteAddress, len);
}

int CommunicationPeer::getSockName(struct sockaddr* localAddress, int* len) const {
    return uv_tcp_getsockname(&handle_, localAddress, len);
}

}  // namespace internal
}  // namespace comms

// ---- the plain-text transport

namespace transport {

using comms::internal::CommunicationPeer;

namespace {

void plainAlloc(uv_handle_t* h, size_t suggested, uv_buf_t* buf) {
    OF_LOG(3) << static_cast<CommunicationPeer*>(static_cast<comms::internal::Peer*>(h->data))
              << " suggested size = " << suggested << " allocation size = " << (suggested > 4096 ? suggested : 4096);
    buf->base = static_cast<char*>(std::malloc(suggested));
    // If the allocation fails, a length of 0 makes libuv call the read callback with UV_ENOBUFS,
    // which closes the connection there.
    buf->len = buf->base ? suggested : 0;
}

void plainOnRead(uv_stream_t* s, ssize_t nread, const uv_buf_t* buf) {
    CommunicationPeer* peer = static_cast<CommunicationPeer*>(static_cast<comms::internal::Peer*>(s->data));
    OF_LOG(3) << peer;
    // End of stream arrives here too, as the negative code UV_EOF.
    if (nread < 0) {
        OF_LOG(6) << peer << " nread = " << nread << " [" << uv_err_name(static_cast<int>(nread)) << "] "
                  << uv_strerror(static_cast<int>(nread)) << " => closing";
        peer->onDisconnect(false);
    } else if (nread > 0) {
        OF_LOG(3) << peer << " nread " << nread << " into buffer of size " << buf->len;
        // A read that did not fill the buffer leaves at least one byte free for the terminator; a
        // full one takes the split path in readBuffer().
        peer->readBuffer(buf->base, static_cast<size_t>(nread), static_cast<size_t>(nread) < buf->len);
    }
    // Reached on each path, also when nread is 0 or the allocation failed; free() accepts null.
    std::free(buf->base);
}

int plainSend(CommunicationPeer* peer) {
    OF_LOG(3) << peer;
    // Fixes the size of this batch. Bytes queued later are not part of it, and 0 leaves the peer
    // idle so that the next write() starts at once.
    peer->pendingBytes_ = static_cast<uint32_t>(peer->sendQueue().size());
    if (!peer->pendingBytes_) {
        OF_LOG(5) << "Nothing left to be sent!";
        return 0;
    }
    std::vector<iovec> iov;
    peer->sendQueue().pieces(iov);
    return peer->writeIOV(iov);
}

void plainSent(CommunicationPeer* peer) {
    OF_LOG(4) << peer;
    // Removes exactly the batch that plainSend() measured, leaving later additions in the queue.
    peer->sendQueue().consume(peer->pendingBytes_);
}

}  // namespace

// The order is allocate, read, send, sent; unchoke(), write() and onWrite() reach these functions
// through transport_.cb().
template <>
const Callbacks Cb<PlainText>::kCb = {&plainAlloc, &plainOnRead, &plainSend, &plainSent};

namespace {
// One constant engine without a session serves as the pattern from which peers set their own
// transport_.
const TransportEngine PlainTextCookieCutterEngine(static_cast<PlainText*>(nullptr), nullptr);
}  // namespace

const TransportEngine* PlainText::getPlainTextTransport() { return &PlainTextCookieCutterEngine; }

}  // namespace transport
}  // namespace zuve
