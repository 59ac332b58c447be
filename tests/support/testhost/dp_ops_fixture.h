// A fixture for calling the data path's operations through their rows in
// the loaded module of the in-process test host (one host per test binary,
// started once), with helpers for the capture-filter records and the
// packet-log switches.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_capture.h"
#include "heapdiag/qk_heap_diag.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

// Runs operations by looking up their table row and calling its function directly, inside a module
// scope for the qssnet id. The suite shares one static host, so the module is not reloaded between
// tests; a test opens and closes only its own scope. The filter and log helpers pack their
// arguments into local memory and go through call().
class DatapathOps : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
    }
    // TearDown also runs when SetUp's assertion failed; scope is then still null and the delete
    // does nothing.
    void TearDown() override { delete scope; }

    static uint32_t call(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        if (!o)
            return 0xdead;
        // A key-only function is preferred over fn_buf, and buf is then ignored. A row with
        // neither gives 0xdead, as a missing row does.
        if (o->fn_key)
            return o->fn_key(key);
        return o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static uint32_t call_count(uint32_t op, uint32_t key, void *buf, uint32_t count)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_TRUE(o && o->fn_count) << op;
        return o && o->fn_count ? o->fn_count(key, buf, &count) : 0xdead;
    }
    static uint32_t u32(uint64_t v) { return (uint32_t)v; }
    template <typename T>
    static T at(const uint8_t *b, size_t off)
    {
        T v;
        memcpy(&v, b + off, sizeof(T));
        return v;
    }
    template <typename T>
    static void put(uint8_t *b, size_t off, T v)
    {
        memcpy(b + off, &v, sizeof(T));
    }
    static uint32_t set_filter(uint32_t kind, uint16_t id, uint16_t ltl, uint16_t vlan, uint16_t state, uint32_t vnid = 0)
    {
        // put() takes its width from the argument's type, so the parameter types fix the layout:
        // four 16-bit fields at bytes 0 to 7, then the 32-bit vnid at 8.
        uint8_t r[QK_CAPTURE_FILTER_SIZE] = {};
        put(r, 0, id);
        put(r, 2, ltl);
        put(r, 4, vlan);
        put(r, 6, state);
        put(r, 8, vnid);
        return call(266, kind, r);
    }
    struct filter {
        uint32_t status;
        uint16_t ltl, vlan, state;
        uint32_t vnid;
    };
    static filter get_filter(uint16_t id)
    {
        uint8_t r[QK_CAPTURE_FILTER_SIZE] = {};
        put(r, 0, id);
        filter f;
        // The answer is read from the buffer that carried the id, whatever the status, so check
        // status before the other fields.
        f.status = call(265, 0, r);
        f.ltl = at<uint16_t>(r, 2);
        f.vlan = at<uint16_t>(r, 4);
        f.state = at<uint16_t>(r, 6);
        f.vnid = at<uint32_t>(r, 8);
        return f;
    }
    static uint32_t log_cmd(uint32_t key, uint64_t value)
    {
        // The operation gets the address of the local copy, so the caller sees only the status.
        return call(264, key, &value);
    }
};
inline hsw_test_host DatapathOps::host;
