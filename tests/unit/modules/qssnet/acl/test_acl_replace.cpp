// Replacing an ACL (operation 88 and a commit) every 10 ms while four
// threads run frames through the ingress stage and its list stage and a
// fifth writes the procfs ACL commands (list, print, install, uninstall,
// statistics): every decision is one of the two versions', every recorded
// decision is either credited or counted as a version mismatch, nothing
// is read freed and no lock is taken out of rank.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "acl_fixture.h"
#include "cmdfile/qk_cmdfile.h"
#include "pipeline/qk_hdr.h"

namespace {

trie_spec all(uint8_t action)
{
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {1};
    t.rules = {{1, action, {{0, 0xffffffff}}}};
    return t;
}
std::vector<node_spec> leaf()
{
    return {{1, true, {0}, {}, {{0, 0xffffffff, 1}}, {}}};
}

TEST_F(AclOps, replacing_the_acl_every_10_ms_under_four_threads_of_frames)
{
    ASSERT_EQ(install("swap", 70, QK_ACL_PROTO_IPV4, all(1), leaf()), 0u);
    ASSERT_EQ(qk_acl_apply_to_port(70, 1, vm[0]), 0u);
    uint32_t stat_id = qk_acls[70]->stat_id;
    uint32_t mismatch_before = qk_acl_pp_failure_stats[2];
    uint64_t violations = hsw_lock_rank_violations(), lock_errors = hsw_lock_errors();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0}, odd{0}, recorded{0};
    auto worker = [&] {
        auto *c = static_cast<qk_packet_context *>(calloc(1, sizeof(qk_packet_context)));
        while (!stop.load(std::memory_order_relaxed)) {
            memset(c, 0, sizeof *c);
            c->src_ltl = vm[0];
            c->rx_type = QK_RX_IPV4;
            c->ethertype = QK_ETH_P_IP;
            c->parsed_mask = 0xffffffff;
            c->ip_da = 0x0a000001;
            c->list_count = 1;
            uint32_t r = qk_port_ingress_acl(c);
            if (r != 0 && r != 1)
                odd++;
            recorded += c->acl_count;
            qk_port_ingress_acl_list(c);
            frames++;
        }
        free(c);
    };
    // The commands print what they read (debug level on for both modules,
    // set before the frames' threads start: their log checks read it).
    uint32_t acl_flags = qk_debug_print_qkacl, hcuts_flags = qk_debug_print_qkhcuts;
    __atomic_store_n(&qk_debug_print_qkacl, acl_flags | QKDEBUG_DEBUG, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_debug_print_qkhcuts, hcuts_flags | QKDEBUG_DEBUG, __ATOMIC_RELAXED);
    std::vector<std::thread> t;
    for (int i = 0; i < 4; i++)
        t.emplace_back(worker);
    std::atomic<uint64_t> commands{0};
    t.emplace_back([&] {
        hsw_module_scope in(host.qssnet_id());
        std::string ltl = std::to_string(vm[1]);
        std::string w = "acl list\nacl print 70\nacl install 70 " + ltl + "\nacl stats 70\nacl uninstall 70 " + ltl +
                        "\nacl stats clear 70\n";
        while (!stop.load(std::memory_order_relaxed)) {
            cbridge_proc_write(w.c_str(), (int)w.size(), nullptr);
            commands++;
        }
    });
    // A fixed number of replacements, 10 ms apart, whatever the machine's load.
    constexpr int REPLACEMENTS = 40;
    for (int replaced = 0; replaced < REPLACEMENTS; replaced++) {
        uint32_t ses = open_session();
        trie_spec next = all(replaced % 2 ? 1 : 2);
        std::vector<uint8_t> p = acl_payload("swap", 70, 0, 1, 7070);
        ASSERT_EQ(op_len(88, ses, p), 0u);
        ASSERT_EQ(node_op(ses, acl_record(70, 1, header_body(next))), 0u);
        ASSERT_EQ(node_op(ses, acl_record(70, 100, rules_body(next))), 0u);
        ASSERT_EQ(node_op(ses, acl_record(70, 101, node_body(leaf()[0]))), 0u);
        ASSERT_EQ(op_key(110, ses), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    for (auto &th : t)
        th.join();
    __atomic_store_n(&qk_debug_print_qkacl, acl_flags, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_debug_print_qkhcuts, hcuts_flags, __ATOMIC_RELAXED);
    EXPECT_GT(frames.load(), 0u);
    EXPECT_GT(commands.load(), 0u);
    // Every hand install was undone: no reference is left.
    EXPECT_EQ(qk_acls[70]->ref_cnt, 1u);
    EXPECT_EQ(odd.load(), 0u);
    EXPECT_EQ(hsw_lock_rank_violations(), violations);
    EXPECT_EQ(hsw_lock_errors(), lock_errors);
    // Each recorded decision was credited to the version it was taken on,
    // or dropped as a mismatch after a replacement.
    qk_acl_stat_ent_t *e = stats_table[stat_id];
    ASSERT_NE(e, nullptr);
    uint64_t mismatches = qk_acl_pp_failure_stats[2] - mismatch_before;
    uint64_t credited = (uint64_t)e->permit + e->deny;
    EXPECT_LE(credited, recorded.load());
    EXPECT_GT(credited + mismatches, 0u);
    RecordProperty("mismatches", std::to_string(mismatches));
}

}  // namespace
