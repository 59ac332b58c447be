// The supervisor notifications of the attach records: attach pending,
// attach update pending, detach pending and port status update, each as a
// batch sender of any number of entries and (but the status) a one-record
// sender.
#include <cstring>

#include "codec/vim_msgs.h"
#include "qk_pa_log.h"
#include "qk_port_stats.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"

namespace {

struct sender_texts {
    const char *name;
    const char *not_connected;
    const char *encode;
    const char *send;
    const char *sent;
};

const sender_texts ATT = {"qk_send_att_pending_notify",
                          "DPA_CPM_ERR Skipping send of att pending notify: cpm not connected",
                          "DPA_INTERNAL_ERR %s: Error converting attach pending notify to TLV",
                          "DPA_HZQ_ERR Error %d sending att pending notify", "Sent att pend notify: num=%u, len=%d"};
const sender_texts UPD = {"qk_send_att_update_pending_notify",
                          "DPA_CPM_ERR Skipping send of att update pending notify: cpm not connected",
                          "DPA_INTERNAL_ERR %s: Error converting attach update notify to TLV",
                          "DPA_CPM_ERR Error %d sending att update pending notify",
                          "Sent att update pend notify: num=%u, len=%d"};
const sender_texts DET = {"qk_send_det_pending_notify",
                          "DPA_CPM_ERR Skipping send of detach pending update notify: cpm not connected",
                          "DPA_INTERNAL_ERR trouble converting detach notify to TLV",
                          "DPA_HZQ_ERR Error %d sending det pending notify", "Sent det pend notify: num=%u, len=%d"};
const sender_texts STS = {"qk_send_port_status_update_notify",
                          "DPA_CPM_ERR Skipping send of port status update notify: cpm not connected",
                          "DPA_INTERNAL_ERR converting port status chg notify to TLV",
                          "DPA_HZQ_ERR Error %d sending port status chg notify",
                          "Sent port status update notify: num=%u, len=%d"};

// The steps every batch sender shares; size and encode are the payload's.
template <typename P, typename Size, typename Encode>
int send(const sender_texts &t, uint32_t opcode, const P *payload, uint32_t node, Size size_of, Encode encode)
{
    if (!(qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED)) {
        PA_LOG(QKDEBUG_LOG, "%s", t.not_connected);
        return -1;
    }
    uint32_t size = size_of(payload);
    void *buf = size ? qk_heap_alloc(qk_agent_heap, size) : nullptr;
    if (!buf) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem");
        return -1;
    }
    uint32_t len = 0;
    int rc = encode(payload, &buf, size, &len);
    if (rc != 0) {
        PA_LOG(QKDEBUG_LOG, t.encode, t.name);
    } else {
        // The transport answers the bytes it sent: 0 here.
        rc = qk_agent_send_notification(opcode, QK_VIM_SAP, buf, len, node);
        if (rc < 0) {
            PA_LOG(QKDEBUG_LOG, t.send, rc);
        } else {
            PA_LOG(QKDEBUG_DEBUG, t.sent, payload->count, (int)len);
            rc = 0;
        }
    }
    qk_heap_free(qk_agent_heap, buf);
    return rc;
}

// The generated encoders of the catalogue into the caller's buffer.
template <typename P, int (*TO_TLV)(const P *, void **, uint32_t *, uint32_t, uint32_t *, int)>
int encode_generated(const P *p, void **buf, uint32_t size, uint32_t *len)
{
    uint32_t room = size;
    return TO_TLV(p, buf, &room, 0, len, TLVU_ENCODE_CALLER_BUFFER);
}

// A zeroed one-entry payload.
template <typename P, typename E>
struct one_entry {
    alignas(8) uint8_t bytes[sizeof(P) + sizeof(E)] = {};
    P *pld = reinterpret_cast<P *>(bytes);
    one_entry() { pld->count = 1; }
};

void mark_sent(int rc, qk_attach_info *info)
{
    if (rc == 0)
        info->flags |= QK_ATT_INFO_FLAG_NOTIFY_SENT;
}

}  // namespace

int qk_send_att_pending_notify(const vim_hsw_attach_pending_notify_pld_t *payload, uint32_t node)
{
    return send(
        ATT, QK_OPC_VIM_ATTACH_PENDING_NOTIFY, payload, node, vim_hsw_attach_pending_notify_pld_get_tlv_sz,
        [](const vim_hsw_attach_pending_notify_pld_t *p, void **buf, uint32_t size, uint32_t *len) {
            return vim_hsw_attach_pending_notify_pld_to_tlv(p, buf, size, 0, len, TLVU_ENCODE_CALLER_BUFFER);
        });
}

int qk_send_att_update_pending_notify(const vim_hsw_att_update_notify_pld_t *payload, uint32_t node)
{
    return send(UPD, QK_OPC_VIM_ATT_UPDATE_NOTIFY, payload, node, vim_hsw_att_update_notify_pld_get_tlv_sz,
                encode_generated<vim_hsw_att_update_notify_pld_t, vim_hsw_att_update_notify_pld_to_tlv>);
}

int qk_send_det_pending_notify(const vim_hsw_detach_pending_notify_pld_t *payload)
{
    return send(DET, QK_OPC_VIM_DETACH_PENDING_NOTIFY, payload, 0, vim_hsw_detach_pending_notify_pld_get_tlv_sz,
                encode_generated<vim_hsw_detach_pending_notify_pld_t, vim_hsw_detach_pending_notify_pld_to_tlv>);
}

int qk_send_port_status_update_notify(const vim_hsw_port_status_update_pld_t *payload, uint32_t node)
{
    return send(STS, QK_OPC_VIM_PORT_STATUS_UPDATE, payload, node, vim_hsw_port_status_update_pld_get_tlv_sz,
                encode_generated<vim_hsw_port_status_update_pld_t, vim_hsw_port_status_update_pld_to_tlv>);
}

int qk_send_attach_pending_notify(void *record, uint32_t node)
{
    auto *info = static_cast<qk_attach_info *>(record);
    one_entry<vim_hsw_attach_pending_notify_pld_t, vim_hsw_attach_pending_info_t> one;
    qk_set_vim_attach_pending_info(&one.pld->entries[0], info);
    PA_LOG(QKDEBUG_DEBUG, "%s: Sending attach pending notify for %s", "qk_send_attach_pending_notify",
           info->short_name);
    int rc = qk_send_att_pending_notify(one.pld, node);
    mark_sent(rc, info);
    return rc;
}

int qk_send_attach_update_pending_notify(void *record, uint32_t node)
{
    auto *info = static_cast<qk_attach_info *>(record);
    one_entry<vim_hsw_att_update_notify_pld_t, vim_hsw_att_update_info_t> one;
    vim_hsw_att_update_info_t &e = one.pld->entries[0];
    e.if_index = info->if_index;
    e.cookie = info->cookie;
    e.upd_cookie = info->upd_cookie;
    if (info->att_data) {
        strncpy(e.vm_uuid, info->att_data->vm_uuid, sizeof e.vm_uuid - 1);
        e.uuid_type = info->att_data->uuid_type;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Sending attach update notify for %s", "qk_send_attach_update_pending_notify",
           info->short_name);
    int rc = qk_send_att_update_pending_notify(one.pld, node);
    mark_sent(rc, info);
    return rc;
}

int qk_send_detach_pending_notify(void *record, uint32_t)
{
    auto *info = static_cast<qk_attach_info *>(record);
    one_entry<vim_hsw_detach_pending_notify_pld_t, vim_hsw_detach_pending_info_t> one;
    one.pld->entries[0].cookie = info->cookie;
    one.pld->entries[0].if_index = info->if_index;
    PA_LOG(QKDEBUG_DEBUG, "%s:Sending detach pending notify for %s", "qk_send_detach_pending_notify",
           info->short_name);
    int rc = qk_send_det_pending_notify(one.pld);
    mark_sent(rc, info);
    return rc;
}
