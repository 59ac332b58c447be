// ACL lookups per second on one core: the HiCuts trie the test compiler
// (tests/support/hicuts) makes of IPv4 5-tuple rule sets of 100, 1k and 10k
// rules, loaded through the session operations, against a linear
// first-match scan of the same rules, on the same keys (biased onto the
// rules' edges). Two kinds of sets (the second argument): 0, firewall-like
// lists (acl_rules), where a key's first match lies anywhere in the list;
// 1, the differential's heavily overlapping sets, where one rule in about
// 200 matches any key, so the linear scan stops early at every size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "platform/qk_platform_vmk.h"
#include "qk_glist.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

struct rule_set {
    hcuts_trie_t *trie = nullptr;
    std::vector<std::vector<uint32_t>> keys;
    // The rules as ranges, for the linear scan: [rule][dim] = {low, high}.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> rules;
};

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qk_platform_vmk_init();
    qk_heap_init();
    qk_mempool_init();
    qk_int32_list_init();
    qk_list_init();
    if (qk_acl_init() != 0) {
        fprintf(stderr, "bench_acl: qk_acl_init failed\n");
        abort();
    }
}

uint32_t call_len(uint32_t (*fn)(uint32_t, void *, uint32_t *), uint32_t key, std::vector<uint8_t> &b)
{
    uint32_t len = (uint32_t)b.size();
    return fn(key, b.data(), &len);
}

rule_set &load(uint32_t nrules, int kind)
{
    static std::map<std::pair<uint32_t, int>, rule_set> sets;
    auto it = sets.find({nrules, kind});
    if (it != sets.end())
        return it->second;
    setup();
    rule_set &s = sets[{nrules, kind}];
    char tmpl[] = "/tmp/bench_acl.XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("bench_acl: mkdtemp");
        abort();
    }
    std::string dir = tmpl;
    std::string cmd = std::string("/usr/bin/python3 " HICUTS_PY " bench ") + (kind ? "ipv4 " : "acl ") + std::to_string(nrules) + " 20000 " + dir;
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "bench_acl: %s failed\n", cmd.c_str());
        abort();
    }
    uint32_t acl_id = nrules % 1000 + 1 + (uint32_t)kind * 5;
    uint8_t info[5] = {0, 0, 0, 0, 1};
    qk_open_acl_ses(0, info);
    uint32_t ses;
    memcpy(&ses, info, 4);
    std::vector<uint8_t> p(sizeof(qk_acl_payload_t));
    qk_acl_payload_t pl = {};
    strcpy(pl.name, "bench");
    pl.acl_id = acl_id;
    pl.num_rules = nrules;
    pl.root_node_id = 100 + acl_id;
    memcpy(p.data(), &pl, sizeof pl);
    call_len(qk_add_acl, ses, p);
    std::ifstream rec(dir + "/set0.rec", std::ios::binary);
    for (uint32_t len; rec.read(reinterpret_cast<char *>(&len), 4);) {
        std::vector<uint8_t> r(len);
        rec.read(reinterpret_cast<char *>(r.data()), len);
        memcpy(r.data(), &acl_id, 4);
        if (uint32_t rc = call_len(qk_add_acl_node, ses, r); rc != 0) {
            fprintf(stderr, "bench_acl: a record of %u rules refused (%u, kind %u, heap %lu)\n", nrules, rc, r[8],
                    (unsigned long)qk_heap_get_bytes_used_internal(qk_acl_heap));
            abort();
        }
    }
    if (qk_ses_verify(ses) != 0 || qk_ses_commit(ses) != 0) {
        fprintf(stderr, "bench_acl: %u rules did not verify\n", nrules);
        abort();
    }
    s.trie = qk_acls[acl_id]->trie;
    std::ifstream txt(dir + "/set0.txt");
    std::string line;
    std::getline(txt, line);
    while (std::getline(txt, line)) {
        std::istringstream in(line);
        std::vector<uint64_t> v;
        for (uint64_t x; in >> x;)
            v.push_back(x);
        s.keys.emplace_back(v.begin(), v.end() - 2);
    }
    std::ifstream rr(dir + "/rules.txt");
    while (std::getline(rr, line)) {
        std::istringstream in(line);
        std::vector<std::pair<uint32_t, uint32_t>> r;
        for (uint32_t lo, hi; in >> lo >> hi;)
            r.push_back({lo, hi});
        s.rules.push_back(r);
    }
    system(("rm -rf " + dir).c_str());
    return s;
}

void BM_Hicuts(benchmark::State &state)
{
    rule_set &s = load((uint32_t)state.range(0), (int)state.range(1));
    size_t i = 0, matched = 0;
    for (auto _ : state) {
        uint32_t action, match;
        uint8_t log;
        qk_dp_hcuts_lookup(s.trie, s.keys[i].data(), &action, &match, &log);
        matched += match != 0xffffffffu;
        i = i + 1 < s.keys.size() ? i + 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(state.iterations());
    state.counters["nodes"] = s.trie->no_nodes;
}

void BM_Linear(benchmark::State &state)
{
    rule_set &s = load((uint32_t)state.range(0), (int)state.range(1));
    size_t i = 0, matched = 0;
    for (auto _ : state) {
        const std::vector<uint32_t> &k = s.keys[i];
        size_t r = 0;
        for (; r < s.rules.size(); r++) {
            const auto &rg = s.rules[r];
            size_t d = 0;
            while (d < k.size() && rg[d].first <= k[d] && k[d] <= rg[d].second)
                d++;
            if (d == k.size())
                break;
        }
        matched += r < s.rules.size();
        i = i + 1 < s.keys.size() ? i + 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Hicuts)->ArgsProduct({{100, 1000, 10000}, {0, 1}});
BENCHMARK(BM_Linear)->ArgsProduct({{100, 1000, 10000}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
