// The command-API server's query table (core/dpa_api_server.h): each query
// of the tools, by opcode, from its owner's header.
#include "core/dpa_api_server.h"
#include "core/dpa_hswcmd_ops.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "agents/portsec/qk_port_sec_agent.h"

namespace {

// Binds the query at compile time, giving it the table's four-argument signature; the count and
// last pointer are dropped.
template <int32_t (*F)(uint32_t, void *)>
int32_t op_buf(uint32_t key, void *buf1, uint32_t *, void *) { return F(key, buf1); }
template <int32_t (*F)(uint32_t, void *, uint32_t *)>
int32_t op_count(uint32_t key, void *buf1, uint32_t *count, void *) { return F(key, buf1, count); }

}  // namespace

// The name is used twice: as template argument for the adapter and, through #fn, as the row's
// text.
#define OP1(fn) {op_buf<fn>, #fn, 0, 0x01}
#define OPC(fn) {op_count<fn>, #fn, 0, 0x07}

// A row's position is its opcode, so qk_get_vlan_bulk is 3, and a row inserted midway would
// renumber those after it. The first and last rows hold no function.
const qk_hswcmd_op qk_hswcmd_op_table[QK_HSWCMD_OPS] = {
    {nullptr, "", 0, 0},
    OP1(qk_get_igmp_querier),
    OP1(qk_get_vlan_count_per_hash),
    OPC(qk_get_vlan_bulk),
    OP1(qk_get_vlan_info),
    OP1(qk_get_pp_count_per_hash),
    OPC(qk_get_pp_bulk),
    OP1(qk_get_next_attach_port),
    OP1(qk_get_port_prof_info),
    OP1(qk_get_pp_in_vlan),
    OP1(qk_get_encap_prof_in_vlan),
    OP1(qk_get_intf_in_vlan),
    OP1(qk_get_nw_in_vlan),
    OP1(qk_get_port_sec_data),
    {nullptr, "", 0, 0},
};
