// The OpFlex policy agent's dispatch of the controller's policy updates:
// the channel checks, the test-drop mask, and the switch-wide configuration
// (BPDU handling, firewall mode, uplink MTU and port channel) with the real
// port and configuration agents on the recording data path. The updates
// are built in memory as the library hands them over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_epp.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_span.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "opflex/sdk/opflex_lib.h"
#include "opflex/sdk/opflex_model.h"
#include "pa_env.h"
#include "qkdebug_flags.h"
#include "qwpa_engine_chan.h"

namespace {

using bytes = dpadbl::bytes;

constexpr uint16_t OP_BPDU_GUARD = 887, OP_BPDU_FILTER = 1024, OP_DFW = 1092;

// One policy update as the library hands it over: the subject with its
// scope type, an optional primary object, the object list.
struct update {
    opflex::OpflexPolicyMe me = {};
    std::vector<void *> mos;
    explicit update(uint8_t scope)
    {
        me.subject = add(opflex::factoryMo(opflex::MO_CLASS_OPFLEX_SUBJECT));
        opflex::moSetU8(me.subject, opflex::GID_SUBJECT_SCOPE_TYPE, scope);
        opflex::moSetU8(me.subject, opflex::GID_SUBJECT_SCOPE_OP, opflex::OPFLEX_OP_IN_SCOPE);
    }
    ~update()
    {
        opflex::destroyConfigSet(&me.config);
        for (void *mo : mos) {
            if (mo)  // the children lists a test built, as the element's release frees them
                opflex::destroyConfigSet(&static_cast<opflex::opflexMoHdr *>(mo)->children);
            opflex::destroyMo(mo);
        }
    }
    void *add(void *mo)
    {
        EXPECT_NE(mo, nullptr);
        mos.push_back(mo);
        return mo;
    }
    // An object of the list with one byte or word property.
    void *u8(uint32_t cls, uint32_t gid, uint8_t v)
    {
        void *o = add(opflex::factoryMo(cls));
        opflex::moSetU8(o, gid, v);
        opflex::configSetAddMo(&me.config, o);
        return o;
    }
    void *u32(uint32_t cls, uint32_t gid, uint32_t v)
    {
        void *o = add(opflex::factoryMo(cls));
        opflex::moSetU32(o, gid, v);
        opflex::configSetAddMo(&me.config, o);
        return o;
    }
    void empty_node() { opflex::configSetAddMo(&me.config, nullptr); }
    int run(uint32_t chan = 0) { return quill_moss_policy_update((int)chan, &me); }
};

class QwpaDispatch : public PaTest {
protected:
    uint32_t opflex_flags = 0, cdm_flags = 0;
    void SetUp() override
    {
        PaTest::SetUp();
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
        qk_dpa_set_cp_ver(2);
        dpadbl::dp().out_any[1033] = dpadbl::bytes{1, 0, 0, 0};
        qwpa_engine_chan::set_active(true);
        memset(&opflex_misc_stats, 0, sizeof opflex_misc_stats);
        ASSERT_TRUE(start());
        ASSERT_EQ(qk_cdm_agent_init(), 0);
        opflex::mosInit();
        ASSERT_EQ(qk_qwpa_cfg_bm_init(), 0);
        qk_qwpa_forget_domain_def();
        opflex_flags = qk_debug_print_qkopflex;
        cdm_flags = qk_debug_print_qkcdmagent;
        qk_debug_print_qkopflex = 0xff;
        qk_debug_print_qkcdmagent = 0xff;
        status(opflex::OPFLEX_CHAN_ACTIVE, opflex::OPFLEX_CHAN_ACTIVE);
        qk_opflex_update_drop_mask(0);
    }
    void TearDown() override
    {
        qk_debug_print_qkopflex = opflex_flags;
        qk_debug_print_qkcdmagent = cdm_flags;
        status(0, 0);
        qk_opflex_update_drop_mask(0);
        qk_qwpa_cfg_bm_exit();
        opflex::opflex_model_exit();
        qk_qwpa_cleanup_pending_q();
        qk_pixm_agent_exit();
        qk_port_agent_exit();
        started = false;
        qk_cdm_agent_exit();
        PaTest::TearDown();
    }
    static void status(uint32_t c0, uint32_t c1)
    {
        opflex::opflex_current()->status[0] = c0;
        opflex::opflex_current()->status[1] = c1;
    }
    // The byte each call of an operation carried in.
    static std::vector<int> sent(uint16_t op)
    {
        std::vector<int> out;
        for (auto &c : dpadbl::calls_of(op))
            out.push_back(c.in.empty() ? -1 : c.in[0]);
        return out;
    }
};

// Updates come only from channels 0 and 1 once they are Active: a channel
// number of 2, a Connected (11) channel, a missing method or subject drop
// the update unprocessed.
TEST_F(QwpaDispatch, UpdatesAreTakenOnlyFromAnActiveChannel)
{
    update u(QK_QWPA_SCOPE_DVS);
    u.u8(QK_QWPA_CLASS_STP_IF_POL, QK_QWPA_GID_STP_CTRL, 1);
    EXPECT_EQ(u.run(2), 0);
    EXPECT_EQ(pat::lines_with("quill_moss_policy_update: Invalid channel: 2; ignoring"), 1u);
    status(opflex::OPFLEX_CHAN_ACTIVE, 11);
    u.run(1);
    EXPECT_EQ(pat::lines_with("quill_moss_policy_update: Inactive channel: 1; ignoring"), 1u);
    EXPECT_TRUE(sent(OP_BPDU_GUARD).empty());
    EXPECT_EQ(quill_moss_policy_update(0, nullptr), 0);
    EXPECT_EQ(pat::lines_with("quill_moss_policy_update: aInMethod is null"), 1u);
    opflex::OpflexPolicyMe bare = {};
    quill_moss_policy_update(0, &bare);
    EXPECT_EQ(pat::lines_with("quill_moss_policy_update: lSubj is null"), 1u);
    EXPECT_TRUE(sent(OP_BPDU_GUARD).empty());
    u.run(0);
    EXPECT_EQ(sent(OP_BPDU_GUARD), std::vector<int>{1});
    EXPECT_EQ(pat::lines_with("Entering for scope type 9 scope op 1 chan 0"), 1u);
}

// The test-drop mask: bit 0 drops port-transition answers, bit 1 EPP
// updates, bit 2 EPCP updates; a dropped update is counted and still marks
// the agent busy, the other kinds go on to their handlers.
TEST_F(QwpaDispatch, TheTestDropMaskDropsItsScopeTypesOnly)
{
    struct {
        uint32_t mask;
        uint8_t scope;
        bool dropped;
        const char *handler_line;  // what the handler logs of this empty update
    } cases[] = {
        {2, QK_QWPA_SCOPE_EPP, true, "quill_moss_epp_update: null policy update iterator"},
        {2, QK_QWPA_SCOPE_EPCP, false, "quill_moss_epcp_update: null policy update iterator"},
        {2, QK_QWPA_SCOPE_PORT_TRANS, false, "quill_moss_port_transition_ack_cb: null lIDEp object"},
        {2, QK_QWPA_SCOPE_DOM_DEF, false, "quill_moss_domain_def_update: no domain config found "},
        {2, QK_QWPA_SCOPE_DVS, false, "quill_moss_dvs_update"},
        {4, QK_QWPA_SCOPE_EPCP, true, "quill_moss_epcp_update: null policy update iterator"},
        {1, QK_QWPA_SCOPE_PORT_TRANS, true, "quill_moss_port_transition_ack_cb: null lIDEp object"},
        {7, QK_QWPA_SCOPE_DVS, false, "quill_moss_dvs_update"},
        {0, 3, false, "quill_moss_policy_update: Not handling this scope type 3"},
    };
    for (auto &c : cases) {
        qk_opflex_update_drop_mask(c.mask);
        qk_qwpa_clear_busy();
        uint32_t drops = opflex_misc_stats.test_drops;
        size_t seen = pat::lines_with(c.handler_line);
        update u(c.scope);
        u.run();
        EXPECT_EQ(opflex_misc_stats.test_drops - drops, c.dropped ? 1u : 0u) << c.mask << "/" << (int)c.scope;
        EXPECT_EQ(pat::lines_with(c.handler_line) - seen, c.dropped ? 0u : 1u) << c.mask << "/" << (int)c.scope;
        EXPECT_EQ(qk_qwpa_is_busy(), 1) << c.mask << "/" << (int)c.scope;
    }
}

// The switch-wide objects applied in list order: the BPDU control byte
// gives guard and filter, the firewall mode the data path's state (an
// unknown mode leaves DISABLED); a node without an object and an unknown
// class are passed over.
TEST_F(QwpaDispatch, BpduAndFirewallObjectsAreAppliedInListOrder)
{
    update u(QK_QWPA_SCOPE_DVS);
    for (uint8_t ctrl : {1, 2, 3, 0})
        u.u8(QK_QWPA_CLASS_STP_IF_POL, QK_QWPA_GID_STP_CTRL, ctrl);
    u.empty_node();
    u.u8(opflex::MO_CLASS_OPFLEX_ODEV, 1, 0);
    u.run();
    EXPECT_EQ(sent(OP_BPDU_GUARD), (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(sent(OP_BPDU_FILTER), (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(pat::lines_with("Got unknown DVS config; classId: 1105"), 1u);
    EXPECT_EQ(pat::lines_with("Got unknown DVS config"), 1u) << "the empty node logs nothing";

    update fw(QK_QWPA_SCOPE_DVS);
    for (uint8_t mode : {0, 1, 2, 5})
        fw.u8(QK_QWPA_CLASS_NWS_FW_POL, QK_QWPA_GID_FW_MODE, mode);
    fw.run();
    EXPECT_EQ(sent(OP_DFW), (std::vector<int>{2, 1, 0, 0}));
    EXPECT_EQ(pat::lines_with("quill_moss_dvs_update: Unknown DFW Mode (5)"), 1u);
    update fw5(QK_QWPA_SCOPE_DVS);
    fw5.u8(QK_QWPA_CLASS_NWS_FW_POL, QK_QWPA_GID_FW_MODE, 1);
    fw5.u8(QK_QWPA_CLASS_NWS_FW_POL, QK_QWPA_GID_FW_MODE, 9);
    fw5.run();
    EXPECT_EQ(sent(OP_DFW), (std::vector<int>{2, 1, 0, 0, 1, 1})) << "an unknown mode keeps the update's state";
}

// The MTU and the port channel are applied after the list, the MTU first;
// an MTU the uplink profile could not take ends the update (no uplink
// profile here: the configuration agent answers 0), and a port-channel mode
// of 0 is refused while the BPDU object before it was applied.
TEST_F(QwpaDispatch, TheUplinkChangesFollowTheListMtuFirst)
{
    update u(QK_QWPA_SCOPE_DVS);
    u.u8(QK_QWPA_CLASS_LACP_LAG_POL, QK_QWPA_GID_LACP_MODE, 2);
    u.u32(QK_QWPA_CLASS_L2_INST_POL, QK_QWPA_GID_L2_MTU, 9000);
    u.run();
    EXPECT_EQ(pat::lines_with("New config: mtu = 9000"), 1u);
    EXPECT_EQ(pat::lines_with("Could not apply the mtu Config"), 1u);
    EXPECT_EQ(pat::lines_with("New config: pc_type"), 0u) << "the port channel waits for a working MTU";

    update pc(QK_QWPA_SCOPE_DVS);
    pc.u8(QK_QWPA_CLASS_LACP_LAG_POL, QK_QWPA_GID_LACP_MODE, 3);
    pc.run();
    EXPECT_EQ(pat::lines_with("opflexMode = 3"), 1u);
    EXPECT_EQ(pat::lines_with("New config: pc_type = 3"), 1u);
    EXPECT_EQ(pat::lines_with("Could not apply the Uplink Config"), 1u);

    update zero(QK_QWPA_SCOPE_DVS);
    zero.u8(QK_QWPA_CLASS_LACP_LAG_POL, QK_QWPA_GID_LACP_MODE, 0);
    zero.u8(QK_QWPA_CLASS_STP_IF_POL, QK_QWPA_GID_STP_CTRL, 3);
    zero.run();
    EXPECT_EQ(pat::lines_with("Invalid opflexMode (0). Ignoring the dvs_update"), 1u);
    EXPECT_EQ(sent(OP_BPDU_GUARD), std::vector<int>{1});
    EXPECT_EQ(pat::lines_with("New config: pc_type"), 1u);
}

// The SPAN groups of one update are stored in list order and applied once,
// after the last of them: both sources, listed before the destination group
// their label names, find it.
TEST_F(QwpaDispatch, SpanGroupsAreAppliedOnceAfterTheList)
{
    qk_qwpa_span_init();
    update u(QK_QWPA_SCOPE_DVS);
    for (const char *name : {"web-span", "db-span"}) {
        void *g = u.add(opflex::factoryMo(QK_QWPA_CLASS_SPAN_SRC_GRP));
        opflex::moSetText(g, QK_QWPA_GID_SPAN_NAME, name);
        opflex::moSetU8(g, QK_QWPA_GID_SPAN_SRC_ADMIN, 1);
        void *l = u.add(opflex::factoryMo(QK_QWPA_CLASS_SPAN_LBL_DEF));
        opflex::moSetText(l, QK_QWPA_GID_SPAN_NAME, "to-db");
        opflex::configSetAddMo(&static_cast<opflex::opflexMoHdr *>(g)->children, l);
        opflex::configSetAddMo(&u.me.config, g);
    }
    void *d = u.add(opflex::factoryMo(QK_QWPA_CLASS_SPAN_DEST_GRP));
    opflex::moSetText(d, QK_QWPA_GID_SPAN_NAME, "to-db");
    opflex::configSetAddMo(&u.me.config, d);
    u.run();
    EXPECT_EQ(pat::lines_with("Got SPAN source group config"), 2u);
    EXPECT_EQ(pat::lines_with("Got SPAN destination group config"), 1u);
    EXPECT_EQ(pat::lines_with("qk_apply_span_policies:span_src_cfg web-span looking for dst_cfg"), 1u);
    EXPECT_EQ(pat::lines_with("qk_apply_span_policies:span_src_cfg db-span looking for dst_cfg"), 1u);
    EXPECT_EQ(pat::lines_with("qk_apply_span_policies:span_dest_cfg to-db"), 2u) << "each source found the group";
    EXPECT_EQ(pat::lines_with("qk_apply_span_policies:done"), 1u);
    qk_qwpa_span_exit();
}

}  // namespace
