// The L2 agent's secure-MAC senders as the supervisor-API layer runs them:
// the real senders over the port agent's attach records, the data path's
// call channel recorded, each notification read byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agents/l2/qk_l2_agent.h"
#include "agents/l2/qk_l2agent.h"
#include "../port/pa_env.h"

namespace {

using bytes = std::vector<uint8_t>;

struct tlv {
    uint32_t type;
    bytes value;
};

uint32_t num(const bytes &b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = v << 8 | b[at + i];
    return v;
}

std::vector<tlv> untlv16(const bytes &b)
{
    std::vector<tlv> out;
    if (b.size() < 4)
        return out;
    size_t at = 4;
    for (uint32_t i = 0, n = num(b, 0, 4); i < n && at + 4 <= b.size(); i++) {
        uint32_t t = num(b, at, 2), l = num(b, at + 2, 2);
        at += 4;
        if (at + l > b.size())
            break;
        out.push_back({t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l))});
        at += l;
    }
    return out;
}

void le(uint8_t *p, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

const uint8_t MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

}  // namespace

class L2SmacTest : public PaTest {
protected:
    void SetUp() override
    {
        PaTest::SetUp();
        ASSERT_TRUE(start());
        qk_attach_notify_t n = pat::vnic();
        qk_attach_info *a = qk_create_attach_info(pat::lveth(3), &n, nullptr);
        ASSERT_NE(a, nullptr);
        qk_port_queue_attach(a);
        a->veth_if_index = pat::veth(33);
        a->flags |= QK_ATT_INFO_FLAG_CPM_ATTACHED;
        ASSERT_NE(fwt::cpm(fwt::SUP_MAC, QK_CPM_CONN_ONLINE, fwt::SUP_NODE), nullptr);
        dpadbl::dp().calls.clear();
        fwt::sends().clear();
    }
    // The notifications sent, as {opcode, destination, TLVs}.
    struct note {
        uint32_t opcode, node;
        std::vector<tlv> tlvs;
    };
    std::vector<note> sent()
    {
        std::vector<note> v;
        for (const fwt::sent &s : fwt::sends())
            v.push_back({num(s.msg, 20, 4), s.daddr, untlv16(bytes(s.msg.begin() + 44, s.msg.end()))});
        return v;
    }
    static void learn_rec(uint8_t *r, uint32_t ltl, uint32_t if_index, uint32_t vlan)
    {
        memset(r, 0, QK_SMAC_LEARN_REC);
        le(r, ltl, 4);
        le(r + 8, if_index, 4);
        le(r + 16, vlan, 4);
        memcpy(r + 28, MAC, 6);
    }
    // Interface index, VLAN and the MAC's TLVs in their order: the common tail.
    static void expect_tail(const std::vector<tlv> &t, size_t at, uint32_t veth, uint32_t vlan)
    {
        ASSERT_EQ(t.size(), at + 8);
        EXPECT_EQ(t[at].type, 2u);
        EXPECT_EQ(num(t[at].value, 0, 4), veth);
        EXPECT_EQ(t[at + 1].type, 3u);
        ASSERT_EQ(t[at + 1].value.size(), 4u) << "the VLAN as a 32-bit value";
        EXPECT_EQ(num(t[at + 1].value, 0, 4), vlan);
        for (size_t i = 0; i < 6; i++) {
            EXPECT_EQ(t[at + 2 + i].type, 47u);
            EXPECT_EQ(t[at + 2 + i].value, bytes{MAC[i]}) << "byte " << i;
        }
    }
};

TEST_F(L2SmacTest, ANewLearnOfASecuredPortGoesToTheGivenSupervisorWithTheSupervisorsIndex)
{
    uint8_t r[QK_SMAC_LEARN_REC];
    learn_rec(r, 60, pat::lveth(3), 210);
    qk_send_smac_new_learn_notify(r, fwt::SUP_NODE);
    std::vector<dpadbl::call> psec = dpadbl::calls_of(L2_OP_GET_PORT_SEC_INFO);
    ASSERT_EQ(psec.size(), 1u);
    EXPECT_EQ(psec[0].key, 60u);
    std::vector<note> n = sent();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].opcode, HZQ_OPC_SECURE_NEW_LEARN_NOTIF);
    EXPECT_EQ(n[0].node, fwt::SUP_NODE);
    expect_tail(n[0].tlvs, 0, pat::veth(33), 210);
}

// Dropped: a port the data path no longer secures, an index no attach
// record translates.
TEST_F(L2SmacTest, ANewLearnIsDroppedWithoutPortSecurityOrWithoutAnAttachRecord)
{
    uint8_t r[QK_SMAC_LEARN_REC];
    learn_rec(r, 60, pat::lveth(3), 210);
    dpadbl::dp().fail[L2_OP_GET_PORT_SEC_INFO] = 4;
    qk_send_smac_new_learn_notify(r, fwt::SUP_NODE);
    EXPECT_TRUE(sent().empty());
    dpadbl::dp().fail.erase(L2_OP_GET_PORT_SEC_INFO);
    learn_rec(r, 60, pat::lveth(4), 210);
    qk_send_smac_new_learn_notify(r, fwt::SUP_NODE);
    EXPECT_TRUE(sent().empty());
}

TEST_F(L2SmacTest, AnAgedMacCarriesOneInItsFirstWordAndItsVlanWidened)
{
    uint8_t r[16] = {};
    le(r + 4, pat::lveth(3), 4);
    le(r + 8, 0xfff, 2);
    memcpy(r + 10, MAC, 6);
    qk_send_smac_aged_notify(r, fwt::SUP_NODE);
    std::vector<note> n = sent();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].opcode, HZQ_OPC_SECURE_MAC_AGED_NOTIF);
    EXPECT_EQ(n[0].node, fwt::SUP_NODE);
    ASSERT_FALSE(n[0].tlvs.empty());
    EXPECT_EQ(n[0].tlvs[0].type, 57u);
    EXPECT_EQ(num(n[0].tlvs[0].value, 0, 4), 1u);
    expect_tail(n[0].tlvs, 1, pat::veth(33), 0xfff);

    fwt::sends().clear();
    le(r + 4, pat::lveth(4), 4);
    qk_send_smac_aged_notify(r, fwt::SUP_NODE);
    EXPECT_TRUE(sent().empty()) << "no attach record: nothing sent";
}

// A batch of the data path becomes one notification per record, in record
// order, to the connected supervisor; a count of 0 sends nothing.
TEST_F(L2SmacTest, ABatchOfLearnsIsSentRecordByRecord)
{
    // The connected supervisor is the standby one, of API version 0.
    dpadbl::dp().out_any[QK_OP_GET_SEC_CPM_MAC] = bytes(fwt::SUP_MAC, fwt::SUP_MAC + 6);
    uint8_t batch[QK_SMAC_BATCH_LEN] = {};
    le(batch, 3, 4);
    for (uint32_t i = 0; i < 3; i++)
        learn_rec(batch + 4 + i * QK_SMAC_LEARN_REC, 60 + i, pat::lveth(3), 100 + i);
    qk_process_batched_smac_new_learn_notif(batch);
    std::vector<note> n = sent();
    ASSERT_EQ(n.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(n[i].opcode, HZQ_OPC_SECURE_NEW_LEARN_NOTIF);
        EXPECT_EQ(n[i].node, fwt::SUP_NODE);
        expect_tail(n[i].tlvs, 0, pat::veth(33), 100 + i);
    }
    fwt::sends().clear();
    le(batch, 0, 4);
    qk_process_batched_smac_new_learn_notif(batch);
    EXPECT_TRUE(sent().empty());
}
