// The ACL stages on contexts of parsed frames: forward references by name,
// the protocol classes' skips and exemptions, two ACLs on one port, the six
// result records, the list stage's crediting, and the install's references.
#include <memory>

#include "acl_fixture.h"
#include "card/qk_card.h"
#include "pipeline/qk_hdr.h"
#include "tunnel/qk_stun_glue.h"

namespace {

// Rules on the IPv4 destination (code 1) or the MAC EtherType (code 4):
// rule 0 permits lo..hi, rule 1 denies the rest of 0..0xffffffff.
trie_spec permit_range(uint16_t dim, uint32_t lo, uint32_t hi)
{
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {dim};
    t.rules = {{100, 1, {{lo, hi}}}, {101, 2, {{0, 0xffffffff}}}};
    return t;
}
std::vector<node_spec> leaf2()
{
    return {{1, true, {0, 1}, {}, {{0, 0xffffffff, 1}}, {}}};
}
// Permits only lo..hi (no match elsewhere).
trie_spec only(uint16_t dim, uint32_t lo, uint32_t hi)
{
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {dim};
    t.rules = {{200, 1, {{lo, hi}}}};
    return t;
}
std::vector<node_spec> leaf1()
{
    return {{1, true, {0}, {}, {{0, 0xffffffff, 1}}, {}}};
}

struct ctx_del {
    void operator()(qk_packet_context *c) const { free(c); }
};
using ctx_ptr = std::unique_ptr<qk_packet_context, ctx_del>;

// A context whose headers are all parsed (no frame behind it).
ctx_ptr frame(uint32_t src, uint8_t rx, uint16_t ethertype)
{
    auto *c = static_cast<qk_packet_context *>(calloc(1, sizeof(qk_packet_context)));
    c->src_ltl = src;
    c->rx_type = rx;
    c->ethertype = ethertype;
    c->encap_type = QK_ENCAP_ETHII;
    c->parsed_mask = 0xffffffff;
    c->list_count = 1;
    c->ip_proto = 255;
    return ctx_ptr(c);
}
ctx_ptr ipv4(uint32_t src, uint32_t da, uint8_t proto = 6, uint16_t dport = 80)
{
    ctx_ptr c = frame(src, QK_RX_IPV4, QK_ETH_P_IP);
    c->ip_da = da;
    c->ip_proto = proto;
    c->l4_type = proto == 6 || proto == 17 ? QK_L4_TCPUDP : proto == 1 ? QK_L4_ICMP : QK_L4_NONE;
    c->l4_dport = dport;
    return c;
}

uint32_t in(qk_packet_context *c)
{
    return qk_port_ingress_acl(c);
}

TEST_F(AclOps, a_name_before_its_acl_drops_the_family_until_the_commit_and_again_after_a_delete)
{
    uint32_t p = vm[0];
    ASSERT_EQ(qk_dp_add_acl("fwd", 1, p, 0), 0u);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(p);
    EXPECT_TRUE(e->stage_mask & (1ull << 9));
    EXPECT_EQ(e->parse_flags & 7, 7u);
    // IPv4 dropped, other families pass.
    EXPECT_EQ(in(ipv4(p, 0x0a000001).get()), 1u);
    EXPECT_EQ(in(frame(p, QK_RX_ARP, QK_ETH_P_ARP).get()), 0u);
    // The commit attaches it: 10.0.0.0/24 passes, the rest is denied.
    ASSERT_EQ(install("fwd", 30, QK_ACL_PROTO_IPV4, permit_range(1, 0x0a000000, 0x0a0000ff), leaf2()), 0u);
    EXPECT_EQ(qk_acl_fwref_flags[0][p], 0u);
    EXPECT_EQ(qk_acls[30]->ref_cnt, 1u);
    EXPECT_EQ(in(ipv4(p, 0x0a000001).get()), 0u);
    EXPECT_EQ(in(ipv4(p, 0x0a000101).get()), 1u);
    // The delete leaves the port in forward reference; a commit again
    // attaches the new ACL.
    std::vector<uint8_t> name(65, 0);
    memcpy(name.data(), "fwd", 3);
    ASSERT_EQ(op_len(87, 0, name), 0u);
    EXPECT_EQ(qk_acls[30], nullptr);
    EXPECT_EQ(in(ipv4(p, 0x0a000001).get()), 1u);
    ASSERT_EQ(install("fwd", 31, QK_ACL_PROTO_IPV4, permit_range(1, 0x0a000100, 0x0a0001ff), leaf2()), 0u);
    EXPECT_EQ(in(ipv4(p, 0x0a000001).get()), 1u);
    EXPECT_EQ(in(ipv4(p, 0x0a000101).get()), 0u);
    // Detaching the name clears the stage and lets everything through.
    ASSERT_EQ(qk_dp_delete_acl("fwd", 1, p, 0), 0u);
    EXPECT_FALSE(e->stage_mask & (1ull << 9));
    EXPECT_EQ(in(ipv4(p, 0x0a000001).get()), 0u);
}

TEST_F(AclOps, each_class_decides_its_own_frames_and_the_exemptions_hold)
{
    uint32_t p = vm[0];
    // A MAC ACL permitting EtherType 0x0806 only, an IPv4 ACL denying all
    // but 10.0.0.1.
    ASSERT_EQ(install("mac", 40, QK_ACL_PROTO_MAC, only(4, 0x0806, 0x0806), leaf1()), 0u);
    ASSERT_EQ(install("v4", 41, QK_ACL_PROTO_IPV4, only(1, 0x0a000001, 0x0a000001), leaf1()), 0u);
    ASSERT_EQ(qk_dp_add_acl("mac", 1, p, 2), 0u);
    ASSERT_EQ(qk_dp_add_acl("v4", 1, p, 0), 0u);
    // IPv4 skips the MAC ACL; ARP passes it; IPv6 does not.
    EXPECT_EQ(in(ipv4(p, 0x0a000001).get()), 0u);
    EXPECT_EQ(in(ipv4(p, 0x0a000002).get()), 1u);
    EXPECT_EQ(in(frame(p, QK_RX_ARP, QK_ETH_P_ARP).get()), 0u);
    EXPECT_EQ(in(frame(p, QK_RX_IPV6, QK_ETH_P_IPV6).get()), 1u);
    // A non-initial fragment skips the IPv4 ACL.
    ctx_ptr frag = ipv4(p, 0x0a000002);
    frag->ip_frag = 1;
    EXPECT_EQ(in(frag.get()), 0u);
    // UDP to 4785 or the vendor's SNAP from a VM is decided as any frame;
    // from the uplink it is the control traffic that passes.
    EXPECT_EQ(in(ipv4(p, 0x0a000002, 17, 4785).get()), 1u);
    ASSERT_EQ(qk_dp_add_acl("v4", 1, 18, 0) == 0 || qk_get_ltl_port_entry_valid(18) == nullptr, true);
    if (qk_get_ltl_port_entry_valid(18)) {
        EXPECT_EQ(in(ipv4(18, 0x0a000002, 17, 4785).get()), 0u);
    }
    ctx_ptr snap = frame(p, QK_RX_OTHER, 0x0120);
    snap->encap_type = QK_ENCAP_SNAP_OWN;
    EXPECT_EQ(in(snap.get()), 1u);
    ASSERT_EQ(qk_dp_delete_acl("mac", 1, p, 2), 0u);
    ASSERT_EQ(qk_dp_delete_acl("v4", 1, p, 0), 0u);
}

TEST_F(AclOps, ipv6_neighbour_discovery_passes_a_no_match_and_both_classes_must_permit)
{
    uint32_t p = vm[1];
    // IPv6 ACL on the next header (code 9): permits 17 only. MAC ACL:
    // permits EtherType 0x86dd.
    ASSERT_EQ(install("v6", 42, QK_ACL_PROTO_IPV6, only(9, 17, 17), leaf1()), 0u);
    ASSERT_EQ(install("m6", 43, QK_ACL_PROTO_MAC, only(4, 0x86dd, 0x86dd), leaf1()), 0u);
    ASSERT_EQ(qk_dp_add_acl("v6", 1, p, 1), 0u);
    uint8_t raw[8] = {};
    auto v6 = [&](uint8_t nh, uint8_t icmp) {
        ctx_ptr c = frame(p, QK_RX_IPV6, QK_ETH_P_IPV6);
        c->ip_proto = nh;
        c->l4_type = nh == 58 ? QK_L4_ICMPV6 : nh == 17 ? QK_L4_TCPUDP : QK_L4_NONE;
        c->icmp_type = icmp;
        c->h.raw = raw;
        return c;
    };
    EXPECT_EQ(in(v6(17, 0).get()), 0u);
    EXPECT_EQ(in(v6(6, 0).get()), 1u);
    for (uint8_t t : {133, 134, 135, 136})
        EXPECT_EQ(in(v6(58, t).get()), 0u) << (int)t;
    EXPECT_EQ(in(v6(58, 128).get()), 1u);
    // With the MAC ACL too: both permit, or the frame is dropped.
    ASSERT_EQ(qk_dp_add_acl("m6", 1, p, 2), 0u);
    EXPECT_EQ(in(v6(17, 0).get()), 0u);
    ASSERT_EQ(qk_dp_delete_acl("m6", 1, p, 2), 0u);
    ASSERT_EQ(install("m6x", 44, QK_ACL_PROTO_MAC, only(4, 0x0800, 0x0800), leaf1()), 0u);
    ASSERT_EQ(qk_dp_add_acl("m6x", 1, p, 2), 0u);
    EXPECT_EQ(in(v6(17, 0).get()), 1u);
}

uint32_t l3_tunnel(void)
{
    return QK_CARD_TUNNEL_MODE_L3;
}

// On the L3 tunnel, the L3 control port's native VLAN lets ICMP through the
// IPv4 ACLs (also for the QoS match) and ARP through the MAC ACLs (only on
// the port path).
TEST_F(AclOps, the_l3_control_ports_ping_and_arp_on_its_native_vlan_pass)
{
    uint32_t p = vm[0];
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(p);
    auto saved_hook = stun_hooks.get_tunnel_mode;
    uint32_t saved_registered = stun_hooks_registered, saved_ltl = qk_ltl_l3_ctrl;
    uint16_t saved_native = e->native_vlan;
    stun_hooks.get_tunnel_mode = l3_tunnel;
    stun_hooks_registered = 1;
    qk_ltl_l3_ctrl = p;
    e->native_vlan = 77;
    // Both deny everything but 10.0.0.1 and EtherType 0x0800.
    ASSERT_EQ(install("l3v4", 45, QK_ACL_PROTO_IPV4, only(1, 0x0a000001, 0x0a000001), leaf1()), 0u);
    ASSERT_EQ(install("l3m", 46, QK_ACL_PROTO_MAC, only(4, 0x0800, 0x0800), leaf1()), 0u);
    ASSERT_EQ(qk_dp_add_acl("l3v4", 1, p, 0), 0u);
    ASSERT_EQ(qk_dp_add_acl("l3m", 1, p, 2), 0u);
    struct {
        uint16_t vlan;
        uint8_t proto;
        uint32_t verdict;
    } pings[] = {{77, 1, 0}, {78, 1, 1}, {77, 6, 1}};
    for (const auto &c : pings) {
        ctx_ptr f = ipv4(p, 0x0a000002, c.proto);
        f->vlan = c.vlan;
        EXPECT_EQ(in(f.get()), c.verdict) << c.vlan << " " << (int)c.proto;
        // The permitted address matches a rule unless the ping is exempt.
        ctx_ptr q = ipv4(p, 0x0a000001, c.proto);
        q->vlan = c.vlan;
        EXPECT_EQ(qk_dp_acl_qos_match(q.get(), 45), c.verdict) << c.vlan << " " << (int)c.proto;
    }
    ctx_ptr arp = frame(p, QK_RX_ARP, QK_ETH_P_ARP);
    arp->vlan = 77;
    EXPECT_EQ(in(arp.get()), 0u);
    ASSERT_EQ(install("l3a", 47, QK_ACL_PROTO_MAC, only(4, 0x0806, 0x0806), leaf1()), 0u);
    EXPECT_EQ(qk_dp_acl_qos_match(arp.get(), 47), 1u) << "the QoS match has no ARP exemption";
    arp->vlan = 78;
    EXPECT_EQ(in(arp.get()), 1u);
    ASSERT_EQ(qk_dp_delete_acl("l3v4", 1, p, 0), 0u);
    ASSERT_EQ(qk_dp_delete_acl("l3m", 1, p, 2), 0u);
    stun_hooks.get_tunnel_mode = saved_hook;
    stun_hooks_registered = saved_registered;
    qk_ltl_l3_ctrl = saved_ltl;
    e->native_vlan = saved_native;
}

TEST_F(AclOps, the_list_stage_credits_once_per_context_and_no_seventh_record_is_written)
{
    uint32_t p = vm[0];
    // Seven ACLs of one class on one port, each permitting everything.
    for (uint32_t i = 0; i < 7; i++) {
        ASSERT_EQ(install("seven" + std::to_string(i), 50 + i, QK_ACL_PROTO_IPV4, only(1, 0, 0xffffffff), leaf1()),
                  0u);
        ASSERT_EQ(qk_acl_apply_to_port(50 + i, 1, p), 0u);
    }
    ctx_ptr c = ipv4(p, 0x0a000001);
    EXPECT_EQ(in(c.get()), 0u);
    EXPECT_EQ(c->acl_count, 6u);
    EXPECT_TRUE(c->list_stage_mask & (1ull << 9));
    // The list stage credits the six with the context's three frames.
    c->list_count = 3;
    EXPECT_EQ(qk_port_ingress_acl_list(c.get()), 0u);
    for (uint32_t i = 0; i < 7; i++) {
        qk_acl_stat_ent_t *e = stats_table[qk_acls[50 + i]->stat_id];
        EXPECT_EQ(e->permit, i < 6 ? 3u : 0u) << i;
        EXPECT_EQ(e->counters[0], i < 6 ? 3u : 0u) << i;
    }
    // A copy made by the egress or flood stage is not credited again.
    c->flags |= QK_PKT_FLAG_REPLICA;
    EXPECT_EQ(qk_port_ingress_acl_list(c.get()), 0u);
    EXPECT_EQ(stats_table[qk_acls[50]->stat_id]->permit, 3u);
    // A replacement between stage and list stage drops the credit.
    c->flags = 0;
    qk_acls[50]->version++;
    uint32_t before = qk_acl_pp_failure_stats[2];
    EXPECT_EQ(qk_port_ingress_acl_list(c.get()), 0u);
    EXPECT_EQ(qk_acl_pp_failure_stats[2], before + 1);
    EXPECT_EQ(stats_table[qk_acls[50]->stat_id]->permit, 3u);
}

TEST_F(AclOps, a_failed_install_gives_its_reference_back)
{
    ASSERT_EQ(install("ref", 60, QK_ACL_PROTO_IPV4, only(1, 0, 1), leaf1()), 0u);
    // An LTL without a port; a table beyond the four.
    uint32_t none = 60;
    while (qk_get_ltl_port_entry_valid(none))
        none++;
    EXPECT_EQ(qk_acl_apply_to_port(60, 1, none), 1u);
    EXPECT_EQ(qk_acls[60]->ref_cnt, 0u);
    qk_acl_pinst_t pi = {};
    pi.acl_id = 60;
    pi.direction = 1;
    auto *pacl = static_cast<qk_pacl_t *>(qk_acl_heap_zalloc(sizeof(qk_pacl_t), "test", 0));
    EXPECT_EQ(qk_port_install_pacl(4, vm[0], &pi, pacl), 1u);
    EXPECT_EQ(qk_acls[60]->ref_cnt, 0u);
    // An installed binding holds one; its removal gives it back.
    ASSERT_EQ(qk_acl_apply_to_port(60, 1, vm[0]), 0u);
    EXPECT_EQ(qk_acls[60]->ref_cnt, 1u);
    EXPECT_EQ(qk_acl_apply_to_port(60, 1, vm[0]), 0u);
    EXPECT_EQ(qk_acls[60]->ref_cnt, 1u);
    ASSERT_EQ(qk_acl_remove_from_port(60, 1, vm[0]), 0u);
    EXPECT_EQ(qk_acls[60]->ref_cnt, 0u);
    // Policy instances of direction 0 or 3 are refused.
    uint32_t ses = open_session();
    for (uint8_t d : {0, 3}) {
        pi.ltl = vm[0];
        pi.direction = d;
        EXPECT_EQ(op_buf(89, ses, &pi), 2u) << (int)d;
    }
    pi.direction = 1;
    EXPECT_EQ(op_buf(89, ses, &pi), 0u);
    EXPECT_EQ(op_key(111, ses), 0u);
}

}  // namespace
