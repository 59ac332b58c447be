// Stand-in for the hooks of the control tunnel module until it registers
// them (hostprop/qk_stun_glue.h): delete this file when they land.
// Every call answers all ones, as with no tunnel module.
#include "hostprop/qk_stun_glue.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("control-tunnel hooks");

uint32_t switch_cmd_get_stun_mode(uint32_t *)
{
    return 0xFFFFFFFFu;
}
uint32_t switch_cmd_get_l3sec_enable(void)
{
    return 0xFFFFFFFFu;
}
uint32_t l3sec_send_key_push_on_hb(uint32_t)
{
    return 0xFFFFFFFFu;
}
uint32_t switch_cmd_stun_set_cp_aipc_mac(const uint8_t *)
{
    return 0xFFFFFFFFu;
}
uint32_t switch_cmd_stun_set_cp_aipc_mac_secondary(const uint8_t *)
{
    return 0xFFFFFFFFu;
}
uint32_t qssnet_stun_set_domain_id(uint32_t)
{
    return 0xFFFFFFFFu;
}
uint32_t qssnet_stun_set_rate(uint32_t)
{
    return 0xFFFFFFFFu;
}
uint32_t qssnet_stun_get_rate(void)
{
    return 0xFFFFFFFFu;
}
uint32_t qssnet_stun_switch_cpm(uint32_t)
{
    return 0xFFFFFFFFu;
}
uint32_t qssnet_stun_remove_secondary_cpm(uint32_t)
{
    return 0xFFFFFFFFu;
}
