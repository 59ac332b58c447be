// The fabric's gateway MAC and VDP VLAN set: the configuration object of
// access point 796 and the supervisor's VFF_SET_CONFIG message.
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "vff_cfg.h"
#include "dpa_call.h"
#include "codec/hsw_agents_msg_api.h"
#include "codec/hsw_agents_switch_msgs.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "codec/tlvu.h"
#include "codec/xlate_items_msgs.h"

namespace {

// Programs the fabric's gateway MAC into the data path from two sources, a configuration object
// and a supervisor message, and takes the VDP VLAN set from the object alone. Both handlers decode
// their TLV into a heap structure, set or clear the MAC by a flag bit, then free the structure.
// The flag is 0x02 in the object but 0x01 in the message, so the two constants are not
// interchangeable. The VLAN set lives in the global vdp_vlans, which the push to the data path
// reads.
constexpr uint32_t VFF_GW_CONFIGURED = 0x02, VFF_MSG_CONFIGURED = 0x01;

// Sends at most 16 bytes, from a zeroed local copy rather than the caller's record: a length of 6
// sends 6 bytes, a length of 40 sends the first 16.
void set_gw_mac(const void *rec, uint32_t len)
{
    uint8_t copy[16] = {};
    memcpy(copy, rec, len < sizeof copy ? len : sizeof copy);
    qk_l2_call_in_counted(L2_OP_SET_ORLEN_GW_MAC, 0, copy, len < sizeof copy ? len : (uint32_t)sizeof copy);
}

void clear_gw_mac(void) { qk_dpa_call_indirect1(L2_OP_CLEAR_ORLEN_GW_MAC, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr); }

}  // namespace

int qk_parse_vff_config(const void *data, uint32_t len, cdm_od_op_t *, qk_cfg_holder *holder)
{
    L2_LOG(QKDEBUG_DEBUG, "%s: enter, tlv_len %d\n", __func__, (int)len);
    if (holder)
        holder->cfg_type = 0;
    int size = vff_global_cfg_data_get_struct_sz(data, (int)len);
    if (size <= 0) {
        L2_LOG(QKDEBUG_ERROR, "VFF_CDM_PARSE_INTERNAL_ERROR %s: error in getting struct size-%d\n", __func__, size);
        return 1;
    }
    vff_global_cfg_data_t *cfg = nullptr;
    int rc = vff_global_cfg_data_to_struct(&cfg, data, (int)len, 0);
    // A failed decode may still leave a structure behind, so it is freed when present.
    if (rc != 0 || !cfg) {
        L2_LOG(QKDEBUG_ERROR, "VFF_CDM_PARSE_INTERNAL_ERROR %s: error in unTLVizing cfg - %d\n", __func__, rc);
        if (cfg)
            tlvu_free(cfg);
        return 1;
    }
    static_assert(sizeof cfg->vdp_vlans == sizeof(qk_vdp_vlan_set_t));
    // The comparison spans all 516 bytes, size word included; an unchanged set causes neither a
    // VDP restart nor a push.
    if (memcmp(cfg->vdp_vlans, &vdp_vlans, sizeof vdp_vlans) != 0) {
        // The global is replaced before the two calls: the restart gets the previous set as its
        // argument, and the push sends whatever vdp_vlans holds at that moment.
        qk_vdp_vlan_set_t old = vdp_vlans;
        memcpy(&vdp_vlans, cfg->vdp_vlans, sizeof vdp_vlans);
        qk_vdp_restart_on_eligible_vlans(&old);
        qk_l2_push_vdp_vlans();
        L2_LOG(QKDEBUG_DEBUG, "%s: vdp_vlans bitmap updated.\n", __func__);
    }
    const uint8_t *m = cfg->gw_mac;
    L2_LOG(QKDEBUG_DEBUG, "%s: cfg request unTLVized\n", __func__);
    L2_LOG(QKDEBUG_DEBUG, "%s: mac %2x%2x.%2x%2x.%2x%2x is%sconfigured.\n", __func__, m[0], m[1], m[2], m[3], m[4],
           m[5], (cfg->flags & VFF_GW_CONFIGURED) ? " " : " De-");
    L2_LOG(QKDEBUG_DEBUG, "qk_parse_vff_config: VDP Vlans ->");
    for (uint32_t vlan = 1; vlan <= 4094; vlan++)
        if (qk_vdp_is_enabled_on_vlan(vlan))
            L2_LOG(QKDEBUG_DEBUG, "%d ", (int)vlan);
    L2_LOG(QKDEBUG_DEBUG, "\n");
    // Unlike the VLAN set, the MAC is set or cleared on each successful parse, changed or not.
    if (cfg->flags & VFF_GW_CONFIGURED)
        set_gw_mac(cfg->gw_mac, 6);
    else
        clear_gw_mac();
    tlvu_free(cfg);
    return 0;
}

int qk_l2_agent_set_vff_config(qk_hzq_req_t *req, uint32_t opcode, void *, uint32_t length)
{
    L2_LOG(QKDEBUG_DEBUG, "qk_l2_agent_set_vff_config(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != HZQ_OPC_VFF_SET_CONFIG) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_OPCODE not HZQ_OPC_VFF_SET_CONFIG %d\n", (int)opcode);
        return -1;
    }
    hsw_agents_vff_config_data_t *rec = nullptr;
    int32_t size = 0;
    if (hsw_agents_parse_vff_config_data(req, &size, &rec) != 0) {
        L2_LOG(QKDEBUG_ERROR, "VFF_SET_CONFIG_TLV_ERR %s Failed to get struct from TLV\n", __func__);
        if (rec)
            tlvu_free(rec);
        return 1;
    }
    if (!rec) {
        L2_LOG(QKDEBUG_ERROR, "VFF_SET_CONFIG_TLV_ERR %s Failed to get struct from TLV, NUL req\n", __func__);
        return 1;
    }
    const uint8_t *m = rec->mac;
    L2_LOG(QKDEBUG_DEBUG, "qk_l2_agent_set_vff_config: mac %2x%2x.%2x%2x.%2x%2x is%sconfigured.\n", m[0], m[1], m[2],
           m[3], m[4], m[5], (rec->flags & VFF_MSG_CONFIGURED) ? " " : " De-");
    // The decoded record goes in from its first byte with its full size, so the limit in
    // set_gw_mac decides how much is sent.
    if (rec->flags & VFF_MSG_CONFIGURED)
        set_gw_mac(rec, (uint32_t)size);
    else
        clear_gw_mac();
    tlvu_free(rec);
    return 0;
}
