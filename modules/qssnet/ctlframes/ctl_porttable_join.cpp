// The port table's calls into the control frames: the MAC-move
// announcements of a port's address and the multi-MAC clean frame (its ops
// table's members of this folder).
#include "ctlframes/qk_ctl_frames.h"
#include "porttable/qk_porttable_ops.h"

void qk_ctlframes_join_porttable(qk_porttable_ops_t *o)
{
    o->send_mac_move_ltl = qssnet_send_mac_move_ltl;
    o->send_multi_mac_clean_pkt = qvs_send_multi_mac_clean_pkt;
    o->multi_mac_senders_wait = qk_multi_mac_senders_wait;
}
