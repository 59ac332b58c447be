// The calls the data path forwards to the control tunnel module through the
// hooks it registers. Each answers all ones while the tunnel module has not
// registered. The only place their functions are declared.
#pragma once
#include <cstdint>

#include <hsw/qk_stun.h>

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

// The tunnel mode (3: layer 3, which also writes the L3 control LTL).
uint32_t switch_cmd_get_stun_mode(uint32_t *l3_ctrl_ltl);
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
uint32_t qssnet_stun_remove_secondary_cpm(uint32_t value);

// The transmit functions of the tunnel's LTLs 9-15: the frames go to the
// tunnel's port LTL - 9, which copies them. A refusal (no hooks, the
// tunnel stopped) releases them: -1, or the number released.
int qssnet_stun_transmit_packet(uint32_t ltl, void *device, vmk_PktHandle *pkt);
uint32_t qssnet_stun_transmit_packet_list(uint32_t ltl, void *device, vmk_PktList list);
