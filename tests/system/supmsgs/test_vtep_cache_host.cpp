// The supervisor's VTEP distribution on a running hswhost with the four real
// modules and hswdpa: the test supervisor (hswsup) takes the host online and
// sends a bridge domain's VTEP lists, the mark of the control-protocol
// (BGP) VTEPs and a clear of stale VTEPs; the daemon's VTEP cache, as
// "hswcmd dpa show dpa bd-cache" prints it, follows: each VTEP stamped with the
// download sequence number of its kind, the stale BGP VTEPs removed. Needs
// root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "supmsgs_host.h"

using namespace std::chrono_literals;
using supmsgs::read_file;

namespace {

constexpr uint32_t SWBD = 5100;

// One domain of the cache as the show prints it: its count and its two
// sequence numbers, and per VTEP address its stamp, kind and slot.
struct cached_vtep {
    int dsn = -1;
    bool bgp = false;
    int slot = -1;
};
struct cached_domain {
    bool found = false;
    int count = -1, dsn = -1, bgp_dsn = -1;
    std::map<std::string, cached_vtep> vteps;
};

cached_domain domain_of(const std::string &show, uint32_t swbd)
{
    cached_domain d;
    std::istringstream in(show);
    bool inside = false;
    for (std::string l; std::getline(in, l);) {
        std::istringstream w(l);
        std::string first;
        w >> first;
        if (first == "SwBd") {
            uint32_t id = 0;
            w >> id;
            inside = id == swbd;
            if (inside) {
                d.found = true;
                w >> d.count >> d.dsn >> d.bgp_dsn;
            }
            continue;
        }
        if (!inside || first.empty() || first.find_first_not_of("0123456789") != std::string::npos)
            continue;
        cached_vtep v;
        std::string ip;
        v.dsn = std::stoi(first);
        w >> ip >> v.slot;
        // A BGP VTEP's stamp stands in the second column.
        v.bgp = l.find_first_not_of(' ') >= 28;
        d.vteps[ip] = v;
    }
    return d;
}

}  // namespace

class vtep_cache_host : public supmsgs::host {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("vc", "00:1b:21:aa:bb:6c")); }
    std::string show() { return tool("hswcmd dpa show dpa bd-cache"); }
    // The domain once it shows count VTEPs and the BGP sequence number
    // bgp_dsn (at most 10 s).
    // The domain once it has count VTEPs, BGP sequence number bgp_dsn and
    // the VTEP has (when given) and not the VTEP gone: a list the daemon is
    // still applying leaves the count as it was for a while.
    cached_domain wait_domain(int count, int bgp_dsn, const char *has = nullptr, const char *gone = nullptr)
    {
        cached_domain d;
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms)) {
            d = domain_of(show(), SWBD);
            if (d.count == count && d.bgp_dsn == bgp_dsn && (int)d.vteps.size() == count &&
                (!has || d.vteps.count(has)) && (!gone || !d.vteps.count(gone)))
                break;
        }
        return d;
    }
};

// Two distributed and two BGP VTEPs arrive stamped 0. The mark raises the
// BGP sequence number to 1; the next list removes a distributed VTEP,
// sends one distributed and one BGP VTEP again and adds a BGP VTEP: the BGP
// ones sent after the mark carry 1, the distributed one keeps 0 (its own
// sequence number did not move), the BGP VTEP not sent again keeps 0. The
// clear of stale BGP VTEPs removes that one alone; a manual clear of the
// distributed ones removes none (they carry their domain's number).
TEST_F(vtep_cache_host, bgp_vteps_carry_their_sequence_number_and_the_stale_ones_are_cleared)
{
    ASSERT_NO_FATAL_FAILURE(join());
    ASSERT_NO_FATAL_FAILURE(start_sup(
        "vtepcache.scn",
        "-D SWBD=" + std::to_string(SWBD) +
            " -D LIST=add/10.9.0.1/7,add/10.9.0.2/8,add/10.9.0.3/9/8,add/10.9.0.4/9/8"
            " -D RESEND=del/10.9.0.1/7,add/10.9.0.2/8,add/10.9.0.3/9/8,add/10.9.0.5/11/8"));
    ASSERT_TRUE(until_step("listed")) << read_file(ev_path);
    cached_domain d = wait_domain(4, 0);
    ASSERT_TRUE(d.found) << show() << read_file(ev_path);
    EXPECT_EQ(d.count, 4) << show();
    EXPECT_EQ(d.dsn, 0);
    for (const char *ip : {"10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4"})
        EXPECT_EQ(d.vteps[ip].dsn, 0) << ip << "\n" << show();
    EXPECT_FALSE(d.vteps["10.9.0.1"].bgp);
    EXPECT_TRUE(d.vteps["10.9.0.3"].bgp) << show();
    EXPECT_EQ(d.vteps["10.9.0.2"].slot, 8);

    std::ofstream(next1).put('\n');
    ASSERT_TRUE(until_step("marked")) << read_file(ev_path);
    d = wait_domain(4, 1, "10.9.0.5", "10.9.0.1");
    EXPECT_EQ(d.bgp_dsn, 1) << show();
    EXPECT_EQ(d.dsn, 0);
    EXPECT_EQ(d.vteps.count("10.9.0.1"), 0u) << "removed by the list\n" << show();
    EXPECT_EQ(d.vteps["10.9.0.2"].dsn, 0) << show();
    EXPECT_EQ(d.vteps["10.9.0.3"].dsn, 1) << "a BGP VTEP sent after the mark\n" << show();
    EXPECT_EQ(d.vteps["10.9.0.5"].dsn, 1) << show();
    EXPECT_EQ(d.vteps["10.9.0.5"].slot, 11);
    EXPECT_EQ(d.vteps["10.9.0.4"].dsn, 0) << "not sent again\n" << show();

    std::ofstream(next2).put('\n');
    ASSERT_TRUE(until_step("cleared")) << read_file(ev_path);
    d = wait_domain(3, 1);
    EXPECT_EQ(d.count, 3) << show();
    EXPECT_EQ(d.vteps.count("10.9.0.4"), 0u) << "the stale BGP VTEP\n" << show();
    for (const char *ip : {"10.9.0.2", "10.9.0.3", "10.9.0.5"})
        EXPECT_EQ(d.vteps.count(ip), 1u) << ip << "\n" << show();
}
