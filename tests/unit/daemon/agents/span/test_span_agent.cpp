// The SPAN agent on the recording call channel: its start-up that prepares
// the SPAN port, the supervisor's session objects (SAP 174) as the
// distribution agent hands them over, with bodies built byte by byte from
// the message's layout, the pushes they make (whole, by difference,
// withdrawn), the port hooks and the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "agents/span/qk_span_agent.h"
#include "agents/span/span_cfg.h"
#include "agents/span/span_pc.h"
#include "agents/span/span_ports.h"
#include "codec/cdm_msgs.h"
#include "codec/cfg_items_msgs.h"
#include "core/dpa_cmd_handlers.h"
#include "fw_env.h"
#include "hsw_rcli.h"
#include "if_index.h"
#include "qk_agent.h"
#include "qk_hash.h"
#include "qk_list.h"
#include "qk_mempool.h"

using namespace fwt;

namespace {

constexpr uint32_t SLOT = 5;
constexpr uint32_t BD = 7;

uint32_t lveth(uint16_t port)
{
    uint32_t i = 0;
    if_index_lveth_init(&i, SLOT, port, 0);
    return i;
}

// Message building: TLV16 records, scalars big-endian.
struct tlv {
    uint16_t type;
    bytes value;
};
bytes be32(uint32_t v)
{
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
bytes tlv16(const std::vector<tlv> &items)
{
    bytes out = be32((uint32_t)items.size());
    for (const tlv &t : items) {
        out.push_back((uint8_t)(t.type >> 8));
        out.push_back((uint8_t)t.type);
        out.push_back((uint8_t)(t.value.size() >> 8));
        out.push_back((uint8_t)t.value.size());
        out.insert(out.end(), t.value.begin(), t.value.end());
    }
    return out;
}
struct node {
    uint32_t kind, dir, type, id;
};
// A session message: its type, VLAN filter and nodes.
bytes session(uint8_t type, const std::vector<uint32_t> &filter, const std::vector<node> &nodes)
{
    bytes erspan = tlv16({{6, be32(0)}, {7, be32(0)}, {11, be32(0)}, {8, {0}}, {9, {0}}, {10, {0}}, {12, {0}}});
    bytes f = {0, 2, 0, 0};  // 512, host order
    f.resize(516);
    for (uint32_t v : filter)
        f[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    std::vector<tlv> items = {{1, {type}}, {2, erspan}, {3, f}, {4, be32((uint32_t)nodes.size())}};
    for (const node &n : nodes)
        items.push_back({5, tlv16({{13, be32(n.kind)}, {14, be32(n.dir)}, {15, be32(n.type)}, {16, be32(n.id)}})});
    return tlv16(items);
}
node rx(uint32_t ifx) { return {1, 1, 1, ifx}; }
node dst(uint32_t ifx) { return {2, 0, 1, ifx}; }

bytes le32(uint32_t v)
{
    return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}
uint32_t word(const bytes &b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}

class SpanAgent : public FwTest {
protected:
    bool started = false, own_pool = false;
    qk_cfg_holder holder{};

    void SetUp() override
    {
        FwTest::SetUp();
        // The daemon's start makes the shared pool of the lists' entries.
        if (!qk_int32_pool) {
            ASSERT_EQ(qk_int32_list_init(), 0);
            own_pool = true;
        }
        qk_dpa_set_cp_type(1);
        auto &dp = dpadbl::dp();
        dp.out_any[54] = le32(SLOT);
        dp.out_any[42] = le32(1);
        dp.out_any[4] = le32(BD);
        dp.out_any[75] = {0x02, 0x00, 0x00, 0xaa, 0x00, 0x03, 0, 0};
        dp.out_any[794] = {1, 0, 0, 0, 0, 0};  // every port up
    }
    void TearDown() override
    {
        if (started)
            qk_span_agent_exit();
        qk_dpa_set_cp_type(0);
        if (own_pool)
            qk_int32_list_exit();
        FwTest::TearDown();
    }
    void start()
    {
        ASSERT_EQ(qk_span_agent_init(), 0);
        started = true;
        dpadbl::dp().calls.clear();
    }
    int object(uint8_t cmd, uint8_t obj_type, uint32_t id, const bytes &body)
    {
        cdm_od_op_t op{};
        op.cmd = cmd;
        op.oid.type = obj_type;
        op.oid.id.num = id;
        holder = {};
        return qk_parse_span_config(body.empty() ? nullptr : body.data(), (uint32_t)body.size(), &op, &holder);
    }
    int update(uint32_t id, const bytes &body) { return object(CDM_OID_OP_ADD, 2, id, body); }
    // The SPAN operations sent since the last look (status reads left out).
    std::vector<dpadbl::call> span_calls()
    {
        std::vector<dpadbl::call> out;
        for (const dpadbl::call &c : dpadbl::dp().calls)
            if (c.opcode != 794 && c.opcode != 54)
                out.push_back(c);
        dpadbl::dp().calls.clear();
        return out;
    }
    static std::vector<uint16_t> ops(const std::vector<dpadbl::call> &cs)
    {
        std::vector<uint16_t> o;
        for (const dpadbl::call &c : cs)
            o.push_back(c.opcode);
        return o;
    }
    std::string run(int (*cmd)(char *))
    {
        std::memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_fromdpa = 0;
        cmd(nullptr);
        hsw_rcli_buffer_ptr = nullptr;
        return hsw_rcli_buffer;
    }
};

// Start-up gives the SPAN port its VLAN, bridge domain, forwarding state in
// that VLAN (the CBL call, 74), interface index and MAC, and the MAC a static
// entry in the domain made.
TEST_F(SpanAgent, StartUpPreparesTheSpanPortInOrder)
{
    ASSERT_EQ(qk_span_agent_init(), 0);
    started = true;
    std::vector<dpadbl::call> cs = dpadbl::dp().calls;
    std::vector<uint16_t> order;
    for (const dpadbl::call &c : cs)
        if (c.opcode == 42 || c.opcode == 106 || c.opcode == 4 || c.opcode == 74 || c.opcode == 54 ||
            c.opcode == 28 || c.opcode == 75 || c.opcode == 67 || c.opcode == 17)
            order.push_back(c.opcode);
    EXPECT_EQ(order, (std::vector<uint16_t>{42, 106, 4, 74, 54, 28, 75, 67, 17}));
    for (const dpadbl::call &c : cs) {
        if (c.opcode == 42) {
            EXPECT_EQ(c.key, 3u);
        }
        if (c.opcode == 4) {
            EXPECT_EQ(c.in.at(4) | c.in.at(5) << 8, 1);
            EXPECT_EQ(word(c.in, 36), 1u) << "software bridge domain = the SPAN VLAN";
        }
        if (c.opcode == 74) {
            EXPECT_EQ(c.key, 3u);
            EXPECT_EQ(c.in.at(0) | c.in.at(1) << 8, 1) << "the SPAN VLAN";
            EXPECT_EQ(c.in.at(2), 1) << "forwarding";
        }
        if (c.opcode == 28) {
            EXPECT_EQ(word(c.in, 0), 0x15F00020u | SLOT << 8);
        }
        if (c.opcode == 67) {
            EXPECT_EQ(c.count, 6u);
            EXPECT_EQ(bytes(c.in.begin(), c.in.begin() + 6), (bytes{0x02, 0x00, 0x00, 0xaa, 0x00, 0x03}));
        }
        if (c.opcode == 17) {
            EXPECT_EQ(c.key, BD) << "the bridge domain the creation answered";
            EXPECT_EQ(word(c.in, 0), 3u);
            EXPECT_EQ(c.in.at(22), 1);
        }
    }
}

// The supervisor's objects that fail, as the distribution agent sees them.
// A data path that refuses the native VLAN's read: the SPAN VLAN stays 1,
// operation 106 is not sent and the bridge domain is made on VLAN 1.
TEST_F(SpanAgent, StartUpWithoutTheNativeVlanUsesVlanOne)
{
    dpadbl::dp().out_any[42] = le32(7);
    dpadbl::dp().fail[42] = 1;
    ASSERT_EQ(qk_span_agent_init(), 0);
    started = true;
    EXPECT_TRUE(dpadbl::calls_of(106).empty());
    std::vector<dpadbl::call> bd = dpadbl::calls_of(4);
    ASSERT_EQ(bd.size(), 1u);
    EXPECT_EQ(bd[0].in.at(4) | bd[0].in.at(5) << 8, 1);
}

// Session ids: the lowest clear bit from 1 on, given back for 1 to 1023
// only.
TEST_F(SpanAgent, SessionIdsComeFromOneAndOnlyValidOnesAreCleared)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(qk_get_new_span_session_id(), 1);
    EXPECT_EQ(qk_get_new_span_session_id(), 2);
    EXPECT_EQ(qk_clear_span_session_id(1), 0);
    EXPECT_EQ(qk_get_new_span_session_id(), 1);
    EXPECT_EQ(qk_clear_span_session_id(0), -1);
    EXPECT_EQ(qk_clear_span_session_id(1024), -1);
    EXPECT_EQ(qk_clear_span_session_id(1023), 0);
    for (int i = 3; i < 1024; i++)
        ASSERT_EQ(qk_get_new_span_session_id(), i);
    EXPECT_EQ(qk_get_new_span_session_id(), -1) << "all 1024 bits set";
    EXPECT_EQ(qk_clear_span_session_id(1), 0);
    EXPECT_EQ(qk_clear_span_session_id(2), 0);
}

TEST_F(SpanAgent, BadObjectsFailAndStoreNothing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    bytes good = session(0, {}, {rx(lveth(2)), dst(lveth(10))});
    EXPECT_EQ((uint32_t)object(CDM_OID_OP_ADD, 4, 5, good), 0x419E0001u);
    bytes cut(good.begin(), good.end() - 3);
    EXPECT_EQ(update(5, cut), -1) << "undecodable";
    EXPECT_EQ(update(5, session(0, {}, {rx(lveth(2)), {2, 0, 4, 7}})), -1) << "node type 4";
    EXPECT_EQ(qk_get_span_session_cfg(5), nullptr);
    EXPECT_TRUE(span_calls().empty());
    EXPECT_EQ(object(CDM_OID_OP_DEL, 2, 9, {}), -1) << "an id the agent does not hold";
    EXPECT_EQ(holder.cfg_type, 6u);
    ASSERT_EQ(update(6, session(0, {}, {{1, 7, 1, lveth(2)}, dst(lveth(10))})), 0);
    qk_span_ssn_cfg *c = qk_get_span_session_cfg(6);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(qk_int32_list_count(&c->rx_intf_srcs) + qk_int32_list_count(&c->tx_intf_srcs), 0u) << "direction 7";
    EXPECT_FALSE(c->is_pushed_to_dp) << "no source";
}

// A local session: pushed whole, then only by difference; moving its
// source sends the add of the new port before the removal of the old one;
// without a destination it is withdrawn.
TEST_F(SpanAgent, SessionsArePushedWholeThenByDifference)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(update(5, session(0, {10}, {rx(lveth(2)), dst(lveth(10))})), 0);
    EXPECT_EQ(holder.cfg_type, 6u);
    std::vector<dpadbl::call> cs = span_calls();
    ASSERT_EQ(ops(cs), (std::vector<uint16_t>{99, 168, 481, 480}));
    EXPECT_EQ(word(cs[0].in, 0), 5u);
    EXPECT_EQ(word(cs[0].in, 8), 0u);
    EXPECT_EQ(cs[1].in.at(4 + 1), 1 << 2) << "VLAN 10 least significant bit first";
    EXPECT_EQ(cs[2].key, 0u);
    EXPECT_EQ(cs[2].count, 16u);
    EXPECT_EQ(word(cs[2].in, 4), 1u);
    EXPECT_EQ(word(cs[2].in, 8), 1u);
    EXPECT_EQ(word(cs[2].in, 12), 52u);
    EXPECT_EQ(cs[3].count, 12u);
    EXPECT_EQ(word(cs[3].in, 8), 60u);

    ASSERT_EQ(update(5, session(0, {10}, {rx(lveth(2)), dst(lveth(10))})), 0);
    EXPECT_TRUE(span_calls().empty()) << "unchanged";

    ASSERT_EQ(update(5, session(0, {10}, {rx(lveth(3)), dst(lveth(10))})), 0);
    cs = span_calls();
    ASSERT_EQ(ops(cs), (std::vector<uint16_t>{481, 481}));
    EXPECT_EQ(cs[0].key, 0u);
    EXPECT_EQ(word(cs[0].in, 12), 53u);
    EXPECT_EQ(cs[1].key, 1u);
    EXPECT_EQ(word(cs[1].in, 12), 52u);

    ASSERT_EQ(update(5, session(0, {10}, {rx(lveth(3))})), 0);
    cs = span_calls();
    EXPECT_EQ(ops(cs), (std::vector<uint16_t>{480, 481, 100})) << "withdrawn";
    EXPECT_FALSE(qk_get_span_session_cfg(5)->is_pushed_to_dp);
    ASSERT_EQ(object(CDM_OID_OP_DEL, 2, 5, {}), 0);
    EXPECT_TRUE(span_calls().empty()) << "not pushed: nothing to withdraw";
}

// The port hooks: a destination's link down drops it everywhere (671) and
// from the session (159); up adds it again (158).
TEST_F(SpanAgent, PortStateMovesADestinationOutAndBackIn)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(update(5, session(0, {}, {rx(lveth(2)), dst(lveth(10))})), 0);
    span_calls();
    qk_span_agent_port_status_update(lveth(10), 2, 0);
    EXPECT_EQ(ops(span_calls()), (std::vector<uint16_t>{671, 159}));
    qk_span_agent_port_status_update(lveth(10), 1, 0);
    std::vector<dpadbl::call> cs = span_calls();
    ASSERT_EQ(ops(cs), (std::vector<uint16_t>{158}));
    EXPECT_EQ(cs[0].key, 5u);
    EXPECT_EQ(word(cs[0].in, 12), 60u);
    qk_span_agent_port_status_update(lveth(10), 3, 0);
    EXPECT_TRUE(span_calls().empty()) << "state 3";
}

// A difference push leaves a port that is down out of its add list; the
// port joins as a source when its state comes up (160).
TEST_F(SpanAgent, ADifferencePushLeavesADownPortOutUntilItComesUp)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(update(5, session(0, {}, {rx(lveth(2)), dst(lveth(10))})), 0);
    span_calls();
    uint32_t ltl = qk_ifindex_to_lltl(lveth(3));
    ASSERT_NE(ltl, 0u);
    dpadbl::dp().out[{794, ltl}] = {2, 0, 0, 0, 0, 0};
    ASSERT_EQ(update(5, session(0, {}, {rx(lveth(2)), rx(lveth(3)), dst(lveth(10))})), 0);
    EXPECT_TRUE(span_calls().empty()) << "the down port is not added";
    dpadbl::dp().out.erase({794, ltl});
    qk_span_agent_port_status_update(lveth(3), 1, 0);
    std::vector<dpadbl::call> cs = span_calls();
    ASSERT_EQ(ops(cs), (std::vector<uint16_t>{160}));
    EXPECT_EQ(word(cs[0].in, 4), ltl);
    EXPECT_EQ(word(cs[0].in, 8), 1u);
}

// A VLAN receive source of a pushed session deleted: 889 with direction 1,
// the session stays pushed and keeps the VLAN, which its creation adds back
// (888).
TEST_F(SpanAgent, ADeletedVlanSourceLeavesThePushedSessionAndComesBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(update(5, session(0, {}, {rx(lveth(2)), {1, 1, 2, 30}, dst(lveth(10))})), 0);
    span_calls();
    ASSERT_TRUE(qk_get_span_session_cfg(5)->is_pushed_to_dp);
    for (bool create : {false, true}) {
        if (create)
            qk_span_agent_vlan_create(30);
        else
            qk_span_agent_vlan_delete(30);
        std::vector<dpadbl::call> cs = span_calls();
        ASSERT_EQ(ops(cs), (std::vector<uint16_t>{(uint16_t)(create ? 888 : 889)}));
        EXPECT_EQ(cs[0].key, 5u);
        EXPECT_EQ(word(cs[0].in, 4), 30u);
        EXPECT_EQ(word(cs[0].in, 8), 1u);
        EXPECT_TRUE(qk_get_span_session_cfg(5)->is_pushed_to_dp);
        EXPECT_TRUE(qk_int32_list_find(&qk_get_span_session_cfg(5)->rx_vlan_srcs, 30));
    }
}

// Bring-down of the one port of a profile that is a session's receive
// source, taken off the profile first as the distribution agent does: the
// source goes (161), the session is left without an active source and is
// withdrawn (480 for its destination, 100) and marked not pushed, so the profile's
// transmit case sends nothing more; a second bring-down touches nothing.
TEST_F(SpanAgent, BringDownWithdrawsASessionLeftBelowItsMinimum)
{
    constexpr uint32_t PP = 7, LTL = 61;
    ASSERT_EQ(qk_profile_cfg_table, nullptr) << "the distribution agent is not started here";
    qk_mempool_t *pool = qk_int32hash_mempool_create("SPAN_TEST_PP", sizeof(void *));
    ASSERT_NE(pool, nullptr);
    qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 8, nullptr, sizeof(void *), pool);
    ASSERT_NE(qk_profile_cfg_table, nullptr);
    qk_profile_cfg prof{};
    ASSERT_EQ(qk_int32_list_create_data(&prof.port_list, 0, nullptr), 0);
    ASSERT_EQ(qk_int32_list_add(&prof.port_list, LTL), 0);
    qk_profile_cfg *pp = &prof;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_profile_cfg_table, PP, &pp), 0);

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(update(5, session(0, {}, {{1, 3, 3, PP}, dst(lveth(10))})), 0);
    span_calls();
    EXPECT_TRUE(qk_get_span_session_cfg(5)->is_pushed_to_dp);
    qk_int32_list_remove(&prof.port_list, LTL);
    qk_span_agent_port_bringdown(0, LTL, PP);
    std::vector<dpadbl::call> cs = span_calls();
    ASSERT_EQ(ops(cs), (std::vector<uint16_t>{161, 480, 100})) << "withdrawn";
    EXPECT_EQ(cs[0].key, 5u);
    EXPECT_EQ(word(cs[0].in, 4), LTL);
    EXPECT_EQ(word(cs[0].in, 8), 1u);
    EXPECT_FALSE(qk_get_span_session_cfg(5)->is_pushed_to_dp);
    qk_span_agent_port_bringdown(0, LTL, PP);
    EXPECT_TRUE(span_calls().empty()) << "not pushed: not touched";

    qk_int32hash_tbl_destroy(qk_profile_cfg_table);
    qk_profile_cfg_table = nullptr;
    qk_int32_list_destroy(&prof.port_list);
    qk_mempool_destroy(pool);
}

TEST_F(SpanAgent, TheDumpPrintsEverySession)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(update(5, session(0, {10, 20}, {rx(lveth(2)), {1, 3, 2, 30}, dst(lveth(10))})), 0);
    std::string out = run(qssdpa_cmd_dump_span_cfg);
    std::string want = "\nSession id : 5\nSession type : LOCAL\nFilter : 10, 20, \nRX Interface sources: 0x" +
                       [] {
                           char b[16];
                           snprintf(b, sizeof b, "%x", lveth(2));
                           return std::string(b);
                       }() +
                       ", \nTX Interface sources: \nRX vlan sources: 30, \nTX vlan sources: 30, \nRX pp sources: \n"
                       "TX pp sources: \nDestination interfaces: 0x" +
                       [] {
                           char b[16];
                           snprintf(b, sizeof b, "%x", lveth(10));
                           return std::string(b);
                       }() +
                       ", \nDestination Port-profiles: \n=======================\n\n";
    EXPECT_EQ(out, want);
}

}  // namespace

// The policy controller's records (control-plane type 2), filled as the
// policy agent fills them: sessions by source-group name, ids from the
// bitmap, a disabled record or the destination group's delete removing them.
class SpanAgentPc : public SpanAgent {
protected:
    struct policy {
        opflex_span_cfg r{};
        policy(uint32_t type, const char *src, const char *dst, uint8_t admin = 1)
        {
            r.ssn_type = type;
            r.admin_state = admin;
            for (qk_int32_list_t *l : {&r.rx_intfs, &r.tx_intfs, &r.rx_pps, &r.tx_pps, &r.dst_intfs, &r.dst_pps})
                qk_int32_list_create_data(l, 0, nullptr);
            snprintf(r.src_grp_name, sizeof r.src_grp_name, "%s", src);
            snprintf(r.dest_grp_name, sizeof r.dest_grp_name, "%s", dst);
        }
        ~policy()
        {
            for (qk_int32_list_t *l : {&r.rx_intfs, &r.tx_intfs, &r.rx_pps, &r.tx_pps, &r.dst_intfs, &r.dst_pps})
                qk_int32_list_destroy(l);
        }
        policy &erspan(uint32_t ip, uint32_t mtu)
        {
            r.erspan_dest_ip = ip;
            r.erspan_id = 7;
            r.erspan_mtu = mtu;
            r.erspan_ttl = 64;
            r.erspan_ipp = 5;
            r.erspan_dscp = 46;
            r.erspan_hdrver = 3;
            return *this;
        }
    };
    void SetUp() override
    {
        SpanAgent::SetUp();
        qk_dpa_set_cp_type(2);
    }
    static qk_span_ssn_cfg *named(const char *src)
    {
        qk_span_ssn_cfg key{};
        snprintf(key.src_name, sizeof key.src_name, "%s", src);
        return qk_find_dpa_span_session_by_name(&key);
    }
};

// The first group gets id 1 and is pushed; its second record keeps the id
// and sends the difference; a disabled record deletes it and frees the id.
TEST_F(SpanAgentPc, SessionsByGroupNameTakeTheFirstFreeId)
{
    ASSERT_NO_FATAL_FAILURE(start());
    policy a(0, "web", "mon");
    qk_int32_list_add(&a.r.rx_intfs, lveth(2));
    qk_int32_list_add(&a.r.dst_intfs, lveth(10));
    ASSERT_EQ(qk_opflex_new_span_cfg(&a.r), 0);
    ASSERT_NE(named("web"), nullptr);
    EXPECT_EQ(named("web")->ssn_id, 1u);
    EXPECT_EQ(ops(span_calls()), (std::vector<uint16_t>{99, 168, 481, 480}));
    EXPECT_EQ(qk_opflex_span_ssn_type_changed(&a.r), 0);

    policy a2(0, "web", "mon");
    qk_int32_list_add(&a2.r.rx_intfs, lveth(3));
    qk_int32_list_add(&a2.r.dst_intfs, lveth(10));
    ASSERT_EQ(qk_opflex_new_span_cfg(&a2.r), 0);
    EXPECT_EQ(named("web")->ssn_id, 1u);
    std::vector<dpadbl::call> cs = span_calls();
    ASSERT_EQ(ops(cs), (std::vector<uint16_t>{481, 481}));
    EXPECT_EQ(word(cs[0].in, 12), 53u);
    EXPECT_EQ(word(cs[1].in, 12), 52u);

    policy b(2, "db", "far");
    b.erspan(0xc0000209, 1500);
    EXPECT_EQ(qk_opflex_span_ssn_type_changed(&b.r), 0) << "no session of the group yet";
    qk_int32_list_add(&b.r.rx_intfs, lveth(4));
    ASSERT_EQ(qk_opflex_new_span_cfg(&b.r), 0);
    EXPECT_EQ(named("db")->ssn_id, 2u);
    policy b_local(0, "db", "far");
    EXPECT_EQ(qk_opflex_span_ssn_type_changed(&b_local.r), 1);

    policy off(0, "web", "mon", 0);
    span_calls();
    ASSERT_EQ(qk_opflex_new_span_cfg(&off.r), 0);
    EXPECT_EQ(named("web"), nullptr);
    EXPECT_EQ(ops(span_calls()).back(), (uint16_t)100) << "withdrawn";
    ASSERT_EQ(qk_opflex_new_span_cfg(&off.r), 0) << "nothing left to delete";
    EXPECT_TRUE(span_calls().empty());

    policy c(0, "app", "mon");
    ASSERT_EQ(qk_opflex_new_span_cfg(&c.r), 0);
    EXPECT_EQ(named("app")->ssn_id, 1u) << "the freed id again";
    EXPECT_EQ(qk_opflex_new_span_cfg(nullptr), -1);
    EXPECT_EQ(qk_opflex_span_update(nullptr, QK_SPAN_SRC_GROUP), -1);
    EXPECT_EQ(qk_opflex_span_dest_delete(nullptr), -1);
    EXPECT_EQ(qk_opflex_apply_span_config(nullptr), -1);
}

// ERSPAN: MTU 20 is stored as 64 at creation, the precedence stays 0, a
// destination group's update carries its MTU unchecked; a source group's
// update changes the sources only.
TEST_F(SpanAgentPc, ErspanParametersAndGroupUpdates)
{
    ASSERT_NO_FATAL_FAILURE(start());
    policy a(2, "web", "far");
    a.erspan(0xc0000209, 20);
    qk_int32_list_add(&a.r.rx_intfs, lveth(2));
    ASSERT_EQ(qk_opflex_new_span_cfg(&a.r), 0);
    qk_span_ssn_cfg *s = named("web");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->erspan_mtu, 64u);
    EXPECT_EQ((uint32_t)s->erspan_ipp, 0u);
    EXPECT_EQ((uint32_t)s->erspan_hdrver, 3u);
    std::vector<dpadbl::call> cs = span_calls();
    ASSERT_FALSE(cs.empty());
    EXPECT_EQ((uint32_t)cs[0].opcode, 448u);
    EXPECT_EQ(word(cs[0].in, 4), 0xc0000209u);
    EXPECT_EQ(word(cs[0].in, 20), 0u) << "precedence";
    EXPECT_EQ(word(cs[0].in, 28), 64u);

    policy dest(2, "", "far");
    dest.erspan(0xc000020a, 20);
    ASSERT_EQ(qk_opflex_span_update(&dest.r, QK_SPAN_DEST_GROUP), 0);
    s = named("web");
    EXPECT_EQ(s->erspan_mtu, 20u);
    EXPECT_EQ(s->erspan_dest_ip, 0xc000020au);
    EXPECT_TRUE(qk_int32_list_find(&s->rx_intf_srcs, lveth(2))) << "the sources kept";
    cs = span_calls();
    ASSERT_EQ(ops(cs), (std::vector<uint16_t>{448}));
    EXPECT_EQ(word(cs[0].in, 28), 20u);

    policy src(2, "web", "");
    qk_int32_list_add(&src.r.rx_intfs, lveth(3));
    ASSERT_EQ(qk_opflex_span_update(&src.r, QK_SPAN_SRC_GROUP), 0);
    s = named("web");
    EXPECT_EQ(s->erspan_dest_ip, 0xc000020au) << "the destination kept";
    EXPECT_EQ(ops(span_calls()), (std::vector<uint16_t>{481, 481}));
    policy none(2, "other", "");
    ASSERT_EQ(qk_opflex_span_update(&none.r, QK_SPAN_SRC_GROUP), 0);
    EXPECT_TRUE(span_calls().empty()) << "a group no session uses";
}

// Deleting a destination group deletes every session that uses it and
// gives both ids back; others stay.
TEST_F(SpanAgentPc, DeletingADestinationGroupDeletesItsSessions)
{
    ASSERT_NO_FATAL_FAILURE(start());
    policy a(0, "web", "mon"), b(0, "db", "mon"), c(0, "app", "other");
    for (policy *p : {&a, &b, &c}) {
        qk_int32_list_add(&p->r.rx_intfs, lveth(2));
        qk_int32_list_add(&p->r.dst_intfs, lveth(10));
        ASSERT_EQ(qk_opflex_new_span_cfg(&p->r), 0);
    }
    EXPECT_EQ(named("app")->ssn_id, 3u);
    span_calls();
    policy gone(0, "", "mon");
    ASSERT_EQ(qk_opflex_span_dest_delete(&gone.r), 0);
    EXPECT_EQ(named("web"), nullptr);
    EXPECT_EQ(named("db"), nullptr);
    ASSERT_NE(named("app"), nullptr);
    std::vector<uint16_t> o = ops(span_calls());
    EXPECT_EQ(std::count(o.begin(), o.end(), (uint16_t)100), 2);
    policy d(0, "new", "x"), e(0, "new2", "x");
    ASSERT_EQ(qk_opflex_new_span_cfg(&d.r), 0);
    ASSERT_EQ(qk_opflex_new_span_cfg(&e.r), 0);
    EXPECT_EQ(named("new")->ssn_id, 1u);
    EXPECT_EQ(named("new2")->ssn_id, 2u);
}
