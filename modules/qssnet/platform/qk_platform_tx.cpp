// Transmit and port queries: frames leave through the host binding module,
// keyed by a port's platform device (a record whose first word is the host
// port id). The transmit functions always take the packets they are given:
// what is not sent is released. A thread outside the host's switching path
// holds the portset lock while it transmits.
#include <cstring>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>

#include "platform/qk_platform_tx.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

uint32_t qk_platform_get_port_id(const void *device)
{
    return *static_cast<const uint32_t *>(device);
}

int qk_platform_transmit_packet(uint32_t ltl, void *device, qk_platform_pkt_t pkt)
{
    (void)ltl;
    if (!pkt)
        return -1;
    if (!device) {
        // No host port: the packet is released, and the caller learns it was not sent.
        QK_TX_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: dev is NULL\n", __func__);
        vmk_PktRelease(pkt);
        return -1;
    }
    int rc = qvs_transmit_packet(qk_platform_get_port_id(device), pkt);
    if (rc == -1)
        QK_TX_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Transmitting packet failed %p\n", __func__, (void *)pkt);
    return rc;
}

uint32_t qk_platform_pktlist_transmit(uint32_t ltl, void *device, qk_platform_pktlist_t list, qk_packet_context *)
{
    (void)ltl;
    if (!list)
        return 0;
    if (!device) {
        QK_TX_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: dev is NULL\n", __func__);
        uint32_t n = vmk_PktListGetCount(list);
        vmk_PktListReleaseAllPkts(list);
        return n;
    }
    return qvs_transmit_packet_list(qk_platform_get_port_id(device), list);
}

int qk_platform_direct_tx(void *device, qk_platform_pktlist_t list)
{
    if (!list)
        return -1;
    if (!device) {
        QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: dev is NULL\n", __func__);
        vmk_PktListReleaseAllPkts(list);
        return -1;
    }
    vmk_Portset *ps = nullptr;
    if (qk_platform_get_portset_lock(&ps) != 0) {
        QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_DEBUG, "%s lock get failed\n", __func__);
        vmk_PktListReleaseAllPkts(list);
        return -1;
    }
    qvs_transmit_packet_list(qk_platform_get_port_id(device), list);
    qk_platform_release_portset_lock(ps);
    return 0;
}

int qk_platform_transmit_platform_packet(void *device, qk_platform_pkt_t pkt, uint32_t kind)
{
    if (kind != 0) {
        QK_TX_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Hit default case, type was %d\n", __func__, (int)kind);
        return 0;
    }
    if (!device || qvs_transmit_platform_knp_packet(qk_platform_get_port_id(device), pkt) != 0) {
        QK_TX_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Failed sending platform KNP packet\n", __func__);
        return -1;
    }
    return 0;
}

int qk_platform_get_dev_name(void *device, char *buffer, int32_t length)
{
    if (!device)
        return -1;
    return qvs_get_port_name(qk_platform_get_port_id(device), buffer, length) == 0 ? 0 : -1;
}

int qk_platform_get_port_type(void *device, uint32_t *type)
{
    if (!device)
        return -1;
    char name[64];
    memset(name, 0, sizeof(name));
    int rc = qvs_get_port_name(qk_platform_get_port_id(device), name, sizeof(name));
    if (rc != 0)
        QK_TX_LOG(QKDEBUG_DEBUG, "%s: qvs_get_port_name returned non zero %d\n", __func__, rc);
    uint32_t t = QK_PLATFORM_PORT_OTHER;
    if (memcmp(name, "vmk", 3) == 0) {
        t = QK_PLATFORM_PORT_OTHER;
        for (uint32_t i = 3; i < sizeof(name); i++) {
            if (name[i] == 0) {
                t = QK_PLATFORM_PORT_VMK;
                break;
            }
            if (name[i] < '0' || name[i] > '9')
                break;
        }
    }
    if (type)
        *type = t;
    return 0;
}
