// The configuration functions of the EVB agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
#include "agents/evb_cfg.h"

int qk_parse_evb_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_vdp_URP_enabled(uint32_t) { return -1; }
int qk_vdp_URP_disabled(uint32_t) { return -1; }
