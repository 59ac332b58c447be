// The ACL agent on the recording call channel: access-list policies (SAP
// 351 objects, compressed TLV32 bodies built byte by byte from the
// message's layout and zlib) installed and replaced through one session
// each, refused when malformed, deleted; the two session slots and the id
// map's bounds; the per-port items of profiles and interfaces; the
// statistics sent to the supervisor and cleared.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/acl/aclqos_cfg.h"
#include "agents/acl/qk_acl_agent.h"
#include "codec/cdm_msgs.h"
#include "codec/qk_agent_heap.h"
#include "fw_env.h"
#include "qk_agent.h"
#include "qk_cpminfo_api.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace fwt;

namespace {

bytes be32b(uint32_t v)
{
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
uint32_t word(const bytes &b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}
void append(bytes &o, const bytes &b)
{
    o.insert(o.end(), b.begin(), b.end());
}
struct rec {
    uint32_t type;
    bytes value;
};
bytes tlv32(const std::vector<rec> &items)
{
    bytes out = be32b((uint32_t)items.size());
    for (const rec &r : items) {
        append(out, be32b(r.type));
        append(out, be32b((uint32_t)r.value.size()));
        append(out, r.value);
    }
    return out;
}
bytes tlv16(const std::vector<rec> &items)
{
    bytes out = be32b((uint32_t)items.size());
    for (const rec &r : items) {
        out.push_back((uint8_t)(r.type >> 8));
        out.push_back((uint8_t)r.type);
        out.push_back((uint8_t)(r.value.size() >> 8));
        out.push_back((uint8_t)r.value.size());
        append(out, r.value);
    }
    return out;
}
bytes name65(const std::string &n)
{
    bytes b(65, 0);
    memcpy(b.data(), n.data(), n.size() < 65 ? n.size() : 65);
    return b;
}
// A fixed array travels as one record per element.
std::vector<rec> array_of(uint32_t type, const bytes &elems, size_t size)
{
    std::vector<rec> out;
    for (size_t i = 0; i + size <= elems.size(); i += size)
        out.push_back({type, bytes(elems.begin() + (long)i, elems.begin() + (long)(i + size))});
    return out;
}

// An access-list policy as the supervisor sends it: the 18-byte header
// (type, statistics flag, rules, root node id, a byte, global id; words
// big-endian), nodes of the given sizes, the TLV32 policy, compressed behind
// its big-endian inflated length.
struct policy {
    std::string name = "web";
    uint32_t gid = 7, root = 5007, rules = 3;
    std::vector<uint32_t> nodes = {12, 20};
    uint8_t flags = 0;
    int count = -1;          // the node count sent (-1: the nodes' number)
    int extra_size = 0;      // added to the last node's size
    bool with_data = true;   // TLV 11 present
};
bytes info(const policy &p)
{
    bytes h = be32b(0);
    h.push_back(1);
    append(h, be32b(p.rules));
    append(h, be32b(p.root));
    h.push_back(0);
    append(h, be32b(p.gid));
    return h;
}
bytes node_bytes(uint32_t i, uint32_t size)
{
    bytes n(size, (uint8_t)(0x40 + i));
    n[0] = 101;
    return n;
}
bytes policy_tlv(const policy &p)
{
    bytes data = info(p);
    bytes sizes(512, 0);
    for (size_t i = 0; i < p.nodes.size(); i++) {
        append(data, node_bytes((uint32_t)i, p.nodes[i]));
        uint32_t s = p.nodes[i] + (i + 1 == p.nodes.size() ? (uint32_t)p.extra_size : 0);
        sizes[2 * i] = (uint8_t)(s >> 8);
        sizes[2 * i + 1] = (uint8_t)s;
    }
    uint16_t count = (uint16_t)(p.count < 0 ? p.nodes.size() : (size_t)p.count);
    bytes cnt = {(uint8_t)count, (uint8_t)(count >> 8)};  // host order
    uint32_t dsize = (uint32_t)data.size();
    bytes ds = {(uint8_t)dsize, (uint8_t)(dsize >> 8), (uint8_t)(dsize >> 16), (uint8_t)(dsize >> 24)};
    std::vector<rec> r = {{5, {0}}};
    for (const rec &x : array_of(6, name65(p.name), 1))
        r.push_back(x);
    r.push_back({12, {p.flags}});
    r.push_back({7, {0, 0}});
    r.push_back({8, cnt});
    for (const rec &x : array_of(9, sizes, 2))
        r.push_back(x);
    r.push_back({10, ds});
    if (p.with_data)
        r.push_back({11, data});
    return tlv32(r);
}
bytes compress(const bytes &plain)
{
    uLongf n = compressBound(plain.size());
    bytes z(n);
    EXPECT_EQ(compress2(z.data(), &n, plain.data(), plain.size(), 6), Z_OK);
    z.resize(n);
    bytes out = be32b((uint32_t)plain.size());
    append(out, z);
    return out;
}
bytes blob(const policy &p) { return compress(policy_tlv(p)); }

std::vector<uint16_t> ops(const std::vector<dpadbl::call> &cs)
{
    std::vector<uint16_t> o;
    for (const dpadbl::call &c : cs)
        o.push_back(c.opcode);
    return o;
}

std::vector<std::string> trace_lines;
uint32_t keep_trace(uint32_t, qk_log_entry_t *e)
{
    trace_lines.emplace_back(e->text);
    return 0;
}
size_t traced(const std::string &needle)
{
    size_t n = 0;
    for (const std::string &l : trace_lines)
        n += l.find(needle) != std::string::npos;
    return n;
}

class AclAgent : public FwTest {
protected:
    bool own_pool = false, started = false;
    qk_cfg_holder holder{};

    void SetUp() override
    {
        FwTest::SetUp();
        if (!qk_int32_pool) {
            ASSERT_EQ(qk_int32_list_init(), 0);
            own_pool = true;
        }
        ASSERT_EQ(qk_pdl_agent_init(), 0);
        qk_set_pri_cpm_mac(SUP_MAC);
        // Sessions open as data-path session 3.
        dpadbl::dp().out_any[85] = {3, 0, 0, 0, 1};
        ASSERT_EQ(qk_acl_agent_init(), 0);
        started = true;
        dpadbl::dp().calls.clear();
    }
    void TearDown() override
    {
        if (started)
            qk_acl_agent_exit();
        // The exit leaves the two message handlers installed.
        qk_uninstall_agent_handler(QK_OPC_ACLMGR_STATS_REQ);
        qk_uninstall_agent_handler(QK_OPC_ACLMGR_STATS_CLR_REQ);
        qk_pdl_agent_exit();
        if (own_pool)
            qk_int32_list_exit();
        FwTest::TearDown();
    }
    int object(uint8_t cmd, uint8_t type, const bytes &body, uint8_t user_type = 0, const char *str = nullptr)
    {
        cdm_od_op_t op{};
        op.cmd = cmd;
        op.oid.type = type;
        op.oid.user_type = user_type;
        op.oid.sap = 351;
        if (str) {
            op.oid.flags = 1;
            op.oid.id_len = (uint8_t)(strlen(str) + 1);
            op.oid.id.str = reinterpret_cast<const uint8_t *>(str);
        } else {
            op.oid.id.num = 9;
        }
        holder = {};
        return qk_parse_acl_config(body.empty() ? nullptr : body.data(), (uint32_t)body.size(), &op, &holder);
    }
    int send(const bytes &b) { return object(CDM_OID_OP_ADD, CDM_OID_TYPE_POLICY, b); }
    // The ACL operations called since the last look.
    std::vector<dpadbl::call> taken()
    {
        static const std::vector<uint16_t> acl_ops = {85,  86,  87,  88,  89,  90,  91,  93, 109,
                                                      110, 111, 212, 225, 226, 367, 369, 370, 810};
        std::vector<dpadbl::call> c;
        for (const dpadbl::call &x : dpadbl::dp().calls)
            if (std::find(acl_ops.begin(), acl_ops.end(), x.opcode) != acl_ops.end())
                c.push_back(x);
        dpadbl::dp().calls.clear();
        return c;
    }
    int delete_policy(const char *name)
    {
        cdm_oid_t oid{};
        oid.type = CDM_OID_TYPE_POLICY;
        oid.flags = 1;
        oid.id_len = (uint8_t)(strlen(name) + 1);
        oid.id.str = reinterpret_cast<const uint8_t *>(name);
        return qk_acl_cfg_delete(&oid);
    }
};

}  // namespace

// A first install: open on table 1, the policy record (name, local id 1,
// the header with its words in host order), one node record each with the
// node as sent, verify, commit; the name is then installed. A re-sent
// policy replaces it under the same local id, with replace records.
TEST_F(AclAgent, APolicyIsInstalledThroughOneSessionAndReplacedUnderItsLocalId)
{
    policy p;
    const uint32_t qos_flags = qk_debug_print_qkqosagent;
    qk_debug_print_qkqosagent = qos_flags | QKDEBUG_DEBUG;
    qk_log_set_forward(keep_trace);
    trace_lines.clear();
    ASSERT_EQ(send(blob(p)), 0);
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{85, 86, 91, 91, 109, 110}));
    EXPECT_EQ(c[0].in.at(4), 1) << "table 1";
    const bytes &pl = c[1].in;
    ASSERT_EQ(pl.size(), 69u + 18u);
    EXPECT_EQ(c[1].key, 3u) << "the session the data path opened";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pl.data())), "web");
    EXPECT_EQ(word(pl, 65), 1u) << "the first local id";
    EXPECT_EQ(pl.at(73), 1) << "statistics flag";
    EXPECT_EQ(word(pl, 74), 3u);
    EXPECT_EQ(word(pl, 78), 5007u);
    EXPECT_EQ(word(pl, 83), 7u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(word(c[2 + i].in, 0), 1u);
        EXPECT_EQ(word(c[2 + i].in, 4), 0u);
        EXPECT_EQ(bytes(c[2 + i].in.begin() + 8, c[2 + i].in.end()), node_bytes(i, p.nodes[i])) << "node " << i;
    }
    EXPECT_EQ(is_qkaclagent_acl_installed(reinterpret_cast<const char *>(name65("web").data())), 0);
    bytes other = name65("web");
    other[10] = 'x';  // past the terminator: another name
    for (const bytes &n : {name65("we"), name65("webs"), other})
        EXPECT_EQ(is_qkaclagent_acl_installed(reinterpret_cast<const char *>(n.data())), 1);
    EXPECT_EQ(qk_map_get_lacl_id(1, 7), 1u);

    EXPECT_EQ(traced("qk_qosagent_check_aclname Checking for ACL web"), 1u) << "the QoS agent told";

    p.nodes = {30};
    trace_lines.clear();
    ASSERT_EQ(send(blob(p)), 0);
    EXPECT_EQ(traced("qk_qosagent_check_aclname"), 0u) << "not after a replacement";
    qk_log_set_forward(nullptr);
    qk_debug_print_qkqosagent = qos_flags;
    c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{85, 88, 93, 109, 110}));
    EXPECT_EQ(word(c[1].in, 65), 1u) << "local id kept";
    EXPECT_EQ(qk_int32_list_count(&root_node_id_list), 1u);

    // With the switch-over bit nothing is downloaded and the session stays
    // open until the next policy's open aborts it.
    p.flags = 1;
    ASSERT_EQ(send(blob(p)), 0);
    EXPECT_EQ(ops(taken()), (std::vector<uint16_t>{85}));
    p.flags = 0;
    ASSERT_EQ(send(blob(p)), 0);
    EXPECT_EQ(ops(taken()), (std::vector<uint16_t>{111, 85, 88, 93, 109, 110}));
    EXPECT_EQ(qk_map_get_lacl_id(1, 7), 1u) << "an abort keeps a replaced ACL's id";
}

// Malformed policies are refused before a session opens: nothing reaches
// the data path.
TEST_F(AclAgent, MalformedPoliciesAreRefusedBeforeASessionOpens)
{
    policy many;
    many.count = 257;
    policy past;
    past.extra_size = 1;
    policy nodata;
    nodata.with_data = false;
    bytes good = blob(policy{});
    bytes corrupt = good;
    corrupt[10] ^= 0xff;
    bytes smaller = good;  // announces less than the stream inflates to
    smaller[3] -= 1;
    struct {
        const char *what;
        bytes body;
    } cases[] = {
        {"corrupt stream", corrupt},
        {"short blob", bytes(good.begin(), good.begin() + 4)},
        {"length 0", {0, 0, 0, 0, 0x78, 0x9c}},
        {"stream longer than announced", smaller},
        {"no TLV 11", blob(nodata)},
        {"257 nodes", blob(many)},
        {"sizes past the data", blob(past)},
        {"cut stream", bytes(good.begin(), good.end() - 6)},
    };
    for (auto &k : cases) {
        EXPECT_EQ(send(k.body), 1) << k.what;
        EXPECT_TRUE(taken().empty()) << k.what;
    }
    EXPECT_EQ(qk_int32_list_count(&root_node_id_list), 0u);
}

// A failed verify leaves no installed name; the next open aborts the
// session and frees the local id of its add.
TEST_F(AclAgent, AFailedSessionInstallsNothingAndTheNextOpenAbortsIt)
{
    dpadbl::dp().fail[109] = 1;
    EXPECT_EQ(send(blob(policy{})), 1);
    EXPECT_EQ(is_qkaclagent_acl_installed(reinterpret_cast<const char *>(name65("web").data())), 1);
    EXPECT_EQ(qk_int32_list_count(&root_node_id_list), 0u);
    dpadbl::dp().fail.erase(109);
    taken();
    policy other;
    other.name = "db";
    other.gid = 8;
    ASSERT_EQ(send(blob(other)), 0);
    EXPECT_EQ(ops(taken()), (std::vector<uint16_t>{111, 85, 86, 91, 91, 109, 110}));
    EXPECT_EQ(qk_map_get_lacl_id(1, 7), 0u) << "the aborted add's id released";
    EXPECT_EQ(qk_map_get_lacl_id(1, 8), 2u);
}

// The delete sends operation 87 with the name and releases the id by the
// ACL's global id, though its root node id differs.
TEST_F(AclAgent, ADeleteReleasesTheIdOfItsGlobalId)
{
    policy a;  // gid 7, root 5007
    policy b;
    b.name = "db";
    b.gid = 5007;  // another ACL whose global id is a's root node id
    b.root = 9;
    ASSERT_EQ(send(blob(a)), 0);
    ASSERT_EQ(send(blob(b)), 0);
    taken();
    ASSERT_EQ(delete_policy("web"), 0);
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{87}));
    EXPECT_EQ(c[0].in.size(), 69u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(c[0].in.data())), "web");
    EXPECT_EQ(qk_map_get_lacl_id(1, 7), 0u);
    EXPECT_EQ(qk_map_get_lacl_id(1, 5007), 2u) << "the other ACL keeps its id";
    EXPECT_EQ(qk_int32_list_count(&root_node_id_list), 1u);
    // Objects that are no ACL with a string id are left alone.
    cdm_oid_t num{};
    num.type = CDM_OID_TYPE_POLICY;
    EXPECT_EQ(qk_acl_cfg_delete(&num), 0);
    EXPECT_TRUE(taken().empty());
}

// Two slots: a third supervisor finds both taken. Local ids wrap from 1023
// to 1, skipping those in use, and the 1024th cannot be had.
TEST_F(AclAgent, SlotsAndLocalIdsHaveTheirBounds)
{
    for (int32_t owner : {11, 12})
        ASSERT_EQ(qk_aclagent_open(owner, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(qk_aclagent_open(13, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(qk_aclagent_failure_stats.open, 1u);
    // The same owner again aborts its open session first.
    taken();
    ASSERT_EQ(qk_aclagent_open(11, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ops(taken()), (std::vector<uint16_t>{111, 85}));

    uint32_t lid = 0;
    ASSERT_EQ(qk_map_alloc_lacl_id(2, 1001, &lid), 0);
    EXPECT_EQ(lid, 1u) << "ids start at 1";
    ASSERT_EQ(qk_map_alloc_lacl_id(2, 1002, &lid), 0);
    ASSERT_EQ(qk_map_free_lacl_id(2, 1001), 0);
    ASSERT_EQ(qk_map_alloc_lacl_id(2, 1003, &lid), 0);
    EXPECT_EQ(lid, 3u) << "the cursor goes on past a freed id";
    // Ids 4 to 1023, then the cursor wraps to the free id 1.
    for (uint32_t g = 4; g <= 1023; g++) {
        ASSERT_EQ(qk_map_alloc_lacl_id(2, 1000 + g, &lid), 0);
        ASSERT_EQ(lid, g);
    }
    ASSERT_EQ(qk_map_alloc_lacl_id(2, 2024, &lid), 0);
    EXPECT_EQ(lid, 1u) << "wrapped from 1023 to 1";
    EXPECT_EQ(qk_map_alloc_lacl_id(2, 5000, &lid), -22) << "every id in use";
    ASSERT_EQ(qk_map_free_lacl_id(2, 1000 + 5), 0);
    ASSERT_EQ(qk_map_alloc_lacl_id(2, 6000, &lid), 0);
    EXPECT_EQ(lid, 5u) << "wrapped past 1023 to the free id";
    EXPECT_EQ(qk_map_alloc_lacl_id(4, 1, &lid), 2);
    EXPECT_EQ(qk_map_free_lacl_id(2, 424242), -22);
}

// The session calls of one owner by its session's state: an idle slot
// (its open refused) commits and aborts nothing; an add of a mapped ACL
// fails the session, which then ignores nodes, fails verify and gives the
// ids back at its abort; a replace of an unknown ACL adds it; instances
// bind by local id, an unknown one unbinds as done; a second verify is a
// duplicate; the commit frees the ids whose last instance went.
TEST_F(AclAgent, SessionCallsFollowTheSessionsState)
{
    const int32_t o = 31;
    bytes hdr(18, 0), node = {1, 2, 3};
    using op_fn = int (*)(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, uint8_t **,
                          uint32_t *);
    auto run = [&](op_fn fn, uint64_t plcy = 0, bytes d = {}) {
        return fn(o, nullptr, 0, plcy, 0, d.empty() ? nullptr : d.data(), (uint32_t)d.size(), nullptr, nullptr);
    };
    auto pinst_rec = [](uint32_t gid) {
        bytes r = be32b(0x1234);
        r.insert(r.end(), {0, 0, 1, 0});
        append(r, be32b(gid));
        r.push_back(0);
        return r;
    };

    dpadbl::dp().fail[85] = 5;
    EXPECT_EQ(run(qk_aclagent_open), 5);
    dpadbl::dp().fail.erase(85);
    taken();
    EXPECT_EQ(run(qk_aclagent_commit), 0);
    EXPECT_EQ(run(qk_aclagent_abort), 0);
    EXPECT_TRUE(taken().empty()) << "an idle session asks the data path nothing";

    ASSERT_EQ(run(qk_aclagent_open), 0);
    ASSERT_EQ(run(qk_aclagent_add_plcy, 70, hdr), 0);
    EXPECT_NE(qk_map_get_lacl_id(1, 70), 0u);
    EXPECT_EQ(run(qk_aclagent_add_plcy, 70, hdr), 1) << "already mapped";
    EXPECT_EQ(run(qk_aclagent_add_plcy_node, 70, node), 0) << "ignored in a failed session";
    EXPECT_EQ(run(qk_aclagent_verify), -22);
    EXPECT_EQ(run(qk_aclagent_abort), 0);
    EXPECT_EQ(ops(taken()), (std::vector<uint16_t>{85, 86, 111}));
    EXPECT_EQ(qk_map_get_lacl_id(1, 70), 0u) << "the abort gave the added id back";

    ASSERT_EQ(run(qk_aclagent_open), 0);
    ASSERT_EQ(run(qk_aclagent_replace_plcy, 80, hdr), 0);
    const uint32_t lid = qk_map_get_lacl_id(1, 80);
    ASSERT_NE(lid, 0u) << "a replace of an unknown ACL adds it";
    ASSERT_EQ(run(qk_aclagent_add_pinst, 80, pinst_rec(80)), 0);
    EXPECT_EQ(run(qk_aclagent_del_pinst, 99, pinst_rec(99)), 0);
    ASSERT_EQ(run(qk_aclagent_verify), 0);
    EXPECT_EQ(run(qk_aclagent_verify), 0) << "a duplicate";
    ASSERT_EQ(run(qk_aclagent_commit), 0);
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{85, 86, 89, 109, 110}));
    EXPECT_EQ(word(c[2].in, 8), lid) << "bound by its local id";

    // Unbinding an instance that was not the last keeps the id; the last
    // one's id goes at the commit.
    for (uint8_t last : {0, 1}) {
        bytes back(13, 0);
        back[12] = last;
        dpadbl::dp().out_any[90] = back;
        ASSERT_EQ(run(qk_aclagent_open), 0);
        ASSERT_EQ(run(qk_aclagent_del_pinst, 80, pinst_rec(80)), 0);
        ASSERT_EQ(run(qk_aclagent_verify), 0);
        ASSERT_EQ(run(qk_aclagent_commit), 0);
        EXPECT_EQ(qk_map_get_lacl_id(1, 80), last ? 0u : lid) << (int)last;
    }
    dpadbl::dp().out_any.erase(90);
}

// The global object's error-disable command sets the switch-wide value
// (operation 960), kept as it was when the data path refuses it; a delete
// reports the ACL object type; on the gateway card nothing is touched.
TEST_F(AclAgent, TheSwitchWideErrorDisableDeletesAndTheGatewayCard)
{
    taken();
    bytes set = tlv16({{1, {0}}, {2, {1}}}), unset = tlv16({{1, {0}}, {2, {0}}});
    ASSERT_EQ(object(CDM_OID_OP_ADD, CDM_OID_TYPE_GLOBAL, set, 1), 0);
    EXPECT_EQ(no_err_disable, 1u);
    std::vector<dpadbl::call> c = dpadbl::calls_of(960);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(word(c[0].in, 0), 1u);
    dpadbl::dp().fail[960] = 2;
    EXPECT_EQ(object(CDM_OID_OP_ADD, CDM_OID_TYPE_GLOBAL, unset, 1), -1);
    EXPECT_EQ(no_err_disable, 1u) << "the refused value is not kept";
    dpadbl::dp().fail.erase(960);

    EXPECT_EQ(object(CDM_OID_OP_DEL, CDM_OID_TYPE_POLICY, {}), 0);
    EXPECT_EQ(holder.cfg_type, 5u);

    acl_card_type = QK_ACL_CARD_VXLAN_GW;
    dpadbl::dp().calls.clear();
    EXPECT_EQ(send(blob(policy{})), 0);
    EXPECT_EQ(object(CDM_OID_OP_ADD, CDM_OID_TYPE_GLOBAL, unset, 1), 0);
    EXPECT_EQ(delete_policy("web"), 0);
    qk_profile_cfg np{};
    np.present[23] = 1;
    holder = {0, 0, &np};
    EXPECT_EQ(qk_is_ipacl_in_changed(CDM_OID_TYPE_PROFILE, nullptr, &holder), 0);
    EXPECT_EQ(np.config_change[23], 0) << "no operation set";
    EXPECT_TRUE(dpadbl::dp().calls.empty()) << "the data path is not asked";
    EXPECT_EQ(no_err_disable, 1u);
    acl_card_type = 0;
}

// Cleaning the whole data path: every policy-instance table, the ACLs, then
// the lookup table reset (255) and moved to 1; a failed switch stops there
// and its status is the answer.
TEST_F(AclAgent, CleaningTheDataPathEndsWithTheTableSwitchesStatus)
{
    taken();
    EXPECT_EQ(qk_aclagent_cleanup_datapath(), 0);
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{367, 367, 367, 367, 212, 370, 370}));
    EXPECT_EQ(c[5].key, 255u);
    EXPECT_EQ(c[6].key, 1u);
    // The move to 1 refused; then the reset already.
    dpadbl::dp().answer = [](const dpadbl::call &x, void *, uint32_t, void *, uint32_t, uint32_t *status) {
        if (x.opcode != 370 || x.key != 1)
            return false;
        *status = 7;
        return true;
    };
    EXPECT_EQ(qk_aclagent_cleanup_datapath(), 7);
    EXPECT_EQ(ops(taken()).size(), 7u);
    dpadbl::dp().answer = nullptr;
    dpadbl::dp().fail[370] = 9;
    EXPECT_EQ(qk_aclagent_cleanup_datapath(), 9);
    EXPECT_EQ(ops(taken()), (std::vector<uint16_t>{367, 367, 367, 367, 212, 370}));
    dpadbl::dp().fail.erase(370);
}

namespace {

bytes port_cmd(uint8_t key, uint8_t is_set, const std::string &name)
{
    std::vector<rec> r = {{1, {key}}, {2, {is_set}}};
    for (const rec &x : array_of(3, name65(name), 1))
        r.push_back(x);
    return tlv16(r);
}

}  // namespace

// The ACL component of profiles and interfaces: the command key selects the
// item, an interface's removed command clears its name but keeps the item,
// the error-disable value is the set flag's opposite; bad keys mark nothing
// and a missing or long key refuses the object.
TEST_F(AclAgent, PortItemsAreParsedIntoTheirFields)
{
    qk_profile_cfg prof{};
    qk_interface_cfg intf{};
    struct {
        uint8_t key;
        uint32_t item;
        size_t off;
    } rows[] = {{1, 23, offsetof(qk_prof_intf_cfg, ipacl_in)},   {2, 24, offsetof(qk_prof_intf_cfg, ipacl_out)},
                {3, 27, offsetof(qk_prof_intf_cfg, macacl_in)},  {4, 28, offsetof(qk_prof_intf_cfg, macacl_out)},
                {5, 25, offsetof(qk_prof_intf_cfg, ipv6acl_in)}, {6, 26, offsetof(qk_prof_intf_cfg, ipv6acl_out)}};
    cdm_oid_t po{}, io{};
    po.type = CDM_OID_TYPE_PROFILE;
    io.type = CDM_OID_TYPE_INTF;
    for (auto &r : rows) {
        bytes c = port_cmd(r.key, 1, "acl" + std::to_string(r.key));
        holder = {0, 0, &prof};
        ASSERT_EQ(qk_parse_prof_intf_acl_cfg(c.data(), (uint32_t)c.size(), &po, &holder), 0);
        EXPECT_EQ(holder.cfg_type, r.item);
        EXPECT_STREQ(reinterpret_cast<char *>(&prof.cfg) + r.off, ("acl" + std::to_string(r.key)).c_str());
    }
    memset(intf.cfg.ipacl_in, 'x', 65);
    bytes removed = port_cmd(1, 0, "ignored");
    holder = {0, 0, &intf};
    ASSERT_EQ(qk_parse_prof_intf_acl_cfg(removed.data(), (uint32_t)removed.size(), &io, &holder), 0);
    EXPECT_EQ(holder.cfg_type, 23u);
    EXPECT_EQ(bytes(intf.cfg.ipacl_in, intf.cfg.ipacl_in + 65), bytes(65, 0));
    bytes errdis = port_cmd(7, 0, "");
    ASSERT_EQ(qk_parse_prof_intf_acl_cfg(errdis.data(), (uint32_t)errdis.size(), &io, &holder), 0);
    EXPECT_EQ(holder.cfg_type, 66u);
    EXPECT_EQ(intf.cfg.acl_errdisable, 1);
    for (uint8_t key : {0, 8}) {
        bytes c = port_cmd(key, 1, "x");
        holder = {0, 0, &prof};
        EXPECT_EQ(qk_parse_prof_intf_acl_cfg(c.data(), (uint32_t)c.size(), &po, &holder), 0);
        EXPECT_EQ(holder.cfg_type, 0u) << "key " << (int)key;
    }
    bytes long_key = tlv16({{1, {1, 0}}});
    bytes no_key = tlv16({{2, {1}}});
    bytes cut = port_cmd(1, 1, "x");
    cut.resize(cut.size() - 10);
    for (const bytes *b : {&long_key, &no_key, &cut}) {
        holder = {0, 0, &prof};
        EXPECT_EQ(qk_parse_prof_intf_acl_cfg(b->data(), (uint32_t)b->size(), &po, &holder), 1);
    }
}

// Change checks by presence and the whole 65-byte field; the detach sends
// the interface's name, else the profile's, else nothing.
TEST_F(AclAgent, ChangeChecksAndDetachFollowTheFields)
{
    qk_profile_cfg old_p{}, new_p{};
    holder = {0, 0, &new_p};
    ASSERT_EQ(qk_is_ipacl_in_changed(CDM_OID_TYPE_PROFILE, nullptr, &holder), 0);
    EXPECT_EQ(new_p.config_change[23], 1) << "first configuration";
    new_p = {};
    strcpy(old_p.cfg.ipacl_in, "a");
    strcpy(new_p.cfg.ipacl_in, "a");
    old_p.present[23] = new_p.present[23] = 1;
    ASSERT_EQ(qk_is_ipacl_in_changed(CDM_OID_TYPE_PROFILE, &old_p, &holder), 0);
    EXPECT_EQ(new_p.config_change[23], 0) << "equal";
    new_p.cfg.ipacl_in[10] = 'z';  // past the terminator
    ASSERT_EQ(qk_is_ipacl_in_changed(CDM_OID_TYPE_PROFILE, &old_p, &holder), 0);
    EXPECT_EQ(new_p.config_change[23], 1) << "a byte after the terminator counts";
    new_p.present[23] = 0;
    new_p.config_change[23] = 0;
    ASSERT_EQ(qk_is_ipacl_in_changed(CDM_OID_TYPE_PROFILE, &old_p, &holder), 0);
    EXPECT_EQ(new_p.config_change[23], 2) << "gone from the new record";
    ASSERT_EQ(qk_ipacl_copy_cfg_in_change(CDM_OID_TYPE_PROFILE, &old_p, &new_p), 0);
    EXPECT_EQ(old_p.cfg.ipacl_in[0], 0);

    qk_profile_cfg prof{};
    qk_interface_cfg intf{};
    strcpy(prof.cfg.macacl_out, "pmac");
    taken();
    ASSERT_EQ(qk_macacl_out_detach_hdlr(&prof, &intf, nullptr, 51), 0);
    strcpy(intf.cfg.macacl_out, "imac");
    ASSERT_EQ(qk_macacl_out_detach_hdlr(&prof, &intf, nullptr, 51), 0);
    EXPECT_EQ(qk_ipacl_in_detach_hdlr(&prof, &intf, nullptr, 51), 1) << "no name";
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{810, 810}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(c[0].in.data())), "pmac");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(c[1].in.data())), "imac");
    EXPECT_EQ(c[1].in.at(65), 2) << "egress";
    EXPECT_EQ(word(c[1].in, 66), 51u);
    EXPECT_EQ(c[1].in.at(70), 2) << "MAC";
}

// Each item traces its own lines at the debug level: the IPv4 and IPv6
// ingress lists the added operation and "in", their egress twins "out", the
// MAC lists neither; only the MAC egress detach names the protocol.
TEST_F(AclAgent, EachItemTracesItsOwnLines)
{
    using check_fn = int (*)(uint32_t, void *, qk_cfg_holder *);
    using detach_fn = int (*)(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t);
    struct row {
        check_fn check;
        detach_fn detach;
        const char *same;  // the equal names' line (null: none)
        bool oper_add;     // the first configuration's line
        bool protocol;     // the detach line names the protocol
    } rows[] = {
        {qk_is_ipacl_in_changed, qk_ipacl_in_detach_hdlr, ": no change in ip access in\n", true, false},
        {qk_is_ipacl_out_changed, qk_ipacl_out_detach_hdlr, ": no change in ip access out\n", false, false},
        {qk_is_ipv6acl_in_changed, qk_ipv6acl_in_detach_hdlr, ": no change in ip access in\n", true, false},
        {qk_is_ipv6acl_out_changed, qk_ipv6acl_out_detach_hdlr, ": no change in ip access out\n", false, false},
        {qk_is_macacl_in_changed, qk_macacl_in_detach_hdlr, nullptr, false, false},
        {qk_is_macacl_out_changed, qk_macacl_out_detach_hdlr, nullptr, false, true},
    };
    const uint32_t flags = qk_debug_print_qkaclagent;
    qk_debug_print_qkaclagent = flags | QKDEBUG_DEBUG;
    qk_log_set_forward(keep_trace);
    for (const row &r : rows) {
        qk_profile_cfg old_p{}, new_p{};
        memset(&old_p.cfg, 'a', sizeof old_p.cfg);
        memset(&new_p.cfg, 'a', sizeof new_p.cfg);
        memset(old_p.present, 1, sizeof old_p.present);
        memset(new_p.present, 1, sizeof new_p.present);
        holder = {0, 0, &new_p};
        trace_lines.clear();
        ASSERT_EQ(r.check(CDM_OID_TYPE_PROFILE, nullptr, &holder), 0);
        ASSERT_EQ(r.check(CDM_OID_TYPE_PROFILE, &old_p, &holder), 0);
        EXPECT_EQ(traced(" add pp config as oper_add\n"), r.oper_add ? 1u : 0u) << r.same;
        EXPECT_EQ(traced("no change"), r.same ? 1u : 0u);
        if (r.same) {
            EXPECT_EQ(traced(r.same), 1u) << r.same;
        }
        qk_profile_cfg port{};
        for (char *n : {port.cfg.ipacl_in, port.cfg.ipacl_out, port.cfg.ipv6acl_in, port.cfg.ipv6acl_out,
                        port.cfg.macacl_in, port.cfg.macacl_out})
            n[0] = 'n';
        trace_lines.clear();
        taken();
        ASSERT_EQ(r.detach(&port, nullptr, nullptr, 9), 0);
        EXPECT_EQ(traced(",dir "), 1u);
        EXPECT_EQ(traced(", protocol "), r.protocol ? 1u : 0u);
    }
    qk_log_set_forward(nullptr);
    qk_debug_print_qkaclagent = flags;
}

// The collection asks for every installed root node, ascending, fetches the
// announced size and sends the response in network order as notification
// 15563 to SAP 351; the clear of group 4 names node 4 alone with group 3,
// groups 3, 0 and -1 every node.
TEST_F(AclAgent, StatisticsGoToTheAclManagerAndClearByGroup)
{
    cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
    EXPECT_EQ(qkaclagent_stats_timer_hdl(nullptr), 0);
    EXPECT_TRUE(taken().empty()) << "no ACL, nothing asked";
    policy a, b;
    b.name = "db";
    b.gid = 8;
    b.root = 5;
    ASSERT_EQ(send(blob(a)), 0);
    ASSERT_EQ(send(blob(b)), 0);
    // One entry {root 5, one block {ACL 2, one counter {node 1, 0, 42}}}.
    bytes resp;
    for (uint32_t w : {1u, 44u, 5u, 1u, 36u, 2u, 1u, 24u, 1u, 0u, 42u})
        append(resp, le32(w));
    dpadbl::dp().answer = [&](const dpadbl::call &c, void *buf1, uint32_t, void *, uint32_t, uint32_t *status) {
        if (c.opcode == 225) {
            uint32_t size = (uint32_t)resp.size();
            memcpy(buf1, &size, 4);
        } else if (c.opcode == 226) {
            memcpy(buf1, resp.data(), resp.size());
        } else {
            return false;
        }
        *status = 0;
        return true;
    };
    taken();
    sends().clear();
    ASSERT_GE(qk_aclmgr_stats_req_handler(nullptr, 15564, nullptr, 0), 0);
    std::vector<dpadbl::call> c = taken();
    ASSERT_EQ(ops(c), (std::vector<uint16_t>{225, 226}));
    EXPECT_EQ(c[0].key, 1u);
    EXPECT_EQ(word(c[0].in, 4), 0u);
    EXPECT_EQ(word(c[0].in, 8), 2u);
    EXPECT_EQ(c[0].in.at(12), 1);
    EXPECT_EQ(word(c[0].in, 13), 5u);
    EXPECT_EQ(word(c[0].in, 17), 5007u);
    EXPECT_EQ(c[1].count, 44u);
    ASSERT_EQ(sends().size(), 1u);
    const bytes &m = sends()[0].msg;
    EXPECT_EQ(be32(m, 12), 351u) << "to the ACL manager";
    EXPECT_EQ(be32(m, 20), 15563u);
    bytes body(m.begin() + 44, m.end());
    bytes want;
    for (uint32_t w : {1u, 44u, 5u, 1u, 36u, 2u, 1u, 24u, 1u, 0u, 42u})
        append(want, be32b(w));
    EXPECT_EQ(body, want);

    // Group 4 and above name the one node of that id with group word 3;
    // groups up to 3, negative ones too, name every installed node.
    for (int32_t group : {4, 3, 0, -1}) {
        ASSERT_EQ(qk_aclmgr_stats_clr_req_handler(nullptr, 15565, &group, 4), 0);
        c = taken();
        ASSERT_EQ(ops(c), (std::vector<uint16_t>{225})) << group;
        EXPECT_EQ(c[0].in.at(12), 2) << group;
        if (group == 4) {
            EXPECT_EQ(word(c[0].in, 4), 3u);
            EXPECT_EQ(word(c[0].in, 8), 1u);
            EXPECT_EQ(word(c[0].in, 13), 4u);
        } else {
            EXPECT_EQ(word(c[0].in, 4), (uint32_t)group) << group;
            EXPECT_EQ(word(c[0].in, 8), 2u) << group;
            EXPECT_EQ(word(c[0].in, 13), 5u) << group;
            EXPECT_EQ(word(c[0].in, 17), 5007u) << group;
        }
    }
    EXPECT_EQ(sends().size(), 1u) << "a clear sends nothing";
}

// The counters' clear keeps the instance counters and the three after
// them; a clear with no ACL installed asks nothing; the policy-download
// statistics request converts its ids to host order, collects (type 1,
// the response handed back) or clears (type 2, none) and refuses another
// type; the conversion walks every block by its size.
TEST_F(AclAgent, CountersClearAndThePolicyDownloadStatisticsRequest)
{
    qk_aclagent_failure_stats.add_pinst = 4;
    qk_aclagent_failure_stats.del_pinst = 5;
    qk_aclagent_failure_stats.spare19 = 6;
    qk_aclagent_failure_stats.open = 7;
    qk_aclagent_session_stats.open = 8;
    qk_aclagent_specific_failure_stats.tbl_read = 9;
    qk_aclagent_clear_debug_stats();
    EXPECT_EQ(qk_aclagent_failure_stats.add_pinst, 4u);
    EXPECT_EQ(qk_aclagent_failure_stats.del_pinst, 5u);
    EXPECT_EQ(qk_aclagent_failure_stats.spare19, 6u);
    EXPECT_EQ(qk_aclagent_failure_stats.open, 0u);
    EXPECT_EQ(qk_aclagent_session_stats.open, 0u);
    EXPECT_EQ(qk_aclagent_specific_failure_stats.tbl_read, 0u);

    taken();
    int32_t group = 1;
    EXPECT_EQ(qk_aclmgr_stats_clr_req_handler(nullptr, 15565, &group, 4), 0);
    EXPECT_TRUE(taken().empty()) << "nothing installed, nothing cleared";

    // One entry {root 5, two blocks {ACL 2, {node 1, 0, 42}}, {ACL 3, {node 2, 0, 43}}}.
    const std::vector<uint32_t> words = {1, 68, 5, 2, 60, 2, 1, 24, 1, 0, 42, 3, 1, 24, 2, 0, 43};
    bytes resp, want;
    for (uint32_t w : words) {
        append(resp, le32(w));
        append(want, be32b(w));
    }
    bytes ser(resp.size(), 0xee);
    EXPECT_EQ(qk_aclagent_hton_stats_resp(ser.data(), resp.data(), (uint32_t)resp.size()), 0);
    EXPECT_EQ(ser, want);

    dpadbl::dp().answer = [&](const dpadbl::call &c, void *buf1, uint32_t, void *, uint32_t, uint32_t *status) {
        if (c.opcode == 225) {
            uint32_t size = (uint32_t)resp.size();
            memcpy(buf1, &size, 4);
        } else if (c.opcode == 226) {
            memcpy(buf1, resp.data(), resp.size());
        } else {
            return false;
        }
        *status = 0;
        return true;
    };
    for (uint8_t type : {1, 2, 3}) {
        bytes body = be32b(1);
        body.push_back(type);
        append(body, be32b(5));
        uint8_t *out = nullptr;
        uint32_t out_len = 0;
        taken();
        int rc = qk_aclagent_stats_req(1, nullptr, 0, 0, 0, body.data(), (uint32_t)body.size(), &out, &out_len);
        std::vector<dpadbl::call> c = taken();
        if (type == 3) {
            EXPECT_EQ(rc, -22);
            EXPECT_TRUE(c.empty());
            EXPECT_EQ(qk_aclagent_specific_failure_stats.invalid_stats_type, 1u);
            continue;
        }
        EXPECT_EQ(rc, 0) << (int)type;
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c[0].opcode, 225);
        EXPECT_EQ(word(c[0].in, 8), 1u) << "n in host order";
        EXPECT_EQ(c[0].in.at(12), type);
        EXPECT_EQ(word(c[0].in, 13), 5u) << "the node id in host order";
        if (type == 1) {
            ASSERT_EQ(ops(c), (std::vector<uint16_t>{225, 226}));
            ASSERT_EQ(out_len, (uint32_t)want.size());
            EXPECT_EQ(bytes(out, out + out_len), want);
            qk_heap_free(qk_agent_heap, out);
        } else {
            EXPECT_EQ(ops(c), (std::vector<uint16_t>{225}));
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(out_len, 0u);
        }
    }
    dpadbl::dp().answer = nullptr;
}

// Each of the seven items: its copy of a change (add copies the whole
// field, delete clears it), its place in the download record and, for the
// six lists, its detach's direction and protocol.
TEST_F(AclAgent, EveryItemCarriesItsValueToTheStoredAndDownloadRecordsAndItsDetach)
{
    using copy_fn = int (*)(uint32_t, void *, void *);
    using dp_fn = int (*)(uint32_t, qk_cfg_for_dp_t *, void *);
    using detach_fn = int (*)(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t);
    struct row {
        uint32_t item;
        copy_fn copy;
        dp_fn copy_dp;
        detach_fn detach;
        size_t dp_off;
        uint8_t dir, proto;
    } rows[] = {
        {23, qk_ipacl_copy_cfg_in_change, qk_copy_ipacl_in, qk_ipacl_in_detach_hdlr, 9270, 1, 0},
        {24, qk_ipacl_copy_cfg_out_change, qk_copy_ipacl_out, qk_ipacl_out_detach_hdlr, 9335, 2, 0},
        {25, qk_ipv6acl_copy_cfg_in_change, qk_copy_ipv6acl_in, qk_ipv6acl_in_detach_hdlr, 9400, 1, 1},
        {26, qk_ipv6acl_copy_cfg_out_change, qk_copy_ipv6acl_out, qk_ipv6acl_out_detach_hdlr, 9465, 2, 1},
        {27, qk_macacl_copy_cfg_in_change, qk_copy_macacl_in, qk_macacl_in_detach_hdlr, 9530, 1, 2},
        {28, qk_macacl_copy_cfg_out_change, qk_copy_macacl_out, qk_macacl_out_detach_hdlr, 9595, 2, 2},
        {66, qk_err_disable_acl_copy_cfg_change, qk_copy_err_disable_acl, nullptr, 9660, 0, 0},
    };
    // The item's field in a record: its name, or the error-disable byte.
    auto field = [](qk_prof_intf_cfg &c, uint32_t item) -> uint8_t * {
        char *names[] = {c.ipacl_in, c.ipacl_out, c.ipv6acl_in, c.ipv6acl_out, c.macacl_in, c.macacl_out};
        return item == 66 ? &c.acl_errdisable : reinterpret_cast<uint8_t *>(names[item - 23]);
    };
    for (const row &r : rows) {
        const size_t len = r.item == 66 ? 1 : 65;
        qk_profile_cfg stored{}, fresh{};
        bytes value = r.item == 66 ? bytes{1} : name65("list" + std::to_string(r.item));
        value.back() = r.item == 66 ? 1 : 'z';  // the last byte travels too
        memcpy(field(fresh.cfg, r.item), value.data(), len);
        memset(field(stored.cfg, r.item), r.item == 66 ? 0 : 'o', len);
        fresh.config_change[r.item] = 1;
        ASSERT_EQ(r.copy(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
        EXPECT_EQ(bytes(field(stored.cfg, r.item), field(stored.cfg, r.item) + len), value) << r.item;
        fresh.config_change[r.item] = 2;
        ASSERT_EQ(r.copy(CDM_OID_TYPE_PROFILE, &stored, &fresh), 0);
        EXPECT_EQ(bytes(field(stored.cfg, r.item), field(stored.cfg, r.item) + len), bytes(len, 0)) << r.item;

        qk_cfg_for_dp_t dp{};
        ASSERT_EQ(r.copy_dp(CDM_OID_TYPE_PROFILE, &dp, &fresh), 0);
        const uint8_t *at = reinterpret_cast<const uint8_t *>(&dp) + r.dp_off;
        EXPECT_EQ(bytes(at, at + len), value) << r.item;

        if (!r.detach)
            continue;
        taken();
        ASSERT_EQ(r.detach(&fresh, nullptr, nullptr, 77), 0);
        std::vector<dpadbl::call> c = taken();
        ASSERT_EQ(ops(c), (std::vector<uint16_t>{810})) << r.item;
        ASSERT_EQ(c[0].in.size(), 71u);
        EXPECT_EQ(bytes(c[0].in.begin(), c[0].in.begin() + 65), value) << r.item;
        EXPECT_EQ(c[0].in.at(65), r.dir) << r.item;
        EXPECT_EQ(word(c[0].in, 66), 77u);
        EXPECT_EQ(c[0].in.at(70), r.proto) << r.item;
    }
    taken();
    qk_profile_cfg p{};
    p.cfg.acl_errdisable = 1;
    EXPECT_EQ(qk_err_disable_acl_detach_hdlr(&p, nullptr, nullptr, 77), 0);
    EXPECT_TRUE(taken().empty()) << "the error-disable value has no detach";
}
