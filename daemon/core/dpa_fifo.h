// The debug FIFO "/tmp/dpafifo" and its DPA command table.
#pragma once
#include <cstdint>

#include "qk_cmdparse.h"

inline constexpr const char *DPA_FIFO_PATH = "/tmp/dpafifo";
// The only files "redirect set" sends standard output to: this prefix and
// the writer's process id.
inline constexpr const char *DPA_REDIRECT_PREFIX = "/var/log/dpaout.";
// One read of the FIFO, and what one readiness takes at most (well over
// what the pipe holds, so only a writer that outruns the daemon is cut).
inline constexpr int DPA_FIFO_READ_MAX = 4096;
inline constexpr int DPA_FIFO_TAKE_MAX = 1 << 20;
inline constexpr int DPA_HELP_MAX = 8192;
inline constexpr int QSSDPA_CMD_ROWS = 96;

extern qkcmd_entry_t qssdpa_cmd_list[QSSDPA_CMD_ROWS];

// Marks the FIFO closed and opens it: 0, or -1 when it cannot be opened.
int qssdpa_debug_init(void);
void qssdpa_debug_exit(void);
// Uses the FIFO only when it is a FIFO of the daemon's user that nobody else
// may write; anything else at its path is replaced by the daemon's own.
int qssdpa_fifo_open(void);
// Runs the commands of one read of the FIFO and reopens it; while the FIFO
// is not open it makes it again instead.
int qssdpa_fifo_read(void);
// The FIFO's descriptor for a poll: a FIFO not open (its open failed, or
// something took its path) is made again first. -1 while that still fails.
int qssdpa_fifo_poll_fd(void);
// Waits at most ms for the FIFO to hold a command (the whole time while it
// cannot be opened): the loops that read it between other work wait here.
void qssdpa_fifo_wait(uint32_t ms);
int qssdpa_fifo_close(void);
// The FIFO's descriptor, -1 while not open.
extern int dpa_fifo_fd;

// "redirect set" and "redirect reset". The reset writes the end marker
// "#byeBye#" and right behind it one status byte, which the tool's relay
// reads: DPA_STATUS_OK when every command run since the redirection
// succeeded, DPA_STATUS_FAILED when one failed (its handler's result, or no
// row for it).
inline constexpr char DPA_STATUS_OK = '0', DPA_STATUS_FAILED = '1';
int qssdpa_stdout_redirect(char *path);
int qssdpa_stdout_revert(char *args);

// The log-to-data-path switch (on at start; the log-file switch is the
// logging's own qk_debug_log_file).
extern int qssdpa_log2dp_enabled;
