// Doubles of the owners that the DPA commands with arguments call.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agents/l2mcast/qk_l2mcast_agent.h"

namespace dbl {
// "name(arg,...)" in call order.
extern std::vector<std::string> owner_calls;
// What the policy agent's time-out calls answer.
extern int owner_result;
// The LTL the port agent answers for any interface index.
extern uint32_t veth_ltl;
}  // namespace dbl

// The VXLAN agent's two tables as the double's walks give them (int32 hash
// tables of vxlan_cpm_report_entry_t and vtep_mac_version_entry_t records).
#include "qk_hash.h"
extern qk_int32hash_tbl_t *dbl_cpm_report_tbl;
extern qk_int32hash_tbl_t *dbl_vtep_mac_version_tbl;
