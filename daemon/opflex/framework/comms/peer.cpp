/*
 * Keeps a peer alive by counted references and leads libuv's callbacks back to it. The count
 * starts at one; on_close() gives one reference back for a handle that libuv has finished with,
 * and the down() that reaches zero deletes the peer, whose destructor then releases its loop's
 * data. The get() overloads and on_close() find the peer through the data pointers of requests and
 * handles.
 */
#include "opflex/framework/comms/peer.h"

#include "opflex/framework/comms/communication_peer.h"
#include "opflex/framework/logging/logger.h"

namespace zuve {
namespace comms {
namespace internal {

std::ostream& operator<<(std::ostream& os, const Peer* p) {
    return os << "{" << static_cast<const void*>(p) << "}[" << p->refCount_
              << "];handle@" << static_cast<const void*>(&p->handle_) << ";HD:" << p->handle_.data
              << "];timer@" << static_cast<const void*>(&p->keepAliveTimer_) << ";TD:" << p->keepAliveTimer_.data;
}

Peer::Peer(bool passive, LoopSelector selector)
    : loopSelector_(selector ? selector : &Peer::uvDefaultLoop), passive_(passive) {
    // on_close() and the connect overload of get() read the peer from here. It must be stored as a
    // Peer pointer, because the cast back from void* adjusts no derived-class address.
    handle_.data = this;
    // A null loop tells the destructor that there is no loop data to release.
    handle_.loop = nullptr;
    // libuv's closed flag until uv_tcp_init: uv_is_closing answers true, so
    // no path closes a handle that was never initialised.
    handle_.flags = kUvClosedFlag;
    keepAliveTimer_.data = nullptr;
    keepAliveTimer_.loop = nullptr;
    keepAliveTimer_.flags = 0;
}

Peer::~Peer() {
    unsigned f = handle_.flags;
    OF_LOG(3) << "{" << static_cast<const void*>(this) << "}" << " flags=" << std::hex << f << " UV_CLOSING "
              << (f & 0x1) << " UV_CLOSED " << (f & 0x2) << " UV_STREAM_READING " << (f & 0x4)
              << " UV_STREAM_SHUTTING " << (f & 0x8) << " UV_STREAM_SHUT " << (f & 0x10) << " UV_STREAM_READABLE "
              << (f & 0x20) << " UV_STREAM_WRITABLE " << (f & 0x40) << " UV_STREAM_BLOCKING " << (f & 0x80)
              << " UV_STREAM_READ_PARTIAL " << (f & 0x100) << " UV_STREAM_READ_EOF " << (f & 0x200)
              << " UV_TCP_NODELAY " << (f & 0x400) << " UV_TCP_KEEPALIVE " << (f & 0x800)
              << " UV_TCP_SINGLE_ACCEPT " << (f & 0x1000) << " UV_HANDLE_IPV6 " << (f & 0x10000);
    if (handle_.loop && getLoopData()) getLoopData()->down();
}

void Peer::insert(int state) {
    OF_LOG(5) << this << " is being inserted in " << state << " ("
              << LoopData::getPSStr(static_cast<LoopData::PeerState>(state)) << ")";
    // This links the hook inside the peer itself: nothing is copied and no reference is taken.
    getLoopData()->list(state).push_back(*this);
}

void Peer::unlink() {
    OF_LOG(4) << this << " manually unlinking";
    list_base_hook::unlink();
}

void Peer::up() {
    OF_LOG(6) << this << " refcnt: " << refCount_ << " -> " << refCount_ + 1;
    ++refCount_;
}

// Going from 2 to 1 returns false; going from 1 to 0 deletes the peer and returns true, after
// which the caller must not touch it.
bool Peer::down() {
    OF_LOG(6) << this << " refcnt: " << refCount_ << " -> " << refCount_ - 1;
    if (--refCount_ > 0) return false;
    OF_LOG(7) << "deleting " << this;
    // This runs before delete because a virtual call made from ~Peer() would no longer reach the
    // derived class.
    onDelete();
    delete this;
    return true;
}

namespace {
Peer* checked(Peer* p) {
    OF_LOG(1) << "peer {" << static_cast<const void*>(p) << "} is about to have its invariants checked";
    return p;
}
}  // namespace

Peer* Peer::get(uv_write_t* req) { return checked(static_cast<Peer*>(req->data)); }
Peer* Peer::get(uv_timer_t* timer) { return checked(static_cast<Peer*>(timer->data)); }
Peer* Peer::get(uv_getaddrinfo_t* req) { return checked(static_cast<Peer*>(req->data)); }
// The peer comes from the data of the handle being connected; the request's own data is not read.
Peer* Peer::get(uv_connect_t* req) { return checked(static_cast<Peer*>(req->handle->data)); }

const char* getUvHandleType(const uv_handle_t* h) {
    // The order follows libuv's uv_handle_type, whose value is the index: 12 gives "tcp", while 17
    // lies past the table and gives "<unknown>".
    static const char* const kNames[] = {"<unknown>", "async",   "check", "fs_event", "fs_poll", "handle",
                                         "idle",      "pipe",    "poll",  "prepare",  "process", "stream",
                                         "tcp",       "timer",   "tty",   "udp",      "signal"};
    unsigned t = static_cast<unsigned>(h->type);
    return t < sizeof(kNames) / sizeof(kNames[0]) ? kNames[t] : "<unknown>";
}

const char* getUvHandleField(const uv_handle_t* h, const Peer* peer) {
    if (h == reinterpret_cast<const uv_handle_t*>(&peer->keepAliveTimer_)) return "keepAliveTimer";
    if (h == reinterpret_cast<const uv_handle_t*>(&peer->handle_)) return "TCP";
    return "???";
}

void on_close(uv_handle_t* h) {
    if (!h) {
        OF_LOG(-3) << "NULL handle";
        return;
    }
    Peer* peer = static_cast<Peer*>(h->data);
    OF_LOG(7) << peer << " down() for an on_close(" << static_cast<const void*>(h) << ") "
              << getUvHandleField(h, peer) << " handle of type " << getUvHandleType(h);
    // This must come before down(), which may delete the peer.
    peer->choked_ = true;
    // The handle is a member of the peer, so its reference can be dropped only now that libuv has
    // let go of it.
    peer->down();
}

void on_write(uv_write_t* req, int status) {
    OF_LOG(3) << "";
    // With either status the function returns before the request's peer is looked up.
    if (status == UV_ECONNRESET || status == UV_ECANCELED) {
        OF_LOG(9) << "[" << uv_err_name(status) << "] " << uv_strerror(status);
        return;
    }
    static_cast<CommunicationPeer*>(Peer::get(req))->onWrite();
}

}  // namespace internal
}  // namespace comms
}  // namespace zuve
