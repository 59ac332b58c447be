// Weak defaults of the services of other subsystems (qk_platform_neighbours.h).
// Each answers as the data path would see the host with that subsystem idle:
// no switch, no portset handles, no helper world, no ports. The owners'
// definitions replace them at link time.
#include "qk_platform_neighbours.h"

#include <atomic>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_WEAK __attribute__((weak))

QK_WEAK vmk_LockDomainID qk_dp_lock_class = VMK_LOCKDOMAIN_INVALID;

QK_WEAK void qvs_platform_incr_tql_lock_count(int32_t delta, const char *function, uint32_t line)
{
    (void)delta;
    (void)function;
    (void)line;
}

QK_WEAK uint32_t qvs_get_cpucnt(void)
{
    return vmk_NumPCPUs();
}

QK_WEAK void qvs_get_cpuid(uint32_t *cpu)
{
    *cpu = vmk_PCPUGet();
    vmk_PCPURelease();
}

QK_WEAK uint32_t qvs_get_curr_cpu_hdl_type(void)
{
    return QVS_HDL_NONE;
}

QK_WEAK const char *qvs_get_portset_id(void)
{
    return NULL;
}

QK_WEAK void qvs_lock_all_ports(uint32_t handle_type)
{
    (void)handle_type;
}

QK_WEAK void qvs_unlock_all_ports(void) {}

QK_WEAK VMK_ReturnStatus qvs_set_dvs_host_status(uint32_t state, const char *text)
{
    (void)state;
    (void)text;
    return VMK_FAILURE;  // no switch
}

QK_WEAK int qvs_submit_helper_request(vmk_HelperRequestFunc function, void *argument,
                                      const char *caller)
{
    (void)function;
    (void)argument;
    (void)caller;
    return -1;  // no helper world
}

QK_WEAK uint32_t qvs_get_l2_device_portID(uint32_t ltl)
{
    (void)ltl;
    return 0;
}

QK_WEAK VMK_ReturnStatus qvs_acquire_pslock(uint32_t port_id, uint32_t kind, qvs_pshandle_t *handle)
{
    (void)port_id;
    (void)kind;
    (void)handle;
    return VMK_NOT_FOUND;  // no switch, no port
}

QK_WEAK VMK_ReturnStatus qvs_release_pslock(qvs_pshandle_t handle)
{
    (void)handle;
    return VMK_OK;
}

QK_WEAK VMK_ReturnStatus qk_platform_port_mac_filter(qvs_pshandle_t handle, uint32_t uplink_port,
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

QK_WEAK int qk_strip_packet(vmk_PktHandle *pkt, uint32_t n)
{
    uint32_t len = vmk_PktFrameLenGet(pkt);
    if (n > len || n > VMK_PKT_HEADROOM_MAX) {
        QK_LOG(qk_debug_print_qkvmk, QKDEBUG_LOG,
               "PLFMESX_INTERNAL_ERR %s: Trying to strip more of the packet than available\n", __func__);
        return -1;
    }
    if (vmk_PktFrameMappedLenGet(pkt) < n && vmk_PktPullHdrIntoMappedSpace(pkt, n) != VMK_OK) {
        QK_LOG(qk_debug_print_qkvmk, QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Unable to map packet %p %d bytes\n",
               __func__, (void *)pkt, (int)n);
        return -1;
    }
    if (vmk_PktPushHeadroom(pkt, (uint16_t)n) != VMK_OK)
        return -1;
    vmk_PktHeaderInvalidateIndex(pkt);
    return 0;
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
