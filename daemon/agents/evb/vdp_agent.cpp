// The VDP agent's shell: its start and stop, the data-path notifications it
// follows (IP database, designated-receiver port changes) and the entry
// points of the port, configuration and bridge-domain agents.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "qk_mactext.h"
#include "vdp.h"
#include "framework/qk_notify.h"
#include "qk_byteorder.h"

qk_heap_t *vdp_heap;

namespace {

constexpr uint32_t NOTIFY_IPDB = 16;
constexpr uint32_t NOTIFY_DR_PORT = 50;

const qk_dpa_notify_reg_t ipdb_reg{NOTIFY_IPDB, qk_vdp_ipdb_notify_handler, 26};
const qk_dpa_notify_reg_t dr_reg{NOTIFY_DR_PORT, qk_vdp_dr_port_change_notif_handler, 8};

bool urp_ltl_ok(uint32_t ltl) { return (ltl >= 18 && ltl <= 49) || (ltl >= 1040 && ltl <= 1047); }
bool is_uplink(uint32_t ltl) { return ltl >= 18 && ltl <= 49; }

int qk_vdp_station_api_init(void)
{
    if (qk_dpa_register_notification(ipdb_reg) != 0) {
        VDP_API_LOG(QKDEBUG_ERROR, "Error Registering with QK IP DB Notifications");
        return -1;
    }
    if (qk_dpa_register_notification(dr_reg) != 0) {
        VDP_API_LOG(QKDEBUG_ERROR, "Error registering DR PORT Change Notification handler\n");
        return 1;
    }
    return 0;
}

int qk_vdp_station_api_deinit(void)
{
    if (qk_dpa_unregister_notification(ipdb_reg) != 0) {
        VDP_API_LOG(QKDEBUG_ERROR, "Error Un Registering with QK IP DB Notifications");
        return -1;
    }
    return qk_dpa_unregister_notification(dr_reg) != 0 ? -1 : 0;
}

int qk_vdp_start(void)
{
    if (qk_vdp_register_with_ecp() != 0) {
        VDP_AGENT_LOG(QKDEBUG_DEBUG, "Error Registering with ECP");
        return -1;
    }
    vdp_store_t *store = vdp_store_create();
    if (!store) {
        VDP_AGENT_LOG(QKDEBUG_DEBUG, "Error creating VDP Store");
        return -1;
    }
    if (vdp_store_init(store) != 0 || qk_vdp_station_api_init() < 0) {
        VDP_AGENT_LOG(QKDEBUG_DEBUG, "Error Starting VDP on the HSW ");
        return -1;
    }
    VDP_AGENT_LOG(QKDEBUG_DEBUG, "Successfully started the VDP Agent");
    return 0;
}

vdp_store_t *store_if_enabled(void) { return qk_evb_status_is_enabled() ? evb_global.store : nullptr; }

uint32_t read_bd(uint32_t bd, uint8_t *rec)
{
    return vdp_read_bd_info(bd, rec);
}

// The shared lookup of detach and terminate: the VSI, or a result.
vdp_vsi_t *find_for_veth(const char *fn, uint32_t ltl, uint32_t segment, const uint8_t *mac, int *rc)
{
    vdp_store_t *store = evb_global.store;
    VDP_API_LOG(QKDEBUG_DEBUG, "%s : Veth %d Segment %d is detaching, Schedle DeAssoc TLV\n", fn, (int)ltl,
                (int)segment);
    uint8_t info[VDP_PORT_INFO_SIZE];
    if (segment == 0) {
        if (vdp_read_port_info(ltl, info) != 0) {
            VDP_API_LOG(QKDEBUG_DEBUG, "Error fetching port information for LTL(%d)", (int)ltl);
            *rc = -1;
            return nullptr;
        }
        VDP_API_LOG(QKDEBUG_DEBUG, "%s : port_entry: segment_id %d native_vlan %d\n", fn,
                    (int)qk_get_host32(info + 752), (int)qk_get_host16(info + 32));
        segment = vdp_port_segment(info);
    }
    uint8_t m[6];
    if (!mac) {
        if (vdp_read_port_mac(ltl, m) != 0) {
            VDP_API_LOG(QKDEBUG_DEBUG, "Error fetching port information for LTL(%d)", (int)ltl);
            *rc = -1;
            return nullptr;
        }
        mac = m;
    }
    VDP_API_LOG(QKDEBUG_DEBUG, "%s : Looking for VSI with MAC %s SEG %d\n", fn, qk_mac_str(mac).s, (int)segment);
    vdp_vsi_t *vsi = vdp_get_vsi_from_seg_mac(store, segment, mac);
    if (!vsi) {
        VDP_API_LOG(QKDEBUG_DEBUG, "VDP invoked for unknown vETH LTL (%d)\n", (int)ltl);
        *rc = 4;
        return nullptr;
    }
    if (vsi->invalid) {
        VDP_API_LOG(QKDEBUG_DEBUG, "%s : Error vsi_vnic is invalid\n", fn);
        *rc = 0;
        return nullptr;
    }
    *rc = 0;
    return vsi;
}

}  // namespace

int qk_vdp_agent_init(void)
{
    vdp_heap = qk_heap_create("VDP_Heap", 2097152, 4194304);
    if (!vdp_heap) {
        VDP_AGENT_LOG(QKDEBUG_DEBUG, "Error Creating HEAP for VDP operations\n");
        return 1;
    }
    if (qk_vdp_start() != 0) {
        VDP_AGENT_LOG(QKDEBUG_ERROR, "Error starting VDP \n");
        return qk_vdp_agent_exit(-1);
    }
    return 0;
}

int qk_vdp_agent_exit(int code)
{
    VDP_AGENT_LOG(QKDEBUG_DEBUG, "VDP Agent is exiting Cleaning up the Content\n");
    vdp_store_t *store = evb_global.store;
    if (!store) {
        if (vdp_heap) {
            qk_heap_destroy(vdp_heap, 1);
            vdp_heap = nullptr;
        }
        return code;
    }
    if (qk_vdp_station_api_deinit() != 0) {
        VDP_AGENT_LOG(QKDEBUG_ERROR, "Error De-initialising the VDP Station API\n");
        return -1;
    }
    VDP_AGENT_LOG(QKDEBUG_DEBUG, "VDP Station API Deinitialised, Now clearing VSI Content\n");
    for (uint32_t b = 0; b < VDP_BUCKETS; b++)
        while (vdp_vsi_t *vsi = store->vsi_table[b]) {
            vdp_vsi_terminate(vsi, 1);
            // A VSI that its terminate could not unlink must not stop the walk.
            if (store->vsi_table[b] == vsi)
                vdp_store_delete_vsi(store, vsi);
        }
    VDP_AGENT_LOG(QKDEBUG_DEBUG, "All VSIs have been cleaned up, Stopping KeepAlive timer\n");
    vdp_store_cancel_rka_timer(store);
    vdp_store_destroy(&evb_global.store);
    qk_heap_destroy(vdp_heap, 1);
    vdp_heap = nullptr;
    return code;
}

int qk_vdp_URP_enabled(uint32_t ltl)
{
    const char *fn = "qk_vdp_URP_enabled";
    VDP_API_LOG(QKDEBUG_DEBUG, "%s : Invoked LTL %d\n", fn, (int)ltl);
    // An uplink's role is remembered in the EVB agent's URP cache: given
    // while EVB is off, it is applied when EVB comes on.
    if (is_uplink(ltl))
        qk_evb_urp_cache_set(ltl, 1);
    vdp_store_t *store = store_if_enabled();
    if (!store) {
        VDP_API_LOG(QKDEBUG_DEBUG, "%s : EVB is not ready yet\n", fn);
        return 0;
    }
    if (!urp_ltl_ok(ltl)) {
        VDP_API_LOG(QKDEBUG_ERROR, "%s : Invoked with invalid LTL %d \n", fn, (int)ltl);
        return 2;
    }
    return vdp_store_enable_urp(store, ltl);
}

int qk_vdp_URP_disabled(uint32_t ltl)
{
    const char *fn = "qk_vdp_URP_disabled";
    VDP_API_LOG(QKDEBUG_DEBUG, "%s : Invoked LTL %d\n", fn, (int)ltl);
    if (is_uplink(ltl))
        qk_evb_urp_cache_set(ltl, 0);
    vdp_store_t *store = store_if_enabled();
    if (!store)
        return 0;
    if (!urp_ltl_ok(ltl)) {
        VDP_API_LOG(QKDEBUG_ERROR, "%s : Invoked with invalid LTL %d \n", fn, (int)ltl);
        return 2;
    }
    return vdp_store_disable_urp(store, ltl);
}

int qk_vdp_URP_state_update(uint32_t ltl)
{
    const char *fn = "qk_vdp_URP_state_update";
    vdp_store_t *store = store_if_enabled();
    if (!store)
        return 0;
    VDP_API_LOG(QKDEBUG_DEBUG, "%s : Invoked LTL %d\n", fn, (int)ltl);
    if (!urp_ltl_ok(ltl)) {
        VDP_API_LOG(QKDEBUG_ERROR, "%s : Invoked with invalid LTL %d \n", fn, (int)ltl);
        return 2;
    }
    if (ltl <= 49)
        vdp_store_urp_state_change(store, ltl);
    else
        vdp_store_pc_urp_state_change(store, ltl);
    return 0;
}

int qk_vdp_URP_init(void)
{
    vdp_store_t *store = store_if_enabled();
    if (!store)
        return 0;
    for (uint32_t pc = 1040; pc <= 1047; pc++)
        vdp_store_pc_urp_state_change(store, pc);
    vdp_store_elect_urp(store);
    return 0;
}

int qk_vdp_URP_pc_member_update(uint32_t pc_ltl, uint32_t member_ltl, uint32_t operation)
{
    const char *fn = "qk_vdp_URP_pc_member_update";
    vdp_store_t *store = store_if_enabled();
    if (!store)
        return 0;
    VDP_API_LOG(QKDEBUG_DEBUG, "%s : Invoked PC LTL %d MBR LTL %d Operation %d\n", fn, (int)pc_ltl, (int)member_ltl,
                (int)operation);
    if (vdp_store_urp_pc_member_change(store, pc_ltl, member_ltl, operation) != 0)
        VDP_API_LOG(QKDEBUG_ERROR, "%s : There was an error executing this API\n", fn);
    return 0;
}

int qk_vdp_veth_comingup(uint32_t ltl, const uint8_t *vm_uuid, const char *vm_name)
{
    vdp_store_t *store = store_if_enabled();
    if (!store)
        return 0;
    vdp_vsi_t *vsi = vdp_get_vsi_from_veth_ltl(store, ltl);
    if (!vsi) {
        vsi = vdp_create_vsi_from_ltl(store, ltl, vm_uuid, vm_name);
        if (!vsi) {
            VDP_API_LOG(QKDEBUG_DEBUG, "Error Creating VSI from the veth ltl %d", (int)ltl);
            return -1;
        }
    }
    vsi->invalid = 0;
    vdp_cancel_timer(&vsi->deassoc_delay_timer);
    return vdp_vsi_build_and_schedule_associate(vsi) < 0 ? -1 : 0;
}

int qk_vdp_veth_detaching(uint32_t ltl, uint32_t segment, const uint8_t *mac)
{
    if (!store_if_enabled())
        return 0;
    int rc = 0;
    vdp_vsi_t *vsi = find_for_veth("qk_vdp_veth_detaching", ltl, segment, mac, &rc);
    if (!vsi)
        return rc;
    vdp_vsi_schedule_deassociate(vsi, 0);
    vsi->invalid = 1;
    return 0;
}

int qk_vdp_veth_terminate(uint32_t ltl, uint32_t segment, const uint8_t *mac)
{
    if (!store_if_enabled())
        return 0;
    int rc = 0;
    vdp_vsi_t *vsi = find_for_veth("qk_vdp_veth_terminate", ltl, segment, mac, &rc);
    if (!vsi)
        return rc;
    vdp_vsi_terminate(vsi, 1);
    return 0;
}

int qk_vdp_veth_migrating(uint32_t) { return 0; }
int qk_vdp_veth_new_ip_mac_binding(uint32_t) { return 0; }
int qk_vdp_veth_ip_mac_unbinding(uint32_t) { return 0; }
void qk_vdp_arp_entry_deleted(const qk_vdp_arp_entry_t *) {}

int qk_vdp_set_evb_parameter(uint8_t rwd, uint8_t rka)
{
    vdp_store_t *store = store_if_enabled();
    if (!store)
        return 0;
    VDP_API_LOG(QKDEBUG_DEBUG, "%s : Configuring new EVB parameters RWD %d RKA %d\n", "qk_vdp_set_evb_parameter",
                (int)rwd, (int)rka);
    vdp_store_set_evb_parameters(store, rwd, rka);
    return 0;
}

int qk_vdp_ipdb_notify_handler(void *record)
{
    vdp_store_t *store = store_if_enabled();
    if (!store)
        return 0;
    if (!record) {
        VDP_API_LOG(QKDEBUG_ERROR, "Notify msg from DP is NULL\n");
        return 0;
    }
    const uint8_t *r = static_cast<const uint8_t *>(record);
    uint32_t ip = qk_get_host32(r), ltl = qk_get_host32(r + 4), old = qk_get_host32(r + 8);
    uint32_t bd = qk_get_host32(r + 12);
    uint8_t op = r[18];
    VDP_API_LOG(QKDEBUG_DEBUG, "qkipdbagent: Received notify msg opcode %d IP %#08x ltl %u old_ltl %u bd %u \n",
                (int)op, ip, ltl, old, bd);
    uint8_t mac[6];
    if (vdp_read_port_mac(ltl, mac) != 0) {
        VDP_API_LOG(QKDEBUG_DEBUG, "Error fetching port information for LTL(%d)", (int)ltl);
        return 0;
    }
    uint8_t rec[BD_INFO_SIZE];
    if (read_bd(bd, rec) != 0) {
        VDP_API_LOG(QKDEBUG_ERROR, "Error Fetching BD information for the new ARP entry\n");
        return 0;
    }
    uint32_t seg = qk_get_host32(rec + BD_SEG);
    if (seg == 0)
        seg = qk_get_host16(rec + BD_VLAN);
    if (op == 1 || op == 3)
        vdp_vsi_new_mac_ip_binding(store, seg, ip, mac);
    else if (op == 2)
        vdp_vsi_del_mac_ip_binding(store, seg, ip, mac);
    return 0;
}

int qk_vdp_new_arp_entry_learnt(const qk_vdp_arp_entry_t *e)
{
    vdp_store_t *store = store_if_enabled();
    if (!store)
        return 0;
    if (!e) {
        VDP_API_LOG(QKDEBUG_ERROR, "NEW Arp entry notification with NULL information");
        return 0;
    }
    VDP_API_LOG(QKDEBUG_DEBUG,
                "Received NEW ARP entry Notification BD %d, IP 0x%x  MAC %s\n", (int)e->bd,
                e->ip, qk_mac_str(e->mac, QK_MAC_DOT4).s);
    uint8_t rec[BD_INFO_SIZE];
    if (read_bd(e->bd, rec) != 0) {
        VDP_API_LOG(QKDEBUG_ERROR, "Error Fetching BD information for the new ARP entry\n");
        return 0;
    }
    uint32_t seg = qk_get_host32(rec + BD_SEG);
    if (seg == 0)
        seg = qk_get_host16(rec + BD_VLAN);
    vdp_vsi_new_mac_ip_binding(store, seg, e->ip, e->mac);
    return 0;
}

int qk_vdp_dr_port_change_notif_handler(void *record)
{
    if (qk_evb_status_is_enabled() && evb_global.store)
        qk_process_dr_port_change_notif(static_cast<const qk_dr_port_change_t *>(record));
    return 0;
}
