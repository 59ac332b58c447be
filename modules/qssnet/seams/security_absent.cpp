// Stand-in for the role-based access-list stage until it is built: delete
// this file when it lands. The stage passes every frame.
#include "security/qk_security.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("role-based access-list stage");

qk_stage_result qk_port_egress_rbacl(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
