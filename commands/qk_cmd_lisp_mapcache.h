// LISP map-cache show: handlers of the main command table.
#pragma once

int qk_show_ip_lisp_mapcache(char *args);
