// Endpoint-group resolution: the group an EPP DN names and the networks it
// reaches (flood domain, bridge domain, routing domain, subnets) read into
// an EPP spec: encapsulation (item 67), multicast group, flood-domain
// segment (item 2) and bridge-domain URI, ARP and unknown-flood modes.
#include <arpa/inet.h>

#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>

#include "agents/qwpa/glue/of_redizavu.h"
#include "agents/qwpa/glue/qk_opflexm_log.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "bitset.h"
#include "opflex/framework/modb/mo.h"
#include "opflex/framework/modb/uri_builder.h"
#include "opflex/framework/ofcore/of_framework.h"

namespace {

using namespace redizavu;
using opflex::modb::PropertyInfo;
using opflex::modb::URI;
using opflex::modb::URIBuilder;
using opflex::modb::mointernal::MO;
using opflex::modb::mointernal::ObjectInstance;
typedef boost::shared_ptr<const ObjectInstance> oi_ptr;

constexpr uint32_t ITEM_ACCESS_VLAN = 2;
constexpr uint32_t ITEM_EPP_SW_ENCAP = 67;
constexpr uint32_t BD_URI_MAX = 512;
constexpr const char *FN = "ofepgroup_resolve";

struct resolve_error {
    int line;
    const char *msg;
    std::string what;
};

opflex::ofcore::OFFramework &fw(offramework_p f) { return *reinterpret_cast<opflex::ofcore::OFFramework *>(f); }

// The object, or null when the store has none; other exceptions become a
// resolve_error with the step's message.
oi_ptr find(offramework_p framework, uint64_t cls, const URI &uri, int line, const char *msg)
{
    try {
        return MO::resolveOI(fw(framework), cls, uri);
    } catch (const std::out_of_range &) {
        return oi_ptr();
    } catch (const std::exception &e) {
        throw resolve_error{line, msg, e.what()};
    }
}

oi_ptr child(offramework_p framework, const URI &parent, uint64_t cls, const char *name, int line, const char *msg)
{
    URI uri = URI::ROOT;
    try {
        uri = URIBuilder(parent).addElement(name).build();
    } catch (const std::exception &e) {
        throw resolve_error{line, msg, e.what()};
    }
    return find(framework, cls, uri, line, msg);
}

bool target(const oi_ptr &oi, uint64_t cls, ObjectInstance::reference_t *out)
{
    if (!oi || !oi->isSet(prop(cls, RSRC_TARGET), PropertyInfo::REFERENCE, PropertyInfo::SCALAR))
        return false;
    *out = oi->getReference(prop(cls, RSRC_TARGET));
    return true;
}

void mark(qk_opflex_epp_spec *spec, uint32_t item)
{
    if (spec->cfg_bm)
        bitset_set_bit(reinterpret_cast<bitset *>(spec->cfg_bm), (int)item);
}

void walk(offramework_p framework, qk_opflex_epp_spec *spec)
{
    URI eg_uri(std::string(spec->eppdn, strnlen(spec->eppdn, sizeof spec->eppdn)));
    if (!find(framework, GBP_EP_GROUP, eg_uri, __LINE__, "%s:%d: exception in resolve egURI:%s\n"))
        return;
    oi_ptr inst = child(framework, eg_uri, GBPE_INST_CONTEXT, "GbpeInstContext", __LINE__,
                        "%s:%d: exception in resolve epg InstContext :%s\n");
    if (inst) {
        uint64_t id_prop = prop(GBPE_INST_CONTEXT, INST_ENCAP_ID);
        bool has_id = inst->isSet(id_prop, PropertyInfo::UINT64, PropertyInfo::SCALAR);
        if (has_id && spec->encap_type == 2) {
            uint32_t v = (uint32_t)inst->getUInt64(id_prop);
            if (v != spec->encap_value) {
                mark(spec, ITEM_EPP_SW_ENCAP);
                spec->encap_value = v;
            }
        } else if (has_id && spec->encap_type == 1) {
            uint32_t v = (uint32_t)inst->getUInt64(id_prop);
            if (v != (uint16_t)spec->encap_value) {
                mark(spec, ITEM_EPP_SW_ENCAP);
                spec->encap_value = (uint16_t)v;
            }
        }
        uint64_t ip_prop = prop(GBPE_INST_CONTEXT, INST_MCAST_IP);
        if (inst->isSet(ip_prop, PropertyInfo::STRING, PropertyInfo::SCALAR)) {
            struct in_addr a;
            if (inet_aton(inst->getString(ip_prop).c_str(), &a))
                spec->vxlan_grp_ip = a.s_addr;
        }
    }
    ObjectInstance::reference_t next(0, URI::ROOT);
    bool have_next = target(child(framework, eg_uri, GBP_EP_GROUP_TO_NETWORK_RSRC, "GbpEpGroupToNetworkRSrc",
                                  __LINE__, "%s:%d: exception in resolve EpgGroup to NetworkRSrc:%s \n"),
                            GBP_EP_GROUP_TO_NETWORK_RSRC, &next);
    oi_ptr fd, bd;
    URI bd_uri = URI::ROOT;
    // Each network is visited once: a reference cycle ends the walk.
    std::set<URI> visited;
    while (have_next) {
        have_next = false;
        uint64_t cls = next.first;
        URI uri = next.second;
        if (!visited.insert(uri).second)
            break;
        if (cls == GBP_FLOOD_DOMAIN) {
            fd = find(framework, cls, uri, __LINE__, "%s:%d: exception in resolve FloodDomain:%s \n");
            if (!fd)
                break;
            have_next = target(child(framework, uri, GBP_FLOOD_DOMAIN_TO_NETWORK_RSRC, "GbpFloodDomainToNetworkRSrc",
                                     __LINE__, "%s:%d: exception in resolve FloodDomain to NetWorkRSrc:%s\n"),
                               GBP_FLOOD_DOMAIN_TO_NETWORK_RSRC, &next);
        } else if (cls == GBP_BRIDGE_DOMAIN) {
            bd = find(framework, cls, uri, __LINE__, "%s:%d: exception in resolve BridgeDomain:%s \n");
            if (!bd)
                break;
            bd_uri = uri;
            have_next =
                target(child(framework, uri, GBP_BRIDGE_DOMAIN_TO_NETWORK_RSRC, "GbpBridgeDomainToNetworkRSrc", __LINE__,
                             "%s:%d: exception in resolve BridgeDomain to NetworkRSrc:%s \n"),
                       GBP_BRIDGE_DOMAIN_TO_NETWORK_RSRC, &next);
        } else if (cls == GBP_ROUTING_DOMAIN) {
            find(framework, cls, uri, __LINE__, "%s:%d: exception in resolve RoutingDomain:%s \n");
        } else if (cls == GBP_SUBNETS) {
            if (!find(framework, cls, uri, __LINE__, "%s:%d: exception in resolve Subnet:%s\n"))
                break;
            have_next = target(child(framework, uri, GBP_SUBNETS_TO_NETWORK_RSRC, "GbpSubnetsToNetworkRSrc", __LINE__,
                                     "%s:%d: exception in resolve Subnet to NetworkRSrc:%s\n"),
                               GBP_SUBNETS_TO_NETWORK_RSRC, &next);
        }
    }
    if (bd) {
        oi_ptr bd_inst = child(framework, bd_uri, GBPE_INST_CONTEXT, "GbpeInstContext", __LINE__,
                               "%s:%d: exception in resolve bd InstContext:%s\n");
        uint64_t id_prop = prop(GBPE_INST_CONTEXT, INST_ENCAP_ID);
        if (bd_inst && bd_inst->isSet(id_prop, PropertyInfo::UINT64, PropertyInfo::SCALAR)) {
            uint32_t v = (uint32_t)bd_inst->getUInt64(id_prop);
            if (v != spec->l2fd_seg_id) {
                mark(spec, ITEM_ACCESS_VLAN);
                spec->l2fd_seg_id = v;
            }
        }
        const std::string &t = bd_uri.toString();
        size_t n = t.size() < BD_URI_MAX ? t.size() : BD_URI_MAX;
        memcpy(spec->epg_uri, t.data(), n);
        spec->epg_uri[n] = '\0';
    }
    if (fd) {
        uint64_t arp = prop(GBP_FLOOD_DOMAIN, FD_ARP_MODE);
        try {
            if (fd->isSet(arp, PropertyInfo::ENUM8, PropertyInfo::SCALAR)) {
                uint64_t v = fd->getUInt64(arp);
                if (v <= ARP_DROP)
                    spec->arp_flood = (uint8_t)v;
                else
                    OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: unexpected arpmode value fetched from modb\n", FN, __LINE__);
            }
        } catch (const std::exception &e) {
            throw resolve_error{__LINE__, "%s:%d: exception in flood domain getArpMode:%s\n", e.what()};
        }
        uint64_t unk = prop(GBP_FLOOD_DOMAIN, FD_UNKNOWN_FLOOD_MODE);
        try {
            if (fd->isSet(unk, PropertyInfo::ENUM8, PropertyInfo::SCALAR)) {
                uint64_t v = fd->getUInt64(unk);
                if (v <= UNK_FLOOD_FLOOD)
                    spec->unk_ucast_action = (uint8_t)v;
                else
                    OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: unexpected unknown flood value fetched from modb\n", FN,
                                     __LINE__);
            }
        } catch (const std::exception &e) {
            throw resolve_error{__LINE__, "%s:%d: exception in flood domain getUnknownFloodMode:%s\n", e.what()};
        }
    }
}

}  // namespace

int ofepgroup_resolve(offramework_p framework, qk_opflex_epp_spec *spec)
{
    if (!framework || !spec)
        return OF_EINVALID_ARG;
    try {
        walk(framework, spec);
    } catch (const resolve_error &e) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, e.msg, FN, e.line, e.what.c_str());
        return 1;
    } catch (const std::exception &e) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: exception in resolve egURI:%s\n", FN, __LINE__, e.what());
        return 1;
    }
    return 0;
}
