// Three supervisors in turn on one fabric host (hswhost with the real
// modules and hswdpa, three hswsup beside each other): A inserts the module
// and downloads its QoS manager's maps, B takes over (switchover 148508),
// inserts the module again and downloads its own, C takes over from B. The
// agent keeps a session record per supervisor: a policy map each of A and
// B waits for a class map that never comes, so both records stay theirs
// and C's download finds none (scenarios qossups.scn and qossups-next.scn).
// Needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portsec_host.h"

using namespace pstest;

namespace {

struct sup_of {
    const char *name, *mac, *node, *module;
};
// A answers the node-id request; B and C are the supervisors of modules 5
// and 6 (node addresses 0x0601 and 0x0701).
const sup_of SUPS[3] = {{"a", "02:5a:3d:00:00:99", "0x0501", ""},
                        {"b", "02:5a:3d:00:00:a5", "0x0601", "05"},
                        {"c", "02:5a:3d:00:00:a6", "0x0701", "06"}};

// Each supervisor's maps: A's pm1 and B's pmb; a policy map waiting for
// class map 77 (A) or 78 (B); C's class map.
const char *const CONFIG[3] = {
    "qcmap=voice,gid=10,rtp=16384-32767;qcmap=class-default,gid=11;"
    "qpmap=pm1,gid=100,mark=10/46,police=11/200/800000/10000;qpmap=pmwait,gid=150,mark=77/10",
    "qcmap=voice,gid=10,rtp=16384-32767;qcmap=class-default,gid=11;qpmap=pmb,gid=300,mark=11/8;"
    "qpmap=pmwaitb,gid=151,mark=78/10",
    "qcmap=video,gid=20,rtp=5000-5999"};

// The rows "local global table" of the agent's policy map dump.
std::vector<std::vector<int>> policy_rows(const std::string &dump)
{
    std::vector<std::vector<int>> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        int l = -1, g = -1, t = -1;
        char rest = 0;
        if (sscanf(line.c_str() + (colon == std::string::npos ? 0 : colon + 2), "%d %d %d %c", &l, &g, &t, &rest) ==
            3)
            out.push_back({l, g, t});
    }
    return out;
}

}  // namespace

class qos_sups : public host_test {
protected:
    fabric::process sups[3];

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge and veth pairs";
        o.hosts = 1;
        o.tag = "qu";
        o.sup_mac = SUPS[0].mac;
        f = std::make_unique<fabric::fabric>(o);
        std::string why;
        ASSERT_TRUE(f->start_network(&why)) << why;
        for (const char *n : {"quiet_a", "go_b", "end_b", "quiet_b", "go_c", "end_c", "quiet_c", "done"})
            file[n] = f->dir + "/" + n;
        for (int i = 0; i < 3; i++) {
            std::string s = SUPS[i].name;
            std::vector<std::string> defs = {"CONFIG=" + std::string(CONFIG[i]), "TIMEOUT=30", "LONG=120",
                                             "H1=" + hex_node(f->hosts[0].node()), "DONE=" + file["done"],
                                             "QUIET=" + file["quiet_" + s]};
            if (i > 0)
                defs.insert(defs.end(), {"GO=" + file["go_" + s], "END=" + file["end_" + s],
                                         "MODULE=" + std::string(SUPS[i].module)});
            ASSERT_TRUE(f->start_supervisor(sups[i], i == 0 ? "qossups" : "qossups-next", defs,
                                            f->dir + "/sup_" + s + ".pcap", SUPS[i].mac, SUPS[i].node));
        }
        ASSERT_TRUE(f->start_hosts(&why)) << why;
        ASSERT_TRUE(sups[0].wait("what=step name=online", 1, 60s)) << sups[0].all();
    }
    void TearDown() override
    {
        for (auto &[n, p] : file)
            std::ofstream(p).put('\n');
        if (f) {
            for (fabric::process &s : sups)
                s.wait_exit(20s);
            std::string why;
            EXPECT_TRUE(f->stop(&why)) << why;
        }
    }
    std::string fifo(const std::string &cmd)
    {
        return netns::output("timeout 20 bash " + std::string(fabric::source_dir()) +
                             "/tests/support/system/dpafifo.sh " + h().root + " '" + cmd + "'");
    }
    // The agent's lines in the data path's event log.
    std::string agent_log()
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() +
                             "/bin/hswlog show all 2>&1 | grep -i qos | tail -100");
    }
    // Supervisor i's heartbeats stop; the next one takes over and downloads.
    void hand_over(int i)
    {
        std::string from = SUPS[i].name, to = SUPS[i + 1].name;
        go("quiet_" + from);
        ASSERT_TRUE(sups[i].wait("what=step name=quiet", 1, 20s)) << sups[i].all();
        // The switchover is refused while a heartbeat was answered in the last second.
        std::this_thread::sleep_for(3s);
        go("go_" + to);
        ASSERT_TRUE(sups[i + 1].wait("what=step name=loaded", 1, 60s)) << sups[i + 1].all() << f->dpa_log(h());
    }
    std::vector<uint32_t> statuses(int i) { return update_statuses(answers(sups[i].all(), 235522).back()); }
};

TEST_F(qos_sups, each_supervisor_downloads_in_a_session_of_its_own_and_a_third_finds_none)
{
    // A's download: pm1 installed, its waiting policy map deferred.
    std::vector<uint32_t> sts = statuses(0);
    ASSERT_EQ(sts.size(), 4u);
    for (uint32_t s : sts)
        EXPECT_EQ(s, 0u);
    std::string dump = fifo("dump qos policy map");
    EXPECT_EQ(policy_rows(dump), (std::vector<std::vector<int>>{{0, 100, 0}})) << dump;

    // B takes over and downloads in the other session record; A's keeps
    // its waiting policy map.
    uint32_t opens = op_count(230);
    ASSERT_NO_FATAL_FAILURE(hand_over(0));
    sts = statuses(1);
    ASSERT_EQ(sts.size(), 4u);
    for (uint32_t s : sts)
        EXPECT_EQ(s, 0u);
    EXPECT_GE(op_count(230), opens + 4);
    dump = fifo("dump qos policy map");
    EXPECT_EQ(policy_rows(dump), (std::vector<std::vector<int>>{{0, 100, 0}, {1, 300, 0}})) << dump;
    go("end_b");
    ASSERT_TRUE(sups[1].wait("what=step name=online", 1, 30s)) << sups[1].all();

    // C takes over: both records still belong to A and B, so C's class map
    // finds no session and is refused.
    ASSERT_NO_FATAL_FAILURE(hand_over(1));
    sts = statuses(2);
    ASSERT_EQ(sts.size(), 1u);
    EXPECT_NE(sts[0], 0u);
    EXPECT_NE(agent_log().find("DPAQOS_INTERNAL_ERR qosagent: open Couldn't allocate session"), std::string::npos)
        << agent_log();
    EXPECT_EQ(fifo("dump qos nodes map").find("  20    1"), std::string::npos);

}
