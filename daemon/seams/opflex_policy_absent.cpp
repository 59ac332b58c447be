// The OpFlex policy agent's SPAN part until it is built: the SPAN groups of
// the controller are logged and dropped. Main thread only.
#include "opflex/qk_opflex_log.h"
#include "opflex/qk_qwpa_dispatch.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("OpFlex SPAN policies");

namespace {

void dropped(const char *what)
{
    QWPA_LOG(QKDEBUG_LOG, "%s: not built in this daemon; update dropped\n", what);
}

}  // namespace

void qk_span_store_srcgrp(const void *) { dropped("qk_span_store_srcgrp"); }
void qk_span_store_destgrp(const void *) { dropped("qk_span_store_destgrp"); }
void qk_apply_span_policies(void) {}
