// The KNP announcer's record and steps.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_knp_rec.h>

// The announcement the data path's KNP transmit reads.
extern qk_knp_port_info knp_info;
extern uint64_t knp_send_timer;

int qk_knp_agent_send_timer_hdl(void *arg);
// Appends the switch name to out (cleared by the caller): 0, or 1 without a
// host name.
int qk_knp_agent_get_dvs_name(char *out);
int qk_knp_agent_get_management_ip(uint32_t *ip);
// The next uplink after *ltl that is up in either respect and has an
// interface index: 0 with *ltl and its short name in out[16], else 1.
int qk_knp_agent_get_port_id(char *out, uint32_t *ltl);
// The discovery agent's start (0 or non-zero) and stop.
int qk_knp_agent_init(void);
void qk_knp_agent_exit(void);
