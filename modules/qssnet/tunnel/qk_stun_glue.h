// The calls the data path forwards to the control tunnel module through the
// hooks it registers. Each answers all ones while the tunnel module has not
// registered. The only place their functions are declared.
#pragma once
#include <cstdint>

#include <hsw/qk_stun.h>

struct qk_packet_context;

// The hooks the tunnel module registered; a slot reads as null while none
// are registered.
extern qk_stun_hooks stun_hooks;
extern uint32_t stun_hooks_registered;
template <typename F>
F qk_stun_slot(F qk_stun_hooks::*member)
{
    if (!__atomic_load_n(&stun_hooks_registered, __ATOMIC_ACQUIRE))
        return nullptr;
    return __atomic_load_n(&(stun_hooks.*member), __ATOMIC_ACQUIRE);
}

uint32_t switch_cmd_get_l3sec_enable(void);
// Lets the tunnel module push its key on a heartbeat report (0 or 1).
uint32_t l3sec_send_key_push_on_hb(uint32_t heartbeat);
// The primary and the secondary supervisor control MAC.
uint32_t switch_cmd_stun_set_cp_aipc_mac(const uint8_t *mac);
uint32_t switch_cmd_stun_set_cp_aipc_mac_secondary(const uint8_t *mac);
uint32_t qssnet_stun_set_domain_id(uint32_t domain);
uint32_t qssnet_stun_set_rate(uint32_t rate);
uint32_t qssnet_stun_get_rate(void);
uint32_t qssnet_stun_switch_cpm(uint32_t value);
// Hands the L3-control interface name (null: none) to the control tunnel
// module: the module's answer, -1 when it has not registered.
int qssnet_stun_set_l3control_if(const char *ifname);

// The in-band MACs (slots 3 and 6; operation 416's entries 0 and 1).
uint32_t switch_cmd_stun_set_cp_inb_mac(const uint8_t *mac);
uint32_t switch_cmd_stun_set_cp_inb_mac_secondary(const uint8_t *mac);
// The "enable_l3sec" line: -1 for no text, else 0.
int switch_cmd_enable_l3sec(char *args);
// Operations 988 and 989 (the tunnel fills the record), 269 and 270 (the
// tunnel's security handlers): 0, or -1 while the tunnel is absent (269,
// 270).
uint32_t qk_get_l3sec_hswdebug_info(uint32_t key, void *record);
uint32_t qk_get_l3sec_hswcmd_info(uint32_t key, void *record);
uint32_t qk_isec_show(uint32_t key, uint32_t *out);
uint32_t qk_isec_set(uint32_t key, uint32_t *in);
// Rows 269, 270, 988 and 989 of the operation table (switch data start).
uint32_t qk_stun_op_rows_register(void);
void qk_stun_op_rows_unregister(void);

// The supervisor-traffic policer: lists for LTL 15 from the supervisors'
// L3 control addresses take a token per packet from "Stun bucket" (rate
// tokens a second); other lists for LTL 15 are dropped.
extern uint32_t stun_allowed_rate;
// The supervisors' L3 control addresses (host byte order), set by the
// switch text.
extern uint32_t qk_stun_l3control_ip;
extern uint32_t qk_stun_l3control_ip_secondary;
// Start (the rate becomes 1000 when unset; a started policer takes the new
// rate and keeps its counts) and stop of the policer: 0.
uint32_t qk_stun_policer_init(void);
void qk_stun_policer_stop(void);
// True when the list may pass (charged), false when it is to be dropped.
bool qk_stun_police_list(uint32_t ltl, vmk_PktList list);
// Sets a bucket's committed and peak depths and refills to the rate.
void qk_stun_init_bucket(void *bucket, uint32_t rate);

// The transmit functions of the tunnel's LTLs 9-15: the frames go to the
// tunnel's port LTL - 9, which copies them. A refusal (no hooks, the
// tunnel stopped) releases them: -1, or the number released.
int qssnet_stun_transmit_packet(uint32_t ltl, void *device, vmk_PktHandle *pkt);
uint32_t qssnet_stun_transmit_packet_list(uint32_t ltl, void *device, vmk_PktList list, qk_packet_context *ctx);
