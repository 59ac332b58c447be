// What the test build of the data-path module adds to the doubles of the
// unit tests: the agent counts as up and its notifications go out as real
// frames, events are traced to the host log, and the port-state hook does
// the least a port needs to get a table entry and an LTL (connect, link up,
// disconnect of uplinks and virtual ports).
#include <cstring>

#include <hsw/qvs_switch_hooks.h>

#include "dvs/dvs.h"
#include "mr_dp_doubles.h"
#include "portev/qk_port_attach.h"
#include "portmap/qk_port_tables.h"
#include "switch/qk_switch_hooks.h"
#include "vmk/vmk_hostlog.h"

namespace {

struct system_setup {
    system_setup()
    {
        mr::st().dpa_status = 1;
        mr::st().frames = true;
        mr::st().trace = true;
    }
};
system_setup setup;

// The host's port group of a port (the double asks the host's management
// plane, which knows it; trq's record carries it for control devices only).
void fill_port_group(qvs_portstate_t *r)
{
    if (r->pg_name[0])
        return;
    dvs_port_info info;
    if (dvs_port_get_info(r->port_id, &info) == VMK_OK)
        snprintf(r->pg_name, sizeof(r->pg_name), "%s", info.port_group.c_str());
}

bool internal_name(const qvs_portstate_t *r)
{
    return strncmp(r->vm_uuid, "_$none$", 7) == 0 || strncmp(r->client_name, "_$none$", 7) == 0;
}

}  // namespace

int32_t qvs_netif_port_state_cb(uint32_t event, qvs_portstate_t *r)
{
    if (!r)
        return -1;
    bool uplink = r->type == QVS_PORT_TYPE_PHYSICAL;
    uint32_t ltl = 0;
    switch (event) {
    case QVS_PORT_EVENT_CONNECT:
        fill_port_group(r);
        if (uplink) {
            ltl = qk_phys_port_table_add(r->port_id, r->mac, r->client_name);
            if (ltl)
                qk_phys_port_update_vm_info(r->port_id, r->client_name, r->pg_name);
        } else {
            uint32_t slot = qk_get_unused_port_number(r->port_id, 2);
            if (slot != QK_NO_LOCATION)
                ltl = qk_veth_port_table_add(slot, r->port_id, r->mac[0] | r->mac[1] | r->mac[2] ? r->mac : nullptr);
            if (ltl)
                qk_veth_entry(ltl - QK_LTL_FIRST_VETH)->enabled = QK_VETH_ENABLED;
        }
        hsw_hostlog_printf("mainroad: connect port=%u uplink=%d name=%s ltl=%u", r->port_id, uplink ? 1 : 0,
                           r->client_name, ltl);
        return ltl ? 0 : -1;
    case QVS_PORT_EVENT_LINKUP:
        if (internal_name(r))
            return 0;
        fill_port_group(r);
        if (uplink)
            qk_phys_port_update_vm_info(r->port_id, r->client_name, r->pg_name);
        else
            qk_veth_port_update_vm_info(r->port_id, r->client_name, r->pg_name, r->vm_uuid);
        hsw_hostlog_printf("mainroad: linkup port=%u ltl=%u", r->port_id, qk_port_dev_to_ltl(r->port_id));
        return 0;
    case QVS_PORT_EVENT_DISCONNECT: {
        uint32_t slot = qk_get_port_location(r->port_id, uplink ? 1 : 2);
        if (slot == QK_NO_LOCATION)
            return 0;
        if (uplink) {
            qvs_send_physical_detach(slot, r);
            qk_phys_port_table_remove(slot);
        } else {
            qvs_send_detach(slot, r);
            qk_veth_port_table_remove((int32_t)slot);
        }
        hsw_hostlog_printf("mainroad: disconnect port=%u", r->port_id);
        return 0;
    }
    default:
        return 0;
    }
}
