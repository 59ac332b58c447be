// The IP database in the loaded data path of the in-process test host:
// eight threads learn from frames (refreshes, new addresses, moves between
// ports, rebooting-VM frames) while one runs keep-alive passes (operation
// 445) and one walks the table (433) and the ports' pairs (849), each
// through the operation table. Run under the sanitizers, it shows the bucket
// and slot locks hold and the tables stay consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_ipdb.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint32_t VLAN = 130;
// The ports are LTLs 70 to 77. PORTS is also the number of learning threads, but no thread is tied
// to one port: each of them sends from all eight.
constexpr uint32_t FIRST = 70, PORTS = 8;

class IpdbThreads : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    uint32_t bd = 0;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        if (qk_vlan_to_hwbd(VLAN) == 0) {
            qk_bd_info info{};
            info.vlan = VLAN;
            info.vdc = 1;
            info.swbd = VLAN;
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        bd = qk_vlan_to_hwbd(VLAN);
        for (uint32_t ltl = FIRST; ltl < FIRST + PORTS; ltl++)
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u);
            }
    }
    void TearDown() override { delete scope; }

    std::thread worker(const std::function<void()> &fn)
    {
        // Each thread opens its own module scope before it calls into the module. fn is captured
        // by copy because the reference given to worker may be gone by the time the thread runs.
        return std::thread([this, fn] {
            hsw_module_scope s(host.qssnet_id());
            fn();
        });
    }
};
hsw_test_host IpdbThreads::host;

void frame(qk_packet_context *c, uint32_t ltl, uint32_t bd, uint32_t ip, bool arp, uint32_t target)
{
    // The workers reuse one context for all their frames, so it is cleared each time; otherwise an
    // ARP frame's fields would still be there in the next IPv4 frame.
    memset(c, 0, sizeof *c);
    c->src_ltl = ltl;
    c->bd = (uint16_t)bd;
    c->sa[0] = 0x02;
    // The LTL is the last byte of the source MAC, so each port sends with a MAC of its own and a
    // move between ports also changes the MAC.
    c->sa[5] = (uint8_t)ltl;
    c->parsed_mask = 0xffffffff;
    if (arp) {
        c->rx_type = QK_RX_ARP;
        c->l3_type = QK_L3_ARP;
        c->arp_op = 1;
        const uint32_t s = __builtin_bswap32(ip), t = __builtin_bswap32(target);
        memcpy(&c->arp_spa, &s, 4);
        memcpy(&c->arp_tpa, &t, 4);
    } else {
        c->rx_type = QK_RX_IPV4;
        c->l3_type = QK_L3_IPV4;
        c->ip_sa = ip;
    }
}

TEST_F(IpdbThreads, eight_learners_a_keep_alive_and_a_reader_leave_consistent_tables)
{
    const qk_dpa_op_impl *keep_alive = qk_dpa_op_table_lookup(445), *walk = qk_dpa_op_table_lookup(433),
                         *pairs_of = qk_dpa_op_table_lookup(849);
    // Each operation has to offer the handler kind called below: by key, by buffer, or by buffer
    // with a length. Checking here keeps a null call out of the threads.
    ASSERT_TRUE(keep_alive && keep_alive->fn_key && walk && walk->fn_buf && pairs_of && pairs_of->fn_count);
    std::atomic<bool> stop{false};
    std::vector<std::thread> t;
    for (uint32_t w = 0; w < PORTS; w++)
        t.push_back(worker([&, w] {
            qk_packet_context c;
            for (uint32_t i = 0; !stop.load(); i++) {
                // 40 addresses shared by all: learnt, refreshed and moved.
                const uint32_t ip = 0x0a200000 + (i * 7 + w) % 40;
                const uint32_t ltl = FIRST + (i / 3 + w) % PORTS;
                const uint32_t kind = i % 4;
                frame(&c, ltl, bd, kind == 3 ? 0 : ip, kind == 1, kind == 2 ? ip : 0x0a2000fe);
                qk_ipdb_parse_ip(&c);
            }
        }));
    t.push_back(worker([&] {
        while (!stop.load())
            keep_alive->fn_key(0);
    }));
    t.push_back(worker([&] {
        while (!stop.load()) {
            // A learner or the keep-alive may remove the entry the cursor names, which ends the
            // walk early. That is accepted here: the next round starts again from zeros.
            uint8_t r[QK_IPDB_REC_LEN] = {};
            while (walk->fn_buf(0, r) == 0) {
            }
            for (uint32_t ltl = FIRST; ltl < FIRST + PORTS; ltl++) {
                qk_ipdb_port_table_rec recs[QK_IPDB_PORT_TABLE_RECS] = {};
                recs[0].ltl = ltl;
                // The length is passed by pointer and the records are overwritten, so both are set
                // afresh for each port.
                uint32_t n = sizeof recs;
                pairs_of->fn_count(0, recs, &n);
            }
        }
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    // All threads are joined before the tables are read, which is why the checks below follow the
    // lists without locks. The threads also hold references to this function's locals, so they
    // must end before it does.
    for (std::thread &x : t)
        x.join();

    // Every entry has its one pair on its own port, and the ports hold no other.
    uint32_t entries = 0, pairs = 0;
    for (uint32_t b = 0; b < QK_IPDB_BUCKETS; b++)
        for (const qk_ipdb_entry *e = qk_ipdb_table.bucket[b].head; e; e = e->next) {
            entries++;
            uint32_t on_port = 0;
            // Counts the pairs that match both address and domain on the port the entry names. A
            // move that lost the new pair gives 0, and a pair added twice gives 2.
            for (const qk_ipdb_port_entry *p = qk_ipdb_port_table[e->ltl].head; p; p = p->next)
                on_port += p->ip_addr == e->ip && p->bd == e->bd;
            EXPECT_EQ(on_port, 1u) << std::hex << e->ip;
        }
    for (uint32_t ltl = FIRST; ltl < FIRST + PORTS; ltl++) {
        uint32_t n = 0;
        for (const qk_ipdb_port_entry *p = qk_ipdb_port_table[ltl].head; p; p = p->next)
            n++;
        // The stored count is kept apart from the list itself, so a lost update under contention
        // would show up as a difference here.
        EXPECT_EQ(n, qk_ipdb_port_table[ltl].count);
        pairs += n;
    }
    // Each entry was shown to have one pair on its port, so equal totals leave no room for a stray
    // one: 40 entries with 41 pairs would mean that a move left its old pair behind.
    EXPECT_EQ(entries, pairs);
    EXPECT_EQ(entries, qk_ipdb_total_ips());
}

}  // namespace
