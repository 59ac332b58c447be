// The HZQ layer over AIPC client 0: binding, the node address, sends, the
// receive function and the receive queue.
#include <cstring>

#include "aipc.h"
#include "aipc_qk.h"
#include "aipc_recv.h"
#include "dpa_timer.h"
#include "qk_addr.h"
#include "qk_agent_heap.h"
#include "qk_hzq.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"
#include "framework/aipc_recv_loop.h"

hzq_addr_t my_hzq_addr;
qk_hzq_sap_t my_hzq_sap = {-1, 0};
aipc_clnt_t *hzq_aipc_ops;
qk_upacket_queue_t hzq_recv_q;
volatile int hzq_receiving;
uint32_t my_aipc_addr;

namespace {

void free_msg(qk_upacket_t *p)
{
    dpa_platform_free_packet(p->pkt);
    p->pkt = nullptr;
    qk_free_upacket(p);
}

bool client_ready(const char *warning)
{
    if (!hzq_aipc_ops)
        hzq_aipc_ops = register_aipc_client(0, qk_dpa_hzq_rx);
    if (!hzq_aipc_ops) {
        HZQ_LOG(QKDEBUG_WARNING, "%s", warning);
        return false;
    }
    return true;
}

void hand_out(qk_hzq_req_t *req, qk_upacket_t *p)
{
    req->marker = QK_HZQ_REQ_MARK;
    req->pak = p;
    req->zero[0] = req->zero[1] = 0;
}

// Joins the fragments of one message into one descriptor whose buffer holds
// the data of each in order and whose MAC header (on the agent heap) is the
// first fragment's 802.3 header.
qk_upacket_t *join_fragments(qk_upacket_queue_t *q, int *err)
{
    qk_upacket_t *first = qk_upacket_queue_head(q);
    if (!first) {
        HZQ_LOG(QKDEBUG_WARNING, "HZQ: error qk_upacket_queue_head");
        *err = -1;
        return nullptr;
    }
    uint32_t total = 0;
    for (qk_upacket_t *p = first; p; p = p->nxt)
        total += (uint32_t)(p->start + p->length - p->cur);
    if (total == 0) {
        HZQ_LOG(QKDEBUG_WARNING, "HZQ: 0-sized packet received from AIPC");
        *err = -22;
        return nullptr;
    }
    *err = -1;
    qk_upacket_t *big = qk_alloc_upacket();
    if (!big) {
        HZQ_LOG(QKDEBUG_WARNING, "hzq_rx can't allocate big_pak");
        return nullptr;
    }
    big->pkt = qk_platform_alloc_packet(total + 100);
    if (!big->pkt) {
        HZQ_LOG(QKDEBUG_WARNING, "hzq_rx can't allocate big_pak->pkt size %d", (int)total);
        qk_free_upacket(big);
        return nullptr;
    }
    big->bufsize = (int32_t)(total + 100);
    big->mac = qk_agent_heap ? (uint8_t *)qk_heap_alloc_internal(qk_agent_heap, AIPC_ETH_HDR_LEN,
                                                                 "qk_dpa_hzq_rx", __LINE__)
                             : nullptr;
    if (!big->mac) {
        HZQ_LOG(QKDEBUG_WARNING, "Could not allocate MAC Header for big pkt");
        free_msg(big);
        return nullptr;
    }
    big->flags |= QK_UPACKET_MAC_ON_AGENT_HEAP;
    uint32_t copied = 0;
    for (qk_upacket_t *p = first; p; p = p->nxt) {
        uint32_t n = (uint32_t)(p->start + p->length - p->cur);
        memcpy(big->pkt + copied, p->cur, n);
        copied += n;
    }
    if (first->mac)
        memcpy(big->mac, first->mac, AIPC_ETH_HDR_LEN);
    else
        HZQ_LOG(QKDEBUG_WARNING, "MAC Hdr not copied");
    if (copied != total)
        HZQ_LOG(QKDEBUG_WARNING, "memcpy error %lu != %d", (unsigned long)copied, (int)total);
    big->start = big->cur = big->pkt;
    big->length = (int32_t)copied;
    big->dev = first->dev;
    qk_upacket_queue_purge(q);
    return big;
}

}  // namespace

int qk_dpa_hzq_init(void)
{
    qk_upacket_queue_purge(&hzq_recv_q);
    qk_upacket_queue_init(&hzq_recv_q);
    o_init(&dpa_timer_q);
    return 0;
}

int qk_dpa_hzq_exit(void)
{
    hzq_receiving = 0;
    qk_upacket_queue_purge(&hzq_recv_q);
    aipc_poll_exit();
    int rc = 0;
    if (hzq_aipc_ops) {
        rc = unregister_aipc_client(0);
        hzq_aipc_ops = nullptr;
    }
    return rc;
}

int qk_dpa_hzq_bind(int, uint32_t sap)
{
    my_hzq_addr.sap = sap;
    my_hzq_sap.queue = 0;
    return 0;
}

int qk_dpa_hzq_unbind(void)
{
    my_hzq_sap.queue = -1;
    return 0;
}

int qk_dpa_hzq_set_my_addr(int, uint32_t node)
{
    HZQ_LOG(QKDEBUG_INFO, "hzq_set_my_addr(0x%04x", (unsigned)node);
    my_hzq_addr.node = node;
    return 0;
}

uint32_t qk_dpa_hzq_my_addr_get(void) { return my_hzq_addr.node; }

int qk_dpa_hzq_set_state(void)
{
    if (!client_ready("hzq_set_state: hzq_aipc_ops == NULL"))
        return -1;
    uint32_t node = my_hzq_addr.node;
    int rc = hzq_aipc_ops->ioctl(HZQIOC_AIPC_SETADDR, 0, &node);
    if (rc == 0)
        my_aipc_addr = node;
    return rc;
}

int qk_set_aipc_nodeaddr_state(uint32_t node)
{
    qk_dpa_hzq_set_remote_mac_learning(0, 0);
    qk_dpa_hzq_set_my_addr(0, node);
    return qk_dpa_hzq_set_state();
}

void qk_dpa_hzq_set_remote_mac_learning(int, uint32_t flag)
{
    aipc_remote_mac_learning = flag;
    if (flag == 1)
        aipc_cfg_rcvd = 0;
}

int qk_dpa_hzq_get_aipc_cfg_rcvf(void) { return aipc_remote_mac_learning == 0 && aipc_cfg_rcvd ? 1 : 0; }

int qk_dpa_hzq_add_mcast_member(int, uint32_t group, uint32_t member)
{
    if (!client_ready("hzq_add_mcast_member: hzq_aipc_ops == NULL"))
        return -1;
    aipc_mcast_arg_t arg = {group, member};
    return hzq_aipc_ops->ioctl(HZQIOC_AIPC_ADD_MCAST, 0, &arg);
}

int qk_dpa_hzq_remove_mcast_member(int, uint32_t group, uint32_t member)
{
    if (!client_ready("hzq_remove_mcast_member: hzq_aipc_ops == NULL"))
        return -1;
    aipc_mcast_arg_t arg = {group, member};
    return hzq_aipc_ops->ioctl(HZQIOC_AIPC_DEL_MCAST, 0, &arg);
}

int qk_dpa_hzq_send(int, uint32_t dnode, uint32_t dsap, uint32_t opcode, const void *payload,
                    uint32_t payload_len, qk_hzq_req_t *clear, qk_hzq_req_t *request,
                    const qk_hzq_send_opts_t *opts)
{
    HZQ_LOG(QKDEBUG_DEBUG, "hzq_send(payload_size %lu)", (unsigned long)payload_len);
    if (clear)
        clear->pak = nullptr;
    if (!hzq_aipc_ops) {
        HZQ_LOG(QKDEBUG_WARNING, "hzq_send() hzq_aipc_ops is NULL");
        return -1;
    }
    uint32_t room = hzq_aipc_ops->datalink_hdr_len;
    if (room == 0) {
        qk_assert_bad_final("header_size != 0", __FILE__, __LINE__, "qk_dpa_hzq_send");
        HZQ_LOG(QKDEBUG_WARNING, "hzq_ops header size is zero");
        return -1;
    }
    if (payload_len && !payload)
        return -1;
    qk_upacket_t *p = qk_alloc_upacket();
    if (!p) {
        HZQ_LOG(QKDEBUG_WARNING, "hzq_send: can't allocate qk_upacket_t");
        return -1;
    }
    uint32_t size = room + payload_len + 144;
    p->pkt = qk_platform_alloc_packet(size);
    if (!p->pkt) {
        HZQ_LOG(QKDEBUG_WARNING, "hzq_send: can't allocate pak of size %lu",
                (unsigned long)(payload_len + QK_HZQ_HDR_SIZE));
        qk_free_upacket(p);
        return -1;
    }
    p->bufsize = (int32_t)size;
    p->start = p->pkt;
    p->cur = p->pkt + room;

    hzq_hdr_t h;
    memset(&h, 0, sizeof h);
    h.version = HZQ_VERSION;
    h.daddr = dnode;
    h.saddr = my_hzq_addr.node;
    h.dsap = dsap;
    h.ssap = my_hzq_addr.sap;
    h.opcode = opcode;
    h.seq = ++my_hzq_sap.seq;
    h.total_len = payload_len + QK_HZQ_HDR_SIZE;
    // An answer carries the request's response word with the flag set and
    // leaves from the SAP the request was sent to.
    if (const uint8_t *rq = qk_dpa_hzq_hdr(request)) {
        hzq_hdr_t r;
        hzq_hdr_decode(&r, rq);
        if (r.rr_word != 0) {
            h.rr_word = r.rr_word | HZQ_RESPONSE_FLAG;
            h.ssap = r.dsap;
        }
    }
    int reliable = !(opts && opts->no_ack == 1);
    hzq_hdr_encode(p->cur, &h);
    if (payload_len)
        memcpy(p->cur + QK_HZQ_HDR_SIZE, payload, payload_len);
    p->length = (int32_t)(payload_len + QK_HZQ_HDR_SIZE);
    if (QK_LOG_FLAGS(qk_debug_print_aipc_hzq) & QKDEBUG_DEBUG)
        qkprint_hex(p->cur, (uint16_t)(p->length > 0xFFFF ? 0xFFFF : p->length), 0, 1);
    return hzq_aipc_ops->send(0, my_hzq_addr.node, dnode, p, nullptr, reliable);
}

int qk_dpa_hzq_rx(qk_upacket_queue_t *q, aipc_rcp_list_t *rcv)
{
    HZQ_LOG(QKDEBUG_DEBUG, "hzq_rx()");
    qk_upacket_t *msg;
    if (qk_upacket_queue_len(q) > 1) {
        HZQ_LOG(QKDEBUG_DEBUG, "multiple segment %d", (int)qk_upacket_queue_len(q));
        int err = -1;
        msg = join_fragments(q, &err);
        if (!msg)
            return err;
    } else {
        msg = qk_upacket_dequeue(q);
        if (!msg) {
            HZQ_LOG(QKDEBUG_WARNING, "hzq_rx !pak");
            return -1;
        }
    }
    qk_hzq_req_t probe = {0, msg, {0, 0}};
    const uint8_t *h = qk_dpa_hzq_hdr(&probe);
    if (!h) {
        // A message too short for its header is refused (AIPC still answers it).
        HZQ_LOG(QKDEBUG_WARNING, "hzq_rx: message shorter than its header");
        free_msg(msg);
        return -22;
    }
    rcv->count = 1;
    rcv->recepients[0].addr = my_hzq_addr.node;
    rcv->recepients[0].status = 0;
    memcpy(rcv->recepients[0].ack_data, h + 32, sizeof rcv->recepients[0].ack_data);
    qk_upacket_enqueue(&hzq_recv_q, msg);
    return 0;
}

int qk_dpa_hzq_recv(int, qk_hzq_req_t *req, int)
{
    while (hzq_receiving) {
        aipc_process_recv_queue();
        if (qk_upacket_t *p = qk_upacket_dequeue(&hzq_recv_q)) {
            hand_out(req, p);
            return 0;
        }
    }
    return -1;
}

int qk_dpa_hzq_getmsg(qk_hzq_req_t *req)
{
    if (!aipc_poll())
        return 0;
    qk_upacket_t *p = qk_upacket_dequeue(&hzq_recv_q);
    if (!p)
        return 0;
    hand_out(req, p);
    return 1;
}

int qk_dpa_hzq_drop(int, qk_hzq_req_t *req)
{
    if (req && req->pak) {
        free_msg(req->pak);
        req->pak = nullptr;
    }
    return 0;
}
