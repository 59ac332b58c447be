// Configuration distribution messages: the field converters, the count
// accessors and the whole-message operations, then the generated tables.
#include "cdm_msgs.h"

#include <cstring>

#include "qk_hzq_msg.h"
#include "tlv_array.h"
#include "tlvu_conv.h"
#include "qk_byteorder.h"

HSW_AGENTS_COUNT_DEF(cdm_sync_rsp_payload_get_num_entries, cdm_sync_rsp_payload_t, count)
HSW_AGENTS_COUNT_DEF(cdm_hsw_app_od_info_get_num_entries, cdm_hsw_app_od_info_t, count)
HSW_AGENTS_COUNT_DEF(cdm_config_update_req_payload_get_num_entries, cdm_config_update_req_payload_t, count)
HSW_AGENTS_COUNT_DEF(cdm_config_update_rsp_payload_get_num_entries, cdm_config_update_rsp_payload_t, count)

namespace {

bool md5_is_zero(const uint8_t *md5)
{
    for (int i = 0; i < 16; i++)
        if (md5[i])
            return false;
    return true;
}

int md5_to_tlv(const uint8_t *md5, void **value, uint32_t *length, int *must_free)
{
    *must_free = 0;
    *value = const_cast<uint8_t *>(md5);
    *length = md5_is_zero(md5) ? 0 : 16;
    return 0;
}

// Only a value of exactly 16 bytes is a digest.
int md5_from_tlv(uint8_t *md5, const void *value, uint32_t length)
{
    if (value && length == 16)
        memcpy(md5, value, 16);
    return 0;
}

}  // namespace

// ---- cdm_oid_t

int cdm_msg_oid_tfp_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const cdm_oid_t *o = static_cast<const cdm_oid_t *>(structure);
    // The little-endian word type << 24 | flags << 16 | user type << 8, sent as it lies.
    static thread_local uint8_t word[4];
    word[0] = 0;
    word[1] = o->user_type;
    word[2] = o->flags;
    word[3] = o->type;
    *value = word;
    *length = 4;
    *must_free = 0;
    return 0;
}

int cdm_msg_oid_tfp_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    if (length < 4)
        return 0;
    cdm_oid_t *o = static_cast<cdm_oid_t *>(structure);
    const uint8_t *b = static_cast<const uint8_t *>(value);
    o->user_type = b[1];
    o->flags = b[2];
    o->type = b[3];
    return 0;
}

uint32_t cdm_msg_oid_tfp_get_tlv_sz(const void *structure) { return structure ? 4 : 0; }

int cdm_msg_oid_id_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const cdm_oid_t *o = static_cast<const cdm_oid_t *>(structure);
    if (o->flags & CDM_OID_FLAG_STR) {
        *value = const_cast<uint8_t *>(o->id.str);
        *length = o->id.str ? o->id_len : 0;
        *must_free = 0;
        return 0;
    }
    uint8_t *b = static_cast<uint8_t *>(tlvu_malloc(4));
    if (!b)
        return TLVU_ERR_NOMEM;
    b[0] = (uint8_t)(o->id.num >> 24);
    b[1] = (uint8_t)(o->id.num >> 16);
    b[2] = (uint8_t)(o->id.num >> 8);
    b[3] = (uint8_t)o->id.num;
    *value = b;
    *length = 4;
    *must_free = 1;
    return 0;
}

int cdm_msg_oid_id_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    cdm_oid_t *o = static_cast<cdm_oid_t *>(structure);
    if (o->flags & CDM_OID_FLAG_STR) {
        // The length travels in one byte: a longer id is no id.
        if (value && length > 0 && length <= 255) {
            o->id.str = static_cast<const uint8_t *>(value);
            o->id_len = (uint8_t)length;
        }
        return 0;
    }
    if (value && length == 4) {
        o->id.num = qk_get_be32(static_cast<const uint8_t *>(value));
        o->id_len = 4;
    }
    return 0;
}

uint32_t cdm_msg_oid_id_get_tlv_sz(const void *structure)
{
    if (!structure)
        return 0;
    const cdm_oid_t *o = static_cast<const cdm_oid_t *>(structure);
    if (o->flags & CDM_OID_FLAG_STR)
        return o->id.str ? o->id_len : 0;
    return 4;
}

// ---- digests

int cdm_msg_od_desc_md5_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    return md5_to_tlv(static_cast<const cdm_od_desc_t *>(structure)->md5, value, length, must_free);
}

int cdm_msg_od_desc_md5_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    return md5_from_tlv(static_cast<cdm_od_desc_t *>(structure)->md5, value, length);
}

uint32_t cdm_msg_od_desc_md5_get_tlv_sz(const void *structure)
{
    return structure && !md5_is_zero(static_cast<const cdm_od_desc_t *>(structure)->md5) ? 16 : 0;
}

int cdm_od_op_md5_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    return md5_to_tlv(static_cast<const cdm_od_op_t *>(structure)->md5, value, length, must_free);
}

int cdm_od_op_md5_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    return md5_from_tlv(static_cast<cdm_od_op_t *>(structure)->md5, value, length);
}

uint32_t cdm_od_op_md5_get_tlv_sz(const void *structure)
{
    return structure && !md5_is_zero(static_cast<const cdm_od_op_t *>(structure)->md5) ? 16 : 0;
}

// ---- cdm_od_op_t: the oid as a TLV16 array inside the TLV32 structure, the data whole

int cdm_od_op_oid_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const cdm_od_op_t *op = static_cast<const cdm_od_op_t *>(structure);
    void *buf = nullptr;
    uint32_t room = 0, n = 0;
    int rc = cdm_msg_oid_to_tlv(&op->oid, &buf, &room, 0, &n, 0);
    if (rc) {
        if (buf)
            tlvu_free(buf);
        return rc;
    }
    *value = buf;
    *length = n;
    *must_free = 1;
    return 0;
}

int cdm_od_op_oid_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    cdm_oid_t *oid = &static_cast<cdm_od_op_t *>(structure)->oid;
    if (length < 4)
        return 0;  // no array (a length of 0 would read without a bound)
    int rc = cdm_msg_oid_to_struct(&oid, value, (int)length, TLVU_DECODE_IN_PLACE);
    if (rc)
        memset(oid, 0, sizeof *oid);
    return rc;
}

uint32_t cdm_od_op_oid_get_tlv_sz(const void *structure)
{
    return structure ? cdm_msg_oid_get_tlv_sz(&static_cast<const cdm_od_op_t *>(structure)->oid) : 0;
}

int cdm_od_op_data_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const cdm_od_op_t *op = static_cast<const cdm_od_op_t *>(structure);
    *value = const_cast<uint8_t *>(op->data);
    *length = op->data ? tlv32_array_size_get(reinterpret_cast<const tlv32_array_t *>(op->data), 1) : 0;
    *must_free = 0;
    return 0;
}

int cdm_od_op_data_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    cdm_od_op_t *op = static_cast<cdm_od_op_t *>(structure);
    op->data = length ? static_cast<const uint8_t *>(value) : nullptr;
    op->data_len = op->data ? length : 0;
    return 0;
}

uint32_t cdm_od_op_data_get_tlv_sz(const void *structure)
{
    if (!structure)
        return 0;
    const cdm_od_op_t *op = static_cast<const cdm_od_op_t *>(structure);
    return op->data ? tlv32_array_size_get(reinterpret_cast<const tlv32_array_t *>(op->data), 1) : 0;
}

// ---- profile name, blob data

int cdm_hsw_profile_name_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const cdm_hsw_profile_t *p = static_cast<const cdm_hsw_profile_t *>(structure);
    *value = const_cast<char *>(p->name);
    *length = p->name ? (uint32_t)strlen(p->name) + 1 : 0;
    *must_free = 0;
    return 0;
}

int cdm_hsw_profile_name_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    cdm_hsw_profile_t *p = static_cast<cdm_hsw_profile_t *>(structure);
    p->name = length ? static_cast<const char *>(value) : nullptr;
    p->name_len = p->name ? length : 0;
    return 0;
}

uint32_t cdm_hsw_profile_name_get_tlv_sz(const void *structure)
{
    if (!structure)
        return 0;
    const cdm_hsw_profile_t *p = static_cast<const cdm_hsw_profile_t *>(structure);
    return p->name ? (uint32_t)strlen(p->name) + 1 : 0;
}

int cdm_hsw_app_od_info_entry_app_data_to_tlv(const void *structure, int, void **value, uint32_t *length,
                                              int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const cdm_hsw_app_od_info_entry_t *e = static_cast<const cdm_hsw_app_od_info_entry_t *>(structure);
    *value = const_cast<uint8_t *>(e->app_data);
    *length = e->app_data ? e->app_data_len : 0;
    *must_free = 0;
    return 0;
}

int cdm_hsw_app_od_info_entry_app_data_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    cdm_hsw_app_od_info_entry_t *e = static_cast<cdm_hsw_app_od_info_entry_t *>(structure);
    e->app_data = length ? static_cast<const uint8_t *>(value) : nullptr;
    e->app_data_len = e->app_data ? length : 0;
    return 0;
}

uint32_t cdm_hsw_app_od_info_entry_app_data_get_tlv_sz(const void *structure)
{
    if (!structure)
        return 0;
    const cdm_hsw_app_od_info_entry_t *e = static_cast<const cdm_hsw_app_od_info_entry_t *>(structure);
    return e->app_data ? e->app_data_len : 0;
}

// ---- profile alias

int msp_alias_cdm_cfg_alias_name_to_tlv(const void *structure, int, void **value, uint32_t *length,
                                        int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const msp_alias_cdm_cfg_t *a = static_cast<const msp_alias_cdm_cfg_t *>(structure);
    *value = const_cast<char *>(a->alias_name);
    *length = (uint32_t)strnlen(a->alias_name, sizeof a->alias_name - 1) + 1;
    *must_free = 0;
    return 0;
}

int msp_alias_cdm_cfg_alias_name_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    msp_alias_cdm_cfg_t *a = static_cast<msp_alias_cdm_cfg_t *>(structure);
    uint32_t n = length < sizeof a->alias_name - 1 ? length : sizeof a->alias_name - 1;
    memcpy(a->alias_name, value, n);
    a->alias_name[n] = 0;
    return 0;
}

uint32_t msp_alias_cdm_cfg_alias_name_get_tlv_sz(const void *structure)
{
    if (!structure)
        return 0;
    const msp_alias_cdm_cfg_t *a = static_cast<const msp_alias_cdm_cfg_t *>(structure);
    return (uint32_t)strnlen(a->alias_name, sizeof a->alias_name - 1) + 1;
}

// ---- whole messages

#define CDM_MSG_OPS_DEF(stem, st, prefix, opcode, response)                                                 \
    uint32_t stem##_msg_get_struct_sz(const qk_hzq_req_t *msg, uint32_t *size)                              \
    {                                                                                                       \
        if (size)                                                                                           \
            *size = 0;                                                                                      \
        if (!msg || !size || qk_dpa_hzq_opc_get(msg) != (int32_t)(opcode) ||                                \
            hzq_is_response(msg) != (response))                                                             \
            return CDM_ERR_INVALID_ARG;                                                                     \
        const void *p = qk_dpa_hzq_payload_get(msg);                                                        \
        uint32_t n = qk_dpa_hzq_payload_size(msg);                                                          \
        if (!p || n == 0)                                                                                   \
            return CDM_ERR_INVALID_ARG;                                                                     \
        int sz = prefix##_get_struct_sz(p, (int)n);                                                         \
        if (sz <= 0)                                                                                        \
            return CDM_ERR_INVALID_ARG;                                                                     \
        *size = (uint32_t)sz;                                                                               \
        return 0;                                                                                           \
    }                                                                                                       \
    uint32_t stem##_msg_parse(const qk_hzq_req_t *msg, uint32_t size, st *buffer)                           \
    {                                                                                                       \
        uint32_t need = 0;                                                                                  \
        if (!buffer || stem##_msg_get_struct_sz(msg, &need) || size < need)                                 \
            return CDM_ERR_INVALID_ARG;                                                                     \
        memset(buffer, 0, need);                                                                            \
        return (uint32_t)prefix##_to_struct(&buffer, qk_dpa_hzq_payload_get(msg),                           \
                                            (int)qk_dpa_hzq_payload_size(msg), TLVU_DECODE_IN_PLACE);       \
    }                                                                                                       \
    uint32_t stem##_msg_to_tlv(const st *structure, uint32_t length, void *buffer)                          \
    {                                                                                                       \
        uint32_t n = 0;                                                                                     \
        return (uint32_t)prefix##_to_tlv(structure, &buffer, &length, 0, &n, TLVU_ENCODE_CALLER_BUFFER);    \
    }                                                                                                       \
    uint32_t stem##_msg_get_tlv_sz(const st *structure, uint32_t *size)                                     \
    {                                                                                                       \
        if (!structure || !size)                                                                            \
            return CDM_ERR_INVALID_ARG;                                                                     \
        *size = prefix##_get_tlv_sz(structure);                                                             \
        return 0;                                                                                           \
    }

CDM_MSG_OPS_DEF(cdm_sync_req, cdm_sync_req_payload_t, cdm_sync_req_payload, HZQ_OPC_CDM_SYNC, 0)
CDM_MSG_OPS_DEF(cdm_sync_rsp, cdm_sync_rsp_payload_t, cdm_sync_rsp_payload, HZQ_OPC_CDM_SYNC, 1)
CDM_MSG_OPS_DEF(cdm_config_update_req, cdm_config_update_req_payload_t, cdm_config_update_req_payload,
                HZQ_OPC_CDM_CONFIG_UPDATE, 0)
CDM_MSG_OPS_DEF(cdm_config_update_rsp, cdm_config_update_rsp_payload_t, cdm_config_update_rsp_payload,
                HZQ_OPC_CDM_CONFIG_UPDATE, 1)

#define TLVU_CATALOGUE "cdm_msgs.def"
#include "tlvu_msg_define.h"
