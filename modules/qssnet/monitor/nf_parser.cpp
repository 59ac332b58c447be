// NetFlow's start and stop (the policy records' locks, the NetFlow heap, the
// configuration and the flow-cache module, the active policy table), the
// session counters, and the stages 14 "Ingress Netflow" and 33 "Egress
// Netflow": per frame they add the fields a monitor's key reads to the
// context's match mask, so that only frames of one flow share a context,
// and the list functions account each context once with its packet and byte
// totals. With a monitor's decision cache off the frame that ran the stage
// is accounted at once and the list function adds the frames that joined
// it. The per-packet scheduler (no list stages) runs the programs per frame.
#include <cstring>

#include "monitor/qk_monitor.h"
#include "monitor/qk_netflow.h"
#include "monitor/qk_nf_pak_store.h"
#include "pipeline/qk_hdr.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"

// Null until qk_netflow_init has created it and again after qk_netflow_exit. The exit takes a null
// heap to mean that neither the flow cache nor the packet store was started, and skips both.
qk_heap_t *qk_netflow_heap;
// Published with a release store late in qk_netflow_init and set to null early in qk_netflow_exit.
// feature() loads it with acquire and does no work while it is null, so this pointer is the switch
// between start and stop.
qk_nf_port_policy_t *qk_nf_port_policy_table_active;
// Index of the table a port is looked up in by the interface query, which refuses a value above 3.
// The start sets it to 0, the same table whose records it makes active.
uint32_t qk_nf_lookup_table;
// Holds zeros after the start. qk_nf_config_init_table then writes 15 for inactive and 1800 for
// active.
qk_nf_flow_timers_t glbl_flow_timers;

namespace {

constexpr uint32_t STATS_COUNTERS = (QK_NF_SESSION_STATS_SIZE - 4) / 8;
// The counters of the module's one session statistics record, zero at load
// and never reset; kept aligned for the increments and copied out packed.
uint64_t stats_counters[STATS_COUNTERS];

// Covers the same flat range of records, all tables times all ports, that qk_netflow_init makes
// locks for. Without a policy table there is nothing to do.
void destroy_policy_locks(void)
{
    if (!qk_nf_port_policy_table)
        return;
    for (uint32_t i = 0; i < QK_NF_CFG_TABLES * QK_NF_POLICY_LTLS; i++)
        qk_nf_lock_destroy(&qk_nf_port_policy_table[i].lock);
}

}  // namespace

// Marks the fields as part of what frames of one context must share, and sees that they are
// parsed. The mask is widened even if the parse then fails. The answer is the parser's, or 1 when
// no parse was run.
uint32_t qk_nf_match_hdr_fields(qk_packet_context *ctx, uint32_t bits)
{
    ctx->match_mask |= bits;
    // One missing field is enough to parse. With only the source port parsed and both ports asked
    // for, the parser gets both bits. A context without a platform packet has no frame to parse
    // and is left with its mask alone.
    if ((ctx->parsed_mask & bits) != bits && ctx->platform_pkt)
        return qk_packet_parse_header(ctx, bits);
    return 1;
}

namespace {

// The walks of a program's key part that name the header fields its key
// reads, each asked of ask(bits); the frame is read for its IPv4 header,
// transport protocol and fragment only. LOG: with their debug lines.
template <bool LOG, class Ask>
uint32_t match_l4(const fnf_build_cmd_st *cmd, uint32_t n, uint32_t p, const qk_packet_context *ctx, Ask &&ask)
{
    // Kept to tell, after the walk, whether the transport part held any command before its RETURN.
    // An empty part asks for nothing, not even the protocol.
    uint32_t start = p;
    // 6 is TCP and 17 is UDP, the two protocols whose ports are read here.
    bool tcpudp = ctx->ip_proto == 6 || ctx->ip_proto == 17;
    // A frame that is not IPv4 gets no transport fields. The commands are stepped over up to
    // RETURN, which is left unread so that match_walk meets it and ends the walk there.
    if (ctx->l3_type != QK_L3_IPV4) {
        if (LOG)
            QK_NF_LOG(0x10, "Bad L3 header; l3_hdr_valid: %u", (uint32_t)ctx->l3_type);
        while (p < n && cmd[p].op != FNF_BUILD_CMD_OP_RETURN)
            p++;
        return p;
    }
    // Another protocol, or a fragment, has no ports to use for the key. Its port commands are
    // skipped, but the test at the end still asks for the field that led here.
    if (!tcpudp || ctx->ip_frag != 0) {
        if (LOG)
            QK_NF_LOG(0x10, "Bad L4 header; protocol: %u, ip_frag: %u", ctx->ip_proto, ctx->ip_frag);
        while (p < n && cmd[p].op != FNF_BUILD_CMD_OP_RETURN)
            p++;
    } else {
        if (LOG)
            QK_NF_LOG(0x10, "Match context on non-frag TCP/UDP pkt.");
        while (p < n && cmd[p].op != FNF_BUILD_CMD_OP_RETURN) {
            switch (cmd[p].op) {
            case FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT:
            case FNF_BUILD_CMD_OP_SET_TCP_SRC_PORT:
                ask(QK_HF_L4_SPORT);
                p++;
                break;
            case FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT:
            case FNF_BUILD_CMD_OP_SET_TCP_DST_PORT:
                ask(QK_HF_L4_DPORT);
                p++;
                break;
            case FNF_BUILD_CMD_OP_SET_TRNS_SRC_DST_PORT:
                ask(QK_HF_L4_SPORT | QK_HF_L4_DPORT);
                // The combined command stands for two, so the place after it is stepped over and
                // not read as a command of its own.
                p += 2;
                break;
            case FNF_BUILD_CMD_OP_SET_TCP_FLAGS_TRNS_SRC_DST_PORT:
                ask(QK_HF_L4_OTHER | QK_HF_L4_SPORT | QK_HF_L4_DPORT);
                // This one stands for three commands: flags, source port and destination port.
                p += 3;
                break;
            case FNF_BUILD_CMD_OP_SET_TCP_FLAGS:
                ask(QK_HF_L4_OTHER);
                p++;
                break;
            default:
                p++;
                break;
            }
        }
    }
    // Which branch ran depended on the protocol and the fragment field, so these become part of
    // the match too. An unfragmented UDP frame asks for both, since its ports count only while
    // both hold. An ICMP frame (protocol 1) asks for the protocol alone.
    if (p > start) {
        if (tcpudp && ctx->ip_frag == 0) {
            if (LOG)
                QK_NF_LOG(0x10, "Good L4 header; match QK_HDR_IP_PROTO, QK_HDR_IP_FRAG");
            ask(QK_HF_IP_PROTO | QK_HF_IP_FRAG);
        } else if (tcpudp) {
            if (LOG)
                QK_NF_LOG(0x10, "IP fragmentation; match QK_HDR_IP_FRAG");
            ask(QK_HF_IP_FRAG);
        } else {
            if (LOG)
                QK_NF_LOG(0x10, "Unsupported L4 protocol; match QK_HDR_IP_PROTO");
            ask(QK_HF_IP_PROTO);
        }
    }
    // Normally the index of the RETURN command, not the one after it. If the part has no RETURN,
    // it is n or just beyond.
    return p;
}

// Walks one program's commands and reports the header fields they read through ask. A live frame
// passes an ask that marks and parses, while the plan passes one that only gathers bits, so both
// follow the same rules. The result is the index after the RETURN that was met, or the place where
// the walk left the program.
template <bool LOG, class Ask>
uint32_t match_walk(const fnf_build *b, const qk_packet_context *ctx, uint32_t slot, uint32_t dir, Ask &&ask)
{
    const fnf_build_program &prog = b->programs[fnf_build_slot(dir, 2, slot)];
    const auto *cmd = reinterpret_cast<const fnf_build_cmd_st *>(prog.code);
    // A slot without code gives n = 0, so the walk asks for nothing and returns 0.
    uint32_t n = cmd ? prog.length / (uint32_t)sizeof(fnf_build_cmd_st) : 0;
    uint32_t p = 0;
    while (p < n) {
        if (LOG)
            QK_NF_LOG(0x10, "Match context, cmd: %u, offset: %u, size: %u", cmd[p].op, cmd[p].offset, cmd[p].size);
        switch (cmd[p].op) {
        case FNF_BUILD_CMD_OP_SET_IP_TOS:
            ask(QK_HF_IP_TOS);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_IP_PROT:
            ask(QK_HF_IP_PROTO);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR:
            ask(QK_HF_IP_SA);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR:
            ask(QK_HF_IP_DA);
            p++;
            break;
        // Source, destination, protocol and TOS in one command, which takes four places. Hence the
        // step of 4.
        case FNF_BUILD_CMD_OP_SET_IPV4_SRC_DST_ADDR_PROT_TOS:
            ask(QK_HF_IP_SA | QK_HF_IP_DA | QK_HF_IP_PROTO | QK_HF_IP_TOS);
            p += 4;
            break;
        case FNF_BUILD_CMD_OP_GOTO_TRNS:
            // As an example, take eight places: the four-field command at 0, GOTO_TRNS at 4, the
            // two-port command at 5 and RETURN at 7. For an unfragmented UDP frame the walk goes
            // from 0 to 4, match_l4 runs from 5 to 7, and the next turn returns 8.
            p = match_l4<LOG>(cmd, n, p + 1, ctx, ask);
            break;
        case FNF_BUILD_CMD_OP_RETURN:
            return p + 1;
        // The datalink fields add nothing to the match here. They are listed only to keep them
        // apart from the unknown commands, which are logged.
        case FNF_BUILD_CMD_OP_SET_DATALINK_MAC_SRC_ADDR:
        case FNF_BUILD_CMD_OP_SET_DATALINK_MAC_DST_ADDR:
        case FNF_BUILD_CMD_OP_SET_DATALINK_DOT1Q_VLAN:
        case FNF_BUILD_CMD_OP_SET_DATALINK_ETHERTYPE:
        case FNF_BUILD_CMD_OP_SET_DATALINK_VXLAN_SEG_ID:
            p++;
            break;
        default:
            if (LOG)
                QK_NF_LOG(0x10, "Unknown field: %u", cmd[p].op);
            p++;
            break;
        }
    }
    return p;
}

}  // namespace

// For a caller that already stands on the first command of the transport part. Unlike match_walk
// it returns the position of RETURN itself.
uint32_t qk_nf_set_l4_match_fields(const fnf_build_cmd_st *cmd, uint32_t n, uint32_t p, qk_packet_context *ctx)
{
    return match_l4<true>(cmd, n, p, ctx, [ctx](uint32_t bits) { qk_nf_match_hdr_fields(ctx, bits); });
}

// Adds the fields the program reads for this frame to the match mask and returns where the walk
// ended. Planned and walked answers agree because fnf_build_plan_matches fills the plan with the
// same match_walk.
uint32_t qk_nf_set_pkt_match_context(const fnf_build *b, qk_packet_context *ctx, uint32_t slot, uint32_t dir)
{
    // The build's plan of the program: the fields of the frame's kind at
    // once, where every field the program may name is parsed already (no
    // parse to run) and no debug line is wanted.
    const fnf_match_plan &pl = b->match[(dir ? 2 : 0) + (slot ? 1 : 0)];
    // pl.all joins the fields of all eight kinds, so one test settles the matter before the
    // frame's kind is known. A frame that lacks a field only another kind reads takes the walk
    // instead, which costs time but gives the same mask.
    if (pl.made && (ctx->parsed_mask & pl.all) == pl.all && !(QK_LOG_FLAGS(qk_debug_print_qknetflow) & 0x10)) {
        // The kinds must be numbered as in fnf_build_plan_matches: 4 for IPv4, 2 for TCP or UDP, 1
        // for a fragment. An unfragmented UDP frame over IPv4 is then kind 6.
        uint32_t k = fnf_match_kind(ctx->l3_type == QK_L3_IPV4, ctx->ip_proto == 6 || ctx->ip_proto == 17, ctx->ip_frag != 0);
        ctx->match_mask |= pl.bits[k];
        return pl.end[k];
    }
    return match_walk<true>(b, ctx, slot, dir, [ctx](uint32_t bits) { qk_nf_match_hdr_fields(ctx, bits); });
}

// Runs the walk over made-up frames of the eight kinds for each direction and slot and keeps the
// fields and end positions. The plan mirrors the programs as they are now, so it has to be made
// after they are in place and again if they change.
void fnf_build_plan_matches(fnf_build *b)
{
    qk_packet_context frame{};
    for (uint32_t dir = 0; dir < 2; dir++)
        for (uint32_t slot = 0; slot < 2; slot++) {
            // The same index qk_nf_set_pkt_match_context uses: direction times 2, plus the slot.
            fnf_match_plan &pl = b->match[dir * 2 + slot];
            pl = {};
            // One frame per kind is enough, because the walk tests only for IPv4, for protocol 6
            // or 17 and for a non-zero fragment field. So 17 stands for TCP as well and 1 for the
            // other protocols. k = 5 is an IPv4 fragment of protocol 1.
            for (uint32_t k = 0; k < 8; k++) {
                frame.l3_type = k & 4 ? QK_L3_IPV4 : QK_L3_NONE;
                frame.ip_proto = k & 2 ? 17 : 1;
                frame.ip_frag = k & 1 ? 1 : 0;
                uint32_t bits = 0;
                pl.end[k] = match_walk<false>(b, &frame, slot, dir, [&bits](uint32_t f) { bits |= f; });
                pl.bits[k] = bits;
                pl.all |= bits;
            }
            pl.made = 1;
        }
}

namespace {

// When a frame is accounted. defer marks the match fields and leaves the counting to the list
// stage if the decision cache is on. at_once counts this frame and marks nothing. remainder is the
// list stage's count.
enum class mode { defer, at_once, remainder };

// The work of one direction: the port's monitors of traffic type IPV4.
void feature(qk_packet_context *ctx, uint32_t dir, mode m)
{
    // Ingress policy hangs on the port the frame came from, egress policy on the port it goes to.
    uint32_t ltl = dir == QK_NF_DIR_IN ? ctx->src_ltl : ctx->dest_ltl;
    uint32_t notfound = dir == QK_NF_DIR_IN ? QK_NF_STAT_INGRESS_POLICY_NF : QK_NF_STAT_EGRESS_POLICY_NF;
    // The acquire load pairs with the release store in qk_netflow_init, so a frame that sees the
    // table also sees the set-up done before it was published.
    qk_nf_port_policy_t *table = __atomic_load_n(&qk_nf_port_policy_table_active, __ATOMIC_ACQUIRE);
    if (!table || ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_LOG(0x10, "%s: no monitor (none installed)", __func__);
        qk_nf_stat_inc(notfound);
        return;
    }
    qk_nf_port_policy_t *rec = &table[ltl];
    if (!rec->lock)
        return;
    // Held over all monitors of the port. The loop leaves its turns with continue and not with
    // return, so that the unlock at the end is reached.
    qk_nf_read_lock(rec);
    // Carries the records from the input program to the post-input program, and is shared by the
    // port's monitors.
    fnf_build_block block = {};
    // The count is loaded afresh on each turn, and so is the array pointer.
    for (uint8_t i = 0; i < __atomic_load_n(&rec->policy_count[dir][QK_NF_TRAFFIC_IPV4], __ATOMIC_ACQUIRE); i++) {
        qk_nf_applied_cfg_t *arr = rec->policy_cfg[dir][QK_NF_TRAFFIC_IPV4];
        qk_nf_mont_t *mon = arr ? arr[i].monitor : nullptr;
        if (!mon) {
            QK_NF_LOG(0x01, "%s: no monitor (bad policy)", __func__);
            continue;
        }
        if (!(__atomic_load_n(&mon->flags, __ATOMIC_ACQUIRE) & QK_NF_MON_ACTIVE)) {
            QK_NF_LOG(0x10, "%s: no monitor (cleaned up)", __func__);
            qk_nf_stat_inc(notfound);
            continue;
        }
        qk_fnf_cache *cache = __atomic_load_n(&mon->cache, __ATOMIC_ACQUIRE);
        // Taken before the build is loaded. A refusal means the cache is being cleaned up and is
        // counted like a missing monitor. From here on each way out of the turn has to give the
        // lock back.
        if (!fnf_cache_read_lock(cache)) {
            QK_NF_LOG(0x10, "%s: no monitor (being cleaned up)", __func__);
            qk_nf_stat_inc(notfound);
            continue;
        }
        fnf_build *b = __atomic_load_n(&mon->build, __ATOMIC_ACQUIRE);
        if (!b || !b->cache) {
            QK_NF_LOG(0x01, "%s: no %s", __func__, !b ? "flow builder" : "flow builder cache");
            fnf_cache_read_unlock(cache);
            continue;
        }
        // Slot 0 holds the input program. Slot 1 is the output program for egress and the
        // post-input program for ingress.
        uint32_t slot = dir == QK_NF_DIR_IN ? 0 : 1;
        bool dc = __atomic_load_n(&b->cache->decision_cache, __ATOMIC_RELAXED) != 0;
        uint32_t pkts = 1, bytes = ctx->len;
        bool run = true;
        if (m == mode::defer) {
            qk_nf_set_pkt_match_context(b, ctx, slot, dir);
            // Bits 14 and 33 are the stage numbers given in qk_netflow_stages_register and have to
            // change with them. The constant must be 64 bits wide for bit 33.
            ctx->list_stage_mask |= 1ull << (dir == QK_NF_DIR_IN ? 14 : 33);
            // With the decision cache on, this frame waits for the list stage and is counted there
            // with the others. With it off, it is accounted now.
            run = !dc;
        } else if (m == mode::remainder) {
            // A context without a list count stands for its one frame, with that frame's own
            // length.
            uint32_t count = ctx->list_count ? ctx->list_count : 1;
            uint64_t total = ctx->list_count ? ctx->list_bytes : ctx->len;
            // For a context of 5 frames and 3000 bytes whose own frame has 600, the cache on gives
            // 5 packets and 3000 bytes. With it off, the rest is 4 packets and 2400 bytes.
            if (dc) {
                pkts = count;
                bytes = (uint32_t)total;
            } else {
                // The frame that ran the stage is accounted already.
                pkts = count - 1;
                bytes = (uint32_t)(total - ctx->len);
                // A context nobody joined has nothing left to add.
                run = pkts != 0;
            }
        }
        if (run) {
            if (dir == QK_NF_DIR_OUT)
                block.temp_rec = nullptr;
            uint32_t in_ltl = ctx->src_ltl;
            uint32_t st = fnf_build_do_feat(b, slot, ctx, dir, &block, 1, in_ltl, ctx->dest_ltl, pkts, bytes);
            if (dir == QK_NF_DIR_IN) {
                // The post-input program goes on with the record the input
                // program left; with none (it released its record) its run
                // has nothing to do and answers 0.
                if (st == 0) {
                    uint32_t s2 = block.lkup_rec || block.temp_rec
                                      ? fnf_build_do_feat(b, 1, ctx, dir, &block, 0, in_ltl, ctx->dest_ltl, pkts, bytes)
                                      : 0;
                    // Status 20 goes to a counter and 24 passes without a word. Other failures are
                    // only logged, and none of them stops the frame or the next monitor.
                    if (s2 == 20)
                        qk_nf_stat_inc(QK_NF_STAT_POST_INGRESS_PERM_FULL);
                    else if (s2 != 0 && s2 != 24)
                        QK_NF_LOG(0x01, "%s: fnf_build_do_feat failed: status: %d", "fnf_build_do_post_inp_feat", s2);
                } else if (st != 24) {
                    QK_NF_LOG(0x01, "%s: fnf_build_do_inp_feat returned status %u", __func__, st);
                }
            } else if (st == 2) {
                qk_nf_stat_inc(QK_NF_STAT_EGRESS_MEM_FAIL);
            } else if (st == 20) {
                qk_nf_stat_inc(QK_NF_STAT_EGRESS_PERM_FULL);
            } else if (st != 0 && st != 24) {
                QK_NF_LOG(0x01, "%s fnf_build_do_out_feat - failed, status: %d", __func__, st);
            }
        }
        // The lock was taken through mon->cache, so this relies on the build naming the same
        // cache.
        fnf_cache_read_unlock(b->cache);
    }
    // A record a failed run left behind goes back to the pool.
    if (block.temp_rec && block.temp_rec != block.lkup_rec)
        fnf_cache_add_to_free_list(block.temp_rec);
    qk_nf_read_unlock(rec);
}

// Added by both stages before any monitor is looked at, so frames of different encapsulation or
// ethertype do not share a context even on a port without NetFlow.
void l2_match(qk_packet_context *ctx)
{
    qk_nf_match_hdr_fields(ctx, QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE);
}

}  // namespace

// Takes the counter's byte offset in the packed record: 4 is counter 0, 12 is counter 1. An offset
// below 4 wraps in the subtraction, which the test after it catches, and an offset past the last
// counter is ignored.
void qk_nf_stat_inc(uint32_t offset)
{
    uint32_t i = (offset - 4) / 8;
    if (offset >= 4 && i < STATS_COUNTERS)
        __atomic_fetch_add(&stats_counters[i], 1, __ATOMIC_RELAXED);
}

// Counts a failure twice, once under its operation and once under its code. Code 3 goes to the
// counter 24 bytes after QK_NF_STAT_FAIL_CODE. A code above 40 has no counter and shows in the
// total only.
void qk_nf_stat_fail(uint32_t offset, uint32_t code)
{
    qk_nf_stat_inc(offset);
    if (code <= 40)
        qk_nf_stat_inc(QK_NF_STAT_FAIL_CODE + 8 * code);
}

// An offset that names no counter reads as 0.
uint64_t qk_nf_stat_get(uint32_t offset)
{
    uint32_t i = (offset - 4) / 8;
    return offset >= 4 && i < STATS_COUNTERS ? __atomic_load_n(&stats_counters[i], __ATOMIC_RELAXED) : 0;
}

// Fills the caller's buffer with the whole packed record. Counters are loaded one by one while
// others may still be counting, so the record is not a snapshot of one moment.
void qk_nf_session_stats_copy(uint8_t *out)
{
    static_assert(STATS_COUNTERS * 8 == sizeof(qk_nf_session_stats::counters));
    qk_nf_session_stats rec;
    rec.reserved = 0;
    for (uint32_t i = 0; i < STATS_COUNTERS; i++) {
        uint64_t v = __atomic_load_n(&stats_counters[i], __ATOMIC_RELAXED);
        // In the packed record the counters start at byte 4 and are not 8-byte aligned, hence the
        // copy by bytes.
        memcpy(reinterpret_cast<uint8_t *>(&rec) + offsetof(qk_nf_session_stats, counters) + 8 * i, &v, 8);
    }
    memcpy(out, &rec, sizeof rec);
}

// A non-zero list means the call comes from the list stage and adds what the stage itself has not
// accounted.
void qk_nf_input_feature(qk_packet_context *ctx, uint32_t list)
{
    QK_NF_LOG(0x10, "%s: running %s%s input feature on LTL %u", __func__, fnf_traffic_type_to_string(QK_NF_TRAFFIC_IPV4),
              list ? " list" : "", ctx->src_ltl);
    feature(ctx, QK_NF_DIR_IN, list ? mode::remainder : mode::defer);
}

void qk_nf_output_feature(qk_packet_context *ctx, uint32_t list)
{
    QK_NF_LOG(0x10, "%s: running %s%s output feature on LTL %u", __func__,
              fnf_traffic_type_to_string(QK_NF_TRAFFIC_IPV4), list ? " list" : "", ctx->dest_ltl);
    feature(ctx, QK_NF_DIR_OUT, list ? mode::remainder : mode::defer);
}

// Lets the frame go on whatever happens, since a failure in NetFlow must not hold up forwarding.
qk_stage_result qk_port_ingress_netflow(qk_packet_context *ctx)
{
    QK_NF_LOG(0x10, "INGRESS NETFLOW: %p", (void *)ctx);
    l2_match(ctx);
    qk_nf_input_feature(ctx, 0);
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_netflow(qk_packet_context *ctx)
{
    QK_NF_LOG(0x10, "EGRESS NETFLOW: %p", (void *)ctx);
    l2_match(ctx);
    qk_nf_output_feature(ctx, 0);
    return QK_STAGE_CONTINUE;
}

// Marks no fields, because the frames have already been gathered into this context by the time the
// list function runs.
qk_stage_result qk_port_ingress_netflow_list(qk_packet_context *ctx)
{
    QK_NF_LOG(0x10, "INGRESS LIST NETFLOW: %p", (void *)ctx);
    qk_nf_input_feature(ctx, 1);
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_netflow_list(qk_packet_context *ctx)
{
    QK_NF_LOG(0x10, "EGRESS LIST NETFLOW: %p", (void *)ctx);
    qk_nf_output_feature(ctx, 1);
    return QK_STAGE_CONTINUE;
}

// Accounts each frame as 1 packet of ctx->len bytes. No match field is marked and no list stage is
// asked for, as there is none to finish the count.
qk_stage_result qk_port_ingress_netflow_frame(qk_packet_context *ctx)
{
    feature(ctx, QK_NF_DIR_IN, mode::at_once);
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_netflow_frame(qk_packet_context *ctx)
{
    feature(ctx, QK_NF_DIR_OUT, mode::at_once);
    return QK_STAGE_CONTINUE;
}

// The numbers are used again in feature() for the list bits and in qk_netflow_exit, which must
// name the same functions to deregister them.
void qk_netflow_stages_register(void)
{
    qk_sched_register_stage(14, "Ingress Netflow", qk_port_ingress_netflow, qk_port_ingress_netflow_list, nullptr);
    qk_sched_register_stage(33, "Egress Netflow", qk_port_egress_netflow, qk_port_egress_netflow_list, nullptr);
}

// Each step builds on those before it, and frames can reach the feature only once the table is
// published and the stages are registered. A failing step returns -1 at once, with what the
// earlier steps made still in place.
uint32_t qk_netflow_init(void)
{
    // The policy table has to exist beforehand, as it is only given its locks here.
    if (!qk_nf_port_policy_table)
        return (uint32_t)-1;
    for (uint32_t i = 0; i < QK_NF_CFG_TABLES * QK_NF_POLICY_LTLS; i++)
        if (qk_nf_lock_create(&qk_nf_port_policy_table[i].lock, QK_NF_RANK_POLICY, true) != 0) {
            QK_NF_LOG(0x01, "%s: Could not initialize spin locks ", __func__);
            return (uint32_t)-1;
        }
    qk_netflow_heap = qk_heap_create("netflow", 0x1000000, 0x8000000);
    if (!qk_netflow_heap) {
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed creating netflow heap ", __func__);
        return (uint32_t)-1;
    }
    // The configuration, cache and packet-store calls answer 3 for success, while the lock and row
    // calls answer 0.
    if (qk_nf_config_init() != 3) {
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed initializing config", __func__);
        return (uint32_t)-1;
    }
    memset(&glbl_flow_timers, 0, sizeof glbl_flow_timers);
    if (qk_nf_cache_init() != 3) {
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed initializing cache", __func__);
        return (uint32_t)-1;
    }
    // The packet store's registry, which the dump of operation 295 reads.
    if (qk_nf_pak_store_init() != 3) {
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed initializing the packet store", __func__);
        return (uint32_t)-1;
    }
    qk_nf_lookup_table = 0;
    // Comes after the locks, the heap and the cache, because a frame may use them as soon as it
    // sees the table.
    __atomic_store_n(&qk_nf_port_policy_table_active, qk_nf_policy(0, 0), __ATOMIC_RELEASE);
    qk_netflow_stages_register();
    qk_register_offload_action(QK_NF_OFFLOAD_ACTION_IN, qk_netflow_offload_setup, QK_NF_OFFLOAD_FLAGS_SIZE,
                               qk_netflow_offload_stats_cb, QK_NF_OFFLOAD_OPAQUE_SIZE);
    qk_register_offload_action(QK_NF_OFFLOAD_ACTION_OUT, qk_netflow_offload_setup, QK_NF_OFFLOAD_FLAGS_SIZE,
                               qk_netflow_offload_stats_cb, QK_NF_OFFLOAD_OPAQUE_SIZE);
    if (qk_nf_rows_init() != 0)
        return (uint32_t)-1;
    QK_NF_LOG(0x10, "%s succeeded", __func__);
    return 0;
}

// Takes things down from the outside in: first the stages and the calls, then the active table,
// then the configuration, the cache and the store, with the heap last. A step that fails is logged
// and the rest still runs.
void qk_netflow_exit(void)
{
    QK_NF_LOG(0x10, "%s: [E]", __func__);
    qk_sched_deregister_stage(33, qk_port_egress_netflow, qk_port_egress_netflow_list, nullptr);
    qk_sched_deregister_stage(14, qk_port_ingress_netflow, qk_port_ingress_netflow_list, nullptr);
    qk_nf_rows_exit();
    __atomic_store_n(&qk_nf_port_policy_table_active, (qk_nf_port_policy_t *)nullptr, __ATOMIC_RELEASE);
    if (qk_nf_config_exit() != 3)
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed destroying config", __func__);
    // Without a heap the start never came as far as the cache. The configuration needs no such
    // test, since qk_nf_config_exit accepts a missing session table.
    if (qk_netflow_heap && qk_nf_cache_exit() != 3)
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed destroying cache", __func__);
    if (qk_netflow_heap)
        qk_nf_pak_store_exit();
    destroy_policy_locks();
    if (qk_netflow_heap) {
        qk_heap_destroy(qk_netflow_heap, 1);
        qk_netflow_heap = nullptr;
    }
    memset(qk_nf_mon_config_count, 0, sizeof qk_nf_mon_config_count);
    QK_NF_LOG(0x10, "%s: [X]", __func__);
}

// Table ids run from 0 to 3. Starting any one table also puts glbl_flow_timers back to 15 and
// 1800, as there is one set for all tables.
int32_t qk_netflow_init_table(uint32_t table)
{
    if (table > 3) {
        QK_NF_LOG(0x80, "NFPARSER_INV_ARGS %s: Invalid table_id %d", __func__, table);
        return -1;
    }
    if (qk_nf_config_init_table(table) != 3) {
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed initializing config", __func__);
        return -1;
    }
    if (qk_nf_cache_init_table(table) != 3) {
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed initializing cache", __func__);
        return -1;
    }
    QK_NF_LOG(0x10, "%s succeeded", __func__);
    return 0;
}

// Only a bad id gives -1. If the configuration or the cache fails to let go, this is logged and
// the answer is still 0.
int32_t qk_netflow_exit_table(uint32_t table)
{
    QK_NF_LOG(0x10, "%s: [E]", __func__);
    if (table > 3) {
        QK_NF_LOG(0x80, "NFPARSER_INV_ARGS %s: Invalid table_id %d", __func__, table);
        return -1;
    }
    if (qk_nf_config_exit_table(table) != 3)
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed destroying config", __func__);
    if (qk_nf_cache_exit_table(table) != 3)
        QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s: failed destroying cache", __func__);
    QK_NF_LOG(0x10, "%s succeeded for table_id %d", __func__, table);
    QK_NF_LOG(0x10, "%s: [X]", __func__);
    return 0;
}
