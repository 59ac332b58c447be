// The control vmknic and the further VTEP vmknics: the control vmknic's
// record and its address, the control VTEP programmed into the data path
// (operation 1022) and announced to the controller, the seven-slot table of
// further VTEPs completed on every main-loop pass. Main thread only.
#include <arpa/inet.h>

#include <cstdio>

#include "hsw_rcli.h"
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_port_policy_sm.h"
#include "dpa_call.h"
#include "framework/dpa_allplatform.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "qk_mactext.h"

namespace {

constexpr uint16_t QK_OP_SET_VXLAN_VTEP_CONFIG = 1022;
constexpr uint16_t QK_OP_UPDATE_VOVAD_VTEP = 1081;
constexpr uint32_t VTEP_SLOTS = 8;  // slot 0: the control VTEP

#pragma pack(push, 1)
struct qk_vtep_info_t {
    uint32_t ip;  // network byte order
    uint32_t ltl;
    uint16_t infra_vlan;
    uint8_t mac[6];
    uint8_t flags;
    uint8_t pad[3];
};
#pragma pack(pop)
static_assert(sizeof(qk_vtep_info_t) == 20);

struct vtep_slot {
    uint32_t ltl;
    uint32_t ip;  // network byte order
};

qk_qwpa_ctrl_vmk_info ctrl;
int qk_qwpa_ctrl_port_ready;
vtep_slot vtep_info[VTEP_SLOTS];
uint32_t needed_vteps, created_vteps;

const char *ip_text(uint32_t ip_net, char *buf, size_t n)
{
    struct in_addr a;
    a.s_addr = ip_net;
    inet_ntop(AF_INET, &a, buf, (socklen_t)n);
    return buf;
}

bool usable(uint32_t ip_net)
{
    uint32_t h = ntohl(ip_net);
    return h != 0 && (h >> 16) != 0xA9FE;
}

uint32_t host_ip(uint32_t ltl)
{
    uint32_t ip = 0;
    qk_platform_get_vmknic_ip_addr(ltl, &ip);
    return ip;
}

}  // namespace

void qk_qwpa_ctrl_port_reset(void)
{
    memset(&ctrl, 0, sizeof ctrl);
    qk_qwpa_ctrl_port_ready = 0;
    memset(vtep_info, 0, sizeof vtep_info);
    needed_vteps = created_vteps = 0;
}

int qk_qwpa_set_ctrl_port_ipaddr(void)
{
    const char *fn = "qk_qwpa_set_ctrl_port_ipaddr";
    char t[INET_ADDRSTRLEN];
    if (ctrl.ltl == 0) {
        QWPA_LOG(QKDEBUG_DEBUG, "OpFlex Control VTEP isn't attached yet\n");
        return 0;
    }
    uint32_t ip = host_ip(ctrl.ltl);
    if (!usable(ip)) {
        QWPA_LOG(QKDEBUG_DEBUG, "OpFlex Control VTEP (ltl %u) doesn't have a valid IP yet (%s)\n", ctrl.ltl,
                 ip_text(ip, t, sizeof t));
        return 0;
    }
    ctrl.valid_ip = 1;
    // Ready only once the data path took the control VTEP for this address.
    if (ip == ctrl.ip && vtep_info[0].ltl == ctrl.ltl && vtep_info[0].ip == ip) {
        QWPA_LOG(QKDEBUG_DEBUG, "OpFlex Control VTEP (ltl %u) doesn't have a new IP (%s)\n", ctrl.ltl,
                 ip_text(ip, t, sizeof t));
        return 1;
    }
    if (ip != ctrl.ip)
        QWPA_LOG(QKDEBUG_DEBUG, "OpFlex Control VTEP (ltl %u) has a new IP (%s)\n", ctrl.ltl, ip_text(ip, t, sizeof t));
    qk_attach_info *info = qk_port_get_attach_by_ltl(ctrl.ltl);
    if (!info) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to get attach info for ltl %u\n", fn, ctrl.ltl);
        return 0;
    }
    if (ip != ctrl.ip) {
        ctrl.ip = ip;
        info->vtep_ip = ip;
        qk_opflex_add_tunnel_ep(info);
    }
    qk_vtep_info_t rec = {};
    rec.ip = ip;
    rec.ltl = ctrl.ltl;
    rec.infra_vlan = ctrl.vnid;
    uint32_t rc = qk_dpa_call_indirect_simple(QK_OP_SET_VXLAN_VTEP_CONFIG, 0, QK_DPA_FLAG_IN, &rec, sizeof rec);
    if (rc != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to program VTEP config for ltl %u; retval: %d\n", fn, ctrl.ltl, (int)rc);
        return 0;
    }
    vtep_info[0] = {ctrl.ltl, ip};
    return 1;
}

int qk_qwpa_ctrl_port_set_params(uint32_t ltl, const qk_attach_data_t *data)
{
    const char *fn = "qk_qwpa_ctrl_port_set_params";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Entering\n", fn);
    if (!data) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null args\n", fn);
        return 0;
    }
    qk_qwpa_ctrl_port_ready = 1;
    if (ctrl.ltl != ltl) {
        ctrl.ip = 0;
        ctrl.valid_ip = 0;
    }
    ctrl.ltl = ltl;
    memcpy(ctrl.mac, data->mac, sizeof ctrl.mac);
    qk_profile_cfg *p = data->profile_alias ? qk_find_prof_by_alias(data->profile_alias) : nullptr;
    if (!p) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: vmknic %d attached profile not found, opflex init would fail\n", fn, (int)ltl);
        return 0;
    }
    ctrl.encap = p->cfg.epp_encap_type;
    ctrl.vnid = (uint16_t)(p->cfg.epp_encap_val & 0xffff);
    return qk_qwpa_set_ctrl_port_ipaddr();
}

void qk_qwpa_clear_ctrl_port_params(void)
{
    char t[INET_ADDRSTRLEN];
    qk_qwpa_ctrl_port_ready = 0;
    uint32_t ltl = ctrl.ltl, ip = ctrl.ip;
    memset(&ctrl, 0, sizeof ctrl);
    qk_vtep_info_t rec = {};
    uint32_t rc = qk_dpa_call_indirect_simple(QK_OP_SET_VXLAN_VTEP_CONFIG, 0, QK_DPA_FLAG_IN, &rec, sizeof rec);
    if (rc == 0)
        QWPA_LOG(QKDEBUG_DEBUG, "OpFlex Control VTEP (ltl %u, IP %s) is removed\n", ltl, ip_text(ip, t, sizeof t));
    else
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to program VTEP config for ltl %u; retval: %d\n",
                 "qk_qwpa_clear_ctrl_port_params", ltl, (int)rc);
}

int qk_qwpa_is_ctrl_port_ready(void)
{
    return qk_qwpa_ctrl_port_ready && qk_qwpa_set_ctrl_port_ipaddr() == 1;
}

int qk_qwpa_set_ctrl_port_ready(void)
{
    qk_qwpa_ctrl_port_ready = 1;
    return 1;
}

void qk_qwpa_get_ctrl_vmk_info(qk_qwpa_ctrl_vmk_info *out)
{
    if (out)
        *out = ctrl;
}

int qk_qwpa_is_ctrl_vmk_pg(qk_profile_cfg *p)
{
    return p && (p->flags & QK_PROF_FLAG_CTRL_VMK) ? 1 : 0;
}

void opflex_vtep_setup(uint32_t ltl, int add)
{
    // The LTL's own slot first, so one LTL never takes two slots.
    vtep_slot *hit = nullptr, *free_slot = nullptr;
    for (uint32_t i = 1; i < VTEP_SLOTS; i++) {
        if (ltl && vtep_info[i].ltl == ltl && !hit)
            hit = &vtep_info[i];
        if (!vtep_info[i].ltl && !free_slot)
            free_slot = &vtep_info[i];
    }
    if (add) {
        if (hit)
            QWPA_LOG(QKDEBUG_ERROR, "Attach for existing vtep ltl/ip %d/0x%x\n", (int)ltl, hit->ip);
        else if (free_slot) {
            *free_slot = {ltl, 0};
            needed_vteps++;
        }
        return;
    }
    if (!hit)
        return;
    qk_attach_info *info = qk_port_get_attach_by_ltl(ltl);
    if (!info) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to get attach info for ltl %u\n", "opflex_vtep_setup", ltl);
        return;
    }
    qk_opflex_remove_ep(info);
    uint32_t zero = 0;
    qk_dpa_call_indirect_simple(QK_OP_UPDATE_VOVAD_VTEP, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &zero, sizeof zero);
    info->vtep_ip = 0;
    if (needed_vteps)
        needed_vteps--;
    if (hit->ip && created_vteps)
        created_vteps--;
    *hit = {0, 0};
}

void qk_qwpa_validate_ctrl_port(void)
{
    if (!ctrl.valid_ip || vtep_info[0].ltl != ctrl.ltl || !ctrl.ltl)
        qk_qwpa_is_ctrl_port_ready();
    if (needed_vteps == created_vteps)
        return;
    QWPA_LOG(QKDEBUG_DEBUG, "Attach of all VTEPS not yet complete\n");
    for (uint32_t i = 1; i < VTEP_SLOTS; i++) {
        vtep_slot &s = vtep_info[i];
        if (!s.ltl || s.ip)
            continue;
        uint32_t ip = host_ip(s.ltl);
        if (!usable(ip))
            continue;
        qk_attach_info *info = qk_port_get_attach_by_ltl(s.ltl);
        if (!info) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to get attach info for ltl %u\n", "qk_qwpa_validate_ctrl_port", s.ltl);
            continue;
        }
        info->vtep_ip = ip;
        if (qk_opflex_add_tunnel_ep(info) == 0) {
            s.ip = ip;
            uint32_t a = ip;
            qk_dpa_call_indirect_simple(QK_OP_UPDATE_VOVAD_VTEP, s.ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &a, sizeof a);
            created_vteps++;
        } else {
            info->vtep_ip = 0;
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to create VTEP; ltl: %u\n", "qk_qwpa_validate_ctrl_port", s.ltl);
        }
    }
}

int qk_dump_qwpa_ctrl_port_info(void)
{
    char t[INET_ADDRSTRLEN];
    hsw_rcli_printf("\n Opflex ctrl port info:\n");
    hsw_rcli_printf("\t ltl  : %d\n", (int)ctrl.ltl);
    hsw_rcli_printf("\t valid ip : %s\n", ctrl.valid_ip ? "Yes" : "No");
    hsw_rcli_printf("\t mac  : %s\n", qk_mac_str(ctrl.mac).s);
    hsw_rcli_printf("\t ip   : %s\n", ip_text(ctrl.ip, t, sizeof t));
    hsw_rcli_printf("\t encap: %d\n", ctrl.encap);
    hsw_rcli_printf("\t vnid : %d\n", ctrl.vnid);
    return 0;
}
