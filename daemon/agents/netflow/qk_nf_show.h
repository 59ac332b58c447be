// The NetFlow agent's shows: the statistics summary of a monitor's cache,
// the listing of a table's monitors and the NetFlow name helpers.
#pragma once
#include <cstdint>

struct qk_nf_dpa_mon;

// Appends the cache summary of the monitor from *len on (pieces that do not
// fit are left out): 0, or 1 for a table id above 3.
int qk_nf_cache_show_summary(uint32_t table, qk_nf_dpa_mon *mon, char *buf, uint32_t size, uint32_t *len);
// Traces the monitors of a table.
void qk_nf_show_monitor_all(uint32_t table);

const char *qk_nf_cache_type_to_string(uint32_t type);
const char *qk_nf_fnf_direction_get_name(uint32_t dir);
const char *qk_nf_fnf_traffic_type_get_name(uint32_t type);
