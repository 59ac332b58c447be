// Policy-controller mode detach: the port taken down locally, the endpoint
// detached at the controller, the control vmknic and the VTEP table kept
// consistent; and the release of the record on the controller's answer.
#include <cstdio>
#include <cstring>

#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "dpa_call.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "qk_mactext.h"
#include "qk_pa_log.h"
#include "qk_port_policy_sm.h"

namespace {

// Takes a port down in two stages: the detach itself, then the release of its record once the
// controller's acknowledgement matches. Uplinks are handled locally; a vEth also has its endpoint
// removed at the controller, while a control-profile vmknic first gives up its control role or
// table slot. The stages are linked by pp_id, which is cleared only after a successful local
// bring-down of a vEth or vmknic, so a value still set at release marks a stale detach. opflex_ltl
// and no_of_qwpa_vteps are shared with the attach code.
const char *const DETACH = "qk_qwpa_port_process_detach";
const char *const RELEASE = "qk_port_state_qwpa_port_detached";

void list_remove(uint32_t ltl)
{
    if (qk_int32_list_remove(&qk_vxlan_vtep_info_list, ltl) == 0)
        PA_LOG(QKDEBUG_DEBUG, "%s: Successfully removed the node from list ltl %d\n", DETACH, (int)ltl);
    else
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to remove the node from list ltl %d\n", DETACH, (int)ltl);
}

// The control vmknic goes away: the role passes to the VTEP the data path
// now names, or the control parameters are cleared.
void control_vmknic_gone(uint32_t ltl)
{
    uint32_t zero = 0;
    // The departing VTEP is withdrawn from the data path before the query below, so that the
    // answer can name a successor.
    qk_dpa_call_indirect1(QK_PA_OP_UPDATE_VOVAD_VTEP, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &zero, sizeof zero,
                          nullptr);
    opflex_vtep_setup(ltl, 0);
    uint8_t info[QK_OPFLEX_VTEP_INFO_SIZE];
    // The status of the query is not looked at; the cleared buffer makes an unanswered query read
    // as LTL 0, meaning no successor.
    memset(info, 0, sizeof info);
    qk_dpa_call_indirect1(QK_PA_OP_OPFLEX_GET_VTEP_INFO, 0, QK_DPA_FLAG_OUT, info, sizeof info, nullptr);
    uint32_t next = 0;
    // The successor's LTL sits at byte offset 4 of the reply and is copied out because the byte
    // array need not be aligned.
    memcpy(&next, info + 4, sizeof next);
    PA_LOG(QKDEBUG_DEBUG, "New opflex vtep ltl %d\n", (int)next);
    bool handed = false;
    if (next) {
        uint32_t if_index = 0;
        if (dpa_qk_get_port_if_index(next, &if_index) != QK_DPA_STATUS_OK)
            PA_LOG(QKDEBUG_DEBUG, "%s dpa_qk_get_port_if_index failed.\n", DETACH);
        // if_index is still 0 if the lookup gave nothing, and other is then null. The role moves
        // only to a port whose attach data exists, as the control parameters are set from it.
        qk_attach_info *other = if_index ? qk_port_get_attach(if_index) : nullptr;
        if (other && other->att_data) {
            qk_qwpa_ctrl_port_set_params(next, other->att_data);
            opflex_ltl = next;
            handed = true;
        } else {
            PA_LOG(QKDEBUG_ERROR, "%s: Clearing qwpa ctrl port params because attach info is null for ltl %d\n",
                   DETACH, (int)next);
        }
    } else {
        PA_LOG(QKDEBUG_DEBUG, "%s: There are no vteps available for opflex port so clearing ctrl port params\n",
               DETACH);
    }
    if (!handed) {
        qk_qwpa_clear_ctrl_port_params();
        // With 0 here, the next control-profile vmknic to attach takes the control role.
        opflex_ltl = 0;
    }
    // Needed in both cases, after the control parameters have been either moved or cleared.
    qk_opflex_initialize(1);
}

// Another control-profile vmknic (a VTEP) goes away.
void vtep_gone(uint32_t ltl)
{
    PA_LOG(QKDEBUG_DEBUG, "non-opflex vmk detach\n");
    // The count still includes the departing port. At or below the limit there is no overflow to
    // promote, so its slot is simply cleared.
    if (no_of_qwpa_vteps <= QK_QWPA_VTEP_TABLE_PORTS) {
        opflex_vtep_setup(ltl, 0);
        return;
    }
    // A port in the overflow list holds no table slot, so dropping its list entry is enough.
    if (qk_int32_list_find(&qk_vxlan_vtep_info_list, ltl)) {
        list_remove(ltl);
        return;
    }
    // It held a table slot: the smallest overflow LTL takes it.
    PA_LOG(QKDEBUG_ERROR, " vxlan vtep delete\n");
    opflex_vtep_setup(ltl, 0);
    if (qk_int32_list_count(&qk_vxlan_vtep_info_list) == 0)
        return;
    // Searching from 0 gives the lowest LTL in the list. If 70 and 64 were waiting, 64 would get
    // the slot and leave the list, while 70 would stay.
    uint32_t smallest = qk_int32_list_find_next(&qk_vxlan_vtep_info_list, 0);
    if (!smallest) {
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to get the node data\n", DETACH);
        return;
    }
    PA_LOG(QKDEBUG_ERROR, " vxlan vtep delete\n");
    opflex_vtep_setup(smallest, 1);
    list_remove(smallest);
}

}  // namespace

int qk_qwpa_port_process_detach(qk_attach_info *info)
{
    PA_LOG(QKDEBUG_DEBUG, "%s: Entering\n", DETACH);
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid args, att info is null\n", DETACH);
        return 0;
    }
    qk_attach_data_t *d = info->att_data;
    if (!d) {
        PA_LOG(QKDEBUG_ERROR, "%s: att data is null\n", DETACH);
        return 0;
    }
    if (d->port_type == QK_ATT_PORT_NAMED_PHY || d->port_type == QK_ATT_PORT_VMNIC) {
        uint32_t ltl = qk_pa_phys_port_ltl(d->ls_port_num);
        qk_bring_down_port_locally(info->pp_id, d->network_guid, info->if_index, ltl);
        qk_pnic_attach_update(ltl, QK_PNIC_STATE_DETACHED);
        qk_qwpa_remove_profile_unused(info->pp_id);
        info->pp_id = 0;
        return 0;
    }
    uint32_t ltl = qk_pa_veth_port_ltl(d->ls_port_num);
    int result = 0;
    if (info->flags & QK_ATT_INFO_FLAG_CTRL_PROFILE) {
        if (opflex_ltl == ltl)
            control_vmknic_gone(ltl);
        else
            vtep_gone(ltl);
        // The count drops only after the branches above, because vtep_gone compares it with the
        // port still included. The zero test keeps the unsigned counter from wrapping.
        if (no_of_qwpa_vteps)
            no_of_qwpa_vteps--;
    } else if (!(info->flags & QK_ATT_INFO_FLAG_VTEP_VM)) {
        // A failed removal does not stop the detach: the port is still brought down locally, and
        // this result is what the caller gets.
        result = qk_opflex_remove_ep(info);
        if (result != 0)
            PA_LOG(QKDEBUG_ERROR, "%s: Failed to remove endpoint for interface (ifindex 0x%x); error: %d\n", DETACH,
                   info->if_index, result);
    }
    int st = qk_bring_down_port_locally(info->pp_id, d->network_guid, info->if_index, ltl, d->mac);
    if (st != 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: bringing down the port 0x%x failed with status %d \n", DETACH, info->if_index, st);
        // Leaving here keeps pp_id set, which the release step later counts in stale_ep_detaches.
        return result;
    }
    uint32_t word = ltl;
    if (qk_dpa_call_indirect1(QK_PA_OP_CLEAR_PORT_ERR_DISABLE, 0, QK_DPA_FLAG_IN, &word, sizeof word, nullptr) !=
        QK_DPA_STATUS_OK)
        PA_LOG(QKDEBUG_DEBUG, "%s:Could not clear err_disable flag on ltl %d\n", DETACH, (int)ltl);
    // The ppid is needed to find the profile, so it is cleared only afterwards.
    qk_qwpa_remove_profile_unused(info->pp_id);
    info->pp_id = 0;
    return result;
}

int qk_qwpa_port_release_detached(qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *info = rec->att_info;
    const qk_attach_data_t *d = info->att_data;
    const qk_qwpa_port_trans_resp_t *resp = rec->resp;
    char got[20], want[20];
    // The MAC decides whether the acknowledgement is accepted. The rejection waits until the
    // policy names are compared too, so that one bad answer logs both mismatches.
    bool mac_ok = memcmp(resp->mac, d->mac, 6) == 0;
    if (!mac_ok) {
        const uint8_t *a = resp->mac, *b = d->mac;
        qk_mac_format(got, sizeof got, a);
        qk_mac_format(want, sizeof want, b);
        PA_LOG(QKDEBUG_ERROR, "%s: detach ack received for wrong mac %s, expected for %s; ignoring ack\n", RELEASE,
               got, want);
    }
    // The DN is compared if the record has one, otherwise the alias. A mismatch here is only
    // logged and does not keep the record.
    if (d->eppdn[0]) {
        if (strncmp(d->eppdn, resp->eppdn, QK_QWPA_EPPDN_SIZE) != 0)
            PA_LOG(QKDEBUG_WARNING, "%s: detach ack received for wrong epp %s, expected for %s\n", RELEASE,
                   resp->eppdn, d->eppdn);
    } else if (strncmp(d->profile_alias, resp->alias, QK_QWPA_ALIAS_SIZE) != 0) {
        PA_LOG(QKDEBUG_WARNING, "%s: detach ack received for wrong epp %s, expected for %s\n", RELEASE, resp->alias,
               d->profile_alias);
    }
    if (!mac_ok)
        return -1;
    PA_LOG(QKDEBUG_DEBUG, "%s: freeing attach entry for 0x%x\n", RELEASE, info->if_index);
    if (info->pp_id)
        opflex_misc_stats.stale_ep_detaches++;
    // This comes last, as info and its attach data must not be used once the record is freed.
    qk_free_attach_info(info, 0);
    return 0;
}
