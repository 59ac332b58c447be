// The IP database relay agent.
#pragma once
#include <cstdint>

// The agent's start (0, or -1 when its timer cannot start) and stop.
int qk_ipdb_agent_init(void);
void qk_ipdb_agent_exit(void);
// The 20-second keep-alive timer (op 445 each time): 0 started.
int qk_ipdbagent_timer_init(void);
void qk_ipdbagent_timer_exit(void);
int qk_ipdbagent_timer_handler(void *arg);
// Notification 16 (a learnt-address event, relayed to the service
// data-path and security-group agents) and 18 (the data path's query of a
// dvport's addresses, logged): 0.
int qk_ipdbagent_notify_handler(void *payload);
int qk_ipdbagent_query_port_info_handler(void *payload);
// The debug command's test: the data path learns 10.10.10.10 on dvport 65.
int qk_ipdbagent_send_cpm_query_resp(void);
// Its handler in the DPA command table ("ipdb cpm resp").
int qk_ipdbagent_send_cpm_query_resp_cmd(char *args);
