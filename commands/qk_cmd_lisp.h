// LISP commands: handlers of the main command table.
#pragma once
#include <cstddef>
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
// The EID of an argument word; false after "Bad argument." for a bad one.
bool qk_lisp_eid_arg(const char *word, uint32_t *eid);

// The delete request of operation 471.
struct qk_lisp_mapcache_del_req {
    uint8_t kind;  // 1 the one EID, 0 every remote entry
    uint8_t reserved[3];
    uint32_t eid;  // first octet most significant
};
static_assert(sizeof(qk_lisp_mapcache_del_req) == 8);

// What the map-cache shows share.
inline constexpr size_t QK_LISP_ARGS_BUF = 240;
inline constexpr uint32_t QK_LISP_QUERY_LEN = 60, QK_LISP_STATUS_NONE = 4;
// The words of an argument text (at most max) split at blanks and newlines
// in text (QK_LISP_ARGS_BUF bytes); their number.
int qk_lisp_words(const char *args, char *text, char **w, int max);
// Operation 460 on a query record (QK_LISP_QUERY_LEN bytes); its status.
uint32_t qk_lisp_mapcache_query(uint8_t *q);
// The listing's entry after the one in q, into q: QK_LISP_STATUS_NONE when
// the walk did not move, else the call's status.
uint32_t qk_lisp_mapcache_next(uint8_t *q);
enum qk_lisp_first { QK_LISP_FIRST_ROWS, QK_LISP_FIRST_STOP, QK_LISP_FIRST_NONE };
// The checks of a query's first reply (status st), each with its line: a
// failed call (when errors) and a cache not initialised stop the show;
// "Mapcache contains N entries" when count; then no matching entry.
// QK_LISP_FIRST_ROWS when the reply holds an entry to show.
qk_lisp_first qk_lisp_mapcache_first(const uint8_t *q, uint32_t st, bool errors, bool count);
