// Eight threads classify and count frames of one tag pair while the pair's
// RBACL is stored again and again with its first rule flipped between
// permit and deny: every context is counted in the version it was decided
// by, so a version that denies never shows a permit and one that permits
// never a deny (ThreadSanitizer, the host's lock ranks).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "hicuts_tlv.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"
#include "security/qk_ztg_rbacl.h"
#include "test_host.h"
#include "vmk/vmk.h"

namespace {

using bytes = std::vector<uint8_t>;

// The kind byte leads the body, so a blob's size, as stored in the policy's size table, is one
// more than its body's.
bytes blob(uint8_t kind, const bytes &body)
{
    bytes b{kind};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The RBACL "flip": rule 0 (TCP to 5432) with the given action, rule 1
// denies the rest; one leaf.
bytes flip(uint8_t action)
{
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {5, 7};
    // The threads' frames carry protocol 6 and port 5432 and so match the first rule. Only its
    // action changes between versions: 1 permits, 2 denies.
    t.rules = {{100, action, {{6, 6}, {5432, 5432}}}, {101, 2, {{0, 255}, {0, 65535}}}};
    node_spec n{1, true, {0, 1}, {}, {{0, 255, 1}, {0, 65535, 1}}, {}};
    const std::vector<bytes> blobs = {blob(1, header_body(t)), blob(0x64, rules_body(t)), blob(0x65, node_body(n))};
    bytes q(QK_ZTG_POLICY_BLOBS, 0);
    // Four bytes are copied without a terminator; the zero fill of the buffer supplies it.
    memcpy(&q[1], "flip", 4);
    const uint16_t cnt = (uint16_t)blobs.size();
    memcpy(&q[132], &cnt, 2);
    // The sizes are 16 bits each, at offsets 134, 136 and 138 for the three blobs, so a blob has
    // to stay below 65536 bytes.
    for (size_t i = 0; i < blobs.size(); i++) {
        const uint16_t sz = (uint16_t)blobs[i].size();
        memcpy(&q[134 + 2 * i], &sz, 2);
    }
    const uint32_t rules = 2;
    // Offset 657 is odd, so the count is copied bytewise instead of being stored through a
    // uint32_t pointer. It has to agree with the number of rules in t.rules.
    memcpy(&q[657], &rules, 4);
    // The blobs follow back to back in the order of their sizes above; without padding, the sizes
    // are what tells where each one ends.
    for (const bytes &b : blobs)
        q.insert(q.end(), b.begin(), b.end());
    return q;
}

hsw_test_host host;

TEST(RbaclThreads, counts_stay_with_the_version_that_decided_while_the_rbacl_is_replaced)
{
    ASSERT_TRUE(host.start());
    ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", "dvsrbt", 64, "48 48 48 48"), VMK_OK);
    const char *names[2] = {"vmnic0", "vm1.eth0"};
    // Port 0 is the uplink and port 1 the VM's; only the latter gets a dvport and a VM identity.
    for (uint8_t i = 0; i < 2; i++) {
        dvs_port_config c;
        c.name = names[i];
        c.uplink = i == 0;
        const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x97, 0x00, (uint8_t)(i + 1)};
        memcpy(c.mac, mac, 6);
        c.port_group = i == 0 ? "pg-up" : "pg-vm";
        if (i) {
            c.dvport = "501";
            c.vm_bios_uuid = "4297-00-1";
        }
        vmk_SwitchPortID id = 0;
        std::string err;
        ASSERT_EQ(dvs_port_add("dvsrbt", &c, &id, &err), VMK_OK) << err;
    }
    dvs_prop_sync();
    {
        hsw_module_scope s(host.qssnet_id());
        uint32_t vm = 0;
        // The first valid port from LTL 50 up is taken as the VM's; 0 stands for none found, which
        // the assertion below catches.
        for (uint32_t ltl = 50; ltl < 1040 && !vm; ltl++)
            if (qk_get_ltl_port_entry_valid(ltl))
                vm = ltl;
        ASSERT_NE(vm, 0u);
        auto op = [](uint32_t o) { return qk_dpa_op_table_lookup(o); };
        const uint16_t dgt = 20;
        op(921)->fn_buf(vm, const_cast<uint16_t *>(&dgt));
        uint8_t on = 1;
        op(954)->fn_buf(0, &on);
        // The mapping ties source tag 10 and destination tag 20 to the RBACL by its name. The
        // frames match it because they carry tag 10 and go to the port that was given tag 20
        // above.
        bytes m(QK_ZTG_MAPPING_LEN, 0);
        const uint16_t sgt = 10;
        memcpy(&m[1], &sgt, 2);
        memcpy(&m[3], &dgt, 2);
        memcpy(&m[5], "flip", 4);
        ASSERT_EQ(op(929)->fn_buf(0, m.data()), 0u);
        auto store = [&](uint8_t action) {
            bytes q = flip(action);
            uint32_t n = (uint32_t)q.size();
            return op(926)->fn_count(0, q.data(), &n);
        };
        // A permitting version is in place before any thread starts, so the first contexts already
        // find rules, and round 0, which denies, is a real change.
        ASSERT_EQ(store(1), 0u);
        // The RBACL's (deny, permit) totals from the walk.
        auto totals = [&] {
            // The walk is asked with 10, the value of the source tag. In the reply the deny total
            // is read at offset 264 and the permit total at 268.
            bytes q(QK_ZTG_RBACL_WALK_REQ, 0), p(QK_ZTG_RBACL_WALK_RSP, 0);
            const uint32_t want = 10;
            memcpy(&q[0], &want, 4);
            op(942)->fn_buf2(0, q.data(), p.data());
            uint32_t d = 0, pm = 0;
            memcpy(&d, &p[136 + 128], 4);
            memcpy(&pm, &p[136 + 132], 4);
            return std::make_pair(d, pm);
        };
        // Only growth during the run counts as a failure, whatever the start of the host left in
        // these counters.
        const uint64_t violations = hsw_lock_rank_violations(), lock_errors = hsw_lock_errors();
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> decided{0};
        std::vector<std::thread> cpus;
        // The thread number is captured by value, since the loop goes on changing t while the
        // threads run. The other captures are references, so the threads must be joined before
        // these locals end.
        for (int t = 0; t < 8; t++)
            cpus.emplace_back([&, t] {
                hsw_module_scope cs(host.qssnet_id());
                auto c = std::make_unique<qk_packet_context>();
                while (!stop.load()) {
                    // The context is reused; clearing it drops the stage bit of the previous pass,
                    // which would otherwise send a frame to be counted that this pass did not
                    // mark.
                    memset(c.get(), 0, sizeof *c);
                    c->rx_type = QK_RX_IPV4;
                    c->parsed_mask = 0xFFFFFFFF;
                    c->ip_proto = 6;
                    c->l4_type = QK_L4_TCPUDP;
                    c->l4_dport = 5432;
                    c->src_sgt = sgt;
                    c->dest_ltl = vm;
                    // Threads 0 to 7 use list counts 1, 2, 3, 1, 2, 3, 1, 2, so lists of different
                    // lengths are counted side by side.
                    c->list_count = 1 + t % 3;
                    qk_port_egress_rbacl(c.get());
                    // Giving up the processor between deciding and counting widens the window in
                    // which a store can replace the version the context was decided by.
                    std::this_thread::yield();
                    if (c->list_stage_mask & (1ull << QK_ZTG_STAGE_EGRESS_RBACL))
                        qk_port_egress_rbacl_list(c.get());
                    // Raised only after the counting call, so a context seen in this number has
                    // finished its count.
                    decided++;
                }
            });
        for (int round = 0; round < 200; round++) {
            const uint8_t action = round % 2 ? 1 : 2;
            ASSERT_EQ(store(action), 0u);
            // Read after the store has returned. Each of the eight threads can have at most one
            // context begun before this point, so of the next 50 at least 42 began under the new
            // version.
            const uint64_t from = decided.load();
            while (decided.load() < from + 50)
                std::this_thread::yield();
            auto [d, p] = totals();
            // The previous round stored the opposite action, so a late count credited to the new
            // version would show up here as a nonzero total.
            if (action == 2)
                EXPECT_EQ(p, 0u) << "round " << round << ": a permit counted in the version that denies";
            else
                EXPECT_EQ(d, 0u) << "round " << round << ": a deny counted in the version that permits";
        }
        // The threads are joined before the lock counters are compared, so their last passes are
        // included.
        stop = true;
        for (std::thread &th : cpus)
            th.join();
        EXPECT_EQ(hsw_lock_rank_violations(), violations);
        EXPECT_EQ(hsw_lock_errors(), lock_errors);
    }
    dvs_prop_sync();
    dvs_switch_destroy("dvsrbt");
    host.stop();
}

}  // namespace
