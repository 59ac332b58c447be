// Stand-in for the micro-segmentation table ids of ports until
// micro-segmentation is built: delete this file when it lands. Without it
// the id is accepted and nothing is kept.
#include "security/qk_security.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("micro-segmentation table ids of ports");

void qk_useg_set_tbl_id_status(uint32_t, uint64_t, uint32_t) {}
