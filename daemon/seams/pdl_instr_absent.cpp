// The policy-download agent's instrumentation until it is built: it says so.
#include "agents/qk_pdl_agent.h"
#include "seams/cmd_absent.h"

int qk_pdl_instrument_code(uint32_t, int32_t, int32_t)
{
    QSSDPA_ABSENT_SAY("The policy-download agent");
    return 0;
}
