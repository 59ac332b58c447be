// Doubles of the port table, the bridge-domain lookups and the core stages.
#include "pipeline_doubles.h"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <hsw/qk_dpa_indirect.h>

#include "forwarding_double.h"
#include "monitor/qk_span.h"
#include "flood/qk_flood.h"
#include "pipeline/qk_hdr.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_log.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_addr.h"
#include "qk_datapath.h"
#include "qk_heap.h"
#include "security/qk_security.h"

namespace {

// Stands in for the port table, the bridge-domain lookups and the core stages, and builds frames
// to feed the pipeline. Tests fill the tables through the doubles functions; install_ops points
// the pipeline's function tables at the lookups that read them. The core stages are hooked in
// separately during static initialisation and record their calls by name. pipeline_up clears
// ports, mappings and counters, so a test adds its own after that call.
std::array<qk_sched_port, 1048> g_ports;
std::array<qk_port_entry_t, 1048> g_entries;
int g_nic;  // every added port's device
std::map<uint32_t, uint32_t> g_swbd;
std::map<uint32_t, uint32_t> g_bd_seg;
// Guards g_core_calls. The egress frame counter is atomic instead, and core_stage updates it
// outside this lock.
std::mutex g_core_mutex;
std::map<std::string, uint32_t> g_core_calls;
std::atomic<uint64_t> g_egress_frames{0};
// Created by the first install_ops and kept across pipeline_down, so later calls reuse it.
qk_heap_t *g_heap;

// An LTL outside the table and a port not marked valid both give 0 and leave out untouched.
// Otherwise the caller gets a copy, so later changes to the port show at the next lookup.
int port_lookup(uint32_t ltl, qk_sched_port *out)
{
    if (ltl >= g_ports.size() || !g_ports[ltl].valid)
        return 0;
    *out = g_ports[ltl];
    return 1;
}

void port_count_drop(qk_port_entry_t *e)
{
    // Relaxed order is enough for a plain count; port_drops reads it the same way.
    __atomic_fetch_add(&e->stats.rx_drops, 1, __ATOMIC_RELAXED);
}

uint32_t port_entry_ltl(qk_port_entry_t *e)
{
    return e->ltl;
}

void *port_entry_nic(qk_port_entry_t *e)
{
    return e->platform_device;
}

// An unmapped bridge domain returns 0 without writing hwbd; bd_valid_segment treats a missing
// segment alike.
int swbd_to_hwbd(uint32_t swbd, uint32_t *hwbd)
{
    auto it = g_swbd.find(swbd);
    if (it == g_swbd.end())
        return 0;
    *hwbd = it->second;
    return 1;
}

int bd_valid_segment(uint32_t hwbd, uint32_t *seg)
{
    auto it = g_bd_seg.find(hwbd);
    if (it == g_bd_seg.end())
        return 0;
    *seg = it->second;
    return 1;
}

void count(const char *name)
{
    std::lock_guard<std::mutex> g(g_core_mutex);
    g_core_calls[name]++;
}

}  // namespace

namespace doubles {

int flood_list_result = 1;

// Resets both the port and its entry, so adding an LTL again restarts its drop count at zero. The
// reference points into the table, which lets a test adjust more fields afterwards. An LTL of 1048
// or more throws std::out_of_range.
qk_sched_port &add_port(uint32_t ltl, uint8_t mode, uint16_t native_vlan, uint64_t stage_mask)
{
    qk_sched_port &p = g_ports.at(ltl);
    p = qk_sched_port{};
    qk_port_entry_t &e = g_entries.at(ltl);
    e = qk_port_entry_t{};
    e.ltl = ltl;
    e.platform_device = &g_nic;
    p.entry = &e;
    p.valid = 1;
    p.mode = mode;
    p.cbl_state = 1;
    p.native_vlan = native_vlan;
    p.stage_mask = stage_mask;
    return p;
}

void remove_port(uint32_t ltl)
{
    // The entry is left alone, so port_drops can still be read after the port is removed.
    g_ports.at(ltl) = qk_sched_port{};
}

uint64_t port_drops(uint32_t ltl)
{
    return __atomic_load_n(&g_entries.at(ltl).stats.rx_drops, __ATOMIC_RELAXED);
}

void install_ops()
{
    // Both tables are emptied first, so hooks that are not set below stay null.
    qk_pipeline_ops = qk_pipeline_ops_t{};
    qk_port_reads = qk_port_reads_t{};
    qk_port_reads.port_lookup = port_lookup;
    qk_port_reads.port_count_drop = port_count_drop;
    qk_port_reads.port_entry_ltl = port_entry_ltl;
    qk_port_reads.port_entry_nic = port_entry_nic;
    qk_pipeline_ops.swbd_to_hwbd = swbd_to_hwbd;
    qk_pipeline_ops.bd_valid_segment = bd_valid_segment;
    if (!g_heap)
        g_heap = qk_heap_create("pipeline_test", 4096, 1 << 20);
    qk_port_reads.datapath_heap = g_heap;
    // As the data path answers without trunk forwarding states and tags.
    static const uint16_t vxlan_port = 4789;
    qk_pipeline_ops.vxlan_udp_port = &vxlan_port;
    qk_port_reads.trunk_cbl_state = [](uint32_t, uint32_t, uint32_t *found) -> uint32_t {
        *found = 0;
        return 0;
    };
    qk_pipeline_ops.is_packet_jmd_tagged = [](qk_packet_context *, qk_port_entry_t *) { return 0; };
    qk_pipeline_ops.ztg_decap = [](qk_packet_context *) { return 0; };
    qk_pipeline_ops.ztg_derive_ingress_sgt = [](qk_packet_context *, qk_port_entry_t *) {};
}

void reset_ports()
{
    for (auto &p : g_ports)
        p = qk_sched_port{};
    g_swbd.clear();
    g_bd_seg.clear();
}

void map_swbd(uint32_t swbd, uint32_t hwbd)
{
    g_swbd[swbd] = hwbd;
}

void set_bd_segment(uint32_t hwbd, uint32_t seg)
{
    g_bd_seg[hwbd] = seg;
}

uint32_t core_calls(const char *name)
{
    std::lock_guard<std::mutex> g(g_core_mutex);
    auto it = g_core_calls.find(name);
    return it == g_core_calls.end() ? 0 : it->second;
}

uint64_t egress_frames()
{
    return g_egress_frames.load();
}

// Also puts the flood answer back to 1, so a test's override does not carry over to the next.
void reset_core()
{
    std::lock_guard<std::mutex> g(g_core_mutex);
    g_core_calls.clear();
    g_egress_frames = 0;
    flood_list_result = 1;
}

// The tables and hooks are in place before the scheduler starts, so stages do not meet null hooks.
void pipeline_up()
{
    th::platform_up();
    th::set_cpu(0);
    reset_ports();
    reset_core();
    install_ops();
    qk_packet_init();
    qk_datapath_scheduler_start();
    // SPAN's start puts its stage in the registry.
    qk_span_stage_register();
}

// The scheduler stops first, because clearing the function tables would take the hooks away from
// running stages.
void pipeline_down()
{
    qk_datapath_scheduler_stop();
    qk_packet_exit();
    qk_pipeline_ops = qk_pipeline_ops_t{};
    qk_port_reads = qk_port_reads_t{};
    th::platform_down();
}

}  // namespace doubles

// ---- Core stage functions ----

// The forwarding double's stages, counted by name: the Layer 2 lookups send
// the frame to LTL 51, the Egress list stage releases the frames and counts
// them.

namespace {

qk_stage_result core_stage(const char *name, qk_packet_context *ctx)
{
    // Each stage is counted under its name before its special handling. Names other than the ones
    // below are just counted and continue.
    count(name);
    if (strcmp(name, "layer2") == 0 || strcmp(name, "layer2_qwpa") == 0)
        ctx->dest_ltl = 51;
    if (strcmp(name, "egress_list") == 0) {
        // The size is read before the list is freed. The context's packet pointer is then cleared
        // so it does not refer to a released frame.
        g_egress_frames += qk_platform_pktlist_size(ctx->pkt_list);
        qk_platform_pktlist_free(ctx->pkt_list);
        ctx->platform_pkt = nullptr;
    }
    return QK_STAGE_CONTINUE;
}

// Parse and check of the port ingress, for replication: the checked L2 and
// network decoders.
int parse_n_check_packet(qk_packet_context *ctx)
{
    // The network decoder runs only when the L2 decoder returned zero; a nonzero result of either
    // is passed on as failure.
    if (qk_eth_decode_n_check_encap(ctx, 1))
        return 1;
    return qk_nh_decode_n_check_encap(ctx, 1);
}

int flood_list_stage(qk_packet_context *, qk_ctx_list *)
{
    return doubles::flood_list_result;
}

// The variable exists for its initialiser, which fills the hooks during static initialisation.
// install_ops and pipeline_down do not touch them.
const bool forwarding_hooks = [] {
    hsw_forwarding_double &f = hsw_forwarding();
    f.stage = core_stage;
    f.parse_n_check_packet = parse_n_check_packet;
    f.flood_list_stage = flood_list_stage;
    return true;
}();

}  // namespace

// ---- Frames ----

namespace frames {

// Writes in network order into existing bytes and does not grow the vector: off + 2 must not
// exceed its size. 0x0800 at offset 12 gives 08 00.
void put16(std::vector<uint8_t> &f, size_t off, uint16_t v)
{
    f[off] = (uint8_t)(v >> 8);
    f[off + 1] = (uint8_t)v;
}

void put32(std::vector<uint8_t> &f, size_t off, uint32_t v)
{
    f[off] = (uint8_t)(v >> 24);
    f[off + 1] = (uint8_t)(v >> 16);
    f[off + 2] = (uint8_t)(v >> 8);
    f[off + 3] = (uint8_t)v;
}

std::vector<uint8_t> eth(const addr &a, uint16_t type)
{
    std::vector<uint8_t> f(14);
    memcpy(f.data(), a.da, 6);
    memcpy(f.data() + 6, a.sa, 6);
    put16(f, 12, type);
    return f;
}

std::vector<uint8_t> ipv4(const addr &a, uint8_t proto, uint32_t sa, uint32_t da, const std::vector<uint8_t> &l4,
                          uint8_t tos)
{
    std::vector<uint8_t> f = eth(a, 0x0800);
    std::vector<uint8_t> ip(20);
    // Version 4 with a header of five 32-bit words, 20 bytes. Bytes not set here, the checksum
    // among them, stay zero.
    ip[0] = 0x45;
    ip[1] = tos;
    put16(ip, 2, (uint16_t)(20 + l4.size()));
    ip[8] = 64;
    ip[9] = proto;
    put32(ip, 12, sa);
    put32(ip, 16, da);
    f.insert(f.end(), ip.begin(), ip.end());
    f.insert(f.end(), l4.begin(), l4.end());
    return f;
}

// The length field covers the 8-byte header plus the payload. Payload and checksum stay zero, and
// a zero checksum means none was computed for UDP over IPv4.
std::vector<uint8_t> udp(uint16_t sport, uint16_t dport, size_t payload)
{
    std::vector<uint8_t> u(8 + payload);
    put16(u, 0, sport);
    put16(u, 2, dport);
    put16(u, 4, (uint16_t)(8 + payload));
    return u;
}

std::vector<uint8_t> tcp(uint16_t sport, uint16_t dport, uint16_t flags, uint32_t seq, uint32_t ack, size_t payload)
{
    std::vector<uint8_t> t(20 + payload);
    put16(t, 0, sport);
    put16(t, 2, dport);
    put32(t, 4, seq);
    put32(t, 8, ack);
    // The top four bits give the header length, 5 words or 20 bytes, and the flags fill the low
    // bits: 0x12 for SYN and ACK gives 0x5012.
    put16(t, 12, (uint16_t)(0x5000 | flags));
    put16(t, 14, 65535);
    return t;
}

std::vector<uint8_t> udp4(const addr &a, uint32_t sa, uint32_t da, uint16_t sport, uint16_t dport, size_t len)
{
    // 42 is 14 Ethernet, 20 IPv4 and 8 UDP bytes. A len of 128 leaves 86 payload bytes and an IP
    // total length of 114; below 42 the frame is headers alone.
    size_t payload = len > 42 ? len - 42 : 0;
    return ipv4(a, 17, sa, da, udp(sport, dport, payload));
}

std::vector<uint8_t> tcp4(const addr &a, uint32_t sa, uint32_t da, uint16_t sport, uint16_t dport, uint16_t flags,
                          uint32_t ack, size_t payload)
{
    // The sequence number is fixed at 1. The default payload of 64 makes a frame of 14 + 20 + 20 +
    // 64 = 118 bytes.
    return ipv4(a, 6, sa, da, tcp(sport, dport, flags, 1, ack, payload));
}

}  // namespace frames

