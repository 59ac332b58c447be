// The private-VLAN type of a VLAN domain, read through the domain's info
// record (configuration applies and the egress private-VLAN check).
#include "bridge/qk_bd.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// The private-VLAN type of a VLAN domain, 0 for a segment or an unused domain.
uint32_t bd_pvlan_type(uint32_t hwbd, const char *function)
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
    uint32_t t = bd_pvlan_type(hwbd, __func__);
    return t == 4 || t == 5;
}

bool qk_pvlan_type_primary(uint32_t hwbd)
{
    return bd_pvlan_type(hwbd, __func__) == 3;
}
