// A double of the control-frame senders (ctlframes/qk_ctl_frames.h): every
// function of that header, so that the real senders are never linked. Each
// send is recorded with its frame bytes instead of being queued with a host
// port; the builders write nothing and return 0; the host-port lookups answer
// from the map below. Thread-safe: frames may be sent from several threads.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ctlframes/qk_ctl_frames.h"

enum class hsw_ctl_sender {
    lacp_upstream,
    ecp_upstream,
    packet,
    arp_reply,
    arp_request,
    mac_move,
    multi_mac_clean,
    bd_packet,
};

struct hsw_ctl_sent {
    hsw_ctl_sender sender;
    uint32_t ltl;
    uint32_t kind;      // port kind of qssnet_send_packet, else 0
    uint32_t vlan;      // bd_packet: the bridge domain
    uint32_t host_tag;  // mac_move only
    uint8_t mac[6];     // mac_move: the moved MAC
    std::vector<uint8_t> frame;
};

struct hsw_ctl_frames_double {
    std::vector<hsw_ctl_sent> sent;
    // What the senders that report a queueing result return (1: queued).
    int result = 1;
    // Host ports by LTL for the qk_ctl_port_* lookups (0 when absent).
    std::map<uint32_t, uint32_t> ports;
    // Called (outside the double's lock) for every recorded send.
    std::function<void(const hsw_ctl_sent &)> on_send;
};

// The double's state; tests reset it with hsw_ctl_frames() = {} (under no
// concurrent sends).
hsw_ctl_frames_double &hsw_ctl_frames();
// A copy of the recorded sends, taken under the double's lock.
std::vector<hsw_ctl_sent> hsw_ctl_frames_sent();
