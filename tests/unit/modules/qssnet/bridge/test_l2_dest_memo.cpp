// The Layer2 stage's destination within one scheduler run: frames of the run
// to one (domain, MAC) take the answer of the first while the MAC table is not
// written, and every write between two frames (insert, move, flag change,
// delete, age-out, flush) gives the next frame the table's new answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/qk_mac_hash.h"
#include "bridge/qk_mac_memo.h"
#include "bridge_env.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/stage_layer2.h"
#include "porttable/qk_port_entry.h"

namespace {

constexpr uint32_t SRC = 60;

class L2DestMemo : public ::testing::Test {
protected:
    uint32_t bd = 0;
    std::vector<qk_port_entry_t> ports = std::vector<qk_port_entry_t>(QK_PORT_TABLE_ENTRIES);
    qk_port_entry_t *saved_ports = nullptr;
    uint8_t da[6] = {0x02, 0x00, 0x00, 0x00, 0x0d, 0x01};
    uint8_t sa[6] = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x02};

    void SetUp() override
    {
        bt::up();
        bd = bt::vlan_bd(10, 100);
        ASSERT_NE(bd, 0u);
        // The source: a valid virtual port whose frames are not learned and
        // trigger no IP learning.
        saved_ports = qk_port_table_p;
        ports[SRC].valid = 1;
        ports[SRC].native_vlan = 0xffff;
        qk_port_table_p = ports.data();
    }
    void TearDown() override
    {
        qk_port_table_p = saved_ports;
        bt::down();
    }
    // One frame through the stage: its destination, or -1 when dropped.
    int64_t frame()
    {
        auto ctx = std::make_unique<qk_packet_context>();
        qk_packet_context *c = ctx.get();
        memset(c, 0, sizeof(*c));
        memcpy(c->da, da, 6);
        memcpy(c->sa, sa, 6);
        c->bd = (uint16_t)bd;
        c->vlan = 10;
        c->src_ltl = SRC;
        c->ethertype = 0x0800;
        c->no_learn = 1;
        c->parsed_mask |= QK_HF_IP_PROTO;
        c->ip_proto = 17;
        if (qk_layer2_lookup(c) != QK_STAGE_CONTINUE)
            return -1;
        return c->dest_ltl;
    }
    void insert(uint8_t flags, uint32_t ltl)
    {
        ASSERT_EQ(bridge_rtinsert(&ft, da, flags, ltl, nullptr, bd), 0);
    }
    // The destination learned from a frame of a virtual port.
    void learn(uint32_t ltl)
    {
        bt::ports(ltl).valid = true;
        uint32_t svlan = 0;
        ASSERT_EQ(bridge_rtupdate(&ft, da, 0, 0, ltl, &svlan, 0, (uint16_t)bd), 0);
    }
};

TEST_F(L2DestMemo, AWriteBetweenTwoFramesOfARunGivesTheSecondTheNewAnswer)
{
    const int64_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    struct write_case {
        const char *name;
        std::function<void()> before, write;
        int64_t first, second;
    };
    const write_case cases[] = {
        {"insert", [] {}, [&] { insert(IFBAF_STATIC, 30); }, flood, 30},
        {"learned", [] {}, [&] { learn(70); }, flood, 70},
        {"move", [&] { learn(70); }, [&] { learn(71); }, 70, 71},
        {"static move", [&] { insert(IFBAF_STATIC, 30); }, [&] { insert(IFBAF_STATIC, 40); }, 30, 40},
        {"drop flag", [&] { insert(IFBAF_STATIC, 30); }, [&] { insert(IFBAF_STATIC | IFBAF_DROP, 30); }, 30, -1},
        {"delete", [&] { insert(IFBAF_STATIC, 30); }, [&] { bridge_rtdaddr(&ft, da, 0, bd); }, 30, flood},
        {"age-out", [&] { insert(0, 30); },
         [&] {
             bt::set_uptime(bt::uptime() + 2 * QK_FT_DEFAULT_AGING);
             bridge_rtage(&ft, 1);
         },
         30, flood},
        {"flush", [&] { insert(IFBAF_STATIC, 30); }, [&] { bridge_rtflush(&ft, 255, bd); }, 30, flood},
    };
    for (const auto &c : cases) {
        bridge_rtflush(&ft, 255, bd);
        c.before();
        bridge_rtmemo_run_open();
        EXPECT_EQ(frame(), c.first) << c.name;
        EXPECT_EQ(frame(), c.first) << c.name << ": same run, no write";
        c.write();
        EXPECT_EQ(frame(), c.second) << c.name << ": after the write";
        bridge_rtmemo_run_close();
        EXPECT_EQ(frame(), c.second) << c.name << ": after the run";
    }
}

// Within a run the second frame takes the kept answer without reading the
// slot: a key word changed behind the table's back (no write lock) is seen
// only by the frames after the run's end, and by no frame outside a run.
TEST_F(L2DestMemo, TheAnswerIsKeptForTheRunOnly)
{
    insert(IFBAF_STATIC, 30);
    bridge_rtslot *slot = &ft.rt_slots[bridge_rthash(bd, da)];
    const uint64_t word = slot->key[0];
    ASSERT_EQ(word & BRIDGE_RTKEY_ANSWER, 30u);
    auto forge = [&](uint32_t ltl) { slot->key[0] = (word & ~BRIDGE_RTKEY_ANSWER) | ltl; };

    bridge_rtmemo_run_open();
    EXPECT_EQ(frame(), 30);
    forge(31);
    EXPECT_EQ(frame(), 30) << "kept within the run";
    bridge_rtmemo_run_close();
    EXPECT_EQ(frame(), 31) << "dropped at the run's end";
    forge(32);
    EXPECT_EQ(frame(), 32) << "nothing kept outside a run";
    bridge_rtmemo_run_open();
    EXPECT_EQ(frame(), 32) << "a new run starts without an answer";
    bridge_rtmemo_run_close();
    slot->key[0] = word;
}

// A run on one thread while another thread moves the destination again and
// again: each frame answers the last move finished before it began, or a
// later one, never an earlier one.
TEST_F(L2DestMemo, AFrameOfARunSeesEveryMoveFinishedBeforeIt)
{
    constexpr uint32_t MOVES = 400, FIRST = 100;
    insert(IFBAF_STATIC, FIRST);
    std::atomic<uint32_t> done{0};  // moves finished
    std::thread writer([&] {
        for (uint32_t k = 1; k <= MOVES; k++) {
            EXPECT_EQ(bridge_rtinsert(&ft, da, IFBAF_STATIC, FIRST + k, nullptr, bd), 0);
            done.store(k, std::memory_order_release);
        }
    });
    uint32_t late = 0;
    bridge_rtmemo_run_open();
    for (uint32_t k = 0; k < MOVES;) {
        k = done.load(std::memory_order_acquire);
        int64_t got = frame();
        uint32_t after = done.load(std::memory_order_acquire);
        if (got < FIRST + k || got > FIRST + after + 1)
            late++;
    }
    bridge_rtmemo_run_close();
    writer.join();
    EXPECT_EQ(late, 0u);
}

}  // namespace
