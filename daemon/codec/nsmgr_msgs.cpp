// Network-segment component messages: defaults and the converters of the
// VLAN set and the two names, then the generated tables and operations.
#include "nsmgr_msgs.h"

#include "bitset.h"

namespace {

// The name's characters up to its first NUL, within the value and the room.
void name_to_struct(char *field, uint32_t room, const void *value, uint32_t length)
{
    uint32_t n = 0;
    if (length) {
        const char *v = static_cast<const char *>(value);
        while (n < length && n < room - 1 && v[n])
            n++;
        memcpy(field, v, n);
    }
    field[n] = 0;
}

int name_to_tlv(const char *field, uint32_t room, void **value, uint32_t *length, int *must_free)
{
    if (!value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    *value = const_cast<char *>(field);
    *length = (uint32_t)strnlen(field, room - 1) + 1;
    *must_free = 0;
    return 0;
}

}  // namespace

int nsmgr_cdm_cfg_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<nsmgr_cdm_cfg_t *>(structure);
    memset(s, 0, sizeof *s);
    bmp4096_init(&s->vlan_bitmap);
    return 0;
}

int nsmgr_cdm_cfg_vlan_bitmap_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    auto *out = static_cast<uint8_t *>(tlvu_malloc(NSMGR_VLAN_BITARRAY_BYTES));
    if (!out)
        return 1;
    auto *s = static_cast<const nsmgr_cdm_cfg_t *>(structure);
    bitset_to_bitarray(bmp4096_cbs(&s->vlan_bitmap), out, NSMGR_VLAN_BITARRAY_BYTES);
    *value = out;
    *length = NSMGR_VLAN_BITARRAY_BYTES;
    *must_free = 1;
    return 0;
}

int nsmgr_cdm_cfg_vlan_bitmap_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<nsmgr_cdm_cfg_t *>(structure);
    bmp4096_init(&s->vlan_bitmap);
    bitset_from_bitarray(bmp4096_bs(&s->vlan_bitmap), static_cast<const uint8_t *>(value),
                         length < NSMGR_VLAN_BITARRAY_BYTES ? length : NSMGR_VLAN_BITARRAY_BYTES);
    return 0;
}

uint32_t nsmgr_cdm_cfg_vlan_bitmap_get_tlv_sz(const void *) { return NSMGR_VLAN_BITARRAY_BYTES; }

int nsmgr_cdm_cfg_bridge_domain_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<const nsmgr_cdm_cfg_t *>(structure);
    return name_to_tlv(s->bridge_domain, sizeof s->bridge_domain, value, length, must_free);
}

int nsmgr_cdm_cfg_bridge_domain_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || (!value && length))
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<nsmgr_cdm_cfg_t *>(structure);
    name_to_struct(s->bridge_domain, sizeof s->bridge_domain, value, length);
    return 0;
}

uint32_t nsmgr_cdm_cfg_bridge_domain_get_tlv_sz(const void *structure)
{
    if (!structure)
        return 0;
    auto *s = static_cast<const nsmgr_cdm_cfg_t *>(structure);
    return (uint32_t)strnlen(s->bridge_domain, sizeof s->bridge_domain - 1) + 1;
}

int nsmgr_cdm_cfg_encap_profile_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<const nsmgr_cdm_cfg_t *>(structure);
    return name_to_tlv(s->encap_profile, sizeof s->encap_profile, value, length, must_free);
}

int nsmgr_cdm_cfg_encap_profile_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || (!value && length))
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<nsmgr_cdm_cfg_t *>(structure);
    name_to_struct(s->encap_profile, sizeof s->encap_profile, value, length);
    return 0;
}

uint32_t nsmgr_cdm_cfg_encap_profile_get_tlv_sz(const void *structure)
{
    if (!structure)
        return 0;
    auto *s = static_cast<const nsmgr_cdm_cfg_t *>(structure);
    return (uint32_t)strnlen(s->encap_profile, sizeof s->encap_profile - 1) + 1;
}

#define TLVU_CATALOGUE "nsmgr_msgs.def"
#include "tlvu_msg_define.h"
