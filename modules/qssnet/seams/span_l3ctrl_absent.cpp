// Stand-in for SPAN's knowledge of the L3-control (ERSPAN) vmknic until
// ERSPAN to a remote collector and the SPAN shows are built: delete this
// file when they land. Answers from the port that operation 238 marks
// (qk_ltl_l3_ctrl): its LTL, the domain of its native VLAN and the card's
// L3-control address.
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "monitor/qk_monitor.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("ERSPAN collectors");

namespace {

bool l3ctrl_port(uint32_t *ltl, uint32_t *vlan)
{
    uint32_t l = __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED);
    if (l == 0 || l >= QK_LTL_NUM_PORTS)
        return false;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(l);
    if (!e || qk_port_ld(e->port_state) != QK_PORT_STATE_UP)
        return false;
    uint32_t v = 0;
    if (qk_get_port_native_vlan(l | QK_PORT_KEY_RESOLVED, &v) != 0 || v == 0)
        return false;
    *ltl = l;
    *vlan = v;
    return true;
}

}  // namespace

uint32_t qk_span_get_l3ctrl_port_info(uint32_t *ltl, uint32_t *bd, uint32_t *ip)
{
    uint32_t l = 0, vlan = 0;
    if (!ltl || !bd || !ip || !l3ctrl_port(&l, &vlan))
        return 2;
    uint32_t hwbd = qk_vlan_to_hwbd(vlan);
    if (hwbd == 0)
        return 2;
    uint32_t addr = 0;
    qk_get_card_l3_ctrl_ipaddr(0, &addr);
    *ltl = l;
    *bd = hwbd;
    *ip = addr;
    return 0;
}

uint32_t qk_span_is_erspan_vmknic_vlan(uint32_t vlan)
{
    uint32_t l = 0, v = 0;
    return l3ctrl_port(&l, &v) && v == vlan ? 1 : 0;
}
