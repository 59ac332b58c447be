// Stand-in for the start and stop of micro-segmentation until it is built:
// delete this file when it lands. Nothing to start.
#include "security/qk_security.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("micro-segmentation start");

uint32_t qk_useg_init(void)
{
    return 0;
}

void qk_useg_exit(void) {}
