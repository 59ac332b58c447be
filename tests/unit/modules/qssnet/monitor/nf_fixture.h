// The NetFlow fixture of the in-process host, on its virtual clock: monitor
// requests from the client of tests/support/netflow through operation 814's
// row, ports A and B (access ports of VLAN 100), frames from A through the
// list scheduler, and the readers of ageing, pages, statistics and
// notifications 5 and 7.
#pragma once
#include <gtest/gtest.h>
#include <hsw/qvs_trq.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_netflow.h"
#include "pipeline/qk_sched.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_porttable.h"
#include "switch/qk_datapath_enabled.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_time.h"

namespace nf_test {

inline constexpr uint32_t A = 70, B = 71;
inline const uint8_t MAC_A[6] = {0x02, 0, 0, 0x27, 0x70, 0x01};
inline const uint8_t MAC_B[6] = {0x02, 0, 0, 0x27, 0x71, 0x01};

inline uint32_t rd32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    if (b.size() >= at + 4)
        memcpy(&v, b.data() + at, 4);
    return v;
}
inline uint64_t rd64(const std::vector<uint8_t> &b, size_t at)
{
    uint64_t v = 0;
    if (b.size() >= at + 8)
        memcpy(&v, b.data() + at, 8);
    return v;
}
inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline std::mutex g_mu;
inline std::vector<std::vector<uint8_t>> g_aged;   // notification 5 payloads
inline std::vector<std::vector<uint8_t>> g_done;   // notification 7 payloads

inline void on_aged(const void *p)
{
    const auto *b = static_cast<const uint8_t *>(p);
    uint32_t size;
    memcpy(&size, b + 16, 4);
    std::lock_guard<std::mutex> g(g_mu);
    g_aged.emplace_back(b, b + 20 + size);
}
inline void on_done(const void *p)
{
    const auto *b = static_cast<const uint8_t *>(p);
    std::lock_guard<std::mutex> g(g_mu);
    g_done.emplace_back(b, b + 8);
}

inline uint32_t drop_tx(uint32_t, void *, qk_platform_pktlist_t list, qk_packet_context *)
{
    while (qk_platform_pkt_t p = qk_platform_pktlist_dequeue(list, nullptr))
        qk_platform_free_packet(p);
    return 0;
}

class NetFlow : public ::testing::Test {
protected:
    static inline hsw_test_host host{&hsw_test_qssnet};
    hsw_module_scope *scope = nullptr;
    int files = 0;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        qk_bd_info info;
        memset(&info, 0, sizeof(info));
        info.vlan = 100;
        info.vdc = 1;
        info.swbd = 100;
        if (qk_vlan_to_hwbd(100) == 0) {
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        for (uint32_t ltl : {A, B}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u);
            }
            uint32_t mode = 0, vlan = 100, admin = 1;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            qk_cbl_req_t r{100, 1, 0, 0};
            ASSERT_EQ(qk_set_port_cbl_state(ltl, &r), 0u);
            ASSERT_EQ(qk_set_port_admin_state(ltl, &admin), 0u);
            qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
            ASSERT_NE(e, nullptr);
            e->tx_list_fn = drop_tx;
            e->platform_device = e;
        }
        qk_datapath_enable();
        ASSERT_EQ(qk_dp_register_notification(5, on_aged, 0), 0);
        ASSERT_EQ(qk_dp_register_notification(7, on_done, 0), 0);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_aged.clear();
            g_done.clear();
        }
        hsw_clock_set_virtual(0);
        inject(frame(MAC_A, MAC_B, 1, 9, 9), B);
    }
    void TearDown() override
    {
        qk_dp_unregister_notification(5, on_aged);
        qk_dp_unregister_notification(7, on_done);
        // Every monitor goes with the table's reset.
        qk_netflow_exit_table_for_test();
        hsw_clock_set_real();
        qk_dp_defer_barrier();
        for (uint32_t ltl : {A, B})
            if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl)) {
                e->tx_list_fn = nullptr;
                e->platform_device = nullptr;
            }
        delete scope;
    }
    static void qk_netflow_exit_table_for_test()
    {
        for (uint32_t id = 0; id < 80; id++)
            call_key(732, id);
        std::vector<uint8_t> req(6, 0);
        req[1] = 1;
        uint32_t ltl = A;
        memcpy(req.data() + 2, &ltl, 4);
        call(813, 0, req.data());
    }

    static const qk_dpa_op_impl *row(uint32_t op)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        return o;
    }
    static uint32_t call_key(uint32_t op, uint32_t key)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_key ? o->fn_key(key) : 0xdead;
    }
    static uint32_t call(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static uint32_t call_count(uint32_t op, uint32_t key, std::vector<uint8_t> &buf)
    {
        const qk_dpa_op_impl *o = row(op);
        uint32_t n = (uint32_t)buf.size();
        return o && o->fn_count ? o->fn_count(key, buf.data(), &n) : 0xdead;
    }
    // Operation 814 with the client's request.
    uint32_t monitor(const std::string &name, uint32_t id, const std::string &more = "")
    {
        std::string path = testing::TempDir() + "nf_req" + std::to_string(getpid()) + "_" + std::to_string(files++);
        std::string cmd = "/usr/bin/python3 " NFMON_PY " " + name + " " + std::to_string(id) + " " + path + " " + more;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> req((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        remove(path.c_str());
        EXPECT_GE(req.size(), 493u);
        return call_count(814, 0, req);
    }
    static std::vector<uint8_t> stats(uint32_t id, uint32_t expect = 0)
    {
        std::vector<uint8_t> b(140, 0);
        memcpy(b.data(), &id, 4);
        EXPECT_EQ(call(197, 0, b.data()), expect);
        return b;
    }
    static std::vector<uint8_t> age()
    {
        std::vector<uint8_t> b(16384, 0);
        EXPECT_EQ(call_count(195, 0, b), 0u);
        return b;
    }
    // Records of an ageing buffer, each as {section monitor id, record}.
    static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records(const std::vector<uint8_t> &b)
    {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        size_t at = 8;
        for (uint32_t s = 0; s < rd32(b, 4); s++) {
            uint32_t id = rd32(b, at), n = rd32(b, at + 4), size = rd32(b, at + 8);
            at += 12;
            for (uint32_t k = 0; k < n; k++, at += size)
                out.emplace_back(id, std::vector<uint8_t>(b.begin() + at, b.begin() + at + size));
        }
        return out;
    }
    static std::vector<uint8_t> frame(const uint8_t *da, const uint8_t *sa, uint8_t tag, uint16_t sport,
                                      uint16_t dport, uint32_t pad = 0)
    {
        pad += 18;  // at least the 60 bytes of an Ethernet frame
        std::vector<uint8_t> f(14 + 20 + 8 + pad, 0);
        memcpy(f.data(), da, 6);
        memcpy(f.data() + 6, sa, 6);
        f[12] = 0x08;
        uint16_t tot = (uint16_t)(20 + 8 + pad);
        uint8_t ip[20] = {0x45, 0, (uint8_t)(tot >> 8), (uint8_t)tot, 0, 1, 0, 0, 64, 17, 0, 0,
                          10, 27, 0, tag, 10, 27, 0, 200};
        uint32_t s = 0;
        for (int i = 0; i < 20; i += 2)
            s += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        s = (s & 0xffff) + (s >> 16);
        s = ~s & 0xffff;
        ip[10] = (uint8_t)(s >> 8);
        ip[11] = (uint8_t)s;
        memcpy(f.data() + 14, ip, 20);
        uint8_t *u = f.data() + 34;
        u[0] = (uint8_t)(sport >> 8);
        u[1] = (uint8_t)sport;
        u[2] = (uint8_t)(dport >> 8);
        u[3] = (uint8_t)dport;
        u[4] = (uint8_t)((8 + pad) >> 8);
        u[5] = (uint8_t)(8 + pad);
        return f;
    }
    static vmk_PktHandle *packet(const std::vector<uint8_t> &bytes)
    {
        vmk_PktHandle *pkt = nullptr;
        EXPECT_EQ(vmk_PktAlloc((uint32_t)bytes.size(), &pkt), VMK_OK);
        EXPECT_EQ(vmk_PktCopyBytesIn(pkt, 0, bytes.data(), (uint32_t)bytes.size()), VMK_OK);
        return pkt;
    }
    // Frames from a port as one packet list.
    static void inject(const std::vector<std::vector<uint8_t>> &frames, uint32_t from)
    {
        qk_platform_pktlist_t l = nullptr;
        qk_platform_pktlist_init(&l, 0);
        for (const auto &f : frames)
            qk_platform_pktlist_enqueue(l, packet(f), nullptr);
        qk_sched_packet_list(from, l, 0, 0);
        qk_platform_pktlist_free(l);
        vmk_PktListFree(l);
    }
    static void inject(const std::vector<uint8_t> &f, uint32_t from) { inject(std::vector<std::vector<uint8_t>>{f}, from); }
    // A UDP flow of A by its source port.
    static std::vector<uint8_t> flow(uint16_t sport, uint32_t pad = 0) { return frame(MAC_B, MAC_A, 1, sport, 53, pad); }
    static void advance(uint32_t secs) { hsw_clock_advance((uint64_t)secs * 1000000); }
    // A's input monitor by name, as the configuration apply installs it.
    static void on_a(const char *name) { ASSERT_EQ(qk_nf_monitor_install_on_intf(A, 0, 1, name), 0u); }
};

}  // namespace nf_test
