// Differential: after each configuration of a table of mode and VLAN
// configurations, the VLANs a port forwards (the bridge domains it is in
// with a forwarding state) equal the VLANs on which Open vSwitch floods a
// broadcast to a port configured the same way (vlan_mode access, trunk,
// native-untagged). Open vSwitch runs on its dummy datapath in a directory
// of its own; the VLANs compared are those that have a bridge domain here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"

namespace {

using ca::cfg;

std::string run(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

bool have(const char *program)
{
    for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (access((std::string(dir) + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// ovsdb-server and ovs-vswitchd in a temporary directory, with a bridge of
// two dummy ports: p0 trunks every VLAN, p1 is the port under test.
class Ovs {
public:
    bool start(std::string *why)
    {
        char tmpl[] = "/tmp/hsw-ovs-XXXXXX";
        if (!mkdtemp(tmpl)) {
            *why = "mkdtemp failed";
            return false;
        }
        dir_ = tmpl;
        db_ = "unix:" + dir_ + "/db.sock";
        std::string env = "OVS_RUNDIR=" + dir_ + " OVS_LOGDIR=" + dir_ + " OVS_DBDIR=" + dir_ + " ";
        int st = 0;
        std::string out = run(env + "ovsdb-tool create " + dir_ + "/conf.db /usr/share/openvswitch/vswitch.ovsschema",
                              &st);
        if (st != 0) {
            *why = "ovsdb-tool: " + out;
            return false;
        }
        out = run(env + "ovsdb-server --detach --no-chdir --pidfile=" + dir_ + "/ovsdb-server.pid --unixctl=" + dir_ +
                      "/ovsdb-server.ctl --remote=punix:" + dir_ + "/db.sock --log-file=" + dir_ +
                      "/ovsdb-server.log " + dir_ + "/conf.db",
                  &st);
        if (st != 0) {
            *why = "ovsdb-server: " + out;
            return false;
        }
        db_up_ = true;
        out = run(vsctl() + " --no-wait init", &st);
        if (st != 0) {
            *why = "ovs-vsctl init: " + out;
            return false;
        }
        out = run(env + "ovs-vswitchd --enable-dummy=override --disable-system --detach --no-chdir --pidfile=" + dir_ +
                      "/ovs-vswitchd.pid --unixctl=" + dir_ + "/ovs-vswitchd.ctl --log-file=" + dir_ +
                      "/ovs-vswitchd.log " + db_,
                  &st);
        if (st != 0) {
            *why = "ovs-vswitchd: " + out;
            return false;
        }
        switch_up_ = true;
        // ovs-vsctl waits until ovs-vswitchd has applied the change.
        out = run(vsctl() + " add-br br0 -- set bridge br0 datapath-type=dummy fail-mode=standalone" +
                      " -- add-port br0 p0 -- set Interface p0 type=dummy" +
                      " -- add-port br0 p1 -- set Interface p1 type=dummy",
                  &st);
        if (st != 0) {
            *why = "ovs-vsctl add-br: " + out;
            return false;
        }
        return find_p1(why);
    }

    void stop()
    {
        if (switch_up_)
            run("ovs-appctl -t " + dir_ + "/ovs-vswitchd.ctl exit");
        if (db_up_)
            run("ovs-appctl -t " + dir_ + "/ovsdb-server.ctl exit");
        switch_up_ = db_up_ = false;
        if (!dir_.empty())
            run("rm -rf " + dir_);
        dir_.clear();
    }

    // p1's configuration: "access" with a tag, "trunk" with trunks (empty:
    // all), "native-untagged" with both.
    bool configure(const std::string &mode, int tag, const std::set<int> &trunks)
    {
        std::string cmd = vsctl() + " clear port p1 tag -- clear port p1 trunks -- set port p1 vlan_mode=" + mode;
        if (tag > 0)
            cmd += " tag=" + std::to_string(tag);
        if (!trunks.empty()) {
            cmd += " trunks=";
            bool first = true;
            for (int v : trunks) {
                cmd += (first ? "" : ",") + std::to_string(v);
                first = false;
            }
        }
        int st = 0;
        run(cmd, &st);
        return st == 0;
    }

    // The VLANs among the candidates whose broadcast from p0 leaves on p1.
    std::set<int> flooded_to_p1(const std::set<int> &candidates)
    {
        std::set<int> out;
        for (int v : candidates) {
            std::string trace = run(appctl() + " ofproto/trace br0 in_port=p0,dl_vlan=" + std::to_string(v) +
                                    ",dl_dst=ff:ff:ff:ff:ff:ff");
            if (outputs_to(trace, p1_))
                out.insert(v);
        }
        return out;
    }

private:
    std::string vsctl() const { return "ovs-vsctl --db=" + db_ + " --timeout=20"; }
    std::string appctl() const { return "ovs-appctl -t " + dir_ + "/ovs-vswitchd.ctl"; }

    // p1's datapath port number from "p1 2/2: (dummy)" of dpif/show.
    bool find_p1(std::string *why)
    {
        std::istringstream in(run(appctl() + " dpif/show"));
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("p1 ");
            size_t slash = line.find('/', at);
            if (at == std::string::npos || slash == std::string::npos)
                continue;
            p1_ = line.substr(slash + 1, line.find(':', slash) - slash - 1);
            return true;
        }
        *why = "no datapath port of p1";
        return false;
    }

    // Whether the trace's datapath actions output to the port (arguments in
    // parentheses are not actions).
    static bool outputs_to(const std::string &trace, const std::string &port)
    {
        size_t at = trace.find("Datapath actions:");
        if (at == std::string::npos)
            return false;
        std::string actions = trace.substr(at + 17, trace.find('\n', at) - at - 17);
        std::string flat;
        int depth = 0;
        for (char c : actions) {
            if (c == '(')
                depth++;
            else if (c == ')')
                depth--;
            else if (depth == 0 && c != ' ')
                flat += c;
        }
        std::istringstream in(flat);
        std::string token;
        while (std::getline(in, token, ','))
            if (token == port)
                return true;
        return false;
    }

    std::string dir_, db_, p1_;
    bool db_up_ = false, switch_up_ = false;
};

class VlanDifferential : public ca::Apply {
protected:
    void SetUp() override
    {
        if (!have("ovs-vswitchd") || !have("ovsdb-server") || !have("ovs-vsctl") || !have("ovs-appctl"))
            GTEST_SKIP() << "Open vSwitch is not installed (package openvswitch-switch)";
        std::string why;
        if (!ovs.start(&why)) {
            ovs.stop();
            FAIL() << why;
        }
        ca::Apply::SetUp();
        for (int v : {10, 20, 30, 40})
            ASSERT_NE(vlan((uint16_t)v), 0u);
    }
    void TearDown() override
    {
        ovs.stop();
        if (qk_port_table_p)
            ca::Apply::TearDown();
    }
    // The VLANs the port forwards: in the VLAN's domain with the VLAN's
    // forwarding state.
    static std::set<int> forwarded(uint32_t ltl, const std::set<int> &candidates)
    {
        std::set<int> out;
        for (int v : candidates)
            if (member(hw((uint16_t)v), ltl) && fwd(ltl, (uint16_t)v) == 1)
                out.insert(v);
        return out;
    }
    Ovs ovs;
};

TEST_F(VlanDifferential, ForwardingSetsEqualOpenVSwitchsAfterEachConfiguration)
{
    struct step {
        const char *what;
        uint8_t mode;
        int access, native;
        std::set<int> allowed;   // empty: no list
        const char *ovs_mode;
        int ovs_tag;
        std::set<int> both;      // what both must give (a check on the comparison itself)
    } steps[] = {
        {"access on VLAN 10", QK_PORT_MODE_ACCESS, 10, -1, {}, "access", 10, {10}},
        {"trunk of 10 and 20", QK_PORT_MODE_TRUNK, -1, -1, {10, 20}, "trunk", 0, {10, 20}},
        {"trunk without a list", QK_PORT_MODE_TRUNK, -1, -1, {}, "trunk", 0, {1, 10, 20, 30, 40}},
        {"trunk of 10, 20, 30, untagged 20", QK_PORT_MODE_TRUNK, -1, 20, {10, 20, 30}, "native-untagged", 20,
         {10, 20, 30}},
        {"trunk of 30 only", QK_PORT_MODE_TRUNK, -1, 1, {30}, "trunk", 0, {30}},
        {"back to access, on VLAN 40", QK_PORT_MODE_ACCESS, 40, -1, {}, "access", 40, {40}},
        {"access on the default VLAN", QK_PORT_MODE_ACCESS, -1, -1, {}, "access", 1, {1}},
        {"trunk of 1 and 40", QK_PORT_MODE_TRUNK, -1, -1, {1, 40}, "trunk", 0, {1, 40}},
    };
    const std::set<int> candidates = {1, 10, 20, 30, 40};
    qk_port_entry_t *e = port(60);
    ASSERT_NE(e, nullptr);
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        // The attributes in the order the apply runs them, then the states.
        cfg p;
        p.mode(s.mode);
        if (s.access > 0)
            p.access((uint16_t)s.access);
        if (s.native > 0)
            p.native((uint16_t)s.native);
        if (!s.allowed.empty()) {
            p.allow({});
            for (int v : s.allowed)
                bmp4096_set_bit(&p.allowed, v);
        }
        ASSERT_EQ(qk_dp_apply_port_mode(e, &p, nullptr), 0);
        ASSERT_EQ(qk_dp_apply_access_vlan(e, &p, nullptr), 0);
        ASSERT_EQ(qk_dp_apply_native_vlan(e, &p, nullptr), 0);
        ASSERT_EQ(qk_dp_set_cbl_states(e, &p, nullptr, nullptr, QK_CBL_FORWARDING), 0);

        ASSERT_TRUE(ovs.configure(s.ovs_mode, s.ovs_tag, s.allowed));
        std::set<int> ours = forwarded(60, candidates), theirs = ovs.flooded_to_p1(candidates);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(theirs, s.both);
    }
}

}  // namespace
