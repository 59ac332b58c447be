// Stand-in for the service-VM zones until they are built: delete this file
// when they land. Answers as the data path does without them: no zone.
#include "service/qk_service.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("service-VM zones");

uint32_t qk_vsim_init(void)
{
    return 0;
}
void qk_vsim_exit(void) {}

void qk_vsim_turn_on_stages(qk_packet_context *) {}
void qk_vsim_set_actual_src_ltl(qk_packet_context *) {}
qk_vsim_vzone *vzone_table[QK_VSIM_VZONE_SLOTS];
uint32_t qk_vsim_is_vzone_enabled(uint8_t, uint32_t)
{
    return 0;
}
// No service-VM ports.
uint32_t qk_vsim_is_vsim_port_lltl(uint32_t, void *)
{
    return 0;
}
