// The policy model's class maps, value mappings and metadata, and the root
// objects the glue makes in a started framework's store.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "opflex/framework/modb/mo.h"
#include "opflex/framework/modb/object_listener.h"
#include "opflex/framework/ofcore/of_framework.h"
#include "opflexm_env.h"

namespace {

using namespace redizavu;
using ofm::URI;

// Every followed id maps to its type and back; ids around and outside the
// table's range, and 2^32 plus a followed id, map to 0.
TEST(OfmoClassMaps, IdsAndTypesMapBothWaysAndEverythingElseToZero)
{
    const std::pair<uint64_t, uint32_t> followed[] = {
        {95, 1}, {84, 2}, {14, 3}, {108, 4}, {57, 5}, {58, 6}, {99, 7},
        {32, 8}, {17, 9}, {30, 10}, {10, 11}, {11, 12}, {22, 13}};
    for (auto [id, type] : followed) {
        EXPECT_EQ(ofmo_class_id_to_type(id), type) << id;
        EXPECT_EQ(ofmo_class_type_to_id(type), id) << type;
    }
    for (uint64_t id : {0ull, 9ull, 12ull, 16ull, 109ull, 135ull, (1ull << 32) + 95, ~0ull})
        EXPECT_EQ(ofmo_class_id_to_type(id), 0u) << id;
    for (uint32_t type : {0u, 14u, 0xffffffffu})
        EXPECT_EQ(ofmo_class_type_to_id(type), 0u) << type;
}

TEST(OfmoClassMaps, SwitchingModesAndEncapsulationsConvertToTheSwitchsValues)
{
    const std::pair<uint64_t, uint8_t> modes[] = {{SW_HAIRPIN, 2}, {SW_INTRA_EPG, 1}, {SW_INTRA_BD, 0},
                                                  {SW_INTRA_RD, 0}, {0, 0}, {9, 0}};
    for (auto [m, v] : modes)
        EXPECT_EQ(convert_to_lrx_switching_mode(m), v) << m;
    const std::pair<uint64_t, uint8_t> encaps[] = {{ENCAP_VLAN, 1}, {ENCAP_VXLAN, 2}, {ENCAP_UNKNOWN, 0}, {3, 0}};
    for (auto [e, v] : encaps)
        EXPECT_EQ(convert_to_lrx_encapsulation_mode(e), v) << e;
}

TEST(OfredizavuMetadata, IsHandedOutOnlyIntoAnEmptyPointer)
{
    EXPECT_EQ(ofredizavu_get_metadata(nullptr), OF_EINVALID_ARG);
    ofmetadata_p md = reinterpret_cast<ofmetadata_p>(&md);
    EXPECT_EQ(ofredizavu_get_metadata(&md), OF_EINVALID_ARG);
    EXPECT_EQ(md, nullptr);
    ASSERT_EQ(ofredizavu_get_metadata(&md), OF_ESUCCESS);
    const auto *model = reinterpret_cast<const opflex::modb::ModelMetadata *>(md);
    EXPECT_EQ(model->getName(), "redizavu");
    // The owners the writers' mutators need.
    for (const auto &ci : model->getClasses()) {
        if (ci.getId() == EPDR_LOCAL_L2_EP || ci.getId() == GBPE_EP_COUNTER || ci.getId() == EPR_L2_EP) {
            EXPECT_EQ(ci.getOwner(), "policyelement") << ci.getName();
        } else if (ci.getId() == DOMAIN_CONFIG_TO_CONFIG_RSRC || ci.getId() == DMTREE_ROOT) {
            EXPECT_EQ(ci.getOwner(), "init") << ci.getName();
        } else if (ci.getId() == PLATFORM_CONFIG || ci.getId() == GBP_EP_GROUP) {
            EXPECT_EQ(ci.getOwner(), "policyreg") << ci.getName();
        }
    }
}

using OfRoot = OfmStore;

// The root, its eight children and the domain's configuration reference
// to PolicyUniverse/PlatformConfig/prod.
TEST_F(OfRoot, TheRootHoldsTheUniversesAndTheDomainsConfigurationReference)
{
    EXPECT_TRUE(ofm::stored(fw, DMTREE_ROOT, URI("/")));
    const std::pair<uint64_t, const char *> children[] = {
        {POLICY_UNIVERSE, "/PolicyUniverse/"},       {RELATOR_UNIVERSE, "/RelatorUniverse/"},
        {EPR_L2_UNIVERSE, "/EprL2Universe/"},         {EPR_L3_UNIVERSE, "/EprL3Universe/"},
        {EPDR_L2_DISCOVERED, "/EpdrL2Discovered/"},   {EPDR_L3_DISCOVERED, "/EpdrL3Discovered/"},
        {OBSERVER_EP_STAT_UNIVERSE, "/ObserverEpStatUniverse/"}, {DOMAIN_CONFIG, "/DomainConfig/"}};
    for (auto [cls, uri] : children)
        EXPECT_TRUE(ofm::stored(fw, cls, URI(uri))) << uri;
    EXPECT_FALSE(ofm::stored(fw, GBPE_TUNNEL_EP_UNIVERSE, URI("/GbpeTunnelEpUniverse/")));
    auto oi = opflex::modb::mointernal::MO::resolveOI(*reinterpret_cast<opflex::ofcore::OFFramework *>(fw),
                                                      DOMAIN_CONFIG_TO_CONFIG_RSRC,
                                                      URI("/DomainConfig/DomainConfigToConfigRSrc/"));
    auto ref = oi->getReference(prop(DOMAIN_CONFIG_TO_CONFIG_RSRC, RSRC_TARGET));
    EXPECT_EQ(ref.first, PLATFORM_CONFIG);
    EXPECT_EQ(ref.second.toString(), "/PolicyUniverse/PlatformConfig/prod/");
}

TEST(OfRootArgs, ANullFrameworkOrDomainMakesNothing)
{
    offramework_p fw = nullptr;
    ASSERT_EQ(offramework_create(&fw), OF_ESUCCESS);
    ofmetadata_p md = nullptr;
    ASSERT_EQ(ofredizavu_get_metadata(&md), OF_ESUCCESS);
    ASSERT_EQ(offramework_set_model(fw, md), OF_ESUCCESS);
    EXPECT_EQ(ofredizavu_create_root_element(fw, nullptr), OF_EINVALID_ARG);
    EXPECT_EQ(ofredizavu_create_root_element(nullptr, "prod"), OF_EINVALID_ARG);
    EXPECT_FALSE(ofm::stored(fw, DMTREE_ROOT, URI("/")));
    EXPECT_EQ(offramework_destroy(&fw), OF_ESUCCESS);
}

// The classes a listener hears about once registered: the five
// configuration classes and the four policy classes, not flood domains;
// after the unregistration it hears nothing.
TEST_F(OfRoot, TheListenerHearsTheNineFollowedClassesUntilUnregistered)
{
    static std::mutex mu;
    static std::set<uint64_t> heard;
    {
        std::lock_guard<std::mutex> g(mu);
        heard.clear();
    }
    auto seen = [] {
        std::lock_guard<std::mutex> g(mu);
        return heard;
    };
    ofobjectlistener_p l = nullptr;
    ASSERT_EQ(ofobjectlistener_create(nullptr,
                                      [](void *, uint64_t cls, ofuri_p) {
                                          std::lock_guard<std::mutex> g(mu);
                                          heard.insert(cls);
                                      },
                                      &l),
              OF_ESUCCESS);
    ASSERT_EQ(ofmo_register_listener_global_config(fw, l), OF_ESUCCESS);
    ASSERT_EQ(ofmo_register_listener(fw, l), OF_ESUCCESS);
    URI pc = ofm::policy_uri("PlatformConfig", "prod");
    auto write_all = [&](const std::string &name) {
        policy([&] {
            add(GBP_FLOOD_DOMAIN, "GbpFloodDomain", name);
            add(PLATFORM_CONFIG, "PlatformConfig", "prod");
            add_child(PLATFORM_CONFIG, pc, STP_CONFIG, "StpConfig");
            add_child(PLATFORM_CONFIG, pc, L2_CONFIG, "L2Config");
            add_child(PLATFORM_CONFIG, pc, LACP_CONFIG, "LacpConfig");
            add_child(PLATFORM_CONFIG, pc, DFW_CONFIG, "DfwConfig");
            add(GBP_BRIDGE_DOMAIN, "GbpBridgeDomain", name);
            add(GBP_EP_GROUP, "GbpEpGroup", name);
            add(GBPE_EPG_MAPPING, "GbpeEpgMapping", name);
            add(GBP_ROUTING_DOMAIN, "GbpRoutingDomain", name);
        });
    };
    write_all("a");
    const std::set<uint64_t> nine = {STP_CONFIG,        L2_CONFIG,    LACP_CONFIG,      PLATFORM_CONFIG,   DFW_CONFIG,
                                     GBP_BRIDGE_DOMAIN, GBP_EP_GROUP, GBPE_EPG_MAPPING, GBP_ROUTING_DOMAIN};
    for (int i = 0; i < 2000 && seen() != nine; ++i)
        usleep(5000);
    EXPECT_EQ(seen(), nine);
    ASSERT_EQ(ofmo_unregister_listener(fw, l), OF_ESUCCESS);
    ASSERT_EQ(ofmo_unregister_listener_global_config(fw, l), OF_ESUCCESS);
    {
        std::lock_guard<std::mutex> g(mu);
        heard.clear();
    }
    // A marker listener on flood domains shows, by a later commit's flood
    // domain "c", when the store has delivered the second round.
    static std::atomic<bool> marked{false};
    ofobjectlistener_p marker = nullptr;
    ASSERT_EQ(ofobjectlistener_create(nullptr,
                                      [](void *, uint64_t, ofuri_p uri) {
                                          const char *text = nullptr;
                                          if (ofuri_get_str(uri, &text) == OF_ESUCCESS &&
                                              std::string(text).find("/c/") != std::string::npos)
                                              marked = true;
                                      },
                                      &marker),
              OF_ESUCCESS);
    auto &f = *reinterpret_cast<opflex::ofcore::OFFramework *>(fw);
    opflex::modb::mointernal::MO::registerListener(f, reinterpret_cast<opflex::modb::ObjectListener *>(marker),
                                                   GBP_FLOOD_DOMAIN);
    write_all("b");
    policy([&] { add(GBP_FLOOD_DOMAIN, "GbpFloodDomain", "c"); });
    for (int i = 0; i < 2000 && !marked; ++i)
        usleep(5000);
    EXPECT_TRUE(marked);
    EXPECT_TRUE(seen().empty());
    opflex::modb::mointernal::MO::unregisterListener(f, reinterpret_cast<opflex::modb::ObjectListener *>(marker),
                                                     GBP_FLOOD_DOMAIN);
    EXPECT_EQ(ofobjectlistener_destroy(&marker), OF_ESUCCESS);
    EXPECT_EQ(ofmo_register_listener(nullptr, l), OF_EINVALID_ARG);
    EXPECT_EQ(ofmo_unregister_listener_global_config(fw, nullptr), OF_EINVALID_ARG);
    EXPECT_EQ(ofobjectlistener_destroy(&l), OF_ESUCCESS);
}

}  // namespace
