// 802.1Q tags as host packet metadata, and the NIC's access / trunk mode.
#include <cstring>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_hdr_inline.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_nic_link.h"
#include "portev/qk_port_events.h"
#include "qk_addr.h"
#include "qk_heap.h"

uint32_t qk_vlan_decap(qk_packet_context *ctx, uint32_t cap)
{
    return qk_vlan_decap_t<qk_packet_calls>(ctx, cap);
}

uint32_t qk_vlan_encap(qk_packet_context *ctx, uint32_t cap)
{
    qk_platform_pkt_t pkt =
        qk_platform_vlan_encap(ctx->platform_pkt, cap, ((uint32_t)ctx->cos << 13) | (ctx->vlan & 0xfff));
    if (!pkt) {
        QK_PKT_LOG(0x80, "VLAN_ENCAP Error in vlan encap, LTL[%d] Vlan[%d] HW_CAP[%d]", ctx->src_ltl, ctx->vlan, cap);
        return 1;
    }
    ctx->platform_pkt = pkt;
    ctx->checked_len = 0;
    ctx->len = qk_platform_packet_length(pkt);
    return 0;
}

static void qk_vlan_group_free(void **slot)
{
    qk_heap_free(qk_pipeline_ops.datapath_heap, *slot);
    *slot = nullptr;
}

int qk_set_nic_mode(qk_port_entry_t *entry, uint32_t mode, void **group_slot)
{
    if (QK_ASSERT_TEXT(entry != nullptr && group_slot != nullptr, "entry != NULL && group_slot != NULL"))
        return -1;
    void *nic = qk_pipeline_ops.port_entry_nic(entry);
    uint32_t ltl = qk_pipeline_ops.port_entry_ltl(entry);

    if (mode != 0) {
        if (!nic) {
            QK_PKT_LOG(0x80, "VLAN_PORT_DEF_NULL port dev NULL");
            return 0;
        }
        if (!*group_slot) {
            uint32_t size = qk_platform_nic_vlan_group_size();
            void *area = qk_pipeline_ops.datapath_heap
                             ? qk_heap_alloc_internal(qk_pipeline_ops.datapath_heap, size ? size : 1, __func__, __LINE__)
                             : nullptr;
            if (!area) {
                QK_PKT_LOG(0x80, "VLAN_NO_MEMORY Unable to set NIC mode to trunk; not enough memory.");
                return -1;
            }
            memset(area, 0, size);
            *group_slot = area;
            if (qk_platform_vlan_group_alloc(area, qk_pipeline_ops.datapath_heap) != 0) {
                QK_PKT_LOG(0x80, "VLAN_NO_MEMORY %s: Failed allocating platform specific VLAN data", __func__);
                qk_vlan_group_free(group_slot);
            }
        }
        int rc = qk_platform_set_nic_mode(nic, mode, *group_slot);
        if (rc != 0) {
            if (*group_slot)
                qk_vlan_group_free(group_slot);
            QK_PKT_LOG(0x80, "VLAN_NIC_MODE_FAIL qk_platform_set_nic_mode FAILED");
        }
        return rc;
    }

    int rc = 0;
    if (!nic) {
        QK_PKT_LOG(0x10, "port ltl %d has been cleaned up already", ltl);
    } else {
        for (uint32_t vlan = 0; vlan < 4096; vlan++) {
            uint32_t found = 0;
            if (qk_pipeline_ops.trunk_cbl_state(ltl, vlan, &found) != 1)
                continue;
            rc = qk_platform_remove_vlan_from_nic(nic, (uint16_t)vlan, *group_slot);
            if (rc == 0)
                QK_PKT_LOG(0x10, "%s: Removed vlan (%d) from LTL (%d)", __func__, vlan, ltl);
            else
                QK_PKT_LOG(0x80, "VLAN_NIC_MODE_FAIL Could not delete vlan id %d from nic %d", vlan, ltl);
        }
        if (!*group_slot)
            return rc;
        rc = qk_platform_set_nic_mode(nic, 0, *group_slot);
    }
    if (*group_slot) {
        qk_platform_vlan_group_dealloc();
        qk_vlan_group_free(group_slot);
    }
    return rc;
}
