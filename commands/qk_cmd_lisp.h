// LISP commands: handlers of the main command table.
#pragma once

int qk_show_ip_lisp(char *args);
int qk_show_ip_lisp_stats(char *args);
int qk_show_ip_lisp_mapcache_stats(char *args);
int qk_clear_ip_lisp_stats(char *args);
int qk_clear_ip_lisp_mapcache(char *args);
