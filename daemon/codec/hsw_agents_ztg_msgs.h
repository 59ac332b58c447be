// The security-group tag family of SAP 400: the SXP requests and answer,
// the binding export, the component's configuration objects, the IP-SGT
// version publish, sync request and update.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(qk_ztg_sxp_sgt_config_get_num_entries)
HSW_AGENTS_COUNT_DECL(qk_ztg_sxp_ipsgt_be_list_get_num_entries)
HSW_AGENTS_COUNT_DECL(qk_ztg_ipsgt_update_get_count)

// The address converters (the value of TLV 13 is one inner TLV16 record:
// type 14 with the IPv4 address in network order, or 15 with 16 bytes).
int qk_ztg_sxp_iaddr_u_to_tlv(const void *p, int net, void **value, uint32_t *length, int *must_free);
int qk_ztg_sxp_iaddr_u_to_struct(void *p, const void *value, uint32_t length, int net);
uint32_t qk_ztg_sxp_iaddr_u_get_tlv_sz(const void *p);
// Sets *length to the value's size and writes it into buf when given: 0,
// or 73 (length -1 for an address type above 2).
int qk_ztg_sxp_iaddr_u_build(const void *p, int32_t *length, uint8_t *buf);

// The policy data of an RBACL (TLV 43): the data_len bytes from offset 652
// of the record, which the caller sizes for the one TLV 43 it holds.
int qk_ztg_rbacl_policy_data_struct_to_tlv(const void *p, int net, void **value, uint32_t *length, int *must_free);
int qk_ztg_rbacl_policy_data_tlv_to_struct(void *p, const void *value, uint32_t length, int net);
uint32_t qk_ztg_rbacl_policy_get_data_size(const void *p);

#define TLVU_CATALOGUE "hsw_agents_ztg_msgs.def"
#include "tlvu_msg_declare.h"

// Bytes of the binding list (count 1) and of an update of n entries.
inline constexpr uint32_t QK_ZTG_BE_LIST_ONE = 48;
inline constexpr uint32_t qk_ztg_ipsgt_update_bytes(uint32_t n) { return 24 + 14 * n; }
