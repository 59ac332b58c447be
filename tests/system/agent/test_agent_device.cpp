// Calls through the data path's character device of a running hswhost: the
// dispatcher's refusals and limits, the per-opcode counters, and who may
// open the device.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "hostproc.h"
#include "hsw_dev.h"
#include "host_root.h"

using namespace hostproc;

namespace {

constexpr const char *QSSNET_DEV = "/vmfs/devices/char/vmkdriver/qssnet";

class agent_device : public ::testing::Test {
protected:
    host_proc host;
    int fd = -1;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the device is owner-only and the host runs as root";
        ASSERT_TRUE(host.start(build_dir() + "/modules", {})) << host.seen;
        fd = hsw_dev_open(QSSNET_DEV, O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            hsw_dev_close(fd);
        if (host.pid > 0) {
            EXPECT_EQ(host.stop(), 0);
        }
    }

    static qk_dpa_indirect_req req(uint16_t opcode, uint8_t flags, uint32_t key = 0)
    {
        qk_dpa_indirect_req r{};
        r.opcode = opcode;
        r.version = QK_DPA_VERSION;
        r.flags1 = flags;
        r.ident = key;
        return r;
    }
    // The status left in the block (the ioctl's own result is the same).
    uint32_t call(qk_dpa_indirect_req &r, std::vector<uint8_t> *b1 = nullptr, std::vector<uint8_t> *b2 = nullptr)
    {
        int rc = hsw_dev_call_req(fd, &r, b1 ? b1->data() : nullptr, b1 ? (uint32_t)b1->size() : 0,
                                  b2 ? b2->data() : nullptr, b2 ? (uint32_t)b2->size() : 0);
        EXPECT_EQ(rc == 0, r.status == 0) << "opcode " << r.opcode;
        return r.status;
    }
    uint32_t count_of(uint32_t opcode)
    {
        std::vector<uint8_t> in(4), out(4);
        memcpy(in.data(), &opcode, 4);
        auto r = req(844, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2);
        r.bsize1 = 4;
        r.bsize2 = 4;
        EXPECT_EQ(call(r, &in, &out), 0u);
        uint32_t v;
        memcpy(&v, out.data(), 4);
        return v;
    }
};

TEST_F(agent_device, refusals_and_limits_of_the_call_request)
{
    std::vector<uint8_t> b(0x40001, 0);
    // Operation 233 (the event log's state, mode 1, a 48-byte record).
    auto r = req(233, QK_DPA_FLAG_OUT);
    r.version = QK_DPA_API_VERSION;
    r.bsize1 = 48;
    EXPECT_EQ(call(r, &b), (uint32_t)QK_DPA_STATUS_BAD_VERSION);
    r = req(233, QK_DPA_FLAG_IN);
    r.bsize1 = 48;
    EXPECT_EQ(call(r, &b), (uint32_t)QK_DPA_STATUS_INVALID) << "a mode that is not the row's";
    r = req(233, QK_DPA_FLAG_OUT);
    r.bsize1 = 47;
    EXPECT_EQ(call(r, &b), (uint32_t)QK_DPA_STATUS_INVALID) << "shorter than the record";
    r = req(233, QK_DPA_FLAG_OUT);
    r.bsize1 = 48;
    EXPECT_EQ(call(r, &b), 0u);
    r = req(233, QK_DPA_FLAG_OUT);
    r.bsize1 = 0x40001;
    EXPECT_EQ(call(r, &b), (uint32_t)QK_DPA_STATUS_INVALID);

    // A counted answer of 0 elements is an assertion (845, mode 5).
    r = req(845, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT);
    r.esize1 = 1;
    r.elements1 = 0;
    EXPECT_EQ(call(r, &b), (uint32_t)QK_DPA_STATUS_INVALID);
    std::string log = hostlog();
    EXPECT_NE(log.find("ASSERT  qk_handle_dpa_call:  elements >= 1 && elements <= di->elements1"), std::string::npos)
        << log;

    // Commands other than 0 do nothing.
    EXPECT_EQ(hsw_dev_ioctl(fd, 1, 0, nullptr, 0), 0);
}

TEST_F(agent_device, counters_count_opcode_0_but_not_1133)
{
    auto r = req(846, QK_DPA_FLAG_KEY_ONLY);
    ASSERT_EQ(call(r), 0u);
    r = req(0, QK_DPA_FLAG_OUT);
    EXPECT_EQ(call(r), (uint32_t)QK_DPA_STATUS_INVALID);
    r = req(1133, QK_DPA_FLAG_OUT);
    EXPECT_EQ(call(r), (uint32_t)QK_DPA_STATUS_INVALID);
    EXPECT_EQ(count_of(0), 1u);
    EXPECT_EQ(count_of(1133), 0u);
    EXPECT_EQ(count_of(844), 3u) << "counted before it runs";
}

TEST_F(agent_device, the_device_is_owner_only)
{
    struct stat st;
    std::string path = hsw_host_path(QSSNET_DEV);
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    // Another user cannot open it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        int f = hsw_dev_open(QSSNET_DEV, O_RDWR);
        _exit(f < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opened by uid 65534";
}

}  // namespace
