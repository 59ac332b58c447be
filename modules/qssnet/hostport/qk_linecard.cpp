// The virtual line card: the virtual port slots, the control-device slots
// with their default VLANs, the virtual port limit the host sets, the
// switch's name, and the offload answers for uplinks and port channels.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "card/qk_card.h"
#include "channel/qk_pc_table.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Prepares the virtual side of the card and answers what its ports can offload. Initialisation
// adds one slot for each port the limit allows, resets the control-device slots and tells the card
// how many ports were made; a later change of the limit is passed to the card in the same way. The
// two offload questions share one helper, which tests a single flag bit in the port table, for an
// uplink itself or for each member of a port channel.
int32_t qk_veth_port_limit = QK_NUM_VETH_PORTS;

namespace {

// Default access VLANs of the control-device slots; slot 9 has none.
constexpr uint32_t QK_CTLDEV_VLAN_UNSET = 0xFFFFFFFF;
// Indexed by slot. The 0 of slot 5 is a real value that gets written, unlike the unset mark, which
// leaves the slot's VLAN as it was.
constexpr uint32_t qk_ctldev_default_vlan[QK_NUM_CTLDEVS] = {
    3969, 3969, 3969, 3968, 3968, 0, 3971, 3971, 3971, QK_CTLDEV_VLAN_UNSET,
};

constexpr uint32_t QK_OFFLOAD_VXLAN = 0x1;
constexpr uint32_t QK_OFFLOAD_RSS = 0x2;

// A channel supports an offload only if all its members do. With member flags 0x3 and 0x1, the
// VXLAN bit 0x1 is in both and the answer is 1, but the RSS bit 0x2 is missing from the second and
// the answer is 0. LTLs that are neither channel nor uplink get 0.
uint32_t qk_offload_supported(uint32_t ltl, uint32_t bit)
{
    const char *fn = bit == QK_OFFLOAD_RSS ? "qkplatform_rss_offload_supported" : "qkplatform_vxlan_offload_supported";
    if (qk_ltl_is_pc(ltl)) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG,
               "%s: LTL is a Port Channel. Now scanning all phys-ports on this channel\n", fn);
        uint32_t index = 0;
        qk_channel_members_t local;
        // A channel that cannot be looked up answers 1, the same as a channel without members,
        // which falls through the loops.
        if (qk_get_port_pc_entry_index(ltl, &index) != 0 || qk_get_channel_members(index, &local) != 0)
            return 1;
        for (uint32_t g = 0; g < 32; g++) {
            // Caps the count at 8, so the inner loop reads at most 8 members of a group.
            uint32_t n = local.count[g] > 8 ? 8 : local.count[g];
            for (uint32_t m = 0; m < n; m++) {
                uint32_t member = local.member[g][m];
                // The range test has to come first, as the member is then used to look up its port
                // entry.
                if (member >= QK_LTL_NUM_PORTS || !qk_port_entry_valid(member) ||
                    !(qk_port_entry_offload_flags(member) & bit))
                    return 0;
            }
        }
        return 1;
    }
    if (qk_ltl_is_physical(ltl)) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "%s: LTL %d is an uplink\n", fn, (int)ltl);
        return qk_port_entry_valid(ltl) && (qk_port_entry_offload_flags(ltl) & bit) ? 1 : 0;
    }
    return 0;
}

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
        // Saved before the memset wipes it, because slot 9 has no default and must get its old
        // VLAN back.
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

// Changes only the limit and the card's port count; no slot is added or cleared here. As count is
// unsigned, a negative number passed in becomes huge and is refused, while 0 is accepted.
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

int qk_platform_get_switch_name(char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return -1;
    // The call gets a copy of the size, so whatever it writes back cannot move the terminator set
    // below from the last byte of buf.
    uint32_t sz = size;
    if (qk_get_card_switch_alias(0, buf, &sz) != 0) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Failed to get card switchalias\n",
               "qk_platform_get_switch_name");
        return -1;
    }
    buf[size - 1] = 0;
    return 0;
}

uint32_t qkplatform_rss_offload_supported(uint32_t ltl)
{
    return qk_offload_supported(ltl, QK_OFFLOAD_RSS);
}

uint32_t qkplatform_vxlan_offload_supported(uint32_t ltl)
{
    return qk_offload_supported(ltl, QK_OFFLOAD_VXLAN);
}
