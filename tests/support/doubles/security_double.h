// The firewall and micro-segmentation (security/qk_security.h) as the data
// path answers without them, for the fixtures of their callers: every
// function of the header but the two of the layer-3 control seam
// (qk_l3_control_up_notify_ztg, qk_cleanup_useg_table). A fixture that
// observes or answers a call sets its hook (none by default); worker
// threads read them, hsw_security_reset clears them.
#pragma once
#include <atomic>
#include <cstdint>

#include "security/qk_security.h"

struct hsw_security_double {
    std::atomic<uint32_t (*)(void)> dfw_enabled{nullptr};                           // qk_is_dfw_enabled
    std::atomic<uint32_t (*)(uint32_t ltl)> pod_size{nullptr};                     // qk_dfw_requested_pod_size
    std::atomic<uint32_t (*)(uint32_t ltl, void *, uint32_t)> state_get{nullptr};        // qkpod_dfw_state_get
    std::atomic<uint32_t (*)(uint32_t ltl, const void *, uint32_t)> state_set{nullptr};  // qkpod_dfw_state_set
    std::atomic<void (*)(int kind, uint32_t ltl, uint32_t index)> thread_entry{nullptr}; // 1: add, 2: read
};
hsw_security_double &hsw_security();
void hsw_security_reset();
