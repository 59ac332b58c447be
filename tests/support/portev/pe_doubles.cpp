/*
 * Keeps port, VLAN and bridge-domain state in one in-memory object and answers the data path's
 * calls from it, so port event code can run without the real tables, agent or monitors. Calls
 * arrive either through hooks set in the other doubles or through functions defined here under the
 * data path's own names. A test calls pe::reset, fills pe::st, runs the code and reads back the
 * fields and the recorded calls. One recursive mutex guards that state, and many bridge and
 * monitor functions are plain fixed answers that touch none of it.
 */
#include "pe_doubles.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"
#include "agent_double.h"
#include "bitset.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_l2mcast.h"
#include "bridge/qk_mmac_walker.h"
#include "channel/qk_pc_table.h"
#include "card_double.h"
#include "dhcp_double.h"
#include "dhcp/qk_dhcp.h"
#include "hostprop_double.h"
#include "igmp/qk_igmp.h"
#include "monitor/qk_erspan.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"
#include "card/qk_card.h"
#include "leaf/qk_leaf.h"
#include "config/qk_cfg_apply.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "porttable_double.h"
#include "security_double.h"
#include "vmk/vmk_status.h"
#include "bridge/qk_mmac_walker.h"
#include "workers/qk_seg_worker.h"
#include "config/qk_cfg_port.h"
#include "config/qk_cfg_store.h"
#include "platform/qk_platform_vmk.h"
#include "pipeline/qk_pipeline_ops.h"
#include "qk_datapath.h"

// The firewall's and the host properties' answers from the ports' state
// (defined at the end).
static void install_provider_hooks();

namespace pe {

// Walks the whole VLAN id range, 0 to 4095, and counts the ids whose bit is set.
uint32_t cbl::count() const
{
    uint32_t n = 0;
    for (uint32_t v = 0; v < 4096; v++)
        n += test(v) ? 1 : 0;
    return n;
}

state &st()
{
    // Built on first use, so code that runs during static initialization can reach it too.
    static state s;
    return s;
}

// Run this before each test. It empties the recorded calls as well as the ports, and puts the
// card, DHCP, host-property, firewall and agent doubles back to this file's hooks. The port
// table's hooks are set once at program start and are not touched here.
void reset()
{
    state &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (auto &p : s.ports)
        p = port();
    for (auto &c : s.uplink_cbl)
        c = cbl();
    s.vlan_bd.clear();
    s.bd_members.clear();
    hsw_card() = {};
    // Must follow the line above, which clears the whole card double.
    hsw_card().dpa_status = 1;
    install_provider_hooks();
    hsw_dhcp() = {};
    // The lambda captures nothing and runs long after reset has returned, so it fetches the state
    // and takes the lock itself.
    hsw_dhcp().pod_cleanup = [](uint32_t ltl) {
        std::lock_guard<std::recursive_mutex> g(st().mu);
        st().ipdb_cleanups.push_back(ltl);
    };
    s.sent.clear();
    s.syslogs.clear();
    s.links.clear();
    s.cbl_cleanups.clear();
    s.dr_cleanups.clear();
    s.dr_adds.clear();
    s.cap_changes.clear();
    s.detach_notifies.clear();
    s.ipdb_cleanups.clear();
    s.pg_updates.clear();
    s.netq_filter_sets = 0;
    s.switch_data.clear();
    s.config_poll = 1;
    s.dfw_enabled = false;
    s.seg_threads = 0;
    s.seg_merge = 0;
    s.seg.clear();
}

// Returns copies in the order sent, so the caller can examine them without the lock while more
// notifications arrive.
std::vector<note> sent(uint32_t type)
{
    state &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    std::vector<note> v;
    for (auto &n : s.sent)
        if (n.type == type)
            v.push_back(n);
    return v;
}

}  // namespace pe

using pe::st;

namespace {

// Answer given when the key names no valid port. Several functions below also give it for a null
// argument.
constexpr uint32_t QK_NO_PORT = 4;
constexpr uint32_t QK_INVALID = 2;

// Just the low 24 bits of the key choose the port, so 0x01000005 and 5 reach the same entry. An
// index of 1048 or more gives null. The entry may be invalid, which the functions that create or
// validate a port rely on.
pe::port *entry(uint32_t key)
{
    uint32_t ltl = key & 0xFFFFFF;
    return ltl < 1048 ? &st().ports[ltl] : nullptr;
}

// The usual way in for the functions below. The pointer leads into shared state, so the caller
// must hold the lock while using it.
pe::port *valid_entry(uint32_t key)
{
    pe::port *p = entry(key);
    return p && p->valid ? p : nullptr;
}

// Declares a guard that lasts to the end of the enclosing block, so it goes before the first
// access to the state. The mutex is recursive, so a thread that already holds it can call these
// functions without deadlock.
#define PE_LOCK std::lock_guard<std::recursive_mutex> pe_g(st().mu)

}  // namespace

// --- Port table ----------------------------------------------------------------------

static uint32_t pe_create_port(uint32_t key, void *record)
{
    PE_LOCK;
    pe::port *p = entry(key);
    if (!p || !record)
        return QK_INVALID;
    p->valid = true;
    // The port type is read from the first four bytes of the record; memcpy makes no demand on the
    // record's alignment. The entry's other fields stay as they were, so a test can prepare them
    // before the port is created.
    memcpy(&p->type, record, 4);
    p->creates++;
    return 0;
}

static uint32_t pe_destroy_port(uint32_t ltl, uint32_t *status)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    // Set before the port is looked up, so the caller reads 0 here even when the answer is
    // QK_NO_PORT.
    if (status)
        *status = 0;
    if (!p)
        return QK_NO_PORT;
    // The two counters outlive the wipe of the entry, so a test can count create and destroy
    // cycles. With 1 create and 0 destroys before the call, the blank entry ends up with 1 and 1.
    uint32_t creates = p->creates, destroys = p->destroys + 1;
    *p = pe::port();
    p->creates = creates;
    p->destroys = destroys;
    return 0;
}

static uint32_t pe_set_port_platform_device(uint32_t ltl, void *device)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    if (!p)
        return QK_NO_PORT;
    p->device = device;
    return 0;
}

static void *pe_get_port_platform_device(uint32_t key)
{
    PE_LOCK;
    pe::port *p = valid_entry(key);
    return p ? p->device : nullptr;
}

static uint32_t pe_set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    if (!p)
        return QK_NO_PORT;
    // A null address is accepted and clears the stored one to zeros.
    if (mac)
        memcpy(p->mac, mac, 6);
    else
        memset(p->mac, 0, 6);
    return 0;
}

static uint32_t pe_get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *)
{
    PE_LOCK;
    // The argument is checked before the port, so a null buffer answers QK_INVALID even for an
    // unknown port.
    if (!mac)
        return QK_INVALID;
    pe::port *p = valid_entry(ltl);
    if (!p)
        return QK_NO_PORT;
    memcpy(mac, p->mac, 6);
    return 0;
}

static int pe_port_entry_valid(uint32_t ltl)
{
    PE_LOCK;
    return valid_entry(ltl) != nullptr;
}

static void pe_port_entry_set_valid(uint32_t ltl, uint8_t valid)
{
    PE_LOCK;
    // Uses entry and not valid_entry, as this call must be able to turn on a port that is still
    // invalid.
    if (pe::port *p = entry(ltl))
        p->valid = valid != 0;
}

static uint32_t pe_port_entry_offload_flags(uint32_t ltl)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    // 0 stands both for a port without flags and for no valid port.
    return p ? p->offload : 0;
}

static uint32_t pe_get_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl)
{
    PE_LOCK;
    if (!pc_ltl)
        return QK_INVALID;
    pe::port *p = valid_entry(ltl);
    if (!p)
        return QK_NO_PORT;
    *pc_ltl = p->pc_ltl;
    return 0;
}

static uint32_t pe_get_port_stats(uint32_t ltl, void *stats)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    if (!p || !stats)
        return QK_NO_PORT;
    memcpy(stats, &p->stats, sizeof(p->stats));
    return 0;
}

static bitset *pe_port_entry_cbl(uint32_t ltl)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    // The caller gets the port's own bits, not a copy, so what it sets shows up in own_cbl. The
    // cast needs pe::cbl to have the memory layout of bitset. The lock covers the lookup and not
    // the caller's later use.
    return p ? reinterpret_cast<bitset *>(&p->own_cbl) : nullptr;
}

static bitset *pe_uplink_table_cbl(uint32_t index)
{
    // Indexes 0 to 39 give the live bits of that uplink, and 40 or more gives null. No port has to
    // be valid, since this table is separate from the ports.
    return index < 40 ? reinterpret_cast<bitset *>(&st().uplink_cbl[index]) : nullptr;
}

// The agent double's notifications, kept in the order sent.
static int pe_notify(uint32_t type, const void *data, uint32_t length)
{
    PE_LOCK;
    // The bytes are copied out, so the sender may reuse its buffer as soon as this returns.
    st().sent.push_back({type, std::vector<uint8_t>(static_cast<const uint8_t *>(data),
                                                    static_cast<const uint8_t *>(data) + length)});
    return 0;
}

// The attach table's start and stop as the data path's start runs them.
uint32_t qk_attach_init(void)
{
    return 0;
}
uint32_t qk_attach_exit(void)
{
    return 0;
}

static void pe_pg_data_update(uint32_t ltl, const char *pg_name)
{
    PE_LOCK;
    // A null name is recorded as an empty string, because building a std::string from null is
    // undefined.
    st().pg_updates.emplace_back(ltl, pg_name ? pg_name : "");
}

static uint32_t pe_switch_data_update(uint32_t kind, const char *text, uint32_t length)
{
    PE_LOCK;
    // The length decides how much is taken, so the text needs no terminator and zero bytes inside
    // it are kept.
    st().switch_data.emplace_back(kind, std::string(text, length));
    return 0;
}

// --- What the port events call of the port table and the bridge ---------------------

static void pe_cleanup_cbl_for_uplink(uint32_t ltl)
{
    PE_LOCK;
    st().cbl_cleanups.push_back(ltl);
}

// A port's admin state, mode or native VLAN.
template <uint32_t pe::port::*field>
static uint32_t pe_get_field(uint32_t key, uint32_t *value)
{
    PE_LOCK;
    pe::port *p = valid_entry(key);
    // The member pointer is a template argument, so each field gets a plain function that fits a
    // hook without extra context.
    if (!p || !value)
        return QK_NO_PORT;
    *value = p->*field;
    return 0;
}

template <uint32_t pe::port::*field>
static uint32_t pe_set_field(uint32_t key, uint32_t *value)
{
    PE_LOCK;
    pe::port *p = valid_entry(key);
    if (!p || !value)
        return QK_NO_PORT;
    // The new value comes in through a pointer, as in the getter, and is stored without a range
    // check.
    p->*field = *value;
    return 0;
}

static uint32_t pe_get_port_cbl_state(uint32_t key, qk_cbl_state_rec_t *rec)
{
    PE_LOCK;
    pe::port *p = valid_entry(key);
    if (!p || !rec)
        return QK_NO_PORT;
    // The record carries both question and answer: vlan is read, and state becomes 1 if that VLAN
    // is in the port's forwarding set, else 0.
    rec->state = p->forwarding.count(rec->vlan) ? 1 : 0;
    return 0;
}

static uint32_t pe_get_port_channel_type(uint32_t ltl, uint32_t *type)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    // LTLs 18 to 49 alone have a channel type here; 17 and 50 answer QK_NO_PORT even when the port
    // is valid.
    if (!p || ltl < 18 || ltl > 49)
        return QK_NO_PORT;
    *type = p->pc_type;
    return 0;
}

static uint32_t pe_get_num_ports_in_pc(uint32_t, uint32_t *count)
{
    *count = 0;
    // Every channel counts as empty, whatever pc_ltl the ports hold.
    return 0;
}

static uint32_t pe_get_port_is_lacp(uint32_t ltl, uint32_t *lacp)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    *lacp = p ? p->lacp : 0;
    // An unknown port is no error here: it reads as not LACP, with success.
    return 0;
}

static uint32_t pe_get_port_veth_to_phys_pinning(uint32_t ltl, uint32_t *uplink)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    // A pinned_uplink of 0 means not pinned, so a test cannot pin a port to LTL 0. This and a
    // missing port both answer 1, not QK_NO_PORT.
    if (!p || !p->pinned_uplink)
        return 1;
    *uplink = p->pinned_uplink;
    return 0;
}

static uint32_t pe_set_bd_trunk_port(uint32_t key, uint32_t on)
{
    PE_LOCK;
    pe::port *p = valid_entry(key);
    if (!p)
        return QK_NO_PORT;
    p->bd_trunk = on != 0;
    return 0;
}

static uint32_t pe_set_port_rate_stats(uint32_t ltl, const void *)
{
    PE_LOCK;
    // The values passed are not looked at; the call is just counted on the port. An unknown port
    // is ignored and still answers 0.
    if (pe::port *p = valid_entry(ltl))
        p->rate_stats_zeroed++;
    return 0;
}

static uint32_t pe_set_port_stats(uint32_t ltl, const qk_port_stats_t *stats)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    if (!p || !stats)
        return QK_NO_PORT;
    // Replaces the same block that pe_get_port_stats copies out, so a set followed by a get
    // returns these numbers.
    p->stats = *stats;
    return 0;
}

static void pe_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t)
{
    PE_LOCK;
    st().netq_filter_sets++;
}

static uint32_t pe_notify_uplink_capability_change(uint32_t ltl)
{
    PE_LOCK;
    // Recorded without looking at the port, so calls for invalid LTLs show up in the list too.
    st().cap_changes.push_back(ltl);
    return 0;
}

static uint32_t pe_format_per_port_data(uint32_t ltl, char *buf, uint32_t size)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    if (!p || !buf || size == 0)
        return QK_NO_PORT;
    // Cuts the text to fit and always terminates it: with a size of 8, at most 7 characters
    // arrive, and the answer is still 0.
    snprintf(buf, size, "%s", p->ifindex.c_str());
    return 0;
}

static uint32_t pe_update_per_port_data(uint32_t ltl, const char *text, uint32_t length)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    // ifindex_update_fails lets a test drive the caller's error path on a port that is otherwise
    // valid. The stored text then stays as it was.
    if (!p || !text || p->ifindex_update_fails)
        return QK_NO_PORT;
    // Takes the text up to the first zero byte or the given length, whichever comes first, so
    // padding is dropped: "abc" in a zero-filled field of 8 is stored as 3 characters.
    p->ifindex.assign(text, strnlen(text, length));
    return 0;
}

static void pe_port_entry_set_offload_flags(uint32_t ltl, uint32_t flags)
{
    PE_LOCK;
    if (pe::port *p = valid_entry(ltl))
        p->offload = flags;
}

static void *pe_port_entry_uplink_handle(uint32_t ltl)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    return p ? p->uplink_handle : nullptr;
}

static void pe_port_entry_add_stage(uint32_t ltl, uint32_t stage)
{
    PE_LOCK;
    // One bit per stage in a 64-bit mask: stage 3 sets 0x8. The stage must be below 64, as a wider
    // shift is undefined. Adding a stage twice changes nothing.
    if (pe::port *p = valid_entry(ltl))
        p->stages |= 1ull << stage;
}

static void pe_port_entry_clear_service_binding(uint32_t ltl)
{
    PE_LOCK;
    if (pe::port *p = valid_entry(ltl))
        p->service_binding = 0;
}

void qk_cleanup_bd_dr_port(uint32_t ltl)
{
    PE_LOCK;
    st().dr_cleanups.push_back(ltl);
}

void qk_add_bd_dr_port(uint32_t ltl)
{
    PE_LOCK;
    st().dr_adds.push_back(ltl);
}

uint32_t qk_get_next_vlan(uint32_t vlan, void *next)
{
    PE_LOCK;
    // upper_bound finds the first VLAN strictly above the one given, so the caller passes each
    // answer back in to walk the map. With VLANs 10 and 20, 10 leads to 20, and 20 answers 3, the
    // end of the walk.
    auto it = st().vlan_bd.upper_bound(vlan);
    if (it == st().vlan_bd.end())
        return 3;
    *static_cast<uint32_t *>(next) = it->first;
    return 0;
}

uint32_t qk_get_vlan_hwbd(uint32_t vlan)
{
    PE_LOCK;
    auto it = st().vlan_bd.find(vlan);
    // A VLAN without a domain answers 0, so a test should not use 0 as a real domain number.
    return it == st().vlan_bd.end() ? 0 : it->second;
}

// The cursor holds the member before (0xFFFFFFFF: none) and gets the next.
uint32_t qk_get_next_bd_port(uint32_t hwbd, void *cursor)
{
    uint32_t cur = *static_cast<uint32_t *>(cursor);
    uint32_t *next = static_cast<uint32_t *>(cursor);
    PE_LOCK;
    auto it = st().bd_members.find(hwbd);
    if (it == st().bd_members.end())
        return 3;
    const std::vector<uint32_t> &m = it->second;
    size_t i = 0;
    // With members 5 and 9, a cursor of 0xFFFFFFFF gives 5, 5 gives 9, and 9 ends the walk with 3.
    // A cursor that is not a member runs off the end and ends the walk as well. The order is that
    // of the test's list, not numeric.
    if (cur != 0xFFFFFFFF) {
        while (i < m.size() && m[i] != cur)
            i++;
        // Steps past the member just found; without it the walk would return the same port for
        // ever.
        i++;
    }
    if (i >= m.size())
        return 3;
    *next = m[i];
    return 0;
}

static uint32_t pe_set_port_to_vlan(uint32_t ltl, uint32_t vlan)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    if (!p)
        return ~0u;
    // Kept apart from native_vlan so that a test can tell a move made by this call from a VLAN it
    // set itself. The native VLAN changes too, so the port table's getter agrees with the move.
    p->vlan_moved = (int32_t)vlan;
    p->native_vlan = vlan;
    return 0;
}

static void pe_link_state(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t state)
{
    PE_LOCK;
    st().links.push_back({ltl, duplex, speed, state});
}

static void pe_syslog(const char *line)
{
    PE_LOCK;
    st().syslogs.push_back(line);
}

static uint32_t pe_config_poll(uint32_t)
{
    PE_LOCK;
    return st().config_poll;
}

// A port's blob of host-property or firewall state (pod configuration, pod
// state, firewall state): read back zero-padded, written whole.
template <std::string pe::port::*blob>
static uint32_t pe_blob_get(uint32_t ltl, void *buf, uint32_t length)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    if (!p)
        return QK_NO_PORT;
    const std::string &v = p->*blob;
    // The whole buffer is zeroed before the copy, so no stale bytes remain behind a short blob. A
    // 3-byte blob read into 8 bytes is followed by 5 zeros; a 10-byte blob loses its last 2, and
    // the answer is 0 in both cases.
    memset(buf, 0, length);
    memcpy(buf, v.data(), v.size() < length ? v.size() : length);
    return 0;
}

// Replaces the old blob completely. The explicit length keeps zero bytes, so binary state comes
// back from pe_blob_get unchanged.
template <std::string pe::port::*blob>
static uint32_t pe_blob_set(uint32_t ltl, const void *data, uint32_t length)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    if (!p)
        return QK_NO_PORT;
    (p->*blob).assign(static_cast<const char *>(data), length);
    return 0;
}

static uint32_t pe_dfw_enabled(void)
{
    PE_LOCK;
    return st().dfw_enabled;
}

static uint32_t pe_dfw_pod_size(uint32_t ltl)
{
    PE_LOCK;
    pe::port *p = valid_entry(ltl);
    // This is the length of the blob that the firewall's state_get hook reads, so a caller can
    // size its buffer from it. A missing port and an empty blob both give 0.
    return p ? (uint32_t)p->dfw.size() : 0;
}

void qk_span_detach_notify(uint32_t ltl)
{
    PE_LOCK;
    st().detach_notifies.push_back(ltl);
}

uint32_t qk_seg_thread_count(void)
{
    PE_LOCK;
    return st().seg_threads;
}

uint32_t qk_seg_thread_merge_limit(void)
{
    PE_LOCK;
    return st().seg_merge;
}

void qk_seg_thread_counters(uint32_t t, uint32_t *enq, uint32_t *sched, uint32_t *drops)
{
    PE_LOCK;
    // at throws for a thread without an entry, so a test that raises seg_threads must also fill
    // seg for every thread below that number.
    const auto &c = st().seg.at(t);
    *enq = c.enq;
    *sched = c.sched;
    *drops = c.drops;
}

void qk_seg_thread_clear_counters(uint32_t t)
{
    PE_LOCK;
    st().seg.at(t) = {0, 0, 0};
}

// The bridge-domain tables as the data path's start runs them: nothing to
// start, every creation accepted.
uint32_t qk_bd_init(void)
{
    return 0;
}

// Their joins: the pipeline reads no domain; the port table is the double's,
// which answers its bridge members itself.
void qk_datapath_join_bridge_pipeline(void)
{
    // Static because the operation table keeps its address after this function has returned.
    static const uint16_t vxlan_port = 4789;
    qk_pipeline_ops.swbd_to_hwbd = [](uint32_t, uint32_t *hwbd) {
        *hwbd = 0;
        return 0;
    };
    qk_pipeline_ops.bd_valid_segment = [](uint32_t, uint32_t *) { return 0; };
    qk_pipeline_ops.vxlan_udp_port = &vxlan_port;
}

// Left empty so that the members the port table double already has are not replaced.
void qk_datapath_join_bridge_porttable(qk_porttable_ops_t *) {}

// The bridge's reads of the tables: the port table's and the channel table's
// answers (on the port table double; no port has a system VLAN), the card a
// supervisor.
void qk_datapath_join_bridge(void)
{
    qk_porttable_join_bridge(&qk_br_port_ops);
    qk_pc_join_bridge(&qk_br_port_ops);
    // Set after the two joins above, so these fixed answers stand over anything the joins put in
    // the same members.
    qk_br_port_ops.card_mode = []() -> uint32_t { return 1; };
    qk_br_port_ops.port_vlan_is_system = [](uint32_t, uint32_t) -> uint32_t { return 0; };
    qk_br_port_ops.port_release_flood_group = [](uint32_t) -> int { return 0; };
    qk_br_port_ops.gw_bd_map = [](uint32_t, void *) -> uint32_t { return 1; };  // no gateway map
    qk_br_port_ops.arp_bd_in_init = [](uint32_t) -> uint32_t { return 0; };
    qk_br_port_ops.arp_bd_in_exit = [](uint32_t, uint32_t) -> uint32_t { return 0; };
    qk_br_port_ops.vtep_bd_in_init = [](uint32_t) -> uint32_t { return 0; };
    qk_br_port_ops.vtep_bd_in_exit = [](uint32_t) -> uint32_t { return 0; };
    qk_br_port_ops.vtep_list_clean = [](void *) {};
    qk_br_port_ops.vxlan_igmp_operation = [](uint8_t, uint32_t, uint32_t) {};
    qk_br_port_ops.vxlan_igmp_join_start = [](uint32_t) {};
    qk_br_port_ops.vxlan_igmp_join_stop = [](uint32_t) {};
    qk_br_port_ops.vxlan_is_mcast_vlan = [](uint32_t) -> uint32_t { return 0; };
    qk_br_port_ops.vxlan_is_group_ip = [](uint32_t) -> uint32_t { return 0; };
    qk_br_port_ops.vxlan_pre_arp = [](uint32_t) {};
    qk_br_port_ops.storm_set_enabled = [](uint32_t) -> uint32_t { return 0; };
    qk_br_port_ops.storm_set_interval = [](uint32_t) -> uint32_t { return 0; };
}

void qk_bd_exit(uint32_t) {}

// No MAC table: no multi-MAC move walker.
int qk_multi_mac_vmotion_l2walker_thread_init(void)
{
    return 0;
}
VMK_ReturnStatus qk_multi_mac_vmotion_l2walker_thread_exit(void)
{
    return VMK_OK;
}

uint32_t qk_create_bd(uint32_t, void *)
{
    // Accepted but recorded nowhere: vlan_bd does not change, so qk_get_vlan_hwbd goes on
    // answering from what the test put there.
    return 0;
}

uint32_t qk_destroy_hwbd(uint32_t, void *)
{
    return 0;
}

uint32_t qk_pvlan_table_init(uint32_t, void *)
{
    return 0;
}

uint32_t qk_pvlan_primary(uint32_t)
{
    return 0;
}

uint32_t qk_vlan_to_hwbd(uint32_t vlan)
{
    // Both names answer from the same map, so they cannot disagree. The lock is taken in the
    // function called.
    return qk_get_vlan_hwbd(vlan);
}

uint32_t qk_add_bd_port(uint32_t, void *)
{
    // bd_members is left alone, so qk_get_next_bd_port does not return a port added this way.
    return 0;
}

uint32_t qk_bridge_ops_init(void)
{
    return 0;
}

void qk_bridge_ops_exit(void) {}

uint32_t qk_l2mcasttable_init(void)
{
    return 0;
}

void qk_l2mcasttable_exit(void) {}
void qk_l2mcasttable_set_group_ptr(qk_bd_mcast *) {}

// Snooping's row of the operation table and its port-table members: none.
uint32_t qk_l2mcast_mod_ins_end(uint32_t)
{
    return 0;
}

uint32_t qk_igmp_ops_init(void)
{
    return 0;
}

void qk_igmp_ops_exit(void) {}

void qk_igmp_join_porttable(qk_porttable_ops_t *) {}

// NetFlow and SPAN (monitor/): as the data path answers without them (no
// port has a monitor).

qk_stage_result qk_port_ingress_netflow(qk_packet_context *)
{
    return 0;
}
qk_stage_result qk_port_egress_netflow(qk_packet_context *)
{
    return 0;
}
uint32_t qk_netflow_init(void)
{
    return 0;
}

void qk_netflow_exit(void) {}
qk_stage_result qk_port_ingress_netflow_frame(qk_packet_context *)
{
    return 0;
}
qk_stage_result qk_port_egress_netflow_frame(qk_packet_context *)
{
    return 0;
}
void qk_netflow_stages_register(void) {}
uint32_t qk_nf_find_mon_on_intf(uint32_t, uint32_t, uint32_t, char *name)
{
    // The name is blanked so that the caller does not read old bytes. A buffer that is passed must
    // hold QK_NF_MON_NAME_LEN bytes.
    if (name)
        memset(name, 0, QK_NF_MON_NAME_LEN);
    return 9;
}
uint32_t qk_nf_monitor_install_on_intf(uint32_t, uint32_t, uint32_t, const char *)
{
    return 0;
}
uint32_t qk_nf_monitor_uninstall_from_intf(uint32_t, uint32_t, uint32_t, const char *)
{
    return 0;
}

uint32_t qk_span_init(void)
{
    return 0;
}
void qk_span_exit(void) {}
void qk_span_ingress(qk_packet_context *, qk_port_entry_t *) {}
void qk_span_egress(qk_packet_context *, qk_port_entry_t *) {}
uint32_t qk_is_vlan_span_src(uint32_t)
{
    return 0;
}
uint32_t qk_span_cleanup(void)
{
    return 0;
}
// No L3-control vmknic for ERSPAN.
uint32_t qk_span_get_l3ctrl_port_info(uint32_t *, uint32_t *, uint32_t *)
{
    // None of the three outputs is written, so a caller must look at this answer before it reads
    // them.
    return 2;
}
uint32_t qk_span_is_erspan_vmknic_vlan(uint32_t)
{
    return 0;
}
void qk_span_xface_timer_handler(void) {}

// Each double is reset first and given its hooks afterwards; the other way round, the reset would
// work on the hooks just set. It takes no lock itself, and pe::reset calls it with the state lock
// held.
static void install_provider_hooks()
{
    hsw_hostprop_reset();
    hsw_hostprop().set_port_to_vlan = pe_set_port_to_vlan;
    hsw_hostprop().config_get = pe_blob_get<&pe::port::pod_config>;
    hsw_hostprop().config_poll = pe_config_poll;
    hsw_hostprop().config_set = pe_blob_set<&pe::port::pod_config>;
    hsw_hostprop().state_get = pe_blob_get<&pe::port::pod_state>;
    hsw_hostprop().state_set = pe_blob_set<&pe::port::pod_state>;
    hsw_hostprop().pg_data_update = pe_pg_data_update;
    hsw_hostprop().switch_data_update = pe_switch_data_update;
    hsw_security_reset();
    hsw_security().dfw_enabled = pe_dfw_enabled;
    hsw_security().pod_size = pe_dfw_pod_size;
    hsw_security().state_get = pe_blob_get<&pe::port::dfw>;
    hsw_security().state_set = pe_blob_set<&pe::port::dfw>;
    hsw_agent_reset();
    hsw_agent().notify = pe_notify;
    hsw_agent().link_state = pe_link_state;
    hsw_agent().syslog = pe_syslog;
}

namespace {

// The port table double answers from the ports' state.
const bool porttable_hooks = [] {
    // Runs once during static initialization, before main, so the hooks are in place without a
    // call from the test. They look up pe::st when called, so pe::reset need not install them
    // again.
    hsw_porttable_double &pt = hsw_porttable();
    pt.create_port = pe_create_port;
    pt.destroy_port = pe_destroy_port;
    pt.set_port_platform_device = pe_set_port_platform_device;
    pt.get_port_platform_device = pe_get_port_platform_device;
    pt.set_port_mac_addr = pe_set_port_mac_addr;
    pt.get_port_mac_addr = pe_get_port_mac_addr;
    pt.port_entry_valid = pe_port_entry_valid;
    pt.port_entry_set_valid = pe_port_entry_set_valid;
    pt.port_entry_offload_flags = pe_port_entry_offload_flags;
    pt.get_port_pc_ltl = pe_get_port_pc_ltl;
    pt.get_port_stats = pe_get_port_stats;
    pt.port_entry_cbl = pe_port_entry_cbl;
    pt.uplink_table_cbl = pe_uplink_table_cbl;
    pt.cleanup_cbl_for_uplink = pe_cleanup_cbl_for_uplink;
    pt.get_port_admin_state_internal = pe_get_field<&pe::port::admin>;
    pt.set_port_admin_state = pe_set_field<&pe::port::admin>;
    pt.get_port_cbl_state = pe_get_port_cbl_state;
    pt.get_port_channel_type = pe_get_port_channel_type;
    pt.get_num_ports_in_pc = pe_get_num_ports_in_pc;
    pt.get_port_is_lacp = pe_get_port_is_lacp;
    pt.get_port_mode = pe_get_field<&pe::port::mode>;
    pt.set_port_mode = pe_set_field<&pe::port::mode>;
    // native_vlan gets just a getter here; it changes through the host-property hook
    // pe_set_port_to_vlan.
    pt.get_port_native_vlan = pe_get_field<&pe::port::native_vlan>;
    pt.get_port_veth_to_phys_pinning = pe_get_port_veth_to_phys_pinning;
    pt.set_bd_trunk_port = pe_set_bd_trunk_port;
    pt.set_port_rate_stats = pe_set_port_rate_stats;
    pt.set_port_stats = pe_set_port_stats;
    pt.set_or_clear_ctrl_pkt_netqueue_filters = pe_set_or_clear_ctrl_pkt_netqueue_filters;
    pt.notify_uplink_capability_change = pe_notify_uplink_capability_change;
    pt.format_per_port_data = pe_format_per_port_data;
    pt.update_per_port_data = pe_update_per_port_data;
    pt.port_entry_set_offload_flags = pe_port_entry_set_offload_flags;
    pt.port_entry_uplink_handle = pe_port_entry_uplink_handle;
    pt.port_entry_add_stage = pe_port_entry_add_stage;
    pt.port_entry_clear_service_binding = pe_port_entry_clear_service_binding;
    // The value exists just to give the constant an initializer, which is what makes the lambda
    // run.
    return true;
}();

}  // namespace

// ---- The rest of the bridge tables the VTEP interfaces and the segment
// joins reach: no domain exists, no group is known.
qk_bd *qk_bd_table = nullptr;
qk_spinlock_t qk_bd_tables_lock;
// 4789 is the standard VXLAN UDP port. It matches the constant that
// qk_datapath_join_bridge_pipeline hands to the pipeline, and the two should stay equal.
uint16_t qk_global_vxlan_udp_port = 4789;
uint32_t qk_request_dynamic_secured_entries;
qk_bd_mcast *qk_multicast_table = nullptr;

qk_bd *qk_bd_ptr(uint32_t)
{
    return nullptr;
}
qk_bd *qk_bd_get_valid_ptr(uint32_t)
{
    return nullptr;
}
qk_bd *qk_bd_ft_lock_ptr(uint32_t, uint32_t *locked)
{
    *locked = 0;
    // With no domain there is no lock to take: locked is 0, and the unlock function has nothing to
    // release.
    return nullptr;
}
void qk_bd_ft_unlock_ptr(qk_bd *, uint32_t *locked)
{
    *locked = 0;
}
uint32_t qk_get_next_hwbd(uint32_t, void *)
{
    // Ends the walk on the first call, with the same answer 3 that the VLAN and port walks above
    // give at their end.
    return 3;
}
uint32_t qk_swbd_to_hwbd(uint32_t)
{
    return 0;
}
uint32_t qk_segid_to_hwbd(uint32_t)
{
    return 0;
}
uint32_t qk_get_bd_port_count(uint32_t, void *)
{
    // The count is not written, so the caller must test the answer before using it.
    return 4;
}
uint32_t qk_bd_entry_count(const qk_bd *)
{
    return 0;
}
void qk_bd_entry_count_inc(qk_bd *) {}
void qk_bd_entry_count_dec(qk_bd *) {}
uint32_t qk_is_igmp_control_rx_allowed_on_bd(uint32_t, uint32_t)
{
    return 0;
}
uint32_t qk_l2mcast_vlan_to_hwbd(uint32_t)
{
    return 0;
}
uint32_t qk_l2mcast_group_ltl(uint32_t, uint32_t, uint32_t *)
{
    return 1;
}
uint32_t qk_l2mcast_get_global_config(uint32_t, void *)
{
    return 2;
}
int32_t qk_l2mcast_del_group(uint32_t, uint32_t)
{
    return -1;
}
uint32_t qk_multi_mac_vmotion_cache_node_process(qk_multi_mac_vmotion_cache_node *)
{
    return 0;
}
