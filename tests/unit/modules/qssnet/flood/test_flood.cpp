// The flood destination filter and the Flood stages on the real port table:
// which members of a list receive a frame, and how the stage and the list
// stage hand out the contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "flood_fixture.h"
#include "bridge/qk_bd.h"
#include "card/card_record.h"
#include "card/qk_card.h"
#include "service/qk_service.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"

namespace {

constexpr uint32_t BD = 5;
constexpr uint32_t FLOOD = QK_MD_FIRST_LTL + BD;

class Flood : public flood::Fixture {
  protected:
    void SetUp() override
    {
        flood::Fixture::SetUp();
        for (uint32_t l : {20u, 21u, 22u})
            port(l, QK_PORT_TYPE_PHYS);
        port(1045, QK_PORT_TYPE_PC);
        entry(22)->pc_ltl = 1045;
        for (uint32_t l : {60u, 61u, 62u, 70u})
            port(l, QK_PORT_TYPE_VIRT);
    }
    void TearDown() override
    {
        qk_card.uufb = 0;
        qk_fwd.num_vzones = 0;
        std::fill(std::begin(vzone_table), std::end(vzone_table), nullptr);
        flood::Fixture::TearDown();
    }
    // The context id of a new list of FLOOD holding `members`.
    uint32_t new_list(const std::vector<uint32_t> &members)
    {
        ++list_ctx;
        for (uint32_t m : members)
            EXPECT_EQ(qk_pixm_add_list_entry(FLOOD, m, list_ctx), 0);
        return list_ctx;
    }
    uint32_t list_ctx = 0;
    // The members of `list` that a frame from src to da receives, walked as
    // the stages walk them.
    std::vector<uint32_t> accepted(uint32_t src, const uint8_t *da, std::vector<uint32_t> list,
                                   uint16_t ethertype = 0x0806)
    {
        qk_packet_context *c = context(src, FLOOD, da);
        c->ethertype = ethertype;
        uint32_t first = 1, up = 0;
        std::vector<uint32_t> out;
        for (uint32_t m : list)
            if (qk_need_flood_to_dest(c, m, &first, &up))
                out.push_back(m);
        return out;
    }
};

using V = std::vector<uint32_t>;

TEST_F(Flood, TheFilterAppliesSplitHorizonChannelsAndOneUplink)
{
    V all{0, 20, 21, 22, 60, 61, 1045};
    // From a VM: not back to itself, not to a channel member (the channel
    // floods), one uplink or channel only.
    EXPECT_EQ(accepted(60, flood::BCAST, all), (V{20, 61}));
    // From an uplink or a channel member: no uplink or channel at all.
    EXPECT_EQ(accepted(21, flood::BCAST, all), (V{60, 61}));
    EXPECT_EQ(accepted(22, flood::BCAST, all), (V{60, 61}));
    // From the internal port 3: every uplink that the domain accepts.
    EXPECT_EQ(accepted(3, flood::BCAST, all), (V{20, 21, 60, 61, 1045}));
}

TEST_F(Flood, BlockedAndNonForwardingPortsAreRefused)
{
    qkportblock_enable(entry(61), 0);
    entry(62)->cbl_state = 0;
    uint64_t blocked = qk_sched_stats_get(QK_SS_PORTBLOCK_MD_OUT);
    EXPECT_EQ(accepted(60, flood::BCAST, {61, 62, 70}), (V{70}));
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PORTBLOCK_MD_OUT) - blocked, 1u);
    qkportblock_disable(entry(61), 0);

    // A trunk admits a secondary VLAN's frame by its primary VLAN.
    trunk(20);
    entry(20)->mode = 1;
    qk_pvlan_table[100].primary = 90;
    qk_bmp4096_t *bits = qk_uplink_table_bmp(20);
    ASSERT_NE(bits, nullptr);
    qk_bmp_clear(bits, 90);
    EXPECT_EQ(accepted(60, flood::BCAST, {20}), V{});
    qk_bmp_set(bits, 90);
    EXPECT_EQ(accepted(60, flood::BCAST, {20}), (V{20}));
    qk_bmp_clear(bits, 90);
    qk_pvlan_table[100].primary = 0;
}

TEST_F(Flood, UnknownUnicastBlockingSparesOnlyExemptPorts)
{
    qk_card.uufb = 1;
    entry(61)->uufb_override = 1;
    entry(62)->is_span_dest = 1;
    entry(70)->automac_learning_disable = 1;
    V list{20, 61, 62, 70};
    EXPECT_EQ(accepted(60, flood::UCAST, list), (V{20, 61, 62}));
    const uint8_t bf[6] = {0x02, 0xbf, 0, 0, 0, 1};
    EXPECT_EQ(accepted(60, bf, list), (V{20, 61, 62, 70}));
    EXPECT_EQ(accepted(60, flood::BCAST, list), (V{20, 61, 62, 70}));  // broadcast is not blocked
    uint32_t got = 9;
    qk_card.uufb = 0;
    EXPECT_EQ(accepted(60, flood::UCAST, list), (V{20, 61, 62, 70}));
    EXPECT_EQ(qk_card_get_uufb_enabled(0, &got), 0u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(qk_card_get_uufb_enabled(0, nullptr), 2u);
}

TEST_F(Flood, RarpFromAVmReachesOnlyUplinksWithoutAGatewayProbe)
{
    EXPECT_EQ(accepted(60, flood::BCAST, {20, 61}, 0x8035), (V{20}));
    EXPECT_EQ(accepted(20, flood::BCAST, {60, 61}, 0x8035), (V{60, 61}));
}

TEST_F(Flood, AZoneWithoutItsRecordIsRefused)
{
    qk_fwd.num_vzones = 1;
    for (uint32_t l : {60u, 61u}) {
        entry(l)->vzone_id = 5;
        entry(l)->vzone_port_type = 2;
    }
    // The zone is not active and has no record: its default action is unknown.
    EXPECT_EQ(accepted(60, flood::BCAST, {61}), V{});
    qk_vsim_vzone zone{};
    zone.inside_ltl = 62;
    vzone_table[5] = &zone;
    EXPECT_EQ(accepted(60, flood::BCAST, {61}), (V{61}));
    zone.default_action = 1;
    EXPECT_EQ(accepted(60, flood::BCAST, {61}), V{});
}

TEST_F(Flood, TheStageRedirectsToASingleMemberAndKeepsSeveral)
{
    uint64_t single = qk_sched_stats_get(QK_SS_SINGLE_DEST_FLOODS), multi = qk_sched_stats_get(QK_SS_MULTI_DEST_FLOODS);
    members(FLOOD, {60, 61});
    qk_packet_context *c = context(60, FLOOD, flood::BCAST);
    EXPECT_EQ(qk_flood_stage(c), QK_STAGE_CONTINUE);
    EXPECT_EQ(c->dest_ltl, 61u);
    EXPECT_EQ(c->flags & 0x8, 0x8);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_SINGLE_DEST_FLOODS) - single, 1u);

    members(FLOOD, {70});
    c = context(60, FLOOD, flood::BCAST);
    EXPECT_EQ(qk_flood_stage(c), QK_STAGE_HELD);
    EXPECT_EQ(c->flood_list, 1);
    EXPECT_EQ(c->dest_ltl, FLOOD);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_MULTI_DEST_FLOODS) - multi, 1u);

    // Past the walk's first batch of members: 71..79 have no port and are
    // refused, 90 is the one member, then 91 a second one.
    members(FLOOD, {71, 72, 73, 74, 75, 76, 77, 78, 79, 90}, 3);
    port(90, QK_PORT_TYPE_VIRT);
    c = context(60, FLOOD, flood::BCAST);
    c->encap_id = 3;
    EXPECT_EQ(qk_flood_stage(c), QK_STAGE_CONTINUE);
    EXPECT_EQ(c->dest_ltl, 90u);
    members(FLOOD, {91}, 3);
    port(91, QK_PORT_TYPE_VIRT);
    c = context(60, FLOOD, flood::BCAST);
    c->encap_id = 3;
    EXPECT_EQ(qk_flood_stage(c), QK_STAGE_HELD);

    c = context(60, FLOOD + 1, flood::BCAST);  // no list for the context
    c->stage_mask = 0xff;
    EXPECT_EQ(qk_flood_stage(c), QK_STAGE_CONTINUE);
    EXPECT_EQ(c->dest_ltl, 0u);
    EXPECT_EQ(c->stage_mask, 0u);
    c = context(60, 61, flood::BCAST);  // not a list
    EXPECT_EQ(qk_flood_stage(c), QK_STAGE_CONTINUE);
    EXPECT_EQ(c->dest_ltl, 61u);
}

// The stage's walk looks the source's entry up once for its storm test and
// every member: a member refused or taken because of the source's entry, and
// a source without a port, is judged as the filter judges it.
TEST_F(Flood, TheStageJudgesEachMemberByTheSourceAsTheFilterDoes)
{
    struct {
        const char *name;
        uint32_t src;
        V list;
        uint32_t single;
        void (*set)(bool on);
    } cases[] = {
        {"source and member iSCSI-pinned", 60, {61, 70}, 70,
         [](bool on) { entry(60)->priv_info.veth_pinning = entry(61)->priv_info.veth_pinning = on ? 1 : 0; }},
        {"member is the source's channel", 60, {1045, 70}, 70, [](bool on) { entry(60)->pc_ltl = on ? 1045 : 0; }},
        {"source without a port", 99, {61}, 61, [](bool) {}},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t ctx_id = new_list(k.list);
        k.set(true);
        EXPECT_EQ(accepted(k.src, flood::BCAST, k.list), V{k.single});
        qk_packet_context *c = context(k.src, FLOOD, flood::BCAST);
        c->encap_id = ctx_id;
        EXPECT_EQ(qk_flood_stage(c), QK_STAGE_CONTINUE);
        EXPECT_EQ(c->dest_ltl, k.single);
        k.set(false);
        // Without the source's part every member is taken and the list is kept.
        if (k.list.size() > 1) {
            c = context(k.src, FLOOD, flood::BCAST);
            c->encap_id = ctx_id;
            EXPECT_EQ(qk_flood_stage(c), QK_STAGE_HELD);
        }
    }
}

TEST_F(Flood, TheListStageGivesTheIncomingContextToTheFirstUplinkElseTheLastMember)
{
    struct {
        const char *name;
        std::vector<uint32_t> list;
        std::vector<uint32_t> copies;
        uint32_t incoming;
    } cases[] = {
        {"uplink first", {20, 61, 70}, {61, 70}, 20},
        {"VMs only", {61, 70}, {61}, 70},
        {"channel last", {61, 70, 1045}, {61, 70}, 1045},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t ctx_id = new_list(k.list);
        qk_packet_context *c = context(60, FLOOD, flood::BCAST, 3);
        c->encap_id = ctx_id;
        c->flood_list = 1;
        qk_ctx_list a;
        qk_ctx_list_init(&a);
        ASSERT_EQ(qk_flood_list_stage(c, &a), 0);
        std::vector<qk_packet_context *> got = take(a);
        ASSERT_EQ(got.size(), k.copies.size() + 1);
        EXPECT_EQ(got.back(), c);
        EXPECT_EQ(c->dest_ltl, k.incoming);
        EXPECT_EQ(c->flood_list, 0);
        for (size_t i = 0; i < k.copies.size(); i++) {
            qk_packet_context *d = got[i];
            EXPECT_EQ(d->dest_ltl, k.copies[i]);
            EXPECT_EQ(qk_platform_pktlist_size(d->pkt_list), 3u);
            EXPECT_EQ(d->list_count, 3u);
            EXPECT_EQ(d->flags & 0xa, 0xa);
            EXPECT_NE(d->platform_pkt, c->platform_pkt);
        }
    }
}

TEST_F(Flood, StormBlockedUnknownUnicastIsFreedWholeAndCounted)
{
    members(FLOOD, {61, 70});
    qk_port_entry_t *src = entry(60);
    src->storm_settings[QK_FLOOD_STORM_UUCAST] = 10;
    src->storm_drop[QK_FLOOD_STORM_UUCAST] = 1;
    EXPECT_EQ(qk_is_uucast_storm_enabled(60), 1u);
    qk_packet_context *c = context(60, FLOOD, flood::UCAST);
    EXPECT_EQ(qk_flood_stage(c), QK_STAGE_HELD);  // storm control sends every flood to the list stage
    c = context(60, FLOOD, flood::UCAST, 4);
    qk_ctx_list a;
    qk_ctx_list_init(&a);
    EXPECT_EQ(qk_flood_list_stage(c, &a), 1);
    EXPECT_EQ(a.head, nullptr);
    EXPECT_EQ(qk_platform_pktlist_size(c->pkt_list), 0u);
    EXPECT_EQ(c->dest_ltl, 0u);
    EXPECT_EQ(src->storm_counters[QK_FLOOD_STORM_UUCAST], 4u);
    EXPECT_EQ(src->stats.rx_flood_pkts, 4u);
    // Broadcast is replicated all the same.
    c = context(60, FLOOD, flood::BCAST, 2);
    EXPECT_EQ(qk_flood_list_stage(c, &a), 0);
    EXPECT_EQ(take(a).size(), 2u);
    src->storm_settings[QK_FLOOD_STORM_UUCAST] = 0;
    src->storm_drop[QK_FLOOD_STORM_UUCAST] = 0;
}

TEST_F(Flood, TheListStageFreesAnUnknownListAndRefusesAnUnknownSource)
{
    qk_packet_context *c = context(60, FLOOD, flood::BCAST, 2);
    qk_ctx_list a;
    qk_ctx_list_init(&a);
    EXPECT_EQ(qk_flood_list_stage(c, &a), 1);
    EXPECT_EQ(qk_platform_pktlist_size(c->pkt_list), 0u);
    members(FLOOD, {61, 70});
    c = context(99, FLOOD, flood::BCAST, 2);  // no port 99
    EXPECT_EQ(qk_flood_list_stage(c, &a), -1);
    EXPECT_EQ(qk_platform_pktlist_size(c->pkt_list), 2u);  // untouched
    EXPECT_EQ(c->dest_ltl, FLOOD);
    EXPECT_EQ(a.head, nullptr);
}

TEST_F(Flood, ThePerPacketPathReplicatesToEveryAcceptedMember)
{
    members(FLOOD, {20, 21, 61, 70});
    qk_packet_context *c = context(60, FLOOD, flood::BCAST);
    EXPECT_EQ(qk_flood_if_needed(c), 1u);
    std::vector<uint32_t> dests;
    for (qk_packet_context *r = c->chain_next; r;) {
        dests.push_back(r->dest_ltl);
        EXPECT_EQ(r->flags & 0xa, 0xa);
        qk_packet_context *next = r->chain_next;
        qk_platform_free_packet(r->platform_pkt);  // a replica holds its frame alone
        qk_free_packet(r);
        r = next;
    }
    EXPECT_EQ(dests, (V{20, 61, 70}));
    qk_drop_flood = 1;
    qk_packet_context *d = context(60, FLOOD, flood::BCAST);
    EXPECT_EQ(qk_flood_if_needed(d), 1u);
    EXPECT_EQ(d->chain_next, nullptr);
    qk_drop_flood = 0;
    EXPECT_EQ(qk_flood_if_needed(context(60, 61, flood::BCAST)), 0u);
}

}  // namespace
