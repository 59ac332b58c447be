// The platform's host-port calls keyed by LTL: the LTL is turned into its
// host port id (or port device) here, and the platform call is made with it.
#pragma once
#include <cstdint>

#include "platform/qk_platform_pkt.h"

// Netqueue filter request, from the module's default heap; the helper frees it.
struct qk_netqueue_filter_req_t {
    uint32_t uplink_ltl;
    uint32_t veth_ltl;
    uint8_t mac[6];
    uint32_t set;  // non-zero: set, 0: clear
};
static_assert(sizeof(qk_netqueue_filter_req_t) == 20);

// Sets or clears, on the helper world, the host NIC queue filter of an uplink
// that steers frames for mac to a virtual or internal port: 0 when queued, -1
// when no memory, else the submission's failure code.
int qk_platform_set_or_clear_netqueue_filter(uint32_t uplink_ltl, uint32_t veth_ltl, const uint8_t *mac,
                                             uint32_t set);
// The helper side (argument: the request, which it frees): 0 or -1.
int qk_netqueue_filter_helper(qk_netqueue_filter_req_t *request);
// Filter requests queued or running on the helper world; the drain returns
// once none is (not from the helper world).
uint32_t qk_netqueue_filter_pending(void);
void qk_netqueue_filter_drain(void);

// Feeds a decapsulated packet to the host's receive-side scaling statistics
// of the LTL's host port.
void qk_platform_vxlan_rss_stats_update(uint32_t ltl, qk_platform_pkt_t pkt);
