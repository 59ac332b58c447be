// The supervisor's LISP messages on a running hswhost with the four real
// modules and hswdpa: the test supervisor (hswsup) takes the host online and
// sends the IP pool's locator (RLOC) interface (set, delete and an unknown
// operation) and the EID statistics query. The data path keeps the
// locator; its log, read with hswlog, shows which LISP operations reached
// it. Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hsw_rcli.h"
#include "qk_cmd_lisp.h"
#include "dpa_call.h"
#include "supmsgs_host.h"
#include "syshost.h"

using namespace std::chrono_literals;
using supmsgs::read_file;

namespace {

size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// One page of a handler as the supervisor's remote command line runs it:
// its text and the more-output value (the next page's cookie, 0 at the end).
std::pair<std::string, uint32_t> remote(int (*fn)(char *), const char *args)
{
    std::string a = args ? args : "";
    hsw_rcli_fromdpa = 1;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    hsw_rcli_more_output = 0;
    fn(args ? a.data() : nullptr);
    std::pair<std::string, uint32_t> r{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer),
                                       hsw_rcli_more_output};
    hsw_rcli_fromdpa = 0;
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
    return r;
}

// The first line of hswcmd's map-cache show ("Mapcache contains N entries").
std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

}  // namespace

class lisp_host : public supmsgs::host {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("ls", "00:1b:21:aa:bb:6d")); }
};

// The locator's set and delete reach the data path as operations 508 and
// 509, which it takes (the delete leaves no locator, both of its port
// states down); operation 2 reaches it as nothing. The statistics query
// walks the empty map cache with operation 460: no statistics message comes.
TEST_F(lisp_host, rloc_changes_and_the_statistics_query_reach_the_data_path)
{
    ASSERT_NO_FATAL_FAILURE(join());
    // The data path's debug messages from here on.
    tool("hswlog debug all d");
    ASSERT_NO_FATAL_FAILURE(start_sup("lisp.scn", "-D VLAN=3001 -D RLOC=10.33.0.5 -D GW=10.33.0.1 -D IFINDEX=0x1c010000"));
    ASSERT_TRUE(until_step("done")) << read_file(ev_path);
    std::string log;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms)) {
        log = tool("hswlog show all");
        if (log.find("Wipe out all RLOC config") != std::string::npos)
            break;
    }
    tool("hswlog debug all default");
    EXPECT_EQ(count_of(log, " 508: Error: regop is NULL"), 0u) << log;
    EXPECT_EQ(count_of(log, " 509: Error: regop is NULL"), 0u) << log;
    EXPECT_EQ(count_of(log, " 460: Error: regop is NULL"), 0u) << log;
    EXPECT_EQ(count_of(log, "LISP IP Pool Operation Failed"), 0u) << log;
    EXPECT_NE(log.find("Wipe out all RLOC config"), std::string::npos) << log;
    EXPECT_EQ(read_file(ev_path).find("what=lisp-stats"), std::string::npos) << read_file(ev_path);
}

// The supervisor's map-cache operations reach the data path's map cache
// through the LISP agent (operation 441): an encapsulating and a native
// mapping and a host's are cached, a drop, an unknown operation and an
// unknown action are not, a mapping to the host's own locator
// is answered with a solicit-map-request (notification 15 to the
// supervisor, type 8) and not cached, a delete naming another locator
// deletes nothing; hswcmd's map-cache show lists the cache, its remote
// entries, one EID, and refuses a bad EID; the LISP commands show the
// configuration, the remote entries' counts and the counters, and delete
// one EID. The supervisor's deletes empty the cache.
TEST_F(lisp_host, map_cache_operations_fill_the_map_cache_the_show_lists)
{
    ASSERT_NO_FATAL_FAILURE(join());
    ASSERT_NO_FATAL_FAILURE(start_sup("lisp_cache.scn",
                                      "-D VLAN=3001 -D RLOC=10.33.0.5 -D GW=10.33.0.1 -D IFINDEX=0x1c010000"));
    ASSERT_TRUE(until_step("cached")) << read_file(ev_path);
    std::string ev = read_file(ev_path);
    EXPECT_NE(ev.find("EVENT what=lisp-notify frm=0x"), std::string::npos) << ev;
    EXPECT_NE(ev.find(" type=8 "), std::string::npos) << ev;
    const std::string header = "EID             Type   Locator/GW        State/VLAN LTL     \n";
    const std::string row2 = "10.2.2.0        Remote 10.33.0.9         Complete  \n";
    const std::string row3 = "10.3.0.0        Remote Non-LISP          Complete  \n";
    const std::string row6 = "10.6.6.6        Remote 10.33.0.7         Complete  \n";
    const std::string three = "Mapcache contains 3 entries\n", none = "No matching entry found.\n";
    // A lookup reads an EID as a /32.
    struct {
        const char *args;
        std::string want;
    } cases[] = {
        {"", three + header + row2 + row3 + row6},
        {" remote", three + header + row2 + row3 + row6},
        {" local", three + none},
        {" 10.6.6.6", three + header + row6},
        {" remote 10..6.6.6", three + header + row6},
        {" local 10.6.6.6", three + none},
        {" 10.2.2.0", three + none},
        {" 10.4.4.4", three + none},
        {" 10.5.5.5", three + none},
        {" 10.7.7.7", three + none},
        {" 10.8.8.8", three + none},
        {" 10.2.2", "Bad argument.\n"},
        {" 10.2.2.256", "Bad argument.\n"},
        {" 10.2.2.0.5", "Bad argument.\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tool(std::string("hswcmd 'show ip lisp map-cache") + c.args + "'"), c.want) << c.args;

    // The configuration with the locator of operation 508, the remote
    // entries' packet counts, the counters (all six sections run locally),
    // the delete of one EID and the EID rule of the LISP commands.
    std::string cfg = tool("hswcmd 'show ip lisp'");
    EXPECT_EQ(cfg.rfind("LISP Configuration:\nLISP HSW knob is disabled. This will be removed.\n"
                        "LISP ITR/ETR is globally disabled\nRLOC IP: 10.33.0.5\nRLOC MAC: 02:00:00:33:00:01\n"
                        "RLOC VLAN: 3001\nRLOC Default Gateway: 10.33.0.1\n",
                        0),
              0u)
        << cfg;
    EXPECT_NE(cfg.find("\nPETR IP: 0.0.0.0\nLISP Gleaning is globally disabled\n"), std::string::npos) << cfg;
    const std::string stats_header = "EID             Type   Locator    Packets In   Packets Out \n";
    EXPECT_EQ(tool("hswcmd 'show ip lisp map-cache-stats'"),
              stats_header + "10.2.2.0        Remote 10.33.0.9  000000000000 000000000000\n"
                             "10.3.0.0        Remote 10.33.0.9  000000000000 000000000000\n"
                             "10.6.6.6        Remote 10.33.0.7  000000000000 000000000000\n");
    // The same as the supervisor's remote command line runs them: the
    // counters in two pages (the second at cookie 1, any other cookie
    // refused), the map cache one entry a page, each page's cookie the next
    // entry's EID (the /16 after the /24 too, though no host route finds it).
    ASSERT_GE(qk_platform_open(), 0);
    auto first = remote(qk_show_ip_lisp_stats, nullptr);
    EXPECT_EQ(first.second, 1u);
    auto second = remote(qk_show_ip_lisp_stats, "1");
    EXPECT_EQ(second.second, 0u);
    EXPECT_EQ(first.first.rfind("LISP HSW STATS:\n", 0), 0u) << first.first;
    EXPECT_EQ(second.first.find("LISP HSW STATS:"), std::string::npos) << second.first;
    EXPECT_EQ(first.first + second.first, tool("hswcmd 'show ip lisp stats'"));
    EXPECT_EQ(remote(qk_show_ip_lisp_stats, "2"), std::make_pair(std::string("Invalid cookie 2 \n"), 0u));
    // The cookie is decimal.
    EXPECT_EQ(remote(qk_show_ip_lisp_stats, "0x1"), std::make_pair(std::string("Invalid cookie 0x1 \n"), 0u));
    EXPECT_EQ(remote(qk_show_ip_lisp_stats, "01"), second);
    EXPECT_EQ(remote(qk_show_ip_lisp_stats, "010"), std::make_pair(std::string("Invalid cookie 10 \n"), 0u));
    std::vector<std::string> pages;
    auto page = remote(qk_show_ip_lisp_mapcache_fromdpa, "remote");
    pages.push_back(page.first);
    for (int n = 0; page.second != 0 && n < 10; n++) {
        // A decimal cookie, read as such with a leading 0 too.
        page = remote(qk_show_ip_lisp_mapcache_fromdpa, ("remote cookie 0" + std::to_string(page.second)).c_str());
        pages.push_back(page.first);
    }
    EXPECT_EQ(page.second, 0u);
    const std::string rheader = "EID             Type   Locator/MAC       State/VLAN LTL     \n";
    // A remote page shows the locator also for a forward-native entry.
    EXPECT_EQ(pages, (std::vector<std::string>{three + rheader + row2,
                                               "10.3.0.0        Remote 10.33.0.9         Complete  \n", row6}))
        << testing::PrintToString(pages);
    qk_platform_close();
    std::string counters = tool("hswcmd 'show ip lisp stats'");
    EXPECT_EQ(counters.rfind("LISP HSW STATS:\nDecapsulations: 0\n", 0), 0u) << counters;
    EXPECT_NE(counters.find("\nDECAPSULATION FAILURE STATS:\n"), std::string::npos) << counters;
    EXPECT_EQ(tool("hswcmd 'clear ip lisp stats'"), "");
    for (const char *bad : {"1.2.3", "1.2.3.300", "1.2.3.4.5"})
        EXPECT_EQ(tool(std::string("hswcmd 'clear ip lisp map-cache ") + bad + "'"), "Bad argument.\n") << bad;
    EXPECT_EQ(tool("hswcmd 'clear ip lisp map-cache 10..6.6.6.'"), "");
    EXPECT_EQ(tool("hswcmd 'show ip lisp map-cache 10.6.6.6'"), "Mapcache contains 2 entries\n" + none);
    std::ofstream(next1).put('\n');
    ASSERT_TRUE(until_step("done")) << read_file(ev_path);
    std::string shown;
    for (int i = 0; i < 30 && shown != "Mapcache contains 0 entries\nNo matching entry found.\n"; i++) {
        shown = tool("hswcmd 'show ip lisp map-cache'");
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(shown, "Mapcache contains 0 entries\nNo matching entry found.\n");
}

// A full map cache through the supervisor's adds (5,000 host routes): the
// next add finds no idle entry on a host up for less than a minute and is
// refused (a delete and an add after it show it was taken); once the host's
// clock is a minute on, an add evicts the first idle remote entry in tree
// order. With the daemon's ageing period at 30 s (its debug command),
// the stale sweep of one tick clears the entries' used flags and that of
// the next deletes them all.
TEST_F(lisp_host, a_full_map_cache_evicts_an_idle_entry_and_the_ageing_deletes_unused_ones)
{
    ASSERT_NO_FATAL_FAILURE(join());
    // An entry no frame used is idle once the data path has been up for a
    // minute: the host's clock stands still from here until the test moves
    // it on, so the full cache's refusal does not depend on how long a
    // loaded host takes over the 5,000 adds.
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    const std::string adds = pcap + ".adds";
    // In rounds, each sent once every add before is acknowledged (none given
    // up), so that a loaded host is not flooded with retransmissions: the
    // host takes its frames one by one, a loaded one at 10-20 ms each, and
    // what it has not taken within a second comes again every second. A
    // round of 25 is taken well within that.
    constexpr int ROUND = 25, ROUNDS = 5000 / ROUND;
    {
        std::ofstream out(adds + ".tmp");
        for (int i = 0; i < 5000; i++) {
            if (i % ROUND == 0)
                out << "step adds" << i / ROUND << "\n";
            out << "lisp cache op=1 eid=10.100." << i / 256 << "." << i % 256 << " len=32 action=1 rloc=10.33.0.9\n";
            if (i % ROUND == ROUND - 1)
                out << "wait-delivered timeout=${LONG}\n";
        }
    }
    ASSERT_EQ(rename((adds + ".tmp").c_str(), adds.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(start_sup("lisp_full.scn", "-D VLAN=3001 -D RLOC=10.33.0.5 -D GW=10.33.0.1 "
                                                       "-D IFINDEX=0x1c010000 -D ADDS=" + adds));
    auto until_shown = [&](const std::string &args, const std::string &want, std::chrono::seconds within) {
        std::string shown;
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms)) {
            shown = tool("hswcmd 'show ip lisp map-cache" + args + "'");
            if (shown == want || first_line(shown) == want)
                return true;
        }
        ADD_FAILURE() << args << ": " << shown;
        return false;
    };
    const std::string none = "No matching entry found.\n";
    // The supervisor's transport at rest: every message it sent answered
    // (or given up) and no retransmission in the last 3 s, so no late copy
    // is still on its way to the host.
    auto sup_quiet = [&](std::chrono::seconds within) {
        auto state = [&] {
            std::map<std::string, int> open;
            int retransmits = 0;
            std::istringstream in(read_file(ev_path));
            for (std::string l; std::getline(in, l);) {
                size_t at = l.find(" id=");
                if (l.rfind("EVENT what=", 0) != 0 || at == std::string::npos)
                    continue;
                std::string id = l.substr(at + 4, l.find(' ', at + 4) - at - 4);
                if (l.find("what=sent ") != std::string::npos)
                    open[id] = 1;
                else if (l.find("what=delivered ") != std::string::npos || l.find("what=timeout ") != std::string::npos)
                    open[id] = 0;
                else if (l.find("what=retransmit ") != std::string::npos)
                    retransmits++;
            }
            bool settled = true;
            for (const auto &[id, n] : open)
                settled = settled && n == 0;
            return settled ? retransmits : -1;
        };
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
            int before = state();
            std::this_thread::sleep_for(3s);
            if (before >= 0 && state() == before)
                return true;
        }
        return false;
    };
    // Each round's wait is the scenario's own (LONG seconds once its adds are
    // sent): the test's outlasts it.
    const std::chrono::seconds round_within(SCN_LONG + 30);
    for (int round = 1; round < ROUNDS; round++)
        ASSERT_TRUE(until_step("adds" + std::to_string(round), round_within))
            << hostproc::sh_out("tail -30 " + ev_path);
    ASSERT_TRUE(until_step("filled", round_within)) << hostproc::sh_out("tail -30 " + ev_path);
    ASSERT_TRUE(until_shown("", "Mapcache contains 5000 entries", 60s));
    // A loaded host may still have had some adds retransmitted: the next
    // messages go once that has settled.
    EXPECT_TRUE(sup_quiet(120s)) << hostproc::sh_out("tail -30 " + ev_path);
    std::ofstream(next1).put('\n');
    // The three acknowledged, so the host has them: the cache's 5,000 with
    // 10.100.0.5 is the add's again, not the state before the delete.
    ASSERT_TRUE(until_step("refused", round_within)) << read_file(ev_path);
    // The delete's 4,999 then the add's 5,000 again: the refused add came first.
    ASSERT_TRUE(until_shown(" 10.100.0.5", "Mapcache contains 5000 entries\n"
                                           "EID             Type   Locator/GW        State/VLAN LTL     \n"
                                           "10.100.0.5      Remote 10.33.0.9         Complete  \n", 30s));
    EXPECT_EQ(tool("hswcmd 'show ip lisp map-cache 10.200.0.1'"), "Mapcache contains 5000 entries\n" + none);

    // A refused add keeps no duplicate entry at the host: a late copy of it
    // would be taken anew once entries are idle.
    EXPECT_TRUE(sup_quiet(120s)) << hostproc::sh_out("tail -30 " + ev_path);
    ASSERT_EQ(hostproc::ctl("clock advance 61"), "ok\n");
    std::ofstream(next2).put('\n');
    ASSERT_TRUE(until_step("evicted")) << read_file(ev_path);
    EXPECT_TRUE(until_shown(" 10.200.0.2", "Mapcache contains 5000 entries\n"
                                           "EID             Type   Locator/GW        State/VLAN LTL     \n"
                                           "10.200.0.2      Remote 10.33.0.9         Complete  \n", 30s));
    EXPECT_EQ(tool("hswcmd 'show ip lisp map-cache 10.100.0.0'"), "Mapcache contains 5000 entries\n" + none);
    EXPECT_NE(tool("hswcmd 'show ip lisp map-cache 10.100.0.1'").find("10.100.0.1 "), std::string::npos);
    ASSERT_EQ(hostproc::ctl("clock real"), "ok\n");

    std::string set = syshost::dpa_fifo(DPAFIFO_SH, "set lisp mapcache timer 30", "#byeBye#");
    EXPECT_NE(set.find("#byeBye#"), std::string::npos) << set;
    // Two stale sweeps (a tick every 15.7 s, one of two a stale one).
    EXPECT_TRUE(until_shown("", "Mapcache contains 0 entries", 150s));
}
