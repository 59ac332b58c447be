// The NetFlow configuration until it is built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("NetFlow commands");

QSSDPA_CMD_ABSENT(qk_nf_show_monitor_all_command, "The NetFlow and SPAN configuration")

#include "agents/qk_monitor_agents.h"

int qk_nf_show_monitor_display(qk_nf_show_msg_t *, char *, uint32_t, uint32_t)
{
    QSSDPA_ABSENT_SAY("The NetFlow agent");
    return -1;
}
