// What the pipeline reads of the port table: the port table fills the
// table whole at its start step (step 11) and the load checks that every
// member is set, so the frame path calls them without tests.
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

struct qk_port_reads_t {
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

    // The data-path heap (VLAN group areas of NICs in trunk mode).
    qk_heap_t *datapath_heap;
};

extern qk_port_reads_t qk_port_reads;

// The NIC of a port entry to access (mode 0) or trunk (mode 1): in trunk
// mode a VLAN group area is made in `*group_slot`; back to access, the
// port's forwarding VLANs are removed from the NIC and the area freed.
// 0, or the host's failure code; -1 without memory.
int qk_set_nic_mode(qk_port_entry_t *entry, uint32_t mode, void **group_slot);
