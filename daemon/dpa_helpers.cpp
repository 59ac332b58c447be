// The helper table (core/dpa_helper.h): the agents' helper threads, each
// with its thread and notify function from its agent's header.
#include "core/dpa_helper.h"
#include "agents/acllog/qk_acllog_agent.h"
#include "agents/diag/dpa_cga.h"
#include "agents/l2mcast/qk_l2mcast_agent.h"

dpa_helper_t dpa_helper[QK_DPA_MAX_HELPERS] = {
    {QK_HELPER_ACLLOG, "qssdpa-Acllog", qk_acllog_thread, qk_acllog_ntfy, {}},
    {QK_HELPER_CGA, "qssdpa-CGA", qk_cga_thread, qk_cga_ntfy, {}},
    {QK_HELPER_IGMP, "qssdpa-IGMP", qk_igmp_snoop_thread, nullptr, {}},
};
