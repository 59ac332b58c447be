#include "doubles/dpa_doubles.h"

#include <sys/time.h>

#include <cstdlib>

#include "aipc/aipc.h"
#include "aipc/aipc_qk.h"
#include "aipc/dpa_aipc_platform.h"
#include "aipc/qk_upacket.h"
#include "agents/qk_pdl_agent.h"
#include "cdm/qk_cdm_cfg.h"
#include "agents/qk_bd_agent.h"
#include "agents/qk_l2mcast_agent.h"
#include "agents/qk_port_agent.h"
#include "core/dpa_hswcmd_ops.h"
#include "core/dpa_agents.h"
#include "core/dpa_cmd_handlers.h"
#include "core/dpa_helper.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"

namespace dbl {
std::vector<std::string> agent_log;
std::string agent_fail;
std::vector<std::string> infra_log;
std::string infra_fail;
std::atomic<int> helper_wakeups[4];
std::vector<void *> helper_messages[4];
}  // namespace dbl

namespace {

int agent_start(const char *name)
{
    dbl::agent_log.push_back(std::string("start:") + name);
    return dbl::agent_fail == name ? 1 : 0;
}

void agent_stop(const char *name)
{
    dbl::agent_log.push_back(std::string("stop:") + name);
}

// Waits on its condition variable (a long timed wait, so each return is a
// signal) until cancelled, counting the wake-ups.
void *helper_thread(int id, void *arg)
{
    auto *info = (dpa_helper_thread_info_t *)arg;
    for (;;) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        struct timespec until = {now.tv_sec + 60, now.tv_usec * 1000};
        qkdpa_cond_timedwait(info->cond, info->mutex, &until);
        dbl::helper_wakeups[id]++;
    }
    return nullptr;
}

}  // namespace

#define DBL_AGENT(start, stop, code, desc)                                                         \
    int start(void) { return agent_start(desc); }                                                  \
    void stop(void) { agent_stop(desc); }
DPA_AGENT_LIST(DBL_AGENT)
#undef DBL_AGENT

// The bridge-domain agent's cache and VLAN, private-VLAN and segment dumps
// that the shows and debug commands reach.
qk_int32hash_tbl_t *qk_bd_cache_table;
int qssdpa_cmd_dump_vlan_tbl(char *) { return 0; }
int qssdpa_cmd_dump_pvlan_tbl(char *) { return 0; }
int qssdpa_cmd_dump_pvlan_assoc_tbl(char *) { return 0; }
int qssdpa_cmd_dump_vxlan_tbl(char *) { return 0; }

// The port agent's entry points of the debug commands.
int qk_port_debug_attach_dump(uint32_t) { return 0; }
int qk_port_openflex_dump_attach(uint32_t) { return 0; }
int qk_ppid_table_dump_cmd(char *) { return 0; }
int qk_dump_ppid_hist(char *) { return 0; }
int qk_clear_ppid_hist_cmd(char *) { return 0; }
int qk_dump_port_hist(char *) { return 0; }
int qk_clear_port_hist_cmd(char *) { return 0; }
uint32_t qk_ifindex_to_lltl(uint32_t) { return 0; }

int aipc_socket = -1;
aipc_dev_t *aipc_physical_dev;
int32_t aipc_error_inject;
int aipc_init(void) { return dbl::infra_fail == "aipc" ? -1 : 0; }
void aipc_exit(void) { dbl::infra_log.push_back("aipc_exit"); }
int aipc_qk_set_device(aipc_dev_t *dev)
{
    free(aipc_physical_dev);
    aipc_physical_dev = dev;
    return 0;
}
int qk_upacket_init(void) { return dbl::infra_fail == "upacket" ? -1 : 0; }
void qk_upacket_exit(void) { dbl::infra_log.push_back("upacket_exit"); }
int qk_platform_packet_heap_init(void) { return dbl::infra_fail == "pkt_heap" ? -1 : 0; }
void qk_platform_packet_heap_exit(void) { dbl::infra_log.push_back("pkt_heap_exit"); }

void *qk_acllog_thread(void *arg) { return helper_thread(1, arg); }
void qk_acllog_ntfy(void *m) { dbl::helper_messages[1].push_back(m); }
void *qk_cga_thread(void *arg) { return helper_thread(2, arg); }
void qk_cga_ntfy(void *m) { dbl::helper_messages[2].push_back(m); }
void *qk_igmp_snoop_thread(void *arg) { return helper_thread(3, arg); }

// The consistency checker's command of the DPA command table: nothing to
// check here.
int qssdpa_ccheck_trigger(char *) { return 0; }

// The framework's assertion counter, read by the DPA command table.
int qk_agent_get_assert_cnt(uint32_t *count)
{
    *count = 0;
    return 0;
}
// The platform manager's slot update, called by the DPA command "slot".
int qk_hsw_update_slot_id(int32_t) { return 0; }
// The control-plane type, read by the DPA command "dump attach".
uint32_t qk_dpa_get_cp_type(void) { return 1; }
// The switches the consistency checker reads, behind the ccheck commands.
qk_hsw_rt_info_t qk_hsw_rt_info;
uint32_t qk_get_num_cpm_conns_in_progress(void) { return 0; }
// The policy-download agent's instrumentation, behind "set pdl".
int qk_pdl_instrument_code(uint32_t, int32_t, int32_t) { return 0; }

// The configuration agent's dump commands of the FIFO table (the agent is
// doubled here).
int qssdpa_cmd_dump_profile(char *) { return 0; }
int qssdpa_cmd_dump_intf(char *) { return 0; }
int qssdpa_cmd_dump_nw_cfg(char *) { return 0; }
int qssdpa_cmd_dump_od(char *) { return 0; }
int qssdpa_cmd_dump_global_cfg(char *) { return 0; }
// The port agent's VIM and error-disable dumps.
int qssdpa_cmd_dump_vim_cfg(char *) { return 0; }
int qssdpa_cmd_dump_errdis_rec_list(char *) { return 0; }
// The configuration agent's group address, behind the micro-segment summary.
void qk_cdm_dump_grp_ip_from_vnid(uint32_t) {}

// The EVB agent and its commands.
int qssdpa_show_evb_ecp_info(char *) { return 0; }
int qssdpa_show_evb_urp_info(char *) { return 0; }
void qkvdp_show_vsi_info(uint32_t) {}

// The multicast agent as the core's commands and the platform manager call
// it: no snooping state.
qk_igmp_snoop_global_t *qk_igmp_snoop_get_global_cfg(void) { return nullptr; }
qk_igmp_snoop_bd_cfg_t *qk_igmp_snoop_get_bd_cfg(uint16_t) { return nullptr; }
int qk_igmp_snoop_clear_bd_groups_ext(uint16_t) { return 0; }
int qk_l2mcast_agent_cleanup(void) { return 0; }
int qk_l2mcastagent_mod_ins_end(void) { return 0; }
int32_t qk_get_igmp_querier(uint32_t, void *) { return QK_HSWCMD_NO_ITEM; }
