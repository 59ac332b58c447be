// The security-group tags' stand-in of a test build of the module, with one
// member of the pipeline's table left unset: that module must not load.
#include "pipeline/qk_pipeline_ops.h"
#include "security/qk_security.h"

uint32_t qk_ztg_init(void)
{
    qk_pipeline_ops.is_packet_jmd_tagged = [](qk_packet_context *, qk_port_entry_t *) { return 0; };
    qk_pipeline_ops.ztg_derive_ingress_sgt = [](qk_packet_context *, qk_port_entry_t *) {};
    return 0;
}

void qk_ztg_exit(void) {}
