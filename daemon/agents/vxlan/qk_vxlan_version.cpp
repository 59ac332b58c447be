// Per-domain MAC and VTEP distribution versions: whether an update is in
// sequence, the supervisor's version publish with its resend requests and
// consistency syslogs, and the data path's download sequence numbers.
#include <cstring>
#include <ctime>

#include "agents/bd/qk_bd_agent.h"
#include "qk_vxlan_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "qk_vxlan.h"

namespace {

constexpr uint32_t KIND_VTEPS = 2, KIND_MACS = 4, HB_EVERY = 100, DSN_BATCH = 100;

struct qk_vxlan_dsn_batch {
    uint32_t count;
    uint32_t swbd[DSN_BATCH];
};
static_assert(sizeof(qk_vxlan_dsn_batch) == 404);

uint32_t now_s(void) { return (uint32_t)time(nullptr); }

hsw_agents_get_swbd_info_req_t *request_block(uint32_t n)
{
    uint32_t size = (uint32_t)(sizeof(hsw_agents_get_swbd_info_req_t) + n * sizeof(hsw_agents_swbd_version_t));
    auto *r = static_cast<hsw_agents_get_swbd_info_req_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (r)
        memset(r, 0, size);
    return r;
}

void append(hsw_agents_get_swbd_info_req_t *r, uint32_t swbd, uint32_t mac_version, uint32_t vtep_version)
{
    hsw_agents_swbd_version_t &v = r->versions[r->swbd_count++];
    v.swbd = swbd;
    v.mac_version = mac_version;
    v.vtep_version = vtep_version;
}

uint32_t send_batch(uint16_t op, qk_vxlan_dsn_batch *b)
{
    uint32_t bytes = b->count * 4;
    return qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, b, 4, &bytes);
}

void bump_cache_dsns(uint32_t swbd)
{
    if (!qk_bd_cache_table)
        return;
    uint32_t at = qk_bd_cache_table->hash(qk_bd_cache_table, swbd);
    if (at >= qk_bd_cache_table->count)
        return;
    qk_int32_list_t *bucket = &qk_bd_cache_table->buckets[at];
    for (qk_int32_list_entry_t *e = bucket->first; e; e = e->next) {
        if (e->key != swbd)
            continue;
        qk_bd_cache_entry *c;
        memcpy(&c, e->data, sizeof c);
        if (!c)
            return;
        c->bd_dsn = (uint8_t)(c->bd_dsn + 1);
        c->bd_bgp_dsn = (uint8_t)(c->bd_bgp_dsn + 1);
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Incd bd_dsn/bd_bgp_dsn of DPA swbd to %d/%d \n", __func__, (int)c->bd_dsn,
                  (int)c->bd_bgp_dsn);
        return;
    }
}

}  // namespace

uint32_t vxlan_next_token(uint32_t *token)
{
    if (++*token == 0)
        *token = 1;
    return *token;
}

void vxlan_mac_version_update(uint32_t swbd, uint32_t version, uint32_t opcode)
{
    qk_vxlan_version_node *n = vxlan_version_node_lookup(swbd);
    if (!n)
        return;
    bool full = opcode == HZQ_OPC_HSW_MGR_DNLD_CPM_MAC_UPDATE;
    if ((!(n->flags & VXLAN_MAC_NEEDS_RESYNC) && version == n->mac_version + 1) || full) {
        n->mac_version = version;
        if (full)
            n->flags &= (uint8_t)~VXLAN_MAC_NEEDS_RESYNC;
    }
}

void vxlan_vtep_version_update(uint32_t swbd, uint32_t version, uint32_t opcode)
{
    qk_vxlan_version_node *n = vxlan_version_node_lookup(swbd);
    if (!n)
        return;
    bool full = opcode == HZQ_OPC_HSW_MGR_DNLD_SWBD_VTEP_INFO_UPDATE;
    VXLAN_LOG(QKDEBUG_DEBUG, "Found the swbd %u received in CPM VTEP update in version hash \n", swbd);
    VXLAN_LOG(QKDEBUG_DEBUG, "VXLAN node VTEP version %u, Received VTEP version %u, full download %d\n",
              n->vtep_version, version, (int)full);
    if (full || (!(n->flags & VXLAN_VTEP_NEEDS_RESYNC) && version == n->vtep_version + 1)) {
        VXLAN_LOG(QKDEBUG_DEBUG, "Updating the VTEP version for swbd %u to %u\n", swbd, version);
        n->vtep_version = version;
        if (full)
            n->flags &= (uint8_t)~VXLAN_VTEP_NEEDS_RESYNC;
    }
}

int vxlan_send_cpm_version_mismatch_msg(hsw_agents_get_swbd_info_req_t *request, uint32_t opcode)
{
    void *buf = nullptr;
    int32_t len = 0;
    if (hsw_agents_build_get_swbd_info_req(request, &buf, &len) != 0 || !buf) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TLV_ERR %s(struct to tlv failed)\n", __func__);
        return 1;
    }
    int rc = qk_agent_send_notification(opcode, VXLAN_FWM_SAP, buf, (uint32_t)len, 0);
    hsw_agents_free_msg_data(buf, len);
    if (rc < 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_SEND_ERR %s(Sending of opcode: %d failed)\n", __func__, (int)opcode);
        return rc;
    }
    return 0;
}

int vxlan_increment_bd_dsn(const hsw_agents_get_swbd_info_req_t *request, uint32_t type)
{
    auto *b = static_cast<qk_vxlan_dsn_batch *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_vxlan_dsn_batch)));
    if (!b) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s Heap alloc failed, size %d\n", __func__,
                  (int)sizeof(qk_vxlan_dsn_batch));
        return -12;
    }
    memset(b, 0, sizeof *b);
    int rc = 0;
    for (uint32_t i = 0; i < request->swbd_count && rc == 0; i++) {
        uint32_t swbd = request->versions[i].swbd;
        b->swbd[b->count++] = swbd;
        if (type == 1)
            bump_cache_dsns(swbd);
        if (b->count < DSN_BATCH)
            continue;
        if (type == 1 && send_batch(VXLAN_OP_INC_VTEP_DSNS_BATCHED, b) != QK_DPA_STATUS_OK) {
            VXLAN_LOG(QKDEBUG_ERROR,
                      "VXLAN_DP_API_FAIL %s Increment of BD's normal and BGP VTEP download sequence number failed\n",
                      __func__);
            rc = 1;
        } else if (type == 2 && send_batch(VXLAN_OP_INC_MAC_BD_DSN_BATCHED, b) != QK_DPA_STATUS_OK) {
            rc = 1;
        }
        memset(b, 0, sizeof *b);
    }
    if (rc == 0 && b->count) {
        if (type == 1) {
            if (send_batch(VXLAN_OP_INC_VTEP_BD_DSN_BATCHED, b) != QK_DPA_STATUS_OK) {
                VXLAN_LOG(QKDEBUG_ERROR,
                          "VXLAN_DP_API_FAIL %s Increment of BD's VTEP download sequence number failed\n", __func__);
                rc = 1;
            } else if (send_batch(VXLAN_OP_INC_VTEP_BD_BGP_DSN_BATCHED, b) != QK_DPA_STATUS_OK) {
                VXLAN_LOG(QKDEBUG_ERROR,
                          "VXLAN_DP_API_FAIL %s Increment of BD's BGP VTEP download sequence number failed\n",
                          __func__);
                rc = 1;
            }
        } else if (send_batch(VXLAN_OP_INC_MAC_BD_DSN_BATCHED, b) != QK_DPA_STATUS_OK) {
            rc = 1;
        }
    }
    qk_heap_free(qk_agent_heap, b);
    return rc;
}

int vxlan_handle_swbd_version_publish_pld_msg(qk_hzq_req_t *req, uint32_t, void *, uint32_t)
{
    uint32_t stamp = now_s();
    if (cpm_online == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG,
                  "%s: Ignoring version mismatch message until HSW  gets a chance to request for ALL MACS and VTEPs \n",
                  __func__);
        return 0;
    }
    hsw_agents_swbd_version_publish_pld_t *pub = nullptr;
    int32_t size = 0;
    int rc = hsw_agents_parse_swbd_version_publish_pld(req, &size, &pub);
    if (rc != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TLV_ERR %s Failed to get struct from TLV 0x%x\n", __func__, (unsigned)rc);
        hsw_agents_free_swbd_version_plublish_pld(pub);
        return 1;
    }
    if (!pub) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TLV_ERR %s Failed to get struct from TLV, NULL req\n", __func__);
        return 1;
    }
    // Never more entries than the decoded block holds.
    uint32_t n = pub->swbd_count;
    uint32_t room = size > (int32_t)sizeof(*pub)
                        ? (uint32_t)((size_t)size - sizeof(*pub)) / (uint32_t)sizeof(hsw_agents_swbd_version_t)
                        : 0;
    if (n > room)
        n = room;
    if (n == 0) {
        hsw_agents_free_swbd_version_plublish_pld(pub);
        return 0;
    }
    hsw_agents_get_swbd_info_req_t *vreq = request_block(n), *mreq = request_block(n);
    if (!vreq || !mreq) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s Heap alloc failed, size %d\n", __func__, (int)(12 + 12 * n));
        if (vreq)
            qk_heap_free(qk_agent_heap, vreq);
        if (mreq)
            qk_heap_free(qk_agent_heap, mreq);
        hsw_agents_free_swbd_version_plublish_pld(pub);
        return -12;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (i % HB_EVERY == 0)
            qk_demux_check_n_send_cpm_heartbeat(&stamp);
        const hsw_agents_swbd_version_t &p = pub->versions[i];
        qk_vxlan_version_node *v = nullptr;
        if (vtep_mac_version_tbl.buckets)
            for (v = vtep_mac_version_tbl.buckets[vxlan_version_hash(p.swbd)].head; v && v->swbd != p.swbd;
                 v = v->next) {
            }
        if (!v)
            continue;
        if ((v->flags & VXLAN_VTEP_NEEDS_RESYNC) || p.vtep_version != v->vtep_version) {
            append(vreq, v->swbd, v->mac_version, v->vtep_version);
            v->vtep_mismatches++;
            global_vtep_version_msg_count++;
            v->flags |= VXLAN_VTEP_NEEDS_RESYNC;
        }
        bool ask = false;
        if (v->need_version_check) {
            append(mreq, v->swbd, 0, v->vtep_version);
            ask = true;
        } else if (v->flags & VXLAN_CREATED_ON_DP) {
            if (p.mac_version == 0) {
                VXLAN_LOG(QKDEBUG_DEBUG, "Received version zero from FWM,ignore version check\n");
            } else if (dpa_ready && ((v->flags & VXLAN_MAC_NEEDS_RESYNC) || p.mac_version != v->mac_version)) {
                append(mreq, v->swbd, v->mac_version, v->vtep_version);
                ask = true;
            }
        }
        if (ask) {
            v->mac_mismatches++;
            global_mac_version_msg_count++;
            v->flags |= VXLAN_MAC_NEEDS_RESYNC;
        }
    }
    rc = 0;
    bool mac_step = true;
    if (vreq->swbd_count) {
        if (get_vtep_sent == 0) {
            dpa_syslog_print(6, "VXLAN_CONSISTENCY_CHECK", "Version mismatch between CPM and HSW  for distributed VTEPs \n");
            vtep_mismatch_syslog_sent = 1;
        }
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_INFO_MSG: Version mismatch between CPM and HSW  for distributed VTEPs for %d BDs\n",
                  (int)vreq->swbd_count);
        vreq->flags = KIND_VTEPS;
        vreq->token = vxlan_next_token(&get_vtep_txnid);
        int s = vxlan_send_cpm_version_mismatch_msg(vreq, HZQ_OPC_HSW_MGR_GET_SWBD_VTEP);
        if (s == 0) {
            int d = vxlan_increment_bd_dsn(vreq, 1);
            if (d != 0) {
                rc = d;
                mac_step = false;
            } else {
                get_vtep_sent = 1;
            }
        } else {
            rc = s;
        }
    } else if (vtep_mismatch_syslog_sent == 1) {
        dpa_syslog_print(6, "VXLAN_CONSISTENCY_RESTORED",
                         "Version mismatch between CPM and HSW  for distributed VTEPs has been resolved\n");
        VXLAN_LOG(QKDEBUG_ERROR,
                  "VXLAN_INFO_MSG: Version mismatch between CPM and HSW for distributed VTEPs has been resolved\n");
        vtep_mismatch_syslog_sent = 0;
    }
    if (mac_step) {
        if (mreq->swbd_count) {
            if (get_mac_sent == 0) {
                dpa_syslog_print(6, "VXLAN_CONSISTENCY_CHECK", "Version mismatch between CPM and HSW  for distributed MACs \n");
                mac_mismatch_syslog_sent = 1;
            }
            VXLAN_LOG(QKDEBUG_ERROR,
                      "VXLAN_INFO_MSG: Version mismatch between CPM and HSW  for distributed MACs for %d BDs\n",
                      (int)mreq->swbd_count);
            mreq->flags = KIND_MACS;
            mreq->token = vxlan_next_token(&get_mac_txnid);
            int s = vxlan_send_cpm_version_mismatch_msg(mreq, HZQ_OPC_HSW_MGR_GET_SWBD_MAC);
            if (s == 0)
                get_mac_sent = 1;
            else
                rc = s;
        } else if (mac_mismatch_syslog_sent == 1) {
            dpa_syslog_print(6, "VXLAN_CONSISTENCY_RESTORED",
                             "Version mismatch between CPM and HSW  for distributed MACs has been resolved\n");
            VXLAN_LOG(QKDEBUG_ERROR,
                      "VXLAN_INFO_MSG: Version mismatch between CPM and HSW for distributed MACs has been resolved\n");
            mac_mismatch_syslog_sent = 0;
        }
    }
    qk_heap_free(qk_agent_heap, vreq);
    qk_heap_free(qk_agent_heap, mreq);
    hsw_agents_free_swbd_version_plublish_pld(pub);
    return rc;
}
