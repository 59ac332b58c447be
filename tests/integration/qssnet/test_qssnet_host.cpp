// hswhost as a process with the real ctldev, trq, qssnet and stun.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>

#include <hsw/qk_dpa_indirect.h>

#include "hsw_dev.h"
#include "vmk/vmk_status.h"
#include "qs_host_proc.h"
#include "vmk/vmk_status.h"

using namespace mrsys;

namespace {

std::string moddir()
{
    return build_dir() + "/modules";
}

TEST(qssnet_host, loads_creates_the_switch_answers_and_unloads_clean)
{
    host_proc host;
    ASSERT_TRUE(host.start(moddir(), {"--switch", "dvs1 size=1024 uuid=50-1a-2b-3c"})) << host.seen;
    std::string log = hostlog();
    size_t ctldev = log.find("hswhost: module ctldev loaded");
    size_t trq = log.find("hswhost: module trq loaded");
    size_t qssnet = log.find("hswhost: module qssnet loaded");
    ASSERT_NE(qssnet, std::string::npos) << log;
    EXPECT_LT(ctldev, trq);
    EXPECT_LT(trq, qssnet);
    EXPECT_NE(wait_log({"qssnet switch dvs1 created"}, 2s), "") << log;
    EXPECT_NE(ctl("switch list").find("dvs1"), std::string::npos);

    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/qssnet", O_RDWR);
    ASSERT_GE(fd, 0);
    // Any command other than 0 answers success and does nothing.
    EXPECT_EQ(hsw_dev_ioctl(fd, 5, 0, nullptr, 0), 0);
    // Command 0 reaches the dispatcher; an operation without a handler is
    // refused with status 2, in the ioctl's result and in the block.
    qk_dpa_indirect_req req{};
    req.opcode = 63;
    req.version = QK_DPA_VERSION;
    req.flags1 = QK_DPA_FLAG_OUT;
    EXPECT_EQ(hsw_dev_call_req(fd, &req, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(hsw_dev_last_status(), (uint32_t)QK_DPA_STATUS_INVALID);
    EXPECT_EQ(req.status, (uint32_t)QK_DPA_STATUS_INVALID);
    // While the device is open the module cannot go.
    kill(host.pid, SIGTERM);
    EXPECT_NE(wait_log({"module qssnet is in use"}, 5s), "") << hostlog();
    hsw_dev_close(fd);

    // An orderly stop: the switch goes, the modules unload in reverse.
    EXPECT_EQ(host.stop(), 0);
    log = hostlog();
    EXPECT_NE(log.find("qssnet switch destroyed"), std::string::npos);
    EXPECT_NE(log.find("hswhost: module qssnet unloaded"), std::string::npos) << log;
    EXPECT_NE(log.find("hswhost: module ctldev unloaded"), std::string::npos);
    EXPECT_EQ(log.find(" left "), std::string::npos) << log;
}

TEST(qssnet_host, a_failed_start_leaves_nothing_registered)
{
    // Every step's unwinding is covered by the unit tests; two steps here, as
    // the host sees them.
    for (const char *fault : {"vmk_CharDevRegister@qssnet:1", "vmk_ModuleRegisterRebootHandler@qssnet:1"}) {
        SCOPED_TRACE(fault);
        size_t from = hostlog().size();
        host_proc host;
        EXPECT_FALSE(host.start(moddir(), {}, {std::string("HSW_FAULTS=") + fault}));
        EXPECT_EQ(host.wait_exit(), 1);
        std::string log = hostlog().substr(from);
        EXPECT_NE(log.find("hswhost: module qssnet: init_module failed"), std::string::npos) << log;
        EXPECT_NE(log.find("hswhost: module ctldev unloaded"), std::string::npos) << log;
        EXPECT_EQ(log.find(" left "), std::string::npos) << log;
        EXPECT_EQ(log.find("keeps use count"), std::string::npos) << log;
    }
}

}  // namespace
