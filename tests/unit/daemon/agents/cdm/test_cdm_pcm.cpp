// The port-channel manager, the static MAC agent and the OpFlex entry
// points on the recording call channel.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <unordered_map>

#include <hsw/qk_dpa_indirect.h>

#include "agents/ft/fwm_cfg.h"
#include "agents/pcm/pcm_cfg.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/cdm/qk_cdm_table.h"
#include "agents/ft/qk_ft_agent.h"
#include "agents/pcm/qk_pcm.h"
#include "cdm_env.h"
#include "core/dpa_cmd_handlers.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agents/qwpa/qk_qwpa_epp.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/lacp/qk_lacp.h"
#include "if_index.h"

using namespace cdmt;

namespace {

constexpr uint32_t CHAN_IF = 0x16000000 | 7;  // port channel 7

bytes u8v(uint8_t v) { return {v}; }
bytes cut(bytes b)
{
    b.pop_back();
    return b;
}

// Each call of the opcodes as (opcode, key, first u32 of the buffer).
std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> binding_calls()
{
    std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> v;
    for (const dpadbl::call &c : dpadbl::dp().calls)
        if (c.opcode == 144 || c.opcode == 28 || c.opcode == 254) {
            uint32_t w = 0;
            if (c.in.size() >= 4)
                memcpy(&w, c.in.data(), 4);
            v.emplace_back(c.opcode, c.key, w);
        }
    return v;
}

cdm_od_op_t chan_num_op(uint32_t if_index)
{
    cdm_od_op_t op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_HSW;
    op.oid.id.num = if_index;
    return op;
}

// A data path with eight channel entries: 796, 805 and 804 answer by pp_id.
struct pc_entries {
    std::map<uint32_t, uint32_t> ltl_of;  // pp_id -> 1040 + entry
    void install()
    {
        dpadbl::dp().answer = [this](const dpadbl::call &c, void *buf, uint32_t, void *, uint32_t, uint32_t *st) {
            uint32_t v;
            switch (c.opcode) {
            case 796:
                v = ltl_of.count(c.key) ? ltl_of[c.key] : 0;
                break;
            case 805:
                v = ltl_of.size() < 8 ? (ltl_of[c.key] = 1040 + (uint32_t)ltl_of.size()) : 0;
                break;
            case 804:
                v = ltl_of.count(c.key) ? ltl_of[c.key] - 1040 : 8;
                break;
            case 122:
                v = c.key >= 1040 && c.key < 1048 ? c.key - 1040 : 8;
                break;
            default:
                return false;
            }
            memcpy(buf, &v, 4);
            *st = 0;
            return true;
        };
    }
};

}  // namespace

class CdmPcm : public CdmTest {
protected:
    void SetUp() override
    {
        CdmTest::SetUp();
        ASSERT_EQ(qk_pcm_agent_init(), 0);
        ASSERT_EQ(qk_ft_agent_init(), 0);
        dpadbl::log().clear();
    }
    void TearDown() override
    {
        qk_ft_agent_exit();
        global_config.mac_aging_timer = 0;  // as the other tests start without the agent
        qk_pcm_agent_exit();
        dpadbl::dp().answer = nullptr;
        CdmTest::TearDown();
    }
};

// The channel of a profile and its channel-number object end bound the same
// whichever arrives first: interface index, channel number and name on LTL
// 1040, and the attach record of the channel interface.
TEST_F(CdmPcm, AChannelAndItsNumberObjectEndBoundTheSameInEitherOrder)
{
    std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> bound[2];
    for (int order = 0; order < 2; order++) {
        SCOPED_TRACE(order);
        pc_entries dp;
        dp.install();
        qk_profile_cfg *p = qk_alloc_add_profile(20 + order);
        bytes obj = tlv16({{5, be32(20 + (uint32_t)order)}});
        cdm_od_op_t op = chan_num_op(CHAN_IF);
        dpadbl::dp().calls.clear();
        if (order == 0) {
            EXPECT_EQ(qk_allocate_channel(p), 1040);
            EXPECT_TRUE(binding_calls().empty()) << "no interface index yet";
            EXPECT_EQ(qk_parse_chan_num_cfg(obj.data(), (uint32_t)obj.size(), &op), 0);
        } else {
            EXPECT_EQ(qk_parse_chan_num_cfg(obj.data(), (uint32_t)obj.size(), &op), 0);
            EXPECT_TRUE(binding_calls().empty()) << "no channel yet";
            EXPECT_EQ(qk_allocate_channel(p), 1040);
        }
        bound[order] = binding_calls();
        EXPECT_EQ(qk_get_ppid_from_channel(CHAN_IF), 20u + (uint32_t)order);
        EXPECT_EQ(qk_int32_list_find(&p->port_list, 1040), 1);
        std::vector<dpadbl::call> name = dpadbl::calls_of(527);
        ASSERT_EQ(name.size(), 1u);
        EXPECT_EQ(name[0].key, 1040u);
        EXPECT_STREQ((const char *)name[0].in.data(), "Po8") << "channel 7 shown counted from 1";
        EXPECT_EQ(dpadbl::logged("pc_attach_create 0x16000007"), 1u);
        dpadbl::log().clear();
        qk_int32_list_remove_entries(&qk_ppid_chan_list);
    }
    using t = std::tuple<uint16_t, uint32_t, uint32_t>;
    EXPECT_EQ(bound[0], (std::vector<t>{{144, CHAN_IF, 1040}, {28, 1040, CHAN_IF}, {254, 0, 7}}));
    EXPECT_EQ(bound[1], bound[0]);
}

// Eight channel entries: a ninth channel profile gets none and no port.
TEST_F(CdmPcm, ANinthChannelProfileIsRefused)
{
    pc_entries dp;
    dp.install();
    for (uint32_t pp = 1; pp <= 8; pp++)
        EXPECT_EQ(qk_allocate_channel(qk_alloc_add_profile(pp)), (int)(1039 + pp));
    dpadbl::dp().calls.clear();
    qk_profile_cfg *ninth = qk_alloc_add_profile(9);
    EXPECT_EQ(qk_allocate_channel(ninth), -1);
    EXPECT_TRUE(dpadbl::calls_of(94).empty()) << "no port created";
    EXPECT_EQ(qk_int32_list_count(&ninth->port_list), 0u);
}

// Sub-group type 4: the uplinks get 0, 1, 2 by LTL order; one whose id
// changes is re-initialised, one whose id was unset is not.
TEST_F(CdmPcm, RelativeSubGroupIdsFollowTheUplinksOrder)
{
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    p->present[QK_CFG_CHANNEL] = 1;
    p->cfg.sg_type = QK_SG_MAC_PINNING_REL;
    for (uint32_t l : {18u, 20u, 25u, 60u})
        qk_int32_list_add(&p->port_list, l);
    dpadbl::dp().out[{250, 20}] = fwt::le32(7);  // 18 and 25 unset (32)
    dpadbl::dp().out_any[250] = fwt::le32(32);
    qk_check_n_assign_sgid(p, nullptr, 18);
    std::vector<std::pair<uint32_t, uint32_t>> set;
    for (const dpadbl::call &c : dpadbl::calls_of(251))
        set.emplace_back(c.key, c.in[0]);
    EXPECT_EQ(set, (std::vector<std::pair<uint32_t, uint32_t>>{{18, 0}, {20, 1}, {25, 2}}));
    std::vector<dpadbl::call> reinit = dpadbl::calls_of(797);
    ASSERT_EQ(reinit.size(), 1u);
    EXPECT_EQ(reinit[0].key, 20u) << "only the uplink whose id changed";
}

// The component's blobs: a command key of another length, or none, is
// refused; an undecodable command message is refused (not taken), not
// answered as taken; a sub-group id message of type 2 reports item 15.
TEST_F(CdmPcm, PcmBlobsAreRefusedUnlessTheirCommandDecodes)
{
    qk_profile_cfg scratch = {};
    qk_cfg_holder h = {0, 0, &scratch};
    cdm_od_op_t op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_PROFILE;
    struct {
        bytes blob;
        int rc;
        uint32_t item;
    } cases[] = {
        {tlv16({{1, {1, 0}}}), -1, 0},                          // key of two bytes
        {tlv16({{2, u8v(5)}}), -1, 0},                          // no key
        {cut(tlv16({{1, u8v(1)}, {2, u8v(5)}})), -1, 0},        // the channel mode's record cut short
        {tlv16({{1, u8v(1)}, {2, u8v(5)}, {3, u8v(4)}}), 0, 14},
        {tlv16({{1, u8v(2)}, {4, u8v(3)}, {3, u8v(2)}}), 0, 15},
        {tlv16({{1, u8v(2)}, {4, u8v(3)}, {3, u8v(1)}}), 0, 0},
    };
    for (auto &c : cases) {
        h.cfg_type = 0;
        EXPECT_EQ(qk_parse_pcm_config(c.blob.data(), (uint32_t)c.blob.size(), &op, &h), c.rc) << c.rc;
        EXPECT_EQ(h.cfg_type, c.item);
    }
    EXPECT_EQ(scratch.cfg.chan_mode, 5);
    EXPECT_EQ(scratch.cfg.sg_type, 4);
    EXPECT_EQ(scratch.cfg.manual_sgid, 3);
    EXPECT_EQ(scratch.cfg.knp_sgid, 3);

    // Deleting the switch-wide object 1 restores the tracking defaults.
    cdm_od_op_t del = {};
    del.cmd = CDM_OID_OP_DEL;
    del.oid.type = CDM_OID_TYPE_GLOBAL;
    del.oid.id.num = 1;
    EXPECT_EQ(qk_parse_pcm_config(nullptr, 0, &del, &h), 0);
    std::vector<dpadbl::call> nst = dpadbl::calls_of(521);
    ASSERT_EQ(nst.size(), 1u);
    EXPECT_EQ(nst[0].in, (bytes{0, 5, 5, 2}));
}

// The switch-wide load-balancing message: applied only when this host's
// module bit is set in a well-formed 128-byte set; no module number, a set
// of another size or an undecodable message apply nothing.
TEST_F(CdmPcm, TheLoadBalancingAlgorithmIsSetOnlyForThisModule)
{
    auto lb = [](uint32_t size, uint32_t bit) {
        bytes set = be32(0);
        memcpy(set.data(), &size, 4);
        set.resize(132, 0);
        if (bit < 1024)
            set[4 + bit / 8] = (uint8_t)(0x80 >> (bit % 8));
        return tlv16({{18, be32(6)}, {19, set}});
    };
    cdm_od_op_t op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_GLOBAL;
    qk_cfg_holder h = {};
    struct {
        bytes blob;
        bool card_fails;
        int rc;
        size_t sets;
    } cases[] = {
        {lb(128, 5), false, 0, 1}, {lb(128, 4), false, 0, 0}, {lb(64, 5), false, 0, 0},
        {lb(128, 5), true, 0, 0},  {cut(tlv16({{18, be32(6)}})), false, -1, 0},
    };
    for (auto &c : cases) {
        dpadbl::dp().calls.clear();
        dpadbl::dp().fail.clear();
        dpadbl::dp().out_any[54] = fwt::le32(5);
        if (c.card_fails)
            dpadbl::dp().fail[54] = 1;
        EXPECT_EQ(qk_parse_pltfm_config(c.blob.data(), (uint32_t)c.blob.size(), &op, &h), c.rc);
        std::vector<dpadbl::call> set = dpadbl::calls_of(150);
        ASSERT_EQ(set.size(), c.sets);
        if (c.sets) {
            EXPECT_EQ(set[0].in, fwt::le32(6));
        }
    }
}

// The component's objects by type: the switch-wide tracking settings (the
// message's defaults for what it leaves out, the Part's defaults on a
// delete of object 1, nothing for another id), refusals of other types and
// of a profile without its record, a sub-group message of an unknown type;
// the platform component ignores deletes and sets this host's algorithm.
TEST_F(CdmPcm, PcmAndPlatformObjectsOfEachType)
{
    auto op_of = [](uint8_t cmd, uint8_t type, uint32_t id) {
        cdm_od_op_t o = {};
        o.cmd = cmd;
        o.oid.type = type;
        o.oid.id.num = id;
        return o;
    };
    qk_cfg_holder h = {};
    struct {
        uint8_t cmd, type;
        uint32_t id;
        bytes blob;
        int rc;
        bytes beacon;  // operation 521's four bytes, empty: not sent
    } const cases[] = {
        {CDM_OID_OP_ADD, CDM_OID_TYPE_GLOBAL, 1, tlv16({{6, u8v(1)}, {7, u8v(3)}, {8, u8v(4)}, {9, u8v(1)}}), 0,
         {1, 3, 4, 1}},
        {CDM_OID_OP_ADD, CDM_OID_TYPE_GLOBAL, 1, tlv16({{6, u8v(1)}}), 0, {1, 5, 5, 2}},
        {CDM_OID_OP_DEL, CDM_OID_TYPE_GLOBAL, 1, {}, 0, {0, 5, 5, 2}},
        {CDM_OID_OP_DEL, CDM_OID_TYPE_GLOBAL, 2, {}, 0, {}},
        {CDM_OID_OP_ADD, CDM_OID_TYPE_GLOBAL, 2, tlv16({{6, u8v(1)}}), -1, {}},
        {CDM_OID_OP_ADD, CDM_OID_TYPE_BD, 1, tlv16({{1, u8v(1)}}), -1, {}},
        {CDM_OID_OP_ADD, CDM_OID_TYPE_PROFILE, 5, tlv16({{1, u8v(1)}}), -1, {}},
        {CDM_OID_OP_ADD, CDM_OID_TYPE_INTF, 5, tlv16({{1, u8v(1)}}), -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.cmd << " type " << (int)c.type << " id " << c.id);
        dpadbl::dp().calls.clear();
        cdm_od_op_t o = op_of(c.cmd, c.type, c.id);
        EXPECT_EQ(qk_parse_pcm_config(c.blob.empty() ? nullptr : c.blob.data(), (uint32_t)c.blob.size(), &o, &h),
                  c.rc);
        EXPECT_EQ(h.cfg_type, 0u);
        std::vector<dpadbl::call> b = dpadbl::calls_of(521);
        ASSERT_EQ(b.size(), c.beacon.empty() ? 0u : 1u);
        if (!c.beacon.empty()) {
            EXPECT_EQ(b[0].in, c.beacon);
        }
    }

    // A sub-group id of an unknown type is stored nowhere and names no item.
    static qk_interface_cfg scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.cfg.manual_sgid = scratch.cfg.knp_sgid = QK_CFG_SGID_NONE;
    qk_cfg_holder ih = {0, 0, &scratch};
    cdm_od_op_t io = op_of(CDM_OID_OP_ADD, CDM_OID_TYPE_INTF, 0x1c000005);
    bytes sg3 = tlv16({{1, u8v(2)}, {4, u8v(6)}, {3, u8v(3)}});
    EXPECT_EQ(qk_parse_pcm_config(sg3.data(), (uint32_t)sg3.size(), &io, &ih), 0);
    EXPECT_EQ(ih.cfg_type, 0u);
    EXPECT_EQ(scratch.cfg.manual_sgid, QK_CFG_SGID_NONE);
    EXPECT_EQ(scratch.cfg.knp_sgid, QK_CFG_SGID_NONE);
    bytes sg1 = tlv16({{1, u8v(2)}, {4, u8v(6)}, {3, u8v(1)}});
    EXPECT_EQ(qk_parse_pcm_config(sg1.data(), (uint32_t)sg1.size(), &io, &ih), 0);
    EXPECT_EQ(ih.cfg_type, 0u) << "a neighbour-learned id is no item";
    EXPECT_EQ(scratch.cfg.knp_sgid, 6);

    // The platform component.
    dpadbl::dp().calls.clear();
    cdm_od_op_t del = op_of(CDM_OID_OP_DEL, CDM_OID_TYPE_GLOBAL, 1);
    EXPECT_EQ(qk_parse_pltfm_config(nullptr, 0, &del, &h), 0);
    bytes algo = tlv16({{18, be32(4)}});
    cdm_od_op_t hsw = op_of(CDM_OID_OP_ADD, CDM_OID_TYPE_HSW, 1);
    EXPECT_EQ(qk_parse_pltfm_config(algo.data(), (uint32_t)algo.size(), &hsw, &h), 0);
    cdm_od_op_t bd = op_of(CDM_OID_OP_ADD, CDM_OID_TYPE_BD, 1);
    EXPECT_EQ(qk_parse_pltfm_config(algo.data(), (uint32_t)algo.size(), &bd, &h), -1);
    std::vector<dpadbl::call> set = dpadbl::calls_of(150);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].in, fwt::le32(4));
    EXPECT_EQ(h.cfg_type, 0u);
    EXPECT_EQ(qk_parse_pltfm_config(algo.data(), (uint32_t)algo.size(), &hsw, nullptr), (int)CDM_ERR_INVALID_ARG);
}

// ---- static MACs

namespace {

bytes mac_entry(const uint8_t *m)
{
    std::vector<rec> r = {{3, be32(0)}};
    for (int i = 0; i < 6; i++)
        r.push_back({4, u8v(m[i])});
    return tlv32(r);
}
bytes mac_set(std::initializer_list<const uint8_t *> macs)
{
    std::vector<rec> r = {{6, be32((uint32_t)macs.size())}};
    for (const uint8_t *m : macs)
        r.push_back({5, mac_entry(m)});
    return tlv32(r);
}
cdm_od_op_t bd_op(uint8_t cmd, uint32_t swbd)
{
    cdm_od_op_t op = {};
    op.cmd = cmd;
    op.oid.type = CDM_OID_TYPE_BD;
    op.oid.id.num = swbd;
    return op;
}
// (opcode, MAC) of the 17 and 18 calls.
std::vector<std::pair<uint16_t, bytes>> ft_calls()
{
    std::vector<std::pair<uint16_t, bytes>> v;
    for (const dpadbl::call &c : dpadbl::dp().calls)
        if (c.opcode == 17 || c.opcode == 18) {
            qk_fte f;
            memcpy(&f, c.in.data(), sizeof f);
            EXPECT_EQ(f.flags, 0x11);
            EXPECT_EQ(c.key, 9u) << "the hardware BD";
            v.emplace_back(c.opcode, bytes(f.mac, f.mac + 6));
        }
    return v;
}
const uint8_t A[6] = {0, 0x50, 0x56, 0, 0, 0xa}, B[6] = {0, 0x50, 0x56, 0, 0, 0xb}, C[6] = {0, 0x50, 0x56, 0, 0, 0xc};

// Two MACs of equal keys.
std::pair<bytes, bytes> colliding_pair()
{
    std::unordered_map<uint32_t, uint32_t> seen;
    for (uint32_t i = 1;; i++) {
        uint8_t m[6] = {0x02, 0xcc, (uint8_t)(i >> 24), (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i};
        uint32_t k = qk_static_mac_key(m);
        auto [it, fresh] = seen.emplace(k, i);
        if (!fresh) {
            uint32_t j = it->second;
            uint8_t o[6] = {0x02, 0xcc, (uint8_t)(j >> 24), (uint8_t)(j >> 16), (uint8_t)(j >> 8), (uint8_t)j};
            return {bytes(o, o + 6), bytes(m, m + 6)};
        }
    }
}

}  // namespace

// A domain's set {A, B} then {B, C}: A leaves, B is not sent again, C comes.
TEST_F(CdmPcm, AReplacedStaticMacSetRemovesInstallsAndKeepsWhatStays)
{
    bytes hw(180, 0);
    hw[0] = 9;
    dpadbl::dp().out_any[623] = hw;
    qk_cfg_holder h = {};
    cdm_od_op_t op = bd_op(CDM_OID_OP_ADD, 300);
    bytes s1 = mac_set({A, B}), s2 = mac_set({B, C});
    ASSERT_EQ(qk_parse_fwm_config(s1.data(), (uint32_t)s1.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, 34u);
    using v = std::vector<std::pair<uint16_t, bytes>>;
    EXPECT_EQ(ft_calls(), (v{{17, bytes(A, A + 6)}, {17, bytes(B, B + 6)}}));
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_parse_fwm_config(s2.data(), (uint32_t)s2.size(), &op, &h), 0);
    EXPECT_EQ(ft_calls(), (v{{18, bytes(A, A + 6)}, {17, bytes(C, C + 6)}}));
    dpadbl::dp().calls.clear();
    cdm_od_op_t del = bd_op(CDM_OID_OP_DEL, 300);
    ASSERT_EQ(qk_parse_fwm_config(nullptr, 0, &del, &h), 0);
    EXPECT_EQ(ft_calls().size(), 2u);
    EXPECT_EQ(qk_cdm_read_ptr<qk_bd_mac_cfg>(qk_static_mac_cfg_table, 300), nullptr);
}

// Two MACs whose keys are equal are both kept, installed, replaced and removed.
TEST_F(CdmPcm, BothMacsOfACollidingPairAreKept)
{
    auto [x, y] = colliding_pair();
    ASSERT_EQ(qk_static_mac_key(x.data()), qk_static_mac_key(y.data()));
    bytes hw(180, 0);
    hw[0] = 9;
    dpadbl::dp().out_any[623] = hw;
    qk_cfg_holder h = {};
    cdm_od_op_t op = bd_op(CDM_OID_OP_ADD, 301);
    bytes s = mac_set({x.data(), y.data()});
    ASSERT_EQ(qk_parse_fwm_config(s.data(), (uint32_t)s.size(), &op, &h), 0);
    using v = std::vector<std::pair<uint16_t, bytes>>;
    EXPECT_EQ(ft_calls(), (v{{17, x}, {17, y}}));
    // The same set again sends nothing; a set of y alone removes x only.
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_parse_fwm_config(s.data(), (uint32_t)s.size(), &op, &h), 0);
    EXPECT_TRUE(ft_calls().empty());
    bytes only_y = mac_set({y.data()});
    ASSERT_EQ(qk_parse_fwm_config(only_y.data(), (uint32_t)only_y.size(), &op, &h), 0);
    EXPECT_EQ(ft_calls(), (v{{18, x}}));
    // A domain removed from the data path and created again gets y back.
    dpadbl::dp().calls.clear();
    bytes bmp(516, 0);
    bmp[4 + 301 / 8] = (uint8_t)(0x80 >> (301 % 8));
    EXPECT_EQ(qk_remove_mac_dp(bmp.data()), 0);
    EXPECT_EQ(qk_create_mac_dp(bmp.data()), 0);
    EXPECT_EQ(ft_calls(), (v{{18, y}, {17, y}}));
}

// A domain without a hardware BD keeps its MACs for the data path's later
// creation of it; the global object's delete restores the defaults.
TEST_F(CdmPcm, MacsWaitForTheirDomainAndTheGlobalDeleteRestoresDefaults)
{
    dpadbl::dp().fail[623] = 3;
    qk_cfg_holder h = {};
    cdm_od_op_t op = bd_op(CDM_OID_OP_ADD, 302);
    bytes s = mac_set({A});
    ASSERT_EQ(qk_parse_fwm_config(s.data(), (uint32_t)s.size(), &op, &h), 0);
    EXPECT_TRUE(ft_calls().empty());
    dpadbl::dp().fail.clear();
    bytes hw(180, 0);
    hw[0] = 9;
    dpadbl::dp().out_any[623] = hw;
    bytes bmp(516, 0);
    bmp[4 + 302 / 8] = (uint8_t)(0x80 >> (302 % 8));
    EXPECT_EQ(qk_create_mac_dp(bmp.data()), 0);
    EXPECT_EQ(ft_calls().size(), 1u);

    global_config.mac_aging_timer = 600;
    global_config.uufb = 1;
    cdm_od_op_t g = {};
    g.cmd = CDM_OID_OP_DEL;
    g.oid.type = CDM_OID_TYPE_GLOBAL;
    ASSERT_EQ(qk_parse_fwm_config(nullptr, 0, &g, &h), 0);
    EXPECT_EQ(h.cfg_type, 35u);
    std::vector<dpadbl::call> set = dpadbl::calls_of(971);
    ASSERT_EQ(set.size(), 1u);
    bytes want;
    for (uint32_t w : {0u, 0u, 0u, 300u})
        for (uint8_t b : fwt::le32(w))
            want.push_back(b);
    EXPECT_EQ(set[0].in, want);
    EXPECT_EQ(global_config.mac_aging_timer, 300u);
    EXPECT_EQ(global_config.uufb, 0);
}

// ---- OpFlex entry points

// The collector removes at most one port-less profile per step.
TEST_F(CdmPcm, TheGarbageCollectorRemovesOneProfilePerStep)
{
    gc_next = 0;
    gc_total = 0;
    for (uint32_t pp : {700u, 700u + 1024, 700u + 2048})
        qk_alloc_add_profile(pp);
    qk_int32_list_add(&qk_alloc_add_profile(900)->port_list, 60);
    for (int step = 1; step <= 3; step++) {
        vovad_prof_garbage_collector();
        EXPECT_EQ(gc_total, (uint32_t)step);
    }
    EXPECT_EQ(qk_find_prof_by_ppid(700), nullptr);
    EXPECT_EQ(qk_find_prof_by_ppid(2748), nullptr);
    vovad_prof_garbage_collector();
    EXPECT_EQ(gc_total, 3u);
    EXPECT_NE(qk_find_prof_by_ppid(900), nullptr) << "a profile with ports stays";
    EXPECT_NE(fifo(qssdpa_cmd_dump_profile).find("vOvad garbage collection count: 3\n"), std::string::npos);
    gc_total = 0;  // the other dumps of this process print no count
    EXPECT_EQ(dpadbl::calls_of(791).size(), 3u);
}

// The OpFlex uplink profile: pc_type 4 is channel mode 2 with sub-group type
// 3; an endpoint policy without its items is refused and downloads nothing.
TEST_F(CdmPcm, OpflexUplinkChannelTypesAndEndpointPolicyDiffs)
{
    struct {
        uint8_t pc_type;
        uint8_t mode, sg;
        uint8_t present;
    } cases[] = {{4, 2, 3, 1}, {1, 2, 0, 1}, {2, 5, 0, 1}, {3, 6, 0, 1}, {0, 0, 0, 0}};
    for (auto &c : cases) {
        qk_profile_cfg p = {};
        qk_qwpa_uplink_cfg u = {c.pc_type, 9000};
        ASSERT_EQ(qk_qwpa_create_pnic_prof_cfg(&p, &u), 0);
        EXPECT_EQ(p.cfg.chan_mode, c.mode) << (int)c.pc_type;
        EXPECT_EQ(p.cfg.sg_type, c.sg) << (int)c.pc_type;
        EXPECT_EQ(p.present[QK_CFG_CHANNEL], c.present);
        EXPECT_EQ(p.cfg.mtu, 9000u);
        ASSERT_NE(p.cfg.allowed_vlans, nullptr);
        EXPECT_EQ(p.cfg.allowed_vlans->bits[0], 0x7f) << "VLAN 0 clear";
        qk_heap_free(qk_agent_heap, p.cfg.allowed_vlans);
    }
    EXPECT_EQ(qk_qwpa_handle_uplink_config_change(1500, 0, QK_QWPA_UPLINK_MTU), 0) << "no uplink profile";

    qk_profile_cfg *p = qk_alloc_add_profile(5);
    qk_int32_list_add(&p->port_list, 60);
    qk_opflex_epp_spec epp = {};
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_qwpa_epp_profile_diff_update(&epp, p), 1);
    EXPECT_TRUE(dpadbl::calls_of(819).empty());
    EXPECT_TRUE(dpadbl::calls_of(790).empty());
}

// An allowed-VLAN set that cannot be allocated: the first uplink profile
// carries no set rather than a pointer that cannot be used, and a change
// leaves no record behind.
TEST_F(CdmPcm, AnUplinkVlanSetThatCannotBeAllocatedLeavesNothingUnusable)
{
    qk_profile_cfg *cur = qk_alloc_add_profile(5);
    cur->cfg.mtu = 1500;
    dpadbl::dp().out[{797, 18}] = fwt::le32(5);
    qk_heap_t *saved = qk_agent_heap;
    // Room for no set at all, then room for the record but not its set.
    qk_heap_t *none = qk_heap_create("none", 64, 256);
    qk_heap_t *tight = qk_heap_create("tight", 1024, sizeof(qk_profile_cfg) + 300);
    ASSERT_TRUE(none && tight);
    qk_profile_cfg p = {};
    qk_qwpa_uplink_cfg u = {1, 1500};
    qk_agent_heap = none;
    int first = qk_qwpa_create_pnic_prof_cfg(&p, &u);
    qk_agent_heap = tight;
    int change = qk_qwpa_handle_uplink_config_change(9000, 0, QK_QWPA_UPLINK_MTU);
    qk_agent_heap = saved;
    EXPECT_EQ(qk_heap_destroy(none, 0), 0);
    EXPECT_EQ(qk_heap_destroy(tight, 0), 0) << "no record left behind";
    EXPECT_EQ(first, 1);
    EXPECT_EQ(p.cfg.allowed_vlans, nullptr);
    EXPECT_EQ(p.present[QK_CFG_ALLOWED_VLANS], 0);
    EXPECT_EQ(p.cfg.chan_mode, 2) << "the other items are set";
    EXPECT_EQ(change, 0) << "no memory: not handled";
    EXPECT_EQ(cur->cfg.mtu, 1500u);
}

// An endpoint policy is compared on its four items only: a new policy
// downloads and applies the profile, the same policy again sends nothing,
// a changed encapsulation sends the one item; a policy without its profile
// names itself.
TEST_F(CdmPcm, AnEndpointPolicyUpdateSendsOnlyWhatItsItemsChanged)
{
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    strcpy(p->alias, "web");
    qk_int32_list_add(&p->port_list, 60);
    qk_qwpa_cfg_bm bm = {};
    bm.size = QK_QWPA_CFG_BM_SZ;
    qk_qwpa_get_all_config_bm(&bm);
    qk_opflex_epp_spec epp = {};
    epp.cfg_bm = &bm;
    epp.admin_state = 1;
    epp.sw_mode = 1;
    epp.encap_type = 2;
    epp.encap_value = 5000;
    strcpy(epp.alias, "web-epp");
    auto run = [&] {
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_qwpa_epp_profile_diff_update(&epp, p), 0);
        std::vector<dpadbl::call> d = dpadbl::calls_of(819);
        std::vector<uint8_t> flags;
        if (d.size() == 1) {
            qk_cfg_for_dp_t r;
            memcpy(&r, d[0].in.data(), sizeof r);
            flags.assign(r.config_change, r.config_change + QK_CFG_ITEM_COUNT);
        }
        return std::make_pair(flags, dpadbl::calls_of(790).size());
    };
    auto [first, applies1] = run();
    ASSERT_EQ(first.size(), (size_t)QK_CFG_ITEM_COUNT);
    EXPECT_EQ(first[QK_CFG_EPP_SW_ENCAP], QK_CFG_OPER_ADD);
    EXPECT_EQ(applies1, 1u);
    EXPECT_EQ(p->cfg.epp_encap_val, 5000u);

    auto [same, applies2] = run();
    EXPECT_TRUE(same.empty()) << "no change: no download";
    EXPECT_EQ(applies2, 0u);

    epp.encap_value = 5001;
    p->flags |= QK_CFG_FLAG_STALE;
    auto [changed, applies3] = run();
    ASSERT_EQ(changed.size(), (size_t)QK_CFG_ITEM_COUNT);
    for (uint32_t i = 0; i < QK_CFG_ITEM_COUNT; i++)
        EXPECT_EQ(changed[i], i == QK_CFG_EPP_SW_ENCAP ? QK_CFG_OPER_ADD : 0) << i;
    EXPECT_EQ(applies3, 1u);
    EXPECT_EQ(p->flags & QK_CFG_FLAG_STALE, 0u) << "a policy update clears the stale mark";

    static std::vector<std::string> lines;
    lines.clear();
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "not found in db"))
            lines.push_back(e->text);
        return 0;
    });
    uint32_t saved_file = qk_debug_log_file, saved_flags = qk_debug_print_qkcdmagent;
    qk_debug_log_file = 0;
    qk_debug_print_qkcdmagent |= QKDEBUG_DEBUG;
    EXPECT_EQ(qk_qwpa_epp_profile_diff_update(&epp, nullptr), 1);
    qk_debug_log_file = saved_file;
    qk_debug_print_qkcdmagent = saved_flags;
    qk_log_set_forward(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"qk_qwpa_epp_profile_diff_update: profile web-epp not found in db\n"}));
}

// A profile still in use is marked stale by the stale removal and left by
// the unused one; a profile without ports is deleted by either.
TEST_F(CdmPcm, AProfileInUseIsMarkedStaleOrLeftAndOneWithoutPortsIsDeleted)
{
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    qk_int32_list_add(&p->port_list, 60);
    EXPECT_EQ(qk_qwpa_remove_profile_unused(5), 0);
    EXPECT_EQ(p->flags & QK_CFG_FLAG_STALE, 0u);
    EXPECT_EQ(qk_qwpa_remove_profile_stale(5), 0);
    EXPECT_EQ(p->flags & QK_CFG_FLAG_STALE, QK_CFG_FLAG_STALE);
    EXPECT_EQ(qk_find_prof_by_ppid(5), p);
    p->opflex_pending_acks = 1;
    qk_int32_list_remove_entries(&p->port_list);
    EXPECT_EQ(qk_qwpa_remove_profile_unused(5), 0) << "work pending";
    p->opflex_pending_acks = 0;
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_qwpa_remove_profile_unused(5), 1);
    EXPECT_EQ(qk_find_prof_by_ppid(5), nullptr);
    std::vector<dpadbl::call> del = dpadbl::calls_of(791);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].key, 5u);
    EXPECT_EQ(del[0].in, fwt::le32(1));
    EXPECT_EQ(qk_qwpa_remove_profile_stale(5), 0) << "gone";
}

// A domain's switching mode reaches every profile of virtual ports, one
// download and apply each with item 67 changed; uplink and control-vmknic
// profiles are left.
TEST_F(CdmPcm, ADomainSwitchingModeReachesEveryVmProfileButUplinksAndTheControlPort)
{
    const std::pair<uint32_t, uint32_t> profs[] = {{5, 60}, {6, 61}, {7, 18}, {8, 62}};
    for (auto [pp, ltl] : profs) {
        qk_profile_cfg *p = qk_alloc_add_profile(pp);
        qk_int32_list_add(&p->port_list, ltl);
        p->present[QK_CFG_EPP_SW_ENCAP] = 1;
        p->cfg.epp_sw_mode = 2;
        p->cfg.epp_encap_type = 1;
        p->cfg.epp_encap_val = 100 + pp;
    }
    qk_find_prof_by_ppid(8)->flags |= QK_PROF_FLAG_CTRL_VMK;
    dpadbl::dp().calls.clear();
    const uint8_t domain[4] = {1, 0, 0, 0};
    EXPECT_EQ(qk_qwpa_process_domain_def_update(domain), 0);
    std::vector<uint32_t> downloaded, applied;
    for (const dpadbl::call &c : dpadbl::calls_of(819)) {
        downloaded.push_back(c.key);
        qk_cfg_for_dp_t r;
        memcpy(&r, c.in.data(), sizeof r);
        EXPECT_EQ(r.config_change[QK_CFG_EPP_SW_ENCAP], QK_CFG_OPER_ADD) << c.key;
        EXPECT_EQ(r.sw_mode, 1) << c.key;
        EXPECT_EQ(r.encap_val & 0xFFFF, 100 + c.key) << "the stored encapsulation stays";
    }
    for (const dpadbl::call &c : dpadbl::calls_of(790))
        applied.push_back(c.key);
    EXPECT_EQ(downloaded, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(applied, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(qk_find_prof_by_ppid(7)->cfg.epp_sw_mode, 2) << "the uplink's stays";
    EXPECT_EQ(qk_find_prof_by_ppid(5)->cfg.epp_sw_mode, 1);
    EXPECT_EQ(qk_qwpa_process_domain_def_update(nullptr), -1);
}

// A second channel-number object for the profile ends the old interface's
// attach record and rebinds the existing channel (named by the parse that
// did it); releasing the channel unbinds and destroys its port but keeps
// the mapping; deleting the object without a channel still unbinds the
// interface.
TEST_F(CdmPcm, ASecondNumberObjectRebindsTheChannelAndReleaseKeepsTheMapping)
{
    constexpr uint32_t CHAN_IF2 = 0x16000000 | 9;
    pc_entries dp;
    dp.install();
    qk_profile_cfg *p = qk_alloc_add_profile(20);
    bytes obj = tlv16({{5, be32(20)}});
    cdm_od_op_t op = chan_num_op(CHAN_IF);
    ASSERT_EQ(qk_parse_chan_num_cfg(obj.data(), (uint32_t)obj.size(), &op), 0);
    ASSERT_EQ(qk_allocate_channel(p), 1040);
    dpadbl::dp().calls.clear();
    dpadbl::log().clear();
    static std::vector<std::string> names;
    names.clear();
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "Setting ifname"))
            names.push_back(e->text);
        return 0;
    });
    uint32_t saved_file = qk_debug_log_file, saved_flags = qk_debug_print_qkpcmagent;
    qk_debug_log_file = 0;
    qk_debug_print_qkpcmagent |= QKDEBUG_DEBUG;
    cdm_od_op_t op2 = chan_num_op(CHAN_IF2);
    EXPECT_EQ(qk_parse_chan_num_cfg(obj.data(), (uint32_t)obj.size(), &op2), 0);
    qk_debug_log_file = saved_file;
    qk_debug_print_qkpcmagent = saved_flags;
    qk_log_set_forward(nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"qk_parse_chan_num_cfg: Setting ifname Po10 on if_index 16000009, ltl 1040\n"}));
    EXPECT_EQ(dpadbl::log(), (std::vector<std::string>{"pc_attach_delete 0x16000007", "pc_attach_create 0x16000009"}));
    using t = std::tuple<uint16_t, uint32_t, uint32_t>;
    EXPECT_EQ(binding_calls(), (std::vector<t>{{144, CHAN_IF2, 1040}, {28, 1040, CHAN_IF2}, {254, 0, 9}}));
    EXPECT_EQ(qk_get_ppid_from_channel(CHAN_IF2), 20u);
    EXPECT_EQ(qk_get_ppid_from_channel(CHAN_IF), 0u);

    dpadbl::dp().calls.clear();
    dpadbl::log().clear();
    dpadbl::dp().out[{163, 1040}] = fwt::le32(0x5000);
    EXPECT_EQ(qk_deallocate_channel(p, 1040), 0);
    std::vector<uint16_t> ops;
    for (const dpadbl::call &c : dpadbl::dp().calls)
        ops.push_back(c.opcode);
    EXPECT_EQ(ops, (std::vector<uint16_t>{527, 163, 881, 144, 95}));
    EXPECT_EQ(dpadbl::calls_of(527)[0].in[0], 0) << "an empty name";
    EXPECT_EQ(dpadbl::calls_of(881)[0].in, bytes{1});
    EXPECT_EQ(dpadbl::calls_of(144)[0].key, 0x5000u);
    EXPECT_EQ(dpadbl::calls_of(144)[0].in, fwt::le32(0));
    EXPECT_EQ(dpadbl::calls_of(95)[0].key, 1040u);
    EXPECT_EQ(dpadbl::log(), (std::vector<std::string>{"pc_attach_delete 0x16000009"}));
    EXPECT_EQ(qk_int32_list_find(&p->port_list, 1040), 0);
    EXPECT_EQ(qk_get_ppid_from_channel(CHAN_IF2), 20u) << "the mapping stays";

    dp.ltl_of.clear();
    dpadbl::dp().calls.clear();
    dpadbl::log().clear();
    qk_cleanup_chan_num_object(20, CHAN_IF2);
    EXPECT_EQ(qk_get_ppid_from_channel(CHAN_IF2), 0u);
    EXPECT_EQ(qk_int32_list_find(&qk_modified_ppid_list, 20), 1);
    EXPECT_EQ(binding_calls(), (std::vector<t>{{144, CHAN_IF2, 0}}));
    EXPECT_EQ(dpadbl::log(), (std::vector<std::string>{"pc_attach_delete 0x16000009"}));
}

// In OpFlex mode every channel is entry 0 with channel 0's interface.
TEST_F(CdmPcm, InOpflexModeTheChannelIsEntryZeroWithChannelZerosInterface)
{
    uint32_t saved = qk_dpa_get_cp_type();
    qk_dpa_set_cp_type(2);
    dpadbl::dp().out[{1032, 20}] = fwt::le32(0);
    dpadbl::dp().out[{805, 20}] = fwt::le32(1040);
    qk_profile_cfg *p = qk_alloc_add_profile(20);
    int ltl = qk_allocate_channel(p);
    dpadbl::dp().out[{1032, 21}] = fwt::le32(1040);
    int taken = qk_allocate_channel(qk_alloc_add_profile(21));
    qk_dpa_set_cp_type(saved);
    EXPECT_EQ(ltl, 1040);
    EXPECT_EQ(taken, 1040) << "entry 0 handed over";
    EXPECT_EQ(dpadbl::calls_of(796).size(), 0u) << "no supervisor channel asked";
    EXPECT_EQ(dpadbl::calls_of(805).size(), 1u) << "the second found it in use";
    std::vector<dpadbl::call> bind = dpadbl::calls_of(28);
    ASSERT_EQ(bind.size(), 2u);
    for (const dpadbl::call &c : bind)
        EXPECT_EQ(c.in, fwt::le32(0x16000000)) << "channel number 0's interface";
}

// The sub-group id an uplink gets by its profile's type: the override's
// manual or neighbour-learned id (32 without an override), the port
// number for MAC pinning, 0 for no type, 32 without channel item; an id
// that changes, or 32, takes the uplink out of its channel first.
TEST_F(CdmPcm, AnUplinksSubGroupIdFollowsTheProfilesType)
{
    if_index_t up = 0;
    ASSERT_EQ(if_index_hsw_eth_init(&up, 1, 2, 0), IF_INDEX_OK);
    auto *i = static_cast<qk_interface_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_interface_cfg)));
    memset(i, 0, sizeof *i);
    i->if_index = up;
    i->cfg.manual_sgid = 7;
    i->cfg.knp_sgid = 9;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, up, &i), 0);
    struct {
        bool item;
        uint8_t sg_type;
        bool override_known;
        uint32_t current, want;
        bool leaves;
    } const cases[] = {
        {true, QK_SG_MANUAL, true, 7, 7, false},   {true, QK_SG_MANUAL, true, 3, 7, true},
        {true, QK_SG_KNP, true, 32, 9, true},      {true, QK_SG_KNP, false, 32, 32, true},
        {true, QK_SG_MANUAL, false, 5, 32, true},  {true, QK_SG_MAC_PINNING, true, 2, 2, false},
        {true, QK_SG_MAC_PINNING, false, 0, 0, false}, {true, QK_SG_NONE, true, 0, 0, false},
        {false, QK_SG_MANUAL, true, 32, 32, true},
    };
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.sg_type << " item " << c.item << " override " << c.override_known);
        p->present[QK_CFG_CHANNEL] = c.item;
        p->cfg.sg_type = c.sg_type;
        dpadbl::dp().calls.clear();
        dpadbl::dp().out[{27, 20}] = fwt::le32(c.override_known ? up : 0);
        dpadbl::dp().out[{250, 20}] = fwt::le32(c.current);
        dpadbl::dp().out[{126, 20}] = fwt::le32(1040);
        qk_check_n_assign_sgid(p, nullptr, 20);
        std::vector<dpadbl::call> set = dpadbl::calls_of(251);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].key, 20u);
        EXPECT_EQ(set[0].in, fwt::le32(c.want));
        EXPECT_EQ(dpadbl::calls_of(807).size(), c.leaves ? 1u : 0u);
    }
    // An override given by the caller is used as it stands.
    p->present[QK_CFG_CHANNEL] = 1;
    p->cfg.sg_type = QK_SG_MANUAL;
    dpadbl::dp().calls.clear();
    dpadbl::dp().out[{27, 20}] = fwt::le32(0);
    qk_check_n_assign_sgid(p, i, 20);
    ASSERT_EQ(dpadbl::calls_of(251).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(251)[0].in, fwt::le32(7));
    EXPECT_TRUE(dpadbl::calls_of(27).empty());
}

// The change check reprograms the stored profile's uplinks: a changed
// sub-group type moves them out of the channel and gives them their ids
// again; the same configuration does nothing; a removed channel stops
// LACP, gives the uplinks no sub-group and releases the channel.
TEST_F(CdmPcm, TheChannelChangeCheckReprogramsTheStoredUplinks)
{
    pc_entries dp;
    dp.install();
    struct {
        uint8_t st_mode, st_sg;
        bool now;
        uint8_t mode, sg;
        uint8_t change;
        size_t leaves, lacp;
        uint32_t sgid;
        bool released;
    } const cases[] = {
        {2, QK_SG_MAC_PINNING, true, 2, QK_SG_NONE, QK_CFG_OPER_ADD, 2, 0, 0, false},
        {2, QK_SG_NONE, true, 2, QK_SG_NONE, 0, 0, 0, 99, false},
        // LACP stopped: the check's reset of each uplink and the LACP agent's own.
        {5, QK_SG_NONE, true, 2, QK_SG_NONE, QK_CFG_OPER_ADD, 2, 4, 0, false},
        {2, QK_SG_NONE, true, 6, QK_SG_NONE, QK_CFG_OPER_ADD, 2, 2, 0, false},
        {5, QK_SG_NONE, false, 0, 0, QK_CFG_OPER_DEL, 2, 4, 32, true},
    };
    uint32_t pp = 30;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.st_mode << "/" << (int)c.st_sg << " -> " << c.now << " "
                                        << (int)c.mode << "/" << (int)c.sg);
        qk_profile_cfg *st = qk_alloc_add_profile(++pp);
        st->present[QK_CFG_CHANNEL] = 1;
        st->cfg.chan_mode = c.st_mode;
        st->cfg.sg_type = c.st_sg;
        int pc = qk_allocate_channel(st);
        ASSERT_EQ(pc, (int)(1040 + dp.ltl_of.size() - 1));
        for (uint32_t l : {18u, 19u, 60u})
            qk_int32_list_add(&st->port_list, l);
        static qk_profile_cfg cur;
        memset(&cur, 0, sizeof cur);
        cur.pp_id = pp;
        cur.present[QK_CFG_CHANNEL] = c.now;
        cur.cfg.chan_mode = c.mode;
        cur.cfg.sg_type = c.sg;
        qk_cfg_holder h = {QK_CFG_CHANNEL, 0, &cur};
        dpadbl::dp().calls.clear();
        dpadbl::dp().out_any[250] = fwt::le32(32);
        EXPECT_EQ(qk_chan_cfg_changed(CDM_OID_TYPE_PROFILE, st, &h), 0);
        EXPECT_EQ(cur.config_change[QK_CFG_CHANNEL], c.change);
        std::vector<uint32_t> left;
        for (const dpadbl::call &c2 : dpadbl::calls_of(807))
            left.push_back(c2.key);
        EXPECT_EQ(left.size(), c.leaves);
        if (c.leaves) {
            EXPECT_EQ(left[0], 18u);
        }
        EXPECT_EQ(dpadbl::calls_of(822).size(), c.lacp);
        for (const dpadbl::call &s : dpadbl::calls_of(251))
            EXPECT_EQ(s.in, fwt::le32(c.sgid)) << s.key;
        EXPECT_EQ(dpadbl::calls_of(251).size(), c.sgid == 99 ? 0u : 2u);
        EXPECT_EQ(dpadbl::calls_of(95).size(), c.released ? 1u : 0u);
    }
    qk_cfg_holder none = {QK_CFG_CHANNEL, 0, nullptr};
    EXPECT_EQ(qk_chan_cfg_changed(CDM_OID_TYPE_INTF, nullptr, &none), -1);
    EXPECT_EQ(qk_chan_cfg_changed(CDM_OID_TYPE_PROFILE, nullptr, &none), -1);
}

// An uplink coming up on an LACP profile starts LACP on the channel's entry;
// a virtual port or a static channel does not; the last uplink leaving
// releases the channel, a virtual port left keeps it.
TEST_F(CdmPcm, AnUplinkOfAnLacpProfileStartsLacpOnItsEntry)
{
    pc_entries dp;
    dp.install();
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    p->present[QK_CFG_CHANNEL] = 1;
    p->cfg.chan_mode = QK_CHAN_MODE_ACTIVE;
    dpadbl::dp().out_any[250] = fwt::le32(32);
    static std::vector<std::string> lacp;
    lacp.clear();
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "qk_lacp_agent_cfg_change: LTL"))
            lacp.push_back(e->text);
        return 0;
    });
    uint32_t saved_file = qk_debug_log_file, saved_flags = qk_debug_print_qklacpagent;
    qk_debug_log_file = 0;
    qk_debug_print_qklacpagent |= QKDEBUG_DEBUG;
    struct {
        uint8_t mode;
        uint32_t ltl;
        size_t lacp;
    } const cases[] = {{QK_CHAN_MODE_ACTIVE, 20, 1}, {QK_CHAN_MODE_PASSIVE, 21, 1}, {QK_CHAN_MODE_ON, 22, 0},
                       {QK_CHAN_MODE_ACTIVE, 60, 0}};
    for (const auto &c : cases) {
        p->cfg.chan_mode = c.mode;
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_chan_attach_hdlr(p, nullptr, nullptr, c.ltl), 0);
        qk_int32_list_add(&p->port_list, c.ltl);
        std::vector<dpadbl::call> st = dpadbl::calls_of(822);
        ASSERT_EQ(st.size(), c.lacp) << c.ltl;
        if (c.lacp) {
            EXPECT_EQ(st[0].key, c.ltl);
            EXPECT_EQ(st[0].in, fwt::le32(0));
        }
    }
    qk_debug_log_file = saved_file;
    qk_debug_print_qklacpagent = saved_flags;
    qk_log_set_forward(nullptr);
    EXPECT_EQ(lacp, (std::vector<std::string>{
                        "qk_lacp_agent_cfg_change: LTL (20) chan (0) mode (1) compat_chk_failed (0) is_proto_up (1)\n",
                        "qk_lacp_agent_cfg_change: LTL (21) chan (0) mode (2) compat_chk_failed (0) is_proto_up (1)\n"}));
    EXPECT_EQ(qk_chan_attach_hdlr(nullptr, nullptr, nullptr, 20), -1);
    for (uint32_t l : {20u, 21u, 22u}) {
        qk_int32_list_remove(&p->port_list, l);
        EXPECT_EQ(qk_chan_detach_hdlr(p, nullptr, nullptr, l), 0);
    }
    EXPECT_TRUE(dpadbl::calls_of(95).empty()) << "the virtual port keeps it";
    qk_int32_list_remove(&p->port_list, 60);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_chan_detach_hdlr(p, nullptr, nullptr, 60), 0);
    ASSERT_EQ(dpadbl::calls_of(95).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(95)[0].key, 1040u);
    // One port left that is not a channel: nothing to release.
    qk_profile_cfg *other = qk_alloc_add_profile(6);
    qk_int32_list_add(&other->port_list, 61);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_chan_detach_hdlr(other, nullptr, nullptr, 62), 0);
    EXPECT_TRUE(dpadbl::calls_of(95).empty());
}

// The OpFlex uplink profile's changes: an MTU change keeps the channel, a
// channel-type change keeps the MTU and always tells the data path the
// type; only a change is applied; an MTU of 0 is applied without the MTU
// item; without an uplink profile nothing is handled and nothing is left.
TEST_F(CdmPcm, UplinkChangesApplyOnlyWhatChanged)
{
    qk_profile_cfg *cur = qk_alloc_add_profile(5);
    qk_qwpa_uplink_cfg u = {4, 1500};
    ASSERT_EQ(qk_qwpa_create_pnic_prof_cfg(cur, &u), 0);
    qk_int32_list_add(&cur->port_list, 18);
    dpadbl::dp().out[{797, 18}] = fwt::le32(5);
    // (The MTU item's own copy is the port agent's, not in this test: the
    // stored MTU stays 1500 here.)
    struct {
        int mtu;
        uint8_t pc_type;
        int type;
        bool applied, told;
        uint8_t mode_after, sg_after, mtu_present;
    } const cases[] = {
        {9000, 0, QK_QWPA_UPLINK_MTU, true, false, 2, 3, 1},
        {1500, 0, QK_QWPA_UPLINK_MTU, false, false, 2, 3, 1},
        {0, 4, QK_QWPA_UPLINK_PC_TYPE, false, true, 2, 3, 1},
        {0, 1, QK_QWPA_UPLINK_PC_TYPE, true, true, 2, 0, 1},
        {0, 0, QK_QWPA_UPLINK_MTU, true, false, 2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " mtu " << c.mtu << " pc_type " << (int)c.pc_type);
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_qwpa_handle_uplink_config_change(c.mtu, c.pc_type, c.type), 1);
        EXPECT_EQ(dpadbl::calls_of(819).size(), c.applied ? 1u : 0u);
        EXPECT_EQ(dpadbl::calls_of(790).size(), c.applied ? 1u : 0u);
        std::vector<dpadbl::call> told = dpadbl::calls_of(1083);
        ASSERT_EQ(told.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(told[0].in, fwt::le32(c.pc_type));
        }
        EXPECT_EQ(cur->cfg.chan_mode, c.mode_after);
        EXPECT_EQ(cur->cfg.sg_type, c.sg_after);
        EXPECT_EQ(cur->present[QK_CFG_MTU], c.mtu_present);
        EXPECT_EQ(cur->present[QK_CFG_CHANNEL], 1);
    }
    EXPECT_EQ(qk_qwpa_handle_uplink_config_change(0, 0, QK_QWPA_UPLINK_PC_TYPE), 1) << "type 0 refused";
    EXPECT_EQ(qk_qwpa_handle_uplink_config_change(0, 7, QK_QWPA_UPLINK_PC_TYPE), 1) << "unknown type";
    EXPECT_EQ(qk_qwpa_handle_uplink_config_change(0, 1, 5), 1) << "unknown change";

    dpadbl::dp().out.clear();
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    EXPECT_EQ(qk_qwpa_handle_uplink_config_change(1500, 0, QK_QWPA_UPLINK_MTU), 0);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_agent_heap), before) << "no record left behind";
}

// The switch-wide forwarding object: each setting the data path took is
// recorded, one it refused keeps its old value, the ageing only when the
// object carries it; a failed call records nothing.
TEST_F(CdmPcm, TheGlobalObjectRecordsTheSettingsTheDataPathTook)
{
    auto glob = [](uint32_t flags, uint32_t ageing, uint32_t interval) {
        return tlv32({{0, be32(flags)}, {1, be32(ageing)}, {2, be32(interval)}});
    };
    cdm_od_op_t op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_GLOBAL;
    op.oid.id.num = 1;
    struct {
        uint32_t flags, ageing, interval;
        std::vector<uint32_t> answer;
        bool fails;
        int rc;
        std::vector<uint32_t> sent;
        uint8_t uufb, storm;
        uint32_t interval_after, ageing_after;
    } const cases[] = {
        {0xF, 100, 7, {0, 0, 0, 0}, false, 0, {1, 1, 7, 100}, 1, 1, 7, 100},
        {0x6, 200, 9, {0, 0, 0, 0}, false, 0, {1, 1, 0, 100}, 1, 1, 0, 100},
        {0x8, 0, 5, {0, 1, 0, 0}, false, 0, {0, 0, 5, 100}, 0, 1, 5, 100},
        {0x1, 50, 0, {1, 0, 0, 1}, false, 0, {0, 0, 0, 50}, 0, 0, 0, 100},
        {0x3, 60, 0, {0, 0, 0, 0}, true, (int)QK_FWM_ERR_GLOBAL, {1, 0, 0, 60}, 0, 0, 0, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        dpadbl::dp().calls.clear();
        dpadbl::dp().fail.clear();
        std::vector<uint32_t> ans = c.answer;
        bool fails = c.fails;
        dpadbl::dp().answer = [ans, fails](const dpadbl::call &call, void *, uint32_t, void *buf2, uint32_t len2,
                                           uint32_t *st) {
            if (call.opcode != 971)
                return false;
            if (buf2 && len2 >= 16)
                memcpy(buf2, ans.data(), 16);
            *st = fails ? 1 : 0;
            return true;
        };
        qk_cfg_holder h = {};
        bytes data = glob(c.flags, c.ageing, c.interval);
        EXPECT_EQ(qk_parse_fwm_config(data.data(), (uint32_t)data.size(), &op, &h), c.rc);
        EXPECT_EQ(h.cfg_type, 35u);
        std::vector<dpadbl::call> set = dpadbl::calls_of(971);
        ASSERT_EQ(set.size(), 1u);
        ASSERT_EQ(set[0].in.size(), 16u);
        std::vector<uint32_t> sent(4);
        memcpy(sent.data(), set[0].in.data(), 16);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(global_config.uufb, c.uufb);
        EXPECT_EQ(global_config.storm_control, c.storm);
        EXPECT_EQ(global_config.storm_interval, c.interval_after);
        EXPECT_EQ(global_config.mac_aging_timer, c.ageing_after);
    }
    dpadbl::dp().answer = nullptr;
}

// Static MAC objects that change nothing: a MAC of seven bytes fails before
// any change, a set's all-zero MAC is left out, a delete of a domain without
// MACs answers 0, another object type is not this agent's.
TEST_F(CdmPcm, StaticMacObjectsThatChangeNothing)
{
    bytes hw(180, 0);
    hw[0] = 9;
    dpadbl::dp().out_any[623] = hw;
    qk_cfg_holder h = {};
    cdm_od_op_t op = bd_op(CDM_OID_OP_ADD, 300);
    std::vector<rec> seven = {{3, be32(0)}};
    for (int i = 0; i < 7; i++)
        seven.push_back({4, u8v(A[i % 6])});
    bytes bad = tlv32({{6, be32(1)}, {5, tlv32(seven)}});
    EXPECT_EQ(qk_parse_fwm_config(bad.data(), (uint32_t)bad.size(), &op, &h), (int)QK_FWM_ERR_STATIC_MAC);
    EXPECT_EQ(qk_cdm_read_ptr<qk_bd_mac_cfg>(qk_static_mac_cfg_table, 300), nullptr);
    EXPECT_TRUE(ft_calls().empty());

    const uint8_t zero[6] = {};
    bytes s = mac_set({zero, A});
    ASSERT_EQ(qk_parse_fwm_config(s.data(), (uint32_t)s.size(), &op, &h), 0);
    using v = std::vector<std::pair<uint16_t, bytes>>;
    EXPECT_EQ(ft_calls(), (v{{17, bytes(A, A + 6)}}));
    qk_bd_mac_cfg *rec300 = qk_cdm_read_ptr<qk_bd_mac_cfg>(qk_static_mac_cfg_table, 300);
    ASSERT_NE(rec300, nullptr);
    EXPECT_EQ(qk_int32_list_count(&rec300->mac_list), 1u);

    dpadbl::dp().calls.clear();
    cdm_od_op_t del = bd_op(CDM_OID_OP_DEL, 301);
    EXPECT_EQ(qk_parse_fwm_config(nullptr, 0, &del, &h), 0);
    EXPECT_TRUE(dpadbl::dp().calls.empty() || ft_calls().empty());

    cdm_od_op_t other = bd_op(CDM_OID_OP_ADD, 300);
    other.oid.type = CDM_OID_TYPE_POLICY;
    qk_cfg_holder untouched = {77, 0, nullptr};
    EXPECT_EQ(qk_parse_fwm_config(s.data(), (uint32_t)s.size(), &other, &untouched), 0);
    EXPECT_EQ(untouched.cfg_type, 77u);
    cdm_od_op_t add_without = bd_op(CDM_OID_OP_ADD, 300);
    EXPECT_EQ(qk_parse_fwm_config(nullptr, 0, &add_without, &h), (int)CDM_ERR_INVALID_ARG);
}
