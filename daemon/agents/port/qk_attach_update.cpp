// Attach updates: a virtual port that stays attached takes a new VM UUID
// (data-path notification 31); the supervisor that holds the port is sent
// an update, one that does not yet gets the new identity with the attach
// under a new cookie. The supervisor's acknowledgement of an update.
#include <cstring>

#include "codec/vim_msgs.h"
#include "if_index.h"
#include "qk_pa_batch.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"

int qk_port_commit_attach_update(qk_attach_info *r, const qk_attach_notify_t *n)
{
    const char *fn = "qk_port_commit_attach_update";
    if (!r->att_data)
        return 0;
    qk_attach_data_t tmp = *r->att_data;
    char uuid[sizeof n->vm_uuid + 1];
    memcpy(uuid, n->vm_uuid, sizeof n->vm_uuid);
    uuid[sizeof n->vm_uuid] = 0;
    bool changed = false;
    if (strncmp(tmp.vm_uuid, uuid, 48) != 0) {
        PA_LOG(QKDEBUG_INFO, "%s: updating UUID[%s] on %s\n", fn, uuid, r->short_name);
        tmp.vm_uuid = uuid;
        changed = true;
    }
    if (tmp.uuid_type != n->uuid_type) {
        PA_LOG(QKDEBUG_INFO, "%s: updating UUID type[%u] on %s\n", fn, (unsigned)n->uuid_type, r->short_name);
        tmp.uuid_type = n->uuid_type;
        changed = true;
    }
    if (!changed)
        return 0;
    if (qk_attach_data_t *copy = qk_clone_attach_data(&tmp)) {
        qk_free_attach_data(r->att_data);
        r->att_data = copy;
    } else {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s: out of attach heap memory\n", fn);
    }
    return 1;
}

int qk_process_attach_update(void *data)
{
    const char *fn = "qk_process_attach_update";
    auto *n = static_cast<const qk_attach_notify_t *>(data);
    if (!n) {
        PA_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG %s: Invalid function arguments\n", fn);
        return 0;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Processing %s notification\n", fn,
           n->attach_op == QK_ATTACH_OP_UPDATE_VM ? "update" : "unknown");
    if (n->attach_op != QK_ATTACH_OP_UPDATE_VM ||
        (n->conn_type != QK_ATT_PORT_VETH && n->conn_type != QK_ATT_PORT_NAMED))
        return 0;
    uint32_t slot = qk_pa_card_number();
    uint32_t port_index = n->port_index, ds_port = n->ds_port;
    uint32_t if_index = 0;
    if_index_lveth_init(&if_index, (uint16_t)slot, (uint16_t)port_index, 0);
    qk_attach_info *r = qk_port_get_attach(if_index);
    if (!r) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Ignoring update because no attach found [%u-%u-0x%x]\n", fn, slot,
               port_index + 1, if_index);
        return 0;
    }
    if (!r->pending && !(r->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring update because attach being removed for %s\n", fn, r->short_name);
        return 0;
    }
    PA_LOG(QKDEBUG_DEBUG, "\tMAC: %x:%x:%x:%x:%x:%x slot=%u ls_port_num=%u ds_port_num=%u\n", n->mac[0], n->mac[1],
           n->mac[2], n->mac[3], n->mac[4], n->mac[5], slot, port_index, ds_port);
    PA_LOG(QKDEBUG_DEBUG, "\tds_uuid=%.48s\n", n->ds_uuid);
    PA_LOG(QKDEBUG_DEBUG, "\tUUID: %.48s\n", n->vm_uuid);
    PA_LOG(QKDEBUG_DEBUG, "\tifindex: 0x%08x VM_NAME: %.64s\n", if_index, n->vm_name);
    if (r->pending) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Updating pending attach info for %s\n", fn, r->short_name);
        if (qk_port_commit_attach_update(r->pending, n))
            return 0;
    } else if (qk_port_commit_attach_update(r, n)) {
        if (qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED) {
            if (r->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED) {
                r->upd_cookie++;
                if (!(r->flags & QK_ATT_INFO_FLAG_UPDATE_PENDING)) {
                    r->flags |= QK_ATT_INFO_FLAG_UPDATE_PENDING;
                    qk_port_check_attach(r);
                }
            } else {
                r->cookie = attach_cookie_maker++;
            }
            PA_LOG(QKDEBUG_DEBUG, "%s: Created update attach info for %s[0x%x] (cookie=%u)\n", fn, r->short_name,
                   r->if_index, r->cookie);
        }
        return 0;
    }
    PA_LOG(QKDEBUG_INFO, "%s: No changes found in attach info for %s\n", fn, r->short_name);
    return 0;
}

namespace {

// One acknowledged update: the record checked and, with both cookies right,
// its pending update cleared.
void update_entry(const vim_hsw_att_update_ack_req_info_t &e, vim_hsw_att_update_ack_rsp_info_t &a)
{
    const char *step = "qk_port_attach_update_ack_handler";
    a.if_index = e.if_index;
    a.cookie = e.cookie;
    a.upd_cookie = e.upd_cookie;
    qk_attach_info *r = e.if_index ? qk_port_get_attach(e.if_index) : nullptr;
    if (!r) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: No attach info for ifindex %x\n", step, e.if_index);
        a.status = VIM_STATUS_NO_RECORD;
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Received update attach ack for %s\n", step, r->short_name);
    if (r->cookie == e.cookie && r->upd_cookie == e.upd_cookie) {
        if (r->flags & QK_ATT_INFO_FLAG_UPDATE_PENDING) {
            r->flags &= ~QK_ATT_INFO_FLAG_UPDATE_PENDING;
            qk_port_check_notify_state(r);
        }
        a.status = 0;
    } else {
        PA_LOG(QKDEBUG_LOG,
               "DPA_IFINDX_ERR %s: Wrong cookie rcvd in update att ack (ifdx:%x att_cookie:%u-%u) upt_cookie:%u-%u\n",
               step, e.if_index, r->cookie, e.cookie, r->upd_cookie, e.upd_cookie);
        a.status = VIM_STATUS_WRONG_COOKIE;
    }
}

}  // namespace

int qk_port_att_update_ack_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    static const qk_pa_batch_codec<vim_hsw_att_update_ack_req_pld_t, vim_hsw_att_update_ack_rsp_pld_t> codec = {
        vim_hsw_att_update_ack_req_pld_to_struct, vim_hsw_att_update_ack_rsp_pld_get_tlv_sz,
        vim_hsw_att_update_ack_rsp_pld_to_tlv, "DPA_INVALID_ARG trouble converting att update ack rsp to TLV\n"};
    return qk_pa_answer_batch(req, opcode, QK_OPC_VIM_ATT_UPDATE_ACK, payload, length, "qk_port_att_update_ack_handler",
                              codec, update_entry,
                              [](const vim_hsw_att_update_ack_rsp_pld_t &rsp) { qk_pa_recheck_wrong_cookies(rsp); });
}
