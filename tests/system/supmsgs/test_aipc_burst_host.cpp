// A burst of the supervisor's reliable messages on a running hswhost with
// the four real modules and hswdpa: the test supervisor (hswsup) takes the
// host online and sends 250 map-cache adds at once. Needs root; every
// namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "hostproc.h"
#include "supmsgs_host.h"

using namespace std::chrono_literals;
using supmsgs::read_file;
using syshost::count_lines;

class aipc_burst_host : public supmsgs::host {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("ab", "00:1b:21:aa:bb:6e")); }
};

// Every add of the burst reaches hswdpa and its acknowledgement reaches the
// supervisor: each is acknowledged, none is given up, neither end drops a
// frame (an acknowledgement dropped at the supervisor's socket is its
// rx_lost), and the map cache holds them all once. A message is sent again
// only when its acknowledgement came after the supervisor's timer (a second
// and more): a host that busy is slow, not wrong, and the timer's second
// send must then change nothing.
TEST_F(aipc_burst_host, a_burst_of_250_reliable_messages_is_acknowledged_and_nothing_is_lost)
{
    ASSERT_NO_FATAL_FAILURE(join());
    const std::string adds = pcap + ".adds";
    {
        std::ofstream out(adds + ".tmp");
        for (int i = 0; i < 250; i++)
            out << "lisp cache op=1 eid=10.100.0." << i << " len=32 action=1 rloc=10.33.0.9\n";
    }
    ASSERT_EQ(rename((adds + ".tmp").c_str(), adds.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(start_sup("aipc_burst.scn", "-D VLAN=3001 -D RLOC=10.33.0.5 -D GW=10.33.0.1 "
                                                        "-D IFINDEX=0x1c010000 -D ADDS=" + adds));
    ASSERT_TRUE(until_step("delivered", std::chrono::seconds(SCN_LONG + 30)))
        << hostproc::sh_out("tail -30 " + ev_path);
    // The supervisor's counters come as it ends.
    sup.join();
    std::string ev = read_file(ev_path);
    SCOPED_TRACE(hostproc::sh_out("grep -v 'what=\\(sent\\|delivered\\|ack\\) ' " + ev_path + " | tail -40"));
    EXPECT_GE(count_lines(ev, "EVENT what=delivered "), 250u);
    EXPECT_EQ(count_lines(ev, "EVENT what=timeout "), 0u);
    EXPECT_EQ(count_lines(ev, "EVENT what=rx-lost "), 0u);
    EXPECT_EQ(count_lines(ev, "EVENT what=stats "), 1u);
    EXPECT_NE(ev.find(" tx_timeouts=0 "), std::string::npos);
    EXPECT_NE(ev.find(" rx_lost=0 "), std::string::npos);
    std::string port = hostproc::ctl("port show vmnic0");
    EXPECT_NE(port.find(" backend_dropped=0 ring_dropped=0 no_packet=0"), std::string::npos) << port;
    std::string shown;
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms)) {
        shown = tool("hswcmd 'show ip lisp map-cache'");
        if (shown.rfind("Mapcache contains 250 entries\n", 0) == 0)
            break;
    }
    EXPECT_EQ(shown.substr(0, shown.find('\n')), "Mapcache contains 250 entries");
}
