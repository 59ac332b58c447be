// Operation 363: a whole port configuration in one call. The record's change
// flags select the attributes; a fixed list of steps hands each selected
// value to the setter that owns it.
#include <cstring>
#include <iterator>

#include <hsw/qk_port_destroy.h>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

namespace {

// Applies a record of changed attributes to one port by walking step tables in a fixed order: link
// steps, admin state, mode steps, VLAN lists, then the late steps. A table row ties a change flag
// to a small adapter that calls the setter, and run_steps skips rows whose flag is clear or whose
// port kind does not match. The walk shares one status word and writes back into the caller's
// record by clearing flags of failed steps. The rest resets a port to defaults, removes L3 and
// veth interface roles, and registers operations 95 and 363, which qk_port_config_init must do
// before they can be dispatched.
const char *const FN = "qk_set_port_config";

// The ports a row covers. PINNABLE is a superset of VIRTUAL, and ALL has no case of its own in
// applies: it is what the default branch answers.
enum kind : uint8_t { ALL, UPLINK, VIRTUAL, PINNABLE };

// LTLs 6 and 16 count as virtual whatever the veth test says. Both VIRTUAL and PINNABLE build on
// this, so a change here moves both sets.
bool is_virtual(uint32_t ltl)
{
    return qk_ltl_is_veth(ltl) || ltl == 6 || ltl == 16;
}

bool applies(kind k, uint32_t ltl)
{
    switch (k) {
    case UPLINK:
        return qk_ltl_is_uplink(ltl);
    case VIRTUAL:
        return is_virtual(ltl);
    case PINNABLE:
        // LTL 10, if it is not a veth, passes here but not under VIRTUAL: its pinned SGIDs are
        // applied while its UUFB override is ignored.
        return is_virtual(ltl) || ltl == 10 || ltl == 12;
    default:
        return true;
    }
}

// A step's setter: the key's LTL and the record; `name` may be replaced by
// the name of the setter actually called.
typedef uint32_t (*step_fn)(uint32_t ltl, qk_port_config_t *rec, const char **name);

// The choice also decides who clears the change flag after a failure: run_steps does it for the
// first two values, the step itself for LOG_OWN.
enum fail_log : uint8_t {
    LOG_ERROR,  // "PORTTABLE_ISCSI_ERR ..." at the error level
    LOG_DEBUG,  // the same text without the tag, at the debug level
    LOG_OWN,    // the step logs its failure itself
};

// Rows are filled by position, so the field order must match the STEP macro and the native VLAN
// row. A row that does not apply to ALL needs an ignore text, because run_steps formats it without
// a null test.
struct step_t {
    uint32_t flag;
    const char *change;   // debug line when the flag is set (null: none here)
    kind applies_to;
    const char *ignore;   // debug line for a port kind the step ignores
    step_fn fn;
    const char *setter;
    fail_log log;
    bool stop;            // a failure ends the walk
    bool value_arg;       // the change line shows the new value, not the LTL
};

// The adapters give setters of different shapes one signature. This one passes the address of the
// record's own field, so the setter works on the caller's record rather than on a copy.
uint32_t s_mtu(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_mtu(ltl, &r->mtu);
}
uint32_t s_auto_neg(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_auto_neg(ltl, &r->auto_neg);
}
uint32_t s_duplex(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_duplex(ltl, &r->duplex);
}
uint32_t s_speed(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_speed(ltl, &r->speed);
}
uint32_t s_pc_ltl(uint32_t ltl, qk_port_config_t *r, const char **)
{
    // The setter reads a full 32-bit word from a local copy, so the width of the record's field
    // does not matter and the record stays as it was.
    uint32_t v = r->pc_ltl;
    return qk_set_port_pc_ltl(ltl, &v);
}
uint32_t s_mode(uint32_t ltl, qk_port_config_t *r, const char **)
{
    uint32_t v = r->mode;
    return qk_set_port_mode(ltl, &v);
}
uint32_t s_automac(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_automac_learning_disable(ltl, &r->automac_learning_disable);
}
uint32_t s_native_vlan(uint32_t ltl, qk_port_config_t *r, const char **name)
{
    // Values from QK_VLAN_COUNT up do not fit the VLAN range and go to the bridge-domain setter:
    // QK_VLAN_COUNT - 1 is still a VLAN, QK_VLAN_COUNT is not. The name is replaced so that a
    // failure log shows the setter that ran.
    if (r->native_vlan >= QK_VLAN_COUNT) {
        *name = "qk_set_port_sw_bd";
        return qk_set_port_sw_bd(ltl, &r->native_vlan);
    }
    return qk_set_port_native_vlan(ltl, &r->native_vlan);
}
uint32_t s_psec_enable(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_clear_ps_enable(ltl, &r->psec_enable);
}
uint32_t s_psec_learn(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_clear_ps_dsm(ltl, &r->psec_learn);
}
uint32_t s_psec_max(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_ps_max_sec_addr_port(ltl, &r->psec_max_addr);
}
uint32_t s_psec_aging_time(uint32_t ltl, qk_port_config_t *r, const char **)
{
    // One setter serves both aging attributes and kind tells it which to take: 0 for the time, 1
    // for the type. The field not in use stays zero from the initializer.
    qk_psec_aging_req_t req{};
    req.kind = 0;
    req.aging_time = r->psec_aging_time;
    return qk_set_ps_aging_time_type_dyn_sec_addr_port(ltl, &req);
}
uint32_t s_psec_aging_type(uint32_t ltl, qk_port_config_t *r, const char **)
{
    qk_psec_aging_req_t req{};
    req.kind = 1;
    req.type = (uint8_t)r->psec_aging_type;
    return qk_set_ps_aging_time_type_dyn_sec_addr_port(ltl, &req);
}
uint32_t s_psec_sticky(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_ps_enable_disable_sticky_sec_addr_port(ltl, &r->psec_sticky);
}
// The key's LTL is unused here because the feature steps read rec->ltl; qk_set_port_config has
// made sure that both are equal.
uint32_t s_dhcps_trust(uint32_t, qk_port_config_t *r, const char **)
{
    return qk_set_port_dhcps_trust(r);
}
uint32_t s_dhcps_rate(uint32_t, qk_port_config_t *r, const char **)
{
    return qk_set_port_dhcps_rate(r);
}
uint32_t s_dai_trust(uint32_t, qk_port_config_t *r, const char **)
{
    return qk_set_port_dai_trust(r);
}
uint32_t s_dai_rate(uint32_t, qk_port_config_t *r, const char **)
{
    return qk_set_port_dai_rate(r);
}
uint32_t s_ipsg(uint32_t, qk_port_config_t *r, const char **)
{
    return qk_set_port_ipsg_state(r);
}
uint32_t s_sub_grp(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_porttable_ops.set_port_sub_grp_id(ltl, &r->sub_grp_id);
}
uint32_t s_pinned_sgids(uint32_t ltl, qk_port_config_t *r, const char **)
{
    // The length is the size of the whole field in bytes, not a number of entries, and it is a
    // local because the setter takes it by pointer.
    uint32_t len = sizeof r->pinned_sgids;
    return qk_porttable_ops.set_port_pinned_sgids_cpm(ltl, r->pinned_sgids, &len);
}
uint32_t s_lisp(uint32_t, qk_port_config_t *r, const char **)
{
    return qk_set_port_lisp_state(r);
}
uint32_t s_iscsi_mp(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_veth_to_phys_pinning(ltl, &r->iscsi_mp_enable);
}
uint32_t s_uufb(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_uufb_override(ltl, &r->uufb_override);
}
uint32_t s_l2_lisp(uint32_t ltl, qk_port_config_t *r, const char **)
{
    // The call goes straight through the table member, so that member must be filled before a
    // record can select this step.
    return qk_port_cfg_ops.l2lisp_set_interface(ltl, &r->l2_lisp);
}
uint32_t s_l3_vnservice(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_port_cfg_ops.vns_sdp_set_l3_interface(ltl, &r->l3_vnservice);
}
uint32_t s_dis_loop(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_dis_loop_cfg(ltl, r->dis_loop_cfg);
}
uint32_t s_sdp_org(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_sdp_org(ltl, r);
}
uint32_t s_sdp_bind(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_sdp_bind(ltl, r);
}
uint32_t s_sgt(uint32_t, qk_port_config_t *r, const char **)
{
    return qk_set_port_sgt(r);
}
uint32_t s_vxlan_map(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_vlan_vxlan_map(ltl, r->vlan_vxlan_map);
}
uint32_t s_ip_addr(uint32_t ltl, qk_port_config_t *r, const char **)
{
    return qk_set_port_ip_addr_cfg(ltl, r->ip_addr_cfg);
}
uint32_t s_multi_mac(uint32_t, qk_port_config_t *r, const char **)
{
    return qk_set_port_multi_mac_capable(r);
}

// Fixes value_arg to false, so the one row that logs its new value, the native VLAN, is written
// out without the macro.
#define STEP(flag, change, kind, ignore, fn, setter, log, stop) \
    {flag, change, kind, ignore, fn, setter, log, stop, false}

// Steps 13 on (after the private-VLAN list), in order.
const step_t late_steps[] = {
    STEP(QK_PCFG_PSEC_ENABLE, "Psec Enable Change", ALL, nullptr, s_psec_enable, "qk_set_clear_ps_enable", LOG_ERROR, false),
    STEP(QK_PCFG_PSEC_LEARN, "Psec Learn Change", ALL, nullptr, s_psec_learn, "qk_set_clear_ps_learn", LOG_ERROR, false),
    STEP(QK_PCFG_PSEC_MAX_ADDR, "Psec Max Address Change", ALL, nullptr, s_psec_max, "qk_set_ps_max_sec_addr_port",
         LOG_ERROR, false),
    STEP(QK_PCFG_PSEC_AGING_TIME, "Psec Aging Time Change", ALL, nullptr, s_psec_aging_time,
         "qk_set_ps_aging_time_type_dyn_sec_addr_port", LOG_ERROR, false),
    STEP(QK_PCFG_PSEC_AGING_TYPE, "Psec Aging Type Change", ALL, nullptr, s_psec_aging_type,
         "qk_set_ps_aging_time_type_dyn_sec_addr_port", LOG_ERROR, false),
    STEP(QK_PCFG_PSEC_STICKY, "Psec Sticky Change", ALL, nullptr, s_psec_sticky,
         "qk_ps_enable_disable_sticky_sec_addr_port", LOG_ERROR, false),
    STEP(QK_PCFG_DHCPS_TRUST, nullptr, ALL, nullptr, s_dhcps_trust, "qk_set_port_dhcps_trust", LOG_ERROR, false),
    STEP(QK_PCFG_DHCPS_RATE, nullptr, ALL, nullptr, s_dhcps_rate, "qk_set_port_dhcps_rate", LOG_ERROR, false),
    STEP(QK_PCFG_DAI_TRUST, nullptr, ALL, nullptr, s_dai_trust, "qk_set_port_dai_trust", LOG_ERROR, false),
    STEP(QK_PCFG_DAI_RATE, nullptr, ALL, nullptr, s_dai_rate, "qk_set_port_dai_rate", LOG_ERROR, false),
    STEP(QK_PCFG_IPSG_STATE, nullptr, ALL, nullptr, s_ipsg, "qk_set_port_ipsg_state", LOG_ERROR, false),
    STEP(QK_PCFG_SUB_GRP_ID, "Port SGID Change for LTL %u", UPLINK, "Ignore Port SGID Change for LTL %u (non-PHY LTL)",
         s_sub_grp, "qk_set_port_sub_grp_id", LOG_ERROR, false),
    STEP(QK_PCFG_PINNED_SGIDS, "Port pinned SGID Change for LTL %u", PINNABLE,
         "Ignore Port pinned SGID Change for LTL %u (non-virtual LTL)", s_pinned_sgids, "qk_set_port_pinned_sgids_cpm",
         LOG_ERROR, false),
    STEP(QK_PCFG_LISP, nullptr, ALL, nullptr, s_lisp, "qk_set_port_lisp_state", LOG_ERROR, false),
    STEP(QK_PCFG_ISCSI_MP, "Port iscsi multipath enable Change for LTL %u", VIRTUAL,
         "Ignore Port iscsi multipath enable Change for LTL %u (non-virtual LTL)", s_iscsi_mp,
         "qk_set_port_veth_to_phys_pinning", LOG_ERROR, false),
    STEP(QK_PCFG_UUFB_OVERRIDE, "Port UUFB Override Change for LTL %u", VIRTUAL,
         "Ignore Port UUFB Override Change for LTL %u (non-virtual LTL)", s_uufb, "qk_set_port_uufb_override",
         LOG_ERROR, false),
    STEP(QK_PCFG_L2_LISP, "Port L2 LISP enable Change for LTL %u", VIRTUAL,
         "Ignore Port L2 LISP enable Change for LTL %u (non-virtual LTL)", s_l2_lisp, "qk_l2lisp_set_interface",
         LOG_ERROR, false),
    STEP(QK_PCFG_L3_VNSERVICE, "Port L3 VNSERVICE enable Change for LTL %u", VIRTUAL,
         "Ignore Port L3 VNSERVICE enable Change for LTL %u (non-virtual LTL)", s_l3_vnservice,
         "qk_vns_sdp_set_l3_interface", LOG_ERROR, false),
    STEP(QK_PCFG_DIS_LOOP, "Port dis-loop-detect config change for LTL %u", VIRTUAL,
         "Ignore dis-loop-detect cfg on non-virtual LTL %u", s_dis_loop, "qk_set_port_dis_loop_cfg", LOG_ERROR, false),
    STEP(QK_PCFG_SDP_ORG, nullptr, ALL, nullptr, s_sdp_org, "qk_vns_sdp_orgcfg", LOG_OWN, false),
    STEP(QK_PCFG_SDP_BIND, nullptr, ALL, nullptr, s_sdp_bind, "qk_vns_sdp_ppcfg", LOG_OWN, false),
    STEP(QK_PCFG_SGT, nullptr, ALL, nullptr, s_sgt, "qk_set_port_sgt", LOG_ERROR, false),
    STEP(QK_PCFG_VLAN_VXLAN_MAP, "Port Vxlan vlan map Change for LTL %u", ALL, nullptr, s_vxlan_map,
         "qk_set_port_vlan_vxlan_map", LOG_ERROR, false),
    STEP(QK_PCFG_IP_ADDR, "Port ip addr config change for LTL %u", VIRTUAL, "Ignore ip addr cfg on non-virtual LTL %u",
         s_ip_addr, "qk_set_port_ip_addr_cfg", LOG_ERROR, false),
    STEP(QK_PCFG_MULTI_MAC, nullptr, ALL, nullptr, s_multi_mac, "qk_set_port_multi_mac_capable", LOG_ERROR, false),
};

// Steps 1-4 and 6-9 (step 5, the admin state, runs between them).
const step_t link_steps[] = {
    STEP(QK_PCFG_MTU, "Port MTU Change", UPLINK, "%s: Ignoring MTU change for LTL %d", s_mtu, "qk_set_port_mtu",
         LOG_ERROR, false),
    STEP(QK_PCFG_AUTONEG, "Port Autoneg Change", ALL, nullptr, s_auto_neg, "qk_set_port_auto_neg", LOG_DEBUG, false),
    STEP(QK_PCFG_DUPLEX, "Port Duplex Change", ALL, nullptr, s_duplex, "qk_set_port_duplex", LOG_DEBUG, false),
    STEP(QK_PCFG_SPEED, "Port Speed Change", ALL, nullptr, s_speed, "qk_set_port_speed", LOG_DEBUG, false),
};
// Mode and native VLAN are the stop rows: if either fails, the VLAN lists and the late steps are
// not run. A failed PC LTL or automac step is logged and the walk goes on.
const step_t mode_steps[] = {
    STEP(QK_PCFG_PC_LTL, "Port PC LTL Change", ALL, nullptr, s_pc_ltl, "qk_set_port_pc_ltl", LOG_ERROR, false),
    STEP(QK_PCFG_MODE, "Port Mode Change", ALL, nullptr, s_mode, "qk_set_port_mode", LOG_ERROR, true),
    STEP(QK_PCFG_AUTOMAC, "Port auto static mac learning disable Change for LTL %u", VIRTUAL,
         "Ignore Port auto static mac learning disable Change for LTL %u (non-virtual LTL)", s_automac,
         "qk_set_port_automac_learning_disable", LOG_ERROR, false),
    {QK_PCFG_NATIVE_VLAN, "Port Interface VLAN Change %d", ALL, nullptr, s_native_vlan, "qk_set_port_native_vlan",
     LOG_ERROR, true, true},
};

// LOG_OWN matches neither branch, so nothing is printed for it. The line number is the caller's,
// since __LINE__ expands at the call.
void log_failure(fail_log how, const char *setter, uint32_t rc, uint32_t ltl, int line)
{
    if (how == LOG_ERROR)
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d", FN, line, setter, (int)rc, (int)ltl);
    else if (how == LOG_DEBUG)
        QK_PTBL_DBG("%s(%d): %s returned %d for LTL %d", FN, line, setter, (int)rc, (int)ltl);
}

// Runs the steps in order: false when a stop step failed.
bool run_steps(const step_t *steps, size_t n, uint32_t ltl, qk_port_config_t *rec, uint32_t *status)
{
    for (size_t i = 0; i < n; i++) {
        const step_t &s = steps[i];
        // The flag value is the index into changed. A clear flag leaves the status untouched, so a
        // record with no flags set ends with QK_PT_OK.
        if (!rec->changed[s.flag])
            continue;
        // Change texts without a conversion simply ignore the argument, which lets one call serve
        // all rows.
        if (s.change)
            QK_PTBL_DBG(s.change, s.value_arg ? (unsigned)rec->native_vlan : (unsigned)ltl);
        // A port of the wrong kind is no failure: the step is passed over and its flag stays set.
        if (!applies(s.applies_to, ltl)) {
            // The MTU ignore text takes a function name and an LTL while the others take a single
            // number, so it needs a call of its own.
            if (s.flag == QK_PCFG_MTU) {
                QK_PTBL_DBG(s.ignore, FN, (int)ltl);
                *status = QK_PT_OK;
            } else {
                QK_PTBL_DBG(s.ignore, (unsigned)ltl);
            }
            continue;
        }
        // Starts as the row's setter name; the adapter may point it elsewhere without touching the
        // constant table.
        const char *setter = s.setter;
        uint32_t rc = s.fn(ltl, rec, &setter);
        *status = rc;
        // The status has already taken this result, success included, so it reflects the latest
        // step that ran. If speed fails with 5 and mode then succeeds, the status is 0 again and
        // only the cleared speed flag still marks the failure.
        if (rc == 0)
            continue;
        // A cleared flag tells the caller that this attribute was not applied.
        if (s.log != LOG_OWN)
            rec->changed[s.flag] = 0;
        log_failure(s.log, setter, rc, ltl, __LINE__);
        if (s.stop)
            return false;
    }
    return true;
}

// Step 5: 0 applied or failed (status set), 1 no heap (the walk ends).
bool admin_state_step(uint32_t ltl, qk_port_config_t *rec, uint32_t *status)
{
    // True lets the walk continue, and that includes a setter that failed; only a failed
    // allocation gives false.
    if (!rec->changed[QK_PCFG_ADMIN_STATE])
        return true;
    QK_PTBL_DBG("Port Admin State Change");
    auto *info = static_cast<uint8_t *>(qk_heap_alloc_internal(qk_datapath_heap, QK_PORT_INFO_SIZE, FN, __LINE__));
    if (!info) {
        QK_PTBL_ERR("PORTTABLE_NO_MEM %s: Error in alloc from datapath heap", FN);
        *status = QK_PT_FAIL;
        return false;
    }
    // Zeroed so that the link-state byte read below is defined whatever the query fills in.
    memset(info, 0, QK_PORT_INFO_SIZE);
    // The key is the LTL with QK_PORT_KEY_ACTUAL ORed in, unlike the setters below, which get the
    // bare LTL.
    qk_get_port_info(ltl | QK_PORT_KEY_ACTUAL, info);
    constexpr uint32_t LINK_STATE = 26;
    uint32_t rc;
    const char *setter;
    // Bringing up a port whose link is down sets the admin state alone. Every other case sets
    // both, for example admin down on a port whose link is already down.
    if (info[LINK_STATE] == QK_PORT_STATE_DOWN && rec->admin_state == QK_PORT_ADMIN_UP) {
        QK_PTBL_DBG("Setting only the admin state");
        setter = "qk_set_only_port_admin_state";
        rc = qk_set_only_port_admin_state(ltl, &rec->admin_state);
    } else {
        QK_PTBL_DBG("Setting both the admin and link_state");
        setter = "qk_set_port_admin_state";
        rc = qk_set_port_admin_state(ltl, &rec->admin_state);
    }
    *status = rc;
    // A failure does not return from here, so the port info is freed on this path too.
    if (rc != 0) {
        rec->changed[QK_PCFG_ADMIN_STATE] = 0;
        log_failure(LOG_ERROR, setter, rc, ltl, __LINE__);
    }
    qk_heap_free(qk_datapath_heap, info);
    return true;
}

// Steps 10-12: bridge-domain membership, VLAN list, private-VLAN list.
bool list_steps(uint32_t ltl, qk_port_config_t *rec, uint32_t *status)
{
    // Runs whenever the walk gets this far, with no flag test, and ahead of both list setters.
    qk_update_ltl_bd_membership(ltl, rec);
    // The result goes into the status only: a failure here neither clears the flag in this
    // function nor keeps the private-VLAN list from being tried.
    if (rec->changed[QK_PCFG_VLAN_LIST])
        *status = qk_set_port_vlan_list(ltl, rec);
    if (!rec->changed[QK_PCFG_PVLAN_LIST])
        return true;
    uint32_t rc = qk_set_port_pvlan_list(ltl, rec);
    *status = rc;
    if (rc == 0)
        return true;
    // Unlike the VLAN list, a private-VLAN failure ends the walk, so none of the late steps run.
    rec->changed[QK_PCFG_PVLAN_LIST] = 0;
    log_failure(LOG_ERROR, "qk_set_port_pvlan_list", rc, ltl, __LINE__);
    return false;
}

}  // namespace

uint32_t qk_set_port_config(uint32_t key, void *buf)
{
    auto *rec = static_cast<qk_port_config_t *>(buf);
    // The record names the port it configures: any other LTL than the key's
    // would take the feature steps to another port.
    if (!rec || key > QK_PORT_LTL_MAX || rec->ltl != key || !qk_port_table_p || !qk_get_ltl_port_entry_valid(key))
        return QK_PT_INVALID;
    // From here the key and rec->ltl are equal and in range, so a step may use either.
    uint32_t ltl = key;
    QK_PTBL_DBG("%s: LTL %d configuration in progress", FN, (int)ltl);
    uint32_t status = QK_PT_OK;
    // No link step is a stop row, so a failure among them never keeps the admin state from being
    // tried.
    if (run_steps(link_steps, std::size(link_steps), ltl, rec, &status)) {
        // Running out of heap leaves at once, without the completion line logged below.
        if (!admin_state_step(ltl, rec, &status))
            return status;
        // The order of the operands is the order of work: the lists need the mode steps to have
        // passed, and the late steps need both. The late walk's own result is not needed because
        // nothing follows it.
        if (run_steps(mode_steps, std::size(mode_steps), ltl, rec, &status) && list_steps(ltl, rec, &status))
            run_steps(late_steps, std::size(late_steps), ltl, rec, &status);
    }
    QK_PTBL_LOG(QKDEBUG_INFO, "%s: LTL %d configuration completed with retval %d", FN, (int)ltl, (int)status);
    return status;
}

// A port's default configuration (the L3 LISP port configuration asks for
// it).
uint32_t qk_set_port_default_config(uint32_t ltl)
{
    const char *fn = "qk_set_port_default_config";
    QK_PTBL_LOG(QKDEBUG_ERROR, "%s: QWPA not expecting this call", fn);
    // The range test comes first so that the lookup only gets LTLs the table can hold; too large
    // and not valid both end as QK_PT_NOPORT.
    qk_port_entry_t *e = ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e)
        return QK_PT_NOPORT;
    // These fields are written straight to the entry before any setter runs, so they stay reset
    // even if a setter below fails.
    e->lisp_enabled = 0;
    e->lisp_gateway = 0;
    e->lisp_subnet_mask = 0;
    qk_port_st(e->access_seg_id, 1);
    qk_port_st(e->access_hw_bd, 0);
    qk_port_st(e->seg_id, 0);
    // Mode, native VLAN and CBL state follow in that order and the first failure returns, leaving
    // what was already set in place.
    uint32_t mode = QK_PORT_MODE_ACCESS;
    if (qk_set_port_mode(ltl, &mode) != 0) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set default port mode on ltl %d", fn, (int)ltl);
        return QK_PT_FAIL;
    }
    uint32_t vlan = QK_VLAN_DEFAULT;
    if (qk_set_port_native_vlan(ltl, &vlan) != 0) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set default native vlan on ltl %d", fn, (int)ltl);
        return QK_PT_FAIL;
    }
    // Only the VLAN is filled in; the rest of the request stays zero.
    qk_cbl_req_t r{};
    r.vlan = QK_VLAN_DEFAULT;
    if (qk_set_port_cbl_state(ltl, &r) == 0)
        return QK_PT_OK;
    QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set default CBL state on ltl %d", fn, (int)ltl);
    return QK_PT_FAIL;
}

namespace {

// Destruction of the L3 control or feature interface port.
void destroy_l3_interfaces(qk_port_entry_t *e, uint32_t ltl)
{
    const char *fn = "qk_destroy_port";
    // The control port is known by the global LTL and also has to be withdrawn from the STUN
    // module and from that global. Any other port that carries the flag just loses the flag.
    if (ltl == qk_ltl_l3_ctrl) {
        if (e->l3_control_if == 1) {
            QK_PTBL_LOG(QKDEBUG_NOTICE, "%s: Removing L3 control Interface ltl (%d)", fn, (int)ltl);
            qk_port_cfg_ops.stun_set_l3control_if(nullptr);
            e->l3_control_if = 0;
            qk_ltl_l3_ctrl = 0;
        }
    } else if (e->l3_control_if == 1) {
        QK_PTBL_LOG(QKDEBUG_NOTICE, "%s: Removing L3 Capabilty for Interface ltl (%d)", fn, (int)ltl);
        e->l3_control_if = 0;
    }
    // Tested separately from the control role, since nothing stops one LTL from holding both. The
    // entry flag matters beside the LTL match because 0 is the cleared value of qk_ltl_veth, which
    // LTL 0 would otherwise match.
    if (ltl == qk_ltl_veth && e->feature_veth_if == 1) {
        QK_PTBL_LOG(QKDEBUG_NOTICE, "%s: Removing veth Interface ltl (%d)", fn, (int)ltl);
        e->feature_veth_if = 0;
        qk_ltl_veth = 0;
    }
}

// A detach that names a port (a nonzero word) destroys the LTL's port only
// while it is still that port: once the host has removed it and given the
// LTL to another adapter, whose MAC the entry now holds, a late detach
// leaves the new port alone and answers that the named port is gone.
uint32_t op_destroy(uint32_t key, void *buf)
{
    // Stays 0 when there is no buffer, which means an unconditional destroy. Copying the word
    // avoids any demand on the buffer's alignment.
    uint32_t name = 0;
    if (buf)
        memcpy(&name, buf, sizeof name);
    // An out-of-range key or an LTL without a valid entry skips the comparison and leaves the
    // answer to qk_destroy_port.
    if (name != 0 && key <= QK_PORT_LTL_MAX) {
        if (const qk_port_entry_t *e = qk_get_ltl_port_entry_valid(key)) {
            static const uint8_t none[6] = {};
            // An entry whose MAC is all zeros has no port name to compare, so the destroy goes
            // ahead. Otherwise a request for 00001234 on an entry whose MAC yields 00005678 is
            // refused.
            if (memcmp(e->mac_addr, none, 6) != 0 && qk_destroy_port_name(e->mac_addr) != name) {
                QK_PTBL_ERR("%s: ltl(%d) holds %s now, not the port named %08x: "
                            "not destroyed",
                            "qk_destroy_port", (int)key, qk_mac_str(e->mac_addr).s, name);
                return QK_PT_NOPORT;
            }
        }
    }
    return qk_destroy_port(key, static_cast<uint32_t *>(buf));
}

// Operation 95 enters through op_destroy, so the port name is checked first even though the row
// carries the name of qk_destroy_port.
const qk_dpa_op_impl qk_port_config_op_rows[] = {
    {95, "qk_destroy_port", nullptr, op_destroy, nullptr, nullptr, 0, 0},
    {363, "qk_set_port_config", nullptr, qk_set_port_config, nullptr, nullptr, QK_PORT_CONFIG_SIZE, 0},
};
// Remembers whether registration succeeded, so that exit unregisters only rows that were really
// added.
bool qk_port_config_rows_on;

}  // namespace

uint32_t qk_port_config_init(void)
{
    // The feature modules' members were filled by their folders before this
    // (qk_datapath_join_port_config); the destruction is the port table's.
    qk_port_cfg_ops.destroy_port = qk_port_destroy_entry;
    // Set before the rows are registered, so an operation cannot arrive while the destruction
    // members are still empty.
    qk_port_cfg_ops.destroy_l3_interfaces = destroy_l3_interfaces;
    qk_port_config_rows_on = qk_dpa_op_register(qk_port_config_op_rows, std::size(qk_port_config_op_rows)) == 0;
    // A failed registration is logged and remembered in the flag; the function returns 0 either
    // way.
    if (!qk_port_config_rows_on)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: operation rows not registered\n", __func__);
    return 0;
}

void qk_port_config_exit(void)
{
    if (qk_port_config_rows_on)
        qk_dpa_op_unregister(qk_port_config_op_rows, std::size(qk_port_config_op_rows));
    // Clearing the flag makes a second exit harmless and leaves a later init to set it anew.
    qk_port_config_rows_on = false;
}
