// Double of the forwarding stages (forwarding_double.cpp): the per-packet
// scheduler a fixture records itself (none by default: the frame is
// dropped). Set once, before the data path runs.
#pragma once
#include <atomic>
#include <cstdint>

#include "pipeline/qk_forwarding.h"

struct hsw_forwarding_double {
    std::atomic<uint32_t (*)(qk_packet_context *ctx)> datapath_sched{nullptr};
};
hsw_forwarding_double &hsw_forwarding();
