// The notification frames' sender and the ports' input queue
// (ctlframes/qk_notify_frame.h) as the data path answers without them, for the
// fixtures of their callers. A fixture that keeps or answers a call sets its
// hook (none by default); hsw_notify_frame_reset clears them.
#pragma once
#include <atomic>
#include <cstdint>

#include "ctlframes/qk_notify_frame.h"

struct hsw_notify_frame_double {
    // A notification to send: its status (0, dropped, without a hook).
    std::atomic<int (*)(uint32_t id, const void *payload, uint32_t length, const uint8_t *src_mac,
                        const uint8_t *dst_mac, uint32_t card, uint16_t domain)>
        send{nullptr};
    // A frame for a port's input queue: its status (-1, not queued, without a
    // hook).
    std::atomic<int (*)(uint32_t ltl, const void *frame, uint32_t length, uint32_t vlan)> queue{nullptr};
    // A helper notification: its status (-1, dropped, without a hook).
    std::atomic<int (*)(const void *frame, uint32_t length)> helper{nullptr};
};
hsw_notify_frame_double &hsw_notify_frame();
void hsw_notify_frame_reset();
