// The platform's record of a port (705 bytes, packed, host order), as
// operation 428 (qk_get_qssnet_port_info) answers it: the host's port id,
// names, DV port, attachment and, for an uplink, its link and the VLANs the
// platform programmed (bit b of 64-bit word w: VLAN 64 w + b).
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct qk_qssnet_port_info {
    uint32_t kind;            // 1 uplink, 2 virtual port
    uint32_t port_id;
    uint32_t ltl;
    char name[64];            // NIC name or client name
    char pg_name[81];
    uint32_t dv_port;
    uint32_t attach_status;
    uint32_t attached;
    uint32_t attach_pending;
    uint32_t kiva_hnic;       // uplink only
    uint32_t duplex;          // uplink only
    uint32_t speed;           // uplink only
    uint32_t link_state;      // uplink: link state; virtual port: enabled byte
    uint32_t offload_flags;   // uplink only
    uint8_t vlans[512];       // uplink only
};
#pragma pack(pop)
static_assert(sizeof(qk_qssnet_port_info) == 705);
static_assert(offsetof(qk_qssnet_port_info, port_id) == 4 && offsetof(qk_qssnet_port_info, ltl) == 8 &&
              offsetof(qk_qssnet_port_info, name) == 12 && offsetof(qk_qssnet_port_info, pg_name) == 76 &&
              offsetof(qk_qssnet_port_info, dv_port) == 157 && offsetof(qk_qssnet_port_info, vlans) == 193);
