// Port connect and notify-up: the MAC-update hook stores a port's MAC
// address and DV port number and, while the agent is up, sends the port's
// attach (and, for an uplink, its speed). Per-port marks make each connect
// produce one attach; the agent can ask for every connected port again.
#include <cstdio>
#include <cstring>

#include <hsw/qk_dp_notify.h>
#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"
#include "switch/qk_hostprop_ops.h"
#include "card/qk_card.h"
#include "portev/qk_port_attach.h"
#include "hostport/qk_hostport_info.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostdata/qk_host_data.h"
#include "portev/qk_portev_log.h"

namespace {

const uint8_t qk_zero_mac[6] = {};

bool qk_mac_is_zero(const uint8_t *mac)
{
    return memcmp(mac, qk_zero_mac, 6) == 0;
}

void qk_copy_text(char *dst, size_t size, const char *src, size_t src_size)
{
    size_t n = strnlen(src, src_size);
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

bool qk_is_ctldev_port(uint32_t port_id)
{
    for (uint32_t i = 0; i < QK_NUM_CTLDEVS; i++)
        if (qk_veth_ctldev_table[i].hdr.in_use == 1 && qk_veth_ctldev_table[i].hdr.port_id == port_id)
            return true;
    return false;
}

// The fields every attach starts with.
void qk_attach_start(qk_attach_notify_t *rec, uint32_t slot)
{
    memset(rec, 0, sizeof(*rec));
    rec->attach_op = QK_ATTACH_OP_ATTACH_VM;
    rec->alias_type = QK_ATTACH_ALIAS_PORT_GROUP;
    rec->attached = 1;
    rec->kind = QK_ATTACH_RECORD_KIND;
    rec->port_index = slot;
}

void qvs_notify_physical_port(qvs_machook_t *record, uint32_t found)
{
    const char *fn = "qvs_notify_physical_port";
    uint32_t port_id = record->port_id;
    QK_PN_LOG(QKDEBUG_DEBUG, "%s: Calling for local port %d (portID %x)\n", fn, (int)found, port_id);
    for (uint32_t slot = 0; slot < QK_NUM_PHYS_PORTS; slot++) {
        qk_phys_port_entry_t *e = &qk_phys_port_table[slot];
        if (e->port_id != port_id || e->attach_sent != 0)
            continue;
        e->attach_sent = 1;
        uint32_t ltl = QK_LTL_FIRST_PHYSICAL + slot;
        qk_attach_notify_t rec;
        qk_attach_start(&rec, slot);
        qk_attach_fill_host_uuid(&rec);
        qk_attach_fill_switch_uuid(&rec);
        rec.ds_port = qk_phys_port_get_dv_port(port_id);
        rec.conn_type = QK_ATTACH_CONN_UPLINK;
        rec.nic_num = QK_ATTACH_NIC_NONE;

        QK_PN_LOG(QKDEBUG_DEBUG, "pg name for ltl %d = %s\n", (int)ltl, e->pg_name);
        uint32_t pc_type = 0;
        if (qk_hostprop_ops.get_pc_type_from_profile(&pc_type, e->pg_name)) {
            QK_PN_LOG(QKDEBUG_DEBUG, "Found the pc_type for ltl %d\n", (int)ltl);
            rec.pc_type = (uint8_t)pc_type;
        } else {
            QK_PN_LOG(QKDEBUG_DEBUG, "Could not find the pc_type for ltl %d\n", (int)ltl);
        }
        uint32_t mtu = 0;
        if (qk_hostprop_ops.get_uplink_mtu_from_profile(&mtu, e->pg_name)) {
            QK_PN_LOG(QKDEBUG_DEBUG, "Found the mtu for ltl %d\n", (int)ltl);
            rec.uplink_mtu = mtu;
        } else {
            QK_PN_LOG(QKDEBUG_DEBUG, "Could not find the mtu for ltl %d\n", (int)ltl);
        }

        uint8_t mac[6];
        memcpy(mac, record->mac, 6);
        uint32_t len = 6;
        if (qk_mac_is_zero(mac)) {
            QK_PN_LOG(QKDEBUG_DEBUG, "%s: machook mac is zero\n", fn);
            if (qk_get_port_mac_addr(ltl, mac, &len) != 0) {
                QK_PN_LOG(QKDEBUG_ERROR, "%s: Cannot get MAC for LTL %d\n", fn, (int)ltl);
                qk_update_attach_status(port_id, QK_ATTACH_STATUS_NO_MAC);
                break;
            }
        } else if (qk_set_port_mac_addr(ltl, mac, &len) != 0) {
            QK_PN_LOG(QKDEBUG_ERROR, "%s: Cannot set LTL %d MAC[%x:%x:%x:%x:%x:%x]\n", fn, (int)ltl, mac[0], mac[1],
                      mac[2], mac[3], mac[4], mac[5]);
            qk_update_attach_status(port_id, QK_ATTACH_STATUS_MAC_REFUSED);
            break;
        }
        memcpy(rec.mac, mac, 6);
        QK_PN_LOG(QKDEBUG_INFO, "ATTACH for phys port %d (%x) MAC: %x:%x:%x:%x:%x:%x\n", (int)port_id, port_id,
                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        qk_copy_text(rec.vm_name, sizeof(rec.vm_name), e->nic_name, sizeof(e->nic_name));
        qk_copy_text(rec.profile_alias, sizeof(rec.profile_alias), e->pg_name, sizeof(e->pg_name));
        if (qk_get_port_stats(ltl, rec.port_stats) != 0) {
            QK_PN_LOG(QKDEBUG_WARNING, "%s: get_port_stats failed for ltl %d\n", fn, (int)ltl);
            memset(rec.port_stats, 0, sizeof(rec.port_stats));
        }
        qk_attach_dump(qk_debug_print_qkportnotify, fn, &rec, port_id);
        qk_update_attach_status(port_id, qk_datapath_attach(&rec) == 0 ? QK_ATTACH_STATUS_SENT
                                                                        : QK_ATTACH_STATUS_SEND_FAILED);
        QK_PN_LOG(QKDEBUG_INFO, "%s: Notification being sent to ltl %u\n", fn, ltl);
        qk_dp_send_notify(QK_DP_NOTIFY_PORT_SPEED, &ltl, sizeof(ltl));
    }
    qkplatform_read_and_process_host_data();
}

void qk_veth_back_to_waiting(qk_veth_port_entry_t *e)
{
    e->hdr.attached = 0;
    e->hdr.mac_wait = 1;
}

void qvs_notify_virtual_port(qvs_machook_t *record)
{
    const char *fn = "qvs_portset_notify_up";
    uint32_t port_id = record->port_id;
    uint32_t slot = qk_get_port_location(port_id, 2);
    if (slot == QK_NO_LOCATION) {
        QK_PN_LOG(QKDEBUG_ERROR, "%s: Warning: Trying to add mac for invalid portID %d\n", fn, (int)port_id);
        return;
    }
    QK_PN_LOG(QKDEBUG_DEBUG, "%s: Found virtual port %d for PortID %d\n", fn, (int)slot, (int)port_id);
    uint32_t ltl = QK_LTL_FIRST_VETH + slot;
    qk_veth_port_entry_t *e = qk_veth_entry(slot);

    char client[QK_PORT_NAME_LEN] = {};
    if (record->client_name[0]) {
        qk_copy_text(e->hdr.client_name, sizeof(e->hdr.client_name), record->client_name,
                     sizeof(record->client_name));
        qk_copy_text(client, sizeof(client), e->hdr.client_name, sizeof(e->hdr.client_name));
        QK_PN_LOG(QKDEBUG_DEBUG, "%s: Using passed clientName of %s for por %d (%x)\n", fn, client, (int)port_id,
                  port_id);
    } else if (e->hdr.client_name[0]) {
        qk_copy_text(client, sizeof(client), e->hdr.client_name, sizeof(e->hdr.client_name));
        QK_PN_LOG(QKDEBUG_DEBUG, "%s: Using table clientName (%s) for port %d (%x)\n", fn, client, (int)port_id,
                  port_id);
    } else {
        QK_PN_LOG(QKDEBUG_WARNING, "%s: Sending attach for port %d (%x) with blank clientName\n", fn, (int)port_id,
                  port_id);
    }

    uint32_t len = 6;
    bool waiting = e->hdr.attached == 0 && e->hdr.mac_wait == 1;
    if (!waiting) {
        if (qk_set_port_mac_addr(ltl, record->mac, &len) == 0)
            QK_PN_LOG(QKDEBUG_DEBUG, "%s: Updated portID %d (%x) MAC to %2.2x:%2.2x:%2.2x:%2.2x:%2.2X:%2.2x\n", fn,
                      (int)port_id, port_id, record->mac[0], record->mac[1], record->mac[2], record->mac[3],
                      record->mac[4], record->mac[5]);
        else
            QK_PN_LOG(QKDEBUG_DEBUG, "%s: Failed setting LTL %d mac addr\n", fn, (int)ltl);
        return;
    }
    e->hdr.attached = 1;
    e->hdr.mac_wait = 0;
    qk_set_port_pod_link_state(ltl, 1);

    qk_attach_notify_t rec;
    qk_attach_start(&rec, slot);
    qk_copy_text(rec.vm_name, sizeof(rec.vm_name), client, sizeof(client));
    uint8_t nic = 0;
    rec.conn_type = qk_attach_client_class(client, &nic);
    rec.nic_num = nic;
    if (rec.conn_type == QK_ATTACH_CONN_VMK)
        qk_hostprop_ops.is_system_port(e->hdr.pg_name, &rec.flags);
    else if (rec.conn_type == QK_ATTACH_CONN_VM) {
        qk_hostprop_ops.is_vtep_vm_port(e->hdr.pg_name, &rec.flags);
        qk_attach_split_adapter_name(&rec);
    }
    qk_attach_fill_switch_uuid(&rec);
    rec.ds_port = qk_veth_port_get_dv_port(port_id);

    uint8_t mac[6];
    memcpy(mac, record->mac, 6);
    len = 6;
    if (qk_mac_is_zero(mac)) {
        if (qk_get_port_mac_addr(ltl, mac, &len) != 0) {
            QK_PN_LOG(QKDEBUG_ERROR, "%s: Cannot get MAC for ltl %d\n", fn, (int)ltl);
            qk_veth_back_to_waiting(e);
            qk_update_attach_status(port_id, QK_ATTACH_STATUS_NO_MAC);
            return;
        }
        if (qk_mac_is_zero(mac)) {
            QK_PN_LOG(QKDEBUG_DEBUG, "%s: zero mac addr returned, failing\n", fn);
            qk_veth_back_to_waiting(e);
            qk_update_attach_status(port_id, QK_ATTACH_STATUS_ZERO_MAC);
            qvs_set_pod_seq_flag(ltl, 3);
            return;
        }
    } else if (qk_set_port_mac_addr(ltl, mac, &len) != 0) {
        QK_PN_LOG(QKDEBUG_ERROR, "%s: Cannot set LTL %d mac addr\n", fn, (int)ltl);
        qk_veth_back_to_waiting(e);
        qk_update_attach_status(port_id, QK_ATTACH_STATUS_MAC_REFUSED);
        return;
    }
    memcpy(rec.mac, mac, 6);
    if (rec.conn_type == QK_ATTACH_CONN_VM) {
        rec.uuid_type = QK_ATTACH_UUID_VM;
        qk_copy_text(rec.vm_uuid, sizeof(rec.vm_uuid), e->hdr.vm_uuid, sizeof(e->hdr.vm_uuid));
    } else {
        qk_attach_fill_host_uuid(&rec);
    }
    qk_copy_text(rec.profile_alias, sizeof(rec.profile_alias), e->hdr.pg_name, sizeof(e->hdr.pg_name));
    if (rec.profile_alias[0] == 0) {
        QK_PN_LOG(QKDEBUG_WARNING, "%s: No profile set for port %d, not sending attach\n", fn, (int)port_id);
        qk_veth_back_to_waiting(e);
        qk_update_attach_status(port_id, QK_ATTACH_STATUS_NO_PROFILE);
        return;
    }
    if (qk_get_port_stats(ltl, rec.port_stats) != 0) {
        QK_PN_LOG(QKDEBUG_WARNING, "%s: get_port_stats failed for ltl %d\n", fn, (int)ltl);
        memset(rec.port_stats, 0, sizeof(rec.port_stats));
    }
    qk_attach_dump(qk_debug_print_qkportnotify, fn, &rec, port_id);
    if (qk_datapath_attach(&rec) == 0) {
        qk_update_attach_status(port_id, QK_ATTACH_STATUS_SENT);
        qvs_set_pod_seq_flag(ltl, 4);
    } else {
        qk_update_attach_status(port_id, QK_ATTACH_STATUS_SEND_FAILED);
    }
}

}  // namespace

int32_t qvs_portset_notify_up(qvs_machook_t *record)
{
    const char *fn = "qvs_portset_notify_up";
    QK_PN_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    if (!record) {
        QK_PN_LOG(QKDEBUG_ERROR, "qvs_portset_notify_u NULL machook\n");
        return 0;
    }
    uint8_t status = 0;
    if (qk_get_dpa_status(0, &status) != 0) {
        QK_PN_LOG(QKDEBUG_WARNING, "%s: Failed getting DPA status, not sending notification\n", fn);
        return 0;
    }
    uint32_t port_id = record->port_id;
    uint32_t dv_port = (uint32_t)record->dvport;
    if (status == 0) {
        QK_PN_LOG(QKDEBUG_DEBUG, "%s: DPA not up, skipping attach notification\n", fn);
        uint32_t len = 6;
        uint32_t slot = qk_get_port_location(port_id, 2);
        if (slot != QK_NO_LOCATION) {
            uint32_t ltl = QK_LTL_FIRST_VETH + slot;
            if (qk_set_port_mac_addr(ltl, record->mac, &len) != 0)
                QK_PN_LOG(QKDEBUG_DEBUG, "%s: Failed setting LTL %d mac addr\n", fn, (int)ltl);
            qvs_update_dv_port_id(port_id, dv_port);
            qk_update_attach_status(port_id, QK_ATTACH_STATUS_DPA_DOWN);
            return 0;
        }
        slot = qk_get_port_location(port_id, 1);
        if (slot != QK_NO_LOCATION) {
            uint32_t ltl = QK_LTL_FIRST_PHYSICAL + slot;
            qvs_update_dv_port_id(port_id, dv_port);
            qkplatform_read_and_process_host_data();
            if (!qk_mac_is_zero(record->mac) && qk_set_port_mac_addr(ltl, record->mac, &len) != 0)
                QK_PN_LOG(QKDEBUG_ERROR, "%s: Failed setting LTL %d mac addr\n", fn, (int)ltl);
            qk_update_attach_status(port_id, QK_ATTACH_STATUS_DPA_DOWN);
        }
        return 0;
    }
    if (qk_is_ctldev_port(port_id)) {
        QK_PN_LOG(QKDEBUG_DEBUG, "%s: Skipping notification for ctldev\n", fn);
        return 0;
    }
    qvs_update_dv_port_id(port_id, dv_port);
    uint32_t phys = qk_get_port_location(port_id, 1);
    if (phys != QK_NO_LOCATION) {
        qvs_notify_physical_port(record, phys);
        return 0;
    }
    qvs_notify_virtual_port(record);
    return 0;
}

int32_t qssnet_notify_all_connected_ports(void)
{
    const char *fn = "qssnet_notify_all_connected_ports";
    QK_PN_LOG(QKDEBUG_DEBUG, "%s: About to notify for all ports\n", fn);
    for (uint32_t s = 0; s < QK_NUM_VETH_PORTS; s++) {
        qk_veth_port_entry_t *e = qk_veth_entry(s);
        if (e->hdr.in_use == 0 || e->hdr.port_id == 0)
            continue;
        qvs_machook_t rec;
        memset(&rec, 0, sizeof(rec));
        rec.port_id = e->hdr.port_id;
        rec.dvport = (int32_t)qk_veth_port_get_dv_port(e->hdr.port_id);
        qk_copy_text(rec.client_name, sizeof(rec.client_name), e->hdr.client_name, sizeof(e->hdr.client_name));
        QK_PN_LOG(QKDEBUG_DEBUG, "%s: Generating NOTIFY_UP for ltl %d\n", fn, (int)(s + QK_LTL_FIRST_VETH));
        qk_veth_back_to_waiting(e);
        qvs_portset_notify_up(&rec);
    }
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
        qk_phys_port_entry_t *e = &qk_phys_port_table[s];
        if (e->in_use == 0 || e->port_id == 0)
            continue;
        qvs_machook_t rec;
        memset(&rec, 0, sizeof(rec));
        rec.port_id = e->port_id;
        rec.dvport = (int32_t)qk_phys_port_get_dv_port(e->port_id);
        QK_PN_LOG(QKDEBUG_DEBUG, "%s: Generating NOTIFY_UP for ltl %d\n", fn, (int)(s + QK_LTL_FIRST_PHYSICAL));
        e->attach_sent = 0;
        qvs_portset_notify_up(&rec);
    }
    return 0;
}
