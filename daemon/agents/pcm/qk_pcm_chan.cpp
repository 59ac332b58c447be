// The channel item (14) of port profiles: attach, detach, change check and
// copies, the channel part of a profile's deletion, and the sub-group ids
// of the uplinks (0-31, 32 none) by the profile's sub-group type.
#include <cstring>

#include "agents/lacp/lacp_cfg.h"
#include "pcm_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_ops.h"
#include "agents/cdm/qk_cdm_table.h"
#include "qk_pcm.h"
#include "if_index.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agents/cdm/qk_cdm_log.h"

namespace {

// Decides whether the LACP agent has to be told about a port; in other modes the channel code
// changes membership without it.
bool is_lacp(uint8_t mode) { return mode == QK_CHAN_MODE_ACTIVE || mode == QK_CHAN_MODE_PASSIVE; }
// Active gives 1, passive 2 and other modes 0, the same 0 that is passed to the agent when a port
// stops running LACP.
uint32_t lacp_mode(uint8_t mode) { return mode == QK_CHAN_MODE_ACTIVE ? 1 : mode == QK_CHAN_MODE_PASSIVE ? 2 : 0; }

// Takes an uplink out of its channel.
void leave_channel(uint32_t ltl)
{
    uint32_t pc = 0;
    // Reading the membership first avoids a remove call for a port that is in no channel.
    cdm_dp_get_u32(CDM_OP_GET_PORT_PC_LTL, ltl, &pc);
    if (pc)
        cdm_dp_set_u32(CDM_OP_REMOVE_PORT_FROM_CHANNEL, ltl, 0);
}

// The lookup status is dropped. The preset CDM_PCE_NONE is what tells qk_prof_chan_cfg_delete that
// the profile has no channel entry.
uint32_t pce_of(uint32_t pp_id)
{
    uint32_t pce = CDM_PCE_NONE;
    dpa_qk_get_pce_ind_from_ppid(pp_id, &pce);
    return pce;
}

// Clears the port's LACP state before handing the agent the new mode. The final argument is 1 here
// and 0 where LACP is being stopped.
void start_lacp(uint32_t ltl, uint32_t pce, uint8_t mode)
{
    cdm_dp_set_u32(CDM_OP_SET_PORT_LACP_STATE, ltl, 0);
    qk_lacp_agent_cfg_change(ltl, pce, lacp_mode(mode), 0, 1);
}

}  // namespace

// The result of qk_allocate_channel is not checked, so the attach reports 0 even if no channel
// could be allocated. Ports other than uplinks need nothing beyond the allocation.
int qk_chan_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    if (!p) {
        PCM_LOG(QKDEBUG_ERROR, "%s: chan cfg supported only in profiles\n", fn);
        return -1;
    }
    PCM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d\n", fn, (int)p->pp_id);
    qk_allocate_channel(p);
    if (cdm_is_uplink(ltl)) {
        qk_check_n_assign_sgid(p, nullptr, ltl);
        if (p->present[QK_CFG_CHANNEL] && is_lacp(p->cfg.chan_mode)) {
            // Looked up after qk_allocate_channel, since that call is what allocates the profile's
            // channel.
            uint32_t pce = pce_of(p->pp_id);
            PCM_LOG(QKDEBUG_DEBUG, "%s: pce_ind %d\n", fn, (int)pce);
            start_lacp(ltl, pce, p->cfg.chan_mode);
        }
    }
    return 0;
}

// Does not take ltl out of the profile's port list itself, so the count below reflects whatever
// the caller has left in it.
int qk_chan_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    if (!p) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return -1;
    }
    PCM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d\n", fn, (int)p->pp_id);
    qk_lacp_db_port_delete(ltl, 1);
    cdm_dp_set_u32(CDM_OP_REMOVE_PORT_FROM_CHANNEL, ltl, 0);
    // The channel's own LTL sits in the port list too, put there by qk_allocate_channel. A list of
    // one uplink and the channel keeps the channel; a list holding just the channel has no members
    // left, and the channel is released.
    uint32_t first = qk_int32_list_find_next(&p->port_list, 0);
    if (qk_int32_list_count(&p->port_list) == 1 && cdm_is_pc(first))
        qk_deallocate_channel(p, first);
    else
        PCM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d has ports\n", fn, (int)p->pp_id);
    return 0;
}

// Compares the stored profile with the incoming one and brings the stored profile's ports in line.
// The mark left in config_change is what qk_chan_copy_cfg_change later acts on. Ports come from
// the stored profile, while the new mode and sub-group type come from the incoming one.
int qk_chan_cfg_changed(uint32_t oid_type, void *stored_v, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!holder) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return -1;
    }
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        PCM_LOG(QKDEBUG_ERROR, "%s: chan cfg supported only in profiles\n", fn);
        return -1;
    }
    // The cast relies on the type check above, since holder->cfg is an untyped pointer.
    auto *cur = static_cast<qk_profile_cfg *>(holder->cfg);
    if (!cur) {
        PCM_LOG(QKDEBUG_ERROR, "%s: curr prof NULL\n", fn);
        return -1;
    }
    auto *st = static_cast<qk_profile_cfg *>(stored_v);
    // A profile with no stored copy has no recorded ports to update, so marking the change is
    // enough.
    if (!st) {
        PCM_LOG(QKDEBUG_DEBUG, "%s: chan cfg present \n", fn);
        cur->config_change[QK_CFG_CHANNEL] = QK_CFG_OPER_ADD;
        return 0;
    }
    bool before = st->present[QK_CFG_CHANNEL], now = cur->present[QK_CFG_CHANNEL];
    qk_int32_list_t *ports = &st->port_list;
    if (!before && now) {
        PCM_LOG(QKDEBUG_DEBUG, "%s: chan cfg added \n", fn);
        cur->config_change[QK_CFG_CHANNEL] = QK_CFG_OPER_ADD;
        if (qk_int32_list_count(ports)) {
            // Allocated on the stored profile, so the channel's LTL joins the list walked below,
            // where the uplink check passes over it.
            qk_allocate_channel(st);
            uint32_t pce = pce_of(st->pp_id);
            for (uint32_t l = qk_int32_list_find_next(ports, 0); l; l = qk_int32_list_find_next(ports, l)) {
                if (!cdm_is_uplink(l))
                    continue;
                // The incoming profile is passed because its sub-group type is the one to apply;
                // the stored copy still has the old one.
                qk_check_n_assign_sgid(cur, nullptr, l);
                if (is_lacp(cur->cfg.chan_mode))
                    start_lacp(l, pce, cur->cfg.chan_mode);
            }
        }
    } else if (before && !now) {
        PCM_LOG(QKDEBUG_DEBUG, "%s: chan cfg removed \n", fn);
        cur->config_change[QK_CFG_CHANNEL] = QK_CFG_OPER_DEL;
        // The channel entry is needed just to stop LACP, so it is not looked up for other modes.
        uint32_t pce = is_lacp(st->cfg.chan_mode) ? pce_of(st->pp_id) : CDM_PCE_NONE;
        uint32_t pc = 0;
        for (uint32_t l = qk_int32_list_find_next(ports, 0); l; l = qk_int32_list_find_next(ports, l)) {
            if (cdm_is_uplink(l)) {
                PCM_LOG(QKDEBUG_DEBUG, "%s:remove ltl %d from channel\n", fn, (int)l);
                if (is_lacp(st->cfg.chan_mode)) {
                    cdm_dp_set_u32(CDM_OP_SET_PORT_LACP_STATE, l, 0);
                    qk_lacp_agent_cfg_change(l, pce, 0, 0, 0);
                }
                cdm_dp_set_u32(CDM_OP_REMOVE_PORT_FROM_CHANNEL, l, 0);
                // The incoming profile has no channel item, so this resets the uplink's sub-group
                // id to QK_CFG_SGID_NONE.
                qk_check_n_assign_sgid(cur, nullptr, l);
            } else if (cdm_is_pc(l)) {
                PCM_LOG(QKDEBUG_DEBUG, "%s:pc_ltl %d present\n", fn, (int)l);
                // Remembered and released after the loop, because qk_deallocate_channel removes
                // the port from the list being walked, and the uplinks should be out of the
                // channel first.
                pc = l;
            }
        }
        PCM_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d \n", fn, (int)pc);
        if (pc)
            qk_deallocate_channel(st, pc);
    } else if (st->cfg.chan_mode == cur->cfg.chan_mode && st->cfg.sg_type == cur->cfg.sg_type) {
        // Also reached when the item is absent from both profiles and their mode and sub-group
        // type are equal.
        PCM_LOG(QKDEBUG_DEBUG, "%s: no change in chan cfg\n", fn);
    } else {
        PCM_LOG(QKDEBUG_DEBUG, "%s: chan cfg changed \n", fn);
        // A modification is marked as an add too, because that is the mark that makes
        // qk_chan_copy_cfg_change copy the new values.
        cur->config_change[QK_CFG_CHANNEL] = QK_CFG_OPER_ADD;
        bool was = is_lacp(st->cfg.chan_mode), will = is_lacp(cur->cfg.chan_mode);
        uint32_t pce = CDM_PCE_NONE;
        if (was) {
            pce = pce_of(st->pp_id);
            PCM_LOG(QKDEBUG_DEBUG, "%s: prev LACP mode %d pce_ind %d\n", fn, (int)lacp_mode(st->cfg.chan_mode), (int)pce);
        }
        if (will) {
            pce = pce_of(st->pp_id);
            PCM_LOG(QKDEBUG_DEBUG, "%s: curr LACP mode %d pce_ind %d\n", fn, (int)lacp_mode(cur->cfg.chan_mode), (int)pce);
        }
        for (uint32_t l = qk_int32_list_find_next(ports, 0); l; l = qk_int32_list_find_next(ports, l)) {
            if (!cdm_is_uplink(l))
                continue;
            PCM_LOG(QKDEBUG_DEBUG, "%s:remove ltl %d from channel\n", fn, (int)l);
            // The agent is told if either mode uses LACP. Going from active to passive passes mode
            // 2 with a final 1; going from active to a mode without LACP passes 0 and 0.
            if (was || will) {
                cdm_dp_set_u32(CDM_OP_SET_PORT_LACP_STATE, l, 0);
                qk_lacp_agent_cfg_change(l, pce, will ? lacp_mode(cur->cfg.chan_mode) : 0, 0, will ? 1 : 0);
            }
            // Done even if just the sub-group type changed, and before the new sub-group id is
            // assigned.
            cdm_dp_set_u32(CDM_OP_REMOVE_PORT_FROM_CHANNEL, l, 0);
            qk_check_n_assign_sgid(cur, nullptr, l);
        }
    }
    PCM_LOG(QKDEBUG_DEBUG, "%s:done\n", fn);
    return 0;
}

int qk_chan_copy_cfg_change(uint32_t oid_type, void *stored_v, void *new_v)
{
    const char *fn = __func__;
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        PCM_LOG(QKDEBUG_ERROR, "%s: chan cfg supported only in profiles\n", fn);
        return -1;
    }
    auto *st = static_cast<qk_profile_cfg *>(stored_v);
    auto *nw = static_cast<qk_profile_cfg *>(new_v);
    if (!st || !nw) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", fn);
        return -1;
    }
    // The mark decides, not the present flag: a mark other than QK_CFG_OPER_ADD zeroes the stored
    // mode and sub-group type.
    if (nw->config_change[QK_CFG_CHANNEL] == QK_CFG_OPER_ADD) {
        st->cfg.chan_mode = nw->cfg.chan_mode;
        st->cfg.sg_type = nw->cfg.sg_type;
    } else {
        st->cfg.chan_mode = 0;
        st->cfg.sg_type = 0;
    }
    return 0;
}

int qk_copy_chan_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = __func__;
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        PCM_LOG(QKDEBUG_ERROR, "%s: chan cfg supported only in profiles\n", fn);
        return -1;
    }
    auto *p = static_cast<qk_profile_cfg *>(record);
    if (!dp || !p) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return -1;
    }
    dp->chan_mode = p->cfg.chan_mode;
    dp->sg_type = p->cfg.sg_type;
    PCM_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Takes the uplinks out of the channel, then releases the channel. Sub-group ids are left alone
// here, unlike when qk_chan_cfg_changed finds the item removed.
int qk_prof_chan_cfg_delete(qk_profile_cfg *p)
{
    const char *fn = __func__;
    if (!p)
        return -1;
    uint32_t pce = pce_of(p->pp_id);
    uint32_t pc = 0;
    for (uint32_t l = qk_int32_list_find_next(&p->port_list, 0); l; l = qk_int32_list_find_next(&p->port_list, l)) {
        // Without a channel entry there is no channel to take the uplinks out of, so they are
        // passed over.
        if (cdm_is_uplink(l) && pce != CDM_PCE_NONE) {
            PCM_LOG(QKDEBUG_DEBUG, "%s:remove ltl %d from channel\n", fn, (int)l);
            if (is_lacp(p->cfg.chan_mode)) {
                cdm_dp_set_u32(CDM_OP_SET_PORT_LACP_STATE, l, 0);
                qk_lacp_agent_cfg_change(l, pce, 0, 0, 0);
            }
            cdm_dp_set_u32(CDM_OP_REMOVE_PORT_FROM_CHANNEL, l, 0);
        } else if (cdm_is_pc(l)) {
            PCM_LOG(QKDEBUG_DEBUG, "%s:pc_ltl %d present\n", fn, (int)l);
            pc = l;
        }
    }
    if (pc)
        qk_deallocate_channel(p, pc);
    return 0;
}

// Works out the sub-group id of one uplink and writes it to the data path. intf may be null, in
// which case the interface is looked up through the port's index; if none is found, the manual and
// KNP types end with QK_CFG_SGID_NONE.
void qk_check_n_assign_sgid(qk_profile_cfg *p, qk_interface_cfg *intf, uint32_t ltl)
{
    const char *fn = __func__;
    if (!p) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return;
    }
    uint32_t if_index = 0;
    if (!intf) {
        cdm_dp_get_u32(CDM_OP_GET_PORT_IF_INDEX, ltl, &if_index);
        if (!if_index)
            PCM_LOG(QKDEBUG_DEBUG, "%s: if_ind zero for ltl %d\n", fn, (int)ltl);
        else
            intf = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index);
    } else {
        if_index = intf->if_index;
    }
    if (intf)
        PCM_LOG(QKDEBUG_DEBUG, "%s: manual_sgid %d knp_sgid %d\n", fn, intf->cfg.manual_sgid, intf->cfg.knp_sgid);
    // This value stands when the profile has no channel item, which is how a removed channel
    // clears the id.
    uint32_t sgid = QK_CFG_SGID_NONE;
    if (p->present[QK_CFG_CHANNEL]) {
        switch (p->cfg.sg_type) {
        case QK_SG_MANUAL:
            sgid = intf ? intf->cfg.manual_sgid : QK_CFG_SGID_NONE;
            break;
        case QK_SG_KNP:
            sgid = intf ? intf->cfg.knp_sgid : QK_CFG_SGID_NONE;
            break;
        case QK_SG_MAC_PINNING: {
            uint8_t port = 0;
            // The id is the interface's own port number, so a port number of 5 gives sub-group 5.
            // The index read from the port serves when there is no interface record, and 0 is used
            // if no port number can be had.
            sgid = if_index_hsw_eth_get_port(intf ? intf->if_index : if_index, &port) == 0 ? port : 0;
            break;
        }
        case QK_SG_MAC_PINNING_REL:
            // A relative id depends on the profile's other uplinks, so the whole set is renumbered
            // and nothing is written for this port alone.
            qk_assign_relative_sgid(p);
            return;
        default:
            sgid = 0;
        }
    }
    uint32_t cur = QK_CFG_SGID_NONE;
    cdm_dp_get_u32(CDM_OP_GET_PORT_SUB_GRP_ID, ltl, &cur);
    // A port must not stay in its channel under a changed id. Going from 3 to 4 takes it out, 3 to
    // 3 leaves it in, and QK_CFG_SGID_NONE takes it out whatever the current id.
    if (sgid == QK_CFG_SGID_NONE || sgid != cur)
        leave_channel(ltl);
    PCM_LOG(QKDEBUG_DEBUG, "%s: sg_id %d\n", fn, (int)sgid);
    cdm_dp_set_u32(CDM_OP_SET_PORT_SUB_GRP_ID, ltl, sgid);
}

// Numbers the profile's uplinks 0, 1, 2 and so on in order of port number, without gaps. Uplinks
// at offsets 2, 5 and 9 get 0, 1 and 2. If the one at 5 goes away, the next run moves the one at 9
// from 2 to 1.
void qk_assign_relative_sgid(qk_profile_cfg *p)
{
    const char *fn = __func__;
    if (!p) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return;
    }
    qk_int32_list_t *ports = &p->port_list;
    // An incoming profile may carry no ports of its own, as when qk_chan_cfg_changed passes it, so
    // the stored copy's list is used instead.
    if (qk_int32_list_count(ports) == 0) {
        qk_profile_cfg *st = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, p->pp_id);
        if (!st) {
            PCM_LOG(QKDEBUG_ERROR, "%s: No ports in pp_id %d to assign sgid\n", fn, (int)p->pp_id);
            return;
        }
        if (qk_int32_list_count(&st->port_list) == 0) {
            PCM_LOG(QKDEBUG_ERROR, "%s: No ports in profile %d to assign sgid\n", fn, (int)p->pp_id);
            return;
        }
        ports = &st->port_list;
    }
    // Indexing by offset from the first uplink LTL sorts the ports whatever their order in the
    // list. A 0 marks an empty slot. This relies on cdm_is_uplink accepting no more than 32 LTLs
    // from CDM_LTL_UPLINK_FIRST.
    uint32_t slots[32] = {};
    for (uint32_t l = qk_int32_list_find_next(ports, 0); l; l = qk_int32_list_find_next(ports, l))
        if (cdm_is_uplink(l)) {
            PCM_LOG(QKDEBUG_DEBUG, "%s: port_num %d \n", fn, (int)(l - CDM_LTL_UPLINK_FIRST));
            slots[l - CDM_LTL_UPLINK_FIRST] = l;
        }
    uint32_t rel = 0;
    for (uint32_t i = 0; i < 32; i++) {
        uint32_t ltl = slots[i];
        if (!ltl)
            continue;
        PCM_LOG(QKDEBUG_DEBUG, "%s: i %d ltl %d\n", fn, (int)i, (int)ltl);
        uint32_t cur = QK_CFG_SGID_NONE;
        cdm_dp_get_u32(CDM_OP_GET_PORT_SUB_GRP_ID, ltl, &cur);
        PCM_LOG(QKDEBUG_DEBUG, "%s: curr_sgid %d rel_sgid %d\n", fn, (int)cur, (int)rel);
        // A port without an id just gets one. A port whose id changes leaves its channel first and
        // is initialized again, and a port whose id already matches is not touched.
        if (cur == QK_CFG_SGID_NONE) {
            PCM_LOG(QKDEBUG_DEBUG, "%s: setting sgid %d ltl %d\n", fn, (int)rel, (int)ltl);
            cdm_dp_set_u32(CDM_OP_SET_PORT_SUB_GRP_ID, ltl, rel);
        } else if (cur != rel) {
            leave_channel(ltl);
            cdm_dp_set_u32(CDM_OP_SET_PORT_SUB_GRP_ID, ltl, rel);
            qk_reinit_port(ltl);
        }
        rel++;
    }
}

// Applies a changed sub-group id of an interface to its port. With del 0 it acts if the profile
// uses sg_type; with del set it ignores sg_type and acts if the profile takes its ids from the
// interface, manual or KNP. A manual id set while the profile uses KNP therefore changes nothing
// in the data path.
void qk_apply_sgid_cfg(qk_interface_cfg *intf, uint8_t sg_type, int del)
{
    const char *fn = __func__;
    if (!intf) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", fn);
        return;
    }
    uint32_t ltl = qk_ifindex_to_lltl(intf->if_index);
    PCM_LOG(QKDEBUG_DEBUG, "%s: mbr_if_ind %x ltl %d\n", fn, intf->if_index, (int)ltl);
    if (!ltl)
        return;
    uint32_t pp_id = 0;
    cdm_dp_get_u32(CDM_OP_GET_PPID_FROM_LTL, ltl, &pp_id);
    if (!pp_id) {
        PCM_LOG(QKDEBUG_INFO, "%s: ppid absent for ltl %d\n", fn, (int)ltl);
        return;
    }
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
    if (!p || !p->present[QK_CFG_CHANNEL])
        return;
    if (!del && p->cfg.sg_type != sg_type) {
        PCM_LOG(QKDEBUG_DEBUG, "%s: nothing to do\n", fn);
        return;
    }
    if (del && p->cfg.sg_type != QK_SG_KNP && p->cfg.sg_type != QK_SG_MANUAL) {
        PCM_LOG(QKDEBUG_DEBUG, "%s: nothing to do intf_del\n", fn);
        return;
    }
    leave_channel(ltl);
    // Passing the interface makes the new ids count directly, without another lookup through the
    // port.
    qk_check_n_assign_sgid(p, intf, ltl);
    if (qk_int32_list_add(&qk_modified_intf_list, intf->if_index) == 0)
        PCM_LOG(QKDEBUG_DEBUG, "%s: added if_ind %x to modified list\n", fn, intf->if_index);
    else
        PCM_LOG(QKDEBUG_ERROR, "%s: if_ind %x add to modified list failed\n", fn, intf->if_index);
}

int qk_process_sgid_del(qk_interface_cfg *intf)
{
    if (!intf) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", __func__);
        return -1;
    }
    PCM_LOG(QKDEBUG_DEBUG, "%s: if_ind %x\n", __func__, intf->if_index);
    // Both ids are reset before the call below, which reads them from this record to work out the
    // port's new id.
    intf->cfg.manual_sgid = QK_CFG_SGID_NONE;
    intf->cfg.knp_sgid = QK_CFG_SGID_NONE;
    qk_apply_sgid_cfg(intf, QK_SG_MANUAL, 1);
    return 0;
}
