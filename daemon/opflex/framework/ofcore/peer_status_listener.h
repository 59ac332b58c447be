// How an application hears about the framework's connections to its OpFlex
// peers and about their health; both operations do nothing unless overridden.
// Called on the connection pool's client thread.
#pragma once
#include <string>

namespace opflex {
namespace ofcore {

class PeerStatusListener {
public:
    enum PeerStatus { DISCONNECTED = 0, CONNECTING = 1, CONNECTED = 2, READY = 3, CLOSING = 4 };
    enum Health { DOWN = 0, DEGRADED = 1, HEALTHY = 2 };

    virtual void peerStatusUpdated(const std::string& peerHostname, int peerPort, PeerStatus peerStatus) {
        (void)peerHostname;
        (void)peerPort;
        (void)peerStatus;
    }
    virtual void healthUpdated(Health health) { (void)health; }

protected:
    ~PeerStatusListener() = default;
};

}  // namespace ofcore
}  // namespace opflex
