// The daemon's log file "/scratch/log/hswdpa.log" and its nine compressed
// predecessors.
#pragma once

inline constexpr const char *DPA_LOG_FILE = "/scratch/log/hswdpa.log";
inline constexpr unsigned DPA_LOG_KEEP = 9;

// Shifts .1.gz-.8.gz up by one, drops .9.gz, and moves the current log to .1
// and compresses it with the host's gzip.
void dpa_log_rotate(void);
// Points standard error and standard output at the (truncated) log file,
// one open file for both, unbuffered; closes standard input. 0 or -1.
int dpa_log_open(void);
