// The service-chaining catalogue's records whose bytes the data path fills:
// a connection record's rows in their order with the forward flow's 32-bit
// value read from byte 48 and both flows nested, the packet and flow
// counter blocks read from their byte positions, and a service path whose
// number of services goes out before the firewall-appliance flag.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agents_fixture.h"
#include "hsw_agents_vns_msgs.h"

namespace {

using bytes = std::vector<uint8_t>;
using rec = std::pair<uint16_t, bytes>;

std::vector<rec> parse(const bytes &a)
{
    std::vector<rec> out;
    if (a.size() < 4)
        return out;
    const uint32_t n = (uint32_t)a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3];
    size_t at = 4;
    for (uint32_t i = 0; i < n && at + 4 <= a.size(); i++) {
        const uint16_t t = (uint16_t)(a[at] << 8 | a[at + 1]), l = (uint16_t)(a[at + 2] << 8 | a[at + 3]);
        out.push_back({t, bytes(a.begin() + (long)at + 4, a.begin() + (long)(at + 4 + l))});
        at += 4 + l;
    }
    return out;
}
uint64_t be(const bytes &v)
{
    uint64_t x = 0;
    for (uint8_t b : v)
        x = x << 8 | b;
    return x;
}
std::vector<uint16_t> types(const std::vector<rec> &r)
{
    std::vector<uint16_t> t;
    for (auto &x : r)
        t.push_back(x.first);
    return t;
}
void put64(void *base, size_t at, uint64_t v)
{
    memcpy(static_cast<uint8_t *>(base) + at, &v, 8);
}

class VnsMsgs : public CodecTest {};

}  // namespace

TEST_F(VnsMsgs, AConnectionRecordGoesOutInRowOrderWithBothFlowsNested)
{
    alignas(8) uint8_t buf[12 + 106] = {};
    auto *l = reinterpret_cast<qk_vns_sdp_conns_t *>(buf);
    l->cookie = 77;
    l->count = 1;
    uint8_t *c = buf + 12;
    for (size_t i = 0; i < 106; i++)
        c[i] = (uint8_t)(i + 1);
    const bytes wire = encode_msg(qk_vns_sdp_conns_to_tlv, l);
    const std::vector<rec> top = parse(wire);
    ASSERT_EQ(types(top), (std::vector<uint16_t>{64, 65, 66}));
    EXPECT_EQ(be(top[0].second), 77u);
    const std::vector<rec> r = parse(top[2].second);
    const std::vector<uint16_t> want = {67,  68,  69,  70,  41,  103, 71,  72,  73,  74,  75,  76,  77,  78,
                                        98,  99,  162, 162, 162, 163, 163, 163, 164, 164, 164, 165, 165, 165,
                                        79,  79,  143, 157};
    ASSERT_EQ(types(r), want);
    uint32_t fwd32;
    memcpy(&fwd32, c + 48, 4);
    EXPECT_EQ(be(r[5].second), fwd32) << "the forward flow's value sits at byte 48";
    uint32_t sip;
    memcpy(&sip, c + 12, 4);
    EXPECT_EQ(be(r[6].second), sip);
    EXPECT_EQ(r[16].second, bytes{37}) << "the first per-service byte at 36";
    // The reverse flow (at 52) first, then the forward flow (at 78).
    const std::vector<rec> rev = parse(r[28].second), fwd = parse(r[29].second);
    ASSERT_EQ(types(rev), (std::vector<uint16_t>{67, 41, 101, 80, 81, 100}));
    uint32_t id;
    memcpy(&id, c + 52, 4);
    EXPECT_EQ(be(rev[0].second), id);
    memcpy(&id, c + 78, 4);
    EXPECT_EQ(be(fwd[0].second), id);
    EXPECT_EQ(r[30].second, bytes{105});
    EXPECT_EQ(r[31].second, bytes{106});
}

TEST_F(VnsMsgs, CounterBlocksAreReadFromTheirBytePositions)
{
    vns_agent_dpa_sdp_vsn_pkt_stats_t p{};
    put64(&p, 0, 4);
    put64(&p, 288, 40);
    put64(&p, 296, 102);
    put64(&p, 376, 112);
    put64(&p, 384, 999);  // carries nothing
    std::vector<rec> r = parse(encode_msg(vns_agent_dpa_sdp_vsn_pkt_stats_to_tlv, &p));
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(r[0].first, 4u);
    EXPECT_EQ(be(r[0].second), 4u);
    EXPECT_EQ(r[36].first, 40u);
    EXPECT_EQ(be(r[36].second), 40u);
    EXPECT_EQ(r[37].first, 102u);
    EXPECT_EQ(be(r[37].second), 102u);
    EXPECT_EQ(r[47].first, 112u);
    EXPECT_EQ(be(r[47].second), 112u);

    vns_agent_dpa_sdp_vsn_flow_stats_t f{};
    put64(&f, 160, 61);
    put64(&f, 168, 65);
    put64(&f, 248, 64);
    put64(&f, 256, 62);
    put64(&f, 264, 63);
    put64(&f, 272, 75);
    put64(&f, 488, 113);
    put64(&f, 496, 114);
    put64(&f, 504, 999);
    r = parse(encode_msg(vns_agent_dpa_sdp_vsn_flow_stats_to_tlv, &f));
    ASSERT_EQ(r.size(), 63u);
    // Rows 41..61, 62, 63, 64, 65..74, 75..101, 113, 114.
    const std::vector<std::pair<size_t, uint16_t>> at = {{20, 61}, {21, 62}, {22, 63}, {23, 64}, {24, 65},
                                                         {34, 75}, {61, 113}, {62, 114}};
    for (auto [i, t] : at) {
        EXPECT_EQ(r[i].first, t) << i;
        EXPECT_EQ(be(r[i].second), t) << t;
    }
}

TEST_F(VnsMsgs, APathsNumberOfServicesGoesOutBeforeTheFirewallFlag)
{
    const bytes svc = tlv16({{132, {0}}, {91, {0, 5}}, {108, {0, 0, 0, 1}}, {110, {0, 0, 0, 2}}});
    const bytes wire = tlv16({{91, {0, 7}}, {130, {1}}, {125, {2}}, {171, {1}}, {184, {0}}, {117, svc}, {117, svc}});
    vns_agent_dpa_sdp_svcpath_cfg_req_t *s = nullptr;
    ASSERT_EQ(vns_agent_dpa_sdp_svcpath_cfg_req_to_struct(&s, wire.data(), (int)wire.size(), 0), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->no_of_svc, 2u);
    EXPECT_EQ(s->zfw, 1u);
    EXPECT_LT(offsetof(vns_agent_dpa_sdp_svcpath_cfg_req_t, zfw), offsetof(vns_agent_dpa_sdp_svcpath_cfg_req_t, no_of_svc))
        << "declared before";
    EXPECT_EQ(vns_agent_dpa_sdp_svcpath_cfg_req_get_svc_sz(s), 2u);
    s->no_of_svc = 0;
    const std::vector<uint16_t> t = types(parse(encode_msg(vns_agent_dpa_sdp_svcpath_cfg_req_to_tlv, s)));
    EXPECT_EQ(t, (std::vector<uint16_t>{91, 130, 156, 129, 131, 125, 171, 184}));
    tlvu_free(s);
}
