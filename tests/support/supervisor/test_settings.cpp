// The test supervisor's settings file holds the values the host was built
// with: the organisation code of the AIPC LLC/SNAP header, the tunnel
// security headers' magic and the master key's runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <hsw/qk_orvalis.h>

#include "hsw_agents_storm_msgs.h"
#include "stun_security_values.h"

TEST(SupervisorSettings, TheOuiIsTheHosts)
{
    std::ifstream in(HSW_SUPERVISOR_SETTINGS);
    ASSERT_TRUE(in) << HSW_SUPERVISOR_SETTINGS;
    unsigned a = 0, b = 0, c = 0;
    bool found = false;
    for (std::string line; std::getline(in, line);)
        if (sscanf(line.c_str(), " oui = %x:%x:%x", &a, &b, &c) == 3)
            found = true;
    ASSERT_TRUE(found);
    EXPECT_EQ((a << 16) | (b << 8) | c, ORVALIS_OUI);
}

TEST(SupervisorSettings, TheTunnelSecurityValuesAreTheHosts)
{
    std::ifstream in(HSW_SUPERVISOR_SETTINGS);
    ASSERT_TRUE(in) << HSW_SUPERVISOR_SETTINGS;
    unsigned magic = 0, r[6] = {};
    int runs = 0;
    bool found_magic = false;
    for (std::string line; std::getline(in, line);) {
        if (sscanf(line.c_str(), " isec_magic = %x", &magic) == 1)
            found_magic = true;
        int n = sscanf(line.c_str(), " l3sec_mk_runs = %u:%u %u:%u %u:%u", &r[0], &r[1], &r[2], &r[3], &r[4], &r[5]);
        if (n > 0)
            runs = n;
    }
    ASSERT_TRUE(found_magic);
    EXPECT_EQ(magic, ISEC_MAGIC);
    ASSERT_EQ(runs, 6);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(r[2 * i], L3SEC_MK_RUNS[i].offset) << i;
        EXPECT_EQ(r[2 * i + 1], L3SEC_MK_RUNS[i].len) << i;
    }
}

TEST(SupervisorSettings, TheStatisticsMagicsAreTheHosts)
{
    std::ifstream in(HSW_SUPERVISOR_SETTINGS);
    ASSERT_TRUE(in) << HSW_SUPERVISOR_SETTINGS;
    unsigned storm = 0, vxlan = 0;
    for (std::string line; std::getline(in, line);) {
        sscanf(line.c_str(), " storm_stats_magic = %x", &storm);
        sscanf(line.c_str(), " vxlan_stats_magic = %x", &vxlan);
    }
    EXPECT_EQ(storm, HSW_AGENTS_STATS_MAGIC);
    EXPECT_EQ(vxlan, HSW_AGENTS_VXLAN_STATS_MAGIC);
}
