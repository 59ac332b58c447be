// DHCP snooping and ARP inspection switched per VLAN (two generations of
// operations), their getters, and the removal of the whole feature.
#include <cstring>

#include "bridge/qk_bd.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "platform/qk_platform_vmk.h"

namespace {

enum fn_kind { SNOOP, DAI };

uint8_t &vlan_byte(fn_kind k, uint32_t v)
{
    qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    return k == SNOOP ? vt->dhcp_vlan[v] : vt->dai_vlan[v].enable;
}

bool has_domain(uint32_t v)
{
    const uint16_t hwbd = v < 4096 ? qk_dhcps_vlan_bd((uint16_t)v) : 0;
    return hwbd != 0 && qk_bd_get_valid_ptr(hwbd) != nullptr;
}

// How an operation names the VLANs it switches: ops 320 and 323 the VLANs
// without a domain, ops 424 and 425 each VLAN switched in its domain.
struct vlan_op {
    const char *fn;
    bool by_action;
};

const char *const NO_DOMAIN = "%s : qk_bd_t invalid for vlan %u\n";

// The config lock is held for writing.
bool enable_vlan(fn_kind k, uint32_t v, const vlan_op &op)
{
    if (!has_domain(v)) {
        if (!op.by_action)
            DHCPS_CFG_LOG(QKDEBUG_DEBUG, NO_DOMAIN, op.fn, v);
        return false;
    }
    if (op.by_action)
        DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s Enabling vlan %d\n", op.fn, (int)v);
    vlan_byte(k, v) = 1;
    qk_dhcps_vlan_stage_refresh(v);
    return true;
}

// unlock_for_delete: the lock is released around the binding deletion.
void disable_vlan(fn_kind k, uint32_t v, bool unlock_for_delete, const vlan_op &op)
{
    vlan_byte(k, v) = 0;
    if (k == SNOOP) {
        if (unlock_for_delete)
            qk_write_unlock(&qk_dhcps_config_lock);
        qk_dhcps_delete_vlan_bes(&qk_dhcp_bt, v, 0);
        if (unlock_for_delete)
            qk_write_lock(&qk_dhcps_config_lock);
    }
    const bool domain = qk_dhcps_vlan_stage_refresh(v);
    if (!op.by_action && !domain)
        DHCPS_CFG_LOG(QKDEBUG_DEBUG, NO_DOMAIN, op.fn, v);
    else if (op.by_action && domain)
        DHCPS_CFG_LOG(QKDEBUG_DEBUG, k == SNOOP ? "%s Disabling vlan %d\n" : "%s: Disabling vlan %d\n", op.fn,
                      (int)v);
}

uint32_t two_bitmaps(fn_kind k, void *buf, const char *fn)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Null pointer passed\n", fn);
        return QK_DHCPS_FAIL;
    }
    qk_dhcp_snoop_cfg_vlan_t r;
    memcpy(&r, buf, sizeof r);
    if (r.enable.size != QK_BMP4096_BYTES || r.disable.size != QK_BMP4096_BYTES) {
        qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__, fn);
        return QK_DHCPS_FAIL;
    }
    uint32_t on = 0, off = 0;
    for (uint32_t v = 0; v < 4096; v++) {
        on += qk_bmp_test(&r.enable, v);
        off += qk_bmp_test(&r.disable, v);
    }
    DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s: num_enable_vlans  %d num_disable_vlans %d\n", fn, (int)on, (int)off);
    const vlan_op op{fn, false};
    qk_write_lock(&qk_dhcps_config_lock);
    for (uint32_t v = 0; v < 4096; v++)
        if (qk_bmp_test(&r.enable, v))
            enable_vlan(k, v, op);
    for (uint32_t v = 0; v < 4096; v++)
        if (qk_bmp_test(&r.disable, v))
            disable_vlan(k, v, false, op);
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

uint32_t with_action(fn_kind k, void *buf, const char *fn)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "%s: DHCPS_NULL_POINTER\n", fn);
        return QK_DHCPS_FAIL;
    }
    qk_dhcp_snoop_cfg_vlan_new_t r;
    memcpy(&r, buf, sizeof r);
    if (r.vlans.size != QK_BMP4096_BYTES) {
        qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__, fn);
        return QK_DHCPS_FAIL;
    }
    uint32_t n = 0;
    for (uint32_t v = 0; v < 4096; v++)
        n += qk_bmp_test(&r.vlans, v);
    DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s: action %d, vlans %d\n", fn, (int)r.action, (int)n);
    uint32_t result = 0;
    const bool unlock = k == SNOOP;
    const vlan_op op{fn, true};
    qk_write_lock(&qk_dhcps_config_lock);
    if ((r.action == 0 || r.action == 2) && n) {
        uint32_t done = 0;
        for (uint32_t v = 0; v < 4096; v++)
            if (qk_bmp_test(&r.vlans, v) && enable_vlan(k, v, op))
                done++;
        if (done < n) {
            DHCPS_CFG_LOG(QKDEBUG_ERROR, "%s: failed to add %d VLANs (added %d VLANs)\n", fn, (int)n, (int)done);
            result = QK_DHCPS_FAIL;
        }
    }
    if (r.action == 1 && n) {
        for (uint32_t v = 0; v < 4096; v++)
            if (qk_bmp_test(&r.vlans, v))
                disable_vlan(k, v, unlock, op);
    }
    if (r.action == 2) {
        for (uint32_t v = 0; v < 4096; v++)
            if (!qk_bmp_test(&r.vlans, v))
                disable_vlan(k, v, unlock, op);
    }
    qk_write_unlock(&qk_dhcps_config_lock);
    return result;
}

uint32_t get_vlan(fn_kind k, uint32_t v, void *buf)
{
    if (buf && v < 4096)
        *static_cast<uint8_t *>(buf) = vlan_byte(k, v);
    return 0;
}

}  // namespace

uint32_t qk_dhcps_enable_dhcp_vlan(uint32_t, void *buf)
{
    return two_bitmaps(SNOOP, buf, __func__);
}
uint32_t qk_dhcps_enable_dai_vlan(uint32_t, void *buf)
{
    return two_bitmaps(DAI, buf, __func__);
}
uint32_t qk_dhcps_enable_dhcp_vlan_new(uint32_t, void *buf)
{
    return with_action(SNOOP, buf, __func__);
}
uint32_t qk_dhcps_enable_dai_vlan_new(uint32_t, void *buf)
{
    return with_action(DAI, buf, __func__);
}
uint32_t qk_dhcps_get_dhcp_vlan_en(uint32_t v, void *buf)
{
    return get_vlan(SNOOP, v, buf);
}
uint32_t qk_dhcps_get_dai_vlan_en(uint32_t v, void *buf)
{
    return get_vlan(DAI, v, buf);
}

uint32_t qk_dhcps_disable_feature(uint32_t)
{
    uint32_t zero = 0;
    uint32_t zeros[3] = {};
    uint8_t off = 0;
    qk_dhcps_enable_dhcp_snoop(0, &zero);
    qk_dhcps_mark_static_invalid(0);
    qk_dhcps_delete_static_invalid(0);
    qk_dhcps_set_mac_addr_verify(0, &off);
    qk_dhcps_dai_set_validate_on(0, zeros);
    qk_dhcps_set_filter_mode(0, &zero);
    qk_dhcps_enable_dhcp_relay(0, &off);
    qk_dhcps_enable_global_opt82(0, &off);
    qk_dhcps_enable_relay_opt82(0, &off);
    qk_dhcps_relay_agent_cfg_t clear{};
    clear.op = 1;
    qk_dhcps_set_vmk_info_cfg(0, &clear);
    qk_dhcp_snoop_cfg_vlan_new_t all{};
    all.vlans.size = QK_BMP4096_BYTES;
    memset(all.vlans.bits, 0xff, sizeof all.vlans.bits);
    all.action = 1;
    qk_dhcps_enable_dhcp_vlan_new(0, &all);
    qk_dhcps_enable_dai_vlan_new(0, &all);
    qk_dhcps_cleanup_intf_config();
    qk_dhcps_cleanup_config();
    qk_dhcps_clear_dhcp_stats(0);
    qk_dhcps_clear_dai_stats(0, &all.vlans);
    return 0;
}
