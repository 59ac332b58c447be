// Packet contexts: pool, defaults, copy, packet attach, remap, replication.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "pipeline/packet_replicate.h"
#include "pipeline/qk_packet_attach.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline_doubles.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_slots.h"

namespace {

// Checks the life of a packet context: taken from the pool, initialised, bound to a frame, copied
// or replicated, and given back. The fixture brings the pipeline up for each test and, after
// taking it down, requires that no packet is still alive. Contexts and frames are released
// separately, so a test that binds a frame has to free the frame as well as the context. The
// initialisation tests fill records with a known byte pattern and look at which bytes an
// initialiser changed.
class PipelineContext : public ::testing::Test {
protected:
    void SetUp() override { doubles::pipeline_up(); }
    void TearDown() override
    {
        doubles::pipeline_down();
        EXPECT_EQ(th::live_packets(), 0);
    }
    frames::addr a = frames::macs(1, 2);
};

TEST_F(PipelineContext, FullDefaults)
{
    qk_packet_context *c = qk_alloc_packet_context();
    ASSERT_NE(c, nullptr);
    // The default mask has bits 3, 12, 23, 25, 26 and 40 set; the list mask below has only 3 and
    // 40 of these.
    EXPECT_EQ(c->stage_mask, 0x10006801008ull);
    EXPECT_EQ(c->list_stage_mask, 0x10000000008ull);
    EXPECT_EQ(c->ip_proto, 255);
    EXPECT_EQ(c->parsed_mask, 0u);
    EXPECT_EQ(c->modified, 0);
    // The second allocator has to leave the same stage mask and protocol as the first. 255 stands
    // in ip_proto until a header is parsed, since 0 is itself a valid protocol number.
    qk_packet_context *p = qk_alloc_packet();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->stage_mask, 0x10006801008ull);
    EXPECT_EQ(p->ip_proto, 255);
    EXPECT_EQ(p->dest_ltl, 0u);
    qk_free_packet(c);
    qk_free_packet(p);
}

// A field of the record by name, offset and size.
struct CtxField {
    const char *name;
    size_t off, size;
};
// Takes the name, offset and size from the member itself, so an entry follows the record when its
// layout changes. A new member is not covered until it is added to one of the lists.
#define CTX_FIELD(f) CtxField{#f, offsetof(qk_packet_context, f), sizeof(qk_packet_context::f)}

// What the reset clears (ip_proto, set to 255, apart).
const CtxField reset_cleared[] = {
    CTX_FIELD(chain_next),       CTX_FIELD(print_reason),   CTX_FIELD(print),          CTX_FIELD(skip_cbl),
    CTX_FIELD(flood_list),       CTX_FIELD(leaf_marks),     CTX_FIELD(feature_flags),  CTX_FIELD(feature_flags2),
    CTX_FIELD(bypass_dfw),       CTX_FIELD(lisp),           CTX_FIELD(tag_needed),     CTX_FIELD(seg),
    CTX_FIELD(seg_word),         CTX_FIELD(seg_word2),      CTX_FIELD(encap_id),       CTX_FIELD(port_word2),
    CTX_FIELD(acl_count),        CTX_FIELD(feature_present), CTX_FIELD(port_mark),     CTX_FIELD(list_bytes),
    CTX_FIELD(tcp_offset_flags), CTX_FIELD(l3_offset),      CTX_FIELD(l4_offset),      CTX_FIELD(ip_frag),
    CTX_FIELD(ip_frag_word),     CTX_FIELD(ip_tos),         CTX_FIELD(list_count),     CTX_FIELD(l4_sport),
    CTX_FIELD(l4_dport),         CTX_FIELD(bcast_storm_drop), CTX_FIELD(mcast_storm_drop), CTX_FIELD(storm_word),
    CTX_FIELD(vlan_word),        CTX_FIELD(group_byte),
};
// What the rest of the full defaults clears (the stage masks, set to their
// defaults, apart).
const CtxField defaults_cleared[] = {
    CTX_FIELD(flags),          CTX_FIELD(mid_stage_mask), CTX_FIELD(dest_ltl),         CTX_FIELD(orig_src_ltl),
    CTX_FIELD(act_src_ltl),    CTX_FIELD(no_learn),       CTX_FIELD(is_inband),        CTX_FIELD(dest_svlan),
    CTX_FIELD(match_mask),     CTX_FIELD(parsed_mask),    CTX_FIELD(vxlan_pass),       CTX_FIELD(hdr_len),
    CTX_FIELD(mcast),          CTX_FIELD(modified),       CTX_FIELD(rx_type),          CTX_FIELD(l2_valid),
    CTX_FIELD(l3_type),        CTX_FIELD(l4_type),        CTX_FIELD(inner_valid),      CTX_FIELD(dhcp_pkt_valid),
    CTX_FIELD(dhcp_result),    CTX_FIELD(arp_result),     CTX_FIELD(relay_flags),      CTX_FIELD(relay_next_hop_mac),
    CTX_FIELD(dhcp_word),      CTX_FIELD(arp_word),       CTX_FIELD(ethertype),        CTX_FIELD(active_list),
    CTX_FIELD(completion_list), CTX_FIELD(list_word),     CTX_FIELD(list_word2),       CTX_FIELD(qos_marks),
    CTX_FIELD(service_flags),  CTX_FIELD(vns),            CTX_FIELD(port_word),        CTX_FIELD(timestamp),
    CTX_FIELD(ctx_kind2),      CTX_FIELD(ctx_kind),       CTX_FIELD(acl_block),        CTX_FIELD(match_word),
    CTX_FIELD(ztg_stats_pending), CTX_FIELD(ztg_log_flags),
};
// Some of what neither names: kept as it was.
const CtxField kept[] = {
    CTX_FIELD(next),       CTX_FIELD(src_ltl),    CTX_FIELD(svlan),       CTX_FIELD(last_dest_ltl),
    CTX_FIELD(len),        CTX_FIELD(cos),        CTX_FIELD(flood),       CTX_FIELD(bd),
    CTX_FIELD(mapped_len), CTX_FIELD(encap_type), CTX_FIELD(ip_sa),       CTX_FIELD(ip_newtos),
    CTX_FIELD(icmp_type),  CTX_FIELD(dhcp_op),    CTX_FIELD(platform_pkt), CTX_FIELD(checked_len),
    CTX_FIELD(pkt_list),   CTX_FIELD(qos_values), CTX_FIELD(feature_block), CTX_FIELD(service_present),
    CTX_FIELD(vlan),       CTX_FIELD(outer_da),   CTX_FIELD(da),          CTX_FIELD(sa),
    CTX_FIELD(saved_list_mask), CTX_FIELD(policy_sgt), CTX_FIELD(ztg_rule_index), CTX_FIELD(l3),
};
#undef CTX_FIELD

// Compares byte by byte, so one helper serves fields of any type. It stops at the first wrong byte
// to give one failure per field, and the failure does not end the test, so the remaining fields
// are still checked.
void expect_bytes(const qk_packet_context *c, const CtxField &f, uint8_t b)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(c) + f.off;
    for (size_t i = 0; i < f.size; i++)
        if (p[i] != b) {
            ADD_FAILURE() << f.name << " byte " << i << " is " << (int)p[i] << ", not " << (int)b;
            return;
        }
}

TEST_F(PipelineContext, ReInitialisationWritesItsFieldsAndKeepsTheOthers)
{
    qk_packet_context *c = qk_alloc_packet_context();
    ASSERT_NE(c, nullptr);
    // A record a frame left: every byte set.
    memset(c, 0xA5, sizeof(*c));
    // The reset is the narrower of the two initialisers: it must not touch the fields that only
    // the full defaults clear, nor the stage masks. The pattern 0xA5 tells a kept byte from a
    // cleared one.
    qk_reset_packet_context(c);
    for (const CtxField &f : reset_cleared)
        expect_bytes(c, f, 0);
    EXPECT_EQ(c->ip_proto, 255);
    for (const CtxField &f : defaults_cleared)
        expect_bytes(c, f, 0xA5);
    for (const CtxField &f : kept)
        expect_bytes(c, f, 0xA5);
    EXPECT_EQ(c->stage_mask, 0xA5A5A5A5A5A5A5A5ull);

    // The record is filled again because the reset has already zeroed part of it; otherwise the
    // checks below could not show that the defaults clear those fields themselves.
    memset(c, 0xA5, sizeof(*c));
    qk_packet_context_defaults(c);
    for (const CtxField &f : reset_cleared)
        expect_bytes(c, f, 0);
    for (const CtxField &f : defaults_cleared)
        expect_bytes(c, f, 0);
    for (const CtxField &f : kept)
        expect_bytes(c, f, 0xA5);
    EXPECT_EQ(c->ip_proto, 255);
    EXPECT_EQ(c->stage_mask, 0x10006801008ull);
    EXPECT_EQ(c->list_stage_mask, 0x10000000008ull);
    qk_free_packet(c);
}

// A context whose frame joined another one, re-used for a new group: its
// decision and decode are cleared, the rest stays for the set-up.
TEST_F(PipelineContext, MatchedReInitialisationClearsTheDecisionOnly)
{
#define CTX_FIELD(f) CtxField{#f, offsetof(qk_packet_context, f), sizeof(qk_packet_context::f)}
    // The layer 3 and 4 decode goes together with parsed_mask and the offsets, so the next frame
    // is not read through the header positions of the previous one.
    const CtxField cleared[] = {
        CTX_FIELD(chain_next), CTX_FIELD(print_reason), CTX_FIELD(match_mask),  CTX_FIELD(parsed_mask),
        CTX_FIELD(encap_id),   CTX_FIELD(l3_type),      CTX_FIELD(l4_type),     CTX_FIELD(l3_offset),
        CTX_FIELD(l4_offset),  CTX_FIELD(inner_valid),  CTX_FIELD(flags),       CTX_FIELD(active_list),
        CTX_FIELD(completion_list), CTX_FIELD(timestamp),
    };
    // The destination, the stage masks and l2_valid are among the fields left alone, so a caller
    // that re-uses the context has to set them for the new group.
    const CtxField left[] = {
        CTX_FIELD(stage_mask), CTX_FIELD(dest_ltl), CTX_FIELD(src_ltl), CTX_FIELD(vlan),     CTX_FIELD(bd),
        CTX_FIELD(da),         CTX_FIELD(sa),       CTX_FIELD(seg),     CTX_FIELD(modified), CTX_FIELD(pkt_list),
        CTX_FIELD(list_stage_mask), CTX_FIELD(rx_type), CTX_FIELD(l2_valid),
    };
#undef CTX_FIELD
    qk_packet_context *c = qk_alloc_packet_context();
    ASSERT_NE(c, nullptr);
    // The fill below overwrites the list handle, so it is saved here and put back before the
    // context returns to the pool. The defaults would not restore it, as pkt_list is one of the
    // fields they keep.
    qk_platform_pktlist_t own = c->pkt_list;
    memset(c, 0xA5, sizeof(*c));
    qk_init_matched_packet_context(c);
    for (const CtxField &f : cleared)
        expect_bytes(c, f, 0);
    EXPECT_EQ(c->ip_proto, 255);
    for (const CtxField &f : left)
        expect_bytes(c, f, 0xA5);
    qk_packet_context_defaults(c);
    c->pkt_list = own;
    qk_free_packet(c);
}

TEST_F(PipelineContext, PoolExhaustionCountsOutOfContexts)
{
    uint32_t cpus = qk_platform_cpus();
    // The pool grows with the number of CPUs and is sized for one when the platform reports none.
    // The loop takes all of it from a single thread, so no share may be held back for other CPUs.
    uint32_t max = QK_PACKET_POOL_PER_CPU * (cpus ? cpus : 1);
    std::vector<qk_packet_context *> all;
    for (uint32_t i = 0; i < max; i++) {
        qk_packet_context *c = qk_alloc_packet_context();
        ASSERT_NE(c, nullptr) << i;
        all.push_back(c);
    }
    EXPECT_EQ(qk_sched_stats_get(QK_SS_OUT_OF_CONTEXTS), 0u);
    // Both allocators draw on the same pool, and each failed call counts once, which gives the 2
    // expected below.
    EXPECT_EQ(qk_alloc_packet_context(), nullptr);
    EXPECT_EQ(qk_alloc_packet(), nullptr);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_OUT_OF_CONTEXTS), 2u);
    for (auto *c : all)
        qk_free_packet(c);
}

// A record as the partial initialisation or the full defaults leave it when
// every record of the pool held `dirt` in every byte before it went back.
std::vector<uint8_t> taken_image(uint8_t dirt, qk_packet_context *(*take)(void))
{
    // Draining the pool first means every record gets dirtied, so it does not matter which one the
    // next allocation hands out.
    std::vector<qk_packet_context *> all;
    while (qk_packet_context *c = qk_alloc_packet_context())
        all.push_back(c);
    for (qk_packet_context *c : all) {
        memset(static_cast<void *>(c), dirt, sizeof *c);
        qk_free_packet(c);
    }
    qk_packet_context *c = take();
    // An empty image makes the caller's size check fail instead of reading through a null pointer.
    if (!c)
        return {};
    const uint8_t *b = reinterpret_cast<const uint8_t *>(c);
    // The bytes are copied out before the record is freed, because after that it belongs to the
    // pool again.
    std::vector<uint8_t> image(b, b + sizeof *c);
    qk_free_packet(c);
    return image;
}

// A record from the pool carries nothing of its last user into the fields
// that neither initialisation names: the whole record is cleared first.
TEST_F(PipelineContext, ARecordFromThePoolHoldsNothingItsLastUserLeft)
{
    for (auto take : {&qk_alloc_packet, &qk_alloc_packet_context}) {
        // 0xA5 and 0x5A differ in every bit, so a byte left over from the last user cannot look
        // the same in both images, while a byte set to a fixed value does.
        std::vector<uint8_t> a = taken_image(0xA5, take), b = taken_image(0x5A, take);
        ASSERT_EQ(a.size(), sizeof(qk_packet_context));
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); i++)
            if (a[i] != b[i]) {
                ADD_FAILURE() << "byte " << i << " of the record is " << (int)a[i] << " or " << (int)b[i]
                              << " by what the pool held";
                break;
            }
    }
}

TEST_F(PipelineContext, CopyLeavesHeaderPointersUntilAttached)
{
    qk_packet_context *s = qk_alloc_packet_context();
    // The source is parsed up to layer 4 first, so that it has header pointers and decoded ports
    // which the copy could take over.
    qk_packet_setup_context(s, th::packet(frames::udp4(a, 1, 2, 3, 4)), 50);
    qk_packet_parse_header(s, QK_HF_L4);
    s->dest_ltl = 77;
    s->match_mask = 0x20;
    s->modified = 1;
    s->timestamp = 99;
    ASSERT_EQ(s->l3_type, QK_L3_IPV4);

    qk_packet_context *d = qk_alloc_and_copy_packet_context(s);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->l3_type, QK_L3_IPV4);
    // The source's pointers lead into the source's own frame, so the copy gets none. The decoded
    // types, ports and decision are plain values and do carry over, but the modified mark and the
    // timestamp start again at zero.
    EXPECT_EQ(d->nh.raw, nullptr);
    EXPECT_EQ(d->h.raw, nullptr);
    EXPECT_EQ(d->dest_ltl, 77u);
    EXPECT_EQ(d->match_mask, 0x20u);
    EXPECT_EQ(d->l4_dport, 4);
    EXPECT_EQ(d->modified, 0);
    EXPECT_EQ(d->timestamp, 0u);

    qk_platform_pkt_t p = th::packet(frames::udp4(a, 1, 2, 3, 4));
    // Attaching a frame rebuilds the pointers for that frame: the network header at 14, after the
    // Ethernet header, and the transport header at 14 + 20 = 34.
    qk_packet_set_platform_pkt(d, p);
    EXPECT_EQ(d->nh.raw, qk_platform_packet_mac_header(p) + 14);
    EXPECT_EQ(d->h.raw, qk_platform_packet_mac_header(p) + 34);

    qk_platform_free_packet(s->platform_pkt);
    qk_platform_free_packet(d->platform_pkt);
    qk_free_packet(s);
    qk_free_packet(d);
}

TEST_F(PipelineContext, AttachShortMappingDropsTransportPointer)
{
    qk_packet_context *c = qk_alloc_packet_context();
    qk_packet_setup_context(c, th::packet(frames::tcp4(a, 1, 2, 3, 4, 0x10)), 50);
    qk_packet_parse_header(c, QK_HF_L4);
    // 14 bytes of Ethernet, 20 of IPv4 and 20 of TCP.
    ASSERT_EQ(c->hdr_len, 54);
    // Attaching another packet does not free the one it replaces, so the old handle is kept for
    // release at the end.
    qk_platform_pkt_t old = c->platform_pkt;
    // Only 40 bytes are mapped. The IPv4 header ends at 34 and fits, but the TCP header needs 54,
    // so its pointer has to go and the layer 3 type falls back to none.
    qk_platform_pkt_t shorter = th::packet(frames::tcp4(a, 1, 2, 3, 4, 0x10), 40);
    qk_packet_set_platform_pkt(c, shorter);
    EXPECT_EQ(c->h.raw, nullptr);
    EXPECT_EQ(c->l3_type, QK_L3_NONE);
    EXPECT_NE(c->nh.raw, nullptr);  // 40 mapped bytes still cover the network header
    qk_platform_free_packet(old);
    qk_platform_free_packet(shorter);
    qk_free_packet(c);
}

TEST_F(PipelineContext, MapLenKeepsTheWholeFrame)
{
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4, 1500);
    // The payload after the 14 + 20 + 8 header bytes gets a running pattern, so a remap that cuts,
    // shifts or blanks data shows up in the comparison.
    for (size_t i = 42; i < f.size(); i++)
        f[i] = (uint8_t)i;
    qk_packet_context *c = qk_alloc_packet_context();
    qk_packet_setup_context(c, th::packet(f, 30), 50);
    // Asking for 66 bytes when 30 are mapped forces a remap. The context may then hold a different
    // packet, so pointers taken from the old one must not be used afterwards.
    qk_packet_map_len(c, 66);
    EXPECT_GE(c->mapped_len, 66);
    EXPECT_EQ(c->len, 1500u);
    EXPECT_EQ(th::bytes(c->platform_pkt), f);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_REMAPPED), 1u);

    // A failing clone keeps the old packet and its mapping.
    qk_packet_context *d = qk_alloc_packet_context();
    qk_platform_pkt_t p = th::packet(f, 30);
    qk_packet_setup_context(d, p, 50);
    th::fail_next_clones(1);
    // The request fails without changing the context, so code that needs 66 bytes has to check
    // mapped_len before it reads that far.
    qk_packet_map_len(d, 66);
    EXPECT_EQ(d->platform_pkt, p);
    EXPECT_EQ(d->mapped_len, 30);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_REMAP_CLONE_FAIL), 1u);

    qk_platform_free_packet(c->platform_pkt);
    qk_platform_free_packet(d->platform_pkt);
    qk_free_packet(c);
    qk_free_packet(d);
}

TEST_F(PipelineContext, ReplicaFlagsAndDecision)
{
    qk_packet_context *s = qk_alloc_packet_context();
    qk_packet_setup_context(s, th::packet(frames::udp4(a, 1, 2, 3, 4)), 50);
    // One flag that replicas inherit and one, 0x100, that they must drop; the replica mark is
    // added by the call itself.
    s->flags = QK_PKT_FLAG_SUBGRP_CHECK | 0x100;
    s->print = 2;
    s->print_reason = 4;
    s->modified = 1;
    s->dest_ltl = 60;
    s->vlan = 100;
    s->bd = 7;
    s->encap_id = 0x01000064;
    memcpy(s->da, a.da, 6);
    // Both depths have to give a packet handle of its own with the same bytes, and the same
    // decision fields.
    for (uint32_t deep : {0u, 1u}) {
        qk_packet_context *r = qk_replicate_packet(s, deep);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->flags & QK_PKT_FLAG_REPLICA, QK_PKT_FLAG_REPLICA);
        EXPECT_EQ(r->flags & QK_PKT_FLAG_SUBGRP_CHECK, QK_PKT_FLAG_SUBGRP_CHECK);
        EXPECT_EQ(r->flags & 0x100, 0);
        EXPECT_EQ(r->print, 0);
        EXPECT_EQ(r->print_reason, 0);
        EXPECT_EQ(r->modified, 0);
        EXPECT_EQ(r->dest_ltl, 60u);
        EXPECT_EQ(r->vlan, 100);
        EXPECT_EQ(r->bd, 7);
        EXPECT_EQ(r->encap_id, 0x01000064u);
        EXPECT_NE(r->platform_pkt, s->platform_pkt);
        EXPECT_EQ(th::bytes(r->platform_pkt), th::bytes(s->platform_pkt));
        qk_platform_free_packet(r->platform_pkt);
        qk_free_packet(r);
    }
    // A copy that fails its check is released with its context.
    qk_packet_context *bad = qk_alloc_packet_context();
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4);
    // A header length of 4 words is 16 bytes, below the 20 that IPv4 requires, so the replica's
    // header check refuses it.
    f[14] = 0x44;  // IHL 4
    qk_packet_setup_context(bad, th::packet(f), 50);
    EXPECT_EQ(qk_replicate_packet(bad, 0), nullptr);
    // The other two ways to get no replica are a failed clone and a null source. In each case the
    // source frame stays with the caller, who frees it below.
    th::fail_next_clones(1);
    EXPECT_EQ(qk_replicate_packet(s, 0), nullptr);
    EXPECT_EQ(qk_replicate_packet(nullptr, 0), nullptr);

    qk_platform_free_packet(bad->platform_pkt);
    qk_platform_free_packet(s->platform_pkt);
    qk_free_packet(bad);
    qk_free_packet(s);
}

// Only the platform is brought up here, not the pipeline, which is why the test does without the
// fixture. Leaving without a pool has to return -1 and log the failed condition rather than crash.
TEST(PipelineContextPool, ExitWithoutPoolAsserts)
{
    th::platform_up();
    EXPECT_EQ(qk_packet_exit(), -1);
    EXPECT_TRUE(th::log_contains("qk_packet_pool != NULL"));
    th::platform_down();
}

}  // namespace
