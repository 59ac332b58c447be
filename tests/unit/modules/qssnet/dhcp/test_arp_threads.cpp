// The ARP code on eight threads at once in the loaded data path of the
// in-process test host: the ARP stage learning and answering, sticky and
// plain resolutions, ageing and listing, publishing and withdrawal, table
// deletion, and the timer wheels ticking on the virtual clock. Run under
// the sanitizers, it shows the locks and the deferred frees hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_dhcp.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_time.h"

namespace {

constexpr uint32_t VLAN = 101;
constexpr uint32_t PORT = 61;
const uint8_t PORT_MAC[6] = {0x02, 0, 0, 0x17, 1, 0x61};

class ArpThreads : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    uint32_t bd = 0;

    // One virtual clock for the whole suite: going back to the real one
    // would leave the wheels' ticks due in the virtual future.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        hsw_clock_set_virtual(0);
    }
    static void TearDownTestSuite()
    {
        hsw_clock_set_real();
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        qk_bd_info info{};
        info.vlan = VLAN;
        info.vdc = 1;
        info.swbd = VLAN;
        if (qk_vlan_to_hwbd(VLAN) == 0) {
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        bd = qk_vlan_to_hwbd(VLAN);
        for (uint32_t ltl : {PORT, (uint32_t)QK_ARP_SRC_LTL}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u);
            }
            uint32_t mode = 0, vlan = VLAN, len = 6;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            ASSERT_EQ(qk_set_port_mac_addr(ltl, PORT_MAC, &len), 0u);
        }
        // The port is the L3-control vmknic: its VLAN's ARP is learnt.
        qk_port_st(qk_get_ltl_port_entry_valid(PORT)->port_state, (uint8_t)QK_PORT_STATE_UP);
        __atomic_store_n(&qk_ltl_l3_ctrl, PORT, __ATOMIC_RELAXED);
    }
    void TearDown() override
    {
        __atomic_store_n(&qk_ltl_l3_ctrl, 0u, __ATOMIC_RELAXED);
        qk_arp_filter_set_state(0);
        qk_arp_del_table(bd);
        qk_arp_bd_in_init(bd);
        delete scope;
    }

    static uint32_t call(uint32_t op, uint32_t key, void *buf = nullptr, void *buf2 = nullptr)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        if (!o)
            return 0xdead;
        if (o->fn_key)
            return o->fn_key(key);
        if (o->fn_buf2)
            return o->fn_buf2(key, buf, buf2);
        return o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }

    // An ARP frame (request 1 or reply 2) from sip for tip, as a context of
    // the domain.
    qk_packet_context *arp(uint16_t op, uint32_t sip, uint32_t tip, const uint8_t *sha)
    {
        uint8_t f[60] = {};
        memset(f, 0xff, 6);
        memcpy(f + 6, sha, 6);
        f[12] = 0x08;
        f[13] = 0x06;
        const uint8_t hdr[8] = {0, 1, 8, 0, 6, 4, 0, (uint8_t)op};
        memcpy(f + 14, hdr, 8);
        memcpy(f + 22, sha, 6);
        for (int i = 0; i < 4; i++) {
            f[28 + i] = (uint8_t)(sip >> (24 - 8 * i));
            f[38 + i] = (uint8_t)(tip >> (24 - 8 * i));
        }
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAlloc(sizeof f, &pkt) != VMK_OK)
            return nullptr;
        vmk_PktCopyBytesIn(pkt, 0, f, sizeof f);
        qk_packet_context *ctx = qk_alloc_packet();
        if (!ctx) {
            vmk_PktRelease(pkt);
            return nullptr;
        }
        qk_packet_set_platform_pkt(ctx, pkt);
        ctx->src_ltl = PORT;
        ctx->bd = (uint16_t)bd;
        ctx->vlan = VLAN;
        return ctx;
    }
};
hsw_test_host ArpThreads::host;

TEST_F(ArpThreads, StagesWheelsAndOperationsRunTogether)
{
    constexpr int ROUNDS = 300;
    std::atomic<int> failures{0};
    auto in_module = [&](auto fn) {
        return std::thread([this, fn] {
            hsw_module_scope s(host.qssnet_id());
            fn();
        });
    };
    std::vector<std::thread> t;
    // The clock: both wheels tick.
    t.push_back(in_module([] {
        for (int i = 0; i < ROUNDS; i++)
            hsw_clock_advance(1000000);
    }));
    // Two frame threads: replies learnt, requests for published addresses.
    for (int k = 0; k < 2; k++)
        t.push_back(in_module([this, k, &failures] {
            for (int i = 0; i < ROUNDS; i++) {
                uint8_t sha[6] = {0x02, 0, 0, 0x33, (uint8_t)k, (uint8_t)i};
                qk_packet_context *ctx = arp(i % 3 ? 2 : 1, 0x0a010000 + (uint32_t)(i % 64) + 1,
                                             0x0a020000 + (uint32_t)(i % 16) + 1, sha);
                if (!ctx) {
                    failures++;
                    continue;
                }
                qk_dp_read_begin();
                qk_arp_input(ctx);
                qk_dp_read_end();
                vmk_PktRelease(ctx->platform_pkt);
                qk_free_packet(ctx);
            }
        }));
    // Sticky resolutions and deletes for two applications.
    t.push_back(in_module([this] {
        uint8_t mac[6];
        for (int i = 0; i < ROUNDS; i++) {
            uint32_t ip = 0x0a010000 + (uint32_t)(i % 64) + 1;
            uint32_t app = i % 2 ? QK_ARP_APP_VXLAN : QK_ARP_APP_ERSPAN;
            qk_arp_sticky_resolve(PORT, 0, bd, ip, app, 7, mac);
            if (i % 5 == 0) {
                qk_arp_entry_rec r{};
                r.ip = ip;
                qk_arp_sticky_del_entry(bd, &r, app, 7);
            }
        }
    }));
    // Plain resolutions.
    t.push_back(in_module([] {
        uint8_t mac[6];
        for (int i = 0; i < ROUNDS; i++)
            qk_arp_resolve(PORT, 0, VLAN, 0x0a030000 + (uint32_t)(i % 32) + 1, mac);
    }));
    // Ageing, listing and single reads.
    t.push_back(in_module([this] {
        for (int i = 0; i < ROUNDS; i++) {
            call(443, 65535);
            uint32_t last = 0;
            qk_arp_entry_rec out;
            for (int n = 0; n < 256 && call(422, bd, &last, &out) == 0; n++)
                last = out.ip;
            qk_arp_entry_rec r{};
            r.ip = 0x0a010001;
            call(442, bd, &r);
        }
    }));
    // Publishing and withdrawal.
    t.push_back(in_module([this] {
        for (int i = 0; i < ROUNDS; i++) {
            qk_arp_entry_rec r{};
            r.bd = bd;
            r.ip = 0x0a020000 + (uint32_t)(i % 16) + 1;
            const uint8_t mac[6] = {0x02, 0, 0, 0x44, 0, (uint8_t)i};
            memcpy(r.mac, mac, 6);
            call(i % 2 ? 910 : 909, 0, &r);
        }
    }));
    // The table itself goes and comes back.
    t.push_back(in_module([this] {
        for (int i = 0; i < ROUNDS / 10; i++) {
            call(1006, bd);
            qk_arp_bd_in_init(bd);
        }
    }));
    for (std::thread &th : t)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NE(qk_arp_bd_table(bd), nullptr);
}

}  // namespace
