// The supervisor's LISP messages on a running hswhost with the four real
// modules and hswdpa: the test supervisor (hswsup) takes the host online and
// sends the IP pool's locator (RLOC) interface (set, delete and an unknown
// operation) and the EID statistics query. The data path keeps the
// locator; it has no LISP map cache yet: its log, read with hswlog, shows
// which LISP operations reached it. Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "supmsgs_host.h"

using namespace std::chrono_literals;
using supmsgs::read_file;

namespace {

size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

}  // namespace

class lisp_host : public supmsgs::host {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("ls", "00:1b:21:aa:bb:6d")); }
};

// The locator's set and delete reach the data path as operations 508 and
// 509, which it takes (the delete leaves no locator, both of its port
// states down); operation 2 reaches it as nothing. The statistics query
// walks the map cache with operation 460 once; without a map cache no
// statistics message comes.
TEST_F(lisp_host, rloc_changes_and_the_statistics_query_reach_the_data_path)
{
    ASSERT_NO_FATAL_FAILURE(join());
    // The data path's debug messages from here on.
    tool("hswlog debug all d");
    ASSERT_NO_FATAL_FAILURE(start_sup("lisp.scn", "-D VLAN=3001 -D RLOC=10.33.0.5 -D GW=10.33.0.1 -D IFINDEX=0x1c010000"));
    ASSERT_TRUE(until_step("done")) << read_file(ev_path);
    std::string log;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms)) {
        log = tool("hswlog show all");
        if (count_of(log, " 460: Error: regop is NULL") >= 1)
            break;
    }
    tool("hswlog debug all default");
    EXPECT_EQ(count_of(log, " 508: Error: regop is NULL"), 0u) << log;
    EXPECT_EQ(count_of(log, " 509: Error: regop is NULL"), 0u) << log;
    EXPECT_EQ(count_of(log, " 460: Error: regop is NULL"), 1u) << log;
    EXPECT_EQ(count_of(log, "LISP IP Pool Operation Failed"), 0u) << log;
    EXPECT_NE(log.find("Wipe out all RLOC config"), std::string::npos) << log;
    EXPECT_EQ(read_file(ev_path).find("what=lisp-stats"), std::string::npos) << read_file(ev_path);
}
