// The supervisor VIM component's port messages: structures and operations
// of the catalogue (vim_msgs.def), the string converters, the count of every
// list payload, and the hand-written codec of the two attach-pending
// payloads.
#pragma once
#include <cstdint>

#include "tlvu_msg.h"

// String converters of the GUIDs and the connected-device string.
#define VIM_STR_CONV_DECL(prefix)                                                                      \
    uint32_t prefix##_get_tlv_sz(const void *structure);                                               \
    int prefix##_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free); \
    int prefix##_to_struct(void *structure, const void *value, uint32_t length, int net);
// These take void pointers so that converters of different structures share one signature; the
// compiler therefore cannot catch a wrong structure type. They are declared ahead of the catalogue
// include.
VIM_STR_CONV_DECL(vim_hsw_att_ack2_req_info_pp_guid)
VIM_STR_CONV_DECL(vim_hsw_att_ack2_req_info_network_guid)
VIM_STR_CONV_DECL(vim_hsw_kvm_attach_pending_info_pp_guid)
VIM_STR_CONV_DECL(vim_hsw_kvm_attach_pending_info_network_guid)
VIM_STR_CONV_DECL(vim_hsw_attach_pending_info_conn_dev_str)
#undef VIM_STR_CONV_DECL

#define TLVU_CATALOGUE "vim_msgs.def"
#include "tlvu_msg_declare.h"

// The count field of a list payload (0 for none).
#define VIM_COUNT_DECL(prefix) int prefix##_get_num_entries(const prefix##_t *payload);
VIM_COUNT_DECL(vim_hsw_att_ack2_req_pld)
VIM_COUNT_DECL(vim_hsw_att_ack2_rsp_pld)
VIM_COUNT_DECL(vim_hsw_det_ack2_req_pld)
VIM_COUNT_DECL(vim_hsw_det_ack2_rsp_pld)
VIM_COUNT_DECL(vim_hsw_att_update_notify_pld)
VIM_COUNT_DECL(vim_hsw_att_update_ack_req_pld)
VIM_COUNT_DECL(vim_hsw_att_update_ack_rsp_pld)
VIM_COUNT_DECL(vim_hsw_port_status_update_pld)
VIM_COUNT_DECL(vim_hsw_port_status_update_ack_pld)
VIM_COUNT_DECL(vim_hsw_detach_pending_notify_pld)
VIM_COUNT_DECL(vim_hsw_pinning_info_rsp_pld)
VIM_COUNT_DECL(vim_hsw_stats_req_pld)
VIM_COUNT_DECL(vim_hsw_stats_rsp_pld)
VIM_COUNT_DECL(vim_hsw_topn_collect_data_pld)
VIM_COUNT_DECL(vim_hsw_att_ack_req_pld)
VIM_COUNT_DECL(vim_hsw_att_ack_rsp_pld)
#undef VIM_COUNT_DECL

// VIM answer statuses.
enum : uint32_t {
    // The only status whose upper half is 0. The others share 0x418f there and differ in the lower
    // half.
    VIM_STATUS_DONE = 0,
    // Its lower 16 bits are 0, so a status has to be compared at full width: cut to 16 bits, this
    // failure would equal VIM_STATUS_DONE.
    VIM_STATUS_DP_ATTACH_FAILED = 0x418f0000,
    VIM_STATUS_UNEXPECTED = 0x418f000a,
    VIM_STATUS_NO_RECORD = 0x418f000c,
    VIM_STATUS_STATS_CLEARED = 0x418f000d,
    VIM_STATUS_WRONG_COOKIE = 0x418f0028,
};

// ---- attach-pending payloads (hand-written codec) -------------------------

// TLV types of the attach-pending payloads.
enum : uint16_t {
    // Its value is four bytes and counts entries, unlike the count word that opens each array and
    // counts TLVs.
    VIM_AP_TLV_COUNT = 18,
    VIM_AP_TLV_INFO = 19,
    VIM_AP_TLV_F21 = 21,
    VIM_AP_TLV_MORE = 29,
    // Wraps an array of its own, with a count word and at most two records.
    VIM_AP_TLV_ENTRY = 1016,
    // Valid only inside an entry and after its TLV 19; at the top level the decoders refuse it.
    VIM_AP_TLV_HYPERVISOR = 1017,
    VIM_AP_TLV_SLOT = 1044,
};

// The entries follow the header in the same allocation, and sizeof leaves them out. Room for n of
// them is sizeof plus n times the entry size, and plain assignment copies the header alone.
struct vim_hsw_attach_pending_notify_pld_t {
    uint32_t count;
    vim_hsw_attach_pending_info_t entries[];
};

struct vim_hsw_attach_pending_get_info_rsp_pld_t {
    // The encoder sends this byte as it stands, and the decoder stores what arrived.
    uint8_t f21;   // always 0
    uint8_t more;  // more records follow
    uint16_t slot;
    // After decoding, never more than the entries actually filled, so it can bound a loop over
    // them.
    uint32_t count;
    vim_hsw_attach_pending_info_t entries[];
};

// Gives the value bytes only; the four header bytes of the TLV are added by whoever writes it.
uint32_t vim_hsw_hypervisor_attach_pending_info_get_tlv_sz(const vim_hsw_attach_pending_info_t *entry);
// Writes the value of a TLV 1016, not its header. length is set only on success.
int vim_hsw_build_attach_pending_info_tlv(const vim_hsw_attach_pending_info_t *entry, uint8_t *value,
                                          uint32_t *length);
uint32_t vim_hsw_attach_pending_notify_pld_get_tlv_sz(const vim_hsw_attach_pending_notify_pld_t *payload);
// buffer is read, never replaced: it must already point to the caller's memory, and flags must
// contain TLVU_ENCODE_CALLER_BUFFER. The reserved argument is ignored.
int vim_hsw_attach_pending_notify_pld_to_tlv(const vim_hsw_attach_pending_notify_pld_t *payload, void **buffer,
                                             uint32_t buffer_len, uint32_t reserved, uint32_t *length, int flags);
uint32_t vim_hsw_attach_pending_get_info_rsp_pld_get_tlv_sz(const vim_hsw_attach_pending_get_info_rsp_pld_t *payload);
int vim_hsw_attach_pending_get_info_rsp_pld_to_tlv(const vim_hsw_attach_pending_get_info_rsp_pld_t *payload,
                                                   void **buffer, uint32_t buffer_len, uint32_t reserved,
                                                   uint32_t *length, int flags);
int vim_hsw_parse_attach_pending_info(vim_hsw_attach_pending_info_t *entry, const uint8_t *value, uint32_t length);
// Gives -1 for null input or fewer than four bytes, so check the sign before using the result as
// an allocation size.
int vim_hsw_attach_pending_notify_pld_get_struct_sz(const void *tlv, uint32_t length);
int vim_hsw_attach_pending_get_info_rsp_pld_get_struct_sz(const void *tlv, uint32_t length);
// Allocate payload with the size from the matching get_struct_sz over the same bytes.
int vim_hsw_attach_pending_notify_pld_to_struct(vim_hsw_attach_pending_notify_pld_t *payload, const void *tlv,
                                                uint32_t length);
int vim_hsw_attach_pending_get_info_rsp_pld_to_struct(vim_hsw_attach_pending_get_info_rsp_pld_t *payload,
                                                      const void *tlv, uint32_t length);
