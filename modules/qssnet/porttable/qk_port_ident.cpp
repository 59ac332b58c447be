// Port identity: the port information record, interface name, VM UUID,
// MAC address, the count of virtual ports and the multi-MAC capability.
#include <cstring>
#include <iterator>

#include <hsw/qk_ltl.h>
#include <hsw/qk_port_info.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#include "agent/qk_dpa_ops.h"
#include "platform/qk_platform_tx.h"
#include "hostport/qk_nic_link.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"

namespace {

// Names of the internal LTLs that have no host device.
const char *qk_internal_dev_name(uint32_t ltl)
{
    switch (ltl) {
    case 1: return "inband";
    case 2: return "aipc";
    case 3: return "span";
    case 5: return "inband port security";
    case 6: return "vns";
    case 16: return "arp";
    default: return nullptr;
    }
}

}  // namespace

uint32_t qk_get_port_info(uint32_t key, void *buf)
{
    if (!buf)
        return QK_PT_INVALID;
    qk_port_info_t *r = static_cast<qk_port_info_t *>(buf);
    memset(r, 0, sizeof *r);
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    const qk_pg_port_info_t *sel = (key & QK_PORT_KEY_PRIV) ? &e->priv_info : &e->cp_info;
    bool resolved = !(key & QK_PORT_KEY_PRIV) && (key & QK_PORT_KEY_ACTUAL);
    uint8_t mode = qk_port_ld(e->mode);

    r->ltl = e->ltl;
    r->if_index = ltl >= QK_LTL_FIRST_VETH && ltl <= QK_LTL_LAST_VETH ? e->veth_if_index : e->if_index;
    r->dv_port_id = qk_get_dv_port_id(ltl);
    r->mtu = e->mtu;
    r->pc_ltl = e->pc_ltl;
    r->profile_id = e->profile_id;
    r->mode = resolved ? mode : sel->port_mode;
    r->port_type = e->port_type;
    if (ltl <= 7 || qk_ltl_is_pc(ltl)) {
        r->link_state = e->port_state;
    } else {
        uint32_t st = 0;
        r->link_state = qk_resolve_get_port_link_state(key, &st, e) == QK_PT_RESOLVED && st == 1 ? 1 : 2;
    }
    r->admin_state = resolved ? e->admin_state : sel->admin_state;
    static const uint8_t zero_mac[6] = {};
    if (e->err_disabled)
        r->leaf_block_reason = e->err_disable_reason & 0xff;
    else
        r->leaf_block_reason = memcmp(e->mac_addr, zero_mac, 6) == 0 ? 2 : 0;
    r->unused_u16 = e->unused_u16;
    uint32_t native = 0;
    qk_get_port_native_vlan(key, &native);
    r->native_vlan = (uint16_t)native;
    r->pvlan_secondary_vlan = e->pvlan_secondary_vlan;
    r->pvlan_primary_vlan = e->pvlan_primary_vlan;
    r->pvlan_type = e->pvlan_type;
    if (const qk_bmp4096_t *pb = e->pvlan_secondary_bmp) {
        r->vlan_bmp_size = pb->size;
        memcpy(r->vlan_bmp, pb->bits, QK_BMP4096_BYTES);
    }
    if (mode == QK_PORT_MODE_TRUNK) {
        uint32_t present = 0;
        uint32_t bit = qk_get_trunk_cbl_state(ltl, qk_port_ld(e->native_vlan), &present);
        if (present)
            r->cbl_state = (uint8_t)bit;
        else
            QK_PTBL_ERR("PORTTABLE_NO_CBL cbl trunk state is NULL. ltl %d\n", (int)ltl);
    } else {
        r->cbl_state = qk_port_ld(e->cbl_state);
    }
    r->lacp_state = e->lacp_state;
    r->port_status = e->port_status;
    r->leaf_wait_code = e->port_status_reason;
    r->sub_grp_id = e->sub_grp_id;
    r->pinned_sub_grp_id = e->pinned_sub_grp_id;
    for (uint32_t i = 0; i < 32; i++)
        r->sgid_table[i] = e->pinned_sgid_table[i];
    r->sub_grp_id3 = e->sub_grp_id3;
    r->pc_ltl_used = e->pc_ltl_used;
    r->access_seg_id = e->access_seg_id;
    r->access_hw_bd = e->access_hw_bd;
    r->seg_id = e->seg_id;
    r->vxlan_if = e->l2lisp_if;
    r->vmotion_if = e->vmotion_if;
    r->l3vnservice_if = e->l3vnservice_if;
    r->vsd_id = e->vzone_id;
    r->hw_iscsi = e->hw_iscsi;
    r->vsd_port_type = e->vzone_port_type;
    r->dhcps_flags = e->dhcps_flags;
    r->vns_word = e->vns_word;
    r->svc_path = e->vns_pp_word;
    r->org_id = e->org_enabled;
    r->arp_filter = e->arp_filter;
    r->bd_trunk = e->bd_trunk;
    r->err_disable_event = e->err_disable_event;
    r->uuid_incarnation = e->uuid_incarnation;
    if (const char *internal = qk_internal_dev_name(ltl)) {
        strncpy(r->dev_name, internal, sizeof r->dev_name - 1);
    } else {
        void *pd = qk_port_ld(e->platform_device);
        if (qk_platform_get_dev_name(pd, r->dev_name, sizeof r->dev_name) != 0)
            memset(r->dev_name, 0, sizeof r->dev_name);
        r->dev_name[sizeof r->dev_name - 1] = 0;
        if (qk_platform_get_port_device_type(pd, r->dev_type, sizeof r->dev_type) != 0)
            memset(r->dev_type, 0, sizeof r->dev_type);
        r->dev_type[sizeof r->dev_type - 1] = 0;
    }
    qk_get_pg_name(ltl, r->pg_name, sizeof r->pg_name);
    r->pg_name[sizeof r->pg_name - 1] = 0;
    r->automac_learning_disable = e->automac_learning_disable;
    r->uufb_override = e->uufb_override;
    r->bpdu_guard = e->apply_flags & 3;
    memcpy(r->dis_loop_cfg, e->dis_loop_cfg, sizeof r->dis_loop_cfg);
    r->sgt = e->sgt;
    memcpy(r->ip_addr_cfg, e->ip_addr_cfg, sizeof r->ip_addr_cfg);
    r->multi_mac_capable = e->multi_mac_capable;
    uint32_t encap_type = 0, encap_value = 0;
    if (qk_port_get_qwpa_encap_type(ltl, &encap_type) == 0 && qk_port_get_qwpa_encap_value(ltl, &encap_value) == 0) {
        r->epg_encap_type = encap_type;
        r->epg_encap_value = encap_value;
    }
    QK_PTBL_DBG("%s: ltl=%d portmode=%d porttype=%d retval=%d\n", __func__, (int)ltl, (int)r->mode, (int)r->port_type,
                0);
    return QK_PT_OK;
}

uint32_t qk_get_port_info_from_ifname(uint32_t, void *buf)
{
    if (!buf)
        return QK_PT_INVALID;
    uint8_t *b = static_cast<uint8_t *>(buf);
    char want[64];
    memcpy(want, b + QK_PORT_INFO_DEV_NAME, 64);
    uint32_t ltl = 0xffffffffu, next = 0;
    while (qk_get_next_valid_port(ltl, &next) == QK_PT_OK) {
        ltl = next;
        QK_PTBL_DBG("Checking ltl %d\n", (int)ltl);
        qk_get_port_info(ltl, b);
        QK_PTBL_DBG("Checking ltl %d name \"%.64s\"\n", (int)ltl, (const char *)(b + QK_PORT_INFO_DEV_NAME));
        if (memcmp(b + QK_PORT_INFO_DEV_NAME, want, 64) == 0) {
            QK_PTBL_DBG("Found matching ltl %d\n", (int)ltl);
            return QK_PT_OK;
        }
    }
    return QK_PT_END;
}

uint32_t qk_set_port_ifname(uint32_t ltl, void *buf, uint32_t *length)
{
    if (!buf || !length || *length != sizeof(qk_port_entry_t::ifname))
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port entry for ltl %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    // All 16 bytes: a name of 16 characters has no terminator, so every print
    // of it is bounded.
    memcpy(e->ifname, buf, sizeof e->ifname);
    QK_PTBL_DBG("%s: Setting ifname (%.16s)\n", __func__, e->ifname);
    return QK_PT_OK;
}

uint32_t qk_set_port_vm_uuid(uint32_t ltl, void *buf, uint32_t *length)
{
    if (!buf || !length || *length != QK_VM_UUID_SIZE) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Bailing out cos of args\n", __func__);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port entry for ltl %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    char uuid[QK_VM_UUID_SIZE];
    memcpy(uuid, buf, QK_VM_UUID_SIZE);
    uuid[QK_VM_UUID_SIZE - 1] = 0;
    QK_PTBL_DBG("%s: LTL %d: Setting VM's UUID (%s), current inc %d, prev_uuid %.47s\n", __func__, (int)ltl, uuid,
                (int)e->uuid_incarnation, e->prev_vm_uuid);
    if (memcmp(uuid, e->prev_vm_uuid, QK_VM_UUID_SIZE) != 0)
        e->uuid_incarnation = (uint8_t)((e->uuid_incarnation + 1) % 4);
    memcpy(e->prev_vm_uuid, uuid, QK_VM_UUID_SIZE);
    memcpy(e->vm_uuid, uuid, QK_VM_UUID_SIZE);
    return QK_PT_OK;
}

uint32_t qk_get_port_vm_uuid(uint32_t ltl, void *buf, uint32_t *length)
{
    if (!buf || !length || *length != QK_VM_UUID_SIZE) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Bailing out cos of args\n", __func__);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port entry for ltl %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    size_t n = strnlen(e->vm_uuid, QK_VM_UUID_SIZE - 1);
    QK_PTBL_DBG("%s: LTL %d: getting VM's UUID (%.*s)(%zu)\n", __func__, (int)ltl, (int)n, e->vm_uuid, n);
    memcpy(buf, e->vm_uuid, n);
    static_cast<char *>(buf)[n] = 0;
    *length = (uint32_t)n;
    QK_PTBL_DBG("got vm uuid %s(%d)\n", static_cast<char *>(buf), (int)n);
    return QK_PT_OK;
}

uint32_t qk_get_num_virt_ports(uint32_t, void *buf)
{
    if (!buf) {
        QK_PTBL_DBG("%s: NULL Arg\n", __func__);
        return QK_PT_INVALID;
    }
    uint32_t n = 0;
    for (uint32_t ltl = QK_LTL_FIRST_VETH; ltl <= QK_LTL_LAST_VETH; ltl++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (e && e->port_type == QK_PORT_TYPE_VIRT && qk_port_ld(e->platform_device))
            n++;
    }
    memcpy(buf, &n, 4);
    QK_PTBL_DBG("%s: Returns nun_ports[%d]\n", __func__, (int)n);
    return QK_PT_OK;
}

uint32_t qk_multi_mac_set_interface(uint32_t ltl, void *buf)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: Cannot find port entry for ltl %d\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    if (!buf)
        return QK_PT_INVALID;
    uint32_t v;
    memcpy(&v, buf, 4);
    QK_PTBL_DBG("%s: Setting ltl %d's multi-mac capability to %d\n", __func__, (int)ltl, (int)(uint8_t)v);
    e->multi_mac_capable = (uint8_t)v;
    return QK_PT_OK;
}

uint32_t qk_multi_mac_get_interface(uint32_t ltl, void *buf)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: Cannot find port entry for ltl %d\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    if (!buf)
        return QK_PT_INVALID;
    uint32_t v = e->multi_mac_capable;
    memcpy(buf, &v, 4);
    return QK_PT_OK;
}

namespace {

uint32_t qk_pt_set_mac(uint32_t ltl, void *buf, uint32_t *length)
{
    return qk_set_port_mac_addr(ltl, static_cast<const uint8_t *>(buf), length);
}
uint32_t qk_pt_get_mac(uint32_t ltl, void *buf, uint32_t *length)
{
    return qk_get_port_mac_addr(ltl, static_cast<uint8_t *>(buf), length);
}

#define OP_B(op, name, fn, size) {op, #name, nullptr, fn, nullptr, nullptr, size, 0}
#define OP_C(op, name, fn, size) {op, #name, nullptr, nullptr, fn, nullptr, size, 0}

const qk_dpa_op_impl qk_port_ident_op_rows[] = {
    OP_B(44, qk_get_port_info, qk_get_port_info, QK_PORT_INFO_SIZE),
    OP_C(67, qk_set_port_mac_addr, qk_pt_set_mac, 6),
    OP_C(68, qk_get_port_mac_addr, qk_pt_get_mac, 6),
    OP_B(268, qk_get_port_info_from_ifname, qk_get_port_info_from_ifname, QK_PORT_INFO_SIZE),
    OP_C(527, qk_set_port_ifname, qk_set_port_ifname, 0),
    OP_C(577, qk_set_port_vm_uuid, qk_set_port_vm_uuid, 0),
    OP_B(648, qk_get_num_virt_ports, qk_get_num_virt_ports, 4),
    OP_B(748, qk_multi_mac_set_interface, qk_multi_mac_set_interface, 4),
    OP_B(752, qk_multi_mac_get_interface, qk_multi_mac_get_interface, 4),
    OP_C(965, qk_get_port_vm_uuid, qk_get_port_vm_uuid, 0),
};

}  // namespace

uint32_t qk_port_ident_op_rows_init(void)
{
    return qk_dpa_op_register(qk_port_ident_op_rows, std::size(qk_port_ident_op_rows)) == 0 ? 0 : 1;
}

void qk_port_ident_op_rows_exit(void)
{
    qk_dpa_op_unregister(qk_port_ident_op_rows, std::size(qk_port_ident_op_rows));
}
