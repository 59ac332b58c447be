// Basic parse, injected-BD decode, VLAN tag operations, NIC mode and packet
// print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline/packet_parse.h"
#include "pipeline/packet_parse_host.h"
#include "pipeline/packet_print.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet_attach.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/vlan_tag.h"
#include "pipeline_doubles.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt_inline.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_nic_link.h"
#include "portev/qk_port_events.h"
#include "qk_addr.h"
#include "qk_cbuf.h"
#include "qk_heap.h"

// Platform services the parser uses that the platform layer does not carry
// yet: recorded here.
namespace {
// One call made to the NIC stubs below, with its mode or VLAN as arg. NicMode checks the entries
// by position, so the stubs have to append in the order they are called.
struct nic_call {
    std::string op;
    uint32_t arg;
};
std::vector<nic_call> g_nic;
// What the mode stub returns. NicMode sets it to 5 to have a switch refused and must set it to 0
// before it expects success.
int g_nic_mode_status;
}  // namespace

uint32_t qk_platform_nic_vlan_group_size(void)
{
    return 64;
}
// The call is recorded whether or not it is about to be refused, so a failed switch still appears
// in g_nic.
int qk_platform_set_nic_mode(void *, uint32_t mode, void *)
{
    g_nic.push_back({"mode", mode});
    return g_nic_mode_status;
}
int qk_platform_remove_vlan_from_nic(void *, uint16_t vlan, void *)
{
    g_nic.push_back({"remove", vlan});
    return 0;
}
int qk_platform_add_vlan_to_nic(void *, uint16_t vlan, void *)
{
    g_nic.push_back({"add", vlan});
    return 0;
}
// The NIC link of the uplink table's calls: no device answers.
int qk_platform_get_port_device_type(void *, char *, uint32_t)
{
    return -1;
}
uint32_t qk_platform_get_link_state(void *, uint32_t)
{
    return 0;
}
uint32_t qk_platform_get_speed(void *)
{
    return 0;
}
uint32_t qk_platform_get_duplex(void *)
{
    return 0;
}
int qk_platform_set_speed(void *, uint32_t)
{
    return -1;
}
int qk_platform_set_duplex(void *, uint32_t)
{
    return -1;
}
void qk_platform_set_autoneg(void *, uint32_t) {}
int qk_platform_set_nic_settings(void *, const qk_nic_settings_t *)
{
    return -1;
}
uint32_t qk_platform_set_mtu(void *, uint32_t)
{
    return 1;
}
int32_t qk_platform_get_nic_link_params(uint32_t, qk_nic_link_params_t *)
{
    return -1;
}
// The admin state of a port without a device (the SPAN port at start).
int qk_platform_set_link_state(void *, uint32_t)
{
    return 0;
}

namespace {

// Feeds hand-built frames to the parser and the functions around it, then checks three things: the
// context that was filled, the packet that is left, and the counters that moved. Port 50, an
// access port until a test changes its mode, is set up before a test. Contexts made by ctx_for
// belong to the fixture, which frees them afterwards.
class PipelineParse : public ::testing::Test {
protected:
    void SetUp() override
    {
        doubles::pipeline_up();
        port = &doubles::add_port(50, 0, 1);
    }
    // A parse that refuses a frame may leave the context without a packet, so the pointer is
    // tested first. The live count of 0 then catches a frame that was leaked on some path. A test
    // that takes a packet out of a context has to put it back or free it itself.
    void TearDown() override
    {
        for (auto *c : ctxs) {
            if (c->platform_pkt)
                qk_platform_free_packet(c->platform_pkt);
            qk_free_packet(c);
        }
        doubles::pipeline_down();
        EXPECT_EQ(th::live_packets(), 0);
    }
    // mapped is the number of leading bytes that are contiguous, with 0xFFFFFFFF for the whole
    // frame. tag is a VLAN tag carried in the packet's metadata, not in the frame's bytes.
    qk_packet_context *ctx_for(const std::vector<uint8_t> &f, uint32_t src = 50, uint32_t mapped = 0xFFFFFFFFu,
                               uint16_t tag = 0)
    {
        qk_packet_context *c = qk_alloc_packet_context();
        qk_packet_setup_context(c, th::packet(f, mapped, tag), src);
        ctxs.push_back(c);
        return c;
    }
    // Parses against the fixture's current port. A test that gives a context another source LTL
    // has to point port at the matching port first. A hint of 0xFFFFFFFF means there is none.
    int parse(qk_packet_context *c, uint32_t control = 0, uint32_t hint = 0xFFFFFFFFu)
    {
        return qk_packet_parse_basic(c, port, control, hint);
    }
    std::vector<qk_packet_context *> ctxs;
    qk_sched_port *port;
    frames::addr a = frames::macs(1, 2);
};

TEST_F(PipelineParse, FrameSizeAndMapping)
{
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4, 56);
    EXPECT_EQ(parse(ctx_for(f)), 0);
    // 56 bytes is the shortest frame accepted. One byte less is counted three times over: as too
    // small, as unparseable and as a drop on the port.
    f.resize(55);
    EXPECT_EQ(parse(ctx_for(f)), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_TOO_SMALL), 1u);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_UNPARSEABLE), 1u);
    EXPECT_EQ(doubles::port_drops(50), 1u);

    // Not contiguous for its first 66 bytes: cloned once, the frame intact.
    std::vector<uint8_t> g = frames::udp4(a, 1, 2, 3, 4, 300);
    qk_packet_context *c = ctx_for(g, 50, 20);
    EXPECT_EQ(parse(c), 0);
    EXPECT_GE(c->mapped_len, 66);
    EXPECT_EQ(th::bytes(c->platform_pkt), g);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_REMAPPED), 1u);
    // With the clone refused, the same frame cannot be made contiguous and is dropped.
    // QK_SS_UNPARSEABLE reaches 2 because the 55-byte frame already counted once.
    th::fail_next_clones(1);
    EXPECT_EQ(parse(ctx_for(g, 50, 20)), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_REMAP_CLONE_FAIL), 1u);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_UNPARSEABLE), 2u);
}

TEST_F(PipelineParse, HeaderFieldsAfterParse)
{
    // The tag 0x2001 has priority 1 in its top three bits and VLAN 1 in its low twelve, which is
    // what cos and vlan must show.
    qk_packet_context *c = ctx_for(frames::tcp4(a, 0x0a000001, 0x0a000002, 5, 6, 0x02), 50, 0xFFFFFFFFu, 0x2001);
    ASSERT_EQ(parse(c, 1), 0);
    EXPECT_EQ(memcmp(c->da, a.da, 6), 0);
    EXPECT_EQ(memcmp(c->sa, a.sa, 6), 0);
    EXPECT_EQ(c->vlan, 1);
    EXPECT_EQ(c->cos, 1);
    EXPECT_EQ(c->flags & QK_PKT_FLAG_VLAN_DECAP, QK_PKT_FLAG_VLAN_DECAP);
    EXPECT_EQ(c->ethertype, 0x0800);
    EXPECT_EQ(c->l3_type, QK_L3_IPV4);
    EXPECT_EQ(c->bd_set, 1);
    EXPECT_EQ(c->modified, 1);  // control run
    EXPECT_EQ(th::tag(c->platform_pkt), 0);  // the tag moved into the context
}

TEST_F(PipelineParse, AccessPortVlanRules)
{
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4);
    EXPECT_EQ(parse(ctx_for(f)), 0);                         // untagged
    EXPECT_EQ(parse(ctx_for(f, 50, 0xFFFFFFFFu, 1)), 0);     // tagged with the access VLAN
    EXPECT_EQ(parse(ctx_for(f, 50, 0xFFFFFFFFu, 100)), 1);   // another VLAN
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_ACCESS_VLAN), 1u);
    port->mode = 1;  // a trunk takes any VLAN
    qk_packet_context *t = ctx_for(f, 50, 0xFFFFFFFFu, 100);
    EXPECT_EQ(parse(t), 0);
    EXPECT_EQ(t->vlan, 100);
    // The scheduler's hint stands for the tag.
    qk_packet_context *h = ctx_for(f);
    // The hint is laid out like a tag: 0x6000 is priority 3, joined with VLAN 300. The port is
    // still a trunk here; as an access port it would refuse a foreign VLAN.
    EXPECT_EQ(parse(h, 0, 0x6000 | 300), 0);
    EXPECT_EQ(h->vlan, 300);
    EXPECT_EQ(h->cos, 3);
}

TEST_F(PipelineParse, VlanVxlanMappings)
{
    // The port keeps a pointer to this table until TearDown, after the test body has returned, so
    // the table must not be on the stack. Being static it is cleared by hand.
    static uint32_t map[4096];
    memset(map, 0, sizeof(map));
    map[200] = 7;
    port->vlan_vxlan_map = 1;
    port->vlan_swbd_map = map;
    port->seg_id = 5000;
    port->seg_bd = 33;
    port->seg_mode = 1;
    // A tagged frame follows a chain: VLAN 200 maps to software BD 7, that to BD 44, and BD 44 to
    // segment 6000. An untagged frame takes the port's own BD 33 and segment 5000. A break at
    // either of the first two links refuses the frame, as VLANs 201 and 202 show.
    doubles::map_swbd(7, 44);
    doubles::set_bd_segment(44, 6000);
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4);

    qk_packet_context *u = ctx_for(f);
    ASSERT_EQ(parse(u), 0);
    EXPECT_EQ(u->bd, 33);
    EXPECT_EQ(u->seg, 5000u);
    EXPECT_EQ(u->vlan, 0);

    qk_packet_context *m = ctx_for(f, 50, 0xFFFFFFFFu, 200);
    ASSERT_EQ(parse(m), 0);
    EXPECT_EQ(m->bd, 44);
    EXPECT_EQ(m->seg, 6000u);
    EXPECT_EQ(m->vlan, 0);

    EXPECT_EQ(parse(ctx_for(f, 50, 0xFFFFFFFFu, 201)), 1);  // no mapping for VLAN 201
    map[202] = 8;                                            // a software BD without a valid BD
    EXPECT_EQ(parse(ctx_for(f, 50, 0xFFFFFFFFu, 202)), 1);
}

int jmd_tagged(qk_packet_context *, qk_port_entry_t *)
{
    return 1;
}
uint16_t g_sgt;
// Stands in for the decapsulation hook: it marks the context and reports g_sgt as the tag value,
// without touching the frame. A test chooses the outcome by setting g_sgt before it parses.
int ztg_decap(qk_packet_context *c)
{
    c->ztg_tagged = 1;
    c->incoming_sgt = g_sgt;
    return 1;
}

TEST_F(PipelineParse, SecurityGroupTags)
{
    qk_pipeline_ops.is_packet_jmd_tagged = jmd_tagged;
    qk_pipeline_ops.ztg_decap = ztg_decap;
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4);
    std::vector<uint8_t> t = f;
    // The type 0x8909 is what leads the parse to the hook. The plain frame at the end is not
    // decapsulated even though jmd_tagged answers yes for it as well.
    frames::put16(t, 12, 0x8909);
    g_sgt = 12;
    qk_packet_context *c = ctx_for(t);
    parse(c);
    EXPECT_EQ(c->ztg_tagged, 0);  // the port is not ZTG-enabled: the tag value is lost
    EXPECT_EQ(c->incoming_sgt, 0);
    port->ztg_enabled = 1;
    qk_packet_context *d = ctx_for(t);
    parse(d);
    EXPECT_EQ(d->ztg_tagged, 1);
    EXPECT_EQ(d->incoming_sgt, 12);
    // The hook returns the same as before, but a tag value of 0xFFFF makes the parse refuse the
    // frame and count a decapsulation failure.
    g_sgt = 0xFFFF;
    EXPECT_EQ(parse(ctx_for(t)), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_ZTG_DECAP_FAIL), 1u);
    qk_packet_context *n = ctx_for(f);  // no tag type: not decapsulated
    EXPECT_EQ(parse(n), 0);
    EXPECT_EQ(n->ztg_tagged, 0);
}

// A frame injected into bridge domain 0x1234 on VLAN 3972: a 50-byte header
// (Ethernet header, the BD number, padding) in front of the inner frame.
std::vector<uint8_t> injected(const std::vector<uint8_t> &inner)
{
    std::vector<uint8_t> f = frames::eth(frames::macs(9, 9), 0x8100);
    // Growing the vector fills the new bytes with zero, so the padding after the BD number is
    // defined. The inner frame then starts at offset 50.
    f.resize(50);
    f[14] = 0x12;
    f[15] = 0x34;
    f.insert(f.end(), inner.begin(), inner.end());
    return f;
}

TEST_F(PipelineParse, InjectedBridgeDomainFrames)
{
    std::vector<uint8_t> inner = frames::udp4(frames::macs(3, 4), 1, 2, 3, 4, 100);
    port->mode = 1;
    for (uint32_t src : {6u, 16u, 50u}) {
        // The parse is given the port separately from the context, so port has to follow the
        // source LTL. Port 50 exists already from SetUp.
        if (src != 50)
            port = &doubles::add_port(src, 1, 1);
        qk_packet_context *c = ctx_for(injected(inner), src, 0xFFFFFFFFu, 3972);
        ASSERT_EQ(parse(c), 0) << src;
        EXPECT_EQ(c->bd, 0x1234) << src;
        EXPECT_EQ(c->len, inner.size());
        EXPECT_EQ(th::bytes(c->platform_pkt), inner);
        EXPECT_EQ(c->da[5], 3);
        EXPECT_EQ(c->ethertype, 0x0800);
    }
    port = &doubles::add_port(20, 1, 1);  // an uplink
    EXPECT_EQ(parse(ctx_for(injected(inner), 20, 0xFFFFFFFFu, 3972)), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_BD_INJECT_NON_VIRT), 1u);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_BD_INJECT_DROPS), 1u);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_UNPARSEABLE), 0u);  // counted on the port only
    EXPECT_EQ(doubles::port_drops(20), 1u);
    // Too small once the header is gone.
    port = &doubles::add_port(50, 1, 1);
    std::vector<uint8_t> small = frames::udp4(a, 1, 2, 3, 4, 60);
    // With the 50-byte header in front the frame has 90 bytes and passes the first size check.
    // Just the 40 bytes left after the header is removed fall below the minimum, so it counts as
    // an injection drop.
    small.resize(40);
    EXPECT_EQ(parse(ctx_for(injected(small), 50, 0xFFFFFFFFu, 3972)), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_BD_INJECT_DROPS), 2u);
}

// A parsed context with its frame pointers as offsets into the frame and the
// record's own addresses cleared, so that two contexts compare bytewise.
std::vector<uint8_t> parsed_record(const qk_packet_context *c)
{
    qk_packet_context r;
    // Copying the raw bytes takes the padding along too, so the comparison covers the context
    // exactly as it lies in memory.
    memcpy(&r, c, sizeof(r));
    uint8_t *mac = qk_platform_packet_mac_header(c->platform_pkt);
    // The added 1 keeps a pointer to the first byte of the frame, offset 0, distinct from a null
    // pointer, which becomes 0.
    r.nh.raw = reinterpret_cast<uint8_t *>(c->nh.raw && mac ? c->nh.raw - mac + 1 : 0);
    r.h.raw = reinterpret_cast<uint8_t *>(c->h.raw && mac ? c->h.raw - mac + 1 : 0);
    r.platform_pkt = nullptr;
    r.pkt_list = nullptr;
    std::vector<uint8_t> out(sizeof(r));
    memcpy(out.data(), &r, sizeof(r));
    return out;
}

// Takes a snapshot of the counters from 0 to QK_SS_DROP_REASON. Callers take one before, between
// and after two parses and compare the increments, since the totals keep growing from row to row.
std::vector<uint64_t> sched_counts()
{
    std::vector<uint64_t> v;
    for (uint32_t i = 0; i <= QK_SS_DROP_REASON; i++)
        v.push_back(qk_sched_stats_get(i));
    return v;
}

// Decoded fields as a re-used context may hold them from an earlier frame.
void dirty(qk_packet_context *c)
{
    memset(c->da, 0xa5, 6);
    memset(c->sa, 0xa5, 6);
    c->cos = c->cos_type = c->rx_type = c->l3_type = c->l4_type = c->mcast = c->encap_type = 0xa5;
    c->ztg_tagged = c->ztg_inner_tag = c->ip_frag = c->ip_tos = c->ip_newtos = c->ip_proto = c->modified = 0xa5;
    c->bd_set = c->hdr_len = c->ethertype = c->incoming_sgt = c->ip_frag_word = c->ip_hdr_len = c->ip_total_len = 0xa5a5;
    c->vlan = 0xa5;
    c->oui = c->ip_sa = c->ip_da = 0xa5a5a5a5u;
    c->quick_key[0] = c->quick_key[1] = 0xa5a5a5a5a5a5a5a5ull;
}

// The list scheduler's parse (inline packet calls) leaves the same result,
// context, frame, tag and counts as the exported one.
TEST_F(PipelineParse, SchedulerParseMatchesTheExportedOne)
{
    qk_pipeline_ops.is_packet_jmd_tagged = jmd_tagged;
    qk_pipeline_ops.ztg_decap = ztg_decap;
    g_sgt = 12;
    std::vector<uint8_t> udp = frames::udp4(a, 0x0a000001, 0x0a000002, 3, 4);
    std::vector<uint8_t> bcast = udp;
    memset(bcast.data(), 0xff, 6);
    std::vector<uint8_t> ztg = udp;
    frames::put16(ztg, 12, 0x8909);
    // Here the type field holds a length, 60. The bytes aa, aa, 3 at 14 to 16 announce SNAP, three
    // bytes of OUI follow, and the real type sits at offset 20.
    std::vector<uint8_t> snap = frames::eth(frames::addr{{0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc}, {0, 1, 2, 3, 4, 5}}, 60);
    snap.resize(80);
    snap[14] = snap[15] = 0xaa;
    snap[16] = 3;
    frames::put16(snap, 20, 0x0800);
    std::vector<uint8_t> arp = frames::eth(a, 0x0806);
    arp.resize(64);
    frames::put16(arp, 14, 1);
    frames::put16(arp, 16, 0x0800);
    arp[18] = 6;
    arp[19] = 4;
    std::vector<uint8_t> ip6 = frames::eth(a, 0x86dd);
    ip6.resize(90);
    ip6[14] = 0x60;
    ip6[20] = 17;
    // Four copies, each with one IPv4 field spoiled: a header length of 4 words, 16 bytes, where
    // 20 is the minimum; version 6; a total length of 1400, longer than the frame; and fragment
    // offset 0x1fff, which is 65528 bytes, so the payload would end past 64 KB.
    std::vector<uint8_t> ihl = udp, version = udp, total = udp, frag = udp;
    ihl[14] = 0x44;
    version[14] = 0x65;
    frames::put16(total, 16, 1400);
    frames::put16(frag, 20, 0x1fff);
    std::vector<uint8_t> small = udp;
    small.resize(55);
    std::vector<uint8_t> short_bad = frames::udp4(a, 0x0a000001, 0x0a000002, 3, 4, 64);
    // At exactly 56 bytes this frame passes the size check and reaches the version check, unlike
    // the 55-byte one.
    short_bad.resize(56);
    short_bad[14] = 0x65;
    // 0xFFFFFFFF means fully contiguous under mapped and no hint under hint. As tags, 0x2064 is
    // priority 1 with VLAN 100, and 0x6000 is priority 3 with VLAN 0.
    struct row {
        const char *name;
        std::vector<uint8_t> frame;
        uint32_t mapped;
        uint16_t tag;
        uint8_t mode;
        uint32_t hint;
    } rows[] = {
        {"udp", udp, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"tagged on a trunk", udp, 0xFFFFFFFFu, 0x2064, 1, 0xFFFFFFFFu},
        {"priority only", udp, 0xFFFFFFFFu, 0x6000, 0, 0xFFFFFFFFu},
        {"other vlan on access", udp, 0xFFFFFFFFu, 100, 0, 0xFFFFFFFFu},
        {"hint", udp, 0xFFFFFFFFu, 0, 1, 0x6000 | 300},
        {"broadcast", bcast, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"security-group tag", ztg, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"snap", snap, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"arp", arp, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"ipv6", ip6, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"ihl 4", ihl, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"version 6", version, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"total length past the frame", total, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"payload past 64k", frag, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"too small", small, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"56 bytes, version 6", short_bad, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        {"mapped 20 bytes", udp, 20, 0, 0, 0xFFFFFFFFu},
    };
    for (const row &r : rows) {
        port->mode = r.mode;
        // A parse changes both the context and its packet, so the two forms run on separate copies
        // built from the same frame.
        qk_packet_context *e = ctx_for(r.frame, 50, r.mapped, r.tag);
        qk_packet_context *s = ctx_for(r.frame, 50, r.mapped, r.tag);
        dirty(e);
        dirty(s);
        std::vector<uint64_t> before = sched_counts();
        int re = qk_packet_parse_basic(e, port, 1, r.hint);
        std::vector<uint64_t> mid = sched_counts();
        int rs = qk_packet_parse_basic<qk_packet_calls_inl>(s, port, 1, r.hint);
        std::vector<uint64_t> after = sched_counts();
        EXPECT_EQ(re, rs) << r.name;
        EXPECT_EQ(parsed_record(e), parsed_record(s)) << r.name;
        // Both forms have to agree on whether the packet is still in the context; its bytes and
        // tag can be compared just when it is.
        ASSERT_EQ(e->platform_pkt != nullptr, s->platform_pkt != nullptr) << r.name;
        if (e->platform_pkt) {
            EXPECT_EQ(th::bytes(e->platform_pkt), th::bytes(s->platform_pkt)) << r.name;
            EXPECT_EQ(th::tag(e->platform_pkt), th::tag(s->platform_pkt)) << r.name;
        }
        // mid - before is what the exported parse counted and after - mid what the inline one did.
        // Both must move the same counters by the same amounts.
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_EQ(mid[i] - before[i], after[i] - mid[i]) << r.name << " count " << i;
    }
}

// The list scheduler's spare, set up for a new frame with the fields the
// parse writes first left to the parse's fresh form, ends as one set up
// whole and parsed the usual way: from a context that holds an earlier
// frame's decode, for frames of the common decode and of each way off it.
TEST_F(PipelineParse, SpareLeftToTheParseMatchesOneSetUpWhole)
{
    std::vector<uint8_t> earlier = frames::udp4(frames::macs(3, 4), 0x0a000003, 0x0a000004, 5, 6);
    std::vector<uint8_t> udp = frames::udp4(a, 0x0a000001, 0x0a000002, 3, 4);
    std::vector<uint8_t> arp = frames::eth(a, 0x0806);
    arp.resize(64);
    std::vector<uint8_t> ihl = udp, total = udp, small = udp;
    ihl[14] = 0x44;
    frames::put16(total, 16, 1400);
    small.resize(55);
    struct row {
        const char *name;
        std::vector<uint8_t> frame;
        uint32_t mapped;
        uint16_t tag;
        uint32_t hint;
    } rows[] = {
        {"udp", udp, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {"tagged", udp, 0xFFFFFFFFu, 0x2001, 0xFFFFFFFFu},
        {"hint", udp, 0xFFFFFFFFu, 0, 0x6000 | 1},
        {"arp", arp, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {"ihl 4", ihl, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {"total length past the frame", total, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {"too small", small, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {"mapped 20 bytes", udp, 20, 0, 0xFFFFFFFFu},
    };
    // This depends on the port's settings, which stay as they are throughout this test, so it is
    // worked out once before the loop.
    const int32_t common_vlan = qk_parse_port_common_vlan(port);
    for (const row &r : rows) {
        qk_packet_context *w = ctx_for(earlier);
        qk_packet_context *z = ctx_for(earlier);
        // Both contexts really parse an earlier frame and then get further stale state. Whatever
        // the shortened set-up leaves out is thus present as old data that the fresh parse has to
        // overwrite.
        for (qk_packet_context *c : {w, z}) {
            ASSERT_EQ(qk_packet_parse_basic<qk_packet_calls_inl>(c, port, 0, 0xFFFFFFFFu), 0) << r.name;
            c->parsed_mask = 0xFFFFFFFFu;  // and a later header group asked for
            c->l4_type = QK_L4_TCPUDP;     // with its transport decoded
            // The pointer is stale from here until the set-up below replaces it with the new
            // packet, so nothing may use the context's packet in between.
            qk_platform_free_packet(c->platform_pkt);
        }
        std::vector<uint64_t> before = sched_counts();
        qk_packet_setup_matched<qk_packet_calls_inl>(w, th::packet(r.frame, r.mapped, r.tag), 50);
        int rw = qk_packet_parse_basic<qk_packet_calls_inl>(w, port, 1, r.hint);
        std::vector<uint64_t> mid = sched_counts();
        // With true, the set-up skips the fields that the parse writes first. Until
        // qk_packet_parse_basic_fresh has run they still hold the earlier frame's values, so the
        // two calls belong together.
        qk_packet_setup_matched<qk_packet_calls_inl, true>(z, th::packet(r.frame, r.mapped, r.tag), 50);
        int rz = qk_packet_parse_basic_fresh(z, port, 1, r.hint, common_vlan);
        std::vector<uint64_t> after = sched_counts();
        EXPECT_EQ(rw, rz) << r.name;
        EXPECT_EQ(parsed_record(w), parsed_record(z)) << r.name;
        ASSERT_EQ(w->platform_pkt != nullptr, z->platform_pkt != nullptr) << r.name;
        if (w->platform_pkt) {
            EXPECT_EQ(th::bytes(w->platform_pkt), th::bytes(z->platform_pkt)) << r.name;
            EXPECT_EQ(th::tag(w->platform_pkt), th::tag(z->platform_pkt)) << r.name;
        }
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_EQ(mid[i] - before[i], after[i] - mid[i]) << r.name << " count " << i;
    }
}

// A frame parsed as a repeat of the one before it in the same context: the
// record its own parse leaves, for frames that differ only in bytes the
// parse does not read; any other difference (a byte it reads, the time to
// live, the length, the mapping, a tag in the metadata) is refused with the
// context untouched.
TEST_F(PipelineParse, ARepeatedFrameParsesAsItsOwnParseWould)
{
    const std::vector<uint8_t> first = frames::udp4(a, 0x0a000001, 0x0a000002, 3, 4);
    // Offsets count from the start of the frame, and the IPv4 header begins at 14: identification
    // is at 18 and 19, the checksum at 24 and 25. A len of 0 keeps the first frame's length.
    // repeat tells whether the shortcut may be taken.
    struct row {
        const char *name;
        int at;  // the byte changed, -1 none
        bool repeat;
        size_t len;
        uint32_t mapped;
        uint16_t tag;
    } rows[] = {
        {"the same bytes", -1, true, 0, 0xFFFFFFFFu, 0},
        {"identification", 18, true, 0, 0xFFFFFFFFu, 0},
        {"identification, second byte", 19, true, 0, 0xFFFFFFFFu, 0},
        {"checksum", 24, true, 0, 0xFFFFFFFFu, 0},
        {"checksum, second byte", 25, true, 0, 0xFFFFFFFFu, 0},
        {"transport ports", 35, true, 0, 0xFFFFFFFFu, 0},
        {"destination MAC", 0, false, 0, 0xFFFFFFFFu, 0},
        {"source MAC, last byte", 11, false, 0, 0xFFFFFFFFu, 0},
        {"type", 13, false, 0, 0xFFFFFFFFu, 0},
        {"version and length", 14, false, 0, 0xFFFFFFFFu, 0},
        {"type of service", 15, false, 0, 0xFFFFFFFFu, 0},
        {"total length", 17, false, 0, 0xFFFFFFFFu, 0},
        {"flags and fragment", 20, false, 0, 0xFFFFFFFFu, 0},
        {"fragment, second byte", 21, false, 0, 0xFFFFFFFFu, 0},
        {"time to live", 22, false, 0, 0xFFFFFFFFu, 0},
        {"protocol", 23, false, 0, 0xFFFFFFFFu, 0},
        {"source address", 26, false, 0, 0xFFFFFFFFu, 0},
        {"destination address, last byte", 33, false, 0, 0xFFFFFFFFu, 0},
        {"a longer frame", -1, false, 132, 0xFFFFFFFFu, 0},
        {"mapped 60 bytes", -1, false, 0, 60, 0},
        {"a tag in the metadata", -1, false, 0, 0xFFFFFFFFu, 0x2001},
    };
    const int32_t common_vlan = qk_parse_port_common_vlan(port);
    for (const row &r : rows) {
        qk_packet_context *x = ctx_for(first);
        // The repeat form builds on a context left by the common decode, so the test insists that
        // the first parse took that way.
        bool common = false;
        ASSERT_EQ(qk_packet_parse_basic_fresh(x, port, 1, 0xFFFFFFFFu, common_vlan, &common), 0) << r.name;
        ASSERT_TRUE(common) << r.name;
        std::vector<uint8_t> next = first;
        // Flipping one bit is sure to change the byte, whatever it held before.
        if (r.at >= 0)
            next[(size_t)r.at] ^= 0x01;
        if (r.len)
            next.resize(r.len);
        // Ownership depends on the answer. After a refusal the context still holds the earlier
        // packet and the new one is freed here; after a repeat the context holds the new one, so
        // the earlier packet must be freed through this saved pointer.
        qk_platform_pkt_t earlier = x->platform_pkt;
        std::vector<uint8_t> held(sizeof(qk_packet_context));
        memcpy(held.data(), x, held.size());
        qk_platform_pkt_t p = th::packet(next, r.mapped, r.tag);
        bool repeated = qk_packet_parse_basic_repeat(x, p, 50, port);
        EXPECT_EQ(repeated, r.repeat) << r.name;
        if (!repeated) {
            EXPECT_EQ(memcmp(held.data(), x, held.size()), 0) << r.name;
            qk_platform_free_packet(p);
            continue;
        }
        qk_platform_free_packet(earlier);
        EXPECT_EQ(x->platform_pkt, p) << r.name;
        // The reference is a separate context that parses the changed frame from scratch. Equal
        // records show that nothing from the first frame was wrongly kept.
        qk_packet_context *z = ctx_for(next, 50, r.mapped, r.tag);
        ASSERT_EQ(qk_packet_parse_basic_fresh(z, port, 1, 0xFFFFFFFFu, common_vlan), 0) << r.name;
        EXPECT_EQ(parsed_record(x), parsed_record(z)) << r.name;
    }
}

TEST_F(PipelineParse, IdsChecksRefuseOnThePortOnly)
{
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4);
    f[14] = 0x65;  // version 6 in an IPv4 frame
    EXPECT_EQ(parse(ctx_for(f)), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_IP_VERSION), 1u);
    // An IDS refusal shows up in its own counter and in the port's drops, but not among the
    // unparseable frames.
    EXPECT_EQ(qk_sched_stats_get(QK_SS_UNPARSEABLE), 0u);
    EXPECT_EQ(doubles::port_drops(50), 1u);
    uint64_t off = 0;
    // Key 12 switches the IDS checks off, and the very same frame then parses.
    qk_set_sched(12, &off);
    EXPECT_EQ(parse(ctx_for(f)), 0);
}

TEST_F(PipelineParse, VlanDecapAndEncap)
{
    // The frame is 59 bytes long, one below the limit at which modified stays 0; the 60-byte frame
    // below is on the other side. The tag holds priority 2 and VLAN 10.
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4, 59);
    qk_packet_context *s = ctx_for(f, 50, 0xFFFFFFFFu, 0x4000 | 10);
    EXPECT_EQ(qk_vlan_decap(s, 0), 0u);
    EXPECT_EQ(s->vlan, 10);
    EXPECT_EQ(s->cos, 2);
    EXPECT_EQ(s->modified, 1);  // shorter than 60 bytes
    f.resize(60);
    qk_packet_context *l = ctx_for(f, 50, 0xFFFFFFFFu, 10);
    EXPECT_EQ(qk_vlan_decap(l, 0), 0u);
    EXPECT_EQ(l->modified, 0);

    qk_packet_context *u = ctx_for(f);
    u->vlan = 77;
    u->cos = 5;
    // Without a tag in the metadata the call reports nonzero and must leave the VLAN and priority
    // that the context already had, which the encapsulation below then uses.
    EXPECT_NE(qk_vlan_decap(u, 0), 0u);
    EXPECT_EQ(u->vlan, 77);
    EXPECT_EQ(u->cos, 5);
    EXPECT_EQ(u->flags & QK_PKT_FLAG_VLAN_DECAP, 0);

    EXPECT_EQ(qk_vlan_encap(u, 0), 0u);
    // Priority 5 goes into the top three bits: 40960 + 77 = 41037.
    EXPECT_EQ(th::tag(u->platform_pkt), (5 << 13) | 77);
    qk_packet_context none{};
    EXPECT_EQ(qk_vlan_encap(&none, 0), 1u);
}

// Answers for whichever VLAN is asked and says yes to 1 and 100. Those two are therefore the VLANs
// that leaving trunk mode has to remove from the NIC.
uint32_t cbl(uint32_t, uint32_t vlan, uint32_t *found)
{
    *found = 1;
    return vlan == 1 || vlan == 100;
}

TEST_F(PipelineParse, NicMode)
{
    g_nic.clear();
    g_nic_mode_status = 0;
    qk_port_reads.trunk_cbl_state = cbl;
    void *group = nullptr;
    EXPECT_EQ(qk_set_nic_mode(port->entry, 1, &group), 0);
    void *first = group;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qk_set_nic_mode(port->entry, 1, &group), 0);
    EXPECT_EQ(group, first);  // allocated once
    // Drops the records of the two switches to trunk, so that the positions checked below belong
    // to the switch back.
    g_nic.clear();
    EXPECT_EQ(qk_set_nic_mode(port->entry, 0, &group), 0);
    EXPECT_EQ(group, nullptr);
    // The VLANs come off the NIC first and the mode changes last: remove 1, remove 100, then mode
    // 0.
    ASSERT_EQ(g_nic.size(), 3u);
    EXPECT_EQ(g_nic[0].op, "remove");
    EXPECT_EQ(g_nic[0].arg, 1u);
    EXPECT_EQ(g_nic[1].arg, 100u);
    EXPECT_EQ(g_nic[2].op, "mode");
    EXPECT_EQ(g_nic[2].arg, 0u);

    // A refused switch to trunk leaves no group area behind.
    g_nic_mode_status = 5;
    EXPECT_EQ(qk_set_nic_mode(port->entry, 1, &group), 5);
    EXPECT_EQ(group, nullptr);
    EXPECT_TRUE(th::log_contains("VLAN_NIC_MODE_FAIL qk_platform_set_nic_mode FAILED"));
}

// The packet log's records, oldest first.
std::vector<qk_pktlog_record_t> pktlog_records()
{
    std::vector<qk_pktlog_record_t> out;
    // All ones asks for the oldest entry. The ring moves pos on with each call and returns null
    // once there is nothing newer.
    uint64_t pos = ~0ull;
    while (uint8_t *slot = qk_cbuf_get_next_entry_ptr(&qk_pktlog.ring, &pos)) {
        qk_pktlog_record_t r;
        // The slot starts with the ring's own header, and the record lies behind it.
        memcpy(&r, slot + QK_CBUF_SLOT_HEADER_SIZE, sizeof(r));
        out.push_back(r);
    }
    return out;
}

// The log keeps the pointer it is given, so the area is static and is handed over once for the
// whole test program. The capture size is set again on each use because PacketPrint leaves it at
// 32.
void pktlog_on()
{
    static uint8_t area[(1 << 16) + 16];
    static bool init;
    if (!init) {
        qk_pktlog_set_buffer_ptr(area, 1 << 16);
        qk_pktlog_init(128, 1 << 16);
        init = true;
    }
    qk_pktlog_set_capture_size(128);
}

TEST_F(PipelineParse, PacketPrint)
{
    pktlog_on();
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4, 200);
    qk_packet_context *c = ctx_for(f, 50, 60);
    c->dest_ltl = 51;
    c->vlan = 7;
    qk_packet_print(c, c->platform_pkt, nullptr, 1, 1, 0, nullptr);
    qk_packet_print(c, c->platform_pkt, nullptr, 1, 1, 40, nullptr);
    qk_pktlog_set_capture_size(32);
    qk_packet_print(c, c->platform_pkt, nullptr, 1, 4, 0, nullptr);
    // Without a packet there is nothing to record: the call logs a message and adds no entry, so
    // the count below stays at 1.
    qk_packet_print(c, nullptr, nullptr, 1, 1, 0, nullptr);
    EXPECT_TRUE(th::log_contains("PACKET_INVAL_PKT NULL platform_pkt - can't print"));
    std::vector<qk_pktlog_record_t> r = pktlog_records();
    ASSERT_EQ(r.size(), 1u);  // the capture size change emptied the log
    // 60 bytes are mapped, but the capture size of 32 is the smaller limit.
    EXPECT_EQ(r[0].captured, 32u);
    EXPECT_EQ(r[0].stage, 4);
    EXPECT_EQ(r[0].src_ltl, 50u);
    EXPECT_EQ(r[0].dst_ltl, 51u);
    EXPECT_EQ(r[0].vlan, 7u);
    EXPECT_EQ(r[0].ip_dst, 2u);
    EXPECT_EQ(r[0].ctx_field112, 0x0800);  // the L2 and IPv4 groups were parsed for the record
    EXPECT_EQ(c->match_mask & 0xff, 0xffu);
}

TEST_F(PipelineParse, PacketPrintCapturedLength)
{
    pktlog_on();
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4, 200);
    qk_packet_context *c = ctx_for(f, 50, 60);  // first buffer and mapping: 60 bytes
    qk_packet_print(c, c->platform_pkt, nullptr, 1, 1, 0, nullptr);
    qk_packet_print(c, c->platform_pkt, nullptr, 1, 1, 40, nullptr);
    std::vector<qk_pktlog_record_t> r = pktlog_records();
    ASSERT_EQ(r.size(), 2u);
    // The smallest limit wins. The capture size is 128 and 60 bytes are mapped, so a length of 0,
    // which adds no limit of its own, gives 60, while a length of 40 gives 40.
    EXPECT_EQ(r[0].captured, 60u);
    EXPECT_EQ(r[1].captured, 40u);
}

TEST_F(PipelineParse, CaptureNeverReplacesAFrameInAList)
{
    pktlog_on();
    // IPv6 with a hop-by-hop header that lies past the mapped bytes, its
    // frame already in the context's list (a capture in a list stage).
    std::vector<uint8_t> f = frames::eth(a, 0x86dd);
    std::vector<uint8_t> ip6(40, 0);
    ip6[0] = 0x60;
    ip6[6] = 0;  // hop-by-hop
    f.insert(f.end(), ip6.begin(), ip6.end());
    std::vector<uint8_t> rest(8 + 8 + 30, 0);
    rest[0] = 17;
    f.insert(f.end(), rest.begin(), rest.end());
    // The hop-by-hop header starts at 14 + 40 = 54 and 56 bytes are mapped, so reading it whole
    // would require a contiguous clone. Putting a clone into the context would leave the list
    // holding the old packet, so the print must do without it.
    qk_packet_context *c = ctx_for(f, 50, 56);
    qk_platform_pkt_t p = c->platform_pkt;
    qk_platform_pktlist_enqueue(c->pkt_list, p, nullptr);
    qk_packet_print(c, p, nullptr, 1, 12, 0, nullptr);
    EXPECT_EQ(c->platform_pkt, p);
    EXPECT_EQ(qk_platform_pktlist_head(c->pkt_list), p);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_REMAPPED), 0u);
    EXPECT_EQ(pktlog_records().back().stage, 12);
    // The packet leaves the list before TearDown frees it through the context, so the list does
    // not keep a freed entry.
    qk_platform_pktlist_dequeue(c->pkt_list, nullptr);
}

TEST_F(PipelineParse, PrintParse)
{
    qk_packet_context *c = ctx_for(frames::tcp4(a, 0x0a000001, 0x0a000002, 5, 6, 0x12));
    parse(c);
    // The transport group is decoded by a separate call here, and the port and flag line checked
    // below depends on it.
    qk_packet_parse_header(c, QK_HF_L4);
    c->modified = 1;
    th::clear_log();
    qk_packet_print_parse(c);
    EXPECT_TRUE(th::log_contains("Unmatchable"));
    EXPECT_TRUE(th::log_contains("DA 00:50:56:00:00:01, SA 00:50:56:00:01:02, mcast 0"));
    EXPECT_TRUE(th::log_contains("IP DA 10.0.0.2 SA 10.0.0.1 protocol 6"));
    // 0x5012 joins the TCP data offset, 5 words, in the top four bits with the flags 0x12, SYN and
    // ACK.
    EXPECT_TRUE(th::log_contains("L4 valid 2 Src Port 5  Dest Port 6 offset_flags 0x5012"));
    EXPECT_TRUE(th::log_contains("L2 valid 1 Encap size 14 type 1 ethertype 0800 oui 000000"));
    // The pointer is taken out to reach the branch without a packet and put back afterwards;
    // otherwise TearDown would not free the packet and the live count would not return to 0.
    qk_platform_pkt_t keep = c->platform_pkt;
    c->platform_pkt = nullptr;
    qk_packet_print_parse(c);
    c->platform_pkt = keep;
    EXPECT_TRUE(th::log_contains("platform_pkt is NULL"));
    // A null context has to be tolerated: the check is that the call returns at all.
    qk_packet_print_parse(nullptr);
}

}  // namespace
