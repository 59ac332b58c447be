// MAC and VTEP distribution messages (TLV32): pointer-owned lists and cookies
// round-trip in blocks of their own and are released to the last byte; empty
// and null members; the host-order count; counts that disagree with the
// records that arrived.
#include <gtest/gtest.h>

#include "agents_fixture.h"
#include "hsw_agents_dist_msgs.h"
#include "hsw_agents_msg_api.h"

namespace {

class AgentDist : public CodecTest {};

template <class T, class F>
std::vector<uint8_t> enc(F to_tlv, const T *s, int expect = 0)
{
    return encode_msg(to_tlv, s, expect);
}

// A TLV32 array by hand.
std::vector<uint8_t> tlv32(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &records)
{
    std::vector<uint8_t> a = {0, 0, 0, (uint8_t)records.size()};
    for (auto &r : records) {
        for (int s = 24; s >= 0; s -= 8)
            a.push_back((uint8_t)(r.first >> s));
        for (int s = 24; s >= 0; s -= 8)
            a.push_back((uint8_t)(r.second.size() >> s));
        a.insert(a.end(), r.second.begin(), r.second.end());
    }
    return a;
}

// One domain's MAC list with two entries, the first with a VM IP list of two
// addresses; the host's cookie.
struct built_update {
    std::vector<uint8_t> ips, list, msg;
    hsw_agents_hsw_mac_cookie_t cookie{};
    hsw_agents_mac_update_t *m() { return reinterpret_cast<hsw_agents_mac_update_t *>(msg.data()); }
};

void build_update(built_update &b)
{
    b.ips.resize(sizeof(hsw_agents_ip_list_t) + 2 * sizeof(inet_addr_t));
    auto *ips = reinterpret_cast<hsw_agents_ip_list_t *>(b.ips.data());
    ips->ip_count = 2;
    ips->ips[0].family = 1;
    uint32_t v4 = 0x0A010203;
    memcpy(ips->ips[0].addr, &v4, 4);
    ips->ips[1].family = 2;
    memset(ips->ips[1].addr, 0xFE, 16);
    b.list.resize(sizeof(hsw_agents_mac_list_t) + 2 * sizeof(hsw_agents_mac_entry_t));
    auto *l = reinterpret_cast<hsw_agents_mac_list_t *>(b.list.data());
    l->mac_count = 2;
    l->macs[0].if_index = 7;
    memcpy(l->macs[0].mac, "\x00\x50\x56\x01\x02\x03", 6);
    l->macs[0].vm_ip_list = ips;
    l->macs[1].f186 = 9;
    b.msg.resize(sizeof(hsw_agents_mac_update_t) + 2 * sizeof(hsw_agents_swbd_mac_list_t));
    auto *m = b.m();
    m->token = 5;
    m->cookie_kind = HSW_AGENTS_COOKIE_HSW;
    m->cookie_size = HSW_AGENTS_HSW_COOKIE_SIZE;
    b.cookie.interval = 30;
    m->cookie = &b.cookie;
    m->swbd_count = 2;
    m->swbds[0].swbd = 4097;
    m->swbds[0].mac_list = l;
    m->swbds[1].swbd = 4098;   // no list
}

TEST_F(AgentDist, MacUpdateRoundTripOwnsItsParts)
{
    built_update b;
    build_update(b);
    auto a = enc(hsw_agents_mac_update_to_tlv, b.m());
    EXPECT_EQ(a.size(), hsw_agents_mac_update_get_tlv_sz(b.m()));
    int32_t sz = 0;
    EXPECT_EQ(hsw_agents_build_mac_update_get_tlv_sz(b.m(), &sz), 0);
    EXPECT_EQ(sz, (int32_t)a.size());

    hsw_agents_mac_update_t *d = nullptr;
    ASSERT_EQ(hsw_agents_mac_update_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(d->token, 5u);
    EXPECT_EQ(d->cookie_kind, HSW_AGENTS_COOKIE_HSW);
    EXPECT_EQ(d->cookie_size, 16);
    ASSERT_NE(d->cookie, nullptr);
    EXPECT_NE(d->cookie, &b.cookie);
    EXPECT_EQ(static_cast<hsw_agents_hsw_mac_cookie_t *>(d->cookie)->interval, 30u);
    ASSERT_EQ(d->swbd_count, 2u);
    EXPECT_EQ(d->swbds[1].swbd, 4098u);
    EXPECT_EQ(d->swbds[1].mac_list, nullptr);
    hsw_agents_mac_list_t *l = d->swbds[0].mac_list;
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->mac_count, 2u);
    EXPECT_EQ(to_hex(l->macs[0].mac, 6), "00 50 56 01 02 03");
    EXPECT_EQ(l->macs[1].f186, 9u);
    EXPECT_EQ(l->macs[1].vm_ip_list, nullptr);
    hsw_agents_ip_list_t *ips = l->macs[0].vm_ip_list;
    ASSERT_NE(ips, nullptr);
    ASSERT_EQ(ips->ip_count, 2u);
    uint32_t v4;
    memcpy(&v4, ips->ips[0].addr, 4);
    EXPECT_EQ(v4, 0x0A010203u);
    EXPECT_EQ(ips->ips[1].addr[15], 0xFE);
    // Re-encoded, the same bytes.
    EXPECT_EQ(enc(hsw_agents_mac_update_to_tlv, d), a);
    hsw_agents_free_mac_update(d);   // the heap check of the fixture: everything back
}

TEST_F(AgentDist, CookieKindsAndEmptyCookie)
{
    built_update b;
    build_update(b);
    b.m()->cookie_kind = 3;
    enc(hsw_agents_mac_update_to_tlv, b.m(), TLVU_ERR_BAD_ARG);
    b.m()->cookie = nullptr;
    auto a = enc(hsw_agents_mac_update_to_tlv, b.m());
    ASSERT_FALSE(a.empty());

    // Kind 1: the supervisor's cookie, carried as its TLV16 array.
    hsw_agents_mac_update_rsp_t r{};
    hsw_agents_cpm_mac_cookie_t cpm{};
    cpm.swbd = 12;
    memcpy(cpm.mac, "\x01\x02\x03\x04\x05\x06", 6);
    r.cookie_kind = HSW_AGENTS_COOKIE_CPM;
    r.cookie = &cpm;
    a = enc(hsw_agents_mac_update_rsp_to_tlv, &r);
    hsw_agents_mac_update_rsp_t *d = nullptr;
    ASSERT_EQ(hsw_agents_mac_update_rsp_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    ASSERT_NE(d->cookie, nullptr);
    EXPECT_EQ(static_cast<hsw_agents_cpm_mac_cookie_t *>(d->cookie)->swbd, 12u);
    EXPECT_EQ(to_hex(static_cast<hsw_agents_cpm_mac_cookie_t *>(d->cookie)->mac, 6), "01 02 03 04 05 06");
    hsw_agents_free_mac_update_rsp(d);

    // A cookie record of length 0: no cookie, size 0 whatever type 187 said.
    auto w = tlv32({{189, {2}}, {187, {0, 16}}, {188, {}}, {182, {0, 0, 0, 0}}});
    hsw_agents_mac_update_t *u = nullptr;
    ASSERT_EQ(hsw_agents_mac_update_to_struct(&u, w.data(), (int)w.size(), 0), 0);
    EXPECT_EQ(u->cookie, nullptr);
    EXPECT_EQ(u->cookie_size, 0);
    hsw_agents_free_mac_update(u);

    // No value at all is a bad argument: the members stay as they were.
    hsw_agents_mac_update_t m{};
    m.cookie_size = 16;
    EXPECT_EQ(hsw_agents_mac_update_cookie_to_struct(&m, nullptr, 0, 0), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(m.cookie_size, 16);
    hsw_agents_swbd_mac_list_t l{};
    EXPECT_EQ(hsw_agents_swbd_mac_list_mac_list_to_struct(&l, nullptr, 0, 0), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(hsw_agents_swbd_mac_list_mac_list_to_struct(&l, "", 0, 0), 0);
    EXPECT_EQ(l.mac_list, nullptr);

    // Kind 0 carries no cookie even with a pointer; a cookie record before
    // its kind reads as kind 0 and is dropped.
    built_update b0;
    build_update(b0);
    b0.m()->cookie_kind = 0;
    auto k0 = enc(hsw_agents_mac_update_to_tlv, b0.m());
    b0.m()->cookie = nullptr;
    EXPECT_EQ(k0, enc(hsw_agents_mac_update_to_tlv, b0.m()));
    auto ck = enc(hsw_agents_hsw_mac_cookie_to_tlv, &b0.cookie);
    w = tlv32({{188, ck}, {189, {2}}, {182, {0, 0, 0, 0}}});
    u = nullptr;
    ASSERT_EQ(hsw_agents_mac_update_to_struct(&u, w.data(), (int)w.size(), 0), 0);
    EXPECT_EQ(u->cookie, nullptr);
    EXPECT_EQ(u->cookie_kind, 2);
    hsw_agents_free_mac_update(u);
}

TEST_F(AgentDist, NullListPointerAndHostOrderCount)
{
    hsw_agents_swbd_mac_list_t s{};
    s.swbd = 1;
    auto a = enc(hsw_agents_swbd_mac_list_to_tlv, &s);
    // 4 records; the last, type 195, has length 0.
    EXPECT_EQ(to_hex(a.data() + a.size() - 8, 8), "00 00 00 c3 00 00 00 00");
    hsw_agents_swbd_mac_list_t *d = nullptr;
    ASSERT_EQ(hsw_agents_swbd_mac_list_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(d->mac_list, nullptr);
    tlvu_free(d);

    std::vector<uint8_t> qm(sizeof(hsw_agents_get_swbd_info_req_t) + 2 * sizeof(hsw_agents_swbd_version_t));
    auto *q = reinterpret_cast<hsw_agents_get_swbd_info_req_t *>(qm.data());
    q->swbd_count = 2;
    q->versions[1].mac_version = 6;
    a = enc(hsw_agents_get_swbd_info_req_to_tlv, q);
    // 270, 46, then 182 in host (little-endian) order, then the versions.
    EXPECT_EQ(to_hex(a.data() + 4 + 12 + 12, 12), "00 00 00 b6 00 00 00 04 02 00 00 00");
    hsw_agents_get_swbd_info_req_t *qd = nullptr;
    ASSERT_EQ(hsw_agents_get_swbd_info_req_to_struct(&qd, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(qd->swbd_count, 2u);
    EXPECT_EQ(qd->versions[1].mac_version, 6u);
    hsw_agents_free_get_swbd_info_req(qd);
}

TEST_F(AgentDist, CountsThatDisagreeWithTheRecords)
{
    built_update b;
    build_update(b);
    auto list = enc(hsw_agents_mac_list_to_tlv, reinterpret_cast<hsw_agents_mac_list_t *>(b.list.data()));
    auto elem = [&](uint32_t swbd) {
        return tlv32({{148, {0, 0, 0, (uint8_t)swbd}}, {195, list}});
    };
    // Count 3, two domains: 74, the count lowered to 2, everything freed.
    auto w = tlv32({{182, {0, 0, 0, 3}}, {191, elem(1)}, {191, elem(2)}});
    hsw_agents_mac_update_t *u = nullptr;
    EXPECT_EQ(hsw_agents_mac_update_to_struct(&u, w.data(), (int)w.size(), 0), TLVU_ERR_TOO_MANY);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->swbd_count, 2u);
    hsw_agents_free_mac_update(u);

    // Count 1, three domains: the lists of the two beyond the count go.
    w = tlv32({{182, {0, 0, 0, 1}}, {191, elem(1)}, {191, elem(2)}, {191, elem(3)}});
    u = nullptr;
    ASSERT_EQ(hsw_agents_mac_update_to_struct(&u, w.data(), (int)w.size(), 0), 0);
    hsw_agents_mac_update_trim(u, 3);
    EXPECT_EQ(u->swbds[1].mac_list, nullptr);
    hsw_agents_free_mac_update(u);

    // A MAC list whose count says 1 of its 2 entries: the second entry's IP
    // list is not left behind; one whose list does not decode is null.
    auto short_list = tlv32({{182, {0, 0, 0, 1}}, {172, enc(hsw_agents_mac_entry_to_tlv,
                                                        &reinterpret_cast<hsw_agents_mac_list_t *>(b.list.data())->macs[0])},
                             {172, enc(hsw_agents_mac_entry_to_tlv,
                                       &reinterpret_cast<hsw_agents_mac_list_t *>(b.list.data())->macs[0])}});
    w = tlv32({{148, {0, 0, 0, 1}}, {195, short_list}});
    hsw_agents_swbd_mac_list_t *s = nullptr;
    ASSERT_EQ(hsw_agents_swbd_mac_list_to_struct(&s, w.data(), (int)w.size(), 0), 0);
    ASSERT_NE(s->mac_list, nullptr);
    EXPECT_EQ(s->mac_list->macs[1].vm_ip_list, nullptr);
    hsw_agents_mac_list_free(s->mac_list);
    tlvu_free(s);
    w = tlv32({{148, {0, 0, 0, 1}}, {195, {0, 0, 0, 9, 1}}});
    s = nullptr;
    ASSERT_EQ(hsw_agents_swbd_mac_list_to_struct(&s, w.data(), (int)w.size(), 0), 0);
    EXPECT_EQ(s->mac_list, nullptr);
    tlvu_free(s);
    // A list that fails after its block was taken (one MAC promised, none
    // there): released, the pointer null, the owner still decoded.
    w = tlv32({{148, {0, 0, 0, 1}}, {195, tlv32({{182, {0, 0, 0, 1}}})}});
    s = nullptr;
    ASSERT_EQ(hsw_agents_swbd_mac_list_to_struct(&s, w.data(), (int)w.size(), 0), 0);
    EXPECT_EQ(s->swbd, 1u);
    EXPECT_EQ(s->mac_list, nullptr);
    tlvu_free(s);
}

TEST_F(AgentDist, VtepUpdateRoundTrip)
{
    std::vector<uint8_t> vl(sizeof(hsw_agents_vtep_list_t) + sizeof(hsw_agents_vtep_t));
    auto *v = reinterpret_cast<hsw_agents_vtep_list_t *>(vl.data());
    v->vtep_count = 1;
    v->vteps[0].ip.family = 1;
    v->vteps[0].f169 = 3;
    std::vector<uint8_t> mb(sizeof(hsw_agents_swbd_vtep_update_req_t) + sizeof(hsw_agents_swbd_vtep_list_update_t));
    auto *m = reinterpret_cast<hsw_agents_swbd_vtep_update_req_t *>(mb.data());
    m->swbd_count = 1;
    m->swbds[0].vtep_version = 8;
    m->swbds[0].vtep_list = v;
    auto a = enc(hsw_agents_swbd_vtep_update_req_to_tlv, m);
    hsw_agents_swbd_vtep_update_req_t *d = nullptr;
    ASSERT_EQ(hsw_agents_swbd_vtep_update_req_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    ASSERT_NE(d->swbds[0].vtep_list, nullptr);
    EXPECT_EQ(d->swbds[0].vtep_list->vteps[0].f169, 3u);
    EXPECT_EQ(d->swbds[0].vtep_version, 8u);
    hsw_agents_free_swbd_vtep_update_req_payld(d);
    // A domain's records on the wire: 148, 267, 177, then the list (178).
    auto e = enc(hsw_agents_swbd_vtep_list_update_to_tlv, &m->swbds[0]);
    EXPECT_EQ(to_hex(e.data(), 4 + 3 * 12 + 4),
              "00 00 00 04 00 00 00 94 00 00 00 04 00 00 00 00 00 00 01 0b 00 00 00 04 00 00 00 08 "
              "00 00 00 b1 00 00 00 04 00 00 00 00 00 00 00 b2");
}

}  // namespace
