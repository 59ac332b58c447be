// QoS policy records in TLV form through the engine's tables: the three
// node vectors (the 119-byte policer, a class map with an RTP range, a
// policy of two groups) encoded again byte for byte from their decoded
// records, set actions, filters and policy instances encoded from records,
// the unions' decoders walking every inner TLV, and the statistics request
// and answer records.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "qos_node_msgs.h"
#include "qos_policy_msgs.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes hex(const std::string &h)
{
    bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return b;
}
bytes be(uint64_t v, int n)
{
    bytes b;
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}
bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
bytes rec(uint16_t t, const bytes &v) { return cat({be(t, 2), be(v.size(), 2), v}); }
bytes arr(std::initializer_list<bytes> recs)
{
    bytes out = be(recs.size(), 4);
    for (const bytes &r : recs)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// The vectors of the node decoder's tests (test_qos_nodes.cpp).
const std::string POLICER =
    "0000000200130001010014006a00460066000000080023000800000000000c35000024000800000000000c3500002500080000000000"
    "002710002600080000000000002710002700040000000300280004000000010029000102004a0019000000000000000000000000000000"
    "00000000000000000000";
const std::string CLASSMAP =
    "000000020013000100001400600045005c00000003000f00010200110001010073004a0000000100120042000000040044000400000000"
    "000500010000060001090007002800580024000000020003000400000001000400140000000200010004000040000002000400007fff";
const std::string POLICY =
    "000000020013000102001401100047010c00000003001b000400000002001c007c000000070017000c00690008000000000000000a006b00"
    "0c006c00080000000000000000006d000c006e00080000000000000000001900040000000100420004000000000048001800000002001500"
    "040000000000160008005a00040000002e0048001800000002001500040000000000160008005a000400000000001c007c00000007001700"
    "0c00690008000000000000000b006b000c006c000800000000000000c8006d000c006e0008000000000000000000190004000000000042000"
    "4000000000048001800000002001500040000000000160008005a0004000000000048001800000002001500040000000000160008005a000"
    "400000000";

class QosPolicyMsgs : public CodecTest {};

// Encodes a record through a generated to_tlv: the bytes, or empty with the
// status in *rc.
template <typename T, typename Fn>
bytes encode(Fn to_tlv, const T *record, int *rc = nullptr)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    int r = to_tlv(record, &buf, &len, 0, &n, 0);
    if (rc)
        *rc = r;
    bytes out;
    if (r == 0) {
        out.assign((uint8_t *)buf, (uint8_t *)buf + n);
        tlvu_free(buf);
    }
    return out;
}

bytes decode_node(const bytes &tlv)
{
    int64_t sz = qk_qos_policy_node_get_struct_sz_sup1qk(tlv.data(), (uint32_t)tlv.size());
    bytes out(sz > 0 ? (size_t)sz : 0);
    EXPECT_EQ(qk_qos_policy_node_to_struct(out.data(), (uint32_t)out.size(), tlv.data(), (uint32_t)tlv.size()),
              0u);
    return out;
}

// Each node vector decodes and encodes back to the same bytes; the encoded
// size is the engine's measure of it.
TEST_F(QosPolicyMsgs, NodesEncodeBackToTheirVectors)
{
    for (const std::string *v : {&POLICER, &CLASSMAP, &POLICY}) {
        bytes tlv = hex(*v);
        bytes node = decode_node(tlv);
        const auto *n = reinterpret_cast<const qk_qos_policy_node_t *>(node.data());
        EXPECT_EQ(qk_qos_policy_node_get_tlv_sz(n), tlv.size());
        EXPECT_EQ(encode(qk_qos_policy_node_to_tlv, n), tlv) << v->substr(0, 16);
    }
    EXPECT_EQ(hex(POLICER).size(), 119u);
    // A node of another kind has no body to encode.
    bytes node = decode_node(hex(POLICER));
    node[0] = 3;
    int rc = 0;
    EXPECT_TRUE(encode(qk_qos_policy_node_to_tlv, reinterpret_cast<qk_qos_policy_node_t *>(node.data()), &rc).empty());
    EXPECT_EQ(rc, TLVU_ERR_BAD_ARG);
    uint32_t len = 0;
    EXPECT_EQ(qk_qos_policy_node_p_build(node.data(), &len, nullptr), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(len, 0xFFFFFFFFu);
}

// Kind 3 value 46 as TLV 21 {0,0,0,3} and TLV 22 holding inner 90
// {0,0,0,46}; kinds 5 and 6 as their records; any other kind fails; the
// decode of the same bytes gives the record back.
TEST_F(QosPolicyMsgs, SetActionsByKind)
{
    qk_qos_set_action_t a{};
    a.kind = 3;
    uint32_t v = 46;
    memcpy(a.value, &v, 4);
    bytes want = arr({rec(21, {0, 0, 0, 3}), rec(22, rec(90, {0, 0, 0, 46}))});
    EXPECT_EQ(encode(qk_qos_set_action_to_tlv, &a), want);
    qk_qos_set_action_t back{};
    qk_qos_set_action_t *p = &back;
    ASSERT_EQ(qk_qos_set_action_to_struct(&p, want.data(), (int)want.size(), TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(memcmp(&back, &a, sizeof a), 0);
    for (uint32_t kind : {0u, 1u, 2u, 4u}) {
        a.kind = kind;
        EXPECT_EQ(encode(qk_qos_set_action_to_tlv, &a), arr({rec(21, be(kind, 4)), rec(22, rec(90, be(46, 4)))}))
            << kind;
    }

    qk_qos_set_action_bw_t bw{};
    bw.b0 = 1;
    bw.w1 = 2;
    bw.bw = 30;
    bw.w13 = 4;
    a.kind = 5;
    memcpy(a.value, &bw, sizeof bw);
    EXPECT_EQ(encode(qk_qos_set_action_to_tlv, &a),
              arr({rec(21, be(5, 4)), rec(22, rec(91, arr({rec(116, {1}), rec(117, be(2, 4)), rec(118, be(30, 8)),
                                                           rec(119, be(4, 8))})))}));
    qk_qos_set_action_ql_t ql{7, 8, 900};
    a.kind = 6;
    memset(a.value, 0, sizeof a.value);
    memcpy(a.value, &ql, sizeof ql);
    EXPECT_EQ(encode(qk_qos_set_action_to_tlv, &a),
              arr({rec(21, be(6, 4)),
                   rec(22, rec(92, arr({rec(120, be(7, 4)), rec(121, be(8, 4)), rec(122, be(900, 8))})))}));
    a.kind = 7;
    int rc = 0;
    EXPECT_TRUE(encode(qk_qos_set_action_to_tlv, &a, &rc).empty());
    EXPECT_EQ(rc, TLVU_ERR_BAD_ARG);
    EXPECT_EQ(qk_qos_set_action_u_get_tlv_sz(&a), 0xFFFFFFFFu);
}

// The unions' decoders walk every inner TLV: the later one of an expected
// type wins; an unexpected type is skipped by a single-member union and
// fails a multi-member one; an inner TLV longer than the value fails.
TEST_F(QosPolicyMsgs, UnionsTakeTheLastInnerTlvOfTheirType)
{
    qk_qos_action_group_t g{};
    bytes two = cat({rec(105, be(10, 8)), rec(105, be(11, 8))});
    EXPECT_EQ(qk_qos_action_group_u_to_struct(&g, two.data(), (uint32_t)two.size(), 1), 0);
    EXPECT_EQ(g.class_id, 11u) << "the later one wins";
    bytes skip = cat({rec(105, be(12, 8)), rec(77, be(1, 2))});
    EXPECT_EQ(qk_qos_action_group_u_to_struct(&g, skip.data(), (uint32_t)skip.size(), 1), 0);
    EXPECT_EQ(g.class_id, 12u);
    bytes longer = cat({be(105, 2), be(12, 2), be(1, 8)});
    EXPECT_EQ(qk_qos_action_group_u_to_struct(&g, longer.data(), (uint32_t)longer.size(), 1), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(qk_qos_action_group_u_to_struct(&g, nullptr, 0, 1), TLVU_ERR_BAD_ARG);
    bytes empty = rec(105, {});
    EXPECT_EQ(qk_qos_action_group_u_to_struct(&g, empty.data(), (uint32_t)empty.size(), 1), 0) << "nothing decoded";

    qk_qos_set_action_t a{};
    bytes values = cat({rec(90, be(5, 4)), rec(90, be(46, 4))});
    EXPECT_EQ(qk_qos_set_action_u_to_struct(&a, values.data(), (uint32_t)values.size(), 1), 0);
    uint32_t v;
    memcpy(&v, a.value, 4);
    EXPECT_EQ(v, 46u);
    bytes unknown = cat({rec(90, be(5, 4)), rec(93, be(1, 4))});
    EXPECT_EQ(qk_qos_set_action_u_to_struct(&a, unknown.data(), (uint32_t)unknown.size(), 1), TLVU_ERR_BAD_ARG);

    // Through the bounded node decoder too: a policer node's body holding a
    // policer and then a second one.
    bytes pol1 = arr({rec(35, be(1000, 8))}), pol2 = arr({rec(35, be(2000, 8))});
    bytes node = arr({rec(19, {1}), rec(20, cat({rec(70, pol1), rec(70, pol2)}))});
    bytes out(QK_QOS_NODE_FIXED);
    ASSERT_EQ(qk_qos_policy_node_to_struct(out.data(), (uint32_t)out.size(), node.data(), (uint32_t)node.size()),
              0u);
    qk_qos_policer_t p;
    memcpy(&p, out.data() + QK_QOS_NODE_BODY, sizeof p);
    EXPECT_EQ(p.cir, 2000u);
    // A filter's parameters: the inner type, not the match type, decides.
    bytes filter = arr({rec(6, {4}), rec(7, cat({rec(84, arr({rec(11, {1, 2, 3, 4})})),
                                                rec(123, arr({rec(124, be(17, 2))}))}))});
    qk_qos_filter_t f{};
    qk_qos_filter_t *fp = &f;
    ASSERT_EQ(qk_qos_filter_to_struct(&fp, filter.data(), (int)filter.size(), TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(f.type, 4);
    uint16_t proto;
    memcpy(&proto, f.param, 2);
    EXPECT_EQ(proto, 17u) << "the protocol parameter, the later one";
}

// Filters: by match type the inner TLV (type 12 has none, failing the
// class map's whole array with 0x41980010); the array's count is the filters
// encoded, up to the first whose type ends it.
TEST_F(QosPolicyMsgs, FiltersAndTheirArray)
{
    bytes node = decode_node(hex(CLASSMAP));
    auto *cm = reinterpret_cast<qk_qos_classmap_t *>(node.data() + QK_QOS_NODE_BODY);
    uint8_t *filter = cm->filters;
    filter[5] = 12;
    uint32_t len = 0;
    EXPECT_EQ(qk_qos_filter_match_params_build(filter, &len, nullptr), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(qk_qos_filter_dynamic_array_get_tlv_sz(cm), 0xFFFFFFFFu);
    void *value = nullptr;
    int must_free = 0;
    EXPECT_EQ(qk_qos_filter_dynamic_array_to_tlv(cm, 0, &value, &len, &must_free), (int)QK_QOS_CODEC_MEMBER);
    int rc = 0;
    EXPECT_TRUE(encode(qk_qos_classmap_to_tlv, cm, &rc).empty());
    EXPECT_EQ(rc, (int)QK_QOS_CODEC_MEMBER);

    // A class map of an access group and a DSCP bit field.
    bytes two(3 + 2 * sizeof(qk_qos_filter_t));
    auto *c = reinterpret_cast<qk_qos_classmap_t *>(two.data());
    c->op = 1;
    c->filter_count = 2;
    auto *f = reinterpret_cast<qk_qos_filter_t *>(c->filters);
    f[0].filter_id = 9;
    f[0].type = 1;
    uint64_t acl = 0x1122334455667788ull;
    memcpy(f[0].param, &acl, 8);
    f[1].type = 2;
    f[1].negate = 1;
    bmp32_t b{4, {0x80, 0, 0, 1}};
    memcpy(f[1].param, &b, sizeof b);
    bytes filters = arr({rec(18, arr({rec(68, be(9, 4)), rec(5, {0}), rec(6, {1}),
                                      rec(7, rec(81, arr({rec(34, rec(106, be(acl, 8)))})))})),
                         rec(18, arr({rec(68, be(0, 4)), rec(5, {1}), rec(6, {2}),
                                      rec(7, rec(84, arr({rec(11, {0x80, 0, 0, 1})})))}))});
    bytes want = arr({rec(15, {1}), rec(17, {2}), rec(115, filters)});
    EXPECT_EQ(encode(qk_qos_classmap_to_tlv, c), want);
    // The decoded class map of that array is the record again.
    bytes nodetlv = arr({rec(19, {0}), rec(20, rec(69, want))});
    bytes again = decode_node(nodetlv);
    EXPECT_EQ(bytes(again.begin() + QK_QOS_NODE_BODY, again.begin() + QK_QOS_NODE_BODY + two.size()), two);
    // A filter count of one encodes one filter.
    c->filter_count = 1;
    bytes one = encode(qk_qos_classmap_to_tlv, c);
    ASSERT_GT(one.size(), 22u);
    uint32_t count;
    memcpy(&count, one.data() + 4 + 5 + 5 + 4, 4);
    EXPECT_EQ(__builtin_bswap32(count), 1u);
}

// A policy instance carries its target as a four-byte inner TLV 33, also
// for target kind 2; the generated decoder reads it back.
TEST_F(QosPolicyMsgs, APolicyInstanceAlwaysCarriesFourTargetBytes)
{
    qk_qos_pinst_t p{};
    p.policy_id = 100;
    p.pinst_id = 7;
    p.use_flags = 1;
    p.target_kind = 2;
    p.flags = 3;
    p.target = 0x0405;
    bytes want = arr({rec(29, be(100, 8)), rec(44, be(7, 4)), rec(30, {1}), rec(31, {2}), rec(67, {3}),
                      rec(33, rec(33, be(0x0405, 4)))});
    EXPECT_EQ(encode(qk_qos_pinst_to_tlv, &p), want);
    qk_qos_pinst_t *back = nullptr;
    ASSERT_EQ(qk_qos_pinst_to_struct(&back, want.data(), (int)want.size(), 0), 0);
    EXPECT_EQ(memcmp(back, &p, sizeof p), 0);
    tlvu_free(back);
}

// The statistics request encodes as {61, 111, 112} and decodes back into
// the same block; the answer's records (TLVs 97 to 100) travel both ways.
TEST_F(QosPolicyMsgs, StatisticsRequestAndAnswer)
{
    bytes list = arr({rec(60, be(2, 4)), rec(62, be(0x1c010010, 4)), rec(62, be(0x1c010020, 4))});
    bytes pinsts = arr({rec(95, be(1, 4)), rec(104, arr({rec(93, {1}), rec(94, be(77, 4))}))});
    bytes tlv = arr({rec(61, {1}), rec(111, list), rec(112, pinsts)});
    int64_t sz = qk_qos_stats_req_get_struct_sz(tlv.data(), (uint32_t)tlv.size());
    bytes block((size_t)sz);
    ASSERT_EQ(qk_qos_stats_req_to_struct(block.data(), (uint32_t)sz, tlv.data(), (uint32_t)tlv.size()), 0u);
    const auto *req = reinterpret_cast<const qk_qos_stats_req_t *>(block.data());
    EXPECT_EQ(qk_qos_stats_req_get_tlv_sz(req), tlv.size());
    void *buf = nullptr;
    uint32_t blen = 0, n = 0;
    ASSERT_EQ(qk_qos_stats_req_to_tlv(req, &buf, &blen, 0, &n, 0), 0);
    EXPECT_EQ(bytes((uint8_t *)buf, (uint8_t *)buf + n), tlv);
    tlvu_free(buf);
    EXPECT_EQ(qk_qos_stats_req_to_tlv(nullptr, &buf, &blen, 0, &n, 0), TLVU_ERR_BAD_ARG);

    // An answer of one entry with two values.
    bytes ent = arr({rec(97, cat({be(0, 4), be(0, 4), {2, 0, 0, 0}})), rec(98, be(5, 8)), rec(98, be(6, 8))});
    bytes resp = arr({rec(99, be(1, 4)), rec(100, ent)});
    bytes mem(4 + 12 + 16);
    uint32_t words[4] = {1, 0, 0, 2};
    uint64_t vals[2] = {5, 6};
    memcpy(mem.data(), words, 16);
    memcpy(mem.data() + 16, vals, 16);
    auto *e = reinterpret_cast<qk_qos_stats_resp_ent_t *>(mem.data() + 4);
    EXPECT_EQ(qk_qos_stats_resp_ent_get_num_entries(e), 2);
    EXPECT_EQ(qk_qos_stats_resp_get_num_entries(mem.data()), 1);
    EXPECT_EQ(encode(qk_qos_stats_resp_ent_to_tlv, e), ent);
    qk_qos_stats_resp_ent_t *back = nullptr;
    ASSERT_EQ(qk_qos_stats_resp_ent_to_struct(&back, ent.data(), (int)ent.size(), 0), 0);
    EXPECT_EQ(back->count, 2u);
    EXPECT_EQ(back->values[1], 6u);
    tlvu_free(back);
    EXPECT_EQ(encode(qk_qos_stats_resp_to_tlv, reinterpret_cast<const qk_qos_stats_resp_t *>(mem.data())), resp);
}

// The bit fields' initialisers set the size word; the access group has no
// array to iterate.
TEST_F(QosPolicyMsgs, BitFieldsAndTheAccessGroupsIterator)
{
    bmp64_t b;
    memset(&b, 0xee, sizeof b);
    ASSERT_EQ(bmp64_default_init(&b, sizeof b), 0);
    EXPECT_EQ(b.size, 8u);
    EXPECT_EQ(b.bits[7], 0);
    EXPECT_EQ(bmp32_get_sz() + bmp64_get_sz() + bmp128_get_sz(), 28u);
    bytes tlv = arr({rec(9, {1, 2, 3, 4, 5, 6, 7, 8})});
    bmp64_t *d = nullptr;
    ASSERT_EQ(bmp64_to_struct(&d, tlv.data(), (int)tlv.size(), 0), 0);
    EXPECT_EQ(d->size, 8u);
    EXPECT_EQ(d->bits[7], 8);
    tlvu_free(d);
    tlvu_field_itr_t it;
    EXPECT_EQ(qk_match_access_group_field_itr_init(&it, tlv.data(), (int)tlv.size(), 0, 34), -1);
}

// The older layout's record decoders: into the caller's record (flag 1) or
// a new one (flag 0), which a failed decode gives back (the fixture checks
// the heap).
TEST_F(QosPolicyMsgs, OlderRecordsIntoTheCallersOrANewRecord)
{
    bytes cls = arr({rec(23, be(10, 8)), rec(24, be(200, 8)), rec(25, be(1, 4)), rec(66, {0, 0, 0, 0}),
                     rec(72, arr({rec(21, {0, 0, 0, 2}), rec(22, be(5, 4))}))});
    qk_qos_action_group_t g{};
    void *p = &g;
    ASSERT_EQ(qk_qos_action_group_to_struct_av(&p, cls.data(), (uint32_t)cls.size(), 0, 1), 0u);
    EXPECT_EQ(g.class_id, 10u);
    EXPECT_EQ(g.policer_id, 200u);
    EXPECT_EQ(g.set_count, 1u);
    void *fresh = nullptr;
    ASSERT_EQ(qk_qos_action_group_to_struct_av(&fresh, cls.data(), (uint32_t)cls.size(), 0, 0), 0u);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(memcmp(fresh, &g, sizeof g), 0);
    tlvu_free(fresh);
    // Two set actions in the fixed form, or three in the variable one, fail.
    bytes sa = rec(72, arr({rec(21, {0, 0, 0, 2}), rec(22, be(5, 4))}));
    bytes two = arr({rec(23, be(10, 8)), sa, sa});
    fresh = nullptr;
    EXPECT_NE(qk_qos_action_group_to_struct_av(&fresh, two.data(), (uint32_t)two.size(), 0, 0), 0u);
    EXPECT_EQ(fresh, nullptr);
    ASSERT_EQ(qk_qos_action_group2_to_struct_av(&p, two.data(), (uint32_t)two.size(), 0, 1), 0u);
    EXPECT_EQ(g.set_count, 2u);
    bytes three = arr({rec(23, be(10, 8)), sa, sa, sa});
    EXPECT_NE(qk_qos_action_group2_to_struct_av(&p, three.data(), (uint32_t)three.size(), 0, 1), 0u);
    // An access group carries its id directly.
    bytes acl = arr({rec(34, be(0x55, 8))});
    qk_match_access_group_t a{};
    void *ap = &a;
    ASSERT_EQ(qk_match_access_group_to_struct_av(&ap, acl.data(), (uint32_t)acl.size(), 0, 1), 0u);
    EXPECT_EQ(a.acl_id, 0x55u);
}

}  // namespace
