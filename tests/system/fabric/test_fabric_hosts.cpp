// Hosts set up as their operator does (host text, UUID, switch text with the
// uplink's system profile), each with the real modules and hswdpa, under
// the test supervisor on one bridge: they join and keep answering the
// supervisor's heartbeats through the node-id answer's clean-up; their VMs
// take their VLANs from the supervisor's profiles, come back on them when a
// daemon is killed and started again, and keep forwarding while the
// supervisor is away.
// Needs root. HSW_FABRIC_SOAK=SECONDS makes the heartbeat runs longer.
#include <gtest/gtest.h>
#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "fabric.h"
#include "hostproc.h"

using namespace std::chrono_literals;

namespace {

std::string word(const std::string &line, const std::string &key)
{
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 2;
    return line.substr(p, line.find(' ', p) - p);
}

std::string hex_node(uint32_t node)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%x", node);
    return b;
}

// Heartbeats to each host after every host is online (one a second by
// the supervisor's clock): HSW_FABRIC_SOAK when set (a long run by hand),
// else a few.
int soak_seconds()
{
    const char *s = getenv("HSW_FABRIC_SOAK");
    return s && atoi(s) > 0 ? atoi(s) : 8;
}

// The fabric-join scenario's time limit of the soak: twice its seconds
// and more.
std::chrono::seconds soak_limit()
{
    return std::chrono::seconds(2 * soak_seconds() + 30);
}

// The fabric-join scenario's defines: the first ones, then the soak's
// heartbeats (a round is one to each of the hosts) and its time limit.
std::vector<std::string> join_defines(std::vector<std::string> defs, int hosts)
{
    defs.push_back("BEATS=" + std::to_string(soak_seconds() * hosts));
    defs.push_back("SOAK_TIMEOUT=" + std::to_string(soak_limit().count()));
    return defs;
}

// The event lines from the one holding text (which ends its line) on, at
// most n of them.
std::string events_from(const std::string &ev, const std::string &text, int n)
{
    size_t p = ev.find(text);
    if (p == std::string::npos)
        return "(no line \"" + text + "\")\n";
    p = ev.rfind('\n', p);
    p = p == std::string::npos ? 0 : p + 1;
    size_t e = p;
    for (int i = 0; i < n && e != std::string::npos; i++)
        e = ev.find('\n', e + 1);
    return ev.substr(p, e == std::string::npos ? std::string::npos : e - p + 1);
}

// The host's count of heartbeat requests it dropped as too frequent (one
// within half a second of its last answer, as when a loaded host answers
// one late and the next comes at its tick), from the daemon's debug FIFO;
// -1 when the daemon gave no answer.
long frequent_heartbeats_dropped(const fabric::host &h)
{
    std::string out = hostproc::sh_out("timeout 60 bash " DPAFIFO_SH " " + h.root + " 'show pltfm stats' 0.3");
    const std::string key = "Frequent HB reqs dropped  : ";
    size_t p = out.find(key);
    return p == std::string::npos ? -1 : atol(out.c_str() + p + key.size());
}

// In the events of a fabric-join run: every heartbeat request sent to a
// host once every host was online was answered by that host (TLV 57, the
// request id), but for those the host dropped as too frequent, and at least
// the soak's worth of them were sent.
void expect_every_heartbeat_answered(const std::string &ev, const std::vector<fabric::host> &hosts)
{
    std::map<std::string, std::set<std::string>> sent, answered;
    bool online = false;
    std::istringstream lines(ev);
    for (std::string l; std::getline(lines, l);) {
        if (l.find("what=step name=online") != std::string::npos)
            online = true;
        if (online && l.find("what=heartbeat ") != std::string::npos) {
            char id[32];
            snprintf(id, sizeof(id), "57:%016llx", std::stoull(word(l, "id")));
            sent[word(l, "to")].insert(id);
        }
        if (l.find("what=hzq ") != std::string::npos && word(l, "opcode") == "148504") {
            std::string tlv = word(l, "tlv");
            size_t p = tlv.find("57:");
            if (p != std::string::npos)
                answered[word(l, "saddr")].insert(tlv.substr(p, 19));
        }
    }
    for (const fabric::host &h : hosts) {
        SCOPED_TRACE("host " + std::to_string(h.index));
        const std::set<std::string> &s = sent[hex_node(h.node())], &a = answered[hex_node(h.node())];
        // The scenario soaks until it sent that many, however slowly a
        // loaded supervisor sends them.
        EXPECT_GE(s.size(), (size_t)soak_seconds());
        size_t missing = 0;
        std::string context;
        for (const std::string &id : s)
            if (!a.count(id)) {
                missing++;
                context += events_from(ev, "what=heartbeat to=" + hex_node(h.node()) + " id=" +
                                               std::to_string(std::stoull(id.substr(3), nullptr, 16)) + "\n",
                                       40);
            }
        if (missing == 0)
            continue;
        long dropped = frequent_heartbeats_dropped(h);
        EXPECT_LE((long)missing, dropped) << "of " << s.size() << " heartbeats\n" << context;
    }
}

// The control channel ("plain", "l2", "l3") and the number of hosts.
using hosts_param = std::tuple<std::string, int>;

class fabric_hosts : public ::testing::TestWithParam<hosts_param> {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge and veth pairs";
    }
};

}  // namespace

// N hosts started together, set up by their switch text (and with a
// control tunnel the key file) only: each host's node-id request is
// answered (the slowest join is printed: 15 s or less on a machine of its
// own, more when it is loaded, so the test holds only that every host
// joins within a minute), module insertion takes each online, and every
// heartbeat request sent after that is answered by its host; through a
// tunnel every frame of the hosts came protected.
TEST_P(fabric_hosts, join_and_answer_every_heartbeat)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (std::get<1>(GetParam()) > 1)
        GTEST_SKIP() << "several hosts of the sanitizer build do not keep the one-a-second heartbeat timing; the "
                        "plain build runs them";
#endif
    fabric::options o;
    o.tunnel = std::get<0>(GetParam()) == "plain" ? "" : std::get<0>(GetParam());
    o.hosts = std::get<1>(GetParam());
    o.tag = o.tunnel.empty() ? "j" : o.tunnel == "l2" ? "k" : "m";
    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    fabric::process sup;
    ASSERT_TRUE(f.start_supervisor(sup, "fabric-join",
                                   join_defines({"COUNT=" + std::to_string(o.hosts),
                                                 "ANNOUNCED=" + std::to_string(o.hosts), "TIMEOUT=60", "HOSTS=all"},
                                                o.hosts)));
    ASSERT_TRUE(f.start_hosts(&why, false)) << why;
    std::map<std::string, std::chrono::steady_clock::duration> joined;
    auto t0 = std::chrono::steady_clock::now();
    for (fabric::host &h : f.hosts)
        ASSERT_TRUE(f.start_dpa(h)) << h.index;
    while (joined.size() < f.hosts.size() && std::chrono::steady_clock::now() - t0 < 60s) {
        std::istringstream lines(sup.all());
        for (std::string l; std::getline(lines, l);)
            if (l.find("what=nodeid-answer ") != std::string::npos && !joined.count(word(l, "to")))
                joined[word(l, "to")] = std::chrono::steady_clock::now() - t0;
        std::this_thread::sleep_for(100ms);
    }
    std::chrono::steady_clock::duration slowest{};
    int slowest_host = -1;
    for (const fabric::host &h : f.hosts) {
        auto j = joined.find(hex_node(h.node()));
        ASSERT_NE(j, joined.end()) << "host " << h.index << " not answered within 60 s\n" << sup.all();
        if (j->second > slowest) {
            slowest = j->second;
            slowest_host = h.index;
        }
    }
    std::cout << "slowest join: host " << slowest_host << " after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
    // Past the joins: module insertion's two waits, the soak and the
    // answers' wait at most.
    EXPECT_EQ(sup.wait_exit(3 * 60s + soak_limit()), 0) << sup.all();
    expect_every_heartbeat_answered(sup.all(), f.hosts);
    if (!o.tunnel.empty()) {
        std::string ev = sup.all();
        size_t tunnelled = 0, verified = 0, plain = 0;
        std::istringstream lines(ev);
        for (std::string l; std::getline(lines, l);) {
            tunnelled += l.find("what=tunnel form=" + o.tunnel + " ") != std::string::npos;
            plain += l.find("what=tunnel ") != std::string::npos && l.find(" payload=0 ") != std::string::npos;
            verified += l.find("what=isec verified=1 ") != std::string::npos;
        }
        EXPECT_GE(tunnelled, (size_t)o.hosts * 3);
        EXPECT_EQ(plain, 0u) << "a frame left unprotected";
        EXPECT_EQ(verified, tunnelled);
    }
    EXPECT_TRUE(f.stop(&why)) << why;
    EXPECT_EQ(f.leftovers(), "");
}

INSTANTIATE_TEST_SUITE_P(hosts, fabric_hosts,
                         ::testing::Values(hosts_param{"plain", 1}, hosts_param{"plain", 32}, hosts_param{"l2", 1},
                                           hosts_param{"l2", 8}, hosts_param{"l2", 32}, hosts_param{"l3", 1},
                                           hosts_param{"l3", 8}, hosts_param{"l3", 32}),
                         [](const ::testing::TestParamInfo<hosts_param> &i) {
                             return std::get<0>(i.param) + "_" + std::to_string(std::get<1>(i.param));
                         });

namespace {

// The VMs: two on each host, of profile "web" (VLAN 100) and "db" (VLAN
// 200), all in one subnet, so only the VLANs keep the profiles apart.
struct vm_spec {
    int host;
    const char *name, *group, *mac, *ip;
};
const vm_spec VMS[4] = {
    {0, "web1", "web", "00:50:56:70:00:01", "10.70.0.1"},
    {0, "db1", "db", "00:50:56:70:00:02", "10.70.0.2"},
    {1, "web2", "web", "00:50:56:70:00:03", "10.70.0.3"},
    {1, "db2", "db", "00:50:56:70:00:04", "10.70.0.4"},
};
// The VLANs and profiles, and the uplinks' profile (its alias the uplinks'
// port group): a trunk of the VMs' VLANs.
const std::string VM_CONFIG = std::string("vlan=100;vlan=200;pp=1,name=web,alias=web,mode=2,admin=1,access=100;"
                                          "pp=2,name=db,alias=db,mode=2,admin=1,access=200;pp=3,name=uplink,alias=") +
                              fabric::SYSTEM_PROFILE + ",mode=1,admin=1,allowed=100:200";

class fabric_vms : public ::testing::Test {
protected:
    // The update the first host gets when its daemon was started again.
    virtual std::string again_config() const { return VM_CONFIG; }
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        if (netns::run("command -v ping") != 0)
            GTEST_SKIP() << "ping is not installed";
        o.hosts = 2;
        o.tag = "m";
        f = std::make_unique<fabric::fabric>(o);
        std::string why;
        ASSERT_TRUE(f->start_network(&why)) << why;
        for (int i = 0; i < 4; i++) {
            ns[i] = vms.add_namespace("mv" + std::to_string(i));
            tap[i] = vms.name("mt" + std::to_string(i));
            ASSERT_FALSE(ns[i].empty());
        }
        for (const char *n : {"vms", "again", "done"})
            file[n] = f->dir + "/" + n;
        std::vector<std::string> defs = {"TIMEOUT=30", "LONG=120", "CONFIG=" + VM_CONFIG,
                                         "AGAIN_CONFIG=" + again_config(), "VMS=" + file["vms"],
                                         "AGAIN=" + file["again"], "DONE=" + file["done"]};
        for (int i = 0; i < 2; i++) {
            defs.push_back("H" + std::to_string(i + 1) + "=" + hex_node(f->hosts[(size_t)i].node()));
            defs.push_back("S" + std::to_string(i + 1) + "=" + std::to_string(f->hosts[(size_t)i].card));
        }
        ASSERT_TRUE(f->start_supervisor(sup, "fabric-vms", defs));
        ASSERT_TRUE(f->start_hosts(&why)) << why;
        ASSERT_TRUE(sup.wait("what=step name=online", 1, 150s)) << sup.all();
        for (int i = 0; i < 4; i++)
            ASSERT_NO_FATAL_FAILURE(add_vm(i));
        std::ofstream(file["vms"]).put('\n');
        ASSERT_TRUE(sup.wait("what=step name=paged", 1, 40s)) << sup.all();
    }
    void TearDown() override
    {
        for (auto &[n, p] : file)
            std::ofstream(p).put('\n');
        if (f) {
            // Past "rejoined" the DONE file ends the scenario; before it the
            // scenario waits for a restart that will not come.
            if (sup.all().find("what=step name=rejoined") != std::string::npos)
                sup.wait_exit(20s);
            else
                sup.kill_now();
            std::string why;
            EXPECT_TRUE(f->stop(&why)) << why;
        }
    }
    void add_vm(int i)
    {
        const vm_spec &s = VMS[i];
        std::string out = fabric::fabric::ctl(f->hosts[(size_t)s.host],
                                              "vnic add " + std::string(s.name) + ".eth0 backend=tap:" + tap[i] + "@" +
                                                  ns[i] + " mac=" + s.mac + " dvport=" + std::to_string(30 + i) +
                                                  " pg=" + s.group);
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        vms.in(ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(vms.in(ns[i], "ip link set " + tap[i] + " address " + s.mac + " up"), 0);
        ASSERT_EQ(vms.in(ns[i], "ip addr add " + std::string(s.ip) + "/24 dev " + tap[i]), 0);
    }
    // One echo from VM a to VM b answered within a second, tried up to tries times.
    bool ping(int a, int b, int tries = 1)
    {
        for (int k = 0; k < tries; k++)
            if (vms.in(ns[a], "ping -c 1 -W 1 " + std::string(VMS[b].ip) + " > /dev/null") == 0)
                return true;
        return false;
    }
    // The data path's heartbeat indicator (op 193) as hex: 1 while the host
    // is attached to a supervisor, 0 headless.
    std::string heartbeat_indicator(const fabric::host &h)
    {
        std::string out;
        if (f->dpcall(h, "qk_get_dpa_heartbeat out=4", &out) != 0)
            return out;
        size_t p = out.find("data=");
        return p == std::string::npos ? out : out.substr(p + 5, 8);
    }
    // Waits until VM a reaches VM b (at most within).
    bool reaches(int a, int b, std::chrono::seconds within = 30s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;)
            if (ping(a, b))
                return true;
        return false;
    }

    fabric::options o;
    std::unique_ptr<fabric::fabric> f;
    netns::scope vms;
    std::string ns[4], tap[4];
    std::map<std::string, std::string> file;
    fabric::process sup;
};

}  // namespace

// VMs of one profile reach each other across the two hosts on the profile's
// VLAN; VMs of the other profile's VLAN, in the same subnet, do not.
TEST_F(fabric_vms, vms_ping_on_their_profiles_vlan_and_not_across_vlans)
{
    EXPECT_TRUE(reaches(0, 2)) << sup.all() << f->dpa_log(f->hosts[0]);
    EXPECT_TRUE(reaches(1, 3));
    EXPECT_TRUE(ping(2, 0));
    EXPECT_FALSE(ping(0, 3, 2)) << "VLAN 100 reaches VLAN 200";
    EXPECT_FALSE(ping(1, 2, 2)) << "VLAN 200 reaches VLAN 100";
}

// hswdpa of the first host killed (SIGKILL) and started again while its VM
// pings the other host's VM every 10 ms: the new daemon's one-time clean-up
// after its node-id answer puts the VM's port back on the defaults and drops
// the stored configurations, and the download that follows the module
// insertion brings the port up on its profile again: the echoes stop for a
// while and come back, and VLAN 200 still keeps to itself.
TEST_F(fabric_vms, a_daemon_killed_and_started_again_resets_the_port_and_brings_it_back)
{
    ASSERT_TRUE(reaches(0, 2)) << sup.all() << f->dpa_log(f->hosts[0]);
    fabric::host &h = f->hosts[0];
    f->kill_dpa(h);
    EXPECT_TRUE(ping(0, 2)) << "the data path forwards while no daemon runs";
    ASSERT_TRUE(f->start_dpa(h));
    std::ofstream(file["again"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=rejoined", 1, 60s)) << sup.all() << f->dpa_log(h);
    EXPECT_NE(f->dpa_log(h).find("Received NODE ID response"), std::string::npos);
    EXPECT_TRUE(reaches(0, 2)) << "web1 not back on VLAN 100\n" << f->dpa_log(h);
    EXPECT_TRUE(ping(1, 3));
    EXPECT_FALSE(ping(0, 3, 2)) << "VLAN 100 reaches VLAN 200";
}

// The supervisor gone: both hosts go headless and go on forwarding between
// their VMs; a supervisor that comes back answers their node-id requests,
// and they answer its heartbeats again.
TEST_F(fabric_vms, without_their_supervisor_hosts_go_headless_keep_forwarding_and_rejoin)
{
    ASSERT_TRUE(reaches(0, 2)) << sup.all() << f->dpa_log(f->hosts[0]);
    for (const fabric::host &h : f->hosts)
        EXPECT_EQ(heartbeat_indicator(h), "01000000") << "host " << h.index;
    sup.kill_now();
    for (const fabric::host &h : f->hosts) {
        std::string hb;
        for (auto end = std::chrono::steady_clock::now() + 60s;
             (hb = heartbeat_indicator(h)) != "00000000" && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(500ms);
        EXPECT_EQ(hb, "00000000") << "host " << h.index << " not headless";
    }
    EXPECT_TRUE(ping(0, 2, 3));
    EXPECT_TRUE(ping(3, 1, 3));
    EXPECT_FALSE(ping(0, 3, 2)) << "VLAN 100 reaches VLAN 200";

    fabric::process again;
    // It knows the hosts by their node-id requests only.
    std::string hosts = hex_node(f->hosts[0].node()) + "," + hex_node(f->hosts[1].node());
    ASSERT_TRUE(f->start_supervisor(again, "fabric-join",
                                    join_defines({"COUNT=2", "ANNOUNCED=0", "TIMEOUT=30", "HOSTS=" + hosts}, 2)));
    EXPECT_EQ(again.wait_exit(4 * 30s + soak_limit()), 0) << again.all();
    expect_every_heartbeat_answered(again.all(), f->hosts);
    for (const fabric::host &h : f->hosts)
        EXPECT_EQ(heartbeat_indicator(h), "01000000") << "host " << h.index;
    EXPECT_TRUE(ping(0, 2, 3));
}

// The same restart, but the update the new daemon gets moves "web" to VLAN
// 200: the port reset by the clean-up comes up on the new download, so the
// first host's web VM now reaches the other host's db VM and no longer its
// web VM.
class fabric_vms_moved : public fabric_vms {
protected:
    std::string again_config() const override
    {
        std::string c = VM_CONFIG;
        c.replace(c.find("alias=web,mode=2,admin=1,access=100"), 35, "alias=web,mode=2,admin=1,access=200");
        return c;
    }
};

TEST_F(fabric_vms_moved, a_daemon_started_again_brings_the_reset_port_up_on_its_download)
{
    ASSERT_TRUE(reaches(0, 2)) << sup.all() << f->dpa_log(f->hosts[0]);
    fabric::host &h = f->hosts[0];
    f->kill_dpa(h);
    ASSERT_TRUE(f->start_dpa(h));
    std::ofstream(file["again"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=rejoined", 1, 60s)) << sup.all() << f->dpa_log(h);
    EXPECT_TRUE(reaches(0, 3)) << "web1 not on VLAN 200\n" << f->dpa_log(h);
    EXPECT_FALSE(ping(0, 2, 2)) << "web1 still on VLAN 100";
}
