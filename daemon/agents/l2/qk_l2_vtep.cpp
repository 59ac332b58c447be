// VTEP lists: the host's own layer-2-over-IP interfaces towards the
// supervisor (data-path notification 38 and the supervisor's request), and
// the supervisor's remote VTEPs of each bridge domain into the VTEP cache and,
// in batches of 30, into the data path's VTEP lists.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agents/bd/qk_bd_agent.h"
#include "qk_l2_agent.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "dpa_call.h"
#include "codec/hsw_agents_dist_msgs.h"
#include "codec/hsw_agents_msg_api.h"
#include "codec/hsw_agents_vxlan_msgs.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "codec/tlvu.h"

namespace {

// Carries VTEP information both ways between the supervisor and the data path. Upwards, a
// data-path notification or a supervisor request yields a list of at most four local entries,
// which one shared sender turns into a TLV and sends as a notification or a response. Downwards, a
// supervisor update is walked bridge domain by bridge domain, changing the VTEP cache and filling
// one reusable heap batch that is flushed to the data path. Long updates check the supervisor
// heartbeat as they go, through a time stamp handed along by pointer.
constexpr uint32_t XFACE_INFO_LEN = 28, CARD_VXLAN_GW = 244, HB_EVERY_BDS = 250;
constexpr uint32_t BATCH_HDR = 8, BATCH_ENTRY = 16;
// A full batch is 8 + 30 * 16 = 488 bytes; the structure below must match this layout without
// padding.
constexpr uint32_t BATCH_LEN = BATCH_HDR + QK_VTEP_BATCH_MAX * BATCH_ENTRY;
static_assert(BATCH_LEN == 488);
// The supervisor's change codes (1, 2, 3) differ from the batch's operation codes (0, 1), so they
// are translated and never copied across.
enum : uint32_t { VTEP_ADD = 1, VTEP_REMOVE = 2, VTEP_ADD_AGAIN = 3, UPDATE_TYPE_LIST = 1 };
enum : uint32_t { OP_ADD = 0, OP_REMOVE = 1 };

struct vtep_batch {
    uint32_t swbd;
    uint32_t count;
    struct {
        uint32_t addr, flags, slot, op;
    } e[QK_VTEP_BATCH_MAX];
};
static_assert(sizeof(vtep_batch) == BATCH_LEN);

void ip_text(uint32_t addr, char *buf, size_t len)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&addr);
    snprintf(buf, len, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// Sends the collected entries for one bridge domain and empties the batch, so the next entry lands
// in slot 0 again. An empty batch makes no call, which lets callers flush unconditionally at the
// end of a list. A failed call is logged and its entries are dropped with the rest.
void flush(vtep_batch *b, uint32_t swbd, uint32_t *stamp)
{
    if (b->count == 0)
        return;
    b->swbd = swbd;
    L2_LOG(QKDEBUG_DEBUG, "num_vteps in the payload = %d\n", (int)b->count);
    // The count covers the entries alone, as the header length is passed separately: 3 entries
    // give 48 bytes.
    uint32_t bytes = b->count * BATCH_ENTRY;
    if (qk_dpa_call_indirect1(L2_OP_VTEP_LIST_UPDATE_BATCHED, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT,
                              b, BATCH_HDR, &bytes) != QK_DPA_STATUS_OK)
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_INVALID_ARGS  qk_vtep_list_add_batched_entries failed\n");
    memset(b, 0, sizeof *b);
    qk_demux_check_n_send_cpm_heartbeat(stamp);
}

}  // namespace

// Builds and sends the local VTEP message. A failed card-type read is the one case that returns
// its status; a null list, lack of memory and encoding or sending errors are logged and return 0.
int qk_send_vtep_list(const qk_l2_vtep_list_t *list, qk_hzq_req_t *req)
{
    if (!list) {
        L2_LOG(QKDEBUG_ERROR, "Got Invalid VTEP Learn notif from DP to DPA\n");
        return 0;
    }
    uint32_t n = list->count < QK_VTEP_LIST_MAX ? list->count : QK_VTEP_LIST_MAX;
    // Sized for every entry received, before knowing which ones resolve: four entries take 4 + 4 *
    // 36 = 148 bytes.
    uint32_t size = 4 + n * (uint32_t)sizeof(hsw_agents_vtep_info_t);
    static_assert(sizeof(hsw_agents_vtep_info_t) == 36);
    auto *msg = static_cast<hsw_agents_vtep_info_update_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!msg) {
        L2_LOG(QKDEBUG_ERROR, "Not enough memory in qk_agent_heap to notify vteps to cpm\n");
        return 0;
    }
    uint32_t card = 0;
    uint32_t st = qk_dpa_call_indirect1(L2_OP_CARD_GET_TYPE, 0, QK_DPA_FLAG_OUT, &card, sizeof card, nullptr);
    if (st != QK_DPA_STATUS_OK) {
        L2_LOG(QKDEBUG_ERROR, "%s: Couldn't get card type\n", __func__);
        qk_heap_free(qk_agent_heap, msg);
        return (int)st;
    }
    memset(msg, 0, size);
    L2_LOG(QKDEBUG_DEBUG, "%s - Got VTEP List Learn notif from DP, numEntries: %d\n", __func__, (int)n);
    uint32_t filled = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t ltl = list->e[i].ltl, addr = list->e[i].addr;
        L2_LOG(QKDEBUG_DEBUG, "%s - Received VTEP IP : %x, LTL : %d\n", __func__, addr, (int)ltl);
        uint32_t veth = 0;
        // An entry whose port has no veth interface is left out. Since filled advances only for
        // resolved entries, the message has no gaps: if the second of three fails, the third
        // becomes vteps[1] and the count is 2.
        if (qk_dpa_call_indirect1(L2_OP_GET_PORT_VETH_IF_INDEX, ltl, QK_DPA_FLAG_OUT, &veth, sizeof veth,
                                  nullptr) != QK_DPA_STATUS_OK ||
            veth == 0) {
            L2_LOG(QKDEBUG_ERROR, "L2VTEP_AG_DP_CALL_FAILED Failed to get veth if_index for lveth if_index %08x\n",
                   veth);
            continue;
        }
        hsw_agents_vtep_info_t &e = msg->vteps[filled++];
        e.if_index = veth;
        e.vtep.ip.family = 1;
        memcpy(e.vtep.ip.addr, &addr, 4);
    }
    msg->vtep_count = filled;
    // This gets the list as received, including entries that were left out of the message.
    vxlan_vtep_ip_update(list);
    // Only the first record carries this value, and with nothing filled there is no record to put
    // it in.
    if (filled)
        msg->vteps[0].vtep.f170 = card == CARD_VXLAN_GW ? 3 : 1;
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (hsw_agents_vtep_info_update_to_tlv(msg, &buf, &buf_len, 0, &enc_len, 0) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2VTEP_AG_TLV_ERR %s(struct to tlv failed)\n", __func__);
    } else if (!buf) {
        L2_LOG(QKDEBUG_ERROR, "L2VTEP_TLV_ERR %s:tlv_array is NULL\n", __func__);
    } else {
        L2_LOG(QKDEBUG_INFO, "Num of bytes filled for VTEPlist learn notification: %d \n", (int)enc_len);
        if (req) {
            if (qk_agent_send_response(req, buf, enc_len) < 0)
                L2_LOG(QKDEBUG_ERROR, "qk_l2_agent_handler: send failed\n");
        } else {
            qk_agent_send_notification(HZQ_OPC_HSW_MGR_VTEP_INFO_UPDATE, 0, buf, enc_len, 0);
        }
    }
    // Reached by the failed encoding as well, which may have left a buffer.
    if (buf)
        tlvu_free(buf);
    qk_heap_free(qk_agent_heap, msg);
    return 0;
}

int qk_process_vtep_list_notif(void *payload)
{
    if (!payload)
        return qk_send_vtep_list(nullptr, nullptr);
    // Working on a copy lets the count be limited without changing the payload.
    qk_l2_vtep_list_t list;
    memcpy(&list, payload, sizeof list);
    // The notification is registered for its 36 bytes: at most four entries.
    if (list.count > QK_VTEP_LIST_MAX)
        list.count = QK_VTEP_LIST_MAX;
    return qk_send_vtep_list(&list, nullptr);
}

int qk_l2_agent_vtep_get_update(qk_hzq_req_t *req, uint32_t, void *, uint32_t)
{
    qk_l2_vtep_list_t list;
    memset(&list, 0, sizeof list);
    // The walk starts from all ones and then continues from the last LTL returned, until the data
    // path reports no further interface or four entries are stored.
    uint32_t cursor = 0xffffffffu;
    while (list.count < QK_VTEP_LIST_MAX) {
        uint32_t ltl = 0;
        if (qk_dpa_call_indirect1(L2_OP_GET_NEXT_L2LISP_XFACE, cursor, QK_DPA_FLAG_OUT, &ltl, sizeof ltl, nullptr) !=
            QK_DPA_STATUS_OK)
            break;
        // The cursor moves before the details are read, so an interface whose read fails is passed
        // over instead of being fetched again; it uses up none of the four places.
        cursor = ltl;
        uint8_t info[XFACE_INFO_LEN] = {};
        if (qk_dpa_call_indirect1(L2_OP_GET_L2LISP_XFACE_INFO, ltl, QK_DPA_FLAG_OUT, info, sizeof info, nullptr) !=
            QK_DPA_STATUS_OK)
            continue;
        uint32_t addr;
        memcpy(&addr, info + 4, 4);
        L2_LOG(QKDEBUG_DEBUG, "%s: Adding VTEP %d: 0x%x LTL %d\n", __func__, (int)list.count, addr, (int)ltl);
        list.e[list.count].ltl = ltl;
        list.e[list.count].addr = addr;
        list.count++;
    }
    L2_LOG(QKDEBUG_DEBUG, "%s: Got %d VTEPs to report\n", __func__, (int)list.count);
    qk_send_vtep_list(&list, req);
    return 0;
}

// Applies the supervisor's remote VTEPs. With the VXLAN module not connected the request is
// accepted with 0 and not even parsed. A domain of the wrong type or a failed cache add makes the
// final result 1, but the remaining domains are still processed.
int qk_l2_agent_vtep_update(qk_hzq_req_t *req, uint32_t opcode, void *, uint32_t)
{
    if (opcode != HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE && opcode != HZQ_OPC_HSW_MGR_DNLD_SWBD_VTEP_INFO_UPDATE) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_OPCODE not HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE, %d\n", (int)opcode);
        return 1;
    }
    if (!vxlan_is_module_connected())
        return 0;
    uint32_t stamp = (uint32_t)time(nullptr);
    qk_demux_check_n_send_cpm_heartbeat(&stamp);
    hsw_agents_swbd_vtep_update_req_t *r = nullptr;
    int32_t size = 0;
    int rc = hsw_agents_parse_swbd_vtep_update_req_payld(req, &size, &r);
    if (rc != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV 0x%x\n", rc);
        if (r)
            hsw_agents_free_swbd_vtep_update_req_payld(r);
        return 1;
    }
    if (!r) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV, NULL req\n");
        return 1;
    }
    auto *batch = static_cast<vtep_batch *>(qk_heap_alloc(qk_agent_heap, sizeof(vtep_batch)));
    if (!batch) {
        L2_LOG(QKDEBUG_ERROR, "BDAGENT_NO_MEM Failure to malloc vtep batched payload\n");
        hsw_agents_free_swbd_vtep_update_req_payld(r);
        return 1;
    }
    memset(batch, 0, sizeof *batch);
    bool failed = false;
    for (uint32_t i = 0; i < r->swbd_count; i++) {
        // With 250 as the interval, this runs at indexes 250, 500 and so on; index 0 is skipped
        // because a check was made just before parsing.
        if (i && i % HB_EVERY_BDS == 0)
            qk_demux_check_n_send_cpm_heartbeat(&stamp);
        const hsw_agents_swbd_vtep_list_update_t &bd = r->swbds[i];
        const hsw_agents_vtep_list_t *vl = bd.vtep_list;
        L2_LOG(QKDEBUG_DEBUG, "Index %d, SWBD: %d, Type: %d VTEP Count: %d\n", (int)i, (int)bd.swbd, (int)bd.type,
               vl ? (int)vl->vtep_count : 0);
        if (bd.type != UPDATE_TYPE_LIST) {
            failed = true;
            continue;
        }
        // The version is recorded even when the domain brings no VTEP list.
        vxlan_vtep_version_update(bd.swbd, bd.vtep_version, opcode);
        if (!vl)
            continue;
        uint8_t rec[QK_BD_INFO_LEN];
        // Without a hardware bridge domain the cache is still maintained, but nothing is batched
        // for the data path.
        bool found = qk_l2_hwbd_for_swbd(bd.swbd, rec) == QK_DPA_STATUS_OK;
        for (uint32_t k = 0; k < vl->vtep_count; k++) {
            const hsw_agents_vtep_t &v = vl->vteps[k];
            uint32_t addr;
            memcpy(&addr, v.ip.addr, 4);
            char ip[16];
            ip_text(addr, ip, sizeof ip);
            L2_LOG(QKDEBUG_DEBUG, "VTEP: %d, IP: %s, Flags: 0x%x, Slot: 0x%x, Notif_Type: %d\n", (int)k, ip, v.f170,
                   v.f186, (int)v.f169);
            qk_vtep_cache_entry_t c = {addr, v.f170, v.f186, 0};
            if (v.f169 == VTEP_ADD || v.f169 == VTEP_ADD_AGAIN) {
                // A native VTEP stays out of the cache, yet it still goes into the batch below.
                if (!vxlan_is_native_vtep(addr)) {
                    L2_LOG(QKDEBUG_DEBUG, "VTEP: %d, IP: %s. Add to BD(%d) cache\n", (int)k, ip, (int)bd.swbd);
                    if (qk_add_vtep_bd_cache(bd.swbd, &c) != 0)
                        failed = true;
                }
                if (found)
                    batch->e[batch->count++] = {addr, v.f170, v.f186, OP_ADD};
            } else if (v.f169 == VTEP_REMOVE) {
                L2_LOG(QKDEBUG_DEBUG, "VTEP: %d, IP: %s. Remove from BD(%d) cache\n", (int)k, ip, (int)bd.swbd);
                qk_remove_vtep_bd_cache(bd.swbd, &c);
                if (found)
                    batch->e[batch->count++] = {addr, v.f170, v.f186, OP_REMOVE};
            }
            // Each VTEP adds at most one entry, so flushing after every 30 keeps the index within
            // the array. If all of 65 VTEPs add one, batches of 30 and 30 go out here and the last
            // 5 after the loop.
            if ((k + 1) % QK_VTEP_BATCH_MAX == 0 && found)
                flush(batch, bd.swbd, &stamp);
        }
        if (found)
            flush(batch, bd.swbd, &stamp);
        // The batch header names a single bridge domain, so no entry may carry over into the next
        // one.
        memset(batch, 0, sizeof *batch);
    }
    // The loop's list and VTEP references point into this request, so it is released only after
    // the last domain.
    hsw_agents_free_swbd_vtep_update_req_payld(r);
    qk_heap_free(qk_agent_heap, batch);
    qk_demux_check_n_send_cpm_heartbeat(&stamp);
    return failed ? 1 : 0;
}
