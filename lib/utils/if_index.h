// Interface indexes: 32-bit names of every interface of the switch family.
// The kind sits in bits 24-30, the kind's coordinates in bits 0-23; slot and
// port fields are 0-based. All operations are pure functions that report
// through a status code and write their results through out-parameters.
#pragma once
#include <cstdint>

// Defines how an interface's kind and coordinates are packed into one 32-bit number, and the calls
// that pack and unpack it. Encoders build an index either from raw 0-based values or from numbers
// as typed on a command line; decoders take single fields or whole sets back out. The code in
// if_name.cpp sits on top of both: it prints indexes, parses typed names and walks ranges. Where a
// field sits depends on the kind, so a caller must know the kind, or use one of the generic
// decoders, before reading a coordinate.
typedef uint32_t if_index_t;

// Status codes.
enum : int {
    // Zero, so a status can be tested as a condition (if (rc) return rc;); the other codes are
    // non-zero.
    IF_INDEX_OK = 0,
    IF_INDEX_ERR_INVALID_TYPE = 11,  // the index has an invalid kind
    IF_INDEX_ERR_WRONG_TYPE = 12,    // a valid index of a kind without such a field
    IF_INDEX_ERR_NO_MORE_TYPE = 13,  // no further kind
    // The range walkers in if_name.cpp also return this when a step would pass the last index, so
    // at the end of a walk it is the normal stop.
    IF_INDEX_ERR_RANGE = 14,         // out of range, inconsistent pair or null output
};

// Kinds (bits 24-30).
enum : uint8_t {
    // Slot in bits 19-23, port in 12-18, subinterface in 0-11. Names add one to slot and port, so
    // fc2/5 is 0x01000000 | 1 << 19 | 4 << 12 = 0x01084000.
    IF_INDEX_TYPE_PHY_FC = 1,
    IF_INDEX_TYPE_PHY_ETH = 2,
    // Channel minus one in bits 0-7, an argument in 8-19, a subtype in 20-21. The value 3 is no
    // kind: kind_valid in if_name.cpp refuses it, so do not give it to a new one.
    IF_INDEX_TYPE_PORT_CHANNEL = 4,  // SAN port channel
    // Slot in bits 19-23 and port in 12-18. Slot 0 prints as mgmt and the port field unchanged; a
    // higher slot field prints as a slot number, with one added.
    IF_INDEX_TYPE_MGMT_SUP = 5,
    // Bits 19-23 hold a location and not a slot; the value 4 there means a line card, whose slot
    // then sits in bits 4-11. The queue is in 12-18.
    IF_INDEX_TYPE_INBAND = 6,
    IF_INDEX_TYPE_EOBC = 7,          // out-of-band control channel
    // A slot field of 31 marks a plain VSAN interface; any other slot makes the index a cpp
    // interface with slot, port and VSAN number.
    IF_INDEX_TYPE_VSAN = 8,
    // The device context starts at bit 16 and the VLAN number fills bits 0-11. Printed names show
    // the VLAN number alone, so two contexts can give the same text.
    IF_INDEX_TYPE_VLAN = 9,
    IF_INDEX_TYPE_FCIP = 10,
    IF_INDEX_TYPE_ISCSI = 11,
    IF_INDEX_TYPE_OMBREL = 12,
    IF_INDEX_TYPE_FAPORT = 13,
    // Three coordinates, each stored minus one: bits 19-23, 14-18 and 0-13. fv1/2/3 is 0x0E000000
    // | 1 << 14 | 2 = 0x0E004002.
    IF_INDEX_TYPE_FV = 14,
    IF_INDEX_TYPE_FCMPLS_TNNL = 15,
    // Two raw bytes, bits 8-15 and 0-7, printed as they are with no one added.
    IF_INDEX_TYPE_IVR_VXE = 16,
    IF_INDEX_TYPE_XGFC_IFC = 17,
    IF_INDEX_TYPE_ENCRYPT = 18,      // storage encryption
    IF_INDEX_TYPE_SDM_VXE = 19,
    // Slot in bits 19-23, node in 13-18 and port in 0-5; the node field begins one bit above the
    // usual port field, so the two layouts cannot be mixed.
    IF_INDEX_TYPE_APPIF = 20,        // storage application interface
    IF_INDEX_TYPE_ETH_INBAND = 21,
    // Channel minus one in bits 0-11 and subinterface in 12-23, the reverse of where kind 4 is
    // narrow: channel 10, subinterface 5 is 0x16000000 | 5 << 12 | 9 = 0x16005009.
    IF_INDEX_TYPE_ETH_PORT_CHANNEL = 22,
    IF_INDEX_TYPE_NULL_INTERFACE = 23,
    // Number in bits 0-15, stored as typed, with the device context from bit 16 up.
    IF_INDEX_TYPE_TUNNEL = 24,
    IF_INDEX_TYPE_ETH_INBAND_DIAG = 25,
    // Shares the field layout of kind 1. Typed Ethernet names are not encoded through this kind's
    // functions but through if_index_hsw_eth_cli_init.
    IF_INDEX_TYPE_PHY_ETHERNET = 26,
    // The slot is split: its low eight bits are in 16-23 and its top two in 0-1. The port is in
    // 4-15, and the subinterface is bits 2-3 read in place, giving 4, 8 or 12.
    IF_INDEX_TYPE_LVETH = 27,        // local virtual Ethernet
    // Number minus one in bits 4-23 and subinterface in 0-3, so at most 15 subinterfaces fit.
    IF_INDEX_TYPE_VETH = 28,
    IF_INDEX_TYPE_VIF = 29,          // Ethernet server interface
    // Bits 20-23 choose the layout of the remaining bits; read the subtype before any other field.
    IF_INDEX_TYPE_VFC = 30,          // Fibre Channel server interface
    // Satellite in bits 16-23, module in 12-15, port in 6-11 and subinterface in 0-5; the first
    // three are stored minus one.
    IF_INDEX_TYPE_SAT = 31,          // satellite Ethernet
    IF_INDEX_TYPE_SAT_FIF = 32,      // satellite fabric interface
    IF_INDEX_TYPE_ACCEL = 33,        // storage accelerator
    // Port type in bits 19-23 and number in 0-15, the number stored as typed.
    IF_INDEX_TYPE_OVERLAY = 34,
    // Subtype in bits 22-23, slot in 17-21, port in 10-16 and a raw number in 0-9. A zero subtype
    // prints as words without coordinates.
    IF_INDEX_TYPE_VL3 = 35,          // virtual layer 3
    IF_INDEX_TYPE_GPC = 36,          // gateway port channel
    // Has the widest slot field of the slot-and-port kinds: module in bits 14-23, port in 6-13,
    // subinterface in 0-5. Ethernet2/3 is 0x25000000 | 1 << 14 | 2 << 6 = 0x25004080.
    IF_INDEX_TYPE_HSW_ETH = 37,      // module Ethernet
    // Has no name format of its own in if_name.cpp and prints as the whole index in hexadecimal.
    IF_INDEX_TYPE_MPLS_SUBLAYER = 38,
    // Inclusive upper bound of the validity test. Values between the last named kind and this one
    // pass as valid kinds, so a new kind needs no change here until it goes beyond 74.
    IF_INDEX_TYPE_MAX = 74,
    // What the seven kind bits of 0xFE000000 give. It exceeds IF_INDEX_TYPE_MAX, which is why
    // loopback indexes fail the kind checks and print as an empty name.
    IF_INDEX_TYPE_LOOPBACK = 126,    // kind bits of a loopback index (invalid)
    // The full top byte 0xFE, with bit 31 included, where the kind mask keeps just 0x7E.
    IF_INDEX_TYPE_ALL_LOOPBACK = 254,
};

// Subtypes of the vfc kind (bits 20-23).
enum : uint8_t {
    // Interface number minus one in bits 0-15.
    IF_INDEX_VFC_SUBTYPE_NUM = 0,
    // Channel minus one in bits 0-11; vfc-po10 is 0x1E100009.
    IF_INDEX_VFC_SUBTYPE_PORT_CHANNEL = 1,
    // Slot in bits 15-19 and port in 8-14, both minus one. This differs from the 19-23 and 12-18
    // of the physical kinds: vfc2/3 is 0x1E200000 | 1 << 15 | 2 << 8 = 0x1E208200.
    IF_INDEX_VFC_SUBTYPE_SLOT_PORT = 2,
    IF_INDEX_VFC_SUBTYPE_VETH = 3,
    // The first printed number is in the lowest bits: bits 0-7, then 8-11, then 12-17.
    IF_INDEX_VFC_SUBTYPE_THREE_NUM = 4,
};

// Port types of the overlay kind (bits 19-23).
enum : uint8_t {
    // Shifted to bit 19 and joined to kind 34 it gives 0x22080000, the base that the parser in
    // if_name.cpp uses for typed overlay numbers.
    IF_INDEX_OVERLAY_TYPE_OVERLAY = 1,
    IF_INDEX_OVERLAY_TYPE_TUNNEL_TE = 2,
    IF_INDEX_OVERLAY_TYPE_MTI = 3,
    // Printed as peer-id, but the table of typed words has no entry for it, so it is an output
    // name alone.
    IF_INDEX_OVERLAY_TYPE_PEER_ID = 4,
};

// The number is OR-ed into the low bits; typed loopback numbers are accepted from 0 to 1023, so
// loopback5 is 0xFE000005.
inline constexpr if_index_t IF_INDEX_LOOPBACK_BASE = 0xFE000000;
// Kind 23 in the kind bits and nothing else; the typed name null0 maps straight to this value.
inline constexpr if_index_t IF_INDEX_NULL_INTERFACE = 0x17000000;

// Words of the three kinds whose names this family leaves to each product.
inline constexpr const char *IF_INDEX_ENCRYPT_WORD = "encrypt";
// Used both for printing and in the table that typed names are matched against, so a change here
// alters accepted and printed names together.
inline constexpr const char *IF_INDEX_APPIF_WORD = "appif";
inline constexpr const char *IF_INDEX_ACCEL_WORD = "accel";

// Indexes cross the wire big-endian.
if_index_t hton_if_index(if_index_t i);
// Convert before any field is read: the kind is in the top byte, and 0x01084000 taken unswapped by
// a little-endian host reads as 0x00400801, whose kind bits are 0.
if_index_t ntoh_if_index(if_index_t i);

// Kind queries.
int if_index_get_type(if_index_t i, uint8_t *type);
// The single parameter carries the current kind in and the following kind out;
// IF_INDEX_ERR_NO_MORE_TYPE ends the walk.
int if_index_get_next_type(uint8_t *type);
int if_index_is_type_valid_in_current_release(uint8_t type);
if_index_t if_index_get_if_index_all_for_type(uint8_t type);
int32_t if_index_compare(if_index_t a, if_index_t b);

// Kind 1.
int if_index_phy_fc_get_slot(if_index_t i, uint16_t *slot);
int if_index_phy_fc_get_port(if_index_t i, uint8_t *port);
int if_index_phy_fc_get_sub_intf(if_index_t i, uint16_t *sub);
// Yields raw coordinates: the FSPF conversion uses slot and port without taking one off.
int if_index_phy_fc_get_fields(if_index_t i, uint16_t *slot, uint8_t *port, uint16_t *sub);
// Kinds 2 and 26.
int if_index_phy_eth_get_slot(if_index_t i, uint16_t *slot);
int if_index_phy_eth_get_port(if_index_t i, uint8_t *port);
int if_index_phy_eth_get_sub_intf(if_index_t i, uint16_t *sub);
int if_index_phy_eth_get_fields(if_index_t i, uint16_t *slot, uint8_t *port, uint16_t *sub);
if_index_t if_index_phy_eth_get_mainintf_from_subintf(if_index_t i);
// Kinds 4 and 22.
int if_index_port_channel_get_channel_num(if_index_t i, uint16_t *channel);
int if_index_port_channel_get_subtype(if_index_t i, uint8_t *subtype);
int if_index_port_channel_get_subtype_arg(if_index_t i, uint16_t *arg);
int if_index_port_channel_get_fields(if_index_t i, uint16_t *channel, uint8_t *subtype, uint16_t *arg);
// Kind 22.
int if_index_eth_port_channel_get_channel_num(if_index_t i, uint16_t *channel);
int if_index_eth_port_channel_get_subtype(if_index_t i, uint8_t *subtype);
int if_index_eth_port_channel_get_subtype_arg(if_index_t i, uint16_t *arg);
int if_index_eth_port_channel_get_fields(if_index_t i, uint16_t *channel, uint16_t *arg);
// Kind 5.
int if_index_mgmt_sup_get_slot(if_index_t i, uint16_t *slot);
int if_index_mgmt_sup_get_port(if_index_t i, uint8_t *port);
int if_index_mgmt_sup_get_fields(if_index_t i, uint16_t *slot, uint8_t *port);
// Kind 6.
int if_index_inband_get_sup(if_index_t i, uint8_t *sup);
int if_index_inband_get_queue(if_index_t i, uint8_t *queue);
int if_index_inband_get_fields(if_index_t i, uint8_t *sup, uint8_t *queue);
int if_index_inband_linecard_get_slot(if_index_t i, uint16_t *slot);
int if_index_inband_linecard_get_fields(if_index_t i, uint8_t *queue, uint16_t *slot);
// Kind 7.
int if_index_eobc_get_slot(if_index_t i, uint16_t *slot);
int if_index_eobc_get_fields(if_index_t i, uint16_t *slot, uint8_t *port);
// Kind 8.
int if_index_vsan_get_slot(if_index_t i, uint16_t *slot);
int if_index_vsan_get_port(if_index_t i, uint8_t *port);
int if_index_vsan_get_vsan(if_index_t i, uint32_t *vsan);
int if_index_vsan_get_fields(if_index_t i, uint16_t *slot, uint8_t *port, uint32_t *vsan);
// Kind 9.
int if_index_vlan_get_fields(if_index_t i, uint32_t *vdc, uint32_t *vlan);
int if_index_vlan_get_vd(if_index_t i, uint32_t *vdc);
int if_index_vlan_get_vlan(if_index_t i, uint32_t *vlan);
// Kinds 10 and 15.
int if_index_fcip_get_tunnel(if_index_t i, uint16_t *tunnel);
int if_index_fcmpls_tnnl_get_tunnel(if_index_t i, uint16_t *tunnel);
// Kind 11.
int if_index_iscsi_get_fields(if_index_t i, uint16_t *slot, uint8_t *port);
// Kinds 12, 13, 18, 33.
int if_index_ombrel_get_fields(if_index_t i, uint16_t *slot, uint8_t *port);
int if_index_ombrel_get_slot(if_index_t i, uint16_t *slot);
int if_index_ombrel_get_port(if_index_t i, uint8_t *port);
int if_index_faport_get_fields(if_index_t i, uint16_t *slot, uint8_t *port);
int if_index_faport_get_slot(if_index_t i, uint16_t *slot);
int if_index_faport_get_port(if_index_t i, uint8_t *port);
int if_index_encrypt_get_fields(if_index_t i, uint16_t *slot, uint8_t *port);
int if_index_encrypt_get_slot(if_index_t i, uint16_t *slot);
int if_index_encrypt_get_port(if_index_t i, uint8_t *port);
int if_index_accel_get_fields(if_index_t i, uint16_t *slot, uint8_t *port);
int if_index_accel_get_slot(if_index_t i, uint16_t *slot);
int if_index_accel_get_port(if_index_t i, uint8_t *port);
// Kind 14.
int if_index_fv_get_dpp_num(if_index_t i, uint8_t *dpp);
int if_index_fv_get_port(if_index_t i, uint16_t *port);
// Kind 20.
int if_index_appif_get_fields(if_index_t i, uint16_t *slot, uint8_t *node, uint8_t *port);
int if_index_appif_get_slot(if_index_t i, uint16_t *slot);
int if_index_appif_get_node(if_index_t i, uint8_t *node);
int if_index_appif_get_port(if_index_t i, uint8_t *port);
// Kinds 21 and 25.
int if_index_eth_inband_get_fields(if_index_t i, uint8_t *number);
// Kind 24.
int if_index_tunnel_get_tunnel_num(if_index_t i, uint32_t *number);
int if_index_tunnel_get_tunnel_type(if_index_t i, uint8_t *type);
int if_index_tunnel_get_tunnel_fields(if_index_t i, uint16_t *vdc, uint8_t *type, uint32_t *number);
// Kind 27.
int if_index_lveth_get_slot(if_index_t i, uint16_t *slot);
int if_index_lveth_get_port(if_index_t i, uint16_t *port);
int if_index_lveth_get_sub_intf(if_index_t i, uint16_t *sub);
int if_index_lveth_get_fields(if_index_t i, uint16_t *slot, uint16_t *port, uint16_t *sub);
// Kind 28.
int if_index_veth_get_vport(if_index_t i, uint32_t *number);
int if_index_veth_get_sub_intf(if_index_t i, uint16_t *sub);
int if_index_veth_get_fields(if_index_t i, uint32_t *number, uint16_t *sub);
// Kinds 28, 29, 30 (server interfaces).
int if_index_server_interface_get_sif_num(if_index_t i, uint32_t *number);
// Shares its number with vif and vfc indexes, which lets range counting in if_name.cpp treat both
// kinds with one piece of code.
int if_index_server_interface_get_fields(if_index_t i, uint32_t *number);
// Kind 29.
int if_index_vif_get_vifindex(if_index_t i, uint32_t *number);
// Kind 30. These test their output pointers first.
int if_index_vfc_get_vfc_subtype(if_index_t i, uint8_t *subtype);
// For the subtypes with a single number. The FSPF conversion asks here first and turns to
// if_index_vfc_slot_port_get_fields when the subtype is neither number nor port channel.
int if_index_vfc_get_fields(if_index_t i, uint8_t *subtype, uint32_t *number);
int if_index_vfc_get_vfc_num(if_index_t i, uint32_t *number);
int if_index_vfc_port_channel_get_fields(if_index_t i, uint32_t *channel);
int if_index_vfc_veth_get_fields(if_index_t i, uint32_t *number);
int if_index_vfc_slot_port_get_fields(if_index_t i, uint16_t *slot, uint8_t *port);
int if_index_vfc_slot_port_get_slot(if_index_t i, uint16_t *slot);
int if_index_vfc_slot_port_get_port(if_index_t i, uint8_t *port);
int if_index_vfc_slot_port_get_sub_intf(if_index_t i, uint16_t *sub);
int if_index_vfc_three_num_get_fields(if_index_t i, uint8_t *first, uint8_t *second, uint8_t *third);
// Kind 31.
int if_index_sat_get_sat_num(if_index_t i, uint8_t *sat);
int if_index_sat_get_fields(if_index_t i, uint8_t *sat, uint8_t *module, uint8_t *port, uint16_t *sub);
int if_index_sat_get_slot(if_index_t i, uint16_t *slot);
int if_index_sat_get_port(if_index_t i, uint8_t *port);
int if_index_sat_phy_eth_get_sub_intf(if_index_t i, uint16_t *sub);
if_index_t if_index_sat_phy_eth_get_mainintf_from_subintf(if_index_t i);
int if_index_sat_get_sat_from_slot(uint16_t slot, uint16_t *sat);
int if_index_sat_get_sat_mod_from_slot(uint16_t slot, uint16_t *module);
int if_index_sat_get_slot_from_sat_mod(uint16_t sat, uint16_t module, uint16_t *slot);
// Kind 32.
int if_index_sat_get_fif_fields(if_index_t i, uint8_t *module, uint8_t *port, uint8_t *flags);
// Kind 34.
int if_index_overlay_get_port(if_index_t i, uint32_t *number);
int if_index_overlay_get_port_type(if_index_t i, uint8_t *type);
int if_index_overlay_get_overlay_fields(if_index_t i, uint8_t *type, uint32_t *number);
// Kind 35.
int if_index_vl3_get_fields(if_index_t i, uint8_t *subtype, uint16_t *slot, uint8_t *port, uint16_t *number);
int if_index_vl3_get_subtype(if_index_t i, uint8_t *subtype);
int if_index_vl3_get_slot(if_index_t i, uint16_t *slot);
int if_index_vl3_get_port(if_index_t i, uint8_t *port);
int if_index_vl3_get_intf_num(if_index_t i, uint16_t *number);
// Kind 36.
int if_index_gpc_get_fields(if_index_t i, uint16_t *ftag, uint16_t *switch_id);
int if_index_gpc_get_ftag(if_index_t i, uint16_t *ftag);
int if_index_gpc_get_switch_id(if_index_t i, uint16_t *switch_id);
// Kind 37.
int if_index_hsw_eth_get_slot(if_index_t i, uint16_t *module);
int if_index_hsw_eth_get_port(if_index_t i, uint8_t *port);
int if_index_hsw_eth_get_sub_intf(if_index_t i, uint16_t *sub);
int if_index_hsw_eth_get_fields(if_index_t i, uint16_t *module, uint8_t *port, uint16_t *sub);
// Loopback indexes: these never succeed.
int if_index_loopback_get_port(if_index_t i, uint16_t *number);
// The cause is the kind value 126, above IF_INDEX_TYPE_MAX; read a loopback number from the low
// bits instead of calling these.
int if_index_loopback_get_fields(if_index_t i, uint16_t *number);

// Generic decoders.
int if_index_get_slot(if_index_t i, uint16_t *slot);
// Eight bits are enough for the widest port field, bits 6-13 of kind 37, whereas the slot output
// has to be 16 bits wide because that kind's slots go beyond 255.
int if_index_get_port(if_index_t i, uint8_t *port);
int if_index_get_sub_intf(if_index_t i, uint16_t *sub);
int if_index_is_sub_intf(if_index_t i);
if_index_t if_index_get_mainintf_from_subintf(if_index_t i);
if_index_t if_index_get_subintf_from_mainintf(if_index_t i, uint32_t sub);
if_index_t if_index_port_channel_subintf_from_mainintf(if_index_t i, uint32_t sub);
if_index_t if_index_port_channel_mainintf_from_subintf(if_index_t i);
uint32_t if_index_port_channel_get_vlan_id(if_index_t i);
// The answer depends on the kind since the channel fields differ in width: eight bits in kind 4,
// twelve in kind 22.
int if_index_get_max_channel_id_for_ifindex(if_index_t i, uint16_t *max);
int if_index_is_physical_interface(if_index_t i);

// Predicates (1 or 0).
int if_index_is_satellite_interface(if_index_t i);
int if_index_is_tunnel_intf(if_index_t i);
int if_index_is_port_channel_intf(if_index_t i);
int if_index_is_eth_port_channel_intf(if_index_t i);
int if_index_is_overlay_intf(if_index_t i);
int if_index_is_linecard_inband(if_index_t i);
int if_index_is_eth_sup_inband(if_index_t i);
int if_index_is_eth_sup_inband_diag(if_index_t i);
int if_index_is_port_channel_sub_interface(if_index_t i);
int if_index_is_valid_vlan_id(uint32_t vlan);
int if_index_is_virtual_type(uint8_t type);
int if_index_is_virtual_interface(if_index_t i, uint8_t *is_virtual);

// Encoders from raw (0-based) values: output first, 0 or 14.
int if_index_phy_fc_port_init(if_index_t *out, uint16_t slot, uint8_t port, uint16_t sub);
int if_index_phy_eth_port_init(if_index_t *out, uint16_t slot, uint8_t port, uint16_t sub);
int if_index_phy_ethernet_init(if_index_t *out, uint16_t slot, uint8_t port, uint16_t sub);
// The channel is 0-based here, so channel 10 is passed as 9; the typed form takes 10.
int if_index_port_channel_init(if_index_t *out, uint16_t channel);
int if_index_port_channel_init_internal(if_index_t *out, uint16_t channel, uint8_t subtype, uint16_t arg);
int if_index_eth_port_channel_init(if_index_t *out, uint16_t channel);
int if_index_eth_port_channel_init_subintf(if_index_t *out, uint16_t channel, uint16_t sub);
int if_index_eth_port_channel_init_internal(if_index_t *out, uint16_t channel, uint8_t subtype, uint16_t arg);
int if_index_xgfc_port_init(if_index_t *out, uint16_t channel, uint16_t slot, uint16_t port);
int if_index_mgmt_sup_port_init(if_index_t *out, uint16_t slot, uint8_t port);
int if_index_inband_port_init(if_index_t *out, uint8_t sup, uint8_t queue);
// The queue comes before the slot, unlike the slot-first order of most encoders; swapped integer
// arguments would compile without an error.
int if_index_inband_linecard_port_init(if_index_t *out, uint8_t queue, uint16_t slot);
int if_index_eobc_port_init(if_index_t *out, uint16_t slot);
int if_index_vsan_port_init(if_index_t *out, uint16_t slot, uint8_t port, uint32_t vsan);
int if_index_vlan_port_init(if_index_t *out, uint32_t vdc, uint32_t vlan);
int if_index_fcip_port_init(if_index_t *out, uint16_t tunnel);
int if_index_iscsi_port_init(if_index_t *out, uint16_t slot, uint8_t port);
int if_index_ombrel_port_init(if_index_t *out, uint16_t slot, uint8_t port);
int if_index_faport_init(if_index_t *out, uint16_t slot, uint8_t port);
int if_index_fv_port_init(if_index_t *out, uint16_t slot, uint8_t dpp, uint16_t port);
int if_index_fcmpls_tnnl_init(if_index_t *out, uint16_t tunnel);
int if_index_ivr_vxe_init(if_index_t *out, uint8_t first, uint8_t second);
int if_index_xgfc_ifc_init(if_index_t *out, uint16_t slot, uint8_t port, uint8_t sub_port);
int if_index_encrypt_port_init(if_index_t *out, uint16_t slot, uint8_t port);
int if_index_sdm_vxe_init(if_index_t *out, uint8_t first, uint8_t second);
int if_index_appif_port_init(if_index_t *out, uint16_t slot, uint8_t node, uint8_t port);
int if_index_eth_inband_port_init(if_index_t *out, uint8_t number);
int if_index_eth_inband_diag_port_init(if_index_t *out);
int if_index_tunnel_init(if_index_t *out, uint8_t vdc, uint32_t tunnel);
if_index_t if_index_tunnel_create(if_index_t *out, uint8_t vdc, uint32_t tunnel);
int if_index_lveth_init(if_index_t *out, uint16_t slot, uint16_t port, uint16_t sub);
int if_index_veth_init(if_index_t *out, uint32_t number, uint16_t sub);
int if_index_ether_server_interface_init(if_index_t *out, uint32_t number);
int if_index_vif_init(if_index_t *out, uint32_t number);
int if_index_fc_server_interface_init(if_index_t *out, uint32_t number);
int if_index_vfc_init(if_index_t *out, uint32_t number);
int if_index_vfc_port_channel_init(if_index_t *out, uint32_t channel);
int if_index_vfc_slot_port_init(if_index_t *out, uint16_t slot, uint8_t port);
int if_index_vfc_veth_init(if_index_t *out, uint32_t number);
// The middle number is uint16_t and its neighbours uint8_t, so values above 255 for the outer two
// wrap at the call, before any range test can run.
int if_index_vfc_three_num_init(if_index_t *out, uint8_t first, uint16_t slot, uint8_t third);
int if_index_sat_phy_eth_port_init(if_index_t *out, uint8_t sat, uint8_t module, uint8_t port, uint16_t sub);
int if_index_sat_phy_eth_port_init_from_slot_port_subintf(if_index_t *out, uint16_t slot, uint8_t port,
                                                          uint16_t sub);
int if_index_sat_phy_eth_port_init_from_slot_port(if_index_t *out, uint16_t slot, uint8_t port);
int if_index_sat_phy_eth_fif_port_init(if_index_t *out, uint8_t module, uint8_t port, uint8_t flags);
int if_index_accel_port_init(if_index_t *out, uint16_t slot, uint8_t port);
int if_index_overlay_init(if_index_t *out, uint8_t type, uint32_t number);
int if_index_vl3_interface_init(if_index_t *out, uint8_t subtype, uint16_t slot, uint8_t port, uint16_t number);
int if_index_gpc_interface_init(if_index_t *out, uint16_t ftag, uint16_t switch_id);
int if_index_hsw_eth_init(if_index_t *out, uint16_t module, uint8_t port, uint16_t sub);
int if_index_hsw_eth_init_from_mod(if_index_t *out, uint16_t module, uint8_t port, uint16_t sub);
int if_index_hsw_eth_init_from_slot(if_index_t *out, uint16_t slot, uint8_t port, uint16_t sub);
int if_index_mpls_sublayer_port_init(if_index_t *out, uint32_t value);
int if_index_null_interface_init(if_index_t *out);
int if_index_loopback_port_init(if_index_t *out, uint16_t number);

// Value-returning forms.
if_index_t if_index_get_null_interface();
if_index_t if_index_get_loopback_port(uint32_t number);
if_index_t if_index_vlan_port_convert_to_vdc(if_index_t i, uint8_t vdc);
// Both ends come back through pointers and form an inclusive pair, as the range functions in
// if_name.cpp expect.
int if_index_get_tunnel_range(uint8_t vdc, if_index_t *first, if_index_t *last);
int if_index_get_overlay_range(uint8_t type, if_index_t *first, if_index_t *last);

// Fixed indexes.
if_index_t if_index_inband_get_active_sup_priority_hi();
if_index_t if_index_inband_get_active_sup_priority_lo();
if_index_t if_index_inband_get_active_sup_bit_bucket();
if_index_t if_index_inband_get_local_sup();
if_index_t if_index_inband_get_remote_sup();
if_index_t if_index_inband_linecard_get_priority_hi(uint16_t slot);
if_index_t if_index_eth_inband_get_priority_hi();
if_index_t if_index_eth_inband_get_priority_lo();
if_index_t if_index_eth_inband_get_port_security();
if_index_t if_index_eth_inband_get_mcast();
if_index_t if_index_eth_inband_get_fabric_services();
if_index_t if_index_eth_inband_get_latency_probe();
if_index_t if_index_eth_inband_get_qinq();
if_index_t if_index_eth_inband_get_fex();
if_index_t if_index_eth_inband_get_peer_link_gateway();
if_index_t if_index_eth_inband_get_glean_fast_path();
if_index_t if_index_eth_inband_get_lisp_copy();
if_index_t if_index_eth_inband_get_sup_non_trusted();

// Encoders from command-line numbers (1-based as typed): output first, 0 or 14.
int if_index_phy_fc_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_phy_eth_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port, uint16_t sat_port, uint16_t sub);
// The last two arguments are in the opposite order to if_index_phy_eth_port_cli_init, and all are
// uint16_t, so the compiler cannot catch a mix-up.
int if_index_phy_ethernet_cli_init(if_index_t *out, uint16_t slot, uint16_t port, uint16_t sub, uint16_t sat_port);
int if_index_port_channel_cli_init(if_index_t *out, uint16_t channel, uint16_t arg);
int if_index_port_channel_cli_init_internal(if_index_t *out, uint16_t channel, uint8_t subtype, uint16_t arg);
int if_index_eth_port_channel_cli_init(if_index_t *out, uint16_t channel, uint16_t sub);
int if_index_eth_port_channel_cli_init_internal(if_index_t *out, uint16_t channel, uint8_t subtype, uint16_t arg);
int if_index_mgmt_sup_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_eobc_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_loopback_port_cli_init(if_index_t *out, uint16_t number);
int if_index_inband_port_cli_init(if_index_t *out, uint8_t sup, uint8_t queue);
// The parser passes slot 31 and port 0 to ask for a plain VSAN interface; other slots give the cpp
// form.
int if_index_vsan_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port, uint32_t vsan);
int if_index_vlan_port_cli_init(if_index_t *out, uint32_t vdc, uint32_t vlan);
int if_index_fcip_port_cli_init(if_index_t *out, uint16_t tunnel);
int if_index_fcmpls_tnnl_cli_init(if_index_t *out, uint16_t tunnel);
// Ports are uint16_t in the typed forms and uint8_t in the raw ones, so a typed 300 arrives whole
// and can be refused; as uint8_t it would arrive as 44.
int if_index_iscsi_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_ombrel_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_faport_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_encrypt_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_accel_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_fv_port_cli_init(if_index_t *out, uint16_t slot, uint16_t dpp, uint16_t port);
int if_index_tunnel_cli_init(if_index_t *out, uint32_t vdc, uint32_t tunnel);
int if_index_appif_port_cli_init(if_index_t *out, uint16_t slot, uint16_t node, uint16_t port);
int if_index_lveth_cli_init(if_index_t *out, uint16_t slot, uint16_t port, uint16_t sub);
int if_index_veth_cli_init(if_index_t *out, uint32_t number, uint16_t sub);
// Typed Ethernet names reach their index through this call, with sub 0 for a main interface.
int if_index_hsw_eth_cli_init(if_index_t *out, uint16_t module, uint16_t port, uint16_t sub);
int if_index_ether_sif_cli_init(if_index_t *out, uint32_t number);
int if_index_fc_sif_cli_init(if_index_t *out, uint32_t number);
int if_index_vfc_cli_init(if_index_t *out, uint32_t number);
int if_index_vfc_veth_cli_init(if_index_t *out, uint32_t number);
int if_index_vfc_port_channel_cli_init(if_index_t *out, uint32_t channel);
int if_index_vfc_slot_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port);
int if_index_vfc_three_num_cli_init(if_index_t *out, uint16_t first, uint16_t slot, uint16_t third);
int if_index_sat_phy_eth_port_cli_init(if_index_t *out, uint16_t sat, uint16_t module, uint16_t port, uint16_t sub);
int if_index_overlay_cli_init(if_index_t *out, uint8_t type, uint32_t number);

// Platform predicates of the command layer.
int cli_validate_param();
int cli_is_platform_rz5();
int cli_is_platform_nalvo();
int cli_is_platform_vorta();
int cli_platform_uses_san_pc();
int cli_is_platform_varndium();
void cli_set_platform_rz5(const void *ptr, int flag);
