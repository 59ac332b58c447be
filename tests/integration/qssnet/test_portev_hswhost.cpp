// hswhost as a process with the real modules: properties set and read
// through its control socket, the switch configuration reaching the data
// path, and a port's configuration text across restarts of the host (an
// orderly stop and a kill -9).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "hostproc.h"
#include "uw/host_root.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using hostproc::build_dir;
using hostproc::hostlog;

const std::vector<std::string> HOST_ARGS = {
    "--switch", "dvs1 size=256 uuid=50-1a-2b",
    "--vnic", "vm1.eth0 backend=mem mac=00:50:56:00:00:01 dvport=17 pg=pg-web",
};

// hswhost with the real modules under this test's host root.
struct host_proc : hostproc::host_proc {
    bool start() { return hostproc::host_proc::start(build_dir() + "/modules", HOST_ARGS); }

    // SIGTERM (orderly unload) or SIGKILL; waits for it.
    int stop(int sig)
    {
        if (pid <= 0)
            return -1;
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        close(out);
        out = -1;
        return status;
    }
};

// One command over the control socket: its output lines, the last being
// "ok" or "error: ...".
std::vector<std::string> ctl(const std::string &line)
{
    std::vector<std::string> lines;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    std::string path = hsw_host_path("/var/run/hswhost.sock");
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        if (fd >= 0)
            close(fd);
        return {"error: no socket"};
    }
    std::string l = line + "\n", pending;
    if (write(fd, l.data(), l.size()) != (ssize_t)l.size()) {
        close(fd);
        return {"error: write"};
    }
    for (;;) {
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            if (lines.back() == "ok" || lines.back().rfind("error", 0) == 0) {
                close(fd);
                return lines;
            }
        }
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        pending.append(buf, (size_t)n);
    }
    close(fd);
    return lines;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

void put_file(const char *host_path, const std::string &bytes)
{
    ASSERT_EQ(hsw_host_mkdirs(host_path), 0);
    std::ofstream f(hsw_host_path(host_path), std::ios::binary);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string hex_of(const std::string &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The hex lines of a "prop get" answer, joined.
std::string got_hex(const std::vector<std::string> &out)
{
    std::string h;
    for (auto &l : out)
        if (l.rfind("hex ", 0) == 0)
            h += l.substr(4);
    return h;
}

class portev_hswhost : public ::testing::Test {
protected:
    host_proc host;
    void SetUp() override
    {
        fs::remove_all(hsw_host_path("/etc/vmware"));
        ASSERT_TRUE(host.start());
    }
};

TEST_F(portev_hswhost, switch_configuration_reaches_the_data_path)
{
    std::string cfg(8191, 's');
    cfg.push_back('\0');
    put_file("/tmp/cfg8192", cfg);
    std::string big(8192, 's');
    big.push_back('\0');
    put_file("/tmp/cfg8193", big);
    size_t before = count(hostlog(), "qvs_switch_state: Switch config data");
    EXPECT_EQ(ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/cfg8192").back(), "ok");
    EXPECT_EQ(ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/cfg8193").back(),
              "error: refused: Bad parameter");
    // The data path's switch-state hook got the first (and says so: no
    // switch configuration feature takes it in this build), not the second.
    std::string log = hostlog();
    EXPECT_EQ(count(log, "qvs_switch_state: Switch config data"), before + 1);
    EXPECT_NE(log.find("datalen 8193 exceeds limit 8192"), std::string::npos);
    auto out = ctl("prop get switch com.orvalis.qvs.switch.config");
    EXPECT_EQ(out[0], "length 8192");
}

TEST_F(portev_hswhost, port_configuration_survives_restarts_of_the_host)
{
    // The data path seeded the port's keys at connect.
    auto out = ctl("prop get port vm1.eth0 com.orvalis.qvs.port.config-tlv");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], "text init=0");
    std::string blob;
    for (int i = 0; i < 600; i++)
        blob.push_back((char)(i * 7));
    ASSERT_EQ(ctl("prop set port vm1.eth0 com.orvalis.qvs.port.config-tlv hex=" + hex_of(blob)).back(), "ok");
    out = ctl("prop get port vm1.eth0 com.orvalis.qvs.port.config-tlv");
    EXPECT_EQ(got_hex(out), hex_of(blob));

    EXPECT_TRUE(WIFEXITED(host.stop(SIGTERM)));
    ASSERT_TRUE(host.start());
    out = ctl("prop get port vm1.eth0 com.orvalis.qvs.port.config-tlv");
    EXPECT_EQ(out[0], "length 600");
    EXPECT_EQ(got_hex(out), hex_of(blob));

    host.stop(SIGKILL);
    ASSERT_TRUE(host.start());
    out = ctl("prop get port vm1.eth0 com.orvalis.qvs.port.config-tlv");
    EXPECT_EQ(got_hex(out), hex_of(blob));
    EXPECT_EQ(ctl("prop get port vm1.eth0 com.vmware.common.port.portgroupid")[1], "text pg-web");
}

}  // namespace
