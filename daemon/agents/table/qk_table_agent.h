// The table agent: the configuration table id of each supervisor (1 to 3),
// the table the data path looks up in (under the reserved key 100), the
// switch of the features' lookups at a module-insert end, and the clean-up
// at a host-switch reset. Main thread only.
#pragma once
#include <cstdint>

#include "qk_list.h"

enum : uint32_t {
    QK_TBLAGENT_MAX_TABLES = 4,      // ids 0 to 3; 0 is never handed out
    QK_TBLAGENT_LOOKUP_KEY = 100,    // list key of the lookup table
};

// qk_tableagent_notify operations.
enum : uint8_t {
    QK_TBLAGENT_MOD_INSERT_END = 1,
    QK_TBLAGENT_MOD_INSERT_END2 = 2,
    QK_TBLAGENT_MOD_INSERT_START = 3,
    QK_TBLAGENT_HSW_RESET = 5,
    QK_TBLAGENT_CPM_REMOVED = 6,
};

// Results of qk_tableagent_alloc_tbl_id and of an insert end without table.
enum : int {
    QK_TBLAGENT_NO_OUTPUT = 2,
    QK_TBLAGENT_NO_TABLE = 4,
};

extern uint8_t qk_tblagent_used_tbl_map[QK_TBLAGENT_MAX_TABLES];
// Supervisor id -> table id (i32), and the lookup table under key 100.
extern qk_int32_list_t qk_tblagent_cpm2tbl_map;

int qk_tableagent_init(void);
void qk_tableagent_exit(void);
int qk_tableagent_alloc_tbl_id(uint32_t cpm_id, uint32_t *tbl_id);
uint32_t qk_tableagent_get_tbl_id(uint32_t cpm_id);
uint32_t qk_tableagent_get_lookup_tbl_id(void);
void qk_table_agent_replace_cpm_id_tbl_id_mapping(uint32_t old_id, uint32_t new_id);
int qk_tableagent_notify(uint32_t cpm_id, uint8_t operation, uint32_t mode);
int qk_tableagent_cleanup(void);
int qk_tableagent_dump_tables(void);
