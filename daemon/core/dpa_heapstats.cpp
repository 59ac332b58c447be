// The heap and memory-pool statistics commands.
#include "core/dpa_heapstats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dpa_cmd_handlers.h"
#include "hsw_rcli.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"

namespace {

constexpr int QK_DPA_INFO_NONE = 2;
constexpr int QK_DPA_INFO_END = 3;

void copy_name(char *dst, const char *src, size_t size)
{
    memset(dst, 0, size);
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
}

}  // namespace

void qk_dpa_copy_heap_info(const qk_heap_t *heap, qk_dpa_heap_info_t *info)
{
    info->objects = heap->objects;
    info->object_bytes = heap->bytes;
    info->denied = heap->denied;
    info->denied_bytes = heap->denied_bytes;
    info->max_obj = heap->max_obj;
    info->max_bytes = heap->max_bytes;
    info->min_bytes = heap->min_bytes;
    info->null_ptrs = heap->null_ptrs;
    info->bad_magic = heap->bad_magic;
    info->bad_redzone = heap->bad_redzone;
    info->wrong_heap = heap->wrong_heap;
}

int qk_dpa_get_heap_info(qk_dpa_heap_info_t *info)
{
    if (!info)
        return QK_DPA_INFO_NONE;
    char name[QK_HEAP_NAME_SIZE];
    copy_name(name, info->name, sizeof name);
    qk_heap_t *hp = qk_heap_find(name);
    if (!hp)
        return QK_DPA_INFO_END;
    qk_dpa_copy_heap_info(hp, info);
    return 0;
}

int qk_dpa_get_heap_info_next(qk_dpa_heap_info_t *info)
{
    if (!info)
        return QK_DPA_INFO_NONE;
    char name[QK_HEAP_NAME_SIZE];
    copy_name(name, info->name, sizeof name);
    qk_heap_t *from = name[0] ? qk_heap_find(name) : nullptr;
    qk_heap_t *hp = qk_heap_find_next(from);
    if (!hp)
        return QK_DPA_INFO_END;
    qk_dpa_copy_heap_info(hp, info);
    copy_name(info->name, hp->name, sizeof info->name);
    return 0;
}

int qk_dpa_get_mempool_info(qk_dpa_mempool_info_t *info)
{
    if (!info)
        return QK_DPA_INFO_NONE;
    char name[QK_MEMPOOL_NAME_SIZE];
    copy_name(name, info->name, sizeof name);
    qk_mempool_t *from = name[0] ? qk_mempool_find(name) : nullptr;
    qk_mempool_t *mp = qk_mempool_find_next(from);
    if (!mp)
        return QK_DPA_INFO_END;
    info->objsize = mp->objsize;
    info->pagesize = mp->pagesize;
    info->objs_per_page = mp->objs_per_page;
    info->total_pages = mp->total_pages;
    info->min = mp->min;
    info->max = mp->max;
    info->total_objects = mp->total_objects;
    info->avail_objects = mp->avail_objects;
    info->lwm = mp->lwm;
    info->hwm = mp->hwm;
    copy_name(info->name, mp->name, sizeof info->name);
    return 0;
}

int qk_dpa_get_heap_usage(qk_heap_usage_t *report)
{
    if (!report || !report->name[0]) {
        DBG_LOG(QKDEBUG_ERROR, "%s: Heap Info Invalid \n", __func__);
        return QK_DPA_INFO_NONE;
    }
    char name[QK_HEAP_NAME_SIZE];
    copy_name(name, report->name, sizeof name);
    qk_heap_t *hp = qk_heap_find(name);
    if (!hp) {
        DBG_LOG(QKDEBUG_ERROR, "%s: Heap %s does not exist \n", __func__, name);
        return QK_DPA_INFO_NONE;
    }
    qk_spin_lock(&qk_heap_usage_lock);
    qk_dump_heap_info(hp, report);
    qk_spin_unlock(&qk_heap_usage_lock);
    return 0;
}

int qssdpa_cmd_show_heap(char *)
{
    hsw_rcli_printf("      Heap Name   Objs  ObjBytes Denied  DenBytes    Min      Max   MaxObj\n");
    qk_dpa_heap_info_t info;
    memset(&info, 0, sizeof info);
    while (qk_dpa_get_heap_info_next(&info) == 0) {
        hsw_rcli_printf("%15s %6llu %9llu %6llu %9llu %6llu %8llu %8llu\n", info.name,
                        (unsigned long long)info.objects, (unsigned long long)info.object_bytes,
                        (unsigned long long)info.denied, (unsigned long long)info.denied_bytes,
                        (unsigned long long)info.min_bytes, (unsigned long long)info.max_bytes,
                        (unsigned long long)info.max_obj);
        if (info.null_ptrs)
            hsw_rcli_printf("      Warning : Attempted to check or free %lld null pointers\n", (long long)info.null_ptrs);
        if (info.bad_magic)
            hsw_rcli_printf("      Warning : Attempted to check or free %lld bad magic pointers\n",
                            (long long)info.bad_magic);
        if (info.bad_redzone)
            hsw_rcli_printf("      Warning : Attempted to check or free %lld bad redzone pointers\n",
                            (long long)info.bad_redzone);
        if (info.wrong_heap)
            hsw_rcli_printf("      Warning : Attempted to check or free %lld wrong heap pointers\n",
                            (long long)info.wrong_heap);
        char name[QK_HEAP_NAME_SIZE];
        memcpy(name, info.name, sizeof name);
        memset(&info, 0, sizeof info);
        memcpy(info.name, name, sizeof name);
    }
    return 0;
}

namespace {

// The blocks of one heap, in batches of 25, numbered from 0 across them.
void show_heap_blocks(const qk_dpa_heap_info_t &info)
{
    hsw_rcli_printf("Name: %s Allocated: %llu \n", info.name, (unsigned long long)info.objects);
    qk_heap_usage_t *report = (qk_heap_usage_t *)calloc(1, sizeof *report);
    if (!report)
        return;
    memcpy(report->name, info.name, sizeof report->name);
    int number = 0;
    while (qk_dpa_get_heap_usage(report) == 0 && report->count > 0) {
        for (uint32_t i = 0; i < report->count; i++) {
            const qk_heap_usage_record_t &r = report->records[i];
            hsw_rcli_printf("    %d Sz: %d %s:%d", number++, (int)r.size, r.caller, (int)r.line);
            if (r.trace[0] || r.trace[1] || r.trace[2])
                hsw_rcli_printf(" CallTrace: %p <-- %p <-- %p <-- %p\n", r.trace[2], r.trace[3], r.trace[4],
                                r.trace[5]);
            else
                hsw_rcli_printf("\n");
        }
        if (report->count < QK_HEAP_USAGE_RECORDS)
            break;
        memset(report->records, 0, sizeof report->records);
        report->count = QK_HEAP_USAGE_RECORDS;
    }
    free(report);
    hsw_rcli_printf("\n");
}

}  // namespace

int qssdpa_cmd_show_heap_usage(char *args)
{
    qk_dpa_heap_info_t info;
    memset(&info, 0, sizeof info);
    bool one = args && *args;
    if (one) {
        size_t n = 0;
        while (args[n] && args[n] != ' ' && args[n] != '\t' && n < QK_HEAP_NAME_SIZE - 1)
            n++;
        memcpy(info.name, args, n);
        if (qk_dpa_get_heap_info(&info) != 0)
            return 0;
        show_heap_blocks(info);
        return 0;
    }
    while (qk_dpa_get_heap_info_next(&info) == 0)
        show_heap_blocks(info);
    return 0;
}

int qssdpa_cmd_dump_heap_trace(char *args)
{
    if (!args || !*args)
        return 0;
    char name[QK_HEAP_NAME_SIZE] = "";
    unsigned long start = 0, count = 0;
    const char *p = args;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t') {
        if (n < QK_HEAP_NAME_SIZE - 1)
            name[n++] = *p;
        p++;
    }
    char *end = nullptr;
    start = strtoul(p, &end, 0);
    if (end && end != p)
        count = strtoul(end, nullptr, 0);
    qk_heap_dump_trace(name, (uint32_t)start, (uint32_t)count);
    return 0;
}

int qssdpa_cmd_show_mempool(char *)
{
    hsw_rcli_printf("      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n");
    qk_dpa_mempool_info_t info;
    memset(&info, 0, sizeof info);
    while (qk_dpa_get_mempool_info(&info) == 0) {
        hsw_rcli_printf("%15s %6llu %6llu %6llu %8llu %6llu %6llu %6llu %6llu\n", info.name,
                        (unsigned long long)info.objsize, (unsigned long long)info.total_pages,
                        (unsigned long long)info.min, (unsigned long long)info.max, (unsigned long long)info.lwm,
                        (unsigned long long)info.hwm, (unsigned long long)info.total_objects,
                        (unsigned long long)info.avail_objects);
        char name[QK_MEMPOOL_NAME_SIZE];
        memcpy(name, info.name, sizeof name);
        memset(&info, 0, sizeof info);
        memcpy(info.name, name, sizeof name);
    }
    return 0;
}
