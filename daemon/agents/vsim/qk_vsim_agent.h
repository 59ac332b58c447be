// The vzone agent: the supervisor's vzone opcodes (only the delete does
// work), the vzone policy-download callbacks of PDL user 8, the reset of
// the data path's vzones with the host switch, and its helpers.
#pragma once
#include <cstdint>

struct qk_hzq_req_t;
struct qk_vsim_vzone;

inline constexpr uint32_t HZQ_OPC_VSIM_ADD = 142337;
inline constexpr uint32_t HZQ_OPC_VSIM_MOD = 142338;
inline constexpr uint32_t HZQ_OPC_VSIM_DEL = 142339;
inline constexpr uint32_t QK_VSIM_PDL_USER = 8;

// Installs the three opcodes and the PDL table: the table registration's
// result. The stop removes them.
int qk_vsim_agent_init(void);
void qk_vsim_agent_exit(void);
// Non-zero all: every vzone of the data path emptied (operation 341), its
// status; 0: nothing.
int qk_vsim_cleanup(int all);
int qk_vsim_add_vzone(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vsim_modify_vzone(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
// Opcode 142339: the vzone deleted in the data path, answered once with
// TLV 12 = 0; -1 and no answer for a malformed request.
int qk_vsim_delete_vzone(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vsimagent_remove_pc(uint32_t pc_ltl);
// The service-VM ports (inside and outside) of the vzones of the interfaces
// (indexes in network order) added to the list LTL, each zone's once.
void qk_vsimagent_add_ltl(uint32_t list_ltl, const uint32_t *if_indexes, uint16_t count);
// A vzone record's defaults, and its print to the agent log: 0, or -1 for
// a null record.
int qk_vsim_dpa_vzone_init(qk_vsim_vzone *z);
int qk_vsim_dpa_vzone_print(const qk_vsim_vzone *z);
