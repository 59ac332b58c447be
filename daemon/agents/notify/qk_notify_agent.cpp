// The agent that installs the data-path notification dispatcher for opcode
// 9040.
#include "qk_notify_agent.h"

#include "framework/qk_agent.h"
#include "qk_log.h"
#include "framework/qk_notify.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

// Registers qk_dp_notify_agent_handler for HZQ_OPC_DP_NOTIFY at init and removes it by the same
// opcode at exit. A failed registration is logged, and init returns 0 either way.
int qk_notify_agent_init(void)
{
    NOTIFY_AGENT_LOG(QKDEBUG_DEBUG, "qk_notify_agent_init\n");
    if (qk_install_agent_handler(HZQ_OPC_DP_NOTIFY, qk_dp_notify_agent_handler) != 0)
        NOTIFY_AGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR qk_install_agent_handler HZQ_OPC_DP_NOTIFY\n");
    return 0;
}

void qk_notify_agent_exit(void)
{
    NOTIFY_AGENT_LOG(QKDEBUG_DEBUG, "qk_notify_agent_exit\n");
    qk_uninstall_agent_handler(HZQ_OPC_DP_NOTIFY);
}
