// The control tunnel module's hooks as the data path keeps them, and the
// calls of the data path that go through them (qk_stun_glue.h). A slot that
// is not registered answers all ones.
#include "tunnel/qk_stun_glue.h"

#include <cstring>
#include <iterator>

#include <hsw/qk_stun.h>

#include "agent/qk_dpa_ops.h"
#include "tunnel/qk_tunnel_log.h"

// The registered table; read by the data path's contexts, written by the
// tunnel module's start and stop.
qk_stun_hooks stun_hooks;
uint32_t stun_hooks_registered;

namespace {

// The packet-security show and set handlers.
qk_stun_isec_fn stun_funcs[2];

}  // namespace

int switch_cmd_stun_register_hooks(const qk_stun_hooks *hooks)
{
    QK_STUN_GLUE_LOG(QKDEBUG_INFO, "%s : STUN registering switch data hook", __func__);
    if (!hooks) {
        QK_STUN_GLUE_LOG(QKDEBUG_INFO, "%s : ERROR : Attempt to register NULL STUN hooks", __func__);
        return -1;
    }
    if (__atomic_load_n(&stun_hooks_registered, __ATOMIC_ACQUIRE)) {
        QK_STUN_GLUE_LOG(QKDEBUG_INFO, "%s : ERROR : STUN hooks already registered", __func__);
        return -1;
    }
    memcpy(&stun_hooks, hooks, sizeof stun_hooks);
    __atomic_store_n(&stun_hooks_registered, 1u, __ATOMIC_RELEASE);
    // The tunnel module reads no answer: -1 whatever happened.
    return -1;
}

void switch_cmd_stun_clear_registered_hooks(void)
{
    __atomic_store_n(&stun_hooks_registered, 0u, __ATOMIC_RELEASE);
    memset(&stun_hooks, 0, sizeof stun_hooks);
    __atomic_store_n(&stun_funcs[0], (qk_stun_isec_fn) nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&stun_funcs[1], (qk_stun_isec_fn) nullptr, __ATOMIC_RELEASE);
}

void qk_stun_register(qk_stun_isec_fn const handlers[2])
{
    __atomic_store_n(&stun_funcs[0], handlers ? handlers[0] : nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&stun_funcs[1], handlers ? handlers[1] : nullptr, __ATOMIC_RELEASE);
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
    QK_STUN_GLUE_LOG(QKDEBUG_INFO, "%s : QVS STUN Domain ID command (%d)", __func__, (int)domain);
    auto f = qk_stun_slot(&qk_stun_hooks::set_domain_id);
    if (!f)
        return 0xFFFFFFFFu;
    QK_STUN_GLUE_LOG(QKDEBUG_DEBUG, "%s : Invoking STUN hook, domain ID (%d)", __func__, (int)domain);
    return f(domain);
}

uint32_t qssnet_stun_switch_cpm(uint32_t value)
{
    QK_STUN_GLUE_LOG(QKDEBUG_INFO, "%s : QVS STUN switching CPMs", __func__);
    auto f = qk_stun_slot(&qk_stun_hooks::switch_cpm);
    if (!f)
        return 0xFFFFFFFFu;
    QK_STUN_GLUE_LOG(QKDEBUG_DEBUG, "%s : Invoking STUN hook, switch CPM (%d)", __func__, (int)value);
    return f();
}

// The tunnel's slot answers nothing: 0 once it is told, -1 without it.
int qssnet_stun_set_l3control_if(const char *ifname)
{
    QK_STUN_GLUE_LOG(QKDEBUG_INFO, "QVS STUN l3control IP address command (%s)", ifname ? ifname : "NULL");
    auto f = qk_stun_slot(&qk_stun_hooks::set_l3control_if);
    if (!f)
        return -1;
    f(ifname);
    return 0;
}

int qssnet_stun_transmit_packet(uint32_t ltl, void *, vmk_PktHandle *pkt)
{
    QK_STUN_GLUE_LOG(QKDEBUG_DEBUG, "QVS STUN transmit packet for ltl (%d)", (int)ltl);
    auto f = qk_stun_slot(&qk_stun_hooks::callback_pkt);
    if (!f) {
        vmk_PktRelease(pkt);
        return 0;
    }
    uint32_t rc = f(ltl - QK_STUN_FIRST_LTL, pkt);
    if (rc == 0)
        return 0;
    // All ones: the tunnel has released the frame already.
    if (rc == QK_STUN_STOPPED)
        vmk_PktRelease(pkt);
    return -1;
}

uint32_t qssnet_stun_transmit_packet_list(uint32_t ltl, void *, vmk_PktList list, qk_packet_context *)
{
    if (!qk_stun_police_list(ltl, list)) {
        uint32_t n = vmk_PktListGetCount(list);
        vmk_PktListReleaseAllPkts(list);
        return n;
    }
    QK_STUN_GLUE_LOG(QKDEBUG_DEBUG, "QVS STUN transmit packet list for ltl (%d)", (int)ltl);
    auto f = qk_stun_slot(&qk_stun_hooks::callback);
    uint32_t rc = f ? f(ltl - QK_STUN_FIRST_LTL, list) : 0xFFFFFFFFu;
    if (rc == 0)
        return 0;
    uint32_t n = vmk_PktListGetCount(list);
    vmk_PktListReleaseAllPkts(list);
    return n;
}

uint32_t switch_cmd_stun_set_cp_inb_mac(const uint8_t *mac)
{
    auto f = qk_stun_slot(&qk_stun_hooks::set_cp_inb_mac_addr);
    return f ? f(mac) : 0xFFFFFFFFu;
}

uint32_t switch_cmd_stun_set_cp_inb_mac_secondary(const uint8_t *mac)
{
    auto f = qk_stun_slot(&qk_stun_hooks::set_cp_inb_mac_addr_secondary);
    return f ? f(mac) : 0xFFFFFFFFu;
}

int switch_cmd_enable_l3sec(char *args)
{
    if (!args)
        return -1;
    if (auto f = qk_stun_slot(&qk_stun_hooks::set_enable_l3sec))
        f(args);
    return 0;
}

uint32_t qk_get_l3sec_hswdebug_info(uint32_t, void *record)
{
    QK_STUNDBG_LOG(QKDEBUG_DEBUG, "%s: invoked", __func__);
    if (auto f = qk_stun_slot(&qk_stun_hooks::get_l3sec_hswdebug_info))
        f(record);
    return 0;
}

uint32_t qk_get_l3sec_hswcmd_info(uint32_t, void *record)
{
    if (auto f = qk_stun_slot(&qk_stun_hooks::get_l3sec_hswcmd_info)) {
        f(record);
        QK_STUNDBG_LOG(QKDEBUG_DEBUG, "%s: l3sec_state=%d", __func__, record ? *static_cast<uint8_t *>(record) : 0);
    }
    return 0;
}

uint32_t qk_isec_show(uint32_t key, uint32_t *out)
{
    qk_stun_isec_fn show = __atomic_load_n(&stun_funcs[0], __ATOMIC_ACQUIRE);
    if (!show) {
        QK_STUNDBG_LOG(QKDEBUG_LOG, "STUNDBG_INTERNAL_ERR %s: Stun hasn't registered yet.", __func__);
        return 0xFFFFFFFFu;
    }
    uint32_t value = 2;
    show(key, &value);
    if (out)
        *out = value;
    QK_STUNDBG_LOG(QKDEBUG_DEBUG, "%s: isec_enable %d", __func__, (int)value);
    return 0;
}

uint32_t qk_isec_set(uint32_t key, uint32_t *in)
{
    qk_stun_isec_fn set = __atomic_load_n(&stun_funcs[1], __ATOMIC_ACQUIRE);
    if (!set) {
        QK_STUNDBG_LOG(QKDEBUG_LOG, "STUNDBG_INTERNAL_ERR %s: Stun hasn't registered yet.", __func__);
        return 0xFFFFFFFFu;
    }
    uint32_t value = in ? *in : 0;
    set(key, &value);
    QK_STUNDBG_LOG(QKDEBUG_DEBUG, "%s: isec_enable set to %d", __func__, (int)value);
    return 0;
}

namespace {

uint32_t op_isec_show(uint32_t key, void *buf)
{
    return qk_isec_show(key, static_cast<uint32_t *>(buf));
}

uint32_t op_isec_set(uint32_t key, void *buf)
{
    return qk_isec_set(key, static_cast<uint32_t *>(buf));
}

const qk_dpa_op_impl qk_stun_rows[] = {
    {269, "qk_isec_show", nullptr, op_isec_show, nullptr, nullptr, 4, 0},
    {270, "qk_isec_set", nullptr, op_isec_set, nullptr, nullptr, 4, 0},
    {988, "qk_get_l3sec_hswdebug_info", nullptr, qk_get_l3sec_hswdebug_info, nullptr, nullptr, 85, 0},
    {989, "qk_get_l3sec_hswcmd_info", nullptr, qk_get_l3sec_hswcmd_info, nullptr, nullptr, 8, 0},
};

}  // namespace

uint32_t qk_stun_op_rows_register(void)
{
    return qk_dpa_op_register(qk_stun_rows, (uint32_t)std::size(qk_stun_rows)) == 0 ? 0 : 1;
}

void qk_stun_op_rows_unregister(void)
{
    qk_dpa_op_unregister(qk_stun_rows, (uint32_t)std::size(qk_stun_rows));
}
