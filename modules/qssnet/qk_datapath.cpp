// The data path's start and stop (qk_datapath.h): the table of start steps
// and the exit chain.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "acl/qk_acl.h"
#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge.h"
#include "bridge/qk_l2mcast.h"
#include "capture/qk_hsw_filter.h"
#include "cmdfile/qk_cmdfile.h"
#include "dhcp/qk_dhcp.h"
#include "flood/qk_flood.h"
#include "hostdata/qk_host_data.h"
#include "hostport/qk_hostport_platform.h"
#include "hostprop/qk_hostprop.h"
#include "igmp/qk_igmp.h"
#include "leaf/qk_leaf_epg.h"
#include "pipeline/sched_init.h"
#include "tunnel/qk_stun_glue.h"
#include "ltl/qk_pixmtable.h"
#include "monitor/qk_monitor.h"
#include "overlay/qk_overlay.h"
#include "card/qk_card.h"
#include "config/qk_cfg_store.h"
#include "qk_datapath.h"
#include "qk_datapath_joins.h"
#include "heapdiag/qk_heap_diag.h"
#include "leaf/qk_leaf.h"
#include "liveness/qk_liveness.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_porttable.h"
#include "qk_assert.h"
#include "qk_binheap.h"
#include "qk_glist.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qos/qk_qos.h"
#include "security/qk_security.h"
#include "service/qk_service.h"
#include "uplink/qk_uplink.h"
#include "bridge/qk_mmac_walker.h"
#include "switch/qk_datapath_enabled.h"
#include "workers/qk_seg_worker.h"
#include "qk_datapath_log.h"

uint32_t qk_is_datapath_exiting;

namespace {

constexpr uint32_t QK_INJECT_VLAN_ID = 3972;
// Entries of the exit chain that every code runs, after the others.
constexpr uint32_t QK_DATAPATH_EXIT_ALWAYS = 0xFFFFFFFF;

// Hardware BDs of VLAN 1 and of the inject VLAN: creator 2, the VLAN's own
// number as software BD (1 for VLAN 1), segment 0, type 0.
uint32_t qk_datapath_create_vlan_bd(uint32_t vlan)
{
    qk_bd_info info;
    memset(&info, 0, sizeof(info));
    info.vlan = (uint16_t)vlan;
    info.vdc = 1;
    info.swbd = vlan;
    return qk_create_bd(2, &info);
}

// The hardware BD of a VLAN is the one its private-VLAN primary maps to;
// none for VLAN 0 or above 4094. Destroyed with flags 3.
void qk_datapath_destroy_vlan_bd(uint32_t vlan)
{
    uint32_t hwbd = vlan == 0 || vlan > 4094 ? 0 : qk_vlan_to_hwbd(vlan);
    uint32_t flags = 3;
    if (hwbd)
        qk_destroy_hwbd(hwbd, &flags);
}

uint32_t qk_datapath_create_vlan1_bd(void)
{
    return qk_datapath_create_vlan_bd(1);
}

uint32_t qk_datapath_create_inject_bd(void)
{
    if (qk_datapath_create_vlan_bd(QK_INJECT_VLAN_ID) == 0)
        return 0;
    QK_DP_LOG(QKDEBUG_ERROR, "BASE_INTERNAL_ERR %s: Couldn't create HWBD for VLAN %d\n", "qk_datapath_init",
              (int)QK_INJECT_VLAN_ID);
    qk_datapath_destroy_vlan_bd(1);
    return 1;
}

uint32_t qk_datapath_storm_control_init(void)
{
    if (qk_storm_control_reset_all_ltl() == 0)
        return 0;
    QK_DP_LOG(QKDEBUG_DEBUG, "%s %d Init Storm Control Failed\n", "qk_datapath_init", 1631);
    return 1;
}

void qk_datapath_destroy_bds(void)
{
    qk_datapath_destroy_vlan_bd(QK_INJECT_VLAN_ID);
    qk_datapath_destroy_vlan_bd(1);
}

// The private-VLAN table has no stop of its own: its start clears the
// private-VLAN MACs of every hardware BD and resets the table.
void qk_datapath_pvlan_reset(void)
{
    qk_pvlan_table_init(0, nullptr);
}

uint32_t qk_datapath_pvlan_start(void)
{
    return qk_pvlan_table_init(0, nullptr);
}

// The bridge-domain and MAC tables start with their rows of the operation
// table and snooping's row, and stop without them. Their reads of the tables
// above them go in first (the domains created next walk the ports), the
// pipeline's reads of them once they exist.
uint32_t qk_datapath_bd_start(void)
{
    qk_datapath_join_bridge();
    if (qk_bd_init() != 0)
        return 1;
    qk_datapath_join_bridge_pipeline();
    if (qk_bridge_ops_init() != 0) {
        qk_bd_exit(1);
        return 1;
    }
    if (qk_igmp_ops_init() != 0) {
        qk_bridge_ops_exit();
        qk_bd_exit(1);
        return 1;
    }
    // The multi-MAC move cache and its walker live with the MAC table.
    if (qk_multi_mac_vmotion_l2walker_thread_init() != 0) {
        qk_igmp_ops_exit();
        qk_bridge_ops_exit();
        qk_bd_exit(1);
        return 1;
    }
    return 0;
}

void qk_datapath_bd_exit(void)
{
    qk_multi_mac_vmotion_l2walker_thread_exit();
    qk_igmp_ops_exit();
    qk_bridge_ops_exit();
    qk_bd_exit(1);
}

// The heap and pool diagnostics start and stop with the data-path heap.
void qk_datapath_heap_stop(void)
{
    qk_heap_diag_exit();
    qk_datapath_heap_exit();
}

// The card record and, with it, the supervisor liveness operations and the
// card-wide leaf state.
uint32_t qk_datapath_card_start(void)
{
    uint32_t r = qk_card_init();
    if (r == 0) {
        qk_card_liveness_init();
        qk_leaf_init();
    }
    return r;
}

void qk_datapath_card_stop(void)
{
    qk_leaf_exit();
    qk_card_liveness_exit();
    qk_card_exit();
}

// The switch data and, with it, the procfs command file; the host
// properties' members of hostdata/'s host-data table first.
uint32_t qk_datapath_switch_data_start(void)
{
    qk_host_data_ops_fill();
    uint32_t r = qk_switch_data_init();
    if (r == 0)
        cbridge_procfs_init();
    return r;
}

void qk_datapath_switch_data_stop(void)
{
    cbridge_procfs_exit();
    qk_switch_data_exit();
}

uint32_t qk_datapath_heap_start(void)
{
    if (qk_datapath_heap_init() != 0)
        return 1;
    if (qk_heap_diag_init() != 0) {
        qk_datapath_heap_exit();
        return 1;
    }
    return 0;
}

uint32_t qk_datapath_packet_start(void)
{
    return qk_packet_init() == 0 ? 0 : 1;
}

void qk_datapath_packet_exit(void)
{
    qk_packet_exit();
}

void qk_datapath_notify_stop(void)
{
    qk_notify_exit();
}

void qk_datapath_attach_stop(void)
{
    qk_attach_exit();
}

// The segment workers run the frames they hold through the tables the chain
// frees, and host-data and receive-filter requests that the port events
// queued on the helper world read them: the workers stop (a busy one is
// waited for) and the requests end before the chain frees anything. The
// workers' own entry stops them on the unwinds that start below this one.
void qk_datapath_ip_query_stop(void)
{
    qk_vxlan_thread_exit();
    qk_host_data_drain();
    qk_netqueue_filter_drain();
    qk_ip_query_exit();
}

void qk_datapath_port_orch_stop(void)
{
    qk_port_orch_exit();
}

void qk_datapath_porttable_stop(void)
{
    qk_vovad_dfw_aging_halt();
    qk_porttable_exit();
}

}  // namespace

const qk_datapath_step qk_datapath_steps[] = {
    {"qk_scheduler_init", qk_datapath_scheduler_start, 44},
    {"qk_datapath_heap_init", qk_datapath_heap_start, 42},
    {"qk_table_init", qk_table_init, 41},
    {"qk_card_init", qk_datapath_card_start, 40},
    {"qk_layer2_init", qk_layer2_init, 39},
    {"qk_bd_init", qk_datapath_bd_start, 38},
    {"qk_port_orch_init", qk_port_orch_init, 43},
    {"qk_create_bd(VLAN 1)", qk_datapath_create_vlan1_bd, 37},
    {"qk_create_bd(VLAN 3972)", qk_datapath_create_inject_bd, 37},
    {"qk_pixmtable_init", qk_pixmtable_init, 36},
    {"qk_porttable_init", qk_datapath_porttable_start, 35},
    {"qk_pvlan_table_init", qk_datapath_pvlan_start, 34},
    {"qk_l2mcasttable_init", qk_l2mcasttable_init, 33},
    {"qk_qwpa_epg_table_init", qk_qwpa_epg_table_init, 31},
    {"qk_aipcinit_init", qk_aipcinit_init, 30},
    {"qk_inband_init", qk_inband_init, 29},
    {"qk_packet_init", qk_datapath_packet_start, 28},
    {"qk_flood_init", qk_flood_init, 27},
    {"qk_switch_data_init", qk_datapath_switch_data_start, 26},
    {"qk_port_mac_move_init", qk_port_mac_move_init, 25},
    {"qk_attach_init", qk_attach_init, 24},
    {"qk_notify_init", qk_notify_init, 23},
    {"qk_port_notify_init", qk_port_notify_init, 22},
    {"qk_attach_notify_init", qk_attach_notify_init, 21},
    {"qk_acl_init", qk_acl_init, 20},
    {"qk_aclflow_init", qk_aclflow_init, 19},
    {"qk_qos_table_init", qk_qos_table_init, 18},
    {"qk_netflow_init", qk_netflow_init, 17},
    {"qk_dhcps_init", qk_dhcps_init, 16},
    {"qk_vsim_init", qk_vsim_init, 15},
    {"qk_arp_init_global_info", qk_arp_init_global_info, 14},
    {"qk_ipdb_init", qk_ipdb_init, 13},
    {"qk_span_init", qk_span_init, 12},
    {"qk_lisp_init", qk_lisp_init, 11},
    {"qk_vxlan_thread_init", qk_vxlan_thread_init, 10},
    {"qk_lispdb_init", qk_lispdb_init, 9},
    {"qk_l3_init", qk_l3_init, 8},
    {"qk_vns_sdp_init", qk_vns_sdp_init, 7},
    {"qk_beacon_init", qk_beacon_init, 6},
    {"qk_hsw_filter_init", qk_hsw_filter_init, 5},
    {"qk_ztg_init", qk_ztg_init, 4},
    {"qk_useg_init", qk_useg_init, 3},
    {"qk_storm_control_reset_all_ltl", qk_datapath_storm_control_init, 2},
    {"qk_ip_query_init", qk_ip_query_init, 0},
    {"qk_stun_policer_init", qk_stun_policer_init, 0},
};
const size_t qk_datapath_num_steps = sizeof(qk_datapath_steps) / sizeof(qk_datapath_steps[0]);

const qk_datapath_exit_entry qk_datapath_exit_chain[] = {
    {0, "qk_ip_query_exit", qk_datapath_ip_query_stop},
    {0, "qk_stun_policer_stop", qk_stun_policer_stop},
    {1, "qk_storm_control_exit", qk_storm_control_exit},
    {2, "qk_useg_exit", qk_useg_exit},
    {3, "qk_ztg_exit", qk_ztg_exit},
    {4, "qk_hsw_filter_exit", qk_hsw_filter_exit},
    {5, "qk_beacon_exit", qk_beacon_exit},
    {6, "qk_vns_sdp_exit", qk_vns_sdp_exit},
    {7, "qk_l3_exit", qk_l3_exit},
    {8, "qk_lispdb_exit", qk_lispdb_exit},
    {9, "qk_vxlan_thread_exit", qk_vxlan_thread_exit},
    {10, "qk_lisp_exit", qk_lisp_exit},
    {11, "qk_span_exit", qk_span_exit},
    {12, "qk_ipdb_exit", qk_ipdb_exit},
    {13, "qk_arp_exit_global_info", qk_arp_exit_global_info},
    {14, "qk_vsim_exit", qk_vsim_exit},
    {15, "qk_dhcps_exit", qk_dhcps_exit},
    {16, "qk_netflow_exit", qk_netflow_exit},
    {17, "qk_qos_table_exit", qk_qos_table_exit},
    {18, "qk_aclflow_exit", qk_aclflow_exit},
    {19, "qk_acl_exit", qk_acl_exit},
    {20, "qk_attach_notify_exit", qk_attach_notify_exit},
    {21, "qk_port_notify_exit", qk_port_notify_exit},
    {22, "qk_notify_exit", qk_datapath_notify_stop},
    {23, "qk_attach_exit", qk_datapath_attach_stop},
    {24, "qk_port_mac_move_exit", qk_port_mac_move_exit},
    {25, "qk_switch_data_exit", qk_datapath_switch_data_stop},
    {26, "qk_flood_exit", qk_flood_exit},
    {27, "qk_packet_exit", qk_datapath_packet_exit},
    {28, "qk_inband_exit", qk_inband_exit},
    {29, "qk_aipcinit_exit", qk_aipcinit_exit},
    {30, "qk_qwpa_epg_table_exit", qk_qwpa_epg_table_exit},
    {31, "qk_l2mcasttable_exit", qk_l2mcasttable_exit},
    {33, "qk_pvlan_table_init", qk_datapath_pvlan_reset},
    {34, "qk_porttable_exit", qk_datapath_porttable_stop},
    {35, "qk_pixmtable_exit", qk_pixmtable_exit},
    {36, "qk_destroy_hwbd", qk_datapath_destroy_bds},
    {37, "qk_port_orch_exit", qk_datapath_port_orch_stop},
    {43, "qk_bd_exit", qk_datapath_bd_exit},
    {38, "qk_layer2_exit", qk_layer2_exit},
    {39, "qk_card_exit", qk_datapath_card_stop},
    {40, "qk_vovad_dfw_exit", qk_vovad_dfw_exit},
    {32, "qk_table_exit", qk_table_exit},
    {41, "qk_datapath_heap_exit", qk_datapath_heap_stop},
    {42, "", nullptr},
    {44, "", nullptr},
    {QK_DATAPATH_EXIT_ALWAYS, "qk_scheduler_exit", qk_datapath_scheduler_stop},
};
const size_t qk_datapath_exit_chain_len = sizeof(qk_datapath_exit_chain) / sizeof(qk_datapath_exit_chain[0]);

static void qk_datapath_run_always(const qk_datapath_exit_entry *chain, size_t chain_len)
{
    for (size_t i = 0; i < chain_len; i++)
        if (chain[i].code == QK_DATAPATH_EXIT_ALWAYS && chain[i].exit)
            chain[i].exit();
}

uint32_t qk_datapath_run_exit(const qk_datapath_exit_entry *chain, size_t chain_len, uint32_t code)
{
    const char *fn = "qk_datapath_do_exit";
    QK_DP_LOG(QKDEBUG_INFO, "%s: exit reason %d\n", fn, (int)code);
    qk_list_is_vib_unload = 1;
    qk_is_datapath_exiting = 1;
    if (code > QK_DATAPATH_MAX_CODE) {
        QK_DP_LOG(QKDEBUG_ERROR, "BASE_INTERNAL_ERR %s: Invalid failure code %d given to infra_module_do_exit()\n",
                  fn, (int)code);
        qk_datapath_run_always(chain, chain_len);
        qk_is_datapath_exiting = 0;
        return 1;
    }
    size_t start = 0;
    while (start < chain_len && chain[start].code != code)
        start++;
    for (size_t i = start; i < chain_len; i++)
        if (chain[i].code != QK_DATAPATH_EXIT_ALWAYS && chain[i].exit)
            chain[i].exit();
    if (code != 0)
        QK_DP_LOG(QKDEBUG_ERROR, "BASE_INTERNAL_ERR %s: qk_datapath_init failed code %d\n", fn, (int)code);
    qk_datapath_run_always(chain, chain_len);
    qk_is_datapath_exiting = 0;
    return code == 0 ? 0 : 1;
}

uint32_t qk_datapath_run_init(const qk_datapath_step *steps, size_t num_steps, const qk_datapath_exit_entry *chain,
                              size_t chain_len)
{
    QK_DP_LOG(QKDEBUG_DEBUG, "qk_datapath_init\n");
    qk_list_is_vib_unload = 0;
    for (size_t i = 0; i < num_steps; i++) {
        uint32_t rc = steps[i].init();
        if (rc != 0 && steps[i].code != 0)
            return qk_datapath_run_exit(chain, chain_len, steps[i].code);
    }
    return 0;
}

uint32_t qk_datapath_start(const qk_datapath_step *steps, size_t num_steps, const qk_datapath_exit_entry *chain,
                           size_t chain_len)
{
    uint32_t rc = qk_datapath_run_init(steps, num_steps, chain, chain_len);
    if (rc != 0)
        return rc;
    if (qk_datapath_check_joins() != 0) {
        QK_DP_LOG(QKDEBUG_ERROR, "BASE_INTERNAL_ERR %s: a subsystem is not joined, stopping\n", "qk_datapath_init");
        qk_datapath_run_exit(chain, chain_len, 0);
        return 1;
    }
    return 0;
}

uint32_t qk_datapath_init(void)
{
    return qk_datapath_start(qk_datapath_steps, qk_datapath_num_steps, qk_datapath_exit_chain,
                             qk_datapath_exit_chain_len);
}

uint32_t qk_datapath_do_exit(uint32_t code)
{
    return qk_datapath_run_exit(qk_datapath_exit_chain, qk_datapath_exit_chain_len, code);
}

uint32_t qk_datapath_exit(void)
{
    QK_DP_LOG(QKDEBUG_DEBUG, "qk_datapath_exit\n");
    qk_datapath_disable();
    return qk_datapath_do_exit(0);
}
