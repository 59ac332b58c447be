// hswhost and the data path's joins: the real module names the subsystems
// it runs without, once, at load; a build of the module with one member of
// an ops table left unset refuses to load and names the member.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "hostproc.h"

namespace {

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace

TEST(DatapathJoins, TheLoadLogNamesTheAbsentSubsystemsOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {})) << h.seen;
    std::string log = hostproc::hostlog();
    const std::string head = "qk_datapath_check_joins: absent subsystems: ";
    EXPECT_EQ(count_of(log, head), 1u) << log;
    // The line names exactly the stand-ins the module holds: none now.
    size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    at += head.size();
    std::string names = log.substr(at, log.find('\n', at) - at);
    std::set<std::string> named;
    for (size_t from = 0, comma; from <= names.size(); from = comma + 2) {
        comma = names.find(", ", from);
        if (comma == std::string::npos)
            comma = names.size();
        named.insert(names.substr(from, comma - from));
    }
    EXPECT_EQ(named, (std::set<std::string>{"none"}))
        << names;
    EXPECT_EQ(log.find("DHCP relay"), std::string::npos) << log;
    EXPECT_EQ(log.find("control-tunnel ports 9-15 absent"), std::string::npos) << log;
    EXPECT_EQ(log.find("is not set"), std::string::npos) << log;
    EXPECT_EQ(h.stop(), 0);
}

TEST(DatapathJoins, AModuleWithAnUnsetMemberRefusesToLoadNamingIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    EXPECT_FALSE(h.start(hostproc::build_dir() + "/tests/joins_unset_modules", {}, {}, std::chrono::seconds(20)))
        << "the module loaded with qk_pipeline_ops.ztg_decap unset";
    std::string log = hostproc::hostlog();
    EXPECT_NE(log.find("DPA_INTERNAL_ERR qk_datapath_check_joins: qk_pipeline_ops.ztg_decap is not set"),
              std::string::npos)
        << log;
    EXPECT_EQ(count_of(log, "is not set"), 1u) << log;
}
