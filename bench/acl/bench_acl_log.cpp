// Frames per second through an IPv4 ACL on the sending port's ingress, one
// rule permitting every frame, with the rule's log flag (each frame then a
// hit of one of 1,024 live flows of the ACL flow table) and without it: the
// data-path module in the process (the test host), three virtual NICs on
// in-process backends on one access VLAN, 64-byte IPv4/UDP frames to B in
// lists of 64. A's ACL does not log, C's does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "acl/qk_aclflow.h"
#include "bench_world.h"

namespace {

constexpr uint32_t LTL_A = 50, LTL_C = 52, LISTS = 16;
const std::vector<bench_mac> MAC = {{0x02, 0, 0, 0xac, 0, 1}, {0x02, 0, 0, 0xac, 0, 2}, {0x02, 0, 0, 0xac, 0, 3}};
enum { A, B, C };

// An ACL of one rule permitting everything (its log flag given) from the
// test compiler, committed in a session of its own and named for the port's
// IPv4 ingress.
bool install(uint32_t acl_id, const std::string &name, int log, uint32_t ltl)
{
    std::string file = "/tmp/bench_acl_log." + std::to_string(getpid()) + "." + std::to_string(acl_id);
    std::string cmd = "/usr/bin/python3 -c \"import sys, struct; sys.path.insert(0, '" HICUTS_DIR "'); "
                      "import hicuts as h; "
                      "t = h.Trie([h.Rule([(0, h.U32), (0, h.U32), (0, 255), (0, 65535), (0, 65535)], h.PERMIT, "
                      "1000, " + std::to_string(log) + ")], 'ipv4'); "
                      "open('" + file + "', 'wb').write(b''.join(struct.pack('<I', len(r)) + r for r in "
                      "h.records(t, " + std::to_string(acl_id) + ")))\"";
    if (system(cmd.c_str()) != 0)
        return false;
    uint8_t info[5] = {0, 0, 0, 0, 1};
    if (bench_op(85, 0, info) != 0)
        return false;
    uint32_t ses;
    memcpy(&ses, info, 4);
    qk_acl_payload_t p = {};
    strncpy(p.name, name.c_str(), sizeof p.name - 1);
    p.acl_id = acl_id;
    p.stats = 1;
    p.num_rules = 1;
    p.root_node_id = 7000 + acl_id;
    p.protocol = QK_ACL_PROTO_IPV4;
    uint32_t len = sizeof p;
    bool ok = bench_op_count(86, ses, &p, &len) == 0;
    std::ifstream rec(file, std::ios::binary);
    for (uint32_t n; ok && rec.read(reinterpret_cast<char *>(&n), 4);) {
        std::vector<uint8_t> r(n);
        rec.read(reinterpret_cast<char *>(r.data()), n);
        len = n;
        ok = bench_op_count(91, ses, r.data(), &len) == 0;
    }
    unlink(file.c_str());
    ok = ok && bench_op_key(109, ses) == 0 && bench_op_key(110, ses) == 0;
    return ok && qk_dp_add_acl(name.c_str(), QK_ACL_DIR_IN, ltl, 0) == 0;
}

struct world : bench_world {
    world() : bench_world("dvsl", MAC)
    {
        if (!ok)
            return;
        // Logging on, room for every flow.
        std::vector<uint8_t> cfg(QK_ACLLOG_CONFIG_SIZE, 0);
        uint16_t limit = 5000;
        memcpy(&cfg[2], &limit, 2);
        memcpy(&cfg[4], &limit, 2);
        ok = bench_op(666, 0, cfg.data()) == 0 && bench_op_key(907, 0) == 0 && install(11, "plain", 0, LTL_A) &&
             install(12, "logged", 1, LTL_C);
    }
};

world &the_world()
{
    static world w;
    return w;
}

// Lists of 64 frames from the port to B, 1,024 source ports in all.
void run(benchmark::State &state, int from)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host did not start or refused the ACLs");
        return;
    }
    w.learn();
    std::vector<std::vector<hsw_mem_frame>> lists(LISTS, std::vector<hsw_mem_frame>(64));
    for (uint32_t l = 0; l < LISTS; l++)
        for (uint32_t i = 0; i < 64; i++)
            lists[l][i].data = bench_udp_frame(MAC[B], MAC[from], (uint16_t)(1000 + 64 * l + i));
    uint64_t delivered = 0;
    uint32_t l = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.port[from], lists[l].data(), 64);
        while (hsw_netdev_mem_pop(w.port[B], &out))
            delivered++;
        l = (l + 1) % LISTS;
    }
    double frames = (double)state.iterations() * 64;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / frames;
    qk_aclflow_stats_t s = {};
    bench_op(650, 0, &s);
    state.counters["flows"] = s.allow_flows;
}

void BM_AclPlain(benchmark::State &state)
{
    run(state, A);
}
void BM_AclLogged(benchmark::State &state)
{
    run(state, C);
}
BENCHMARK(BM_AclPlain)->UseRealTime();
BENCHMARK(BM_AclLogged)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
