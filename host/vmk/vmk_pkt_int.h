// Packet internals shared by the packet and list sources.
#pragma once
#include "vmk_pkt_layout.h"

namespace hsw_vmk {

enum : uint8_t {
    PKT_F_LARGE_TCP = 0x01,
    PKT_F_MUST_CSUM = 0x02,
    PKT_F_ENCAP = 0x04,
};

}  // namespace hsw_vmk
