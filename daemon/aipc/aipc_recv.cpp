// aipc_rcv and its tables: duplicate detection, reassembly, acknowledgements.
#include <cstring>

#include "aipc_qk.h"
#include "aipc_recv.h"
#include "aipc_send.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

aipc_bucket_t aipc_frag_hash_table[AIPC_HASH_BUCKETS];
aipc_bucket_t aipc_rx_id_hash_table[AIPC_HASH_BUCKETS];
uint32_t aipc_cfg_rcvd;
uint32_t aipc_mcast_cfg_sent;

namespace {

// Insertion and lookup must both use this function, or entries are not found again. The mask picks
// a valid, evenly used bucket only while AIPC_HASH_BUCKETS is a power of two. Mixing in the source
// keeps equal message ids from different senders apart.
uint32_t rx_bucket(uint32_t msg_id, uint32_t saddr)
{
    return (msg_id ^ saddr) & (AIPC_HASH_BUCKETS - 1);
}

void drop_counted(qk_upacket_t *pak)
{
    aipc_stats[AIPC_RX_ERRORS]++;
    qk_free_upacket_frame(pak);
}

// A frame whose lengths do not hold together: shorter than its headers, an
// AIPC length outside 40..1492 or past the frame, or an 802.3 length that
// does not cover the AIPC packet or runs past the frame.
bool frame_malformed(const qk_upacket_t *pak)
{
    // The pointer and length tests come first because the reads below rely on them: cur must
    // already stand on the AIPC header, and the frame must be long enough to hold that header.
    if (!pak->mac || !pak->cur || pak->cur - pak->mac != (ptrdiff_t)AIPC_FRAME_HDR_OFF ||
        pak->length < (int32_t)AIPC_FRAME_DATA_OFF)
        return true;
    uint32_t total = aipc_get32(pak->cur + 4);
    uint32_t l8023 = aipc_get16(pak->mac + 12);
    uint32_t len = (uint32_t)pak->length;
    // The range test on total comes before the sums, so those cannot wrap. A frame may be longer
    // than its lengths say, which allows for padding: a total of 60 in a longer frame passes,
    // while a total of 39 fails because the header alone takes 40.
    return total < AIPC_HDR_LEN || total > AIPC_MAX_PKT_LEN || AIPC_FRAME_HDR_OFF + total > len ||
           l8023 < AIPC_LLC_SNAP_LEN + total || AIPC_ETH_HDR_LEN + l8023 > len;
}

bool dest_accepted(uint32_t d)
{
    return aipc_my_addr_srch(d) || d == AIPC_ANY_LOCAL_ADDR || d == AIPC_BCAST_ADDR || aipc_names_group(d);
}

bool any_accepted(const aipc_rcp_list_t *rcv)
{
    // The count comes from the client's receive call, so it is capped at the size of the array. A
    // count of 0 gives false, and the message is then not remembered for the duplicate check.
    uint32_t n = rcv->count < AIPC_RX_MAX_RCP ? rcv->count : AIPC_RX_MAX_RCP;
    for (uint32_t i = 0; i < n; i++)
        if (rcv->recepients[i].status >= 0)
            return true;
    return false;
}

void announce_membership(void)
{
    aipc_generate_mcast_cfg_pkt(aipc_my_addr_first(), AIPC_HZQ_NODE_ALL_LC, AIPC_MCAST_JOIN);
}

// The source address selects the kind of packet. A broadcast source or one with a zero top byte is
// a node announcing itself; any other source is treated as a group membership change.
void rcv_cfg(const aipc_hdr_t *h)
{
    if (h->saddr == AIPC_BCAST_ADDR || (h->saddr >> 24) == 0) {
        // A broadcast announcement is answered once. Any earlier configuration packet of this
        // kind, broadcast or not, has set the flag and suppresses the answer until
        // aipc_recv_tables_init clears it.
        if (h->daddr == AIPC_BCAST_ADDR && !aipc_cfg_rcvd) {
            aipc_generate_cfg_pkt(h->saddr, 0);
            announce_membership();
        }
        aipc_cfg_rcvd = 1;
        return;
    }
    aipc_mcast_arg_t m = {h->saddr, h->daddr};
    // The offset field carries the command here, not a fragment position. Values other than join
    // and leave are ignored.
    if (h->offset == AIPC_MCAST_JOIN)
        aipc_add_mcast_member(&m);
    else if (h->offset == AIPC_MCAST_LEAVE)
        aipc_remove_mcast_member(&m);
}

// Matches an acknowledgement to the pending send by message id, then to one recipient by source
// address. One that arrives after the entry has gone is counted and otherwise ignored.
void rcv_ack(const aipc_hdr_t *h)
{
    aipc_stats[(h->flags & AIPC_FLAG_ACK) ? AIPC_RX_ACKS : AIPC_RX_NACKS]++;
    aipc_tx_entry_t *e = aipc_tx_find(h->msg_id);
    if (!e)
        return;
    bool waiting = false;
    for (uint32_t i = 0; i < e->rcp_list.count; i++) {
        aipc_rcp_t &r = e->rcp_list.recepients[i];
        if (r.addr == h->saddr) {
            // A refusal ends the waiting just as an acceptance does, so a recipient that answered
            // NACK gets no more retransmissions.
            r.state = (h->flags & AIPC_FLAG_ACK) ? AIPC_RCP_ACKED : AIPC_RCP_NACKED;
            r.status = h->status;
            memcpy(r.ack_data, h->ack_data, sizeof(r.ack_data));
        }
        // Tested after the update above, so the answer being handled counts. With three
        // recipients, two of them answered, the third answer leaves waiting false and the entry is
        // released with its timer and copies.
        waiting = waiting || r.state == AIPC_RCP_WAITING;
    }
    if (!waiting)
        aipc_tx_entry_finish(e);
}

// Delivers a complete message and acknowledges it.
void deliver(aipc_clnt_t *c, const aipc_hdr_t *h, qk_upacket_queue_t *q)
{
    if (aipc_is_group_addr(h->daddr))
        aipc_stats[AIPC_RX_MCAST_PKTS]++;
    aipc_stats[AIPC_RX_PKTS]++;
    aipc_rcp_t rcp[AIPC_RX_MAX_RCP];
    // The entries must be zeroed because aipc_generate_ack_all reads entry 0 for unicast and
    // broadcast messages whatever count the client sets.
    memset(rcp, 0, sizeof(rcp));
    aipc_rcp_list_t rcv = {0, rcp};
    // The return value matters just for messages that ask for no acknowledgement. For the others
    // the outcome is taken from the status of each recipient in rcv.
    int r = c->receive(q, &rcv);
    // The client takes what it keeps off the queue; the rest is freed.
    qk_upacket_queue_purge(q);
    if (h->flags & AIPC_FLAG_ACK_REQ) {
        int rc = aipc_generate_ack_all(c->datalink_hdr_len, h, &rcv);
        // A message that no recipient accepted is not recorded, so a repeat of it is offered to
        // the client again. The entry is added after the acknowledgements so that the stored copy
        // includes the ack_type they fill in.
        if (any_accepted(&rcv))
            add_an_entry_for_dup_check(c, h, &rcv);
        if (rc < 0) {
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "<1> inside aipc_rcv no mem for ack");
            aipc_stats[AIPC_RX_ERRORS]++;
        }
    } else if (r < 0) {
        aipc_stats[AIPC_RX_ERRORS]++;
    }
}

// The destination is part of the key, unlike in the duplicate table. The cast needs link to stay
// the first member of the entry.
aipc_rx_entry_t *rx_find(const aipc_hdr_t *h)
{
    aipc_bucket_t &b = aipc_frag_hash_table[rx_bucket(h->msg_id, h->saddr)];
    for (aipc_link_t *l = b.head; l; l = l->next) {
        auto *e = reinterpret_cast<aipc_rx_entry_t *>(l);
        if (e->saddr == h->saddr && e->daddr == h->daddr && e->msg_id == h->msg_id)
            return e;
    }
    return nullptr;
}

// The caller must already have unlinked the entry and dealt with its timer; neither is done here.
void rx_free(aipc_rx_entry_t *e)
{
    qk_upacket_queue_purge(&e->frags);
    aipc_kfree(e);
}

// Takes over pak on every path: it is queued, or counted as an error and freed. When the fragment
// completes the message, the entry is dissolved and the whole queue goes to deliver.
void reassemble(aipc_clnt_t *c, const aipc_hdr_t *h, qk_upacket_t *pak)
{
    aipc_rx_entry_t *e = rx_find(h);
    if (!e) {
        e = static_cast<aipc_rx_entry_t *>(aipc_kmalloc(sizeof(aipc_rx_entry_t)));
        if (!e) {
            drop_counted(pak);
            return;
        }
        memset(e, 0, sizeof(*e));
        e->saddr = h->saddr;
        e->daddr = h->daddr;
        e->msg_id = h->msg_id;
        qk_upacket_queue_init(&e->frags);
        aipc_bucket_link(&aipc_frag_hash_table[rx_bucket(h->msg_id, h->saddr)], &e->link);
        // The timer starts with the first fragment to arrive and later ones do not restart it, so
        // hold_time_us limits the whole reassembly.
        e->timer = dpa_timer_add(aipc_reassemble_cleanup_timeout_handler, e, c->hold_time_us,
                                 "aipc_reassemble_cleanup_timeout_handler", 0);
    }
    // In offset order. A fragment that repeats or overlaps a queued one is
    // dropped: the message would be put together from bytes that do not fit.
    // The queue is ordered and free of overlaps, so a fragment past the end
    // of its last one (fragments in order) goes at the tail without a walk.
    qk_upacket_t *before = nullptr;
    // Queued fragments keep their headers, so offset and length are read from the packets, at
    // bytes 28 and 4. A last fragment at offset 1492 with length 1492 ends at 2984, and a new one
    // at 2984 or beyond takes the short path. The 64-bit sum cannot wrap.
    qk_upacket_t *last = qk_upacket_queue_tail(&e->frags);
    bool past_last =
        last && (uint64_t)h->offset >= (uint64_t)aipc_get32(last->cur + 28) + aipc_get32(last->cur + 4);
    for (qk_upacket_t *q = past_last ? nullptr : qk_upacket_queue_head(&e->frags); q; q = q->nxt) {
        uint32_t qoff = aipc_get32(q->cur + 28), qlen = aipc_get32(q->cur + 4);
        if (qoff == h->offset && qlen == h->total_len) {
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "<1> aipc_rcv duplicate fragment offset %u",
                   h->offset);
            drop_counted(pak);
            return;
        }
        // Both ranges exclude their end. Against a queued fragment covering 0 to 1492, an arrival
        // at 1000 overlaps and is dropped, while one at 1492 merely touches it and is kept.
        if ((uint64_t)h->offset < (uint64_t)qoff + qlen && (uint64_t)qoff < (uint64_t)h->offset + h->total_len) {
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "<1> aipc_rcv overlapping fragment offset %u",
                   h->offset);
            drop_counted(pak);
            return;
        }
        // Must follow the overlap test. Once the new fragment is known to end at or before q, it
        // cannot reach the later ones either, so the walk can stop here.
        if (qoff > h->offset) {
            before = q;
            break;
        }
    }
    if (before)
        qk_upacket_insqueue(before, pak, &e->frags);
    else
        qk_upacket_enqueue(&e->frags, pak);
    e->len += h->total_len;
    qk_upacket_t *tail = qk_upacket_queue_tail(&e->frags);
    uint32_t toff = aipc_get32(tail->cur + 28), tlen = aipc_get32(tail->cur + 4);
    // Without overlaps, the lengths add up to the end of the last fragment just when there is no
    // hole. Fragments of 1492, 1492 and 500 sit at offsets 0, 1492 and 2984: the sum is 3484, and
    // 3484 - 2984 = 500 completes the message. With the middle one absent the sum is 1992, the
    // subtraction wraps and the test fails.
    if ((tail->cur[1] & AIPC_FLAG_MORE) || e->len - toff != tlen)
        return;
    e->done = 1;
    // The timer holds a pointer to the entry, so it has to go before the entry is freed. Unlinking
    // means a late fragment of the same message starts a new entry.
    dpa_timer_del(e->timer, 1);
    e->timer = nullptr;
    aipc_bucket_unlink(&e->link);
    aipc_rcp_t rcp[AIPC_RX_MAX_RCP];
    aipc_rcp_list_t probe = {0, rcp};
    // A repeated message in fragments is recognised after it has been put together again. It is
    // then discarded and the stored answers are sent once more, without calling the client.
    if ((h->flags & AIPC_FLAG_ACK_REQ) && is_duplicate_aipc_packet(h, &probe)) {
        aipc_generate_ack_all(c->datalink_hdr_len, h, &probe);
        rx_free(e);
        return;
    }
    strip_aipc_headers(&e->frags);
    // The fragments move to a local queue so that the entry can be freed before the client runs.
    qk_upacket_queue_t q = e->frags;
    qk_upacket_queue_init(&e->frags);
    aipc_kfree(e);
    deliver(c, h, &q);
}

}  // namespace

// Clears the bucket heads without freeing what hangs on them, so entries must be released through
// the two cleanup functions first. Clearing the flags lets the next configuration broadcast be
// answered and the membership be announced again.
void aipc_recv_tables_init(void)
{
    memset(aipc_frag_hash_table, 0, sizeof(aipc_frag_hash_table));
    memset(aipc_rx_id_hash_table, 0, sizeof(aipc_rx_id_hash_table));
    aipc_cfg_rcvd = 0;
    aipc_mcast_cfg_sent = 0;
}

// Entry point for a received frame. It owns pak from here on and returns 0 on every path, so
// errors show up just in the statistics and the log. Checks run from the frame inwards: lengths,
// domain, configuration packets, client, destination, acknowledgements, then data as fragments or
// as a single packet.
int aipc_rcv(qk_upacket_t *pak, aipc_dev_t *dev)
{
    if (!pak)
        return 0;
    QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "aipc_rcv(len %d, %s)", pak->length, dev ? dev->name : "NULL");
    if (frame_malformed(pak)) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "<1> aipc_rcv malformed frame, len %d", pak->length);
        drop_counted(pak);
        return 0;
    }
    if (QK_LOG_FLAGS(qk_debug_print_aipc_recv) & QKDEBUG_TEMP)
        qkprint_hex(pak->mac, (uint16_t)pak->length, 0, 1);
    aipc_mux_rcv(pak);
    // Read straight from the frame, before the header is converted. With a local domain id of 0
    // every frame is dropped, configuration packets included. The comparison uses the low 16 bits
    // of the local id.
    uint16_t domain = aipc_get16(pak->cur + 34);
    // A frame of another domain is not ours to accept, acknowledge or deliver.
    if (aipc_domain_id == 0 || domain != (uint16_t)aipc_domain_id) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_ERROR, "%s: Dropping packet from domain_id %d (local domain_id is %d)",
               "aipc_rcv", (int)domain, (int)aipc_domain_id);
        aipc_stats[AIPC_RX_WRONG_DOMAIN]++;
        qk_free_upacket_frame(pak);
        return 0;
    }
    aipc_stats[AIPC_RX_FRAGS]++;
    aipc_stats[AIPC_RX_BYTES] += (uint32_t)pak->length;
    aipc_hdr_t h;
    ntoh_aipc_hdr(&h, pak->cur);
    // Handled before the client lookup because configuration packets do not belong to a registered
    // service.
    if (h.type == AIPC_TYPE_CFG) {
        rcv_cfg(&h);
        qk_free_upacket_frame(pak);
        return 0;
    }
    // The first frame in our domain that is not a configuration packet triggers the membership
    // announcement, once until the tables are initialised again.
    if (!aipc_mcast_cfg_sent) {
        aipc_mcast_cfg_sent = 1;
        announce_membership();
    }
    // The frame ends with its AIPC packet (padding is not data).
    pak->length = (int32_t)(AIPC_FRAME_HDR_OFF + h.total_len);
    // Both tests are needed: the last fragment of a longer message also has no MORE flag, but its
    // offset is not 0.
    bool single = !(h.flags & AIPC_FLAG_MORE) && h.offset == 0;
    aipc_clnt_t *c = h.type < AIPC_MAX_CLIENTS ? aipc_services[h.type] : nullptr;
    if (!c || !c->receive) {
        // The two branches differ in their log text; neither sends an answer.
        if (single && (h.flags & AIPC_FLAG_ACK_REQ))
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "<1> skip nack generation");
        else
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "<1> aipc_recv could not find matching protocol or service.");
        qk_free_upacket_frame(pak);
        return 0;
    }
    if (!dest_accepted(h.daddr)) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "<1> aipc_recv could not find matching protocol or service.");
        qk_free_upacket_frame(pak);
        return 0;
    }
    // Acknowledgements reach this point after the client and destination tests, so one for an
    // unregistered type is dropped without touching the pending send.
    if (h.flags & (AIPC_FLAG_ACK | AIPC_FLAG_NACK)) {
        rcv_ack(&h);
        qk_free_upacket_frame(pak);
        return 0;
    }
    if (!single) {
        reassemble(c, &h, pak);
        return 0;
    }
    aipc_rcp_t rcp[AIPC_RX_MAX_RCP];
    aipc_rcp_list_t probe = {0, rcp};
    // Messages without ACK_REQ are never recorded by deliver, so looking them up would be
    // pointless.
    if ((h.flags & AIPC_FLAG_ACK_REQ) && is_duplicate_aipc_packet(&h, &probe)) {
        aipc_generate_ack_all(c->datalink_hdr_len, &h, &probe);
        qk_free_upacket_frame(pak);
        return 0;
    }
    pak->cur += AIPC_HDR_LEN;
    qk_upacket_queue_t q;
    qk_upacket_queue_init(&q);
    qk_upacket_enqueue(&q, pak);
    deliver(c, &h, &q);
    return 0;
}

// A hit copies the stored results into rcv, so the caller can repeat the earlier answers. The
// whole array is copied, not just count entries, so rcv->recepients must have room for
// AIPC_RX_MAX_RCP. A null rcv asks for the verdict alone.
int is_duplicate_aipc_packet(const aipc_hdr_t *h, aipc_rcp_list_t *rcv)
{
    aipc_bucket_t &b = aipc_rx_id_hash_table[rx_bucket(h->msg_id, h->saddr)];
    for (aipc_link_t *l = b.head; l; l = l->next) {
        auto *e = reinterpret_cast<aipc_dup_entry_t *>(l);
        if (e->saddr != h->saddr || e->msg_id != h->msg_id)
            continue;
        aipc_stats[AIPC_RX_DUP_PKTS]++;
        if (rcv) {
            rcv->count = e->count;
            memcpy(rcv->recepients, e->rcp, sizeof(e->rcp));
        }
        return 1;
    }
    return 0;
}

// Remembers an answered message for the client's hold time, or for the default when c is null. On
// -12 nothing is stored, and a repeat would be delivered as a new message.
int add_an_entry_for_dup_check(aipc_clnt_t *c, const aipc_hdr_t *h, const aipc_rcp_list_t *rcv)
{
    auto *e = static_cast<aipc_dup_entry_t *>(aipc_kmalloc(sizeof(aipc_dup_entry_t)));
    if (!e)
        return -12;
    memset(e, 0, sizeof(*e));
    e->saddr = h->saddr;
    e->msg_id = h->msg_id;
    e->count = rcv->count < AIPC_RX_MAX_RCP ? rcv->count : AIPC_RX_MAX_RCP;
    memcpy(e->rcp, rcv->recepients, e->count * sizeof(aipc_rcp_t));
    aipc_bucket_link(&aipc_rx_id_hash_table[rx_bucket(h->msg_id, h->saddr)], &e->link);
    e->timer = dpa_timer_add(aipc_dup_cleanup_timeout_handler, e, c ? c->hold_time_us : AIPC_HOLD_TIME_US,
                             "aipc_dup_cleanup_timeout_handler", 0);
    return 0;
}

// Builds a packet that is just an AIPC header and sends it back to the source of h. The message id
// is copied from h because the sender finds its pending entry by it.
int aipc_generate_ack(uint32_t dll, const aipc_hdr_t *h, uint8_t kind, uint32_t saddr, aipc_rcp_t *rcp)
{
    // The AIPC header is placed to end at byte dll, and the link header goes in front of it. With
    // dll 100, the 40-byte header fills bytes 60 to 99 and 60 bytes stay free before it. A smaller
    // dll than tested here would put the link header outside the buffer.
    if (dll < AIPC_HDR_LEN + AIPC_FRAME_HDR_OFF)
        return -22;
    qk_upacket_t *pak = qk_alloc_upacket();
    if (!pak)
        return -12;
    pak->pkt = qk_platform_alloc_packet(dll + 140);
    if (!pak->pkt) {
        qk_free_upacket(pak);
        return -12;
    }
    pak->bufsize = (int32_t)(dll + 140);
    pak->cur = pak->start = pak->pkt + (dll - AIPC_HDR_LEN);
    pak->length = (int32_t)AIPC_HDR_LEN;
    pak->dev = aipc_physical_dev;
    aipc_stats[kind == AIPC_FLAG_ACK ? AIPC_TX_ACKS : AIPC_TX_NACKS]++;
    aipc_hdr_t a;
    memset(&a, 0, sizeof(a));
    a.reserved0 = h->reserved0;
    a.flags = kind;
    a.type = h->type;
    a.total_len = AIPC_HDR_LEN;
    a.saddr = saddr;
    a.daddr = h->saddr;
    memcpy(a.ack_data, rcp->ack_data, sizeof(a.ack_data));
    a.msg_id = h->msg_id;
    a.status = (int8_t)rcp->status;
    a.domain_id = (uint16_t)aipc_domain_id;
    // Written to the caller's list, so a duplicate entry made from that list later carries it.
    rcp->ack_type = kind;
    hton_aipc_hdr(pak->cur, &a);
    compose_aipc_datalink_hdr(pak, h->saddr);
    aipc_stats[AIPC_TX_FRAGS]++;
    // The length is read before aipc_xmt, which takes over the packet. Its result is not passed
    // on: 0 here means the acknowledgement was built and handed over.
    aipc_stats[AIPC_TX_BYTES] += (uint32_t)pak->length;
    aipc_xmt(pak);
    return 0;
}

// Chooses who answers. A broadcast gets one ACK from the first local address, whatever the status.
// A unicast message gets one answer from the address it was sent to. A group message gets one per
// recipient, each under that recipient's own address, because the sender matches answers by
// address.
int aipc_generate_ack_all(uint32_t dll, const aipc_hdr_t *h, aipc_rcp_list_t *rcv)
{
    if (!rcv)
        return -22;
    aipc_rcp_t *r = rcv->recepients;
    if (h->daddr == AIPC_BCAST_ADDR)
        return aipc_generate_ack(dll, h, AIPC_FLAG_ACK, aipc_my_addr_first(), &r[0]);
    if ((h->daddr >> 24) == 0)
        return aipc_generate_ack(dll, h, r[0].status < 0 ? AIPC_FLAG_NACK : AIPC_FLAG_ACK, h->daddr, &r[0]);
    uint32_t n = rcv->count < AIPC_RX_MAX_RCP ? rcv->count : AIPC_RX_MAX_RCP;
    for (uint32_t i = 0; i < n; i++) {
        int rc = aipc_generate_ack(dll, h, r[i].status < 0 ? AIPC_FLAG_NACK : AIPC_FLAG_ACK, r[i].addr, &r[i]);
        // The first failure ends the loop, leaving the remaining recipients unanswered.
        if (rc < 0)
            return rc;
    }
    return 0;
}

// Runs when a message was not completed within the hold time. The fragments collected so far are
// discarded and the client is not told.
int aipc_reassemble_cleanup_timeout_handler(void *arg)
{
    auto *e = static_cast<aipc_rx_entry_t *>(arg);
    aipc_stats[AIPC_FRAG_CLEANUP_TOS]++;
    if (!e->done) {
        aipc_stats[AIPC_FRAG_CLEANUP_ERRORS]++;
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "<1> inside aipc_reassemble_cleanup_timeout_handler");
        aipc_bucket_unlink(&e->link);
    }
    // The running timer is freed by the loop that runs it.
    e->timer = nullptr;
    rx_free(e);
    return 0;
}

// Once the hold time is over the message id is forgotten, and the same id from that source counts
// as new again.
int aipc_dup_cleanup_timeout_handler(void *arg)
{
    auto *e = static_cast<aipc_dup_entry_t *>(arg);
    aipc_bucket_unlink(&e->link);
    e->timer = nullptr;
    aipc_kfree(e);
    return 0;
}

// Frees unfinished messages before their timers fire. Unlinking moves b.head on, which is what
// ends the inner loop. The timers are not running here, so they are deleted, unlike in the
// handler.
void cleanup_reassembly_timers(void)
{
    for (aipc_bucket_t &b : aipc_frag_hash_table) {
        while (b.head) {
            auto *e = reinterpret_cast<aipc_rx_entry_t *>(b.head);
            aipc_bucket_unlink(&e->link);
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "%s: Whacking timer %p", "cleanup_reassembly_timers",
                   (void *)e->timer);
            dpa_timer_del(e->timer, 1);
            rx_free(e);
        }
    }
}

// Drops the memory of answered messages along with their timers. A repeat that arrives afterwards
// is delivered again.
void cleanup_dup_pkt_timers(void)
{
    for (aipc_bucket_t &b : aipc_rx_id_hash_table) {
        while (b.head) {
            auto *e = reinterpret_cast<aipc_dup_entry_t *>(b.head);
            aipc_bucket_unlink(&e->link);
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "%s: Whacking timer %p", "cleanup_dup_pkt_timers",
                   (void *)e->timer);
            dpa_timer_del(e->timer, 1);
            aipc_kfree(e);
        }
    }
}
