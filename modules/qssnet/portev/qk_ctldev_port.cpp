// Control-device ports: the ten control-packet devices, the service-path
// device and the ARP device, which the host shows the switch as virtual
// ports of its own. At link-up each gets its fixed internal LTL, its port
// entry (host device, admin state) and its VLAN membership.
#include <cstdio>
#include <cstring>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>

#include "dvs/vmk_portext.h"
#include "qk_mactext.h"
#include "switch/qk_hostprop_ops.h"
#include "portev/qk_port_attach.h"
#include "portev/qk_port_events.h"
#include "hostport/qk_hostport.h"
#include "portev/qk_port_bind.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "portev/qk_portev_log.h"

namespace {

constexpr const char *QK_VNS_NAME = "_$none$L2VNS";
constexpr const char *QK_ARP_NAME = "_$none$L2ARP";
constexpr uint32_t QK_CTLDEV_TRUNK_SLOT = 8;
constexpr uint32_t QK_NUM_VLANS = 4096;

// The VLAN word a control-device slot gets (slot 9 keeps what it holds).
uint32_t qk_ctldev_slot_vlan(uint32_t slot)
{
    if (slot <= 2)
        return QK_CTLDEV_VLAN_AIPC;
    if (slot <= 4)
        return QK_CTLDEV_VLAN_PKT;
    if (slot == 5)
        return 0;
    return QK_CTLDEV_VLAN_CTRL;
}

uint32_t qk_key(uint32_t ltl)
{
    return ltl | QK_PORT_KEY_HOST;
}

bool qk_port_made_by_module(uint32_t port_id)
{
    vmk_Bool internal = VMK_FALSE;
    return vmk_PortIsInternal(port_id, &internal) == VMK_OK && internal;
}

// A failed step's message: the control-packet devices' name the function
// and the LTL, the others at most the LTL.
void qk_setup_error(bool ctldev, const char *fmt, uint32_t ltl)
{
    if (ctldev)
        QK_PORTEV_LOG(QKDEBUG_ERROR, fmt, "qk_veth_ctldev_add", (int)ltl);
    else
        QK_PORTEV_LOG(QKDEBUG_ERROR, fmt, (int)ltl);
}

// Sets up a claimed record's port: create, host device, then (for the
// service-path and ARP devices, trunk_first) trunk mode before admin up.
// false after the message of the failing step.
bool qk_internal_port_setup(qk_veth_ctldev_t *rec, uint32_t ltl, bool trunk_first, const char *create_err,
                            const char *netdev_err, const char *trunk_err, const char *admin_err)
{
    bool ctldev = !trunk_first;
    qk_port_create_t create = {QK_PORT_TYPE_VETH};
    if (qk_create_port(qk_key(ltl), &create) != 0) {
        qk_setup_error(ctldev, create_err, ltl);
        return false;
    }
    if (qk_set_port_platform_device(ltl, rec) != 0) {
        qk_setup_error(ctldev, netdev_err, ltl);
        return false;
    }
    if (trunk_first) {
        uint32_t mode = QK_PORT_MODE_TRUNK;
        if (qk_set_port_mode(ltl, &mode) != 0) {
            qk_setup_error(false, trunk_err, ltl);
            return false;
        }
    }
    uint32_t up = QK_PORT_ADMIN_UP;
    if (qk_set_port_admin_state(qk_key(ltl), &up) != 0) {
        qk_setup_error(ctldev, admin_err, ltl);
        return false;
    }
    return true;
}

void qk_claim(qk_veth_ctldev_t *rec, uint32_t port_id, uint32_t ltl)
{
    rec->hdr.port_id = port_id;
    rec->hdr.ltl = ltl;
    rec->hdr.in_use = 1;
    rec->fixed_ltl = ltl;
}

}  // namespace

qk_internal_dev qk_internal_device_of(const qvs_portstate_t *record)
{
    if (!record)
        return QK_DEV_NONE;
    char name[sizeof(record->client_name) + 1];
    memcpy(name, record->client_name, sizeof(record->client_name));
    name[sizeof(record->client_name)] = 0;
    qk_internal_dev kind = QK_DEV_NONE;
    if (qvs_is_ctldev(name))
        kind = QK_DEV_CTLDEV;
    else if (strncmp(name, QK_VNS_NAME, strlen(QK_VNS_NAME)) == 0)
        kind = QK_DEV_VNS;
    else if (strncmp(name, QK_ARP_NAME, strlen(QK_ARP_NAME)) == 0)
        kind = QK_DEV_ARP;
    // The names of the control-packet devices and of the service-path device
    // belong to the host binding module, which reports such a port with the
    // control identity and no connect: a VM's adapter so named is taken for
    // the device (and finds the slots taken or the device there). A VM's
    // adapter named like the ARP device is an ordinary port.
    if (kind == QK_DEV_ARP && !qk_port_made_by_module(record->port_id))
        return QK_DEV_NONE;
    return kind;
}

// Returns whether the VM data of the port is to be stored (added, or
// existing already).
static bool qk_ctldev_add(const qvs_portstate_t *record)
{
    const char *fn = "qk_veth_ctldev_add";
    QK_PORTEV_LOG(QKDEBUG_INFO, "%s: QK_PORT_LINKUP found ctldev[%s-%d]", fn, record->client_name, (int)record->port_id);
    if (record->port_id != 0)
        for (uint32_t s = 0; s < QK_NUM_CTLDEVS; s++)
            if (qk_veth_ctldev_table[s].hdr.port_id == record->port_id) {
                QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Skipping add of existing portID %d", fn, (int)record->port_id);
                return true;
            }
    uint32_t slot = QK_NUM_CTLDEVS;
    for (uint32_t s = 0; s < QK_NUM_CTLDEVS; s++)
        if (qk_veth_ctldev_table[s].hdr.in_use != 1) {
            slot = s;
            break;
        }
    if (slot == QK_NUM_CTLDEVS) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed to add ctldev. portID=0x%x", fn, record->port_id);
        return false;
    }
    qk_veth_ctldev_t *rec = &qk_veth_ctldev_table[slot];
    uint32_t ltl = QK_LTL_FIRST_CTLDEV + slot;
    qk_claim(rec, record->port_id, ltl);
    if (!qk_internal_port_setup(rec, ltl, false, "%s: Can't create ltl %d", "%s: Can't set netdev for %d", nullptr,
                                "%s: Cant set the port state for %d")) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed to add ctldev. portID=0x%x", fn, record->port_id);
        return false;
    }
    if (slot < QK_CTLDEV_TRUNK_SLOT) {
        rec->vlan = qk_ctldev_slot_vlan(slot);
        qk_hostprop_ops.set_port_to_vlan(ltl, rec->vlan);
    } else if (slot == QK_CTLDEV_TRUNK_SLOT) {
        rec->vlan = 0;
        uint32_t mode = QK_PORT_MODE_TRUNK;
        if (qk_set_port_mode(ltl, &mode) != 0) {
            QK_PORTEV_LOG(QKDEBUG_ERROR, "Could not set QK_CTLDEV_INTERNAL_PORT to trunk mode %d", (int)ltl);
            return true;
        }
        for (uint32_t v = 0; v < QK_NUM_VLANS; v++)
            qk_set_trunk_cbl_state(ltl, v, 1);
    } else {
        qk_hostprop_ops.set_port_to_vlan(ltl, rec->vlan);
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Added ctldev LTL %d", fn, (int)ltl);
    return true;
}

static bool qk_vns_ctldev_add(const qvs_portstate_t *record)
{
    const char *fn = "qk_veth_vns_ctldev_add";
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: QK_PORT_LINKUP found vnsctldev", fn);
    qk_veth_ctldev_t *rec = &qk_veth_vns_ctldev;
    if (rec->hdr.in_use == 1) {
        QK_PORTEV_LOG(QKDEBUG_INFO, "VNS-port ctldev exists already");
        QK_PORTEV_LOG(QKDEBUG_INFO, "%s: failed to add vnsctldev", fn);
        return false;
    }
    uint32_t ltl = QK_LTL_VNS;
    qk_claim(rec, record->port_id, ltl);
    bool ok = qk_internal_port_setup(rec, ltl, true, "Could not cereate VNS-port ctldev",
                                     "Could not set VNS-port netdev ltl %d", "Could not set VNS-port to trunk mode %d",
                                     "Could not set VNS-port admin state to UP");
    if (ok && qk_set_bd_trunk_port(qk_key(ltl), 1) != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "Could not set VNS-port BD Trunk");
        ok = false;
    }
    if (!ok) {
        QK_PORTEV_LOG(QKDEBUG_INFO, "%s: failed to add vnsctldev", fn);
        return false;
    }
    for (uint32_t v = 0; v < QK_NUM_VLANS; v++) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Setting ltl %d to FORWARDING on HWBD %d", fn, (int)ltl, (int)v);
        qk_set_trunk_cbl_state(ltl, v, 1);
    }
    if (qk_port_entry_valid(ltl)) {
        qk_port_entry_add_stage(ltl, QK_STAGE_VNS_EGRESS);
        qk_port_entry_clear_service_binding(ltl);
    }
    const uint8_t *m = record->mac;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: VNS-port ctldev created (mac %s)", fn, qk_mac_str(m, QK_MAC_PLAIN).s);
    return true;
}

static bool qk_arp_ctldev_add(const qvs_portstate_t *record)
{
    const char *fn = "qk_veth_arp_ctldev_add";
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: QK_PORT_LINKUP found arpctldev", fn);
    qk_veth_ctldev_t *rec = &qk_veth_arp_ctldev;
    if (rec->hdr.in_use == 1) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "ARP-port ctldev exists already");
        return false;
    }
    uint32_t ltl = QK_LTL_ARPDEV;
    qk_claim(rec, record->port_id, ltl);
    if (!qk_internal_port_setup(rec, ltl, true, "Could not cereate ARP-port ctldev",
                                "Could not set ARP-port netdev ltl %d", "Could not set ARP-port to trunk mode %d",
                                "Could not set ARP-port admin state to UP"))
        return false;
    for (uint32_t v = 0; v < QK_NUM_VLANS; v++) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Setting ltl %d to FORWARDING on vlan %d", fn, (int)ltl, (int)v);
        qk_set_trunk_cbl_state(ltl, v, 1);
    }
    const uint8_t *m = record->mac;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "ARP-port ctldev created (mac %s)", qk_mac_str(m, QK_MAC_PLAIN).s);
    return true;
}

static void qk_store_vm_data(const qvs_portstate_t *record)
{
    char uuid[QK_VM_UUID_LEN];
    snprintf(uuid, sizeof(uuid), "%.*s", (int)(sizeof(uuid) - 1), record->vm_uuid);
    qk_veth_port_update_vm_info(record->port_id, record->client_name, record->pg_name, uuid);
}

void qk_veth_ctldev_add(const qvs_portstate_t *record)
{
    if (qk_ctldev_add(record))
        qk_store_vm_data(record);
}

void qk_veth_vns_ctldev_add(const qvs_portstate_t *record)
{
    if (qk_vns_ctldev_add(record))
        qk_store_vm_data(record);
}

void qk_veth_arp_ctldev_add(const qvs_portstate_t *record)
{
    if (qk_arp_ctldev_add(record))
        qk_store_vm_data(record);
}
