// Port-security configuration: the parse of the supervisor's SAP 191 blobs
// into the profile and interface records, the effective value of an item for
// a port, the enable and sticky queries, the command-API summary and the
// removal of an interface override.
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "agents/portsec/portsec_cfg.h"
#include "agents/portsec/qk_port_sec.h"
#include "agents/portsec/qk_port_sec_agent.h"
#include "dpa_call.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "port_sec_msgs.h"
#include "tlvu.h"
#include "xlate_items_msgs.h"

// Turns the supervisor's payloads into fields of a profile or interface record and answers, from
// the stored records, which value applies to a port. The parse has the affected ports added
// through qk_port_sec_add_all_interfaces, stores the one item the payload carries and reports its
// number in the holder. The queries read two shared configuration tables by profile id and
// interface index; a record counts for an item only when its present entry is set, and the
// interface record wins over the profile. enable_in_progress answers for ports with no enable item
// yet, until qk_port_sec_cfg_update_done clears it.
uint32_t enable_in_progress = 0;

namespace {

// These numbers index the present arrays of both record kinds and go back to the parse's caller in
// holder->cfg_type. They are not the payload keys the parse switches on: key 4 is item 64 and key
// 5 is item 62, for example.
enum : uint32_t {
    ITEM_ENABLE = 59,
    ITEM_MAX = 60,
    ITEM_VIOL_MODE = 61,
    ITEM_AGING_TYPE = 62,
    ITEM_AGING_TIME = 63,
    ITEM_STATIC = 64,
    ITEM_STICKY = 65,
};
constexpr uint32_t PSEC_VLAN_DATA = 4;

qk_profile_cfg *profile(uint32_t pp_id) { return qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id); }

qk_interface_cfg *interface(uint32_t if_index)
{
    return qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index);
}

// The enable or sticky query of a port.
int port_flag(uint32_t ltl, uint32_t item, const char *fn, bool in_progress_fallback)
{
    // Without both tables no value can be looked up, and the answer is then 1 for the enable and
    // the sticky query alike.
    if (!qk_profile_cfg_table || !qk_interface_cfg_table) {
        PSEC_LOG(PSEC_ERR, in_progress_fallback ? "%s: prof_cfg_table/intf_cfg_table is (are) null\n"
                                                : "%s: prof_cfg_table/intf_cfg_table is(are) null\n",
                 fn);
        return 1;
    }
    uint32_t pp_id = qk_psec_ppid(ltl), if_index = qk_psec_veth_if_index(ltl);
    PSEC_LOG(PSEC_DBG, "%s: pp_id(%d), ifdx(0x%x)\n", fn, (int)pp_id, if_index);
    qk_interface_cfg *intf = interface(if_index);
    qk_profile_cfg *prof = profile(pp_id);
    const qk_prof_intf_cfg *c = nullptr;
    // The interface record decides as soon as it has the item, even with the value 0: an override
    // with psec_enable 0 gives 0 although the profile holds 1.
    if (intf && intf->present[item])
        c = &intf->cfg;
    else if (prof) {
        PSEC_LOG(in_progress_fallback ? PSEC_DBG : PSEC_ERR, "%s: cfg_type = %d, prof->config_present[cfg_type] = %d\n",
                 fn, (int)item, prof->present[item]);
        if (prof->present[item])
            c = &prof->cfg;
    }
    if (c) {
        // Any item other than ITEM_ENABLE reads the sticky flag, which fits the two callers below;
        // a third item would need its own field here.
        uint8_t v = item == ITEM_ENABLE ? c->psec_enable : c->sticky_flag;
        if (v)
            PSEC_LOG(PSEC_DBG, item == ITEM_ENABLE ? "%s ltl(%d) has ps enabled\n" : "%s ltl(%d) has sticky enabled\n",
                     fn, (int)ltl);
        return v ? 1 : 0;
    }
    // Reached only when neither record has the item, so a configured 0 is not overruled by the
    // pending enable.
    if (in_progress_fallback && enable_in_progress) {
        PSEC_LOG(PSEC_DBG, "%s: ps will be enabled soon, return TRUE\n", fn);
        return 1;
    }
    return 0;
}

}  // namespace

const qk_prof_intf_cfg *qk_port_sec_cfg_for(uint32_t pp_id, uint32_t if_index, uint32_t item)
{
    // Same precedence as port_flag. The result points into the record that was found, not at a
    // copy, and is null when neither record has the item.
    if (qk_interface_cfg *i = interface(if_index); i && i->present[item])
        return &i->cfg;
    if (qk_profile_cfg *p = profile(pp_id); p && p->present[item])
        return &p->cfg;
    return nullptr;
}

int qk_port_sec_add_all_interfaces(qk_profile_cfg *prof, qk_interface_cfg *intf)
{
    const char *fn = "qk_port_sec_add_all_interfaces";
    // An interface record takes priority: with both arguments set, only its own port is added and
    // the profile is not looked at.
    if (intf) {
        uint32_t ltl = qk_ifindex_to_lltl(intf->if_index);
        PSEC_LOG(PSEC_DBG, "%s: Interface over-ride, ifdx(0x%x), ltl(%d)\n", fn, intf->if_index, (int)ltl);
        int rc = qk_port_sec_add_interface(ltl);
        if (rc != 0)
            PSEC_LOG(PSEC_ERR, "%s: Faild to add ifdx(0x%x), ltl(%d)\n", fn, intf->if_index, (int)ltl);
        return rc;
    }
    if (!prof) {
        PSEC_LOG(PSEC_ERR, "%s: prof and intf instances are NULL\n", fn);
        return -1;
    }
    if (!qk_profile_cfg_table) {
        PSEC_LOG(PSEC_ERR, "%s: NULL profile_cfg_table passed\n", fn);
        return -1;
    }
    // The record being built: its members come from the stored profile.
    qk_profile_cfg *stored = profile(prof->pp_id);
    if (!stored) {
        PSEC_LOG(PSEC_ERR, "Profile instance is null\n");
        return -1;
    }
    int rc = 0;
    uint32_t n = 0, hb = qk_cpm_now();
    // Members in ascending order, ending at the first that is not a virtual port.
    qk_port_sec_each_member(stored, [&](uint32_t ltl) {
        if (!qk_psec_is_vltl(ltl))
            return true;
        rc = qk_port_sec_add_interface(ltl);
        if (rc != 0)
            PSEC_LOG(PSEC_ERR, "%s: Failed to add 0x%x, ltl(%d) to hash\n", fn, qk_psec_veth_if_index(ltl), (int)ltl);
        // A long member list must not starve the heartbeat, so it is checked after the 24th, 49th
        // and 74th added port and so on: at n = 49, 49 - 24 is 25, and 25 % 25 is 0. The test for
        // 24 comes first because n is unsigned and the subtraction would wrap below it.
        if (++n >= 24 && (n - 24) % 25 == 0) {
            PSEC_LOG(PSEC_DBG, "%s: Sending HB...\n", fn);
            qk_demux_check_n_send_cpm_heartbeat(&hb);
        }
        return false;
    });
    return rc;
}

int qk_parse_port_sec_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_port_sec_config";
    PSEC_LOG(PSEC_DBG, "Entering %s\n", fn);
    if (!op || !holder) {
        PSEC_LOG(PSEC_REG, "DPA_INVALID_ARG %s(%d): invalid args\n", fn, __LINE__);
        return (int)CDM_ERR_INVALID_ARG;
    }
    uint8_t type = op->oid.type;
    if (type == CDM_OID_TYPE_GLOBAL) {
        PSEC_LOG(PSEC_DBG, "%s(%d): Handle global cfg\n", fn, __LINE__);
        // A delete needs no value, so it is handled ahead of the null check on data and works
        // without a payload.
        if (op->cmd == CDM_OID_OP_DEL) {
            PSEC_LOG(PSEC_DBG, "%s: CDM_OID_OP_DEL\n", fn);
            qk_port_sec_set_clear_dsm_bit_all_ports(0);
            return 0;
        }
        if (op->cmd != CDM_OID_OP_ADD) {
            PSEC_LOG(PSEC_ERR, "%s(%d) Invalid global config operation recvd\n", fn, __LINE__);
            return -1;
        }
        PSEC_LOG(PSEC_DBG, "%s: CDM_OID_OP_ADD, tlv_len = %d\n", fn, (int)len);
        if (!data) {
            PSEC_LOG(PSEC_REG, "DPA_INVALID_ARG %s(%d): TLV array null\n", fn, __LINE__);
            return (int)CDM_ERR_INVALID_ARG;
        }
        port_sec_global_cfg_req_pld_t *g = nullptr;
        if (port_sec_global_cfg_req_pld_to_struct(&g, data, (int)len, 0) != 0 || !g) {
            PSEC_LOG(PSEC_ERR, "%s: Faile to convert global config payload to_struct\n", fn);
            tlvu_free(g);
            return -1;
        }
        PSEC_LOG(PSEC_DBG, "%s: global dsm bit = %d\n", fn, (int)g->global);
        qk_port_sec_set_clear_dsm_bit_all_ports(1);
        tlvu_free(g);
        return 0;
    }
    if (!data) {
        PSEC_LOG(PSEC_REG, "DPA_INVALID_ARG %s(%d): TLV array null\n", fn, __LINE__);
        return (int)CDM_ERR_INVALID_ARG;
    }
    // Other object types are accepted and ignored, but only after the check above, so they too
    // need a non-null payload.
    if (type != CDM_OID_TYPE_INTF && type != CDM_OID_TYPE_PROFILE)
        return 0;

    const char *pfn = "qk_parse_prof_intf_port_sec_cfg";
    PSEC_LOG(PSEC_DBG, "Entering %s\n", pfn);
    // The type sets one of these two pointers and leaves the other null. Once holder->cfg is known
    // to be non-null, exactly one is usable, and c can be taken from it without a further test.
    qk_profile_cfg *prof = type == CDM_OID_TYPE_PROFILE ? static_cast<qk_profile_cfg *>(holder->cfg) : nullptr;
    qk_interface_cfg *intf = type == CDM_OID_TYPE_INTF ? static_cast<qk_interface_cfg *>(holder->cfg) : nullptr;
    if (!holder->cfg) {
        PSEC_LOG(PSEC_REG, type == CDM_OID_TYPE_PROFILE ? "DPA_INVALID_ARG %s: prof_cfg is NULL\n"
                                                        : "DPA_INVALID_ARG %s: intf_cfg is NULL\n",
                 pfn);
        return -1;
    }
    qk_prof_intf_cfg *c = prof ? &prof->cfg : &intf->cfg;
    void *cmd = nullptr;
    // The returned key tells which structure cmd points to, so each case has to cast to the
    // structure of its own key. Key 0 means the decoding failed.
    uint8_t key = port_sec_payload_to_struct(data, (int)len, &cmd);
    if (key == 0 || !cmd) {
        PSEC_LOG(PSEC_REG, "DPA_INTERNAL_ERR %s: payload to struct failed\n", pfn);
        tlvu_free(cmd);
        return -1;
    }
    // Runs for every decoded key and before the value is stored. Its result is not used, so a port
    // that could not be added does not keep the value out of the record.
    qk_port_sec_add_all_interfaces(prof, intf);
    switch (key) {
    case 1: {
        auto *e = static_cast<port_sec_xlate_enable_cmd_t *>(cmd);
        PSEC_LOG(PSEC_DBG, "%s: key(%d), psec_enable = %d\n", pfn, key, e->enable);
        // Only 1 is stored. Any other value leaves both the field and holder->cfg_type as they
        // were, and the function still returns 0.
        if (e->enable == 1) {
            PSEC_LOG(PSEC_DBG, "enable port sec\n");
            c->psec_enable = 1;
            holder->cfg_type = ITEM_ENABLE;
        } else {
            PSEC_LOG(PSEC_ERR, "%s: Non true value seen. Incorrect\n", pfn);
        }
        break;
    }
    case 2: {
        auto *m = static_cast<port_sec_xlate_max_value_cmd_t *>(cmd);
        PSEC_LOG(PSEC_DBG, "%s: key(%d), ps_max_count = %d, vlan_id = %d\n", pfn, key, (int)m->max, (int)m->vlan);
        // VLAN 0 selects the limit of the whole port. A maximum of 5 for VLAN 10 becomes a list
        // entry under key 10, while 5 for VLAN 0 goes into ps_max_count; both report ITEM_MAX.
        if (m->vlan != 0) {
            if (!c->ps_vlan_max_list.pool) {
                PSEC_LOG(PSEC_DBG, "Init tmp the vlan count LL\n");
                // The list belongs to the configuration record, which the
                // configuration agent frees after this agent has stopped:
                // its entries come from the lists' own pool, not the agent's.
                qk_int32_list_create_data(&c->ps_vlan_max_list, PSEC_VLAN_DATA, nullptr);
            }
            uint32_t v = m->max;
            qk_int32_list_add_data(&c->ps_vlan_max_list, m->vlan, &v);
        } else {
            c->ps_max_count = (uint16_t)m->max;
        }
        holder->cfg_type = ITEM_MAX;
        break;
    }
    case 3: {
        auto *v = static_cast<port_sec_xlate_viol_mode_cmd_t *>(cmd);
        PSEC_LOG(PSEC_DBG, "%s: key(%d), ps_viol_mode = %d\n", pfn, key, v->mode);
        c->ps_viol_mode = v->mode;
        holder->cfg_type = ITEM_VIOL_MODE;
        break;
    }
    case 4: {
        auto *s = static_cast<port_sec_cdm_if_cfg_t *>(cmd);
        PSEC_LOG(PSEC_DBG, "%s: ifdx(0x%x), num_addrs(%d)\n", pfn, s->if_index, (int)s->addr_cnt);
        // The count may not exceed the entries that arrived.
        uint32_t n = s->addr_cnt;
        int size = port_sec_cdm_if_cfg_get_struct_sz(data, (int)len);
        // The comparison is signed so that a size no larger than the fixed part, a negative one
        // included, gives 0 entries instead of wrapping to a huge count. With room for three
        // entries and an addr_cnt of 5, arrived is 3 and only three are copied.
        uint32_t arrived = size > (int)sizeof *s ? (uint32_t)(size - (int)sizeof *s) / sizeof(port_sec_if_static_mac_t) : 0;
        if (n > arrived)
            n = arrived;
        if (n > QK_CFG_MAX_PS_STATIC_MACS) {
            QK_LOG(qk_debug_print_qk_port_sec_agent, 0x02, "%s: Static mac count (%d) exceeds MAX (%d).\n", pfn, (int)n,
                   (int)QK_CFG_MAX_PS_STATIC_MACS);
            n = QK_CFG_MAX_PS_STATIC_MACS;
        }
        // Set after both limits, so the stored count matches the entries copied below. A count of
        // 0 is valid: it empties the list and still reports ITEM_STATIC.
        c->static_mac_count = (uint8_t)n;
        for (uint32_t i = 0; i < n; i++)
            c->static_macs[i] = s->addrs[i];
        holder->cfg_type = ITEM_STATIC;
        break;
    }
    case 5: {
        auto *a = static_cast<port_sec_xlate_aging_type_cmd_t *>(cmd);
        PSEC_LOG(PSEC_DBG, "%s: key(%d), ps_aging_type = %d\n", pfn, key, a->type);
        c->ps_aging_type = a->type;
        holder->cfg_type = ITEM_AGING_TYPE;
        break;
    }
    case 6: {
        auto *a = static_cast<port_sec_xlate_aging_time_cmd_t *>(cmd);
        PSEC_LOG(PSEC_DBG, "%s: key(%d), ps_aging_time = %d\n", pfn, key, (int)a->time);
        c->ps_aging_time = a->time;
        holder->cfg_type = ITEM_AGING_TIME;
        break;
    }
    case 7: {
        auto *st = static_cast<port_sec_xlate_sticky_mac_cmd_t *>(cmd);
        PSEC_LOG(PSEC_DBG, "%s: key(%d), sticky_fla(%d)\n", pfn, key, st->sticky);
        c->sticky_flag = st->sticky;
        holder->cfg_type = ITEM_STICKY;
        break;
    }
    default: break;
    }
    // Every case leaves through here, so the decoded structure is released once; a case that
    // returned by itself would leak it.
    tlvu_free(cmd);
    PSEC_LOG(PSEC_DBG, "%s: done\n", pfn);
    return 0;
}

int qk_port_sec_get_cfg_specified(uint32_t pp_id, uint32_t if_index, uint32_t item, qk_port_sec_cfg_val_t *out)
{
    const char *fn = "qk_port_sec_get_cfg_specified";
    if (!out) {
        PSEC_LOG(PSEC_ERR, "%s(%d): got the NULL pointer \n", fn, __LINE__);
        return -1;
    }
    // Looks up the records in the same order as qk_port_sec_cfg_for, but a miss is not an error: c
    // stays null and the switch supplies a default for some items.
    const qk_prof_intf_cfg *c = nullptr;
    if (qk_interface_cfg *i = interface(if_index); i && i->present[item]) {
        PSEC_LOG(PSEC_DBG, "%s: Intf instance hit\n", fn);
        c = &i->cfg;
    } else if (qk_profile_cfg *p = profile(pp_id); p && p->present[item]) {
        PSEC_LOG(PSEC_DBG, "%s: Profile instance hit\n", fn);
        c = &p->cfg;
    } else {
        PSEC_LOG(PSEC_DBG, "%s: Neither profile instance/nor interface hit\n", fn);
    }
    switch (item) {
    // Enable has no default: without a record, out->enable keeps what the caller put there.
    case ITEM_ENABLE:
        if (c)
            out->enable = c->psec_enable;
        break;
    case ITEM_MAX: out->max = c ? c->ps_max_count : 1; break;
    // No record or type 1 means absolute aging, type 2 means inactivity. Any other stored type
    // leaves out->aging_flags alone, so callers should initialise the structure first.
    case ITEM_AGING_TYPE:
        if (!c || c->ps_aging_type == 1)
            out->aging_flags = QK_PSEC_FLAG_ABSOLUTE;
        else if (c->ps_aging_type == 2)
            out->aging_flags = QK_PSEC_FLAG_INACTIVITY;
        break;
    case ITEM_AGING_TIME: out->aging_time = c ? c->ps_aging_time : 0; break;
    default: break;
    }
    return 0;
}

int qk_port_sec_is_ps_enabled(uint32_t ltl) { return port_flag(ltl, ITEM_ENABLE, "qk_port_sec_is_ps_enabled", true); }

int qk_port_sec_is_sticky_enabled(uint32_t ltl)
{
    return port_flag(ltl, ITEM_STICKY, "qk_port_sec_is_sticky_enabled", false);
}

int32_t qk_get_port_sec_data(uint32_t ltl, void *record)
{
    const char *fn = "qk_get_port_sec_data";
    auto *d = static_cast<qk_port_sec_data_t *>(record);
    if (!d) {
        PSEC_LOG(PSEC_ERR, "%s: Null pointer instance\n", fn);
        return -1;
    }
    if (!qk_profile_cfg_table || !qk_interface_cfg_table) {
        PSEC_LOG(PSEC_ERR, "%s: prof_cfg_table/intf_cfg_table is(are) null\n", fn);
        return -1;
    }
    // An index of 0 is only logged; the queries go on and can still find values in the port's
    // profile.
    if (d->if_index == 0)
        PSEC_LOG(PSEC_ERR, "%s: If_index is NULL\n", fn);
    uint32_t pp_id = qk_psec_ppid(ltl);
    // One zeroed structure serves the three queries, as each writes a different member. A port
    // with neither record gets a maximum of 1, an aging time of 0 and absolute aging.
    qk_port_sec_cfg_val_t v{};
    if (qk_port_sec_get_cfg_specified(pp_id, d->if_index, ITEM_MAX, &v) == 0)
        d->max_addr = v.max;
    if (qk_port_sec_get_cfg_specified(pp_id, d->if_index, ITEM_AGING_TIME, &v) == 0)
        d->aging_time = v.aging_time;
    if (qk_port_sec_get_cfg_specified(pp_id, d->if_index, ITEM_AGING_TYPE, &v) == 0)
        d->aging_flags = v.aging_flags;
    // Sticky is looked up through the interface index derived from ltl, whereas the three values
    // above use the index the caller put in the record.
    d->sticky_flags = qk_port_sec_is_sticky_enabled(ltl) == 1 ? QK_PSEC_FLAG_STICKY : 0;
    return 0;
}

// From here on, a port whose records lack the enable item reads as not enabled.
void qk_port_sec_cfg_update_done(void) { enable_in_progress = 0; }

int qk_port_sec_handle_int_cfg_change(uint32_t ltl)
{
    const char *fn = "qk_port_sec_handle_int_cfg_change";
    // Flagging comes first because the last step works on flagged entries only. If the port status
    // cannot be read, its code is returned before any flagged entry is processed.
    qk_port_sec_flag_mac_entries_per_interface(ltl, PSEC_MAC_OP_DEL);
    qk_psec_port_status_t st;
    if (uint32_t rc = qk_psec_get_port_status(ltl, &st); rc != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not get port_status for ltl(%d)\n", fn, (int)ltl);
        return (int)rc;
    }
    if (int rc = qk_port_sec_process_flagged_entries_per_interface(ltl, st); rc != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Failed to del static mac entries for ltl(%d)\n", fn, (int)ltl);
        return rc;
    }
    PSEC_LOG(PSEC_DBG, "%s: done\n", fn);
    return 0;
}
