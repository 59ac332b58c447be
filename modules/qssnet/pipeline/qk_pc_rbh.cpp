// The RBH of a frame: the header fields the channel's load-balancing
// algorithm picks, packed into the channel hash's keys and hashed (the frame
// path's side of the channel hash; qk_pc_select_member takes it).
#include <cstring>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "channel/qk_pc_keys.h"
#include "channel/qk_pc_hash.h"
#include "pipeline/qk_pc_rbh.h"
#include "channel/qk_channel_log.h"

using namespace qk_pc_keys;

// The mask goes into match_mask before the parse, so the fields count as matched even when the
// parse then fails.
int qk_packet_use_headers(qk_packet_context *ctx, uint32_t mask)
{
    ctx->match_mask |= mask;
    if ((ctx->parsed_mask & mask) == mask)
        return 1;
    return qk_packet_parse_header(ctx, mask);
}

// The first branch whose tests hold fills the destination key, the source key or both; what stays
// zero adds nothing to the hash. Where a branch calls qk_packet_use_headers, it marks just the
// fields it took.
uint8_t qk_pc_get_rbh(qk_packet_context *ctx, uint32_t n)
{
    key8 dk, sk;
    uint8_t v6d[16] = {}, v6s[16] = {};
    // Called directly, since qk_packet_use_headers would add all fifteen bits to match_mask.
    if ((ctx->parsed_mask & 0x7FFF) != 0x7FFF)
        qk_packet_parse_header(ctx, 0x7FFF);
    // Each setting is loaded once, so one frame's tests agree on its value; relaxed loads give no
    // order between the four.
    uint32_t sel = __atomic_load_n(&rbh_bndl_sel, __ATOMIC_RELAXED);
    uint32_t dir = __atomic_load_n(&rbh_bndl_hash, __ATOMIC_RELAXED);
    bool bd_inc = __atomic_load_n(&qk_bd_include, __ATOMIC_RELAXED) != 0;
    bool ltl_inc = __atomic_load_n(&qk_src_ltl_include, __ATOMIC_RELAXED) != 0;
    bool ip_usable = ctx->l3_type != QK_L3_NONE;
    bool l4 = ctx->l4_type == QK_L4_TCPUDP;
    bool v4 = ctx->rx_type == QK_RX_IPV4, v6 = ctx->rx_type == QK_RX_IPV6;
    // An IPv4 fragment falls through to the address branches, as later fragments carry no ports.
    bool ports_v4 = l4 && !ctx->ip_frag;
    bool d = d_of(dir), s = s_of(dir);

    // Group destinations come first and ignore sel and dir: both sides are hashed.
    if (ctx->da[0] & 1) {
        if (v4 && ports_v4) {
            dk.put16(0, ctx->l4_dport);
            dk.put32(4, ctx->ip_da);
            sk.put16(0, ctx->l4_sport);
            sk.put32(4, ctx->ip_sa);
            qk_packet_use_headers(ctx, 0xE60);
        } else if (v4) {
            dk.put32(4, ctx->ip_da);
            sk.put32(4, ctx->ip_sa);
            qk_packet_use_headers(ctx, 0x260);
        } else {
            dk.mac(ctx->da);
            sk.mac(ctx->sa);
        }
    } else if (v4 && sel == 3 && ip_usable && ports_v4 && (d || s)) {
        if (d) {
            dk.put16(0, ctx->l4_dport);
            dk.put32(4, ctx->ip_da);
        }
        if (s) {
            sk.put16(0, ctx->l4_sport);
            sk.put32(4, ctx->ip_sa);
        }
        // The third mask is the union of the other two: 0x620 | 0xA40 = 0xE60.
        qk_packet_use_headers(ctx, mask_of(dir, 0x620, 0xA40, 0xE60));
    } else if (v4 && (sel == 2 || sel == 3) && ports_v4 && (d || s)) {
        // With sel 3 this is reached only when ip_usable is false.
        if (d)
            dk.put16(6, ctx->l4_dport);
        if (s)
            sk.put16(6, ctx->l4_sport);
        qk_packet_use_headers(ctx, mask_of(dir, 0x400, 0x800, 0xC00));
    } else if (v4 && sel >= 1 && ip_usable && (d || s)) {
        // Also the fallback of sel 2 and 3 for fragments and for frames that are not TCP or UDP.
        if (d)
            dk.put32(4, ctx->ip_da);
        if (s)
            sk.put32(4, ctx->ip_sa);
        // One key alone takes the VLAN, the destination's when both are in use; offset 2 keeps
        // clear of the address at 4.
        if (bd_inc)
            (d ? dk : sk).put16(2, ctx->vlan);
        qk_packet_use_headers(ctx, mask_of(dir, 0x20, 0x40, 0x60));
    } else if (v6 && sel == 3 && ip_usable && l4 && (d || s)) {
        if (d) {
            // An IPv6 address is too long for the 64-bit key, so it is hashed apart as two words.
            memcpy(v6d, ctx->ip6_da, 16);
            dk.put16(0, ctx->l4_dport);
        }
        if (s) {
            memcpy(v6s, ctx->ip6_sa, 16);
            sk.put16(0, ctx->l4_sport);
        }
        qk_packet_use_headers(ctx, mask_of(dir, 0x500, 0x880, 0xD80));
    } else if (v6 && (sel == 2 || sel == 3) && l4 && (d || s)) {
        if (d)
            dk.put16(6, ctx->l4_dport);
        if (s)
            sk.put16(6, ctx->l4_sport);
        qk_packet_use_headers(ctx, mask_of(dir, 0x400, 0x800, 0xC00));
    } else if (v6 && sel >= 1 && ip_usable && (d || s)) {
        if (d)
            memcpy(v6d, ctx->ip6_da, 16);
        if (s)
            memcpy(v6s, ctx->ip6_sa, 16);
        if (bd_inc)
            (d ? dk : sk).put16(2, ctx->vlan);
        qk_packet_use_headers(ctx, mask_of(dir, 0x100, 0x80, 0x180));
    } else if (d || s) {
        if (d)
            dk.mac(ctx->da);
        if (s)
            sk.mac(ctx->sa);
    } else {
        // With neither side chosen and both include flags off, the keys stay zero and h ends as 0.
        if (bd_inc)
            sk.put16(6, ctx->vlan);
        if (ltl_inc)
            sk.put32(4, ctx->src_ltl);
    }

    uint64_t skv = sk.value(), dkv = dk.value();
    uint32_t h = 0;
    if (skv) {
        h = qk_compute_hash_value(&skv);
        QK_PC_LOG(0x10, "srchash %x", h);
    }
    if (dkv) {
        uint32_t dh = qk_compute_hash_value(&dkv);
        QK_PC_LOG(0x10, "dsthash %x", dh);
        // XOR ignores order: side hashes 0x5A and 0x0F give 0x55 either way round, and equal keys
        // cancel to 0.
        h ^= dh;
    }
    uint64_t s0 = words_of(v6s), s1 = words_of(v6s + 8), d0 = words_of(v6d), d1 = words_of(v6d + 8);
    uint32_t v6h = 0;
    if (s0 || s1) {
        uint32_t sh = qk_compute_hash_value(&s0) ^ qk_compute_hash_value(&s1);
        QK_PC_LOG(0x10, "v6_sa_hash %x", sh);
        v6h ^= sh;
    }
    if (d0 || d1) {
        uint32_t dh = qk_compute_hash_value(&d0) ^ qk_compute_hash_value(&d1);
        QK_PC_LOG(0x10, "v6_da_hash %x", dh);
        v6h ^= dh;
    }
    if (s0 || s1 || d0 || d1) {
        QK_PC_LOG(0x10, "v6_hash %x", v6h);
        h ^= v6h;
    }
    QK_PC_LOG(0x10, "finalhash %x", h);
    // n from 1 to 8 picks rows 0 to 7; the mask keeps others in bounds, so 0 takes row 7 and 9
    // takes row 0. The low byte of h is the column: 0x1234 reads 0x34.
    return qk_rbh_bem_tbl[(n - 1) & 7][h & 0xFF];
}
