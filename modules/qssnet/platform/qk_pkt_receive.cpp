// Packet-list receive: the entrance of every frame the host hands to the
// switch. Find the source LTL of the port the frames came from and hand them
// to the pipeline's scheduler, which owns them from then on; without a
// source LTL the caller releases them. No allocation but the one packet
// context of the per-packet entry, no copy.
#include <hsw/qkdebug_level.h>

#include "qk_defer.h"
#include "../pipeline/qk_packet.h"
#include "../pipeline/qk_sched.h"
#include "qk_dp_neighbours.h"
#include "qk_log.h"
#include "qk_platform_pkt.h"
#include "qk_port_tables.h"
#include "qk_switch_hooks.h"
#include "qkdebug_flags.h"

uint32_t qk_platform_source_ltl(uint32_t port_id)
{
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
        const qk_phys_port_entry_t *e = &qk_phys_port_table[s];
        if (__atomic_load_n(&e->in_use, __ATOMIC_ACQUIRE) == 1 && e->port_id == port_id) {
            if (e->ltl != 0)
                return e->ltl;
            break;
        }
    }
    return qk_veth_port_dev_to_ltl(port_id);
}

int32_t qvs_packet_list_receive(uint32_t port_id, vmk_PktList list, uint32_t unused)
{
    (void)unused;
    uint32_t ltl = qk_platform_source_ltl(port_id);
    if (ltl == 0) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_WARNING, "No source_ltl; dropping portID %d\n", (int)port_id);
        return -1;
    }
    qk_sched_packet_list(ltl, list, 0, 0);
    return 0;
}

int32_t veth_recv(uint32_t port_id, vmk_PktHandle *pkt, uint32_t unused)
{
    (void)unused;
    uint32_t ltl = qk_platform_source_ltl(port_id);
    if (ltl == 0)
        return -1;
    qk_packet_context *ctx = qk_alloc_packet();
    if (!ctx)
        return -1;
    qk_packet_set_platform_pkt(ctx, pkt);
    ctx->src_ltl = ltl;
    // The per-packet run is a reader section of the deferred free.
    qk_dp_read_begin();
    qk_datapath_sched(ctx);
    qk_dp_read_end();
    return 0;
}
