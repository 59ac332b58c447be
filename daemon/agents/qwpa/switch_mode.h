// The switch-mode wait and the policy-controller road.
#pragma once
#include <cstdint>

#include <hsw/qk_qwpa_params.h>

inline constexpr uint16_t QK_OP_CARD_QWPA_PARAMS_ACCESS = 1014;
inline constexpr uint32_t QK_QWPA_PARAMS_MODE_OFFSET = offsetof(qk_qwpa_params, mode);

enum : uint8_t {
    QK_SWITCH_MODE_UNSET = 0,
    QK_SWITCH_MODE_SUPERVISOR = 1,
    QK_SWITCH_MODE_POLICY = 2,
};

// Reads the switch-mode record once a second until its mode is set: 1 for
// supervisor mode; 0 after the policy-controller road, for another mode, or
// when the shutdown flag is set meanwhile.
int quill_moss_init(void);
