// Character devices served by the host and reached through the device
// client: the test module's device, loaded in this process, and devices
// registered by the tests themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hsw_dev.h"
#include "hsw_dev_proto.h"
#include "hswhost_loader.h"
#include "uw/host_root.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_module.h"

extern char **environ;

namespace {

const char *const DEV = "/vmfs/devices/char/vmkdriver/hswtest_hswtest";

std::string build_dir()
{
    const char *b = getenv("HSW_BUILD_DIR");
    return b && b[0] ? b : HSW_TEST_BUILD_DIR;
}

pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int wait_exit(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool readable(int fd, int timeout_ms)
{
    fd_set rs;
    FD_ZERO(&rs);
    FD_SET(fd, &rs);
    struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(fd + 1, &rs, nullptr, nullptr, &tv) == 1;
}

// The test module loaded into this process for the whole binary.
class TestModuleDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const char *names[] = {"hswtest"};
        std::string dir = build_dir() + "/tests/modules";
        ASSERT_EQ(hsw_loader_load(dir.c_str(), names, 1), 0);
    }
    static void TearDownTestSuite() { EXPECT_EQ(hsw_loader_unload(), 0); }
};

qk_dpa_indirect_req call_req(uint32_t bsize1, uint32_t bsize2, uint32_t ident)
{
    qk_dpa_indirect_req req = {};
    req.version = QK_DPA_VERSION;
    req.flags1 = QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2;
    req.ident = ident;
    req.bsize1 = bsize1;
    req.bsize2 = bsize2;
    return req;
}

TEST_F(TestModuleDevice, DeviceIsAPrivateSocketUnderTheHostRoot)
{
    struct stat st;
    ASSERT_EQ(stat(hsw_host_path(DEV).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TestModuleDevice, ClientsInTwoProcessesRunTheirIoctlsConcurrently)
{
    std::string client = build_dir() + "/tests/hsw_test_devclient";
    // Each client's first call waits inside the device until both are in.
    pid_t a = spawn({client, DEV, "50", "2"});
    pid_t b = spawn({client, DEV, "50", "2"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(wait_exit(a), 0);
    EXPECT_EQ(wait_exit(b), 0);

    int fd = hsw_dev_open(DEV, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_GE(hsw_dev_ioctl(fd, 1, 0, nullptr, 0), 2);  // most calls inside at once
    EXPECT_EQ(hsw_dev_close(fd), 0);
}

TEST_F(TestModuleDevice, ThreadsSharingOneDescriptorRunTheirIoctlsConcurrently)
{
    vmk_ModuleID id = hsw_module_find("hswtest");
    int before = hsw_module_use_count(id);
    int fd = hsw_dev_open(DEV, O_RDONLY);
    ASSERT_GE(fd, 0);
    // Each thread's first call waits inside the device until all four are in.
    std::atomic<int> good{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&, t] {
            for (int r = 0; r < 20; r++) {
                uint8_t in[32], out[40];
                for (int i = 0; i < 32; i++)
                    in[i] = (uint8_t)(t * 64 + r + i);
                qk_dpa_indirect_req req = call_req(sizeof in, sizeof out, (uint32_t)(t * 100 + r));
                req.flags2 = r == 0 ? 4 : 0;
                if (hsw_dev_call_req(fd, &req, in, sizeof in, out, sizeof out) != 0 || req.status != 0)
                    return;
                for (int i = 0; i < 40; i++)
                    if (out[i] != (uint8_t)(in[i % 32] ^ 0xA5 ^ (uint8_t)req.ident))
                        return;
            }
            good++;
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(good.load(), 4);
    EXPECT_GE(hsw_dev_ioctl(fd, 1, 0, nullptr, 0), 4);
    EXPECT_EQ(hsw_chardev_open_count("hswtest_hswtest"), 1);  // channels are no opens
    EXPECT_EQ(hsw_dev_close(fd), 0);
    EXPECT_EQ(hsw_module_use_count(id), before);  // one open, one close
}

TEST_F(TestModuleDevice, AddressesOutsideTheShippedBuffersGiveAnErrorStatus)
{
    int fd = hsw_dev_open(DEV, O_RDONLY);
    ASSERT_GE(fd, 0);
    struct {
        const char *what;
        uint32_t ptr1, bsize1, ptr2, bsize2;
    } cases[] = {
        {"in-buffer one byte too long", HSW_UW_TOKEN(1), 17, HSW_UW_TOKEN(2), 8},
        {"in-buffer address near its end", HSW_UW_TOKEN(1) + 14, 4, HSW_UW_TOKEN(2), 8},
        {"a buffer that was not shipped", HSW_UW_TOKEN(5), 4, HSW_UW_TOKEN(2), 8},
        {"a 64-bit pointer's low word", (uint32_t)(uintptr_t)&cases, 4, HSW_UW_TOKEN(2), 8},
        {"address 0", 0, 4, HSW_UW_TOKEN(2), 8},
        {"out-buffer one byte too long", HSW_UW_TOKEN(1), 16, HSW_UW_TOKEN(2), 9},
        {"answer into the in-only buffer", HSW_UW_TOKEN(1), 16, HSW_UW_TOKEN(1), 8},
    };
    for (auto &c : cases) {
        uint8_t in[16 + 8], out[8 + 8];
        memset(in, 0x3C, sizeof in);
        memset(out, 0xEE, sizeof out);
        qk_dpa_indirect_req req = call_req(c.bsize1, c.bsize2, 7);
        req.ptr1 = c.ptr1;
        req.ptr2 = c.ptr2;
        hsw_uw_buf bufs[3] = {{&req, sizeof req, HSW_UW_INOUT}, {in, 16, HSW_UW_IN}, {out, 8, HSW_UW_OUT}};
        errno = 0;
        EXPECT_EQ(hsw_dev_ioctl(fd, 0, HSW_UW_TOKEN(0), bufs, 3), -1) << c.what;
        EXPECT_EQ(errno, EFAULT) << c.what;
        EXPECT_EQ(hsw_dev_last_status(), VMK_INVALID_ADDRESS) << c.what;
        EXPECT_EQ(req.status, 2u) << c.what;  // the request itself was written back
        for (uint8_t x : out)
            EXPECT_EQ(x, 0xEE) << c.what;
        for (uint8_t x : in)
            EXPECT_EQ(x, 0x3C) << c.what;
    }
    // An argument that is no token: the request itself cannot be read.
    qk_dpa_indirect_req req = call_req(0, 0, 0);
    hsw_uw_buf one = {&req, sizeof req, HSW_UW_INOUT};
    EXPECT_EQ(hsw_dev_ioctl(fd, 0, HSW_UW_TOKEN(0) + 1, &one, 1), -1);
    EXPECT_EQ(hsw_dev_last_status(), VMK_INVALID_ADDRESS);

    // The same device still answers a good call.
    uint8_t in[16] = {1, 2, 3}, out[8];
    req = call_req(16, 8, 0);
    ASSERT_EQ(hsw_dev_call_req(fd, &req, in, sizeof in, out, sizeof out), 0);
    EXPECT_EQ(req.status, 0u);
    EXPECT_EQ(out[1], 2 ^ 0xA5);
    EXPECT_EQ(hsw_dev_close(fd), 0);
}

TEST_F(TestModuleDevice, LargeBuffersTravelWholeAndOnlyWrittenBytesComeBack)
{
    int fd = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(fd, 0);
    const uint32_t n = QK_DPA_MAX_DATA_SIZE;
    std::vector<uint8_t> in(n), out(n + 100, 0xEE);
    for (uint32_t i = 0; i < n; i++)
        in[i] = (uint8_t)(i * 7 + (i >> 12));
    qk_dpa_indirect_req req = call_req(n, n, 0x5A);
    ASSERT_EQ(hsw_dev_call_req(fd, &req, in.data(), n, out.data(), n + 100), 0);
    EXPECT_EQ(req.status, 0u);
    for (uint32_t i = 0; i < n; i++)
        ASSERT_EQ(out[i], (uint8_t)(in[i] ^ 0xA5 ^ 0x5A)) << i;
    for (uint32_t i = n; i < n + 100; i++)
        ASSERT_EQ(out[i], 0xEE) << i;
    EXPECT_EQ(hsw_dev_close(fd), 0);
}

TEST_F(TestModuleDevice, ExclusiveOpensAreRefusedWhileTheDeviceIsHeld)
{
    int x = hsw_dev_open(DEV, O_RDWR | O_EXCL | O_NONBLOCK);
    ASSERT_GE(x, 0);
    EXPECT_EQ(hsw_dev_open(DEV, O_RDWR | O_EXCL), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(hsw_dev_last_status(), VMK_BUSY);
    EXPECT_EQ(hsw_dev_open(DEV, O_RDONLY), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(hsw_chardev_open_count("hswtest_hswtest"), 1);
    EXPECT_EQ(hsw_dev_close(x), 0);

    // A shared holder keeps exclusive openers out, not other shared ones.
    int a = hsw_dev_open(DEV, O_RDONLY);
    int b = hsw_dev_open(DEV, O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(hsw_dev_open(DEV, O_RDWR | O_EXCL), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(hsw_dev_close(a), 0);
    EXPECT_EQ(hsw_dev_close(b), 0);
    x = hsw_dev_open(DEV, O_RDWR | O_EXCL);
    EXPECT_GE(x, 0);
    EXPECT_EQ(hsw_dev_close(x), 0);
    EXPECT_EQ(hsw_chardev_open_count("hswtest_hswtest"), 0);
}

TEST_F(TestModuleDevice, AnOpenerThatDiesIsClosedByTheHost)
{
    vmk_ModuleID id = hsw_module_find("hswtest");
    int before = hsw_module_use_count(id);
    pid_t pid = spawn({build_dir() + "/tests/hsw_test_devclient", DEV, "die", "0"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
    // The host notices the end of the connection on its own thread.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hsw_chardev_open_count("hswtest_hswtest") != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(hsw_chardev_open_count("hswtest_hswtest"), 0);
    EXPECT_EQ(hsw_module_use_count(id), before);  // the module's close ran
    int fd = hsw_dev_open(DEV, O_RDWR | O_EXCL);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(hsw_dev_close(fd), 0);
}

TEST_F(TestModuleDevice, WritesOfAnotherProcessArriveInOrderAndItsDeathClosesItsOpen)
{
    vmk_ModuleID id = hsw_module_find("hswtest");
    int before = hsw_module_use_count(id);
    pid_t pid = spawn({build_dir() + "/tests/hsw_test_devclient", DEV, "writedie", "200"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);  // every write was taken whole
    int fd = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 200; i++) {
        char want[32], got[32];
        int n = snprintf(want, sizeof want, "frame %d", i);
        ASSERT_EQ(hsw_dev_read(fd, got, sizeof got), n) << i;
        ASSERT_EQ(memcmp(got, want, (size_t)n), 0) << i;
    }
    EXPECT_EQ(hsw_dev_read(fd, nullptr, 0), -1);  // nothing more
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hsw_chardev_open_count("hswtest_hswtest") != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(hsw_chardev_open_count("hswtest_hswtest"), 1);
    EXPECT_EQ(hsw_module_use_count(id), before + 1);  // the dead opener's close ran
    EXPECT_EQ(hsw_dev_close(fd), 0);
}

TEST_F(TestModuleDevice, AWriteTakesTheWakeUpMarkAsEveryCallDoes)
{
    int reader = hsw_dev_open(DEV, O_RDWR);
    int writer = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(hsw_dev_write(reader, "x", 1), 1);  // the reader writes too
    char buf[8];
    ASSERT_EQ(hsw_dev_read(writer, buf, sizeof buf), 1);
    EXPECT_EQ(hsw_dev_poll(reader), 0);
    ASSERT_EQ(hsw_dev_write(writer, "y", 1), 1);
    EXPECT_TRUE(readable(reader, 10000));
    // The reader's next call is a write: it takes the mark.
    ASSERT_EQ(hsw_dev_write(reader, "z", 1), 1);
    EXPECT_FALSE(readable(reader, 0));
    EXPECT_EQ(hsw_dev_read(writer, buf, sizeof buf), 1);
    EXPECT_EQ(hsw_dev_read(writer, buf, sizeof buf), 1);
    EXPECT_EQ(hsw_dev_close(reader), 0);
    EXPECT_EQ(hsw_dev_close(writer), 0);
}

// Once two of its threads have met on an open, its ioctls run on call
// channels: their answers leave the connection to the open's wake-ups.
TEST_F(TestModuleDevice, AfterThreadsMetOnAnOpenItsIoctlsLeaveTheWakeUpMarkToThePoll)
{
    int reader = hsw_dev_open(DEV, O_RDWR);
    int writer = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    // Two calls meet inside the device: whichever comes second finds the
    // open's connection busy.
    auto meet = [&] {
        qk_dpa_indirect_req req = call_req(0, 0, 0);
        req.flags2 = 2;
        return hsw_dev_call_req(reader, &req, nullptr, 0, nullptr, 0) == 0 && req.status == 0;
    };
    bool other = false;
    std::thread t([&] { other = meet(); });
    EXPECT_TRUE(meet());
    t.join();
    EXPECT_TRUE(other);

    EXPECT_EQ(hsw_dev_poll(reader), 0);
    ASSERT_EQ(hsw_dev_write(writer, "y", 1), 1);
    EXPECT_TRUE(readable(reader, 10000));
    EXPECT_EQ(hsw_dev_ioctl(reader, 2, 0, nullptr, 0), 0);
    EXPECT_TRUE(readable(reader, 0));  // the mark waits for the poll
    EXPECT_EQ(hsw_dev_poll(reader), (int)HSW_DEV_POLL_READ);
    char buf[8];
    EXPECT_EQ(hsw_dev_read(reader, buf, sizeof buf), 1);
    EXPECT_FALSE(readable(reader, 0));
    EXPECT_EQ(hsw_dev_close(reader), 0);
    EXPECT_EQ(hsw_dev_close(writer), 0);
}

// A poll hands the open's ioctls to call channels: the ioctls of a daemon's
// other threads cannot take the mark its watch waits for.
TEST_F(TestModuleDevice, OnceAnOpenIsPolledItsIoctlsLeaveTheWakeUpMarkToThePoll)
{
    int reader = hsw_dev_open(DEV, O_RDWR);
    int writer = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(hsw_dev_ioctl(reader, 2, 0, nullptr, 0), 0);
    EXPECT_EQ(hsw_dev_poll(reader), 0);
    EXPECT_EQ(hsw_dev_ioctl(reader, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(hsw_dev_write(writer, "y", 1), 1);
    EXPECT_TRUE(readable(reader, 10000));
    EXPECT_EQ(hsw_dev_ioctl(reader, 2, 0, nullptr, 0), 0);
    EXPECT_TRUE(readable(reader, 0)) << "the mark waits for the poll";
    EXPECT_EQ(hsw_dev_poll(reader), (int)HSW_DEV_POLL_READ);
    char buf[8];
    EXPECT_EQ(hsw_dev_read(reader, buf, sizeof buf), 1);
    EXPECT_EQ(hsw_dev_close(reader), 0);
    EXPECT_EQ(hsw_dev_close(writer), 0);
}

TEST_F(TestModuleDevice, PollArmsAWakeUpThatMakesTheDescriptorReadable)
{
    int reader = hsw_dev_open(DEV, O_RDWR);
    int writer = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(hsw_dev_poll(reader), 0);
    EXPECT_FALSE(readable(reader, 0));

    const char frame[] = "a whole frame";
    ASSERT_EQ(hsw_dev_write(writer, frame, sizeof frame), (ssize_t)sizeof frame);
    EXPECT_TRUE(readable(reader, 10000));
    EXPECT_EQ(hsw_dev_poll(reader), (int)HSW_DEV_POLL_READ);
    char buf[64];
    ASSERT_EQ(hsw_dev_read(reader, buf, 7), 7);  // one frame per read; the rest is lost
    EXPECT_EQ(memcmp(buf, frame, 7), 0);
    EXPECT_EQ(hsw_dev_read(reader, buf, sizeof buf), -1);
    EXPECT_EQ(hsw_dev_last_status(), VMK_FAILURE);

    // Two frames come back one per read, in order.
    ASSERT_EQ(hsw_dev_write(writer, "one", 3), 3);
    ASSERT_EQ(hsw_dev_write(writer, "two!", 4), 4);
    EXPECT_EQ(hsw_dev_read(reader, buf, sizeof buf), 3);
    EXPECT_EQ(hsw_dev_read(reader, buf, sizeof buf), 4);
    EXPECT_EQ(memcmp(buf, "two!", 4), 0);

    // A wake-up is not sticky: nothing is ready and nothing is pending.
    EXPECT_EQ(hsw_dev_poll(reader), 0);
    EXPECT_FALSE(readable(reader, 0));
    EXPECT_EQ(hsw_dev_close(reader), 0);
    EXPECT_EQ(hsw_dev_close(writer), 0);
}

TEST_F(TestModuleDevice, ClosedOrUnknownDescriptorsAreRefused)
{
    EXPECT_EQ(hsw_dev_ioctl(12345, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(errno, EBADF);
    int fd = hsw_dev_open(DEV, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(hsw_dev_is_device(fd));
    EXPECT_EQ(hsw_dev_close(fd), 0);
    EXPECT_FALSE(hsw_dev_is_device(fd));
    EXPECT_EQ(hsw_dev_poll(fd), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(hsw_dev_open("/vmfs/devices/char/vmkdriver/nosuchdevice", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// --- the call rings -------------------------------------------------------------

// Mappings of ring memory in this process (the host's and the client's).
int ring_mappings()
{
    int n = 0;
    FILE *maps = fopen("/proc/self/maps", "r");
    char line[512];
    while (maps && fgets(line, sizeof line, maps))
        if (strstr(line, "memfd:hsw-dev-ring"))
            n++;
    if (maps)
        fclose(maps);
    return n;
}

// A call of the test module's ioctl 0 with an in-buffer of in_len bytes
// and an out-buffer of out_len bytes, the last 16 of which the driver does
// not write: true when the answer is whole and nothing else was written.
bool echo_call(int fd, uint32_t in_len, uint32_t out_len, uint32_t ident, uint8_t meet = 0)
{
    std::vector<uint8_t> in(in_len), out(out_len, 0xEE);
    for (uint32_t i = 0; i < in_len; i++)
        in[i] = (uint8_t)(i * 13 + ident);
    qk_dpa_indirect_req req = call_req(in_len, out_len - 16, ident);
    req.flags2 = meet;
    if (hsw_dev_call_req(fd, &req, in.data(), in_len, out.data(), out_len) != 0 || req.status != 0)
        return false;
    for (uint32_t i = 0; i < out_len - 16; i++)
        if (out[i] != (uint8_t)(in[i % in_len] ^ 0xA5 ^ (uint8_t)ident))
            return false;
    for (uint32_t i = out_len - 16; i < out_len; i++)
        if (out[i] != 0xEE)
            return false;
    return true;
}

// An ioctl goes through the ring only when its request and largest answer
// fit; the others, and those of an open whose calls never fit, stay on the
// connection. Every call answers the same either way.
// A ring's waiter polls its word only where the answer can come beside it:
// a thread allowed one CPU never does (its peer needs that CPU), one
// allowed two may.
TEST(RingWait, AThreadAllowedOneCpuYieldsAtOnce)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; c++)
        if (CPU_ISSET(c, &all))
            cpus.push_back(c);
    for (size_t n = 1; n <= cpus.size(); n++) {
        bool one = !(n == 1);
        std::thread t([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t i = 0; i < n; i++)
                CPU_SET(cpus[i], &set);
            if (sched_setaffinity(0, sizeof set, &set) == 0)
                one = hsw_dev_one_cpu();
        });
        t.join();
        EXPECT_EQ(one, n == 1) << n << " CPUs allowed";
    }
}

TEST_F(TestModuleDevice, IoctlsThatFitARingGoThroughItTheOthersOverTheConnection)
{
    if (!HSW_DEV_RING_USED)
        GTEST_SKIP() << "calls stay on the connection under ThreadSanitizer";
    // The request's 48 bytes and 12-byte header, three buffers: an answer
    // of n bytes may take 12 + 48 + 12 x 24 + n + 12 x ceil(n / 2).
    const uint32_t largest_fit = (HSW_DEV_RING_DATA - 12 - 48 - 12 * 24) / 7;
    uint32_t out_lens[3] = {48, 0, largest_fit};
    ASSERT_TRUE(hsw_dev_ring_fits(12 + 24 + 48 + 16, out_lens, 3));
    out_lens[2] = largest_fit + 1;
    ASSERT_FALSE(hsw_dev_ring_fits(12 + 24 + 48 + 16, out_lens, 3));
    struct {
        const char *what;
        uint32_t in_len, out_len;
        bool ring;
    } cases[] = {
        {"small", 16, 24, true},
        {"the largest answer that fits", 16, largest_fit, true},
        {"an answer a byte too large", 16, largest_fit + 1, false},
        {"a request too large", HSW_DEV_RING_DATA, 24, false},
        {"both at their largest", QK_DPA_MAX_DATA_SIZE, QK_DPA_MAX_DATA_SIZE, false},
    };
    const int idle = ring_mappings();
    for (auto &c : cases) {
        // The last case's rings go once the host's side of its closed open
        // has let them go: count from there.
        for (int i = 0; i < 500 && ring_mappings() != idle; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A fresh open: its ring is made at its first call that fits.
        int fd = hsw_dev_open(DEV, O_RDWR);
        ASSERT_GE(fd, 0);
        int before = ring_mappings();
        for (int r = 0; r < 3; r++)
            EXPECT_TRUE(echo_call(fd, c.in_len, c.out_len, (uint32_t)(7 + r))) << c.what << " " << r;
        EXPECT_EQ(ring_mappings(), before + (c.ring ? 2 : 0)) << c.what;
        EXPECT_EQ(hsw_dev_close(fd), 0);
    }
    // On one open the two kinds take turns.
    int fd = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(fd, 0);
    for (int r = 0; r < 10; r++)
        for (auto &c : cases)
            ASSERT_TRUE(echo_call(fd, c.in_len, c.out_len, (uint32_t)r)) << c.what << " " << r;
    EXPECT_EQ(hsw_dev_close(fd), 0);
}

// Threads of one open run their ioctls at once through the rings of the
// connections they take (the open's own and a call channel's), each with
// its own answer; only the two ends hold the rings.
TEST_F(TestModuleDevice, ThreadsOfOneOpenRunTheirIoctlsAtOnceThroughTheirRings)
{
    int fd = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(fd, 0);
    int before = ring_mappings();
    std::atomic<int> good{0};
    auto run = [&](int t) {
        // The first calls of both threads meet inside the device, then each
        // makes its own calls while the other does.
        for (int r = 0; r < 200; r++)
            if (!echo_call(fd, 16 + (uint32_t)t, 40 + (uint32_t)(r % 50), (uint32_t)(t * 100 + r), r == 0 ? 2 : 0))
                return;
        good++;
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    EXPECT_EQ(good.load(), 2);
    EXPECT_GE(hsw_dev_ioctl(fd, 1, 0, nullptr, 0), 2);
    if (HSW_DEV_RING_USED) {
        EXPECT_GE(ring_mappings(), before + 4);  // the open's ring and a channel's, at both ends
        for (int i = 0; i < 1024; i++) {
            char link[256] = {};
            std::string p = "/proc/self/fd/" + std::to_string(i);
            if (readlink(p.c_str(), link, sizeof link - 1) > 0) {
                EXPECT_EQ(strstr(link, "hsw-dev-ring"), nullptr) << i << " " << link;
            }
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(ring_mappings() == 0 ? 0 : 1);
        EXPECT_EQ(wait_exit(child), 0);  // a child inherits none of them
    }
    EXPECT_EQ(hsw_dev_close(fd), 0);
}

// A child that goes on with an open its parent used through the rings
// (a daemon that detaches) makes its calls over the connection.
TEST_F(TestModuleDevice, AForkedChildGoesOnWithTheOpenOverItsConnection)
{
    int fd = hsw_dev_open(DEV, O_RDWR);
    ASSERT_GE(fd, 0);
    auto calls = [fd] {
        for (int r = 0; r < 20; r++) {
            char f[8] = {'c', (char)r};
            if (!echo_call(fd, 16, 64, (uint32_t)r) || hsw_dev_write(fd, f, sizeof f) != (ssize_t)sizeof f ||
                hsw_dev_read(fd, f, sizeof f) != (ssize_t)sizeof f || f[1] != (char)r)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(calls());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(calls() && hsw_dev_close(fd) == 0 ? 0 : 1);
    EXPECT_EQ(wait_exit(child), 0);
    close(fd);  // the child closed the open
}

// --- devices registered by the tests ----------------------------------------

struct probe {
    vmk_ModuleID module = VMK_INVALID_MODULE_ID;
    std::atomic<vmk_ModuleID> seen{VMK_INVALID_MODULE_ID};
    std::atomic<int> opens{0}, closes{0};
    VMK_ReturnStatus open_status = VMK_OK;
};

VMK_ReturnStatus probe_open(vmk_CharDevFdAttr *a)
{
    auto *p = static_cast<probe *>(a->deviceData);
    p->opens++;
    p->seen = vmk_ModuleCurrentID;
    return p->open_status;
}

VMK_ReturnStatus probe_close(vmk_CharDevFdAttr *a)
{
    static_cast<probe *>(a->deviceData)->closes++;
    return VMK_OK;
}

VMK_ReturnStatus probe_ioctl(vmk_CharDevFdAttr *a, uint32_t cmd, uint64_t, vmk_IoctlCallerSize, int32_t *result)
{
    static_cast<probe *>(a->deviceData)->seen = vmk_ModuleCurrentID;
    *result = (int32_t)cmd + 1000;
    return VMK_OK;
}

TEST(HostDevice, CallbacksRunAsTheDevicesModuleAndEmptySlotsAnswerOk)
{
    probe p;
    p.module = hsw_module_create("probe1");
    vmk_CharDevOps ops = {probe_open, probe_close, probe_ioctl, nullptr, nullptr, nullptr};
    vmk_CharDev dev;
    ASSERT_EQ(vmk_CharDevRegister(p.module, "probe1", &ops, &p, &dev), VMK_OK);
    EXPECT_EQ(vmk_CharDevRegister(p.module, "probe1", &ops, &p, &dev), VMK_EXISTS);
    EXPECT_EQ(hsw_chardev_count(p.module), 1u);

    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/probe1", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(p.seen.load(), p.module);
    p.seen = VMK_INVALID_MODULE_ID;
    EXPECT_EQ(hsw_dev_ioctl(fd, 5, 0, nullptr, 0), 1005);
    EXPECT_EQ(p.seen.load(), p.module);
    char b[4];
    EXPECT_EQ(hsw_dev_read(fd, b, sizeof b), 0);
    EXPECT_EQ(hsw_dev_write(fd, b, sizeof b), 0);
    EXPECT_EQ(hsw_dev_poll(fd), 0);
    EXPECT_EQ(hsw_dev_close(fd), 0);
    EXPECT_EQ(p.closes.load(), 1);

    // A refusal of the driver's open reaches the opener as its status.
    p.open_status = VMK_NOT_READY;
    EXPECT_EQ(hsw_dev_open("/vmfs/devices/char/vmkdriver/probe1", O_RDWR), -1);
    EXPECT_EQ(hsw_dev_last_status(), VMK_NOT_READY);
    EXPECT_EQ(p.closes.load(), 1);
    EXPECT_EQ(hsw_chardev_open_count("probe1"), 0);

    EXPECT_EQ(vmk_CharDevUnregister(dev), VMK_OK);
    EXPECT_EQ(vmk_CharDevUnregister(dev), VMK_NOT_FOUND);
    EXPECT_EQ(hsw_chardev_count(p.module), 0u);
    EXPECT_EQ(hsw_module_destroy(p.module), VMK_OK);
}

TEST(HostDevice, UnregisterDisconnectsOpenersWithoutCallingClose)
{
    probe p;
    p.module = hsw_module_create("probe2");
    vmk_CharDevOps ops = {probe_open, probe_close, probe_ioctl, nullptr, nullptr, nullptr};
    vmk_CharDev dev;
    ASSERT_EQ(vmk_CharDevRegister(p.module, "probe2", &ops, &p, &dev), VMK_OK);
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/probe2", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vmk_CharDevUnregister(dev), VMK_OK);
    struct stat st;
    EXPECT_NE(stat(hsw_host_path("/vmfs/devices/char/vmkdriver/probe2").c_str(), &st), 0);
    EXPECT_EQ(hsw_dev_ioctl(fd, 1, 0, nullptr, 0), -1);
    EXPECT_EQ(errno, ENXIO);
    hsw_dev_close(fd);
    EXPECT_EQ(p.closes.load(), 0);
    // The name can be registered again.
    ASSERT_EQ(vmk_CharDevRegister(p.module, "probe2", &ops, &p, &dev), VMK_OK);
    EXPECT_EQ(vmk_CharDevUnregister(dev), VMK_OK);
    EXPECT_EQ(hsw_module_destroy(p.module), VMK_OK);
}

// A write driver: answers each frame by its first byte; 'u' unregisters
// the device from inside the write.
struct writes {
    vmk_ModuleID module = VMK_INVALID_MODULE_ID;
    vmk_CharDev dev = VMK_INVALID_CHARDEV;
    std::vector<std::vector<uint8_t>> frames;
};

VMK_ReturnStatus writes_write(vmk_CharDevFdAttr *a, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    auto *w = static_cast<writes *>(a->deviceData);
    std::vector<uint8_t> f(n);
    VMK_ReturnStatus st = vmk_CopyFromUser(f.data(), buf, n);
    *count = (int32_t)n;
    if (st == VMK_OK && n && f[0] == '0')
        *count = 0;
    if (st == VMK_OK && n && f[0] == 'e')
        st = VMK_NO_RESOURCES;
    if (st == VMK_OK && vmk_ModuleCurrentID != w->module)
        st = VMK_FAILURE;
    if (st == VMK_OK && n && f[0] == 'u')
        vmk_CharDevUnregister(w->dev);
    w->frames.push_back(std::move(f));
    return st;
}

TEST(HostDevice, WritesGiveTheDriversResultInOrder)
{
    writes w;
    w.module = hsw_module_create("writes1");
    vmk_CharDevOps ops = {nullptr, nullptr, nullptr, nullptr, nullptr, writes_write};
    ASSERT_EQ(vmk_CharDevRegister(w.module, "writes1", &ops, &w, &w.dev), VMK_OK);
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/writes1", O_RDWR);
    ASSERT_GE(fd, 0);
    struct {
        std::vector<uint8_t> frame;
        ssize_t result;
        uint32_t status;
    } cases[] = {
        {{'a', 'b', 'c'}, 3, VMK_OK},
        {{'0', 'x'}, 0, VMK_OK},                       // the driver took nothing
        {{'e', 1, 2, 3}, -1, VMK_NO_RESOURCES},        // the driver's status
        {{}, 0, VMK_OK},                               // an empty frame
        {std::vector<uint8_t>(HSW_UW_MAX_BUF_LEN, 'b'), HSW_UW_MAX_BUF_LEN, VMK_OK},  // the largest
        {std::vector<uint8_t>(1500, 'c'), 1500, VMK_OK},
    };
    for (int round = 0; round < 50; round++) {
        for (auto &c : cases) {
            ASSERT_EQ(hsw_dev_write(fd, c.frame.data(), c.frame.size()), c.result) << c.frame.size();
            if (c.result < 0) {
                EXPECT_EQ(hsw_dev_last_status(), c.status);
            }
        }
    }
    ASSERT_EQ(w.frames.size(), 50 * std::size(cases));
    for (size_t i = 0; i < w.frames.size(); i++)
        ASSERT_EQ(w.frames[i], cases[i % std::size(cases)].frame) << i;
    EXPECT_EQ(hsw_dev_close(fd), 0);

    // A ring write that unregisters its own device is answered; the next
    // finds the device gone. (On the connection the unregister shuts it
    // under the write.)
    if (HSW_DEV_RING_USED) {
        fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/writes1", O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(hsw_dev_write(fd, "one", 3), 3);
        ASSERT_EQ(hsw_dev_write(fd, "unregister", 10), 10);
        EXPECT_EQ(hsw_dev_write(fd, "two", 3), -1);
        EXPECT_EQ(errno, ENXIO);
        EXPECT_EQ(w.frames.back(), std::vector<uint8_t>({'u', 'n', 'r', 'e', 'g', 'i', 's', 't', 'e', 'r'}));
        hsw_dev_close(fd);
    } else {
        EXPECT_EQ(vmk_CharDevUnregister(w.dev), VMK_OK);
    }
    EXPECT_EQ(hsw_chardev_count(w.module), 0u);
    EXPECT_EQ(hsw_module_destroy(w.module), VMK_OK);
}

TEST(HostDevice, TheWriteRingLeavesNoDescriptorBehind)
{
    // Only the mappings of the opener and the host hold it: no descriptor
    // another process could inherit or take, no mapping a child inherits.
    if (!HSW_DEV_RING_USED)
        GTEST_SKIP() << "writes stay on the connection under ThreadSanitizer";
    writes w;
    w.module = hsw_module_create("writes2");
    vmk_CharDevOps ops = {nullptr, nullptr, nullptr, nullptr, nullptr, writes_write};
    ASSERT_EQ(vmk_CharDevRegister(w.module, "writes2", &ops, &w, &w.dev), VMK_OK);
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/writes2", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(hsw_dev_write(fd, "abc", 3), 3);
    auto mapped = [] {
        bool found = false;
        FILE *maps = fopen("/proc/self/maps", "r");
        char line[512];
        while (maps && fgets(line, sizeof line, maps))
            if (strstr(line, "memfd:hsw-dev-ring"))
                found = true;
        if (maps)
            fclose(maps);
        return found;
    };
    EXPECT_TRUE(mapped());  // the write went through the ring
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(mapped() ? 1 : 0);
    EXPECT_EQ(wait_exit(child), 0);  // a child does not inherit the mappings
    for (int i = 0; i < 1024; i++) {
        char link[256] = {};
        std::string p = "/proc/self/fd/" + std::to_string(i);
        if (readlink(p.c_str(), link, sizeof link - 1) > 0) {
            EXPECT_EQ(strstr(link, "hsw-dev-ring"), nullptr) << i << " " << link;
        }
    }
    EXPECT_EQ(hsw_dev_close(fd), 0);
    EXPECT_EQ(vmk_CharDevUnregister(w.dev), VMK_OK);
    EXPECT_EQ(hsw_module_destroy(w.module), VMK_OK);
}

// A driver whose ioctl 7 stays inside until the open is closed (at most
// 300 ms): its close notes whether an ioctl was still inside.
struct lingering {
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0, met = 0, ioctls = 0, closes = 0;
    bool closed_under_a_call = false;
};

VMK_ReturnStatus lingering_ioctl(vmk_CharDevFdAttr *a, uint32_t cmd, uint64_t, vmk_IoctlCallerSize, int32_t *result)
{
    auto *l = static_cast<lingering *>(a->deviceData);
    std::unique_lock<std::mutex> g(l->mu);
    l->ioctls++;
    *result = 0;
    if (cmd == 8) {
        // Two calls meet: the second finds the open's connection busy.
        l->met++;
        l->cv.notify_all();
        *result = l->cv.wait_for(g, std::chrono::seconds(10), [&] { return l->met >= 2; }) ? 1 : 0;
    } else if (cmd == 7) {
        l->inside++;
        l->cv.notify_all();
        int closes = l->closes;
        l->cv.wait_for(g, std::chrono::milliseconds(300), [&] { return l->closes != closes; });
        l->inside--;
    }
    return VMK_OK;
}

VMK_ReturnStatus lingering_close(vmk_CharDevFdAttr *a)
{
    auto *l = static_cast<lingering *>(a->deviceData);
    std::lock_guard<std::mutex> g(l->mu);
    if (l->inside)
        l->closed_under_a_call = true;
    l->closes++;
    l->cv.notify_all();
    return VMK_OK;
}

// A close waits for the open's calls that run on its call channels (through
// their rings or their connections); the driver sees each call once.
TEST(HostDevice, AnOpensCloseWaitsForItsCallsOnCallChannels)
{
    lingering l;
    vmk_ModuleID module = hsw_module_create("linger1");
    vmk_CharDevOps ops = {nullptr, lingering_close, lingering_ioctl, nullptr, nullptr, nullptr};
    vmk_CharDev dev;
    ASSERT_EQ(vmk_CharDevRegister(module, "linger1", &ops, &l, &dev), VMK_OK);
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/linger1", O_RDWR);
    ASSERT_GE(fd, 0);
    // Two calls meet: from then on the open's ioctls take a call channel.
    int met = 0;
    std::thread t([&] { met = hsw_dev_ioctl(fd, 8, 0, nullptr, 0); });
    EXPECT_EQ(hsw_dev_ioctl(fd, 8, 0, nullptr, 0), 1);
    t.join();
    EXPECT_EQ(met, 1);

    std::thread call([&] { hsw_dev_ioctl(fd, 7, 0, nullptr, 0); });
    {
        std::unique_lock<std::mutex> g(l.mu);
        ASSERT_TRUE(l.cv.wait_for(g, std::chrono::seconds(10), [&] { return l.inside == 1; }));
    }
    EXPECT_EQ(hsw_dev_close(fd), 0);  // while the call is inside
    call.join();
    std::lock_guard<std::mutex> g(l.mu);
    EXPECT_FALSE(l.closed_under_a_call);
    EXPECT_EQ(l.closes, 1);
    EXPECT_EQ(l.ioctls, 3);
    EXPECT_EQ(vmk_CharDevUnregister(dev), VMK_OK);
    EXPECT_EQ(hsw_module_destroy(module), VMK_OK);
}

TEST(HostDevice, RegistrationRefusesBadNamesAndInjectedFaults)
{
    vmk_CharDevOps ops = {};
    vmk_CharDev dev;
    for (const char *bad : {"", ".", "..", "a/b", "0123456789012345678901234567890123"})
        EXPECT_EQ(vmk_CharDevRegister(VMK_INVALID_MODULE_ID, bad, &ops, nullptr, &dev), VMK_BAD_PARAM) << bad;
    EXPECT_EQ(vmk_CharDevRegister(VMK_INVALID_MODULE_ID, "x", nullptr, nullptr, &dev), VMK_BAD_PARAM);

    ASSERT_EQ(hsw_fault_arm("vmk_CharDevRegister", 1, VMK_NO_RESOURCES), VMK_OK);
    EXPECT_EQ(vmk_CharDevRegister(VMK_INVALID_MODULE_ID, "faulted", &ops, nullptr, &dev), VMK_NO_RESOURCES);
    ASSERT_EQ(vmk_CharDevRegister(VMK_INVALID_MODULE_ID, "faulted", &ops, nullptr, &dev), VMK_OK);
    EXPECT_EQ(vmk_CharDevUnregister(dev), VMK_OK);
    hsw_fault_clear();
}

TEST(HostDevice, AStaleSocketFileIsReplaced)
{
    // A socket file left by an earlier host that nobody serves.
    std::string path = hsw_host_path("/vmfs/devices/char/vmkdriver/stale");
    ASSERT_EQ(hsw_host_mkdirs("/vmfs/devices/char/vmkdriver/stale"), 0);
    int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof sa.sun_path);
    strcpy(sa.sun_path, path.c_str());
    ASSERT_EQ(bind(s, (struct sockaddr *)&sa, sizeof sa), 0);
    close(s);
    vmk_CharDevOps ops = {};
    vmk_CharDev dev;
    ASSERT_EQ(vmk_CharDevRegister(VMK_INVALID_MODULE_ID, "stale", &ops, nullptr, &dev), VMK_OK);
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/stale", O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(hsw_dev_close(fd), 0);
    EXPECT_EQ(vmk_CharDevUnregister(dev), VMK_OK);
}

}  // namespace
