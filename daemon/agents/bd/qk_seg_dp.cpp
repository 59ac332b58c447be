// Segment bridge domains in the data path: creation with the segment's
// attributes and the cached VTEPs of a unicast segment, deletion, the ports'
// segment-id refresh and the MAC flush of a bridge domain.
#include <arpa/inet.h>

#include <cstring>
#include <ctime>

#include "agents/vxlan/qk_vxlan_agent.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"

namespace {

uint32_t effective_encap_mode(const qk_vxlan_cfg *v)
{
    return v->encap_mode_override ? v->encap_mode : global_config.encap_mode;
}

// Sends the batch in buf when it holds records, then starts a new one.
void send_batch(uint8_t *buf, uint32_t swbd, uint32_t *records)
{
    qk_vtep_batch_hdr h = {swbd, *records};
    memcpy(buf, &h, sizeof h);
    BD_LOG(QKDEBUG_DEBUG, "num_vteps in the payload = %d\n", (int)*records);
    uint32_t count = *records * (uint32_t)sizeof(qk_vtep_batch_rec);
    if (qk_dpa_call_indirect1(QK_OP_VTEP_LIST_UPDATE_BATCHED, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT,
                              buf, sizeof h, &count) != 0)
        BD_LOG(QKDEBUG_LOG, "BDAGENT_INTERNAL_ERR qk_vtep_list_add_batched_entries failed\n");
    *records = 0;
}

// Pushes the bridge domain's cached VTEPs to the data path: 0, or -1 when
// the cache entry cannot be made or the batch buffer not taken.
int push_cached_vteps(uint32_t swbd, uint32_t *now)
{
    const char *fn = "qk_create_vxlan_on_dp";
    BD_LOG(QKDEBUG_DEBUG, "swbd %d is in unicast mode \n", (int)swbd);
    qk_bd_cache_entry *e = qk_find_bd_cache_entry(swbd);
    if (!e) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Unable to read swbd %d node from qk_bd_cache_table \n", fn, (int)swbd);
        if (!(e = qk_alloc_add_bd_cache_entry(swbd))) {
            BD_LOG(QKDEBUG_LOG, "BDAGENT_INTERNAL_ERR entry is NULL \n");
            return -1;
        }
    }
    if (qk_int32_list_count(&e->vtep_list) == 0)
        return 0;
    auto *buf = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, QK_BD_VTEP_BATCH_BYTES));
    if (!buf) {
        BD_LOG(QKDEBUG_LOG, "BDAGENT_NO_MEM Failure to malloc vtep batched payload\n");
        return -1;
    }
    memset(buf, 0, QK_BD_VTEP_BATCH_BYTES);
    auto *recs = reinterpret_cast<qk_vtep_batch_rec *>(buf + sizeof(qk_vtep_batch_hdr));
    uint32_t records = 0, walked = 0;
    for (uint32_t ip = qk_int32_list_find_next(&e->vtep_list, 0); ip; ip = qk_int32_list_find_next(&e->vtep_list, ip)) {
        qk_bd_vtep_entry *vt = nullptr;
        qk_int32_list_get_data(&e->vtep_list, ip, &vt);
        if (vt) {
            recs[records] = {vt->ip, vt->flags, vt->slot, 0};
            char text[INET_ADDRSTRLEN] = "";
            struct in_addr a = {htonl(vt->ip)};
            inet_ntop(AF_INET, &a, text, sizeof text);
            BD_LOG(QKDEBUG_DEBUG, "Passing VTEP(%d) %s of slot %d to be programmed in DP \n", (int)records, text,
                   (int)vt->slot);
            records++;
        }
        walked++;
        BD_LOG(QKDEBUG_DEBUG, "count %d, num_vteps %d \n", (int)walked, (int)QK_BD_VTEP_BATCH_MAX);
        // A batch closes after 30 nodes walked, whether or not each carried
        // a VTEP, so it never holds more than the buffer's 30 records.
        if (walked == QK_BD_VTEP_BATCH_MAX) {
            send_batch(buf, swbd, &records);
            qk_demux_check_n_send_cpm_heartbeat(now);
            walked = 0;
        }
    }
    if (records)
        send_batch(buf, swbd, &records);
    qk_heap_free(qk_agent_heap, buf);
    return 0;
}

}  // namespace

int qk_create_vxlan_on_dp(const char *name)
{
    const char *fn = __func__;
    uint32_t now = (uint32_t)time(nullptr);
    BD_LOG(QKDEBUG_DEBUG, "%s:\n", fn);
    qk_vxlan_cfg *v = qk_find_vxlan_cfg(name);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: qk_create_vxlan_on_dp failed\n", fn);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s \n", fn, v->name);
    if (v->flags & QK_VXLAN_NOT_ON_CPM) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s not created on CPM\n", fn, v->name);
        return -1;
    }
    if (v->swbd == 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: Forward referenced BD has invalid sw_bd\n", fn);
        return -1;
    }
    if (v->flags & QK_VXLAN_CREATED_ON_DP) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s already created on DP\n", fn, v->name);
        return -1;
    }
    qk_bd_agent_info bd = {};
    bd.vdc = QK_BD_VDC;
    bd.seg_id = v->segment_id;
    bd.mcast_grp = v->group;
    bd.encap_mode = effective_encap_mode(v);
    bd.vff_mode = v->vff_mode;
    bd.swbd = v->swbd;
    bd.bd_type = QK_BD_TYPE_SEGMENT;
    bd.seg_mode = (uint8_t)vxlan_find_seg_mode(v->cfg_flags);
    bd.features = (uint8_t)vxlan_find_feat_flag(v->cfg_flags);
    memcpy(bd.name, v->name, sizeof bd.name);
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(QK_OP_CREATE_BD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &bd, sizeof bd, &count) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: dpa_qk_create_bd failed for vxlan %s\n", fn, v->name);
        return -1;
    }
    v->flags |= QK_VXLAN_CREATED_ON_DP;
    v->hwbd = bd.hwbd;
    if (v->cfg_flags & QK_VXLAN_CFG_UNICAST) {
        if (qk_vxlan_version_node *node = vxlan_version_node_lookup(v->swbd)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: setting created_on_dp for BD %d\n", fn, (int)v->swbd);
            node->flags |= VXLAN_CREATED_ON_DP;
            node->need_version_check = 0;
        } else {
            BD_LOG(QKDEBUG_DEBUG, "%s Create a node for swbd %d in bd version table \n", fn, (int)v->swbd);
            if (vxlan_add_bd_version_table(v->swbd) != 0)
                BD_LOG(QKDEBUG_ERROR, "%s: Error inserting version node for BD %d\n", fn, (int)v->swbd);
        }
    }
    if (bd.seg_mode == 1 && push_cached_vteps(v->swbd, &now) != 0)
        return -1;
    BD_LOG(QKDEBUG_DEBUG, "%s:done\n", fn);
    return 0;
}

int qk_delete_vxlan_on_dp(qk_vxlan_cfg *v)
{
    const char *fn = __func__;
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: vxlan entry NULL\n", fn);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s\n", fn, v->name);
    if (!(v->flags & QK_VXLAN_CREATED_ON_DP)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vxlan was not created on DP\n", fn);
        return 0;
    }
    uint32_t destroy_flags = 0;
    if (qk_dpa_call_indirect1(QK_OP_DESTROY_HWBD_FOR_SWBD, v->swbd, QK_DPA_FLAG_IN, &destroy_flags,
                              sizeof destroy_flags, nullptr) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: vxlan delete failed for %d ", fn, (int)v->swbd);
        return -1;
    }
    qk_delete_bd_l2_entries(v->hwbd);
    v->hwbd = 0;
    if (v->cfg_flags & QK_VXLAN_CFG_UNICAST) {
        vxlan_reset_macbd_version_node(v->swbd);
        if (v->cfg_flags & QK_VXLAN_CFG_MACDISTR)
            vxlan_mark_delete_macs(v->swbd);
    }
    v->flags &= ~QK_VXLAN_CREATED_ON_DP;
    BD_LOG(QKDEBUG_DEBUG, "%s:done\n", fn);
    return 0;
}

int qk_seg_update_port_segment_id(void)
{
    return qk_dpa_call_indirect1(QK_OP_UPDATE_PORT_SEGMENT_ID, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr) != 0
               ? -1
               : 0;
}

void qk_vxlan_mac_flush(uint32_t swbd, const char *tag, uint32_t *now)
{
    uint32_t pos = 0;
    do {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(QK_OP_MARK_AND_DELETE, swbd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &pos, sizeof pos,
                                  &count) != 0) {
            BD_LOG(QKDEBUG_LOG, "BDAGENT_DP_API_FAIL %s qk_mark_and_delete failed \n", tag);
            pos = 0;
        }
        qk_demux_check_n_send_cpm_heartbeat(now);
    } while (pos != 0);
}
