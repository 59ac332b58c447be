// Discovery-protocol commands: handlers of the main command table.
#pragma once

int qk_lldp_dump(char *args);
int qk_knp_dump(char *args);
int qk_lldp_clear(char *args);
int qk_knp_clear(char *args);
