// The agent-call interface's start and stop beside the data path's: the
// card handler slot and the rows of the platform layer's logs. The
// notification registry (with the counters' operations) and the port and
// attach handler slots start and stop as steps of the data path's table
// (qk_datapath.cpp), on the data-path heap it has made by then, as does
// attach/'s attach table.
#include "agent/qk_dpa_ops.h"
#include "agent/qk_dpa_log_rows.h"

uint32_t qk_dpa_module_init(void)
{
    qk_card_notify_init();
    if (qk_dpa_log_rows_init() != 0) {
        qk_card_notify_exit();
        return 1;
    }
    return 0;
}

void qk_dpa_module_exit(void)
{
    qk_dpa_log_rows_exit();
    qk_card_notify_exit();
}
