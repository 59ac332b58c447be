// The endpoint-group removal of a deleted profile.
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "leaf/qk_leaf.h"
#include "leaf/qk_leaf_epg.h"
#include "porttable/qk_port_features.h"

// Turns a deleted profile's encapsulation type and value into one id, the type above bit 24 and
// the value below it, and removes the endpoint-group node stored under that id. Type 1 keeps 16
// bits, so VLAN 100 gives 0x01000064.
int32_t qk_remove_epg_for_prof(qk_intf_cfg_t *prof)
{
    QK_CFG_DBG("%s: Entering\n", __func__);
    if (!prof) {
        QK_CFG_ERR("%s: null prof config given \n", __func__);
        return -1;
    }
    uint32_t type = prof->vals.epp_encap_type;
    uint32_t value;
    if (type == 1) {
        value = prof->vals.encap_val & 0xFFFF;
    } else if (type == 2) {
        value = prof->vals.encap_val;
    } else {
        QK_CFG_ERR("%s: invalid encap type %d\n", __func__, type);
        return -1;
    }
    uint32_t encap_id = (type << 24) + value;
    QK_CFG_DBG("%s: removing epp with type %d, value %d, encapid 0x%x\n", __func__, type, value, encap_id);
    uint32_t status = qk_qwpa_epg_node_remove(encap_id);
    if (status != 0) {
        QK_CFG_ERR("%s: failed (%d) to remove the epp \n", __func__, status);
        return (int32_t)status;
    }
    QK_CFG_DBG("%s: successfully removed epp for ppid %d\n", __func__, prof->key);
    // The VLAN is withdrawn only after the node is gone, since a failed removal has already
    // returned above. Type 2 has no uplink VLAN to withdraw.
    if (type == 1)
        qk_vovad_set_pnic_vlan(0, value);
    return 0;
}
