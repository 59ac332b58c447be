// The consistency checker's command of the DPA command table.
#include "dpa_ccheck.h"
#include "core/dpa_cmd_handlers.h"

int qssdpa_ccheck_trigger(char *)
{
    qk_ccheck_trigger(0);
    return 0;
}
