// The consistency checker, as the platform manager calls it.
#pragma once
// One checking pass: 0.
int qk_ccheck_run(void);
void qk_ccheck_reset_info(int what);
// Debug entry points of the DPA command table.
#include <cstdint>
// Marks the LTL and runs a pass.
int qk_ccheck_trigger(uint32_t ltl);
// Syslog messages off for 0, on otherwise.
void qk_ccheck_syslog_control(int flag);
// Fills enable, global needed, ports needed, syslog enabled (one byte each).
void qk_ccheck_get_info(uint8_t *info);
