// The heartbeat log, as the platform manager calls it.
#pragma once
// A heartbeat request accepted (or none): ends a headless period.
void qk_dpa_log_hb(const void *request);
// The host went headless: printed once per headless period.
void qk_dpa_log_headless(void);
// The last count (1 to 50) heartbeats, oldest first, on standard output.
void qk_dpa_print_hb_logs(int count);
