// Role-based access lists through their operation rows in the loaded data
// path of the in-process test host: the tables' hashes and walks, RBACLs
// built from hand-made HiCuts blobs (and the requests refused with the old
// RBACL kept), the egress stage's tag-pair fall-backs on packet contexts,
// and the statistics exchange of operations 951 and 952.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_link.h>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "hicuts_tlv.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"
#include "security/qk_ztg_rbacl.h"
#include "test_host.h"
#include "tunnel/qk_stun_glue.h"
#include "vmk/vmk.h"
#include "vmk/vmk_pkt.h"

namespace {

using bytes = std::vector<uint8_t>;

// Two dimensions (protocol, destination port), one leaf holding both
// rules: 0 permits TCP to 5432, 1 denies the rest.
trie_spec web_db_trie()
{
    // Each rule gives its id, its action and one range per dimension. Action 1 permits and 2
    // denies, and the ids 100 and 101 come back later in the statistics reply. The second rule
    // spans the full range of both dimensions, so each TCP packet to a port other than 5432 ends
    // there.
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {5, 7};
    t.rules = {{100, 1, {{6, 6}, {5432, 5432}}}, {101, 2, {{0, 255}, {0, 65535}}}};
    return t;
}
std::vector<node_spec> web_db_nodes()
{
    // Node 1 is a leaf that refers to rules 0 and 1 by their index in the trie, not by their ids
    // 100 and 101. Its id has to stay within the trie's no_nodes, which is 1; a refused case below
    // uses id 5 to break that.
    return {{1, true, {0, 1}, {}, {{0, 255, 1}, {0, 65535, 1}}, {}}};
}

// Puts the kind byte in front of a body: 1 marks the trie header, 0x64 the rules and 0x65 a node.
// The kind counts towards the blob's size in the request.
bytes blob(uint8_t kind, const bytes &body)
{
    bytes b{kind};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Operation 926's request: the head (name, blob count and sizes), the
// rule-data header (rule count, root id) and the blobs.
bytes policy(const std::string &name, const std::vector<bytes> &blobs, uint32_t numrules, uint32_t count_extra = 0)
{
    // The buffer starts as zeros up to the offset of the first blob, so a name shorter than its
    // field is already terminated and the unused size slots read 0.
    bytes q(QK_ZTG_POLICY_BLOBS, 0);
    memcpy(&q[1], name.data(), name.size());
    const uint16_t n = (uint16_t)blobs.size();
    memcpy(&q[132], &n, 2);
    // Sizes are 16-bit slots from offset 134 on, so three blobs use 134, 136 and 138. Their order
    // has to match the order in which the blobs are appended below, because the blobs carry no
    // length of their own.
    for (size_t i = 0; i < blobs.size(); i++) {
        const uint16_t sz = (uint16_t)blobs[i].size();
        memcpy(&q[134 + 2 * i], &sz, 2);
    }
    memcpy(&q[657], &numrules, 4);
    // The root id here is 7 although the one node built above has id 1; the tests expect requests
    // with this value to be accepted.
    const uint32_t root = 7;
    memcpy(&q[661], &root, 4);
    for (const bytes &b : blobs)
        q.insert(q.end(), b.begin(), b.end());
    q.resize(q.size() + count_extra);
    return q;
}

bytes web_db_policy(const std::string &name)
{
    // The blobs go in as header, rules, then nodes, and the rule count of 2 handed to policy() has
    // to agree with the rules in the trie.
    trie_spec t = web_db_trie();
    std::vector<bytes> blobs = {blob(1, header_body(t)), blob(0x64, rules_body(t))};
    for (const node_spec &n : web_db_nodes())
        blobs.push_back(blob(0x65, node_body(n)));
    return policy(name, blobs, 2);
}

bytes mapping(uint16_t sgt, uint16_t dgt, const std::string &name)
{
    // The record holds the SGT at 1, the DGT at 3 and the RBACL name from 5. A delete through
    // operation 930 passes an empty name, since the pair alone picks the entry.
    bytes m(QK_ZTG_MAPPING_LEN, 0);
    memcpy(&m[1], &sgt, 2);
    memcpy(&m[3], &dgt, 2);
    memcpy(&m[5], name.data(), name.size() < 128 ? name.size() : 128);
    return m;
}

// Fixture that starts the host and builds its switch once for the suite, while each test opens its
// own module scope. Tables and port settings live in that shared host, so whatever a test stores
// or switches on has to be undone before the next one runs; add_rbacl and set_pol note their keys
// for this purpose.
class Rbacl : public ::testing::Test {
protected:
    static hsw_test_host host;
    static uint32_t vm[2];
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", "dvsrbacl", 64, "48 48 48 48"), VMK_OK);
        const char *names[3] = {"vmnic0", "vm1.eth0", "vm2.eth0"};
        // Port 0 is the uplink and gets no dvport or VM id. The two VM ports get dvports 401 and
        // 402, and the last MAC byte runs from 1 to 3 to keep the addresses distinct.
        for (uint8_t i = 0; i < 3; i++) {
            dvs_port_config c;
            c.name = names[i];
            c.uplink = i == 0;
            const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x96, 0x00, (uint8_t)(i + 1)};
            memcpy(c.mac, mac, 6);
            c.port_group = i == 0 ? "pg-up" : "pg-vm";
            if (i) {
                c.dvport = std::to_string(400 + i);
                c.vm_bios_uuid = "4296-00-" + std::to_string(i);
            }
            vmk_SwitchPortID id = 0;
            std::string err;
            ASSERT_EQ(dvs_port_add("dvsrbacl", &c, &id, &err), VMK_OK) << err;
        }
        dvs_prop_sync();
        // This scope covers just the port lookups below and ends with the function; SetUp opens a
        // separate one for each test.
        hsw_module_scope s(host.qssnet_id());
        uint32_t n = 0;
        // Takes the first two valid port entries from LTL 50 upwards. Stopping at n == 2 also
        // keeps the writes inside the two-element array, and the assertion after the loop catches
        // a switch that brought up fewer ports.
        for (uint32_t ltl = 50; ltl < 1040 && n < 2; ltl++)
            if (qk_get_ltl_port_entry_valid(ltl))
                vm[n++] = ltl;
        ASSERT_EQ(n, 2u);
    }
    static void TearDownTestSuite()
    {
        dvs_prop_sync();
        dvs_switch_destroy("dvsrbacl");
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        // Held by pointer so that it lasts through the test body and the operations in TearDown.
        // GoogleTest calls TearDown even when the assertion above fails; the pointer is then still
        // null and deleting it does nothing.
        scope = new hsw_module_scope(host.qssnet_id());
    }
    void TearDown() override
    {
        // Every test leaves the tables empty and the counting off.
        for (const std::string &n : names)
            del_rbacl(n);
        // Names and pairs may be listed twice or be gone already, for instance after a test
        // deleted them itself, so the results of these deletes are ignored.
        for (auto [s, d] : pairs)
            op_buf(930, 0, mapping(s, d, "").data());
        uint8_t off = 0;
        op_buf(954, 0, &off);
        // The scope goes last because the deletes and operation 954 above still run inside it.
        delete scope;
    }

    // Keys to delete in TearDown. They are noted before the operation runs, so a request that is
    // refused leaves its key here as well.
    std::vector<std::string> names;
    std::vector<std::pair<uint16_t, uint16_t>> pairs;

    static const qk_dpa_op_impl *row(uint32_t op)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        return o;
    }
    // The three op helpers differ in the handler signature they call. A missing row or a row
    // without that handler gives 0xdead, which matches none of the exact result codes the tests
    // compare with.
    static uint32_t op_buf(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static uint32_t op_cnt(uint32_t op, uint32_t key, void *buf, uint32_t *count)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_count ? o->fn_count(key, buf, count) : 0xdead;
    }
    static uint32_t op_two(uint32_t op, void *a, void *b)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_buf2 ? o->fn_buf2(0, a, b) : 0xdead;
    }
    // Takes the request by value because the handler wants a writable buffer. The count passed is
    // the full request length; tests that need a wrong length call operation 926 themselves.
    uint32_t add_rbacl(const std::string &name, bytes q)
    {
        names.push_back(name);
        uint32_t n = (uint32_t)q.size();
        return op_cnt(926, 0, q.data(), &n);
    }
    // A delete needs the request's head alone, with the name at the same offset 1 as in operation
    // 926. The result is 0 for a stored RBACL and 5 when the name is not there.
    uint32_t del_rbacl(const std::string &name)
    {
        bytes h(QK_ZTG_POLICY_HEAD, 0);
        memcpy(&h[1], name.data(), name.size() < 128 ? name.size() : 128);
        uint32_t n = (uint32_t)h.size();
        return op_cnt(927, 0, h.data(), &n);
    }
    uint32_t set_pol(uint16_t s, uint16_t d, const std::string &name)
    {
        pairs.push_back({s, d});
        return op_buf(929, 0, mapping(s, d, name).data());
    }
    // The version of a stored RBACL, 0 when there is none.
    static uint32_t version(const std::string &name)
    {
        qk_ztg_rbacl_entry *e = nullptr;
        uint32_t b = QK_ZTG_NO_BUCKET;
        // A successful lookup returns with the bucket locked, so the version is read before the
        // unlock and the entry is not touched afterwards. A failed lookup holds no lock, which is
        // why the early return needs no unlock.
        if (qk_ztg_rbacl_lookup(name.c_str(), &e, &b) != 0)
            return 0;
        uint32_t v = e->version;
        qk_ztg_rbacl_unlock(b);
        return v;
    }
    static void set_port(uint32_t op, uint32_t ltl, uint8_t v) { op_buf(op, ltl, &v); }
    // The tag is two bytes wide, unlike the one-byte switches set_port writes, so it needs a
    // helper of its own.
    static void set_sgt(uint32_t ltl, uint16_t sgt) { op_buf(921, ltl, &sgt); }

    // An IPv4 packet context to vm[1], its headers parsed already.
    static std::unique_ptr<qk_packet_context> ctx(uint16_t src_sgt, uint8_t proto, uint16_t dport,
                                                  uint32_t count = 1)
    {
        auto c = std::make_unique<qk_packet_context>();
        c->rx_type = QK_RX_IPV4;
        c->parsed_mask = 0xFFFFFFFF;
        c->ip_proto = proto;
        // Protocols 6 and 17 share one layer 4 type and 1 is ICMP. The type has to fit the
        // protocol, because the lookup key takes ports and ICMP fields according to it.
        c->l4_type = proto == 6 || proto == 17 ? QK_L4_TCPUDP : proto == 1 ? QK_L4_ICMP : QK_L4_NONE;
        c->l4_dport = dport;
        c->ip_sa = 0x0a000001;
        c->ip_da = 0x0a000002;
        c->src_sgt = src_sgt;
        c->dest_ltl = vm[1];
        // The number of packets the context stands for. The list step adds this number to the
        // counters, so one call with count 5 raises a counter by 5.
        c->list_count = count;
        return c;
    }
    // The stage's verdict, then its list step when it asked for one.
    static uint32_t run(qk_packet_context *c)
    {
        uint32_t r = qk_port_egress_rbacl(c);
        // The stage asks for its list step by setting its own bit in the mask, which it does while
        // counting is on. The 1ull matters, since stage 32 would not fit in a 32-bit shift.
        if (c->list_stage_mask & (1ull << QK_ZTG_STAGE_EGRESS_RBACL))
            qk_port_egress_rbacl_list(c);
        return r;
    }
    // The deny, permit and no-match counters of the RBACL walk's entry.
    static std::vector<uint32_t> totals(const std::string &name)
    {
        bytes q(QK_ZTG_RBACL_WALK_REQ, 0), p(QK_ZTG_RBACL_WALK_RSP, 0);
        // Asks for 300 entries, as many as one reply carries, and does not continue the walk. An
        // RBACL beyond the first reply would therefore not be found here.
        const uint32_t want = 300;
        memcpy(&q[0], &want, 4);
        op_two(942, q.data(), p.data());
        uint32_t n;
        memcpy(&n, &p[0], 4);
        for (uint32_t i = 0; i < n; i++) {
            // Entries start at 136 and take 140 bytes each: a 128-byte name and three 32-bit
            // counters. The counters of entry 1 are thus at 136 + 140 + 128 = 404.
            const uint8_t *e = &p[136 + 140 * i];
            if (name == reinterpret_cast<const char *>(e)) {
                uint32_t c[3];
                memcpy(c, e + 128, 12);
                return {c[0], c[1], c[2]};
            }
        }
        // A name that was not found gives an empty vector, which compares unequal to {0, 0, 0}, so
        // a missing RBACL cannot pass for one with cleared counters.
        return {};
    }
    // Operations 951 (collect) and 952: the reply.
    static bytes collect(const std::vector<std::pair<uint32_t, std::string>> &rbacls, uint32_t type = 0,
                         uint32_t *status = nullptr)
    {
        // The buffer holds a word for the reply size, the entry count, the type, and then 132
        // bytes per RBACL: a 4-byte id and a 128-byte name. Names are copied without a cap, so
        // callers must keep them to 128 bytes.
        bytes b(12 + 132 * rbacls.size(), 0);
        const uint32_t n = (uint32_t)rbacls.size();
        memcpy(&b[4], &n, 4);
        memcpy(&b[8], &type, 4);
        for (size_t i = 0; i < rbacls.size(); i++) {
            memcpy(&b[12 + 132 * i], &rbacls[i].first, 4);
            memcpy(&b[16 + 132 * i], rbacls[i].second.data(), rbacls[i].second.size());
        }
        // The count leaves out the first word, which the operation fills in. One entry makes 8 +
        // 132 = 140 for a buffer of 144 bytes.
        uint32_t count = 8 + 132 * n;
        uint32_t rc = op_cnt(951, 1, b.data(), &count);
        if (status)
            *status = rc;
        // A reply is fetched after a successful request of type 0 alone. The clear request of type
        // 1 and refused requests end here with an empty result, and callers read their outcome
        // from the status.
        if (rc != 0 || type != 0)
            return {};
        // Operation 951 has written the size of the prepared reply over the first word, and 952 is
        // then given a buffer of exactly that size.
        uint32_t size;
        memcpy(&size, &b[0], 4);
        bytes r(size, 0);
        EXPECT_EQ(op_cnt(952, 1, r.data(), &size), 0u);
        return r;
    }
    // Reads a 32-bit word of a reply. An offset whose four bytes do not fit gives 0, so a reply
    // that is too short fails a comparison with a nonzero value instead of being read out of
    // bounds.
    static uint32_t w(const bytes &b, size_t off)
    {
        uint32_t v = 0;
        if (off + 4 <= b.size())
            memcpy(&v, &b[off], 4);
        return v;
    }
};
hsw_test_host Rbacl::host;
uint32_t Rbacl::vm[2];

TEST(RbaclHash, fnv1_of_pairs_and_names_places_them_in_the_given_buckets)
{
    // The pair is packed with the SGT in the high half and hashed low byte first, here as 03 00 02
    // 00. FNV-1 multiplies before it XORs. Following the low twelve bits, which pick the bucket,
    // the hash goes from 3525 through 3356, 788 and 2174 to 3674.
    EXPECT_EQ(qk_ztg_calculate_pol_hash(2u << 16 | 3), 3674u);
    EXPECT_EQ(qk_ztg_calculate_pol_hash(0), 1301u);
    EXPECT_EQ(qk_ztg_calculate_rbacl_hash(""), 453u);
    // The 32-bit FNV-1 of "abc" is 0x439C2F4B. Its low ten bits are 0x34B, which is 843, so names
    // spread over 1,024 buckets where pairs have 4,096.
    EXPECT_EQ(qk_ztg_calculate_rbacl_hash("abc"), 843u);
}

TEST_F(Rbacl, the_tag_pair_takes_the_first_policy_of_its_fall_back_order_and_the_rbacl_decides)
{
    ASSERT_EQ(add_rbacl("web-db", web_db_policy("web-db")), 0u);
    // The second rule's action changes from deny to permit, so this RBACL lets everything through.
    // A packet to port 22 or 53 then tells by its verdict which of the two RBACLs decided.
    ASSERT_EQ(add_rbacl("allow", [] {
                  trie_spec t = web_db_trie();
                  t.rules[1].action = 1;
                  std::vector<bytes> b = {blob(1, header_body(t)), blob(0x64, rules_body(t)),
                                          blob(0x65, node_body(web_db_nodes()[0]))};
                  return policy("allow", b, 2);
              }()),
              0u);
    set_sgt(vm[1], 20);
    struct step {
        const char *what;
        std::vector<std::tuple<uint16_t, uint16_t, const char *>> pols;
        uint16_t s;
        uint16_t port_dgt;
        uint8_t proto;
        uint16_t dport;
        uint32_t verdict;
        // The pair of the policy that matched, as the stage leaves it in the context. The any tag
        // 0xFFFF shows up as -1 in these signed fields.
        int16_t psgt, pdgt;
    };
    // Taken together, the rows try the exact pair first, then (S, any), then (any, D). In the
    // first row both RBACLs permit port 5432, so the recorded pair 10, 20 is what proves the exact
    // policy was used. Without a policy the result hangs on the tags: 10 to 20 drops, while source
    // tag 0 passes.
    const step steps[] = {
        {"exact pair before any-any", {{10, 20, "web-db"}, {0xFFFF, 0xFFFF, "allow"}}, 10, 20, 6, 5432, 0, 10, 20},
        {"exact pair denies the rest", {{10, 20, "web-db"}, {0xFFFF, 0xFFFF, "allow"}}, 10, 20, 6, 22, 1, 10, 20},
        {"(any, D) is the fall-back", {{0xFFFF, 20, "web-db"}}, 10, 20, 17, 53, 1, -1, 20},
        {"(S, any) before (any, D)", {{10, 0xFFFF, "allow"}, {0xFFFF, 20, "web-db"}}, 10, 20, 17, 53, 0, 10, -1},
        {"two known tags without a policy drop", {}, 10, 20, 6, 5432, 1, 0, 0},
        {"an unknown source passes without a policy", {}, 0, 20, 6, 22, 0, 0, 0},
        {"(any, 0) serves a known source to an unknown destination", {{0xFFFF, 0, "web-db"}}, 10, 0, 6, 22, 1, -1, 0},
        {"a policy naming no stored RBACL drops", {{10, 20, "missing"}}, 10, 20, 6, 5432, 1, 10, 20},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        for (auto [ps, pd, name] : s.pols)
            ASSERT_EQ(set_pol(ps, pd, name), 0u);
        set_sgt(vm[1], s.port_dgt);
        auto c = ctx(s.s, s.proto, s.dport);
        EXPECT_EQ(qk_port_egress_rbacl(c.get()), s.verdict);
        // Rows without policies have no matching pair, so the recorded tags are not compared for
        // them.
        if (!s.pols.empty()) {
            EXPECT_EQ(c->policy_sgt, s.psgt);
            EXPECT_EQ(c->policy_dgt, s.pdgt);
        }
        // The pairs are removed at once, since a policy left over from one row would take part in
        // the fall-back of the next.
        for (auto [ps, pd, name] : s.pols)
            op_buf(930, 0, mapping(ps, pd, "").data());
    }
    // Fragments after the first and other protocols pass unchecked.
    set_sgt(vm[1], 20);
    // A packet from tag 10 to tag 20 with no policy stored is dropped, as a row above shows. A
    // verdict of 0 for this packet and the next therefore means that the check was skipped.
    auto frag = ctx(10, 6, 22);
    frag->ip_frag = 1;
    EXPECT_EQ(qk_port_egress_rbacl(frag.get()), 0u);
    auto arp = ctx(10, 6, 22);
    arp->rx_type = 0;
    EXPECT_EQ(qk_port_egress_rbacl(arp.get()), 0u);
}

TEST_F(Rbacl, enforcement_puts_stage_32_on_the_port_and_an_uplink_binding_gives_the_destination_its_tag)
{
    // The port's stages are bits of its 64-bit flags word, so the shift down by 32 leaves the
    // egress RBACL stage in bit 0.
    auto bit = [](uint32_t ltl) { return (qk_get_ltl_port_entry_valid(ltl)->flags >> 32) & 1; };
    set_port(924, vm[1], 1);
    EXPECT_EQ(bit(vm[1]), 1u);
    set_port(924, vm[1], 0);
    EXPECT_EQ(bit(vm[1]), 0u);
    // With ZTG on the destination port the IP-SGT binding of the
    // destination address wins over the port's tag.
    set_sgt(vm[1], 20);
    // One binding update: 8 bytes of head with the content type and entry count, then a 14-byte
    // entry with the opcode at 12, the address at 16 and the tag at 20. The address equals the
    // ip_da that ctx() sets, without which the binding would not apply to the packet.
    bytes upd(8 + 14, 0);
    const uint32_t content = 2, n = 1, opc = 1, ip = 0x0a000002;
    const uint16_t sgt = 77;
    memcpy(&upd[0], &content, 4);
    memcpy(&upd[4], &n, 4);
    memcpy(&upd[12], &opc, 4);
    memcpy(&upd[16], &ip, 4);
    memcpy(&upd[20], &sgt, 2);
    uint32_t len = (uint32_t)upd.size();
    ASSERT_EQ(op_cnt(1117, 0, upd.data(), &len), 0u);
    auto c = ctx(10, 6, 22);
    // The binding is stored already, yet the port's own tag 20 is the answer while operation 922
    // is off. This is the comparison value for the 77 below.
    EXPECT_EQ(qk_ztg_derive_egress_dgt(c.get(), qk_get_ltl_port_entry_valid(vm[1])), 20u);
    set_port(922, vm[1], 1);
    uint16_t d = qk_ztg_derive_egress_dgt(c.get(), qk_get_ltl_port_entry_valid(vm[1]));
    // Switched off before the check because TearDown does not reset port settings. The binding
    // itself stays in the table, and with 922 off the derivation goes back to the port's tag.
    set_port(922, vm[1], 0);
    EXPECT_EQ(d, 77u);
}

TEST_F(Rbacl, refused_requests_keep_the_rbacl_stored_before)
{
    ASSERT_EQ(add_rbacl("r", web_db_policy("r")), 0u);
    // The version serves as the witness in this test: it starts at 1, and if it still reads 1
    // after a refused request, the stored entry was not replaced.
    ASSERT_EQ(version("r"), 1u);
    trie_spec t = web_db_trie();
    auto head = [](trie_spec x) { return blob(1, header_body(x)); };
    auto with_dims = [&](std::vector<uint16_t> dims) {
        trie_spec x = t;
        x.dims = dims;
        return x;
    };
    const bytes rules = blob(0x64, rules_body(t)), node = blob(0x65, node_body(web_db_nodes()[0]));
    node_spec far = web_db_nodes()[0];
    far.id = 5;
    trie_spec one = t;
    // The rules blob built from this copy holds one rule, while the header blob still comes from
    // the trie with two.
    one.rules.resize(1);
    struct bad {
        const char *what;
        bytes q;
        uint32_t count;  // 0: the request's length
    };
    std::vector<bad> cases = {
        {"13 dimensions", policy("r", {head(with_dims(std::vector<uint16_t>(13, 5))), rules, node}, 2), 0},
        {"a dimension id of 16", policy("r", {head(with_dims({5, 16})), rules, node}, 2), 0},
        {"a node id above the highest", policy("r", {head(t), rules, blob(0x65, node_body(far))}, 2), 0},
        {"rules short of the trie's count", policy("r", {head(t), blob(0x64, rules_body(one)), node}, 2), 0},
        {"a blob of size 0", policy("r", {head(t), rules, bytes{}, node}, 2), 0},
        {"an unknown blob kind", policy("r", {head(t), blob(7, rules_body(t)), rules, node}, 2), 0},
        {"blobs past the byte count", policy("r", {head(t), rules, node}, 2), QK_ZTG_POLICY_BLOBS + 10},
        {"a count below the head", policy("r", {}, 2), 100},
    };
    for (bad &b : cases) {
        SCOPED_TRACE(b.what);
        uint32_t n = b.count ? b.count : (uint32_t)b.q.size();
        // Any nonzero answer counts as a refusal in these cases. The oversized blob count further
        // down is checked for its exact result, 1.
        EXPECT_NE(op_cnt(926, 0, b.q.data(), &n), 0u);
        EXPECT_EQ(version("r"), 1u);
    }
    // 257 sizes at most.
    bytes many = policy("r", {head(t)}, 2);
    // The count is raised to 258 while the request still holds one blob.
    const uint16_t n258 = 258;
    memcpy(&many[132], &n258, 2);
    uint32_t n = (uint32_t)many.size();
    EXPECT_EQ(op_cnt(926, 0, many.data(), &n), 1u);
    // The old RBACL still decides; a good request replaces it.
    ASSERT_EQ(set_pol(10, 20, "r"), 0u);
    set_sgt(vm[1], 20);
    EXPECT_EQ(qk_port_egress_rbacl(ctx(10, 6, 5432).get()), 0u);
    EXPECT_EQ(qk_port_egress_rbacl(ctx(10, 6, 22).get()), 1u);
    ASSERT_EQ(add_rbacl("r", web_db_policy("r")), 0u);
    // The version goes from 1 to 2, so the refused requests in between did not use up any version
    // numbers.
    EXPECT_EQ(version("r"), 2u);
    // An RBACL without blobs is stored without a trie: a forward reference.
    ASSERT_EQ(add_rbacl("r", policy("r", {}, 0)), 0u);
    EXPECT_EQ(version("r"), 3u);
    // The same packet passed a few lines earlier. The policy still matches, but an entry without a
    // trie cannot permit anything, so the verdict turns to a drop.
    EXPECT_EQ(qk_port_egress_rbacl(ctx(10, 6, 5432).get()), 1u);
    // Deleted under its mapping: forward reference too.
    ASSERT_EQ(add_rbacl("r", web_db_policy("r")), 0u);
    EXPECT_EQ(del_rbacl("r"), 0u);
    EXPECT_EQ(del_rbacl("r"), 5u);
    EXPECT_EQ(qk_port_egress_rbacl(ctx(10, 6, 5432).get()), 1u);
}

TEST_F(Rbacl, the_list_step_counts_the_context_and_the_reply_reports_and_clears_rule_hits)
{
    ASSERT_EQ(add_rbacl("web-db", web_db_policy("web-db")), 0u);
    ASSERT_EQ(set_pol(10, 20, "web-db"), 0u);
    set_sgt(vm[1], 20);
    // Counting off: no list step.
    auto c = ctx(10, 6, 5432, 5);
    EXPECT_EQ(run(c.get()), 0u);
    EXPECT_EQ(c->list_stage_mask & (1ull << 32), 0u);
    // Any nonzero value switches counting on, and the setting is stored as 1, as the check of
    // sxp_global_config shows.
    uint8_t on = 5;
    ASSERT_EQ(op_buf(954, 0, &on), 0u);
    EXPECT_EQ(sxp_global_config[4], 1);
    EXPECT_EQ(run(ctx(10, 6, 5432, 5).get()), 0u);
    EXPECT_EQ(run(ctx(10, 6, 22, 3).get()), 1u);
    EXPECT_EQ(run(ctx(10, 6, 23, 4).get()), 1u);
    // The order is deny, permit, no match. The two denied contexts of 3 and 4 packets give 7 and
    // the permitted one gives 5. The context run before counting was switched on does not appear.
    EXPECT_EQ(totals("web-db"), (std::vector<uint32_t>{7, 5, 0}));
    // A context decided before a replacement is not counted in the new one.
    auto stale = ctx(10, 6, 5432, 9);
    EXPECT_EQ(qk_port_egress_rbacl(stale.get()), 0u);
    bytes reply = collect({{7, "web-db"}, {8, "unknown"}});
    // Size: 8 for each name asked, 24 + 12 x 2 for the one found.
    ASSERT_EQ(reply.size(), 8u * 2 + 24 + 24);
    EXPECT_EQ(w(reply, 0), 1u);
    EXPECT_EQ(w(reply, 4), reply.size());
    EXPECT_EQ(w(reply, 8), 7u);
    EXPECT_EQ(w(reply, 12), 1u);
    // This record starts at offset 8 with the id 7 and is 48 bytes long, so it ends at 56: 12
    // bytes of its own head and the 36 bytes of the inner record. The remaining 8 of the 64 bytes
    // are the share of the name that is not stored.
    EXPECT_EQ(w(reply, 16), 48u);
    EXPECT_EQ(w(reply, 20), 7u);
    EXPECT_EQ(w(reply, 24), 2u);
    // The inner record starts at 20 and holds a 12-byte head and two rules of 12 bytes each, which
    // makes 36. Each rule has its id first and its hits 8 bytes later, so the ids are at 32 and 44
    // and the hits at 40 and 52.
    EXPECT_EQ(w(reply, 28), 36u);
    EXPECT_EQ(w(reply, 32), 100u);
    EXPECT_EQ(w(reply, 40), 5u);
    EXPECT_EQ(w(reply, 44), 101u);
    EXPECT_EQ(w(reply, 52), 7u);
    // Read once: the next reply reports 0 hits.
    bytes again = collect({{7, "web-db"}});
    EXPECT_EQ(w(again, 40), 0u);
    EXPECT_EQ(w(again, 52), 0u);
    // The stale context after a replacement: counters stay 0.
    ASSERT_EQ(add_rbacl("web-db", web_db_policy("web-db")), 0u);
    qk_port_egress_rbacl_list(stale.get());
    EXPECT_EQ(totals("web-db"), (std::vector<uint32_t>{0, 0, 0}));
    // Clear: totals back to 0; type 2 is refused.
    EXPECT_EQ(run(ctx(10, 6, 22, 2).get()), 1u);
    EXPECT_EQ(totals("web-db"), (std::vector<uint32_t>{2, 0, 0}));
    // Starts at a value neither request is expected to return, so a status that was not written
    // cannot pass as success.
    uint32_t st = 9;
    collect({{7, "web-db"}}, 1, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(totals("web-db"), (std::vector<uint32_t>{0, 0, 0}));
    collect({{7, "web-db"}}, 2, &st);
    EXPECT_EQ(st, 1u);
}

TEST_F(Rbacl, statistics_requests_that_do_not_hold_their_entries_are_refused)
{
    // No collect has gone before in this test, so operation 952 has no reply to hand out and
    // answers 1.
    bytes none(16, 0);
    uint32_t size = 16;
    EXPECT_EQ(op_cnt(952, 1, none.data(), &size), 1u);
    // 1,000 entries announced in 8 bytes.
    bytes b(12, 0);
    // A thousand entries would need 8 + 132 x 1,000 = 132,008 bytes. The announced number has to
    // be checked against the byte count before the entries are read, since the buffer here is 12
    // bytes long.
    const uint32_t n = 1000;
    memcpy(&b[4], &n, 4);
    uint32_t count = 8;
    EXPECT_EQ(op_cnt(951, 1, b.data(), &count), 1u);
    // Four bytes do not even cover the entry count and the type.
    count = 4;
    EXPECT_EQ(op_cnt(951, 1, b.data(), &count), 1u);
    // A name of 128 bytes without its end reads as 127 characters.
    ASSERT_EQ(add_rbacl(std::string(126, 'n'), web_db_policy(std::string(126, 'n'))), 0u);
    bytes r = collect({{3, std::string(128, 'n')}});
    EXPECT_EQ(w(r, 0), 1u);
}

TEST_F(Rbacl, walks_return_300_entries_a_call_with_the_key_of_the_last_and_a_full_pool_is_reported)
{
    // The SGT and the number in the name are tied together, SGT i + 1 going with "p" and i, so
    // each walked entry can be checked on its own whatever order the table returns.
    for (uint32_t i = 0; i < 650; i++)
        ASSERT_EQ(set_pol((uint16_t)(1 + i), 20, "p" + std::to_string(i)), 0u);
    std::vector<uint32_t> chunks;
    std::set<uint32_t> seen;
    bytes q(QK_ZTG_POL_WALK_REQ, 0);
    const uint32_t want = 1000;
    memcpy(&q[0], &want, 4);
    // Three calls are enough for 650 entries. The limit of five keeps a walk that does not end
    // from hanging the test.
    for (int call = 0; call < 5; call++) {
        bytes p(QK_ZTG_POL_WALK_RSP, 0);
        ASSERT_EQ(op_two(941, q.data(), p.data()), 0u);
        uint32_t n = w(p, 0);
        chunks.push_back(n);
        for (uint32_t i = 0; i < n; i++) {
            uint16_t s, d;
            // Entries start at offset 10 and take 132 bytes each: the SGT, the DGT and the
            // 128-byte name.
            memcpy(&s, &p[10 + 132 * i], 2);
            memcpy(&d, &p[12 + 132 * i], 2);
            EXPECT_EQ(d, 20);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(&p[14 + 132 * i])), "p" + std::to_string(s - 1));
            seen.insert(s);
        }
        // Byte 8 of the reply is the cookie, and 0 means the walk is over. Otherwise the key of
        // the last entry goes back in the next request with its cookie set, so that the walk
        // continues behind that entry.
        if (p[8] == 0)
            break;
        memcpy(&q[4], &p[4], 4);
        q[8] = 1;
    }
    EXPECT_EQ(chunks, (std::vector<uint32_t>{300, 300, 50}));
    // A set of 650 different tags out of 300 + 300 + 50 entries shows that no entry was repeated
    // or skipped between calls.
    EXPECT_EQ(seen.size(), 650u);
    // Storing a pair again renames its RBACL; the pool's end is reported.
    ASSERT_EQ(set_pol(1, 20, "renamed"), 0u);
    uint32_t refused = 0;
    for (uint32_t i = 0; i < QK_ZTG_POL_MAX && refused == 0; i++)
        refused = set_pol((uint16_t)(1000 + i % 60000), (uint16_t)(100 + i / 60000), "x");
    EXPECT_EQ(refused, 2u);
}

// The walks' edges through their records: an empty table and a wanted
// count of 0 answer nothing and no cookie; exactly 300 entries come in one
// reply with the cookie and the last key, then an empty reply ends it; the
// RBACL walk goes on after the name in its key.
TEST_F(Rbacl, walks_end_on_an_empty_reply_and_go_on_after_the_key_they_were_given)
{
    auto pol_walk = [](uint32_t max, uint32_t key, uint8_t cookie) {
        qk_ztg_pol_walk_req q{max, key, cookie, {}};
        auto p = std::make_unique<qk_ztg_pol_walk_rsp>();
        // Filled with 0xAB so that the zero counts and cookies checked below must have been
        // written by the operation.
        memset(p.get(), 0xAB, sizeof *p);
        EXPECT_EQ(op_two(941, &q, p.get()), 0u);
        return p;
    };
    auto empty = pol_walk(300, 0, 0);
    EXPECT_EQ(empty->pol_count, 0u);
    EXPECT_EQ(empty->rsp_cookie, 0u);
    for (uint32_t i = 0; i < QK_ZTG_WALK_ENTRIES; i++)
        ASSERT_EQ(set_pol((uint16_t)(5000 + i), 7, "x"), 0u);
    auto none = pol_walk(0, 0, 0);
    EXPECT_EQ(none->pol_count, 0u);
    EXPECT_EQ(none->rsp_cookie, 0u);
    auto all = pol_walk(300, 0, 0);
    EXPECT_EQ(all->pol_count, 300u);
    // The reply is full, so its cookie is set although no entry is left. A caller learns that the
    // walk is over from the empty reply to the next call.
    EXPECT_EQ(all->rsp_cookie, 1u);
    const qk_ztg_pol_walk_ent &last = all->ent[299];
    // The key packs the pair as the hash does, with the SGT in the high half. Which pair comes
    // last depends on the table's order, so it is read from the entry and not assumed.
    EXPECT_EQ(all->key, (uint32_t)last.sgt << 16 | last.dgt);
    auto rest = pol_walk(300, all->key, 1);
    EXPECT_EQ(rest->pol_count, 0u);
    EXPECT_EQ(rest->rsp_cookie, 0u);
    // Two of three RBACLs, then the third after the second's name.
    for (const char *n : {"ra", "rb", "rc"})
        ASSERT_EQ(add_rbacl(n, web_db_policy(n)), 0u);
    std::set<std::string> seen;
    qk_ztg_rbacl_walk_req q{};
    // The cookie is still 0, which starts the walk at the beginning of the table and leaves the
    // key out of account.
    q.max = 2;
    auto p = std::make_unique<qk_ztg_rbacl_walk_rsp>();
    memset(p.get(), 0, sizeof *p);
    ASSERT_EQ(op_two(942, &q, p.get()), 0u);
    ASSERT_EQ(p->rbacl_count, 2u);
    EXPECT_EQ(p->rsp_cookie, 1u);
    EXPECT_STREQ(p->key, p->ent[1].name);
    seen.insert(p->ent[0].name);
    seen.insert(p->ent[1].name);
    memcpy(q.key, p->key, sizeof q.key);
    q.cookie = 1;
    memset(p.get(), 0, sizeof *p);
    ASSERT_EQ(op_two(942, &q, p.get()), 0u);
    ASSERT_EQ(p->rbacl_count, 1u);
    EXPECT_EQ(p->rsp_cookie, 0u);
    seen.insert(p->ent[0].name);
    // Compared as a set because the walk follows the hash buckets and not the order in which the
    // names were stored.
    EXPECT_EQ(seen, (std::set<std::string>{"ra", "rb", "rc"}));
}

// The tables' small answers: a lookup that finds nothing answers 1 in both
// tables and leaves no lock taken; an unlock of no bucket releases nothing;
// a null policy entry is not freed.
TEST_F(Rbacl, lookups_that_find_nothing_answer_one_and_leave_the_bucket_free)
{
    qk_ztg_rbacl_entry *e = nullptr;
    uint32_t b = QK_ZTG_NO_BUCKET;
    EXPECT_EQ(qk_ztg_rbacl_lookup("absent", &e, &b), 1u);
    // The bucket number keeps its no-bucket value, so a caller that unlocks regardless passes a
    // number that releases no lock.
    EXPECT_EQ(b, QK_ZTG_NO_BUCKET);
    qk_ztg_pol_entry *pe = nullptr;
    EXPECT_EQ(qk_ztg_pol_lookup(4321, 1234, &pe, &b), 1u);
    EXPECT_EQ(qk_ztg_rbacl_unlock(QK_ZTG_NO_BUCKET), 1u);
    EXPECT_EQ(qk_ztg_pol_unlock(QK_ZTG_NO_BUCKET), 1u);
    EXPECT_EQ(qk_ztg_pol_free(nullptr), 4u);
    // Both buckets are free: a store in each goes through.
    ASSERT_EQ(add_rbacl("absent", web_db_policy("absent")), 0u);
    ASSERT_EQ(set_pol(4321, 1234, "absent"), 0u);
    ASSERT_EQ(qk_ztg_pol_lookup(4321, 1234, &pe, &b), 0u);
    // Read before the unlock, since the successful lookup holds the bucket and the entry may
    // change once it is released.
    EXPECT_STREQ(pe->rbacl_name, "absent");
    EXPECT_EQ(qk_ztg_pol_unlock(b), 0u);
}

// The lookup key of a packet by the trie's dimension map: one value per
// dimension from the parsed headers, 0 where a field does not apply; a
// field id above 15 or more dimensions than the lookup holds build none.
TEST(RbaclKey, each_dimension_takes_its_field_of_the_packet)
{
    struct row {
        const char *what;
        uint8_t proto, l4, tos;
        uint16_t flags;
        std::vector<uint16_t> dims;
        std::vector<uint32_t> key;  // empty: no key
    };
    // Worked values: flags 0x12 are SYN (0x02) and ACK (0x10). TOS 0xb8 is 10111000 in binary, so
    // its top three bits give precedence 5 and its top six give DSCP 46. Fields of another
    // protocol give 0 even where the context holds a value for them.
    const row rows[] = {
        {"UDP: protocol, destination port, SYN", 17, QK_L4_TCPUDP, 0, 0, {5, 7, 12}, {17, 53, 0}},
        {"ICMP echo: type and code, ports", 1, QK_L4_ICMP, 0, 0, {14, 15, 6, 7}, {8, 0, 0, 0}},
        {"TCP SYN ACK: SYN, ACK, FIN, URG, PSH, RST", 6, QK_L4_TCPUDP, 0, 0x12, {12, 9, 13, 8, 10, 11},
         {1, 1, 0, 0, 0, 0}},
        {"TCP flags of a UDP packet", 17, QK_L4_TCPUDP, 0, 0x12, {12, 9}, {0, 0}},
        {"ICMP type of a TCP packet", 6, QK_L4_TCPUDP, 0, 0, {14}, {0}},
        {"an ICMP header under protocol 6", 6, QK_L4_ICMP, 0, 0, {14}, {0}},
        {"addresses and TOS 0xb8: TOS, precedence, DSCP", 6, QK_L4_TCPUDP, 0xb8, 0, {0, 1, 2, 3, 4},
         {0x0a000001, 0x0a000002, 0xb8, 5, 46}},
        {"a field id of 16", 6, QK_L4_TCPUDP, 0, 0, {5, 16}, {}},
        {"13 dimensions", 6, QK_L4_TCPUDP, 0, 0, std::vector<uint16_t>(13, 5), {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        qk_packet_context c;
        memset(&c, 0, sizeof c);
        c.parsed_mask = 0xFFFFFFFF;
        c.rx_type = QK_RX_IPV4;
        c.ip_sa = 0x0a000001;
        c.ip_da = 0x0a000002;
        c.ip_proto = r.proto;
        c.l4_type = r.l4;
        c.ip_tos = r.tos;
        c.tcp_offset_flags = r.flags;
        c.l4_sport = 4000;
        c.l4_dport = 53;
        // Type 3 for protocols other than ICMP is there to be noticed: if the key took the field
        // without checking the protocol, the rows for TCP would show 3 instead of 0.
        c.icmp_type = r.proto == 1 ? 8 : 3;
        c.icmp_code = 0;
        // Copied because the table is const and the trie's map pointer is not. The copy has to
        // outlive the lookup, as the trie just points at it.
        std::vector<uint16_t> dims = r.dims;
        hcuts_trie_t t;
        memset(&t, 0, sizeof t);
        t.num_dims = t.n_dim_map = (uint16_t)dims.size();
        t.dim_map = dims.data();
        qk_ztg_rbacl_entry e;
        memset(&e, 0, sizeof e);
        e.trie = &t;
        // Prefilled with a value no row expects, so a dimension the lookup leaves unwritten fails
        // the comparison.
        std::vector<uint32_t> key(dims.size(), 0xEEEE);
        const uint32_t rc = qk_ztg_hcuts_get_lookup_key(&c, key.data(), &e);
        if (r.key.empty()) {
            EXPECT_EQ(rc, 1u);
            continue;
        }
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(key, r.key);
    }
    EXPECT_EQ(qk_ztg_hcuts_get_lookup_key(nullptr, nullptr, nullptr), 1u);
}

}  // namespace

namespace {

uint32_t l3_tunnel()
{
    return QK_CARD_TUNNEL_MODE_L3;
}

// Lines of the event ring that hold the text.
size_t ring_lines(const std::string &text)
{
    // Reads the ring from the start, with each call moving the cursor in the record on until a
    // nonzero result ends it. Lines of earlier tests are counted too, so callers take a count
    // beforehand and check the difference.
    size_t n = 0;
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        n += std::string(r.text).find(text) != std::string::npos;
    return n;
}

}  // namespace

// The lines of the settings and of the stage: op 723 on the L3 control port
// names setting and overwriting apart, a policy hit names the pair that
// matched, the list step and the statistics reply report their steps.
TEST_F(Rbacl, the_settings_and_the_stage_log_what_they_did)
{
    // The hook, the control port and the debug flags are globals of the loaded module, so they are
    // saved here and put back by hand; TearDown does not know of them.
    auto saved_hook = stun_hooks.get_tunnel_mode;
    const uint32_t saved_registered = stun_hooks_registered, saved_ltl = qk_ltl_l3_ctrl;
    const uint32_t cfg_flags = qk_debug_print_qkztg_config, rbacl_flags = qk_debug_print_qkztg_rbacl;
    qk_debug_print_qkztg_config = QKDEBUG_DEBUG;
    qk_debug_print_qkztg_rbacl = QKDEBUG_PACKET | QKDEBUG_DEBUG;
    stun_hooks.get_tunnel_mode = l3_tunnel;
    stun_hooks_registered = 1;
    const uint32_t l3 = vm[0];
    qk_ltl_l3_ctrl = l3;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(l3);
    e->l3_control_if = 1;
    uint16_t dev = 40;
    ASSERT_EQ(op_buf(950, 0, &dev), 0u);
    const std::string ltl = "ltl " + std::to_string(l3);
    // The expected texts have to match the logged lines to the character, including the runs of 29
    // and 25 spaces in front of the port.
    const std::string set_text = "qk_ztg_sxp_set_sgt: setting the sgt for L3 control port  40 for" +
                                 std::string(29, ' ') + ltl,
                      over_text = "qk_ztg_sxp_set_sgt: overwriting the sgt for L3 control port  40 for" +
                                  std::string(25, ' ') + ltl;
    const size_t set0 = ring_lines(set_text), over0 = ring_lines(over_text);
    // Both requests ask for tag 5, yet the expected lines name 40, the device tag set through
    // operation 950: on the L3 control port that tag is used in place of the requested one. The
    // port has a tag after the first request, so the second one is logged as overwriting.
    for (uint32_t action : {0u, 2u}) {
        bytes r(27, 0);
        const uint16_t sgt = 5;
        const uint32_t n = 1;
        memcpy(&r[6], &sgt, 2);
        memcpy(&r[11], &action, 4);
        memcpy(&r[19], &n, 4);
        memcpy(&r[23], &l3, 4);
        uint32_t len = 27;
        ASSERT_EQ(op_cnt(723, 0, r.data(), &len), 0u);
    }
    EXPECT_EQ(ring_lines(set_text), set0 + 1);
    EXPECT_EQ(ring_lines(over_text), over0 + 1);
    dev = 0;
    op_buf(950, 0, &dev);
    set_sgt(l3, 0);
    e->l3_control_if = 0;
    qk_ltl_l3_ctrl = saved_ltl;
    stun_hooks.get_tunnel_mode = saved_hook;
    stun_hooks_registered = saved_registered;

    ASSERT_EQ(add_rbacl("web-db", web_db_policy("web-db")), 0u);
    set_sgt(vm[1], 20);
    uint8_t on = 1;
    ASSERT_EQ(op_buf(954, 0, &on), 0u);
    struct hit {
        uint16_t ps, pd;
        const char *text;
    };
    const hit hits[] = {
        {10, 20, "Lookup successful for SGT=10,DGT=20, RBACL nameweb-db"},
        {10, 0xFFFF, "Lookup successful for SGT=10,DGT=DGT_ANY"},
        {0xFFFF, 20, "Lookup successful for SGT=SGT_ANY,DGT=20"},
        {0xFFFF, 0xFFFF, "Lookup successfulfor SGT=SGT_ANY,DGT=DGT_ANY"},
    };
    // One policy is stored at a time and the packet stays 10 to 20, so each round has to fall back
    // as far as that one pair. This covers (any, any) as well, which comes last.
    for (const hit &h : hits) {
        SCOPED_TRACE(h.text);
        ASSERT_EQ(set_pol(h.ps, h.pd, "web-db"), 0u);
        const size_t before = ring_lines(h.text), exits = ring_lines("Exiting [qk_port_egress_rbacl_list]");
        EXPECT_EQ(run(ctx(10, 6, 5432).get()), 0u);
        EXPECT_EQ(ring_lines(h.text), before + 1);
        EXPECT_EQ(ring_lines("Exiting [qk_port_egress_rbacl_list]"), exits + 1);
        op_buf(930, 0, mapping(h.ps, h.pd, "").data());
    }
    // A context decided before the RBACL was stored again: its list step
    // names the change and counts nothing.
    ASSERT_EQ(set_pol(10, 20, "web-db"), 0u);
    auto stale = ctx(10, 6, 5432);
    EXPECT_EQ(qk_port_egress_rbacl(stale.get()), 0u);
    ASSERT_EQ(add_rbacl("web-db", web_db_policy("web-db")), 0u);
    const std::string changed =
        "qk_port_egress_rbacl_list: rbacl structure for rbacl-web-db has changed, Dropping the stats for the pkt list";
    const std::string entering = "Entering qkztg: qk_port_egress_rbacl_list updating stats and logging ";
    const size_t changed0 = ring_lines(changed), entering0 = ring_lines(entering);
    qk_port_egress_rbacl_list(stale.get());
    EXPECT_EQ(ring_lines(changed), changed0 + 1);
    EXPECT_EQ(ring_lines(entering), entering0 + 1);
    op_buf(930, 0, mapping(10, 20, "").data());
    // One name asked and found with two rules makes 8 + 24 + 12 x 2 = 56 bytes.
    const size_t sized = ring_lines("qk_ztg_stats_req: setting resp size as 56");
    EXPECT_EQ(collect({{7, "web-db"}}).size(), 56u);
    EXPECT_EQ(ring_lines("qk_ztg_stats_req: setting resp size as 56"), sized + 1);

    // A received tag names its ethertype, VLAN and port.
    const uint32_t tag_flags = qk_debug_print_qkztg;
    qk_debug_print_qkztg = QKDEBUG_PACKET;
    bytes f(64, 0);
    // These bytes go in at offset 12, behind the two MAC addresses. The ethertype 0x8909 comes
    // first, the tag value is the big-endian 00 10, which is 16, and the ethertype of the inner
    // IPv4 packet follows.
    const uint8_t head[] = {0x89, 0x09, 0x01, 0x01, 0x00, 0x01, 0x00, 0x10, 0x08, 0x00};
    memcpy(&f[12], head, sizeof head);
    vmk_PktHandle *pkt = nullptr;
    ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &pkt), VMK_OK);
    vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
    auto c = std::make_unique<qk_packet_context>();
    c->platform_pkt = pkt;
    c->vlan = 10;
    c->src_ltl = vm[0];
    const std::string in_text = "INGRESS Packet received with ZTG JMD Tag, ethtype: 8909" + std::string(20, ' ') +
                                "vlan: 10, s-ltl: " + std::to_string(vm[0]);
    const size_t tagged = ring_lines(in_text);
    EXPECT_EQ(qk_is_packet_jmd_tagged(c.get(), nullptr), 1u);
    EXPECT_EQ(c->incoming_sgt, 16);
    EXPECT_EQ(ring_lines(in_text), tagged + 1);
    vmk_PktRelease(pkt);
    qk_debug_print_qkztg = tag_flags;
    qk_debug_print_qkztg_config = cfg_flags;
    qk_debug_print_qkztg_rbacl = rbacl_flags;
}

// Op 922 on a virtual port asks the host for room for the tag in front of
// its frames, for either value.
TEST_F(Rbacl, enabling_the_tags_on_a_virtual_port_gives_its_frames_room_for_the_tag)
{
    const auto *dev = static_cast<const uint32_t *>(qk_get_port_platform_device(vm[1]));
    ASSERT_NE(dev, nullptr);
    uint32_t room = 0, was = 0;
    ASSERT_EQ(qk_platform_get_headroom_on_veth(dev, &was), 0);
    // The room is set to 0 before each of the two calls, so the length read back was put there by
    // operation 922 and is not left over from the call before.
    ASSERT_EQ(qk_platform_set_headroom_on_veth(dev, 0), 0);
    set_port(922, vm[1], 0);
    ASSERT_EQ(qk_platform_get_headroom_on_veth(dev, &room), 0);
    EXPECT_EQ(room, QK_ZTG_TAG_LEN);
    ASSERT_EQ(qk_platform_set_headroom_on_veth(dev, 0), 0);
    set_port(922, vm[1], 1);
    ASSERT_EQ(qk_platform_get_headroom_on_veth(dev, &room), 0);
    EXPECT_EQ(room, QK_ZTG_TAG_LEN);
    set_port(922, vm[1], 0);
    // Puts back the room found at the start, since the port is shared with the other tests of the
    // suite.
    qk_platform_set_headroom_on_veth(dev, was);
}
