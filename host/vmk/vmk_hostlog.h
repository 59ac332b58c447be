// The host log: "/var/log/vmkernel.log" under the host root. One line per
// call, each prefixed with a UTC time stamp "YYYY-MM-DDTHH:MM:SS.uuuuuuZ ";
// thread-safe, each line written with one write(2) in append mode. The file
// (and its directory) is created on first use, mode 0600. A line that would
// take the file past HSW_HOSTLOG_MAX_BYTES first moves it to
// "vmkernel.log.1" (replacing an older one) and starts a new file.
//
// hsw_hostlog_write is the raw writer the log components build on; the
// others format.
#pragma once
#include <cstdarg>
#include <cstddef>

#include <hsw/export.h>

inline constexpr const char *HSW_HOSTLOG_PATH = "/var/log/vmkernel.log";
inline constexpr size_t HSW_HOSTLOG_MAX_BYTES = 16u << 20;

// Writes text (len bytes, no terminator needed) as one line: a trailing
// newline is added when missing; embedded newlines are written as they are.
HSW_HOST_API void hsw_hostlog_write(const char *text, size_t len);
HSW_HOST_API void hsw_hostlog_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
HSW_HOST_API void hsw_hostlog_vprintf(const char *fmt, va_list ap);

// Opens the file now (the host calls it at start). 0, or -1 with errno.
HSW_HOST_API int hsw_hostlog_open(void);
HSW_HOST_API void hsw_hostlog_close(void);
// The real path of the file under the host root.
HSW_HOST_API const char *hsw_hostlog_path(void);
// The bound of the file (0: HSW_HOSTLOG_MAX_BYTES), for tests.
HSW_HOST_API void hsw_hostlog_set_max(size_t bytes);
// Also copies every line to stderr (hswhost in the foreground).
HSW_HOST_API void hsw_hostlog_set_stderr(int on);
