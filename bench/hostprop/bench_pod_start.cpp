// hswhost's start with a switch of 990 VM ports and 32 uplinks whose
// properties the host hands back at connect: texts that carry records (an
// interface override, IP-database addresses) beside texts that are all
// "init=0". The goal is at most 1.5 times the "init=0" start ("ratio").
//
//   ./build/bench/bench_pod_start     (each start under a temporary host root)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostproc.h"

namespace {

constexpr uint32_t VNICS = 990, UPLINKS = 32;

std::vector<uint8_t> le32(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> b;
    for (uint32_t v : w)
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}

std::string base64(const std::vector<uint8_t> &b)
{
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i + 2 < b.size(); i += 3) {
        uint32_t v = (uint32_t)b[i] << 16 | (uint32_t)b[i + 1] << 8 | b[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += a[(v >> k) & 63];
    }
    return out;
}

// A port text of the chunks, padded into the host's room.
std::string text(std::vector<uint8_t> chunks, size_t room)
{
    std::vector<uint8_t> img = le32({0, (uint32_t)chunks.size()});
    img.insert(img.end(), chunks.begin(), chunks.end());
    uint32_t pad = (3 - (img.size() + 8) % 3) % 3;
    std::vector<uint8_t> tail = le32({0xffffffff, pad});
    img.insert(img.end(), tail.begin(), tail.end());
    img.resize(img.size() + pad);
    std::string b = base64(img);
    char prefix[16];
    snprintf(prefix, sizeof prefix, "len=%7d;", (int)b.size());
    std::string t = prefix + b;
    t.resize(room, '\0');
    return t;
}

void put(const std::string &root, const std::string &dir, const std::string &key, const std::string &value)
{
    std::string d = root + "/etc/vmware/dvsdata.d/dvs1/port/" + dir;
    std::filesystem::create_directories(d);
    std::ofstream(d + "/" + key, std::ios::binary).write(value.data(), (std::streamsize)value.size());
}

// A host root with every port's kept texts, and the options that add them.
std::vector<std::string> prepare(const std::string &root, bool records)
{
    const std::vector<uint8_t> infra = le32({1, 12, 9, 4, 1, 0xffffffff, 0});
    std::vector<uint8_t> config = infra, state = infra;
    if (records) {
        std::vector<uint8_t> intf = le32({6, 364, 0, 1, 4, 7, 2, 4, 0, 4, 16});
        intf.resize(intf.size() + 16, 0xa5);
        std::vector<uint8_t> data = le32({5, 300});
        data.resize(data.size() + 300, 0x5a);
        intf.insert(intf.end(), data.begin(), data.end());
        std::vector<uint8_t> end = le32({0xffffffff});
        intf.insert(intf.end(), end.begin(), end.end());
        config.insert(config.end(), intf.begin(), intf.end());
        std::vector<uint8_t> ipdb = le32({2, 108, 0, 2});
        for (uint32_t ip : {0x0a000001u, 0x0a000002u}) {
            std::vector<uint8_t> e = le32({2, 40, 3, 3, 4, ip, 4, 4, 10, 5, 4, 3});
            ipdb.insert(ipdb.end(), e.begin(), e.end());
        }
        ipdb.insert(ipdb.end(), end.begin(), end.end());
        state.insert(state.end(), ipdb.begin(), ipdb.end());
    }
    const std::string init("init=0", 7);
    std::vector<std::string> args = {"--switch", "dvs1 size=1100 uuid=50-1a-2b-3c"};
    for (uint32_t u = 0; u < UPLINKS; u++) {
        std::string dv = std::to_string(2000 + u);
        put(root, dv, "com.orvalis.qvs.uplink.config-tlv", records ? text(infra, 4096) : init);
        char mac[32];
        snprintf(mac, sizeof mac, "00:1b:21:00:%02x:%02x", u >> 8, u & 255);
        args.push_back("--uplink");
        args.push_back("vmnic" + std::to_string(u) + " backend=mem mac=" + mac + " dvport=" + dv + " pg=up");
    }
    for (uint32_t i = 0; i < VNICS; i++) {
        std::string dv = std::to_string(1000 + i);
        put(root, dv, "com.orvalis.qvs.port.config-tlv", records ? text(config, 4096) : init);
        put(root, dv, "com.orvalis.qvs.port.state-tlv", records ? text(state, 1024) : init);
        char mac[32];
        snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i >> 8, i & 255);
        args.push_back("--vnic");
        args.push_back("vm" + std::to_string(i) + ".eth0 backend=mem mac=" + mac + " dvport=" + dv + " pg=vm");
    }
    return args;
}

// One start under a fresh host root: its wall time in ms, or -1.
double start_once(bool records, std::string *seen)
{
    char root[] = "/tmp/hsw-bench-pod-XXXXXX";
    if (!mkdtemp(root))
        return -1;
    setenv("HSW_HOST_ROOT", root, 1);
    std::vector<std::string> args = prepare(root, records);
    hostproc::host_proc host;
    auto t0 = std::chrono::steady_clock::now();
    bool up = host.start(hostproc::build_dir() + "/modules", args, {}, std::chrono::seconds(300));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!up)
        *seen = host.seen;
    host.stop();
    std::filesystem::remove_all(root);
    return up ? ms : -1;
}

// Each iteration starts the host once with records and once "init=0", in
// turns first, so that the machine's load of the moment weighs on both:
// "ratio" is the records' start over the "init=0" one, summed over the
// iterations.
void BM_start_records_vs_init0(benchmark::State &state)
{
    double init0 = 0, records = 0;
    bool records_first = false;
    for (auto _ : state) {
        std::string seen;
        double a = 0, b = 0;
        if (records_first) {
            b = start_once(true, &seen);
            a = b < 0 ? -1 : start_once(false, &seen);
        } else {
            a = start_once(false, &seen);
            b = a < 0 ? -1 : start_once(true, &seen);
        }
        if (a < 0 || b < 0) {
            state.SkipWithError(("hswhost did not start: " + seen).c_str());
            return;
        }
        state.SetIterationTime((a + b) / 1000);
        init0 += a;
        records += b;
        records_first = !records_first;
    }
    double it = (double)state.iterations();
    state.counters["init0_ms"] = init0 / it;
    state.counters["records_ms"] = records / it;
    state.counters["ratio"] = records / init0;
}

BENCHMARK(BM_start_records_vs_init0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
