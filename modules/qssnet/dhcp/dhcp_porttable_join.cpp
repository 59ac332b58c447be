// The port table's call into proxy ARP (its ops table's member of this
// folder).
#include <cstring>

#include "dhcp/qk_dhcp.h"
#include "porttable/qk_porttable_ops.h"

namespace {

// The proxy-ARP record the leaf-mode queries go out with: its MAC, null
// while proxy ARP has none.
const void *pt_get_parp_info(void)
{
    static const uint8_t zero[6] = {};
    const uint8_t *mac = qk_get_parp_mac();
    return mac && memcmp(mac, zero, 6) != 0 ? mac : nullptr;
}

}  // namespace

void qk_dhcp_join_porttable(qk_porttable_ops_t *o)
{
    o->get_parp_info = pt_get_parp_info;
}
