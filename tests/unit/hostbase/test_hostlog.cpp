// The host log: one stamped line per call, whole lines from many threads,
// under the host root.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "uw/host_root.h"
#include "vmk/vmk_hostlog.h"

namespace {

// Reads the whole file afresh on each call and drops the line ends, so tests compare the line
// count before and after their own writes.
std::vector<std::string> lines()
{
    std::ifstream f(hsw_hostlog_path());
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);)
        r.push_back(l);
    return r;
}

TEST(HostLog, WritesStampedLinesUnderTheHostRoot)
{
    EXPECT_EQ(std::string(hsw_hostlog_path()), std::string(hsw_host_root()) + "/var/log/vmkernel.log");
    size_t before = lines().size();
    hsw_hostlog_printf("first %d", 1);
    // The length 7 includes the newline, and still just one line may result; the printf form is
    // given none and ends the line itself.
    hsw_hostlog_write("second\n", 7);
    hsw_hostlog_printf("%s", std::string(2000, 'x').c_str());
    auto l = lines();
    ASSERT_EQ(l.size(), before + 3);
    std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z first 1$)");
    EXPECT_TRUE(std::regex_match(l[before], stamp)) << l[before];
    // The stamp takes 28 characters: 10 for the date, T, 15 for the time with microseconds, Z and
    // a space.
    EXPECT_EQ(l[before + 1].substr(28), "second");
    EXPECT_EQ(l[before + 2].size(), 28u + 2000u);
}

// Four writers with 200 lines each must add exactly 800.
TEST(HostLog, LinesOfConcurrentWritersStayWhole)
{
    size_t before = lines().size();
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([t] {
            for (int i = 0; i < 200; i++)
                hsw_hostlog_printf("writer %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
        });
    for (auto &t : ts)
        t.join();
    auto l = lines();
    ASSERT_EQ(l.size(), before + 800);
    // The back-reference demands 100 equal letters, so text mixed in from another writer breaks
    // the match.
    std::regex whole(R"(^\S+Z writer (\d) line \d+ ([a-d])\2{99}$)");
    for (size_t i = before; i < l.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, whole)) << l[i];
        // The letter must also belong to the writer named in the line: writer 2 writes c.
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
    }
}

}  // namespace
