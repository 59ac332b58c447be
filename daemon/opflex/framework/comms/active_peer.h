// The client end of a JSON-RPC connection: resolves a host name, tries the
// addresses in turn until one connects, and after a failure or a lost
// connection starts again from a fresh resolution, one attempt per retry step
// of its loop.
#pragma once
#include <netdb.h>

#include <string>

#include "opflex/framework/comms/communication_peer.h"

namespace zuve {
namespace comms {
namespace internal {

class ActivePeer : public CommunicationPeer {
public:
    ActivePeer(const std::string& hostname, const std::string& service, StateChangeCb callback, void* data,
               LoopSelector selector);
    ~ActivePeer() override;

    void retry() override;
    void destroy(bool now = false) override;

    static void on_resolved(uv_getaddrinfo_t* req, int status, struct addrinfo* result);
    static int connect_to_next_address(ActivePeer* peer, bool swapStackOnError = true);
    static void on_active_connection(uv_connect_t* req, int status);
    static void swap_stack_on_close(uv_handle_t* h);
    static void retry_later(ActivePeer* peer);
    static void debug_address(const struct addrinfo* ai, unsigned char verbose = 0);
    static void debug_resolution_entries(const struct addrinfo* ai);
    const std::string& hostname() const { return hostname_; }

private:
    void releaseResolved();
    void closeTcp();

    std::string hostname_;
    std::string service_;
    struct addrinfo* resolved_ = nullptr;
    struct addrinfo* nextAddress_ = nullptr;
};

}  // namespace internal
}  // namespace comms
}  // namespace zuve
