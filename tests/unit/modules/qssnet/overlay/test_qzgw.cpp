// The VXLAN gateway in the loaded data path of the in-process test host:
// every operation without tables answers as an empty gateway and writes
// nothing (out-of-range BDs, too many uplinks, counts past the request);
// with the tables made (as only a test does) the pairs, their states, the
// software-BD pairings, HA changes, loop marking; and the bridging step's
// drops and eligibility, and the decapsulated frame's move into a VLAN.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_qzgw.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_hash.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_module.h"

namespace {

// The software BD numbers equal the VLAN and segment numbers here. The hardware BDs they map to
// are separate values, which make_bds looks up and the table operations take.
constexpr uint32_t VLAN = 210, SEG = 7310, SWBD_VLAN = 210, SWBD_SEG = 7310;

// Guards g_syslog. The notification callback receives only a record pointer, so what it collects
// has to live in globals.
std::mutex g_mu;
std::vector<std::string> g_syslog;
void on_syslog(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    const char *rec = static_cast<const char *>(p);
    // Copies tag and text into one string joined by "|", so a single find can check both, and the
    // later checks need nothing from the record itself.
    g_syslog.push_back(std::string(rec + QK_SYSLOG_TAG_OFF) + "|" + std::string(rec + QK_SYSLOG_MSG_OFF));
}

// Writes in host byte order at any alignment. The caller must have sized the buffer to at least at
// + 4 bytes, as the index is not checked.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    memcpy(&b[at], &v, 4);
}

// A mapping request: action, N entries {VXLAN, VLAN}, M uplinks.
std::vector<uint8_t> map_req(uint8_t action, uint32_t n, uint32_t m, std::vector<uint32_t> uplinks = {},
                             std::vector<std::pair<uint32_t, uint32_t>> entries = {})
{
    // The fixed part is 16 bytes plus 50 uplink places of 4 bytes, 216 in all. Each entry adds 8,
    // so one entry makes 224 bytes and two make 232.
    std::vector<uint8_t> b(216 + 8 * entries.size(), 0);
    b[0] = action;
    // Both counts are written as given, not taken from the vectors, so a test can claim more
    // entries or uplinks than the request holds.
    put32(b, 8, n);
    put32(b, 12, m);
    for (size_t i = 0; i < uplinks.size(); i++)
        put32(b, 16 + 4 * i, uplinks[i]);
    for (size_t i = 0; i < entries.size(); i++) {
        put32(b, 216 + 8 * i, entries[i].first);
        put32(b, 220 + 8 * i, entries[i].second);
    }
    return b;
}

// One host serves the whole suite, so BDs, ports, learned MACs, HA state and tables outlive each
// test. The first test needs the tables absent and therefore has to run before those that create
// them, as the declaration order gives. Creating them must also succeed when an earlier test
// already did.
class Qzgw : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite()
    {
        // The tables belong to the suite and no test frees them, so they go here, while the host
        // is still running.
        qk_qzgw_tables_free();
        host.stop();
    }
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, where deleting the still null
        // scope does nothing.
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
    }
    void TearDown() override { delete scope; }

    // Makes whatever is missing of the segment BD, the VLAN BD and ports 60 and 61, so each test
    // can call it on the shared host. Returns 0 with both hardware BDs in s and v. On an early
    // return of 1 neither is written.
    static uint32_t make_bds(uint32_t *s, uint32_t *v)
    {
        qk_bd_info info{};
        info.vdc = 1;
        if (qk_swbd_to_hwbd(SWBD_SEG) == 0) {
            info.swbd = SWBD_SEG;
            info.seg_id = SEG;
            info.bd_type = QK_BD_TYPE_SEGMENT;
            info.vxlan_mode = 1;
            if (qk_create_bd(0, &info) != 0)
                return 1;
        }
        if (qk_swbd_to_hwbd(SWBD_VLAN) == 0) {
            // Clears the segment's fields, so that seg_id and vxlan_mode do not carry over into
            // the VLAN BD.
            info = {};
            info.vdc = 1;
            info.swbd = SWBD_VLAN;
            info.vlan = VLAN;
            info.bd_type = QK_BD_TYPE_VLAN;
            if (qk_create_bd(0, &info) != 0)
                return 1;
        }
        // Two VMs' ports in the VLAN.
        for (uint32_t ltl : {60u, 61u}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                if (qk_create_port(ltl, &type) != 0)
                    return 1;
            }
            uint32_t mode = 0, vlan = VLAN;
            qk_set_port_mode(ltl, &mode);
            qk_set_port_native_vlan(ltl, &vlan);
        }
        *s = qk_swbd_to_hwbd(SWBD_SEG);
        *v = qk_swbd_to_hwbd(SWBD_VLAN);
        return *s && *v ? 0 : 1;
    }
    // Returns a context holding a 64-byte IPv4 frame from port 60, or null when an allocation
    // fails. The caller hands it to release().
    static qk_packet_context *ctx_for(uint32_t bd, uint16_t vlan, const uint8_t *da)
    {
        uint8_t f[64] = {};
        memcpy(f, da, 6);
        const uint8_t sa[6] = {0x02, 0, 0, 0, 0x21, 0x01};
        memcpy(f + 6, sa, 6);
        f[12] = 0x08;
        // The total length of 50 is the 64-byte frame less its 14-byte Ethernet header. Protocol
        // 17 is UDP.
        const uint8_t ip[20] = {0x45, 0, 0, 50, 0, 1, 0, 0, 64, 17, 0, 0, 10, 210, 0, 1, 10, 210, 0, 2};
        memcpy(f + 14, ip, 20);
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAlloc(sizeof f, &pkt) != VMK_OK)
            return nullptr;
        vmk_PktCopyBytesIn(pkt, 0, f, sizeof f);
        qk_packet_context *ctx = qk_alloc_packet();
        if (!ctx) {
            vmk_PktRelease(pkt);
            return nullptr;
        }
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, QK_HF_L2);
        // These fields are set after the parse, so the values the test asked for hold whatever the
        // parse stored.
        memcpy(ctx->da, da, 6);
        memcpy(ctx->sa, sa, 6);
        ctx->src_ltl = 60;
        ctx->bd = (uint16_t)bd;
        ctx->vlan = vlan;
        return ctx;
    }
    static void release(qk_packet_context *ctx)
    {
        // The packet goes first because its pointer is read from the context. The tests call this
        // after drops as well, since a bridging result of 1 leaves the packet with the caller.
        vmk_PktRelease(ctx->platform_pkt);
        qk_free_packet(ctx);
    }
    static void set_ha(uint8_t s) { ASSERT_EQ(qk_set_qzgw_ha_state(0, &s), 0u); }
};
hsw_test_host Qzgw::host;

TEST_F(Qzgw, WithoutTablesEveryOperationAnswersEmptyAndWritesNothing)
{
    ASSERT_EQ(qk_vxlangw_table, nullptr);
    uint32_t s = 0, v = 0;
    ASSERT_EQ(make_bds(&s, &v), 0u);
    // A valid pair at first, so s paired with v is refused only for want of tables. The loops then
    // vary one side at a time.
    uint32_t rec = v;
    for (uint32_t key : {s, 9300u, 65535u}) {
        EXPECT_EQ(qk_set_bd_map(key, &rec), 1u) << key;
        EXPECT_EQ(qk_clear_bd_map(key, &rec), 1u) << key;
    }
    for (uint32_t bd : {v, 9300u, 65535u}) {
        rec = bd;
        EXPECT_EQ(qk_set_bd_map(s, &rec), 1u) << bd;
        EXPECT_EQ(qk_clear_vlan_bd_map(0, &rec), 1u) << bd;
        uint8_t out[16];
        // The fill pattern shows whether a refused lookup wrote to the output.
        memset(out, 0xee, sizeof out);
        EXPECT_EQ(qk_lookup_bd_map(bd, out), 1u) << bd;
        EXPECT_EQ(out[0], 0xee);
    }
    EXPECT_EQ(qk_set_bd_map(s, nullptr), 1u);
    EXPECT_EQ(qk_lookup_bd_map(v, nullptr), 1u);
    std::vector<uint8_t> bulk(37200, 0);
    uint32_t len = 37200;
    EXPECT_EQ(qk_qzgw_hr_map(0, bulk.data(), &len), 1u);
    // One byte short of the 37,200 is answered with 2, an argument error, while the exact length
    // without tables gives 1.
    len = 37199;
    EXPECT_EQ(qk_qzgw_hr_map(0, bulk.data(), &len), 2u);
    EXPECT_EQ(qk_qzgw_hr_map(0, nullptr, &len), 2u);
    // Uplinks past the 50 places, entries past the request.
    std::vector<uint8_t> r = map_req(1, 0, 51);
    len = (uint32_t)r.size();
    EXPECT_EQ(qk_set_port_qzgw_vlan_vxlan_mapping(0, r.data(), &len), 1u);
    // Five entries would need 216 + 40 = 256 bytes, but the request has 224.
    r = map_req(1, 5, 0, {}, {{SWBD_SEG, SWBD_VLAN}});
    len = (uint32_t)r.size();
    EXPECT_EQ(qk_set_port_qzgw_vlan_vxlan_mapping(0, r.data(), &len), 1u);
    EXPECT_EQ(qk_qzgw_vlan_vxlan_mapping_config(0, r.data(), &len), 1u);
    EXPECT_EQ(qk_set_port_qzgw_vlan_vxlan_mapping(0, nullptr, &len), 2u);
    r = map_req(1, 1, 0, {}, {{SWBD_SEG, SWBD_VLAN}});
    len = (uint32_t)r.size();
    EXPECT_EQ(qk_qzgw_vlan_vxlan_mapping_config(0, r.data(), &len), 0u);
    EXPECT_EQ(qk_qzgw_deactivate_mappings(0), 0u);
    EXPECT_EQ(qk_set_qzgw_map_vlan(SWBD_VLAN), 0u);
    EXPECT_EQ(qk_set_qzgw_map_vxlan(SWBD_SEG), 0u);
    EXPECT_EQ(qk_get_active_bd_mapping(v), 0u);
    EXPECT_EQ(qk_vxlangw_table, nullptr);
}

TEST_F(Qzgw, HaStateRoleAndProbeMac)
{
    EXPECT_EQ(qk_set_qzgw_ha_state(0, nullptr), 2u);
    uint8_t probe[6];
    ASSERT_EQ(qk_get_card_mac_address(10, probe), 0u);
    EXPECT_EQ(memcmp(probe, probe_macaddr, 6), 0);
    EXPECT_TRUE(mac_addr_is_qzgw_probe(probe));
    uint8_t other[6];
    memcpy(other, probe, 6);
    // Each altered address differs from the probe MAC in a single byte, so a match on only part of
    // the address would show.
    other[0] ^= 0x04;
    EXPECT_FALSE(mac_addr_is_qzgw_probe(other));
    memcpy(other, probe, 6);
    other[3] = 0x40;
    EXPECT_FALSE(mac_addr_is_qzgw_probe(other));
    // State 1 comes twice to cover setting the state already held. The 9 in got is none of these,
    // so a getter that writes nothing fails.
    for (uint8_t st : {2, 1, 1, 0}) {
        set_ha(st);
        uint8_t got = 9;
        EXPECT_EQ(qk_get_qzgw_ha_state(0, &got), 0u);
        EXPECT_EQ(got, st);
    }
    uint8_t role = 9;
    EXPECT_EQ(qk_get_qzgw_ha_role(0, &role), 0u);
    // Holds only while nothing has set the role on this host. The role then stays 1 for later
    // tests.
    EXPECT_EQ(role, 3);
    role = 1;
    EXPECT_EQ(qk_set_qzgw_ha_role(0, &role), 0u);
    role = 0;
    EXPECT_EQ(qk_get_qzgw_ha_role(0, &role), 0u);
    EXPECT_EQ(role, 1);
    EXPECT_EQ(qk_get_qzgw_ha_role(0, nullptr), 2u);
    EXPECT_EQ(qk_get_qzgw_ha_state(0, nullptr), 2u);
}

TEST_F(Qzgw, PairsStatesAndSoftwarePairingsWithTables)
{
    ASSERT_EQ(qk_qzgw_tables_create(), 0u);
    uint32_t s = 0, v = 0;
    ASSERT_EQ(make_bds(&s, &v), 0u);
    uint32_t rec = v;
    ASSERT_EQ(qk_set_bd_map(s, &rec), 0u);
    qk_qzgw_map_entry e{};
    ASSERT_EQ(qk_lookup_bd_map(v, &e), 0u);
    EXPECT_EQ(e.peer_bd, s);
    EXPECT_EQ(e.state, 3u);  // not ready: the gateway has no uplink
    // The entry is found from the VLAN side only; the segment BD as key answers 1.
    EXPECT_EQ(qk_lookup_bd_map(s, &e), 1u);
    rec = s;  // a segment BD as the VLAN side
    EXPECT_EQ(qk_set_bd_map(s, &rec), 1u);
    for (uint32_t key : {9300u, 65535u}) {
        rec = v;
        EXPECT_EQ(qk_set_bd_map(key, &rec), 1u);
        EXPECT_EQ(qk_clear_bd_map(key, &rec), 1u);
        rec = key;
        EXPECT_EQ(qk_clear_vlan_bd_map(0, &rec), 1u);
    }

    // Deactivation: active and looped pairs go back to configured.
    qk_vxlangw_table[s].state = qk_vxlangw_table[v].state = 1;
    // The states are written by hand because without an uplink the pair would stay at 3. Only
    // going to HA state 2 resets them; state 1 leaves them alone.
    EXPECT_EQ(qk_get_active_bd_mapping(v), s);
    set_ha(1);
    EXPECT_EQ(qk_vxlangw_table[v].state, 1u);
    set_ha(2);
    EXPECT_EQ(qk_vxlangw_table[v].state, 0u);
    EXPECT_EQ(qk_vxlangw_table[s].state, 0u);
    qk_vxlangw_table[s].state = qk_vxlangw_table[v].state = 2;
    EXPECT_EQ(qk_qzgw_deactivate_mappings(0), 0u);
    EXPECT_EQ(qk_vxlangw_table[s].state, 0u);

    // A remote VTEP bridging the segment too: looped, with the syslog record.
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_SYSLOG, on_syslog, 0), 0);
    qk_packet_context *ctx = ctx_for(s, 0, probe_macaddr);
    ASSERT_NE(ctx, nullptr);
    ctx->seg = SEG;
    ctx->ip_sa = 0x0ad20063;
    qk_qzgw_mark_mapping_looped(ctx);
    release(ctx);
    qk_dp_unregister_notification(QK_DP_NOTIFY_SYSLOG, on_syslog);
    EXPECT_EQ(qk_vxlangw_table[v].state, 2u);
    {
        std::lock_guard<std::mutex> g(g_mu);
        ASSERT_EQ(g_syslog.size(), 1u);
        EXPECT_NE(g_syslog[0].find("VXLAN Gateway|Duplicate mapping for VLAN210"), std::string::npos) << g_syslog[0];
        EXPECT_NE(g_syslog[0].find("10.210.0.99"), std::string::npos) << g_syslog[0];
    }

    // The bulk map pairs both ways; 0 clears.
    std::vector<uint8_t> bulk(37200, 0);
    // The buffer is 9,300 words of 4 bytes, indexed by the VLAN's software BD. Byte 20 therefore
    // pairs VLAN 5 with 7000.
    put32(bulk, 5 * 4, 7000);
    put32(bulk, 4095 * 4, 7001);  // past the VLANs: ignored
    uint32_t len = 37200;
    ASSERT_EQ(qk_qzgw_hr_map(0, bulk.data(), &len), 0u);
    EXPECT_EQ(qk_port_qzgw_vlan_vxlan_mapping_node_lookup(qkqzgw_swbd_vlan_vxlan_table, 5), 7000u);
    EXPECT_EQ(qk_port_qzgw_vxlan_vlan_mapping_node_lookup(qkqzgw_swbd_vxlan_vlan_table, 7000), 5u);
    EXPECT_EQ(qk_port_qzgw_vxlan_vlan_mapping_node_lookup(qkqzgw_swbd_vxlan_vlan_table, 7001), 0u);
    // The new map no longer names 7000, so the reverse pairing has to be removed through the old
    // forward one.
    put32(bulk, 5 * 4, 0);
    ASSERT_EQ(qk_qzgw_hr_map(0, bulk.data(), &len), 0u);
    EXPECT_EQ(qk_port_qzgw_vlan_vxlan_mapping_node_lookup(qkqzgw_swbd_vlan_vxlan_table, 5), 0u);
    EXPECT_EQ(qk_port_qzgw_vxlan_vlan_mapping_node_lookup(qkqzgw_swbd_vxlan_vlan_table, 7000), 0u);

    // Operation 847: the exact length, and only uplinks that are up apply.
    std::vector<uint8_t> r = map_req(1, 2, 0, {}, {{1, 2}});
    // Two entries need 216 + 16 = 232 bytes, so 231 is refused.
    len = 231;
    EXPECT_EQ(qk_set_port_qzgw_vlan_vxlan_mapping(0, r.data(), &len), 1u);
    r = map_req(1, 2, 1, {60}, {{SWBD_SEG, SWBD_VLAN}, {7002, 7}});
    len = 232;
    EXPECT_EQ(qk_set_port_qzgw_vlan_vxlan_mapping(0, r.data(), &len), 0u);
    // The request was accepted with 0, yet its only uplink, port 60, is not up, so no pairing was
    // stored.
    EXPECT_EQ(qk_port_qzgw_vxlan_vlan_mapping_node_lookup(qkqzgw_swbd_vxlan_vlan_table, SWBD_SEG), 0u);
    // The software pairing, then operation 839 maps the hardware pair.
    ASSERT_EQ(qk_port_qzgw_vxlan_vlan_mapping_entry_insert(qkqzgw_swbd_vxlan_vlan_table, SWBD_SEG, SWBD_VLAN), 0);
    rec = v;
    // Clearing the hardware pair first proves that the peers seen below come from
    // qk_set_qzgw_map_vxlan, which finds VLAN 210 through the software pairing.
    ASSERT_EQ(qk_clear_vlan_bd_map(0, &rec), 0u);
    EXPECT_EQ(qk_vxlangw_table[v].peer_bd, 0u);
    EXPECT_EQ(qk_set_qzgw_map_vxlan(SWBD_SEG), 0u);
    EXPECT_EQ(qk_vxlangw_table[v].peer_bd, s);
    EXPECT_EQ(qk_vxlangw_table[s].peer_bd, v);
}

TEST_F(Qzgw, BridgingDropsAndEligibility)
{
    ASSERT_EQ(qk_qzgw_tables_create(), 0u);
    uint32_t s = 0, v = 0;
    ASSERT_EQ(make_bds(&s, &v), 0u);
    uint32_t rec = v;
    ASSERT_EQ(qk_set_bd_map(s, &rec), 0u);
    const uint8_t known[6] = {0x02, 0, 0, 0, 0x21, 0x07}, unknown[6] = {0x02, 0, 0, 0, 0x21, 0x08};
    uint32_t svlan = 0;
    // Learns the known MAC on port 61 in the VLAN BD. The unknown one differs in its last byte and
    // is never learned.
    ASSERT_EQ(qk_l2_update(v, known, 61, &svlan, false, false), 0u);

    // Standby: frames of any VLAN but the first VTEP VLAN (none here: 0) drop.
    set_ha(2);
    qk_packet_context *ctx = ctx_for(v, VLAN, unknown);
    EXPECT_EQ(qk_qzgw_bridge(ctx), 1u);
    EXPECT_EQ(ctx->lisp.drop_reason, 19);
    EXPECT_TRUE(ctx->list_stage_mask & (1ull << 20));
    EXPECT_EQ(ctx->dest_ltl, 0u);
    release(ctx);
    ctx = ctx_for(v, 0, unknown);
    // Checked before the call too, so the check after it shows that bridging did not set 19.
    EXPECT_NE(ctx->lisp.drop_reason, 19);
    qk_qzgw_bridge(ctx);
    EXPECT_NE(ctx->lisp.drop_reason, 19);
    release(ctx);

    set_ha(1);
    // A pair not ready (state 3) is not bridged: switched in its own BD.
    ctx = ctx_for(v, VLAN, known);
    EXPECT_EQ(qk_qzgw_bridge(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, 61u);
    EXPECT_EQ(ctx->seg, 0u);
    release(ctx);
    // Makes the pair active by hand, as the gateway has no uplink.
    qk_vxlangw_table[s].state = qk_vxlangw_table[v].state = 1;
    // Active: a destination known in the VLAN BD drops (18), the probe MAC
    // stays, an unknown one crosses into the segment.
    ctx = ctx_for(v, VLAN, known);
    EXPECT_EQ(qk_qzgw_bridge(ctx), 1u);
    EXPECT_EQ(ctx->lisp.drop_reason, 18);
    release(ctx);
    ctx = ctx_for(v, VLAN, probe_macaddr);
    qk_qzgw_bridge(ctx);
    EXPECT_EQ(ctx->seg, 0u);
    EXPECT_EQ(ctx->bd, v);
    release(ctx);
    ctx = ctx_for(v, VLAN, unknown);
    qk_qzgw_bridge(ctx);
    EXPECT_EQ(ctx->seg, SEG);
    EXPECT_EQ(ctx->bd, s);
    // Crossing rewrites the whole location: segment, BD and a VLAN of 0.
    EXPECT_EQ(ctx->vlan, 0);
    release(ctx);
    // Equal MACs and a zero source drop before anything.
    ctx = ctx_for(v, VLAN, unknown);
    memcpy(ctx->sa, ctx->da, 6);
    EXPECT_EQ(qk_qzgw_bridge(ctx), 1u);
    memset(ctx->sa, 0, 6);
    EXPECT_EQ(qk_qzgw_bridge(ctx), 1u);
    release(ctx);

    // Out of a segment into a VLAN only when asked (bit 15).
    ctx = ctx_for(s, 0, unknown);
    ctx->seg = SEG;
    // Becomes the source port once the frame enters the VLAN, in place of port 60.
    ctx->encap_ltl = 65;
    ctx->lisp.outer_vlan = VLAN;
    EXPECT_EQ(qk_qzgw_bridge_vxlan_to_vlan(ctx), 0u);
    EXPECT_EQ(ctx->bd, s);
    ctx->lisp.flags |= 0x8000;
    EXPECT_EQ(qk_qzgw_bridge_vxlan_to_vlan(ctx), 0u);
    EXPECT_EQ(ctx->bd, v);
    EXPECT_EQ(ctx->vlan, VLAN);
    EXPECT_EQ(ctx->seg, 0u);
    EXPECT_EQ(ctx->src_ltl, 65u);
    // 4095 and 0 are reserved VLAN IDs, and make_bds creates no BD for 3999. The reason is zeroed
    // each round, so every 4 is newly set.
    for (uint16_t bad : {4095, 0, 3999}) {
        ctx->lisp.outer_vlan = bad;
        ctx->lisp.drop_reason = 0;
        EXPECT_EQ(qk_qzgw_bridge_vxlan_to_vlan(ctx), 1u) << bad;
        EXPECT_EQ(ctx->lisp.drop_reason, 4) << bad;
    }
    release(ctx);
    // The HA state lives in the shared host, so it is put back to 0.
    set_ha(0);
}

}  // namespace
