// Private VLANs from the supervisor's private-VLAN component through the
// configuration agent: the messages from fixed vectors, the pairs in the
// data path (operations 149 and 360 byte for byte, and their order), the
// ports told (958, 919, 918), the five port items and the refusal of bad
// input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "agents/bd/bd_cfg.h"
#include "bd_env.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_download.h"
#include "codec/qk_agent_heap.h"
#include "core/dpa_cmd_handlers.h"
#include "dpa_doubles.h"
#include "pvlan_msgs.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "qk_platform.h"
#include "platform_uw/qk_platform_uw.h"
#include <hsw/qk_dpa_indirect.h>

using namespace bdt;
using cdmt::be32;
using cdmt::bytes;
using cdmt::tlv16;

namespace {

constexpr uint32_t SAP_PVLAN = 180, NOT_TAKEN = 0x419E0006;
constexpr uint8_t PRI = QK_VLAN_TYPE_PVLAN_PRIMARY, ISO = QK_VLAN_TYPE_PVLAN_ISOLATED,
                  COMM = QK_VLAN_TYPE_PVLAN_COMMUNITY;

// python3: struct.pack(">I", n) + b"".join(struct.pack(">HH", t, len(v)) + v ...)
const bytes ASSOC_100_101_102 = {
    0x00, 0x00, 0x00, 0x04, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x64, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x09, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x04, 0x00, 0x00, 0x00, 0x65,
    0x00, 0x09, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x04, 0x00, 0x00, 0x00, 0x66};
const bytes HOST_100_101 = {0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x04, 0x00, 0x02, 0x00, 0x04,
                            0x00, 0x00, 0x00, 0x64, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x65};

bytes vlan_set(const std::vector<uint32_t> &vlans)
{
    bytes set = {0x00, 0x02, 0x00, 0x00};  // size word 512, host order
    set.resize(516);
    for (uint32_t v : vlans)
        set[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    return set;
}
bytes assoc_msg(uint32_t primary, const std::vector<uint32_t> &secs, int count = -1)
{
    std::vector<cdmt::rec> r = {{7, be32(primary)}, {8, be32(count < 0 ? (uint32_t)secs.size() : (uint32_t)count)}};
    for (uint32_t s : secs)
        r.push_back({9, tlv16({{10, be32(s)}})});
    return tlv16(r);
}
bytes host_item(uint32_t p, uint32_t s) { return tlv16({{1, {4}}, {2, be32(p)}, {3, be32(s)}}); }
bytes promis_item(uint32_t p, const std::vector<uint32_t> &secs)
{
    return tlv16({{1, {5}}, {2, be32(p)}, {4, vlan_set(secs)}});
}
bytes trunk_map_item(uint32_t p, const std::vector<uint32_t> &secs)
{
    return tlv16({{1, {1}}, {2, be32(p)}, {4, vlan_set(secs)}});
}
bytes assoc_op(uint32_t primary, const bytes &msg, uint8_t seed, uint8_t user_type = 1)
{
    return cdmt::op(1, cdmt::oid(CDM_OID_TYPE_BD, SAP_PVLAN, primary, user_type), cdmt::md5_of(seed),
                    cdmt::blob(SAP_PVLAN, msg));
}
bytes assoc_del(uint32_t primary, uint8_t seed)
{
    return cdmt::op(2, cdmt::oid(CDM_OID_TYPE_BD, SAP_PVLAN, primary, 1), cdmt::md5_of(seed), {});
}
// A profile whose blobs are private-VLAN items, and VLAN items (SAP 167) after them.
bytes pv_prof(uint32_t pp_id, const std::vector<bytes> &pv_items, uint8_t seed, const std::vector<bytes> &vlan_items = {})
{
    std::vector<bytes> blobs;
    for (const bytes &i : pv_items)
        blobs.push_back(cdmt::blob(SAP_PVLAN, i));
    for (const bytes &i : vlan_items)
        blobs.push_back(cdmt::blob(SAP_VLAN, i));
    return cdmt::op(1, cdmt::oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, pp_id), cdmt::md5_of(seed),
                    cdmt::profile("pp" + std::to_string(pp_id), pp_id, blobs));
}

// The 8-byte requests of an operation, in order, as {primary, vlan, type}.
std::vector<std::vector<uint32_t>> reqs(uint16_t opcode)
{
    std::vector<std::vector<uint32_t>> out;
    for (const dpadbl::call &c : dpadbl::calls_of(opcode)) {
        EXPECT_EQ(c.in.size(), 8u);
        if (c.in.size() != 8)
            continue;
        qk_pvlan_dp_req r;
        memcpy(&r, c.in.data(), 8);
        out.push_back({r.primary, r.vlan, r.type});
    }
    return out;
}
// The opcodes of the private-VLAN table calls, in order.
std::vector<uint16_t> table_ops()
{
    std::vector<uint16_t> out;
    for (const dpadbl::call &c : dpadbl::dp().calls)
        if (c.opcode == QK_OP_INSERT_PVLAN_TABLE || c.opcode == QK_OP_SET_PVLAN_TYPE)
            out.push_back(c.opcode);
    return out;
}
using P = std::vector<uint32_t>;
using Ops = std::vector<uint16_t>;
const Ops ADD_ORDER = {QK_OP_INSERT_PVLAN_TABLE, QK_OP_SET_PVLAN_TYPE};
const Ops DEL_ORDER = {QK_OP_SET_PVLAN_TYPE, QK_OP_INSERT_PVLAN_TABLE};

bool refs(uint32_t vlan, uint32_t pp_id)
{
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    return v && qk_int32_list_find(&v->pp_list, pp_id) == 1;
}

}  // namespace

class PvlanTest : public BdTest {
protected:
    void vlans_100_101_102()
    {
        ASSERT_EQ(statuses({vlan_op(100, vlan_obj(PRI, 1), 1), vlan_op(101, vlan_obj(ISO, 1), 2),
                            vlan_op(102, vlan_obj(COMM, 1), 3)}),
                  P({0, 0, 0}));
    }
};

// The three field tables: structure sizes and rows in order with their
// flags (1 swapped, 5 counted array of nested elements; the 516-byte set a
// swapped field the engine copies unswapped, the 1-byte key flag 0).
TEST_F(PvlanTest, TheFieldTablesHoldTheComponentsRows)
{
    using rows = std::vector<std::pair<uint32_t, uint32_t>>;
    const struct {
        const tlvu_table_t &t;
        uint32_t size;
        rows want;
    } cases[] = {
        {pvlan_assoc_pri_cfg_tbl, 16, {{11, 1}, {12, 1}, {7, 1}, {8, 1}, {9, 5}}},
        {pvlan_assoc_sec_cfg_tbl, 4, {{10, 1}}},
        {pvlan_xlate_sw_tbl, 532, {{1, 0}, {2, 1}, {3, 1}, {5, 1}, {4, 1}}},
    };
    for (const auto &c : cases) {
        rows got;
        for (const tlvu_table_entry_t *e = c.t.entries; e->size != -1; e++)
            got.push_back({e->type, e->flags});
        EXPECT_EQ(got, c.want) << c.t.type_name;
        EXPECT_EQ(c.t.struct_size, c.size) << c.t.type_name;
    }
    EXPECT_EQ(pvlan_xlate_sw_tbl.entries[4].size, 516);
    EXPECT_EQ(pvlan_xlate_sw_tbl.entries[4].offset, 16u);
}

// The association and switchport messages from fixed vectors: nested TLV 9
// elements in order, the structure sized for them; defaults for absent TLVs.
TEST_F(PvlanTest, TheMessagesDecodeFromFixedVectors)
{
    EXPECT_EQ(assoc_msg(100, {101, 102}), ASSOC_100_101_102);
    EXPECT_EQ(host_item(100, 101), HOST_100_101);
    EXPECT_EQ(pvlan_assoc_pri_cfg_get_struct_sz(ASSOC_100_101_102.data(), (int)ASSOC_100_101_102.size()), 24);
    pvlan_assoc_pri_cfg_t *a = nullptr;
    ASSERT_EQ(pvlan_assoc_pri_cfg_to_struct(&a, ASSOC_100_101_102.data(), (int)ASSOC_100_101_102.size(), 0), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->pri_vlan, 100u);
    EXPECT_EQ(a->num_sec_vlans, 2u);
    EXPECT_EQ(a->sec_vlans[0].sec_vlan, 101u);
    EXPECT_EQ(a->sec_vlans[1].sec_vlan, 102u);
    tlvu_free(a);

    // A count above the elements carried is lowered to them and reported.
    bytes over = assoc_msg(100, {101}, 5);
    a = nullptr;
    ASSERT_EQ(pvlan_assoc_pri_cfg_to_struct(&a, over.data(), (int)over.size(), 0), (int)TLVU_ERR_TOO_MANY);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->num_sec_vlans, 1u);
    tlvu_free(a);

    bytes native_only = tlv16({{1, {3}}, {99, {1, 2}}});
    pvlan_xlate_sw_t *s = nullptr;
    ASSERT_EQ(pvlan_xlate_sw_to_struct(&s, native_only.data(), (int)native_only.size(), 0), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cmd_key, 3);
    EXPECT_EQ(s->native_vlan, 1u);
    EXPECT_EQ(s->vlans.size, 512u) << "an empty set that is a valid bmp4096";
    EXPECT_EQ(bmp4096_first_bit(&s->vlans), ~0u);
    tlvu_free(s);
}

// Each pair goes to 149 then 360 when it becomes operational, both VLANs
// are forced into the data path without ports; a changed list removes
// (360 then 149, the reset request) before it adds; the same list twice
// sends nothing; the object's delete drops its pairs and the VLANs.
TEST_F(PvlanTest, PairsEnterAndLeaveTheDataPathInOrder)
{
    vlans_100_101_102();
    ASSERT_EQ(statuses({vlan_op(103, vlan_obj(ISO, 1), 4)}), P({0}));
    EXPECT_EQ(created(), P{}) << "no user yet";
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({assoc_op(100, ASSOC_100_101_102, 10)}), P({0}));
    EXPECT_EQ(table_ops(), Ops({149, 360, 149, 360}));
    EXPECT_EQ(reqs(QK_OP_INSERT_PVLAN_TABLE), std::vector<P>({{100, 101, ISO}, {100, 102, COMM}}));
    EXPECT_EQ(dpadbl::calls_of(QK_OP_INSERT_PVLAN_TABLE)[0].in, bytes({100, 0, 101, 0, 4, 0, 0, 0}));
    EXPECT_EQ(created(), P({100, 101, 102}));
    for (uint32_t v : {100u, 101u, 102u})
        EXPECT_EQ(qk_find_vlan_cfg(v)->flags, QK_VLAN_ON_DP | QK_VLAN_FORCE) << v;
    EXPECT_EQ(qk_is_pvlan_assoc_operational(qk_find_vlan_cfg(100)), 1);
    EXPECT_EQ(qk_pvlan_get_primary_if_secondary(101), 100);
    EXPECT_EQ(qk_pvlan_get_primary_if_secondary(100), 0) << "a primary";

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({assoc_op(100, ASSOC_100_101_102, 11)}), P({0}));
    EXPECT_TRUE(dpadbl::dp().calls.empty()) << "no change";

    ASSERT_EQ(statuses({assoc_op(100, assoc_msg(100, {102, 103}), 12)}), P({0}));
    EXPECT_EQ(table_ops(), Ops({360, 149, 149, 360}));
    EXPECT_EQ(reqs(QK_OP_SET_PVLAN_TYPE), std::vector<P>({{101, 101, 0}, {100, 103, ISO}}));
    EXPECT_EQ(dpadbl::calls_of(QK_OP_SET_PVLAN_TYPE)[0].in, bytes({101, 0, 101, 0, 0, 0, 0, 0}));
    EXPECT_EQ(destroyed(), P({101})) << "only the pair held it";
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[101].pri_vlan, 0);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({assoc_del(100, 13)}), P({0}));
    EXPECT_EQ(table_ops(), Ops({360, 149, 360, 149}));
    EXPECT_EQ(destroyed(), P({102, 100, 103})) << "the primary with its last operational pair";
    EXPECT_EQ(qk_is_pvlan_assoc_operational(qk_find_vlan_cfg(100)), 0);
    EXPECT_EQ(statuses({assoc_del(100, 14)}), P({0})) << "nothing left to delete";
}

// Sent before its VLANs, an association waits not operational; each VLAN
// that arrives completes it; a secondary turned user VLAN takes its pair
// down; the dumps print the table.
TEST_F(PvlanTest, AnAssociationBeforeItsVlansWaitsForThem)
{
    ASSERT_EQ(statuses({assoc_op(100, ASSOC_100_101_102, 1)}), P({0}));
    EXPECT_EQ(table_ops(), Ops{});
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[101].pri_vlan, 100);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[101].state, 1u);
    std::string dump = fifo(qssdpa_cmd_dump_pvlan_assoc_tbl);
    EXPECT_NE(dump.find("Primary  Secondary  State              Type\n-------  ---------  -----------------  ----\n"
                        "    100        101   NON-OPERTATIONAL  UNKNOWN\n"),
              std::string::npos)
        << dump;
    dump = fifo(qssdpa_cmd_dump_pvlan_tbl);
    EXPECT_NE(dump.find("Primary VLAN: 100\n\tprivate-vlan association: 101-102\n"), std::string::npos) << dump;

    vlans_100_101_102();
    EXPECT_EQ(reqs(QK_OP_INSERT_PVLAN_TABLE), std::vector<P>({{100, 101, ISO}, {100, 102, COMM}}));
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[101].state, 0u);
    dump = fifo(qssdpa_cmd_dump_pvlan_assoc_tbl);
    EXPECT_NE(dump.find("    100        101        OPERATIONAL  PVLAN_SECONDARY_ISOLATED\n"), std::string::npos) << dump;

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({vlan_op(101, vlan_obj(QK_VLAN_TYPE_USER, 1), 5)}), P({0}));
    EXPECT_EQ(reqs(QK_OP_SET_PVLAN_TYPE), std::vector<P>({{101, 101, 0}}));
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[101].state, 1u);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[101].type, 0);
    EXPECT_EQ(qk_is_pvlan_assoc_operational(qk_find_vlan_cfg(100)), 1) << "102 still is";
}

// Numbers no VLAN has are left out with the rest applied; a bad primary, a
// foreign user type or a short set refuses the object; key 2 outside a
// private-VLAN trunk is ignored.
TEST_F(PvlanTest, BadInputIsLeftOutOrRefused)
{
    vlans_100_101_102();
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({assoc_op(100, assoc_msg(100, {0, 4095, 5000, 101}), 1)}), P({0}));
    EXPECT_EQ(reqs(QK_OP_INSERT_PVLAN_TABLE), std::vector<P>({{100, 101, ISO}}));
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[0].pri_vlan, 0);
    bytes big = assoc_msg(70000, {102});
    EXPECT_EQ(statuses({assoc_op(70000, big, 2)}), P({NOT_TAKEN}));
    EXPECT_EQ(statuses({assoc_op(4095, assoc_msg(4095, {102}), 3)}), P({NOT_TAKEN}));
    EXPECT_EQ(statuses({assoc_op(102, assoc_msg(102, {101}), 4, 2)}), P({NOT_TAKEN})) << "user type 2";
    EXPECT_EQ(statuses({assoc_op(100, assoc_msg(100, {101, 102}, 9), 5)}), P({NOT_TAKEN}))
        << "count above the elements";
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[102].pri_vlan, 0);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[101].pri_vlan, 100) << "the pairs before intact";

    bytes short_set = tlv16({{1, {5}}, {2, be32(100)}, {4, {0x00, 0x02, 0x00, 0x00, 0xff}}});
    bytes bad_size = promis_item(100, {101});
    bad_size[4 + 4 + 1 + 4 + 4 + 4 + 1] = 0x03;  // size word 768
    EXPECT_EQ(statuses({pv_prof(7, {short_set}, 6)}), P({NOT_TAKEN}));
    EXPECT_EQ(statuses({pv_prof(7, {bad_size}, 7)}), P({NOT_TAKEN}));
    EXPECT_EQ(statuses({pv_prof(7, {host_item(100, 0)}, 8)}), P({NOT_TAKEN}));
    EXPECT_EQ(statuses({pv_prof(7, {host_item(70000, 101)}, 9)}), P({NOT_TAKEN}));
    EXPECT_EQ(qk_find_prof_by_ppid(7), nullptr);

    bytes trunk_allowed = tlv16({{1, {2}}, {4, vlan_set({101})}});
    ASSERT_EQ(statuses({pv_prof(8, {trunk_allowed, promis_item(100, {0, 101, 4095})}, 10)}), P({0}));
    qk_profile_cfg *p = qk_find_prof_by_ppid(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->present[QK_CFG_PVLAN_TRUNK_ALLOWED], 0) << "not a private-VLAN trunk";
    EXPECT_EQ(p->present[QK_CFG_PVLAN_MAPPING], 1);
    const bmp4096 *set = reinterpret_cast<const bmp4096 *>(&p->cfg.pvlan_prom_secondaries);
    EXPECT_EQ(bmp4096_first_bit(set), 101u);
    EXPECT_EQ(bmp4096_next_bit(set, 101), ~0u) << "0 and 4095 left out";

    // Bit 4095 of a trunk mapping would land past the 4095-entry table.
    ASSERT_EQ(statuses({pv_prof(9, {trunk_map_item(10, {101, 4095})}, 11)}), P({0}));
    qk_profile_cfg *t = qk_find_prof_by_ppid(9);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->cfg.pvlan_trunk_map, nullptr);
    EXPECT_EQ(t->cfg.pvlan_trunk_map[101], 10);
}

// A failed insertion of a new primary's entry applies none of its pairs,
// so nothing in the data path is left that no delete can find.
TEST_F(PvlanTest, AnEntryThatCannotBeStoredAppliesNoPair)
{
    vlans_100_101_102();
    std::vector<uint32_t> filler;
    void *none = nullptr;
    for (uint32_t k = 5000; k < 5000 + 4 * QK_PVLAN_ASSOC_POOL_MAX; k++) {
        if (qk_int32hash_tbl_add(qk_pvlan_assoc_table, k, &none) != 0)
            break;
        filler.push_back(k);
    }
    ASSERT_LT(filler.size(), 4u * QK_PVLAN_ASSOC_POOL_MAX) << "the pool's limit";
    dpadbl::dp().calls.clear();
    EXPECT_EQ(statuses({assoc_op(100, ASSOC_100_101_102, 1)}), P({NOT_TAKEN}));
    EXPECT_EQ(table_ops(), Ops{});
    EXPECT_EQ(created(), P{});
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[101].pri_vlan, 0);
    for (uint32_t k : filler)
        qk_int32hash_tbl_remove(qk_pvlan_assoc_table, k);
    EXPECT_EQ(statuses({assoc_op(100, ASSOC_100_101_102, 2)}), P({0}));
    EXPECT_EQ(table_ops(), Ops({149, 360, 149, 360}));
}

// The ports of a profile that carries a VLAN are told by their mode: a
// host port with 919 then 918, a promiscuous port with 918, an access port
// not at all; the 6-byte request names the VLAN and the add flag.
TEST_F(PvlanTest, PortsAreToldByTheirMode)
{
    vlans_100_101_102();
    ASSERT_EQ(statuses({pv_prof(5, {host_item(100, 101)}, 4), pv_prof(6, {promis_item(100, {101, 102})}, 5)}),
              P({0, 0}));
    attach(5, 60);
    attach(6, 61);
    attach(5, 62);
    uint8_t host[5] = {3, 0, 0, 0, 0}, prom[5] = {2, 0, 0, 0, 0}, access[5] = {};
    dpadbl::dp().out[{QK_OP_GET_PVLAN_PORT_MODE, 60}] = bytes(host, host + 5);
    dpadbl::dp().out[{QK_OP_GET_PVLAN_PORT_MODE, 61}] = bytes(prom, prom + 5);
    dpadbl::dp().out[{QK_OP_GET_PVLAN_PORT_MODE, 62}] = bytes(access, access + 5);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({assoc_op(100, assoc_msg(100, {101}), 1)}), P({0}));
    std::vector<std::pair<uint16_t, uint32_t>> seen;
    for (const dpadbl::call &c : dpadbl::dp().calls)
        if (c.opcode == QK_OP_SET_PVLAN_CONFIG || c.opcode == QK_OP_APPLY_SET_CBL_PVLAN_HOST) {
            seen.push_back({c.opcode, c.key});
            EXPECT_EQ(c.in, bytes({101, 0, 1, 0, 0, 0}));
        }
    // VLAN 101 is in both profiles: 60 (host) and 62 (access) of profile 5, 61 (promiscuous) of 6.
    EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint32_t>>{{919, 60}, {918, 60}, {918, 61}}));
    EXPECT_EQ(dpadbl::calls_of(QK_OP_GET_PVLAN_PORT_MODE).size(), 3u);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({assoc_op(100, assoc_msg(100, {}), 2)}), P({0}));
    std::vector<dpadbl::call> c918 = dpadbl::calls_of(QK_OP_SET_PVLAN_CONFIG);
    ASSERT_EQ(c918.size(), 2u);
    for (const dpadbl::call &c : c918)
        EXPECT_EQ(c.in, bytes({101, 0, 0, 0, 0, 0})) << "removed";
}

// Promiscuous to host keeps the primary in the download record; the old
// promiscuous primary keeps the profile's reference while another item
// still uses it.
TEST_F(PvlanTest, ItemsOwnTheirFieldsAndKeepReferencesInUse)
{
    vlans_100_101_102();
    ASSERT_EQ(statuses({pv_prof(5, {promis_item(100, {101, 102})}, 4)}), P({0}));
    attach(5, 60);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({pv_prof(5, {host_item(100, 101)}, 5)}), P({0}));
    std::vector<dpadbl::call> dl = dpadbl::calls_of(819);
    ASSERT_EQ(dl.size(), 1u);
    EXPECT_EQ(dl[0].in[16], 100) << "primary";
    EXPECT_EQ(dl[0].in[18], 101) << "secondary";
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    EXPECT_EQ(p->cfg.pvlan_primary, 100);
    EXPECT_EQ(p->cfg.pvlan_prom_primary, 0);
    EXPECT_TRUE(refs(100, 5));
    EXPECT_TRUE(refs(101, 5));
    EXPECT_FALSE(refs(102, 5));

    // Mapping 200 {201} replaces 100 {101}; 100 stays the access VLAN.
    ASSERT_EQ(statuses({vlan_op(200, vlan_obj(PRI, 1), 6), vlan_op(201, vlan_obj(ISO, 1), 7),
                        pv_prof(6, {promis_item(100, {101})}, 8, {access_item(100)})}),
              P({0, 0, 0}));
    ASSERT_TRUE(refs(100, 6));
    ASSERT_EQ(statuses({pv_prof(6, {promis_item(200, {201})}, 9, {access_item(100)})}), P({0}));
    EXPECT_TRUE(refs(100, 6)) << "still the access VLAN";
    EXPECT_FALSE(refs(101, 6));
    EXPECT_TRUE(refs(200, 6));
    EXPECT_TRUE(refs(201, 6));
}

// Detach releases what attach created: the item's record chosen by its
// configured byte, also for a port in a network.
TEST_F(PvlanTest, DetachReleasesWhatAttachCreated)
{
    ASSERT_EQ(statuses({vlan_op(300, vlan_obj(QK_VLAN_TYPE_USER, 1), 1), vlan_op(301, vlan_obj(QK_VLAN_TYPE_USER, 1), 2)}),
              P({0, 0}));
    static qk_profile_cfg p;
    static qk_interface_cfg i;
    static qk_network_cfg n;
    memset(&p, 0, sizeof p);
    memset(&i, 0, sizeof i);
    memset(&n, 0, sizeof n);
    p.pp_id = 40;
    p.present[QK_CFG_PVLAN_TRUNK_ALLOWED] = 1;
    qk_cfg_vlan_bmp_t set;
    memcpy(&set, vlan_set({300}).data(), sizeof set);
    p.cfg.pvlan_allowed = &set;
    p.present[QK_CFG_PVLAN_HOST_ASSOC] = 1;
    p.cfg.pvlan_primary = 301;
    p.cfg.pvlan_secondary = 301;
    i.if_index = 0x1c000011;  // configures neither item

    struct {
        const char *name;
        qk_interface_cfg *intf;
        qk_network_cfg *nw;
    } cases[] = {{"interface without the items", &i, nullptr}, {"port in a network", nullptr, &n}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A user while the port attaches, none left when it detaches.
        for (uint32_t v : {300u, 301u})
            qk_int32_list_add(&qk_find_vlan_cfg(v)->if_list, 0x1c000099);
        dpadbl::dp().calls.clear();
        qk_pvlan_trunk_allowed_vlans_attach_hdlr(&p, c.intf, c.nw, 60);
        qk_pvlan_host_assoc_attach_hdlr(&p, c.intf, c.nw, 60);
        EXPECT_EQ(created(), P({300, 301}));
        for (uint32_t v : {300u, 301u})
            qk_int32_list_remove(&qk_find_vlan_cfg(v)->if_list, 0x1c000099);
        dpadbl::dp().calls.clear();
        qk_pvlan_trunk_allowed_vlans_detach_hdlr(&p, c.intf, c.nw, 60);
        qk_pvlan_host_assoc_detach_hdlr(&p, c.intf, c.nw, 60);
        EXPECT_EQ(destroyed(), P({300, 301}));
    }
}

// Promiscuous trunk mapping: primary 10 from {101, 102} to {102, 103}
// within one object; a secondary moved to primary 20, which had no group.
TEST_F(PvlanTest, TheTrunkMappingTableFollowsEachPrimary)
{
    ASSERT_EQ(statuses({pv_prof(5, {trunk_map_item(10, {101, 102}), trunk_map_item(10, {102, 103})}, 1)}), P({0}));
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    ASSERT_NE(p->cfg.pvlan_trunk_map, nullptr);
    EXPECT_EQ(p->cfg.pvlan_trunk_map[101], 0);
    EXPECT_EQ(p->cfg.pvlan_trunk_map[102], 10);
    EXPECT_EQ(p->cfg.pvlan_trunk_map[103], 10);
    EXPECT_FALSE(refs(101, 5));
    EXPECT_TRUE(refs(103, 5));
    EXPECT_TRUE(refs(10, 5));

    ASSERT_EQ(statuses({pv_prof(5, {trunk_map_item(10, {101, 102}), trunk_map_item(20, {102})}, 2)}), P({0}));
    p = qk_find_prof_by_ppid(5);
    EXPECT_EQ(p->cfg.pvlan_trunk_map[101], 10);
    EXPECT_EQ(p->cfg.pvlan_trunk_map[102], 20);
    EXPECT_EQ(p->cfg.pvlan_trunk_map[103], 0);
    EXPECT_TRUE(refs(20, 5));
    EXPECT_FALSE(refs(103, 5));
}

namespace {
uint32_t asserts_seen;
void count_assert(uint32_t *) { asserts_seen++; }
}  // namespace

// A VLAN changed under host and promiscuous profiles marks their items for
// download again without looking into a set the record does not hold: the
// host profile's promiscuous set was never filled.
TEST_F(PvlanTest, AChangedVlanMarksPrivateVlanItemsWithoutCheckFailures)
{
    vlans_100_101_102();
    ASSERT_EQ(statuses({pv_prof(5, {host_item(100, 101)}, 4), pv_prof(6, {promis_item(100, {101, 102})}, 5)}),
              P({0, 0}));
    attach(5, 60);
    attach(6, 61);
    dpadbl::dp().calls.clear();
    asserts_seen = 0;
    qk_assert_set_counter(count_assert);
    ASSERT_EQ(statuses({vlan_op(101, vlan_obj(ISO, 2), 6), vlan_op(101, vlan_obj(ISO, 1), 7)}), P({0, 0}));
    qk_assert_set_counter(nullptr);
    EXPECT_EQ(asserts_seen, 0u);
    std::vector<uint32_t> keys;
    for (const dpadbl::call &c : dpadbl::calls_of(819))
        keys.push_back(c.key);
    EXPECT_NE(std::find(keys.begin(), keys.end(), 5u), keys.end()) << "the host profile is downloaded again";
    EXPECT_NE(std::find(keys.begin(), keys.end(), 6u), keys.end()) << "the promiscuous profile is downloaded again";
}

namespace {
// A clock that moves on at every read, so that every heartbeat check of a
// loop is due and sends: the heartbeats sent count the checks.
uint32_t ticks;
uint32_t ticking_clock(void) { return ++ticks; }
const uint8_t HB_SUP[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x51};
size_t heartbeats;
void count_heartbeat(uint32_t) { heartbeats++; }
const qk_demux_api_info_t counting_api = {0,       nullptr, count_heartbeat, nullptr, nullptr,
                                         nullptr, nullptr, nullptr,         nullptr};
// One supervisor connected, whose heartbeats are counted, on that clock.
void count_heartbeats()
{
    bytes reg(8, 0);
    memcpy(reg.data(), HB_SUP, 6);
    dpadbl::dp().out_any[399] = reg;
    fwt::cpm(HB_SUP, QK_CPM_CONN_HB, 0x0501);
    qk_demux_api_clear();
    EXPECT_EQ(qk_demux_api_register(&counting_api), 0);
    ticks = 200000;
    qk_cpm_set_clock(ticking_clock);
    heartbeats = 0;
}
size_t beats() { return std::exchange(heartbeats, 0); }
}  // namespace

// The loops over VLANs and secondaries check the supervisor heartbeat once
// per element: the trunk mapping's rescan of all 4094 entries, the
// difference it applies, the association's secondaries in each loop.
TEST_F(PvlanTest, LongLoopsKeepTheSupervisorHeartbeat)
{
    count_heartbeats();

    qk_profile_cfg prof = {};
    qk_cfg_holder h = {};
    h.cfg = &prof;
    cdm_od_op_t op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_PROFILE;
    auto map = [&](uint32_t p, const std::vector<uint32_t> &secs) {
        bytes b = trunk_map_item(p, secs);
        EXPECT_EQ(qk_parse_pvlan_config(b.data(), (uint32_t)b.size(), &op, &h), 0);
        return beats();
    };
    EXPECT_EQ(map(10, {101, 102, 103}), 3u) << "first mapping: one per secondary";
    EXPECT_EQ(map(10, {102, 104}), 4094u + 3 + 2) << "the rescan, then the old and the new set";
    EXPECT_EQ(map(20, {105}), 4094u + 1) << "a primary without a group: one before its loop";
    EXPECT_EQ(prof.cfg.pvlan_trunk_map[105], 20);
    EXPECT_EQ(prof.cfg.pvlan_trunk_map[101], 0);
    qk_heap_free(qk_agent_heap, prof.cfg.pvlan_trunk_map);

    // Neither VLAN is configured: the pairs wait, no data-path loop runs.
    op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_BD;
    op.oid.user_type = 1;
    op.oid.id.num = 100;
    auto assoc = [&](const std::vector<uint32_t> &secs) {
        bytes b = assoc_msg(100, secs);
        EXPECT_EQ(qk_parse_pvlan_config(b.data(), (uint32_t)b.size(), &op, &h), 0);
        return beats();
    };
    EXPECT_EQ(assoc({101, 102}), 2u + 2 + 2) << "the message's list, the new pairs and each addition";
    // A removal checks the rest of the list, then offers the secondary and
    // the primary for deletion (one each).
    EXPECT_EQ(assoc({102, 103}), 2u + 2 + (2 + 2) + 2 + 1)
        << "the list, the removals with their operational check and deletion, the additions";
    // The operational test of the primary walks both waiting secondaries.
    qk_vlan_cfg primary = {};
    primary.vlan_id = 100;
    primary.type = PRI;
    EXPECT_EQ(qk_is_pvlan_assoc_operational(&primary), 0);
    EXPECT_EQ(beats(), 2u);
    EXPECT_EQ(qk_is_pvlan_assoc_operational(nullptr), 0);
    EXPECT_EQ(qk_update_pvlan_assoc_info_dp(nullptr, QK_PVLAN_ASSOC_UP), -1);
    op.cmd = CDM_OID_OP_DEL;
    EXPECT_EQ(qk_parse_pvlan_config(nullptr, 0, &op, &h), 0);
    EXPECT_EQ(beats(), 2u + 2 * (2 + 2)) << "each removal, its operational check and deletion";
}

// The port items' loops: item 7's change check rescans both tables, then
// checks once per VLAN removed (its in-use test and its trace) and per VLAN
// added; the detaches of items 10 and 11 check once per VLAN released.
TEST_F(PvlanTest, PortItemLoopsKeepTheSupervisorHeartbeat)
{
    count_heartbeats();
    qk_cfg_holder h = {};
    qk_profile_cfg stored = {}, fresh = {};
    stored.pp_id = fresh.pp_id = 5;
    stored.present[QK_CFG_PVLAN_TRUNK_MAPPING] = fresh.present[QK_CFG_PVLAN_TRUNK_MAPPING] = 1;
    std::vector<uint16_t> old_map(QK_CFG_PVLAN_MAP_ENTRIES), new_map(QK_CFG_PVLAN_MAP_ENTRIES);
    old_map[301] = old_map[302] = 30;
    new_map[302] = new_map[303] = 30;
    stored.cfg.pvlan_trunk_map = old_map.data();
    fresh.cfg.pvlan_trunk_map = new_map.data();
    h.cfg = &fresh;
    EXPECT_EQ(qk_is_pvlan_trunk_mapping_changed(CDM_OID_TYPE_PROFILE, &stored, &h), 0);
    EXPECT_EQ(beats(), 2u * 4094 + 2 + 1);
    EXPECT_EQ(fresh.config_change[QK_CFG_PVLAN_TRUNK_MAPPING], QK_CFG_OPER_ADD);

    fresh.present[QK_CFG_PVLAN_HOST_ASSOC] = fresh.present[QK_CFG_PVLAN_MAPPING] = 1;
    fresh.cfg.pvlan_primary = 310;
    fresh.cfg.pvlan_secondary = 311;
    fresh.cfg.pvlan_prom_primary = 320;
    memcpy(&fresh.cfg.pvlan_prom_secondaries, vlan_set({321, 322}).data(), sizeof fresh.cfg.pvlan_prom_secondaries);
    EXPECT_EQ(qk_pvlan_host_assoc_detach_hdlr(&fresh, nullptr, nullptr, 60), 0);
    EXPECT_EQ(beats(), 2u) << "primary and secondary";
    EXPECT_EQ(qk_pvlan_mapping_detach_hdlr(&fresh, nullptr, nullptr, 60), 0);
    EXPECT_EQ(beats(), 3u) << "the primary and its two secondaries";
}

// After the last port leaves, a VLAN of an operational pair stays in the
// data path through every private-VLAN item's release.
TEST_F(PvlanTest, AnOperationalPairKeepsItsVlansAfterTheLastDetach)
{
    vlans_100_101_102();
    ASSERT_EQ(statuses({assoc_op(100, ASSOC_100_101_102, 10)}), P({0}));
    ASSERT_EQ(created(), P({100, 101, 102}));
    qk_profile_cfg p = {};
    p.pp_id = 41;
    p.present[QK_CFG_PVLAN_HOST_ASSOC] = p.present[QK_CFG_PVLAN_TRUNK_NATIVE] = 1;
    p.cfg.pvlan_primary = 100;
    p.cfg.pvlan_secondary = 101;
    p.cfg.pvlan_native = 102;
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_pvlan_host_assoc_detach_hdlr(&p, nullptr, nullptr, 60), 0);
    EXPECT_EQ(qk_pvlan_trunk_nvlan_detach_hdlr(&p, nullptr, nullptr, 60), 0);
    EXPECT_EQ(destroyed(), P{});

    // Without the pair the same detaches delete them.
    ASSERT_EQ(statuses({assoc_op(100, assoc_msg(100, {}), 11)}), P({0}));
    for (uint32_t v : {100u, 101u, 102u})
        qk_find_vlan_cfg(v)->flags |= QK_VLAN_ON_DP;
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_pvlan_host_assoc_detach_hdlr(&p, nullptr, nullptr, 60), 0);
    EXPECT_EQ(qk_pvlan_trunk_nvlan_detach_hdlr(&p, nullptr, nullptr, 60), 0);
    EXPECT_EQ(destroyed(), P({100, 101, 102}));
}

// The copies of items 10 and 9 into the stored record: an ADD copies, a DEL
// leaves 0 (host association) or VLAN 1 (trunk native), another flag
// changes nothing; a kind other than profile or interface answers 0 for
// item 10 and -1 for item 9; a missing record -1.
TEST_F(PvlanTest, HostAndNativeCopiesFollowTheChangeFlag)
{
    struct {
        uint8_t flag;
        uint16_t primary, secondary, native;
    } cases[] = {
        {QK_CFG_OPER_ADD, 200, 201, 202},
        {QK_CFG_OPER_DEL, 0, 0, 1},
        {0, 7, 8, 9},
    };
    for (const auto &c : cases) {
        qk_profile_cfg stored = {}, fresh = {};
        stored.cfg.pvlan_primary = 7;
        stored.cfg.pvlan_secondary = 8;
        stored.cfg.pvlan_native = 9;
        fresh.cfg.pvlan_primary = 200;
        fresh.cfg.pvlan_secondary = 201;
        fresh.cfg.pvlan_native = 202;
        fresh.config_change[QK_CFG_PVLAN_HOST_ASSOC] = fresh.config_change[QK_CFG_PVLAN_TRUNK_NATIVE] = c.flag;
        EXPECT_EQ(qk_pvlan_host_assoc_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
        EXPECT_EQ(qk_pvlan_trunk_nvlan_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
        EXPECT_EQ(stored.cfg.pvlan_primary, c.primary) << (int)c.flag;
        EXPECT_EQ(stored.cfg.pvlan_secondary, c.secondary) << (int)c.flag;
        EXPECT_EQ(stored.cfg.pvlan_native, c.native) << (int)c.flag;
    }
    qk_network_cfg a = {}, b = {};
    EXPECT_EQ(qk_pvlan_host_assoc_copy_cfg_change(CDM_OID_TYPE_NETWORK, &a, &b), 0);
    EXPECT_EQ(qk_pvlan_trunk_nvlan_copy_cfg_change(CDM_OID_TYPE_NETWORK, &a, &b), -1);
    qk_profile_cfg r = {};
    EXPECT_EQ(qk_pvlan_host_assoc_copy_cfg_change(CDM_OID_TYPE_PROFILE, nullptr, &r), -1);
    EXPECT_EQ(qk_pvlan_trunk_nvlan_copy_cfg_change(CDM_OID_TYPE_PROFILE, &r, nullptr), -1);
}

// The copies of items 7, 8 and 11: an ADD takes the new value into the
// stored record (allocating a table or set it lacks), a DEL frees them (item
// 11 clears its primary and set), an ADD without a value is refused with the
// stored record unchanged; into the download record the set and the table
// go whole, a network's item 8 copies nothing and item 7 refuses a network.
TEST_F(PvlanTest, TrunkAndMappingCopiesFollowTheChangeFlag)
{
    qk_profile_cfg stored = {}, fresh = {};
    std::vector<uint16_t> map(QK_CFG_PVLAN_MAP_ENTRIES);
    map[401] = 40;
    qk_cfg_vlan_bmp_t allowed;
    memcpy(&allowed, vlan_set({5, 6}).data(), sizeof allowed);
    fresh.cfg.pvlan_trunk_map = map.data();
    fresh.cfg.pvlan_allowed = &allowed;
    fresh.cfg.pvlan_prom_primary = 50;
    memcpy(&fresh.cfg.pvlan_prom_secondaries, vlan_set({51}).data(), sizeof allowed);
    for (uint32_t item : {QK_CFG_PVLAN_TRUNK_MAPPING, QK_CFG_PVLAN_TRUNK_ALLOWED, QK_CFG_PVLAN_MAPPING})
        fresh.config_change[item] = QK_CFG_OPER_ADD;
    EXPECT_EQ(qk_pvlan_trunk_mapping_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
    EXPECT_EQ(qk_pvlan_trunk_allowed_vlans_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
    EXPECT_EQ(qk_pvlan_mapping_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
    ASSERT_NE(stored.cfg.pvlan_trunk_map, nullptr);
    ASSERT_NE(stored.cfg.pvlan_trunk_map, map.data()) << "a copy of its own";
    EXPECT_EQ(stored.cfg.pvlan_trunk_map[401], 40);
    ASSERT_NE(stored.cfg.pvlan_allowed, nullptr);
    EXPECT_EQ(memcmp(stored.cfg.pvlan_allowed, &allowed, sizeof allowed), 0);
    EXPECT_EQ(stored.cfg.pvlan_prom_primary, 50);

    qk_cfg_for_dp_t dp = {};
    EXPECT_EQ(qk_copy_pvlan_trunk_mapping(CDM_OID_TYPE_PROFILE, &dp, &stored), 0);
    EXPECT_EQ(memcmp(dp.pvlan_promis_trunk_table, map.data(), sizeof dp.pvlan_promis_trunk_table), 0);
    EXPECT_EQ(qk_copy_pvlan_trunk_allowed_vlans(CDM_OID_TYPE_PROFILE, &dp, &stored), 0);
    EXPECT_EQ(memcmp(dp.pvlan_bitmap, &allowed, sizeof dp.pvlan_bitmap), 0);
    qk_cfg_for_dp_t untouched = {};
    qk_network_cfg nw = {};
    EXPECT_EQ(qk_copy_pvlan_trunk_allowed_vlans(CDM_OID_TYPE_NETWORK, &untouched, &nw), 0);
    EXPECT_EQ(qk_copy_pvlan_trunk_mapping(CDM_OID_TYPE_NETWORK, &untouched, &nw), -1);
    EXPECT_EQ(qk_copy_pvlan_mapping(CDM_OID_TYPE_NETWORK, &untouched, &nw), -1);
    const qk_cfg_for_dp_t zero = {};
    EXPECT_EQ(memcmp(&untouched, &zero, sizeof untouched), 0);

    // An ADD without a value: refused, the stored table and set kept.
    qk_profile_cfg empty = {};
    empty.config_change[QK_CFG_PVLAN_TRUNK_MAPPING] = empty.config_change[QK_CFG_PVLAN_TRUNK_ALLOWED] =
        QK_CFG_OPER_ADD;
    EXPECT_EQ(qk_pvlan_trunk_mapping_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &empty), -1);
    EXPECT_EQ(qk_pvlan_trunk_allowed_vlans_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &empty), -1);
    ASSERT_NE(stored.cfg.pvlan_trunk_map, nullptr);
    EXPECT_EQ(stored.cfg.pvlan_trunk_map[401], 40);

    for (uint32_t item : {QK_CFG_PVLAN_TRUNK_MAPPING, QK_CFG_PVLAN_TRUNK_ALLOWED, QK_CFG_PVLAN_MAPPING})
        fresh.config_change[item] = QK_CFG_OPER_DEL;
    EXPECT_EQ(qk_pvlan_trunk_mapping_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
    EXPECT_EQ(qk_pvlan_trunk_allowed_vlans_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
    EXPECT_EQ(qk_pvlan_mapping_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
    EXPECT_EQ(stored.cfg.pvlan_trunk_map, nullptr);
    EXPECT_EQ(stored.cfg.pvlan_allowed, nullptr);
    EXPECT_EQ(stored.cfg.pvlan_prom_primary, 0);
    EXPECT_EQ(memcmp(&stored.cfg.pvlan_prom_secondaries, vlan_set({}).data(), sizeof allowed), 0);
}

// Item 8 removed while the record still uses one of its VLANs as its native
// VLAN: that VLAN keeps the profile's reference, the other loses it.
TEST_F(PvlanTest, RemovedTrunkAllowedVlansKeepTheReferencesStillInUse)
{
    ASSERT_EQ(statuses({vlan_op(5, vlan_obj(QK_VLAN_TYPE_USER, 1), 1), vlan_op(6, vlan_obj(QK_VLAN_TYPE_USER, 1), 2)}),
              P({0, 0}));
    for (uint32_t v : {5u, 6u})
        ASSERT_EQ(qk_int32_list_add(&qk_find_vlan_cfg(v)->pp_list, 42), 0);
    qk_profile_cfg stored = {}, fresh = {};
    stored.pp_id = fresh.pp_id = 42;
    qk_cfg_vlan_bmp_t allowed;
    memcpy(&allowed, vlan_set({5, 6}).data(), sizeof allowed);
    stored.present[QK_CFG_PVLAN_TRUNK_ALLOWED] = 1;
    stored.cfg.pvlan_allowed = &allowed;
    fresh.present[QK_CFG_NATIVE_VLAN] = 1;
    fresh.cfg.native_vlan = 5;
    qk_cfg_holder h = {};
    h.cfg = &fresh;
    EXPECT_EQ(qk_is_pvlan_trunk_allowed_vlans_changed(CDM_OID_TYPE_PROFILE, &stored, &h), 0);
    EXPECT_EQ(fresh.config_change[QK_CFG_PVLAN_TRUNK_ALLOWED], QK_CFG_OPER_DEL);
    EXPECT_TRUE(refs(5, 42)) << "still the native VLAN";
    EXPECT_FALSE(refs(6, 42));
}
