// The vzones as the data path answers without them: no vzone is
// configured, no port is a service-VM port, the redirect stages pass every
// frame and no operation changes anything.
#include "pipeline/qk_stage.h"
#include "service/qk_service.h"

qk_vsim_vzone *vzone_table[QK_VSIM_VZONE_SLOTS];
uint8_t qk_num_vzones;

uint32_t qk_vsim_init(void)
{
    return 0;
}
void qk_vsim_exit(void) {}
void qk_vsim_stages_register(void) {}
void qk_vsim_turn_on_stages(qk_packet_context *) {}
void qk_vsim_set_actual_src_ltl(qk_packet_context *) {}
uint32_t qk_vsim_src_redirect_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_vsim_dst_redirect_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_vsim_is_vzone_enabled(uint8_t, uint32_t)
{
    return 0;
}
uint32_t qk_vsim_is_port_up(uint32_t, uint32_t)
{
    return 0;
}
bool qk_vsim_is_src_port_inside(qk_packet_context *)
{
    return false;
}
uint32_t qk_vsim_is_vsim_port_lltl(uint32_t, void *out)
{
    if (!out)
        return 1;
    *static_cast<uint8_t *>(out) = 0;
    return 0;
}
uint32_t qk_vsim_remove_pc(uint32_t, void *)
{
    return 0;
}
uint32_t qk_vsim_insert_vzone_entry(uint32_t, void *)
{
    return 1;
}
uint32_t qk_vsim_modify_vzone_entry(uint32_t, void *)
{
    return 0;
}
uint32_t qk_vsim_delete_vzone_entry(uint32_t, void *)
{
    return 2;
}
uint32_t qk_vsim_dp_cleanup(uint32_t)
{
    return 0;
}
uint32_t qk_vsim_get_next_vzone(uint32_t, void *)
{
    return 3;
}
uint32_t qk_vsim_get_svm_info(uint32_t, void *)
{
    return 1;
}
uint32_t qk_vsim_add_member_ltl_to_vzone(uint32_t, void *)
{
    return 2;
}
