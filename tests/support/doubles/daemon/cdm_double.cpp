// The configuration distribution agent, as the framework calls it: a port
// re-initialised ("reinit_port LTL").
#include <cstdio>

#include "agents/cdm/qk_cdm_download.h"
#include "dpa_doubles.h"

void qk_reinit_port(uint32_t ltl)
{
    char l[32];
    snprintf(l, sizeof l, "reinit_port %u", (unsigned)ltl);
    dpadbl::log().push_back(l);
}
