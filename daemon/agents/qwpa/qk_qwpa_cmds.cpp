// The OpFlex agent's debug commands of the daemon's command table that this
// agent serves: the channel report and the control vmknic record.
#include "agents/qwpa/qk_qwpa_ctrl.h"

int qssdpa_cmd_dump_opflex_channel(char *)
{
    return qk_opflex_dump_channel();
}

int qssdpa_cmd_dump_opflex_ctrl_port_info(char *)
{
    return qk_dump_qwpa_ctrl_port_info();
}
