// The policy agent's SPAN groups of one switch-wide update on the real SPAN
// agent (policy-controller records) and the recording call channel: the
// group objects are built in memory as the update carries them, staged,
// paired and applied; the sessions are read back from the SPAN agent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_span.h"
#include "agents/span/qk_span_agent.h"
#include "agents/span/span_pc.h"
#include "agents/span/span_ports.h"
#include "fw_env.h"
#include "opflex/sdk/opflex_model.h"
#include "qk_list.h"

namespace {

constexpr uint32_t SLOT = 5, BD = 7;

dpadbl::bytes le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

class QwpaSpan : public FwTest {
protected:
    bool own_pool = false, started = false;
    std::vector<void *> mos;
    void SetUp() override
    {
        FwTest::SetUp();
        if (!qk_int32_pool) {
            ASSERT_EQ(qk_int32_list_init(), 0);
            own_pool = true;
        }
        auto &dp = dpadbl::dp();
        dp.out_any[54] = le32(SLOT);
        dp.out_any[42] = le32(1);
        dp.out_any[4] = le32(BD);
        dp.out_any[75] = {0x02, 0x00, 0x00, 0xaa, 0x00, 0x03, 0, 0};
        dp.out_any[794] = {1, 0, 0, 0, 0, 0};
        qk_dpa_set_cp_type(2);
        ASSERT_EQ(qk_span_agent_init(), 0);
        started = true;
        opflex::mosInit();
        qk_qwpa_span_init();
    }
    void TearDown() override
    {
        qk_qwpa_span_exit();
        for (void *mo : mos) {
            if (mo)  // the children lists a test built, as the element's release frees them
                opflex::destroyConfigSet(&static_cast<opflex::opflexMoHdr *>(mo)->children);
            opflex::destroyMo(mo);
        }
        opflex::opflex_model_exit();
        if (started)
            qk_span_agent_exit();
        qk_dpa_set_cp_type(0);
        if (own_pool)
            qk_int32_list_exit();
        FwTest::TearDown();
    }
    void *mo(uint32_t cls, const char *name = nullptr)
    {
        void *m = opflex::factoryMo(cls);
        EXPECT_NE(m, nullptr) << cls;
        if (m && name)
            opflex::moSetText(m, QK_QWPA_GID_SPAN_NAME, name);
        mos.push_back(m);
        return m;
    }
    // A 16-bit property: marked set, then its two bytes.
    static void set16(void *m, uint32_t gid, uint16_t v)
    {
        opflex::moSetU8(m, gid, 0);
        memcpy(opflex::moSlot(m, gid), &v, sizeof v);
    }
    static void child(void *parent, void *c) { opflex::configSetAddMo(&static_cast<opflex::opflexMoHdr *>(parent)->children, c); }
    // An ERSPAN destination group: its summary under its destination.
    void *erspan_group(const char *name, uint32_t ip, uint16_t id)
    {
        void *g = mo(QK_QWPA_CLASS_SPAN_DEST_GRP, name), *d = mo(QK_QWPA_CLASS_SPAN_DEST_DEF),
             *s = mo(QK_QWPA_CLASS_SPAN_EPG_SUMMARY_DEF);
        opflex::moSetAddr(s, QK_QWPA_GID_SPAN_SUM_DEST_IP, ip, 32);
        set16(s, QK_QWPA_GID_SPAN_SUM_ID, id);
        set16(s, QK_QWPA_GID_SPAN_SUM_MTU, 1500);
        opflex::moSetU8(s, QK_QWPA_GID_SPAN_SUM_TTL, 64);
        opflex::moSetU8(s, QK_QWPA_GID_SPAN_SUM_DSCP, 10);
        opflex::moSetU8(s, QK_QWPA_GID_SPAN_SUM_VERSION, 2);
        child(d, s);
        child(g, d);
        return g;
    }
    // A source group (admin "start") whose label names dest (none: a label
    // without a group name).
    void *source_group(const char *name, const char *dest, uint8_t admin = 1)
    {
        void *g = mo(QK_QWPA_CLASS_SPAN_SRC_GRP, name);
        opflex::moSetU8(g, QK_QWPA_GID_SPAN_SRC_ADMIN, admin);
        if (dest) {
            void *l = mo(QK_QWPA_CLASS_SPAN_LBL_DEF, *dest ? dest : nullptr);
            child(g, l);
        }
        return g;
    }
    static qk_span_ssn_cfg *named(const char *src)
    {
        qk_span_ssn_cfg key{};
        snprintf(key.src_name, sizeof key.src_name, "%s", src);
        return qk_find_dpa_span_session_by_name(&key);
    }
    // A local session of the name made directly (as an earlier update would).
    static void local_session(const char *src, const char *dst, uint8_t admin = 1, uint32_t rx = 0)
    {
        opflex_span_cfg r{};
        r.ssn_type = QK_SPAN_SSN_TYPE_LOCAL;
        r.admin_state = admin;
        for (qk_int32_list_t *l : {&r.rx_intfs, &r.tx_intfs, &r.rx_pps, &r.tx_pps, &r.dst_intfs, &r.dst_pps})
            qk_int32_list_create_data(l, 0, nullptr);
        if (rx)
            qk_int32_list_add(&r.rx_intfs, rx);
        snprintf(r.src_grp_name, sizeof r.src_grp_name, "%s", src);
        snprintf(r.dest_grp_name, sizeof r.dest_grp_name, "%s", dst);
        EXPECT_EQ(qk_opflex_new_span_cfg(&r), 0);
        for (qk_int32_list_t *l : {&r.rx_intfs, &r.tx_intfs, &r.rx_pps, &r.tx_pps, &r.dst_intfs, &r.dst_pps})
            qk_int32_list_destroy(l);
    }
};

}  // namespace

// A source group and its ERSPAN destination group of one update make one
// ERSPAN session with the summary's values, in either order of storing.
TEST_F(QwpaSpan, ASourceGroupTakesItsErspanDestinationGroup)
{
    ASSERT_EQ(qk_span_store_srcgrp(source_group("grp-a", "to-coll")), 0);
    ASSERT_EQ(qk_span_store_destgrp(erspan_group("to-coll", 0x0a000009, 5)), 0);
    EXPECT_EQ(qk_apply_span_policies(), 0);
    qk_span_ssn_cfg *s = named("grp-a");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ssn_type, QK_SPAN_SSN_TYPE_ERSPAN);
    EXPECT_EQ(s->erspan_dest_ip, 0x0a000009u);
    EXPECT_EQ(s->erspan_id, 5u);
    EXPECT_EQ(s->erspan_mtu, 1500u);
    EXPECT_EQ(s->erspan_ttl, 64);
    EXPECT_EQ(s->erspan_dscp, 10);
    EXPECT_EQ(s->erspan_hdrver, 2);
    EXPECT_STREQ(s->dest_grp_name, "to-coll");
}

// A local session whose destination group becomes ERSPAN is deleted and
// made again within one apply: it takes the lowest free session id (1, freed
// before) where a replaced session would keep its id (2).
TEST_F(QwpaSpan, ASessionWhoseTypeChangesIsDeletedAndMadeAgain)
{
    local_session("other", "elsewhere");
    local_session("grp-a", "to-coll");
    local_session("other", "elsewhere", 0);
    ASSERT_NE(named("grp-a"), nullptr);
    ASSERT_EQ(named("grp-a")->ssn_type, QK_SPAN_SSN_TYPE_LOCAL);
    ASSERT_EQ(named("grp-a")->ssn_id, 2u);
    ASSERT_EQ(qk_span_store_destgrp(erspan_group("to-coll", 0x0a000009, 6)), 0);
    ASSERT_EQ(qk_span_store_srcgrp(source_group("grp-a", "to-coll")), 0);
    qk_apply_span_policies();
    ASSERT_NE(named("grp-a"), nullptr);
    EXPECT_EQ(named("grp-a")->ssn_id, 1u);
    EXPECT_EQ(named("grp-a")->ssn_type, QK_SPAN_SSN_TYPE_ERSPAN);
    EXPECT_EQ(named("grp-a")->erspan_id, 6u);
}

// A label without a destination group refuses its source group (nothing of
// it staged: the session of its name keeps its source); a group without a
// name is refused; a withdrawn source group named "vsrcgrpdef-" and the
// session's name deletes that session.
TEST_F(QwpaSpan, RefusedGroupsAndAWithdrawnSourceGroup)
{
    local_session("grp-b", "to-db", 1, 0x5010);
    EXPECT_EQ(qk_span_store_srcgrp(source_group("grp-b", "")), -1);
    EXPECT_EQ(qk_span_store_srcgrp(mo(QK_QWPA_CLASS_SPAN_SRC_GRP)), -1);
    EXPECT_EQ(qk_span_store_destgrp(mo(QK_QWPA_CLASS_SPAN_DEST_GRP)), -1);
    EXPECT_EQ(qk_span_store_srcgrp(nullptr), -1);
    ASSERT_EQ(qk_span_store_destgrp(erspan_group("to-coll", 0x0a000009, 5)), 0);
    qk_apply_span_policies();
    ASSERT_NE(named("grp-b"), nullptr);
    EXPECT_EQ(qk_int32_list_count(&named("grp-b")->rx_intf_srcs), 1u);

    ASSERT_EQ(qk_span_store_srcgrp(source_group("grp-a", "to-coll")), 0);
    ASSERT_EQ(qk_span_store_destgrp(erspan_group("to-coll", 0x0a000009, 5)), 0);
    qk_apply_span_policies();
    ASSERT_NE(named("grp-a"), nullptr);
    ASSERT_EQ(qk_span_store_srcgrp(source_group("vsrcgrpdef-grp-a", nullptr, 0)), 0);
    qk_apply_span_policies();
    EXPECT_EQ(named("grp-a"), nullptr);
}

// One update stages at most 64 source groups; after the apply the next
// update stages again from an empty list.
TEST_F(QwpaSpan, SixtyFourSourceGroupsAnUpdate)
{
    for (int i = 1; i <= 64; i++)
        ASSERT_EQ(qk_span_store_srcgrp(source_group(("g" + std::to_string(i)).c_str(), "none")), 0) << i;
    EXPECT_EQ(qk_span_store_srcgrp(source_group("grp-a", "to-coll")), -1) << "the 65th";
    qk_apply_span_policies();
    ASSERT_EQ(qk_span_store_srcgrp(source_group("grp-a", "to-coll")), 0);
    ASSERT_EQ(qk_span_store_destgrp(erspan_group("to-coll", 0x0a000009, 5)), 0);
    qk_apply_span_policies();
    EXPECT_NE(named("grp-a"), nullptr);
}
