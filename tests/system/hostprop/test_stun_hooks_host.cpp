// The tunnel module's hooks on a running hswhost: the real ctldev, trq and
// qssnet with a recording module in stun.so's place, which logs every hook
// call. Switch-text lines and data-path operations reach their slots. Needs
// root.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

namespace {

class stun_hooks_host : public syshost::host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's devices are root-only";
        ASSERT_TRUE(host.start(hostproc::build_dir() + "/tests/hostprop_modules", {"--switch", "dvs1 size=1024"}))
            << host.seen;
        dev = dpcall::open_device();
        ASSERT_GE(dev, 0);
    }
    static bool logged(const std::string &line) { return hostproc::hostlog().find(line) != std::string::npos; }
    void set_switch_text(const std::string &text)
    {
        hsw_host_mkdirs("/tmp/switch_text.txt");
        std::ofstream(hsw_host_path("/tmp/switch_text.txt"), std::ios::binary)
            .write(text.c_str(), (std::streamsize)text.size() + 1);
        std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/switch_text.txt");
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    }
    uint32_t native(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_port_info key=" + std::to_string(ltl | 1u << 24) + " out=1148");
        uint16_t v = 0;
        if (r.buf1.size() >= 34)
            memcpy(&v, r.buf1.data() + 32, 2);
        return v;
    }
};

// The L3 control role goes only to a VMkernel port: its profile there hands
// the port's name to the tunnel, the same profile on a VM's port applies
// nothing, and the VMkernel port's profile without the capability gives the
// role back.
class l3control_host : public stun_hooks_host {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's devices are root-only";
        ASSERT_TRUE(host.start(hostproc::build_dir() + "/tests/hostprop_modules",
                               {"--switch", "dvs1 size=1024", "--vnic", "vmk1 backend=mem mac=00:50:56:00:00:21 pg=l3c",
                                "--vnic", "vm1.eth0 backend=mem mac=00:50:56:00:00:22 pg=l3v"}))
            << host.seen;
        dev = dpcall::open_device();
        ASSERT_GE(dev, 0);
    }
};

TEST_F(l3control_host, the_role_goes_to_the_vmkernel_port_and_back)
{
    ASSERT_NO_FATAL_FAILURE(set_switch_text("data-version 1.0\nprofile l3c capability l3control\nprofile l3c access 5\n"
                                            "profile l3v capability l3control\nprofile l3v access 6\nend-version 1.0\n"));
    EXPECT_TRUE(logged("stun-recorder: slot 7 text=vmk1"));
    EXPECT_EQ(native(50), 5u);
    EXPECT_NE(native(51), 6u) << "a VM's port takes nothing of an L3 control profile";
    ASSERT_NO_FATAL_FAILURE(
        set_switch_text("data-version 1.0\nprofile l3c access 5\nprofile l3v access 6\nend-version 1.0\n"));
    EXPECT_TRUE(logged("stun-recorder: slot 7 text=(null)"));
    EXPECT_EQ(native(51), 6u);
}

TEST_F(stun_hooks_host, switch_text_lines_and_operations_reach_their_slots)
{
    std::string text = "data-version 1.0\n"
                       "qvs-mode L2\n"
                       "l3control-ipaddr 192.0.2.80\n"
                       "l3control-ipaddr-secondary 192.0.2.81\n"
                       "system-primary-mac 00:02:3d:80:00:01\n"
                       "chunk1 ABCDEFGHIJK\nchunk2 LMNOPQRSTU\nchunk3 VWXYZ012345\n"
                       "enable_l3sec TRUE\n"
                       "upgrade state 2\n"
                       "profile p access 5\n"
                       "end-version 1.0\n";
    hsw_host_mkdirs("/tmp/switch_text.txt");
    std::ofstream(hsw_host_path("/tmp/switch_text.txt"), std::ios::binary)
        .write(text.c_str(), (std::streamsize)text.size() + 1);
    std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/switch_text.txt");
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
    for (const char *line : {"slot 0 text=L2", "slot 1 text=192.0.2.80", "slot 4 text=192.0.2.81",
                             "slot 2 mac=00:02:3d:80:00:01", "slot 11 chunk=1 text=ABCDEFGHIJK",
                             "slot 11 chunk=2 text=LMNOPQRSTU", "slot 11 chunk=3 text=VWXYZ012345",
                             "slot 14 text=TRUE", "slot 4 text=0.0.0.0", "slot 5 mac=00:00:00:00:00:00"})
        EXPECT_TRUE(logged(std::string("stun-recorder: ") + line)) << line;

    calls("qk_set_card_pri_cpm_mac mac@0=00:02:3d:80:00:0a\n"
          "qk_set_card_sec_cpm_mac mac@0=00:02:3d:80:00:0b\n"
          "qk_set_inb_mux_mac key=0 mac@0=00:02:3d:80:00:0c u8@6=1 u8@7=0\n"
          "qk_set_inb_mux_mac key=1 mac@0=00:02:3d:80:00:0d u8@6=1 u8@7=0\n"
          "qk_set_card_domain u32@0=80\n"
          "qk_stun_switch_cpm key=0\n"
          "qk_stun_remove_secondary_cpm key=0\n"
          "qk_set_dpa_heartbeat u32@0=1\n");
    for (const char *line : {"slot 2 mac=00:02:3d:80:00:0a", "slot 5 mac=00:02:3d:80:00:0b",
                             "slot 3 mac=00:02:3d:80:00:0c", "slot 6 mac=00:02:3d:80:00:0d", "slot 8 value=80",
                             "slot 9 value=0", "slot 10 value=0", "slot 15 value=1"})
        EXPECT_TRUE(logged(std::string("stun-recorder: ") + line)) << line;
    dpcall::result r = call("qk_get_l3sec_enable out=4");
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.buf1.size(), 4u);
    EXPECT_EQ(r.buf1[0], 1);
    r = call("qk_isec_show out=4");
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.buf1[0], 1);
    EXPECT_TRUE(logged("stun-recorder: slot 100 value=2"));
}

}  // namespace
