// Security-group tag commands: handlers of the main command table.
#pragma once

int qk_show_ztg_config(char *args);
int qk_show_ztg_policy(char *args);
int qk_show_ztg_access_list(char *args);
int qk_ztg_set_sgt(char *args);
int qk_ztg_set_trust(char *args);
int qk_ztg_set_enable(char *args);
int qk_ztg_set_pol(char *args);
int qk_ztg_set_enforcement(char *args);
int qk_ztg_set_propagate(char *args);
