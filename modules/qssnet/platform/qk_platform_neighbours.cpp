// Weak defaults of the services of qk_platform_neighbours.h. Each answers as
// the data path would see the host with that subsystem absent: no switch
// status to publish, no port filters, no ports. The owners' definitions
// replace them at link time.
#include "qk_platform_neighbours.h"

#include <atomic>

#define QK_WEAK __attribute__((weak))

QK_WEAK VMK_ReturnStatus qvs_set_dvs_host_status(uint32_t state, const char *text)
{
    (void)state;
    (void)text;
    return VMK_NOT_SUPPORTED;
}

QK_WEAK VMK_ReturnStatus qk_platform_port_mac_filter(vmk_Portset *handle, uint32_t uplink_port,
                                                     uint32_t dest_port, const uint8_t *mac, uint32_t set)
{
    (void)handle;
    (void)uplink_port;
    (void)dest_port;
    (void)mac;
    (void)set;
    return VMK_NOT_SUPPORTED;
}

QK_WEAK VMK_ReturnStatus qk_platform_port_update_dispatch_stats(uint32_t port_id, vmk_PktHandle *pkt)
{
    (void)port_id;
    (void)pkt;
    return VMK_OK;
}

static std::atomic<uint32_t> qk_datapath_assert_cnt{0};

QK_WEAK uint32_t qk_datapath_inc_assert_cnt(void)
{
    return qk_datapath_assert_cnt.fetch_add(1, std::memory_order_relaxed) + 1;
}

QK_WEAK uint32_t qk_phys_ltl_to_port_dev(uint32_t ltl)
{
    (void)ltl;
    return 0;
}

QK_WEAK uint32_t qk_veth_ltl_to_port_dev(uint32_t ltl)
{
    (void)ltl;
    return 0;
}
