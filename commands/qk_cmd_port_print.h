// Port printers and accessors that the port listings share: the
// disable-loop-detect configuration, a port's forwarding state on a VLAN, the
// rows of per-stage drop counters, and the clearing of those counters.
#pragma once
#include <cstdint>

// Disable-loop-detect configuration of a port.
struct __attribute__((packed)) qk_port_dis_loop_cfg {
    uint8_t protocols;  // bit 0 custom, 1 VRRP, 2 CARP, 3 HSRP, 4 RIRA
    uint8_t reserved[3];
    uint8_t mac_start[6];
    uint8_t mac_end[6];
    uint16_t port_no;
    uint16_t ip_proto;
    uint8_t dest_ip[4];  // first byte printed first
};
static_assert(sizeof(qk_port_dis_loop_cfg) == 24);

// A port's forwarding state on a VLAN (operation 96): the caller fills the
// VLAN and reads the state.
struct __attribute__((packed)) qk_port_cbl_rec {
    uint16_t vlan;
    uint8_t state;
    uint8_t reserved;
    uint16_t unused;
};
static_assert(sizeof(qk_port_cbl_rec) == 6);

// A port's per-stage drop counters (operation 511): stages 0-23 ingress,
// 24-40 egress.
inline constexpr uint32_t QK_PORT_STAGES = 41;
inline constexpr uint32_t QK_PORT_INGRESS_STAGES = 24;
struct qk_port_stage_drops {
    uint32_t lead;
    struct {
        uint8_t valid;
        uint8_t pad[3];
        uint32_t drops;
    } stage[QK_PORT_STAGES];
};
static_assert(sizeof(qk_port_stage_drops) == 332);
inline constexpr uint32_t QK_PORT_DROPS_LINE = 512;

void qk_port_print_dis_loop_cfg(const qk_port_dis_loop_cfg *cfg);
// The status of operation 96 on the key (an LTL; bit 24 for the host-given
// copy) with rec copied in and back.
uint32_t dpa_qk_get_port_cbl_state(uint32_t key, qk_port_cbl_rec *rec);
// One row of drop counters of the valid ingress (or egress) stages into the
// 512-byte line, 16 characters a stage; a null line or record leaves the
// line untouched.
void qk_port_drops_in_counters_to_str(char *line, const qk_port_stage_drops *rec);
void qk_port_drops_out_counters_to_str(char *line, const qk_port_stage_drops *rec);
// Clears every port's stage drop counters: 0.
int qk_port_drops_clear(void);
