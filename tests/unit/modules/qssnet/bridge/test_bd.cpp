// Bridge domains: identities and lookups, creation, update and destruction
// with creator bits, the private-VLAN table, membership and flood checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bridge_env.h"
#include "bridge/qk_bridge.h"
#include "agent/qk_dpa_ops.h"

namespace {

// Creates, looks up, changes and destroys bridge domains through the table's calls and checks both
// the answers and the stored state. Each test of the fixture starts the tables afresh and takes
// them down again, so domain numbers begin at 1. Records go in as a qk_bd_info and come back with
// the domain number in hwbd; MAC entries, members and private-VLAN links then hang on that number.
// Status 0 is success, but whether a failure gives 2, 3 or 4 differs from call to call, so the
// tests pin the exact number.
class Bd : public ::testing::Test {
protected:
    void SetUp() override { bt::up(); }
    void TearDown() override { bt::down(); }

    // The zeroed rest makes this a VLAN domain (bd_type 0). The vdc has to be set, as creation
    // refuses a record with vdc 2.
    static qk_bd_info vlan_info(uint16_t vlan, uint32_t swbd)
    {
        qk_bd_info i = {};
        i.vlan = vlan;
        i.vdc = 1;
        i.swbd = swbd;
        return i;
    }
    // Turns a failed look-up into 0, which is no domain's number. The look-up goes through the
    // private-VLAN primary, so a secondary VLAN gives its primary's domain.
    static uint32_t hwbd_of_vlan(uint16_t vlan)
    {
        qk_bd_info i = vlan_info(vlan, 0);
        return qk_vlan_lookup_hwbd(0, &i) == 0 ? i.hwbd : 0;
    }
};

// The agents' lookup of a VLAN's domain (operation 621) as bytes: the VLAN
// at 4, 1 at 6, every other byte zero; the domain comes back at 0.
TEST_F(Bd, AVlanLookupRecordFindsTheVlansDomain)
{
    uint32_t bd = bt::vlan_bd(3969, 1001);
    ASSERT_NE(bd, 0u);
    uint8_t rec[QK_BD_INFO_SIZE];
    // Filled with a pattern first, so that a byte the request builder fails to write shows in the
    // comparison.
    memset(rec, 0xee, sizeof rec);
    qk_bd_info_vlan_request(rec, 3969);
    std::vector<uint8_t> want(QK_BD_INFO_SIZE, 0);
    // 3969 is 0x0f81 and goes low byte first: 0x81 at 4, 0x0f at 5.
    want[4] = 0x81;
    want[5] = 0x0f;
    want[6] = 0x01;
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + sizeof rec), want);
    qk_bd_info i;
    // The look-up is fed the hand-written bytes rather than the builder's, so the struct's own
    // layout is checked against the same offsets.
    memcpy(&i, want.data(), sizeof i);
    ASSERT_EQ(qk_vlan_lookup_hwbd(0, &i), 0u);
    uint8_t out[QK_BD_INFO_SIZE];
    memcpy(out, &i, sizeof out);
    EXPECT_EQ(qk_bd_info_hwbd(out), bd);
    EXPECT_EQ(std::vector<uint8_t>(out + 4, out + 8), std::vector<uint8_t>(want.begin() + 4, want.begin() + 8));
}

TEST_F(Bd, RecordLayout)
{
    qk_bd_info i = {};
    i.hwbd = 0x01020304;
    i.vlan = 0x0506;
    i.vdc = 1;
    i.swbd = 0x0a0b0c0d;
    i.bd_type = 1;
    i.vxlan_mode = 2;
    i.feature_flags = 1;
    strcpy(i.name, "bd");
    i.vtep_dsn = 7;
    i.bd_dsn = 8;
    i.bd_bgp_dsn = 9;
    i.vlan_type = 3;
    uint8_t b[180];
    // The record is exchanged as raw bytes, so its offsets are an interface: a field resized in
    // the middle moves everything behind it. Numbers are stored low byte first, which is why
    // 0x01020304 shows 0x04 at byte 0.
    memcpy(b, &i, 180);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[4], 0x06);
    EXPECT_EQ(b[6], 1);
    EXPECT_EQ(b[36], 0x0d);
    EXPECT_EQ(b[40], 1);
    EXPECT_EQ(b[42], 2);
    EXPECT_EQ(b[43], 1);
    EXPECT_EQ(b[44], 'b');
    EXPECT_EQ(b[173], 7);
    EXPECT_EQ(b[174], 8);
    EXPECT_EQ(b[175], 9);
    EXPECT_EQ(b[176], 3);
}

TEST_F(Bd, StartupDomainsAndWalks)
{
    // As the data path's start makes them: creator 2, the VLAN as software BD.
    for (uint16_t vlan : {1, 3972}) {
        qk_bd_info i = vlan_info(vlan, vlan);
        ASSERT_EQ(qk_create_bd(QK_BD_CREATOR_START, &i), 0u);
    }
    uint32_t n = 0;
    EXPECT_EQ(qk_get_number_of_bds(0, &n), 0u);
    EXPECT_EQ(n, 2u);
    uint32_t h1 = hwbd_of_vlan(1), h2 = hwbd_of_vlan(3972);
    EXPECT_EQ(h1, 1u);
    EXPECT_EQ(h2, 2u);
    uint8_t flags = 0;
    EXPECT_EQ(qk_get_bd_flag(h1, &flags), 0u);
    EXPECT_EQ(flags, QK_BD_FLAG_PRIV);
    uint32_t out = 0;
    EXPECT_EQ(qk_get_next_hwbd(0, &out), 0u);
    EXPECT_EQ(out, 1u);
    // Past the last domain the output is reset to 0; it still held 1 from the call before.
    EXPECT_EQ(qk_get_next_hwbd(2, &out), 3u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(qk_get_next_vlan(0, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(qk_get_next_vlan(1, &out), 0u);
    EXPECT_EQ(out, 3972u);
    EXPECT_EQ(qk_get_next_vlan(3972, &out), 3u);
    EXPECT_EQ(qk_get_next_hwbd(0, nullptr), 2u);
    // The agent's destroy does not take a domain the data path made.
    uint32_t creator = 0;
    // The status is 0 although the domain stays, so a caller that must know whether it is gone has
    // to look it up again.
    EXPECT_EQ(qk_destroy_hwbd(h1, &creator), 0u);
    EXPECT_NE(qk_bd_get_valid_ptr(h1), nullptr);
    // The data path's stop: creator 3.
    creator = QK_BD_CREATOR_EXIT;
    EXPECT_EQ(qk_destroy_hwbd(h1, &creator), 0u);
    EXPECT_EQ(qk_destroy_hwbd(h2, &creator), 0u);
    EXPECT_EQ(qk_get_number_of_bds(0, &n), 0u);
    EXPECT_EQ(n, 0u);
}

TEST(BdInit, DefaultsAndTheVxlanPortGoToThePlatform)
{
    // The port is zeroed before the start, which the fixture would already have done; otherwise a
    // value left by an earlier test could pass for a fresh one.
    bt::g_vxlan_dport = 0;
    bt::up();
    EXPECT_EQ(qk_global_vxlan_udp_port, 4789u);
    EXPECT_EQ(bt::g_vxlan_dport, 4789u);
    EXPECT_EQ(qk_global_aging_counter, 300u);
    // No domain has been created here, so the defaults must come from the table's start and not
    // from a creation.
    qk_bd *b = qk_bd_ptr(9299);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->brtmax, 4096u);
    EXPECT_EQ(b->timeout, 300u);
    bt::down();
}

TEST_F(Bd, PortDomainResolutionAndTheUnmatchedFilterWalk)
{
    uint32_t v = bt::vlan_bd(100, 100);
    uint32_t g = bt::segment_bd(7000, 700);
    qk_pvlan_req r = {100, 101, 0};
    qk_insert_pvlan_table(0, &r);
    // Kind 1 needs exactly one of VLAN and segment: 100 together with 7000 gives 0, and so does
    // neither. Kinds 0 and 2 give 0 even for VLAN 100, which has a domain.
    struct {
        uint32_t kind, vlan, segment, want;
    } cases[] = {
        {1, 100, 0, v},    {1, 101, 0, v},  // a secondary resolves to its primary
        {1, 0, 7000, g},   {1, 0, 7001, 0}, {1, 100, 7000, 0}, {1, 0, 0, 0},
        {0, 100, 0, 0},    {2, 100, 0, 0},  {1, 4095, 0, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(qk_resolve_port_hwbd(c.kind, c.vlan, c.segment), c.want) << c.kind << " " << c.vlan << " " << c.segment;
    uint8_t a[6] = {}, b[44] = {};
    EXPECT_EQ(qk_match_next_bd_ft(v, a, b), 3u);
    EXPECT_EQ(qk_match_next_bd_ft(v, nullptr, b), 2u);
    EXPECT_EQ(qk_match_next_bd_ft(v, a, nullptr), 2u);
    // The two domains are 1 and 2, so this asks for 4, a slot without a domain; the next call goes
    // past the table. Both give 4, while a valid domain with nothing to match gives 3.
    EXPECT_EQ(qk_match_next_bd_ft(v + g + 1, a, b), 4u);
    EXPECT_EQ(qk_match_next_bd_ft(QK_MAX_HWBDS, a, b), 4u);
    EXPECT_EQ(qk_get_global_aging(), 300u);
}

TEST_F(Bd, LowestFreeNumberIsReused)
{
    uint32_t a = bt::vlan_bd(10, 100), b = bt::vlan_bd(11, 101), c = bt::vlan_bd(12, 102);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    uint32_t creator = 0;
    EXPECT_EQ(qk_destroy_hwbd_for_swbd(101, &creator), 0u);
    EXPECT_EQ(qk_bd_get_valid_ptr(2), nullptr);
    // Slot 2 has just been freed and is handed out before 4. A number is therefore no lasting
    // identity: one kept across a destroy may name a different domain later.
    EXPECT_EQ(bt::vlan_bd(13, 103), 2u);
    EXPECT_EQ(qk_get_new_hwbd(), 4u);
    EXPECT_EQ(qk_destroy_hwbd_for_swbd(101, &creator), 2u) << "no domain any more";
}

TEST_F(Bd, CreatorBitsKeepADomainForItsOtherCreator)
{
    uint32_t h = bt::vlan_bd(20, 20, QK_BD_CREATOR_AGENT);
    // The host configuration creates the same domain: the update path, and its bit.
    qk_bd_ptr(h)->flags |= QK_BD_FLAG_PRIV;
    qk_bd_ptr(h)->dr_port = 20;
    qk_bd_ptr(h)->vlan_type = 3;
    uint32_t creator = QK_BD_CREATOR_AGENT;
    // A destroy takes away the caller's creator bit and frees the domain once no bit is left. Here
    // the agent's bit goes and PRIV remains, so the domain lives until the host's call below. The
    // DR port and VLAN type are cleared by the first call already, so a surviving domain needs
    // them set again.
    EXPECT_EQ(qk_destroy_hwbd(h, &creator), 0u);
    qk_bd *bdp = qk_bd_get_valid_ptr(h);
    ASSERT_NE(bdp, nullptr);
    EXPECT_EQ(bdp->flags, QK_BD_FLAG_PRIV);
    EXPECT_EQ(bdp->dr_port, 0u) << "cleared even though the domain lives on";
    EXPECT_EQ(bdp->vlan_type, 0);
    creator = QK_BD_CREATOR_HOST;
    EXPECT_EQ(qk_destroy_hwbd(h, &creator), 0u);
    EXPECT_EQ(qk_bd_get_valid_ptr(h), nullptr);
    EXPECT_EQ(hwbd_of_vlan(20), 0u);
}

TEST_F(Bd, SameSoftwareBdTwiceUpdates)
{
    qk_bd_info i = vlan_info(30, 300);
    strcpy(i.name, "first");
    ASSERT_EQ(qk_create_bd(0, &i), 0u);
    uint32_t h = i.hwbd;
    qk_bd_info again = vlan_info(30, 300);
    strcpy(again.name, "second");
    ASSERT_EQ(qk_create_bd(1, &again), 0u);
    // The record went in with hwbd 0 and comes back with the existing number: the software BD
    // decides between creation and update.
    EXPECT_EQ(again.hwbd, h);
    EXPECT_STREQ(qk_bd_ptr(h)->name, "second");
    EXPECT_EQ(qk_bd_ptr(h)->flags, QK_BD_FLAG_CP) << "no second creator bit";
    // A VLAN domain never changes its VLAN: 2 and nothing changed.
    qk_bd_info other = vlan_info(31, 300);
    strcpy(other.name, "third");
    EXPECT_EQ(qk_create_bd(0, &other), 2u);
    EXPECT_STREQ(qk_bd_ptr(h)->name, "second");
    EXPECT_EQ(qk_bd_ptr(h)->vlan, 30);
}

TEST_F(Bd, SecondDomainForAVlanIsRefused)
{
    uint32_t h = bt::vlan_bd(40, 400);
    qk_bd_info dup = vlan_info(40, 401);
    // A refused creation must leave no trace. The count stays 1 and VLAN 40 keeps pointing at h; a
    // slot or VLAN mapping left behind would survive the destroy below and show in the last two
    // checks.
    EXPECT_EQ(qk_create_bd(0, &dup), 2u);
    EXPECT_EQ(dup.hwbd, 0u);
    uint32_t n = 0;
    qk_get_number_of_bds(0, &n);
    EXPECT_EQ(n, 1u);
    // The VLAN still maps to the first domain and destroying it clears the VLAN.
    EXPECT_EQ(hwbd_of_vlan(40), h);
    uint32_t creator = 0;
    qk_destroy_hwbd(h, &creator);
    EXPECT_EQ(hwbd_of_vlan(40), 0u);
    qk_get_number_of_vlans(0, &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(Bd, InvalidCreationRecords)
{
    // VLANs 0 and 4095 are refused for type 0 but accepted for type 1, where the last two rows
    // succeed. The rows between them fail on vdc 2 and on software BD 0.
    struct {
        uint16_t vlan, vdc;
        uint32_t swbd, type;
        uint32_t want;
    } cases[] = {{0, 1, 5, 0, 2}, {4095, 1, 5, 0, 2}, {10, 2, 5, 0, 2}, {10, 1, 0, 0, 2}, {0, 1, 6, 1, 0},
                 {4095, 1, 7, 1, 0}};
    for (auto &c : cases) {
        qk_bd_info i = vlan_info(c.vlan, c.swbd);
        i.vdc = c.vdc;
        i.bd_type = (uint16_t)c.type;
        EXPECT_EQ(qk_create_bd(0, &i), c.want) << c.vlan << " " << c.type;
    }
    EXPECT_EQ(qk_create_bd(0, nullptr), 2u);
}

TEST_F(Bd, LookupsByVlanSegmentNameAndSoftwareBd)
{
    uint32_t v100 = bt::vlan_bd(100, 1000);
    uint32_t seg = bt::segment_bd(7000, 2000);
    qk_pvlan_req assoc = {100, 101, 0};
    qk_insert_pvlan_table(0, &assoc);
    struct {
        uint16_t vlan;
        uint32_t status, hwbd;
    } by_vlan[] = {{100, 0, v100}, {101, 3, 0}, {4095, 3, 0}, {0, 2, 0}, {4096, 2, 0}};
    for (auto &c : by_vlan) {
        qk_bd_info i = vlan_info(c.vlan, 0);
        // 77 is no domain here, so a look-up that reports success without writing the number is
        // caught.
        i.hwbd = 77;
        uint32_t r = qk_vlan_get_exact_hwbd(0, &i);
        // The exact look-up gives 2 for 4095, as for 0 and 4096, in place of the row's 3. VLAN 101
        // gives 3: it is a valid VLAN, but this look-up does not follow it to its primary.
        EXPECT_EQ(r, c.vlan == 4095 ? 2u : c.status) << c.vlan;
        if (r == 0) {
            EXPECT_EQ(i.hwbd, c.hwbd);
        }
    }
    // Through the private-VLAN primary, a secondary VLAN answers the primary's domain.
    qk_bd_info i = vlan_info(101, 0);
    EXPECT_EQ(qk_vlan_lookup_hwbd(0, &i), 0u);
    EXPECT_EQ(i.hwbd, v100);
    // Unlike the exact look-up, this one answers 3 for VLAN 4095, so the two cannot be swapped
    // where the status is tested.
    i = vlan_info(4095, 0);
    EXPECT_EQ(qk_vlan_lookup_hwbd(0, &i), 3u);
    EXPECT_EQ(i.hwbd, 0u);
    for (uint16_t bad : {0, 4096}) {
        i = vlan_info(bad, 0);
        EXPECT_EQ(qk_vlan_lookup_hwbd(0, &i), 2u);
    }
    // By segment: 0 finds the first VLAN domain; an unknown one gives HWBD 0.
    i = {};
    i.seg_id = 7000;
    EXPECT_EQ(qk_get_hwbd_for_segid(0, &i), 0u);
    EXPECT_EQ(i.hwbd, seg);
    EXPECT_EQ(i.bd_type, 1);
    i = {};
    EXPECT_EQ(qk_get_hwbd_for_segid(0, &i), 0u);
    EXPECT_EQ(i.hwbd, v100);
    i = {};
    i.seg_id = 1234;
    // The status is 0 even for an unknown segment, whereas the look-up by software BD below gives
    // 3. A caller has to test the number itself.
    EXPECT_EQ(qk_get_hwbd_for_segid(0, &i), 0u);
    EXPECT_EQ(i.hwbd, 0u);
    i = {};
    strcpy(i.name, "seg-7000");
    EXPECT_EQ(qk_get_hwbd_for_bdname(0, &i), 0u);
    EXPECT_EQ(i.hwbd, seg);
    // By software BD.
    i = {};
    i.swbd = 2000;
    EXPECT_EQ(qk_get_hwbd_for_swbd(0, &i), 0u);
    EXPECT_EQ(i.hwbd, seg);
    i.swbd = 9;
    EXPECT_EQ(qk_get_hwbd_for_swbd(0, &i), 3u);
    qk_bd_info info;
    EXPECT_EQ(qk_get_hwbdinfo_for_swbd(1000, &info), 0u);
    EXPECT_EQ(info.vlan, 100);
    EXPECT_EQ(qk_get_hwbdinfo_for_swbd(9, &info), 3u);
    EXPECT_EQ(qk_get_bd_info(QK_MAX_HWBDS, &info), 4u);
    // The same empty slot 50 is 4 to this call and 2 to the next one.
    EXPECT_EQ(qk_get_bd_info(50, &info), 4u);
    EXPECT_EQ(qk_get_bdinfo_for_hwbd(50, &info), 2u);
    uint32_t next = 0;
    EXPECT_EQ(qk_get_next_seg_hwbd(0, &next), 0u);
    EXPECT_EQ(next, seg);
    EXPECT_EQ(qk_get_next_seg_hwbd(seg, &next), 3u);
}

// Operation 865 walks the VLAN domains the VXLAN gateway maps to a segment
// domain: a domain without a map entry, one mapped to nothing, to a domain
// that is not a segment, or to no domain at all is passed over.
TEST_F(Bd, MappedDomainsWalkTheGatewaysVlanToSegmentMaps)
{
    uint32_t v10 = bt::vlan_bd(10, 10), v20 = bt::vlan_bd(20, 20), v30 = bt::vlan_bd(30, 30),
             v40 = bt::vlan_bd(40, 40), v50 = bt::vlan_bd(50, 50);
    uint32_t seg = bt::segment_bd(7100, 2100), seg2 = bt::segment_bd(7200, 2200);
    // Builds a map entry: the peer's domain number in bytes 0 to 3, then two bytes that the walk
    // must pass on unchanged as map_byte8 and map_state. The entry expected back has 7 at byte 8
    // and the others do not, so a result taken from the wrong entry shows.
    auto entry = [](uint32_t peer, uint8_t byte8, uint8_t state) {
        std::array<uint8_t, 16> e{};
        memcpy(e.data(), &peer, 4);
        e[8] = byte8;
        e[12] = state;
        return e;
    };
    // The map belongs to the double and not to the fixture, so it is emptied before and after use.
    bt::gw_map().clear();
    bt::gw_map()[v20] = entry(0, 0, 0);      // no mapping
    bt::gw_map()[v30] = entry(v10, 1, 1);    // to a VLAN domain
    bt::gw_map()[v40] = entry(seg, 7, 1);    // to the segment
    bt::gw_map()[v50] = entry(9299, 1, 1);   // to no domain
    bt::gw_map()[seg2] = entry(seg, 1, 1);   // a segment domain itself
    std::vector<uint32_t> seen;
    qk_bd_mapped m{};
    uint32_t key = 0, r;
    while ((r = qk_get_next_mapped_hwbd(key, &m)) == 0) {
        seen.push_back(m.hwbd);
        EXPECT_EQ(m.peer_hwbd, seg);
        EXPECT_EQ(m.peer_seg_id, 7100u);
        EXPECT_EQ(m.vlan, 40);
        EXPECT_EQ(m.map_byte8, 7);
        EXPECT_EQ(m.map_state, 1);
        // The domain just returned is the next key; without this step the loop would get v40 again
        // and never end.
        key = m.hwbd;
    }
    EXPECT_EQ(r, 3u);
    EXPECT_EQ(m.hwbd, 0u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{v40}));
    EXPECT_EQ(qk_get_next_mapped_hwbd(0, nullptr), 2u);
    bt::gw_map().clear();
}

TEST_F(Bd, UserCreatedNumbers)
{
    // The rows sit on both sides of each limit: 1 to 3967 and 4048 to 4093 count as user numbers,
    // while 3968, 4047 and 4094 just miss.
    struct {
        uint32_t n, want;
    } cases[] = {{0, 0}, {1, 1}, {3967, 1}, {3968, 0}, {4047, 0}, {4048, 1}, {4093, 1}, {4094, 0}, {9299, 0}};
    for (auto &c : cases)
        EXPECT_EQ(qk_is_user_created_bd(c.n), c.want) << c.n;
}

TEST_F(Bd, VlanBitmaps)
{
    qk_bd_vlan_bitmap bm = {};
    bm.size = 512;
    // The top bit of a byte is its lowest VLAN: VLAN 2 is 0x20 in byte 0 and VLAN 4095 is 0x01 in
    // byte 511.
    auto set = [&](uint32_t v) { bm.bits[v / 8] |= (uint8_t)(0x80 >> (v % 8)); };
    auto isset = [&](uint32_t v) { return (bm.bits[v / 8] & (0x80 >> (v % 8))) != 0; };
    set(2);
    set(4095);
    // Four bytes of size field and 512 of bitmap. With 515 the last byte would lie outside the
    // buffer, and both list calls refuse that.
    uint32_t count = 516;
    EXPECT_EQ(qk_create_bd_list(0, &bm, &count), 0u);
    // The bitmap is also the answer: a bit stays set where the domain was made and is cleared
    // where it was not. As the status is 0 either way, the bits are the only way to tell that VLAN
    // 4095 got none.
    EXPECT_TRUE(isset(2));
    EXPECT_FALSE(isset(4095));
    EXPECT_NE(hwbd_of_vlan(2), 0u);
    count = 515;
    EXPECT_EQ(qk_create_bd_list(0, &bm, &count), 2u);
    EXPECT_EQ(qk_destroy_bd_list(0, &bm, &count), 2u);
    count = 516;
    EXPECT_EQ(qk_destroy_bd_list(0, &bm, &count), 0u);
    EXPECT_EQ(hwbd_of_vlan(2), 0u);
}

TEST_F(Bd, BatchesAreCheckedAgainstTheBuffer)
{
    // A batch is a 32-bit record count followed directly by the records.
    std::vector<uint8_t> buf(4 + 2 * sizeof(qk_bd_info));
    uint32_t n = 2;
    memcpy(buf.data(), &n, 4);
    qk_bd_info recs[2] = {vlan_info(50, 500), vlan_info(51, 501)};
    memcpy(buf.data() + 4, recs, sizeof(recs));
    uint32_t count = (uint32_t)buf.size() - 1;
    EXPECT_EQ(qk_create_bd_batched(0, buf.data(), &count), 2u);
    n = 1000;
    memcpy(buf.data(), &n, 4);
    count = (uint32_t)buf.size();
    EXPECT_EQ(qk_create_bd_batched(0, buf.data(), &count), 2u) << "count promises more than the buffer";
    // The first record lay whole in the buffer in both refused calls, yet it was not created: the
    // size is checked before any record is handled.
    EXPECT_EQ(hwbd_of_vlan(50), 0u);
    n = 2;
    memcpy(buf.data(), &n, 4);
    EXPECT_EQ(qk_create_bd_batched(0, buf.data(), &count), 0u);
    EXPECT_NE(hwbd_of_vlan(50), 0u);
    EXPECT_NE(hwbd_of_vlan(51), 0u);
    n = 0;
    memcpy(buf.data(), &n, 4);
    EXPECT_EQ(qk_create_bd_batched(0, buf.data(), &count), 0u);
    // An empty batch is accepted, but a buffer of 0 bytes cannot even hold the count and is
    // refused.
    count = 0;
    EXPECT_EQ(qk_create_bd_batched(0, buf.data(), &count), 2u);

    // Destroy batch: one unknown id makes the status 2, the others still go.
    uint32_t ids[4] = {3, 500, 9999, 501};
    count = sizeof(ids);
    EXPECT_EQ(qk_destroy_hwbd_for_swbd_batched(0, ids, &count), 2u);
    EXPECT_EQ(hwbd_of_vlan(50), 0u);
    EXPECT_EQ(hwbd_of_vlan(51), 0u);
    ids[0] = 50;
    EXPECT_EQ(qk_destroy_hwbd_for_swbd_batched(0, ids, &count), 2u) << "50 ids do not fit";
}

TEST_F(Bd, SegmentUpdateBatch)
{
    uint32_t h = bt::segment_bd(5000, 600);
    qk_bd_set_group(qk_bd_ptr(h), 0xe0000001);
    qk_bd_ptr(h)->encap_mode = 1;
    qk_bd_ptr(h)->vff_mode = 1;
    struct {
        uint32_t n;
        qk_seg_swbd_update u;
    } b = {};
    b.n = 1;
    b.u.swbd = 600;
    b.u.seg_id = 5000;
    b.u.encap_mode = 0;
    b.u.vff_mode = 0;
    uint32_t count = sizeof(b);
    // Code 0 with the same segment id leaves the modes.
    EXPECT_EQ(qk_update_seg_swbd(0, &b, &count), 0u);
    EXPECT_EQ(qk_bd_ptr(h)->encap_mode, 1u);
    EXPECT_EQ(qk_bd_ptr(h)->vff_mode, 1u);
    // Code 3 deletes the group, the MAC stays until the next read of the record.
    EXPECT_EQ(qk_update_seg_swbd(3, &b, &count), 0u);
    EXPECT_EQ(qk_bd_ptr(h)->group, 0u);
    EXPECT_EQ(qk_bd_ptr(h)->mcast_mac[5], 1);
    // Read from the table directly, because qk_get_bd_info below has a side effect: it clears the
    // MAC of a domain that has no group.
    qk_bd_info info;
    qk_get_bd_info(h, &info);
    EXPECT_EQ(qk_bd_ptr(h)->mcast_mac[5], 0);
    EXPECT_EQ(qk_update_seg_swbd(3, &b, &count), 0u) << "no group: nothing";
    // Code 0 with a new id moves the segment map.
    b.u.seg_id = 5001;
    EXPECT_EQ(qk_update_seg_swbd(0, &b, &count), 0u);
    EXPECT_EQ(qk_segid_to_hwbd(5001), h);
    EXPECT_EQ(qk_segid_to_hwbd(5000), 0u);
    // With a new segment id the record's modes are taken over as well, so the 1 set by hand
    // becomes 0; the first call, with the id unchanged, left it.
    EXPECT_EQ(qk_bd_ptr(h)->encap_mode, 0u);
    // Code 1 deletes the segment.
    EXPECT_EQ(qk_update_seg_swbd(1, &b, &count), 0u);
    EXPECT_EQ(qk_bd_ptr(h)->seg_id, 0u);
    EXPECT_EQ(qk_segid_to_hwbd(5001), 0u);
    b.n = 2;
    EXPECT_EQ(qk_update_seg_swbd(1, &b, &count), 2u) << "two records do not fit";
}

TEST_F(Bd, DestroyedNumberKeepsNoEntries)
{
    uint32_t h = bt::vlan_bd(60, 60);
    bt::ports(70).valid = true;
    uint8_t m[6];
    bt::mac_of(1, m);
    ASSERT_EQ(bridge_rtupdate(&ft, m, 0, 0, 70, nullptr, 0, (uint16_t)h), 0);
    uint32_t creator = 0;
    qk_destroy_hwbd(h, &creator);
    uint32_t again = bt::vlan_bd(61, 61);
    // The test depends on getting the same number back, since an entry left behind could be found
    // only under that number.
    EXPECT_EQ(again, h);
    // A miss is answered with 1048 plus the domain number, here 1049, and not with an error.
    EXPECT_EQ(bridge_rtlookup(&ft, m, again), 1048 + again);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(again)), 0u);
}

// ---------------------------------------------------------------------------
// Private VLANs
// ---------------------------------------------------------------------------

TEST_F(Bd, PrivateVlanTable)
{
    // The fields are primary, VLAN and type. A look-up reads the VLAN and fills in the other two;
    // after the reset VLAN 100 is its own primary.
    qk_pvlan_req r = {0, 100, 0};
    EXPECT_EQ(qk_lookup_pvlan_table(0, &r), 0u);
    EXPECT_EQ(r.primary, 100);
    EXPECT_EQ(r.type, 0u);
    r = {0, 0, 0};
    EXPECT_EQ(qk_lookup_pvlan_table(0, &r), 3u);
    EXPECT_EQ(qk_get_next_pvlan(4094, &r), 3u);
    // The walk lists VLANs whose primary is another VLAN, and at this point there are none.
    EXPECT_EQ(qk_get_next_pvlan(0, &r), 3u);
    r = {100, 101, 0};
    EXPECT_EQ(qk_insert_pvlan_table(0, &r), 0u);
    // The primary of 0 in this request is not stored: the walk below still reports 100 as the
    // primary of 101.
    r = {0, 101, 2};
    EXPECT_EQ(qk_set_pvlan_type(0, &r), 0u);
    r = {};
    EXPECT_EQ(qk_get_next_pvlan(0, &r), 0u);
    EXPECT_EQ(r.primary, 100);
    EXPECT_EQ(r.vlan, 101);
    EXPECT_EQ(r.type, 2u);
    uint32_t h = bt::vlan_bd(100, 100);
    EXPECT_EQ(qk_vlan_to_hwbd(101), h);
    // VLANs outside the table are refused and touch nothing.
    struct {
        uint16_t primary, vlan;
    } bad[] = {{100, 4095}, {100, 0xffff}, {4095, 102}};
    for (auto &c : bad) {
        r = {c.primary, c.vlan, 5};
        EXPECT_EQ(qk_insert_pvlan_table(0, &r), 2u) << c.primary << "/" << c.vlan;
        // The last row has a valid VLAN and an invalid primary, so it says nothing about setting a
        // type and is left out here.
        if (c.vlan >= 4095) {
            EXPECT_EQ(qk_set_pvlan_type(0, &r), 2u) << c.vlan;
        }
    }
    // Inside the table nothing is checked: primary 0 leaves a VLAN without
    // a domain, and VLAN 0 takes a primary like any other.
    r = {0, 102, 0};
    EXPECT_EQ(qk_insert_pvlan_table(0, &r), 0u);
    EXPECT_EQ(qk_vlan_to_hwbd(102), 0u);
    r = {0, 102, 0};
    EXPECT_EQ(qk_lookup_pvlan_table(0, &r), 3u);
    // Makes 102 its own primary again, which the final check reads.
    r = {102, 102, 0};
    EXPECT_EQ(qk_insert_pvlan_table(0, &r), 0u);
    r = {100, 0, 0};
    EXPECT_EQ(qk_insert_pvlan_table(0, &r), 0u);
    EXPECT_EQ(qk_pvlan_primary(0), 100u);
    r = {0, 4095, 0};
    EXPECT_EQ(qk_lookup_pvlan_table(0, &r), 2u);
    EXPECT_EQ(qk_pvlan_primary(102), 102u);
}

TEST_F(Bd, PrivateVlanResetRemovesDynamicEntries)
{
    uint32_t h = bt::vlan_bd(100, 100);
    bt::ports(70).valid = true;
    uint8_t dyn[6], st[6];
    bt::mac_of(1, dyn);
    bt::mac_of(2, st);
    ASSERT_EQ(bridge_rtupdate(&ft, dyn, 0, 0, 70, nullptr, 0, (uint16_t)h), 0);
    ASSERT_EQ(bridge_rtupdate(&ft, st, 1, IFBAF_STATIC, 70, nullptr, 0, (uint16_t)h), 0);
    qk_pvlan_req r = {100, 101, 0};
    qk_insert_pvlan_table(0, &r);
    // The reset reaches beyond its own table: learned MAC entries go, static ones stay, and 101
    // loses its primary 100.
    EXPECT_EQ(qk_pvlan_table_init(0, nullptr), 0u);
    EXPECT_FALSE(bridge_rtexist(&ft, dyn, h));
    EXPECT_TRUE(bridge_rtexist(&ft, st, h));
    EXPECT_EQ(qk_pvlan_primary(101), 101u);
}

// ---------------------------------------------------------------------------
// Membership
// ---------------------------------------------------------------------------

TEST_F(Bd, MembersAddRemoveWalkCount)
{
    uint32_t h = bt::vlan_bd(10, 10);
    uint32_t count = 0;
    EXPECT_EQ(qk_get_bd_port_count(h, &count), 0u);
    // All ones tells a domain that never had a member from one that was emptied, which gives 0
    // further down. Code that compares or adds counts has to handle this value first.
    EXPECT_EQ(count, 0xffffffffu) << "never used";
    for (uint32_t bad : {0u, 1049u}) {
        uint32_t l = bad;
        EXPECT_EQ(qk_add_bd_port(h, &l), 2u);
    }
    uint32_t l = 1048;
    EXPECT_EQ(qk_add_bd_port(h, &l), 0u);
    // 60 is added twice. The second call succeeds without a second membership, so with 1048 the
    // count is 4.
    for (uint32_t m : {60u, 20u, 1041u, 60u})
        EXPECT_EQ(qk_add_bd_port(h, &m), 0u);
    EXPECT_EQ(qk_get_bd_port_count(h, &count), 0u);
    EXPECT_EQ(count, 4u);
    std::vector<uint32_t> walk;
    // The port walk starts from all ones, unlike the domain walks, which start from 0. It returns
    // the members in ascending order, whatever the order of joining.
    uint32_t cursor = 0xffffffffu, st;
    while ((st = qk_get_next_bd_port(h, &cursor)) == 0)
        walk.push_back(cursor);
    EXPECT_EQ(st, 3u);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(walk, (std::vector<uint32_t>{20, 60, 1041, 1048}));
    uint32_t probe = 60;
    EXPECT_EQ(qk_bd_check_port(h, &probe), 0u);
    probe = 61;
    EXPECT_EQ(qk_bd_check_port(h, &probe), 4u);
    for (uint32_t m : {20u, 60u, 1041u, 1048u})
        EXPECT_EQ(qk_remove_bd_port(h, &m), 0u);
    EXPECT_EQ(qk_get_bd_port_count(h, &count), 0u);
    EXPECT_EQ(count, 0u) << "emptied, not missing";
    l = 60;
    EXPECT_EQ(qk_remove_bd_port(h, &l), 0u) << "not a member of a context that exists: no failure";
    EXPECT_EQ(qk_add_bd_port(999, &l), 4u);
    EXPECT_EQ(qk_remove_bd_port(999, &l), 4u);
    EXPECT_EQ(qk_get_bd_port_count(999, &count), 4u);
}

TEST_F(Bd, RemovingAPortRemovesItsEntriesAndDr)
{
    uint32_t h = bt::vlan_bd(10, 10);
    bt::ports(60).valid = true;
    uint32_t l = 60;
    ASSERT_EQ(qk_add_bd_port(h, &l), 0u);
    uint8_t m[6];
    bt::mac_of(1, m);
    ASSERT_EQ(bridge_rtupdate(&ft, m, 0, 0, 60, nullptr, 0, (uint16_t)h), 0);
    l = 20;
    ASSERT_EQ(qk_add_bd_port(h, &l), 0u);
    qk_bd_ptr(h)->dr_port = 20;
    // The DR port has to go with the membership; otherwise the flood checks would keep comparing
    // against a port that is no longer in the domain.
    EXPECT_EQ(qk_remove_bd_port(h, &l), 0u);
    EXPECT_EQ(qk_bd_ptr(h)->dr_port, 0u);
    l = 60;
    EXPECT_EQ(qk_remove_bd_port(h, &l), 0u);
    EXPECT_FALSE(bridge_rtexist(&ft, m, h));
}

// A port that joins or leaves a VLAN's domain has its iSCSI pinning
// checked; the flood LTL has none.
TEST_F(Bd, JoiningAndLeavingChecksPinning)
{
    uint32_t h = bt::vlan_bd(10, 10);
    bt::pin_calls().clear();
    for (uint32_t m : {60u, 20u, 1048u})
        ASSERT_EQ(qk_add_bd_port(h, &m), 0u);
    for (uint32_t m : {20u, 60u, 1048u})
        ASSERT_EQ(qk_remove_bd_port(h, &m), 0u);
    // The last number of each call is the VLAN, 10, and not the domain, which is 1 here.
    EXPECT_EQ(bt::pin_calls(),
              (std::vector<std::string>{"pin 60 10", "pin 20 10", "unpin 20 10", "unpin 60 10"}));
}

// A port whose system VLAN is the domain's stays in it when it has its host
// device or is a channel; any other port leaves. The system copy's key (bit
// 24) always leaves, as does a system VLAN that is not the domain's.
TEST_F(Bd, RemovalKeepsAPortInTheDomainOfItsSystemVlan)
{
    uint32_t h = bt::vlan_bd(30, 30);
    // Gives VLAN 10 a domain of its own, so the row with another domain's system VLAN points to a
    // real one.
    bt::vlan_bd(10, 10);
    struct {
        const char *what;
        uint32_t ltl, key;
        std::vector<uint32_t> system;
        bool device, kept;
    } cases[] = {
        {"uplink with its device", 18, 18, {30}, true, true},
        {"uplink without a device", 19, 19, {30}, false, false},
        {"channel", 1041, 1041, {30}, false, true},
        {"virtual port", 60, 60, {30}, true, true},
        {"system VLAN of another domain", 20, 20, {10}, true, false},
        {"plain uplink", 21, 21, {}, true, false},
        {"the system copy's key", 22, 22 | (1u << 24), {30}, true, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        bt::port &p = bt::ports(c.ltl);
        p.valid = true;
        p.system_vlans = c.system;
        p.device = c.device;
        uint32_t l = c.ltl;
        ASSERT_EQ(qk_add_bd_port(h, &l), 0u);
        uint32_t key = c.key;
        // The status is 0 whether the port leaves or stays, so only the membership check below
        // tells the cases apart. That check uses the plain LTL, because the key of the last row
        // carries the extra bit 24.
        EXPECT_EQ(qk_remove_bd_port(h, &key), 0u);
        l = c.ltl;
        EXPECT_EQ(qk_bd_check_port(h, &l) == 0, c.kept);
    }
}

// A virtual port that leaves a domain gives up its host headroom; an
// uplink's and an unknown port's are not touched.
TEST_F(Bd, LeavingClearsAVirtualPortsHeadroom)
{
    uint32_t h = bt::vlan_bd(10, 10);
    for (uint32_t m : {60u, 61u, 20u}) {
        bt::ports(m).valid = m != 61;
        bt::ports(m).headroom = 66;
        ASSERT_EQ(qk_add_bd_port(h, &m), 0u);
        ASSERT_EQ(qk_remove_bd_port(h, &m), 0u);
    }
    EXPECT_EQ(bt::ports(60).headroom, 0u);
    EXPECT_EQ(bt::ports(61).headroom, 66u) << "no port entry";
    EXPECT_EQ(bt::ports(20).headroom, 66u) << "an uplink";
}

// A port leaving a domain that is gone still drops its reference on its
// endpoint group's flood group; the flood LTL has none.
TEST_F(Bd, LeavingAVanishedDomainReleasesTheFloodGroup)
{
    uint32_t h = bt::vlan_bd(10, 10);
    uint32_t l = 60;
    bt::ports(60).valid = true;
    ASSERT_EQ(qk_add_bd_port(h, &l), 0u);
    ASSERT_EQ(qk_remove_bd_port(h, &l), 0u);
    EXPECT_EQ(bt::ports(60).flood_group_releases, 0u) << "the domain took its own flood list";
    for (uint32_t gone : {999u, 9300u}) {
        // Set again in each round, since the calls take the LTL by pointer.
        l = 60;
        EXPECT_EQ(qk_remove_bd_port(gone, &l), 4u);
    }
    // Port 60 had already left when these two calls came, so the release depends on the domain
    // being gone and not on a membership: one for each call.
    EXPECT_EQ(bt::ports(60).flood_group_releases, 2u);
    l = 1048;
    EXPECT_EQ(qk_remove_bd_port(999, &l), 4u);
    EXPECT_EQ(bt::ports(0).flood_group_releases, 0u);
}

TEST_F(Bd, MultiUplinkFlag)
{
    struct {
        std::vector<uint32_t> members;
        uint32_t flag;
    } cases[] = {{{20, 21}, 1}, {{20, 21, 60}, 1}, {{20, 1040}, 0}, {{20, 60}, 0}, {{20}, 0}};
    uint16_t vlan = 10;
    // Each case gets its own VLAN and so an empty domain. The flag needs two uplinks: 20 and 21
    // set it, while 20 with 1040 or with the virtual port 60 does not.
    for (auto &c : cases) {
        uint32_t h = bt::vlan_bd(vlan, vlan);
        for (uint32_t m : c.members)
            ASSERT_EQ(qk_add_bd_port(h, &m), 0u);
        EXPECT_EQ(qk_bd_ptr(h)->multi_uplink, c.flag) << vlan;
        vlan++;
    }
    uint32_t h = hwbd_of_vlan(10);
    uint32_t l = 21;
    // The flag has to be worked out again on removal: only uplink 20 is left, so it falls back to
    // 0.
    qk_remove_bd_port(h, &l);
    EXPECT_EQ(qk_bd_ptr(h)->multi_uplink, 0u);
}

TEST_F(Bd, LispPortGoesToTheLispVlan)
{
    uint32_t h = bt::vlan_bd(10, 10);
    bt::ports(60).valid = true;
    bt::ports(60).lisp = true;
    uint32_t l = 60;
    // The port is redirected to the domain of VLAN 3970. While that is missing the join fails and
    // does not fall back to h.
    EXPECT_EQ(qk_add_bd_port(h, &l), 4u) << "no LISP VLAN domain yet";
    uint32_t lisp = bt::vlan_bd(3970, 3970);
    EXPECT_EQ(qk_add_bd_port(h, &l), 0u);
    EXPECT_EQ(qk_bd_check_port(lisp, &l), 0u);
    EXPECT_EQ(qk_bd_check_port(h, &l), 4u);
}

TEST_F(Bd, FloodChecks)
{
    uint32_t h = bt::vlan_bd(10, 10);
    // No DR: everything in and out.
    EXPECT_EQ(qk_is_bcast_flood_rx_allowed_on_bd(h, 20), 1u);
    EXPECT_EQ(qk_is_bcast_flood_tx_allowed_on_bd(h, 21), 1u);
    EXPECT_EQ(qk_is_igmp_control_rx_allowed_on_bd(h, 21), 1u);
    // With 20 as the DR port, 21 loses floods in both directions but keeps IGMP control.
    qk_bd_ptr(h)->dr_port = 20;
    EXPECT_EQ(qk_is_bcast_flood_rx_allowed_on_bd(h, 20), 1u);
    EXPECT_EQ(qk_is_bcast_flood_rx_allowed_on_bd(h, 21), 0u);
    EXPECT_EQ(qk_is_bcast_flood_tx_allowed_on_bd(h, 21), 0u);
    EXPECT_EQ(qk_is_igmp_control_rx_allowed_on_bd(h, 21), 1u);
    // The control VLAN's domain receives floods on every port; IGMP there only
    // through a DR port channel when several uplinks are members.
    bt::set_control_vlan(10);
    EXPECT_EQ(qk_is_bcast_flood_rx_allowed_on_bd(h, 21), 1u);
    qk_bd_ptr(h)->multi_uplink = 1;
    // Port 20 is refused although it is the DR port, because it is not a channel; with channel
    // 1041 as DR the same question gives 1.
    EXPECT_EQ(qk_is_igmp_control_rx_allowed_on_bd(h, 20), 0u);
    qk_bd_ptr(h)->dr_port = 1041;
    EXPECT_EQ(qk_is_igmp_control_rx_allowed_on_bd(h, 1041), 1u);
    // A missing domain gives all ones, neither yes nor no. A caller that only tests for nonzero
    // would read it as allowed.
    EXPECT_EQ(qk_is_bcast_flood_rx_allowed_on_bd(999, 20), 0xffffffffu);
    EXPECT_EQ(qk_is_bcast_flood_tx_allowed_on_bd(999, 20), 0xffffffffu);
    EXPECT_EQ(qk_is_igmp_control_rx_allowed_on_bd(999, 20), 0xffffffffu);
}

TEST_F(Bd, EndpointGroupWalks)
{
    uint32_t h = bt::vlan_bd(10, 10);
    bt::ports(60).valid = true;
    bt::ports(60).encap = 0x01000064;
    bt::ports(61).valid = true;
    bt::ports(61).encap = 0x01000064;
    bt::ports(62).valid = true;
    for (uint32_t m : {60u, 61u, 62u})
        ASSERT_EQ(qk_add_bd_port(h, &m), 0u);
    qk_bd_epg_info e = {};
    // Ports 60 and 61 share one encap and make one group with a count of 2. Port 62 has none and
    // is not listed.
    EXPECT_EQ(qk_opflex_get_next_bd_epg_info(h, &e), 0u);
    EXPECT_EQ(e.ctx_id, 0x01000064u);
    EXPECT_EQ(e.count, 2u);
    EXPECT_EQ(qk_opflex_get_next_bd_epg_info(h, &e), 4u) << "the walk ends with 4";
    // The same record now drives the walk over the group's ports. It relies on ctx_id still
    // holding the group found above, so only the cursor is set back.
    e.cursor = 0xffffffffu;
    EXPECT_EQ(qk_opflex_get_next_bd_epg_port(h, &e), 0u);
    EXPECT_EQ(e.cursor, 60u);
    EXPECT_EQ(qk_opflex_get_next_bd_epg_port(h, &e), 0u);
    EXPECT_EQ(e.cursor, 61u);
    EXPECT_EQ(qk_opflex_get_next_bd_epg_port(h, &e), 3u);
    uint32_t count = 0;
    qk_get_bd_port_count(h, &count);
    EXPECT_EQ(count, 1u) << "context 0 holds the port without a group";
}

TEST_F(Bd, ClearListTakesOnlyUnusedUserDomains)
{
    uint32_t unused = bt::vlan_bd(10, 10);
    uint32_t used = bt::vlan_bd(11, 11);
    uint32_t l = 60;
    ASSERT_EQ(qk_add_bd_port(used, &l), 0u);
    // A domain numbered outside the user range stays.
    qk_bd_info i = vlan_info(12, 12);
    // Domains 1 and 2 exist, so marking 3 to 3967 as taken pushes the next creation to 3968, the
    // first number outside the user range. The marks are bare flags with no domain behind them and
    // have to be removed before the clear runs.
    for (uint32_t n = 3; n < 3968; n++)
        qk_bd_table[n].valid = 1;
    ASSERT_EQ(qk_create_bd(0, &i), 0u);
    EXPECT_EQ(i.hwbd, 3968u);
    for (uint32_t n = 3; n < 3968; n++)
        qk_bd_table[n].valid = 0;
    EXPECT_EQ(qk_clear_bd_list(0, nullptr), 0u);
    EXPECT_EQ(qk_bd_get_valid_ptr(unused), nullptr) << "never-used: all-ones count is no member";
    EXPECT_NE(qk_bd_get_valid_ptr(used), nullptr);
    EXPECT_NE(qk_bd_get_valid_ptr(3968), nullptr);
}

TEST_F(Bd, EntryCountAndMacDistributionCount)
{
    uint32_t seg = bt::segment_bd(5000, 500, QK_BD_FEATURE_MACDISTR);
    bt::ports(60).valid = true;
    for (uint32_t n = 0; n < 6; n++) {
        uint8_t m[6];
        bt::mac_of(n, m);
        // Entries 0 and 1 are static and count as local, 2 to 4 are software-installed and count
        // as remote, and 5 is plainly learned and not counted: 2 + 3 = 5.
        uint8_t flags = n < 2 ? IFBAF_STATIC : n < 5 ? IFBAF_SWINSTALL : 0;
        ASSERT_EQ(bridge_rtupdate(&ft, m, 1, flags, 60, nullptr, 0, (uint16_t)seg), 0);
    }
    qk_l2_md_count c = {};
    uint32_t calls = 0;
    // One call may cover only part of the table. The record carries the slot to go on from and the
    // sums so far, so it must be passed back unchanged until the slot is 0. The limit on calls
    // keeps a cursor that never returns to 0 from hanging the test.
    do {
        ASSERT_EQ(qk_count_l2_md_entries(0, &c), 0u);
        ASSERT_LT(++calls, 5u);
    } while (c.slot != 0);
    EXPECT_EQ(c.local, 2u);
    EXPECT_EQ(c.remote, 3u);
    EXPECT_EQ(c.total, 5u);
    EXPECT_EQ(qk_count_l2_md_entries(0, nullptr), 2u);
}

}  // namespace

namespace {

// Every row matches the operation table's name and mode, and a short buffer
// is refused before the handler runs.
TEST(BridgeOps, RowsRegisterAndUnregister)
{
    ASSERT_EQ(qk_bridge_ops_init(), 0u);
    for (uint32_t op : {2u, 4u, 15u, 361u, 486u, 622u, 877u, 971u, 1047u}) {
        const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(op);
        ASSERT_NE(row, nullptr) << op;
        EXPECT_STREQ(row->name, qk_dpa_op_name(op));
    }
    EXPECT_EQ(qk_dpa_op_table_lookup(48)->size1, 180u);
    EXPECT_EQ(qk_dpa_op_table_lookup(17)->size1, 44u);
    // Registration is not counted: the second call reports 1 and leaves the first one's rows in
    // place, so the single exit below is enough to remove them.
    EXPECT_EQ(qk_bridge_ops_init(), 1u) << "rows already held";
    qk_bridge_ops_exit();
    EXPECT_EQ(qk_dpa_op_table_lookup(48), nullptr);
}

}  // namespace

namespace {

// The forms the platform layer's port code calls.
class BdCalls : public ::testing::Test {
protected:
    void SetUp() override { bt::up(); }
    void TearDown() override { bt::down(); }
};

TEST_F(BdCalls, VlanToDomainAndWalks)
{
    uint32_t h = bt::vlan_bd(30, 30);
    ASSERT_NE(h, 0u);
    // This form returns the domain number and no status, so 0 is its only sign of failure.
    EXPECT_EQ(qk_get_vlan_hwbd(30), h);
    EXPECT_EQ(qk_get_vlan_hwbd(4095), 0u);
    uint32_t next = 0;
    EXPECT_EQ(qk_get_next_vlan(0, &next), 0u);
    EXPECT_EQ(next, 30u);
    EXPECT_EQ(qk_get_next_vlan(30, &next), 3u);
    uint32_t m = 60;
    qk_add_bd_port(h, &m);
    next = 0xffffffffu;
    EXPECT_EQ(qk_get_next_bd_port(h, &next), 0u);
    EXPECT_EQ(next, 60u);
    EXPECT_EQ(qk_get_next_bd_port(h, &next), 3u);
}

}  // namespace
