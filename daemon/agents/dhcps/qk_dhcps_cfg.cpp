// DHCP snooping configuration from the supervisor's component (SAP 360):
// the parse function of its blobs, the global policies applied to the data
// path at once (state, option 82, MAC verification, the per-VLAN lists, DAI
// validation, syslog level, filter mode, the feature's disable), and the
// per-VLAN lists sent again after a VLAN is created; the relay policies'
// handlers.
#include <cstring>

#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/dhcps/dhcps_cfg.h"
#include "agents/dhcps/qk_dhcps.h"
#include "agents/dhcps/qk_dhcps_agent.h"
#include "agents/port/qk_port_agent.h"
#include "bitset.h"
#include "dpa_call.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"

namespace {

const char *const POLICY_NAMES[] = {
    "DHCP_SNOOP_CDM_DHCP_TRUST_STATE",  "DHCP_SNOOP_CDM_DHCP_LIMIT_RATE",   "DHCP_SNOOP_CDM_DAI_TRUST_STATE",
    "DHCP_SNOOP_CDM_DAI_LIMIT_RATE",    "DHCP_SNOOP_CDM_IPSG_STATE",        "DHCP_SNOOP_CDM_DHCP_STATE",
    "DHCP_SNOOP_CDM_DHCP_GLOBAL_OPT82", "DHCP_SNOOP_CDM_DHCP_VERIFY_MAC",   "DHCP_SNOOP_CDM_DHCP_CFG_VLAN",
    "DHCP_SNOOP_CDM_DAI_VALIDATE",      "DHCP_SNOOP_CDM_DAI_CFG_VLAN",      "DHCP_SNOOP_CDM_EXPORT_BT",
    "DHCP_SNOOP_CDM_DHCP_LOG_LEVEL",    "DHCP_SNOOP_CDM_DISABLE_FEATURE",   "DHCP_SNOOP_CDM_FILTER_MODE",
    "DHCP_SNOOP_CDM_DAI_ERR_DISABLE_CFG", "DHCP_SNOOP_CDM_DHCP_RELAY",      "DHCP_SNOOP_CDM_DHCP_RELAY_OPT82",
    "DHCP_SNOOP_CDM_RELAY_HELPER_ADDR", "DHCP_SNOOP_CDM_RELAY_OPT82_STR",   "DHCP_SNOOP_CDM_VMK_INFO",
};
const char *const CMD_NAMES[] = {"CDM_OID_OP_NOP", "CDM_OID_OP_ADD", "CDM_OID_OP_DEL"};
const char *const OID_NAMES[] = {"CDM_OID_TYPE_BD",      "CDM_OID_TYPE_GLOBAL",  "CDM_OID_TYPE_INTF",
                                 "CDM_OID_TYPE_NETWORK", "CDM_OID_TYPE_POLICY",  "CDM_OID_TYPE_PROFILE",
                                 "CDM_OID_TYPE_HSW"};

const char *qk_dhcps_get_cdm_cmd_str(uint32_t cmd) { return cmd <= 2 ? CMD_NAMES[cmd] : "Invalid_Cdm_Cmd"; }
const char *qk_dhcps_get_cdm_oid_type_str(uint32_t t)
{
    return t >= 1 && t <= 7 ? OID_NAMES[t - 1] : "Invalid_Cdm_Oid_Type";
}

uint32_t set_word(uint16_t op, uint32_t v)
{
    uint32_t one = 1;
    return qk_dhcps_dp_call(op, 0, QK_DPA_FLAG_IN, &v, sizeof v, &one);
}
uint32_t set_byte(uint16_t op, uint8_t v)
{
    uint32_t one = 1;
    return qk_dhcps_dp_call(op, 0, QK_DPA_FLAG_IN, &v, sizeof v, &one);
}

// Decodes a one-word policy into a zeroed record: 0 or the codec's error
// (73 without a payload).
template <typename T, typename Dec> int decode_into(T *rec, const void *data, uint32_t len, Dec dec)
{
    memset(rec, 0, sizeof *rec);
    if (!data || len == 0)
        return 73;
    T *p = rec;
    return dec(&p, data, (int)len, 1);
}

int qk_dhcps_state_handler(void *, const void *data, uint32_t len)
{
    qk_dhcp_snoop_state_t r;
    int rc = decode_into(&r, data, len, qk_dhcp_snoop_state_to_struct);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL qk_dhcps_state_handler: Failed in TLV to struct %d\n", rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "qk_dhcps_state_handler: State is set to: <%u>\n", r.state);
    uint32_t st = qk_dhcps_enable_dhcp_snoop_wrapper(r.state);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_DHCP_STATE_FAIL %s: DHCP state config Failed\n", "qk_dhcps_state_handler");
    return (int)st;
}

int qk_dhcps_global_opt82_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_global_opt82_handler";
    qk_dhcp_snoop_global_opt82_t r;
    int rc = decode_into(&r, data, len, qk_dhcp_snoop_global_opt82_to_struct);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_TLV_TO_STRUCT_FAIL (%d)\n", fn, rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "%s: Option 82 is set to: <%u>\n", fn, r.state);
    uint32_t st = set_byte(QK_DHCPS_OP_GLOBAL_OPT82, (uint8_t)r.state);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_RELAY_OPT82_FAIL\n", fn);
    return (int)st;
}

int qk_dhcps_verify_mac_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_verify_mac_handler";
    qk_dhcp_snoop_verify_mac_t r;
    int rc = decode_into(&r, data, len, qk_dhcp_snoop_verify_mac_to_struct);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_TLV_TO_STRUCT_FAIL (%d)\n", fn, rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "%s: Verify is set to <%u>\n", fn, r.state);
    uint32_t st = qk_dhcps_set_mac_addr_verify_wrapper((uint8_t)r.state);
    DHCPS_LOG(DHCPS_DBG, "%s: Call to set verify returned %d\n", fn, (int)st);
    return (int)st;
}

int qk_dai_validate_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dai_validate_handler";
    DHCPS_LOG(DHCPS_DBG, "%s: entered\n", fn);
    qk_dai_validate_t r;
    int rc = decode_into(&r, data, len, qk_dai_validate_to_struct);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_TLV_TO_STRUCT_FAIL (%d)\n", fn, rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "%s: src_mac %u, dest_mac %u, ip %u\n", fn, r.src_mac, r.dest_mac, r.ip);
    uint32_t st = qk_dhcps_dai_set_validate_on_wrapper(&r);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_DAI_VALIDATE_FAIL %s: DAI Validate Config Failed\n", fn);
    return (int)st;
}

int qk_dhcps_log_level_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_log_level_handler";
    qk_dhcp_snoop_log_level_t r;
    int rc = decode_into(&r, data, len, qk_dhcp_snoop_log_level_to_struct);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", fn, rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "%s: Log level setting: <%u>\n", fn, r.level);
    uint32_t st = qk_dhcps_set_syslog_level_wrapper(r.level);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_LOG_LEVEL_FAIL %s: DHCPS Log level setting Failed\n", fn);
    return (int)st;
}

int qk_dhcps_filter_mode_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_filter_mode_handler";
    qk_dhcp_snoop_filter_mode_t r;
    int rc = decode_into(&r, data, len, qk_dhcp_snoop_filter_mode_to_struct);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_FILTER_FAIL (%d)\n", fn, rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "%s: Filter_mode is set to: <%u>\n", fn, r.mode);
    uint32_t st = set_word(QK_DHCPS_OP_FILTER_MODE, r.mode);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_FILTER_FAIL\n", fn);
    return (int)st;
}

const char *vlan_action_name(uint32_t a)
{
    switch (a) {
    case QK_VLAN_ADD:
        return "VLAN_ADD";
    case QK_VLAN_DEL:
        return "VLAN_DEL";
    case QK_VLAN_OVERWRITE:
        return "VLAN_OVERWRITE";
    default:
        return "Invalid";
    }
}

// The per-VLAN list of DHCP snooping (dai false) or DAI (dai true).
int vlan_list_handler(const void *data, uint32_t len, bool dai)
{
    const char *fn = dai ? "qk_dai_cfg_vlan_new_handler" : "qk_dhcps_cfg_vlan_new_handler";
    qk_dhcp_snoop_cfg_vlan_new_t *kept = dai ? reinterpret_cast<qk_dhcp_snoop_cfg_vlan_new_t *>(&dai_cfg_vlan)
                                             : &dhcp_cfg_vlan;
    static_assert(sizeof(qk_dai_cfg_vlan_new_t) == sizeof(qk_dhcp_snoop_cfg_vlan_new_t));
    uint32_t *failed = dai ? &dai_vlan_cfg_failed : &dhcp_vlan_cfg_failed;
    qk_dhcp_snoop_cfg_vlan_new_init(kept, sizeof *kept);
    kept->action = QK_VLAN_ADD;
    if (data && len) {
        qk_dhcp_snoop_cfg_vlan_new_t rec;
        qk_dhcp_snoop_cfg_vlan_new_init(&rec, sizeof rec);
        qk_dhcp_snoop_cfg_vlan_new_t *p = &rec;
        int rc = qk_dhcp_snoop_cfg_vlan_new_to_struct(&p, data, (int)len, 1);
        if (rc) {
            DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_TLV_TO_STRUCT_FAIL (%d)\n", fn, rc);
            return rc;
        }
        memcpy(kept->vlans + 4, rec.vlans + 4, QK_DHCPS_VLAN_BMP_BYTES);
        kept->action = rec.action;
    } else {
        kept->action = QK_VLAN_OVERWRITE;
    }
    const bitset *set = reinterpret_cast<const bitset *>(kept->vlans);
    DHCPS_LOG(DHCPS_DBG, "%s: Vlan Action %s. %d Vlans.\n", fn, vlan_action_name(kept->action),
              bitset_bitcount(set));
    for (int v = bitset_next_bit(set, -1); v >= 0; v = bitset_next_bit(set, v))
        DHCPS_LOG(DHCPS_DBG, "%s: %sabling vlan %d\n", fn, kept->action == QK_VLAN_DEL ? "Dis" : "En", v);
    *failed = 0;
    if (!dai)
        DHCPS_LOG(DHCPS_DBG, "%s: Applying config to DP\n", fn);
    uint32_t st = qk_dhcps_dp_call(dai ? QK_DHCPS_OP_DAI_VLAN : QK_DHCPS_OP_VLAN, 0, QK_DPA_FLAG_IN, kept,
                                   sizeof *kept, nullptr);
    if (st) {
        DHCPS_LOG(DHCPS_FAIL, dai ? "%s: DHCPS_DAI_FAIL\n" : "%s: DHCPS_SNOOP_VLAN_FAIL\n", fn);
        *failed = 1;
        return (int)st;
    }
    if (dai)
        DHCPS_LOG(DHCPS_DBG, "%s: vlan dai config succeeded\n", fn);
    return 0;
}

int qk_dhcps_cfg_vlan_new_handler(void *, const void *data, uint32_t len) { return vlan_list_handler(data, len, false); }
int qk_dai_cfg_vlan_new_handler(void *, const void *data, uint32_t len) { return vlan_list_handler(data, len, true); }

struct global_row {
    uint32_t type;
    const char *received, *failed;
    uint32_t fail_level;
    int (*handler)(void *, const void *, uint32_t);
};

int disable_row(void *, const void *, uint32_t) { return qk_dhcps_disable_feature_handler(); }

const global_row GLOBALS[] = {
    {6, "qkdhcpagent: received DHCP_SNOOP_CDM_DHCP_STATE\n", "%s: DHCPS_DHCP_STATE_FAIL\n", DHCPS_FAIL,
     qk_dhcps_state_handler},
    {7, "qkdhcpagent: received DHCP_SNOOP_CDM_DHCP_GLOBAL_OPT82\n", "%s: global opt82 failed\n", DHCPS_ERR,
     qk_dhcps_global_opt82_handler},
    {8, "qkdhcpagent: received DHCP_SNOOP_CDM_DHCP_VERIFY_MAC\n", "%s: verify mac cfg failed.\n", DHCPS_ERR,
     qk_dhcps_verify_mac_handler},
    {9, "qkdhcpagent: received DHCP_SNOOP_CDM_DHCP_CFG_VLAN\n", "%s: DHCPS_SNOOP_VLAN_FAIL\n", DHCPS_FAIL,
     qk_dhcps_cfg_vlan_new_handler},
    {10, "qkdhcpagent: received DHCP_SNOOP_CDM_DAI_VALIDATE\n", "%s: DHCPS_DAI_VALIDATE_FAIL\n", DHCPS_FAIL,
     qk_dai_validate_handler},
    {11, "qkdhcpagent: received DHCP_SNOOP_CDM_DAI_CFG_VLAN\n", "%s: DHCPS_DAI_FAIL\n", DHCPS_FAIL,
     qk_dai_cfg_vlan_new_handler},
    {13, "qkdhcpagent: received DHCP_SNOOP_CDM_DHCP_LOG_LEVEL\n", "%s: DHCPS_LOG_LEVEL_FAIL\n", DHCPS_FAIL,
     qk_dhcps_log_level_handler},
    {14, "qkdhcpagent: received DHCP_SNOOP_CDM_DISABLE_FEATURE\n", "%s: disable feature failed.\n", DHCPS_ERR,
     disable_row},
    {15, "qkdhcpagent: received DHCP_SNOOP_CDM_FILTER_MODE\n", "%s: DHCPS_FILTER_FAIL\n", DHCPS_FAIL,
     qk_dhcps_filter_mode_handler},
};

}  // namespace

const char *qk_dhcps_get_policy_type_str(uint32_t type)
{
    return type >= 1 && type <= 21 ? POLICY_NAMES[type - 1] : "Invalid_Policy";
}

int qk_dhcps_disable_feature_handler(void)
{
    return (int)qk_dhcps_dp_call(QK_DHCPS_OP_DISABLE, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

// ---- relay policies ----

int qk_dhcps_relay_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_relay_handler";
    qk_dhcp_snoop_relay_cfg_t r;
    int rc = decode_into(&r, data, len, qk_dhcp_snoop_relay_cfg_to_struct);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", fn, rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "qk_dhcps_relay_handler: DHCP relay is set to: <%u>\n", r.state);
    uint32_t st = set_byte(QK_DHCPS_OP_RELAY, (uint8_t)r.state);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_RELAY_FAIL %s: Relay config Failed\n", fn);
    return (int)st;
}

int qk_dhcps_relay_opt82_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_relay_opt82_handler";
    qk_dhcp_snoop_relay_opt82_t r;
    int rc = decode_into(&r, data, len, qk_dhcp_snoop_relay_opt82_to_struct);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", fn, rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "qk_dhcps_relay_opt82_handler: Relay Option 82 is set to: <%u>\n", r.state);
    uint32_t st = set_byte(QK_DHCPS_OP_RELAY_OPT82, (uint8_t)r.state);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_RELAY_OPT82_FAIL %s: Relay opt82 config Failed\n", fn);
    return (int)st;
}

int qk_dhcps_relay_helper_addr_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_relay_helper_addr_handler";
    qk_dhcp_snoop_relay_helper_addr_t *r = nullptr;
    int rc = data && len ? qk_dhcp_snoop_relay_helper_addr_to_struct(&r, data, (int)len, 0) : 73;
    if (rc || !r) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", fn, rc);
        if (r)
            qk_heap_free(qk_agent_heap, r);
        return rc ? rc : 1;
    }
    DHCPS_LOG(DHCPS_DBG, "qk_dhcps_relay_helper_addr: Relay Address is set to: <%u>\n", r->addr);
    DHCPS_LOG(DHCPS_DBG, "%s: num entries: <%u>\n", fn, r->count);
    for (uint32_t i = 0; i < r->count; i++) {
        DHCPS_LOG(DHCPS_DBG, "%s: ifindex: <%u>\n", fn, r->if_index[i]);
        r->if_index[i] = qk_ifindex_to_lltl(r->if_index[i]);
    }
    uint32_t size = r->count * 4 + 12;
    uint32_t st = qk_dhcps_dp_call(QK_DHCPS_OP_RELAY_HELPER_ADDR, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, r, size, &size);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_RELAY_HELPER_FAIL %s: Relay Helper Address Config Failed\n", fn);
    qk_heap_free(qk_agent_heap, r);
    return (int)st;
}

int qk_dhcps_cfg_relay_opt82_str_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_cfg_relay_opt82_str_handler";
    qk_dhcp_relay_opt82_str_t *r = nullptr;
    int rc = data && len ? qk_dhcp_relay_opt82_str_to_struct(&r, data, (int)len, 0) : 73;
    if (rc || !r) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL qk_dhcps_cfg_relay_opt82_str_handler: Failed in TLV to struct %d\n",
                  rc);
        if (r)
            qk_heap_free(qk_agent_heap, r);
        return rc ? rc : 1;
    }
    r->string[sizeof r->string - 1] = 0;
    DHCPS_LOG(DHCPS_DBG, "qk_dhcps_cfg_relay_opt82_str_handler: state <%d> num entries: <%u>\n", (int)r->state,
              r->count);
    DHCPS_LOG(DHCPS_DBG, "qk_dhcps_cfg_relay_opt82_str_handler: string: <%s>\n", (const char *)r->string);
    for (uint32_t i = 0; i < r->count; i++) {
        const uint32_t ifx = r->if_index[i];
        r->if_index[i] = qk_ifindex_to_lltl(ifx);
        DHCPS_LOG(DHCPS_DBG, "qk_dhcps_cfg_relay_opt82_str_handler: ifindex <0x%08x> lltl: <%u>\n", ifx,
                  r->if_index[i]);
    }
    uint32_t size = r->count * 4 + 88;
    uint32_t st = qk_dhcps_dp_call(QK_DHCPS_OP_RELAY_OPT82_STR, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, r, size, &size);
    if (st)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_RELAY_OPT82_FAIL %s: DHCPS Relay Option82 String Failed\n", fn);
    qk_heap_free(qk_agent_heap, r);
    return (int)st;
}

int qk_dai_err_dis_handler(void *, const void *data, uint32_t len)
{
    const char *fn = "qk_dai_err_dis_handler";
    qk_dai_err_disable_port_t *r = nullptr;
    int rc = data && len ? qk_dai_err_disable_port_to_struct(&r, data, (int)len, 0) : 73;
    if (rc || !r) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", fn, rc);
        if (r)
            qk_heap_free(qk_agent_heap, r);
        return rc ? rc : 1;
    }
    DHCPS_LOG(DHCPS_DBG, "qk_dai_err_dis_handler: disable port setting: <%u>\n", r->setting);
    DHCPS_LOG(DHCPS_DBG, "qk_dai_err_dis_handler: num entries: <%u>\n", r->count);
    for (uint32_t i = 0; i < r->count; i++) {
        DHCPS_LOG(DHCPS_DBG, "qk_dai_err_dis_handler: ifindex: <%u>\n", r->if_index[i]);
        r->if_index[i] = qk_ifindex_to_lltl(r->if_index[i]);
    }
    qk_heap_free(qk_agent_heap, r);
    return 0;
}

int qk_dhcps_global_cdm_cfg(const void *data, uint32_t len, cdm_od_op_t *op)
{
    const char *fn = "qk_dhcps_global_cdm_cfg";
    if (!data)
        DHCPS_LOG(DHCPS_FAIL, "%s: NULL tlv_array\n", fn);
    const uint32_t type = op->oid.user_type;
    for (const global_row &g : GLOBALS) {
        if (g.type != type)
            continue;
        DHCPS_LOG(DHCPS_DBG, "%s", g.received);
        int rc = g.handler(op, data, len);
        if (rc)
            DHCPS_LOG(g.fail_level, g.failed, fn);
        DHCPS_LOG(DHCPS_DBG, "%s:[X]\n", fn);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG | DHCPS_FAIL, "qkdhcpagent: received Incorrect User Type %d - %s\n", (int)type,
              qk_dhcps_get_policy_type_str(type));
    return -1;
}

int qk_parse_dhcps_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_dhcps_config";
    DHCPS_LOG(DHCPS_DBG, "%s:[E]\n", fn);
    if (card_type == QK_CARD_VXLAN_GW) {
        DHCPS_LOG(DHCPS_DBG, "%s: DHCPS is not supported on SW_CARD_ID_TQL_VXLAN_GW, returning QK_DPA_STATUS_OK\n",
                  fn);
        return 0;
    }
    if (!holder || !op) {
        DHCPS_LOG(DHCPS_FAIL, "%s: invalid args\n", fn);
        DHCPS_LOG(DHCPS_DBG, "%s: invalid args\n", fn);
        return QK_CFG_PARSE_INVALID;
    }
    const uint32_t kind = op->oid.type, type = op->oid.user_type;
    DHCPS_LOG(DHCPS_DBG, "%s: CMD %d - %s\n", fn, (int)op->cmd, qk_dhcps_get_cdm_cmd_str(op->cmd));
    DHCPS_LOG(DHCPS_DBG, "%s: OID %d - %s\n", fn, (int)kind, qk_dhcps_get_cdm_oid_type_str(kind));
    DHCPS_LOG(DHCPS_DBG, "%s: USER Type %d - %s\n", fn, (int)type, qk_dhcps_get_policy_type_str(type));
    DHCPS_LOG(DHCPS_DBG, "%s: TLV Len %d\n", fn, (int)len);
    // A blob of no bytes is no TLV array (the codec reads a length of 0
    // without a bound).
    if (!data || len == 0) {
        DHCPS_LOG(DHCPS_DBG | DHCPS_FAIL, "%s: tlv_array NULL\n", fn);
        data = nullptr;
        len = 0;
    }
    switch (kind) {
    case CDM_OID_TYPE_GLOBAL:
    case CDM_OID_TYPE_POLICY:
        return qk_dhcps_global_cdm_cfg(data, len, op);
    case CDM_OID_TYPE_INTF:
    case CDM_OID_TYPE_PROFILE:
        return qk_dhcps_prof_intf_cdm_cfg(data, len, op, holder);
    default:
        DHCPS_LOG(DHCPS_DBG, "%s: Unsupported OID %d - %s\n", fn, (int)kind, qk_dhcps_get_cdm_oid_type_str(kind));
        DHCPS_LOG(DHCPS_DBG, "%s:[X]\n", fn);
        return 0;
    }
}

void qk_dhcps_set_vlan_cfg(void)
{
    const char *fn = "qk_dhcps_set_vlan_cfg";
    if (dhcp_vlan_cfg_failed == 1) {
        DHCPS_LOG(DHCPS_DBG, "%s: Applying DHCP VLAN config to DP\n", fn);
        if (qk_dhcps_dp_call(QK_DHCPS_OP_VLAN, 0, QK_DPA_FLAG_IN, &dhcp_cfg_vlan, sizeof dhcp_cfg_vlan, nullptr) == 0)
            dhcp_vlan_cfg_failed = 0;
        else
            DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_SNOOP_VLAN_FAIL\n", fn);
    }
    if (dai_vlan_cfg_failed == 1) {
        DHCPS_LOG(DHCPS_DBG, "%s: Applying DAI VLAN config to DP\n", fn);
        if (qk_dhcps_dp_call(QK_DHCPS_OP_DAI_VLAN, 0, QK_DPA_FLAG_IN, &dai_cfg_vlan, sizeof dai_cfg_vlan, nullptr) == 0)
            dai_vlan_cfg_failed = 0;
        else
            DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_DAI_FAIL\n", fn);
    }
}
