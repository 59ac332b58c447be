// What the pipeline reads of the bridge-domain tables and the security-group
// tag feature (the port table's reads are in porttable/qk_port_reads.h).
// The module root fills the bridge's members at the bridge-domain step
// (qk_datapath_join_bridge_pipeline), the tags theirs at their start step
// (their stand-in its absent answers); the load checks that every member is
// set, so the frame path calls them without tests.
#pragma once
#include <cstdint>

#include "porttable/qk_port_reads.h"

struct qk_packet_context;
struct qk_port_entry_t;

struct qk_pipeline_ops_t {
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
    // Tags every packet of the context's list for the destination (split,
    // segmented or answered with ICMP when a packet no longer fits).
    void (*ztg_egress_list)(qk_packet_context *ctx, qk_port_entry_t *dst);
};

extern qk_pipeline_ops_t qk_pipeline_ops;


inline uint16_t qk_pipeline_vxlan_udp_port(void)
{
    return __atomic_load_n(qk_pipeline_ops.vxlan_udp_port, __ATOMIC_RELAXED);
}
