// The start and stop of the segment worker threads, a step of the data
// path's start-up: as many workers as the VXLAN layer uses for the CPUs.
#include <hsw/qk_ltl.h>

#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qk_platform.h"
#include "qkdebug_flags.h"
#include "workers/qk_seg_worker.h"

namespace {

bool qk_vxlan_threads_started;

// The largest of 2, 3, 5, 7, 11, 13, 17 not above the CPU count (one CPU: 1).
int32_t qk_vxlan_thread_count(uint32_t cpus)
{
    static const uint32_t counts[] = {17, 13, 11, 7, 5, 3, 2};
    for (uint32_t n : counts)
        if (cpus >= n)
            return (int32_t)n;
    return 1;
}

}  // namespace

uint32_t qk_vxlan_thread_init(void)
{
    uint32_t s = 0, u = 0;
    qk_platform_current_time(&s, &u);
    uint32_t cpus = qk_platform_cpus();
    QK_LOG(qk_debug_print_qk_vxlan_threads, 0x08, "num cpus: %d\n", (int)cpus);
    int32_t n = qk_vxlan_thread_count(cpus);
    qk_vxlan_thr_seed((uint32_t)n, s, u);
    if (n < 2) {
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x80, "VXLAN_INTERNAL_MSG %s: Not enough cores for queueing %d\n",
               "qk_vxlan_thread_init", 0);
        return 0;
    }
    // The requeue port: its list transmit hands lists to the threads.
    uint32_t type = QK_PORT_TYPE_VIRT;
    if (qk_create_port(QK_SEG_LTL, &type) != 0) {
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x80, "VXLAN_INTERNAL_MSG %s: Could not create vnresched port\n",
               "qk_vxlan_thread_init");
        return 0;
    }
    // A failure leaves both flags clear: frames stay on their receiving
    // contexts and the start goes on.
    if (qk_platform_dp_thread_init(n) != 0) {
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x80, "VXLAN_INTERNAL_ERR %s: Thread creation failed.\n",
               "qk_vxlan_thread_init");
        return 0;
    }
    qk_vxlan_threads_started = true;
    __atomic_store_n(&qk_vxlan_thr_state.initialised, 1u, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_vxlan_thr_state.enabled, 1u, __ATOMIC_RELAXED);
    return 0;
}

void qk_vxlan_thread_exit(void)
{
    __atomic_store_n(&qk_vxlan_thr_state.enabled, 0u, __ATOMIC_RELAXED);
    if (!qk_vxlan_threads_started)
        return;
    qk_platform_dp_thread_exit();
    qk_vxlan_threads_started = false;
}
