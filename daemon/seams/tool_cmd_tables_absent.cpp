// The tools' command tables until the tools' command handlers are built:
// empty (no help, no command matches).
#include "seams/tool_cmd_tables.h"

qkcmd_entry_t hsw_cmd_list[] = {{QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}};
qkcmd_entry_t qssnet_cmd_list[] = {{QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}};
qkcmd_entry_t hswpkt_cmd_list[] = {{QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}};
qkcmd_entry_t hswset_cmd_list[] = {{QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}};
qkcmd_entry_t hswportlog_cmd_list[] = {{QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}};
