// The micro-segmentation start of a test build of the module, which empties
// one member of the pipeline's table that the tags' start filled: that
// module must not load.
#include "pipeline/qk_pipeline_ops.h"
#include "security/qk_security.h"

uint32_t qk_useg_init(void)
{
    qk_pipeline_ops.ztg_decap = nullptr;
    return 0;
}

void qk_useg_exit(void) {}
