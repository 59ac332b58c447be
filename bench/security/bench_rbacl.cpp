// Stage 32 "Egress RBACL": frames per second from one VM port (SGT 10) to
// another (SGT 20) of the in-process host, 64-byte IPv4/UDP frames in lists
// of 64, with the receiver enforcing the pair's RBACL of 1, 100 or 1,000
// rules (compiled by the HiCuts test compiler: rules that deny TCP to
// single ports, then one that permits the rest) beside the same ports
// without enforcement (rules 0); the frames of one flow or of 64 (the
// classification reads the ports, so each flow is a context of its own).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_world.h"
#include "vmk/vmk_module.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xbe, 0, 1}, MAC_B = {0x02, 0, 0, 0xbe, 0, 2};
constexpr uint32_t SENDER = 50, RECEIVER = 51;
constexpr uint16_t OP_PORT_SGT = 921, OP_PORT_ENFORCE = 924, OP_ADD_RBACL = 926, OP_SET_POLICY = 929;

struct world : bench_world {
    world() : bench_world("dvsrb", {MAC_A, MAC_B}) {}
};

world &the_world()
{
    static world w;
    return w;
}

// The node blobs of an RBACL of n rules, from the test compiler.
std::vector<std::vector<uint8_t>> blobs(uint32_t n)
{
    const std::string out = "/tmp/bench_rbacl_" + std::to_string(getpid()) + ".bin";
    const std::string py =
        "import sys, struct; sys.path.insert(0, '" HICUTS_DIR "'); import hicuts as h\n"
        "n = " + std::to_string(n) + "\n"
        "U = 0xffffffff\n"
        "rules = [h.Rule([(0, U), (0, U), (6, 6), (0, 65535), (1000 + i, 1000 + i)], 2, 1000 + i) for i in range(n - 1)]\n"
        "rules.append(h.Rule([(0, U), (0, U), (0, 255), (0, 65535), (0, 65535)], 1, 1000 + n))\n"
        "t = h.Trie(rules, 'ipv4')\n"
        "with open('" + out + "', 'wb') as f:\n"
        "    for r in h.records(t, 0):\n"
        "        f.write(struct.pack('<I', len(r) - 8) + r[8:])\n";
    const std::string script = out + ".py";
    std::ofstream(script) << py;
    std::vector<std::vector<uint8_t>> b;
    if (system(("/usr/bin/python3 " + script).c_str()) != 0)
        return b;
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at + 4 <= all.size();) {
        uint32_t len;
        memcpy(&len, &all[at], 4);
        b.emplace_back(all.begin() + (long)at + 4, all.begin() + (long)(at + 4 + len));
        at += 4 + len;
    }
    remove(out.c_str());
    remove(script.c_str());
    return b;
}

bool install(uint32_t n)
{
    std::vector<std::vector<uint8_t>> nodes = blobs(n);
    if (nodes.empty() || nodes.size() > 257)
        return false;
    std::vector<uint8_t> q(670, 0);
    memcpy(&q[1], "bench", 5);
    const uint16_t cnt = (uint16_t)nodes.size();
    memcpy(&q[132], &cnt, 2);
    for (size_t i = 0; i < nodes.size(); i++) {
        const uint16_t sz = (uint16_t)nodes[i].size();
        memcpy(&q[134 + 2 * i], &sz, 2);
    }
    memcpy(&q[657], &n, 4);
    for (const auto &b : nodes)
        q.insert(q.end(), b.begin(), b.end());
    uint32_t len = (uint32_t)q.size();
    if (bench_op_count(OP_ADD_RBACL, 0, q.data(), &len) != 0)
        return false;
    std::vector<uint8_t> m(133, 0);
    const uint16_t s = 10, d = 20;
    memcpy(&m[1], &s, 2);
    memcpy(&m[3], &d, 2);
    memcpy(&m[5], "bench", 5);
    return bench_op(OP_SET_POLICY, 0, m.data()) == 0;
}

void BM_EgressRbacl(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host did not start");
        return;
    }
    const uint32_t n = (uint32_t)state.range(0);
    {
        hsw_module_scope scope(w.host.qssnet_id());
        uint16_t s = 10, d = 20;
        bench_op(OP_PORT_SGT, SENDER, &s);
        bench_op(OP_PORT_SGT, RECEIVER, &d);
        uint8_t enf = n ? 1 : 0;
        bench_op(OP_PORT_ENFORCE, RECEIVER, &enf);
        if (n && !install(n)) {
            state.SkipWithError("the RBACL was refused");
            return;
        }
    }
    w.learn();
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1000 + (state.range(1) ? i : 0)), 64);
    uint64_t delivered = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.port[0], list.data(), (uint32_t)list.size());
        while (hsw_netdev_mem_pop(w.port[1], &out))
            delivered++;
    }
    const double sent = (double)state.iterations() * 64;
    state.counters["frames/s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / sent;
}
// Arg 1: the list's frames of 64 flows (source ports), or of one.
BENCHMARK(BM_EgressRbacl)->ArgsProduct({{0, 1, 100, 1000}, {0, 1}})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
