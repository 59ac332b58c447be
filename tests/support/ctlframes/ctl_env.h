// Test support of the control-frame senders and the worker threads: the
// data path's module record, heap, timer queue and data-path heap; doubles of
// the list scheduler, the portset handle, the VXLAN rehash, the firewall
// hooks, port identity, the card number, the port table's multi-MAC fields
// and the multi-MAC move cache.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "ctlframes/qk_ctl_frames.h"
#include "vmk/vmk.h"
#include "bridge/qk_mmac_walker.h"

// The module the code runs as (current on the test's main thread).
vmk_ModuleID ctl_test_module();
// Brings up module, heaps and timer queue once per process.
void ctl_env_up();

// Waits until pred holds, moving the virtual clock on by 100 ms between
// looks (so periodic wake-ups fire) when it is virtual; false after timeout.
bool ctl_wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    bool advance = true);

// A packet list of n packets of len bytes, first byte tag.
void ctl_fill_list(vmk_PktList list, uint32_t n, uint32_t len = 60, uint8_t tag = 0);

struct ctl_list {
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    ctl_list() { vmk_PktListInit(get()); }
    ~ctl_list() { vmk_PktListReleaseAllPkts(get()); }
    vmk_PktList get() { return reinterpret_cast<vmk_PktList>(space); }
};

// ---------------------------------------------------------------------------
// Scheduler, portset and rehash doubles
// ---------------------------------------------------------------------------

struct sched_call {
    uint32_t src_ltl;
    uint32_t packets;
    uint32_t thread_word;
    uint32_t arg;
    std::vector<uint8_t> tags;  // first byte of each packet, in order
    vmk_WorldID world;          // world the call ran on
    bool portset_held;
};

namespace sched_double {
void reset();
std::vector<sched_call> calls();
size_t count();
uint64_t packets();
// Portset handle: refused while set.
void set_refuse_portset(bool refuse);
uint64_t portset_takes();
uint64_t portset_attempts();
int64_t portset_held();
uint32_t rehashes();
// Runs in each scheduler call (after recording, before the packets go).
void set_on_call(std::function<void(const sched_call &)> fn);
// Runs each time the portset handle is given back (after the release).
void set_on_portset_release(std::function<void()> fn);
// Firewall hook calls: (kind 1 add / 2 read, ltl, index).
std::vector<std::tuple<int, uint32_t, uint32_t>> dfw_calls();
}  // namespace sched_double

// ---------------------------------------------------------------------------
// Port identity, card, port table
// ---------------------------------------------------------------------------

namespace port_double {
void reset();
// Binds a host port to an LTL in the port tables (0 unbinds): control
// device LTL 8-17; virtual port 50-1039 or the ARP device 16; uplink 18-49.
void set_ctldev(uint32_t ltl, uint32_t port);
void set_veth(uint32_t ltl, uint32_t port);
void set_uplink(uint32_t ltl, uint32_t port);
void set_card(uint32_t card, bool ok = true);
// A valid entry of the LTL in a port table of the fixture's own (LTL in the
// key's low 24 bits); reset frees the entries' move records and VLAN maps.
qk_port_entry_t *add_entry(uint32_t ltl);
// Maps a software bridge domain to a hardware one in a software-BD table of
// the fixture's own.
void set_swbd(uint32_t segment, uint32_t bd);
}  // namespace port_double

// ---------------------------------------------------------------------------
// Multi-MAC move cache
// ---------------------------------------------------------------------------

struct clean_call {
    uint32_t hwbd;
    uint32_t module;
    uint32_t num_vteps;
    uint32_t vteps[4];
    vmk_WorldID world;
};

namespace cache_double {
void reset();
std::vector<clean_call> cleaned();
// Runs inside each clean (after recording).
void set_on_clean(std::function<void(const clean_call &)> fn);
// Nodes in the cache, by list.
size_t nodes();
uint32_t exits();
// Nodes allocated (by the senders and the tests).
uint32_t allocs();
void set_fail_init(bool fail);
}  // namespace cache_double
