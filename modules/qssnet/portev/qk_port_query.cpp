// Port query (switch hook slot 11): the uplinks backing a virtual NIC and
// whether they form a static port channel; and the port-group changes of
// uplinks and virtual ports, which take a port whose group changed through a
// disconnect and a full reconnect.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "bridge/qk_bd.h"
#include "channel/qk_pc_table.h"
#include "switch/qk_hostprop_ops.h"
#include "card/qk_card.h"
#include "hostport/qk_hostport_info.h"
#include "portev/qk_port_attach.h"
#include "portev/qk_port_events.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "switch/qk_switch_hooks.h"
#include "vmk/vmk_heap.h"
#include "portev/qk_portev_log.h"

namespace {

constexpr uint32_t QK_HOST_FAILURE = 0xbad0001;

// Records of a bounce, from the default heap.
template <typename T>
T *qk_rec_alloc(void)
{
    T *r = static_cast<T *>(vmk_HeapAlloc(qssnet_default_heap, sizeof(T)));
    if (r)
        memset(r, 0, sizeof(T));
    return r;
}

void qk_rec_free(void *r)
{
    if (r)
        vmk_HeapFree(qssnet_default_heap, r);
}

void qk_copy_pg(char *dst, const char *src)
{
    size_t n = strnlen(src, QK_PG_NAME_LEN - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Reads the port table's MAC of the LTL into mac (left zero when none).
void qk_bounce_mac(uint32_t ltl, uint8_t *mac)
{
    uint32_t len = 6;
    if (qk_get_port_mac_addr(ltl, mac, &len) == 0) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Found mac addr %x:%x:%x:%x:%x:%x", "update_port_pg_info", mac[0], mac[1],
                  mac[2], mac[3], mac[4], mac[5]);
    } else {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed getting MAC addr for uplink connect", "update_port_pg_info");
        memset(mac, 0, 6);
    }
}

// Before an uplink carrying the supervisor's control VLAN is bounced it is
// connected again, so that the control path comes back with it.
void qk_is_port_aipc_port(uint32_t port, uint32_t ltl)
{
    const char *fn = "is_port_aipc_port";
    if (!qk_port_entry_valid(ltl))
        return;
    uint32_t pc_ltl = 0;
    if (qk_get_port_pc_ltl(ltl, &pc_ltl) == 0 && pc_ltl && qk_port_entry_valid(pc_ltl)) {
        uint32_t idx = 8, members = 0;
        if (qk_get_port_pc_entry_index(pc_ltl, &idx) == 0 && qk_get_num_ports_in_pc(idx, &members) == 0 &&
            members >= 2) {
            QK_PORTEV_LOG(QKDEBUG_INFO, "%s: Not cleaning ltl %d as it is part of PC %d with %d members.", fn, (int)ltl,
                      (int)pc_ltl, (int)members);
            return;
        }
    }
    uint32_t ctrl = QK_CARD_NO_CONTROL_VLAN;
    if (qk_get_card_control_vlan(0, &ctrl) != 0 || ctrl == QK_CARD_NO_CONTROL_VLAN)
        return;
    uint32_t key = ltl | QK_PORT_KEY_RESOLVED;
    uint32_t mode = 0;
    if (qk_get_port_mode(key, &mode) != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Failed getting port_mode for ltl %d", fn, (int)ltl);
        return;
    }
    uint32_t vlan = ctrl;
    if (mode == QK_PORT_MODE_ACCESS) {
        uint32_t native = 0;
        if (qk_get_port_native_vlan(key, &native) != 0) {
            QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Failed getting vlan for ltl %d", fn, (int)ltl);
            return;
        }
        if (native != ctrl)
            return;
        vlan = native;
    }
    qk_cbl_state_rec_t rec = {(uint16_t)vlan, 0, 0};
    if (qk_get_port_cbl_state(key, &rec) == 0 && rec.state == 1) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Sending QK_PORT_CONNECT for AIPC port", fn);
        qvs_portstate_t c;
        memset(&c, 0, sizeof(c));
        c.port_id = port;
        c.type = QVS_PORT_TYPE_PHYSICAL;
        qvs_netif_port_state_cb(QK_PORT_CONNECTED, &c);
    }
}

}  // namespace

int32_t qvs_port_query_cb(uint32_t port_id, qk_port_query_t *query, uint32_t length)
{
    const char *fn = "qvs_port_query_cb";
    if (!query)
        return (int32_t)QK_HOST_FAILURE;
    query->numUplinks = 0;
    uint32_t ltl = qk_veth_port_dev_to_ltl(port_id);
    if (ltl == 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: UplinkPolicy. portID:0x%x. Quitting as veth ltl is 0.", fn, port_id);
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID[%d] LTL[%d] #Uplinks[%d] Static-PC[%d]", fn, (int)port_id, 0, 0, 0);
        return 0;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID:0x%x ltl=%d queryLen=%u", fn, port_id, (int)ltl, length);
    uint32_t pinned = 0;
    if (qk_get_port_veth_to_phys_pinning(ltl, &pinned) == 0) {
        if (qvs_port_query_add_phys_port(pinned, query, length) != 0) {
            vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "%s: Failed to add ltl %d, iscsi vmknic %d\n", fn, (int)pinned,
                           (int)ltl);
            return (int32_t)QK_HOST_FAILURE;
        }
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID[%d] LTL[%d] #Uplinks[%d] Static-PC[%d]", fn, (int)port_id, (int)ltl,
                  (int)query->numUplinks, (int)query->policyFlags);
        return 0;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: vmknic %d is not pinned for iSCSI", fn, (int)ltl);
    uint32_t vlan = 0;
    if (qk_get_port_native_vlan(ltl | QK_PORT_KEY_RESOLVED, &vlan) != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Failed getting vlan for ltl %d", fn, (int)ltl);
        return (int32_t)QK_HOST_FAILURE;
    }
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? qk_get_vlan_hwbd(vlan) : 0;
    bool is_static = false;
    uint32_t added = 0;
    for (uint32_t next = 0xFFFFFFFF; qk_get_next_bd_port(hwbd, &next) == 0;) {
        if (!qk_ltl_is_physical(next))
            continue;
        uint32_t pc_type = 0;
        uint32_t status = qk_get_port_channel_type(next, &pc_type);
        if (pc_type == 1)
            is_static = true;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: physLtl=%d pcType=%d is_static=%d status=%d", fn, (int)next, (int)pc_type,
                  (int)is_static, (int)status);
        if (qvs_port_query_add_phys_port(next, query, length) != 0)
            QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Failed to add ltl %d, non-iscsi vmknic %d", fn, (int)next, (int)ltl);
        else
            added++;
    }
    if (added) {
        query->policyFlags = is_static ? 1 : 0;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID[%d] LTL[%d] PolicyFlags[%d]", fn, (int)port_id, (int)ltl,
                  (int)query->policyFlags);
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID[%d] LTL[%d] #Uplinks[%d] Static-PC[%d]", fn, (int)port_id, (int)ltl,
                  (int)query->numUplinks, (int)is_static);
        return 0;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: No uplink backing non-iscsi vmknic %d", fn, (int)ltl);
    return (int32_t)QK_HOST_FAILURE;
}

void qk_phys_port_update_pg_info(uint32_t port_id, const char *pg_name)
{
    const char *fn = "qk_phys_port_update_pg_info";
    if (!pg_name)
        return;
    qvs_portstate_t *up = qk_rec_alloc<qvs_portstate_t>();
    qvs_portstate_t *uc = qk_rec_alloc<qvs_portstate_t>();
    qvs_portstate_t *con = qk_rec_alloc<qvs_portstate_t>();
    qvs_portstate_t *dis = qk_rec_alloc<qvs_portstate_t>();
    qvs_machook_t *mh = qk_rec_alloc<qvs_machook_t>();
    if (!up || !uc || !con || !dis || !mh) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't allocate memory", fn);
    } else {
        uint32_t slot = QK_NO_LOCATION;
        for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
            if (qk_phys_port_table[s].port_id == port_id) {
                slot = s;
                break;
            }
        if (slot == QK_NO_LOCATION) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "update_port_pg_info portid %x lookup failed", port_id);
        } else {
            qk_phys_port_entry_t &e = qk_phys_port_table[slot];
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "update_pg_info portid %x port %d pgName %s", port_id, (int)slot, pg_name);
            uint32_t duplex = e.duplex, speed = e.speed, link = e.link_state;
            uint32_t ltl = QK_LTL_FIRST_PHYSICAL + slot;
            if (e.pg_name[0] == 0) {
                qk_copy_pg(e.pg_name, pg_name);
            } else if (strncmp(e.pg_name, pg_name, QK_PG_NAME_LEN) != 0) {
                up->port_id = uc->port_id = con->port_id = dis->port_id = port_id;
                up->type = uc->type = con->type = dis->type = QVS_PORT_TYPE_PHYSICAL;
                memcpy(up->client_name, e.nic_name, sizeof(up->client_name));
                qk_copy_pg(up->pg_name, pg_name);
                qk_bounce_mac(ltl, uc->mac);
                memcpy(mh->mac, uc->mac, 6);
                mh->port_id = port_id;
                qk_is_port_aipc_port(port_id, ltl);
                qvs_netif_port_state_cb(QK_PORT_DISCONNECTED, dis);
                if (pg_name[0]) {
                    char copy[QK_PG_NAME_LEN];
                    qk_copy_pg(copy, pg_name);
                    qk_copy_if_changed(e.pg_name, copy, QK_PG_NAME_LEN);
                    qvs_netif_port_state_cb(QK_PORT_CONNECTED, con);
                    qvs_netif_port_state_cb(QK_PORT_LINKUP, up);
                    qvs_netif_port_state_cb(QK_PORT_UPLINK_CONNECT, uc);
                    qvs_portset_notify_up(mh);
                    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Simulate NIC bounce for port %d link_state %d", fn, (int)port_id,
                              (int)link);
                    qvs_linkchange_t down = {port_id, 0, 0, 0, 2};
                    qvs_link_change(&down);
                    qvs_linkchange_t back = {port_id, 0, duplex, speed, link == 0 ? 2u : link};
                    qvs_link_change(&back);
                }
            }
        }
    }
    qk_rec_free(up);
    qk_rec_free(uc);
    qk_rec_free(con);
    qk_rec_free(dis);
    qk_rec_free(mh);
}

void qk_veth_port_update_pg_info(uint32_t port_id, const char *pg_name)
{
    const char *fn = "qk_veth_port_update_pg_info";
    if (!pg_name)
        return;
    qvs_portstate_t *up = qk_rec_alloc<qvs_portstate_t>();
    qvs_portstate_t *con = qk_rec_alloc<qvs_portstate_t>();
    qvs_portstate_t *dis = qk_rec_alloc<qvs_portstate_t>();
    qvs_machook_t *mh = qk_rec_alloc<qvs_machook_t>();
    if (!up || !con || !dis || !mh) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't allocate memory", fn);
    } else {
        uint32_t slot = QK_NO_LOCATION;
        int32_t n = qk_veth_limit();
        for (int32_t s = 0; s < n; s++)
            if (qk_veth_entry((uint32_t)s)->hdr.port_id == port_id) {
                slot = (uint32_t)s;
                break;
            }
        if (slot == QK_NO_LOCATION) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "update_port_pg_info portid %x lookup failed", port_id);
        } else {
            qk_veth_port_entry_t *e = qk_veth_entry(slot);
            uint32_t ltl = QK_LTL_FIRST_VETH + slot;
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "update_pg_info portid %x port %d pgName %s", port_id, (int)slot, pg_name);
            if (e->hdr.pg_name[0] == 0) {
                qk_copy_pg(e->hdr.pg_name, pg_name);
            } else if (strncmp(e->hdr.pg_name, pg_name, QK_PG_NAME_LEN) != 0) {
                up->port_id = con->port_id = dis->port_id = port_id;
                up->type = con->type = dis->type = QVS_PORT_TYPE_VIRTUAL;
                memcpy(up->client_name, e->hdr.client_name, sizeof(up->client_name));
                memcpy(up->vm_uuid, e->hdr.vm_uuid, sizeof(e->hdr.vm_uuid));
                qk_copy_pg(up->pg_name, pg_name);
                mh->port_id = port_id;
                mh->dvport = e->hdr.dv_port;
                memcpy(mh->client_name, e->hdr.client_name, sizeof(mh->client_name) - 1);
                qk_bounce_mac(ltl, up->mac);
                memcpy(mh->mac, up->mac, 6);
                qvs_netif_port_state_cb(QK_PORT_DISCONNECTED, dis);
                if (pg_name[0]) {
                    char copy[QK_PG_NAME_LEN];
                    qk_copy_pg(copy, pg_name);
                    qk_copy_if_changed(e->hdr.pg_name, copy, QK_PG_NAME_LEN);
                    qvs_netif_port_state_cb(QK_PORT_CONNECTED, con);
                    qvs_netif_port_state_cb(QK_PORT_LINKUP, up);
                    qvs_portset_notify_up(mh);
                }
            }
            // The port's slot after a bounce may be another one.
            uint32_t now = qk_get_port_location(port_id, 2);
            qk_hostprop_ops.port_pg_data_update(now == QK_NO_LOCATION ? ltl : QK_LTL_FIRST_VETH + now, pg_name);
        }
    }
    qk_rec_free(up);
    qk_rec_free(con);
    qk_rec_free(dis);
    qk_rec_free(mh);
}
