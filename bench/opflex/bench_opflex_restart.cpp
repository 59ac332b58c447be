// Time to Active after the policy controller restarts, on a running hswhost
// and hswdpa (its clock at the real rate): policyctl is killed (-9) and
// started again five times; each time the channels fall, the library backs
// off on its 30-s timer, rediscovers and brings both channels to Active.
// Printed per restart: the time from the kill to both channels Active, the
// time from the controller's discovery accept to Active (the discovery and
// handshake), the floor (one 30-s backoff tick plus that discovery) and the
// ratio (goal: at most 1.2); then the median. Needs root, openssl and
// libfaketime.
//   build/bench/bench_opflex_restart
#include <algorithm>
#include <cstdio>

#include "opflex_agent_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

const std::vector<std::string> CONTROLLER = {"--hb-period", "1", "--hb-max", "9"};

class opflex_restart_bench : public opflex_agent_host {
protected:
    static double t_of(const std::string &l)
    {
        size_t at = l.rfind("\"t\": ");
        return at == std::string::npos ? 0 : std::stod(l.substr(at + 5));
    }
    static double now_s()
    {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return (double)ts.tv_sec + ts.tv_nsec / 1e9;
    }
};

TEST_F(opflex_restart_bench, five_restarts_to_both_channels_active)
{
    ASSERT_NO_FATAL_FAILURE(start_agent(CONTROLLER));
    ASSERT_NO_FATAL_FAILURE(go_active());
    std::vector<double> ratios;
    for (int i = 1; i <= 5; i++) {
        size_t accepts = events({"\"accept\"", disc}).size();
        double killed = now_s();
        kill(ctl, SIGKILL);
        waitpid(ctl, nullptr, 0);
        ctl = -1;
        ASSERT_TRUE(until([&] { return !both_active(); }, 120)) << channel_dump();
        unlink((dir + "/ready").c_str());
        ASSERT_NO_FATAL_FAILURE(policyctl(CONTROLLER));
        ASSERT_TRUE(until([&] { return both_active(); }, 180)) << channel_dump() << dpa_logs();
        double active = now_s();
        auto acc = events({"\"accept\"", disc});
        ASSERT_GT(acc.size(), accepts);
        double discovered = t_of(acc[accepts]);
        double handshake = active - discovered;
        double total = active - killed, floor = 30.0 + handshake;
        ratios.push_back(total / floor);
        printf("restart %d: kill to both Active %.2f s; discovery accept to Active %.2f s; floor 30 s + %.2f s = "
               "%.2f s; ratio %.2f\n",
               i, total, handshake, handshake, floor, total / floor);
        fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    printf("median ratio %.2f (goal 1.2), worst %.2f\n", ratios[2], ratios[4]);
}

}  // namespace
