// fabric_run's arguments (scripts/fabric.sh runs it): each refusal names
// what was wrong and exits 2 before anything starts (no root needed, no
// namespace made); --help lists every scenario with its variables.
#include <gtest/gtest.h>

#include <string>

#include "hostproc.h"

namespace {

struct run_result {
    int status;
    std::string out;
};

// A fabric_run that starts all the same (as root) is stopped as by Ctrl-C
// after 20 s, so that it removes what it made.
run_result fabric_run(const std::string &args)
{
    std::string out = hostproc::sh_out("timeout -s INT 20 " + hostproc::build_dir() + "/tests/fabric_run " + args +
                                       " 2>&1; echo \"rc=$?\"");
    size_t at = out.rfind("rc=");
    if (at == std::string::npos)
        return {-1, out};
    return {std::stoi(out.substr(at + 3)), out.substr(0, at)};
}

TEST(fabric_run, refuses_bad_arguments_before_it_starts_anything)
{
    const struct {
        const char *args, *why;
    } cases[] = {
        {"-s nosuch", "no scenario \"nosuch\" (--help lists them)"},
        {"-s ../scenarios/channel", "no scenario \"../scenarios/channel\" (--help lists them)"},
        {"-D BADDEF", "-D BADDEF: not NAME=VALUE"},
        {"-D =1", "-D =1: not NAME=VALUE"},
        {"-D NOSUCH=1", "-D NOSUCH=1: scenario channel has no variable NOSUCH"},
        {"-s insertion", "scenario insertion needs -D NAME=VALUE for: MODULE"},
        {"-n 0", "-n 0: hosts are a number from 1 to 128"},
        {"-n 129", "-n 129: hosts are a number from 1 to 128"},
        {"-n 3x", "-n 3x: hosts are a number from 1 to 128"},
        {"-n", "-n needs a value"},
        {"--bogus", "unknown argument --bogus"},
    };
    for (const auto &c : cases) {
        run_result r = fabric_run(c.args);
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(std::string("fabric_run: ") + c.why + "\n"), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << c.args;
    }
}

TEST(fabric_run, help_lists_the_scenarios_and_their_variables)
{
    run_result r = fabric_run("--help");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("-D NAME=VALUE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  channel              COUNT TIMEOUT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  insertion            MODULE TIMEOUT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  attach               READY MODULE TIMEOUT\n"), std::string::npos) << r.out;
}

}  // namespace
