// CDM_CONFIG_UPDATE through the agent loop: per-object answers in request
// order, the record merge, the digests kept, the failures; and the object
// deletes and the override push on the recording call channel.
#include <gtest/gtest.h>

#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/cdm/qk_cdm_od.h"
#include "agents/cdm/qk_cdm_update.h"
#include "agents/portsec/qk_port_sec.h"
#include "cdm_env.h"
#include "core/dpa_hswcmd_ops.h"
#include "qk_agent_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace cdmt;

namespace {

constexpr uint32_t SAP_ALIAS = 444, SAP_PPM = 489, SAP_VLAN = 167;

bytes prof_op(uint32_t pp_id, const std::string &name, const std::vector<bytes> &blobs, uint8_t seed,
              uint8_t cmd = CDM_OID_OP_ADD)
{
    return op(cmd, oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, pp_id), md5_of(seed), profile(name, pp_id, blobs));
}

bytes held_md5(uint8_t type, uint32_t sap, uint32_t id)
{
    qk_od_entry *e = qk_od_lookup(type, 0, sap, 4, (const uint8_t *)&id);
    return e ? bytes(e->md5, e->md5 + 16) : bytes();
}

std::string held_text(const std::vector<dpadbl::call> &calls, uint16_t opcode)
{
    for (const auto &c : calls)
        if (c.opcode == opcode)
            return std::string((const char *)c.in.data());
    return "<none>";
}

std::vector<uint16_t> opcodes()
{
    std::vector<uint16_t> v;
    for (const auto &c : dpadbl::dp().calls)
        v.push_back(c.opcode);
    return v;
}

}  // namespace

TEST_F(CdmTest, AnUpdateIsAnsweredPerObjectInRequestOrder)
{
    std::vector<answer> a = update({
        prof_op(5, "web", {blob(SAP_ALIAS, alias_item(4, "web-alias"))}, 0x10),
        prof_op(6, "db", {blob(SAP_PPM, {1, 2, 3})}, 0x20),
        op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_GLOBAL, SAP_ALIAS, 1), md5_of(0x30),
           blob(SAP_ALIAS, switch_info("8f0c0e5a-uuid", "dvs-a", "alias-a"))),
        op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_BD, SAP_VLAN, 100), md5_of(0x40), blob(SAP_VLAN, {0, 0, 0, 0})),
    });
    ASSERT_EQ(a.size(), 4u);
    const uint32_t want[] = {0, 0, 0, CDM_ERR_NOT_TAKEN};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a[i].status, want[i]) << i;
        EXPECT_EQ(a[i].cmd, CDM_OID_OP_ADD) << i;
    }
    EXPECT_EQ(a[0].oid, oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 5)) << "the oid comes back as it was sent";

    qk_profile_cfg *web = qk_find_prof_by_ppid(5);
    ASSERT_NE(web, nullptr);
    EXPECT_STREQ(web->name, "web");
    EXPECT_STREQ(web->alias, "web-alias");
    EXPECT_EQ(web->present[QK_CFG_CAPABILITY], 1) << "alias type 4 sets the l3control capability";
    EXPECT_EQ(web->flags, QK_CFG_FLAG_CHANGED | QK_CFG_FLAG_CREATED);
    EXPECT_EQ(web->cfg.mtu, 1500u);
    EXPECT_EQ(qk_find_prof_by_alias("web-alias"), web);
    ASSERT_NE(qk_find_prof_by_ppid(6), nullptr);
    EXPECT_EQ(qk_find_prof_by_ppid(6)->present[QK_CFG_CAPABILITY], 0) << "489 sets nothing";

    EXPECT_EQ(held_md5(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 5), md5_of(0x10));
    EXPECT_EQ(held_md5(CDM_OID_TYPE_GLOBAL, SAP_ALIAS, 1), md5_of(0x30));
    EXPECT_EQ(held_md5(CDM_OID_TYPE_BD, SAP_VLAN, 100), bytes()) << "not taken: no digest";
    EXPECT_EQ(qk_od_cnt, 3u);

    // The switch's identity went to the data path, each text with its NUL.
    auto &calls = dpadbl::dp().calls;
    EXPECT_EQ(held_text(calls, 176), "8f0c0e5a-uuid");
    EXPECT_EQ(held_text(calls, 172), "dvs-a");
    EXPECT_EQ(held_text(calls, 257), "alias-a");
    for (const auto &c : calls)
        if (c.opcode == 176) {
            EXPECT_EQ(c.len, 14u);
        }
}

// The alias component owns the l3control bit only while its alias type is
// 4: another type clears it, type 0 clears it only when the alias had set it.
TEST_F(CdmTest, TheAliasTypeSetsOrClearsTheL3ControlCapability)
{
    struct {
        uint8_t cap_before, alias_cap_before, alias_type;
        uint8_t cap_after, alias_cap_after;
        uint32_t cfg_type;
    } const cases[] = {
        {0x04, 0, 4, 0x05, 1, QK_CFG_CAPABILITY},
        {0x05, 1, 2, 0x04, 0, QK_CFG_CAPABILITY},
        {0x05, 1, 0, 0x04, 0, QK_CFG_CAPABILITY},
        {0x05, 0, 0, 0x05, 0, QK_CFG_TYPE_NONE},
    };
    static qk_profile_cfg p;
    for (const auto &c : cases) {
        memset(&p, 0, sizeof p);
        p.cfg.capability = c.cap_before;
        p.cfg.alias_capability = c.alias_cap_before;
        cdm_od_op_t o = {};
        o.cmd = CDM_OID_OP_ADD;
        o.oid.type = CDM_OID_TYPE_PROFILE;
        qk_cfg_holder h = {};
        h.cfg = &p;
        h.cfg_type = 99;
        bytes data = alias_item(c.alias_type, "al");
        ASSERT_EQ(qk_parse_profile_alias(data.data(), (uint32_t)data.size(), &o, &h), 0);
        int t = c.alias_type;
        EXPECT_EQ(p.cfg.capability, c.cap_after) << t;
        EXPECT_EQ(p.cfg.alias_capability, c.alias_cap_after) << t;
        EXPECT_EQ(h.cfg_type, c.cfg_type) << t;
        EXPECT_STREQ(p.alias, "al");
    }
}

// A string id that cannot be copied into the answer is named whole in the
// log (an agent heap that holds the request's decoding and the answer
// buffer but not the copy; the answer then cannot be encoded either).
TEST_F(CdmTest, AStringIdThatCannotBeCopiedIsNamedWhole)
{
    const std::string id = "6f1a2b3c-0000-4000-8000-00000000a1b2:net-a";
    bytes o = op(CDM_OID_OP_ADD, oid_str(CDM_OID_TYPE_BD, SAP_VLAN, id), md5_of(1), blob(0, {0, 0, 0, 0}));
    static std::vector<std::string> lines;
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "alloc failed for id"))
            lines.push_back(e->text);
        return 0;
    });
    uint32_t saved_file = qk_debug_log_file;
    qk_debug_log_file = 0;
    qk_heap_t *saved = qk_agent_heap;
    for (uint32_t max = 64; max <= 4096 && lines.empty(); max += 8) {
        qk_heap_t *tight = qk_heap_create("tight", 64, max);
        ASSERT_NE(tight, nullptr);
        qk_agent_heap = tight;
        update({o});
        qk_agent_heap = saved;
        qk_heap_destroy(tight, 1);
    }
    qk_debug_log_file = saved_file;
    qk_log_set_forward(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"qk_update_obj_resp: alloc failed for id " + id + "\n"}));
}

TEST_F(CdmTest, AnUndecodableSwitchObjectIsNotTaken)
{
    std::vector<answer> a = update({op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_GLOBAL, SAP_ALIAS, 1), md5_of(1),
                                       blob(SAP_ALIAS, {0, 0, 0, 9, 1}))});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, CDM_ERR_NOT_TAKEN);
    EXPECT_EQ(qk_od_cnt, 0u);
    EXPECT_EQ(held_text(dpadbl::dp().calls, 176), "<none>");
}

TEST_F(CdmTest, AReplacedProfileKeepsItsPortsUnlessItsAliasChanged)
{
    ASSERT_EQ(update({prof_op(5, "web", {blob(SAP_ALIAS, alias_item(2, "a"))}, 1)})[0].status, 0u);
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    qk_int32_list_add(&p->port_list, 60);
    qk_int32_list_add(&p->port_list, 61);
    p->flags = 0;
    ASSERT_EQ(update({prof_op(5, "web", {blob(SAP_ALIAS, alias_item(2, "a"))}, 2)})[0].status, 0u);
    EXPECT_EQ(qk_int32_list_count(&p->port_list), 2u);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(held_md5(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 5), md5_of(2)) << "digest refreshed";
    EXPECT_EQ(qk_od_cnt, 1u);
    ASSERT_EQ(update({prof_op(5, "web", {blob(SAP_ALIAS, alias_item(2, "b"))}, 3)})[0].status, 0u);
    EXPECT_EQ(qk_find_prof_by_ppid(5), p);
    EXPECT_EQ(qk_int32_list_count(&p->port_list), 0u) << "a new alias names other ports";
    EXPECT_EQ(p->flags & QK_CFG_FLAG_CHANGED, QK_CFG_FLAG_CHANGED);
}

// A profile now naming another endpoint policy names other ports too.
TEST_F(CdmTest, ANewPolicyDnEmptiesThePortListToo)
{
    ASSERT_EQ(update({prof_op(5, "web", {blob(SAP_ALIAS, alias_item(2, "a"))}, 1)})[0].status, 0u);
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    qk_int32_list_add(&p->port_list, 60);
    strcpy(p->eppdn, "uni/tn-a/epp-web");
    p->flags = 0;
    ASSERT_EQ(update({prof_op(5, "web", {blob(SAP_ALIAS, alias_item(2, "a"))}, 2)})[0].status, 0u);
    EXPECT_EQ(qk_int32_list_count(&p->port_list), 0u) << "the same alias, another DN";
    EXPECT_EQ(p->flags & QK_CFG_FLAG_CHANGED, QK_CFG_FLAG_CHANGED);
    EXPECT_STREQ(p->eppdn, "");
}

// After the data path's configuration was cleaned, every stored interface
// goes to it again at the next apply; an empty table lists nothing.
TEST_F(CdmTest, EveryStoredInterfaceIsMarkedForTheDataPathAgain)
{
    qk_mark_intf_for_dp();
    EXPECT_EQ(qk_int32_list_count(&qk_modified_intf_list), 0u);
    const uint32_t ifs[] = {0x1c000005, 0x1c000006, 0x2000};
    for (uint32_t i = 0; i < 3; i++)
        ASSERT_EQ(update({op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_INTF, 423, ifs[i]), md5_of((uint8_t)i),
                             intf(ifs[i], {blob(SAP_PPM, {})}))})[0].status,
                  0u);
    qk_int32_list_remove_entries(&qk_modified_intf_list);
    for (uint32_t f : ifs)
        qk_find_intf_by_if_index(f)->flags = 0;
    qk_mark_intf_for_dp();
    EXPECT_EQ(qk_int32_list_count(&qk_modified_intf_list), 3u);
    for (uint32_t f : ifs) {
        EXPECT_EQ(qk_int32_list_find(&qk_modified_intf_list, f), 1) << std::hex << f;
        EXPECT_EQ(qk_find_intf_by_if_index(f)->flags, QK_CFG_FLAG_CHANGED) << std::hex << f;
    }
}

TEST_F(CdmTest, AFailedObjectMarksItsRecordDirtyAndKeepsItsOldDigest)
{
    ASSERT_EQ(update({prof_op(5, "web", {blob(SAP_PPM, {})}, 1)})[0].status, 0u);
    std::vector<answer> a = update({prof_op(5, "web", {blob(SAP_PPM, {}), blob(0, {1})}, 2)});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, CDM_ERR_NOT_TAKEN) << "SAP 0 has no parse function";
    EXPECT_EQ(qk_find_prof_by_ppid(5)->flags & QK_CFG_FLAG_DIRTY, QK_CFG_FLAG_DIRTY);
    EXPECT_EQ(held_md5(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 5), md5_of(1));
    ASSERT_EQ(update({prof_op(5, "web", {blob(SAP_PPM, {})}, 3)})[0].status, 0u);
    EXPECT_EQ(qk_find_prof_by_ppid(5)->flags & QK_CFG_FLAG_DIRTY, 0u) << "a good update clears the mark";
    EXPECT_EQ(held_md5(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 5), md5_of(3));
}

TEST_F(CdmTest, AnOperationWithoutDataEndsTheRequestAndNothingIsApplied)
{
    qk_int32_list_add(&qk_modified_ppid_list, 99);  // what the apply would take
    std::vector<answer> a = update({
        prof_op(5, "a", {blob(SAP_PPM, {})}, 1),
        op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 6), md5_of(2), {}),
        prof_op(7, "c", {blob(SAP_PPM, {})}, 3),
    });
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].status, 0u);
    for (int i : {1, 2}) {
        EXPECT_EQ(a[i].cmd, 0) << i;
        EXPECT_EQ(a[i].status, 0u) << i;
        EXPECT_EQ(a[i].oid, oid(0, 0, 0)) << "entries not reached stay zero";
    }
    EXPECT_EQ(qk_find_prof_by_ppid(7), nullptr) << "not processed";
    EXPECT_EQ(qk_int32_list_count(&qk_modified_ppid_list), 1u) << "no apply";

    // A request with no operations is answered with count 0, and applies.
    std::vector<bytes> got = deliver(HZQ_OPC_CDM_CONFIG_UPDATE, cdmt::update({}));
    ASSERT_EQ(got.size(), 1u);
    std::vector<rec> r = untlv16(got[0]);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, 14u);
    EXPECT_EQ(u32(r[0].value), 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_modified_ppid_list), 0u);
}

TEST_F(CdmTest, AnUndecodablePayloadGetsNoAnswerAndTheNextRequestIsHandled)
{
    bytes ok = cdmt::update({prof_op(5, "a", {blob(SAP_PPM, {})}, 1)});
    const bytes bad[] = {
        bytes(ok.begin(), ok.end() - 3),                            // a record cut short
        cdmt::update({prof_op(5, "a", {blob(SAP_PPM, {})}, 1)}, 2),  // count above the operations
        {0xFF, 0xFF, 0xFF, 0xFF},
        {},  // no bytes at all
    };
    for (const bytes &b : bad)
        EXPECT_TRUE(deliver(HZQ_OPC_CDM_CONFIG_UPDATE, b).empty());
    EXPECT_EQ(qk_find_prof_by_ppid(5), nullptr);
    EXPECT_TRUE(deliver(HZQ_OPC_CDM_SYNC, {}).empty());
    EXPECT_EQ(deliver(HZQ_OPC_CDM_CONFIG_UPDATE, ok).size(), 1u);
    EXPECT_NE(qk_find_prof_by_ppid(5), nullptr);
}

TEST_F(CdmTest, NoMemoryForTheRecordIsNotTakenAndStoresNoDigest)
{
    qk_profile_mem_pool->max = 0;  // no table node for a new profile
    std::vector<answer> a = update({prof_op(5, "a", {blob(SAP_PPM, {})}, 1)});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, CDM_ERR_NOT_TAKEN);
    EXPECT_EQ(qk_od_cnt, 0u);
}

TEST_F(CdmTest, ProfilesAndInterfacesOfIdZeroAreNotTaken)
{
    std::vector<answer> a = update({
        prof_op(0, "zero", {blob(SAP_PPM, {})}, 1),
        op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_INTF, 423, 0), md5_of(2), intf(0, {blob(SAP_PPM, {})})),
    });
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].status, CDM_ERR_NOT_TAKEN);
    EXPECT_EQ(a[1].status, CDM_ERR_NOT_TAKEN);
    EXPECT_EQ(qk_od_cnt, 0u);
    uint32_t w[2] = {0, 0};
    qk_get_pp_count_per_hash(0, w);
    EXPECT_EQ(w[1], 0u) << "no profile record";
    EXPECT_EQ(qk_find_interface_od(0), nullptr);
}

TEST_F(CdmTest, UnknownCommandsUpdateTheTablesButNoDescriptor)
{
    std::vector<answer> a = update({prof_op(5, "a", {blob(SAP_PPM, {})}, 1, 7)});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 0u);
    EXPECT_EQ(a[0].cmd, 7);
    EXPECT_NE(qk_find_prof_by_ppid(5), nullptr);
    EXPECT_EQ(qk_od_cnt, 0u);
}

TEST_F(CdmTest, NetworksGetIdsAndTheirGuidsMatchWithoutRegardToCase)
{
    auto nw = [](const std::string &guid, uint8_t seed) {
        return op(CDM_OID_OP_ADD, oid_str(CDM_OID_TYPE_NETWORK, 890, guid), md5_of(seed), blob(SAP_PPM, {}));
    };
    std::vector<answer> a = update({nw("Guid-A", 1), nw("guid-b", 2), nw("GUID-a", 3)});
    ASSERT_EQ(a.size(), 3u);
    for (auto &x : a)
        EXPECT_EQ(x.status, 0u);
    EXPECT_EQ(a[1].oid, oid_str(CDM_OID_TYPE_NETWORK, 890, "guid-b")) << "string ids are answered";
    qk_network_cfg *na = qk_find_nw_by_guid("guid-A");
    ASSERT_NE(na, nullptr);
    EXPECT_EQ(na->nw_id, 1u);
    EXPECT_STREQ(na->guid, "Guid-A");
    ASSERT_NE(qk_find_nw_by_guid("GUID-B"), nullptr);
    EXPECT_EQ(qk_find_nw_by_guid("GUID-B")->nw_id, 2u);
    EXPECT_EQ(qk_find_nw_by_id(2), qk_find_nw_by_guid("guid-b"));
    EXPECT_EQ(na->access_vlan, 1);
    EXPECT_EQ(qk_nwid_maker, 2u);

    // A network named by a number is not taken.
    a = update({op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_NETWORK, 890, 7), md5_of(4), blob(SAP_PPM, {}))});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, CDM_ERR_NOT_TAKEN);
}

TEST_F(CdmTest, AnInterfaceObjectIsSavedWithItsOwnLengthNotTheRestOfTheRequest)
{
    bytes data = intf(0x1c000005, {blob(SAP_PPM, {9, 9})});
    std::vector<answer> a = update({
        op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_INTF, 423, 0x1c000005), md5_of(1), data),
        prof_op(5, "later", {blob(SAP_PPM, std::vector<uint8_t>(3000, 7))}, 2),
    });
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].status, 0u);
    qk_intf_od *od = qk_find_interface_od(0x1c000005);
    ASSERT_NE(od, nullptr);
    EXPECT_EQ(od->len, data.size());
    EXPECT_EQ(bytes(od->data, od->data + od->len), data);
    EXPECT_EQ(bytes(od->md5, od->md5 + 16), md5_of(1));
    qk_interface_cfg *i = qk_find_intf_by_if_index(0x1c000005);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->cfg.manual_sgid, QK_CFG_SGID_NONE);
    EXPECT_EQ(i->cfg.speed, 1000u);
    uint8_t md5[16] = {};
    qk_get_sign_from_if_index(1, 0x1c000005, md5);
    EXPECT_EQ(bytes(md5, md5 + 16), md5_of(1));
    EXPECT_EQ(qk_int32_list_find_next(&qk_modified_intf_list, 0), 0u) << "nothing downloaded, nothing listed";

    // Its delete removes record... of a missing record: status 0, descriptor and saved object gone.
    qk_int32hash_tbl_remove(qk_interface_cfg_table, 0x1c000005);
    qk_free_prof_intf_cfg(CDM_OID_TYPE_INTF, i);
    a = update({op(CDM_OID_OP_DEL, oid(CDM_OID_TYPE_INTF, 423, 0x1c000005), md5_of(1), {})});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 0u);
    EXPECT_EQ(qk_find_interface_od(0x1c000005), nullptr);
    EXPECT_EQ(qk_od_cnt, 1u) << "the profile's descriptor only";
}

TEST_F(CdmTest, AProfileDeleteTakesItsPortsOffThenDropsTheDataPathsCopy)
{
    for (uint32_t pp : {5u, 6u})
        ASSERT_EQ(update({prof_op(pp, "p", {blob(SAP_PPM, {})}, 1)})[0].status, 0u);
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    for (uint32_t ltl : {61u, 52u, 1040u})
        qk_int32_list_add(&p->port_list, ltl);
    qk_profile_cfg *big = qk_find_prof_by_ppid(6);
    for (uint32_t ltl = 18; ltl < 20; ltl++)
        qk_int32_list_add(&big->port_list, ltl);
    for (uint32_t ltl = 50; ltl < 50 + 990; ltl++)
        qk_int32_list_add(&big->port_list, ltl);
    struct {
        uint32_t pp_id;
        std::vector<uint32_t> port_counts;  // of the 790 requests
    } cases[] = {{5, {2}}, {6, {990, 2}}, {9, {}}};
    qk_dpa_get_leaf_mode();  // read once, then kept
    for (auto &c : cases) {
        SCOPED_TRACE(c.pp_id);
        dpadbl::dp().calls.clear();
        cdm_oid_t o = {};
        o.type = CDM_OID_TYPE_PROFILE;
        o.id.num = c.pp_id;
        EXPECT_EQ(qk_prof_cfg_delete(&o), 0);
        std::vector<uint16_t> want(c.port_counts.size(), 790);
        want.push_back(791);
        // The profile's channel (LTL 1040 of profile 5) is released first, the
        // other ports then leave the profile.
        std::vector<dpadbl::call> calls;
        for (const dpadbl::call &k : dpadbl::dp().calls) {
            if (k.opcode == 790 || k.opcode == 791) {
                calls.push_back(k);
            } else if (k.opcode != 804) {  // the profile's channel entry, asked for by every delete
                EXPECT_EQ(c.pp_id, 5u) << k.opcode;
            }
        }
        std::vector<uint16_t> got;
        for (const dpadbl::call &k : calls)
            got.push_back(k.opcode);
        EXPECT_EQ(got, want);
        if (c.pp_id == 5) {
            EXPECT_EQ(dpadbl::calls_of(95).size(), 1u);
            EXPECT_EQ(dpadbl::calls_of(95)[0].key, 1040u) << "the channel's port destroyed";
        }
        for (size_t i = 0; i < c.port_counts.size(); i++) {
            ASSERT_EQ(calls[i].in.size(), sizeof(qk_cfg_apply_req_t));
            qk_cfg_apply_req_t r;
            memcpy(&r, calls[i].in.data(), sizeof r);
            EXPECT_EQ(r.cfg_type, (uint32_t)QK_PROFILE_CFG);
            EXPECT_EQ(r.flags & 1, 1u);
            EXPECT_EQ(r.port_cnt, c.port_counts[i]);
            EXPECT_EQ(calls[i].key, c.pp_id);
            if (c.pp_id == 5) {
                EXPECT_EQ(std::vector<uint32_t>(r.ltl, r.ltl + 3), (std::vector<uint32_t>{52, 61, 0}));
            }
        }
        EXPECT_EQ(calls.back().key, c.pp_id);
        EXPECT_EQ(calls.back().in, fwt::le32(1)) << "kind 1, a profile";
        EXPECT_EQ(qk_find_prof_by_ppid(c.pp_id), nullptr);
    }
}

TEST_F(CdmTest, ANetworkDeleteSendsItsGuidWhetherHeldOrNot)
{
    ASSERT_EQ(update({op(CDM_OID_OP_ADD, oid_str(CDM_OID_TYPE_NETWORK, 890, "Net-1"), md5_of(1), blob(SAP_PPM, {}))})[0]
                  .status,
              0u);
    for (const char *guid : {"net-1", "net-2"}) {
        dpadbl::dp().calls.clear();
        cdm_oid_t o = {};
        o.type = CDM_OID_TYPE_NETWORK;
        o.flags = CDM_OID_FLAG_STR;
        o.id.str = (const uint8_t *)guid;
        o.id_len = 5;
        EXPECT_EQ(qk_nw_cfg_delete(&o), 0);
        ASSERT_EQ(opcodes(), std::vector<uint16_t>{827});
        EXPECT_EQ(std::string(dpadbl::dp().calls[0].in.begin(), dpadbl::dp().calls[0].in.end()), std::string(guid, 5));
    }
    EXPECT_EQ(qk_find_nw_by_guid("net-1"), nullptr);
    EXPECT_EQ(qk_find_nw_by_id(1), nullptr);
}

TEST_F(CdmTest, AnOverrideDeleteHandsItsItemsBackToThePortsProfile)
{
    ASSERT_EQ(update({prof_op(5, "p", {blob(SAP_PPM, {})}, 1)})[0].status, 0u);
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    p->present[QK_CFG_MTU] = 1;
    cdm_od_op_t o = {};
    o.oid.type = CDM_OID_TYPE_INTF;
    o.oid.id.num = 0x1c000007;
    qk_cfg_holder h = {};
    intf_config.if_index = 0x1c000007;
    h.cfg = &intf_config;
    ASSERT_NE(qk_update_config_table(&o, &h), nullptr);
    qk_interface_cfg *i = qk_find_intf_by_if_index(0x1c000007);
    i->present[QK_CFG_MTU] = 1;
    i->present[QK_CFG_ACCESS_VLAN] = 1;
    dpadbl::dp().out_any[797] = fwt::le32(5);
    EXPECT_EQ(qk_intf_mark_prof_modified(&o.oid, &h), 0);
    EXPECT_EQ(p->config_change[QK_CFG_MTU], QK_CFG_OPER_ADD);
    EXPECT_EQ(p->config_change[QK_CFG_ACCESS_VLAN], QK_CFG_OPER_DEL);
    EXPECT_EQ(p->config_change[QK_CFG_SPEED], 0);
    EXPECT_EQ(qk_int32_list_find_next(&qk_modified_ppid_list, 0), 5u);
    dpadbl::dp().out_any[797] = fwt::le32(0);
    EXPECT_EQ(qk_intf_mark_prof_modified(&o.oid, &h), -1) << "no profile for the port";
    EXPECT_EQ(qk_intf_cfg_delete(&o.oid), 0);
    EXPECT_EQ(qk_find_intf_by_if_index(0x1c000007), nullptr);
}

TEST_F(CdmTest, AnOverridePushReplaysTheObjectWithItsDigestAndNoApply)
{
    const uint32_t veth = 0x1c000009;
    bytes obj = intf(veth, {blob(SAP_PPM, {1}), blob(SAP_PPM, {2})});
    auto notify = [&](uint32_t ltl, uint32_t veth_index, uint8_t seed, uint32_t len) {
        qk_override_push_notify n = {ltl, veth_index, 5, {}, len};
        memcpy(n.md5, md5_of(seed).data(), 16);
        dpadbl::dp().calls.clear();
        return process_intf_override_config_push(&n);
    };
    dpadbl::dp().out_any[803] = obj;
    dpadbl::dp().out_any[54] = fwt::le32(3);
    // The replay tells the object's decoded size beside its length.
    static std::vector<std::string> sizes;
    sizes.clear();
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "hsw_intf_struct_sz"))
            sizes.push_back(e->text);
        return 0;
    });
    uint32_t saved_flags = qk_debug_print_qkcdmagent, saved_file = qk_debug_log_file;
    qk_debug_print_qkcdmagent |= QKDEBUG_DEBUG;
    qk_debug_log_file = 0;
    notify(60, veth, 0x50, (uint32_t)obj.size());
    qk_debug_print_qkcdmagent = saved_flags;
    qk_debug_log_file = saved_file;
    qk_log_set_forward(nullptr);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], "qk_parse_interface_od_info: hsw_intf_struct_sz " +
                            std::to_string(cdm_hsw_intf_get_struct_sz(obj.data(), (int)obj.size())) + " tlv_len " +
                            std::to_string(obj.size()) + " struct size (" + std::to_string(sizeof(cdm_hsw_intf_t)) +
                            ")\n");
    // Then the download looks the interface's LTL up in the port-index map
    // (which reads the card number) and finds none here.
    EXPECT_EQ(opcodes(), (std::vector<uint16_t>{54, 283, 803, 54}));
    EXPECT_EQ(dpadbl::dp().calls[1].key, 60u);
    EXPECT_EQ(dpadbl::dp().calls[1].in, fwt::le32(veth));
    ASSERT_NE(qk_find_intf_by_if_index(veth), nullptr);
    uint8_t md5[16] = {};
    qk_get_sign_from_if_index(1, veth, md5);
    EXPECT_EQ(bytes(md5, md5 + 16), md5_of(0x50));
    ASSERT_NE(qk_find_interface_od(veth), nullptr);
    EXPECT_EQ(qk_find_interface_od(veth)->len, obj.size());
    EXPECT_EQ(qk_int32_list_count(&qk_modified_intf_list), 0u);

    // Without a vEth index the data path's is taken; a failing blob keeps the digest.
    dpadbl::dp().out_any[281] = fwt::le32(veth);
    dpadbl::dp().out_any[803] = intf(veth, {blob(SAP_PPM, {1}), blob(0, {2})});
    notify(60, 0, 0x60, (uint32_t)dpadbl::dp().out_any[803].size());
    EXPECT_EQ(opcodes(), (std::vector<uint16_t>{281, 803}));
    qk_get_sign_from_if_index(1, veth, md5);
    EXPECT_EQ(bytes(md5, md5 + 16), md5_of(0x50));
    EXPECT_EQ(qk_find_intf_by_if_index(veth)->flags & QK_CFG_FLAG_DIRTY, QK_CFG_FLAG_DIRTY);

    // LTL 0 and LTLs outside the virtual ports are ignored.
    for (uint32_t ltl : {0u, 16u, 1040u}) {
        EXPECT_EQ(notify(ltl, veth, 0x70, 8), -1) << ltl;
        EXPECT_TRUE(dpadbl::dp().calls.empty()) << ltl;
    }
}

// A profile's port-security enable with no port to download it to: once the
// update is over it no longer counts as in progress, so a port without the
// item is not taken as secure.
TEST_F(CdmTest, AnEnableWithoutPortsIsNotInProgressAfterItsUpdate)
{
    const bytes enable = {0, 0, 0, 2, 0, 1, 0, 1, 1, 0, 2, 0, 1, 1};  // key 1, value 1
    std::vector<answer> a = update({prof_op(9, "secure", {blob(191, enable)}, 0x51)});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 0u);
    EXPECT_EQ(enable_in_progress, 0u);
    EXPECT_EQ(qk_port_sec_is_ps_enabled(60), 0);
}
