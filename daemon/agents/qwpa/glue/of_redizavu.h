// The policy model redizavu (classes, property ids, enumerations) and the
// flat operations the glue runs on the framework's store: the model's
// metadata and root objects, the class maps and listener registration, the
// configuration resolvers, the endpoint-group resolution and the endpoint,
// group and counter writers. All take the framework handle of ofcore_c.h
// and answer 0, 1 (the framework threw), 10 (no metadata or root) or 12
// (a null argument); nothing lets an exception out. Main thread only.
#pragma once
#include <cstdint>

#include "opflex/framework/ofcore/ofcore_c.h"

struct qk_opflex_epp_spec;
struct qk_qwpa_domain_def_t;

namespace redizavu {

constexpr uint64_t prop(uint64_t cls, uint64_t n) { return (cls << 15) + n; }
constexpr uint64_t child_rel(uint64_t parent, uint64_t child) { return 0x80000000ull + (parent << 15) + child; }

// Class ids.
enum : uint64_t {
    DMTREE_ROOT = 1,
    RELATOR_UNIVERSE = 7,
    PLATFORM_CONFIG = 10,
    DFW_CONFIG = 11,
    GBPE_EPG_MAPPING = 14,
    DOMAIN_CONFIG = 15,
    GBPE_INST_CONTEXT = 16,
    L2_CONFIG = 17,
    GBPE_EP_COUNTER = 20,
    GBPE_TUNNEL_EP_UNIVERSE = 21,
    GBPE_TUNNEL_EP = 22,
    DOMAIN_CONFIG_TO_CONFIG_RSRC = 23,
    GBPE_EPG_MAPPING_TO_DEFAULT_GROUP_RSRC = 24,
    LACP_CONFIG = 30,
    GBPE_EPG_MAPPING_CTX = 31,
    STP_CONFIG = 32,
    GBPE_EPG_MAPPING_CTX_TO_EPG_MAPPING_RSRC = 33,
    EPDR_END_POINT_TO_GROUP_RSRC = 41,
    EPR_L2_EP = 57,
    EPDR_LOCAL_L2_EP = 58,
    EPDR_L2_DISCOVERED = 70,
    EPDR_L3_DISCOVERED = 71,
    EPR_L2_UNIVERSE = 80,
    EPR_L3_UNIVERSE = 81,
    GBP_EP_GROUP = 84,
    GBP_EP_GROUP_TO_NETWORK_RSRC = 85,
    GBP_BRIDGE_DOMAIN = 95,
    GBP_ROUTING_DOMAIN = 99,
    GBP_BRIDGE_DOMAIN_TO_NETWORK_RSRC = 100,
    GBP_FLOOD_DOMAIN = 108,
    GBP_SUBNETS = 111,
    GBP_FLOOD_DOMAIN_TO_NETWORK_RSRC = 114,
    GBP_SUBNETS_TO_NETWORK_RSRC = 116,
    OBSERVER_EP_STAT_UNIVERSE = 125,
    POLICY_UNIVERSE = 135,
};

// Property numbers (ids through prop()).
enum : uint64_t {
    NAME = 1,           // the naming property of the named policy classes
    RSRC_TARGET = 3,    // every *RSrc class's target reference
    PLATFORM_ENCAP_TYPE = 2,
    PLATFORM_MODE = 3,
    PLATFORM_MCAST_IP = 4,
    STP_BPDU_GUARD = 2,
    STP_BPDU_FILTER = 3,
    L2_STATE = 2,
    DFW_STATE = 2,
    LACP_MIN_LINKS = 2,
    LACP_MAX_LINKS = 3,
    LACP_MODE = 4,
    LACP_CONTROL_BITS = 5,
    INST_ENCAP_ID = 2,
    INST_MCAST_IP = 3,
    FD_ARP_MODE = 2,
    FD_UNKNOWN_FLOOD_MODE = 4,
    EP_UUID = 1,        // EprL2Ep, EpdrLocalL2Ep, GbpeTunnelEp, GbpeEpCounter
    EP_MAC = 2,         // EprL2Ep, EpdrLocalL2Ep
    L2EP_GROUP = 3,
    L2EP_CONTEXT = 4,
    TUNNEL_TERMINATOR_IP = 2,
    TUNNEL_MAC = 3,
    TUNNEL_ENCAP_TYPE = 4,
    TUNNEL_ENCAP_ID = 5,
    CNT_RX_PACKETS = 2,
    CNT_TX_PACKETS = 3,
    CNT_RX_DROP = 4,
    CNT_TX_DROP = 5,
    CNT_RX_MULTICAST = 6,
    CNT_TX_MULTICAST = 7,
    CNT_RX_BROADCAST = 8,
    CNT_TX_BROADCAST = 9,
    CNT_RX_UNICAST = 10,
    CNT_TX_UNICAST = 11,
    CNT_RX_BYTES = 12,
    CNT_TX_BYTES = 13,
};

// Enumerations.
enum : uint64_t { ADMIN_OFF = 0, ADMIN_ON = 1 };                                   // PlatformAdminStateT
enum : uint64_t { ENCAP_UNKNOWN = 0, ENCAP_VLAN = 1, ENCAP_VXLAN = 2 };            // GbpeEncapTypeT
enum : uint64_t { SW_HAIRPIN = 1, SW_INTRA_EPG = 2, SW_INTRA_BD = 3, SW_INTRA_RD = 4 };  // PlatformSwitchingModeT
enum : uint64_t { LACP_OFF = 0, LACP_ACTIVE = 1, LACP_PASSIVE = 2, LACP_MAC_PIN = 3 };   // LacpModeT
enum : uint64_t { ARP_UNICAST = 0, ARP_FLOOD = 1, ARP_DROP = 2 };                  // GbpAddressResModeT
enum : uint64_t { UNK_FLOOD_DROP = 0, UNK_FLOOD_FLOOD = 1 };                       // GbpUnknownFloodModeT

}  // namespace redizavu

// The glue's class types (0: a class it does not follow).
enum ofmo_class_type : uint32_t {
    OFMO_CLASS_NONE = 0,
    OFMO_GBP_BRIDGE_DOMAIN = 1,
    OFMO_GBP_EP_GROUP = 2,
    OFMO_GBPE_EPG_MAPPING = 3,
    OFMO_GBP_FLOOD_DOMAIN = 4,
    OFMO_EPR_L2_EP = 5,
    OFMO_EPDR_LOCAL_L2_EP = 6,
    OFMO_GBP_ROUTING_DOMAIN = 7,
    OFMO_STP_CONFIG = 8,
    OFMO_L2_CONFIG = 9,
    OFMO_LACP_CONFIG = 10,
    OFMO_PLATFORM_CONFIG = 11,
    OFMO_DFW_CONFIG = 12,
    OFMO_GBPE_TUNNEL_EP = 13,
};

// ---- model root, class maps, listeners ------------------------------------------

// *metadata must be null on entry (else 12 and it is cleared).
int ofredizavu_get_metadata(ofmetadata_p *metadata);
// The root with its universes and the domain's configuration reference.
int ofredizavu_create_root_element(offramework_p framework, const char *domain);
// The policy classes (bridge domain, EP group, EPG mapping, routing domain).
int ofmo_register_listener(offramework_p framework, ofobjectlistener_p listener);
int ofmo_unregister_listener(offramework_p framework, ofobjectlistener_p listener);
// The five configuration classes.
int ofmo_register_listener_global_config(offramework_p framework, ofobjectlistener_p listener);
int ofmo_unregister_listener_global_config(offramework_p framework, ofobjectlistener_p listener);
uint32_t ofmo_class_id_to_type(uint64_t class_id);
uint64_t ofmo_class_type_to_id(uint32_t class_type);
// Model values to the switch's: switching mode 1 LS, 2 NS; encapsulation 1
// VLAN, 2 VXLAN; 0 otherwise.
uint8_t convert_to_lrx_switching_mode(uint64_t mode);
uint8_t convert_to_lrx_encapsulation_mode(uint64_t encap);

// ---- configuration resolvers -------------------------------------------------------

struct qk_opflexm_bpdu_cfg {
    uint8_t bpdu;
    uint8_t bpdu_filter;
    uint8_t present;
};
struct qk_opflexm_uplink_cfg {
    uint32_t mtu;
    uint32_t pc_mode;
    uint32_t kind;  // 0 an MTU (L2Config), 1 a port-channel mode (LacpConfig)
};

int ofstpconfig_resolve(offramework_p framework, const char *domain, qk_opflexm_bpdu_cfg *cfg);
// 1 also when the multicast group is no IPv4 address.
int ofplatformconfig_resolve(offramework_p framework, const char *domain, qk_qwpa_domain_def_t *def);
int ofl2config_resolve(offramework_p framework, const char *domain, qk_opflexm_uplink_cfg *cfg);
int ofdfwconfig_resolve(offramework_p framework, const char *domain, uint8_t *state);
int oflacpconfig_resolve(offramework_p framework, const char *domain, qk_opflexm_uplink_cfg *cfg);

// ---- endpoint-group resolution -------------------------------------------------

// Fills the spec from the group named by its EPP DN and the group's networks.
int ofepgroup_resolve(offramework_p framework, qk_opflex_epp_spec *spec);
