// The NetFlow agent's walk of aged flow records (operation 195's buffer,
// notification 5's payload) on arbitrary bytes: table 0 holds monitors 1
// and 2 (a 16-byte record, no exporter), the input is the buffer, handed
// over in a block of exactly its length, so that a read past it is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/netflow/qk_nf_agent.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

flow_def_st defs[2];

bool start()
{
    qk_heap_init();
    qk_mempool_init();
    if (qk_int32_list_init() != 0 || qk_list_init() != 0 || qk_nf_heap_init() != 0)
        return false;
    if (qk_nf_dpa_mon_init() != 0)
        return false;
    for (uint32_t id = 1; id <= 2; id++) {
        qk_nf_dpa_mon *m = nullptr;
        char name[8];
        snprintf(name, sizeof name, "m%u", id);
        if (qk_nf_dpa_mon_create(&m, name, 0) != 0)
            return false;
        m->mon_id = id;
        defs[id - 1].record_size = 16;
        m->flow_def = &defs[id - 1];
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    if (!start())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > QK_NF_AGED_CACHE_SIZE)
        return 0;
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    qk_nf_walk_aged_entries(copy, (uint32_t)size);
    free(copy);
    return 0;
}
