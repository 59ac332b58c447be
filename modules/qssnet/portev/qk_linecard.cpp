// The virtual line card: the virtual port slots and their port entries, the
// control-device slots with their default VLANs, and the virtual port limit
// the host sets (slot 15 of the host switch hooks).
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "card/qk_card.h"
#include "hostport/qk_hostport.h"
#include "portev/qk_port_bind.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// Default access VLANs of the control-device slots; slot 9 has none.
constexpr uint32_t QK_CTLDEV_VLAN_UNSET = 0xFFFFFFFF;
constexpr uint32_t qk_ctldev_default_vlan[QK_NUM_CTLDEVS] = {
    3969, 3969, 3969, 3968, 3968, 0, 3971, 3971, 3971, QK_CTLDEV_VLAN_UNSET,
};

}  // namespace

uint32_t qk_virtual_linecard_init(void)
{
    int32_t n = __atomic_load_n(&qk_veth_port_limit, __ATOMIC_RELAXED);
    uint32_t made = 0;
    for (int32_t s = 0; s < n && s < (int32_t)QK_NUM_VETH_PORTS; s++) {
        qk_veth_port_table_add((uint32_t)s, 0, nullptr);
        made++;
    }
    for (uint32_t i = 0; i < QK_NUM_CTLDEVS; i++) {
        qk_veth_ctldev_t *c = &qk_veth_ctldev_table[i];
        uint32_t keep_vlan = c->vlan;
        memset(c, 0, sizeof(*c));
        c->hdr.attached = 1;
        c->hdr.dv_port = QK_DV_PORT_NONE;
        c->fixed_ltl = QK_LTL_FIRST_CTLDEV + i;
        c->vlan = qk_ctldev_default_vlan[i] == QK_CTLDEV_VLAN_UNSET ? keep_vlan : qk_ctldev_default_vlan[i];
    }
    qk_veth_vns_ctldev.hdr.port_id = 0;
    qk_veth_vns_ctldev.hdr.in_use = 0;
    qk_veth_arp_ctldev.hdr.port_id = 0;
    qk_veth_arp_ctldev.hdr.in_use = 0;
    return qk_set_card_max_ports(QK_CARD_MAX_PORTS_VETH, &made);
}

int32_t qvs_set_max_ports(uint32_t count)
{
    if (count > QK_NUM_VETH_PORTS) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_LOG,
               "PLFMESX_INTERNAL_ERR %s: Cannot set max ports to %u, the limit is %u\n", "qvs_set_max_ports", count,
               QK_NUM_VETH_PORTS);
        return -1;
    }
    __atomic_store_n(&qk_veth_port_limit, (int32_t)count, __ATOMIC_RELAXED);
    return (int32_t)qk_set_card_max_ports(QK_CARD_MAX_PORTS_VETH, &count);
}
