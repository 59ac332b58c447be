// The port table's calls into the firewall and micro-segmentation: a port's
// micro-segmentation EPG, its firewall entry at destruction and its SGT
// (the port table's ops tables' members of this folder).
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable_ops.h"
#include "security/qk_security.h"

void qk_security_join_porttable(qk_porttable_ops_t *o)
{
    o->get_useg_epg = qk_useg_get_port_epg;
    o->remove_vnid_config = qk_qwpa_remove_vnid_config;
}

void qk_security_join_port_config(qk_port_cfg_ops_t *o)
{
    o->deinit_dfw_port = qk_vovad_deinit_dfw_port_table;
    o->ztg_sxp_set_sgt = qk_ztg_sxp_set_sgt;
}
