// What the pipeline reads of the port table, the bridge-domain tables and
// the security-group tag feature. Each fills its members at its start step
// (the tags' stand-in its absent answers); the load checks that every member
// is set, so the frame path calls them without tests.
#pragma once
#include <cstdint>

#include "qk_heap.h"

struct qk_packet_context;
struct qk_port_entry_t;

// The fields of a port-table entry that the scheduler and the basic parse
// read for a run (filled by `port_lookup` once per received list).
struct qk_sched_port {
    qk_port_entry_t *entry;
    uint64_t stage_mask;                             // per-packet stage mask of the port
    int (*pre_parse_fn)(qk_packet_context *ctx);     // null when none
    uint8_t valid;
    uint8_t mode;                                    // resolved: 0 access, 1 trunk, 2, 3 private VLAN
    uint8_t cbl_state;                               // port-wide (access) forwarding state, 1 forwarding
    uint8_t hw_tag_cap;                              // hardware-tag capability
    uint8_t ztg_enabled;
    uint8_t vlan_vxlan_map;                          // port has VLAN-VXLAN mappings
    uint16_t native_vlan;                            // access VLAN
    uint32_t seg_bd;                                 // bound bridge domain
    uint32_t seg_id;                                 // bound segment id, 0 when none
    uint32_t seg_mode;                               // segment mode word
    const uint32_t *vlan_swbd_map;                   // software BD per VLAN (4096), or null
};

struct qk_pipeline_ops_t {
    // Port table: fills `out` for LTL `ltl` (below 1048); 0 when the table or
    // the entry does not exist.
    int (*port_lookup)(uint32_t ltl, qk_sched_port *out);
    // Adds one to the port's drop counter.
    void (*port_count_drop)(qk_port_entry_t *entry);
    // LTL and host device (NIC) of an entry.
    uint32_t (*port_entry_ltl)(qk_port_entry_t *entry);
    void *(*port_entry_nic)(qk_port_entry_t *entry);
    // Per-VLAN forwarding state of a port: 1 forwarding; *found 1 when a set exists.
    uint32_t (*trunk_cbl_state)(uint32_t ltl, uint32_t key, uint32_t *found);

    // Bridge domains: software BD -> hardware BD (1 when found, under the
    // table's list lock); segment id of a valid hardware BD (1 when valid).
    int (*swbd_to_hwbd)(uint32_t swbd, uint32_t *hwbd);
    int (*bd_valid_segment)(uint32_t hwbd, uint32_t *seg_id);
    // The VXLAN UDP destination port (the bridge's setting, default 4789).
    const uint16_t *vxlan_udp_port;

    // Security-group tags.
    int (*is_packet_jmd_tagged)(qk_packet_context *ctx, qk_port_entry_t *entry);
    int (*ztg_decap)(qk_packet_context *ctx);
    void (*ztg_derive_ingress_sgt)(qk_packet_context *ctx, qk_port_entry_t *entry);

    // The data-path heap (VLAN group areas of NICs in trunk mode).
    qk_heap_t *datapath_heap;
};

extern qk_pipeline_ops_t qk_pipeline_ops;


inline uint16_t qk_pipeline_vxlan_udp_port(void)
{
    return __atomic_load_n(qk_pipeline_ops.vxlan_udp_port, __ATOMIC_RELAXED);
}
