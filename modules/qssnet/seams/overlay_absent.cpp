// Stand-in for overlay/ until VXLAN, LISP and L3 are built: delete this file when it lands.
// Answers as the data path does without them.
#include "overlay/qk_overlay.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN, LISP and L3");

// No listener is told of port changes; the VTEP keeps no netmask.
void qk_overlay_port_state_changed(uint32_t, uint32_t) {}
void qk_overlay_native_vlan_changed(uint32_t, uint16_t, uint32_t) {}
int qk_vxlan_set_vtep_mask_gw(const uint8_t *)
{
    return 0;
}

// No VTEP interface is active.
uint32_t qk_get_l2lisp_vteps(uint32_t *addresses, uint32_t *count)
{
    if (!addresses || !count) {
        QK_LOG(qk_debug_print_qkvxlan_pod, QKDEBUG_DEBUG, "%s: Ret INVAL\n", "qk_get_l2lisp_vteps");
        return 2;
    }
    *count = 0;
    QK_LOG(qk_debug_print_qkvxlan_pod, QKDEBUG_DEBUG, "%s: Zero interfaces\n", "qk_get_l2lisp_vteps");
    return 0;
}

uint32_t qk_lisp_init(void)
{
    return 0;
}
void qk_lisp_exit(void) {}

uint32_t qk_lispdb_init(void)
{
    return 0;
}
void qk_lispdb_exit(void) {}
uint32_t qk_l3_init(void)
{
    return 0;
}
void qk_l3_exit(void) {}
void qk_l2lisp_detach_notify(uint32_t) {}
void lisp_notify_local_ip(const qk_ipdb_notify *) {}
void vxlan_thread_rehash(void) {}

uint32_t qk_vxlan_first_pass(qk_packet_context *)
{
    return 0;
}
void qk_l3_enable_stage(qk_packet_context *) {}
void qk_lisp_enable_stages(qk_packet_context *) {}
void qk_lisp_disable_stages(qk_packet_context *) {}
uint32_t qk_lisp_get_enable(void)
{
    return 0;
}
// No segment encapsulation: the destination is looked up as for any frame.
uint32_t qk_vnsegment_encap_prep(qk_packet_context *, uint32_t *skip_lookup)
{
    if (skip_lookup)
        *skip_lookup = 0;
    return 2;
}
// No segment workers for leaf-mode VXLAN: frames are decapsulated in place.
uint32_t vovad_sw_rss(qk_packet_context *, uint16_t, uint32_t)
{
    return 0;
}
// Large TCP frames leave unsegmented.
void qk_vxlan_tso(qk_packet_context *, void *, void *) {}
void qk_vovad_l2lisp_set_mcast_xface(uint32_t, uint32_t) {}
void vxlan_late_tso(qk_packet_context *) {}
uint32_t qk_vxlan_get_thread(qk_packet_context *)
{
    return 0;
}


// No layer-2 LISP: no flood-MTU cache.
void qk_l2lisp_mtu_update_cache(uint32_t) {}

// No VTEP interface, no RLOC: no transport VLAN, no RLOC VLAN or address.
uint32_t qk_l2lisp_is_transport_vlan(uint32_t)
{
    return 0;
}
uint32_t qk_l2lisp_match_arp(qk_packet_context *)
{
    return 0;
}
uint32_t qk_lisp_get_rloc_vlan(void)
{
    return 0;
}
uint32_t qk_lisp_get_rloc_ip(void)
{
    return 0;
}
void qk_lisp_get_rloc_int_mac(uint8_t *mac)
{
    for (int i = 0; i < 6; i++)
        mac[i] = 0;
}
