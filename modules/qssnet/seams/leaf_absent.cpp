// Stand-in for the count of failed endpoint-group node allocations until it
// is built: delete this file when it lands. Nothing is counted.
#include "config/qk_cfg_apply.h"
#include "leaf/qk_leaf.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("count of failed endpoint-group node allocations");

void qk_qwpa_count_epgnode_alloc_failure(void) {}
