// QoS policy nodes of the QoS manager: the size a decoded node needs and the
// decoder into the packed records, on byte vectors laid out from the node
// tables (the 119-byte policer, a class map with an RTP range, a policy of
// two groups), with rooms too small and malformed arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qos_node_msgs.h"

namespace {

std::vector<uint8_t> hex(const std::string &h)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return b;
}

// count 2; TLV 19 {1}; TLV 20 (106) holding inner 70 (102): count 8, TLVs
// 35-38 (cir 800000, pir 800000, bc 10000, be 10000), 39 (rate unit 3),
// 40 (burst unit 1), 41 (flags 2), 74 (25 zero bytes).
const std::string POLICER =
    "0000000200130001010014006a00460066000000080023000800000000000c35000024000800000000000c3500002500080000000000"
    "002710002600080000000000002710002700040000000300280004000000010029000102004a0019000000000000000000000000000000"
    "00000000000000000000";
// A class map, match operation 2, one filter of match type 9 over
// 16384-32767 (inner 88: count 1, one range).
const std::string CLASSMAP =
    "000000020013000100001400600045005c00000003000f00010200110001010073004a0000000100120042000000040044000400000000"
    "000500010000060001090007002800580024000000020003000400000001000400140000000200010004000040000002000400007fff";
// A policy of two groups: class 10 with no policer and set action 0 (DSCP
// 46); class 11 with policer 200 and no set action.
const std::string POLICY =
    "000000020013000102001401100047010c00000003001b000400000002001c007c000000070017000c00690008000000000000000a006b00"
    "0c006c00080000000000000000006d000c006e00080000000000000000001900040000000100420004000000000048001800000002001500"
    "040000000000160008005a00040000002e0048001800000002001500040000000000160008005a000400000000001c007c00000007001700"
    "0c00690008000000000000000b006b000c006c000800000000000000c8006d000c006e0008000000000000000000190004000000000042000"
    "4000000000048001800000002001500040000000000160008005a0004000000000048001800000002001500040000000000160008005a000"
    "400000000";

std::vector<uint8_t> decode(const std::vector<uint8_t> &tlv, uint32_t *st)
{
    int64_t sz = qk_qos_policy_node_get_struct_sz_sup1qk(tlv.data(), (uint32_t)tlv.size());
    EXPECT_GE(sz, (int64_t)QK_QOS_NODE_FIXED);
    std::vector<uint8_t> out(sz > 0 ? (size_t)sz : 0);
    *st = qk_qos_policy_node_to_struct(out.data(), (uint32_t)out.size(), tlv.data(), (uint32_t)tlv.size());
    return out;
}

TEST(QosNodes, ThePolicerDecodesIntoItsRecord)
{
    std::vector<uint8_t> tlv = hex(POLICER);
    ASSERT_EQ(tlv.size(), 119u);
    uint32_t st;
    std::vector<uint8_t> n = decode(tlv, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(n.size(), 73u);
    EXPECT_EQ(n[0], QK_QOS_NODE_POLICER);
    qk_qos_policer_t p;
    memcpy(&p, n.data() + QK_QOS_NODE_BODY, sizeof p);
    EXPECT_EQ(p.cir, 800000u);
    EXPECT_EQ(p.pir, 800000u);
    EXPECT_EQ(p.bc, 10000u);
    EXPECT_EQ(p.be, 10000u);
    EXPECT_EQ(p.rate_unit, 3u);
    EXPECT_EQ(p.burst_unit, 1u);
    EXPECT_EQ(p.flags, 2u);
}

TEST(QosNodes, AClassMapTakesItsFilterAndRangesBehindIt)
{
    uint32_t st;
    std::vector<uint8_t> n = decode(hex(CLASSMAP), &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(n.size(), 73u + 26u + 8u);
    const uint8_t *body = n.data() + QK_QOS_NODE_BODY;
    EXPECT_EQ(n[0], QK_QOS_NODE_CLASSMAP);
    EXPECT_EQ(body[0], 2u);
    EXPECT_EQ(body[2], 1u);
    const uint8_t *f = body + QK_QOS_CMAP_FILTERS;
    EXPECT_EQ(f[5], QK_QOS_MATCH_RTP);
    uint32_t w[3];
    memcpy(w, f + 6, sizeof w);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], 16384u);
    EXPECT_EQ(w[2], 32767u);
    EXPECT_EQ(qk_qos_filter_stride(f), 34u);
}

TEST(QosNodes, APolicyTakesItsGroupsWithTheirReferencesAndSetActions)
{
    uint32_t st;
    std::vector<uint8_t> n = decode(hex(POLICY), &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(n.size(), 73u + 4u + 2 * 82u);
    uint32_t count;
    memcpy(&count, n.data() + QK_QOS_NODE_BODY, 4);
    ASSERT_EQ(count, 2u);
    qk_qos_action_group_t g[2];
    memcpy(g, n.data() + QK_QOS_NODE_BODY + 4, sizeof g);
    EXPECT_EQ(g[0].class_id, 10u);
    EXPECT_EQ(g[0].policer_id, 0u);
    EXPECT_EQ(g[0].set_count, 1u);
    EXPECT_EQ(g[0].set_actions[0].kind, 0u);
    uint32_t v;
    memcpy(&v, g[0].set_actions[0].value, 4);
    EXPECT_EQ(v, 46u);
    EXPECT_EQ(g[1].class_id, 11u);
    EXPECT_EQ(g[1].policer_id, 200u);
    EXPECT_EQ(g[1].set_count, 0u);
}

// A room short of what the decoder writes is refused with 72, nothing
// written past it (the policy's last field written, group 2's second set
// action value, ends at 4 + 4 + 82 + 32 + 25 + 8 = 155); cut arrays are
// refused.
TEST(QosNodes, ShortRoomsAndMalformedArraysAreRefused)
{
    std::vector<uint8_t> tlv = hex(POLICY);
    for (uint32_t room = QK_QOS_NODE_FIXED; room <= 172; room++) {
        std::vector<uint8_t> out(room + 16, 0xA5);
        std::fill(out.begin(), out.begin() + room, 0);
        EXPECT_EQ(qk_qos_policy_node_to_struct(out.data(), room, tlv.data(), (uint32_t)tlv.size()),
                  room < 155 ? QK_QOS_CODEC_OVERRUN : 0u)
            << room;
        for (size_t i = room; i < out.size(); i++)
            ASSERT_EQ(out[i], 0xA5) << "byte " << i << " of room " << room;
    }
    for (const std::string *v : {&POLICER, &CLASSMAP, &POLICY}) {
        std::vector<uint8_t> t = hex(*v);
        std::vector<uint8_t> out(QK_QOS_NODE_FIXED + 512);
        for (uint32_t cut = 4; cut < t.size(); cut += 7)
            EXPECT_NE(qk_qos_policy_node_to_struct(out.data(), (uint32_t)out.size(), t.data(), cut), 0u) << cut;
    }
    // The body's inner type other than 69, 70, 71.
    std::vector<uint8_t> bad = hex(POLICER);
    bad[14] = 0x47 + 5;
    std::vector<uint8_t> out(256);
    EXPECT_EQ(qk_qos_policy_node_to_struct(out.data(), (uint32_t)out.size(), bad.data(), (uint32_t)bad.size()),
              QK_QOS_CODEC_BAD);
    EXPECT_EQ(qk_qos_policy_node_get_struct_sz_sup1qk(bad.data(), 3), -1);
    // An array that ends inside its records before the body has no size
    // either (its count names two, the kind alone is there).
    EXPECT_EQ(qk_qos_policy_node_get_struct_sz_sup1qk(bad.data(), 9), -1);
}

}  // namespace
