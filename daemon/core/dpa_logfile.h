// The daemon's log file "/scratch/log/hswdpa.log" and its nine compressed
// predecessors.
#pragma once

inline constexpr const char *DPA_LOG_FILE = "/scratch/log/hswdpa.log";
inline constexpr unsigned DPA_LOG_KEEP = 9;

// Shifts .1.gz-.8.gz up by one, drops .9.gz, and moves the current log to .1
// and compresses it with the host's gzip.
void dpa_log_rotate(void);
// Points standard error and standard output at the (truncated) log file,
// one open file for both, unbuffered; closes standard input. The starter's
// standard error is kept as the terminal of dpa_log_report. 0 or -1.
int dpa_log_open(void);
// A new descriptor of the log file at its current position (the open file
// standard error holds, so both go on writing at one position), or of the
// file opened anew at its end; -1 on failure.
int dpa_log_reopen(void);
// A line of the daemon's own (qk_print) that the starter must see too: also
// written, as "hswdpa: " and the line, to the terminal the daemon was
// started from, while it has one.
void dpa_log_report(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Only to that terminal (a line the log has in its own form).
void dpa_log_term(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The daemon leaves its terminal (the detach).
void dpa_log_term_close(void);
