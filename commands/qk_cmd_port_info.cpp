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
    p->ltl = qk_get_le32(b);
    p->if_index = qk_get_le32(b + 4);
    p->dv_port_id = qk_get_le32(b + 8);
    p->pc_ltl = qk_get_le32(b + 16);
    p->mode = b[24];
    p->type = b[25];
    p->link_state = b[26];
    p->admin_state = b[27];
    p->leaf_block_reason = b[28];
    p->native_vlan = qk_get_le16(b + 32);
    p->pvlan_secondary = qk_get_le16(b + 34);
    p->pvlan_primary = qk_get_le16(b + 36);
    p->pvlan_type = qk_get_le32(b + 40);
    p->vlan_size = qk_get_le32(b + 44);
    memcpy(p->vlan_bits, b + 48, sizeof p->vlan_bits);
    p->cbl_state = b[592];
    p->leaf_wait_code = qk_get_le16(b + 598);
    p->sub_grp_id = qk_get_le32(b + 600);
    p->pinned_sub_grp_id = qk_get_le32(b + 604);
    p->cpm_sgid = qk_get_le32(b + 608);
    p->pinned_pc_ltl = qk_get_le32(b + 740);
    p->access_hw_bd = qk_get_le32(b + 748);
    p->vxlan_if = qk_get_le32(b + 756);
    p->vmotion_if = qk_get_le32(b + 760);
    p->l3vnservice_if = qk_get_le32(b + 764);
    p->svc_path = qk_get_le16(b + 780);
    p->org_id = b[782];
    p->err_disable_event = b[785];
    memcpy(p->dev_name, b + 787, QK_PORT_DEV_NAME_SIZE);
    p->dev_name[QK_PORT_DEV_NAME_SIZE] = '\0';
    memcpy(p->dev_type, b + 851, QK_PORT_DEV_NAME_SIZE);
    p->dev_type[QK_PORT_DEV_NAME_SIZE] = '\0';
    memcpy(p->pg_name, b + 915, QK_PORT_PG_NAME_SIZE);
    p->pg_name[QK_PORT_PG_NAME_SIZE] = '\0';
    p->epg_encap = qk_get_le32(b + 1128);
    p->seg_id = qk_get_le32(b + 752);
    p->bd_trunk = b[784];
    p->epg_vnid = qk_get_le32(b + 1132);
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

