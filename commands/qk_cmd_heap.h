// Heap, memory-pool and resource-pool commands: handlers of the main command table.
#pragma once

int qk_show_mempools(char *args);
int qk_show_heaps(char *args);
int qk_show_dp_heap_usage(char *args);
int show_respool_class(char *args);
int show_respool_global(char *args);
int qk_test_respool(char *args);

// The daemon's heap elements that the data path collects (no command row):
// 0, or 1 after an error.
int qk_show_dpa_heap_usage(void);
