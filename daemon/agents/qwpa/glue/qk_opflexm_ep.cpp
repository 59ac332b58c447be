// The endpoint and group writers: local endpoints with their EPG-mapping
// context, the link to the endpoint's group, reported and tunnel endpoints,
// port counters written into the store through "policyelement" mutators;
// the flat entries the policy agent calls, and the EPP spec built from the
// store.
#include <arpa/inet.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/qwpa/glue/of_redizavu.h"
#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/glue/qk_opflexm_log.h"
#include "agents/qwpa/qk_qwpa_epp.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "bitset.h"
#include "opflex/framework/modb/mac.h"
#include "opflex/framework/modb/mo.h"
#include "opflex/framework/modb/mutator.h"
#include "opflex/framework/modb/uri_builder.h"
#include "opflex/framework/ofcore/of_framework.h"

namespace {

using namespace redizavu;
using opflex::modb::MAC;
using opflex::modb::Mutator;
using opflex::modb::PropertyInfo;
using opflex::modb::URI;
using opflex::modb::URIBuilder;
using opflex::modb::mointernal::MO;
using opflex::modb::mointernal::ObjectInstance;
typedef boost::shared_ptr<const ObjectInstance> oi_ptr;

constexpr const char *OWNER = "policyelement";
constexpr uint32_t URI_MAX = QK_OPFLEXM_URI_SIZE - 1;

opflex::ofcore::OFFramework &fw(offramework_p f) { return *reinterpret_cast<opflex::ofcore::OFFramework *>(f); }

void copy_out(char *dst, const std::string &src)
{
    size_t n = src.size() < URI_MAX ? src.size() : URI_MAX;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

URI universe(const char *name) { return URIBuilder().addElement(name).build(); }

// The object, null when the store has none; other exceptions go up.
oi_ptr find(offramework_p framework, uint64_t cls, const URI &uri)
{
    try {
        return MO::resolveOI(fw(framework), cls, uri);
    } catch (const std::out_of_range &) {
        return oi_ptr();
    }
}

// A look-up step: 1 when the store holds the object, 0 when it has none,
// -1 after logging (with `failed`) another exception.
int held(offramework_p framework, uint64_t cls, const URI &uri, const char *fn, const char *failed)
{
    try {
        return find(framework, cls, uri) ? 1 : 0;
    } catch (const std::exception &e) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, failed, fn, __LINE__, e.what());
        return -1;
    }
}

// A store step: the writes `add` makes through a "policyelement" mutator,
// then its commit. `add` gives 0 to go on to the commit, or the writer's
// answer to stop with and nothing committed. An exception in opening the
// mutator or in the writes is logged with `failed`, one in the commit with
// `commit_failed`: 1.
template <class F> int store(offramework_p framework, const char *fn, const char *failed, const char *commit_failed,
                             F add)
{
    try {
        Mutator m(fw(framework), OWNER);
        int rc;
        try {
            rc = add(m);
        } catch (const std::exception &e) {
            OPFLEXM_MODB_LOG(QKDEBUG_ERROR, failed, fn, __LINE__, e.what());
            return 1;
        }
        if (rc)
            return rc;
        try {
            m.commit();
        } catch (const std::exception &e) {
            OPFLEXM_MODB_LOG(QKDEBUG_ERROR, commit_failed, fn, __LINE__, e.what());
            return 1;
        }
    } catch (const std::exception &e) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, failed, fn, __LINE__, e.what());
        return 1;
    }
    return 0;
}

// Port counters: record offset and counter property.
struct counter {
    uint32_t offset;
    uint64_t prop;
};
constexpr counter COUNTERS[] = {
    {0, CNT_RX_PACKETS},    {120, CNT_TX_PACKETS},  {88, CNT_RX_DROP},       {192, CNT_TX_DROP},
    {24, CNT_RX_BROADCAST}, {136, CNT_TX_BROADCAST}, {40, CNT_RX_MULTICAST}, {152, CNT_TX_MULTICAST},
    {8, CNT_RX_UNICAST},    {128, CNT_TX_UNICAST},  {48, CNT_RX_BYTES},      {160, CNT_TX_BYTES},
};
static_assert(sizeof COUNTERS / sizeof COUNTERS[0] == 12);

}  // namespace

// ---- writers ------------------------------------------------------------------------

int ofl2discovered_add_locall2ep(offramework_p framework, qk_opflexm_locall2ep_spec *spec)
{
    const char *fn = "ofl2discovered_add_locall2ep";
    if (!framework || !spec || !spec->uuid || !spec->mac || !spec->epg_mapping || !spec->local_ep_uri ||
        !spec->epg_mapping_uri)
        return OF_EINVALID_ARG;
    URI disc = universe("EpdrL2Discovered");
    if (held(framework, EPDR_L2_DISCOVERED, disc, fn, "%s:%d: exception in resolve L2Discovered:%s \n") != 1)
        return 1;
    URI ep = URI::ROOT;
    int err = store(framework, fn, "%s:%d: exception in addEpdrLocall2Ep:%s \n",
                    "%s:%d: exception in policyelement mutator commit:%s \n", [&](Mutator &m) {
                        ep = URIBuilder(disc).addElement("EpdrLocalL2Ep").addElement(spec->uuid).build();
                        auto &oi = m.addChild(EPDR_L2_DISCOVERED, disc,
                                              child_rel(EPDR_L2_DISCOVERED, EPDR_LOCAL_L2_EP), EPDR_LOCAL_L2_EP, ep);
                        oi->setString(prop(EPDR_LOCAL_L2_EP, EP_UUID), spec->uuid);
                        oi->setMAC(prop(EPDR_LOCAL_L2_EP, EP_MAC), MAC(spec->mac));
                        return 0;
                    });
    if (err)
        return err;
    std::string mapping;
    err = store(framework, fn, "%s:%d: exception in addGbpeEpgMappingCtx:%s \n",
                "%s:%d: exception in policyreg mutator commit:%s \n", [&](Mutator &m) {
                    URI ctx = URIBuilder(ep).addElement("GbpeEpgMappingCtx").build();
                    m.addChild(EPDR_LOCAL_L2_EP, ep, child_rel(EPDR_LOCAL_L2_EP, GBPE_EPG_MAPPING_CTX),
                               GBPE_EPG_MAPPING_CTX, ctx);
                    URI rsrc = URIBuilder(ctx).addElement("GbpeEpgMappingCtxToEpgMappingRSrc").build();
                    auto &oi = m.addChild(GBPE_EPG_MAPPING_CTX, ctx,
                                          child_rel(GBPE_EPG_MAPPING_CTX, GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC),
                                          GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC, rsrc);
                    uint64_t tp = prop(GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC, RSRC_TARGET);
                    oi->setReference(tp, GBPE_EPG_MAPPING,
                                     URIBuilder()
                                         .addElement("PolicyUniverse")
                                         .addElement("GbpeEpgMapping")
                                         .addElement(spec->epg_mapping)
                                         .build());
                    if (oi->isSet(tp, PropertyInfo::REFERENCE, PropertyInfo::SCALAR))
                        mapping = oi->getReference(tp).second.toString();
                    return 0;
                });
    if (err)
        return err;
    if (mapping.empty()) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: unable to get uri of the mapping obj \n", fn, __LINE__);
        return 1;
    }
    copy_out(spec->local_ep_uri, ep.toString());
    copy_out(spec->epg_mapping_uri, mapping);
    return 0;
}

int oflocall2ep_add_epgroup_ref(offramework_p framework, qk_opflexm_epg_ref_spec *spec)
{
    const char *fn = "oflocall2ep_add_epgroup_ref";
    if (!framework || !spec) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: invalid arg; framework_c: %p, qk_local_l2_ep_b: %p\n", fn, __LINE__,
                         (void *)framework, (void *)spec);
        return OF_EINVALID_ARG;
    }
    if (!spec->local_ep_uri || !spec->epg_mapping_uri || !spec->ep_group_uri) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: invalid arg; local_l2_ep_uri: %p, epg_mapping_uri: %p, ep_group_uri: %p\n",
                         fn, __LINE__, (const void *)spec->local_ep_uri, (const void *)spec->epg_mapping_uri,
                         (void *)spec->ep_group_uri);
        return OF_EINVALID_ARG;
    }
    URI mapping(spec->epg_mapping_uri);
    int found = held(framework, GBPE_EPG_MAPPING, mapping, fn, "%s:%d: exception in resolve EpgMapping: %s\n");
    if (found < 0)
        return 1;
    if (!found) {
        OPFLEXM_MODB_LOG(QKDEBUG_DEBUG, "%s:%d: EpgMapping doesn't exist\n", fn, __LINE__);
        return 0;
    }
    oi_ptr dg;
    try {
        dg = find(framework, GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC,
                  URIBuilder(mapping).addElement("GbpeEpgMappingToDefaultGroupRSrc").build());
    } catch (const std::exception &e) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: exception in resolve EpgMappingToDefaultGroupRSrc: %s\n", fn, __LINE__,
                         e.what());
        return 1;
    }
    if (!dg) {
        OPFLEXM_MODB_LOG(QKDEBUG_DEBUG, "%s:%d: EpgMappingToDefaultGroupRSrc doesn't exist\n", fn, __LINE__);
        return 0;
    }
    uint64_t tp = prop(GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC, RSRC_TARGET);
    if (!dg->isSet(tp, PropertyInfo::REFERENCE, PropertyInfo::SCALAR)) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: TargetURI of DefaultGroupRsrc is invalid\n", fn, __LINE__);
        return 1;
    }
    URI group = dg->getReference(tp).second;
    URI ep(spec->local_ep_uri);
    // The link goes under an endpoint the store holds, never a missing one.
    found = held(framework, EPDR_LOCAL_L2_EP, ep, fn, "%s:%d: exception in resolve LocalL2Ep: %s\n");
    if (found < 0)
        return 1;
    if (!found) {
        OPFLEXM_MODB_LOG(QKDEBUG_DEBUG, "%s:%d: LocalL2Ep doesn't exist\n", fn, __LINE__);
        return 1;
    }
    return store(framework, fn, "%s:%d: exception in addEpdrEndPointToGroupRSrc: %s\n",
                 "%s:%d: exception in mutator commit: %s\n", [&](Mutator &m) {
                     auto &oi = m.addChild(EPDR_LOCAL_L2_EP, ep,
                                           child_rel(EPDR_LOCAL_L2_EP, EPDR_END_POINT_TO_GROUP_RSRC),
                                           EPDR_END_POINT_TO_GROUP_RSRC,
                                           URIBuilder(ep).addElement("EpdrEndPointToGroupRSrc").build());
                     oi->setReference(prop(EPDR_END_POINT_TO_GROUP_RSRC, RSRC_TARGET), GBP_EP_GROUP, group);
                     copy_out(spec->ep_group_uri, group.toString());
                     return 0;
                 });
}

int ofl2universe_add_l2ep(offramework_p framework, qk_opflexm_l2ep_spec *spec)
{
    const char *fn = "ofl2universe_add_l2ep";
    if (!framework || !spec || !spec->uuid || !spec->mac || !spec->bd_uri || !spec->l2_ep_uri)
        return OF_EINVALID_ARG;
    return store(framework, fn, "%s:%d: exception in Add L2Ep:%s \n", "%s:%d: exception in mutator commit:%s \n",
                 [&](Mutator &m) {
                     if (held(framework, GBP_BRIDGE_DOMAIN, URI(spec->bd_uri), fn,
                              "%s:%d: exception in resolve BridgeDomain:%s \n") != 1)
                         return 1;
                     URI uni = universe("EprL2Universe");
                     if (held(framework, EPR_L2_UNIVERSE, uni, fn, "%s:%d: exception in resolve L2Universe:%s \n") != 1)
                         return 1;
                     MAC mac(spec->mac);
                     URI uri = URIBuilder(uni).addElement("EprL2Ep").addElement(spec->bd_uri).addElement(mac).build();
                     auto oi = m.addChild(EPR_L2_UNIVERSE, uni, child_rel(EPR_L2_UNIVERSE, EPR_L2_EP), EPR_L2_EP, uri);
                     oi->setString(prop(EPR_L2_EP, L2EP_CONTEXT), spec->bd_uri);
                     oi->setMAC(prop(EPR_L2_EP, EP_MAC), mac);
                     try {
                         oi->setString(prop(EPR_L2_EP, EP_UUID), spec->uuid);
                         copy_out(spec->l2_ep_uri, uri.toString());
                     } catch (const std::exception &e) {
                         OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: exception in setUuid:%s \n", fn, __LINE__, e.what());
                         return 1;
                     }
                     return 0;
                 });
}

int oftunnelepuniverse_add_tunnelep(offramework_p framework, qk_opflexm_tunnelep_spec *spec)
{
    const char *fn = "oftunnelepuniverse_add_tunnelep";
    if (!framework || !spec || !spec->uuid || !spec->ip || !spec->tunnel_ep_uri)
        return OF_EINVALID_ARG;
    URI uni = universe("GbpeTunnelEpUniverse");
    int found = held(framework, GBPE_TUNNEL_EP_UNIVERSE, uni, fn, "%s:%d: exception in TunnelEpUniverse resolve:%s \n");
    if (found <= 0)
        return found < 0 ? 1 : 0;
    return store(framework, fn, "%s:%d: exception in addGbpeTunnelEp:%s \n",
                 "%s:%d: exception in mutator commit:%s \n", [&](Mutator &m) {
                     URI uri = URIBuilder(uni).addElement("GbpeTunnelEp").addElement(spec->uuid).build();
                     auto oi = m.addChild(GBPE_TUNNEL_EP_UNIVERSE, uni,
                                          child_rel(GBPE_TUNNEL_EP_UNIVERSE, GBPE_TUNNEL_EP), GBPE_TUNNEL_EP, uri);
                     oi->setString(prop(GBPE_TUNNEL_EP, EP_UUID), spec->uuid);
                     oi->setString(prop(GBPE_TUNNEL_EP, TUNNEL_TERMINATOR_IP), spec->ip);
                     // No MAC given: the property stays unset rather than read from nowhere.
                     if (spec->mac)
                         oi->setMAC(prop(GBPE_TUNNEL_EP, TUNNEL_MAC), MAC(spec->mac));
                     oi->setUInt64(prop(GBPE_TUNNEL_EP, TUNNEL_ENCAP_TYPE), spec->encap_type == 1   ? ENCAP_VLAN
                                                                           : spec->encap_type == 2 ? ENCAP_VXLAN
                                                                                                   : ENCAP_UNKNOWN);
                     oi->setUInt64(prop(GBPE_TUNNEL_EP, TUNNEL_ENCAP_ID), spec->encap_id);
                     copy_out(spec->tunnel_ep_uri, uri.toString());
                     return 0;
                 });
}

int ofmo_remove(offramework_p framework, uint64_t class_id, const char *uri)
{
    const char *fn = "ofmo_remove";
    if (!framework || !uri)
        return OF_EINVALID_ARG;
    const char *msg;
    switch (class_id) {
    case EPDR_LOCAL_L2_EP: msg = "%s:%d: exception in LocalL2Ep remove:%s\n"; break;
    case EPR_L2_EP: msg = "%s:%d: exception in L2Ep remove:%s\n"; break;
    case GBPE_TUNNEL_EP: msg = "%s:%d: exception in TunnelEp remove:%s\n"; break;
    default: return OF_EINVALID_ARG;
    }
    return store(framework, fn, msg, "%s:%d: exception in mutator commit:%s\n", [&](Mutator &m) {
        m.remove(class_id, URI(uri));
        return 0;
    });
}

int ofstatsuniverse_report_port_stats(offramework_p framework, const char *uuid, const void *port_stats)
{
    const char *fn = "ofstatsuniverse_report_port_stats";
    if (!framework || !uuid || !port_stats) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: one or more argument is null\n", fn, __LINE__);
        return OF_EINVALID_ARG;
    }
    URI uni = universe("ObserverEpStatUniverse");
    int found = held(framework, OBSERVER_EP_STAT_UNIVERSE, uni, fn, "%s:%d: exception in resolve EpStatUniverse:%s \n");
    if (found < 0)
        return 1;
    if (!found) {
        OPFLEXM_MODB_LOG(QKDEBUG_DEBUG, "%s:%d: EpStatUniverse does not exist locally\n", fn, __LINE__);
        return 1;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(port_stats);
    return store(framework, fn, "%s:%d: exception in setting stats object fields:%s \n",
                 "%s:%d: exception in mutator commit:%s \n", [&](Mutator &m) {
                     auto &oi = m.addChild(OBSERVER_EP_STAT_UNIVERSE, uni,
                                           child_rel(OBSERVER_EP_STAT_UNIVERSE, GBPE_EP_COUNTER), GBPE_EP_COUNTER,
                                           URIBuilder(uni).addElement("GbpeEpCounter").addElement(uuid).build());
                     oi->setString(prop(GBPE_EP_COUNTER, EP_UUID), uuid);
                     for (const counter &c : COUNTERS) {
                         uint64_t v;
                         memcpy(&v, rec + c.offset, sizeof v);
                         oi->setUInt64(prop(GBPE_EP_COUNTER, c.prop), v);
                     }
                     return 0;
                 });
}

// ---- flat entries -------------------------------------------------------------------

int qk_opflexm_update_ep_to_epg_ref(char *eppdn, qk_opflexm_info *info)
{
    const char *fn = "qk_opflexm_update_ep_to_epg_ref";
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    int result;
    if (!eppdn || !info) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid arg; profile_eppdn: %p, opflexm_info: %p\n", fn, (void *)eppdn,
                    (void *)info);
        result = QK_OPFLEXM_ERROR;
    } else {
        eppdn[0] = '\0';
        qk_opflexm_epg_ref_spec spec = {info->local_ep_uri, info->epg_mapping_uri, eppdn};
        int err = oflocall2ep_add_epgroup_ref(qk_opflexm_framework(), &spec);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to update epgroup ref; error: %d\n", fn, err);
            result = QK_OPFLEXM_ERROR;
        } else if (!eppdn[0]) {
            OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: epg mapping %s\n", fn, info->epg_mapping_uri);
            OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: doesn't exist yet for endpoint %s\n", fn, info->local_ep_uri);
            result = QK_OPFLEXM_EPG_NOT_YET;
        } else if (qk_find_prof_by_eppdn(eppdn)) {
            result = QK_OPFLEXM_EPG_LINKED;
        } else {
            OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: epp %s\n", fn, eppdn);
            OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: doesn't exist yet for endpoint %s\n", fn, info->local_ep_uri);
            result = QK_OPFLEXM_EPG_NOT_YET;
        }
    }
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
    return result;
}

int qk_opflexm_add_local_ep(const char *uuid, const uint8_t *mac, const char *mapping, char *eppdn,
                            qk_opflexm_info *info)
{
    const char *fn = "qk_opflexm_add_local_ep";
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    int result;
    if (!uuid || !mac || !mapping || !eppdn || !info) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid arg; uuid: %p, mac: %p, profile_alias: %p, profile_eppdn: %p, opflexm_info: %p\n",
                    fn, (const void *)uuid, (const void *)mac, (const void *)mapping, (void *)eppdn, (void *)info);
        result = -1;
    } else {
        info->local_ep_uri[0] = '\0';
        info->epg_mapping_uri[0] = '\0';
        qk_opflexm_locall2ep_spec spec = {uuid, mac, mapping, info->local_ep_uri, info->epg_mapping_uri};
        int err = ofl2discovered_add_locall2ep(qk_opflexm_framework(), &spec);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to add locall2ep; error: %d\n", fn, err);
            result = -1;
        } else {
            result = qk_opflexm_update_ep_to_epg_ref(eppdn, info);
        }
    }
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
    return result;
}

int qk_opflexm_update_reported_ep(const char *uuid, const uint8_t *mac, qk_opflexm_info *info, const char *bd_uri)
{
    const char *fn = "qk_opflexm_update_reported_ep";
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    int result = 0;
    if (!uuid || !mac || !info || !bd_uri) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid arg; uuid: %p, mac: %p, opflexm_info: %p, opflexm_cfg: %p\n", fn,
                    (const void *)uuid, (const void *)mac, (void *)info, (const void *)bd_uri);
        result = -1;
    } else {
        info->l2_ep_uri[0] = '\0';
        qk_opflexm_l2ep_spec spec = {uuid, mac, bd_uri, info->l2_ep_uri};
        int err = ofl2universe_add_l2ep(qk_opflexm_framework(), &spec);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to add l2ep; error: %d\n", fn, err);
            result = -1;
        }
    }
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
    return result;
}

int qk_opflexm_update_tunnel_ep(const char *uuid, uint32_t ip, qk_opflexm_info *info)
{
    const char *fn = "qk_opflexm_update_tunnel_ep";
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    int result = 0;
    if (!uuid || !info) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid arg; uuid: %p, opflexm_info: %p\n", fn, (const void *)uuid,
                    (void *)info);
        result = -1;
    } else {
        char text[INET_ADDRSTRLEN] = {};
        struct in_addr a;
        a.s_addr = ip;
        inet_ntop(AF_INET, &a, text, sizeof text);
        info->tunnel_ep_uri[0] = '\0';
        qk_opflexm_tunnelep_spec spec = {uuid, nullptr, text, 0, 0, info->tunnel_ep_uri};
        int err = oftunnelepuniverse_add_tunnelep(qk_opflexm_framework(), &spec);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to add tunnelep; error: %d\n", fn, err);
            result = -1;
        }
    }
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
    return result;
}

int qk_opflexm_remove_ep(int kind, qk_opflexm_info *info)
{
    const char *fn = "qk_opflexm_remove_ep";
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    int result = 0;
    if (!info) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid arg; opflexm_info: %p\n", fn, (void *)info);
        result = -1;
    } else if (kind == QK_OPFLEXM_EP_L2) {
        int err = ofmo_remove(qk_opflexm_framework(), ofmo_class_type_to_id(OFMO_EPR_L2_EP), info->l2_ep_uri);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to remove l2ep; error: %d\n", fn, err);
            result = -1;
        }
        err = ofmo_remove(qk_opflexm_framework(), ofmo_class_type_to_id(OFMO_EPDR_LOCAL_L2_EP), info->local_ep_uri);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to remove locall2ep; error: %d\n", fn, err);
            result = -1;
        }
    } else if (kind == QK_OPFLEXM_EP_TUNNEL) {
        int err = ofmo_remove(qk_opflexm_framework(), ofmo_class_type_to_id(OFMO_GBPE_TUNNEL_EP), info->tunnel_ep_uri);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to remove tunnelep; error: %d\n", fn, err);
            result = -1;
        }
    } else {
        OPFLEXM_LOG(QKDEBUG_WARNING, "%s: Unsupported ep type (%d); ignoring\n", fn, kind);
    }
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
    return result;
}

int qk_opflexm_send_port_stats_report(const char *uuid, const void *port_stats)
{
    int err = ofstatsuniverse_report_port_stats(qk_opflexm_framework(), uuid, port_stats);
    if (err != 0)
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to report stats into modb \n", "qk_opflexm_send_port_stats_report");
    return err;
}

int qk_opflexm_build_epp_spec(const char *eppdn, qk_opflex_epp_spec *spec)
{
    const char *fn = "qk_opflexm_build_epp_spec";
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    int result;
    if (!eppdn || !spec) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid arg; profile_eppdn: %p, epp_spec: %p\n", fn, (const void *)eppdn,
                    (void *)spec);
        result = QK_OPFLEXM_ERROR;
    } else {
        size_t n = strnlen(eppdn, QK_QWPA_EPPDN_SIZE - 1);
        memcpy(spec->eppdn, eppdn, n);
        spec->eppdn[n] = '\0';
        spec->use_eppdn = 1;
        qk_qwpa_set_epp_default_cfg(spec);
        int err = ofepgroup_resolve(qk_opflexm_framework(), spec);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to resolve epp; error: %d\n", fn, err);
            result = QK_OPFLEXM_ERROR;
        } else {
            qk_opflex_print_epp_spec(spec);
            int present = spec->cfg_bm ? bitset_bitcount(reinterpret_cast<const bitset *>(spec->cfg_bm)) : 0;
            if ((uint32_t)present == qk_qwpa_get_cfg_util_tbl_count()) {
                result = 0;
            } else {
                OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: Incomplete epp spec\n", fn);
                result = 1;
            }
        }
    }
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
    return result;
}
