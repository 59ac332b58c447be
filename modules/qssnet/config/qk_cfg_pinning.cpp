// Copy and apply functions of the pinning, NetFlow monitor and leaf-mode
// endpoint-policy attributes.
// Pinning lists go to the port table (32 entries, 32 meaning none), monitors
// to the NetFlow data path (its answers only logged), the endpoint policy
// to the port table and micro-segmentation.
#include <arpa/inet.h>

#include <cstring>

#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_attr.h"
#include "leaf/qk_leaf_epg.h"
#include "monitor/qk_monitor.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "security/qk_security.h"
#include "leaf/qk_leaf.h"

namespace {

// Moves three groups of attributes from a download record into stored values, and from there to
// the data path. The copy functions only fill the stored values; the apply functions choose
// between interface, profile and default and make the calls that take effect. Control and packet
// pinning share one routine driven by a small descriptor, and so do the two NetFlow directions, so
// a change to either routine affects both users. Endpoint policy is applied in leaf mode only.
constexpr uint32_t QK_ATTR_CTRL_PINNING = 16, QK_ATTR_PKT_PINNING = 17, QK_ATTR_PINNING = 18,
                   QK_ATTR_NF_MON_IN = 39, QK_ATTR_NF_MON_OUT = 40, QK_ATTR_EPP_SW_ENCAP = 67;
constexpr uint32_t QK_ATTR_ACCESS_VLAN = 2;
constexpr uint8_t QK_SGID_NONE = 32;
// One less than the list's 32 entries, because entry 0 holds the primary sub-group.
constexpr uint32_t QK_BKUP_SGIDS_MAX = 31;
constexpr uint32_t QK_LTL_AIPC = 10, QK_LTL_INBAND = 12;
// The highest VLAN id usable under 802.1Q, where 4095 is reserved.
constexpr uint32_t QK_VLAN_MAX = 4094;

// Entry 0 is the pinned sub-group and entries 1 to 31 are its backups in order of preference as
// downloaded.
struct qk_pin_list {
    uint32_t sgid[QK_PC_SUB_GROUPS];
};
// The list goes to the port table as raw bytes with its size, so its layout must stay 32 words of
// 4 bytes.
static_assert(sizeof(qk_pin_list) == 128);

// Zero will not do as the empty value, since sub-groups are numbered from 0. Lists are therefore
// filled with 32 before real ids are put in.
void qk_pin_list_none(qk_pin_list &l)
{
    for (uint32_t &s : l.sgid)
        s = QK_SGID_NONE;
}

uint32_t qk_pin_set(uint32_t ltl, qk_pin_list &l)
{
    uint32_t size = sizeof l;
    return qk_set_port_pinned_sgids_cpm(ltl, &l, &size);
}

// The control (aipc, LTL 10) or packet (in-band, LTL 12) VLAN pinning.
struct qk_sys_pin {
    uint32_t id;
    uint32_t internal_ltl;
    // A pointer to member lets the shared routine read the right byte of the stored values for
    // either kind of pinning.
    uint8_t qk_intf_cfg_vals_t::*field;
    // Asks the port table whether an uplink carries this VLAN; the answer comes back through out,
    // and a nonzero return means the question failed.
    uint32_t (*carries)(uint32_t key, uint32_t *out);
    // The three texts are used as log formats, so not_port must take a string and a number,
    // value_trace the same, and default_trace a string only.
    const char *not_port;
    const char *value_trace;
    const char *default_trace;
};

const qk_sys_pin qk_ctrl_pin = {QK_ATTR_CTRL_PINNING,
                                QK_LTL_AIPC,
                                &qk_intf_cfg_vals_t::ctrl_pinning_sgid,
                                qk_is_control_port,
                                "%s: LTL %d is not a control(aipc) port\n",
                                "%s: Ctrl vlan pinning sgid %d\n",
                                "%s: Default Ctrl vlan pinning sgid\n"};
const qk_sys_pin qk_pkt_pin = {QK_ATTR_PKT_PINNING,
                               QK_LTL_INBAND,
                               &qk_intf_cfg_vals_t::pkt_pinning_sgid,
                               qk_is_packet_port,
                               "%s: LTL %d is not a packet(inband) port\n",
                               "%s: Pkt vlan pinning sgid %d\n",
                               "%s: Default Pkt vlan pinning sgid\n"};

// The profile belongs to an uplink, but the pinning is written to the internal port named in the
// descriptor. Ports that are not uplinks, or do not carry the VLAN, return 0 because the attribute
// simply does not concern them.
int32_t qk_sys_pin_apply(const qk_sys_pin &p, qk_port_entry_t *port, const qk_intf_cfg_t *prof, const char *function)
{
    if (!port || !prof) {
        QK_CFG_ERR("%s: invalid arg\n", function);
        return -1;
    }
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s: ltl %d\n", function, ltl);
    if (ltl < QK_UPLINK_LTL_FIRST || ltl > QK_UPLINK_LTL_LAST) {
        QK_CFG_DBG("%s: LTL %d is not a physical port\n", function, ltl);
        return 0;
    }
    uint32_t carries = 0;
    // A failed query is treated like a plain no, so the internal port's pinning stays unchanged.
    if (p.carries(ltl, &carries) != 0 || !carries) {
        QK_CFG_DBG(p.not_port, function, ltl);
        return 0;
    }
    qk_pin_list l;
    qk_pin_list_none(l);
    // Without the attribute the list stays all 32, and writing it clears an earlier pinning. With
    // sub-group 3 the list becomes 3 followed by 31 entries of 32.
    if (qk_cfg_sets(prof, p.id)) {
        l.sgid[0] = prof->vals.*p.field;
        QK_CFG_DBG(p.value_trace, function, l.sgid[0]);
    } else {
        QK_CFG_DBG(p.default_trace, function);
    }
    uint32_t rc = qk_pin_set(p.internal_ltl, l);
    if (rc != 0)
        QK_CFG_ERR("%s: Could not set pinning sgid %d on LTL %d\n", function, l.sgid[0], p.internal_ltl);
    else
        QK_CFG_DBG("%s: Set pinning sgid %d on LTL %d\n", function, l.sgid[0], p.internal_ltl);
    return (int32_t)rc;
}

// One NetFlow monitor direction.
struct qk_nf_dir {
    uint32_t id;
    uint32_t dir;  // 0 ingress, 1 egress
    // The first two offsets point into the stored values and the two rec_ offsets into the
    // download record. The layouts differ, so they must not be swapped.
    size_t name_field;
    size_t flag_field;
    size_t rec_name;
    size_t rec_flag;
    const char *name_trace;
    const char *added_trace;
};

const qk_nf_dir qk_nf_in = {QK_ATTR_NF_MON_IN,
                            0,
                            offsetof(qk_intf_cfg_vals_t, mon_in_name),
                            offsetof(qk_intf_cfg_vals_t, mon_in_flag),
                            offsetof(qk_cfg_for_dp_t, mon_in_name),
                            offsetof(qk_cfg_for_dp_t, mon_in_flag),
                            "%s: Ingress Monitor Name = %s\n",
                            "%s: added mon_in_name = %s, old_AddMonName_in=%s\n"};
const qk_nf_dir qk_nf_out = {QK_ATTR_NF_MON_OUT,
                             1,
                             offsetof(qk_intf_cfg_vals_t, mon_out_name),
                             offsetof(qk_intf_cfg_vals_t, mon_out_flag),
                             offsetof(qk_cfg_for_dp_t, mon_out_name),
                             offsetof(qk_cfg_for_dp_t, mon_out_flag),
                             "%s: Egress Monitor Name = %s\n",
                             "%s: added mon_out_name = %s, old_AddMonName_out=%s\n"};

// Finds the name inside the stored values by byte offset. The const is cast away so that one
// helper serves both the copy, which writes through the result, and the apply, which only reads.
char *qk_nf_stored(const qk_nf_dir &d, const qk_intf_cfg_vals_t *vals)
{
    return reinterpret_cast<char *>(const_cast<qk_intf_cfg_vals_t *>(vals)) + d.name_field;
}

// Stores the monitor name for one direction, and the flag too unless the attribute is being
// deleted. Nothing is installed here; qk_nf_apply does that later.
int32_t qk_nf_copy(const qk_nf_dir &d, qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg, const char *function)
{
    if (!qk_cfg_copy_ok(vals, cfg, function))
        return -1;
    QK_CFG_DBG("%s:%d [E]\n", function, __LINE__);
    const uint8_t *rec = reinterpret_cast<const uint8_t *>(cfg);
    // Both are local copies with a forced terminator, because a name filling its whole field would
    // otherwise run on in the log lines.
    char src[QK_NF_MON_NAME_LEN], old[QK_NF_MON_NAME_LEN];
    memcpy(src, rec + d.rec_name, sizeof src);
    src[sizeof src - 1] = '\0';
    char *stored = qk_nf_stored(d, vals);
    // The old name has to be saved before the copy below overwrites it.
    memcpy(old, stored, sizeof old);
    old[sizeof old - 1] = '\0';
    QK_CFG_DBG(d.name_trace, function, src);
    // The field is stored as it came, with no terminator added, which is why qk_nf_apply ends its
    // own copy of the name.
    memcpy(stored, rec + d.rec_name, QK_NF_MON_NAME_LEN);
    if (qk_cfg_deleted(cfg, d.id)) {
        QK_CFG_DBG("%s: delete mon_name = %s\n", function, old);
    } else {
        QK_CFG_DBG(d.added_trace, function, src, old);
        reinterpret_cast<uint8_t *>(vals)[d.flag_field] = rec[d.rec_flag];
    }
    QK_CFG_DBG("%s:%d [X]\n", function, __LINE__);
    return 0;
}

// Brings the port to at most one wanted monitor per direction: it finds the wanted name, compares
// it with the installed one, removes a different one and then installs. Failures to remove or
// install are logged and the function still returns 0.
int32_t qk_nf_apply(const qk_nf_dir &d, qk_port_entry_t *port, const qk_intf_cfg_t *prof, const qk_intf_cfg_t *intf,
                    const char *function)
{
    if (!qk_cfg_apply_ok(port, prof, intf, function, "%s: invalid args\n"))
        return -1;
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s:%d [E]\n", function, __LINE__);
    char want[QK_NF_MON_NAME_LEN] = {}, have[QK_NF_MON_NAME_LEN] = {};
    bool add = false;
    // The interface setting hides the profile's, even when both name a monitor.
    if (qk_cfg_sets(intf, d.id)) {
        memcpy(want, qk_nf_stored(d, &intf->vals), sizeof want);
        want[sizeof want - 1] = '\0';
        QK_CFG_DBG("%s:%d Adding Monitor %s(intf override) \n", function, __LINE__, want);
        add = true;
    } else if (qk_cfg_sets(prof, d.id)) {
        memcpy(want, qk_nf_stored(d, &prof->vals), sizeof want);
        want[sizeof want - 1] = '\0';
        QK_CFG_DBG("%s:%d Adding Monitor %s (pp) \n", function, __LINE__, want);
        add = true;
    }
    QK_CFG_DBG("%s:Checking if Monitor is already configured\n", function);
    // A return of 0 means a monitor is installed and its name is in have. If nothing is wanted,
    // want is still all zeros, so an installed name differs and is removed with nothing put in its
    // place.
    if (qk_nf_find_mon_on_intf(ltl, d.dir, 1, have) == 0) {
        have[sizeof have - 1] = '\0';
        if (memcmp(have, want, sizeof have) == 0) {
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:The Monitor %s to be added already exists. Return Success\n",
                           function, want);
            QK_CFG_DBG("%s: The Monitor %s to be added already exists. Returning.\n", function, want);
            return 0;
        }
        QK_CFG_DBG("%s: Deleting Monitor %s from Interface %d\n", function, have, ltl);
        QK_CFG_DBG("%s: Removing Monitor %s from Interfaces\n", function, have);
        // A failed removal does not end the call; the new monitor is still tried below.
        if (qk_nf_monitor_uninstall_from_intf(ltl, d.dir, 1, have) != 0) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Failed to delete Monitor %s from Interfaces\n", function, have);
            QK_CFG_ERR("%s: Failed to delete Monitor %s from Interfaces\n", function, have);
        } else {
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Removing Monitor %s from Interfaces, Success\n", function, have);
        }
    }
    if (add) {
        QK_CFG_DBG("%s: Adding Monitor %s to Interfaces.\n", function, want);
        if (qk_nf_monitor_install_on_intf(ltl, d.dir, 1, want) != 0) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Failed to add Monitor %s from Interfaces\n", function, want);
            QK_CFG_ERR("%s: Failed to add Monitor %s from Interfaces\n", function, want);
        } else {
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Adding Monitor %s to Interfaces, Success\n", function, want);
        }
    }
    QK_CFG_DBG("%s:%d [X]\n", function, __LINE__);
    return 0;
}

// The address is put into s_addr unchanged, so group is taken to be in network byte order. The
// caller supplies the buffer, which must outlive the use of the returned pointer; a failed
// conversion gives an empty text.
const char *qk_ip_text(uint32_t group, char (&buf)[INET_ADDRSTRLEN])
{
    struct in_addr a;
    a.s_addr = group;
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf))
        buf[0] = '\0';
    return buf;
}

}  // namespace

int32_t qk_dp_copy_pinning_sub_group_id(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: Sub group ID %d\n", __func__, cfg->sub_grp_id);
    vals->sub_grp_id = cfg->sub_grp_id;
    // The backups are reset first, so a shorter new list leaves no ids of the older one behind.
    vals->bkup_cnt = 0;
    memset(vals->bkup_sgids, QK_SGID_NONE, sizeof vals->bkup_sgids);
    // Anything other than an add counts as removal and turns the primary into none, overriding the
    // id stored a few lines above.
    if (cfg->config_change[QK_ATTR_PINNING] == QK_CFG_OPER_ADD) {
        // The list holds 31 backups; a larger count is cut to it.
        uint32_t count = cfg->bkup_cnt;
        // The cut comes before the narrowing to 8 bits and the copy. A count of 40 becomes 31, so
        // no more than 31 bytes are copied.
        if (count > QK_BKUP_SGIDS_MAX)
            count = QK_BKUP_SGIDS_MAX;
        vals->bkup_cnt = (uint8_t)count;
        if (count != 0)
            memcpy(vals->bkup_sgids, cfg->bkup_sgids, count);
    } else {
        vals->sub_grp_id = QK_SGID_NONE;
    }
    return 0;
}

// The value is stored even when the attribute is deleted. That does no harm, as qk_sys_pin_apply
// reads it only while the profile sets the attribute.
int32_t qk_dp_copy_ctrl_vlan_pinning_sgid(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: Ctrl vlan pinning sgid %d\n", __func__, cfg->ctrl_pinning_sgid);
    vals->ctrl_pinning_sgid = cfg->ctrl_pinning_sgid;
    return 0;
}

int32_t qk_dp_copy_pkt_vlan_pinning_sgid(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: Pkt vlan pinning sgid %d\n", __func__, cfg->pkt_pinning_sgid);
    vals->pkt_pinning_sgid = cfg->pkt_pinning_sgid;
    return 0;
}

int32_t qk_dp_copy_nf_mon_in_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_nf_copy(qk_nf_in, vals, cfg, __func__);
}

int32_t qk_dp_copy_nf_mon_out_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_nf_copy(qk_nf_out, vals, cfg, __func__);
}

// The encapsulation type decides how the value is read: 16 bits for a VLAN, the full field plus a
// group address for VXLAN. Another type is logged and returns -1, and the apply function checks
// the type again.
int32_t qk_dp_copy_qwpa_epp_sw_encap(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    if (qk_cfg_deleted(cfg, QK_ATTR_EPP_SW_ENCAP)) {
        // These values match the defaults in qk_dp_apply_qwpa_epp_sw_encap, so a deleted policy
        // and one never set look alike. Keep the two places in step.
        vals->sw_mode = 2;
        vals->epp_encap_type = QK_EPG_ENCAP_VLAN;
        vals->encap_val = 1;
        vals->encap_grp = 0;
        vals->seg_id = 1;
        vals->unk_ucast_action = 0;
        vals->arp_flood = 0;
        vals->useg_table_id = 0;
        return 0;
    }
    vals->seg_id = cfg->seg_id;
    vals->sw_mode = cfg->sw_mode;
    vals->useg_table_id = cfg->useg_table_id;
    vals->unk_ucast_action = cfg->unk_ucast_action;
    vals->arp_flood = cfg->arp_flood;
    vals->epp_encap_type = cfg->epp_encap_type;
    const uint8_t *rec = reinterpret_cast<const uint8_t *>(cfg) + offsetof(qk_cfg_for_dp_t, encap_val);
    if (vals->epp_encap_type == QK_EPG_ENCAP_VLAN) {
        uint16_t vlan;
        // A VLAN takes only the first two bytes of the record's field, so the other two cannot
        // leak into the stored value.
        memcpy(&vlan, rec, sizeof vlan);
        vals->encap_val = vlan;
        QK_CFG_DBG("%s: sw mode %d, encap type %d, val %d \n", __func__, vals->sw_mode, vals->epp_encap_type, vlan);
    } else if (vals->epp_encap_type == QK_EPG_ENCAP_VXLAN) {
        vals->encap_val = cfg->encap_val;
        vals->encap_grp = cfg->encap_grp;
        char ip[INET_ADDRSTRLEN];
        QK_CFG_DBG("%s: sw mode %d, encap type %d, vnid %d, grp_ip %s\n", __func__, vals->sw_mode,
                   vals->epp_encap_type, vals->encap_val, qk_ip_text(vals->encap_grp, ip));
    } else {
        QK_CFG_ERR("%s: Invalid epp encap type %d\n", __func__, vals->epp_encap_type);
        return -1;
    }
    return 0;
}

// Writes the whole 32-entry list each time. Sub-group 3 with backups 5 and 7 gives 3, 5, 7 and
// then 29 entries of 32; with no setting all 32 entries say none, which clears the port's pinning.
int32_t qk_dp_apply_pinning_sub_group_id(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s: ltl %d\n", __func__, ltl);
    qk_pin_list l;
    qk_pin_list_none(l);
    uint32_t count = 0;
    if (const qk_intf_cfg_t *src = qk_cfg_pick(prof, intf, QK_ATTR_PINNING)) {
        count = src->vals.bkup_cnt;
        // The stored count is limited again because it drives the loop below, whose last write at
        // i = 30 goes to entry 31, the end of the list.
        if (count > QK_BKUP_SGIDS_MAX)
            count = QK_BKUP_SGIDS_MAX;
        QK_CFG_DBG("%s: bkup_cnt %d\n", __func__, count);
        l.sgid[0] = src->vals.sub_grp_id;
        for (uint32_t i = 0; i < count; i++)
            l.sgid[i + 1] = src->vals.bkup_sgids[i];
    } else {
        QK_CFG_DBG("%s: ltl %d setting to default\n", __func__, ltl);
    }
    uint32_t rc = qk_pin_set(ltl, l);
    if (rc != 0)
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Pinning config apply failed, bkup_cnt=%d\n", count);
    else
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Pinning config Success, bkup_cnt=%d\n", count);
    return (int32_t)rc;
}

// The unnamed interface argument is ignored, so an interface override has no effect on control
// pinning.
int32_t qk_dp_apply_ctrl_vlan_pinning_sgid(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *)
{
    return qk_sys_pin_apply(qk_ctrl_pin, port, prof, __func__);
}

int32_t qk_dp_apply_pkt_vlan_pinning_sgid(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *)
{
    return qk_sys_pin_apply(qk_pkt_pin, port, prof, __func__);
}

int32_t qk_dp_apply_nf_mon_in_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_nf_apply(qk_nf_in, port, prof, intf, __func__);
}

int32_t qk_dp_apply_nf_mon_out_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_nf_apply(qk_nf_out, port, prof, intf, __func__);
}

// Builds an endpoint-group template from the profile or the defaults and hands it to the port
// table, then sets the port's micro-segmentation table id. Outside leaf mode it does nothing and
// returns 0. A bad type or VLAN returns -1 before anything has been written.
int32_t qk_dp_apply_qwpa_epp_sw_encap(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__, "%s: invalid args\n"))
        return -1;
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s: ltl %d\n", __func__, ltl);
    if (qk_porttable_card_mode() != QK_CP_TYPE_LEAF) {
        QK_CFG_DBG("%s: not leaf mode.\n", __func__);
        return 0;
    }
    // The defaults describe VLAN 1 with no flooding and table id 0, and they reach the port when
    // no usable setting exists.
    uint8_t sw_mode = 2, action = 0, flood = 0;
    uint32_t type = QK_EPG_ENCAP_VLAN, value = 1, group = 0, local_vlan = 1;
    uint64_t table_id = 0;
    const bool intf_sets = qk_cfg_sets(intf, QK_ATTR_EPP_SW_ENCAP);
    if (intf_sets)
        QK_CFG_ERR("%s:intf override not supported for ifc for cfg %d\n", __func__, QK_ATTR_EPP_SW_ENCAP);
    // An interface override is not merely skipped: it also keeps the profile from being used, so
    // such a port gets the defaults.
    if (!intf_sets && qk_cfg_sets(prof, QK_ATTR_EPP_SW_ENCAP)) {
        const qk_intf_cfg_vals_t &v = prof->vals;
        sw_mode = v.sw_mode;
        type = v.epp_encap_type;
        if (type == QK_EPG_ENCAP_VLAN) {
            // Only the low 16 bits count as the VLAN. They can still hold up to 65535, hence the
            // range check that follows.
            value = v.encap_val & 0xffff;
            QK_CFG_DBG("%s: sw mode %d, encap type %d, val %d \n", __func__, sw_mode, type, value);
            // The VLAN goes into the uplinks' 4096-bit VLAN set.
            if (value > QK_VLAN_MAX) {
                QK_CFG_ERR("%s: Invalid epp vlan %d\n", __func__, value);
                return -1;
            }
        } else if (type == QK_EPG_ENCAP_VXLAN) {
            value = v.encap_val;
            group = v.encap_grp;
            char ip[INET_ADDRSTRLEN];
            QK_CFG_DBG("%s: sw mode %d, encap type %d, vnid %d, grp_ip %s\n", __func__, sw_mode, type, value,
                       qk_ip_text(group, ip));
        } else {
            QK_CFG_ERR("%s: Invalid epp encap type %d\n", __func__, type);
            return -1;
        }
        action = v.unk_ucast_action;
        flood = v.arp_flood;
        table_id = v.useg_table_id;
        // The switch's own VLAN for the segment comes from the profile's access VLAN, and is
        // separate from the encapsulation VLAN used on the wire.
        local_vlan = v.access_vlan;
        QK_CFG_DBG("%s: Got unk ucast mac action: %d, arp flood:%d\n", __func__, action, flood);
        QK_CFG_DBG("%s: Got local vlan %d for seg id %d\n", __func__, local_vlan, v.seg_id);
        QK_CFG_DBG("%s: Got useg_table_id %lu\n", __func__, (unsigned long)table_id);
    } else {
        QK_CFG_DBG("%s: default sw mode %d, epp_encap_type %d, unk ucast action %d, arp flood %d, vlan %d, internal "
                   "local vlan %d for ltl %d\n",
                   __func__, sw_mode, type, action, flood, value, local_vlan, ltl);
    }
    qk_qwpa_epgnode_t tmpl;
    // Clearing the template first means that fields not assigned below reach the port table as
    // zero.
    memset(&tmpl, 0, sizeof tmpl);
    tmpl.seg_vlan = (uint16_t)local_vlan;
    tmpl.sw_mode = sw_mode;
    tmpl.unk_ucast_action = action;
    tmpl.arp_flood = flood;
    tmpl.encap_type = type;
    tmpl.encap_value = value;
    // A group address has meaning for VXLAN only; a VLAN template carries 0.
    tmpl.group_ip = type == QK_EPG_ENCAP_VXLAN ? group : 0;
    // The VLAN is added to the uplinks' set before the port takes the policy. This also holds for
    // default VLAN 1. qk_remove_epg_for_prof makes the matching call with 0 when the profile is
    // deleted.
    if (type == QK_EPG_ENCAP_VLAN)
        qk_vovad_set_pnic_vlan(1, value);
    qk_set_port_qwpa_epp_config(port, tmpl);
    qk_useg_set_tbl_id_status(1, table_id, ltl);
    return 0;
}
