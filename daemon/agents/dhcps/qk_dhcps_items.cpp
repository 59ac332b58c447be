// The DHCP snooping port items 43-47 (DHCP trust and rate, DAI trust and
// rate, IP source guard): the parse of a profile's or an interface's
// policy, and each item's change check, copy and copy into the download
// record.
#include <cstddef>
#include <cstring>

#include <hsw/qk_cfg_dp.h>

#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/cdm/qk_cdm_items.h"
#include "agents/dhcps/dhcps_cfg.h"
#include "agents/dhcps/qk_dhcps.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"

namespace {

enum : uint32_t { ITEM_DHCP_TRUST = 43, ITEM_DHCP_RATE = 44, ITEM_DAI_TRUST = 45, ITEM_DAI_RATE = 46, ITEM_IPSG = 47 };
enum : uint32_t { PT_DHCP_TRUST = 1, PT_DHCP_RATE = 2, PT_DAI_TRUST = 3, PT_DAI_RATE = 4, PT_IPSG = 5, PT_EXPORT_BT = 12 };
constexpr uint32_t DEFAULT_DHCP_RATE = 10000, DEFAULT_DAI_RATE = 15, DEFAULT_DAI_INTERVAL = 5;

constexpr qk_cdm_item_log LOG = {
    .word = &qk_debug_print_qkdhcpsagent,
    .no_holder = {DHCPS_ERR, "%s: invalid args\n"},
    .bad_kind = {DHCPS_ERR, "%s: curr intf NULL\n"},
    .no_prof = {DHCPS_ERR, "%s: curr prof NULL\n"},
    .no_intf = {DHCPS_ERR, "%s: curr intf NULL\n"},
    .first = {DHCPS_DBG, "%s: First Time QK_CFG_OPER_ADD \n"},
    .gone = {DHCPS_DBG, "%s: prev present QK_CFG_OPER_DEL \n"},
    .added = {DHCPS_DBG, "%s: curr present QK_CFG_OPER_ADD \n"},
    .changed = {DHCPS_DBG, "%s: prev and curr different QK_CFG_OPER_ADD \n"},
    .same = {DHCPS_DBG, "%s: no change in %s\n"},
    .copy_args = {DHCPS_ERR, "%s: invalid arg.\n"},
    .copy_cfg = {DHCPS_ERR, "%s: cfg is NULL\n"},
    .dp_args = {DHCPS_ERR, "%s: invalid args\n"},
    .dp_kind = {DHCPS_ERR, "%s: invalid oid_type %d\n"},
};

// One port item: its id, its value fields and their place in the download
// record, its default on removal and the names of its log lines.
struct item_def {
    uint32_t item;
    const char *check_fn, *copy_fn, *dp_fn, *field, *what;  // what: its name in the no-change line
    bool two;  // rate and interval
    uint32_t qk_prof_intf_cfg::*a;
    uint32_t qk_prof_intf_cfg::*b;
    size_t dp_a, dp_b;  // offsets in the download record (packed)
};

const item_def ITEMS[] = {
    {ITEM_DHCP_TRUST, "qk_dhcps_dhcp_trust_cfg_change_check", "qk_dhcps_dhcp_trust_copy_cfg_change",
     "qk_dhcps_dhcp_trust_copy_cfg_for_dp", "dhcp_trust", "dhcp trust", false,
     &qk_prof_intf_cfg::dhcp_trust, nullptr, offsetof(qk_cfg_for_dp_t, dhcp_trust), 0},
    {ITEM_DHCP_RATE, "qk_dhcps_dhcp_rate_cfg_change_check", "qk_dhcps_dhcp_rate_copy_cfg_change",
     "qk_dhcps_dhcp_rate_copy_cfg_for_dp", "dhcp_rate", "dhcp rate", false,
     &qk_prof_intf_cfg::dhcp_rate, nullptr, offsetof(qk_cfg_for_dp_t, dhcp_rate), 0},
    {ITEM_DAI_TRUST, "qk_dhcps_dai_trust_cfg_change_check", "qk_dhcps_dai_trust_copy_cfg_change",
     "qk_dhcps_dai_trust_copy_cfg_for_dp", "dai_trust", "dai trust", false,
     &qk_prof_intf_cfg::dai_trust, nullptr, offsetof(qk_cfg_for_dp_t, dai_trust), 0},
    {ITEM_DAI_RATE, "qk_dhcps_dai_rate_cfg_change_check", "qk_dhcps_dai_rate_copy_cfg_change",
     "qk_dhcps_dai_rate_copy_cfg_for_dp", "dai_rate", "dai rate", true,
     &qk_prof_intf_cfg::dai_rate, &qk_prof_intf_cfg::dai_interval, offsetof(qk_cfg_for_dp_t, dai_rate),
     offsetof(qk_cfg_for_dp_t, dai_interval)},
    {ITEM_IPSG, "qk_dhcps_ipsg_enable_cfg_change_check", "qk_dhcps_ipsg_enable_copy_cfg_change",
     "qk_dhcps_ipsg_enable_copy_cfg_for_dp", "ipsg_enable", "ipsg enablet", false,
     &qk_prof_intf_cfg::ipsg_enable, nullptr, offsetof(qk_cfg_for_dp_t, ipsg_enable), 0},
};

const item_def &def_of(uint32_t item) { return ITEMS[item - ITEM_DHCP_TRUST]; }

bool differs(const item_def &d, const qk_prof_intf_cfg &x, const qk_prof_intf_cfg &y)
{
    return x.*d.a != y.*d.a || (d.two && x.*d.b != y.*d.b);
}

int change_check(uint32_t item, uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    const item_def &d = def_of(item);
    const char *fn = d.check_fn;
    DHCPS_LOG(DHCPS_DBG, "%s:[E]\n", fn);
    auto o = qk_cdm_item_check(LOG, kind, stored, holder, item, d.what, fn,
                               [&](const qk_cdm_rec_view &prev, const qk_cdm_rec_view &cur) {
                                   return !differs(d, *cur.cfg, *prev.cfg);
                               });
    if (o == QK_CDM_ITEM_BAD)
        return -1;
    DHCPS_LOG(DHCPS_DBG, "%s:[X]\n", fn);
    return 0;
}

int copy_change(uint32_t item, uint32_t kind, void *stored, void *scratch)
{
    const item_def &d = def_of(item);
    const char *fn = d.copy_fn;
    qk_cdm_rec_view dst, src;
    if (!qk_cdm_item_open_copy(LOG, kind, stored, scratch, &dst, &src, fn))
        return -1;
    DHCPS_LOG(DHCPS_DBG, "%s [E]:\n", fn);
    uint8_t oper = src.change[item];
    if (oper == QK_CFG_OPER_ADD) {
        dst.cfg->*d.a = src.cfg->*d.a;
        if (d.two) {
            dst.cfg->*d.b = src.cfg->*d.b;
            DHCPS_LOG(DHCPS_DBG, "%s:QK_CFG_OPER_ADD rate %d, interval %d\n", fn, (int)(dst.cfg->*d.a),
                      (int)(dst.cfg->*d.b));
        } else {
            DHCPS_LOG(DHCPS_DBG, "%s:QK_CFG_OPER_ADD %s: %d\n", fn, d.field, (int)(dst.cfg->*d.a));
        }
    } else if (oper == QK_CFG_OPER_DEL) {
        if (item == ITEM_DAI_RATE) {
            // The DAI trust copied just before (ascending item order) decides.
            bool trusted = dst.cfg->dai_trust != 0;
            dst.cfg->dai_rate = trusted ? 0 : DEFAULT_DAI_RATE;
            dst.cfg->dai_interval = trusted ? 0 : DEFAULT_DAI_INTERVAL;
            DHCPS_LOG(DHCPS_DBG, "%s:QK_CFG_OPER_DEL rate: %d, interval %d\n", fn, (int)dst.cfg->dai_rate,
                      (int)dst.cfg->dai_interval);
        } else {
            dst.cfg->*d.a = item == ITEM_DHCP_RATE ? DEFAULT_DHCP_RATE : 0;
            DHCPS_LOG(DHCPS_DBG, "%s:QK_CFG_OPER_DEL %s: %d\n", fn, d.field, (int)(dst.cfg->*d.a));
        }
    } else {
        DHCPS_LOG(DHCPS_ERR, "%s: invalid cfg_change oper %d\n", fn, (int)oper);
    }
    DHCPS_LOG(DHCPS_DBG, "%s:[X]\n", fn);
    return 0;
}

int copy_for_dp(uint32_t item, uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    const item_def &d = def_of(item);
    const char *fn = d.dp_fn;
    DHCPS_LOG(DHCPS_DBG, "%s:[E]\n", fn);
    qk_cdm_rec_view v;
    if (!qk_cdm_item_open_dp(LOG, kind, dp, record, &v, fn))
        return -1;
    const char *k = kind == CDM_OID_TYPE_PROFILE ? "CDM_OID_TYPE_PROFILE" : "CDM_OID_TYPE_INTF";
    auto *out = reinterpret_cast<uint8_t *>(dp);
    memcpy(out + d.dp_a, &(v.cfg->*d.a), 4);
    if (d.two) {
        memcpy(out + d.dp_b, &(v.cfg->*d.b), 4);
        DHCPS_LOG(DHCPS_DBG, "%s:%s rate %d, interval %d\n", fn, k, (int)(v.cfg->*d.a), (int)(v.cfg->*d.b));
    } else {
        DHCPS_LOG(DHCPS_DBG, "%s:%s %s: %d\n", fn, k, d.field, (int)(v.cfg->*d.a));
    }
    DHCPS_LOG(DHCPS_DBG, "%s:[X]\n", fn);
    return 0;
}

}  // namespace

int qk_dhcps_prof_intf_cdm_cfg(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_dhcps_prof_intf_cdm_cfg";
    DHCPS_LOG(DHCPS_DBG, "%s:[E]\n", fn);
    if (!data || len == 0) {
        DHCPS_LOG(DHCPS_FAIL, "%s: tlv_array is NULL\n", fn);
        return -1;
    }
    const uint32_t kind = op->oid.type;
    if (kind == CDM_OID_TYPE_PROFILE) {
        DHCPS_LOG(DHCPS_DBG, "%s: CDM_OID_TYPE_PROFILE policy\n", fn);
        if (!holder->cfg) {
            DHCPS_LOG(DHCPS_FAIL, "%s: prof is NULL\n", fn);
            return -1;
        }
    } else if (kind == CDM_OID_TYPE_INTF) {
        DHCPS_LOG(DHCPS_DBG, "%s: CDM_OID_TYPE_INTF policy\n", fn);
        if (!holder->cfg) {
            DHCPS_LOG(DHCPS_FAIL, "%s: intf is NULL\n", fn);
            return -1;
        }
    } else {
        DHCPS_LOG(DHCPS_FAIL, "%s: invalid oid_type %d\n", fn, (int)kind);
        return -1;
    }
    qk_cdm_rec_view v;
    qk_cdm_rec_view_of(kind, holder->cfg, &v);
    DHCPS_LOG(DHCPS_DBG, "%s: unTLV command.\n", fn);
    dhcps_parse_cmd_params_t *cmd = nullptr;
    if (dhcps_parse_cmd_params_to_struct(&cmd, data, (int)len, 0) != 0) {
        DHCPS_LOG(DHCPS_FAIL, "%s: _to_struct failed.\n", fn);
        if (cmd)
            qk_heap_free(qk_agent_heap, cmd);
        return -1;
    }
    if (!cmd) {
        DHCPS_LOG(DHCPS_FAIL, "%s: _to_struct returned NULL\n", fn);
        return -1;
    }
    const bool intf_off = kind == CDM_OID_TYPE_INTF && cmd->is_set == 0;
    const uint32_t type = cmd->type;
    int rc = 0;
    bool named = true;
    switch (type) {
    case PT_DHCP_TRUST:
        DHCPS_LOG(DHCPS_DBG, "%s: DHCP_SNOOP_CDM_DHCP_TRUST_STATE\n", fn);
        holder->cfg_type = ITEM_DHCP_TRUST;
        v.cfg->dhcp_trust = cmd->is_set;
        break;
    case PT_DHCP_RATE:
        DHCPS_LOG(DHCPS_DBG, "%s: DHCP_SNOOP_CDM_DHCP_LIMIT_RATE\n", fn);
        holder->cfg_type = ITEM_DHCP_RATE;
        v.cfg->dhcp_rate = intf_off ? 0 : cmd->rate;
        break;
    case PT_DAI_TRUST:
        DHCPS_LOG(DHCPS_DBG, "%s: DHCP_SNOOP_CDM_DAI_TRUST_STATE\n", fn);
        holder->cfg_type = ITEM_DAI_TRUST;
        v.cfg->dai_trust = cmd->is_set;
        break;
    case PT_DAI_RATE:
        DHCPS_LOG(DHCPS_DBG, "%s: DHCP_SNOOP_CDM_DAI_LIMIT_RATE\n", fn);
        holder->cfg_type = ITEM_DAI_RATE;
        v.cfg->dai_rate = intf_off ? 0 : cmd->rate;
        v.cfg->dai_interval = intf_off ? 0 : cmd->interval;
        break;
    case PT_IPSG:
        DHCPS_LOG(DHCPS_DBG, "%s: DHCP_SNOOP_CDM_IPSG_STATE\n", fn);
        holder->cfg_type = ITEM_IPSG;
        v.cfg->ipsg_enable = cmd->is_set;
        break;
    case PT_EXPORT_BT:
        DHCPS_LOG(DHCPS_DBG, "%s: DHCP_SNOOP_CDM_EXPORT_BT\n", fn);
        holder->cfg_type = 48;
        qk_heap_free(qk_agent_heap, cmd);
        return qk_dhcps_export_bt_handler(data, len);
    default:
        DHCPS_LOG(DHCPS_FAIL, "%s: invalid command key %d %s \n", fn, (int)type, qk_dhcps_get_policy_type_str(type));
        named = false;
        break;
    }
    if (named) {
        DHCPS_LOG(DHCPS_DBG, "%s: IS SET %d\n", fn, (int)cmd->is_set);
        DHCPS_LOG(DHCPS_DBG, "%s: RATE %d\n", fn, (int)cmd->rate);
        DHCPS_LOG(DHCPS_DBG, "%s: INTERVAL %d\n", fn, (int)cmd->interval);
        if (cmd->is_set == 1)
            DHCPS_LOG(DHCPS_DBG, "%s: add cfg\n", fn);
        else
            DHCPS_LOG(DHCPS_DBG, kind == CDM_OID_TYPE_INTF ? "%s: delete intf cfg\n" : "%s: delete prof cfg\n", fn);
        DHCPS_LOG(DHCPS_DBG, "%s:[X]\n", fn);
    }
    qk_heap_free(qk_agent_heap, cmd);
    return rc;
}

namespace {

// The port items need nothing at a port's attach or detach and no
// validation: the data path takes them from the download record. The item
// table names none of these.
int nothing_to_do(const char *fn)
{
    DHCPS_LOG(DHCPS_DBG, "%s:[E]\n", fn);
    DHCPS_LOG(DHCPS_DBG, "%s:[X]\n", fn);
    return 0;
}

}  // namespace

#define DHCPS_ITEM_FNS(name, item)                                                                 \
    int qk_dhcps_##name##_cfg_change_check(uint32_t kind, void *stored, qk_cfg_holder *holder)    \
    {                                                                                              \
        return change_check(item, kind, stored, holder);                                           \
    }                                                                                              \
    int qk_dhcps_##name##_copy_cfg_change(uint32_t kind, void *stored, void *scratch)             \
    {                                                                                              \
        return copy_change(item, kind, stored, scratch);                                           \
    }                                                                                              \
    int qk_dhcps_##name##_copy_cfg_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)       \
    {                                                                                              \
        return copy_for_dp(item, kind, dp, record);                                                \
    }                                                                                              \
    int qk_dhcps_##name##_cfg_port_attach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, \
                                          uint32_t)                                                \
    {                                                                                              \
        return nothing_to_do(__func__);                                                            \
    }                                                                                              \
    int qk_dhcps_##name##_cfg_validation(qk_cfg_holder *) { return nothing_to_do(__func__); }     \
    int qk_dhcps_##name##_cfg_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, \
                                          uint32_t)                                                \
    {                                                                                              \
        return nothing_to_do(__func__);                                                            \
    }

DHCPS_ITEM_FNS(dhcp_trust, ITEM_DHCP_TRUST)
DHCPS_ITEM_FNS(dhcp_rate, ITEM_DHCP_RATE)
DHCPS_ITEM_FNS(dai_trust, ITEM_DAI_TRUST)
DHCPS_ITEM_FNS(dai_rate, ITEM_DAI_RATE)
DHCPS_ITEM_FNS(ipsg_enable, ITEM_IPSG)

#undef DHCPS_ITEM_FNS
