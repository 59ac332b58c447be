// Host commands: one runner for every program the daemon runs on the host.
// It takes an argument vector (no shell: nothing in an argument is ever
// interpreted), finds the program on PATH and gives its standard output as
// a read stream.
#pragma once
#include <sys/types.h>

#include <cstdio>

struct dpa_hostcmd_t {
    FILE *out;  // the program's standard output
    pid_t pid;
};

// Starts argv[0] with argv (null-terminated). 0, or -1 with errno when the
// program could not be started.
int dpa_hostcmd_open(dpa_hostcmd_t *cmd, const char *const argv[]);
// Closes the stream and waits for the program: its exit status, or -1 when it
// did not exit normally.
int dpa_hostcmd_close(dpa_hostcmd_t *cmd);
// Runs the program to its end, its output discarded: the exit status or -1.
int dpa_hostcmd_run(const char *const argv[]);
// The same with the program's wait status as waitpid gives it (an exit or a
// signal), or -1 when it could not be started or waited for.
int dpa_hostcmd_run_status(const char *const argv[]);

// Hands one line of a program's output (line feed removed) to its reader:
// false stops the reading (and the program).
typedef bool (*dpa_hostcmd_line_fn)(const char *line, void *ctx);

enum : int {
    DPA_HOSTCMD_DONE = 0,      // the output ended
    DPA_HOSTCMD_STOPPED = 1,   // the reader stopped it
    DPA_HOSTCMD_TIMEOUT = 2,   // still running at the time limit
};

// Runs argv with standard error discarded and reads its standard output
// while it runs, line by line (a longer line comes in pieces of line_max - 1
// characters). A program still running after timeout_ms, or whose reader
// stopped, is killed. DPA_HOSTCMD_*, or -1 with errno when it could not be
// started.
int dpa_hostcmd_lines(const char *const argv[], int timeout_ms, size_t line_max, dpa_hostcmd_line_fn line,
                      void *ctx);
