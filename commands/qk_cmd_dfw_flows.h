// Distributed-firewall flow and counter shows: handlers of the main command
// table (a port's flows, FTP pairs and internal lists, its globals, every
// virtual port's firewall state, the connection, drop and TCP-session
// counters, the counters' clear) and the worker threads' show and stop.
#pragma once

int qk_show_dfwflow_connect_stats(char *args);
int qk_show_dfwflow_session_stats(char *args);
int qk_show_dfwflow_port_drop_stats(char *args);
int qk_show_dfwflow_interfaces(char *args);
int qk_show_dfwflow_port_globals(char *args);
int qk_show_dfwflow_port(char *args);
int qk_show_dfwflow_internal_port(char *args);
int qk_show_dfwflow_ftp_port(char *args);
int qk_clear_dfwflow_intf_stats(char *args);
int qk_show_dfw_threads(char *args);
int qk_stop_dfw_threads(char *args);
