// The exporter harness.
#include "nfexport.h"

#include <thread>

#include "aipc/aipc.h"
#include "aipc/dpa_timer.h"
#include "aipc/qk_upacket.h"
#include "flow_field.h"
#include "qk_mempool.h"
#include "qk_nf_heap.h"

namespace nfx {

// Brings the packet layer and the flow exporter up and down for a test, and builds definitions,
// records and exporters on top of them. The stop functions undo their start in reverse order. A
// client creates its definition first; record then asks that definition for offsets and sizes
// through put. Exporter timers advance in the caller's thread while run_timers loops.
const std::vector<uint32_t> KEYS5 = {74, 77, 28, 111, 112};
const std::vector<uint32_t> NON_KEYS4 = {158, 160, 174, 175};

int start_packets(void)
{
    if (qk_upacket_init() != 0 || qk_platform_packet_heap_init() != 0)
        return 1;
    // The queue is set up before aipc_init, and again in stop_packets after aipc_exit, so it keeps
    // no links to records of a heap that is gone.
    o_init(&dpa_timer_q);
    return aipc_init() == 0 ? 0 : 1;  // the timer records come from its heap
}

void stop_packets(void)
{
    aipc_exit();
    o_init(&dpa_timer_q);
    qk_platform_packet_heap_exit();
    qk_upacket_exit();
}

// The codes 2 to 5 name the failing step and stay apart from the 1 of start_packets. A failure
// returns at once and does not undo the earlier steps.
int start(bool with_v5)
{
    if (qk_nf_heap_init() != 0)
        return 2;
    flow_field_init();
    flow_def_init();
    if (flow_exp_timers_init() || flow_exp_init())
        return 3;
    if (flow_exp_v9_init())
        return 4;
    flow_convert_default_init();
    if (with_v5 && flow_exp_v5_init())
        return 5;
    return 0;
}

void stop()
{
    flow_exp_v5_exit();
    flow_convert_default_exit();
    flow_exp_v9_exit();
    flow_exp_exit();
    flow_exp_timers_exit();
    flow_def_exit();
    flow_field_exit();
    qk_nf_heap_exit();
}

// On false, the handles created so far stay in the struct; release deletes those that are set.
bool client::make(const std::string &name, const std::vector<uint32_t> &keys, const std::vector<uint32_t> &non_keys,
                  uint16_t template_id, uint32_t mon_id)
{
    if (flow_def_master_create(&master, "client", name.c_str()))
        return false;
    for (uint32_t k : keys)
        if (flow_def_master_add_key(master, k, 0))
            return false;
    for (uint32_t n : non_keys)
        if (flow_def_master_add_non_key(master, n, 0))
            return false;
    if (flow_def_template_create(&tmpl, nullptr) || flow_def_create(&def, master, tmpl))
        return false;
    snprintf(mon.name, sizeof mon.name, "%s", name.c_str());
    mon.mon_id = mon_id;
    mon.template_id = template_id;
    // mon holds copies of the def pointer that release does not clear, so mon is for use before
    // release.
    mon.flow_def = def;
    mon.show_flow_def = def;
    return true;
}

// The definition goes first because it was created from the master and the template.
void client::release()
{
    if (def)
        flow_def_delete(&def);
    if (tmpl)
        flow_def_template_delete(&tmpl);
    if (master)
        flow_def_master_delete(&master);
}

void client::put(std::vector<uint8_t> &rec, uint32_t field, uint64_t value) const
{
    uint32_t off = 0, size = 0;
    if (flow_def_get_field_offset(def, field, &off) || flow_def_get_field_size(def, field, &size))
        return;
    // The highest byte goes first: 0x0A000001 in a 4-byte field is stored as 0A 00 00 01. A
    // narrower field keeps the low bytes, so 0x12345 in 2 bytes becomes 23 45. Sizes up to 8 bytes
    // fit the shift.
    for (uint32_t i = 0; i < size; i++)
        rec[off + i] = (uint8_t)(value >> (8 * (size - 1 - i)));
}

std::vector<uint8_t> client::record(const flow &f) const
{
    // Needs a successful make, since def gives the length. Protocol, bytes and packets are each
    // offered under two field numbers, and put skips those the definition lacks.
    std::vector<uint8_t> rec(def->record_size, 0);
    put(rec, 74, f.src);
    put(rec, 77, f.dst);
    put(rec, 28, f.proto);
    put(rec, 73, f.proto);
    put(rec, 111, f.sport);
    put(rec, 112, f.dport);
    put(rec, 158, f.bytes);
    put(rec, 157, f.bytes);
    put(rec, 160, f.packets);
    put(rec, 159, f.packets);
    put(rec, 174, f.first);
    put(rec, 175, f.last);
    put(rec, 133, f.in_if);
    put(rec, 134, f.out_if);
    return rec;
}

flow_exp_addr_st ipv4(uint32_t host_order)
{
    flow_exp_addr_st a = {};
    a.type = FLOW_EXP_ADDR_IPV4;
    memcpy(a.addr, &host_order, 4);
    return a;
}

flow_exp *exporter(const std::string &name, uint32_t mode, uint32_t dst_ip, uint32_t src_ip, uint16_t port,
                   uint8_t dscp)
{
    flow_exp *e = nullptr;
    if (flow_exp_create(&e, 0, name.c_str(), mode, 0))
        return nullptr;
    flow_exp_addr_st s = ipv4(src_ip), d = ipv4(dst_ip);
    flow_exp_set_src_addr(e, &s);
    flow_exp_set_trans_dst_port(e, port);
    flow_exp_set_dscp(e, dscp);
    flow_exp_set_dest_addr(e, &d);
    return e;
}

bool run_timers(const std::function<bool()> &done, std::chrono::milliseconds within)
{
    auto until = std::chrono::steady_clock::now() + within;
    // done is tested before the clock, so a condition that already holds returns true without
    // running a timer, even with a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        check_dpa_timers();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace nfx
