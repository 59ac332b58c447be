// Stand-in for the rest of service/ until service chaining is built: delete
// this file when it lands.
// Answers as the data path does without it: nothing to start or detach.
#include "service/qk_service.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("service chaining");

uint32_t qk_vsim_init(void)
{
    return 0;
}
void qk_vsim_exit(void) {}
uint32_t qk_vns_sdp_init(void)
{
    return 0;
}
void qk_vns_sdp_exit(void) {}
void qk_l3vnservice_detach_notify(uint32_t) {}

void qk_vsim_turn_on_stages(qk_packet_context *) {}
void qk_vsim_set_actual_src_ltl(qk_packet_context *) {}
qk_int32hash_tbl_t *pp_svcpath_map_tbl = nullptr;
qk_vsim_vzone *vzone_table[QK_VSIM_VZONE_SLOTS];
uint32_t qk_vsim_is_vzone_enabled(uint8_t, uint32_t)
{
    return 0;
}

// No service node and no L3 service interface.
uint32_t qk_l3vnservice_match_arp(qk_packet_context *)
{
    return 0;
}
uint32_t qk_vns_sdp_vsnbd(uint32_t)
{
    return 0;
}
// No service-VM ports.
uint32_t qk_vsim_is_vsim_port_lltl(uint32_t, void *)
{
    return 0;
}
