// The VXLAN and LISP agents' debug entry points until they are built: each says so.
#include "agents/qk_l2_agent.h"
#include "seams/cmd_absent.h"

void qk_restart_lisp_timer(uint32_t) { QSSDPA_ABSENT_SAY("The LISP agent"); }
int vxlan_set_retry_timer_interval(uint32_t)
{
    QSSDPA_ABSENT_SAY("The VXLAN agent");
    return -1;
}
void vxlan_dump_global_var(void) { QSSDPA_ABSENT_SAY("The VXLAN agent"); }
void vxlan_dump_count(void) { QSSDPA_ABSENT_SAY("The VXLAN agent"); }

qk_int32hash_tbl_t *cpm_report_tbl;
qk_int32hash_tbl_t *vtep_mac_version_tbl;
