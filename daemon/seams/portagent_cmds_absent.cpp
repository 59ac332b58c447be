// The port agent's debug entry points until it is built: each says so; no
// interface has a port.
#include "agents/qk_port_agent.h"
#include "seams/cmd_absent.h"

int qk_port_debug_attach_dump(uint32_t)
{
    QSSDPA_ABSENT_SAY("The port agent");
    return -1;
}
int qk_port_openflex_dump_attach(uint32_t)
{
    QSSDPA_ABSENT_SAY("The port agent");
    return -1;
}
uint32_t qk_ifindex_to_lltl(uint32_t) { return 0; }
