// The VTEP interfaces and their active table in the loaded data path of the
// in-process test host: five configured vmknics (records of the interface
// list, newest first) on virtual ports, their addresses through operation
// 612, port state events; the VTEP list notification, the counter blocks
// and the multicast interface's moves; the remote VTEP list of a segment
// domain through its operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_table.h"
#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include <hsw/qk_cfg_dp.h>
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "switch/qk_datapath_enabled.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_time.h"
#include "test_host.h"
#include "vmk/vmk_lock.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint32_t VLAN = 110;
constexpr uint32_t FIRST = 60;  // LTLs 60..64

std::mutex g_mu;
std::vector<qk_vtep_list_learn_notif_t> g_lists;
std::vector<qk_lisp_igmp_req> g_igmp;

void on_list(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    qk_vtep_list_learn_notif_t n;
    memcpy(&n, p, sizeof n);
    g_lists.push_back(n);
}
void on_igmp(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    qk_lisp_igmp_req r;
    memcpy(&r, p, sizeof r);
    g_igmp.push_back(r);
}

uint32_t ip_of(uint32_t ltl)
{
    return 0x0ac80000u | ltl;  // 10.200.0.<ltl>
}

class Vtep : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        for (uint32_t ltl = FIRST; ltl < FIRST + 5; ltl++) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t mode = 0, vlan = VLAN, len = 6;
            uint8_t mac[6] = {0x02, 0, 0, 0xc8, 0, (uint8_t)ltl};
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            ASSERT_EQ(qk_set_port_mac_addr(ltl, mac, &len), 0u);
        }
        ASSERT_EQ(qk_dp_register_notification(QK_NOTIFY_VTEP_LIST, on_list, 0), 0);
        ASSERT_EQ(qk_dp_register_notification(QK_NOTIFY_VXLAN_IGMP, on_igmp, 0), 0);
        clear();
    }
    void TearDown() override
    {
        for (uint32_t ltl = FIRST; ltl < FIRST + 5; ltl++)
            qk_l2lisp_detach_notify(ltl);
        qk_dp_unregister_notification(QK_NOTIFY_VTEP_LIST, on_list);
        qk_dp_unregister_notification(QK_NOTIFY_VXLAN_IGMP, on_igmp);
        delete scope;
    }

    static void clear()
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_lists.clear();
        g_igmp.clear();
    }
    static std::vector<qk_vtep_list_learn_notif_t> lists()
    {
        std::lock_guard<std::mutex> g(g_mu);
        return g_lists;
    }
    // A configured interface as operation 626 leaves it: a record at the
    // head of the list, up, without its address.
    static void configure(uint32_t ltl)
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
    }
    static uint32_t give_ip(uint32_t ltl, uint32_t ip, uint8_t locked = 0)
    {
        qk_l2lisp_xface_ip_t req = {ip, locked, {}};
        return qk_l2lisp_set_xface_ip(ltl, &req);
    }
    // The active LTLs in table order.
    static std::vector<uint32_t> active()
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < l2lisp_num_act_xfaces; i++)
            out.push_back(qk_l2lisp_act_xfaces[i].ltl);
        return out;
    }
    static std::vector<uint32_t> listed(const qk_vtep_list_learn_notif_t &n)
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < n.count; i++) {
            EXPECT_EQ(n.vtep[i].ip, ip_of(n.vtep[i].ltl));
            out.push_back(n.vtep[i].ltl);
        }
        for (uint32_t i = n.count; i < QK_L2LISP_MAX_ACT_XFACES; i++)
            EXPECT_EQ(n.vtep[i].ltl | n.vtep[i].ip, 0u) << "pairs beyond the count are zero";
        return out;
    }
};
hsw_test_host Vtep::host;

// Four of five interfaces become active in the order their addresses
// arrive; the fifth waits. When one of the four goes down the fifth takes
// its index and the others keep theirs; an address given again changes
// nothing; a deletion without a replacement packs the table, and the index
// that fell off loses its counter block.
TEST_F(Vtep, the_fifth_interface_takes_the_index_a_shut_one_leaves_and_the_table_packs)
{
    for (uint32_t ltl = FIRST; ltl < FIRST + 5; ltl++)
        ASSERT_NO_FATAL_FAILURE(configure(ltl));
    for (uint32_t ltl = FIRST; ltl < FIRST + 5; ltl++)
        EXPECT_EQ(give_ip(ltl, ip_of(ltl)), 1u);
    EXPECT_EQ(active(), (std::vector<uint32_t>{60, 61, 62, 63}));
    ASSERT_EQ(lists().size(), 4u) << "one list per activation, none for the fifth";
    EXPECT_EQ(listed(lists().back()), (std::vector<uint32_t>{60, 61, 62, 63}));
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_NE(qk_l2lisp_perbd_xface_stats[i], nullptr) << i;

    clear();
    EXPECT_EQ(give_ip(61, ip_of(61)), 1u);
    EXPECT_TRUE(lists().empty()) << "the same address sends nothing";

    qk_l2lisp_port_state_handler(61, 2);
    EXPECT_EQ(active(), (std::vector<uint32_t>{60, 64, 62, 63}));
    ASSERT_EQ(lists().size(), 1u);
    EXPECT_EQ(listed(lists()[0]), (std::vector<uint32_t>{60, 64, 62, 63}));

    // No replacement left: index 1 goes, the later ones move down.
    clear();
    qk_l2lisp_port_state_handler(64, 2);
    EXPECT_EQ(active(), (std::vector<uint32_t>{60, 62, 63}));
    qk_dp_defer_barrier();
    EXPECT_NE(qk_l2lisp_perbd_xface_stats[2], nullptr);
    EXPECT_EQ(qk_l2lisp_perbd_xface_stats[3], nullptr) << "the block of the index that fell off";

    // An interface that comes up with its address is active again.
    qk_l2lisp_port_state_handler(61, 1);
    EXPECT_EQ(active(), (std::vector<uint32_t>{60, 62, 63, 61}));
    // An address of 0 deactivates; operation 612 for a port without an
    // entry answers 0.
    EXPECT_EQ(give_ip(62, 0), 1u);
    EXPECT_EQ(active(), (std::vector<uint32_t>{60, 63, 61}));
    EXPECT_EQ(give_ip(1047, ip_of(1)), 0u);
    EXPECT_EQ(give_ip(1048, ip_of(1)), 0u);
}

// Operations 613 and 614 walk and read the active table; 613 ends at the
// last index, 614 answers 3 with a zeroed record for a configured but
// inactive interface.
TEST_F(Vtep, operations_613_and_614_walk_the_active_table)
{
    uint32_t out = 0;
    EXPECT_EQ(qk_get_next_l2lisp_xface(0xFFFFFFFFu, &out), 3u);
    for (uint32_t ltl = FIRST; ltl < FIRST + 3; ltl++)
        ASSERT_NO_FATAL_FAILURE(configure(ltl));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    EXPECT_EQ(give_ip(61, ip_of(61)), 1u);
    EXPECT_EQ(qk_get_next_l2lisp_xface(0xFFFFFFFFu, &out), 0u);
    EXPECT_EQ(out, 60u);
    EXPECT_EQ(qk_get_next_l2lisp_xface(60, &out), 0u);
    EXPECT_EQ(out, 61u);
    EXPECT_EQ(qk_get_next_l2lisp_xface(61, &out), 3u);
    EXPECT_EQ(qk_get_next_l2lisp_xface(62, &out), 3u);
    uint8_t rec[28];
    memset(rec, 0xee, sizeof rec);
    EXPECT_EQ(qk_get_l2lisp_xface_info(62, rec), 3u);
    for (uint8_t b : rec)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(qk_get_l2lisp_xface_info(61, rec), 0u);
    uint32_t w[7];
    memcpy(w, rec, sizeof w);
    EXPECT_EQ(w[0], 61u);
    EXPECT_EQ(w[1], ip_of(61));
    EXPECT_EQ(qk_get_next_l2lisp_xface(0, nullptr), 2u);

    // The forwarding data by index: the port's VLAN and MAC with the
    // interface's address; past the count a zeroed record and -1.
    qk_vtep_fwd_info_t fi;
    ASSERT_EQ(qk_vxlan_get_vtep_fwd_info(1, &fi), 0);
    EXPECT_EQ(fi.vlan, VLAN);
    EXPECT_EQ(fi.ip, ip_of(61));
    EXPECT_EQ(fi.ltl, 61u);
    const uint8_t mac61[6] = {0x02, 0, 0, 0xc8, 0, 61};
    EXPECT_EQ(memcmp(fi.mac, mac61, 6), 0);
    memset(&fi, 0xee, sizeof fi);
    EXPECT_EQ(qk_vxlan_get_vtep_fwd_info(2, &fi), -1);
    EXPECT_EQ(fi.vlan | fi.ip | fi.ltl | fi.flood_mtu, 0u);
    // A port's MAC hashes to exactly one of count interfaces; none of 0.
    const qk_port_entry_t *e = qk_get_ltl_port_entry_valid(61);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qk_l2lisp_hash_to_xface(e, 0, 0), 0u);
    EXPECT_EQ(qk_l2lisp_hash_to_xface(e, 0, 1), 1u);
    uint32_t hits = 0;
    for (uint8_t i = 0; i < 4; i++)
        hits += qk_l2lisp_hash_to_xface(e, i, 4);
    EXPECT_EQ(hits, 1u);
}

// The multicast interface is entry 0: its deletion leaves every segment
// group on the old address and joins it on the new entry 0's.
TEST_F(Vtep, removing_index_0_moves_the_segment_groups_to_the_new_entry_0)
{
    qk_bd_info info{};
    info.vlan = 0;
    info.vdc = 1;
    info.swbd = 7300;
    info.seg_id = 7300;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.group = 0xef010101u;  // 239.1.1.1
    if (qk_swbd_to_hwbd(7300) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    uint32_t hwbd = qk_swbd_to_hwbd(7300);
    ASSERT_NE(hwbd, 0u);
    uint32_t ltl = 63;  // a port of the segment keeps its group joined
    ASSERT_EQ(qk_add_bd_port(hwbd, &ltl), 0u);
    ASSERT_NO_FATAL_FAILURE(configure(60));
    ASSERT_NO_FATAL_FAILURE(configure(61));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    EXPECT_EQ(give_ip(61, ip_of(61)), 1u);
    g_igmp.clear();
    qk_l2lisp_port_state_handler(60, 2);
    EXPECT_EQ(active(), (std::vector<uint32_t>{61}));
    std::vector<qk_lisp_igmp_req> got;
    {
        std::lock_guard<std::mutex> g(g_mu);
        got = g_igmp;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].operation, 1u);
    EXPECT_EQ(got[0].group, 0xef010101u);
    EXPECT_EQ(got[0].iface, ip_of(60));
    EXPECT_EQ(got[1].operation, 0u);
    EXPECT_EQ(got[1].iface, ip_of(61));
    EXPECT_EQ(qk_vxlan_igmp_joins_left(hwbd), 6u);
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// The segment encapsulation preparation of a unicast segment's frames: what
// is never encapsulated, a remote MAC without an active VTEP interface
// (reason 2) and with one whose next hop is not resolved yet (reason 3),
// floods that stay local while the segment has no remote VTEP.
TEST_F(Vtep, segment_frames_are_prepared_by_their_destination_and_the_vtep_interfaces)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7302;
    info.seg_id = 7302;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.vxlan_mode = 1;
    if (qk_swbd_to_hwbd(7302) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    uint32_t hwbd = qk_swbd_to_hwbd(7302);
    ASSERT_NE(hwbd, 0u);
    EXPECT_EQ(qk_vnseg_get_hwbd(0, 7302), hwbd);
    EXPECT_EQ(qk_vnseg_get_hwbd(5, 7302), 0u) << "a segment is looked up with VLAN 0";
    EXPECT_EQ(qk_vnseg_get_hwbd(4095, 0), 0u);
    const uint8_t remote[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x09};
    if (!qk_get_ltl_port_entry_valid(18)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(18, &type), 0u);
    }
    ASSERT_EQ(qk_l2_seg_update(hwbd, remote, 18, 0x0a000009, false), 0u);  // from the uplink, behind 10.0.0.9
    auto ctx = std::make_unique<qk_packet_context>();
    auto frame = [&](uint32_t src, const uint8_t *da, uint32_t flags) {
        *ctx = qk_packet_context{};
        ctx->src_ltl = src;
        ctx->bd = (uint16_t)hwbd;
        ctx->seg = 7302;
        memcpy(ctx->da, da, 6);
        const uint8_t sa[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
        memcpy(ctx->sa, sa, 6);
        ctx->lisp.flags = flags;
    };
    uint32_t decided = 9;
    frame(QK_VNSEG_SPAN_LTL, remote, 0);
    EXPECT_EQ(qk_vnsegment_encap_prep(ctx.get(), &decided), 3u);
    EXPECT_EQ(decided, 0u);
    frame(63, remote, LISP_L2_DECAPPED);
    EXPECT_EQ(qk_vnsegment_encap_prep(ctx.get(), &decided), 3u) << "decapsulated here";

    frame(63, remote, 0);
    EXPECT_EQ(qk_vnsegment_encap_prep(ctx.get(), &decided), 1u);
    EXPECT_EQ(ctx->lisp.drop_reason, 2u) << "no VTEP interface";
    EXPECT_TRUE(ctx->lisp.flags & LISP_L2_ENCAP_DROP);

    ASSERT_NO_FATAL_FAILURE(configure(60));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    frame(63, remote, 0);
    EXPECT_EQ(qk_vnsegment_encap_prep(ctx.get(), &decided), 1u);
    EXPECT_EQ(ctx->lisp.drop_reason, 3u) << "the remote VTEP is being resolved";
    EXPECT_EQ(ctx->lisp.outer_dip, 0x0a000009u);
    EXPECT_EQ(ctx->lisp.outer_sip, ip_of(60));
    EXPECT_EQ(ctx->lisp.outer_vlan, VLAN);
    EXPECT_EQ(ctx->encap_ltl, 60u);

    const uint8_t unknown[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x07};
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    for (const uint8_t *da : {unknown, bcast}) {
        frame(63, da, 0);
        decided = 0;
        EXPECT_EQ(qk_vnsegment_encap_prep(ctx.get(), &decided), 3u);
        EXPECT_EQ(decided, 1u);
        EXPECT_EQ(ctx->dest_ltl, 1048 + hwbd) << "the domain's own flood";
        EXPECT_EQ(ctx->lisp.flags & (LISP_L2_ENCAP_NEEDED | LISP_L2_REPLICATE), 0u);
    }
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// The remote VTEPs of a unicast segment: a batch of adds and removes (our
// own address skipped), the listing walk, a DSN raise and the stale sweep
// that keeps what was sent again and the entries of offline slots, and the
// refusals of bad requests.
TEST_F(Vtep, remote_vtep_lists_follow_batches_and_the_stale_sweep)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7301;
    info.seg_id = 7301;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.vxlan_mode = 1;
    if (qk_swbd_to_hwbd(7301) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    uint32_t hwbd = qk_swbd_to_hwbd(7301);
    ASSERT_NE(hwbd, 0u);
    ASSERT_NE(qk_vtep_bd_get_list(hwbd), nullptr);
    ASSERT_NO_FATAL_FAILURE(configure(60));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);

    auto batch = [&](std::vector<std::array<uint32_t, 4>> items) {
        std::vector<uint32_t> w = {7301, (uint32_t)items.size()};
        for (auto &i : items)
            w.insert(w.end(), i.begin(), i.end());
        uint32_t count = (uint32_t)(items.size() * 16);
        return qk_vtep_list_update_batched_entries(0, w.data(), &count);
    };
    auto walk = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> out;  // (ip, slot)
        qk_vtep_next_rec_t r{};
        while (qk_vtep_get_next(hwbd, &r) == 0)
            out.push_back({r.ip, r.slot});
        return out;
    };
    EXPECT_EQ(batch({{0x0a090001, 0, 3, 0}, {ip_of(60), 0, 5, 0}, {0x0a090002, 0, 4, 0}, {0x0a090003, 0, 6, 0},
                     {0x0a090003, 0, 6, 1}}),
              0u);
    EXPECT_EQ(walk(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x0a090002, 4}, {0x0a090001, 3}}))
        << "newest first, our own and the removed one absent";

    // A DSN raise makes both stale; 9.0.0.1 is sent again; the sweep with
    // slot 4 offline keeps 9.0.0.2 and removes nothing else.
    uint32_t ids[2] = {1, 7301}, count = 4;
    EXPECT_EQ(qk_increment_vtep_bd_dsn_batched(0, ids, &count), 0u);
    EXPECT_EQ(batch({{0x0a090001, 0, 3, 0}}), 0u);
    std::vector<uint8_t> stale(QK_VTEP_STALE_REQ_SIZE, 0);
    uint32_t w[3] = {0x2, 1, 7301};
    memcpy(stale.data(), w, sizeof w);
    stale[QK_VTEP_STALE_ALL_SLOTS] = 0;
    uint32_t bytes = QK_VTEP_STALE_SLOT_BYTES;
    memcpy(stale.data() + QK_VTEP_STALE_SLOTS, &bytes, 4);
    stale[QK_VTEP_STALE_SLOTS + 4 + 4 / 8] |= 0x80 >> (4 % 8);
    uint32_t len = QK_VTEP_STALE_REQ_SIZE;
    EXPECT_EQ(qk_remove_dirty_vteps(0, stale.data(), &len), 0u);
    EXPECT_EQ(walk().size(), 2u) << "slot 4 is offline";
    // All slots: the stale one goes. An 8-byte request removes nothing.
    stale[QK_VTEP_STALE_ALL_SLOTS] = 1;
    len = 8;
    EXPECT_EQ(qk_remove_dirty_vteps(0, stale.data(), &len), 0u);
    EXPECT_EQ(walk().size(), 2u);
    len = QK_VTEP_STALE_REQ_SIZE;
    EXPECT_EQ(qk_remove_dirty_vteps(0, stale.data(), &len), 0u);
    EXPECT_EQ(walk(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x0a090001, 3}}));

    // Operation 742 marks the entries dirty (reported by 733), a later add
    // clears the mark. A remote entry follows the BGP DSN: the remote sweep
    // keeps it until that is raised, and never takes the local one.
    auto flags_of = [&](uint32_t ip) {
        qk_vtep_next_rec_t r{};
        while (qk_vtep_get_next(hwbd, &r) == 0)
            if (r.ip == ip)
                return r.flags;
        return 0xffffffffu;
    };
    uint32_t cursor = 0;
    EXPECT_EQ(qk_vtep_list_set_dirty(QK_MAX_HWBDS, &cursor), 0u);
    EXPECT_EQ(cursor, 0u) << "the walk is complete";
    EXPECT_EQ(flags_of(0x0a090001), (uint32_t)QK_VTEP_FLAG_DIRTY);
    EXPECT_EQ(batch({{0x0a090001, QK_VTEP_FLAG_GW, 3, 0}, {0x0a090004, QK_VTEP_FLAG_REMOTE, 7, 0}}), 0u);
    EXPECT_EQ(flags_of(0x0a090001), 0u) << "the add clears the mark and keeps the old flags";
    w[0] = 0x1;
    memcpy(stale.data(), w, sizeof w);
    EXPECT_EQ(qk_remove_dirty_vteps(0, stale.data(), &len), 0u);
    EXPECT_EQ(walk().size(), 2u) << "the remote entry carries the current BGP DSN";
    count = 4;
    EXPECT_EQ(qk_increment_vtep_bd_bgp_dsn_batched(0, ids, &count), 0u);
    EXPECT_EQ(qk_remove_dirty_vteps(0, stale.data(), &len), 0u);
    EXPECT_EQ(walk(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x0a090001, 3}}));

    // Refusals: no payload, count 0, unknown software domain.
    uint32_t zero = 0;
    EXPECT_EQ(qk_vtep_list_update_batched_entries(0, nullptr, &count), 2u);
    EXPECT_EQ(qk_vtep_list_update_batched_entries(0, ids, &zero), 2u);
    EXPECT_EQ(qk_increment_vtep_bd_dsn_batched(0, ids, &zero), 2u);
    std::vector<uint32_t> unknown = {9999, 1, 0x0a090009, 0, 1, 0};
    count = 16;
    EXPECT_EQ(qk_vtep_list_update_batched_entries(0, unknown.data(), &count), 0u);
    EXPECT_EQ(walk().size(), 1u);
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// A domain that goes invalid between the removal's check and its lock: the
// removal answers 1 and still frees the list and detaches it. The test holds
// the domain's lock until the removal has logged its start, then invalidates
// the domain under it.
TEST_F(Vtep, a_removal_that_cannot_lock_its_domain_still_frees_the_list)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7303;
    info.seg_id = 7303;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.vxlan_mode = 1;
    if (qk_swbd_to_hwbd(7303) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    uint32_t hwbd = qk_swbd_to_hwbd(7303);
    ASSERT_NE(hwbd, 0u);
    qk_bd *b = qk_bd_ptr(hwbd);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(qk_vtep_bd_get_list(hwbd), nullptr);
    uint32_t used = qk_heap_get_bytes_used_internal(qk_datapath_heap);

    uint8_t flags = qk_debug_print_qkvxlan_pod;
    qk_debug_print_qkvxlan_pod = flags | QKDEBUG_DEBUG;
    qk_log_clear();
    auto started = [] {
        qk_log_entry_rec_t r{};
        r.cursor = ~0ull;
        while (qk_get_log_entry(0, &r) == 0)
            if (std::string(r.text).find("Deleting the vtep list entries") != std::string::npos)
                return true;
        return false;
    };
    qk_spin_lock(&b->ft_lock);
    uint32_t rc = 0;
    std::thread t([&] {
        hsw_module_scope s(host.qssnet_id());
        rc = qk_vtep_bd_in_exit(hwbd);
    });
    while (!started())
        std::this_thread::yield();
    __atomic_store_n(&b->valid, (uint8_t)0, __ATOMIC_RELEASE);
    qk_spin_unlock(&b->ft_lock);
    t.join();
    qk_debug_print_qkvxlan_pod = flags;

    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(b->vtep_list, nullptr) << "detached";
    EXPECT_LT(qk_heap_get_bytes_used_internal(qk_datapath_heap), used) << "freed";
    __atomic_store_n(&b->valid, (uint8_t)1, __ATOMIC_RELEASE);
    uint32_t destroy = 0;
    qk_destroy_hwbd(hwbd, &destroy);
}

// The decapsulation's middle function on a VXLAN context made here: the
// inner frame goes to the Layer2 and Flood stages of its domain with no
// header decoded, and through the ARP stage first when a service node uses
// the domain.
TEST_F(Vtep, a_decapsulated_frame_of_a_service_nodes_domain_goes_through_arp)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7304;
    info.seg_id = 7304;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.vxlan_mode = 1;
    if (qk_swbd_to_hwbd(7304) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t hwbd = qk_swbd_to_hwbd(7304);
    ASSERT_NE(hwbd, 0u);
    ASSERT_LT(hwbd, QK_VNS_SDP_MAX_BD);
    const uint8_t inner_da[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01}, inner_sa[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x09};
    for (uint16_t nodes : {0, 1}) {
        qk_vns_sdp_vsnbd_refcount[hwbd] = nodes;
        qk_packet_context *ctx = qk_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        ctx->pkt_list = qk_packet_own_list(ctx);
        // Outer Ethernet, IPv4, UDP and VXLAN, then a 60-byte inner frame.
        std::vector<uint8_t> f(50 + 60, 0);
        f[12] = 0x08;
        f[14] = 0x45;
        f[23] = 17;
        memcpy(&f[50], inner_da, 6);
        memcpy(&f[56], inner_sa, 6);
        f[62] = 0x08;
        f[64] = 0x45;
        vmk_PktHandle *p = nullptr;
        ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_pktlist_enqueue(ctx->pkt_list, p, nullptr);
        qk_packet_set_platform_pkt(ctx, p);
        // As the outer headers' decode left them.
        ctx->l4_offset = 34;
        ctx->l2_valid = 1;
        ctx->l3_type = QK_L3_IPV4;
        ctx->l4_type = 1;
        ctx->lisp.flags = LISP_L2_DECAP | LISP_DECAP_STARTED;
        ctx->lisp.outer_bd = (uint16_t)hwbd;
        ctx->encap_ltl = 60;
        memcpy(ctx->encap_dst_mac, inner_da, 6);
        memcpy(ctx->encap_src_mac, inner_sa, 6);
        ctx->stage_mask = 0;
        qk_ctx_list list;
        qk_ctx_list_init(&list);
        EXPECT_EQ(qk_lisp_decap_list_stage(ctx, &list), 0u);
        ASSERT_EQ(list.head, ctx) << nodes;
        EXPECT_EQ(qk_platform_packet_length(ctx->platform_pkt), 60u);
        EXPECT_EQ(ctx->bd, hwbd);
        EXPECT_EQ(ctx->src_ltl, 60u);
        EXPECT_EQ(ctx->lisp.flags & (LISP_L2_DECAPPED | LISP_L2_DECAP | LISP_DECAP_STARTED), LISP_L2_DECAPPED);
        uint64_t want = 1ull << QK_STAGE_LAYER2 | 1ull << QK_STAGE_FLOOD;
        if (nodes)
            want |= 1ull << QK_STAGE_ARP;
        EXPECT_EQ(ctx->stage_mask, want) << nodes;
        EXPECT_EQ(ctx->parsed_mask, 0u);
        EXPECT_EQ(ctx->match_mask, (uint32_t)QK_HF_ETHERTYPE) << "the EtherType stays asked for";
        EXPECT_EQ(ctx->l2_valid | ctx->l3_type | ctx->l4_type, 0) << "no header decoded yet";
        qk_platform_pktlist_free(ctx->pkt_list);
        qk_free_packet(ctx);
    }
    // A frame for the gateway's VLAN side whose VLAN has no domain: the
    // context is freed and the gateway's refusal answered.
    {
        qk_packet_context *ctx = qk_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        ctx->pkt_list = qk_packet_own_list(ctx);
        std::vector<uint8_t> f(50 + 60, 0);
        f[12] = 0x08;
        f[14] = 0x45;
        f[62] = 0x08;
        vmk_PktHandle *p = nullptr;
        ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_pktlist_enqueue(ctx->pkt_list, p, nullptr);
        qk_packet_set_platform_pkt(ctx, p);
        ctx->l4_offset = 34;
        ctx->lisp.flags = LISP_L2_DECAP | LISP_DECAP_STARTED | 0x8000;  // bridged to a VLAN
        ctx->lisp.outer_bd = (uint16_t)hwbd;
        ctx->lisp.outer_vlan = 4093;
        ASSERT_EQ(qk_get_vlan_hwbd(4093), 0u);
        qk_ctx_list list;
        qk_ctx_list_init(&list);
        EXPECT_EQ(qk_lisp_decap_list_stage(ctx, &list), 1u);
        EXPECT_EQ(list.head, nullptr);
    }
    qk_vns_sdp_vsnbd_refcount[hwbd] = 0;
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// The repeated joins of a segment's group on the virtual clock: after a
// start, one every second tick from the third, six in all (ticks 3, 5, 7, 9,
// 11 and 13), the domain then off the join list; a second start within them
// does not restart the count.
TEST_F(Vtep, a_started_segment_sends_six_joins_every_second_tick)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7305;
    info.seg_id = 7305;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.vxlan_mode = 1;
    if (qk_swbd_to_hwbd(7305) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t hwbd = qk_swbd_to_hwbd(7305);
    ASSERT_NE(hwbd, 0u);
    hsw_clock_set_virtual(0);
    qk_lisp_igmp_join_start(hwbd);
    EXPECT_EQ(qk_vxlan_igmp_joins_left(hwbd), 6u);
    std::vector<uint32_t> left;
    for (int tick = 1; tick <= 14; tick++) {
        hsw_clock_advance(1000000);
        while (__atomic_load_n(&qk_vxlan_igmp_join_passes, __ATOMIC_ACQUIRE) != 0)
            std::this_thread::yield();
        left.push_back(qk_vxlan_igmp_joins_left(hwbd));
        if (tick == 4)
            qk_lisp_igmp_join_start(hwbd);  // within the six: changes nothing
    }
    hsw_clock_set_real();
    EXPECT_EQ(left, (std::vector<uint32_t>{6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0}));
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// A decapsulation drop counts its reason's bit on the VTEP interface and on
// its record of the domain; each read (operations 615 and 636) returns the
// bits and clears them, the counts staying.
TEST_F(Vtep, a_read_of_the_drop_bits_clears_them)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7306;
    info.seg_id = 7306;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.vxlan_mode = 1;
    if (qk_swbd_to_hwbd(7306) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    uint32_t hwbd = qk_swbd_to_hwbd(7306);
    ASSERT_NE(hwbd, 0u);
    ASSERT_NO_FATAL_FAILURE(configure(60));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    qk_l2lisp_clear_port_stats_all(0);
    auto ctx = std::make_unique<qk_packet_context>();
    ctx->encap_ltl = 60;
    ctx->list_count = 2;
    ctx->lisp.flags = LISP_L2_DECAP_DROP;
    ctx->lisp.drop_reason = 3;
    ctx->lisp.outer_bd = (uint16_t)hwbd;
    qk_l2lisp_stats_list_stage(ctx.get());
    struct {
        const char *what;
        std::function<uint32_t(qk_l2lisp_stats_t *)> read;
    } reads[] = {
        {"the interface (615)", [](qk_l2lisp_stats_t *s) { return qk_l2lisp_get_port_stats(60, s); }},
        {"its domain (636)", [&](qk_l2lisp_stats_t *s) { return qk_l2lisp_get_port_bd_stats(60, &hwbd, s); }},
    };
    for (auto &r : reads) {
        qk_l2lisp_stats_t s{};
        ASSERT_EQ(r.read(&s), 0u) << r.what;
        EXPECT_EQ(s.drops, 2u) << r.what;
        EXPECT_EQ(s.drop_reasons, 1u << 3) << r.what;
        ASSERT_EQ(r.read(&s), 0u) << r.what;
        EXPECT_EQ(s.drops, 2u) << r.what;
        EXPECT_EQ(s.drop_reasons, 0u) << r.what << ": cleared by the first read";
    }
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// A VXLAN frame as the uplink delivers it to a VTEP interface: outer
// Ethernet, IPv4 (flags word frag), UDP to dport, VXLAN of segment seg, an
// inner Ethernet header and, for an IPv4 inner frame, its IPv4 header with
// the protocol, destination and (UDP) destination port.
struct vx_frame {
    const uint8_t *odmac;
    uint32_t osip, odip;
    uint8_t proto = 17;
    uint16_t frag = 0, dport = 4789;
    uint32_t seg;
    const uint8_t *ida, *isa;
    uint8_t iproto = 17;
    uint32_t idst = 0x0a000002;
    uint16_t iport = 53;
    std::vector<uint8_t> at22{};  // written from inner byte 22 on
};
std::vector<uint8_t> vx_bytes(const vx_frame &v)
{
    std::vector<uint8_t> f(std::max<size_t>(50 + 14 + 20 + 8, 50 + 22 + v.at22.size()), 0);
    auto be16 = [&](size_t at, uint32_t x) {
        f[at] = (uint8_t)(x >> 8);
        f[at + 1] = (uint8_t)x;
    };
    auto be32 = [&](size_t at, uint32_t x) {
        be16(at, x >> 16);
        be16(at + 2, x);
    };
    const uint8_t osa[6] = {0x00, 0x1b, 0x21, 0x0a, 0x00, 0x09};
    memcpy(&f[0], v.odmac, 6);
    memcpy(&f[6], osa, 6);
    be16(12, 0x0800);
    f[14] = 0x45;
    be16(16, (uint32_t)(f.size() - 14));
    be16(20, v.frag);
    f[22] = 64;
    f[23] = v.proto;
    be32(26, v.osip);
    be32(30, v.odip);
    be16(34, 0xc000);
    be16(36, v.dport);
    be16(38, (uint32_t)(f.size() - 34));
    f[42] = 0x08;
    be32(46, v.seg << 8);
    memcpy(&f[50], v.ida, 6);
    memcpy(&f[56], v.isa, 6);
    be16(62, 0x0800);
    f[64] = 0x45;
    f[73] = v.iproto;
    be32(80, v.idst);
    be16(86, v.iport);
    std::copy(v.at22.begin(), v.at22.end(), f.begin() + 72);
    return f;
}

// The decapsulation's checks on real frames to VTEP interface 60 (the
// multicast one) or 61: what it accepts, each refusal with its reason,
// the frames it leaves to the interface (result 3); the inner source MAC
// learned behind the sending VTEP; a multi-MAC clean frame handed to the
// move cache (a second copy is the same request), any other multicast-
// source frame delivered.
TEST_F(Vtep, the_decapsulation_checks_learns_and_takes_clean_frames)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7308;
    info.seg_id = 7308;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    if (qk_swbd_to_hwbd(7308) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t hwbd = qk_swbd_to_hwbd(7308);
    ASSERT_NE(hwbd, 0u);
    const uint32_t group = 0xef010203;  // 239.1.2.3
    __atomic_store_n(&qk_bd_valid_below_max(hwbd)->group, group, __ATOMIC_RELAXED);
    if (!qk_get_ltl_port_entry_valid(18)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(18, &type), 0u);
    }
    ASSERT_NO_FATAL_FAILURE(configure(60));
    ASSERT_NO_FATAL_FAILURE(configure(61));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    EXPECT_EQ(give_ip(61, ip_of(61)), 1u);
    ASSERT_TRUE(qk_l2lisp_is_mcast_xface(60));

    const uint8_t vtep_mac[6] = {0x02, 0, 0, 0xc8, 0, 60}, vtep2_mac[6] = {0x02, 0, 0, 0xc8, 0, 61};
    const uint8_t gmac[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}, omac[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x04};
    const uint8_t ida[6] = {0x00, 0x50, 0x56, 0x0a, 0x08, 0x01}, isa[6] = {0x00, 0x50, 0x56, 0x0a, 0x08, 0x09};
    const uint8_t clean_da[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e}, msa[6] = {0x03, 0x50, 0x56, 0x0a, 0x08, 0x09};
    const uint32_t peer = 0x0a000009;
    auto run = [&](uint32_t src, uint32_t dest, const vx_frame &v, qk_packet_context **out) {
        std::vector<uint8_t> f = vx_bytes(v);
        qk_packet_context *ctx = qk_alloc_packet_context();
        EXPECT_NE(ctx, nullptr);
        ctx->pkt_list = qk_packet_own_list(ctx);
        vmk_PktHandle *p = nullptr;
        EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_pktlist_enqueue(ctx->pkt_list, p, nullptr);
        qk_packet_set_platform_pkt(ctx, p);
        qk_packet_parse_header(ctx, QK_HF_L2);
        memcpy(ctx->da, f.data(), 6);  // as the pre-parse leaves them
        memcpy(ctx->sa, f.data() + 6, 6);
        ctx->src_ltl = src;
        ctx->dest_ltl = dest;
        uint32_t r = qk_vnsegment_decap_prep(ctx);
        *out = ctx;
        return r;
    };
    auto done = [](qk_packet_context *ctx) {
        qk_platform_pktlist_free(ctx->pkt_list);
        qk_free_packet(ctx);
    };
    struct row {
        const char *what;
        uint32_t src, dest;
        vx_frame v;
        uint32_t result, reason;
    } rows[] = {
        {"unicast to our VTEP", 18, 61, {vtep2_mac, peer, ip_of(61), 17, 0, 4789, 7308, ida, isa}, 0, 0},
        {"from the SPAN port", 3, 61, {vtep2_mac, peer, ip_of(61), 17, 0, 4789, 7308, ida, isa}, 3, 0},
        {"not UDP", 18, 61, {vtep2_mac, peer, ip_of(61), 1, 0, 4789, 7308, ida, isa}, 3, 0},
        {"another UDP port", 18, 61, {vtep2_mac, peer, ip_of(61), 17, 0, 4790, 7308, ida, isa}, 3, 0},
        {"more fragments", 18, 61, {vtep2_mac, peer, ip_of(61), 17, 0x2000, 4789, 7308, ida, isa}, 1, 6},
        // A later fragment carries no UDP header: not VXLAN for the interface.
        {"a fragment offset", 18, 61, {vtep2_mac, peer, ip_of(61), 17, 0x0010, 4789, 7308, ida, isa}, 3, 0},
        {"another host's VTEP", 18, 61, {vtep2_mac, peer, ip_of(62), 17, 0, 4789, 7308, ida, isa}, 1, 8},
        {"an interface without address", 18, 62, {vtep2_mac, peer, ip_of(61), 17, 0, 4789, 7308, ida, isa}, 1, 6},
        {"an unknown segment", 18, 61, {vtep2_mac, peer, ip_of(61), 17, 0, 4789, 7309, ida, isa}, 1, 9},
        {"our own VTEP as source", 18, 61, {vtep2_mac, ip_of(60), ip_of(61), 17, 0, 4789, 7308, ida, isa}, 1, 7},
        {"the group on the multicast interface", 18, 60, {gmac, peer, group, 17, 0, 4789, 7308, ida, isa}, 0, 0},
        {"the group on the second interface", 18, 61, {gmac, peer, group, 17, 0, 4789, 7308, ida, isa}, 1, 11},
        {"another group", 18, 60, {omac, peer, group + 1, 17, 0, 4789, 7308, ida, isa}, 1, 10},
        {"a multicast source, not clean", 18, 61, {vtep_mac, peer, ip_of(61), 17, 0, 4789, 7308, ida, msa}, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        qk_packet_context *ctx = nullptr;
        EXPECT_EQ(run(r.src, r.dest, r.v, &ctx), r.result);
        if (r.result == 1) {
            EXPECT_EQ(ctx->lisp.drop_reason, r.reason);
            EXPECT_TRUE(ctx->lisp.flags & LISP_L2_DECAP_DROP);
        } else if (r.result == 0) {
            EXPECT_EQ(ctx->lisp.flags & 0x46u, 0x46u);
            EXPECT_EQ(ctx->lisp.outer_bd, hwbd);
            EXPECT_EQ(ctx->encap_ltl, r.dest);
            EXPECT_TRUE(ctx->list_stage_mask & (1ull << QK_STAGE_VXLAN_DECAP));
            EXPECT_EQ(ctx->lisp.learned_vtep_ip, r.v.isa == isa ? peer : 0u);
        } else {
            EXPECT_FALSE(ctx->lisp.flags & (LISP_L2_DECAP_DROP | LISP_L2_DECAP));
        }
        done(ctx);
    }
    bridge_rtview v{};
    ASSERT_TRUE(bridge_rtnode_lookup(&ft, isa, hwbd, &v));
    EXPECT_EQ(v.ltl, 18u);
    EXPECT_EQ(v.ip, peer) << "learned behind the sending VTEP";

    // The clean frame: flags 1, module 5, two VTEPs (little-endian words,
    // the addresses in network order) from inner byte 22.
    vx_frame c{vtep2_mac, peer, ip_of(61), 17, 0, 4789, 7308, clean_da, msa};
    c.at22 = {1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 21, 10, 0, 0, 22};
    for (int copy = 0; copy < 2; copy++) {
        qk_packet_context *ctx = nullptr;
        EXPECT_EQ(run(18, 61, c, &ctx), 1u) << "consumed";
        EXPECT_FALSE(ctx->lisp.flags & LISP_L2_DECAP_DROP);
        done(ctx);
    }
    int requests = 0;
    vmk_SpinlockReadLock(multi_mac_vmotion_cache.lock);
    for (qk_multi_mac_vmotion_cache_node *n = multi_mac_vmotion_cache.heads[hwbd]; n; n = n->next)
        if (n->module == 5) {
            requests++;
            EXPECT_EQ(n->num_vteps, 2u);
            EXPECT_EQ(memcmp(&n->vteps[0], &c.at22[12], 8), 0) << "both addresses as the frame has them";
        }
    vmk_SpinlockReadUnlock(multi_mac_vmotion_cache.lock);
    EXPECT_EQ(requests, 1) << "one request for both copies";
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// The loop-detection exemption of the local port that owns a frame's inner
// source MAC, class by class, on real frames from the uplink: VRRP/CARP,
// HSRP and the appliance by their fixed fields, the custom rule by each of
// its conditions (0 = any), nothing without a class, from a port that is
// no uplink or for a MAC that no virtual port owns.
TEST_F(Vtep, the_loop_detection_exemption_follows_the_owning_ports_classes)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7310;
    info.seg_id = 7310;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    if (qk_swbd_to_hwbd(7310) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t hwbd = qk_swbd_to_hwbd(7310);
    ASSERT_NE(hwbd, 0u);
    const uint8_t vtep_mac[6] = {0x02, 0, 0, 0xc8, 0, 61}, any[6] = {0x00, 0x50, 0x56, 0x0a, 0x09, 0x01};
    const uint8_t vrrp[6] = {0x00, 0x00, 0x5e, 0x00, 0x01, 0x07}, hsrp[6] = {0x00, 0x00, 0x0c, 0x07, 0xac, 0x01};
    const uint8_t zirn[6] = {0x00, 0x0b, 0xfc, 0xfe, 0x1b, 0x01}, lo[6] = {0x00, 0x50, 0x56, 0x0a, 0x09, 0x00};
    const uint8_t hi[6] = {0x00, 0x50, 0x56, 0x0a, 0x09, 0x05}, above[6] = {0x00, 0x50, 0x56, 0x0a, 0x09, 0x06};
    const uint8_t nobody[6] = {0x00, 0x50, 0x56, 0x0a, 0x09, 0x77};
    for (const uint8_t *m : {any, vrrp, hsrp, zirn, above})
        ASSERT_EQ(qk_l2_seg_update(hwbd, m, 62, 0, false), 0u);
    struct row {
        const char *what;
        uint32_t flags;
        uint16_t proto, port;
        uint32_t dest;
        bool range;
        uint32_t src;
        const uint8_t *isa;
        uint8_t iproto;
        uint32_t idst;
        uint16_t iport;
        uint32_t want;
    } rows[] = {
        {"VRRP", 0x02, 0, 0, 0, false, 18, vrrp, 112, 0xe0000012, 0, 1},
        {"CARP", 0x04, 0, 0, 0, false, 1040, vrrp, 112, 0xe0000012, 0, 1},
        {"VRRP to another group", 0x02, 0, 0, 0, false, 18, vrrp, 112, 0xe0000013, 0, 0},
        {"VRRP from another MAC", 0x02, 0, 0, 0, false, 18, any, 112, 0xe0000012, 0, 0},
        {"HSRP", 0x08, 0, 0, 0, false, 18, hsrp, 17, 0xe0000002, 1985, 1},
        {"HSRP to another port", 0x08, 0, 0, 0, false, 18, hsrp, 17, 0xe0000002, 1986, 0},
        {"the appliance", 0x10, 0, 0, 0, false, 18, zirn, 6, 0x0a000001, 80, 1},
        {"the appliance class, another MAC", 0x10, 0, 0, 0, false, 18, any, 6, 0x0a000001, 80, 0},
        {"a custom rule of no condition", 0x01, 0, 0, 0, false, 18, any, 1, 0x0a000001, 0, 1},
        {"custom: the protocol", 0x01, 17, 0, 0, false, 18, any, 17, 0x0a000001, 53, 1},
        {"custom: another protocol", 0x01, 6, 0, 0, false, 18, any, 17, 0x0a000001, 53, 0},
        {"custom: the destination", 0x01, 0, 0, 0x0a000001, false, 18, any, 17, 0x0a000001, 53, 1},
        {"custom: another destination", 0x01, 0, 0, 0x0a000002, false, 18, any, 17, 0x0a000001, 53, 0},
        {"custom: the port", 0x01, 0, 53, 0, false, 18, any, 17, 0x0a000001, 53, 1},
        {"custom: another port", 0x01, 0, 54, 0, false, 18, any, 17, 0x0a000001, 53, 0},
        {"custom: a port but not UDP or TCP", 0x01, 0, 53, 0, false, 18, any, 1, 0x0a000001, 53, 0},
        {"custom: in the MAC range", 0x01, 0, 0, 0, true, 18, any, 17, 0x0a000001, 53, 1},
        {"custom: above the MAC range", 0x01, 0, 0, 0, true, 18, above, 17, 0x0a000001, 53, 0},
        {"no class", 0x00, 0, 0, 0, false, 18, vrrp, 112, 0xe0000012, 0, 0},
        {"not from an uplink", 0x02, 0, 0, 0, false, 60, vrrp, 112, 0xe0000012, 0, 0},
        {"a MAC of no virtual port", 0x01, 0, 0, 0, false, 18, nobody, 17, 0x0a000001, 53, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        qk_dis_loop_cfg cfg{};
        cfg.flags = r.flags;
        cfg.ip_proto = r.proto;
        cfg.port_no = r.port;
        const uint8_t d[4] = {(uint8_t)(r.dest >> 24), (uint8_t)(r.dest >> 16), (uint8_t)(r.dest >> 8),
                              (uint8_t)r.dest};
        memcpy(&cfg.dest_ip, d, 4);
        if (r.range) {
            memcpy(cfg.mac_range.low, lo, 6);
            memcpy(cfg.mac_range.high, hi, 6);
        }
        memcpy(qk_get_ltl_port_entry_valid(62)->dis_loop_cfg, &cfg, sizeof cfg);
        vx_frame v{vtep_mac, 0x0a000009, ip_of(61), 17, 0, 4789, 7310, any, r.isa, r.iproto, r.idst, r.iport};
        std::vector<uint8_t> f = vx_bytes(v);
        qk_packet_context *ctx = qk_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        ctx->pkt_list = qk_packet_own_list(ctx);
        vmk_PktHandle *p = nullptr;
        ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_pktlist_enqueue(ctx->pkt_list, p, nullptr);
        qk_packet_set_platform_pkt(ctx, p);
        ASSERT_TRUE(qk_packet_parse_header(ctx, QK_HF_L2 | 0x4e0 | QK_HF_VXLAN));
        ctx->lisp.outer_bd = (uint16_t)hwbd;
        EXPECT_EQ(qk_check_seg_disable_loop_detect(r.src, ctx), r.want);
        qk_platform_pktlist_free(ctx->pkt_list);
        qk_free_packet(ctx);
    }
    memset(qk_get_ltl_port_entry_valid(62)->dis_loop_cfg, 0, sizeof(qk_dis_loop_cfg));
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// The flood paths of the encapsulation by the domain's segment mode: the
// group of a multicast-mode domain (none configured: reason 4), head-end
// replication to the VTEP list of a unicast-mode one (stage 21, the outer
// domain's flood LTL), local flooding only while the list is empty, and an
// unknown unicast of a MAC-distribution domain sent to the gateway alone:
// recorded as missing, and dropped (reason 2) while no VTEP interface can
// carry it.
TEST_F(Vtep, floods_follow_the_segment_mode_and_the_vtep_list)
{
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7312;
    info.seg_id = 7312;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    if (qk_swbd_to_hwbd(7312) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t hwbd = qk_swbd_to_hwbd(7312);
    ASSERT_NE(hwbd, 0u);
    qk_bd *bdp = qk_bd_valid_below_max(hwbd);
    ASSERT_NE(bdp, nullptr);
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, unknown[6] = {0x00, 0x50, 0x56, 0x0a, 0x0c, 0x07};
    auto ctx = std::make_unique<qk_packet_context>();
    uint32_t decided = 9;
    auto prep = [&](const uint8_t *da) {
        *ctx = qk_packet_context{};
        ctx->src_ltl = 63;
        ctx->bd = (uint16_t)hwbd;
        ctx->seg = 7312;
        memcpy(ctx->da, da, 6);
        const uint8_t sa[6] = {0x00, 0x50, 0x56, 0x0a, 0x0c, 0x01};
        memcpy(ctx->sa, sa, 6);
        return qk_vnsegment_encap_prep(ctx.get(), &decided);
    };
    auto missing = [&] {
        for (const missing_node &n : missing_table.slots)
            if (n.in_use && n.bd == hwbd && memcmp(n.mac, unknown, 6) == 0)
                return true;
        return false;
    };

    // Unknown unicast, MAC distribution on, no VTEP interface yet.
    __atomic_store_n(&bdp->vxlan_mode, (uint8_t)1, __ATOMIC_RELAXED);
    __atomic_store_n(&bdp->feature_flags, (uint8_t)QK_BD_FEATURE_MACDISTR, __ATOMIC_RELAXED);
    qk_bd_store(&bdp->clear_stale, 1);  // the domain asks for its missing MACs
    EXPECT_EQ(prep(unknown), 1u);
    EXPECT_EQ(ctx->lisp.drop_reason, 2u);
    EXPECT_EQ(decided, 1u);
    EXPECT_TRUE(ctx->lisp.flags & LISP_L2_GW_ONLY);
    EXPECT_TRUE(missing()) << "recorded for the agent";
    __atomic_store_n(&bdp->feature_flags, (uint8_t)0, __ATOMIC_RELAXED);
    qk_bd_store(&bdp->clear_stale, 0);

    ASSERT_NO_FATAL_FAILURE(configure(60));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    const uint32_t outer_bd = qk_vnseg_get_hwbd(VLAN, 0);

    // Unicast mode, empty list: the local ports only.
    EXPECT_EQ(prep(bcast), 3u);
    EXPECT_EQ(decided, 1u);
    EXPECT_EQ(ctx->dest_ltl, ctx->lisp.flood_ltl);
    EXPECT_EQ(ctx->lisp.flags & (LISP_L2_ENCAP_NEEDED | LISP_L2_BCAST | LISP_L2_REPLICATE), 0u);

    // Unicast mode with a VTEP: replication.
    std::vector<uint32_t> w = {7312, 1, 0x0a090005, 0, 3, 0};
    uint32_t count = 16;
    ASSERT_EQ(qk_vtep_list_update_batched_entries(0, w.data(), &count), 0u);
    uint32_t r = prep(bcast);
    EXPECT_TRUE(r == 0 || ctx->lisp.drop_reason == 13) << r;
    EXPECT_EQ(decided, 0u);
    EXPECT_EQ(ctx->lisp.flags & (LISP_L2_ENCAP_NEEDED | LISP_L2_BCAST | LISP_L2_REPLICATE),
              LISP_L2_ENCAP_NEEDED | LISP_L2_BCAST | LISP_L2_REPLICATE);
    EXPECT_EQ(ctx->dest_ltl, 1048 + outer_bd);
    EXPECT_EQ(ctx->lisp.outer_dip, 0u);
    EXPECT_TRUE(ctx->list_stage_mask & (1ull << QK_STAGE_VXLAN_REPLICATE));
    EXPECT_TRUE(ctx->stage_mask & (1ull << QK_STAGE_VXLAN_ENCAP));
    EXPECT_EQ(ctx->lisp.orig_bd, hwbd);
    EXPECT_EQ(ctx->lisp.outer_vlan, VLAN);

    // Multicast mode: the group, or nothing without one.
    __atomic_store_n(&bdp->vxlan_mode, (uint8_t)0, __ATOMIC_RELAXED);
    __atomic_store_n(&bdp->group, 0u, __ATOMIC_RELAXED);
    EXPECT_EQ(prep(bcast), 1u);
    EXPECT_EQ(ctx->lisp.drop_reason, 4u) << "no group configured";
    const uint8_t gmac[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x05};
    __atomic_store_n(&bdp->group, 0xef010205u, __ATOMIC_RELAXED);
    memcpy(bdp->mcast_mac, gmac, 6);
    r = prep(bcast);
    EXPECT_TRUE(r == 0 || ctx->lisp.drop_reason == 13) << r;
    EXPECT_EQ(ctx->lisp.outer_dip, 0xef010205u);
    EXPECT_EQ(memcmp(ctx->lisp.outer_dmac, gmac, 6), 0);
    EXPECT_FALSE(ctx->lisp.flags & LISP_L2_REPLICATE);
    EXPECT_EQ(ctx->bd, hwbd) << "the inner domain restored";
    EXPECT_EQ(memcmp(ctx->da, bcast, 6), 0) << "the inner destination restored";
    memset(bdp->mcast_mac, 0, 6);
    __atomic_store_n(&bdp->group, 0u, __ATOMIC_RELAXED);
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

// The next hop of a known remote MAC: the gateway of the VTEP interface
// when the remote VTEP lies outside the interface's subnet, the VTEP itself
// inside it or when no gateway is set. Only the gateway's MAC is in the ARP
// table of the outer VLAN, so only a frame that ARPs for it gets its MAC.
TEST_F(Vtep, a_remote_vtep_outside_the_subnet_is_reached_through_the_gateway)
{
    auto op = [](uint16_t code, uint32_t key, void *buf) {
        const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(code);
        return row && row->fn_buf ? row->fn_buf(key, buf) : 99u;
    };
    if (qk_vnseg_get_hwbd(VLAN, 0) == 0) {
        uint8_t rec[180] = {};
        rec[4] = (uint8_t)VLAN;
        rec[6] = 1;
        rec[36] = (uint8_t)VLAN;
        ASSERT_EQ(op(4, 0, rec), 0u);
    }
    ASSERT_NE(qk_vnseg_get_hwbd(VLAN, 0), 0u);
    qk_bd_info info{};
    info.vdc = 1;
    info.swbd = 7314;
    info.seg_id = 7314;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.vxlan_mode = 1;
    if (qk_swbd_to_hwbd(7314) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t hwbd = qk_swbd_to_hwbd(7314);
    ASSERT_NE(hwbd, 0u);
    if (!qk_get_ltl_port_entry_valid(18)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(18, &type), 0u);
    }
    ASSERT_NO_FATAL_FAILURE(configure(60));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);  // 10.200.0.60
    const uint32_t gw = 0x0ac80001;
    const uint8_t gw_mac[6] = {0x02, 0, 0, 0xc8, 0x01, 0x01};
    qk_arp_entry_rec a{};
    a.ip = gw;
    memcpy(a.mac, gw_mac, 6);
    ASSERT_EQ(op(420, VLAN, &a), 0u);
    const uint8_t far[6] = {0x00, 0x50, 0x56, 0x0a, 0x0e, 0x01}, near[6] = {0x00, 0x50, 0x56, 0x0a, 0x0e, 0x02};
    ASSERT_EQ(qk_l2_seg_update(hwbd, far, 18, 0x0a000009, false), 0u);    // 10.0.0.9
    ASSERT_EQ(qk_l2_seg_update(hwbd, near, 18, 0x0ac80009, false), 0u);   // 10.200.0.9
    auto ctx = std::make_unique<qk_packet_context>();
    auto prep = [&](const uint8_t *da) {
        *ctx = qk_packet_context{};
        ctx->src_ltl = 63;
        ctx->bd = (uint16_t)hwbd;
        ctx->seg = 7314;
        memcpy(ctx->da, da, 6);
        const uint8_t sa[6] = {0x00, 0x50, 0x56, 0x0a, 0x0e, 0x11};
        memcpy(ctx->sa, sa, 6);
        uint32_t decided = 9;
        return qk_vnsegment_encap_prep(ctx.get(), &decided);
    };
    struct {
        const char *what;
        uint32_t netmask, gateway;
        const uint8_t *da;
        bool through_gw;
    } rows[] = {
        {"outside the subnet", 0xffffff00, gw, far, true},
        {"inside the subnet", 0xffffff00, gw, near, false},
        {"no gateway", 0xffffff00, 0, far, false},
        {"no mask: every VTEP is local", 0, gw, far, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        qk_l2lisp_act_xfaces[0].netmask = r.netmask;
        qk_l2lisp_act_xfaces[0].gateway = r.gateway;
        uint32_t res = prep(r.da);
        if (r.through_gw) {
            EXPECT_TRUE(res == 0 || ctx->lisp.drop_reason == 13) << res << " reason " << ctx->lisp.drop_reason;
            EXPECT_EQ(memcmp(ctx->lisp.outer_dmac, gw_mac, 6), 0);
            EXPECT_TRUE(ctx->stage_mask & (1ull << QK_STAGE_VXLAN_ENCAP));
        } else {
            EXPECT_EQ(res, 1u);
            EXPECT_EQ(ctx->lisp.drop_reason, 3u) << "the VTEP itself is resolved";
        }
    }
    qk_l2lisp_act_xfaces[0].netmask = 0;
    qk_l2lisp_act_xfaces[0].gateway = 0;
    uint32_t flags = 0;
    qk_destroy_hwbd(hwbd, &flags);
}

}  // namespace

// Every entry the rebuild adds or fills with a replacement gets its flood
// MTU at once (the transport VLAN's flood list holds only virtual ports
// here: the virtual MTU), not only when the first flooded frame asks.
TEST_F(Vtep, a_new_or_replacing_active_entry_gets_its_flood_mtu)
{
    if (qk_vlan_to_hwbd(VLAN) == 0) {
        qk_bd_info info{};
        info.vdc = 1;
        info.vlan = VLAN;
        info.swbd = VLAN;
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t hwbd = qk_vlan_to_hwbd(VLAN);
    ASSERT_NE(hwbd, 0u);
    for (uint32_t ltl = FIRST; ltl < FIRST + 5; ltl++) {
        uint32_t member = ltl;
        ASSERT_EQ(qk_add_bd_port(hwbd, &member), 0u);
        ASSERT_NO_FATAL_FAILURE(configure(ltl));
    }
    for (uint32_t ltl = FIRST; ltl < FIRST + 5; ltl++)
        EXPECT_EQ(give_ip(ltl, ip_of(ltl)), 1u);
    ASSERT_EQ(active(), (std::vector<uint32_t>{60, 61, 62, 63}));
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(qk_l2lisp_act_xfaces[i].flood_mtu, QK_VXLAN_VIRTUAL_MTU) << "added at index " << i;
    qk_l2lisp_port_state_handler(61, 2);
    ASSERT_EQ(active(), (std::vector<uint32_t>{60, 64, 62, 63}));
    EXPECT_EQ(qk_l2lisp_act_xfaces[1].flood_mtu, QK_VXLAN_VIRTUAL_MTU) << "the replacement at index 1";

    // With a forwarding uplink in the flood list its MTU decides, computed
    // under the tables' locks.
    constexpr uint32_t UPLINK = 18;
    if (!qk_get_ltl_port_entry_valid(UPLINK)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(UPLINK, &type), 0u);
    }
    qk_port_entry_t *up = qk_get_ltl_port_entry_valid(UPLINK);
    uint32_t member = UPLINK, access = 0, vlan = VLAN;
    ASSERT_EQ(qk_set_port_mode(UPLINK, &access), 0u);
    ASSERT_EQ(qk_set_port_native_vlan(UPLINK, &vlan), 0u);
    ASSERT_EQ(qk_add_bd_port(hwbd, &member), 0u);
    qk_cbl_req_t fwd{(uint16_t)VLAN, 1, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(UPLINK, &fwd), 0u);
    const uint32_t mtu = qk_port_ld(up->mtu);
    const auto state = qk_port_ld(up->port_state);
    qk_port_st(up->mtu, 9000u);
    qk_port_st(up->port_state, QK_PORT_STATE_UP);
    qk_l2lisp_port_state_handler(64, 2);
    ASSERT_EQ(active(), (std::vector<uint32_t>{60, 62, 63}));
    const uint64_t violations = hsw_lock_rank_violations();
    qk_l2lisp_port_state_handler(64, 1);
    ASSERT_EQ(active(), (std::vector<uint32_t>{60, 62, 63, 64}));
    EXPECT_EQ(qk_l2lisp_act_xfaces[3].flood_mtu, 9000u);
    EXPECT_EQ(hsw_lock_rank_violations(), violations) << "the uplink's MTU read under the tables' locks";
    qk_port_st(up->mtu, mtu);
    qk_port_st(up->port_state, state);
    qk_remove_bd_port(hwbd, &member);
    for (uint32_t ltl = FIRST; ltl < FIRST + 5; ltl++) {
        member = ltl;
        qk_remove_bd_port(hwbd, &member);
    }
}

// An inner IPv4 frame from a port that tags to an uplink that propagates
// tags gets the 8-byte security-group tag behind its MACs, and the outer
// lengths and the MTU check count it; without either byte, or for a frame
// that is not IPv4, no tag.
TEST_F(Vtep, a_tagging_port_to_a_propagating_uplink_encapsulates_with_the_tag)
{
    constexpr uint32_t UPLINK = 18, VM = 63;
    if (!qk_get_ltl_port_entry_valid(UPLINK)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(UPLINK, &type), 0u);
    }
    qk_port_entry_t *vm = qk_get_ltl_port_entry_valid(VM), *up = qk_get_ltl_port_entry_valid(UPLINK);
    ASSERT_TRUE(vm && up);
    const uint32_t inner = 100;
    struct row {
        uint8_t enable, propagate;
        uint16_t ethertype;
        uint32_t mtu;
        bool tagged, sent;
    } rows[] = {
        {1, 1, 0x0800, 1500, true, true},
        {0, 1, 0x0800, 1500, false, true},
        {1, 0, 0x0800, 1500, false, true},
        {1, 1, 0x0806, 1500, false, true},
        {1, 1, 0x0800, inner + 36 + 8, true, true},
        {1, 1, 0x0800, inner + 36 + 7, true, false},  // too big once tagged
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << (int)r.enable << (int)r.propagate << " " << r.ethertype << " " << r.mtu);
        qk_port_st(vm->ztg_enable, r.enable);
        qk_port_st(up->ztg_propagate, r.propagate);
        std::vector<uint8_t> f(inner, 0);
        const uint8_t h[34] = {0x02, 0, 0, 0, 0, 0x09, 0x02, 0, 0, 0xc8, 0, VM, (uint8_t)(r.ethertype >> 8),
                               (uint8_t)r.ethertype, 0x45, 0x10, 0, (uint8_t)(inner - 14), 0, 1, 0x40, 0, 64, 17,
                               0, 0, 10, 1, 0, 1, 10, 1, 0, 9};
        memcpy(f.data(), h, sizeof h);
        vmk_PktHandle *pkt = nullptr;
        ASSERT_EQ(vmk_PktAllocWithHeadroom(inner, 96, &pkt), VMK_OK);
        memcpy(qk_platform_packet_contents(pkt), f.data(), inner);
        auto ctx = std::make_unique<qk_packet_context>();
        ctx->src_ltl = VM;
        ctx->dest_ltl = UPLINK;
        ctx->l3_type = r.ethertype == 0x0800 ? QK_L3_IPV4 : QK_L3_ARP;
        ctx->l3_offset = 14;
        ctx->lisp.mtu = r.mtu;
        ctx->lisp.outer_sip = 0x0ac80001u;
        ctx->lisp.outer_dip = 0x0ac800fau;
        ctx->lisp.vni = 5000;
        ctx->lisp.flags = LISP_L2_ENCAP_NEEDED;
        qk_platform_pkt_t clone = nullptr;
        uint32_t extra = 0;
        qk_platform_pkt_t out = qk_l2lisp_encap_one_pkt(ctx.get(), pkt, &clone, &extra);
        if (!r.sent) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        const uint32_t tag = r.tagged ? 8 : 0;
        EXPECT_EQ(qk_platform_packet_length(out), inner + 50 + tag);
        const uint8_t *o = qk_platform_packet_contents(out);
        EXPECT_EQ((uint32_t)(o[16] << 8 | o[17]), inner + tag + 36) << "IPv4 total length";
        EXPECT_EQ((uint32_t)(o[38] << 8 | o[39]), inner + tag + 16) << "UDP length";
        EXPECT_EQ(o[15], r.ethertype == 0x0800 ? 0x10 : 0) << "the inner TOS";
        EXPECT_EQ(o[55], 0x09) << "the inner destination MAC stays first";
        EXPECT_EQ((uint32_t)(o[62] << 8 | o[63]), r.tagged ? 0x8909u : r.ethertype);
        EXPECT_EQ(ctx->lisp.tag_inserted, r.tagged ? 1 : 0);
        qk_platform_packet_free(out);
    }
    qk_port_st(vm->ztg_enable, (uint8_t)0);
    qk_port_st(up->ztg_propagate, (uint8_t)0);
}

// A VTEP port that leaves re-pins and announces every other port that is
// still a VTEP interface, then every segment port; the others stay quiet.
TEST_F(Vtep, a_leaving_vtep_port_announces_the_other_vtep_ports_and_the_segment_ports)
{
    std::vector<qk_port_entry_t *> e;
    for (uint32_t ltl = FIRST; ltl < FIRST + 5; ltl++) {
        e.push_back(qk_get_ltl_port_entry_valid(ltl));
        ASSERT_NE(e.back(), nullptr);
        qk_port_st(e.back()->mac_move_count, (uint8_t)0);
    }
    qk_port_st(e[0]->l2lisp_if, 1u);
    qk_port_st(e[1]->l2lisp_if, 1u);
    qk_port_st(e[2]->l2lisp_if, 1u);
    const uint32_t seg = qk_port_ld(e[4]->seg_id);
    qk_port_st(e[4]->seg_id, 7301u);
    qk_set_port_l2lisp(e[0], 0);
    EXPECT_EQ(qk_port_ld(e[0]->l2lisp_if), 0u);
    EXPECT_NE(qk_port_ld(e[1]->mac_move_count), 0) << "another VTEP port";
    EXPECT_NE(qk_port_ld(e[2]->mac_move_count), 0) << "another VTEP port";
    EXPECT_EQ(qk_port_ld(e[3]->mac_move_count), 0) << "neither";
    EXPECT_NE(qk_port_ld(e[4]->mac_move_count), 0) << "a segment port";
    qk_port_st(e[1]->l2lisp_if, 0u);
    qk_port_st(e[2]->l2lisp_if, 0u);
    qk_port_st(e[4]->seg_id, seg);
}

// An inner IPv6 UDP packet that still needs its checksum, to an uplink that
// does not offload VXLAN, leaves with the checksum completed in software
// and the mark cleared.
TEST_F(Vtep, an_inner_ipv6_checksum_is_completed_before_encapsulation)
{
    constexpr uint32_t UPLINK = 18, VM = 63;
    if (!qk_get_ltl_port_entry_valid(UPLINK)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(UPLINK, &type), 0u);
    }
    std::vector<uint8_t> f(14 + 40 + 8 + 8, 0);
    const uint8_t eth[14] = {0x02, 0, 0, 0, 0, 0x09, 0x02, 0, 0, 0xc8, 0, VM, 0x86, 0xdd};
    memcpy(f.data(), eth, 14);
    uint8_t *ip6 = f.data() + 14;
    ip6[0] = 0x60;
    ip6[5] = 16;  // payload length
    ip6[6] = 17;
    ip6[7] = 64;
    ip6[8] = 0x20, ip6[9] = 0x01, ip6[23] = 1;    // 2001::1
    ip6[24] = 0x20, ip6[25] = 0x01, ip6[39] = 2;  // 2001::2
    uint8_t *udp = ip6 + 40;
    udp[0] = 0x9c, udp[1] = 0x40, udp[2] = 0x13, udp[3] = 0x89, udp[5] = 16;
    memcpy(udp + 8, "payload!", 8);
    auto fold = [](uint32_t s) {
        while (s >> 16)
            s = (s & 0xffff) + (s >> 16);
        return s;
    };
    uint32_t pseudo = 16 + 17;
    for (int i = 8; i < 40; i += 2)
        pseudo += (uint32_t)ip6[i] << 8 | ip6[i + 1];
    pseudo = fold(pseudo);
    udp[6] = (uint8_t)(pseudo >> 8), udp[7] = (uint8_t)pseudo;
    vmk_PktHandle *pkt = nullptr;
    ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 96, &pkt), VMK_OK);
    memcpy(qk_platform_packet_contents(pkt), f.data(), f.size());
    qk_platform_packet_set_must_csum(pkt);
    auto ctx = std::make_unique<qk_packet_context>();
    ctx->src_ltl = VM;
    ctx->dest_ltl = UPLINK;
    ctx->l3_type = QK_L3_IPV6;
    ctx->l3_offset = 14;
    ctx->l4_offset = 54;
    ctx->ip_proto = 17;
    ctx->lisp.mtu = 1500;
    ctx->lisp.flags = LISP_L2_ENCAP_NEEDED;
    qk_platform_pkt_t clone = nullptr;
    uint32_t extra = 0;
    qk_platform_pkt_t out = qk_l2lisp_encap_one_pkt(ctx.get(), pkt, &clone, &extra);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(qk_platform_packet_is_must_csum(out), 0);
    const uint8_t *o = qk_platform_packet_contents(out) + 50 + 14;
    uint32_t s = 16 + 17;
    for (int i = 8; i < 40; i += 2)
        s += (uint32_t)o[i] << 8 | o[i + 1];
    for (int i = 40; i < 56; i += 2)
        s += (uint32_t)o[i] << 8 | o[i + 1];
    EXPECT_EQ(fold(s), 0xffffu) << "the receiver's check";
    qk_platform_packet_free(out);
}

// The outer header of a frame the data path makes itself: from the card's
// fixed MAC to the multicast VTEP interface's port, 0.0.0.0 to its address,
// the VXLAN port both ways; none without an active interface.
TEST_F(Vtep, a_local_frame_is_addressed_to_the_multicast_vtep_interface)
{
    std::vector<uint8_t> buf(200, 0);
    uint32_t vlan = 0;
    EXPECT_EQ(qk_vxlan_encap_local_pkt(buf.data(), 100, 5000, &vlan), 0xFFFFFFFFu) << "no interface";
    ASSERT_NO_FATAL_FAILURE(configure(60));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    EXPECT_EQ(qk_vxlan_encap_local_pkt(buf.data(), 100, 5000, nullptr), 0xFFFFFFFFu);
    ASSERT_EQ(qk_vxlan_encap_local_pkt(buf.data(), 100, 5000, &vlan), 100u + 36 + 14);
    EXPECT_EQ(vlan, VLAN);
    uint8_t fixed[6];
    ASSERT_EQ(qk_get_card_fixed_mac_address(1, fixed), 0u);
    const uint8_t port_mac[6] = {0x02, 0, 0, 0xc8, 0, 60};
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 6), std::vector<uint8_t>(port_mac, port_mac + 6));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 6, buf.begin() + 12), std::vector<uint8_t>(fixed, fixed + 6));
    const uint8_t *ip = buf.data() + 14;
    EXPECT_EQ(ip[0], 0x45);
    EXPECT_EQ(ip[2] << 8 | ip[3], 136);
    EXPECT_EQ((uint32_t)(ip[16] << 24 | ip[17] << 16 | ip[18] << 8 | ip[19]), ip_of(60));
    EXPECT_EQ((uint32_t)(ip[12] | ip[13] | ip[14] | ip[15]), 0u);
    EXPECT_EQ(ip[20] << 8 | ip[21], (int)qk_global_vxlan_udp_port);
    EXPECT_EQ(ip[22] << 8 | ip[23], (int)qk_global_vxlan_udp_port);
    EXPECT_EQ(ip[24] << 8 | ip[25], 116);
    EXPECT_EQ(std::vector<uint8_t>(ip + 28, ip + 36), (std::vector<uint8_t>{0x08, 0, 0, 0, 0x00, 0x13, 0x88, 0}));
}

// The encapsulation's drops go through the hook the module's start set;
// start-up points it back at the counter.
TEST_F(Vtep, encapsulation_drops_go_through_the_drop_hook)
{
    static std::vector<uint32_t> reasons;
    reasons.clear();
    auto saved = qk_vxlan_encap_drop_one_pkt;
    EXPECT_EQ(saved, &qk_l2lisp_encap_drop_one_pkt);
    EXPECT_EQ(qk_vxlan_decap_drop_one_pkt, &qk_l2lisp_decap_drop_one_pkt);
    EXPECT_EQ(qk_vxlan_repl_stats, &qk_l2lisp_repl_stats);
    EXPECT_EQ(qk_vxlan_drop_repl_stats, &qk_l2lisp_incr_droprepl_stats);
    qk_vxlan_encap_drop_one_pkt = [](qk_packet_context *, uint32_t r) { reasons.push_back(r); };
    vmk_PktHandle *pkt = nullptr;
    ASSERT_EQ(vmk_PktAllocWithHeadroom(64, 96, &pkt), VMK_OK);
    auto ctx = std::make_unique<qk_packet_context>();
    ctx->src_ltl = 63;
    ctx->dest_ltl = 18;
    ctx->lisp.mtu = QK_VXLAN_NO_MTU;
    qk_platform_pkt_t clone = nullptr;
    uint32_t extra = 0;
    EXPECT_EQ(qk_l2lisp_encap_one_pkt(ctx.get(), pkt, &clone, &extra), nullptr);
    qk_vxlan_encap_drop_one_pkt = saved;
    EXPECT_EQ(reasons, (std::vector<uint32_t>{13})) << "MTU unknown";
}

// The one-packet decapsulation strips the outer headers; a security-group
// tag behind the inner MACs goes too, its SGT kept in the context and the
// MACs unchanged.
TEST_F(Vtep, decapsulation_strips_the_outer_headers_and_an_inner_tag)
{
    const uint8_t macs[12] = {0x02, 0, 0, 0, 0, 0x09, 0x02, 0, 0, 0xc8, 0, 63};
    for (bool tagged : {false, true}) {
        SCOPED_TRACE(tagged);
        std::vector<uint8_t> f(50, 0xa5);
        f.insert(f.end(), macs, macs + 12);
        if (tagged) {
            const uint8_t tag[8] = {0x89, 0x09, 0x01, 0x01, 0x00, 0x01, 0x1b, 0x5b};  // SGT 7003
            f.insert(f.end(), tag, tag + 8);
        }
        const uint8_t rest[6] = {0x08, 0x00, 0x45, 0, 0, 20};
        f.insert(f.end(), rest, rest + 6);
        f.resize(f.size() + 40, 0x11);
        vmk_PktHandle *pkt = nullptr;
        ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &pkt), VMK_OK);
        memcpy(qk_platform_packet_contents(pkt), f.data(), f.size());
        auto ctx = std::make_unique<qk_packet_context>();
        ctx->dest_ltl = 60;
        ctx->l4_offset = 34;
        qk_platform_pkt_t out = qk_l2lisp_decap_one_pkt(ctx.get(), pkt);
        ASSERT_NE(out, nullptr);
        const uint8_t *o = qk_platform_packet_contents(out);
        EXPECT_EQ(qk_platform_packet_length(out), f.size() - 50 - (tagged ? 8 : 0));
        EXPECT_EQ(std::vector<uint8_t>(o, o + 12), std::vector<uint8_t>(macs, macs + 12));
        EXPECT_EQ(o[12] << 8 | o[13], 0x0800);
        EXPECT_EQ(ctx->ztg_tagged, tagged ? 1 : 0);
        EXPECT_EQ(ctx->incoming_sgt, tagged ? 7003 : 0);
        EXPECT_EQ(ctx->src_sgt, tagged ? 7003 : 0);
        qk_platform_packet_free(out);
    }
}

// Frames to a VTEP interface that are not VXLAN: an IGMP query on the
// transport VLAN of the second active interface stamps only its query time;
// an ICMP fragmentation-needed message counts on the uplink it came from,
// port unreachable does not.
TEST_F(Vtep, a_query_stamps_its_interface_and_a_too_big_message_counts_on_its_uplink)
{
    if (!qk_get_ltl_port_entry_valid(18)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(18, &type), 0u);
    }
    ASSERT_NO_FATAL_FAILURE(configure(60));
    ASSERT_NO_FATAL_FAILURE(configure(61));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    EXPECT_EQ(give_ip(61, ip_of(61)), 1u);
    uint32_t other = 111;
    ASSERT_EQ(qk_set_port_native_vlan(60, &other), 0u);
    qk_l2lisp_clear_port_stats_all(0);
    hsw_clock_set_virtual(0);
    hsw_clock_advance(50ull * 1000000);
    auto frame_ctx = [&](uint8_t proto, uint8_t type, uint8_t code) {
        qk_packet_context *ctx = qk_alloc_packet_context();
        EXPECT_NE(ctx, nullptr);
        ctx->pkt_list = qk_packet_own_list(ctx);
        std::vector<uint8_t> f(14 + 20 + 12, 0);
        f[12] = 0x08;
        f[14] = 0x45;
        f[17] = 32;
        f[23] = proto;
        f[34] = type;
        f[35] = code;
        vmk_PktHandle *p = nullptr;
        EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_pktlist_enqueue(ctx->pkt_list, p, nullptr);
        qk_packet_set_platform_pkt(ctx, p);
        ctx->l2_valid = 1;
        ctx->l3_type = QK_L3_IPV4;
        ctx->l3_offset = 14;
        ctx->vlan = VLAN;
        ctx->src_ltl = 18;
        ctx->dest_ltl = 61;
        return ctx;
    };
    qk_packet_context *q = frame_ctx(2, 0x11, 0);
    qk_l2lisp_update_ts_if_query(q);
    const uint32_t now = qk_platform_uptime();
    EXPECT_NE(now, 0u);
    EXPECT_EQ(qk_l2lisp_act_xfaces[1].query_time, now) << "VLAN 110 is the second interface's";
    EXPECT_EQ(qk_l2lisp_act_xfaces[0].query_time, 0u);
    qk_platform_pktlist_free(q->pkt_list);
    qk_free_packet(q);
    for (uint8_t code : {4, 3}) {
        qk_packet_context *c = frame_ctx(1, 3, code);
        qk_l2lisp_check_pkt_too_big(c);
        qk_platform_pktlist_free(c->pkt_list);
        qk_free_packet(c);
    }
    hsw_clock_set_real();
    qk_l2lisp_stats_t s{};
    EXPECT_EQ(qk_l2lisp_get_port_stats(18, &s), 0u);
    EXPECT_EQ(s.icmp_too_big_rcvd, 1u) << "code 4 only";
    uint32_t vlan = VLAN;
    ASSERT_EQ(qk_set_port_native_vlan(60, &vlan), 0u);
}

// Offload action 10's setup copies the VTEP address and refuses missing
// arguments.
TEST_F(Vtep, the_vtep_offload_setup_copies_the_address)
{
    const uint32_t in = 0x0ac800fau;
    uint32_t out = 0;
    EXPECT_EQ(qk_vxlan_vtep_setup(&in, nullptr, &out), 0);
    EXPECT_EQ(out, in);
    EXPECT_EQ(qk_vxlan_vtep_setup(nullptr, nullptr, &out), -1);
    EXPECT_EQ(qk_vxlan_vtep_setup(&in, nullptr, nullptr), -1);
}

// The decapsulation stage is in the ports' own stage sets only while a VTEP
// interface is active. A port made before the first interface comes up gets
// it then, and its frame to the interface runs the stage; a port made while
// one is active has it; with the last interface gone both give it up and
// their frames no longer call it.
TEST_F(Vtep, the_ports_carry_the_decapsulation_stage_while_an_interface_is_active)
{
    constexpr uint64_t DECAP = 1ull << QK_STAGE_VXLAN_DECAP;
    constexpr uint32_t SRC = 70, LATE = 71;
    ASSERT_TRUE(active().empty());
    if (qk_vlan_to_hwbd(VLAN) == 0) {
        qk_bd_info info{};
        info.vlan = VLAN;
        info.vdc = 1;
        info.swbd = VLAN;
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    const uint32_t bd = qk_vlan_to_hwbd(VLAN);
    ASSERT_NE(bd, 0u);
    auto make = [](uint32_t ltl) {
        uint32_t type = QK_PORT_TYPE_VIRT, mode = 0, vlan = VLAN, admin = 1;
        qk_cbl_req_t r{VLAN, 1, 0, 0};
        ASSERT_EQ(qk_create_port(ltl, &type), 0u);
        ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
        ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
        ASSERT_EQ(qk_set_port_cbl_state(ltl, &r), 0u);
        ASSERT_EQ(qk_set_port_admin_state(ltl, &admin), 0u);
    };
    auto mask = [](uint32_t ltl) { return qk_port_ld(qk_get_ltl_port_entry_valid(ltl)->stage_mask); };
    // Calls of stage 25 for one frame of SRC to the address of port 60.
    // Each frame from a source address of its own: no decision of an earlier
    // run is taken over.
    const uint8_t mac60[6] = {0x02, 0, 0, 0xc8, 0, 60};
    uint8_t mac_src[6] = {0x02, 0, 0, 0xc9, 0, 0};
    ASSERT_EQ(qk_l2_seg_update(bd, mac60, 60, 0, false), 0u);
    qk_datapath_enable();
    auto decap_calls = [&] {
        uint8_t b[QK_SCHED_STAGE_REC_SIZE];
        EXPECT_EQ(qk_get_sched_stage(QK_STAGE_VXLAN_DECAP, b), 0u);
        uint64_t calls;
        memcpy(&calls, b + 8, 8);
        return calls;
    };
    auto send = [&] {
        std::vector<uint8_t> f(64, 0);
        memcpy(&f[0], mac60, 6);
        mac_src[5]++;
        memcpy(&f[6], mac_src, 6);
        f[12] = 0x08;
        f[14] = 0x45;
        f[17] = 50;
        f[22] = 64;
        f[23] = 17;
        vmk_PktHandle *p = nullptr;
        EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_pktlist_t list = nullptr;
        qk_platform_pktlist_init(&list, 0);
        qk_platform_pktlist_enqueue(list, p, nullptr);
        const uint64_t before = decap_calls();
        qk_dp_read_begin();
        qk_sched_packet_list(SRC, list, 0, 0);
        qk_dp_read_end();
        qk_platform_pktlist_free(list);
        vmk_PktListFree(list);
        return decap_calls() - before;
    };

    ASSERT_NO_FATAL_FAILURE(make(SRC));
    EXPECT_EQ(mask(SRC), QK_PORT_DEFAULT_STAGES & ~DECAP) << "no interface is active";
    EXPECT_EQ(send(), 0u);

    ASSERT_NO_FATAL_FAILURE(configure(60));
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    ASSERT_EQ(active(), (std::vector<uint32_t>{60}));
    EXPECT_EQ(mask(SRC), QK_PORT_DEFAULT_STAGES) << "the interface came up after the port";
    EXPECT_EQ(send(), 1u) << "the frame to the interface runs the stage";
    ASSERT_NO_FATAL_FAILURE(make(LATE));
    EXPECT_EQ(mask(LATE), QK_PORT_DEFAULT_STAGES) << "made while an interface is active";
    uint32_t flags = 0;
    qk_destroy_port(SRC, &flags);
    ASSERT_NO_FATAL_FAILURE(make(SRC));
    EXPECT_EQ(mask(SRC), QK_PORT_DEFAULT_STAGES) << "made again";

    EXPECT_EQ(give_ip(60, 0), 1u);
    ASSERT_TRUE(active().empty());
    EXPECT_EQ(mask(SRC), QK_PORT_DEFAULT_STAGES & ~DECAP);
    EXPECT_EQ(mask(LATE), QK_PORT_DEFAULT_STAGES & ~DECAP);
    EXPECT_EQ(send(), 0u);
    // Up again: both get it back, once.
    EXPECT_EQ(give_ip(60, ip_of(60)), 1u);
    EXPECT_EQ(mask(SRC), QK_PORT_DEFAULT_STAGES);
    EXPECT_EQ(mask(LATE), QK_PORT_DEFAULT_STAGES);
    EXPECT_EQ(send(), 1u);

    qk_l2_remove_addr(bd, mac60);
    for (uint32_t ltl : {SRC, LATE})
        qk_destroy_port(ltl, &flags);
}
