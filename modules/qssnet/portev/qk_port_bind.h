// Binding host ports to the port table: the adds and removals of the host
// port tables' entries (hostport/qk_hostport.h), each creating or removing
// the port in the port table with its host bindings, and the virtual line
// card that creates the virtual ports at load.
#pragma once
#include <cstdint>

// An uplink entry for a host port and NIC name: its LTL (an existing entry's
// LTL when the port is already in the table), or 0 when no slot is free or
// the port cannot be created.
uint32_t qk_phys_port_table_add(uint32_t port_id, const uint8_t *mac, const char *nic_name);
// A virtual entry in a slot: its LTL (an existing entry's for a known port),
// or 0 for a slot beyond the limit or a port that cannot be created.
uint32_t qk_veth_port_table_add(uint32_t slot, uint32_t port_id, const uint8_t *mac);
void qk_phys_port_table_remove(uint32_t slot);
void qk_veth_port_table_remove(int32_t slot);
void qk_veth_ctldev_remove(uint32_t index);
void qk_veth_vns_ctldev_remove(void);
// Destroys the LTL's port (kind: QK_PORT_TYPE_*); a virtual LTL stays valid.
void qk_destroy_switch_port(uint32_t ltl, uint32_t kind);
// The VM information of a virtual port or control device; a new port-group
// name is applied to the port's profile.
void qk_veth_port_update_vm_info(uint32_t port_id, const char *client_name, const char *pg_name,
                                 const char *vm_uuid);

// The virtual line card: the virtual ports up to the limit and the
// control-device slots; the card's limit of virtual ports (0 or its code).
uint32_t qk_virtual_linecard_init(void);
// Slot 15 of the host switch hooks: the host's limit of virtual ports, at
// most 990 (-1 above it).
int32_t qvs_set_max_ports(uint32_t count);
