// NetFlow commands: handlers of the main command table.
#pragma once

int qk_nf_show_monitor(char *args);
int qk_nf_show_stats(char *args);
