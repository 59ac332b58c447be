// The agent framework until it is built: the phases succeed with nothing to
// set up, the shutdown flag is real, and the supervisor-mode loop waits for
// it.
#include <poll.h>

#include <atomic>
#include <csignal>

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
void qk_agent_exit(void) {}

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

void qk_agent_thread(void)
{
    // SIGTERM (installed without restart) ends a wait early; a request that
    // comes just before a wait is seen within the wait's second. (poll, not
    // select: ThreadSanitizer runs a deferred signal handler only at calls it
    // intercepts, and it does not intercept select.)
    while (!qk_dpa_shutdown_flag_is_set())
        poll(nullptr, 0, 1000);
}
