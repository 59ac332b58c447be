// Services over the active VTEP interfaces in the loaded data path of the
// in-process test host: the MTU of a flooded frame and its 30-second cache,
// the VXLAN counters a context adds to once by its kind, the counters'
// reads and clears, the segment group joins and leaves, and the choice of
// the interface that encapsulates a VM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include <hsw/qk_arp_rec.h>
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_keyhash.h"
#include "qk_lock.h"
#include "vmk/vmk_time.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"

namespace {

constexpr uint32_t VLAN = 120;
constexpr uint32_t FIRST = 70;  // LTLs 70..73
constexpr uint32_t UPLINK = 18;

std::mutex g_mu;
std::vector<qk_lisp_igmp_req> g_igmp;

void on_igmp(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    qk_lisp_igmp_req r;
    memcpy(&r, p, sizeof r);
    g_igmp.push_back(r);
}

uint32_t ip_of(uint32_t ltl)
{
    return 0x0ac90000u | ltl;  // 10.201.0.<ltl>
}

class VtepServices : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        for (uint32_t ltl = FIRST; ltl < FIRST + 4; ltl++) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t mode = 0, vlan = VLAN, len = 6;
            uint8_t mac[6] = {0x02, 0, 0, 0xc9, 0, (uint8_t)ltl};
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            ASSERT_EQ(qk_set_port_mac_addr(ltl, mac, &len), 0u);
        }
        ASSERT_EQ(qk_dp_register_notification(QK_NOTIFY_VXLAN_IGMP, on_igmp, 0), 0);
        std::lock_guard<std::mutex> g(g_mu);
        g_igmp.clear();
    }
    void TearDown() override
    {
        for (uint32_t ltl = FIRST; ltl < FIRST + 4; ltl++)
            qk_l2lisp_detach_notify(ltl);
        qk_dp_unregister_notification(QK_NOTIFY_VXLAN_IGMP, on_igmp);
        delete scope;
    }

    // A configured interface as operation 626 leaves it, then its address:
    // it becomes active.
    static void activate(uint32_t ltl)
    {
        auto *r = static_cast<qk_l2lisp_xface_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_l2lisp_xface_t)));
        ASSERT_NE(r, nullptr);
        memset(r, 0, sizeof *r);
        r->ltl = ltl;
        r->state = 1;
        qk_write_lock(&qk_l2lisp_xface_lock);
        r->next = qk_l2lisp_xfaces;
        if (r->next)
            r->next->prev = r;
        qk_l2lisp_xfaces = r;
        qk_write_unlock(&qk_l2lisp_xface_lock);
        qk_l2lisp_xface_ip_t req = {ip_of(ltl), 0, {}};
        ASSERT_EQ(qk_l2lisp_set_xface_ip(ltl, &req), 1u);
    }
    static uint32_t segment(uint32_t swbd, uint32_t group = 0)
    {
        if (qk_swbd_to_hwbd(swbd) == 0) {
            qk_bd_info info{};
            info.vdc = 1;
            info.swbd = swbd;
            info.seg_id = swbd;
            info.bd_type = QK_BD_TYPE_SEGMENT;
            info.vxlan_mode = 1;
            info.group = group;
            EXPECT_EQ(qk_create_bd(0, &info), 0u);
        }
        return qk_swbd_to_hwbd(swbd);
    }
    static uint32_t vlan_bd()
    {
        if (qk_vlan_to_hwbd(VLAN) == 0) {
            qk_bd_info info{};
            info.vdc = 1;
            info.vlan = VLAN;
            info.swbd = VLAN;
            EXPECT_EQ(qk_create_bd(0, &info), 0u);
        }
        return qk_vlan_to_hwbd(VLAN);
    }
    static std::vector<qk_lisp_igmp_req> igmp()
    {
        std::lock_guard<std::mutex> g(g_mu);
        return g_igmp;
    }
};
hsw_test_host VtepServices::host;

// A flooded frame's MTU is that of the first forwarding uplink in the
// transport VLAN's flood list, kept for 30 s: an MTU changed behind the
// cache's back shows only when it expires, one that goes through the cache
// refresh (an uplink's) at once, a virtual port's never. With no uplink the
// flood list's size decides: several members give the virtual MTU, one
// alone no MTU, and the frame is then asked 0.
TEST_F(VtepServices, a_flooded_frames_mtu_is_the_first_uplinks_kept_for_30_seconds)
{
    const uint32_t hwbd = vlan_bd();
    ASSERT_NE(hwbd, 0u);
    if (!qk_get_ltl_port_entry_valid(UPLINK)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(UPLINK, &type), 0u);
    }
    qk_port_entry_t *up = qk_get_ltl_port_entry_valid(UPLINK);
    uint32_t access = 0, vlan = VLAN, member = UPLINK;
    ASSERT_EQ(qk_set_port_mode(UPLINK, &access), 0u);
    ASSERT_EQ(qk_set_port_native_vlan(UPLINK, &vlan), 0u);
    qk_cbl_req_t fwd{(uint16_t)VLAN, 1, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(UPLINK, &fwd), 0u);
    const uint32_t mtu0 = qk_port_ld(up->mtu);
    const auto state0 = qk_port_ld(up->port_state);
    qk_port_st(up->mtu, 1500u);
    qk_port_st(up->port_state, QK_PORT_STATE_UP);
    uint32_t vtep = FIRST;
    ASSERT_EQ(qk_add_bd_port(hwbd, &vtep), 0u);
    ASSERT_EQ(qk_add_bd_port(hwbd, &member), 0u);
    ASSERT_NO_FATAL_FAILURE(activate(FIRST));
    ASSERT_EQ(l2lisp_num_act_xfaces, 1u);

    hsw_clock_set_virtual(hsw_clock_now_us());
    hsw_clock_advance(100u * 1000000);  // an uptime of 0 would mean "never computed"
    auto ctx = std::make_unique<qk_packet_context>();
    ctx->encap_ltl = FIRST;
    ctx->lisp.outer_vlan = VLAN;
    const uint32_t flood = QK_LTL_FIRST_BD_FLOOD + hwbd;
    qk_l2lisp_act_xfaces[0].mtu_time = 0;  // never computed
    EXPECT_EQ(qk_l2lisp_getmtu(ctx.get(), flood), 1500u);
    qk_port_st(up->mtu, 9000u);  // not through the refresh
    hsw_clock_advance(29u * 1000000);
    EXPECT_EQ(qk_l2lisp_getmtu(ctx.get(), flood), 1500u) << "cached for 30 s";
    hsw_clock_advance(1u * 1000000);
    EXPECT_EQ(qk_l2lisp_getmtu(ctx.get(), flood), 9000u) << "recomputed after 30 s";
    EXPECT_EQ(qk_l2lisp_getmtu(ctx.get(), UPLINK), 9000u) << "a unicast destination: its own MTU";

    qk_port_st(up->mtu, 1600u);
    ASSERT_EQ(qk_set_port_cbl_state(FIRST + 1, &fwd), 0u);
    qk_l2lisp_mtu_update_cache(FIRST + 1);  // a virtual port, forwarding too: no refresh
    EXPECT_EQ(qk_l2lisp_getmtu(ctx.get(), flood), 9000u);
    qk_l2lisp_mtu_update_cache(UPLINK);  // the uplink: at once
    EXPECT_EQ(qk_l2lisp_getmtu(ctx.get(), flood), 1600u);

    // No uplink: two members give the virtual MTU, one alone none.
    qk_remove_bd_port(hwbd, &member);
    uint32_t other = FIRST + 1;
    ASSERT_EQ(qk_add_bd_port(hwbd, &other), 0u);
    EXPECT_EQ(qk_l2lisp_calcfloodmtu(0), QK_VXLAN_VIRTUAL_MTU);
    qk_remove_bd_port(hwbd, &other);
    EXPECT_EQ(qk_l2lisp_calcfloodmtu(0), QK_VXLAN_NO_MTU);
    hsw_clock_advance(30u * 1000000);
    EXPECT_EQ(qk_l2lisp_getmtu(ctx.get(), flood), 0u) << "no MTU for a flood";
    hsw_clock_set_real();

    qk_remove_bd_port(hwbd, &vtep);
    qk_port_st(up->mtu, mtu0);
    qk_port_st(up->port_state, state0);
}

// The list function of stages 20 and 25 accounts a context once by its
// kind: an encapsulation counts unicast or, replicated or to a multicast
// outer MAC, multicast, on the VM, the interface and the interface's record
// of the domain, and the VM port entry of the source LTL; a flood copy is
// not counted. A decapsulation counts on the destination port always, on
// the interface and its record of the segment unless a flood copy.
TEST_F(VtepServices, the_list_stage_accounts_a_context_once_by_its_kind)
{
    const uint32_t hwbd = segment(7401);
    ASSERT_NE(hwbd, 0u);
    ASSERT_NO_FATAL_FAILURE(activate(FIRST));
    const uint32_t VM = FIRST + 1, SRC = FIRST + 2;
    struct counts {
        uint32_t vm_u, vm_m, if_u, if_m, bd_u, bd_m, dst_d, if_d, bd_d;
        uint64_t src_encap, src_bcast, vtep_decap_bytes;
        bool operator==(const counts &) const = default;
    };
    auto read = [&]() {
        qk_l2lisp_stats_t vm{}, in{}, bd{};
        uint32_t b = hwbd;
        EXPECT_EQ(qk_l2lisp_get_port_stats(VM, &vm), 0u);
        EXPECT_EQ(qk_l2lisp_get_port_stats(FIRST, &in), 0u);
        EXPECT_EQ(qk_l2lisp_get_port_bd_stats(FIRST, &b, &bd), 0u);
        const qk_port_entry_t *s = qk_get_ltl_port_entry_valid(SRC);
        const qk_port_entry_t *v = qk_get_ltl_port_entry_valid(FIRST);
        return counts{vm.encap_ucast, vm.encap_mcast, in.encap_ucast, in.encap_mcast, bd.encap_ucast,
                      bd.encap_mcast, vm.decap_ucast, in.decap_ucast, bd.decap_ucast,
                      s->vxlan.encap_pkts, s->vxlan.encap_bcast_pkts, v->vxlan.decap_bytes};
    };
    struct row {
        const char *what;
        uint32_t lisp_flags, ctx_flags;
        bool outer_mcast;
        counts want;
    } rows[] = {
        {"unknown unicast to one VTEP", LISP_L2_UUCAST, 0, false, {3, 0, 3, 0, 3, 0, 0, 0, 0, 3, 0, 0}},
        {"replicated", LISP_L2_UUCAST | LISP_L2_REPLICATE, 0, false, {0, 3, 0, 3, 0, 3, 0, 0, 0, 3, 0, 0}},
        {"broadcast to the group", LISP_L2_BCAST, 0, true, {0, 3, 0, 3, 0, 3, 0, 0, 0, 3, 3, 0}},
        {"an encapsulated flood copy", LISP_L2_UUCAST, QK_PKT_FLAG_REPLICA, false, {}},
        {"decapsulated", LISP_L2_DECAPPED, 0, false, {0, 0, 0, 0, 0, 0, 3, 3, 3, 0, 0, 300 + 150}},
        {"a decapsulated flood copy", LISP_L2_DECAPPED, QK_PKT_FLAG_REPLICA, false, {0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 450}},
    };
    for (const row &r : rows) {
        qk_l2lisp_clear_port_stats_all(0);
        const counts before = read();
        auto ctx = std::make_unique<qk_packet_context>();
        ctx->src_ltl = SRC;
        ctx->act_src_ltl = VM;
        ctx->dest_ltl = VM;
        ctx->encap_ltl = FIRST;
        ctx->list_count = 3;
        ctx->list_bytes = 300;
        ctx->flags = r.ctx_flags;
        ctx->lisp.flags = r.lisp_flags;
        ctx->lisp.orig_bd = (uint16_t)hwbd;
        ctx->lisp.outer_bd = (uint16_t)hwbd;
        if (r.outer_mcast)
            memcpy(ctx->lisp.outer_dmac, "\x01\x00\x5e\x01\x01\x01", 6);
        EXPECT_EQ(qk_l2lisp_stats_list_stage(ctx.get()), 0u) << r.what;
        counts got = read();
        // The port entries' totals are not cleared by the operations.
        got.src_encap -= before.src_encap;
        got.src_bcast -= before.src_bcast;
        got.vtep_decap_bytes -= before.vtep_decap_bytes;
        EXPECT_TRUE(got == r.want) << r.what << ": vm " << got.vm_u << "/" << got.vm_m << " if " << got.if_u
                                   << "/" << got.if_m << " bd " << got.bd_u << "/" << got.bd_m << " decap "
                                   << got.dst_d << "/" << got.if_d << "/" << got.bd_d << " src " << got.src_encap
                                   << "/" << got.src_bcast << " vtep bytes " << got.vtep_decap_bytes;
    }
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// Operation 636 answers 2 for domain 0, 9300 and an LTL that is not an
// active interface; clearing one interface's counters clears its records of
// every domain too.
TEST_F(VtepServices, domain_counters_are_read_for_interfaces_and_cleared_with_them)
{
    const uint32_t hwbd = segment(7402);
    ASSERT_NE(hwbd, 0u);
    ASSERT_NO_FATAL_FAILURE(activate(FIRST));
    qk_l2lisp_stats_t s{};
    for (uint32_t bd : {0u, 9300u}) {
        uint32_t b = bd;
        EXPECT_EQ(qk_l2lisp_get_port_bd_stats(FIRST, &b, &s), 2u) << bd;
    }
    uint32_t b = hwbd;
    EXPECT_EQ(qk_l2lisp_get_port_bd_stats(FIRST + 1, &b, &s), 2u) << "not an interface";
    EXPECT_EQ(qk_l2lisp_get_port_bd_stats(FIRST, nullptr, &s), 2u);
    EXPECT_EQ(qk_l2lisp_get_port_stats(FIRST, nullptr), 2u);
    EXPECT_EQ(qk_l2lisp_get_port_stats(1048, &s), 4u);

    auto ctx = std::make_unique<qk_packet_context>();
    ctx->encap_ltl = FIRST;
    ctx->dest_ltl = FIRST + 1;
    ctx->list_count = 2;
    ctx->lisp.flags = LISP_L2_DECAPPED;
    ctx->lisp.outer_bd = (uint16_t)hwbd;
    qk_l2lisp_clear_port_stats_all(0);
    qk_l2lisp_stats_list_stage(ctx.get());
    ASSERT_EQ(qk_l2lisp_get_port_bd_stats(FIRST, &b, &s), 0u);
    EXPECT_EQ(s.decap_ucast, 2u);
    qk_l2lisp_clear_port_stats(FIRST + 1);  // another port: the interface's stay
    ASSERT_EQ(qk_l2lisp_get_port_bd_stats(FIRST, &b, &s), 0u);
    EXPECT_EQ(s.decap_ucast, 2u);
    qk_l2lisp_clear_port_stats(FIRST);
    ASSERT_EQ(qk_l2lisp_get_port_bd_stats(FIRST, &b, &s), 0u);
    EXPECT_EQ(s.decap_ucast, 0u) << "the interface's records of its domains are cleared with it";
    ASSERT_EQ(qk_l2lisp_get_port_stats(FIRST, &s), 0u);
    EXPECT_EQ(s.decap_ucast, 0u);
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// A join with no active interface sends nothing; on the multicast
// interface a join sends {0, group, interface IP} and a leave {1, ...}; a
// given interface address is used as it is.
TEST_F(VtepServices, joins_and_leaves_go_to_the_agent_from_the_multicast_interface)
{
    qk_lisp_igmp_operation(0, 0xef020202u, 0);
    EXPECT_TRUE(igmp().empty()) << "no VTEP interface";
    ASSERT_NO_FATAL_FAILURE(activate(FIRST + 1));
    ASSERT_NO_FATAL_FAILURE(activate(FIRST));
    qk_lisp_igmp_operation(0, 0xef020202u, 0);
    qk_lisp_igmp_operation(1, 0xef020202u, 0);
    qk_lisp_igmp_operation(1, 0xef030303u, 0x0a0a0a0au);
    auto got = igmp();
    ASSERT_EQ(got.size(), 3u);
    const uint32_t mcast = qk_l2lisp_act_xfaces[0].ip;
    EXPECT_EQ(mcast, ip_of(FIRST + 1)) << "the first active entry";
    EXPECT_EQ((std::vector<uint32_t>{got[0].operation, got[0].group, got[0].iface}),
              (std::vector<uint32_t>{0, 0xef020202u, mcast}));
    EXPECT_EQ((std::vector<uint32_t>{got[1].operation, got[1].group, got[1].iface}),
              (std::vector<uint32_t>{1, 0xef020202u, mcast}));
    EXPECT_EQ((std::vector<uint32_t>{got[2].operation, got[2].group, got[2].iface}),
              (std::vector<uint32_t>{1, 0xef030303u, 0x0a0a0a0au}));
}

// Operation 637 without an active interface answers 0 with the interface
// fields 0 and the MAC as given; with two, each VM MAC goes to the entry its
// hash picks, whose port MAC comes back. An ARP frame on VLAN 0 never
// matches a transport VLAN, one on an interface's VLAN does.
TEST_F(VtepServices, a_vm_is_encapsulated_by_the_interface_its_mac_hashes_to)
{
    qk_l2lisp_encap_info_t r{};
    const uint8_t vm[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    memcpy(r.mac, vm, 6);
    r.ltl = r.ip = r.netmask = r.gateway = 0xffffffffu;
    EXPECT_EQ(qk_l2lisp_get_encap_info(0, &r), 0u);
    EXPECT_EQ(r.ltl | r.ip | r.netmask | r.gateway, 0u);
    EXPECT_EQ(memcmp(r.mac, vm, 6), 0) << "the MAC unchanged";
    EXPECT_EQ(qk_l2lisp_get_encap_info(0, nullptr), 2u);

    ASSERT_NO_FATAL_FAILURE(activate(FIRST));
    ASSERT_NO_FATAL_FAILURE(activate(FIRST + 1));
    std::vector<uint32_t> seen;
    for (uint8_t last = 0; last < 16; last++) {
        qk_l2lisp_encap_info_t q{};
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, last};
        memcpy(q.mac, mac, 6);
        ASSERT_EQ(qk_l2lisp_get_encap_info(0, &q), 0u);
        uint8_t k[8] = {0, 0};
        memcpy(k + 2, mac, 6);
        uint64_t key;
        memcpy(&key, k, 8);
        const uint32_t want = qk_l2lisp_act_xfaces[qk_compute_hash_value(&key) % 2].ltl;
        EXPECT_EQ(q.ltl, want) << (int)last;
        EXPECT_EQ(q.ip, ip_of(want));
        EXPECT_EQ(q.mac[5], (uint8_t)want) << "the interface port's MAC";
        uint32_t ip = 0;
        EXPECT_EQ(qk_l2lisp_get_encap_xface_ip(want, &ip), 1u);
        EXPECT_EQ(ip, ip_of(want));
        seen.push_back(q.ltl);
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), FIRST), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), FIRST + 1), seen.end()) << "both interfaces carry VMs";
    uint32_t ip = 7;
    EXPECT_EQ(qk_l2lisp_get_encap_xface_ip(FIRST + 2, &ip), 0u);
    EXPECT_EQ(ip, 0u);

    auto ctx = std::make_unique<qk_packet_context>();
    ctx->vlan = 0;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(FIRST);
    qk_port_st(e->native_vlan, (uint16_t)0);  // even an interface port without its VLAN
    EXPECT_EQ(qk_l2lisp_match_arp(ctx.get()), 0u) << "VLAN 0";
    qk_port_st(e->native_vlan, (uint16_t)VLAN);
    ctx->vlan = VLAN;
    EXPECT_EQ(qk_l2lisp_match_arp(ctx.get()), 1u);
    ctx->vlan = VLAN + 1;
    EXPECT_EQ(qk_l2lisp_match_arp(ctx.get()), 0u);
}

// A snooped IGMP version 2 report or leave for a segment's group on the
// multicast interface's VLAN concerns a segment group; a version 3 report,
// another group or another VLAN does not.
TEST_F(VtepServices, an_igmp_v2_report_for_a_segment_group_on_the_multicast_vlan_is_recognised)
{
    const uint32_t hwbd = segment(7403, 0xef040404u);  // 239.4.4.4
    ASSERT_NE(hwbd, 0u);
    ASSERT_NO_FATAL_FAILURE(activate(FIRST));
    EXPECT_EQ(qk_l2lisp_is_l2lisp_group_ip(0xef040404u), 1u);
    EXPECT_EQ(qk_l2lisp_is_l2lisp_group_ip(0xef040405u), 0u);
    struct {
        uint8_t type;
        uint32_t group;
        uint16_t vlan;
        uint32_t want;
    } rows[] = {
        {0x16, 0xef040404u, VLAN, 1},     {0x17, 0xef040404u, VLAN, 1}, {0x22, 0xef040404u, VLAN, 0},
        {0x16, 0xef040405u, VLAN, 0},     {0x16, 0xef040404u, VLAN + 1, 0},
    };
    for (const auto &r : rows) {
        qk_packet_context *ctx = qk_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        ctx->pkt_list = qk_packet_own_list(ctx);
        std::vector<uint8_t> f(14 + 20 + 8 + 18, 0);
        const uint8_t da[6] = {0x01, 0x00, 0x5e, 0x04, 0x04, 0x04};
        memcpy(&f[0], da, 6);
        f[6] = 0x02;
        f[12] = 0x08;
        f[14] = 0x45;
        f[16] = 0;
        f[17] = 28;
        f[22] = 1;  // TTL
        f[23] = 2;  // IGMP
        f[26] = 10, f[29] = 9;
        f[30] = 0xef, f[31] = 4, f[32] = 4, f[33] = 4;
        f[34] = r.type;
        f[38] = (uint8_t)(r.group >> 24), f[39] = (uint8_t)(r.group >> 16), f[40] = (uint8_t)(r.group >> 8),
        f[41] = (uint8_t)r.group;
        vmk_PktHandle *p = nullptr;
        ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_pktlist_enqueue(ctx->pkt_list, p, nullptr);
        qk_packet_set_platform_pkt(ctx, p);
        memcpy(ctx->da, da, 6);
        ctx->vlan = r.vlan;
        EXPECT_EQ(qk_l2lisp_is_igmp_rep_for_l2lisp_group(ctx), r.want)
            << std::hex << (int)r.type << " " << r.group << " " << std::dec << r.vlan;
        qk_platform_pktlist_free(ctx->pkt_list);
        qk_free_packet(ctx);
    }
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// Pre-ARP asks ARP for a remote VTEP inside an interface's subnet itself,
// and for the interface's gateway when it lies outside.
TEST_F(VtepServices, pre_arp_resolves_a_vtep_in_the_subnet_and_the_gateway_outside_it)
{
    const uint32_t hwbd = vlan_bd();
    ASSERT_NE(hwbd, 0u);
    ASSERT_NO_FATAL_FAILURE(activate(FIRST));
    qk_l2lisp_act_xfaces[0].netmask = 0xffffff00u;
    qk_l2lisp_act_xfaces[0].gateway = 0x0ac90001u;  // 10.201.0.1
    auto known = [&](uint32_t ip) {
        qk_arp_entry_rec r{};
        r.ip = ip;
        return qk_arp_get_entry(hwbd, &r) == 0;
    };
    const uint32_t inside = 0x0ac90063u, outside = 0x0a4d0005u;  // 10.201.0.99, 10.77.0.5
    ASSERT_FALSE(known(inside));
    qk_vxlan_pre_arp(inside);
    EXPECT_TRUE(known(inside)) << "in the subnet: the VTEP itself";
    EXPECT_FALSE(known(0x0ac90001u));
    qk_vxlan_pre_arp(outside);
    EXPECT_TRUE(known(0x0ac90001u)) << "outside: the gateway";
    EXPECT_FALSE(known(outside));
    for (uint32_t ip : {inside, 0x0ac90001u}) {
        qk_arp_entry_rec r{};
        r.ip = ip;
        qk_arp_del_entry(hwbd, &r);
    }
}

}  // namespace
