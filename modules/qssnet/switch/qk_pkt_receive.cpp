// Packet-list receive: the entrance of every frame the host hands to the
// switch. Find the source LTL of the port the frames came from and hand them
// to the pipeline's scheduler, which owns them from then on; without a
// source LTL or a running scheduler the caller releases them. No
// allocation, no copy.
#include <hsw/qkdebug_level.h>

#include "platform/qk_platform_sched.h"
#include "hostport/qk_hostport.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "switch/qk_switch_hooks.h"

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
    return qk_platform_sched_list(ltl, list, 0, 0);
}

int32_t veth_recv(uint32_t port_id, vmk_PktHandle *pkt, uint32_t unused)
{
    (void)unused;
    uint32_t ltl = qk_platform_source_ltl(port_id);
    if (ltl == 0)
        return -1;
    return qk_platform_sched_pkt(ltl, pkt);
}
