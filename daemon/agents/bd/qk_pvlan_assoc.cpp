// Private-VLAN associations from the supervisor's private-VLAN component
// (SAP 180): one entry per primary holding the secondaries of its last
// message, the per-secondary array, the add/remove step of one pair, the
// primary query of port security and IGMP snooping, and the two dumps.
// Every VLAN outside 1-4094 is left out and logged: the array has no entry
// for 4095 and the data path's fields are 16 bits wide.
#include <cstring>

#include "bd_cfg.h"
#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "dpa_call.h"
#include "core/dpa_cmd_handlers.h"
#include "hsw_rcli.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"
#include "codec/pvlan_msgs.h"

namespace {

constexpr int QK_CFG_ERR_NO_ARG = 0x419E0001;
// The user_type of an association object; parse_assoc and delete_assoc answer -1 to another value
// on a VLAN object.
constexpr uint8_t PVLAN_USER_TYPE_ASSOC = 1;

// Null stands for a missing table, an unknown primary, and also a key whose data was set to null
// by qk_free_all_pvlan_assoc_entries.
qk_pvlan_assoc_entry *find_entry(uint32_t primary)
{
    qk_pvlan_assoc_entry *e = nullptr;
    if (!qk_pvlan_assoc_table || qk_int32hash_tbl_read(qk_pvlan_assoc_table, primary, &e) != 0)
        return nullptr;
    return e;
}

bool is_secondary_type(uint32_t t) { return t == QK_VLAN_TYPE_PVLAN_ISOLATED || t == QK_VLAN_TYPE_PVLAN_COMMUNITY; }

// Sends one pair with 0 in the place where the port calls pass an ltl. Callers narrow the ids to
// 16 bits, which loses nothing because qk_add_update_pvlan_assoc_cfg has checked their range. A
// result other than 0 means failure.
uint32_t pvlan_dp_call(uint16_t opcode, uint16_t primary, uint16_t vlan, uint32_t type)
{
    qk_pvlan_dp_req r = {primary, vlan, type};
    return qk_dpa_call_indirect1(opcode, 0, QK_DPA_FLAG_IN, &r, sizeof r, nullptr);
}

// Takes a pair down in the data path, then in the array, then offers the VLANs it held for
// deletion. With keep set, the entry retains its primary and type so that the pair can be brought
// up again later; without it the entry is cleared. Both ids must be checked beforehand, since s
// indexes the array directly.
int remove_pair(uint32_t p, uint32_t s, uint32_t keep)
{
    const char *fn = "qk_add_update_pvlan_assoc_cfg";
    qk_pvlan_assoc_cfg *c = &qk_pvlan_assoc_cfg_tbl[s];
    // A pair that is not operational has nothing to undo in the data path and goes straight to the
    // bookkeeping.
    if (qk_is_pvlan_assoc_valid(p, s)) {
        qk_vlan_cfg *sv = qk_find_vlan_cfg(s);
        if (!sv) {
            BD_LOG(QKDEBUG_ERROR, "%s: vlan %d is not found in valn cfg table\n", fn, (int)s);
            return -1;
        }
        // State turns to 1 only after both data path calls succeed. A failure returns with the
        // entry still operational, so a repeated removal goes through all the steps again.
        qk_push_pvlan_assoc_info_dp(sv, QK_PVLAN_ASSOC_DOWN);
        if (pvlan_dp_call(QK_OP_SET_PVLAN_TYPE, (uint16_t)s, (uint16_t)s, 0) != 0) {
            BD_LOG(QKDEBUG_ERROR, "%s: Failed to reset(%d %d) type in pvlan table \n", fn, (int)p, (int)s);
            return -1;
        }
        // There is no separate delete call: the secondary is mapped onto itself with type 0.
        // Removing (10 20) writes 20 to 20.
        if (pvlan_dp_call(QK_OP_INSERT_PVLAN_TABLE, (uint16_t)s, (uint16_t)s, 0) != 0) {
            BD_LOG(QKDEBUG_ERROR, "%s: Failed to delete (%d %d) in pvlan table \n", fn, (int)p, (int)s);
            return -1;
        }
        c->state = 1;
        BD_LOG(QKDEBUG_DEBUG, "%s: delete (%d %d) state %d  type %d in DP\n", fn, (int)p, (int)s, (int)c->state,
               (int)c->type);
    }
    // A cleared entry gets state 1 because 0 means operational.
    if (!keep) {
        *c = {0, 0, 1};
        BD_LOG(QKDEBUG_DEBUG, "%s:  Association delete (%d %d) state %d  type %d\n", fn, (int)p, (int)s,
               (int)c->state, (int)c->type);
    }
    // Without the entry there is no list to tell whether the primary is still needed, so both
    // VLANs are left as they are in the data path.
    qk_pvlan_assoc_entry *e = find_entry(p);
    if (!e) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Primary vlan %d not present to count association\n", fn, (int)p);
        return 0;
    }
    // Looks for a secondary that still needs the primary. The list may still hold s, but its state
    // is 1 by now, so it does not count. With primary 10 and secondaries 20 and 30, removing 20
    // leaves 10 alone while 30 has state 0; removing 30 afterwards adds 10 to the VLANs to delete.
    bool operational = false;
    uint32_t now = qk_cpm_now();
    for (uint32_t v = bmp4096_first_bit(&e->sec_vlans); v != ~0u && !operational;
         v = bmp4096_next_bit(&e->sec_vlans, (int)v)) {
        // Each pass gives the heartbeat a chance to go out, as the walk may cover thousands of
        // VLANs.
        qk_demux_check_n_send_cpm_heartbeat(&now);
        operational = qk_pvlan_vlan_ok(v) && qk_pvlan_assoc_cfg_tbl[v].state == 0;
    }
    // These are candidates only: qk_delete_pvlan_on_dp still skips a VLAN that is in use
    // elsewhere.
    bmp4096 gone;
    qk_vlan_bmp_one(&gone, s);
    if (!operational) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Delete primary vlan %d\n", fn, (int)p);
        bmp4096_set_bit(&gone, (int)p);
    }
    qk_delete_pvlan_on_dp(&gone);
    return 0;
}

// Records the pair in the array in any case, but pushes it only when both VLANs are configured
// with fitting types. A pair that is recorded and not pushed returns 0;
// qk_update_pvlan_assoc_info_dp can try it again from the stored primary. A result of -1 means
// that the data path refused the pair.
int add_pair(uint32_t p, uint32_t s, uint32_t op)
{
    const char *fn = "qk_add_update_pvlan_assoc_cfg";
    uint32_t now = qk_cpm_now();
    qk_demux_check_n_send_cpm_heartbeat(&now);
    // State starts as operational and any failed check turns it to 1. The primary and the
    // secondary are both examined, so the log names the trouble on each side. Type stays 0 if the
    // secondary is not configured.
    uint32_t state = 0, type = 0;
    qk_vlan_cfg *pv = qk_find_vlan_cfg(p), *sv = qk_find_vlan_cfg(s);
    if (!pv) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Primary vlan %d is not configured\n", fn, (int)p);
        state = 1;
    } else if (pv->type != QK_VLAN_TYPE_PVLAN_PRIMARY) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Vlan %d is not primary and type is %d\n", fn, (int)p, (int)pv->type);
        state = 1;
    }
    if (!sv) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Secondary vlan %d is not configured\n", fn, (int)s);
        state = 1;
    } else {
        type = sv->type;
        if (!is_secondary_type(type)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Vlan %d is not secondary and type is %d\n", fn, (int)s, (int)type);
            state = 1;
        }
    }
    // There is one entry per secondary, so pairing 20 with primary 11 after primary 10 overwrites
    // the link to 10.
    qk_pvlan_assoc_cfg_tbl[s] = {(uint16_t)p, (uint16_t)type, state};
    BD_LOG(QKDEBUG_DEBUG, "%s: Adding (%d %d)-%d to qk_pvlan_assoc_cfg_tbl \n", fn, (int)p, (int)s, (int)state);
    if (state) {
        BD_LOG(QKDEBUG_DEBUG, "%s: (%d %d) type %d not pushed to DP\n", fn, (int)p, (int)s, (int)type);
        return 0;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: (%d %d) is operational \n", fn, (int)p, (int)s);
    // The mapping goes in before the type; remove_pair undoes them in the opposite order.
    if (pvlan_dp_call(QK_OP_INSERT_PVLAN_TABLE, (uint16_t)p, (uint16_t)s, type) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: Failed to add (%d %d) in pvlan table \n", fn, (int)p, (int)s);
        return -1;
    }
    if (pvlan_dp_call(QK_OP_SET_PVLAN_TYPE, (uint16_t)p, (uint16_t)s, type) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: Failed to add (%d %d) type %d in pvlan table \n", fn, (int)p, (int)s, (int)type);
        return -1;
    }
    // Both records carry the flag before the create call below runs.
    pv->flags |= QK_VLAN_FORCE;
    sv->flags |= QK_VLAN_FORCE;
    bmp4096 both;
    qk_vlan_bmp_one(&both, p);
    bmp4096_set_bit(&both, (int)s);
    qk_create_vlan_on_dp(&both);
    // Only ports carrying the secondary are told here; those of the primary are told by
    // qk_update_pvlan_assoc_info_dp after this function returns 0.
    qk_push_pvlan_assoc_info_dp(sv, op);
    BD_LOG(QKDEBUG_DEBUG, "%s: (%d %d) type %d pushed to DP\n", fn, (int)p, (int)s, (int)type);
    qk_igmp_snoop_add_pvlan_assoc((uint16_t)p, (uint16_t)s);
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// The association object of one primary: its secondaries replace the last
// list, pair by pair, removals first.
int parse_assoc(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_pvlan_config";
    BD_LOG(QKDEBUG_DEBUG, "%s: vlan id %d user_type(%d) \n", fn, (int)op->oid.id.num, (int)op->oid.user_type);
    if (op->oid.user_type != PVLAN_USER_TYPE_ASSOC)
        return -1;
    pvlan_assoc_pri_cfg_t *m = nullptr;
    // A failed decode may still hand back a struct, hence the free on the error path; the null
    // start value makes that test reliable.
    if (pvlan_assoc_pri_cfg_to_struct(&m, data, (int)len, 0) != 0 || !m) {
        BD_LOG(QKDEBUG_ERROR, "%s: pvlan_assoc_pri_cfg_to_struct fail \n", fn);
        if (m)
            tlvu_free(m);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: pri_vlan(%d) vdc(%d) update(%d) sec_vlan(%d) \n", fn, (int)m->pri_vlan, (int)m->vdc,
           (int)m->update, (int)m->num_sec_vlans);
    // Copied out because m is freed before the pairs are applied.
    uint32_t p = m->pri_vlan;
    // An invalid primary rejects the whole message, while an invalid secondary is merely skipped
    // in the loop below.
    if (!qk_pvlan_vlan_ok(p)) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid primary vlan %u\n", fn, p);
        tlvu_free(m);
        return -1;
    }
    // The decoder lowers the count to the elements that arrived.
    uint32_t now = qk_cpm_now();
    // Collecting the secondaries in a bitmap removes duplicates and fixes the order: 30, 20, 20
    // becomes 20, 30.
    bmp4096 n;
    bmp4096_init(&n);
    for (uint32_t i = 0; i < m->num_sec_vlans; i++) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        uint32_t s = m->sec_vlans[i].sec_vlan;
        BD_LOG(QKDEBUG_DEBUG, "%s: Sec vlan %d : %d \n", fn, (int)(i + 1), (int)s);
        if (!qk_pvlan_vlan_ok(s)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid secondary vlan %u left out\n", fn, s);
            continue;
        }
        bmp4096_set_bit(&n, (int)s);
    }
    tlvu_free(m);
    qk_pvlan_assoc_entry *e = find_entry(p);
    if (!e) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Primary vlan %d association to be created\n", fn, (int)p);
        e = static_cast<qk_pvlan_assoc_entry *>(qk_heap_alloc(qk_agent_heap, sizeof *e));
        if (!e) {
            BD_LOG(QKDEBUG_ERROR, "%s: Alloc Failed for pvlan assoc entry\n", fn);
            return -1;
        }
        e->pri_vlan = p;
        bmp4096_init(&e->sec_vlans);
        bmp4096_copy(&e->sec_vlans, &n);
        // In the table before any pair is applied: a later message or delete
        // finds every pair this one wrote.
        if (qk_int32hash_tbl_add(qk_pvlan_assoc_table, p, &e) != 0) {
            // The table did not take the entry, so it is freed here. Once added, it stays
            // allocated until delete_assoc or qk_free_all_pvlan_assoc_entries frees it.
            BD_LOG(QKDEBUG_ERROR, "%s: add pvlan assoc %d to table failed\n", fn, (int)p);
            qk_heap_free(qk_agent_heap, e);
            return -1;
        }
        // Results are not checked, so one failed pair does not keep the others from being applied.
        for (uint32_t s = bmp4096_first_bit(&n); s != ~0u; s = bmp4096_next_bit(&n, (int)s)) {
            qk_demux_check_n_send_cpm_heartbeat(&now);
            qk_add_update_pvlan_assoc_cfg(p, s, QK_PVLAN_ASSOC_UP, 0);
        }
    } else if (memcmp(&e->sec_vlans, &n, sizeof n) == 0) {
        // A repeated message ends here without touching the array or the data path.
        BD_LOG(QKDEBUG_DEBUG, "%s: No Change in secondary vlans\n", fn);
    } else {
        // The old list is saved and the new one stored before any pair changes, because
        // remove_pair reads the stored list to decide whether the primary is still needed. Going
        // from {20, 30} to {30, 40} removes 20, adds 40 and leaves 30 untouched.
        bmp4096 old;
        bmp4096_init(&old);
        bmp4096_copy(&old, &e->sec_vlans);
        bmp4096_copy(&e->sec_vlans, &n);
        for (uint32_t s = bmp4096_first_bit(&old); s != ~0u; s = bmp4096_next_bit(&old, (int)s)) {
            qk_demux_check_n_send_cpm_heartbeat(&now);
            if (!bmp4096_is_bit_set(&n, (int)s))
                qk_add_update_pvlan_assoc_cfg(p, s, QK_PVLAN_ASSOC_DOWN, 0);
        }
        for (uint32_t s = bmp4096_first_bit(&n); s != ~0u; s = bmp4096_next_bit(&n, (int)s)) {
            qk_demux_check_n_send_cpm_heartbeat(&now);
            if (!bmp4096_is_bit_set(&old, (int)s))
                qk_add_update_pvlan_assoc_cfg(p, s, QK_PVLAN_ASSOC_UP, 0);
        }
    }
    // The pairs have been applied here and holder->cfg was not filled, so the type reports no
    // record.
    holder->cfg_type = QK_CFG_TYPE_NONE;
    return 0;
}

// Takes down every pair while the entry is still in the table, since remove_pair looks the primary
// up there, and only then drops the entry. Deleting an association that does not exist succeeds.
int delete_assoc(cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_pvlan_config";
    BD_LOG(QKDEBUG_DEBUG, "%s: Delete operation\n", fn);
    // Interface and profile deletes arrive here too, but have no association entry to remove.
    if (op->oid.type == CDM_OID_TYPE_INTF || op->oid.type == CDM_OID_TYPE_PROFILE) {
        holder->cfg_type = QK_CFG_TYPE_NONE;
        return 0;
    }
    uint32_t p = op->oid.id.num;
    BD_LOG(QKDEBUG_DEBUG, "%s: Primary vlan %d user_type(%d) \n", fn, (int)p, (int)op->oid.user_type);
    if (op->oid.user_type != PVLAN_USER_TYPE_ASSOC) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Not PVLAN assoc\n", fn);
        return -1;
    }
    // With the string flag set, the numeric id is not used as a key, and the object is treated as
    // not found.
    qk_pvlan_assoc_entry *e = (op->oid.flags & CDM_OID_FLAG_STR) ? nullptr : find_entry(p);
    if (!e) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Primary vlan %d not present to delete association\n", fn, (int)p);
        holder->cfg_type = QK_CFG_TYPE_NONE;
        return 0;
    }
    bmp4096 old;
    bmp4096_init(&old);
    bmp4096_copy(&old, &e->sec_vlans);
    uint32_t now = qk_cpm_now();
    for (uint32_t s = bmp4096_first_bit(&old); s != ~0u; s = bmp4096_next_bit(&old, (int)s)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        BD_LOG(QKDEBUG_DEBUG, "%s: Delete association(%d %d)\n", fn, (int)p, (int)s);
        // Keep is 0, so each array entry is cleared and the pair cannot come back without a new
        // message.
        qk_add_update_pvlan_assoc_cfg(p, s, QK_PVLAN_ASSOC_DOWN, 0);
    }
    // Unlinked before it is freed, so the table does not keep a pointer to freed memory.
    qk_int32hash_tbl_remove(qk_pvlan_assoc_table, p);
    qk_heap_free(qk_agent_heap, e);
    holder->cfg_type = QK_CFG_TYPE_NONE;
    return 0;
}

}  // namespace

// Deletes are sorted out first, as they need no payload. Other messages go by object type:
// interfaces and profiles to their own parser, the rest to parse_assoc.
int qk_parse_pvlan_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    BD_LOG(QKDEBUG_DEBUG, "%s: PVLAN Parse Config \n", fn);
    if (!holder || !op) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return QK_CFG_ERR_NO_ARG;
    }
    if (op->cmd == CDM_OID_OP_DEL)
        return delete_assoc(op, holder);
    if (!data) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return QK_CFG_ERR_NO_ARG;
    }
    if (op->oid.type == CDM_OID_TYPE_INTF || op->oid.type == CDM_OID_TYPE_PROFILE)
        return qk_parse_prof_intf_pvlan_cfg(data, len, op, holder);
    return parse_assoc(data, len, op, holder);
}

// The gate to the array: both ids are checked here, and remove_pair and add_pair index and narrow
// without checking again. Any op other than QK_PVLAN_ASSOC_DOWN is taken as an add, and keep
// matters only for a removal. A secondary of 4095 returns -1 with nothing changed.
int qk_add_update_pvlan_assoc_cfg(uint32_t primary, uint32_t secondary, uint32_t op, uint32_t keep)
{
    if (!qk_pvlan_vlan_ok(primary) || !qk_pvlan_vlan_ok(secondary)) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid pair (%u %u)\n", __func__, primary, secondary);
        return -1;
    }
    return op == QK_PVLAN_ASSOC_DOWN ? remove_pair(primary, secondary, keep) : add_pair(primary, secondary, op);
}

// Requires the entry to name this very primary, to have state 0 and to hold a secondary type. If
// entry 20 names primary 10 and is operational, (10 20) gives 1 and (11 20) gives 0. An invalid
// secondary gives 0 without reading the array.
int qk_is_pvlan_assoc_valid(uint32_t primary, uint32_t secondary)
{
    const char *fn = __func__;
    const qk_pvlan_assoc_cfg *c = qk_pvlan_vlan_ok(secondary) ? &qk_pvlan_assoc_cfg_tbl[secondary] : nullptr;
    if (c && c->pri_vlan == primary && c->state == 0 && is_secondary_type(c->type)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Valid\n", fn);
        return 1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: Not Valid\n", fn);
    return 0;
}

// Returns 0 for no primary, which is not a valid VLAN id. The type is taken from the VLAN's
// current configuration, and the pair's state is not tested, so the primary of a pair that is not
// operational is returned too.
uint16_t qk_pvlan_get_primary_if_secondary(uint16_t vlan)
{
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    if (!v) {
        BD_LOG(QKDEBUG_DEBUG, "%s: can't find VLAN %d\n", __func__, (int)vlan);
        return 0;
    }
    if (!is_secondary_type(v->type) || !qk_pvlan_vlan_ok(vlan))
        return 0;
    return qk_pvlan_assoc_cfg_tbl[vlan].pri_vlan;
}

// Frees the entries but leaves the table and its keys in place, and does not touch the
// per-secondary array.
void qk_free_all_pvlan_assoc_entries(void)
{
    qk_int32hash_tbl_t *t = qk_pvlan_assoc_table;
    if (!t)
        return;
    // Key 0 both starts and ends the walk of a bucket; that works because parse_assoc adds only
    // primaries from 1 up.
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_pvlan_assoc_entry *e = find_entry(k);
            if (e) {
                qk_heap_free(qk_agent_heap, e);
                // The key stays, so its data must become null or find_entry would return freed
                // memory.
                e = nullptr;
                qk_int32_list_set_data(&t->buckets[b], k, &e);
            }
        }
}

// Lists recorded pairs whether operational or not, in order of the secondary.
int qk_dump_pvlan_assoc_tbl(void)
{
    hsw_rcli_printf("Primary  Secondary  State              Type\n");
    hsw_rcli_printf("-------  ---------  -----------------  ----\n");
    uint32_t now = qk_cpm_now();
    for (uint32_t v = QK_VLAN_MIN; v <= QK_VLAN_MAX; v++) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        const qk_pvlan_assoc_cfg *c = &qk_pvlan_assoc_cfg_tbl[v];
        // A primary of 0 marks an entry without a pair.
        if (!c->pri_vlan)
            continue;
        // A type above 0xFF is shown as type 0 instead of being cut to 8 bits, where 0x102 would
        // pass for 2.
        hsw_rcli_printf("%7d  %9d  %17s  %s\n", (int)c->pri_vlan, (int)v,
                        c->state ? "NON-OPERTATIONAL" : "OPERATIONAL",
                        qk_vlan_type_name(c->type > 0xFF ? 0 : (uint8_t)c->type));
    }
    return 0;
}

// Prints each primary with the secondaries of its last message, whatever the state of the pairs.
int qk_dump_pvlan_tbl(void)
{
    qk_int32hash_tbl_t *t = qk_pvlan_assoc_table;
    if (!t) {
        hsw_rcli_printf("pvlan association table is NULL");
        return 0;
    }
    uint32_t now = qk_cpm_now();
    for (uint32_t b = 0; b < t->count; b++) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_pvlan_assoc_entry *e = find_entry(k);
            // Keys without data are what qk_free_all_pvlan_assoc_entries leaves behind.
            if (!e) {
                hsw_rcli_printf("data is NULL for primary vlan (%d) \n", (int)k);
                continue;
            }
            hsw_rcli_printf("Primary VLAN: %d\n", (int)e->pri_vlan);
            char text[128];
            int done = 0, restart = 1;
            bool first = true;
            // The text is emptied before each call so that an empty piece can be recognised. The
            // first piece is printed even when empty, which gives a primary without secondaries
            // its heading line; a later empty piece ends the loop unprinted.
            while (!done) {
                text[0] = 0;
                bmp4096_snprintf(&e->sec_vlans, text, sizeof text, restart, &done);
                restart = 0;
                if (!text[0] && !first)
                    break;
                hsw_rcli_printf(first ? "\tprivate-vlan association: %s\n" : "\t%s\n", text);
                first = false;
                if (!text[0])
                    break;
            }
            hsw_rcli_printf("\n");
        }
    }
    return 0;
}

// The command's text argument is ignored; the dump takes no options.
int qssdpa_cmd_dump_pvlan_tbl(char *)
{
    qk_dump_pvlan_tbl();
    return 0;
}

int qssdpa_cmd_dump_pvlan_assoc_tbl(char *)
{
    qk_dump_pvlan_assoc_tbl();
    return 0;
}
