// The private-VLAN switchport item of a profile or interface (SAP 180,
// selected by TLV 1) into the record being built: the promiscuous trunk
// mapping, the trunk allowed VLANs, the trunk native VLAN, the host
// association and the promiscuous mapping. VLANs outside 1-4094 are left
// out of sets and refuse a single-VLAN item.
#include <cstring>
#include <initializer_list>

#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"
#include "codec/pvlan_msgs.h"
#include "qk_bd_tlv.h"

namespace {

// Turns one switchport message into fields of the record being built. The entry function reads the
// command key, picks the profile's or interface's fields, checks the raw VLAN set, has the message
// decoded and hands the result to apply(), which writes one item and names it in holder->cfg_type.
// The promiscuous trunk mapping edits the table already in the record, using temporary groups per
// primary to find what changed, while the other items overwrite their fields. A return of -1
// refuses the object; an item that does not fit the trunk mode is logged, leaves cfg_type alone
// and returns 0.
constexpr const char *FN = "qk_parse_prof_intf_pvlan_cfg";
constexpr uint16_t CMD_KEY_TLV = 1, VLANS_TLV = 4;

// The message's set without the numbers no VLAN has (0 and 4095).
void valid_vlans(const bmp4096 *in, bmp4096 *out)
{
    bmp4096_init(out);
    bmp4096_copy(out, in);
    // A 4096-bit set has bits 0 to 4095, so these two are the only ones outside 1-4094.
    for (int v : {0, 4095})
        if (bmp4096_is_bit_set(out, v)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid vlan %d left out\n", FN, v);
            bmp4096_clear_bit(out, v);
        }
}

void log_vlans(const char *format, const bmp4096 *b)
{
    // The set is traced in pieces of up to 128 characters. A restart of 1 begins at the start of
    // the set, and 0 goes on after the last piece until `done` is set.
    char text[129];
    int done = 0, restart = 1;
    while (!done) {
        text[0] = 0;
        bmp4096_snprintf(b, text, sizeof text, restart, &done);
        restart = 0;
        BD_LOG(QKDEBUG_DEBUG, format, FN, text);
        // An empty piece ends the loop too, so it cannot spin if `done` stays 0 with nothing left
        // to print.
        if (!text[0])
            break;
    }
}

// A set that already exists is handed back with its contents, and a new one starts zeroed. Null
// means the allocation failed, which has then been logged.
qk_cfg_vlan_bmp_t *alloc_set(qk_cfg_vlan_bmp_t **set)
{
    if (!*set) {
        *set = static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
        if (*set)
            memset(*set, 0, sizeof **set);
    }
    if (!*set)
        BD_LOG(QKDEBUG_ERROR, "%s: alloc failed \n", FN);
    return *set;
}

// The secondaries that one primary of a trunk mapping table maps.
struct map_group {
    uint32_t primary;
    bmp4096 secondaries;
};
// A node of the temporary list of groups: the list entry and its pointer.
constexpr uint32_t MAP_GROUP_NODE = QK_INT32_LIST_ENTRY_SIZE + sizeof(map_group *);

// The list holds pointers, so a bit set through the result changes the group itself and not a
// copy. The result is null when the primary has no group.
map_group *group_of(qk_int32_list_t *groups, uint32_t primary)
{
    map_group *g = nullptr;
    if (qk_int32_list_find(groups, primary) == 1)
        qk_int32_list_get_data(groups, primary, &g);
    return g;
}

// Groups the table's mappings by primary; -1 when a group cannot be had.
int group_table(const uint16_t *t, qk_int32_list_t *groups, uint32_t *now)
{
    // With t[101] = 100, t[102] = 100 and t[201] = 200 this gives group 100 with {101, 102} and
    // group 200 with {201}.
    for (uint32_t v = QK_VLAN_MIN; v <= QK_VLAN_MAX; v++) {
        qk_demux_check_n_send_cpm_heartbeat(now);
        if (!t[v])
            continue;
        map_group *g = group_of(groups, t[v]);
        if (!g) {
            g = static_cast<map_group *>(qk_heap_alloc(qk_agent_heap, sizeof *g));
            if (!g) {
                BD_LOG(QKDEBUG_ERROR, "%s: Alloc Failed for entry\n", FN);
                // The groups made so far stay in the list; promis_trunk_map frees them on this
                // path as well.
                return -1;
            }
            g->primary = t[v];
            bmp4096_init(&g->secondaries);
            if (qk_int32_list_add_data(groups, t[v], &g) != 0) {
                BD_LOG(QKDEBUG_ERROR, "%s: Failed to add to list\n", FN);
                qk_heap_free(qk_agent_heap, g);
                continue;
            }
        }
        bmp4096_set_bit(&g->secondaries, (int)v);
    }
    return 0;
}

void free_groups(qk_int32_list_t *groups)
{
    // Key 0 ends the walk, which works because unmapped entries are skipped and no group has
    // primary 0. The groups are freed while the entries still exist, since the pointers to them
    // are in the list.
    for (uint32_t k = qk_int32_list_find_next(groups, 0); k; k = qk_int32_list_find_next(groups, k)) {
        BD_LOG(QKDEBUG_DEBUG, "%s Delete primary vlan %d entry in list\n", FN, (int)k);
        if (map_group *g = group_of(groups, k))
            qk_heap_free(qk_agent_heap, g);
    }
    qk_int32_list_remove_entries(groups);
    qk_int32_list_destroy(groups);
}

// P's secondaries become N: the old group's difference, or all of N when
// P had no group.
void remap(uint16_t *t, uint32_t p, const bmp4096 *n, const map_group *old, uint32_t *now)
{
    if (old && memcmp(&old->secondaries, n, sizeof *n) == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: No change in secondary vlans\n", FN);
    } else if (old) {
        // If p had {101, 102} and now gets {102, 103}, the first loop clears t[101], the second
        // sets t[103] to p, and t[102] is not written.
        const bmp4096 *o = &old->secondaries;
        for (uint32_t s = bmp4096_first_bit(o); s != ~0u; s = bmp4096_next_bit(o, (int)s)) {
            qk_demux_check_n_send_cpm_heartbeat(now);
            if (!bmp4096_is_bit_set(n, (int)s)) {
                BD_LOG(QKDEBUG_DEBUG, "%s: deleted primary %d secondary %d\n", FN, (int)p, (int)s);
                // `s` comes from the old group, so t[s] still holds p here and clearing it cannot
                // cut a mapping to another primary.
                t[s] = 0;
            }
        }
        for (uint32_t s = bmp4096_first_bit(n); s != ~0u; s = bmp4096_next_bit(n, (int)s)) {
            qk_demux_check_n_send_cpm_heartbeat(now);
            if (!bmp4096_is_bit_set(o, (int)s)) {
                BD_LOG(QKDEBUG_DEBUG, "%s: Added primary %d secondary %d\n", FN, (int)p, (int)s);
                // This overwrites whatever t[s] held, which is how a secondary moves over from
                // another primary.
                t[s] = (uint16_t)p;
            }
        }
    } else {
        qk_demux_check_n_send_cpm_heartbeat(now);
        for (uint32_t s = bmp4096_first_bit(n); s != ~0u; s = bmp4096_next_bit(n, (int)s))
            t[s] = (uint16_t)p;
    }
}

// Key 1: secondaries of N map to P; those that mapped to P and are not in N
// no longer map. A secondary mapped to another primary moves to P.
int promis_trunk_map(qk_prof_intf_cfg *c, uint32_t p, const bmp4096 *n)
{
    uint32_t now = qk_cpm_now();
    uint16_t *t = c->pvlan_trunk_map;
    if (!t) {
        BD_LOG(QKDEBUG_DEBUG, "%s: First Mapping\n", FN);
        t = static_cast<uint16_t *>(qk_heap_alloc(qk_agent_heap, QK_CFG_PVLAN_MAP_ENTRIES * sizeof(uint16_t)));
        if (!t) {
            BD_LOG(QKDEBUG_ERROR, "%s: Failed to alloc for pvlan promis table\n", FN);
            return -1;
        }
        // Zero means unmapped, so the table must be cleared before the message's secondaries go
        // in.
        memset(t, 0, QK_CFG_PVLAN_MAP_ENTRIES * sizeof(uint16_t));
        // From here the record owns the table. An empty set leaves it allocated with no mapping in
        // it.
        c->pvlan_trunk_map = t;
        for (uint32_t s = bmp4096_first_bit(n); s != ~0u; s = bmp4096_next_bit(n, (int)s)) {
            qk_demux_check_n_send_cpm_heartbeat(&now);
            BD_LOG(QKDEBUG_DEBUG, "%s: primary %d secondary %d\n", FN, (int)p, (int)s);
            t[s] = (uint16_t)p;
        }
        return 0;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: New mapping list is creating\n", FN);
    // A message carries one primary, and mappings it does not concern must survive, so the current
    // table is grouped by primary before anything is written.
    qk_mempool_t *pool = qk_mempool_create("pvlan_mappings", MAP_GROUP_NODE);
    if (!pool) {
        BD_LOG(QKDEBUG_ERROR, "%s: Alloc mempool for pvlan mapping failed\n", FN);
        return -1;
    }
    qk_int32_list_t groups;
    qk_int32_list_create_data(&groups, sizeof(map_group *), pool);
    int rc = group_table(t, &groups, &now);
    // The table is changed only when the grouping returned 0; after a failure it keeps its old
    // mappings.
    if (rc == 0)
        remap(t, p, n, group_of(&groups, p), &now);
    // The list was created on this pool, so it is emptied and destroyed before the pool goes.
    free_groups(&groups);
    qk_mempool_destroy(pool);
    return rc;
}

// Applies a decoded item; -1 refuses the object.
int apply(uint8_t key, const pvlan_xlate_sw_t *m, qk_prof_intf_cfg *c, qk_cfg_holder *holder)
{
    bmp4096 set;
    valid_vlans(&m->vlans, &set);
    switch (key) {
    case PVLAN_CMD_KEY_PROMIS_TRUNK_MAP:
        if (!qk_pvlan_vlan_ok(m->pri_vlan)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid primary vlan %u\n", FN, m->pri_vlan);
            return -1;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: primary vlan %d\n", FN, (int)m->pri_vlan);
        if (promis_trunk_map(c, m->pri_vlan, &set) != 0)
            return -1;
        // The item is named after the table has been updated, so a failure leaves cfg_type alone.
        holder->cfg_type = QK_CFG_PVLAN_TRUNK_MAPPING;
        return 0;
    case PVLAN_CMD_KEY_TRUNK_ALLOWED:
        // The trunk mode is read from the record, so it has to be set there before this item
        // arrives. Otherwise the item is skipped, not refused.
        if (c->pvlan_trunk != 1) {
            BD_LOG(QKDEBUG_ERROR,
                   "%s: switchport private-vlan trunk allowed vlan <>command is not valid under access/normal trunk "
                   "profile\n",
                   FN);
            return 0;
        }
        if (!alloc_set(&c->pvlan_allowed))
            return -1;
        // The new set replaces the old one whole; VLANs allowed earlier are not merged in.
        memcpy(c->pvlan_allowed, &set, sizeof set);
        log_vlans("%s: allowed %s\n", &set);
        holder->cfg_type = QK_CFG_PVLAN_TRUNK_ALLOWED;
        return 0;
    case PVLAN_CMD_KEY_TRUNK_NATIVE:
        if (!qk_pvlan_vlan_ok(m->native_vlan)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid native vlan %u\n", FN, m->native_vlan);
            return -1;
        }
        // The range check has to come before this cast: 65636 cut to 16 bits would be 100 and pass
        // for a real VLAN.
        c->pvlan_native = (uint16_t)m->native_vlan;
        BD_LOG(QKDEBUG_DEBUG, "%s: PVLAN trunk native_vlan %d\n", FN, (int)c->pvlan_native);
        holder->cfg_type = QK_CFG_PVLAN_TRUNK_NATIVE;
        return 0;
    case PVLAN_CMD_KEY_HOST_ASSOC:
        // Both VLANs are checked before either is written, so a refusal leaves the earlier
        // association complete.
        if (!qk_pvlan_vlan_ok(m->pri_vlan) || !qk_pvlan_vlan_ok(m->sec_vlan)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid host association %u %u\n", FN, m->pri_vlan, m->sec_vlan);
            return -1;
        }
        c->pvlan_primary = (uint16_t)m->pri_vlan;
        c->pvlan_secondary = (uint16_t)m->sec_vlan;
        holder->cfg_type = QK_CFG_PVLAN_HOST_ASSOC;
        return 0;
    case PVLAN_CMD_KEY_PROMIS_MAP:
        // The opposite of the test for the trunk allowed VLANs: in a given mode one of the two
        // items is taken and the other skipped.
        if (c->pvlan_trunk == 1) {
            BD_LOG(QKDEBUG_ERROR,
                   "%s: switchport private-vlan mapping <primary><seconday-vlans> is not valid under pvlan trunk\n",
                   FN);
            return 0;
        }
        if (!qk_pvlan_vlan_ok(m->pri_vlan)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid primary vlan %u\n", FN, m->pri_vlan);
            return -1;
        }
        c->pvlan_prom_primary = (uint16_t)m->pri_vlan;
        // An empty set is accepted and leaves the primary without secondaries.
        memcpy(&c->pvlan_prom_secondaries, &set, sizeof set);
        holder->cfg_type = QK_CFG_PVLAN_MAPPING;
        return 0;
    }
    return 0;
}

}  // namespace

// Expects holder->cfg to point to a record of the kind named in `op`; a kind other than profile is
// treated as an interface. The message is checked and decoded before apply() runs, so a failure in
// those steps leaves the record unchanged.
int qk_parse_prof_intf_pvlan_cfg(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    uint16_t klen;
    const uint8_t *key;
    if (qk_bd_find_tlv16(data, len, CMD_KEY_TLV, &klen, &key) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: cmd key not found \n", FN);
        return -1;
    }
    // key[0] is read below, and a length of exactly 1 means that byte is there.
    if (klen != 1) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cmd key length %d\n", FN, (int)klen);
        return -1;
    }
    qk_prof_intf_cfg *c;
    if (op->oid.type == CDM_OID_TYPE_PROFILE) {
        if (!holder->cfg) {
            BD_LOG(QKDEBUG_ERROR, "%s: prof_cfg is NULL\n", FN);
            return -1;
        }
        c = &static_cast<qk_profile_cfg *>(holder->cfg)->cfg;
    } else {
        if (!holder->cfg) {
            BD_LOG(QKDEBUG_ERROR, "%s: intf_cfg is NULL\n", FN);
            return -1;
        }
        c = &static_cast<qk_interface_cfg *>(holder->cfg)->cfg;
    }
    BD_LOG(QKDEBUG_DEBUG, "CMD_KEY_VAL (%d) \n", (int)key[0]);
    // A key out of range is skipped rather than refused, before the rest of the message is looked
    // at.
    if (key[0] < PVLAN_CMD_KEY_PROMIS_TRUNK_MAP || key[0] > PVLAN_CMD_KEY_PROMIS_MAP) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cmd_key_val %d\n", FN, (int)key[0]);
        return 0;
    }
    // The set travels as the host keeps it: 516 bytes, size word 512.
    uint16_t slen;
    const uint8_t *set;
    // The set is optional, and its absence is no error. When it is present, its length and size
    // word are checked on the raw bytes before the message is decoded.
    if (qk_bd_find_tlv16(data, len, VLANS_TLV, &slen, &set) == 0 && set) {
        uint32_t size;
        if (!bmp4096_wire_ok(set, slen, &size)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid vlans length %d size %u\n", FN, (int)slen, size);
            return -1;
        }
    }
    pvlan_xlate_sw_t *m = nullptr;
    if (pvlan_xlate_sw_to_struct(&m, data, (int)len, 0) != 0 || !m) {
        BD_LOG(QKDEBUG_ERROR, "%s: pvlan_to_struct returned NULL\n", FN);
        if (m)
            tlvu_free(m);
        return -1;
    }
    // apply() copies the values it keeps, so the decoded message can be freed right after it, on
    // failure as well.
    int rc = apply(key[0], m, c, holder);
    tlvu_free(m);
    if (rc == 0)
        BD_LOG(QKDEBUG_DEBUG, "%s: done\n", FN);
    return rc;
}
