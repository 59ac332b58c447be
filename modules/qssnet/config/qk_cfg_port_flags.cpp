// Copy and apply functions of the per-port feature switches: capability,
// unknown-unicast flood blocking, automatic MAC learning, loop-detection
// exemptions, organisation, the security-group tag and the three tagging
// flags, and BPDU handling. The security-tag attributes take the interface
// override first; the capability reads the profile only.
#include <cstring>

#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_attr.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_port_config.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "security/qk_security.h"
#include "service/qk_service.h"

namespace {

constexpr uint32_t QK_ATTR_CAPABILITY = 13, QK_ATTR_UUFB = 36, QK_ATTR_AUTO_MAC_LEARN = 37,
                   QK_ATTR_DIS_LOOP = 38, QK_PORT_ORG_CFG = 42, QK_PORT_ZTG_SGT_CFG = 50,
                   QK_PORT_ZTG_ENABLE_CFG = 51, QK_PORT_ZTG_ENFORCE_CFG = 52, QK_PORT_ZTG_PROPAGATE_CFG = 53,
                   QK_ATTR_BPDU = 54;
constexpr uint32_t QK_BPDU_ENABLE = 0x1, QK_BPDU_DISABLE = 0x2;

// One of the three security-tagging flags.
struct qk_ztg_flag {
    uint32_t id;
    uint8_t qk_intf_cfg_vals_t::*field;
    size_t rec;
    uint32_t (*set)(uint32_t ltl, uint8_t value);
    const char *copy_trace;
    const char *prof_trace;
    const char *intf_trace;
};

const qk_ztg_flag qk_ztg_enable = {QK_PORT_ZTG_ENABLE_CFG,
                                   &qk_intf_cfg_vals_t::ztg_enable,
                                   offsetof(qk_cfg_for_dp_t, ztg_enable),
                                   qk_ztg_set_port_enable,
                                   "%s: for ztg enable %d, conf change %d\n",
                                   "%s: prof->config_present[QK_PORT_ZTG_ENABLE_CFG] %d\n",
                                   "%s: intf->config_present[QK_PORT_ZTG_ENABLE_CFG] %d\n"};
const qk_ztg_flag qk_ztg_enforce = {QK_PORT_ZTG_ENFORCE_CFG,
                                    &qk_intf_cfg_vals_t::ztg_enforce,
                                    offsetof(qk_cfg_for_dp_t, ztg_enforce),
                                    qk_ztg_set_port_enforcement,
                                    "%s: for ztg enforce %d, conf change %d\n",
                                    "%s: prof->config_present[QK_PORT_ZTG_ENFORCE_CFG] %d\n",
                                    "%s: intf->config_present[QK_PORT_ZTG_ENFORCE_CFG] %d\n"};
const qk_ztg_flag qk_ztg_propagate = {QK_PORT_ZTG_PROPAGATE_CFG,
                                      &qk_intf_cfg_vals_t::ztg_propagate,
                                      offsetof(qk_cfg_for_dp_t, ztg_propagate),
                                      qk_ztg_set_port_propagate,
                                      "%s: for ztg propagate %d, conf change %d\n",
                                      "%s: prof->config_present[QK_PORT_ZTG_PROPAGATE_CFG] %d\n",
                                      "%s: intf->config_present[QK_PORT_ZTG_PROPAGATE_CFG] %d\n"};

const uint8_t *qk_rec(const qk_cfg_for_dp_t *cfg)
{
    return reinterpret_cast<const uint8_t *>(cfg);
}

int32_t qk_ztg_copy(const qk_ztg_flag &f, qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg, const char *function)
{
    if (!qk_cfg_copy_ok(vals, cfg, function))
        return -1;
    const uint8_t value = qk_rec(cfg)[f.rec];
    QK_CFG_DBG(f.copy_trace, function, value, cfg->config_change[f.id]);
    vals->*f.field = qk_cfg_deleted(cfg, f.id) ? 0 : value;
    return 0;
}

// The interface override first, then the profile: the agent's port attach
// resolves the tags so, and a downloaded change must leave the port as an
// attach would (else an override took effect only at the port's next up).
const qk_intf_cfg_t *qk_ztg_pick(const qk_intf_cfg_t *prof, const qk_intf_cfg_t *intf, uint32_t id,
                                 const char *function, const char *prof_trace, const char *intf_trace)
{
    if (qk_cfg_sets(intf, id)) {
        QK_CFG_DBG(intf_trace, function, intf->present[id]);
        return intf;
    }
    if (qk_cfg_sets(prof, id)) {
        QK_CFG_DBG(prof_trace, function, prof->present[id]);
        return prof;
    }
    return nullptr;
}

int32_t qk_ztg_apply(const qk_ztg_flag &f, qk_port_entry_t *port, const qk_intf_cfg_t *prof,
                     const qk_intf_cfg_t *intf, const char *function)
{
    if (!qk_cfg_apply_ok(port, prof, intf, function))
        return -1;
    QK_CFG_DBG("%s: ltl %d\n", function, port->ltl);
    const qk_intf_cfg_t *src = qk_ztg_pick(prof, intf, f.id, function, f.prof_trace, f.intf_trace);
    return (int32_t)f.set(port->ltl, src ? src->vals.*f.field : 0);
}

// A byte-valued port-table switch: interface, profile, else 0.
int32_t qk_port_switch_apply(uint32_t id, uint8_t qk_intf_cfg_vals_t::*field,
                             uint32_t (*set)(uint32_t ltl, uint32_t *value), qk_port_entry_t *port,
                             const qk_intf_cfg_t *prof, const qk_intf_cfg_t *intf, const char *function)
{
    if (!qk_cfg_apply_ok(port, prof, intf, function))
        return -1;
    QK_CFG_DBG("%s: ltl %d\n", function, port->ltl);
    const qk_intf_cfg_t *src = qk_cfg_pick(prof, intf, id);
    uint32_t value = src ? src->vals.*field : 0;
    return (int32_t)set(port->ltl, &value);
}

int32_t qk_byte_copy(uint32_t id, uint8_t qk_intf_cfg_vals_t::*field, uint8_t value, qk_intf_cfg_vals_t *vals,
                     const qk_cfg_for_dp_t *cfg)
{
    vals->*field = qk_cfg_deleted(cfg, id) ? 0 : value;
    return 0;
}

}  // namespace

int32_t qk_dp_copy_capability(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: Capability (0x%4x)\n", __func__, cfg->capability[0]);
    if (qk_cfg_deleted(cfg, QK_ATTR_CAPABILITY))
        memset(vals->capability, 0, sizeof vals->capability);
    else
        memcpy(vals->capability, cfg->capability, sizeof vals->capability);
    return 0;
}

int32_t qk_dp_copy_uufb(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    return qk_byte_copy(QK_ATTR_UUFB, &qk_intf_cfg_vals_t::uufb, cfg->uufb, vals, cfg);
}

int32_t qk_dp_copy_auto_mac_learn(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    return qk_byte_copy(QK_ATTR_AUTO_MAC_LEARN, &qk_intf_cfg_vals_t::auto_mac_learn, cfg->auto_mac_learn, vals, cfg);
}

int32_t qk_dp_copy_disable_loop_detect(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    if (qk_cfg_deleted(cfg, QK_ATTR_DIS_LOOP))
        memset(vals->dis_loop_cfg, 0, sizeof vals->dis_loop_cfg);
    else
        memcpy(vals->dis_loop_cfg, cfg->dis_loop_cfg, sizeof vals->dis_loop_cfg);
    return 0;
}

int32_t qk_dp_copy_org(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: org_enabled %d\n", __func__, cfg->org_enabled);
    return qk_byte_copy(QK_PORT_ORG_CFG, &qk_intf_cfg_vals_t::org_enabled, cfg->org_enabled, vals, cfg);
}

int32_t qk_dp_ztg_sxp_copy_sgt_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    const uint32_t sgt = cfg->sgt;
    const uint8_t trust = cfg->sgt_trust;
    QK_CFG_DBG("%s: for ztg sgt %d, trust: %d conf change %d\n", __func__, sgt, trust,
               cfg->config_change[QK_PORT_ZTG_SGT_CFG]);
    const bool del = qk_cfg_deleted(cfg, QK_PORT_ZTG_SGT_CFG);
    vals->sgt = del ? 0 : sgt;
    vals->sgt_trust = del ? 0 : trust;
    return 0;
}

int32_t qk_dp_ztg_copy_enable_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_ztg_copy(qk_ztg_enable, vals, cfg, __func__);
}

int32_t qk_dp_ztg_copy_enforce_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_ztg_copy(qk_ztg_enforce, vals, cfg, __func__);
}

int32_t qk_dp_ztg_copy_propagate_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_ztg_copy(qk_ztg_propagate, vals, cfg, __func__);
}

int32_t qk_dp_copy_bpdu_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    vals->bpdu_config &= ~(QK_BPDU_ENABLE | QK_BPDU_DISABLE);
    if (qk_cfg_deleted(cfg, QK_ATTR_BPDU)) {
        QK_CFG_DBG("%s:del operation for bpdu config in dp\n", __func__);
    } else if (qk_rec(cfg)[offsetof(qk_cfg_for_dp_t, bpdu_config)] & 0x1) {
        QK_CFG_DBG("%s:enable operation for bpdu config in dp\n", __func__);
        vals->bpdu_config |= QK_BPDU_ENABLE;
    } else {
        QK_CFG_DBG("%s:disable operation for bpdu config in dp\n", __func__);
        vals->bpdu_config |= QK_BPDU_DISABLE;
    }
    return 0;
}

int32_t qk_dp_apply_uufb(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_port_switch_apply(QK_ATTR_UUFB, &qk_intf_cfg_vals_t::uufb, qk_set_port_uufb_override, port, prof,
                                intf, __func__);
}

int32_t qk_dp_apply_auto_mac_learn(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_port_switch_apply(QK_ATTR_AUTO_MAC_LEARN, &qk_intf_cfg_vals_t::auto_mac_learn,
                                qk_set_port_automac_learning_disable, port, prof, intf, __func__);
}

int32_t qk_dp_apply_disable_loop_detect(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    QK_CFG_DBG("%s: ltl %d\n", __func__, port->ltl);
    uint8_t value[QK_DIS_LOOP_CFG_SIZE] = {};
    if (const qk_intf_cfg_t *src = qk_cfg_pick(prof, intf, QK_ATTR_DIS_LOOP))
        memcpy(value, src->vals.dis_loop_cfg, sizeof value);
    return (int32_t)qk_set_port_dis_loop_cfg(port->ltl, value);
}

int32_t qk_dp_ztg_apply_enable_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_ztg_apply(qk_ztg_enable, port, prof, intf, __func__);
}

int32_t qk_dp_ztg_apply_enforce_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_ztg_apply(qk_ztg_enforce, port, prof, intf, __func__);
}

int32_t qk_dp_ztg_apply_propagate_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_ztg_apply(qk_ztg_propagate, port, prof, intf, __func__);
}

int32_t qk_dp_ztg_sxp_apply_sgt_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    uint8_t *req = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, QK_ZTG_SGT_REQ_SIZE));
    if (!req) {
        QK_CFG_ERR("%s: Failure in alloc from dp heap\n", __func__);
        QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_LOG, "PORTTABLE_NO_MEM %s: error in alloc from datapath heap\n",
               __func__);
        return 1;
    }
    memset(req, 0, QK_ZTG_SGT_REQ_SIZE);
    uint32_t sgt = 0;
    uint8_t trust = 0;
    if (const qk_intf_cfg_t *src =
            qk_ztg_pick(prof, intf, QK_PORT_ZTG_SGT_CFG, __func__, "%s: prof->config_present[QK_PORT_ZTG_SGT_CFG] %d\n",
                        "%s: intf->config_present[QK_PORT_ZTG_SGT_CFG] %d\n")) {
        sgt = src->vals.sgt;
        trust = src->vals.sgt_trust;
    }
    const uint16_t tag = (uint16_t)sgt;
    const uint32_t action = sgt == 0 ? 1 : 0, count = 1, ltl = port->ltl;
    memcpy(req + 6, &tag, 2);
    req[8] = trust;
    memcpy(req + 11, &action, 4);
    memcpy(req + 19, &count, 4);
    memcpy(req + 23, &ltl, 4);
    uint32_t out = QK_ZTG_SGT_REQ_SIZE;
    uint32_t rc = qk_ztg_sxp_set_sgt(0, req, &out);
    qk_heap_free(qk_datapath_heap, req);
    return (int32_t)rc;
}

int32_t qk_dp_apply_org(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    const uint32_t ltl = port->ltl;
    if (ltl == 0) {
        QK_CFG_DBG("VNS_PORT_ORG_CFG: no ltl %d valid %d\n", ltl, port->valid);
        return 0;
    }
    uint32_t org = 0;
    if (qk_cfg_sets(intf, QK_PORT_ORG_CFG)) {
        QK_CFG_DBG("ORG_CFG: intf override exists for veth_if_index %x ltl %d\n", port->veth_if_index, ltl);
        org = intf->vals.org_enabled;
    } else if (qk_cfg_sets(prof, QK_PORT_ORG_CFG)) {
        QK_CFG_DBG("ORG_CFG: applying pp %d to ltl %d(%x)\n", prof->key, ltl, ltl);
        org = prof->vals.org_enabled;
    } else {
        QK_CFG_DBG("ORG_CFG: delete case: nothing to apply on ltl %d(%x)\n", ltl, ltl);
    }
    qk_vns_sdp_org_req_t req{ltl, org};
    uint32_t rc = qk_vns_sdp_orgcfg(QK_VNS_SDP_ORG_CFG, &req);
    QK_CFG_DBG("ORG_CFG: setting org to %d on ltl %d(%x)\n", org, ltl, ltl);
    if (rc != 0)
        QK_CFG_ERR("VNS_PORT_ORG_CFG: failed %d\n", rc);
    return (int32_t)rc;
}

int32_t qk_dp_apply_capability(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    const uint32_t ltl = port->ltl;
    // Bytes 3 to 6: iSCSI multipath, VXLAN, multi-MAC, service-node layer 3.
    uint32_t iscsi = 0, vxlan = 0, multi_mac = 0, vns_l3 = 0;
    if (qk_cfg_sets(prof, QK_ATTR_CAPABILITY)) {
        iscsi = prof->vals.capability[2];
        vxlan = prof->vals.capability[3];
        multi_mac = prof->vals.capability[4];
        vns_l3 = prof->vals.capability[5];
    }
    if (qk_set_port_veth_to_phys_pinning(ltl, &iscsi) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Capability config: capability iSCSI mp failure\n", __func__);
        QK_CFG_ERR("%s: capability iSCSI mp failure\n", __func__);
    }
    if (qk_port_cfg_ops.l2lisp_set_interface(ltl, &vxlan) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Capability config: capability VXLAN cfg failure\n", __func__);
        QK_CFG_ERR("%s: capability VXLAN cfg failure\n", __func__);
    }
    if (qk_vns_sdp_set_l3_interface(ltl, &vns_l3) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Capability config: capability VNS cfg failure\n", __func__);
        QK_CFG_ERR("%s: capability VNS cfg failure\n", __func__);
    }
    uint32_t rc = qk_multi_mac_set_interface(ltl, &multi_mac);
    if (rc != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Capability config: capability Multimac failure\n", __func__);
        QK_CFG_ERR("%s: capability multimac cfg failure\n", __func__);
    }
    return (int32_t)rc;
}

int32_t qk_dp_apply_bpdu_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    QK_CFG_DBG("%s: ltl %d\n", __func__, port->ltl);
    uint32_t bits = qk_port_ld(port->bpdu_guard) & ~(QK_BPDU_ENABLE | QK_BPDU_DISABLE);
    if (qk_cfg_sets(intf, QK_ATTR_BPDU)) {
        const bool on = intf->vals.bpdu_config & QK_BPDU_ENABLE;
        QK_CFG_DBG(on ? "%s: bpdu_config_enable. Intf over-ride\n" : "%s: bpdu_config_disable. Intf over-ride\n",
                   __func__);
        bits |= on ? QK_BPDU_ENABLE : QK_BPDU_DISABLE;
    } else if (qk_cfg_sets(prof, QK_ATTR_BPDU)) {
        const bool on = prof->vals.bpdu_config & QK_BPDU_ENABLE;
        if (on)
            QK_CFG_DBG("%s: bpdu_config_enable. Prof cfg\n", __func__);
        bits |= on ? QK_BPDU_ENABLE : QK_BPDU_DISABLE;
    }
    qk_port_st(port->bpdu_guard, bits);
    return 0;
}
