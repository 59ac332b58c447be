// The host log: one stamped line per call, whole lines from many threads,
// under the host root.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "uw/host_root.h"
#include "vmk/vmk_hostlog.h"

namespace {

// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ " (28 characters)
bool stamped(const std::string &l)
{
    const char *shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
    if (l.size() < 28)
        return false;
    for (size_t i = 0; i < 28; i++)
        if (shape[i] == 'd' ? !isdigit((unsigned char)l[i]) : l[i] != shape[i])
            return false;
    return true;
}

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
    hsw_hostlog_write("second\n", 7);
    hsw_hostlog_printf("%s", std::string(2000, 'x').c_str());
    auto l = lines();
    ASSERT_EQ(l.size(), before + 3);
    EXPECT_TRUE(stamped(l[before])) << l[before];
    EXPECT_EQ(l[before].substr(28), "first 1");
    EXPECT_EQ(l[before + 1].substr(28), "second");
    EXPECT_EQ(l[before + 2].size(), 28u + 2000u);
}

TEST(HostLog, TheLineFeedsEndingAMessageEndItsOneLine)
{
    size_t before = lines().size();
    hsw_hostlog_write("two feeds\n\n", 11);
    hsw_hostlog_printf("three feeds\n\n\n");
    hsw_hostlog_write("\n", 1);
    auto l = lines();
    ASSERT_EQ(l.size(), before + 3);
    EXPECT_EQ(l[before].substr(28), "two feeds");
    EXPECT_EQ(l[before + 1].substr(28), "three feeds");
    EXPECT_EQ(l[before + 2].size(), 28u) << l[before + 2];
}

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
    for (size_t i = before; i < l.size(); i++) {
        ASSERT_TRUE(stamped(l[i])) << l[i];
        int t = -1, n = -1;
        ASSERT_EQ(sscanf(l[i].c_str() + 28, "writer %d line %d ", &t, &n), 2) << l[i];
        std::string tail = l[i].substr(l[i].rfind(' ') + 1);
        EXPECT_EQ(tail, std::string(100, (char)('a' + t))) << l[i];
    }
}

TEST(HostLog, TheFileIsBoundedKeepingOneOlderFile)
{
    std::string path = hsw_hostlog_path();
    hsw_hostlog_set_max(4096);
    for (int i = 0; i < 200; i++)
        hsw_hostlog_printf("bounded line %03d %s", i, std::string(40, 'b').c_str());
    hsw_hostlog_set_max(0);
    std::ifstream now(path, std::ios::ate), older(path + ".1", std::ios::ate);
    ASSERT_TRUE(now.good() && older.good());
    EXPECT_LE((size_t)now.tellg(), 4096u);
    EXPECT_LE((size_t)older.tellg(), 4096u);
    std::vector<std::string> l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_NE(l.back().find("bounded line 199"), std::string::npos);
    for (auto &x : l)
        EXPECT_TRUE(stamped(x)) << x;
}

}  // namespace
