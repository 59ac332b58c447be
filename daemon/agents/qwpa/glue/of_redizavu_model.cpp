// The policy model redizavu as the framework's metadata: the classes the
// glue writes and reads, with their kinds (local endpoints declared,
// counters reported, policy resolved), owners, properties, child relations
// and enumerations.
#include <vector>

#include "agents/qwpa/glue/of_redizavu.h"
#include "agents/qwpa/glue/of_redizavu_model.h"
#include "opflex/framework/modb/model_metadata.h"

namespace {

using namespace redizavu;
using opflex::modb::ClassInfo;
using opflex::modb::ConstInfo;
using opflex::modb::EnumInfo;
using opflex::modb::ModelMetadata;
typedef opflex::modb::PropertyInfo P;

struct child {
    uint64_t cls;
    const char *name;
};

P str(uint64_t cls, uint64_t n, const char *name) { return P(prop(cls, n), name, P::STRING, P::SCALAR); }
P u64(uint64_t cls, uint64_t n, const char *name) { return P(prop(cls, n), name, P::UINT64, P::SCALAR); }
P ref(uint64_t cls, uint64_t n, const char *name) { return P(prop(cls, n), name, P::REFERENCE, P::SCALAR); }
P mac(uint64_t cls, uint64_t n, const char *name) { return P(prop(cls, n), name, P::MAC, P::SCALAR); }
P en8(uint64_t cls, uint64_t n, const char *name, const EnumInfo &e)
{
    return P(prop(cls, n), name, P::ENUM8, P::SCALAR, e);
}

std::vector<P> with_children(uint64_t cls, std::vector<P> props, const std::vector<child> &children)
{
    for (const child &c : children)
        props.push_back(P(child_rel(cls, c.cls), c.name, P::COMPOSITE, c.cls, P::VECTOR));
    return props;
}

const ClassInfo::class_type_t LOCAL = ClassInfo::LOCAL_ONLY, POLICY = ClassInfo::POLICY,
                              EP = ClassInfo::LOCAL_ENDPOINT, SRC = ClassInfo::RELATION_SRC,
                              OBS = ClassInfo::OBSERVABLE;

void add(std::vector<ClassInfo> &c, uint64_t id, ClassInfo::class_type_t kind, const char *name, const char *owner,
         std::vector<P> props, std::vector<uint64_t> naming = {})
{
    c.push_back(ClassInfo(id, kind, name, owner, props, naming));
}

std::vector<P> target(uint64_t cls) { return std::vector<P>{ref(cls, RSRC_TARGET, "target")}; }
std::vector<P> named(uint64_t cls) { return std::vector<P>{str(cls, NAME, "name")}; }

// The root and the universes the glue makes.
void add_universes(std::vector<ClassInfo> &c)
{
    add(c, DMTREE_ROOT, LOCAL, "DmtreeRoot", "init",
        with_children(DMTREE_ROOT, {},
                      {{POLICY_UNIVERSE, "PolicyUniverse"},
                       {RELATOR_UNIVERSE, "RelatorUniverse"},
                       {EPR_L2_UNIVERSE, "EprL2Universe"},
                       {EPR_L3_UNIVERSE, "EprL3Universe"},
                       {EPDR_L2_DISCOVERED, "EpdrL2Discovered"},
                       {EPDR_L3_DISCOVERED, "EpdrL3Discovered"},
                       {OBSERVER_EP_STAT_UNIVERSE, "ObserverEpStatUniverse"},
                       {DOMAIN_CONFIG, "DomainConfig"},
                       {GBPE_TUNNEL_EP_UNIVERSE, "GbpeTunnelEpUniverse"}}));
    add(c, POLICY_UNIVERSE, LOCAL, "PolicyUniverse", "init",
        with_children(POLICY_UNIVERSE, {},
                      {{PLATFORM_CONFIG, "PlatformConfig"},
                       {GBPE_EPG_MAPPING, "GbpeEpgMapping"},
                       {GBP_EP_GROUP, "GbpEpGroup"},
                       {GBP_FLOOD_DOMAIN, "GbpFloodDomain"},
                       {GBP_BRIDGE_DOMAIN, "GbpBridgeDomain"},
                       {GBP_ROUTING_DOMAIN, "GbpRoutingDomain"},
                       {GBP_SUBNETS, "GbpSubnets"}}));
    add(c, RELATOR_UNIVERSE, LOCAL, "RelatorUniverse", "init", {});
    add(c, EPR_L2_UNIVERSE, LOCAL, "EprL2Universe", "init", with_children(EPR_L2_UNIVERSE, {}, {{EPR_L2_EP, "EprL2Ep"}}));
    add(c, EPR_L3_UNIVERSE, LOCAL, "EprL3Universe", "init", {});
    add(c, EPDR_L2_DISCOVERED, LOCAL, "EpdrL2Discovered", "init",
        with_children(EPDR_L2_DISCOVERED, {}, {{EPDR_LOCAL_L2_EP, "EpdrLocalL2Ep"}}));
    add(c, EPDR_L3_DISCOVERED, LOCAL, "EpdrL3Discovered", "init", {});
    add(c, OBSERVER_EP_STAT_UNIVERSE, LOCAL, "ObserverEpStatUniverse", "init",
        with_children(OBSERVER_EP_STAT_UNIVERSE, {}, {{GBPE_EP_COUNTER, "GbpeEpCounter"}}));
    add(c, GBPE_TUNNEL_EP_UNIVERSE, LOCAL, "GbpeTunnelEpUniverse", "init",
        with_children(GBPE_TUNNEL_EP_UNIVERSE, {}, {{GBPE_TUNNEL_EP, "GbpeTunnelEp"}}));
    add(c, DOMAIN_CONFIG, LOCAL, "DomainConfig", "init",
        with_children(DOMAIN_CONFIG, {}, {{DOMAIN_CONFIG_TO_CONFIG_RSRC, "DomainConfigToConfigRSrc"}}));
    add(c, DOMAIN_CONFIG_TO_CONFIG_RSRC, SRC, "DomainConfigToConfigRSrc", "init", target(DOMAIN_CONFIG_TO_CONFIG_RSRC));
}

// The controller's platform configuration of a VMM domain.
void add_platform_config(std::vector<ClassInfo> &c, const EnumInfo &admin, const EnumInfo &encap,
                         const EnumInfo &swmode, const EnumInfo &lacp)
{
    std::vector<P> pc = named(PLATFORM_CONFIG);
    pc.push_back(en8(PLATFORM_CONFIG, PLATFORM_ENCAP_TYPE, "encapType", encap));
    pc.push_back(en8(PLATFORM_CONFIG, PLATFORM_MODE, "mode", swmode));
    pc.push_back(str(PLATFORM_CONFIG, PLATFORM_MCAST_IP, "multicastGroupIP"));
    add(c, PLATFORM_CONFIG, POLICY, "PlatformConfig", "policyreg",
        with_children(PLATFORM_CONFIG, pc,
                      {{STP_CONFIG, "StpConfig"},
                       {L2_CONFIG, "L2Config"},
                       {DFW_CONFIG, "DfwConfig"},
                       {LACP_CONFIG, "LacpConfig"}}),
        {prop(PLATFORM_CONFIG, NAME)});
    add(c, STP_CONFIG, POLICY, "StpConfig", "policyreg",
        {en8(STP_CONFIG, STP_BPDU_GUARD, "bpduGuard", admin), en8(STP_CONFIG, STP_BPDU_FILTER, "bpduFilter", admin)});
    add(c, L2_CONFIG, POLICY, "L2Config", "policyreg", {u64(L2_CONFIG, L2_STATE, "state")});
    add(c, DFW_CONFIG, POLICY, "DfwConfig", "policyreg", {en8(DFW_CONFIG, DFW_STATE, "state", admin)});
    add(c, LACP_CONFIG, POLICY, "LacpConfig", "policyreg",
        {u64(LACP_CONFIG, LACP_MIN_LINKS, "minLinks"), u64(LACP_CONFIG, LACP_MAX_LINKS, "maxLinks"),
         en8(LACP_CONFIG, LACP_MODE, "mode", lacp), u64(LACP_CONFIG, LACP_CONTROL_BITS, "controlBits")});
}

// The controller's groups and networks.
void add_groups(std::vector<ClassInfo> &c, const EnumInfo &arp, const EnumInfo &unk)
{
    add(c, GBPE_EPG_MAPPING, POLICY, "GbpeEpgMapping", "policyreg",
        with_children(GBPE_EPG_MAPPING, named(GBPE_EPG_MAPPING),
                      {{GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC, "GbpeEpgMappingToDefaultGroupRSrc"}}),
        {prop(GBPE_EPG_MAPPING, NAME)});
    add(c, GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC, SRC, "GbpeEpgMappingToDefaultGroupRSrc", "policyreg",
        target(GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC));
    add(c, GBP_EP_GROUP, POLICY, "GbpEpGroup", "policyreg",
        with_children(GBP_EP_GROUP, named(GBP_EP_GROUP),
                      {{GBPE_INST_CONTEXT, "GbpeInstContext"},
                       {GBP_EP_GROUP_TO_NETWORK_RSRC, "GbpEpGroupToNetworkRSrc"}}),
        {prop(GBP_EP_GROUP, NAME)});
    add(c, GBPE_INST_CONTEXT, POLICY, "GbpeInstContext", "policyreg",
        {u64(GBPE_INST_CONTEXT, INST_ENCAP_ID, "encapId"), str(GBPE_INST_CONTEXT, INST_MCAST_IP, "multicastGroupIP")});
    add(c, GBP_EP_GROUP_TO_NETWORK_RSRC, SRC, "GbpEpGroupToNetworkRSrc", "policyreg",
        target(GBP_EP_GROUP_TO_NETWORK_RSRC));
    std::vector<P> fd = named(GBP_FLOOD_DOMAIN);
    fd.push_back(en8(GBP_FLOOD_DOMAIN, FD_ARP_MODE, "arpMode", arp));
    fd.push_back(en8(GBP_FLOOD_DOMAIN, FD_UNKNOWN_FLOOD_MODE, "unknownFloodMode", unk));
    add(c, GBP_FLOOD_DOMAIN, POLICY, "GbpFloodDomain", "policyreg",
        with_children(GBP_FLOOD_DOMAIN, fd, {{GBP_FLOOD_DOMAIN_TO_NETWORK_RSRC, "GbpFloodDomainToNetworkRSrc"}}),
        {prop(GBP_FLOOD_DOMAIN, NAME)});
    add(c, GBP_FLOOD_DOMAIN_TO_NETWORK_RSRC, SRC, "GbpFloodDomainToNetworkRSrc", "policyreg",
        target(GBP_FLOOD_DOMAIN_TO_NETWORK_RSRC));
    add(c, GBP_BRIDGE_DOMAIN, POLICY, "GbpBridgeDomain", "policyreg",
        with_children(GBP_BRIDGE_DOMAIN, named(GBP_BRIDGE_DOMAIN),
                      {{GBPE_INST_CONTEXT, "GbpeInstContext"},
                       {GBP_BRIDGE_DOMAIN_TO_NETWORK_RSRC, "GbpBridgeDomainToNetworkRSrc"}}),
        {prop(GBP_BRIDGE_DOMAIN, NAME)});
    add(c, GBP_BRIDGE_DOMAIN_TO_NETWORK_RSRC, SRC, "GbpBridgeDomainToNetworkRSrc", "policyreg",
        target(GBP_BRIDGE_DOMAIN_TO_NETWORK_RSRC));
    add(c, GBP_ROUTING_DOMAIN, POLICY, "GbpRoutingDomain", "policyreg", named(GBP_ROUTING_DOMAIN),
        {prop(GBP_ROUTING_DOMAIN, NAME)});
    add(c, GBP_SUBNETS, POLICY, "GbpSubnets", "policyreg",
        with_children(GBP_SUBNETS, named(GBP_SUBNETS), {{GBP_SUBNETS_TO_NETWORK_RSRC, "GbpSubnetsToNetworkRSrc"}}),
        {prop(GBP_SUBNETS, NAME)});
    add(c, GBP_SUBNETS_TO_NETWORK_RSRC, SRC, "GbpSubnetsToNetworkRSrc", "policyreg", target(GBP_SUBNETS_TO_NETWORK_RSRC));
}

// What this host publishes: local endpoints with their mapping context
// and group link, reported endpoints, tunnel endpoints, counters.
void add_published(std::vector<ClassInfo> &c, const EnumInfo &encap)
{
    add(c, EPDR_LOCAL_L2_EP, EP, "EpdrLocalL2Ep", "policyelement",
        with_children(EPDR_LOCAL_L2_EP, {str(EPDR_LOCAL_L2_EP, EP_UUID, "uuid"), mac(EPDR_LOCAL_L2_EP, EP_MAC, "mac")},
                      {{GBPE_EPG_MAPPING_CTX, "GbpeEpgMappingCtx"},
                       {EPDR_END_POINT_TO_GROUP_RSRC, "EpdrEndPointToGroupRSrc"}}),
        {prop(EPDR_LOCAL_L2_EP, EP_UUID)});
    add(c, GBPE_EPG_MAPPING_CTX, EP, "GbpeEpgMappingCtx", "policyelement",
        with_children(GBPE_EPG_MAPPING_CTX, {},
                      {{GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC, "GbpeEpgMappingCtxToEpgMappingRSrc"}}));
    add(c, GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC, EP, "GbpeEpgMappingCtxToEpgMappingRSrc", "policyelement",
        target(GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC));
    add(c, EPDR_END_POINT_TO_GROUP_RSRC, EP, "EpdrEndPointToGroupRSrc", "policyelement",
        target(EPDR_END_POINT_TO_GROUP_RSRC));
    add(c, EPR_L2_EP, EP, "EprL2Ep", "policyelement",
        {str(EPR_L2_EP, EP_UUID, "uuid"), mac(EPR_L2_EP, EP_MAC, "mac"), ref(EPR_L2_EP, L2EP_GROUP, "group"),
         str(EPR_L2_EP, L2EP_CONTEXT, "context")},
        {prop(EPR_L2_EP, L2EP_CONTEXT), prop(EPR_L2_EP, EP_MAC)});
    add(c, GBPE_TUNNEL_EP, EP, "GbpeTunnelEp", "policyelement",
        {str(GBPE_TUNNEL_EP, EP_UUID, "uuid"), str(GBPE_TUNNEL_EP, TUNNEL_TERMINATOR_IP, "terminatorIp"),
         mac(GBPE_TUNNEL_EP, TUNNEL_MAC, "mac"), en8(GBPE_TUNNEL_EP, TUNNEL_ENCAP_TYPE, "encapType", encap),
         u64(GBPE_TUNNEL_EP, TUNNEL_ENCAP_ID, "encapId")},
        {prop(GBPE_TUNNEL_EP, EP_UUID)});
    add(c, GBPE_EP_COUNTER, OBS, "GbpeEpCounter", "policyelement",
        {str(GBPE_EP_COUNTER, EP_UUID, "uuid"), u64(GBPE_EP_COUNTER, CNT_RX_PACKETS, "rxPackets"),
         u64(GBPE_EP_COUNTER, CNT_TX_PACKETS, "txPackets"), u64(GBPE_EP_COUNTER, CNT_RX_DROP, "rxDrop"),
         u64(GBPE_EP_COUNTER, CNT_TX_DROP, "txDrop"), u64(GBPE_EP_COUNTER, CNT_RX_MULTICAST, "rxMulticast"),
         u64(GBPE_EP_COUNTER, CNT_TX_MULTICAST, "txMulticast"), u64(GBPE_EP_COUNTER, CNT_RX_BROADCAST, "rxBroadcast"),
         u64(GBPE_EP_COUNTER, CNT_TX_BROADCAST, "txBroadcast"), u64(GBPE_EP_COUNTER, CNT_RX_UNICAST, "rxUnicast"),
         u64(GBPE_EP_COUNTER, CNT_TX_UNICAST, "txUnicast"), u64(GBPE_EP_COUNTER, CNT_RX_BYTES, "rxBytes"),
         u64(GBPE_EP_COUNTER, CNT_TX_BYTES, "txBytes")},
        {prop(GBPE_EP_COUNTER, EP_UUID)});
}

ModelMetadata build()
{
    const EnumInfo admin("PlatformAdminStateT", {ConstInfo("off", ADMIN_OFF), ConstInfo("on", ADMIN_ON)});
    const EnumInfo encap("GbpeEncapTypeT", {ConstInfo("unknown", ENCAP_UNKNOWN), ConstInfo("vlan", ENCAP_VLAN),
                                            ConstInfo("vxlan", ENCAP_VXLAN)});
    const EnumInfo swmode("PlatformSwitchingModeT",
                          {ConstInfo("hairpin", SW_HAIRPIN), ConstInfo("intra_epg", SW_INTRA_EPG),
                           ConstInfo("intra_bd", SW_INTRA_BD), ConstInfo("intra_rd", SW_INTRA_RD)});
    const EnumInfo lacp("LacpModeT", {ConstInfo("off", LACP_OFF), ConstInfo("active", LACP_ACTIVE),
                                      ConstInfo("passive", LACP_PASSIVE), ConstInfo("mac-pin", LACP_MAC_PIN)});
    const EnumInfo arp("GbpAddressResModeT",
                       {ConstInfo("unicast", ARP_UNICAST), ConstInfo("flood", ARP_FLOOD), ConstInfo("drop", ARP_DROP)});
    const EnumInfo unk("GbpUnknownFloodModeT", {ConstInfo("drop", UNK_FLOOD_DROP), ConstInfo("flood", UNK_FLOOD_FLOOD)});

    std::vector<ClassInfo> c;
    add_universes(c);
    add_platform_config(c, admin, encap, swmode, lacp);
    add_groups(c, arp, unk);
    add_published(c, encap);
    return ModelMetadata("redizavu", c);
}
}  // namespace

const ModelMetadata &redizavu_model(void)
{
    static const ModelMetadata model = build();
    return model;
}
