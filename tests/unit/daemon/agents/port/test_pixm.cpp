// The port-index map on the recording call channel: local LTLs of interface
// indexes, the vEth map and its bindings, and the per-VLAN forwarding state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qk_log.h"
#include "qkdebug_flags.h"

#include "pa_env.h"

namespace {

// Fixture for the map tests: a started port agent on the recording channel, so a test checks both
// the return value and the calls sent to the data path.
class Pixm : public PaTest {
protected:
    void SetUp() override
    {
        PaTest::SetUp();
        ASSERT_TRUE(start());
        // Drops the calls made by the start, so that the counts in a test cover only what the test
        // itself triggers.
        dpadbl::dp().calls.clear();
    }
    // Reads the first four bytes of a call's input, the LTL in a binding (op 144) or a BD join (op
    // 6). Input shorter than four bytes reads as 0, the same as an unbinding.
    static uint32_t bound(const dpadbl::call &c)
    {
        uint32_t v = 0;
        if (c.in.size() >= 4)
            memcpy(&v, c.in.data(), 4);
        return v;
    }
    // Answers op 31 with a port mode and op 96 with a state, op 623 with HWBD 7.
    void port(uint32_t mode, uint8_t state)
    {
        // The lambda captures by value because it outlives this call; it stays installed until the
        // next port() or a reset to nullptr. Returning false leaves an operation unanswered by it.
        dpadbl::dp().answer = [mode, state](const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t,
                                            uint32_t *status) {
            *status = 0;
            if (c.opcode == 31 && len >= 4)
                memcpy(buf, &mode, 4);
            else if (c.opcode == 96 && len >= 6)
                static_cast<uint8_t *>(buf)[2] = state;
            else if (c.opcode == 623 && len >= 4) {
                uint32_t hwbd = 7;
                memcpy(buf, &hwbd, 4);
            } else
                return false;
            return true;
        };
    }
};

}  // namespace

// Local vEth n maps to 50 + n up to 989 (1039), and Ethernet n to 18 + n up to 31 (49), just below
// the first vEth LTL. Anything else gives 0, which means no LTL.
TEST_F(Pixm, LocalIndexesGiveTheirLtlsOnThisCardOnly)
{
    struct {
        uint32_t index;
        uint32_t ltl;
    } cases[] = {
        {pat::lveth(0), 50},     {pat::lveth(989), 1039}, {pat::lveth(990), 0},  {pat::eth(0), 18},
        {pat::eth(31), 49},      {pat::eth(32), 0},       {pat::lveth(5, 6), 0}, {pat::eth(1, 4), 0},
        {pat::veth(77), 0},      {0x09000001, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(qk_ifindex_to_lltl(c.index), c.ltl) << std::hex << c.index;
    // The lookup depends on op 54, so even a valid local index yields 0 once that operation fails.
    dpadbl::dp().fail[54] = 1;
    EXPECT_EQ(qk_ifindex_to_lltl(pat::lveth(0)), 0u) << "no card number";
}

TEST_F(Pixm, AnAttachedVethIsMappedAndBoundAndUnboundOnDetach)
{
    ASSERT_EQ(qk_attach_veth(pat::lveth(12), pat::veth(100)), 0);
    ASSERT_EQ(qk_attach_veth(pat::lveth(13), pat::veth(100)), 0) << "the second mapping wins";
    auto c = dpadbl::calls_of(144);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].key, pat::veth(100));
    // Local vEth 13 gives 50 + 13 = 63; the first mapping had bound 62.
    EXPECT_EQ(bound(c[1]), 63u);
    EXPECT_EQ(qk_ifindex_to_lltl(pat::veth(100)), 63u);
    uint32_t l = 0;
    EXPECT_EQ(qk_veth_to_lveth(pat::veth(100), &l), 0);
    EXPECT_EQ(l, pat::lveth(13));
    // The mapping exists here, so 2 reports the missing output pointer, as distinct from the 1 for
    // an unknown vEth below.
    EXPECT_EQ(qk_veth_to_lveth(pat::veth(100), nullptr), 2);

    EXPECT_EQ(qk_detach_veth(pat::veth(100)), 0);
    // A detach reuses the binding operation with LTL 0.
    EXPECT_EQ(bound(dpadbl::calls_of(144).back()), 0u);
    EXPECT_EQ(qk_veth_to_lveth(pat::veth(100), &l), 1);
    EXPECT_EQ(qk_ifindex_to_lltl(pat::veth(100)), 0u);

    // A refused binding keeps the daemon's entry; an index without a port binds nothing.
    dpadbl::dp().fail[144] = 2;
    EXPECT_EQ(qk_attach_veth(pat::lveth(14), pat::veth(101)), 2);
    EXPECT_EQ(qk_ifindex_to_lltl(pat::veth(101)), 64u);
    // Counted beforehand because the refused attach must fail before reaching the data path,
    // leaving the number of bindings unchanged.
    size_t before = dpadbl::calls_of(144).size();
    EXPECT_EQ(qk_attach_veth(pat::eth(1), pat::veth(102)), -1);
    EXPECT_EQ(dpadbl::calls_of(144).size(), before);
    dpadbl::dp().fail.erase(144);
    EXPECT_EQ(qk_attach_eth(pat::eth(31)), 0);
    EXPECT_EQ(bound(dpadbl::calls_of(144).back()), 49u);
    EXPECT_EQ(qk_attach_eth(pat::eth(32)), 0);
    EXPECT_EQ(bound(dpadbl::calls_of(144).back()), 0u) << "Ethernet port 32 has no LTL";
    EXPECT_EQ(qk_port_channel_to_lltl(4096), 0u);

    // Local vEth port 990 has no LTL: its vEth is bound to nothing and looks up as 0.
    EXPECT_EQ(qk_attach_veth(pat::lveth(990), pat::veth(103)), 0);
    EXPECT_EQ(bound(dpadbl::calls_of(144).back()), 0u);
    EXPECT_EQ(qk_ifindex_to_lltl(pat::veth(103)), 0u);
    EXPECT_EQ(qk_attach_veth(pat::lveth(989), pat::veth(104)), 0);
    EXPECT_EQ(bound(dpadbl::calls_of(144).back()), 1039u);
}

TEST_F(Pixm, AHostSwitchResetEmptiesTheMapAndAnswersTheDataPathsClearing)
{
    ASSERT_EQ(qk_attach_veth(pat::lveth(12), pat::veth(100)), 0);
    EXPECT_EQ(qk_pixm_hsw_reset(), 0u);
    EXPECT_EQ(dpadbl::calls_of(170).size(), 1u);
    uint32_t l = 0;
    EXPECT_EQ(qk_veth_to_lveth(pat::veth(100), &l), 1);
    // The reset passes on the data path's status, here 5, as its own result.
    dpadbl::dp().fail[170] = 5;
    EXPECT_EQ(qk_pixm_hsw_reset(), 5u);
}

// Each step sets the port's mode and current state with port(), then requests a state for VLAN 100
// and checks which operations follow.
TEST_F(Pixm, ForwardingOnAnAccessPortJoinsTheBdATrunkIsLeftAloneAnInternalPortKeepsItsMembership)
{
    port(0, 0);
    EXPECT_EQ(qk_pixm_set_cbl_state(20, 100, 1, 0), 0);
    auto add = dpadbl::calls_of(6);
    ASSERT_EQ(add.size(), 1u);
    // The join is keyed by the HWBD that op 623 returned, not by VLAN 100.
    EXPECT_EQ(add[0].key, 7u);
    EXPECT_EQ(bound(add[0]), 20u);
    auto set = dpadbl::calls_of(74);
    ASSERT_EQ(set.size(), 1u);
    // The record holds the VLAN in its first two bytes, low byte first, the new state in byte 2
    // and the call's last argument in byte 4.
    EXPECT_EQ(set[0].in, (dpadbl::bytes{100, 0, 1, 0, 0, 0}));
    auto hw = dpadbl::calls_of(623);
    ASSERT_EQ(hw.size(), 1u);
    EXPECT_EQ(hw[0].in[36], 100);
    EXPECT_EQ(hw[0].in[6], 1);

    dpadbl::dp().calls.clear();
    // Going from state 1 to 0 takes the opposite path: op 7 is sent once, and the last argument,
    // 4, shows up in byte 4.
    port(0, 1);
    EXPECT_EQ(qk_pixm_set_cbl_state(20, 100, 0, 4), 0);
    EXPECT_EQ(dpadbl::calls_of(7).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(74).at(0).in, (dpadbl::bytes{100, 0, 0, 0, 4, 0}));

    dpadbl::dp().calls.clear();
    port(1, 0);
    EXPECT_EQ(qk_pixm_set_cbl_state(20, 100, 1, 0), 0);
    EXPECT_TRUE(dpadbl::calls_of(74).empty()) << "a trunk is left alone";

    dpadbl::dp().calls.clear();
    port(0, 0);
    // LTL 5 lies below the Ethernet range that starts at 18; its state is still written, but no
    // join is sent.
    EXPECT_EQ(qk_pixm_set_cbl_state(5, 100, 1, 0), 0);
    EXPECT_TRUE(dpadbl::calls_of(6).empty());
    EXPECT_EQ(dpadbl::calls_of(74).size(), 1u);

    dpadbl::dp().answer = nullptr;
    dpadbl::dp().fail[96] = 1;
    // A failed read of the current state ends in the function's own code 2, not the status 1
    // injected here.
    EXPECT_EQ(qk_pixm_set_cbl_state(20, 100, 1, 0), 2);
}

TEST_F(Pixm, AVlanSetPrintsAsRangesAtDebugLevelOnly)
{
    qk_bmp4096_t b{};
    b.size = 512;
    // Bits run from the high end of each byte: VLAN 5 is 0x04 in byte 0, and VLAN 100 is 0x08 in
    // byte 12.
    for (int v : {1, 2, 3, 5, 100})
        b.bits[v / 8] |= (uint8_t)(0x80 >> (v % 8));
    // Static because the forward lambda captures nothing and can reach only static storage;
    // cleared since the contents would survive a repeated run.
    static std::vector<std::string> lines;
    lines.clear();
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        lines.push_back(e->text);
        return 0;
    });
    auto texts = [] { return lines; };
    uint32_t saved = qk_debug_print_qkpixmagent, saved_file = qk_debug_log_file;
    qk_debug_log_file = 0;  // log lines go to the data path's ring
    qk_pixm_print_bmp4096_dbg("allowed", &b);
    EXPECT_TRUE(texts().empty()) << "debug level off";
    qk_debug_print_qkpixmagent |= QKDEBUG_DEBUG;
    qk_pixm_print_bmp4096_dbg("allowed", &b);
    qk_bmp4096_t none{};
    none.size = 512;
    qk_pixm_print_bmp4096_dbg("none", &none);
    qk_pixm_print_bmp4096_dbg("null", nullptr);
    // The debug settings and the forward are process-wide, so they are put back before later tests
    // run.
    qk_debug_print_qkpixmagent = saved;
    qk_debug_log_file = saved_file;
    qk_log_set_forward(nullptr);
    // A filled set logs its list and then a separate newline entry, while an empty or null set
    // logs a single line. The run 1, 2, 3 collapses to 1-3; lone VLANs stand by themselves.
    EXPECT_EQ(texts(), (std::vector<std::string>{"allowed - List : 1-3,5,100\n", "\n", "none - List <empty>\n",
                                                 "null - List <empty>\n"}));
}
