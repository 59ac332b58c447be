// The port walk and the port-info record of the port listings.
#include "qk_cmd_port_info.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "qk_byteorder.h"

namespace {
constexpr uint16_t QK_OP_GET_NEXT_VALID_PORT = 25;
constexpr uint16_t QK_OP_GET_PORT_INFO = 44;
}  // namespace

void qk_port_info_decode(const uint8_t *b, qk_cmd_port_info_t *p)
{
    qk_port_info_t r;
    memcpy(&r, b, sizeof r);
    p->ltl = r.ltl;
    p->if_index = r.if_index;
    p->dv_port_id = r.dv_port_id;
    p->pc_ltl = r.pc_ltl;
    p->mode = r.mode;
    p->type = r.port_type;
    p->link_state = r.link_state;
    p->admin_state = r.admin_state;
    p->leaf_block_reason = r.leaf_block_reason;
    p->native_vlan = r.native_vlan;
    p->pvlan_secondary = r.pvlan_secondary_vlan;
    p->pvlan_primary = r.pvlan_primary_vlan;
    p->pvlan_type = r.pvlan_type;
    p->vlan_size = r.vlan_bmp_size;
    memcpy(p->vlan_bits, r.vlan_bmp, sizeof p->vlan_bits);
    p->cbl_state = r.cbl_state;
    p->leaf_wait_code = r.leaf_wait_code;
    p->sub_grp_id = r.sub_grp_id;
    p->pinned_sub_grp_id = r.pinned_sub_grp_id;
    p->cpm_sgid = r.sgid_table[0];
    p->pinned_pc_ltl = r.pc_ltl_used;
    p->access_hw_bd = r.access_hw_bd;
    p->vxlan_if = r.vxlan_if;
    p->vmotion_if = r.vmotion_if;
    p->l3vnservice_if = r.l3vnservice_if;
    p->svc_path = r.svc_path;
    p->org_id = r.org_id;
    p->err_disable_event = r.err_disable_event;
    memcpy(p->dev_name, r.dev_name, QK_PORT_DEV_NAME_SIZE);
    p->dev_name[QK_PORT_DEV_NAME_SIZE] = '\0';
    memcpy(p->dev_type, r.dev_type, QK_PORT_DEV_NAME_SIZE);
    p->dev_type[QK_PORT_DEV_NAME_SIZE] = '\0';
    memcpy(p->pg_name, r.pg_name, QK_PORT_PG_NAME_SIZE);
    p->pg_name[QK_PORT_PG_NAME_SIZE] = '\0';
    p->epg_encap = r.epg_encap_type;
    p->seg_id = r.seg_id;
    p->bd_trunk = r.bd_trunk;
    p->epg_vnid = r.epg_encap_value;
}

uint32_t qk_port_call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, flags, buf, len, &count);
}

bool qk_port_next(int32_t prev, uint32_t *next)
{
    return qk_port_call(QK_OP_GET_NEXT_VALID_PORT, (uint32_t)prev, QK_DPA_FLAG_OUT, next, sizeof *next) == 0;
}

bool qk_port_fetch(uint32_t ltl, uint32_t copy, qk_cmd_port_info_t *info)
{
    uint8_t raw[QK_PORT_INFO_SIZE] = {};
    if (qk_port_call(QK_OP_GET_PORT_INFO, ltl | copy, QK_DPA_FLAG_OUT, raw, sizeof raw) != 0)
        return false;
    qk_port_info_decode(raw, info);
    return true;
}

bool qk_port_is_channel(uint32_t ltl) { return ltl >= QK_PORT_CHANNEL_FIRST && ltl <= QK_PORT_CHANNEL_LAST; }

// A virtual port nothing ever configured.
bool qk_port_is_idle(const qk_cmd_port_info_t *p)
{
    return !qk_port_is_channel(p->ltl) && p->native_vlan == 1 && p->mode == 0 && p->type == QK_PORT_TYPE_VIRT &&
           p->admin_state != QK_PORT_STATE_UP && p->link_state != QK_PORT_STATE_UP && p->pc_ltl == 0 &&
           p->cbl_state == 0 && p->dev_name[0] == '\0';
}

