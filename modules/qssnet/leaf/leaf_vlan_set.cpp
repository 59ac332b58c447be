// The leaf-mode VLAN set of the uplinks (the VLANs endpoint policies use,
// kept in the host's VLAN-group form).
#include <cstring>

#include <hsw/qvs_trq_link.h>

#include "card/card_record.h"
#include "card/qk_card.h"
#include "leaf/qk_leaf.h"
#include "hostport/qk_nic_link.h"
#include "portev/qk_port_events.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"

// Changes the shared VLAN bitmap first, then hands the whole bitmap to each valid physical port. A
// port that refuses it is only logged: the others are still updated and the result stays 0.
int qk_vovad_set_pnic_vlan(uint32_t enable, uint32_t vlan)
{
    void *bmap = qk_get_vovad_vlan_bmap();
    uint32_t infra = qwpa_discovery.params.infra_vlan;
    // The infra VLAN is never taken out of the set; the request is ignored and reported as
    // success.
    if (vlan == infra && enable == 0) {
        QK_CARD_LOG(0x10, "Ignored infra vlan disable\n");
        return 0;
    }
    qk_platform_vlan_map_update(enable, vlan, bmap);
    for (uint32_t ltl = QK_LTL_FIRST_PHYSICAL; ltl <= QK_LTL_LAST_PHYSICAL; ltl++) {
        if (!qk_get_ltl_port_entry_valid(ltl))
            continue;
        if (qk_platform_add_vlan_to_nic(qk_get_port_platform_device(ltl), (uint16_t)infra, bmap) != 0)
            QK_CARD_LOG(0x01, "%s: Could not add vlan id %d to the nic ltl %d\n", __func__, (int)vlan, (int)ltl);
    }
    return 0;
}
