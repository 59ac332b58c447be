// A soak of a running hswhost: rounds of hostile clients of its control
// socket (300 at once, leaving before their answer, garbage, overlong and
// half lines, idle ones) and of the data path's device (300 connections at
// once, calls naming 16 out-buffers of 4 MiB, garbage and cut-off records).
// The host stays up, answers every well-formed command and call it serves,
// and its descriptors and memory come back to where they started.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hostproc.h"
#include "hsw_dev.h"
#include "hsw_dev_proto.h"
#include "unix_client.h"
#include "uw/host_root.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_status.h"

namespace {

using namespace std::chrono_literals;

constexpr const char *CTL = "/var/run/hswhost.sock";
constexpr const char *DEV = "/vmfs/devices/char/vmkdriver/qssnet";
constexpr int ROUNDS = 3;
constexpr int CROWD = 300;

using unixclient::connect_to;
using unixclient::read_all;

// The first answer line of a connection: "ok" or "error: ..." (10 s).
std::string first_answer(int fd)
{
    std::string got;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        size_t nl;
        while ((nl = got.find('\n')) != std::string::npos) {
            std::string l = got.substr(0, nl);
            got.erase(0, nl + 1);
            if (l == "ok" || l.rfind("error", 0) == 0)
                return l;
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return "<closed>";
        got.append(buf, (size_t)n);
    }
    return "<no answer>";
}

long fd_count(pid_t pid)
{
    long n = 0;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

long rss_kib(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmRSS:", 0) == 0)
            return std::stol(l.substr(6));
    return -1;
}

long threads(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("Threads:", 0) == 0)
            return std::stol(l.substr(8));
    return -1;
}

template <typename F>
bool eventually(F f)
{
    return unixclient::eventually(f, 10ms);
}

// A well-formed command is answered (once a connection is served).
bool command_answered(const std::string &cmd)
{
    return eventually([&] {
        int fd = connect_to(CTL, SOCK_STREAM);
        if (fd < 0)
            return false;
        std::string l = cmd + "\n";
        send(fd, l.data(), l.size(), MSG_NOSIGNAL);
        std::string a = first_answer(fd);
        close(fd);
        return a == "ok";
    });
}

// A call of the device is answered by its driver.
bool device_answers()
{
    int fd = hsw_dev_open(DEV, O_RDWR);
    if (fd < 0)
        return false;
    int r = hsw_dev_ioctl(fd, 0x7fff, 0, nullptr, 0);
    bool answered = r >= 0 || hsw_dev_last_status() != 0;
    hsw_dev_close(fd);
    return answered;
}

// Sends bytes on a connection the host serves (again while it answers
// "busy"), ends the sending side when asked, and returns what came back.
std::string exchange(const std::string &bytes, bool end)
{
    std::string got;
    eventually([&] {
        int fd = connect_to(CTL, SOCK_STREAM);
        if (fd < 0)
            return false;
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (end)
            shutdown(fd, SHUT_WR);
        got = read_all(fd);
        close(fd);
        return got.rfind("error: busy", 0) != 0;
    });
    return got;
}

void ctl_round(std::mt19937 &rng)
{
    // A crowd at once: every connection served gets its answer, the others
    // are told the host is busy.
    std::vector<int> crowd;
    for (int i = 0; i < CROWD; i++) {
        int fd = connect_to(CTL, SOCK_STREAM);
        ASSERT_GE(fd, 0) << i;
        send(fd, "switch list\n", 12, MSG_NOSIGNAL);
        crowd.push_back(fd);
    }
    int served = 0;
    for (int fd : crowd) {
        std::string a = first_answer(fd);
        if (a == "ok")
            served++;
        else
            EXPECT_EQ(a.rfind("error: busy", 0), 0u) << a;
        close(fd);
    }
    EXPECT_GE(served, 1);

    // Gone before the answer.
    for (int i = 0; i < 50; i++) {
        int fd = connect_to(CTL, SOCK_STREAM);
        if (fd < 0)
            continue;
        send(fd, "help\nhelp\n", 10, MSG_NOSIGNAL);
        close(fd);
    }
    // Garbage, an overlong line, a half line: each ends with an error or
    // nothing, and the connection is closed.
    for (int i = 0; i < 20; i++) {
        std::string junk(1 + rng() % 3000, 0);
        for (char &c : junk)
            c = (char)(rng() & 0xff);
        junk.push_back('\n');
        std::string got = exchange(junk, true);
        EXPECT_EQ(got.find("<still open>"), std::string::npos);
        EXPECT_EQ(got.find("\nok\n"), std::string::npos);
    }
    EXPECT_EQ(exchange(std::string(64 * 1024, 'z'), false).rfind("error: command longer than 4096 bytes", 0), 0u);
    EXPECT_EQ(exchange("port remove vm1", true), "error: command without a newline at the end; not run\n");
}

// One OPEN on a raw connection of the device: the connection, or -1.
int raw_open()
{
    int fd = connect_to(DEV, SOCK_SEQPACKET);
    if (fd < 0)
        return -1;
    hsw_dev_writer w;
    w.u32(2);
    std::vector<uint8_t> reply;
    uint8_t type = 0, op = 0;
    if (hsw_dev_send_msg(fd, HSW_DEV_REC_REQ, HSW_DEV_OP_OPEN, w.b) != 0 ||
        hsw_dev_recv_msg(fd, &type, &op, reply, -1, nullptr) != 1 || hsw_dev_reader(reply).u32() != VMK_OK) {
        close(fd);
        return -1;
    }
    return fd;
}

void device_round(std::mt19937 &rng)
{
    // Calls naming sixteen 4 MiB out-buffers, from eight openers at once:
    // refused before any buffer is made.
    std::vector<std::thread> callers;
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; i++)
        callers.emplace_back([&] {
            int fd = raw_open();
            if (fd < 0)
                return;
            hsw_dev_writer w;
            w.u32(0);
            w.u32(HSW_UW_TOKEN(0));
            w.u32(16);
            for (int b = 0; b < 16; b++) {
                w.u32(4u << 20);
                w.u32(HSW_UW_OUT);
            }
            std::vector<uint8_t> reply;
            uint8_t type = 0, op = 0;
            if (hsw_dev_send_msg(fd, HSW_DEV_REC_REQ, HSW_DEV_OP_IOCTL, w.b) == 0 &&
                hsw_dev_recv_msg(fd, &type, &op, reply, -1, nullptr) == 1 &&
                hsw_dev_reader(reply).u32() == VMK_BAD_PARAM)
                refused++;
            close(fd);
        });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(refused.load(), 8);

    // A crowd of idle connections costs the host its descriptors only:
    // another opener is served while they wait.
    std::vector<int> crowd;
    for (int i = 0; i < CROWD; i++) {
        int fd = connect_to(DEV, SOCK_SEQPACKET);
        if (fd >= 0)
            crowd.push_back(fd);
    }
    ASSERT_EQ(crowd.size(), (size_t)CROWD);
    EXPECT_TRUE(device_answers());
    for (int fd : crowd)
        close(fd);

    // Garbage records, a message that claims more than any may hold, a
    // message cut off: each ends its connection.
    for (int i = 0; i < 20; i++) {
        int fd = connect_to(DEV, SOCK_SEQPACKET);
        if (fd < 0)
            continue;
        std::vector<uint8_t> junk(1 + rng() % 200);
        for (auto &b : junk)
            b = (uint8_t)rng();
        junk[0] = 0x55;   // no record type
        if (i % 3 == 1) {
            uint8_t h[HSW_DEV_REC_HDR];
            hsw_dev_rec_hdr(h, HSW_DEV_REC_REQ, HSW_DEV_OP_OPEN, 0xffffff00u);
            memcpy(junk.data(), h, std::min(junk.size(), sizeof h));
        } else if (i % 3 == 2) {
            uint8_t h[HSW_DEV_REC_HDR];
            hsw_dev_rec_hdr(h, HSW_DEV_REC_REQ, HSW_DEV_OP_OPEN, 100000);
            junk.assign(h, h + sizeof h);
            junk.resize(200, 1);
        }
        send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        if (i % 3 != 2) {
            pollfd p = {fd, POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, 10000), 1) << i;
        }
        close(fd);
    }
}

TEST(HswhostSoak, HostileClientsLeaveTheHostUpAnsweringAndWithoutLeaks)
{
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules",
                        {"--switch", "dvs0 size=256", "--vnic", "vm1 backend=mem mac=00:50:56:00:00:01 dvport=17"}))
        << h.seen;
    std::mt19937 rng(36);

    // One round to warm up: what the host makes once is counted at start.
    ctl_round(rng);
    device_round(rng);
    ASSERT_TRUE(command_answered("switch list"));
    std::this_thread::sleep_for(1100ms);   // the control socket reaps its threads each second
    long fds0 = fd_count(h.pid), rss0 = rss_kib(h.pid), threads0 = threads(h.pid);
    ASSERT_GT(fds0, 0);

    for (int r = 0; r < ROUNDS; r++) {
        std::vector<int> idle;
        for (int i = 0; i < 8; i++)
            idle.push_back(connect_to(CTL, SOCK_STREAM));
        ctl_round(rng);
        device_round(rng);
        for (int fd : idle)
            close(fd);
        ASSERT_EQ(kill(h.pid, 0), 0) << "round " << r;
        EXPECT_TRUE(command_answered("port show vm1")) << "round " << r;
        EXPECT_TRUE(device_answers()) << "round " << r;
    }

    EXPECT_TRUE(eventually([&] { return fd_count(h.pid) <= fds0; }))
        << fd_count(h.pid) << " descriptors, " << fds0 << " at start";
    EXPECT_TRUE(eventually([&] { return threads(h.pid) <= threads0; }))
        << threads(h.pid) << " threads, " << threads0 << " at start";
    long rss = rss_kib(h.pid);
    printf("rss %ld KiB at start, %ld KiB after %d rounds; %ld descriptors, %ld threads\n", rss0, rss, ROUNDS, fds0,
           threads0);
#if defined(__SANITIZE_ADDRESS__)
    (void)rss;   // the sanitizer's quarantine keeps freed memory resident
#else
    EXPECT_LE(rss, rss0 + 32 * 1024);
#endif
    EXPECT_EQ(h.stop(), 0);
}

// One command on a connection of its own: its whole answer.
std::string command(const std::string &line)
{
    int fd = connect_to(CTL, SOCK_STREAM);
    if (fd < 0)
        return "<no connection>";
    std::string l = line + "\n";
    send(fd, l.data(), l.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string a = read_all(fd);
    close(fd);
    return a;
}

// Adds and removes a virtual NIC and an uplink, n times each, under the
// same names: the first answer that is not "ok", or "".
std::string port_cycles(int n)
{
    static const char *const cmds[] = {"vnic add vm9 backend=mem mac=00:50:56:00:00:09", "port remove vm9",
                                       "uplink add vmnic9 backend=mem", "port remove vmnic9"};
    for (int i = 0; i < n; i++)
        for (const char *c : cmds) {
            std::string a = command(c);
            if (a.size() < 3 || a.compare(a.size() - 3, 3, "ok\n") != 0)
                return std::string(c) + ": " + a;
        }
    return "";
}

TEST(HswhostSoak, PortsAddedAndRemovedAgainAndAgainHoldNoMemory)
{
    hostproc::host_proc h;
    // One malloc arena and no cache of thread stacks: the control socket's
    // threads (one per connection, reaped each second) would otherwise grow
    // both in steps that depend on the machine's load and hide what is
    // measured.
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"},
                        {"GLIBC_TUNABLES=glibc.malloc.arena_max=1:glibc.pthread.stack_cache_size=0"}))
        << h.seen;
    // What the host keeps at most without a daemon (the notifications that
    // wait for one) fills first.
    ASSERT_EQ(port_cycles(600), "");
    // Then batches of cycles: a leak grows the host in each of them, while
    // the allocator's one-off steps (as the machine's load shifts the host's
    // threads) fall in one batch at most.
    constexpr int BATCH = 500, BATCHES = 3;
    std::vector<long> grown;
    long rss = 0;
    for (int b = 0; b <= BATCHES; b++) {
        if (b > 0) {
            ASSERT_EQ(port_cycles(BATCH), "");
        }
        std::this_thread::sleep_for(1100ms);   // the control socket reaps its threads each second
        long now = rss_kib(h.pid);
        if (b > 0)
            grown.push_back(now - rss);
        rss = now;
    }
    std::string steps;
    for (long g : grown)
        (steps += ' ') += std::to_string(g);
    printf("rss %ld KiB; grown by%s KiB in %d batches of %d vNIC and uplink add/remove pairs\n", rss, steps.c_str(),
           BATCHES, BATCH);
#if defined(__SANITIZE_ADDRESS__)
    (void)grown;   // the sanitizer's quarantine keeps freed memory resident
#else
    // A few kB per thousand cycles at most.
    EXPECT_LE(*std::min_element(grown.begin(), grown.end()), 4L * BATCH / 1000 + 4) << steps;
#endif
    EXPECT_EQ(h.stop(), 0);
}

// Whether the host has closed a connection (it reads as ended).
bool closed_by_host(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1)
        return false;
    char b[16];
    return recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0;
}

TEST(HswhostSoak, IdleAndHalfSentDeviceConnectionsHoldOnlyTheirDescriptorsAndABoundedTime)
{
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;
    // More idle connections and idle opens than requests served at once:
    // every other client is still served.
    std::vector<int> idle, opens;
    for (int i = 0; i < 100; i++)
        idle.push_back(connect_to(DEV, SOCK_SEQPACKET));
    for (int i = 0; i < 80; i++)
        opens.push_back(raw_open());
    for (int fd : idle)
        ASSERT_GE(fd, 0);
    for (int fd : opens)
        ASSERT_GE(fd, 0);
    EXPECT_TRUE(device_answers());

    // Requests sent in part: what they may hold together is bounded, other
    // clients are served meanwhile, and each is closed once its time is up.
    long rss0 = rss_kib(h.pid);
    std::vector<int> halves;
    std::vector<uint8_t> chunk(HSW_DEV_REC_HDR + HSW_DEV_REC_MAX, 0x5a);
    for (int i = 0; i < 64; i++) {
        int fd = raw_open();
        ASSERT_GE(fd, 0);
        hsw_dev_rec_hdr(chunk.data(), HSW_DEV_REC_REQ, HSW_DEV_OP_IOCTL, HSW_CHARDEV_REQUEST_MAX);
        ASSERT_EQ(send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL), (ssize_t)chunk.size());
        for (uint32_t off = HSW_DEV_REC_MAX; off + HSW_DEV_REC_MAX < HSW_CHARDEV_REQUEST_MAX; off += HSW_DEV_REC_MAX) {
            hsw_dev_rec_hdr(chunk.data(), HSW_DEV_REC_CONT, HSW_DEV_OP_IOCTL, off);
            if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != (ssize_t)chunk.size())
                break;
        }
        halves.push_back(fd);
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(device_answers());
    long rss = rss_kib(h.pid);
    printf("rss %ld KiB with 64 requests sent in part, %ld KiB before\n", rss, rss0);
    EXPECT_LE(rss - rss0, (long)(HSW_CHARDEV_PARTIAL_MAX >> 10) + 16 * 1024);
    EXPECT_TRUE(eventually([&] {
        for (int fd : halves)
            if (!closed_by_host(fd))
                return false;
        return true;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(HSW_CHARDEV_REQUEST_MS - 1000));
    for (int fd : halves)
        close(fd);

    // A request longer than any call may be is refused at its first record.
    int fd = raw_open();
    ASSERT_GE(fd, 0);
    hsw_dev_rec_hdr(chunk.data(), HSW_DEV_REC_REQ, HSW_DEV_OP_IOCTL, HSW_CHARDEV_REQUEST_MAX + 1);
    ASSERT_EQ(send(fd, chunk.data(), 1024, MSG_NOSIGNAL), 1024);
    EXPECT_TRUE(eventually([&] { return closed_by_host(fd); }));
    close(fd);

    // The idle ones were never closed by the host; closed, they go.
    for (int x : idle)
        EXPECT_FALSE(closed_by_host(x));
    for (int x : opens)
        EXPECT_FALSE(closed_by_host(x));
    for (int x : idle)
        close(x);
    for (int x : opens)
        close(x);
    EXPECT_TRUE(device_answers());
    EXPECT_EQ(h.stop(), 0);
}

}  // namespace

namespace {

// An idle host (the demo's switch, no port traffic) holds the pools and heaps
// it reserves at start without writing them: its resident memory stays small.
TEST(HswhostSoak, AnIdleHostLeavesItsReservedPoolsUntouched)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory is the sanitizer's under AddressSanitizer";
#else
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=1024"})) << h.seen;
    ASSERT_TRUE(command_answered("switch list"));
    long rss = rss_kib(h.pid);
    EXPECT_GT(rss, 0);
    // About 53 MiB; 78 MiB with the flow pool's entries and locks and the
    // QoS pending records written at start, 133 MiB with every pool written.
    EXPECT_LE(rss, 60L * 1024) << "idle hswhost resident KiB";
#endif
}

}  // namespace
