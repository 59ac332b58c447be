// NIC link settings: the data path's link-state, speed, duplex,
// autonegotiation, MTU, VLAN-filter and software-tagging requests turned into
// calls of the host binding module, and the data path's own copies of an
// uplink's speed and duplex kept in step (the uplink table and the physical
// port table). A device is a record whose first word is the host port id.
#include <cstring>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>

#include "hostport/qk_hostport_info.h"
#include "hostport/qk_nic_link.h"
#include "hostport/qk_uplink_table.h"
#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostport/qk_hostport_log.h"

namespace {

// Failure answer of the getters that return an unsigned value, here duplex and MTU.
constexpr uint32_t QK_FAIL = 0xFFFFFFFF;

// The host binding module's classification of a host port.
enum qk_nic_kind { QK_NIC_UPLINK, QK_NIC_VIRTUAL, QK_NIC_UNKNOWN };

// memcpy reads the id without assuming anything about the record's type or alignment. dev must not
// be null, so callers test it first.
uint32_t qk_dev_port(const void *dev)
{
    uint32_t id;
    memcpy(&id, dev, sizeof(id));
    return id;
}

qk_nic_kind qk_dev_kind(const void *dev)
{
    // Starts at a value that is neither 0 (uplink) nor 1 (virtual), so a type the host does not
    // fill in ends as unknown.
    uint32_t type = 2;
    if (qvs_get_port_type(qk_dev_port(dev), &type) != VMK_OK)
        return QK_NIC_UNKNOWN;
    return type == 0 ? QK_NIC_UPLINK : type == 1 ? QK_NIC_VIRTUAL : QK_NIC_UNKNOWN;
}

// The error of an uplink the uplink table has no entry for; fn names the
// operation.
void qk_no_entry(const char *fn, uint32_t port)
{
    QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Valid uplink port entry not available for port 0x%x", fn, port);
}

// The uplink entry of a device whose link settings are set; null with *r the
// answer otherwise (0 for a virtual NIC, -1 for another port or an uplink
// without an entry).
qk_uplk_port_t *qk_settable_uplink(const char *fn, void *dev, int *r)
{
    // A null device is treated as a virtual NIC: the setters using this helper answer 0 and change
    // nothing. *r is written only when null is returned, so callers look at it only then.
    qk_nic_kind k = dev ? qk_dev_kind(dev) : QK_NIC_VIRTUAL;
    if (k != QK_NIC_UPLINK) {
        *r = k == QK_NIC_VIRTUAL ? 0 : -1;
        return nullptr;
    }
    uint32_t port = qk_dev_port(dev);
    qk_uplk_port_t *e = qk_uplk_port_find(port);
    if (!e) {
        qk_no_entry(fn, port);
        *r = -1;
    }
    return e;
}

}  // namespace

int qk_platform_get_device_path(char *buf, uint32_t *length)
{
    static const char path[] = "/vmfs/devices/char/vmkdriver";
    if (!buf || !length)
        return -1;
    memcpy(buf, path, sizeof(path));
    *length = sizeof(path);
    return 0;
}

int qk_platform_get_port_device_type(void *dev, char *buf, uint32_t length)
{
    if (!dev || !buf)
        return -1;
    qvs_get_port_device_type(qk_dev_port(dev), buf, (int32_t)length);
    return 0;
}

uint32_t qk_platform_dev_is_virtual(void *dev)
{
    // Null counts as virtual here and as not physical below. The two tests are not opposites: a
    // port of unknown kind gets 0 from both.
    return !dev || qk_dev_kind(dev) == QK_NIC_VIRTUAL ? 1 : 0;
}

uint32_t qk_platform_dev_is_physical(void *dev)
{
    return dev && qk_dev_kind(dev) == QK_NIC_UPLINK ? 1 : 0;
}

int qk_platform_set_link_state(void *dev, uint32_t state)
{
    if (!dev)
        return -1;
    // The link state of an uplink is not set from here; the request is accepted and dropped. A
    // port of unknown kind still goes on to the virtual NIC call.
    if (qk_dev_kind(dev) == QK_NIC_UPLINK)
        return 0;
    uint32_t port = qk_dev_port(dev);
    if (qvs_set_vnic_link_state(port, state) != 0) {
        QK_PT_LOG(QKDEBUG_DEBUG, "%s: Failed setting link state for port %d (0x%x)", "qk_platform_set_link_state",
                  (int)port, port);
        return -1;
    }
    return 0;
}

uint32_t qk_platform_get_link_state(void *dev, uint32_t)
{
    if (!dev)
        return 0;
    return qvs_get_port_link_state(qk_dev_port(dev));
}

// A null device, a virtual NIC and an unknown port report a fixed 1000. An uplink without a table
// entry reports 1, and a known one its stored speed after rounding, so a stored 1500 is returned
// as 2000.
uint32_t qk_platform_get_speed(void *dev)
{
    if (!dev || qk_dev_kind(dev) != QK_NIC_UPLINK)
        return 1000;
    qk_uplk_port_t *e = qk_uplk_port_find(qk_dev_port(dev));
    if (!e) {
        qk_no_entry("qk_platform_get_speed", qk_dev_port(dev));
        return 1;
    }
    return qk_port_round_speed(e->speed);
}

// Callers use 1 and 2 for duplex while the uplink entry holds 0 and 1: an entry value of 1 becomes
// 2, anything else 1. qk_platform_set_duplex does the reverse.
uint32_t qk_platform_get_duplex(void *dev)
{
    qk_nic_kind k = dev ? qk_dev_kind(dev) : QK_NIC_VIRTUAL;
    if (k == QK_NIC_VIRTUAL)
        return 2;
    if (k != QK_NIC_UPLINK)
        return 1;
    qk_uplk_port_t *e = qk_uplk_port_find(qk_dev_port(dev));
    if (!e) {
        qk_no_entry("qk_platform_get_duplex", qk_dev_port(dev));
        return QK_FAIL;
    }
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: Duplex - %u ", "qk_platform_get_duplex", e->duplex);
    return e->duplex == 1 ? 2 : 1;
}

int qk_platform_set_speed(void *dev, uint32_t speed)
{
    const char *fn = "qk_platform_set_speed";
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: speed[%d]", fn, (int)speed);
    int r = 0;
    qk_uplk_port_t *e = qk_settable_uplink(fn, dev, &r);
    if (!e)
        return r;
    uint32_t port = qk_dev_port(dev);
    // The host call takes speed and duplex together, so the current duplex is read back and passed
    // along; otherwise a change of speed would also change the duplex.
    if (qvs_set_port_speed_duplex_autoneg(port, speed, qk_platform_get_duplex(dev)) != 0) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Failed to set the speed on the port -%u ", fn, port);
        return -1;
    }
    // Stored only once the host has accepted the speed. qk_platform_get_speed and later duplex
    // changes read it from here.
    e->speed = speed;
    if (qvs_set_internal_port_speed(port, speed) != 0) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Could not set the speed in qvs_set_internal_port_speed", fn);
        return -1;
    }
    return 0;
}

int qk_platform_set_duplex(void *dev, uint32_t duplex)
{
    const char *fn = "qk_platform_set_duplex";
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: val[%d]", fn, (int)duplex);
    int r = 0;
    qk_uplk_port_t *e = qk_settable_uplink(fn, dev, &r);
    if (!e)
        return r;
    uint32_t port = qk_dev_port(dev);
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: Setting the duplex setting %u on port %u", fn, duplex, port);
    // Passes the stored speed along with the new duplex, the counterpart of what
    // qk_platform_set_speed does.
    if (qvs_set_port_speed_duplex_autoneg(port, e->speed, duplex) != 0) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Failed to set the duplex setting on port %u", fn, port);
        return -1;
    }
    // Converts the request to the entry's form, so 2 is stored as 1 and 1 as 0. Any other value
    // leaves the entry as it was, and the old duplex is sent on to the internal port below.
    if (duplex == 1)
        e->duplex = 0;
    else if (duplex == 2)
        e->duplex = 1;
    if (qvs_set_internal_port_duplex(port, e->duplex) != 0) {
        QK_PT_LOG(QKDEBUG_LOG,
                  "PLFMESX_INTERNAL_ERR %s: Could not set duplex mode in qvs_set_internal_port_duplex", fn);
        return -1;
    }
    return 0;
}

void qk_platform_set_autoneg(void *dev, uint32_t value)
{
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: val[%d]", "qk_platform_set_autoneg", (int)value);
    // The value 2 means nothing to do. All other values, 0 and 1 alike, lead to the same host
    // call.
    if (value == 2 || !dev || qk_dev_kind(dev) != QK_NIC_UPLINK)
        return;
    uint32_t port = qk_dev_port(dev);
    if (!qk_uplk_port_find(port)) {
        qk_no_entry("qk_platform_set_autoneg", port);
        return;
    }
    // Sends speed 0 instead of the stored speed and keeps the current duplex. The uplink entry is
    // not changed, so qk_platform_get_speed goes on reporting the old speed.
    qvs_set_port_speed_duplex_autoneg(port, 0, qk_platform_get_duplex(dev));
}

// Changes the internal port speed and the table entry without the speed and duplex call to the NIC
// that qk_platform_set_speed makes. A null device or a virtual NIC is an error here, not a silent
// success.
int qk_platform_set_internal_speed(void *dev, const uint32_t *speed)
{
    const char *fn = "qk_platform_set_internal_speed";
    if (!dev || !speed || qk_dev_kind(dev) != QK_NIC_UPLINK)
        return -1;
    uint32_t port = qk_dev_port(dev);
    qk_uplk_port_t *e = qk_uplk_port_find(port);
    if (!e) {
        qk_no_entry(fn, port);
        return -1;
    }
    // The lportID is the entry's index in the uplink table, obtained by subtracting the table's
    // start from the entry pointer.
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: portID - %u lportID - %d speed - %u ", fn, port, (int)(e - qk_uplk_port_table),
              *speed);
    if (qvs_set_internal_port_speed(port, *speed) != 0) {
        QK_PT_LOG(QKDEBUG_LOG,
                  "PLFMESX_VMW_ERR %s: Could not set the speed in                     qvs_set_internal_port_speed ",
                  fn);
        return -1;
    }
    // Written after the host call, so a refused speed leaves the entry as it was.
    e->speed = *speed;
    return 0;
}

int qk_platform_set_nic_settings(void *dev, const qk_nic_settings_t *settings)
{
    const char *fn = "qk_platform_set_nic_settings";
    // Missing settings are an error only for a device that is not virtual; a null device or a
    // virtual NIC gets 0.
    if (!dev || !settings)
        return qk_platform_dev_is_virtual(dev) ? 0 : -1;
    qk_nic_kind k = qk_dev_kind(dev);
    if (k != QK_NIC_UPLINK)
        return k == QK_NIC_VIRTUAL ? 0 : -1;
    uint32_t port = qk_dev_port(dev);
    qk_uplk_port_t *e = qk_uplk_port_find(port);
    if (!e) {
        // This operation's text has two blanks before "not".
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Valid uplink port entry  not available for port 0x%x", fn,
                  port);
        return -1;
    }
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: portID - %u lportID - %d speed - %u duplex - %u", fn, port,
              (int)(e - qk_uplk_port_table), settings->speed, settings->duplex);
    if (qvs_set_internal_port_speed(port, settings->speed) != 0) {
        QK_PT_LOG(QKDEBUG_LOG,
                  "PLFMESX_VMW_ERR %s: Could not set the speed in                         qvs_set_internal_port_speed ",
                  fn);
        return -1;
    }
    // Each value is stored as soon as its own host call succeeds. If the duplex call below fails,
    // the new speed stays in force and only the duplex keeps its old value.
    e->speed = settings->speed;
    if (qvs_set_internal_port_duplex(port, settings->duplex) != 0) {
        QK_PT_LOG(QKDEBUG_LOG,
                  "PLFMESX_VMW_ERR %s: Could not set the duplex mode in                         "
                  "qvs_set_internal_port_duplex",
                  fn);
        return -1;
    }
    // Stored unconverted, so settings->duplex has to be in the entry's 0 or 1 form, not the 1 or 2
    // that qk_platform_set_duplex takes.
    e->duplex = settings->duplex;
    return 0;
}

// Here 1 is success and 0 failure, the other way round from the setters that return 0 or -1. A
// port that is not an uplink also gets 1, though nothing is set.
uint32_t qk_platform_set_mtu(void *dev, uint32_t mtu)
{
    if (!dev)
        return 0;
    uint32_t port = qk_dev_port(dev);
    uint32_t type = 2;
    if (qvs_get_port_type(port, &type) != VMK_OK || type != 0) {
        QK_PT_LOG(QKDEBUG_DEBUG, "%s: PortID 0x%x is not verified to be an uplink.", "qk_platform_set_mtu", port);
        return 1;
    }
    if (qvs_vmw_uplink_mtu(port, mtu, 0) != 0) {
        QK_PT_LOG(QKDEBUG_DEBUG, "%s: Failed setting MTU for portID %d", "qk_platform_set_mtu", (int)port);
        return 0;
    }
    return 1;
}

uint32_t qk_platform_get_mtu(void *dev)
{
    if (!dev)
        return QK_FAIL;
    // The last argument selects the direction: 1 reads the MTU and the 0 in qk_platform_set_mtu
    // writes it, so the MTU argument is just a filler here.
    return qvs_vmw_uplink_mtu(qk_dev_port(dev), 0, 1);
}

int32_t qk_platform_get_nic_link_params(uint32_t port_id, qk_nic_link_params_t *params)
{
    const char *fn = "qk_platform_get_nic_link_params";
    if (!params)
        return -1;
    // The unknown values go in first, so each later failure leaves the caller with a fully defined
    // answer, apart from the unused word.
    params->duplex = 255;
    params->speed = 65535;
    params->link_state = 2;
    params->autoneg = 255;
    uint32_t type = 2;
    if (qvs_get_port_type(port_id, &type) != VMK_OK || type != 0) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: portID 0x%x is not a NIC", fn, port_id);
        return -1;
    }
    qvs_pshdl_type held = qvs_get_curr_hdl_type(port_id);
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: portID=0x%x PShdl=%d", fn, port_id, (int)held);
    // The port set is locked below, so a caller that already holds a handle for this port is
    // turned away instead of locking a second time.
    if (held != QVS_PSHDL_NONE) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Found unexpected psHdl: %d portID: 0x%x", fn, (int)held,
                  port_id);
        return -1;
    }
    vmk_Portset *ps = nullptr;
    if (qvs_acquire_pslock(port_id, VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset handle. PortID=0x%x", fn,
                  port_id);
        return -1;
    }
    vmk_LinkStatus ls;
    VMK_ReturnStatus st = qk_platform_port_link_status(port_id, &ls);
    // Released straight after the query and before its status is tested, so success and failure
    // both give the lock back.
    qvs_release_pslock(ps);
    if (st != VMK_OK) {
        QK_PT_LOG(QKDEBUG_WARNING, "%s: vmk_PortGetLinkStatus ret'd 0x%x for portID 0x%x", fn, st, port_id);
    } else {
        params->speed = ls.speed;
        params->duplex = ls.duplex == VMK_LINK_DUPLEX_HALF ? 0 : 1;
        // The link state and autonegotiation are filled in only for a link that is up. A link up
        // at 10000 full duplex gives state 1, duplex 1 and autoneg 0. With the link down they stay
        // at 2 and 255, though speed and duplex are still taken from the host.
        if (ls.state == 1) {
            params->link_state = 1;
            params->autoneg = ls.speed == 0 ? 1 : 0;
        }
    }
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: Returning state=%d speed=%d duplex=%d autoneg=%d", fn, (int)params->link_state,
              (int)params->speed, (int)params->duplex, (int)params->autoneg);
    // A failed query returns the host's own status, not the -1 of the earlier checks.
    return (int32_t)st;
}

int qk_platform_get_dev_mac_addr(void *dev, uint8_t *mac)
{
    if (!dev || !mac)
        return -1;
    if (qk_netif_get_mac(qk_dev_port(dev), mac) != VMK_OK) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Failed getting MAC for portID %d",
                  "qk_platform_get_dev_mac_addr", (int)qk_dev_port(dev));
        return -1;
    }
    return 0;
}

// Registers the VLAN group with the device's port; the mode argument is ignored. A null or virtual
// device and a null group give -1, and a failed registration returns the host's code.
int qk_platform_set_nic_mode(void *dev, uint32_t, void *group)
{
    if (!dev) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN Cannot set NIC mode. dev is NULL");
        return -1;
    }
    if (qk_platform_dev_is_virtual(dev))
        return -1;
    if (!group) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN Cannot set NIC mode, grp is NULL");
        return -1;
    }
    int32_t st = qvs_portset_register_vlan_group_device(qk_dev_port(dev), group);
    if (st != 0) {
        QK_PT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Platform vlan group call failed", "qk_platform_set_nic_mode");
        return st;
    }
    return 0;
}

uint32_t qk_platform_nic_vlan_group_size(void)
{
    return qvs_portset_get_vlan_group_size();
}

int qk_platform_add_vlan_to_nic(void *dev, uint16_t vlan, void *group)
{
    const char *fn = "qk_platform_add_vlan_to_nic";
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: adding VLAN id %d", fn, (int)vlan);
    if (!dev)
        return -1;
    // A virtual NIC has no VLAN filter to change, so the request counts as done, whereas
    // qk_platform_set_nic_mode refuses such a device.
    if (qk_platform_dev_is_virtual(dev)) {
        QK_PT_LOG(QKDEBUG_DEBUG, "%s: Cannot add VLAN from virtual NIC", fn);
        return 0;
    }
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: Calling qvs_portset_update_vlan() with portID %d and vlanGrp %p", fn,
              (int)qk_dev_port(dev), group);
    // The third argument selects the operation: 0 adds the VLAN, and the 1 in the remove call
    // takes it out.
    return qvs_portset_update_vlan(qk_dev_port(dev), vlan, 0, group);
}

int qk_platform_remove_vlan_from_nic(void *dev, uint16_t vlan, void *group)
{
    const char *fn = "qk_platform_remove_vlan_from_nic";
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: removing VLAN id %d", fn, (int)vlan);
    if (!dev)
        return -1;
    if (qk_platform_dev_is_virtual(dev)) {
        QK_PT_LOG(QKDEBUG_DEBUG, "%s: Cannot remove VLAN from virtual NIC", fn);
        return 0;
    }
    return qvs_portset_update_vlan(qk_dev_port(dev), vlan, 1, group);
}

uint32_t qk_platform_status_sw_vlan(void)
{
    return qvs_status_sw_vlan();
}

// Always answers 0, because the host call gives no result to pass on.
int qk_platform_force_sw_vlan(void)
{
    qvs_force_sw_vlan();
    return 0;
}

int qk_platform_clear_sw_vlan(void)
{
    qvs_clear_sw_vlan();
    return 0;
}

uint32_t qk_platform_dev_supports_hw_vlan_tx(void *dev)
{
    if (!dev || qk_platform_dev_is_virtual(dev))
        return 0;
    // The second argument is the direction: 0 asks about transmit, 1 in the next function about
    // receive.
    return (uint32_t)qvs_port_supports_hw_vlan(qk_dev_port(dev), 0);
}

uint32_t qk_platform_dev_supports_hw_vlan_rx(void *dev)
{
    if (!dev || qk_platform_dev_is_virtual(dev))
        return 0;
    return (uint32_t)qvs_port_supports_hw_vlan(qk_dev_port(dev), 1);
}
