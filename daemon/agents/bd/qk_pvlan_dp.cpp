// Private-VLAN pairs in the data path: the ports that carry a changed VLAN
// through their profile are told, the pairs of a VLAN follow its
// configuration, and VLANs only a pair held are deleted once it goes. The
// operational test keeps a VLAN of an operational pair in the data path.
#include <cstring>

#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "dpa_call.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"

namespace {

bool is_secondary_type(uint32_t t) { return t == QK_VLAN_TYPE_PVLAN_ISOLATED || t == QK_VLAN_TYPE_PVLAN_COMMUNITY; }

// Gives null for an absent table, an unknown primary or a key whose data has been cleared.
qk_pvlan_assoc_entry *find_entry(uint32_t primary)
{
    qk_pvlan_assoc_entry *e = nullptr;
    if (!qk_pvlan_assoc_table || qk_int32hash_tbl_read(qk_pvlan_assoc_table, primary, &e) != 0)
        return nullptr;
    return e;
}

// One port of a profile: its supervisor-given mode decides what it is told.
void push_port(const char *fn, uint32_t ltl, uint32_t vlan, uint32_t op)
{
    // The third field is 1 for an association coming up and 0 for any other op.
    qk_pvlan_port_req req = {(uint16_t)vlan, (uint8_t)(op == QK_PVLAN_ASSOC_UP ? 1 : 0), 0, 0};
    // The reply holds the port mode in bytes 0 to 3 and the private-VLAN mode in byte 4. It is
    // read into bytes and copied out with memcpy, so alignment does not matter.
    uint8_t mode_buf[QK_PVLAN_PORT_MODE_BYTES] = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_PVLAN_PORT_MODE, ltl, QK_DPA_FLAG_OUT, mode_buf, sizeof mode_buf, &count) !=
        0) {
        // Without its mode the port cannot be classified, so it is left as it is.
        BD_LOG(QKDEBUG_ERROR, "%s: Failed to get pvlan port mode ltl %d\n", fn, (int)ltl);
        return;
    }
    uint32_t mode;
    memcpy(&mode, mode_buf, 4);
    uint8_t pvlan_mode = mode_buf[4];
    BD_LOG(QKDEBUG_DEBUG, "%s: ltl is %d  port mode is %d pvlan_port_mode (%d)\n", fn, (int)ltl, (int)mode,
           (int)pvlan_mode);
    // A host port gets two requests with the same content. If the first fails, that is logged and
    // the second is still sent. Promiscuous ports, and trunks whose private-VLAN mode is 1, get
    // only the second.
    if (mode == QK_PORT_MODE_PVLAN_HOST) {
        if (qk_dpa_call_indirect1(QK_OP_APPLY_SET_CBL_PVLAN_HOST, ltl, QK_DPA_FLAG_IN, &req, sizeof req, nullptr) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: Failed to apply & set cbl  for pvlan host\n", fn);
    } else if (mode != QK_PORT_MODE_PVLAN_PROM && !(mode == QK_PORT_MODE_TRUNK && pvlan_mode == 1)) {
        // Ports of other modes, and trunks with another private-VLAN mode, are told nothing.
        return;
    }
    if (qk_dpa_call_indirect1(QK_OP_SET_PVLAN_CONFIG, ltl, QK_DPA_FLAG_IN, &req, sizeof req, nullptr) != 0)
        BD_LOG(QKDEBUG_ERROR, "%s: Failed to update %d  assoc in port entry\n", fn, (int)vlan);
    else
        BD_LOG(QKDEBUG_DEBUG, "%s:Successfully updated %d in port entry\n", fn, (int)vlan);
}

}  // namespace

// A primary counts as operational as soon as one of its secondaries does, a secondary by its own
// array entry, and other VLAN types do not count at all. qk_pvlan_release_vlan relies on the
// answer to keep a VLAN that a pair still needs.
int qk_is_pvlan_assoc_operational(qk_vlan_cfg *e)
{
    const char *fn = __func__;
    if (!e) {
        BD_LOG(QKDEBUG_ERROR, "%s: Invalid args\n", fn);
        return 0;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: \n", fn);
    if (e->type == QK_VLAN_TYPE_PVLAN_PRIMARY) {
        BD_LOG(QKDEBUG_DEBUG, "%s: primary\n", fn);
        qk_pvlan_assoc_entry *a = find_entry(e->vlan_id);
        if (!a) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Primary vlan %d not present in association table\n", fn, (int)e->vlan_id);
            return 0;
        }
        bmp4096 secs;
        bmp4096_init(&secs);
        bmp4096_copy(&secs, &a->sec_vlans);
        uint32_t now = qk_cpm_now();
        // Ends at the first hit: with 20 in state 1 and 30 in state 0, primary 10 is found
        // operational at 30.
        for (uint32_t s = bmp4096_first_bit(&secs); s != ~0u; s = bmp4096_next_bit(&secs, (int)s)) {
            qk_demux_check_n_send_cpm_heartbeat(&now);
            BD_LOG(QKDEBUG_DEBUG, "%s: Association(%d %d)\n", fn, (int)e->vlan_id, (int)s);
            // State 0 is not enough by itself, since an all-zero entry without a primary would
            // pass as operational.
            if (qk_pvlan_vlan_ok(s) && qk_pvlan_assoc_cfg_tbl[s].pri_vlan && qk_pvlan_assoc_cfg_tbl[s].state == 0) {
                BD_LOG(QKDEBUG_DEBUG, "%s: Assocation is operational\n", fn);
                return 1;
            }
        }
        return 0;
    }
    // The range test comes before the array is indexed with the VLAN's own id.
    if (is_secondary_type(e->type) && qk_pvlan_vlan_ok(e->vlan_id)) {
        const qk_pvlan_assoc_cfg *c = &qk_pvlan_assoc_cfg_tbl[e->vlan_id];
        if (c->pri_vlan && c->state == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: (%d %d) association operational \n", fn, (int)c->pri_vlan, (int)e->vlan_id);
            return 1;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: (%d %d) association is not operational \n", fn, (int)c->pri_vlan, (int)e->vlan_id);
        return 0;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: VLAN %d is not PVLAN type\n", fn, (int)e->vlan_id);
    return 0;
}

// Goes from the VLAN to the profiles in its pp_list and from each profile to its ports. Failures
// on single ports are only logged by push_port, so the result is -1 solely for a null VLAN.
int qk_push_pvlan_assoc_info_dp(qk_vlan_cfg *e, uint32_t op)
{
    const char *fn = __func__;
    if (!e) {
        BD_LOG(QKDEBUG_ERROR, "%s: Invalid args\n", fn);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: \n", fn);
    uint32_t now = qk_cpm_now();
    // Id 0 starts the walk and also ends it; the port walk below works the same way.
    for (uint32_t id = qk_int32_list_find_next(&e->pp_list, 0); id; id = qk_int32_list_find_next(&e->pp_list, id)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        qk_profile_cfg *p = qk_find_prof_by_ppid(id);
        // A listed id without a profile is skipped, so the remaining profiles still have their
        // ports told.
        if (!p) {
            BD_LOG(QKDEBUG_ERROR, "%s: prof not exist for pp_id %d\n", fn, (int)id);
            continue;
        }
        for (uint32_t ltl = qk_int32_list_find_next(&p->port_list, 0); ltl;
             ltl = qk_int32_list_find_next(&p->port_list, ltl)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: port exists ltl %d\n", fn, (int)ltl);
            push_port(fn, ltl, e->vlan_id & 0xFFFF, op);
        }
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Replays pairs already recorded in the array when a VLAN's configuration changes; it creates no
// new ones. For a primary it goes through the secondaries in its association entry, for a
// secondary it handles the one pair it belongs to. A VLAN with an invalid id, no association or
// another type returns 0 untouched.
int qk_update_pvlan_assoc_info_dp(qk_vlan_cfg *e, uint32_t op)
{
    const char *fn = __func__;
    if (!e) {
        BD_LOG(QKDEBUG_ERROR, "%s: Invalid args\n", fn);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: \n", fn);
    if (!qk_pvlan_vlan_ok(e->vlan_id))
        return 0;
    if (e->type == QK_VLAN_TYPE_PVLAN_PRIMARY) {
        BD_LOG(QKDEBUG_DEBUG, "%s: primary\n", fn);
        qk_pvlan_assoc_entry *a = find_entry(e->vlan_id);
        if (!a) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Primary vlan %d not present to update association\n", fn, (int)e->vlan_id);
            return 0;
        }
        bmp4096 secs;
        bmp4096_init(&secs);
        bmp4096_copy(&secs, &a->sec_vlans);
        uint32_t now = qk_cpm_now();
        for (uint32_t s = bmp4096_first_bit(&secs); s != ~0u; s = bmp4096_next_bit(&secs, (int)s)) {
            qk_demux_check_n_send_cpm_heartbeat(&now);
            BD_LOG(QKDEBUG_DEBUG, "%s: update association(%d %d)\n", fn, (int)e->vlan_id, (int)s);
            if (!qk_pvlan_vlan_ok(s))
                continue;
            // Without a recorded primary there is no pair to replay.
            uint32_t p = qk_pvlan_assoc_cfg_tbl[s].pri_vlan;
            if (!p)
                continue;
            BD_LOG(QKDEBUG_DEBUG, "%s: Assoc exists\n", fn);
            // Keep is 1, so a pair taken down stays in the array with its primary and state 1. A
            // later op up finds the primary there, and add_pair checks both types afresh before
            // setting state 0. The pair function tells the secondary's ports; the push that
            // follows tells those of the primary.
            if (qk_add_update_pvlan_assoc_cfg(p, s, op, 1) == 0)
                qk_push_pvlan_assoc_info_dp(e, op);
            else
                BD_LOG(QKDEBUG_ERROR, "%s: Failed to update PVLAN table\n", fn);
        }
        // Offers the primary itself for deletion once its pairs are down. This also covers a
        // primary for which the loop found no recorded pair.
        if (op == QK_PVLAN_ASSOC_DOWN) {
            bmp4096 self;
            qk_delete_pvlan_on_dp(qk_vlan_bmp_one(&self, e->vlan_id));
        }
        return 0;
    }
    if (is_secondary_type(e->type)) {
        // The index is within range because of the check at the top.
        uint32_t p = qk_pvlan_assoc_cfg_tbl[e->vlan_id].pri_vlan;
        if (!p) {
            BD_LOG(QKDEBUG_DEBUG, "%s: No Association exists for vlan %d\n", fn, (int)e->vlan_id);
            return 0;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: assoc exists\n", fn);
        // Keep is 1 here for the same reason as for a primary: the pair has to survive its VLAN's
        // absence.
        if (qk_add_update_pvlan_assoc_cfg(p, e->vlan_id, op, 1) == 0)
            qk_push_pvlan_assoc_info_dp(e, op);
        else
            BD_LOG(QKDEBUG_ERROR, "%s: Failed to update PVLAN table\n", fn);
        return 0;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: VLAN %d is not PVLAN type\n", fn, (int)e->vlan_id);
    return 0;
}

// Deletes those VLANs of the set that are on the data path and not in use. It does not ask whether
// a pair is still operational, so callers have to settle that first, as remove_pair does when it
// scans the primary's secondaries.
int qk_delete_pvlan_on_dp(const bmp4096 *b)
{
    const char *fn = __func__;
    if (!b) {
        BD_LOG(QKDEBUG_ERROR, "%s: vlan_bmp NULL\n", fn);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s:\n", fn);
    uint32_t now = qk_cpm_now();
    for (uint32_t v = bmp4096_first_bit(b); v != ~0u; v = bmp4096_next_bit(b, (int)v)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        qk_vlan_cfg *e = qk_find_vlan_cfg(v);
        // One VLAN that is missing, not created or in use does not stop the rest of the set, and
        // the result is still 0.
        if (!e) {
            BD_LOG(QKDEBUG_ERROR, "%s: VLAN %d entry not found\n", fn, (int)v);
        } else if (!(e->flags & QK_VLAN_ON_DP)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d not created on DP\n", fn, (int)v);
        } else if (qk_vlan_is_used(e)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d in use, not deleting from DP\n", fn, (int)v);
        } else {
            BD_LOG(QKDEBUG_DEBUG, "%s: deleting vlan %d from DP\n", fn, (int)v);
            qk_delete_vlan_on_dp(e);
        }
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}
