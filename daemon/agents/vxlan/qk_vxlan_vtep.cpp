// VTEP choice: the host's active VTEPs (at most four), each MAC's VTEP as
// the data path picks it (the key hash of the MAC over the list), the remap
// of every MAC when the list changes, and the VM IPs of a MAC.
#include <cstring>

#include "qk_mactext.h"
#include "qk_vxlan_agent.h"
#include "dpa_call.h"
#include "agents/port/qk_portagent.h"
#include "if_index.h"
#include "qk_keyhash.h"
#include "qk_vxlan.h"

namespace {

// Keeps the table of active VTEP addresses and ties each known MAC to one of them. A list update
// is stored first, then the MACs are hashed again and local ones whose VTEP moved are marked for
// report. Address notifications enter at vxlan_ipdbagent_notify_handler, which finds or creates
// the MAC's node, attaches the IP and picks a new node's VTEP by the same hash. Both paths share
// vtep_entry, num_act_vtep_xfaces and cpm_report_tbl, and a VTEP address of 0 means there is none.
constexpr uint8_t IF_KIND_LVETH = 27;

// Layout behind the untyped pointer given to vxlan_vtep_ip_update. The assert pins it at 36 bytes,
// 4 for the count and 32 for four entries of 8, because all 36 are copied from the caller whatever
// the count says.
struct vtep_list {
    uint32_t count;
    qk_vxlan_vtep_entry e[VXLAN_MAX_VTEPS];
};
static_assert(sizeof(vtep_list) == 36);

}  // namespace

void vxlan_get_vtep_ip(const uint8_t *mac, uint32_t *ipv4)
{
    *ipv4 = 0;
    // The early return leaves the result at 0 and keeps the modulo below from dividing by zero.
    if (num_act_vtep_xfaces == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG, "VXLAN_NO_ENCAP_XFACE %s: No active L2 LISP interfaces\n", __func__);
        return;
    }
    // Two zero bytes pad the MAC to the 8-byte hash key. This layout must stay in step with the
    // data path's key, or the two would pick different VTEPs. With three VTEPs, a hash of 10 picks
    // index 1.
    uint8_t key[8] = {0, 0, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
    uint64_t k;
    memcpy(&k, key, 8);
    uint32_t h = qk_compute_hash_value(&k);
    *ipv4 = vtep_entry[h % num_act_vtep_xfaces].addr;
    VXLAN_LOG(QKDEBUG_DEBUG, "%s: For SMAC %s: Calculated hash %d IP 0x%x\n", __func__,
              qk_mac_str(mac).s, (int)h, *ipv4);
}

void vxlan_update_mac_vtep_mapping(void)
{
    if (!cpm_report_tbl.buckets)
        return;
    for (uint32_t i = 0; i < cpm_report_tbl.count; i++)
        for (qk_vxlan_mac_node *n = cpm_report_tbl.buckets[i].head; n; n = n->next) {
            uint32_t vtep = 0;
            vxlan_get_vtep_ip(n->mac, &vtep);
            // The node must still hold its old address here, since the comparison decides whether
            // the MAC moved. Nodes without LOCAL_ADD get the new address below but are not marked
            // for report.
            if (vtep != 0 && vtep != vxlan_ipv4(n->vtep_addr) && (n->flags & LOCAL_ADD)) {
                n->flags &= (uint16_t)~NO_VTEP_REPORT;
                vxlan_set_report_cpm_flag(n);
            }
            vxlan_set_ipv4(&n->vtep_addr, vtep);
        }
}

void vxlan_vtep_ip_update(const void *list)
{
    if (!list)
        return;
    vtep_list l;
    memcpy(&l, list, sizeof l);
    // A count above the table size is cut, so a list that claims 9 is handled as 4.
    uint32_t n = l.count < VXLAN_MAX_VTEPS ? l.count : VXLAN_MAX_VTEPS;
    if (n == num_act_vtep_xfaces) {
        // Entries are compared by position. The same addresses in another order count as a change,
        // because the hash picks an index and MACs would map differently.
        if (n == 0 || memcmp(l.e, vtep_entry, n * sizeof(qk_vxlan_vtep_entry)) == 0)
            return;
        VXLAN_LOG(QKDEBUG_DEBUG, "Number of active interfaces are same.But the IPs have changed\n");
    }
    if (n == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG, "Number of VTEPS becomes zero\n");
        memset(vtep_entry, 0, sizeof vtep_entry);
        num_act_vtep_xfaces = 0;
        VXLAN_LOG(QKDEBUG_DEBUG, "No VTEPs. Delete the MACs from the CPM\n");
        vxlan_delete_all_cpm_macs();
        return;
    }
    VXLAN_LOG(QKDEBUG_DEBUG, "%d of VTEP interfaces to update\n", (int)n);
    // Count and table must both be new before the remap, which reads them through
    // vxlan_get_vtep_ip. Clearing the table first leaves the slots past n at zero when the list
    // shrinks.
    num_act_vtep_xfaces = n;
    memset(vtep_entry, 0, sizeof vtep_entry);
    memcpy(vtep_entry, l.e, n * sizeof(qk_vxlan_vtep_entry));
    vxlan_update_mac_vtep_mapping();
}

// Returns 0 also when the list is full or already holds the address, so 0 does not prove that a
// node was added. *report is set to 1 but never cleared, so the caller must initialise it.
int vxlan_add_vm_ip(qk_vxlan_mac_node *node, uint32_t ipv4, int *report)
{
    if (node->vm_ip_count >= VXLAN_MAX_VM_IPS)
        return 0;
    for (qk_vxlan_vm_ip_node *ip = node->vm_ip_list; ip; ip = ip->next)
        if (vxlan_ipv4(ip->ip) == ipv4)
            return 0;
    auto *ip = static_cast<qk_vxlan_vm_ip_node *>(vxlan_pool_take(vxlan_ip_mempool));
    if (!ip) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s failed, size %d\n", "vxlan_ip_node_alloc",
                  (int)sizeof(qk_vxlan_vm_ip_node));
        VXLAN_LOG(QKDEBUG_ERROR, "Alloc failed for IP 0x%x (BD %d)\n", ipv4, (int)node->bd);
        return -12;
    }
    vxlan_set_ipv4(&ip->ip, ipv4);
    ip->next = node->vm_ip_list;
    node->vm_ip_list = ip;
    node->vm_ip_count++;
    if (vxlan_ipv4(node->vtep_addr) != 0) {
        VXLAN_LOG(QKDEBUG_DEBUG, "Could retrieve the VTEP IP for MAC. Should inform CPM\n");
        vxlan_set_report_cpm_flag(node);
        if (report)
            *report = 1;
    }
    node->report_tick = 0;
    return 0;
}

// Reads bytes 0 to 25 of the notification: IP at 0, ltl at 4, hardware BD at 12, operation at 18,
// MAC at 20. Events for other segment kinds, BDs without the feature bit or other port kinds end
// with 0.
int vxlan_ipdbagent_notify_handler(const void *notification)
{
    if (!notification) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_DATA %s(notify_msg is NULL)\n", __func__);
        return 1;
    }
    const auto *p = static_cast<const uint8_t *>(notification);
    uint32_t ipv4, ltl, hwbd;
    uint8_t op = p[18], mac[6];
    memcpy(&ipv4, p, 4);
    memcpy(&ltl, p + 4, 4);
    memcpy(&hwbd, p + 12, 4);
    memcpy(mac, p + 20, 6);
    uint8_t info[180] = {};
    if (qk_dpa_call_indirect1(VXLAN_OP_GET_BD_INFO, hwbd, QK_DPA_FLAG_OUT, info, sizeof info, nullptr) !=
        QK_DPA_STATUS_OK) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_HWBD_GET_FAIL %s Unable to retrieve HWBD details of bd %d\n", __func__,
                  (int)hwbd);
        return 1;
    }
    uint32_t seg = 0, swbd = 0;
    memcpy(&seg, info + 40, 4);
    memcpy(&swbd, info + 36, 4);
    if (seg != 1)
        return 0;
    uint8_t feature = 0;
    if (qk_dpa_call_indirect1(VXLAN_OP_GET_SEGMENT_FEATURE, hwbd, QK_DPA_FLAG_OUT, &feature, 1, nullptr) !=
        QK_DPA_STATUS_OK)
        return 1;
    if (!(feature & 0x1))
        return 0;
    if (!cpm_report_tbl.buckets) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_INTERNAL_MSG slot %d is NULL\n", 0);
        return 1;
    }
    // Nodes are looked up by the BD number from the info block, not by the hwbd of the
    // notification.
    qk_vxlan_mac_node *node = vxlan_node_lookup(mac, swbd);
    // Operations other than 1 and 3 take the address away. That needs no port, so it is settled
    // before the port lookups, and an unknown MAC is no error.
    if (op != 1 && op != 3) {
        if (node)
            vxlan_remove_vm_ip(node, ipv4);
        return 0;
    }
    uint32_t ifx = 0;
    if (qk_dpa_call_indirect1(VXLAN_OP_GET_PORT_IF_INDEX, ltl, QK_DPA_FLAG_OUT, &ifx, sizeof ifx, nullptr) !=
        QK_DPA_STATUS_OK) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_LTL_CONV_FAIL %s Conversion of ltl %d to if index failed\n", __func__, (int)ltl);
        return 1;
    }
    uint8_t kind = 0;
    if (if_index_get_type(ifx, &kind) != 0 || kind != IF_KIND_LVETH)
        return 0;
    uint32_t veth = 0;
    if (qk_lveth_to_veth(ifx, &veth) != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_LVETH_CONV_FAIL %s Convert lveth 0x%08x to veth failed\n", __func__, ifx);
        return 1;
    }
    int due = 0;
    if (node) {
        VXLAN_LOG(QKDEBUG_DEBUG, "IPDB Agent notification (Add/ Modify) for IP 0x%x\n", ipv4);
        VXLAN_LOG(QKDEBUG_DEBUG, "for  %s bd %d\n", qk_mac_str(mac).s, (int)swbd);
        int rc = vxlan_add_vm_ip(node, ipv4, &due);
        if (rc != 0) {
            VXLAN_LOG(QKDEBUG_ERROR, "Adding VM IP failed for MAC  %s bd %d\n", qk_mac_str(mac).s, (int)swbd);
            return rc;
        }
        if (node->lif != ifx || !(node->flags & LOCAL_ADD)) {
            VXLAN_LOG(QKDEBUG_DEBUG, "VM IP already present for MAC. But if_index is different %s bd %d\n",
                      qk_mac_str(mac).s, (int)swbd);
            node->flags |= LOCAL_ADD;
            node->flags &= (uint16_t)~(NO_VTEP_REPORT | DELETE_REPORT);
            if (vxlan_ipv4(node->vtep_addr) != 0) {
                vxlan_set_report_cpm_flag(node);
                due = 1;
            }
            node->report_tick = 0;
            node->retries = 0;
        }
    } else {
        VXLAN_LOG(QKDEBUG_DEBUG, "for new MAC  %s bd %d\n", qk_mac_str(mac).s, (int)swbd);
        node = vxlan_node_alloc();
        if (!node) {
            VXLAN_LOG(QKDEBUG_ERROR, "Node Alloc failed for MAC %s bd %d\n", qk_mac_str(mac).s, (int)swbd);
            return -12;
        }
        node->lif = ifx;
        node->gif = veth;
        node->bd = swbd;
        node->flags = LOCAL_ADD;
        memcpy(node->mac, mac, 6);
        // No report pointer is passed because the VTEP is chosen further down; due is set once the
        // insert has succeeded.
        int rc = vxlan_add_vm_ip(node, ipv4, nullptr);
        if (rc != 0) {
            vxlan_node_free(node);
            return rc;
        }
        uint32_t vtep = 0;
        vxlan_get_vtep_ip(mac, &vtep);
        vxlan_set_ipv4(&node->vtep_addr, vtep);
        rc = vxlan_node_insert(node, swbd);
        if (rc != 0) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_MAC_INSERT_FAIL %s Inserting MAC to VXLAN DPA table failed\n", __func__);
            vxlan_node_free(node);
            return rc;
        }
        if (vtep) {
            vxlan_set_report_cpm_flag(node);
            due = 1;
        }
    }
    if (!due || !cpm_online)
        return 0;
    int rc = vxlan_add_node_report_list(node);
    if (rc != 0)
        return rc;
    return vxlan_inform_mac_cpm();
}
