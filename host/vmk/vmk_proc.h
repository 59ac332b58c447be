// Procfs-style command files of the modules. The host serves each at a path
// under the host root as a Unix stream socket (mode 0600, as the devices):
// a client writes its text and shuts its side down; a text runs the file's
// write handler and the answer is the handler's result as a decimal line,
// an empty text runs the read handler and the answer is what it wrote. One
// client at a time; a text must arrive whole within 5 s and is at most
// 64 KiB. The handlers run on the file's own thread as the registering
// module.
#pragma once
#include "vmk_types.h"

typedef int (*hsw_proc_read_fn)(char *buffer, int size, int *eof, void *data);
typedef int (*hsw_proc_write_fn)(const char *text, int length, void *data);
struct hsw_proc_file;

// The file at host_path (e.g. "/proc/qssnet"), or null (the path in use,
// no socket).
HSW_HOST_API hsw_proc_file *hsw_proc_register(vmk_ModuleID module, const char *host_path, hsw_proc_read_fn read,
                                              hsw_proc_write_fn write, void *data);
// Stops serving it (a running handler finishes first) and removes the path.
HSW_HOST_API void hsw_proc_unregister(hsw_proc_file *file);
