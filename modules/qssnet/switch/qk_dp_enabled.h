// The data-path-enabled flag: set once the module's start ran, cleared when
// the stop begins; the frame path and the bridge domains read it.
#pragma once
#include <cstdint>

void qk_datapath_enable(void);
void qk_datapath_disable(void);
uint32_t qk_get_datapath_enabled(void);
