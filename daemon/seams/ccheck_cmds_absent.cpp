// The consistency checker's command until it is built: it says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_ccheck_trigger, "The consistency checker")

#include "core/dpa_ccheck.h"

int qk_ccheck_trigger(uint32_t)
{
    QSSDPA_ABSENT_SAY("The consistency checker");
    return -1;
}
void qk_ccheck_syslog_control(int) { QSSDPA_ABSENT_SAY("The consistency checker"); }
void qk_ccheck_get_info(uint8_t *info)
{
    QSSDPA_ABSENT_SAY("The consistency checker");
    for (int i = 0; i < 4; i++)
        info[i] = 0;
}
