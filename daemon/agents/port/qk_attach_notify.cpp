// The data path's attach notification in supervisor mode: the port's
// identity into the data path, then the attach record created, re-used or
// retired, the port brought up or down locally and the exchange with the
// supervisor started.
#include <cstring>

#include "agents/span/span_ports.h"
#include "agents/port/qk_port_agent.h"
#include "agents/evb/qk_evb.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "dpa_call.h"
#include "agents/diag/dpa_ccheck.h"
#include "if_index.h"
#include "if_name.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"

namespace {

// Turns an attach or detach notification into data path settings and changes to the attach
// records. qk_port_process_attach_notify first runs qk_port_attach_notify_init_dp, which derives
// the if_index and LTL that the later steps need, and then calls attach or detach. A port has at
// most one active record and one waiting record, tied together through their pending fields. The
// second exists only while the first waits for the supervisor to confirm its detach. Ports are
// brought up or down locally without waiting for the supervisor.
enum : uint16_t {
    OP_SET_PORT_VM_UUID = 577,
    OP_SET_PORT_STATUS = 795,
};

// Decides which if_index layout and LTL numbering a port gets; types not listed here, unknown ones
// included, are handled as virtual ports.
bool is_physical(uint8_t port_type) { return port_type == QK_ATT_PORT_VMNIC || port_type == QK_ATT_PORT_NAMED_PHY; }

void set_port_status(uint32_t ltl, uint16_t state, uint16_t reason)
{
    // The call takes three 16-bit words, 6 bytes in all, the last of them 0.
    uint16_t s[3] = {state, reason, 0};
    qk_dpa_call_indirect1(OP_SET_PORT_STATUS, ltl, QK_DPA_FLAG_IN, s, sizeof s, nullptr);
}

// Brings the record's port up on its profile: the profile id, 0 on failure.
void bring_up(qk_attach_info *info)
{
    int pp = qk_bring_up_port_locally(info->att_data);
    // Without this test a result of -1 would be stored as 4294967295, and detach would later pass
    // it on as a profile id.
    info->pp_id = pp > 0 ? (uint32_t)pp : 0;
}

// Sorts an attach into one of four cases: a repeat of the active record, a repeat of the waiting
// one, a port that is busy, or a new record. Only the last creates anything.
void attach(qk_attach_notify_t *n, uint32_t if_index, uint32_t ltl, bool phys)
{
    const char *fn = "qk_port_process_attach_notify";
    qk_attach_info *cur = qk_port_get_attach(if_index);
    bool auto_setup = vim_glb_cfg & QK_VIM_GLB_AUTO_SETUP;
    // A new record is allowed only if there is none yet, or if the present one is no longer wanted
    // active and has nothing waiting behind it.
    if (cur && (cur->pending || (cur->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE))) {
        if (qk_cmp_attach_data(cur->att_data, n) == 0) {
            PA_LOG(QKDEBUG_INFO, "Received duplicate attach for %s", cur->short_name);
            // A repeated attach brings the port up again, so its profile id is refreshed without a
            // new record or cookie.
            if (phys) {
                bring_up(cur);
            } else if (auto_setup) {
                // The flag remembers the local bring-up, so a later duplicate still brings the
                // port up even if auto setup has been switched off since.
                cur->flags |= QK_ATT_INFO_FLAG_LOCAL_UP;
                bring_up(cur);
            } else if (cur->flags & QK_ATT_INFO_FLAG_LOCAL_UP) {
                bring_up(cur);
            } else {
                PA_LOG(QKDEBUG_INFO, "%s: Auto setup disabled ", fn);
                qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, ltl, "%s: Auto setup disabled ", fn);
            }
        } else if (cur->pending && qk_cmp_attach_data(cur->pending->att_data, n) == 0) {
            PA_LOG(QKDEBUG_INFO, "Received duplicate pending attach for %s", cur->short_name);
            qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, ltl, "Received duplicate pending attach for %s",
                                 cur->short_name);
        } else {
            // The notification is dropped and the existing records stay unchanged; nothing is kept
            // for a later try.
            PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Ignoring new attach on %s: port is busy", cur->short_name);
            qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, ltl,
                                 "DPA_INTERNAL_WARN Ignoring new attach on %s: port is busy", cur->short_name);
        }
        return;
    }
    qk_attach_info *info = qk_create_attach_info(if_index, n, n->port_stats);
    if (!info) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s: out of mem", fn);
        qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_ERROR, ltl,
                             "DPA_NO_MEMORY %s: out of mem, qk_create_attach_info failed", fn);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Created attach info for %s (cookie=%u)", fn, info->short_name, info->cookie);
    if (phys) {
        bring_up(info);
    } else {
        PA_LOG(QKDEBUG_DEBUG, "%s : Before : ltl (%d), veth_ifindex (0x%x)", fn, (int)ltl, info->veth_if_index);
        // Kept in the record because detach needs it: for a virtual port it is the interface
        // passed to qk_bring_down_port_locally.
        dpa_qk_get_port_veth_if_index(ltl, &info->veth_if_index);
        PA_LOG(QKDEBUG_DEBUG, "%s : After : ltl (%d), veth_ifindex (0x%x)", fn, (int)ltl, info->veth_if_index);
        if (auto_setup) {
            info->flags |= QK_ATT_INFO_FLAG_LOCAL_UP;
            bring_up(info);
        } else {
            PA_LOG(QKDEBUG_DEBUG, "%s: Auto setup disabled ", fn);
            qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_ERROR, ltl,
                                 "%s:Auto setup disabled, QK_PORT_STATE_DOWN, PORT_STATE_REASON_AUTH_PEND", fn);
            // Without auto setup the port is held down; the log text above names the state and the
            // reason being set.
            set_port_status(ltl, 2, 147);
        }
    }
    if (cur) {
        // The old record still waits for the supervisor's detach ack.
        cur->pending = info;
        // The link runs both ways, and the PENDING_ATTACH flag marks which of the two is waiting.
        // qk_free_attach_info relies on both. The new record is not queued now; it gets its turn
        // when the old one is freed and this one is returned as its partner.
        info->pending = cur;
        info->flags |= QK_ATT_INFO_FLAG_PENDING_ATTACH;
        // The port is up again already: VDP takes it back now, within its
        // de-associate delay, not once the supervisor has acked the detach.
        if (ltl >= 50 && ltl <= 1039)
            qk_port_start_vdp_if_required(ltl);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Add attach info for %s LTL %d (cookie=%u)", fn, info->short_name, (int)ltl,
           info->cookie);
    qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, ltl, "Add attach info for %s (cookie=%u)",
                         info->short_name, info->cookie);
    // With no older record in the way, the new one is queued at once. The check comes last, after
    // the local bring-up and the VDP start.
    qk_port_queue_attach(info);
    // Both bounds are included, so LTL 49 and LTL 1040 are left out.
    if (ltl >= 50 && ltl <= 1039)
        qk_port_start_vdp_if_required(ltl);
    qk_port_check_attach(info);
}

// Undoes the port in the data path first and deals with the records afterwards, since the
// bring-down reads the profile id, GUID and MAC from a record that may be freed at the end.
void detach(qk_attach_notify_t *n, uint32_t slot, uint32_t if_index, uint32_t ltl, bool phys)
{
    const char *fn = "qk_port_process_attach_notify";
    if (n->conn_type == QK_ATT_PORT_VETH) {
        // For this port type the value equals ltl, which qk_port_attach_notify_init_dp derived
        // from the same port_index. A failure here is only logged and the detach goes on.
        uint32_t vltl = qk_pa_veth_port_ltl(n->port_index);
        if (qk_vdp_veth_detaching(vltl, n->port_segment, n->mac) != 0)
            PA_LOG(QKDEBUG_DEBUG, "Error Detaching VDP VSI for  VETH LTL %d", (int)vltl);
    }
    qk_attach_info *info = qk_port_get_attach(if_index);
    if (info) {
        uint32_t lltl = qk_ifindex_to_lltl(info->if_index);
        // An LTL of 0 means that the interface has none, so there is nothing to delete.
        if (lltl)
            qk_ccheck_delete_veth(lltl);
    }
    // The alias may fill its whole field without a NUL, hence the extra byte and the explicit end.
    char alias[sizeof n->profile_alias + 1];
    memcpy(alias, n->profile_alias, sizeof n->profile_alias);
    alias[sizeof n->profile_alias] = 0;
    // 0 stands for no profile found under this alias.
    uint32_t found = 0;
    if (qk_profile_cfg *p = qk_find_prof_by_alias(alias)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Found PP_ID %d for ALIAS %s", fn, (int)p->pp_id, alias);
        found = p->pp_id;
    }
    if (info) {
        PA_LOG(QKDEBUG_INFO, "%s: Detaching lltl = %d", fn, (int)ltl);
        uint32_t pp = info->pp_id;
        // The profile named by the notification wins over the saved one. With 5 saved and 7 found,
        // 7 is brought down; with nothing found, 5 is.
        if (found && found != info->pp_id) {
            PA_LOG(QKDEBUG_INFO, "%s: PP_ID %d of attach data does not match PP_ID %d in saved attach info.", fn,
                   (int)found, (int)info->pp_id);
            pp = found;
        }
        // A record without attach data falls back to an empty GUID and the MAC from the
        // notification.
        qk_bring_down_port_locally(pp, info->att_data ? info->att_data->network_guid : "",
                                   phys ? info->if_index : info->veth_if_index, ltl,
                                   info->att_data ? info->att_data->mac : n->mac);
    } else if (found) {
        // Even without a record, the port is taken out of the profile that its alias leads to.
        PA_LOG(QKDEBUG_ERROR, "%s: Remove ltl %d from PP_ID %d.", fn, (int)ltl, (int)found);
        qk_remove_port_from_pp_id(found, ltl);
    }
    qk_remove_from_errdis_recover_list(ltl, 255, 1);
    // The detach is meant for the newest attach, which is the waiting one. It is freed by force,
    // and the older record goes on waiting for its own detach to be confirmed.
    if (info && info->pending) {
        qk_free_attach_info(info->pending, 1);
        return;
    }
    if (info && (info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
        if (!phys)
            qk_span_agent_explicit_src_dest_remove(ltl);
        // Cleared before the check below, so that the record is already seen as unwanted.
        info->flags &= ~QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
        if (info->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED) {
            // The supervisor knows this attach, so the record stays for the detach exchange and
            // takes over the final counters from the notification.
            memcpy(info->port_stats, n->port_stats, sizeof info->port_stats);
            qk_port_check_attach(info);
        } else {
            // Nothing was told to the supervisor, so the record can go at once. The result can be
            // ignored, because a waiting partner was ruled out above.
            qk_free_attach_info(info, 0);
        }
        return;
    }
    // Reached when there is no record or it is already being detached, as with a repeated detach.
    // The log counts from 1, so slot 0 and port 4 show as 1/5.
    PA_LOG(QKDEBUG_DEBUG, "%s: ignoring detach of lveth%u/%u", fn, slot + 1, n->port_index + 1);
    qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, ltl, "%s:Ignoring detach of lveth: %u/%u", fn, slot + 1,
                         n->port_index + 1);
}

}  // namespace

// The result of the call is not looked at; slot starts at 0, so that is returned if nothing gets
// written.
uint32_t qk_pa_card_number(void)
{
    uint32_t slot = 0;
    qk_dpa_call_indirect1(QK_PA_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &slot, sizeof slot, nullptr);
    return slot;
}

// Besides the data path settings, this changes the notification itself: nic_num is rewritten for
// some types. It must therefore run before a record is built from n or compared with it. On a null
// argument both outputs stay untouched.
void qk_port_attach_notify_init_dp(qk_attach_notify_t *n, uint32_t *if_index_out, uint32_t *ltl_out)
{
    const char *fn = "qk_port_attach_notify_init_dp";
    if (!n || !if_index_out || !ltl_out) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid args ", fn);
        return;
    }
    uint32_t slot = qk_pa_card_number();
    PA_LOG(QKDEBUG_DEBUG, "%s: slot no %d", fn, (int)slot);
    uint32_t port_index = n->port_index;
    uint32_t if_index = 0, ltl = 0;
    if (is_physical(n->conn_type)) {
        if_index_hsw_eth_init(&if_index, (uint16_t)slot, (uint8_t)port_index, 0);
        PA_LOG(QKDEBUG_DEBUG, "%s: pnic ifindex 0x%x", fn, if_index);
        ltl = qk_pa_phys_port_ltl(port_index);
        qk_dpa_call_indirect1(QK_PA_OP_SET_PORT_IF_INDEX, ltl, QK_DPA_FLAG_IN, &if_index, 4, nullptr);
    } else {
        if_index_lveth_init(&if_index, (uint16_t)slot, (uint16_t)port_index, 0);
        PA_LOG(QKDEBUG_DEBUG, "\tPort UUID: %.48s", n->vm_uuid);
        PA_LOG(QKDEBUG_DEBUG, "\tVM NAME: %.64s", n->vm_name);
        PA_LOG(QKDEBUG_DEBUG, "\tifindex: 0x%08x", if_index);
        ltl = qk_pa_veth_port_ltl(port_index);
        PA_LOG(QKDEBUG_DEBUG, "dpa_qk_set_port_if_index(%d, 0x%08x", (int)ltl, if_index);
        qk_dpa_call_indirect1(QK_PA_OP_SET_PORT_IF_INDEX, ltl, QK_DPA_FLAG_IN, &if_index, 4, nullptr);
        // When the data path already knows a virtual interface for this port, the two are tied
        // together again; an index of 0 means none has been assigned. Detach and update
        // notifications skip this.
        if (qk_dpa_get_cp_type() == QK_DPA_CP_TYPE_SUPERVISOR && n->attach_op == QK_ATTACH_OP_ATTACH_VM) {
            uint32_t veth = 0;
            if (dpa_qk_get_port_veth_if_index(ltl, &veth) == QK_DPA_STATUS_OK && veth != 0) {
                PA_LOG(QKDEBUG_DEBUG, "Retrieved veth_ifidx(0x%x) for ltl: %d", veth, (int)ltl);
                if (qk_attach_veth(if_index, veth) != 0)
                    PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_attach_veth(%x,%x) failed!", if_index, veth);
                else
                    PA_LOG(QKDEBUG_DEBUG, "qk_attach_veth(%x,%x) success!", if_index, veth);
            }
        }
        PA_LOG(QKDEBUG_DEBUG, "%s: LTL %d: Set uuid: %.48s", fn, (int)ltl, n->vm_uuid);
        // With the COUNT flag the length travels through the pointer and the size argument is 0.
        // The whole field is sent, whether or not the UUID fills it.
        uint32_t count = sizeof n->vm_uuid;
        qk_dpa_call_indirect1(OP_SET_PORT_VM_UUID, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, n->vm_uuid, 0,
                              &count);
    }
    *ltl_out = ltl;
    char name[16];
    snprintf_if_index_short(name, sizeof name, if_index);
    PA_LOG(QKDEBUG_DEBUG, "%s: ifname: %s", fn, name);
    uint32_t count = sizeof name;
    // The name is not vital: a failure is logged and the attach carries on.
    if (qk_dpa_call_indirect1(QK_PA_OP_SET_PORT_IFNAME, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, name, 0,
                              &count) != QK_DPA_STATUS_OK)
        PA_LOG(QKDEBUG_WARNING, "%s: Setting ifname %s failed for LTL %d", fn, name, (int)ltl);
    switch (n->conn_type) {
    case QK_ATT_PORT_VMNIC:
        PA_LOG(QKDEBUG_DEBUG, "%s: Received attach for vmnic%u", fn, port_index);
        // A physical NIC takes its number from the port index, cut to 8 bits, so index 3 gives 3.
        // The record stores this as port_num, and the duplicate check compares against it.
        n->nic_num = (uint8_t)port_index;
        break;
    case QK_ATT_PORT_VMKNIC:
    case QK_ATT_PORT_VSWIF:
        PA_LOG(QKDEBUG_DEBUG, "%s: Found vswif/vmknic num %d for vswif %.64s", fn, (int)n->nic_num, n->vm_name);
        break;
    case QK_ATT_PORT_VETH:
        break;
    case QK_ATT_PORT_NAMED:
    case QK_ATT_PORT_NAMED_PHY:
        PA_LOG(QKDEBUG_DEBUG, "%s: Received attach for %.96s", fn, n->entity_name);
        break;
    default:
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: ERROR: Attach called with uuid_type %d", fn, (int)n->uuid_type);
        // An unknown type gets 255 as its number and is still processed further, as a virtual
        // port.
        n->nic_num = 255;
        break;
    }
    *if_index_out = if_index;
}

// Returns 0 in all cases, null data and unknown operations included, so failures show up only in
// the logs.
int qk_port_process_attach_notify(void *data)
{
    auto *n = static_cast<qk_attach_notify_t *>(data);
    if (!n)
        return 0;
    const char *fn = "qk_port_process_attach_notify";
    uint32_t slot = qk_pa_card_number();
    PA_LOG(QKDEBUG_DEBUG, "Processing %s notification",
           n->attach_op == QK_ATTACH_OP_ATTACH_VM   ? "attach"
           : n->attach_op == QK_ATTACH_OP_DETACH_VM ? "detach"
                                                    : "update");
    PA_LOG(QKDEBUG_DEBUG, "\tMAC: %x:%x:%x:%x:%x:%x", n->mac[0], n->mac[1], n->mac[2], n->mac[3], n->mac[4],
           n->mac[5]);
    uint32_t port_index = n->port_index, ds_port = n->ds_port;
    PA_LOG(QKDEBUG_DEBUG, "\tslot=%u ls_port_num=%u ds_port_num=%u", slot, port_index, ds_port);
    PA_LOG(QKDEBUG_DEBUG, "\tds_uuid=%.48s", n->ds_uuid);
    PA_LOG(QKDEBUG_DEBUG, "\tprofile_alias=%.81s", n->profile_alias);
    uint32_t if_index = 0, ltl = 0;
    // Runs for each kind of notification, since if_index and ltl are needed to find the record and
    // to address the port on detach as well.
    qk_port_attach_notify_init_dp(n, &if_index, &ltl);
    bool phys = is_physical(n->conn_type);
    switch (n->attach_op) {
    case QK_ATTACH_OP_ATTACH_VM:
        attach(n, if_index, ltl, phys);
        break;
    case QK_ATTACH_OP_DETACH_VM:
        detach(n, slot, if_index, ltl, phys);
        break;
    // Only logged here, although the port's identity has already been written to the data path
    // again by the call above.
    case QK_ATTACH_OP_UPDATE_VM:
        PA_LOG(QKDEBUG_INFO, "%s: UPDATE VM is not handled here. Do it in qk_process_attach_update", fn);
        qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, ltl,
                             "%s: UPDATE VM is not handled here. Do it in qk_process_attach_update", fn);
        break;
    default:
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN %s: unknown attach notification", fn);
        qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_ERROR, ltl, "DPA_INTERNAL_WARN %s: unknown attach notification",
                             fn);
        break;
    }
    return 0;
}
