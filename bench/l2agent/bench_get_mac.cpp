// A whole-host GET_MAC walk (148500, then each page's cookie) of a MAC table
// filled to its limit: eight VLAN domains of a running hswhost's data path
// with up to 4,000 static entries each. The agent's handler runs here over
// the framework's HZQ layer, the answers caught at AIPC's send entry; every
// data-path call goes through the device to hswhost. Reports the walk's
// time, its pages and entries, and pages per second.
//
//   ./build/bench/bench_get_mac          (starts hswhost under a temporary host root)
//
// Data-path calls per page: each call is one ioctl on the device, so
//   strace -f -c -e trace=ioctl ./build/bench/bench_get_mac --benchmark_filter=walk --benchmark_min_time=1x
// gives them for the walks run (minus the table's fill, one call an entry).
// The Linux bridge beside it: bench/l2agent/bridge_fdb.sh (root).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <hsw/qk_fte.h>

#include "aipc.h"
#include "aipc_qk.h"
#include "agents/bd/qk_bdagent.h"
#include "dpa_call.h"
#include "dpa_aipc_platform.h"
#include "dpa_timer.h"
#include "hostproc.h"
#include "agents/l2/qk_l2agent.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_hzq.h"
#include "qk_mempool.h"
#include "qk_upacket.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint32_t HOST_NODE = 0x0602, SUP_NODE = 0x0501, SUP_SAP = 744;
constexpr uint32_t VLANS = 8, PER_VLAN = 4000, FIRST_VLAN = 100, PORT_LTL = 50;
const uint8_t SUP_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};

bytes answer;  // the last HZQ message handed to AIPC (header and payload)
uint32_t installed;

int catch_send(uint32_t, uint32_t, uint32_t, qk_upacket_t *pak, aipc_rcp_list_t *, int)
{
    answer.assign(pak->cur, pak->cur + pak->length);
    int n = pak->length;
    dpa_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
    return n;
}

void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
uint32_t num(const uint8_t *p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

struct rec {
    uint32_t type;
    bytes value;
};
bytes t16(const std::vector<rec> &recs)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const rec &r : recs) {
        put(b, r.type, 2);
        put(b, (uint32_t)r.value.size(), 2);
        b.insert(b.end(), r.value.begin(), r.value.end());
    }
    return b;
}
bytes be(uint32_t v)
{
    bytes b;
    put(b, v, 4);
    return b;
}

// A whole-host, unfiltered read, resuming after a page's cookie when one is given.
bytes request(uint32_t cookie_valid, const bytes &cookie, uint32_t swbd)
{
    bytes body = t16({{9, be(0x99)}, {83, be(0)}, {80, be(cookie_valid)}, {67, cookie}, {84, bytes(40)},
                      {85, bytes(6)}, {154, be(swbd)}, {155, {0}}, {156, {0}}, {166, {0}}});
    bytes m = {0, 0, 0, 4};
    for (uint32_t w : {HOST_NODE, SUP_NODE, HZQ_AGENT_SAP, SUP_SAP, (uint32_t)HZQ_OPC_HSW_MGR_GET_MAC, 7u, 0x11u,
                       0u, 0u, (uint32_t)(44 + body.size())})
        put(m, w, 4);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

struct page {
    uint32_t entries = 0, cookie_valid = 0, done = 0, swbd = 0;
    bytes cookie = bytes(11);
};

page ask(const bytes &msg)
{
    qk_upacket_t *p = qk_alloc_upacket();
    p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
    p->bufsize = DPA_AIPC_RX_BUF;
    memset(p->pkt, 0xAA, 6);
    memcpy(p->pkt + 6, SUP_MAC, 6);
    memcpy(p->pkt + AIPC_FRAME_DATA_OFF, msg.data(), msg.size());
    p->start = p->mac = p->pkt;
    p->cur = p->pkt + AIPC_FRAME_DATA_OFF;
    p->length = (int32_t)(AIPC_FRAME_DATA_OFF + msg.size());
    p->dev = aipc_physical_dev;
    qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
    answer.clear();
    bytes body(msg.begin() + 44, msg.end());
    qk_l2_agent_get_mac(&req, HZQ_OPC_HSW_MGR_GET_MAC, body.data(), (uint32_t)body.size());
    dpa_platform_free_packet(p->pkt);
    p->pkt = nullptr;
    qk_free_upacket(p);
    page out;
    if (answer.size() < 48)
        return out;
    const uint8_t *b = answer.data() + 44, *end = answer.data() + answer.size();
    uint32_t n = num(b, 4);
    b += 4;
    for (uint32_t i = 0; i < n && b + 4 <= end; i++) {
        uint32_t t = num(b, 2), l = num(b + 2, 2);
        b += 4;
        if (b + l > end)
            break;
        switch (t) {
        case 44: out.entries++; break;
        case 80: out.cookie_valid = num(b, l); break;
        case 82: out.done = num(b, l); break;
        case 154: out.swbd = num(b, l); break;
        case 67: out.cookie.assign(b, b + l); break;
        default: break;
        }
        b += l;
    }
    return out;
}

// One walk of the whole table; returns the pages, adds up the entries.
uint32_t walk(uint32_t *entries)
{
    page p = ask(request(0, bytes(11), 0));
    uint32_t pages = 1;
    *entries = p.entries;
    while (!p.done && p.cookie_valid && pages < 10000) {
        p = ask(request(1, p.cookie, p.swbd));
        pages++;
        *entries += p.entries;
    }
    return pages;
}

void BM_get_mac_walk(benchmark::State &state)
{
    uint32_t pages = 0, entries = 0;
    for (auto _ : state)
        pages = walk(&entries);
    state.counters["pages"] = pages;
    state.counters["entries"] = entries;
    state.counters["pages_per_s"] = benchmark::Counter((double)pages, benchmark::Counter::kIsIterationInvariantRate);
    if (entries != installed)
        state.SkipWithError("the walk did not read every installed entry");
}

BENCHMARK(BM_get_mac_walk)->Unit(benchmark::kMillisecond)->UseRealTime();

bool fill_table(void)
{
    for (uint32_t v = FIRST_VLAN; v < FIRST_VLAN + VLANS; v++) {
        qk_bd_agent_info bd = {};
        bd.vlan = (uint16_t)v;
        bd.vdc = QK_BD_VDC;
        bd.swbd = v;
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(QK_OP_CREATE_BD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &bd, sizeof bd, &count) != 0)
            return false;
        for (uint32_t i = 0; i < PER_VLAN; i++) {
            qk_fte e = {};
            e.mac[0] = 0x02;
            e.mac[1] = 0x65;
            e.mac[2] = (uint8_t)v;
            e.mac[4] = (uint8_t)(i >> 8);
            e.mac[5] = (uint8_t)i;
            e.ltl = PORT_LTL;
            e.flags = QK_FTE_F_STATIC;
            if (qk_dpa_call_indirect1(L2_OP_ADD_BD_FT_ENTRY, bd.hwbd, QK_DPA_FLAG_IN, &e, sizeof e, nullptr) ==
                QK_DPA_STATUS_OK)
                installed++;
        }
    }
    return installed > 0;
}

}  // namespace

int main(int argc, char **argv)
{
    char root[] = "/tmp/hsw-bench-XXXXXX";
    if (!mkdtemp(root))
        return 2;
    setenv("HSW_HOST_ROOT", root, 1);
    auto *host = new hostproc::host_proc;
    if (!host->start(hostproc::build_dir() + "/modules", {"--switch", "dvs1 size=1024"})) {
        fprintf(stderr, "hswhost did not start: %s\n", host->seen.c_str());
        return 2;
    }
    static aipc_dev_t dev{};
    snprintf(dev.name, sizeof dev.name, "aipc0");
    dev.hard_header_len = 132;
    dev.mtu = 1382;
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_platform_packet_heap_init() != 0 ||
        qk_upacket_init() != 0 || qk_dpa_api_init() != 0)
        return 2;
    o_init(&dpa_timer_q);
    if (aipc_init() != 0 || aipc_qk_set_device(&dev) != 0 || qk_agent_init(0) != 0 || qk_agent_init(1) != 0)
        return 2;
    qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    qk_dpa_hzq_set_my_addr(0, HOST_NODE);
    if (qk_dpa_hzq_set_state() != 0 || !hzq_aipc_ops)
        return 2;
    hzq_aipc_ops->send = catch_send;
    agent_hzq_queue = 0;
    if (!fill_table()) {
        fprintf(stderr, "no entry reached the data path's table\n");
        return 2;
    }
    fprintf(stderr, "entries installed: %u of %u\n", installed, VLANS * PER_VLAN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qk_agent_exit();
    aipc_exit();
    qk_dpa_api_exit();
    host->stop();
    delete host;
    hostproc::sh(std::string("rm -rf ") + root);
    return 0;
}
