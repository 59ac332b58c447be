#include "qk_cmd_heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"

namespace {

enum : uint16_t {
    OP_GET_HEAP_INFO = 298,
    OP_GET_MEMPOOL_INFO = 299,
    OP_TEST_QOS_ADD_PLAT_RESPOOL = 461,
    OP_TEST_QOS_ADD_QUEUE = 462,
    OP_TEST_QOS_GET_UPLINK_STATS = 463,
    OP_QOS_ENABLE_QUEUE = 475,
    OP_GET_DPA_HEAP_USAGE = 610,
    OP_GET_DP_HEAP_USAGE = 831,
    OP_QOS_RESPOOL_GLB = 1043,
    OP_QOS_RESPOOL_CLASS = 1044,
};

constexpr uint32_t NAME_LEN = 16;
constexpr uint32_t QOS_NODES = 3072;
constexpr uint32_t USAGE_ENTRIES = 25;
constexpr unsigned COLLECTION_WAIT_S = 10;

struct qk_mempool_info {
    uint64_t object_size;
    uint64_t unused[2];
    uint64_t pages;
    uint64_t min;
    uint64_t max;
    uint64_t total;
    uint64_t avail;
    uint64_t lwm;
    uint64_t hwm;
    char name[NAME_LEN];
};
static_assert(sizeof(qk_mempool_info) == 96);

struct qk_heap_info {
    uint64_t objects;
    uint64_t object_bytes;
    uint64_t denied;
    uint64_t denied_bytes;
    uint64_t largest;
    uint64_t max;
    uint64_t min;
    uint64_t null_frees;
    uint64_t bad_magic_frees;
    uint64_t bad_redzone_frees;
    uint64_t wrong_heap_frees;
    char name[NAME_LEN];
};
static_assert(sizeof(qk_heap_info) == 104);

struct qk_heap_usage_entry {
    uint32_t size;
    uint32_t line;
    char file[64];
    uint32_t trace[7];
    char heap[NAME_LEN];
    uint32_t unused;
};
static_assert(sizeof(qk_heap_usage_entry) == 120);

struct qk_heap_usage {
    uint32_t count;
    uint32_t done;
    uint32_t position[2];
    qk_heap_usage_entry entry[USAGE_ENTRIES];
    char name[NAME_LEN];
    uint32_t unused;
};
static_assert(sizeof(qk_heap_usage) == 3036);

struct qk_respool_node {
    uint32_t node;
    uint32_t pool;
    uint32_t status;
    uint32_t refs;
    uint32_t ops;
};
static_assert(sizeof(qk_respool_node) == 20);

struct qk_respool_glb {
    uint32_t deletes;
    uint32_t adds;
    uint32_t own_pools;
    uint32_t host_pools;
    uint32_t add_failures;
    uint32_t delete_failures;
};
static_assert(sizeof(qk_respool_glb) == 24);

struct qk_respool_test {
    uint32_t bandwidth;
    uint32_t depth;
    uint32_t ltl;
    uint32_t class_id;
};
static_assert(sizeof(qk_respool_test) == 16);

template <typename T>
uint32_t inout(uint16_t op, uint32_t key, T *rec)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, rec, sizeof *rec, &count);
}

// Walks a table by name: fn gets each record; the next request keeps only
// the name of the last one.
template <typename T, typename Fn>
void walk_by_name(uint16_t op, Fn fn)
{
    T rec = {};
    while (inout(op, 0, &rec) == 0) {
        fn(rec);
        char name[NAME_LEN];
        memcpy(name, rec.name, NAME_LEN);
        rec = {};
        memcpy(rec.name, name, NAME_LEN);
    }
}

void respool_row(const qk_respool_node &n)
{
    const char *status = n.status == 0 ? "INACTIVE" : n.status == 1 ? "ACTIVE" : "UNKNOWN";
    hsw_rcli_printf("\n  %d        %d       %s        %d        %d \n", (int)n.node, (int)n.pool, status, (int)n.refs,
                    (int)n.ops);
}

// Name text of a record's fixed-size name field.
const char *name_of(const char *field, char *out)
{
    memcpy(out, field, NAME_LEN);
    out[NAME_LEN] = '\0';
    return out;
}

}  // namespace

int qk_show_mempools(char *)
{
    hsw_rcli_printf("      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n");
    walk_by_name<qk_mempool_info>(OP_GET_MEMPOOL_INFO, [](const qk_mempool_info &p) {
        char name[NAME_LEN + 1];
        hsw_rcli_printf("%15s %6llu %6llu %6llu %8llu %6llu %6llu %6llu %6llu\n", name_of(p.name, name),
                        (unsigned long long)p.object_size, (unsigned long long)p.pages, (unsigned long long)p.min,
                        (unsigned long long)p.max, (unsigned long long)p.lwm, (unsigned long long)p.hwm,
                        (unsigned long long)p.total, (unsigned long long)p.avail);
    });
    return 0;
}

int qk_show_heaps(char *)
{
    hsw_rcli_printf("      Heap Name   Objs  ObjBytes Denied  DenBytes      Min      Max   MaxObj\n");
    walk_by_name<qk_heap_info>(OP_GET_HEAP_INFO, [](const qk_heap_info &h) {
        char name[NAME_LEN + 1];
        hsw_rcli_printf("%15s %6llu %9llu %6llu %9llu %8llu %8llu %8llu\n", name_of(h.name, name),
                        (unsigned long long)h.objects, (unsigned long long)h.object_bytes,
                        (unsigned long long)h.denied, (unsigned long long)h.denied_bytes, (unsigned long long)h.min,
                        (unsigned long long)h.max, (unsigned long long)h.largest);
        if (h.null_frees)
            hsw_rcli_printf("      Warning : Attempted to check or free %lld null pointers\n", (long long)h.null_frees);
        if (h.bad_magic_frees)
            hsw_rcli_printf("      Warning : Attempted to check or free %lld bad magic pointers\n",
                            (long long)h.bad_magic_frees);
        if (h.bad_redzone_frees)
            hsw_rcli_printf("      Warning : Attempted to check or free %lld bad redzone pointers\n",
                            (long long)h.bad_redzone_frees);
        if (h.wrong_heap_frees)
            hsw_rcli_printf("      Warning : Attempted to check or free %lld wrong heap pointers\n",
                            (long long)h.wrong_heap_frees);
    });
    return 0;
}

int qk_show_dp_heap_usage(char *)
{
    walk_by_name<qk_heap_info>(OP_GET_HEAP_INFO, [](const qk_heap_info &h) {
        auto *u = static_cast<qk_heap_usage *>(calloc(1, sizeof(qk_heap_usage)));
        if (!u)
            return;
        memcpy(u->name, h.name, NAME_LEN);
        char name[NAME_LEN + 1];
        hsw_rcli_printf("Name: %s Allocated: %llu \n", name_of(h.name, name), (unsigned long long)h.objects);
        int number = 0;
        while (inout(OP_GET_DP_HEAP_USAGE, 0, u) == 0 && u->count != 0) {
            uint32_t n = u->count < USAGE_ENTRIES ? u->count : USAGE_ENTRIES;
            for (uint32_t i = 0; i < n; i++) {
                const qk_heap_usage_entry &e = u->entry[i];
                char file[sizeof e.file + 1] = {};
                memcpy(file, e.file, sizeof e.file);
                hsw_rcli_printf("    %d Sz: %d %s:%d", number + (int)i, (int)e.size, file, (int)e.line);
                if (e.trace[0])
                    hsw_rcli_printf(" CallTrace: %p <-- %p <-- %p <-- %p\n", (void *)(uintptr_t)e.trace[2],
                                    (void *)(uintptr_t)e.trace[3], (void *)(uintptr_t)e.trace[4],
                                    (void *)(uintptr_t)e.trace[5]);
                else
                    hsw_rcli_printf("\n");
            }
            if (u->count < USAGE_ENTRIES)
                break;
            number += (int)u->count;
            memset(u->entry, 0, sizeof u->entry);
        }
        hsw_rcli_printf("\n\n");
        free(u);
    });
    return 0;
}

int qk_show_dpa_heap_usage(void)
{
    auto *u = static_cast<qk_heap_usage *>(calloc(1, sizeof(qk_heap_usage)));
    if (!u)
        return 1;
    int number = 1;
    for (;;) {
        uint32_t st = inout(OP_GET_DPA_HEAP_USAGE, 0, u);
        if (st == QK_DPA_STATUS_NOENT) {
            hsw_rcli_printf("dpa_qk_get_dpa_usage Executionn\n");
            sleep(COLLECTION_WAIT_S);
            continue;
        }
        if (st != 0) {
            hsw_rcli_printf("dpa_qk_get_dpa_usage ERROR\n");
            free(u);
            return 1;
        }
        uint32_t n = u->count < USAGE_ENTRIES ? u->count : USAGE_ENTRIES;
        for (uint32_t i = 0; i < n; i++, number++) {
            const qk_heap_usage_entry &e = u->entry[i];
            char heap[NAME_LEN + 1], file[sizeof e.file + 1] = {};
            memcpy(file, e.file, sizeof e.file);
            hsw_rcli_printf(" Heap Element Number %d --- START heap %s size %u file %s:%u ancestors %p %p"
                            " Heap Element Number %d --- END\n",
                            number, name_of(e.heap, heap), e.size, file, e.line, (void *)(uintptr_t)e.trace[0],
                            (void *)(uintptr_t)e.trace[1], number);
        }
        if (u->done)
            break;
        memset(u->entry, 0, sizeof u->entry);
    }
    free(u);
    return 0;
}

int show_respool_class(char *args)
{
    if (args && *args) {
        qk_respool_node n = {};
        if (!qk_cmd_number(args, "node", 0, QOS_NODES - 1, &n.node))
            return -1;
        if (inout(OP_QOS_RESPOOL_CLASS, 0, &n) != 0) {
            qkcmd_refusal("no resource pool of node %u", n.node);
            return -1;
        }
        hsw_rcli_printf(" NODE-ID  Pool-id   Status   Ref-count   OPS  \n");
        hsw_rcli_printf("----------------------------------------------------");
        respool_row(n);
        return 0;
    }
    hsw_rcli_printf(" NODE-ID  Pool-id   Status   Ref-count    OPS  \n");
    hsw_rcli_printf("----------------------------------------------------");
    for (uint32_t node = 0; node < QOS_NODES; node++) {
        qk_respool_node n = {};
        n.node = node;
        if (inout(OP_QOS_RESPOOL_CLASS, 0, &n) != 0)
            continue;
        static const qk_respool_node zero = {};
        if (memcmp(&n, &zero, sizeof n) != 0)
            respool_row(n);
    }
    return 0;
}

int show_respool_global(char *)
{
    qk_respool_glb g = {};
    uint32_t count = 1;
    qk_dpa_call_indirect1(OP_QOS_RESPOOL_GLB, 0, QK_DPA_FLAG_OUT, &g, sizeof g, &count);
    hsw_rcli_printf("\n     Resource Pool Globals \n");
    hsw_rcli_printf("---------------------------------------\n");
    hsw_rcli_printf(" TQL Pool Count                 %d\n", (int)g.own_pools);
    hsw_rcli_printf(" Vmware Pool Count              %d\n", (int)g.host_pools);
    hsw_rcli_printf(" Total adds as of now           %d\n", (int)g.adds);
    hsw_rcli_printf(" Total deletes as of now        %d\n", (int)g.deletes);
    hsw_rcli_printf(" Total add failures             %d\n", (int)g.add_failures);
    hsw_rcli_printf(" Total delete failures          %d\n", (int)g.delete_failures);
    hsw_rcli_printf(" \n");
    return 0;
}

namespace {

// The next word's number into *value: false when there is none or it is
// not a number.
bool next_param(char **at, uint32_t *value)
{
    while (**at == ' ')
        (*at)++;
    if (**at == '\0')
        return false;
    bool ok = qk_cmd_number(*at, "parameter", 0, UINT32_MAX, value);
    while (**at && **at != ' ')
        (*at)++;
    return ok;
}

int respool_option(int option, char *rest, qk_respool_test *rec)
{
    uint32_t count = 1;
    switch (option) {
    case 0: {
        printf("Add a new resource pool ");
        fflush(stdout);
        uint32_t cls;
        if (!next_param(&rest, &cls)) {
            hsw_rcli_printf("Error : parameter: classid <number> needed\n");
            return -1;
        }
        *rec = {50, 50, 50, cls};
        hsw_rcli_printf("Now add the resource pool for classid: %d \n", (int)cls);
        count = sizeof *rec;
        uint32_t st = qk_dpa_call_indirect1(OP_TEST_QOS_ADD_PLAT_RESPOOL, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec, 0,
                                            &count);
        if (st == 0)
            hsw_rcli_printf("Successfull add/config/activate of resource pool.\n");
        else
            hsw_rcli_printf("Failed to add/config/activate a resource pool(%d)\n", (int)st);
        return 0;
    }
    case 1: {
        printf("Add a new queue ");
        fflush(stdout);
        static const char *const need[4] = {"ltl", "classid", "bandwidth", "queue depth"};
        uint32_t v[4];
        for (int i = 0; i < 4; i++)
            if (!next_param(&rest, &v[i])) {
                hsw_rcli_printf("Error : parameter: %s <number> needed\n", need[i]);
                return -1;
            }
        *rec = {v[2], v[3], v[0], v[1]};
        count = sizeof *rec;
        uint32_t st = qk_dpa_call_indirect1(OP_TEST_QOS_ADD_QUEUE, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec, 0,
                                            &count);
        if (st == 0)
            hsw_rcli_printf("successfully added a queue\n");
        else
            hsw_rcli_printf("failed to add a queue (%d)\n", (int)st);
        return 0;
    }
    case 2: {
        printf("Get resource pool stats ");
        fflush(stdout);
        uint32_t ltl;
        if (!next_param(&rest, &ltl)) {
            hsw_rcli_printf("Error : parameter: ltl <number> needed\n");
            return -1;
        }
        uint32_t st = qk_dpa_call_indirect1(OP_TEST_QOS_GET_UPLINK_STATS, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0,
                                            nullptr);
        if (st == 0)
            hsw_rcli_printf("successfully got respool stats\n");
        else
            hsw_rcli_printf("failed to get respool stats (%d)\n", (int)st);
        return 0;
    }
    case 3: {
        uint32_t port, pool;
        if (!next_param(&rest, &port)) {
            hsw_rcli_printf("Error : parameter: switchportid <number> needed\n");
            return -1;
        }
        if (!next_param(&rest, &pool)) {
            hsw_rcli_printf("Error : parameter: poolid <number> needed\n");
            return -1;
        }
        hsw_rcli_printf("Deletion of the respool. Returned %d\n", 0);
        return 0;
    }
    case 4: {
        uint32_t st = qk_dpa_call_indirect1(OP_QOS_ENABLE_QUEUE, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
        if (st == 1)
            hsw_rcli_printf("Queuing toggled to disabled \n");
        else if (st == 0)
            hsw_rcli_printf("Queuing toggled to enabled \n");
        return 0;
    }
    default:
        hsw_rcli_printf("Option %d, not yet implemented\n", option);
        return -1;
    }
}

}  // namespace

int qk_test_respool(char *args)
{
    hsw_rcli_printf("%s: start \n", "qk_test_respool");
    if (!args) {
        hsw_rcli_printf("Usage: hswcmd test respool option <option> <param1>..<paramN>\n");
        hsw_rcli_printf("Option 0: Add a resource pool \n");
        hsw_rcli_printf("Option 1: Add a queue \n");
        hsw_rcli_printf("Option 2: Get queue stats \n");
        hsw_rcli_printf("Option 3: Delete queue \n");
        hsw_rcli_printf("Option 4: Enable queuing \n");
        return -1;
    }
    hsw_rcli_printf("args: %s \n", args);
    char *rest = args;
    uint32_t option = 0;
    if (!next_param(&rest, &option))
        return -1;
    hsw_rcli_printf("VEV: option is: %d\n", (int)option);
    auto *rec = static_cast<qk_respool_test *>(calloc(1, sizeof(qk_respool_test)));
    if (!rec) {
        hsw_rcli_printf("Could not allocated %lu bytes \n", (unsigned long)sizeof(qk_respool_test));
        return -1;
    }
    int rc = respool_option((int)option, rest, rec);
    free(rec);
    return rc;
}
