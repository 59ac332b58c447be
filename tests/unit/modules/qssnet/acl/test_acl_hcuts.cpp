// The HiCuts records of operations 91/93 from fixed byte vectors: the cells
// of a cut node, the priority of pushed-up rules, the verification before
// commit, and hostile records refused without a crash or a hang.
#include "acl_fixture.h"

namespace {

// One dimension, two rules: the root cuts 0..9 in 3 (width 3, 4 cells);
// cells 0 and 3 lead to leaves; the root pushes rule 1 up.
trie_spec small_trie()
{
    trie_spec t;
    t.no_nodes = 3;
    t.dims = {0};
    t.rules = {{10, 2, {{0, 2}}}, {11, 1, {{0, 9}}}};
    return t;
}
std::vector<node_spec> small_nodes()
{
    return {{1, false, {}, {1}, {{0, 9, 3}}, {2, 0xffffffff, 0xffffffff, 3}},
            {2, true, {0}, {}, {{0, 2, 1}}, {}},
            {3, true, {0}, {}, {{9, 9, 1}}, {}}};
}

struct answer {
    uint32_t action, match;
};
answer lookup(uint32_t acl_id, std::vector<uint32_t> key)
{
    answer a{0, 0};
    uint8_t log = 0;
    EXPECT_EQ(qk_dp_hcuts_lookup(qk_acls[acl_id]->trie, key.data(), &a.action, &a.match, &log), 0u);
    return a;
}

TEST_F(AclOps, the_cells_of_a_cut_node_and_a_pushed_up_rule_decide_as_the_walk_does)
{
    ASSERT_EQ(install("small", 5, QK_ACL_PROTO_IPV4, small_trie(), small_nodes()), 0u);
    // Key 9 falls in cell 3 (width 3): its leaf's rule 0 does not match
    // 9, so the pushed-up rule 1 answers. Key 1 in cell 0: rule 0 wins.
    // Key 4 in cell 1, no child: the pushed-up rule still stands.
    EXPECT_EQ(lookup(5, {1}).match, 0u);
    EXPECT_EQ(lookup(5, {1}).action, 2u);
    EXPECT_EQ(lookup(5, {9}).match, 1u);
    EXPECT_EQ(lookup(5, {4}).match, 1u);
    EXPECT_EQ(lookup(5, {4}).action, 1u);
    // Outside the root's box: no match.
    EXPECT_EQ(lookup(5, {10}).action, 3u);
    EXPECT_EQ(lookup(5, {10}).match, 0xffffffffu);
    uint32_t a = 7, m = 7;
    uint8_t l = 7;
    EXPECT_EQ(qk_dp_hcuts_lookup(nullptr, nullptr, &a, &m, &l), 0xffffffffu);
    EXPECT_EQ(a + m + l, 21u);
}

TEST_F(AclOps, two_cut_dimensions_combine_their_cells_dimension_zero_first)
{
    trie_spec t;
    t.no_nodes = 2;
    t.dims = {0, 1};
    t.rules = {{1, 1, {{0, 0xffffffff}, {0, 0xffffffff}}}};
    // 0..0xffffffff in 4 cells (width 0x40000000) and 0..1 in 2: key
    // {0xc0000000, 1} is cell 3 + 1 * 4 = 7.
    std::vector<uint32_t> ch(8, 0xffffffff);
    ch[7] = 2;
    std::vector<node_spec> n = {{1, false, {}, {}, {{0, 0xffffffff, 4}, {0, 1, 2}}, ch},
                                {2, true, {0}, {}, {{0, 0xffffffff, 1}, {0, 1, 1}}, {}}};
    ASSERT_EQ(install("radix", 6, QK_ACL_PROTO_IPV4, t, n), 0u);
    EXPECT_EQ(lookup(6, {0xc0000000u, 1}).match, 0u);
    EXPECT_EQ(lookup(6, {0x80000000u, 1}).match, 0xffffffffu);  // cell 6
    EXPECT_EQ(lookup(6, {0xc0000000u, 0}).match, 0xffffffffu);  // cell 3
}

TEST_F(AclOps, verify_refuses_a_missing_node_missing_rule_entries_and_counters_unlike_the_rules)
{
    struct c {
        const char *what;
        uint32_t nodes, num_rules;
        bool rules;
    } cases[] = {
        {"a node slot empty", 2, 2, true},
        {"rule entries not loaded", 3, 2, false},
        {"per-rule counters for another rule count", 3, 5, true},
    };
    for (const c &k : cases) {
        uint32_t ses = open_session();
        trie_spec t = small_trie();
        std::vector<uint8_t> p = acl_payload("v", 9, 0, k.num_rules, 99);
        ASSERT_EQ(op_len(86, ses, p), 0u) << k.what;
        ASSERT_EQ(node_op(ses, acl_record(9, 1, header_body(t))), 0u) << k.what;
        if (k.rules) {
            ASSERT_EQ(node_op(ses, acl_record(9, 100, rules_body(t))), 0u) << k.what;
        }
        std::vector<node_spec> n = small_nodes();
        for (uint32_t i = 0; i < k.nodes; i++)
            ASSERT_EQ(node_op(ses, acl_record(9, 101, node_body(n[i]))), 0u) << k.what;
        EXPECT_EQ(op_key(109, ses), 0xffffffeau) << k.what;
        EXPECT_EQ(op_key(111, ses), 0u);
    }
}

TEST_F(AclOps, hostile_records_are_refused_and_leave_the_trie_as_it_was)
{
    uint32_t ses = open_session();
    trie_spec t = small_trie();
    std::vector<uint8_t> p = acl_payload("h", 8, 0, 2, 98);
    ASSERT_EQ(op_len(86, ses, p), 0u);
    ASSERT_EQ(node_op(ses, acl_record(8, 1, header_body(t))), 0u);
    ASSERT_EQ(node_op(ses, acl_record(8, 100, rules_body(t))), 0u);
    std::vector<node_spec> good = small_nodes();
    auto node = [&](std::function<void(node_spec &)> f) {
        node_spec n = good[0];
        f(n);
        return acl_record(8, 101, node_body(n));
    };
    auto cut_bytes = [](std::vector<uint8_t> r, size_t n) {
        r.resize(r.size() - n);
        return r;
    };
    // A u32 field of 2 bytes: node id 1 written as a u16 item.
    tlv short_id;
    short_id.u8(35, 1).u16(39, 1);
    // A count of 200 items in a list of 2.
    std::vector<uint8_t> overcount = node_body(good[2]);
    overcount[3] = 200;
    struct c {
        const char *what;
        std::vector<uint8_t> rec;
    } cases[] = {
        // With one child, as many as a cut into 1 would have.
        {"ncuts 0", node([](node_spec &n) { std::get<2>(n.region[0]) = 0; n.children = {2}; })},
        {"ncuts -1", node([](node_spec &n) { std::get<2>(n.region[0]) = -1; n.children = {2}; })},
        {"node id 0", node([](node_spec &n) { n.id = 0; })},
        {"node id above no_nodes", node([](node_spec &n) { n.id = 4; })},
        {"region of two dimensions", node([](node_spec &n) { n.region.push_back({0, 1, 1}); })},
        {"no region", node([](node_spec &n) { n.region.clear(); })},
        {"rule index at numrules", node([](node_spec &n) { n.internal = {2}; })},
        {"child id above no_nodes", node([](node_spec &n) { n.children[1] = 4; })},
        {"children fewer than cells", node([](node_spec &n) { n.children.pop_back(); })},
        {"children more than cells", node([](node_spec &n) { n.children.push_back(2); })},
        {"item past the payload", cut_bytes(acl_record(8, 101, node_body(good[0])), 3)},
        {"count past the items", acl_record(8, 101, overcount)},
        {"field shorter than its width", acl_record(8, 101, short_id.bytes())},
        {"header without its count", acl_record(8, 101, {0, 0})},
    };
    for (const c &k : cases)
        EXPECT_EQ(node_op(ses, k.rec), 1u) << k.what;
    // Rule batches: one entry too many, ranges of another dimension count.
    trie_spec more = t;
    more.rules.push_back({12, 1, {{0, 1}}});
    EXPECT_EQ(node_op(ses, acl_record(8, 100, rules_body(more))), 1u);
    trie_spec wide = small_trie();
    wide.rules[0].ranges.push_back({0, 1});
    std::vector<uint8_t> p2 = acl_payload("h2", 10, 0, 2, 97);
    ASSERT_EQ(op_len(86, ses, p2), 0u);
    ASSERT_EQ(node_op(ses, acl_record(10, 1, header_body(small_trie()))), 0u);
    EXPECT_EQ(node_op(ses, acl_record(10, 100, rules_body(wide))), 1u);
    // A header of 21 dimensions, or a dimension map of another length.
    trie_spec many = small_trie();
    many.dims.assign(21, 0);
    EXPECT_EQ(node_op(ses, acl_record(10, 1, header_body(many))), 1u);
    tlv mismatch;
    mismatch.u32(1, 3).u16(14, 2).list(25, tlv::arr16(26, {0}));
    EXPECT_EQ(node_op(ses, acl_record(10, 1, mismatch.bytes())), 1u);
    // A kind of its own is refused without a log; an ACL not queued too.
    EXPECT_EQ(node_op(ses, acl_record(8, 2, header_body(t))), 0xffffffeau);
    EXPECT_EQ(node_op(ses, acl_record(77, 1, header_body(t))), 0xffffffeau);
    // The good nodes still load and the ACL verifies.
    for (const node_spec &n : good)
        ASSERT_EQ(node_op(ses, acl_record(8, 101, node_body(n))), 0u);
    EXPECT_EQ(op_key(109, ses), 0xffffffeau);  // ACL 10 has no rules
    EXPECT_EQ(op_key(111, ses), 0u);
}

TEST_F(AclOps, a_cycle_of_children_ends_the_walk_with_no_match)
{
    trie_spec t;
    t.no_nodes = 2;
    t.dims = {0};
    t.rules = {{1, 1, {{0, 9}}}};
    // Node 1 cuts in two and both cells lead to node 2, whose cells lead
    // back to node 1.
    std::vector<node_spec> n = {{1, false, {}, {}, {{0, 9, 2}}, {2, 2}}, {2, false, {}, {}, {{0, 9, 2}}, {1, 1}}};
    ASSERT_EQ(install("cycle", 11, QK_ACL_PROTO_IPV4, t, n), 0u);
    EXPECT_EQ(lookup(11, {3}).match, 0xffffffffu);
    EXPECT_EQ(lookup(11, {3}).action, 3u);
}

TEST_F(AclOps, operations_166_and_167_see_only_the_session_and_a_second_header_starts_again)
{
    uint32_t ses = open_session();
    trie_spec t = small_trie();
    ASSERT_EQ(load(ses, "q", 12, 0, t, small_nodes()), 0u);
    uint32_t id = 12;
    uint16_t out = 0;
    EXPECT_EQ(op_two(166, ses, &id, &out), 0u);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(op_two(167, ses, &id, &out), 0u);
    EXPECT_EQ(out, 1u);
    // A second header drops the rules and nodes loaded: verify fails until
    // they come again.
    ASSERT_EQ(node_op(ses, acl_record(12, 1, header_body(t))), 0u);
    EXPECT_EQ(op_key(109, ses), 0xffffffeau);
    ASSERT_EQ(node_op(ses, acl_record(12, 100, rules_body(t))), 0u);
    for (const node_spec &n : small_nodes())
        ASSERT_EQ(node_op(ses, acl_record(12, 101, node_body(n))), 0u);
    EXPECT_EQ(op_key(109, ses), 0u);
    EXPECT_EQ(op_key(110, ses), 0u);
    out = 9;
    uint32_t ses2 = open_session();
    EXPECT_EQ(op_two(166, ses2, &id, &out), 0xffffffeau);
    EXPECT_EQ(out, 9u);
    EXPECT_EQ(op_key(111, ses2), 0u);
}

}  // namespace
