// The port private-VLAN promiscuous mapping (item 11), trunk allowed VLANs
// (item 8) and promiscuous trunk mapping (item 7) of profiles and interface
// overrides: change checks move the VLAN references, copies keep the stored
// and download records, attach and detach create and release the VLANs.
// Each item keeps its own fields, so removing one never clears another's.
#include <cstring>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "qk_pvlan_items.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"

namespace {

// Each of the three items goes through the same steps. A change check compares the new record with
// the stored one, moves the VLAN references and leaves an add or delete mark in the new record's
// change byte. The copy step acts on that mark to bring the stored record in line, and a second
// copy fills the download structure. Attach and detach turn the chosen record into one VLAN set to
// create or release. The change check has to come before the copy, because it needs the old values
// to work out which references go. A modified item is marked as an add.
constexpr uint32_t MAP_BYTES = QK_CFG_PVLAN_MAP_ENTRIES * sizeof(uint16_t);

// The VLANs of a trunk mapping: every mapped secondary and its primary.
void map_vlans(const char *fn, const uint16_t *t, bmp4096 *set, bool trace)
{
    // The set is initialised before the null test, so a caller without a table gets a valid empty
    // set.
    bmp4096_init(set);
    if (!t)
        return;
    uint32_t now = qk_cpm_now();
    // The table is indexed by secondary and holds the primary, with 0 for unmapped. With t[101] =
    // 100 and t[102] = 100 the set becomes 100, 101 and 102; the primary is added twice, which a
    // bit set absorbs.
    for (uint32_t s = QK_VLAN_MIN; s <= QK_VLAN_MAX; s++) {
        // This runs ahead of the skip for unmapped VLANs, so a nearly empty table still gets the
        // heartbeat check throughout the walk.
        qk_demux_check_n_send_cpm_heartbeat(&now);
        if (!t[s])
            continue;
        if (trace)
            BD_LOG(QKDEBUG_DEBUG, "%s: (%d %d)\n", fn, (int)t[s], (int)s);
        qk_pvlan_add_vlan(set, s);
        qk_pvlan_add_vlan(set, t[s]);
    }
}

// The secondaries and the primary of a promiscuous mapping.
void mapping_vlans(const qk_prof_intf_cfg *c, bmp4096 *set)
{
    bmp4096_init(set);
    // Null arrives here when neither record configures the item; the result is then an empty set.
    if (!c)
        return;
    qk_pvlan_set_of(&c->pvlan_prom_secondaries, set);
    // A primary of 0, the value a deleted mapping has, lies outside 1-4094 and adds nothing.
    qk_pvlan_add_vlan(set, c->pvlan_prom_primary);
}

// Trace and reference-change the VLANs of `from` not in `minus` (op 2 drops
// those still in use first).
void diff_refs(const char *fn, uint32_t oid_type, qk_cfg_holder *h, const uint32_t *id, uint32_t op,
               const bmp4096 *from, const bmp4096 *minus)
{
    bmp4096 d;
    bmp4096_init(&d);
    // The difference is built in a copy because callers pass the same two sets again with the
    // roles swapped.
    bmp4096_copy(&d, from);
    bmp4096_subtract(&d, minus);
    // A VLAN gone from this item may still be needed by another one, so it is filtered out before
    // the removal. The trace below then names just the VLANs whose reference goes.
    if (op == QK_VLAN_REF_DEL)
        qk_pvlan_drop_in_use(oid_type, h, &d);
    uint32_t now = qk_cpm_now();
    // The walk ends at ~0u, the value for no further bit, so an empty difference traces nothing.
    for (uint32_t v = bmp4096_first_bit(&d); v != ~0u; v = bmp4096_next_bit(&d, (int)v)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        BD_LOG(QKDEBUG_DEBUG, op == QK_VLAN_REF_DEL ? "%s: vlan %d removed\n" : "%s: vlan %d added\n", fn, (int)v);
    }
    qk_pvlan_refs(oid_type, id, op, &d);
}

// Shared opening of the download copies. The view in `v` may be used after a return of 0 and not
// otherwise.
int bad_dp_args(const char *fn, uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record, qk_pvlan_view *v)
{
    if (!dp || !record) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return -1;
    }
    if (!qk_pvlan_view_of(oid_type, record, v)) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    return 0;
}

}  // namespace

// ---- item 11: promiscuous mapping

int qk_pvlan_mapping_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    if (qk_pvlan_port_args(fn, ltl, !p && !i && !n) != 0)
        return -1;
    // A call that names just a network passes the argument check but gives qk_pvlan_choose nothing
    // to pick, so it ends here with -1.
    const qk_prof_intf_cfg *c = qk_pvlan_choose(p, i, QK_CFG_PVLAN_MAPPING);
    if (!c) {
        BD_LOG(QKDEBUG_ERROR, "%s: Invalid Type \n", fn);
        return -1;
    }
    // Zero stands for no primary. Refusing it keeps the secondaries from being created without
    // their primary.
    if (!c->pvlan_prom_primary) {
        BD_LOG(QKDEBUG_ERROR, "%s:  primary_vlan %d secondary_vlans is NULL\n", fn, (int)c->pvlan_prom_primary);
        return -1;
    }
    bmp4096 set;
    mapping_vlans(c, &set);
    qk_create_vlan_on_dp(&set);
    return 0;
}

// The set is rebuilt from the configuration, not remembered from the attach, so the records passed
// in must still hold the mapping that was attached. With no mapping configured the set is empty,
// nothing is released and the call succeeds, where the attach would fail.
int qk_pvlan_mapping_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    if (qk_pvlan_port_args(fn, ltl, !p && !i && !n) != 0)
        return -1;
    bmp4096 set;
    mapping_vlans(qk_pvlan_choose(p, i, QK_CFG_PVLAN_MAPPING), &set);
    qk_pvlan_release_set(fn, &set);
    return 0;
}

// Sorts the item into new, gone, absent on both sides or present on both sides, and compares
// values just in the last case. `o` describes the stored record and may be read only once
// have_prev is known to be true.
int qk_pvlan_mapping_changed(uint32_t oid_type, void *stored, qk_cfg_holder *h)
{
    const char *fn = __func__;
    qk_pvlan_view n, o;
    if (qk_pvlan_check_holder(fn, oid_type, h, &n) != 0)
        return -1;
    constexpr uint32_t item = QK_CFG_PVLAN_MAPPING;
    bmp4096 add;
    mapping_vlans(n.c, &add);
    bool have_prev = qk_pvlan_view_of(oid_type, stored, &o);
    if (!have_prev || (n.present[item] && !o.present[item])) {
        n.change[item] = QK_CFG_OPER_ADD;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &add);
        return 0;
    }
    if (!n.present[item] && !o.present[item])
        return 0;
    // The old mapping's VLANs the new record no longer uses, its primary
    // included: a primary still used elsewhere keeps its reference.
    bmp4096 drop;
    mapping_vlans(o.c, &drop);
    qk_pvlan_drop_in_use(oid_type, h, &drop);
    if (!n.present[item]) {
        n.change[item] = QK_CFG_OPER_DEL;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_DEL, &drop);
        return 0;
    }
    // Both sets are rebuilt through qk_pvlan_set_of, so the comparison below ignores a stray bit
    // for VLAN 0 or 4095 in either record.
    bmp4096 nbs, obs;
    qk_pvlan_set_of(&n.c->pvlan_prom_secondaries, &nbs);
    qk_pvlan_set_of(&o.c->pvlan_prom_secondaries, &obs);
    const bmp4096 *nb = &nbs, *ob = &obs;
    bool same_set = memcmp(nb, ob, sizeof *nb) == 0;
    if (n.c->pvlan_prom_primary == o.c->pvlan_prom_primary) {
        if (same_set) {
            BD_LOG(QKDEBUG_DEBUG, "%s: no change\n", fn);
            return 0;
        }
        n.change[item] = QK_CFG_OPER_ADD;
        // With the same primary just the difference in secondaries moves. Going from 100 with
        // {101, 102} to 100 with {102, 103}, 101 loses its reference unless another item uses it
        // and 103 gains one, while 100 and 102 are not touched.
        diff_refs(fn, oid_type, h, n.id, QK_VLAN_REF_DEL, ob, nb);
        diff_refs(fn, oid_type, h, n.id, QK_VLAN_REF_ADD, nb, ob);
        return 0;
    }
    n.change[item] = QK_CFG_OPER_ADD;
    // A new primary works on the whole sets, since the primary is part of them. Going from 100
    // with {101} to 200 with {101}, references are added for 101 and 200, and 100 is given up
    // unless it is still in use.
    qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_DEL, &drop);
    qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &add);
    return 0;
}

int qk_pvlan_mapping_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = __func__;
    qk_pvlan_view s, n;
    if (int rc = qk_pvlan_copy_views(fn, oid_type, stored, scratch, &s, &n))
        return rc < 0 ? -1 : 0;
    // The mark left by the change check decides, not a fresh comparison. A value other than add or
    // delete leaves the stored item as it is.
    uint8_t op = n.change[QK_CFG_PVLAN_MAPPING];
    if (op == QK_CFG_OPER_ADD) {
        memcpy(&s.c->pvlan_prom_secondaries, &n.c->pvlan_prom_secondaries, sizeof s.c->pvlan_prom_secondaries);
        s.c->pvlan_prom_primary = n.c->pvlan_prom_primary;
    } else if (op == QK_CFG_OPER_DEL) {
        s.c->pvlan_prom_primary = 0;
        memset(&s.c->pvlan_prom_secondaries, 0, sizeof s.c->pvlan_prom_secondaries);
        // The memset also wiped the size word, and a set without that word is not well formed.
        // Restoring it leaves a proper empty set.
        s.c->pvlan_prom_secondaries.size = bmp4096_bytes;
    }
    return 0;
}

int qk_copy_pvlan_mapping(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    qk_pvlan_view v;
    if (bad_dp_args(__func__, oid_type, dp, record, &v) != 0)
        return -1;
    dp->primary_vlan = v.c->pvlan_prom_primary;
    // The length is that of the download field, so the record's set must be at least as large.
    memcpy(dp->pvlan_bitmap, &v.c->pvlan_prom_secondaries, sizeof dp->pvlan_bitmap);
    return 0;
}

// ---- item 8: trunk allowed VLANs

int qk_pvlan_trunk_allowed_vlans_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    if (qk_pvlan_port_args(fn, ltl, !p && !i && !n) != 0)
        return -1;
    const qk_prof_intf_cfg *c = qk_pvlan_choose(p, i, QK_CFG_PVLAN_TRUNK_ALLOWED);
    // Unlike in the promiscuous mapping, a missing configuration is logged but does not fail the
    // attach.
    if (!c || !c->pvlan_allowed) {
        BD_LOG(QKDEBUG_ERROR, "%s: allowed_vlans is NULL\n", fn);
        return 0;
    }
    bmp4096 set;
    qk_pvlan_set_of(c->pvlan_allowed, &set);
    qk_create_vlan_on_dp(&set);
    return 0;
}

int qk_pvlan_trunk_allowed_vlans_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    if (qk_pvlan_port_args(fn, ltl, !p && !i && !n) != 0)
        return -1;
    // The set the attach created, whether or not the port is in a network.
    const qk_prof_intf_cfg *c = qk_pvlan_choose(p, i, QK_CFG_PVLAN_TRUNK_ALLOWED);
    if (!c || !c->pvlan_allowed) {
        BD_LOG(QKDEBUG_DEBUG, "%s: allowed vlans NULL\n", fn);
        return 0;
    }
    bmp4096 set;
    qk_pvlan_set_of(c->pvlan_allowed, &set);
    qk_pvlan_release_set(fn, &set);
    return 0;
}

int qk_is_pvlan_trunk_allowed_vlans_changed(uint32_t oid_type, void *stored, qk_cfg_holder *h)
{
    const char *fn = __func__;
    // The kind is tested here just for a non-null holder; a null one is left to
    // qk_pvlan_check_holder.
    if (h && oid_type == CDM_OID_TYPE_NETWORK) {
        BD_LOG(QKDEBUG_ERROR, "%s: config NULL\n", fn);
        return -1;
    }
    qk_pvlan_view n, o;
    if (qk_pvlan_check_holder(fn, oid_type, h, &n) != 0)
        return -1;
    constexpr uint32_t item = QK_CFG_PVLAN_TRUNK_ALLOWED;
    qk_cfg_vlan_bmp_t *nb = n.c->pvlan_allowed;
    bool have_prev = qk_pvlan_view_of(oid_type, stored, &o);
    if (!have_prev || (n.present[item] && !o.present[item])) {
        n.change[item] = QK_CFG_OPER_ADD;
        // A record can configure the item and hold no set, so the pointer is tested before it is
        // read.
        if (nb) {
            bmp4096 ns;
            qk_pvlan_set_of(nb, &ns);
            qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &ns);
        }
        return 0;
    }
    if (!n.present[item] && !o.present[item])
        return 0;
    qk_cfg_vlan_bmp_t *ob = o.c->pvlan_allowed;
    if (!n.present[item]) {
        n.change[item] = QK_CFG_OPER_DEL;
        if (ob) {
            bmp4096 drop;
            qk_pvlan_set_of(ob, &drop);
            // VLANs that other items of the record still use must keep their reference, for
            // example one that is also a secondary in the trunk mapping.
            qk_pvlan_drop_in_use(oid_type, h, &drop);
            qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_DEL, &drop);
        }
        return 0;
    }
    // This compares the raw sets, size word and bits outside 1-4094 included, while the references
    // use the cleaned ones. Sets that differ in bit 4095 alone are marked as an add and move no
    // reference.
    if (nb && ob && memcmp(nb, ob, sizeof *nb) != 0) {
        n.change[item] = QK_CFG_OPER_ADD;
        bmp4096 ns, os;
        qk_pvlan_set_of(nb, &ns);
        qk_pvlan_set_of(ob, &os);
        // The two differences have no VLAN in common, so none is both removed and added. Going
        // from {10, 20} to {20, 30}, 10 goes, 30 comes and 20 is left alone.
        diff_refs(fn, oid_type, h, n.id, QK_VLAN_REF_DEL, &os, &ns);
        diff_refs(fn, oid_type, h, n.id, QK_VLAN_REF_ADD, &ns, &os);
    } else {
        BD_LOG(QKDEBUG_DEBUG, "%s: no change in allowed vlan\n", fn);
    }
    return 0;
}

int qk_pvlan_trunk_allowed_vlans_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = __func__;
    qk_pvlan_view s, n;
    if (int rc = qk_pvlan_copy_views(fn, oid_type, stored, scratch, &s, &n))
        return rc < 0 ? -1 : 0;
    uint8_t op = n.change[QK_CFG_PVLAN_TRUNK_ALLOWED];
    if (op == QK_CFG_OPER_ADD) {
        if (!n.c->pvlan_allowed) {
            BD_LOG(QKDEBUG_ERROR, "%s: allowed_vlans is NULL\n", fn);
            return -1;
        }
        // The set is allocated on the first add and overwritten on later ones. The stored record
        // gets its own copy rather than the scratch pointer, so freeing one leaves the other
        // intact.
        if (!s.c->pvlan_allowed) {
            s.c->pvlan_allowed =
                static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
            if (!s.c->pvlan_allowed) {
                BD_LOG(QKDEBUG_ERROR, "%s: pvlan trunk allowed_vlans alloc failed\n", fn);
                return -1;
            }
        }
        memcpy(s.c->pvlan_allowed, n.c->pvlan_allowed, sizeof(qk_cfg_vlan_bmp_t));
    } else if (op == QK_CFG_OPER_DEL) {
        if (s.c->pvlan_allowed)
            qk_heap_free(qk_agent_heap, s.c->pvlan_allowed);
        // The pointer must be cleared after the free: a later add tests it to decide whether to
        // allocate, and a second delete would otherwise free the same set again.
        s.c->pvlan_allowed = nullptr;
    }
    return 0;
}

int qk_copy_pvlan_trunk_allowed_vlans(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = __func__;
    // A network record succeeds with the download structure untouched; a missing argument still
    // reaches the check below and fails.
    if (oid_type == CDM_OID_TYPE_NETWORK && dp && record)
        return 0;
    qk_pvlan_view v;
    if (bad_dp_args(fn, oid_type, dp, record, &v) != 0)
        return -1;
    // Without a set the call succeeds and dp->pvlan_bitmap keeps what it held before.
    if (!v.c->pvlan_allowed) {
        BD_LOG(QKDEBUG_DEBUG, oid_type == CDM_OID_TYPE_PROFILE ? "%s: pvlan trunk allowed vlans null 1\n"
                                                               : "%s: pvlan trunk allowed vlans null 2\n",
               fn);
        return 0;
    }
    memcpy(dp->pvlan_bitmap, v.c->pvlan_allowed, sizeof dp->pvlan_bitmap);
    return 0;
}

// ---- item 7: promiscuous trunk mapping

int qk_pvlan_trunk_mapping_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    if (qk_pvlan_port_args(fn, ltl, !p && !i && !n) != 0)
        return -1;
    const qk_prof_intf_cfg *c = qk_pvlan_choose(p, i, QK_CFG_PVLAN_TRUNK_MAPPING);
    if (!c || !c->pvlan_trunk_map) {
        BD_LOG(QKDEBUG_ERROR, "%s: pvlan_promis_trunk_table is NULL\n", fn);
        return 0;
    }
    bmp4096 set;
    // The attach is the one caller that has the pairs traced; the detach and the change check pass
    // false.
    map_vlans(fn, c->pvlan_trunk_map, &set, true);
    qk_create_vlan_on_dp(&set);
    return 0;
}

int qk_pvlan_trunk_mapping_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    if (qk_pvlan_port_args(fn, ltl, !p && !i && !n) != 0)
        return -1;
    // Stricter than the attach: a call with just a network fails here, where the attach logs and
    // returns 0.
    if (!p && !i) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type\n", fn);
        return -1;
    }
    const qk_prof_intf_cfg *c = qk_pvlan_choose(p, i, QK_CFG_PVLAN_TRUNK_MAPPING);
    // The chosen pointer leads into one of the two records, so comparing it with the interface's
    // own fields tells which one supplied the values. `i` is tested first because it may be null.
    if (c)
        BD_LOG(QKDEBUG_DEBUG, i && c == &i->cfg ? "%s:interface\n" : "%s: profile \n", fn);
    if (!c || !c->pvlan_trunk_map) {
        BD_LOG(QKDEBUG_ERROR, "%s: pvlan_promis_trunk_table is NULL\n", fn);
        return 0;
    }
    bmp4096 set;
    map_vlans(fn, c->pvlan_trunk_map, &set, false);
    qk_pvlan_release_set(fn, &set);
    return 0;
}

int qk_is_pvlan_trunk_mapping_changed(uint32_t oid_type, void *stored, qk_cfg_holder *h)
{
    const char *fn = __func__;
    qk_pvlan_view n, o;
    if (qk_pvlan_check_holder(fn, oid_type, h, &n) != 0)
        return -1;
    constexpr uint32_t item = QK_CFG_PVLAN_TRUNK_MAPPING;
    bool have_prev = qk_pvlan_view_of(oid_type, stored, &o);
    bmp4096 ov, nv;
    // `o` may not be read without a stored record, so null takes the place of its table and
    // map_vlans turns that into an empty set.
    map_vlans(fn, have_prev ? o.c->pvlan_trunk_map : nullptr, &ov, false);
    map_vlans(fn, n.c->pvlan_trunk_map, &nv, false);
    if (!have_prev || (n.present[item] && !o.present[item])) {
        n.change[item] = QK_CFG_OPER_ADD;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &nv);
        return 0;
    }
    if (!n.present[item] && !o.present[item])
        return 0;
    if (!n.present[item]) {
        n.change[item] = QK_CFG_OPER_DEL;
        qk_pvlan_drop_in_use(oid_type, h, &ov);
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_DEL, &ov);
        return 0;
    }
    // A record whose table could not be allocated counts as a change.
    const uint16_t *nt = n.c->pvlan_trunk_map, *ot = o.c->pvlan_trunk_map;
    // The tables are compared and not the VLAN sets, because the sets can be equal while the
    // mapping differs. If 101 moves from 100 to 200 and 201 from 200 to 100, both sets are {100,
    // 101, 200, 201}: the item is marked as changed and no reference moves.
    if (nt && ot && memcmp(nt, ot, MAP_BYTES) == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: no change in mappings\n", fn);
        return 0;
    }
    n.change[item] = QK_CFG_OPER_ADD;
    // References follow VLANs, not pairs. When 101 moves from primary 100 to primary 200, the old
    // set is {100, 101} and the new one {101, 200}: 100 is given up unless still in use, 200 is
    // added and 101 keeps its reference.
    diff_refs(fn, oid_type, h, n.id, QK_VLAN_REF_DEL, &ov, &nv);
    diff_refs(fn, oid_type, h, n.id, QK_VLAN_REF_ADD, &nv, &ov);
    return 0;
}

int qk_pvlan_trunk_mapping_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = __func__;
    qk_pvlan_view s, n;
    if (int rc = qk_pvlan_copy_views(fn, oid_type, stored, scratch, &s, &n))
        return rc < 0 ? -1 : 0;
    uint8_t op = n.change[QK_CFG_PVLAN_TRUNK_MAPPING];
    if (op == QK_CFG_OPER_ADD) {
        if (!n.c->pvlan_trunk_map) {
            BD_LOG(QKDEBUG_ERROR, "%s: pvlan_promis_trunk_table is NULL\n", fn);
            return -1;
        }
        if (!s.c->pvlan_trunk_map) {
            s.c->pvlan_trunk_map = static_cast<uint16_t *>(qk_heap_alloc(qk_agent_heap, MAP_BYTES));
            if (!s.c->pvlan_trunk_map) {
                BD_LOG(QKDEBUG_ERROR, "%s: pvlan_promis_trunk_table alloc failed\n", fn);
                return -1;
            }
        }
        // The table is replaced whole, so a secondary that the new record no longer maps is
        // cleared here too.
        memcpy(s.c->pvlan_trunk_map, n.c->pvlan_trunk_map, MAP_BYTES);
    } else if (op == QK_CFG_OPER_DEL) {
        if (s.c->pvlan_trunk_map)
            qk_heap_free(qk_agent_heap, s.c->pvlan_trunk_map);
        s.c->pvlan_trunk_map = nullptr;
    }
    return 0;
}

int qk_copy_pvlan_trunk_mapping(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = __func__;
    qk_pvlan_view v;
    if (bad_dp_args(fn, oid_type, dp, record, &v) != 0)
        return -1;
    if (!v.c->pvlan_trunk_map) {
        BD_LOG(QKDEBUG_DEBUG, "%s: pvlan_promis_trunk_table is null \n", fn);
        return 0;
    }
    // The download field sets the length, so MAP_BYTES must not be smaller than that field.
    memcpy(dp->pvlan_promis_trunk_table, v.c->pvlan_trunk_map, sizeof dp->pvlan_promis_trunk_table);
    return 0;
}
