// Copy functions of the mode, VLAN, private-VLAN, segment and service
// attributes: the value of the download record into a stored entry's value
// block, or the attribute's default when the record deletes it. The owned
// sets and the mapping table live on the data-path heap; a VLAN set's size
// word is the set's own, whatever the record carries.
#include <cstring>

#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_attr.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "qk_heap.h"

namespace {

// The trace lines of one owned slot, each taking the calling copy function's name as its single
// argument. Only del may be null, as the private-VLAN mapping passes it; freeing and alloc are
// used without a test and must be set.
struct qk_cfg_owned_msgs {
    const char *del, *freeing, *alloc;
};

// An owned set or table: freed on delete, else allocated on first use and
// overwritten in place.
int32_t qk_cfg_copy_owned(void **slot, const void *src, uint32_t size, bool del, const qk_cfg_owned_msgs &m,
                          const char *function)
{
    // A delete does not read src. Deleting twice gives the same result as deleting once: the first
    // call frees the block and nulls the slot, the second finds it null and returns 0.
    if (del) {
        if (m.del)
            QK_CFG_DBG(m.del, function);
        if (!*slot)
            return 0;
        QK_CFG_DBG(m.freeing, function);
        qk_heap_free(qk_datapath_heap, *slot);
        *slot = nullptr;
        return 0;
    }
    // A block is allocated only while the slot is null, so later downloads overwrite the same
    // block at the same address. An existing block is neither measured nor grown, so every call
    // for one slot has to pass the same size.
    if (!*slot) {
        QK_CFG_DBG(m.alloc, function);
        void *block = qk_heap_alloc_internal(qk_datapath_heap, size, function, __LINE__);
        // The slot is still null at this point, so a failed allocation leaves the entry without a
        // set rather than with an unfilled one.
        if (!block) {
            QK_CFG_ERR("%s: alloc failed.\n", function);
            return -1;
        }
        memset(block, 0, size);
        *slot = block;
    }
    memcpy(*slot, src, size);
    return 0;
}

// A VLAN set from the record: its bits, under the set's own size word.
int32_t qk_cfg_copy_vlan_set(bmp4096 **slot, const uint8_t *src, bool del, const qk_cfg_owned_msgs &m,
                             const char *function)
{
    // A bmp4096 ** does not convert to void **, hence the local pointer. It has to be written back
    // after the call whatever the result, because a delete nulls it and a first use fills it in.
    void *p = *slot;
    int32_t r = qk_cfg_copy_owned(&p, src, sizeof(bmp4096), del, m, function);
    *slot = static_cast<bmp4096 *>(p);
    // The copy has just brought the record's size word along with the bits, so the set's own size
    // can only be written after it. After a delete the slot is null and there is nothing to
    // correct.
    if (r == 0 && *slot)
        (*slot)->size = sizeof((*slot)->bits);
    return r;
}

// Shared by the trunk's allowed set and the private-VLAN trunk's allowed set; the function name
// passed along tells their traces apart.
const qk_cfg_owned_msgs qk_cfg_allowed_msgs = {"%s: allowed vlans delete\n", "%s:Freeing allowed vlans\n",
                                               "%s: allocating allowed vlans\n"};

}  // namespace

// One attribute governs two fields. They are set or reset together, so that a port falling back to
// access mode does not keep a private-VLAN mode from its earlier configuration.
int32_t qk_dp_copy_port_mode(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: port_mode %d\n", __func__, cfg->port_mode);
    if (qk_cfg_deleted(cfg, QK_CFG_ATTR_PORT_MODE)) {
        QK_CFG_DBG("%s: setting port_mode to default\n", __func__);
        vals->port_mode = QK_PORT_MODE_ACCESS;
        vals->pvlan_port_mode = 0;
    } else {
        vals->port_mode = cfg->port_mode;
        vals->pvlan_port_mode = cfg->pvlan_port_mode;
    }
    return 0;
}

int32_t qk_dp_copy_access_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: access_vlan %d\n", __func__, cfg->access_vlan);
    // An add carrying 20 stores 20; a delete stores VLAN 1 whatever number the record holds. Both
    // native VLANs below fall back to 1 in the same way.
    vals->access_vlan = qk_cfg_deleted(cfg, QK_CFG_ATTR_ACCESS_VLAN) ? 1 : cfg->access_vlan;
    return 0;
}

int32_t qk_dp_copy_native_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: native_vlan %d\n", __func__, cfg->native_vlan);
    vals->native_vlan = qk_cfg_deleted(cfg, QK_CFG_ATTR_NATIVE_VLAN) ? 1 : cfg->native_vlan;
    return 0;
}

int32_t qk_dp_copy_access_vxlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: vxlan_swbd %d\n", __func__, cfg->vxlan_swbd);
    // The segment falls back to 0, unlike the access and native VLANs, which fall back to 1.
    vals->vxlan_swbd = qk_cfg_deleted(cfg, QK_CFG_ATTR_ACCESS_VXLAN) ? 0 : cfg->vxlan_swbd;
    return 0;
}

int32_t qk_dp_copy_pvlan_host_assoc(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: primary_vlan %d secondary_vlan %d\n", __func__, cfg->primary_vlan, cfg->secondary_vlan);
    // Asked once for both halves, so the primary and secondary VLAN are always taken from the
    // record together or zeroed together.
    bool del = qk_cfg_deleted(cfg, QK_CFG_ATTR_PVLAN_HOST_ASSOC);
    vals->primary_vlan = del ? 0 : cfg->primary_vlan;
    vals->secondary_vlan = del ? 0 : cfg->secondary_vlan;
    return 0;
}

int32_t qk_dp_copy_pvlan_native_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: native_vlan %d\n", __func__, cfg->pvlan_native_vlan);
    vals->pvlan_native_vlan = qk_cfg_deleted(cfg, QK_CFG_ATTR_PVLAN_NATIVE_VLAN) ? 1 : cfg->pvlan_native_vlan;
    return 0;
}

// The entry owns the set behind allowed_vlans. The result is -1 when the arguments are refused or
// the set cannot be allocated, else 0.
int32_t qk_dp_copy_allowed_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s:\n", __func__);
    return qk_cfg_copy_vlan_set(&vals->allowed_vlans, cfg->allowed_vlans, qk_cfg_deleted(cfg, QK_CFG_ATTR_ALLOWED_VLAN),
                                qk_cfg_allowed_msgs, __func__);
}

// The private-VLAN trunk's allowed set is kept apart from the promiscuous
// secondaries of attribute 11: deleting one does not free the other's.
int32_t qk_dp_copy_pvlan_trunk_allowed_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s:\n", __func__);
    // The record has one field, pvlan_bitmap, that feeds both this attribute and the private-VLAN
    // mapping; only the destination in the entry differs.
    return qk_cfg_copy_vlan_set(&vals->pvlan_trunk_allowed_vlans, cfg->pvlan_bitmap,
                                qk_cfg_deleted(cfg, QK_CFG_ATTR_PVLAN_TRUNK_ALLOWED_VLAN), qk_cfg_allowed_msgs,
                                __func__);
}

int32_t qk_dp_copy_pvlan_trunk_mapping(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s:\n", __func__);
    static const qk_cfg_owned_msgs m = {"%s: PVLAN mappings delete\n", "%s:Freeing promis trunk table\n",
                                        "%s: allocating  promis trunk table\n"};
    void *p = vals->pvlan_promis_trunk_table;
    // The size is that of the array inside the record. The entry's member is only a pointer, and
    // its sizeof would copy no more than a pointer's width of the table.
    int32_t r = qk_cfg_copy_owned(&p, cfg->pvlan_promis_trunk_table, sizeof cfg->pvlan_promis_trunk_table,
                                  qk_cfg_deleted(cfg, QK_CFG_ATTR_PVLAN_TRUNK_MAPPING), m, __func__);
    vals->pvlan_promis_trunk_table = static_cast<uint16_t *>(p);
    return r;
}

int32_t qk_dp_copy_pvlan_mapping(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    bool del = qk_cfg_deleted(cfg, QK_CFG_ATTR_PVLAN_MAPPING);
    // The host association writes this same field, so whichever of the two attributes is copied
    // last decides the primary VLAN, and a delete of either one zeroes it.
    vals->primary_vlan = del ? 0 : cfg->primary_vlan;
    static const qk_cfg_owned_msgs m = {nullptr, "%s:Freeing pvlan_bitmap vlans\n",
                                        "%s: allocating pvlan_bitmap vlans\n"};
    return qk_cfg_copy_vlan_set(&vals->pvlan_bitmap, cfg->pvlan_bitmap, del, m, __func__);
}

int32_t qk_dp_copy_vsn(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: vsn_enabled %d\n", __func__, cfg->vsn_enabled);
    vals->vsn_enabled = qk_cfg_deleted(cfg, QK_CFG_ATTR_VSN) ? 0 : cfg->vsn_enabled;
    return 0;
}

// Applying takes nothing from its arguments: it traces the call and returns 0, and the set stays
// as the copy function left it.
int32_t qk_dp_apply_allowed_vlan(qk_port_entry_t *, qk_intf_cfg_t *, qk_intf_cfg_t *)
{
    QK_CFG_DBG("%s:\n", __func__);
    return 0;
}

int32_t qk_dp_apply_pvlan_trunk_allowed_vlan(qk_port_entry_t *, qk_intf_cfg_t *, qk_intf_cfg_t *)
{
    QK_CFG_DBG("%s:\n", __func__);
    return 0;
}
