// The in-process port backend: frames a test hands in enter the switch on
// the caller's thread; frames the switch sends out of the port are kept in
// order until the test takes them.
#pragma once
#include <cstdint>
#include <vector>

#include <hsw/export.h>

#include "vmk/vmk_types.h"

struct hsw_mem_frame {
    std::vector<uint8_t> data;
    uint16_t tci = 0;   // VLAN id | priority << 13 from the packet metadata
};

// Frames enter the switch as one list received on the port (a copy of each,
// tci as metadata). The status of the delivery; VMK_NOT_FOUND when the port
// has no mem backend.
HSW_HOST_API VMK_ReturnStatus hsw_netdev_mem_inject(vmk_SwitchPortID port, const hsw_mem_frame *frames,
                                                    uint32_t count);
// Injected frames of 0 bytes: dropped, never delivered, counted here.
HSW_HOST_API uint64_t hsw_netdev_mem_empty_dropped(vmk_SwitchPortID port);
// The oldest frame sent out of the port; false when none waits.
HSW_HOST_API bool hsw_netdev_mem_pop(vmk_SwitchPortID port, hsw_mem_frame *out);
HSW_HOST_API uint32_t hsw_netdev_mem_pending(vmk_SwitchPortID port);
// The next transmit calls accept accept_n frames in all, then refuse with
// status (once the count is used up, every frame is refused until reset).
// status VMK_OK resets.
HSW_HOST_API VMK_ReturnStatus hsw_netdev_mem_refuse_after(vmk_SwitchPortID port, uint32_t accept_n,
                                                          VMK_ReturnStatus status);
