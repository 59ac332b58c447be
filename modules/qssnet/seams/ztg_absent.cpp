// Stand-in for the security-group tags of the frame path until security/
// builds them: delete this file when it lands. Answers as the data path does
// without them: no frame carries a tag, none is decapsulated, no ingress tag
// is derived.
#include "pipeline/qk_pipeline_ops.h"
#include "security/qk_security.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("security-group tags");

namespace {

int ztg_not_tagged(qk_packet_context *, qk_port_entry_t *)
{
    return 0;
}

int ztg_no_decap(qk_packet_context *)
{
    return 0;
}

void ztg_no_sgt(qk_packet_context *, qk_port_entry_t *) {}

}  // namespace

uint32_t qk_ztg_init(void)
{
    qk_pipeline_ops.is_packet_jmd_tagged = ztg_not_tagged;
    qk_pipeline_ops.ztg_decap = ztg_no_decap;
    qk_pipeline_ops.ztg_derive_ingress_sgt = ztg_no_sgt;
    return 0;
}

void qk_ztg_exit(void) {}
