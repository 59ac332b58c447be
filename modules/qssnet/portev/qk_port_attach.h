// The attach and detach records sent up to the agent, and the MAC-update
// hook that announces a port once its MAC address is known.
#pragma once
#include <cstdint>

#include <hsw/qk_attach_notify.h>
#include <hsw/qvs_switch_hooks.h>

// --- Attach and detach records -------------------------------------------------------

// The class of a client name (connection type 2, 3 or 4) and, for classes 2
// and 3, the value of its digits (8 bits).
uint8_t qk_attach_client_class(const char *client_name, uint8_t *nic_num);
// vm_uuid from the card's host UUID: uuid_type 2, or 0 when unreadable.
void qk_attach_fill_host_uuid(qk_attach_notify_t *record);
void qvs_send_physical_detach(uint32_t slot, const qvs_portstate_t *record);
void qvs_send_detach(uint32_t slot, const qvs_portstate_t *record);
uint32_t qvs_populate_attach_data_veth(uint32_t port_id, const char *vm_uuid, qk_attach_notify_t *record);
void qk_set_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state);
// The switch UUID into the record (read from the host once, then kept in
// qssnet_switch_uuid): 0, or the host's failure code with ds_uuid empty.
uint32_t qk_attach_fill_switch_uuid(qk_attach_notify_t *record);
// At debug level of the flag word: the record, one line per field.
void qk_attach_dump(const uint32_t &word, const char *fn, const qk_attach_notify_t *record, uint32_t port_id);
// Splits the adapter number off the VM name (".eth<n>" or " ethernet<n>").
void qk_attach_split_adapter_name(qk_attach_notify_t *record);

// --- Port connect and notify-up --------------------------------------------------------

// The MAC-update hook (slot 6 of the host switch hooks).
int32_t qvs_portset_notify_up(qvs_machook_t *record);

int32_t qssnet_notify_all_connected_ports(void);

// The port table's call into the port events: this folder's member of its
// ops table, filled at the port table's start step.
struct qk_porttable_ops_t;
void qk_portev_join_porttable(qk_porttable_ops_t *o);
