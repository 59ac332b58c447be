// Frames read port entries on four threads, as the scheduler does (one reader
// section per run, no lock but the trunk bitmap's), while the agent's thread
// creates ports, makes them trunks and back, changes their VLANs and
// re-creates them. ASan and TSan watch the reads.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "pt_fixture.h"
#include "card/card_record.h"
#include "card/qk_card.h"
#include "config/qk_cfg_apply.h"
#include "pipeline/qk_ctl_input.h"
#include "porttable/qk_port_features.h"
#include "uplink/qk_beacon.h"
#include "uplink/qk_ecp.h"
#include "uplink/qk_uplink_lacp.h"

using namespace pt;

TEST_F(PortTable, FramesReadWhilePortsChange)
{
    w().vlan_bd = {{10, 11}, {20, 21}};
    const uint32_t ltls[] = {20, 60, 61, 62, 1041};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> admitted{0}, reads{0};
    std::vector<std::thread> frames;
    for (int t = 0; t < 4; t++)
        frames.emplace_back([&, t] {
            uint32_t i = (uint32_t)t;
            while (!stop.load(std::memory_order_relaxed)) {
                qk_dp_read_begin();
                for (int k = 0; k < 16; k++, i++) {
                    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltls[i % 5]);
                    if (!e)
                        continue;
                    uint64_t mask = qk_port_ld(e->stage_mask);
                    if (mask != 0 && mask != QK_PORT_DEFAULT_STAGES)
                        ADD_FAILURE() << std::hex << mask;
                    admitted += qk_port_admit(e, (i & 1) ? 10 : 20);
                    if (const qk_bmp4096_t *b = qk_port_ld(e->pvlan_secondary_bmp))
                        (void)qk_bmp_test(b, 101);
                    if (const uint16_t *tbl = qk_port_ld(e->pvlan_promis_trunk_table))
                        (void)__atomic_load_n(&tbl[101], __ATOMIC_RELAXED);
                }
                qk_dp_read_end();
                reads++;
            }
        });
    w().pvlan[101] = {100, 101, QK_PVLAN_TYPE_COMMUNITY};
    uint32_t types[] = {QK_PORT_TYPE_PHYS, QK_PORT_TYPE_VIRT, QK_PORT_TYPE_VIRT, QK_PORT_TYPE_VIRT, QK_PORT_TYPE_PC};
    // The changes go on until the readers have read beside them: on a busy
    // machine the 300 rounds may end before a reader thread first runs.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 300 || (reads.load() == 0 && std::chrono::steady_clock::now() < until); round++) {
        for (int p = 0; p < 5; p++) {
            uint32_t ltl = ltls[p];
            create(ltl, types[p]);
            trunk(ltl);
            cbl(ltl, 10, 1);
            cbl(ltl, 20, (uint8_t)(round & 1));
            qk_cbl_req_t map{101, 1, 0, QK_PIXM_CBL_PVLAN};
            qk_set_pvlan_config(ltl, &map);
            uint32_t mode = (round % 3 == 0) ? 0 : 2;
            qk_set_port_mode(ltl, &mode);
            qk_cbl_req_t add{101, 1, 0, 0};
            qk_set_pvlan_config(ltl, &add);
        }
    }
    stop = true;
    for (auto &t : frames)
        t.join();
    EXPECT_GT(reads.load(), 0u);
}

// A private-VLAN host port joins and leaves its secondary VLAN on the agent's
// thread while frames read its secondary VLAN as the ingress stage does.
TEST_F(PortTable, FramesReadTheSecondaryVlanWhileAHostPortJoinsAndLeaves)
{
    w().pvlan[201] = {200, 201, QK_PVLAN_TYPE_ISOLATED};
    create(61, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *e = entry(61);
    uint32_t host = QK_PORT_MODE_PVLAN_HOST;
    ASSERT_EQ(qk_set_port_mode(61, &host), 0u);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> joined{0};
    std::vector<std::thread> frames;
    for (int t = 0; t < 2; t++)
        frames.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                qk_dp_read_begin();
                uint16_t s = qk_port_ld(e->pvlan_secondary_vlan);
                EXPECT_TRUE(s == 0 || s == 201) << s;
                joined += s == 201;
                qk_dp_read_end();
            }
        });
    qk_cbl_req_t join{201, QK_CBL_FORWARDING, 0, 0}, leave{201, 0, 0, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 400 || (joined.load() == 0 && std::chrono::steady_clock::now() < until); i++) {
        ASSERT_EQ(qk_set_pvlan_config(61, &join), 0u);
        ASSERT_EQ(qk_set_pvlan_config(61, &leave), 0u);
    }
    stop = true;
    for (auto &t : frames)
        t.join();
    EXPECT_GT(joined.load(), 0u);
}

// Words one operation stores atomically while another operation or the frame
// path reads them: a member joins its channel and leaves while the agent asks
// for the member's status; ECP relaying and LACP offload are switched on and
// off while frames ask whether the relay picks them and whether a PDU goes
// to the agent.
TEST_F(PortTable, StatusAndRelayWordsReadWhileTheyChange)
{
    create(20, QK_PORT_TYPE_PHYS);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> in_pc{0}, picked{0}, offloaded{0};
    std::thread status([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            qk_port_status_rec_t rec{};
            ASSERT_EQ(qk_get_port_status(20, &rec), 0u);
            in_pc += (rec.state & 0x80) != 0;
        }
    });
    std::thread frames([&] {
        qk_packet_context ctx{};
        ctx.src_ltl = 20;
        while (!stop.load(std::memory_order_relaxed)) {
            picked += qk_ecp_input_picks(&ctx);
            offloaded += __atomic_load_n(&lacp_offload_enabled, __ATOMIC_RELAXED) != 0;
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto unseen = [&] { return in_pc.load() == 0 || picked.load() == 0 || offloaded.load() == 0; };
    for (int i = 0; i < 400 || (unseen() && std::chrono::steady_clock::now() < until); i++) {
        uint32_t pc = 1041, none = 0;
        ASSERT_EQ(qk_set_port_pc_ltl(20, &pc), 0u);
        ASSERT_EQ(qk_set_port_pc_ltl(20, &none), 0u);
        uint8_t on[4] = {0, 0, 0, 0};
        uint32_t one = 1;
        memcpy(on, &one, 4);
        ASSERT_EQ(qk_ecp_protocol_status(0, on), 0u);
        uint8_t off[4] = {};
        ASSERT_EQ(qk_ecp_protocol_status(0, off), 0u);
        ASSERT_EQ(qk_set_lacp_offload_state(0, on), 0u);
        ASSERT_EQ(qk_set_lacp_offload_state(0, off), 0u);
    }
    stop = true;
    status.join();
    frames.join();
    EXPECT_GT(in_pc.load(), 0u);
    EXPECT_GT(picked.load(), 0u);
    EXPECT_GT(offloaded.load(), 0u);
}

// Network-state tracking's settings change on the agent's thread (operation
// 521 and the defaults of 522) while the tracking timer ticks on another: the
// timer reads the sequence and history words those operations store.
TEST_F(PortTable, TrackingSettingsChangeWhileTheTimerTicks)
{
    __atomic_store_n(&qk_beacon_on, 1u, __ATOMIC_RELAXED);  // ticks by hand, no periodic timer
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> ticks{0};
    std::thread timer([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            qk_beacon_timer_handler();
            ticks++;
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 400 || (ticks.load() == 0 && std::chrono::steady_clock::now() < until); i++) {
        // Interval unchanged (5 s), miss count 3 or 7, action log or repin.
        uint8_t cfg[4] = {0, 5, (uint8_t)(i & 1 ? 3 : 7), (uint8_t)(i & 1)};
        ASSERT_EQ(qk_beacon_set_cfg(0, cfg), 0u);
        if (i % 50 == 0) {
            ASSERT_EQ(qk_beacon_set_cfg_defaults(0), 0u);
            __atomic_store_n(&qk_beacon_on, 1u, __ATOMIC_RELAXED);
        }
    }
    stop = true;
    timer.join();
    __atomic_store_n(&qk_beacon_on, 0u, __ATOMIC_RELAXED);
    ASSERT_EQ(qk_beacon_set_cfg_defaults(0), 0u);
    EXPECT_GT(ticks.load(), 0u);
}

// Port words one thread stores while another reads them: the port's mode
// changes (its VLAN offload refreshed) while the portset's link-up sets its
// MAC; the switch's async-event state is set at portset start while the agent
// reads it (operation 592).
TEST_F(PortTable, PortWordsChangeBesideTheLinkUpAndTheAgent)
{
    create(60, QK_PORT_TYPE_VIRT);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> macs{0}, events{0};
    std::thread linkup([&] {
        uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x60};
        while (!stop.load(std::memory_order_relaxed)) {
            uint32_t len = 6;
            qk_set_port_mac_addr(60, mac, &len);
            mac[5] ^= 1;
            macs++;
        }
    });
    std::thread agent([&] {
        while (!stop.load(std::memory_order_relaxed))
            events += __atomic_load_n(&qk_card.async_event_state, __ATOMIC_RELAXED) != 0;  // as op 592 reads it
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto unseen = [&] { return macs.load() == 0 || events.load() == 0; };
    for (int i = 0; i < 200 || (unseen() && std::chrono::steady_clock::now() < until); i++) {
        uint32_t trunk = QK_PORT_MODE_TRUNK, access = QK_PORT_MODE_ACCESS;
        qk_set_port_mode(60, &trunk);
        qk_set_port_mode(60, &access);
        uint32_t on = 1, off = 0;
        qk_card_set_async_event_state(0, &on);
        qk_card_set_async_event_state(0, &off);
    }
    stop = true;
    linkup.join();
    agent.join();
    EXPECT_GT(macs.load(), 0u);
    EXPECT_GT(events.load(), 0u);
}

// The agent's statistics read (operation 45) while a switching thread counts
// the port's frames and bytes: every read is whole and never goes back, and
// the read after the thread stops holds every count.
TEST_F(PortTable, StatisticsReadWhileFramesAreCounted)
{
    create(60, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(60);
    ASSERT_NE(e, nullptr);
    constexpr uint64_t FRAMES = 200000;
    std::atomic<bool> counting{true};
    std::thread frames([&] {
        for (uint64_t i = 0; i < FRAMES; i++) {
            qk_port_count(&e->stats.rx_pkts, 1);
            qk_port_count(&e->stats.tx_bytes, 64);
        }
        counting = false;
    });
    qk_port_stats_t last{};
    uint64_t reads = 0;
    while (counting.load() || reads == 0) {
        qk_port_stats_t r{};
        ASSERT_EQ(qk_get_port_stats(60, &r), 0u);
        EXPECT_GE(r.rx_pkts, last.rx_pkts);
        EXPECT_EQ(r.tx_bytes % 64, 0u);
        last = r;
        reads++;
    }
    frames.join();
    qk_port_stats_t r{};
    ASSERT_EQ(qk_get_port_stats(60, &r), 0u);
    EXPECT_EQ(r.rx_pkts, FRAMES);
    EXPECT_EQ(r.tx_bytes, 64 * FRAMES);
}

// The agent's loads, clears and rate steps (operations 136, 47, 316) while a
// switching thread counts the port's frames: every value stored or counted
// reads back whole, and once the thread stops a clear and a load hold.
TEST_F(PortTable, StatisticsSetClearedAndRatedWhileFramesAreCounted)
{
    create(60, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(60);
    ASSERT_NE(e, nullptr);
    constexpr uint64_t FRAMES = 200000;
    std::atomic<bool> counting{true};
    std::thread frames([&] {
        for (uint64_t i = 0; i < FRAMES; i++) {
            qk_port_count(&e->stats.rx_pkts, 1);
            qk_port_count(&e->stats.tx_bytes, 64);
        }
        counting = false;
    });
    qk_port_stats_t load{};
    load.tx_bytes = 64 * 1000;
    load.rx_pkts = 1000;
    for (uint64_t round = 0; counting.load() || round == 0; round++) {
        switch (round % 3) {
        case 0:
            ASSERT_EQ(qk_set_port_stats(60, &load), 0u);
            break;
        case 1:
            ASSERT_EQ(qk_clear_port_stats(60, nullptr), 0u);
            break;
        default:
            ASSERT_EQ(qk_update_rate_eth_veth(60), 0u);
        }
        qk_port_stats_t r{};
        ASSERT_EQ(qk_get_port_stats(60, &r), 0u);
        EXPECT_EQ(r.tx_bytes % 64, 0u);
    }
    frames.join();
    qk_port_stats_t r{};
    ASSERT_EQ(qk_clear_port_stats(60, nullptr), 0u);
    ASSERT_EQ(qk_get_port_stats(60, &r), 0u);
    EXPECT_EQ(r.rx_pkts, 0u);
    EXPECT_EQ(r.tx_bytes, 0u);
    ASSERT_EQ(qk_set_port_stats(60, &load), 0u);
    ASSERT_EQ(qk_get_port_stats(60, &r), 0u);
    EXPECT_EQ(r.rx_pkts, 1000u);
    EXPECT_EQ(r.tx_bytes, 64000u);
}
