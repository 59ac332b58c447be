// Local bring-up and bring-down of ports: a port joins its profile's and
// network's port lists, its pending records are downloaded, every present
// item attaches it and operation 790 applies the profile to it; a
// private-VLAN host port coming up while the card is headless is parked
// until the node-id answer. A downed port's interface override is kept for
// 5 s when the automatic purge is off (a bring-up on the same LTL takes it
// back), else dropped at once.
#include <strings.h>

#include <cstring>

#include <hsw/qk_port_destroy.h>

#include "agents/evb/evb_cfg.h"
#include "agents/port/portagent_cfg.h"
#include "agents/portsec/portsec_cfg.h"
#include "qk_cdm_agent.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "agents/span/span_cfg.h"
#include "agents/port/qk_portagent.h"
#include "aipc/dpa_platform_timer.h"
#include "qk_cdm_dispatch.h"
#include "qk_cdm_download.h"
#include "qk_cdm_log.h"
#include "qk_cdm_od.h"
#include "qk_cdm_ops.h"
#include "qk_cdm_table.h"
#include "qk_cdm_update.h"
#include "if_index.h"
#include "qk_assert.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"

// The list is doubly linked through `next` and `back`, where `back` holds the address of the
// pointer that refers to the entry. `last` is the address of the slot the next append writes to:
// `first` while the list is empty, otherwise the `next` of the tail. That is why it must start out
// as the address of `first`.
qk_auto_config_purge_list_t auto_config_purge_list = {nullptr, &auto_config_purge_list.first};

namespace {

// No head case is needed, because the `back` of the head entry is the address of `first`. When the
// tail goes, `last` falls back to the slot that pointed at it, so removing the sole entry leaves
// `last` at `first` again. The entry's memory and timer are left to the caller.
void purge_unlink(qk_auto_config_purge_entry_t *e)
{
    *e->back = e->next;
    if (e->next)
        e->next->back = e->back;
    else
        auto_config_purge_list.last = e->back;
}

// Reached both from a port going down and from the purge timer, so the record may already be gone;
// then nothing is done. Log lines carry the bring-down function's name in both cases.
void drop_intf_record(uint32_t if_index, uint32_t ltl)
{
    qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index);
    if (!i)
        return;
    CDM_LOG(QKDEBUG_LOG, "%s: removing if_ind %x from table\n", "qk_bring_down_port_locally", if_index);
    // The record leaves the table before it is freed, so no later lookup can return a freed
    // pointer. The agent's table is keyed by if_index, while the data-path copies deleted below
    // are keyed by LTL.
    qk_int32hash_tbl_remove(qk_interface_cfg_table, if_index);
    qk_free_prof_intf_cfg(CDM_OID_TYPE_INTF, i);
    cdm_dp_set_u32(CDM_OP_DELETE_DP_CONFIG, ltl, QK_INTF_CFG);
    qk_dpa_call_indirect1(CDM_OP_REMOVE_INTERFACE_OD, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    qk_delete_sign_from_if_index(if_index);
    qk_remove_interface_od(if_index);
}

// Only looks the entry up: it stays in the list, which still owns it. On failure `*out` is left as
// it was, so callers set it to null first.
bool headless_take(uint32_t ltl, qk_pvlan_headless_entry_t **out)
{
    qk_pvlan_headless_entry_t *e = nullptr;
    if (!qk_int32_list_get_data(&qk_pvlan_headless_port_list, ltl, &e) || !e)
        return false;
    *out = e;
    return true;
}

void headless_remove(uint32_t ltl)
{
    const char *fn = "qk_bring_up_ltl_locally";
    qk_pvlan_headless_entry_t *e = nullptr;
    // The pointer has to be fetched before the node is removed, as it cannot be looked up
    // afterwards. It is freed only when the removal succeeded; otherwise the list still refers to
    // it.
    headless_take(ltl, &e);
    if (qk_int32_list_remove(&qk_pvlan_headless_port_list, ltl) == 0) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: Successfully removed the node from list ltl %d\n", fn, (int)ltl);
        if (e)
            qk_heap_free(qk_agent_heap, e);
    } else {
        CDM_LOG(QKDEBUG_ERROR, "%s: Failed to remove the node from list ltl %d\n", fn, (int)ltl);
    }
}

void add_to_port_list(qk_profile_cfg *p, uint32_t ltl)
{
    const char *fn = "qk_bring_up_ltl_locally";
    if (qk_int32_list_add(&p->port_list, ltl) == 0)
        CDM_LOG(QKDEBUG_DEBUG, "%s: added ltl %d to port_list\n", fn, (int)ltl);
    else
        CDM_LOG(QKDEBUG_ERROR, "%s: fail to add ltl %d to port_list\n", fn, (int)ltl);
}

// Adds the profile's port channels behind the LTLs already in the request. The walk starts at 0
// and ends when 0 comes back, and channels beyond QK_CFG_APPLY_MAX_LTLS are left out.
void append_channels(qk_cfg_apply_req_t *req, qk_profile_cfg *p)
{
    for (uint32_t l = qk_int32_list_find_next(&p->port_list, 0); l; l = qk_int32_list_find_next(&p->port_list, l))
        if (cdm_is_pc(l) && req->port_cnt < QK_CFG_APPLY_MAX_LTLS) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d\n", "qk_bring_up_ltl_locally", (int)l);
            req->ltl[req->port_cnt++] = l;
        }
}

// One port's apply request: kind 1, the LTL, every present item flagged
// and attached.
void build_bringup_req(const char *fn, qk_cfg_apply_req_t *req, qk_profile_cfg *p, qk_interface_cfg *intf,
                       qk_network_cfg *nw, uint32_t ltl)
{
    // The zeroing matters for more than the flags: `port_cnt` is the append index. It starts at 0,
    // so the port takes slot 0, the count becomes 1, and append_channels continues at slot 1.
    memset(req, 0, sizeof *req);
    req->cfg_type = QK_PROFILE_CFG;
    req->ltl[req->port_cnt++] = ltl;
    for (uint32_t i = 0; i < QK_CFG_ITEM_COUNT; i++) {
        if (!p->present[i])
            continue;
        // The item is flagged even when it has no attach handler, so the data path is still told
        // about it. `present` is used rather than `config_change` because a joining port needs the
        // whole profile, not just its latest edits.
        req->change[i] = QK_CFG_OPER_ADD;
        if (qk_cfg_port_fn attach = qk_get_cfg_port_attach_hdlr_fn(i))
            attach(p, intf, nw, ltl);
        else
            CDM_LOG(QKDEBUG_DEBUG, "%s: attach_fn is NULL for %d\n", fn, (int)i);
    }
}

void send_bringup(qk_cfg_apply_req_t *req, qk_cfg_apply_rsp_t *rsp, qk_profile_cfg *p)
{
    // The response is passed to the status update whatever the call returns. Zeroing it first
    // means a call that fills in nothing hands over zeros rather than stack contents.
    memset(rsp, 0, sizeof *rsp);
    // The created flag is used up here: the first apply after an update created the profile asks
    // for a resync, and later applies of the same record do not.
    if (p->flags & QK_CFG_FLAG_CREATED) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: setting perform_sync \n", "qk_bring_up_ltl_locally");
        req->resync = 1;
        p->flags &= ~QK_CFG_FLAG_CREATED;
    }
    uint32_t one = 1, one2 = 1;
    qk_dpa_call_indirect2(CDM_OP_APPLY_CONFIG_CHANGE, p->pp_id, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2,
                          req, sizeof *req, &one, rsp, sizeof *rsp, &one2);
    qk_portagent_port_status_update(rsp);
}

}  // namespace

// Returns the profile's pp_id, or 0 when there is no profile or a headless entry could not be
// allocated. A parked port also returns the pp_id, so the result does not tell whether the port is
// up. `nw` may be null, and so may the override found below. Most failures on the way are logged
// and the bring-up goes on.
int qk_bring_up_ltl_locally(uint32_t ltl, qk_profile_cfg *p, qk_network_cfg *nw)
{
    const char *fn = __func__;
    if (!p)
        return 0;
    uint32_t if_index = qk_cdm_port_if_index(ltl);
    // A profile without the mode item counts as mode 0, access, so it is not parked even when the
    // card is headless.
    uint8_t mode = p->present[QK_CFG_PORT_MODE] ? p->cfg.mode : 0;
    // The query returns 0 when the card is headless, so the comparison is not inverted by mistake.
    bool headless = qk_is_card_headless_mode() == 0;
    if (headless && mode == QK_PORT_MODE_PVLAN_HOST) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: Card is in Headless Mode \n", fn);
        qk_pvlan_headless_entry_t *e = nullptr;
        // A port that is already parked reuses its entry, which is then rewritten with the new
        // pp_id; memory is allocated only for a port seen for the first time.
        if (!headless_take(ltl, &e)) {
            e = static_cast<qk_pvlan_headless_entry_t *>(qk_heap_alloc(qk_agent_heap, sizeof *e));
            if (!e) {
                CDM_LOG(QKDEBUG_ERROR, "%s: Alloc Failed for entry\n", fn);
                return 0;
            }
        }
        e->ltl = ltl;
        e->pp_id = p->pp_id;
        CDM_LOG(QKDEBUG_LOG, "%s: PVLAN Port ltl %d pp_id %d ifindex %d\n", fn, (int)ltl, (int)p->pp_id, (int)if_index);
        if (qk_int32_list_add_data(&qk_pvlan_headless_port_list, ltl, &e) != 0) {
            CDM_LOG(QKDEBUG_ERROR, "%s: Failed to add to list for ltl %d\n", fn, (int)ltl);
            qk_pvlan_headless_entry_t *held = nullptr;
            // `e` may be a reused entry that the list still holds, and freeing it would leave the
            // list with a dangling pointer. It is freed only if the list has no entry for this LTL
            // or has a different one.
            if (!headless_take(ltl, &held) || held != e)
                qk_heap_free(qk_agent_heap, e);
        }
        // A parked port has not joined any port list and no item has been attached;
        // qk_bring_up_pvlan_ports_locally does that later from the stored LTL and pp_id.
        return (int)p->pp_id;
    }
    // The port now has another mode, but may have been parked under an earlier profile. That entry
    // must go, or the later pass over the parked ports would apply the old pp_id to it.
    if (headless) {
        if (qk_int32_list_find(&qk_pvlan_headless_port_list, ltl))
            headless_remove(ltl);
        else
            CDM_LOG(QKDEBUG_DEBUG, "%s: ltl %d is not part of pvlan headless port list\n", fn, (int)ltl);
    }
    add_to_port_list(p, ltl);
    // The changed flag means the record is not yet downloaded. It is sent before the apply request
    // below, which refers to the profile only by its pp_id.
    if (p->flags & QK_CFG_FLAG_CHANGED)
        qk_download_prof_to_dp(p);
    qk_interface_cfg *intf = if_index ? qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index) : nullptr;
    if (intf && (intf->flags & QK_CFG_FLAG_CHANGED) && qk_download_intf_to_dp(ltl, intf) == -1)
        CDM_LOG(QKDEBUG_ERROR, "%s: Failed to push intf config ifindex (%x) \n", fn, if_index);
    if (nw) {
        const char *guid = nw->guid ? nw->guid : "";
        // The count includes the terminator: a GUID of 36 characters is sent as 37 bytes, and a
        // missing one as the single byte of an empty string.
        uint32_t count = (uint32_t)strlen(guid) + 1;
        if (qk_dpa_call_indirect1(CDM_OP_SET_PORT_NW_GUID, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT,
                                  const_cast<char *>(guid), 0, &count) != QK_DPA_STATUS_OK)
            CDM_LOG(QKDEBUG_ERROR, "%s: failed to set nw_guid %s for ltl %d\n", fn, guid, (int)ltl);
        if (qk_int32_list_add(&nw->port_list, ltl) == 0)
            CDM_LOG(QKDEBUG_DEBUG, "%s: added ltl %d to NW port_list\n", fn, (int)ltl);
        else
            CDM_LOG(QKDEBUG_ERROR, "%s: failed to add ltl %d to NW port_list\n", fn, (int)ltl);
        if (nw->flags & QK_CFG_FLAG_CHANGED) {
            // Copying `present` over `config_change` marks each present item as changed, so the
            // download carries the whole network and not just the last edits.
            memcpy(nw->config_change, nw->present, QK_NW_ITEM_COUNT);
            qk_download_nw_config_to_dp(nw);
        } else {
            CDM_LOG(QKDEBUG_DEBUG, "%s: nw_guid %s already downloaded\n", fn, guid);
        }
        // Network items run before the profile's, through the same handler table. An item present
        // in both, such as the access VLAN, therefore has its handler called twice, the second
        // time from build_bringup_req.
        for (uint32_t i = 0; i < QK_NW_ITEM_COUNT; i++)
            if (nw->present[i]) {
                if (qk_cfg_port_fn attach = qk_get_cfg_port_attach_hdlr_fn(i))
                    attach(p, intf, nw, ltl);
                else
                    CDM_LOG(QKDEBUG_DEBUG, "%s: attach_fn is NULL for %d\n", fn, (int)i);
            }
    }
    // With the automatic purge off, an override of the port that last used this LTL may still be
    // waiting for its timer. Marking the entry as taken makes the timeout handler keep the
    // override record; the entry itself stays listed until the timer fires. From here on
    // `if_index` is the earlier interface's index, and its saved object is applied again before
    // the profile is.
    if (cdm_is_veth_like(ltl) && !is_auto_config_purge_enabled()) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: Auto config purge disabled \n", fn);
        for (qk_auto_config_purge_entry_t *e = auto_config_purge_list.first; e; e = e->next)
            if (e->ltl == ltl) {
                e->state = QK_PURGE_TAKEN;
                CDM_LOG(QKDEBUG_DEBUG, "%s: ifindex(0x%x) vethindex(0x%x) \n", fn, if_index, e->if_index);
                if_index = e->if_index;
                qk_apply_intf_od(ltl, if_index);
                break;
            }
    }
    // Neither the profile nor the port's override sets the admin state: the
    // data path keeps the port at its default, shut down.
    if (!p->present[QK_CFG_ADMIN_STATE] && !(intf && intf->present[QK_CFG_ADMIN_STATE]))
        CDM_LOG(QKDEBUG_LOG, "DPA_CDM_WARN %s: pp_id %d sets no admin state: ltl %d stays shut down\n", fn,
                (int)p->pp_id, (int)ltl);
    qk_cfg_apply_req_t req;
    qk_cfg_apply_rsp_t rsp;
    build_bringup_req(fn, &req, p, intf, nw, ltl);
    // A port that is not veth-like brings the profile's port channels into the same request, so
    // they are applied together with it.
    if (!cdm_is_veth_like(ltl))
        append_channels(&req, p);
    cdm_dp_set_u32(CDM_OP_SET_PORT_CONNECT_REQUEST, ltl, 1);
    send_bringup(&req, &rsp, p);
    // With control-plane type 2 the index is read from the data path after the apply; the span and
    // port-security calls below use that value.
    if (qk_dpa_get_cp_type() == 2)
        cdm_dp_get_u32(CDM_OP_GET_PORT_IF_INDEX, ltl, &if_index);
    qk_span_agent_port_bringup(if_index, ltl, p->pp_id);
    if (cdm_is_veth_like(ltl))
        qk_port_sec_handle_port_up(ltl, if_index);
    if (p->cfg.uplink_relay_port) {
        if (qk_vdp_URP_enabled(ltl) == 0)
            CDM_LOG(QKDEBUG_DEBUG, "%s: LTL %d is enabled as VDP uplink Relay Port\n", fn, (int)ltl);
        else
            CDM_LOG(QKDEBUG_DEBUG, "%s: Error when enabling ltl %d as URP\n", fn, (int)ltl);
    }
    return (int)p->pp_id;
}

// Replays the saved interface object as if it had just been added. Without a saved object nothing
// happens at all, including the veth binding.
void qk_apply_intf_od(uint32_t ltl, uint32_t if_index)
{
    const char *fn = __func__;
    CDM_LOG(QKDEBUG_LOG, "%s: Apply OD for if_index 0x%x\n", fn, if_index);
    qk_intf_od *od = qk_find_interface_od(if_index);
    if (!od) {
        CDM_LOG(QKDEBUG_LOG, "%s: No OD found for if_index 0x%x\n", fn, if_index);
        return;
    }
    CDM_LOG(QKDEBUG_LOG, "%s: found OD, applying \n", fn);
    if (cdm_is_veth(ltl)) {
        uint32_t slot = 0;
        cdm_dp_get_u32(CDM_OP_GET_CARD_NUMBER, 0, &slot);
        if_index_t lveth = 0;
        // The local veth index is made of the card number and the port's offset in the veth range:
        // CDM_LTL_VETH_FIRST + 5 gives offset 5. This step and the two mappings after it are
        // independent; a failure is logged and the next one still runs.
        if_index_lveth_init(&lveth, (uint16_t)slot, (uint16_t)(ltl - CDM_LTL_VETH_FIRST), 0);
        if (qk_attach_veth(lveth, if_index) != 0)
            CDM_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_attach_veth(%x,%x) failed!\n", lveth, if_index);
        if (cdm_dp_set_u32(CDM_OP_SET_PORT_VETH_IF_INDEX, ltl, if_index) != QK_DPA_STATUS_OK)
            CDM_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_set_port_veth_if_index(%d,%x) failed!\n", (int)ltl, if_index);
        if (cdm_dp_set_u32(CDM_OP_PIXM_GLTL_SET_LLTL, if_index, ltl) != QK_DPA_STATUS_OK)
            CDM_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_pixm_gltl_set_lltl(%d,%x) failed!\n", (int)ltl, if_index);
    }
    cdm_od_op_t op;
    memset(&op, 0, sizeof op);
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_INTF;
    op.oid.id_len = 4;
    op.oid.sap = 423;
    op.oid.id.num = if_index;
    memcpy(op.md5, od->md5, 16);
    // The push and the parse work on a private copy, so they do not depend on the saved object
    // staying in place. At least one byte is requested, so that an empty object is not mistaken
    // for a failed allocation.
    auto *copy = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, od->len ? od->len : 1));
    if (!copy) {
        CDM_LOG(QKDEBUG_ERROR, "%s Unable to allocate memory for intf_od_data \n", fn);
        return;
    }
    memcpy(copy, od->data, od->len);
    op.data = copy;
    op.data_len = od->len;
    if (cdm_is_veth(ltl))
        qk_cdm_push_interface_od_to_dp(ltl, &op, od->len);
    qk_parse_interface_od_info(ltl, &op, od->len);
    // The copy ends here, so nothing reached through `op` may be kept by the calls above.
    qk_heap_free(qk_agent_heap, copy);
}

// Finishes the bring-up of the ports parked by qk_bring_up_ltl_locally. An entry whose profile is
// missing stays in the list, so a later call tries it again.
void qk_bring_up_pvlan_ports_locally(void)
{
    const char *fn = __func__;
    uint32_t now = qk_cpm_now();
    for (uint32_t ltl = qk_int32_list_find_next(&qk_pvlan_headless_port_list, 0); ltl;) {
        // The successor is read first because headless_remove deletes the current node. The
        // heartbeat check sits inside the loop so that a long list does not hold heartbeats back.
        uint32_t next = qk_int32_list_find_next(&qk_pvlan_headless_port_list, ltl);
        qk_demux_check_n_send_cpm_heartbeat(&now);
        CDM_LOG(QKDEBUG_LOG, "%s: apply config for ltl %d\n", fn, (int)ltl);
        qk_pvlan_headless_entry_t *e = nullptr;
        qk_profile_cfg *p = nullptr;
        if (!headless_take(ltl, &e)) {
            CDM_LOG(QKDEBUG_ERROR, "%s: Failed to get the data for ltl %d\n", fn, (int)ltl);
        } else if (!(p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, e->pp_id))) {
            CDM_LOG(QKDEBUG_ERROR, "%s: profile not present for pp_id %d\n", fn, (int)e->pp_id);
        } else {
            add_to_port_list(p, ltl);
            if (p->flags & QK_CFG_FLAG_CHANGED)
                qk_download_prof_to_dp(p);
            qk_cfg_apply_req_t req;
            qk_cfg_apply_rsp_t rsp;
            // A parked entry stores just the LTL and the pp_id, so the attach handlers run with a
            // null override and a null network, and the span and port-security calls get an
            // if_index of 0.
            build_bringup_req(fn, &req, p, nullptr, nullptr, ltl);
            send_bringup(&req, &rsp, p);
            qk_span_agent_port_bringup(0, ltl, p->pp_id);
            if (cdm_is_veth_like(ltl))
                qk_port_sec_handle_port_up(ltl, 0);
            headless_remove(ltl);
        }
        ltl = next;
    }
}

// Undoes the bring-up: lists first, then the detach handlers, then the override, and last the port
// itself. Without a profile only the veth detach and the port destroy are done. The result is 0 on
// each path.
int qk_bring_down_port_locally(uint32_t pp_id, const char *guid, uint32_t if_index, uint32_t ltl, const uint8_t *mac)
{
    const char *fn = __func__;
    CDM_LOG(QKDEBUG_LOG, "%s: ltl %d if_ind %x pp_id %d \n", fn, (int)ltl, if_index, (int)pp_id);
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
    if (!p) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: Profile not exist for pp_id %d\n", fn, (int)pp_id);
    } else {
        qk_interface_cfg *intf = if_index ? qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index) : nullptr;
        // A port still parked has joined no list and attached no item, so dropping its entry ends
        // the bring-down here.
        if (qk_is_card_headless_mode() == 0 && qk_int32_list_find(&qk_pvlan_headless_port_list, ltl)) {
            CDM_LOG(QKDEBUG_LOG, "%s: ltl %d is found in pvlan headless port list\n", fn, (int)ltl);
            headless_remove(ltl);
            return 0;
        }
        if (qk_int32_list_remove(&p->port_list, ltl) == 0)
            CDM_LOG(QKDEBUG_DEBUG, "%s: removed ltl %d from port_list\n", fn, (int)ltl);
        else
            CDM_LOG(QKDEBUG_ERROR, "%s: fail to remove ltl %d from port_list\n", fn, (int)ltl);
        if (p->cfg.uplink_relay_port) {
            if (qk_vdp_URP_disabled(ltl) == 0)
                CDM_LOG(QKDEBUG_DEBUG, "%s: LTL %d is disabled as VDP uplink Relay Port\n", fn, (int)ltl);
            else
                CDM_LOG(QKDEBUG_DEBUG, "%s: Error when disabling ltl %d as URP\n", fn, (int)ltl);
        }
        qk_network_cfg *nw = nullptr;
        // A null or empty GUID means no network. `nw` then stays null and is passed that way to
        // the profile's detach handlers.
        if (guid && *guid && (nw = qk_find_nw_by_guid(guid)) != nullptr) {
            if (qk_int32_list_remove(&nw->port_list, ltl) == 0)
                CDM_LOG(QKDEBUG_DEBUG, "%s: removed ltl %d from nw\n", fn, (int)ltl);
            else
                CDM_LOG(QKDEBUG_DEBUG, "%s: fail to remove ltl %d from nw\n", fn, (int)ltl);
            for (uint32_t i = 0; i < QK_NW_ITEM_COUNT; i++)
                if (nw->present[i])
                    if (qk_cfg_port_fn detach = qk_get_cfg_port_detach_hdlr_fn(i))
                        detach(p, intf, nw, ltl);
        }
        // The override can carry items the profile lacks, so the loop takes the union of both. An
        // item set in both is still detached once in this loop.
        for (uint32_t i = 0; i < QK_CFG_ITEM_COUNT; i++)
            if (p->present[i] || (intf && intf->present[i]))
                if (qk_cfg_port_fn detach = qk_get_cfg_port_detach_hdlr_fn(i))
                    detach(p, intf, nw, ltl);
        // drop_intf_record frees the record `intf` points to, so this must follow the detach
        // handlers that read it, and `intf` must not be used below.
        if (intf) {
            if (!is_auto_config_purge_enabled())
                qk_auto_config_purge_entry(if_index, ltl);
            else
                drop_intf_record(if_index, ltl);
        }
        qk_span_agent_port_bringdown(if_index, ltl, pp_id);
        if (cdm_is_veth_like(ltl))
            qk_port_sec_handle_port_down(ltl);
    }
    // The index type decides whether there is a veth to detach; an index that cannot be decoded
    // skips the detach.
    uint8_t kind = 0;
    if (if_index_get_type(if_index, &kind) == 0 && kind == IF_INDEX_TYPE_VETH)
        qk_detach_veth(if_index);
    // LTLs 50 to 1039, 990 in all, pass the value derived from the MAC address; LTL 49 or 1040
    // passes 0.
    cdm_dp_set_u32(CDM_OP_DESTROY_PORT, ltl, ltl >= 50 && ltl <= 1039 ? qk_destroy_port_name(mac) : 0);
    // Once the last port has left, the profile is removed from the data path but kept in the
    // agent. Setting the changed flag makes the next bring-up download it again: if LTL 60 was the
    // only port, its removal sets the flag, and the next port to join finds it set. Profiles with
    // `epp_ip_mac_profile` set stay on the data path without ports.
    if (p && qk_int32_list_count(&p->port_list) == 0 && !p->epp_ip_mac_profile) {
        CDM_LOG(QKDEBUG_LOG, "%s: pp_id %d has zero interfaces, deleting from DP\n", fn, (int)pp_id);
        cdm_dp_set_u32(CDM_OP_DELETE_DP_CONFIG, pp_id, QK_PROFILE_CFG);
        p->flags |= QK_CFG_FLAG_CHANGED;
    }
    return 0;
}

// Applies the profile again without flagging any item: `change` stays all zero. The pp_id comes
// from the data path, and 0 means the port has none. If the agent does not hold the profile, the
// request still goes out, with this port alone.
void qk_reinit_port(uint32_t ltl)
{
    const char *fn = __func__;
    uint32_t pp_id = 0;
    cdm_dp_get_u32(CDM_OP_GET_PPID_FROM_LTL, ltl, &pp_id);
    if (!pp_id) {
        CDM_LOG(QKDEBUG_ERROR, "%s: get_ppid_from_ltl failed ltl %d\n", fn, (int)ltl);
        return;
    }
    qk_cfg_apply_req_t req;
    qk_cfg_apply_rsp_t rsp;
    memset(&req, 0, sizeof req);
    memset(&rsp, 0, sizeof rsp);
    req.cfg_type = QK_PROFILE_CFG;
    req.ltl[req.port_cnt++] = ltl;
    if (qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id))
        append_channels(&req, p);
    else
        CDM_LOG(QKDEBUG_LOG, "%s: prof doesn't exist pp_id %d\n", fn, (int)pp_id);
    uint32_t one = 1, one2 = 1;
    qk_dpa_call_indirect2(CDM_OP_APPLY_CONFIG_CHANGE, pp_id, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2, &req,
                          sizeof req, &one, &rsp, sizeof rsp, &one2);
    qk_portagent_port_status_update(&rsp);
}

// ---- purge timer

int qk_auto_config_purge_entry(uint32_t if_index, uint32_t ltl)
{
    const char *fn = __func__;
    CDM_LOG(QKDEBUG_DEBUG, "%s: IfIndex(0x%x),ltl(%d) \n", fn, if_index, (int)ltl);
    auto *e = static_cast<qk_auto_config_purge_entry_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_auto_config_purge_entry_t)));
    if (!e) {
        CDM_LOG(QKDEBUG_WARNING, "%s: Failed to allocate auto config purge \n", fn);
        return -1;
    }
    memset(e, 0, sizeof *e);
    e->if_index = if_index;
    e->ltl = ltl;
    e->state = QK_PURGE_WAIT;
    // The handler unlinks and frees `e`, so it must not run before the entry has been appended
    // below.
    e->timer = dpa_platform_timer_start(qk_auto_config_purge_entry_timeout_hdl, e, QK_AUTO_CONFIG_PURGE_DELAY_US,
                                       "qk_auto_config_purge_entry_timer");
    // `back` must take the old `last` before `last` moves on to this entry's own `next`. The write
    // through `last` in between links the entry, whether the list was empty or not.
    e->back = auto_config_purge_list.last;
    *auto_config_purge_list.last = e;
    auto_config_purge_list.last = &e->next;
    return 0;
}

// For use inside the timer's own callback, hence the from-timeout form of cancel;
// qk_auto_config_purge_flush uses the plain one. A null entry or one without a timer gives 0.
int qk_auto_config_purge_stop_timer(qk_auto_config_purge_entry_t *e)
{
    return e && e->timer ? dpa_platform_timer_cancel_from_timeout(e->timer) : 0;
}

int qk_auto_config_purge_entry_timeout_hdl(void *arg)
{
    auto *e = static_cast<qk_auto_config_purge_entry_t *>(arg);
    if (QK_ASSERT(e != nullptr))
        return -1;
    qk_auto_config_purge_stop_timer(e);
    e->timer = 0;
    // An entry that was taken back keeps its override. For a port that goes down at 0 s and
    // returns on the same LTL at 2 s, the expiry at 5 s frees just the entry; with no return, the
    // override is dropped too.
    if (e->state == QK_PURGE_WAIT)
        drop_intf_record(e->if_index, e->ltl);
    purge_unlink(e);
    qk_heap_free(qk_agent_heap, e);
    return 0;
}

qk_auto_config_purge_entry_t *qk_auto_config_purge_first(void) { return auto_config_purge_list.first; }

// Discards the waiting entries without dropping their interface records. Each timer is cancelled
// before its entry is freed, since the entry is the timer's argument.
void qk_auto_config_purge_flush(void)
{
    while (qk_auto_config_purge_entry_t *e = auto_config_purge_list.first) {
        if (e->timer)
            dpa_platform_timer_cancel(e->timer);
        purge_unlink(e);
        qk_heap_free(qk_agent_heap, e);
    }
}

// ---- bring-up from an attach record

int qk_find_prof_nw_by_alias(const qk_attach_data_t *att, qk_profile_cfg **prof, qk_network_cfg **nw)
{
    const char *fn = __func__;
    if (!att || !prof || !nw) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args.\n", fn);
        return 0;
    }
    *prof = nullptr;
    *nw = nullptr;
    // Both outputs were cleared above, so each early `break` reports failure through the null
    // profile.
    switch (att->alias_type) {
    case 0:
        // Type 0 needs both GUIDs. The network is looked up first, and without it the profile is
        // not searched for, so the port does not come up with a profile alone.
        if (!att->pp_guid || !*att->pp_guid) {
            CDM_LOG(QKDEBUG_ERROR, "%s: no profile_guid\n", fn);
            break;
        }
        *nw = att->network_guid && *att->network_guid ? qk_find_nw_by_guid(att->network_guid) : nullptr;
        if (!*nw) {
            CDM_LOG(QKDEBUG_ERROR, "%s: NW not found for nw_guid %s\n", fn, att->network_guid ? att->network_guid : "");
            break;
        }
        *prof = qk_find_prof_by_alias_type(0, att->pp_guid);
        break;
    // These types go by the alias text and leave `*nw` null, so the port comes up without a
    // network.
    case 2:
    case 3:
        if (!att->profile_alias || !*att->profile_alias) {
            CDM_LOG(QKDEBUG_ERROR, "%s: profile_alias NULL\n", fn);
            break;
        }
        *prof = qk_find_prof_by_alias_type(att->alias_type, att->profile_alias);
        break;
    default:
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid alias_type %d\n", fn, att->alias_type);
    }
    // Only the profile decides the result: with type 0, `*nw` can be set although 0 is returned.
    return *prof != nullptr;
}

int qk_find_prof_by_att_data(const qk_attach_data_t *att, qk_profile_cfg **prof, qk_network_cfg **nw)
{
    // The DN is read only when the record says it carries one: a port moved
    // back to its alias keeps the old DN text.
    if (att && prof && att->use_eppdn) {
        *prof = qk_find_prof_by_eppdn(att->eppdn);
        return *prof != nullptr;
    }
    return qk_find_prof_nw_by_alias(att, prof, nw);
}

// Returns what qk_bring_up_ltl_locally returns, or 0 when the record is null or no profile matches
// it.
int qk_bring_up_port_locally(const qk_attach_data_t *att)
{
    const char *fn = __func__;
    CDM_LOG(QKDEBUG_DEBUG, "%s: Entering\n", fn);
    if (!att) {
        CDM_LOG(QKDEBUG_ERROR, "%s: Invalid args. \n", fn);
        return 0;
    }
    // The LTL from the local port number (port_num is the adapter's number
    // within its VM).
    uint32_t n = att->ls_port_num, ltl;
    // Physical ports have 32 local numbers and the others 990; a number outside its range gives
    // LTL 0. For a physical port, 31 maps to CDM_LTL_UPLINK_FIRST + 31 and 32 maps to 0.
    if (att->port_type == QK_ATT_PORT_VMNIC || att->port_type == QK_ATT_PORT_NAMED_PHY)
        ltl = n < 32 ? CDM_LTL_UPLINK_FIRST + n : 0;
    else
        ltl = n < 990 ? CDM_LTL_VETH_FIRST + n : 0;
    qk_profile_cfg *p = nullptr;
    qk_network_cfg *nw = nullptr;
    qk_find_prof_by_att_data(att, &p, &nw);
    if (p) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d flags %x\n", fn, (int)p->pp_id, p->flags);
        return qk_bring_up_ltl_locally(ltl, p, nw);
    }
    // Without a profile the port is not brought up; the data path is given a port status instead.
    // The length of 6 is the three 16-bit words, so it must change with the array.
    uint16_t status[3] = {2, 229, 0};
    qk_dpa_call_indirect1(CDM_OP_SET_PORT_STATUS, ltl, QK_DPA_FLAG_IN, status, 6, nullptr);
    return 0;
}
