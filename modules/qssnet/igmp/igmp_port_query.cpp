// The leaf-mode general query into one virtual port: from the proxy-ARP
// gateway's MAC, built on the OpFlex uplink's device and sent straight to
// the port's, when both are known.
#include <hsw/qk_ltl.h>

#include "igmp/qk_igmp.h"
#include "igmp/qk_igmp_log.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Sends one IGMPv3 general query straight to a port's platform device. It first collects the
// gateway MAC and the uplink device, and returns without sending when either of them or the port's
// own device is absent. Then the packet is allocated, filled, put on a list and transmitted; until
// the list holds it, an error exit after the allocation has to free it.
void qk_l2mcast_port_query(qk_port_entry_t *port)
{
    const uint8_t *gw = static_cast<const uint8_t *>(qk_porttable_ops.get_parp_info());
    if (gw == nullptr) {
        IG_LOG(QKDEBUG_ERROR, "[%s]:Missing PGW info!\n", __func__);
        return;
    }
    uint32_t pnic = qk_porttable_ops.opflex_pnic();
    if (pnic == 0) {
        IG_LOG(QKDEBUG_ERROR, " [%s]:PNIC is NULL!! queries to all ports- \n", __func__);
        return;
    }
    // The range test comes first so that an LTL past the table never reaches the lookup.
    const qk_port_entry_t *up = pnic < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(pnic) : nullptr;
    if (up == nullptr || up->platform_device == nullptr) {
        IG_LOG(QKDEBUG_ERROR, "%s no uplink port, pnic_ltl: %d\n", __func__, (int)pnic);
        return;
    }
    if (port == nullptr || port->platform_device == nullptr)
        return;
    qk_platform_pkt_t pkt = qk_platform_packet_alloc(QK_IGMP_LEAF_QUERY_LEN);
    if (!pkt) {
        IG_LOG(QKDEBUG_ERROR, "%s pkt alloc failed\n", __func__);
        return;
    }
    qk_platform_set_pkt_dev(pkt, up->platform_device);
    uint8_t *f = qk_platform_packet_data_header(pkt);
    if (!f) {
        IG_LOG(QKDEBUG_ERROR, "%s bad pkt\n", __func__);
        qk_platform_free_packet(pkt);
        return;
    }
    qk_igmp_build_leaf_query(f, gw, 0);
    if (qk_platform_set_pkt_len(pkt, QK_IGMP_LEAF_QUERY_LEN) != 0) {
        IG_LOG(QKDEBUG_ERROR, "[%s]:Unable to set packet length\n", __func__);
        qk_platform_free_packet(pkt);
        return;
    }
    alignas(16) uint8_t slot[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t list = reinterpret_cast<qk_platform_pktlist_t>(slot);
    // The list lives in raw stack bytes, so it has to be cleared before a packet is linked in.
    qk_platform_pktlist_clear(list);
    qk_platform_pktlist_add_head(list, pkt);
    IG_LOG(QKDEBUG_INFO, "%s sending gen query from  ltl %d  \n", __func__, (int)port->ltl);
    qk_platform_direct_tx(port->platform_device, list);
    // A packet still on the list was not taken by the transmit, so it is freed here.
    if (!qk_platform_pktlist_is_empty(list)) {
        IG_LOG(QKDEBUG_ERROR, "%s send failed\n", __func__);
        qk_platform_pktlist_free(list);
    }
}
