// The host's software-VLAN flag, the per-port VLAN offload flags and the
// fabric gateway MAC that turns on the destination-MAC rewrite of uplinks and
// channels.
#include <cstdio>
#include <cstring>

#include "platform/qk_platform_pkt.h"
#include "hostport/qk_nic_link.h"
#include "porttable/qk_port_addr.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

// Keeps one gateway MAC for the whole host and marks the ports whose frames need the destination
// rewrite. The first qk_set_orlen_gw_mac stores the address, raises the configured flag and then
// sets QK_PORT_FLAG_DMAC_RWRT on the valid uplinks and channels; later calls replace only the
// address. qk_clear_orlen_gw_mac lowers the flag and takes the port flags away again. The
// software-VLAN calls pass straight to the platform, while the offload update copies device
// abilities into the port entry.
uint8_t orlen_gw_mac_global[6];
uint8_t orlen_gw_mac_cfged;

namespace {

// Uplinks and channels in use get or lose the rewrite stage, in LTL order.
void set_rewrite_stage(bool on)
{
    for (uint32_t ltl = QK_UPLINK_LTL_FIRST; ltl <= QK_PC_LTL_LAST; ltl++) {
        // One loop covers two separate LTL ranges: just past the last uplink it jumps to the first
        // channel.
        if (ltl == QK_UPLINK_LTL_LAST + 1)
            ltl = QK_PC_LTL_FIRST;
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (!e)
            continue;
        // An atomic OR or AND touches this one bit, so changes made to other flags at the same
        // time are not lost.
        if (on)
            __atomic_fetch_or(&e->flags, QK_PORT_FLAG_DMAC_RWRT, __ATOMIC_RELEASE);
        else
            __atomic_fetch_and(&e->flags, ~QK_PORT_FLAG_DMAC_RWRT, __ATOMIC_RELEASE);
    }
}

}  // namespace

uint32_t qk_enable_sw_vlan(uint32_t)
{
    return qk_platform_force_sw_vlan() != 0 ? QK_PT_FAIL : QK_PT_OK;
}

uint32_t qk_disable_sw_vlan(uint32_t)
{
    return qk_platform_clear_sw_vlan() != 0 ? QK_PT_FAIL : QK_PT_OK;
}

uint32_t qk_status_sw_vlan(uint32_t, uint32_t *status)
{
    if (!status) {
        (void)QK_PT_ASSERT(false, "swvlan");
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid arg\n", __func__);
        return QK_PT_FAIL;
    }
    *status = qk_platform_status_sw_vlan();
    return QK_PT_OK;
}

// Refreshes both offload flags from the device; for a port that is not virtual, a missing device
// counts as no support, so both become 0.
void qk_update_port_hw_vlan_offload(uint32_t ltl, qk_port_entry_t *e)
{
    if (!e)
        return;
    if (qk_ltl_is_veth(ltl)) {
        qk_port_st(e->hw_vlan_rx, (uint8_t)qk_platform_virtual_dev_supports_hw_vlan_rx(e->platform_device));
        qk_port_st(e->hw_vlan_tx, (uint8_t)qk_platform_virtual_dev_supports_hw_vlan_tx(e->platform_device));
        return;
    }
    void *dev = qk_port_ld(e->platform_device);
    uint8_t tx = dev && qk_platform_dev_supports_hw_vlan_tx(dev) ? 1 : 0;
    QK_PTBL_DBG(tx ? "VLAN hw tx supported on ltl %d\n" : "VLAN hw tx not supported on ltl %d\n", (int)ltl);
    qk_port_st(e->hw_vlan_tx, tx);
    uint8_t rx = dev && qk_platform_dev_supports_hw_vlan_rx(dev) ? 1 : 0;
    QK_PTBL_DBG(rx ? "VLAN hw rx supported on ltl %d\n" : "VLAN hw rx not supported on ltl %d\n", (int)ltl);
    qk_port_st(e->hw_vlan_rx, rx);
}

// A null buffer is accepted as nothing to do and returns QK_PT_OK without touching the stored
// address.
uint32_t qk_set_orlen_gw_mac(uint32_t, void *mac_buf, uint32_t *)
{
    if (!mac_buf)
        return QK_PT_OK;
    const uint8_t *m = static_cast<const uint8_t *>(mac_buf);
    char text[20];
    qk_mac_format(text, sizeof(text), m);
    QK_PTBL_DBG("Gateway Mac configuration received MAC %s\n", text);
    memcpy(orlen_gw_mac_global, m, 6);
    if (!orlen_gw_mac_cfged) {
        QK_PTBL_DBG("Gateway MAC configured first time, Set DMAC RWRT Stage\n");
        // The release store comes after the copy, so a reader that acquires the flag as 1 also
        // sees the first address.
        __atomic_store_n(&orlen_gw_mac_cfged, (uint8_t)1, __ATOMIC_RELEASE);
        set_rewrite_stage(true);
    } else {
        QK_PTBL_DBG("Gateway MAC was configured earlier, Just an Update\n");
    }
    return QK_PT_OK;
}

// Leaves the address bytes in place; because the flag is 0 again, the next set counts as a first
// one and marks the ports anew.
uint32_t qk_clear_orlen_gw_mac(uint32_t)
{
    __atomic_store_n(&orlen_gw_mac_cfged, (uint8_t)0, __ATOMIC_RELEASE);
    set_rewrite_stage(false);
    return QK_PT_OK;
}
