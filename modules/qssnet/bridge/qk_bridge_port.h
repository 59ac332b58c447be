// What the MAC and bridge-domain tables read of the port table. Each answer
// is that of the port table for the LTL; an absent or invalid port answers as
// the comments say.
#pragma once
#include <cstdint>

#include "porttable/qk_porttable.h"
// Port-security flags.
enum : uint8_t {
    QK_PSEC_ENABLED = 0x01,
    QK_PSEC_NO_DYNAMIC = 0x02,
    QK_PSEC_AGE_ABSOLUTE = 0x04,
    QK_PSEC_AGE_INACTIVITY = 0x08,
    QK_PSEC_AGE_OFF = 0x10,
    QK_PSEC_STICKY = 0x20,
};

// 1 when the LTL has a port entry in use.
int qk_br_port_valid(uint32_t ltl);
// 0 with the port's mode, else the port table's status (4 no port).
uint32_t qk_br_port_mode(uint32_t ltl, uint8_t *mode);
// 0 with the automatic-MAC-learning-disabled flag, else a status.
uint32_t qk_br_port_automac_disabled(uint32_t ltl, uint32_t *disabled);
// 0 with the port's own MAC, else a status.
uint32_t qk_br_port_mac(uint32_t ltl, uint8_t *mac);
// 1 when port security is on for the port.
int qk_br_port_is_secure(uint32_t ltl);
// The port-security flags byte, 0 for no port.
uint8_t qk_br_portsec_flags(uint32_t ltl);
// 0 with the secure ageing time; 4 when the port has none (no port, security
// off, ageing off or sticky).
uint32_t qk_br_secure_port_timeout(uint32_t ltl, uint32_t *seconds);
// 1 when LISP is on for the port.
int qk_br_port_is_lisp(uint32_t ltl);
// The port's endpoint-group encapsulation id (type << 24 | value), 0 for none.
uint32_t qk_br_port_encap_id(uint32_t ltl);
// The control channel's VLAN, 4097 when unknown.
uint32_t qk_br_control_vlan(void);
// 1 while the data path is unloading.
int qk_br_datapath_exiting(void);
