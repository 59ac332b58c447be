// Hosts on one bridge under the test supervisor: hswhost with the real
// modules and hswdpa in each host's namespace, the supervisor's scenarios
// on the far side of the bridge. Needs root.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>

#include "fabric.h"

using namespace std::chrono_literals;

namespace {

size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        n++;
    return n;
}

class fabric_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge and veth pairs";
    }

    // The card's AIPC MAC as the data path gives it (op 75, kind 1).
    static std::string card_mac(fabric::fabric &f, const fabric::host &h)
    {
        std::string out;
        if (f.dpcall(h, "qk_get_card_mac_address key=1 out=8", &out) != 0)
            return "";
        size_t p = out.find("data=");
        return p == std::string::npos ? out : out.substr(p + 5, 12);
    }

    // The daemon log's first line (with its time stamp): a new daemon
    // rotates the log at its start.
    static std::string log_start(fabric::fabric &f, const fabric::host &h)
    {
        std::string log = f.dpa_log(h);
        return log.substr(0, log.find('\n'));
    }

    // Waits until the host's daemon (its log, when it does not start with
    // the line before) has the domain id and has entered supervisor mode.
    static bool dpa_in_loop(fabric::fabric &f, const fabric::host &h, const std::string &before = "")
    {
        auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            std::string log = f.dpa_log(h);
            if (log.substr(0, log.find('\n')) != before && count_of(log, "AIPC Domain ID set to 5") &&
                count_of(log, "qk_agent_init: init cp flag 1"))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

}  // namespace

// Eight hosts started at once: each has its own card number, UUID and card
// MACs on the bridge and runs hswdpa in supervisor mode; one hswdpa killed
// with SIGKILL and started again comes back while the others go on; all
// stop with exit 0 and nothing of the fabric is left.
TEST_F(fabric_test, eight_hosts_run_side_by_side_and_leave_nothing_behind)
{
    fabric::options o;
    o.hosts = 8;
    std::string left;
    {
        fabric::fabric f(o);
        std::string why;
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(f.start(&why)) << why;
        std::set<std::string> macs;
        for (const fabric::host &h : f.hosts) {
            SCOPED_TRACE("host " + std::to_string(h.index));
            std::string mac = card_mac(f, h);
            char last[3];
            snprintf(last, sizeof(last), "%02x", h.card);
            EXPECT_EQ(mac.substr(10), last) << mac;
            macs.insert(mac);
            EXPECT_TRUE(dpa_in_loop(f, h)) << f.dpa_log(h);
        }
        EXPECT_EQ(macs.size(), 8u);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);

        fabric::host &victim = f.hosts[3];
        pid_t old = victim.hswdpa->pid;
        std::string old_log = log_start(f, victim);
        f.kill_dpa(victim);
        EXPECT_NE(kill(old, 0), 0);
        ASSERT_TRUE(f.start_dpa(victim));
        EXPECT_TRUE(dpa_in_loop(f, victim, old_log)) << f.dpa_log(victim);
        for (const fabric::host &h : f.hosts)
            EXPECT_EQ(kill(h.hswdpa->pid, 0), 0) << "hswdpa of host " << h.index;

        EXPECT_TRUE(f.stop(&why)) << why;
        left = f.leftovers();
    }
    EXPECT_EQ(left, "");
}
