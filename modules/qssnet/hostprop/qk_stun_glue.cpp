// The control tunnel module's hooks as the data path keeps them, and the
// calls of the data path that go through them (qk_stun_glue.h). A slot that
// is not registered answers all ones.
#include "hostprop/qk_stun_glue.h"

#include <cstring>

#include <hsw/qk_stun.h>

#include "hostprop/qk_hostprop.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_STUN_GLUE_LOG(level, ...) QK_LOG(qk_debug_print_qkcard, (level), __VA_ARGS__)

// The registered table; read by the data path's contexts, written by the
// tunnel module's start and stop.
qk_stun_hooks stun_hooks;
uint32_t stun_hooks_registered;

namespace {

// The packet-security show and set handlers.
qk_stun_isec_fn stun_funcs[2];

}  // namespace

void switch_cmd_stun_register_hooks(const qk_stun_hooks *hooks)
{
    if (!hooks) {
        QK_STUN_GLUE_LOG(QKDEBUG_ERROR, "%s : ERROR : Attempt to register NULL STUN hooks", __func__);
        return;
    }
    if (__atomic_load_n(&stun_hooks_registered, __ATOMIC_ACQUIRE)) {
        QK_STUN_GLUE_LOG(QKDEBUG_ERROR, "%s : ERROR : STUN hooks already registered", __func__);
        return;
    }
    memcpy(&stun_hooks, hooks, sizeof stun_hooks);
    __atomic_store_n(&stun_hooks_registered, 1u, __ATOMIC_RELEASE);
}

void switch_cmd_stun_clear_registered_hooks(void)
{
    __atomic_store_n(&stun_hooks_registered, 0u, __ATOMIC_RELEASE);
    memset(&stun_hooks, 0, sizeof stun_hooks);
}

void qk_stun_register(qk_stun_isec_fn const handlers[2])
{
    stun_funcs[0] = handlers[0];
    stun_funcs[1] = handlers[1];
}

uint32_t switch_cmd_get_l3sec_enable(void)
{
    auto f = qk_stun_slot(&qk_stun_hooks::get_enable_l3sec);
    return f ? f() : 0xFFFFFFFFu;
}

uint32_t l3sec_send_key_push_on_hb(uint32_t heartbeat)
{
    QK_STUN_GLUE_LOG(QKDEBUG_DEBUG, "%s: invoked", __func__);
    auto f = qk_stun_slot(&qk_stun_hooks::send_key_push);
    return f ? f(heartbeat) : 0xFFFFFFFFu;
}

uint32_t switch_cmd_stun_set_cp_aipc_mac(const uint8_t *mac)
{
    auto f = qk_stun_slot(&qk_stun_hooks::set_cp_aipc_mac_addr);
    return f ? f(mac) : 0xFFFFFFFFu;
}

uint32_t switch_cmd_stun_set_cp_aipc_mac_secondary(const uint8_t *mac)
{
    auto f = qk_stun_slot(&qk_stun_hooks::set_cp_aipc_mac_addr_secondary);
    return f ? f(mac) : 0xFFFFFFFFu;
}

uint32_t qssnet_stun_set_domain_id(uint32_t domain)
{
    auto f = qk_stun_slot(&qk_stun_hooks::set_domain_id);
    return f ? f(domain) : 0xFFFFFFFFu;
}

uint32_t qssnet_stun_switch_cpm(uint32_t)
{
    auto f = qk_stun_slot(&qk_stun_hooks::switch_cpm);
    return f ? f() : 0xFFFFFFFFu;
}

uint32_t qssnet_stun_remove_secondary_cpm(uint32_t)
{
    auto f = qk_stun_slot(&qk_stun_hooks::remove_secondary_cpm);
    return f ? f() : 0xFFFFFFFFu;
}

int qssnet_stun_set_l3control_if(const char *ifname)
{
    auto f = qk_stun_slot(&qk_stun_hooks::set_l3control_if);
    if (!f)
        return -1;
    f(ifname);
    return 0;
}

int qssnet_stun_transmit_packet(uint32_t ltl, void *, vmk_PktHandle *pkt)
{
    auto f = qk_stun_slot(&qk_stun_hooks::callback_pkt);
    uint32_t rc = f ? f(ltl - QK_STUN_FIRST_LTL, pkt) : 0xFFFFFFFFu;
    if (rc == 0)
        return 0;
    // All ones: the tunnel has released the frame already.
    if (!f || rc == QK_STUN_STOPPED)
        vmk_PktRelease(pkt);
    return -1;
}

uint32_t qssnet_stun_transmit_packet_list(uint32_t ltl, void *, vmk_PktList list)
{
    auto f = qk_stun_slot(&qk_stun_hooks::callback);
    uint32_t rc = f ? f(ltl - QK_STUN_FIRST_LTL, list) : 0xFFFFFFFFu;
    if (rc == 0)
        return 0;
    uint32_t n = vmk_PktListGetCount(list);
    vmk_PktListReleaseAllPkts(list);
    return n;
}
