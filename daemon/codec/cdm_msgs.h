// Configuration distribution messages (CDM_SYNC, CDM_CONFIG_UPDATE) and the
// items nested in them.
#pragma once
#include <cstdint>

#include "hsw_agents_count.h"
#include "tlvu_msg.h"

enum : uint32_t {
    HZQ_OPC_CDM_SYNC = 235521,
    HZQ_OPC_CDM_CONFIG_UPDATE = 235522,
};

// Object types (cdm_oid_t type).
enum : uint8_t {
    CDM_OID_TYPE_BD = 1,
    CDM_OID_TYPE_GLOBAL = 2,
    CDM_OID_TYPE_INTF = 3,
    CDM_OID_TYPE_NETWORK = 4,
    CDM_OID_TYPE_POLICY = 5,
    CDM_OID_TYPE_PROFILE = 6,
    CDM_OID_TYPE_HSW = 7,
};

// Object operations (cdm_od_op_t cmd).
enum : uint8_t {
    CDM_OID_OP_NOP = 0,
    CDM_OID_OP_ADD = 1,
    CDM_OID_OP_DEL = 2,
};

// Object id flags: the id is a byte string held by pointer.
inline constexpr uint8_t CDM_OID_FLAG_STR = 0x01;

// Configuration status codes on the wire.
enum : uint32_t {
    CDM_ERR_INVALID_ARG = 0x419E0001,
    CDM_ERR_NOT_TAKEN = 0x419E0006,
};

union cdm_oid_id_t {
    uint32_t num;          // flags bit 0 clear
    const uint8_t *str;    // flags bit 0 set: id_len bytes
};

HSW_AGENTS_COUNT_DECL(cdm_sync_rsp_payload_get_num_entries)
HSW_AGENTS_COUNT_DECL(cdm_hsw_app_od_info_get_num_entries)
HSW_AGENTS_COUNT_DECL(cdm_config_update_req_payload_get_num_entries)
HSW_AGENTS_COUNT_DECL(cdm_config_update_rsp_payload_get_num_entries)

#define CDM_CONV_DECL(stem)                                                                      \
    int stem##_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free); \
    int stem##_to_struct(void *structure, const void *value, uint32_t length, int net);          \
    uint32_t stem##_get_tlv_sz(const void *structure);

CDM_CONV_DECL(cdm_msg_oid_tfp)
CDM_CONV_DECL(cdm_msg_oid_id)
CDM_CONV_DECL(cdm_msg_od_desc_md5)
CDM_CONV_DECL(cdm_od_op_oid)
CDM_CONV_DECL(cdm_od_op_md5)
CDM_CONV_DECL(cdm_od_op_data)
CDM_CONV_DECL(cdm_hsw_profile_name)
CDM_CONV_DECL(cdm_hsw_app_od_info_entry_app_data)
CDM_CONV_DECL(msp_alias_cdm_cfg_alias_name)

#define TLVU_CATALOGUE "cdm_msgs.def"
#include "tlvu_msg_declare.h"

static_assert(sizeof(cdm_oid_t) == 16);
static_assert(sizeof(msp_alias_cdm_cfg_t) == 82);

// Whole-message operations of the four payloads: the decoded size (0 with
// CDM_ERR_INVALID_ARG for another opcode, the wrong response bit, no payload
// or a size of 0), decoding into the caller's buffer, and encoding.
struct qk_hzq_req_t;
#define CDM_MSG_OPS_DECL(stem, st)                                                     \
    uint32_t stem##_msg_get_struct_sz(const qk_hzq_req_t *msg, uint32_t *size);        \
    uint32_t stem##_msg_parse(const qk_hzq_req_t *msg, uint32_t size, st *buffer);     \
    uint32_t stem##_msg_to_tlv(const st *structure, uint32_t length, void *buffer);    \
    uint32_t stem##_msg_get_tlv_sz(const st *structure, uint32_t *size);
CDM_MSG_OPS_DECL(cdm_sync_req, cdm_sync_req_payload_t)
CDM_MSG_OPS_DECL(cdm_sync_rsp, cdm_sync_rsp_payload_t)
CDM_MSG_OPS_DECL(cdm_config_update_req, cdm_config_update_req_payload_t)
CDM_MSG_OPS_DECL(cdm_config_update_rsp, cdm_config_update_rsp_payload_t)
#undef CDM_MSG_OPS_DECL
