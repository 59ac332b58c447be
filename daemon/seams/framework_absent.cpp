// The agent framework until it is built: the phases succeed with nothing to
// set up, the shutdown flag is real, and the supervisor-mode loop waits for
// it.
#include <poll.h>

#include <atomic>
#include <csignal>

#include "aipc/aipc_recv.h"
#include "aipc/dpa_aipc_platform.h"
#include "core/dpa_call.h"
#include "framework/qk_agent.h"

namespace {
volatile sig_atomic_t qk_agent_thread_shutdown;
volatile sig_atomic_t hzq_receiving = 1;
uint32_t qk_dpa_cp_type;
uint32_t qk_dpa_cp_ver;
std::atomic<uint32_t> qk_agent_assert_cnt;
constexpr uint16_t QK_OP_SET_CP_VER = 1109;
}  // namespace

int qk_agent_init(uint32_t) { return 0; }
// The AIPC part of the framework's exit: the tunnel device, the L3 timer and
// the host events.
void qk_agent_exit(void)
{
    qk_dpa_platform_aipc_exit();
}

void qk_agent_shutdown(void)
{
    hzq_receiving = 0;
    qk_agent_thread_shutdown = 1;
}

int qk_dpa_shutdown_flag_is_set(void) { return qk_agent_thread_shutdown != 0; }

void qk_dpa_set_cp_type(uint32_t type) { qk_dpa_cp_type = type; }
uint32_t qk_dpa_get_cp_type(void) { return qk_dpa_cp_type; }

uint32_t qk_dpa_set_cp_ver(uint32_t version)
{
    qk_dpa_cp_ver = version;
    return qk_dpa_call_indirect_simple(QK_OP_SET_CP_VER, 0, QK_DPA_FLAG_IN, &version, sizeof version);
}

uint32_t qk_dpa_get_cp_ver(void) { return qk_dpa_cp_ver; }

void qk_agent_inc_assert_cnt(uint32_t *count)
{
    uint32_t n = ++qk_agent_assert_cnt;
    if (count)
        *count = n;
}

// The agent loop's wait without the HZQ layer: the AIPC receive loop, which
// brings the control channel up once the domain id is known, handles one
// event per call and runs the DPA timers. SIGTERM (installed without
// restart) ends its select() early.
void qk_agent_thread(void)
{
    while (!qk_dpa_shutdown_flag_is_set()) {
        aipc_process_recv_queue();
        // ThreadSanitizer runs a deferred signal handler only at calls it
        // intercepts (not select): give it one before looking at the flag.
        poll(nullptr, 0, 0);
    }
}

// The HZQ queue of the agents (the node address the platform layer binds).
int agent_hzq_queue = -1;
int qk_agent_hzq_bind(uint32_t) { return agent_hzq_queue = 0; }
void qk_agent_hzq_unbind(void) { agent_hzq_queue = -1; }
// The agent heap (none yet: descriptors carry no agent-heap blocks).
qk_heap_t *qk_agent_heap;
