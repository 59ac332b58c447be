// The NIC's access / trunk mode of a port entry.
#include <cstring>

#include "hostport/qk_nic_link.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_reads.h"
#include "porttable/qk_porttable_log.h"
#include "qk_assert.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_NIC_ASSERT(cond, text) \
    (__builtin_expect(!!(cond), 1) ? 0 : qk_assert_bad_final((text), __FILE__, __LINE__, __func__))

static void qk_vlan_group_free(void **slot)
{
    qk_heap_free(qk_port_reads.datapath_heap, *slot);
    *slot = nullptr;
}

int qk_set_nic_mode(qk_port_entry_t *entry, uint32_t mode, void **group_slot)
{
    if (QK_NIC_ASSERT(entry != nullptr && group_slot != nullptr, "entry != NULL && group_slot != NULL"))
        return -1;
    void *nic = qk_port_reads.port_entry_nic(entry);
    uint32_t ltl = qk_port_reads.port_entry_ltl(entry);

    if (mode != 0) {
        if (!nic) {
            QK_NIC_LOG(0x80, "VLAN_PORT_DEF_NULL port dev NULL");
            return 0;
        }
        if (!*group_slot) {
            uint32_t size = qk_platform_nic_vlan_group_size();
            void *area = qk_port_reads.datapath_heap
                             ? qk_heap_alloc_internal(qk_port_reads.datapath_heap, size ? size : 1, __func__, __LINE__)
                             : nullptr;
            if (!area) {
                QK_NIC_LOG(0x80, "VLAN_NO_MEMORY Unable to set NIC mode to trunk; not enough memory.");
                return -1;
            }
            memset(area, 0, size);
            *group_slot = area;
            if (qk_platform_vlan_group_alloc(area, qk_port_reads.datapath_heap) != 0) {
                QK_NIC_LOG(0x80, "VLAN_NO_MEMORY %s: Failed allocating platform specific VLAN data", __func__);
                qk_vlan_group_free(group_slot);
            }
        }
        int rc = qk_platform_set_nic_mode(nic, mode, *group_slot);
        if (rc != 0) {
            if (*group_slot)
                qk_vlan_group_free(group_slot);
            QK_NIC_LOG(0x80, "VLAN_NIC_MODE_FAIL qk_platform_set_nic_mode FAILED");
        }
        return rc;
    }

    int rc = 0;
    if (!nic) {
        QK_NIC_LOG(0x10, "port ltl %d has been cleaned up already", ltl);
    } else {
        for (uint32_t vlan = 0; vlan < 4096; vlan++) {
            uint32_t found = 0;
            if (qk_port_reads.trunk_cbl_state(ltl, vlan, &found) != 1)
                continue;
            rc = qk_platform_remove_vlan_from_nic(nic, (uint16_t)vlan, *group_slot);
            if (rc == 0)
                QK_NIC_LOG(0x10, "%s: Removed vlan (%d) from LTL (%d)", __func__, vlan, ltl);
            else
                QK_NIC_LOG(0x80, "VLAN_NIC_MODE_FAIL Could not delete vlan id %d from nic %d", vlan, ltl);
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
