// ECP: one session per uplink and port channel with its receive and transmit
// machines, PDUs to the data path through operation 977, received frames
// from notification 47 joined again from their pieces, and the ULP table.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "aipc/dpa_platform_timer.h"
#include "codec/hsw_agents_switch_msgs.h"
#include "dpa_call.h"
#include "qk_evb.h"
#include "framework/qk_notify.h"
#include "codec/qk_agent_heap.h"
#include "qk_glist.h"
#include "qk_hash.h"
#include "qk_mempool.h"
#include "hsw_rcli.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_evb_log.h"

namespace {

// Carries ULP payloads over the data path, one PDU at a time per session. ecp_send_ulp_payload
// builds a record, queues it on the session of its LTL and runs the transmit machine, which holds
// that PDU until a matching acknowledgement or the last timer expiry lets the queue move on.
// Inbound pieces gather in one shared buffer in qk_ecp_proto_rx_pdu; a whole frame then goes to
// the transmit machine as an acknowledgement, or to the receive machine, which acknowledges it and
// calls the ULP. qk_ecp_agent_init has to succeed before ULPs are registered or payloads sent.
constexpr uint16_t OP_ECP_TX_PDU = 977;
constexpr uint16_t OP_ECP_PROTOCOL_STATUS = 985;
constexpr uint32_t NOTIFY_ECP_PDU = 47;
// Records sent and received share this layout: LTL at 0, VLAN at 4, length word at 6. The length
// word holds the frame length shifted left by one; in received pieces bit 0 marks the last piece.
constexpr uint32_t HDR = 8;            // LTL, VLAN, length word
// Counted from the start of the record, the ECP header is at 22, the sequence at 24 and the
// payload at 26.
constexpr uint32_t FRAME_HDR = 18;     // MACs, ethertype, ECP header, sequence
constexpr uint32_t TRAILER = 4;
// Two pieces of the largest size fit: 8 + 2 * 1016 = 2040 bytes.
constexpr uint32_t RX_BUF = 2048;
constexpr uint32_t MAX_PIECE = 1016;   // frame bytes a 1024-byte notification can hold
constexpr uint32_t MAX_QUEUE = 256;
constexpr uint32_t ULP_BUCKETS = 32;
constexpr uint32_t ECP_HEAP_INITIAL = 1048576, ECP_HEAP_MAX = 2097152;
constexpr uint32_t ACK_LEN = 68;       // 64-byte frame and the trailer
constexpr uint64_t TIMER_CAP = 0x7FFFFFFF;

// The values index ecp_rx_states for the log, so both lists must keep the same order.
enum : uint8_t { RX_BEGIN, RX_RECEIVE_WAIT, RX_RECEIVE_FIRST, RX_RECEIVE_ECPDU, RX_NEW_ECPDU, RX_SEND_ACK };
// Paired in the same way with ecp_tx_states.
enum : uint8_t { TX_BEGIN, TX_INIT_TRANSMIT, TX_TRANSMIT_ECPDU, TX_WAIT_FOR_REQUEST, TX_COUNT_ERRORS };

const char *const ecp_rx_states[] = {"ECP_RX_BEGIN",        "ECP_RX_RECEIVE_WAIT", "ECP_RX_RECEIVE_FIRST",
                                     "ECP_RX_RECEIVE_ECPDU", "ECP_RX_NEW_ECPDU",    "ECP_RX_SEND_ACK"};
const char *const ecp_tx_states[] = {"ECP_TX_BEGIN", "ECP_TX_INIT_TRANSMIT", "ECP_TX_TRANSMIT_ECPDU",
                                     "ECP_TX_WAIT_FOR_REQUEST", "ECP_TX_COUNT_ERRORS"};

struct qk_ecp_sess {
    uint64_t id;
    uint64_t tx_count;
    uint64_t err_count;
    uint64_t rx_count;
    uint32_t enabled;
    uint8_t rx_state;
    uint8_t tx_state;
    // Set by the timer handler and cleared whenever the timer is started again.
    uint32_t ack_timer_expired;
    uint32_t ack_received;
    uint32_t pdu_received;
    // Sequence of the last PDU taken as new; a request that carries it again is acknowledged but
    // not delivered.
    uint16_t last_seq;
    // Counts transmissions of the head PDU, the first included, so it is 1 while the first
    // acknowledgement is awaited.
    uint8_t retries;
    uint16_t rx_seq;
    // Sequence of the PDU in flight, or of the next one when none is; an acknowledgement must
    // match it.
    uint16_t tx_seq;
    uint16_t seq_step;
    qklist_header *txq;  // "ECP Transmit Queue": qk_ecp_pdu records from ecp_heap
    // Handle of the running timer, 0 when none runs. The timer's argument is this session, so it
    // must be cancelled before the session is freed.
    uint64_t ack_timer;
    uint32_t ltl;
};

struct ecp_global_t {
    qk_ecp_sess *sess[QK_ECP_SESSIONS];
    uint8_t ack_timeout_exp;
    uint8_t max_retries;
    // Frame bytes held in rx_buf, record header not counted; 0 means that no frame is being
    // joined.
    uint32_t rx_offset;
    uint8_t *rx_buf;
    qk_int32hash_tbl_t *ulp_table;  // ULP type -> qk_ecp_ulp
    qk_mempool_t *ulp_pool;         // "ECP ULP"
    qk_mempool_t *sess_pool;        // "ECP SESS"
    uint32_t running;
};

ecp_global_t ecp_global;
// Lives outside ecp_global, which init clears after the heap exists and exit clears before the
// heap is destroyed.
qk_heap_t *ecp_heap;

// Maps LTLs 18-49 to slots 0-31 and 1040-1047 to 32-39: 20 gives 2, 1042 gives 32 + 2 = 34. An LTL
// outside both ranges still folds onto a slot (50 gives 0), so the range has to be checked first,
// as sess_of does.
uint32_t slot_of(uint32_t ltl)
{
    if (ltl >= 1040 && ltl <= 1047)
        return 32 + (ltl & 7);
    return (ltl - 18) & 31;
}

// Inverse of slot_of: 5 gives 23 and 34 gives 1042.
uint32_t ltl_of_slot(uint32_t slot)
{
    return slot < 32 ? 18 + slot : 1040 + (slot - 32);
}

// Null for an LTL outside both ranges, and for a slot whose session is not created yet or already
// freed.
qk_ecp_sess *sess_of(uint32_t ltl)
{
    if (!(ltl >= 18 && ltl <= 49) && !(ltl >= 1040 && ltl <= 1047))
        return nullptr;
    return ecp_global.sess[slot_of(ltl)];
}

// The ULP entry of a type, copied out: false when none is registered.
bool ulp_find(uint32_t type, qk_ecp_ulp *out)
{
    // The caller works on its own copy, so a callback run from it may unregister or replace the
    // entry meanwhile.
    qk_ecp_ulp u;
    if (!ecp_global.ulp_table || qk_int32hash_tbl_read(ecp_global.ulp_table, type, &u) != 0)
        return false;
    if (out)
        *out = u;
    return true;
}

// Peeks at the head PDU without taking it off; a missing or empty queue gives null.
uint8_t *txq_head(const qk_ecp_sess *s) { return s->txq && s->txq->head ? (uint8_t *)s->txq->head->data : nullptr; }
uint32_t txq_len(const qk_ecp_sess *s) { return s->txq ? s->txq->count : 0; }

// Drops bit 0 of the length word: 0x0089 gives 68 bytes.
uint16_t rec_len(const uint8_t *rec) { return (uint16_t)(qk_get_host16(rec + 6) >> 1); }

// Operation 977: the sequence goes in network order just before the call.
uint32_t ecp_pkt_transmit_pdu(uint8_t *rec)
{
    // Records keep their sequence in host order. The swap lasts only for the call and is undone on
    // success and failure alike, so the record can go back into the queue.
    uint16_t seq = qk_get_host16(rec + 24);
    rec[24] = (uint8_t)(seq >> 8);
    rec[25] = (uint8_t)seq;
    uint32_t ltl = qk_get_host32(rec);
    // The count includes the 8-byte record header, which the length word leaves out: an
    // acknowledgement passes 68 + 8 = 76.
    uint32_t count = rec_len(rec) + HDR;
    uint32_t st = qk_dpa_call_indirect1(OP_ECP_TX_PDU, 1, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec, 0, &count);
    qk_put_host16(rec + 24, seq);
    if (st != 0) {
        ECP_PKT_LOG(QKDEBUG_WARNING, "LTL(%d): Error (%d) Transmitting the PDU\n", (int)ltl, (int)st);
        return st;
    }
    ECP_PKT_LOG(QKDEBUG_DEBUG, "Transmitted ECP packet with sequence %d over LTL %d\n", (int)seq, (int)ltl);
    return 0;
}

int ecp_sess_ack_timer_expiry_hdlr(void *arg);
void ecp_sess_tx_machine(qk_ecp_sess *s);

// Keeps at most one timer per session by cancelling a running one first. The delay is computed
// here, so a changed exponent counts from the next start.
void ecp_sess_ack_timer_set(qk_ecp_sess *s)
{
    if (s->ack_timer) {
        dpa_platform_timer_cancel(s->ack_timer);
        s->ack_timer = 0;
    }
    s->ack_timer_expired = 0;
    s->ack_timer = dpa_platform_timer_start(ecp_sess_ack_timer_expiry_hdlr, s,
                                           ecp_ack_timer_us(ecp_global.ack_timeout_exp), "ECP TX Ack Timer");
}

int ecp_sess_ack_timer_expiry_hdlr(void *arg)
{
    qk_ecp_sess *s = static_cast<qk_ecp_sess *>(arg);
    // Cleared before the machine runs because this timer has fired: a retransmission starts a new
    // one and would otherwise try to cancel the old handle.
    s->ack_timer = 0;
    s->ack_timer_expired = 1;
    ecp_sess_tx_machine(s);
    return 0;
}

// Sends the head PDU: taken off the queue, sent, and put back at its head
// until its acknowledgement (or the last retry) finishes it.
void ecp_sess_transmit(qk_ecp_sess *s)
{
    uint8_t *rec = s->txq ? (uint8_t *)s->txq->action->dequeue(s->txq) : nullptr;
    if (!rec) {
        ECP_LOG(QKDEBUG_DEBUG, "There was no packet in the queue to Transmit\n");
        return;
    }
    // Written at each send, so a retry carries the same number until ecp_sess_inc_seq moves it.
    qk_put_host16(rec + 24, s->tx_seq);
    ECP_LOG(QKDEBUG_DEBUG, "ECP Session Transmitted PDU of sequence %d\n", (int)s->tx_seq);
    // The result is not checked: a PDU that failed to go out gets no acknowledgement, and the ack
    // timer brings it round again.
    ecp_pkt_transmit_pdu(rec);
    if (!s->txq->action->requeue(s->txq, nullptr, rec)) {
        ECP_LOG(QKDEBUG_DEBUG, "Failed to requeue the packet into the TX Q\n");
        qk_heap_free(ecp_heap, rec);
    }
    ecp_sess_ack_timer_set(s);
    s->retries++;
}

void ecp_sess_inc_seq(qk_ecp_sess *s) { s->tx_seq = (uint16_t)(s->tx_seq + s->seq_step); }

// Finishes the head PDU, whether acknowledged or given up, and readies the session for the next
// one. Callers then let the machine run on, and its wait state sends the next queued PDU.
void ecp_sess_clean_head_req(qk_ecp_sess *s)
{
    if (void *rec = s->txq ? s->txq->action->dequeue(s->txq) : nullptr)
        qk_heap_free(ecp_heap, rec);
    ecp_sess_inc_seq(s);
    s->retries = 0;
    s->ack_received = 0;
    s->tx_state = TX_WAIT_FOR_REQUEST;
}

// Runs until it has to wait: continue moves on at once, return waits for a new PDU, an
// acknowledgement or the timer. Each of these events first leaves its mark (queue entry or flag)
// and then calls in here. A PDU queued while another is in flight finds neither flag set and stays
// queued, which keeps one outstanding at a time.
void ecp_sess_tx_machine(qk_ecp_sess *s)
{
    if (!s->enabled)
        return;
    for (;;) {
        ECP_LOG(QKDEBUG_DEBUG, "Sess ID: %" PRIu64 " tx state [%u] %s\n", s->id, (unsigned)s->tx_state,
                     ecp_tx_states[s->tx_state]);
        switch (s->tx_state) {
        case TX_BEGIN:
            s->retries = 0;
            s->ack_received = 0;
            s->ack_timer_expired = 0;
            // With an empty queue the session stays in TX_BEGIN, which is where the call from
            // ecp_sess_init leaves it.
            if (!txq_head(s))
                return;
            s->tx_state = TX_INIT_TRANSMIT;
            continue;
        case TX_INIT_TRANSMIT:
            if (!txq_head(s)) {
                ECP_LOG(QKDEBUG_DEBUG, "ECP TX FSM error no packet in transmit state\n");
                return;
            }
            ecp_sess_transmit(s);
            s->tx_state = TX_TRANSMIT_ECPDU;
            return;
        case TX_TRANSMIT_ECPDU:
            // Expiry is looked at before the acknowledgement. With a limit of 3 the PDU is sent
            // when retries is 0, 1 and 2, and the expiry that finds 3 gives it up: three
            // transmissions in all.
            if (s->ack_timer_expired) {
                // A count at or above the limit (a limit of 0, or one lowered
                // while waiting) gives the PDU up.
                if (s->retries < ecp_global.max_retries) {
                    ECP_LOG(QKDEBUG_DEBUG, "ECP Ack Timer Expired, retry %d time\n", (int)s->retries);
                    ecp_sess_transmit(s);
                    s->ack_timer_expired = 0;
                    return;
                }
                ECP_LOG(QKDEBUG_DEBUG, "ECP Ack Timer Expired,  MAX Retries done\n");
                s->err_count++;
                s->ack_timer_expired = 0;
                s->tx_state = TX_COUNT_ERRORS;
                continue;
            }
            if (s->ack_received) {
                // With an empty queue no new start would replace this timer, and it would fire for
                // a PDU already finished.
                if (s->ack_timer) {
                    dpa_platform_timer_cancel(s->ack_timer);
                    s->ack_timer = 0;
                }
                s->ack_timer_expired = 0;
                ecp_sess_clean_head_req(s);
                continue;
            }
            return;
        case TX_WAIT_FOR_REQUEST:
            if (txq_head(s)) {
                ecp_sess_transmit(s);
                s->tx_state = TX_TRANSMIT_ECPDU;
                return;
            }
            // An acknowledgement that comes with nothing in flight may match the next sequence;
            // clearing it here keeps it from completing a PDU that has not been sent.
            s->ack_received = 0;
            return;
        case TX_COUNT_ERRORS:
            ECP_LOG(QKDEBUG_DEBUG, "Too Many retries trying to send ULP Payload\n");
            // The PDU is dropped and the queue goes on with the next; the failure shows only in
            // err_count and the log.
            ecp_sess_clean_head_req(s);
            continue;
        default:
            return;
        }
    }
}

// Builds the acknowledgement on the stack from the received frame, with the addresses swapped and
// the same subtype and sequence. It bypasses the queue and the timer, so a lost one is replaced
// only when the peer repeats its request.
void ecp_sess_ack(const uint8_t *rx)
{
    uint8_t ack[HDR + ACK_LEN] = {};
    memcpy(ack, rx, 6);                      // LTL and VLAN
    qk_put_host16(ack + 6, ACK_LEN << 1);
    memcpy(ack + 8, rx + 14, 6);             // to the sender
    memcpy(ack + 14, rx + 8, 6);
    ack[20] = 0x89;
    ack[21] = 0x40;
    uint16_t h = (uint16_t)(rx[22] << 8 | rx[23]);
    // Bits 10-11 hold the operation; they are set to 1, which ecp_sess_demux_rx_packet takes as an
    // acknowledgement. 0x1001 becomes 0x1401, and the low ten subtype bits stay.
    h = (uint16_t)((h & ~0x0C00u) | 0x0400u);
    ack[22] = (uint8_t)(h >> 8);
    ack[23] = (uint8_t)h;
    qk_put_host16(ack + 24, qk_get_host16(rx + 24));
    ECP_LOG(QKDEBUG_DEBUG, "%s : Prepared an ACK for sequence %d and sent\n", "ecp_sess_ack",
                 (int)qk_get_host16(rx + 24));
    ecp_pkt_transmit_pdu(ack);
}

// Handles one request per call, or the start-up step when rec is null. A first PDU with sequence 5
// sets last_seq to 4, so 5 counts as new: it is acknowledged and delivered, and the machine stops
// in RX_SEND_ACK. A second 5 equals last_seq and is just acknowledged. Only the latest sequence is
// remembered, so any other value counts as new.
void ecp_sess_rx_machine(qk_ecp_sess *s, const uint8_t *rec)
{
    for (;;) {
        ECP_LOG(QKDEBUG_DEBUG, "Sess ID: %" PRIu64 " rx state [%u] %s\n", s->id, (unsigned)s->rx_state,
                     ecp_rx_states[s->rx_state]);
        // Without a record the machine may only leave RX_BEGIN, since the later states work on a
        // received frame.
        if (!rec && s->rx_state != RX_BEGIN)
            return;
        uint16_t seq = rec ? qk_get_host16(rec + 24) : 0;
        switch (s->rx_state) {
        case RX_BEGIN:
            if (!s->enabled)
                return;
            s->pdu_received = 0;
            s->rx_state = RX_RECEIVE_WAIT;
            continue;
        case RX_RECEIVE_WAIT:
            if (!s->pdu_received)
                return;
            // One less than the first sequence, so the first PDU is never taken for a repeat; 0
            // wraps to 65535.
            s->last_seq = (uint16_t)(seq - 1);
            s->rx_state = RX_RECEIVE_FIRST;
            continue;
        case RX_RECEIVE_FIRST:
            s->rx_seq = seq;
            s->rx_state = RX_RECEIVE_ECPDU;
            continue;
        case RX_RECEIVE_ECPDU:
            if (s->rx_seq == s->last_seq) {
                ecp_sess_ack(rec);
                // Cleared once the request is answered, so RX_SEND_ACK returns instead of handling
                // the same record again.
                s->pdu_received = 0;
                ECP_LOG(QKDEBUG_DEBUG, "Received ECP PDU With last sequence, Just Ack it\n");
            } else {
                s->last_seq = s->rx_seq;
                ECP_LOG(QKDEBUG_DEBUG, "Received ECP PDU With New sequence, Notify ULP\n");
                s->rx_state = RX_NEW_ECPDU;
                continue;
            }
            s->rx_state = RX_SEND_ACK;
            continue;
        case RX_NEW_ECPDU: {
            // Sent before delivery, so the peer does not wait for the ULP's callback to finish.
            ecp_sess_ack(rec);
            uint16_t sub = (uint16_t)(((rec[22] << 8) | rec[23]) & 0x3ff);
            qk_ecp_ulp u;
            if (ulp_find(sub, &u)) {
                // The subtraction cannot wrap, because qk_ecp_proto_rx_pdu drops frames shorter
                // than these 18 bytes.
                qk_ecp_rx_info info{(uint16_t)(rec_len(rec) - FRAME_HDR), qk_get_host32(rec)};
                ECP_LOG(QKDEBUG_DEBUG, "Inovking Session indicate for ULP %d\n", (int)sub);
                // The payload pointer leads into the shared receive buffer, so the bytes hold only
                // until the next frame overwrites them.
                u.rx(&info, rec + HDR + FRAME_HDR);
            } else {
                ECP_LOG(QKDEBUG_ERROR, "Inovked Session indicate for unkown ULP %d", (int)sub);
            }
            s->pdu_received = 0;
            s->rx_state = RX_SEND_ACK;
            continue;
        }
        case RX_SEND_ACK:
            if (!s->pdu_received)
                return;
            s->rx_seq = seq;
            s->rx_state = RX_RECEIVE_ECPDU;
            continue;
        default:
            return;
        }
    }
}

// Sends each queued PDU once with consecutive sequences, then frees the session.
void ecp_sess_deinit_one(uint32_t slot)
{
    qk_ecp_sess *s = ecp_global.sess[slot];
    if (!s)
        return;
    ECP_LOG(QKDEBUG_DEBUG, "Cancel ECP Session %d ACK Timer\n", (int)slot);
    // Comes first, because an expiry would run the transmit machine on a session that is going
    // away.
    dpa_platform_timer_cancel(s->ack_timer);
    s->ack_timer = 0;
    if (txq_len(s)) {
        ECP_LOG(QKDEBUG_DEBUG, "Flushing all ECP Packets in the session %d\n", (int)slot);
        // No acknowledgement is awaited here, so a PDU lost at this point is not repeated.
        while (uint8_t *rec = (uint8_t *)s->txq->action->dequeue(s->txq)) {
            ecp_sess_inc_seq(s);
            qk_put_host16(rec + 24, s->tx_seq);
            ecp_pkt_transmit_pdu(rec);
            qk_heap_free(ecp_heap, rec);
        }
    }
    s->enabled = 0;
    if (s->txq) {
        if (txq_len(s)) {
            ECP_LOG(QKDEBUG_DEBUG, "Not All Packets flushed in the Session %d: Clean up leftover\n", (int)slot);
            while (void *rec = s->txq->action->dequeue(s->txq))
                qk_heap_free(ecp_heap, rec);
        }
        ECP_LOG(QKDEBUG_DEBUG, "Destroying the Packet List on ECP Session %d\n", (int)slot);
        qk_list_destroy(s->txq);
        s->txq = nullptr;
    }
    qk_mempool_free(ecp_global.sess_pool, s);
    // From here sess_of returns null for this port, and a second call for the slot does nothing.
    ecp_global.sess[slot] = nullptr;
}

int ecp_sess_init(void)
{
    for (uint32_t slot = 0; slot < QK_ECP_SESSIONS; slot++) {
        auto *s = static_cast<qk_ecp_sess *>(qk_mempool_alloc(ecp_global.sess_pool));
        if (!s) {
            ECP_LOG(QKDEBUG_ERROR, "Error allocating ECP Session %d\n", (int)slot);
            return -1;
        }
        memset(s, 0, sizeof *s);
        // Stored before the queue is created, so that after a failure below ecp_sess_deinit still
        // finds the session and frees it.
        ecp_global.sess[slot] = s;
        s->ltl = ltl_of_slot(slot);
        s->enabled = 1;
        s->txq = qk_list_create(nullptr, MAX_QUEUE, "ECP Transmit Queue", 0);
        if (!s->txq) {
            ECP_LOG(QKDEBUG_ERROR, "Error Allocating list for the ECP Tx State Machine");
            return -1;
        }
        qk_list_set_automatic(s->txq, 1);
        // Needs enabled set above; it takes the receive machine from RX_BEGIN to RX_RECEIVE_WAIT,
        // ready for the first request.
        ecp_sess_rx_machine(s, nullptr);
        ecp_sess_tx_machine(s);
        s->tx_seq = 1;
        s->seq_step = 1;
    }
    // These defaults, 10 * 2^14 = 163840 microseconds and three transmissions, return at each
    // start, so other values have to be set after it.
    ecp_global.ack_timeout_exp = 14;
    ecp_global.max_retries = 3;
    return 0;
}

void ecp_sess_deinit(void)
{
    for (uint32_t slot = 0; slot < QK_ECP_SESSIONS; slot++)
        ecp_sess_deinit_one(slot);
}

const qk_dpa_notify_reg_t ecp_rx_reg{NOTIFY_ECP_PDU, qk_ecp_proto_rx_pdu, HDR};

uint32_t protocol_status(uint32_t on)
{
    uint32_t v = on;
    return qk_dpa_call_indirect1(OP_ECP_PROTOCOL_STATUS, 1, QK_DPA_FLAG_IN, &v, sizeof v, nullptr);
}

int ecp_pkt_rx_init(void)
{
    // The handler is in place before the data path is told that ECP is on, so the PDUs that follow
    // find a receiver.
    if (qk_dpa_register_notification(ecp_rx_reg) != 0) {
        ECP_PKT_LOG(QKDEBUG_ERROR, "Error Registering ECP Packet Notification with DPA\n");
        return -1;
    }
    if (protocol_status(1) != 0) {
        ECP_PKT_LOG(QKDEBUG_ERROR, "Error Notifying DPA of the ECP Protocol Status\n");
        return -1;
    }
    ECP_PKT_LOG(QKDEBUG_DEBUG, "Notifed DP of the ECP Protocol Status : Enabled\n");
    return 0;
}

void ecp_pkt_rx_deinit(void)
{
    if (qk_dpa_unregister_notification(ecp_rx_reg) != 0) {
        ECP_PKT_LOG(QKDEBUG_ERROR, "Error Unregistering ECP Packet Notification with DPA\n");
        return;
    }
    if (protocol_status(0) != 0)
        ECP_PKT_LOG(QKDEBUG_ERROR, "Error Notifying DP of the ECP Protocol Status\n");
    else
        ECP_PKT_LOG(QKDEBUG_DEBUG, "Notifed DP of the ECP Protocol Status : Disabled\n");
}

// Returns 0 when the PDU is queued, which does not mean delivered, 1 when the LTL has no session,
// and -1 when memory or queue space runs out. The payload is copied, so the caller keeps its
// buffer.
int ecp_sess_demux_tx_packet(const qk_ecp_ulp &ulp, const uint8_t *payload, uint16_t n, uint32_t ltl)
{
    qk_ecp_sess *s = sess_of(ltl);
    if (!s) {
        ECP_LOG(QKDEBUG_ERROR, "%s : Error Demuxing TX ECP packet No Session for LTL %d\n",
                     "ecp_sess_demux_tx_packet", (int)ltl);
        return 1;
    }
    // A 100-byte payload takes 8 + 18 + 100 + 4 = 130 bytes, and its length word is (18 + 100 + 4)
    // << 1 = 244.
    uint32_t size = HDR + FRAME_HDR + n + TRAILER;
    auto *r = static_cast<uint8_t *>(qk_heap_alloc(ecp_heap, size));
    if (!r) {
        ECP_LOG(QKDEBUG_ERROR, "Error allocating ECP Packet\n");
        return -1;
    }
    memset(r, 0, size);
    qk_put_host32(r, ltl);
    qk_put_host16(r + 4, 0);
    qk_put_host16(r + 6, (uint16_t)((FRAME_HDR + n + TRAILER) << 1));
    // Copied now, so a later ecp_update_ulp reaches only PDUs queued after it. The sequence stays
    // zero until ecp_sess_transmit writes it.
    memcpy(r + 8, ulp.dest_mac, 6);
    r[20] = 0x89;
    r[21] = 0x40;
    // 0x1001 has operation bits 0, which the receiving side takes as a request, and subtype 1.
    r[22] = 0x10;
    r[23] = 0x01;
    if (n)
        memcpy(r + HDR + FRAME_HDR, payload, n);
    // The queue holds at most 256 PDUs and refuses the next.
    if (!s->txq->action->enqueue(s->txq, nullptr, r)) {
        ECP_LOG(QKDEBUG_ERROR, "Unable to insert packet to TX State Machine Qeueue\n");
        // The refused record never entered the queue, so it has to be freed here.
        qk_heap_free(ecp_heap, r);
        return -1;
    }
    ECP_LOG(QKDEBUG_DEBUG, "Enqueued ECP packet into the TX Machine");
    ecp_sess_tx_machine(s);
    return 0;
}

void ecp_rx_drop_partial(const char *why)
{
    if (ecp_global.rx_offset)
        ECP_PKT_LOG(QKDEBUG_ERROR, "Dropped an incomplete ECP PDU of %u bytes: %s\n", (unsigned)ecp_global.rx_offset,
                    why);
    ecp_global.rx_offset = 0;
}

void ecp_sess_demux_rx_packet(uint8_t *rec)
{
    uint16_t hdr = (uint16_t)(rec[22] << 8 | rec[23]);
    uint16_t sub = hdr & 0x3ff;
    // Checked ahead of the operation, so acknowledgements too are dropped when their subtype has
    // no registered ULP.
    if (!ulp_find(sub, nullptr)) {
        ECP_PKT_LOG(QKDEBUG_ERROR, "ECP packet received for Unregisterd ULP %d", (int)sub);
        return;
    }
    qk_ecp_sess *s = sess_of(qk_get_host32(rec));
    if (!s)
        return;
    uint16_t seq = qk_get_host16(rec + 24);
    switch ((hdr >> 10) & 3) {
    case 1:
        ECP_PKT_LOG(QKDEBUG_DEBUG, "Received Acknowledgement for the sequence %d\n", (int)seq);
        // A late acknowledgement of an earlier sequence, such as the second answer to a repeated
        // PDU, does not match and is ignored.
        if (seq == s->tx_seq) {
            s->ack_received = 1;
            ecp_sess_tx_machine(s);
        }
        break;
    case 0:
        ECP_PKT_LOG(QKDEBUG_DEBUG, "Received ECP Request with sequence %d\n", (int)seq);
        s->pdu_received = 1;
        ecp_sess_rx_machine(s, rec);
        break;
    default:
        ECP_PKT_LOG(QKDEBUG_DEBUG, "Received Unknown ECP Packet with sequence %d\n", (int)seq);
        break;
    }
}

}  // namespace

// Gives 10 microseconds times two to the exponent, of which the low five bits count: 14 gives
// 163840, and 32 acts as 0 and gives 10. The product needs 64 bits; from exponent 28 (2684354560)
// on it passes the cap, and 2147483647 is returned.
uint32_t ecp_ack_timer_us(uint8_t exponent)
{
    uint64_t us = (uint64_t)10 << (exponent & 31);
    return (uint32_t)(us > TIMER_CAP ? TIMER_CAP : us);
}

namespace {

// The pools and the ULP table: the failing step's message, non-zero.
int ecp_globals_init(void)
{
    // What was built before a failing step stays in ecp_global, where qk_ecp_agent_exit finds and
    // releases it.
    ecp_global.sess_pool = qk_mempool_create("ECP SESS", sizeof(qk_ecp_sess));
    if (!ecp_global.sess_pool) {
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Failure creating Mempool for ECP Session Table\n");
        return -1;
    }
    ecp_global.ulp_pool = qk_int32hash_mempool_create("ECP ULP", sizeof(qk_ecp_ulp));
    if (!ecp_global.ulp_pool) {
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Failure creating Mempool for ECP ILP Table\n");
        return -1;
    }
    // Entries come from ulp_pool, so the pool is created before the table and destroyed after it.
    ecp_global.ulp_table =
        qk_int32hash_tbl_create(qk_agent_heap, ULP_BUCKETS, nullptr, sizeof(qk_ecp_ulp), ecp_global.ulp_pool);
    if (!ecp_global.ulp_table) {
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Error Creating HASH Table for ULP Entries\n");
        return -1;
    }
    return 0;
}

}  // namespace

// Reception is turned on last, when the buffer, the ULP table and the sessions exist. A failing
// step leaves through qk_ecp_agent_exit, which skips what was not created and hands back the -1.
int qk_ecp_agent_init(void)
{
    ECP_AGENT_LOG(QKDEBUG_DEBUG, "Initialising the ECP Agent ");
    ecp_heap = qk_heap_create("ECP_Heap", ECP_HEAP_INITIAL, ECP_HEAP_MAX);
    if (!ecp_heap) {
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Failed to Create HEAP for the ECP Agent");
        return qk_ecp_agent_exit(-1);
    }
    memset(&ecp_global, 0, sizeof ecp_global);
    ecp_global.running = 1;
    ecp_global.rx_buf = static_cast<uint8_t *>(qk_heap_alloc(ecp_heap, RX_BUF));
    if (!ecp_global.rx_buf) {
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Error Allocating buffer for storing receieved packet\n");
        return qk_ecp_agent_exit(-1);
    }
    if (ecp_globals_init() != 0) {
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Failed to initialise global parameters for ECP");
        return qk_ecp_agent_exit(-1);
    }
    if (ecp_sess_init() != 0) {
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Error Initialising ECP Session Context\n");
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Failed to initialise global parameters for ECP");
        return qk_ecp_agent_exit(-1);
    }
    if (ecp_pkt_rx_init() != 0) {
        ECP_AGENT_LOG(QKDEBUG_ERROR, "Failed to register with HZQ for receiveing PDU from DP");
        return qk_ecp_agent_exit(-1);
    }
    ECP_AGENT_LOG(QKDEBUG_DEBUG, "Successfully initialised the ECP Agent");
    return 0;
}

// Undoes a full or partial init and returns code unchanged. Reception stops first; then the
// sessions send out their queues and give their records back, which needs ecp_heap, so the heap
// goes last.
int qk_ecp_agent_exit(int code)
{
    if (ecp_global.running)
        ecp_pkt_rx_deinit();
    ECP_AGENT_LOG(QKDEBUG_DEBUG, "Destroy ULP Table");
    if (ecp_heap) {
        ecp_sess_deinit();
        if (ecp_global.rx_buf)
            qk_heap_free(ecp_heap, ecp_global.rx_buf);
    }
    if (ecp_global.ulp_table)
        qk_int32hash_tbl_destroy(ecp_global.ulp_table);
    if (ecp_global.ulp_pool)
        qk_mempool_destroy(ecp_global.ulp_pool);
    if (ecp_global.sess_pool)
        qk_mempool_destroy(ecp_global.sess_pool);
    // Leaves null pointers behind, so a second call finds nothing to release and sess_of finds no
    // session.
    memset(&ecp_global, 0, sizeof ecp_global);
    if (ecp_heap) {
        qk_heap_destroy(ecp_heap, 1);
        ecp_heap = nullptr;
    }
    return code;
}

// An entry of the same type is removed first and replaced. The type and active fields are set
// here, whatever the caller put in them. Without a table, that is before qk_ecp_agent_init, the
// result is -1.
int ecp_register_ulp(qk_ecp_ulp entry, uint32_t type)
{
    if (ulp_find(type, nullptr)) {
        ECP_ULP_LOG(QKDEBUG_DEBUG, "Register plugin, ULP type:%d. Enable...", (int)type);
        ecp_unregister_ulp(type);
    }
    ECP_ULP_LOG(QKDEBUG_DEBUG, "Register plugin, ULP type:%d. Create...", (int)type);
    entry.type = type;
    entry.active = 1;
    if (!ecp_global.ulp_table || qk_int32hash_tbl_add(ecp_global.ulp_table, type, &entry) != 0) {
        ECP_ULP_LOG(QKDEBUG_ERROR, "Error Adding ulp_type %d to the hash table", (int)type);
        return -1;
    }
    ECP_ULP_LOG(QKDEBUG_DEBUG, "Successfully registered ULP %d ", (int)type);
    return 0;
}

// Changes existing entries only: an unknown type gives 4 and is not added.
int ecp_update_ulp(qk_ecp_ulp entry, uint32_t type)
{
    if (!ulp_find(type, nullptr)) {
        ECP_ULP_LOG(QKDEBUG_ERROR, "Request to Update Unknown ULP %d\n", (int)type);
        return 4;
    }
    ECP_ULP_LOG(QKDEBUG_DEBUG, "Update Plugin, ULP type:%d\n", (int)type);
    entry.type = type;
    entry.active = 1;
    if (qk_int32hash_tbl_add(ecp_global.ulp_table, type, &entry) != 0) {
        ECP_ULP_LOG(QKDEBUG_ERROR, "Error Adding ulp_type %d to the hash table", (int)type);
        return -1;
    }
    return 0;
}

// PDUs already queued are still sent, since each record carries its own destination address.
int ecp_unregister_ulp(uint32_t type)
{
    if (!ulp_find(type, nullptr)) {
        ECP_ULP_LOG(QKDEBUG_ERROR, "Unknown ulp_type %d registration", (int)type);
        return -1;
    }
    if (qk_int32hash_tbl_remove(ecp_global.ulp_table, type) != 0) {
        ECP_ULP_LOG(QKDEBUG_ERROR, "ulp_type %d error removing from table", (int)type);
        return -1;
    }
    return 0;
}

// An unregistered type gives -1; otherwise the result is that of ecp_sess_demux_tx_packet, which
// takes only the destination address from the entry.
int ecp_send_ulp_payload(uint32_t type, const uint8_t *payload, uint16_t length, uint32_t ltl)
{
    qk_ecp_ulp copy;
    if (!ulp_find(type, &copy)) {
        ECP_ULP_LOG(QKDEBUG_ERROR, "Unregisterd ULP %d trying to transmit a packet", (int)type);
        return -1;
    }
    return ecp_sess_demux_tx_packet(copy, payload, length, ltl);
}

uint8_t ecp_get_oper_max_retries(void) { return ecp_global.max_retries; }
uint8_t ecp_get_oper_ack_timeout_val(void) { return ecp_global.ack_timeout_exp; }
// The limit is read at each timer expiry, so a new value also applies to a PDU in flight.
uint8_t ecp_set_oper_max_retries(uint8_t v) { return ecp_global.max_retries = v; }
uint8_t ecp_set_oper_ack_timeout_val(uint8_t v) { return ecp_global.ack_timeout_exp = v; }

// Joins pieces in rx_buf and hands on each complete frame. It returns 0 in every case, so a
// dropped piece shows at most in the log.
int qk_ecp_proto_rx_pdu(void *data)
{
    if (!data)
        return 0;
    if (!qk_evb_status_is_enabled() || !ecp_global.rx_buf) {
        ECP_PKT_LOG(QKDEBUG_DEBUG, "Received ECP Packet before EVB is completely enabled\n");
        return 0;
    }
    const uint8_t *piece = static_cast<const uint8_t *>(data);
    uint32_t ltl = qk_get_host32(piece);
    uint16_t word = qk_get_host16(piece + 6);
    // A word of 0x0081, for example, means 64 frame bytes with the end flag set.
    uint32_t n = word >> 1;
    bool end = word & 1;
    if (!end)
        ECP_PKT_LOG(QKDEBUG_DEBUG, "Received Incomplete ECP Packet from DP Size %d Offset %d Ingress Ltl %d\n",
                    (int)n, (int)ecp_global.rx_offset, (int)ltl);
    // The piece must lie inside the notification that was delivered.
    uint32_t delivered = qk_dpa_notify_length();
    if (n > MAX_PIECE || n > delivered - HDR) {
        ecp_rx_drop_partial("oversized piece");
        ECP_PKT_LOG(QKDEBUG_ERROR, "Dropped an ECP piece of %u bytes\n", (unsigned)n);
        return 0;
    }
    uint8_t *buf = ecp_global.rx_buf;
    // A frame has at most two pieces, so a piece without the end flag, one
    // from another port, or one that starts like the held frame (its
    // destination and the cleared ethertype) starts a new frame.
    if (ecp_global.rx_offset &&
        (!end || qk_get_host32(buf) != ltl ||
         (n >= FRAME_HDR && memcmp(piece + HDR, buf + HDR, 6) == 0 && piece[HDR + 12] == 0 && piece[HDR + 13] == 0)))
        ecp_rx_drop_partial("a new PDU started");
    if (ecp_global.rx_offset == 0) {
        // The first piece brings its record header along, and later pieces are compared with the
        // LTL stored there.
        memcpy(buf, piece, HDR + n);
    } else {
        if (HDR + ecp_global.rx_offset + n > RX_BUF) {
            ecp_rx_drop_partial("the PDU would run past the receive buffer");
            return 0;
        }
        memcpy(buf + HDR + ecp_global.rx_offset, piece + HDR, n);
    }
    ecp_global.rx_offset += n;
    if (!end)
        return 0;
    uint32_t total = ecp_global.rx_offset;
    // Reset before the frame is handed on, so the next piece starts a new frame however this one
    // is handled.
    ecp_global.rx_offset = 0;
    if (total < FRAME_HDR) {
        ECP_PKT_LOG(QKDEBUG_ERROR, "Dropped an ECP frame of %u bytes\n", (unsigned)total);
        return 0;
    }
    // The stored header still has the length of the first piece, while rec_len has to give that of
    // the joined frame.
    qk_put_host16(buf + 6, (uint16_t)(total << 1 | 1));
    ECP_PKT_LOG(QKDEBUG_DEBUG, "Received ECP Packet from DP Size %d Ingress Ltl %d Header 0x%x Sequence 0x%x\n",
                (int)total, (int)ltl, (unsigned)(buf[22] << 8 | buf[23]), (unsigned)qk_get_host16(buf + 24));
    ecp_sess_demux_rx_packet(buf);
    return 0;
}

// Describes slot 0, which is LTL 18. The two settings are filled in even without a session; the
// other fields then stay zero.
void qk_ecp_prepare_ecp_sess(hsw_agents_evb_stn_ecp_sess_data_t *r)
{
    memset(r, 0, sizeof *r);
    r->f301 = ecp_global.ack_timeout_exp;
    r->f302 = ecp_global.max_retries;
    const qk_ecp_sess *s = ecp_global.sess[0];
    if (!s)
        return;
    r->f300 = s->id;
    r->f303 = s->tx_count;
    r->f304 = s->err_count;
    r->f318 = txq_len(s);
    r->f305 = s->rx_count;
    r->f306 = s->enabled;
    r->f307 = s->rx_state;
    r->f308 = s->tx_state;
    r->f309 = s->ack_timer_expired;
    r->f310 = s->ack_received;
    r->f311 = s->pdu_received;
    r->f312 = s->last_seq;
    r->f313 = 0;
    r->f314 = s->retries;
    r->f315 = s->rx_seq;
    r->f316 = s->tx_seq;
    r->f317 = s->seq_step;
}

// Prints nothing while ECP is stopped, as the slots are null then.
void ecp_sess_show(void)
{
    for (uint32_t slot = 0; slot < QK_ECP_SESSIONS; slot++) {
        const qk_ecp_sess *s = ecp_global.sess[slot];
        if (!s)
            continue;
        hsw_rcli_printf("ECP Session %d information\n", (int)slot);
        hsw_rcli_printf("\t SEQUENCE Tx:%d, Rx:%d COUNT Rx:%llu Tx:%llu Retries:%d Errors %llu, Pending %d\n",
                        (int)s->tx_seq, (int)s->rx_seq, (unsigned long long)s->rx_count,
                        (unsigned long long)s->tx_count, (int)s->retries, (unsigned long long)s->err_count,
                        (int)txq_len(s));
    }
}

// Logs eight bytes a line: 20 bytes make lines of 8, 8 and 4, and a length of 0 logs nothing.
void qk_ecp_dump_pdu_bytes(const uint8_t *bytes, uint32_t length)
{
    // Eight bytes at three characters each and the terminator: 25.
    char line[8 * 3 + 1];
    for (uint32_t i = 0; i < length; i += 8) {
        uint32_t k = 0;
        for (uint32_t j = i; j < length && j < i + 8; j++)
            k += (uint32_t)snprintf(line + k, sizeof line - k, "%02x ", bytes[j]);
        line[k] = 0;
        ECP_PKT_LOG(QKDEBUG_INFO, "Packet Bytes %s\n", line);
    }
}
