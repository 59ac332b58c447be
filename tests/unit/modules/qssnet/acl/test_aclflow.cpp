// The ACL flow table and the agent's flow operations in the loaded data
// path of the in-process test host: keys and their hash, the per-packet
// count with its limits and the pool's, the drain of new flows, the active
// probe with its cookie and ageing, the listing and its paging, the flush,
// the counters and settings.
#include <cstdlib>
#include <memory>
#include <set>

#include "acl/qk_aclflow.h"
#include "acl_fixture.h"
#include "pipeline/qk_hdr.h"

namespace {

struct ctx_del {
    void operator()(qk_packet_context *c) const { free(c); }
};
using ctx_ptr = std::unique_ptr<qk_packet_context, ctx_del>;

ctx_ptr ipv4(uint32_t src_ltl, uint32_t sa, uint32_t da, uint8_t proto, uint16_t sport, uint16_t dport,
             uint32_t packets = 1)
{
    auto *c = static_cast<qk_packet_context *>(calloc(1, sizeof(qk_packet_context)));
    c->src_ltl = src_ltl;
    c->rx_type = QK_RX_IPV4;
    c->l3_type = QK_L3_IPV4;
    c->l2_valid = 1;
    c->ethertype = QK_ETH_P_IP;
    c->parsed_mask = 0xffffffff;
    c->list_count = packets;
    c->ip_sa = sa;
    c->ip_da = da;
    c->ip_proto = proto;
    c->l4_sport = sport;
    c->l4_dport = dport;
    return ctx_ptr(c);
}

// CRC-16/MODBUS bit by bit, as a reference for the table-driven hash.
uint16_t crc_ref(const uint8_t *p, size_t n)
{
    uint16_t c = 0xffff;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (uint16_t)((c >> 1) ^ 0xA001) : (uint16_t)(c >> 1);
    }
    return c;
}

class AclFlow : public AclOps {
protected:
    std::unique_ptr<qk_aclflow_updmsg_t> upd{new qk_aclflow_updmsg_t};
    std::unique_ptr<qk_aclflow_resp_new_t> fresh{new qk_aclflow_resp_new_t};
    void SetUp() override
    {
        AclOps::SetUp();
        op_key(651, 0);
        op_key(907, 0);
        aclflow_cfg.max_allow_flows = aclflow_cfg.max_deny_flows = 5000;
        op_key(669, 0);
    }
    void TearDown() override
    {
        op_key(651, 0);
        aclflow_cfg.max_allow_flows = aclflow_cfg.max_deny_flows = 5000;
        AclOps::TearDown();
    }
    qk_aclflow_stats_t stats()
    {
        qk_aclflow_stats_t s = {};
        EXPECT_EQ(op_buf(650, 0, &s), 0u);
        return s;
    }
    uint32_t drain(uint32_t count)
    {
        qk_aclflow_new_req_t r = {count, 0};
        return op_two(654, 0, &r, fresh.get());
    }
    uint32_t probe(uint32_t count, const qk_aclflow_cookie_t *cookie = nullptr)
    {
        qk_aclflow_active_req_t r = {};
        r.count = count;
        if (cookie)
            r.cookie = *cookie;
        return op_two(653, 0, &r, upd.get());
    }
    qk_aclflow_dbgstats_t dbg()
    {
        qk_aclflow_dbgstats_t d = {};
        EXPECT_EQ(op_buf(668, 0, &d), 0u);
        return d;
    }
};

TEST_F(AclFlow, keys_hash_over_their_twenty_bytes_and_direction_and_action_make_separate_flows)
{
    qk_aclflow_ctx_t k = {};
    k.flow_type = QK_ACLFLOW_IPV4;
    uint32_t sa = 0x0a000001, da = 0x0a000002;
    memcpy(k.id, &sa, 4);
    memcpy(k.id + 4, &da, 4);
    uint16_t sp = 5000, dp = 80, proto = 6;
    memcpy(k.id + 8, &sp, 2);
    memcpy(k.id + 10, &dp, 2);
    memcpy(k.id + 12, &proto, 2);
    uint8_t buf[20] = {};
    memcpy(buf, k.id, 12);
    memcpy(buf + 16, &proto, 2);
    uint16_t h = 0;
    ASSERT_EQ(qk_aclflow_compute_hash(&k, &h), 0u);
    EXPECT_EQ(h, crc_ref(buf, 20));
    // The LTL, direction and action are not hashed; an unknown type has none.
    qk_aclflow_ctx_t k2 = k;
    k2.ltl = 60;
    k2.dir = 1;
    k2.action = 1;
    uint16_t h2 = 0;
    ASSERT_EQ(qk_aclflow_compute_hash(&k2, &h2), 0u);
    EXPECT_EQ(h2, h);
    EXPECT_EQ(qk_aclflow_compare(&k, &k2), 0u);
    k2.flow_type = 9;
    EXPECT_EQ(qk_aclflow_compute_hash(&k2, &h2), 22u);
    EXPECT_EQ(qk_aclflow_compute_hash(nullptr, &h2), 22u);
    // The other types' buffers: MAC (both MACs, EtherType at 16), ZTG (the
    // IPv4 fields with sgt at 12 and dgt at 14), IPv6 (each address's four
    // words XORed, ports at 8, next header at 16).
    for (uint8_t type : {QK_ACLFLOW_MAC, QK_ACLFLOW_ZTG, QK_ACLFLOW_IPV6}) {
        qk_aclflow_ctx_t t = {};
        t.flow_type = type;
        for (int b = 0; b < 38; b++)
            t.id[b] = (uint8_t)(b * 7 + 1);
        uint8_t e[20] = {};
        if (type == QK_ACLFLOW_MAC) {
            memcpy(e, t.id, 12);
            memcpy(e + 16, t.id + 12, 2);
        } else if (type == QK_ACLFLOW_ZTG) {
            memcpy(e, t.id, 12);
            memcpy(e + 12, t.id + 14, 4);
            memcpy(e + 16, t.id + 12, 2);
        } else {
            for (int w = 0; w < 16; w++) {
                e[w % 4] ^= t.id[w];
                e[4 + w % 4] ^= t.id[16 + w];
            }
            memcpy(e + 8, t.id + 32, 4);
            memcpy(e + 16, t.id + 36, 2);
        }
        uint16_t th = 0;
        ASSERT_EQ(qk_aclflow_compute_hash(&t, &th), 0u);
        EXPECT_EQ(th, crc_ref(e, 20)) << (int)type;
    }
    // The reference CRC itself: the standard check value.
    EXPECT_EQ(crc_ref(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x4B37);

    // One TCP flow ingress permit, the same at egress, the same denied;
    // ICMP hits with different ports are one flow with ports 0.
    // A frame from the port back to it: ingress and egress on one LTL.
    ctx_ptr c = ipv4(vm[0], sa, da, 6, 5000, 80, 3);
    c->dest_ltl = vm[0];
    qk_aclflow_process(c.get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    qk_aclflow_process(c.get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    qk_aclflow_process(c.get(), 0, 1, QK_ACLFLOW_IPV4, 0);
    qk_aclflow_process(c.get(), 1, 0, QK_ACLFLOW_IPV4, 0);
    for (uint16_t port : {1, 2}) {
        ctx_ptr icmp = ipv4(vm[0], sa, da, 1, port, port);
        qk_aclflow_process(icmp.get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    }
    qk_aclflow_stats_t s = stats();
    EXPECT_EQ(s.allow_flows, 3u);
    EXPECT_EQ(s.deny_flows, 1u);
    EXPECT_EQ(s.new_flows, 4u);
    ASSERT_EQ(drain(1000), 0u);
    ASSERT_EQ(fresh->count, 4u);
    EXPECT_EQ(fresh->remaining, 0u);
    // Creation order; the first flow's packets are those of its creation.
    const qk_aclflow_data_t &a = fresh->flows[0];
    EXPECT_EQ(a.flow.ltl, vm[0]);
    EXPECT_EQ(a.flow.dir, 0);
    EXPECT_EQ(a.packets, 3u);
    EXPECT_EQ(fresh->flows[1].flow.ltl, vm[0]);
    EXPECT_EQ(fresh->flows[1].flow.dir, 1);
    EXPECT_EQ(fresh->flows[2].flow.action, 1);
    const qk_aclflow_data_t &i = fresh->flows[3];
    uint32_t ports = 1;
    memcpy(&ports, i.flow.id + 8, 4);
    EXPECT_EQ(ports, 0u);
    EXPECT_EQ(i.packets, 1u);
    EXPECT_EQ(stats().new_flows, 0u);
}

TEST_F(AclFlow, a_deny_at_egress_keeps_its_destination_and_no_port_is_not_recorded)
{
    ctx_ptr c = ipv4(vm[0], 1, 2, 17, 1, 2);
    c->dest_ltl = 0;
    c->last_dest_ltl = vm[1];
    qk_aclflow_process(c.get(), 1, 1, QK_ACLFLOW_IPV4, 0);
    ASSERT_EQ(drain(10), 0u);
    ASSERT_EQ(fresh->count, 1u);
    EXPECT_EQ(fresh->flows[0].flow.ltl, vm[1]);
    uint64_t before = dbg().c[4];
    c->src_ltl = 1048;
    qk_aclflow_process(c.get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    c->src_ltl = 0xffffffff;
    qk_aclflow_process(c.get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    ctx_ptr arp = ipv4(vm[0], 1, 2, 17, 1, 2);
    arp->l3_type = QK_L3_ARP;
    qk_aclflow_process(arp.get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    qk_aclflow_process(arp.get(), 0, 0, 7, 0);
    EXPECT_EQ(dbg().c[4], before + 4);
    EXPECT_EQ(stats().allow_flows, 0u);

    // A deny limit of 0 creates no deny flow; permits go on.
    aclflow_cfg.max_deny_flows = 0;
    c = ipv4(vm[0], 5, 6, 17, 1, 2);
    qk_aclflow_process(c.get(), 1, 0, QK_ACLFLOW_IPV4, 0);
    qk_aclflow_process(c.get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    EXPECT_EQ(stats().deny_flows, 1u) << "the earlier one";
    EXPECT_EQ(stats().allow_flows, 1u);
    EXPECT_EQ(dbg().c[3], 1u);
}

TEST_F(AclFlow, each_action_stops_at_its_limit_the_pool_at_ten_thousand_and_a_listing_pages_by_cookie)
{
    // A permit limit of 4000: the 4001st permit flow is not made (counter
    // 3), denies go on.
    aclflow_cfg.max_allow_flows = 4000;
    auto hit = [&](uint32_t sa, uint32_t action) {
        ctx_ptr c = ipv4(vm[0], sa, 0x0a000002, 17, 1000, 2000);
        qk_aclflow_process(c.get(), action, 0, QK_ACLFLOW_IPV4, 0);
    };
    for (uint32_t n = 0; n < 4001; n++)
        hit(0x0b000000 + n, 0);
    qk_aclflow_stats_t s = stats();
    EXPECT_EQ(s.allow_flows, 4000u);
    EXPECT_EQ(dbg().c[3], 1u);
    EXPECT_EQ(dbg().c[2], 0u);
    // A flow at the limit still counts its packets.
    hit(0x0b000000, 0);
    EXPECT_EQ(stats().allow_flows, 4000u);
    EXPECT_EQ(dbg().c[3], 1u);
    for (uint32_t n = 0; n < 3500; n++)
        hit(0x0c000000 + n, 1);
    EXPECT_EQ(stats().deny_flows, 3500u);

    // 7,500 flows listed 3,000 at a time: three calls, the cookie resuming
    // each, every flow once, the table unchanged.
    std::set<uint32_t> listed;
    qk_aclflow_detail_req_t r = {};
    r.action = 2;
    r.flow_type = 4;
    r.count = 3000;
    uint32_t calls = 0;
    do {
        ASSERT_EQ(op_two(652, 0, &r, upd.get()), 0u);
        calls++;
        for (uint32_t i = 0; i < upd->count; i++) {
            uint32_t sa;
            memcpy(&sa, upd->flows[i].flow.id, 4);
            EXPECT_TRUE(listed.insert(sa).second) << std::hex << sa << " listed twice";
        }
        r.cookie = upd->cookie;
    } while (upd->cookie.valid == 1 && calls < 10);
    EXPECT_EQ(calls, 3u);
    EXPECT_EQ(listed.size(), 7500u);
    EXPECT_EQ(stats().allow_flows + stats().deny_flows, 7500u);

    // Limits above the pool: its maximum of 10,000 binds (the pool adds a
    // whole page while below it, so it ends within a page past), each
    // further flow refused (counter 2).
    aclflow_cfg.max_allow_flows = aclflow_cfg.max_deny_flows = 6000;
    for (uint32_t n = 4000; n < 6000; n++)
        hit(0x0b000000 + n, 0);
    for (uint32_t n = 3500; n < 6000; n++)
        hit(0x0c000000 + n, 1);
    s = stats();
    uint32_t held = (uint32_t)s.allow_flows + s.deny_flows;
    EXPECT_GE(held, QK_ACLFLOW_POOL_MAX);
    EXPECT_LT(held, QK_ACLFLOW_POOL_MAX + 64);
    EXPECT_EQ(dbg().c[2], 12000u - held);
}

TEST_F(AclFlow, the_probe_skips_new_flows_reports_and_clears_then_ages_the_idle_and_resumes_by_cookie)
{
    std::vector<ctx_ptr> flows;
    for (uint32_t n = 0; n < 5; n++) {
        flows.push_back(ipv4(vm[0], 100 + n, 200, 17, 1000, 2000));
        qk_aclflow_process(flows.back().get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    }
    ASSERT_EQ(probe(100), 0u);
    EXPECT_EQ(upd->count, 0u) << "not drained yet: neither reported nor aged";
    EXPECT_EQ(stats().allow_flows, 5u);
    ASSERT_EQ(drain(3), 0u);
    EXPECT_EQ(fresh->count, 3u);
    EXPECT_EQ(fresh->remaining, 2u);
    ASSERT_EQ(drain(3), 0u);
    EXPECT_EQ(fresh->count, 2u);
    // Flows 0..3 get packets; flow 4 stays idle and goes at this probe.
    for (uint32_t n = 0; n < 4; n++)
        for (uint32_t k = 0; k <= n; k++)
            qk_aclflow_process(flows[n].get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    uint64_t total = 0;
    qk_aclflow_cookie_t cookie = {};
    uint32_t calls = 0, reported = 0;
    do {
        ASSERT_EQ(probe(2, calls ? &cookie : nullptr), 0u);
        reported += upd->count;
        for (uint32_t r = 0; r < upd->count; r++)
            total += upd->flows[r].packets;
        cookie = upd->cookie;
        calls++;
    } while (cookie.valid == 1 && calls < 10);
    EXPECT_EQ(reported, 4u);
    EXPECT_EQ(total, 1u + 2 + 3 + 4);
    EXPECT_EQ(calls, 3u) << "2, 2, then the resumed walk finds nothing";
    EXPECT_EQ(upd->count, 0u);
    EXPECT_EQ(stats().allow_flows, 4u);
    // The next probe finds all four idle and ages them.
    ASSERT_EQ(probe(100), 0u);
    EXPECT_EQ(upd->count, 0u);
    EXPECT_EQ(stats().allow_flows, 0u);
    qk_aclflow_dbgstats_t d = dbg();
    EXPECT_EQ(d.c[9], 5u);
    EXPECT_EQ(d.c[11], 3u);
    EXPECT_EQ(d.c[12], 2u);
    EXPECT_EQ(d.c[14], 4u);

    // A cookie whose flow is gone resumes at the head of its bucket.
    ASSERT_EQ(probe(1, &cookie), 0u);
    qk_aclflow_cookie_t gone = cookie;
    gone.valid = 1;
    ASSERT_EQ(probe(1, &gone), 0u);
    EXPECT_EQ(dbg().c[13], 1u);
    // Count 0 and missing buffers.
    qk_aclflow_new_req_t zero = {0, 0};
    EXPECT_EQ(op_two(654, 0, &zero, fresh.get()), 2u);
    EXPECT_EQ(op_two(653, 0, nullptr, upd.get()), 2u);
    EXPECT_EQ(op_buf(650, 0, nullptr), 2u);
}

TEST_F(AclFlow, the_listing_filters_without_change_and_the_flush_empties_everything)
{
    ctx_ptr c = ipv4(vm[0], 1, 2, 6, 10, 20);
    qk_aclflow_process(c.get(), 0, 0, QK_ACLFLOW_IPV4, 0);
    qk_aclflow_process(c.get(), 1, 0, QK_ACLFLOW_IPV4, 0);
    qk_aclflow_process(c.get(), 1, 0, QK_ACLFLOW_MAC, 0);
    qk_aclflow_detail_req_t r = {};
    r.action = 1;
    r.flow_type = 4;
    r.count = 100;
    ASSERT_EQ(op_two(652, 0, &r, upd.get()), 0u);
    EXPECT_EQ(upd->count, 2u);
    r.action = 2;
    r.flow_type = QK_ACLFLOW_MAC;
    ASSERT_EQ(op_two(652, 0, &r, upd.get()), 0u);
    ASSERT_EQ(upd->count, 1u);
    EXPECT_EQ(upd->flows[0].flow.flow_type, QK_ACLFLOW_MAC);
    EXPECT_EQ(stats().new_flows, 3u) << "the listing changes nothing";

    qk_aclflow_dbgstats_t d = dbg();
    uint32_t buckets = 0;
    for (uint16_t b : d.hist)
        buckets += b;
    EXPECT_EQ(buckets, QK_ACLFLOW_BUCKETS);
    EXPECT_EQ(d.c[15], 3u);
    EXPECT_EQ(op_key(651, 0), 0u);
    qk_aclflow_stats_t s = stats();
    EXPECT_EQ(s.allow_flows + s.deny_flows + s.new_flows, 0u);
    EXPECT_EQ(dbg().hist[0], QK_ACLFLOW_BUCKETS);
}

TEST_F(AclFlow, settings_store_the_agents_record_and_apply_its_three_fields)
{
    std::vector<uint8_t> cfg(QK_ACLLOG_CONFIG_SIZE, 0), got(QK_ACLLOG_CONFIG_SIZE, 0xee);
    ASSERT_EQ(op_buf(667, 0, got.data()), 0u);
    EXPECT_EQ(got, cfg) << "zeros before the first set";
    cfg[0] = 0;
    uint16_t deny = 7, allow = 9;
    memcpy(&cfg[2], &deny, 2);
    memcpy(&cfg[4], &allow, 2);
    cfg[800] = 0x5a;
    ASSERT_EQ(op_buf(666, 0, cfg.data()), 0u);
    EXPECT_EQ(aclflow_cfg.max_deny_flows, 7u);
    EXPECT_EQ(aclflow_cfg.max_allow_flows, 9u);
    EXPECT_EQ(op_key(908, 0), 0u);
    EXPECT_EQ(qk_aclflow_log_disabled(), 1u);
    ASSERT_EQ(op_buf(667, 0, got.data()), 0u);
    cfg[0] = 1;
    EXPECT_EQ(got, cfg);
    EXPECT_EQ(op_key(907, 0), 0u);
    EXPECT_EQ(qk_aclflow_log_disabled(), 0u);
    EXPECT_EQ(op_buf(666, 0, nullptr), 2u);

    std::vector<uint8_t> st(QK_ACLLOG_DBGSTATS_SIZE, 3), back(QK_ACLLOG_DBGSTATS_SIZE);
    ASSERT_EQ(op_buf(683, 0, st.data()), 0u);
    ASSERT_EQ(op_buf(685, 0, back.data()), 0u);
    EXPECT_EQ(back, st);
    EXPECT_EQ(op_key(684, 0), 0u);
    ASSERT_EQ(op_buf(685, 0, back.data()), 0u);
    EXPECT_EQ(back, std::vector<uint8_t>(QK_ACLLOG_DBGSTATS_SIZE, 0));

    // The clear of the flow counters sends one helper notification.
    EXPECT_EQ(op_key(669, 0), 0u);
    EXPECT_EQ(dbg().c[16], 1u);
    qk_helper_ntfymsg_t *m = nullptr;
    ASSERT_EQ(qk_alloc_helper_ntfymsg(&m), 0);
    EXPECT_EQ(m->magic, QK_HELPER_NTFY_MAGIC);
    EXPECT_EQ(m->len, 0u);
    EXPECT_EQ(qk_free_helper_ntfymsg(m), 0);
    EXPECT_EQ(qk_free_helper_ntfymsg(nullptr), -1);
    EXPECT_EQ(qk_send_helper_ntfymsg(nullptr), -1);
    EXPECT_EQ(qk_alloc_helper_ntfymsg(nullptr), -1);
}

}  // namespace
