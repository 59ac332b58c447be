// Supervisor liveness and time on the agent's call path: the heartbeat
// operations with the heartbeat LTL and the diagnosis written to its port
// log when the heartbeat is lost, the supervisor's uptime and wall-clock
// time, and the agent's restart counter.
#pragma once
#include <cstdint>

// Registers the rows of the liveness operations (after removing any left
// from an earlier start): 0 or non-zero. The card's start step runs it.
uint32_t qk_card_liveness_init(void);
void qk_card_liveness_exit(void);

// The heartbeat LTL: the control VLAN domain's designated receiver, else
// its first uplink member after the current one; 0 for none.
uint32_t qk_get_dpa_dr_port(void);
// The supervisor's wall-clock time: seconds and their milliseconds.
void qk_get_cpm_time_sec_msec(uint64_t *sec, uint64_t *msec);
// Writes the diagnosis of a lost heartbeat into the port log of the LTL.
void qk_get_reason_loss(uint32_t ltl);
