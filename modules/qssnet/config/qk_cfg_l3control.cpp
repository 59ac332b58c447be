// The L3-control capability: the VMkernel port whose profile asks for it
// carries the switch's layer-3 control traffic, one port at a time.
#include <cstdio>
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "tunnel/qk_stun_glue.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_addr.h"
#include "security/qk_security.h"

namespace {

// Moves the L3-control role between vEth ports as profiles gain or lose the capability. The
// current holder's LTL is kept in qk_ltl_l3_ctrl, where 0 means none, and each call compares its
// own port with it to choose between release, takeover and no action. A takeover needs a device
// name and a platform device of VMkernel type; it then informs the tunnel glue, LACP and ZTG and
// marks the port.
constexpr uint32_t QK_ATTR_CAPABILITY = 13;
constexpr uint32_t QK_CAP_L3_CONTROL = 1;  // the capability byte of L3 control

// The port's device name from its information record; empty when unknown.
bool qk_cfg_port_dev_name(uint32_t ltl, char *name, size_t size)
{
    uint8_t info[QK_PORT_INFO_SIZE];
    memset(info, 0, sizeof info);
    if (qk_get_port_info(ltl, info) != 0)
        return false;
    // The precision stops the read after 63 characters even if the record holds no terminator,
    // which fits the caller's 64-byte buffer with its final null.
    snprintf(name, size, "%.63s", reinterpret_cast<const char *>(info + QK_PORT_INFO_DEV_NAME));
    return true;
}

void qk_cfg_l3control_failed(uint32_t ltl)
{
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Failed to apply l3control capability \n");
}

}  // namespace

// Only the profile is consulted. Without the attribute present the holder stays as it is, so
// losing the role takes a profile that has the attribute with a value other than 1.
void qk_dp_apply_l3control_capability(qk_port_entry_t *port, qk_intf_cfg_t *prof)
{
    if (!port || !prof || !prof->present[QK_ATTR_CAPABILITY])
        return;
    const uint32_t ltl = port->ltl;
    if (ltl < QK_VETH_LTL_FIRST || ltl > QK_VETH_LTL_LAST)
        return;
    const uint8_t cap = prof->vals.capability[QK_CAP_L3_CONTROL];
    const uint32_t old = __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED);
    QK_CFG_DBG("%s:l3_cap(%d) old_ltl(%d) new_ltl(%d) \n", __func__, cap, old, ltl);

    if (cap != 1) {
        // Only the current holder can give the role up. If port A holds it and port B is applied
        // with the capability off, B returns here and A keeps it.
        if (old != ltl)
            return;
        QK_CFG_INFO("%s: UnSetting l3control capability\n", __func__);
        // The holder word is cleared before the tunnel glue drops its interface name and the port
        // loses its mark.
        __atomic_store_n(&qk_ltl_l3_ctrl, 0u, __ATOMIC_RELAXED);
        qssnet_stun_set_l3control_if(nullptr);
        uint32_t off = 0;
        if (qk_set_l3_control_if(ltl, &off) != 0)
            qk_cfg_l3control_failed(ltl);
        return;
    }
    // Applying the same profile again to the holder ends here, so the notifications below are not
    // repeated.
    if (old == ltl)
        return;
    char name[64];
    if (!qk_cfg_port_dev_name(ltl, name, sizeof name)) {
        QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_LOG, "SWD_L3CTRL %s: Failed to get portinfo for ltl (%d) \n",
               __func__, ltl);
        qk_cfg_l3control_failed(ltl);
        return;
    }
    void *dev = qk_get_port_platform_device(ltl);
    if (!dev) {
        QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_LOG,
               "SWD_PORTID %s: L3 capability cannot be applied on non VMKernel port with ltl (%d) \n", __func__, ltl);
        qk_datapath_syslog_print(1, "qkswitchdata",
                                 "L3 Control can be applied only VMKernel port not for vethernet port with ltl[%d]",
                                 ltl);
        return;
    }
    // The type starts as OTHER, so a port is refused unless the query reports a VMkernel port.
    uint32_t type = QK_PLATFORM_PORT_OTHER;
    qk_platform_get_port_type(dev, &type);
    if (type != QK_PLATFORM_PORT_VMK) {
        uint32_t port_id = 0;
        // The first four bytes of the platform device are read as the port id, just for the syslog
        // text.
        memcpy(&port_id, dev, sizeof port_id);
        QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_LOG,
               "SWD_L3CTRL %s: L3 capability cannot be applied on non VMKernel port with ltl (%d) \n", __func__, ltl);
        qk_datapath_syslog_print(1, "qkswitchdata",
                                 "L3 Control can be applied only VMKernel port not for vethernet port[%d] with ltl[%d]",
                                 port_id, ltl);
        return;
    }
    // The port takes over from the previous L3-control port, whose own mark
    // stays as it is; a port that cannot be marked is only reported.
    qssnet_stun_set_l3control_if(name);
    QK_CFG_INFO("%s: Setting l3control capability to ltl (%d) from ltl (%d)\n", __func__, ltl, old);
    // The relaxed atomic store keeps the word whole for concurrent readers but does not order the
    // calls around it for them.
    __atomic_store_n(&qk_ltl_l3_ctrl, ltl, __ATOMIC_RELAXED);
    qk_l3_control_up_notify_lacp(qk_get_l2_or_l3_packet_vlan(), ltl & 0xffff);
    qk_l3_control_up_notify_ztg(ltl);
    uint32_t on = 1;
    if (qk_set_l3_control_if(ltl, &on) != 0)
        qk_cfg_l3control_failed(ltl);
}
