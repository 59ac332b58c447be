// The L3 module in the loaded data path of the in-process test host: the
// client registry and its limits, interface sets (limit, reuse of a deleted
// record, the swap on deletion and the per-flow choice), stage 24's delivery
// by UDP port and of ICMP, its refusals, a client's exit while other threads
// run the stage, and the encapsulation's and MTU look-ups' early refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "overlay/qk_l3.h"
#include "overlay/qk_overlay.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_defer.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "service/qk_sdp.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint32_t VMK_A = 70, VMK_B = 71, VMK_C = 72, VMK_D = 73;
constexpr uint16_t PORT_A = 7001, PORT_B = 7002;

std::atomic<int> calls_a{0}, calls_b{0};
int32_t cb_a(qk_packet_context *)
{
    calls_a++;
    return 0;
}
int32_t cb_b(qk_packet_context *)
{
    calls_b++;
    return 0;
}

// An IPv4 frame to 10.230.0.1 of protocol proto (UDP to dport, or ICMP echo).
std::vector<uint8_t> frame(uint8_t proto, uint16_t dport)
{
    std::vector<uint8_t> f(64, 0);
    const uint8_t eth[14] = {0x02, 0, 0, 0, 0, 0x46, 0x02, 0, 0, 0, 0, 0x99, 0x08, 0x00};
    memcpy(f.data(), eth, 14);
    const uint8_t ip[20] = {0x45, 0, 0, 50, 0, 1, 0, 0, 64, proto, 0, 0, 10, 230, 0, 9, 10, 230, 0, 1};
    memcpy(f.data() + 14, ip, 20);
    f[34] = 0x30;
    f[35] = 0x39;
    f[36] = (uint8_t)(dport >> 8);
    f[37] = (uint8_t)dport;
    f[38] = 0;
    f[39] = 30;
    return f;
}

class L3Module : public ::testing::Test {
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
    void TearDown() override { delete scope; }

    static qk_packet_context *ctx_for(const std::vector<uint8_t> &f, uint32_t dest)
    {
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAlloc((uint32_t)f.size(), &pkt) != VMK_OK)
            return nullptr;
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        qk_packet_context *ctx = qk_alloc_packet();
        if (!ctx) {
            vmk_PktRelease(pkt);
            return nullptr;
        }
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, QK_HF_L2);
        ctx->src_ltl = 18;
        ctx->dest_ltl = dest;
        return ctx;
    }
    static void release(qk_packet_context *ctx)
    {
        vmk_PktRelease(ctx->platform_pkt);
        qk_free_packet(ctx);
    }
    // Stage 24's result for a frame, and which callbacks it reached.
    static uint32_t run(uint8_t proto, uint16_t dport, uint32_t dest, int *a, int *b)
    {
        calls_a = calls_b = 0;
        qk_packet_context *ctx = ctx_for(frame(proto, dport), dest);
        if (!ctx)
            return 99;
        uint32_t r = qk_l3_decap_receive_stage(ctx);
        *a = calls_a;
        *b = calls_b;
        release(ctx);
        return r;
    }
};
hsw_test_host L3Module::host;

TEST_F(L3Module, RegistryAndInterfaceSets)
{
    EXPECT_EQ(qk_l3_mod_init(nullptr, PORT_A), 2u);
    EXPECT_EQ(qk_l3_mod_init(cb_a, 0), 2u);
    const uint32_t a = qk_l3_mod_init(cb_a, PORT_A);
    ASSERT_GE(a, 1u);
    ASSERT_LE(a, 8u);
    EXPECT_EQ(qk_l3_appid_assert(a), 0u);
    EXPECT_EQ(qk_l3_appid_assert(9), 0xFFFFFFFEu);
    EXPECT_EQ(qk_l3_is_registered_port(PORT_A), 1u);
    EXPECT_EQ(qk_l3_is_registered_port(PORT_B), 0xFFFFFFFFu);

    qk_l3_intf_rec rec{};
    EXPECT_EQ(qk_l3_get_first_intf(a, &rec), 3u);
    EXPECT_EQ(qk_l3_add_intf(a, nullptr), 2u);
    EXPECT_EQ(qk_l3_del_intf(a, nullptr), 2u);
    const uint32_t before = qk_l3_num_active_intfs();
    for (uint32_t ltl : {VMK_A, VMK_B, VMK_C}) {
        const qk_l3_intf_rec r{ltl, 0x0ae60000u + ltl};
        ASSERT_EQ(qk_l3_add_intf(a, &r), 0u);
    }
    EXPECT_EQ(qk_l3_get_num_intf(a), 3u);
    EXPECT_EQ(qk_l3_num_active_intfs(), before + 3);
    // Deleting the first moves the third into its slot.
    const qk_l3_intf_rec first{VMK_A, 0};
    EXPECT_EQ(qk_l3_del_intf(a, &first), 0u);
    ASSERT_EQ(qk_l3_get_first_intf(a, &rec), 0u);
    EXPECT_EQ(rec.ltl, VMK_C);
    EXPECT_EQ(qk_l3_del_intf(a, &first), 0xFFFFFFFCu);
    // The kept record is reused, then four is the limit.
    const qk_l3_intf_rec d{VMK_D, 0x0ae60001};
    EXPECT_EQ(qk_l3_add_intf(a, &d), 0u);
    EXPECT_EQ(qk_l3_add_intf(a, &first), 0u);
    EXPECT_EQ(qk_l3_get_num_intf(a), 4u);
    EXPECT_EQ(qk_l3_add_intf(a, &first), 0xFFFFFFFDu);

    // One source MAC keeps its interface; the choice spreads over the set.
    bool seen[4] = {};
    for (uint8_t m = 0; m < 64; m++) {
        const uint8_t mac[6] = {0x02, 0, 0, 0, 1, m};
        qk_l3_intf_rec x{}, y{};
        ASSERT_EQ(qk_l3_get_act_intf(a, mac, &x), 0u);
        ASSERT_EQ(qk_l3_get_act_intf(a, mac, &y), 0u);
        EXPECT_EQ(x.ltl, y.ltl);
        seen[x.ltl - VMK_A] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);

    qk_l3_mod_exit(a);
    EXPECT_EQ(qk_l3_appid_assert(a), 0xFFFFFFFEu);
    EXPECT_EQ(qk_l3_num_active_intfs(), before);
    EXPECT_EQ(qk_l3_is_registered_port(PORT_A), 0xFFFFFFFFu);
    qk_l3_intf_rec none{1, 1};
    EXPECT_EQ(qk_l3_get_act_intf(a, first.ltl ? reinterpret_cast<const uint8_t *>("\2\0\0\0\0\1") : nullptr, &none),
              3u);
    EXPECT_EQ(none.ltl, 0u);
}

TEST_F(L3Module, StageDeliversByPortAndIcmpToTheLowestClient)
{
    // The lowest client gets ICMP: the service data path's registration
    // leaves first so that the two here are the lowest.
    if (qk_l3_appid_assert(qk_vns_sdp_l3_appid) == 0)
        qk_l3_mod_exit(qk_vns_sdp_l3_appid);
    const uint32_t a = qk_l3_mod_init(cb_a, PORT_A);
    const uint32_t b = qk_l3_mod_init(cb_b, PORT_B);
    ASSERT_LT(a, b);
    ASSERT_LE(b, 8u);
    const qk_l3_intf_rec rb{VMK_B, 0x0ae60001};
    ASSERT_EQ(qk_l3_add_intf(b, &rb), 0u);

    qk_packet_context *ctx = ctx_for(frame(17, PORT_A), VMK_B);
    ASSERT_NE(ctx, nullptr);
    qk_l3_enable_stage(ctx);
    EXPECT_TRUE(ctx->stage_mask & (1ull << 24));
    release(ctx);

    int ca, cb;
    // By the port, whoever owns the interface.
    EXPECT_EQ(run(17, PORT_A, VMK_B, &ca, &cb), 0u);
    EXPECT_EQ(ca, 1);
    EXPECT_EQ(cb, 0);
    EXPECT_EQ(run(17, PORT_B, VMK_B, &ca, &cb), 0u);
    EXPECT_EQ(ca, 0);
    EXPECT_EQ(cb, 1);
    // ICMP to the lowest registered client, though its port is another.
    EXPECT_EQ(run(1, 0, VMK_B, &ca, &cb), 0u);
    EXPECT_EQ(ca, 1);
    EXPECT_EQ(cb, 0);
    // Frames the stage does not own continue untouched.
    struct {
        uint8_t proto;
        uint16_t port;
        uint32_t dest;
    } pass[] = {{17, 7003, VMK_B}, {6, PORT_A, VMK_B}, {17, PORT_A, VMK_C}, {1, 0, 18}};
    for (const auto &p : pass) {
        EXPECT_EQ(run(p.proto, p.port, p.dest, &ca, &cb), 0u) << p.port;
        EXPECT_EQ(ca + cb, 0) << (int)p.proto << " " << p.port << " " << p.dest;
    }
    EXPECT_EQ(qk_l3_decap_receive_stage(nullptr), 1u);

    qk_l3_mod_exit(a);
    qk_l3_mod_exit(b);
    EXPECT_EQ(run(17, PORT_B, VMK_B, &ca, &cb), 0u);
    EXPECT_EQ(cb, 0);
}

// Run last: a client leaves while other threads run the stage over its
// interfaces (clean under the sanitizers), then app ids are spent: the
// ninth registration of the module's life fails though clients have left.
TEST_F(L3Module, ExitUnderTrafficAndTheNinthRegistration)
{
    const uint32_t a = qk_l3_mod_init(cb_a, PORT_A);
    ASSERT_LE(a, 8u);
    for (uint32_t ltl : {VMK_A, VMK_B, VMK_C, VMK_D}) {
        const qk_l3_intf_rec r{ltl, 0x0ae60000u + ltl};
        ASSERT_EQ(qk_l3_add_intf(a, &r), 0u);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < 3; t++)
        ts.emplace_back([&, t] {
            hsw_module_scope s(host.qssnet_id());
            const std::vector<uint8_t> f = frame(17, PORT_A);
            for (uint32_t i = 0; !stop.load(); i++) {
                qk_dp_read_begin();
                qk_packet_context *ctx = ctx_for(f, VMK_A + (i + t) % 4);
                if (ctx) {
                    qk_l3_decap_receive_stage(ctx);
                    release(ctx);
                }
                qk_dp_read_end();
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    qk_l3_mod_exit(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (std::thread &t : ts)
        t.join();
    qk_dp_defer_barrier();

    uint32_t last = 0;
    for (int i = 0; i < 9; i++) {
        const uint32_t id = qk_l3_mod_init(cb_b, PORT_B);
        if (id == 0xFFFFFFFFu)
            break;
        ASSERT_GT(id, last);
        last = id;
        qk_l3_mod_exit(id);
    }
    EXPECT_EQ(last, 8u);
    EXPECT_EQ(qk_l3_mod_init(cb_b, PORT_B), 0xFFFFFFFFu);
}

TEST_F(L3Module, EncapsulationRefusals)
{
    qk_packet_context *ctx = ctx_for(frame(17, 9), 18);
    ASSERT_NE(ctx, nullptr);
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    EXPECT_EQ(qk_l3_encap(1, &pkt, 9, 0x0ae60002, nullptr, 8, 0), 2u);
    // A client without interfaces (every id is spent or gone by now).
    EXPECT_EQ(qk_l3_encap(8, &pkt, 9, 0x0ae60002, ctx, 8, 0), 3u);
    uint16_t vlan = 0;
    uint32_t ltl = 0;
    uint8_t buf[64];
    EXPECT_EQ(qk_l3_inject_pkt_encap(8, buf, 9, 0x0ae60002, 8, 10, &vlan, &ltl), 0xFFFFFFFCu);
    uint32_t mtu = 0;
    ctx->l3.vlan = 1;
    EXPECT_EQ(qk_l3_getmtu_ucast_port(ctx, 1048 + 5, &mtu), 8u);
    EXPECT_EQ(qk_l3_getmtu_ucast_port(ctx, 24064, &mtu), 4u);
    uint32_t free_ltl = 0;
    while (free_ltl < 1048 && qk_get_ltl_port_entry_valid(free_ltl))
        free_ltl++;
    ASSERT_LT(free_ltl, 1048u);
    EXPECT_EQ(qk_l3_getmtu_ucast_port(ctx, free_ltl, &mtu), 4u);
    EXPECT_EQ(qk_l3_getmtu(ctx, free_ltl, &mtu), 8u);
    release(ctx);
}

}  // namespace
