// The infrastructure start and stop of the data path: the ring library, the
// three logs and the utility libraries, in a fixed order, before the rest of
// the data path, and taken down again in reverse.
#pragma once
#include <cstddef>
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

// One step of the start: its init (0 done), the exit that takes it down
// (null: none) and its failure code.
struct qk_infra_step {
    const char *name;
    uint32_t (*init)(void);
    void (*exit)(void);
    uint32_t code;
};
extern const qk_infra_step qk_infra_steps[];
extern const size_t qk_infra_num_steps;
// Runs the steps in order; a failing step unwinds the steps before it: 0 or 1.
uint32_t qk_infra_run_init(const qk_infra_step *steps, size_t num_steps);
// Runs the exits of the steps before the one of `code` (0: all), newest
// first; 0 for code 0, 1 otherwise (an unknown code runs nothing).
uint32_t qk_infra_run_exit(const qk_infra_step *steps, size_t num_steps, uint32_t code);

// The start and stop on qk_infra_steps. 0, or the result of the unwinding (1).
uint32_t infra_module_init(void);
// Unwinds every step that succeeded before the failing one (code 0: all).
// 0 for code 0, 1 otherwise.
uint32_t infra_module_do_exit(uint32_t code);
void infra_module_exit(void);
