// The VDP VLAN set the L2 agent owns: the VLANs on which VDP runs, pushed to
// the data path whole.
#include "dpa_call.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"

qk_vdp_vlan_set_t vdp_vlans;

uint32_t qk_l2_call_in_counted(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    uint32_t count = len;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, buf, 0, &count);
}

uint32_t qk_l2_push_vdp_vlans(void)
{
    qk_vdp_vlan_set_t copy = vdp_vlans;
    return qk_l2_call_in_counted(L2_OP_SET_ORLEN_VDP_VLANS, 0, &copy, sizeof copy);
}

int qk_vdp_is_enabled_on_vlan(uint32_t vlan)
{
    if (vdp_vlans.size != sizeof vdp_vlans.bits)
        L2_LOG(QKDEBUG_ERROR, "b->size == BITBYTES(BITSIZE)\n");
    if (vlan >= 8 * sizeof vdp_vlans.bits)
        return 0;
    return (vdp_vlans.bits[vlan / 8] & (0x80u >> (vlan % 8))) != 0;
}
