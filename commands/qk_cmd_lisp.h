// LISP commands: handlers of the main command table.
#pragma once
#include <cstdint>

int qk_show_ip_lisp(char *args);
int qk_show_ip_lisp_stats(char *args);
int qk_show_ip_lisp_mapcache_stats(char *args);
int qk_clear_ip_lisp_stats(char *args);
int qk_clear_ip_lisp_mapcache(char *args);
// The map-cache listing for the remote command line, one entry per call
// (the next entry's EID is the more-output value).
int qk_show_ip_lisp_mapcache_fromdpa(char *args);
// An EID word: four decimal pieces of at most 255 split at dots (empty
// pieces skipped, a piece's text after its digits ignored); false for a
// bad argument.
bool qk_lisp_parse_eid(const char *word, uint32_t *eid);
