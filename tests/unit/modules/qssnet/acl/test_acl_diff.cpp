// Differential: random rule sets of each class compiled by the test
// compiler (tests/support/hicuts), loaded through operations 86/91/109/110,
// looked up on keys biased onto the rules' edges; every answer must be the
// linear first-match reference's action and rule. CI runs a few small sets;
// HSW_ACL_DIFF_FULL=1 runs 200 sets of 10-1000 rules with 10^4 keys each.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "acl_fixture.h"

namespace {

uint8_t proto_of(const std::string &cls)
{
    return cls == "ipv4" ? QK_ACL_PROTO_IPV4 : cls == "ipv6" ? QK_ACL_PROTO_IPV6 : QK_ACL_PROTO_MAC;
}

TEST_F(AclOps, compiled_rule_sets_answer_as_the_linear_reference_on_their_edges)
{
    bool full = getenv("HSW_ACL_DIFF_FULL") && getenv("HSW_ACL_DIFF_FULL")[0] == '1';
    int sets = full ? 200 : 9, keys = full ? 10000 : 2000, maxrules = full ? 1000 : 300;
    std::string dir = std::string(getenv("HSW_HOST_ROOT")) + "/hicuts";
    uint64_t compared = 0, matched = 0;
    for (int i = 0; i < sets; i++) {
        // One set at a time, its files removed after it.
        std::string cmd = "/usr/bin/python3 " HICUTS_PY " diff " + dir + " 1 " + std::to_string(keys) + " " +
                          std::to_string(maxrules) + " 95 " + std::to_string(i);
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream txt(dir + "/set" + std::to_string(i) + ".txt");
        std::string cls;
        uint32_t nrules = 0;
        txt >> cls >> nrules;
        ASSERT_TRUE(txt) << i;
        uint32_t ses = open_session();
        uint32_t acl_id = 100 + i % 900;
        std::vector<uint8_t> p = acl_payload("diff", acl_id, proto_of(cls), nrules, 9000);
        ASSERT_EQ(op_len(86, ses, p), 0u);
        std::ifstream rec(dir + "/set" + std::to_string(i) + ".rec", std::ios::binary);
        for (uint32_t len; rec.read(reinterpret_cast<char *>(&len), 4);) {
            std::vector<uint8_t> r(len);
            ASSERT_TRUE(rec.read(reinterpret_cast<char *>(r.data()), len));
            memcpy(r.data(), &acl_id, 4);
            // Trie records go alternately through operations 91 and 93.
            ASSERT_EQ(op_len(compared % 2 ? 93 : 91, ses, r), 0u) << "set " << i;
        }
        ASSERT_EQ(op_key(109, ses), 0u) << "set " << i;
        ASSERT_EQ(op_key(110, ses), 0u) << "set " << i;
        hcuts_trie_t *t = qk_acls[acl_id]->trie;
        std::string line;
        std::getline(txt, line);
        while (std::getline(txt, line)) {
            std::istringstream in(line);
            std::vector<uint64_t> v;
            for (uint64_t x; in >> x;)
                v.push_back(x);
            ASSERT_GE(v.size(), 3u);
            std::vector<uint32_t> key(v.begin(), v.end() - 2);
            ASSERT_EQ(key.size(), t->num_dims);
            uint32_t action = 0, match = 0;
            uint8_t log = 0;
            ASSERT_EQ(qk_dp_hcuts_lookup(t, key.data(), &action, &match, &log), 0u);
            EXPECT_EQ(action, v[v.size() - 2]) << cls << " set " << i << ": " << line;
            EXPECT_EQ(match, v[v.size() - 1]) << cls << " set " << i << ": " << line;
            if (action != v[v.size() - 2] || match != v[v.size() - 1])
                return;
            compared++;
            matched += match != 0xffffffffu;
        }
        EXPECT_EQ(op_key(369, acl_id), 0u);
        std::filesystem::remove_all(dir);
    }
    EXPECT_EQ(compared, (uint64_t)sets * keys);
    // The keys reach rules, not only the gaps between them.
    EXPECT_GT(matched, compared / 2);
    std::filesystem::remove_all(dir);
}

}  // namespace
