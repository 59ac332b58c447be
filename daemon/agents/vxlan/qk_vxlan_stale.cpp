// The supervisor's stale clearing: stale MACs (opcode 148564) and VTEPs
// (148566) of the domains in the data path, manual or by offline slots, and
// the control-protocol mark of VTEPs (148580). Each closes an outstanding
// resend request whose token it carries.
#include <cstring>
#include <ctime>

#include "agents/bd/qk_bd_agent.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "qk_vxlan.h"

namespace {

constexpr uint32_t F_MANUAL = 0x2, F_REMOTE = 0x4, F_SLOTS = 0x8, F_MARK_BGP = 0x4, MAX_SLOT = 1024;

void set_slot(qk_vxlan_clear_stale_req *r, uint32_t slot)
{
    if (slot < MAX_SLOT)
        r->slots[slot / 8] |= (uint8_t)(0x80u >> (slot % 8));
}

// Decodes a clear message: the structure, or null after its log line.
hsw_agents_swbd_clear_stale_entries_notify_t *decode(qk_hzq_req_t *req, uint32_t *slot_count)
{
    hsw_agents_swbd_clear_stale_entries_notify_t *m = nullptr;
    int32_t size = 0;
    int rc = hsw_agents_parse_swbd_clear_stale_entries_notify_pld(req, &size, &m);
    if (rc != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TLV_ERR %s Failed to get struct from TLV 0x%x\n", __func__, (unsigned)rc);
        hsw_agents_free_swbd_clear_stale_entries_notify_pld(m);
        return nullptr;
    }
    if (!m) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TLV_ERR %s Failed to get struct from TLV, NULL req\n", __func__);
        return nullptr;
    }
    // The slots the decoded block holds, whatever the count says.
    uint32_t room = size > (int32_t)sizeof(*m) ? (uint32_t)((size_t)size - sizeof(*m)) / 4u : 0;
    *slot_count = m->num_offline_slot < room ? m->num_offline_slot : room;
    return m;
}

qk_vxlan_clear_stale_req *new_request(const char *fail)
{
    auto *r = static_cast<qk_vxlan_clear_stale_req *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_vxlan_clear_stale_req)));
    if (!r) {
        VXLAN_LOG(QKDEBUG_ERROR, "%s", fail);
        return nullptr;
    }
    memset(r, 0, sizeof *r);
    r->slot_size = 128;
    return r;
}

// Sends the request's domains in calls of 100 (the rest at the end): 0, or
// the failed call's status.
template <typename Send> uint32_t walk_domains(qk_vxlan_clear_stale_req *r, uint8_t skip_flag, uint32_t *stamp,
                                               Send send)
{
    for (uint32_t b = 0; vtep_mac_version_tbl.buckets && b < vtep_mac_version_tbl.count; b++)
        for (qk_vxlan_version_node *n = vtep_mac_version_tbl.buckets[b].head; n; n = n->next) {
            if (!(n->flags & VXLAN_CREATED_ON_DP) || (n->flags & skip_flag))
                continue;
            r->swbd[r->count++] = n->swbd;
            if (r->count < VXLAN_CLEAR_STALE_MAX)
                continue;
            uint32_t st = send(r, VXLAN_CLEAR_STALE_MAX);
            if (st != QK_DPA_STATUS_OK) {
                VXLAN_LOG(QKDEBUG_ERROR, "%s: VXLAN_DP_API_FAIL\n", __func__);
                return st;
            }
            qk_demux_check_n_send_cpm_heartbeat(stamp);
            memset(r->swbd, 0, sizeof r->swbd);
            r->count = 0;
        }
    if (r->count) {
        uint32_t st = send(r, r->count);
        if (st != QK_DPA_STATUS_OK) {
            VXLAN_LOG(QKDEBUG_ERROR, "%s: VXLAN_DP_API_FAIL\n", __func__);
            return st;
        }
    }
    return 0;
}

uint32_t request_bytes(void) { return (uint32_t)sizeof(qk_vxlan_clear_stale_req); }

}  // namespace

int vxlan_handle_stale_swbd_mac(qk_hzq_req_t *req, uint32_t, void *, uint32_t)
{
    uint32_t stamp = (uint32_t)time(nullptr), slots = 0;
    hsw_agents_swbd_clear_stale_entries_notify_t *m = decode(req, &slots);
    if (!m)
        return 1;
    qk_vxlan_clear_stale_req *r = new_request("BDAGENT_NO_MEM Failure to malloc payload\n");
    if (!r) {
        hsw_agents_free_swbd_clear_stale_entries_notify_pld(m);
        return -12;
    }
    if (m->flags & F_MANUAL) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Debug CLEAR MAC message \n", __func__);
        r->manual = 1;
    } else {
        if (m->token == get_mac_txnid) {
            VXLAN_LOG(QKDEBUG_DEBUG, "%s: Setting get_mac_sent to FALSE \n", __func__);
            get_mac_sent = 0;
        }
        for (uint32_t i = 0; i < slots; i++)
            set_slot(r, m->slots[i]);
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Received automatic clear MAC message with offline slot count %d:\n", __func__,
                  (int)slots);
    }
    uint32_t st = walk_domains(r, VXLAN_MAC_NEEDS_RESYNC, &stamp, [](qk_vxlan_clear_stale_req *q, uint32_t n) {
        VXLAN_LOG(QKDEBUG_DEBUG, "Called qk_set_clear_stale with %d BDs\n", (int)n);
        uint32_t bytes = request_bytes();
        return qk_dpa_call_indirect1(VXLAN_OP_SET_CLEAR_STALE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT,
                                     q, 0, &bytes);
    });
    qk_heap_free(qk_agent_heap, r);
    hsw_agents_free_swbd_clear_stale_entries_notify_pld(m);
    return (int)st;
}

int vxlan_handle_stale_swbd_vtep(qk_hzq_req_t *req, uint32_t, void *, uint32_t)
{
    uint32_t stamp = (uint32_t)time(nullptr), slots = 0;
    hsw_agents_swbd_clear_stale_entries_notify_t *m = decode(req, &slots);
    if (!m)
        return 1;
    struct {
        uint32_t size;
        uint8_t bits[128];
    } offline = {128, {}};
    uint8_t manual = 0;
    if (m->flags & F_MANUAL) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Manual CLEAR VTEP message. Initiated through CLI \n", __func__);
        manual = 1;
    } else {
        if (m->token == get_vtep_txnid)
            get_vtep_sent = 0;
        for (uint32_t i = 0; i < slots; i++)
            if (m->slots[i] < MAX_SLOT)
                offline.bits[m->slots[i] / 8] |= (uint8_t)(0x80u >> (m->slots[i] % 8));
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Rcvd automatic clear VTEP message with offline slot count %d\n", __func__,
                  (int)slots);
    }
    vxlan_remove_dirty_vteps(&offline, manual, (uint8_t)m->flags);
    qk_vxlan_clear_stale_req *r = new_request("BDAGENT_NO_MEM Failure to malloc vtep batched payload\n");
    if (!r) {
        hsw_agents_free_swbd_clear_stale_entries_notify_pld(m);
        return -12;
    }
    r->manual = manual;
    memcpy(r->slots, offline.bits, sizeof r->slots);
    r->kind = ((m->flags & F_REMOTE) ? 1u : 0u) + ((m->flags & F_SLOTS) ? 2u : 0u);
    uint32_t st = walk_domains(r, VXLAN_VTEP_NEEDS_RESYNC, &stamp, [](qk_vxlan_clear_stale_req *q, uint32_t n) {
        VXLAN_LOG(QKDEBUG_DEBUG, "Called qk_remove_dirty_vteps with %d BDs\n", (int)n);
        uint32_t bytes = request_bytes();
        return qk_dpa_call_indirect1(VXLAN_OP_REMOVE_DIRTY_VTEPS, n,
                                     QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, q, 0, &bytes);
    });
    qk_heap_free(qk_agent_heap, r);
    hsw_agents_free_swbd_clear_stale_entries_notify_pld(m);
    return (int)st;
}

int vxlan_handle_mark_bgp_swbd(qk_hzq_req_t *req, uint32_t, void *, uint32_t)
{
    hsw_agents_swbd_mark_bgp_notify_t *m = nullptr;
    int32_t size = 0;
    int rc = hsw_agents_parse_swbd_mark_bgp_notify_pld(req, &size, &m);
    if (rc != 0 || !m) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TLV_ERR %s Failed to get struct from TLV 0x%x\n", __func__, (unsigned)rc);
        VXLAN_LOG(QKDEBUG_DEBUG, "VXLAN_TLV_ERR %s Failed to get struct from TLV, NULL req\n", __func__);
        hsw_agents_free_swbd_mark_bgp_notify_pld(m);
        return 1;
    }
    int result = 0;
    if (m->flags & F_MARK_BGP) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Debug MARK VTEP message \n", __func__);
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Delete any stale VTEPs from DP \n", __func__);
        if (qk_int32hash_tbl_t *t = qk_bd_cache_table)
            for (uint32_t b = 0; b < t->count; b++)
                for (qk_int32_list_entry_t *e = t->buckets[b].first; e; e = e->next) {
                    qk_bd_cache_entry *c;
                    memcpy(&c, e->data, sizeof c);
                    if (c)
                        c->bd_bgp_dsn = (uint8_t)(c->bd_bgp_dsn + 1);
                }
        uint32_t count = 0;
        if (qk_dpa_call_indirect1(VXLAN_OP_INC_VTEP_BD_BGP_DSN, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count) !=
            QK_DPA_STATUS_OK) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_DP_API_FAIL %s Call to DP to increment bgp dsn failed \n", __func__);
            result = 1;
        }
    } else if (m->token == get_vtep_txnid) {
        get_vtep_sent = 0;
    }
    hsw_agents_free_swbd_mark_bgp_notify_pld(m);
    return result;
}
