// The service-chaining items of port profiles and interfaces: item 41 (the
// VSN byte: the port bound to its map's service path) and item 42 (the
// organisation byte), their parse from the translate command, change check,
// copies, and the ports' attach and detach.
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/diag/dpa_cga.h"
#include "agents/port/qk_port_agent.h"
#include "agents/vns/qk_vns.h"
#include "agents/vns/vns_cfg.h"
#include "dpa_call.h"
#include "hsw_agents_vns_msgs.h"
#include "tlvu.h"

namespace {

// Carries two per-port settings from the supervisor's command to the ports. The parse writes them
// into the holder's scratch record, the change check compares that with the stored record and
// leaves a mark in config_change, and the copy step applies the mark to the stored record, so the
// check has to run before the copy. Separate functions hand the setting to the data-path record
// and handle ports coming and going. Changes of the VSN item are also reported to the
// cloud-gateway relay on a cloud switch card.
enum : uint32_t {
    ITEM_VSN = 41,
    ITEM_ORG = 42,
};
// The cmd_key values of the translate command; the parse maps 4 to item 41 and 5 to item 42.
enum : uint8_t {
    KEY_VSN = 4,
    KEY_ORG = 5,
};
enum : uint16_t {
    OP_PPCFG = 456,
    OP_ORGCFG = 552,
    OP_LTL_ATTACH_DATA = 763,
};
// PPCFG_UNBIND and ORGCFG_SET go in the second argument of the data-path call. For
// OP_LTL_ATTACH_DATA that same argument carries the port's ltl instead.
constexpr uint32_t PPCFG_UNBIND = 8;
constexpr uint32_t ORGCFG_SET = 10;
constexpr uint32_t ATTACH_DATA_SIZE = 272;

// Any kind other than a profile is cast to an interface, so callers must check kind first. The
// null test matters because the address of a member of a null record need not be null.
qk_prof_intf_cfg *record_of(uint32_t kind, void *rec)
{
    if (!rec)
        return nullptr;
    if (kind == CDM_OID_TYPE_PROFILE)
        return &static_cast<qk_profile_cfg *>(rec)->cfg;
    return &static_cast<qk_interface_cfg *>(rec)->cfg;
}
// Has no null test, unlike record_of: rec must be a real record of the given kind.
uint8_t *present_of(uint32_t kind, void *rec)
{
    if (kind == CDM_OID_TYPE_PROFILE)
        return static_cast<qk_profile_cfg *>(rec)->present;
    return static_cast<qk_interface_cfg *>(rec)->present;
}
// Returns the array inside the record, so writing through it sets the mark that the copy step
// reads. rec must not be null.
uint8_t *change_of(uint32_t kind, void *rec)
{
    if (kind == CDM_OID_TYPE_PROFILE)
        return static_cast<qk_profile_cfg *>(rec)->config_change;
    return static_cast<qk_interface_cfg *>(rec)->config_change;
}

// The port's attach data reported to the cloud-gateway relay.
void report_port(const char *fn, uint32_t ltl, uint8_t bound, bool with_flag)
{
    uint8_t att[ATTACH_DATA_SIZE] = {};
    uint32_t rc = qk_dpa_call_indirect_simple(OP_LTL_ATTACH_DATA, ltl, QK_DPA_FLAG_OUT, att, sizeof att);
    if (rc != 0) {
        VNS_LOG(VNS_ERR, "%s: dpa_qk_get_ltl_attach_data failed for ltl %d rc %d\n", fn, (int)ltl, (int)rc);
        return;
    }
    char port_uuid[48], vm_uuid[48];
    // Two 48-byte text fields lie next to each other: 29 + 48 = 77, and the second ends at byte
    // 125 of the 272.
    memcpy(port_uuid, att + 29, 48);
    memcpy(vm_uuid, att + 77, 48);
    // Ends both strings whatever the data path returned, at a cost of at most the 48th character.
    port_uuid[47] = vm_uuid[47] = 0;
    if (with_flag)
        VNS_LOG(VNS_DBG, "%s port ltl %d vm_uuid %s port_uuid %s, is_vsvc_bound %d \n", fn, (int)ltl, vm_uuid,
                port_uuid, (int)bound);
    else
        VNS_LOG(VNS_DBG, "%s port ltl %d vm_uuid %s port_uuid %s\n", fn, (int)ltl, vm_uuid, port_uuid);
    // with_flag only chooses the log text; the relay gets the bound byte in both cases.
    qk_cga_notify_vsvc_info(vm_uuid, port_uuid, bound);
}

// The change check shared by both items: compares presence, then (VSN
// and organisation alike) the byte and the name. Returns -1 for bad
// arguments, else 0; *decided is set when presence or content decided.
int item_changed(const char *fn, uint32_t item, uint32_t kind, void *stored, qk_cfg_holder *holder,
                 const char *first_text, const char *changed_text, const char *same_text)
{
    if (!holder) {
        VNS_LOG(VNS_ERR, "%s: invalid args\n", fn);
        return -1;
    }
    if (kind != CDM_OID_TYPE_INTF && kind != CDM_OID_TYPE_PROFILE) {
        VNS_LOG(VNS_ERR, "%s: invalid oid_type %d\n", fn, (int)kind);
        return -1;
    }
    if (!holder->cfg) {
        VNS_LOG(VNS_ERR, kind == CDM_OID_TYPE_PROFILE ? "%s: curr prof NULL\n" : "%s: curr intf NULL\n", fn);
        return -1;
    }
    // The mark goes into the scratch record; the stored one is only read here.
    uint8_t *change = change_of(kind, holder->cfg);
    // With nothing stored there is nothing to compare, so the item counts as added.
    if (!stored) {
        VNS_LOG(VNS_INFO, first_text, fn);
        change[item] = QK_CFG_OPER_ADD;
        return 0;
    }
    // Presence decides first: present then absent is a delete, absent then present an add. When
    // both agree, the contents are compared below.
    const bool was = present_of(kind, stored)[item], now = present_of(kind, holder->cfg)[item];
    if (was && !now) {
        change[item] = QK_CFG_OPER_DEL;
        return 0;
    }
    if (!was && now) {
        change[item] = QK_CFG_OPER_ADD;
        return 0;
    }
    const qk_prof_intf_cfg *o = record_of(kind, stored), *n = record_of(kind, holder->cfg);
    const bool vsn = item == ITEM_VSN;
    const char *oname = vsn ? o->vsn_name : o->org_name, *nname = vsn ? n->vsn_name : n->org_name;
    const uint8_t obyte = vsn ? o->vsn_enabled : o->org_enabled, nbyte = vsn ? n->vsn_enabled : n->org_enabled;
    // The byte counts as much as the name: a byte switched under the same
    // name is a change to download.
    if (strncmp(oname, nname, 256) != 0 || obyte != nbyte) {
        // A changed value is also marked as an add. With the name unchanged, a byte going from 1
        // to 0 gives ADD; DEL is kept for an item that is no longer present. If nothing differs,
        // the mark keeps its earlier value.
        change[item] = QK_CFG_OPER_ADD;
        VNS_LOG(VNS_DBG, changed_text, fn, nname);
    } else {
        VNS_LOG(VNS_DBG, same_text, fn);
    }
    return 0;
}

// Applies the mark left by item_changed to the stored record. Both records must be of the same
// kind, since one kind is used to cast them both.
int item_copy(const char *fn, const char *invalid_text, uint32_t item, uint32_t kind, void *stored, void *scratch)
{
    if (!stored || !scratch) {
        VNS_LOG(VNS_ERR, invalid_text, fn);
        return -1;
    }
    if (kind != CDM_OID_TYPE_INTF && kind != CDM_OID_TYPE_PROFILE) {
        VNS_LOG(VNS_ERR, "%s: cfg is NULL\n", fn);
        return -1;
    }
    qk_prof_intf_cfg *o = record_of(kind, stored), *n = record_of(kind, scratch);
    const uint8_t change = change_of(kind, scratch)[item];
    uint8_t *obyte = item == ITEM_VSN ? &o->vsn_enabled : &o->org_enabled;
    char *oname = item == ITEM_VSN ? o->vsn_name : o->org_name;
    if (change == QK_CFG_OPER_ADD) {
        *obyte = item == ITEM_VSN ? n->vsn_enabled : n->org_enabled;
        memcpy(oname, item == ITEM_VSN ? n->vsn_name : n->org_name, 256);
    } else if (change == QK_CFG_OPER_DEL) {
        *obyte = 0;
        // An empty string is enough to clear the name, as the change check compares names only up
        // to their terminator.
        oname[0] = 0;
    } else {
        // Reached also when no mark was set: the stored record stays as it is and the result is
        // still 0.
        VNS_LOG(VNS_ERR, "%s: invalid cfg_change oper %d\n", fn, (int)change);
    }
    VNS_LOG(VNS_INFO, "%s: done\n", fn);
    return 0;
}

}  // namespace

// Relies on qk_parse_vns_agent_config having checked op and holder and let in only interface and
// profile objects. The values go into the scratch record in holder->cfg; the stored record is not
// touched until the copy step.
int qk_parse_prof_intf_vns_agent_cfg(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_prof_intf_vns_agent_cfg";
    VNS_LOG(VNS_INFO, "%s: pull Operation \n", fn);
    const uint32_t kind = op->oid.type;
    if (!holder->cfg) {
        VNS_LOG(VNS_ERR, kind == CDM_OID_TYPE_PROFILE ? "%s: prof_cfg is NULL\n" : "%s: intf_cfg is NULL\n", fn);
        return -1;
    }
    vns_agent_xlate_cmd_t *cmd = nullptr;
    if (!data || vns_agent_xlate_cmd_to_struct(&cmd, data, (int)len, 0) != 0 || !cmd) {
        VNS_LOG(VNS_ERR, "%s: vns_agent_xlate_cmd_to_struct failed\n", fn);
        // cmd may be null here, or hold what a failed decode left behind.
        tlvu_free(cmd);
        return -1;
    }
    qk_prof_intf_cfg *c = record_of(kind, holder->cfg);
    if (cmd->cmd_key == KEY_VSN) {
        c->vsn_enabled = cmd->value;
        VNS_LOG(VNS_INFO, "%s: config Type: QK_PORT_VSN_CFG set to %d name: %s\n", fn, (int)cmd->value,
                c->vsn_name);
        holder->cfg_type = ITEM_VSN;
    } else if (cmd->cmd_key == KEY_ORG) {
        c->org_enabled = cmd->value;
        memcpy(c->org_name, cmd->text3, sizeof c->org_name);
        // The copy takes the whole field, so the last byte is set to zero in case the message's
        // text fills it; the log below prints the name as a string.
        c->org_name[sizeof c->org_name - 1] = 0;
        VNS_LOG(VNS_INFO, "%s: config Type: QK_PORT_ORG_CFG set to %d name: %s\n", fn, (int)cmd->value,
                c->org_name);
        holder->cfg_type = ITEM_ORG;
    } else {
        // An unknown key leaves cfg_type and the record unchanged and still returns 0.
        VNS_LOG(VNS_ERR, "%s: invalid cmd %d val %d\n", fn, (int)cmd->cmd_key, (int)op->oid.id.num);
    }
    tlvu_free(cmd);
    return 0;
}

int qk_org_changed(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    const char *fn = "qk_org_changed";
    int rc = item_changed(fn, ITEM_ORG, kind, stored, holder, "%s: first time org configured\n",
                          "%s: changed org to %s\n", "%s: no change in org \n");
    if (rc == 0)
        VNS_LOG(VNS_INFO, "%s: done\n", fn);
    return rc;
}

// Runs the shared check, then tells the relay about the ports concerned. The mark is read before
// and after the check to see whether there is anything to report.
int qk_vsn_changed(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    const char *fn = "qk_vsn_changed";
    // Read ahead of item_changed, which may overwrite it. The arguments are tested here because
    // item_changed has not checked them yet.
    const uint8_t before = holder && holder->cfg && (kind == CDM_OID_TYPE_INTF || kind == CDM_OID_TYPE_PROFILE)
                               ? change_of(kind, holder->cfg)[ITEM_VSN]
                               : 0;
    int rc = item_changed(fn, ITEM_VSN, kind, stored, holder, "%s: first time vsn configured\n",
                          "%s: changed vsn to %s\n", "%s: no change in vsn \n");
    if (rc != 0)
        return rc;
    // A zero result means the holder, its record and the kind were all accepted, so the mark can
    // be read without further tests.
    const uint8_t after = change_of(kind, holder->cfg)[ITEM_VSN];
    // No mark before and none now means no change, so nothing is reported. A mark set earlier
    // still goes on to the report.
    if (after == before && after == 0) {
        VNS_LOG(VNS_INFO, "%s: done\n", fn);
        return 0;
    }
    const uint8_t bound = after == QK_CFG_OPER_ADD ? 1 : 0;
    if (qk_is_cloud_switch_card() == 1) {
        // The attached ports are listed in the stored profile, so a profile seen for the first
        // time has none to report.
        if (kind == CDM_OID_TYPE_PROFILE && stored) {
            auto *p = static_cast<qk_profile_cfg *>(stored);
            VNS_LOG(VNS_DBG, "config_change %d, changed %d, type %d, port_cnt %d \n", (int)after, (int)bound, 6,
                    (int)p->port_list.count);
            // The list's keys are the ports' ltl values, so one changed profile gives one report
            // per attached port.
            for (qk_int32_list_entry_t *e = p->port_list.first; e; e = e->next)
                report_port(fn, e->key, bound, true);
        } else if (kind == CDM_OID_TYPE_INTF) {
            auto *i = static_cast<qk_interface_cfg *>(holder->cfg);
            // An interface is a single port; its index is turned into the ltl that report_port
            // expects.
            report_port(fn, qk_ifindex_to_lltl(i->if_index), bound, true);
        }
    }
    VNS_LOG(VNS_INFO, "%s: done\n", fn);
    return 0;
}

int qk_vsn_copy_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    return item_copy("qk_vsn_copy_cfg_change", "%s: invalid arg.\n", ITEM_VSN, kind, stored, scratch);
}

int qk_org_copy_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    return item_copy("qk_org_copy_cfg_change", "%s: invalid arg\n", ITEM_ORG, kind, stored, scratch);
}

int qk_copy_vsn_cfg_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = "qk_copy_vsn_cfg_for_dp";
    if (!dp || !record) {
        VNS_LOG(VNS_ERR, "%s: invalid args\n", fn);
        return -1;
    }
    if (kind != CDM_OID_TYPE_INTF && kind != CDM_OID_TYPE_PROFILE) {
        VNS_LOG(VNS_ERR, "%s: invalid oid_type %d\n", fn, (int)kind);
        return -1;
    }
    // Only the enabled byte goes to the data-path record; the name stays behind.
    dp->vsn_enabled = record_of(kind, record)->vsn_enabled;
    VNS_LOG(VNS_DBG, "%s: dst->vsn_enabled %d\n", fn, (int)dp->vsn_enabled);
    return 0;
}

int qk_copy_org_cfg_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = "qk_copy_org_cfg_for_dp";
    if (!dp || !record) {
        VNS_LOG(VNS_ERR, "%s: invalid args\n", fn);
        return -1;
    }
    if (kind != CDM_OID_TYPE_INTF && kind != CDM_OID_TYPE_PROFILE) {
        VNS_LOG(VNS_ERR, "%s: invalid oid_type %d\n", fn, (int)kind);
        return -1;
    }
    dp->org_enabled = record_of(kind, record)->org_enabled;
    VNS_LOG(VNS_DBG, "%s: dst->org_enabled %d\n", fn, (int)dp->org_enabled);
    return 0;
}

// Binds nothing in the data path itself: it only reports the port as bound, and only on a cloud
// switch card.
int qk_vsn_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    if (qk_is_cloud_switch_card() == 1)
        report_port("qk_vsn_attach_hdlr", ltl, 1, false);
    return 0;
}

// Unbinds the port in the data path, then reports it as unbound on a cloud switch card. A profile
// or an interface is required, though it is used only for the log; 1 means both were null,
// otherwise the data path's code is returned.
int qk_vsn_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = "qk_vsn_detach_hdlr";
    if (!prof && !intf) {
        VNS_LOG(VNS_ERR, "%s: invalid args.\n", fn);
        return 1;
    }
    if (prof)
        VNS_LOG(VNS_DBG, "%s: profile %s\n", fn, prof->name);
    else
        VNS_LOG(VNS_DBG, "%s: if_indx %x\n", fn, intf->if_index);
    VNS_LOG(VNS_DBG, "%s: cleaning up vsn on ltl %d\n", fn, (int)ltl);
    uint8_t req[16] = {};
    // This request takes the ltl at byte 8 of 16, while the organisation request below takes it at
    // byte 0 of 8.
    memcpy(req + 8, &ltl, 4);
    uint32_t rc = qk_dpa_call_indirect_simple(OP_PPCFG, PPCFG_UNBIND, QK_DPA_FLAG_IN, req, sizeof req);
    if (rc != 0)
        VNS_LOG(VNS_ERR, "%s: VNS_PORT_SVC UNBIND_CFG: failed  %d\n", fn, (int)rc);
    if (qk_is_cloud_switch_card() == 1)
        report_port(fn, ltl, 0, false);
    return (int)rc;
}

int qk_org_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    VNS_LOG(VNS_INFO, "%s: ltl %d done\n", "qk_org_attach_hdlr", (int)ltl);
    return 0;
}

// Sends the set operation with the port's ltl and zeros in the other four bytes. Returns 1 when
// neither a profile nor an interface is given, else the data path's code, 0 on success.
int qk_org_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = "qk_org_detach_hdlr";
    if (!prof && !intf) {
        VNS_LOG(VNS_ERR, "%s: invalid args.\n", fn);
        return 1;
    }
    VNS_LOG(VNS_DBG, "%s: cleaning up org on ltl %d\n", fn, (int)ltl);
    uint8_t req[8] = {};
    memcpy(req, &ltl, 4);
    uint32_t rc = qk_dpa_call_indirect_simple(OP_ORGCFG, ORGCFG_SET, QK_DPA_FLAG_IN, req, sizeof req);
    if (rc != 0) {
        VNS_LOG(VNS_ERR, "VNS_PORT_ORG_CFG: failed  %d\n", (int)rc);
        return (int)rc;
    }
    return 0;
}
