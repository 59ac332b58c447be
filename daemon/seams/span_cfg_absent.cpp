// The configuration functions of the SPAN agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
#include "agents/span_cfg.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("SPAN configuration");

int qk_parse_span_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
void qk_span_agent_port_bringup(uint32_t, uint32_t, uint32_t) {}
void qk_span_agent_port_bringdown(uint32_t, uint32_t, uint32_t) {}
