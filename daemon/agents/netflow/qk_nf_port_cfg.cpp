// NetFlow in the port configuration: the parse function of the supervisor's
// NetFlow service (SAP 306), which hands global NetFlow objects to their
// parsers and turns a profile's or interface's NetFlow object into item 39
// (input monitor) or 40 (output monitor); the items' functions; and the
// references of profiles and interfaces that create and delete a monitor in
// the data path.
#include <cstring>

#include "agents/netflow/qk_nf_agent.h"
#include "flow_exp_common.h"

namespace {

// Keeps a flow monitor in the data path while a profile or interface refers to it by name. The
// parser stores the name in the holder's record. The change check compares that record with the
// stored one, marks the item 1 (set) or 2 (delete) in config_change and moves the record's id
// between the monitors' reference lists; the copy step acts on that mark, so it has to run later.
// Port attach and detach handle a single port's if_index. MON_SENT_TO_DP on the shared monitor
// object stops a second send, and losing the last reference triggers the delete.
constexpr uint32_t ITEM_IN = 39, ITEM_OUT = 40;
enum : uint32_t { NF_KIND_MONITOR = 1, NF_KIND_RECORD = 2, NF_KIND_EXPORTER = 3, NF_KIND_TIMERS = 4 };
enum : uint32_t { CFG_TYPE_MONITOR = 9, CFG_TYPE_RECORD = 10, CFG_TYPE_EXPORTER = 11, CFG_TYPE_TIMERS = 12 };
// Direction as the parsed object encodes it. The reference lists use another coding, 0 for input
// and 1 for output, so these values must not be passed on as dir.
enum : uint32_t { DIR_INPUT = 2, DIR_OUTPUT = 3 };

// Yields null for a null record or a type other than profile and interface, which lets the parser
// use it as its check of holder->cfg.
qk_prof_intf_cfg *cfg_of(uint32_t oid_type, void *rec)
{
    if (!rec)
        return nullptr;
    if (oid_type == CDM_OID_TYPE_PROFILE)
        return &static_cast<qk_profile_cfg *>(rec)->cfg;
    if (oid_type == CDM_OID_TYPE_INTF)
        return &static_cast<qk_interface_cfg *>(rec)->cfg;
    return nullptr;
}
// Unlike cfg_of, this and the next two helpers treat every type but profile as an interface and
// dereference rec unchecked, so callers must have verified both first.
uint8_t *present_of(uint32_t oid_type, void *rec)
{
    if (oid_type == CDM_OID_TYPE_PROFILE)
        return static_cast<qk_profile_cfg *>(rec)->present;
    return static_cast<qk_interface_cfg *>(rec)->present;
}
uint8_t *change_of(uint32_t oid_type, void *rec)
{
    if (oid_type == CDM_OID_TYPE_PROFILE)
        return static_cast<qk_profile_cfg *>(rec)->config_change;
    return static_cast<qk_interface_cfg *>(rec)->config_change;
}
uint32_t id_of(uint32_t oid_type, void *rec)
{
    return oid_type == CDM_OID_TYPE_PROFILE ? static_cast<qk_profile_cfg *>(rec)->pp_id
                                            : static_cast<qk_interface_cfg *>(rec)->if_index;
}
// Any item other than ITEM_IN selects the output name. The pointer leads into the record itself,
// so writing through it changes the configuration.
char *name_slot(qk_prof_intf_cfg *c, uint32_t item) { return item == ITEM_IN ? c->mon_in_name : c->mon_out_name; }

// Brings a monitor to the data path at most once: 0 means sent now, sent before or not yet valid,
// and -1 means a step failed. MON_SENT_TO_DP is set last, so a failed attempt is tried again at
// the next reference or attach.
int push_valid(qk_nf_dpa_mon *m, bool resend)
{
    if (m->flags & MON_SENT_TO_DP) {
        QK_NF_DBG("Not creating Monitor %s on DP. Not creating the show_cache too", m->name);
        return 0;
    }
    // An incomplete monitor is no error: the reference stays in its list and the monitor remains
    // unsent.
    if (!is_monitor_valid(m))
        return 0;
    // Has a flag of its own because the cache may exist from an earlier attempt whose send failed;
    // a retry must not create it twice.
    if (!(m->flags & MON_CACHE_SHOW_CREATED)) {
        QK_NF_DBG("Creating cache_show for Monitor %s", m->name);
        if (qk_nf_mon_create_cache_show(m) != 0) {
            QK_NF_ERR("qk_nf_mon_create_cache_show failed");
            return -1;
        }
    }
    QK_NF_DBG("Creating Monitor %s on DP.", m->name);
    if (qk_nf_update_monitor_on_dp(m, 0) != 0) {
        QK_NF_ERR("Failed to send Monitor %s on DP.", m->name);
        return -1;
    }
    m->flags |= MON_SENT_TO_DP;
    // A new profile or interface reference asks for this, a port attach does not. It runs after a
    // successful send and covers each exporter in the monitor's list.
    if (resend)
        for (qklist_element *e = m->fnf_exp_list.head; e; e = e->next)
            flow_common_resend_template(static_cast<fnf_mon_exporter_st *>(e->data));
    return 0;
}

// Compares the holder's record with the stored one (null when there is none), leaves the verdict
// in the holder's record, then releases the old monitor and references the new one. Example:
// stored "A" and current "B", both present, give mark 1, the id leaves A's list and enters B's.
int change_check(uint32_t item, uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    // 0 picks the input lists and 1 the output lists in qk_update_pp_if_id_nf.
    uint32_t dir = item == ITEM_IN ? 0 : 1;
    if (oid_type != CDM_OID_TYPE_PROFILE && oid_type != CDM_OID_TYPE_INTF) {
        QK_NF_ERR("%s: invalid oid_type %d", __func__, (int)oid_type);
        return -1;
    }
    if (!holder) {
        QK_NF_ERR("%s: invalid args", __func__);
        return -1;
    }
    if (!holder->cfg) {
        qk_nf_agent_dbgs(1, oid_type == CDM_OID_TYPE_PROFILE ? "%s():%d %s: curr prof NULL" : "%s():%d %s: curr intf NULL", __func__, __LINE__, __func__);
        return -1;
    }
    void *cur = holder->cfg;
    uint8_t *cur_present = present_of(oid_type, cur), *cur_change = change_of(oid_type, cur);
    char *cur_name = name_slot(cfg_of(oid_type, cur), item);
    uint32_t cur_id = id_of(oid_type, cur);
    bool release_old = false, reference = false;
    if (!stored) {
        // A first configuration is marked as set even when its name is empty; the test of
        // cur_name[0] further down then keeps an empty name from creating a monitor.
        cur_change[item] = 1;
        QK_NF_DBG("%s add pp config as oper_add", __func__);
        reference = true;
    } else {
        uint8_t *old_present = present_of(oid_type, stored);
        if (old_present[item] && !cur_present[item]) {
            cur_change[item] = 2;
            QK_NF_DBG("%s add pp config as oper_del", __func__);
            release_old = true;
        } else if (!old_present[item] && cur_present[item]) {
            cur_change[item] = 1;
            reference = true;
        } else if (strncmp(name_slot(cfg_of(oid_type, stored), item), cur_name, QK_NF_NAME_LEN) == 0) {
            // Reached when both records have the item or both lack it. The mark is left untouched
            // here, and no reference moves.
            QK_NF_DBG("%s: no change in ip flow monitor in", __func__);
        } else {
            // A changed name is a set, not a delete followed by a set: the copy step overwrites
            // the old name, while both reference flags make the lists follow.
            cur_change[item] = 1;
            release_old = reference = true;
        }
    }
    if (release_old) {
        const char *old_name = name_slot(cfg_of(oid_type, stored), item);
        qk_nf_dpa_mon *old = nullptr;
        if (old_name[0] && qk_nf_dpa_mon_lookup(&old, old_name, 0) == 0 && old) {
            QK_NF_DBG("Found old Monitor %s.", old_name);
            // Must come before the test for remaining references, because it takes this id off the
            // list, and before the monitor is deleted, because it may still have to withdraw it
            // from the data path.
            qk_update_pp_if_id_nf(oid_type, old, 2, cur_id, dir);
            // A monitor without MON_CREATED_ON_CPM, such as the dummy made below, exists for its
            // references alone and goes with the last of them. One that has the flag stays even
            // when unreferenced.
            if (!(old->flags & MON_CREATED_ON_CPM) && !qk_nf_mon_has_refs(old)) {
                qk_nf_agent_dbgs(0, item == ITEM_IN ? "%s():%d Delete the old Monitor %s from DPA as its not created on CPM and no ports are referencing it" : "%s():%d Delete the old Monitor %s from DPA as its not created on the CPM", __func__, __LINE__,
                          old_name);
                QK_NF_DBG("Cleaning up the Monitor");
                qk_nf_mon_cleanup(old, 0);
                qk_nf_dpa_mon_delete(&old, 0);
            }
        } else {
            // An empty or unknown old name leaves nothing to release and does not fail the check.
            QK_NF_DBG("Couldnt find old Monitor %s.", old_name);
        }
    }
    // Runs after the release, so on a rename the old monitor has lost this id before the new one
    // gains it.
    if (reference && cur_name[0]) {
        qk_nf_dpa_mon *m = nullptr;
        if (qk_nf_dpa_mon_lookup(&m, cur_name, 0) != 0 || !m) {
            QK_NF_DBG("Couldnt find Curr Monitor %s. Create a dummy", cur_name);
            // A port may name a monitor that has not been configured yet. The dummy gives the
            // reference a place to live, and the cleared flag below marks it for removal once
            // nobody refers to it.
            if (qk_nf_dpa_mon_create(&m, cur_name, 0) != 0 || !m) {
                QK_NF_ERR("Couldnt create Dummy Monitor %s.", cur_name);
                return -1;
            }
            m->flags &= ~MON_CREATED_ON_CPM;
        } else {
            QK_NF_DBG("Found Curr Monitor %s.", cur_name);
        }
        // Adds the id and, if the monitor is valid and unsent, sends it to the data path at once.
        if (qk_update_pp_if_id_nf(oid_type, m, 1, cur_id, dir) != 0)
            return -1;
    }
    QK_NF_DBG("[X]");
    return 0;
}

// Applies the mark that change_check left in src: 1 copies the whole name field, 2 clears it.
// Another value, such as that of an unchanged item, is logged and leaves dst as it was, still with
// result 0.
int copy_change(uint32_t item, uint32_t oid_type, void *dst, void *src)
{
    if (oid_type != CDM_OID_TYPE_PROFILE && oid_type != CDM_OID_TYPE_INTF) {
        QK_NF_ERR("%s: cfg is NULL", __func__);
        return -1;
    }
    if (!dst || !src) {
        QK_NF_ERR("%s: invalid arg.", __func__);
        return -1;
    }
    char *d = name_slot(cfg_of(oid_type, dst), item), *s = name_slot(cfg_of(oid_type, src), item);
    uint8_t op = change_of(oid_type, src)[item];
    if (op == 1)
        memcpy(d, s, QK_NF_NAME_LEN);
    else if (op == 2)
        memset(d, 0, QK_NF_NAME_LEN);
    else
        QK_NF_ERR("%s: invalid cfg_change oper %d", __func__, (int)op);
    QK_NF_DBG("%s: monitor name src=%s, dst=%s", __func__, s, d);
    return 0;
}

int copy_for_dp(uint32_t item, uint32_t oid_type, qk_cfg_for_dp_t *dp, void *rec)
{
    if (oid_type != CDM_OID_TYPE_PROFILE && oid_type != CDM_OID_TYPE_INTF) {
        QK_NF_ERR("%s: invalid oid_type %d", __func__, (int)oid_type);
        return -1;
    }
    if (!dp || !rec) {
        QK_NF_ERR("%s: invalid args", __func__);
        return -1;
    }
    qk_nf_agent_dbgs(0, oid_type == CDM_OID_TYPE_PROFILE ? "%s():%d %s:Copying profile config" : "%s():%d %s:Copying interface config", __func__, __LINE__,
              __func__);
    const char *s = name_slot(cfg_of(oid_type, rec), item);
    char *d = item == ITEM_IN ? dp->mon_in_name : dp->mon_out_name;
    // The clear takes its size from mon_in_name for both directions, so mon_in_name and
    // mon_out_name must be equally large, and at least QK_NF_NAME_LEN for the copy that follows.
    memset(d, 0, sizeof dp->mon_in_name);
    memcpy(d, s, QK_NF_NAME_LEN);
    return 0;
}

// The attribute block a port's item comes from: the interface's when it has
// the item, else the profile's.
qk_prof_intf_cfg *port_block(uint32_t item, qk_profile_cfg *prof, qk_interface_cfg *intf)
{
    // Presence decides, not the name: an interface that has the item with an empty name hides the
    // profile's monitor. With "" on the interface and "M1" on the profile, the port gets no
    // monitor.
    if (intf && intf->present[item])
        return &intf->cfg;
    if (prof && prof->present[item])
        return &prof->cfg;
    return nullptr;
}

// Finds the monitor that applies to the port, records the interface when the item is its own, and
// sends the monitor if it is valid and not yet sent. Unlike the change check it creates no dummy:
// an unknown name is an error here.
int port_attach(uint32_t item, qk_profile_cfg *prof, qk_interface_cfg *intf)
{
    qk_prof_intf_cfg *c = port_block(item, prof, intf);
    if (!c) {
        QK_NF_ERR("Neither intf nor prof config present");
        return -1;
    }
    const char *name = name_slot(c, item);
    if (!name[0]) {
        qk_nf_agent_dbgs(0, item == ITEM_IN ? "%s():%d No Monitor applied on the Ingress" : "%s():%d No Monitor applied on the Egress", __func__, __LINE__);
        return 0;
    }
    qk_nf_dpa_mon *m = nullptr;
    if (qk_nf_dpa_mon_lookup(&m, name, 0) != 0 || !m) {
        QK_NF_ERR("Could not find Monitor %s in DPA", name);
        return -1;
    }
    // The same test by which port_block prefers the interface. A monitor inherited from the
    // profile gets no if_index; its reference is the pp_id that the change check put in the
    // profile lists.
    if (intf && intf->present[item]) {
        QK_NF_DBG("Adding if_index 0x%x from the intf list", intf->if_index);
        if (qk_int32_list_add(item == ITEM_IN ? &m->intf_in_list : &m->intf_out_list, intf->if_index) != 0) {
            QK_NF_ERR("qk_int32_list_add error");
            return -1;
        }
    }
    return push_valid(m, false);
}

// Undoes port_attach for one port, then clears the port's policy entries for that direction. An
// empty name returns early, before the policy cleanup, as no monitor was applied.
int port_detach(uint32_t item, qk_profile_cfg *prof, qk_interface_cfg *intf, uint32_t ltl)
{
    qk_prof_intf_cfg *c = port_block(item, prof, intf);
    if (!c) {
        QK_NF_ERR("Neither intf nor prof config present");
        return -1;
    }
    const char *name = name_slot(c, item);
    if (!name[0]) {
        qk_nf_agent_dbgs(0, item == ITEM_IN ? "%s():%d No Monitor applied on the Ingress" : "%s():%d No Monitor applied on the Egress", __func__, __LINE__);
        return 0;
    }
    qk_nf_dpa_mon *m = nullptr;
    if (qk_nf_dpa_mon_lookup(&m, name, 0) != 0 || !m) {
        // A monitor that is already gone does not end the detach: the port policy below still has
        // to be cleaned.
        QK_NF_DBG("Could not find Monitor %s in DPA", name);
    } else {
        // Has to precede the reference test below, or this port's own entry would keep the monitor
        // in use.
        if (intf && intf->present[item]) {
            QK_NF_DBG("Removing if_index 0x%x from the intf list", intf->if_index);
            if (qk_int32_list_remove(item == ITEM_IN ? &m->intf_in_list : &m->intf_out_list, intf->if_index) != 0)
                QK_NF_DBG("Failed to remove from list for Monitor %s", m->name);
        }
        if (m->flags & MON_SENT_TO_DP) {
            QK_NF_DBG("Monitor present on DP");
            if (qk_nf_mon_has_refs(m)) {
                QK_NF_DBG("Monitor in use. Not deleting from DP");
            } else {
                QK_NF_DBG("Last Interface on Monitor deleted. Clear user_delete");
                // With USER_DELETE cleared the request counts as a delayed delete, and
                // MON_SENT_TO_DP stays set. Until that flag is cleared elsewhere, push_valid will
                // not send the monitor again. The removal path of qk_update_pp_if_id_nf does the
                // opposite with both flags.
                m->flags &= ~USER_DELETE;
                int rc = qk_nf_update_monitor_on_dp(m, 1);
                QK_NF_DBG("Not resetting MON_SENT_TO_DP its a delayed delete.");
                if (rc != 0 && item == ITEM_IN) {
                    QK_NF_ERR("Failed to delete Monitor %s from DP", m->name);
                    return -1;
                }
            }
        }
    }
    QK_NF_DBG("Cleaning up the policies on ltl %u", ltl);
    // Direction is coded 0 for input and 1 for output, as for the reference lists.
    if (qk_nf_cleanup_port_policy_tbl_on_dp(ltl, item == ITEM_IN ? 0 : 1) != 0) {
        QK_NF_ERR("Failed to cleanup Port Policy table on DP");
        return -1;
    }
    return 0;
}

}  // namespace

// Adds (op 1) or removes (any other op) a profile or interface id in one of the monitor's four
// lists, chosen by oid_type and dir, where 0 is input and nonzero output. The monitor is sent or
// withdrawn as a result; m must not be null.
int qk_update_pp_if_id_nf(uint32_t oid_type, qk_nf_dpa_mon *m, uint32_t op, uint32_t id, uint32_t dir)
{
    qk_int32_list_t *list;
    if (oid_type == CDM_OID_TYPE_PROFILE)
        list = dir ? &m->pp_id_out_list : &m->pp_id_in_list;
    else if (oid_type == CDM_OID_TYPE_INTF)
        list = dir ? &m->intf_out_list : &m->intf_in_list;
    else {
        QK_NF_ERR("%s: Unknown CDM type %d", __func__, (int)oid_type);
        return -1;
    }
    if (op == 1) {
        if (qk_int32_list_add(list, id) != 0) {
            QK_NF_ERR("%s: qk_int32_list_add failed", __func__);
            return -1;
        }
        if (push_valid(m, true) != 0)
            return -1;
    } else {
        // The result is ignored, so an id that is not in the list does not stop the check for a
        // withdrawal.
        qk_int32_list_remove(list, id);
        if ((m->flags & MON_SENT_TO_DP) && !qk_nf_mon_has_refs(m)) {
            QK_NF_DBG("Deleting Monitor %s from DP.", m->name);
            // Set before the call so that the request goes out as a user's delete, in contrast to
            // the delayed one in port_detach.
            m->flags |= USER_DELETE;
            qk_nf_update_monitor_on_dp(m, 1);
            // Lets push_valid send the monitor again when a later reference arrives. It is cleared
            // whatever the call returned.
            m->flags &= ~MON_SENT_TO_DP;
            return 0;
        }
        QK_NF_DBG("Intfs on Monitor %s = (%d,%d)", m->name, (int)qk_int32_list_count(&m->intf_in_list),
                  (int)qk_int32_list_count(&m->intf_out_list));
        // The two profile checks feed the debug log and do not affect the result.
        if (qk_are_profiles_with_ports(&m->pp_id_in_list))
            QK_NF_DBG("pp_id_in_list has ports");
        if (qk_are_profiles_with_ports(&m->pp_id_out_list))
            QK_NF_DBG("pp_id_out_list has ports");
        QK_NF_DBG("Not deleting Monitor %s from DP. Its not present or somebody is referencing it", m->name);
    }
    QK_NF_DBG("[X]");
    return 0;
}

// Deletes just report the object's kind in holder->cfg_type, global objects go to the parser for
// their user_type, and a profile's or interface's object ends as a name in the holder's record.
// The reference lists are not touched here; that is the change check's work.
int qk_parse_nf_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    QK_NF_DBG("%s:[E]", __func__);
    if (!holder || !op) {
        QK_NF_ERR("%s: invalid args", __func__);
        return (int)CDM_ERR_INVALID_ARG;
    }
    uint32_t kind = op->oid.user_type;
    // Handled before data is tested, since a delete needs no payload. An unknown kind leaves
    // cfg_type alone and still returns 0.
    if (op->cmd == CDM_OID_OP_DEL) {
        switch (kind) {
        case NF_KIND_MONITOR:
            QK_NF_DBG("%s:DEL MONITOR config", __func__);
            holder->cfg_type = CFG_TYPE_MONITOR;
            break;
        case NF_KIND_RECORD:
            QK_NF_DBG("%s:DEL RECORD config", __func__);
            holder->cfg_type = CFG_TYPE_RECORD;
            break;
        case NF_KIND_EXPORTER:
            QK_NF_DBG("%s:DEL EXPORTER config", __func__);
            holder->cfg_type = CFG_TYPE_EXPORTER;
            break;
        case NF_KIND_TIMERS:
            QK_NF_DBG("%s:DEL TIMER config", __func__);
            holder->cfg_type = CFG_TYPE_TIMERS;
            break;
        default:
            break;
        }
        return 0;
    }
    if (!data) {
        QK_NF_ERR("%s: invalid arg", __func__);
        return (int)CDM_ERR_INVALID_ARG;
    }
    uint32_t type = op->oid.type;
    // For a profile or interface the user_type is not consulted: the payload is decoded as monitor
    // parameters.
    if (type != CDM_OID_TYPE_INTF && type != CDM_OID_TYPE_PROFILE) {
        switch (kind) {
        case NF_KIND_MONITOR:
            QK_NF_DBG("%s:%d Received Monitor Config", __func__, __LINE__);
            return qk_parse_nf_mon_cfg(data, len);
        case NF_KIND_RECORD:
            QK_NF_DBG("%s:%d Received Flow Record Config", __func__, __LINE__);
            return qk_parse_nf_flow_rec_cfg(data, len);
        case NF_KIND_EXPORTER:
            QK_NF_DBG("%s:%d Received Exporter Config", __func__, __LINE__);
            return qk_parse_nf_exp_cfg(data, len);
        case NF_KIND_TIMERS:
            QK_NF_DBG("%s:%d Received Timer Config", __func__, __LINE__);
            return qk_parse_nf_timer_cfg(data, len);
        default:
            QK_NF_DBG("%s:%d Unknown Netflow config (user_type) received", __func__, __LINE__);
            return -1;
        }
    }
    QK_NF_DBG("%s:[E] oid_type = %d", __func__, (int)type);
    qk_nf_agent_dbgs(0, type == CDM_OID_TYPE_PROFILE ? "%s():%d %s:CDM_OID_TYPE_PROFILE" : "%s():%d %s:CDM_OID_TYPE_INTF", __func__, __LINE__, __func__);
    qk_prof_intf_cfg *c = cfg_of(type, holder->cfg);
    if (!c) {
        qk_nf_agent_dbgs(1, type == CDM_OID_TYPE_PROFILE ? "%s():%d %s: prof_cfg is NULL" : "%s():%d %s: intf_cfg is NULL", __func__, __LINE__, __func__);
        return -1;
    }
    QK_NF_DBG("%s:Converting to Struct", __func__);
    qk_flow_mon_iface_params_t *pp = nullptr;
    if (qk_flow_mon_iface_params_to_struct(&pp, data, (int)len, 0) != 0) {
        QK_NF_ERR("%s: mon_intf_to_struct failed", __func__);
        // The decoder may hand back a structure even when it fails, so it is freed on this path
        // too.
        if (pp)
            tlvu_free(pp);
        return -1;
    }
    if (!pp) {
        QK_NF_ERR("%s: mon_iface_to_struct returned NULL", __func__);
        return -1;
    }
    // Copying the structure first allows one free here, so none of the returns below has to
    // release it.
    qk_flow_mon_iface_params_t p = *pp;
    tlvu_free(pp);
    QK_NF_DBG("%s:Conversion fine", __func__);
    char *slot;
    if (p.direction == DIR_INPUT) {
        holder->cfg_type = ITEM_IN;
        slot = c->mon_in_name;
    } else if (p.direction == DIR_OUTPUT) {
        holder->cfg_type = ITEM_OUT;
        slot = c->mon_out_name;
    } else {
        // Nothing is stored and cfg_type keeps its value, yet the result is 0, so the caller does
        // not see a failure.
        QK_NF_ERR("%s:invalid direction %d", __func__, (int)p.direction);
        return 0;
    }
    // An interface object with set 0 becomes an item with an empty name, and cfg_type has already
    // been set to that item. For a profile, set is not looked at and the name is copied as given.
    if (type == CDM_OID_TYPE_INTF && p.set == 0) {
        QK_NF_DBG("%d:delete config in empty intf config", __LINE__);
        memset(slot, 0, QK_NF_NAME_LEN);
    } else {
        // Clearing the slot and copying one byte less than its length keeps the last byte zero, so
        // a name of full length is cut but terminated. The bytes after a shorter name come from
        // p.name.
        memset(slot, 0, QK_NF_NAME_LEN);
        memcpy(slot, p.name, QK_NF_NAME_LEN - 1);
        qk_nf_agent_dbgs(0, p.direction == DIR_INPUT ? "%s():%d %s: mon_name_in %s" : "%s():%d %s: mon_name_out %s", __func__, __LINE__, __func__, slot);
    }
    return 0;
}

// Nothing of an item is checked before its change check.
int qk_nf_mon_in_cfg_validation(qk_cfg_holder *)
{
    QK_NF_DBG("[E]");
    QK_NF_DBG("[X]");
    return 0;
}
int qk_nf_mon_out_cfg_validation(qk_cfg_holder *)
{
    QK_NF_DBG("[E]");
    QK_NF_DBG("[X]");
    return 0;
}
int qk_nf_mon_in_cfg_change_check(uint32_t t, void *stored, qk_cfg_holder *h) { return change_check(ITEM_IN, t, stored, h); }
int qk_nf_mon_out_cfg_change_check(uint32_t t, void *stored, qk_cfg_holder *h)
{
    return change_check(ITEM_OUT, t, stored, h);
}
int qk_nf_mon_in_copy_cfg_change(uint32_t t, void *dst, void *src) { return copy_change(ITEM_IN, t, dst, src); }
int qk_nf_mon_out_copy_cfg_change(uint32_t t, void *dst, void *src) { return copy_change(ITEM_OUT, t, dst, src); }
int qk_nf_mon_in_copy_cfg_for_dp(uint32_t t, qk_cfg_for_dp_t *dp, void *rec) { return copy_for_dp(ITEM_IN, t, dp, rec); }
int qk_nf_mon_out_copy_cfg_for_dp(uint32_t t, qk_cfg_for_dp_t *dp, void *rec)
{
    return copy_for_dp(ITEM_OUT, t, dp, rec);
}
// An attach uses the profile and interface alone. The detach functions also need the last
// argument, ltl, which tells whose port policy is to be cleaned.
int qk_nf_mon_in_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t)
{
    return port_attach(ITEM_IN, prof, intf);
}
int qk_nf_mon_out_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t)
{
    return port_attach(ITEM_OUT, prof, intf);
}
int qk_nf_mon_in_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    return port_detach(ITEM_IN, prof, intf, ltl);
}
int qk_nf_mon_out_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    return port_detach(ITEM_OUT, prof, intf, ltl);
}
