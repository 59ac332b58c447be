// Uplinks, port channels and control ports: the bundle (channel member)
// table and its hash selection, the LACP table, the AIPC and in-band control
// ports and the beacon. The only place their functions are declared.
#pragma once
#include <cstdint>

struct qk_packet_context;
struct qk_port_entry_t;
struct qk_porttable_ops_t;

// The port table's members of the LACP records (called by the module root
// before the port table's start).
void qk_uplink_join_porttable(qk_porttable_ops_t *o);

uint32_t qk_aipcinit_init(void);
void qk_aipcinit_exit(void);
// Unwinds the AIPC port's start from the step that failed (0: all of it;
// 1 set-up failed; 2 creation failed): 1 for a nonzero code.
uint32_t qk_aipc_do_exit(uint32_t code);
uint32_t qk_inband_init(void);
void qk_inband_exit(void);
uint32_t qk_beacon_init(void);
void qk_beacon_exit(void);

// Writes the 54-byte supervisor-bus injection header in front of the frame
// at byte 54 of buf (len bytes in all): 1, or negative on failure.
int qk_dbus_injected_encap(uint8_t *buf, uint32_t len, uint32_t src_ltl, uint32_t dst_ltl, uint32_t vlan,
                           uint32_t flood);

// Control protocols on the frame path: LACP and ECP input (1 consumed),
// beacons, LACP PDUs to the agent (non-zero: sent), and the in-band (DBus)
// encapsulation and decapsulation (all ones: failed).
uint32_t qk_lacp_input(qk_packet_context *ctx);
uint32_t qk_ecp_input(qk_packet_context *ctx);
uint32_t qk_is_beacon_pkt(qk_packet_context *ctx);
uint32_t qk_beacon_packet_handler(qk_packet_context *ctx);
// Direction 0 from upstream, 1 from the supervisor (peer_mac: the
// supervisor-bus frame's source), 2 from the agent at LTL 16.
uint32_t qk_proc_lacp_pdu(qk_packet_context *ctx, uint32_t dir, const uint8_t *peer_mac);
uint32_t qk_dbus_inband_encap(qk_packet_context *ctx);
uint32_t qk_dbus_decap(qk_packet_context *ctx, uint32_t flags);
