// show port security against recorded replies: an access port, a trunk
// whose secondaries map to two primaries, a trunk without mappings and
// port security on, an internal port; the tool's table and the remote
// command line's pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpa_call.h"
#include "dpfake.h"
#include "hsw_rcli.h"
#include "qk_cmd_security.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint32_t RESOLVED = 2u << 24;
const std::vector<uint32_t> PORTS = {5, 18, 50, 51};
// Domains 1-4 and their VLANs; the trunk 50 maps 101 and 102 to 100, 201 to 200.
const uint16_t DOMAIN_VLAN[5] = {0, 10, 101, 102, 201};

void put(std::vector<uint8_t> &b, size_t off, uint32_t v, size_t n)
{
    memcpy(b.data() + off, &v, n);
}

uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &, bool *handled)
{
    *handled = true;
    switch (c.opcode) {
    case 25:  // the next valid port
        for (uint32_t p : PORTS)
            if (c.ident == 0xFFFFFFFFu || p > c.ident) {
                put(b1, 0, p, 4);
                return 0;
            }
        return 2;
    case 44: {  // port info: mode, if_index, admin state up
        uint32_t ltl = c.ident & 0xFFFFFF;
        if (c.ident >> 24 != 2)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        put(b1, 0, ltl, 4);
        put(b1, 4, ltl >= 50 ? 0x1C010010u + (ltl - 50) * 0x10 : 0, 4);
        b1[24] = ltl >= 50 ? 1 : 0;
        b1[27] = 1;
        put(b1, 32, 1, 2);
        return 0;
    }
    case 222:  // port security on LTL 51
        std::fill(b1.begin(), b1.end(), 0);
        b1[80] = c.ident == (51 | RESOLVED) ? 1 : 0;
        return 0;
    case 619: {  // the next domain
        if (c.ident >= 4)
            return 2;
        put(b1, 0, c.ident + 1, 4);
        return 0;
    }
    case 48:
        if (c.ident < 1 || c.ident > 4)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        put(b1, 4, DOMAIN_VLAN[c.ident], 2);
        return 0;
    case 165: {  // trunk 50's table: u16 mapped out, u16 VLAN in
        if (c.ident != 50 || c.in.size() < 4)
            return 4;
        uint16_t vlan;
        memcpy(&vlan, c.in.data() + 2, 2);
        uint16_t mapped = vlan == 101 || vlan == 102 ? 100 : vlan == 201 ? 200 : vlan;
        put(b1, 0, mapped, 2);
        put(b1, 2, vlan, 2);
        return 0;
    }
    default:
        return 2;
    }
}

const std::string LEGEND = "  *T = Trunk \n  *A = Access \n  *P = Promiscous \n  *I = Isolated \n  *C = Community \n"
                           "  LTL   CPM Port  Mode  PortSec  PVLAN  SVLAN\n";
const std::string ROW18 = "   18             A                    \n";
const std::string ROWS50 = "   50   Veth4098  T (P)           100  101-102\n"
                           "   50   Veth4098  T (P)           200  201\n";
const std::string ROW51 = "   51   Veth4099  T          ON        \n";

class PortSecurityTable : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        mod = hsw_module_create("dpfake_portsec");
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
    // The text of one call and, on the remote command line, its more-output value.
    static std::pair<std::string, uint32_t> run(const char *args, bool remote = false)
    {
        std::string a = args ? args : "";
        hsw_rcli_fromdpa = remote ? 1 : 0;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_more_output = 0;
        qk_port_security_table_dump(args ? a.data() : nullptr);
        std::pair<std::string, uint32_t> out{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer),
                                             hsw_rcli_more_output};
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_fromdpa = 0;
        hsw_rcli_more_output = 0;
        return out;
    }
};

}  // namespace

TEST_F(PortSecurityTable, TrunkGroupsByPrimaryAndOnePortAPageRemotely)
{
    EXPECT_EQ(run(nullptr).first, LEGEND + ROW18 + ROWS50 + ROW51);
    EXPECT_EQ(run("internal").first, LEGEND + "    5   Internal  A                    \n" + ROW18 + ROWS50 + ROW51);
    // Remote: the first page carries the legend; a cookie continues after
    // its port without it; the last page ends the walk.
    EXPECT_EQ(run(nullptr, true), std::make_pair(LEGEND + ROW18, 18u));
    EXPECT_EQ(run("cookie 18", true), std::make_pair(ROWS50, 50u));
    EXPECT_EQ(run("cookie 50", true), std::make_pair(ROW51, 51u));
    EXPECT_EQ(run("cookie 51", true), std::make_pair(std::string(), 0u));
}
