// The tools' command tables, as the remote command line runs them, until
// the tools' command handlers are built: each an empty table.
#pragma once
#include "qk_cmdparse.h"

extern qkcmd_entry_t hsw_cmd_list[];
extern qkcmd_entry_t qssnet_cmd_list[];
extern qkcmd_entry_t hswpkt_cmd_list[];
extern qkcmd_entry_t hswset_cmd_list[];
extern qkcmd_entry_t hswportlog_cmd_list[];
