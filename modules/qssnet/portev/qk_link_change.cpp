// Link changes of uplinks and virtual ports (switch hook slot 5), the port status the host
// asks for (slot 9), the port-group name lookup, and four operations of the
// agent interface for the tools: a port's information record, the host
// binding module's packet counters, the logging switch of the host binding
// and control-packet device modules, and the segment worker threads'
// statistics.
#include <cstring>

#include <hsw/ctldev.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "channel/qk_pc_table.h"
#include "hostport/qk_nic_link.h"
#include "portev/qk_port_events.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "workers/qk_seg_worker.h"
#include "portev/qk_portev_log.h"

// Turns host link events into port state: an event's port ID is resolved to a slot, uplinks first
// and then virtual ports, and the slot gives the LTL that the rest of the code works with. For an
// uplink, the duplex, speed and link state are kept in its physical port entry, and the agent is
// told only when one of them differs from the stored value. The port information query later reads
// those stored values back, so the entry has to be updated before anyone relies on it. The
// remaining functions are small queries and switches that keep no state of their own and pass
// results through caller-supplied buffers.
void qvs_link_change(qvs_linkchange_t *rec)
{
    const char *fn = "qvs_link_change";
    if (!rec)
        return;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: PID %d duplex %d speed %d state %d", fn, (int)rec->port_id, (int)rec->duplex,
              (int)rec->speed, (int)rec->link);
    uint32_t slot = qk_get_port_location(rec->port_id, 1);
    if (slot == QK_NO_LOCATION) {
        // A virtual port's cable: the agent is told, its status follows.
        uint32_t vslot = qk_get_port_location(rec->port_id, 2);
        if (vslot != QK_NO_LOCATION && vslot < QK_NUM_VETH_PORTS) {
            uint32_t ltl = QK_LTL_FIRST_VETH + vslot;
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: ltl %d link_state %d", fn, (int)ltl, (int)rec->link);
            qk_datapath_link_state_update(ltl, rec->duplex, rec->speed, rec->link);
            return;
        }
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Cannot find physical port", fn);
        return;
    }
    qk_phys_port_entry_t &e = qk_phys_port_table[slot];
    uint32_t ltl = e.ltl;
    // LTL 0 marks an entry with no port behind it. Removing an uplink resets the field to 0, so a
    // late event for such a slot ends here before any cleanup runs.
    if (ltl == 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Cannot find LTL for portID %08x", fn, rec->port_id);
        return;
    }
    // Only the value 1 counts as up. Every other state takes the link-down path, including the 2
    // that a removed entry is reset to.
    if (rec->link != 1) {
        if (qk_port_entry_valid(ltl)) {
            // Port channel 0 means the uplink is in no channel, and its CBLs are cleaned up. A
            // channel member leaves them alone and only goes through the BD DR cleanup.
            uint32_t pc = 0;
            qk_get_port_pc_ltl(ltl, &pc);
            if (pc == 0) {
                QK_PORTEV_LOG(QKDEBUG_DEBUG, "[%s] link-down: cleanup CBLs for ltl %u", fn, ltl);
                qk_cleanup_cbl_for_uplink(ltl);
            } else {
                qk_cleanup_bd_dr_port(ltl);
            }
        } else {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s:Failed to get port entry for LTL %d", fn, (int)ltl);
            qk_cleanup_bd_dr_port(ltl);
        }
        // This runs before the entry takes over the new values, so the settings combine the duplex
        // stored so far with the speed from this event. Moving it below the comparisons would pass
        // the new duplex instead.
        qk_nic_settings_t settings = {0, e.duplex, rec->speed};
        qk_platform_set_nic_settings(rec, &settings);
        e.link_event_pending = 1;
    } else {
        if (e.kiva_hnic) {
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "Set packet filter for kiva nic %s portid %d", e.nic_name, (int)rec->port_id);
            qvs_set_kiva_hnic_packet_filter(rec->port_id);
        }
        e.link_event_pending = 0;
    }
    e.link_known = 1;
    // Each field is compared and stored separately, but at most one update goes out. After a
    // removal the entry holds duplex 0, speed 0 and link state 2, so a record with 1, 10000 and 1
    // changes all three and sends one update. The same record again changes nothing and sends
    // none.
    bool changed = false;
    if (e.duplex != rec->duplex) {
        e.duplex = rec->duplex;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: duplex changed", fn);
        changed = true;
    }
    if (e.speed != rec->speed) {
        e.speed = rec->speed;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: link_speed changed", fn);
        changed = true;
    }
    if (e.link_state != rec->link) {
        e.link_state = rec->link;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: ltl %d link_state changed to %d", fn, (int)ltl, (int)rec->link);
        changed = true;
    }
    // An up event adds the port here even when no field changed, and does so before the agent
    // hears of the link.
    if (rec->link == 1)
        qk_add_bd_dr_port(ltl);
    if (changed) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Generating event for link_change dup %d sp %d st %d", fn, (int)rec->duplex,
                  (int)rec->speed, (int)rec->link);
        qk_datapath_link_state_update(ltl, rec->duplex, rec->speed, rec->link);
    }
}

// Either output pointer may be null, and that value is then skipped. Only uplinks have a real link
// state here; any LTL that is not physical is reported as 1, up.
void qvs_port_status(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state)
{
    uint32_t ltl = qk_port_dev_to_ltl(port_id);
    if (admin_state)
        qk_get_port_admin_state_internal(ltl, admin_state);
    if (link_state)
        *link_state = qk_ltl_is_physical(ltl) ? qk_get_uplink_link_state(ltl) : 1;
}

// Fills the record for one LTL and returns 0, or 0xFFFFFFFF on failure. A bad LTL, a null record
// or an invalid port entry leaves the record untouched, while later failures leave it zeroed.
uint32_t qk_get_qssnet_port_info(uint32_t ltl, qk_qssnet_port_info_t *info)
{
    const char *fn = "qk_get_qssnet_port_info";
    if (ltl >= QK_LTL_NUM_PORTS || !info || !qk_port_entry_valid(ltl))
        return 0xFFFFFFFF;
    memset(info, 0, sizeof(*info));
    if (qk_ltl_is_physical(ltl)) {
        const qk_phys_port_entry_t *e = qk_phys_port_by_ltl(ltl);
        if (!e || e->port_id == 0) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Error getting local phys port for LTL %d", fn, (int)ltl);
            return 0xFFFFFFFF;
        }
        // The port ID found through the LTL must also resolve back to a slot. The record is then
        // filled from that slot's entry, so an uplink missing from the location lookup is refused.
        uint32_t slot = qk_get_port_location(e->port_id, 1);
        if (slot == QK_NO_LOCATION) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Error getting local port ID for phys LTL %d port %d", fn, (int)ltl,
                      (int)e->port_id);
            return 0xFFFFFFFF;
        }
        const qk_phys_port_entry_t &p = qk_phys_port_table[slot];
        info->kind = QK_PORT_INFO_UPLINK;
        info->port_id = p.port_id;
        info->ltl = ltl;
        info->dv_port = (uint32_t)p.dv_port;
        // The copy length is that of the destination, so the name arrays in the port entries must
        // be at least as long as those in the record.
        memcpy(info->name, p.nic_name, sizeof(info->name));
        memcpy(info->pg_name, p.pg_name, sizeof(info->pg_name));
        info->duplex = p.duplex;
        info->speed = p.speed;
        info->link_state = p.link_state;
        info->attached = p.attach_sent;
        info->attach_pending = 0;
        info->kiva_hnic = p.kiva_hnic;
        qvs_portset_get_vlans(p.port_id, qk_port_entry_uplink_handle(ltl), info->vlans);
        info->attach_status = (uint32_t)p.attach_status;
        info->offload_flags = qk_port_entry_offload_flags(ltl);
        // Bit 0 is logged as VXLAN and bit 1 as RSS: flags of 2 print VXLAN 0, RSS 1.
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: ltl %d offload flags 0x%x (VXLAN %d, RSS %d)", fn, (int)ltl,
                  info->offload_flags, (int)(info->offload_flags & 1), (int)((info->offload_flags >> 1) & 1));
        return 0;
    }
    if (qk_ltl_is_veth(ltl)) {
        uint32_t port = qk_veth_ltl_to_port_dev(ltl);
        if (!port) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Error getting local veth port for LTL %d", fn, (int)ltl);
            return 0xFFFFFFFF;
        }
        uint32_t slot = qk_get_port_location(port, 2);
        if (slot == QK_NO_LOCATION) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Error getting local port ID for virtual LTL %d port %d", fn, (int)ltl,
                      (int)port);
            return 0xFFFFFFFF;
        }
        const qk_veth_port_entry_t *v = qk_veth_entry(slot);
        info->kind = QK_PORT_INFO_VETH;
        info->port_id = port;
        info->ltl = ltl;
        info->dv_port = (uint32_t)v->hdr.dv_port;
        // A virtual port has no stored link state, so its enabled value is reported instead.
        // Duplex, speed, VLANs and offload flags keep the zeros from the memset.
        info->link_state = v->enabled;
        info->attach_status = (uint32_t)v->attach_status;
        info->attached = v->hdr.attached;
        info->attach_pending = v->hdr.mac_wait;
        memcpy(info->name, v->hdr.client_name, sizeof(info->name));
        memcpy(info->pg_name, v->hdr.pg_name, sizeof(info->pg_name));
        return 0;
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Not a phy/veth ltl %d", fn, (int)ltl);
    return 0xFFFFFFFF;
}

uint32_t qk_get_pd_pktstats(uint32_t, qk_pd_pktstats_t *stats)
{
    if (!stats) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: NULL stats parameter", "qk_get_pd_pktstats");
        return 1;
    }
    qvs_pkt_stats_t block;
    memset(&block, 0, sizeof(block));
    qvs_get_pkt_stats(&block);
    uint64_t words[26];
    // The block is read as 26 words of 64 bits, 208 bytes, and the build fails if its size
    // changes. The first 8 words are copied whole.
    static_assert(sizeof(words) == sizeof(block));
    memcpy(words, &block, sizeof(words));
    for (uint32_t i = 0; i < 8; i++)
        stats->counter[i] = words[i];
    // The other 18 words form 9 pairs, of which only the first word is used, cut to 32 bits: j = 0
    // reads word 8 and j = 8 reads word 24.
    for (uint32_t j = 0; j < 9; j++)
        stats->value[j] = (uint32_t)words[8 + 2 * j];
    return 0;
}

uint32_t qk_clear_pd_pktstats(void)
{
    qvs_clear_pkt_stats();
    return 0;
}

// Reports 1 only when both modules log. With just one of them switched on the answer is 0.
uint32_t qk_get_pd_logging(uint32_t, uint32_t *on)
{
    if (!on)
        return 1;
    *on = qvs_l2_log_check() && qvs_trq_log_check() ? 1 : 0;
    return 0;
}

uint32_t qk_set_pd_logging(uint32_t, uint32_t *on)
{
    if (!on)
        return 1;
    qvs_set_l2_logging((int)*on);
    qvs_set_trq_logging((int)*on);
    return 0;
}

// Searches uplinks, then virtual ports, then control devices, and the first match wins. The buffer
// must hold QK_PG_NAME_LEN bytes, and it is left unchanged when -1 is returned.
int qk_platform_get_pg_name(uint32_t ltl, char *buf)
{
    if (!buf)
        return -1;
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
        if (qk_phys_port_table[s].ltl == ltl) {
            memcpy(buf, qk_phys_port_table[s].pg_name, QK_PG_NAME_LEN);
            return 0;
        }
    for (uint32_t s = 0; s < QK_NUM_VETH_PORTS; s++)
        if (qk_veth_entry(s)->hdr.ltl == ltl) {
            memcpy(buf, qk_veth_entry(s)->hdr.pg_name, QK_PG_NAME_LEN);
            return 0;
        }
    for (uint32_t s = 0; s < QK_NUM_CTLDEVS; s++)
        if (qk_veth_ctldev_table[s].hdr.ltl == ltl) {
            memcpy(buf, qk_veth_ctldev_table[s].hdr.pg_name, QK_PG_NAME_LEN);
            return 0;
        }
    return -1;
}

uint32_t qk_vxlan_thread_info(uint32_t clear, qk_vxlan_thread_info_t *info, uint32_t length)
{
    if (!info)
        return 0;
    if (length < QK_VXLAN_THREAD_INFO_HEAD)
        return QK_DPA_STATUS_INVALID;
    uint32_t n = qk_seg_thread_count();
    // The length check above keeps this unsigned subtraction from wrapping. With 8 threads and
    // room for 3 entries, 3 are written and the head says 3.
    uint32_t room = (length - QK_VXLAN_THREAD_INFO_HEAD) / sizeof(qk_vxlan_thread_entry_t);
    uint32_t written = n < room ? n : room;
    uint8_t *out = reinterpret_cast<uint8_t *>(info);
    // Clearing covers all threads, not just those that fit the buffer. No entries are written in
    // that case, though the head still is.
    if (clear) {
        for (uint32_t t = 0; t < n; t++)
            qk_seg_thread_clear_counters(t);
    } else {
        for (uint32_t t = 0; t < written; t++) {
            qk_vxlan_thread_entry_t e;
            qk_seg_thread_counters(t, &e.enqueued, &e.sched, &e.drops);
            memcpy(out + QK_VXLAN_THREAD_INFO_HEAD + t * sizeof(e), &e, sizeof(e));
        }
    }
    // The merge limit is asked for only when threads exist; otherwise the head carries 0. The
    // entry count goes to offset 0 and the limit to offset 4.
    uint32_t limit = n ? qk_seg_thread_merge_limit() : 0;
    memcpy(out, &written, 4);
    memcpy(out + 4, &limit, 4);
    return 0;
}
