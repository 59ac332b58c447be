// The agent that installs the data-path notification dispatcher for opcode
// 9040.
#pragma once

int qk_notify_agent_init(void);
void qk_notify_agent_exit(void);
