// VM adapters named like the host's internal devices on a running hswhost
// with the four real modules: a name that begins with the service-path
// device's is taken for that device when its link comes up (the device is
// there already, so the adapter gets no attach), while a name that only
// resembles it is an ordinary VM port and is attached. The attaches are read
// from the first control-packet device, as the agent reads them. Needs root.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "netns.h"
#include "syshost.h"

namespace {

class internal_names_host : public syshost::host_test {
protected:
    int ctl = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's devices are root-only";
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=256"}));
        ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
        ASSERT_GE(ctl, 0);
        calls("qk_set_dpa_status u32@0=1\n");
    }
    void TearDown() override
    {
        if (ctl >= 0)
            hsw_dev_close(ctl);
        syshost::host_test::TearDown();
    }
};

// The MAC of an attach notification's record.
std::string attach_mac(const syshost::notification &n)
{
    std::vector<uint8_t> mac(n.frame.begin() + QK_DP_NOTIFY_HDR_LEN + offsetof(qk_attach_notify_t, mac),
                             n.frame.begin() + QK_DP_NOTIFY_HDR_LEN + offsetof(qk_attach_notify_t, mac) + 6);
    return syshost::hex(mac);
}

TEST_F(internal_names_host, an_adapter_named_after_the_service_path_device_gets_no_attach)
{
    // In this order: the attach of the last one ends the wait, and any
    // attach of the two before it would have come first.
    // (The names quoted for the shell that runs "hswhost ctl".)
    for (const char *v : {"'_$none$L2VNSx' backend=mem mac=00:50:56:00:31:01 dvport=31 pg=web",
                          "'_$none$L2VN' backend=mem mac=00:50:56:00:31:02 dvport=32 pg=web",
                          "vm33 backend=mem mac=00:50:56:00:31:03 dvport=33 pg=web"})
    {
        std::string out = hostproc::ctl(std::string("vnic add ") + v);
        ASSERT_NE(out.find("ok"), std::string::npos) << v << ": " << out;
    }
    std::vector<syshost::notification> seen;
    ASSERT_TRUE(syshost::wait_notification(ctl, seen, [](const syshost::notification &n) {
        return n.hdr.notify_id == 2 && attach_mac(n) == "005056003103";
    })) << hostproc::hostlog();
    std::vector<std::string> attached;
    for (const auto &n : seen)
        if (n.hdr.notify_id == 2)
            attached.push_back(attach_mac(n));
    EXPECT_EQ(attached, (std::vector<std::string>{"005056003102", "005056003103"}));
}

}  // namespace
