// DHCP snooping in the loaded data path of the in-process test host: the
// binding table's rules, bindings learnt from a DHCPACK at egress and
// removed by a release, server and client checks, ARP inspection and IP
// source guard on crafted frames, the walks and operations (export pages,
// ageing on the virtual clock, counters), the stage-8 bits recomputed from
// all their users, refused records; option 82 added to requests and
// stripped from replies, the relay's rewrites of stage 16.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcps.h"
#include "dhcp/qk_ipdb.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_time.h"

namespace {

constexpr uint16_t VLAN = 10;
constexpr uint32_t VM1 = 60, VM2 = 61, UPLINK = 20;
const uint8_t MAC1[6] = {0x02, 0, 0, 0x19, 0, 0x60};
const uint8_t MAC2[6] = {0x02, 0, 0, 0x19, 0, 0x61};
const uint8_t SRV_MAC[6] = {0x02, 0, 0, 0x19, 0, 0x01};
constexpr uint32_t SRV_IP = 0x0a0a0001, IP1 = 0x0a0a0064, IP2 = 0x0a0a0065;

uint32_t be32(uint32_t host)
{
    return __builtin_bswap32(host);
}

struct notified {
    uint32_t type;
    std::vector<uint8_t> bytes;
};
std::mutex g_mu;
std::vector<notified> g_seen;
template <uint32_t T> void record(const void *p)
{
    const uint32_t n = T == 9 ? 29 : T == 10 ? 8 : T == 22 ? 4 : 48;
    std::lock_guard<std::mutex> g(g_mu);
    g_seen.push_back({T, std::vector<uint8_t>(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n)});
}

// An Ethernet frame built field by field.
struct frame {
    std::vector<uint8_t> b;
    void put(const void *p, size_t n) { b.insert(b.end(), (const uint8_t *)p, (const uint8_t *)p + n); }
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { u8((uint8_t)(v >> 8)), u8((uint8_t)v); }
    void u32(uint32_t v) { u16((uint16_t)(v >> 16)), u16((uint16_t)v); }
};

// A BOOTP/DHCP message over UDP/IPv4 (addresses in host order).
std::vector<uint8_t> dhcp(uint8_t op, uint8_t type, const uint8_t *src_mac, const uint8_t *chaddr, uint32_t sip,
                          uint32_t dip, uint32_t ciaddr, uint32_t yiaddr, uint32_t lease)
{
    frame bootp;
    bootp.u8(op), bootp.u8(1), bootp.u8(6), bootp.u8(0);
    bootp.u32(0x1234), bootp.u16(0), bootp.u16(0);
    bootp.u32(ciaddr), bootp.u32(yiaddr), bootp.u32(0), bootp.u32(0);
    bootp.put(chaddr, 6);
    bootp.b.resize(236, 0);
    bootp.u32(0x63825363);
    bootp.u8(53), bootp.u8(1), bootp.u8(type);
    if (lease)
        bootp.u8(51), bootp.u8(4), bootp.u32(lease);
    bootp.u8(255);
    frame f;
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    f.put(bcast, 6), f.put(src_mac, 6), f.u16(0x0800);
    const uint16_t udp_len = (uint16_t)(8 + bootp.b.size());
    f.u8(0x45), f.u8(0), f.u16((uint16_t)(20 + udp_len)), f.u16(1), f.u16(0), f.u8(64), f.u8(17), f.u16(0);
    f.u32(sip), f.u32(dip);
    f.u16(op == 1 ? 68 : 67), f.u16(op == 1 ? 67 : 68), f.u16(udp_len), f.u16(0);
    f.put(bootp.b.data(), bootp.b.size());
    return f.b;
}

std::vector<uint8_t> arp(uint16_t opc, const uint8_t *eth_src, const uint8_t *eth_dst, const uint8_t *sha,
                         uint32_t spa, const uint8_t *tha, uint32_t tpa)
{
    frame f;
    f.put(eth_dst, 6), f.put(eth_src, 6), f.u16(0x0806);
    f.u16(1), f.u16(0x0800), f.u8(6), f.u8(4), f.u16(opc);
    f.put(sha, 6), f.u32(spa), f.put(tha, 6), f.u32(tpa);
    f.b.resize(60, 0);
    return f.b;
}

std::vector<uint8_t> udp4(const uint8_t *src_mac, uint32_t sip, uint32_t dip)
{
    frame f;
    f.put(SRV_MAC, 6), f.put(src_mac, 6), f.u16(0x0800);
    f.u8(0x45), f.u8(0), f.u16(28), f.u16(1), f.u16(0), f.u8(64), f.u8(17), f.u16(0);
    f.u32(sip), f.u32(dip), f.u16(5000), f.u16(5001), f.u16(8), f.u16(0);
    f.b.resize(60, 0);
    return f.b;
}

// A BOOTP message whose options field (after the magic cookie, when there
// is one) is given whole, with the hops byte and giaddr (host order).
std::vector<uint8_t> dhcp_opts(uint8_t op, const uint8_t *src_mac, const uint8_t *chaddr, uint32_t sip, uint32_t dip,
                               const std::vector<uint8_t> &opts, uint8_t hops = 0, uint32_t giaddr = 0,
                               bool cookie = true)
{
    frame bootp;
    bootp.u8(op), bootp.u8(1), bootp.u8(6), bootp.u8(hops);
    bootp.u32(0x1234), bootp.u16(0), bootp.u16(0);
    bootp.u32(0), bootp.u32(0), bootp.u32(0), bootp.u32(giaddr);
    bootp.put(chaddr, 6);
    bootp.b.resize(236, 0);
    bootp.u32(cookie ? 0x63825363 : 0);
    bootp.put(opts.data(), opts.size());
    frame f;
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    f.put(bcast, 6), f.put(src_mac, 6), f.u16(0x0800);
    const uint16_t udp_len = (uint16_t)(8 + bootp.b.size());
    f.u8(0x45), f.u8(0), f.u16((uint16_t)(20 + udp_len)), f.u16(1), f.u16(0), f.u8(64), f.u8(17), f.u16(0);
    f.u32(sip), f.u32(dip);
    f.u16(op == 1 ? 68 : 67), f.u16(op == 1 ? 67 : 68), f.u16(udp_len), f.u16(0x1111);
    f.put(bootp.b.data(), bootp.b.size());
    uint32_t sum = 0;
    for (size_t i = 14; i < 34; i += 2)
        sum += (uint32_t)f.b[i] << 8 | f.b[i + 1];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    f.b[24] = (uint8_t)(~sum >> 8), f.b[25] = (uint8_t)~sum;
    return f.b;
}

uint32_t fold(uint32_t s)
{
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return s;
}
uint32_t words(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; i += 2)
        s += (uint32_t)p[i] << 8 | (i + 1 < n ? p[i + 1] : 0);
    return s;
}
// The frame's IPv4 header sums to 0xFFFF, its lengths agree with the frame
// and its UDP checksum (pseudo-header included) is valid.
void expect_valid(const std::vector<uint8_t> &f, bool udp_sum = true)
{
    ASSERT_GE(f.size(), 42u);
    const uint8_t *ip = f.data() + 14, *udp = ip + 20;
    EXPECT_EQ(fold(words(ip, 20)), 0xffffu) << "IP header checksum";
    const uint32_t tot = (uint32_t)ip[2] << 8 | ip[3], ulen = (uint32_t)udp[4] << 8 | udp[5];
    EXPECT_EQ(tot, f.size() - 14);
    EXPECT_EQ(ulen, tot - 20);
    if (!udp_sum)
        return;
    uint32_t s = words(ip + 12, 8) + 17 + ulen + words(udp, ulen);
    EXPECT_EQ(fold(s), 0xffffu) << "UDP checksum";
}
std::vector<uint8_t> bytes_of(qk_packet_context *ctx)
{
    std::vector<uint8_t> out(ctx->len);
    vmk_PktCopyBytesOut(out.data(), ctx->len, 0, ctx->platform_pkt);
    return out;
}
constexpr size_t BOOTP_AT = 14 + 20 + 8, OPTS_AT = BOOTP_AT + 240;

class Dhcps : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    uint32_t bd = 0;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        hsw_clock_set_virtual(0);
    }
    static void TearDownTestSuite()
    {
        hsw_clock_set_real();
        host.stop();
    }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        if (qk_vlan_to_hwbd(VLAN) == 0) {
            qk_bd_info info{};
            info.vlan = VLAN;
            info.vdc = 1;
            info.swbd = VLAN;
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        bd = qk_vlan_to_hwbd(VLAN);
        ASSERT_NE(bd, 0u);
        if (!qk_get_ltl_port_entry_valid(UPLINK)) {
            uint32_t type = QK_PORT_TYPE_PHYS;
            ASSERT_EQ(qk_create_port(UPLINK, &type), 0u);
        }
        const uint8_t *macs[] = {MAC1, MAC2};
        uint32_t i = 0;
        for (uint32_t ltl : {VM1, VM2}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t mode = 0, vlan = VLAN, len = 6, ifx = 0x9000 + ltl;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            ASSERT_EQ(qk_set_port_mac_addr(ltl, macs[i++], &len), 0u);
            qk_set_port_veth_if_index(ltl, &ifx);
        }
        ASSERT_EQ(call(474, 0), 0u);  // a clean feature
        qk_dhcps_reset_config();
        qk_dp_register_notification(9, record<9>, 0);
        qk_dp_register_notification(10, record<10>, 0);
        qk_dp_register_notification(11, record<11>, 0);
        clear_seen();
    }
    void TearDown() override
    {
        call(474, 0);
        qk_dp_unregister_notification(9, record<9>);
        qk_dp_unregister_notification(10, record<10>);
        qk_dp_unregister_notification(11, record<11>);
        delete scope;
    }

    static void clear_seen()
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_seen.clear();
    }
    static std::vector<notified> seen(uint32_t type)
    {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<notified> r;
        for (auto &n : g_seen)
            if (n.type == type)
                r.push_back(n);
        return r;
    }

    // An operation as the agent calls it; len is the record's length for
    // the counted modes.
    static uint32_t call(uint32_t op, uint32_t key, void *buf = nullptr, uint32_t len = 0)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        if (!o)
            return 0xdead;
        if (o->fn_key)
            return o->fn_key(key);
        if (o->fn_count)
            return o->fn_count(key, buf, &len);
        return o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static uint32_t ports(uint32_t op, std::vector<uint32_t> words)
    {
        return call(op, 0, words.data(), (uint32_t)(4 * words.size()));
    }
    static uint32_t vlans(uint32_t op, std::vector<uint32_t> list, uint32_t action)
    {
        qk_dhcp_snoop_cfg_vlan_new_t r{};
        r.vlans.size = 512;
        for (uint32_t v : list)
            qk_bmp_set(&r.vlans, v);
        r.action = action;
        return call(op, 0, &r);
    }
    void snoop_vlan()
    {
        uint32_t on = 1;
        ASSERT_EQ(call(319, 0, &on), 0u);
        ASSERT_EQ(vlans(424, {VLAN}, 0), 0u);
    }

    qk_packet_context *ctx_of(const std::vector<uint8_t> &f, uint32_t src)
    {
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAlloc((uint32_t)f.size(), &pkt) != VMK_OK)
            return nullptr;
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        qk_packet_context *ctx = qk_alloc_packet();
        qk_packet_set_platform_pkt(ctx, pkt);
        // What the scheduler's basic parse takes from the MAC header.
        memcpy(ctx->da, f.data(), 6);
        memcpy(ctx->sa, f.data() + 6, 6);
        ctx->ethertype = (uint16_t)(f[12] << 8 | f[13]);
        ctx->hdr_len = 14;
        ctx->src_ltl = src;
        ctx->bd = (uint16_t)bd;
        ctx->vlan = VLAN;
        return ctx;
    }
    static void drop_ctx(qk_packet_context *ctx)
    {
        vmk_PktRelease(ctx->platform_pkt);
        qk_free_packet(ctx);
    }
    // Stage 8 on the frame, then its list function: the per-packet result.
    qk_stage_result stage8(const std::vector<uint8_t> &f, uint32_t src, qk_packet_context **keep = nullptr)
    {
        qk_packet_context *ctx = ctx_of(f, src);
        EXPECT_NE(ctx, nullptr);
        ctx->list_count = 1;
        qk_stage_result r = qk_ingress_dhcps(ctx);
        qk_ingress_dhcps_list(ctx);
        if (keep)
            *keep = ctx;
        else
            drop_ctx(ctx);
        return r;
    }
    // A server's DHCPACK through stage 8 (from the uplink) and stage 29 at
    // the destination.
    void ack(uint32_t dest, const uint8_t *chaddr, uint32_t yiaddr, uint32_t lease)
    {
        qk_packet_context *ctx = nullptr;
        ASSERT_EQ(stage8(dhcp(2, 5, SRV_MAC, chaddr, SRV_IP, yiaddr, 0, yiaddr, lease), UPLINK, &ctx), 0u);
        EXPECT_TRUE(ctx->stage_mask & (1ull << QK_STAGE_EGRESS_DHCP));
        ctx->dest_ltl = dest;
        qk_egress_dhcps(ctx);
        drop_ctx(ctx);
    }
    static uint32_t bindings()
    {
        return qk_dhcp_bt.cur_cnt;
    }
    static qk_dhcps_be_t binding(const uint8_t *mac, uint16_t vlan = VLAN)
    {
        qk_spin_lock(&dhcps_bt_lock);
        qk_dhcps_binding_entry *n = qk_dhcps_binding_node_lookup(&qk_dhcp_bt, mac, vlan);
        qk_dhcps_be_t be = n ? n->be : qk_dhcps_be_t{};
        qk_spin_unlock(&dhcps_bt_lock);
        return be;
    }
    static qk_dhcp_snoop_dhcp_stats_t dhcp_stats()
    {
        qk_dhcp_snoop_dhcp_stats_t s{};
        call(343, 0, &s);
        return s;
    }
    static int32_t insert(const qk_dhcps_be_t &be, uint32_t *old_ip = nullptr)
    {
        qk_spin_lock(&dhcps_bt_lock);
        int32_t r = qk_dhcps_binding_entry_insert(&qk_dhcp_bt, &be, 0, old_ip);
        qk_spin_unlock(&dhcps_bt_lock);
        return r;
    }
    static qk_dhcps_be_t be(const uint8_t *mac, uint32_t ip, uint32_t ltl, uint8_t type, uint16_t vlan = VLAN,
                            uint32_t lease = 100)
    {
        qk_dhcps_be_t b{};
        memcpy(b.mac, mac, 6);
        b.ip = be32(ip);
        b.ltl = ltl;
        b.type = type;
        b.vlan = vlan;
        b.lease = lease;
        return b;
    }
};
hsw_test_host Dhcps::host;

TEST_F(Dhcps, the_table_refreshes_refuses_duplicates_and_other_types_and_reindexes_a_moved_static_binding)
{
    uint32_t old_ip = 0;
    ASSERT_EQ(insert(be(MAC1, IP1, VM1, QK_DHCPS_BE_DYNAMIC)), 0);
    // The same client again with a new address: one node, old address out.
    EXPECT_EQ(insert(be(MAC1, IP2, VM1, QK_DHCPS_BE_DYNAMIC), &old_ip), 0);
    EXPECT_EQ(old_ip, be32(IP1));
    EXPECT_EQ(bindings(), 1u);
    // Another client on the address: -2; the other type on the same port
    // -1, on another port -2; nothing changes.
    EXPECT_EQ(insert(be(MAC2, IP2, VM2, QK_DHCPS_BE_DYNAMIC)), -2);
    EXPECT_EQ(insert(be(MAC1, IP2, VM1, QK_DHCPS_BE_STATIC)), -1);
    EXPECT_EQ(insert(be(MAC1, IP2, VM2, QK_DHCPS_BE_STATIC)), -2);
    EXPECT_EQ(bindings(), 1u);
    // A static binding moved to another port is found only there.
    ASSERT_EQ(insert(be(MAC2, IP1, VM1, QK_DHCPS_BE_STATIC)), 0);
    ASSERT_EQ(insert(be(MAC2, IP1, VM2, QK_DHCPS_BE_STATIC)), 0);
    qk_spin_lock(&dhcps_bt_lock);
    EXPECT_EQ(qk_dhcps_static_binding_filter_node_lookup(&qk_dhcps_sbt_filter, VM1, VLAN, be32(IP1)), 0u);
    EXPECT_EQ(qk_dhcps_static_binding_filter_node_lookup(&qk_dhcps_sbt_filter, VM2, VLAN, be32(IP1)), 1u);
    qk_spin_unlock(&dhcps_bt_lock);
    // VLANs 10 and 266 share the hash's low byte: two bindings.
    ASSERT_EQ(insert(be(MAC1, IP1, VM1, QK_DHCPS_BE_DYNAMIC, 266)), 0);
    EXPECT_EQ(uint32_t(binding(MAC1, 266).ip), be32(IP1));
    EXPECT_EQ(uint32_t(binding(MAC1, VLAN).ip), be32(IP2));
}

TEST_F(Dhcps, a_binding_hashes_by_the_lookup2_mix_of_its_mac_and_its_vlans_low_byte)
{
    // Buckets worked out from the mix apart from this code.
    struct {
        uint8_t mac[6];
        uint16_t vlan;
        uint32_t bucket;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 572},
        {{0x02, 0x00, 0x00, 0x19, 0x00, 0x60}, 10, 980},
        {{0x02, 0x00, 0x00, 0x19, 0x00, 0x60}, 266, 980},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 4095, 1394},
        {{0x80, 0x01, 0xfe, 0x7f, 0xc3, 0x3c}, 1, 1519},
        {{0x00, 0x50, 0x56, 0xa1, 0xb2, 0xc3}, 300, 797},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qk_dhcps_btnode_hash(&qk_dhcp_bt, c.mac, c.vlan), c.bucket) << c.vlan;
}

TEST_F(Dhcps, a_chain_tells_apart_keys_that_differ_only_in_one_byte_of_the_mac_or_the_vlan)
{
    struct key {
        uint8_t mac[6];
        uint16_t vlan;
    };
    // Byte 0-5 of the MAC, then the VLAN's low and high byte: two keys that
    // differ only there and share a bucket, the first of them deeper in the
    // chain.
    for (int pos = 0; pos < 8; pos++) {
        SCOPED_TRACE(pos);
        auto with = [&](uint32_t v) {
            key k{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x10a};
            if (pos < 6)
                k.mac[pos] = (uint8_t)v;
            else if (pos == 6)
                k.vlan = (uint16_t)((k.vlan & 0xf00) | v);
            else
                k.vlan = (uint16_t)((k.vlan & 0xff) | v << 8);
            return k;
        };
        key k1{}, k2{};
        bool found = false;
        std::vector<int> first(QK_DHCPS_BT_BUCKETS, -1);
        for (uint32_t v = 0; v < (pos == 7 ? 16u : 256u) && !found; v++) {
            key k = with(v);
            int &f = first[qk_dhcps_btnode_hash(&qk_dhcp_bt, k.mac, k.vlan)];
            if (f >= 0) {
                k1 = with((uint32_t)f);
                k2 = k;
                found = true;
            }
            f = (int)v;
        }
        ASSERT_TRUE(found);
        ASSERT_EQ(insert(be(k1.mac, IP1, VM1, QK_DHCPS_BE_DYNAMIC, k1.vlan)), 0);
        ASSERT_EQ(insert(be(k2.mac, IP2, VM1, QK_DHCPS_BE_DYNAMIC, k2.vlan)), 0);
        EXPECT_EQ(bindings(), 2u);
        EXPECT_EQ(uint32_t(binding(k1.mac, k1.vlan).ip), be32(IP1));
        EXPECT_EQ(uint32_t(binding(k2.mac, k2.vlan).ip), be32(IP2));
        // The chain's head removed by its own key: the other stays.
        qk_spin_lock(&dhcps_bt_lock);
        EXPECT_EQ(qk_dhcps_binding_entry_remove(&qk_dhcp_bt, k2.mac, k2.vlan, QK_DHCPS_BE_DYNAMIC, 0), 0);
        qk_spin_unlock(&dhcps_bt_lock);
        EXPECT_EQ(uint32_t(binding(k1.mac, k1.vlan).ip), be32(IP1));
        EXPECT_EQ(uint32_t(binding(k2.mac, k2.vlan).ip), 0u);
        qk_spin_lock(&dhcps_bt_lock);
        EXPECT_EQ(qk_dhcps_binding_entry_remove(&qk_dhcp_bt, k1.mac, k1.vlan, QK_DHCPS_BE_DYNAMIC, 0), 0);
        qk_spin_unlock(&dhcps_bt_lock);
        EXPECT_EQ(bindings(), 0u);
    }
}

TEST_F(Dhcps, the_2049th_binding_is_refused_and_a_full_table_still_updates)
{
    for (uint32_t i = 0; i < QK_DHCPS_BT_MAX; i++) {
        uint8_t mac[6] = {0x02, 1, 0, 0, (uint8_t)(i >> 8), (uint8_t)i};
        ASSERT_EQ(insert(be(mac, 0x0b000000 + i, VM1, QK_DHCPS_BE_DYNAMIC)), 0) << i;
    }
    uint8_t extra[6] = {0x02, 2, 0, 0, 0, 0};
    EXPECT_EQ(insert(be(extra, 0x0c000000, VM1, QK_DHCPS_BE_DYNAMIC)), -1);
    uint8_t first[6] = {0x02, 1, 0, 0, 0, 0};
    EXPECT_EQ(insert(be(first, 0x0c000001, VM1, QK_DHCPS_BE_DYNAMIC)), 0);
    EXPECT_EQ(bindings(), QK_DHCPS_BT_MAX);
    EXPECT_EQ(call(378, 0), 0u);
    EXPECT_EQ(bindings(), 0u);
}

TEST_F(Dhcps, an_ack_binds_the_client_at_its_own_port_and_a_release_unbinds_it)
{
    snoop_vlan();
    // The client's DISCOVER is marked for trusted ports only.
    qk_packet_context *ctx = nullptr;
    EXPECT_EQ(stage8(dhcp(1, 1, MAC1, MAC1, 0, 0xffffffff, 0, 0, 0), VM1, &ctx), 0u);
    EXPECT_TRUE(ctx->dhcp_pkt_valid & 2);
    drop_ctx(ctx);
    // So is a request from a trusted port, whatever its chaddr.
    EXPECT_EQ(stage8(dhcp(1, 3, MAC2, MAC1, 0, 0xffffffff, 0, 0, 0), UPLINK, &ctx), 0u);
    EXPECT_TRUE(ctx->dhcp_pkt_valid & 2);
    drop_ctx(ctx);
    // The flooded ACK at the other VM's port makes nothing; at the owner's
    // port a binding, notification 9 action 1 with the interface index.
    ack(VM2, MAC1, IP1, 600);
    EXPECT_EQ(bindings(), 0u);
    ack(VM1, MAC1, IP1, 600);
    qk_dhcps_be_t b = binding(MAC1);
    EXPECT_EQ(uint32_t(b.ip), be32(IP1));
    EXPECT_EQ(uint32_t(b.ltl), VM1);
    EXPECT_EQ(uint32_t(b.lease), 600u);
    EXPECT_EQ(b.type, QK_DHCPS_BE_DYNAMIC);
    auto n9 = seen(9);
    ASSERT_EQ(n9.size(), 1u);
    qk_dhcps_be_t sent;
    memcpy(&sent, n9[0].bytes.data(), 29);
    EXPECT_EQ(uint32_t(sent.state), (uint32_t)QK_DHCPS_ACTION_ADD);
    EXPECT_EQ(uint32_t(sent.ltl), 0x9000u + VM1);
    // Towards the uplink, and with lease 0: no binding.
    ack(UPLINK, MAC2, IP2, 600);
    ack(VM2, MAC2, IP2, 0);
    EXPECT_EQ(bindings(), 1u);
    // A NAK for another address is forwarded and keeps the binding.
    EXPECT_EQ(stage8(dhcp(2, 6, SRV_MAC, MAC1, SRV_IP, 0xffffffff, 0, IP2, 0), UPLINK), 0u);
    EXPECT_EQ(bindings(), 1u);
    // A release from the wrong port is dropped; from the owner it unbinds.
    EXPECT_EQ(stage8(dhcp(1, 7, MAC1, MAC1, IP1, SRV_IP, IP1, 0, 0), VM2), QK_STAGE_DROP);
    EXPECT_EQ(bindings(), 1u);
    EXPECT_EQ(stage8(dhcp(1, 7, MAC1, MAC1, IP1, SRV_IP, IP1, 0, 0), VM1), 0u);
    EXPECT_EQ(bindings(), 0u);
    EXPECT_EQ(seen(9).back().bytes[25], QK_DHCPS_ACTION_DELETE);
}

TEST_F(Dhcps, server_messages_from_a_vm_and_a_foreign_chaddr_are_dropped_and_counted)
{
    snoop_vlan();
    struct {
        const char *what;
        std::vector<uint8_t> f;
        uint32_t src;
        qk_stage_result want;
        uint32_t counter;  // the drop counter it feeds
    } cases[] = {
        {"offer from a vm", dhcp(2, 2, MAC2, MAC1, IP2, IP1, 0, IP1, 600), VM2, QK_STAGE_DROP, 3},
        {"ack from a vm", dhcp(2, 5, MAC2, MAC1, IP2, IP1, 0, IP1, 600), VM2, QK_STAGE_DROP, 3},
        {"request, chaddr not the source", dhcp(1, 3, MAC2, MAC1, 0, 0xffffffff, 0, 0, 0), VM2, QK_STAGE_DROP, 4},
        {"discover with a ciaddr", dhcp(1, 1, MAC1, MAC1, 0, 0xffffffff, 1, 0, 0), VM1, QK_STAGE_DROP, 7},
        {"offer from the uplink", dhcp(2, 2, SRV_MAC, MAC1, SRV_IP, IP1, 0, IP1, 600), UPLINK, 0, 1},
    };
    for (auto &c : cases) {
        qk_dhcp_snoop_dhcp_stats_t before = dhcp_stats();
        EXPECT_EQ(stage8(c.f, c.src), c.want) << c.what;
        qk_dhcp_snoop_dhcp_stats_t after = dhcp_stats();
        EXPECT_EQ(after.c[0], before.c[0] + 1) << c.what;
        EXPECT_EQ(after.c[c.counter], before.c[c.counter] + 1) << c.what;
    }
    // Undecodable DHCP (the magic cookie cut off) is dropped as unknown.
    std::vector<uint8_t> cut = dhcp(1, 1, MAC1, MAC1, 0, 0xffffffff, 0, 0, 0);
    cut.resize(14 + 20 + 8 + 100);
    EXPECT_EQ(stage8(cut, VM1), QK_STAGE_DROP);
    // Verification off: the foreign chaddr passes.
    uint8_t off = 0;
    call(346, 0, &off);
    EXPECT_EQ(stage8(dhcp(1, 3, MAC2, MAC1, 0, 0xffffffff, 0, 0, 0), VM2), 0u);
}

TEST_F(Dhcps, arp_inspection_passes_bound_senders_and_probes_and_drops_the_rest)
{
    ASSERT_EQ(vlans(425, {VLAN}, 0), 0u);
    uint32_t validate[3] = {1, 1, 1};
    call(324, 0, validate);
    ASSERT_EQ(insert(be(MAC1, IP1, VM1, QK_DHCPS_BE_DYNAMIC)), 0);
    const uint8_t zero[6] = {}, bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    struct {
        const char *what;
        std::vector<uint8_t> f;
        uint32_t src;
        int32_t want;
        uint16_t bits;
    } cases[] = {
        {"bound request", arp(1, MAC1, bcast, MAC1, IP1, zero, SRV_IP), VM1, 0, 0x21},
        {"spoofed sender ip", arp(2, MAC2, SRV_MAC, MAC2, IP1, SRV_MAC, SRV_IP), VM2, 1, 0x18},
        {"bound mac on another port", arp(1, MAC1, bcast, MAC1, IP1, zero, SRV_IP), VM2, 1, 0x14},
        {"probe", arp(1, MAC2, bcast, MAC2, 0, zero, IP2), VM2, 0, 0x21},
        {"sender mac not the source", arp(1, MAC2, bcast, MAC1, IP1, zero, SRV_IP), VM1, 1, 0x44},
        {"reply target mac not the destination", arp(2, MAC1, SRV_MAC, MAC1, IP1, MAC2, SRV_IP), VM1, 1, 0x108},
        {"reply to 127.0.0.1", arp(2, MAC1, SRV_MAC, MAC1, IP1, SRV_MAC, 0x7f000001), VM1, 1, 0x408},
        {"trusted uplink", arp(2, SRV_MAC, MAC1, SRV_MAC, SRV_IP, MAC1, IP1), UPLINK, 0, 0x2},
    };
    for (auto &c : cases) {
        qk_packet_context *ctx = ctx_of(c.f, c.src);
        qk_packet_require_fields(ctx, 0x3);
        EXPECT_EQ(qk_dhcps_verify_arp_pkt(ctx), c.want) << c.what;
        EXPECT_EQ(ctx->arp_result, c.bits) << c.what;
        drop_ctx(ctx);
    }
    // The counters of the VLAN through stage 8's list function.
    stage8(arp(1, MAC1, bcast, MAC1, IP1, zero, SRV_IP), VM1);
    stage8(arp(2, MAC2, SRV_MAC, MAC2, IP1, SRV_MAC, SRV_IP), VM2);
    uint8_t rec[8 + 124] = {};
    const uint32_t want = 1, from = 1;
    memcpy(rec, &want, 4);
    memcpy(rec + 4, &from, 4);
    ASSERT_EQ(call(344, 0, rec, sizeof rec), 0u);
    qk_dhcps_dai_stats_per_vlan_t v;
    memcpy(&v, rec + 8, sizeof v);
    EXPECT_EQ(v.vlan, VLAN);
    EXPECT_EQ(v.stats.c[0], 1u);  // request forwarded
    EXPECT_EQ(v.stats.c[3], 1u);  // response dropped
    EXPECT_EQ(v.stats.c[4], 1u);  // binding drops
    EXPECT_EQ(v.stats.c[7], 1u);  // permits

    // A static filter entry (port, VLAN, address) covers a sender without
    // a binding only in IP-only mode; a dynamic binding needs its MAC too.
    const uint8_t mac3[6] = {0x02, 0, 0, 0x19, 0, 0x63};
    qk_dhcps_be_t st = be(mac3, 0x0a0a0042, VM2, QK_DHCPS_BE_STATIC, VLAN, 0xffffffff);
    st.state = QK_DHCPS_ACTION_ADD;
    std::vector<uint8_t> rec328(4 + 29);
    const uint32_t one = 1;
    memcpy(rec328.data(), &one, 4);
    memcpy(rec328.data() + 4, &st, 29);
    ASSERT_EQ(call(328, 0, rec328.data(), (uint32_t)rec328.size()), 0u);
    const std::vector<uint8_t> unbound = arp(1, MAC2, bcast, MAC2, 0x0a0a0042, zero, SRV_IP);
    struct {
        const char *what;
        uint32_t mode;
        std::vector<uint8_t> f;
        uint32_t src;
        int32_t want;
        uint16_t bits;
    } modes[] = {
        {"ip-mac: static filter entry only", 0, unbound, VM2, 1, 0x14},
        {"ip-only: static filter entry only", 1, unbound, VM2, 0, 0x21},
        {"ip-only: the static entry's address from another port", 1, unbound, VM1, 1, 0x14},
        {"ip-only: static binding by address, vlan and port", 1, arp(1, mac3, bcast, mac3, 0x0a0a0042, zero, SRV_IP),
         VM2, 0, 0x21},
        {"ip-only: bound dynamic request", 1, arp(1, MAC1, bcast, MAC1, IP1, zero, SRV_IP), VM1, 0, 0x21},
        {"ip-only: dynamic binding with another address", 1, arp(1, MAC1, bcast, MAC1, IP2, zero, SRV_IP), VM1, 1,
         0x14},
        {"other mode: any binding passes", 2, arp(1, MAC1, bcast, MAC1, IP2, zero, SRV_IP), VM1, 0, 0x21},
        {"other mode: no binding", 2, unbound, VM2, 1, 0x14},
    };
    for (auto &c : modes) {
        // Op 719 stores 0 or 1; the table's other values are set directly.
        uint32_t mode = c.mode;
        ASSERT_EQ(call(719, 0, &mode), 0u);
        qk_dhcps_vlan_policy_table_ptr->filter_mode = (uint8_t)c.mode;
        qk_packet_context *ctx = ctx_of(c.f, c.src);
        qk_packet_require_fields(ctx, 0x3);
        EXPECT_EQ(qk_dhcps_verify_arp_pkt(ctx), c.want) << c.what;
        EXPECT_EQ(ctx->arp_result, c.bits) << c.what;
        drop_ctx(ctx);
    }
}

TEST_F(Dhcps, ip_source_guard_admits_bound_sources_and_in_ip_only_mode_a_static_binding)
{
    ASSERT_EQ(ports(327, {1, 1, VM2}), 0u);
    ASSERT_EQ(insert(be(MAC2, IP2, VM2, QK_DHCPS_BE_DYNAMIC)), 0);
    ASSERT_EQ(insert(be(MAC1, IP1, VM1, QK_DHCPS_BE_DYNAMIC)), 0);
    struct {
        const char *what;
        std::vector<uint8_t> f;
        qk_stage_result want;
    } ip_mac[] = {
        {"bound source", udp4(MAC2, IP2, SRV_IP), 0},
        {"foreign source", udp4(MAC2, 0x0a0a0077, SRV_IP), QK_STAGE_DROP},
        {"another client's address", udp4(MAC2, IP1, SRV_IP), QK_STAGE_DROP},
        {"a binding of another port", udp4(MAC1, IP1, SRV_IP), QK_STAGE_DROP},
        {"dhcp always passes", dhcp(1, 3, MAC2, MAC2, 0, 0xffffffff, 0, 0, 0), 0},
    };
    for (auto &c : ip_mac)
        EXPECT_EQ(stage8(c.f, VM2), c.want) << c.what;
    // A port without the guard lets anything through.
    EXPECT_EQ(stage8(udp4(MAC1, 0x0a0a0077, SRV_IP), VM1), 0u);
    // IP-only: a static binding (op 328) of the port admits its address
    // whatever the MAC.
    uint32_t mode = 1;
    call(719, 0, &mode);
    const uint8_t mac3[6] = {0x02, 0, 0, 0x19, 0, 0x63};
    qk_dhcps_be_t st = be(mac3, 0x0a0a0042, VM2, QK_DHCPS_BE_STATIC, VLAN, 0xffffffff);
    st.state = QK_DHCPS_ACTION_ADD;
    std::vector<uint8_t> rec(4 + 29);
    const uint32_t one = 1;
    memcpy(rec.data(), &one, 4);
    memcpy(rec.data() + 4, &st, 29);
    ASSERT_EQ(call(328, 0, rec.data(), (uint32_t)rec.size()), 0u);
    EXPECT_EQ(stage8(udp4(MAC2, 0x0a0a0042, SRV_IP), VM2), 0u);
    EXPECT_EQ(stage8(udp4(MAC2, 0x0a0a0043, SRV_IP), VM2), QK_STAGE_DROP);
}

TEST_F(Dhcps, one_stage_bit_serves_all_its_users)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(VM2);
    qk_bd *bdp = qk_bd_get_valid_ptr(bd);
    const uint64_t bit = 1ull << QK_STAGE_INGRESS_DHCP;
    // A port with IP source guard and a relay helper: clearing either keeps
    // the bit for the other.
    ASSERT_EQ(ports(327, {1, 1, VM2}), 0u);
    ASSERT_EQ(ports(517, {1, be32(SRV_IP), 1, VM2}), 0u);
    ASSERT_EQ(ports(517, {0, 0, 1, VM2}), 0u);
    EXPECT_TRUE(e->stage_mask & bit);
    EXPECT_EQ(stage8(udp4(MAC2, 0x0a0a0077, SRV_IP), VM2), QK_STAGE_DROP);
    ASSERT_EQ(ports(517, {1, be32(SRV_IP), 1, VM2}), 0u);
    ASSERT_EQ(ports(327, {0, 1, VM2}), 0u);
    EXPECT_TRUE(e->stage_mask & bit);
    ASSERT_EQ(ports(517, {0, 0, 1, VM2}), 0u);
    EXPECT_FALSE(e->stage_mask & bit);
    // A domain snooped, inspected and the relay's: each leaves it to the
    // others.
    snoop_vlan();
    ASSERT_EQ(vlans(425, {VLAN}, 0), 0u);
    qk_dhcps_relay_agent_cfg_t relay{};
    relay.op = 0;
    relay.ip = SRV_IP;
    relay.vlan = VLAN;
    ASSERT_EQ(call(518, 0, &relay), 0u);
    relay.op = 1;
    ASSERT_EQ(call(518, 0, &relay), 0u);
    EXPECT_TRUE(bdp->stage_mask & bit);
    EXPECT_TRUE(bdp->list_stage_mask & bit);
    ASSERT_EQ(vlans(424, {VLAN}, 1), 0u);
    EXPECT_TRUE(bdp->stage_mask & bit);
    relay.op = 0;
    ASSERT_EQ(call(518, 0, &relay), 0u);
    ASSERT_EQ(vlans(425, {VLAN}, 1), 0u);
    EXPECT_TRUE(bdp->stage_mask & bit);
    EXPECT_FALSE(bdp->list_stage_mask & bit);
    relay.op = 1;
    ASSERT_EQ(call(518, 0, &relay), 0u);
    EXPECT_FALSE(bdp->stage_mask & bit);
}

TEST_F(Dhcps, export_pages_ageing_expires_at_the_lease_and_refused_records_change_nothing)
{
    for (uint8_t i = 0; i < 7; i++) {
        const uint8_t mac[6] = {0x02, 0, 0, 0x19, 1, i};
        ASSERT_EQ(insert(be(mac, 0x0a0a0100 + i, VM1, QK_DHCPS_BE_DYNAMIC, VLAN, 10 + i)), 0);
    }
    // Seven bindings in pages of three: 3, 3, 1.
    std::vector<uint32_t> pages;
    uint8_t buf[13 + 3 * 29];
    uint32_t start = 0;
    for (;;) {
        memset(buf, 0, sizeof buf);
        const uint32_t want = 3;
        memcpy(buf, &want, 4);
        memcpy(buf + 4, &start, 4);
        buf[12] = 1;
        ASSERT_EQ(call(329, 0, buf, sizeof buf), 0u);
        uint32_t got, remaining;
        memcpy(&got, buf, 4);
        memcpy(&start, buf + 4, 4);
        memcpy(&remaining, buf + 8, 4);
        pages.push_back(got);
        if (!remaining)
            break;
    }
    EXPECT_EQ(pages, (std::vector<uint32_t>{3, 3, 1}));
    // One byte over: refused.
    uint8_t over[13 + 29 + 1] = {1};
    EXPECT_EQ(call(329, 0, over, sizeof over), QK_DHCPS_FAIL);
    // Leases 10..16 from now: a pass at 12 s ages three, at most two per call.
    for (int i = 0; i < 12; i++)
        hsw_clock_advance(1000000);
    EXPECT_EQ(call(330, 0), QK_DHCPS_FAIL);
    EXPECT_EQ(call(330, 2), 0u);
    EXPECT_EQ(bindings(), 5u);
    EXPECT_EQ(call(330, 2), 0u);
    EXPECT_EQ(bindings(), 4u);
    // A binding update one word off, and VLAN 4096 in a bitmap record:
    // refused or ignored.
    std::vector<uint8_t> rec(4 + 29 + 4);
    const uint32_t one = 1;
    memcpy(rec.data(), &one, 4);
    EXPECT_EQ(call(328, 0, rec.data(), (uint32_t)rec.size()), QK_DHCPS_FAIL);
    EXPECT_EQ(ports(321, {1, 2, VM1}), QK_DHCPS_FAIL);
    EXPECT_EQ(bindings(), 4u);
    qk_dhcp_snoop_cfg_vlan_new_t bad{};
    bad.vlans.size = 511;
    EXPECT_EQ(call(424, 0, &bad), QK_DHCPS_FAIL);
    // Trusting the port deletes its dynamic bindings.
    EXPECT_EQ(ports(321, {1, 1, VM1}), 0u);
    EXPECT_EQ(bindings(), 0u);
}

TEST_F(Dhcps, static_resync_deletes_only_the_unreplayed_and_the_removal_zeroes_everything)
{
    const uint8_t mac3[6] = {0x02, 0, 0, 0x19, 0, 0x63};
    auto op328 = [&](std::vector<qk_dhcps_be_t> list, uint32_t action) {
        std::vector<uint8_t> rec(4 + 29 * list.size());
        const uint32_t n = (uint32_t)list.size();
        memcpy(rec.data(), &n, 4);
        for (size_t i = 0; i < list.size(); i++) {
            list[i].state = action;
            memcpy(rec.data() + 4 + 29 * i, &list[i], 29);
        }
        return call(328, 0, rec.data(), (uint32_t)rec.size());
    };
    const qk_dhcps_be_t a1 = be(MAC1, IP1, VM1, QK_DHCPS_BE_STATIC), a2 = be(mac3, 0x0a0a0042, VM1, QK_DHCPS_BE_STATIC),
                        b1 = be(MAC2, IP2, VM2, QK_DHCPS_BE_STATIC);
    ASSERT_EQ(op328({a1, a2, b1}, QK_DHCPS_ACTION_ADD), 0u);
    ASSERT_EQ(bindings(), 3u);
    // A valid binding is not added twice; the later entries still apply.
    EXPECT_EQ(op328({a1, be(MAC1, IP2, VM2, QK_DHCPS_BE_DYNAMIC)}, QK_DHCPS_ACTION_ADD), 0u);
    EXPECT_EQ(uint32_t(binding(MAC1).ip), be32(IP1));
    // All marked, one of VM1's replayed: VM1's other goes, VM2's stays
    // invalid until its own pass.
    EXPECT_EQ(call(351, 0), 0u);
    EXPECT_EQ(op328({a1}, QK_DHCPS_ACTION_ADD), 0u);
    EXPECT_EQ(call(352, VM1), 0u);
    EXPECT_EQ(bindings(), 2u);
    EXPECT_EQ(uint32_t(binding(MAC1).state), QK_DHCPS_BE_VALID);
    EXPECT_EQ(uint32_t(binding(MAC2).state), QK_DHCPS_BE_INVALID);
    EXPECT_EQ(call(352, VM2), 0u);
    EXPECT_EQ(bindings(), 1u);
    // The clear request comes back as notification 22, bytes unchanged.
    uint8_t clear[4] = {1, 2, 3, 4};
    qk_dp_register_notification(22, record<22>, 0);
    EXPECT_EQ(call(551, 0, clear), 0u);
    qk_dp_unregister_notification(22, record<22>);
    ASSERT_EQ(seen(22).size(), 1u);
    EXPECT_EQ(seen(22)[0].bytes, std::vector<uint8_t>(clear, clear + 4));
    // The feature removed: no binding, no counter, every trust byte 0,
    // verify MAC off.
    ASSERT_EQ(ports(321, {1, 1, VM2}), 0u);
    EXPECT_EQ(call(474, 0), 0u);
    EXPECT_EQ(bindings(), 0u);
    uint8_t trust = 9;
    call(332, VM2, &trust);
    EXPECT_EQ(trust, 0u);
    EXPECT_EQ(qk_dhcps_vlan_policy_table_ptr->verify_mac, 0u);
    qk_dhcp_snoop_dhcp_stats_t zero{}, now = dhcp_stats();
    EXPECT_EQ(memcmp(&zero, &now, sizeof now), 0);
}

TEST_F(Dhcps, a_dhcp_flood_above_the_rate_blocks_an_untrusted_port_only)
{
    snoop_vlan();
    ASSERT_EQ(ports(321, {0, 1, VM1}), 0u);
    ASSERT_EQ(ports(322, {3, 2, VM1, VM2}), 0u);
    for (int i = 0; i < 4; i++)
        stage8(dhcp(1, 1, MAC1, MAC1, 0, 0xffffffff, 0, 0, 0), VM1);
    auto n10 = seen(10);
    ASSERT_EQ(n10.size(), 1u);
    qk_dhcps_port_shut_msg m;
    memcpy(&m, n10[0].bytes.data(), 8);
    EXPECT_EQ(m.if_index, 0x9000u + VM1);
    EXPECT_EQ(m.cause, (uint32_t)QK_DHCPS_SHUT_DHCP_RATE);
    EXPECT_TRUE(qkportblock_is_enabled(qk_get_ltl_port_entry_valid(VM1)));
    // VM2's trust was never set (2): never charged.
    for (int i = 0; i < 4; i++)
        stage8(dhcp(1, 1, MAC2, MAC2, 0, 0xffffffff, 0, 0, 0), VM2);
    EXPECT_EQ(seen(10).size(), 1u);
    qkportblock_disable(qk_get_ltl_port_entry_valid(VM1), 0);
}

TEST_F(Dhcps, option_82_names_the_port_and_the_supervisor_and_bad_requests_are_dropped_and_counted)
{
    snoop_vlan();
    uint8_t on = 1;
    ASSERT_EQ(call(515, 0, &on), 0u);
    const uint8_t sup[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(qk_set_card_pri_cpm_mac(0, sup), 0u);
    const std::vector<uint8_t> pads(10, 0);
    struct {
        const char *what;
        std::vector<uint8_t> opts;
        size_t end;  // offset of the END option in the options field; ~0 dropped
        uint32_t counter;
        bool cookie = true;
    } cases[] = {
        {"plain", {53, 1, 1, 255, 0, 0, 0, 0}, 3, 1},
        {"pads before the end", {0, 0, 53, 1, 1, 0, 0, 255}, 7, 1},
        {"its own option 82", {53, 1, 1, 82, 4, 1, 2, 'x', 'y', 255}, ~size_t(0), 5},
        {"no end option", {53, 1, 1, 12, 2, 'h', 'i'}, ~size_t(0), 7},
        {"an option past the message", {53, 1, 1, 12, 40, 'h'}, ~size_t(0), 7},
    };
    for (auto &c : cases) {
        const std::vector<uint8_t> f = dhcp_opts(1, MAC1, MAC1, 0, 0xffffffff, c.opts);
        qk_dhcp_snoop_dhcp_stats_t before = dhcp_stats();
        qk_packet_context *ctx = nullptr;
        qk_stage_result r = stage8(f, VM1, &ctx);
        qk_dhcp_snoop_dhcp_stats_t after = dhcp_stats();
        if (c.end == ~size_t(0)) {
            EXPECT_EQ(r, QK_STAGE_DROP) << c.what;
            EXPECT_EQ(after.c[2], before.c[2] + 1) << c.what;
            EXPECT_EQ(after.c[c.counter], before.c[c.counter] + 1) << c.what;
            EXPECT_EQ(bytes_of(ctx), f) << c.what << ": the frame is untouched";
            drop_ctx(ctx);
            continue;
        }
        EXPECT_EQ(r, 0u) << c.what;
        EXPECT_EQ(after.c[1], before.c[1] + 1) << c.what;
        std::vector<uint8_t> g = bytes_of(ctx);
        ASSERT_EQ(g.size(), f.size() + 106) << c.what;
        expect_valid(g);
        EXPECT_TRUE(std::equal(f.begin() + (long)OPTS_AT, f.begin() + (long)(OPTS_AT + c.end),
                               g.begin() + (long)OPTS_AT))
            << c.what << ": the options before the END stay";
        const uint8_t *o = g.data() + OPTS_AT + c.end;
        EXPECT_EQ(o[0], 82);
        EXPECT_EQ(o[1], 104);
        EXPECT_EQ(o[2], 1);
        EXPECT_EQ(o[3], 80);
        char circuit[81] = {};
        memcpy(circuit, o + 4, 80);
        // Interface index 0x9000 + 60: number 0x903, named one higher.
        EXPECT_STREQ(circuit, "Vethernet 2308") << c.what;
        EXPECT_EQ(o[84], 2);
        EXPECT_EQ(o[85], 20);
        EXPECT_EQ(std::string((const char *)o + 86), "00:11:22:33:44:55");
        EXPECT_EQ(o[86 + 17], 0);
        EXPECT_EQ(o[106], 255);
        // The context follows the new frame.
        EXPECT_EQ(ctx->len, g.size());
        EXPECT_TRUE(ctx->dhcp_pkt_valid & 1);
        drop_ctx(ctx);
    }
    // The port's own string as circuit ID.
    std::vector<uint8_t> rec(4 + 80 + 4 + 4, 0);
    const uint32_t one = 1, vm1 = VM1;
    memcpy(rec.data(), &one, 4);
    memset(rec.data() + 4, 'c', 79);
    memcpy(rec.data() + 84, &one, 4);
    memcpy(rec.data() + 88, &vm1, 4);
    ASSERT_EQ(call(528, 0, rec.data(), (uint32_t)rec.size()), 0u);
    qk_packet_context *ctx = nullptr;
    ASSERT_EQ(stage8(dhcp_opts(1, MAC1, MAC1, 0, 0xffffffff, {53, 1, 1, 255}), VM1, &ctx), 0u);
    std::vector<uint8_t> g = bytes_of(ctx);
    EXPECT_EQ(std::string((const char *)g.data() + OPTS_AT + 3 + 4, 80), std::string(79, 'c') + '\0');
    drop_ctx(ctx);
    memset(rec.data(), 0, 4);
    ASSERT_EQ(call(528, 0, rec.data(), (uint32_t)rec.size()), 0u);
    // Insertion off: the client's own option 82 passes untouched.
    on = 0;
    ASSERT_EQ(call(515, 0, &on), 0u);
    const std::vector<uint8_t> own = dhcp_opts(1, MAC1, MAC1, 0, 0xffffffff, {53, 1, 1, 82, 2, 1, 0, 255});
    ASSERT_EQ(stage8(own, VM1, &ctx), 0u);
    EXPECT_EQ(bytes_of(ctx), own);
    drop_ctx(ctx);
}

TEST_F(Dhcps, option_82_leaves_every_server_reply_with_the_options_after_it_moved_up)
{
    snoop_vlan();
    ASSERT_EQ(ports(321, {1, 1, UPLINK}), 0u);
    const std::vector<uint8_t> tail = {51, 4, 0, 0, 2, 0x58, 54, 4, 10, 10, 0, 1, 255, 0, 0};
    for (uint8_t type : {2, 5, 6}) {
        std::vector<uint8_t> opts = {53, 1, type, 82, 6, 1, 4, 'a', 'b', 'c', 'd'};
        opts.insert(opts.end(), tail.begin(), tail.end());
        const std::vector<uint8_t> f = dhcp_opts(2, SRV_MAC, MAC1, SRV_IP, IP1, opts);
        qk_packet_context *ctx = nullptr;
        EXPECT_EQ(stage8(f, UPLINK, &ctx), 0u) << (int)type;
        std::vector<uint8_t> g = bytes_of(ctx);
        drop_ctx(ctx);
        ASSERT_EQ(g.size(), f.size());
        expect_valid(g);
        std::vector<uint8_t> want = {53, 1, type};
        want.insert(want.end(), tail.begin(), tail.end() - 2);
        want.resize(want.size() + 8 + 2, 0);
        EXPECT_EQ(std::vector<uint8_t>(g.begin() + (long)OPTS_AT, g.end()), want) << (int)type;
    }
    // A reply without option 82 is left byte for byte, checksum included.
    const std::vector<uint8_t> plain = dhcp_opts(2, SRV_MAC, MAC1, SRV_IP, IP1, {53, 1, 2, 51, 4, 0, 0, 2, 0x58, 255});
    qk_packet_context *ctx = nullptr;
    EXPECT_EQ(stage8(plain, UPLINK, &ctx), 0u);
    EXPECT_EQ(bytes_of(ctx), plain);
    drop_ctx(ctx);
    // Replies whose options cannot be walked, or whose frame cannot be
    // written, are forwarded as received and counted as forwarded.
    for (bool shared : {false, true})
        for (uint8_t type : {2, 5, 6}) {
            const std::vector<uint8_t> f =
                shared ? dhcp_opts(2, SRV_MAC, MAC1, SRV_IP, IP1, {53, 1, type, 82, 2, 1, 0, 255})
                       : dhcp_opts(2, SRV_MAC, MAC1, SRV_IP, IP1, {53, 1, type, 12, 2, 'h', 'i'});
            qk_dhcp_snoop_dhcp_stats_t before = dhcp_stats();
            ctx = ctx_of(f, UPLINK);
            ASSERT_NE(ctx, nullptr);
            ctx->list_count = 1;
            // A frame shared with a clone, and no copy to be had.
            vmk_PktHandle *clone = nullptr;
            if (shared) {
                ASSERT_EQ(vmk_PktClone(ctx->platform_pkt, &clone), VMK_OK);
            }
            qk_packet_remap_forbidden = shared;
            const qk_stage_result r = qk_ingress_dhcps(ctx);
            qk_packet_remap_forbidden = false;
            qk_ingress_dhcps_list(ctx);
            const qk_dhcp_snoop_dhcp_stats_t after = dhcp_stats();
            EXPECT_EQ(r, 0u) << (int)type << " shared " << shared;
            EXPECT_EQ(after.c[1], before.c[1] + 1) << (int)type << " shared " << shared;
            EXPECT_EQ(after.c[7], before.c[7]) << (int)type << " shared " << shared << ": not counted unknown";
            EXPECT_EQ(bytes_of(ctx), f) << (int)type << " shared " << shared;
            if (clone)
                vmk_PktRelease(clone);
            drop_ctx(ctx);
        }
}

TEST_F(Dhcps, the_relay_sends_a_request_to_the_server_and_the_reply_to_the_client_on_vlan_3970)
{
    constexpr uint16_t RVLAN = 20, LISP_VLAN = 3970;
    for (uint16_t v : {RVLAN, LISP_VLAN})
        if (qk_vlan_to_hwbd(v) == 0) {
            qk_bd_info info{};
            info.vlan = v;
            info.vdc = 1;
            info.swbd = v;
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
    const uint32_t RELAY_IP = 0x0a140001, SERVER = 0x0a140005, FAR_SERVER = 0x0a1e0005, GW = 0x0a1400fe;
    const uint8_t RELAY_MAC[6] = {0x02, 0, 0, 0x19, 0, 0x20}, SERVER_MAC[6] = {0x02, 0, 0, 0x19, 0, 0x05},
                  GW_MAC[6] = {0x02, 0, 0, 0x19, 0, 0xfe};
    for (auto [ip, mac] : {std::pair{SERVER, SERVER_MAC}, std::pair{GW, GW_MAC}}) {
        qk_arp_entry_rec r{};
        r.ip = ip;
        memcpy(r.mac, mac, 6);
        ASSERT_EQ(call(420, RVLAN, &r), 0u);
    }
    qk_dhcps_relay_agent_cfg_t cfg{};
    cfg.ip = RELAY_IP;
    cfg.mask = 0xffffff00;
    memcpy(cfg.mac, RELAY_MAC, 6);
    cfg.vlan = RVLAN;
    cfg.gateway = GW;
    cfg.ltl = UPLINK;
    ASSERT_EQ(call(518, 0, &cfg), 0u);
    uint8_t on = 1;
    ASSERT_EQ(call(514, 0, &on), 0u);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(VM1);
    qk_port_st(e->lisp_enabled, (uint8_t)1);
    auto helper = [&](uint32_t server) { ASSERT_EQ(ports(517, {1, be32(server), 1, VM1}), 0u); };

    struct {
        const char *what;
        uint32_t server;
        uint8_t hops;
        const uint8_t *next_hop;
        uint32_t unknown;  // counted as unknown when dropped
    } cases[] = {
        {"on the relay's subnet", SERVER, 0, SERVER_MAC, 0},
        {"through the gateway", FAR_SERVER, 0, GW_MAC, 0},
        {"at 16 hops", SERVER, 16, SERVER_MAC, 0},
        {"at 17 hops", SERVER, 17, nullptr, 1},
        // No ARP entry for the next hop: dropped with no verdict counted.
        {"with an unresolved next hop", 0x0a140009, 0, nullptr, 0},
    };
    for (auto &c : cases) {
        helper(c.server);
        qk_dhcp_snoop_dhcp_stats_t before = dhcp_stats();
        qk_packet_context *ctx = nullptr;
        qk_stage_result r = stage8(dhcp_opts(1, MAC1, MAC1, 0, 0xffffffff, {53, 1, 1, 255}, c.hops), VM1, &ctx);
        if (!c.next_hop) {
            EXPECT_EQ(r, QK_STAGE_DROP) << c.what;
            EXPECT_EQ(dhcp_stats().c[7], before.c[7] + c.unknown) << c.what;
            EXPECT_EQ(dhcp_stats().c[2], before.c[2] + c.unknown) << c.what;
            drop_ctx(ctx);
            continue;
        }
        ASSERT_EQ(r, 0u) << c.what;
        EXPECT_EQ(ctx->relay_flags, 1u);
        EXPECT_TRUE(ctx->stage_mask & (1ull << QK_STAGE_DECISION_DHCP));
        EXPECT_EQ(qk_decision_dhcps(ctx), 0u) << c.what;
        EXPECT_EQ(ctx->relay_flags, 0u);
        std::vector<uint8_t> g = bytes_of(ctx);
        expect_valid(g, false);
        EXPECT_EQ(memcmp(g.data(), c.next_hop, 6), 0) << c.what;
        EXPECT_EQ(memcmp(g.data() + 6, RELAY_MAC, 6), 0);
        EXPECT_EQ(qk_get_be32(g.data() + 26), RELAY_IP);
        EXPECT_EQ(qk_get_be32(g.data() + 30), c.server) << c.what;
        EXPECT_EQ(qk_get_be16(g.data() + 40), 0u) << "no UDP checksum";
        EXPECT_EQ(g[BOOTP_AT + 3], c.hops + 1);
        EXPECT_EQ(qk_get_be32(g.data() + BOOTP_AT + 24), RELAY_IP);
        EXPECT_EQ(ctx->vlan, RVLAN);
        EXPECT_EQ(ctx->bd, qk_vlan_to_hwbd(RVLAN));
        drop_ctx(ctx);
    }
    // The server's reply to the relay agent: a broadcast to the client.
    ASSERT_EQ(ports(321, {1, 1, UPLINK}), 0u);
    qk_packet_context *ctx = nullptr;
    ASSERT_EQ(stage8(dhcp_opts(2, SERVER_MAC, MAC1, SERVER, RELAY_IP, {53, 1, 2, 255}, 1, RELAY_IP), UPLINK, &ctx),
              0u);
    EXPECT_EQ(ctx->relay_flags, 2u);
    EXPECT_EQ(qk_decision_dhcps(ctx), 0u);
    std::vector<uint8_t> g = bytes_of(ctx);
    expect_valid(g, false);
    EXPECT_EQ(memcmp(g.data(), MAC1, 6), 0);
    EXPECT_EQ(qk_get_be32(g.data() + 30), 0xffffffffu);
    EXPECT_EQ(qk_get_be16(g.data() + 36), 68u);
    EXPECT_EQ(qk_get_be16(g.data() + 40), 0u);
    EXPECT_EQ(ctx->vlan, LISP_VLAN);
    EXPECT_EQ(ctx->bd, qk_vlan_to_hwbd(LISP_VLAN));
    drop_ctx(ctx);
    // A reply is relayed when either its IP destination or its giaddr is
    // the relay agent's address.
    struct {
        const char *what;
        uint32_t dip, giaddr, flags;
    } replies[] = {
        {"to the relay's address", RELAY_IP, 0, 2},
        {"with the relay as giaddr", 0xffffffff, RELAY_IP, 2},
        {"to neither", 0xffffffff, 0x0a1e0001, 0},
    };
    for (auto &c : replies) {
        ASSERT_EQ(stage8(dhcp_opts(2, SERVER_MAC, MAC1, SERVER, c.dip, {53, 1, 2, 255}, 1, c.giaddr), UPLINK, &ctx),
                  0u)
            << c.what;
        EXPECT_EQ(ctx->relay_flags, c.flags) << c.what;
        drop_ctx(ctx);
    }
    // With both directions pending the stage does nothing.
    ASSERT_EQ(stage8(dhcp_opts(2, SERVER_MAC, MAC1, SERVER, RELAY_IP, {53, 1, 2, 255}, 1, RELAY_IP), UPLINK, &ctx),
              0u);
    ctx->relay_flags = 3;
    const std::vector<uint8_t> before = bytes_of(ctx);
    EXPECT_EQ(qk_decision_dhcps(ctx), 0u);
    EXPECT_EQ(bytes_of(ctx), before);
    drop_ctx(ctx);
    // Without a relay address a request of an L3 port is dropped.
    helper(SERVER);
    qk_dhcps_relay_agent_cfg_t clear{};
    clear.op = 1;
    ASSERT_EQ(call(518, 0, &clear), 0u);
    const qk_dhcp_snoop_dhcp_stats_t counted = dhcp_stats();
    EXPECT_EQ(stage8(dhcp_opts(1, MAC1, MAC1, 0, 0xffffffff, {53, 1, 1, 255}), VM1), QK_STAGE_DROP);
    EXPECT_EQ(dhcp_stats().c[2], counted.c[2] + 1);
    helper(0);
    ASSERT_EQ(ports(517, {0, 0, 1, VM1}), 0u);
    qk_port_st(e->lisp_enabled, (uint8_t)0);
}

// The relay record's single-field setters store their field under the lock;
// the VLAN's domain, when one is in use, gets stage 8.
TEST_F(Dhcps, the_relay_setters_store_their_fields_and_a_relay_vlan_with_a_domain_gets_stage_8)
{
    qk_dhcps_relay_agent_cfg_t saved{};
    ASSERT_EQ(call(539, 0, &saved), 0u);
    const uint8_t mac[6] = {0x02, 0, 0, 0x19, 0, 0x77};
    EXPECT_EQ(qk_dhcps_set_relay_ip_mac(0x0a140001, nullptr, mac), 2u);
    EXPECT_EQ(qk_dhcps_set_relay_ip_mac(0x0a140001, mac, nullptr), 2u);
    EXPECT_EQ(qk_dhcps_set_relay_ip_mac(0x0a140001, mac, &saved), 0u);
    EXPECT_EQ(qk_dhcps_set_relay_netmask(0xffffff00), 0u);
    EXPECT_EQ(qk_dhcps_set_relay_defgw(0x0a1400fe), 0u);
    EXPECT_EQ(qk_dhcps_set_relay_ltl(UPLINK), 0u);
    qk_bd *bdp = qk_bd_get_valid_ptr((uint16_t)bd);
    ASSERT_NE(bdp, nullptr);
    __atomic_fetch_and(&bdp->stage_mask, ~(1ull << QK_STAGE_INGRESS_DHCP), __ATOMIC_RELEASE);
    EXPECT_EQ(qk_dhcps_set_relay_vlan(VLAN), 0u);
    EXPECT_TRUE(__atomic_load_n(&bdp->stage_mask, __ATOMIC_ACQUIRE) & (1ull << QK_STAGE_INGRESS_DHCP));
    qk_dhcps_relay_agent_cfg_t got{};
    ASSERT_EQ(call(539, 0, &got), 0u);
    EXPECT_EQ(got.ip, 0x0a140001u);
    EXPECT_EQ(memcmp(got.mac, mac, 6), 0);
    EXPECT_EQ(got.mask, 0xffffff00u);
    EXPECT_EQ(got.gateway, 0x0a1400feu);
    EXPECT_EQ(got.ltl, UPLINK);
    EXPECT_EQ(got.vlan, VLAN);
    // A VLAN without a domain is stored all the same.
    EXPECT_EQ(qk_dhcps_set_relay_vlan(4000), 0u);
    ASSERT_EQ(call(539, 0, &got), 0u);
    EXPECT_EQ(got.vlan, 4000u);
    saved.op = 1;
    ASSERT_EQ(call(518, 0, &saved), 0u);
    qk_dhcps_vlan_stage_refresh(VLAN);
}

}  // namespace

namespace {

// A VLAN's bridge domain, made once for the test host.
uint32_t domain_of(uint16_t vlan)
{
    if (qk_vlan_to_hwbd(vlan) == 0) {
        qk_bd_info info{};
        info.vlan = vlan;
        info.vdc = 1;
        info.swbd = vlan;
        EXPECT_EQ(qk_create_bd(0, &info), 0u) << vlan;
    }
    return qk_vlan_to_hwbd(vlan);
}

// Op 344's record: count entries asked from next, with room for room.
struct dai_page {
    std::vector<uint8_t> rec;
    dai_page(uint32_t count, uint32_t next, uint32_t room) : rec(8 + 124 * room)
    {
        memcpy(rec.data(), &count, 4);
        memcpy(rec.data() + 4, &next, 4);
    }
    uint32_t count() const { return word(0); }
    uint32_t next() const { return word(4); }
    uint32_t vlan(uint32_t i) const { return word(8 + 124 * i + 120); }
    uint64_t slot(uint32_t i, uint32_t k) const
    {
        uint64_t c;
        memcpy(&c, rec.data() + 8 + 124 * i + 8 * k, 8);
        return c;
    }
    uint32_t word(size_t at) const
    {
        uint32_t v;
        memcpy(&v, rec.data() + at, 4);
        return v;
    }
};

uint64_t dai_slot(uint32_t vlan, uint32_t k)
{
    uint64_t c;
    memcpy(&c, reinterpret_cast<const uint8_t *>(&qk_dhcps_vlan_policy_table_ptr->dai_vlan[vlan].stats) + 8 * k, 8);
    return c;
}
void set_dai_slot(uint32_t vlan, uint32_t k, uint64_t c)
{
    memcpy(reinterpret_cast<uint8_t *>(&qk_dhcps_vlan_policy_table_ptr->dai_vlan[vlan].stats) + 8 * k, &c, 8);
}

}  // namespace

TEST_F(Dhcps, arp_inspection_counters_page_from_the_vlan_cursor_and_key_1_clears_only_the_vlans_returned)
{
    for (uint16_t v : {20, 30, 40})
        ASSERT_NE(domain_of(v), 0u);
    ASSERT_EQ(vlans(425, {VLAN, 20, 30, 40}, 0), 0u);
    for (uint32_t v : {10u, 20u, 30u, 40u})
        set_dai_slot(v, 0, 1000 + v);
    // Room for three: VLANs 10, 20 and 30, the cursor after the last.
    dai_page p(3, 0, 3);
    ASSERT_EQ(call(344, 1, p.rec.data(), (uint32_t)p.rec.size()), 0u);
    ASSERT_EQ(p.count(), 3u);
    EXPECT_EQ(p.next(), 31u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(p.vlan(i), 10u * (i + 1));
        EXPECT_EQ(p.slot(i, 0), 1000u + 10 * (i + 1));
        EXPECT_EQ(dai_slot(10 * (i + 1), 0), 0u) << "key 1 clears what it returned";
    }
    EXPECT_EQ(dai_slot(40, 0), 1040u) << "a VLAN after the page keeps its counters";
    // From 31 (key 2 only reads): VLAN 40, the walk at its end.
    dai_page q(3, p.next(), 3);
    ASSERT_EQ(call(344, 2, q.rec.data(), (uint32_t)q.rec.size()), 0u);
    ASSERT_EQ(q.count(), 1u);
    EXPECT_EQ(q.vlan(0), 40u);
    EXPECT_EQ(q.next(), 4097u);
    EXPECT_EQ(dai_slot(40, 0), 1040u);
    // Room for exactly the last one: full at 40, the cursor 41; then none.
    dai_page r(1, 31, 1);
    ASSERT_EQ(call(344, 0, r.rec.data(), (uint32_t)r.rec.size()), 0u);
    EXPECT_EQ(r.count(), 1u);
    EXPECT_EQ(r.next(), 41u);
    for (uint32_t from : {41u, 4096u, 4097u}) {
        dai_page z(3, from, 3);
        ASSERT_EQ(call(344, 1, z.rec.data(), (uint32_t)z.rec.size()), 0u) << from;
        EXPECT_EQ(z.count(), 0u) << from;
    }
    // Count 0 and length 8: nothing copied.
    dai_page none(0, 0, 0);
    ASSERT_EQ(call(344, 1, none.rec.data(), 8), 0u);
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(dai_slot(40, 0), 1040u);
    // A length that is not 8 + 124 x count, or below 8, or no record.
    dai_page bad(2, 0, 3);
    EXPECT_EQ(call(344, 1, bad.rec.data(), (uint32_t)bad.rec.size()), QK_DHCPS_FAIL);
    EXPECT_EQ(call(344, 1, bad.rec.data(), 4), QK_DHCPS_FAIL);
    EXPECT_EQ(call(344, 1, nullptr, 8), QK_DHCPS_FAIL);
    // A VLAN whose inspection is off is not listed.
    ASSERT_EQ(vlans(425, {20}, 1), 0u);
    dai_page off(4, 0, 4);
    ASSERT_EQ(call(344, 0, off.rec.data(), (uint32_t)off.rec.size()), 0u);
    ASSERT_EQ(off.count(), 3u);
    EXPECT_EQ(off.vlan(1), 30u);

    // Op 342 zeroes the listed VLANs only; an empty bitmap changes nothing.
    for (uint32_t v : {10u, 30u, 40u})
        set_dai_slot(v, 14, 7);
    qk_bmp4096_t b{};
    b.size = 512;
    EXPECT_EQ(call(342, 0, &b), 0u);
    qk_bmp_set(&b, 30);
    EXPECT_EQ(call(342, 0, &b), 0u);
    EXPECT_EQ(dai_slot(10, 14), 7u);
    EXPECT_EQ(dai_slot(30, 14), 0u);
    EXPECT_EQ(dai_slot(40, 14), 7u);
    EXPECT_EQ(dai_slot(40, 0), 1040u);
    EXPECT_EQ(call(342, 0, nullptr), QK_DHCPS_FAIL);
    // Op 343 with key 1 reads then zeroes; any other key only reads.
    qk_dhcps_vlan_policy_table_ptr->dhcp_stats.c[3] = 5;
    qk_dhcp_snoop_dhcp_stats_t s{};
    ASSERT_EQ(call(343, 2, &s), 0u);
    EXPECT_EQ(s.c[3], 5u);
    ASSERT_EQ(call(343, 1, &s), 0u);
    EXPECT_EQ(s.c[3], 5u);
    EXPECT_EQ((uint32_t)qk_dhcps_vlan_policy_table_ptr->dhcp_stats.c[3], 0u) << "a packed field, read by value";
    EXPECT_EQ(call(343, 1, nullptr), QK_DHCPS_FAIL);
}

TEST_F(Dhcps, binding_updates_keep_the_ip_database_in_step_even_for_a_binding_not_there)
{
    auto op328 = [&](qk_dhcps_be_t e, uint32_t action, uint32_t extra = 0) {
        std::vector<uint8_t> rec(4 + 29 + extra);
        const uint32_t n = 1;
        memcpy(rec.data(), &n, 4);
        e.state = action;
        memcpy(rec.data() + 4, &e, 29);
        return call(328, 0, rec.data(), (uint32_t)rec.size());
    };
    auto learnt = [&](uint32_t ip) {
        qk_ipdb_read_lock_table_entry(ip);
        const qk_ipdb_entry *e = qk_ipdb_find_nolock(ip, bd);
        const uint32_t ltl = e ? e->ltl : 0;
        qk_ipdb_read_unlock_table_entry(ip);
        return ltl;
    };
    ASSERT_EQ(op328(be(MAC1, IP1, VM1, QK_DHCPS_BE_STATIC), QK_DHCPS_ACTION_ADD), 0u);
    EXPECT_EQ(learnt(IP1), VM1);
    // One byte over: refused, nothing added.
    EXPECT_EQ(op328(be(MAC2, IP2, VM2, QK_DHCPS_BE_STATIC), QK_DHCPS_ACTION_ADD, 1), QK_DHCPS_FAIL);
    EXPECT_EQ(bindings(), 1u);
    // Marked invalid, MAC1 is added again with another address: the old one
    // is unlearnt in the VLAN's domain, the new one learnt.
    ASSERT_EQ(call(351, 0), 0u);
    ASSERT_EQ(op328(be(MAC1, IP2, VM1, QK_DHCPS_BE_STATIC), QK_DHCPS_ACTION_ADD), 0u);
    EXPECT_EQ(uint32_t(binding(MAC1).ip), be32(IP2));
    EXPECT_EQ(learnt(IP1), 0u);
    EXPECT_EQ(learnt(IP2), VM1);
    // Deleting a binding that is not there still unlearns its address.
    ASSERT_EQ(op328(be(MAC2, IP2, VM1, QK_DHCPS_BE_STATIC), QK_DHCPS_ACTION_DELETE), 0u);
    EXPECT_EQ(bindings(), 1u);
    EXPECT_EQ(learnt(IP2), 0u);
    // Op 378 flushes the dynamic bindings only.
    ASSERT_EQ(insert(be(MAC2, IP1, VM2, QK_DHCPS_BE_DYNAMIC)), 0);
    ASSERT_EQ(bindings(), 2u);
    EXPECT_EQ(call(378, 0), 0u);
    EXPECT_EQ(bindings(), 1u);
    EXPECT_EQ(uint32_t(binding(MAC1).type), QK_DHCPS_BE_STATIC);
}

TEST_F(Dhcps, vlan_switches_by_action_refuse_a_vlan_without_a_domain_and_set_exactly_disables_the_rest)
{
    auto on = [](uint32_t op, uint32_t v) {
        uint8_t b = 9;
        call(op, v, &b);
        return b;
    };
    ASSERT_NE(domain_of(20), 0u);
    ASSERT_EQ(qk_vlan_to_hwbd(25), 0u);
    // VLAN 25 has no domain: VLAN 10 is enabled, the answer -1.
    EXPECT_EQ(vlans(424, {VLAN, 25}, 0), QK_DHCPS_FAIL);
    EXPECT_EQ(on(331, VLAN), 1u);
    EXPECT_EQ(on(331, 25), 0u);
    // VLANs 0 and 4095 never have a domain.
    EXPECT_EQ(vlans(424, {0, 4095}, 0), QK_DHCPS_FAIL);
    EXPECT_EQ(on(331, 0), 0u);
    EXPECT_EQ(on(331, 4095), 0u);
    // Remove with an empty set and an unknown action change nothing.
    EXPECT_EQ(vlans(424, {}, 1), 0u);
    EXPECT_EQ(vlans(424, {VLAN}, 3), 0u);
    EXPECT_EQ(on(331, VLAN), 1u);
    // Set exactly {20}: VLAN 10 off with its dynamic binding.
    ASSERT_EQ(insert(be(MAC1, IP1, VM1, QK_DHCPS_BE_DYNAMIC)), 0);
    EXPECT_EQ(vlans(424, {20}, 2), 0u);
    EXPECT_EQ(on(331, VLAN), 0u);
    EXPECT_EQ(on(331, 20), 1u);
    EXPECT_EQ(bindings(), 0u);
    // Set exactly nothing: every VLAN off.
    EXPECT_EQ(vlans(424, {}, 2), 0u);
    EXPECT_EQ(on(331, 20), 0u);
    // Ops 320 and 323: a VLAN in both bitmaps ends off, its bindings gone;
    // a VLAN without a domain is skipped and the answer stays 0.
    ASSERT_EQ(insert(be(MAC1, IP1, VM1, QK_DHCPS_BE_DYNAMIC)), 0);
    qk_dhcp_snoop_cfg_vlan_t two{};
    two.enable.size = two.disable.size = 512;
    qk_bmp_set(&two.enable, VLAN);
    qk_bmp_set(&two.enable, 20);
    qk_bmp_set(&two.enable, 25);
    qk_bmp_set(&two.disable, VLAN);
    EXPECT_EQ(call(320, 0, &two), 0u);
    EXPECT_EQ(on(331, VLAN), 0u);
    EXPECT_EQ(on(331, 20), 1u);
    EXPECT_EQ(bindings(), 0u);
    EXPECT_EQ(call(323, 0, &two), 0u);
    EXPECT_EQ(on(335, VLAN), 0u);
    EXPECT_EQ(on(335, 20), 1u);
    EXPECT_EQ(call(320, 0, nullptr), QK_DHCPS_FAIL);
    // The getters write nothing for VLAN 4096.
    EXPECT_EQ(on(331, 4096), 9u);
    EXPECT_EQ(on(335, 4096), 9u);
    // Snooping switched off globally flushes the dynamic bindings.
    ASSERT_EQ(insert(be(MAC1, IP1, VM1, QK_DHCPS_BE_DYNAMIC)), 0);
    uint32_t state = 7;
    ASSERT_EQ(call(319, 0, &state), 0u);
    EXPECT_EQ(qk_dhcps_vlan_policy_table_ptr->snoop_on, 1u);
    EXPECT_EQ(bindings(), 1u);
    state = 0;
    ASSERT_EQ(call(319, 0, &state), 0u);
    EXPECT_EQ(bindings(), 0u);
    EXPECT_EQ(call(319, 0, nullptr), QK_DHCPS_FAIL);
    // Switches store 1 for any non-zero value; the filter mode reads widened.
    uint32_t mode = 5, got = 9;
    ASSERT_EQ(call(719, 0, &mode), 0u);
    ASSERT_EQ(call(720, 0, &got), 0u);
    EXPECT_EQ(got, 1u);
    uint8_t sw = 0x40, rd = 9;
    ASSERT_EQ(call(516, 0, &sw), 0u);
    ASSERT_EQ(call(542, 0, &rd), 0u);
    EXPECT_EQ(rd, 1u);
    EXPECT_EQ(call(542, 0, nullptr), 0u);
    EXPECT_EQ(call(516, 0, nullptr), QK_DHCPS_FAIL);
}

TEST_F(Dhcps, port_settings_clamp_rates_follow_the_policers_and_getters_answer_by_their_rules)
{
    qk_dhcps_port_policy_table *pt = qk_dhcps_port_policy_table_ptr;
    auto word_of = [](uint32_t op, uint32_t ltl) {
        uint32_t w = 0xdeadbeef;
        call(op, ltl, &w);
        return w;
    };
    // Never configured: trust 2.
    uint8_t t = 0;
    call(332, VM2, &t);
    EXPECT_EQ(t, 2u);
    call(336, VM2, &t);
    EXPECT_EQ(t, 2u);
    // DHCP rates: 2048 runs a policer of depth 2048, 2049 and 0 store 0 and
    // stop it; a new rate keeps a running policer's tokens.
    ASSERT_EQ(ports(322, {2048, 1, VM1}), 0u);
    EXPECT_EQ(word_of(333, VM1), 2048u);
    EXPECT_EQ(pt->dhcp[VM1].policer_running, 1u);
    EXPECT_EQ(pt->dhcp[VM1].bucket.committed_depth, 2048u);
    pt->dhcp[VM1].bucket.committed_tokens = 77;
    ASSERT_EQ(ports(322, {100, 1, VM1}), 0u);
    EXPECT_EQ(pt->dhcp[VM1].bucket.committed_tokens, 77u);
    EXPECT_EQ(pt->dhcp[VM1].bucket.committed_depth, 100u);
    for (uint32_t rate : {2049u, 0u}) {
        ASSERT_EQ(ports(322, {100, 1, VM1}), 0u);
        ASSERT_EQ(ports(322, {rate, 1, VM1}), 0u);
        EXPECT_EQ(word_of(333, VM1), 0u) << rate;
        EXPECT_EQ(pt->dhcp[VM1].policer_running, 0u) << rate;
    }
    // The apply's default DHCP rate (10000) is no limit.
    qk_set_dhcps_config(QK_DHCPS_DHCP_RATE, VM1, 0, 10000, 0);
    EXPECT_EQ(word_of(333, VM1), 0u);
    // ARP: interval 16 stores 0 and runs nothing; 15 gives depth 1500.
    ASSERT_EQ(ports(326, {100, 16, 1, VM1}), 0u);
    EXPECT_EQ(word_of(334, VM1), 100u);
    EXPECT_EQ(word_of(347, VM1), 0u);
    EXPECT_EQ(pt->dai[VM1].policer_running, 0u);
    ASSERT_EQ(ports(326, {100, 15, 1, VM1}), 0u);
    EXPECT_EQ(word_of(347, VM1), 15u);
    EXPECT_EQ(pt->dai[VM1].policer_running, 1u);
    EXPECT_EQ(pt->dai[VM1].bucket.peak_depth, 1500u);
    qk_set_dhcps_config(QK_DHCPS_DAI_RATE, VM1, 0, 0, 0);
    EXPECT_EQ(pt->dai[VM1].policer_running, 0u);
    // LTLs 0 to 17: the ARP rate and burst read 0 whatever is stored.
    ASSERT_EQ(ports(326, {10, 2, 2, 17, 18}), 0u);
    EXPECT_EQ(pt->dai[17].rate, 10u);
    EXPECT_EQ(word_of(334, 17), 0u);
    EXPECT_EQ(word_of(347, 17), 0u);
    EXPECT_EQ(word_of(334, 18), 10u);
    EXPECT_EQ(word_of(334, 1048), 0xdeadbeefu);
    ASSERT_EQ(ports(326, {0, 0, 2, 17, 18}), 0u);
    // A list one word longer than its count is refused and changes nothing.
    EXPECT_EQ(ports(322, {5, 1, VM1, VM2}), QK_DHCPS_FAIL);
    EXPECT_EQ(word_of(333, VM1), 0u);
    // 2000 entries (more than ports) with their length: applied.
    std::vector<uint32_t> many = {1, 2000};
    many.resize(2 + 2000, VM2);
    EXPECT_EQ(ports(325, many), 0u);
    call(336, VM2, &t);
    EXPECT_EQ(t, 1u);

    // Option-82 strings: 80 characters keep 79; state 2 clears like 0; the
    // getter fills bytes 4 to 83.
    std::vector<uint8_t> rec(88 + 4);
    const uint32_t one = 1, count = 1, ltl = VM1;
    memcpy(rec.data(), &one, 4);
    memset(rec.data() + 4, 'a', 80);
    memcpy(rec.data() + 84, &count, 4);
    memcpy(rec.data() + 88, &ltl, 4);
    ASSERT_EQ(call(528, 0, rec.data(), (uint32_t)rec.size()), 0u);
    uint8_t out[84];
    memset(out, 0xee, sizeof out);
    ASSERT_EQ(call(540, VM1, out), 0u);
    EXPECT_EQ(out[0], 0xeeu);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 4)), std::string(79, 'a'));
    const uint32_t two = 2;
    memcpy(rec.data(), &two, 4);
    ASSERT_EQ(call(528, 0, rec.data(), (uint32_t)rec.size()), 0u);
    ASSERT_EQ(call(540, VM1, out), 0u);
    EXPECT_EQ(out[4], 0u);
    EXPECT_EQ(call(540, VM1, nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
    EXPECT_EQ(call(540, 1047, out), (uint32_t)QK_DPA_STATUS_FAIL);
    EXPECT_EQ(call(540, 1048, out), 0u);

    // The relay VLAN: a new one gets stage 8 and the one it replaces keeps
    // it; the clear takes it from the VLAN held, other bits untouched.
    qk_bd *b10 = qk_bd_get_valid_ptr(bd), *b20 = qk_bd_get_valid_ptr(domain_of(20));
    ASSERT_TRUE(b10 && b20);
    const uint64_t bit = 1ull << QK_STAGE_INGRESS_DHCP, other = 1ull << 40;
    __atomic_fetch_or(&b20->stage_mask, other, __ATOMIC_RELAXED);
    qk_dhcps_relay_agent_cfg_t relay{};
    relay.vlan = VLAN;
    ASSERT_EQ(call(518, 0, &relay), 0u);
    relay.vlan = 20;
    ASSERT_EQ(call(518, 0, &relay), 0u);
    EXPECT_TRUE(b10->stage_mask & bit);
    EXPECT_TRUE(b20->stage_mask & bit);
    relay.op = 1;
    ASSERT_EQ(call(518, 0, &relay), 0u);
    EXPECT_FALSE(b20->stage_mask & bit);
    EXPECT_TRUE(b20->stage_mask & other);
    EXPECT_TRUE(b10->stage_mask & bit);
    __atomic_fetch_and(&b20->stage_mask, ~other, __ATOMIC_RELAXED);
    // The feature's removal takes VLAN 10's as well.
    EXPECT_EQ(call(474, 0), 0u);
    EXPECT_FALSE(b10->stage_mask & bit);
}
