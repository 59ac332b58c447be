// The table agent until it is built: no per-supervisor tables to switch.
#include "agents/qk_table_agent.h"

int qk_tableagent_notify(uint32_t, uint8_t, uint32_t) { return 0; }
void qk_table_agent_replace_cpm_id_tbl_id_mapping(uint32_t, uint32_t) {}
