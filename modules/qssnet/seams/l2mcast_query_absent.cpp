// Stand-in for snooping's leaf-mode query of a port's endpoint groups
// until it is built: delete this file when it lands. Answers as the data
// path does without it: no query is sent.
#include "igmp/qk_igmp.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("leaf-mode endpoint-group queries");

void qk_l2mcast_port_query(qk_port_entry_t *) {}
