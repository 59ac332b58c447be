// The VTEP interfaces and their active table in the loaded data path of the
// in-process test host: five configured vmknics (records of the interface
// list, newest first) on virtual ports, their addresses through operation
// 612, port state events; the VTEP list notification, the counter blocks
// and the multicast interface's moves; the remote VTEP list of a segment
// domain through its operations.
#include <gtest/gtest.h>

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
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_time.h"
#include "test_host.h"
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

}  // namespace
