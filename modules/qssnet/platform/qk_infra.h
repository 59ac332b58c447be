// The infrastructure start and stop of the data path: the ring library, the
// three logs and the utility libraries, in a fixed order, before the rest of
// the data path, and taken down again in reverse.
#pragma once
#include <cstdint>

// Failure codes of the start's steps (9 to 11 are produced by no step).
enum : uint32_t {
    QK_INFRA_OK = 0,
    QK_INFRA_FAIL_CBUF = 1,
    QK_INFRA_FAIL_LOG = 2,
    QK_INFRA_FAIL_PKTLOG = 3,
    QK_INFRA_FAIL_HEAP = 4,
    QK_INFRA_FAIL_MEMPOOL = 5,
    QK_INFRA_FAIL_INT32_LIST = 6,
    QK_INFRA_FAIL_VLAN_BM = 7,
    QK_INFRA_FAIL_LIST = 8,
    QK_INFRA_FAIL_FSM = 12,
    QK_INFRA_FAIL_CHAR_LIST = 13,
    QK_INFRA_FAIL_PORTLOG = 14,
    QK_INFRA_MAX_CODE = 14,
};

// 0, or the result of the unwinding (1).
uint32_t infra_module_init(void);
// Unwinds every step that succeeded before the failing one (code 0: all).
// 0 for code 0, 1 otherwise.
uint32_t infra_module_do_exit(uint32_t code);
void infra_module_exit(void);
