// The ARP tables in the loaded data path of the in-process test host: static
// entries and the table operations, sticky entries on the virtual clock,
// published entries and their withdrawal, the faults mended (a publish
// without its timer, a second application's hold), and refused input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_dhcp.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
#include "qkdebug_flags.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_time.h"

namespace {

constexpr uint32_t VLAN = 100;
constexpr uint32_t SRC = 60;
const uint8_t SRC_MAC[6] = {0x02, 0, 0, 0x17, 0, 0x60};
const uint8_t MAC_A[6] = {0x02, 0, 0, 0x17, 0, 0x0a};
const uint8_t MAC_B[6] = {0x02, 0, 0, 0x17, 0, 0x0b};
constexpr uint32_t IP1 = 0x0a000001, IP2 = 0x0a000002;

struct seen_notify {
    uint32_t type;
    qk_arp_entry_notify rec;
};
std::mutex g_mu;
std::vector<seen_notify> g_seen;

void on_deleted(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    seen_notify s{QK_NOTIFY_ARP_DELETED, {}};
    memcpy(&s.rec, p, sizeof s.rec);
    g_seen.push_back(s);
}
void on_resolved(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    seen_notify s{QK_NOTIFY_ARP_RESOLVED, {}};
    memcpy(&s.rec, p, sizeof s.rec);
    g_seen.push_back(s);
}

class Arp : public ::testing::Test {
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
        ASSERT_NE(bd, 0u);
        // A fresh table for every test.
        qk_arp_del_table(bd);
        ASSERT_EQ(qk_arp_bd_in_init(bd), 0u);
        for (uint32_t ltl : {SRC, (uint32_t)QK_ARP_SRC_LTL}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t mode = 0, vlan = VLAN, len = 6;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            ASSERT_EQ(qk_set_port_mac_addr(ltl, SRC_MAC, &len), 0u);
        }
        ASSERT_EQ(qk_dp_register_notification(QK_NOTIFY_ARP_DELETED, on_deleted, 0), 0);
        ASSERT_EQ(qk_dp_register_notification(QK_NOTIFY_ARP_RESOLVED, on_resolved, 0), 0);
        qk_arp_set_global_sticky_age(60, 60, QK_ARP_APP_VNS);
        clear_seen();
    }
    void TearDown() override
    {
        qk_arp_filter_set_state(0);
        qk_arp_del_table(bd);
        qk_arp_bd_in_init(bd);
        qk_dp_unregister_notification(QK_NOTIFY_ARP_DELETED, on_deleted);
        qk_dp_unregister_notification(QK_NOTIFY_ARP_RESOLVED, on_resolved);
        delete scope;
    }

    static void clear_seen()
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_seen.clear();
    }
    static std::vector<seen_notify> seen()
    {
        std::lock_guard<std::mutex> g(g_mu);
        return g_seen;
    }
    static void advance(uint32_t seconds)
    {
        for (uint32_t i = 0; i < seconds; i++)
            hsw_clock_advance(1000000);
    }
    static uint32_t call(uint32_t op, uint32_t key, void *buf = nullptr, void *buf2 = nullptr)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        if (!o)
            return 0xdead;
        if (o->fn_key)
            return o->fn_key(key);
        if (o->fn_buf2)
            return o->fn_buf2(key, buf, buf2);
        if (o->fn_count) {
            uint32_t n = sizeof(qk_arp_resolve_req);
            return o->fn_count(key, buf, &n);
        }
        return o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static qk_arp_entry_rec rec(uint32_t ip, const uint8_t *mac = nullptr, uint32_t app = 0, uint32_t b = 0)
    {
        qk_arp_entry_rec r{};
        r.bd = b;
        r.ip = ip;
        if (mac)
            memcpy(r.mac, mac, 6);
        r.app = app;
        return r;
    }
    // Operation 442: the entry's record, or status 4.
    uint32_t get(uint32_t ip, qk_arp_entry_rec *out)
    {
        *out = rec(ip);
        return call(442, bd, out);
    }
    uint32_t entries() { return qk_arp_table_count(qk_arp_bd_table(bd)); }

    // An ARP frame (60 bytes, untagged) and a context of it as the ARP
    // stages see it: parsed from the frame by the stage, from src on VLAN.
    static std::vector<uint8_t> arp_frame(uint16_t op, const uint8_t *sha, uint32_t spa, const uint8_t *tha,
                                          uint32_t tpa)
    {
        std::vector<uint8_t> f(60, 0);
        memset(f.data(), 0xff, 6);
        memcpy(f.data() + 6, sha, 6);
        f[12] = 0x08, f[13] = 0x06, f[15] = 1, f[16] = 0x08, f[18] = 6, f[19] = 4, f[21] = (uint8_t)op;
        memcpy(f.data() + 22, sha, 6);
        memcpy(f.data() + 32, tha, 6);
        for (int i = 0; i < 4; i++)
            f[28 + i] = (uint8_t)(spa >> (24 - 8 * i)), f[38 + i] = (uint8_t)(tpa >> (24 - 8 * i));
        return f;
    }
    qk_packet_context *ctx_of(const std::vector<uint8_t> &f, uint32_t src, uint32_t vlan = VLAN)
    {
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAlloc((uint32_t)f.size(), &pkt) != VMK_OK)
            return nullptr;
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        qk_packet_context *ctx = qk_alloc_packet();
        qk_packet_set_platform_pkt(ctx, pkt);
        memcpy(ctx->da, f.data(), 6);
        memcpy(ctx->sa, f.data() + 6, 6);
        ctx->ethertype = 0x0806;
        ctx->hdr_len = 14;
        ctx->src_ltl = src;
        ctx->bd = (uint16_t)bd;
        ctx->vlan = (uint16_t)vlan;
        return ctx;
    }
    static std::vector<uint8_t> frame_of(qk_packet_context *ctx)
    {
        std::vector<uint8_t> f(60);
        vmk_PktCopyBytesOut(f.data(), 60, 0, ctx->platform_pkt);
        return f;
    }
    static void drop_ctx(qk_packet_context *ctx)
    {
        vmk_PktRelease(ctx->platform_pkt);
        qk_free_packet(ctx);
    }
};
hsw_test_host Arp::host;

TEST_F(Arp, StaticEntriesAreAddedListedKeptByAgeingAndDeleted)
{
    qk_arp_entry_rec r = rec(IP1, MAC_A);
    EXPECT_EQ(call(420, VLAN, &r), 0u);
    r = rec(IP1, MAC_B);
    EXPECT_EQ(call(420, VLAN, &r), 1u) << "an address already present";
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID);
    EXPECT_EQ(memcmp(g.mac, MAC_A, 6), 0) << "the old MAC is kept";

    // A plain resolution of another address: an incomplete dynamic entry.
    uint8_t mac[6] = {};
    EXPECT_EQ(qk_arp_resolve(SRC, 0, VLAN, IP2, mac), 1u);
    ASSERT_EQ(get(IP2, &g), 0u);
    EXPECT_EQ(g.flags, 0u);
    EXPECT_EQ(g.age, 20u);

    // The listing returns both, then 4; from an address no longer there it ends.
    std::vector<uint32_t> listed;
    uint32_t last = 0;
    qk_arp_entry_rec out;
    while (call(422, bd, &last, &out) == 0) {
        listed.push_back(out.ip);
        last = out.ip;
    }
    EXPECT_EQ(listed.size(), 2u);
    uint32_t gone = 0x0a0000fe;
    EXPECT_EQ(call(422, bd, &gone, &out), 4u);

    // Ageing after the incomplete entry's 20 s keeps the static one only.
    advance(21);
    EXPECT_EQ(call(443, 65535), 0u);
    EXPECT_EQ(get(IP2, &g), 4u);
    EXPECT_EQ(get(IP1, &g), 0u);

    r = rec(IP1);
    EXPECT_EQ(call(421, VLAN, &r), 0u);
    EXPECT_EQ(get(IP1, &g), 4u);
    EXPECT_EQ(memcmp(g.mac, "\0\0\0\0\0\0", 6), 0) << "the MAC of a missing entry is cleared";
}

TEST_F(Arp, BadInputIsRefusedAndChangesNothing)
{
    qk_arp_entry_rec r = rec(IP1, MAC_A);
    struct {
        const char *what;
        uint32_t status, expected;
    } cases[] = {
        {"420 vlan 0", call(420, 0, &r), 1},
        {"420 vlan 4095", call(420, 4095, &r), 1},
        {"420 null record", call(420, VLAN, nullptr), 2},
        {"442 bd 0", call(442, 0, &r), 1},
        {"442 bd 9300", call(442, QK_MAX_HWBDS, &r), 1},
        {"443 bd 9300", call(443, QK_MAX_HWBDS), 4},
        {"1006 bd 9300", call(1006, QK_MAX_HWBDS), 1},
        {"600 app 6", [] {
             uint32_t app = 6;
             return call(600, 30, &app);
         }(),
         1},
        {"600 null", call(600, 30, nullptr), 2},
        {"909 bd 0", [&] {
             qk_arp_entry_rec p = rec(IP1, MAC_A, 2, 0);
             return call(909, 0, &p);
         }(),
         1},
        {"909 bd 9301", [&] {
             qk_arp_entry_rec p = rec(IP1, MAC_A, 2, QK_MAX_HWBDS + 1);
             return call(909, 0, &p);
         }(),
         1},
        {"911 ltl 1048", [] {
             uint32_t ltl = 1048;
             return call(911, 1, &ltl);
         }(),
         1},
        {"1023 null", call(1023, 0, nullptr), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;
    EXPECT_EQ(qk_arp_test_sticky_resolve(0, &r, nullptr), 2u) << "599 without a size";
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, 3, 0, nullptr), 2u);
    // A key of another family is refused by every operation that reads one.
    lltable *t = qk_arp_bd_table(bd);
    qk_arp_sockaddr k = qk_arp_key(IP1);
    k.sin_family = 10;
    EXPECT_EQ(qk_arp_in_lltable_new(&k, 0), nullptr);
    EXPECT_EQ(qk_arp_in_lltable_lookup(t, QK_LLE_CREATE, &k), nullptr);
    EXPECT_EQ(qk_arp_in_lltable_next(t, &k), nullptr);
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(qk_arp_filter_is_enabled(), 0) << "a refused publish turns nothing on";
}

TEST_F(Arp, AnUnansweredStickyResolutionIsDeletedAtItsThirdExpiry)
{
    uint8_t mac[6];
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_VXLAN, 0x77, mac), 1u);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STICKY);
    EXPECT_EQ(g.age, 2u) << "an incomplete VXLAN entry is re-asked every 2 s";
    // Resolving again while it is pending asks nothing more and changes nothing.
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_VXLAN, 0x77, mac), 1u);
    advance(2);
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STICKY | QK_LLE_REFRESHING);
    advance(2);
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_TRUE(seen().empty());
    advance(2);
    EXPECT_EQ(get(IP1, &g), 4u);
    std::vector<seen_notify> s = seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, QK_NOTIFY_ARP_DELETED);
    EXPECT_EQ(s[0].rec.bd, bd);
    EXPECT_EQ(s[0].rec.ip, IP1);
    EXPECT_EQ(s[0].rec.app, 5u);
    EXPECT_EQ(s[0].rec.app_ctxt, 0x77u);
}

TEST_F(Arp, TwoApplicationsHoldOneEntryUntilBothLetGo)
{
    // VXLAN's entry, valid (re-programmed with its MAC): notification 26.
    qk_arp_entry_rec r = rec(IP1, MAC_A, QK_ARP_APP_VXLAN, bd);
    r.flags = QK_LLE_VALID | QK_LLE_STICKY;  // as the active gateway lists it
    r.app_ctxt = 0x42;
    ASSERT_EQ(call(991, 0, &r), 0u);
    std::vector<seen_notify> s = seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, QK_NOTIFY_ARP_RESOLVED);
    EXPECT_EQ(memcmp(s[0].rec.mac, MAC_A, 6), 0);
    // ERSPAN resolves the same entry and gets the MAC at once.
    uint8_t mac[6] = {};
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_ERSPAN, 0x42, mac), 0u);
    EXPECT_EQ(memcmp(mac, MAC_A, 6), 0);
    // VXLAN lets go: ERSPAN still holds it.
    EXPECT_EQ(qk_arp_sticky_del_entry(bd, &r, QK_ARP_APP_VXLAN, 0x42), 1u);
    memset(mac, 0, 6);
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_ERSPAN, 0x42, mac), 0u);
    EXPECT_EQ(memcmp(mac, MAC_A, 6), 0);
    // A delete with another context, or without an application, is refused.
    EXPECT_EQ(qk_arp_sticky_del_entry(bd, &r, QK_ARP_APP_ERSPAN, 0x43), 1u);
    EXPECT_EQ(call(421, VLAN, &r), 1u);
    EXPECT_EQ(qk_arp_sticky_del_entry(bd, &r, QK_ARP_APP_ERSPAN, 0x42), 0u);
    qk_arp_entry_rec g;
    EXPECT_EQ(get(IP1, &g), 4u);
}

// A sticky entry's answer that changed nothing is given again without the
// table's walk, as long as no writer changed the tables: a new MAC, another
// owner's context and the entry's delete are each seen by the next
// resolution.
TEST_F(Arp, ARepeatedStickyAnswerFollowsEveryChangeOfTheTable)
{
    qk_arp_entry_rec r = rec(IP1, MAC_A, QK_ARP_APP_ERSPAN, bd);
    r.flags = QK_LLE_VALID | QK_LLE_STICKY;
    r.app_ctxt = 0x42;
    ASSERT_EQ(call(991, 0, &r), 0u);
    uint8_t mac[6] = {};
    auto resolve = [&](uint64_t ctxt, const uint8_t *want) {
        memset(mac, 0, 6);
        EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_ERSPAN, ctxt, mac), 0u);
        EXPECT_EQ(memcmp(mac, want, 6), 0);
    };
    resolve(0x42, MAC_A);
    resolve(0x42, MAC_A);
    // Re-programmed by another context with another MAC; the first context
    // takes it back.
    memcpy(r.mac, MAC_B, 6);
    r.app_ctxt = 0x44;
    ASSERT_EQ(call(991, 0, &r), 0u);
    resolve(0x42, MAC_B);
    resolve(0x42, MAC_B);
    // With the debug line on, every answer writes it.
    auto lines = [] {
        std::ifstream f(hsw_hostlog_path());
        std::string l;
        size_t n = 0;
        while (std::getline(f, l))
            n += l.find("qk_arp_in_lltable_resolve: IP[a000001] MAC[02:00:00:17:00:0b] APP[4]") != std::string::npos;
        return n;
    };
    const uint32_t saved = qk_debug_print_qkarp;
    qk_debug_print_qkarp |= QKDEBUG_DEBUG;
    const size_t before = lines();
    resolve(0x42, MAC_B);
    resolve(0x42, MAC_B);
    qk_debug_print_qkarp = saved;
    EXPECT_EQ(lines() - before, 2u);
    // Another context takes the entry over, and the first takes it back: the
    // owner's delete is the first's.
    resolve(0x43, MAC_B);
    resolve(0x42, MAC_B);
    r.app_ctxt = 0x43;
    EXPECT_EQ(qk_arp_sticky_del_entry(bd, &r, QK_ARP_APP_ERSPAN, 0x43), 1u);
    EXPECT_EQ(qk_arp_sticky_del_entry(bd, &r, QK_ARP_APP_ERSPAN, 0x42), 0u);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 4u);
    // Deleted: the next resolution asks again and has no answer yet.
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_ERSPAN, 0x42, mac), 1u);
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags & QK_LLE_VALID, 0u);
}

TEST_F(Arp, APublishWithEveryProxyTimerArmedLeavesNoEntry)
{
    // The proxy wheel's one spoke holds 511 timers (one less than its maximum).
    for (uint32_t i = 0; i + 1 < QK_ARP_WHEEL_MAX; i++) {
        qk_arp_entry_rec p = rec(0x0b000001 + i, MAC_A, 0, bd);
        ASSERT_EQ(call(909, 0, &p), 0u) << i;
    }
    EXPECT_EQ(qk_arp_filter_is_enabled(), 1) << "a publish turns the filter on";
    qk_arp_entry_rec g;
    ASSERT_EQ(get(0x0b000001, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID | QK_LLE_PROXY);
    EXPECT_EQ(g.age, 10u);
    qk_arp_entry_rec p = rec(IP1, MAC_B, 0, bd);
    EXPECT_EQ(call(909, 0, &p), 1u);
    EXPECT_EQ(get(IP1, &g), 4u) << "no entry that would answer MAC 0";
    EXPECT_EQ(entries(), QK_ARP_WHEEL_MAX - 1);
}

TEST_F(Arp, AWithdrawalAnnouncesTheOwnerFor30sThenGoes)
{
    qk_arp_entry_rec p = rec(IP1, MAC_A, 0, bd);
    ASSERT_EQ(call(909, 0, &p), 0u);
    // Published entries are the router appliance's: a plain delete is refused.
    qk_arp_entry_rec d = rec(IP1);
    EXPECT_EQ(call(421, VLAN, &d), 1u);
    qk_arp_entry_rec w = rec(IP1, MAC_B, 0, bd);
    ASSERT_EQ(call(910, 0, &w), 0u);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID | QK_LLE_PROXY | QK_LLE_PROXY_TBD);
    EXPECT_EQ(memcmp(g.mac, MAC_B, 6), 0);
    advance(29);
    EXPECT_EQ(get(IP1, &g), 0u);
    advance(1);
    EXPECT_EQ(get(IP1, &g), 4u);
}

TEST_F(Arp, TheOwnersAnswerToAWithdrawalReplacesThePublishedEntry)
{
    qk_arp_entry_rec p = rec(IP1, MAC_A, 0, bd);
    ASSERT_EQ(call(909, 0, &p), 0u);
    // Withdrawn without the owner's MAC: the router appliance resolves it.
    qk_arp_entry_rec w = rec(IP1, nullptr, 0, bd);
    ASSERT_EQ(call(910, 0, &w), 0u);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STICKY);
    EXPECT_EQ(g.age, 10u) << "the router appliance's sticky age";
    // The answer arrives (as a re-programming here): the resolved
    // notification withdraws under the lock its caller holds.
    qk_arp_entry_rec a = rec(IP1, MAC_B, QK_ARP_APP_MVQ, bd);
    ASSERT_EQ(call(991, 0, &a), 0u);
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID | QK_LLE_PROXY | QK_LLE_PROXY_TBD);
    EXPECT_EQ(memcmp(g.mac, MAC_B, 6), 0);
    EXPECT_TRUE(seen().empty()) << "no notification 26 for the router appliance";
}

// Published addresses: what is refused and what the proxy check and the
// answer to a request about them make of the entries.
TEST_F(Arp, PublishingAndWithdrawingRefuseEntriesTheRouterApplianceDoesNotOwn)
{
    // An address already present (static here) is not published: it gains
    // the proxy flag but, without the router appliance's hold, is not answered.
    qk_arp_entry_rec r = rec(IP1, MAC_A);
    ASSERT_EQ(call(420, VLAN, &r), 0u);
    qk_arp_entry_rec p = rec(IP1, MAC_B, 0, bd);
    EXPECT_EQ(call(909, 0, &p), 1u);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID | QK_LLE_PROXY);
    EXPECT_EQ(memcmp(g.mac, MAC_A, 6), 0);
    qk_packet_context *ctx = qk_alloc_packet();
    ctx->bd = (uint16_t)bd;
    uint8_t mac[6];
    memset(mac, 0x5a, 6);
    EXPECT_EQ(qk_arp_needs_proxy_arp(ctx, IP1, mac), 0u);
    EXPECT_EQ(memcmp(mac, "\0\0\0\0\0\0", 6), 0) << "the MAC out is cleared";

    // A published address: answered with its MAC.
    p = rec(IP2, MAC_B, 0, bd);
    ASSERT_EQ(call(909, 0, &p), 0u);
    EXPECT_EQ(qk_arp_needs_proxy_arp(ctx, IP2, mac), 1u);
    EXPECT_EQ(memcmp(mac, MAC_B, 6), 0);
    // Its announcements end after 20 s; the entry stays.
    advance(31);
    ASSERT_EQ(get(IP2, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID | QK_LLE_PROXY);
    // A request about it from the filter port, or from a port whose filter
    // byte is set, is dropped; a published MAC of zero lets it go on.
    uint32_t ltl = SRC;
    ASSERT_EQ(call(911, 1, &ltl), 0u);
    ctx->src_ltl = SRC;
    EXPECT_EQ(qk_arp_process_arp_req_proxy(ctx, IP2, IP1, MAC_B), QK_STAGE_DROP);
    EXPECT_EQ(qk_arp_process_arp_req_proxy(ctx, IP2, IP1, (const uint8_t *)"\0\0\0\0\0\0"), QK_STAGE_CONTINUE);
    ASSERT_EQ(call(911, 0, &ltl), 0u);
    // A deleted filter port loses its filter byte and stage bit 35 and
    // keeps the flag words the add gave it.
    qk_port_entry_t *pe = qk_get_ltl_port_entry_valid(SRC);
    EXPECT_EQ(qk_port_ld(pe->arp_filter), 0);
    EXPECT_FALSE(qk_port_ld(pe->flags) & (1ull << 35));
    EXPECT_EQ(qk_port_ld(pe->parse_flags) & 0x3u, 0x3u);
    EXPECT_EQ(qk_port_ld(pe->egress_flags) & 0x1u, 0x1u);
    qk_free_packet(ctx);

    // An address that another application holds sticky is not withdrawn.
    qk_arp_entry_rec v = rec(0x0a000003, MAC_A, QK_ARP_APP_VXLAN, bd);
    v.flags = QK_LLE_VALID | QK_LLE_STICKY;
    ASSERT_EQ(call(991, 0, &v), 0u);
    qk_arp_entry_rec w = rec(0x0a000003, MAC_B, 0, bd);
    EXPECT_EQ(call(910, 0, &w), 1u);
    ASSERT_EQ(get(0x0a000003, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_VALID | QK_LLE_STICKY);
    EXPECT_EQ(memcmp(g.mac, MAC_A, 6), 0);
}

// On the L3-control vmknic's VLAN (where replies are learnt) a filter
// port's reply to a published address is dropped, unless its sender is a
// sticky entry, which learns it.
TEST_F(Arp, AFilterPortsReplyToAPublishedAddressIsLearntOnlyForAStickySender)
{
    uint32_t on = 1;
    ASSERT_EQ(call(238, SRC, &on), 0u);
    qk_arp_entry_rec p = rec(IP2, MAC_B, 0, bd);
    ASSERT_EQ(call(909, 0, &p), 0u);
    uint32_t ltl = SRC;
    ASSERT_EQ(call(911, 1, &ltl), 0u);
    const uint32_t STICKY = 0x0a000003;
    uint8_t mac[6];
    ASSERT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, STICKY, QK_ARP_APP_VXLAN, 1, mac), 1u);
    struct {
        uint32_t src, sip, tip;
        qk_stage_result result;
        uint16_t flags;
    } rows[] = {
        {SRC, IP1, IP2, QK_STAGE_DROP, 0},
        {SRC, STICKY, IP2, QK_STAGE_CONTINUE, QK_LLE_VALID | QK_LLE_STICKY},
        {SRC, 0x0a000004, 0x0a000005, QK_STAGE_CONTINUE, QK_LLE_VALID},  // to an address not published
        {QK_ARP_SRC_LTL, 0x0a000006, IP2, QK_STAGE_CONTINUE, QK_LLE_VALID},  // from a port that does not filter
    };
    for (const auto &r : rows) {
        qk_packet_context *c = ctx_of(arp_frame(2, MAC_A, r.sip, MAC_B, r.tip), r.src);
        EXPECT_EQ(qk_arp_input(c), r.result) << std::hex << r.sip;
        drop_ctx(c);
        qk_arp_entry_rec g;
        ASSERT_EQ(get(r.sip, &g), 0u);
        EXPECT_EQ(g.flags, r.flags) << std::hex << r.sip;
    }
    // With the filter off the same reply is learnt.
    qk_arp_filter_set_state(0);
    qk_packet_context *c = ctx_of(arp_frame(2, MAC_A, IP1, MAC_B, IP2), SRC);
    EXPECT_EQ(qk_arp_input(c), QK_STAGE_CONTINUE);
    drop_ctx(c);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_VALID);
    EXPECT_EQ(memcmp(g.mac, MAC_A, 6), 0);
    ASSERT_EQ(call(911, 0, &ltl), 0u);
}

// Stage 35 is in the scheduler's registry while the ARP filter runs.
TEST_F(Arp, TheFilterStageComesAndGoesWithTheFilter)
{
    EXPECT_EQ(qk_stage_func(35), qk_arp_filter);
    EXPECT_STREQ(qk_stages[35].name, "ARPFilter");
    ASSERT_EQ(qk_arp_filter_exit(), 0u);
    EXPECT_EQ(qk_stage_func(35), nullptr);
    ASSERT_EQ(qk_arp_filter_init(), 0u);
    EXPECT_EQ(qk_stage_func(35), qk_arp_filter);
}

// A domain whose table operation 1006 deleted (alone, or with every other
// by key 0) is one that cannot be found: ageing it, and the walk of every
// domain, answer 4; lookups answer 1; it has a table again once created.
TEST_F(Arp, ADomainWithoutItsTableIsOneThatCannotBeFound)
{
    uint32_t last = 0;
    qk_arp_entry_rec out, g;
    EXPECT_EQ(call(422, bd, &last, &out), 4u) << "an empty table lists nothing";
    EXPECT_EQ(call(443, bd), 0u);
    EXPECT_EQ(call(1006, bd), 0u);
    EXPECT_EQ(call(443, bd), 4u);
    EXPECT_EQ(call(443, 65535), 4u);
    ASSERT_EQ(qk_arp_bd_in_init(bd), 0u);
    EXPECT_EQ(call(443, 65535), 0u);
    EXPECT_EQ(call(1006, 0), 0u);
    EXPECT_EQ(get(IP1, &g), 1u);
    EXPECT_EQ(call(422, bd, &last, &out), 1u);
    qk_arp_entry_rec r = rec(IP1, MAC_A);
    EXPECT_EQ(call(420, VLAN, &r), 1u);
    ASSERT_EQ(qk_arp_bd_in_init(bd), 0u);
    EXPECT_EQ(call(420, VLAN, &r), 0u);
}

// Operation 420 with the router appliance's application publishes; 991
// of an entry its application holds valid with the same context changes
// nothing, with another context takes the new MAC and context.
TEST_F(Arp, AddingForTheRouterApplianceAndReprogrammingWhatAnApplicationHolds)
{
    qk_arp_entry_rec r = rec(IP1, MAC_A, QK_ARP_APP_MVQ);
    ASSERT_EQ(call(420, VLAN, &r), 0u);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID | QK_LLE_PROXY);
    EXPECT_EQ(g.age, 10u);

    qk_arp_entry_rec v = rec(IP2, MAC_A, QK_ARP_APP_VXLAN, bd);
    v.flags = QK_LLE_VALID | QK_LLE_STICKY;
    v.app_ctxt = 1;
    ASSERT_EQ(call(991, 0, &v), 0u);
    EXPECT_EQ(seen().size(), 1u);
    memcpy(v.mac, MAC_B, 6);
    ASSERT_EQ(call(991, 0, &v), 0u);
    ASSERT_EQ(get(IP2, &g), 0u);
    EXPECT_EQ(memcmp(g.mac, MAC_A, 6), 0) << "held, valid, same context: nothing changes";
    EXPECT_EQ(seen().size(), 1u);
    v.app_ctxt = 2;
    ASSERT_EQ(call(991, 0, &v), 0u);
    ASSERT_EQ(get(IP2, &g), 0u);
    EXPECT_EQ(memcmp(g.mac, MAC_B, 6), 0);
    std::vector<seen_notify> s = seen();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].rec.app_ctxt, 2u);
    EXPECT_EQ(memcmp(s[1].rec.mac, MAC_B, 6), 0);
}

// Each listed entry is a line of the host log, with the debug flags off.
TEST_F(Arp, EveryListedEntryIsALineOfTheHostLog)
{
    qk_arp_entry_rec r = rec(0x0a0000c7, MAC_A);
    ASSERT_EQ(call(420, VLAN, &r), 0u);
    const uint32_t saved = qk_debug_print_qkarp_api;
    qk_debug_print_qkarp_api = 0;
    uint32_t last = 0;
    qk_arp_entry_rec out;
    uint32_t st = call(422, bd, &last, &out);
    qk_debug_print_qkarp_api = saved;
    ASSERT_EQ(st, 0u);
    std::ifstream f(hsw_hostlog_path());
    std::stringstream text;
    text << f.rdbuf();
    const std::string want = "qk_arp_get_next_entry: bd: " + std::to_string(bd) +
                             " proto_addr:a0000c7 ip: 10.0.0.199 mac: 02:00:00:17:00:0a";
    EXPECT_NE(text.str().find(want), std::string::npos) << want;
}

// Leaf-mode proxy ARP: the client's requests on its internal VLAN are
// answered with the gateway's MAC once the gateway's own reply was seen.
TEST_F(Arp, LeafProxyArpAnswersTheClientOnlyOnceTheGatewayAnswered)
{
    const uint32_t GW = 0x0a0000fe, CLIENT = 0x0a000010, OTHER = 0x0a000020;
    const uint8_t GW_MAC[6] = {0x02, 0, 0, 0x17, 0, 0xfe};
    qk_set_proxy_arp_gw(GW, 7);
    qk_set_proxy_arp_client(CLIENT, SRC_MAC, SRC);
    EXPECT_EQ(parp_info.internal_vlan, VLAN);
    EXPECT_EQ(parp_info.encap_vlan, 7u);
    EXPECT_NE(parp_info.probe_timer, QK_PLATFORM_TIMER_INVALID);
    auto stage = [&](const std::vector<uint8_t> &f, uint32_t src, uint32_t vlan = VLAN) {
        qk_packet_context *c = ctx_of(f, src, vlan);
        EXPECT_EQ(qk_proxy_arp(c), QK_STAGE_CONTINUE);
        return c;
    };
    const std::vector<uint8_t> req = arp_frame(1, SRC_MAC, CLIENT, (const uint8_t *)"\0\0\0\0\0\0", OTHER);
    // Before the gateway answered: untouched.
    qk_packet_context *c = stage(req, SRC);
    EXPECT_EQ(frame_of(c), req);
    EXPECT_EQ(c->src_ltl, SRC);
    drop_ctx(c);
    // A reply from another address changes nothing; the gateway's is learnt.
    drop_ctx(stage(arp_frame(2, MAC_A, OTHER, SRC_MAC, CLIENT), 18));
    EXPECT_EQ(parp_info.resolved, 0u);
    // The gateway's address from a VM port, or to another MAC than the
    // client's, is no gateway answer either.
    drop_ctx(stage(arp_frame(2, GW_MAC, GW, SRC_MAC, CLIENT), 51));
    drop_ctx(stage(arp_frame(2, GW_MAC, GW, MAC_A, CLIENT), 18));
    EXPECT_EQ(parp_info.resolved, 0u);
    drop_ctx(stage(arp_frame(2, GW_MAC, GW, SRC_MAC, CLIENT), 18));
    EXPECT_EQ(parp_info.resolved, 1u);
    EXPECT_EQ(parp_info.learns, 1u);
    EXPECT_EQ(memcmp(parp_info.gw_mac, GW_MAC, 6), 0);
    // Never answered: another VLAN, a gratuitous ARP, the gateway's address,
    // a request from an uplink.
    struct {
        const char *what;
        std::vector<uint8_t> f;
        uint32_t src, vlan;
    } unanswered[] = {
        {"another VLAN", req, SRC, VLAN + 1},
        {"gratuitous", arp_frame(1, SRC_MAC, CLIENT, (const uint8_t *)"\0\0\0\0\0\0", CLIENT), SRC, VLAN},
        {"the gateway", arp_frame(1, SRC_MAC, CLIENT, (const uint8_t *)"\0\0\0\0\0\0", GW), SRC, VLAN},
        {"from an uplink", req, 20, VLAN},
    };
    for (const auto &u : unanswered) {
        c = stage(u.f, u.src, u.vlan);
        EXPECT_EQ(frame_of(c), u.f) << u.what;
        EXPECT_EQ(c->src_ltl, u.src) << u.what;
        drop_ctx(c);
    }
    EXPECT_EQ(parp_info.proxy_resps, 0u);
    // Answered in place and sent straight back to the requester.
    c = stage(req, SRC);
    std::vector<uint8_t> want = arp_frame(2, GW_MAC, OTHER, SRC_MAC, CLIENT);
    memcpy(want.data(), SRC_MAC, 6);
    EXPECT_EQ(frame_of(c), want);
    EXPECT_EQ(c->dest_ltl, SRC);
    EXPECT_EQ(c->src_ltl, 16u);
    EXPECT_EQ(c->stage_mask, 1ull << 40);
    drop_ctx(c);
    EXPECT_EQ(parp_info.proxy_resps, 1u);
    EXPECT_EQ(parp_info.last_proxied_ip, __builtin_bswap32(OTHER));
    // The same gateway again keeps what was learnt; a new one forgets it.
    qk_set_proxy_arp_gw(GW, 7);
    EXPECT_EQ(parp_info.resolved, 1u);
    qk_set_proxy_arp_gw(GW + 1, 7);
    EXPECT_EQ(parp_info.resolved, 0u);
    EXPECT_EQ(parp_info.reserved, 0xFFFF0000u);
    qk_parp_exit();
    qk_parp_init();
}

TEST_F(Arp, DeletingATableAnnouncesItsStickyEntriesAndLeavesTheDomainWithout)
{
    uint8_t mac[6];
    qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_VXLAN, 9, mac);
    EXPECT_EQ(call(1006, bd), 0u);
    std::vector<seen_notify> s = seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, QK_NOTIFY_ARP_DELETED);
    qk_arp_entry_rec g;
    EXPECT_EQ(get(IP1, &g), 1u) << "a domain without a table is one that cannot be found";
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_VXLAN, 9, mac), 1u);
}

// The 114-byte buffer of an ARP request into a segment domain: 50 bytes
// left for the injection header, then the frame, padded with zeros.
TEST(ArpFrames, ASegmentDomainsRequestIsLaidOutInItsBuffer)
{
    const uint8_t smac[6] = {0x02, 0, 0, 0x17, 0, 0x60};
    const uint8_t want[QK_ARP_BD_REQ_LEN] = {
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        // Ethernet: broadcast, the source, ARP
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0,    0,    0x17, 0,    0x60, 0x08, 0x06,
        // hardware 1, IPv4, lengths 6 and 4, request
        0,    1,    0x08, 0,    6,    4,    0,    1,
        // sender MAC and 10.0.0.1, target MAC zero and 10.0.0.2
        0x02, 0,    0,    0x17, 0,    0x60, 10,   0,    0,    1,    0,    0,    0,    0,    0,    0,    10,
        0,    0,    2,
        // padding
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0};
    uint8_t buf[QK_ARP_BD_REQ_LEN];
    memset(buf, 0xa5, sizeof buf);
    qk_arp_build_hwbd_arp_req(buf, 0x0a000001, 0x0a000002, smac, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof buf), std::vector<uint8_t>(want, want + sizeof want));
    // A given destination replaces the broadcast.
    const uint8_t dmac[6] = {0x02, 0, 0, 0x17, 0, 0x61};
    qk_arp_build_hwbd_arp_req(buf, 0x0a000001, 0x0a000002, smac, dmac);
    EXPECT_EQ(memcmp(buf + 50, dmac, 6), 0);
}

}  // namespace
