// Port identity: translations between LTLs, host port ids and DV port
// numbers over the port tables, free-slot search, and the per-port DV port
// number, attach status and POD sequence flag. No locks: linear scans in
// slot order, first match wins. The helper world scans while port events
// bind and unbind records, so a record's port id, LTL and in-use word are
// read atomically (the binder publishes in-use with a release store).
#include <hsw/qkdebug_level.h>

#include "hostport/qk_hostport.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostport/qk_hostport_log.h"

uint8_t qvs_pod_seq_flag[QK_NUM_VETH_PORTS];

namespace {

// Virtual slots searched: 0 up to the limit (none for a limit of 0 or less).
uint32_t qk_veth_search_limit(void)
{
    // The limit is loaded once, so the sign test and the clamp judge the same value even if it
    // changes meanwhile. A limit of -1 gives 0, 600 gives 600, and 2000 is cut to 990, which keeps
    // scans inside the table.
    int32_t n = __atomic_load_n(&qk_veth_port_limit, __ATOMIC_RELAXED);
    if (n <= 0)
        return 0;
    return (uint32_t)n > QK_NUM_VETH_PORTS ? QK_NUM_VETH_PORTS : (uint32_t)n;
}

bool qk_hdr_matches_ltl(const qk_dev_rec_hdr_t *h, uint32_t ltl)
{
    // The in-use load has to come first and with acquire: paired with the binder's release store,
    // it makes the LTL read after it at least as new as the one published with that 1. Swapped,
    // the test could pair a fresh in-use word with a stale LTL.
    return __atomic_load_n(&h->in_use, __ATOMIC_ACQUIRE) == 1 && __atomic_load_n(&h->ltl, __ATOMIC_RELAXED) == ltl;
}

bool qk_hdr_matches_port(const qk_dev_rec_hdr_t *h, uint32_t port_id)
{
    // Same order as in the LTL test, for the same reason. Requiring in-use also keeps a free
    // record from matching a search for port id 0.
    return __atomic_load_n(&h->in_use, __ATOMIC_ACQUIRE) == 1 &&
           __atomic_load_n(&h->port_id, __ATOMIC_RELAXED) == port_id;
}

uint32_t qk_hdr_port_id(const qk_dev_rec_hdr_t *h)
{
    // Relaxed is enough for an untorn value but orders nothing. A record unbound between the match
    // and this read can therefore yield something other than what was matched.
    return __atomic_load_n(&h->port_id, __ATOMIC_RELAXED);
}

uint32_t qk_hdr_ltl(const qk_dev_rec_hdr_t *h)
{
    return __atomic_load_n(&h->ltl, __ATOMIC_RELAXED);
}

qk_phys_port_entry_t *qk_phys_by_port(uint32_t port_id)
{
    // Both conditions are needed, since a port id in a slot that is not in use must not count as a
    // bound uplink.
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
        if (qk_phys_port_table[s].in_use == 1 && qk_phys_port_table[s].port_id == port_id)
            return &qk_phys_port_table[s];
    return nullptr;
}

// Returns a pointer into the live table, not a copy, so the record can still change under the
// caller. Null means no live entry below the current limit has this LTL.
qk_veth_port_entry_t *qk_veth_by_ltl(uint32_t ltl)
{
    uint32_t n = qk_veth_search_limit();
    for (uint32_t s = 0; s < n; s++)
        if (qk_hdr_matches_ltl(&qk_veth_entry(s)->hdr, ltl))
            return qk_veth_entry(s);
    return nullptr;
}

qk_veth_port_entry_t *qk_veth_by_port(uint32_t port_id)
{
    uint32_t n = qk_veth_search_limit();
    for (uint32_t s = 0; s < n; s++)
        if (qk_hdr_matches_port(&qk_veth_entry(s)->hdr, port_id))
            return qk_veth_entry(s);
    return nullptr;
}

// Covers just the control-device array. The service-path and ARP devices are records of their own,
// which callers have to test separately.
qk_veth_ctldev_t *qk_ctldev_by_ltl(uint32_t ltl)
{
    for (uint32_t i = 0; i < QK_NUM_CTLDEVS; i++)
        if (qk_hdr_matches_ltl(&qk_veth_ctldev_table[i].hdr, ltl))
            return &qk_veth_ctldev_table[i];
    return nullptr;
}

qk_veth_ctldev_t *qk_ctldev_by_port(uint32_t port_id)
{
    for (uint32_t i = 0; i < QK_NUM_CTLDEVS; i++)
        if (qk_hdr_matches_port(&qk_veth_ctldev_table[i].hdr, port_id))
            return &qk_veth_ctldev_table[i];
    return nullptr;
}

}  // namespace

// --- By LTL ------------------------------------------------------------------------

qk_phys_port_entry_t *qk_phys_port_by_ltl(uint32_t ltl)
{
    // Searches by stored LTL instead of computing the slot from it, so an LTL whose slot is free
    // gives null.
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
        if (qk_phys_port_table[s].in_use == 1 && qk_phys_port_table[s].ltl == ltl)
            return &qk_phys_port_table[s];
    return nullptr;
}

uint32_t qk_phys_ltl_to_port_dev(uint32_t ltl)
{
    qk_phys_port_entry_t *e = qk_phys_port_by_ltl(ltl);
    // 0 stands for "no such uplink", as a port id of 0 means that none is bound.
    return e ? e->port_id : 0;
}

uint32_t qk_veth_ltl_to_port_dev(uint32_t ltl)
{
    // Virtual ports are tried first, then the service-path record, then the ARP record. The
    // control-device array is not searched: an LTL of 9 bound only there gives 0 here and needs
    // qk_veth_ctldev_to_port_dev.
    if (qk_veth_port_entry_t *e = qk_veth_by_ltl(ltl))
        return qk_hdr_port_id(&e->hdr);
    if (qk_hdr_matches_ltl(&qk_veth_vns_ctldev.hdr, ltl))
        return qk_hdr_port_id(&qk_veth_vns_ctldev.hdr);
    if (qk_hdr_matches_ltl(&qk_veth_arp_ctldev.hdr, ltl))
        return qk_hdr_port_id(&qk_veth_arp_ctldev.hdr);
    return 0;
}

uint32_t qk_veth_ctldev_to_port_dev(uint32_t ltl)
{
    qk_veth_ctldev_t *c = qk_ctldev_by_ltl(ltl);
    return c ? qk_hdr_port_id(&c->hdr) : 0;
}

uint32_t qk_veth_ltl_to_dvport(uint32_t ltl)
{
    qk_veth_port_entry_t *e = qk_veth_by_ltl(ltl);
    // Two different values mean "none": 0 when no live virtual port has the LTL, and 0xFFFFFFFF
    // when the port exists but its stored number is -1.
    return e ? (uint32_t)e->hdr.dv_port : 0;
}

uint32_t qk_get_dv_port_id(uint32_t ltl)
{
    // The LTL's range picks the one table to search: 60 goes to the virtual ports, 20 to the
    // uplinks, 9 to the control devices. An LTL in one of these ranges but not bound returns 0 at
    // once and does not fall through to the next table.
    if (qk_ltl_is_veth(ltl)) {
        qk_veth_port_entry_t *e = qk_veth_by_ltl(ltl);
        return e ? (uint32_t)e->hdr.dv_port : 0;
    }
    if (qk_ltl_is_physical(ltl)) {
        qk_phys_port_entry_t *e = qk_phys_port_by_ltl(ltl);
        return e ? (uint32_t)e->dv_port : 0;
    }
    if (ltl >= QK_LTL_FIRST_CTLDEV && ltl <= QK_LTL_LAST_CTLDEV) {
        qk_veth_ctldev_t *c = qk_ctldev_by_ltl(ltl);
        return c ? (uint32_t)c->hdr.dv_port : 0;
    }
    // Reached just for LTLs outside the three ranges, which is where the service-path device's LTL
    // 6 lies.
    if (qk_hdr_matches_ltl(&qk_veth_vns_ctldev.hdr, ltl))
        return (uint32_t)qk_veth_vns_ctldev.hdr.dv_port;
    return 0;
}

uint32_t qk_platform_is_veth_enabled(uint32_t ltl)
{
    // The range test must precede the subtraction, which would otherwise index outside the table.
    // LTL 50 reads slot 0 and LTL 1039 slot 989.
    if (!qk_ltl_is_veth(ltl))
        return 0;
    // The stored byte is returned as it is, whether or not the slot is in use. QK_VETH_NOT_ENABLED
    // is 2, so callers must compare with QK_VETH_ENABLED and not test for non-zero.
    return qk_veth_entry(ltl - QK_LTL_FIRST_VETH)->enabled;
}

// --- By port id ----------------------------------------------------------------------

uint32_t qk_is_physical_port(uint32_t port_id)
{
    return qk_phys_by_port(port_id) ? 1 : 0;
}

uint32_t qk_is_virtual_port(uint32_t port_id)
{
    // Control devices count as virtual here, but the separate service-path and ARP records are not
    // consulted.
    return qk_veth_by_port(port_id) || qk_ctldev_by_port(port_id) ? 1 : 0;
}

uint32_t qk_phys_port_dev_to_ltl(uint32_t port_id)
{
    qk_phys_port_entry_t *e = qk_phys_by_port(port_id);
    return e ? e->ltl : 0;
}

uint32_t qk_veth_port_dev_to_ltl(uint32_t port_id)
{
    // Tries the virtual ports, the control devices, the service-path record and the ARP record in
    // turn. If an id were live in two of them, the earlier one would decide the LTL.
    if (qk_veth_port_entry_t *e = qk_veth_by_port(port_id))
        return qk_hdr_ltl(&e->hdr);
    if (qk_veth_ctldev_t *c = qk_ctldev_by_port(port_id))
        return qk_hdr_ltl(&c->hdr);
    if (qk_hdr_matches_port(&qk_veth_vns_ctldev.hdr, port_id))
        return qk_hdr_ltl(&qk_veth_vns_ctldev.hdr);
    if (qk_hdr_matches_port(&qk_veth_arp_ctldev.hdr, port_id))
        return qk_hdr_ltl(&qk_veth_arp_ctldev.hdr);
    return 0;
}

uint32_t qk_port_dev_to_ltl(uint32_t port_id)
{
    uint32_t ltl = qk_phys_port_dev_to_ltl(port_id);
    // 0 can serve as the "not an uplink" mark because uplinks in use have LTLs from 18 up. An id
    // unknown to both lookups also ends as 0.
    return ltl ? ltl : qk_veth_port_dev_to_ltl(port_id);
}

uint32_t qk_veth_dvport_to_ltl(uint32_t dv_port)
{
    uint32_t n = qk_veth_search_limit();
    for (uint32_t s = 0; s < n; s++) {
        qk_veth_port_entry_t *e = qk_veth_entry(s);
        // The signed number is compared as unsigned, so a stored -1 equals 0xFFFFFFFF.
        if (e->hdr.in_use == 1 && (uint32_t)e->hdr.dv_port == dv_port)
            return qk_hdr_ltl(&e->hdr);
    }
    return 0;
}

// --- Locations and per-port stores ------------------------------------------------------

uint32_t qk_get_port_location(uint32_t port_id, uint32_t kind)
{
    // The result is a table index, not an LTL. With the virtual kind, control devices are not
    // searched, so their ids give QK_NO_LOCATION.
    if (kind == 1) {
        for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
            if (qk_phys_port_table[s].in_use == 1 && qk_phys_port_table[s].port_id == port_id)
                return s;
        return QK_NO_LOCATION;
    }
    uint32_t n = qk_veth_search_limit();
    for (uint32_t s = 0; s < n; s++)
        if (qk_hdr_matches_port(&qk_veth_entry(s)->hdr, port_id))
            return s;
    return QK_NO_LOCATION;
}

// A non-zero port id widens what counts as unused: a slot marked in use but without a port id
// qualifies too. With slot 0 in use for port 77, slot 1 in use with id 0 and slot 2 free, port id
// 78 gets slot 1 and port id 0 gets slot 2. Nothing is reserved, so a second call returns the same
// slot until the caller fills it.
uint32_t qk_get_unused_port_number(uint32_t port_id, uint32_t kind)
{
    if (kind == 1) {
        for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
            const qk_phys_port_entry_t *e = &qk_phys_port_table[s];
            if (e->in_use != 1 || (port_id != 0 && e->port_id == 0)) {
                QK_PT_DBG("%s: Returning PHYSICAL port location %d\n", __func__, (int)s);
                return s;
            }
        }
        return QK_NO_LOCATION;
    }
    uint32_t n = qk_veth_search_limit();
    for (uint32_t s = 0; s < n; s++) {
        const qk_dev_rec_hdr_t *h = &qk_veth_entry(s)->hdr;
        if (h->in_use != 1 || (port_id != 0 && qk_hdr_port_id(h) == 0)) {
            QK_PT_DBG("%s: Returning VIRTUAL port location %d\n", __func__, (int)s);
            return s;
        }
    }
    return QK_NO_LOCATION;
}

void qvs_update_dv_port_id(uint32_t port_id, uint32_t dv_port)
{
    // 0xFFFFFFFF is the unsigned form of "no DV port"; it leaves the stored number as it is
    // instead of erasing it.
    if (dv_port == 0xFFFFFFFF)
        return;
    // The lookup requires a live virtual entry and thereby chooses the table. The loop after it
    // compares port ids alone and writes to each matching slot; the physical table is then left
    // alone.
    if (qk_get_port_location(port_id, 2) != QK_NO_LOCATION) {
        uint32_t n = qk_veth_search_limit();
        for (uint32_t s = 0; s < n; s++)
            if (qk_hdr_port_id(&qk_veth_entry(s)->hdr) == port_id)
                qk_veth_entry(s)->hdr.dv_port = (int32_t)dv_port;
        return;
    }
    // Any id without a live virtual entry ends up here. If no uplink slot has it either, nothing
    // is stored and nothing is reported.
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
        if (qk_phys_port_table[s].port_id == port_id)
            qk_phys_port_table[s].dv_port = (int32_t)dv_port;
}

uint32_t qk_phys_port_get_dv_port(uint32_t port_id)
{
    // Matches on the port id alone, without looking at in-use. The caller cannot tell an unknown
    // port from one whose number is -1, as both come back as 0xFFFFFFFF.
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
        if (qk_phys_port_table[s].port_id == port_id) {
            QK_PT_DBG("%s: Returning port %x\n", __func__, (unsigned)qk_phys_port_table[s].dv_port);
            return (uint32_t)qk_phys_port_table[s].dv_port;
        }
    return 0xFFFFFFFF;
}

uint32_t qk_veth_port_get_dv_port(uint32_t port_id)
{
    uint32_t n = qk_veth_search_limit();
    for (uint32_t s = 0; s < n; s++) {
        const qk_dev_rec_hdr_t *h = &qk_veth_entry(s)->hdr;
        // As in the physical lookup, the port id decides without the in-use word.
        if (qk_hdr_port_id(h) == port_id) {
            QK_PT_DBG("%s: Returning for port (0%x) DVS PortID (0x%x)\n", __func__, port_id,
                         (unsigned)h->dv_port);
            return (uint32_t)h->dv_port;
        }
    }
    return 0xFFFFFFFF;
}

uint32_t qk_update_attach_status(uint32_t port_id, int32_t status)
{
    // Virtual entries take precedence over uplinks. The location check demands a live entry, while
    // the loop finds the record again by port id; if it was unbound in between, control moves on
    // to the physical table.
    if (qk_get_port_location(port_id, 2) != QK_NO_LOCATION) {
        uint32_t n = qk_veth_search_limit();
        for (uint32_t s = 0; s < n; s++) {
            qk_veth_port_entry_t *e = qk_veth_entry(s);
            if (qk_hdr_port_id(&e->hdr) == port_id) {
                e->attach_status = status;
                QK_PT_DBG("Updating attach_status to %d for portID[%x], ltl[%d]\n", (int)status, port_id,
                             (int)qk_hdr_ltl(&e->hdr));
                return 0;
            }
        }
    }
    if (qk_get_port_location(port_id, 1) != QK_NO_LOCATION) {
        for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
            qk_phys_port_entry_t *e = &qk_phys_port_table[s];
            if (e->port_id == port_id) {
                e->attach_status = status;
                QK_PT_DBG("Updating attach_status to %d for portID[%x], ltl[%d]\n", (int)status, port_id,
                             (int)e->ltl);
                return 0;
            }
        }
    }
    // Control devices end here too, as neither table searched above holds them.
    QK_PT_DBG("Failed to get pltfm port for 0x%x\n", port_id);
    return 0xFFFFFFFF;
}

void qvs_set_pod_seq_flag(uint32_t ltl, uint32_t value)
{
    // Keeps the index below within the flag array, which has one byte for each virtual LTL.
    if (!qk_ltl_is_veth(ltl)) {
        QK_PT_DBG("%s: ltl %d not virtual\n", __func__, (int)ltl);
        return;
    }
    uint8_t *flag = &qvs_pod_seq_flag[ltl - QK_LTL_FIRST_VETH];
    // Setting 1 when the flag has already reached 2 or more is logged but not refused: the new
    // value is stored all the same.
    if (value == 1 && *flag >= 2)
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_ERROR, "%s: POD set call seen after state %u for ltl %u \n", __func__,
               (unsigned)*flag, ltl);
    *flag = (uint8_t)value;
}

void qvs_clear_pod_seq_flag(uint32_t ltl)
{
    QK_PT_DBG("%s: Clearing the POD seq flag for ltl %u\n", __func__, ltl);
    // Goes through the setter for its range check; a value of 0 never triggers the setter's error
    // message.
    qvs_set_pod_seq_flag(ltl, 0);
}
