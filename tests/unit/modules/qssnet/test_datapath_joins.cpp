// The load's check of the port table's calls into its neighbours: the
// loaded module fills every member at its start, and any one member left
// unset makes the check refuse the load with a line naming that member.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qk_datapath.h"
#include "qk_datapath_joins.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_binheap.h"
#include "test_host.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_time.h"

namespace {

std::string hostlog_text()
{
    std::ifstream f(hsw_hostlog_path());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The "is not set" lines the log gained since `before` characters.
std::vector<std::string> unset_lines(size_t before)
{
    std::string text = hostlog_text();
    std::vector<std::string> out;
    std::istringstream in(before < text.size() ? text.substr(before) : std::string());
    for (std::string line; std::getline(in, line);)
        if (line.find(" is not set") != std::string::npos)
            out.push_back(line);
    return out;
}

constexpr size_t MEMBERS = sizeof(qk_porttable_ops_t) / sizeof(void *);

// The port table's start step of a build whose table leaves one member unset.
uint32_t (*porttable_start)(void);
uint32_t porttable_start_leaving_bd_vlan_unset(void)
{
    uint32_t rc = porttable_start();
    qk_porttable_ops.bd_vlan = nullptr;
    return rc;
}

}  // namespace

TEST(DatapathJoins, EveryPortTableMemberLeftUnsetRefusesTheLoadNamingIt)
{
    // The host log takes a few lines per two seconds: each check runs in a
    // window of its own.
    hsw_clock_set_virtual(0);
    hsw_test_host host;
    ASSERT_TRUE(host.start()) << "the module's start fills the whole table";
    hsw_module_scope scope(host.qssnet_id());
    size_t before = hostlog_text().size();
    ASSERT_EQ(qk_datapath_check_joins(), 0u);
    EXPECT_TRUE(unset_lines(before).empty());

    // Each member is unset in a copy: the running module's helpers read the
    // live table meanwhile.
    std::set<std::string> named;
    for (size_t i = 0; i < MEMBERS; i++) {
        hsw_clock_advance(3000000);
        before = hostlog_text().size();
        qk_porttable_ops_t ops = qk_porttable_ops;
        void *none = nullptr;
        memcpy(reinterpret_cast<char *>(&ops) + i * sizeof(void *), &none, sizeof none);
        uint32_t rc = qk_datapath_check_porttable(&ops);
        EXPECT_EQ(rc, 1u) << "member " << i;
        std::vector<std::string> lines = unset_lines(before);
        ASSERT_EQ(lines.size(), 1u) << "member " << i;
        const std::string prefix = "DPA_INTERNAL_ERR qk_datapath_check_joins: qk_porttable_ops.";
        size_t at = lines[0].find(prefix);
        ASSERT_NE(at, std::string::npos) << lines[0];
        named.insert(lines[0].substr(at + prefix.size(), lines[0].find(" is not set") - at - prefix.size()));
    }
    EXPECT_EQ(named.size(), MEMBERS) << "each member is named by its own name";
    for (const char *m : {"encap_get_hwbd", "card_mode", "stun_tx_fn", "l2mcast_query", "feature_platform"})
        EXPECT_EQ(named.count(m), 1u) << m;
    host.stop();
    hsw_clock_set_real();
}

// A data path whose port-table start leaves qk_porttable_ops.bd_vlan unset
// refuses to start, names the member and runs its whole exit chain; the
// module's own steps start it again.
TEST(DatapathJoins, AStartLeavingAPortTableMemberUnsetIsRefusedAndUnwound)
{
    hsw_clock_set_virtual(0);
    hsw_test_host host;
    ASSERT_TRUE(host.start());
    {
        hsw_module_scope scope(host.qssnet_id());
        ASSERT_EQ(qk_datapath_exit(), 0u);
        std::vector<qk_datapath_step> steps(qk_datapath_steps, qk_datapath_steps + qk_datapath_num_steps);
        size_t replaced = 0;
        for (qk_datapath_step &s : steps)
            if (std::string(s.name) == "qk_porttable_init") {
                porttable_start = s.init;
                s.init = porttable_start_leaving_bd_vlan_unset;
                replaced++;
            }
        ASSERT_EQ(replaced, 1u);
        hsw_clock_advance(3000000);
        size_t before = hostlog_text().size();
        EXPECT_EQ(qk_datapath_start(steps.data(), steps.size(), qk_datapath_exit_chain, qk_datapath_exit_chain_len),
                  1u);
        std::string log = hostlog_text().substr(before);
        EXPECT_NE(log.find("DPA_INTERNAL_ERR qk_datapath_check_joins: qk_porttable_ops.bd_vlan is not set"),
                  std::string::npos)
            << log;
        EXPECT_EQ(unset_lines(before).size(), 1u) << log;
        EXPECT_NE(log.find("a subsystem is not joined, stopping"), std::string::npos) << log;
        EXPECT_EQ(qk_datapath_heap, nullptr) << "the exit chain ran to its end";
        EXPECT_EQ(qk_datapath_init(), 0u);
    }
    host.stop();
    hsw_clock_set_real();
}
