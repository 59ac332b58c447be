// The command-API queries of the VLAN, port-profile, port-security and IGMP
// tables until those are built: every item is one that does not exist.
#include "core/dpa_hswcmd_ops.h"

int32_t qk_get_vlan_count_per_hash(uint32_t, void *) { return QK_HSWCMD_NO_ITEM; }
int32_t qk_get_vlan_bulk(uint32_t, void *, uint32_t *) { return QK_HSWCMD_NO_ITEM; }
int32_t qk_get_vlan_info(uint32_t, void *) { return QK_HSWCMD_NO_ITEM; }
int32_t qk_get_pp_in_vlan(uint32_t, void *) { return QK_HSWCMD_NO_ITEM; }
int32_t qk_get_intf_in_vlan(uint32_t, void *) { return QK_HSWCMD_NO_ITEM; }
int32_t qk_get_port_sec_data(uint32_t, void *) { return QK_HSWCMD_NO_ITEM; }
