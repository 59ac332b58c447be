// The control tunnel module in a running hswhost: the data path reads its
// mode and security state through the hooks, the switch text's mode line,
// the daemon's commands on the "stun" device, the key pushes and where they
// go after a switch-over of the supervisors, and a stop that ends its
// thread first.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dpcall.h"
#include "hostproc.h"
#include "stun_security_values.h"
#include "uw/host_root.h"
#include "uw/hsw_dev.h"

namespace {

constexpr const char *STUN_DEVICE = "/vmfs/devices/char/vmkdriver/stun";

dpcall::result call_op(int fd, const std::string &line)
{
    dpcall::op o;
    std::string err;
    EXPECT_TRUE(dpcall::parse(line, &o, &err)) << err;
    return dpcall::call(fd, o);
}

void put_host_file(const char *host_path, const std::string &bytes, mode_t mode = 0600)
{
    ASSERT_EQ(hsw_host_mkdirs(host_path), 0);
    std::string path = hsw_host_path(host_path);
    unlink(path.c_str());
    {
        std::ofstream f(path, std::ios::binary);
        f.write(bytes.data(), (std::streamsize)bytes.size());
    }
    chmod(path.c_str(), mode);
}

uint32_t read_u32_op(int fd, uint16_t opcode)
{
    dpcall::op o;
    std::string err;
    EXPECT_TRUE(dpcall::parse(std::to_string(opcode) + " out=4", &o, &err)) << err;
    dpcall::result r = dpcall::call(fd, o);
    EXPECT_EQ(r.status, 0u) << opcode;
    uint32_t v = 0xDEADBEEFu;
    if (r.buf1.size() >= 4)
        memcpy(&v, r.buf1.data(), 4);
    return v;
}

// One open: what its first and its second read give.
std::pair<std::string, ssize_t> two_reads(void)
{
    int fd = hsw_dev_open(STUN_DEVICE, O_RDWR);
    EXPECT_GE(fd, 0);
    char a[8] = {}, b[8] = {};
    ssize_t n = hsw_dev_read(fd, a, sizeof a);
    ssize_t m = hsw_dev_read(fd, b, sizeof b);
    hsw_dev_close(fd);
    return {std::string(a, n > 0 ? (size_t)n : 0), m};
}

TEST(StunHost, TheTunnelAnswersTheDataPathAndTheDaemonAndTheStopEndsItsThread)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;

    int dp = dpcall::open_device();
    ASSERT_GE(dp, 0);
    EXPECT_EQ(read_u32_op(dp, 390), 2u);  // layer-2 tunnel mode
    EXPECT_EQ(read_u32_op(dp, 987), 0u);  // L3 security off
    dpcall::close_device(dp);

    // The thread sets its running flag once it is in its loop, which may be
    // a moment after the start returns.
    auto first = two_reads();
    for (int i = 0; i < 500 && first.first != "1"; i++) {
        usleep(10000);
        first = two_reads();
    }
    EXPECT_EQ(first.first, "1");
    EXPECT_EQ(first.second, 0);

    // A long write is taken whole and acted on by its first 99 bytes.
    int fd = hsw_dev_open(STUN_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    std::string l3ip = "L3IP 10.1.2.3" + std::string(137, ' ');
    ASSERT_EQ(l3ip.size(), 150u);
    EXPECT_EQ(hsw_dev_write(fd, l3ip.data(), l3ip.size()), 150);
    EXPECT_EQ(hsw_dev_write(fd, "quit", 4), 4);
    hsw_dev_close(fd);

    // After "quit" the thread has ended: a fresh open reads "0".
    std::string after;
    for (int i = 0; i < 200 && after != "0"; i++) {
        after = two_reads().first;
        if (after != "0")
            usleep(10000);
    }
    EXPECT_EQ(after, "0");

    size_t mark = hostproc::hostlog().size();
    EXPECT_EQ(h.stop(), 0);
    std::string log = hostproc::hostlog().substr(mark);
    EXPECT_NE(log.find("hswhost: module stun unloaded"), std::string::npos) << log;
    EXPECT_NE(log.find("hswhost: stopped"), std::string::npos) << log;
}

// "HOTSWAPTQL" takes every one of the ten control-packet devices off the
// switch, the last one too.
TEST(StunHost, HotswapTakesAllTenControlPacketDevicesOffTheSwitch)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;
    auto devices_on_switch = [] {
        std::istringstream ports(hostproc::ctl("port list switch=dvs0"));
        std::set<std::string> names;
        for (std::string id, name, rest; ports >> id >> name && std::getline(ports, rest);)
            if (name.rfind("_$none$l2", 0) == 0)
                names.insert(name);
        return names;
    };
    ASSERT_EQ(devices_on_switch().size(), 10u) << hostproc::ctl("port list switch=dvs0");
    int fd = hsw_dev_open(STUN_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hsw_dev_write(fd, "HOTSWAPTQL", 10), 10);
    hsw_dev_close(fd);
    std::set<std::string> left = devices_on_switch();
    EXPECT_TRUE(left.empty()) << *left.begin();
    EXPECT_EQ(h.stop(), 0);
}

TEST(StunHost, ASigtermWithTheThreadRunningStopsItAndExitsZero)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;
    // The thread starts on its own after the load: on a loaded machine the
    // first read may come before it runs.
    std::string running;
    for (int i = 0; i < 200 && running != "1"; i++) {
        running = two_reads().first;
        if (running != "1")
            usleep(10000);
    }
    EXPECT_EQ(running, "1");
    size_t mark = hostproc::hostlog().size();
    EXPECT_EQ(h.stop(), 0);
    std::string log = hostproc::hostlog().substr(mark);
    for (const char *m : {"stun", "qssnet", "trq", "ctldev"})
        EXPECT_NE(log.find(std::string("hswhost: module ") + m + " unloaded"), std::string::npos) << m << "\n" << log;
    EXPECT_EQ(log.find(" left "), std::string::npos) << log;
}

// The switch text of a supervisor that turns the L3 security mode on or off
// and gives the master-key chunks (a NUL ends the text).
std::string l3sec_text(const char *enable, const char *chunk1)
{
    std::string t = std::string("data-version 1.0\nswitch-domain 5\nqvs-mode L3\nenable_l3sec ") + enable +
                    "\nchunk1 " + chunk1 + "\nchunk2 oKGio6Slpqeoqaqr\nchunk3 WltYWV5fXF1SU1BR\n"
                    "profile p access 5\nend-version 1.0\n";
    t.push_back('\0');
    return t;
}

TEST(StunHost, TheSecurityLayersAnswerTheDataPathsOperationsAndTheSwitchTextInstallsTheMasterKey)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    put_host_file(ISEC_KEY_FILE,
                  "part1 = 000102030405 f0e1d2c3b4a5\npart2 = 060708090a 968778695a\npart3 = 0b0c0d0e0f 4b3c2d1e0f\n");
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;

    int dp = dpcall::open_device();
    ASSERT_GE(dp, 0);
    // Operation 270 switches the packet security layer, 269 reads it.
    EXPECT_EQ(read_u32_op(dp, 269), 1u);
    EXPECT_EQ(call_op(dp, "270 in=00000000").status, 0u);
    EXPECT_EQ(read_u32_op(dp, 269), 0u);
    EXPECT_EQ(call_op(dp, "270 in=01000000").status, 0u);
    EXPECT_EQ(read_u32_op(dp, 269), 1u);

    // The supervisor's switch text: the mode on, the master key from the
    // chunks; the debug record stays zero.
    put_host_file("/tmp/l3sec.cfg", l3sec_text("TRUE", "EBESExQVFhcYGRob"));
    EXPECT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/l3sec.cfg").find("ok"),
              std::string::npos);
    EXPECT_EQ(read_u32_op(dp, 987), 1u);
    dpcall::result dbg = call_op(dp, "988 out=85");
    EXPECT_EQ(dbg.status, 0u);
    EXPECT_EQ(dbg.buf1, std::vector<uint8_t>(85, 0));
    dpcall::result st = call_op(dp, "989 out=8");
    EXPECT_EQ(st.status, 0u);
    ASSERT_EQ(st.buf1.size(), 8u);
    // No L3 control interface, no socket: the pushes are made and not sent.
    EXPECT_EQ(st.buf1[0], 0u);
    // "true" in lower case turns the mode off.
    put_host_file("/tmp/l3sec.cfg", l3sec_text("true", "MDEyMzQ1Njc4OTo7"));
    EXPECT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/l3sec.cfg").find("ok"),
              std::string::npos);
    EXPECT_EQ(read_u32_op(dp, 987), 0u);
    dpcall::close_device(dp);
    EXPECT_EQ(h.stop(), 0);
    unlink(hsw_host_path(ISEC_KEY_FILE).c_str());
}

// The switch text's mode line as an operator writes it: the data path reads
// the tunnel's mode and its layer-3 security flag back (operations 390 and
// 987). "L3SEC" turns the flag on, "L3" keeps it, any other mode clears it.
TEST(StunHost, TheSwitchTextsModeLineSetsTheTunnelModeAndTheLayer3SecurityFlag)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;
    int dp = dpcall::open_device();
    ASSERT_GE(dp, 0);
    struct {
        const char *mode;
        uint32_t tunnel, l3sec;
    } steps[] = {{"L3SEC", 3, 1}, {"L3", 3, 1}, {"L2", 2, 0}, {"L3", 3, 0}, {"L3SEC", 3, 1}, {"SNAP", 1, 0}};
    for (auto &st : steps) {
        std::string t = std::string("data-version 1.0\nswitch-domain 5\nqvs-mode ") + st.mode +
                        "\nprofile p access 5\nend-version 1.0\n";
        t.push_back('\0');
        put_host_file("/tmp/mode.cfg", t);
        EXPECT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/mode.cfg").find("ok"),
                  std::string::npos)
            << st.mode;
        EXPECT_EQ(read_u32_op(dp, 390), st.tunnel) << st.mode;
        EXPECT_EQ(read_u32_op(dp, 987), st.l3sec) << st.mode;
    }
    dpcall::close_device(dp);
    EXPECT_EQ(h.stop(), 0);
}

TEST(StunHost, KeyPushesLeaveEveryTwoSecondsWithOneSessionKeyThatTheSupervisorsCodeOpens)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets and the tunnel's raw socket";
    // The supervisor's UDP port on a loopback address of this process.
    uint32_t p = (uint32_t)getpid();
    char sup[32];
    snprintf(sup, sizeof sup, "127.92.%u.%u", (p >> 8) & 255, (p & 255) | 1);
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(4785);
    inet_pton(AF_INET, sup, &a.sin_addr);
    ASSERT_EQ(bind(udp, (sockaddr *)&a, sizeof a), 0) << strerror(errno);

    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules",
                        {"--switch", "dvs0 size=64", "--vnic", "vmk1 backend=mem mac=00:50:56:00:00:11 pg=l3c"}))
        << h.seen;
    int fd = hsw_dev_open(STUN_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hsw_dev_write(fd, "L3IP 127.0.0.1", 14), 14);
    hsw_dev_close(fd);
    // The L3 control port (its profile's capability) gives the tunnel its
    // socket; the chunks give the master key, which pushes at once.
    std::string text = std::string("data-version 1.0\nswitch-domain 5\nqvs-mode L3\nl3control-ipaddr ") + sup +
                       "\nprofile l3c capability l3control\nprofile l3c access 5\nenable_l3sec TRUE\n"
                       "chunk1 EBESExQVFhcYGRob\nchunk2 oKGio6Slpqeoqaqr\nchunk3 WltYWV5fXF1SU1BR\nend-version 1.0\n";
    text.push_back('\0');
    put_host_file("/tmp/l3sec.cfg", text);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/l3sec.cfg").find("ok"),
              std::string::npos);
    std::string frames;
    int got = 0;
    for (; got < 3; got++) {
        pollfd pf = {udp, POLLIN, 0};
        if (poll(&pf, 1, 4000) != 1)
            break;
        uint8_t b[2048];
        ssize_t n = recv(udp, b, sizeof b, 0);
        ASSERT_GT(n, 0);
        static const char d[] = "0123456789abcdef";
        frames += ' ';
        for (ssize_t i = 0; i < n; i++) {
            frames += d[b[i] >> 4];
            frames += d[b[i] & 15];
        }
    }
    auto took = std::chrono::steady_clock::now() - t0;
    close(udp);
    ASSERT_EQ(got, 3) << hostproc::hostlog();
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    // The supervisor's own code opens each under the master key its bit
    // names, made with the switch text's domain.
    std::string out = hostproc::sh_out(std::string("L3SEC_CHUNKS=EBESExQVFhcYGRob,oKGio6Slpqeoqaqr,WltYWV5fXF1SU1BR "
                                                   "L3SEC_DOMAIN=5 /usr/bin/python3 ") +
                                       HSW_SOURCE_DIR "/tests/support/supervisor/l3open.py" + frames);
    std::istringstream lines(out);
    std::set<std::string> keys, nonces;
    for (std::string l; std::getline(lines, l);) {
        ASSERT_EQ(l.rfind("emk=1 key=", 0), 0u) << out;
        keys.insert(l.substr(10, 32));
        nonces.insert(l.substr(l.find("nonce=") + 6));
    }
    EXPECT_EQ(keys.size(), 1u) << out;
    EXPECT_EQ(nonces.size(), 3u) << out;

    // Operation 989: pushed, no answer yet; the count grows once a send has returned.
    int dp = dpcall::open_device();
    ASSERT_GE(dp, 0);
    dpcall::result st;
    uint32_t count = 0;
    for (int i = 0; i < 100 && count < 3; i++) {
        st = call_op(dp, "989 out=8");
        ASSERT_EQ(st.buf1.size(), 8u);
        memcpy(&count, st.buf1.data() + 4, 4);
        if (count < 3)
            usleep(10000);
    }
    dpcall::close_device(dp);
    EXPECT_EQ(st.buf1[0], 1u);
    EXPECT_GE(count, 3u);
    EXPECT_EQ(h.stop(), 0);
}

// A UDP socket on the supervisors' port at a loopback address of this
// process (third byte `net`).
int sup_socket(uint32_t net, std::string *addr)
{
    uint32_t p = (uint32_t)getpid();
    char a[32];
    snprintf(a, sizeof a, "127.%u.%u.%u", net, (p >> 8) & 255, (p & 255) | 1);
    *addr = a;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(4785);
    inet_pton(AF_INET, a, &sa.sin_addr);
    if (fd >= 0 && bind(fd, (sockaddr *)&sa, sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Which of the two sockets the next datagram reaches within ms: 0, 1, or -1.
int next_datagram(const int fds[2], int ms)
{
    pollfd pf[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(pf, 2, ms) < 1)
        return -1;
    int which = (pf[0].revents & POLLIN) ? 0 : 1;
    uint8_t b[2048];
    recv(fds[which], b, sizeof b, 0);
    return which;
}

// The supervisors' switch-over and the removal of the secondary as the
// daemon asks for them (operations 413 and 414) on a running host in
// layer-3 security mode: the key pushes, which go to the primary, leave for
// the former secondary once it is the primary, and still do after the
// former primary, now the secondary, is removed.
TEST(StunHost, AfterTheSupervisorsSwitchOverTheKeyPushesGoToTheFormerSecondary)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets and the tunnel's raw socket";
    std::string primary, secondary;
    int fds[2] = {sup_socket(93, &primary), sup_socket(94, &secondary)};
    ASSERT_GE(fds[0], 0) << strerror(errno);
    ASSERT_GE(fds[1], 0) << strerror(errno);
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules",
                        {"--switch", "dvs0 size=64", "--vnic", "vmk1 backend=mem mac=00:50:56:00:00:11 pg=l3c"}))
        << h.seen;
    int fd = hsw_dev_open(STUN_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hsw_dev_write(fd, "L3IP 127.0.0.1", 14), 14);
    hsw_dev_close(fd);
    std::string text = "data-version 1.0\nswitch-domain 5\nqvs-mode L3SEC\nl3control-ipaddr " + primary +
                       "\nl3control-ipaddr-secondary " + secondary +
                       "\nprofile l3c capability l3control\nprofile l3c access 5\n"
                       "chunk1 EBESExQVFhcYGRob\nchunk2 oKGio6Slpqeoqaqr\nchunk3 WltYWV5fXF1SU1BR\nend-version 1.0\n";
    text.push_back('\0');
    put_host_file("/tmp/l3sec.cfg", text);
    EXPECT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/l3sec.cfg").find("ok"),
              std::string::npos);
    EXPECT_EQ(next_datagram(fds, 4000), 0) << "the first push goes to the primary";
    int dp = dpcall::open_device();
    ASSERT_GE(dp, 0);
    EXPECT_EQ(call_op(dp, "qk_stun_switch_cpm key=0").status, 0u);
    // A push under way at the switch-over may still reach the old primary;
    // the two after it reach the new one.
    int got = next_datagram(fds, 4000);
    if (got == 0)
        got = next_datagram(fds, 4000);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(next_datagram(fds, 4000), 1);
    EXPECT_EQ(call_op(dp, "qk_stun_remove_secondary_cpm key=0").status, 0u);
    EXPECT_EQ(next_datagram(fds, 4000), 1);
    dpcall::close_device(dp);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(h.stop(), 0);
}

}  // namespace
