// Private-VLAN component messages: defaults, the count accessor and the set
// converter, then the generated tables and operations.
#include "pvlan_msgs.h"

HSW_AGENTS_COUNT_DEF(pvlan_assoc_pri_get_num_sec_vlans, pvlan_assoc_pri_cfg_t, num_sec_vlans)

int pvlan_xlate_sw_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<pvlan_xlate_sw_t *>(structure);
    memset(s, 0, sizeof *s);
    s->native_vlan = 1;
    bmp4096_init(&s->vlans);
    return 0;
}

int pvlan_xlate_sw_vlans_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<const pvlan_xlate_sw_t *>(structure);
    *must_free = 0;
    *value = const_cast<bmp4096 *>(&s->vlans);
    *length = sizeof s->vlans;
    return 0;
}

int pvlan_xlate_sw_vlans_to_struct(void *structure, const void *value, uint32_t length, int)
{
    uint32_t size;
    if (!structure || !bmp4096_wire_ok(value, length, &size))
        return TLVU_ERR_BAD_ARG;
    memcpy(&static_cast<pvlan_xlate_sw_t *>(structure)->vlans, value, length);
    return 0;
}

uint32_t pvlan_xlate_sw_vlans_get_tlv_sz(const void *structure) { return structure ? sizeof(bmp4096) : 0; }

#define TLVU_CATALOGUE "pvlan_msgs.def"
#include "tlvu_msg_define.h"
