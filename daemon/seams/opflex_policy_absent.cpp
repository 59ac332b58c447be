// The OpFlex policy agent's micro-segmentation and SPAN parts until they are
// built: EPCP updates, the rule-set verify answer and the SPAN groups of the
// controller are logged and dropped; an attach answer asks for no EPCP.
// Main thread only.
#include "opflex/qk_opflex_log.h"
#include "opflex/qk_qwpa_dispatch.h"
#include "opflex/qk_qwpa_epp.h"
#include "opflex/qk_qwpa_svc.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("OpFlex micro-segmentation and SPAN policies");

namespace {

void dropped(const char *what)
{
    QWPA_LOG(QKDEBUG_LOG, "%s: not built in this daemon; update dropped\n", what);
}

}  // namespace

void quill_moss_epcp_update(opflex::OpflexPolicyMe *, uint32_t) { dropped("quill_moss_epcp_update"); }
void qk_qwpa_process_ruleset_verify_response(uint64_t) { dropped("qk_qwpa_process_ruleset_verify_response"); }
void qk_span_store_srcgrp(const void *) { dropped("qk_span_store_srcgrp"); }
void qk_span_store_destgrp(const void *) { dropped("qk_span_store_destgrp"); }
void qk_apply_span_policies(void) {}
void qk_qwpa_request_useg_info(const qk_qwpa_port_trans_resp_t *) {}
