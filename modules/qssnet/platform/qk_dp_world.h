// Kernel worlds of the data path's worker threads (segment and firewall
// threads, the multi-MAC walker): creation, the CPU reservation, waiting,
// yielding, the shared stop budget and reaping.
#pragma once
#include <cstdint>

#include "vmk/vmk.h"

inline constexpr uint32_t QK_THREAD_CHECK_WORD = 0xDEAFDEAF;
inline constexpr uint32_t QK_THREAD_CPU_MIN = 50;
inline constexpr uint32_t QK_THREAD_CPU_MAX = 0xFFFFFFFF;  // unlimited
inline constexpr uint32_t QK_THREAD_STOP_STEPS = 60;       // of QK_THREAD_STOP_STEP_US: 3 s in all
inline constexpr uint32_t QK_THREAD_STOP_STEP_US = 50000;

// Thread states.
enum : uint32_t {
    QK_THREAD_STOPPED = 0,
    QK_THREAD_RUNNING = 1,
    QK_THREAD_EXITING = 2,
};

int thr_reserve_cpu(void);
int qk_WorldCreate(vmk_ModuleID module, const char *name, vmk_WorldStartFunc start, void *data,
                   vmk_WorldID *world);
int qk_platform_world_wait(vmk_WorldEventID event);
void qk_platform_world_yield(void);
// The shared stop budget: sleeps QK_THREAD_STOP_STEP_US while *state is not 0
// and fewer than QK_THREAD_STOP_STEPS of *steps were used.
void qk_thread_wait_stopped(const uint32_t *state, uint32_t *steps);

// Ends a world and reaps it; a world that already returned is only reaped.
VMK_ReturnStatus qk_thread_reap(vmk_WorldID world);
