// Checks of the forwarding stages on the port-table fixture: the
// private-VLAN egress rules of a destination port, the gateway DMAC rewrite
// decision, runt padding, and the link-control addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <hsw/qk_cfg_dp.h>

#include "bridge/qk_bd.h"
#include "pipeline/l2_loop.h"
#include "pipeline/pvlan_egress.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/stage_dmac.h"
#include "pipeline/stage_egress.h"
#include "pipeline/stage_layer2.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pkt_inline.h"
#include "porttable/qk_port_addr.h"
#include "pt_fixture.h"
#include "vmk/vmk_pkt.h"

namespace {

class FwdChecks : public pt::PortTable {
protected:
    std::unique_ptr<qk_packet_context> ctx = std::make_unique<qk_packet_context>();
    void SetUp() override
    {
        pt::PortTable::SetUp();
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        create(60, QK_PORT_TYPE_VIRT);
    }
    // The check for a frame in `vlan`: delivered, and the VLAN it leaves in.
    std::pair<uint32_t, uint16_t> pvlan(uint16_t vlan)
    {
        ctx->vlan = vlan;
        qk_packet_context *c = ctx.get();
        uint32_t r = qk_egress_check_pvlan(&c, entry(60));
        return {r, ctx->vlan};
    }
    static void rules(uint32_t type, uint16_t primary, uint16_t secondary, uint8_t lisp = 0)
    {
        qk_port_entry_t *e = entry(60);
        e->pvlan_type = type;
        e->pvlan_primary_vlan = primary;
        e->pvlan_secondary_vlan = secondary;
        e->lisp_enabled = lisp;
    }
};

using P = std::pair<uint32_t, uint16_t>;

TEST_F(FwdChecks, IsolatedAndCommunityPortsTakeOnlyTheirVlans)
{
    rules(QK_PVLAN_TYPE_ISOLATED, 100, 101);
    EXPECT_EQ(pvlan(100), P(1, 100));
    EXPECT_EQ(pvlan(101), P(0, 101));
    EXPECT_EQ(pvlan(102), P(0, 102));
    rules(QK_PVLAN_TYPE_ISOLATED, 100, 101, 1);  // LISP on the port: logged only
    EXPECT_EQ(pvlan(101), P(1, 101));
    EXPECT_EQ(pvlan(102), P(1, 102));

    rules(QK_PVLAN_TYPE_COMMUNITY, 100, 102);
    EXPECT_EQ(pvlan(100), P(1, 100));
    EXPECT_EQ(pvlan(102), P(1, 102));
    EXPECT_EQ(pvlan(103), P(0, 103));
    rules(0, 100, 102);  // no rule
    EXPECT_EQ(pvlan(103), P(1, 103));
}

TEST_F(FwdChecks, APromiscuousPortServesItsSecondariesInThePrimaryVlan)
{
    qk_bmp4096_t set;
    qk_bmp_init(&set);
    qk_bmp_set(&set, 101);
    qk_bmp_set(&set, 102);
    rules(QK_PVLAN_TYPE_PROMISCUOUS, 100, 0);
    entry(60)->pvlan_secondary_bmp = &set;
    EXPECT_EQ(pvlan(101), P(1, 100));
    EXPECT_EQ(pvlan(102), P(1, 100));
    EXPECT_EQ(pvlan(103), P(0, 100));
    entry(60)->pvlan_secondary_bmp = nullptr;
}

TEST_F(FwdChecks, APromiscuousPortWithoutItsSetKeepsRefusingFrames)
{
    rules(QK_PVLAN_TYPE_PROMISCUOUS, 100, 0);
    EXPECT_EQ(pvlan(101).first, 0u);
    // The port keeps its type, so the egress stage keeps checking it.
    EXPECT_EQ(entry(60)->pvlan_type, QK_PVLAN_TYPE_PROMISCUOUS);
    EXPECT_EQ(pvlan(101).first, 0u);
    EXPECT_EQ(pvlan(100).first, 0u);
}

TEST_F(FwdChecks, APromiscuousTrunkTranslatesVlans)
{
    trunk(60);
    EXPECT_EQ(pvlan(201), P(1, 201));  // no table
    std::vector<uint16_t> table(4096, 0);
    table[201] = 200;
    entry(60)->pvlan_promis_trunk_table = table.data();
    EXPECT_EQ(pvlan(201), P(1, 200));
    entry(60)->lisp_enabled = 1;
    EXPECT_EQ(pvlan(201), P(1, 201));
    entry(60)->pvlan_promis_trunk_table = nullptr;
}

// Only routed unicast of a domain in a gateway fabric, not already sent to
// the gateway, is held for the middle stage's rewrite.
TEST_F(FwdChecks, OnlyRoutedUnicastNotForTheGatewayIsHeldForTheDmacRewrite)
{
    const uint8_t gw[6] = {0x00, 0x22, 0xbd, 0xf8, 0x19, 0xff};
    const uint8_t host[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t mcast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    ASSERT_EQ(qk_bd_table_alloc(), 0u);
    memcpy(orlen_gw_mac_global, gw, 6);
    struct {
        const char *what;
        const uint8_t *da;
        uint8_t rx_type;
        uint8_t cfged;
        uint32_t vff, bd_valid;
        qk_stage_result want;
    } cases[] = {
        {"ipv4 unicast", host, QK_RX_IPV4, 1, 1, 1, QK_STAGE_HELD},
        {"ipv6 unicast", host, QK_RX_IPV6, 1, 1, 1, QK_STAGE_HELD},
        {"arp", host, 3, 1, 1, 1, QK_STAGE_CONTINUE},
        {"broadcast", bcast, QK_RX_IPV4, 1, 1, 1, QK_STAGE_CONTINUE},
        {"multicast", mcast, QK_RX_IPV4, 1, 1, 1, QK_STAGE_CONTINUE},
        {"already the gateway", gw, QK_RX_IPV4, 1, 1, 1, QK_STAGE_CONTINUE},
        {"no gateway MAC", host, QK_RX_IPV4, 0, 1, 1, QK_STAGE_CONTINUE},
        {"domain without vff", host, QK_RX_IPV4, 1, 0, 1, QK_STAGE_CONTINUE},
        {"domain not valid", host, QK_RX_IPV4, 1, 1, 0, QK_STAGE_CONTINUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qk_bd_table[77].valid = c.bd_valid;
        qk_bd_table[77].vff_mode = c.vff;
        orlen_gw_mac_cfged = c.cfged;
        qk_platform_pkt_t pkt = qk_platform_packet_alloc(64);
        ASSERT_NE(pkt, nullptr);
        std::vector<uint8_t> bytes(64, 0);
        memcpy(bytes.data(), c.da, 6);
        ASSERT_EQ(vmk_PktCopyBytesIn(pkt, 0, bytes.data(), 64), VMK_OK);
        qk_packet_set_platform_pkt(ctx.get(), pkt);
        ctx->bd = 77;
        ctx->rx_type = c.rx_type;
        ctx->mid_stage_mask = 0;
        EXPECT_EQ(qk_port_dmac_rewrite_stage(ctx.get()), c.want);
        EXPECT_EQ(ctx->mid_stage_mask, c.want == QK_STAGE_HELD ? 1ull << QK_STAGE_DMAC_REWRITE : 0u);
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
    }
    qk_bd_table_free();
    orlen_gw_mac_cfged = 0;
    memset(orlen_gw_mac_global, 0, 6);
}

TEST_F(FwdChecks, RuntsArePaddedWithZerosToSixtyBytes)
{
    for (uint32_t len : {14u, 42u, 59u}) {
        SCOPED_TRACE(len);
        qk_platform_pkt_t pkt = qk_platform_packet_alloc(len);
        ASSERT_NE(pkt, nullptr);
        std::vector<uint8_t> bytes(len);
        for (uint32_t i = 0; i < len; i++)
            bytes[i] = (uint8_t)(0xA0 + i);
        ASSERT_EQ(vmk_PktCopyBytesIn(pkt, 0, bytes.data(), len), VMK_OK);
        ASSERT_EQ(qk_platform_set_hw_vlan_tag(pkt, 100), 0);
        qk_packet_set_platform_pkt(ctx.get(), pkt);
        ASSERT_EQ(ctx->len, len);
        ASSERT_EQ(qk_pad_runt(ctx.get()), 0u);
        ASSERT_NE(ctx->platform_pkt, nullptr);
        EXPECT_EQ(ctx->len, 60u);
        std::vector<uint8_t> out(60);
        ASSERT_EQ(vmk_PktCopyBytesOut(out.data(), 60, 0, ctx->platform_pkt), VMK_OK);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + len, out.end(), [](uint8_t b) { return b == 0; }));
        uint16_t tci = 0;
        qk_platform_get_hw_vlan_tag(ctx->platform_pkt, &tci);
        EXPECT_EQ(tci, 100) << "the metadata goes with the frame";
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
    }
}

TEST_F(FwdChecks, LinkControlAndBpduAddresses)
{
    struct row {
        uint8_t mac[6];
        int link_control;
        bool bpdu;
    };
    const row rows[] = {
        {{0x01, 0x80, 0xc2, 0x00, 0x00, 0x00}, 1, true},  {{0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e}, 1, true},
        {{0x01, 0x80, 0xc2, 0x12, 0x34, 0x56}, 1, true},  {{0x03, 0x5A, 0x3C, 0xCC, 0xCC, 0xCD}, 1, true},
        {{0x03, 0x5A, 0x3C, 0x99, 0x99, 0x99}, 1, false}, {{0x01, 0x80, 0xc3, 0x00, 0x00, 0x00}, 0, false},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0, false}, {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x12}, 0, false},
    };
    for (const row &r : rows) {
        EXPECT_EQ(qk_is_link_control_mac(r.mac), r.link_control) << (int)r.mac[0] << ":" << (int)r.mac[5];
        EXPECT_EQ(mac_addr_is_bpdu(r.mac), r.bpdu) << (int)r.mac[0] << ":" << (int)r.mac[5];
    }
}

}  // namespace

namespace {

// The custom rule of the disable-loop-detection configuration: IP protocol,
// IPv4 destination (network order in the record) and a source MAC range,
// each 0 meaning any.
TEST_F(FwdChecks, TheCustomLoopRuleMatchesProtocolDestinationAndMacRange)
{
    struct row {
        uint32_t flags;
        uint16_t proto;
        uint32_t dest;
        uint8_t lo, hi;  // last byte of the range ends (hi 0: no range)
        uint8_t sa_last;
        uint32_t hit;
    };
    const row rows[] = {
        {0, 0, 0, 0, 0, 0x10, 0},           {1, 0, 0, 0, 0, 0x10, 1},
        {1, 17, 0, 0, 0, 0x10, 1},          {1, 6, 0, 0, 0, 0x10, 0},
        {1, 0, 0x0a000001, 0, 0, 0x10, 1},  {1, 0, 0x0a000002, 0, 0, 0x10, 0},
        {1, 0, 0, 0x10, 0x20, 0x10, 1},     {1, 0, 0, 0x10, 0x20, 0x20, 1},
        {1, 0, 0, 0x10, 0x20, 0x21, 0},     {1, 0, 0, 0x11, 0x20, 0x10, 0},
        {0x10, 0, 0, 0, 0, 0x10, 0},
    };
    for (const row &r : rows) {
        qk_dis_loop_cfg cfg{};
        cfg.flags = r.flags;
        cfg.ip_proto = r.proto;
        const uint8_t d[4] = {(uint8_t)(r.dest >> 24), (uint8_t)(r.dest >> 16), (uint8_t)(r.dest >> 8), (uint8_t)r.dest};
        memcpy(&cfg.dest_ip, d, 4);
        const uint8_t base[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x00};
        if (r.hi) {
            memcpy(cfg.mac_range.low, base, 6);
            memcpy(cfg.mac_range.high, base, 6);
            cfg.mac_range.low[5] = r.lo;
            cfg.mac_range.high[5] = r.hi;
        }
        memcpy(entry(60)->dis_loop_cfg, &cfg, sizeof cfg);
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        ctx->parsed_mask = QK_HF_IP_DA | QK_HF_IP_PROTO;
        ctx->rx_type = QK_RX_IPV4;
        ctx->ip_proto = 17;
        ctx->ip_da = 0x0a000001;
        memcpy(ctx->sa, base, 6);
        ctx->sa[5] = r.sa_last;
        EXPECT_EQ(qk_check_disable_loop_detect(60, ctx.get()), r.hit)
            << r.flags << " " << r.proto << " " << r.dest << " " << (int)r.lo << "-" << (int)r.hi << " " << (int)r.sa_last;
    }
}

}  // namespace

// A context keeps the entries its stages looked up for its source and
// destination; each use still reads the entry's valid flag, and another LTL
// (a stage that moved the source, a new destination) is looked up afresh.
TEST_F(FwdChecks, TheContextsEntriesAreReadValidAtEachUse)
{
    create(61, QK_PORT_TYPE_VIRT);
    qk_packet_context *c = ctx.get();
    EXPECT_EQ(qk_ctx_src_entry(c, 60), entry(60));
    EXPECT_EQ(qk_ctx_dest_entry(c, 61), entry(61));
    entry(60)->valid = 0;
    EXPECT_EQ(qk_ctx_src_entry(c, 60), nullptr) << "an entry that turned invalid is not used";
    entry(60)->valid = 1;
    EXPECT_EQ(qk_ctx_src_entry(c, 60), entry(60));
    EXPECT_EQ(qk_ctx_src_entry(c, 61), entry(61)) << "another LTL is looked up";
    EXPECT_EQ(qk_ctx_dest_entry(c, 61), entry(61));
    EXPECT_EQ(qk_ctx_src_entry(c, 62), nullptr) << "an entry not in use";
    // Outside the table, on a fresh context too (whose slots hold nothing).
    memset(c, 0, sizeof(*c));
    for (uint32_t ltl : {QK_PORT_TABLE_ENTRIES, 0xFFFFFFFFu, 0x80000000u + 60})
        EXPECT_EQ(qk_ctx_src_entry(c, ltl), nullptr) << ltl;
    EXPECT_EQ(qk_ctx_src_entry(c, 60), entry(60));
    // A context kept from an earlier run forgets what it found: a table put
    // in place since answers.
    static qk_port_entry_t other[QK_PORT_TABLE_ENTRIES];
    memset(other, 0, sizeof(other));
    other[60].valid = 1;
    qk_port_entry_t *saved = qk_port_table_p;
    qk_port_table_p = other;
    qk_ctx_forget_entries(c);
    EXPECT_EQ(qk_ctx_src_entry(c, 60), &other[60]);
    qk_port_table_p = nullptr;
    qk_ctx_forget_entries(c);
    EXPECT_EQ(qk_ctx_src_entry(c, 60), nullptr) << "no table";
    qk_port_table_p = saved;
}

// Egress for a frame from one virtual port to another on access: it leaves
// as it came while nothing asks for more; each thing on the entries, the
// frame or the debug switches that does takes the frame its own way. A copy
// from the SPAN port (LTL 3) to a SPAN destination leaves like any frame,
// unless the destination is port-blocked.
TEST_F(FwdChecks, EgressToAnAccessPortLeavesAsItCameUnlessSomethingAsksForMore)
{
    create(61, QK_PORT_TYPE_VIRT);
    create(3, QK_PORT_TYPE_VIRT);
    static int device;
    using set_fn = void (*)(qk_packet_context *);
    struct row {
        const char *what;
        set_fn set;
        uint32_t len;
        bool leaves;
        uint32_t src = 60;
    };
    const row rows[] = {
        {"nothing", [](qk_packet_context *) {}, 64, true},
        {"a blocked destination", [](qk_packet_context *) { entry(61)->cbl_state = 0; }, 64, false},
        {"a destination without its device", [](qk_packet_context *) { entry(61)->platform_device = nullptr; }, 64,
         false},
        {"a trunk without a state for the VLAN", [](qk_packet_context *) { entry(61)->mode = QK_PORT_MODE_TRUNK; },
         64, false},
        {"an isolated port outside its VLANs",
         [](qk_packet_context *) {
             entry(61)->pvlan_type = QK_PVLAN_TYPE_ISOLATED;
             entry(61)->pvlan_primary_vlan = 100;
             entry(61)->pvlan_secondary_vlan = 101;
         },
         64, false},
        {"VLAN mappings, in another segment",
         [](qk_packet_context *) {
             entry(61)->vxlan_map_count = 1;
             entry(61)->seg_id = 7000;
         },
         64, false},
        {"VLAN mappings, in its own segment", [](qk_packet_context *) { entry(61)->vxlan_map_count = 1; }, 64, true},
        {"a source pinned to no uplink", [](qk_packet_context *) { entry(60)->priv_info.veth_pinning = 1; }, 64,
         false},
        {"a SPAN destination", [](qk_packet_context *) { entry(61)->is_span_dest = 1; }, 64, false},
        {"a SPAN destination, from the SPAN port", [](qk_packet_context *) { entry(61)->is_span_dest = 1; }, 64,
         true, 3},
        {"a port-blocked SPAN destination, from the SPAN port",
         [](qk_packet_context *) {
             entry(61)->is_span_dest = 1;
             entry(61)->portblock_bits = 1;
         },
         64, false, 3},
        {"the egress drop switch", [](qk_packet_context *) { qk_fwd.drop_egress = 1; }, 64, false},
        {"a runt, padded", [](qk_packet_context *) {}, 59, true},
        {"a host tag, taken off", [](qk_packet_context *c) { qk_platform_set_hw_vlan_tag(c->platform_pkt, 100); },
         64, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        for (uint32_t ltl : {3u, 60u, 61u}) {
            qk_port_entry_t *e = entry(ltl);
            e->mode = QK_PORT_MODE_ACCESS;
            e->cbl_state = 1;
            e->platform_device = &device;
            e->pvlan_type = QK_PVLAN_TYPE_NONE;
            e->vxlan_map_count = 0;
            e->seg_id = 0;
            e->priv_info.veth_pinning = 0;
            e->is_span_dest = 0;
            e->portblock_bits = 0;
        }
        qk_fwd.drop_egress = 0;
        qk_platform_pkt_t pkt = qk_platform_packet_alloc(r.len);
        ASSERT_NE(pkt, nullptr);
        qk_packet_set_platform_pkt(ctx.get(), pkt);
        ctx->src_ltl = r.src;
        ctx->dest_ltl = 61;
        ctx->vlan = 5;
        r.set(ctx.get());
        EXPECT_EQ(qk_port_egress_stage(ctx.get()), QK_STAGE_CONTINUE);
        EXPECT_EQ(ctx->dest_ltl, r.leaves ? 61u : 0u);
        if (r.leaves) {
            EXPECT_EQ(ctx->src_ltl, r.src);
            EXPECT_EQ(ctx->len, std::max(r.len, 60u));
            EXPECT_FALSE(qk_platform_packet_meta_tagged_inl(ctx->platform_pkt)) << "leaves untagged";
            EXPECT_EQ(ctx->tag_needed, 0);
        } else {
            EXPECT_EQ(ctx->last_dest_ltl, 61u);
        }
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
    }
    qk_fwd.drop_egress = 0;
    entry(60)->priv_info.veth_pinning = 0;
    entry(61)->is_span_dest = 0;
    entry(61)->portblock_bits = 0;
}
