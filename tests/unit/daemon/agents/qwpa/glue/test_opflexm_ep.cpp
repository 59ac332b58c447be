// The endpoint, group and counter writers and the EPP specs built from the
// store, through the glue's flat entries on a framework the glue started
// (its controller refused).
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/qk_opflex_fw.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "bitset.h"
#include "opflex/framework/modb/mo.h"
#include "opflex/framework/modb/mutator.h"
#include "opflex/framework/ofcore/of_framework.h"
#include "opflexm_glue_env.h"

namespace {

using namespace redizavu;
using opflex::modb::URI;
using opflex::modb::mointernal::MO;

const uint8_t MAC1[6] = {0x00, 0x50, 0x56, 0x0a, 0xbc, 0x01};

class OfmWriters : public OfmGlue {
protected:
    qk_opflexm_info info = {};
    void SetUp() override
    {
        OfmGlue::SetUp();
        ASSERT_EQ(qk_opflexm_init(heap), -1) << "everything but the controller";
    }
    boost::shared_ptr<const opflex::modb::mointernal::ObjectInstance> get(uint64_t cls, const std::string &uri)
    {
        return MO::resolveOI(framework(), cls, URI(uri));
    }
    // The controller's mapping "web" to group g (a bridge domain bd with
    // segment 9000, a group encapsulation 8000).
    void controller(bool with_bd = true)
    {
        opflex::modb::Mutator m(framework(), "policyreg");
        URI pu("/PolicyUniverse/");
        URI map = ofm::policy_uri("GbpeEpgMapping", "web"), g = ofm::policy_uri("GbpEpGroup", "g"),
            bd = ofm::policy_uri("GbpBridgeDomain", "bd");
        m.addChild(POLICY_UNIVERSE, pu, child_rel(POLICY_UNIVERSE, GBPE_EPG_MAPPING), GBPE_EPG_MAPPING, map);
        m.addChild(GBPE_EPG_MAPPING, map, child_rel(GBPE_EPG_MAPPING, GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC),
                   GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC, ofm::child_uri(map, "GbpeEpgMappingToDefaultGroupRSrc"))
            ->setReference(prop(GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC, RSRC_TARGET), GBP_EP_GROUP, g);
        m.addChild(POLICY_UNIVERSE, pu, child_rel(POLICY_UNIVERSE, GBP_EP_GROUP), GBP_EP_GROUP, g);
        m.addChild(GBP_EP_GROUP, g, child_rel(GBP_EP_GROUP, GBPE_INST_CONTEXT), GBPE_INST_CONTEXT,
                   ofm::child_uri(g, "GbpeInstContext"))
            ->setUInt64(prop(GBPE_INST_CONTEXT, INST_ENCAP_ID), 8000);
        if (with_bd) {
            m.addChild(GBP_EP_GROUP, g, child_rel(GBP_EP_GROUP, GBP_EP_GROUP_TO_NETWORK_RSRC),
                       GBP_EP_GROUP_TO_NETWORK_RSRC, ofm::child_uri(g, "GbpEpGroupToNetworkRSrc"))
                ->setReference(prop(GBP_EP_GROUP_TO_NETWORK_RSRC, RSRC_TARGET), GBP_BRIDGE_DOMAIN, bd);
            m.addChild(POLICY_UNIVERSE, pu, child_rel(POLICY_UNIVERSE, GBP_BRIDGE_DOMAIN), GBP_BRIDGE_DOMAIN, bd);
            m.addChild(GBP_BRIDGE_DOMAIN, bd, child_rel(GBP_BRIDGE_DOMAIN, GBPE_INST_CONTEXT), GBPE_INST_CONTEXT,
                       ofm::child_uri(bd, "GbpeInstContext"))
                ->setUInt64(prop(GBPE_INST_CONTEXT, INST_ENCAP_ID), 9000);
        }
        m.commit();
    }
};

// A local endpoint published before its mapping exists: the endpoint and
// its mapping context are stored, the link finds no mapping (2, empty DN);
// once the mapping and its default group exist the link is written and
// names the group (2: no profile of it yet).
TEST_F(OfmWriters, ALocalEndpointLinksToItsGroupOnceTheMappingExists)
{
    char dn[QK_OPFLEXM_URI_SIZE] = "stale";
    EXPECT_EQ(qk_opflexm_add_local_ep("vm-1", MAC1, "web", dn, &info), QK_OPFLEXM_EPG_NOT_YET);
    EXPECT_STREQ(dn, "");
    EXPECT_STREQ(info.local_ep_uri, "/EpdrL2Discovered/EpdrLocalL2Ep/vm-1/");
    EXPECT_STREQ(info.epg_mapping_uri, "/PolicyUniverse/GbpeEpgMapping/web/");
    auto ep = get(EPDR_LOCAL_L2_EP, info.local_ep_uri);
    EXPECT_EQ(ep->getString(prop(EPDR_LOCAL_L2_EP, EP_UUID)), "vm-1");
    EXPECT_EQ(ep->getMAC(prop(EPDR_LOCAL_L2_EP, EP_MAC)).toString(), "00:50:56:0a:bc:01");
    auto rs = get(GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC,
                  "/EpdrL2Discovered/EpdrLocalL2Ep/vm-1/GbpeEpgMappingCtx/GbpeEpgMappingCtxToEpgMappingRSrc/");
    EXPECT_EQ(rs->getReference(prop(GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC, RSRC_TARGET)).second.toString(),
              "/PolicyUniverse/GbpeEpgMapping/web/");
    EXPECT_FALSE(ofm::stored(qk_opflexm_framework(), EPDR_END_POINT_TO_GROUP_RSRC,
                             URI("/EpdrL2Discovered/EpdrLocalL2Ep/vm-1/EpdrEndPointToGroupRSrc/")));
    controller();
    EXPECT_EQ(qk_opflexm_update_ep_to_epg_ref(dn, &info), QK_OPFLEXM_EPG_NOT_YET);
    EXPECT_STREQ(dn, "/PolicyUniverse/GbpEpGroup/g/");
    auto link = get(EPDR_END_POINT_TO_GROUP_RSRC, "/EpdrL2Discovered/EpdrLocalL2Ep/vm-1/EpdrEndPointToGroupRSrc/");
    auto target = link->getReference(prop(EPDR_END_POINT_TO_GROUP_RSRC, RSRC_TARGET));
    EXPECT_EQ(target.first, GBP_EP_GROUP);
    EXPECT_EQ(target.second.toString(), "/PolicyUniverse/GbpEpGroup/g/");
    // An endpoint the store does not hold is never linked; null arguments.
    qk_opflexm_info other = info;
    snprintf(other.local_ep_uri, sizeof other.local_ep_uri, "/EpdrL2Discovered/EpdrLocalL2Ep/ghost/");
    EXPECT_EQ(qk_opflexm_update_ep_to_epg_ref(dn, &other), QK_OPFLEXM_ERROR);
    EXPECT_FALSE(ofm::stored(qk_opflexm_framework(), EPDR_END_POINT_TO_GROUP_RSRC,
                             URI("/EpdrL2Discovered/EpdrLocalL2Ep/ghost/EpdrEndPointToGroupRSrc/")));
    EXPECT_EQ(qk_opflexm_update_ep_to_epg_ref(nullptr, &info), QK_OPFLEXM_ERROR);
    EXPECT_EQ(qk_opflexm_add_local_ep("vm-1", nullptr, "web", dn, &info), -1);
}

// A reported endpoint needs its bridge domain in the store; it is stored
// under the bridge domain's URI and the MAC; removal takes both endpoint
// objects, the second even when the first fails; kind 5 is ignored.
TEST_F(OfmWriters, ReportedEndpointsAndRemoval)
{
    char dn[QK_OPFLEXM_URI_SIZE];
    ASSERT_EQ(qk_opflexm_add_local_ep("vm-1", MAC1, "web", dn, &info), QK_OPFLEXM_EPG_NOT_YET);
    EXPECT_EQ(qk_opflexm_update_reported_ep("vm-1", MAC1, &info, "/PolicyUniverse/GbpBridgeDomain/bd/"), -1);
    EXPECT_STREQ(info.l2_ep_uri, "");
    controller();
    ASSERT_EQ(qk_opflexm_update_reported_ep("vm-1", MAC1, &info, "/PolicyUniverse/GbpBridgeDomain/bd/"), 0);
    EXPECT_EQ(std::string(info.l2_ep_uri).rfind("/EprL2Universe/EprL2Ep/", 0), 0u) << info.l2_ep_uri;
    auto l2 = get(EPR_L2_EP, info.l2_ep_uri);
    EXPECT_EQ(l2->getString(prop(EPR_L2_EP, EP_UUID)), "vm-1");
    EXPECT_EQ(l2->getString(prop(EPR_L2_EP, L2EP_CONTEXT)), "/PolicyUniverse/GbpBridgeDomain/bd/");
    EXPECT_EQ(qk_opflexm_remove_ep(QK_OPFLEXM_EP_L2, &info), 0);
    EXPECT_FALSE(ofm::stored(qk_opflexm_framework(), EPR_L2_EP, URI(info.l2_ep_uri)));
    EXPECT_FALSE(ofm::stored(qk_opflexm_framework(), EPDR_LOCAL_L2_EP, URI(info.local_ep_uri)));
    EXPECT_EQ(qk_opflexm_remove_ep(5, &info), 0);
    EXPECT_EQ(ofm::logged("Unsupported ep type (5); ignoring"), 1u);
    EXPECT_EQ(qk_opflexm_remove_ep(QK_OPFLEXM_EP_L2, nullptr), -1);
    EXPECT_EQ(ofmo_remove(qk_opflexm_framework(), GBP_BRIDGE_DOMAIN, "/x/"), 12);
    // With no framework both removals are tried and fail.
    ASSERT_EQ(stop(), 0);
    EXPECT_EQ(qk_opflexm_remove_ep(QK_OPFLEXM_EP_L2, &info), -1);
    EXPECT_EQ(ofm::logged("qk_opflexm_remove_ep: Failed to remove l2ep; error: 12"), 1u);
    EXPECT_EQ(ofm::logged("qk_opflexm_remove_ep: Failed to remove locall2ep; error: 12"), 1u);
}

// Counters: one GbpeEpCounter per uuid with the twelve counters from their
// record offsets; a second report rewrites the same object.
TEST_F(OfmWriters, PortCountersAreOneObjectPerUuid)
{
    uint8_t rec[400] = {};
    const std::pair<uint32_t, uint64_t> at[] = {{0, CNT_RX_PACKETS},    {8, CNT_RX_UNICAST},  {24, CNT_RX_BROADCAST},
                                                {40, CNT_RX_MULTICAST}, {48, CNT_RX_BYTES},   {88, CNT_RX_DROP},
                                                {120, CNT_TX_PACKETS},  {128, CNT_TX_UNICAST}, {136, CNT_TX_BROADCAST},
                                                {152, CNT_TX_MULTICAST}, {160, CNT_TX_BYTES}, {192, CNT_TX_DROP}};
    for (int round = 1; round <= 2; ++round) {
        for (size_t k = 0; k < 12; ++k) {
            uint64_t v = round * 1000 + k;
            memcpy(rec + at[k].first, &v, 8);
        }
        ASSERT_EQ(qk_opflexm_send_port_stats_report("vm-1", rec), 0);
        auto c = get(GBPE_EP_COUNTER, "/ObserverEpStatUniverse/GbpeEpCounter/vm-1/");
        EXPECT_EQ(c->getString(prop(GBPE_EP_COUNTER, EP_UUID)), "vm-1");
        for (size_t k = 0; k < 12; ++k)
            EXPECT_EQ(c->getUInt64(prop(GBPE_EP_COUNTER, at[k].second)), round * 1000 + k) << at[k].first;
    }
    EXPECT_EQ(qk_opflexm_send_port_stats_report(nullptr, rec), 12);
}

// The EPP spec from the store: the group with encapsulation and bridge
// domain completes it (items 1, 2, 12, 67: 0); without a bridge domain it
// is incomplete (1) and waits on the pending list until a domain event
// completes it.
TEST_F(OfmWriters, EppSpecsCompleteFromTheStoreOrWaitOnThePendingList)
{
    qk_qwpa_domain_def_t def = {2, 2, 0};
    qk_qwpa_process_dom_def(&def);
    controller(false);
    qk_opflex_epp_spec *spec = qk_opflex_create_epp_spec();
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(qk_opflexm_build_epp_spec("/PolicyUniverse/GbpEpGroup/g/", spec), 1);
    EXPECT_EQ(spec->use_eppdn, 1);
    EXPECT_STREQ(spec->eppdn, "/PolicyUniverse/GbpEpGroup/g/");
    EXPECT_EQ(bitset_bitcount(reinterpret_cast<const bitset *>(spec->cfg_bm)), 3);
    qk_opflex_update_affected_epps("/PolicyUniverse/GbpEpGroup/g/", QK_OPFLEX_URI_EP_GROUP);
    EXPECT_EQ(qk_opflex_pending_epp_count(), 1u);
    EXPECT_TRUE(qk_opflex_pending_epp_has("/policyuniverse/gbpepgroup/g/")) << "case ignored";
    controller(true);
    qk_opflex_reset_epp_spec(spec);
    EXPECT_EQ(qk_opflexm_build_epp_spec("/PolicyUniverse/GbpEpGroup/g/", spec), 0);
    EXPECT_EQ(spec->encap_value, 8000u);
    EXPECT_EQ(spec->l2fd_seg_id, 9000u);
    EXPECT_STREQ(spec->epg_uri, "/PolicyUniverse/GbpBridgeDomain/bd/");
    qk_opflex_destroy_epp_spec(spec);
    qk_opflex_update_all_epps("/PolicyUniverse/GbpBridgeDomain/bd/", QK_OPFLEX_URI_BRIDGE_DOMAIN);
    EXPECT_EQ(qk_opflex_pending_epp_count(), 0u);
    qk_opflex_update_all_epps("/x/", QK_OPFLEX_URI_EP_GROUP);
    EXPECT_EQ(ofm::logged("qk_opflex_update_all_epps: Unsupported uri type (1); ignoring"), 1u);
    EXPECT_EQ(qk_opflexm_build_epp_spec(nullptr, spec), 255);
}

// Tunnel endpoints: with no tunnel universe in the store nothing is written
// and the answer is 0; once the universe exists the endpoint holds the
// dotted address, encapsulation unknown and no MAC; removal kind 3 takes
// it out.
TEST_F(OfmWriters, TunnelEndpointsGoUnderTheirUniverseWhenItExists)
{
    uint32_t ip = htonl(0x0a000005);
    ASSERT_EQ(qk_opflexm_update_tunnel_ep("vm-1", ip, &info), 0);
    EXPECT_STREQ(info.tunnel_ep_uri, "");
    {
        opflex::modb::Mutator m(framework(), "init");
        m.addChild(DMTREE_ROOT, URI::ROOT, child_rel(DMTREE_ROOT, GBPE_TUNNEL_EP_UNIVERSE), GBPE_TUNNEL_EP_UNIVERSE,
                   URI("/GbpeTunnelEpUniverse/"));
        m.commit();
    }
    ASSERT_EQ(qk_opflexm_update_tunnel_ep("vm-1", ip, &info), 0);
    EXPECT_STREQ(info.tunnel_ep_uri, "/GbpeTunnelEpUniverse/GbpeTunnelEp/vm-1/");
    auto t = get(GBPE_TUNNEL_EP, info.tunnel_ep_uri);
    EXPECT_EQ(t->getString(prop(GBPE_TUNNEL_EP, EP_UUID)), "vm-1");
    EXPECT_EQ(t->getString(prop(GBPE_TUNNEL_EP, TUNNEL_TERMINATOR_IP)), "10.0.0.5");
    EXPECT_EQ(t->getUInt64(prop(GBPE_TUNNEL_EP, TUNNEL_ENCAP_TYPE)), ENCAP_UNKNOWN);
    EXPECT_FALSE(t->isSet(prop(GBPE_TUNNEL_EP, TUNNEL_MAC), opflex::modb::PropertyInfo::MAC,
                          opflex::modb::PropertyInfo::SCALAR));
    EXPECT_EQ(qk_opflexm_remove_ep(QK_OPFLEXM_EP_TUNNEL, &info), 0);
    EXPECT_FALSE(ofm::stored(qk_opflexm_framework(), GBPE_TUNNEL_EP, URI(info.tunnel_ep_uri)));
    EXPECT_EQ(qk_opflexm_update_tunnel_ep(nullptr, ip, &info), -1);
    EXPECT_EQ(ofm::logged("qk_opflexm_update_tunnel_ep: Invalid arg; uuid:"), 1u);
}

}  // namespace
