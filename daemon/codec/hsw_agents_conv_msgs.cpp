// Agent messages of the field converters: defaults, then the generated tables
// and operations.
#include "hsw_agents_conv_msgs.h"

int hsw_agents_bkup_pin_cfg_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    memset(structure, ' ', sizeof(hsw_agents_bkup_pin_cfg_t));
    return 0;
}

int hsw_agents_psec_aging_time_cfg_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<hsw_agents_psec_aging_time_cfg_t *>(structure);
    memset(s, 0, sizeof *s);
    uint32_t n = 512;
    memcpy(s->vlans, &n, 4);
    return 0;
}

#define TLVU_CATALOGUE "hsw_agents_conv_msgs.def"
#include "tlvu_msg_define.h"
