// DHCP snooping's binding lookups per second at 2,048 bindings (a full
// table) on 1 and 8 threads, each under the table's lock as the ARP
// inspection and IP source guard checks take it; the MAC table's lookups
// at 2,048 entries are bench_bridge's BM_Lookup/2048.
//
// `bench_dhcps --callgrind N` makes N lookups, each with its lock, under
// callgrind's collection (valgrind --tool=callgrind --collect-atstart=no),
// one dump "lookup bindings=2048 lookups=N".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_callgrind.h"
#include "dhcp/qk_dhcp_bt.h"
#include "platform/qk_platform_vmk.h"
#include "qk_heap.h"
#include "qk_mempool.h"

namespace {

struct key {
    uint8_t mac[6];
    uint16_t vlan;
};

std::vector<key> &keys()
{
    static std::vector<key> k;
    return k;
}

void setup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qk_platform_vmk_init();
        qk_heap_init();
        qk_mempool_init();
        if (qk_dhcps_binding_init() != 0 || qk_dhcps_binding_table_init(&qk_dhcp_bt) != 0) {
            fprintf(stderr, "bench_dhcps: the binding table did not start\n");
            abort();
        }
        for (uint32_t i = 0; i < QK_DHCPS_BT_MAX; i++) {
            qk_dhcps_be_t be{};
            uint32_t h = i * 2654435761u;
            const uint8_t mac[6] = {0x02, (uint8_t)(h >> 24), (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h,
                                    (uint8_t)i};
            memcpy(be.mac, mac, 6);
            be.vlan = (uint16_t)(10 + i % 8);
            be.ip = __builtin_bswap32(0x0a000000 + i);
            be.ltl = 50 + i % 64;
            be.lease = 3600;
            be.type = QK_DHCPS_BE_DYNAMIC;
            qk_spin_lock(&dhcps_bt_lock);
            int32_t r = qk_dhcps_binding_entry_insert(&qk_dhcp_bt, &be, 0, nullptr);
            qk_spin_unlock(&dhcps_bt_lock);
            if (r != 0)
                abort();
            key k;
            memcpy(k.mac, mac, 6);
            k.vlan = be.vlan;
            keys().push_back(k);
        }
    });
}

// One lookup under the lock, as the checks of the frame path make it: 1
// when the binding is found.
inline uint64_t lookup(const key &x)
{
    uint32_t held = 0;
    qk_dhcps_bt_lock(&held);
    uint64_t hit = qk_dhcps_binding_node_lookup(&qk_dhcp_bt, x.mac, x.vlan) != nullptr;
    qk_dhcps_bt_unlock(&held);
    return hit;
}

void BM_BindingLookup(benchmark::State &state)
{
    setup();
    const std::vector<key> &k = keys();
    uint32_t i = (uint32_t)state.thread_index() * 7919u;
    uint64_t hits = 0;
    for (auto _ : state)
        hits += lookup(k[i++ % k.size()]);
    if (hits != (uint64_t)state.iterations())
        state.SkipWithError("a binding was not found");
    state.SetItemsProcessed(state.iterations());
}

int callgrind_run(uint64_t lookups)
{
    setup();
    const std::vector<key> &k = keys();
    uint64_t hits = 0;
    for (const key &x : k)  // warm
        hits += lookup(x);
    uint64_t i = 0;
    bench_callgrind_count(
        lookups, [&] { hits += lookup(k[i++ % k.size()]); },
        [&] { return "lookup bindings=" + std::to_string(k.size()) + " lookups=" + std::to_string(lookups); });
    return hits == k.size() + lookups ? 0 : 1;
}

}  // namespace

BENCHMARK(BM_BindingLookup)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char **argv)
{
    return bench_callgrind_main(argc, argv, callgrind_run);
}
