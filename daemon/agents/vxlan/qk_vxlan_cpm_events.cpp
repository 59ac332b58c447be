// The supervisor connection events: the loss of every supervisor purges the
// MAC table down to the host's own MACs, an attach after a flap re-arms the
// pending reports, and a first attach or a supervisor reload reports every
// MAC with a VTEP and waits for full downloads of every domain.
#include "qk_mactext.h"
#include "qk_vxlan_agent.h"
#include "dpa_call.h"
#include "qk_vxlan.h"

namespace {

void purge_remote_nodes(void)
{
    if (!cpm_report_tbl.buckets)
        return;
    for (uint32_t i = 0; i < cpm_report_tbl.count; i++) {
        qk_vxlan_mac_bucket *b = &cpm_report_tbl.buckets[i];
        for (qk_vxlan_mac_node *n = b->head, *next; n; n = next) {
            next = n->next;
            if (n->flags & LOCAL_ADD)
                continue;
            b->node_count--;
            if (n->flags & REPORT_CPM) {
                VXLAN_LOG(QKDEBUG_DEBUG, "%s: Calling need_version_check\n", __func__);
                vxlan_set_need_version_check(n->bd);
                total_report_cpm_count--;
                b->report_count--;
            }
            VXLAN_LOG(QKDEBUG_DEBUG, "Destroying MAC %s from VXLAN MAC table\n", qk_mac_str(n->mac).s);
            vxlan_node_destroy(n);
        }
    }
}

}  // namespace

void vxlan_cpm_online_notification(int online)
{
    cpm_online = (uint32_t)online;
    if (online == 0)
        purge_remote_nodes();
}

void vxlan_update_report_macs(void)
{
    if (num_act_vtep_xfaces == 0 || !cpm_report_tbl.buckets)
        return;
    for (uint32_t i = 0; i < cpm_report_tbl.count; i++)
        for (qk_vxlan_mac_node *n = cpm_report_tbl.buckets[i].head; n; n = n->next)
            if ((n->flags & (LOCAL_ADD | REPORT_CPM)) == (LOCAL_ADD | REPORT_CPM)) {
                n->flags |= ATTACH_WAIT;
                n->report_tick = 0;
            }
    VXLAN_LOG(QKDEBUG_DEBUG, "%s %d MACs needed to be reported to CPM after reconnect \n", __func__,
              (int)total_report_cpm_count);
}

void vxlan_update_cpm_all_macs(void)
{
    if (num_act_vtep_xfaces == 0 || !cpm_report_tbl.buckets)
        return;
    uint32_t total = 0;
    for (uint32_t i = 0; i < cpm_report_tbl.count; i++) {
        qk_vxlan_mac_bucket *b = &cpm_report_tbl.buckets[i];
        if (b->node_count == 0)
            continue;
        b->report_count = 0;
        for (qk_vxlan_mac_node *n = b->head; n; n = n->next) {
            if (vxlan_ipv4(n->vtep_addr) == 0) {
                // Its pending report, if any, still counts.
                if (n->flags & REPORT_CPM) {
                    b->report_count++;
                    total++;
                }
                continue;
            }
            n->flags |= REPORT_CPM;
            if (n->flags & LOCAL_ADD)
                n->flags |= ATTACH_WAIT;
            n->report_tick = 0;
            b->report_count++;
            total++;
        }
    }
    total_report_cpm_count = total;
    VXLAN_LOG(QKDEBUG_DEBUG, "%s %d MACs needed to be reported to CPM after reconnect \n", __func__, (int)total);
}

void vxlan_cpm_reload_handle(void)
{
    VXLAN_LOG(QKDEBUG_DEBUG, "Entered %s, unset CLEAR_STALE\n", __func__);
    VXLAN_LOG(QKDEBUG_ERROR, "Setting mac_needs_resync AND vtep_needs_resync for all BDs\n");
    for (uint32_t b = 0; vtep_mac_version_tbl.buckets && b < vtep_mac_version_tbl.count; b++)
        for (qk_vxlan_version_node *n = vtep_mac_version_tbl.buckets[b].head; n; n = n->next)
            n->flags |= VXLAN_MAC_NEEDS_RESYNC | VXLAN_VTEP_NEEDS_RESYNC;
    uint32_t count = 0;
    if (qk_dpa_call_indirect1(VXLAN_OP_UNSET_CLEAR_STALE, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count) !=
        QK_DPA_STATUS_OK)
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_DP_API_FAIL %s Call to DP to unsetDISABLE_CLEAR_STALE_FLAG failed\n",
                  __func__);
}

void vxlan_cpm_attach_notification(uint32_t flaps)
{
    if (flaps != 0) {
        vxlan_update_report_macs();
        return;
    }
    VXLAN_LOG(QKDEBUG_DEBUG, "Inform all the VXLAN 1.5 MAC dist MACS to CPM \n");
    vxlan_update_cpm_all_macs();
    VXLAN_LOG(QKDEBUG_DEBUG, "VXLAN 1.5 cpm reload case\n");
    vxlan_cpm_reload_handle();
}
