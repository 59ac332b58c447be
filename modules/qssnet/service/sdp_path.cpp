// Service paths (operations 703 and 707), the port-profile map to paths
// (operation 963) and the address of an L3 service interface (operation
// 682).
#include <cstring>

#include "qk_hash.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"

qk_vns_sdp_svcpath *qk_vns_sdp_svcpath_table;

uint32_t qk_vns_sdp_svcpath_cfg(uint32_t, void *buf)
{
    if (!buf || !qk_vns_sdp_svcpath_table)
        return 2;
    vns_agent_dpa_sdp_svcpath_cfg_req_t r;
    memcpy(&r, buf, sizeof r);
    SDP_LOG(QKDEBUG_DEBUG, "svcpath_cfg, valid %d indx %d update_ver %d no_of_svc %d\n", (int)r.valid, (int)r.index,
            (int)r.update_ver, (int)r.no_of_svc);
    if (r.index < 1 || r.index >= QK_VNS_SDP_MAX_SVCPATH) {
        SDP_LOG(QKDEBUG_ERROR, "Invalid svcpath index %u\n", (uint32_t)r.index);
        return 2;
    }
    // A fourth service has no room in a packet's service state, a flow or a
    // listing; nor may a service name a node outside the table.
    if (r.valid && r.no_of_svc > QK_VNS_SDP_MAX_SVC_USED) {
        SDP_LOG(QKDEBUG_ERROR, "Invalid svcpath %u: %u services\n", (uint32_t)r.index, (uint32_t)r.no_of_svc);
        return 2;
    }
    for (uint32_t i = 0; r.valid && i < r.no_of_svc; i++) {
        if (r.svc[i].node < 1 || r.svc[i].node >= QK_VNS_SDP_MAX_VSN) {
            SDP_LOG(QKDEBUG_ERROR, "Invalid svcpath %u: vsn %u\n", (uint32_t)r.index, (uint32_t)r.svc[i].node);
            return 2;
        }
    }
    qk_vns_sdp_svcpath *e = &qk_vns_sdp_svcpath_table[r.index];
    e->valid = r.valid;
    if (!r.valid)
        return 0;
    e->path_word = r.path_word;
    e->update_ver = r.update_ver;
    e->is_vsn = r.is_vsn;
    e->no_of_svc = r.no_of_svc;
    e->zfw = r.zfw;
    e->sgw = r.sgw;
    for (uint32_t i = 0; i < r.no_of_svc; i++) {
        e->svc[i].is_cluster = r.svc[i].is_cluster;
        e->svc[i].node = r.svc[i].node;
        e->svc[i].prof_type = r.svc[i].prof_type;
        e->svc[i].prof_id = r.svc[i].prof_id;
        SDP_LOG(QKDEBUG_DEBUG, "DP cfg: svc_tbl_indx %d prof_type %d prof_id %d\n", (int)r.svc[i].node,
                (int)r.svc[i].prof_type, (int)r.svc[i].prof_id);
    }
    return 0;
}

uint32_t qk_vns_get_svcpath_info(uint32_t key, void *buf)
{
    if (!buf || key >= QK_VNS_SDP_MAX_SVCPATH || !qk_vns_sdp_svcpath_table)
        return 2;
    const qk_vns_sdp_svcpath *e = &qk_vns_sdp_svcpath_table[key];
    qk_vns_svcpath_info r{};
    r.valid = e->valid;
    r.is_vsn = e->is_vsn;
    r.no_of_svc = e->no_of_svc;
    r.path_word = e->path_word;
    for (uint32_t i = 0; i < e->no_of_svc && i < QK_VNS_SDP_MAX_SVC; i++) {
        r.svc[i].node = e->svc[i].node;
        r.svc[i].is_cluster = e->svc[i].is_cluster;
        r.svc[i].prof_type = e->svc[i].prof_type;
        r.svc[i].prof_id = e->svc[i].prof_id;
    }
    memcpy(buf, &r, sizeof r);
    return 0;
}

uint32_t qk_vns_sdp_pp_svcpath_map_cfg(uint32_t, void *buf)
{
    if (!buf || !pp_svcpath_map_tbl)
        return 2;
    qk_vns_sdp_pp_map_req r;
    memcpy(&r, buf, sizeof r);
    if (r.pp_id == 0) {
        SDP_LOG(QKDEBUG_ERROR, "Inavalid pp_id %d", (int)r.pp_id);
        return 2;
    }
    uint8_t data[4] = {};
    memcpy(data, &r.path, 2);
    if (r.add) {
        if (qk_int32hash_tbl_add(pp_svcpath_map_tbl, r.pp_id, data) != 0) {
            SDP_LOG(QKDEBUG_ERROR, "PP_SVCPATH_MAP : could not add mapping of pp %d to SVCPATH %d\n", (int)r.pp_id,
                    (int)r.path);
            return 0xFFFFFFFFu;
        }
        return 0;
    }
    if (qk_int32hash_tbl_remove(pp_svcpath_map_tbl, r.pp_id) != 0) {
        SDP_LOG(QKDEBUG_ERROR, "PP_SVCPATH_MAP : could not del mapping of pp %d to SVCPATH %d\n", (int)r.pp_id,
                (int)r.path);
        return 0xFFFFFFFFu;
    }
    return 0;
}

uint32_t qk_vns_sdp_set_l3_interface_ip(uint32_t ltl, void *buf)
{
    if (!buf || !qk_vns_sdp_l3_xface_table)
        return 0;
    qk_vns_sdp_l3_ip_req r;
    memcpy(&r, buf, sizeof r);
    SDP_L3_LOG(QKDEBUG_DEBUG, "%s: Call to set IP %x for LTL %d locked %d\n", __func__, r.ip, (int)ltl,
               (int)r.locked);
    if (!r.locked)
        qk_write_lock(&qk_vns_sdp_l3_xface_lock);
    qk_vns_sdp_l3_xface *e = nullptr;
    if (!qk_vns_sdp_lookup_l3_xface_locked(ltl, &e)) {
        SDP_L3_LOG(QKDEBUG_ERROR, "%s: Entry not found for LTL %d\n", __func__, (int)ltl);
    } else if (e->ip != r.ip) {
        // A registered interface leaves the L3 module under its old address
        // before it comes back under the new one.
        if (e->state == 1 && e->ip) {
            const qk_l3_intf_rec old{e->ltl, e->ip};
            if (qk_vns_sdp_ops.l3_del_intf(qk_vns_sdp_l3_appid, &old) == 0)
                vmknic_count--;
        }
        e->ip = r.ip;
        SDP_L3_LOG(QKDEBUG_INFO, "%s: Successfully set IP %x for LTL %d\n", __func__, r.ip, (int)ltl);
        if (e->state == 1) {
            const qk_l3_intf_rec rec{e->ltl, e->ip};
            if (qk_vns_sdp_ops.l3_add_intf(qk_vns_sdp_l3_appid, &rec) == 0) {
                vmknic_count++;
                SDP_L3_LOG(QKDEBUG_INFO, "%s: ltl %d added %d\n", __func__, (int)ltl, (int)vmknic_count);
            } else {
                SDP_L3_LOG(QKDEBUG_ERROR, "%s: Failed to add intf %d\n", __func__, (int)ltl);
            }
        }
    }
    if (!r.locked)
        qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
    return 0;
}
