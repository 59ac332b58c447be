// The fixture of the switch-data and tunnel-hook tests: the loaded data path
// of the in-process test host, the tunnel module played by a recording hook
// table, the operations called through their rows, and a supervisor text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/qk_stun.h>

#include "agent/qk_dpa_ops.h"
#include "tunnel/qk_stun_glue.h"
#include "hostprop/qk_switch_data.h"
#include "card/qk_card.h"
#include "leaf/qk_leaf.h"
#include "bridge/qk_bd.h"
#include "porttable/qk_porttable.h"
#include "qk_list.h"
#include "qk_log.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"

// ---- The recording tunnel module ----
struct stun_call {
    // The position of the hook in recording_hooks, counted from 0. Text holds the string argument
    // or the formatted MAC, number the numeric argument; what a hook does not receive stays empty
    // or 0.
    int slot;
    std::string text;
    uint32_t number;
};
inline std::mutex calls_mu;
inline std::vector<stun_call> calls;
// Neither SetUp nor take_calls resets this, so a test should compare it with an earlier reading or
// zero it first.
inline uint32_t list_packets;  // packets handed to slot 17

inline void record(int slot, const char *text, uint32_t number = 0)
{
    std::lock_guard<std::mutex> g(calls_mu);
    // A null text is stored as an empty string, since a std::string cannot be built from null.
    calls.push_back({slot, text ? text : "", number});
}
// Whether the data path's event log holds a line containing what.
inline bool logged(const std::string &what)
{
    qk_log_entry_rec_t r{};
    // The record carries the read position from call to call, so the same one must be passed until
    // the log returns nonzero.
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        if (std::string(r.text).find(what) != std::string::npos)
            return true;
    return false;
}

inline std::string mac_text(const uint8_t *m)
{
    // The text needs 17 characters and a NUL.
    char b[24];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// The table is filled by position, so the order must match the fields of qk_stun_hooks and each
// recorded number must match its place. Slot 12 is null. The hooks with a result answer 0, except
// slot 13 with 1 and slot 18 with 2.
inline qk_stun_hooks recording_hooks = {
    [](const char *t) -> uint32_t { return record(0, t), 0; },
    [](const char *t) -> uint32_t { return record(1, t), 0; },
    [](const uint8_t *m) -> uint32_t { return record(2, mac_text(m).c_str()), 0; },
    [](const uint8_t *m) -> uint32_t { return record(3, mac_text(m).c_str()), 0; },
    [](const char *t) -> uint32_t { return record(4, t), 0; },
    [](const uint8_t *m) -> uint32_t { return record(5, mac_text(m).c_str()), 0; },
    [](const uint8_t *m) -> uint32_t { return record(6, mac_text(m).c_str()), 0; },
    [](const char *t) { record(7, t); },
    [](uint32_t d) -> uint32_t { return record(8, nullptr, d), 0; },
    []() -> uint32_t { return record(9, nullptr), 0; },
    []() -> uint32_t { return record(10, nullptr), 0; },
    [](uint32_t c, const char *t) -> uint32_t { return record(11, t, c), 0; },
    nullptr,
    []() -> uint32_t { return record(13, nullptr), 1; },
    [](const char *t) -> uint32_t { return record(14, t), 0; },
    [](uint32_t h) -> uint32_t { return record(15, nullptr, h), 0; },
    [](uint32_t i, vmk_PktHandle *p) -> uint32_t {
        record(16, nullptr, i);
        // The hook takes over the packet it is handed and has to release it; slot 17 does the same
        // for a whole list.
        vmk_PktRelease(p);
        return 0;
    },
    [](uint32_t i, vmk_PktList l) -> uint32_t {
        record(17, nullptr, i);
        // Counted before the release, which empties the list.
        list_packets += vmk_PktListGetCount(l);
        vmk_PktListReleaseAllPkts(l);
        return 0;
    },
    []() -> uint32_t { return record(18, nullptr), 2; },
    [](void *) -> uint32_t { return record(19, nullptr), 0; },
    [](void *) -> uint32_t { return record(20, nullptr), 0; },
};

inline std::vector<stun_call> take_calls()
{
    std::lock_guard<std::mutex> g(calls_mu);
    std::vector<stun_call> c;
    // The swap empties the shared vector under the lock, so each batch is returned once. Keep the
    // result when several checks need it.
    c.swap(calls);
    return c;
}

inline bool has_call(const std::vector<stun_call> &c, int slot, const std::string &text, uint32_t number = 0)
{
    // All three values must match exactly. For slot 11, which records a text and a number, leaving
    // the number out finds only calls made with 0.
    for (const auto &x : c)
        if (x.slot == slot && x.text == text && x.number == number)
            return true;
    return false;
}

class SwitchData : public ::testing::Test {
protected:
    // One host serves the whole suite, so data path state survives from test to test unless SetUp
    // and TearDown clear it.
    inline static hsw_test_host host{&hsw_test_qssnet};
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        qk_switch_data_cleanup();
        switch_cmd_stun_clear_registered_hooks();
        // Comes last so that calls recorded by the previous test or by the cleanups above are
        // dropped.
        take_calls();
    }
    void TearDown() override
    {
        switch_cmd_stun_clear_registered_hooks();
        qk_switch_data_cleanup();
        // Deleted last, so both cleanups still run inside the module scope.
        delete scope;
    }

    // The size includes the terminating NUL: a text of 17 characters is passed as 18.
    static uint32_t apply(const std::string &text) { return qssnet_switch_data_update(1, text.c_str(), (uint32_t)text.size() + 1); }
    static uint32_t native_vlan(uint32_t ltl)
    {
        // The status is not looked at, so a result of 0 can also mean that the lookup stored
        // nothing.
        uint32_t v = 0;
        qk_get_port_native_vlan(ltl | QK_PORT_KEY_PRIV, &v);
        return v;
    }
    static uint32_t op_buf(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        // EXPECT reports a missing row but does not stop, so the return checks again and gives
        // 0xdead instead of calling through null.
        EXPECT_TRUE(o && o->fn_buf) << op;
        return o && o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static uint32_t op_key(uint32_t op, uint32_t key)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_TRUE(o && o->fn_key) << op;
        return o && o->fn_key ? o->fn_key(key) : 0xdead;
    }
    static uint32_t op_count(uint32_t op, uint32_t key, void *buf, uint32_t count)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_TRUE(o && o->fn_count) << op;
        // The operation gets the address of the local copy, so a count it writes back does not
        // reach the test.
        return o && o->fn_count ? o->fn_count(key, buf, &count) : 0xdead;
    }
};

// The records stand between data-version and end-version, one to a line. The trunk list
// 10,20-22,30 names five VLANs: 10, 20, 21, 22 and 30. In the server-data line the length must
// match the payload, 5 for HELLO, so change both together.
inline const char *kSupervisor =
    "data-version 1.0\n"
    "switch-domain 77\n"
    "switch-name sw1\n"
    "cp-version 5.2(1)SV3(4.1)\n"
    "system-primary-mac 00:02:3d:00:00:01\n"
    "active-cpm packet mac 00:02:3d:00:00:02\n"
    "active-cpm mgmt mac 00:02:3d:00:00:03\n"
    "standby-cpm ctrl mac 00:02:3d:00:00:04\n"
    "control-vlan 100\n"
    "inband-vlan 101\n"
    "qvs-mode L3\n"
    "l3control-ipaddr 192.0.2.10\n"
    "l3control-ipaddr-secondary 192.0.2.11\n"
    "cntl-type-mcast 1\n"
    "enable_l3sec TRUE\n"
    "chunk1 ABCDEFGHIJK\n"
    "chunk2 LMNOPQRSTU\n"
    "chunk3 VWXYZ012345\n"
    "profile sys-up trunk 10,20-22,30\n"
    "profile sys-up mtu 9000\n"
    "profile vm21 access 21\n"
    "server-data type cert1 length 5 HELLO\n"
    "end-version 1.0\n";
