// Stand-in for the rest of security/ until micro-segmentation is built:
// delete this file when it lands. Answers as the data path does without
// it: no port has a micro-segmentation group.
#include "security/qk_security.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("micro-segmentation");

// No port has a micro-segmentation endpoint group.
qk_qwpa_epgnode_t *qk_useg_get_port_epg(qk_port_entry_t *)
{
    return nullptr;
}

// The rule table is empty.
uint32_t qk_cleanup_useg_table(void)
{
    return 0;
}

