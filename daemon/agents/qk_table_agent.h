// The table agent, as the framework calls it.
#pragma once
#include <cstdint>

int qk_tableagent_notify(uint32_t cpm_id, uint8_t operation, uint32_t mode);
void qk_table_agent_replace_cpm_id_tbl_id_mapping(uint32_t old_id, uint32_t new_id);
