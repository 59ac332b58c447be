// The one place where the two builds of the utility library differ.
//
// The same sources are compiled twice: hsw_utils for the user world (daemon and
// tools) and hsw_utils_dp for the data-path module, which defines QK_DATAPATH.
// Every behaviour that differs between the two is selected by qk_build_datapath
// below and nothing else:
//   - heaps: call traces are captured in the user world only (the data path's
//     tracing switch refuses to turn on); the data path logs the allocating
//     caller after a bad magic or red zone instead;
//   - printed lines (listings, destroy and exit reports): standard output with
//     the time-stamp prefix in the user world, the host log in the data path;
//   - the logging macro: the daemon's front end (forward to the data path's
//     event log, optional debug log file) in the user world, the data path's
//     own event log and host-log copy in the data path (qk_platform.h);
//   - the log-store globals and writers: the daemon's copy lives in qk_log.cpp,
//     the data path's with the kernel platform layer;
//   - the debug-control table: qkdebug_control_qssdpa or qkdebug_control_qssnet.
// Structure layouts are the same in both builds: every structure that stays
// inside one process uses its 64-bit layout.
#pragma once

#ifdef QK_DATAPATH
#define QK_BUILD_DATAPATH 1
#else
#define QK_BUILD_DATAPATH 0
#endif

inline constexpr bool qk_build_datapath = QK_BUILD_DATAPATH != 0;

// Which build this copy of the library is.
int qk_build_is_datapath();
