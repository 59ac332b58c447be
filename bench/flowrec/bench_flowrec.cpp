// Records per second from the exporter through ctldev's NetFlow export
// device into nfcapd (127.0.0.1), beside a loop writing the same datagrams
// to the device, and the record transform's time per record, coalesced (the
// same layout: one copy per run of fields) and not (fields moved about).
//
//   ./build/bench/bench_flowrec        (starts hswhost and nfcapd under a temporary host root)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <hsw/ctldev.h>

#include "aipc/dpa_timer.h"
#include "aipc/qk_upacket.h"
#include "dpa_call.h"
#include "bench_nf_host.h"
#include "hsw_dev.h"
#include "nfexport.h"
#include "qk_heap.h"
#include "qk_mempool.h"

namespace {

constexpr uint16_t PORT = 29996;
constexpr uint32_t LOOPBACK = 0x7F000001;

// The datagrams the exporter sent, captured from its UDP layer's send.
std::vector<std::vector<uint8_t>> captured;
int (*udp_send)(qk_upacket_t *, flow_exp *, void *);
bool capture;
int capture_send(qk_upacket_t *pak, flow_exp *e, void *h)
{
    int rc = udp_send(pak, e, h);
    if (capture)
        captured.emplace_back(pak->pkt, pak->pkt + pak->length);
    return rc;
}

void BM_export_to_device(benchmark::State &state)
{
    nfx::client c;
    if (!c.make("bench", nfx::KEYS5, nfx::NON_KEYS4, 300, 1)) {
        state.SkipWithError("no client definition");
        return;
    }
    flow_exp *e = nfx::exporter("bench", 3, LOOPBACK, LOOPBACK, PORT);
    fnf_mon_exporter_st *a = nullptr;
    if (!e || fnf_mon_add_exporter(&c.mon, e, &a) != 0) {
        state.SkipWithError("no exporter");
        return;
    }
    nfx::flow f{0x0A000001, 0x0A000002, 6, 1000, 80, 1500, 3, 1, 2};
    auto r = c.record(f);
    capture = true;
    for (auto _ : state)
        a->send(a->layout, r.data());
    capture = false;
    state.SetItemsProcessed(state.iterations());
    state.counters["datagrams"] = (double)e->stats.counter[FLOW_EXP_STAT_PACKETS];
    state.counters["drops"] = (double)(e->stats.counter[FLOW_EXP_STAT_DROP_OTHER] +
                                       e->stats.counter[FLOW_EXP_STAT_DROP_NET_UNREACH]);
    fnf_mon_remove_exporter(a);
    flow_exp_delete(&e, 0);
    c.release();
}

// Data records of a captured datagram (37 bytes each).
int64_t records_in(const std::vector<uint8_t> &d)
{
    int64_t n = 0;
    for (size_t o = 28 + 20; o + 4 <= d.size();) {
        uint32_t id = d[o] << 8 | d[o + 1], len = d[o + 2] << 8 | d[o + 3];
        if (len < 4)
            break;
        if (id != 0)
            n += (len - 4) / 37;
        o += len;
    }
    return n;
}

// The same datagrams written to the device by a plain loop (and by one that
// also asks the data path for the v9 header's two times per datagram, as
// the exporter does): records per second.
void BM_device_loop(benchmark::State &state, bool with_times)
{
    if (captured.empty()) {
        state.SkipWithError("run BM_export_to_device first");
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
    int64_t records = 0;
    for (auto _ : state) {
        const auto &d = captured[i++ % captured.size()];
        if (with_times) {
            uint8_t h[20];
            flow_exp_timestamp_v9_header(h);  // the two calls the exporter makes per datagram
        }
        hsw_dev_write(fd, d.data(), d.size());
        records += records_in(d);
    }
    state.SetItemsProcessed(records);
    hsw_dev_close(fd);
}

void BM_transform(benchmark::State &state, bool same_layout)
{
    nfx::client src, dst;
    static int n;
    std::string tag = std::to_string(n++);
    if (!src.make("src" + tag, nfx::KEYS5, nfx::NON_KEYS4, 1, 1) ||
        !dst.make("dst" + tag, nfx::KEYS5, nfx::NON_KEYS4, 2, 2)) {
        state.SkipWithError("no definitions");
        return;
    }
    if (!same_layout) {
        flow_def_delete(&dst.def);
        flow_def_template_set_format_function(dst.tmpl, flow_def_in_order_formatter);
        flow_def_create(&dst.def, dst.master, dst.tmpl);
    }
    flow_transform_st *x = nullptr;
    if (flow_transform_create(&x, src.def, dst.def)) {
        state.SkipWithError("no transform");
        return;
    }
    std::vector<uint8_t> in = src.record({0x0A000001, 0x0A000002, 6, 1000, 80, 1500, 3}), out(dst.def->record_size);
    for (auto _ : state) {
        flow_transform(x, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["instructions"] = x->count;
    flow_transform_delete(&x);
    src.release();
    dst.release();
}

BENCHMARK(BM_export_to_device)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_device_loop, writes, false)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_device_loop, writes_and_header_times, true)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_transform, coalesced, true);
BENCHMARK_CAPTURE(BM_transform, moved_fields, false);

}  // namespace

int main(int argc, char **argv)
{
    bench_nf_host world;
    if (!world.start(PORT))
        return 2;
    qk_heap_init();
    qk_mempool_init();
    if (qk_platform_open() < 0 || nfx::start_packets() || nfx::start()) {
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
