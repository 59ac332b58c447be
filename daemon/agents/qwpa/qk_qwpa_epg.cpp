// The EPG record of a profile: its table id and EPP DN, the local VLAN of
// its segment and its switching, flooding and encapsulation, handed to the
// data path in one call.
#include "agents/qwpa/qk_qwpa_epg.h"

#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "dpa_call.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_dom.h"

// Fills one request from the profile and hands it to the data path, which gets nothing at all when
// the bridge domain's segment has no local VLAN. The callers' encapsulation must already be parsed
// into p->cfg, because no spec is consulted here. The group address goes out as stored, already in
// network order.
int qk_qwpa_send_epg_to_dp(qk_profile_cfg *p)
{
    const char *fn = "qk_qwpa_send_epg_to_dp";
    if (!p) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: att_prof is NULL\n", fn);
        return 2;
    }
    qk_qwpa_epg_req_t req;
    // Zeroing also clears the reserved bytes, and leaves vnid and the group address at 0 for an
    // encapsulation type that is neither 1 nor 2.
    memset(&req, 0, sizeof req);
    req.tableid = p->cfg.useg_table_id;
    // Copies a fixed 511 bytes, whatever the DN's length; the last byte keeps its zero, so the DN
    // stays terminated.
    memcpy(req.eppdn, p->eppdn, sizeof req.eppdn - 1);
    qk_cfg_item_ref ref = {QK_CFG_ACCESS_VLAN, 1, p};
    int vlan = qk_qwpa_get_local_vlan(p->cfg.epp_seg_id, &ref);
    if (vlan == -1) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: qk_qwpa_get_local_vlan failed to return valid vlan\n", fn);
        return 1;
    }
    qk_qwpa_epg_data_t &d = req.data;
    d.inter_vlan = (uint16_t)vlan;
    d.switch_mode = p->cfg.epp_sw_mode;
    d.epp_unk_flood = p->cfg.epp_unk_ucast;
    d.epp_arp_flood = p->cfg.epp_arp_flood;
    d.encap_type = p->cfg.epp_encap_type;
    // Type 1 keeps the low 16 bits, so 0x10064 would go out as 100; type 2 sends all 32 bits.
    if (d.encap_type == 1) {
        d.vnid = (uint16_t)p->cfg.epp_encap_val;
    } else if (d.encap_type == 2) {
        d.vnid = p->cfg.epp_encap_val;
        d.segment_group_ip = p->cfg.epp_encap_grp;
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: EPG content\n", fn);
    QWPA_LOG(QKDEBUG_DEBUG, "  eppdn: %s\n", req.eppdn);
    QWPA_LOG(QKDEBUG_DEBUG, "  tableid: %llu\n", (unsigned long long)req.tableid);
    QWPA_LOG(QKDEBUG_DEBUG, "  inter_vlan: %d\n", (int)d.inter_vlan);
    QWPA_LOG(QKDEBUG_DEBUG, "  switch_mode: %d\n", (int)d.switch_mode);
    QWPA_LOG(QKDEBUG_DEBUG, "  epp_unk_flood: %d\n", (int)d.epp_unk_flood);
    QWPA_LOG(QKDEBUG_DEBUG, "  epp_arp_flood: %d\n", (int)d.epp_arp_flood);
    QWPA_LOG(QKDEBUG_DEBUG, "  encap_type: %d\n", (int)d.encap_type);
    QWPA_LOG(QKDEBUG_DEBUG, "  vnid: %d\n", (int)d.vnid);
    QWPA_LOG(QKDEBUG_DEBUG, "  segment_group_ip: 0x%x\n", d.segment_group_ip);
    uint32_t one = 1;
    if (qk_dpa_call_indirect1(QK_OP_USEG_PROGRAM_EPG, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &req,
                              sizeof req, &one) != QK_DPA_STATUS_OK) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Unable to send epg data to datapath\n", fn);
        return 1;
    }
    return 0;
}
