// The firewall's TCP state machine: the first step (no lock) settles new
// connections, segments of none and established data; the full step (port
// lock held) the handshake, the close and FTP control data. Sequence numbers
// are compared as serial numbers, so that a close near 2^32 completes.
#include "pipeline/qk_hdr.h"
#include "qk_byteorder.h"
#include "security/qk_dfw.h"

namespace {

constexpr uint16_t TCP_ACK = 0x10;

// Flags and ports of one segment, copied out once per step. The port tests look at both ends,
// since a flow's segments travel in both directions and the server's port may be the source or the
// destination.
struct seg {
    bool fin, syn, rst, ack;
    uint16_t sport, dport;
    bool port20() const { return sport == 20 || dport == 20; }
    bool port21() const { return sport == 21 || dport == 21; }
};

seg seg_of(const qk_packet_context *ctx)
{
    uint16_t f = ctx->tcp_offset_flags;
    return {(f & QK_TCP_FIN) != 0, (f & QK_TCP_SYN) != 0, (f & QK_TCP_RST) != 0, (f & TCP_ACK) != 0,
            ctx->l4_sport, ctx->l4_dport};
}

// A relaxed load is enough because no other data is ordered by this flag. Both steps read it once
// per segment and keep the answer, so a mode change in the middle can't judge one segment by two
// modes.
bool learn_only(void)
{
    return __atomic_load_n(&dfw_global_flag, __ATOMIC_RELAXED) == QK_DFW_LEARN_ONLY;
}

// The last call on a path wins: on_syn_ack_recv first sets the mark and takes it back when the
// handshake completes. The log lines beside the calls speak of it as disabling and enabling DC.
void unmatchable(qk_packet_context *ctx, bool on)
{
    ctx->modified = on ? 1 : 0;
}

// A TCP header word of the mapped frame (0 when the header is not there).
uint32_t tcp_word(const qk_packet_context *ctx, uint32_t at, const char *fn)
{
    if (ctx->l3_type != QK_L3_IPV4) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Not a valid L3 packet\n", fn);
        return 0;
    }
    // Protocol 6 is TCP. The bound is counted from the start of the frame, while the read below
    // starts at h.raw, so h.raw has to point at the TCP header. With l4_offset 34 and at 8, at
    // least 46 bytes must be mapped.
    if (ctx->ip_proto != 6 || !ctx->h.raw || (uint32_t)ctx->l4_offset + at + 4 > ctx->mapped_len) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Not a valid TCP packet\n", fn);
        return 0;
    }
    return qk_get_be32(ctx->h.raw + at);
}

}  // namespace

uint32_t qk_get_tcp_seq_num(const qk_packet_context *ctx)
{
    // The sequence number is the second 32-bit word of a TCP header, the acknowledgement number
    // the third (offset 8).
    return tcp_word(ctx, 4, __func__);
}

uint32_t qk_get_tcp_ack_num(const qk_packet_context *ctx)
{
    return tcp_word(ctx, 8, __func__);
}

// Changes no flow entry itself: the verdict is the return value (0 or QK_DFW_DROP), and the work
// left to do is in action->action. QK_DFW_ACT_NEEDS_UPDATE hands the segment on to
// qk_dfw_update_fsm. Other fields of the action are written just on the paths that use them, so
// what the caller left in them stays otherwise.
uint32_t qk_dfw_add_or_refresh_fsm(qk_packet_context *ctx, qk_dfw_flow_info *info, qk_port_entry_t *entry,
                                   qk_dfw_action *action, uint32_t stage)
{
    if (!ctx || !info || !entry || !action) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Invalid arguments \n", __func__);
        return QK_DFW_DROP;
    }
    action->action = QK_DFW_ACT_NONE;
    const seg s = seg_of(ctx);
    const bool learn = learn_only();
    // Any status but QK_DFW_OK counts as no flow. In this block a segment is dropped, starts a
    // handshake, or, in learn-only mode, falls through to the add at the end.
    if (info->status != QK_DFW_OK) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Entry not found\n", __func__);
        if (!s.syn) {
            if (!learn) {
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Not a SYN packet. Dropping the packet\n", __func__);
                qk_dfw_count_drop(entry, QK_DFW_CTR_NO_CONN, stage);
                return QK_DFW_DROP;
            }
        } else if (s.port20()) {
            // An FTP data connection should already have a flow in STATE_FTP_DATA, made by
            // on_ftp_ctrl_data when it saw the PORT command. Not finding one means that no such
            // command was accepted for it.
            if (!learn) {
                QK_DFW_LOG(QKDEBUG_DEBUG,
                           "%s SYN packet on FTP Data Port. Dropping as no flow found in FTP_DATA state\n", __func__);
                qk_dfw_count_drop(entry, QK_DFW_CTR_FTP_DATA, stage);
                return QK_DFW_DROP;
            }
        } else {
            if (s.port21()) {
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: SYN packet on FTP Ctrl Port\n", __func__);
                action->ftp_ctrl = 1;
            }
            // A SYN-ACK answers a SYN, and that SYN would have created the flow. ACK is tested
            // before FIN, so a segment with SYN, ACK and FIN is counted as a SYN-ACK.
            if (s.ack) {
                if (!learn) {
                    QK_DFW_LOG(QKDEBUG_DEBUG, "%s SYN-ACK attack! Dropping\n", __func__);
                    qk_dfw_count_drop(entry, QK_DFW_CTR_SYN_ACK, stage);
                    return QK_DFW_DROP;
                }
            } else if (s.fin) {
                if (!learn) {
                    QK_DFW_LOG(QKDEBUG_DEBUG, "%s SYN-FIN packet. Dropping\n", __func__);
                    return QK_DFW_DROP;
                }
            } else {
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: SYN packet. Create a flow\n", __func__);
                // A plain SYN takes this path in learn-only mode too, so new connections go
                // through the full handshake there as well.
                action->action = QK_DFW_ACT_ADD;
                action->new_state = STATE_SYN_RECV;
                // Not yet the number of a FIN: on_established overwrites it with the real one
                // before on_fin_recv compares against it.
                action->fin_seq1 = 1;
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Disabling DC until session is established\n", __func__);
                unmatchable(ctx, true);
                return 0;
            }
        }
        // Reached in learn-only mode alone, by segments that would otherwise have been dropped
        // above. Their handshake was missed or is odd, so the flow starts as established instead
        // of waiting for segments that may not come.
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Learn_only mode. Add!\n", __func__);
        action->action = QK_DFW_ACT_ADD;
        // Worked out again here because a segment without SYN skipped the port 21 test above.
        action->ftp_ctrl = s.port21() ? 1 : 0;
        action->new_state = STATE_ESTABLISHED;
        action->fin_seq1 = 0;
        return 0;
    }
    // These segments may change the state, or may carry an FTP command to parse, so they are left
    // to the full step. That step loads the flow's values into the action itself, which is why
    // nothing more is filled in here.
    if (s.fin || s.syn || s.rst || (info->flags & QK_DFW_FTP_CTRL)) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Control packet or FTP packet. Return\n", __func__);
        action->action = QK_DFW_ACT_NEEDS_UPDATE;
        return 0;
    }
    uint32_t state = qk_dfw_state_of(info->flags);
    // A refresh keeps the state, so the new state starts as the present one.
    action->new_state = state;
    action->ftp_aux_key = info->ftp_aux_key;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Connection state = %s\n", __func__, qk_dfw_state_name(state));
    if (state == STATE_ESTABLISHED) {
        action->action = QK_DFW_ACT_REFRESH;
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Data packet. Set the bypass egress flag\n", __func__);
        ctx->bypass_dfw = 1;
        if (info->flags & QK_DFW_FTP_DATA) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: FTP Data. Refresh data and ctrl entries\n", __func__);
            action->action = QK_DFW_ACT_FTP_REFRESH;
        }
        // Tested last so that it overrides both kinds of refresh: a flow marked FTP data and
        // established-free ends as NEEDS_UPDATE. The mark has to be cleared by on_established in
        // the full step.
        if (info->flags & QK_DFW_EST_FREE) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Data seen on the flow after idle timeout\n", __func__);
            action->action = QK_DFW_ACT_NEEDS_UPDATE;
        }
    } else {
        // In the handshake and the close even a bare ACK can move the state, so a refresh would
        // lose that change.
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Connection(%d) not in Established state\n", __func__, (int)state);
        action->action = QK_DFW_ACT_NEEDS_UPDATE;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s:done\n", __func__);
    return 0;
}

namespace {

// The full step's names in its log lines, whichever state's step writes them.
const char UPDATE_FN[] = "qk_dfw_update_fsm";

// A state's step that ends at the common end of the full step ("done").
constexpr uint32_t GO_ON = ~0u;

// One segment of a known flow in the full step.
struct update {
    // The pointers are borrowed for one call of qk_dfw_update_fsm. The steps take the record as
    // const, yet still write their results through action and ctx.
    qk_packet_context *ctx;
    qk_port_entry_t *entry;
    // Holds the flow's present values when a step starts, so a step writes just the fields it
    // changes.
    qk_dfw_action *action;
    uint32_t stage;
    seg s;
    // The steps read this as the side that brought about the present state: the sender of the SYN
    // in STATE_SYN_RECV, of the SYN-ACK in STATE_SYN_ACK_RECV, and of the first FIN in
    // STATE_FIN_RECV and STATE_2ND_FIN_RECV.
    bool same;   // from the side that opened the flow (its stage)
    bool same2;  // from the side of the second FIN
    bool learn;
};

// The learn-only answer to a SYN where none belongs: no drop, no count.
uint32_t learned(const update &u)
{
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Learn_only mode.\n", UPDATE_FN);
    if (u.s.port21())
        u.action->ftp_ctrl = 1;
    // Takes back the REFRESH or UPDATE that on_established picks before it looks at the flags, so
    // no entry operation is asked for while the segment passes.
    u.action->action = QK_DFW_ACT_NONE;
    return 0u;
}

// Waits for the answer of the side that did not send the SYN. Example: the SYN came on stage 1; an
// ACK on stage 1 is dropped, while a SYN-ACK on stage 2 moves the flow to STATE_SYN_ACK_RECV.
uint32_t on_syn_recv(const update &u)
{
    qk_dfw_action *action = u.action;
    unmatchable(u.ctx, true);
    if (u.s.ack) {
        if (u.same) {
            QK_DFW_LOG(QKDEBUG_DEBUG,
                       "%s: ACK received from the same ltl (%d) which sent the SYN (stage = %d). Drop\n",
                       UPDATE_FN, (int)u.entry->ltl, (int)u.stage);
            action->action = QK_DFW_ACT_NONE;
            return QK_DFW_DROP;
        }
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_SYN_RECV): SYN ACK received. New State = STATE_SYN_ACK_RECV\n",
                   UPDATE_FN);
        action->new_state = STATE_SYN_ACK_RECV;
        action->action = QK_DFW_ACT_UPDATE;
    }
    // This branch just logs. A repeated SYN without ACK passes with action NONE, and a SYN-ACK
    // from the other side keeps the UPDATE chosen above.
    if (u.s.syn)
        QK_DFW_LOG(QKDEBUG_DEBUG, u.same ? "%s:(STATE_SYN_RECV): Duplicate SYN packet.\n"
                                         : "%s:(STATE_SYN_RECV): SYN packet from the dest.\n",
                   UPDATE_FN);
    return GO_ON;
}

// Here the sides have swapped: same means the sender of the SYN-ACK, so the ACK that completes the
// handshake must come from the opener. This relies on the entry's stage bits being rewritten when
// the state changes.
uint32_t on_syn_ack_recv(const update &u)
{
    qk_dfw_action *action = u.action;
    unmatchable(u.ctx, true);
    if (u.s.ack) {
        if (u.same) {
            QK_DFW_LOG(QKDEBUG_DEBUG,
                       "%s: ACK received from the same ltl (%d) which sent the SYN_ACK (stage = %d). Ignore the "
                       "state change\n",
                       UPDATE_FN, (int)u.entry->ltl, (int)u.stage);
            // A resent SYN-ACK or early data from the answering side keeps the flow alive without
            // completing the handshake.
            action->action = QK_DFW_ACT_REFRESH;
            return 0;
        }
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_SYN_ACK_RECV): ACK received. New State = STATE_ESTABLISHED\n",
                   UPDATE_FN);
        action->new_state = STATE_ESTABLISHED;
        action->action = QK_DFW_ACT_UPDATE;
        // An FTP control flow keeps the mark set at the top, because its later segments must still
        // come here to be searched for PORT commands.
        if (!action->ftp_ctrl) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Enabling DC\n", UPDATE_FN);
            unmatchable(u.ctx, false);
        } else {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Not enabling DC for FTP Ctrl\n", UPDATE_FN);
        }
    }
    if (u.s.syn)
        QK_DFW_LOG(QKDEBUG_DEBUG, u.same ? "%s:(STATE_SYN_ACK_RECV): New SYN packet.\n"
                                         : "%s:(STATE_SYN_ACK_RECV): SYN packet from the src.\n",
                   UPDATE_FN);
    return GO_ON;
}

// Data on an FTP control connection: a PORT command opens the data flow.
uint32_t on_ftp_ctrl_data(const update &u)
{
    qk_dfw_action *action = u.action;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: FTP Ctrl entry\n", UPDATE_FN);
    // With port 21 at neither end there is nothing to parse. Once the flag is cleared from the
    // entry, the first step can settle this flow's data without the full step.
    if (!u.s.port21()) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Not FTP Traffic. Resetting ftp_ctrl flag\n", UPDATE_FN);
        action->ftp_ctrl = 0;
        action->action = QK_DFW_ACT_UPDATE;
        return 0;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: FTP Traffic. Parse for PORT\n", UPDATE_FN);
    unmatchable(u.ctx, true);
    uint32_t r = qk_dfw_find_ftp_port(u.ctx, action, u.stage);
    // The codes decide between opening a data flow, passing the segment unchanged and dropping it.
    // Drops replace the REFRESH or UPDATE set by on_established with NONE, so a refused segment
    // does not keep the flow alive.
    switch (r) {
    case 0:
        // From here the action describes the new data flow and no longer the control flow: hence
        // STATE_FTP_DATA, ftp_data set and ftp_ctrl cleared.
        action->action = QK_DFW_ACT_FTP_DATA_ADD;
        action->new_state = STATE_FTP_DATA;
        action->ftp_data = 1;
        action->ftp_ctrl = 0;
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Reset the bypass_dfw flag.\n", UPDATE_FN);
        // on_established set the bypass just before calling here; a segment that opens a data flow
        // must not keep it.
        u.ctx->bypass_dfw = 0;
        break;
    case 12:
        // Nothing to open: the action chosen by on_established stands and the segment passes.
        break;
    case 5:
        qk_dfw_count_drop(u.entry, QK_DFW_CTR_PARSE_FAIL, u.stage);
        action->action = QK_DFW_ACT_NONE;
        return QK_DFW_DROP;
    case 6:
        qk_dfw_count_drop(u.entry, QK_DFW_CTR_MAP_FAIL, u.stage);
        action->action = QK_DFW_ACT_NONE;
        return QK_DFW_DROP;
    default:
        action->action = QK_DFW_ACT_NONE;
        return QK_DFW_DROP;
    }
    return GO_ON;
}

uint32_t on_established(const update &u)
{
    qk_dfw_action *action = u.action;
    // The default for plain data; the branches below replace it where more than a refresh is
    // needed.
    action->action = QK_DFW_ACT_REFRESH;
    // Data on a flow marked as idle brings it back into use. The cleared mark and age count must
    // be written to the entry, so this needs an UPDATE and not a REFRESH.
    if (action->est_free) {
        action->est_age_count = 0;
        action->est_free = 0;
        action->action = QK_DFW_ACT_UPDATE;
    }
    if (u.s.fin && !u.s.syn) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_ESTABLISHED): FIN packet. New State = STATE_FIN_RECV\n", UPDATE_FN);
        action->new_state = STATE_FIN_RECV;
        // Kept as the mark that on_fin_recv compares acknowledgements with. A FIN takes up one
        // sequence number, so a FIN numbered 1000 is acknowledged by 1001.
        action->fin_seq1 = qk_get_tcp_seq_num(u.ctx);
        action->action = QK_DFW_ACT_UPDATE;
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Disabling DC now\n", UPDATE_FN);
        // The segments that follow must reach the full step too, or the acknowledgements and the
        // second FIN would go unseen.
        unmatchable(u.ctx, true);
        return 0;
    }
    if (u.s.fin && u.s.syn) {
        if (u.learn)
            return learned(u);
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s SYN-FIN packet. Dropping\n", UPDATE_FN);
        action->action = QK_DFW_ACT_NONE;
        return QK_DFW_DROP;
    }
    // This also catches a SYN-ACK resent after the handshake completed: outside learn-only mode it
    // is dropped and counted as a SYN.
    if (u.s.syn) {
        if (u.learn)
            return learned(u);
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: (STATE_ESTABLISHED): SYN Packet. Drop it\n", UPDATE_FN);
        action->action = QK_DFW_ACT_NONE;
        qk_dfw_count_drop(u.entry, QK_DFW_CTR_SYN, u.stage);
        return QK_DFW_DROP;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Data packet. Set the bypass egress flag\n", UPDATE_FN);
    u.ctx->bypass_dfw = 1;
    if (action->ftp_ctrl)
        return on_ftp_ctrl_data(u);
    return GO_ON;
}

// Sorts acknowledgements from the other side against the first FIN. With fin_seq1 1000, 1001
// acknowledges the FIN, 1000 covers just the data before it, and 900 is older. Across the wrap,
// fin_seq1 0xffffffff and ACK 0 differ by 1, so the FIN counts as acknowledged.
uint32_t on_fin_recv(const update &u)
{
    qk_dfw_action *action = u.action;
    unmatchable(u.ctx, true);
    bool crossed = false;
    if (u.s.ack) {
        uint32_t ackn = qk_get_tcp_ack_num(u.ctx);
        if (u.same) {
            // Segments of an open connection normally carry ACK, so one from the FIN's sender says
            // nothing about its own FIN. It still goes on to the FIN test below, which spots a
            // resent FIN.
            QK_DFW_LOG(QKDEBUG_DEBUG,
                       "%s: ACK received from the same ltl (%d) which sent the FIN (stage = %d). Ignore the state "
                       "change\n",
                       UPDATE_FN, (int)u.entry->ltl, (int)u.stage);
        } else if (qk_dfw_seq_after(ackn, action->fin_seq1)) {
            QK_DFW_LOG(QKDEBUG_DEBUG,
                       "%s:(STATE_FIN_RECV): First FIN ACK received. New State = STATE_ESTABLISHED_ONE_DIR\n",
                       UPDATE_FN);
            action->new_state = STATE_ESTABLISHED_ONE_DIR;
            action->fin1_acked = 1;
            action->action = QK_DFW_ACT_UPDATE;
        } else if (ackn == action->fin_seq1) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_FIN_RECV): ACK (%d) = seq_num.\n", UPDATE_FN, (int)ackn);
            // Changes just the log text below: a FIN that does not yet acknowledge the first one
            // means that both sides closed at the same time.
            crossed = true;
        } else {
            QK_DFW_LOG(QKDEBUG_DEBUG,
                       "%s:(STATE_FIN_RECV): Wrong ACK received (%d, maybe for data). No state change.\n",
                       UPDATE_FN, (int)ackn);
            return 0;
        }
    }
    if (u.s.fin) {
        if (u.same) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_FIN_RECV): Duplicate FIN packet.\n", UPDATE_FN);
            action->fin_seq1 = qk_get_tcp_seq_num(u.ctx);
        } else {
            QK_DFW_LOG(QKDEBUG_DEBUG,
                       crossed ? "%s: Simultaneous FIN requests\n"
                               : "%s:(STATE_FIN_RECV): FIN packet from the dest. New State = STATE_2ND_FIN_RECV\n",
                       UPDATE_FN);
            // Overrides the STATE_ESTABLISHED_ONE_DIR set above when one segment both acknowledges
            // the first FIN and carries the second. Example: fin_seq1 1000, reply with ACK 1001
            // and FIN 5000: fin1_acked stays 1 and fin_seq2 becomes 5000, so the first side's ACK
            // 5001 then deletes the flow.
            action->new_state = STATE_2ND_FIN_RECV;
            action->fin_seq2 = qk_get_tcp_seq_num(u.ctx);
        }
        action->action = QK_DFW_ACT_UPDATE;
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Disabling DC \n", UPDATE_FN);
    }
    return GO_ON;
}

// Half-closed: the first FIN is acknowledged, but the other side may go on sending. Data refreshes
// the flow until the second FIN arrives.
uint32_t on_established_one_dir(const update &u)
{
    qk_dfw_action *action = u.action;
    unmatchable(u.ctx, true);
    if (u.s.fin) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_ESTABLISHED_ONE_DIR): FIN packet. New State = STATE_2ND_FIN_RECV\n",
                   UPDATE_FN);
        action->new_state = STATE_2ND_FIN_RECV;
        action->fin_seq2 = qk_get_tcp_seq_num(u.ctx);
        action->action = QK_DFW_ACT_UPDATE;
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Disabling DC \n", UPDATE_FN);
        return 0;
    }
    if (u.s.syn) {
        if (u.learn)
            return learned(u);
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: (STATE_ESTABLISHED_ONE_DIR): SYN Packet. Drop it\n", UPDATE_FN);
        action->action = QK_DFW_ACT_NONE;
        qk_dfw_count_drop(u.entry, QK_DFW_CTR_SYN, u.stage);
        return QK_DFW_DROP;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Data packet. Set the bypass egress flag\n", UPDATE_FN);
    u.ctx->bypass_dfw = 1;
    action->action = QK_DFW_ACT_REFRESH;
    // While a transfer runs, its control connection may be silent, so both entries are refreshed
    // to keep the control flow from ageing out.
    if (action->ftp_data) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: FTP Data. Refresh data and ctrl entries\n", UPDATE_FN);
        action->action = QK_DFW_ACT_FTP_REFRESH;
    }
    return GO_ON;
}

// Ends the flow once the FINs are acknowledged. fin1_acked says that one FIN was acknowledged, not
// which. In a simultaneous close with FINs 1000 and 5000, ACK 5001 from the first side sets it,
// and ACK 1001 from the second side then deletes the flow.
uint32_t on_2nd_fin_recv(const update &u)
{
    qk_dfw_action *action = u.action;
    unmatchable(u.ctx, true);
    if (u.s.ack) {
        uint32_t ackn = qk_get_tcp_ack_num(u.ctx);
        // A segment not sent by the first FIN's side can acknowledge that FIN; the test of same2
        // further down does the same for the second FIN.
        if (!u.same) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ACK received for 1st connection on stage %d\n", UPDATE_FN, (int)u.stage);
            if (qk_dfw_seq_after(ackn, action->fin_seq1)) {
                if (action->fin1_acked) {
                    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: 2nd FIN ACK received. Deleting the connection.\n", UPDATE_FN);
                    action->action = QK_DFW_ACT_DELETE;
                    // Returns at once so that the FIN checks below can't turn the DELETE into an
                    // UPDATE.
                    return 0;
                }
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_2ND_FIN_RECV): First FIN ACK received.\n", UPDATE_FN);
                action->fin1_acked = 1;
                action->action = QK_DFW_ACT_UPDATE;
            } else {
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ACK is not for the FIN. Maybe for data\n", UPDATE_FN);
            }
        }
        if (!u.same2) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ACK received for 2nd connection on stage %d\n", UPDATE_FN, (int)u.stage);
            if (qk_dfw_seq_after(ackn, action->fin_seq2)) {
                if (action->fin1_acked) {
                    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: 2nd FIN ACK received. Deleting the connection.\n", UPDATE_FN);
                    action->action = QK_DFW_ACT_DELETE;
                    return 0;
                }
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_2ND_FIN_RECV): First FIN ACK received.\n", UPDATE_FN);
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Enabling DC \n", UPDATE_FN);
                action->fin1_acked = 1;
                action->action = QK_DFW_ACT_UPDATE;
            } else {
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ACK is not for the FIN. Maybe for data\n", UPDATE_FN);
            }
        }
    }
    // A resent FIN renews the stored number that later acknowledgements are compared with. A
    // fin1_acked set above by the same segment is kept, as both end in an UPDATE.
    if (u.s.fin && u.same) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_2ND_FIN_RECV): Duplicate FIN packet.\n", UPDATE_FN);
        action->fin_seq1 = qk_get_tcp_seq_num(u.ctx);
        action->action = QK_DFW_ACT_UPDATE;
        return 0;
    }
    if (u.s.fin && u.same2) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s:(STATE_2ND_FIN_RECV): Duplicate FIN packet for 2nd connection.\n", UPDATE_FN);
        action->fin_seq2 = qk_get_tcp_seq_num(u.ctx);
        action->action = QK_DFW_ACT_UPDATE;
        return 0;
    }
    return GO_ON;
}

// The entry was made from a PORT command, before the data connection itself began. Port 20 at
// either end starts the handshake with the same values as a new SYN in the first step; on other
// ports the flow is left as it is, with action NONE.
uint32_t on_ftp_data(const update &u)
{
    qk_dfw_action *action = u.action;
    if (u.s.port20()) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s (STATE_FTP_DATA): SYN packet received. new_state = STATE_SYN_RECV\n",
                   UPDATE_FN);
        action->new_state = STATE_SYN_RECV;
        action->fin_seq1 = 1;
        action->action = QK_DFW_ACT_UPDATE;
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Disabling DC until session is established\n", UPDATE_FN);
        unmatchable(u.ctx, true);
        return 0;
    }
    return GO_ON;
}

}  // namespace

// Expects info to describe a flow that was found. It loads the flow's values into the action, lets
// the step for the present state change them, and leaves the caller to carry out action->action.
uint32_t qk_dfw_update_fsm(qk_packet_context *ctx, qk_dfw_flow_info *info, qk_port_entry_t *entry,
                           qk_dfw_action *action, uint32_t stage)
{
    if (!ctx || !info || !entry || !action) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Invalid arguments \n", __func__);
        return QK_DFW_DROP;
    }
    action->action = QK_DFW_ACT_NONE;
    const seg s = seg_of(ctx);
    // Comes before the state is looked at, so a reset ends a flow in whatever state it is. The
    // flow's values are not loaded, since a delete needs no new ones.
    if (s.rst) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: RST packet. Deleting the flow\n", __func__);
        action->action = QK_DFW_ACT_DELETE;
        return 0;
    }
    const uint16_t flags = info->flags;
    const uint32_t state = qk_dfw_state_of(flags);
    // Loaded before the step runs: an UPDATE for one changed field must still carry the right
    // values for the others, such as fin_seq1 when the second FIN arrives.
    action->new_state = state;
    action->fin_seq1 = info->fin_seq1;
    action->fin_seq2 = info->fin_seq2;
    action->est_age_count = info->est_age_count;
    action->fin1_acked = (flags & QK_DFW_FIN1_ACKED) ? 1 : 0;
    action->ftp_ctrl = (flags & QK_DFW_FTP_CTRL) ? 1 : 0;
    action->ftp_data = (flags & QK_DFW_FTP_DATA) ? 1 : 0;
    action->est_free = (flags & QK_DFW_EST_FREE) ? 1 : 0;
    action->ftp_aux_key = info->ftp_aux_key;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Connection state = %s\n", __func__, qk_dfw_state_name(state));
    // Example: flags 0x0816 hold state 6, stage 1 and second-FIN stage 2. A segment on stage 1
    // then has same true and same2 false; on stage 2 it is the other way round.
    const update u = {ctx,
                      entry,
                      action,
                      stage,
                      s,
                      ((flags & QK_DFW_STAGE_MASK) >> QK_DFW_STAGE_SHIFT) == stage,
                      ((flags & QK_DFW_STAGE2_MASK) >> QK_DFW_STAGE2_SHIFT) == stage,
                      learn_only()};
    uint32_t r;
    switch (state) {
    case STATE_SYN_RECV:
        r = on_syn_recv(u);
        break;
    case STATE_SYN_ACK_RECV:
        r = on_syn_ack_recv(u);
        break;
    case STATE_ESTABLISHED:
        r = on_established(u);
        break;
    case STATE_FIN_RECV:
        r = on_fin_recv(u);
        break;
    case STATE_ESTABLISHED_ONE_DIR:
        r = on_established_one_dir(u);
        break;
    case STATE_2ND_FIN_RECV:
        r = on_2nd_fin_recv(u);
        break;
    case STATE_FTP_DATA:
        r = on_ftp_data(u);
        break;
    // Catches STATE_FTP_DATA's neighbours outside the handled range: the closed state 0 and the
    // values from 8 up, which have no step.
    default:
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Unknown TCP State %d\n", __func__, (int)state);
        action->action = QK_DFW_ACT_NONE;
        return QK_DFW_DROP;
    }
    // A step that returns 0 or QK_DFW_DROP has given the final answer; GO_ON differs from both and
    // just leads to the closing log line and 0.
    if (r != GO_ON)
        return r;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s:done\n", __func__);
    return 0;
}
