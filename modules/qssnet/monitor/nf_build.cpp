// The build-program interpreter: a key phase that writes the flow key of a
// frame (or a group of frames with one decision) into a free record, an
// update phase that looks the flow up or inserts it and sets or adds its
// counters, stamps and TCP flags, and the release of the flow record
// (immediate export when a 32-bit counter nears its wrap); the TCP-flags
// probe and the update part alone for an offload engine's counts.
#include <cstring>

#include "monitor/qk_netflow.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "qk_assert.h"

namespace {

constexpr uint32_t PKT_WRAP = 4294967196u;   // 2^32 - 100
constexpr uint32_t BYTE_WRAP = 4288413796u;  // 2^32 - 6,553,500

struct run {
    fnf_build *build;
    qk_fnf_cache *cache;
    qk_packet_context *ctx;
    fnf_build_block *block;
    const fnf_build_cmd_st *cmd;
    uint32_t n;
    uint32_t dir;
    uint32_t slot;
    uint32_t in_ltl, out_ltl;
    uint32_t pkts;
    uint32_t bytes;
    qk_fnf_cache_entry *rec;
    bool bytes_used;
    bool overflow;
    // The key is being built in the run's own scratch record, ahead of the
    // look-up: a free record is taken only for a flow not cached.
    bool probe;
    // The key written again into the record taken for a new flow: its
    // log lines and checks were made the first time.
    bool quiet;
};

uint8_t *field(qk_fnf_cache_entry *e, uint32_t off, uint32_t width)
{
    // The programs were checked against the record at their download; the
    // bound stays as a guard.
    if (off + (uint64_t)width > QKNF_FLOW_MAX_SIZE)
        return nullptr;
    return reinterpret_cast<uint8_t *>(e) + off;
}

void put_be(qk_fnf_cache_entry *e, uint32_t off, uint64_t v, uint32_t width)
{
    uint8_t *p = field(e, off, width);
    if (!p)
        return;
    for (uint32_t i = 0; i < width; i++)
        p[i] = (uint8_t)(v >> (8 * (width - 1 - i)));
}

uint64_t get_be(qk_fnf_cache_entry *e, uint32_t off, uint32_t width)
{
    uint8_t *p = field(e, off, width);
    uint64_t v = 0;
    for (uint32_t i = 0; p && i < width; i++)
        v = v << 8 | p[i];
    return v;
}

void zero(qk_fnf_cache_entry *e, uint32_t off, uint32_t size)
{
    if (uint8_t *p = field(e, off, size))
        memset(p, 0, size);
}

bool l3_valid(const qk_packet_context *c)
{
    return c->l3_type == QK_L3_IPV4;
}
bool l4_valid(const qk_packet_context *c)
{
    return c->l4_type == QK_L4_TCPUDP;
}
uint8_t tcp_flags(const qk_packet_context *c)
{
    return (uint8_t)(c->tcp_offset_flags & 0x3f);
}

void session_over(run &r, qk_fnf_cache_entry *e)
{
    if (r.ctx->ip_proto == 6 && __atomic_load_n(&r.cache->session_age, __ATOMIC_RELAXED) && l4_valid(r.ctx)) {
        uint16_t f = r.ctx->tcp_offset_flags;
        if ((f & 0x11) == 0x11 || (f & 0x04))
            e->flags |= QKNF_SESSION_OVER;
    }
}

// A transport field's command must give the field's width; a wrong one is
// reported and the field written with its width all the same.
void check_size(const run &r, uint32_t p, uint32_t width)
{
    if (p >= r.n || r.cmd[p].size == width || r.quiet)
        return;
    if (width == 2)
        QK_ASSERT_AS(r.cmd[p].size == 2, "cmd->size == 2", "fnf_build_do_tcp_udp");
    else
        QK_ASSERT_AS(r.cmd[p].size == 1, "cmd->size == 1", "fnf_build_do_tcp_udp");
    QK_NF_LOG(0x80, "NFPARSER_INTERNAL_ERR %s/%d: QK_ASSERT FAILURE", "fnf_build_do_tcp_udp", __LINE__);
}

// The transport section from position p: the position after its RETURN.
uint32_t fnf_build_do_layer4(run &r, uint32_t p)
{
    qk_packet_context *c = r.ctx;
    if (c->ip_proto != 6 && c->ip_proto != 17) {
        if (!r.quiet)
            QK_NF_LOG(0x10, "%s: Clear all transport fields.", __func__);
        for (; p < r.n && r.cmd[p].op != FNF_BUILD_CMD_OP_RETURN; p++)
            zero(r.rec, r.cmd[p].offset, r.cmd[p].size);
        return p + 1;
    }
    bool valid = l4_valid(c);
    if (c->ip_proto == 6)
        session_over(r, r.rec);
    uint16_t sport = valid ? c->l4_sport : 0, dport = valid ? c->l4_dport : 0;
    uint8_t flags = valid ? tcp_flags(c) : 0;
    while (p < r.n) {
        const fnf_build_cmd_st &k = r.cmd[p];
        switch (k.op) {
        case FNF_BUILD_CMD_OP_RETURN:
            return p + 1;
        case FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT:
        case FNF_BUILD_CMD_OP_SET_TCP_SRC_PORT:
            check_size(r, p, 2);
            put_be(r.rec, k.offset, sport, 2);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT:
        case FNF_BUILD_CMD_OP_SET_TCP_DST_PORT:
            check_size(r, p, 2);
            put_be(r.rec, k.offset, dport, 2);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_TRNS_SRC_DST_PORT:
            check_size(r, p, 2);
            check_size(r, p + 1, 2);
            put_be(r.rec, k.offset, sport, 2);
            if (p + 1 < r.n)
                put_be(r.rec, r.cmd[p + 1].offset, dport, 2);
            p += 2;
            break;
        case FNF_BUILD_CMD_OP_SET_TCP_FLAGS_TRNS_SRC_DST_PORT:
            check_size(r, p, 1);
            check_size(r, p + 1, 2);
            check_size(r, p + 2, 2);
            put_be(r.rec, k.offset, flags, 1);
            if (p + 1 < r.n)
                put_be(r.rec, r.cmd[p + 1].offset, sport, 2);
            if (p + 2 < r.n)
                put_be(r.rec, r.cmd[p + 2].offset, dport, 2);
            p += 3;
            break;
        case FNF_BUILD_CMD_OP_SET_TCP_FLAGS:
            check_size(r, p, 1);
            put_be(r.rec, k.offset, flags, 1);
            p++;
            break;
        default:
            if (!r.quiet)
                QK_NF_LOG(0x10, "%s: unknown op %u", __func__, k.op);
            zero(r.rec, k.offset, k.size);
            p++;
            break;
        }
    }
    return p;
}

// The IP section from position p: the position where the update starts.
uint32_t fnf_build_do_ipv4(run &r, uint32_t p)
{
    qk_packet_context *c = r.ctx;
    bool valid = l3_valid(c);
    uint32_t sa = valid ? c->ip_sa : 0, da = valid ? c->ip_da : 0;
    uint8_t proto = valid ? c->ip_proto : 0, tos = valid ? c->ip_tos : 0;
    while (p < r.n) {
        const fnf_build_cmd_st &k = r.cmd[p];
        switch (k.op) {
        case FNF_BUILD_CMD_OP_SET_IP_TOS:
            put_be(r.rec, k.offset, tos, 1);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_IP_PROT:
            put_be(r.rec, k.offset, proto, 1);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR:
            put_be(r.rec, k.offset, sa, 4);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR:
            put_be(r.rec, k.offset, da, 4);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_IPV4_SRC_DST_ADDR_PROT_TOS:
            put_be(r.rec, k.offset, sa, 4);
            if (p + 3 < r.n) {
                put_be(r.rec, r.cmd[p + 1].offset, da, 4);
                put_be(r.rec, r.cmd[p + 2].offset, proto, 1);
                put_be(r.rec, r.cmd[p + 3].offset, tos, 1);
            }
            p += 4;
            break;
        case FNF_BUILD_CMD_OP_RETURN:
            return p + 1;
        case FNF_BUILD_CMD_OP_GOTO_TRNS:
            if (c->ip_frag == 0)
                return fnf_build_do_layer4(r, p + 1);
            p++;
            break;
        default:
            if (!r.quiet)
                QK_NF_LOG(0x10, "%s: unknown op %u", __func__, k.op);
            zero(r.rec, k.offset, k.size);
            p++;
            break;
        }
    }
    return p;
}

void count32(run &r, uint32_t off, uint32_t inc, uint32_t threshold)
{
    qk_fnf_cache_entry *e = r.rec;
    uint32_t v;
    if (e->ctl->overflow & QKNF_OVF_HIT) {
        e->ctl->overflow |= QKNF_OVF_RESTARTED;
        v = inc;
    } else if (e->flags & QKNF_AGED) {
        v = inc;
    } else {
        v = (uint32_t)get_be(e, off, 4) + inc;
    }
    put_be(e, off, v, 4);
    if (v >= threshold) {
        e->ctl->overflow = QKNF_OVF_HIT;
        r.overflow = true;
    }
}

// Packets and bytes of ops 116 and 123 by the 32-bit rule, both from the
// entry's state before the op; the byte threshold counts only while the
// packets are below theirs.
void count32_pair(run &r, uint32_t po, uint32_t bo, uint32_t pkts, uint32_t bytes)
{
    qk_fnf_cache_entry *e = r.rec;
    bool restart = (e->ctl->overflow & QKNF_OVF_HIT) || (e->flags & QKNF_AGED);
    if (e->ctl->overflow & QKNF_OVF_HIT)
        e->ctl->overflow |= QKNF_OVF_RESTARTED;
    uint32_t pv = restart ? pkts : (uint32_t)get_be(e, po, 4) + pkts;
    uint32_t bv = restart ? bytes : (uint32_t)get_be(e, bo, 4) + bytes;
    put_be(e, po, pv, 4);
    put_be(e, bo, bv, 4);
    if (pv >= PKT_WRAP || bv >= BYTE_WRAP) {
        e->ctl->overflow = QKNF_OVF_HIT;
        r.overflow = true;
    }
}

void count64(run &r, uint32_t off, uint64_t inc)
{
    qk_fnf_cache_entry *e = r.rec;
    put_be(e, off, (e->flags & QKNF_AGED) ? inc : get_be(e, off, 8) + inc, 8);
}

uint32_t off_at(const run &r, uint32_t p)
{
    return p < r.n ? r.cmd[p].offset : QKNF_FLOW_MAX_SIZE;
}

// The ops a frame's run and an offload engine's counts both apply to a
// record that exists: the counter updates (with or without a stamp before
// them) and the stamps.
bool updates_record(uint32_t op)
{
    switch (op) {
    case FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES:
    case FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS:
    case FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES_LONG:
    case FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_LONG:
    case FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_BYTES:
    case FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_BYTES_LONG:
    case FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_LONG_BYTES_LONG:
    case FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_BYTES:
    case FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_BYTES_LONG:
    case FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_LONG_BYTES_LONG:
    case FNF_BUILD_CMD_OP_TIME_A:
    case FNF_BUILD_CMD_OP_TIME_B:
    case FNF_BUILD_CMD_OP_TIME_C:
        return true;
    default:
        return false;
    }
}

// Applies such an op at position p to the run's record with the packets and
// bytes counted: the position after the op.
uint32_t update_record(run &r, uint32_t p, uint32_t pkts, uint32_t bytes)
{
    const fnf_build_cmd_st &k = r.cmd[p];
    switch (k.op) {
    case FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES:
        count32(r, k.offset, bytes, BYTE_WRAP);
        r.bytes_used = true;
        return p + 1;
    case FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS:
        count32(r, k.offset, pkts, PKT_WRAP);
        return p + 1;
    case FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES_LONG:
        count64(r, k.offset, bytes);
        r.bytes_used = true;
        return p + 1;
    case FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_LONG:
        count64(r, k.offset, pkts);
        return p + 1;
    case FNF_BUILD_CMD_OP_TIME_A:
    case FNF_BUILD_CMD_OP_TIME_B:
    case FNF_BUILD_CMD_OP_TIME_C:
        put_be(r.rec, k.offset, qk_nf_uptime_ms(), 4);
        return p + 1;
    default:
        break;
    }
    // A packets-and-bytes pair, its stamp first in the timed forms.
    uint32_t q = p;
    uint32_t base = k.op >= FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_BYTES ? k.op - 7 : k.op;
    if (k.op >= FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_BYTES) {
        put_be(r.rec, k.offset, qk_nf_uptime_ms(), 4);
        q++;
    }
    uint32_t po = off_at(r, q), bo = off_at(r, q + 1);
    if (base == FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_BYTES) {
        count32_pair(r, po, bo, pkts, bytes);
    } else if (base == FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_BYTES_LONG) {
        count32(r, po, pkts, PKT_WRAP);
        count64(r, bo, bytes);
    } else {
        count64(r, po, pkts);
        count64(r, bo, bytes);
    }
    r.bytes_used = true;
    return q + 2;
}

// Hands the cached flow a run has finished to the platform's offload action
// of its direction.
void request_offload(run &r, qk_fnf_cache_entry *e)
{
    qk_nf_offload_req req = {};
    req.byte_counters = r.bytes_used ? 1 : 0;
    req.opaque.rec = e;
    req.opaque.src_ltl = r.in_ltl;
    req.opaque.dst_ltl = r.out_ltl;
    req.opaque.feat = QK_NF_TRAFFIC_IPV4;
    req.opaque.feat_point = r.slot;
    req.opaque.dirn = r.dir;
    if (r.ctx && r.ctx->ip_proto == 6 &&
        qk_nf_collect_tcp_flags(r.build, QK_NF_TRAFFIC_IPV4, r.dir, 0, e, 0) == 1) {
        req.tcp_flags_offload = 1;
        QK_NF_LOG(0x10, "%s TCP FLAGS are set to 0x%x ", "fnf_build_do_feat",
                  r.ctx->tcp_offset_flags & 0x3f);
    }
    if (r.dir == QK_NF_DIR_IN) {
        QK_NF_LOG(0x10, "Requesting offload in   input direction ");
        qk_action_offload(QK_NF_OFFLOAD_ACTION_IN, r.ctx, &req);
    } else {
        QK_NF_LOG(0x10, "Requesting offload in   output direction ");
        qk_action_offload(QK_NF_OFFLOAD_ACTION_OUT, r.ctx, &req);
    }
}

// The release of ops 136 and 137.
uint32_t release(run &r, uint32_t op)
{
    fnf_build_block *b = r.block;
    // An unused temporary record goes back to the pool (also after 136:
    // the run forgets it, so nothing else would).
    if (b->temp_rec && b->temp_rec != r.rec) {
        if (op == FNF_BUILD_CMD_OP_FREE_ULOCK_STOP)
            QK_NF_LOG(0x10, "FNF_BUILD_CMD_OP_FREE_ULOCK_STOP, temp/rec: %p/%p", (void *)b->temp_rec, (void *)r.rec);
        fnf_cache_return_free_entry(r.cache, b->temp_rec, 0, 0);
    }
    qk_fnf_cache_entry *e = r.rec;
    if ((e->flags & (QKNF_IN_HASH | QKNF_IN_OLDEST)) == (QKNF_IN_HASH | QKNF_IN_OLDEST)) {
        request_offload(r, e);
        fnf_cache_return_free_entry(r.cache, e, r.overflow ? 1 : 0, QKNF_AGE_OVERFLOW);
    } else
        fnf_cache_unlock_entry(e);
    b->temp_rec = nullptr;
    b->lkup_rec = nullptr;
    return 0;
}

// The name the build's log lines carry, whichever step of it logs.
constexpr const char *FNF_BUILD_FN = "fnf_build_do_feat";

// The record a run works on: a fresh one from the free list for a new run
// (a temporary record a run before left behind is counted lost), else the
// record the run before looked up or took. With scratch, a new run whose
// pool has a free record builds its key there instead and takes one only
// for a flow its look-up does not find. 0 to go on; else the status.
inline uint32_t take_record(run &r, fnf_build_block *block, uint32_t new_run, uint32_t bytes,
                            qk_fnf_cache_entry *scratch, bool *done)
{
    *done = false;
    if (!new_run) {
        r.rec = block->lkup_rec ? block->lkup_rec : block->temp_rec;
        *done = r.rec == nullptr;
        return 0;
    }
    if (block->temp_rec && block->temp_rec != block->lkup_rec) {
        QK_NF_LOG(0x01, "FNF_BUILD: Lost cache entry!: lkup_rec[%p] temp_rec[%p] pkt_size[%d]",
                  (void *)block->lkup_rec, (void *)block->temp_rec, block->pkt_size);
        qk_nf_stat_inc(QK_NF_STAT_LOST_FLOWS);
        __atomic_fetch_add(&r.build->lost_records, 1u, __ATOMIC_RELAXED);
        fnf_cache_add_to_free_list(block->temp_rec);
    }
    block->temp_rec = nullptr;
    block->lkup_rec = nullptr;
    if (scratch && (r.build->probe_slots >> fnf_build_slot(r.dir, 2, r.slot) & 1) && fnf_cache_has_free_entry(r.cache)) {
        r.rec = scratch;
        r.probe = true;
        return 0;
    }
    qk_fnf_cache_entry *e = fnf_cache_get_free_entry(r.cache);
    if (!e) {
        qk_nf_stat_inc(QK_NF_STAT_NO_FREE_FLOWS);
        *done = true;
        return 24;
    }
    block->pkt_size = bytes;
    block->temp_rec = e;
    r.rec = e;
    return 0;
}

// The layer-2 fields at the program's head, then the IPv4 part unless a
// return op ends them: the position after them.
[[gnu::noinline]] uint32_t key_fields(run &r)
{
    const qk_packet_context *ctx = r.ctx;
    uint32_t p = 0;
    while (p < r.n) {
        const fnf_build_cmd_st &k = r.cmd[p];
        if (k.op == FNF_BUILD_CMD_OP_SET_DATALINK_MAC_SRC_ADDR || k.op == FNF_BUILD_CMD_OP_SET_DATALINK_MAC_DST_ADDR) {
            if (uint8_t *f = field(r.rec, k.offset, 6))
                memcpy(f, k.op == FNF_BUILD_CMD_OP_SET_DATALINK_MAC_SRC_ADDR ? ctx->sa : ctx->da, 6);
        } else if (k.op == FNF_BUILD_CMD_OP_SET_DATALINK_DOT1Q_VLAN)
            put_be(r.rec, k.offset, ctx->vlan, 2);
        else if (k.op == FNF_BUILD_CMD_OP_SET_DATALINK_ETHERTYPE)
            put_be(r.rec, k.offset, ctx->ethertype, 2);
        else if (k.op == FNF_BUILD_CMD_OP_SET_DATALINK_VXLAN_SEG_ID)
            put_be(r.rec, k.offset, 0x0100000000000000ull | ctx->seg, 8);
        else
            break;
        p++;
    }
    if (p < r.n && r.cmd[p].op == FNF_BUILD_CMD_OP_RETURN)
        return p + 1;
    return fnf_build_do_ipv4(r, p);
}

// The set-counter ops: a new flow starts at the group's packets and bytes.
// The position after the op.
inline uint32_t set_counters(run &r, uint32_t p, uint32_t pkts, uint32_t sz)
{
    const fnf_build_cmd_st &k = r.cmd[p];
    qk_fnf_cache_entry *e = r.rec;
    switch (k.op) {
    case FNF_BUILD_CMD_OP_SET_CNT_BYTES:
    case FNF_BUILD_CMD_OP_SET_CNT_PKTS:
    case FNF_BUILD_CMD_OP_SET_CNT_BYTES_LONG:
    case FNF_BUILD_CMD_OP_SET_CNT_PKTS_LONG: {
        bool of_bytes = k.op == FNF_BUILD_CMD_OP_SET_CNT_BYTES || k.op == FNF_BUILD_CMD_OP_SET_CNT_BYTES_LONG;
        put_be(e, k.offset, of_bytes ? sz : pkts, k.op >= FNF_BUILD_CMD_OP_SET_CNT_BYTES_LONG ? 8 : 4);
        if (of_bytes)
            r.bytes_used = true;
        return p + 1;
    }
    default:
        // A new flow starts at the group's packets, as its bytes start at
        // the group's bytes.
        put_be(e, k.offset, pkts, k.op == FNF_BUILD_CMD_OP_SET_CNT_PKTS_LONG_BYTES_LONG ? 8 : 4);
        put_be(e, off_at(r, p + 1), sz, k.op == FNF_BUILD_CMD_OP_SET_CNT_PKTS_BYTES ? 4 : 8);
        r.bytes_used = true;
        return p + 2;
    }
}

// A run that built its key in its scratch record: a record from the free
// list takes its place, the key written into it. 0; else the status that
// ends the run (no free record).
inline uint32_t adopt_record(run &r)
{
    qk_fnf_cache_entry *e = fnf_cache_get_free_entry(r.cache);
    r.probe = false;
    if (!e) {
        qk_nf_stat_inc(QK_NF_STAT_NO_FREE_FLOWS);
        return 24;
    }
    r.block->pkt_size = r.bytes;
    r.block->temp_rec = e;
    const qk_fnf_cache_entry *scratch = r.rec;
    r.rec = e;
    if (r.build->copy_slots >> fnf_build_slot(r.dir, 2, r.slot) & 1) {
        // The key part wrote the key alone (and the session flag).
        memcpy(e->rec, scratch->rec, r.cache->key_size);
        e->flags |= scratch->flags & QKNF_SESSION_OVER;
        return 0;
    }
    r.quiet = true;
    key_fields(r);
    r.quiet = false;
    return 0;
}

// The look-up op: a new flow stays the run's record, a flow found takes its
// place (and skips the op's span); a failure ends the run, giving back
// what it held. 0 with *next set to go on; else the status that ends it.
inline uint32_t lookup_op(run &r, uint32_t p, uint32_t *next)
{
    const fnf_build_cmd_st &k = r.cmd[p];
    fnf_build_block *block = r.block;
    qk_fnf_cache_entry *found = nullptr;
    uint32_t st;
    if (r.probe) {
        // The key in the scratch record: a cached flow is the run's record
        // at once; a new one is inserted in the record taken for it.
        fnf_cache_miss miss;
        st = fnf_cache_probe_entry(r.cache, r.rec, &found, &miss);
        if (st == 9) {
            if (uint32_t t = adopt_record(r))
                return t;
            st = fnf_cache_add_entry_after_miss(r.cache, r.rec, &miss, &found);
        } else {
            r.probe = false;
            block->pkt_size = r.bytes;
        }
    } else {
        st = fnf_cache_lookup_add_entry(r.cache, r.rec, &found);
    }
    if (st == 0 && found == r.rec) {
        QK_NF_LOG(0x10, "It is a new FLOW, added to hash and oldest_list.");
        block->lkup_rec = found;
        *next = p + 1;
        return 0;
    }
    if (st == 0) {
        QK_NF_LOG(0x10, "Lookup Success, use it. ");
        block->lkup_rec = found;
        r.rec = found;
        *next = p + 1 + k.skip;
        return 0;
    }
    if (st == 8) {
        __atomic_fetch_add(&entry_already_exists, 1u, __ATOMIC_RELAXED);
        if (r.rec->flags & QKNF_IN_HASH)
            QK_NF_LOG(0x01, "%s : Entry %p is in hash_bucket 0x%x", FNF_BUILD_FN, (void *)r.rec, r.rec->ctl->bucket);
        if (r.rec->flags & QKNF_IN_OLDEST)
            QK_NF_LOG(0x01, "%s : Entry %p is in oldest_list, enqueued %d", FNF_BUILD_FN, (void *)r.rec,
                      r.rec->ctl->oldest.list != nullptr ? 1 : 0);
        QK_NF_LOG(0x01, "%s : Entry %p , flags 0x%x hash_next %p, hash_prev %p, ovrflow flags 0x%x", FNF_BUILD_FN,
                  (void *)r.rec, r.rec->flags, (void *)r.rec->next, (void *)r.rec->prev, r.rec->ctl->overflow);
        // A record this run holds locked is given back.
        if (r.rec->flags & QKNF_LOCKED)
            fnf_cache_unlock_entry(r.rec);
    } else {
        // The cache gave the records back (unlocked) itself.
        QK_NF_LOG(0x01, "%s: Failed, status: %d flags 0x%x overflow_flags 0x%x ", FNF_BUILD_FN, st, 0, 0);
    }
    block->temp_rec = nullptr;
    block->lkup_rec = nullptr;
    return st;
}

// The end of a program without a stop op: its record goes back.
inline uint32_t program_ended(fnf_build_block *block)
{
    if (block->lkup_rec && (block->lkup_rec->flags & QKNF_LOCKED))
        fnf_cache_unlock_entry(block->lkup_rec);
    if (block->temp_rec && block->temp_rec != block->lkup_rec)
        fnf_cache_add_to_free_list(block->temp_rec);
    block->temp_rec = nullptr;
    block->lkup_rec = nullptr;
    return 1;
}

}  // namespace

uint32_t entry_already_exists;

uint32_t fnf_build_do_feat(fnf_build *build, uint32_t slot, qk_packet_context *ctx, uint32_t dir,
                           fnf_build_block *block, uint32_t new_run, uint32_t in_ltl, uint32_t out_ltl, uint32_t pkts,
                           uint32_t bytes)
{
    run r{};
    r.build = build;
    r.cache = build->cache;
    r.ctx = ctx;
    r.block = block;
    r.dir = dir;
    r.slot = slot;
    r.in_ltl = in_ltl;
    r.out_ltl = out_ltl;
    r.pkts = pkts;
    r.bytes = bytes;
    // Room for the key of a flow that may be cached already (the input
    // direction's post-input slot has no key part). Only its flags are
    // read besides what the key part writes.
    qk_fnf_cache_entry scratch;
    scratch.flags = 0;
    bool keyed = !(dir == QK_NF_DIR_IN && slot == 1);
    bool done = false;
    if (uint32_t st = take_record(r, block, new_run, bytes, keyed ? &scratch : nullptr, &done); done)
        return st;
    const fnf_build_program &prog = build->programs[fnf_build_slot(dir, 2, slot)];
    r.cmd = reinterpret_cast<const fnf_build_cmd_st *>(prog.code);
    r.n = prog.code ? prog.length / (uint32_t)sizeof(fnf_build_cmd_st) : 0;
    QK_NF_LOG(0x10, "%s: CMD ptr is %p for dirn : %d ", FNF_BUILD_FN, (const void *)r.cmd, dir);
    uint32_t p = keyed ? key_fields(r) : 0;
    // A program whose key part is not followed by its look-up works on a
    // record of the pool from the start.
    if (r.probe && (p >= r.n || r.cmd[p].op != FNF_BUILD_CMD_OP_LOOKUP))
        if (uint32_t st = adopt_record(r))
            return st;
    QK_NF_LOG(0x10, "Total Pkts: %d, block_size: %d", pkts, r.probe ? bytes : block->pkt_size);
    const uint32_t sz = r.probe ? bytes : block->pkt_size;
    while (p < r.n) {
        // The run's record: the temporary one, or the cached flow a look-up
        // from the scratch record found, or the scratch record itself up to
        // its look-up.
        if (!block->temp_rec && !block->lkup_rec && !r.probe) {
            QK_ASSERT(block->temp_rec);
            return 1;
        }
        const fnf_build_cmd_st &k = r.cmd[p];
        qk_fnf_cache_entry *e = r.rec;
        if (updates_record(k.op)) {
            p = update_record(r, p, pkts, sz);
            continue;
        }
        switch (k.op) {
        case FNF_BUILD_CMD_OP_SET_INTF_INPUT:
        case FNF_BUILD_CMD_OP_SET_INTF_OUTPUT: {
            uint32_t idx = 0;
            uint32_t ltl = k.op == FNF_BUILD_CMD_OP_SET_INTF_INPUT ? r.in_ltl : r.out_ltl;
            if (qk_port_entry_t *pe = qk_get_ltl_port_entry_valid(ltl))
                idx = pe->if_index;
            put_be(e, k.offset, idx, 4);
            p++;
            break;
        }
        case FNF_BUILD_CMD_OP_SET_FLOW_DIRN:
            put_be(e, k.offset, dir, 1);
            p++;
            break;
        case FNF_BUILD_CMD_OP_SET_CNT_BYTES:
        case FNF_BUILD_CMD_OP_SET_CNT_PKTS:
        case FNF_BUILD_CMD_OP_SET_CNT_BYTES_LONG:
        case FNF_BUILD_CMD_OP_SET_CNT_PKTS_LONG:
        case FNF_BUILD_CMD_OP_SET_CNT_PKTS_BYTES:
        case FNF_BUILD_CMD_OP_SET_CNT_PKTS_BYTES_LONG:
        case FNF_BUILD_CMD_OP_SET_CNT_PKTS_LONG_BYTES_LONG:
            p = set_counters(r, p, pkts, sz);
            break;
        case FNF_BUILD_CMD_OP_UPDATE_FROM_REC_TCP_FLAGS: {
            check_size(r, p, 1);
            session_over(r, e);
            uint8_t v = 0;
            if (l4_valid(ctx))
                v = (uint8_t)(((e->flags & QKNF_AGED) ? 0 : (uint8_t)get_be(e, k.offset, 1)) | tcp_flags(ctx));
            put_be(e, k.offset, v, 1);
            p++;
            break;
        }
        case FNF_BUILD_CMD_OP_LOOKUP:
            if (uint32_t st = lookup_op(r, p, &p))
                return st;
            break;
        case FNF_BUILD_CMD_OP_CHECK_NEW_REC:
            p += r.rec != block->temp_rec ? 1 + k.skip : 1;
            break;
        case FNF_BUILD_CMD_OP_STOP:
            return 0;
        case FNF_BUILD_CMD_OP_ULOCK_STOP:
        case FNF_BUILD_CMD_OP_FREE_ULOCK_STOP:
            return release(r, k.op);
        case FNF_BUILD_CMD_OP_RETURN:
            p++;
            break;
        default:
            QK_NF_LOG(0x10, "%s: unknown op %u", FNF_BUILD_FN, k.op);
            zero(e, k.offset, k.size);
            p++;
            break;
        }
    }
    return program_ended(block);
}

uint32_t fnf_build_probe_slots(const fnf_build *build, uint32_t key_size, uint32_t *copy)
{
    if (copy)
        *copy = 0;
    if (!build || key_size == 0 || QKNF_ENTRY_HDR + (uint64_t)key_size > QKNF_FLOW_MAX_SIZE)
        return 0;
    // Each key program runs over two records, one of zeros and one of ones,
    // for a frame of each path its key part can take (a fragment or not; a
    // TCP/UDP frame or another protocol): where the two keys agree after
    // every run, every key byte was written; where the rest of the two
    // records kept its fill, nothing else was.
    qk_packet_context frame{};
    qk_packet_context *ctx = &frame;
    uint32_t slots = 0;
    for (uint32_t dir = 0; dir < 2; dir++)
        for (uint32_t slot = 0; slot < 2; slot++) {
            if (dir == QK_NF_DIR_IN && slot == 1)
                continue;
            const fnf_build_program &prog = build->programs[fnf_build_slot(dir, 2, slot)];
            if (!prog.code)
                continue;
            bool whole = true, only = true;
            for (uint32_t path = 0; whole && path < 4; path++) {
                ctx->l3_type = QK_L3_IPV4;
                ctx->ip_proto = path & 1 ? 1 : 17;
                ctx->ip_frag = path & 2 ? 1 : 0;
                alignas(qk_fnf_cache_entry) uint8_t rec[2][sizeof(qk_fnf_cache_entry)];
                for (uint32_t k = 0; k < 2; k++) {
                    memset(rec[k], k ? 0xff : 0, sizeof rec[k]);
                    run r{};
                    r.build = const_cast<fnf_build *>(build);
                    r.ctx = ctx;
                    r.cmd = reinterpret_cast<const fnf_build_cmd_st *>(prog.code);
                    r.n = prog.length / (uint32_t)sizeof(fnf_build_cmd_st);
                    r.rec = reinterpret_cast<qk_fnf_cache_entry *>(rec[k]);
                    r.quiet = true;
                    key_fields(r);
                }
                whole = memcmp(rec[0] + QKNF_ENTRY_HDR, rec[1] + QKNF_ENTRY_HDR, key_size) == 0;
                for (uint32_t k = 0; k < 2; k++)
                    for (size_t i = 0; i < sizeof rec[k]; i++)
                        if ((i < QKNF_ENTRY_HDR || i >= QKNF_ENTRY_HDR + key_size) && rec[k][i] != (k ? 0xff : 0))
                            only = false;
            }
            if (whole)
                slots |= 1u << fnf_build_slot(dir, 2, slot);
            if (whole && only && copy)
                *copy |= 1u << fnf_build_slot(dir, 2, slot);
        }
    return slots;
}

uint32_t fnf_build_get_layer_for_feat(uint32_t traffic)
{
    switch (traffic) {
    case QK_NF_TRAFFIC_IPV4:
    case QK_NF_TRAFFIC_IPV6:
        return 2;
    case QK_NF_TRAFFIC_MPLS:
        return 1;
    case QK_NF_TRAFFIC_L2:
        return 0;
    default:
        QK_ASSERT(0);
        return 2;
    }
}

uint32_t qk_nf_collect_tcp_flags(fnf_build *build, uint32_t traffic, uint32_t dir, uint32_t write,
                                 qk_fnf_cache_entry *rec, uint8_t flags)
{
    QK_NF_LOG(0x10, "%s: [E] for offload.", __func__);
    if (!build)
        return 0;
    uint32_t layer = fnf_build_get_layer_for_feat(traffic);
    uint32_t slot = dir == QK_NF_DIR_OUT ? 1 : 0;
    const fnf_build_program &prog = build->programs[fnf_build_slot(dir == QK_NF_DIR_IN ? 0 : 1, layer, slot)];
    const auto *cmd = reinterpret_cast<const fnf_build_cmd_st *>(prog.code);
    uint32_t n = prog.code ? prog.length / (uint32_t)sizeof(fnf_build_cmd_st) : 0;
    for (uint32_t p = 0; p < n;) {
        const fnf_build_cmd_st &k = cmd[p];
        QK_NF_LOG(0x10, "cmd: %d, offset: %d, size: %d", k.op, k.offset, k.size);
        if (k.op == FNF_BUILD_CMD_OP_SET_IPV4_SRC_DST_ADDR_PROT_TOS) {
            p += 4;
        } else if (k.op == FNF_BUILD_CMD_OP_RETURN) {
            return 0;
        } else if (k.op == FNF_BUILD_CMD_OP_SET_TCP_FLAGS || k.op == FNF_BUILD_CMD_OP_SET_TCP_FLAGS_TRNS_SRC_DST_PORT) {
            if (write && rec)
                put_be(rec, k.offset, flags & 0x3f, 1);
            return 1;
        } else {
            p++;
        }
    }
    return 0;
}

uint32_t qknf_update_fields_internal(fnf_build *build, qk_fnf_cache_entry *rec, const fnf_build_program *prog,
                                     uint32_t traffic, uint32_t dir, uint32_t pkts, const qk_nf_offload_stats *st)
{
    if (st && st->tcp_flags)
        qk_nf_collect_tcp_flags(build, traffic, dir, 1, rec, (uint8_t)st->tcp_flags);
    run r{};
    r.build = build;
    r.cache = build->cache;
    r.rec = rec;
    r.dir = dir;
    r.pkts = pkts;
    r.cmd = reinterpret_cast<const fnf_build_cmd_st *>(prog->code);
    r.n = prog->code ? prog->length / (uint32_t)sizeof(fnf_build_cmd_st) : 0;
    const uint32_t bytes = st ? st->bytes : 0;
    for (uint32_t p = 0; p < r.n;) {
        const fnf_build_cmd_st &k = r.cmd[p];
        QK_NF_LOG(0x40, "Command OP: %d, offset: %d, Size: %d", k.op, k.offset, k.size);
        if (updates_record(k.op)) {
            p = update_record(r, p, pkts, bytes);
            continue;
        }
        switch (k.op) {
        case FNF_BUILD_CMD_OP_LOOKUP:
            // The record exists: its new-flow part is passed over.
            QK_NF_LOG(0x10, "Offload FNF_BUILD_CMD_OP_LOOKUP");
            p += 1 + k.skip;
            break;
        case FNF_BUILD_CMD_OP_RETURN:
            QK_NF_LOG(0x10, "Offload FNF_BUILD_CMD_OP_RETURN");
            p++;
            break;
        case FNF_BUILD_CMD_OP_STOP:
            return 0;
        case FNF_BUILD_CMD_OP_ULOCK_STOP:
        case FNF_BUILD_CMD_OP_FREE_ULOCK_STOP:
            if (k.op == FNF_BUILD_CMD_OP_FREE_ULOCK_STOP)
                QK_NF_LOG(0x10, "FNF_BUILD_CMD_OP_FREE_ULOCK_STOP,rec: %p", (void *)rec);
            if (r.overflow)
                QK_NF_LOG(0x40, "Age is set.");
            fnf_cache_return_free_entry(r.cache, rec, r.overflow ? 1 : 0, QKNF_AGE_OVERFLOW);
            return 0;
        default:
            // Key-phase, SET, interface and direction ops: the record stays.
            QK_NF_LOG(0x10, "%s: unknown op %u", __func__, k.op);
            p++;
            break;
        }
    }
    // A program without a stop op leaves the record locked: give it back.
    fnf_cache_unlock_entry(rec);
    return 0;
}
