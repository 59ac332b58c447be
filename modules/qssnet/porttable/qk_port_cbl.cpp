// Per-VLAN forwarding (CBL) state of a port in its three views: the system
// copy, the supervisor copy and the resolved state the frame path reads.
#include <cstring>

#include "qk_assert.h"
#include "platform/qk_defer.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"

// ---- Resolution ----

uint32_t qk_resolve_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req, qk_port_entry_t *e)
{
    // Stores the request in the settings copy the key selects and then turns req->state into the
    // state the port should really take. The caller's request is therefore overwritten and has to
    // be a copy if the original is still needed.
    uint32_t ltl = qk_port_key_ltl(key);
    QK_PTBL_DBG("Resolve set cbl_state: ltl[%d] vlan[%d] cbl[0x%x] flag[%d]\n", (int)ltl, (int)req->vlan,
              (unsigned)req->state, (int)(key >> 24));
    uint32_t present = 0;
    // A request for the system copy is final: the supervisor copy is not consulted and req->state
    // stays as asked.
    if (key & QK_PORT_KEY_PRIV) {
        if (e->priv_info.port_mode != QK_PORT_MODE_TRUNK) {
            e->priv_info.cbl_state = req->state;
        } else {
            qk_get_priv_trunk_cbl_state(ltl, req->vlan, &present);
            // The setter drops the write silently when the bitmap is missing, so its presence is
            // tested first and a missing one fails the request.
            if (QK_PT_ASSERT(present != 0, "valid != 0"))
                return QK_PT_FAIL;
            qk_set_priv_trunk_cbl_state(ltl, req->vlan, req->state);
        }
        return QK_PT_RESOLVED;
    }
    // The supervisor's wish is recorded before the system copy is looked at, so the copy keeps
    // what was asked for even when the resolved state differs.
    if (e->cp_info.port_mode == QK_PORT_MODE_TRUNK) {
        qk_get_cp_trunk_cbl_state(ltl, req->vlan, &present);
        if (QK_PT_ASSERT(present != 0, "valid != 0"))
            return QK_PT_FAIL;
        qk_set_cp_trunk_cbl_state(ltl, req->vlan, req->state);
    } else {
        e->cp_info.cbl_state = req->state;
    }
    // The system copy can force forwarding but never blocking. If the supervisor asks to block
    // VLAN 10 while the system copy forwards it, the supervisor copy holds blocked, req->state
    // becomes QK_CBL_FORWARDING and the port goes on forwarding.
    if (e->priv_info.port_mode == QK_PORT_MODE_TRUNK) {
        if (qk_get_priv_trunk_cbl_state(ltl, req->vlan, &present))
            req->state = QK_CBL_FORWARDING;
    } else if (e->priv_info.port_mode == QK_PORT_MODE_ACCESS && e->priv_info.cbl_state == QK_CBL_FORWARDING) {
        req->state = QK_CBL_FORWARDING;
    }
    return QK_PT_RESOLVED;
}

uint32_t qk_resolve_get_port_cbl_state(uint32_t key, qk_cbl_req_t *req, qk_port_entry_t *e)
{
    uint32_t ltl = qk_port_key_ltl(key);
    // The VLAN indexes the bitmaps, so anything from QK_VLAN_COUNT up is refused, on access ports
    // as well.
    if (req->vlan >= QK_VLAN_COUNT)
        return QK_PT_INVALID;
    // Stays 0 unless the VLAN is an isolated or community secondary; the non-trunk test below
    // relies on that.
    uint16_t primary = 0;
    qk_pvlan_lookup_t p{0, req->vlan, 0};
    if (qk_porttable_ops.lookup_pvlan_table(req->vlan, &p) == 0 &&
        (p.type == QK_PVLAN_TYPE_ISOLATED || p.type == QK_PVLAN_TYPE_COMMUNITY)) {
        primary = p.primary;
        QK_PTBL_DBG("qk_resolve_get_port_cbl_state: pri vlan %d sec %d type %d\n", (int)p.primary, (int)req->vlan,
                    (int)p.type);
    }
    uint8_t mode;
    uint8_t state;
    uint32_t (*get)(uint32_t, uint32_t, uint32_t *);
    const char *what;
    // The system flag is tested first and wins if both flags are set. A bare LTL carries neither
    // flag and reads the supervisor copy.
    if (key & QK_PORT_KEY_PRIV) {
        mode = e->priv_info.port_mode, state = e->priv_info.cbl_state, get = qk_get_priv_trunk_cbl_state;
        what = "priv";
    } else if (key & QK_PORT_KEY_ACTUAL) {
        mode = qk_port_ld(e->mode), state = qk_port_ld(e->cbl_state), get = qk_get_trunk_cbl_state;
        what = "actual";
    } else {
        mode = e->cp_info.port_mode, state = e->cp_info.cbl_state, get = qk_get_cp_trunk_cbl_state;
        what = "cp";
    }
    // Such a port has one state for all its VLANs. It is withheld only for a secondary VLAN that
    // belongs to another primary: with native VLAN 10, secondary 101 of primary 100 gives
    // QK_PT_NOPORT, but with native VLAN 100 it gives the port's state. An ordinary VLAN has
    // primary 0 and also gets the port's state.
    if (mode != QK_PORT_MODE_TRUNK) {
        uint32_t native = QK_VLAN_DEFAULT;
        qk_get_port_native_vlan(key, &native);
        if (req->vlan != native && primary != 0 && primary != native)
            return QK_PT_NOPORT;
        req->state = state;
        return QK_PT_OK;
    }
    uint32_t present = 0;
    uint32_t bit = get(ltl, req->vlan, &present);
    // A trunk without a bitmap is reported as an error and not as a blocked VLAN.
    if (!present) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: qk_resolve_get_port_cbl_state(ltl %d, vlan %d) failed %s trunk state "
                  "NULL\n",
                  __func__, (int)key, (int)req->vlan, what);
        return QK_PT_NOPORT;
    }
    req->state = (uint8_t)bit;
    return QK_PT_OK;
}

// ---- Operation 74 ----

static uint32_t qk_cbl_pvlan_secondary(uint16_t vlan)
{
    // A failed lookup counts as "not a secondary VLAN".
    qk_pvlan_lookup_t p{0, vlan, 0};
    return qk_porttable_ops.lookup_pvlan_table(vlan, &p) == 0 &&
           (p.type == QK_PVLAN_TYPE_ISOLATED || p.type == QK_PVLAN_TYPE_COMMUNITY);
}

// Checks the request, resolves it against the two settings copies and stores the resolved state.
// It then compares old and new: a port that stops forwarding has its MACs unlearned and its
// pinning and multicast membership undone, and one that starts is learned, pinned and unblocked.
uint32_t qk_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req)
{
    uint32_t ltl = qk_port_key_ltl(key);
    QK_PTBL_DBG("qk_set_port_cbl_state(%d)\n", (int)ltl);
    if (!req)
        return QK_PT_INVALID;
    QK_PTBL_DBG("%s: ltl %d, vlan %d, state %d)\n", __func__, (int)ltl, (int)req->vlan, (int)req->state);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    uint8_t mode = qk_port_ld(e->mode);
    // An access port's request names its software bridge domain, which a
    // segment numbers above 4095; every other request is a VLAN.
    if (req->vlan >= QK_VLAN_COUNT && mode != QK_PORT_MODE_ACCESS) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: vlan %d out of range for ltl %d\n", __func__, (int)req->vlan, (int)ltl);
        return QK_PT_INVALID;
    }
    // This may change the port's mode, so the mode is read again right after it and everything
    // below uses the second reading.
    qk_set_pvlan_config(key, req);
    mode = qk_port_ld(e->mode);
    // On a trunk the private-VLAN part of the request is finished with the call above; the VLAN's
    // forwarding bit must not change.
    if (mode == QK_PORT_MODE_TRUNK && (req->flags & QK_PIXM_CBL_PVLAN)) {
        QK_PTBL_DBG("%s: QK_PORT_MODE_TRUNK && QK_PIXM_CBL_PVLAN, skip set cbl\n", __func__);
        return QK_PT_OK;
    }
    // The port has a single forwarding state, and a request that names a secondary VLAN must not
    // change it.
    if ((mode == QK_PORT_MODE_PVLAN_PROMISCUOUS || mode == QK_PORT_MODE_PVLAN_HOST) &&
        qk_cbl_pvlan_secondary(req->vlan)) {
        QK_PTBL_DBG("%s: PVLAN mode & secondary vlan, skip set cbl\n", __func__);
        return QK_PT_OK;
    }
    // The resolver overwrites the state, and a LISP port replaces the VLAN, so both happen on a
    // copy. req->vlan keeps the number asked for, which the netqueue filter calls need later.
    qk_cbl_req_t r = *req;
    if (e->lisp_enabled)
        r.vlan = QK_PORT_LISP_VLAN;
    QK_PTBL_DBG("%s:%d  ltl %d, vlan %d, state %d)\n", __func__, __LINE__, (int)ltl, (int)r.vlan, (int)r.state);
    if (qk_resolve_set_port_cbl_state(key, &r, e) != QK_PT_RESOLVED)
        return QK_PT_FAIL;
    QK_PTBL_DBG("qk_resolve_set_port_cbl_state ret'd state %d for vlan %d\n", (int)r.state, (int)r.vlan);
    // From here `n` is the new resolved state and `o` the old one. `event_vlan` is the VLAN on
    // which the MAC is learned or unlearned, which on an access port is not the number in the
    // request.
    uint8_t n = r.state;
    uint8_t o;
    uint32_t event_vlan;
    uint32_t tagged = 0;
    if (mode == QK_PORT_MODE_TRUNK) {
        uint32_t present = 0;
        // The old bit has to be read before the new one is written, or the change could not be
        // detected below.
        o = (uint8_t)qk_get_trunk_cbl_state(ltl, r.vlan, &present);
        if (QK_PT_ASSERT(present != 0, "valid != 0"))
            return QK_PT_FAIL;
        qk_set_actual_trunk_cbl_state(ltl, r.vlan, n);
        event_vlan = r.vlan;
        tagged = 1;
    } else if (mode == QK_PORT_MODE_ACCESS) {
        // An access port is addressed by its software bridge domain. If access_seg_id is 5000, a
        // request for 5000 changes the state and works on the native VLAN, while a request for
        // 6000 leaves cbl_state alone.
        uint32_t sw_bd = e->lisp_enabled ? QK_PORT_LISP_VLAN : qk_port_ld(e->access_seg_id);
        QK_PTBL_DBG("%s: ltl %d CP sw_bd %d current vlan %d\n", __func__, (int)ltl, (int)sw_bd, (int)r.vlan);
        if (r.vlan == sw_bd) {
            o = qk_port_ld(e->cbl_state);
            qk_port_st(e->cbl_state, n);
            QK_PTBL_DBG("Setting ltl %d to cbl %d sw_bd %d\n", (int)ltl, (int)n, (int)sw_bd);
            if (n == QK_CBL_FORWARDING && e->multi_mac_data)
                qk_porttable_ops.send_multi_mac_clean_pkt(qk_port_key_ltl(key));
        } else {
            // Setting the old state equal to the new one makes the request count as no change, so
            // nothing is unlearned or newly started below.
            o = n;
        }
        // A LISP port can match the test above through QK_PORT_LISP_VLAN and still fail this one.
        // Its state is then stored, but no change is signalled.
        if (qk_port_ld(e->access_seg_id) == r.vlan) {
            event_vlan = qk_port_ld(e->native_vlan);
        } else {
            o = n;
            event_vlan = 0;
        }
    } else {
        QK_PTBL_DBG("Setting ltl %d to cbl forwarding\n", (int)ltl);
        o = qk_port_ld(e->cbl_state);
        qk_port_st(e->cbl_state, n);
        event_vlan = qk_port_ld(e->native_vlan);
    }
    bool was = o == QK_CBL_FORWARDING, is = n == QK_CBL_FORWARDING;
    // Unlearning comes before the bridge-domain lookup, which can end the function early, so the
    // addresses are gone even when the VLAN has no bridge domain.
    if (was && !is) {
        QK_PTBL_DBG("%s: CBL Change unlearn old %d new %d ltl %d vlan %d\n", __func__, (int)o, (int)n, (int)ltl,
                  (int)r.vlan);
        // The call further down covers event_vlan only. A port with VXLAN mappings has addresses
        // in the mapped bridge domains too, and these are removed first.
        if (qk_port_ld(e->vxlan_map_count)) {
            if (e->multi_mac_capable) {
                QK_PTBL_DBG("%s: L2 Cleanup for multimac ltl%d\n", __func__, (int)ltl);
                qk_porttable_ops.multimac_l2bridge_delete(qk_port_ld(e->vlan_swbd_map), ltl);
            } else {
                QK_PTBL_DBG("%s: ltl %d has mappings. Unlearn on mapped BDs\n", __func__, (int)ltl);
                qk_porttable_ops.port_mac_unlearn_mapped_bds(key);
            }
        }
        qk_porttable_ops.port_mac_unlearn(key, e->mac_addr, event_vlan);
        qk_porttable_ops.set_or_clear_netqueue_filter(key, req->vlan, 0);
    }
    // Uplinks and channels also report their new state to the bridge domain for the choice of
    // designated receiver. Without a bridge domain the function returns here: the state is already
    // stored, but none of the learning or pinning below takes place.
    if (qk_ltl_is_uplink(e->ltl) || qk_ltl_is_pc(e->ltl)) {
        uint32_t bd = qk_porttable_ops.encap_get_hwbd(1, r.vlan, 0);
        if (!bd) {
            QK_PTBL_DBG("PORTTABLE_NO_BD_FOR_VLAN BD not found for VLAN %d\n", (int)r.vlan);
            return QK_PT_NOPORT;
        }
        qk_porttable_ops.set_bd_dr_port((uint16_t)bd, n, ltl);
    }
    // Already forwarding: the address is learned again on event_vlan, but no filter, pinning or
    // port block is touched.
    if (was && is) {
        qk_port_mac_learn(e, event_vlan);
        return QK_PT_OK;
    }
    // The unlearning is done; what is left is pinning. Virtual ports that relied on a channel need
    // another uplink, and a virtual port pinned to a channel gives up its subgroup.
    if (was && !is) {
        if (qk_ltl_is_pc(ltl)) {
            QK_PTBL_DBG("CBL Change old %d new %d ltl %d vlan %d repin\n", (int)o, (int)n, (int)ltl, (int)event_vlan);
            qk_porttable_ops.reset_pinning_for_access_virtual_ports(event_vlan, e->pc_entry_index);
        } else if (qk_ltl_is_veth(ltl) && e->pc_ltl_used) {
            qk_porttable_ops.update_pinned_sub_group_id(e, QK_SUB_GRP_NONE, 1);
        }
        qk_porttable_ops.igmp_snoop_remove_port_from_bd(event_vlan, ltl);
        return QK_PT_OK;
    }
    if (!was && is) {
        QK_PTBL_DBG("%s: CBL Change learn old %d new %d ltl %d vlan %d\n", __func__, (int)o, (int)n, (int)ltl,
                  (int)r.vlan);
        // The receive filter is set before the address is announced, so that frames answering the
        // announcement are not missed by the queue.
        qk_porttable_ops.set_or_clear_netqueue_filter(key, req->vlan, 1);
        qk_porttable_ops.port_mac_move_and_learn(key, e->mac_addr, event_vlan, tagged, e->hw_vlan_rx);
        if (qk_port_ld(e->vxlan_map_count))
            qk_porttable_ops.port_mac_learn_mapped_bds(key, 1);
        // A channel that starts to forward can take virtual ports that had found no uplink so far.
        if (qk_ltl_is_pc(ltl))
            qk_porttable_ops.pin_unpinned_virtual_ports(e->pc_entry_index);
        if (qk_ltl_is_veth(ltl)) {
            // A port in a private-VLAN mode is queried on its primary VLAN; the others use the
            // VLAN that has just started to forward.
            uint32_t v = (mode == QK_PORT_MODE_PVLAN_PROMISCUOUS || mode == QK_PORT_MODE_PVLAN_HOST)
                             ? e->pvlan_primary_vlan
                             : event_vlan;
            qk_porttable_ops.l2mcast_send_query((uint16_t)v, ltl);
            if (e->pod_link_state && !qk_port_ld(e->access_hw_bd))
                QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: No HWBD for ltl[%d]\n", __func__, (int)ltl);
        }
        // The blocks are read before the disable call below, since the VXLAN block has to be known
        // afterwards to be put back. If they cannot be read, the port is treated as having none.
        uint32_t block = 0;
        if (qk_portblock_get(ltl, &block) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_NO_PORTBLOCK %s: Error fetching portblock configuration on ltl %d\n", __func__,
                        (int)ltl);
            block = 0;
        }
        // Tests one bit of the block mask. Only this block is restored after the disable call, so
        // a port waiting on VXLAN stays blocked although its VLAN forwards.
        uint32_t keep = block & (1u << QK_PORTBLOCK_CBL_BIT);
        if (keep)
            QK_PTBL_DBG("%s: VXLAN Portblock is enabled for ltl %d\n", __func__, (int)ltl);
        QK_PTBL_DBG("qkportblock_disable called for ltl %d\n", (int)ltl);
        qkportblock_disable(e, -1);
        if (keep)
            qkportblock_enable(e, QK_PORTBLOCK_CBL_BIT);
        qk_porttable_ops.l2lisp_mtu_update_cache(ltl);
    }
    return QK_PT_OK;
}

// A shorter path than qk_set_port_cbl_state: it resolves the state, updates a trunk's bitmap and
// lifts the port block, but does no learning, pinning or multicast work. Access ports get no
// exception for large bridge-domain numbers, so the VLAN must be below QK_VLAN_COUNT.
uint32_t qk_opflex_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (!req)
        return QK_PT_INVALID;
    if (req->vlan >= QK_VLAN_COUNT)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    qk_cbl_req_t r = *req;
    QK_PTBL_DBG("%s:%d  ltl %d, vlan %d, state %d)\n", __func__, __LINE__, (int)ltl, (int)r.vlan, (int)r.state);
    if (qk_resolve_set_port_cbl_state(key, &r, e) != QK_PT_RESOLVED)
        return QK_PT_FAIL;
    QK_PTBL_DBG("qk_resolve_set_port_cbl_state ret'd state %d for vlan %d\n", (int)r.state, (int)r.vlan);
    if (qk_port_ld(e->mode) == QK_PORT_MODE_TRUNK) {
        uint32_t present = 0;
        uint32_t o = qk_get_trunk_cbl_state(ltl, r.vlan, &present);
        if (QK_PT_ASSERT(present != 0, "valid != 0"))
            return QK_PT_FAIL;
        QK_PTBL_DBG("%s:oldstate = %d, newstate = %d\n", __func__, (int)o, (int)r.state);
        qk_set_actual_trunk_cbl_state(ltl, r.vlan, r.state);
        // The VLAN forwarded before, so there is no new start that would call for lifting the port
        // block.
        if (o == QK_CBL_FORWARDING)
            return QK_PT_OK;
    }
    if (r.state == QK_CBL_FORWARDING) {
        QK_PTBL_DBG("qkportblock_disable called for ltl %d\n", (int)ltl);
        qkportblock_disable(e, -1);
    }
    return QK_PT_OK;
}

uint32_t qk_get_port_cbl_state(uint32_t key, qk_cbl_req_t *req)
{
    if (!req) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: cmd is NULL\n", __func__);
        return QK_PT_INVALID;
    }
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_MSG %s: qk_get_ltl_port_entry_valid(ltl %d) return NULL\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    // The lookup works on a copy, so the caller's request stays unchanged when it fails.
    qk_cbl_req_t r = *req;
    uint32_t rc = qk_resolve_get_port_cbl_state(key, &r, e);
    if (rc != QK_PT_OK)
        return rc;
    *req = r;
    return QK_PT_OK;
}

// ---- Operation 483 ----

uint32_t qk_batch_set_port_cbl_states(uint32_t key, void *buf)
{
    (void)key;
    // The buffer holds the LTL in 4 bytes, then one byte for each VLAN, then the state. With 4096
    // VLANs the state is at offset 4100. Its length is not passed in, so the caller has to supply
    // all of it.
    if (!buf)
        return QK_PT_INVALID;
    const auto *b = static_cast<const uint8_t *>(buf);
    uint32_t l;
    // The LTL is copied out bytewise because the buffer need not be aligned for a 32-bit read.
    memcpy(&l, b, 4);
    const uint8_t *vlans = b + 4;
    uint8_t n = b[4 + QK_VLAN_COUNT];
    QK_PTBL_DBG("%s: ltl %d state %d\n", __func__, (int)l, (int)n);
    for (uint32_t v = 0; v < QK_VLAN_COUNT; v++) {
        if (!vlans[v])
            continue;
        QK_PTBL_DBG("%s(ltl %d, vlan %d, state %d)\n", __func__, (int)l, (int)v, (int)n);
        uint32_t mode;
        // An error on the port itself ends the batch at once. VLANs handled before it keep their
        // new state.
        if (qk_get_port_mode(l, &mode) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: pixm failed to get port mode ltl %d\n", __func__, (int)l);
            return QK_PT_INVALID;
        }
        qk_cbl_req_t cur{(uint16_t)v, 0, 0, 0};
        if (qk_get_port_cbl_state(l, &cur) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: pixm failed to get cbl state ltl %d \n", __func__, (int)l);
            return QK_PT_INVALID;
        }
        uint32_t vv = v;
        // The trunk's VLAN list is adjusted only on a change: current 0 and new 1 adds the VLAN,
        // current 1 and new 0 removes it, and equal values do neither. This precedes the state
        // request, which works on the VLAN just added.
        if (mode == QK_PORT_MODE_TRUNK) {
            QK_PTBL_DBG("QK_PORT_MODE_TRUNK curr %d new %d\n", (int)cur.state, (int)n);
            if (cur.state && !n) {
                QK_PTBL_DBG("qk_remove_trunk_vlan(%d, %d)\n", (int)l, (int)v);
                qk_remove_trunk_vlan(l, &vv);
            } else if (!cur.state && n) {
                QK_PTBL_DBG("qk_add_trunk_vlan(%d, %d)\n", (int)l, (int)v);
                qk_add_trunk_vlan(l, &vv);
            }
        }
        QK_PTBL_DBG("%s(ltl %d, setting.vlan %d)\n", __func__, (int)l, (int)v);
        qk_cbl_req_t set{(uint16_t)v, n, 0, 0};
        if (qk_set_port_cbl_state(l, &set) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s pixm failed to set cbl state ltl %d \n", __func__, (int)l);
            return QK_PT_INVALID;
        }
        // For a channel the same change is repeated on each member, so that the members agree with
        // it. Other ports are finished here.
        qk_port_entry_t *pc = qk_ltl_is_pc(l) ? qk_get_ltl_port_entry_valid(l) : nullptr;
        if (!pc)
            continue;
        qk_channel_members_t members{};
        if (qk_porttable_ops.get_channel_members(pc->pc_entry_index, &members) != 0)
            continue;
        for (uint32_t sg = 0; sg < 32; sg++) {
            // Capped at 8 for the same reason as in any walk over the members: the index must stay
            // within the subgroup.
            uint32_t count = members.count[sg] > 8 ? 8 : members.count[sg];
            for (uint32_t i = 0; i < count; i++) {
                uint32_t m = members.member[sg][i];
                qk_cbl_req_t mc{(uint16_t)v, 0, 0, 0};
                // A member whose state cannot be read is passed over; the remaining members are
                // still handled.
                if (qk_get_port_cbl_state(m, &mc) != QK_PT_OK)
                    continue;
                // Blocking removes the VLAN from the member whatever its current state, while
                // forwarding adds it only if the member does not forward it yet.
                if (!n)
                    qk_remove_trunk_vlan(m, &vv);
                else if (!mc.state)
                    qk_add_trunk_vlan(m, &vv);
                qk_cbl_req_t ms{(uint16_t)v, n, 0, 0};
                // Unlike an error on the channel itself, a member's failure is only logged and the
                // batch goes on.
                if (qk_set_port_cbl_state(m, &ms) != QK_PT_OK)
                    QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set mbr cbl state ltl %d \n", __func__, (int)m);
            }
        }
    }
    return QK_PT_OK;
}

// ---- Uplink clean-up, VLAN list, BD trunk ----

uint32_t qk_cleanup_cbl_for_uplink(qk_port_entry_t *e)
{
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s : NULL Argument !! \n", __func__);
        return QK_PT_INVALID;
    }
    uint32_t l = e->ltl;
    QK_PTBL_DBG("[%s] CBL cleanup for ltl %u\n", __func__, (unsigned)l);
    // The VLANs are collected first and then blocked one by one. The loop walks this copy, so
    // clearing the port's own bits does not disturb it.
    qk_bmp4096_t list;
    uint32_t len = sizeof list;
    uint32_t f = qk_get_port_vlan_list(l, &list, &len);
    if (f != QK_PT_OK) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed (%d) to get VLAN List for LTL %u\n", __func__, (int)f,
                  (unsigned)l);
        return QK_PT_INVALID;
    }
    for (uint32_t v = 0; v < QK_VLAN_COUNT; v++) {
        if (!qk_bmp_test(&list, v))
            continue;
        QK_PTBL_DBG("[%s] Disable CBL for VLAN %u LTL %u\n", __func__, (unsigned)v, (unsigned)l);
        qk_cbl_req_t r{(uint16_t)v, 0, 0, 0};
        // The card mode decides between the full path, with its unlearning and pinning, and the
        // shorter one. A failure on one VLAN is logged and the others are still cleared.
        if (qk_porttable_card_mode() == 1) {
            uint32_t rc = qk_set_port_cbl_state(l, &r);
            if (rc != QK_PT_OK)
                QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed(%d) to clear cbl for LTL %u VLAN %u\n", __func__,
                          (int)rc, (unsigned)l, (unsigned)v);
        } else if (qk_opflex_set_port_cbl_state(l, &r) != QK_PT_OK) {
            QK_PTBL_LOG(QKDEBUG_ERROR, "%s: setting cbl %d failed ltl %d\n", __func__, (int)v, (int)l);
        }
    }
    // The getter receives the length by address, so it is set afresh before the buffer is used
    // again.
    len = sizeof list;
    f = qk_get_port_cp_pvlan_list(l, &list, &len);
    if (f != QK_PT_OK) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed (%d) to get PVLAN List for LTL %u\n", __func__, (int)f,
                  (unsigned)l);
        return QK_PT_INVALID;
    }
    for (uint32_t v = 0; v < QK_VLAN_COUNT; v++) {
        if (!qk_bmp_test(&list, v))
            continue;
        QK_PTBL_DBG("[%s] Disable CBL for PVLAN %u LTL %u\n", __func__, (unsigned)v, (unsigned)l);
        // These requests take the full path in every card mode, because the shorter one does not
        // look at the flag that marks them as private-VLAN requests.
        qk_cbl_req_t r{(uint16_t)v, 0, 0, QK_PIXM_CBL_PVLAN};
        uint32_t rc = qk_set_port_cbl_state(l, &r);
        if (rc != QK_PT_OK)
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed(%d) to clear cbl for LTL %u PVLAN %u\n", __func__, (int)rc,
                      (unsigned)l, (unsigned)v);
    }
    return QK_PT_OK;
}

// Collects the VLANs the port forwards in the view the key selects. The key is passed on whole,
// flags included, to the mode, native-VLAN and state getters, so that all of them answer for the
// same view.
uint32_t qk_get_port_vlan_list(uint32_t key, void *bitmap, uint32_t *length)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (!bitmap || !length) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s : NULL Argument !! \n", __func__);
        return QK_PT_INVALID;
    }
    // The length is a check and not a limit: anything but the exact bitmap size is refused, larger
    // buffers included.
    if (*length != sizeof(qk_bmp4096_t)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid BMP Size %d\n", __func__, (int)*length);
        return QK_PT_INVALID;
    }
    if (!qk_get_ltl_port_entry_valid(ltl)) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    qk_bmp4096_t out;
    qk_bmp_init(&out);
    uint32_t mode;
    if (qk_get_port_mode(key, &mode) != QK_PT_OK) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port mode for LTL %d\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    // Relies on the access and trunk modes being numbered below the private-VLAN ones. The other
    // modes return QK_PT_OK with an empty list.
    if (mode >= QK_PORT_MODE_PVLAN_PROMISCUOUS) {
        QK_PTBL_DBG("LTL %d: Mode != Access & Trunk, VLAN list = default\n", (int)ltl);
    } else if (mode == QK_PORT_MODE_TRUNK) {
        auto one = [&](uint32_t v) {
            qk_cbl_req_t r{(uint16_t)v, 0, 0, 0};
            // A VLAN that cannot be read is left out just like a blocked one; it does not fail the
            // list.
            if (qk_get_port_cbl_state(key, &r) == QK_PT_OK && r.state == QK_CBL_FORWARDING) {
                qk_bmp_set(&out, v);
                QK_PTBL_DBG("%s: LTL(%d), VLAN(%d), TRUNK() :: %s \n", __func__, (int)ltl, (int)v, "FWD");
            }
        };
        if (qk_porttable_card_mode() == 1) {
            uint32_t v = 0, next = 0;
            // In this card mode only VLANs that the table knows are tried. Requiring `next` to be
            // above `v` makes each step advance, so the walk ends even if the lookup repeats a
            // VLAN.
            while (qk_porttable_ops.get_next_vlan(v, &next) == 0 && next > v &&
                   next < QK_VLAN_COUNT) {
                one(next);
                v = next;
            }
        } else {
            for (uint32_t v = 1; v <= 4094; v++)
                one(v);
        }
    } else {
        uint32_t native = QK_VLAN_DEFAULT;
        qk_get_port_native_vlan(key, &native);
        qk_cbl_req_t r{(uint16_t)native, 0, 0, 0};
        // The native VLAN is checked against the range before it is used as a bit number. The list
        // of an access port has one bit at most, and none when the port is blocked.
        bool fwd = native < QK_VLAN_COUNT && qk_get_port_cbl_state(key, &r) == QK_PT_OK &&
                   r.state == QK_CBL_FORWARDING;
        if (fwd)
            qk_bmp_set(&out, native);
        QK_PTBL_DBG("%s: LTL(%d), ACCESS(%d) :: %s \n", __func__, (int)ltl, (int)native, fwd ? "FWD" : "BLK");
    }
    // The list is built in a local and copied out only here, so the caller's bitmap is untouched
    // on every error return.
    memcpy(bitmap, &out, sizeof out);
    return QK_PT_OK;
}

uint32_t qk_set_bd_trunk_port(uint32_t key, uint32_t enable)
{
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: Port entry NULL, ltl(%d)\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    // Only the low byte is stored, and the log line tests that same byte so that it reports what
    // was really set.
    qk_port_st(e->bd_trunk, (uint8_t)enable);
    QK_PTBL_DBG("%s: LTL %d BD Trunk %sable\n", __func__, (int)ltl, (uint8_t)enable ? "en" : "dis");
    return QK_PT_OK;
}

uint32_t qk_get_port_cbl_state(uint32_t key, qk_cbl_state_rec_t *rec)
{
    if (!rec)
        return QK_PT_INVALID;
    // Serves callers that use the shorter record by passing its VLAN through the full request.
    // rec->state is written only on success, so callers should preset it.
    qk_cbl_req_t r{rec->vlan, 0, 0, 0};
    uint32_t rc = qk_get_port_cbl_state(key, &r);
    if (rc == QK_PT_OK)
        rec->state = r.state;
    return rc;
}

// Lets callers that hold only an LTL start the clean-up. A missing port is ignored, and the result
// of the clean-up is not passed back.
void qk_cleanup_cbl_for_uplink(uint32_t ltl)
{
    if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl))
        qk_cleanup_cbl_for_uplink(e);
}
