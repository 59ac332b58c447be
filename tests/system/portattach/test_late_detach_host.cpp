// A virtual port's late detach on a running hswhost with the four real
// modules: a vNIC removed, its LTL taken by the next vNIC, then operation 95
// as the agent's detach of the old adapter sends it (the port named by the
// last four bytes of its MAC). The new port stays; a detach that names it,
// or names no port, destroys it. Needs root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

namespace {

class late_detach_host : public syshost::host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's devices are root-only";
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=256", "--vnic",
                                            "old backend=mem mac=00:50:56:00:00:0a dvport=21 pg=web", "--vnic",
                                            "other backend=mem mac=00:50:56:00:00:0c dvport=23 pg=web"}));
    }
    // The MAC the data path holds for the LTL, "" without a port.
    std::string mac_of(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_port_mac_addr key=" + std::to_string(ltl) + " out=6");
        return r.status == 0 ? syshost::hex(r.buf1) : "";
    }
    uint32_t destroy(uint32_t ltl, const std::string &name_bytes)
    {
        return call("qk_destroy_port key=" + std::to_string(ltl) + " " + name_bytes).status;
    }
};

// Bytes 2-5 of 00:50:56:00:00:0a and 00:50:56:00:00:0b as the input word.
const char *const OLD_NAME = "u8@0=0x56 u8@1=0 u8@2=0 u8@3=0x0a";
const char *const NEW_NAME = "u8@0=0x56 u8@1=0 u8@2=0 u8@3=0x0b";

TEST_F(late_detach_host, a_late_detach_of_a_removed_vnic_leaves_the_vnic_that_took_its_ltl)
{
    ASSERT_EQ(mac_of(50), "00505600000a");
    ASSERT_EQ(mac_of(51), "00505600000c");
    ASSERT_NE(hostproc::ctl("port remove old").find("ok"), std::string::npos);
    ASSERT_NE(hostproc::ctl("vnic add new backend=mem mac=00:50:56:00:00:0b dvport=22 pg=web").find("ok"),
              std::string::npos);
    ASSERT_EQ(mac_of(50), "00505600000b") << "the new vNIC did not take LTL 50";

    // The old adapter's detach: refused, the new port untouched.
    EXPECT_EQ(destroy(50, OLD_NAME), 4u);
    EXPECT_EQ(mac_of(50), "00505600000b");
    // Its own detach destroys it; so does one that names no port.
    EXPECT_EQ(destroy(50, NEW_NAME), 0u);
    EXPECT_EQ(mac_of(50), "");
    ASSERT_EQ(mac_of(51), "00505600000c");
    EXPECT_EQ(destroy(51, "u32@0=0"), 0u);
    EXPECT_EQ(mac_of(51), "");
}

}  // namespace
