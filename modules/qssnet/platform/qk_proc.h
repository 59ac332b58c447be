// Procfs-style entries: the tree of files through which the module offers
// its command file. On this host an entry carries no host object; it exists
// as a record of the module on the "infra" heap.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_PROC_NAME_SIZE = 64;  // at most 63 characters used

// Handlers of a file entry: read fills buffer (at most size bytes), sets
// *eof to 1 when nothing further follows and returns the bytes written; write takes the text written to the file and
// returns the bytes consumed or a negative value.
typedef int (*qk_proc_read_fn)(char *buffer, int size, int *eof, void *data);
typedef int (*qk_proc_write_fn)(const char *text, int length, void *data);

struct qk_proc_entry_t {
    qk_proc_entry_t *parent;  // null at the top
    qk_proc_read_fn read;
    qk_proc_write_fn write;
    void *data;
    uint32_t is_dir;
    char name[QK_PROC_NAME_SIZE];
    uint8_t host[];  // the host's entry object (qk_platform_proc_entry_size bytes)
};

// Null for a name longer than 63 characters, an exhausted heap, or a parent
// that is not a directory.
qk_proc_entry_t *qk_alloc_proc_entry(qk_proc_entry_t *parent, const char *name, uint32_t is_dir);
qk_proc_entry_t *qk_create_proc(qk_proc_entry_t *parent, const char *name, void *data, qk_proc_read_fn read,
                                qk_proc_write_fn write);
qk_proc_entry_t *qk_create_proc_dir(qk_proc_entry_t *parent, const char *name);
// -1 for null, else 0.
int qk_destroy_proc(qk_proc_entry_t *entry);
int qk_destroy_proc_dir(qk_proc_entry_t *entry);
