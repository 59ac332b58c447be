// QoS policy nodes and policy instances of the older layout (opcode 9060)
// and policy instances of the current one: byte vectors laid out from the
// records' tables by a small TLV16 writer, decoded into rooms of the size
// the calculator gives and into rooms too small.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "qos_node_msgs.h"

namespace {

using bytes = std::vector<uint8_t>;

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
// One record {type, length, value}; an array {count, records}.
bytes rec(uint16_t t, const bytes &v) { return cat({be(t, 2), be(v.size(), 2), v}); }
bytes arr(std::initializer_list<bytes> recs)
{
    bytes out = be(recs.size(), 4);
    for (const bytes &r : recs)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A set action: its kind as the bytes stand, a u32 value.
bytes set_action(uint32_t kind, uint32_t value) { return arr({rec(21, be(kind, 4)), rec(22, be(value, 4))}); }

struct decoded {
    int64_t size;
    uint32_t status;
    bytes node;
};
decoded decode_av(const bytes &tlv, int64_t shorter = 0)
{
    decoded d;
    d.size = qk_qos_policy_node_get_struct_sz_av(tlv.data(), (uint32_t)tlv.size());
    d.node.assign(d.size > 0 ? (size_t)(d.size - shorter) : 0, 0);
    d.status = d.size > 0 ? qk_qos_policy_node_to_struct_av(d.node.data(), (uint32_t)d.node.size(), tlv.data(),
                                                            (uint32_t)tlv.size())
                          : ~0u;
    return d;
}
qk_qos_action_group_t group_of(const decoded &d, int i)
{
    qk_qos_action_group_t g;
    memcpy(&g, d.node.data() + QK_QOS_NODE_BODY + 4 + i * sizeof g, sizeof g);
    return g;
}

}  // namespace

TEST(QosNodesOlder, APolicysClassesInTheVariableFormFillTheirRecord)
{
    // Class 10: no policer, two set actions; class 11: policer 200, none.
    bytes c10 = arr({rec(23, be(10, 8)), rec(24, be(0, 8)), rec(66, be(0, 4)), rec(72, set_action(0, 46)),
                     rec(72, set_action(2, 5))});
    bytes c11 = arr({rec(23, be(11, 8)), rec(24, be(200, 8)), rec(66, be(0, 4))});
    ASSERT_EQ(c10.size(), 36u + 2 * 24);
    ASSERT_EQ(c11.size(), 36u);
    bytes node = arr({rec(19, {2}), rec(71, arr({rec(27, be(2, 4)), rec(75, cat({c10, c11}))}))});
    decoded d = decode_av(node);
    ASSERT_EQ(d.size, 73 + 2 * 82);
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.node[0], QK_QOS_NODE_POLICY);
    uint32_t count;
    memcpy(&count, d.node.data() + QK_QOS_NODE_BODY, 4);
    EXPECT_EQ(count, 2u);
    qk_qos_action_group_t a = group_of(d, 0), b = group_of(d, 1);
    EXPECT_EQ(a.class_id, 10u);
    EXPECT_EQ(a.set_count, 2u);
    // The kind travels as its bytes stand, the value big-endian.
    EXPECT_EQ(memcmp(&a.set_actions[0].kind, "\0\0\0\0", 4), 0);
    EXPECT_EQ(memcmp(&a.set_actions[1].kind, "\0\0\0\2", 4), 0);
    uint32_t v;
    memcpy(&v, a.set_actions[0].value, 4);
    EXPECT_EQ(v, 46u);
    EXPECT_EQ(b.class_id, 11u);
    EXPECT_EQ(b.policer_id, 200u);
    EXPECT_EQ(b.set_count, 0u);

    // Classes that end two bytes before the record's end; a third set action.
    bytes cut = arr({rec(19, {2}), rec(71, arr({rec(27, be(2, 4)), rec(75, cat({c10, c11, be(0, 2)}))}))});
    EXPECT_NE(decode_av(cut).status, 0u);
    bytes three = arr({rec(23, be(10, 8)), rec(72, set_action(0, 1)), rec(72, set_action(0, 2)),
                       rec(72, set_action(0, 3))});
    EXPECT_NE(decode_av(arr({rec(19, {2}), rec(71, arr({rec(27, be(1, 4)), rec(75, three)}))})).status, 0u);
    // More classes than the count names do not fit the room.
    EXPECT_EQ(decode_av(arr({rec(19, {2}), rec(71, arr({rec(27, be(1, 4)), rec(75, cat({c10, c11}))}))})).status,
              QK_QOS_CODEC_OVERRUN);
}

TEST(QosNodesOlder, AClassInTheFixedFormIsSixtyEightBytes)
{
    bytes c = arr({rec(23, be(12, 8)), rec(24, be(7, 8)), rec(25, be(1, 4)), rec(66, {1, 2, 3, 4}),
                   rec(72, set_action(3, 8))});
    ASSERT_EQ(c.size(), 68u);
    decoded d = decode_av(arr({rec(19, {2}), rec(71, arr({rec(27, be(1, 4)), rec(73, c)}))}));
    ASSERT_EQ(d.status, 0u);
    qk_qos_action_group_t g = group_of(d, 0);
    EXPECT_EQ(g.class_id, 12u);
    EXPECT_EQ(g.policer_id, 7u);
    EXPECT_EQ(g.set_count, 1u);
    EXPECT_EQ(memcmp(&g.word28, "\1\2\3\4", 4), 0);
    uint32_t v;
    memcpy(&v, g.set_actions[0].value, 4);
    EXPECT_EQ(v, 8u);
}

TEST(QosNodesOlder, AClassMapsFiltersLieDirectlyInItsArray)
{
    // Filter 1: an RTP range list, count 2, both ranges in one TLV 4.
    bytes ranges = cat({arr({rec(1, be(1000, 4)), rec(2, be(1999, 4))}), arr({rec(1, be(5000, 4)), rec(2, be(5999, 4))})});
    bytes rtp = arr({rec(5, {0}), rec(6, {QK_QOS_MATCH_RTP}), rec(68, be(9, 4)),
                     rec(7, arr({rec(3, be(2, 4)), rec(4, ranges)}))});
    // Filter 2: an access group, the id directly in TLV 34.
    bytes acl = arr({rec(5, {1}), rec(6, {QK_QOS_MATCH_ACL}), rec(7, arr({rec(34, be(0x1234, 8))}))});
    bytes node = arr({rec(19, {0}), rec(65, {7, 8, 9}),
                      rec(69, arr({rec(15, {2}), rec(16, {5}), rec(17, {2}), rec(18, rtp), rec(18, acl)}))});
    decoded d = decode_av(node);
    ASSERT_EQ(d.size, 73 + 26 + 16 + 26);
    ASSERT_EQ(d.status, 0u);
    const uint8_t *n = d.node.data();
    EXPECT_EQ(n[1], 7);
    EXPECT_EQ(n[3], 9);
    const uint8_t *body = n + QK_QOS_NODE_BODY;
    EXPECT_EQ(body[0], 2);
    EXPECT_EQ(body[1], 5);
    EXPECT_EQ(body[2], 2);
    qk_qos_filter_t f;
    memcpy(&f, body + QK_QOS_CMAP_FILTERS, sizeof f);
    EXPECT_EQ(f.filter_id, 9u);
    EXPECT_EQ(f.type, QK_QOS_MATCH_RTP);
    uint32_t r[5];
    memcpy(r, f.param, 4);
    memcpy(r + 1, body + QK_QOS_CMAP_FILTERS + 10, 16);
    EXPECT_EQ(r[0], 2u);
    EXPECT_EQ(r[1], 1000u);
    EXPECT_EQ(r[4], 5999u);
    memcpy(&f, body + QK_QOS_CMAP_FILTERS + 26 + 16, sizeof f);
    EXPECT_EQ(f.negate, 1);
    EXPECT_EQ(f.type, QK_QOS_MATCH_ACL);
    uint64_t id;
    memcpy(&id, f.param, 8);
    EXPECT_EQ(id, 0x1234u);
    // The node's fixed 73 bytes hold 69 of the filters' bytes: a room too
    // short for the second filter is refused.
    EXPECT_EQ(decode_av(node, d.size - 74).status, QK_QOS_CODEC_OVERRUN);

    // Parameters before the match type; a match type this layout cannot
    // carry (the size cannot be had); an unknown node kind.
    bytes late = arr({rec(7, arr({rec(34, be(1, 8))})), rec(6, {QK_QOS_MATCH_ACL})});
    EXPECT_EQ(decode_av(arr({rec(19, {0}), rec(69, arr({rec(17, {1}), rec(18, late)}))})).status,
              QK_QOS_CODEC_MEMBER);
    bytes queue = arr({rec(19, {0}), rec(69, arr({rec(18, arr({rec(6, {QK_QOS_MATCH_QUEUE})}))}))});
    EXPECT_LT(qk_qos_policy_node_get_struct_sz_av(queue.data(), (uint32_t)queue.size()), 0);
    bytes odd = arr({rec(19, {5}), rec(70, arr({}))});
    EXPECT_LT(qk_qos_policy_node_get_struct_sz_av(odd.data(), (uint32_t)odd.size()), 0);
}

TEST(QosNodesOlder, PolicyInstancesInBothLayouts)
{
    uint8_t p[QK_QOS_PINST_SIZE];
    auto target = [&] {
        uint32_t t;
        memcpy(&t, p + 15, 4);
        return t;
    };
    // Older: the target directly, a u16 for target kind 2, a u32 for 0.
    bytes kind2 = arr({rec(29, be(100, 8)), rec(44, be(7, 4)), rec(30, {1}), rec(31, {2}), rec(67, {3}),
                       rec(33, be(0x0405, 2))});
    memset(p, 0xee, sizeof p);
    ASSERT_EQ(qk_qos_pinst_to_struct_av(p, sizeof p, kind2.data(), (uint32_t)kind2.size()), 0u);
    uint64_t id;
    memcpy(&id, p, 8);
    EXPECT_EQ(id, 100u);
    EXPECT_EQ(p[12], 1);
    EXPECT_EQ(p[13], 2);
    EXPECT_EQ(p[14], 3);
    EXPECT_EQ(target(), 0x0405u);
    bytes kind0 = arr({rec(31, {0}), rec(33, be(0x1c010010, 4))});
    memset(p, 0, sizeof p);
    ASSERT_EQ(qk_qos_pinst_to_struct_av(p, sizeof p, kind0.data(), (uint32_t)kind0.size()), 0u);
    EXPECT_EQ(target(), 0x1c010010u);
    bytes early = arr({rec(33, be(1, 4)), rec(31, {0})});
    EXPECT_NE(qk_qos_pinst_to_struct_av(p, sizeof p, early.data(), (uint32_t)early.size()), 0u);
    // Current: the target as an inner TLV 33 of four bytes, whatever the kind.
    bytes cur = arr({rec(31, {2}), rec(33, rec(33, be(0x0405, 4)))});
    memset(p, 0, sizeof p);
    ASSERT_EQ(qk_qos_pinst_to_struct(p, sizeof p, cur.data(), (uint32_t)cur.size()), 0u);
    EXPECT_EQ(target(), 0x0405u);
    EXPECT_NE(qk_qos_pinst_to_struct(p, sizeof p - 1, cur.data(), (uint32_t)cur.size()), 0u);
    bytes over = arr({rec(33, cat({be(33, 2), be(9, 2), be(0, 4)}))});
    EXPECT_NE(qk_qos_pinst_to_struct(p, sizeof p, over.data(), (uint32_t)over.size()), 0u);
}

TEST(QosStatsRequest, BothListsLandBehindTheHeadWhateverTheirOrder)
{
    bytes list = arr({rec(60, be(2, 4)), rec(62, be(0x1c010010, 4)), rec(62, be(0x1c010020, 4))});
    // The instance list claims three entries and brings one.
    bytes pinsts = arr({rec(95, be(3, 4)), rec(104, arr({rec(93, {1}), rec(94, be(77, 4))}))});
    bytes usual = arr({rec(61, {1}), rec(111, list), rec(112, pinsts)});
    bytes swapped = arr({rec(61, {1}), rec(112, pinsts), rec(111, list)});
    int64_t sz = qk_qos_stats_req_get_struct_sz(usual.data(), (uint32_t)usual.size());
    ASSERT_EQ(sz, 12 + (4 + 8) + (4 + 8) + 4);
    ASSERT_EQ(qk_qos_stats_req_get_struct_sz(swapped.data(), (uint32_t)swapped.size()), sz);
    bytes a((size_t)sz), b((size_t)sz);
    ASSERT_EQ(qk_qos_stats_req_to_struct(a.data(), (uint32_t)sz, usual.data(), (uint32_t)usual.size()), 0u);
    ASSERT_EQ(qk_qos_stats_req_to_struct(b.data(), (uint32_t)sz, swapped.data(), (uint32_t)swapped.size()), 0u);
    EXPECT_EQ(a, b);
    uint32_t w[7];
    memcpy(w, a.data() + 4, 4 * 7);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(w[0], 12u);            // the list
    EXPECT_EQ(w[1], 12u + 4 + 8);    // the instance list, right after the list's entries
    EXPECT_EQ(w[2], 2u);
    EXPECT_EQ(w[3], 0x1c010010u);
    EXPECT_EQ(w[4], 0x1c010020u);
    EXPECT_EQ(w[5], 1u) << "the count lowered to the entries that came";
    EXPECT_EQ(a[12 + 12 + 4], 1);
    uint32_t second;
    memcpy(&second, a.data() + 12 + 12 + 8, 4);
    EXPECT_EQ(second, 77u);
    EXPECT_EQ(qk_qos_stats_req_to_struct(a.data(), (uint32_t)sz - 5, usual.data(), (uint32_t)usual.size()),
              QK_QOS_CODEC_OVERRUN);
}
