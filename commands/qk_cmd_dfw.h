// Distributed-firewall flow commands: handlers of the main command table.
#pragma once

int qk_show_dfwflow_globals(char *args);
int qk_show_dfwflow_entry(char *args);
