// NetFlow commands: handlers of the main command table.
#pragma once
#include <cstdint>

int qk_nf_show_monitor(char *args);
int qk_nf_show_stats(char *args);
int qk_nf_show_interface(char *args);
// The name of a flow-API status code, "Invalid status" above 40.
const char *get_str_fnf_status(uint32_t status);
// The name of a cache type, "INVALID" above 5.
const char *get_str_cache_type(uint32_t type);
