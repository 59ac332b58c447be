// Port-channel manager, static MAC and load-balancing messages: defaults and
// the count accessor, then the generated tables and operations.
#include "pcm_msgs.h"

#include <cstring>

namespace {
template <class S> S *cleared(void *structure, uint32_t)
{
    if (!structure)
        return nullptr;
    auto *s = static_cast<S *>(structure);
    memset(s, 0, sizeof *s);
    return s;
}
}  // namespace

int eth_pcm_xlate_chan_group_auto_default_init(void *structure, uint32_t size)
{
    auto *s = cleared<eth_pcm_xlate_chan_group_auto_t>(structure, size);
    if (!s)
        return TLVU_ERR_BAD_ARG;
    s->cmd_key = 1;
    s->chan_mode = 2;
    return 0;
}

int eth_pcm_xlate_sub_group_id_default_init(void *structure, uint32_t size)
{
    auto *s = cleared<eth_pcm_xlate_sub_group_id_t>(structure, size);
    if (!s)
        return TLVU_ERR_BAD_ARG;
    s->cmd_key = 2;
    s->sgid = 32;
    s->sg_type = 2;
    return 0;
}

int eth_pcm_cdm_chan_cfg_default_init(void *structure, uint32_t size)
{
    return cleared<eth_pcm_cdm_chan_cfg_t>(structure, size) ? 0 : TLVU_ERR_BAD_ARG;
}

int eth_pcm_cdm_nst_cfg_default_init(void *structure, uint32_t size)
{
    auto *s = cleared<eth_pcm_cdm_nst_cfg_t>(structure, size);
    if (!s)
        return TLVU_ERR_BAD_ARG;
    s->beacon_interval = 5;
    s->miss_threshold = 5;
    s->split_action = 2;
    return 0;
}

HSW_AGENTS_COUNT_DEF(fwm_hsw_mac_cfg_get_count, fwm_hsw_mac_cfg_t, count)

#define TLVU_CATALOGUE "pcm_msgs.def"
#include "tlvu_msg_define.h"
