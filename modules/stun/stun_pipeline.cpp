// The tunnel's packet pipeline and the ports' send functions.
#include "stun_internal.h"

// No destination is chosen yet: every frame is released and counted.
void stun_process_pkt_rx(stun_port *, vmk_PktHandle *pkt, uint32_t)
{
    stun_freed_pkts++;
    vmk_PktRelease(pkt);
}

const stun_send_fn stun_port_send_fns[QK_STUN_NUM_PORTS] = {};
