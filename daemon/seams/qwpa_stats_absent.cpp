// The endpoint statistics report of the OpFlex policy agent until it is
// built: no report is taken.
#include "opflex/qk_qwpa_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("OpFlex endpoint statistics report");

int qk_opflex_send_port_stats_report(uint32_t, const qk_attach_data_t *, const void *, const qk_epg_encap_t *)
{
    return -1;
}
