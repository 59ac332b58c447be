// The ARP code's rules in the loaded data path of the in-process test host:
// the ARP stage's learning on crafted frames, sticky resolutions for the
// applications and their timers on the virtual clock, the sticky period,
// operation 599, the table's add, lookup and delete rules, a destroyed
// domain's table, and a segment domain's requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <fstream>
#include <sstream>
#include <string>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_dhcp.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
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

class ArpLearn : public ::testing::Test {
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
        l3ctrl(false);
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

    // An ARP frame (opcode op) from sip for tip with sender MAC sha, run
    // through the ARP stage as a frame of the domain from src on vlan: the
    // stage's result; *ctx_flags gets the context's flags after it.
    uint32_t stage(uint16_t op, uint32_t sip, uint32_t tip, const uint8_t *sha, uint32_t vlan = VLAN,
                   uint32_t src = SRC, uint32_t *ctx_flags = nullptr)
    {
        uint8_t f[60] = {};
        memset(f, 0xff, 6);
        memcpy(f + 6, sha, 6);
        f[12] = 0x08;
        f[13] = 0x06;
        const uint8_t hdr[8] = {0, 1, 8, 0, 6, 4, (uint8_t)(op >> 8), (uint8_t)op};
        memcpy(f + 14, hdr, 8);
        memcpy(f + 22, sha, 6);
        for (int i = 0; i < 4; i++) {
            f[28 + i] = (uint8_t)(sip >> (24 - 8 * i));
            f[38 + i] = (uint8_t)(tip >> (24 - 8 * i));
        }
        vmk_PktHandle *pkt = nullptr;
        EXPECT_EQ(vmk_PktAlloc(sizeof f, &pkt), VMK_OK);
        vmk_PktCopyBytesIn(pkt, 0, f, sizeof f);
        qk_packet_context *ctx = qk_alloc_packet();
        EXPECT_NE(ctx, nullptr);
        if (!ctx) {
            vmk_PktRelease(pkt);
            return 0xdead;
        }
        qk_packet_set_platform_pkt(ctx, pkt);
        ctx->src_ltl = src;
        ctx->bd = (uint16_t)bd;
        ctx->vlan = (uint16_t)vlan;
        qk_dp_read_begin();
        uint32_t r = qk_arp_input(ctx);
        qk_dp_read_end();
        if (ctx_flags)
            *ctx_flags = ctx->flags;
        vmk_PktRelease(ctx->platform_pkt);
        qk_free_packet(ctx);
        return r;
    }
    // SRC as the L3-control vmknic: ARP on its VLAN (VLAN) is learnt.
    static void l3ctrl(bool on)
    {
        uint32_t v = on ? 1 : 0;
        ASSERT_EQ(qk_set_l3_control_if(SRC, &v), 0u);
        if (on)
            qk_port_st(qk_get_ltl_port_entry_valid(SRC)->port_state, (uint8_t)QK_PORT_STATE_UP);
        __atomic_store_n(&qk_ltl_l3_ctrl, on ? SRC : 0u, __ATOMIC_RELAXED);
    }
    static std::string hostlog()
    {
        std::ifstream f(hsw_hostlog_path());
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};
hsw_test_host ArpLearn::host;

// The ARP stage on the L3-control vmknic's VLAN: replies and requests are
// learnt as dynamic entries for 1200 s, a sender of 0 and unknown opcodes
// are not, a move is learnt, a static entry keeps its MAC; on another VLAN
// and in a segment domain nothing is learnt; every such frame goes on.
TEST_F(ArpLearn, TheArpStageLearnsSendersOnlyOnTheVlansItHandles)
{
    const uint32_t IP3 = 0x0a000003, IP4 = 0x0a000004, IP5 = 0x0a000005;
    uint32_t flags = 0;
    qk_arp_entry_rec g;
    EXPECT_EQ(stage(2, IP1, IP2, MAC_A, VLAN, SRC, &flags), QK_STAGE_CONTINUE);
    EXPECT_TRUE(flags & QK_PKT_FLAG_ARP) << "marked as ARP for the flood stage";
    EXPECT_EQ(get(IP1, &g), 4u) << "not a VLAN the stage handles";
    l3ctrl(true);
    EXPECT_EQ(stage(2, IP1, IP2, MAC_A, 0), QK_STAGE_CONTINUE);
    EXPECT_EQ(get(IP1, &g), 4u) << "a segment domain's frame (VLAN 0)";

    struct row {
        const char *what;
        uint16_t op;
        uint32_t sip;
        const uint8_t *sha;
        bool learnt;
    } rows[] = {
        {"reply", 2, IP1, MAC_A, true},
        {"request", 1, IP3, MAC_B, true},
        {"sender 0", 2, 0, MAC_A, false},
        {"opcode 3", 3, IP4, MAC_A, false},
    };
    for (const row &r : rows) {
        EXPECT_EQ(stage(r.op, r.sip, IP2, r.sha), QK_STAGE_CONTINUE) << r.what;
        uint32_t st = get(r.sip, &g);
        if (!r.learnt) {
            EXPECT_EQ(st, 4u) << r.what;
            continue;
        }
        ASSERT_EQ(st, 0u) << r.what;
        EXPECT_EQ(g.flags, QK_LLE_VALID) << r.what;
        EXPECT_EQ(memcmp(g.mac, r.sha, 6), 0) << r.what;
        EXPECT_EQ(g.age, 1200u) << r.what;
    }
    EXPECT_EQ(entries(), 2u);
    EXPECT_EQ(stage(2, IP1, IP2, MAC_B), QK_STAGE_CONTINUE);
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(memcmp(g.mac, MAC_B, 6), 0) << "a move is learnt";
    qk_arp_entry_rec r = rec(IP5, MAC_A);
    ASSERT_EQ(call(420, VLAN, &r), 0u);
    EXPECT_EQ(stage(2, IP5, IP2, MAC_B), QK_STAGE_CONTINUE);
    ASSERT_EQ(get(IP5, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID);
    EXPECT_EQ(memcmp(g.mac, MAC_A, 6), 0) << "a static entry keeps its MAC";
}

// Requests on a LISP interface are answered there and dropped, gratuitous
// ones dropped unanswered; neither is learnt. A reply is learnt as on any
// other port.
TEST_F(ArpLearn, RequestsOnALispInterfaceAreDroppedAndNotLearnt)
{
    l3ctrl(true);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(SRC);
    ASSERT_NE(e, nullptr);
    e->lisp_enabled = 1;
    EXPECT_EQ(stage(1, IP1, IP2, MAC_A), QK_STAGE_DROP);
    EXPECT_EQ(stage(1, IP1, IP1, MAC_A), QK_STAGE_DROP) << "a gratuitous ARP";
    qk_arp_entry_rec g;
    EXPECT_EQ(get(IP1, &g), 4u);
    EXPECT_EQ(stage(2, IP1, IP2, MAC_A), QK_STAGE_CONTINUE);
    EXPECT_EQ(get(IP1, &g), 0u);
    e->lisp_enabled = 0;
}

// A pending sticky entry answered: valid, re-armed at the valid period,
// announced with notification 26 and resolved from then on; a refresh's
// answer ends the refreshing.
TEST_F(ArpLearn, AReplyResolvesAPendingStickyEntryAndAnnouncesIt)
{
    l3ctrl(true);
    uint8_t mac[6] = {};
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_VXLAN, 0x55, mac), 1u);
    EXPECT_EQ(stage(2, IP1, IP2, MAC_A), QK_STAGE_CONTINUE);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_VALID | QK_LLE_STICKY);
    EXPECT_EQ(g.age, 240u) << "a valid VXLAN entry is re-asked every 240 s";
    std::vector<seen_notify> s = seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, QK_NOTIFY_ARP_RESOLVED);
    EXPECT_EQ(s[0].rec.bd, bd);
    EXPECT_EQ(s[0].rec.ip, IP1);
    EXPECT_EQ(memcmp(s[0].rec.mac, MAC_A, 6), 0);
    EXPECT_EQ(s[0].rec.app, 5u);
    EXPECT_EQ(s[0].rec.app_ctxt, 0x55u);
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_VXLAN, 0x55, mac), 0u);
    EXPECT_EQ(memcmp(mac, MAC_A, 6), 0);
    advance(240);
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_VALID | QK_LLE_STICKY | QK_LLE_REFRESHING);
    EXPECT_EQ(stage(2, IP1, IP2, MAC_A), QK_STAGE_CONTINUE);
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_VALID | QK_LLE_STICKY);
}

std::atomic<int> g_alive{0};
int vns_alive(uint64_t)
{
    return g_alive.load();
}

// Resolutions for applications: a valid dynamic entry becomes sticky and
// answers at once; an entry held by application 5 alone has no timer; while
// the service-chaining callback says alive, its entry is never re-asked.
TEST_F(ArpLearn, ApplicationsMakeEntriesStickyAndTheirTimersFollowTheHolders)
{
    const uint32_t IP3 = 0x0a000003;
    l3ctrl(true);
    ASSERT_EQ(stage(2, IP1, IP2, MAC_A), QK_STAGE_CONTINUE);
    uint8_t mac[6] = {};
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_ERSPAN, 7, mac), 0u);
    EXPECT_EQ(memcmp(mac, MAC_A, 6), 0);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_VALID | QK_LLE_STICKY);
    EXPECT_EQ(g.age, qk_arp_get_sticky_age(0x8, 0));

    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP2, QK_ARP_APP_OTHER, 8, mac), 1u);
    advance(300);
    ASSERT_EQ(get(IP2, &g), 0u) << "application 5 alone: no timer, never expired";
    EXPECT_EQ(g.flags, QK_LLE_STICKY) << "never refreshed";

    qk_arp_set_global_sticky_age(2, 2, QK_ARP_APP_VNS);
    EXPECT_EQ(qk_arp_set_global_sticky_alive_callback(vns_alive, QK_ARP_APP_VNS), 1u);
    g_alive = 1;
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, bd, IP3, QK_ARP_APP_VNS, 9, mac), 1u);
    advance(20);
    ASSERT_EQ(get(IP3, &g), 0u) << "alive: kept";
    EXPECT_EQ(g.flags, QK_LLE_STICKY) << "alive: not re-asked";
    g_alive = 0;
    advance(2);
    ASSERT_EQ(get(IP3, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STICKY | QK_LLE_REFRESHING);
    qk_arp_set_global_sticky_alive_callback(nullptr, QK_ARP_APP_VNS);
    EXPECT_EQ(qk_arp_set_global_sticky_alive_callback(vns_alive, 6), 0u);
}

// The period of a sticky entry: the router appliance's age, then service
// chaining's, then ERSPAN's; else 2 s while incomplete and 240 s once valid.
TEST_F(ArpLearn, TheStickyPeriodFollowsItsHoldersInOrder)
{
    qk_arp_set_global_sticky_age(11, 1, QK_ARP_APP_VNS);
    qk_arp_set_global_sticky_age(12, 1, QK_ARP_APP_MVQ);
    qk_arp_set_global_sticky_age(14, 1, QK_ARP_APP_ERSPAN);
    struct {
        uint16_t in_use;
        uint32_t incomplete, period;
    } rows[] = {{0, 1, 1},      {0x3, 0, 12},  {0xf, 1, 12},   {0x9, 0, 11}, {0xc, 1, 14},
                {0x4, 1, 2},    {0x4, 0, 240}, {0x10, 1, 2},   {0x14, 0, 240}};
    for (const auto &r : rows)
        EXPECT_EQ(qk_arp_get_sticky_age(r.in_use, r.incomplete), r.period) << r.in_use << " " << r.incomplete;
    qk_arp_set_global_sticky_age(10, 10, QK_ARP_APP_MVQ);
    qk_arp_set_global_sticky_age(240, 2, QK_ARP_APP_ERSPAN);
    // Plain resolutions of VLANs that have no domain.
    uint8_t mac[6];
    for (uint32_t vlan : {0u, 4095u, 3999u})
        EXPECT_EQ(qk_arp_resolve(SRC, 0, vlan, IP1, mac), 1u) << vlan;
    EXPECT_EQ(qk_arp_resolve(SRC, 0, VLAN, IP1, nullptr), 2u);
    EXPECT_EQ(entries(), 0u);
}

// The table's own rules: the chain of an address; an add over an entry ORs
// its flags in and keeps the MAC; a lookup that deletes hides the entry; a
// dynamic entry goes for any application, a published one only for the
// router appliance, even when sticky.
TEST_F(ArpLearn, TheTablesAddLookupAndDeleteRules)
{
    EXPECT_EQ(qk_arp_hash(0), 0u);
    EXPECT_EQ(qk_arp_hash(0x0a000001), 11u);
    EXPECT_EQ(qk_arp_hash(0x12345678), 8u);
    lltable *t = qk_arp_bd_table(bd);
    ASSERT_NE(t, nullptr);
    const uint32_t IP3 = 0x0a000003;
    qk_arp_sockaddr k1 = qk_arp_key(IP1), k2 = qk_arp_key(IP2), k3 = qk_arp_key(IP3);
    EXPECT_EQ(lltable_add_entry(t, &k1, MAC_A, 0), 1);
    EXPECT_EQ(lltable_add_entry(t, &k1, MAC_B, QK_LLE_PUBLIC), 0);
    qk_arp_entry_rec g;
    ASSERT_EQ(get(IP1, &g), 0u);
    EXPECT_EQ(g.flags, QK_LLE_STATIC | QK_LLE_VALID | QK_LLE_PUBLIC);
    EXPECT_EQ(memcmp(g.mac, MAC_A, 6), 0);

    qk_write_lock(&t->lock);
    EXPECT_EQ(t->lookup(t, QK_LLE_DELETE, &k1), nullptr);
    EXPECT_EQ(t->lookup(t, 0, &k1), nullptr);
    qk_write_unlock(&t->lock);
    EXPECT_EQ(get(IP1, &g), 4u);
    uint32_t last = 0;
    qk_arp_entry_rec out;
    EXPECT_EQ(call(422, bd, &last, &out), 4u) << "nor listed";
    EXPECT_EQ(entries(), 1u) << "still linked";

    uint8_t mac[6];
    EXPECT_EQ(qk_arp_resolve(SRC, 0, VLAN, IP2, mac), 1u);
    EXPECT_EQ(lltable_del_entry(t, &k2, QK_ARP_APP_ERSPAN, 0x99, 1), 1u) << "a dynamic entry";

    qk_arp_entry_rec p = rec(IP3, MAC_A, 0, bd);
    ASSERT_EQ(call(909, 0, &p), 0u);
    qk_write_lock(&t->lock);
    llentry *e = t->lookup(t, 0, &k3);
    ASSERT_NE(e, nullptr);
    // A published entry held by VXLAN alone. Its one timer record leaves
    // the proxy wheel first: an entry is never on both wheels.
    t->stop_proxy_timer(e);
    e->flags |= QK_LLE_STICKY;
    e->in_use = 0x4;
    qk_write_unlock(&t->lock);
    EXPECT_EQ(lltable_del_entry(t, &k3, QK_ARP_APP_VXLAN, 0, 1), 0u);
    EXPECT_EQ(get(IP3, &g), 0u);
    EXPECT_EQ(lltable_del_entry(t, &k3, QK_ARP_APP_MVQ, 0, 1), 1u);
    EXPECT_EQ(get(IP3, &g), 4u);
}

// A destroyed domain's table goes without notifications when the destroy
// asks (flag 1) and with one per sticky entry otherwise; domains out of
// range or not valid are refused, the assertions named as written.
TEST_F(ArpLearn, ADomainsTableGoesWithTheNotificationsItsDestroyAsksFor)
{
    uint8_t mac[6];
    qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_VXLAN, 1, mac);
    EXPECT_EQ(qk_arp_bd_in_exit(bd, 1), 0u);
    EXPECT_EQ(qk_arp_bd_table(bd), nullptr);
    EXPECT_TRUE(seen().empty());
    ASSERT_EQ(qk_arp_bd_in_init(bd), 0u);
    qk_arp_sticky_resolve(SRC, 0, bd, IP1, QK_ARP_APP_VXLAN, 1, mac);
    EXPECT_EQ(qk_arp_bd_in_exit(bd, 2), 0u);
    std::vector<seen_notify> s = seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, QK_NOTIFY_ARP_DELETED);
    ASSERT_EQ(qk_arp_bd_in_init(bd), 0u);
    EXPECT_EQ(qk_arp_bd_in_exit(QK_MAX_HWBDS, 0), 2u);
    EXPECT_EQ(qk_arp_bd_in_exit(QK_MAX_HWBDS - 1, 0), 2u) << "not valid";
    EXPECT_EQ(qk_arp_bd_in_init(QK_MAX_HWBDS - 1), 2u) << "not valid";

    advance(3);
    size_t before = hostlog().size();
    EXPECT_EQ(qk_arp_bd_in_init(QK_MAX_HWBDS), 2u);
    advance(3);
    lltable_free(nullptr, 0);
    advance(3);
    qk_arp_sockaddr k = qk_arp_key(IP1);
    k.sin_family = 10;
    EXPECT_EQ(qk_arp_in_lltable_new(&k, 0), nullptr);
    std::string log = hostlog().substr(before);
    for (const char *text : {"qk_arp_bd_in_init:  hwbd < QK_MAX_HWBDS", "lltable_free:  llt != NULL",
                             "qk_arp_in_lltable_new:  l3addr->sa_family == AF_INET"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

// Operation 599: the domain's low 16 bits, the MAC cleared before the
// resolution and copied out after it, the tag's location in the request as
// the application's context.
TEST_F(ArpLearn, TheTestResolveOperationResolvesForTheTagsLocation)
{
    l3ctrl(true);
    ASSERT_EQ(stage(2, IP1, IP2, MAC_A), QK_STAGE_CONTINUE);
    qk_arp_resolve_req req{};
    req.src_ltl = SRC;
    req.bd = bd | 0x10000;
    req.ip = IP1;
    req.app = QK_ARP_APP_VXLAN;
    req.ctxt_tag = 0xabc;
    EXPECT_EQ(call(599, 0, &req), 0u);
    EXPECT_EQ(memcmp(req.mac, MAC_A, 6), 0);
    EXPECT_EQ(req.ctxt_tag, 0xabcu);
    qk_arp_entry_rec r = rec(IP1);
    const uint64_t ctxt = (uint64_t)(uintptr_t)(reinterpret_cast<uint8_t *>(&req) + 16);
    EXPECT_EQ(qk_arp_sticky_del_entry(bd, &r, QK_ARP_APP_VXLAN, ctxt), 0u) << "held for the tag's location";

    req.ip = IP2;
    memset(req.mac, 0xee, 6);
    EXPECT_EQ(call(599, 0, &req), 1u);
    EXPECT_EQ(memcmp(req.mac, "\0\0\0\0\0\0", 6), 0) << "cleared when not resolved";
}

// An ARP request into a segment domain goes as the 114-byte buffer through
// the domain's injection (which fails here: the port has no host port),
// never through the VLAN path.
TEST_F(ArpLearn, ASegmentDomainsRequestsGoThroughTheDomainsInjection)
{
    constexpr uint32_t SWBD = 7310;
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = SWBD;
    info.seg_id = SWBD;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    if (qk_swbd_to_hwbd(SWBD) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    uint32_t seg = qk_swbd_to_hwbd(SWBD);
    ASSERT_NE(seg, 0u);
    advance(3);
    size_t before = hostlog().size();
    uint8_t mac[6];
    EXPECT_EQ(qk_arp_sticky_resolve(SRC, 0, seg, IP1, 0, 0, mac), 1u);
    std::string line = "ARP_ERR_SEND_ARP qk_arp_send_hwbd_arp_req: Error: in qvs_send_bd_packet: bd[" +
                       std::to_string(seg) + "]";
    EXPECT_NE(hostlog().substr(before).find(line), std::string::npos) << line;
}

}  // namespace
