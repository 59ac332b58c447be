// The HZQ transport of an exporter in export mode 2 over the real agent
// framework and HZQ layer: each packet goes to every connected supervisor
// as notification 55299 to SAP 0, its payload the NFM header and the
// flowsets.
#include <gtest/gtest.h>

#include "fw_env.h"
#include "nfexport.h"

using namespace fwt;

namespace {

class FlowExpHzq : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_EQ(nfx::start(false), 0);
        dpadbl::dp().out_any[54] = le32(5);  // card number
        flow_exp_set_source_id(5);
    }
    void TearDown() override
    {
        nfx::stop();
        FwTest::TearDown();
    }
};

TEST_F(FlowExpHzq, APacketIsANotificationToEachSupervisor)
{
    ASSERT_NE(cpm(SUP_MAC, QK_CPM_CONN_HB, SUP_NODE), nullptr);
    nfx::client c;
    ASSERT_TRUE(c.make("mon", {74, 77}, {157}, 260, 41));
    flow_exp *e = nfx::exporter("nfm", 2, 0x0A000002, 0x0A000001, 2055);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->config.encap_size, 0u);
    fnf_mon_exporter_st *a = nullptr;
    ASSERT_EQ(fnf_mon_add_exporter(&c.mon, e, &a), 0);
    auto r = c.record({0x0A000001, 0x0A000002});
    ASSERT_EQ(a->send(a->layout, r.data()), 0);
    sends().clear();
    fnf_mon_remove_exporter(a);  // sends the pending packet
    ASSERT_EQ(sends().size(), 1u);
    const sent &s = sends()[0];
    EXPECT_EQ(s.daddr, SUP_NODE);
    EXPECT_EQ(be32(s.msg, 12), 0u);      // destination SAP
    EXPECT_EQ(be32(s.msg, 20), 55299u);  // opcode
    ASSERT_EQ(s.msg.size(), 44u + 23 + 20 + 16);
    EXPECT_EQ(be32(s.msg, 44), 41u);  // the NFM header: the monitor id first
    EXPECT_EQ(s.msg[44 + 8], 9);      // version
    EXPECT_EQ(be32(s.msg, 44 + 13), 5u);  // card number
    EXPECT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 1u);
    EXPECT_EQ(flow_exp_delete(&e, 0), 0);
    c.release();
}

}  // namespace
