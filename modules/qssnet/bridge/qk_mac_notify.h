// Notifications of the MAC table to the agent (mac_notify.cpp).
#pragma once
#include <cstdint>

struct bridge_rtnode;


// A secure entry whose secure ageing ran out (incremental ageing).
void qk_send_smac_aged_notfn(const bridge_rtnode *node, uint32_t bd);
// A learned entry of a MAC-distribution segment domain that left the table.
void qk_send_vxlan_mac_aged_notfn(const bridge_rtnode *node, uint32_t bd);
// Called by the destruction of an entry: notification 39 when it applies.
void qk_mac_destroyed_notify(const bridge_rtnode *node);
// Every secure entry in batches of ten; clears the request flag.
uint32_t qk_send_batched_smac_new_learn_notif(void);
