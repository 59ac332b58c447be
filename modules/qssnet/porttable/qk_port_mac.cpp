// A port's own MAC address.
#include <cstring>

#include "qk_log.h"
#include "porttable/qk_porttable.h"
#include "qkdebug_flags.h"

uint32_t qk_get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *)
{
    if (!mac)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    memcpy(mac, e->mac_addr, 6);
    return QK_PT_OK;
}

// Stores the address; learning it in the MAC table follows with the port
// MAC learning.
uint32_t qk_set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *)
{
    if (!mac)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    if (memcmp(mac, e->mac_addr, 6) == 0)
        return QK_PT_OK;
    memcpy(e->mac_addr, mac, 6);
    return QK_PT_OK;
}
