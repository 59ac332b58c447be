#include "dpa_signal.h"

#include <csignal>

#include "framework/qk_agent.h"

namespace {
volatile sig_atomic_t dpa_sigterm;
}

void qk_dpa_sigterm_handler(int)
{
    // Only flags here; the warning is logged by the main thread.
    dpa_sigterm = 1;
    qk_agent_shutdown();
}

int qk_dpa_sig_init(void)
{
    struct sigaction sa = {};
    sa.sa_handler = qk_dpa_sigterm_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(SIGTERM, &sa, nullptr);
}

int qk_dpa_sigterm_seen(void)
{
    return dpa_sigterm;
}
