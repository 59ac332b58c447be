// VLAN component messages: defaults and the allowed-set converter, then the
// generated tables and operations.
#include "vlan_msgs.h"

// Fills the VLAN structures with their defaults and converts the allowed set to and from its TLV
// value. Each item's default sets the cmd_key that names its kind, and the allowed set travels as
// the raw bytes of its bitmap.
int vlan_xlate_vlan_cdm_cfg_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<vlan_cdm_cfg_t *>(structure);
    memset(s, 0, sizeof *s);
    s->type = 1;
    s->state = 1;
    return 0;
}

int vlan_xlate_sw_access_vlan_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<vlan_xlate_sw_access_vlan_t *>(structure);
    memset(s, 0, sizeof *s);
    s->cmd_key = VLAN_CMD_KEY_ACCESS;
    s->access_vlan = 1;
    return 0;
}

int vlan_xlate_sw_trunk_native_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<vlan_xlate_sw_trunk_native_t *>(structure);
    memset(s, 0, sizeof *s);
    s->cmd_key = VLAN_CMD_KEY_NATIVE;
    s->native_vlan = 1;
    return 0;
}

int vlan_xlate_sw_trunk_allowed_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<vlan_xlate_sw_trunk_allowed_t *>(structure);
    memset(s, 0, sizeof *s);
    s->cmd_key = VLAN_CMD_KEY_ALLOWED;
    // Has to follow the memset, which would wipe what it sets up in the bitmap.
    bmp4096_init(&s->allowed_vlans);
    return 0;
}

int vlan_allowed_vlans_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    // No copy is made: the value points into the structure, which must outlive its use, and
    // must_free is 0 so that nobody frees it.
    auto *s = static_cast<const vlan_xlate_sw_trunk_allowed_t *>(structure);
    *must_free = 0;
    *value = const_cast<bmp4096 *>(&s->allowed_vlans);
    *length = sizeof s->allowed_vlans;
    return 0;
}

int vlan_allowed_vlans_to_struct(void *structure, const void *value, uint32_t length, int)
{
    uint32_t size;
    // The check comes before the copy because length then drives the memcpy into a member of fixed
    // size.
    if (!structure || !bmp4096_wire_ok(value, length, &size))
        return TLVU_ERR_BAD_ARG;
    memcpy(&static_cast<vlan_xlate_sw_trunk_allowed_t *>(structure)->allowed_vlans, value, length);
    return 0;
}

// The size does not depend on the content: an empty set takes as many bytes as a full one.
uint32_t vlan_allowed_vlans_get_tlv_sz(const void *structure) { return structure ? sizeof(bmp4096) : 0; }

#define TLVU_CATALOGUE "vlan_msgs.def"
#include "tlvu_msg_define.h"
