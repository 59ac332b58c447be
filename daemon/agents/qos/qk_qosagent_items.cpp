// The four per-port QoS items of profiles and interfaces (input and output
// service policies, input and output queuing policies): validation, change
// check, copy of a change, copy into the download record and the detach of
// the named policy map from a port leaving its profile.
#include <cstddef>
#include <cstring>

#include "agents/qos/qos_cfg.h"
#include "agents/qos/qk_qosagent.h"
#include "aipc/dpa_call.h"

namespace {

struct qos_item {
    uint32_t id;
    size_t cfg_off;
    size_t dp_off;
    uint8_t dir;
    uint8_t pmap_type;
};
constexpr qos_item ITEMS[4] = {
    {29, offsetof(qk_prof_intf_cfg, qos_in), offsetof(qk_cfg_for_dp_t, qos_in), 2, 0},
    {30, offsetof(qk_prof_intf_cfg, qos_out), offsetof(qk_cfg_for_dp_t, qos_out), 1, 0},
    {31, offsetof(qk_prof_intf_cfg, queue_in), offsetof(qk_cfg_for_dp_t, queue_in), 2, 1},
    {32, offsetof(qk_prof_intf_cfg, queue_out), offsetof(qk_cfg_for_dp_t, queue_out), 1, 1},
};
enum { QOS_IN, QOS_OUT, QUEUE_IN, QUEUE_OUT };

struct rec_view {
    qk_prof_intf_cfg *cfg;
    uint8_t *present;
    uint8_t *change;
};

bool view(uint32_t kind, void *r, rec_view *v)
{
    if (!r)
        return false;
    if (kind == CDM_OID_TYPE_PROFILE) {
        auto *p = static_cast<qk_profile_cfg *>(r);
        *v = {&p->cfg, p->present, p->config_change};
        return true;
    }
    if (kind == CDM_OID_TYPE_INTF) {
        auto *i = static_cast<qk_interface_cfg *>(r);
        *v = {&i->cfg, i->present, i->config_change};
        return true;
    }
    return false;
}

char *name_of(qk_prof_intf_cfg *c, const qos_item &it) { return reinterpret_cast<char *>(c) + it.cfg_off; }

int changed(uint32_t kind, void *stored, qk_cfg_holder *holder, int i, const char *fn)
{
    if (!holder) {
        QOSAGENT_ERR("%s: invalid args\n", fn);
        return 1;
    }
    if (kind != CDM_OID_TYPE_PROFILE && kind != CDM_OID_TYPE_INTF) {
        QOSAGENT_ERR("%s: invalid oid_type %d\n", fn, (int)kind);
        return 1;
    }
    rec_view nv, ov;
    if (!view(kind, holder->cfg, &nv)) {
        QOSAGENT_ERR(kind == CDM_OID_TYPE_PROFILE ? "%s: curr prof NULL\n" : "%s: curr intf NULL\n", fn);
        return 1;
    }
    const qos_item &it = ITEMS[i];
    if (!view(kind, stored, &ov)) {
        QOSAGENT_TRACE("%s add pp config as oper_add\n", fn);
        nv.change[it.id] = QK_CFG_OPER_ADD;
    } else if (ov.present[it.id] && !nv.present[it.id]) {
        QOSAGENT_TRACE("%s add pp config as oper_del\n", fn);
        nv.change[it.id] = QK_CFG_OPER_DEL;
    } else if (!ov.present[it.id] && nv.present[it.id]) {
        nv.change[it.id] = QK_CFG_OPER_ADD;
    } else {
        bool same = memcmp(name_of(ov.cfg, it), name_of(nv.cfg, it), QK_QOS_NAME_LEN) == 0;
        nv.change[it.id] = same ? QK_CFG_OPER_NONE : QK_CFG_OPER_ADD;
        if (same)
            QOSAGENT_TRACE("%s: no change in Config\n", fn);
    }
    return 0;
}

int copy_change(uint32_t kind, void *stored, void *scratch, int i, const char *fn)
{
    rec_view ov, nv;
    if (!stored || !scratch) {
        QOSAGENT_ERR("%s: invalid arg.\n", fn);
        return 1;
    }
    if (!view(kind, stored, &ov) || !view(kind, scratch, &nv)) {
        QOSAGENT_ERR("%s: cfg is NULL\n", fn);
        return 1;
    }
    const qos_item &it = ITEMS[i];
    uint8_t oper = nv.change[it.id];
    if (oper == QK_CFG_OPER_ADD) {
        memcpy(name_of(ov.cfg, it), name_of(nv.cfg, it), QK_QOS_NAME_LEN);
        QOSAGENT_TRACE("%s:add qos name %.40s\n", fn, name_of(ov.cfg, it));
    } else if (oper == QK_CFG_OPER_DEL) {
        QOSAGENT_TRACE("%s: del qos name %.40s\n", fn, name_of(ov.cfg, it));
        memset(name_of(ov.cfg, it), 0, QK_QOS_NAME_LEN);
    } else {
        QOSAGENT_ERR("%s: invalid cfg_change oper %d\n", fn, oper);
    }
    return 0;
}

int copy_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record, int i, const char *fn)
{
    if (!dp || !record) {
        QOSAGENT_ERR("%s: invalid args\n", fn);
        return 1;
    }
    rec_view v;
    if (!view(kind, record, &v)) {
        QOSAGENT_ERR("%s: invalid oid_type %d\n", fn, (int)kind);
        return 1;
    }
    const qos_item &it = ITEMS[i];
    memcpy(reinterpret_cast<uint8_t *>(dp) + it.dp_off, name_of(v.cfg, it), QK_QOS_NAME_LEN);
    QOSAGENT_TRACE(kind == CDM_OID_TYPE_PROFILE ? "%s: profile qos name copied %.40s\n" : "%s: int qos name copied %.40s\n",
                   fn, name_of(v.cfg, it));
    return 0;
}

int detach(qk_profile_cfg *prof, qk_interface_cfg *intf, uint32_t ltl, int i, const char *fn)
{
    if (!prof && !intf) {
        QOSAGENT_ERR("%s: invalid args.\n", fn);
        return 1;
    }
    const qos_item &it = ITEMS[i];
    const char *name = intf ? name_of(&intf->cfg, it) : name_of(&prof->cfg, it);
    qk_pmap_port_detach_t req = {};
    memcpy(req.pmap_name, name, QK_QOS_NAME_LEN);
    req.dir = it.dir;
    req.ltl = ltl;
    req.pmap_type = it.pmap_type;
    if (qk_dpa_call_indirect1(QK_QOSOP_DETACH_PORT, qos_g_dp_session_id, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &req,
                              sizeof req, nullptr) != 0) {
        QOSAGENT_ERR("%s:%d qk detach port failed ltl = %d, pmap_name = %.40s,dir %d\n", fn, __LINE__, (int)ltl,
                     req.pmap_name, req.dir);
        return 1;
    }
    return 0;
}

}  // namespace

int qk_is_qos_valid(qk_cfg_holder *)
{
    QOSAGENT_TRACE("%s:\n", __func__);
    return 0;
}
int qk_is_queue_valid(qk_cfg_holder *)
{
    QOSAGENT_TRACE("%s:\n", __func__);
    return 0;
}

int qk_is_qos_in_changed(uint32_t k, void *s, qk_cfg_holder *h) { return changed(k, s, h, QOS_IN, __func__); }
int qk_is_qos_out_changed(uint32_t k, void *s, qk_cfg_holder *h) { return changed(k, s, h, QOS_OUT, __func__); }
int qk_is_queue_in_changed(uint32_t k, void *s, qk_cfg_holder *h) { return changed(k, s, h, QUEUE_IN, __func__); }
int qk_is_queue_out_changed(uint32_t k, void *s, qk_cfg_holder *h) { return changed(k, s, h, QUEUE_OUT, __func__); }

int qk_qos_copy_cfg_in_change(uint32_t k, void *s, void *n) { return copy_change(k, s, n, QOS_IN, __func__); }
int qk_qos_copy_cfg_out_change(uint32_t k, void *s, void *n) { return copy_change(k, s, n, QOS_OUT, __func__); }
int qk_queue_copy_cfg_in_change(uint32_t k, void *s, void *n) { return copy_change(k, s, n, QUEUE_IN, __func__); }
int qk_queue_copy_cfg_out_change(uint32_t k, void *s, void *n) { return copy_change(k, s, n, QUEUE_OUT, __func__); }

int qk_copy_qos_in(uint32_t k, qk_cfg_for_dp_t *dp, void *r) { return copy_for_dp(k, dp, r, QOS_IN, __func__); }
int qk_copy_qos_out(uint32_t k, qk_cfg_for_dp_t *dp, void *r) { return copy_for_dp(k, dp, r, QOS_OUT, __func__); }
int qk_copy_queue_in(uint32_t k, qk_cfg_for_dp_t *dp, void *r) { return copy_for_dp(k, dp, r, QUEUE_IN, __func__); }
int qk_copy_queue_out(uint32_t k, qk_cfg_for_dp_t *dp, void *r) { return copy_for_dp(k, dp, r, QUEUE_OUT, __func__); }

int qk_qos_in_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    return detach(p, i, ltl, QOS_IN, __func__);
}
int qk_qos_out_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    return detach(p, i, ltl, QOS_OUT, __func__);
}
int qk_queue_in_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    return detach(p, i, ltl, QUEUE_IN, __func__);
}
int qk_queue_out_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    return detach(p, i, ltl, QUEUE_OUT, __func__);
}

int qk_qos_mark_prof_intf_modified(cdm_oid_t *, qk_cfg_holder *)
{
    QOSAGENT_TRACE("%s entered \n", __func__);
    return 0;
}
int qk_qos_process_prof_intf_delete(cdm_oid_t *)
{
    QOSAGENT_TRACE("%s entered \n", __func__);
    return 0;
}
