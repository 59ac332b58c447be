// Policy-controller mode bring-up: the first attach of an uplink, a system
// or VTEP vmknic or a vEth, the acceptance of the controller's attach
// acknowledgement and the bring-up once the port's EPP has arrived.
#include <cstring>

#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "dpa_call.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "qk_pa_log.h"
#include "qk_port_policy_sm.h"
#include "qk_ppid.h"

// Chooses one of three first-attach paths from the port type and flags, then finishes a vEth's
// attach as the controller's answers arrive. Uplinks and system vmknics get a local or host
// profile and go straight to ATTACHED. A vEth is first offered as an endpoint, and the result
// decides whether it waits for the acknowledgement, waits for the EPP or comes up at once.
// Control-profile vmknics share opflex_ltl, the LTL holding the control role (0 for none), and a
// running count, which the detach code also updates.
uint32_t opflex_ltl;
// Counts control-profile vmknics, the one in the control role included; both attach and detach
// compare it with QK_QWPA_VTEP_TABLE_PORTS to choose between the table and the overflow list.
uint32_t no_of_qwpa_vteps;

namespace {

const char *const START = "qk_port_state_qwpa_attach_start";
const char *const WAIT_ACK = "qk_port_state_qwpa_wait_attach_ack";
const char *const WAIT_EPP = "qk_port_state_qwpa_wait_for_epp";

void refill_encap(qk_attach_info *i)
{
    // All three fields are cleared first so that nothing from an earlier policy lingers;
    // encap_override is not refilled here and stays 0.
    i->encap_type = i->encap_value = i->encap_override = 0;
    qk_qwpa_get_encap_info(i->att_data, &i->encap_type, &i->encap_value);
}

void copy_alias(qk_profile_cfg *p, const char *alias)
{
    // The size passed counts the terminator, so at most QK_ATT_PROFILE_ALIAS_MAX characters of the
    // alias are kept.
    qk_qwpa_copy_text(p->alias, alias, QK_ATT_PROFILE_ALIAS_MAX + 1);
}

// A. An uplink: its profile made from the notification's channel settings.
int attach_uplink(qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    qk_attach_data_t *d = i->att_data;
    uint32_t ltl = qk_pa_phys_port_ltl(d->ls_port_num);
    qk_profile_cfg *prof = nullptr;
    qk_network_cfg *nw = nullptr;
    qk_find_prof_nw_by_alias(d, &prof, &nw);
    // An existing profile is used as it stands, and the channel settings in the notification are
    // then not read.
    if (prof) {
        PA_LOG(QKDEBUG_DEBUG, "%s: profile %s already exists\n", START, d->profile_alias);
    } else if (!rec->data) {
        PA_LOG(QKDEBUG_ERROR, "%s: no port channel cfg given for ltl %d\n", START, (int)ltl);
        return 0;
    } else {
        PA_LOG(QKDEBUG_DEBUG, "%s: adding profile with prof alias %s \n", START, d->profile_alias);
        uint32_t ppid = qk_get_ppid(d->profile_alias, nullptr);
        if (!ppid) {
            PA_LOG(QKDEBUG_ERROR, "%s: Invalid pp id generated\n", START);
            return -1;
        }
        prof = qk_alloc_add_profile(ppid);
        if (!prof) {
            PA_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_prof failed\n", START);
            return -1;
        }
        prof->flags |= QK_PROF_FLAG_UPLINK;
        copy_alias(prof, d->profile_alias);
        // The settings are raw bytes: the channel type at offset 0 and the MTU from offset 4 in
        // host byte order, so rec->data must reach past the MTU field. On a little-endian host,
        // bytes dc 05 followed by zeros at offset 4 give an MTU of 1500. memcpy avoids an
        // unaligned read.
        const uint8_t *b = static_cast<const uint8_t *>(rec->data);
        qk_qwpa_uplink_cfg cfg = {};
        cfg.pc_type = b[0];
        memcpy(&cfg.uplink_mtu, b + 4, sizeof cfg.uplink_mtu);
        qk_qwpa_create_pnic_prof_cfg(prof, &cfg);
        qk_set_ppid_class(ppid, QK_QWPA_REQ_SOD);
    }
    // The returned ppid doubles as the success flag, 0 meaning the port did not come up. That case
    // still returns 0 to the caller; only a failed ppid or profile allocation gives -1.
    i->pp_id = (uint32_t)qk_bring_up_port_locally(d);
    if (!i->pp_id) {
        PA_LOG(QKDEBUG_ERROR, "%s: pnic port (%d) could not be brought up\n", START, (int)ltl);
        return 0;
    }
    qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_ATTACHED);
    qk_pnic_attach_update(ltl, QK_PNIC_STATE_ATTACHED);
    return 0;
}

// The control-profile vmknics: the control vmknic, the VTEP table, the overflow list.
void control_profile_up(qk_attach_info *i, qk_profile_cfg *prof, uint32_t ltl)
{
    qk_qwpa_get_encap_info(i->att_data, &i->encap_type, &i->encap_value);
    // The count goes up before the table test below, so it already includes this port.
    no_of_qwpa_vteps++;
    // The first control-profile vmknic to arrive while no port holds the role becomes the control
    // vmknic. Detach sets opflex_ltl back to 0 when it finds no successor, which opens the role to
    // the next arrival.
    if (opflex_ltl == 0) {
        PA_LOG(QKDEBUG_DEBUG, "%s: QWPA ctrl vmknic, setting its parameters with ltl %d\n", START, (int)ltl);
        if (prof)
            prof->flags |= QK_PROF_FLAG_CTRL_VMK;
        qk_qwpa_ctrl_port_set_params(ltl, i->att_data);
        opflex_ltl = ltl;
        return;
    }
    if (opflex_ltl == ltl)
        return;
    PA_LOG(QKDEBUG_DEBUG, "non qwpa port setup\n");
    // Were the limit 2, the control vmknic would make the count 1, the next port 2 and so get a
    // table slot, and a third port 3 and so go to the overflow list. Detach later moves a port
    // from that list into a freed slot.
    if (no_of_qwpa_vteps <= QK_QWPA_VTEP_TABLE_PORTS) {
        opflex_vtep_setup(ltl, 1);
    } else if (qk_int32_list_add(&qk_vxlan_vtep_info_list, ltl) != 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: ltl %d add to vxlan_vtep_info_list failed\n", START, (int)ltl);
    } else {
        PA_LOG(QKDEBUG_DEBUG, "%s: added ltl %d to qk_vxlan_vtep_info_list\n", START, (int)ltl);
    }
}

// B. A system or VTEP vmknic: its profile from the host's system profiles.
int attach_system_port(qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    qk_attach_data_t *d = i->att_data;
    uint32_t ltl = qk_pa_veth_port_ltl(d->ls_port_num);
    qk_qwpa_cfg_bm *bm = nullptr;
    qk_profile_cfg *prof = qk_find_prof_by_alias(d->profile_alias);
    if (!prof) {
        qk_sys_prof_cfg_t req;
        // The same buffer carries the profile name in and the configuration out, so it is cleared
        // before the name is set.
        memset(&req, 0, sizeof req);
        qk_qwpa_copy_text(req.name, d->profile_alias, sizeof req.name);
        uint32_t st =
            qk_dpa_call_indirect1(QK_PA_OP_GET_CONFIG_FROM_SYS_PROF, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &req,
                                  sizeof req, nullptr);
        // The data path's own status code is returned here, not -1.
        if (st != QK_DPA_STATUS_OK) {
            PA_LOG(QKDEBUG_ERROR, "%s: Error %d getting the config from dp sod for sys vmknic\n", START, (int)st);
            return (int)st;
        }
        // This method owns bm: spec only borrows it, and it is freed either on the profile failure
        // below or after the bring-up. It stays null when the profile already existed.
        bm = qk_qwpa_cfg_bm_alloc();
        if (!bm) {
            PA_LOG(QKDEBUG_ERROR, "%s: qwpa cfg bm could not be allocated\n", START);
            return 0;
        }
        PA_LOG(QKDEBUG_DEBUG, "%s: Got type %d, val %d, swmode %d, portmode %d\n", START, (int)req.cfg_type,
               (int)req.value, (int)req.sw_mode, (int)req.port_mode);
        auto *spec = static_cast<qk_opflex_epp_spec *>(qk_heap_alloc(qk_attach_info_heap, sizeof(qk_opflex_epp_spec)));
        if (spec) {
            memset(spec, 0, sizeof *spec);
            spec->cfg_bm = bm;
            qk_qwpa_copy_text(spec->alias, d->profile_alias, sizeof spec->alias);
            qk_qwpa_build_epp_prof_from_sod(spec, &req);
            prof = qk_qwpa_add_vnic_prof(spec);
            qk_heap_free(qk_attach_info_heap, spec);
        }
        // A failed spec allocation also ends here, because prof is then still null.
        if (!prof) {
            PA_LOG(QKDEBUG_ERROR, "%s: Profile creation failed for ltl %d \n", START, (int)ltl);
            qk_qwpa_cfg_bm_free(bm);
            return 0;
        }
        qk_set_ppid_class(prof->pp_id, QK_QWPA_REQ_SOD);
    }
    i->pp_id = (uint32_t)qk_bring_up_port_locally(d);
    if (!i->pp_id) {
        PA_LOG(QKDEBUG_ERROR, "%s: system port (%d) could not be brought up\n", START, (int)ltl);
    } else {
        qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_ATTACHED);
        // Only a port that came up enters the control and VTEP bookkeeping.
        if (i->flags & QK_ATT_INFO_FLAG_CTRL_PROFILE)
            control_profile_up(i, prof, ltl);
        PA_LOG(QKDEBUG_DEBUG, "%s: port 0x%x brought up succesfully \n", START, i->if_index);
    }
    if (bm)
        qk_qwpa_cfg_bm_free(bm);
    return 0;
}

// Local bring-up of a vEth whose policy is known, then its reported endpoint.
int bring_up_known(const char *fn, qk_attach_info *i, bool profile_change)
{
    // The former ppid must be saved before the next line overwrites it, as the profile change
    // handling needs it.
    uint32_t old = i->pp_id;
    i->pp_id = (uint32_t)qk_bring_up_port_locally(i->att_data);
    int result;
    if (!i->pp_id) {
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to bring up interface (ifindex: 0x%x)\n", fn, i->if_index);
        result = -1;
    } else {
        if (profile_change)
            qk_port_process_profile_change(i, old);
        // The endpoint is reported only once the port is up locally, and the port becomes ATTACHED
        // only if that report succeeds too.
        int c = qk_opflex_add_reported_ep(i);
        if (c == 0) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Brought up interface (ifindex: 0x%x)\n", fn, i->if_index);
            qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_ATTACHED);
            result = 0;
        } else {
            PA_LOG(QKDEBUG_ERROR, "%s: Failed to add reported endpoint for interface (ifindex 0x%x); error: %d\n", fn,
                   i->if_index, c);
            result = -1;
        }
    }
    qk_port_set_port_attach_status(i, QK_PORT_STATE_UP, 0);
    return result;
}

// C. A vEth: attached as an endpoint at the controller.
int attach_veth(qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    uint32_t ltl = qk_attach_data_ltl(i->att_data);
    // The encapsulation has to be in the record before the record is handed over as an endpoint.
    qk_qwpa_get_encap_info(i->att_data, &i->encap_type, &i->encap_value);
    // The result selects the next step: 1 waits for the acknowledgement, 2 waits for the EPP, 3
    // means the policy is known and the port can come up now. Anything else, 0 included, counts as
    // a failure.
    int e = qk_opflex_add_ep(i);
    switch (e) {
    case 1:
        PA_LOG(QKDEBUG_DEBUG, "%s: Waiting for attach ack; ltl: %u\n", START, ltl);
        // The profile reserved here is released in the acknowledgement handler, either when the
        // port goes on to wait for an EPP or after a successful bring-up.
        qk_qwpa_port_reserve_profile(i);
        qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_AUTH_PEND);
        return 0;
    case 2:
        PA_LOG(QKDEBUG_DEBUG, "%s: Waiting for epp; ltl: %u\n", START, ltl);
        qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_WAIT_FOR_EPP);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_EPP_PEND);
        return 0;
    case 3:
        // False, because a first attach has no former profile to move away from.
        return bring_up_known(START, i, false);
    default:
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to add endpoint for port (ltl %u); error: %d\n", START, ltl, e);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_AUTH_PEND);
        return -1;
    }
}

}  // namespace

void qk_qwpa_copy_text(char *dst, const char *src, uint32_t size)
{
    // size is the whole destination including the terminator and must be at least 1, since 0 would
    // wrap around. With size 8, "datacenter" becomes "datacen". src need not be terminated within
    // the first size - 1 characters, and the two buffers must not overlap.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

int qk_qwpa_port_first_attach(qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    const qk_attach_data_t *d = i->att_data;
    // The port type is tested before the flags, so an uplink takes its own path whatever flags it
    // carries.
    if (d->port_type == QK_ATT_PORT_VMNIC || d->port_type == QK_ATT_PORT_NAMED_PHY)
        return attach_uplink(rec);
    if (i->flags & (QK_ATT_INFO_FLAG_SYSTEM_PORT | QK_ATT_INFO_FLAG_VTEP_VM))
        return attach_system_port(rec);
    return attach_veth(rec);
}

int qk_qwpa_port_accept_attach_ack(qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    qk_attach_data_t *d = i->att_data;
    qk_qwpa_port_trans_resp_t *resp = rec->resp;
    if (resp->tableId)
        qk_qwpa_request_useg_info(resp);
    const char *name;
    bool changed;
    if (!resp->useEppdn) {
        name = resp->alias;
        // Records whether the port switches from DN to alias naming; it has to be read before the
        // next line clears the old mode.
        changed = d->use_eppdn == 1;
        d->use_eppdn = 0;
        PA_LOG(QKDEBUG_DEBUG, "%s: using alias %s, att_data->alias %s\n", WAIT_ACK, resp->alias, d->profile_alias);
    } else {
        // An empty DN is refused before anything in the attach data is changed, so the port keeps
        // its former naming.
        if (!resp->eppdn[0]) {
            PA_LOG(QKDEBUG_ERROR, "%s: both alias/eppdn are NULL\n", WAIT_ACK);
            return -1;
        }
        name = resp->eppdn;
        changed = d->use_eppdn == 0;
        d->use_eppdn = 1;
        d->table_id = resp->tableId;
        memset(d->eppdn, 0, sizeof d->eppdn);
        // The DN is kept terminated: at most 511 characters.
        qk_qwpa_copy_text(d->eppdn, resp->eppdn, sizeof d->eppdn);
        PA_LOG(QKDEBUG_DEBUG, "%s: using eppdn %s, att_data->eppdn %s\n", WAIT_ACK, resp->eppdn, d->eppdn);
    }
    // This runs after the naming fields are updated, because the encapsulation is read from the
    // same attach data.
    refill_encap(i);
    qk_ppid_entry *entry = nullptr;
    uint32_t ppid = qk_get_ppid(name, &entry);
    qk_profile_cfg *prof = nullptr;
    // A ppid of 0 leaves prof null, so the port falls into the wait for an EPP below instead of
    // ending with an error.
    if (ppid) {
        if (entry)
            entry->table_id = resp->tableId;
        prof = qk_find_prof_by_ppid(ppid);
        if (!prof)
            PA_LOG(QKDEBUG_DEBUG, "%s: profile ppid %d not in hash table\n", WAIT_ACK, (int)ppid);
    } else {
        PA_LOG(QKDEBUG_ERROR, "%s: FATAL unable to get ppid\n", WAIT_ACK);
    }
    // A missing profile needs a download and a stale one a refresh; both drop the reservation and
    // wait. A port named by alias first calls the EPP setup. If it has just switched from DN to
    // alias, that call gets 1 and the method returns without making a transition itself; otherwise
    // it gets 0 and the port goes to WAIT_FOR_EPP.
    if (!prof || (prof->flags & QK_PROF_FLAG_STALE)) {
        qk_qwpa_port_release_profile(i);
        if (!d->use_eppdn) {
            qk_qwpa_setup_for_epp(i, changed ? 1 : 0);
            if (changed) {
                PA_LOG(QKDEBUG_DEBUG, "%s: Requested EPP for ifindex 0x%x\n", WAIT_ACK, i->if_index);
                return 0;
            }
        }
        PA_LOG(QKDEBUG_DEBUG, "%s: Waiting for EPP [%s] for ifindex 0x%x\n", WAIT_ACK, prof ? "refresh" : "download",
               i->if_index);
        qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_WAIT_FOR_EPP);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_EPP_PEND);
        return 0;
    }
    if (i->pp_id == ppid)
        PA_LOG(QKDEBUG_DEBUG, "%s: port 0x%x already attached to ppid %d\n", WAIT_ACK, i->if_index, (int)ppid);
    else if (i->pp_id)
        PA_LOG(QKDEBUG_DEBUG, "%s: port 0x%x moving from ppid %u to ppid %u\n", WAIT_ACK, i->if_index, i->pp_id,
               ppid);
    prof->port_ref_cnt++;
    PA_LOG(QKDEBUG_DEBUG, "%s: epg is already found, start bringing up if 0x%x\n", WAIT_ACK, i->if_index);
    // Kept for the profile change below, which runs after pp_id has its new value.
    uint32_t old = i->pp_id;
    i->pp_id = (uint32_t)qk_bring_up_port_locally(d);
    if (i->pp_id) {
        qk_qwpa_port_release_profile(i);
        qk_port_process_profile_change(i, old);
        qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_ATTACHED);
    } else {
        PA_LOG(QKDEBUG_ERROR, "%s: vnic port (0x%x) could not be brought up\n", WAIT_ACK, i->if_index);
    }
    qk_port_set_port_attach_status(i, QK_PORT_STATE_UP, 0);
    return 0;
}

int qk_qwpa_port_bring_up_after_epp(qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    // The encapsulation is read afresh, since the values taken at attach time predate this EPP.
    refill_encap(i);
    return bring_up_known(WAIT_EPP, i, true);
}
