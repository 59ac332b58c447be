// Internal calls of the property, VLAN, link and resource-pool units of the
// host binding module, shared by those units.
#pragma once
#include <cstdint>

#include <hsw/qvs_trq_link.h>
#include <hsw/qvs_trq_prop.h>

#include "dvs/vmk_dvsprop.h"
#include "trq_internal.h"

namespace trq {

// --- Properties (trq_dvsprop.cpp, trq_propstore.cpp, trq_portprop.cpp) ---------

extern uint32_t qk_debug_print_qkdvsprop;
extern uint32_t qk_debug_print_qkrespool;

// 0 when text holds a NUL within its first len bytes; else -1 after
// "Non-terminated string" (label names the value). -1 for len <= 0.
int32_t qvs_check_string(const char *label, const char *text, int32_t len);
// The switch UUID learnt from the host: 0, or 0xbad0001 for a null buffer.
VMK_ReturnStatus qvs_switch_uuid(char *buf);

// Handler tables of the port keys (trq_portprop.cpp), by key number of the
// registration table (8 to 18).
extern const vmk_VDSPortPropOps qvs_port_show_ops;
extern const vmk_VDSPortPropOps qvs_port_status_ops;
extern const vmk_VDSPortPropOps qvs_port_vlan_ops;
extern const vmk_VDSPortPropOps qvs_port_statistics_ops;
extern const vmk_VDSPortPropOps qvs_port_connectid_ops;
extern const vmk_VDSPortPropOps qvs_port_pgname_ops;
extern const vmk_VDSPortPropOps qvs_port_ifindex_ops;
extern const vmk_VDSPortPropOps qvs_port_config_ops;
extern const vmk_VDSPortPropOps qvs_port_state_ops;
extern const vmk_VDSPortPropOps qvs_port_dfw_ops;

// --- VLAN groups (trq_vlan.cpp) ------------------------------------------------------

int32_t qvs_portset_deregister_vlan_group_device(uint32_t port_id, void *group);

// --- Resource pools (trq_respool.cpp) ----------------------------------------------

int32_t deprecated_qk_platform_get_queue_statistics(uint32_t port_id, uint32_t pool_idx, qk_respool_stats_t *stats);
// Empties the pool table (module load).
void qk_respool_reset(void);

}  // namespace trq

#define QKDVSPROP_DBG(...) TRQ_DBG(::trq::qk_debug_print_qkdvsprop, __VA_ARGS__)
#define QKDVSPROP_ERR(...) TRQ_ERR(::trq::qk_debug_print_qkdvsprop, __VA_ARGS__)
#define QKDVSPROP_L1(...) TRQ_L1(::trq::qk_debug_print_qkdvsprop, __VA_ARGS__)
