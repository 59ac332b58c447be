// The services of the host binding module (trq) and the control-packet
// device module (ctldev) that the port events, port data, NIC link
// settings, port timers and uplink table call: weak references, resolved
// when those modules are linked (the data-path module links their
// exports). Each wrapper answers as a host without them would (no port, no
// handle, nothing set) while they are absent.
#pragma once
#include <cstdint>

#include <hsw/ctldev.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>
#include <hsw/qvs_trq_prop.h>

#include "dvs/vmk_portset.h"

// Declares the host services as weak symbols, so an unresolved one has a null address instead of
// failing the link. Each inline wrapper below tests the address of its service on every call, then
// forwards to it or falls back to a fixed answer. The symbols are tested one by one, so a host
// that supplies just some of them works too. Callers should use the wrappers, because calling an
// unresolved weak function directly jumps to address zero. The wrappers keep no state of their
// own.
QK_EXPORT VMK_ReturnStatus qvs_get_port_type(uint32_t port_id, uint32_t *type) __attribute__((weak));
QK_EXPORT qvs_pshdl_type qvs_get_curr_hdl_type(uint32_t port_id) __attribute__((weak));
QK_EXPORT VMK_ReturnStatus qvs_acquire_pslock(uint32_t port_id, uint32_t host_type, vmk_Portset **hdl)
    __attribute__((weak));
QK_EXPORT VMK_ReturnStatus qvs_release_pslock(vmk_Portset *hdl) __attribute__((weak));
QK_EXPORT const char *qvs_get_dvportid(uint32_t port_id) __attribute__((weak));
QK_EXPORT int qvs_is_ctldev(const char *client_name) __attribute__((weak));
QK_EXPORT int qvs_set_kiva_hnic_packet_filter(void) __attribute__((weak));
QK_EXPORT int qvs_get_pkt_stats(qvs_pkt_stats_t *stats) __attribute__((weak));
QK_EXPORT int qvs_clear_pkt_stats(void) __attribute__((weak));
QK_EXPORT int qvs_set_trq_logging(int on) __attribute__((weak));
QK_EXPORT int qvs_trq_log_check(void) __attribute__((weak));
QK_EXPORT void qvs_scheduler_per_packet(void) __attribute__((weak));
QK_EXPORT void qvs_scheduler_per_packetlist(void) __attribute__((weak));
QK_EXPORT int qvs_set_l2_logging(int on) __attribute__((weak));
QK_EXPORT int qvs_l2_log_check(void) __attribute__((weak));
QK_EXPORT int32_t qvs_seed_prop(const char *key, uint32_t port_id, const void *data, uint32_t len)
    __attribute__((weak));
QK_EXPORT uint32_t qvs_status_sw_vlan(void) __attribute__((weak));
QK_EXPORT int32_t qvs_force_sw_vlan(void) __attribute__((weak));
QK_EXPORT int32_t qvs_clear_sw_vlan(void) __attribute__((weak));
QK_EXPORT int32_t qvs_port_supports_hw_vlan(uint32_t port_id, uint32_t direction) __attribute__((weak));
QK_EXPORT uint32_t qvs_portset_get_vlan_group_size(void) __attribute__((weak));
QK_EXPORT int32_t qvs_portset_register_vlan_group_device(uint32_t port_id, void *group) __attribute__((weak));
QK_EXPORT int32_t qvs_portset_get_vlans(uint32_t port_id, const void *group, void *buf) __attribute__((weak));
QK_EXPORT int32_t qvs_portset_update_vlan(uint32_t port_id, uint32_t vlan, uint32_t change, void *group)
    __attribute__((weak));
QK_EXPORT uint32_t qvs_get_port_link_state(uint32_t port_id) __attribute__((weak));
QK_EXPORT int32_t qvs_set_port_speed_duplex_autoneg(uint32_t port_id, uint32_t speed, uint32_t duplex)
    __attribute__((weak));
QK_EXPORT int32_t qvs_set_vnic_link_state(uint32_t port_id, uint32_t state) __attribute__((weak));
QK_EXPORT int32_t qvs_get_port_device_type(uint32_t port_id, char *buf, int32_t len) __attribute__((weak));
QK_EXPORT VMK_ReturnStatus qk_netif_get_mac(uint32_t port_id, uint8_t *mac) __attribute__((weak));
QK_EXPORT uint32_t qvs_vmw_uplink_mtu(uint32_t port_id, uint64_t mtu, uint32_t read) __attribute__((weak));

// The fallback also writes *type, so type must not be null, and a caller that ignores the status
// reads 2 instead of an unset variable.
inline VMK_ReturnStatus qk_trq_get_port_type(uint32_t port, uint32_t *type)
{
    if (qvs_get_port_type)
        return qvs_get_port_type(port, type);
    *type = 2;
    return VMK_NOT_FOUND;
}
inline qvs_pshdl_type qk_trq_curr_hdl_type(uint32_t port)
{
    return qvs_get_curr_hdl_type ? qvs_get_curr_hdl_type(port) : QVS_PSHDL_NONE;
}
// The handle kind is fixed to mutable here. In the fallback *hdl is not written, so check the
// status before using the handle or passing it to qk_trq_release_pslock.
inline VMK_ReturnStatus qk_trq_acquire_pslock(uint32_t port, vmk_Portset **hdl)
{
    return qvs_acquire_pslock ? qvs_acquire_pslock(port, VMK_PORTSET_HANDLE_MUTABLE, hdl) : VMK_NOT_FOUND;
}
// The status of the release is dropped, so a caller cannot learn from here whether it succeeded.
inline void qk_trq_release_pslock(vmk_Portset *hdl)
{
    if (qvs_release_pslock)
        qvs_release_pslock(hdl);
}
// Can be null, so test the result before using it as a string.
inline const char *qk_trq_dvportid(uint32_t port)
{
    return qvs_get_dvportid ? qvs_get_dvportid(port) : nullptr;
}
inline int qk_trq_is_ctldev(const char *name)
{
    return qvs_is_ctldev ? qvs_is_ctldev(name) : 0;
}
inline void qk_trq_kiva_filter(void)
{
    if (qvs_set_kiva_hnic_packet_filter)
        qvs_set_kiva_hnic_packet_filter();
}
// On the fallback -1 the stats structure is left as it was.
inline int qk_trq_get_pkt_stats(qvs_pkt_stats_t *stats)
{
    return qvs_get_pkt_stats ? qvs_get_pkt_stats(stats) : -1;
}
inline void qk_trq_clear_pkt_stats(void)
{
    if (qvs_clear_pkt_stats)
        qvs_clear_pkt_stats();
}
inline int qk_trq_log_on(void)
{
    // Both addresses are tested before either check is called. Both logs must be on: with the L2
    // check at 1 and the trq check at 0 the result is 0, and with L2 off the trq check is not
    // called.
    return qvs_trq_log_check && qvs_l2_log_check && qvs_l2_log_check() && qvs_trq_log_check();
}
// The two switches are set independently, so with just one service linked that one still changes.
inline void qk_trq_set_logging(int on)
{
    if (qvs_set_l2_logging)
        qvs_set_l2_logging(on);
    if (qvs_set_trq_logging)
        qvs_set_trq_logging(on);
}
inline void qk_trq_sched(int per_list)
{
    // The two hooks do not stand in for each other. With per_list 1 and only the per-packet hook
    // linked, the second test fails on per_list and nothing runs.
    if (per_list && qvs_scheduler_per_packetlist)
        qvs_scheduler_per_packetlist();
    else if (!per_list && qvs_scheduler_per_packet)
        qvs_scheduler_per_packet();
}
inline void qk_trq_seed_prop(const char *key, uint32_t port, const void *data, uint32_t len)
{
    if (qvs_seed_prop)
        qvs_seed_prop(key, port, data, len);
}
inline uint32_t qk_trq_status_sw_vlan(void)
{
    return qvs_status_sw_vlan ? qvs_status_sw_vlan() : 0;
}
// Forcing and clearing are separate services, so on being true with only the clear service linked
// must do nothing, which the !on test ensures.
inline void qk_trq_force_sw_vlan(bool on)
{
    if (on && qvs_force_sw_vlan)
        qvs_force_sw_vlan();
    else if (!on && qvs_clear_sw_vlan)
        qvs_clear_sw_vlan();
}
inline uint32_t qk_trq_supports_hw_vlan(uint32_t port, uint32_t dir)
{
    return qvs_port_supports_hw_vlan ? (uint32_t)qvs_port_supports_hw_vlan(port, dir) : 0;
}
// The fallback is 512 and not 0, so a caller that sizes a buffer by the result still gets a
// nonzero size.
inline uint32_t qk_trq_vlan_group_size(void)
{
    return qvs_portset_get_vlan_group_size ? qvs_portset_get_vlan_group_size() : 512;
}
inline int32_t qk_trq_register_vlan_group(uint32_t port, void *group)
{
    return qvs_portset_register_vlan_group_device ? qvs_portset_register_vlan_group_device(port, group) : -1;
}
// Without the service buf is not written, so look at the result before reading it.
inline int32_t qk_trq_get_vlans(uint32_t port, const void *group, void *buf)
{
    return qvs_portset_get_vlans ? qvs_portset_get_vlans(port, group, buf) : -1;
}
inline int32_t qk_trq_update_vlan(uint32_t port, uint32_t vlan, uint32_t change, void *group)
{
    return qvs_portset_update_vlan ? qvs_portset_update_vlan(port, vlan, change, group) : -1;
}
inline uint32_t qk_trq_link_state(uint32_t port)
{
    return qvs_get_port_link_state ? qvs_get_port_link_state(port) : 0;
}
inline int32_t qk_trq_set_speed_duplex(uint32_t port, uint32_t speed, uint32_t duplex)
{
    return qvs_set_port_speed_duplex_autoneg ? qvs_set_port_speed_duplex_autoneg(port, speed, duplex) : -1;
}
inline int32_t qk_trq_set_vnic_link(uint32_t port, uint32_t state)
{
    return qvs_set_vnic_link_state ? qvs_set_vnic_link_state(port, state) : -1;
}
// Without the service buf becomes an empty string, provided there is room for the terminator; with
// len 0 nothing is written. The length is passed on as a signed value, so keep it below
// 0x80000000.
inline void qk_trq_device_type(uint32_t port, char *buf, uint32_t len)
{
    if (qvs_get_port_device_type)
        qvs_get_port_device_type(port, buf, (int32_t)len);
    else if (len)
        buf[0] = 0;
}
// The fallback status is nonzero and leaves mac unwritten.
inline VMK_ReturnStatus qk_trq_get_mac(uint32_t port, uint8_t *mac)
{
    return qk_netif_get_mac ? qk_netif_get_mac(port, mac) : 0xbad0001;
}
// The fallback has all bits set, so compare with 0xFFFFFFFF before using the result as a size.
inline uint32_t qk_trq_uplink_mtu(uint32_t port, uint64_t mtu, uint32_t read)
{
    return qvs_vmw_uplink_mtu ? qvs_vmw_uplink_mtu(port, mtu, read) : 0xFFFFFFFF;
}
