// The security-group tag shows against recorded replies (the running data
// path has no tag subsystem yet): with the feature on, each port's tag
// settings and the tagged addresses (learnt by DHCP, and by device
// tracking once it is on; configured and exchanged pairs); with the
// feature off; and with every tag operation refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpa_call.h"
#include "dpfake.h"
#include "hsw_rcli.h"
#include "qk_cmd_security.h"
#include "qk_cmd_ztg.h"
#include "vmk/vmk_module.h"

namespace {

enum class ztg { on, off, absent };
ztg feature;
bool tracking;

void put(std::vector<uint8_t> &b, size_t off, uint32_t v, size_t n) { memcpy(b.data() + off, &v, n); }

struct learnt {
    uint32_t ip, ltl;
    uint8_t reason;
    uint32_t bd;
};
// 10.0.0.5 and .6 on the tagged port 50 (DHCP, device tracking), .7 on the
// untagged 51, .8 in a segment domain.
const learnt LEARNT[] = {{0x0A000005, 50, 1, 1}, {0x0A000006, 50, 0, 1}, {0x0A000007, 51, 1, 1}, {0x0A000008, 50, 1, 2}};

uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &, bool *handled)
{
    *handled = true;
    const bool tag_op = c.opcode == 920 || c.opcode == 726 || c.opcode == 724 || c.opcode == 1118 || c.opcode == 1119;
    if (tag_op && feature == ztg::absent)
        return 2;
    switch (c.opcode) {
    case 25:  // the next valid port
        for (uint32_t p : {18u, 50u, 51u})
            if (c.ident == 0xFFFFFFFFu || p > c.ident) {
                put(b1, 0, p, 4);
                return 0;
            }
        return 2;
    case 920:  // LTL 50: tag 100, enabled, not trusted, enforcing, propagating; 18 refused
        if (c.ident == 18)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        if (c.ident == 50) {
            put(b1, 0, 100, 2);
            b1[2] = 1;
            b1[4] = 1;
            b1[5] = 1;
        }
        return 0;
    case 726:
        std::fill(b1.begin(), b1.end(), 0);
        b1[0] = feature == ztg::off;
        b1[1] = tracking;
        return 0;
    case 724:
        put(b1, 0, c.ident == 50 ? 100 : 0, 2);
        return 0;
    case 1118:
        put(b1, 0, 3, 4);
        return 0;
    case 1119: {  // counted: the count word is the buffer's length
        if (c.elements1 != 3 * 14 || c.len1 != 3 * 14)
            return 1;
        const uint32_t src[3] = {1, 2, 7};
        for (uint32_t i = 0; i < 3; i++) {
            put(b1, i * 14, src[i], 4);
            put(b1, i * 14 + 8, 0x0A090901 + i, 4);
            put(b1, i * 14 + 12, 300 + i, 2);
        }
        return 0;
    }
    case 433: {  // the learnt-IP walk: the entry after the cursor's address
        uint32_t cursor;
        memcpy(&cursor, c.in.data(), 4);
        size_t i = 0;
        if (cursor)
            while (i < std::size(LEARNT) && LEARNT[i++].ip != cursor) {
            }
        if (i >= std::size(LEARNT))
            return 4;
        std::fill(b1.begin(), b1.end(), 0);
        put(b1, 0, LEARNT[i].ip, 4);
        put(b1, 4, LEARNT[i].ltl, 4);
        b1[11] = LEARNT[i].reason;
        put(b1, 12, LEARNT[i].bd, 4);
        return 0;
    }
    case 921:  // the port settings and the policy set: taken
    case 922:
    case 923:
    case 924:
    case 925:
    case 929:
        return 0;
    case 48:  // domain 1: VLAN 10; domain 2: a segment
        std::fill(b1.begin(), b1.end(), 0);
        put(b1, 4, c.ident == 1 ? 10 : 99, 2);
        put(b1, 40, c.ident == 2 ? 1 : 0, 2);
        return 0;
    default:
        return 2;
    }
}

class CmdZtg : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        feature = ztg::on;
        tracking = false;
        mod = hsw_module_create("dpfake_ztg");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        dpfake_config cfg;
        cfg.answer = answer;
        ASSERT_EQ(dpfake_register(mod, cfg), 0);
        ASSERT_GE(qk_platform_open(), 0);
    }
    void TearDown() override
    {
        qk_platform_close();
        qk_dpa_call_fd = -1;
        dpfake_unregister();
        hsw_module_destroy(mod);
    }
    static std::string run(int (*fn)(char *))
    {
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        EXPECT_EQ(fn(nullptr), 0);
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
    static std::string run(int (*fn)(char *), const char *args, int *rc)
    {
        std::string a = args;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        *rc = fn(a.data());
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
};

const std::string PORT_HEAD = "ZTG Port Configuration:\n  LTL        SGT   TRU   ENA  ENFO   PROP\n";
const std::string IPSGT_HEAD = "      IP Address LTL   VLAN    BD    SGT    Learnt\n";
const std::string PAIRS = "        10.9.9.1   x     x     x   300     CLI\n"
                          "        10.9.9.2   x     x     x   301     SXP LEARNED\n"
                          "        10.9.9.3   x     x     x   302     INVALID\n";

}  // namespace

TEST_F(CmdZtg, port_settings_list_every_port_with_a_refused_read_as_zeros)
{
    EXPECT_EQ(run(qk_show_ztg_port_config), PORT_HEAD + "   18          0    0     0    0      0\n"
                                                        "   50        100    0     1    1      1\n"
                                                        "   51          0    0     0    0      0\n");
    feature = ztg::absent;
    EXPECT_EQ(run(qk_show_ztg_port_config), PORT_HEAD + "   18          0    0     0    0      0\n"
                                                        "   50          0    0     0    0      0\n"
                                                        "   51          0    0     0    0      0\n");
}

// Learnt addresses of tagged ports: DHCP ones always, device-tracking ones
// once tracking is on; a segment domain keeps the previous VLAN; then the
// pairs by source.
TEST_F(CmdZtg, tagged_addresses_and_pairs)
{
    EXPECT_EQ(run(qk_show_ztg_ipsgt), IPSGT_HEAD + "        10.0.0.5  50     10     1   100     DHCP\n"
                                                   "        10.0.0.8  50     10     2   100     DHCP\n" +
                                          PAIRS);
    tracking = true;
    EXPECT_EQ(run(qk_show_ztg_ipsgt), IPSGT_HEAD + "        10.0.0.5  50     10     1   100     DHCP\n"
                                                   "        10.0.0.6  50     10     1   100     Device Tracking\n"
                                                   "        10.0.0.8  50     10     2   100     DHCP\n" +
                                          PAIRS);
}

TEST_F(CmdZtg, ipsgt_with_the_feature_off_or_absent)
{
    feature = ztg::off;
    EXPECT_EQ(run(qk_show_ztg_ipsgt), "feature ZTG is turned off! ");
    // Every tag operation refused: the header; no port tag, so no row.
    feature = ztg::absent;
    EXPECT_EQ(run(qk_show_ztg_ipsgt), IPSGT_HEAD);
}

// The port settings send what they confirm: a flag's non-zero value as 1,
// the tag as 16 bits; a tag out of range sends nothing. Their usage lines
// name the commands, and the answers carry no trace of the arguments.
TEST_F(CmdZtg, port_settings_and_the_policy_set_send_what_they_confirm)
{
    struct {
        int (*fn)(char *);
        const char *args, *out;
        int rc;
        uint16_t op;
        uint32_t sent;  // the value the operation took (bytes as little-endian)
    } cases[] = {
        {qk_ztg_set_trust, "5 ltl 60", "Set trust to 1 for ltl 60\n", 0, 923, 1},
        {qk_ztg_set_enable, "0 ltl 61", "Set enable to 0 for ltl 61\n", 0, 922, 0},
        {qk_ztg_set_enforcement, "0x10 ltl 62", "Set enforcement to 1 for ltl 62\n", 0, 924, 1},
        {qk_ztg_set_propagate, "1 ltl 63", "Set propagate to 1 for ltl 63\n", 0, 925, 1},
        {qk_ztg_set_sgt, "100 ltl 60", "Set sgt to 100 for ltl 60\n", 0, 921, 100},
        {qk_ztg_set_sgt, "70000 ltl 60",
         "SGT 70000 is not in the range 0..65535\nUsage: hswcmd set ztg sgt <integer> ltl <ltl-num>\n", 1, 921, 0},
        {qk_ztg_set_trust, "1 lt 60", "Usage: hswcmd set ztg trust <0/1> ltl <ltl-num>\n", 1, 923, 0},
        {qk_ztg_set_sgt, "", "No valid parameters specified.\nUsage: hswcmd set ztg sgt <integer> ltl <ltl-num>\n", 1, 921,
         0},
        {qk_ztg_set_enable, "1 ltl",
         "Too few parameters to the command.\nUsage: hswcmd set ztg enable <0/1> ltl <ltl-num>\n", 1, 922, 0},
        {qk_ztg_set_propagate, "1 ltl 60 7",
         "Too many parameters to the command.\nUsage: hswcmd set ztg propagate <0/1> ltl <ltl-num>\n", 1, 925, 0},
        {qk_ztg_set_enforcement, "1 ltl 60 7",
         "Too many parameters to the command.\nUsage: hswcmd set ztg enforcement <0/1> ltl <ltl-num>\n", 1, 924, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        dpfake_clear();
        int rc = -9;
        EXPECT_EQ(run(c.fn, c.args, &rc), c.out);
        EXPECT_EQ(rc, c.rc);
        auto calls = dpfake_calls_of(c.op);
        if (c.rc != 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].ident, (uint32_t)atoi(strstr(c.args, "ltl ") + 4));
        ASSERT_EQ(calls[0].in.size(), c.op == 921 ? 2u : 1u);
        uint32_t sent = 0;
        memcpy(&sent, calls[0].in.data(), calls[0].in.size());
        EXPECT_EQ(sent, c.sent);
    }

    const std::string usage = "Usage: hswcmd set ztg role-based sgt  <sgt> dgt <dgt> access-list <access-list>\n";
    int rc = -9;
    dpfake_clear();
    EXPECT_EQ(run(qk_ztg_set_pol, "10 dgt 20 access web", &rc), usage);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(run(qk_ztg_set_pol, "10 dgt 70000 access-list web", &rc),
              "DGT 70000 is not in the range 0..65535\n" + usage);
    EXPECT_TRUE(dpfake_calls_of(929).empty());
    EXPECT_EQ(run(qk_ztg_set_pol, "10 dgt 20 access-lists web", &rc), "Set sgt to 10 dgt to 20 for rbacl web\n");
    EXPECT_EQ(rc, 0);
    auto calls = dpfake_calls_of(929);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].in.size(), 133u);
    uint16_t sgt, dgt;
    memcpy(&sgt, calls[0].in.data() + 1, 2);
    memcpy(&dgt, calls[0].in.data() + 3, 2);
    EXPECT_EQ(sgt, 10);
    EXPECT_EQ(dgt, 20);
    EXPECT_STREQ(reinterpret_cast<const char *>(calls[0].in.data() + 5), "web");
}
