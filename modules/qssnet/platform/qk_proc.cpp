// Procfs-style entries.
#include "platform/qk_proc.h"

#include <cstring>

#include "platform/qk_platform_debug.h"
#include "qk_heap.h"

// Builds an entry as one zeroed block on the infra heap, then registers it with the platform
// layer; if that fails, the block is freed and the caller gets null. Destroying unregisters first
// and frees second. A child points to its parent but the parent keeps no list of children, so the
// caller must destroy the children itself.
qk_proc_entry_t *qk_alloc_proc_entry(qk_proc_entry_t *parent, const char *name, uint32_t is_dir)
{
    // A name of 63 characters passes and one of 64 is refused, which the strcpy below relies on.
    if (name == NULL || strnlen(name, QK_PROC_NAME_SIZE) > QK_PROC_NAME_SIZE - 1)
        return NULL;
    if (parent != NULL && !parent->is_dir)
        return NULL;
    qk_heap_t *heap = qk_heap_infra();
    if (heap == NULL)
        return NULL;
    uint32_t size = (uint32_t)sizeof(qk_proc_entry_t) + qk_platform_proc_entry_size();
    auto *entry = (qk_proc_entry_t *)qk_heap_alloc(heap, size);
    if (entry == NULL)
        return NULL;
    memset(entry, 0, size);
    entry->parent = parent;
    entry->is_dir = is_dir;
    strcpy(entry->name, name);
    return entry;
}

qk_proc_entry_t *qk_create_proc(qk_proc_entry_t *parent, const char *name, void *data, qk_proc_read_fn read,
                                qk_proc_write_fn write)
{
    qk_proc_entry_t *entry = qk_alloc_proc_entry(parent, name, 0);
    if (entry == NULL)
        return NULL;
    // Filled in before registration, so the platform layer is handed a complete entry.
    entry->read = read;
    entry->write = write;
    entry->data = data;
    if (qk_platform_create_proc(entry) != 0) {
        qk_heap_free(qk_heap_infra(), entry);
        return NULL;
    }
    return entry;
}

qk_proc_entry_t *qk_create_proc_dir(qk_proc_entry_t *parent, const char *name)
{
    qk_proc_entry_t *entry = qk_alloc_proc_entry(parent, name, 1);
    if (entry == NULL)
        return NULL;
    if (qk_platform_create_proc(entry) != 0) {
        qk_heap_free(qk_heap_infra(), entry);
        return NULL;
    }
    return entry;
}

int qk_destroy_proc(qk_proc_entry_t *entry)
{
    if (entry == NULL)
        return -1;
    qk_platform_destroy_proc(entry);
    qk_heap_free(qk_heap_infra(), entry);
    return 0;
}

int qk_destroy_proc_dir(qk_proc_entry_t *entry)
{
    return qk_destroy_proc(entry);
}
