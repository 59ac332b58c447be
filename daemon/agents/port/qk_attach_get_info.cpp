// The supervisor's paging through the host's attached ports after a
// (re)connection, the attach-pending record filled from an attach record
// (also for the notifications and the retry batches), and the vMotion
// event notification.
#include <cstring>

#include "agents/syslog/qk_syslog_agent.h"
#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "qk_heap.h"
#include "codec/tlvu.h"

namespace {

// Answers the supervisor's paged request for the host's attach records and sends vMotion events as
// TLV notifications. The request handler decodes the request, walks attach_list from its head,
// lets qk_set_vim_attach_pending_info fill one response entry per matching record, then encodes
// and sends the answer. The walk also retires records that are no longer wanted active, so serving
// a page can change the list. Response entries must start out zeroed, because the filler sets
// flags by OR and skips fields that do not apply.
enum : uint16_t { OP_GET_CARD_SWITCH_UUID = 175 };
enum : uint16_t { AP_FLAG_NEW = 0x1, AP_FLAG_NO_ALIAS = 0x2, AP_FLAG_PC_MEMBER = 0x4, AP_FLAG_AUTO_NEG = 0x8 };

// A null source leaves dst as it was. strncpy adds no NUL when src has max or more characters, so
// the end of the text then comes from a destination that was zeroed beforehand.
void copy_text(char *dst, const char *src, size_t max)
{
    if (src)
        strncpy(dst, src, max);
}

}  // namespace

void qk_set_vim_attach_pending_info(vim_hsw_attach_pending_info_t *e, qk_attach_info *r)
{
    const char *fn = "qk_set_vim_attach_pending_info";
    e->cookie = r->cookie;
    e->if_index = r->if_index;
    e->veth_if_index = r->veth_if_index;
    if (const qk_attach_data_t *a = r->att_data) {
        copy_text(e->profile_alias, a->profile_alias, QK_ATT_PROFILE_ALIAS_MAX);
        e->alias_type = a->alias_type;
        copy_text(e->ds_uuid, a->ds_uuid, QK_ATT_DS_UUID_MAX);
        e->ds_id_type = a->ds_id_type;
        e->ds_port_num = a->ds_port_num;
        e->ds_port_type = a->ds_port_type;
        copy_text(e->vm_name, a->vm_name, QK_ATT_VM_NAME_MAX);
        copy_text(e->vm_uuid, a->vm_uuid, QK_ATT_VM_UUID_MAX);
        e->uuid_type = a->uuid_type;
        PA_LOG(QKDEBUG_DEBUG, "%s: ds_id from attach info = %s type = %d\n", fn, e->ds_uuid, (int)e->ds_id_type);
        // An attach without a switch UUID is reported with the one the data path holds. The call
        // may fill all QK_ATT_DS_UUID_MAX bytes, so the byte after them is set to NUL by hand.
        if (!e->ds_uuid[0]) {
            uint32_t n = QK_ATT_DS_UUID_MAX;
            qk_dpa_call_indirect1(OP_GET_CARD_SWITCH_UUID, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, e->ds_uuid, 0, &n);
            e->ds_uuid[QK_ATT_DS_UUID_MAX] = 0;
            PA_LOG(QKDEBUG_INFO, "%s: Updated vim attach info with switch uuid = %s\n", fn, e->ds_uuid);
        }
        memcpy(e->mac, a->mac, 6);
        e->port_type = a->port_type;
        e->port_num = a->port_num;
        if (a->port_type == QK_ATT_PORT_NAMED || a->port_type == QK_ATT_PORT_NAMED_PHY)
            copy_text(e->conn_dev_str, a->conn_dev_str, QK_ATT_CONN_DEV_STR_MAX);
        e->value1 = a->value1;
        e->value2 = a->value2;
        if (r->flags & QK_ATT_INFO_FLAG_NO_ALIAS)
            e->flags |= AP_FLAG_NO_ALIAS;
        // These are the same two port types for which qk_cmp_attach_data compares port_key; for
        // others the hv part stays as the caller left it.
        if (a->ds_port_type == 4 || a->ds_port_type == 5) {
            copy_text(e->hv.port_key, a->port_key, QK_ATT_PORT_KEY_MAX);
            copy_text(e->hv.pp_guid, a->pp_guid, 47);
            copy_text(e->hv.network_guid, a->network_guid, 47);
        }
    }
    if (r->flags & QK_ATT_INFO_FLAG_NEW)
        e->flags |= AP_FLAG_NEW;
    // oper has no initial value, so duplex, speed and auto_neg come entirely from this call. It
    // also runs before the record's state, reason and errdis event are read below.
    qk_phy_port_oper_info_t oper;
    qk_update_port_state(r, &oper);
    e->port_state = r->port_state;
    e->reason = r->state_reason;
    e->errdis_event = r->errdis_event;
    e->duplex = oper.duplex;
    e->speed = oper.speed;
    if (r->flags & QK_ATT_INFO_FLAG_PC_MEMBER)
        e->flags |= AP_FLAG_PC_MEMBER;
    if (oper.auto_neg)
        e->flags |= AP_FLAG_AUTO_NEG;
}

// Returns -1 only for a null payload or a foreign opcode. A request that cannot be decoded is
// still answered, with the slot and no records; when memory runs out, nothing is sent and the
// result is 0 all the same.
int qk_port_attach_pending_get_info_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (!payload || opcode != QK_OPC_VIM_ATTACH_PENDING_GET_INFO)
        return -1;
    uint32_t slot = qk_pa_card_number();
    PA_LOG(QKDEBUG_DEBUG, "Recvd attach_get_info for slot %u\n", slot);
    vim_hsw_attach_pending_get_info_req_pld_t *rq = nullptr;
    uint32_t n = 0;
    if (qk_pa_body_short(payload, length) ||
        vim_hsw_attach_pending_get_info_req_pld_to_struct(&rq, payload, (int)length, 0) != 0 || !rq) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR payload to struct returned error\n");
        // A failed decode may still have handed back a struct. It is released, and the null rq
        // then makes the code below skip the walk.
        if (rq)
            tlvu_free(rq);
        rq = nullptr;
    } else {
        // A max_records of 0 means no limit, so room is made for the whole list.
        n = rq->max_records ? rq->max_records : attach_list_num;
    }
    uint32_t size = sizeof(vim_hsw_attach_pending_get_info_rsp_pld_t) + n * sizeof(vim_hsw_attach_pending_info_t);
    auto *rsp = static_cast<vim_hsw_attach_pending_get_info_rsp_pld_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!rsp) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem\n");
        if (rq)
            tlvu_free(rq);
        return 0;
    }
    memset(rsp, 0, size);
    rsp->slot = (uint16_t)slot;
    if (rq && n > 0) {
        if (rq->slot != slot) {
            PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Bad slot in attach_pending_get_info req msg %u \n", (unsigned)rq->slot);
        } else {
            // The usage warning belongs to the first page only, where the request's if_index is 0,
            // so a sync over several pages logs it once.
            if (rq->if_index == 0 && veth_attach_num > QK_VETH_USAGE_WARN)
                dpa_syslog_print(4, "VETH_USAGE",
                                 "Number of virtual ports connected on host has reached %u (max supported is %u)",
                                 veth_attach_num, QK_VETH_MAX);
            // Set anew on each page and cleared after the walk once no further page is needed.
            cpm_sync_state_cntr = QK_CPM_SYNC_TICKS_GET_INFO;
            qk_attach_info *r = attach_list.first;
            while (r) {
                // Saved first, because qk_free_attach_info may release r.
                qk_attach_info *next = r->list.next;
                if (!(r->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
                    // The port left the host: a waiting record takes its
                    // place and owes its attach.
                    if (qk_attach_info *partner = qk_free_attach_info(r, 0)) {
                        // The loop goes on with the partner itself, whose list.next is read in the
                        // next round, so it has to be linked by then. A null partner means that r
                        // was freed with nothing waiting or was kept for a pending detach; both
                        // move on to next.
                        qk_port_queue_attach_retry(partner);
                        r = partner;
                        continue;
                    }
                    r = next;
                    continue;
                }
                // With n = 2, records 10, 20 and 30 and a request if_index of 0, entries 10 and 20
                // are filled and record 30 sets more. A request with if_index 20 then returns 30.
                // Paging this way covers each record once only while the list is in ascending
                // if_index order.
                if (rsp->count == n) {
                    rsp->more = 1;
                    break;
                }
                if (r->if_index > rq->if_index)
                    qk_set_vim_attach_pending_info(&rsp->entries[rsp->count++], r);
                r = next;
            }
            if (!rsp->more)
                cpm_sync_state_cntr = 0;
        }
    }
    if (rq)
        tlvu_free(rq);
    // A size of 0 is handled like a failed allocation, and no response goes out. The encoder
    // writes into this caller-owned buffer, which is why it goes back to qk_agent_heap and not to
    // tlvu_free.
    uint32_t tlv_size = vim_hsw_attach_pending_get_info_rsp_pld_get_tlv_sz(rsp);
    void *out = tlv_size ? qk_heap_alloc(qk_agent_heap, tlv_size) : nullptr;
    if (!out) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem\n");
    } else {
        uint32_t len = 0;
        if (vim_hsw_attach_pending_get_info_rsp_pld_to_tlv(rsp, &out, tlv_size, 0, &len, TLVU_ENCODE_CALLER_BUFFER) !=
            0)
            PA_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG trouble converting get attach pending rsp to TLV\n");
        else
            qk_agent_send_response(req, out, len);
        qk_heap_free(qk_agent_heap, out);
    }
    qk_heap_free(qk_agent_heap, rsp);
    return 0;
}

// Event 2 is logged as an arrival and any other value as a departure. Returns -1 when encoding
// fails, otherwise the result of the send.
int qk_send_vmotion_event_notify(uint32_t event, uint32_t port, uint8_t ds_port_type, const char *uuid,
                                 uint8_t ds_id_type, uint32_t node)
{
    const char *fn = "qk_send_vmotion_event_notify";
    PA_LOG(QKDEBUG_DEBUG, "%s:Rcvd vmotion event %s for dvport %d \n", fn, event == 2 ? "Arrival" : "Departure",
           (int)port);
    vim_hsw_vmotion_event_notify_t m;
    memset(&m, 0, sizeof m);
    m.event = (uint8_t)event;
    m.ds_port_num = port;
    m.ds_port_type = ds_port_type;
    m.ds_id_type = ds_id_type;
    // A uuid of 47 or more characters gets no NUL from strncpy; its end comes from the memset
    // above.
    if (uuid)
        strncpy(m.ds_uuid, uuid, 47);
    // A null out lets the encoder allocate the message, so tlvu_free releases it on each path,
    // including a failed encode that left a buffer behind.
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    if (vim_hsw_vmotion_event_notify_to_tlv(&m, &out, &room, 0, &len, 0) != 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s(struct to tlv failed)\n", fn);
        if (out)
            tlvu_free(out);
        return -1;
    }
    if (!out) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: ERROR: tlv_array is NULL \n", fn);
        return -1;
    }
    int rc = qk_agent_send_notification(QK_OPC_VIM_VMOTION_EVENT, 0, out, len, node);
    tlvu_free(out);
    return rc;
}

// Hands the event to the demux layer as given and returns its result; no message is built here.
int qk_vmotion_event_notify(uint32_t event, uint32_t port, uint32_t ds_port_type, const char *uuid,
                            uint32_t ds_id_type)
{
    return qk_demux_send_vmotion_event_notify(event, port, ds_port_type, uuid, ds_id_type);
}
