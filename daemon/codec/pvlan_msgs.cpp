// Private-VLAN component messages: defaults and the count accessor, then the
// generated tables and operations.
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

#define TLVU_CATALOGUE "pvlan_msgs.def"
#include "tlvu_msg_define.h"
