// The remote debug-command agent: the supervisor's command line sends one
// command line (HZQ opcode 148485); it runs against the tools' command
// tables or as one of a short list of host diagnostic programs, and what it
// prints (the remote output of hsw_rcli_printf) is the answer. Help texts
// are paged by a continuation value. Only a connected supervisor is heard.
// Main thread only.
#pragma once
#include <cstdint>

#include "framework/qk_hzq.h"

inline constexpr uint32_t HZQ_OPC_REMOTE_CLI = 148485;
inline constexpr uint32_t QK_CPMDBG_LINE_MAX = 240;      // the command text field
inline constexpr uint32_t QK_CPMDBG_HELP_PAGE = 49800;   // help characters in one answer
inline constexpr uint32_t QK_CPMDBG_PROGRAM_LINE = 1024; // a program's output line, with its NUL
inline constexpr int QK_CPMDBG_PROGRAM_TIMEOUT_MS = 5000;

// The tools' help texts, formatted at start-up on the agent's heap; null
// while the agent is stopped.
extern char *hswlog_help;      // also "hswdpalog"
extern char *hswcmd_help;
extern char *hswpkt_help;
extern char *hswdpa_help;
extern char *hswset_help;
extern char *hswportlog_help;

int qk_cpmdbg_agent_init(void);
void qk_cpmdbg_agent_exit(void);
// Unwinds from a failure code (0: everything): 0 for code 0, else 1.
int qk_cpmdbg_agent_do_exit(int code);
int qk_cpmdbg_cmd_handle(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
// Runs a host diagnostic program line; its output goes to the remote
// output. 0, or -1 when it was refused or could not be started.
int exec_sys_call(const char *line);
void qk_cpmdbg_copy_help_into_rcli_buffer(const char *help, uint32_t length, uint32_t start);
int qk_cpmdbg_send_hzq_resp(qk_hzq_req_t *req);
