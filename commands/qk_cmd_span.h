// SPAN and ERSPAN commands: handlers of the main command table.
#pragma once

int qk_show_span_info(char *args);
int qk_show_erspan_capable_info(char *args);
