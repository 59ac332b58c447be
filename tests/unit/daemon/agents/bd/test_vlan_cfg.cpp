// VLANs from the supervisor's VLAN component through the configuration
// agent: the VLAN table, the items of profiles, the VLANs in the data path
// (operations 4, 620, 917 byte for byte), the references, the change
// marking and the refusal of bad input.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "agents/bd/bd_cfg.h"
#include "bd_env.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/l2/qk_l2agent.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_update.h"
#include "dpa_doubles.h"
#include <hsw/qk_dpa_indirect.h>
#include <string>

#include "codec/vlan_msgs.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace bdt;
using cdmt::be32;
using cdmt::tlv16;

namespace {

constexpr uint32_t NOT_TAKEN = 0x419E0006;
const std::vector<uint32_t> none;

std::vector<uint32_t> vec(std::initializer_list<uint32_t> l) { return l; }

bool in_list(qk_int32_list_t *l, uint32_t id) { return qk_int32_list_find(l, id) == 1; }

// The agent's log lines at every level while it lives.
struct BdLog {
    static inline std::vector<std::string> lines;
    uint32_t flags = qk_debug_print_qkbdagent, file = qk_debug_log_file;
    BdLog()
    {
        lines.clear();
        qk_debug_print_qkbdagent = 0xFF;
        qk_debug_log_file = 0;
        qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
            lines.emplace_back(e->text);
            return 0;
        });
    }
    ~BdLog()
    {
        qk_log_set_forward(nullptr);
        qk_debug_print_qkbdagent = flags;
        qk_debug_log_file = file;
    }
    static size_t count(const std::string &text)
    {
        size_t n = 0;
        for (const std::string &l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
};

}  // namespace

// The messages of the VLAN component, as the supervisor sends them: fixed
// vectors (python3 struct, ">I" count, then ">HH" type and length).
TEST_F(BdTest, TheItemMessagesDecodeFromFixedVectors)
{
    EXPECT_EQ(cdmt::bytes(access_item(10)), cdmt::bytes({0, 0, 0, 2, 0, 1, 0, 1, 1, 0, 2, 0, 4, 0, 0, 0, 10}));
    EXPECT_EQ(native_item(20), cdmt::bytes({0, 0, 0, 2, 0, 1, 0, 1, 2, 0, 3, 0, 4, 0, 0, 0, 0x14}));
    EXPECT_EQ(vlan_obj(1, 2), cdmt::bytes({0, 0, 0, 2, 0, 5, 0, 1, 1, 0, 6, 0, 1, 2}));
    cdmt::bytes a = allowed_item({10, 20});
    ASSERT_EQ(a.size(), 529u);
    EXPECT_EQ(cdmt::bytes(a.begin(), a.begin() + 16),
              cdmt::bytes({0, 0, 0, 2, 0, 1, 0, 1, 3, 0, 4, 0x02, 0x04, 0, 0x02, 0}));
    EXPECT_EQ(cdmt::bytes(a.begin() + 17, a.begin() + 21), cdmt::bytes({0x00, 0x20, 0x08, 0x00}));

    // Only TLV 6: the type's default (1, user VLAN); no TLV at all: nothing.
    ASSERT_EQ(statuses({vlan_op(10, tlv16({{6, {2}}}), 1)}), vec({0}));
    qk_vlan_cfg *v = qk_find_vlan_cfg(10);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, QK_VLAN_TYPE_USER);
    EXPECT_EQ(v->state, QK_VLAN_STATE_DOWN);
    ASSERT_EQ(statuses({vlan_op(11, {0, 0, 0, 0}, 2)}), vec({NOT_TAKEN}));
    EXPECT_EQ(qk_find_vlan_cfg(11), nullptr);
}

// None before the first attach; operation 4 at the attach (only the VLAN,
// vdc 1 and swbd set); operation 620 and the MAC walk at the last detach.
TEST_F(BdTest, AVlanIsInTheDataPathExactlyWhileAPortUsesIt)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), prof_op(5, {access_item(10)}, 2)}), vec({0, 0}));
    qk_vlan_cfg *v = qk_find_vlan_cfg(10);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(in_list(&v->pp_list, 5));
    EXPECT_EQ(created(), none) << "a profile without ports uses nothing";

    dpadbl::dp().calls.clear();
    attach(5, 60);
    std::vector<dpadbl::call> c4 = dpadbl::calls_of(QK_OP_CREATE_BD);
    ASSERT_EQ(c4.size(), 1u);
    cdmt::bytes want(180);
    want[4] = 10;
    want[6] = 1;
    want[36] = 10;
    EXPECT_EQ(c4[0].in, want);
    EXPECT_EQ(c4[0].key, 0u);
    EXPECT_EQ(c4[0].flags, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT);
    EXPECT_EQ(v->flags, QK_VLAN_ON_DP);
    EXPECT_EQ(v->hwbd, HWBD_BASE + 10);
    ASSERT_EQ(dpadbl::calls_of(819).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(819)[0].in[8], 10) << "the access VLAN in the download record";

    attach(5, 61);
    EXPECT_EQ(created().size(), 1u) << "already in the data path";
    dpadbl::dp().calls.clear();
    detach(5, 61);
    EXPECT_EQ(destroyed(), none) << "port 60 still uses it";
    detach(5, 60);
    std::vector<dpadbl::call> c620 = dpadbl::calls_of(QK_OP_DESTROY_HWBD_FOR_SWBD);
    ASSERT_EQ(c620.size(), 1u);
    EXPECT_EQ(c620[0].key, 10u);
    EXPECT_EQ(c620[0].in, cdmt::bytes({0, 0, 0, 0}));
    std::vector<dpadbl::call> c917 = dpadbl::calls_of(QK_OP_REMOVE_BD_FT_ENTRIES);
    ASSERT_EQ(c917.size(), 2u) << "until the cursor comes back 0";
    EXPECT_EQ(c917[0].key, HWBD_BASE + 10);
    EXPECT_EQ(c917[0].in, cdmt::bytes({0, 0, 0, 0}));
    EXPECT_EQ(c917[1].in, cdmt::bytes({0, 0x10, 0, 0}));
    EXPECT_EQ(v->flags, 0u);
    EXPECT_EQ(v->hwbd, 0u);
}

// State 2 takes the VLAN out, state 1 brings it back; a VLAN deleted while
// in use leaves the data path, stays as a placeholder and returns when sent
// again; a profile moved to another VLAN moves its ports' VLAN.
TEST_F(BdTest, StateDeleteAndAMovedProfileFollowTheDataPath)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), vlan_op(20, vlan_obj(1, 1), 2),
                        prof_op(5, {access_item(10)}, 3)}),
              vec({0, 0, 0}));
    attach(5, 60);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 2), 4)}), vec({0}));
    EXPECT_EQ(destroyed(), vec({10}));
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 5)}), vec({0}));
    EXPECT_EQ(created(), vec({10}));

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({vlan_op(10, {}, 6, CDM_OID_OP_DEL)}), vec({0}));
    EXPECT_EQ(destroyed(), vec({10}));
    qk_vlan_cfg *v = qk_find_vlan_cfg(10);
    ASSERT_NE(v, nullptr) << "kept while a profile with ports names it";
    EXPECT_EQ(v->flags, QK_VLAN_NOT_ON_CPM);
    EXPECT_EQ(created(), none) << "a placeholder is never created";
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 7)}), vec({0}));
    EXPECT_EQ(created(), vec({10}));

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({prof_op(5, {access_item(20)}, 8)}), vec({0}));
    EXPECT_EQ(destroyed(), vec({10}));
    EXPECT_EQ(created(), vec({20}));
    EXPECT_FALSE(in_list(&qk_find_vlan_cfg(10)->pp_list, 5));
    EXPECT_TRUE(in_list(&qk_find_vlan_cfg(20)->pp_list, 5));
}

// A VLAN deleted while only a profile without ports names it keeps its
// entry: the reference survives, and the VLAN sent again is created when
// a port comes.
TEST_F(BdTest, ADeletedVlanKeepsTheReferencesOfProfilesWithoutPorts)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), prof_op(5, {access_item(10)}, 2)}), vec({0, 0}));
    ASSERT_EQ(statuses({vlan_op(10, {}, 3, CDM_OID_OP_DEL), vlan_op(10, vlan_obj(1, 1), 4)}), vec({0, 0}));
    qk_vlan_cfg *v = qk_find_vlan_cfg(10);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(in_list(&v->pp_list, 5));
    dpadbl::dp().calls.clear();
    attach(5, 60);
    EXPECT_EQ(created(), vec({10}));

    // Nothing names it any more: the delete frees the entry.
    ASSERT_EQ(statuses({vlan_op(30, vlan_obj(1, 1), 5), vlan_op(30, {}, 6, CDM_OID_OP_DEL)}), vec({0, 0}));
    EXPECT_EQ(qk_find_vlan_cfg(30), nullptr);
}

// A VLAN named before the supervisor sends it is a placeholder, never in
// the data path; the profile's removal frees it again.
TEST_F(BdTest, APlaceholderComesAndGoesWithItsReference)
{
    ASSERT_EQ(statuses({prof_op(7, {access_item(300)}, 1)}), vec({0}));
    attach(7, 60);
    qk_vlan_cfg *v = qk_find_vlan_cfg(300);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, QK_VLAN_NOT_ON_CPM);
    EXPECT_EQ(created(), none);
    detach(7, 60);
    EXPECT_EQ(qkbd_remove_pp_ref(7, 300), 0);
    EXPECT_EQ(qk_find_vlan_cfg(300), nullptr);
    EXPECT_EQ(qkbd_remove_pp_ref(9, 400), 0);
    EXPECT_EQ(qk_find_vlan_cfg(400), nullptr) << "made and freed within the call";
}

// A trunk's allowed VLANs: the configured ones it allows are created at the
// attach; dropping the item releases all but the one the access item still
// names.
TEST_F(BdTest, AllowedVlansOfATrunkFollowTheSet)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), vlan_op(11, vlan_obj(1, 1), 2),
                        vlan_op(12, vlan_obj(1, 1), 3), vlan_op(30, vlan_obj(1, 1), 4),
                        prof_op(7, {allowed_item({10, 11, 12})}, 5)}),
              vec({0, 0, 0, 0, 0}));
    dpadbl::dp().calls.clear();
    attach(7, 18);
    EXPECT_EQ(created(), vec({10, 11, 12}));
    std::vector<dpadbl::call> d = dpadbl::calls_of(819);
    ASSERT_EQ(d.size(), 1u);
    size_t at = offsetof(qk_cfg_for_dp_t, allowed_vlans);
    EXPECT_EQ(cdmt::bytes(d[0].in.begin() + (long)at, d[0].in.begin() + (long)at + 6),
              cdmt::bytes({0x00, 0x02, 0x00, 0x00, 0x00, 0x38}));

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({prof_op(7, {access_item(11)}, 6)}), vec({0}));
    EXPECT_EQ(destroyed(), vec({10, 12}));
    EXPECT_FALSE(in_list(&qk_find_vlan_cfg(10)->pp_list, 7));
    EXPECT_TRUE(in_list(&qk_find_vlan_cfg(11)->pp_list, 7));
    EXPECT_EQ(qk_find_prof_by_ppid(7)->cfg.allowed_vlans, nullptr) << "the stored set is freed";
}

// A detach chooses its record as the attach did: a network that does not
// configure the item leaves the profile's VLAN to release.
TEST_F(BdTest, ADetachReleasesTheVlanItsAttachTook)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), vlan_op(30, vlan_obj(1, 1), 2),
                        prof_op(5, {access_item(10)}, 3), prof_op(6, {access_item(30)}, 4)}),
              vec({0, 0, 0, 0}));
    attach(5, 60);
    attach(6, 61);
    qk_network_cfg nw = {};
    nw.access_vlan = 30;  // stale: item 2 is not configured
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    qk_int32_list_remove(&p->port_list, 60);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_avlan_detach_hdlr(p, nullptr, &nw, 60), 0);
    EXPECT_EQ(destroyed(), vec({10}));
}

// A changed VLAN object downloads again the profiles with ports that name
// it; a deleted profile leaves every VLAN, and one left unused leaves the
// data path.
TEST_F(BdTest, AChangedVlanRedownloadsItsProfilesAndADeletedProfileLeavesIt)
{
    ASSERT_EQ(statuses({vlan_op(20, vlan_obj(1, 1), 1), prof_op(5, {access_item(20)}, 2),
                        prof_op(6, {native_item(20)}, 3), prof_op(8, {access_item(30)}, 4)}),
              vec({0, 0, 0, 0}));
    attach(5, 60);
    attach(8, 62);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({vlan_op(20, vlan_obj(3, 1), 5)}), vec({0}));
    std::vector<dpadbl::call> d = dpadbl::calls_of(819);
    ASSERT_EQ(d.size(), 1u) << "profile 6 has no port, profile 8 names VLAN 30";
    EXPECT_EQ(d[0].key, 5u);
    EXPECT_EQ(d[0].in[offsetof(qk_cfg_for_dp_t, config_change) + QK_CFG_ACCESS_VLAN], QK_CFG_OPER_ADD);
    ASSERT_EQ(dpadbl::calls_of(QK_OP_VLAN_GET_EXACT_HWBD).size(), 1u) << "the type change reaches the domain";

    dpadbl::dp().calls.clear();
    detach(5, 60);
    attach(5, 61);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({prof_op(5, {}, 6, CDM_OID_OP_DEL)}), vec({0}));
    EXPECT_EQ(destroyed(), vec({20}));
    EXPECT_FALSE(in_list(&qk_find_vlan_cfg(20)->pp_list, 5));
    EXPECT_TRUE(in_list(&qk_find_vlan_cfg(20)->pp_list, 6));
}

// Bad input is refused with nothing stored: no selector, a selector of
// two bytes, an array that runs past its blob, a short or foreign allowed
// set, VLAN 0 or 4095, and a VLAN object whose entry cannot be made.
TEST_F(BdTest, BadInputIsRefusedAndNothingIsHalfStored)
{
    cdmt::bytes set(516);
    set[2] = 0x02;  // size word 512 in the wrong byte order
    cdmt::bytes past = access_item(10);
    past[12] = 8;  // TLV 2 claims 8 bytes, 4 follow
    struct {
        const char *what;
        cdmt::bytes item;
    } items[] = {
        {"no TLV 1", tlv16({{2, be32(10)}})},
        {"key length 2", tlv16({{1, {1, 0}}, {2, be32(10)}})},
        {"runs past", past},
        {"short TLV 4", tlv16({{1, {3}}, {4, cdmt::bytes(100)}})},
        {"size word", tlv16({{1, {3}}, {4, set}})},
        {"access VLAN 0", access_item(0)},
        {"access VLAN 4095", access_item(4095)},
        {"native VLAN 5000", native_item(5000)},
    };
    uint8_t seed = 1;
    for (auto &c : items) {
        EXPECT_EQ(statuses({prof_op(9, {c.item}, seed++)}), vec({NOT_TAKEN})) << c.what;
        EXPECT_EQ(qk_find_prof_by_ppid(9), nullptr) << c.what;
    }
    for (uint32_t vlan : {0u, 4095u}) {
        EXPECT_EQ(statuses({vlan_op(vlan, vlan_obj(1, 1), seed++)}), vec({NOT_TAKEN})) << vlan;
        EXPECT_EQ(qk_find_vlan_cfg(vlan), nullptr);
    }
    EXPECT_EQ(statuses({prof_op(9, {tlv16({{1, {4}}})}, seed++)}), vec({0})) << "an unknown selector is skipped";

    qk_mempool_set_max(qk_vlan_mem_pool, 0);
    EXPECT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), seed++)}), vec({NOT_TAKEN})) << "no entry: not done";
    EXPECT_EQ(qk_find_vlan_cfg(10), nullptr);
}

// A port's attach on a VLAN with VDP starts VDP and logs the answer: the
// start, or its failure when the port's information cannot be read.
TEST_F(BdTest, TheAccessVlanAttachLogsWhatTheVdpStartAnswered)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), prof_op(5, {access_item(10)}, 2)}), vec({0, 0}));
    vdp_vlans.bits[10 / 8] |= (uint8_t)(0x80 >> (10 % 8));
    {
        BdLog log;
        attach(5, 60);
        dpadbl::dp().fail[44] = 1;
        attach(5, 61);
        dpadbl::dp().fail.erase(44);
        EXPECT_EQ(BdLog::count("qk_avlan_attach_hdlr Starting VDP on the LTL 60 for Vlan 10"), 1u);
        EXPECT_EQ(BdLog::count("qk_avlan_attach_hdlr Error starting VDP on the LTL 61 for Vlan 10"), 1u);
        EXPECT_EQ(BdLog::count("Starting VDP on the LTL 61"), 0u);
        detach(5, 61);
        EXPECT_EQ(BdLog::count("qk_avlan_detach_hdlr Stopping VDP on the LTL 61 for Vlan 10"), 1u);
        attach(5, 62);
        dpadbl::dp().fail[27] = 1;  // the port's interface index cannot be read
        detach(5, 62);
        dpadbl::dp().fail.erase(27);
        EXPECT_EQ(BdLog::count("qk_avlan_detach_hdlr Error stopping VDP on the LTL 62 for Vlan 10"), 1u);
    }
    vdp_vlans.bits[10 / 8] = 0;
}

// A change check whose holder has no record names the record it misses; a
// kind the item does not take is named as such.
TEST_F(BdTest, AChangeCheckWithoutItsRecordSaysWhichIsMissing)
{
    qk_cfg_holder h = {};
    struct {
        int (*check)(uint32_t, void *, qk_cfg_holder *);
        uint32_t kind;
        const char *text;
    } rows[] = {
        {qk_is_avlan_changed, CDM_OID_TYPE_PROFILE, "qk_is_avlan_changed: curr prof NULL"},
        {qk_is_avlan_changed, CDM_OID_TYPE_NETWORK, "qk_is_avlan_changed: curr nw NULL"},
        {qk_is_nvlan_changed, CDM_OID_TYPE_INTF, "qk_is_nvlan_changed: curr intf NULL"},
        {qk_is_nvlan_changed, CDM_OID_TYPE_NETWORK, "qk_is_nvlan_changed: invalid oid_type 4"},
        {qk_is_allowed_vlan_changed, CDM_OID_TYPE_PROFILE, "qk_is_allowed_vlan_changed: curr prof NULL"},
        {qk_is_allowed_vlan_changed, CDM_OID_TYPE_INTF, "qk_is_allowed_vlan_changed: curr intf NULL"},
        {qk_is_allowed_vlan_changed, CDM_OID_TYPE_NETWORK, "qk_is_allowed_vlan_changed: curr nw NULL"},
        {qk_is_allowed_vlan_changed, 5, "qk_is_allowed_vlan_changed: invalid oid_type 5"},
    };
    for (auto &r : rows) {
        BdLog log;
        EXPECT_EQ(r.check(r.kind, nullptr, &h), -1) << r.text;
        EXPECT_EQ(BdLog::count(r.text), 1u) << r.text;
    }
    BdLog log;
    EXPECT_EQ(qk_update_ppif_id_allowed_vlan(), 0);
    EXPECT_EQ(BdLog::count("qk_update_ppif_id_allowed_vlan:"), 1u);
}

// The usage test: interfaces and service nodes count by their presence,
// profiles and encapsulation profiles only with ports (an encapsulation
// profile the supervisor has not sent never); in policy-controller mode
// every entry is used. A VLAN with users is live only up and in the data
// path.
TEST_F(BdTest, AVlanIsUsedByWhatHasPortsAndLiveOnlyUpInTheDataPath)
{
    ASSERT_EQ(statuses({prof_op(5, {access_item(10)}, 1), prof_op(6, {access_item(11)}, 2)}), vec({0, 0}));
    attach(6, 60);
    qk_encap_profile_cfg *e = qk_alloc_add_encap_profile_cfg_entry("ep1");
    ASSERT_NE(e, nullptr);
    qk_int32_list_add(&e->assoc_list, 6);
    auto entry = [](uint32_t vlan) {
        qk_vlan_cfg *v = qk_alloc_add_vlan_cfg_entry(vlan);
        EXPECT_NE(v, nullptr);
        return v;
    };
    qk_int32_list_add(&entry(20)->if_list, 3);
    qk_int32_list_add(&entry(21)->sn_list, 4);
    qk_int32_list_add(&entry(22)->pp_list, 5);  // profile 5 has no port
    qk_char_list_add(&entry(23)->encap_prof_list, "ep1");
    entry(24);
    struct {
        uint32_t vlan, encap_id;
        int used;
    } rows[] = {{20, 0, 1}, {21, 0, 1}, {22, 0, 0}, {23, 0, 0}, {23, 7, 1}, {24, 0, 0}, {11, 0, 1}, {99, 0, 0}};
    for (auto &r : rows) {
        e->id = r.encap_id;
        EXPECT_EQ(qkbd_is_vlan_used(r.vlan), r.used) << r.vlan << " encap id " << r.encap_id;
    }
    qk_dpa_set_cp_type(2);
    EXPECT_EQ(qkbd_is_vlan_used(24), 1) << "every entry in policy-controller mode";
    EXPECT_EQ(qkbd_is_vlan_used(99), 0) << "not without an entry";
    qk_vlan_cfg *v = qk_find_vlan_cfg(24);
    v->state = QK_VLAN_STATE_ACTIVE;
    EXPECT_EQ(qk_vlan_has_active_ports(24), 0) << "not in the data path";
    v->flags |= QK_VLAN_ON_DP;
    v->hwbd = 124;
    EXPECT_EQ(qk_vlan_has_active_ports(24), 1);
    v->state = QK_VLAN_STATE_DOWN;
    EXPECT_EQ(qk_vlan_has_active_ports(24), 0) << "down";
    EXPECT_EQ(qkbd_is_vlan_used(24), 1) << "down but used";
    qk_dpa_set_cp_type(1);
    v->state = QK_VLAN_STATE_ACTIVE;
    EXPECT_EQ(qk_vlan_has_active_ports(24), 0) << "no user in supervisor mode";
    EXPECT_EQ(qk_vlan_has_active_ports(99), 0);
    v->flags = 0;
    v->hwbd = 0;
}

// The four messages decode with their defaults for what they omit: a VLAN
// object is a user VLAN that is up, an item without its value names VLAN 1
// or an empty valid set; a TLV of another type is skipped.
TEST_F(BdTest, TheVlanMessagesDecodeWithTheirDefaults)
{
    cdmt::bytes b = tlv16({{9, {7}}});
    vlan_cdm_cfg_t *o = nullptr;
    ASSERT_EQ(vlan_cdm_cfg_to_struct(&o, b.data(), (int)b.size(), 0), 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->type, 1);
    EXPECT_EQ(o->state, 1);
    tlvu_free(o);
    b = tlv16({{1, {1}}, {3, be32(30)}});
    vlan_xlate_sw_access_vlan_t *a = nullptr;
    ASSERT_EQ(vlan_xlate_sw_access_vlan_to_struct(&a, b.data(), (int)b.size(), 0), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->cmd_key, 1);
    EXPECT_EQ(a->access_vlan, 1u) << "TLV 3 is not this message's";
    tlvu_free(a);
    b = tlv16({{1, {2}}});
    vlan_xlate_sw_trunk_native_t *n = nullptr;
    ASSERT_EQ(vlan_xlate_sw_trunk_native_to_struct(&n, b.data(), (int)b.size(), 0), 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->native_vlan, 1u);
    tlvu_free(n);
    b = tlv16({{1, {3}}});
    vlan_xlate_sw_trunk_allowed_t *t = nullptr;
    ASSERT_EQ(vlan_xlate_sw_trunk_allowed_to_struct(&t, b.data(), (int)b.size(), 0), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cmd_key, 3);
    EXPECT_EQ(t->allowed_vlans.size, 512u);
    EXPECT_EQ(bmp4096_first_bit(&t->allowed_vlans), ~0u);
    tlvu_free(t);
}

// Outside supervisor mode the allowed VLANs of a port are created only for
// a virtual port (LTL 50-1039); in supervisor mode for any port.
TEST_F(BdTest, TheAllowedVlansAttachCreatesForVirtualPortsOnlyOutsideSupervisorMode)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), prof_op(7, {allowed_item({10})}, 2)}), vec({0, 0}));
    qk_profile_cfg *p = qk_find_prof_by_ppid(7);
    ASSERT_NE(p, nullptr);
    qk_vlan_cfg *v = qk_find_vlan_cfg(10);
    qk_int32_list_add(&p->port_list, 18);  // a user in supervisor mode
    struct {
        uint32_t cp_type, ltl;
        bool creates;
    } rows[] = {{2, 18, false}, {2, 49, false}, {2, 50, true}, {2, 1039, true}, {2, 1040, false}, {1, 18, true}};
    for (auto &r : rows) {
        qk_dpa_set_cp_type(r.cp_type);
        v->flags &= ~QK_VLAN_ON_DP;
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_allowed_vlan_attach_hdlr(p, nullptr, nullptr, r.ltl), 0);
        EXPECT_EQ(created(), r.creates ? vec({10}) : none) << "mode " << r.cp_type << " ltl " << r.ltl;
    }
    qk_dpa_set_cp_type(1);
    qk_int32_list_remove(&p->port_list, 18);
}

// On the VXLAN gateway card the allowed VLANs' detach clears the VLAN's
// gateway mapping (operation 841 with its domain) before the delete; on
// another card it only deletes.
TEST_F(BdTest, TheAllowedVlansDetachClearsTheGatewayMappingOnTheGatewayCard)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), prof_op(7, {allowed_item({10})}, 2)}), vec({0, 0}));
    for (uint8_t card : {uint8_t(QK_CARD_TYPE_VXLAN_GW), uint8_t(10)}) {
        attach(7, 60);
        qk_profile_cfg *p = qk_find_prof_by_ppid(7);
        qk_int32_list_remove(&p->port_list, 60);
        dpadbl::dp().out_any[QK_OP_CARD_GET_TYPE] = {card, 0, 0, 0};
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_allowed_vlan_detach_hdlr(p, nullptr, nullptr, 60), 0);
        std::vector<dpadbl::call> c = dpadbl::calls_of(QK_OP_CLEAR_VLAN_BD_MAP);
        if (card == QK_CARD_TYPE_VXLAN_GW) {
            ASSERT_EQ(c.size(), 1u);
            EXPECT_EQ(c[0].in, cdmt::bytes({HWBD_BASE + 10, 0, 0, 0}));
            size_t clear_at = 0, destroy_at = 0;
            for (size_t i = 0; i < dpadbl::dp().calls.size(); i++) {
                if (dpadbl::dp().calls[i].opcode == QK_OP_CLEAR_VLAN_BD_MAP)
                    clear_at = i;
                if (dpadbl::dp().calls[i].opcode == QK_OP_DESTROY_HWBD_FOR_SWBD)
                    destroy_at = i;
            }
            EXPECT_LT(clear_at, destroy_at);
        } else {
            EXPECT_TRUE(c.empty()) << "card " << (int)card;
        }
        EXPECT_EQ(destroyed(), vec({10}));
    }
    dpadbl::dp().out_any.erase(QK_OP_CARD_GET_TYPE);
}

// A VLAN of an operational private-VLAN association stays in the data path
// when its last port leaves.
TEST_F(BdTest, AVlanOfAnOperationalAssociationStaysAfterTheDetach)
{
    cdmt::bytes assoc = tlv16({{7, be32(100)}, {8, be32(1)}, {9, tlv16({{10, be32(101)}})}});
    ASSERT_EQ(statuses({vlan_op(100, vlan_obj(QK_VLAN_TYPE_PVLAN_PRIMARY, 1), 1),
                        vlan_op(101, vlan_obj(QK_VLAN_TYPE_PVLAN_ISOLATED, 1), 2), prof_op(5, {access_item(101)}, 3),
                        cdmt::op(1, cdmt::oid(CDM_OID_TYPE_BD, 180, 100, 1), cdmt::md5_of(4), cdmt::blob(180, assoc))}),
              vec({0, 0, 0, 0}));
    ASSERT_EQ(qk_is_pvlan_assoc_operational(qk_find_vlan_cfg(101)), 1);
    attach(5, 60);
    dpadbl::dp().calls.clear();
    detach(5, 60);
    EXPECT_EQ(destroyed(), none);
    EXPECT_TRUE(qk_find_vlan_cfg(101)->flags & QK_VLAN_ON_DP);
}

// A changed access VLAN keeps the profile in the old VLAN's list while its
// native item names it; a removed item stores VLAN 1 and is downloaded as a
// removal.
TEST_F(BdTest, AChangedItemKeepsTheVlanAnotherItemNamesAndARemovedOneFallsBackToVlan1)
{
    ASSERT_EQ(statuses({prof_op(5, {access_item(10), native_item(10)}, 1), prof_op(5, {access_item(20), native_item(10)}, 2)}),
              vec({0, 0}));
    EXPECT_TRUE(in_list(&qk_find_vlan_cfg(10)->pp_list, 5)) << "still the native VLAN";
    EXPECT_TRUE(in_list(&qk_find_vlan_cfg(20)->pp_list, 5));
    attach(5, 60);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({prof_op(5, {access_item(20)}, 3)}), vec({0}));
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    EXPECT_EQ(p->cfg.native_vlan, 1);
    EXPECT_EQ(qk_find_vlan_cfg(10), nullptr) << "the placeholder goes with its last reference";
    std::vector<dpadbl::call> d = dpadbl::calls_of(819);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].in[offsetof(qk_cfg_for_dp_t, config_change) + QK_CFG_NATIVE_VLAN], QK_CFG_OPER_DEL);
}

// The copy into the stored record: an added item copies the VLAN, a removed
// one stores VLAN 1, another operation keeps it; a network's access VLAN is
// VLAN 1 for anything but an addition.
TEST_F(BdTest, TheStoredSingleVlanFollowsTheItemsOperation)
{
    struct {
        int (*copy)(uint32_t, void *, void *);
        uint32_t kind, item;
        uint8_t op;
        uint16_t stored;
    } rows[] = {
        {qk_avlan_copy_cfg_change, CDM_OID_TYPE_PROFILE, QK_CFG_ACCESS_VLAN, QK_CFG_OPER_ADD, 30},
        {qk_avlan_copy_cfg_change, CDM_OID_TYPE_PROFILE, QK_CFG_ACCESS_VLAN, QK_CFG_OPER_DEL, 1},
        {qk_avlan_copy_cfg_change, CDM_OID_TYPE_INTF, QK_CFG_ACCESS_VLAN, 0, 7},
        {qk_nvlan_copy_cfg_change, CDM_OID_TYPE_PROFILE, QK_CFG_NATIVE_VLAN, QK_CFG_OPER_ADD, 30},
        {qk_nvlan_copy_cfg_change, CDM_OID_TYPE_INTF, QK_CFG_NATIVE_VLAN, QK_CFG_OPER_DEL, 1},
        {qk_avlan_copy_cfg_change, CDM_OID_TYPE_NETWORK, QK_CFG_ACCESS_VLAN, QK_CFG_OPER_ADD, 30},
        {qk_avlan_copy_cfg_change, CDM_OID_TYPE_NETWORK, QK_CFG_ACCESS_VLAN, 0, 1},
    };
    for (auto &r : rows) {
        auto *sp = new qk_profile_cfg(), *np = new qk_profile_cfg();
        auto *si = new qk_interface_cfg(), *ni = new qk_interface_cfg();
        qk_network_cfg sn = {}, nn = {};
        sp->cfg.access_vlan = sp->cfg.native_vlan = si->cfg.access_vlan = si->cfg.native_vlan = sn.access_vlan = 7;
        np->cfg.access_vlan = np->cfg.native_vlan = ni->cfg.access_vlan = ni->cfg.native_vlan = nn.access_vlan = 30;
        np->config_change[r.item] = ni->config_change[r.item] = nn.config_change[r.item] = r.op;
        void *stored = r.kind == CDM_OID_TYPE_PROFILE ? (void *)sp : r.kind == CDM_OID_TYPE_INTF ? (void *)si : &sn;
        void *next = r.kind == CDM_OID_TYPE_PROFILE ? (void *)np : r.kind == CDM_OID_TYPE_INTF ? (void *)ni : &nn;
        EXPECT_EQ(r.copy(r.kind, stored, next), 0);
        uint16_t got = r.kind == CDM_OID_TYPE_NETWORK ? sn.access_vlan
                       : r.kind == CDM_OID_TYPE_PROFILE
                           ? (r.item == QK_CFG_ACCESS_VLAN ? sp->cfg.access_vlan : sp->cfg.native_vlan)
                           : (r.item == QK_CFG_ACCESS_VLAN ? si->cfg.access_vlan : si->cfg.native_vlan);
        EXPECT_EQ(got, r.stored) << "kind " << r.kind << " item " << r.item << " op " << (int)r.op;
        delete sp;
        delete np;
        delete si;
        delete ni;
    }
}


// A type change of a VLAN in the data path with users rewrites its bridge
// domain's private-VLAN type (0 for a type that is not private) and keeps
// it; in policy-controller mode the wrapper's VLAN is created at once.
TEST_F(BdTest, ATypeChangeRewritesTheDomainsPrivateVlanTypeAndTheWrapperCreatesAtOnce)
{
    ASSERT_EQ(statuses({vlan_op(20, vlan_obj(QK_VLAN_TYPE_PVLAN_ISOLATED, 1), 1), prof_op(5, {access_item(20)}, 2)}),
              vec({0, 0}));
    attach(5, 60);
    cdmt::bytes domain(180);
    domain[0] = HWBD_BASE + 20;
    domain[176] = QK_VLAN_TYPE_PVLAN_ISOLATED;
    dpadbl::dp().out_any[QK_OP_GET_BD_INFO] = domain;
    struct {
        uint8_t type, written;
    } rows[] = {{QK_VLAN_TYPE_USER, 0}, {QK_VLAN_TYPE_PVLAN_COMMUNITY, QK_VLAN_TYPE_PVLAN_COMMUNITY},
                {QK_VLAN_TYPE_RSPAN, 0}};
    uint8_t seed = 3;
    for (auto &r : rows) {
        dpadbl::dp().calls.clear();
        ASSERT_EQ(statuses({vlan_op(20, vlan_obj(r.type, 1), seed++)}), vec({0}));
        std::vector<dpadbl::call> w = dpadbl::calls_of(QK_OP_CREATE_BD);
        ASSERT_EQ(w.size(), 1u) << (int)r.type;
        EXPECT_EQ(w[0].in[176], r.written) << (int)r.type;
        EXPECT_EQ(w[0].in[0], HWBD_BASE + 20) << "the domain read back";
        EXPECT_EQ(destroyed(), none);
    }
    dpadbl::dp().out_any.erase(QK_OP_GET_BD_INFO);

    qk_dpa_set_cp_type(2);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qkbd_add_update_vlan_cfg_wrapper(50), 0);
    EXPECT_EQ(created(), vec({50}));
    qk_vlan_cfg *v = qk_find_vlan_cfg(50);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, QK_VLAN_TYPE_USER);
    EXPECT_EQ(v->state, QK_VLAN_STATE_ACTIVE);
    qk_dpa_set_cp_type(1);
}

// Whether another item of a profile or interface still names a VLAN: each
// of the eight items when present, none when absent; other kinds never.
TEST_F(BdTest, AVlanIsInUseThroughAnyPresentItemOfTheRecord)
{
    auto *p = new qk_profile_cfg();
    static uint16_t map[QK_CFG_PVLAN_MAP_ENTRIES];
    static qk_cfg_vlan_bmp_t allowed, pv_allowed;
    bmp4096_init(reinterpret_cast<bmp4096 *>(&allowed));
    bmp4096_init(reinterpret_cast<bmp4096 *>(&pv_allowed));
    bmp4096_init(reinterpret_cast<bmp4096 *>(&p->cfg.pvlan_prom_secondaries));
    memset(map, 0, sizeof map);
    p->cfg.access_vlan = 11;
    p->cfg.native_vlan = 12;
    bmp4096_set_bit(reinterpret_cast<bmp4096 *>(&allowed), 13);
    p->cfg.allowed_vlans = &allowed;
    map[14] = 140;  // secondary 14 -> primary 140
    p->cfg.pvlan_trunk_map = map;
    bmp4096_set_bit(reinterpret_cast<bmp4096 *>(&pv_allowed), 15);
    p->cfg.pvlan_allowed = &pv_allowed;
    p->cfg.pvlan_native = 16;
    p->cfg.pvlan_primary = 17;
    p->cfg.pvlan_secondary = 18;
    p->cfg.pvlan_prom_primary = 19;
    bmp4096_set_bit(reinterpret_cast<bmp4096 *>(&p->cfg.pvlan_prom_secondaries), 20);
    qk_cfg_holder h = {};
    h.cfg = p;
    struct {
        uint32_t item, vlan;
    } rows[] = {{QK_CFG_ACCESS_VLAN, 11},        {QK_CFG_NATIVE_VLAN, 12},       {QK_CFG_ALLOWED_VLANS, 13},
                {QK_CFG_PVLAN_TRUNK_MAPPING, 14}, {QK_CFG_PVLAN_TRUNK_MAPPING, 140}, {QK_CFG_PVLAN_TRUNK_ALLOWED, 15},
                {QK_CFG_PVLAN_TRUNK_NATIVE, 16},  {QK_CFG_PVLAN_HOST_ASSOC, 17},   {QK_CFG_PVLAN_HOST_ASSOC, 18},
                {QK_CFG_PVLAN_MAPPING, 19},       {QK_CFG_PVLAN_MAPPING, 20}};
    for (auto &r : rows) {
        EXPECT_EQ(qk_is_vlan_in_use(CDM_OID_TYPE_PROFILE, &h, r.vlan), 0) << "item " << r.item << " absent";
        p->present[r.item] = 1;
        EXPECT_EQ(qk_is_vlan_in_use(CDM_OID_TYPE_PROFILE, &h, r.vlan), 1) << "item " << r.item << " vlan " << r.vlan;
        EXPECT_EQ(qk_is_vlan_in_use(CDM_OID_TYPE_NETWORK, &h, r.vlan), 0);
        p->present[r.item] = 0;
    }
    EXPECT_EQ(qk_is_vlan_in_use(CDM_OID_TYPE_PROFILE, nullptr, 11), 0);
    p->cfg.allowed_vlans = p->cfg.pvlan_allowed = nullptr;
    p->cfg.pvlan_trunk_map = nullptr;
    delete p;
}

namespace {

// VLANs 100 (primary) and 101 (isolated) and their association: once
// operational both are forced into the data path.
std::vector<cdmt::bytes> pair_ops(uint8_t seed)
{
    cdmt::bytes assoc = tlv16({{7, be32(100)}, {8, be32(1)}, {9, tlv16({{10, be32(101)}})}});
    return {vlan_op(100, vlan_obj(QK_VLAN_TYPE_PVLAN_PRIMARY, 1), seed),
            vlan_op(101, vlan_obj(QK_VLAN_TYPE_PVLAN_ISOLATED, 1), (uint8_t)(seed + 1)),
            cdmt::op(1, cdmt::oid(CDM_OID_TYPE_BD, 180, 100, 1), cdmt::md5_of((uint8_t)(seed + 2)),
                     cdmt::blob(180, assoc))};
}

}  // namespace

// A removed reference releases the VLAN only when nothing else uses it and
// its association is not operational; in policy-controller mode a removal
// deletes nothing and frees no placeholder.
TEST_F(BdTest, ARemovedReferenceReleasesOnlyAnUnusedVlanOutsideAnOperationalAssociation)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), prof_op(5, {access_item(10)}, 2)}), vec({0, 0}));
    attach(5, 60);
    ASSERT_EQ(statuses(pair_ops(3)), vec({0, 0, 0}));
    ASSERT_EQ(qk_is_pvlan_assoc_operational(qk_find_vlan_cfg(101)), 1);
    ASSERT_TRUE(qk_find_vlan_cfg(101)->flags & QK_VLAN_ON_DP);
    uint32_t if_index = 0x1000;
    bmp4096 set;
    bmp4096_init(&set);
    bmp4096_set_bit(&set, 10);
    bmp4096_set_bit(&set, 101);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_update_pp_if_id_vlan(CDM_OID_TYPE_INTF, &if_index, QK_VLAN_REF_ADD, &set), 0);
    ASSERT_EQ(qk_update_pp_if_id_vlan(CDM_OID_TYPE_INTF, &if_index, QK_VLAN_REF_DEL, &set), 0);
    EXPECT_EQ(destroyed(), none) << "10: a profile with ports; 101: its association";
    EXPECT_FALSE(in_list(&qk_find_vlan_cfg(10)->if_list, if_index));

    qk_dpa_set_cp_type(2);
    EXPECT_EQ(qkbd_remove_pp_ref(9, 400), 0);
    ASSERT_NE(qk_find_vlan_cfg(400), nullptr) << "the placeholder stays";
    EXPECT_EQ(qk_find_vlan_cfg(400)->flags, QK_VLAN_NOT_ON_CPM);
    EXPECT_EQ(qkbd_remove_pp_ref(5, 10), 0);
    EXPECT_EQ(destroyed(), none);
    qk_dpa_set_cp_type(1);
}

// A changed VLAN marks the items that name it in its profiles, interfaces
// and networks and lists those objects; a profile whose items no longer
// name it is left alone. A network's mark also marks its mode item.
TEST_F(BdTest, AChangedVlanMarksItsProfilesInterfacesAndNetworks)
{
    ASSERT_EQ(statuses({vlan_op(20, vlan_obj(1, 1), 1)}), vec({0}));
    qk_vlan_cfg *v = qk_find_vlan_cfg(20);
    qk_profile_cfg *p5 = qk_alloc_add_profile(5), *p6 = qk_alloc_add_profile(6);
    ASSERT_TRUE(p5 && p6);
    p5->present[QK_CFG_ACCESS_VLAN] = 1;
    p5->cfg.access_vlan = 20;
    p6->present[QK_CFG_ACCESS_VLAN] = 1;
    p6->cfg.access_vlan = 30;
    auto *i = static_cast<qk_interface_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_interface_cfg)));
    ASSERT_NE(i, nullptr);
    memset(i, 0, sizeof *i);
    i->if_index = 0x1000;
    i->present[QK_CFG_NATIVE_VLAN] = 1;
    i->cfg.native_vlan = 20;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, i->if_index, &i), 0);
    qk_network_cfg *n = qk_alloc_add_network("nw-a", 9);
    ASSERT_NE(n, nullptr);
    static qk_cfg_vlan_bmp_t allowed;
    bmp4096_init(reinterpret_cast<bmp4096 *>(&allowed));
    bmp4096_set_bit(reinterpret_cast<bmp4096 *>(&allowed), 20);
    n->present[QK_CFG_ALLOWED_VLANS] = 1;
    n->allowed_vlans = &allowed;
    for (uint32_t id : {5u, 6u})
        qk_int32_list_add(&v->pp_list, id);
    qk_int32_list_add(&v->if_list, 0x1000);
    qk_int32_list_add(&v->nw_list, 9);
    cdm_oid_t oid = {};
    oid.type = 3;
    oid.id.num = 20;
    EXPECT_EQ(qk_vlan_mark_prof_intf_modified(&oid, nullptr), 0);
    EXPECT_EQ(p5->config_change[QK_CFG_ACCESS_VLAN], QK_CFG_OPER_ADD);
    EXPECT_TRUE(in_list(&qk_modified_ppid_list, 5));
    EXPECT_EQ(p6->config_change[QK_CFG_ACCESS_VLAN], 0);
    EXPECT_FALSE(in_list(&qk_modified_ppid_list, 6));
    EXPECT_EQ(i->config_change[QK_CFG_NATIVE_VLAN], QK_CFG_OPER_ADD);
    EXPECT_TRUE(in_list(&qk_modified_intf_list, 0x1000));
    EXPECT_EQ(n->config_change[QK_CFG_ALLOWED_VLANS], QK_CFG_OPER_ADD);
    EXPECT_EQ(n->config_change[QK_CFG_PORT_MODE], QK_CFG_OPER_ADD);
    EXPECT_TRUE(in_list(&qk_modified_nw_id_list, 9));
    oid.id.num = 21;
    EXPECT_EQ(qk_vlan_mark_prof_intf_modified(&oid, nullptr), -1) << "no entry";
    n->allowed_vlans = nullptr;
    for (qk_int32_list_t *l : {&qk_modified_ppid_list, &qk_modified_intf_list, &qk_modified_nw_id_list})
        qk_int32_list_remove_entries(l);
}

// A deleted profile leaves every VLAN; one left without users leaves the
// data path unless its association is operational.
TEST_F(BdTest, ADeletedProfileReleasesEveryVlanButAnOperationalAssociations)
{
    ASSERT_EQ(statuses({vlan_op(30, vlan_obj(1, 1), 1), prof_op(5, {access_item(30)}, 2), vlan_op(40, vlan_obj(1, 1), 6),
                        prof_op(6, {access_item(40)}, 7)}),
              vec({0, 0, 0, 0}));
    attach(5, 60);
    attach(6, 61);  // VLAN 40 keeps a user
    ASSERT_EQ(statuses(pair_ops(3)), vec({0, 0, 0}));
    ASSERT_EQ(qk_is_pvlan_assoc_operational(qk_find_vlan_cfg(101)), 1);
    ASSERT_TRUE(qk_find_vlan_cfg(101)->flags & QK_VLAN_ON_DP);
    qk_int32_list_add(&qk_find_vlan_cfg(101)->pp_list, 5);
    qk_int32_list_remove(&qk_find_prof_by_ppid(5)->port_list, 60);
    dpadbl::dp().calls.clear();
    cdm_oid_t oid = {};
    oid.type = CDM_OID_TYPE_PROFILE;
    oid.id.num = 5;
    EXPECT_EQ(qk_vlan_process_prof_intf_delete(&oid), 0);
    EXPECT_EQ(destroyed(), vec({30}));
    EXPECT_FALSE(in_list(&qk_find_vlan_cfg(30)->pp_list, 5));
    EXPECT_FALSE(in_list(&qk_find_vlan_cfg(101)->pp_list, 5));
}

// The parse of the VLAN component: missing arguments, a delete (type 3, the
// delete comes later), a missing or long selector refused with its length,
// an unknown selector accepted with no configuration type.
TEST_F(BdTest, TheVlanParseAnswersEachKindOfBlob)
{
    qk_profile_cfg *p = qk_alloc_add_profile(9);
    ASSERT_NE(p, nullptr);
    cdm_od_op_t op = {};
    op.cmd = 1;
    op.oid.type = CDM_OID_TYPE_PROFILE;
    op.oid.id.num = 9;
    qk_cfg_holder h = {};
    h.cfg = p;
    cdmt::bytes blob = access_item(10);
    EXPECT_EQ(qk_parse_vlan_config(blob.data(), (uint32_t)blob.size(), nullptr, &h), 0x419E0001);
    EXPECT_EQ(qk_parse_vlan_config(blob.data(), (uint32_t)blob.size(), &op, nullptr), 0x419E0001);
    EXPECT_EQ(qk_parse_vlan_config(nullptr, 0, &op, &h), 0x419E0001);
    struct {
        cdmt::bytes blob;
        int rc;
        uint32_t type;
        const char *text;
    } rows[] = {
        {tlv16({{2, be32(10)}}), -1, 99, "qk_parse_prof_intf_vlan_cfg: invalid cmd key length 0\n"},
        {tlv16({{1, {1, 0}}, {2, be32(10)}}), -1, 99, "qk_parse_prof_intf_vlan_cfg: invalid cmd key length 2\n"},
        {tlv16({{1, {4}}}), 0, 99, "qk_parse_prof_intf_vlan_cfg: invalid cmd_key_val 4\n"},
        {native_item(20), 0, QK_CFG_NATIVE_VLAN, "qk_parse_prof_intf_vlan_cfg: native_vlan 20\n"},
    };
    for (auto &r : rows) {
        BdLog log;
        h.cfg_type = 99;
        EXPECT_EQ(qk_parse_vlan_config(r.blob.data(), (uint32_t)r.blob.size(), &op, &h), r.rc) << r.text;
        EXPECT_EQ(h.cfg_type, r.type) << r.text;
        EXPECT_EQ(BdLog::count(r.text), 1u) << r.text;
    }
    EXPECT_EQ(p->cfg.native_vlan, 20);
    op.cmd = CDM_OID_OP_DEL;
    h.cfg_type = 99;
    EXPECT_EQ(qk_parse_vlan_config(nullptr, 0, &op, &h), 0);
    EXPECT_EQ(h.cfg_type, 3u);
}
