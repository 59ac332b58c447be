// The LISP agent's debug entry point: the map-cache ageing timer restarted
// with a new age.
#include "qk_lisp.h"
#include "aipc/dpa_platform_timer.h"
#include "qk_lisp.h"

void qk_restart_lisp_timer(uint32_t seconds)
{
    if (lisp_age_timer)
        dpa_platform_timer_cancel(lisp_age_timer);
    lisp_age_timer = 0;
    lisp_age = seconds;
    lisp_age_sweep_count = 1;
    qk_lisp_agent_timer_init();
}
