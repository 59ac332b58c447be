// The host root: every absolute path of the simulated host's file system
// ("/vmfs/devices/char/vmkdriver/qssnet", "/tmp/dpafifo", ...) lives under one
// directory, so several simulated hosts run side by side and nothing is
// written outside it. The root is $HSW_HOST_ROOT, else /run/hsw for root and
// /tmp/hsw-$UID for everyone else.
#pragma once
#include <cstddef>
#include <string>

// The host root directory (no trailing slash).
const char *hsw_host_root();

// The real path of a host path: "<root>" + host_path. host_path must be
// absolute and hold no ".." element. Returns the empty string for any other
// path.
std::string hsw_host_path(const char *host_path);

// Same into a caller's buffer; 0 on success, -1 when the path is refused or
// does not fit.
int hsw_host_path(const char *host_path, char *out, size_t outlen);

// Creates the directories leading to a host path (not the last element), mode
// 0755. 0 on success, -1 with errno set.
int hsw_host_mkdirs(const char *host_path);
