// show port security against recorded replies: an access port, a trunk
// whose secondaries map to two primaries, a trunk without mappings and
// port security on, an internal port; the tool's table and the remote
// command line's pages. show portsec stats with the daemon's settings from
// a command-API server thread.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dpa_call.h"
#include "dpfake.h"
#include "hsw_rcli.h"
#include "qk_cmd_l2_print.h"
#include "qk_cmd_security.h"
#include "qk_hswcmd_indirect.h"
#include "uw/host_root.h"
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
    case 222:  // port security on LTL 51; the data path's inactivity bit on 51
        std::fill(b1.begin(), b1.end(), 0);
        b1[80] = c.ident == (51 | RESOLVED) ? 0x09 : 0;
        return 0;
    case 281:  // the virtual interface index of the virtual ports
        if (c.ident < 50)
            return 2;
        put(b1, 0, 0x1C000000u + c.ident, 4);
        return 0;
    case 541:  // option 82 inserted
        b1[0] = 1;
        return 0;
    case 540:  // an 80-character option-82 text on 50, from byte 4 of 88
        if (c.len1 < 88)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        if (c.ident == 50)
            memset(b1.data() + 4, 'o', 80);
        return 0;
    case 9: {  // domain 1's ports: 50 and 51
        uint32_t prev;
        memcpy(&prev, c.in.data(), 4);
        uint32_t next = prev == 0xFFFFFFFFu ? 50 : prev == 50 ? 51 : 0;
        if (c.ident != 1 || next == 0)
            return 2;
        put(b1, 0, next, 4);
        return 0;
    }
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

namespace {

// The daemon's port-security settings (command-API operation 13), one
// connection answered until it closes: LTL 50 ages by inactivity, 51 by
// both kinds, is sticky and allows 7 addresses. The flags of each request.
struct sec_data_server {
    int lfd = -1;
    std::thread th;
    std::vector<uint8_t> flags;
    void start()
    {
        std::string path = hsw_host_path(QK_HSWCMD_SOCKET_PATH);
        ASSERT_EQ(hsw_host_mkdirs(QK_HSWCMD_SOCKET_PATH), 0);
        unlink(path.c_str());
        lfd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(lfd, (sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(listen(lfd, 1), 0);
        th = std::thread([this] {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0)
                return;
            qk_dpa_indirect_req h;
            uint8_t b[12];
            while (recv(fd, &h, sizeof h, MSG_WAITALL) == (ssize_t)sizeof h && h.bsize1 == sizeof b &&
                   recv(fd, b, sizeof b, MSG_WAITALL) == (ssize_t)sizeof b) {
                flags.push_back(h.flags1);
                uint16_t max = h.ident == 51 ? 7 : 5;
                memcpy(b + 4, &max, 2);
                b[6] = h.ident == 51 ? 0x0c : 0x08;
                b[7] = h.ident == 51 ? 0x20 : 0;
                uint32_t age = 300;
                memcpy(b + 8, &age, 4);
                h.status = 0;
                send(fd, &h, sizeof h, MSG_NOSIGNAL);
                send(fd, b, sizeof b, MSG_NOSIGNAL);
            }
            close(fd);
        });
    }
    ~sec_data_server()
    {
        if (qk_hswcmd_call_fd >= 0)
            close(qk_hswcmd_call_fd);
        qk_hswcmd_call_fd = -1;
        if (lfd >= 0) {
            shutdown(lfd, SHUT_RDWR);
            close(lfd);
        }
        if (th.joinable())
            th.join();
        unlink(hsw_host_path(QK_HSWCMD_SOCKET_PATH).c_str());
    }
};

std::string printed(int (*fn)())
{
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    fn();
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    return out;
}

}  // namespace

// show portsec stats takes inactivity ageing from the daemon's ageing type
// and puts two blanks before that column; a domain's listing takes it from
// the data path's flags, with three blanks. Operation 13 goes with flags 1.
TEST_F(PortSecurityTable, PortsecStatsAgeingTypeByListing)
{
    sec_data_server srv;
    ASSERT_NO_FATAL_FAILURE(srv.start());
    const std::string head = "  LTL   if_index  Max         Aging   Aging     DSM  Sticky   VM\n"
                             "                  Secure      Time    Type      Bit  Enabled  Name\n"
                             "                  Addresses\n";
    EXPECT_EQ(printed([] { return qk_show_portsec_stats(nullptr); }),
              head + "   50   1c000032          5     300  Inactive  Clr       No     None\n"
                     "   51   1c000033          7     300  Absolute  Clr      Yes     None\n");
    EXPECT_EQ(printed([] { return qk_show_portsec_stats_bd(1); }),
              head + "   50   1c000032          5     300       None  Clr       No     None\n"
                     "   51   1c000033          7     300   Absolute  Clr      Yes     None\n");
    EXPECT_EQ(srv.flags, std::vector<uint8_t>(4, 1));
}

// show dhcps opt82 reads each virtual port's 88-byte record and prints its
// whole 80-character text.
TEST_F(PortSecurityTable, Opt82ShowsTheWholeTextOfEachVirtualPort)
{
    EXPECT_EQ(printed([] { return qk_dhcps_show_dhcp_opt82_intf(nullptr); }),
              "Snooping Information Option = Enabled\n  LTL     Opt82 String\n   50       " + std::string(80, 'o') +
                  "\n   51       \n");
}
