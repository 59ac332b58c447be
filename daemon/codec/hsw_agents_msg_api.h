// The agent message API: one call per supervisor message to decode a received
// HZQ message into a structure on the agent heap (hsw_agents_parse_<msg>:
// opcode check where the message has a fixed set, 0x42380003 for another
// opcode or a structure size of 0, outputs then untouched), one to encode a
// structure into a payload buffer of exactly its encoded length
// (hsw_agents_build_<msg>), and the calls that release what they return.
//
//   int parse(const qk_hzq_req_t *request, int32_t *size, <msg>_t **structure)
//       decodes with the payload length as the bound and stores the structure
//       (also a partly decoded one after a decoder failure; a composite's
//       decoder releases its own) and its size; returns the decoder's status.
//   int build(const <msg>_t *structure, void **payload, int32_t *length)
//       returns the encoder's status; after a failure *payload is null and
//       *length 0.
#pragma once
#include <cstdint>

#include "hsw_agents_composite.h"
#include "hsw_agents_dist_msgs.h"
#include "hsw_agents_mac_msgs.h"
#include "hsw_agents_span_msgs.h"
#include "hsw_agents_storm_msgs.h"
#include "hsw_agents_vxlan_msgs.h"
#include "qk_hzq_msg.h"

// A received message that is not the one expected.
enum : uint32_t { HSW_AGENTS_ERR_WRONG_MSG = 0x42380003 };

// Opcodes the parse functions name.
enum : uint32_t {
    HZQ_OPC_HSW_MGR_PVLAN_ASSOCIATION_UPDATE = 148503,
    HZQ_OPC_HSW_MGR_GET_MAC = 148500,
    HZQ_OPC_HSW_MGR_SDB_GET_MAC = 148520,
    HZQ_OPC_HSW_MGR_STATIC_MAC_REQ = 148498,
    HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG = 148499,
    HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT = 148516,
    HZQ_OPC_L2FMC_AGING_TIME_SET = 148514,
    HZQ_OPC_HSW_MGR_PSEC_CONFIG = 148515,
    HZQ_OPC_HSW_AGENTS_BD_CREATE = 148496,
    HZQ_OPC_UUFB_SET = 148537,
    HZQ_OPC_HSW_MGR_SEG_BD_CONFIG = 148538,
    HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE = 148553,
    HZQ_OPC_HSW_MGR_GET_VTEP_INFO_UPDATE = 148554,
    HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE = 148557,
    HZQ_OPC_HSW_MGR_HSW_MAC_UPDATE = 148558,
    HZQ_OPC_HSW_MGR_SWBD_VERSION_PUBLISH_PLD = 148559,
    HZQ_OPC_HSW_MGR_DNLD_CPM_MAC_UPDATE = 148560,
    HZQ_OPC_HSW_MGR_DNLD_SWBD_VTEP_INFO_UPDATE = 148561,
    HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG = 148562,
    HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_MAC = 148564,
    HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_VTEP = 148566,
    HZQ_OPC_HSW_MGR_GET_VXLAN_STATS = 148577,
    HZQ_OPC_HSW_MGR_MARK_BGP_SWBD = 148580,
    HZQ_OPC_HSW_MGR_GET_STORM_STATS = 148583,
    HZQ_OPC_VFF_SET_CONFIG = 284674,
};

#define HSW_API_PARSE(fn, msg, print, ...) int fn(const qk_hzq_req_t *request, int32_t *size, msg##_t **structure);
#define HSW_API_BUILD(fn, msg, print) int fn(const msg##_t *structure, void **payload, int32_t *length);
#include "hsw_agents_msg_api.def"
#undef HSW_API_PARSE
#undef HSW_API_BUILD

// Prints "hsw_agents_build_pvlan_assoc_req_payld()" before and the status after.
int hsw_agents_build_pvlan_assoc_req_payld(const hsw_agents_pvlan_assoc_req_payld_t *structure, void **payload,
                                           int32_t *length);
// Over a blob of a configuration object: no opcode, no size check.
int hsw_agents_parse_switch_info_update(const void *payload, int length, int32_t *size,
                                        hsw_agents_switch_info_update_t **structure);
// Encodes into a buffer of exactly the encoded size that it allocates itself
// (the caller's even after an encoder failure).
int hsw_agents_build_switch_info_update(const hsw_agents_switch_info_update_t *structure, void **payload,
                                        int32_t *length);

// Release (each a no-op for null).
int hsw_agents_free_msg_data(void *data, int flag);
void hsw_agents_free_swbd_mark_bgp_notify_pld(hsw_agents_swbd_mark_bgp_notify_t *p);
void hsw_agents_free_segbd_slot_bd_sync_payld(hsw_agents_segbd_slot_bd_sync_t *p);
void hsw_agents_free_segbd_slot_update_payld(hsw_agents_segbd_slot_update_t *p);
void hsw_agents_free_swbd_version_plublish_pld(hsw_agents_swbd_version_publish_pld_t *p);
void hsw_agents_free_get_swbd_info_req(hsw_agents_get_swbd_info_req_t *p);
void hsw_agents_free_swbd_clear_stale_entries_notify_pld(hsw_agents_swbd_clear_stale_entries_notify_t *p);
void hsw_agents_free_mac_update_rsp(hsw_agents_mac_update_rsp_t *p);
void hsw_agents_free_mac_update(hsw_agents_mac_update_t *p);
void hsw_agents_free_swbd_vtep_update_req_payld(hsw_agents_swbd_vtep_update_req_t *p);

// Size helpers.
int hsw_agents_build_mac_entry_get_tlv_sz(const hsw_agents_mac_entry_t *s, int32_t *size);
int hsw_agents_build_mac_list_get_tlv_sz(const hsw_agents_mac_list_t *s, int32_t *size);
int hsw_agents_build_mac_update_get_tlv_sz(const hsw_agents_mac_update_t *s, int32_t *size);
int hsw_agents_build_swbd_vtep_update_req_get_tlv_sz(const hsw_agents_swbd_vtep_update_req_t *s, int32_t *size);
uint32_t hsw_agents_build_bd_config_req_size(const hsw_agents_bd_config_payld_t *s);
int hsw_agents_port_cmd_payload_get_tlv_size(const hsw_agents_port_cmd_payld_t *payload, int32_t *size, int n);
int hsw_agents_cbl_req_payld_get_tlv_sz(const hsw_agents_set_cbl_req_payld_t *request, int32_t *size);

// Port-security wrappers (the _get_tlv_size ones print "%s: Entering\n").
uint32_t port_sec_global_cfg_req_pld_get_tlv_size(const port_sec_global_cfg_req_pld_t *s);
uint32_t port_sec_clear_dynamic_req_pld_get_tlv_size(const port_sec_clear_dynamic_req_pld_t *s);
uint32_t port_sec_show_mac_addr_req_pld_get_tlv_size(const port_sec_show_mac_addr_req_pld_t *s);
uint32_t port_sec_show_intf_req_pld_get_tlv_size(const port_sec_show_intf_req_pld_t *s);
int port_sec_show_intf_rsp_to_struct_w(void *memory, const void *payload, int length);
int port_sec_mac_addr_mod_info_to_struct_w(void *memory, const void *payload, int length);
int port_sec_show_intf_rsp_struct_size(const void *payload, int length);
int port_sec_mac_addr_mod_info_get_struct_size(const void *payload, int length);
int port_sec_mac_addr_mod_info_get_tlv_size(const port_sec_mac_addr_mod_info_t *s);

// Dynamic secure MAC aged notification (print "inside %s\n", then forward).
int hsw_agents_dyn_sec_mac_aged_notif_struct_to_tlv(const hsw_agents_dyn_sec_mac_aged_notif_t *s, void **buffer,
                                                    uint32_t *buffer_len, uint32_t headroom, uint32_t *encoded_len,
                                                    int flags);
int hsw_agents_dyn_sec_mac_aged_notif_tlv_to_struct(hsw_agents_dyn_sec_mac_aged_notif_t **s, const void *tlv,
                                                    int length, int flags);
uint32_t hsw_agents_dyn_sec_mac_aged_notif_get_tlv_size(const hsw_agents_dyn_sec_mac_aged_notif_t *s);
