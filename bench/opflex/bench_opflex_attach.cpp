// Attach throughput of the OpFlex policy agent against the test policy
// controller on a running hswhost and hswdpa: 989 memory-backed vNICs and
// the control vmknic (990 ports) wait for the channels; once both are
// Active the held attaches go out ten at a time and the controller answers
// each after 1, 10 or 100 ms. Printed: the time from the first request to
// the last answer, beside the bound of ten slots, 99 x max(RTT, 10 ms) (the
// main loop sleeps 10 ms while requests are outstanding), and their ratio
// (goal: at most 1.5). The controller sends the EPG's endpoint profile right
// after its first answer (an earlier one finds no port waiting for it and is
// not kept), so the ports acknowledged later do not wait for their EPP; the
// test's own polling for Active channels adds nothing to the time. Needs
// root, openssl and libfaketime.
//   build/bench/bench_opflex_attach [--gtest_filter=*rtt_10*]
// BENCH_AGENT_LOG=FILE turns the agent's debug log on and keeps it (and the
// controller's record, FILE.record) for a look at where the time goes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "opflex_agent_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

constexpr int VMS = 989;

class opflex_attach_bench : public opflex_agent_host {
protected:
    // The recorded time of a line.
    static double t_of(const std::string &l)
    {
        size_t at = l.rfind("\"t\": ");
        return at == std::string::npos ? 0 : std::stod(l.substr(at + 5));
    }
    void run(int rtt_ms)
    {
        // libfaketime reads its file at every clock reading: the real clock.
        clock_moved = false;
        ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}));
        ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"attached\",\"delay_ms\":" + std::to_string(rtt_ms) + "}")
                      .find("true"),
                  std::string::npos);
        for (int i = 1; i <= VMS; i++) {
            char mac[20];
            snprintf(mac, sizeof mac, "02:00:00:13:%02x:%02x", i >> 8, i & 0xff);
            std::string out = hostproc::ctl("vnic add bvm" + std::to_string(i) + " backend=mem mac=" + mac +
                                            " pg=epg-web dvport=" + std::to_string(100 + i));
            ASSERT_EQ(out.find("error"), std::string::npos) << i << ": " << out;
        }
        // Every attach held while the channels are down.
        std::string q;
        ASSERT_TRUE(until([&] {
            q = fifo("dump opflex channel", "OpFlex Status");
            return q.find("pending{attaches | others} :0 /{" + std::to_string(VMS)) != std::string::npos;
        }, 120)) << q;
        if (getenv("BENCH_AGENT_LOG")) {
            fifo("logfile enable", "#byeBye#");
            fifo("debug qkopflex all", "#byeBye#");
        }
        // The group's profile, so that answered ports come up.
        ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"epg-web\",\"encap\":[1,100],\"seg\":9000,"
                                         "\"after_answer\":true"));
        ASSERT_NO_FATAL_FAILURE(go_active());
        // Done when every vNIC has an answer: the first answer of each port
        // the requests name (the handle's low half is the port's interface
        // index). A port sent again is answered again, and the control
        // vmknic's answers name no vNIC: neither counts.
        std::vector<std::string> sent;
        std::map<long long, double> answered;  // interface index -> its first answer
        size_t answers = 0;
        ASSERT_TRUE(until([&] {
            sent = ep_methods(c1, {"\"op\": \"in-scope\"", "\"mac\": \"02:00:00:13:"});
            std::set<long long> ports;
            for (const std::string &l : sent)
                ports.insert(field(l, "936") & 0xffffffffLL);
            answered.clear();
            answers = 0;
            for (const std::string &l : events({"\"ep_answer\"", "\"detach\": false"})) {
                long long port = field(l, "handle") & 0xffffffffLL;
                if (!ports.count(port))
                    continue;
                answers++;
                answered.emplace(port, t_of(l));
            }
            return answered.size() >= (size_t)VMS;
        }, 600)) << answered.size();
        double first = t_of(sent.front()), last = 0;
        for (const auto &a : answered)
            last = std::max(last, a.second);
        double took = last - first;
        double bound = 99 * std::max(rtt_ms, 10) / 1000.0;
        printf("RTT %3d ms: %d attaches answered in %.3f s; bound 99 x max(RTT, 10 ms) = %.3f s; ratio %.2f "
               "(%zu requests sent, %zu answers)\n",
               rtt_ms, VMS, took, bound, took / bound, sent.size(), answers);
        if (const char *keep = getenv("BENCH_AGENT_LOG"))
            netns::run("cp " + hsw_host_path("/scratch/log/hswdpa.log") + " " + keep + "; cp " + record + " " + keep +
                       ".record");
    }
};

TEST_F(opflex_attach_bench, rtt_1_ms) { run(1); }
TEST_F(opflex_attach_bench, rtt_10_ms) { run(10); }
TEST_F(opflex_attach_bench, rtt_100_ms) { run(100); }

}  // namespace
