// Port identity: the port information record, interface name, VM UUID,
// MAC address, the count of virtual ports and the multi-MAC capability.
#include <cstring>
#include <iterator>

#include <hsw/qk_ltl.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#include "agent/qk_dpa_ops.h"
#include "platform/qk_platform_tx.h"
#include "hostport/qk_nic_link.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_byteorder.h"

namespace {

void put8(uint8_t *b, uint32_t off, uint32_t v)
{
    b[off] = (uint8_t)v;
}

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
    uint8_t *b = static_cast<uint8_t *>(buf);
    memset(b, 0, QK_PORT_INFO_SIZE);
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    const qk_pg_port_info_t *sel = (key & QK_PORT_KEY_PRIV) ? &e->priv_info : &e->cp_info;
    bool resolved = !(key & QK_PORT_KEY_PRIV) && (key & QK_PORT_KEY_ACTUAL);
    uint8_t mode = qk_port_ld(e->mode);

    qk_put_le32(b, e->ltl);
    qk_put_le32(b + 4, ltl >= QK_LTL_FIRST_VETH && ltl <= QK_LTL_LAST_VETH ? e->veth_if_index : e->if_index);
    qk_put_le32(b + 8, qk_get_dv_port_id(ltl));
    qk_put_le32(b + 12, e->mtu);
    qk_put_le32(b + 16, e->pc_ltl);
    qk_put_le32(b + 20, e->profile_id);
    put8(b, 24, resolved ? mode : sel->port_mode);
    put8(b, 25, e->port_type);
    if (ltl <= 7 || qk_ltl_is_pc(ltl)) {
        put8(b, 26, e->port_state);
    } else {
        uint32_t st = 0;
        put8(b, 26, qk_resolve_get_port_link_state(key, &st, e) == QK_PT_RESOLVED && st == 1 ? 1 : 2);
    }
    put8(b, 27, resolved ? e->admin_state : sel->admin_state);
    static const uint8_t zero_mac[6] = {};
    if (e->err_disabled)
        put8(b, 28, e->err_disable_reason & 0xff);
    else
        put8(b, 28, memcmp(e->mac_addr, zero_mac, 6) == 0 ? 2 : 0);
    qk_put_le16(b + 30, e->unused_u16);
    uint32_t native = 0;
    qk_get_port_native_vlan(key, &native);
    qk_put_le16(b + 32, native);
    qk_put_le16(b + 34, e->pvlan_secondary_vlan);
    qk_put_le16(b + 36, e->pvlan_primary_vlan);
    qk_put_le32(b + 40, e->pvlan_type);
    if (const qk_bmp4096_t *pb = e->pvlan_secondary_bmp) {
        qk_put_le32(b + 44, pb->size);
        memcpy(b + 48, pb->bits, QK_BMP4096_BYTES);
    }
    if (mode == QK_PORT_MODE_TRUNK) {
        uint32_t present = 0;
        uint32_t bit = qk_get_trunk_cbl_state(ltl, qk_port_ld(e->native_vlan), &present);
        if (present)
            put8(b, 592, bit);
        else
            QK_PTBL_ERR("PORTTABLE_NO_CBL cbl trunk state is NULL. ltl %d\n", (int)ltl);
    } else {
        put8(b, 592, qk_port_ld(e->cbl_state));
    }
    put8(b, 595, e->lacp_state);
    qk_put_le16(b + 596, e->port_status);
    qk_put_le16(b + 598, e->port_status_reason);
    qk_put_le32(b + 600, e->sub_grp_id);
    qk_put_le32(b + 604, e->pinned_sub_grp_id);
    for (uint32_t i = 0; i < 32; i++)
        qk_put_le32(b + (608 + 4 * i), e->pinned_sgid_table[i]);
    qk_put_le32(b + 736, e->sub_grp_id3);
    qk_put_le32(b + 740, e->pc_ltl_used);
    qk_put_le32(b + 744, e->access_seg_id);
    qk_put_le32(b + 748, e->access_hw_bd);
    qk_put_le32(b + 752, e->seg_id);
    qk_put_le32(b + 756, e->l2lisp_if);
    qk_put_le32(b + 760, e->vmotion_if);
    qk_put_le32(b + 764, e->l3vnservice_if);
    qk_put_le16(b + 768, e->vzone_id);
    put8(b, 770, e->hw_iscsi);
    put8(b, 772, e->vzone_port_type);
    put8(b, 773, e->dhcps_flags);
    qk_put_le32(b + 776, e->vns_word);
    qk_put_le16(b + 780, e->vns_pp_word);
    put8(b, 782, e->org_enabled);
    put8(b, 783, e->arp_filter);
    put8(b, 784, e->bd_trunk);
    put8(b, 785, e->err_disable_event);
    put8(b, 786, e->uuid_incarnation);
    char *dev = reinterpret_cast<char *>(b + 787);
    if (const char *internal = qk_internal_dev_name(ltl)) {
        strncpy(dev, internal, 63);
    } else {
        void *pd = qk_port_ld(e->platform_device);
        if (qk_platform_get_dev_name(pd, dev, 64) != 0)
            memset(dev, 0, 64);
        dev[63] = 0;
        char *type = reinterpret_cast<char *>(b + 851);
        if (qk_platform_get_port_device_type(pd, type, 64) != 0)
            memset(type, 0, 64);
        type[63] = 0;
    }
    char *pg = reinterpret_cast<char *>(b + 915);
    qk_get_pg_name(ltl, pg, 81);
    pg[80] = 0;
    qk_put_le32(b + 1060, e->automac_learning_disable);
    qk_put_le32(b + 1064, e->uufb_override);
    qk_put_le32(b + 1068, e->apply_flags & 3);
    memcpy(b + 1072, e->dis_loop_cfg, 24);
    qk_put_le16(b + 1096, e->sgt);
    memcpy(b + 1100, e->ip_addr_cfg, 16);
    put8(b, 1116, e->multi_mac_capable);
    uint32_t encap_type = 0, encap_value = 0;
    if (qk_port_get_qwpa_encap_type(ltl, &encap_type) == 0 && qk_port_get_qwpa_encap_value(ltl, &encap_value) == 0) {
        qk_put_le32(b + 1128, encap_type);
        qk_put_le32(b + 1132, encap_value);
    }
    QK_PTBL_DBG("%s: ltl=%d portmode=%d porttype=%d retval=%d\n", __func__, (int)ltl, (int)b[24], (int)b[25], 0);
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
