// Stand-in for the attribute table of the configuration apply (the 55 rows
// of copy and apply functions) until it is built: delete this file when it
// lands. Answers as the data path does without it: no attribute has a row.
#include "config/qk_cfg_store.h"

const qk_dp_cfg_util_t *qk_dp_cfg_util_find(uint32_t)
{
    return nullptr;
}
