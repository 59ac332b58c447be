// Card, version and system information commands: handlers of the main command table.
#pragma once

int qk_card_version(char *args);
int qk_cmd_card_dump(char *args);
int qk_show_cpm_uptime(char *args);
int qk_show_assert(char *args);
int qk_show_ltl_range(char *args);
int qk_vsim_show_vsds(char *args);
int qk_show_pixm_table(char *args);
int qk_show_card_type(char *args);
int qk_show_printk_counts(char *args);
int qk_sod_dump(char *args);
int qk_set_card_type(char *args);
int qk_clear_printk_counts(char *args);

// Prints the title line, then the text of data (length bytes) as lines: a
// CR, LF or NUL ends a line, a line of 80 characters is printed at once.
void qk_cmd_od_dump(const char *title, const unsigned char *data, int length);
