// The PACL tables through their operations: the installed instances counted
// and listed (308, 309), the lookup table switched (366, 370) with the
// ports' stage bits, the print (368), the clean (367), a detach by request
// (810), and the install's and uninstall's refusals and port masks.
#include "acl_fixture.h"

namespace {

trie_spec any_rule(uint16_t dim)
{
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {dim};
    t.rules = {{10, 1, {{0, 0xffffffff}}}};
    return t;
}
std::vector<node_spec> leaf()
{
    return {{1, true, {0}, {}, {{0, 0xffffffff, 1}}, {}}};
}

constexpr uint64_t BIT9 = 1ull << 9;

TEST_F(AclOps, the_installed_instances_are_counted_listed_and_the_lookup_table_switches_the_ports_stages)
{
    uint32_t p = vm[0];
    ASSERT_EQ(install("t4", 50, QK_ACL_PROTO_IPV4, any_rule(1), leaf()), 0u);
    ASSERT_EQ(install("tm", 51, QK_ACL_PROTO_MAC, any_rule(4), leaf()), 0u);
    ASSERT_EQ(qk_dp_add_acl("t4", 1, p, 0), 0u);
    ASSERT_EQ(qk_dp_add_acl("tm", 1, p, 2), 0u);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(p);

    uint32_t n = 0;
    EXPECT_EQ(op_buf(308, 4, &n), 2u);
    ASSERT_EQ(op_buf(308, 1, &n), 0u);
    EXPECT_EQ(n, 2u);
    std::vector<uint8_t> one(13), two(26), three(39);
    EXPECT_EQ(op_len(309, 1, one), 1u) << "one record short of the count";
    EXPECT_EQ(op_len(309, 1, three), 1u) << "one record more";
    uint32_t len = 0;
    ASSERT_EQ(op_len(309, 1, two, &len), 0u);
    EXPECT_EQ(len, 26u);
    qk_acl_pinst_t r[2];
    memcpy(r, two.data(), 26);
    EXPECT_EQ(r[0].acl_id, 50u) << "ascending keys";
    EXPECT_EQ(r[1].acl_id, 51u);
    EXPECT_EQ(r[0].ltl, p);
    EXPECT_EQ(r[0].direction, 1);

    // Table 2 holds nothing: switching to it clears the port's stage bit,
    // back to table 1 sets it again.
    uint32_t old = 0, tbl = 9;
    ASSERT_EQ(op_buf(370, 2, &old), 0u);
    ASSERT_EQ(op_buf(366, 0, &tbl), 0u);
    EXPECT_EQ(tbl, 2u);
    EXPECT_FALSE(e->stage_mask & BIT9);
    old = 2;
    ASSERT_EQ(op_buf(370, 1, &old), 0u);
    EXPECT_TRUE(e->stage_mask & BIT9);
    // An old id that is not the current one changes nothing.
    old = 3;
    EXPECT_EQ(op_buf(370, 2, &old), 0u);
    ASSERT_EQ(op_buf(366, 0, &tbl), 0u);
    EXPECT_EQ(tbl, 1u);
    EXPECT_EQ(op_buf(370, 4, &old), 2u);
    // 255 resets only from old 0.
    old = 1;
    EXPECT_EQ(op_buf(370, 255, &old), 0u);
    ASSERT_EQ(op_buf(366, 0, &tbl), 0u);
    EXPECT_EQ(tbl, 1u);
    old = 0;
    EXPECT_EQ(op_buf(370, 255, &old), 0u);
    ASSERT_EQ(op_buf(366, 0, &tbl), 0u);
    EXPECT_EQ(tbl, 0u);
    EXPECT_TRUE(e->stage_mask & BIT9) << "the reset touches no port";

    EXPECT_EQ(op_key(368, p), 0u);
    EXPECT_EQ(op_key(368, 1048), 4u);

    // Removing the MAC binding keeps the stage (IPv4 is still bound) and
    // narrows the decode masks by the MAC class's bits.
    ASSERT_EQ(qk_dp_delete_acl("tm", 1, p, 2), 0u);
    EXPECT_TRUE(e->stage_mask & BIT9);
    EXPECT_EQ(e->parse_flags & 7, 0u);
    EXPECT_EQ(qk_acls[51]->ref_cnt, 0u);
    ASSERT_EQ(op_buf(308, 1, &n), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(qk_dp_delete_acl("t4", 1, p, 0), 0u);
    EXPECT_FALSE(e->stage_mask & BIT9) << "the last binding clears it";
}

TEST_F(AclOps, the_install_refuses_a_bad_table_or_port_and_the_clean_aborts_sessions_first)
{
    ASSERT_EQ(install("v6", 52, QK_ACL_PROTO_IPV6, any_rule(4), leaf()), 0u);
    uint32_t unused = 0;
    for (uint32_t l = 1; l < 1048 && !unused; l++)
        if (!qk_get_ltl_port_entry_valid(l))
            unused = l;
    ASSERT_NE(unused, 0u);
    struct {
        uint8_t tbl;
        uint32_t ltl;
        uint32_t rc;
    } cases[] = {{4, vm[0], 1}, {1, unused, 4}, {1, 1048, 1}};
    for (const auto &c : cases) {
        auto *pi = static_cast<qk_acl_pinst_t *>(QK_ACL_ZALLOC(sizeof(qk_acl_pinst_t)));
        auto *pa = static_cast<qk_pacl_t *>(QK_ACL_ZALLOC(sizeof(qk_pacl_t)));
        pi->ltl = c.ltl;
        pi->direction = 1;
        pi->acl_id = 52;
        EXPECT_EQ(qk_port_install_pacl(c.tbl, c.ltl, pi, pa), c.rc) << c.ltl;
        EXPECT_EQ(qk_acls[52]->ref_cnt, 0u) << "the reference is given back";
        if (c.tbl < 4 && c.ltl < 1048) {
            EXPECT_EQ(qk_acl_pinst_table[c.tbl][c.ltl].list[0].head, nullptr);
        }
        qk_acl_free_mem(pi);
    }
    // From the module's stop, with the port's lock held, the binding goes
    // but the port's stage bit and decode masks stay.
    uint32_t p = vm[1];
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(p);
    ASSERT_EQ(install("v4", 53, QK_ACL_PROTO_IPV4, any_rule(1), leaf()), 0u);
    ASSERT_EQ(qk_dp_add_acl("v4", 1, p, 0), 0u);
    ASSERT_TRUE(e->stage_mask & BIT9);
    // The recorded instance taken off its list, as the stop does.
    uint32_t key = qk_acl_pack(p, 53, 1);
    qk_acl_pinst_t *pi = nullptr;
    ASSERT_EQ(qk_int32_list_get_data(&qk_installed_pacls[1], key, &pi), 1);
    qk_int32_list_remove(&qk_installed_pacls[1], key);
    qk_num_installed_pacls[1]--;
    uint32_t parse = e->parse_flags;
    e->entry_lock_held = 1;
    EXPECT_EQ(qk_port_uninstall_pacl_ab(1, p, pi, 1), 0u);
    e->entry_lock_held = 0;
    EXPECT_EQ(qk_acl_pinst_table[1][p].list[0].head, nullptr);
    EXPECT_TRUE(e->stage_mask & BIT9);
    EXPECT_EQ(e->parse_flags, parse);
    e->stage_mask &= ~BIT9;

    // Operation 367 on table 5 still aborts every open session.
    uint32_t ses = open_session();
    ASSERT_NE(qk_acl_sessions[ses], nullptr);
    EXPECT_EQ(op_key(367, 5), 2u);
    EXPECT_EQ(qk_acl_sessions[ses], nullptr);
}

TEST_F(AclOps, a_detach_by_request_clears_the_ports_name_of_its_class_and_direction)
{
    uint32_t p = vm[1];
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(p);
    // A forward reference of an IPv6 name, out-bound.
    strcpy(e->acl_names[3], "x6");
    ASSERT_EQ(qk_dp_add_acl("x6", 2, p, 1), 0u);
    EXPECT_EQ(qk_acl_fwref_flags[4][p], 1u);
    EXPECT_TRUE(e->flags & (1ull << 31));
    uint8_t req[71] = {};
    strcpy(reinterpret_cast<char *>(req), "x6");
    req[65] = 2;
    memcpy(req + 66, &p, 4);
    req[70] = 1;
    ASSERT_EQ(op_buf(810, 0, req), 0u);
    EXPECT_EQ(e->acl_names[3][0], 0);
    EXPECT_EQ(qk_acl_fwref_flags[4][p], 0u);
    EXPECT_FALSE(e->flags & (1ull << 31));
    EXPECT_EQ(qk_get_acl_id_node("x6", 0, &qk_acl_forward_ref_list), nullptr) << "the last reference frees its node";
    uint32_t bad = 5000;
    memcpy(req + 66, &bad, 4);
    EXPECT_EQ(op_buf(810, 0, req), 1u);
}

}  // namespace
