// The L2 multicast agent: its start and stop, the data-path clean-up, the
// configuration of service access point 312 (global, per VLAN, static groups
// of interfaces), the engine's setters and the VLAN agent's hooks.
#include <cstdio>
#include <cstring>

#include "igmp_cfg.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "codec/cfg_items_msgs.h"
#include "core/dpa_agents.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "hsw_rcli.h"
#include "qk_igmp_snoop.h"
#include "tlvu.h"

namespace {

typedef int (*cfg_get_fn)(uint32_t type, uint32_t id, uint32_t *out);
typedef int (*cfg_set_fn)(uint32_t type, uint32_t id, uint32_t value);

// One setting: its type number, passed on to both functions, the value it has while its bit in the
// configuration word is clear, and that bit. A set bit asks for a departure from the default, not
// for the value 1.
struct qk_igmp_snp_cfg_helper {
    uint32_t cfg_type;
    uint32_t default_val;
    uint32_t mask;
    cfg_get_fn get_curr_val;
    cfg_set_fn set_new_val;
};

// Both settings default to 1, so word 0 leaves them on, and word 0x01 turns type 1 off while type
// 2 stays on.
const qk_igmp_snp_cfg_helper qk_glb_cfg_helper[2] = {
    {1, 1, 0x01, qk_igmp_snp_global_cfg_get_curr_val, qk_igmp_snp_global_cfg_set_new_val},
    {2, 1, 0x02, qk_igmp_snp_global_cfg_get_curr_val, qk_igmp_snp_global_cfg_set_new_val},
};
// qk_vlan_igmp_snp_cfg_init picks rows by position, so the order must stay. The masks do not
// follow the type numbers: 0x08 belongs to type 3 and 0x04 to type 4. Word 0x06 gives type 2 the
// value 0 and type 4 the value 1, since row 4 alone defaults to 0.
const qk_igmp_snp_cfg_helper qk_vlan_cfg_helper[5] = {
    {1, 1, 0x01, qk_igmp_snp_vlan_cfg_get_curr_val, qk_igmp_snp_vlan_cfg_set_new_val},
    {2, 1, 0x02, qk_igmp_snp_vlan_cfg_get_curr_val, qk_igmp_snp_vlan_cfg_set_new_val},
    {3, 1, 0x08, qk_igmp_snp_vlan_cfg_get_curr_val, qk_igmp_snp_vlan_cfg_set_new_val},
    {4, 0, 0x04, qk_igmp_snp_vlan_cfg_get_curr_val, qk_igmp_snp_vlan_cfg_set_new_val},
    {5, 1, 0x10, qk_igmp_snp_vlan_cfg_get_curr_val, qk_igmp_snp_vlan_cfg_set_new_val},
};
constexpr uint32_t CFG_LMQI = 5;
constexpr uint32_t QK_CFG_IGMP_SNOOP = 49;  // the per-port item of static groups

// Start and stop both walk this table until opcode 0, so a new handler goes above the last row.
const qk_agent_handler_entry_t qk_l2mcast_handlers[] = {
    {HZQ_OPC_IGMP_GROUP_INFO_REQ, qk_l2mcast_group_info_req},
    {HZQ_OPC_IGMP_STAT_INFO_REQ, qk_l2mcast_stat_info_req},
    {0, nullptr},
};

// The agent's two fields of the global configuration.
uint8_t &igmp_snp_enabled() { return global_config.igmp_snp_enabled; }
uint8_t &igmp_snp_ll_grp_supp() { return global_config.igmp_snp_ll_grp_supp; }

// Applies the rows of a setting table: the last setter's status, or 0.
int apply_rows(const qk_igmp_snp_cfg_helper *rows, uint32_t n, uint32_t id, uint32_t word, uint32_t interval)
{
    const char *fn = "qk_parse_igmp_snp_config";
    int rc = 0;
    for (uint32_t i = 0; i < n; i++) {
        const qk_igmp_snp_cfg_helper &r = rows[i];
        uint32_t cur = 0;
        r.get_curr_val(r.cfg_type, id, &cur);
        uint32_t want = r.default_val;
        // With the VLAN table, word 0x11 and interval 3, type 1 becomes 0, type 5 becomes 3 and
        // the other rows take their defaults. The table is compared as well as the type, so a
        // global row numbered 5 would flip its default instead of taking the interval.
        if (word & r.mask)
            want = r.cfg_type == CFG_LMQI && rows == qk_vlan_cfg_helper ? interval : !r.default_val;
        // An unchanged setting does not reach the engine, so repeating a configuration that has
        // snooping off does not clear groups or call the data path again.
        if (want == cur)
            continue;
        L2M_LOG(QKDEBUG_DEBUG, "%s: change in config %d, applying to dp", fn, (int)r.cfg_type);
        // The setters store the value once the engine has taken it, so the next pass compares
        // against what is in force. After a refusal the old value remains and the row is tried
        // again.
        rc = r.set_new_val(r.cfg_type, id, want);
        if (rc != 0)
            L2M_LOG(QKDEBUG_ERROR, "%s: Error 0x%x in applying cfg %d", fn, (unsigned)rc, (int)r.cfg_type);
    }
    return rc;
}

qk_vlan_cfg *vlan_entry(uint32_t vlan)
{
    qk_vlan_cfg *v = nullptr;
    qk_get_vlan_config(vlan, &v);
    return v;
}

// The type numbers here have to agree with qk_vlan_cfg_helper and with the switch in
// qk_igmp_snp_vlan_cfg_set_new_val. The struct has fast_leave ahead of expl_tracking, so types 3
// and 4 cannot be turned into a field by counting.
uint8_t *vlan_field(qk_vlan_igmp_snp_cfg *c, uint32_t type)
{
    switch (type) {
    case 1: return &c->enabled;
    case 2: return &c->ll_grp_supp;
    case 3: return &c->expl_tracking;
    case 4: return &c->fast_leave;
    case 5: return &c->last_mbr_query_int;
    default: return nullptr;
    }
}

// A setter of a BD flag bit: 0, or 2 without a record.
int set_bd_flag(uint32_t bd, uint16_t bit, uint32_t on, const char *fn, const char *what)
{
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd);
    if (!b) {
        L2M_LOG(QKDEBUG_DEBUG, "%s: Can't find BD %d.", fn, (int)bd);
        return 2;
    }
    // Load and store are two separate steps, so a bit written by another thread between them would
    // be lost. This relies on the main thread being the one writer of flags.
    uint16_t f = qk_igmp_bd_flags(b);
    f = on ? (uint16_t)(f | bit) : (uint16_t)(f & ~bit);
    __atomic_store_n(&b->flags, f, __ATOMIC_RELAXED);
    L2M_LOG(QKDEBUG_DEBUG, on ? "%s: Enabling %s for BD %d" : "%s: Disabling %s for BD %d", fn, what, (int)bd);
    return 0;
}

}  // namespace

// The request handlers go in first, then the recorded settings, then the engine helper; the data
// path is cleaned once the helper has started. A handler that cannot be installed ends the start
// with -1, before the helper is started.
int qk_l2mcast_agent_init(void)
{
    for (const qk_agent_handler_entry_t *h = qk_l2mcast_handlers; h->opcode; h++)
        if (qk_install_agent_handler(h->opcode, h->handler) != 0)
            return -1;
    // These equal the defaults in qk_glb_cfg_helper, so a first global configuration with word 0
    // finds nothing to change and calls no setter.
    igmp_snp_enabled() = 1;
    igmp_snp_ll_grp_supp() = 1;
    int rc = qk_igmp_snoop_helper_init();
    if (rc == 0)
        qk_l2mcast_agent_cleanup();
    else
        L2M_LOG(QKDEBUG_ERROR, "Error starting IGMP Snooping offload helper");
    return rc;
}

// The helper is stopped before the handlers are removed, and a failed stop is logged without
// keeping the handlers from going.
void qk_l2mcast_agent_exit(void)
{
    if (qk_igmp_snoop_helper_exit() != 0)
        L2M_LOG(QKDEBUG_ERROR, "%s: error in cleaning the helper thread", __func__);
    for (const qk_agent_handler_entry_t *h = qk_l2mcast_handlers; h->opcode; h++)
        qk_uninstall_agent_handler(h->opcode);
}

int qk_l2mcast_agent_cleanup(void)
{
    L2M_LOG(QKDEBUG_DEBUG, "%s: Cleaning DP state...", "qk_l2mcast_cleanup");
    return (int)qk_dpa_call_indirect1(QK_OP_L2MCAST_CLEANUP, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

// Global and BD objects are turned into a configuration word and run through apply_rows, with a
// deletion treated as word 0. An interface object instead replaces that interface's static groups.
// In these three cases holder->cfg_type is set before the payload is looked at, so it is set on
// failures too.
int qk_parse_igmp_snp_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!holder || !op || (op->cmd == CDM_OID_OP_ADD && !data)) {
        L2M_LOG(QKDEBUG_ERROR, "%s: invalid args", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    uint32_t id = op->oid.id.num;
    switch (op->oid.type) {
    case CDM_OID_TYPE_GLOBAL: {
        L2M_LOG(QKDEBUG_DEBUG, "Object type is CDM_OID_TYPE_GLOBAL");
        holder->cfg_type = QK_CFG_TYPE_NONE;
        uint32_t word = 0;
        if (op->cmd == CDM_OID_OP_DEL) {
            L2M_LOG(QKDEBUG_DEBUG, "DEL: igmp snp global cfg, apply defaults");
        } else if (op->cmd == CDM_OID_OP_ADD) {
            igmp_snoop_global_cfg_t *pm = nullptr;
            int rc = igmp_snoop_global_cfg_to_struct(&pm, data, (int)len, 0);
            // A decoder that reports success but yields no struct counts as a failure too, and a
            // struct left behind by a failed decode is released here.
            if (rc != 0 || !pm) {
                L2M_LOG(QKDEBUG_ERROR, "%s: payload to struct failed", fn);
                if (pm)
                    tlvu_free(pm);
                return rc ? rc : -1;
            }
            // The struct is copied by value, so the decoder's memory can be released before the
            // fields are used.
            igmp_snoop_global_cfg_t m = *pm;
            tlvu_free(pm);
            word = m.cfg;
            L2M_LOG(QKDEBUG_DEBUG, "ADD:igmp snp global cfg val 0x%x", word);
        } else {
            L2M_LOG(QKDEBUG_ERROR, "%s: invalid op type %d", fn, (int)op->cmd);
            return (int)CDM_ERR_INVALID_ARG;
        }
        return apply_rows(qk_glb_cfg_helper, 2, 0, word, 0);
    }
    case CDM_OID_TYPE_BD: {
        L2M_LOG(QKDEBUG_DEBUG, "Object type is CDM_OID_TYPE_BD");
        holder->cfg_type = QK_CFG_TYPE_NONE;
        uint32_t word = 0, interval = 0;
        if (op->cmd == CDM_OID_OP_DEL) {
            L2M_LOG(QKDEBUG_DEBUG, "DEL: igmp snp vlan %d cfg, apply defaults", (int)id);
        } else if (op->cmd == CDM_OID_OP_ADD) {
            igmp_snoop_vlan_cfg_t *pm = nullptr;
            int rc = igmp_snoop_vlan_cfg_to_struct(&pm, data, (int)len, 0);
            if (rc != 0 || !pm) {
                L2M_LOG(QKDEBUG_ERROR, "%s: payload to struct failed", fn);
                if (pm)
                    tlvu_free(pm);
                return rc ? rc : -1;
            }
            igmp_snoop_vlan_cfg_t m = *pm;
            tlvu_free(pm);
            word = m.cfg;
            interval = m.lmqi;
            L2M_LOG(QKDEBUG_DEBUG, "ADD: igmp snp vlan %d cfg val 0x%x last_mem_q_int %d", (int)id, word,
                    (int)interval);
        } else {
            L2M_LOG(QKDEBUG_ERROR, "%s: invalid op type %d", fn, (int)op->cmd);
            return (int)CDM_ERR_INVALID_ARG;
        }
        // For VLAN 100 with word 0x14 and lmqi 7, fast leave becomes 1, the query interval 7, and
        // the other three settings 1.
        return apply_rows(qk_vlan_cfg_helper, 5, id, word, interval);
    }
    case CDM_OID_TYPE_INTF: {
        L2M_LOG(QKDEBUG_DEBUG, "Object type is CDM_OID_TYPE_INTF");
        holder->cfg_type = QK_CFG_IGMP_SNOOP;
        igmp_snoop_cdm_if_static_cfg_t *c = nullptr;
        int rc = igmp_snoop_cdm_if_static_cfg_to_struct(&c, data, (int)len, 0);
        if (rc != 0) {
            L2M_LOG(QKDEBUG_ERROR, "%s: payload to struct failed", fn);
            if (c)
                tlvu_free(c);
            return rc;
        }
        // Unlike the two branches above, a null struct with status 0 is accepted here, and the
        // groups already in place are left alone.
        if (!c) {
            L2M_LOG(QKDEBUG_ERROR, "%s: parsed struct if_cfg is null", fn);
            return 0;
        }
        L2M_LOG(QKDEBUG_DEBUG, "%s: ifindex 0x%x, num_grps %d", fn, id, (int)c->num_grps);
        // The list is taken as complete, so the interface is emptied first: after a list of groups
        // A and B, a list of B and C must leave no A. VLAN 0 and group 0 with a last argument of 1
        // stand for all static groups of the interface.
        qk_igmp_snoop_add_del_static_grp(0, 0, id, 1);
        for (uint32_t i = 0; i < c->num_grps; i++) {
            const igmp_snoop_static_grp_info_t &g = c->grps[i];
            L2M_LOG(QKDEBUG_DEBUG, " grp %d, vlanid %d, grpip %d.%d.%d.%d", (int)i, (int)g.vlan, IGMP_IP4(g.group));
            qk_igmp_snoop_add_del_static_grp((uint16_t)g.vlan, g.group, id, 0);
        }
        tlvu_free(c);
        return 0;
    }
    default:
        L2M_LOG(QKDEBUG_ERROR, "%s: invalid object type %d", fn, (int)op->oid.type);
        return (int)CDM_ERR_INVALID_ARG;
    }
}

// Acts on one transition: the static-group item was in the stored configuration and is missing
// from the new one. A new or altered list needs nothing here, since the parser clears and refills
// the interface itself.
int qk_igmp_snoop_intf_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!stored || !holder || !holder->cfg) {
        L2M_LOG(QKDEBUG_ERROR, "%s got NULL params.", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    if (oid_type != CDM_OID_TYPE_INTF) {
        L2M_LOG(QKDEBUG_DEBUG, "%s only handles intf config changes.", fn);
        return 0;
    }
    auto *prev = static_cast<qk_interface_cfg *>(stored);
    auto *next = static_cast<qk_interface_cfg *>(holder->cfg);
    if (prev->present[QK_CFG_IGMP_SNOOP] && !next->present[QK_CFG_IGMP_SNOOP]) {
        L2M_LOG(QKDEBUG_NOTICE, "%s: clear cfg for ifindex 0x%x.", fn, prev->if_index);
        qk_igmp_snoop_add_del_static_grp(0, 0, prev->if_index, 1);
    }
    return 0;
}

// The interface itself is going, so its static groups are cleared without asking whether it had
// any. Other object types return 0, not an error.
int qk_igmp_snoop_intf_cfg_delete(cdm_oid_t *oid)
{
    const char *fn = __func__;
    if (!oid) {
        L2M_LOG(QKDEBUG_ERROR, "%s got NULL params.", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    if (oid->type == CDM_OID_TYPE_INTF) {
        L2M_LOG(QKDEBUG_NOTICE, "%s: clearing config for ifindex 0x%x.", fn, oid->id.num);
        qk_igmp_snoop_add_del_static_grp(0, 0, oid->id.num, 1);
        L2M_LOG(QKDEBUG_NOTICE, "%s: done.", fn);
    } else {
        L2M_LOG(QKDEBUG_DEBUG, "%s only handles intf config changes.", fn);
    }
    return 0;
}

void qk_print_igmp_snp_glb_cfg(const uint8_t *settings)
{
    if (!settings)
        return;
    hsw_rcli_printf("IGMP SNOOP Global Config:\n");
    hsw_rcli_printf("\t\tEnabled %d, link local grps supp %d\n", (int)settings[0], (int)settings[1]);
}

int qk_igmp_snp_global_cfg_get_curr_val(uint32_t type, uint32_t, uint32_t *out)
{
    const char *fn = __func__;
    if (!out) {
        L2M_LOG(QKDEBUG_ERROR, "%s: null val given", fn);
        return 0;
    }
    if (type == 1)
        *out = igmp_snp_enabled();
    else if (type == 2)
        *out = igmp_snp_ll_grp_supp();
    else {
        L2M_LOG(QKDEBUG_ERROR, "%s: invalid cfg type %d given", fn, (int)type);
        *out = 0;
    }
    return 0;
}

int qk_igmp_snp_global_cfg_set_new_val(uint32_t type, uint32_t, uint32_t value)
{
    const char *fn = __func__;
    L2M_LOG(QKDEBUG_DEBUG, "Set GLB cfg: type: %d, val: %d", (int)type, (int)value);
    if (value >= 2) {
        L2M_LOG(QKDEBUG_ERROR, "%s: invalid new value %d given", fn, (int)value);
        return 2;
    }
    if (type == 1) {
        // The engine goes first and the recorded setting follows on success. Recorded the other
        // way round, a refused change would look applied and apply_rows would skip it next time.
        if (qk_igmp_snoop_set_global_state(value) != 0) {
            L2M_LOG(QKDEBUG_ERROR, "%s: Cannot change global state.", fn);
            return 2;
        }
        igmp_snp_enabled() = (uint8_t)value;
        return 0;
    }
    if (type == 2) {
        if (qk_igmp_snoop_set_global_ll_grp_supp(value) != 0) {
            L2M_LOG(QKDEBUG_ERROR, "%s: Cannot change global link-local-group supp. state.", fn);
            return 2;
        }
        igmp_snp_ll_grp_supp() = (uint8_t)value;
        return 0;
    }
    L2M_LOG(QKDEBUG_ERROR, "%s: invalid cfg type %d given", fn, (int)type);
    return 2;
}

// The result is zeroed before the lookup, so a missing VLAN and an unknown type both read as 0
// with status 0.
int qk_igmp_snp_vlan_cfg_get_curr_val(uint32_t type, uint32_t vlan, uint32_t *out)
{
    const char *fn = __func__;
    if (!out) {
        L2M_LOG(QKDEBUG_ERROR, "%s: null val given", fn);
        return 0;
    }
    *out = 0;
    qk_vlan_cfg *v = vlan_entry(vlan);
    if (!v) {
        L2M_LOG(QKDEBUG_ERROR, "%s: vlan %d cfg is null", fn, (int)vlan);
        return 0;
    }
    if (uint8_t *f = vlan_field(&v->igmp_snp_cfg, type))
        *out = *f;
    else
        L2M_LOG(QKDEBUG_ERROR, "%s: invalid cfg type %d given", fn, (int)type);
    return 0;
}

// The VLAN number doubles as the bridge-domain number in the engine's calls. The VLAN entry is
// changed last, so it keeps its old value when the engine refuses.
int qk_igmp_snp_vlan_cfg_set_new_val(uint32_t type, uint32_t vlan, uint32_t value)
{
    const char *fn = __func__;
    qk_vlan_cfg *v = vlan_entry(vlan);
    if (!v) {
        L2M_LOG(QKDEBUG_ERROR, "%s: vlan cfg is null", fn);
        return 2;
    }
    static const char *const FAIL[5] = {
        "%s: Cannot change state for SWBD %d.",
        "%s: Cannot change link-local-group supp. state for SWBD %d.",
        "%s: Cannot change explicit tracking state for SWBD %d.",
        "%s: Cannot change fast leave state for SWBD %d.",
        "%s: Cannot change last member query int. for SWBD %d.",
    };
    int rc;
    switch (type) {
    case 1: rc = qk_igmp_snoop_set_vlan_state(vlan, value); break;
    case 2: rc = qk_igmp_snoop_set_vlan_ll_grp_supp(vlan, value); break;
    case 3: rc = qk_igmp_snoop_set_vlan_expl_tracking(vlan, value); break;
    case 4: rc = qk_igmp_snoop_set_vlan_fast_leave(vlan, value); break;
    case 5: rc = qk_igmp_snoop_set_vlan_last_mbr_query_int(vlan, value); break;
    default:
        L2M_LOG(QKDEBUG_ERROR, "%s: invalid cfg type %d given", fn, (int)type);
        return 2;
    }
    // Past the switch the type is 1 to 5, which keeps the FAIL index in range and vlan_field from
    // returning null.
    if (rc != 0) {
        L2M_LOG(QKDEBUG_ERROR, FAIL[type - 1], fn, (int)vlan);
        return 2;
    }
    *vlan_field(&v->igmp_snp_cfg, type) = (uint8_t)value;
    return 0;
}

// Switching off also empties the domains one by one; switching on touches no groups. If the lock
// cannot be had, the sweep ends with -1, the flag already off and the data path not yet told.
int qk_igmp_snoop_set_global_state(uint32_t state)
{
    const char *fn = __func__;
    uint16_t *flags = &qk_igmp_snoop_global_cfg.flags;
    if (state) {
        __atomic_fetch_or(flags, QK_IGMP_FLAG_SNOOP, __ATOMIC_RELAXED);
        L2M_LOG(QKDEBUG_DEBUG, "%s: Enabling global IGMP Snooping.", fn);
    } else {
        // The bit goes off ahead of the sweep, so a thread that takes the lock between two domains
        // can already see that snooping is off.
        __atomic_fetch_and(flags, (uint16_t)~QK_IGMP_FLAG_SNOOP, __ATOMIC_RELAXED);
        L2M_LOG(QKDEBUG_DEBUG, "%s: Disabling global IGMP Snooping.", fn);
        for (uint32_t bd = 1; bd <= QK_IGMP_MAX_BD; bd++) {
            if (qk_igmp_lock(fn) != 0)
                return -1;
            if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd))
                qk_igmp_snoop_clear_bd_groups(b, 0);
            qk_igmp_unlock(fn);
        }
    }
    uint32_t word = state;
    qk_dpa_call_indirect1(QK_OP_L2MCAST_GLOBAL_CONFIG, 0, QK_DPA_FLAG_IN, &word, 4, nullptr);
    return 0;
}

int qk_igmp_snoop_set_global_ll_grp_supp(uint32_t on)
{
    uint16_t *flags = &qk_igmp_snoop_global_cfg.flags;
    if (on) {
        __atomic_fetch_or(flags, QK_IGMP_FLAG_LL_SUPP, __ATOMIC_RELAXED);
        L2M_LOG(QKDEBUG_DEBUG, "%s: Enabling global ll-grp-suppression.", __func__);
    } else {
        __atomic_fetch_and(flags, (uint16_t)~QK_IGMP_FLAG_LL_SUPP, __ATOMIC_RELAXED);
        L2M_LOG(QKDEBUG_DEBUG, "%s: Disabling global ll-grp-suppression.", __func__);
    }
    return 0;
}

// Same order as the global switch, for one domain: flag, groups when switching off, data path. A
// missing record gives 2 and a failed lock -1, and qk_igmp_snp_vlan_cfg_set_new_val turns both
// into 2.
int qk_igmp_snoop_set_vlan_state(uint32_t bd, uint32_t on)
{
    const char *fn = __func__;
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd);
    if (!b) {
        L2M_LOG(QKDEBUG_ERROR, "%s: Can't find BD %d.", fn, (int)bd);
        return 2;
    }
    if (on) {
        __atomic_fetch_or(&b->flags, QK_IGMP_FLAG_SNOOP, __ATOMIC_RELAXED);
        L2M_LOG(QKDEBUG_DEBUG, "%s: Enabling IGMP Snooping for BD %d.", fn, (int)bd);
    } else {
        __atomic_fetch_and(&b->flags, (uint16_t)~QK_IGMP_FLAG_SNOOP, __ATOMIC_RELAXED);
        L2M_LOG(QKDEBUG_DEBUG, "%s: Disabling IGMP Snooping for BD %d.", fn, (int)bd);
        if (qk_igmp_lock(fn) != 0)
            return -1;
        qk_igmp_snoop_clear_bd_groups(b, 0);
        qk_igmp_unlock(fn);
    }
    uint32_t word = on;
    qk_dpa_call_indirect1(QK_OP_L2MCAST_CONFIG, bd, QK_DPA_FLAG_IN, &word, 4, nullptr);
    return 0;
}

int qk_igmp_snoop_set_vlan_ll_grp_supp(uint32_t bd, uint32_t on)
{
    return set_bd_flag(bd, QK_IGMP_FLAG_LL_SUPP, on, __func__, "ll-grp-suppression");
}

// The tracking entries are dropped after the flag is off, and not when the domain has no record.
int qk_igmp_snoop_set_vlan_expl_tracking(uint32_t bd, uint32_t on)
{
    int rc = set_bd_flag(bd, QK_IGMP_FLAG_EXPL_TRACK, on, __func__, "expl-tracking");
    if (rc == 0 && !on)
        qk_igmp_snoop_clear_eht((uint16_t)bd);
    return rc;
}

int qk_igmp_snoop_set_vlan_fast_leave(uint32_t bd, uint32_t on)
{
    return set_bd_flag(bd, QK_IGMP_FLAG_FAST_LEAVE, on, __func__, "fast-leave");
}

// The interval is kept in one byte, so the usable range is 0 to 255.
int qk_igmp_snoop_set_vlan_last_mbr_query_int(uint32_t bd, uint32_t value)
{
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd);
    if (!b) {
        L2M_LOG(QKDEBUG_DEBUG, "%s: Can't find BD %d.", __func__, (int)bd);
        return 2;
    }
    __atomic_store_n(&b->last_mbr_query_int, (uint8_t)value, __ATOMIC_RELAXED);
    L2M_LOG(QKDEBUG_DEBUG, "%s: Setting last-mbr-q-int to %d for BD %d", __func__, (int)(uint8_t)value, (int)bd);
    return 0;
}

// Fills the entry from the table's defaults and creates the domain's record, which the engine
// setters need; without it they return 2. It therefore comes before qk_vlan_igmp_snp_cfg_push_dp.
// A null cfg returns 0 and creates no record.
int qk_vlan_igmp_snp_cfg_init(uint32_t vlan, qk_vlan_igmp_snp_cfg *cfg)
{
    if (!cfg)
        return 0;
    memset(cfg, 0, sizeof *cfg);
    cfg->enabled = (uint8_t)qk_vlan_cfg_helper[0].default_val;
    cfg->ll_grp_supp = (uint8_t)qk_vlan_cfg_helper[1].default_val;
    cfg->fast_leave = (uint8_t)qk_vlan_cfg_helper[3].default_val;
    cfg->expl_tracking = (uint8_t)qk_vlan_cfg_helper[2].default_val;
    cfg->last_mbr_query_int = (uint8_t)qk_vlan_cfg_helper[4].default_val;
    return qk_igmp_create_bd_cfg((uint16_t)vlan);
}

// Sends all five settings without comparing, unlike apply_rows. If the domain has no record, each
// setter returns 2 and so does this function.
int qk_vlan_igmp_snp_cfg_push_dp(uint32_t vlan, const qk_vlan_igmp_snp_cfg *cfg)
{
    if (!cfg)
        return 0;
    qk_igmp_snoop_set_vlan_state(vlan, cfg->enabled);
    qk_igmp_snoop_set_vlan_ll_grp_supp(vlan, cfg->ll_grp_supp);
    qk_igmp_snoop_set_vlan_expl_tracking(vlan, cfg->expl_tracking);
    qk_igmp_snoop_set_vlan_fast_leave(vlan, cfg->fast_leave);
    return qk_igmp_snoop_set_vlan_last_mbr_query_int(vlan, cfg->last_mbr_query_int);
}

// Empties the domain but does not ask for its record to be deleted; qk_free_vlan_igmp_snp_cfg
// below does that.
int qk_vlan_igmp_snp_cfg_clear_dp(uint32_t vlan) { return qk_igmp_snoop_clear_bd_groups_ext((uint16_t)vlan); }

int qk_free_vlan_igmp_snp_cfg(uint32_t vlan) { return qk_igmp_delete_bd_cfg((uint16_t)vlan); }

void qk_print_vlan_igmp_snp_cfg(const qk_vlan_igmp_snp_cfg *cfg)
{
    if (!cfg)
        return;
    hsw_rcli_printf("IGMP SNOOP Config:\n");
    hsw_rcli_printf("\t\tEnabled %d, link local grps supp %d, Fast leave %d, Exp Tracking %d, Last mem query int %d\n",
           (int)cfg->enabled, (int)cfg->ll_grp_supp, (int)cfg->fast_leave, (int)cfg->expl_tracking,
           (int)cfg->last_mbr_query_int);
}
