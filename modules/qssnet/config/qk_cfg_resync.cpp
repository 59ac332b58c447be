// Resync of stored configurations against a new copy from the agent, and the
// interface resolution of port-channel members.
#include <cstring>

#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_port.h"

namespace {

// The defaults record of the resyncs (one at a time: they run under the
// switch-wide port lock).
qk_cfg_for_dp_t qk_cfg_sync_defaults;

// The one buffer behind the merged results of qk_resolve_intf_config: the next merge overwrites
// it, so a caller must finish with a result first. It is a flat copy, so its bitmap and table
// pointers still belong to the channel's entry and must not be freed through it.
qk_intf_cfg_t resolved_intf_cfg;

// Resets attribute i of a stored profile or interface: the copy function
// given the defaults record stores its default; the presence byte drops.
const qk_dp_cfg_util_t *qk_cfg_sync_reset(qk_intf_cfg_t *entry, uint32_t i)
{
    // The defaults record must be filled before this call, since the copy function takes the value
    // from it. An attribute without a copy function keeps its old value and loses just its
    // presence byte. The row goes back to the caller for the apply step.
    const qk_dp_cfg_util_t *row = qk_dp_cfg_util_find(i);
    if (row && row->copy)
        row->copy(&entry->vals, &qk_cfg_sync_defaults);
    entry->present[i] = 0;
    return row;
}

}  // namespace

// Drops the attributes that the stored profile holds but the new copy does not add, then applies
// each dropped one to the listed ports so that they fall back to the interface's value or the
// default.
void qk_perform_prof_cfg_sync(qk_intf_cfg_t *prof, const qk_cfg_apply_req_t *req)
{
    if (!prof || !req)
        return;
    QK_CFG_DBG("%s: pp_id %d\n", __func__, prof->key);
    // With the flag clear, this call just sets it and returns; the comparison starts with a call
    // that finds it set.
    if (!(prof->flags & qk_cfg_changed)) {
        QK_CFG_DBG("%s: No need for prof sync \n", __func__);
        prof->flags |= qk_cfg_changed;
        return;
    }
    qk_set_prof_intf_cfg_defaults(&qk_cfg_sync_defaults);
    // Bounds the walk over req->ltl whatever count the request carries.
    uint32_t count = req->port_cnt < QK_CFG_APPLY_MAX_LTLS ? req->port_cnt : QK_CFG_APPLY_MAX_LTLS;
    for (uint32_t i = 0; i < QK_CFG_ATTR_COUNT; i++) {
        if (prof->present[i] != 1 || req->change[i] == QK_CFG_OPER_ADD)
            continue;
        QK_CFG_DBG("%s: cfg_type %d is out of sync\n", __func__, i);
        const qk_dp_cfg_util_t *row = qk_cfg_sync_reset(prof, i);
        if (!row || !row->apply)
            continue;
        for (uint32_t p = 0; p < count; p++) {
            qk_port_entry_t *port = qk_cfg_port_entry(req->ltl[p]);
            if (!port)
                continue;
            // The profile's value and presence byte are already reset here, so the apply function
            // sees the state after the removal. The port's interface entry goes along because it
            // may still override the attribute.
            row->apply(port, prof, qk_get_intf_list(req->ltl[p]));
        }
    }
}

void qk_perform_nw_cfg_sync(qk_nw_cfg_t *nw, const qk_cfg_apply_req_t *req)
{
    if (!nw || !req)
        return;
    uint32_t count = req->port_cnt < QK_CFG_APPLY_MAX_LTLS ? req->port_cnt : QK_CFG_APPLY_MAX_LTLS;
    for (uint32_t i = 0; i < QK_NW_CFG_ATTR_COUNT; i++) {
        if (nw->present[i] != 1 || req->change[i] == QK_CFG_OPER_ADD)
            continue;
        QK_CFG_DBG("%s: cfg_type %d is out of sync\n", __func__, i);
        // A network entry has its own layout, which the copy functions of the attribute table do
        // not write, so the defaults are set by hand: software BD 0, no allowed VLANs, access VLAN
        // 1. Other attributes lose just their presence byte.
        if (i == 3) {
            nw->vxlan_swbd = 0;
        } else if (i == 5) {
            if (nw->allowed_vlans) {
                QK_CFG_DBG("%s:Freeing allowed vlans\n", __func__);
                qk_heap_free(qk_datapath_heap, nw->allowed_vlans);
            }
            // Without this the release of the entry would free the bitmap a second time.
            nw->allowed_vlans = nullptr;
        } else if (i == 2) {
            nw->access_vlan = 1;
        }
        nw->present[i] = 0;
        const qk_dp_cfg_util_t *row = qk_dp_cfg_util_find(i);
        if (!row || !row->apply)
            continue;
        for (uint32_t p = 0; p < count; p++) {
            qk_port_entry_t *port = qk_cfg_port_entry(req->ltl[p]);
            if (!port)
                continue;
            // The apply functions take a profile and an interface but no network, so the profile
            // is looked up for each port; a port without one is skipped.
            qk_intf_cfg_t *prof = qk_get_prof_cfg(qk_cfg_port_pp_id(port));
            if (!prof)
                continue;
            row->apply(port, prof, qk_get_intf_list(req->ltl[p]));
        }
    }
}

// Does for one interface what the profile resync does for a list of ports, but takes the switch
// lock itself, so it must not be called with that lock held unless the lock can nest.
void qk_perform_intf_cfg_sync(qk_intf_cfg_t *intf, const qk_cfg_for_dp_t *cfg)
{
    if (!intf || !cfg) {
        QK_CFG_ERR("%s: invalid args \n", __func__);
        return;
    }
    QK_CFG_DBG("%s: ltl %d\n", __func__, intf->key);
    if (!(intf->flags & qk_cfg_changed)) {
        QK_CFG_DBG("%s: No need for intf sync \n", __func__);
        intf->flags |= qk_cfg_changed;
        return;
    }
    void *lock = nullptr;
    uint32_t acquired = 0;
    bool locked = qk_cfg_lock_switch(&lock, &acquired) == 0;
    // The resync goes on without the lock: stale attributes are still reset in the stored entry,
    // and just the applies to the port are left out.
    if (!locked)
        QK_CFG_ERR("%s: switch lock not taken, ltl %d not re-applied\n", __func__, intf->key);
    qk_set_prof_intf_cfg_defaults(&qk_cfg_sync_defaults);
    for (uint32_t i = 0; i < QK_CFG_ATTR_COUNT; i++) {
        if (intf->present[i] != 1 || cfg->config_change[i] == QK_CFG_OPER_ADD)
            continue;
        QK_CFG_DBG("%s: cfg_type %d is out of sync\n", __func__, i);
        const qk_dp_cfg_util_t *row = qk_cfg_sync_reset(intf, i);
        if (!locked || !row || !row->apply)
            continue;
        qk_port_entry_t *port = qk_cfg_port_entry(intf->key);
        if (!port)
            continue;
        // An interface entry is keyed by LTL, so its key finds the port. The profile is passed
        // too, as its value takes over once the interface's is gone.
        row->apply(port, qk_get_prof_cfg(qk_cfg_port_pp_id(port)), intf);
    }
    if (locked)
        qk_cfg_unlock_switch(lock, acquired);
}

qk_intf_cfg_t *qk_resolve_intf_config(qk_intf_cfg_t *own, qk_intf_cfg_t *chan)
{
    QK_CFG_DBG("%s:\n", __func__);
    // With both entries present and not dirty, the member runs on the channel's configuration, key
    // and flags included. Just its own shutdown survives: channel state 1 with own state 2 gives
    // 2, while channel state 2 with own state 1 stays 2.
    if (own && chan && !(own->flags & qk_cfg_dirty) && !(chan->flags & qk_cfg_dirty)) {
        QK_CFG_DBG("%s: intf and pc_intf cfg present\n", __func__);
        memset(&resolved_intf_cfg, 0, sizeof resolved_intf_cfg);
        memcpy(&resolved_intf_cfg, chan, sizeof resolved_intf_cfg);
        if (own->present[12] && own->vals.admin_state == 2) {
            resolved_intf_cfg.present[12] = 1;
            resolved_intf_cfg.vals.admin_state = 2;
        }
        return &resolved_intf_cfg;
    }
    if (own) {
        if (own->flags & qk_cfg_dirty) {
            uint32_t key = own->key;
            QK_CFG_DBG("%s: deleting dirty intf cfg %d\n", __func__, key);
            QK_CFG_PORTLOG(QKDEBUG_INFO, key, "Deleting dirty intf cfg\n");
            // This frees the entry, so own must not be read after it; the code below goes on with
            // the channel alone.
            qk_free_remove_from_intf_tbl(key);
        } else if (own->present[12] && own->vals.admin_state == 2) {
            // Without a usable channel entry, a shut member gets a result that holds the admin
            // state and nothing else; all other fields, key and flags included, are zero.
            memset(&resolved_intf_cfg, 0, sizeof resolved_intf_cfg);
            resolved_intf_cfg.present[12] = 1;
            resolved_intf_cfg.vals.admin_state = 2;
            QK_CFG_PORTLOG(QKDEBUG_INFO, own->key, "Interface config: ADMIN_SHUT\n");
            return &resolved_intf_cfg;
        }
    }
    // A member that is not shut and has no channel entry resolves to null, so its own other
    // attributes are not handed out.
    if (!chan)
        return nullptr;
    if (chan->flags & qk_cfg_dirty) {
        uint32_t key = chan->key;
        QK_CFG_DBG("%s: deleting dirty pc_intf cfg %d\n", __func__, key);
        QK_CFG_PORTLOG(QKDEBUG_INFO, key, "Deleting dirty pc_intf cfg\n");
        qk_free_remove_from_intf_tbl(key);
        return nullptr;
    }
    QK_CFG_DBG("%s: pc_intf cfg present\n", __func__);
    return chan;
}
