// Start and stop of the MAC and bridge-domain tables as the data path's
// start-up runs them, and their rows of the operation table.
#pragma once
#include <cstdint>

// Registers the operation-table rows of the MAC and bridge-domain tables: 0
// or 1 (nothing registered).
uint32_t qk_bridge_ops_init(void);
void qk_bridge_ops_exit(void);
