// The configuration resolvers and the endpoint-group resolution over the
// controller's objects in the store.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>

#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "bitset.h"
#include "opflexm_env.h"

namespace {

using namespace redizavu;
using ofm::URI;

using OfConfigResolve = OfmStore;

// Holds one output record per resolver plus their return codes, with everything starting at zero.
// A field that is nonzero after a call was therefore written by a resolver. rc follows the call
// order in resolve_all: STP, platform, L2, DFW, LACP.
struct all_records {
    qk_opflexm_bpdu_cfg stp = {};
    qk_qwpa_domain_def_t dom = {};
    // L2 and LACP fill the same record type. The tests tell them apart by kind, which is 0 after
    // the L2 resolver and 1 after the LACP one.
    qk_opflexm_uplink_cfg l2 = {}, lacp = {};
    uint8_t dfw = 0;
    int rc[5] = {};
};

// Builds a fresh record on each call, so nothing from an earlier resolve can hide a field that a
// resolver left alone.
all_records resolve_all(offramework_p fw, const char *domain = "prod")
{
    all_records r;
    r.rc[0] = ofstpconfig_resolve(fw, domain, &r.stp);
    r.rc[1] = ofplatformconfig_resolve(fw, domain, &r.dom);
    r.rc[2] = ofl2config_resolve(fw, domain, &r.l2);
    r.rc[3] = ofdfwconfig_resolve(fw, domain, &r.dfw);
    r.rc[4] = oflacpconfig_resolve(fw, domain, &r.lacp);
    return r;
}

// Looks at the records only. The return codes in rc are not part of the answer, so tests compare
// them separately.
bool zero(const all_records &r)
{
    return !r.stp.present && !r.stp.bpdu && !r.stp.bpdu_filter && !r.dom.switching_mode && !r.dom.encap_type &&
           !r.dom.ns_gipo && !r.l2.mtu && !r.l2.kind && !r.lacp.pc_mode && !r.lacp.kind && !r.dfw;
}

// No PlatformConfig, a PlatformConfig without children, children without
// their properties: every resolver answers 0 and leaves its record zero.
TEST_F(OfConfigResolve, WhatIsNotConfiguredLeavesTheRecordsZero)
{
    all_records r = resolve_all(fw);
    // Comparing all five codes as vectors makes a failure print the whole set, and the position in
    // it names the resolver.
    EXPECT_EQ(std::vector<int>(r.rc, r.rc + 5), std::vector<int>(5, 0));
    EXPECT_TRUE(zero(r));
    // The URI is built from class and name alone, so it can be made before the object exists.
    // add_child below needs it to name the parent.
    URI pc = ofm::policy_uri("PlatformConfig", "prod");
    policy([&] { add(PLATFORM_CONFIG, "PlatformConfig", "prod"); });
    r = resolve_all(fw);
    EXPECT_EQ(std::vector<int>(r.rc, r.rc + 5), std::vector<int>(5, 0));
    EXPECT_TRUE(zero(r));
    policy([&] {
        add_child(PLATFORM_CONFIG, pc, STP_CONFIG, "StpConfig");
        add_child(PLATFORM_CONFIG, pc, L2_CONFIG, "L2Config");
        add_child(PLATFORM_CONFIG, pc, DFW_CONFIG, "DfwConfig");
        // Among these four children this is the one that gets a property, and it has to leave
        // pc_mode and kind at zero like the others.
        add_child(PLATFORM_CONFIG, pc, LACP_CONFIG, "LacpConfig")->setUInt64(prop(LACP_CONFIG, LACP_MIN_LINKS), 2);
    });
    r = resolve_all(fw);
    EXPECT_EQ(std::vector<int>(r.rc, r.rc + 5), std::vector<int>(5, 0));
    EXPECT_TRUE(zero(r)) << "minLinks has no effect";
    // Another domain's configuration is not this one's.
    policy([&] {
        // The mode is stored under "test" while resolve_all still asks for "prod", whose own
        // PlatformConfig has no mode.
        add(PLATFORM_CONFIG, "PlatformConfig", "test")->setUInt64(prop(PLATFORM_CONFIG, PLATFORM_MODE), SW_HAIRPIN);
    });
    r = resolve_all(fw);
    EXPECT_TRUE(zero(r));
}

// Each resolver's properties into its record: STP filter only, platform
// intra_bd with vxlan and a group, L2 state as the MTU, DFW on, LACP mac-pin.
TEST_F(OfConfigResolve, EachResolverFillsItsRecordFromItsObject)
{
    URI pc = ofm::policy_uri("PlatformConfig", "prod");
    policy([&] {
        auto p = add(PLATFORM_CONFIG, "PlatformConfig", "prod");
        // intra_bd resolves to 0, which is also the starting value. The bad-group test below uses
        // intra_epg, which resolves to 1.
        p->setUInt64(prop(PLATFORM_CONFIG, PLATFORM_MODE), SW_INTRA_BD);
        p->setUInt64(prop(PLATFORM_CONFIG, PLATFORM_ENCAP_TYPE), ENCAP_VXLAN);
        p->setString(prop(PLATFORM_CONFIG, PLATFORM_MCAST_IP), "239.1.2.3");
        add_child(PLATFORM_CONFIG, pc, STP_CONFIG, "StpConfig")->setUInt64(prop(STP_CONFIG, STP_BPDU_FILTER), ADMIN_ON);
        add_child(PLATFORM_CONFIG, pc, L2_CONFIG, "L2Config")->setUInt64(prop(L2_CONFIG, L2_STATE), 9000);
        add_child(PLATFORM_CONFIG, pc, DFW_CONFIG, "DfwConfig")->setUInt64(prop(DFW_CONFIG, DFW_STATE), ADMIN_ON);
        auto l = add_child(PLATFORM_CONFIG, pc, LACP_CONFIG, "LacpConfig");
        l->setUInt64(prop(LACP_CONFIG, LACP_MODE), LACP_MAC_PIN);
        // Neither maximum links nor control bits may disturb the fields checked below: pc_mode
        // comes from the mode, and mtu stays 0.
        l->setUInt64(prop(LACP_CONFIG, LACP_MAX_LINKS), 8);
        l->setUInt64(prop(LACP_CONFIG, LACP_CONTROL_BITS), 7);
    });
    all_records r = resolve_all(fw);
    EXPECT_EQ(std::vector<int>(r.rc, r.rc + 5), std::vector<int>(5, 0));
    EXPECT_EQ(r.stp.bpdu, 0);
    EXPECT_EQ(r.stp.bpdu_filter, 1);
    // present is 1 with the filter alone here and with the guard alone further down, so either
    // property is enough to set it.
    EXPECT_EQ(r.stp.present, 1);
    EXPECT_EQ(r.dom.switching_mode, 0) << "intra_bd";
    EXPECT_EQ(r.dom.encap_type, 2);
    // EXPECT_EQ takes its arguments by reference, so the field is copied to an ordinary uint32_t
    // first.
    uint32_t gipo = r.dom.ns_gipo;
    // inet_addr answers in network byte order, so the record keeps the group that way: in memory
    // the bytes read 239, 1, 2, 3.
    EXPECT_EQ(gipo, inet_addr("239.1.2.3"));
    // The L2 state is not treated as a switch here: its number passes through unchanged and
    // becomes the MTU.
    EXPECT_EQ(r.l2.mtu, 9000u);
    EXPECT_EQ(r.l2.kind, 0u);
    EXPECT_EQ(r.dfw, 1);
    EXPECT_EQ(r.lacp.pc_mode, 3u);
    EXPECT_EQ(r.lacp.kind, 1u);
    EXPECT_EQ(r.lacp.mtu, 0u);
    // Guard alone; hairpin.
    policy([&] {
        auto s = add_child(PLATFORM_CONFIG, pc, STP_CONFIG, "StpConfig");
        // The filter was switched on earlier in this test, so it has to be removed before the
        // guard can be seen alone. unset is told the property's type and cardinality, because the
        // store needs both to find the value.
        s->unset(prop(STP_CONFIG, STP_BPDU_FILTER), opflex::modb::PropertyInfo::ENUM8,
                 opflex::modb::PropertyInfo::SCALAR);
        s->setUInt64(prop(STP_CONFIG, STP_BPDU_GUARD), ADMIN_ON);
    });
    // A new record is used because r.stp still holds bpdu_filter 1 from the first resolve.
    qk_opflexm_bpdu_cfg stp = {};
    EXPECT_EQ(ofstpconfig_resolve(fw, "prod", &stp), 0);
    EXPECT_EQ(stp.bpdu, 1);
    EXPECT_EQ(stp.bpdu_filter, 0);
    EXPECT_EQ(stp.present, 1);
}

// A group that is no IPv4 address: 1 after mode and encapsulation were
// written; null arguments: 12 from every resolver.
TEST_F(OfConfigResolve, ABadGroupFailsThePlatformAfterItsBytesAndNullArgumentsAreRefused)
{
    policy([&] {
        auto p = add(PLATFORM_CONFIG, "PlatformConfig", "prod");
        p->setUInt64(prop(PLATFORM_CONFIG, PLATFORM_MODE), SW_INTRA_EPG);
        p->setUInt64(prop(PLATFORM_CONFIG, PLATFORM_ENCAP_TYPE), ENCAP_VLAN);
        // The last octet, 300, is above 255, so inet_pton cannot parse the text and returns 0.
        // That is the "error 0" expected in the log below.
        p->setString(prop(PLATFORM_CONFIG, PLATFORM_MCAST_IP), "239.1.1.300");
    });
    qk_qwpa_domain_def_t d = {};
    EXPECT_EQ(ofplatformconfig_resolve(fw, "prod", &d), 1);
    // Mode and encapsulation keep their new values although the call failed, so a caller that gets
    // 1 holds a partly filled record.
    EXPECT_EQ(d.switching_mode, 1);
    EXPECT_EQ(d.encap_type, 1);
    uint32_t gipo = d.ns_gipo;
    EXPECT_EQ(gipo, 0u);
    EXPECT_EQ(ofm::logged("ofplatformconfig_resolve:"), 1u);
    EXPECT_EQ(ofm::logged("inet_pton for mcastgroupip resulted in error 0"), 1u);
    // Supplies valid destinations for the calls with a null framework. Each call below has exactly
    // one null argument, so both checks of each resolver are exercised on their own.
    all_records r;
    EXPECT_EQ(ofstpconfig_resolve(nullptr, "prod", &r.stp), 12);
    EXPECT_EQ(ofstpconfig_resolve(fw, "prod", nullptr), 12);
    EXPECT_EQ(ofplatformconfig_resolve(nullptr, "prod", &r.dom), 12);
    EXPECT_EQ(ofplatformconfig_resolve(fw, "prod", nullptr), 12);
    EXPECT_EQ(ofl2config_resolve(nullptr, "prod", &r.l2), 12);
    EXPECT_EQ(ofl2config_resolve(fw, "prod", nullptr), 12);
    EXPECT_EQ(ofdfwconfig_resolve(nullptr, "prod", &r.dfw), 12);
    EXPECT_EQ(ofdfwconfig_resolve(fw, "prod", nullptr), 12);
    EXPECT_EQ(oflacpconfig_resolve(nullptr, "prod", &r.lacp), 12);
    EXPECT_EQ(oflacpconfig_resolve(fw, "prod", nullptr), 12);
}

// ---- endpoint-group resolution --------------------------------------------------------

class OfEpgResolve : public OfmStore {
protected:
    // The resolver marks changed fields here. The helpers below view it as a bitset through a
    // cast, which relies on both types having the same layout.
    qk_qwpa_cfg_bm bm = {};
    // Both input and output: the resolver reads the DN, the encapsulation type and the values
    // already held, then updates the fields that the policy supplies. GoogleTest creates a new
    // fixture for each test, so it starts at zero.
    qk_opflex_epp_spec spec = {};
    void SetUp() override
    {
        OfmStore::SetUp();
        // The size has to be set before any bit is set or counted. Tests that reuse the bitmap
        // clear bm.bits alone, so that this value survives.
        bm.size = QK_QWPA_CFG_BM_SZ;
        spec.cfg_bm = &bm;
    }
    void dn(const std::string &group)
    {
        // The resolver finds the group by its URI text, for example
        // "/PolicyUniverse/GbpEpGroup/web/", and not by the bare name. snprintf bounds the copy
        // and terminates it.
        snprintf(spec.eppdn, sizeof spec.eppdn, "%s", ofm::policy_uri("GbpEpGroup", group).toString().c_str());
    }
    bool bit(int n) { return bitset_is_bit_set(reinterpret_cast<bitset *>(&bm), n) != 0; }
    // Counting all bits lets a test show that no field was marked beyond those it checks by
    // number.
    int bits() { return bitset_bitcount(reinterpret_cast<bitset *>(&bm)); }
    // A group with an encapsulation id (and group address) whose network
    // is the first of a chain of (class, name) networks.
    void group(const std::string &name, uint64_t encap, const char *mcast,
               const std::vector<std::pair<uint64_t, std::string>> &chain)
    {
        policy([&] {
            URI g = ofm::policy_uri("GbpEpGroup", name);
            add(GBP_EP_GROUP, "GbpEpGroup", name);
            auto inst = add_child(GBP_EP_GROUP, g, GBPE_INST_CONTEXT, "GbpeInstContext");
            // The encapsulation id sits on the group's GbpeInstContext child, so a group without
            // that child has none to offer.
            inst->setUInt64(prop(GBPE_INST_CONTEXT, INST_ENCAP_ID), encap);
            // A null address leaves the property unset, which differs from setting text that does
            // not parse.
            if (mcast)
                inst->setString(prop(GBPE_INST_CONTEXT, INST_MCAST_IP), mcast);
            // Only chain[0] is linked here. Later hops are made by the next argument of
            // flood_domain and bridge_domain, and an empty chain makes a group without a network.
            if (!chain.empty())
                link(GBP_EP_GROUP, g, GBP_EP_GROUP_TO_NETWORK_RSRC, "GbpEpGroupToNetworkRSrc", chain[0].first,
                     net_uri(chain[0]));
        });
    }
    static URI net_uri(const std::pair<uint64_t, std::string> &n)
    {
        // A reference needs both the numeric class and a URI containing the class name, and this
        // keeps the two in step. Any class other than the first three gets the routing domain's
        // name.
        const char *cls = n.first == GBP_FLOOD_DOMAIN    ? "GbpFloodDomain"
                          : n.first == GBP_BRIDGE_DOMAIN ? "GbpBridgeDomain"
                          : n.first == GBP_SUBNETS       ? "GbpSubnets"
                                                         : "GbpRoutingDomain";
        return ofm::policy_uri(cls, n.second);
    }
    void flood_domain(const std::string &name, uint64_t arp, uint64_t unk, const std::pair<uint64_t, std::string> *next)
    {
        policy([&] {
            URI u = net_uri({GBP_FLOOD_DOMAIN, name});
            auto fd = add(GBP_FLOOD_DOMAIN, "GbpFloodDomain", name);
            fd->setUInt64(prop(GBP_FLOOD_DOMAIN, FD_ARP_MODE), arp);
            fd->setUInt64(prop(GBP_FLOOD_DOMAIN, FD_UNKNOWN_FLOOD_MODE), unk);
            // The reference stores just a class and a URI, so the target may be created later. The
            // cycle test depends on this. A null next ends the chain here.
            if (next)
                link(GBP_FLOOD_DOMAIN, u, GBP_FLOOD_DOMAIN_TO_NETWORK_RSRC, "GbpFloodDomainToNetworkRSrc", next->first,
                     net_uri(*next));
        });
    }
    void bridge_domain(const std::string &name, uint64_t encap, const std::pair<uint64_t, std::string> *next)
    {
        policy([&] {
            URI u = net_uri({GBP_BRIDGE_DOMAIN, name});
            add(GBP_BRIDGE_DOMAIN, "GbpBridgeDomain", name);
            // The same child class as under a group, but here its id becomes the segment,
            // l2fd_seg_id, and not encap_value.
            add_child(GBP_BRIDGE_DOMAIN, u, GBPE_INST_CONTEXT, "GbpeInstContext")
                ->setUInt64(prop(GBPE_INST_CONTEXT, INST_ENCAP_ID), encap);
            if (next)
                link(GBP_BRIDGE_DOMAIN, u, GBP_BRIDGE_DOMAIN_TO_NETWORK_RSRC, "GbpBridgeDomainToNetworkRSrc",
                     next->first, net_uri(*next));
        });
    }
};

// A DN naming no object, a group without context or network: 0, nothing
// touched.
TEST_F(OfEpgResolve, AMissingOrBareGroupAnswersZeroAndSetsNothing)
{
    dn("nowhere");
    // Type 0 would set nothing even for a complete group. Type 2 makes sure that the empty result
    // comes from the missing object.
    spec.encap_type = 2;
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    EXPECT_EQ(bits(), 0);
    policy([&] { add(GBP_EP_GROUP, "GbpEpGroup", "bare"); });
    dn("bare");
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    EXPECT_EQ(bits(), 0);
    // The URI is taken from a bridge domain, so a group that reaches none leaves it empty.
    EXPECT_EQ(spec.epg_uri[0], '\0');
    EXPECT_EQ(ofepgroup_resolve(nullptr, &spec), 12);
    EXPECT_EQ(ofepgroup_resolve(fw, nullptr), 12);
}

// The encapsulation by the spec's type: VXLAN takes the 32-bit id once
// (a second call sets nothing new), VLAN its low 16 bits, type 0 nothing.
TEST_F(OfEpgResolve, TheGroupsEncapsulationIdFollowsTheSpecsType)
{
    // held is the encapsulation the spec has before the call, and value is what it must have
    // afterwards. bit67 tells whether the call counts as a change. For VLAN, 70000 keeps its low
    // 16 bits: 70000 - 65536 = 4464.
    struct row {
        uint8_t type;
        uint64_t encap;
        uint32_t held;
        bool bit67;
        uint32_t value;
    } rows[] = {
        {2, 8000, 0, true, 8000},       {2, 8000, 8000, false, 8000}, {1, 100, 0, true, 100},
        {1, 70000, 0, true, 4464},      {1, 100, 100, false, 100},
        {0, 8000, 0, false, 0},         {3, 8000, 0, false, 0},
    };
    // The group is made once with id 0, and each row then writes its own id into the same context
    // child.
    group("g", 0, nullptr, {});
    for (const row &r : rows) {
        policy([&] {
            add_child(GBP_EP_GROUP, ofm::policy_uri("GbpEpGroup", "g"), GBPE_INST_CONTEXT, "GbpeInstContext")
                ->setUInt64(prop(GBPE_INST_CONTEXT, INST_ENCAP_ID), r.encap);
        });
        // Bit 67 left over from the previous row would make an unchanged row look changed.
        memset(&bm.bits, 0, sizeof bm.bits);
        dn("g");
        spec.encap_type = r.type;
        spec.encap_value = r.held;
        EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
        EXPECT_EQ(bit(67), r.bit67) << (int)r.type << " " << r.encap << " " << r.held;
        EXPECT_EQ(spec.encap_value, r.value) << (int)r.type << " " << r.encap << " " << r.held;
    }
}

// Group -> flood domain -> bridge domain -> routing domain: ARP and
// unknown-flood modes, segment (item 2) and URI of the bridge domain, the
// group address; a second call sets nothing new.
TEST_F(OfEpgResolve, TheNetworkChainFillsFloodAndBridgeDomainFields)
{
    // Each pair is one hop, given as class and name. Below, the group points to fd, fd to bd and
    // bd to rd.
    std::pair<uint64_t, std::string> rd = {GBP_ROUTING_DOMAIN, "rd"}, bd = {GBP_BRIDGE_DOMAIN, "bd"},
                                     fd = {GBP_FLOOD_DOMAIN, "fd"};
    policy([&] { add(GBP_ROUTING_DOMAIN, "GbpRoutingDomain", "rd"); });
    bridge_domain("bd", 9000, &rd);
    flood_domain("fd", ARP_DROP, UNK_FLOOD_FLOOD, &bd);
    group("web", 8000, "239.1.1.7", {fd});
    dn("web");
    spec.encap_type = 2;
    // 9 is not a result of any mode used here, so the 2 expected below must have been written from
    // ARP_DROP.
    spec.arp_flood = 9;
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    EXPECT_TRUE(bit(67));
    EXPECT_TRUE(bit(2));
    // Just the encapsulation and the segment raise bits. The flood modes, group address and URI
    // are updated in this call without one.
    EXPECT_EQ(bits(), 2);
    EXPECT_EQ(spec.encap_value, 8000u);
    EXPECT_EQ(spec.l2fd_seg_id, 9000u);
    EXPECT_EQ(spec.vxlan_grp_ip, inet_addr("239.1.1.7"));
    EXPECT_EQ(spec.arp_flood, 2);
    EXPECT_EQ(spec.unk_ucast_action, 1);
    // Despite its name, epg_uri receives the URI of the bridge domain and not that of the group.
    EXPECT_STREQ(spec.epg_uri, "/PolicyUniverse/GbpBridgeDomain/bd/");
    // The spec keeps its values and only the marks are cleared, so the second call finds each
    // value equal to the policy's.
    memset(&bm.bits, 0, sizeof bm.bits);
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    EXPECT_EQ(bits(), 0) << "nothing changed";
}

// A bridge domain directly: no flood-domain fields; a flood domain that
// does not exist ends the walk before the bridge domain; a bad group
// address leaves the field.
TEST_F(OfEpgResolve, MissingNetworksEndTheWalk)
{
    // "ghost" is never added to the store, so the group "lost" ends up with a reference to
    // nothing.
    std::pair<uint64_t, std::string> bd = {GBP_BRIDGE_DOMAIN, "bd"}, ghost = {GBP_FLOOD_DOMAIN, "ghost"};
    bridge_domain("bd", 9000, nullptr);
    group("direct", 8000, "not-an-address", {bd});
    dn("direct");
    spec.encap_type = 2;
    // The preset values here and below would be replaced if the walk read a flood domain or
    // accepted the bad address.
    spec.arp_flood = 7;
    spec.unk_ucast_action = 7;
    spec.vxlan_grp_ip = 0x01020304;
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    EXPECT_TRUE(bit(2));
    EXPECT_EQ(spec.arp_flood, 7);
    EXPECT_EQ(spec.unk_ucast_action, 7);
    EXPECT_EQ(spec.vxlan_grp_ip, 0x01020304u);
    group("lost", 8001, nullptr, {ghost});
    // The spec is used again for the second group. Without these resets, bit 2, the URI and
    // segment 9000 from "direct" would still be there, and the checks below would fail.
    memset(&bm.bits, 0, sizeof bm.bits);
    memset(spec.epg_uri, 0, sizeof spec.epg_uri);
    spec.l2fd_seg_id = 0;
    dn("lost");
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    // The group's own id is taken even though its network is missing: 8001 differs from the 8000
    // held since the first call.
    EXPECT_TRUE(bit(67));
    EXPECT_FALSE(bit(2));
    EXPECT_EQ(spec.l2fd_seg_id, 0u);
    EXPECT_EQ(spec.epg_uri[0], '\0');
}

// Two flood domains referring to each other: the walk visits each once and
// ends; a subnets object passes the walk on.
TEST_F(OfEpgResolve, AReferenceCycleEndsTheWalk)
{
    std::pair<uint64_t, std::string> a = {GBP_FLOOD_DOMAIN, "a"}, b = {GBP_FLOOD_DOMAIN, "b"},
                                     sn = {GBP_SUBNETS, "sn"}, bd = {GBP_BRIDGE_DOMAIN, "bd"};
    // This refers to "b" before it exists, and the next call closes the circle back to "a".
    flood_domain("a", ARP_FLOOD, UNK_FLOOD_DROP, &b);
    flood_domain("b", ARP_UNICAST, UNK_FLOOD_FLOOD, &a);
    group("loop", 8000, nullptr, {a});
    dn("loop");
    spec.encap_type = 2;
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    // Each flood domain visited overwrites the modes of the one before, so b's ARP_UNICAST and
    // UNK_FLOOD_FLOOD remain, giving 0 and 1.
    EXPECT_EQ(spec.arp_flood, 0) << "the last flood domain visited (b)";
    EXPECT_EQ(spec.unk_ucast_action, 1);
    bridge_domain("bd", 9001, nullptr);
    policy([&] {
        URI u = net_uri(sn);
        add(GBP_SUBNETS, "GbpSubnets", "sn");
        // Subnets have no fields of their own to contribute here; the object merely leads to "bd",
        // whose segment 9001 is expected at the end.
        link(GBP_SUBNETS, u, GBP_SUBNETS_TO_NETWORK_RSRC, "GbpSubnetsToNetworkRSrc", bd.first, net_uri(bd));
    });
    group("via-subnets", 8002, nullptr, {sn});
    dn("via-subnets");
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    EXPECT_EQ(spec.l2fd_seg_id, 9001u);
}

}  // namespace

namespace {

// Flood-domain modes outside their enumerations leave the fields and are
// logged, one line each.
TEST_F(OfEpgResolve, UnexpectedFloodModesLeaveTheFields)
{
    std::pair<uint64_t, std::string> fd = {GBP_FLOOD_DOMAIN, "odd"};
    // One past ARP_DROP and one past UNK_FLOOD_FLOOD, so that neither number matches a known mode.
    flood_domain("odd", ARP_DROP + 1, UNK_FLOOD_FLOOD + 1, nullptr);
    group("odd", 8000, nullptr, {fd});
    dn("odd");
    spec.encap_type = 2;
    spec.arp_flood = 7;
    spec.unk_ucast_action = 7;
    // An unknown mode is not an error for the caller: the answer stays 0, and the log lines are
    // the sign of it.
    EXPECT_EQ(ofepgroup_resolve(fw, &spec), 0);
    EXPECT_EQ(spec.arp_flood, 7);
    EXPECT_EQ(spec.unk_ucast_action, 7);
    EXPECT_EQ(ofm::logged("unexpected arpmode value fetched from modb"), 1u);
    EXPECT_EQ(ofm::logged("unexpected unknown flood value fetched from modb"), 1u);
}

}  // namespace
