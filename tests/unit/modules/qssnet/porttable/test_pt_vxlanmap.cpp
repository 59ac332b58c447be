// VLAN-to-VXLAN maps of a virtual port through op 870: the structures
// created and released, the address learned in the mapped domains, the
// count of distinct mapped VLANs and the record-length check.
#include <cstdio>
#include <cstring>

#include "addr_fixture.h"
#include "bridge/qk_bridge_port.h"
#include "hostport/qk_hostport.h"
#include "platform/qk_defer.h"
#include "qk_hash.h"

using namespace pa;

namespace {

struct map_req {
    uint32_t vlan, swbd, del;
};

// The op 870 record in its wire form (little-endian words).
std::vector<uint8_t> record(uint32_t ltl, const std::vector<map_req> &entries, uint32_t count_word)
{
    std::vector<uint8_t> b;
    auto put = [&b](uint32_t v) {
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    };
    put(ltl);
    put(count_word);
    for (const map_req &m : entries) {
        put(m.vlan);
        put(m.swbd);
        put(m.del);
    }
    return b;
}

uint32_t apply(uint32_t ltl, const std::vector<map_req> &entries)
{
    std::vector<uint8_t> b = record(ltl, entries, (uint32_t)entries.size());
    uint32_t len = (uint32_t)b.size();
    return qk_create_encap_prof_mappings(0, b.data(), &len);
}

uint32_t map_count(uint32_t ltl)
{
    uint32_t n = 0xdead;
    return qk_get_ltl_vlan_vxlan_flag(ltl, &n) == 0 ? n : 0xffffffff;
}

uint32_t bd_has_port(uint32_t hwbd, uint32_t ltl)
{
    uint32_t l = ltl;
    return qk_bd_check_port(hwbd, &l);
}

}  // namespace

TEST_F(PortAddr, MappingCreatesAndReleasesItsStructures)
{
    uint32_t seg = segment_bd(5000, 7000, "tenant-a");
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    // Warm the entry pool so the heap figure compares like with like.
    ASSERT_EQ(apply(60, {{100, 7000, 0}}), 0u);
    ASSERT_EQ(apply(60, {{100, 7000, 1}}), 0u);
    qk_dp_defer_barrier();
    uint32_t base = heap_used();

    sent().clear();
    ASSERT_EQ(apply(60, {{100, 7000, 0}}), 0u);
    EXPECT_EQ(map_count(60), 1u);
    ASSERT_NE(e->vlan_swbd_map, nullptr);
    ASSERT_NE(e->vxlan_map_hash, nullptr);
    EXPECT_EQ(qk_port_vlan_vxlan_mapping_node_lookup(static_cast<qk_int32hash_tbl_t *>(e->vxlan_map_hash), 7000),
              100u);
    EXPECT_EQ(learned(seg, e->mac_addr), 60u);
    EXPECT_EQ(bd_has_port(seg, 60), 0u);
    // One frame on the mapped VLAN handed to the host untagged, then repeats.
    ASSERT_FALSE(frames(60).empty());
    EXPECT_EQ(frames(60)[0], (std::pair<uint32_t, uint32_t>{100, 1}));
    EXPECT_TRUE(listed(60));

    uint32_t vlan = 100;
    qk_bd_info info;
    memset(&info, 0xee, sizeof(info));
    ASSERT_EQ(qk_get_vlan_vxlan_mapping(60, &vlan, &info), 0u);
    EXPECT_EQ(info.seg_id, 5000u);
    EXPECT_STREQ(info.name, "tenant-a");
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&info)[172], 0);
    vlan = 101;
    EXPECT_EQ(qk_get_vlan_vxlan_mapping(60, &vlan, &info), 2u);

    ASSERT_EQ(apply(60, {{100, 7000, 1}}), 0u);
    EXPECT_EQ(map_count(60), 0u);
    EXPECT_EQ(e->vlan_swbd_map, nullptr);
    EXPECT_EQ(e->vxlan_map_hash, nullptr);
    EXPECT_EQ(learned(seg, e->mac_addr), 0u);
    EXPECT_NE(bd_has_port(seg, 60), 0u);
    qk_dp_defer_barrier();
    EXPECT_EQ(heap_used(), base);
}

TEST_F(PortAddr, MappingCountsDistinctVlansAndDeletesOnlyMappedOnes)
{
    segment_bd(5000, 7000);
    segment_bd(5001, 7001);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    ASSERT_EQ(apply(60, {{100, 7000, 0}, {100, 7000, 0}}), 0u);
    EXPECT_EQ(map_count(60), 1u);

    // The VLAN mapped again to another software BD: the old reverse entry goes.
    ASSERT_EQ(apply(60, {{100, 7001, 0}}), 0u);
    EXPECT_EQ(map_count(60), 1u);
    auto *hash = static_cast<qk_int32hash_tbl_t *>(e->vxlan_map_hash);
    EXPECT_EQ(qk_port_vlan_vxlan_mapping_node_lookup(hash, 7000), 0u);
    EXPECT_EQ(qk_port_vlan_vxlan_mapping_node_lookup(hash, 7001), 100u);

    // Deleting an unmapped VLAN neither counts down nor frees the live maps.
    ASSERT_EQ(apply(60, {{200, 7000, 1}}), 0u);
    EXPECT_EQ(map_count(60), 1u);
    EXPECT_NE(e->vlan_swbd_map, nullptr);

    // A VLAN beyond the array is refused; the others of the record apply.
    ASSERT_EQ(apply(60, {{4096, 7000, 0}, {300, 7000, 0}}), 0u);
    EXPECT_EQ(map_count(60), 2u);
    ASSERT_EQ(apply(60, {{100, 0, 1}, {300, 0, 1}}), 0u);
    EXPECT_EQ(map_count(60), 0u);
    EXPECT_EQ(e->vxlan_map_hash, nullptr);
}

// Two VLANs of a port in one segment: the way back names the last one
// mapped; either leaving keeps the port in the segment's domain with its
// address learned there and the way back on the other; the last one leaving
// takes the port out.
TEST_F(PortAddr, MappingOfTwoVlansToOneSegmentSurvivesEitherLeaving)
{
    uint32_t seg = segment_bd(5000, 7000);
    segment_bd(5001, 7001);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    ASSERT_EQ(apply(60, {{10, 7000, 0}, {11, 7000, 0}, {12, 7000, 0}}), 0u);
    auto back = [e](uint32_t swbd) {
        return qk_port_vlan_vxlan_mapping_node_lookup(static_cast<qk_int32hash_tbl_t *>(e->vxlan_map_hash), swbd);
    };
    EXPECT_EQ(back(7000), 12u);
    ASSERT_EQ(apply(60, {{12, 0, 1}}), 0u);
    EXPECT_NE(back(7000), 0u);
    EXPECT_NE(back(7000), 12u);
    EXPECT_EQ(bd_has_port(seg, 60), 0u);
    EXPECT_EQ(learned(seg, e->mac_addr), 60u);
    // 11 moves to the other segment: 10 is left for the way back to 7000.
    ASSERT_EQ(apply(60, {{11, 7001, 0}}), 0u);
    EXPECT_EQ(back(7000), 10u);
    EXPECT_EQ(back(7001), 11u);
    ASSERT_EQ(apply(60, {{10, 0, 1}}), 0u);
    EXPECT_EQ(back(7000), 0u);
    EXPECT_EQ(learned(seg, e->mac_addr), 0u);
    EXPECT_NE(bd_has_port(seg, 60), 0u);
    EXPECT_EQ(map_count(60), 1u);
}

TEST_F(PortAddr, MappingOfAccessDomainOrUncreatedBdAndNonVirtualPorts)
{
    uint32_t seg = segment_bd(5000, 7000);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    // The mapped domain is the port's access domain: unlearned, kept as member.
    e->access_hw_bd = seg;
    ASSERT_EQ(apply(60, {{100, 7000, 0}}), 0u);
    ASSERT_EQ(apply(60, {{100, 7000, 1}}), 0u);
    EXPECT_EQ(learned(seg, e->mac_addr), 0u);
    EXPECT_EQ(bd_has_port(seg, 60), 0u);

    // A software BD not yet created is recorded, learns nothing, joins nothing.
    sent().clear();
    ASSERT_EQ(apply(60, {{101, 7777, 0}}), 0u);
    EXPECT_EQ(map_count(60), 1u);
    EXPECT_TRUE(sent().empty());
    uint32_t vlan = 101;
    qk_bd_info info{};
    EXPECT_EQ(qk_get_vlan_vxlan_mapping(60, &vlan, &info), 4u);

    // Uplinks and absent ports are skipped.
    create(20, QK_PORT_TYPE_PHYS);
    ASSERT_EQ(apply(20, {{100, 7000, 0}}), 0u);
    EXPECT_EQ(map_count(20), 0u);
    EXPECT_EQ(map_count(300), 0xffffffffu);
    uint32_t any = 0;
    EXPECT_EQ(qk_set_port_vlan_vxlan_mapping(0, nullptr, &any), 0u);
}

TEST_F(PortAddr, MappingRecordLengthMustMatchItsCount)
{
    segment_bd(5000, 7000);
    create(60, QK_PORT_TYPE_VIRT, 1);
    struct {
        uint32_t count_word;
        uint32_t entries;
        uint32_t trim;  // bytes cut off the record
        uint32_t want;
    } cases[] = {
        {2, 2, 0, 0},           // 32 bytes
        {2, 2, 2, 1},           // 30 bytes
        {0x15555556, 0, 0, 1},  // 8 + 12 x count wraps to 16 in 32 bits
        {0x15555556, 1, 4, 1},
        {0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<map_req> m(c.entries, map_req{100, 7000, 1});
        std::vector<uint8_t> b = record(60, m, c.count_word);
        b.resize(b.size() - c.trim);
        uint32_t len = (uint32_t)b.size();
        EXPECT_EQ(qk_create_encap_prof_mappings(0, b.data(), &len), c.want) << c.count_word << "/" << len;
    }
    uint32_t len = 0;
    EXPECT_EQ(qk_create_encap_prof_mappings(0, nullptr, &len), 2u);
}

TEST_F(PortAddr, AnnouncementOfMappedAccessPortCoversEveryMappedVlan)
{
    segment_bd(5000, 7000);
    segment_bd(5001, 7001);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    ASSERT_EQ(apply(60, {{100, 7000, 0}, {200, 7001, 0}}), 0u);
    sent().clear();
    qk_port_mac_move_send_all_vlans(e);
    EXPECT_EQ(frames(60), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {100, 1}, {200, 1}}));
}

namespace {

std::vector<std::pair<uint8_t, uint32_t>> &igmp_ops()
{
    static std::vector<std::pair<uint8_t, uint32_t>> ops;
    return ops;
}

}  // namespace

// A mapping to a segment in multicast mode joins its group; deleting one
// leaves the group only once no port of the domain or mapping uses it. The
// domain's encapsulation mode is VDP, so the domain's own port add and
// remove join and leave nothing: what is seen is the mapping's.
TEST_F(PortAddr, MappingJoinsAndLeavesTheSegmentGroup)
{
    constexpr uint32_t GROUP = 0xe1010105;
    qk_bd_info info = {};
    info.vdc = 1;
    info.swbd = 7000;
    info.seg_id = 5000;
    info.group = GROUP;
    info.encap_mode = 1;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    snprintf(info.name, sizeof(info.name), "seg-mcast");
    ASSERT_EQ(qk_create_bd(0, &info), 0u);
    vlan_bd(30);
    create(60, QK_PORT_TYPE_VIRT, 1);
    create(61, QK_PORT_TYPE_VIRT, 2);
    struct restore {
        qk_br_port_ops_t saved = qk_br_port_ops;
        ~restore() { qk_br_port_ops = saved; }
    } guard;
    igmp_ops().clear();
    qk_br_port_ops.vxlan_igmp_operation = [](uint8_t op, uint32_t group, uint32_t) {
        igmp_ops().emplace_back(op, group);
    };
    qk_br_port_ops.vxlan_igmp_join_start = [](uint32_t) {};
    qk_br_port_ops.vxlan_igmp_join_stop = [](uint32_t) {};
    using ops = std::vector<std::pair<uint8_t, uint32_t>>;

    ASSERT_EQ(apply(60, {{100, 7000, 0}}), 0u);
    EXPECT_EQ(igmp_ops(), (ops{{0, GROUP}}));
    ASSERT_EQ(apply(61, {{200, 7000, 0}}), 0u);
    // A VLAN domain has no group: nothing joined.
    ASSERT_EQ(apply(61, {{300, 30, 0}}), 0u);
    EXPECT_EQ(igmp_ops(), (ops{{0, GROUP}, {0, GROUP}}));
    ASSERT_EQ(apply(60, {{100, 0, 1}}), 0u);
    EXPECT_EQ(igmp_ops().size(), 2u) << "port 61 still maps the segment";
    ASSERT_EQ(apply(61, {{200, 0, 1}}), 0u);
    EXPECT_EQ(igmp_ops(), (ops{{0, GROUP}, {0, GROUP}, {1, GROUP}}));
}

namespace {

struct gw_calls {
    uint32_t hr_size = 0, hr_calls = 0, clears = 0;
    std::vector<std::pair<uint32_t, uint32_t>> maps;  // (VXLAN HWBD, VLAN HWBD)
};
gw_calls &gw()
{
    static gw_calls g;
    return g;
}

}  // namespace

// The uplink VXLAN-gateway map: refused without a table, skipped on a
// virtual port or a down uplink; on an up uplink the table goes whole to
// the gateway, each mapped VLAN's domain is mapped to its VXLAN domain, an
// unmapped VLAN is cleared and a VXLAN id without a domain is skipped.
TEST_F(PortAddr, UplinkGatewayMapProgramsEveryVlanOfAnUpUplink)
{
    uint32_t bd10 = vlan_bd(10);
    uint32_t seg = segment_bd(5000, 7000);
    create(60, QK_PORT_TYPE_VIRT);
    create(20, QK_PORT_TYPE_PHYS);
    qk_phys_port_entry_t saved = qk_phys_port_table[20 - QK_UPLINK_LTL_FIRST];
    struct restore {
        qk_porttable_ops_t ops = qk_porttable_ops;
        qk_phys_port_entry_t *slot;
        qk_phys_port_entry_t old;
        ~restore()
        {
            qk_porttable_ops = ops;
            *slot = old;
        }
    } guard{qk_porttable_ops, &qk_phys_port_table[20 - QK_UPLINK_LTL_FIRST], saved};
    gw() = {};
    qk_porttable_ops.qzgw_hr_map = [](uint32_t, void *, uint32_t *size) -> uint32_t {
        gw().hr_calls++;
        gw().hr_size = *size;
        return 0;
    };
    qk_porttable_ops.clear_vlan_bd_map = [](uint32_t, void *) -> uint32_t {
        gw().clears++;
        return 0;
    };
    qk_porttable_ops.set_bd_map = [](uint32_t vxlan_hwbd, void *rec) -> uint32_t {
        gw().maps.emplace_back(vxlan_hwbd, *static_cast<uint32_t *>(rec));
        return 0;
    };
    std::vector<uint32_t> table(QK_VLAN_VXLAN_GW_MAP_ENTRIES, 0);
    table[10] = 7000;
    table[20] = 9999;     // no domain: skipped
    table[4095] = 7000;   // past the walk
    EXPECT_EQ(qk_set_port_vlan_vxlan_map(20, nullptr), 2u);
    EXPECT_EQ(qk_set_port_vlan_vxlan_map(60, table.data()), 0u);
    qk_phys_port_entry_t &p = qk_phys_port_table[20 - QK_UPLINK_LTL_FIRST];
    p.in_use = 1;
    p.ltl = 20;
    p.link_state = 2;
    EXPECT_EQ(qk_set_port_vlan_vxlan_map(20, table.data()), 0u);
    EXPECT_EQ(gw().hr_calls, 0u);
    EXPECT_EQ(gw().clears, 0u);
    p.link_state = 1;
    EXPECT_EQ(qk_set_port_vlan_vxlan_map(20, table.data()), 0u);
    EXPECT_EQ(gw().hr_calls, 1u);
    EXPECT_EQ(gw().hr_size, 37200u);
    EXPECT_EQ(gw().maps, (std::vector<std::pair<uint32_t, uint32_t>>{{seg, bd10}}));
    EXPECT_EQ(gw().clears, 4095u - 2u);
}
