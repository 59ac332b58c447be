// The port private-VLAN host association (item 10) and trunk native VLAN
// (item 9) of profiles and interface overrides: their change checks move
// the records' VLAN references, their copies keep the stored and download
// records, and a port's attach and detach create and release the VLANs.
// Attach and detach choose the record alike (the one that configures the
// item), so that a detach releases what its attach created.

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "qk_pvlan_items.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"

// Lets the item code treat profiles and interfaces alike. The view points into the record, so
// writing through it changes the record, and it must not outlive it. The cast is unchecked:
// oid_type has to match what record really is. On false the view is not filled in.
bool qk_pvlan_view_of(uint32_t oid_type, void *record, qk_pvlan_view *v)
{
    if (!record)
        return false;
    if (oid_type == CDM_OID_TYPE_PROFILE) {
        auto *p = static_cast<qk_profile_cfg *>(record);
        *v = {&p->pp_id, p->present, p->config_change, &p->cfg};
    } else if (oid_type == CDM_OID_TYPE_INTF) {
        auto *i = static_cast<qk_interface_cfg *>(record);
        *v = {&i->if_index, i->present, i->config_change, &i->cfg};
    } else {
        return false;
    }
    return true;
}

// The interface override wins over the profile, item by item: an interface without the item falls
// back to the profile that has it. Null means that neither configures it. The result points into
// the chosen record.
const qk_prof_intf_cfg *qk_pvlan_choose(qk_profile_cfg *p, qk_interface_cfg *i, uint32_t item)
{
    if (i && i->present[item])
        return &i->cfg;
    if (p && p->present[item])
        return &p->cfg;
    return nullptr;
}

// Checks the new record and opens the view n on it. As the type is tested first, a failing view
// can only mean that the holder has no record.
int qk_pvlan_check_holder(const char *fn, uint32_t oid_type, qk_cfg_holder *h, qk_pvlan_view *n)
{
    if (!h) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return -1;
    }
    if (oid_type != CDM_OID_TYPE_PROFILE && oid_type != CDM_OID_TYPE_INTF) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    if (!qk_pvlan_view_of(oid_type, h->cfg, n)) {
        BD_LOG(QKDEBUG_ERROR, oid_type == CDM_OID_TYPE_PROFILE ? "%s: curr prof NULL\n" : "%s: curr intf NULL\n", fn);
        return -1;
    }
    return 0;
}

// Shared opening of the port handlers. The caller decides which records count and passes none as
// true if it got none of them.
int qk_pvlan_port_args(const char *fn, uint32_t ltl, bool none)
{
    BD_LOG(QKDEBUG_DEBUG, "%s: ltl %d\n", fn, (int)ltl);
    if (none) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args.\n", fn);
        return -1;
    }
    return 0;
}

// Has three results: -1 for a null record, 1 for an object type without a view, 0 with both views
// filled. The two copy functions answer the 1 differently, so it must stay distinct from -1.
int qk_pvlan_copy_views(const char *fn, uint32_t oid_type, void *stored, void *scratch, qk_pvlan_view *s,
                        qk_pvlan_view *n)
{
    if (!stored || !scratch) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", fn);
        return -1;
    }
    if (!qk_pvlan_view_of(oid_type, stored, s) || !qk_pvlan_view_of(oid_type, scratch, n))
        return 1;
    return 0;
}

// Ids outside the valid range are dropped silently, so an unset field of 0 does not end up in a
// set.
void qk_pvlan_add_vlan(bmp4096 *set, uint32_t vlan)
{
    if (qk_pvlan_vlan_ok(vlan))
        bmp4096_set_bit(set, (int)vlan);
}

// Converts a configuration bitmap whose bits run from the high end of each byte. VLAN 10 is in
// byte 1 under mask 0x80 >> 2, which is 0x20. VLANs 0 and 4095 are filtered out on the way.
void qk_pvlan_set_of(const qk_cfg_vlan_bmp_t *b, bmp4096 *set)
{
    bmp4096_init(set);
    // A missing bitmap or one of another size gives an empty set, which is why the set is
    // initialised before this test.
    if (!b || b->size != bmp4096_bytes)
        return;
    for (uint32_t v = 0; v < 4096; v++)
        if (b->bits[v / 8] & (0x80 >> (v % 8)))
            qk_pvlan_add_vlan(set, v);
}

bool qk_pvlan_empty(const bmp4096 *set) { return bmp4096_first_bit(set) == ~0u; }

// Thins out a set of old VLANs before their references are removed: those that qk_is_vlan_in_use
// reports for the new record in h stay referenced. Clearing the current bit does not disturb the
// walk, as the next search starts after it.
void qk_pvlan_drop_in_use(uint32_t oid_type, qk_cfg_holder *h, bmp4096 *set)
{
    uint32_t now = qk_cpm_now();
    for (uint32_t v = bmp4096_first_bit(set); v != ~0u; v = bmp4096_next_bit(set, (int)v)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        if (qk_is_vlan_in_use(oid_type, h, v))
            bmp4096_clear_bit(set, (int)v);
    }
}

// An empty set is not passed on, so callers need not test for it.
void qk_pvlan_refs(uint32_t oid_type, const uint32_t *id, uint32_t op, const bmp4096 *set)
{
    if (!qk_pvlan_empty(set))
        qk_update_pp_if_id_vlan((uint8_t)oid_type, id, op, set);
}

// Each VLAN is judged by itself; one that has to stay does not hold back the others.
void qk_pvlan_release_set(const char *fn, const bmp4096 *set)
{
    uint32_t now = qk_cpm_now();
    for (uint32_t v = bmp4096_first_bit(set); v != ~0u; v = bmp4096_next_bit(set, (int)v)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        qk_pvlan_release_vlan(fn, v);
    }
}

// Deletes a VLAN from the data path only if it was created there, is not in use and belongs to no
// operational pair. Being kept is a normal outcome, so nothing is returned.
void qk_pvlan_release_vlan(const char *fn, uint32_t vlan)
{
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: VLAN %d entry not found\n", fn, (int)vlan);
        return;
    }
    if (!(v->flags & QK_VLAN_ON_DP)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d not created on DP\n", fn, (int)vlan);
        return;
    }
    if (qk_vlan_is_used(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d in use, not deleting from DP\n", fn, (int)vlan);
        return;
    }
    // Without this test a port that detaches could take away a VLAN that an operational pair still
    // needs, even though no other use is left.
    if (qk_is_pvlan_assoc_operational(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d associated with PVLAN so not deleting\n", fn, (int)vlan);
        return;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: deleting vlan %d from DP\n", fn, (int)vlan);
    qk_delete_vlan_on_dp(v);
}

namespace {

// Initialises the set in every case, so callers may pass a fresh one. Without a record, or with
// both ids unset, it stays empty.
void host_pair(const qk_prof_intf_cfg *c, bmp4096 *set)
{
    bmp4096_init(set);
    if (c) {
        qk_pvlan_add_vlan(set, c->pvlan_primary);
        qk_pvlan_add_vlan(set, c->pvlan_secondary);
    }
}

// The opening of a copy into the download record.
int dp_view(const char *fn, uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record, qk_pvlan_view *v)
{
    if (oid_type != CDM_OID_TYPE_PROFILE && oid_type != CDM_OID_TYPE_INTF) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    // The type has been checked above, so the view fails here only for a null record.
    if (!dp || !qk_pvlan_view_of(oid_type, record, v)) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return -1;
    }
    return 0;
}

}  // namespace

// ---- item 10: host association

int qk_pvlan_host_assoc_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    // A network alone passes this check. With neither profile nor interface no record is chosen,
    // and the handler ends with an empty set and returns 0.
    if (qk_pvlan_port_args(fn, ltl, !p && !i && !n) != 0)
        return -1;
    bmp4096 set;
    host_pair(qk_pvlan_choose(p, i, QK_CFG_PVLAN_HOST_ASSOC), &set);
    qk_create_vlan_on_dp(&set);
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Picks its record with the same call as attach and therefore arrives at the same pair, provided
// the records have not changed in between. Each VLAN is then released only if nothing else holds
// it.
int qk_pvlan_host_assoc_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    if (qk_pvlan_port_args(fn, ltl, !p && !i) != 0)
        return -1;
    bmp4096 set;
    host_pair(qk_pvlan_choose(p, i, QK_CFG_PVLAN_HOST_ASSOC), &set);
    qk_pvlan_release_set(fn, &set);
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Compares the new record in h with the stored one, notes the operation in the new record's change
// array and moves the VLAN references to match. The copy function acts on that note, so this check
// has to run before it.
int qk_pvlan_host_assoc_changed(uint32_t oid_type, void *stored, qk_cfg_holder *h)
{
    const char *fn = __func__;
    qk_pvlan_view n, o;
    if (qk_pvlan_check_holder(fn, oid_type, h, &n) != 0)
        return -1;
    BD_LOG(QKDEBUG_DEBUG, "%s:\n", fn);
    constexpr uint32_t item = QK_CFG_PVLAN_HOST_ASSOC;
    bmp4096 add, drop;
    host_pair(n.c, &add);
    // No stored record means everything is new, so there are no old references to remove.
    if (!qk_pvlan_view_of(oid_type, stored, &o)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: first time pvlan host assoc configured\n", fn);
        n.change[item] = QK_CFG_OPER_ADD;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &add);
        return 0;
    }
    // The item is in neither record; the change array is left alone.
    if (!n.present[item] && !o.present[item])
        return 0;
    host_pair(o.c, &drop);
    // In a move from 10/20 to 10/30, VLAN 10 leaves the drop set if the new record is reported to
    // use it, and only 20 loses its reference.
    qk_pvlan_drop_in_use(oid_type, h, &drop);
    if (n.present[item] && !o.present[item]) {
        n.change[item] = QK_CFG_OPER_ADD;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &add);
    } else if (!n.present[item]) {
        n.change[item] = QK_CFG_OPER_DEL;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_DEL, &drop);
    } else if (n.c->pvlan_primary == o.c->pvlan_primary && n.c->pvlan_secondary == o.c->pvlan_secondary) {
        BD_LOG(QKDEBUG_DEBUG, "%s: no change in mapping vlan\n", fn);
    } else {
        // A changed pair is noted as an add, because the copy overwrites both ids anyway.
        // References are removed before they are added: a VLAN in both sets ends up referenced,
        // while the other order would lose it.
        n.change[item] = QK_CFG_OPER_ADD;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_DEL, &drop);
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &add);
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Carries the noted operation into the stored record. An add takes both ids from the scratch
// record, a delete sets both to 0, and any other value is logged and changes nothing.
int qk_pvlan_host_assoc_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = __func__;
    qk_pvlan_view s, n;
    // An object type without a view is logged and still returns 0; only a null record gives -1.
    if (int rc = qk_pvlan_copy_views(fn, oid_type, stored, scratch, &s, &n)) {
        if (rc < 0)
            return -1;
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cfg_change oper %d\n", fn, 0);
        return 0;
    }
    uint8_t op = n.change[QK_CFG_PVLAN_HOST_ASSOC];
    if (op == QK_CFG_OPER_ADD) {
        s.c->pvlan_primary = n.c->pvlan_primary;
        s.c->pvlan_secondary = n.c->pvlan_secondary;
    } else if (op == QK_CFG_OPER_DEL) {
        // An id of 0 is dropped by qk_pvlan_add_vlan, so a later look at this record finds no
        // pair.
        s.c->pvlan_primary = 0;
        s.c->pvlan_secondary = 0;
    } else {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cfg_change oper %d\n", fn, (int)op);
    }
    return 0;
}

// Copies the ids as they stand, without a range check, so an unset pair reaches the download
// record as 0/0.
int qk_copy_pvlan_host_assoc(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    qk_pvlan_view v;
    if (dp_view(__func__, oid_type, dp, record, &v) != 0)
        return -1;
    dp->primary_vlan = v.c->pvlan_primary;
    dp->secondary_vlan = v.c->pvlan_secondary;
    return 0;
}

// ---- item 9: trunk native VLAN

int qk_pvlan_trunk_nvlan_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    // Unlike the host association's attach, a network alone is not enough here.
    if (qk_pvlan_port_args(fn, ltl, !p && !i) != 0)
        return -1;
    const qk_prof_intf_cfg *c = qk_pvlan_choose(p, i, QK_CFG_PVLAN_TRUNK_NATIVE);
    bmp4096 set;
    bmp4096_init(&set);
    if (c)
        qk_pvlan_add_vlan(&set, c->pvlan_native);
    qk_create_vlan_on_dp(&set);
    return 0;
}

// Applies the same tests in the same order as qk_pvlan_release_vlan, but with log lines that name
// the native VLAN.
int qk_pvlan_trunk_nvlan_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    if (qk_pvlan_port_args(fn, ltl, !p && !i) != 0)
        return -1;
    const qk_prof_intf_cfg *c = qk_pvlan_choose(p, i, QK_CFG_PVLAN_TRUNK_NATIVE);
    // Attach creates nothing for an item that is not configured or an invalid id, so there is
    // nothing to release.
    if (!c || !qk_pvlan_vlan_ok(c->pvlan_native))
        return 0;
    uint32_t vlan = c->pvlan_native;
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: PVLAN native VLAN %d entry not found\n", fn, (int)vlan);
    } else if (!(v->flags & QK_VLAN_ON_DP)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: pvlan trunk native vlan %d not created on DP\n", fn, (int)vlan);
    } else if (qk_vlan_is_used(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: pvlan trunk native vlan %d in use, not deleting from DP\n", fn, (int)vlan);
    } else if (qk_is_pvlan_assoc_operational(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d associated with PVLAN so not deleting\n", fn, (int)vlan);
    } else {
        BD_LOG(QKDEBUG_DEBUG, "%s: deleting pvlan trunk native vlan %d from DP\n", fn, (int)vlan);
        qk_delete_vlan_on_dp(v);
    }
    return 0;
}

// Works like the host association's check with a single VLAN: a native VLAN changed from 5 to 6
// drops the reference to 5, unless the new record still uses it, and adds one to 6.
int qk_is_pvlan_trunk_nvlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *h)
{
    const char *fn = __func__;
    qk_pvlan_view n, o;
    if (qk_pvlan_check_holder(fn, oid_type, h, &n) != 0)
        return -1;
    constexpr uint32_t item = QK_CFG_PVLAN_TRUNK_NATIVE;
    bmp4096 add, drop;
    bmp4096_init(&add);
    bmp4096_init(&drop);
    qk_pvlan_add_vlan(&add, n.c->pvlan_native);
    if (!qk_pvlan_view_of(oid_type, stored, &o)) {
        n.change[item] = QK_CFG_OPER_ADD;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &add);
        return 0;
    }
    // With the item in neither record, no operation is noted and no reference moves.
    if (!n.present[item] && !o.present[item])
        return 0;
    qk_pvlan_add_vlan(&drop, o.c->pvlan_native);
    qk_pvlan_drop_in_use(oid_type, h, &drop);
    if (n.present[item] && !o.present[item]) {
        n.change[item] = QK_CFG_OPER_ADD;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &add);
    } else if (!n.present[item]) {
        n.change[item] = QK_CFG_OPER_DEL;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_DEL, &drop);
    } else if (n.c->pvlan_native == o.c->pvlan_native) {
        BD_LOG(QKDEBUG_DEBUG, "%s: no change in native vlan\n", fn);
    } else {
        // As with the host pair, a new value is an add, and the old reference goes before the new
        // one comes.
        n.change[item] = QK_CFG_OPER_ADD;
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_DEL, &drop);
        qk_pvlan_refs(oid_type, n.id, QK_VLAN_REF_ADD, &add);
    }
    return 0;
}

// Acts on the operation noted by qk_is_pvlan_trunk_nvlan_changed. Here an object type without a
// view is an error and returns -1, where the host association's copy returns 0.
int qk_pvlan_trunk_nvlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = __func__;
    qk_pvlan_view s, n;
    if (int rc = qk_pvlan_copy_views(fn, oid_type, stored, scratch, &s, &n)) {
        if (rc > 0)
            BD_LOG(QKDEBUG_ERROR, "%s: cfg is NULL\n", fn);
        return -1;
    }
    uint8_t op = n.change[QK_CFG_PVLAN_TRUNK_NATIVE];
    // A delete puts the native VLAN back to 1, not 0. Since 1 is a valid id, the stored record
    // still names a VLAN afterwards, and the present flag has to tell whether the item is
    // configured.
    if (op == QK_CFG_OPER_ADD)
        s.c->pvlan_native = n.c->pvlan_native;
    else if (op == QK_CFG_OPER_DEL)
        s.c->pvlan_native = 1;
    else
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cfg_change oper %d\n", fn, (int)op);
    return 0;
}

// Hands the native VLAN to the download record unchecked, including the 1 that a delete leaves
// behind.
int qk_copy_pvlan_trunk_nvlan(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    qk_pvlan_view v;
    if (dp_view(__func__, oid_type, dp, record, &v) != 0)
        return -1;
    dp->pvlan_native_vlan = v.c->pvlan_native;
    return 0;
}
