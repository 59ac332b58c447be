// The property commands of the host control socket, over the socket, on a
// host in the test process: the switch configuration reaches the data
// path's switch-state hook, a port's group change bounces the port.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <hsw/qvs_trq_link.h>
#include <hsw/qvs_trq_prop.h>

#include "dvs/dvs_prop.h"
#include "hswhost_ctl.h"
#include "pe_host.h"
#include "uw/host_root.h"

namespace {

// Drives the host control socket as a client would: it sends text commands, collects the answer
// lines, and then checks what reached the data path doubles. Each test gets a fresh host, control
// server and connection from the fixture. A command ends with a newline and its answer with a line
// that is ok or starts with error, so commands and answers go strictly in turn over the one
// connection.
const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x41, 0x42, 0x43};
constexpr const char *SOCK = "/var/run/pe-ctl.sock";

class dp_ctl : public pe_host {
protected:
    // Stays -1 until the socket exists, because TearDown also runs when SetUp stopped at a failed
    // assertion.
    int fd = -1;
    // Bytes received but not yet split into lines; a read may end in the middle of a line, and the
    // rest arrives with the next one.
    std::string pending;

    void SetUp() override
    {
        pe_host::SetUp();
        ASSERT_EQ(hswhost_ctl_start(SOCK), 0);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        std::string path = hsw_host_path(SOCK);
        // Strictly smaller, to leave room for the terminator copied along below; the host root's
        // own path counts towards the length.
        ASSERT_LT(path.size(), sizeof(sa.sun_path));
        memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    }

    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        // The control server is stopped before the host whose ports and switch it serves.
        hswhost_ctl_stop();
        pe_host::TearDown();
    }

    // Sends one command; its output lines and the last line ("ok" or
    // "error: ...").
    std::vector<std::string> cmd(const std::string &line)
    {
        std::string l = line + "\n";
        EXPECT_EQ(write(fd, l.data(), l.size()), (ssize_t)l.size());
        std::vector<std::string> lines;
        for (;;) {
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string one = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                lines.push_back(one);
                // An output line starting with error would also end the answer here.
                if (one == "ok" || one.rfind("error", 0) == 0)
                    return lines;
            }
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof(buf));
            // The server closed the connection or the read failed: what came so far is returned,
            // without a closing line.
            if (n <= 0)
                return lines;
            pending.append(buf, (size_t)n);
        }
    }

    void put_file(const char *host_path, const std::string &bytes)
    {
        // A failed assertion leaves only this helper, and the calling test carries on.
        ASSERT_EQ(hsw_host_mkdirs(host_path), 0);
        std::ofstream f(hsw_host_path(host_path), std::ios::binary);
        f.write(bytes.data(), (std::streamsize)bytes.size());
    }
};

TEST_F(dp_ctl, switch_configuration_through_the_socket)
{
    // 8191 characters and the terminator make 8192 bytes, the largest value accepted. The one
    // below, a byte longer, is refused and must not reach the data path, so the count of received
    // values stays at 1.
    std::string cfg(8191, 'c');
    cfg.push_back('\0');
    put_file("/tmp/cfg8192", cfg);
    auto out = cmd("prop set switch " QVS_PROP_SWITCH_CONFIG " file=/tmp/cfg8192");
    ASSERT_EQ(out.back(), "ok");
    ASSERT_EQ(pe::st().switch_data.size(), 1u);
    EXPECT_EQ(pe::st().switch_data[0].first, 1u);
    EXPECT_EQ(pe::st().switch_data[0].second, cfg);

    std::string big(8192, 'd');
    big.push_back('\0');
    put_file("/tmp/cfg8193", big);
    out = cmd("prop set switch " QVS_PROP_SWITCH_CONFIG " file=/tmp/cfg8193");
    EXPECT_EQ(out.back(), "error: refused: Bad parameter");
    EXPECT_EQ(pe::st().switch_data.size(), 1u);

    out = cmd("prop get switch " QVS_PROP_SWITCH_CONFIG);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "length 8192");
    EXPECT_EQ(out[1], "text " + cfg.substr(0, 8191));
    // A short text value; a path outside the host root is refused.
    out = cmd("prop set switch " QVS_PROP_SWITCH_CONFIG " text=uplink%20profile=a");
    EXPECT_EQ(out.back(), "ok");
    // 16 characters after %20 is decoded to a space, plus the terminator that a text value gets:
    // 17 bytes.
    EXPECT_EQ(pe::st().switch_data.back().second, std::string("uplink profile=a", 17));
    EXPECT_EQ(cmd("prop set switch " QVS_PROP_SWITCH_CONFIG " file=/tmp/../etc/passwd").back(),
              "error: file= path may not hold . or ..");
    // Five hex digits leave half a byte over.
    EXPECT_EQ(cmd("prop set switch " QVS_PROP_SWITCH_CONFIG " hex=41420").back(), "error: bad hex=");
}

TEST_F(dp_ctl, port_properties_through_the_socket)
{
    vmk_SwitchPortID p = add_vnic("vm1.eth0", VM_MAC, "17");
    auto out = cmd("prop list port vm1.eth0");
    ASSERT_EQ(out.back(), "ok");
    EXPECT_NE(std::find(out.begin(), out.end(), QVS_PROP_PORT_CONFIG), out.end());
    out = cmd("prop get port vm1.eth0 " QVS_PROP_PORT_CONFIG);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], "text init=0");
    // The group changes: the port is bounced (a detach and a new attach).
    size_t attaches = pe::sent(2).size();
    out = cmd("prop set port vm1.eth0 " QVS_PROP_PORT_PGID " text=pg-other");
    ASSERT_EQ(out.back(), "ok");
    // Detach and attach are both sent under message number 2, hence a rise of two for one bounce.
    EXPECT_EQ(pe::sent(2).size(), attaches + 2);
    // Virtual ports start at 50, so the table index is the port's number less 50.
    EXPECT_STREQ(qk_veth_entry(ltl_of(p) - 50)->hdr.pg_name, "pg-other");
    out = cmd("prop poll port vm1.eth0");
    EXPECT_EQ(out.back(), "ok");
    EXPECT_EQ(cmd("prop get port nosuch " QVS_PROP_PORT_CONFIG).back(), "error: no port nosuch");
    // The host status the switch published.
    ASSERT_EQ(qvs_set_dvs_host_status(1, "uplinks down"), VMK_OK);
    out = cmd("prop status");
    EXPECT_EQ(out[0], "status 1 uplinks down");
}

}  // namespace
