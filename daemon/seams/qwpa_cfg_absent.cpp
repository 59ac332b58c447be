// The configuration functions of the OpFlex agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
#include "opflex/qwpa_cfg.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("OpFlex configuration");

int qk_copy_epp_sw_encap_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_epp_sw_encap_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_epp_sw_encap_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_is_epp_sw_encap_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_qwpa_config_parse(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_qwpa_config_parse_vlan(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_qwpa_create_vnic_prof_cfg(qk_profile_cfg *, void *) { return 0; }
