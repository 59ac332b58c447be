// The infrastructure the agents stand on, brought up in a fixed order and
// unwound in reverse from a failing step's code.
#pragma once
#include <cstdint>

// Failure codes of the steps (the code names where the unwinding starts).
enum : uint32_t {
    INFRA_FAIL_HEAP = 4,
    INFRA_FAIL_MEMPOOL = 5,
    INFRA_FAIL_INT32_LIST = 6,
    INFRA_FAIL_LIST = 8,
    INFRA_FAIL_AIPC = 9,
    INFRA_FAIL_UPACKET = 10,
    INFRA_FAIL_PKT_HEAP = 11,
    INFRA_FAIL_FSM = 12,
    INFRA_FAIL_CHAR_LIST = 13,
    INFRA_FAIL_MAX = 14,
};

// 0, or 1 after unwinding a failed step.
int dpa_infra_module_init(void);
// Unwinds everything; 0.
int dpa_infra_module_exit(void);
// Unwinds from code: 0 for code 0, else 1.
int dpa_infra_module_do_exit(uint32_t code);
