/*
 * Drives an outgoing connection through libuv callbacks on the peer's loop. retry() starts a name
 * resolution, on_resolved() makes the socket and issues the first connect, and
 * on_active_connection() either establishes the peer or moves on to the next address. When an
 * attempt ends without a connection, the peer goes back to the RETRY_TO_CONNECT queue unless it is
 * being destroyed. One reference accompanies each attempt: it is taken for the resolution and then
 * passes to the TCP handle. The steps share the address list in resolved_ and the position in it,
 * nextAddress_.
 */
#include "opflex/framework/comms/active_peer.h"

#include <new>

#include "opflex/framework/logging/logger.h"

namespace zuve {

using comms::internal::ActivePeer;

// Only creates the peer and queues it; no resolution starts here. Returns null when memory runs
// out, in which case the connection handler is not called.
zuve::Peer* zuve::Peer::create(const std::string& host, const std::string& service, StateChangeCb connectionHandler,
                               void* data, LoopSelector selector) {
    OF_LOG(9) << host << ":" << service;
    ActivePeer* peer = new (std::nothrow) ActivePeer(host, service, connectionHandler, data, selector);
    if (!peer) {
        OF_LOG(10) << ": out of memory, dropping new peer on the floor";
        return nullptr;
    }
    OF_LOG(7) << static_cast<comms::internal::Peer*>(peer) << " queued up for resolution";
    peer->insert(comms::internal::Peer::LoopData::QUEUED_FOR_RESOLUTION);
    return peer;
}

namespace comms {
namespace internal {

ActivePeer::ActivePeer(const std::string& hostname, const std::string& service, StateChangeCb callback, void* data,
                       LoopSelector selector)
    : CommunicationPeer(false, callback, data, selector), hostname_(hostname), service_(service) {
    // The loop is chosen before the peer is counted on it with up(). retry() moves that count if
    // the selector later picks another loop.
    handle_.loop = loopSelector_(data);
    getLoopData()->up();
}

ActivePeer::~ActivePeer() { releaseResolved(); }

// nextAddress_ points into the list owned by resolved_, so both are cleared together. Clearing
// them also makes a repeated call harmless.
void ActivePeer::releaseResolved() {
    if (resolved_) uv_freeaddrinfo(resolved_);
    resolved_ = nullptr;
    nextAddress_ = nullptr;
}

// libuv does not allow a second uv_close() on a handle that is already closing, hence the check.
void ActivePeer::closeTcp() {
    if (tcpClosing()) return;
    OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&peer->handle_" << "=" << static_cast<const void*>(&handle_) << ", "
              << "on_close" << "=" << reinterpret_cast<const void*>(&on_close) << ")";
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_), &on_close);
}

// Starts one fresh attempt, from name resolution on. It reuses the peer's single resolve request
// and TCP handle, so nothing from an earlier attempt may still be using them.
void ActivePeer::retry() {
    if (destroying_) {
        OF_LOG(9) << this << "Not retrying because of pending destroy";
        return;
    }
    // More than the one basic reference means that something earlier, such as a handle that is
    // still closing, has not finished. The peer goes back into the queue and is tried again later.
    if (refCount_ != 1) {
        OF_LOG(9) << this << " has to wait for reference count to fall to 1 before retrying";
        insert(LoopData::RETRY_TO_CONNECT);
        return;
    }
    // The selector is asked anew for each attempt. The count is taken off the old loop before
    // handle_.loop changes and added to the new one afterwards, because getLoopData() is called
    // for the loop then current.
    uv_loop_t* loop = loopSelector_(getData());
    if (loop != getUvLoop()) {
        getLoopData()->down();
        handle_.loop = loop;
        getLoopData()->up();
    }
    struct addrinfo hints = {};
    // Both IPv4 and IPv6 addresses are wanted; connect_to_next_address() copes with a list that
    // mixes them.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    int rc = uv_getaddrinfo(getUvLoop(), &resolveReq_, &on_resolved, hostname_.c_str(), service_.c_str(), &hints);
    if (rc == 0) {
        OF_LOG(7) << this << " up() for a pending getaddrinfo()";
        // Keeps the peer alive until on_resolved() runs. If a socket is then made, this reference
        // becomes the handle's; otherwise on_resolved() drops it.
        up();
        insert(LoopData::RESOLVING_OR_CONNECTING);
        return;
    }
    OF_LOG(10) << "uv_getaddrinfo: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
    // No callback is pending after an immediate failure and no reference was taken, so the peer
    // can be queued again directly.
    reportState(StateChange::FAILURE, rc);
    insert(LoopData::RETRY_TO_CONNECT);
}

void ActivePeer::on_resolved(uv_getaddrinfo_t* req, int status, struct addrinfo* result) {
    OF_LOG(6) << "";
    ActivePeer* peer = static_cast<ActivePeer*>(Peer::get(req));
    if (peer->destroying_) {
        OF_LOG(9) << static_cast<Peer*>(peer) << " peer is being destroyed. down() it";
        // The result may be null after a failed lookup; uv_freeaddrinfo() accepts that.
        uv_freeaddrinfo(result);
        peer->down();
        return;
    }
    if (status < 0) {
        OF_LOG(10) << "getaddrinfo callback error: [" << uv_err_name(status) << "] " << uv_strerror(status);
        uv_freeaddrinfo(result);
        peer->down();
        retry_later(peer);
        return;
    }
    debug_resolution_entries(result);
    if (peer->tcpInit() < 0) {
        uv_freeaddrinfo(result);
        // There is no open handle whose close could drop the attempt's reference, so it is dropped
        // here.
        peer->down();
        retry_later(peer);
        return;
    }
    // From here on the peer owns the list. It is freed when its last address has been used, or by
    // releaseResolved().
    peer->resolved_ = result;
    peer->nextAddress_ = result;
    int rc = connect_to_next_address(peer, true);
    if (rc < 0) {
        OF_LOG(10) << "connect_to_next_address: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
        // The list is already freed at this point; the open socket remains, and its close ends the
        // attempt.
        peer->closeTcp();
        retry_later(peer);
        return;
    }
    OF_LOG(7) << static_cast<Peer*>(peer) << " waiting for connection completion";
}

// Tries addresses from nextAddress_ on until libuv accepts a connect request. Zero means that the
// attempt goes on, either with a connect under way or with the socket being closed to be made
// again. A negative result means that no address is left and the list is freed; the caller must
// then close the handle.
int ActivePeer::connect_to_next_address(ActivePeer* peer, bool swapStackOnError) {
    OF_LOG(7) << static_cast<Peer*>(peer);
    struct addrinfo* ai = peer->nextAddress_;
    debug_address(ai, 0);
    // Returned as it stands when the list was already used up on entry.
    int rc = UV_EAI_FAIL;
    while (ai) {
        rc = uv_tcp_connect(&peer->connectReq_, &peer->handle_, ai->ai_addr, &on_active_connection);
        if (rc == 0) {
            // Stored before the callback can run, so that a refused connection continues with the
            // following address. After the last one the list is no longer needed and goes at once.
            peer->nextAddress_ = ai->ai_next;
            if (!peer->nextAddress_) {
                uv_freeaddrinfo(peer->resolved_);
                peer->resolved_ = nullptr;
            }
            OF_LOG(7) << static_cast<Peer*>(peer) << " issued a connect request";
            return 0;
        }
        OF_LOG(9) << "uv_tcp_connect: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
        // These errors can mean that the socket, not the address, is the obstacle, for example an
        // IPv4 socket left from the previous entry when the next is IPv6. Since a socket cannot
        // change its family, it is closed and made again.
        if (swapStackOnError && (rc == UV_EINVAL || rc == UV_EPROTOTYPE || rc == UV_EPROTONOSUPPORT ||
                                 rc == -96 /* EPFNOSUPPORT */ || rc == UV_EAFNOSUPPORT || rc == UV_ECONNABORTED)) {
            OF_LOG(9) << "destroying socket and retrying";
            if (!peer->tcpClosing()) {
                OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&peer->handle_" << "="
                          << static_cast<const void*>(&peer->handle_) << ", " << "swap_stack_on_close" << "="
                          << reinterpret_cast<const void*>(&swap_stack_on_close) << ")";
                uv_close(reinterpret_cast<uv_handle_t*>(&peer->handle_), &swap_stack_on_close);
            }
            // The same address is kept, to be tried once more on the new socket.
            peer->nextAddress_ = ai;
            return 0;
        }
        // Any other error, on either path: the next address.
        ai = ai->ai_next;
        peer->nextAddress_ = ai;
        debug_address(ai, 0);
    }
    peer->nextAddress_ = nullptr;
    if (peer->resolved_) uv_freeaddrinfo(peer->resolved_);
    peer->resolved_ = nullptr;
    OF_LOG(7) << static_cast<Peer*>(peer) << " unable to issue a(nother) connect request";
    return rc;
}

// Continues the attempt once the old socket is closed. Unlike the ordinary close path it keeps the
// handle's reference, because the new socket takes it over; only the paths that give up here call
// down().
void ActivePeer::swap_stack_on_close(uv_handle_t* h) {
    ActivePeer* peer = static_cast<ActivePeer*>(static_cast<Peer*>(h->data));
    OF_LOG(7) << static_cast<Peer*>(peer);
    if (peer->destroying_) {
        // Destroyed while the socket was being made again: the attempt ends
        // here, and the handle's reference with it.
        peer->releaseResolved();
        peer->down();
        return;
    }
    if (peer->tcpInit() < 0) {
        peer->releaseResolved();
        peer->down();
        retry_later(peer);
        return;
    }
    // False, so that an address which fails the same way on a fresh socket is passed over. With
    // true, one unusable address could have the socket closed and remade endlessly.
    int rc = connect_to_next_address(peer, false);
    if (rc == 0) return;
    OF_LOG(10) << "connect_to_next_address: [" << uv_err_name(rc) << "] " << uv_strerror(rc);
    peer->closeTcp();
    retry_later(peer);
}

// Ends or continues an attempt once libuv knows the outcome of the connect.
void ActivePeer::on_active_connection(uv_connect_t* req, int status) {
    ActivePeer* peer = static_cast<ActivePeer*>(Peer::get(req));
    // A connect is cancelled when its handle is closed. Closing is thus already under way, so this
    // only frees the list and reports the failure.
    if (status == UV_ECANCELED) {
        OF_LOG(7) << static_cast<Peer*>(peer) << " has had a connection attempt canceled";
        peer->releaseResolved();
        peer->reportState(StateChange::FAILURE, UV_ECANCELED);
        return;
    }
    OF_LOG(7) << static_cast<Peer*>(peer);
    if (peer->destroying_) {
        // Completed for a peer being destroyed: close the handle, whose
        // close drops the last references.
        OF_LOG(9) << static_cast<Peer*>(peer) << " peer is being destroyed. down() it" << " NOT!";
        peer->releaseResolved();
        peer->closeTcp();
        return;
    }
    if (status < 0) {
        OF_LOG(10) << "connect: [" << uv_err_name(status) << "] " << uv_strerror(status);
        // With two addresses that both refuse, the first failure issues a connect to the second
        // and returns. The second failure finds the list used up, gets UV_EAI_FAIL back, and that
        // code is what the state callback sees.
        int rc = connect_to_next_address(peer, true);
        if (rc == 0) return;
        OF_LOG(10) << static_cast<Peer*>(peer) << "connect: no more resolved addresses";
        peer->reportState(StateChange::FAILURE, rc);
        peer->closeTcp();
        retry_later(peer);
        return;
    }
    peer->releaseResolved();
    // A failed unchoke() has already reported the failure and closed the handle through
    // onDisconnect().
    if (peer->unchoke() < 0) {
        retry_later(peer);
        return;
    }
    // Out of the queue for attempts in progress before entering ESTABLISHED. onConnect() comes
    // last because it calls the owner, who should find the peer already in its new queue.
    peer->unlink();
    peer->insert(LoopData::ESTABLISHED);
    peer->onConnect();
}

// Moves the peer from its present queue to the retry queue. A peer being destroyed is left out, so
// no new attempt begins for it.
void ActivePeer::retry_later(ActivePeer* peer) {
    if (peer->destroying_) {
        OF_LOG(9) << static_cast<Peer*>(peer) << " peer is being destroyed. not inserting in RETRY_TO_CONNECT";
        return;
    }
    OF_LOG(7) << static_cast<Peer*>(peer);
    peer->unlink();
    peer->insert(LoopData::RETRY_TO_CONNECT);
}

void ActivePeer::debug_address(const struct addrinfo* ai, unsigned char verbose) {
    // Checked first so that the address is not converted to text when nothing would be printed.
    if (!ai || !opflex::logging::OFLogHandler::getHandler().shouldEmit(5)) return;
    char host[48] = "<n/a>", port[6] = "<n/a>";
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        snprintf(host, sizeof host, "<n/a>");
        snprintf(port, sizeof port, "<n/a>");
    }
    OF_LOG(4) << (verbose ? "Resolved to ip " : "Attempting connect to host ") << host
              << (verbose ? " and port " : " on port ") << port << " ai_flags=" << ai->ai_flags
              << " ai_family=" << ai->ai_family << " ai_socktype=" << ai->ai_socktype
              << " ai_protocol=" << ai->ai_protocol << " ai_addrlen=" << ai->ai_addrlen
              << " ai_canonname=" << (ai->ai_canonname ? ai->ai_canonname : "");
}

void ActivePeer::debug_resolution_entries(const struct addrinfo* ai) {
    if (!opflex::logging::OFLogHandler::getHandler().shouldEmit(5)) return;
    for (; ai; ai = ai->ai_next) debug_address(ai, 1);
}

// Drops the peer's basic reference exactly once, however often it is called. A repeated call with
// now set only runs the teardown again.
void ActivePeer::destroy(bool now) {
    OF_LOG(2) << static_cast<Peer*>(this);
    if (destroying_) {
        if (now) CommunicationPeer::destroy(true);
        OF_LOG(7) << static_cast<Peer*>(this) << " multiple destroy()s detected";
        return;
    }
    CommunicationPeer::destroy(now);
    OF_LOG(3) << static_cast<Peer*>(this) << " down() for destruction";
    // Comes last: no member is touched after the reference is given up.
    down();
}

}  // namespace internal
}  // namespace comms
}  // namespace zuve
