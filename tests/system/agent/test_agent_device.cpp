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

#include "child.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "vmk/vmk_status.h"
#include "dpcall.h"
#include "host_root.h"

using namespace hostproc;

namespace {

// This is the path as the host names it. The device helpers take it as it stands, while a plain
// system call such as the stat() below needs it mapped by hsw_host_path().
constexpr const char *QSSNET_DEV = "/vmfs/devices/char/vmkdriver/qssnet";

// googletest builds a new fixture object for each test, so each one starts and stops its own host
// and can expect exact counts from it.
class agent_device : public ::testing::Test {
protected:
    host_proc host;
    // -1 means not opened. TearDown() runs even when SetUp() skipped or failed half way, so it has
    // to tell what was reached.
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
        // The descriptor is closed while the host still runs; a host that then does not stop with
        // 0 fails the test.
        if (fd >= 0)
            hsw_dev_close(fd);
        if (host.pid > 0) {
            EXPECT_EQ(host.stop(), 0);
        }
    }

    static qk_dpa_indirect_req req(uint16_t opcode, uint8_t flags, uint32_t key = 0)
    {
        // The braces zero the whole request, so sizes, pointers and element counts stay 0 until
        // the test sets them.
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
        // The vectors' real sizes go beside the sizes claimed in the request, so a test can claim
        // 47 bytes in bsize1 while the buffer behind it is far larger.
        int rc = hsw_dev_call_req(fd, &r, b1 ? b1->data() : nullptr, b1 ? (uint32_t)b1->size() : 0,
                                  b2 ? b2->data() : nullptr, b2 ? (uint32_t)b2->size() : 0);
        // The two results must agree on success or failure; their values are not compared.
        EXPECT_EQ(rc == 0, r.status == 0) << "opcode " << r.opcode;
        return r.status;
    }
    // Sends the wanted opcode as four input bytes to operation 844 and reads the counter from the
    // second buffer. Each use raises 844's own counter too.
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
    // One byte more than the largest accepted size, 0x40000, so even the oversized request below
    // has real memory behind it.
    std::vector<uint8_t> b(0x40001, 0);
    // Operation 233 (the event log's state, mode 1, a 48-byte record).
    auto r = req(233, QK_DPA_FLAG_OUT);
    // Flags and size are right here, so only the version can cause the refusal. The cases after it
    // likewise spoil one field at a time.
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
    // The exact record size passes with the same flags and version, which pins the limit between
    // 47 and 48.
    r.bsize1 = 48;
    EXPECT_EQ(call(r, &b), 0u);
    r = req(233, QK_DPA_FLAG_OUT);
    r.bsize1 = 0x40000;
    EXPECT_EQ(call(r, &b), 0u) << "the largest buffer";
    r = req(233, QK_DPA_FLAG_OUT);
    r.bsize1 = 0x40001;
    EXPECT_EQ(call(r, &b), (uint32_t)QK_DPA_STATUS_INVALID);

    // A counted answer of 0 elements is an assertion (845, mode 5): the data
    // path's assertion counter (1126) goes up by one.
    std::vector<uint8_t> cnt(4);
    // Reads the counter afresh at each call. The test compares the values before and after, so
    // assertions counted earlier do not matter.
    auto asserts = [&] {
        auto q = req(1126, QK_DPA_FLAG_OUT);
        q.bsize1 = 4;
        EXPECT_EQ(call(q, &cnt), 0u);
        uint32_t v;
        memcpy(&v, cnt.data(), 4);
        return v;
    };
    uint32_t asserts0 = asserts();
    r = req(845, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT);
    r.esize1 = 1;
    // With 0 elements the first half of the asserted condition, elements >= 1, is false.
    r.elements1 = 0;
    EXPECT_EQ(call(r, &b), (uint32_t)QK_DPA_STATUS_INVALID);
    EXPECT_EQ(asserts(), asserts0 + 1);
    std::string log = hostlog();
    EXPECT_NE(log.find("ASSERT  qk_handle_dpa_call:  elements >= 1 && elements <= di->elements1"), std::string::npos)
        << log;

    // Every operation of the table has its handler: 1080, the binary heap's
    // self test, answers all ones (none in this build) rather than 2.
    r = req(1080, QK_DPA_FLAG_KEY_ONLY);
    // The status is not zero, so call() also expects the ioctl itself to report failure.
    EXPECT_EQ(call(r), 0xFFFFFFFFu);

    // Any command other than 0 answers success and does nothing.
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
    // The two reads above make 2 and this read itself makes 3.
    EXPECT_EQ(count_of(844), 3u) << "counted before it runs";
}

TEST_F(agent_device, the_device_is_owner_only)
{
    struct stat st;
    std::string path = hsw_host_path(QSSNET_DEV);
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so any of those
    // would fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    // Another user cannot open it.
    pid_t me = getpid();
    // A child gives up root, because the test process could not take it back and still needs it to
    // stop the host.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!netns::tie_to(me))
            _exit(127);
        // The group goes first: once the user id is no longer 0, the process may not change its
        // group to this one.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        int f = hsw_dev_open(QSSNET_DEV, O_RDWR);
        // _exit() leaves out the exit handlers and buffered output copied from the parent. The
        // codes tell the outcomes apart: 0 refused, 1 opened, 3 ids not changed, 127 not tied to
        // the parent.
        _exit(f < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opened by uid 65534";
}

// The real modules with the agent up: attaches announced through the first
// control-packet device, driven by the call client.
class agent_attach_system : public ::testing::Test {
protected:
    host_proc host;
    int fd = -1, ctl_fd = -1;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the device is owner-only and the host runs as root";
        for (const char *tool : {"tshark"})
            if (sh(std::string("command -v ") + tool + " >/dev/null") != 0)
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(host.start(build_dir() + "/modules", {})) << host.seen;
        // Opened before the agent is marked up and before any attach, so the reader is in place
        // for the first announcement.
        ctl_fd = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
        ASSERT_GE(ctl_fd, 0);
        fd = dpcall::open_device();
        ASSERT_GE(fd, 0);
        run("qk_set_dpa_status u32@0=1\n");
    }
    void TearDown() override
    {
        dpcall::close_device(fd);
        // The test may have closed this descriptor itself and set it to -1.
        if (ctl_fd >= 0)
            hsw_dev_close(ctl_fd);
        if (host.pid > 0) {
            EXPECT_EQ(host.stop(), 0);
        }
    }

    std::string run(const std::string &script)
    {
        std::string out;
        EXPECT_EQ(dpcall::run_script(fd, script, &out), 0) << out;
        return out;
    }

    // Notification frames until n have come (or 10 s have passed).
    std::vector<std::vector<uint8_t>> frames(size_t n)
    {
        std::vector<std::vector<uint8_t>> got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<uint8_t> buf(4096);
        // At the deadline fewer than n frames are returned, so callers must check the size before
        // indexing.
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            ssize_t k = hsw_dev_read(ctl_fd, buf.data(), buf.size());
            if (k > 0)
                got.emplace_back(buf.begin(), buf.begin() + k);
            else
                usleep(20000);
        }
        return got;
    }
};

// Reads four bytes, high byte first: 00 00 00 02 gives 2. The caller must make sure that off + 3
// lies inside the frame.
uint32_t be32(const std::vector<uint8_t> &f, size_t off)
{
    // Without the cast a byte of 0x80 or more would be shifted into the sign bit of an int.
    return (uint32_t)f[off] << 24 | (uint32_t)f[off + 1] << 16 | (uint32_t)f[off + 2] << 8 | f[off + 3];
}

TEST_F(agent_attach_system, attach_and_detach_are_announced_through_ctldev_and_decode_in_tshark)
{
    std::string out = run(
        "# a virtual port by description, then the same UUID again (an update)\n"
        "qk_attach_port rec=attach class=2 port_uuid=port-a vm_uuid=vm-1 vm_name=vm1 "
        "mac=00:50:56:aa:bb:01 alias_type=2 alias=pg-web\n"
        "qk_attach_port rec=attach class=2 port_uuid=port-a vm_name=renamed\n"
        "qk_get_ltl_attach_data key=50 rec=attach\n");
    EXPECT_NE(out.find("op=765 (qk_attach_port) status=0 elements1=0 caller64=0 ltl=50"), std::string::npos) << out;
    EXPECT_NE(out.find("op=763 (qk_get_ltl_attach_data) status=0 elements1=0 caller64=0 ltl=50"),
              std::string::npos) << out;
    EXPECT_NE(out.find("vm_name=renamed"), std::string::npos) << out;
    // The second detach and the lookup both expect status 2, as the first detach has removed the
    // port.
    run("qk_detach_port str@0=port-a\n"
        "qk_detach_port str@0=port-a expect=2\n"
        "qk_get_ltl_attach_data key=50 rec=attach expect=2\n");

    // One attach (the update is not announced) and one detach.
    auto got = frames(2);
    // An announced update would arrive second and fail the attach_op check below, since a detach
    // is expected there.
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); i++) {
        const auto &f = got[i];
        // This must stop the test on a mismatch, because the fixed offsets below are read without
        // further checks.
        ASSERT_EQ(f.size(), 110u + 1022u);
        EXPECT_EQ(be32(f, 106), 2u) << "the type at 106";
        EXPECT_EQ(f[110], i == 0 ? 1 : 2) << "attach_op, the payload's first byte at 110";
        EXPECT_EQ(f[110 + 33], 4) << "a virtual port";
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 110 + 27, f.begin() + 110 + 33),
                  (std::vector<uint8_t>{0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01}));
        // The detach carries the name from the update, while the MAC and alias, given only in the
        // first attach, are still there.
        EXPECT_EQ(std::string((const char *)f.data() + 110 + 179), i == 0 ? "vm1" : "renamed");
        EXPECT_EQ(std::string((const char *)f.data() + 110 + 291), "pg-web");
    }
    std::string pcap = hsw_host_path("/tmp/agent-notify.pcap");
    hsw_host_mkdirs("/tmp/agent-notify.pcap");
    ASSERT_TRUE(dpcall::write_pcap(pcap, got));
    std::string t = sh_out("TMPDIR=" + hsw_host_path("/tmp") + " tshark -r " + pcap +
                           " -T fields -E separator=, -e eth.len -e llc.dsap -e llc.ssap -e llc.control"
                           " -e llc.oui -e llc.pid -e _ws.malformed");
    // 802.3 length (payload + 96), LLC AA AA 03, SNAP: the platform's OUI and
    // protocol 0x0120.
    std::string line = std::to_string(1022 + 96) + ",0xaa,0xaa,0x0003,154172,0x0120,\n";
    EXPECT_EQ(t, line + line);

    // The call client's own capture writes what the device gives.
    hsw_dev_close(ctl_fd);
    // Keeps TearDown() from closing the descriptor a second time.
    ctl_fd = -1;
    // The attach comes before capture() is called, so its frame has to wait in the device until it
    // is read.
    run("qk_attach_port rec=attach class=2 port_uuid=port-b mac=00:50:56:aa:bb:02\n");
    std::string cap = hsw_host_path("/tmp/agent-capture.pcap");
    EXPECT_EQ(dpcall::capture(dpcall::NOTIFY_DEVICE, cap, 1, 10000), 1);
    std::string t2 = sh_out("TMPDIR=" + hsw_host_path("/tmp") + " tshark -r " + cap + " -T fields -e eth.len");
    EXPECT_EQ(t2, std::to_string(1022 + 96) + "\n");
}

}  // namespace
