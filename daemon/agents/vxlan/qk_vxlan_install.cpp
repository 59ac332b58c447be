// The supervisor's distributed MACs (opcodes 148557 and 148560): remote MACs
// go into the data path in bulk (operation 739, at most 50 a call, never two
// domains in one call), local ones are reconciled with the MAC table and
// reported back where the supervisor's view differs; per domain the
// download sequence number and the MAC version advance.
#include <cstring>
#include <ctime>

#include "dpa_call.h"
#include "agents/port/qk_portagent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "qk_mactext.h"
#include "qk_vxlan.h"

namespace {

constexpr uint32_t F_VERSION = 0x2, F_DSN = 0x1, F_FULL = 0x4;

uint32_t flush_batch(vxlan_install_batch *b, uint32_t *stamp, bool full)
{
    if (b->count == 0)
        return 0;
    if (full)
        qk_demux_check_n_send_cpm_heartbeat(stamp);
    VXLAN_LOG(QKDEBUG_DEBUG, "Inform DP of %d MACs\n", (int)b->count);
    uint32_t bytes = b->count * VXLAN_INSTALL_ENTRY;
    uint32_t st = qk_dpa_call_indirect1(VXLAN_OP_UPDATE_BULK_SWINSTALL, 0,
                                        QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, b, 4, &bytes);
    if (st != QK_DPA_STATUS_OK)
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_DP_API_FAIL %s Informing DP of sw installed MACS failed\n", __func__);
    else
        VXLAN_LOG(QKDEBUG_DEBUG, "Informing DP of sw installed MACS succeeded\n");
    memset(b, 0, sizeof *b);
    return st;
}

// Asks the supervisor to delete the MAC of a node (queued for the report).
int report_delete(qk_vxlan_mac_node *n, uint32_t *counter)
{
    const uint8_t *m = n->mac;
    VXLAN_LOG(QKDEBUG_DEBUG, "Inform CPM to delete MAC %s bd %d\n", qk_mac_str(m).s, (int)n->bd);
    n->flags |= DELETE_REPORT;
    int rc = vxlan_add_node_report_list(n);
    if (rc != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "%s: vxlan_add_node_report_list error[%x]\n", __func__, (unsigned)rc);
        return rc;
    }
    vxlan_set_report_cpm_flag(n);
    if (++*counter >= VXLAN_REPORT_MAX) {
        int s = vxlan_inform_mac_cpm();
        if (s != 0)
            VXLAN_LOG(QKDEBUG_ERROR, "%s: vxlan_inform_mac_cpm error[%x]\n", __func__, (unsigned)s);
        *counter = 0;
    }
    return 0;
}

uint32_t ip_count_of(const hsw_agents_mac_entry_t *e) { return e->vm_ip_list ? e->vm_ip_list->ip_count : 0; }

}  // namespace

int vxlan_check_local_mac(uint32_t swbd, const hsw_agents_mac_entry_t *entry, uint32_t own_slot, uint32_t *counter,
                          int *is_local)
{
    *is_local = 0;
    uint32_t lltl = 0;
    uint32_t st = qk_dpa_call_indirect1(VXLAN_OP_GLTL_GET_LLTL, entry->if_index, QK_DPA_FLAG_OUT, &lltl, sizeof lltl,
                                        nullptr);
    if (st != QK_DPA_STATUS_OK)
        return (int)st;
    if (lltl == 0 && entry->f186 != own_slot) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s MAC may not native to this HSW.\n", __func__);
        return 0;
    }
    *is_local = 1;
    qk_vxlan_mac_node *n = vxlan_node_lookup(entry->mac, swbd);
    uint32_t their_vtep = vxlan_ipv4(entry->ip);
    if (n) {
        if (n->gif == 0) {
            uint32_t veth = 0;
            if (qk_lveth_to_veth(n->lif, &veth) != 0 || veth == 0) {
                VXLAN_LOG(QKDEBUG_DEBUG, "Global ifindex is zero, try later\n");
                return 0;
            }
            n->gif = veth;
            n->flags &= (uint16_t)~ATTACH_WAIT;
        }
        if (n->gif != entry->if_index) {
            VXLAN_LOG(QKDEBUG_DEBUG, "%s:, ifindex mismatch, ignore the update\n", __func__);
            return 0;
        }
        uint32_t ours = vxlan_ipv4(n->vtep_addr);
        uint32_t op = entry->f42;
        if (ours != 0 && ours == their_vtep) {
            if (n->vm_ip_count != ip_count_of(entry))
                VXLAN_LOG(QKDEBUG_DEBUG, "CPM MAC entry doesn't match the DPAvxlan entry, ignore\n");
            bool local = n->flags & LOCAL_ADD;
            if (local && (op == VXLAN_SUBOP_INSERT || op == VXLAN_SUBOP_3)) {
                VXLAN_LOG(QKDEBUG_DEBUG, "MAC is present in the VXLAN table and marked as informed\n");
                n->flags &= (uint16_t)~NO_VTEP_REPORT;
                vxlan_clear_report_flag(n);
            } else if (op == VXLAN_SUBOP_DELETE && !local) {
                VXLAN_LOG(QKDEBUG_DEBUG, "MAC is present in the VXLAN table and will be removed as it is removed from CPM\n");
                vxlan_node_delete(n->mac, n->bd);
            } else if (op == VXLAN_SUBOP_DELETE) {
                VXLAN_LOG(QKDEBUG_DEBUG, "Receiving delete responsefor add entry, skip\n");
            } else {
                VXLAN_LOG(QKDEBUG_DEBUG, "%s: VxLAN node flag[%x] not synched with CPM sub_op_code[%d]\n", __func__,
                          (unsigned)n->flags, (int)op);
                if (!(n->flags & REPORT_CPM))
                    vxlan_set_report_cpm_flag(n);
            }
            return 0;
        }
        if (ours == 0) {
            if (op == VXLAN_SUBOP_DELETE && (n->flags & (LOCAL_ADD | NO_VTEP_REPORT)) == (LOCAL_ADD | NO_VTEP_REPORT)) {
                VXLAN_LOG(QKDEBUG_DEBUG, "Delete response for NO_VTEP_REPORT delete sent by HSW\n");
                n->flags &= (uint16_t)~NO_VTEP_REPORT;
                vxlan_clear_report_flag(n);
            } else if (op == VXLAN_SUBOP_INSERT) {
                VXLAN_LOG(QKDEBUG_DEBUG, "%s: VTEP is zero, set NO_VTEP_REPORT\n", __func__);
                n->flags |= NO_VTEP_REPORT;
                vxlan_set_report_cpm_flag(n);
            } else {
                VXLAN_LOG(QKDEBUG_DEBUG, "%s Invalid event, ignore update\n", __func__);
            }
            return 0;
        }
        return report_delete(n, counter);
    }
    n = vxlan_node_alloc();
    if (!n) {
        const uint8_t *m = entry->mac;
        VXLAN_LOG(QKDEBUG_ERROR, "Node Alloc failed for MAC %s bd %d\n", qk_mac_str(m).s, (int)swbd);
        return -12;
    }
    n->bd = swbd;
    n->gif = entry->if_index;
    uint32_t lveth = 0;
    if (qk_veth_to_lveth(entry->if_index, &lveth) == 0)
        n->lif = lveth;
    memcpy(n->mac, entry->mac, 6);
    n->vtep_addr = entry->ip;
    int rc = vxlan_node_insert(n, swbd);
    if (rc != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "%s: vxlan_node_insert error[%x]\n", __func__, (unsigned)rc);
        vxlan_node_free(n);
        return rc;
    }
    return report_delete(n, counter);
}

int vxlan_update_sw_installed_macs(qk_hzq_req_t *req, uint32_t opcode, void *, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE && opcode != HZQ_OPC_HSW_MGR_DNLD_CPM_MAC_UPDATE) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_WRONG_OPCODE %s Not CPM_MAC_UPDATE, opcode %d\n", __func__, (int)opcode);
        return 1;
    }
    uint32_t stamp = (uint32_t)time(nullptr);
    uint32_t card = 0;
    uint32_t st = qk_dpa_call_indirect1(VXLAN_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof card, nullptr);
    if (st != QK_DPA_STATUS_OK) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_DP_API_FAIL %s Unable to retrieve HSW card number\n", __func__);
        return (int)st;
    }
    if (!cpm_online)
        return 0;
    hsw_agents_mac_update_t *msg = nullptr;
    int32_t size = 0;
    if (hsw_agents_parse_mac_update(req, &size, &msg) != 0 || !msg) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TLV_ERR %s Failed to get struct from TLV,size:%d\n", __func__, (int)length);
        hsw_agents_free_mac_update(msg);
        return 1;
    }
    // Never more records than the decoded block holds.
    size_t room = size > (int32_t)sizeof(*msg) ? ((size_t)size - sizeof(*msg)) / sizeof(hsw_agents_swbd_mac_list_t) : 0;
    if (msg->swbd_count > room)
        msg->swbd_count = (uint32_t)room;
    auto *batch = static_cast<vxlan_install_batch *>(qk_heap_alloc(qk_agent_heap, sizeof(vxlan_install_batch)));
    if (!batch) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s qkvxlan heap alloc failed, size %d\n", __func__,
                  (int)sizeof(vxlan_install_batch));
        vxlan_destroy_list();
        hsw_agents_free_mac_update(msg);
        return -12;
    }
    memset(batch, 0, sizeof *batch);
    uint32_t counter = 0;
    int rc = 0;
    bool failed = false;
    for (uint32_t r = 0; r < msg->swbd_count && !failed; r++) {
        qk_demux_check_n_send_cpm_heartbeat(&stamp);
        const hsw_agents_swbd_mac_list_t &rec = msg->swbds[r];
        if (opcode == HZQ_OPC_HSW_MGR_DNLD_CPM_MAC_UPDATE && (rec.flags & F_DSN) && (rec.flags & F_FULL)) {
            qk_vxlan_version_node *v = vxlan_version_node_lookup(rec.swbd);
            if (!v) {
                VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_DATA %s version node not found for BD %d\n", __func__,
                          (int)rec.swbd);
                continue;
            }
            if (v->need_version_check) {
                VXLAN_LOG(QKDEBUG_DEBUG, "Resetting need_version_check for BD %d\n", (int)rec.swbd);
                v->need_version_check = 0;
            } else {
                uint32_t count = 0;
                if (qk_dpa_call_indirect1(VXLAN_OP_INC_DSN_UNSET_CLEARFLAG, rec.swbd, QK_DPA_FLAG_KEY_ONLY, nullptr, 0,
                                          &count) != QK_DPA_STATUS_OK) {
                    VXLAN_LOG(QKDEBUG_ERROR,
                              "VXLAN_DP_API_FAIL %s Increment of BD's MAC download sequence number and unset of BD's "
                              "clear stale failed\n",
                              __func__);
                    continue;
                }
            }
        }
        if (!rec.mac_list) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_MAC_ERR %s swbd detail sent without any MAC list for swbd %d\n", __func__,
                      (int)rec.swbd);
            continue;
        }
        for (uint32_t i = 0; i < rec.mac_list->mac_count; i++) {
            const hsw_agents_mac_entry_t &e = rec.mac_list->macs[i];
            if (rec.mac_version == 0)
                VXLAN_LOG(QKDEBUG_DEBUG, "Processed confirmation list %s bd %d\n", qk_mac_str(e.mac).s, (int)rec.swbd);
            int local = 0;
            if (vxlan_check_local_mac(rec.swbd, &e, card, &counter, &local) != 0) {
                VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_MAC_ERR %s Unable to check if the MAC is local\n", __func__);
                break;
            }
            if (local)
                continue;
            vxlan_install_entry &x = batch->e[batch->count++];
            x.if_index = e.if_index;
            x.add = e.f42 == VXLAN_SUBOP_INSERT ? 1 : 0;
            x.swbd = rec.swbd;
            memcpy(x.mac, e.mac, 6);
            x.ip_count = VXLAN_MAX_VM_IPS;
            x.vtep = vxlan_ipv4(e.ip);
            x.slot = (uint16_t)e.f186;
            if (e.vm_ip_list) {
                uint32_t n = e.vm_ip_list->ip_count;
                if (n > VXLAN_MAX_VM_IPS) {
                    VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_IP_COUNT_EXCEED %s: More VM-IP recieved than the supported number %d\n",
                              __func__, (int)n);
                    n = VXLAN_MAX_VM_IPS;
                }
                for (uint32_t k = 0; k < n; k++)
                    x.vm_ip[k] = vxlan_ipv4(e.vm_ip_list->ips[k]);
            }
            if (batch->count == VXLAN_INSTALL_BATCH) {
                st = flush_batch(batch, &stamp, true);
                if (st != QK_DPA_STATUS_OK) {
                    rc = (int)st;
                    failed = true;
                    break;
                }
            }
        }
        if (failed)
            break;
        st = flush_batch(batch, &stamp, false);
        if (st != QK_DPA_STATUS_OK) {
            rc = (int)st;
            failed = true;
            break;
        }
        if ((rec.flags & F_VERSION) && (rec.mac_version != 0 || (rec.flags & F_FULL)))
            vxlan_mac_version_update(rec.swbd, rec.mac_version, opcode);
    }
    if (!failed)
        rc = vxlan_inform_mac_cpm();
    vxlan_destroy_list();
    qk_heap_free(qk_agent_heap, batch);
    hsw_agents_free_mac_update(msg);
    return rc;
}
