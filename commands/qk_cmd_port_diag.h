// Port profile, bring-up and per-port diagnostics: handlers of the main command table.
#pragma once

int qk_port_profile_info(char *args);
int qk_port_errdisable_up(char *args);
