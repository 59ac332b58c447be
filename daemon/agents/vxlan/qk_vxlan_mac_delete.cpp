// MAC deletions from the data path: an aged VXLAN MAC learned here becomes a
// pending delete report (or is dropped when the supervisor never had it or
// is away), a domain that leaves the data path marks or drops its MACs, and
// a VM IP leaves a node.
#include <cstring>

#include "qk_mactext.h"
#include "qk_vxlan.h"

namespace {

// Walks the domain's nodes; remove_all drops every node, otherwise nodes
// without a VTEP and without a withdrawal pending are dropped and the
// learned ones become delete reports.
void walk_bd(uint32_t swbd, bool remove_all)
{
    if (!cpm_report_tbl.buckets)
        return;
    for (uint32_t i = 0; i < cpm_report_tbl.count; i++) {
        qk_vxlan_mac_bucket *b = &cpm_report_tbl.buckets[i];
        for (qk_vxlan_mac_node *n = b->head, *next; n; n = next) {
            next = n->next;
            if (n->bd != swbd)
                continue;
            const uint8_t *m = n->mac;
            if (remove_all || (vxlan_ipv4(n->vtep_addr) == 0 && !(n->flags & NO_VTEP_REPORT))) {
                b->node_count--;
                if (n->flags & REPORT_CPM) {
                    total_report_cpm_count--;
                    b->report_count--;
                }
                VXLAN_LOG(QKDEBUG_DEBUG, "Destroying MAC from DPA VXLAN MAC table %s bd %d\n",
                          qk_mac_str(m).s, (int)swbd);
                vxlan_node_destroy(n);
            } else if (n->flags & LOCAL_ADD) {
                n->flags &= (uint16_t)~LOCAL_ADD;
                vxlan_set_report_cpm_flag(n);
                delete_notif_rx = 1;
                VXLAN_LOG(QKDEBUG_DEBUG,
                          "Setting MAC for deletion as the HWBD is removed from DP %s bd %d\n",
                          qk_mac_str(m).s, (int)swbd);
            }
        }
    }
}

}  // namespace

int qk_process_vxlan_mac_delete_notif(void *payload)
{
    if (!payload)
        return 1;
    const auto *p = static_cast<const uint8_t *>(payload);
    uint32_t lif;
    uint16_t swbd;
    uint8_t mac[6];
    memcpy(&lif, p + 4, 4);
    memcpy(&swbd, p + 8, 2);
    memcpy(mac, p + 10, 6);
    if (cpm_online == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s:, Calling need_version_check\n", __func__);
        vxlan_set_need_version_check(swbd);
        vxlan_node_delete(mac, swbd);
        VXLAN_LOG(QKDEBUG_DEBUG,
                  "Module is not connected to CPM yet. Remove the MAC from DPA vxlan table  "
                  "%s bd %d\n",
                  qk_mac_str(mac).s, (int)swbd);
        return 0;
    }
    VXLAN_LOG(QKDEBUG_DEBUG, "Should inform CPM about MAC deletion  %s bd %d\n", qk_mac_str(mac).s, (int)swbd);
    qk_vxlan_mac_node *n = vxlan_node_lookup(mac, swbd);
    if (!n)
        return 0;
    if (n->lif != lif) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: MAC sent by DP for deletion is not present in DPA vxlan table \n", __func__);
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: IFindex in DPA: 0x%08x, ifindex from DP: 0x%08x\n", __func__, n->lif, lif);
        return 0;
    }
    if (!(n->flags & LOCAL_ADD)) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: MAC not in ADD state. Probably a duplicate delete \n", __func__);
        return 0;
    }
    if (vxlan_ipv4(n->vtep_addr) == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG,
                  "%s:MAC was never informed to CPM. Hence no need to inform CPM about the delete. Just delete from "
                  "DPA \n",
                  __func__);
        vxlan_node_delete(mac, swbd);
        return 0;
    }
    n->flags &= (uint16_t)~LOCAL_ADD;
    vxlan_set_report_cpm_flag(n);
    delete_notif_rx = 1;
    VXLAN_LOG(QKDEBUG_DEBUG, "%s:A MAC has been queued for delete \n", __func__);
    return 0;
}

int qk_process_vxlan_delete_bd_mac_notif(void *payload)
{
    if (!payload)
        return 1;
    uint32_t swbd;
    memcpy(&swbd, payload, 4);
    vxlan_delete_bd_macs(swbd);
    return 0;
}

void vxlan_delete_bd_macs(uint32_t swbd)
{
    VXLAN_LOG(QKDEBUG_DEBUG, "Delete MACS corresponding to SWBD %d \n", (int)swbd);
    walk_bd(swbd, true);
}

void vxlan_mark_delete_macs(uint32_t swbd)
{
    VXLAN_LOG(QKDEBUG_DEBUG, "Mark MACS for deletion of SWBD %d \n", (int)swbd);
    bool all = cpm_online == 0;
    if (all)
        VXLAN_LOG(QKDEBUG_DEBUG,
                  "Module is in disconnected state. All MACs in swbd %d will be removed from DPA MAC table \n",
                  (int)swbd);
    walk_bd(swbd, all);
}

void vxlan_remove_vm_ip(qk_vxlan_mac_node *node, uint32_t ipv4)
{
    for (qk_vxlan_vm_ip_node **at = &node->vm_ip_list; *at; at = &(*at)->next) {
        if (vxlan_ipv4((*at)->ip) != ipv4)
            continue;
        qk_vxlan_vm_ip_node *ip = *at;
        *at = ip->next;
        vxlan_pool_give(vxlan_ip_mempool, ip);
        node->vm_ip_count--;
        if (vxlan_ipv4(node->vtep_addr) != 0) {
            VXLAN_LOG(QKDEBUG_DEBUG, "Could retrieve the VTEP IP for MAC. Should inform CPM \n");
            vxlan_set_report_cpm_flag(node);
        }
        node->report_tick = 0;
        return;
    }
}
