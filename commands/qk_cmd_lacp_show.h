// LACP and tracking shows: handlers of the main command table.
#pragma once

int qk_show_lacp(char *args);
int qk_show_lacp_hostdata(char *args);
int qk_show_beacon_info(char *args);
