// The NetFlow agent, as the platform manager and the table agent call it.
#pragma once
#include <cstdint>
// Switches to a pending NetFlow lookup table: 0, or non-zero on failure.
int qk_nfagent_get_tblswitch_status(void);
// Switches the NetFlow lookup (now 1), or remembers the switch until the
// NetFlow manager's end of download (now 0): 0 or the data path's status.
int qk_nfagent_switch_lookup_tbl(uint32_t now, uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old);
// Removes a table's NetFlow configuration: 0 or non-zero.
int qk_nfagent_cleanup_table(uint32_t tbl_id);
// Cleans table 0.
void qk_nfagent_cleanup(void);
// Debug entry point of the DPA command table: the next page (at most size
// bytes) of a monitor's statistics or cache text; cookie.more is set while
// cache text remains.
struct qk_nf_show_msg_t;
int qk_nf_show_monitor_display(qk_nf_show_msg_t *msg, char *buf, uint32_t size, uint32_t table);
// The NetFlow agent's start (0 or non-zero) and stop.
int qk_nf_agent_init(void);
void qk_nf_agent_exit(void);
// The supervisor's NetFlow show request (opcode 9100) and NetFlow manager
// request (55303): the agent's opcode handlers.
struct qk_hzq_req_t;
int qk_nf_handle_show_cli_request(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_nf_handle_nfm_request(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
