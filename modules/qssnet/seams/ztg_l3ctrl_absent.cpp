// Stand-in for the security tags' handling of a new L3-control port until
// they are built: delete this file when it lands. Answers as the data path
// does without them: no tag is given.
#include "security/qk_security.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("security tags of L3-control ports");

void qk_l3_control_up_notify_ztg(uint32_t) {}

uint32_t qk_cleanup_useg_table(void)
{
    return 0;
}
