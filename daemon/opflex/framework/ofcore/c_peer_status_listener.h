// A peer-status listener that hands peer status and health to C callbacks
// (either may be null); values out of range reach them as -1.
#pragma once
#include <string>

#include "opflex/framework/ofcore/ofcore_c.h"
#include "opflex/framework/ofcore/peer_status_listener.h"

namespace opflex {
namespace ofcore {

class CPeerStatusListener : public PeerStatusListener {
public:
    CPeerStatusListener(void* user_data, ofpeerconnection_p peer_callback, ofconnectionpoolhealth_p health_callback)
        : user_data_(user_data), peer_callback_(peer_callback), health_callback_(health_callback) {}
    virtual ~CPeerStatusListener() {}
    void peerStatusUpdated(const std::string& peerHostname, int peerPort, PeerStatus peerStatus) override {
        int status = peerStatus >= DISCONNECTED && peerStatus <= CLOSING ? static_cast<int>(peerStatus) : -1;
        if (peer_callback_) peer_callback_(user_data_, peerHostname.c_str(), peerPort, status);
    }
    void healthUpdated(Health health) override {
        int h = health >= DOWN && health <= HEALTHY ? static_cast<int>(health) : -1;
        if (health_callback_) health_callback_(user_data_, h);
    }

private:
    void* user_data_;
    ofpeerconnection_p peer_callback_;
    ofconnectionpoolhealth_p health_callback_;
};

}  // namespace ofcore
}  // namespace opflex
