// The OpFlex policy agent's services to the port agent until it is built:
// they answer as with no controller channel. No request is sent or queued,
// no profile is made from an EPP, the control vmknic and the VTEP table are
// not kept, and the counters stay 0.
#include "opflex/qk_qwpa_svc.h"

qk_opflex_misc_stats_t opflex_misc_stats;

int qk_opflex_add_ep(qk_attach_info *) { return -1; }
int qk_opflex_add_reported_ep(qk_attach_info *) { return 0; }
int qk_opflex_add_tunnel_ep(qk_attach_info *) { return -1; }
int qk_opflex_remove_ep(qk_attach_info *) { return -1; }
int qk_qwpa_setup_for_epp(qk_attach_info *, int) { return -1; }
void qk_qwpa_request_useg_info(const qk_qwpa_port_trans_resp_t *) {}
void qk_qwpa_release_xmit_slot(void) {}
qk_profile_cfg *qk_qwpa_add_vnic_prof(qk_opflex_epp_spec *) { return nullptr; }
void qk_qwpa_build_epp_prof_from_sod(qk_opflex_epp_spec *, const qk_sys_prof_cfg_t *) {}
qk_qwpa_cfg_bm *qk_qwpa_cfg_bm_alloc(void) { return nullptr; }
void qk_qwpa_cfg_bm_free(qk_qwpa_cfg_bm *) {}
int qk_qwpa_get_encap_info(const qk_attach_data_t *, uint32_t *, uint32_t *) { return -1; }
void qk_qwpa_ctrl_port_set_params(uint32_t, const qk_attach_data_t *) {}
void qk_qwpa_clear_ctrl_port_params(void) {}
void opflex_vtep_setup(uint32_t, int) {}
int qk_opflex_initialize(int) { return 0; }
int opflexGetChannelStatus(uint32_t *chan0, uint32_t *chan1)
{
    if (chan0)
        *chan0 = 0;
    if (chan1)
        *chan1 = 0;
    return 0;
}
int qk_qwpa_send_request(uint32_t, void *, int, int) { return 1; }
int qk_qwpa_is_elem_in_pending_q(uint32_t, uint32_t, uint32_t *notif_opc)
{
    if (notif_opc)
        *notif_opc = 0;
    return 0;
}
void qk_qwpa_cleanup_opflex_ppid_entry(qk_ppid_entry *) {}
void qk_qwpa_process_epp_download_per_intf(qk_attach_info *) {}
uint32_t qk_qwpa_get_global_inval_seq_num_cnt(void) { return 0; }
uint32_t qk_qwpa_get_global_resend_cnt(void) { return 0; }
