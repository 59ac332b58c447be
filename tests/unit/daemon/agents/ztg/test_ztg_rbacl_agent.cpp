// The security-group agent's RBACLs on the recording call channel: an RBACL
// object (TLV32 built byte by byte, zlib-compressed behind its inflated
// length) handed to the data path with its header words in host order, the
// streams and records refused before any call, the tag-pair mappings and
// their deletes, the RBACL delete by name, and the statistics collected for
// notification 24577 in network order or cleared.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/ztg/qk_ztg.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "agents/ztg/ztg_cfg.h"
#include "codec/cdm_msgs.h"
#include "fw_env.h"
#include "qk_agent.h"
#include "qk_cpminfo_api.h"
#include "qk_list.h"

using namespace fwt;

namespace {

// Shifts the value out byte by byte, so the result is big-endian whatever the host's order:
// 0x01020304 gives 01 02 03 04.
bytes be32b(uint32_t v)
{
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
// Reads a word in host order. The copy allows offsets that are not aligned, such as 657, and a
// word that would run past the end reads as 0 instead of touching memory outside the vector.
uint32_t word(const bytes &b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}
void append(bytes &o, const bytes &b)
{
    o.insert(o.end(), b.begin(), b.end());
}
struct rec {
    uint32_t type;
    bytes value;
};
// Writes a record count, then type, length and value of each record with no padding, all words
// big-endian. The single record {37, {0}} gives 13 bytes: 4 for the count, 4 for the type, 4 for
// the length, 1 for the value.
bytes tlv32(const std::vector<rec> &items)
{
    bytes out = be32b((uint32_t)items.size());
    for (const rec &r : items) {
        append(out, be32b(r.type));
        append(out, be32b((uint32_t)r.value.size()));
        append(out, r.value);
    }
    return out;
}
// Same shape as tlv32 but with 16-bit types and lengths; the leading count stays 32 bits wide.
// Record {6, {0, 1}} becomes 00 06 00 02 00 01.
bytes tlv16(const std::vector<rec> &items)
{
    bytes out = be32b((uint32_t)items.size());
    for (const rec &r : items) {
        out.push_back((uint8_t)(r.type >> 8));
        out.push_back((uint8_t)r.type);
        out.push_back((uint8_t)(r.value.size() >> 8));
        out.push_back((uint8_t)r.value.size());
        append(out, r.value);
    }
    return out;
}

// An RBACL as the supervisor sends it: the policy data (the 18-byte header
// with its words big-endian, then the nodes), the TLV32 message.
struct rbacl {
    std::string name = "web-db";
    uint32_t rules = 2, root = 4001, id = 77;
    // Node sizes in bytes, not node contents. An entry must be at least 1, because policy_data
    // writes the node's first byte.
    std::vector<uint32_t> nodes = {10, 14};
    int data_len_delta = 0;  // added to TLV 42
    bool twice = false;      // a second TLV 43
};
// The header words land at offsets 5 (rules), 9 (root) and 14 (id), and the nodes start at 18. The
// default record gives 18 + 10 + 14 = 42 bytes.
bytes policy_data(const rbacl &r)
{
    bytes d = {0, 0, 0, 0, 1};
    append(d, be32b(r.rules));
    append(d, be32b(r.root));
    d.push_back(0);
    append(d, be32b(r.id));
    for (size_t i = 0; i < r.nodes.size(); i++) {
        // Filled with 0x30 plus the node's index, so that neighbouring nodes differ, then marked
        // with 0x65 in the first byte.
        bytes n(r.nodes[i], (uint8_t)(0x30 + i));
        n[0] = 0x65;
        append(d, n);
    }
    return d;
}
bytes message(const rbacl &r)
{
    const bytes data = policy_data(r);
    std::vector<rec> m = {{37, {0}}};
    // The name travels as 128 records of one byte, zeros after its end; characters past the 128th
    // would be left out.
    for (size_t i = 0; i < 128; i++)
        m.push_back({38, {(uint8_t)(i < r.name.size() ? r.name[i] : 0)}});
    m.push_back({39, {0, 0}});
    const uint16_t n = (uint16_t)r.nodes.size();
    // Low byte first, like the length in TLV 42, while the node sizes in TLV 41 go high byte
    // first. The data path test expects both to arrive low byte first, so only the sizes change
    // order on the way.
    m.push_back({40, {(uint8_t)n, (uint8_t)(n >> 8)}});
    for (size_t i = 0; i < 256; i++) {
        const uint16_t s = (uint16_t)(i < r.nodes.size() ? r.nodes[i] : 0);
        m.push_back({41, {(uint8_t)(s >> 8), (uint8_t)s}});
    }
    // A delta makes the stated length disagree with TLV 43: with 4 the record claims 46 bytes
    // while 42 follow.
    const uint32_t dl = (uint32_t)((int)data.size() + r.data_len_delta);
    m.push_back({42, {(uint8_t)dl, (uint8_t)(dl >> 8), (uint8_t)(dl >> 16), (uint8_t)(dl >> 24)}});
    m.push_back({43, data});
    if (r.twice)
        m.push_back({43, data});
    return tlv32(m);
}
// The object's payload: the announced length (the message's unless given)
// and the zlib stream.
bytes compressed(const bytes &plain, int64_t announced = -1)
{
    // compressBound gives the worst-case size. compress2 takes n as the room available and sets it
    // to the length used, so the buffer is cut to n afterwards.
    uLongf n = compressBound(plain.size());
    bytes z(n);
    EXPECT_EQ(compress2(z.data(), &n, plain.data(), plain.size(), 6), Z_OK);
    z.resize(n);
    // A negative value stands for the true size, which leaves 0 free to be announced as a wrong
    // length.
    bytes out = be32b((uint32_t)(announced < 0 ? plain.size() : (uint64_t)announced));
    append(out, z);
    return out;
}
// The value of record 44 holds the two tags in host order at offsets 1 and 3 and the name from
// offset 5, with 128 bytes of room. The zero fill ends the name, so a name must be shorter than
// that.
bytes mapping(uint16_t sgt, uint16_t dgt, const std::string &name)
{
    bytes m(133, 0);
    memcpy(&m[1], &sgt, 2);
    memcpy(&m[3], &dgt, 2);
    memcpy(&m[5], name.data(), name.size());
    return tlv16({{6, {0, 1}}, {7, {0, 0, 0, 2}}, {44, m}});
}

class ZtgRbaclAgent : public FwTest {
protected:
    // These note how far SetUp got. A failed assertion leaves SetUp early but TearDown still runs,
    // and it must undo only what was done.
    bool own_pool = false, started = false;

    void SetUp() override
    {
        FwTest::SetUp();
        // The pool is a global that may exist already; the fixture creates it only when it is
        // missing and then also removes it.
        if (!qk_int32_pool) {
            ASSERT_EQ(qk_int32_list_init(), 0);
            own_pool = true;
        }
        ASSERT_EQ(qk_ztg_agent_init(), 0);
        started = true;
        // Drops the calls made while the agent started, so that a test sees only its own.
        dpadbl::dp().calls.clear();
    }
    void TearDown() override
    {
        if (started)
            qk_ztg_agent_exit();
        // Runs even when the agent did not come up, and before the pool goes.
        for (uint32_t op : {24578u, 24579u, 148544u, 148546u, 148548u, 148585u, 148587u})
            qk_uninstall_agent_handler(op);
        if (own_pool)
            qk_int32_list_exit();
        FwTest::TearDown();
    }
    // Returns the recorded calls with the listed opcodes and empties the whole recording,
    // including calls it filtered out. Tests also call it bare to discard what came before.
    std::vector<dpadbl::call> taken(std::vector<uint16_t> which = {926, 927, 929, 930, 951, 952, 954})
    {
        std::vector<dpadbl::call> c;
        for (const dpadbl::call &x : dpadbl::dp().calls)
            if (std::find(which.begin(), which.end(), x.opcode) != which.end())
                c.push_back(x);
        dpadbl::dp().calls.clear();
        return c;
    }
    static std::vector<uint16_t> ops(const std::vector<dpadbl::call> &cs)
    {
        std::vector<uint16_t> o;
        for (const dpadbl::call &c : cs)
            o.push_back(c.opcode);
        return o;
    }
    // Walks the list by asking for the entry after the last key found. 0 both starts and ends the
    // walk, so a key of 0 would not show.
    static std::vector<uint32_t> listed()
    {
        std::vector<uint32_t> k;
        for (uint32_t key = qk_int32_list_find_next(&rbacl_root_node_id_list, 0); key;
             key = qk_int32_list_find_next(&rbacl_root_node_id_list, key))
            k.push_back(key);
        return k;
    }
};

}  // namespace

TEST_F(ZtgRbaclAgent, an_rbacl_reaches_the_data_path_with_its_header_in_host_order_and_is_listed_by_root)
{
    rbacl r;
    ASSERT_EQ(qk_ztg_rbacl_handler(nullptr, compressed(message(r)).data(), (uint32_t)compressed(message(r)).size()),
              0);
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{926}));
    // 42 bytes for the default record, so the call is 712 bytes long.
    const uint32_t d = (uint32_t)policy_data(r).size();
    EXPECT_EQ(c[0].count, d + 670);
    const bytes &q = c[0].in;
    ASSERT_EQ(q.size(), d + 670);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&q[1])), "web-db");
    EXPECT_EQ(q[132] | q[133] << 8, 2);
    EXPECT_EQ(q[134] | q[135] << 8, 10) << "node sizes in host order";
    // The policy data's length sits at 648 and the data itself starts at 652. Its header words are
    // therefore found at 652 + 5, 652 + 9 and 652 + 14, and the first node at 652 + 18.
    EXPECT_EQ(word(q, 648), d);
    EXPECT_EQ(word(q, 657), 2u);
    EXPECT_EQ(word(q, 661), 4001u);
    EXPECT_EQ(word(q, 666), 77u);
    EXPECT_EQ(q[670], 0x65) << "the nodes as sent";
    EXPECT_EQ(listed(), (std::vector<uint32_t>{4001}));
    // Again under the same root: one entry; under another root: two.
    r.root = 4002;
    bytes again = compressed(message(r));
    ASSERT_EQ(qk_ztg_rbacl_handler(nullptr, again.data(), (uint32_t)again.size()), 0);
    EXPECT_EQ(listed(), (std::vector<uint32_t>{4001, 4002}));
    // The delete by name removes both and sends the name.
    cdm_oid_t oid{};
    oid.type = CDM_OID_TYPE_POLICY;
    oid.flags = 1;
    // Six characters and the terminating zero.
    oid.id_len = 7;
    oid.id.str = reinterpret_cast<const uint8_t *>("web-db");
    taken();
    EXPECT_EQ(qk_ztg_rbacl_cfg_delete(&oid), 0);
    c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{927}));
    // The delete ends at 652, where the policy data would begin in a 926 call.
    EXPECT_EQ(c[0].count, 652u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&c[0].in[1])), "web-db");
    EXPECT_TRUE(listed().empty());
    oid.flags = 0;
    EXPECT_EQ(qk_ztg_rbacl_cfg_delete(&oid), 0);
    EXPECT_TRUE(taken().empty()) << "a numeric id is no RBACL name";
}

TEST_F(ZtgRbaclAgent, payloads_that_do_not_inflate_to_one_sound_record_reach_nothing)
{
    rbacl good;
    const bytes plain = message(good);
    rbacl twice = good;
    twice.twice = true;
    rbacl longer = good;
    longer.data_len_delta = 4;
    // The middle byte lies well behind the 4-byte length word, so the damage is in the zlib
    // stream, which its decoding or its checksum must catch.
    bytes corrupt = compressed(plain);
    corrupt[corrupt.size() / 2] ^= 0xFF;
    bytes truncated = compressed(plain);
    // Removes the stream's 4-byte checksum and the last two bytes of compressed data.
    truncated.resize(truncated.size() - 6);
    struct bad {
        const char *what;
        bytes payload;
    };
    const bad cases[] = {
        {"a length word of 0", compressed(plain, 0)},
        {"no room for the length word", {0, 0}},
        {"a stream longer than announced", compressed(plain, (int64_t)plain.size() - 1)},
        {"an announced length no record could need", compressed(plain, 0x40000 + 4096 + 1)},
        {"a corrupt stream", corrupt},
        {"a stream cut short", truncated},
        {"a second policy data record", compressed(message(twice))},
        {"a data length other than the record's", compressed(message(longer))},
        {"no policy data", compressed(tlv32({{37, {0}}}))},
    };
    for (const bad &b : cases) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(qk_ztg_rbacl_handler(nullptr, b.payload.data(), (uint32_t)b.payload.size()), 1);
        // Checked within the loop, and taken() empties the recording, so a stray call is reported
        // under the case that caused it.
        EXPECT_TRUE(taken().empty());
        EXPECT_TRUE(listed().empty());
    }
    // Inflating to fewer bytes than announced is taken, within what inflated.
    bytes shorter = compressed(plain, (int64_t)plain.size() + 100);
    EXPECT_EQ(qk_ztg_rbacl_handler(nullptr, shorter.data(), (uint32_t)shorter.size()), 0);
    EXPECT_EQ(ops(taken()), (std::vector<uint16_t>{926}));
}

TEST_F(ZtgRbaclAgent, a_mapping_programs_its_pair_and_its_delete_names_the_pair_of_the_object_id)
{
    bytes m = mapping(10, 20, "web-db");
    ASSERT_EQ(qk_ztg_rbacl_mapping_handler(nullptr, m.data(), (uint32_t)m.size()), 0);
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{929}));
    ASSERT_EQ(c[0].in.size(), 133u);
    EXPECT_EQ(c[0].in[1] | c[0].in[2] << 8, 10);
    EXPECT_EQ(c[0].in[3] | c[0].in[4] << 8, 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&c[0].in[5])), "web-db");
    // The list key packs the first tag into the upper 16 bits: 10 and 20 give 655380.
    EXPECT_EQ(qk_int32_list_find(&sgt_dgt_rbacl_list, 10u << 16 | 20), 1);
    // An empty message has its own result, different from the -1 of a message whose last record is
    // cut short.
    EXPECT_EQ(qk_ztg_rbacl_mapping_handler(nullptr, nullptr, 0), 0x419e0001);
    bytes cut(m.begin(), m.end() - 20);
    EXPECT_EQ(qk_ztg_rbacl_mapping_handler(nullptr, cut.data(), (uint32_t)cut.size()), -1);
    EXPECT_TRUE(taken().empty());

    cdm_oid_t oid{};
    oid.type = CDM_OID_TYPE_POLICY;
    // This pair was not programmed before, yet its delete still goes to the data path, with an
    // empty name.
    oid.id.num = 5u << 16 | 16;
    EXPECT_EQ(qk_ztg_rbacl_map_cfg_delete(&oid), 0);
    c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{930}));
    EXPECT_EQ(c[0].in[1] | c[0].in[2] << 8, 5);
    EXPECT_EQ(c[0].in[3] | c[0].in[4] << 8, 16);
    EXPECT_EQ(c[0].in[5], 0);
    oid.id.num = 10u << 16 | 20;
    EXPECT_EQ(qk_ztg_rbacl_map_cfg_delete(&oid), 0);
    EXPECT_EQ(qk_int32_list_find(&sgt_dgt_rbacl_list, 10u << 16 | 20), 0);
    oid.type = CDM_OID_TYPE_GLOBAL;
    taken();
    EXPECT_EQ(qk_ztg_rbacl_map_cfg_delete(&oid), 0);
    EXPECT_TRUE(taken().empty());
}

TEST_F(ZtgRbaclAgent, statistics_go_to_the_supervisor_in_network_order_and_a_clear_names_every_rbacl)
{
    cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
    EXPECT_EQ(qkztgagent_stats_timer_hdl(nullptr), 0);
    EXPECT_TRUE(taken().empty()) << "no RBACL, nothing asked";
    // The request behind op 951's reply-size word, as the data path gets it.
    bytes req;
    bytes resp;
    // The buffers are captured by reference, so a reply filled in later is the one handed out. Op
    // 951 reports the reply's size and op 952 delivers that many bytes; other opcodes are
    // declined.
    dpadbl::dp().answer = [&](const dpadbl::call &k, void *buf1, uint32_t, void *, uint32_t, uint32_t *status) {
        if (k.opcode == 951) {
            const uint8_t *b = static_cast<const uint8_t *>(buf1);
            // Copied before the size overwrites the first word. Offsets in req are thus 4 higher
            // than in the request proper.
            req.assign(b, b + 4 + k.count);
            uint32_t size = (uint32_t)resp.size();
            memcpy(buf1, &size, 4);
        } else if (k.opcode == 952) {
            memcpy(buf1, resp.data(), resp.size());
        } else {
            return false;
        }
        *status = 0;
        return true;
    };
    ASSERT_EQ(qk_ztg_rbacl_stats_clr_handler(nullptr, 24579, nullptr, 0), 0);
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{951}));
    EXPECT_EQ(c[0].count, 8u);
    EXPECT_EQ(word(req, 4), 0u);
    EXPECT_EQ(word(req, 8), 1u) << "a clear with no entries still goes";

    rbacl r;
    bytes p = compressed(message(r));
    ASSERT_EQ(qk_ztg_rbacl_handler(nullptr, p.data(), (uint32_t)p.size()), 0);
    // One resp_ent {root, 1, 36 {root, 1 rule, 24 {node 100, 0, 5}}}.
    for (uint32_t w : {1u, 56u, 4001u, 1u, 36u, 4001u, 1u, 24u, 100u, 0u, 5u})
        append(resp, le32(w));
    // The eleven words take 44 bytes; zeros fill the entry up to its stated 56.
    resp.resize(56);
    taken();
    sends().clear();
    ASSERT_GE(qk_ztg_rbacl_stats_req_handler(nullptr, 24578, nullptr, 0), 0);
    c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{951, 952}));
    EXPECT_EQ(c[0].key, 1u);
    // Two header words and one entry of 132 bytes, the 4-byte root and the 128-byte name. The copy
    // in req is 4 bytes longer because it includes the reply-size word.
    EXPECT_EQ(c[0].count, 8u + 132);
    ASSERT_EQ(req.size(), 12u + 132);
    EXPECT_EQ(word(req, 4), 1u);
    EXPECT_EQ(word(req, 8), 0u);
    EXPECT_EQ(word(req, 12), 4001u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&req[16])), "web-db");
    EXPECT_EQ(c[1].count, 56u);
    ASSERT_EQ(sends().size(), 1u);
    const bytes &m = sends()[0].msg;
    EXPECT_EQ(be32(m, 12), 400u) << "to the ZTG component";
    EXPECT_EQ(be32(m, 20), 24577u);
    bytes body(m.begin() + 44, m.end());
    bytes want;
    for (uint32_t w : {1u, 56u, 4001u, 1u, 36u, 4001u, 1u, 24u, 100u, 0u, 5u})
        append(want, be32b(w));
    want.resize(56);
    EXPECT_EQ(body, want);
    // A failed request sends nothing.
    sends().clear();
    // The answer refers to this test's local buffers, so it must be removed before they go out of
    // scope.
    dpadbl::dp().answer = nullptr;
    dpadbl::dp().fail[951] = 1;
    EXPECT_EQ(qkztgagent_stats_timer_hdl(nullptr), -22);
    EXPECT_TRUE(sends().empty());
    // The setting belongs to the shared call channel, not to the fixture, so it is taken back
    // here.
    dpadbl::dp().fail.clear();
}
