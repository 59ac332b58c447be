// The service-chaining configuration agent on the recording call channel:
// service-node objects (records, the adjacency held in the bridge-domain
// agent, the bridge-domain lookup), service paths, maps and idle time-outs,
// deletes, refused objects, and the per-port items 41 and 42.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/bd/qk_bd_agent.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/vns/qk_vns.h"
#include "agents/vns/qk_vns_agent.h"
#include "agents/vns/vns_cfg.h"
#include "fw_env.h"
#include "qk_list.h"
#include "hsw_agents_vns_msgs.h"
#include "qk_agent_heap.h"
#include "qk_hash.h"
#include "qk_mempool.h"
#include "tlvu.h"

using namespace fwt;

namespace {

// Builds an object's data as the parser expects it: a big-endian count, then for each record a
// 16-bit type, a 16-bit length and the value. The record {2, be16(100)} becomes 00 02 00 02 00 64.
// The count's two high bytes are fixed at 0, which is enough for 65535 records. A result can
// itself be the value of a record, as the services of a path are.
bytes tlv16(const std::vector<std::pair<uint16_t, bytes>> &recs)
{
    bytes a = {0, 0, (uint8_t)(recs.size() >> 8), (uint8_t)recs.size()};
    for (auto &[t, v] : recs) {
        a.push_back(t >> 8);
        a.push_back(t & 0xFF);
        a.push_back(v.size() >> 8);
        a.push_back(v.size() & 0xFF);
        a.insert(a.end(), v.begin(), v.end());
    }
    return a;
}
bytes be16(uint16_t v) { return {(uint8_t)(v >> 8), (uint8_t)v}; }
bytes be32(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }
bytes u8(uint8_t v) { return {v}; }

// Records written to the data path are little-endian, unlike the big-endian messages built above:
// an MTU of 1400 is 0x0578 and is stored as 78 05.
uint16_t rd16(const bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
uint32_t rd32(const bytes &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Its four bytes all differ, so a reversed byte order cannot pass the comparison.
constexpr uint32_t NODE_IP = 0x0a006405;

// A service node's object data: index, VLAN or bridge-domain name, IPv4.
bytes vsn_msg(uint16_t index, uint16_t vlan, uint32_t swbd, const char *bd_name = nullptr, uint8_t valid = 1)
{
    std::vector<std::pair<uint16_t, bytes>> r = {{0, be16(index)}, {2, be16(vlan)}, {144, be32(swbd)}};
    if (bd_name) {
        // The name travels as its length in row 146 and then 128 rows of one character each,
        // padded with zeros. A name of 128 characters therefore leaves no zero at the end, which
        // the refusal test uses.
        r.push_back({146, be16((uint16_t)strlen(bd_name))});
        for (size_t i = 0; i < 128; i++)
            r.push_back({145, u8(i < strlen(bd_name) ? (uint8_t)bd_name[i] : 0)});
    }
    // The remaining rows are the same with or without a name. Row 182 is the MTU, found at byte 8
    // of the written record, and the value 3 of row 82 is found at byte 10.
    r.push_back({3, be32(NODE_IP)});
    r.push_back({1, u8(valid)});
    r.push_back({82, u8(3)});
    r.push_back({182, be16(1400)});
    return tlv16(r);
}

// Feeds configuration objects straight to the parser and looks at two results: the operations
// recorded on the call channel and the adjacencies held in the bridge-domain agent's tables. The
// real bridge-domain agent and list modules run underneath, so they must be up before the service
// agent and go down after it.
class VnsAgent : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_char_list_init(), 0);
        ASSERT_EQ(qk_bd_agent_init(), 0);
        // Every software BD has hardware BD 7.
        dpadbl::dp().out_any[623] = {7, 0};
        ASSERT_EQ(qk_vns_agent_init(), 0);
        // The tests look for a node's adjacency in the list of its VLAN's entry, so the entries
        // for 100 and 200 are made in advance.
        for (uint32_t vlan : {100u, 200u})
            ASSERT_NE(qk_alloc_add_vlan_cfg_entry(vlan), nullptr);
    }
    void TearDown() override
    {
        // The reverse of the set-up order: the service agent goes first, while the tables and
        // lists that hold its adjacencies still exist.
        qk_vns_agent_exit();
        qk_bd_agent_exit(); // frees the VLAN entries with the table
        qk_char_list_exit();
        qk_int32_list_exit();
        FwTest::TearDown();
    }
    // Wraps the data in a global object's operation and parses it. Empty data is passed as a null
    // pointer with length 0, the form a delete uses. A test that does not care about the object
    // type found can leave out the holder and a local one is used.
    int object(uint8_t user, const bytes &data, uint8_t cmd = CDM_OID_OP_ADD, uint32_t id = 5,
               qk_cfg_holder *h = nullptr)
    {
        cdm_od_op_t op{};
        op.cmd = cmd;
        op.oid.type = CDM_OID_TYPE_GLOBAL;
        op.oid.user_type = user;
        op.oid.id.num = id;
        qk_cfg_holder local{};
        return qk_parse_vns_agent_config(data.empty() ? nullptr : data.data(), (uint32_t)data.size(), &op,
                                         h ? h : &local);
    }
    static bool vlan_holds(uint32_t vlan, uint32_t vsn)
    {
        // A VLAN without an entry counts as not holding the node, so a false result alone does not
        // prove that the VLAN exists.
        qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
        for (qk_int32_list_entry_t *e = v ? v->sn_list.first : nullptr; e; e = e->next)
            if (e->key == vsn)
                return true;
        return false;
    }
    static qk_vsn_adj_entry *adj(uint32_t vsn)
    {
        // The table stores pointers, so the read fills in the address of the live entry and not a
        // copy; it must be fetched again after each object.
        qk_vsn_adj_entry *e = nullptr;
        return qk_int32hash_tbl_read(qk_vsn_adj_cfg_tbl, vsn, &e) == 0 ? e : nullptr;
    }
};

}  // namespace

TEST_F(VnsAgent, ANodeIsWrittenWithItsHardwareBdAndHeldInItsVlan)
{
    qk_cfg_holder h{};
    ASSERT_EQ(object(1, vsn_msg(5, 100, 100), CDM_OID_OP_ADD, 5, &h), 0);
    EXPECT_EQ(h.cfg_type, 13u);
    auto c = dpadbl::calls_of(702);
    ASSERT_EQ(c.size(), 1u);
    // In this 24-byte record the index is at 0, the valid flag at 2, the IPv4 address at 4, the
    // MTU at 8 and the hardware bridge domain at 18.
    ASSERT_EQ(c[0].in.size(), 24u);
    EXPECT_EQ(rd16(c[0].in, 0), 5u);
    EXPECT_EQ(c[0].in[2], 1u);
    const uint8_t ip_net[4] = {0x0a, 0x00, 0x64, 0x05};
    EXPECT_EQ(memcmp(&c[0].in[4], ip_net, 4), 0) << "network order";
    EXPECT_EQ(rd16(c[0].in, 8), 1400u);
    EXPECT_EQ(c[0].in[10], 3u);
    EXPECT_EQ(rd16(c[0].in, 18), 7u) << "operation 623's hardware BD";
    auto l = dpadbl::calls_of(623);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(rd32(l.back().in, 36), 100u) << "the agent's lookup follows the VLAN's creation";
    EXPECT_TRUE(vlan_holds(100, 5));

    // The same VLAN again: the record is written, the adjacency untouched.
    dpadbl::reset();
    dpadbl::dp().out_any[623] = {7, 0};
    ASSERT_EQ(object(1, vsn_msg(5, 100, 100)), 0);
    // A repeated object is not filtered out: the write is done once more even though nothing
    // differs.
    EXPECT_EQ(dpadbl::calls_of(702).size(), 1u);
    EXPECT_TRUE(vlan_holds(100, 5));

    // Moved to a VXLAN bridge domain: VLAN 100 is released first.
    ASSERT_EQ(object(1, vsn_msg(5, 0, 100, "bd-web")), 0);
    // A node is held in one place at a time. Had the old VLAN kept it, the node would be listed
    // under both VLAN 100 and the new bridge domain.
    EXPECT_FALSE(vlan_holds(100, 5));
    ASSERT_NE(adj(5), nullptr);
    EXPECT_EQ(adj(5)->is_vxlan, 1u);
    EXPECT_STREQ(adj(5)->bd_name, "bd-web");
    EXPECT_EQ(adj(5)->vlan, 6u) << "the name's length";
    qk_vxlan_cfg *x = qk_find_vxlan_cfg("bd-web");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->sn_list.count, 1u);

    // Neither a VLAN nor a name: no adjacency.
    ASSERT_EQ(object(1, vsn_msg(5, 0, 100)), 0);
    EXPECT_EQ(adj(5), nullptr);
    // Either outcome is accepted here: the emptied bridge domain may be gone or may remain with no
    // nodes.
    EXPECT_EQ(qk_find_vxlan_cfg("bd-web") ? qk_find_vxlan_cfg("bd-web")->sn_list.count : 0u, 0u);

    // Valid 0: only index and MTU written, the adjacency kept.
    ASSERT_EQ(object(1, vsn_msg(5, 200, 100)), 0);
    dpadbl::reset();
    ASSERT_EQ(object(1, vsn_msg(5, 200, 100, nullptr, 0)), 0);
    c = dpadbl::calls_of(702);
    ASSERT_EQ(c.size(), 1u);
    // Although the message still has the VLAN, the address and the other rows, the expected record
    // is blank except for the index and the MTU, 1400 being 0x78 at byte 8 and 0x05 at byte 9.
    bytes only(24, 0);
    only[0] = 5;
    only[8] = 1400 & 0xFF;
    only[9] = 1400 >> 8;
    EXPECT_EQ(c[0].in, only);
    EXPECT_TRUE(vlan_holds(200, 5));

    // The delete releases VLAN 200 and writes the index alone.
    dpadbl::reset();
    cdm_oid_t oid{};
    oid.id.num = 5;
    // A delete has no data, so the parse has only the operation to go by, and the delete function
    // that follows gets just the object id. Both together must give a single write.
    EXPECT_EQ(object(1, {}, CDM_OID_OP_DEL, 5, &h), 0);
    EXPECT_EQ(qk_vsn_delete(&oid), 0);
    EXPECT_FALSE(vlan_holds(200, 5));
    c = dpadbl::calls_of(702);
    ASSERT_EQ(c.size(), 1u);
    // An all-zero record with an index is how a deletion looks to the data path; the valid byte at
    // 2 is 0.
    bytes del(24, 0);
    del[0] = 5;
    EXPECT_EQ(c[0].in, del);
    EXPECT_EQ(qk_vsn_delete(nullptr), -1);
}

TEST_F(VnsAgent, PathsMapsAndIdleTimeouts)
{
    // A path of three services: number at byte 9, services at 12, 24, 36.
    std::vector<std::pair<uint16_t, bytes>> p = {{91, be16(7)},  {130, u8(1)}, {156, u8(2)}, {129, be32(0xabcd)},
                                                 {131, u8(1)},   {125, u8(3)}, {171, u8(1)}, {184, u8(2)}};
    // Each service is a complete record list nested in a row 117. Service s gets the values 5 + s,
    // 10 + s and 20 + s, so a service in the wrong slot or a swapped field shows at once.
    for (uint16_t s = 0; s < 3; s++)
        p.push_back({117, tlv16({{132, u8(0)}, {91, be16(5 + s)}, {108, be32(10 + s)}, {110, be32(20 + s)}})});
    qk_cfg_holder h{};
    ASSERT_EQ(object(7, tlv16(p), CDM_OID_OP_ADD, 7, &h), 0);
    EXPECT_EQ(h.cfg_type, 14u);
    auto c = dpadbl::calls_of(703);
    ASSERT_EQ(c.size(), 1u);
    // A 12-byte head and three services of 12 bytes take 48, yet the record has its full 60 bytes.
    ASSERT_EQ(c[0].in.size(), 60u);
    EXPECT_EQ(rd16(c[0].in, 0), 7u);
    EXPECT_EQ(c[0].in[9], 3u);
    EXPECT_EQ(c[0].in[10], 1u) << "firewall-appliance flag";
    EXPECT_EQ(c[0].in[11], 2u);
    for (uint32_t s = 0; s < 3; s++) {
        // The third service, s = 2, starts at 12 + 24 = 36, so its index 7 is read at 38, its 12
        // at 40 and its 22 at 44.
        EXPECT_EQ(rd16(c[0].in, 12 + 12 * s + 2), 5 + s);
        EXPECT_EQ(rd32(c[0].in, 12 + 12 * s + 4), 10 + s);
        EXPECT_EQ(rd32(c[0].in, 12 + 12 * s + 8), 20 + s);
    }

    // A map to path 7, then its delete.
    ASSERT_EQ(object(6, tlv16({{129, be32(4000)}, {173, be32(9)}, {133, be16(7)}}), CDM_OID_OP_ADD, 4000, &h), 0);
    EXPECT_EQ(h.cfg_type, 15u);
    c = dpadbl::calls_of(963);
    ASSERT_EQ(c.size(), 1u);
    // Byte 0 tells the two uses of operation 963 apart: 1 sets the map and 0, further down,
    // deletes it. The map's id is at byte 4 in both.
    EXPECT_EQ(c[0].in[0], 1u);
    EXPECT_EQ(rd32(c[0].in, 4), 4000u);
    EXPECT_EQ(rd32(c[0].in, 8), 9u);
    EXPECT_EQ(rd16(c[0].in, 12), 7u);
    cdm_oid_t oid{};
    EXPECT_EQ(qk_pp_svcpath_map_delete(&oid), -1) << "id 0";
    // The count stays at the one call made by the add, so an id of 0 is refused before the data
    // path is asked.
    EXPECT_EQ(dpadbl::calls_of(963).size(), 1u);
    oid.id.num = 4000;
    EXPECT_EQ(qk_pp_svcpath_map_delete(&oid), 0);
    c = dpadbl::calls_of(963);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].in[0], 0u);
    EXPECT_EQ(rd32(c[1].in, 4), 4000u);
    dpadbl::dp().fail[963] = 2;
    // The data path's status 2 is not passed on; the caller sees -1, the same as for a refused id.
    EXPECT_EQ(qk_pp_svcpath_map_delete(&oid), -1);

    // Idle time-outs: no object type; missing ones go as 0.
    h = {};
    ASSERT_EQ(object(8, tlv16({{190, be16(3600)}, {192, be16(30)}}), CDM_OID_OP_ADD, 0, &h), 0);
    // The holder was emptied before this parse, so 0 means that no type was set and not that the
    // map's 15 was overwritten by chance.
    EXPECT_EQ(h.cfg_type, 0u);
    c = dpadbl::calls_of(1124);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].in.size(), 12u);
    EXPECT_EQ(rd16(c[0].in, 0), 3600u);
    // Rows 190 and 192 fill the fields at 0 and 4. The one between them was not in the message and
    // must go out as 0.
    EXPECT_EQ(rd16(c[0].in, 2), 0u);
    EXPECT_EQ(rd16(c[0].in, 4), 30u);
    EXPECT_EQ(object(8, {}, CDM_OID_OP_DEL, 0, &h), 0);
    EXPECT_EQ(h.cfg_type, 0u) << "no delete function runs";
}

TEST_F(VnsAgent, RefusedObjectsChangeNothing)
{
    qk_cfg_holder h{};
    cdm_od_op_t op{};
    // A missing operation or holder has its own error code, while the refusals below that concern
    // the object's content give -1.
    EXPECT_EQ(qk_parse_vns_agent_config(nullptr, 0, nullptr, &h), (int)CDM_ERR_INVALID_ARG);
    EXPECT_EQ(qk_parse_vns_agent_config(nullptr, 0, &op, nullptr), (int)CDM_ERR_INVALID_ARG);
    op.oid.type = 4;
    EXPECT_EQ(qk_parse_vns_agent_config(nullptr, 0, &op, &h), -1);
    // The count promises nine records but two bytes follow, so the list ends inside its first
    // record header. All four known user types have to notice it.
    const bytes junk = {0, 0, 0, 9, 0, 1};
    for (uint8_t user : {1, 6, 7, 8})
        EXPECT_EQ(object(user, junk), -1) << (int)user;
    EXPECT_EQ(object(1, {}), -1) << "no data";
    EXPECT_EQ(object(9, vsn_msg(5, 100, 100)), 0) << "an unknown user type is only logged";
    // Command 3 is neither the add nor the delete, and good data does not save it.
    EXPECT_EQ(object(1, vsn_msg(5, 100, 100), 3), -1);
    // The two values lie just outside the accepted range of node indexes, 1 to 255. The checks
    // after the loop make sure that no adjacency was entered before the index was refused.
    for (uint16_t index : {0, 256})
        EXPECT_EQ(object(1, vsn_msg(index, 100, 100)), -1) << index;
    EXPECT_FALSE(vlan_holds(100, 0));
    EXPECT_FALSE(vlan_holds(100, 256));
    const std::string long_name(128, 'b');
    EXPECT_EQ(object(1, vsn_msg(5, 0, 100, long_name.c_str())), -1) << "no room for the terminator";
    // Dropping one character gives 127, the longest name that still leaves room for its
    // terminator.
    EXPECT_EQ(object(1, vsn_msg(5, 0, 100, long_name.substr(1).c_str())), 0);
    ASSERT_NE(adj(5), nullptr);
    EXPECT_EQ(strlen(adj(5)->bd_name), 127u);
    cdm_oid_t oid{};
    oid.id.num = 5;
    EXPECT_EQ(qk_vsn_delete(&oid), 0);
    dpadbl::reset();
    EXPECT_TRUE(dpadbl::calls_of(702).empty());
    EXPECT_EQ(adj(5), nullptr);
}

TEST_F(VnsAgent, ItemsStoreTheirBytesAndTheChangeCheckSeesAByteSwitch)
{
    // Throughout this test stored is the configuration in force and next the one just parsed; the
    // holder points to next, where the parse and the change checks put their results.
    qk_profile_cfg stored{}, next{};
    qk_cfg_holder h{};
    h.cfg = &next;
    cdm_od_op_t op{};
    op.oid.type = CDM_OID_TYPE_PROFILE;
    op.oid.id.num = 3000;
    // Row 1 selects the item: 4 is item 41, 5 is item 42, and 6 sets none. Row 2 is the item's
    // byte and row 5 the organisation's name, sent without a terminator.
    bytes vsn = tlv16({{1, u8(4)}, {2, u8(1)}});
    ASSERT_EQ(qk_parse_vns_agent_config(vsn.data(), (uint32_t)vsn.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, 41u);
    EXPECT_EQ(next.cfg.vsn_enabled, 1u);
    bytes org = tlv16({{1, u8(5)}, {2, u8(1)}, {5, bytes{'o', 'r', 'g', 'A'}}});
    ASSERT_EQ(qk_parse_vns_agent_config(org.data(), (uint32_t)org.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, 42u);
    EXPECT_STREQ(next.cfg.org_name, "orgA");
    // Cleared so that the 42 of the previous parse cannot be mistaken for a type set by key 6.
    h.cfg_type = 0;
    bytes other = tlv16({{1, u8(6)}, {2, u8(1)}});
    EXPECT_EQ(qk_parse_vns_agent_config(other.data(), (uint32_t)other.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, 0u) << "key 6 sets no item";

    // First configuration: added; then the same byte: no change; then the
    // byte switched under the same (empty) name: a change.
    ASSERT_EQ(qk_vsn_changed(CDM_OID_TYPE_PROFILE, nullptr, &h), 0);
    EXPECT_EQ(next.config_change[41], QK_CFG_OPER_ADD);
    // With the item present on both sides the check has to compare values; if it were present on
    // one side only, that alone would decide the result.
    stored.present[41] = next.present[41] = 1;
    stored.cfg.vsn_enabled = 1;
    // The change mark is cleared before each check, or an earlier ADD would still be there when
    // the check finds no difference.
    next.config_change[41] = 0;
    ASSERT_EQ(qk_vsn_changed(CDM_OID_TYPE_PROFILE, &stored, &h), 0);
    EXPECT_EQ(next.config_change[41], 0u);
    next.cfg.vsn_enabled = 0;
    ASSERT_EQ(qk_vsn_changed(CDM_OID_TYPE_PROFILE, &stored, &h), 0);
    // A changed value is marked as an add, even when the byte goes from 1 to 0. The delete mark is
    // for an item that is no longer present, as shown below.
    EXPECT_EQ(next.config_change[41], QK_CFG_OPER_ADD);
    ASSERT_EQ(qk_vsn_copy_cfg_change(CDM_OID_TYPE_PROFILE, &stored, &next), 0);
    // The copy carries the new byte 0 into the stored configuration, which completes the change.
    EXPECT_EQ(stored.cfg.vsn_enabled, 0u);
    stored.present[42] = next.present[42] = 1;
    stored.cfg.org_enabled = 0;
    strcpy(stored.cfg.org_name, "orgA");
    next.config_change[42] = 0;
    ASSERT_EQ(qk_org_changed(CDM_OID_TYPE_PROFILE, &stored, &h), 0);
    EXPECT_EQ(next.config_change[42], QK_CFG_OPER_ADD) << "organisation byte 0 -> 1 under the same name";
    next.present[41] = 0;
    ASSERT_EQ(qk_vsn_changed(CDM_OID_TYPE_PROFILE, &stored, &h), 0);
    EXPECT_EQ(next.config_change[41], QK_CFG_OPER_DEL);
    // Type 4 is neither a profile nor an interface and is refused.
    EXPECT_EQ(qk_vsn_changed(4, &stored, &h), -1);

    qk_cfg_for_dp_t dp{};
    next.cfg.vsn_enabled = 1;
    ASSERT_EQ(qk_copy_vsn_cfg_for_dp(CDM_OID_TYPE_PROFILE, &dp, &next), 0);
    ASSERT_EQ(qk_copy_org_cfg_for_dp(CDM_OID_TYPE_PROFILE, &dp, &next), 0);
    EXPECT_EQ(dp.vsn_enabled, 1u);
    EXPECT_EQ(dp.org_enabled, 1u);

    // The detach unbinds the port (operation 456, key 8, the LTL at 8).
    EXPECT_EQ(qk_vsn_detach_hdlr(nullptr, nullptr, nullptr, 60), 1);
    // With neither a profile nor an interface the handler returns 1 and leaves the data path
    // alone.
    EXPECT_TRUE(dpadbl::calls_of(456).empty());
    EXPECT_EQ(qk_vsn_detach_hdlr(&next, nullptr, nullptr, 60), 0);
    auto c = dpadbl::calls_of(456);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 8u);
    EXPECT_EQ(rd32(c[0].in, 8), 60u);
    EXPECT_EQ(qk_org_detach_hdlr(&next, nullptr, nullptr, 60), 0);
    c = dpadbl::calls_of(552);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 10u);
    // The organisation's detach uses operation 552 with key 10, and there the LTL is at byte 0,
    // not at byte 8 as in operation 456.
    EXPECT_EQ(rd32(c[0].in, 0), 60u);
}

TEST_F(VnsAgent, AMapReappliesItsProfileOrItsInterfaceAndNothingForAnUnknownId)
{
    // The distribution agent's profile and interface tables, one of each.
    qk_mempool_t *pool = qk_int32hash_mempool_create("vns-test", sizeof(void *));
    ASSERT_NE(pool, nullptr);
    // These tables are globals of another agent, so their previous values are kept and put back at
    // the end.
    qk_int32hash_tbl_t *saved_prof = qk_profile_cfg_table, *saved_intf = qk_interface_cfg_table;
    qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 8, nullptr, sizeof(void *), pool);
    qk_interface_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 8, nullptr, sizeof(void *), pool);
    ASSERT_NE(qk_profile_cfg_table, nullptr);
    ASSERT_NE(qk_interface_cfg_table, nullptr);
    // The tables hold pointers to these two objects and not the objects themselves, which is why
    // each add below is given the address of a pointer.
    static qk_profile_cfg prof{};
    static qk_interface_cfg intf{};
    qk_profile_cfg *pp = &prof;
    qk_interface_cfg *ip = &intf;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_profile_cfg_table, 4000, &pp), 0);
    ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, 0x1c000007, &ip), 0);
    // Marking something as modified means adding its id to one of these two lists, so both must
    // exist before the first call.
    qk_int32_list_create_data(&qk_modified_ppid_list, 0, nullptr);
    qk_int32_list_create_data(&qk_modified_intf_list, 0, nullptr);

    cdm_oid_t oid{};
    qk_cfg_holder h{};
    EXPECT_EQ(qk_pp_svcpath_map_mark_prof_modified(nullptr, &h), -1);
    EXPECT_EQ(qk_pp_svcpath_map_mark_prof_modified(&oid, &h), -1) << "id 0";
    oid.id.num = 4000;
    EXPECT_EQ(qk_pp_svcpath_map_mark_prof_modified(&oid, &h), 0);
    // Asking for the next entry after 0 gives the first id in the list.
    EXPECT_EQ(qk_int32_list_find_next(&qk_modified_ppid_list, 0), 4000u);
    EXPECT_EQ(qk_int32_list_count(&qk_modified_intf_list), 0u);
    oid.id.num = 0x1c000007;
    EXPECT_EQ(qk_pp_svcpath_map_mark_prof_modified(&oid, &h), 0);
    EXPECT_EQ(qk_int32_list_find_next(&qk_modified_intf_list, 0), 0x1c000007u);
    EXPECT_EQ(qk_int32_list_count(&qk_modified_ppid_list), 1u) << "an interface is not taken for a profile";
    oid.id.num = 9;
    EXPECT_EQ(qk_pp_svcpath_map_mark_prof_modified(&oid, &h), 0) << "neither: only logged";
    // The sum is still 2, one profile and one interface, so the unknown id 9 went into neither
    // list.
    EXPECT_EQ(qk_int32_list_count(&qk_modified_ppid_list) + qk_int32_list_count(&qk_modified_intf_list), 2u);
    EXPECT_EQ(qk_svcpath_mark_prof_modified(&oid, &h), 0);

    qk_int32_list_destroy(&qk_modified_ppid_list);
    qk_int32_list_destroy(&qk_modified_intf_list);
    // Both tables were created on the same pool, so they are destroyed first and the pool last.
    qk_int32hash_tbl_destroy(qk_profile_cfg_table);
    qk_int32hash_tbl_destroy(qk_interface_cfg_table);
    qk_profile_cfg_table = saved_prof;
    qk_interface_cfg_table = saved_intf;
    qk_mempool_destroy(pool);
}

TEST_F(VnsAgent, AnL3NodeNeedsNoBridgeDomainAndAClearedPathCarriesItsIndexAlone)
{
    // The L3 mode byte and port follow the message's other rows.
    std::vector<std::pair<uint16_t, bytes>> r = {{0, be16(6)}, {144, be32(100)}, {3, be32(NODE_IP)}, {1, u8(1)},
                                                 {104, u8(1)},  {105, be16(19999)}, {182, be16(1400)}};
    ASSERT_EQ(object(1, tlv16(r)), 0);
    EXPECT_TRUE(dpadbl::calls_of(623).empty()) << "no lookup for a layer-3 node";
    auto c = dpadbl::calls_of(702);
    ASSERT_EQ(c.size(), 1u);
    // Row 104 arrives at byte 3 and the port of row 105 at byte 12. The bridge domain at 18 stays
    // 0 because it was never looked up.
    EXPECT_EQ(c[0].in[3], 1u);
    EXPECT_EQ(rd16(c[0].in, 12), 19999u);
    EXPECT_EQ(rd16(c[0].in, 18), 0u);

    // Valid 0: the path's index and nothing else.
    std::vector<std::pair<uint16_t, bytes>> p = {{91, be16(9)}, {130, u8(0)}, {156, u8(2)}, {129, be32(0xabcd)},
                                                 {125, u8(1)}};
    // A service is included on purpose: none of its values, nor the path's other rows, may reach a
    // record whose valid row is 0.
    p.push_back({117, tlv16({{132, u8(1)}, {91, be16(5)}, {108, be32(10)}, {110, be32(20)}})});
    qk_cfg_holder h{};
    ASSERT_EQ(object(7, tlv16(p), CDM_OID_OP_ADD, 9, &h), 0);
    EXPECT_EQ(h.cfg_type, 14u);
    c = dpadbl::calls_of(703);
    ASSERT_EQ(c.size(), 1u);
    bytes only(60, 0);
    only[0] = 9;
    EXPECT_EQ(c[0].in, only);
    cdm_oid_t oid{};
    // 0x10009 does not fit in the record's 16-bit index; its low half is 9, so the expected record
    // is the same as for the cleared path.
    oid.id.num = 0x10009;
    EXPECT_EQ(qk_svcpath_delete(&oid), 0);
    c = dpadbl::calls_of(703);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].in, only) << "the low 16 bits of the object id";
}

TEST_F(VnsAgent, OnTheCloudSwitchCardItem41ReportsEachPortOfItsProfileInLtlOrder)
{
    qk_profile_cfg stored{}, next{};
    qk_cfg_holder h{};
    h.cfg = &next;
    // Another card type: the attach reads nothing.
    dpadbl::dp().out_any[815] = {245, 0, 0, 0};
    // The handler succeeds on the other card type too; the missing operation 763 is the only sign
    // that the card was checked.
    EXPECT_EQ(qk_vsn_attach_hdlr(&stored, nullptr, nullptr, 60), 0);
    EXPECT_TRUE(dpadbl::calls_of(763).empty());
    dpadbl::dp().out_any[815] = {246, 0, 0, 0};
    EXPECT_EQ(qk_vsn_attach_hdlr(&stored, nullptr, nullptr, 60), 0);
    auto c = dpadbl::calls_of(763);
    ASSERT_EQ(c.size(), 1u);
    // A report is one operation 763 whose key is the port's LTL.
    EXPECT_EQ(c[0].key, 60u);

    // A first configuration of a profile: added, no port to report.
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_vsn_changed(CDM_OID_TYPE_PROFILE, nullptr, &h), 0);
    EXPECT_EQ(next.config_change[41], QK_CFG_OPER_ADD);
    // Without a stored configuration there is no port list to go through, so a new profile has
    // nothing to report.
    EXPECT_TRUE(dpadbl::calls_of(763).empty());
    // Item 41 removed from a profile of three ports: each once, in order.
    qk_int32_list_create_data(&stored.port_list, 0, nullptr);
    // The ports are added out of order, so the reports at 62, 65 and 70 show that the order does
    // not depend on when a port joined.
    for (uint32_t ltl : {70u, 62u, 65u})
        ASSERT_EQ(qk_int32_list_add(&stored.port_list, ltl), 0);
    stored.present[41] = 1;
    next.present[41] = 0;
    next.config_change[41] = 0;
    ASSERT_EQ(qk_vsn_changed(CDM_OID_TYPE_PROFILE, &stored, &h), 0);
    EXPECT_EQ(next.config_change[41], QK_CFG_OPER_DEL);
    c = dpadbl::calls_of(763);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].key, 62u);
    EXPECT_EQ(c[1].key, 65u);
    EXPECT_EQ(c[2].key, 70u);
    // No change: nothing reported.
    dpadbl::dp().calls.clear();
    // The item is now present on both sides with the byte 0 in each, which is the no-change case.
    next.present[41] = 1;
    next.config_change[41] = 0;
    ASSERT_EQ(qk_vsn_changed(CDM_OID_TYPE_PROFILE, &stored, &h), 0);
    EXPECT_TRUE(dpadbl::calls_of(763).empty());
    qk_int32_list_destroy(&stored.port_list);

    // An interface's first configuration reports its port (a port channel
    // of LTL 1041 here).
    qk_interface_cfg intf{};
    intf.if_index = 0x16000005;
    qk_cfg_holder hi{};
    hi.cfg = &intf;
    // Little-endian 0x0411, which is 1041.
    dpadbl::dp().out_any[145] = {0x11, 4, 0, 0};
    // Unlike a new profile, a new interface stands for one port, so its LTL can be looked up from
    // the interface index even though nothing is stored yet.
    ASSERT_EQ(qk_vsn_changed(CDM_OID_TYPE_INTF, nullptr, &hi), 0);
    c = dpadbl::calls_of(763);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 1041u);
    // The detach unbinds, then reports.
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_vsn_detach_hdlr(nullptr, &intf, nullptr, 61), 0);
    ASSERT_EQ(dpadbl::dp().calls.size() >= 2, true);
    EXPECT_EQ(dpadbl::calls_of(456).size(), 1u);
    c = dpadbl::calls_of(763);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 61u);
}
