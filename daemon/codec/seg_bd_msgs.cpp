// Segment component messages: the name converters and count accessors, then
// the generated tables and operations.
#include "seg_bd_msgs.h"

#include <cstring>

namespace {

// Family A over a 129-byte member.
int name_a_to_tlv(const char *name, void **value, uint32_t *length, int *must_free)
{
    *value = const_cast<char *>(name);
    *length = (uint32_t)strnlen(name, SEG_BD_NAME_MAX) + 1;
    *must_free = 0;
    return 0;
}

int name_a_to_struct(char *name, const void *value, uint32_t length)
{
    if (!value)
        return TLVU_ERR_BAD_ARG;
    memset(name, 0, SEG_BD_NAME_MAX);
    if (length == 0)
        return 0;
    const auto *v = static_cast<const char *>(value);
    size_t n = strnlen(v, length < SEG_BD_NAME_MAX ? length : SEG_BD_NAME_MAX);
    memcpy(name, v, n);
    return 0;
}

uint32_t name_a_size(const char *name) { return (uint32_t)strnlen(name, SEG_BD_NAME_MAX) + 1; }

// Family B over a 129-byte member.
int name_b_to_tlv(const char *name, void **value, uint32_t *length, int *must_free)
{
    if (!length || !must_free)
        return TLVU_ERR_BAD_ARG;
    size_t n = strnlen(name, SEG_BD_NAME_MAX);
    if (n == 0) {
        *value = nullptr;
        *length = 0;
        *must_free = 0;
        return 0;
    }
    auto *copy = static_cast<char *>(tlvu_malloc((uint32_t)n + 1));
    if (!copy)
        return 0x42980002;
    memcpy(copy, name, n);
    copy[n] = '\0';
    *value = copy;
    *length = (uint32_t)n + 1;
    *must_free = 1;
    return 0;
}

// The value is taken up to its terminator; more than 128 characters do not
// fit the member and are refused, the member left terminated and cut.
int name_b_to_struct(char *name, const void *value, uint32_t length)
{
    if (!value || (int32_t)length < 0)
        return TLVU_ERR_BAD_ARG;
    if (length == 0)
        return 0;
    const auto *v = static_cast<const char *>(value);
    size_t n = strnlen(v, length);
    size_t keep = n < SEG_BD_NAME_MAX ? n : SEG_BD_NAME_MAX;
    memcpy(name, v, keep);
    name[keep] = '\0';
    return n > SEG_BD_NAME_MAX ? TLVU_ERR_BAD_ARG : 0;
}

uint32_t name_b_size(const char *name)
{
    size_t n = strnlen(name, SEG_BD_NAME_MAX);
    return n ? (uint32_t)n + 1 : 0;
}

}  // namespace

#define SEG_BD_NAME_CONV(stem, st, m, fam)                                                                \
    int stem##_to_tlv(const void *s, int, void **value, uint32_t *length, int *must_free)                  \
    {                                                                                                       \
        if (!s)                                                                                             \
            return TLVU_ERR_BAD_ARG;                                                                        \
        return name_##fam##_to_tlv(static_cast<const st *>(s)->m, value, length, must_free);               \
    }                                                                                                       \
    int stem##_to_struct(void *s, const void *value, uint32_t length, int)                                 \
    {                                                                                                       \
        if (!s)                                                                                             \
            return TLVU_ERR_BAD_ARG;                                                                        \
        return name_##fam##_to_struct(static_cast<st *>(s)->m, value, length);                             \
    }                                                                                                       \
    uint32_t stem##_get_tlv_sz(const void *s) { return s ? name_##fam##_size(static_cast<const st *>(s)->m) : 0; }

SEG_BD_NAME_CONV(seg_bd_info_bd_name, seg_bd_bd_info_t, bd_name, a)
SEG_BD_NAME_CONV(seg_bd_create_bd_name, bd_create_info_t, bd_name, a)
SEG_BD_NAME_CONV(seg_bd_mapping_bd_name, seg_bd_mapping_config_t, bd_name, a)
SEG_BD_NAME_CONV(seg_bd_name, seg_bd_cdm_lib_config_t, bd_name, a)
SEG_BD_NAME_CONV(seg_bd_encap_profile_name, seg_bd_srv_inst_encap_cfg_t, encap_profile_name, b)
SEG_BD_NAME_CONV(seg_bd_bd_name, seg_bd_vlan_vxlan_mapping_config_t, bd_name, b)

HSW_AGENTS_COUNT_DEF(seg_bd_srv_inst_encap_list_get_num_entries, seg_bd_srv_inst_encap_list_cfg_t, num_encap)
HSW_AGENTS_COUNT_DEF(seg_bd_encap_profile_get_num_entries, seg_bd_encap_profile_t, count)
HSW_AGENTS_COUNT_DEF(bd_create_req_resp_get_num_entries, bd_create_req_resp_t, count)
HSW_AGENTS_COUNT_DEF(bd_delete_req_resp_get_num_entries, bd_delete_req_resp_t, count)
HSW_AGENTS_COUNT_DEF(seg_bd_config_req_resp_get_num_entries, seg_bd_config_req_resp_t, count)
HSW_AGENTS_COUNT_DEF(seg_bd_vlan_vxlan_mapping_req_resp_get_num_entries, seg_bd_vlan_vxlan_mapping_req_resp_t, count)
HSW_AGENTS_COUNT_DEF(seg_bd_multi_bd_info_get_num_entries, seg_bd_multi_bd_info_t, count)
HSW_AGENTS_COUNT_DEF(seg_bd_multi_encap_profile_get_num_entries, seg_bd_multi_encap_profile_t, count)

#define TLVU_CATALOGUE "seg_bd_msgs.def"
#include "tlvu_msg_define.h"
