// Segments from the supervisor's segment component through the configuration
// agent: the bridge-domain object and its fixed vector, the segment bridge
// domain in the data path (operations 4, 620, 762, 756, 884, 938 byte for
// byte), the access-segment item, placeholders, the global settings, the VTEP
// cache and its stale clean-up, MAC distribution, the marking of a domain's
// objects, and the refusal of bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/bd/bd_cfg.h"
#include "agents/vxlan/qk_vxlan.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "bd_env.h"
#include "agents/bd/qk_bdagent.h"
#include "codec/qk_agent_heap.h"
#include "dpa_doubles.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "seg_bd_msgs.h"
#include <hsw/qk_dpa_indirect.h>

using namespace bdt;
using cdmt::be32;
using cdmt::tlv16;

namespace {

constexpr uint32_t SAP_SEG = 311, NOT_TAKEN = 0x419E0006;
constexpr uint8_t UT_ENCAP = 1, UT_UDP = 3, UT_GLOBAL = 4;

// The bridge-domain object bdA: swbd 5000, segment 5001, group 239.1.1.2
// (sent with the first octet last), unicast, encapsulation mode 1 without
// the override TLV (python3 struct: ">I" count, ">HH" type and length).
const cdmt::bytes BDA_VECTOR = {0x00, 0x00, 0x00, 0x06, 0x00, 0x20, 0x00, 0x04, 0x62, 0x64, 0x41, 0x00, 0x00,
                                0x02, 0x00, 0x04, 0x00, 0x00, 0x13, 0x88, 0x00, 0x0b, 0x00, 0x04, 0x00, 0x00,
                                0x13, 0x89, 0x00, 0x0c, 0x00, 0x04, 0x02, 0x01, 0x01, 0xef, 0x00, 0x0f, 0x00,
                                0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1d, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01};

struct bd_spec {
    std::string name;
    uint32_t swbd, seg = 0, group = 0, flags = 1;
    int encap_mode = -1, override_ = -1;
    uint32_t vff = 0;
};

cdmt::bytes bd_obj(const bd_spec &b)
{
    std::vector<cdmt::rec> r = {{32, cdmt::str0(b.name)}, {2, be32(b.swbd)}, {11, be32(b.seg)}, {12, be32(b.group)},
                                {15, be32(b.flags)},      {30, be32(b.vff)}};
    if (b.encap_mode >= 0)
        r.push_back({29, be32((uint32_t)b.encap_mode)});
    if (b.override_ >= 0)
        r.push_back({34, be32((uint32_t)b.override_)});
    return tlv16(r);
}
cdmt::bytes bd_op_raw(const std::string &name, const cdmt::bytes &data, uint8_t seed, uint8_t cmd = 1)
{
    return cdmt::op(cmd, cdmt::oid_str(CDM_OID_TYPE_BD, SAP_SEG, name), cdmt::md5_of(seed),
                    cmd == 2 ? cdmt::bytes{} : cdmt::blob(SAP_SEG, data));
}
cdmt::bytes bd_op(const bd_spec &b, uint8_t seed) { return bd_op_raw(b.name, bd_obj(b), seed); }
cdmt::bytes bd_del(const std::string &name, uint8_t seed) { return bd_op_raw(name, {}, seed, 2); }
cdmt::bytes global_op(uint8_t user_type, const std::string &id, const cdmt::bytes &data, uint8_t seed,
                      uint8_t cmd = 1)
{
    return cdmt::op(cmd, cdmt::oid_str(CDM_OID_TYPE_GLOBAL, SAP_SEG, id, user_type), cdmt::md5_of(seed),
                    cmd == 2 ? cdmt::bytes{} : cdmt::blob(SAP_SEG, data));
}
cdmt::bytes seg_item(const std::string &bd) { return tlv16({{31, {1}}, {32, cdmt::str0(bd)}}); }
// A profile whose blobs are SAP-311 items.
cdmt::bytes seg_prof(uint32_t pp_id, const std::string &bd, uint8_t seed)
{
    return cdmt::op(1, cdmt::oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, pp_id), cdmt::md5_of(seed),
                    cdmt::profile("pp" + std::to_string(pp_id), pp_id, {cdmt::blob(SAP_SEG, seg_item(bd))}));
}

uint32_t le32(const cdmt::bytes &b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
std::vector<uint32_t> vec(std::initializer_list<uint32_t> l) { return l; }
size_t count_of(uint16_t op) { return dpadbl::calls_of(op).size(); }

// The log lines this thread prints while it lives, the agents' debug
// traces on.
struct log_lines {
    static inline std::vector<std::string> *lines = nullptr;
    std::vector<std::string> got;
    decltype(+qk_debug_print_qkbdagent) bd = qk_debug_print_qkbdagent, pa = qk_debug_print_qkportagent;
    uint32_t file = qk_debug_log_file;
    log_lines()
    {
        lines = &got;
        qk_debug_log_file = 1;  // the lines printed, and so copied
        qk_debug_print_qkbdagent |= QKDEBUG_DEBUG;
        qk_debug_print_qkportagent |= QKDEBUG_DEBUG;
        qk_log_set_copy_target([](const char *, const char *text) { lines->push_back(text); });
    }
    ~log_lines()
    {
        qk_log_set_copy_target(nullptr);
        qk_debug_log_file = file;
        qk_debug_print_qkbdagent = bd;
        qk_debug_print_qkportagent = pa;
        lines = nullptr;
    }
    bool has(const std::string &text) const
    {
        for (const std::string &l : got)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// The VXLAN agent's tables (MAC report and version nodes) for one test.
struct vxlan_agent_up {
    vxlan_agent_up() { ok = qk_vxlan_init() == 0; }
    ~vxlan_agent_up() { qk_vxlan_exit(); }
    bool ok;
};

}  // namespace

class SegTest : public BdTest {
protected:
    void SetUp() override
    {
        BdTest::SetUp();
        // The agent's start leaves the global encapsulation mode alone: each
        // test starts from the daemon's mode 0.
        global_config.encap_mode = QK_ENCAP_MODE_VXLAN;
        // Segment domains answer hardware domain 7000 + swbd; the MAC flush
        // (756) takes two rounds.
        auto vlan_answer = dpadbl::dp().answer;
        dpadbl::dp().answer = [vlan_answer](const dpadbl::call &c, void *buf, uint32_t len, void *b2, uint32_t l2,
                                            uint32_t *status) {
            if (c.opcode == QK_OP_CREATE_BD && buf && len >= sizeof(qk_bd_agent_info) &&
                static_cast<qk_bd_agent_info *>(buf)->bd_type == QK_BD_TYPE_SEGMENT) {
                auto *bd = static_cast<qk_bd_agent_info *>(buf);
                bd->hwbd = 7000 + bd->swbd;
                *status = 0;
                return true;
            }
            if (c.opcode == QK_OP_MARK_AND_DELETE && buf) {
                uint32_t pos;
                memcpy(&pos, buf, 4);
                pos = pos == 0 ? 77 : 0;
                memcpy(buf, &pos, 4);
                *status = 0;
                return true;
            }
            return vlan_answer(c, buf, len, b2, l2, status);
        };
    }
    std::vector<dpadbl::call> creates()
    {
        std::vector<dpadbl::call> out;
        for (const dpadbl::call &c : dpadbl::calls_of(QK_OP_CREATE_BD))
            if (c.in.size() >= 42 && c.in[40] == QK_BD_TYPE_SEGMENT)
                out.push_back(c);
        return out;
    }
};

// The fixed vector decodes field by field; without TLV 34 the bridge domain
// follows the global encapsulation mode whatever TLV 29 says.
TEST_F(SegTest, TheBridgeDomainObjectDecodesFromItsFixedVector)
{
    seg_bd_bd_info_t *m = nullptr;
    ASSERT_EQ(seg_bd_bd_info_to_struct(&m, BDA_VECTOR.data(), (int)BDA_VECTOR.size(), 0), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->bd_name, "bdA");
    EXPECT_EQ(m->swbd, 5000u);
    EXPECT_EQ(m->segment_id, 5001u);
    EXPECT_EQ(m->group, 0x020101efu);
    EXPECT_EQ(m->cfg_flags, 1u);
    EXPECT_EQ(m->encap_mode, 1u);
    EXPECT_EQ(m->encap_mode_override, 0u);
    tlvu_free(m);

    ASSERT_EQ(statuses({bd_op_raw("bdA", BDA_VECTOR, 1)}), vec({0}));
    qk_vxlan_cfg *v = qk_find_vxlan_cfg("bdA");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->group, 0xef010102u) << "first octet in the top byte";
    EXPECT_EQ(v->encap_mode, 0u) << "no override: the global mode";
    EXPECT_EQ(v->flags, 0u);
    EXPECT_EQ(creates().size(), 0u) << "no user";
}

// bdA enters the data path with the first attach of a port of "segA" and
// leaves with the last detach; the op-4 record carries the segment.
TEST_F(SegTest, ASegmentIsInTheDataPathExactlyWhileAPortUsesIt)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5001, 0x020101ef, 1 | 2 | 8, 1, 1, 3}, 1), seg_prof(7, "bdA", 2)}),
              vec({0, 0}));
    qk_vxlan_cfg *v = qk_find_vxlan_cfg("bdA");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(qk_int32_list_find(&v->pp_list, 7), 1);
    qk_profile_cfg *p = qk_find_prof_by_ppid(7);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->cfg.access_bd_name, "bdA");
    EXPECT_EQ(p->cfg.swbd, 5000u);
    EXPECT_EQ(creates().size(), 0u);

    EXPECT_EQ(vxlan_is_bd_configured_on_dp(5000), 0);
    dpadbl::dp().calls.clear();
    attach(7, 60);
    EXPECT_EQ(vxlan_is_bd_configured_on_dp(5000), 1);
    EXPECT_EQ(vxlan_is_bd_configured_on_dp(5001), 0) << "no segment of that swbd";
    std::vector<dpadbl::call> c4 = creates();
    ASSERT_EQ(c4.size(), 1u);
    cdmt::bytes want(180);
    auto put = [&](size_t at, uint32_t val) { memcpy(want.data() + at, &val, 4); };
    want[6] = 1;  // vdc
    put(16, 5001);
    put(20, 0xef010102);
    put(24, 1);  // own encapsulation mode (override set)
    put(32, 3);
    put(36, 5000);
    want[40] = 1;  // segment
    want[42] = 1;  // unicast
    want[43] = 1;  // MAC distribution
    memcpy(want.data() + 44, "bdA", 3);
    EXPECT_EQ(c4[0].in, want);
    EXPECT_EQ(c4[0].flags, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT);
    EXPECT_EQ(v->hwbd, 12000u);
    EXPECT_EQ(v->flags, QK_VXLAN_CREATED_ON_DP);
    ASSERT_EQ(dpadbl::calls_of(819).size(), 1u);
    EXPECT_EQ(le32(dpadbl::calls_of(819)[0].in, 12), 5000u) << "the port's access segment in the download record";
    EXPECT_EQ(count_of(QK_OP_VTEP_LIST_UPDATE_BATCHED), 0u) << "no VTEP cached";

    attach(7, 61);
    EXPECT_EQ(creates().size(), 1u);
    dpadbl::dp().calls.clear();
    detach(7, 61);
    EXPECT_EQ(count_of(QK_OP_DESTROY_HWBD_FOR_SWBD), 0u);
    detach(7, 60);
    std::vector<dpadbl::call> c620 = dpadbl::calls_of(QK_OP_DESTROY_HWBD_FOR_SWBD);
    ASSERT_EQ(c620.size(), 1u);
    EXPECT_EQ(c620[0].key, 5000u);
    EXPECT_EQ(c620[0].in, cdmt::bytes({0, 0, 0, 0}));
    ASSERT_FALSE(dpadbl::calls_of(QK_OP_REMOVE_BD_FT_ENTRIES).empty());
    EXPECT_EQ(dpadbl::calls_of(QK_OP_REMOVE_BD_FT_ENTRIES)[0].key, 12000u);
    EXPECT_EQ(v->flags, 0u);
    EXPECT_EQ(v->hwbd, 0u);
    EXPECT_EQ(vxlan_is_bd_configured_on_dp(5000), 0);
}

// A profile naming bdB first makes a placeholder; bdB's arrival gives the
// profile its swbd, queues it for download and creates the domain for its
// port without a new attach.
TEST_F(SegTest, APlaceholderBecomesTheSegmentWhenTheSupervisorSendsIt)
{
    ASSERT_EQ(statuses({seg_prof(8, "bdB", 1)}), vec({0}));
    qk_vxlan_cfg *v = qk_find_vxlan_cfg("bdB");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, QK_VXLAN_NOT_ON_CPM);
    EXPECT_EQ(v->swbd, 0u);
    attach(8, 62);
    EXPECT_EQ(creates().size(), 0u) << "a placeholder stays out";
    EXPECT_EQ(qk_find_prof_by_ppid(8)->cfg.swbd, 0u);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({bd_op({"bdB", 6000, 6000}, 2)}), vec({0}));
    EXPECT_EQ(v->flags, QK_VXLAN_CREATED_ON_DP);
    EXPECT_EQ(creates().size(), 1u);
    qk_profile_cfg *p = qk_find_prof_by_ppid(8);
    EXPECT_EQ(p->cfg.swbd, 6000u);
    EXPECT_EQ(dpadbl::calls_of(819).size(), 1u) << "the profile downloaded again";
    EXPECT_EQ(le32(dpadbl::calls_of(819)[0].in, 12), 6000u);
}

// Which change sends what: a new group op 4 alone; a new segment id op 4
// and 762; multicast to unicast op 4 and the flush (756 until 0); the same
// object again nothing.
TEST_F(SegTest, EachChangeSendsWhatItNeeds)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000, 0, 0}, 1), seg_prof(7, "bdA", 2)}), vec({0, 0}));
    attach(7, 60);
    struct {
        bd_spec b;
        size_t op4, op762, op756;
    } cases[] = {
        {{"bdA", 5000, 5000, 0x020101ef, 0}, 1, 0, 0},
        {{"bdA", 5000, 5005, 0x020101ef, 0}, 1, 1, 0},
        {{"bdA", 5000, 5005, 0x020101ef, 1}, 1, 0, 2},
        {{"bdA", 5000, 5005, 0x020101ef, 1}, 0, 0, 0},
        {{"bdA", 5000, 5005, 0x020101ef, 1, 1, 1}, 1, 0, 0},
    };
    uint8_t seed = 10;
    for (auto &c : cases) {
        dpadbl::dp().calls.clear();
        ASSERT_EQ(statuses({bd_op(c.b, seed++)}), vec({0}));
        EXPECT_EQ(creates().size(), c.op4) << "segment " << c.b.seg << " flags " << c.b.flags;
        EXPECT_EQ(count_of(QK_OP_UPDATE_PORT_SEGMENT_ID), c.op762) << "segment " << c.b.seg;
        EXPECT_EQ(count_of(QK_OP_MARK_AND_DELETE), c.op756) << "flags " << c.b.flags;
    }
    EXPECT_EQ(qk_find_vxlan_cfg("bdA")->segment_id, 5005u);
}

// Port 4790 reaches op 884; a refusal answers 0x419E000C and keeps the
// port; the delete restores 4789; an undecodable object is refused.
TEST_F(SegTest, TheUdpPortFollowsTheDataPath)
{
    ASSERT_EQ(statuses({global_op(UT_UDP, "udp", tlv16({{33, be32(4790)}}), 1)}), vec({0}));
    ASSERT_EQ(count_of(QK_OP_SET_VXLAN_UDP_PORT), 1u);
    EXPECT_EQ(dpadbl::calls_of(QK_OP_SET_VXLAN_UDP_PORT)[0].in, cdmt::bytes({0xb6, 0x12, 0, 0}));
    EXPECT_EQ(global_config.vxlan_udp_port, 4790);

    dpadbl::dp().fail[QK_OP_SET_VXLAN_UDP_PORT] = 1;
    cdm_od_op_t op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_GLOBAL;
    op.oid.user_type = UT_UDP;
    qk_cfg_holder h = {};
    cdmt::bytes b = tlv16({{33, be32(4791)}});
    EXPECT_EQ(qk_parse_vxlan_config(b.data(), (uint32_t)b.size(), &op, &h), (int)0x419E000C);
    EXPECT_EQ(global_config.vxlan_udp_port, 4790);
    op.cmd = CDM_OID_OP_DEL;
    EXPECT_EQ(qk_parse_vxlan_config(nullptr, 0, &op, &h), (int)0x419E000C);
    dpadbl::dp().fail.clear();
    EXPECT_EQ(qk_parse_vxlan_config(nullptr, 0, &op, &h), 0);
    EXPECT_EQ(global_config.vxlan_udp_port, 4789);
    EXPECT_EQ(le32(dpadbl::calls_of(QK_OP_SET_VXLAN_UDP_PORT).back().in, 0), 4789u);

    op.cmd = CDM_OID_OP_ADD;
    cdmt::bytes bad = {0, 0, 0, 1, 0, 33, 0, 9};  // runs past its array
    EXPECT_EQ(qk_parse_vxlan_config(bad.data(), (uint32_t)bad.size(), &op, &h), -1);
    EXPECT_EQ(global_config.vxlan_udp_port, 4789);
}

// Global flags 9 to 8: the following segment in use is created again and
// flushed; one with its own flags and a placeholder are left alone; the
// delete brings back 9.
TEST_F(SegTest, GlobalFlagsReachTheSegmentsThatFollowThem)
{
    ASSERT_EQ(statuses({bd_op({"bdF", 5100, 5100, 0, 0x10}, 1), bd_op({"bdO", 5200, 5200, 0, 1}, 2),
                        seg_prof(7, "bdF", 3), seg_prof(9, "bdO", 4), seg_prof(11, "bdP", 5)}),
              vec({0, 0, 0, 0, 0}));
    EXPECT_EQ(qk_find_vxlan_cfg("bdF")->cfg_flags, 9u | 0x10u) << "takes the global flags";
    attach(7, 60);
    attach(9, 61);
    attach(11, 62);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({global_op(UT_GLOBAL, "g", tlv16({{15, be32(8)}, {29, be32(0)}}), 6)}), vec({0}));
    EXPECT_EQ(global_config.vxlan_cfg_flags, 8u);
    std::vector<dpadbl::call> c = creates();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(le32(c[0].in, 36), 5100u);
    EXPECT_EQ(c[0].in[42], 0) << "multicast";
    EXPECT_EQ(count_of(QK_OP_MARK_AND_DELETE), 2u);
    EXPECT_EQ(qk_find_vxlan_cfg("bdO")->cfg_flags, 1u);
    EXPECT_EQ(qk_find_vxlan_cfg("bdP")->flags, QK_VXLAN_NOT_ON_CPM);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({global_op(UT_GLOBAL, "g", {}, 7, 2)}), vec({0}));
    EXPECT_EQ(global_config.vxlan_cfg_flags, 9u);
    EXPECT_EQ(creates().size(), 1u);
}

// 61 cached VTEPs go out as batches of 30, 30 and 1, in address order.
TEST_F(SegTest, CachedVtepsGoOutInBatchesOfThirty)
{
    for (uint32_t i = 1; i <= 61; i++) {
        qk_vtep_cache_entry_t r = {0x0a000000u + i, i == 5 ? QK_VTEP_FLAG_BGP : 0u, i % 4, 0};
        ASSERT_EQ(qk_add_vtep_bd_cache(5000, &r), 0);
    }
    EXPECT_EQ(dpa_global_vtep_count, 61u);
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000}, 1), seg_prof(7, "bdA", 2)}), vec({0, 0}));
    // Each batch as the data path receives it: the header and the count's
    // bytes of records.
    std::vector<cdmt::bytes> b;
    auto prev = dpadbl::dp().answer;
    dpadbl::dp().answer = [&b, prev](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2,
                                     uint32_t *st) {
        if (c.opcode != QK_OP_VTEP_LIST_UPDATE_BATCHED)
            return prev(c, b1, l1, b2, l2, st);
        const auto *p = static_cast<const uint8_t *>(b1);
        uint32_t n;
        memcpy(&n, p + 4, 4);
        b.emplace_back(p, p + 8 + 16 * n);
        *st = 0;
        return true;
    };
    dpadbl::dp().calls.clear();
    attach(7, 60);
    std::vector<dpadbl::call> calls = dpadbl::calls_of(QK_OP_VTEP_LIST_UPDATE_BATCHED);
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    uint32_t ip = 0x0a000001;
    for (size_t i = 0; i < 3; i++) {
        uint32_t n = i < 2 ? 30 : 1;
        EXPECT_EQ(calls[i].flags, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT);
        EXPECT_EQ(calls[i].key, 0u);
        EXPECT_EQ(calls[i].in.size(), 8u) << "the header as the buffer";
        EXPECT_EQ(le32(b[i], 0), 5000u);
        EXPECT_EQ(le32(b[i], 4), n);
        for (uint32_t r = 0; r < n; r++, ip++) {
            EXPECT_EQ(le32(b[i], 8 + 16 * r), ip);
            EXPECT_EQ(le32(b[i], 8 + 16 * r + 8), (ip & 0xff) % 4);
            EXPECT_EQ(le32(b[i], 8 + 16 * r + 12), 0u);
        }
    }
    EXPECT_EQ(le32(b[0], 8 + 16 * 4 + 4), QK_VTEP_FLAG_BGP);
    EXPECT_EQ(qk_find_vxlan_cfg("bdA")->flags, QK_VXLAN_CREATED_ON_DP);
}

// A batch closes after 30 nodes of the cache walked: a node that carries no
// VTEP counts too, so the first batch holds 28 records when two of its
// nodes are bare.
TEST_F(SegTest, BareCacheNodesCountTowardsTheBatch)
{
    for (uint32_t i = 1; i <= 40; i++) {
        qk_vtep_cache_entry_t r = {0x0a000000u + 2 * i, 0u, 1u, 0};
        ASSERT_EQ(qk_add_vtep_bd_cache(5000, &r), 0);
    }
    qk_bd_cache_entry *e = qk_find_bd_cache_entry(5000);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(qk_int32_list_add(&e->vtep_list, 0x0a000003u), 0);
    ASSERT_EQ(qk_int32_list_add(&e->vtep_list, 0x0a000005u), 0);
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000}, 1), seg_prof(7, "bdA", 2)}), vec({0, 0}));
    std::vector<uint32_t> n;
    auto prev = dpadbl::dp().answer;
    dpadbl::dp().answer = [&n, prev](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2,
                                     uint32_t *st) {
        if (c.opcode != QK_OP_VTEP_LIST_UPDATE_BATCHED)
            return prev(c, b1, l1, b2, l2, st);
        uint32_t k;
        memcpy(&k, static_cast<const uint8_t *>(b1) + 4, 4);
        n.push_back(k);
        *st = 0;
        return true;
    };
    attach(7, 60);
    EXPECT_EQ(n, (std::vector<uint32_t>{28, 12}));
}

// The VTEP cache's own rules: a re-add restamps; removal of an unknown one.
TEST_F(SegTest, TheVtepCacheRestampsAndCounts)
{
    qk_vtep_cache_entry_t r = {0x0a000001, QK_VTEP_FLAG_BGP, 3, 0};
    ASSERT_EQ(qk_add_vtep_bd_cache(5000, &r), 0);
    qk_bd_cache_entry *e = qk_find_bd_cache_entry(5000);
    ASSERT_NE(e, nullptr);
    e->bd_dsn = 4;
    e->bd_bgp_dsn = 9;
    ASSERT_EQ(qk_add_vtep_bd_cache(5000, &r), 0);
    qk_bd_vtep_entry *vt = nullptr;
    qk_int32_list_get_data(&e->vtep_list, 0x0a000001, &vt);
    ASSERT_NE(vt, nullptr);
    EXPECT_EQ(vt->dsn, 9) << "BGP: bd_bgp_dsn";
    r.flags = 0;
    r.slot = 5;
    ASSERT_EQ(qk_add_vtep_bd_cache(5000, &r), 0);
    EXPECT_EQ(vt->dsn, 4) << "distributed now: bd_dsn";
    EXPECT_EQ(vt->slot, 5u);
    EXPECT_EQ(e->vtep_count, 1);
    EXPECT_EQ(dpa_global_vtep_count, 1u);
    qk_vtep_cache_entry_t other = {0x0a000002, 0, 0, 0};
    EXPECT_EQ(qk_remove_vtep_bd_cache(5000, &other), -1);
    EXPECT_EQ(qk_remove_vtep_bd_cache(6000, &other), 0) << "no cache entry";
    EXPECT_EQ(qk_remove_vtep_bd_cache(5000, &r), 0);
    EXPECT_EQ(dpa_global_vtep_count, 0u);
    EXPECT_EQ(qk_find_bd_cache_entry(5000), e) << "an empty entry stays";
}

// The stale clean-up, case by case: each VTEP is added under sequence number
// 0, the domain's number then moves on (or not) and the clean-up runs.
TEST_F(SegTest, TheStaleCleanUpRemovesWhatWasNotSentAgain)
{
    struct {
        const char *what;
        uint32_t vtep_flags, slot;
        uint8_t bd_dsn, bgp_dsn, manual, clear_flags;
        bool offline;
        bool removed;
        bool mismatch = false;  // the domain's version node waits for its VTEPs
    } cases[] = {
        {"distributed, bit 0x8, new dsn", 0, 2, 1, 0, 0, 0x8, false, true},
        {"distributed, bit 0x4 only", 0, 2, 1, 0, 0, 0x4, false, false},
        {"distributed, same dsn", 0, 2, 0, 0, 0, 0x8, false, false},
        {"distributed, slot offline", 0, 2, 1, 0, 0, 0x8, true, false},
        {"distributed, manual, slot offline", 0, 2, 1, 0, 1, 0x8, true, true},
        {"BGP, bit 0x4, new bgp dsn", QK_VTEP_FLAG_BGP, 2, 0, 1, 0, 0x4, false, true},
        {"BGP, bit 0x8 only", QK_VTEP_FLAG_BGP, 2, 0, 1, 0, 0x8, false, false},
        {"clear flags 0", 0, 2, 1, 1, 0, 0, false, false},
        {"dsn 255 wrapped to 0", 0, 2, 0, 0, 0, 0xc, false, false},
        {"version mismatch", 0, 2, 1, 1, 1, 0xc, false, false, true},
    };
    vxlan_agent_up vx;
    ASSERT_TRUE(vx.ok);
    uint32_t total = dpa_total_stale_vteps_cleared, total_bds = dpa_total_swbds_stale_vtep_cleared, removed = 0;
    for (auto &c : cases) {
        qk_vtep_cache_entry_t r = {0x0a000001, c.vtep_flags, c.slot, 0};
        ASSERT_EQ(qk_add_vtep_bd_cache(5000, &r), 0);
        qk_bd_cache_entry *e = qk_find_bd_cache_entry(5000);
        e->bd_dsn = c.bd_dsn;
        e->bd_bgp_dsn = c.bgp_dsn;
        bmp1024 slots;
        bmp1024_init(&slots);
        if (c.offline)
            bmp1024_set_bit(&slots, (int)c.slot);
        if (c.mismatch) {
            ASSERT_EQ(vxlan_add_bd_version_table(5000), 0);
            vxlan_version_node_lookup(5000)->flags |= VXLAN_VTEP_NEEDS_RESYNC;
        }
        vxlan_remove_dirty_vteps(&slots, c.manual, c.clear_flags);
        if (c.mismatch)
            vxlan_remove_bd_version_table(5000);
        removed += c.removed;
        EXPECT_EQ(e->vtep_count, c.removed ? 0 : 1) << c.what;
        EXPECT_EQ(dpa_stale_vteps_cleared, c.removed ? 1u : 0u) << c.what;
        EXPECT_EQ(dpa_swbds_stale_vtep_cleared, c.removed ? 1u : 0u) << c.what;
        qk_remove_bd_cache_entry(5000);
    }
    EXPECT_EQ(dpa_global_vtep_count, 0u);
    EXPECT_EQ(dpa_total_stale_vteps_cleared - total, removed) << "the totals are never reset";
    EXPECT_EQ(dpa_total_swbds_stale_vtep_cleared - total_bds, removed);
}

// "bd1" is not "bd10": an object and a delete for the shorter name leave the
// longer one alone (both land in the same table).
TEST_F(SegTest, NamesAreComparedWhole)
{
    ASSERT_EQ(statuses({bd_op({"bd10", 5010, 5010}, 1), bd_op({"bd1", 5001, 5001}, 2)}), vec({0, 0}));
    qk_vxlan_cfg *v10 = qk_find_vxlan_cfg("bd10"), *v1 = qk_find_vxlan_cfg("bd1");
    ASSERT_NE(v10, nullptr);
    ASSERT_NE(v1, nullptr);
    EXPECT_NE(v1, v10);
    EXPECT_EQ(v10->swbd, 5010u);
    EXPECT_EQ(qk_find_vxlan_cfg("BD10"), v10) << "case folded";
    ASSERT_EQ(statuses({bd_del("bd1", 3)}), vec({0}));
    EXPECT_EQ(qk_find_vxlan_cfg("bd1"), nullptr);
    EXPECT_EQ(qk_find_vxlan_cfg("bd10"), v10);
}

// A port of a network without item 3 whose profile names the segment: its
// detach releases the profile's segment as its attach chose it.
TEST_F(SegTest, DetachChoosesTheSegmentAsAttachDid)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000}, 1), seg_prof(7, "bdA", 2)}), vec({0, 0}));
    qk_profile_cfg *p = qk_find_prof_by_ppid(7);
    qk_network_cfg nw = {};
    ASSERT_EQ(qk_int32_list_create_data(&nw.port_list, 0, nullptr), 0);
    EXPECT_EQ(qk_int32_list_add(&p->port_list, 60), 0);
    EXPECT_EQ(qk_avxlan_attach_hdlr(p, nullptr, &nw, 60), 0);
    qk_vxlan_cfg *v = qk_find_vxlan_cfg("bdA");
    EXPECT_EQ(v->flags, QK_VXLAN_CREATED_ON_DP);
    qk_int32_list_remove(&p->port_list, 60);
    EXPECT_EQ(qk_avxlan_detach_hdlr(p, nullptr, &nw, 60), 0);
    EXPECT_EQ(v->flags, 0u) << "the profile's segment left the data path";
    qk_int32_list_destroy(&nw.port_list);
}

// A global encapsulation-mode change: a placeholder (deleted by the
// supervisor while a port uses it) takes the mode and stays out; a
// configured segment without an override is sent again with the mode.
TEST_F(SegTest, APlaceholderStaysOutOnAnEncapsulationModeChange)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000}, 1), bd_op({"bdC", 5300, 5300}, 2), seg_prof(7, "bdA", 3),
                        seg_prof(9, "bdC", 4), bd_op({"bdO", 5500, 5500, 0, 1, 0, 1}, 8)}),
              vec({0, 0, 0, 0, 0}));
    attach(7, 60);
    attach(9, 61);
    ASSERT_EQ(statuses({bd_del("bdA", 5)}), vec({0}));
    qk_vxlan_cfg *a = qk_find_vxlan_cfg("bdA");
    ASSERT_NE(a, nullptr) << "kept: a port uses it";
    EXPECT_EQ(a->flags, QK_VXLAN_NOT_ON_CPM);
    EXPECT_EQ(a->segment_id, 0u);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({global_op(UT_GLOBAL, "g", tlv16({{15, be32(9)}, {29, be32(1)}}), 6)}), vec({0}));
    EXPECT_EQ(a->flags, QK_VXLAN_NOT_ON_CPM);
    EXPECT_EQ(a->encap_mode, 1u);
    std::vector<dpadbl::call> c = creates();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(le32(c[0].in, 36), 5300u);
    EXPECT_EQ(le32(c[0].in, 24), 1u);
    EXPECT_EQ(qk_find_vxlan_cfg("bdO")->encap_mode, 0u) << "its own mode";

    // The settings' delete brings back VXLAN mode to the segments that follow it.
    ASSERT_EQ(statuses({global_op(UT_GLOBAL, "g", {}, 7, 2)}), vec({0}));
    EXPECT_EQ(global_config.encap_mode, 0u);
    EXPECT_EQ(qk_find_vxlan_cfg("bdC")->encap_mode, 0u);
}

// Service nodes keep a segment in the data path without ports.
TEST_F(SegTest, AServiceNodeKeepsASegmentWithoutPorts)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000}, 1)}), vec({0}));
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 3, 1), 0);
    EXPECT_EQ(creates().size(), 1u);
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 3, 2), 0);
    EXPECT_EQ(count_of(QK_OP_DESTROY_HWBD_FOR_SWBD), 1u);
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 0, 1), -1);
    EXPECT_EQ(qk_update_vsn_to_vlan(10, 3, 1), -1) << "no VLAN entry";
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdZ", 4, 1), 0);
    qk_vxlan_cfg *z = qk_find_vxlan_cfg("bdZ");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->flags, 0u) << "no placeholder flag, no swbd: not created";
    EXPECT_EQ(creates().size(), 1u);

    // The last port leaving keeps a segment a service node uses.
    ASSERT_EQ(statuses({seg_prof(7, "bdA", 2)}), vec({0}));
    attach(7, 60);
    ASSERT_EQ(qk_update_vsn_to_vxlan("bdA", 5, 1), 0);
    dpadbl::dp().calls.clear();
    detach(7, 60);
    EXPECT_EQ(count_of(QK_OP_DESTROY_HWBD_FOR_SWBD), 0u);
    EXPECT_TRUE(qk_find_vxlan_cfg("bdA")->flags & QK_VXLAN_CREATED_ON_DP);
    ASSERT_EQ(qk_update_vsn_to_vxlan("bdA", 5, 2), 0);
    EXPECT_EQ(count_of(QK_OP_DESTROY_HWBD_FOR_SWBD), 1u);
}

// Bad input is refused with nothing stored: a family-B name of 129
// characters, a name of 129 characters for family A, a 16-bit array for the
// 32-bit encapsulation profile, an interface object, an undecodable object.
// 128 characters round-trip.
TEST_F(SegTest, BadInputIsRefusedAndLongNamesFit)
{
    std::string n128(128, 'n'), n129(129, 'n');
    // Family B, directly.
    seg_bd_srv_inst_encap_cfg_t s = {};
    EXPECT_EQ(seg_bd_encap_profile_name_to_struct(&s, n129.c_str(), 129, 0), 73);
    EXPECT_EQ(strlen(s.encap_profile_name), 128u) << "cut and terminated";
    EXPECT_EQ(seg_bd_encap_profile_name_to_struct(&s, (n128 + '\0').c_str(), 129, 0), 0);
    EXPECT_EQ(std::string(s.encap_profile_name), n128);
    // Family A round trip.
    ASSERT_EQ(statuses({bd_op({n128, 5400, 5400}, 1)}), vec({0}));
    ASSERT_NE(qk_find_vxlan_cfg(n128.c_str()), nullptr);
    EXPECT_EQ(std::string(qk_find_vxlan_cfg(n128.c_str())->name), n128);

    cdmt::bytes long_encap =
        tlv16({{31, {3}}, {8, be32(1)}, {3, be32(1)}, {10, tlv16({{1, cdmt::bytes(n129.begin(), n129.end())}})}});
    cdmt::bytes encap32_as_16 = tlv16({{2, be32(1)}, {3, be32(0)}});
    struct {
        const char *what;
        cdmt::bytes op;
    } cases[] = {
        {"129-character family-B name", cdmt::op(1, cdmt::oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 20), cdmt::md5_of(2),
                                                 cdmt::profile("pp20", 20, {cdmt::blob(SAP_SEG, long_encap)}))},
        {"129-character bridge-domain name", bd_op({n129, 5500, 5500}, 3)},
        {"129-character access segment", seg_prof(21, n129, 4)},
        {"16-bit array for the encapsulation profile", global_op(UT_ENCAP, "ep", encap32_as_16, 5)},
        {"interface object", cdmt::op(1, cdmt::oid(CDM_OID_TYPE_INTF, 423, 0x1000), cdmt::md5_of(6),
                                      cdmt::intf(0x1000, {cdmt::blob(SAP_SEG, seg_item("bdA"))}))},
        {"undecodable bridge domain", bd_op_raw("bdU", {0, 0, 0, 2, 0, 2, 0, 4, 0}, 7)},
        {"unknown user type", global_op(9, "x", tlv16({{15, be32(1)}}), 8)},
    };
    for (auto &c : cases)
        EXPECT_EQ(statuses({c.op}), vec({NOT_TAKEN})) << c.what;
    EXPECT_EQ(qk_find_prof_by_ppid(20), nullptr);
    EXPECT_EQ(qk_find_prof_by_ppid(21), nullptr);
    EXPECT_EQ(qk_find_vxlan_cfg("bdU"), nullptr);
    EXPECT_EQ(qk_find_vxlan_cfg(n129.substr(0, 128).c_str()), qk_find_vxlan_cfg(n128.c_str()));
    EXPECT_EQ(qk_find_vxlan_cfg(n128.c_str())->swbd, 5400u) << "the long name did not update the 128 one";
}

// A profile's access segment changing under an attached port: the old
// reference goes first (the old domain leaves the data path before the new
// one enters), a change of letter case alone counts (the same entry: out and
// in again), and removing the item drops the reference and the name but
// keeps the stored swbd.
TEST_F(SegTest, ARenamedOrRemovedAccessSegmentMovesTheReferenceFirst)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000}, 1), bd_op({"bdB", 6000, 6000}, 2), seg_prof(7, "bdA", 3)}),
              vec({0, 0, 0}));
    attach(7, 60);
    qk_vxlan_cfg *a = qk_find_vxlan_cfg("bdA"), *b = qk_find_vxlan_cfg("bdB");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->flags, QK_VXLAN_CREATED_ON_DP);
    // The order of the destroy of `gone` and the create of `come` in the
    // calls since the last clear; -1 when one of them is missing.
    auto order = [&](uint32_t gone, uint32_t come) {
        int d = -1, c = -1, i = 0;
        for (const dpadbl::call &x : dpadbl::dp().calls) {
            if (x.opcode == QK_OP_DESTROY_HWBD_FOR_SWBD && x.key == gone && d < 0)
                d = i;
            if (x.opcode == QK_OP_CREATE_BD && x.in.size() >= 42 && x.in[40] == QK_BD_TYPE_SEGMENT &&
                le32(x.in, 36) == come && c < 0)
                c = i;
            i++;
        }
        return d >= 0 && c >= 0 ? (d < c ? 1 : 0) : -1;
    };

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({seg_prof(7, "bdB", 4)}), vec({0}));
    EXPECT_EQ(qk_int32_list_find(&a->pp_list, 7), 0) << "the old reference is gone";
    EXPECT_EQ(qk_int32_list_find(&b->pp_list, 7), 1);
    EXPECT_EQ(order(5000, 6000), 1) << "bdA destroyed, then bdB created";
    EXPECT_EQ(a->flags, 0u);
    EXPECT_EQ(b->flags, QK_VXLAN_CREATED_ON_DP);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({seg_prof(7, "BDB", 5)}), vec({0}));
    EXPECT_EQ(order(6000, 6000), 1) << "a change of case: out and in again";
    EXPECT_EQ(qk_int32_list_find(&b->pp_list, 7), 1);
    qk_profile_cfg *p = qk_find_prof_by_ppid(7);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->cfg.access_bd_name, "BDB");

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({seg_prof(7, "BDB", 5)}), vec({0})) << "the same object";
    EXPECT_EQ(count_of(QK_OP_DESTROY_HWBD_FOR_SWBD), 0u);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({cdmt::op(1, cdmt::oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 7), cdmt::md5_of(6),
                                 cdmt::profile("pp7", 7, {}))}),
              vec({0}));
    EXPECT_EQ(qk_int32_list_find(&b->pp_list, 7), 0);
    EXPECT_EQ(count_of(QK_OP_DESTROY_HWBD_FOR_SWBD), 1u) << "its last user with ports is gone";
    p = qk_find_prof_by_ppid(7);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->cfg.access_bd_name, "");
    EXPECT_EQ(p->cfg.swbd, 6000u) << "the swbd stays";
}

// The item's copies, record by record: a network's removal zeroes its swbd
// and keeps its name, its addition stores its own copy of the name; the
// download copy takes profiles only; an interface is refused.
TEST_F(SegTest, TheItemsCopiesKeepWhatEachRecordKeeps)
{
    char *name = static_cast<char *>(qk_heap_alloc(qk_agent_heap, 4));
    memcpy(name, "bdA", 4);
    qk_network_cfg stored = {}, fresh = {};
    stored.bd_name = name;
    stored.swbd = 5000;
    fresh.config_change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_DEL;
    EXPECT_EQ(qk_avxlan_copy_cfg_change(CDM_OID_TYPE_NETWORK, &stored, &fresh), 0);
    EXPECT_EQ(stored.swbd, 0u);
    EXPECT_STREQ(stored.bd_name, "bdA");

    char fresh_name[] = "bdB";
    fresh.config_change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_ADD;
    fresh.bd_name = fresh_name;
    fresh.swbd = 6000;
    EXPECT_EQ(qk_avxlan_copy_cfg_change(CDM_OID_TYPE_NETWORK, &stored, &fresh), 0);
    EXPECT_EQ(stored.swbd, 6000u);
    ASSERT_NE(stored.bd_name, nullptr);
    EXPECT_NE(stored.bd_name, fresh_name) << "a copy of its own";
    EXPECT_STREQ(stored.bd_name, "bdB");
    qk_heap_free(qk_agent_heap, stored.bd_name);

    qk_profile_cfg ps = {}, pn = {};
    memcpy(ps.cfg.access_bd_name, "bdA", 3);
    ps.cfg.swbd = 5000;
    pn.config_change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_DEL;
    EXPECT_EQ(qk_avxlan_copy_cfg_change(CDM_OID_TYPE_PROFILE, &ps, &pn), 0);
    EXPECT_STREQ(ps.cfg.access_bd_name, "");
    EXPECT_EQ(ps.cfg.swbd, 5000u);
    EXPECT_EQ(qk_avxlan_copy_cfg_change(CDM_OID_TYPE_INTF, &ps, &pn), -1);

    qk_cfg_for_dp_t dp = {};
    dp.vxlan_swbd = 77;
    EXPECT_EQ(qk_copy_access_vxlan(CDM_OID_TYPE_NETWORK, &dp, &stored), -1);
    EXPECT_EQ(qk_copy_access_vxlan(CDM_OID_TYPE_INTF, &dp, &ps), -1);
    EXPECT_EQ(dp.vxlan_swbd, 77u) << "nothing written";
    EXPECT_EQ(qk_copy_access_vxlan(CDM_OID_TYPE_PROFILE, &dp, &ps), 0);
    EXPECT_EQ(dp.vxlan_swbd, 5000u);
}

// MAC distribution: a port of a distributing domain starts the update
// timer (not through a VDP domain's attach); an update that turns
// distribution off drops the domain's reported MACs, one that leaves it on
// or a call that reports no change drops nothing; the two queries.
TEST_F(SegTest, MacDistributionStartsTheTimerAndLeavingItDropsTheMacs)
{
    vxlan_agent_up vx;
    ASSERT_TRUE(vx.ok);
    uint8_t any = 7;
    vxlan_find_macdistr(&any);
    EXPECT_EQ(any, 0) << "no segments";
    any = 7;
    vxlan_find_unicast(&any);
    EXPECT_EQ(any, 0);

    ASSERT_EQ(statuses({bd_op({"bdM", 5000, 5000, 0, 1 | 2, 0, 1}, 1), bd_op({"bdV", 6000, 6000, 0, 1 | 2, 1, 1}, 2),
                        bd_op({"bdU", 7000, 7000, 0, 1}, 3)}),
              vec({0, 0, 0}));
    vxlan_find_macdistr(&any);
    EXPECT_EQ(any, 1);
    vxlan_find_unicast(&any);
    EXPECT_EQ(any, 1);

    vxlan_stop_macdistr_timers();
    ASSERT_FALSE(is_macdistr_timers_running());
    qk_profile_cfg p = {};
    p.present[QK_CFG_ACCESS_VXLAN] = 1;
    memcpy(p.cfg.access_bd_name, "bdV", 3);
    ASSERT_EQ(qk_int32_list_create_data(&p.port_list, 0, nullptr), 0);
    EXPECT_EQ(qk_avxlan_attach_hdlr(&p, nullptr, nullptr, 60), 0);
    EXPECT_FALSE(is_macdistr_timers_running()) << "a VDP domain's attach starts nothing";
    EXPECT_EQ(qk_avxlan_attach_hdlr(&p, nullptr, nullptr, 60), 0);
    memcpy(p.cfg.access_bd_name, "bdU", 3);
    EXPECT_EQ(qk_avxlan_attach_hdlr(&p, nullptr, nullptr, 60), 0);
    EXPECT_FALSE(is_macdistr_timers_running()) << "bdU does not distribute";
    memcpy(p.cfg.access_bd_name, "bdM", 3);
    EXPECT_EQ(qk_avxlan_attach_hdlr(&p, nullptr, nullptr, 60), 0);
    EXPECT_TRUE(is_macdistr_timers_running());
    qk_int32_list_destroy(&p.port_list);

    // A reported MAC in each domain; bdM and bdU in use.
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x51};
    for (uint32_t bd : {5000u, 7000u}) {
        qk_vxlan_mac_node *n = vxlan_node_alloc();
        ASSERT_NE(n, nullptr);
        memcpy(n->mac, mac, 6);
        n->bd = bd;
        ASSERT_EQ(vxlan_node_insert(n, bd), 0);
    }
    ASSERT_EQ(statuses({seg_prof(7, "bdM", 4), seg_prof(9, "bdU", 5)}), vec({0, 0}));
    attach(7, 60);
    attach(9, 61);

    qk_vxlan_cfg *m = qk_find_vxlan_cfg("bdM");
    m->cfg_flags = 1;
    vxlan_macdistr_handle(m, 1 | 2, 0);
    EXPECT_NE(vxlan_node_lookup(mac, 5000), nullptr) << "no change reported: nothing dropped";
    m->cfg_flags = 1 | 2;
    vxlan_macdistr_handle(m, 1 | 2, 1);
    EXPECT_NE(vxlan_node_lookup(mac, 5000), nullptr) << "left on: nothing dropped";

    ASSERT_EQ(statuses({bd_op({"bdU", 7000, 7000, 0, 1 | 2}, 6)}), vec({0}));
    EXPECT_NE(vxlan_node_lookup(mac, 7000), nullptr) << "turned on: nothing dropped";
    ASSERT_EQ(statuses({bd_op({"bdM", 5000, 5000, 0, 1, 0, 1}, 7)}), vec({0}));
    EXPECT_EQ(vxlan_node_lookup(mac, 5000), nullptr) << "turned off: bdM's MACs dropped";
    EXPECT_NE(vxlan_node_lookup(mac, 7000), nullptr) << "bdU's kept";
    ASSERT_EQ(statuses({bd_op({"bdV", 6000, 6000, 0, 1, 1, 1}, 8), bd_op({"bdU", 7000, 7000, 0, 1}, 9)}),
              vec({0, 0}));
    vxlan_find_macdistr(&any);
    EXPECT_EQ(any, 0) << "none distributes now";
    vxlan_find_unicast(&any);
    EXPECT_EQ(any, 1);
}

// The marking of a bridge domain's objects: profiles naming it exactly are
// queued and learn its swbd when they had none (with the download bit); a
// profile naming it in other letter case, and one already holding a swbd,
// keep theirs; a listed profile that is gone is passed over. A deleted
// profile leaves every segment's references; an interface deletion leaves
// them alone.
TEST_F(SegTest, MarkingQueuesTheProfilesOfADomainAndADeletedProfileLeavesIt)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000}, 1), bd_op({"bdB", 6000, 6000}, 2), seg_prof(7, "bdB", 3),
                        seg_prof(8, "bdB", 4), seg_prof(9, "BDB", 5), seg_prof(10, "bdA", 6)}),
              vec({0, 0, 0, 0, 0, 0}));
    qk_vxlan_cfg *a = qk_find_vxlan_cfg("bdA"), *b = qk_find_vxlan_cfg("bdB");
    ASSERT_EQ(qk_int32_list_find(&b->pp_list, 9), 1) << "the table folds case";
    qk_profile_cfg *p7 = qk_find_prof_by_ppid(7), *p8 = qk_find_prof_by_ppid(8), *p9 = qk_find_prof_by_ppid(9);
    ASSERT_TRUE(p7 && p8 && p9);
    p7->cfg.swbd = 0;
    p7->flags &= ~QK_CFG_FLAG_CHANGED;
    p8->cfg.swbd = 5555;
    p8->flags &= ~QK_CFG_FLAG_CHANGED;
    p9->cfg.swbd = 0;
    p9->flags &= ~QK_CFG_FLAG_CHANGED;
    p7->config_change[QK_CFG_ACCESS_VXLAN] = p9->config_change[QK_CFG_ACCESS_VXLAN] = 0;
    qk_int32_list_remove_entries(&qk_modified_ppid_list);
    ASSERT_EQ(qk_int32_list_add(&b->pp_list, 3), 0) << "a profile that is gone";

    const char *name = "bdB";
    cdm_oid_t oid = {};
    oid.type = CDM_OID_TYPE_BD;
    oid.flags = CDM_OID_FLAG_STR;
    oid.id_len = 3;
    oid.id.str = reinterpret_cast<const uint8_t *>(name);
    ASSERT_EQ(qk_vxlan_mark_prof_intf_modified(&oid, nullptr), 0);
    EXPECT_EQ(p7->cfg.swbd, 6000u);
    EXPECT_TRUE(p7->flags & QK_CFG_FLAG_CHANGED);
    EXPECT_EQ(p7->config_change[QK_CFG_ACCESS_VXLAN], QK_CFG_OPER_ADD);
    EXPECT_EQ(p8->cfg.swbd, 5555u) << "a swbd it had stays";
    EXPECT_FALSE(p8->flags & QK_CFG_FLAG_CHANGED);
    EXPECT_EQ(p9->cfg.swbd, 0u) << "other letter case: not marked";
    EXPECT_EQ(p9->config_change[QK_CFG_ACCESS_VXLAN], 0);
    EXPECT_EQ(qk_int32_list_find(&qk_modified_ppid_list, 7), 1);
    EXPECT_EQ(qk_int32_list_find(&qk_modified_ppid_list, 8), 1) << "queued past the missing profile";
    EXPECT_EQ(qk_int32_list_find(&qk_modified_ppid_list, 9), 0);
    EXPECT_EQ(qk_int32_list_find(&qk_modified_ppid_list, 10), 0) << "bdA's profile";
    ASSERT_EQ(qk_vxlan_mark_prof_intf_modified(&oid, nullptr), 0) << "queued twice, listed once";
    EXPECT_EQ(qk_int32_list_find(&qk_modified_ppid_list, 7), 1);
    oid.id_len = 0;
    EXPECT_EQ(qk_vxlan_mark_prof_intf_modified(&oid, nullptr), -1) << "no name";
    name = "bdZ";
    oid.id.str = reinterpret_cast<const uint8_t *>(name);
    oid.id_len = 3;
    EXPECT_EQ(qk_vxlan_mark_prof_intf_modified(&oid, nullptr), -1) << "no such domain";
    qk_int32_list_remove_entries(&qk_modified_ppid_list);

    cdm_oid_t del = {};
    del.type = CDM_OID_TYPE_INTF;
    del.id.num = 7;
    EXPECT_EQ(qk_vxlan_process_prof_intf_delete(&del), 0);
    EXPECT_EQ(qk_int32_list_find(&b->pp_list, 7), 1) << "an interface changes nothing";
    ASSERT_EQ(qk_int32_list_add(&a->pp_list, 7), 0);
    del.type = CDM_OID_TYPE_PROFILE;
    EXPECT_EQ(qk_vxlan_process_prof_intf_delete(&del), 0);
    EXPECT_EQ(qk_int32_list_find(&b->pp_list, 7), 0);
    EXPECT_EQ(qk_int32_list_find(&a->pp_list, 7), 0) << "from every entry";
    EXPECT_EQ(qk_int32_list_find(&b->pp_list, 8), 1);
    EXPECT_EQ(qk_vxlan_process_prof_intf_delete(nullptr), -1);
}

// A global change of the encapsulation mode: a domain following it starts
// VDP on every port of its profiles, and terminates it there on the way
// back; a domain with its own mode keeps its mode and its ports.
TEST_F(SegTest, AGlobalModeChangeMovesVdpOnTheFollowingDomainsPorts)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000}, 1), bd_op({"bdO", 5200, 5200, 0, 1, 0, 1}, 2),
                        bd_op({"bdN", 5300, 5300}, 3), seg_prof(7, "bdA", 4), seg_prof(9, "bdO", 5)}),
              vec({0, 0, 0, 0, 0}));
    attach(7, 60);
    attach(7, 61);
    attach(9, 62);
    {
        log_lines log;
        dpadbl::dp().calls.clear();
        ASSERT_EQ(statuses({global_op(UT_GLOBAL, "g", tlv16({{15, be32(9)}, {29, be32(1)}}), 6)}), vec({0}));
        EXPECT_TRUE(log.has("VDP VETH coming up for LTL 60"));
        EXPECT_TRUE(log.has("VDP VETH coming up for LTL 61"));
        EXPECT_FALSE(log.has("VDP VETH coming up for LTL 62")) << "bdO has its own mode";
        std::vector<dpadbl::call> c = creates();
        ASSERT_EQ(c.size(), 1u) << "bdN has no user";
        EXPECT_EQ(le32(c[0].in, 36), 5000u);
        EXPECT_EQ(le32(c[0].in, 24), 1u);
    }
    EXPECT_EQ(qk_find_vxlan_cfg("bdO")->encap_mode, 0u);
    EXPECT_EQ(qk_find_vxlan_cfg("bdN")->encap_mode, 1u);
    {
        log_lines log;
        ASSERT_EQ(statuses({global_op(UT_GLOBAL, "g", tlv16({{15, be32(9)}, {29, be32(0)}}), 7)}), vec({0}));
        EXPECT_TRUE(log.has("Terminating VDP on LTL 60"));
        EXPECT_TRUE(log.has("Terminating VDP on LTL 61"));
        EXPECT_FALSE(log.has("Terminating VDP on LTL 62"));
        EXPECT_FALSE(log.has("VDP VETH coming up"));
    }
    qk_vxlan_cfg *o = qk_find_vxlan_cfg("bdO");
    global_config.encap_mode = QK_ENCAP_MODE_VDP;
    dpadbl::dp().calls.clear();
    qk_bd_handle_global_encap_mode_change(o);
    EXPECT_EQ(o->encap_mode, 0u) << "its own mode: untouched";
    EXPECT_TRUE(creates().empty());
}

// Service nodes on a VLAN and on a segment without ports: the first brings
// it into the data path, it stays while another node is left, the last
// one's removal takes it out; an operation other than 1 and 2 changes
// nothing, and a segment refuses operation 0.
TEST_F(SegTest, ServiceNodesHoldVlansAndSegmentsWhileAnyIsLeft)
{
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), bd_op({"bdA", 5000, 5000}, 2)}), vec({0, 0}));
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_update_vsn_to_vlan(10, 3, 1), 0);
    EXPECT_EQ(created(), vec({10}));
    EXPECT_EQ(qk_update_vsn_to_vlan(10, 4, 1), 0);
    EXPECT_EQ(qk_update_vsn_to_vlan(10, 4, 3), 0);
    EXPECT_EQ(qk_update_vsn_to_vlan(10, 3, 2), 0);
    EXPECT_TRUE(destroyed().empty()) << "node 4 still uses VLAN 10";
    EXPECT_EQ(qk_update_vsn_to_vlan(10, 4, 2), 0);
    EXPECT_EQ(destroyed(), vec({10}));

    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 3, 1), 0);
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 4, 1), 0);
    EXPECT_EQ(creates().size(), 1u);
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 4, 0), -1);
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 4, 3), 0);
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 3, 2), 0);
    EXPECT_EQ(count_of(QK_OP_DESTROY_HWBD_FOR_SWBD), 0u) << "node 4 still uses bdA";
    qk_vxlan_cfg *a = qk_find_vxlan_cfg("bdA");
    EXPECT_EQ(qk_int32_list_find(&a->sn_list, 4), 1) << "operations 0 and 3 left it";
    EXPECT_EQ(qk_update_vsn_to_vxlan("bdA", 4, 2), 0);
    EXPECT_EQ(count_of(QK_OP_DESTROY_HWBD_FOR_SWBD), 1u);
}

namespace {
using row_list = std::vector<std::pair<uint32_t, uint32_t>>;
// A table's rows as {TLV type, flags}, in table order.
row_list rows_of(const tlvu_table_t &t)
{
    row_list out;
    for (const tlvu_table_entry_t *e = t.entries; e->size != -1; e++)
        out.push_back({e->type, e->flags});
    return out;
}
}  // namespace

// Every message's field table: its structure size and its rows in order
// with their flags (1 swapped, 3 fixed array, 5 counted array, 8 family-A
// name, 9 family-B name; 1-byte fields as the component gives them).
TEST_F(SegTest, TheFieldTablesHoldTheComponentsRows)
{
    const struct {
        const tlvu_table_t &t;
        uint32_t size;
        row_list rows;
    } cases[] = {
        {seg_bd_bd_info_tbl, 172, {{32, 8}, {2, 1}, {11, 1}, {12, 1}, {14, 1}, {15, 1}, {29, 1}, {30, 1}, {34, 1}}},
        {seg_bd_global_cfg_data_tbl, 8, {{15, 1}, {29, 1}}},
        {seg_bd_cdm_udp_port_tbl, 4, {{33, 1}}},
        {seg_bd_cdm_lib_config_tbl, 130, {{31, 1}, {32, 8}}},
        {seg_bd_srv_inst_state_cfg_tbl, 6, {{31, 0}, {8, 1}, {9, 0}}},
        {seg_bd_srv_inst_encap_list_cfg_tbl, 9, {{31, 0}, {8, 1}, {3, 1}, {10, 5}}},
        {seg_bd_srv_inst_encap_cfg_tbl, 129, {{1, 9}}},
        {seg_bd_encap_profile_tbl, 8, {{2, 1}, {3, 1}, {4, 5}}},
        {seg_bd_mapping_config_tbl, 137, {{11, 8}, {5, 1}, {6, 1}}},
        {bd_create_req_resp_tbl, 8, {{6, 1}, {7, 1}, {8, 5}}},
        {bd_create_info_tbl, 157, {{32, 8}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {15, 1}, {29, 1}, {30, 1}}},
        {bd_delete_req_resp_tbl, 8, {{6, 1}, {7, 1}, {9, 5}}},
        {bd_delete_info_tbl, 12, {{2, 1}, {4, 1}, {5, 1}}},
        {seg_bd_config_req_resp_tbl, 8, {{6, 1}, {7, 1}, {13, 5}}},
        {seg_bd_config_tbl, 36, {{10, 1}, {4, 1}, {2, 1}, {11, 1}, {12, 1}, {5, 1}, {15, 1}, {29, 1}, {30, 1}}},
        {seg_bd_vlan_vxlan_mapping_req_resp_tbl,
         220,
         {{24, 1}, {19, 1}, {25, 1}, {20, 1}, {21, 1}, {22, 1}, {28, 0}, {26, 3}, {23, 5}}},
        {seg_bd_vlan_vxlan_mapping_config_tbl, 141, {{16, 9}, {17, 1}, {27, 1}, {18, 1}}},
        {seg_bd_multi_bd_info_tbl, 4, {{6, 1}, {13, 5}}},
        {seg_bd_cdm_config_tbl, 12, {{2, 1}, {11, 1}, {12, 1}}},
        {seg_bd_multi_encap_profile_tbl, 4, {{3, 1}, {7, 5}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.t.struct_size, c.size) << c.t.type_name;
        EXPECT_EQ(rows_of(c.t), c.rows) << c.t.type_name;
        EXPECT_EQ(c.t.flags, 0u) << c.t.type_name;
    }
}

// A failed refresh of the ports' segment ids ends the change there: no MAC
// flush follows; with the refresh the same change flushes.
TEST_F(SegTest, AFailedSegmentIdRefreshStopsTheChange)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5000, 0, 0}, 1), seg_prof(7, "bdA", 2)}), vec({0, 0}));
    attach(7, 60);
    dpadbl::dp().calls.clear();
    dpadbl::dp().fail[QK_OP_UPDATE_PORT_SEGMENT_ID] = 1;
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5001, 0, 1}, 3)}), vec({0}));
    EXPECT_EQ(count_of(QK_OP_UPDATE_PORT_SEGMENT_ID), 1u);
    EXPECT_EQ(count_of(QK_OP_MARK_AND_DELETE), 0u);
    dpadbl::dp().fail.clear();
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5002, 0, 0}, 4)}), vec({0}));
    EXPECT_EQ(count_of(QK_OP_UPDATE_PORT_SEGMENT_ID), 1u);
    EXPECT_EQ(count_of(QK_OP_MARK_AND_DELETE), 2u);
}

// The supervisor deleting a segment: one that an encapsulation profile maps
// stays as a placeholder with its segment id, group and flags zero; one that
// only a profile without ports names goes entirely.
TEST_F(SegTest, ADeletedSegmentStaysWhileAnEncapsulationProfileMapsIt)
{
    ASSERT_EQ(statuses({bd_op({"bdA", 5000, 5001, 0x020101ef, 9}, 1), bd_op({"bdB", 5100, 5101}, 2),
                        seg_prof(7, "bdB", 3)}),
              vec({0, 0, 0}));
    qk_vxlan_cfg *a = qk_find_vxlan_cfg("bdA");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(qk_char_list_add(&a->encap_prof_list, "ep1"), 0);
    ASSERT_EQ(statuses({bd_del("bdA", 4), bd_del("bdB", 5)}), vec({0, 0}));
    ASSERT_EQ(qk_find_vxlan_cfg("bdA"), a);
    EXPECT_EQ(a->flags, QK_VXLAN_NOT_ON_CPM);
    EXPECT_EQ(a->segment_id, 0u);
    EXPECT_EQ(a->group, 0u);
    EXPECT_EQ(a->cfg_flags, 0u);
    EXPECT_EQ(a->swbd, 5000u) << "kept";
    EXPECT_EQ(qk_find_vxlan_cfg("bdB"), nullptr) << "a profile without ports keeps nothing";
}

// With the VXLAN agent's tables started: a segment without users going from
// multicast to unicast gets its MAC/VTEP version node, and back to
// multicast loses it (nothing reaches the data path).
TEST_F(SegTest, TheSegmentModeMovesTheVersionNode)
{
    ASSERT_EQ(qk_vxlan_init(), 0);
    ASSERT_EQ(statuses({bd_op({"bdV", 5600, 5600, 0, 0}, 1)}), vec({0}));
    EXPECT_EQ(vxlan_version_node_lookup(5600), nullptr) << "a new multicast segment";
    ASSERT_EQ(statuses({bd_op({"bdV", 5600, 5600, 0, 1}, 2)}), vec({0}));
    EXPECT_NE(vxlan_version_node_lookup(5600), nullptr);
    ASSERT_EQ(statuses({bd_op({"bdV", 5600, 5600, 0, 0}, 3)}), vec({0}));
    EXPECT_EQ(vxlan_version_node_lookup(5600), nullptr);
    EXPECT_TRUE(creates().empty());
    qk_vxlan_exit();
}
