// The primary-VLAN domain lookup of the private-VLAN apply.
#include "bridge/qk_bd.h"
#include "config/qk_cfg_apply.h"
#include "qk_platform.h"

// Maps a VLAN to its primary through the private-VLAN table and gives that primary's hardware
// domain. A VLAN out of range, an unmapped primary or a domain that is not valid all give 0, which
// callers read as no domain.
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
