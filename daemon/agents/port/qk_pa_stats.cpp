// Port counters: the supervisor's read and clear of one interface (9004),
// the reads and clears of a port or a port channel, and the conversion of
// the data path's counter record into the message record.
#include <cstring>

#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"
#include "qk_byteorder.h"

// The data path's counter record: little-endian 64-bit counters at fixed
// offsets.
static_assert(QK_ATTACH_PORT_STATS_SIZE == 400);

namespace {

// Reads and clears port counters through the data path and answers the supervisor's statistics
// request. qk_port_stat_req_handler decodes the request, picks the port or the port-channel
// routine by interface type, and sends back an encoded record for a read or an empty body for a
// clear. Both read routines fetch a raw 400-byte record and convert it with
// qk_set_stats_cp_from_dp. The byte offsets below are positions in that raw record, so they must
// follow the data path's layout.
enum : uint32_t {
    DP_RX_PKTS = 0,
    DP_RX_UCAST = 8,
    DP_RX_BCAST = 24,
    DP_RX_JUMBO = 32,
    DP_RX_MCAST = 40,
    DP_RX_BYTES = 48,
    DP_RX_DROPS = 88,
    DP_RX_BYTE_RATE = 96,
    DP_RX_PKT_RATE = 104,
    DP_TX_PKTS = 120,
    DP_TX_UCAST = 128,
    DP_TX_BCAST = 136,
    DP_TX_JUMBO = 144,
    DP_TX_MCAST = 152,
    DP_TX_BYTES = 160,
    DP_TX_DROPS = 192,
    DP_TX_FLOOD = 200,
    DP_TX_BYTE_RATE = 208,
    DP_TX_PKT_RATE = 216,
};
// Stops the build if the last counter, 8 bytes from offset 216, would reach past the record.
static_assert(DP_TX_PKT_RATE + 8 <= QK_ATTACH_PORT_STATS_SIZE);

enum : uint8_t { STATS_OP_READ = 0, STATS_OP_CLEAR = 1 };

uint32_t dp_clear(uint32_t ltl)
{
    return qk_dpa_call_indirect1(QK_PA_OP_CLEAR_PORT_STATS, ltl, QK_DPA_FLAG_IN, nullptr, 0, nullptr);
}

}  // namespace

// dp must point to a full raw record, as no length is checked. Counters are copied as they are,
// while the four rates arrive scaled by 100 and are divided with the fraction dropped: a raw 12345
// becomes 123.
void qk_set_stats_cp_from_dp(qk_stats_port_t *out, const void *dp)
{
    const uint8_t *s = static_cast<const uint8_t *>(dp);
    out->rx_pkts = qk_get_le64(s + DP_RX_PKTS);
    out->rx_mcast = qk_get_le64(s + DP_RX_MCAST);
    out->rx_bcast = qk_get_le64(s + DP_RX_BCAST);
    out->rx_jumbo = qk_get_le64(s + DP_RX_JUMBO);
    out->rx_bytes = qk_get_le64(s + DP_RX_BYTES);
    out->rx_drops = qk_get_le64(s + DP_RX_DROPS);
    out->rx_byte_rate = qk_get_le64(s + DP_RX_BYTE_RATE) / 100;
    out->rx_pkt_rate = qk_get_le64(s + DP_RX_PKT_RATE) / 100;
    out->tx_pkts = qk_get_le64(s + DP_TX_PKTS);
    out->tx_mcast = qk_get_le64(s + DP_TX_MCAST);
    out->tx_bcast = qk_get_le64(s + DP_TX_BCAST);
    out->tx_jumbo = qk_get_le64(s + DP_TX_JUMBO);
    out->tx_bytes = qk_get_le64(s + DP_TX_BYTES);
    out->tx_drops = qk_get_le64(s + DP_TX_DROPS);
    out->tx_flood = qk_get_le64(s + DP_TX_FLOOD);
    out->tx_byte_rate = qk_get_le64(s + DP_TX_BYTE_RATE) / 100;
    out->tx_pkt_rate = qk_get_le64(s + DP_TX_PKT_RATE) / 100;
    out->rx_ucast = qk_get_le64(s + DP_RX_UCAST);
    out->tx_ucast = qk_get_le64(s + DP_TX_UCAST);
}

// Fills out only when the entry lookup and the counter read both succeed. On -1 it leaves out
// untouched, so a caller that uses the record anyway must zero it first, as the request handler
// does.
int qk_port_get_stats(uint32_t if_index, qk_stats_port_t *out)
{
    const char *fn = "qk_port_get_stats";
    // Must start zeroed, because the lookup reports failure only by leaving ltl at 0. That covers
    // an unknown index, a failed information read and an LTL outside 18 to 1047.
    qk_port_tbl_entry_t e{};
    qk_get_tbl_entry_from_ifindex(if_index, &e);
    if (e.ltl == 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR %s: port_entry not found for if_index 0x%x", fn, if_index);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Found entry for LTL %d", fn, (int)e.ltl);
    // Left uninitialised on purpose of the order below: it is converted only after the read has
    // returned OK.
    uint8_t dp[QK_ATTACH_PORT_STATS_SIZE];
    if (dpa_qk_get_port_stats(e.ltl, dp) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_DEBUG, "Cannot get port stats");
        return -1;
    }
    qk_set_stats_cp_from_dp(out, dp);
    PA_LOG(QKDEBUG_DEBUG, "Ingress: PR %lld BR %lld PD %lld", (long long)out->rx_pkts, (long long)out->rx_bytes,
           (long long)out->rx_drops);
    PA_LOG(QKDEBUG_DEBUG, "Egress: PT %lld BT %lld PD %lld PF %lld", (long long)out->tx_pkts,
           (long long)out->tx_bytes, (long long)out->tx_drops, (long long)out->tx_flood);
    PA_LOG(QKDEBUG_DEBUG, "Ingress Rate: Packet %lld byte %lld", (long long)out->rx_pkt_rate,
           (long long)out->rx_byte_rate);
    PA_LOG(QKDEBUG_DEBUG, "Egress Rate: Packet %lld byte %lld", (long long)out->tx_pkt_rate,
           (long long)out->tx_byte_rate);
    return 0;
}

// Takes the LTL straight from the index and not through the port entry lookup, so it is not bound
// to the 18 to 1047 range of that lookup.
int qk_port_get_pc_stats(uint32_t if_index, qk_stats_port_t *out)
{
    const char *fn = "qk_port_get_pc_stats";
    PA_LOG(QKDEBUG_DEBUG, "%s: if_idx %x", fn, if_index);
    uint32_t pc_ltl = qk_ifindex_to_lltl(if_index);
    if (pc_ltl == 0)
        return -1;
    PA_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d", fn, (int)pc_ltl);
    uint8_t dp[QK_ATTACH_PORT_STATS_SIZE];
    if (dpa_qk_get_port_stats(pc_ltl, dp) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR %s: Getting PC stats failed pc_ltl %d", fn, (int)pc_ltl);
        // A failed read zeroes the caller's record, whereas an index without an LTL returns
        // earlier and leaves it alone.
        memset(out, 0, sizeof *out);
        return -1;
    }
    qk_set_stats_cp_from_dp(out, dp);
    PA_LOG(QKDEBUG_DEBUG, "After the base stats add");
    PA_LOG(QKDEBUG_DEBUG, "PC Ingress: PR %lld BR %lld PD %lld", (long long)out->rx_pkts, (long long)out->rx_bytes,
           (long long)out->rx_drops);
    PA_LOG(QKDEBUG_DEBUG, "PC Egress: PT %lld BT %lld PD %lld PF %lld", (long long)out->tx_pkts,
           (long long)out->tx_bytes, (long long)out->tx_drops, (long long)out->tx_flood);
    return 0;
}

// Uses the same entry lookup as the read, so a port whose information cannot be read is not
// cleared either.
int qk_port_clear_stats(uint32_t if_index)
{
    const char *fn = "qk_port_clear_stats";
    qk_port_tbl_entry_t e{};
    qk_get_tbl_entry_from_ifindex(if_index, &e);
    if (e.ltl == 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR %s: port_entry not found for if_index 0x%x", fn, if_index);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Found entry for LTL %d", fn, (int)e.ltl);
    if (dp_clear(e.ltl) != QK_DPA_STATUS_OK) {
        // A refused clear is reported, so callers do not answer "cleared".
        PA_LOG(QKDEBUG_DEBUG, "Error clearing port stats");
        return -1;
    }
    return 0;
}

int qk_clear_pc_stats(uint32_t if_index)
{
    const char *fn = "qk_clear_pc_stats";
    PA_LOG(QKDEBUG_DEBUG, "%s: if_idx %x", fn, if_index);
    uint32_t pc_ltl = qk_ifindex_to_lltl(if_index);
    if (pc_ltl == 0)
        return -1;
    PA_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d", fn, (int)pc_ltl);
    if (dp_clear(pc_ltl) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Error clearing PC stats");
        return -1;
    }
    return 0;
}

// Returns -1 without a response for a null payload or another opcode. Past that check a response
// is sent on every path, with an empty body after a clear, a decoding error or an unknown
// operation, and the result is 0 even if sending fails.
int qk_port_stat_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_port_stat_req_handler";
    if (!payload || opcode != QK_OPC_PORT_STAT_REQ)
        return -1;
    void *out = nullptr;
    uint32_t out_len = 0;
    qk_stats_port_req_t *r = nullptr;
    if (qk_stats_port_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR qk_stats_port_req to struct returned error");
    } else {
        // Decides between the two routines: only the port-channel type takes the channel route,
        // and other types are treated as single ports.
        uint8_t type = 0;
        if_index_get_type(r->if_index, &type);
        bool channel = type == IF_INDEX_TYPE_ETH_PORT_CHANNEL;
        if (r->op == STATS_OP_CLEAR) {
            if (channel) {
                PA_LOG(QKDEBUG_DEBUG, "Clear PC counters for ifidx %x", r->if_index);
                qk_clear_pc_stats(r->if_index);
            } else {
                qk_port_clear_stats(r->if_index);
            }
        } else if (r->op == STATS_OP_READ) {
            qk_stats_port_rsp_t rsp;
            // Keeps the answer defined when the counters cannot be read: the supervisor then gets
            // the interface index with zero counters.
            memset(&rsp, 0, sizeof rsp);
            rsp.if_index = r->if_index;
            if (channel)
                qk_port_get_pc_stats(r->if_index, &rsp.stats);
            else
                qk_port_get_stats(r->if_index, &rsp.stats);
            uint32_t size = qk_stats_port_rsp_get_tlv_sz(&rsp);
            // The signed view refuses both 0 and sizes from 0x80000000 up before they reach the
            // allocator.
            if ((int32_t)size <= 0) {
                PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR invalid TLV size");
            } else if (!(out = qk_heap_alloc(qk_agent_heap, size))) {
                PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem");
            } else {
                // The encoder gets its own copy of the size to work on, and writes into the buffer
                // allocated above.
                uint32_t room = size;
                if (qk_stats_port_rsp_to_tlv(&rsp, &out, &room, 0, &out_len, TLVU_ENCODE_CALLER_BUFFER) != 0) {
                    PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR converting qkstats rsp to TLV");
                    // The buffer stays allocated after a failed conversion, but length 0 keeps its
                    // partial contents out of the response.
                    out_len = 0;
                }
            }
        } else {
            PA_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG %s: bad operation received %u", fn, (unsigned)r->op);
        }
    }
    // The decoded request is released here for all outcomes, so the branches above must not free
    // it.
    if (r)
        tlvu_free(r);
    if (qk_agent_send_response(req, out, out_len) < 0)
        PA_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", fn);
    // Freed only after the send, which reads from this buffer.
    if (out)
        qk_heap_free(qk_agent_heap, out);
    return 0;
}
