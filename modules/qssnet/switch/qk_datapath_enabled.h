// The data-path-enabled flag: set by the module's load once the data path
// started, cleared before it stops; the per-packet scheduler drops what it
// is handed while it is clear.
#pragma once
#include <cstdint>

void qk_datapath_enable(void);
void qk_datapath_disable(void);
uint32_t qk_get_datapath_enabled(void);
