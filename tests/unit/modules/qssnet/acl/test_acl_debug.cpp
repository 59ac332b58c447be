// The trie printer (operation 310 and the procfs command "acl print") and
// the procfs ACL commands, read back from the data path's event log with
// the ACL and HiCuts modules at debug level.
#include <cstdlib>
#include <memory>
#include <sstream>

#include "acl_fixture.h"
#include "cmdfile/qk_cmdfile.h"
#include "pipeline/qk_hdr.h"
#include "qk_log.h"

namespace {

class AclDebug : public AclOps {
protected:
    uint32_t acl_flags = 0, hcuts_flags = 0;
    void SetUp() override
    {
        AclOps::SetUp();
        acl_flags = qk_debug_print_qkacl;
        hcuts_flags = qk_debug_print_qkhcuts;
        qk_debug_print_qkacl |= QKDEBUG_DEBUG;
        qk_debug_print_qkhcuts |= QKDEBUG_DEBUG;
        qk_log_init();
        qk_log_clear();
    }
    void TearDown() override
    {
        qk_debug_print_qkacl = acl_flags;
        qk_debug_print_qkhcuts = hcuts_flags;
        AclOps::TearDown();
    }
    // The event log's lines since the last read, which clears it.
    static std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        qk_log_entry_rec_t rec;
        memset(&rec, 0, sizeof rec);
        rec.cursor = ~0ull;
        for (int n = 0; n < 100000 && qk_get_log_entry(0, &rec) == 0; n++)
            out.emplace_back(rec.text);
        qk_log_clear();
        return out;
    }
    // Only the lines that start with the prefix.
    static std::vector<std::string> lines(const std::string &prefix)
    {
        std::vector<std::string> out;
        for (std::string &l : lines())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    static bool has(const std::vector<std::string> &ls, const std::string &text)
    {
        for (const std::string &l : ls)
            if (l == text)
                return true;
        return false;
    }
    static void proc(const std::string &text)
    {
        std::string t = text + "\n";
        EXPECT_EQ(cbridge_proc_write(t.c_str(), (int)t.size(), nullptr), (int)t.size());
    }
};

// Two dimensions, the first cut in 4: the root names leaf 4 twice and leaf
// 2 once; node 3 is loaded but unreachable.
trie_spec print_trie()
{
    trie_spec t;
    t.no_nodes = 4;
    t.dims = {1, 4};
    t.rules = {{500, 1, {{0, 9}, {0, 0xffffffff}}}, {501, 2, {{0, 0xffffffff}, {0, 0xffffffff}}}};
    return t;
}
std::vector<node_spec> print_nodes()
{
    const uint32_t none = QK_HCUTS_NO_CHILD;
    return {{1, false, {}, {1}, {{0, 0xffffffff, 4}, {0, 0xffffffff, 1}}, {4, none, 2, 4}, 0},
            {2, true, {0}, {}, {{0x80000000, 0xbfffffff, 1}, {0, 0xffffffff, 1}}, {}, 1},
            {3, true, {1}, {}, {{0, 1, 1}, {0, 1, 1}}, {}, 1},
            {4, true, {0, 1}, {}, {{0, 0x3fffffff, 1}, {0, 0xffffffff, 1}}, {}, 1}};
}

TEST_F(AclDebug, the_trie_prints_its_header_map_rules_and_each_reachable_node_once_in_id_order)
{
    ASSERT_EQ(install("printed", 40, QK_ACL_PROTO_IPV4, print_trie(), print_nodes()), 0u);
    lines();
    uint32_t id = 40;
    EXPECT_EQ(op_buf(310, 0, &id), 0u);
    std::vector<std::string> all = lines();
    EXPECT_TRUE(has(all, "qk_print_acl: Printing Trie information for ACL printed (40)"));
    std::vector<std::string> got;
    for (const std::string &l : all)
        if (l.rfind("qkhcuts: ", 0) == 0 && l.find(" node addr ") == std::string::npos)
            got.push_back(l);
    const std::vector<std::string> want = {
        "qkhcuts:  ============= Hypercut Trie info =============== ",
        "qkhcuts: max_nodes 4 no_nodes 4 max_depth 0",
        "qkhcuts: rules stored 0 internal 0 eliminated 0",
        "qkhcuts: spfac 0 redun OFF push OFF pushthres 0",
        "qkhcuts: Number of rules 2 bucket size 0",
        "qkhcuts: -------------- Dimension Map-------------- ",
        "qkhcuts: 0 => 1",
        "qkhcuts: 1 => 4",
        "qkhcuts: -------------- Hypercut rules -----------------",
        "qkhcuts: Rule 0 -----------",
        "qkhcuts: Rule id 500",
        "qkhcuts: dim index 0 low 0 high 9",
        "qkhcuts: dim index 1 low 0 high 4294967295",
        "qkhcuts: Rule 1 -----------",
        "qkhcuts: Rule id 501",
        "qkhcuts: dim index 0 low 0 high 4294967295",
        "qkhcuts: dim index 1 low 0 high 4294967295",
        "qkhcuts: -------------- Hypercut trie nodes---------------",
        "qkhcuts: ================= LEVEL 0 ===============",
        "qkhcuts: Node id 1 NODE level 0 nrules 0",
        "qkhcuts: Internal Rule ids ----",
        "qkhcuts: 1 ",
        "qkhcuts: ",
        "qkhcuts: Node region --------------",
        "qkhcuts: dim index 0 low 0 high 4294967295",
        "qkhcuts: dim index 1 low 0 high 4294967295",
        "qkhcuts: Number of children 4",
        "qkhcuts: Child id s",
        "qkhcuts: 4\t",
        "qkhcuts: 2\t",
        "qkhcuts: 4\t",
        "qkhcuts: ",
        "qkhcuts: ================= LEVEL 1 ===============",
        "qkhcuts: Node id 2 LEAF level 1 nrules 1",
        "qkhcuts: Rule ids ----",
        "qkhcuts: 0 ",
        "qkhcuts: ",
        "qkhcuts: Node region --------------",
        "qkhcuts: dim index 0 low 2147483648 high 3221225471",
        "qkhcuts: dim index 1 low 0 high 4294967295",
        "qkhcuts: Node id 4 LEAF level 1 nrules 2",
        "qkhcuts: Rule ids ----",
        "qkhcuts: 0 ",
        "qkhcuts: 1 ",
        "qkhcuts: ",
        "qkhcuts: Node region --------------",
        "qkhcuts: dim index 0 low 0 high 1073741823",
        "qkhcuts: dim index 1 low 0 high 4294967295",
    };
    EXPECT_EQ(got, want);

    // The procfs command prints the same trie.
    proc("acl print 40");
    std::vector<std::string> again = lines("qkhcuts: ");
    size_t addr = 0;
    for (const std::string &l : again)
        addr += l.find(" node addr ") != std::string::npos;
    EXPECT_EQ(again.size(), want.size() + addr);
    EXPECT_EQ(addr, 3u);
}

TEST_F(AclDebug, tries_without_nodes_or_with_a_missing_root_and_the_count_of_children)
{
    hcuts_trie_t t = {};
    uint16_t map[1] = {1};
    t.num_dims = 1;
    t.dim_map = map;
    t.n_dim_map = 1;
    hcuts_node_t *slots[2] = {nullptr, nullptr};
    t.nodes = slots;
    lines();
    trie_print(&t);
    std::vector<std::string> ls = lines("qkhcuts: ");
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls.back(), "qkhcuts: -------------- Hypercut trie nodes---------------");
    t.no_nodes = 1;
    t.root_id = 1;
    trie_print(&t);
    ls = lines("qkhcuts: ");
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls.back(), "qkhcuts: Node id 1 null! Error ");

    hcuts_dim_info_t r[2] = {{0, 99, 1, 4}, {0, 99, 0, 3}};
    EXPECT_EQ(hcuts_get_no_children(r, 2), 4u);
    r[1].cut = 1;
    EXPECT_EQ(hcuts_get_no_children(r, 2), 12u);
    EXPECT_EQ(hcuts_get_no_children(r, 0), 1u);
}

TEST_F(AclDebug, operation_310_and_acl_print_refuse_what_they_cannot_print)
{
    EXPECT_EQ(op_buf(310, 0, nullptr), 2u);
    for (uint32_t id : {1024u, 41u}) {
        lines();
        EXPECT_EQ(op_buf(310, 0, &id), 0u);
        EXPECT_TRUE(has(lines(), "Unable to print trie acl struct is null")) << id;
    }
    for (const char *text : {"acl print 2000", "acl print 41"}) {
        proc(text);
        std::vector<std::string> ls = lines();
        EXPECT_TRUE(has(ls, "ACL_STRUCT_GET_ERROR Unable to print trie acl struct is null")) << text;
    }
    // An ACL whose trie is not loaded yet: the session's record is not in
    // the table, so a trie-less record is put there by hand.
    qk_acl_t bare = {};
    strcpy(bare.name, "bare");
    qk_acls[41] = &bare;
    proc("acl print 41");
    EXPECT_TRUE(has(lines(), "ACL_TRIE_GET_ERROR Unable to print trie, trie is null"));
    uint32_t id = 41;
    EXPECT_EQ(op_buf(310, 0, &id), 0u);
    EXPECT_TRUE(has(lines(), "Unable to print trie, trie is null"));
    qk_acls[41] = nullptr;
}

// Denies every IPv4 destination.
trie_spec deny_all()
{
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {1};
    t.rules = {{600, 2, {{0, 0xffffffff}}}};
    return t;
}
std::vector<node_spec> one_leaf()
{
    return {{1, true, {0}, {}, {{0, 0xffffffff, 1}}, {}}};
}

uint32_t ingress(uint32_t ltl)
{
    auto *c = static_cast<qk_packet_context *>(calloc(1, sizeof(qk_packet_context)));
    c->src_ltl = ltl;
    c->rx_type = QK_RX_IPV4;
    c->ethertype = QK_ETH_P_IP;
    c->encap_type = QK_ENCAP_ETHII;
    c->parsed_mask = 0xffffffff;
    c->list_count = 1;
    c->ip_da = 0x0a000001;
    uint32_t r = qk_port_ingress_acl(c);
    free(c);
    return r;
}

TEST_F(AclDebug, the_list_and_the_hand_installed_binding_in_the_table_the_lookups_read)
{
    proc("acl list");
    std::vector<std::string> ls = lines("qssnet_cmd_list_acls: ");
    EXPECT_EQ(ls, (std::vector<std::string>{"qssnet_cmd_list_acls: ****** Table of ACL ids ****** ",
                                            "qssnet_cmd_list_acls: "}));

    ASSERT_EQ(install("deny", 42, QK_ACL_PROTO_IPV4, deny_all(), one_leaf()), 0u);
    uint8_t tbl = g_pacl_table_id;
    uint32_t before = qk_int32_list_count(&qk_installed_pacls[tbl]);
    EXPECT_EQ(ingress(vm[1]), QK_STAGE_CONTINUE);
    // No LTL, an id not installed, a port that is none: nothing changes.
    proc("acl install 42\nacl install 43 " + std::to_string(vm[1]) + "\nacl install 42 1047");
    EXPECT_EQ(qk_acls[42]->ref_cnt, 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_installed_pacls[tbl]), before);

    proc("acl install 0x2a " + std::to_string(vm[1]));
    EXPECT_EQ(qk_acls[42]->ref_cnt, 1u);
    EXPECT_EQ(qk_int32_list_count(&qk_installed_pacls[tbl]), before + 1);
    EXPECT_EQ(ingress(vm[1]), QK_STAGE_DROP);
    EXPECT_EQ(ingress(vm[0]), QK_STAGE_CONTINUE);
    lines();
    proc("acl list");
    EXPECT_TRUE(has(lines(), "qssnet_cmd_list_acls: ACL-ID 42  Ref-Cnt 1 "));
    // The two rows that do nothing print nothing.
    proc("acl list pacls\nacl stats enable 42");
    EXPECT_TRUE(lines("qssnet_cmd_").empty());

    proc("acl uninstall 42 " + std::to_string(vm[1]));
    EXPECT_EQ(qk_acls[42]->ref_cnt, 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_installed_pacls[tbl]), before);
    EXPECT_EQ(ingress(vm[1]), QK_STAGE_CONTINUE);
    proc("acl uninstall 42 " + std::to_string(vm[1]));
    EXPECT_EQ(qk_acls[42]->ref_cnt, 0u);

    // A hand-installed binding goes with the table's clean-up (212 in
    // TearDown; here 367 on the table).
    proc("acl install 42 " + std::to_string(vm[1]));
    EXPECT_EQ(op_key(367, tbl), 0u);
    EXPECT_EQ(qk_acls[42]->ref_cnt, 0u);
    EXPECT_EQ(ingress(vm[1]), QK_STAGE_CONTINUE);
}

// The steps of a session and of a delete write what they did: the rule
// batch names its ACL, verify each key, the commit the forward-reference
// flag it clears on the egress port, the delete the flags and stage bits it
// sets on both ports.
TEST_F(AclDebug, the_session_and_forward_reference_steps_log_their_acl_and_the_flags_they_change)
{
    ASSERT_EQ(qk_dp_add_acl("logged", QK_ACL_DIR_IN, vm[0], 0), 0u);
    ASSERT_EQ(qk_dp_add_acl("logged", QK_ACL_DIR_OUT, vm[1], 0), 0u);
    lines();
    ASSERT_EQ(install("logged", 44, QK_ACL_PROTO_IPV4, deny_all(), one_leaf()), 0u);
    std::vector<std::string> ls = lines();
    auto with = [&](const std::string &head, const std::string &tail) {
        for (const std::string &l : ls)
            if (l.rfind(head, 0) == 0 && l.size() >= head.size() + tail.size() &&
                l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(with("qk_dp_hcuts_add_rules: Add rules succeeded ses_id ", " acl id 44 numrules 1")) << ls.size();
    EXPECT_TRUE(has(ls, "qk_ses_verify: Verify add acl_id 44"));
    EXPECT_TRUE(has(ls, "fr egress valid, acl_id 44, ltl " + std::to_string(vm[1]) + ",protocol 0"));
    EXPECT_TRUE(with("qk_ses_resolve_fwref:", " set FR ipport to 0"));
    EXPECT_FALSE(with("qk_ses_resolve_fwref:", " set FR ipport to 1"));

    std::vector<uint8_t> name(65, 0);
    memcpy(name.data(), "logged", 6);
    ASSERT_EQ(op_len(87, 0, name), 0u);
    ls = lines();
    EXPECT_TRUE(has(ls, "qk_del_acl ACL deleted, forward reference case "));
    EXPECT_TRUE(with("qk_del_acl:", " create fr end"));
    EXPECT_TRUE(has(ls, "set stage bit got fr ingress"));
    EXPECT_TRUE(with("qk_del_acl:", " set FR ipport to 1"));
    EXPECT_TRUE(has(ls, "set stage bit got egress"));
    EXPECT_EQ(qk_acl_fwref_flags[0][vm[0]], 1u);
    EXPECT_EQ(qk_acl_fwref_flags[3][vm[1]], 1u);
    EXPECT_EQ(qk_dp_delete_acl("logged", QK_ACL_DIR_IN, vm[0], 0), 0u);
    EXPECT_EQ(qk_dp_delete_acl("logged", QK_ACL_DIR_OUT, vm[1], 0), 0u);
}

// A queued record of another algorithm type is refused by each node
// operation with its own text (the replace's as the agent's tools know it).
TEST_F(AclDebug, node_operations_refuse_a_record_of_another_algorithm_type_each_with_its_text)
{
    uint32_t ses = open_session();
    std::vector<uint8_t> p = acl_payload("typed", 45, QK_ACL_PROTO_IPV4, 1, 7045);
    ASSERT_EQ(op_len(86, ses, p), 0u);
    qk_acl_t *acl = nullptr;
    ASSERT_EQ(qk_ses_get_acl(ses, 45, &acl), 0u);
    acl->acl_type = 1;
    lines();
    const std::string tail = " ses_id " + std::to_string(ses) + " acl algo type is not ";
    std::vector<uint8_t> rec = acl_record(45, 1, header_body(deny_all()));
    EXPECT_EQ(op_len(91, ses, rec), QK_ACL_EINVAL);
    EXPECT_TRUE(has(lines(), "ACL_CONFIG_ERROR Add-acl-node" + tail + "ACLIB_STATIC_ACL for acl id 45"));
    std::vector<uint8_t> del(8, 0);
    del[0] = 45;
    EXPECT_EQ(op_len(92, ses, del), QK_ACL_EINVAL);
    EXPECT_TRUE(has(lines(), "ACL_CONFIG_ERROR Del-acl-node" + tail + "ACLIB_STATIC_ACL for acl id 45"));
    rec = acl_record(45, 1, header_body(deny_all()));
    EXPECT_EQ(op_len(93, ses, rec), QK_ACL_EINVAL);
    EXPECT_TRUE(has(lines(), "ACL_CONFIG_ERROR Replace-acl-node" + tail + "ACLCLIB_STATIC_ACL for acl id 45"));
    EXPECT_EQ(acl->trie, nullptr);
    acl->acl_type = ACLIB_STATIC_ACL;
    EXPECT_EQ(op_key(111, ses), 0u);
}

}  // namespace
