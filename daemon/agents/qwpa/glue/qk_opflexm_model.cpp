// The model-facing services of the framework glue: the model's metadata,
// the store's root objects, the object listener's registration for the
// followed classes, the class maps and two value mappings.
#include <exception>
#include <stdexcept>

#include "agents/qwpa/glue/of_redizavu.h"
#include "agents/qwpa/glue/of_redizavu_model.h"
#include "agents/qwpa/glue/qk_opflexm_log.h"
#include "opflex/framework/modb/mo.h"
#include "opflex/framework/modb/mutator.h"
#include "opflex/framework/modb/uri_builder.h"
#include "opflex/framework/ofcore/of_framework.h"

namespace {

using namespace redizavu;
using opflex::modb::Mutator;
using opflex::modb::URI;
using opflex::modb::URIBuilder;
using opflex::modb::mointernal::MO;

// Class type by class id - 10, for the ids 10 to 108.
constexpr uint32_t ID_TO_TYPE_SIZE = 99;
constexpr uint32_t type_of(uint64_t id)
{
    switch (id) {
    case GBP_BRIDGE_DOMAIN: return OFMO_GBP_BRIDGE_DOMAIN;
    case GBP_EP_GROUP: return OFMO_GBP_EP_GROUP;
    case GBPE_EPG_MAPPING: return OFMO_GBPE_EPG_MAPPING;
    case GBP_FLOOD_DOMAIN: return OFMO_GBP_FLOOD_DOMAIN;
    case EPR_L2_EP: return OFMO_EPR_L2_EP;
    case EPDR_LOCAL_L2_EP: return OFMO_EPDR_LOCAL_L2_EP;
    case GBP_ROUTING_DOMAIN: return OFMO_GBP_ROUTING_DOMAIN;
    case STP_CONFIG: return OFMO_STP_CONFIG;
    case L2_CONFIG: return OFMO_L2_CONFIG;
    case LACP_CONFIG: return OFMO_LACP_CONFIG;
    case PLATFORM_CONFIG: return OFMO_PLATFORM_CONFIG;
    case DFW_CONFIG: return OFMO_DFW_CONFIG;
    case GBPE_TUNNEL_EP: return OFMO_GBPE_TUNNEL_EP;
    default: return OFMO_CLASS_NONE;
    }
}
struct id_to_type_table {
    uint8_t t[ID_TO_TYPE_SIZE];
};
constexpr id_to_type_table make_id_to_type()
{
    id_to_type_table tbl = {};
    for (uint32_t i = 0; i < ID_TO_TYPE_SIZE; ++i)
        tbl.t[i] = (uint8_t)type_of(i + 10);
    return tbl;
}
constexpr id_to_type_table ID_TO_TYPE = make_id_to_type();

constexpr uint64_t TYPE_TO_ID[13] = {GBP_BRIDGE_DOMAIN, GBP_EP_GROUP,  GBPE_EPG_MAPPING, GBP_FLOOD_DOMAIN, EPR_L2_EP,
                                     EPDR_LOCAL_L2_EP,  GBP_ROUTING_DOMAIN, STP_CONFIG, L2_CONFIG,        LACP_CONFIG,
                                     PLATFORM_CONFIG,   DFW_CONFIG,    GBPE_TUNNEL_EP};
static_assert(sizeof TYPE_TO_ID / sizeof TYPE_TO_ID[0] == 13);

constexpr uint64_t GLOBAL_CONFIG_CLASSES[] = {STP_CONFIG, L2_CONFIG, LACP_CONFIG, PLATFORM_CONFIG, DFW_CONFIG};
constexpr uint64_t POLICY_CLASSES[] = {GBP_BRIDGE_DOMAIN, GBP_EP_GROUP, GBPE_EPG_MAPPING, GBP_ROUTING_DOMAIN};

opflex::ofcore::OFFramework &fw(offramework_p f) { return *reinterpret_cast<opflex::ofcore::OFFramework *>(f); }

template <size_t N>
int each_class(offramework_p framework, ofobjectlistener_p listener, const uint64_t (&classes)[N], bool reg)
{
    if (!framework || !listener)
        return OF_EINVALID_ARG;
    auto *l = reinterpret_cast<opflex::modb::ObjectListener *>(listener);
    try {
        for (uint64_t cls : classes) {
            if (reg)
                MO::registerListener(fw(framework), l, cls);
            else
                MO::unregisterListener(fw(framework), l, cls);
        }
    } catch (const std::exception &) {
        return OF_EFAILED;
    }
    return OF_ESUCCESS;
}

}  // namespace

int ofredizavu_get_metadata(ofmetadata_p *metadata)
{
    if (!metadata)
        return OF_EINVALID_ARG;
    if (*metadata) {
        *metadata = nullptr;
        return OF_EINVALID_ARG;
    }
    try {
        *metadata = reinterpret_cast<ofmetadata_p>(&redizavu_model());
    } catch (const std::exception &) {
        *metadata = nullptr;
        return OF_EFAILED;
    }
    return *metadata ? OF_ESUCCESS : 10;
}

int ofredizavu_create_root_element(offramework_p framework, const char *domain)
{
    if (!framework || !domain)
        return OF_EINVALID_ARG;
    try {
        Mutator mutator(fw(framework), "init");
        if (!mutator.modify(DMTREE_ROOT, URI::ROOT))
            return 10;
        const uint64_t universes[] = {POLICY_UNIVERSE,    RELATOR_UNIVERSE,          EPR_L2_UNIVERSE, EPR_L3_UNIVERSE,
                                      EPDR_L2_DISCOVERED, EPDR_L3_DISCOVERED,        OBSERVER_EP_STAT_UNIVERSE,
                                      DOMAIN_CONFIG};
        const char *names[] = {"PolicyUniverse",   "RelatorUniverse",  "EprL2Universe",          "EprL3Universe",
                               "EpdrL2Discovered", "EpdrL3Discovered", "ObserverEpStatUniverse", "DomainConfig"};
        for (size_t i = 0; i < sizeof universes / sizeof universes[0]; ++i)
            mutator.addChild(DMTREE_ROOT, URI::ROOT, child_rel(DMTREE_ROOT, universes[i]), universes[i],
                             URIBuilder().addElement(names[i]).build());
        URI dc = URIBuilder().addElement("DomainConfig").build();
        URI rsrc = URIBuilder(dc).addElement("DomainConfigToConfigRSrc").build();
        auto &oi = mutator.addChild(DOMAIN_CONFIG, dc, child_rel(DOMAIN_CONFIG, DOMAIN_CONFIG_TO_CONFIG_RSRC),
                                    DOMAIN_CONFIG_TO_CONFIG_RSRC, rsrc);
        oi->setReference(prop(DOMAIN_CONFIG_TO_CONFIG_RSRC, RSRC_TARGET), PLATFORM_CONFIG,
                         URIBuilder().addElement("PolicyUniverse").addElement("PlatformConfig").addElement(domain).build());
        mutator.commit();
    } catch (const std::exception &e) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: exception in creating root element:%s\n", "ofredizavu_create_root_element",
                         __LINE__, e.what());
        return OF_EFAILED;
    }
    return OF_ESUCCESS;
}

int ofmo_register_listener(offramework_p framework, ofobjectlistener_p listener)
{
    return each_class(framework, listener, POLICY_CLASSES, true);
}

int ofmo_unregister_listener(offramework_p framework, ofobjectlistener_p listener)
{
    return each_class(framework, listener, POLICY_CLASSES, false);
}

int ofmo_register_listener_global_config(offramework_p framework, ofobjectlistener_p listener)
{
    return each_class(framework, listener, GLOBAL_CONFIG_CLASSES, true);
}

int ofmo_unregister_listener_global_config(offramework_p framework, ofobjectlistener_p listener)
{
    return each_class(framework, listener, GLOBAL_CONFIG_CLASSES, false);
}

uint32_t ofmo_class_id_to_type(uint64_t class_id)
{
    uint64_t i = class_id - 10;
    return i <= ID_TO_TYPE_SIZE - 1 ? (uint32_t)ID_TO_TYPE.t[i] : (uint32_t)OFMO_CLASS_NONE;
}

uint64_t ofmo_class_type_to_id(uint32_t class_type)
{
    uint32_t i = class_type - 1;
    return i <= 12 ? TYPE_TO_ID[i] : 0;
}

uint8_t convert_to_lrx_switching_mode(uint64_t mode)
{
    switch (mode) {
    case SW_HAIRPIN: return 2;
    case SW_INTRA_EPG: return 1;
    default: return 0;
    }
}

uint8_t convert_to_lrx_encapsulation_mode(uint64_t encap)
{
    switch (encap) {
    case ENCAP_VLAN: return 1;
    case ENCAP_VXLAN: return 2;
    default: return 0;
    }
}
