// The inband agent over the real HZQ layer with the data path's call channel
// and the port agent doubled: the start-up calls and their unwinding, the
// in-band MAC answer and monitor begin and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <hsw/qk_fte.h>

#include "agents/inb/qk_inb_agent.h"
#include "fw_env.h"
#include "qk_log.h"

using namespace fwt;

namespace {

const bytes MAC2 = {0x02, 0x5a, 0x3d, 0x00, 0x05, 0x02};
const bytes MAC6 = {0x02, 0x5a, 0x3d, 0x00, 0x05, 0x06};
const bytes INB_MAC = {0x02, 0x5a, 0x3d, 0x10, 0x20, 0x30};
constexpr uint32_t HWBD = 77;

std::vector<std::string> logged;
uint32_t capture(uint32_t, qk_log_entry_t *e)
{
    logged.push_back(e->text);
    return 0;
}
size_t logs_with(const std::string &needle)
{
    size_t n = 0;
    for (const std::string &l : logged)
        n += l.find(needle) != std::string::npos;
    return n;
}

uint32_t word_of(const bytes &b, size_t off = 0)
{
    uint32_t v = 0;
    memcpy(&v, b.data() + off, 4);
    return v;
}
uint16_t half_of(const bytes &b, size_t off)
{
    uint16_t v = 0;
    memcpy(&v, b.data() + off, 2);
    return v;
}

}  // namespace

class InbAgent : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        logged.clear();
        qk_log_set_forward(capture);
        native(3968);
        dpadbl::dp().out[{54, 0}] = le32(5);
        dpadbl::dp().out[{75, 2}] = MAC2;
        dpadbl::dp().out[{75, 6}] = MAC6;
        dpadbl::dp().out[{65, 0}] = INB_MAC;
        dpadbl::dp().out[{4, 0}] = le32(HWBD);
        dpadbl::dp().out[{621, 0}] = le32(HWBD);
        std::string name = "esx-host-5";
        dpadbl::dp().out[{52, 0}] = bytes(name.begin(), name.end());
    }
    void TearDown() override
    {
        qk_log_set_forward(nullptr);
        FwTest::TearDown();
    }
    void native(uint32_t vlan) { dpadbl::dp().out[{42, 1}] = le32(vlan); }
    void in_band_vlan(uint32_t vlan) { dpadbl::dp().out[{80, 0}] = le32(vlan); }
};

TEST_F(InbAgent, start_sets_up_both_in_band_ports_and_exit_destroys_the_domain)
{
    in_band_vlan(3968);
    ASSERT_EQ(qk_inb_agent_init(), 0);
    auto c66 = dpadbl::calls_of(66);
    ASSERT_EQ(c66.size(), 1u);
    EXPECT_EQ(bytes(c66[0].in.begin(), c66[0].in.begin() + 6), bytes(6, 0xff));
    auto c79 = dpadbl::calls_of(79);
    ASSERT_EQ(c79.size(), 1u);
    EXPECT_EQ(word_of(c79[0].in), 3968u);
    auto c4 = dpadbl::calls_of(4);
    ASSERT_EQ(c4.size(), 1u);
    ASSERT_EQ(c4[0].in.size(), 180u);
    EXPECT_EQ(half_of(c4[0].in, 4), 3968u) << "the VLAN";
    EXPECT_EQ(half_of(c4[0].in, 6), 1u) << "the record version";
    EXPECT_EQ(word_of(c4[0].in, 36), 3968u) << "the software domain";
    EXPECT_EQ(half_of(c4[0].in, 40), 0u) << "a VLAN domain";
    EXPECT_EQ(dpadbl::logged("cbl_state 1 3968 1"), 1u);
    EXPECT_EQ(dpadbl::logged("cbl_state 5 3968 1"), 1u);

    auto c28 = dpadbl::calls_of(28);
    ASSERT_EQ(c28.size(), 2u);
    EXPECT_EQ(c28[0].key, 1u);
    EXPECT_EQ(word_of(c28[0].in), 0x15F00510u);
    EXPECT_EQ(c28[1].key, 5u);
    EXPECT_EQ(word_of(c28[1].in), 0x15F00540u);
    EXPECT_EQ(qk_inb_if_index(0x7FF), 0x15F3FF10u) << "ten bits of the card number";

    auto c67 = dpadbl::calls_of(67);
    ASSERT_EQ(c67.size(), 2u);
    EXPECT_EQ(c67[0].key, 1u);
    EXPECT_EQ(bytes(c67[0].in.begin(), c67[0].in.begin() + 6), MAC2);
    EXPECT_EQ(c67[1].key, 5u);
    EXPECT_EQ(bytes(c67[1].in.begin(), c67[1].in.begin() + 6), MAC6);
    auto c17 = dpadbl::calls_of(17);
    ASSERT_EQ(c17.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        qk_fte e;
        ASSERT_EQ(c17[i].in.size(), sizeof e);
        memcpy(&e, c17[i].in.data(), sizeof e);
        EXPECT_EQ(c17[i].key, HWBD) << "the domain made above";
        EXPECT_EQ(e.ltl, i ? 5u : 1u);
        EXPECT_EQ(bytes(e.mac, e.mac + 6), i ? MAC6 : MAC2);
        EXPECT_EQ(e.flags, QK_FTE_F_STATIC);
    }
    qk_agent_handler_t h = nullptr;
    for (uint32_t op : {9050u, 148509u, 9052u, 9053u})
        EXPECT_EQ(qk_agent_lookup_handler(op, &h), 0) << op;

    dpadbl::dp().calls.clear();
    qk_inb_agent_exit();
    for (uint32_t op : {9050u, 148509u, 9052u, 9053u})
        EXPECT_EQ(qk_agent_lookup_handler(op, &h), -1) << op;
    auto c621 = dpadbl::calls_of(621);
    ASSERT_EQ(c621.size(), 1u);
    EXPECT_EQ(half_of(c621[0].in, 4), 3968u);
    EXPECT_EQ(half_of(c621[0].in, 6), 1u);
    auto c5 = dpadbl::calls_of(5);
    ASSERT_EQ(c5.size(), 1u);
    EXPECT_EQ(c5[0].key, HWBD);
    EXPECT_EQ(c5[0].in, le32(0));
}

TEST_F(InbAgent, native_vlan_one_is_not_made_the_in_band_vlan_but_gets_its_domain)
{
    native(1);
    ASSERT_EQ(qk_inb_agent_init(), 0);
    EXPECT_EQ(logs_with("DPA_VLAN_ERR qk_inb_agent_init: Cannot set Inband VLAN to default VLAN 1"), 1u);
    EXPECT_TRUE(dpadbl::calls_of(79).empty());
    ASSERT_EQ(dpadbl::calls_of(4).size(), 1u);
    EXPECT_EQ(half_of(dpadbl::calls_of(4)[0].in, 4), 1u);
    dpadbl::dp().calls.clear();
    qk_inb_agent_exit();
    ASSERT_EQ(dpadbl::calls_of(621).size(), 1u);
    EXPECT_EQ(half_of(dpadbl::calls_of(621)[0].in, 4), 1u) << "the domain's own VLAN";
}

TEST_F(InbAgent, failures_unwind_from_their_step)
{
    struct row {
        uint16_t failing;
        bool destroys;
    };
    // 67 (LTL 1's MAC: code 2), 54 (code 4), 75 (code 3) destroy the domain;
    // 4 (code 6), 66 and 79 (code 7) undo nothing.
    for (row c : {row{67, true}, row{54, true}, row{75, true}, row{4, false}, row{66, false}, row{79, false}}) {
        dpadbl::dp().calls.clear();
        dpadbl::dp().fail.clear();
        dpadbl::dp().fail[c.failing] = 1;
        in_band_vlan(3968);
        EXPECT_EQ(qk_inb_agent_init(), 1) << c.failing;
        EXPECT_EQ(dpadbl::calls_of(5).size(), c.destroys ? 1u : 0u) << c.failing;
        qk_agent_handler_t h = nullptr;
        EXPECT_EQ(qk_agent_lookup_handler(9050, &h), -1) << "no opcode installed";
    }
    dpadbl::dp().fail.clear();
    dpadbl::dp().fail[17] = 1;
    ASSERT_EQ(qk_inb_agent_init(), 0) << "a forwarding entry's failure is a warning only";
    qk_inb_agent_exit();
    // Code 5 still removes the domain; 6 does not.
    for (int code : {5, 6}) {
        ASSERT_EQ(qk_inb_agent_init(), 0);
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_inb_agent_do_exit(code), 1);
        EXPECT_EQ(dpadbl::calls_of(5).size(), code == 5 ? 1u : 0u) << code;
        qk_inb_agent_do_exit(0);
    }
    EXPECT_EQ(qk_inb_agent_do_exit(8), 1);
    EXPECT_EQ(logs_with("DPA_INTERNAL_WARN Invalid failure code 8 given to qk_inb_agent_do_exit()"), 1u);
}

TEST_F(InbAgent, the_in_band_mac_answer_and_the_monitor)
{
    ASSERT_EQ(qk_inb_agent_init(), 0);
    qk_cpm_info_t *rec = cpm(SUP_MAC, QK_CPM_CONN_ONLINE, 0x0501);
    ASSERT_NE(rec, nullptr);
    auto ask = [](uint32_t opcode, const bytes &body) {
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(hzq(opcode, 0x42, body)));
        qk_agent_process_msg(&req);
        return sends();
    };
    const bytes sup_inb = {0x02, 0x5a, 0x3d, 0x77, 0x88, 0x99};
    for (uint32_t op : {9050u, 148509u}) {
        for (bool zero : {true, false}) {
            // An all-zero MAC leaves the one recorded before.
            std::copy(sup_inb.begin(), sup_inb.end(), rec->inband_mac);
            if (!zero)
                memset(rec->inband_mac, 0, 6);
            bytes body = {0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xDE, 0xAD, 0xBE, 0xEF};
            if (!zero)
                std::copy(sup_inb.begin(), sup_inb.end(), body.begin());
            std::vector<sent> s = ask(op, body);
            ASSERT_EQ(s.size(), 1u);
            bytes a(s[0].msg.begin() + 44, s[0].msg.end());
            ASSERT_EQ(a.size(), 284u);
            EXPECT_EQ(word_of(a), 0u) << "status";
            EXPECT_EQ(bytes(a.begin() + 4, a.begin() + 10), INB_MAC);
            EXPECT_EQ(bytes(a.begin() + 10, a.begin() + 24), bytes(14, 0));
            EXPECT_EQ(bytes(a.begin() + 24, a.begin() + 28), (bytes{0xDE, 0xAD, 0xBE, 0xEF}));
            EXPECT_STREQ((const char *)a.data() + 28, "esx-host-5");
            EXPECT_EQ(bytes(rec->inband_mac, rec->inband_mac + 6), sup_inb) << "an all-zero MAC is not recorded";
        }
    }
    EXPECT_TRUE(ask(9050, bytes(11, 1)).empty()) << "11 bytes";
    qk_hzq_req_t req = req_of(rx_frame(hzq(9051, 1, bytes(12, 1))));
    EXPECT_EQ(qk_inb_handle_mac_notify(&req, 9051, (void *)qk_dpa_hzq_payload_get(&req), 12), -1);
    qk_dpa_hzq_drop(0, &req);

    // The local in-band MAC cannot be read: status -1, the word echoed, no name.
    dpadbl::dp().fail[65] = 1;
    std::vector<sent> s = ask(9050, bytes(12, 0));
    ASSERT_EQ(s.size(), 1u);
    bytes a(s[0].msg.begin() + 44, s[0].msg.end());
    EXPECT_EQ((int32_t)word_of(a), -1);
    EXPECT_EQ(a[28], 0);
    EXPECT_EQ(logs_with("DPA_MAC_ERR Failed getting local Inband MAC"), 1u);
    dpadbl::dp().fail.clear();

    // No host name: status 0 and the MAC, the name left empty, logged.
    dpadbl::dp().fail[52] = 1;
    s = ask(9050, bytes(12, 0));
    ASSERT_EQ(s.size(), 1u);
    a.assign(s[0].msg.begin() + 44, s[0].msg.end());
    EXPECT_EQ(word_of(a), 0u);
    EXPECT_EQ(bytes(a.begin() + 4, a.begin() + 10), INB_MAC);
    EXPECT_EQ(a[28], 0);
    EXPECT_EQ(logs_with("DPA_INTERNAL_WARN No hostname available"), 1u);
    dpadbl::dp().fail.clear();

    // Monitor begin and end: 528 zero bytes; the capture count moves by op 76.
    bytes mon(520, 0);
    mon[516] = 9;
    for (auto [op, flag] : {std::pair{9052u, 1u}, {9053u, 0u}}) {
        dpadbl::dp().calls.clear();
        s = ask(op, mon);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(bytes(s[0].msg.begin() + 44, s[0].msg.end()), bytes(528, 0));
        ASSERT_EQ(dpadbl::calls_of(76).size(), 1u);
        EXPECT_EQ(dpadbl::calls_of(76)[0].in, le32(flag));
    }
    // A short monitor request is answered without reading past its end.
    EXPECT_EQ(ask(9052, bytes(3, 0)).size(), 1u);
    qk_inb_agent_exit();
}
