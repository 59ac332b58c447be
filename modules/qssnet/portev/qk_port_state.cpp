// Port-state events (switch hook slot 3): connect, disconnect, link up and
// down, port-group change and uplink connect of every host port, turned into
// changes of the port tables and port entries: uplinks and virtual ports
// added and removed, links marked, an uplink's filters and offloads applied
// at link-up, the control-device ports brought up, the agent told about new
// and returning uplinks, and the DV port numbers kept in step.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dp_notify.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_prop.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "channel/qk_pc_table.h"
#include "dhcp/qk_dhcp.h"
#include "dvs/vmk_uplink.h"
#include "hostport/qk_hostport_platform.h"
#include "switch/qk_hostprop_ops.h"
#include "monitor/qk_monitor.h"
#include "overlay/qk_overlay.h"
#include "platform/qk_platform_timer.h"
#include "portev/qk_port_attach.h"
#include "hostport/qk_hostport_info.h"
#include "portev/qk_port_events.h"
#include "hostport/qk_uplink_table.h"
#include "hostport/qk_hostport.h"
#include "portev/qk_port_bind.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_service.h"
#include "hostdata/qk_host_data.h"
#include "portev/qk_portev_log.h"

namespace {

// Every event passes through qvs_netif_port_state_cb, which picks a handler by event and, for
// link-up, by port type as well. The handlers find the port's slot by its host port ID, with kind
// 1 for uplinks and 2 for virtual ports, and get the LTL from the entry or by adding the slot to
// the first LTL of that kind. State carries over between events in the table entries: link-down
// leaves netq_filter_pending set, and the next link-up acts on it in qk_port_event_notify. Link-up
// also records link_state and starts the uplink timer, which later compares that record with the
// real link and may replay an event through the same dispatcher. The handlers take no lock
// themselves; they run under the port's mutable portset handle.
const char *const QK_PS_FN = "qvs_netif_port_state_cb";
// Destination address of LACP frames. An uplink in LACP mode gets a netqueue filter for it at
// link-up.
const uint8_t QK_SLOW_PROTOCOLS_MAC[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};
constexpr uint32_t QK_LTL_LACP = 16;

// The record's client name, terminated.
struct qk_name {
    // 64 bytes of name and one for the terminator. A 64-character name fills s[0] to s[63] without
    // a zero of its own, so s[64] is what ends it.
    char s[65];
    explicit qk_name(const qvs_portstate_t *r)
    {
        memcpy(s, r->client_name, 64);
        s[64] = 0;
    }
};

// Runs at connect, so that a port does not inherit POD state left on its LTL, and again at
// link-down. Link-up of a virtual port then sets the sequence flag anew.
void qk_clear_pod(uint32_t ltl)
{
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Clear POD for ltl %d", QK_PS_FN, (int)ltl);
    for (uint32_t k = 0; k < 5; k++)
        qvs_set_port_prop_flag(ltl, k, 0);
    qvs_clear_pod_seq_flag(ltl);
}

// Scans the uplink table directly and accepts a slot only if it is in use, so a stale port ID in a
// freed slot does not match. Callers turn QK_NO_LOCATION into LTL 0, which they treat as no LTL.
uint32_t qk_first_uplink_slot(uint32_t port_id)
{
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
        if (qk_phys_port_table[s].in_use == 1 && qk_phys_port_table[s].port_id == port_id)
            return s;
    return QK_NO_LOCATION;
}

// Parses the port's DV port text and stores the number in the matching virtual port entry. It is
// called for uplinks too; when no virtual entry has the port ID, e stays null and the number is
// dropped. A port without DV port text is left as it is.
void qk_veth_port_update_dv_port_from_char(uint32_t port_id)
{
    const char *fn = "qk_veth_port_update_dv_port_from_char";
    const char *text = qvs_get_dvportid(port_id);
    if (!text)
        return;
    qk_veth_port_entry_t *e = nullptr;
    int32_t n = qk_veth_limit();
    for (int32_t s = 0; s < n; s++)
        if (qk_veth_entry((uint32_t)s)->hdr.port_id == port_id) {
            e = qk_veth_entry((uint32_t)s);
            break;
        }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Setting virt port 0x%x DV port to %s", fn, port_id, text);
    // Looks at the first character alone: "12ab" passes and strtol stops at the 'a', giving 12,
    // while "-5" is refused. The cast matters because isdigit is undefined for negative char
    // values.
    if (!isdigit((unsigned char)text[0])) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: dv_port not a number", fn);
        return;
    }
    long v = strtol(text, nullptr, 10);
    if (e) {
        e->hdr.dv_port = (int32_t)v;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Updating dv_port for port %d (%x) to %d", fn, (int)port_id, port_id, (int)v);
    }
}

// The offload flags of an uplink at link-up: VXLAN offload on the upstream
// switch port and receive-side scaling.
void qk_set_offload_flags(const qvs_portstate_t *r, const char *name)
{
    const char *fn = "qk_set_offload_flags";
    uint32_t port = r->port_id;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Checking for VXLAN and RSS Flags. Port 0x%x, ltl %d, client:%s", fn, port,
              (int)qk_phys_port_dev_to_ltl(port), name);
    // A port that has no slot in use yields LTL 0 here, which is logged.
    uint32_t slot = qk_first_uplink_slot(port);
    uint32_t ltl = slot == QK_NO_LOCATION ? 0 : qk_phys_port_table[slot].ltl;
    if (ltl == 0)
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: could not get good ltl for portID %d", fn, (int)port);
    vmk_Uplink uplink;
    VMK_ReturnStatus st = vmk_PortGetUplink(port, &uplink);
    if (st != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: ERROR %s. Could not get uplink from portID", fn, vmk_StatusToString(st));
        return;
    }
    // The range test has to come first: it keeps an LTL beyond the table from being used to look
    // up an entry.
    if (ltl >= QK_LTL_NUM_PORTS || !qk_port_entry_valid(ltl)) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: could not get portEntry for setting offload flags", fn);
        return;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: (%d:%s) Checking for VXLAN flag on uplink port", fn, (int)port, name);
    uint64_t dev = 0, hw = 0;
    st = vmk_PortQueryDevCap(port, &dev);
    if (st != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: (%d:%s) ERROR %s. Could not Query DevCap on portID", fn, (int)port, name,
                  vmk_StatusToString(st));
        return;
    }
    st = vmk_PortQueryHwCap(port, &hw);
    if (st != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: (%d:%s) ERROR %s. Could not Query HwCap on portID", fn, (int)port, name,
                  vmk_StatusToString(st));
        return;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: (%d:%s) DevCaps=0x%lx HwCaps=0x%lx", fn, (int)port, name, (unsigned long)dev,
              (unsigned long)hw);
    // Without encapsulation offload in the hardware the work ends here, so the RSS request and the
    // capability notice further down are not reached for such an uplink.
    if (!(hw & VMK_PORT_CAP_ENCAP_OFFLOAD)) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: (%d:%s) HW does not support VXLAN Offload", fn, (int)port, name);
        return;
    }
    // The new bit is added to the capabilities just read, so the update asks for what the port
    // already has plus this one. Passing the bit alone would leave the others out of the request.
    dev |= VMK_PORT_CAP_ENCAP_OFFLOAD;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: (%d:%s) Requesting Cap update to 0x%lx from VMware", fn, (int)port, name,
              (unsigned long)dev);
    uint64_t in_force = 0;
    st = vmk_PortUpdateDevCap(port, dev, &in_force);
    if (st != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: (%d:%s) ERROR %s. Could not Update DevCap on portID", fn, (int)port, name,
                  vmk_StatusToString(st));
        return;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: (%d:%s) Updated DevCaps is 0x%lx", fn, (int)port, name, (unsigned long)in_force);
    // Bit 0 is the V flag for VXLAN offload and bit 1 the RSS flag. Bits are added to the stored
    // value and not cleared here: an entry at 0 goes to 1 with VXLAN and to 3 once RSS is added.
    uint32_t flags = qk_port_entry_offload_flags(ltl);
    vmk_Bool encap = VMK_FALSE;
    // An accepted capability update is not enough for the flag. The uplink itself must report the
    // offload as enabled, and a failed query counts as not enabled.
    if (vmk_UplinkCapIsEnabled(uplink, VMK_UPLINK_CAP_ENCAP_OFFLOAD, &encap) == VMK_OK && encap) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Setting V Flag for upstream switch port", fn);
        flags |= 1;
        qk_port_entry_set_offload_flags(ltl, flags);
    } else {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Not setting V Flag for upstream switch port", fn);
    }
    st = vmk_PortRequestUplinkFeature(port, VMK_UPLINK_FEATURE_RSS);
    if (st != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: ERROR %s. Could not Request RSS UplinkFeature from portID", fn,
                  vmk_StatusToString(st));
        return;
    }
    uint32_t features = 0;
    st = vmk_PortGetUplinkFeature(port, &features);
    if (st != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: ERROR %s. Could not get UplinkFeatures from portID", fn,
                  vmk_StatusToString(st));
        return;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: PortUplink feature from VMware is 0x%x", fn, features);
    if (features == VMK_UPLINK_FEATURE_RSS) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Initializing RSS flag for uplink port", fn);
        flags |= 2;
        qk_port_entry_set_offload_flags(ltl, flags);
    }
    // Sent after the flags are stored, so that a receiver reading the entry in response finds the
    // new values.
    qk_notify_uplink_capability_change(ltl);
}

// Sets the packet filter of an uplink marked kiva_hnic, and only while its link state is 1 (up).
// Other uplinks return without a log line. The port must already be in the table, which is why
// link-up calls this after adding it.
void qk_phys_port_update_packet_filter(uint32_t port, const char *name)
{
    const char *fn = "qk_phys_port_update_packet_filter";
    uint32_t slot = qk_get_port_location(port, 1);
    if (slot == QK_NO_LOCATION) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Cannot find physical port", fn);
        return;
    }
    if (qk_phys_port_table[slot].kiva_hnic != 1)
        return;
    vmk_LinkStatus ls;
    if (vmk_PortGetLinkStatus(port, &ls) != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: unable to get kiva link status %s portid %d", fn, name, (int)port);
        return;
    }
    if (ls.state == 1) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: kiva port %s portid %d is UP", fn, name, (int)port);
        qvs_set_kiva_hnic_packet_filter(port);
    }
}

// Completes a link-up by using up the pending marks of the entry. After a link-down
// netq_filter_pending is 1, so the next link-up enables the filters again, notifies the agent and
// clears both marks. A second link-up with no link-down between them finds 0 and does neither.
void qk_port_event_notify(uint32_t port)
{
    const char *fn = "qk_port_event_notify";
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Start... ", fn);
    uint32_t slot = qk_get_port_location(port, 1);
    if (slot == QK_NO_LOCATION) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Invalid portID... ", fn);
        return;
    }
    qk_phys_port_entry_t &e = qk_phys_port_table[slot];
    if (e.netq_filter_pending) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Enable Netqueue filters... ", fn);
        qk_set_or_clear_ctrl_pkt_netqueue_filters(1);
        // A pending link event holds the notice back, and LTL 0 would name no port. The filters
        // have been enabled by now in either case.
        if (e.link_event_pending == 0 && e.ltl != 0) {
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Notify DPA for LTL %d... ", fn, (int)e.ltl);
            uint32_t payload[2] = {e.ltl, 0};
            qk_dp_send_notify(QK_DP_NOTIFY_QOS_PORT_EVENT, payload, sizeof(payload));
        }
    }
    e.link_event_pending = 0;
    e.netq_filter_pending = 0;
}

// Hands on the port-group name held in the table, not the one in the record. Link-up therefore
// calls this after qk_phys_port_update_vm_info, which is given the record's name. The LTL follows
// from the slot: slot 2 is QK_LTL_FIRST_PHYSICAL + 2.
void qk_pg_data_update_slots(uint32_t port)
{
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
        if (qk_phys_port_table[s].port_id == port)
            qk_hostprop_ops.port_pg_data_update(QK_LTL_FIRST_PHYSICAL + s, qk_phys_port_table[s].pg_name);
}

// Failures on an uplink are logged and the result is still 0. A virtual port returns -1 when there
// is no free slot or the table refuses it, and then its DV port number is not updated either.
int32_t qk_connect(const qvs_portstate_t *r)
{
    const char *fn = QK_PS_FN;
    uint32_t port = r->port_id;
    qk_name name(r);
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Called with QK_PORT_CONNECTED", fn);
    if (r->type == QVS_PORT_TYPE_PHYSICAL) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: physical", fn);
        // An uplink that has no name yet is not added here. Link-up and uplink connect also call
        // qk_phys_port_table_add, without this test, so the port can still enter the table later.
        if (name.s[0]) {
            if (qk_phys_port_table_add(port, r->mac, name.s) == 0)
                QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: connect - Cannot add physical port %x", fn, port);
            else
                qk_phys_port_update_vm_info(port, name.s, r->pg_name);
        }
        if (qk_uplk_port_table_add(port) == 0xFFFFFFFF)
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Cannot add uplink link %x", fn, port);
        uint32_t slot = qk_first_uplink_slot(port);
        uint32_t ltl = slot == QK_NO_LOCATION ? 0 : qk_phys_port_table[slot].ltl;
        if (ltl) {
            QK_PORTEV_LOG(QKDEBUG_INFO, "%s: Notification being sent to ltl %u", fn, ltl);
            qk_dp_send_notify(QK_DP_NOTIFY_PORT_SPEED, &ltl, sizeof(ltl));
        } else {
            QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Can't find ltl for portID %u", fn, port);
        }
        // The length of 7 covers the six characters of "init=0" and the terminator.
        qvs_seed_prop(QVS_PROP_UPLINK_CONFIG, port, "init=0", 7);
        slot = qk_get_port_location(port, 1);
        // A new connection starts with no pending marks. Otherwise a mark left in the slot would
        // make the first link-up look like the return of an uplink that had gone down.
        if (slot != QK_NO_LOCATION) {
            qk_phys_port_table[slot].link_event_pending = 0;
            qk_phys_port_table[slot].netq_filter_pending = 0;
        }
    } else {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: virtual", fn);
        // Control-device ports take no virtual port slot at connect; qk_linkup_veth brings them
        // up.
        if (qk_internal_device_of(r) == QK_DEV_CTLDEV)
            return 0;
        uint32_t slot = qk_get_unused_port_number(port, 2);
        if (slot == QK_NO_LOCATION) {
            qk_datapath_syslog_print(1, "qssnet",
                                     "%s: connect - Cannot add virtual port %d. Max number of veths(%d-%d) exceeded",
                                     fn, (int)port, (int)qk_veth_limit(), (int)QK_NUM_VETH_PORTS);
            QK_PORTEV_LOG(QKDEBUG_ERROR,
                      "%s: connect - Cannot add virtual port %d. Max number of host veths(%d-%d) exceeded", fn,
                      (int)port, (int)qk_veth_limit(), (int)QK_NUM_VETH_PORTS);
            return -1;
        }
        uint32_t ltl = qk_veth_port_table_add(slot, port, r->mac);
        if (ltl == 0) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: connect - Cannot add virtual port %x", fn, port);
            return -1;
        }
        // The slot, and with it the LTL, may have belonged to another port before, so leftover POD
        // state is wiped before the new port uses it.
        qk_clear_pod(ltl);
        if (slot < QK_NUM_VETH_PORTS)
            qk_ipdb_port_pod_table_cleanup(ltl);
        qvs_init_port_config(port, "init=0", 7);
    }
    // Has to follow the table add, because it finds the virtual entry by searching for this port
    // ID. Before the add there would be nothing to store the number in.
    qk_veth_port_update_dv_port_from_char(port);
    return 0;
}

// Looks for a virtual port in three places in turn: the virtual port table, the control-device
// table and the single VNS entry. The first match is removed and ends the search. A port found in
// none of them, or an uplink without a slot, gives -1.
int32_t qk_disconnect(const qvs_portstate_t *r)
{
    const char *fn = QK_PS_FN;
    uint32_t port = r->port_id;
    if (r->type != QVS_PORT_TYPE_PHYSICAL) {
        uint32_t slot = qk_get_port_location(port, 2);
        if (slot != QK_NO_LOCATION) {
            uint32_t ltl = QK_LTL_FIRST_VETH + slot;
            // The detach notices go out while the table entry still exists, and the entry is
            // removed after them. The iSCSI cleanup can come later because it works from the LTL
            // computed above, not from the entry.
            qvs_send_detach(slot, r);
            qk_l2lisp_detach_notify(ltl);
            qk_span_detach_notify(ltl);
            qk_l3vnservice_detach_notify(ltl);
            qk_ipdb_port_pod_table_cleanup(ltl);
            qk_veth_port_table_remove((int32_t)slot);
            qk_clean_iscsi_info(ltl);
            return 0;
        }
        for (uint32_t s = 0; s < QK_NUM_CTLDEVS; s++)
            if (qk_veth_ctldev_table[s].hdr.in_use == 1 && qk_veth_ctldev_table[s].hdr.port_id == port) {
                qk_veth_ctldev_remove(s);
                return 0;
            }
        // The test for 0 keeps an event for port ID 0 from matching a VNS entry that is unused and
        // holds 0.
        if (qk_veth_vns_ctldev.hdr.port_id == port && port != 0) {
            qk_veth_vns_ctldev_remove();
            return 0;
        }
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s/%d: Cannot find local port to remove for PID %d", fn, __LINE__, (int)port);
        return -1;
    }
    uint32_t slot = qk_get_port_location(port, 1);
    if (slot == QK_NO_LOCATION) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s/%d: Cannot find local port to remove for PID %d", fn, __LINE__, (int)port);
        return -1;
    }
    // Read before the removal, because the bridge-domain cleanup below still needs the LTL once
    // the entry is gone.
    uint32_t ltl = qk_phys_port_table[slot].ltl;
    qvs_send_physical_detach(slot, r);
    qk_phys_port_table_remove(slot);
    qk_cleanup_bd_dr_port(ltl);
    qk_uplk_port_table_remove(port);
    return 0;
}

// Adds the uplink itself and does not depend on an earlier connect having done so. It also runs
// for events replayed by the uplink timer, so each step must bear being repeated for a port
// already in the table. The result is -1 only when the table gives no LTL.
int32_t qk_linkup_uplink(const qvs_portstate_t *r)
{
    const char *fn = QK_PS_FN;
    uint32_t port = r->port_id;
    qk_name name(r);
    uint32_t ltl = qk_phys_port_table_add(port, r->mac, name.s);
    if (ltl == 0) {
        qk_datapath_syslog_print(1, "qssnet", "%s: connect - Cannot add uplink %d. Max number of uplinks(%d) exceeded",
                                 fn, (int)port, (int)QK_NUM_PHYS_PORTS);
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Cannot add physical port %x. Max number of host uplinks(%d) exceeded", fn,
                  port, (int)QK_NUM_PHYS_PORTS);
        return -1;
    }
    qk_phys_port_update_vm_info(port, name.s, r->pg_name);
    qk_pg_data_update_slots(port);
    qk_phys_port_update_packet_filter(port, name.s);
    uint32_t lacp = 0;
    // The filter is set only if the query succeeds and reports LACP; on a failed query the uplink
    // is treated as not using it.
    if (qk_get_port_is_lacp(ltl, &lacp) == 0 && lacp) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: LTL %d, Creating LACP mgmt filter", fn, (int)ltl);
        qk_platform_set_or_clear_netqueue_filter(ltl, QK_LTL_LACP, QK_SLOW_PROTOCOLS_MAC, 1);
    }
    uint32_t slot = qk_get_port_location(port, 1);
    if (slot != QK_NO_LOCATION) {
        uint32_t was = qk_phys_port_table[slot].link_state;
        // 1 is up and 2 is down, the same values the uplink timer gets from the host, so it can
        // compare the two directly.
        qk_phys_port_table[slot].link_state = 1;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Set link_state of LTL %u to UP (from %d)", fn, ltl, (int)was);
    }
    qk_port_event_notify(port);
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: PortID[%d] Start uplink timer", fn, (int)port);
    // The delayed check compares the real link with the 1 just recorded. If the link has dropped
    // again without an event, the check finds 2 and replays a link-down.
    qk_uplink_timer_start();
    qk_set_offload_flags(r, name.s);
    return 0;
}

// Returns 0 on every path, including those where the port could not be added or has no MAC; such
// failures show in the log alone. The three kinds of internal device go to their own add functions
// and skip all virtual port setup.
int32_t qk_linkup_veth(const qvs_portstate_t *r)
{
    const char *fn = QK_PS_FN;
    uint32_t port = r->port_id;
    switch (qk_internal_device_of(r)) {
    case QK_DEV_CTLDEV:
        qk_veth_ctldev_add(r);
        return 0;
    case QK_DEV_VNS:
        qk_veth_vns_ctldev_add(r);
        return 0;
    case QK_DEV_ARP:
        qk_veth_arp_ctldev_add(r);
        return 0;
    default:
        break;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: QK_PORT_LINKUP found non-ctldev", fn);
    uint32_t slot = qk_get_unused_port_number(port, 2);
    if (qk_veth_port_table_add(slot, port, r->mac) == 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: WARNING: Cannot add veth portID %d", fn, (int)port);
        return 0;
    }
    // The slot is looked up again by port ID, so everything below works on the slot the table
    // really holds for this port, not on the one offered to the add.
    slot = qk_get_port_location(port, 2);
    if (slot == QK_NO_LOCATION) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Cannot get local port for portID %d (%x)", fn, (int)port, port);
        return 0;
    }
    uint32_t ltl = QK_LTL_FIRST_VETH + slot;
    qk_name name(r);
    // The last byte is forced to zero, so the UUID text is terminated even if the record's field
    // is full.
    char uuid[QK_VM_UUID_LEN];
    memcpy(uuid, r->vm_uuid, sizeof(uuid) - 1);
    uuid[sizeof(uuid) - 1] = 0;
    qvs_set_pod_seq_flag(ltl, 2);
    qk_veth_port_update_vm_info(port, name.s, r->pg_name, uuid);
    if ((int32_t)slot < qk_veth_limit())
        qk_veth_entry(slot)->enabled = QK_VETH_ENABLED;
    else
        QK_PORTEV_LOG(QKDEBUG_ERROR, "Unable to set veth enabled flag");
    // Must run before qk_iscsi_add_pinning: it may store a pinning from the host profile in the
    // port entry, and the next call then works on the same LTL with that pinning in place.
    qvs_apply_hostprof_iscsipinning(r);
    qk_iscsi_add_pinning(ltl);
    qvs_machook_t mh;
    // Zeroing the whole record also terminates client_name, because the copy below leaves its last
    // byte untouched.
    memset(&mh, 0, sizeof(mh));
    mh.port_id = port;
    uint32_t mac_len = 6;
    // Without a MAC there is nothing useful to announce, so both the statistics reset and the up
    // notice are skipped.
    if (qk_get_port_mac_addr(ltl, mh.mac, &mac_len) != 0) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Cannot get port %d MAC", fn, (int)port);
        return 0;
    }
    mh.dvport = (int32_t)qk_get_dv_port_id(ltl);
    memcpy(mh.client_name, name.s, sizeof(mh.client_name) - 1);
    static const uint8_t zero_stats[QK_PORT_STATS_SIZE] = {};
    // The rate statistics start from zero at every completed link-up, so figures from before do
    // not mix with the new ones.
    qk_set_port_rate_stats(ltl, zero_stats);
    qvs_portset_notify_up(&mh);
    return 0;
}

// Marks the port down but keeps it in its table; removal is left to disconnect. The result is 0
// even when the port is unknown.
int32_t qk_linkdown(const qvs_portstate_t *r)
{
    const char *fn = QK_PS_FN;
    uint32_t port = r->port_id;
    if (r->type == QVS_PORT_TYPE_PHYSICAL) {
        uint32_t slot = qk_get_port_location(port, 1);
        if (slot == QK_NO_LOCATION) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s/%d: Cannot find local port to remove for PID %d", fn, __LINE__, (int)port);
            return 0;
        }
        qk_phys_port_entry_t &e = qk_phys_port_table[slot];
        uint32_t was = e.link_state;
        e.link_state = 2;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Set link_state of LTL %u to DOWN (from %d)", fn, e.ltl, (int)was);
        qk_cleanup_bd_dr_port(e.ltl);
        // Left for the next link-up, where qk_port_event_notify enables the netqueue filters again
        // and tells the agent that the uplink is back.
        e.netq_filter_pending = 1;
    } else {
        uint32_t slot = qk_get_port_location(port, 2);
        if (slot != QK_NO_LOCATION) {
            if ((int32_t)slot < qk_veth_limit())
                qk_veth_entry(slot)->enabled = QK_VETH_NOT_ENABLED;
            // POD state is kept for LTLs of regular virtual port slots, so the link state and
            // flags are reset only inside that range.
            if (slot < QK_NUM_VETH_PORTS) {
                uint32_t ltl = QK_LTL_FIRST_VETH + slot;
                QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: ltl %d link down", fn, (int)ltl);
                qk_set_port_pod_link_state(ltl, 0);
                qk_clear_pod(ltl);
            }
        }
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "LINKDOWN: update port stats here");
    return 0;
}

// An unknown virtual port gives -1, an unknown uplink just a warning and 0. The name is cut to
// QK_PG_NAME_LEN - 1 characters and always terminated before it is passed on.
int32_t qk_portgroup(const qvs_portstate_t *r)
{
    const char *fn = QK_PS_FN;
    uint32_t port = r->port_id;
    char pg[QK_PG_NAME_LEN];
    memcpy(pg, r->pg_name, sizeof(pg) - 1);
    pg[sizeof(pg) - 1] = 0;
    if (r->type != QVS_PORT_TYPE_PHYSICAL) {
        if (qk_get_port_location(port, 2) == QK_NO_LOCATION) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s/%d: Cannot find local port to remove for PID %d", fn, __LINE__, (int)port);
            return -1;
        }
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "Port group for virtual pid %d changed to %s", (int)port, pg);
        qk_veth_port_update_pg_info(port, pg);
        return 0;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: QK_PORT_PORTGROUP for QVS_PORT_TYPE_PHYSICAL", fn);
    if (qk_get_port_location(port, 1) == QK_NO_LOCATION) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s/%d: Cannot find local port to remove for PID %d", fn, __LINE__, (int)port);
        return 0;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Port group for physical pid %d changed to %s", fn, (int)port, pg);
    qk_phys_port_update_pg_info(port, pg);
    return 0;
}

// Fails with -1 only if the uplink table refuses the port. A failed add to the uplink link table
// is logged, and the remaining steps still run.
int32_t qk_uplink_connect(const qvs_portstate_t *r)
{
    const char *fn = QK_PS_FN;
    uint32_t port = r->port_id;
    qk_name name(r);
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: QK_PORT_UPLINK_CONNECT", fn);
    if (qk_phys_port_table_add(port, r->mac, name.s) == 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Cannot add physical link %x", fn, port);
        return -1;
    }
    qk_pg_data_update_slots(port);
    if (qk_uplk_port_table_add(port) == 0xFFFFFFFF)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Cannot add uplink link %x", fn, port);
    uint32_t slot = qk_get_port_location(port, 1);
    if (slot == QK_NO_LOCATION) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Cannot get local port for portID %d (%x)", fn, (int)port, port);
        return 0;
    }
    static const uint8_t zero_stats[QK_PORT_STATS_SIZE] = {};
    // The LTL comes from the slot, so slot 0 is QK_LTL_FIRST_PHYSICAL itself. A slot outside the
    // uplink range falls back to LTL 0.
    qk_set_port_rate_stats(slot < QK_NUM_PHYS_PORTS ? QK_LTL_FIRST_PHYSICAL + slot : 0, zero_stats);
    return 0;
}

}  // namespace

const char *qk_port_state_name(uint32_t event)
{
    // Indexed by event value, so the order must follow the event constants, and QK_PORT_ERROR must
    // remain the last entry because the bound check below relies on it.
    static const char *const names[] = {"CONNECTED", "DISCONNECTED", "LINKUP", "LINKDOWN",
                                        "PORTGROUP", "UPLINK_CONNECT", "ERROR"};
    return event <= QK_PORT_ERROR ? names[event] : "OUT OF RANGE";
}

// A null record and an unknown event are logged and return 0, so -1 always comes from a handler.
// The uplink timer calls this as well, with a record in which just the port ID, type, names and
// MAC are filled in.
int32_t qvs_netif_port_state_cb(uint32_t event, qvs_portstate_t *record)
{
    const char *fn = QK_PS_FN;
    if (!record) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "Invalid port state %d given to qvs", (int)event);
        return 0;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Found the following from portstate:", fn);
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "    state:          %d  %s", (int)event, qk_port_state_name(event));
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "    porttype:       %d", (int)record->type);
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "    portID:         %d", (int)record->port_id);
    switch (event) {
    case QK_PORT_CONNECTED:
        return qk_connect(record);
    case QK_PORT_DISCONNECTED:
        return qk_disconnect(record);
    case QK_PORT_LINKUP:
        return record->type == QVS_PORT_TYPE_PHYSICAL ? qk_linkup_uplink(record) : qk_linkup_veth(record);
    case QK_PORT_LINKDOWN:
        return qk_linkdown(record);
    case QK_PORT_PORTGROUP:
        return qk_portgroup(record);
    case QK_PORT_UPLINK_CONNECT:
        return qk_uplink_connect(record);
    default:
        QK_PORTEV_LOG(QKDEBUG_ERROR, "Invalid port state %d given to qvs", (int)event);
        return 0;
    }
}

// --- Host profile ------------------------------------------------------------------------

int qvs_apply_hostprof_iscsipinning(const qvs_portstate_t *record)
{
    const char *fn = "qvs_apply_hostprof_iscsipinning";
    // Tested before the record, so with no profile data loaded even a null record returns 0.
    if (iscsi_pinn_info.count == 0) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: HostProfile Iscsi PinnInfo un-available\n", fn);
        return 0;
    }
    if (!record)
        return -1;
    uint32_t slot = qk_get_port_location(record->port_id, 2);
    if (slot == QK_NO_LOCATION) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: could not find VETH LTL \n", fn);
        return -1;
    }
    const qk_veth_port_entry_t *e = qk_veth_entry(slot);
    uint32_t ltl = e->hdr.ltl;
    uint32_t pinned = 0;
    // A stored pinning with source 1 came through POD and wins over the host profile. One with
    // source 2 was stored by this function, and it is worked out again from the current profile.
    if (qk_iscsi_get_stored_pinned_ltl(ltl, &pinned) == 0 && qk_iscsi_get_stored_pinning_source(ltl) == 1) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "qkiscsi: Stored pinning through POD hence skipping host profile application\n");
        return 0;
    }
    uint32_t i = 0;
    char vmk[QK_PORT_NAME_LEN];
    // Builds the interface name from each number and compares it with the client name in the
    // entry. A stored 3 becomes "vmk3", which matches "vmk3" but not "vmk30", because the
    // comparison includes the terminator.
    for (; i < iscsi_pinn_info.count && i < QK_ISCSI_PINN_MAX; i++) {
        snprintf(vmk, sizeof(vmk), "%s%d", "vmk", iscsi_pinn_info.vmk[i]);
        if (strncmp(vmk, e->hdr.client_name, QK_PORT_NAME_LEN) == 0) {
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: HostProfile pinning info present for %s\n", fn, vmk);
            break;
        }
    }
    // The loop reaches one of its two bounds only when nothing matched. With three entries a match
    // leaves i at 0 to 2, and no match leaves it at 3.
    if (i == iscsi_pinn_info.count || i == QK_ISCSI_PINN_MAX) {
        QK_PORTEV_LOG(QKDEBUG_INFO, "%s: HostProfile pinning info not present for %s\n", fn, e->hdr.client_name);
        return 0;
    }
    char vmnic[QK_PORT_NAME_LEN];
    // The two arrays run in parallel: the uplink for vmk[i] is vmnic[i], so a 1 there gives
    // "vmnic1".
    snprintf(vmnic, sizeof(vmnic), "%s%d", "vmnic", iscsi_pinn_info.vmnic[i]);
    // The final 2 records the host profile as the source, which the POD check above tells apart
    // from 1. Range and validity are tested before the entry is written.
    if (ltl >= QK_LTL_NUM_PORTS || !qk_port_entry_valid(ltl) || qk_port_entry_set_iscsi_pinning(ltl, vmnic, 2) != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "qkiscsi: Unable to store iscsi pinning from host profiles veth ltl %d\n", (int)ltl);
        return 0;
    }
    QK_PORTEV_LOG(QKDEBUG_WARNING, "qkiscsi: Storing phy device %s for vmk port %d\n", vmnic, (int)ltl);
    return 0;
}
