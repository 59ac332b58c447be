// NetFlow configuration sessions in the loaded data path: open (199),
// staging (188, 189), verify (185), commit (186), abort (187) and a table's
// clean-up (224), through the operation rows; the flow definition and build
// program from the client of tests/support/netflow.
#include "nf_fixture.h"
#include "platform/qk_platform_assert.h"

namespace {

using namespace nf_test;

struct mon_parts {
    std::vector<uint8_t> rec, def, build;
};

class NetFlowSession : public NetFlow {
protected:
    void TearDown() override
    {
        for (uint32_t s = 0; s < 8; s++)
            abort(s);
        NetFlow::TearDown();
    }
    // The monitor record, flow definition and build of operation 814's request.
    mon_parts parts(const std::string &name, uint32_t id)
    {
        std::string path = testing::TempDir() + "nf_ses" + std::to_string(getpid()) + "_" + std::to_string(files++);
        std::string cmd = "/usr/bin/python3 " NFMON_PY " " + name + " " + std::to_string(id) + " " + path;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> req((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        remove(path.c_str());
        mon_parts p;
        if (req.size() < 493)
            return p;
        uint32_t f = rd32(req, 8), b = rd32(req, 12);
        p.rec.assign(req.begin() + 18, req.begin() + 493);
        p.def.assign(req.begin() + 493, req.begin() + 493 + f);
        p.build.assign(req.begin() + 493 + f, req.begin() + 493 + f + b);
        return p;
    }
    static uint32_t open(uint32_t ses, uint32_t table = 0)
    {
        uint32_t b[2] = {ses, table};
        return call(199, 0, b);
    }
    static uint32_t abort(uint32_t ses) { return call(187, ses, nullptr); }
    static uint32_t stage(uint32_t op, uint32_t ses, uint32_t id, uint32_t type, const std::vector<uint8_t> &rec)
    {
        std::vector<uint8_t> b(12 + rec.size());
        uint32_t hdr[3] = {id, 7, type};
        memcpy(b.data(), hdr, 12);
        if (!rec.empty())
            memcpy(b.data() + 12, rec.data(), rec.size());
        return call_count(op, ses, b);
    }
    // An interface record: port, interface type, direction, traffic type.
    static std::vector<uint8_t> intf(uint32_t ltl, uint32_t dir = 0, uint32_t traffic = 1, uint8_t type = 1,
                                     uint32_t size = 80, uint32_t user_delete = 1)
    {
        std::vector<uint8_t> r(size, 0);
        memcpy(r.data(), &ltl, 4);
        r[4] = type;
        memcpy(r.data() + 8, &dir, 4);
        memcpy(r.data() + 12, &traffic, 4);
        if (size >= 88)
            memcpy(r.data() + 84, &user_delete, 4);
        return r;
    }
    static std::vector<uint8_t> timers(uint32_t inactive = 15, uint32_t active = 1800)
    {
        qk_nf_flow_timers_t t = {};
        t.inactive = inactive;
        t.active = active;
        std::vector<uint8_t> r(sizeof t);
        memcpy(r.data(), &t, sizeof t);
        return r;
    }
    // A new monitor staged whole for A's input in a session.
    void stage_monitor(uint32_t ses, const std::string &name, uint32_t id, uint32_t ltl = A)
    {
        mon_parts p = parts(name, id);
        ASSERT_EQ(stage(188, ses, id, 11, p.rec), 0u);
        ASSERT_EQ(stage(188, ses, id, 7, p.def), 0u);
        ASSERT_EQ(stage(188, ses, id, 10, p.build), 0u);
        ASSERT_EQ(stage(188, ses, id, 15, timers()), 0u);
        ASSERT_EQ(stage(188, ses, id, 12, intf(ltl)), 0u);
    }
    struct reply {
        uint8_t b[16] = {};
        uint32_t detail() const { return rd(4); }
        uint32_t applied() const { return rd(9); }
        uint32_t rd(size_t at) const
        {
            uint32_t v;
            memcpy(&v, b + at, 4);
            return v;
        }
    };
    static uint32_t verify(uint32_t ses, reply &r) { return call(185, ses, r.b); }
    static uint32_t commit(uint32_t ses, reply &r) { return call(186, ses, r.b); }
    static bool ingress_stage(uint32_t ltl)
    {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        return e && (e->stage_mask & (1ull << 14));
    }
    static uint64_t flows_added(uint32_t id) { return rd64(stats(id), 12); }
};

// A session installs a new monitor on A that counts A's frames; a second
// monitor for A's input fails verify with detail 17; aborting a staged
// addition for the live monitor's id leaves it installed and counting;
// a removal takes it off A again.
TEST_F(NetFlowSession, ASessionInstallsAMonitorThatCountsAsFrames)
{
    ASSERT_EQ(open(1), 0u);
    stage_monitor(1, "s1", 31);
    reply r;
    ASSERT_EQ(verify(1, r), 0u);
    ASSERT_EQ(commit(1, r), 0u);
    EXPECT_EQ(r.applied(), 1u);
    EXPECT_TRUE(ingress_stage(A));
    for (uint16_t s = 0; s < 3; s++)
        inject(flow((uint16_t)(6000 + s)), A);
    EXPECT_EQ(flows_added(31), 3u);

    ASSERT_EQ(open(1), 0u) << "commit frees the session";
    stage_monitor(1, "s2", 32);
    uint64_t fails17 = qk_nf_stat_get(QK_NF_STAT_FAIL_CODE + 8 * 17);
    reply r2;
    EXPECT_EQ(verify(1, r2), 11u);
    EXPECT_EQ(r2.detail(), 17u);
    EXPECT_EQ(qk_nf_stat_get(QK_NF_STAT_FAIL_CODE + 8 * 17), fails17 + 1);
    EXPECT_EQ(abort(1), 0u);
    stats(32, 1);

    // The live monitor's id staged again with a record, verified (A already
    // has it) and aborted: the monitor stays.
    ASSERT_EQ(open(2), 0u);
    stage_monitor(2, "s1", 31);
    reply r3;
    ASSERT_EQ(verify(2, r3), 0u);
    ASSERT_EQ(abort(2), 0u);
    inject(flow(6100), A);
    EXPECT_EQ(flows_added(31), 4u);
    EXPECT_TRUE(ingress_stage(A));

    // The user's removal: the stage bit goes, and the monitor with its port.
    ASSERT_EQ(open(3), 0u);
    ASSERT_EQ(stage(189, 3, 31, 12, intf(A, 0, 1, 1, 88, 1)), 0u);
    reply r4;
    ASSERT_EQ(verify(3, r4), 0u);
    ASSERT_EQ(commit(3, r4), 0u);
    EXPECT_EQ(r4.applied(), 1u);
    EXPECT_EQ(r4.b[8], 0u) << "no delayed delete";
    EXPECT_FALSE(ingress_stage(A));
    stats(31, 1);
}

// A staged addition aborted after verify made its monitor takes the monitor
// with it.
TEST_F(NetFlowSession, AbortDeletesTheMonitorVerifyMade)
{
    ASSERT_EQ(open(0), 0u);
    stage_monitor(0, "a1", 33);
    reply r;
    ASSERT_EQ(verify(0, r), 0u);
    stats(33);
    ASSERT_EQ(abort(0), 0u);
    stats(33, 1);
    EXPECT_FALSE(ingress_stage(A));
}

// Typed records shorter than their type, a removal of another type and a
// conflicting opcode answer 1 and stage nothing that a verify would act on.
TEST_F(NetFlowSession, ShortRecordsAndMixedOpcodesAnswerOne)
{
    ASSERT_EQ(open(4), 0u);
    struct {
        uint32_t op, type, size;
    } shorts[] = {{188, 11, 474}, {188, 12, 79}, {188, 13, 75}, {188, 15, 18}, {189, 12, 87}, {188, 7, 0}};
    for (const auto &c : shorts) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(stage(c.op, 4, 40 + c.op, c.type, std::vector<uint8_t>(c.size, 0)), 1u);
    }
    std::vector<uint8_t> hdr_only(8, 0);
    EXPECT_EQ(call_count(188, 4, hdr_only), 1u);
    EXPECT_EQ(stage(189, 4, 45, 11, std::vector<uint8_t>(475, 0)), 1u) << "removals take type 12 only";
    EXPECT_EQ(stage(188, 4, 46, 8, {}), 0u) << "an unknown type stages nothing";
    EXPECT_EQ(stage(188, 4, 47, 12, intf(A)), 0u);
    // Each refusal counts the operation's failure and its status.
    auto st = [](uint32_t counter) { return qk_nf_stat_get(4 + 8 * counter); };
    uint64_t add_fails = st(15), del_fails = st(16), inv_args = st(21 + 3), mem = st(21 + 2);
    uint32_t asserts = 0, after = 0;
    qk_datapath_get_assert_cnt(0, &asserts);
    EXPECT_EQ(stage(189, 4, 47, 12, intf(A, 0, 1, 1, 88)), 1u) << "multiple opcodes";
    qk_datapath_get_assert_cnt(0, &after);
    EXPECT_EQ(after, asserts + 1) << "reported as an assertion";
    EXPECT_EQ(st(16), del_fails + 1);
    EXPECT_EQ(stage(188, 512, 47, 12, intf(A)), 1u);
    EXPECT_EQ(st(15), add_fails + 1);
    EXPECT_EQ(st(21 + 3), inv_args + 2);
    EXPECT_EQ(st(21 + 2), mem) << "no memory failure";
    reply r;
    EXPECT_EQ(verify(4, r), 15u) << "monitor 47 has no record and does not exist";
}

// Verify's refusals, in the order the checks run.
TEST_F(NetFlowSession, VerifyRefusesBadInterfacesAndIncompleteMonitors)
{
    mon_parts p = parts("v1", 34);
    struct {
        const char *what;
        std::vector<uint8_t> ifc;
        bool def, build, timers;
        uint32_t status;
    } cases[] = {
        {"traffic 5", intf(A, 2, 5), true, true, true, 18},
        {"direction 2", intf(A, 2, 1), true, true, true, 19},
        {"interface type 2", intf(A, 0, 1, 2), true, true, true, 9},
        {"port 1048", intf(1048), true, true, true, 9},
        {"no flow definition", intf(A), false, true, true, 12},
        {"no build", intf(A), true, false, true, 13},
        {"no timers", intf(A), true, true, false, 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open(5), 0u);
        ASSERT_EQ(stage(188, 5, 34, 11, p.rec), 0u);
        if (c.def) {
            ASSERT_EQ(stage(188, 5, 34, 7, p.def), 0u);
        }
        if (c.build) {
            ASSERT_EQ(stage(188, 5, 34, 10, p.build), 0u);
        }
        if (c.timers) {
            ASSERT_EQ(stage(188, 5, 34, 15, timers()), 0u);
        }
        ASSERT_EQ(stage(188, 5, 34, 12, c.ifc), 0u);
        reply r;
        EXPECT_EQ(verify(5, r), c.status);
        EXPECT_EQ(abort(5), 0u);
        stats(34, 1);
    }
    EXPECT_EQ(call(185, 512, reply().b), 10u);
}

// Open refuses table 4, session 512 and a session already open; a commit
// without verify fails for a new monitor (8), frees the session and leaves
// the later staged operations for the next open, which aborts them.
TEST_F(NetFlowSession, OpenAndACommitWithoutVerify)
{
    EXPECT_EQ(open(6, 4), 1u);
    EXPECT_EQ(open(512), 1u);
    ASSERT_EQ(open(511), 0u);
    EXPECT_EQ(open(511), 1u);
    EXPECT_EQ(abort(511), 0u);
    ASSERT_EQ(open(6), 0u);
    stage_monitor(6, "c1", 35);
    stage_monitor(6, "c2", 36, B);
    reply r;
    EXPECT_EQ(commit(6, r), 8u);
    EXPECT_EQ(open(6), 0u) << "the session is free; the rest is aborted";
    EXPECT_EQ(verify(6, r), 0u) << "nothing left staged";
    EXPECT_EQ(commit(6, r), 0u);
}

// A table's clean-up aborts its sessions, takes every monitor of the table
// off its ports and sets the global flow timers back to 15 and 1,800 s.
TEST_F(NetFlowSession, CleanupResetsTheTableAndItsSessions)
{
    ASSERT_EQ(open(7), 0u);
    stage_monitor(7, "k1", 37);
    reply r;
    ASSERT_EQ(verify(7, r), 0u);
    ASSERT_EQ(commit(7, r), 0u);
    ASSERT_EQ(open(7), 0u);
    stage_monitor(7, "k2", 38, B);
    glbl_flow_timers.inactive = 3;
    EXPECT_EQ(call_key(224, 0), 0u);
    EXPECT_EQ(glbl_flow_timers.inactive, 15u);
    EXPECT_EQ(glbl_flow_timers.active, 1800u);
    stats(37, 1);
    EXPECT_FALSE(ingress_stage(A));
    EXPECT_EQ(open(7), 0u) << "the session was aborted and is free";
    EXPECT_EQ(verify(7, r), 0u);
}

// A record of a type the operation holds replaces it (the monitor
// attributes give timers of their inactive and active timeouts alone);
// interface records accumulate, with one session interface record per port
// in order of first touch. Abort empties the session and frees it.
TEST_F(NetFlowSession, StagedRecordsReplaceAndInterfacesAccumulate)
{
    ASSERT_EQ(open(2), 0u);
    std::vector<uint8_t> attr(76, 0);
    const uint32_t active = 120, inactive = 30, permanent = 9;
    memcpy(attr.data() + 64, &active, 4);
    memcpy(attr.data() + 68, &inactive, 4);
    memcpy(attr.data() + 72, &permanent, 4);
    std::vector<uint8_t> t = timers(1, 2);
    t[8] = t[12] = t[16] = t[17] = 5;
    ASSERT_EQ(stage(188, 2, 50, 15, t), 0u);
    ASSERT_EQ(stage(188, 2, 50, 13, attr), 0u);
    ASSERT_EQ(stage(188, 2, 50, 12, intf(A)), 0u);
    ASSERT_EQ(stage(188, 2, 50, 12, intf(A, 1)), 0u);
    ASSERT_EQ(stage(188, 2, 50, 12, intf(B)), 0u);
    qk_nf_pol_inst_t *pol = nullptr;
    ASSERT_EQ(qk_nf_policy_lookup(2, &pol, 50), 0u);
    ASSERT_TRUE(pol && pol->timers);
    EXPECT_EQ(pol->timers->inactive, inactive);
    EXPECT_EQ(pol->timers->active, active);
    EXPECT_EQ(pol->timers->fast_age, 0u);
    EXPECT_EQ(pol->timers->fast_threshold, 0u);
    EXPECT_EQ(pol->timers->session_age, 0u);
    EXPECT_EQ(pol->timers->aggressive, 0u);
    EXPECT_EQ(pol->supervisor_id, 7u);
    EXPECT_EQ(pol->opcode, (uint32_t)QK_NF_DP_SES_OPC_ADD_MON_INST);
    EXPECT_EQ(pol->interfaces.count, 3u);
    qk_nf_dp_ses_t *s = qk_nf_session(2);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->ses_interfaces.count, 2u) << "one per port";
    EXPECT_EQ(static_cast<qk_nf_ses_intf_t *>(s->ses_interfaces.head->data)->ltl, A);
    EXPECT_EQ(static_cast<qk_nf_ses_intf_t *>(s->ses_interfaces.tail->data)->ltl, B);
    EXPECT_EQ(qk_nf_policy_lookup(2, &pol, 51), 9u);
    EXPECT_EQ(pol, nullptr);
    EXPECT_EQ(qk_nf_policy_lookup(512, &pol, 50), 3u);
    EXPECT_EQ(abort(2), 0u);
    EXPECT_EQ(s->pol_instances.count, 0u);
    EXPECT_EQ(s->ses_interfaces.count, 0u);
    EXPECT_EQ(s->state, 0u);
    EXPECT_EQ(abort(512), 10u);
}

}  // namespace
