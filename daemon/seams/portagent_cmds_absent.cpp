// The OpFlex attach dump until it is built: it says so.
#include "agents/qk_port_agent.h"
#include "seams/cmd_absent.h"

int qk_port_openflex_dump_attach(uint32_t)
{
    QSSDPA_ABSENT_SAY("The port agent");
    return -1;
}
