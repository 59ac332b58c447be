// Port profile, bring-up and per-port diagnostics: handlers of the main command table.
#pragma once
#include <cstdint>

int qk_port_profile_info(char *args);
int qk_port_errdisable_up(char *args);
// The consistency dump of one port (an LTL argument) or of every port; bound
// by no row.
int qk_cmd_ccheck_port(char *args);
// One port's three setting copies side by side (real, priv, cpm): 0, or the
// status of the record fetch that failed. full: the named form.
int qk_cmd_dump_port_info(uint32_t ltl, bool full);
// A port's or a channel's QoS queue counters per class, under the caller's
// column header: 0.
int qk_show_qos_queue_stats_ltl(uint32_t ltl);
