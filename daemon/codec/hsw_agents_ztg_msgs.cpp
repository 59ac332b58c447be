// The security-group tag family: count accessors, the address converters,
// then the generated tables and operations.
#include <cstring>

#include "hsw_agents_ztg_msgs.h"
#include "qk_byteorder.h"
#include "tlvu.h"

HSW_AGENTS_COUNT_DEF(qk_ztg_sxp_sgt_config_get_num_entries, qk_ztg_sxp_sgt_config_t, num_entries)
HSW_AGENTS_COUNT_DEF(qk_ztg_sxp_ipsgt_be_list_get_num_entries, qk_ztg_sxp_ipsgt_be_list_t, num_entries)
HSW_AGENTS_COUNT_DEF(qk_ztg_ipsgt_update_get_count, qk_ztg_msg_ipsgt_update_t, count)

namespace {

enum : uint16_t { INNER_IPV4 = 14, INNER_IPV6 = 15 };

}  // namespace

int qk_ztg_sxp_iaddr_u_build(const void *p, int32_t *length, uint8_t *buf)
{
    if (!length)
        return TLVU_ERR_BAD_ARG;
    if (!p) {
        *length = -1;
        return TLVU_ERR_BAD_ARG;
    }
    const qk_ztg_sxp_ipaddr_t *a = static_cast<const qk_ztg_sxp_ipaddr_t *>(p);
    if (a->addr_type > 2) {
        *length = -1;
        return TLVU_ERR_BAD_ARG;
    }
    const bool v6 = a->addr_type == 2;
    *length = v6 ? 20 : 8;
    if (!buf)
        return 0;
    qk_put_be16(buf, v6 ? INNER_IPV6 : INNER_IPV4);
    qk_put_be16(buf + 2, v6 ? 16 : 4);
    if (v6) {
        memcpy(buf + 4, a->addr, 16);
    } else {
        uint32_t host;
        memcpy(&host, a->addr, 4);
        qk_put_be32(buf + 4, host);
    }
    return 0;
}

uint32_t qk_ztg_sxp_iaddr_u_get_tlv_sz(const void *p)
{
    int32_t n = -1;
    qk_ztg_sxp_iaddr_u_build(p, &n, nullptr);
    return (uint32_t)n;
}

int qk_ztg_sxp_iaddr_u_to_tlv(const void *p, int, void **value, uint32_t *length, int *must_free)
{
    if (!p || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    int32_t n = -1;
    if (qk_ztg_sxp_iaddr_u_build(p, &n, nullptr) != 0)
        return TLVU_ERR_BAD_ARG;
    uint8_t *v = static_cast<uint8_t *>(tlvu_malloc((uint32_t)n));
    if (!v)
        return TLVU_ERR_NOMEM;
    memset(v, 0, (uint32_t)n);
    qk_ztg_sxp_iaddr_u_build(p, &n, v);
    *value = v;
    *length = (uint32_t)n;
    *must_free = 1;
    return 0;
}

int qk_ztg_sxp_iaddr_u_to_struct(void *p, const void *value, uint32_t length, int)
{
    if (!p || !value || length == 0)
        return TLVU_ERR_BAD_ARG;
    qk_ztg_sxp_ipaddr_t *a = static_cast<qk_ztg_sxp_ipaddr_t *>(p);
    const uint8_t *v = static_cast<const uint8_t *>(value);
    uint32_t left = length;
    while (left > 4) {
        const uint16_t type = qk_get_be16(v), len = qk_get_be16(v + 2);
        if (len > left - 4)
            return TLVU_ERR_BAD_ARG;
        if (type == INNER_IPV4) {
            if (len < 4)
                return TLVU_ERR_BAD_ARG;
            const uint32_t host = qk_get_be32(v + 4);
            memcpy(a->addr, &host, 4);
        } else if (type == INNER_IPV6) {
            memcpy(a->addr, v + 4, len < 16 ? len : 16);
        } else {
            return TLVU_ERR_BAD_ARG;
        }
        v += 4 + len;
        left -= 4 + len;
    }
    return 0;
}

// RBACL policy data ----------------------------------------------------------

namespace {
constexpr uint32_t RBACL_HEAD = 652, RBACL_OFF_DATA_LEN = 648;
uint32_t rbacl_data_len(const void *p)
{
    uint32_t n;
    memcpy(&n, static_cast<const uint8_t *>(p) + RBACL_OFF_DATA_LEN, 4);
    return n;
}
}  // namespace

int qk_ztg_rbacl_policy_data_struct_to_tlv(const void *p, int, void **value, uint32_t *length, int *must_free)
{
    if (!p || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const uint32_t n = rbacl_data_len(p);
    *value = n ? const_cast<uint8_t *>(static_cast<const uint8_t *>(p) + RBACL_HEAD) : nullptr;
    *length = n;
    *must_free = 0;
    return 0;
}

int qk_ztg_rbacl_policy_data_tlv_to_struct(void *p, const void *value, uint32_t length, int)
{
    if (!p || (!value && length))
        return TLVU_ERR_BAD_ARG;
    if (length)
        memcpy(static_cast<uint8_t *>(p) + RBACL_HEAD, value, length);
    return 0;
}

uint32_t qk_ztg_rbacl_policy_get_data_size(const void *p)
{
    return p ? rbacl_data_len(p) : 0;
}

#define TLVU_CATALOGUE "hsw_agents_ztg_msgs.def"
#include "tlvu_msg_define.h"
