// Port data in host properties: the port-data hook (switch hook slot 4)
// through which the host polls, reads and writes each port's properties
// (interface index, configuration, state, VLANs, statistics, firewall), the
// deferred change notification to the host, the seeding of a connecting
// port's keys, the record of what the host has written, and the syslog hook
// (slot 10).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_dp_notify.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>
#include <hsw/qvs_trq_prop.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dvs/vmk_dvsprop.h"
#include "switch/qk_hostprop_ops.h"
#include "portev/qk_port_attach.h"
#include "portev/qk_port_events.h"
#include "hostport/qk_hostport.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "qk_assert.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "switch/qk_switch_hooks.h"
#include "vmk/vmk_log.h"
#include "portev/qk_portev_log.h"

// Remembers which property kinds the host has written to each virtual port: the row is the LTL
// less QK_LTL_FIRST_VETH, the column a QKPOD_KIND_* value. The set handlers below mark it through
// qvs_set_port_prop_flag before they hand the value on, so a 1 means that a write arrived, not
// that it was accepted. This is separate from the prop_flags in the port table entries, which
// qk_take_change_flag consumes to decide on a change notification.
uint8_t qk_port_prop_flags[990][5];

namespace {

// Log prefix shared by the hook and the helpers that have no name of their own in the log.
const char *const QK_PD_FN = "qvs_port_data";

// Translates the host's port ID into the LTL that the port table calls take; 0 doubles as "not
// found", so callers must stop on it. The firewall handlers pass error_level true, the others log
// a miss as a warning.
uint32_t qk_pd_ltl(uint32_t port_id, bool error_level)
{
    uint32_t ltl = qk_port_dev_to_ltl(port_id);
    if (ltl == 0)
        QK_PORTEV_LOG(error_level ? QKDEBUG_ERROR : QKDEBUG_WARNING, "%s: portID %d not an ltl", QK_PD_FN, (int)port_id);
    return ltl;
}

// The LTL of a port for a value of len bytes at data; 0 (logged) for no
// value or a port without an LTL.
uint32_t qk_pd_data_ltl(uint32_t port_id, const void *data, uint32_t len)
{
    // Checked before the lookup, so a bad buffer and an unknown port leave different log lines
    // although both return 0.
    if (len == 0 || !data) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Invalid data %p datalen %d", QK_PD_FN, data, (int)len);
        return 0;
    }
    return qk_pd_ltl(port_id, false);
}

// Used for log lines only. A value shorter than four bytes reads as 0, and the memcpy makes no
// demand on the alignment of the host's buffer.
uint32_t qk_first_word(const void *data, uint32_t len)
{
    uint32_t w = 0;
    if (len >= 4)
        memcpy(&w, data, 4);
    return w;
}

// The argument is the port ID itself widened to a pointer, not an address; qk_pd_blob_get_flagged
// makes the matching cast. Nothing is allocated, so nothing has to be freed here.
void qk_pod_notify_cb(void *arg)
{
    qvs_pod_notify_helper((uint32_t)(uintptr_t)arg);
}

// Consumes the property-change flag of the port for a get: 1 when a change
// notification is due after the get.
bool qk_take_change_flag(uint32_t port_id, uint32_t event)
{
    // Virtual ports are searched first, and the first match decides: a clear flag there returns
    // false without a look at the uplinks.
    for (uint32_t s = 0; s < QK_NUM_VETH_PORTS; s++) {
        qk_veth_port_entry_t *v = qk_veth_entry(s);
        if (v->hdr.in_use == 1 && v->hdr.port_id == port_id) {
            // Only the two get events reach this function, so whatever is not a config get is a
            // state get.
            uint32_t kind = event == QK_PD_CONFIG_GET ? QKPOD_KIND_CONFIG : QKPOD_KIND_STATE;
            // Set by the data path's threads while the host gets.
            return __atomic_exchange_n(&v->prop_flags[kind], 0u, __ATOMIC_ACQ_REL) != 0;
        }
    }
    // For uplinks just the configuration flag is consulted, so a state get on a port outside the
    // virtual table never causes a notification.
    if (event != QK_PD_CONFIG_GET)
        return false;
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
        qk_phys_port_entry_t &p = qk_phys_port_table[s];
        if (p.in_use == 1 && p.port_id == port_id) {
            // Read and clear are one step, as for virtual ports: of two gets running at once only
            // one sees the flag, and a change marked after the exchange stays for the next get.
            return __atomic_exchange_n(&p.prop_flags[QKPOD_KIND_UPLINK_CONFIG], 0u, __ATOMIC_ACQ_REL) != 0;
        }
    }
    return false;
}

// Fills the host's buffer through the configuration or state operation of qk_hostprop_ops. The
// operation's own error code is logged as a plain failure and becomes -1 for the host.
int32_t qk_pd_blob_get(uint32_t event, uint32_t port_id, void *data, uint32_t len)
{
    uint32_t ltl = qk_pd_data_ltl(port_id, data, len);
    if (ltl == 0)
        return -1;
    uint32_t r = event == QK_PD_CONFIG_GET ? qk_hostprop_ops.pod_config_get(ltl, data, len)
                                           : qk_hostprop_ops.pod_state_get(ltl, data, len);
    if (r != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: ltl %d Could not get Port Opaque Data", QK_PD_FN, (int)ltl);
        return -1;
    }
    return 0;
}

// Takes the flag before it reads the value. A change that lands during the read raises the flag
// again and is announced by a later get; clearing after the read could lose it.
int32_t qk_pd_blob_get_flagged(uint32_t event, uint32_t port_id, void *data, uint32_t len)
{
    if (!qk_take_change_flag(port_id, event))
        return qk_pd_blob_get(event, port_id, data, len);
    int32_t r = qk_pd_blob_get(event, port_id, data, len);
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Scheduling the helper to do the notify portID:0x%x", QK_PD_FN, port_id);
    // Submitted even when the get failed, because the flag is already consumed and no later get
    // would announce this change. The callback takes the port set's mutable lock itself, in
    // qvs_pod_notify_helper.
    qvs_submit_helper_request(qk_pod_notify_cb, reinterpret_cast<void *>((uintptr_t)port_id), QK_PD_FN);
    return r;
}

// Common path of the configuration and state writes; the event picks both the kind that is marked
// and the operation that is called.
int32_t qk_pd_blob_set(uint32_t event, uint32_t port_id, const void *data, uint32_t len)
{
    uint32_t ltl = qk_pd_data_ltl(port_id, data, len);
    if (ltl == 0)
        return -1;
    bool config = event == QK_PD_CONFIG_SET;
    if (config)
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s : Setting port config data for portID 0x%x, ltl %d, datalen %d, data %d",
                  QK_PD_FN, port_id, (int)ltl, (int)len, (int)qk_first_word(data, len));
    else
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s : Setting port state data for portID 0x%x, ltl %d, datalen %d, data %d",
                  QK_PD_FN, port_id, (int)ltl, (int)len, (int)qk_first_word(data, len));
    // Marked before the operation runs and not taken back if it fails. For an LTL that is not
    // virtual the call changes nothing.
    qvs_set_port_prop_flag(ltl, config ? QKPOD_KIND_CONFIG : QKPOD_KIND_STATE, 1);
    uint32_t r = config ? qk_hostprop_ops.pod_config_set(ltl, data, len) : qk_hostprop_ops.pod_state_set(ltl, data, len);
    if (r != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: ltl %d Could not set Port Opaque Data", QK_PD_FN, (int)ltl);
        return -1;
    }
    return 0;
}

// Tells the host how large a buffer the VLAN get needs. The get uses 4 bytes plus 4 per range, so
// the 12 bytes here leave space for two ranges more than were counted: with 3 ranges the size is
// 24, which holds (24 - 4) / 4 = 5, enough if the port gains up to two ranges before the get.
int32_t qvs_port_data_vlan_size(uint32_t port_id, uint32_t *len)
{
    uint32_t ltl = qk_pd_ltl(port_id, false);
    if (ltl == 0)
        return -1;
    uint32_t key = ltl | QK_PORT_KEY_RESOLVED;
    uint32_t mode = 0;
    // An unknown mode is not an error for the poll, which answers with the minimum size; the get
    // that follows fails on the same condition.
    if (qk_get_port_mode(key, &mode) != 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: get_port_mode failed for portID %d ltl %d", "qvs_port_data_vlan_size",
                  (int)port_id, (int)ltl);
        *len = 12;
    } else if (mode == QK_PORT_MODE_TRUNK) {
        *len = 12 + 4 * qk_port_vlan_ranges(key, nullptr, 4096);
    } else {
        *len = 12;
    }
    return 0;
}

// Writes the record as 16-bit values in host order: native VLAN at byte 0, number of ranges at
// byte 2, then first and last VLAN of each range from byte 4. The native VLAN is stored before the
// ranges are allocated, so a -1 for lack of memory can leave the buffer partly written.
int32_t qvs_port_data_vlan_get(uint32_t port_id, void *data, uint32_t len)
{
    const char *fn = "qvs_port_data_vlan_get";
    if (len < 4 || !data) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Invalid pointer %p datalen %d", fn, data, (int)len);
        return -1;
    }
    uint32_t ltl = qk_pd_ltl(port_id, false);
    if (ltl == 0)
        return -1;
    uint32_t key = ltl | QK_PORT_KEY_RESOLVED;
    uint32_t mode = 0, native = 0;
    if (qk_get_port_mode(key, &mode) != 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: get_port_mode failed for portID %d ltl %d", fn, (int)port_id, (int)ltl);
        return -1;
    }
    if (qk_get_port_native_vlan(key, &native) != 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: get_port_native_vlan failed for portID %d ltl %d", fn, (int)port_id,
                  (int)ltl);
        return -1;
    }
    qk_put_host16(static_cast<uint8_t *>(data) + 0, (uint16_t)native);
    if (mode == QK_PORT_MODE_TRUNK) {
        // Ranges that fit behind the 4-byte head; len is at least 4 here, so the subtraction
        // cannot wrap. A length of 4 to 7 gives 0, and then no array is allocated and the ranges
        // are only counted.
        uint32_t room = (len - 4) / 4;
        // At most one range per two VLANs.
        if (room > 2048)
            room = 2048;
        qk_vlan_range_t *ranges = nullptr;
        if (room) {
            ranges = static_cast<qk_vlan_range_t *>(vmk_HeapAlloc(qssnet_default_heap, room * sizeof(*ranges)));
            if (!ranges)
                return -1;
        }
        uint32_t n = qk_port_vlan_ranges(key, ranges, room);
        // Both bounds are needed: n counts all the port's ranges and may be larger than room,
        // while just room of them were stored.
        for (uint32_t i = 0; i < n && i < room; i++) {
            qk_put_host16(static_cast<uint8_t *>(data) + 4 + 4 * i, ranges[i].first);
            qk_put_host16(static_cast<uint8_t *>(data) + 6 + 4 * i, ranges[i].last);
        }
        if (ranges)
            vmk_HeapFree(qssnet_default_heap, ranges);
        qk_put_host16(static_cast<uint8_t *>(data) + 2, (uint16_t)n);
    } else {
        // A port that is not a trunk has no ranges, and its native VLAN, stored above, is replaced
        // by 0 when the uplink check returns 0.
        qk_put_host16(static_cast<uint8_t *>(data) + 2, 0);
        if (qvs_check_if_vmk_vlan_is_uplink_native_vlan(port_id) == 0)
            qk_put_host16(static_cast<uint8_t *>(data) + 0, 0);
    }
    return 0;
}

// The counters of the host's statistics slots, in slot order.
using qk_stat_member = uint64_t qk_port_stats_t::*;
// The position in this table is the position in the host's record, 8 bytes per slot: rx_drops is
// entry 12 and sits at byte 96. Get and set both walk it, so a reordering would make the set
// misread records saved earlier.
const qk_stat_member qk_stat_slots[14] = {
    &qk_port_stats_t::rx_ucast_pkts, &qk_port_stats_t::rx_ucast_bytes, &qk_port_stats_t::rx_mcast_pkts,
    &qk_port_stats_t::rx_mcast_bytes, &qk_port_stats_t::rx_bcast_pkts, &qk_port_stats_t::rx_bcast_bytes,
    &qk_port_stats_t::tx_ucast_pkts, &qk_port_stats_t::tx_ucast_bytes, &qk_port_stats_t::tx_mcast_pkts,
    &qk_port_stats_t::tx_mcast_bytes, &qk_port_stats_t::tx_bcast_pkts, &qk_port_stats_t::tx_bcast_bytes,
    &qk_port_stats_t::rx_drops,      &qk_port_stats_t::tx_drops,
};

// Builds a record of 16 slots of 64 bits, 128 bytes in all: 14 counters, one zero slot and a
// closing mark.
int32_t qvs_port_data_statistics_get(uint32_t port_id, void *data, uint32_t len)
{
    const char *fn = "qvs_port_data_statistics_get";
    if (len < QK_PD_STATS_LEN || !data) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Invalid pointer %p or length %d", fn, data, (int)len);
        return -1;
    }
    uint32_t ltl = qk_pd_ltl(port_id, false);
    if (ltl == 0)
        return -1;
    qk_port_stats_t s;
    memset(&s, 0, sizeof(s));
    if (qk_get_port_stats(ltl, &s) != 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: get_port_stats failed for portID %d ltl %d", fn, (int)port_id, (int)ltl);
        return -1;
    }
    for (uint32_t i = 0; i < 14; i++)
        qk_put_host64(static_cast<uint8_t *>(data) + 8 * i, s.*qk_stat_slots[i]);
    qk_put_host64(static_cast<uint8_t *>(data) + 8 * 14, 0);
    // Ties the record to its port, so that the set can tell it from foreign or blank data: port 5
    // gives 0x51ab5005.
    qk_put_host64(static_cast<uint8_t *>(data) + 8 * 15, (uint64_t)port_id + QK_PD_STATS_MARKER);
    return 0;
}

// Restores the counters from a record the get produced. Only a bad buffer is reported as -1; a
// port without an LTL and a failure to store the counters are logged and still return 0.
int32_t qvs_port_data_statistics_set(uint32_t port_id, const void *data, uint32_t len)
{
    const char *fn = "qvs_port_data_statistics_set";
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Setting port stats for port ID %d", fn, (int)port_id);
    if (len < QK_PD_STATS_LEN || !data) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Invalid pointer %p or length %d", fn, data, (int)len);
        return -1;
    }
    uint32_t ltl = qk_pd_ltl(port_id, false);
    if (ltl == 0)
        return 0;
    qk_port_stats_t s;
    memset(&s, 0, sizeof(s));
    // A record without this port's mark is not refused: the counters then stay at the zeros set
    // above and are written to the port as such.
    if (qk_get_host64(static_cast<const uint8_t *>(data) + 8 * 15) == (uint64_t)port_id + QK_PD_STATS_MARKER) {
        for (uint32_t i = 0; i < 14; i++)
            s.*qk_stat_slots[i] = qk_get_host64(static_cast<const uint8_t *>(data) + 8 * i);
        // The record carries no totals, so they are rebuilt from the three classes: 10 unicast, 2
        // multicast and 1 broadcast packets received give rx_pkts 13.
        s.rx_pkts = s.rx_ucast_pkts + s.rx_mcast_pkts + s.rx_bcast_pkts;
        s.rx_bytes = s.rx_ucast_bytes + s.rx_mcast_bytes + s.rx_bcast_bytes;
        s.tx_pkts = s.tx_ucast_pkts + s.tx_mcast_pkts + s.tx_bcast_pkts;
        s.tx_bytes = s.tx_ucast_bytes + s.tx_mcast_bytes + s.tx_bcast_bytes;
    }
    if (qk_set_port_stats(ltl, &s) == 0)
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Set stats OK for portID %d ltl %d", fn, (int)port_id, (int)ltl);
    else
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: set_port_stats failed for portID %d ltl %d", fn, (int)port_id, (int)ltl);
    return 0;
}

// Rebuilds the port's attach record with the new UUID and sends it to the data path as an attach
// update. Nothing is sent if the record cannot be filled.
int32_t qk_pd_vm_uuid(uint32_t port_id, const void *data, uint32_t len)
{
    const char *fn = QK_PD_FN;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Update VM UUID for portID[0x%x]", fn, port_id);
    if (!data) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed to get data from kernel", fn);
        return -1;
    }
    // The text as the host gave it, terminated within its length.
    char uuid[QK_VM_UUID_LEN + 1];
    // The length is capped first and strnlen then looks no further than that, so text without a
    // terminator is not read past its end. At most QK_VM_UUID_LEN characters are copied, which
    // leaves the last byte of the array for the terminator; a length of 0 gives an empty string.
    uint32_t n = len < QK_VM_UUID_LEN ? len : QK_VM_UUID_LEN;
    n = (uint32_t)strnlen(static_cast<const char *>(data), n);
    memcpy(uuid, data, n);
    uuid[n] = 0;
    qk_attach_notify_t rec;
    if (qvs_populate_attach_data_veth(port_id, uuid, &rec) != 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed populating attach data for portID[%d]", fn, (int)port_id);
        return -1;
    }
    int r = qk_dp_send_notify(QK_DP_NOTIFY_ATTACH_UPDATE, &rec, sizeof(rec));
    if (r != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed sending update attach notify", fn);
    return r;
}

// Reports the size of the port's firewall state. A disabled firewall and a requested size of 0
// both return -1 and leave the host's length as it was.
int32_t qvs_port_data_dfw_poll(uint32_t port_id, uint32_t *len)
{
    const char *fn = "qvs_port_data_dfw_poll";
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID=%d datalen=%d", fn, (int)port_id, (int)*len);
    uint32_t ltl = qk_pd_ltl(port_id, true);
    if (ltl == 0)
        return -1;
    uint32_t size = qk_is_dfw_enabled() ? qk_dfw_requested_pod_size(ltl) : 0;
    if (size == 0)
        return -1;
    *len = size;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Got port dfw length portID %d, ltl %d, len %d", fn, (int)port_id, (int)ltl,
              (int)size);
    return 0;
}

// Unlike the set, this does not refuse a length of 0 itself; the length goes to
// qkpod_dfw_state_get as given.
int32_t qvs_port_data_dfw_get(uint32_t port_id, void *data, uint32_t len)
{
    const char *fn = "qvs_port_data_dfw_get";
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID=%d datalen=%d", fn, (int)port_id, (int)len);
    if (!data) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Invalid data pointer", fn);
        return -1;
    }
    uint32_t ltl = qk_pd_ltl(port_id, true);
    if (ltl == 0)
        return -1;
    if (qkpod_dfw_state_get(ltl, data, len) != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: ltl %d Could not get Port Opaque Data", fn, (int)ltl);
        return -1;
    }
    return 0;
}

int32_t qvs_port_data_dfw_set(uint32_t port_id, const void *data, uint32_t len)
{
    const char *fn = "qvs_port_data_dfw_set";
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID=%d datalen=%d", fn, (int)port_id, (int)len);
    if (len == 0 || !data) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Invalid data %p datalen %d", fn, data, (int)len);
        return -1;
    }
    uint32_t ltl = qk_pd_ltl(port_id, true);
    if (ltl == 0)
        return -1;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s : Setting port dfw data for portID 0x%x, ltl %d, datalen %d, data %d", fn, port_id,
              (int)ltl, (int)len, (int)qk_first_word(data, len));
    // As with the other properties, the write is recorded first and stays recorded if the state is
    // then refused.
    qvs_set_port_prop_flag(ltl, QKPOD_KIND_DFW, 1);
    if (qkpod_dfw_state_set(ltl, data, len) != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: ltl %d Could not set Port Opaque Data", fn, (int)ltl);
        return -1;
    }
    return 0;
}

// A port without an LTL still returns 0 here, with the length untouched; the configuration and
// state polls return -1 in that case.
int32_t qvs_port_data_ifindex_poll(uint32_t port_id, uint32_t *len)
{
    if (qk_pd_ltl(port_id, false))
        *len = QK_PD_IFINDEX_LEN;
    return 0;
}

// Produces the interface index as text, formatted straight into the host's buffer within its
// length.
int32_t qvs_port_data_ifindex_get(uint32_t port_id, void *data, uint32_t len)
{
    uint32_t ltl = qk_pd_data_ltl(port_id, data, len);
    if (ltl == 0)
        return -1;
    if (qk_format_per_port_data(ltl, static_cast<char *>(data), len) != 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed formatting ifindex for ltl %d", QK_PD_FN, (int)ltl);
        return -1;
    }
    return 0;
}

// An empty value or a port without an LTL is logged and answered with 0; only a value the port
// table refuses returns -1.
int32_t qvs_port_data_ifindex_set(uint32_t port_id, const void *data, uint32_t len)
{
    uint32_t ltl = qk_pd_data_ltl(port_id, data, len);
    if (ltl == 0)
        return 0;
    // The precision limits the print to the value's length, since the text need not end in a zero
    // byte.
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s : Setting port ifindex data for portID 0x%x, ltl %d, datalen %d, data %.*s",
              QK_PD_FN, port_id, (int)ltl, (int)len, (int)len, static_cast<const char *>(data));
    // Both marks are made before the update and are not undone when it fails.
    qvs_set_port_prop_flag(ltl, QKPOD_KIND_IFINDEX, 1);
    qvs_set_pod_seq_flag(ltl, 1);
    if (qk_update_per_port_data(ltl, static_cast<const char *>(data), len) != 0) {
        // Reported, so that the host does not keep a value the port
        // never took.
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed updating ifindex for ltl %d", QK_PD_FN, (int)ltl);
        return -1;
    }
    return 0;
}

// Once the port is known, the length is set to the fixed 4096 whatever pod_config_poll returns;
// its result goes back to the host as the poll's own.
int32_t qvs_port_data_config_poll(uint32_t port_id, uint32_t *len)
{
    uint32_t ltl = qk_pd_ltl(port_id, false);
    if (ltl == 0)
        return -1;
    uint32_t r = qk_hostprop_ops.pod_config_poll(ltl);
    *len = QK_PD_CONFIG_LEN;
    return (int32_t)r;
}

int32_t qvs_port_data_config_get(uint32_t port_id, void *data, uint32_t len)
{
    return qk_pd_blob_get_flagged(QK_PD_CONFIG_GET, port_id, data, len);
}

int32_t qvs_port_data_config_set(uint32_t port_id, const void *data, uint32_t len)
{
    return qk_pd_blob_set(QK_PD_CONFIG_SET, port_id, data, len);
}

// Announces the fixed 1024 bytes without asking qk_hostprop_ops, where the configuration poll does
// ask.
int32_t qvs_port_data_state_poll(uint32_t port_id, uint32_t *len)
{
    uint32_t ltl = qk_pd_ltl(port_id, false);
    if (ltl == 0)
        return -1;
    *len = QK_PD_STATE_LEN;
    return 0;
}

int32_t qvs_port_data_state_get(uint32_t port_id, void *data, uint32_t len)
{
    return qk_pd_blob_get_flagged(QK_PD_STATE_GET, port_id, data, len);
}

int32_t qvs_port_data_state_set(uint32_t port_id, const void *data, uint32_t len)
{
    return qk_pd_blob_set(QK_PD_STATE_SET, port_id, data, len);
}

}  // namespace

// Dispatches on the event. For the polls length is an output that the handler fills; for gets and
// sets it is the size of data and is passed by value, so those handlers cannot change it. It must
// therefore be non-null for every event.
int32_t qvs_port_data(uint32_t event, uint32_t port_id, void *data, uint32_t *length)
{
    const char *fn = QK_PD_FN;
    if (!length) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: event=%d portID=%d: datalen NULL", fn, (int)event, (int)port_id);
        return -1;
    }
    // An event beyond the known range is answered with 0, not an error. This test also keeps such
    // events out of the default case below.
    if (event > QK_PD_DFW_SET) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: unsupported event %d", fn, (int)event);
        return 0;
    }
    uint32_t len = *length;
    switch (event) {
    case QK_PD_IFINDEX_POLL:
        return qvs_port_data_ifindex_poll(port_id, length);
    case QK_PD_IFINDEX_GET:
        return qvs_port_data_ifindex_get(port_id, data, len);
    case QK_PD_IFINDEX_SET:
        return qvs_port_data_ifindex_set(port_id, data, len);
    case QK_PD_CONFIG_POLL:
        return qvs_port_data_config_poll(port_id, length);
    case QK_PD_CONFIG_GET:
        return qvs_port_data_config_get(port_id, data, len);
    case QK_PD_CONFIG_SET:
        return qvs_port_data_config_set(port_id, data, len);
    case QK_PD_STATE_POLL:
        return qvs_port_data_state_poll(port_id, length);
    case QK_PD_STATE_GET:
        return qvs_port_data_state_get(port_id, data, len);
    case QK_PD_STATE_SET:
        return qvs_port_data_state_set(port_id, data, len);
    case QK_PD_VLAN_POLL:
        return qvs_port_data_vlan_size(port_id, length);
    case QK_PD_VLAN_GET:
        return qvs_port_data_vlan_get(port_id, data, len);
    case QK_PD_STATS_GET:
        return qvs_port_data_statistics_get(port_id, data, len);
    case QK_PD_STATS_SET:
        return qvs_port_data_statistics_set(port_id, data, len);
    case QK_PD_VM_UUID:
        return qk_pd_vm_uuid(port_id, data, len);
    case QK_PD_DFW_POLL:
        return qvs_port_data_dfw_poll(port_id, length);
    case QK_PD_DFW_GET:
        return qvs_port_data_dfw_get(port_id, data, len);
    default:
        // Only QK_PD_DFW_SET arrives here, as each lower event has its own case. A new event needs
        // both a case and a higher bound in the test above.
        return qvs_port_data_dfw_set(port_id, data, len);
    }
}

void qvs_set_port_prop_flag(uint32_t ltl, uint32_t index, uint32_t value)
{
    const char *fn = "qvs_set_port_prop_flag";
    // The assertion yields true when its condition fails, so the branch handles values other than
    // 0 and 1.
    if (QK_ASSERT(value == 0 || value == 1)) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Bad value %d for ltl %d prop %d", fn, (int)value, (int)ltl, (int)index);
        return;
    }
    // Uplinks and other LTLs have no row in the record, so the set handlers may call this for any
    // port without checking first.
    if (!qk_ltl_is_veth(ltl)) {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: ltl %d not virtual", fn, (int)ltl);
        return;
    }
    // The first virtual LTL maps to row 0. The row has no bound check of its own, so it relies on
    // qk_ltl_is_veth accepting no more than the array's 990 rows.
    uint32_t v = ltl - QK_LTL_FIRST_VETH;
    if (index >= 5) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: ignoring ltl %d virt_lltl %d prop %d", fn, (int)ltl, (int)v, (int)index);
        return;
    }
    qk_port_prop_flags[v][index] = (uint8_t)value;
}

// Tells the host that a property of the port changed. The notification is made under the port
// set's mutable lock, which this function takes itself and releases whether or not the
// notification succeeds.
int qvs_pod_notify_helper(uint32_t port_id)
{
    const char *fn = "qvs_pod_notify_helper";
    vmk_Portset *ps = nullptr;
    if (qvs_acquire_pslock(port_id, VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Failed to acquire Mutable lock for port %x %d", fn, port_id, (int)port_id);
        return -1;
    }
    int r = 0;
    if (vmk_PortNotifyChange(port_id, VMK_PORT_CHANGE_PROPERTY) != VMK_OK) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Couldn't notify the POD change for %x %d", fn, port_id, (int)port_id);
        r = -1;
    } else {
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: notified the POD change for %x", fn, port_id);
    }
    qvs_release_pslock(ps);
    return r;
}

// Stores the same text under four keys of the port: interface index, configuration, state and
// firewall. The signed length is tested for being positive before it is converted to unsigned.
int qvs_init_port_config(uint32_t port_id, const char *text, int32_t length)
{
    if (length <= 0 || !text) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "%s: Bad params\n", "qvs_init_port_config");
        return -1;
    }
    static const char *const keys[] = {QVS_PROP_PORT_IFINDEX, QVS_PROP_PORT_CONFIG, QVS_PROP_PORT_STATE,
                                       QVS_PROP_PORT_DFW};
    for (const char *k : keys)
        qvs_seed_prop(k, port_id, text, (uint32_t)length);
    return 0;
}

namespace {

// The uplink MTU helper of trq sets the MTU after the call that asked for it
// has returned, and reports a refusal only as this text: the port table
// takes the refused MTU back.
void qk_pd_mtu_report(const char *tag, const char *message)
{
    // Messages under other tags are ignored, as are those that match neither text below.
    if (std::strcmp(tag, "HSW") != 0)
        return;
    long mtu = 0;
    int port = 0, end = 0;
    // sscanf does not count %n, so a full match returns 2, and end shows that the pattern was read
    // through and the message stops there. "Failed setting MTU to 9000 for 7" gives mtu 9000, port
    // 7 and end 32, the terminator's position. Without the test on end, the second pattern would
    // accept any text after the port number. The spelling "fialed" is part of the text matched, so
    // correcting it would stop the match.
    if (!(std::sscanf(message, "Failed setting MTU to %ld for %d%n", &mtu, &port, &end) == 2 && end > 0 &&
          message[end] == 0) &&
        !((end = 0, std::sscanf(message, "Setting MTU to %ld for %d fialed%n", &mtu, &port, &end)) == 2 &&
          end > 0 && message[end] == 0))
        return;
    // Keeps the later conversion to 32 bits from cutting the value down to a different MTU.
    if (mtu <= 0 || mtu > UINT32_MAX)
        return;
    // Looked up directly rather than through qk_pd_ltl, so a message about an unknown port adds no
    // log line.
    uint32_t ltl = qk_port_dev_to_ltl((uint32_t)port);
    if (ltl == 0)
        return;
    qk_port_mtu_refused(ltl, (uint32_t)mtu, qvs_vmw_uplink_mtu((uint32_t)port, 0, 1));
}

}  // namespace

// Prints the host's message, then checks it for a refused MTU. It returns 0 in both cases, even
// for a missing tag or message.
int32_t qssnet_send_syslog(uint32_t severity, const char *tag, const char *message)
{
    if (!tag || !message) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Error sending syslog", "qssnet_send_syslog");
        return 0;
    }
    // The message is passed as an argument to a fixed format, so percent signs in it are printed
    // and not interpreted.
    qk_datapath_syslog_print(severity, tag, "%s", message);
    qk_pd_mtu_report(tag, message);
    return 0;
}

// Walks the VLANs in rising order and joins neighbours that forward on the port. Forwarding VLANs
// 10, 11, 12 and 20 give {10, 12} and {20, 20} and return 2. The result counts all ranges, also
// those beyond capacity, and a null array makes it a pure count; the size poll uses it that way.
uint32_t qk_port_vlan_ranges(uint32_t key, qk_vlan_range_t *ranges, uint32_t capacity)
{
    uint32_t count = 0;
    uint32_t prev = 0;
    bool have_prev = false;
    uint32_t vlan = 0;
    for (uint32_t next; qk_get_next_vlan(vlan, &next) == 0; vlan = next) {
        // A successor that does not advance would repeat the walk forever.
        if (next <= vlan)
            break;
        qk_cbl_state_rec_t rec = {(uint16_t)next, 0, 0};
        // A VLAN that is skipped leaves prev alone, which is what splits a range: if 11 does not
        // forward, 12 is compared with prev 10 and starts a new one.
        if (qk_get_port_cbl_state(key, &rec) != 0 || rec.state != QK_CBL_FORWARDING)
            continue;
        if (have_prev && next == prev + 1) {
            // The open range is entry count - 1; it is extended only if it was stored. have_prev
            // implies that count is at least 1, so the subtraction does not wrap.
            if (ranges && count - 1 < capacity)
                ranges[count - 1].last = (uint16_t)next;
        } else {
            if (ranges && count < capacity)
                ranges[count] = {(uint16_t)next, (uint16_t)next};
            count++;
        }
        prev = next;
        have_prev = true;
    }
    return count;
}
