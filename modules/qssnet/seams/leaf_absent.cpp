// Stand-in for the leaf endpoint groups' MAC moves until they are built:
// delete this file when they land. Answers as the data path does without
// them: nothing is moved or counted.
#include "config/qk_cfg_apply.h"
#include "leaf/qk_leaf.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("leaf endpoint-group MAC moves");

// No MAC entry is moved between the endpoint groups' domains, no failed
// EPG-node allocation is counted.
void qk_qwpa_remove_vnid_config(qk_port_entry_t *, qk_qwpa_epgnode_t *, const uint8_t *) {}
void qk_qwpa_count_epgnode_alloc_failure(void) {}
