// The vzone table: up to eight groups of ports behind a service VM, the
// vzone id and port type it stamps on the port entries, the operations that
// install, update, delete, list and reset vzones, and the start and stop of
// the vzone data path (its heap and 258 records).
//
// The records are written by the operations and read by the frame path
// without a lock; they live from the start to the stop.
#include <cstring>
#include <iterator>

#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_l2mcast.h"
#include "bridge/qk_port_mode.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/qk_fwd_settings.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_service.h"

#define VSIM_LOG(level, ...) QK_LOG(qk_debug_print_qkvsim, (level), __VA_ARGS__)
#define VSIM_TRACE(...) VSIM_LOG(QKDEBUG_DEBUG, __VA_ARGS__)
#define VSIM_ERR(...) VSIM_LOG(QKDEBUG_LOG, __VA_ARGS__)

qk_vsim_vzone *vzone_table[QK_VSIM_VZONE_SLOTS];
uint8_t qk_num_vzones;
qk_heap_t *qk_vsim_heap;

namespace {

constexpr uint32_t VSIM_HEAP_INITIAL = 819200, VSIM_HEAP_MAX = 1048576;
constexpr uint16_t VZONE_ID_MAX = 256;

qk_port_entry_t *port_of(uint32_t ltl)
{
    return ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

void stamp(qk_port_entry_t *e, uint16_t id, uint8_t type)
{
    qk_port_st(e->vzone_id, id);
    qk_port_st(e->vzone_port_type, type);
}

void set_count(uint8_t n)
{
    qk_num_vzones = n;
    __atomic_store_n(&qk_fwd.num_vzones, (uint32_t)n, __ATOMIC_RELAXED);
}

}  // namespace

uint32_t qk_vsim_vzone_init(qk_vsim_vzone *z)
{
    if (!z) {
        VSIM_TRACE("qkvsim: NULL vzone pointer recieved");
        return 2;
    }
    // The frame path reads the fields while the slot is emptied.
    qk_port_st(z->vzone_id, (uint16_t)0);
    qk_port_st(z->enabled, (uint8_t)0);
    qk_port_st(z->inside_ltl, 0u);
    qk_port_st(z->outside_ltl, 0u);
    qk_port_st(z->default_action, (uint8_t)0);
    qk_port_st(z->num_member_ltls, (uint8_t)0);
    for (uint32_t &m : z->member_ltls)
        qk_port_st(m, 0u);
    return 0;
}

namespace {

// Position p's member leaves the list; the last member takes its place.
void list_remove(qk_vsim_vzone *z, uint32_t ltl)
{
    uint8_t n = z->num_member_ltls;
    for (uint32_t p = 0; p < n; p++) {
        if (z->member_ltls[p] != ltl)
            continue;
        z->member_ltls[p] = 0;
        n--;
        z->num_member_ltls = n;
        if (n && p != n) {
            z->member_ltls[p] = z->member_ltls[n];
            z->member_ltls[n] = 0;
        }
        return;
    }
}

bool list_holds(const qk_vsim_vzone *z, uint32_t ltl)
{
    for (uint32_t p = 0; p < z->num_member_ltls; p++)
        if (z->member_ltls[p] == ltl)
            return true;
    return false;
}

}  // namespace

void qk_vsim_remove_ltl_from_vzone(uint16_t id, uint32_t ltl)
{
    if (id >= QK_VSIM_VZONE_SLOTS)
        return;
    list_remove(vzone_table[id], ltl);
    if (qk_port_entry_t *e = port_of(ltl))
        stamp(e, 0, QK_VZONE_PORT_REGULAR);
    else
        VSIM_TRACE("qkvsim: No Port Entry Found for LTL");
}

namespace {

bool vzone_empty(const qk_vsim_vzone *z)
{
    return z->num_member_ltls == 0 && z->inside_ltl == 0 && z->outside_ltl == 0;
}

uint32_t delete_vzone(uint16_t id)
{
    if (id < 1 || id > VZONE_ID_MAX) {
        VSIM_TRACE("qkvsim: Vzone_id is not in range");
        return 2;
    }
    if (qk_num_vzones == 0) {
        VSIM_TRACE("qkvsim: Num vzones already 0!!");
        return 2;
    }
    qk_vsim_vzone *z = vzone_table[id];
    if (z->vzone_id == 0) {
        VSIM_TRACE("qkvsim: Vzone with vzone id %d doesn't exist in the table", (int)id);
        return 2;
    }
    for (uint32_t p = 0; p < z->num_member_ltls; p++) {
        uint32_t m = z->member_ltls[p];
        if (!m) {
            VSIM_TRACE("qkvsim: Member LTL is zero");
        } else if (qk_port_entry_t *e = port_of(m)) {
            stamp(e, 0, QK_VZONE_PORT_REGULAR);
        } else {
            VSIM_TRACE("qkvsim: No Port Entry Found for LTL");
        }
    }
    if (z->inside_ltl) {
        if (qk_port_entry_t *e = port_of(z->inside_ltl))
            stamp(e, 0, QK_VZONE_PORT_REGULAR);
        else
            VSIM_TRACE("qkvsim: No Port Entry Found for Inside LTL");
    }
    if (z->outside_ltl) {
        if (qk_port_entry_t *e = port_of(z->outside_ltl))
            stamp(e, 0, QK_VZONE_PORT_REGULAR);
        else
            VSIM_TRACE("qkvsim: No Port Entry Found for Outside LTL");
    }
    qk_vsim_vzone_init(z);
    set_count((uint8_t)(qk_num_vzones - 1));
    VSIM_TRACE("qkvsim: Deleted vzone entry from table; Updated Count %d", (int)qk_num_vzones);
    VSIM_TRACE("qkvsim: Returning Success after Delete Config %s", "qk_vsim_delete_vzone_entry");
    return 0;
}

// The port's VLANs by its mode, each passed to fn.
template <typename F>
void each_member_vlan(qk_port_entry_t *e, F fn)
{
    switch (qk_port_ld(e->mode)) {
    case QK_PORT_MODE_ACCESS:
        fn(qk_port_ld(e->native_vlan));
        break;
    case QK_PORT_MODE_TRUNK:
        for (uint32_t v = 1; v <= 4095; v++) {
            uint32_t present = 0;
            if (qk_get_trunk_cbl_state(e->ltl, v, &present) == 1 && present)
                fn(v);
        }
        break;
    case QK_PORT_MODE_PVLAN_PROMISCUOUS:
    case QK_PORT_MODE_PVLAN_HOST:
        fn(qk_port_ld(e->pvlan_primary_vlan));
        break;
    default:
        break;
    }
}

}  // namespace

// The service VM's ports join the IPv4 multicast lists of the VLAN that
// hold the member.
uint32_t qk_vsim_add_svm_to_mcast_list(uint32_t member, uint32_t inside, uint32_t outside, uint16_t vlan)
{
    uint32_t group = 0;
    for (int guard = 0; guard < 65536; guard++) {
        if (qk_get_next_vlan_v4_group(vlan, &group) != 0 || group == 0)
            break;
        qk_group_ltl_req req{vlan, 0};
        if (qk_group_get_ltl(group, &req) != 0)
            continue;
        qk_int32_list_t *l = qk_pixm_get_md_list(req.ltl, 0);
        if (!l || qk_int32_list_find(l, member) != 1)
            continue;
        qk_pixm_list_add_lltl(req.ltl, &inside);
        qk_pixm_list_add_lltl(req.ltl, &outside);
    }
    return 0;
}

uint32_t qk_vsim_unlearn_svm_mac(uint32_t ltl)
{
    qk_port_entry_t *e = port_of(ltl);
    if (!e)
        return 4;
    if (qk_port_ld(e->vzone_port_type) == QK_VZONE_PORT_REGULAR) {
        VSIM_TRACE("qkvsim: Attempt to unlearn MAC address of non SVM port");
        return 2;
    }
    uint8_t mode = qk_port_ld(e->mode);
    if (mode != QK_PORT_MODE_ACCESS && mode != QK_PORT_MODE_TRUNK) {
        VSIM_ERR("VSIM_INTERNAL_ERR %s: Invalid port mode", __func__);
        return 2;
    }
    qk_port_mac_unlearn(ltl, e->mac_addr, qk_port_ld(e->native_vlan));
    if (mode == QK_PORT_MODE_TRUNK)
        each_member_vlan(e, [&](uint32_t v) { qk_port_mac_unlearn(ltl, e->mac_addr, v); });
    return 0;
}

// The inverse of the unlearn, for any port type: the MAC back on the native
// VLAN untagged and on each forwarding trunk VLAN tagged.
uint32_t qk_vsim_learn_svm_mac(uint32_t ltl)
{
    qk_port_entry_t *e = port_of(ltl);
    if (!e)
        return 4;
    uint8_t mode = qk_port_ld(e->mode);
    if (mode != QK_PORT_MODE_ACCESS && mode != QK_PORT_MODE_TRUNK) {
        VSIM_ERR("VSIM_INTERNAL_ERR %s: Invalid port mode", __func__);
        return 2;
    }
    qk_port_mac_move_and_learn(ltl, e->mac_addr, qk_port_ld(e->native_vlan), 0, 0);
    if (mode == QK_PORT_MODE_TRUNK)
        each_member_vlan(e, [&](uint32_t v) { qk_port_mac_move_and_learn(ltl, e->mac_addr, v, 1, e->hw_vlan_rx); });
    return 0;
}

void qk_vsim_vzone_print(const qk_vsim_vzone *z)
{
    if (!z)
        return;
    VSIM_TRACE("qkvsim: vzone %d inside %u outside %u action %d enabled %d members %d", (int)z->vzone_id,
               z->inside_ltl, z->outside_ltl, (int)z->default_action, (int)z->enabled, (int)z->num_member_ltls);
    for (uint32_t i = 0; i < z->num_member_ltls; i++)
        VSIM_TRACE("qkvsim:   member[%u] ltl %u", i, z->member_ltls[i]);
}

void qk_vsim_dump_table(void)
{
    VSIM_TRACE("qkvsim: Num vzones %d", (int)qk_num_vzones);
    for (uint32_t id = 1; id < QK_VSIM_VZONE_SLOTS; id++)
        qk_vsim_vzone_print(vzone_table[id]);
}

uint32_t qk_vsim_find_vzone(uint32_t ltl)
{
    for (uint32_t id = 0; id < QK_VSIM_VZONE_SLOTS; id++)
        if (vzone_table[id] && list_holds(vzone_table[id], ltl)) {
            VSIM_TRACE("qkvsim: found the vsd for member ltl %d.", (int)ltl);
            return id;
        }
    return 0;
}

namespace {

// A service-VM port of the vzone: stamped, its MAC out of the MAC table.
uint32_t configure_svm_port(uint32_t ltl, uint16_t id, uint8_t type, const char *missing)
{
    qk_port_entry_t *e = port_of(ltl);
    if (!e) {
        VSIM_TRACE("%s", missing);
        return 1;
    }
    stamp(e, id, type);
    return qk_vsim_unlearn_svm_mac(ltl) == 0 ? 0 : 1;
}

// Step 5 and the walk of a new vzone: the request's members leave the
// vzones that hold them.
void free_requested_members(const qk_vsim_vzone *r, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        qk_port_entry_t *e = port_of(r->member_ltls[i]);
        if (!e) {
            VSIM_TRACE("qkvsim: No Port Entry Found for LTL");
            continue;
        }
        uint16_t cur = qk_port_ld(e->vzone_id);
        if (cur == 0) {
            VSIM_TRACE("qkvsim: vzone id is 0. so Continue. do nothing");
            continue;
        }
        if (cur != r->vzone_id && cur < QK_VSIM_VZONE_SLOTS && vzone_table[cur]->num_member_ltls)
            list_remove(vzone_table[cur], r->member_ltls[i]);
        stamp(e, 0, QK_VZONE_PORT_REGULAR);
    }
}

const qk_dpa_op_impl vsim_rows[] = {
    {338, "qk_vsim_insert_vzone_entry", nullptr, qk_vsim_insert_vzone_entry, nullptr, nullptr, sizeof(qk_vsim_vzone), 0},
    {339, "qk_vsim_modify_vzone_entry", nullptr, qk_vsim_modify_vzone_entry, nullptr, nullptr, sizeof(qk_vsim_vzone), 0},
    {340, "qk_vsim_delete_vzone_entry", nullptr, qk_vsim_delete_vzone_entry, nullptr, nullptr, 2, 0},
    {341, "qk_vsim_cleanup", qk_vsim_dp_cleanup, nullptr, nullptr, nullptr, 0, 0},
    {350, "qk_vsim_get_next_vzone", nullptr, qk_vsim_get_next_vzone, nullptr, nullptr, sizeof(qk_vsim_vzone), 0},
    {375, "qk_vsim_get_svm_info", nullptr, qk_vsim_get_svm_info, nullptr, nullptr, 12, 0},
    {377, "qk_vsim_is_vsim_port_lltl", nullptr, qk_vsim_is_vsim_port_lltl, nullptr, nullptr, 1, 0},
    {395, "qk_vsim_remove_pc", nullptr, qk_vsim_remove_pc, nullptr, nullptr, 4, 0},
    {396, "qk_vsim_add_member_ltl_to_vzone", nullptr, qk_vsim_add_member_ltl_to_vzone, nullptr, nullptr, 8, 0},
};

}  // namespace

namespace {

// The members the vzone had and the new entry drops: back to regular ports
// out of the vzone they are in.
void release_old_members(qk_vsim_vzone *e, const qk_vsim_vzone *c)
{
    uint32_t n = e->num_member_ltls;
    for (uint32_t i = 0; i < n && i < e->num_member_ltls;) {
        uint32_t m = e->member_ltls[i];
        if (!m) {
            VSIM_TRACE("qkvsim: Member LTL is zero");
            i++;
            continue;
        }
        if (list_holds(c, m)) {
            VSIM_TRACE("qkvsim: New insert entry has the same zone.So nothing changed.index %d, ltl %d", (int)i,
                       (int)m);
            i++;
            continue;
        }
        qk_port_entry_t *p = port_of(m);
        if (!p) {
            VSIM_TRACE("qkvsim: No Port Entry Found for LTL");
            i++;
            continue;
        }
        uint16_t cur = qk_port_ld(p->vzone_id);
        if (cur == 0 || cur >= QK_VSIM_VZONE_SLOTS) {
            VSIM_TRACE("qkvsim: vzone id is 0. so Continue. do nothing");
            i++;
            continue;
        }
        list_remove(vzone_table[cur], m);
        stamp(p, 0, QK_VZONE_PORT_REGULAR);
        // The last member moved into position i: look at it again.
        if (!(cur == e->vzone_id && e->num_member_ltls > i))
            i++;
    }
}

// The vzone's service VM ports and members configured, each result in the
// request r: 0, or 1 when a service VM port is not there.
uint32_t configure_vzone_ports(qk_vsim_vzone *r, qk_vsim_vzone *e)
{
    uint32_t rc = 0;
    if (e->inside_ltl) {
        if (configure_svm_port(e->inside_ltl, e->vzone_id, QK_VZONE_PORT_INSIDE,
                               "qkvsim: No Port Entry Found for Inside LTL") != 0)
            rc = 1;
        else {
            VSIM_TRACE("qkvsim: Inside LTL Configured.");
            r->inside_result = 0;
        }
    }
    if (rc == 0 && e->outside_ltl) {
        if (configure_svm_port(e->outside_ltl, e->vzone_id, QK_VZONE_PORT_OUTSIDE,
                               "qkvsim: No Port Entry Found for Outside LTL") != 0)
            rc = 1;
        else {
            VSIM_TRACE("qkvsim: Outside LTL Configured.");
            r->outside_result = 0;
        }
    }
    for (uint32_t i = 0; rc == 0 && i < e->num_member_ltls; i++) {
        uint32_t m = e->member_ltls[i];
        if (!m) {
            VSIM_TRACE("qkvsim: Member LTL is zero");
            continue;
        }
        qk_port_entry_t *p = port_of(m);
        if (!p) {
            VSIM_TRACE("qkvsim: No Port Entry Found for Member LTL");
            continue;
        }
        stamp(p, e->vzone_id, QK_VZONE_PORT_REGULAR);
        if (e->inside_ltl && e->outside_ltl)
            each_member_vlan(p, [&](uint32_t v) {
                if (qk_vsim_add_svm_to_mcast_list(m, e->inside_ltl, e->outside_ltl, (uint16_t)v) != 0)
                    VSIM_TRACE("qkvsim: Error in adding SVM ltls to mcast list");
            });
        r->member_result[i] = 0;
    }
    return rc;
}

}  // namespace

uint32_t qk_vsim_insert_vzone_entry(uint32_t, void *buf)
{
    auto *r = static_cast<qk_vsim_vzone *>(buf);
    if (!r) {
        VSIM_TRACE("qkvsim: NULL vzone pointer recieved");
        return 2;
    }
    // Any id 1..256 is kept; only 1..7 are ever enabled, so a vzone above
    // them always takes its default action (the redirect stages' test).
    if (r->vzone_id < 1 || r->vzone_id > VZONE_ID_MAX) {
        VSIM_TRACE("qkvsim: Vzone_id is not in range");
        return 2;
    }
    if (qk_num_vzones >= QK_MAX_VZONES) {
        VSIM_TRACE("qkvsim: Reached Max number of vzones permitted in a DVS");
        return 1;
    }
    auto *c = static_cast<qk_vsim_vzone *>(qk_heap_alloc(qk_vsim_heap, sizeof(qk_vsim_vzone)));
    if (!c) {
        VSIM_ERR("VSIM_NO_MEM %s: vsim heap alloc failed, size %lu", __func__, (unsigned long)sizeof(qk_vsim_vzone));
        VSIM_TRACE("qkvsim: Returning FAIL from function %s", __func__);
        return 1;
    }
    memset(c, 0, sizeof *c);
    c->vzone_id = r->vzone_id;
    c->inside_ltl = r->inside_ltl;
    c->outside_ltl = r->outside_ltl;
    c->default_action = r->default_action;
    c->num_member_ltls = r->num_member_ltls;
    memcpy(c->member_ltls, r->member_ltls, c->num_member_ltls * sizeof(uint32_t));
    qk_vsim_vzone *e = vzone_table[r->vzone_id];
    if (vzone_empty(c)) {
        if (e->vzone_id == 0) {
            VSIM_TRACE("Received update about new VSD ID %d, with 0 members", (int)r->vzone_id);
        } else {
            delete_vzone(r->vzone_id);
            VSIM_TRACE("qkvsim: Returning FAIL from function %s", __func__);
        }
        qk_heap_free(qk_vsim_heap, c);
        return 1;
    }
    bool fresh = e->vzone_id == 0;
    free_requested_members(c, c->num_member_ltls);
    if (e->inside_ltl != c->inside_ltl) {
        if (qk_port_entry_t *p = port_of(e->inside_ltl))
            stamp(p, 0, QK_VZONE_PORT_REGULAR);
        e->inside_ltl = 0;
    }
    if (e->outside_ltl != c->outside_ltl) {
        if (qk_port_entry_t *p = port_of(e->outside_ltl))
            stamp(p, 0, QK_VZONE_PORT_REGULAR);
        e->outside_ltl = 0;
    }
    if (!fresh) {
        release_old_members(e, c);
    } else {
        free_requested_members(c, c->num_member_ltls);
    }
    e->vzone_id = c->vzone_id;
    e->inside_ltl = c->inside_ltl;
    e->outside_ltl = c->outside_ltl;
    e->default_action = c->default_action;
    if (c->inside_ltl && c->outside_ltl)
        e->enabled = 1;
    e->num_member_ltls = c->num_member_ltls;
    memcpy(e->member_ltls, c->member_ltls, c->num_member_ltls * sizeof(uint32_t));
    if (fresh) {
        set_count((uint8_t)(qk_num_vzones + 1));
        VSIM_TRACE("qkvsim: inserted vzone entry into table; Count %d", (int)qk_num_vzones);
    }
    const uint32_t rc = configure_vzone_ports(r, e);
    if (rc == 0)
        for (uint16_t id = 0; id < QK_VSIM_VZONE_SLOTS; id++) {
            qk_vsim_vzone *z = vzone_table[id];
            if (z->vzone_id != 0 && vzone_empty(z))
                delete_vzone(id);
        }
    qk_heap_free(qk_vsim_heap, c);
    if (rc != 0) {
        VSIM_TRACE("qkvsim: Returning FAIL from function %s", __func__);
        return rc;
    }
    VSIM_TRACE("qkvsim: Returning Success after Configuration %s", __func__);
    return 0;
}

uint32_t qk_vsim_modify_vzone_entry(uint32_t, void *buf)
{
    return buf ? 0 : 2;
}

uint32_t qk_vsim_delete_vzone_entry(uint32_t, void *buf)
{
    if (!buf) {
        VSIM_TRACE("qkvsim: NULL vzone id pointer recieved");
        return 2;
    }
    uint16_t id;
    memcpy(&id, buf, 2);
    return delete_vzone(id);
}

uint32_t qk_vsim_dp_cleanup(uint32_t)
{
    // Every valid entry, with a host port or not.
    for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++)
        if (qk_port_entry_t *e = port_of(ltl)) {
            if (qk_port_ld(e->vzone_id) == 0 && qk_port_ld(e->vzone_port_type) == QK_VZONE_PORT_REGULAR)
                continue;
            VSIM_TRACE("qkvsim: Cleaning up the port entry for ltl %d ", (int)ltl);
            stamp(e, 0, QK_VZONE_PORT_REGULAR);
        }
    for (qk_vsim_vzone *z : vzone_table)
        qk_vsim_vzone_init(z);
    set_count(0);
    VSIM_TRACE("qkvsim: Num vzones %d", 0);
    VSIM_TRACE("qkvsim: qk_vsim_cleanup complete");
    return 0;
}

uint32_t qk_vsim_get_next_vzone(uint32_t key, void *buf)
{
    auto *out = static_cast<qk_vsim_vzone *>(buf);
    if (!out) {
        VSIM_TRACE("qkvsim: NULL vzone pointer recieved");
        return 2;
    }
    uint32_t first = key + 1;
    if (first > VZONE_ID_MAX) {
        VSIM_TRACE("qkvsim: prev_vzone_id is not in range");
        return 2;
    }
    for (uint32_t id = first; id <= VZONE_ID_MAX; id++) {
        const qk_vsim_vzone *z = vzone_table[id];
        if (z->vzone_id == 0)
            continue;
        out->vzone_id = z->vzone_id;
        out->inside_ltl = z->inside_ltl;
        out->outside_ltl = z->outside_ltl;
        out->default_action = z->default_action;
        out->enabled = z->enabled;
        out->num_member_ltls = z->num_member_ltls;
        memcpy(out->member_ltls, z->member_ltls, z->num_member_ltls * sizeof(uint32_t));
        return 0;
    }
    VSIM_TRACE("qkvsim: Past the last Vzone entry.");
    return 3;
}

uint32_t qk_vsim_get_svm_info(uint32_t ltl, void *buf)
{
    if (!buf || ltl == 0)
        return 2;
    qk_port_entry_t *e = port_of(ltl);
    if (!e)
        return 1;
    uint16_t id = qk_port_ld(e->vzone_id);
    if (id >= QK_VSIM_VZONE_SLOTS)
        return 1;
    uint32_t out[3] = {id, id ? vzone_table[id]->inside_ltl : 0, id ? vzone_table[id]->outside_ltl : 0};
    memcpy(buf, out, sizeof out);
    return 0;
}

uint32_t qk_vsim_is_vsim_port_lltl(uint32_t ltl, void *buf)
{
    if (!buf) {
        VSIM_ERR("VSIM_INV_ARGS %s: Null pointer passed", __func__);
        return 1;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    *out = 0;
    qk_port_entry_t *e = port_of(ltl);
    if (!e) {
        VSIM_TRACE("%s : No Port Entry Found for ltl %u", __func__, ltl);
        return 3;
    }
    uint8_t type = qk_port_ld(e->vzone_port_type);
    VSIM_TRACE("%s ltl %u entry->vzone_port_type %d", __func__, ltl, (int)type);
    *out = type != QK_VZONE_PORT_REGULAR ? 1 : 0;
    return 0;
}

uint32_t qk_vsim_remove_pc(uint32_t, void *buf)
{
    if (!buf) {
        VSIM_TRACE("qkvsim: NULL PC LTL pointer recieved");
        return 2;
    }
    uint32_t ltl;
    memcpy(&ltl, buf, 4);
    if (uint32_t id = qk_vsim_find_vzone(ltl))
        qk_vsim_remove_ltl_from_vzone((uint16_t)id, ltl);
    return 0;
}

uint32_t qk_vsim_add_member_ltl_to_vzone(uint32_t, void *buf)
{
    if (!buf) {
        VSIM_TRACE("qkvsim: NULL qk_vsim_append_ltl_info pointer recieved");
        return 2;
    }
    uint32_t req[2];
    memcpy(req, buf, sizeof req);
    if (req[0] < 1 || req[0] > VZONE_ID_MAX)
        return 2;
    qk_vsim_vzone *z = vzone_table[req[0]];
    if (list_holds(z, req[1])) {
        VSIM_TRACE("qkvsim: Already ltl is present. So no need to add.");
    } else {
        VSIM_TRACE("qkvsim: Ltl is not in vzone. So add.");
        if (z->num_member_ltls >= 255) {
            VSIM_ERR("VSIM_INTERNAL_ERR %s: Reached Max member ltls %d for vzone %d", __func__,
                     (int)z->num_member_ltls, (int)req[0]);
            return 1;
        }
        z->member_ltls[z->num_member_ltls] = req[1];
        z->num_member_ltls++;
    }
    if (qk_port_entry_t *e = port_of(req[1]))
        stamp(e, (uint16_t)req[0], QK_VZONE_PORT_REGULAR);
    else
        VSIM_TRACE("qkvsim: No Port Entry Found for LTL");
    return 0;
}

uint32_t qk_vsim_init(void)
{
    qk_vsim_heap = qk_heap_create("vsim", VSIM_HEAP_INITIAL, VSIM_HEAP_MAX);
    if (!qk_vsim_heap) {
        VSIM_ERR("VSIM_INTERNAL_ERR %s: failed creating VSIM heap ", __func__);
        return 0xFFFFFFFF;
    }
    for (uint32_t id = 0; id < QK_VSIM_VZONE_SLOTS; id++) {
        auto *z = static_cast<qk_vsim_vzone *>(qk_heap_alloc(qk_vsim_heap, sizeof(qk_vsim_vzone)));
        if (!z) {
            VSIM_ERR("VSIM_NO_MEM %s: allocating structure failed !!!! ", __func__);
            qk_vsim_exit();
            return 0xFFFFFFFF;
        }
        memset(z, 0, sizeof *z);
        qk_vsim_vzone_init(z);
        vzone_table[id] = z;
    }
    qk_vsim_dump_table();
    set_count(0);
    VSIM_TRACE("qkvsim: Num non default vzones %d", 0);
    if (qk_dpa_op_register(vsim_rows, std::size(vsim_rows)) != 0)
        VSIM_ERR("VSIM_INTERNAL_ERR %s: operation rows not registered", __func__);
    return 0;
}

void qk_vsim_exit(void)
{
    qk_dpa_op_unregister(vsim_rows, std::size(vsim_rows));
    set_count(0);
    for (uint32_t id = 0; id < QK_VSIM_VZONE_SLOTS; id++) {
        qk_vsim_vzone *z = vzone_table[id];
        if (!z)
            continue;
        qk_vsim_vzone_init(z);
        VSIM_TRACE("qkvsim: %s: Cleaning up %d variable", __func__, (int)id);
        vzone_table[id] = nullptr;
        qk_heap_free(qk_vsim_heap, z);
    }
    if (qk_vsim_heap) {
        VSIM_TRACE("%s: Destroying VSIM heap", __func__);
        qk_heap_destroy(qk_vsim_heap, 1);
        qk_vsim_heap = nullptr;
    }
}
