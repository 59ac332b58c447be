// A vzone's record (host byte order): the request of operations 338 and
// 339, the reply of operation 350, the data path's table entry, and what
// the vzone agent fills with its defaults and prints.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_VSIM_MAX_MEMBERS = 256;

struct qk_vsim_vzone {
    uint16_t vzone_id;  // 0: empty slot
    uint8_t pad0[2];
    uint32_t inside_ltl;
    uint32_t outside_ltl;
    uint8_t default_action;  // while not enabled: 0 forward, 1 drop
    uint8_t enabled;
    uint8_t num_member_ltls;
    uint8_t pad1;
    uint32_t member_ltls[QK_VSIM_MAX_MEMBERS];
    uint32_t member_result[QK_VSIM_MAX_MEMBERS];  // request only: 0 when configured
    uint32_t reserved_ltls[QK_VSIM_MAX_MEMBERS];
    uint32_t reserved[2];
    uint32_t inside_result;
    uint32_t outside_result;
};
static_assert(sizeof(qk_vsim_vzone) == 3104);
static_assert(offsetof(qk_vsim_vzone, inside_ltl) == 4 && offsetof(qk_vsim_vzone, default_action) == 12 &&
              offsetof(qk_vsim_vzone, num_member_ltls) == 14 && offsetof(qk_vsim_vzone, member_ltls) == 16 &&
              offsetof(qk_vsim_vzone, member_result) == 1040 && offsetof(qk_vsim_vzone, reserved_ltls) == 2064 &&
              offsetof(qk_vsim_vzone, reserved) == 3088 && offsetof(qk_vsim_vzone, inside_result) == 3096);
