// Operations of neighbouring subsystems that the start-up calls and that
// have no home of their own yet.
#pragma once

// The command handlers' start and stop (nothing to do in the daemon).
void hsw_cmd_init(void);
void hsw_cmd_exit(void);
