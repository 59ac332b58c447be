// The VXLAN layer's IGMP membership requests of the multicast VXLAN
// interface, in the least form the segment domains need while the VXLAN
// layer is not built (its owner replaces this file): the request goes to the
// agent (notification 28), which knows the interface; the periodic join list
// is a set of domain numbers.
#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "overlay/qk_overlay.h"

static uint64_t qk_lisp_igmp_join_list[(9300 + 63) / 64];

void qk_lisp_igmp_operation(uint8_t operation, uint32_t group, uint32_t iface)
{
    qk_lisp_igmp_req r{operation, group, iface};
    qk_dp_send_notify(28, &r, sizeof(r));
}

void qk_lisp_igmp_join_start(uint32_t hwbd)
{
    if (hwbd < 9300)
        __atomic_fetch_or(&qk_lisp_igmp_join_list[hwbd / 64], 1ull << (hwbd % 64), __ATOMIC_RELAXED);
}

void qk_lisp_igmp_join_stop(uint32_t hwbd)
{
    if (hwbd < 9300)
        __atomic_fetch_and(&qk_lisp_igmp_join_list[hwbd / 64], ~(1ull << (hwbd % 64)), __ATOMIC_RELAXED);
}

uint32_t qk_lisp_igmp_join_listed(uint32_t hwbd)
{
    return hwbd < 9300 && (__atomic_load_n(&qk_lisp_igmp_join_list[hwbd / 64], __ATOMIC_RELAXED) >> (hwbd % 64)) & 1;
}
