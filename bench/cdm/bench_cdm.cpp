// The configuration agent in process (supervisor framework with its sends
// dropped, the data path's calls recorded):
//   BM_update_profiles      one CDM_CONFIG_UPDATE of 1,000 profiles x 10 blobs
//                           into a fresh agent; counters: heap bytes held after it
//   BM_sync_paged           CDM_SYNC paged by 100 over 32,768 descriptors
//                           until `more` is clear (328 requests)
//   BM_*_std                the same table work on std::unordered_map
//   BM_update_heartbeat_gap one update of 10,000 objects; counter: the
//                           longest time between two heartbeat checks (the
//                           supervisor sees a heartbeat at most that long
//                           after each second has passed)
//
//   ./build/bench/bench_cdm
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "agents/cdm/qk_cdm_agent.h"
#include "aipc.h"
#include "aipc_qk.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_od.h"
#include "agents/cdm/qk_cdm_update.h"
#include "dpa_aipc_platform.h"
#include "dpa_doubles.h"
#include "dpa_timer.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "qk_heap.h"
#include "qk_hzq.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "qk_upacket.h"

using bytes = std::vector<uint8_t>;
using clk = std::chrono::steady_clock;

namespace {

// The time of the previous clock read. The epoch value means none yet, so a run must reset it to
// keep the time since the run before out of its gaps.
clk::time_point last_check;
double max_gap_us;

}  // namespace

// The daemon's clock, read once by every heartbeat check of the update path
// (and once at its start): the gaps between reads are the gaps between checks.
static uint32_t timed_clock(void)
{
    clk::time_point now = clk::now();
    // The first read after a reset only sets the starting point. Reads at 0, 300 and 1,000 us then
    // give gaps of 300 and 700, and the maximum becomes 700.
    if (last_check != clk::time_point{})
        max_gap_us = std::max(max_gap_us, std::chrono::duration<double, std::micro>(now - last_check).count());
    last_check = now;
    return 0;  // the clock stands still: no heartbeat is due
}

namespace {

// Written by drop_send and read by BM_sync_paged. A message that is no longer than its header
// leaves the earlier payload in place.
bytes last_answer;  // payload of the last message sent

// Stands in for the transport's send and takes over the packet as a real send would: it copies the
// payload out, frees the frame and then its descriptor, and reports the whole length as sent.
int drop_send(uint32_t, uint32_t, uint32_t, qk_upacket_t *pak, aipc_rcp_list_t *, int)
{
    // Read before the packet is freed, because the return value needs it afterwards.
    int n = pak->length;
    if (n > (int)QK_HZQ_HDR_SIZE)
        last_answer.assign(pak->cur + QK_HZQ_HDR_SIZE, pak->cur + n);
    dpa_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
    return n;
}

// Appends the low n bytes of v, highest first: put(b, 489, 4) adds 00 00 01 e9. Higher bytes that
// do not fit in n are dropped.
void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
// Encodes a record list: a count that is 4 bytes at either width, then type, length and value for
// each record, with type and length w bytes wide. One record {16, be32(100)} at w = 2 gives 00 00
// 00 01, 00 10, 00 04, 00 00 00 64. At w = 2 a value must stay below 65,536 bytes for its length
// to fit.
bytes tlv(const std::vector<std::pair<uint32_t, bytes>> &recs, int w)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const auto &[t, v] : recs) {
        put(b, t, w);
        put(b, (uint32_t)v.size(), w);
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}
bytes be32(uint32_t v)
{
    bytes b;
    put(b, v, 4);
    return b;
}

// Builds the body of one update from the inside out, since each level's length must be known
// before the level around it is written. With 10 blobs the blob list takes 4 + 12 + 10 x 48 = 496
// bytes and an object record 621, so 1,000 objects make a body of 621,016 bytes.
bytes update_of(uint32_t objects, uint32_t blobs)
{
    std::vector<std::pair<uint32_t, bytes>> ops = {{25, be32(objects)}};
    // The same 40 bytes serve as every blob of every object: 4 for the count, 12 for the first
    // record and 24 for the second.
    bytes b = tlv({{2, be32(489)}, {13, bytes(16, 7)}}, 4);
    for (uint32_t i = 0; i < objects; i++) {
        uint32_t pp = i + 1;
        std::vector<std::pair<uint32_t, bytes>> app = {{20, be32(blobs)}};
        for (uint32_t k = 0; k < blobs; k++)
            app.push_back({21, b});
        // Names repeat after ten objects; the id in pp is what tells them apart.
        bytes name = {'p', 'p', (uint8_t)('0' + i % 10), 0};
        bytes data = tlv({{22, name}, {3, be32(pp)}, {23, tlv(app, 4)}}, 4);
        // The object id is encoded with 2-byte fields although the records around it use 4-byte
        // ones.
        bytes oid = tlv({{27, {0, 0, 0, 6}}, {28, be32(444)}, {11, be32(pp)}}, 2);
        // Filled with the low byte of pp, so objects 1 and 257 carry the same digest.
        bytes md5(16, (uint8_t)pp);
        ops.push_back({26, tlv({{6, {1}}, {7, oid}, {19, md5}, {24, data}}, 4)});
    }
    return tlv(ops, 4);
}

// Lays out a received frame by hand: frame header, message header, body. The caller owns the
// returned request and must release it, as handle does with qk_dpa_hzq_drop.
qk_hzq_req_t request(uint32_t opcode, const bytes &body)
{
    size_t size = AIPC_FRAME_DATA_OFF + QK_HZQ_HDR_SIZE + body.size();
    qk_upacket_t *p = qk_alloc_upacket();
    p->pkt = qk_platform_alloc_packet((uint32_t)size);
    p->bufsize = (uint32_t)size;
    uint8_t *f = p->pkt;
    // Only the headers are cleared; the body's bytes are all overwritten by the copy below.
    memset(f, 0, AIPC_FRAME_DATA_OFF + QK_HZQ_HDR_SIZE);
    const uint8_t sup[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};
    memcpy(f + 6, sup, 6);
    uint8_t *h = f + AIPC_FRAME_DATA_OFF;
    h[3] = HZQ_VERSION;
    // The first word is the address and the third the SAP that start() gives to queue 0. The last
    // is the message length, header included.
    const uint32_t words[] = {0x0602, 0x0501, HZQ_AGENT_SAP, 744, opcode, 1, 0x11, 0, 0,
                              (uint32_t)(QK_HZQ_HDR_SIZE + body.size())};
    // Each word goes out high byte first, from offset 4 of the header on: word 4, the opcode,
    // lands at h[20] to h[23].
    for (size_t i = 0; i < 10; i++)
        for (int s = 0; s < 4; s++)
            h[4 + 4 * i + s] = (uint8_t)(words[i] >> (24 - 8 * s));
    memcpy(h + QK_HZQ_HDR_SIZE, body.data(), body.size());
    p->start = p->mac = f;
    p->cur = h;
    p->length = (int32_t)size;
    p->dev = aipc_physical_dev;
    return {QK_HZQ_REQ_MARK, p, {0, 0}};
}

bool start()
{
    // Static because its address is handed to the transport, which is used long after this
    // function returns.
    static aipc_dev_t dev = {"aipc0", 132, 1382, {0x02, 0x5a, 0x3d, 0, 0, 5}};
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_platform_packet_heap_init() != 0 ||
        qk_upacket_init() != 0 || qk_int32_list_init() != 0 || qk_char_list_init() != 0)
        return false;
    dpadbl::reset();
    o_init(&dpa_timer_q);
    aipc_init();
    aipc_qk_set_device(&dev);
    if (qk_agent_init(0) != 0 || qk_agent_init(1) != 0)
        return false;
    qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    qk_dpa_hzq_set_my_addr(0, 0x0602);
    qk_dpa_hzq_set_state();
    // From here on the answers end in drop_send and nothing leaves the process.
    hzq_aipc_ops->send = drop_send;
    agent_hzq_queue = 0;
    return true;
}

// Calls the handler directly, without the receive queue. The payload points into the request's
// packet, so the packet is dropped only after the handler returns. Any opcode other than CDM_SYNC
// goes to the update handler. Building and releasing the request count in the timed figures of the
// callers.
void handle(uint32_t opcode, const bytes &body)
{
    qk_hzq_req_t req = request(opcode, body);
    void *payload = (uint8_t *)req.pak->cur + QK_HZQ_HDR_SIZE;
    if (opcode == HZQ_OPC_CDM_SYNC)
        qk_cdm_sync_req_handler(&req, opcode, payload, (uint32_t)body.size());
    else
        qk_cdm_config_update_handler(&req, opcode, payload, (uint32_t)body.size());
    qk_dpa_hzq_drop(0, &req);
    // The doubles record every data-path call; without this the record would grow from one request
    // to the next.
    dpadbl::dp().calls.clear();
}

void BM_update_profiles(benchmark::State &state)
{
    bytes body = update_of(1000, 10);
    uint32_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qk_cdm_agent_init();
        // Taken after the agent's start, so that the difference below counts what the update holds
        // and not the agent's own tables.
        uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
        state.ResumeTiming();
        handle(HZQ_OPC_CDM_CONFIG_UPDATE, body);
        state.PauseTiming();
        held = qk_heap_get_bytes_used_internal(qk_agent_heap) - before;
        qk_cdm_agent_exit();
        state.ResumeTiming();
    }
    state.counters["heap_bytes"] = held;
    // The library divides this total by the elapsed time; 1000 is the object count given to
    // update_of above.
    state.counters["objects_per_s"] = benchmark::Counter(1000.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// Splits a list with 2-byte types and lengths, the reverse of tlv(..., 2). If the data ends before
// the stated count is reached, it returns the whole records read so far.
std::vector<std::pair<uint32_t, bytes>> records16(const bytes &b)
{
    std::vector<std::pair<uint32_t, bytes>> out;
    if (b.size() < 4)
        return out;
    uint32_t n = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    size_t at = 4;
    for (uint32_t i = 0; i < n && at + 4 <= b.size(); i++) {
        uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], l = (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (at + l > b.size())
            break;
        out.emplace_back(t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l)));
        at += l;
    }
    return out;
}

bytes sync_body(uint8_t type, uint32_t id, uint32_t max)
{
    bytes oid = tlv({{27, {0, 0, 0, type}}, {28, be32(444)}, {11, be32(id)}}, 2);
    return tlv({{7, oid}, {16, be32(max)}}, 2);
}

void BM_sync_paged(benchmark::State &state)
{
    qk_cdm_agent_init();
    for (uint32_t i = 1; i <= 32768; i++) {
        cdm_od_op_t op = {};
        op.oid = {CDM_OID_TYPE_PROFILE, 0, 4, 0, 444, {i}};
        memset(op.md5, (int)i, 16);
        qk_od_update(&op);
    }
    // The total in use, with what the agent took at its start, unlike the difference in
    // BM_update_profiles.
    uint32_t heap = qk_heap_get_bytes_used_internal(qk_agent_heap);
    int requests = 0;
    for (auto _ : state) {
        // As the supervisor pages: each request names the last descriptor
        // of the previous answer, until `more` is clear.
        uint8_t type = 0;
        uint32_t id = 0;
        requests = 0;
        for (;;) {
            handle(HZQ_OPC_CDM_SYNC, sync_body(type, id, 100));
            requests++;
            // Cleared for each page, so an answer without record 30 ends the paging.
            uint8_t more = 0;
            for (const auto &[t, v] : records16(last_answer)) {
                if (t == 30 && !v.empty())
                    more = v[0];
                if (t != 18)
                    continue;
                // The id lies three lists deep: descriptor (18), object id (7), id (11). Each
                // descriptor overwrites the one before, which leaves the page's last id for the
                // next request.
                for (const auto &[ft, fv] : records16(v))
                    if (ft == 7)
                        for (const auto &[ot, ov] : records16(fv))
                            if (ot == 11 && ov.size() == 4)
                                id = (uint32_t)ov[0] << 24 | (uint32_t)ov[1] << 16 | (uint32_t)ov[2] << 8 | ov[3];
                type = CDM_OID_TYPE_PROFILE;
            }
            if (!more)
                break;
        }
    }
    state.counters["requests"] = requests;
    state.counters["heap_bytes"] = heap;
    qk_cdm_agent_exit();
}

struct od_key {
    uint8_t type, user_type;
    uint32_t sap;
    uint32_t id;
    bool operator==(const od_key &o) const = default;
};
// user_type is left out of the hash. Equal keys still hash alike, and operator== compares every
// field.
struct od_hash {
    size_t operator()(const od_key &k) const { return (size_t)k.sap * 131 ^ k.type ^ (size_t)k.id * 2654435761u; }
};

void BM_sync_paged_std(benchmark::State &state)
{
    std::unordered_map<od_key, std::array<uint8_t, 16>, od_hash> t;
    for (uint32_t i = 1; i <= 32768; i++) {
        std::array<uint8_t, 16> m;
        m.fill((uint8_t)i);
        t[{6, 0, 444, i}] = m;
    }
    for (auto _ : state) {
        // Pages of 100 by iterator, resuming after the named key.
        auto it = t.begin();
        size_t pages = 0, sent = 0;
        while (it != t.end()) {
            std::vector<std::pair<od_key, std::array<uint8_t, 16>>> page;
            for (; it != t.end() && page.size() < 100; ++it)
                page.emplace_back(it->first, it->second);
            sent += page.size();
            pages++;
            // The iterator already stands there; the search by key is made so that each page pays
            // for finding its resume point, as a request that names a descriptor does. The key is
            // always found, because the table does not change.
            if (it != t.end())
                it = std::next(t.find(page.back().first));
            benchmark::DoNotOptimize(page.data());
        }
        benchmark::DoNotOptimize(sent);
        state.counters["requests"] = (double)pages;
    }
}

void BM_profile_table(benchmark::State &state)
{
    qk_cdm_agent_init();
    for (auto _ : state) {
        for (uint32_t pp = 1; pp <= 1000; pp++)
            qk_alloc_add_profile(pp);
        uint32_t found = 0;
        for (uint32_t pp = 1; pp <= 1000; pp++)
            found += qk_find_prof_by_ppid(pp) != nullptr;
        benchmark::DoNotOptimize(found);
        // Empties the table for the next iteration, and is timed. The std version pays the same
        // when its map goes out of scope.
        qk_free_all_prof_entries();
    }
    qk_cdm_agent_exit();
}

void BM_profile_table_std(benchmark::State &state)
{
    for (auto _ : state) {
        std::unordered_map<uint32_t, std::unique_ptr<qk_profile_cfg>> t;
        for (uint32_t pp = 1; pp <= 1000; pp++) {
            auto p = std::make_unique<qk_profile_cfg>();
            memset(p.get(), 0, sizeof(qk_profile_cfg));
            qk_set_prof_defaults(p.get());
            p->pp_id = pp;
            t.emplace(pp, std::move(p));
        }
        uint32_t found = 0;
        for (uint32_t pp = 1; pp <= 1000; pp++)
            found += t.count(pp);
        benchmark::DoNotOptimize(found);
    }
}

void BM_update_heartbeat_gap(benchmark::State &state)
{
    bytes body = update_of(10000, 1);
    for (auto _ : state) {
        state.PauseTiming();
        qk_cdm_agent_init();
        // Reset after the agent's start, so neither that nor the previous iteration counts as a
        // gap. The maximum is reset too: the counter shows the last iteration's figure.
        last_check = {};
        max_gap_us = 0;
        qk_cpm_set_clock(timed_clock);
        state.ResumeTiming();
        handle(HZQ_OPC_CDM_CONFIG_UPDATE, body);
        state.PauseTiming();
        qk_cpm_set_clock(nullptr);
        qk_cdm_agent_exit();
        state.ResumeTiming();
    }
    state.counters["max_check_gap_us"] = max_gap_us;
}

BENCHMARK(BM_update_profiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sync_paged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sync_paged_std)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_profile_table)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_profile_table_std)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_update_heartbeat_gap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// start() runs once for all benchmarks; each one that needs the configuration agent starts and
// stops it itself.
int main(int argc, char **argv)
{
    if (!start())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
