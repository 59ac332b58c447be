/*
 * Sends AIPC messages and repeats them until they are acknowledged or the retries run out. A send
 * works out its recipients, splits the data if it does not fit one frame, writes a header on each
 * fragment and passes the fragments to aipc_xmt, which checks the source address and hands them to
 * the device. A reliable send also leaves an entry with copies of its fragments in the pending
 * table. That entry is shared by the retransmission timer and the receive path, which looks it up
 * by message id and releases it once no recipient is waiting. The entry must exist before
 * transmission, because transmitting consumes the fragments.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "aipc_calls.h"
#include "aipc_qk.h"
#include "aipc_send.h"
#include "dpa_aipc_platform.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

aipc_bucket_t aipc_ack_pend_hash_table[AIPC_HASH_BUCKETS];
uint32_t aipc_msg_id;
uint32_t aipc_pkt_seq;
// Setting this to 1 makes the next frame that reaches the device step fail with -EIO; it then
// clears itself.
int32_t aipc_error_inject;

namespace {

// Skips 0 when the counter wraps: after 0xFFFFFFFF comes 1.
uint32_t next_counter(uint32_t *c)
{
    if (++*c == 0)
        *c = 1;
    return *c;
}

// Adds 20 ms for each full group of eight fragments. With n = 20 the division gives 2 and the
// delay grows by 40000 microseconds; up to seven fragments add nothing.
uint32_t retrans_delay(const aipc_clnt_t *c, uint32_t n)
{
    return c->retrans_interval_us + (n / 8) * 20000;
}

// The recipient list of a send: how many recipients, and whether anything
// goes on the wire. Negative on failure.
struct rcp_plan {
    // For unicast and broadcast, list points to own and own points to one, both inside this
    // struct. Copying a filled plan would leave the copy pointing into the original.
    aipc_rcp_t one;
    aipc_rcp_list_t own;
    aipc_rcp_list_t *list;
    bool transmit;
};

// For a group, the caller's list is extended in place with the members that still have to be
// reached. No capacity is passed, so its array must have room for the entries already there plus
// each member that may be appended.
int make_recipients(uint32_t daddr, aipc_rcp_list_t *caller, rcp_plan *p)
{
    memset(p, 0, sizeof(*p));
    p->own.recepients = &p->one;
    p->list = &p->own;
    p->transmit = true;
    if (daddr == AIPC_BCAST_ADDR) {
        p->own.count = 1;
        p->one.addr = AIPC_BCAST_ADDR;
    } else if ((daddr >> 24) == 0) {
        // Slots outside 1 to 234 are refused with -107, before anything is allocated for the send.
        uint32_t slot = aipc_addr_slot(daddr);
        if (slot < 1 || slot > 234)
            return -107;
        p->own.count = 1;
        p->one.addr = daddr;
    } else {
        if (!caller)
            return -22;
        if ((daddr & 0xFFFFFF) > 0x100)
            return -107;
        // The caller's entries are the members it served itself.
        const aipc_mcast_group_t &g = aipc_mcast_groups[daddr & 0x1F];
        uint32_t served = caller->count;
        // Members the caller served itself are marked as acknowledged, so they are not waited for
        // or sent a retransmission.
        for (uint32_t i = 0; i < served; i++)
            caller->recepients[i].state = AIPC_RCP_ACKED;
        uint32_t n = served;
        for (uint32_t i = 0; i < g.num_mcast_members; i++) {
            uint32_t m = g.members[i];
            // Local addresses, the any-local address and nested groups get no entry, so no
            // acknowledgement is awaited from them.
            if (aipc_my_addr_srch(m) || m == AIPC_ANY_LOCAL_ADDR || aipc_is_group_addr(m))
                continue;
            bool known = false;
            // The search runs up to the growing n, so it catches members the caller served as well
            // as ones listed twice in the group.
            for (uint32_t k = 0; k < n && !known; k++)
                known = caller->recepients[k].addr == m;
            if (known)
                continue;
            aipc_rcp_t &r = caller->recepients[n++];
            memset(&r, 0, sizeof(r));
            r.addr = m;
        }
        caller->count = n;
        p->list = caller;
        // Compares with the members served by the caller, not with the extended list. With three
        // members and one served, the message goes out; with three served, nothing is transmitted.
        p->transmit = served < g.num_mcast_members;
    }
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside aipc_send routine after create_list_of_recepients");
    return 0;
}

// Builds the pending entry for a reliable send. The fragments must already carry their AIPC
// headers, because the message id is read from the first one and the copies have to be ready to
// send. They have no link header yet, so each retransmission can be addressed separately. If one
// copy fails, everything is released and the result is null.
aipc_tx_entry_t *make_entry(aipc_clnt_t *c, qk_upacket_queue_t *frags, const aipc_rcp_list_t *list)
{
    // The struct already includes one recipient, so a list of three adds room for two. The test
    // for 0 keeps the unsigned subtraction from wrapping.
    size_t size = sizeof(aipc_tx_entry_t) + (list->count ? list->count - 1 : 0) * sizeof(aipc_rcp_t);
    auto *e = static_cast<aipc_tx_entry_t *>(aipc_kmalloc(size));
    if (!e)
        return nullptr;
    memset(e, 0, size);
    e->msg_id = aipc_get32(qk_upacket_queue_head(frags)->cur + 24);
    e->type = c->index;
    e->n = (uint32_t)qk_upacket_queue_len(frags);
    e->retries = c->max_retries;
    e->rcp_list.count = list->count;
    e->rcp_list.recepients = e->rcp;
    memcpy(e->rcp, list->recepients, list->count * sizeof(aipc_rcp_t));
    qk_upacket_queue_init(&e->work);
    qk_upacket_queue_init(&e->copies);
    for (qk_upacket_t *p = qk_upacket_queue_head(frags); p; p = p->nxt) {
        qk_upacket_t *r = qk_replicate_upacket(p);
        if (!r) {
            qk_upacket_queue_purge(&e->copies);
            aipc_kfree(e);
            return nullptr;
        }
        qk_upacket_enqueue(&e->copies, r);
    }
    return e;
}

// Releases the entry together with its fragments and its timer. A handler called by that timer
// must set e->timer to null first, or the running timer would be deleted here.
void entry_free(aipc_tx_entry_t *e)
{
    aipc_bucket_unlink(&e->link);
    qk_upacket_queue_purge(&e->work);
    qk_upacket_queue_purge(&e->copies);
    if (e->timer)
        dpa_timer_del(e->timer, 1);
    aipc_kfree(e);
}

// Takes over a non-null pak on every path. Despite the name of the last parameter it does not wait
// for an answer: a nonzero value asks for acknowledgement and sets up retransmission.
int lcl_aipc_send(uint32_t type, uint32_t saddr, uint32_t daddr, qk_upacket_t *pak, aipc_rcp_list_t *caller,
                  int blocking)
{
    if (!pak)
        return -22;
    if (!aipc_physical_dev) {
        qk_free_upacket_frame(pak);
        return -107;
    }
    aipc_clnt_t *c = type < AIPC_MAX_CLIENTS ? aipc_services[type] : nullptr;
    if (!c || c->index != type || pak->length < 0 || (uint32_t)pak->length > c->max_msg_len ||
        c->datalink_hdr_len == 0 || !pak->cur) {
        qk_free_upacket_frame(pak);
        return -22;
    }
    // Kept now because pak->length grows by the header when the packet is sent without copying,
    // and pak may be gone by the time the length is returned.
    uint32_t msg_len = (uint32_t)pak->length;
    rcp_plan plan;
    int rc = make_recipients(daddr, caller, &plan);
    if (rc < 0) {
        qk_free_upacket_frame(pak);
        return rc;
    }
    // Fragments, or the packet itself when it fits and has the head room.
    qk_upacket_queue_t frags;
    qk_upacket_queue_init(&frags);
    uint32_t headroom = (uint32_t)(pak->cur - pak->pkt);
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> aipc_send app_pak->length = %d, pak_headrom = %d pak_tailroom = %d",
           pak->length, (int)headroom, 0);
    // The datalink_hdr_len of a client covers the link header and the AIPC header. With a hard
    // header of 14, an MTU of 1500 and a datalink_hdr_len of 62, up to 1452 bytes fit in one
    // frame. A shorter message is still copied if there is too little room in front of its data
    // for the headers.
    bool copied = aipc_physical_dev->hard_header_len + aipc_physical_dev->mtu - c->datalink_hdr_len < msg_len ||
                  headroom < c->datalink_hdr_len;
    // This choice decides ownership. After copying, pak stays separate and has to be freed on its
    // own; otherwise it is a member of frags and is released through that queue.
    if (copied) {
        int n = create_aipc_fragments(c, &frags, pak, msg_len);
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside aipc_send routine need to copy frags = %d", n);
        if (n == 0) {
            qk_free_upacket_frame(pak);
            return -12;
        }
    } else {
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside aipc_send routine no need to copy");
        pak->dev = aipc_physical_dev;
        qk_upacket_enqueue(&frags, pak);
    }
    // A broadcast has no known set of recipients to wait for, so it is sent without ACK_REQ even
    // when the caller asks for it.
    bool reliable = daddr != AIPC_BCAST_ADDR && blocking;
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "is_blocking %d", blocking);
    // A source of 0 stands for the first local address.
    if (saddr == 0)
        saddr = aipc_my_addr.aipc_addrs[0];
    auto fail = [&](int err) {
        qk_upacket_queue_purge(&frags);
        if (copied)
            qk_free_upacket_frame(pak);
        return err;
    };
    if (aipc_verify_domain_id() != 0)
        return fail(-22);
    aipc_hdr_t h;
    memset(&h, 0, sizeof(h));
    h.flags = reliable ? AIPC_FLAG_ACK_REQ : 0;
    h.type = (uint16_t)type;
    h.saddr = saddr;
    h.daddr = daddr;
    // One id covers the whole message, while each fragment draws its own sequence number below.
    h.msg_id = next_counter(&aipc_msg_id);
    h.remote_mac_learning = (uint8_t)aipc_remote_mac_learning;
    h.domain_id = (uint16_t)aipc_domain_id;
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "%s: SETTING DOMAIN ID to %d", "prepend_aipc_hdr",
           (int)aipc_domain_id);
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "aipc_remote_mac_learning %d", (int)aipc_remote_mac_learning);
    uint32_t offset = 0;
    // Writes the header into the room before each fragment's data. The offset advances by the
    // length with the header, not by the payload: pieces of 1452 and 100 bytes become packets of
    // 1492 and 140 at offsets 0 and 1492. The completeness test in reassemble depends on this way
    // of counting.
    for (qk_upacket_t *p = qk_upacket_queue_head(&frags); p; p = p->nxt) {
        aipc_hdr_t fh = h;
        if (p->nxt)
            fh.flags |= AIPC_FLAG_MORE;
        p->cur -= AIPC_HDR_LEN;
        p->length += (int32_t)AIPC_HDR_LEN;
        if (p->length > (int32_t)AIPC_MAX_PKT_LEN) {
            QK_LOG(qk_debug_print_aipc_send, QKDEBUG_ERROR, "%s: Error packet length %d", "prepend_aipc_hdr",
                   p->length);
            p->length = (int32_t)AIPC_MAX_PKT_LEN;
        }
        aipc_hdr_set_seq(&fh, next_counter(&aipc_pkt_seq));
        fh.total_len = (uint32_t)p->length;
        fh.offset = offset;
        hton_aipc_hdr(p->cur, &fh);
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG,
               "<1> inside prepend_aipc_hdr: offset = %d chunk_len = %d pak_len = %d", (int)offset,
               p->length - (int)AIPC_HDR_LEN, p->length);
        offset += (uint32_t)p->length;
    }
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside aipc_send after prepend_aipc_hdr");
    aipc_tx_entry_t *e = nullptr;
    uint32_t delay = 0;
    // The entry is linked before anything is sent, so an acknowledgement can find it. It also has
    // to copy the fragments now, since transmit_one_aipc_packet empties the queue.
    if (reliable) {
        e = make_entry(c, &frags, plan.list);
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside aipc_send after create_ack_entries");
        if (!e)
            return fail(-12);
        delay = retrans_delay(c, e->n);
        aipc_bucket_link(&aipc_ack_pend_hash_table[e->msg_id & (AIPC_HASH_BUCKETS - 1)], &e->link);
    }
    if (aipc_is_group_addr(daddr))
        aipc_stats[AIPC_TX_MCAST_PKTS]++;
    int sent = 0;
    if (plan.transmit) {
        sent = transmit_one_aipc_packet(&frags, daddr);
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside transmit_aipc_datagrams after transmit_one_aipc_packet");
    }
    // Frees the fragments that are still queued when nothing had to be transmitted.
    qk_upacket_queue_purge(&frags);
    if (copied)
        qk_free_upacket_frame(pak);
    if (reliable) {
        if (plan.transmit)
            e->timer = dpa_timer_add(aipc_retrans_timeout_handler, e, delay, "aipc_retrans_timeout_handler", 0);
        else
            entry_free(e);  // every recipient was served locally: nothing to wait for
        // A reliable send returns the message length without having been acknowledged. A failed
        // first transmission is not reported either, because the timer will try again from the
        // copies.
        return (int)msg_len;
    }
    if (type == 1 && sent == -111)
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "Error in aipc_send(): Connection refused.");
    if (type == 1 && sent == -110)
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "Error in aipc_send(): Timeout.");
    return sent != 0 ? sent : (int)msg_len;
}

}  // namespace

// Clears the bucket heads without freeing entries; cleanup_ack_timers is what releases pending
// sends.
void aipc_send_tables_init(void)
{
    memset(aipc_ack_pend_hash_table, 0, sizeof(aipc_ack_pend_hash_table));
}

// The packet belongs to this function from the call on, also when the send is refused. A group
// destination needs a list, while unicast and broadcast sends do not use it.
int aipc_send(uint32_t type, uint32_t saddr, uint32_t daddr, qk_upacket_t *pak, aipc_rcp_list_t *list, int reliable)
{
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "aipc_send(type %d, saddr %d, daddr %d, len %d, list 0x%p, flags %d)",
           (int)type, (int)saddr, (int)daddr, pak ? pak->length : 0, (void *)list, reliable);
    if (pak && pak->cur && (QK_LOG_FLAGS(qk_debug_print_aipc_send) & QKDEBUG_TEMP))
        qkprint_hex(pak->cur, (uint16_t)pak->length, 0, 1);
    // While the control channel is marked failed, sends are dropped.
    if (aipc_is_eobc_failed) {
        if (pak)
            qk_free_upacket_frame(pak);
        return -107;
    }
    return lcl_aipc_send(type, saddr, daddr, pak, list, reliable);
}

// Copies the data into new packets with datalink_hdr_len bytes free in front. The source packet is
// left as it was and the caller still has to free it. Returns the number of fragments, or 0 with
// out emptied when an allocation fails, so no partial message is sent.
int create_aipc_fragments(aipc_clnt_t *c, qk_upacket_queue_t *out, qk_upacket_t *pak, uint32_t length)
{
    const char *fn = "create_aipc_fragments";
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "create_aipc_fragments()");
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "aipc_physical_dev->mtu %d", (int)aipc_physical_dev->mtu);
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "cur_aipc_clnt->datalink_hdr_len %d", (int)c->datalink_hdr_len);
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "aipc_physical_dev->hard_header_len %d",
           (int)aipc_physical_dev->hard_header_len);
    uint32_t chunk = aipc_physical_dev->hard_header_len + aipc_physical_dev->mtu - c->datalink_hdr_len;
    // The cap also catches the case where the unsigned subtraction above wraps because
    // datalink_hdr_len is larger than the frame.
    if (chunk > AIPC_MAX_CHUNK) {
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_ERROR, "%s: Error AIPC fragmentation, chunk_len %d", fn, (int)chunk);
        chunk = AIPC_MAX_CHUNK;
    }
    if (length == 0 || chunk == 0)
        return 0;
    int n = 0;
    for (uint32_t done = 0; done < length;) {
        // Full chunks first, then the rest: 3000 bytes with a chunk of 1452 give pieces of 1452,
        // 1452 and 96.
        uint32_t piece = length - done < chunk ? length - done : chunk;
        qk_upacket_t *f = qk_alloc_upacket();
        uint8_t *buf = f ? qk_platform_alloc_packet(c->datalink_hdr_len + piece + 100) : nullptr;
        if (!buf) {
            if (f)
                qk_free_upacket(f);
            qk_upacket_queue_purge(out);
            return 0;
        }
        f->pkt = buf;
        f->bufsize = (int32_t)(c->datalink_hdr_len + piece + 100);
        f->cur = f->start = buf + c->datalink_hdr_len;
        f->dev = aipc_physical_dev;
        memcpy(f->cur, pak->cur + done, piece);
        f->length = (int32_t)piece;
        qk_upacket_enqueue(out, f);
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside create_aipc_fragments cur_chunk_len = %d",
               (int)piece);
        done += piece;
        n++;
    }
    return n;
}

// Empties the queue whatever happens. It returns the number of fragments sent, or the first error,
// after which the remaining fragments are freed because the message cannot be completed without
// the failed one.
int transmit_one_aipc_packet(qk_upacket_queue_t *q, uint32_t daddr)
{
    aipc_stats[AIPC_TX_PKTS]++;
    int sent = 0;
    while (qk_upacket_t *p = qk_upacket_dequeue(q)) {
        compose_aipc_datalink_hdr(p, daddr);
        aipc_stats[AIPC_TX_FRAGS]++;
        // Counted before aipc_xmt, which may have freed the packet when it returns.
        aipc_stats[AIPC_TX_BYTES] += (uint32_t)p->length;
        int rc = aipc_xmt(p);
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG,
               "<1> inside transmit_one_aipc_packet: after dev_queue_xmit returned %d", rc);
        if (rc < 0) {
            qk_upacket_queue_purge(q);
            return rc;
        }
        sent++;
    }
    return sent;
}

// Last step for data, acknowledgements and retransmissions. It consumes pak whether or not it
// succeeds, so callers must not use it afterwards.
int aipc_xmt(qk_upacket_t *pak)
{
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "aipc_xmt(len %d, %s)", pak->length,
           pak->dev ? pak->dev->name : "NULL");
    if (QK_LOG_FLAGS(qk_debug_print_aipc_send) & QKDEBUG_TEMP)
        qkprint_hex(pak->cur, (uint16_t)pak->length, 0, 1);
    const uint8_t *f = pak->cur;
    uint32_t saddr = aipc_get32(f + AIPC_FRAME_HDR_OFF + 8);
    uint32_t slot = aipc_addr_slot(saddr);
    // Derives a number from the source MAC at bytes 6 to 11 of the frame. The last byte gives the
    // low eight bits; when the domain field is 0, two bits of the fourth byte are added above
    // them. A last byte of 5 gives 5, and a fourth byte of 4 makes that 256 + 5 = 261.
    uint32_t expected = f[11];
    if (aipc_get16(f + AIPC_FRAME_HDR_OFF + 34) == 0)
        expected |= ((uint32_t)(f[9] >> 2) & 3) << 8;
    // For slots 3 to 66 the source address must agree with the source MAC: slot 6 needs the number
    // 5. The test is skipped when byte 33 of the AIPC header is nonzero.
    if (slot >= 3 && slot <= 66 && slot - 1 != expected && f[AIPC_FRAME_HDR_OFF + 33] == 0) {
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_ERROR,
               "FATAL ERROR: HSW %d sending invalid AIPC Packet MAC %s", (int)slot, qk_mac_str(f + 6, QK_MAC_COLON4).s);
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_ERROR, "RESETTING HSWDPA");
        qk_free_upacket_frame(pak);
        // The process ends if the reset reports failure. Otherwise the frame is given up, the MAC
        // is cleared and the caller sees -1.
        if (aipc_calls.hsw_reset() != 0)
            exit(-1);
        qk_dpa_platform_clear_aipc_mac();
        return -1;
    }
    aipc_mux_xmt(pak);
    if (!pak->dev)
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_WARNING, "Transmitting aipc on NULL dev");
    if (pak->refcnt != 1)
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_ERROR, "************ can not free pak 0x%08x %d ************",
               (unsigned)(uintptr_t)pak, pak->refcnt);
    int rc;
    if (aipc_error_inject == 1) {
        aipc_error_inject = 0;
        rc = -EIO;
    } else {
        rc = aipc_qk_send_pak(pak);
    }
    if (rc < 0)
        qk_free_upacket_frame(pak);  // refused before the write: not released there
    return rc;
}

// The bucket must be chosen exactly as in lcl_aipc_send, from the low bits of the message id. Null
// means there is no such send pending, for example because it has finished.
aipc_tx_entry_t *aipc_tx_find(uint32_t msg_id)
{
    for (aipc_link_t *l = aipc_ack_pend_hash_table[msg_id & (AIPC_HASH_BUCKETS - 1)].head; l; l = l->next) {
        auto *e = reinterpret_cast<aipc_tx_entry_t *>(l);
        if (e->msg_id == msg_id)
            return e;
    }
    return nullptr;
}

void aipc_tx_entry_finish(aipc_tx_entry_t *e)
{
    entry_free(e);
}

// Unlinks the entry and nothing more: its memory, copies and timer stay with the caller. The
// bucket is merely tested for being empty, not searched for e.
int aipc_tx_remove_q_entry(aipc_bucket_t *bucket, aipc_tx_entry_t *e)
{
    if (!bucket || !bucket->head)
        return -1;
    aipc_bucket_unlink(&e->link);
    return 0;
}

// Sends the message again to each recipient that is still waiting, then sets a new timer. With
// three retries, the first three expiries retransmit and the fourth releases the entry.
int aipc_retrans_timeout_handler(void *arg)
{
    auto *e = static_cast<aipc_tx_entry_t *>(arg);
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "aipc_retrans_timeout_handler()");
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside aipc_retrans_timeout_handler");
    // This timer is running: the loop frees its record.
    e->timer = nullptr;
    if (e->retries == 0) {
        for (uint32_t i = 0; i < e->rcp_list.count; i++)
            if (e->rcp[i].state == AIPC_RCP_WAITING)
                e->rcp[i].state = AIPC_RCP_TIMED_OUT;
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "timeout cleanup retransmit fragments -- 1");
        entry_free(e);
        return 0;
    }
    bool any = false;
    int first_sent = -1;
    // Counts down so that recipient 0 comes last, which lets the final retry use up the stored
    // copies for it.
    for (uint32_t k = e->rcp_list.count; k-- > 0;) {
        aipc_rcp_t &r = e->rcp[k];
        if (r.state != AIPC_RCP_WAITING)
            continue;
        // The copies can be gone because an earlier recipient was sent the originals after cloning
        // failed. There is nothing to send to this one any more.
        if (qk_upacket_queue_empty(&e->copies)) {
            r.state = AIPC_RCP_NOTHING_LEFT;
            continue;
        }
        qk_upacket_queue_t *q = &e->work;
        // On the last retry no later round needs the copies, so they are sent themselves and a
        // clone is saved.
        if (k == 0 && e->retries == 1) {
            q = &e->copies;
        } else if (clone_aipc_packet(&e->copies, &e->work) != 0) {
            q = &e->copies;
        }
        aipc_stats[AIPC_TX_RETRANS]++;
        aipc_stats[e->rcp_list.count == 1 ? AIPC_TX_UCAST_RETRANS : AIPC_TX_MCAST_RETRANS]++;
        // Each recipient gets its own frame, even for a group message: the link header is made for
        // r.addr, while the AIPC header keeps the group as destination.
        int n = transmit_one_aipc_packet(q, r.addr);
        // Keeps the fragment count of the first transmission in this round for the next delay. A
        // failed one counts as 0, which gives the client's plain interval.
        if (first_sent < 0)
            first_sent = n > 0 ? n : 0;
        any = true;
    }
    // Reached when no recipient was waiting or the copies had run out, so another timer would
    // achieve nothing.
    if (!any) {
        QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "timeout cleanup retransmit fragments -- 2");
        entry_free(e);
        return 0;
    }
    e->retries--;
    aipc_clnt_t *c = e->type < AIPC_MAX_CLIENTS ? aipc_services[e->type] : nullptr;
    if (!c)
        return 0;
    e->timer = dpa_timer_add(aipc_retrans_timeout_handler, e, retrans_delay(c, (uint32_t)first_sent),
                             "aipc_retrans_timeout_handler", 0);
    return 0;
}

// Drops pending sends without telling anyone. entry_free unlinks the head each time, which moves
// the loop on and ends it.
void cleanup_ack_timers(void)
{
    for (aipc_bucket_t &b : aipc_ack_pend_hash_table)
        while (b.head)
            entry_free(reinterpret_cast<aipc_tx_entry_t *>(b.head));
    QK_LOG(qk_debug_print_aipc_send, QKDEBUG_DEBUG, "<1> inside cleanup_ack_timers after freeing clone_fragments");
}
