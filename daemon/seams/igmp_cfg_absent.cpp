// The configuration functions of the IGMP snooping agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
#include "agents/igmp_cfg.h"

int qk_igmp_snoop_intf_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_igmp_snoop_intf_cfg_delete(cdm_oid_t *) { return 0; }
int qk_parse_igmp_snp_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
void qk_print_igmp_snp_glb_cfg(const uint8_t *) {}
