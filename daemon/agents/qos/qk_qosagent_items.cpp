// The four per-port QoS items of profiles and interfaces (input and output
// service policies, input and output queuing policies): validation, change
// check, copy of a change, copy into the download record and the detach of
// the named policy map from a port leaving its profile.
#include <cstddef>
#include <cstring>

#include "agents/cdm/qk_cdm_items.h"
#include "agents/qos/qos_cfg.h"
#include "agents/qos/qk_qosagent.h"
#include "dpa_call.h"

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

constexpr uint32_t ERR = 0x01, TRACE = 0x10;
constexpr qk_cdm_item_log LOG = {
    .word = &qk_debug_print_qkqosagent,
    .no_holder = {ERR, "%s: invalid args\n"},
    .bad_kind = {ERR, "%s: invalid oid_type %d\n"},
    .no_prof = {ERR, "%s: curr prof NULL\n"},
    .no_intf = {ERR, "%s: curr intf NULL\n"},
    .first = {TRACE, "%s add pp config as oper_add\n"},
    .gone = {TRACE, "%s add pp config as oper_del\n"},
    .added = {TRACE, nullptr},
    .changed = {TRACE, nullptr},
    .same = {TRACE, "%s: no change in Config\n"},
    .copy_args = {ERR, "%s: invalid arg.\n"},
    .copy_cfg = {ERR, "%s: cfg is NULL\n"},
    .dp_args = {ERR, "%s: invalid args\n"},
    .dp_kind = {ERR, "%s: invalid oid_type %d\n"},
};

char *name_of(qk_prof_intf_cfg *c, const qos_item &it) { return reinterpret_cast<char *>(c) + it.cfg_off; }

int changed(uint32_t kind, void *stored, qk_cfg_holder *holder, int i, const char *fn)
{
    const qos_item &it = ITEMS[i];
    auto o = qk_cdm_item_check(LOG, kind, stored, holder, it.id, nullptr, fn,
                               [&](const qk_cdm_rec_view &ov, const qk_cdm_rec_view &nv) {
                                   return memcmp(name_of(ov.cfg, it), name_of(nv.cfg, it), QK_QOS_NAME_LEN) == 0;
                               });
    if (o == QK_CDM_ITEM_SAME) {
        qk_cdm_rec_view nv;
        qk_cdm_rec_view_of(kind, holder->cfg, &nv);
        nv.change[it.id] = QK_CFG_OPER_NONE;
    }
    return o == QK_CDM_ITEM_BAD ? 1 : 0;
}

int copy_change(uint32_t kind, void *stored, void *scratch, int i, const char *fn)
{
    qk_cdm_rec_view ov, nv;
    if (!qk_cdm_item_open_copy(LOG, kind, stored, scratch, &ov, &nv, fn))
        return 1;
    const qos_item &it = ITEMS[i];
    uint8_t oper = nv.change[it.id];
    const bool queue = i == QUEUE_IN || i == QUEUE_OUT;
    if (oper == QK_CFG_OPER_ADD) {
        memcpy(name_of(ov.cfg, it), name_of(nv.cfg, it), QK_QOS_NAME_LEN);
        QOSAGENT_TRACE(queue ? "%s: add queue name %.40s\n" : "%s:add qos name %.40s\n", fn, name_of(ov.cfg, it));
    } else if (oper == QK_CFG_OPER_DEL) {
        QOSAGENT_TRACE(queue ? "%s: del queue name %.40s\n" : "%s: del qos name %.40s\n", fn, name_of(ov.cfg, it));
        memset(name_of(ov.cfg, it), 0, QK_QOS_NAME_LEN);
    } else {
        QOSAGENT_ERR("%s: invalid cfg_change oper %d\n", fn, oper);
    }
    return 0;
}

int copy_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record, int i, const char *fn)
{
    qk_cdm_rec_view v;
    if (!qk_cdm_item_open_dp(LOG, kind, dp, record, &v, fn))
        return 1;
    const qos_item &it = ITEMS[i];
    char *dst = reinterpret_cast<char *>(dp) + it.dp_off;
    memcpy(dst, name_of(v.cfg, it), QK_QOS_NAME_LEN);
    QOSAGENT_TRACE(kind == CDM_OID_TYPE_PROFILE ? "%s: profile qos name copied %.40s, dst %.40s\n"
                                                : "%s: int qos name copied %.40s, dst %.40s\n",
                   fn, name_of(v.cfg, it), dst);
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
    auto *req = static_cast<qk_pmap_port_detach_t *>(qk_qos_zalloc_bytes(sizeof(qk_pmap_port_detach_t)));
    if (!req) {
        QOSAGENT_ERR("%s:%d  allocate memory failed for dport\n", fn, __LINE__);
        return 1;
    }
    memcpy(req->pmap_name, name, QK_QOS_NAME_LEN);
    req->dir = it.dir;
    req->ltl = ltl;
    req->pmap_type = it.pmap_type;
    int rc = 0;
    if (qk_dpa_call_indirect1(QK_QOSOP_DETACH_PORT, qos_g_dp_session_id, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, req,
                              sizeof *req, nullptr) != 0) {
        QOSAGENT_ERR("%s:%d qk detach port failed ltl = %d, pmap_name = %.40s,dir %d\n", fn, __LINE__, (int)ltl,
                     req->pmap_name, req->dir);
        rc = 1;
    }
    qk_qos_free(req);
    return rc;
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
