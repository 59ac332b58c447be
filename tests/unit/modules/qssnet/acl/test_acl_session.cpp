// ACL sessions, the table's queries and references, and the statistics
// request and fetch (operations 225/226) with their bounds.
#include "acl_fixture.h"

namespace {

trie_spec one_rule(uint16_t dim = 0)
{
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {dim};
    t.rules = {{10, 1, {{0, 0xffffffff}}}};
    return t;
}
std::vector<node_spec> one_leaf()
{
    return {{1, true, {0}, {}, {{0, 0xffffffff, 1}}, {}}};
}

uint32_t rd32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

std::vector<uint8_t> stats_req(uint8_t ses_type, uint32_t filter, std::vector<uint32_t> roots)
{
    std::vector<uint8_t> b(13 + 4 * roots.size());
    uint32_t n = (uint32_t)roots.size();
    memcpy(b.data() + 4, &filter, 4);
    memcpy(b.data() + 8, &n, 4);
    b[12] = ses_type;
    for (size_t i = 0; i < roots.size(); i++)
        memcpy(b.data() + 13 + 4 * i, &roots[i], 4);
    return b;
}

TEST_F(AclOps, sessions_open_up_to_ten_and_refuse_a_fifth_table)
{
    uint8_t bad[5] = {0, 0, 0, 0, 4};
    EXPECT_EQ(op_buf(85, 0, bad), 2u);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 10; i++)
        ids.push_back(open_session());
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(ids[i], (uint32_t)i);
    uint8_t more[5] = {0, 0, 0, 0, 1};
    EXPECT_EQ(op_buf(85, 0, more), 1u);
    EXPECT_EQ(op_key(111, 10), 0xffffffeau);
    // Operation 212 aborts them all.
    EXPECT_EQ(op_key(212, 0), 0u);
    EXPECT_EQ(open_session(), 0u);
}

TEST_F(AclOps, a_commit_installs_a_replace_keeps_name_and_raises_version_an_abort_gives_ids_back)
{
    uint32_t before = num_stats_ent;
    ASSERT_EQ(install("alpha", 20, QK_ACL_PROTO_IPV4, one_rule(), one_leaf()), 0u);
    ASSERT_NE(qk_acls[20], nullptr);
    EXPECT_EQ(num_stats_ent, before + 1);
    uint32_t n = 0;
    EXPECT_EQ(op_buf(306, 0, &n), 0u);
    EXPECT_EQ(n, 1u);
    std::vector<uint8_t> rows(93);
    uint32_t len = 0;
    EXPECT_EQ(op_len(307, 0, rows, &len), 0u);
    EXPECT_EQ(len, 93u);
    EXPECT_EQ(rd32(rows, 0), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rows.data() + 28)), "alpha");
    std::vector<uint8_t> wrong(92);
    EXPECT_EQ(op_len(307, 0, wrong), 1u);

    // A replacement under another name keeps the installed one.
    uint32_t ses = open_session();
    std::vector<uint8_t> p = acl_payload("beta", 20, 0, 1, 7020);
    ASSERT_EQ(op_len(88, ses, p), 0u);
    ASSERT_EQ(node_op(ses, acl_record(20, 1, header_body(one_rule()))), 0u);
    ASSERT_EQ(node_op(ses, acl_record(20, 100, rules_body(one_rule()))), 0u);
    ASSERT_EQ(node_op(ses, acl_record(20, 101, node_body(one_leaf()[0]))), 0u);
    uint32_t stat_id = qk_acls[20]->stat_id;
    ASSERT_EQ(op_key(110, ses), 0u);
    EXPECT_STREQ(qk_acls[20]->name, "alpha");
    EXPECT_EQ(qk_acls[20]->version, 1u);
    EXPECT_EQ(qk_acls[20]->stat_id, stat_id);
    EXPECT_EQ(num_stats_ent, before + 1);
    // A replacement of an ACL not installed is refused.
    ses = open_session();
    std::vector<uint8_t> q = acl_payload("gamma", 21, 0, 1, 7021);
    EXPECT_EQ(op_len(88, ses, q), 0xffffffeau);
    // An add aborted gives its statistics id back.
    ASSERT_EQ(op_len(86, ses, q), 0u);
    EXPECT_EQ(num_stats_ent, before + 2);
    EXPECT_EQ(op_key(111, ses), 0u);
    EXPECT_EQ(num_stats_ent, before + 1);

    // References: two raises and one drop leave one; 248 answers 0.
    uint32_t id = 20, out = 5;
    EXPECT_EQ(op_buf(247, 0, &id), 0u);
    EXPECT_EQ(op_buf(247, 0, &id), 0u);
    EXPECT_EQ(op_two(248, 0, &id, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(qk_acls[20]->ref_cnt, 1u);
    uint32_t empty = 30;
    EXPECT_EQ(op_buf(247, 0, &empty), 1u);
    // Operation 87 releases it whatever its references.
    std::vector<uint8_t> name(65, 0);
    memcpy(name.data(), "alpha", 5);
    EXPECT_EQ(op_len(87, 0, name), 0u);
    EXPECT_EQ(qk_acls[20], nullptr);
    EXPECT_EQ(num_stats_ent, before);
}

TEST_F(AclOps, an_acl_without_statistics_keeps_its_id_so_another_acl_never_shares_it)
{
    uint32_t ses = open_session();
    std::vector<uint8_t> p = acl_payload("nostats", 22, 0, 1, 7022, 0);
    ASSERT_EQ(op_len(86, ses, p), 0u);
    ASSERT_EQ(node_op(ses, acl_record(22, 1, header_body(one_rule()))), 0u);
    ASSERT_EQ(node_op(ses, acl_record(22, 100, rules_body(one_rule()))), 0u);
    ASSERT_EQ(node_op(ses, acl_record(22, 101, node_body(one_leaf()[0]))), 0u);
    ASSERT_EQ(op_key(110, ses), 0u);
    // The next ids are handed out after it; force the search round to it.
    qk_acl_next_stat_id = qk_acls[22]->stat_id;
    ASSERT_EQ(install("withstats", 23, 0, one_rule(), one_leaf()), 0u);
    EXPECT_NE(qk_acls[23]->stat_id, qk_acls[22]->stat_id);
    ASSERT_NE(stats_table[qk_acls[23]->stat_id], nullptr);
    // Releasing the first leaves the second's entry.
    EXPECT_EQ(op_key(369, 22), 0u);
    EXPECT_NE(stats_table[qk_acls[23]->stat_id], nullptr);
    EXPECT_EQ(op_key(369, 22), 4u);
    EXPECT_EQ(op_key(369, 0), 2u);
    EXPECT_EQ(op_key(369, 1024), 2u);
}

TEST_F(AclOps, a_collect_reports_rows_per_original_rule_clears_them_and_fetches_once)
{
    // Entries of rule ids 10, 10, 11 (the first continued by the second).
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {0};
    t.rules = {{10, 1, {{0, 5}}, 1}, {10, 1, {{6, 9}}}, {11, 2, {{0, 9}}}};
    t.orig = 2;
    std::vector<node_spec> n = {{1, true, {0, 1, 2}, {}, {{0, 0xffffffff, 1}}, {}}};
    ASSERT_EQ(install("rows", 24, 0, t, n), 0u);
    qk_acl_stat_ent_t *e = stats_table[qk_acls[24]->stat_id];
    ASSERT_NE(e, nullptr);
    e->counters[0] = 5;
    e->counters[1] = 7;
    e->counters[2] = 2;
    std::vector<uint8_t> req = stats_req(1, 0, {7024, 999});
    ASSERT_EQ(op_len(225, 0, req), 0u);
    EXPECT_EQ(rd32(req, 0), 8u + 12 + 12 + 24);
    // A fetch buffer shorter than the response is refused and keeps it.
    std::vector<uint8_t> small(55);
    EXPECT_EQ(op_len(226, 0, small), 1u);
    std::vector<uint8_t> resp(56);
    ASSERT_EQ(op_len(226, 0, resp), 0u);
    const uint32_t want[] = {1, 56, 7024, 1, 48, 7024, 2, 36, 10, 0, 12, 11, 0, 2};
    for (size_t i = 0; i < std::size(want); i++)
        EXPECT_EQ(rd32(resp, 4 * i), want[i]) << i;
    EXPECT_EQ(op_len(226, 0, resp), 1u);
    EXPECT_EQ(e->counters[0] + e->counters[1] + e->counters[2], 0u);
    // No id: the bare header. Ids past the buffer: refused.
    std::vector<uint8_t> none = stats_req(1, 0, {});
    ASSERT_EQ(op_len(225, 0, none), 0u);
    EXPECT_EQ(rd32(none, 0), 8u);
    ASSERT_EQ(op_len(226, 0, resp), 0u);
    std::vector<uint8_t> past = stats_req(1, 0, {7024});
    uint32_t lie = 60;
    memcpy(past.data() + 8, &lie, 4);
    EXPECT_EQ(op_len(225, 0, past), 1u);
    // A clear request of another protocol leaves the counters.
    e->permit = 3;
    std::vector<uint8_t> clr = stats_req(2, 1, {7024});
    ASSERT_EQ(op_len(225, 0, clr), 0u);
    EXPECT_EQ(e->permit, 3u);
    clr = stats_req(2, 3, {7024});
    ASSERT_EQ(op_len(225, 0, clr), 0u);
    EXPECT_EQ(e->permit, 0u);
}

}  // namespace
