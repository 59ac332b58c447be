// Stand-in for the IP database's table of learnt addresses until it is
// built: delete this file when it lands. Learning and unlearning keep
// nothing.
#include "dhcp/qk_ipdb.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("IP database");

uint32_t qk_ipdb_learn_ip(qk_ipdb_entry *)
{
    return 0;
}
uint32_t qk_ipdb_unlearn_ip(qk_ipdb_entry *)
{
    return 0;
}
