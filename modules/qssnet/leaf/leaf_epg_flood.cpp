// Leaf-mode flood membership of endpoint groups: a port floods only inside
// its group, as a member of its bridge domain's flood list under the group's
// context, and the host stays joined to a VXLAN group's flood multicast
// group while a local port belongs to it. List changes hold the member
// lists' write lock.
#include "bridge/qk_bd.h"
#include "leaf/qk_leaf_epg.h"
#include "ltl/qk_pixmtable.h"
#include "leaf/qk_leaf.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_port_features.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "leaf/qk_leaf_log.h"

namespace {

constexpr uint32_t LTL_BITS = 0xffffff;

uint32_t epg_ctx(const qk_qwpa_epgnode_t *n)
{
    return n ? qk_epg_encapid(n->encap_type, n->encap_value) : 0;
}

// The flood multicast group the port is counted into: that of a VXLAN
// group, 0 for any other (a VLAN group's address is never joined).
uint32_t port_flood_group(uint32_t ltl)
{
    uint32_t type = 0, group = 0;
    if (qk_port_get_qwpa_encap_type(ltl, &type) != 0 || type != QK_EPG_ENCAP_VXLAN ||
        qk_port_get_qwpa_segment_group_ip(ltl, &group) != 0)
        return 0;
    return group;
}

// The flood list and context of a valid port as its entry and group say.
void port_flood_key(uint32_t ltl, const qk_port_entry_t *e, uint32_t *md, uint32_t *ctx)
{
    *md = QK_MD_FIRST_LTL + qk_pixm_vlan_to_valid_hwbd(qk_port_ld(e->native_vlan));
    *ctx = epg_ctx(qk_get_port_epg(ltl));
}

bool is_member(uint32_t md, uint32_t ltl, uint32_t ctx)
{
    qk_int32_list_t *l = qk_pixm_get_md_list(md, ctx);
    return l && qk_int32_list_find(l, ltl) == 1;
}

}  // namespace

uint32_t qk_pixm_vlan_to_valid_hwbd(uint32_t vlan)
{
    if (vlan < 1 || vlan > QK_BD_MAX_VLAN)
        return 0;
    uint16_t primary = __atomic_load_n(&qk_pvlan_table[vlan].primary, __ATOMIC_RELAXED);
    if (primary == 0 || primary >= QK_VLAN_TABLE_SIZE)
        primary = (uint16_t)vlan;
    uint32_t hwbd = __atomic_load_n(&qk_vlan_hwbd_table[primary], __ATOMIC_RELAXED);
    if (hwbd == 0 || hwbd >= QK_MAX_HWBDS || !qk_bd_get_valid_ptr(hwbd))
        return 0;
    return hwbd;
}

uint32_t qk_epg_flood_changed(const qk_qwpa_epgnode_t *old_node, const qk_qwpa_epgnode_t *new_node)
{
    if (old_node->seg_vlan != new_node->seg_vlan || old_node->encap_type != new_node->encap_type ||
        old_node->encap_value != new_node->encap_value)
        return 1;
    return new_node->encap_type == QK_EPG_ENCAP_VXLAN && old_node->group_ip != new_node->group_ip ? 1 : 0;
}

void qk_vovad_update_flooding(uint32_t ltl, const qk_qwpa_epgnode_t *node)
{
    if (!node)
        return;
    EPG_FLOOD_LOG(QKDEBUG_DEBUG, "%s ltl %d", __func__, (int)ltl);
    qk_pixm_write_lock(__func__, __LINE__);
    const qk_qwpa_epgnode_t *cur = qk_get_port_epg(ltl);
    if (!cur || qk_epg_flood_changed(cur, node)) {
        qk_vovad_remove_flooding_internal(ltl);
        if (cur)
            EPG_FLOOD_LOG(QKDEBUG_DEBUG, "%s removing prev flood entry ltl %u", __func__, ltl);
    }
    uint32_t hwbd = qk_pixm_vlan_to_valid_hwbd(node->seg_vlan);
    int res = qk_pixm_add_list_entry_internal(QK_MD_FIRST_LTL + hwbd, ltl, epg_ctx(node));
    if (res != 0) {
        EPG_FLOOD_LOG(QKDEBUG_DEBUG, "%s list-add res: %d for ltl %d, no gipo update", __func__, res, (int)ltl);
    } else if (node->encap_type == QK_EPG_ENCAP_VXLAN && node->group_ip != 0) {
        EPG_FLOOD_LOG(QKDEBUG_DEBUG, "%s ltl %d joining gipopm 0x%08x", __func__, (int)ltl, node->group_ip);
        qk_vovad_epp_igmp_operation(node->group_ip, 1);
    }
    if (qk_port_entry_t *e = ltl < QK_MD_FIRST_LTL ? qk_get_ltl_port_entry_valid(ltl) : nullptr) {
        const qk_bd *bd = hwbd ? qk_bd_get_valid_ptr(hwbd) : nullptr;
        qk_port_st(e->native_vlan, node->seg_vlan);
        qk_port_st(e->access_hw_bd, hwbd);
        qk_port_st(e->access_seg_id, bd ? bd->swbd : 0u);
    }
    qk_pixm_write_unlock(__func__, __LINE__);
}

void qk_vovad_remove_flooding(uint32_t ltl)
{
    qk_pixm_write_lock(__func__, __LINE__);
    qk_vovad_remove_flooding_internal(ltl);
    qk_pixm_write_unlock(__func__, __LINE__);
}

void qk_vovad_remove_flooding_internal(uint32_t ltl)
{
    EPG_FLOOD_LOG(QKDEBUG_DEBUG, "%s ltl %d", __func__, (int)ltl);
    qk_port_entry_t *e = ltl < QK_MD_FIRST_LTL ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        EPG_FLOOD_LOG(QKDEBUG_WARNING, "%s ltl %u not found", __func__, ltl);
        return;
    }
    uint32_t md = 0, ctx = 0;
    port_flood_key(ltl, e, &md, &ctx);
    bool removed = is_member(md, ltl, ctx);
    qk_pixm_del_list_entry_internal(md, ltl, ctx);
    if (removed && ctx != 0)
        qk_vovad_decrement_igmp_ref_count(ltl);
}

int qk_vovad_decrement_igmp_ref_count(uint32_t ltl)
{
    ltl &= LTL_BITS;
    if (ltl == 0 || ltl > QK_MD_FIRST_LTL)
        return -1;
    if (uint32_t group = port_flood_group(ltl))
        qk_vovad_epp_igmp_operation(group, -1);
    return 0;
}

int qk_vovad_decrement_igmp_ref_count_if_needed(uint32_t key)
{
    uint32_t ltl = key & LTL_BITS;
    if (ltl == 0 || ltl > QK_MD_FIRST_LTL)
        return -1;
    qk_port_entry_t *e = ltl < QK_MD_FIRST_LTL ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        EPG_FLOOD_LOG(QKDEBUG_WARNING, "%s ltl %u not found", __func__, ltl);
        return -1;
    }
    uint32_t md = 0, ctx = 0;
    port_flood_key(ltl, e, &md, &ctx);
    qk_pixm_write_lock(__func__, __LINE__);
    bool member = is_member(md, ltl, ctx);
    qk_pixm_write_unlock(__func__, __LINE__);
    if (!member)
        return -1;
    // The membership itself is removed with the port's bridge domains.
    if (uint32_t group = port_flood_group(ltl))
        qk_vovad_epp_igmp_operation(group, -1);
    return 0;
}
