// The primary-VLAN domain lookup of the private-VLAN apply.
#include "bridge/qk_bd.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "qk_platform.h"

uint32_t qk_bd_get_valid_hwbd(uint32_t vlan)
{
    uint16_t v = (uint16_t)vlan;
    if (v < 1 || v > QK_BD_MAX_VLAN)
        return 0;
    uint16_t primary = __atomic_load_n(&qk_pvlan_table[v].primary, __ATOMIC_RELAXED);
    if (primary >= QK_VLAN_TABLE_SIZE)
        return 0;
    uint32_t hwbd = __atomic_load_n(&qk_vlan_hwbd_table[primary], __ATOMIC_RELAXED);
    if (hwbd == 0)
        return 0;
    if (hwbd >= QK_MAX_HWBDS) {
        qk_assert_bad_final("hwbd < QK_MAX_HWBDS", __FILE__, __LINE__, __func__);
        return 0;
    }
    qk_bd *bd = qk_bd_ptr(hwbd);
    if (!bd || !qk_bd_is_valid(bd))
        return 0;
    return hwbd;
}

namespace {

// The private-VLAN type of a VLAN domain, 0 for a segment or an unused domain.
uint32_t qk_cfg_bd_pvlan_type(uint32_t hwbd, const char *function)
{
    qk_bd_info info;
    if (hwbd == 0 || hwbd >= QK_MAX_HWBDS || qk_get_bd_info(hwbd, &info) != 0 || info.bd_type != QK_BD_TYPE_VLAN)
        return 0;
    QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_DEBUG, "%s: VLAN Type (%d) for vlan (%d)\n", function, info.vlan_type,
           info.vlan);
    return info.vlan_type;
}

}  // namespace

bool qk_pvlan_type_check(uint32_t hwbd)
{
    uint32_t t = qk_cfg_bd_pvlan_type(hwbd, __func__);
    return t == 4 || t == 5;
}

bool qk_pvlan_type_primary(uint32_t hwbd)
{
    return qk_cfg_bd_pvlan_type(hwbd, __func__) == 3;
}
