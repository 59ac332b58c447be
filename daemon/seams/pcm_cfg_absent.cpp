// The configuration functions of the port-channel manager until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
#include "agents/pcm_cfg.h"

int qk_chan_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_chan_cfg_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_chan_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_chan_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_copy_chan_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_parse_pcm_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_parse_pltfm_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_prof_chan_cfg_delete(qk_profile_cfg *) { return 0; }
int qk_process_sgid_del(qk_interface_cfg *) { return 0; }
