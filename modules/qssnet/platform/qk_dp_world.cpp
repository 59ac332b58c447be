// Kernel worlds of the worker threads.
#include "platform/qk_dp_world.h"

#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

// Wraps the VMkernel world calls for worker threads and turns most of their results into 0 or -1.
// A thread raises its own CPU minimum from inside its world; stopping one is split into a bounded
// poll of its state word and an unbounded reap.
int thr_reserve_cpu(void)
{
    vmk_WorldID self = vmk_WorldGetID();
    if (vmk_WorldSetCPUMinMax(self, QK_THREAD_CPU_MIN, QK_THREAD_CPU_MAX) != VMK_OK) {
        QK_DPT_ERR("PLFMESX_VMW_ERR %s: Failed setting CPU shares for world ID (%d)\n", __func__, (int)self);
        return -1;
    }
    return 0;
}

int qk_WorldCreate(vmk_ModuleID module, const char *name, vmk_WorldStartFunc start, void *data,
                   vmk_WorldID *world)
{
    vmk_WorldProps props = {};
    props.moduleID = module;
    props.name = name;
    props.startFunction = start;
    props.data = data;
    props.schedClass = VMK_WORLD_SCHED_CLASS_QUIESCE;
    props.heapID = vmk_ModuleGetHeapID(module);
    VMK_ReturnStatus st = vmk_WorldCreate(&props, world);
    if (st != VMK_OK) {
        QK_DPT_LOG(QKDEBUG_WARNING, "%s: vmk_WorldCreate failed, returned 0x%x\n", __func__, (unsigned)st);
        return -1;
    }
    return 0;
}

int qk_platform_world_wait(vmk_WorldEventID event)
{
    // No lock is released and no timeout is set, so the call lasts until the event is signalled or
    // the wait is broken off; any status but VMK_OK gives -1.
    return vmk_WorldWait(event, VMK_LOCK_INVALID, VMK_TIMEOUT_UNLIMITED_US, "WaitMisc") == VMK_OK ? 0 : -1;
}

void qk_platform_world_yield(void)
{
    vmk_WorldYield();
}

void qk_thread_wait_stopped(const uint32_t *state, uint32_t *steps)
{
    // The caller owns *steps: threads stopped with one counter share the budget. If the first uses
    // 20 steps, 40 remain for the others, and the function can return with a thread still running.
    while (__atomic_load_n(state, __ATOMIC_ACQUIRE) != QK_THREAD_STOPPED && *steps < QK_THREAD_STOP_STEPS) {
        vmk_WorldSleep(QK_THREAD_STOP_STEP_US);
        (*steps)++;
    }
}

VMK_ReturnStatus qk_thread_reap(vmk_WorldID world)
{
    if (world == VMK_INVALID_WORLD_ID)
        return VMK_NOT_FOUND;
    VMK_ReturnStatus st = qk_platform_wait_for_world_death(world);
    // A world that has already returned can be reported as not found here; the second wait then
    // collects it, and its status is the result.
    if (st == VMK_NOT_FOUND)
        st = vmk_WorldWaitForDeath(world, VMK_TIMEOUT_UNLIMITED_US);
    return st;
}
