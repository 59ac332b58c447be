// Micro-segmentation table commands: handlers of the main command table.
#pragma once

int qk_show_useg_cfg_tbl_brief(char *args);
int qk_show_useg_cfg_tbl_info(char *args);
// Binds a port to a table: "<table id> ltl <ltl>" (no command row).
int qk_useg_set_tbl(char *args);
