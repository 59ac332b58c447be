// The consistency checker, as the platform manager calls it.
#pragma once
// One checking pass: 0.
int qk_ccheck_run(void);
void qk_ccheck_reset_info(int what);
