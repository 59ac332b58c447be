// Frames pick a channel member on reader threads while the agent's thread
// reprograms the channel's member table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "pipeline/qk_packet.h"
#include "channel/qk_pc_table.h"
#include "pt_fixture.h"
#include "channel/qk_pc_hash.h"
#include "pipeline/qk_pc_rbh.h"
#include "uplink/qk_uplink.h"

namespace {

// Sets hashing by source and destination IP, so that a reader who varies the destination address
// reaches different slots. The algorithm is restored before the base fixture is torn down.
class PcMembersConcurrency : public pt::PortTable {
protected:
    uint32_t saved = 0;
    void SetUp() override
    {
        pt::PortTable::SetUp();
        saved = qk_pc_load_balance_algo;
        qk_init_bem_tbl();
        qk_pc_load_balance_algo = QK_LOAD_BAL_SRC_DST_IP;
        qk_set_bndl_hash_sel();
    }
    void TearDown() override
    {
        qk_pc_load_balance_algo = saved;
        qk_set_bndl_hash_sel();
        pt::PortTable::TearDown();
    }
};

// Builds a table with members in sub-group 0 only, laid out as slot k = member k % count. The list
// must not be empty, as its size is the divisor.
qk_channel_members_t table(std::vector<uint32_t> members)
{
    qk_channel_members_t t{};
    t.count[0] = (uint32_t)members.size();
    for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++)
        t.member[0][k] = members[k % members.size()];
    return t;
}

// Two member tables that share no member and differ in count: a pick that
// took its count from one and its member from the other shows.
TEST_F(PcMembersConcurrency, APickComesWholeFromTheOldTableOrTheNew)
{
    const qk_channel_members_t two = table({18, 19}), three = table({20, 21, 22});
    // The programming call gets a copy, so the two reference tables stay constant while the
    // readers compare against them without a lock.
    qk_channel_members_t rec = two;
    // A table has to be in place before the first reader starts; a pick that found no members
    // would have a count of 0 and be taken for a mixed one.
    ASSERT_EQ(qk_program_mbrs(0, &rec), 0u);
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[0];

    constexpr int READERS = 3;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<uint32_t> mixed{0};
    std::atomic<uint64_t> picks_of_three{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < READERS; t++)
        readers.emplace_back([&, t] {
            // Each reader owns its context, which leaves the channel's member table as the data
            // under contention.
            auto ctx = std::make_unique<qk_packet_context>();
            memset(ctx.get(), 0, sizeof(qk_packet_context));
            ctx->parsed_mask = 0x7FFF;
            ctx->rx_type = QK_RX_IPV4;
            ctx->l3_type = QK_L3_IPV4;
            ctx->ip_sa = 0x0a000001 + (uint32_t)t;
            bool counted = false;
            // Relaxed order is enough, as the flag only ends the loop; the join below orders
            // everything else.
            for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); i++) {
                ctx->ip_da = 0x0a010000 + (i & 0xFFF);
                uint32_t n = 0, rbh = 0;
                uint32_t m = qk_pc_select_member(ctx.get(), pce, 0, &n, &rbh, qk_pc_get_rbh);
                // The count tells which table the pick claims to come from, and the member must
                // then sit in that table's slot. A count of 3 with RBH 4 has to give 21; getting
                // 18 or 19 would mean the two tables were mixed.
                const qk_channel_members_t *from = n == 2 ? &two : n == 3 ? &three : nullptr;
                if (!from || rbh >= QK_PC_SG_SLOTS || m != from->member[0][rbh])
                    mixed.fetch_add(1, std::memory_order_relaxed);
                if (n == 3)
                    picks_of_three.fetch_add(1, std::memory_order_relaxed);
                if (!counted) {
                    counted = true;
                    started.fetch_add(1);
                }
            }
        });
    // Programming begins only after each reader has finished a pick, so the updates really overlap
    // with reads.
    while (started.load() < READERS)
        std::this_thread::yield();
    // The upper bound is included on purpose: round 20000 is even and installs the table of three.
    // Ending on the table of two could leave the wait below without an end.
    for (int round = 0; round <= 20000; round++) {
        rec = round % 2 ? two : three;
        EXPECT_EQ(qk_program_mbrs(0, &rec), 0u) << round;
    }
    // The last table has three members: the readers meet it before they stop.
    while (picks_of_three.load() == 0)
        std::this_thread::yield();
    stop = true;
    for (auto &r : readers)
        r.join();
    EXPECT_EQ(mixed.load(), 0u);
}

// A port's pinning words change on the agent's thread (operation 318 writes
// the supervisor's sub-group slot) while frames pick the pinned sub-group.
TEST_F(PcMembersConcurrency, PinningWordsChangeWhileFramesPick)
{
    create(60, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *p = entry(60);
    qk_portchannel_entry_t *pce = &qk_portchannel_table[0];
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> picks{0};
    std::thread frames([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            // The chosen sub-group is not checked, since either value may be seen at any moment.
            // What counts is that picks run while the words change.
            uint32_t sg = 0;
            qk_get_avail_pinned_cpm_sgid(p, pce, &sg);
            picks++;
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // At least 400 rounds are run, and more if the frame thread has not made a pick by then. The
    // 20 seconds keep a thread that never gets going from hanging the test.
    for (int i = 0; i < 400 || (picks.load() == 0 && std::chrono::steady_clock::now() < until); i++) {
        uint32_t one = 1, none = QK_SUB_GRP_NONE;
        ASSERT_EQ(qk_set_port_pinned_sub_grp_id(60, &one), 0u);
        ASSERT_EQ(qk_set_port_pinned_sub_grp_id(60, &none), 0u);
    }
    stop = true;
    frames.join();
    EXPECT_GT(picks.load(), 0u);
}

}  // namespace
