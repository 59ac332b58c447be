// The port-table facts of the MAC and bridge-domain tables, read from the
// port table.
#include "bridge/qk_bridge_port.h"
#include "pipeline/qk_card.h"
#include "pipeline/qk_datapath.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"

int qk_br_port_valid(uint32_t ltl)
{
    return qk_port_entry_valid(ltl);
}

uint32_t qk_br_port_mode(uint32_t ltl, uint8_t *mode)
{
    uint32_t m = 0;
    uint32_t r = qk_get_port_mode(ltl, &m);
    if (r == 0)
        *mode = (uint8_t)m;
    return r;
}

uint32_t qk_br_port_automac_disabled(uint32_t, uint32_t *)
{
    return 4;
}

uint32_t qk_br_port_mac(uint32_t ltl, uint8_t *mac)
{
    uint32_t length = 6;
    return qk_get_port_mac_addr(ltl, mac, &length);
}

int qk_br_port_is_secure(uint32_t ltl)
{
    return (int)qk_is_port_secure(ltl);
}

uint8_t qk_br_portsec_flags(uint32_t ltl)
{
    uint8_t flags = 0;
    qk_get_portsec_flags(ltl, &flags);
    return flags;
}

uint32_t qk_br_secure_port_timeout(uint32_t ltl, uint32_t *seconds)
{
    return qk_get_secure_port_timeout(ltl, seconds);
}

int qk_br_port_is_lisp(uint32_t ltl)
{
    return (int)qk_is_port_lisp(ltl);
}

uint32_t qk_br_port_encap_id(uint32_t)
{
    return 0;
}

uint32_t qk_br_control_vlan(void)
{
    return 4097;
}

int qk_br_datapath_exiting(void)
{
    return 0;
}
