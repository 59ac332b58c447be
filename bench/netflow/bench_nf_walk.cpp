// The NetFlow agent's walk of aged flow records: a full 16 KiB buffer of
// operation 195 (one section of monitor 1's records) handed to the
// monitor's exporter, through ctldev's NetFlow export device into nfcapd
// (127.0.0.1); beside it a loop writing the same datagrams to the device.
// The walk's time is per buffer; both give records per second.
//
//   ./build/bench/bench_nf_walk        (starts hswhost and nfcapd under a temporary host root)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <hsw/ctldev.h>

#include "agents/netflow/qk_nf_agent.h"
#include "aipc/qk_upacket.h"
#include "dpa_call.h"
#include "bench_nf_host.h"
#include "hsw_dev.h"
#include "nfexport.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

constexpr uint16_t PORT = 29995;
constexpr uint32_t LOOPBACK = 0x7F000001, MON = 1;

std::vector<std::vector<uint8_t>> captured;
uint64_t exported;  // records the walk handed to the exporter while capturing
int (*udp_send)(qk_upacket_t *, flow_exp *, void *);
bool capture;
int capture_send(qk_upacket_t *pak, flow_exp *e, void *h)
{
    int rc = udp_send(pak, e, h);
    if (capture)
        captured.emplace_back(pak->pkt, pak->pkt + pak->length);
    return rc;
}

struct world {
    nfx::client c;
    flow_exp *e = nullptr;
    qk_nf_dpa_mon *m = nullptr;
    std::vector<uint8_t> buf;
    uint32_t records = 0, size = 0;
    bool ok = false;

    world()
    {
        if (!c.make("bench", nfx::KEYS5, nfx::NON_KEYS4, 300, MON) || qk_nf_dpa_mon_create(&m, "bm", 0) != 0 || !m)
            return;
        m->mon_id = MON;
        m->master = c.master;
        m->templ = c.tmpl;
        m->flow_def = c.def;
        m->template_id = 300;
        e = nfx::exporter("bench", 3, LOOPBACK, LOOPBACK, PORT);
        if (!e || qk_nf_mon_activate_exp(m, "bench", 0) != 0 || m->fnf_exp_list.count != 1)
            return;
        if (flow_def_get_record_size(c.def, &size) != 0 || size == 0)
            return;
        // The buffer: table, one section {monitor, count, size}, records.
        buf.assign(QK_NF_AGED_CACHE_SIZE, 0);
        records = (QK_NF_AGED_CACHE_SIZE - 8 - 12) / size;
        uint32_t hdr[5] = {0, 1, MON, records, size};
        memcpy(buf.data(), hdr, sizeof hdr);
        for (uint32_t i = 0; i < records; i++) {
            nfx::flow f{0x0A000001 + i, 0x0A000002, 17, (uint16_t)(1000 + i), 53, 64ull * (i + 1), i + 1, 1, 2};
            std::vector<uint8_t> r = c.record(f);
            memcpy(buf.data() + 20 + (size_t)i * size, r.data(), size);
        }
        ok = true;
    }
};

world &the_world()
{
    static world w;
    return w;
}

void BM_walk_and_export(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("no monitor with its exporter (it runs once)");
        return;
    }
    capture = true;
    for (auto _ : state)
        qk_nf_walk_aged_entries(w.buf.data(), (uint32_t)w.buf.size());
    capture = false;
    exported += (uint64_t)state.iterations() * w.records;
    state.SetItemsProcessed((int64_t)state.iterations() * w.records);
    state.counters["records"] = w.records;
    state.counters["datagrams"] = (double)w.e->stats.counter[FLOW_EXP_STAT_PACKETS];
    state.counters["drops"] = (double)(w.e->stats.counter[FLOW_EXP_STAT_DROP_OTHER] +
                                       w.e->stats.counter[FLOW_EXP_STAT_DROP_NET_UNREACH]);
    // The exporter lets the device go for the loop.
    while (w.m->fnf_exp_list.count)
        fnf_mon_remove_exporter(static_cast<fnf_mon_exporter_st *>(w.m->fnf_exp_list.action->dequeue(&w.m->fnf_exp_list)));
    flow_exp_delete(&w.e, 0);
    w.ok = false;
}

void BM_device_loop(benchmark::State &state)
{
    if (captured.empty()) {
        state.SkipWithError("run BM_walk_and_export first");
        return;
    }
    int fd = hsw_dev_open(FLOW_EXP_NF_DEVICE, O_WRONLY | O_NONBLOCK);
    uint32_t code = CTLDEV_NF_ENABLE_CODE;
    hsw_uw_buf b = {&code, 4, HSW_UW_IN};
    if (fd < 0 || hsw_dev_ioctl(fd, CTLDEV_NF_IOCTL_ENABLE, HSW_UW_TOKEN(0), &b, 1) < 0) {
        state.SkipWithError("cannot open the export device");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const auto &d = captured[i++ % captured.size()];
        hsw_dev_write(fd, d.data(), d.size());
    }
    // Records per datagram as the walk sent them.
    state.SetItemsProcessed((int64_t)((double)state.iterations() * (double)exported / (double)captured.size()));
    hsw_dev_close(fd);
}

// Run once (it lets the exporter go): a fixed number of walks.
BENCHMARK(BM_walk_and_export)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1500);
BENCHMARK(BM_device_loop)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    bench_nf_host world;
    if (!world.start(PORT))
        return 2;
    qk_heap_init();
    qk_mempool_init();
    // The flow-record library and the exporters as the agent's monitor store
    // starts them.
    if (qk_platform_open() < 0 || nfx::start_packets() || qk_int32_list_init() != 0 || qk_list_init() != 0 ||
        qk_nf_heap_init() != 0 || qk_nf_dpa_mon_init() != 0) {
        fprintf(stderr, "the exporter did not start\n");
        return 2;
    }
    flow_exp_set_source_id(5);
    flow_exp_transport_layer_st *udp = flow_exp_transport_get_layer("UDP");
    udp_send = udp->ft.send;
    udp->ft.send = capture_send;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    nfx::stop();
    nfx::stop_packets();
    qk_platform_close();
    return 0;  // nfcapd prints the flows it received as the world goes
}
