// The test supervisor's settings file holds the values the host was built
// with: the organisation code of the AIPC LLC/SNAP header.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <hsw/qk_orvalis.h>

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
